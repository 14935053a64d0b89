#pragma once
// Native questions of the shell: a warning dialog over the window the user is working in.
#include <functional>
#include <string>

#include "platform/shell/shell.hpp"

namespace kivo::shell {

struct Question {
  std::string title;   // the dialog's title and its headline
  std::string text;    // the explanation under the headline
  std::string cancel = "Cancel";
  std::string accept;  // the button that answers true
};

// Shows `question` over the focused, visible window (or on its own) without a nested loop,
// and calls `answer` once on the main thread: true for the accept button, false for
// cancel, for closing the dialog, and for the dialog's end with its parent. Main thread.
void ask(App& app, Question question, std::function<void(bool)> answer);

// The native save panel over `window`, titled `title`, suggesting the file name `name`, with
// no file-type filters. Calls `answer` once on the main thread: the chosen local path, an
// empty text for cancel, or the failure for a location that is no local file. Main thread.
void save_panel(App& app, const std::string& window, std::string title, std::string name,
                std::function<void(Result<std::string>)> answer);

}  // namespace kivo::shell

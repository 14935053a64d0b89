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

}  // namespace kivo::shell

#pragma once
// The shell's own plugins. Start-up registers them in its order; each is a shell::Plugin.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::shell::plugins {

// Runs on the running instance's main thread with the second process's argument list
// (program path first) and working directory.
using SecondLaunch = std::function<void(App&, std::vector<std::string> argv, std::string cwd)>;

// One desktop instance per session bus: the first process owns `bus_id` on the session bus;
// a later one hands its arguments and working directory to the first and exits with 0
// while the plugin initialises. Without a reachable bus every process runs on its own.
std::unique_ptr<Plugin> single_instance(std::string bus_id, SecondLaunch on_second_launch);

// Answers true when a native action must not be shown (headless runs), after saying so.
using SkipNative = std::function<bool(std::string_view what)>;

// "plugin:dialog|open" (folder or file chooser) and "plugin:dialog|message".
std::unique_ptr<Plugin> dialog(SkipNative skip);

// A native message dialog: its kind ("info", "warning" or "error"), texts and buttons.
struct MessageDialog {
  std::string kind = "info";
  std::string title;
  std::string message;
  std::string ok_label = "OK";
  std::string cancel_label;  // no cancel button when empty
};

// Shows the dialog modal over the toplevel of window `window` (unparented when there is no
// such window) and calls `done` exactly once: true for the OK button, false for anything
// else (the cancel button, closing the dialog, the dialog going away with its window).
// Main thread.
void show_message(App& app, const std::string& window, const MessageDialog& dialog, std::function<void(bool)> done);

// Shows the dialog on the main thread and waits for the answer. From any other thread it
// blocks that thread; on the main thread it runs a nested main loop until the answer.
bool ask_message(App& app, const std::string& window, const MessageDialog& dialog);

// "plugin:opener|open_url": opens a URL with the system handler after `url_allowed`.
// The command runs on the blocking pool: a slow handler never stalls the windows.
std::unique_ptr<Plugin> opener(SkipNative skip, std::function<Status(std::string_view url)> url_allowed);
// The same opener for the back end's own links, which the caller has checked already:
// hands `url` to the desktop's handler for its scheme, or, in a run that skips native
// actions, tells `what` instead. Any thread but the main one (the launch may take a while).
Status open_with_system(App& app, std::string_view url, std::string_view what);

// What the deep-link plugin knows: the URL schemes of its configuration and the links it
// received last. Registered as a state object when the plugin initialises with a
// configuration; absent otherwise.
class DeepLinkState {
 public:
  explicit DeepLinkState(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}
  const std::vector<std::string>& schemes() const { return schemes_; }
  std::vector<std::string> current() const;
  void replace_current(std::vector<std::string> urls);

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
};

// The event with which the deep-link plugin announces links: a JSON array of URL texts.
inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

// "deep-link": reads {"desktop": {"schemes": [...]}} from the context's plugin settings
// and registers DeepLinkState with them.
std::unique_ptr<Plugin> deep_link();

// Where the window-state plugin keeps its file, worked out once the application is built;
// nothing keeps the state on disk when it answers nothing.
using WindowStateFile = std::function<std::optional<std::filesystem::path>(App&)>;

// "window-state": keeps each window's size and position by label while it is shown in its
// normal state (not maximised, full screen or minimised), and gives them back to a window of
// the same label while it is built, in this run or a later one. The file is written as
// windows close (on the blocking pool) and when the event loop ends.
std::unique_ptr<Plugin> window_state(WindowStateFile file);

// A plugin registered under `name` with no behaviour of its own (yet).
std::unique_ptr<Plugin> named(std::string name);

// A plugin whose only content is a navigation check.
std::unique_ptr<Plugin> navigation(std::string name,
                                   std::function<bool(App&, const std::string& window, const std::string& uri)> check);

// A plugin whose only content is a script run in the top frame of every view at document start.
std::unique_ptr<Plugin> init_script(std::string name, std::string script);

}  // namespace kivo::shell::plugins

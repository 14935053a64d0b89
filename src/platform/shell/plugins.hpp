#pragma once
// The shell's own plugins. Start-up registers them in its order; each is a shell::Plugin.
#include <functional>
#include <memory>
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

// "plugin:opener|open_url": opens a URL with the system handler after `url_allowed`.
std::unique_ptr<Plugin> opener(SkipNative skip, std::function<Status(std::string_view url)> url_allowed);

// A plugin registered under `name` with no behaviour of its own (yet).
std::unique_ptr<Plugin> named(std::string name);

// A plugin whose only content is a navigation check.
std::unique_ptr<Plugin> navigation(std::string name,
                                   std::function<bool(App&, const std::string& window, const std::string& uri)> check);

// A plugin whose only content is a script run in the top frame of every view at document start.
std::unique_ptr<Plugin> init_script(std::string name, std::string script);

}  // namespace kivo::shell::plugins

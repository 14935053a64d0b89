#pragma once
// kivo as the system's default web browser: whether it is and can be, the request to make it
// so (neither is possible on this platform), and the links and files other programs handed
// over, which the window in front takes.
#include "platform/expected.hpp"
#include "platform/shell/command_table.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::browser::default_browser {

// The sentence the status gives as its reason and the request answers.
inline constexpr const char* kRefused = "Setting kivo as the default browser is not available on Linux in this version of kivo.";

// {supported, isDefault, current, reason}, in that order; the same on every call.
Result<shell::Reply> browser_default_status(const shell::Invocation& call);
// Always fails with kRefused; nothing changes.
Result<shell::Reply> browser_default_set(const shell::Invocation& call);
// {links, files}: what the store holds, taken out of it, when the calling window is the one in
// front (or no window is open); two empty lists for any other window.
Result<shell::Reply> browser_incoming_take(const shell::Invocation& call);

void commands(shell::CommandTable& table);

}  // namespace kivo::browser::default_browser

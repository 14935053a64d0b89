#pragma once
// Desktop notifications posted by the application.
#include "platform/shell/shell.hpp"

namespace kivo::notify {

// Notifications posted and not yet withdrawn, with the window each belongs to.
struct NotifyState {};

// Listens for clicks on the application's notifications.
void install(shell::App& app);

}  // namespace kivo::notify

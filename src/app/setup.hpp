#pragma once
// The one-time setup step, run by the window shell on the event-loop thread before the
// interface can send any command.
#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo {

Status setup_app(shell::App& app);

}  // namespace kivo

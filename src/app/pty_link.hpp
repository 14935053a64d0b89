#pragma once
// What the terminals get of the control plane: the command shim on their PATH, the zsh
// start-up hook, and a control token of their own bound to their window and session.
#include "pty/pty.hpp"

namespace kivo {

pty::ControlLink pty_control_link();

}  // namespace kivo

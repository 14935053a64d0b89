#pragma once
// What the control core gets of the other areas: the agent actions they answer themselves,
// and what they know about windows and terminals. Composed here so control includes none
// of them.
#include "control/control.hpp"

namespace kivo {

// Adds every area's agent actions to the registry (the control plane's installation runs it,
// before the control server). A new area adds its `register_agent_actions()` call here.
void register_agent_actions();

control::Links control_links();

}  // namespace kivo

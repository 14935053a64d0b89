#include "workspaces/workspaces.hpp"

namespace kivo::workspaces {

bool handler(shell::Invocation&) { return false; }

}  // namespace kivo::workspaces

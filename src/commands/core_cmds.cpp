#include "commands/core_cmds.hpp"

namespace kivo::core_cmds {

bool handler(shell::Invocation&) { return false; }

}  // namespace kivo::core_cmds

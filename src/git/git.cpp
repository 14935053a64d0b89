/*
 * Claims no command: the handler here answers false to every call.
 */
#include "git/git.hpp"

namespace kivo::git {

bool handler(shell::Invocation&) { return false; }

}  // namespace kivo::git

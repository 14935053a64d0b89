#pragma once
// Source control: the git command group.
#include <string>

#include "platform/shell/shell.hpp"

namespace kivo::git {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise. It knows no command until the area is built.
bool handler(shell::Invocation& call);

// The nested repositories and submodules discovered in one open project; created empty
// when the project is opened. The handle also identifies that one opening.
class RepoLayoutCache {
 public:
  // Forgets what was discovered.
  void invalidate() {}
};

}  // namespace kivo::git

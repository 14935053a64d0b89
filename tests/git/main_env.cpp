// Every test of this program runs under a fresh home without any git configuration of
// the user or the system, with a relative PATH entry in front (which must never be used)
// and a plain login shell.
#include <cstdlib>
#include <string>

#include "../support/git.hpp"

namespace {

struct Environment {
  Environment() {
    kivo::testing::use_fresh_git_home("git");
    const char* path = std::getenv("PATH");
    std::string p = std::string("node_modules/.bin:") + (path ? path : "/usr/bin:/bin");
    ::setenv("PATH", p.c_str(), 1);
    ::unsetenv("GIT_SSH_COMMAND");
  }
};

const Environment environment;

}  // namespace

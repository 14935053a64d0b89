// Every test of this program runs under a fresh home without any git configuration of
// the user or the system, and with a plain login shell for the tool path.
#include "../support/git.hpp"

namespace {

struct Environment {
  Environment() { kivo::testing::use_fresh_git_home("forge"); }
};

const Environment environment;

}  // namespace

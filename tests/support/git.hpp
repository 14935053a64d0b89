#pragma once
// The real git as the tests run it: a fixed identity and none of the user's or the
// system's configuration, so the tests behave the same under any HOME.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <unistd.h>
#include <vector>

#include "files.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

namespace kivo::testing {

// The environment every git of a test runs with.
inline const std::vector<std::string>& git_env() {
  static const std::vector<std::string> env = {
      "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null", "GIT_AUTHOR_NAME=t",
      "GIT_AUTHOR_EMAIL=t@t",  "GIT_COMMITTER_NAME=t",        "GIT_COMMITTER_EMAIL=t@t"};
  return env;
}

// Runs `git <args>` in `repo`, `args` being a shell command line so that a chain
// ("add -A && git commit -qm x") reads as one call; every git of the chain has the
// settings above. Standard error is folded into `out`.
inline RunResult git(const std::filesystem::path& repo, const std::string& args) {
  auto r = run({"/bin/sh", "-c", "git " + args + " 2>&1"}, RunOptions{.env = git_env(), .seconds = 60, .cwd = repo});
  return r;
}

// Puts a test program under a fresh home of its own (named after `name`), without any git
// configuration of the user or the system, and with a plain login shell for the tool path.
// The home goes when the program ends.
inline void use_fresh_git_home(const std::string& name) {
  std::string home = (std::filesystem::temp_directory_path() / ("kivo-" + name + "-home-XXXXXX")).string();
  if (!::mkdtemp(home.data())) throw std::runtime_error("could not make a home for the tests under " + home);
  remove_at_exit(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  ::setenv("SHELL", "/bin/sh", 1);
}

}  // namespace kivo::testing

// Every test of this program runs under a fresh home without any git configuration of
// the user or the system, with a relative PATH entry in front (which must never be used)
// and a plain login shell.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

struct Environment {
  Environment() {
    std::string home = (std::filesystem::temp_directory_path() / ("kivo-git-home-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    ::setenv("SHELL", "/bin/sh", 1);
    const char* path = std::getenv("PATH");
    std::string p = std::string("node_modules/.bin:") + (path ? path : "/usr/bin:/bin");
    ::setenv("PATH", p.c_str(), 1);
    ::unsetenv("GIT_SSH_COMMAND");
  }
};

const Environment environment;

}  // namespace

// Every test of this program runs under a fresh home without any git configuration of
// the user or the system, and with a plain login shell for the tool path.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

struct Environment {
  Environment() {
    std::string home = (std::filesystem::temp_directory_path() / ("kivo-forge-home-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    ::setenv("SHELL", "/bin/sh", 1);
  }
};

const Environment environment;

}  // namespace

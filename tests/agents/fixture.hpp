#pragma once
// A fresh home folder per test, with the agents' configuration locations under it and a
// folder of stand-in agent programs that the test writes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "agents/bridge.hpp"

namespace kivo::agents::testing {

namespace fs = std::filesystem;

using kivo::testing::slurp;

// Writes `bytes` to `p` with the permission bits `mode`.
inline void spit(const fs::path& p, const std::string& bytes, mode_t mode = 0644) {
  kivo::testing::spit(p, bytes);
  ::chmod(p.c_str(), mode);
}

inline mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class AgentHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kivo-agents-XXXXXX";
    root = ::mkdtemp(tmpl);
    home = root / "home";
    bin = root / "bin";
    fs::create_directories(home);
    fs::create_directories(bin);
    ::setenv("HOME", home.c_str(), 1);
    for (const char* v : {"XDG_CONFIG_HOME", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "GEMINI_CLI_HOME"}) ::unsetenv(v);
    exe = "/opt/kivo/bin/kivo";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Paths whose search path holds only the stand-in folder (and the system's tools the
  // stand-ins use).
  install::Paths paths() const {
    return install::Paths::from_env(bin.string() + ":/usr/bin:/bin", root / "control");
  }

  // A stand-in program that appends its arguments to "<name>.log" and runs `body`.
  fs::path program(const std::string& name, const std::string& body = "exit 0") {
    fs::path p = bin / name;
    spit(p, "#!/bin/sh\necho \"$*\" >> \"" + (root / (name + ".log")).string() + "\"\n" + body + "\n", 0755);
    return p;
  }
  std::string log_of(const std::string& name) const { return slurp(root / (name + ".log")); }

  fs::path root, home, bin;
  std::string exe;
};

}  // namespace kivo::agents::testing

#pragma once
// The ground of the git tests: real git in temporary repositories, none of the user's
// configuration, and a small application holding the open projects.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "files/app_state.hpp"
#include "git/git.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a shell command in `dir` with the real git; fails the test when it fails.
inline std::string sh(const fs::path& dir, const std::string& command) {
  static std::atomic<int> counter{0};
  std::string out_file = (fs::temp_directory_path() / ("kivo-git-sh-" + std::to_string(::getpid()) + "-" +
                                                        std::to_string(counter++))).string();
  std::string full = "cd '" + dir.string() + "' && (" + command + ") > '" + out_file + "' 2>&1";
  int rc = std::system(full.c_str());
  std::string out = slurp(out_file);
  fs::remove(out_file);
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  return out;
}

// A repository with its own identity and one commit of `file`.
inline void make_repo(const fs::path& dir, bool commit = true) {
  fs::create_directories(dir);
  sh(dir, "git init -q -b main && git config user.name Tester && git config user.email t@example.com");
  if (commit) {
    spit(dir / "README.md", "hello\n");
    sh(dir, "git add README.md && git commit -qm first");
  }
}

// An application with nothing but the registry of open projects.
class StubApp : public WindowlessApp {
 public:
  StubApp() { manage(std::make_shared<AppState>()); }

  AppState& projects() { return *try_state<AppState>(); }
  void open(const fs::path& root) { projects().hold(root.string(), "main"); }

  // Runs one git command's body; the answer with its keys in record order.
  Result<git::OJson> call(const std::string& name, Json args) {
    shell::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.app = this;
    inv.window = "main";
    return git::call_body(inv);
  }
};

}  // namespace kivo::testing

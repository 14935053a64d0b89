#pragma once
// The ground of the git tests: real git in temporary repositories, none of the user's
// configuration, and a small application holding the open projects.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <utility>
#include <string>

#include <nlohmann/json.hpp>

#include "../support/files.hpp"
#include "../support/git.hpp"
#include "../support/process.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "files/app_state.hpp"
#include "git/git.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Runs a shell command in `dir` (every git in it without the user's or the system's
// configuration); fails the test when it fails and answers its output, errors included.
inline std::string sh(const fs::path& dir, const std::string& command) {
  auto r = run({"/bin/sh", "-c", "(" + command + ") 2>&1"}, RunOptions{.env = git_env(), .seconds = 60, .cwd = dir});
  EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.out;
  return r.out;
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

// The one answer of a command body: whether it resolved, and its text — a JSON text as
// the page receives it (which shows the order the keys travel in) or the failure.
class Capture : public shell::Responder {
 public:
  void resolve(nlohmann::json value) override { promise.set_value({true, value.dump()}); }
  void resolve_json_text(std::string text) override { promise.set_value({true, std::move(text)}); }
  void resolve_bytes(shell::Bytes) override { promise.set_value({false, "bytes"}); }
  void reject(std::string message) override { promise.set_value({false, message}); }
  std::promise<std::pair<bool, std::string>> promise;
};

}  // namespace kivo::testing

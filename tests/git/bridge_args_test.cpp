// The diff and operation commands called from a real page: a "spec" that gives a key twice is
// refused before the command runs, with the command's argument error, and a request's members
// are read in ascending byte order of their keys, whatever order the page wrote them in.
#include <filesystem>

#include "../support/shell_fixture.hpp"
#include "app/router.hpp"
#include "platform/shell/plugins.hpp"
#include "support.hpp"

namespace kivo::test {
namespace {

using namespace kivo::testing;

class GitBridgeArgs : public ShellFixture {};

TEST_F(GitBridgeArgs, ADiffSpecWithAKeyGivenTwiceIsRefusedBeforeTheDiffRuns) {
  TempDir t;
  make_repo(t.path());
  spit(t.path() / "README.md", "hello\nchanged\n");
  pages_["/index.html"] = "<!doctype html><html><body>git</body></html>";
  plugins_.push_back(shell::plugins::init_script("raw-arguments", kRawArgumentsScript));
  // Through the application's router; the diff's own reading of "spec" refuses its repeated key.
  command_ = [](shell::Invocation& call) { return route_command(call); };
  auto& app = start();
  app.manage(std::make_shared<AppState>());
  app.try_state<AppState>()->hold(t.path().string(), "main");
  auto& w = open("main", "index.html");

  const std::string root = Json(t.path().string()).dump();
  struct Case {
    std::string spec;
    std::string answer;  // the refusal, or what the diff's answer starts with
    bool refused;
  };
  const std::vector<Case> cases = {
      {R"({"kind":"worktree","kind":"index"})", "invalid args `spec` for command `git_diff`: duplicate field `kind`",
       true},
      {R"({"kind":"worktree","path":"README.md","path":"other"})",
       "invalid args `spec` for command `git_diff`: duplicate field `path`", true},
      {R"({"kind":"worktree"})", R"({"text":"diff --git a/README.md b/README.md)", false},
      // The members are read in byte order of their keys, not in the order written.
      {R"({"kind":"worktree","zz":1,"Aa":2})", "invalid args `spec` for command `git_diff`: unknown field `Aa`, expected `path`",
       true},
  };
  for (const auto& c : cases) {
    std::string text = R"({"root":)" + root + R"(,"repo":"","spec":)" + c.spec + "}";
    Json got = run_js(w, "try { const a = await window.__KIVO_INTERNALS__.invoke('git_diff', { __rawArguments: " +
                             Json(text).dump() + " }); return ['resolved', JSON.stringify(a)]; } "
                             "catch (e) { return ['rejected', e]; }");
    ASSERT_EQ(got.size(), 2u) << got.dump();
    EXPECT_EQ(got[0], c.refused ? "rejected" : "resolved") << c.spec << " " << got.dump();
    if (c.refused)
      EXPECT_EQ(got[1], c.answer) << c.spec;
    else
      EXPECT_TRUE(got[1].get<std::string>().starts_with(c.answer)) << got.dump();
  }
  // The operation request, read the same way, is refused before anything runs.
  const std::vector<std::pair<std::string, std::string>> ops = {
      {R"({"op":"stage","zz":1,"Aa":true,"paths":[]})", "unknown field `Aa`, expected `paths`"},
      {R"({"b":1,"a":2,"op":"fetch"})", "unknown field `a`, expected one of `remote`, `prune`, `all`"},
      {R"({"op":"push","force":"x","aa":1})",
       "unknown field `aa`, expected one of `remote`, `branch`, `setUpstream`, `force`"},
  };
  for (const auto& [body, reason] : ops) {
    const std::string op = R"({"root":)" + root + R"(,"repo":"","op":)" + body + "}";
    Json staged = run_js(w, "try { const a = await window.__KIVO_INTERNALS__.invoke('git_op', { __rawArguments: " +
                                Json(op).dump() + " }); return ['resolved', JSON.stringify(a)]; } "
                                "catch (e) { return ['rejected', e]; }");
    EXPECT_EQ(staged, Json::array({"rejected", "invalid args `op` for command `git_op`: " + reason})) << body;
  }
  // The refused calls left the working tree as it was.
  EXPECT_EQ(sh(t.path(), "git status --porcelain"), " M README.md\n");
}

}  // namespace
}  // namespace kivo::test

// The group's matcher: it takes only its own twelve names and answers from the blocking pool.
#include <future>

#include "support.hpp"

namespace kivo::git {
namespace {

using namespace kivo::testing;

TEST(GitHandler, AnswersItsCommandsAndLeavesOthers) {
  TempDir t;
  make_repo(t.path());
  StubApp app;
  app.open(t.path());
  auto capture = std::make_shared<Capture>();
  auto answer = capture->promise.get_future();
  shell::Invocation inv;
  inv.name = "git_tags";
  inv.args = {{"root", t.path().string()}, {"repo", ""}};
  inv.app = &app;
  inv.responder = capture;
  ASSERT_TRUE(handler(inv));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(answer.get(), (std::pair<bool, std::string>{true, "[]"}));

  shell::Invocation other;
  other.name = "git_unknown";
  EXPECT_FALSE(handler(other));
  auto refused = std::make_shared<Capture>();
  auto refusal = refused->promise.get_future();
  shell::Invocation closed;
  closed.name = "git_status";
  closed.args = {{"root", "/not/open"}, {"repo", ""}};
  closed.app = &app;
  closed.responder = refused;
  ASSERT_TRUE(handler(closed));
  ASSERT_EQ(refusal.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(refusal.get().second, "project not open: /not/open");
}

// Records reach the page with their keys in record order, not sorted by name.
TEST(GitHandler, AnswersKeepTheKeyOrderOfTheirRecords) {
  TempDir t;
  make_repo(t.path());
  StubApp app;
  app.open(t.path());
  auto ask = [&](std::string name, Json args) {
    auto capture = std::make_shared<Capture>();
    auto answer = capture->promise.get_future();
    shell::Invocation inv;
    inv.name = std::move(name);
    inv.args = std::move(args);
    inv.app = &app;
    inv.responder = capture;
    EXPECT_TRUE(handler(inv));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto [ok, text] = answer.get();
    EXPECT_TRUE(ok) << text;
    return text;
  };
  auto root = t.path().string();
  auto status = ask("git_status", {{"root", root}, {"repo", ""}});
  EXPECT_EQ(status.rfind(R"({"branch":"main","detached":false,"oid":")", 0), 0u) << status;
  EXPECT_NE(status.find(R"(","upstream":null,"ahead":0,"behind":0,"stashes":0,"state":null,"files":[]})"),
            std::string::npos)
      << status;
  auto log = ask("git_log", {{"root", root}, {"repo", ""}});
  EXPECT_EQ(log.rfind(R"([{"sha":")", 0), 0u) << log;
  EXPECT_NE(log.find(R"(","shortSha":")"), std::string::npos) << log;
  auto diff = ask("git_diff", {{"root", root}, {"repo", ""}, {"spec", {{"kind", "worktree"}}}});
  EXPECT_EQ(diff, R"({"text":"","truncated":false})");
}

}  // namespace
}  // namespace kivo::git

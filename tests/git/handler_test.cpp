// The group's matcher: it takes only its own twelve names and answers from the blocking pool.
#include <future>

#include "support.hpp"

namespace kivo::git {
namespace {

using namespace kivo::testing;

class Capture : public shell::Responder {
 public:
  void resolve(Json value) override { promise.set_value({true, value.dump()}); }
  void resolve_bytes(shell::Bytes) override { promise.set_value({false, "bytes"}); }
  void reject(std::string message) override { promise.set_value({false, message}); }
  std::promise<std::pair<bool, std::string>> promise;
};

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

}  // namespace
}  // namespace kivo::git

// A command table runs each body where its row says, and hands the body's outcome to the
// caller exactly once: at once, on a task, on the blocking pool or on the GTK main thread,
// or later through the responder the body kept.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>

#include "../../support/shell_fixture.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/threads.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/places.hpp"

namespace kivo::test {
namespace {

// What a call was answered with, and how often.
struct Answers {
  std::mutex mutex;
  int count = 0;
  std::optional<Json> value;
  std::optional<std::string> error;
};

class Recorder final : public shell::Responder {
 public:
  explicit Recorder(std::shared_ptr<Answers> out) : out_(std::move(out)) {}
  void resolve(Json value) override {
    std::lock_guard lock(out_->mutex);
    ++out_->count;
    out_->value = std::move(value);
  }
  void resolve_bytes(shell::Bytes bytes) override { resolve(Json(bytes.size())); }
  void reject(std::string message) override {
    std::lock_guard lock(out_->mutex);
    ++out_->count;
    out_->error = std::move(message);
  }

 private:
  std::shared_ptr<Answers> out_;
};

// Where a body ran, in words.
Json here() {
  if (shell::on_main_thread()) return "main";
  if (runtime::on_blocking_thread()) return "blocking";
  if (runtime::on_task_thread()) return "task";
  return "other";
}

Result<shell::Reply> where_body(const shell::Invocation&) { return here(); }

Result<shell::Reply> failing_body(const shell::Invocation& call) {
  return fail("invalid args `x` for command `" + call.name + "`");
}

// Keeps the responder and answers from a timer, as a dialog answers when it closes.
Result<shell::Reply> later_body(const shell::Invocation& call) {
  runtime::after(20ms, [responder = call.responder] { responder->resolve("later"); });
  return shell::Deferred{};
}

const shell::CommandTable& table() {
  static const shell::CommandTable t = {
      {"inline", {&where_body, shell::Place::Inline}},     {"task", {&where_body, shell::Place::Task}},
      {"at-once", {&where_body, shell::Place::AtOnce}},
      {"blocking", {&where_body, shell::Place::Blocking}}, {"main", {&where_body, shell::Place::Main}},
      {"failing", {&failing_body, shell::Place::Main}},    {"later", {&later_body, shell::Place::Main}},
  };
  return t;
}

// Dispatches `name` from a task-pool thread, where the router hands calls to their group.
std::pair<bool, std::shared_ptr<Answers>> call_from_task(const std::string& name) {
  auto answers = std::make_shared<Answers>();
  runtime::Chan<bool> known;
  runtime::spawn([&known, name, answers] {
    shell::Invocation call;
    call.name = name;
    call.responder = std::make_shared<Recorder>(answers);
    known.send(shell::dispatch(table(), call));
  });
  auto taken = known.recv_for(5s);
  EXPECT_TRUE(taken.has_value());
  bool ok = taken.value_or(false);
  if (ok) {
    EXPECT_TRUE(pump_until(
        [&] {
          std::lock_guard lock(answers->mutex);
          return answers->count > 0;
        },
        5s))
        << name;
  }
  // A second answer would arrive by now.
  pump_for(50ms);
  return {ok, answers};
}

// Each row of the table, and the pool its body runs on.
struct Where {
  const char* name;
  const char* ran_on;
};
constexpr Where kWhere[] = {
    {"inline", "task"}, {"task", "task"}, {"blocking", "blocking"}, {"main", "main"}, {"at-once", "task"},
};

TEST(Places, EachBodyRunsWhereItsRowSays) {
  for (const auto& c : kWhere) {
    SCOPED_TRACE(c.name);
    auto [known, answers] = call_from_task(c.name);
    ASSERT_TRUE(known);
    std::lock_guard lock(answers->mutex);
    EXPECT_EQ(answers->count, 1);
    EXPECT_EQ(answers->value, std::optional<Json>(c.ran_on));
    EXPECT_FALSE(answers->error);
  }
}

TEST(Places, FailuresAndLaterAnswersReachTheCallerOnce) {
  {
    auto [known, answers] = call_from_task("failing");
    ASSERT_TRUE(known);
    std::lock_guard lock(answers->mutex);
    EXPECT_EQ(answers->count, 1);
    EXPECT_EQ(answers->error, std::optional<std::string>("invalid args `x` for command `failing`"));
  }
  {
    auto [known, answers] = call_from_task("later");
    ASSERT_TRUE(known);
    std::lock_guard lock(answers->mutex);
    EXPECT_EQ(answers->count, 1);
    EXPECT_EQ(answers->value, std::optional<Json>("later"));
  }
}

TEST(Places, UnknownNamesStayWithTheCaller) {
  auto [known, answers] = call_from_task("elsewhere");
  EXPECT_FALSE(known);
  std::lock_guard lock(answers->mutex);
  EXPECT_EQ(answers->count, 0);
}

// A page's calls are routed on the main thread: each body still runs where its row says, and an
// inline one is handed to the task pool rather than holding the main thread.
TEST(Places, CallsRoutedOnTheMainThreadRunWhereTheirRowSays) {
  for (const auto& c : kWhere) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "at-once") continue;
    auto answers = std::make_shared<Answers>();
    shell::Invocation call;
    call.name = c.name;
    call.responder = std::make_shared<Recorder>(answers);
    ASSERT_TRUE(shell::on_main_thread());
    ASSERT_TRUE(shell::dispatch(table(), call));
    EXPECT_TRUE(pump_until(
        [&] {
          std::lock_guard lock(answers->mutex);
          return answers->count > 0;
        },
        5s));
    pump_for(50ms);
    std::lock_guard lock(answers->mutex);
    EXPECT_EQ(answers->count, 1);
    EXPECT_EQ(answers->value, std::optional<Json>(c.ran_on));
  }
}

// On the main thread a main-thread body, and an at-once body, run before dispatch returns.
TEST(Places, MainThreadBodiesRunAtOnceOnTheMainThread) {
  for (const char* name : {"main", "at-once"}) {
    SCOPED_TRACE(name);
    auto answers = std::make_shared<Answers>();
    shell::Invocation call;
    call.name = name;
    call.responder = std::make_shared<Recorder>(answers);
    ASSERT_TRUE(shell::dispatch(table(), call));
    {
      std::lock_guard lock(answers->mutex);
      EXPECT_EQ(answers->count, 1);
      EXPECT_EQ(answers->value, std::optional<Json>("main"));
    }
    pump_for(50ms);
    std::lock_guard lock(answers->mutex);
    EXPECT_EQ(answers->count, 1);
  }
}

// From a task-pool thread an at-once body has answered when dispatch returns, too.
TEST(Places, AtOnceBodiesHaveAnsweredWhenDispatchReturnsOnAnyThread) {
  auto answers = std::make_shared<Answers>();
  runtime::Chan<int> seen;
  runtime::spawn([&seen, answers] {
    shell::Invocation call;
    call.name = "at-once";
    call.responder = std::make_shared<Recorder>(answers);
    bool taken = shell::dispatch(table(), call);
    std::lock_guard lock(answers->mutex);
    seen.send(taken ? answers->count : -1);
  });
  EXPECT_EQ(seen.recv_for(5s), std::optional<int>(1));
  std::lock_guard lock(answers->mutex);
  EXPECT_EQ(answers->value, std::optional<Json>("task"));
}

}  // namespace
}  // namespace kivo::test

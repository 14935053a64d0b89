// Where the control group's bodies run and how they answer when they fail, called through the
// group's matcher from the main thread as a page's calls are: the quick bodies (rotate, pause,
// activity push and clear) answer from the task pool with their change already in force, the
// undo record bodies from the blocking pool; and an undo or agent connection body that throws
// part way still answers, with "background task failed: …", instead of leaving the page waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "../support/env_guard.hpp"
#include "../support/shell_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "control/control.hpp"
#include "control/discovery/discovery.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/threads.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::control {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// One call's answers, with the kind of thread each came from.
struct Seen {
  std::mutex mutex;
  int answers = 0;
  std::string pool;  // "task", "blocking", "main" or "other"
  std::optional<json> value;
  std::optional<std::string> error;
};

class PoolRecorder final : public shell::Responder {
 public:
  explicit PoolRecorder(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  void resolve(json value) override { settle(std::move(value), std::nullopt); }
  void resolve_json_text(std::string text) override { settle(kivo::json::parse_text(text), std::nullopt); }
  void resolve_bytes(shell::Bytes) override { settle(json("bytes"), std::nullopt); }
  void reject(std::string message) override { settle(std::nullopt, std::move(message)); }

 private:
  void settle(std::optional<json> value, std::optional<std::string> error) {
    std::string pool = runtime::on_task_thread()       ? "task"
                       : runtime::on_blocking_thread() ? "blocking"
                       : shell::on_main_thread()       ? "main"
                                                       : "other";
    std::lock_guard lock(seen_->mutex);
    ++seen_->answers;
    seen_->pool = std::move(pool);
    seen_->value = std::move(value);
    seen_->error = std::move(error);
  }
  std::shared_ptr<Seen> seen_;
};

class BodyPlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", (dir_.path() / "home").string());
    for (const char* v : {"XDG_CONFIG_HOME", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "GEMINI_CLI_HOME"}) env_.unset(v);
    fs::create_directories(dir_.path() / "home");
    state_ = std::make_shared<ControlState>(dir_.path() / "control");
    app_.manage(state_);
  }
  void TearDown() override { control::stop(app_); }

  // Hands the call to the matcher on this (the main) thread and waits for its answer; a
  // moment more shows that no second answer follows.
  std::shared_ptr<Seen> call(const std::string& name, json args) {
    EXPECT_TRUE(shell::on_main_thread());
    auto seen = std::make_shared<Seen>();
    shell::Invocation c;
    c.name = name;
    c.args = std::move(args);
    c.window = "main";
    c.app = &app_;
    c.responder = std::make_shared<PoolRecorder>(seen);
    EXPECT_TRUE(handler(c)) << name;
    EXPECT_TRUE(test::pump_until(
        [&] {
          std::lock_guard lock(seen->mutex);
          return seen->answers > 0;
        },
        10s))
        << name << " was never answered";
    test::pump_for(50ms);
    return seen;
  }

  std::string endpoint_token() {
    auto file = discovery::read_endpoint_file(state_->dir);
    return file && file->token ? *file->token : std::string();
  }

  testing::TempDir dir_;
  testing::EnvGuard env_;
  testing::WindowlessApp app_;
  std::shared_ptr<ControlState> state_;
};

TEST_F(BodyPlaces, QuickBodiesAnswerFromTheTaskPoolWithTheirChangeInForce) {
  {
    std::lock_guard lock(state_->config_mutex);
    state_->config.external = true;
  }
  ASSERT_TRUE(control::start(app_));
  const std::string first_token = endpoint_token();
  ASSERT_FALSE(first_token.empty());

  struct Row {
    const char* name;
    json args;
    const char* pool;
    std::function<void(const Seen&)> check;  // what holds the moment the answer came
  };
  const Row rows[] = {
      {"control_rotate", json::object(), "task",
       [&](const Seen& s) {
         const std::string token = endpoint_token();
         EXPECT_FALSE(token.empty());
         EXPECT_NE(token, first_token);
         EXPECT_EQ((*s.value)["running"], true) << s.value->dump();
         EXPECT_EQ((*s.value)["config"]["external"], true) << s.value->dump();
       }},
      {"control_pause", {{"paused", true}}, "task",
       [&](const Seen& s) {
         ASSERT_TRUE(state_->pause_copy().has_value());
         EXPECT_EQ((*s.value)["by"], "user") << s.value->dump();
       }},
      {"control_activity_push", {{"entry", {{"action", "files.save"}, {"summary", "saved a.txt"}}}}, "task",
       [&](const Seen& s) {
         EXPECT_EQ(*s.value, nullptr);
         std::lock_guard lock(state_->ring_mutex);
         ASSERT_FALSE(state_->ring.empty());
         EXPECT_EQ(state_->ring.back().action, "files.save");
       }},
      {"control_activity_clear", json::object(), "task",
       [&](const Seen& s) {
         EXPECT_EQ(*s.value, nullptr);
         std::lock_guard lock(state_->ring_mutex);
         EXPECT_TRUE(state_->ring.empty());
       }},
      {"control_undo_tokens", json::object(), "blocking", [](const Seen& s) { EXPECT_EQ(*s.value, json::array()); }},
  };
  for (const auto& row : rows) {
    auto seen = call(row.name, row.args);
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->answers, 1) << row.name;
    EXPECT_EQ(seen->pool, row.pool) << row.name;
    ASSERT_FALSE(seen->error) << row.name << ": " << *seen->error;
    ASSERT_TRUE(seen->value) << row.name;
    row.check(*seen);
  }
}

TEST_F(BodyPlaces, AnUndoOrAgentBodyThatThrowsStillAnswers) {
  // A back-end listener of the body's event that throws: the body's own work is done by
  // then, and the event's delivery throws inside the body, on the blocking pool.
  const json record = {{"token", "tok-1"}, {"kind", "rename"}, {"label", "Rename a.txt"},
                       {"root", "/project"}, {"from", "a.txt"}, {"to", "b.txt"}};
  struct Row {
    const char* name;
    json args;
    const char* event;
    std::function<void()> done;  // the work that was done before the throw
  };
  const Row rows[] = {
      {"control_undo_put", {{"record", record}}, "control:undo-kept",
       [&] { EXPECT_TRUE(fs::exists(undo::file_of(state_->dir, "tok-1"))); }},
      {"control_undo_forget", {{"token", "tok-1"}}, "control:undo-forgotten",
       [&] { EXPECT_FALSE(fs::exists(undo::file_of(state_->dir, "tok-1"))); }},
      {"control_agent_setup", {{"agent", "gemini"}}, "control:config",
       [&] {
         EXPECT_TRUE(fs::exists(dir_.path() / "home" / ".gemini" / "settings.json"));
         EXPECT_TRUE(state_->config_copy().external);
       }},
  };
  for (const auto& row : rows) {
    auto id = app_.listen(row.event, [](const shell::Json&) { throw std::runtime_error("the listener fell over"); });
    auto seen = call(row.name, row.args);
    app_.unlisten(id);
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->answers, 1) << row.name;
    EXPECT_EQ(seen->pool, "blocking") << row.name;
    EXPECT_FALSE(seen->value) << row.name << ": " << (seen->value ? seen->value->dump() : "");
    EXPECT_EQ(seen->error, "background task failed: the listener fell over") << row.name;
    row.done();
  }
}

}  // namespace
}  // namespace kivo::control

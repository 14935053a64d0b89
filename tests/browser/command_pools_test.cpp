// The browser commands that wait for nothing but the main thread answer while the blocking
// pool is taken up by other work: showing and hiding tabs, the keyboard's return to the
// interface, muting, moving, zooming a tab, its inspector, its console, the thumbnail and the
// screenshot's refusal are tasks whose view steps the main thread does and answers, so a pool
// busy with files, git or a slow page does not hold them up. Storing a window's key table and
// reopening tabs asleep wait for nothing at all: they answer while the pool is busy too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "../support/browser_tabs.hpp"
#include "../support/env_guard.hpp"
#include "../support/responder_recorder.hpp"
#include "../support/shell_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/browser.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::browser {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using testing::Answer;
using testing::record_answers;

class CommandPools : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
  }
  void TearDown() override { release(); }
  // Every thread of the blocking pool waits until `release` (a minute at most, so that a
  // failing test cannot keep them for good).
  void hold_pool() {
    for (unsigned i = 0; i < runtime::kBlockingThreads; i++)
      runtime::spawn_blocking([free = free, held = held] {
        held->fetch_add(1);
        auto end = std::chrono::steady_clock::now() + 60s;
        while (!free->load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
        held->fetch_sub(1);
      });
    ASSERT_TRUE(test::pump_until([&] { return held->load() == runtime::kBlockingThreads; }, 10s));
  }
  void release() {
    free->store(true);
    test::pump_until([&] { return held->load() == 0; }, 10s);
  }
  // The call as a window sends it: handed to the matcher on the main thread, then the loop
  // turns until it is answered (a few seconds at most).
  std::shared_ptr<Answer> call(const std::string& name, json args) {
    shell::Invocation c;
    c.name = name;
    c.args = std::move(args);
    c.window = "main";
    c.app = &app;
    auto answer = record_answers(c);
    EXPECT_TRUE(handler(c));
    EXPECT_TRUE(answer->turn_until_answered(1, 5s)) << name << " did not answer while the blocking pool was busy";
    return answer;
  }
  testing::TempDir home;
  testing::EnvGuard env;
  testing::WindowlessApp app;
  std::shared_ptr<std::atomic<bool>> free = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<unsigned>> held = std::make_shared<std::atomic<unsigned>>(0);
};

TEST_F(CommandPools, TabCommandsThatWaitOnlyForTheMainThreadAnswerWhileTheBlockingPoolIsBusy) {
  const std::string sleeping = "bt00000000000091";
  testing::put_tab(app, sleeping, "https://a.example/", [](TabRec& rec) {
    rec.info.asleep = true;
    rec.info.window = "main";
    rec.console.push_back(ConsoleLine{7, "log", "hello", 5, std::nullopt, std::nullopt});
  });
  const std::string awake = "bt00000000000092";  // its record says awake; no view behind it
  testing::put_tab(app, awake, "https://b.example/", [](TabRec& rec) { rec.info.window = "main"; });
  hold_pool();
  struct Case {
    const char* name;
    json args;
    std::optional<json> value;       // the answer, when it succeeds
    std::optional<std::string> error;
  };
  const Case cases[] = {
      // Showing and hiding: a sleeping tab keeps the request; an awake one is placed on the
      // main thread, here a window that has none of the engine's views.
      {"browser_tab_show", {{"args", {{"id", sleeping}, {"visible", false}}}}, json(nullptr), std::nullopt},
      {"browser_tab_show",
       {{"args", {{"id", awake}, {"x", 0}, {"y", 0}, {"w", 300}, {"h", 200}, {"visible", true}, {"holes", {{0, 0, 10, 10, 2}}}}}},
       std::nullopt, "no window main"},
      {"browser_tab_show", {{"args", {{"id", awake}, {"visible", false}, {"reason", "covered"}}}}, json(nullptr), std::nullopt},
      {"browser_tab_show", {{"args", {{"id", "bt0000000000009f"}, {"visible", true}}}}, std::nullopt, "no tab bt0000000000009f"},
      {"browser_pages_set_hidden", {{"ids", {awake, sleeping, "bt0000000000009f"}}, {"hidden", true}}, json(nullptr), std::nullopt},
      {"browser_pages_set_hidden", {{"ids", json::array()}, {"hidden", false}}, json(nullptr), std::nullopt},
      {"browser_focus_chrome", json::object(), json(nullptr), std::nullopt},
      {"browser_thumbnail", {{"id", "bt0000000000009f"}, {"width", 0}}, json(nullptr), std::nullopt},
      // A sleeping tab's factor is only recorded (clamped); an unknown tab has no view.
      {"browser_zoom", {{"id", sleeping}, {"zoom", 7}}, json(nullptr), std::nullopt},
      {"browser_zoom", {{"id", "bt0000000000009f"}, {"zoom", 1.5}}, std::nullopt, "no tab bt0000000000009f"},
      {"browser_devtools", {{"id", sleeping}}, std::nullopt, "no tab " + sleeping},
      {"browser_tab_mute", {{"id", "bt0000000000009f"}, {"audio", true}}, std::nullopt,
       "no tab bt0000000000009f — list them with browser.tabs"},
      {"browser_tabs_move", {{"ids", json::array()}, {"window", "other"}}, json(nullptr), std::nullopt},
      {"browser_tabs_move", {{"ids", {sleeping}}, {"window", "other"}}, json(nullptr), std::nullopt},
      {"browser_console", {{"id", sleeping}, {"clear", true}}, json::array({{{"seq", 7}, {"level", "log"}, {"text", "hello"}, {"at", 5}}}),
       std::nullopt},
      {"browser_console", {{"id", sleeping}}, json::array(), std::nullopt},
      {"browser_console", {{"id", "bt0000000000009f"}}, std::nullopt, "no tab bt0000000000009f"},
      {"browser_tab_screenshot", {{"id", sleeping}, {"what", "visible"}, {"to", "desk"}}, std::nullopt,
       "a screenshot goes to the clipboard or downloads (got “desk”)"},
      // The window's key table is stored under the lock and posted to its pages unawaited.
      {"browser_window_keys",
       {{"keys", json::array({{{"code", "KeyK"}, {"ctrl", true}, {"alt", false}, {"shift", false}, {"meta", false}, {"k", "focus-address"}}})}},
       json(nullptr), std::nullopt},
      {"browser_window_keys",
       {{"keys", json::array({{{"code", "KeyK"}, {"ctrl", false}, {"alt", true}, {"shift", true}, {"meta", false}, {"k", "focus-address"}}})}},
       std::nullopt, "not a window key table"},
      {"browser_tabs_restore", {{"tabs", json::array()}}, json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    auto answer = call(c.name, c.args);
    std::lock_guard lock(answer->mutex);
    EXPECT_EQ(answer->error, c.error);
    if (c.value) EXPECT_EQ(answer->value, c.value);
  }
  // Muting a sleeping tab answers its record, the mute in it.
  auto muted = call("browser_tab_mute", {{"id", sleeping}, {"audio", true}});
  {
    std::lock_guard lock(muted->mutex);
    ASSERT_TRUE(muted->value.has_value()) << muted->error.value_or("");
    EXPECT_EQ((*muted->value)["muted"], true);
  }
  // The changes are in the record, and each was told.
  auto info = tab_info(app, sleeping);
  ASSERT_TRUE(info);
  EXPECT_DOUBLE_EQ(info->zoom, 5.0);
  EXPECT_EQ(info->window, "other");
  auto told = app.sent("browser:tab");
  ASSERT_GE(told.size(), 3u);
  EXPECT_EQ(told.back()["muted"], true);
  // A tab reopened while the pool is busy comes back asleep in the calling window, under its
  // old id, with its title and pin; the one already open is left out.
  const std::string restored = "bt00000000000093";
  auto back = call("browser_tabs_restore",
                   {{"tabs",
                     json::array({{{"id", restored}, {"url", "https://c.example/"}, {"title", "C"}, {"pinned", true},
                       {"session", {{"kind", "profile"}, {"id", "default"}}}},
                      {{"id", sleeping}, {"url", "https://a.example/"}, {"session", {{"kind", "profile"}, {"id", "default"}}}}})}});
  {
    std::lock_guard lock(back->mutex);
    ASSERT_TRUE(back->value.has_value()) << back->error.value_or("");
    ASSERT_EQ(back->value->size(), 1u) << back->value->dump();
    const auto& tab = (*back->value)[0];
    EXPECT_EQ(tab["id"], restored);
    EXPECT_EQ(tab["window"], "main");
    EXPECT_EQ(tab["asleep"], true);
    EXPECT_EQ(tab["title"], "C");
    EXPECT_EQ(tab["pinned"], true);
  }
  {
    auto& st = state(app);
    auto lock = st.lock();
    EXPECT_EQ(st.inner().window_keys.table("main").size(), 1u);
  }
}

// A responder that notes whether it was answered on a thread of the task pool.
class PoolNoting final : public shell::Responder {
 public:
  void resolve(json value) override { note(std::move(value)); }
  void resolve_bytes(shell::Bytes) override { note(json("bytes")); }
  void reject(std::string message) override { note(json("error: " + message)); }
  std::mutex mutex;
  int answers = 0;
  bool on_task = false;
  json value;

 private:
  void note(json v) {
    std::lock_guard lock(mutex);
    ++answers;
    on_task = runtime::on_task_thread();
    value = std::move(v);
  }
};

// A thumbnail is a task of its own: a call routed on a thread outside the runtime's pools is
// answered by a task-pool worker, not on the routing thread before the matcher returns.
TEST_F(CommandPools, ThumbnailAnswersFromATaskOfItsOwn) {
  auto noted = std::make_shared<PoolNoting>();
  int at_return = -1;
  std::thread routing([&] {
    shell::Invocation c;
    c.name = "browser_thumbnail";
    c.args = {{"id", "bt0000000000009f"}, {"width", 640}};
    c.window = "main";
    c.app = &app;
    c.responder = noted;
    EXPECT_TRUE(handler(c));
    std::lock_guard lock(noted->mutex);
    at_return = noted->answers;
  });
  routing.join();
  ASSERT_TRUE(test::pump_until([&] {
    std::lock_guard lock(noted->mutex);
    return noted->answers == 1;
  }, 5s));
  std::lock_guard lock(noted->mutex);
  EXPECT_TRUE(noted->on_task) << "answered on the routing thread (answered by then: " << at_return << ")";
  EXPECT_EQ(noted->value, json(nullptr));
}

}  // namespace
}  // namespace kivo::browser

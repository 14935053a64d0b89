// The commands that change remembered decisions write permissions.json before they let the
// browser state's lock go: whoever holds the lock finds the file saying what the decisions
// in memory say, and the decision is on disk when the command answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "../support/browser_tabs.hpp"
#include "../support/env_guard.hpp"
#include "../support/files.hpp"
#include "../support/responder_recorder.hpp"
#include "../support/shell_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/browser.hpp"
#include "browser/external.hpp"
#include "browser/permissions.hpp"
#include "browser/tabs.hpp"

namespace kivo::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

using testing::slurp;

class PermissionWritesUnderTheLock : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
    permission_commands(table);
    external::commands(table);
    tab_commands(table);
    ASSERT_TRUE(ensure_loaded(app).has_value());
    testing::put_tab(app, kTab);
  }
  void TearDown() override {
    auto end = std::chrono::steady_clock::now() + 20s;
    while (state(app).jobs() != 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(state(app).jobs(), 0u);
  }
  // A command called as the interface calls it, from a thread of its own; this test's thread
  // is the main thread, which runs the loop meanwhile for the steps posted to it. A body that
  // hands its last steps on (to the main thread, say) is answered from there.
  Result<shell::Reply> run(const std::string& name, json args) {
    shell::Invocation call;
    call.name = name;
    call.app = &app;
    call.args = std::move(args);
    auto answered = testing::record_answers(call);
    std::optional<Result<shell::Reply>> got;
    std::thread caller([&] { got = table.at(name).body(call); });
    EXPECT_TRUE(test::pump_until([&] { return got.has_value(); }, 20s));
    caller.join();
    if (!*got || !std::holds_alternative<shell::Deferred>(**got)) return *got;
    EXPECT_TRUE(answered->turn_until_answered(1, 20s));
    std::lock_guard lock(answered->mutex);
    return answered->reply.value_or(fail("no answer"));
  }
  // A question from a page of the tab, booked as the navigation guard books it.
  std::string book(const std::string& origin) {
    std::lock_guard lock(external::book_mutex());
    return external::book().add(
        external::Pending{"zoommtg://zoom.us/join?confno=1", "zoommtg", kTab, std::make_pair(std::string("profile:default"), origin),
                          browser::now_ms()});
  }
  // The decisions the file holds (none when it is missing), and those that memory makes
  // persistent; read together under the lock.
  std::pair<std::map<std::string, bool>, std::map<std::string, bool>> file_and_memory() {
    auto& st = state(app);
    auto lock = st.lock();
    std::map<std::string, bool> on_disk;
    if (fs::exists(file()))
      if (auto stored = model::Permissions::parse(slurp(file()))) on_disk = {stored->decided.begin(), stored->decided.end()};
    auto kept = st.inner().permissions.persistent().decided;
    return {on_disk, {kept.begin(), kept.end()}};
  }
  fs::path file() const { return home / "data" / "browser" / "permissions.json"; }

  static constexpr const char* kTab = "bt00000000000081";
  testing::TempDir home;
  testing::EnvGuard env;
  testing::WindowlessApp app;
  shell::CommandTable table;
};

TEST_F(PermissionWritesUnderTheLock, AnAlwaysAllowIsOnDiskWhenTheAnswerReturns) {
  auto id = book("https://meet.example");
  // This run has no system opener: the launch fails after the decision was stored and written.
  auto answer = run("browser_external_answer", {{"id", id}, {"open", true}, {"always", true}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "the system opener is not available in this run");
  auto stored = model::Permissions::parse(slurp(file()));
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(stored->decide("profile:default", "https://meet.example", "external:zoommtg"), model::PermissionDecision::Allow);
}

// A watcher takes the lock over and over while app-link answers, permission answers, resets
// and clearings of the session's data change the decisions: every time it holds the lock, the file and memory agree.
TEST_F(PermissionWritesUnderTheLock, WhoeverHoldsTheLockFindsTheFileAgreeingWithMemory) {
  std::atomic<bool> done = false;
  std::atomic<int> looks = 0, disagreements = 0;
  std::string first;
  std::thread watcher([&] {
    while (!done) {
      auto [on_disk, kept] = file_and_memory();
      looks++;
      if (on_disk != kept && disagreements++ == 0) first = json(on_disk).dump() + " on disk, " + json(kept).dump() + " in memory";
      std::this_thread::yield();
    }
  });
  const std::function<Result<shell::Reply>(int)> steps[] = {
      [&](int i) {
        auto origin = "https://e" + std::to_string(i) + ".example";
        return run("browser_external_answer", {{"id", book(origin)}, {"open", true}, {"always", true}});
      },
      [&](int i) {
        return run("browser_permission_answer", {{"tab", kTab},
                                                 {"origin", "https://p" + std::to_string(i) + ".example"},
                                                 {"kind", "camera"},
                                                 {"allow", false},
                                                 {"remember", true}});
      },
      [&](int) { return run("browser_permissions_reset", {{"session", {{"kind", "profile"}, {"id", "default"}}}}); },
      // The tab of the profile has no live view here: it is counted and nothing is reloaded.
      [&](int) { return run("browser_clear", {{"session", {{"kind", "profile"}, {"id", "default"}}}}); },
  };
  for (int i = 0; i < 60; i++) {
    auto step = i % 7 == 6 ? 2 : i % 5 == 2 ? 3 : i % 2;
    auto answer = steps[step](i);
    // The app-link answers fail at their launch only, after their decision was written.
    if (step != 0) {
      EXPECT_TRUE(answer.has_value()) << answer.error();
    }
  }
  done = true;
  watcher.join();
  EXPECT_GT(looks.load(), 0);
  EXPECT_EQ(disagreements.load(), 0) << first;
  auto [on_disk, kept] = file_and_memory();
  EXPECT_EQ(on_disk, kept);
  EXPECT_FALSE(kept.empty());
}

}  // namespace
}  // namespace kivo::browser

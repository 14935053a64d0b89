// Answers to sites' permission questions given at the same moment: each is kept, and
// permissions.json on disk ends with every one of them, whichever write finished last.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "../support/browser_tabs.hpp"
#include "../support/env_guard.hpp"
#include "../support/files.hpp"
#include "../support/shell_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/browser.hpp"
#include "base/headless.hpp"
#include "browser/permissions.hpp"
#include "platform/runtime/runtime.hpp"

namespace kivo::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

using testing::slurp;

// Two copies of a stored document taken in turn under the lock, whose writes run the other
// way round on threads of their own: the newer is written, the older is dropped, and the file
// holds the newer whatever document it is.
template <class Order, class Doc>
void newer_copy_stays(const fs::path& dir, const Doc& older, const Doc& newer, const std::string& file, const std::string& text) {
  Order order;
  auto first = order.ticket(), second = order.ticket();
  bool wrote_newer = false, wrote_older = true;
  std::thread a([&] { wrote_newer = order.save(second, dir, newer); });
  a.join();
  std::thread b([&] { wrote_older = order.save(first, dir, older); });
  b.join();
  EXPECT_TRUE(wrote_newer) << file;
  EXPECT_FALSE(wrote_older) << file;
  EXPECT_EQ(slurp(dir / file), text);
}

TEST(StoredWrites, AnOlderCopyWrittenLastNeverPutsBackWhatANewerOneChanged) {
  {
    testing::TempDir dir;
    model::Permissions older, newer;
    older.decided[model::Permissions::key("profile:default", "https://a.example", "camera")] = false;
    newer = older;
    newer.decided[model::Permissions::key("profile:default", "https://b.example", "camera")] = false;
    newer_copy_stays<model::PermissionSaveOrder>(dir.path(), older, newer, "permissions.json", newer.persistent().to_text());
  }
  {
    testing::TempDir dir;
    auto older = model::ProfileFile::defaults();
    auto newer = older;
    ASSERT_TRUE(newer.rename(newer.profiles.front().id, "Renamed"));
    newer_copy_stays<model::ProfileSaveOrder>(dir.path(), older, newer, "profiles.json", newer.to_text());
  }
}

class PermissionAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
  }
  void TearDown() override {
    auto end = std::chrono::steady_clock::now() + 20s;
    while (state(app).jobs() != 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(state(app).jobs(), 0u);
  }
  testing::TempDir home;
  testing::EnvGuard env;
  testing::WindowlessApp app;
};

TEST_F(PermissionAnswers, AnswersRacingFromSixteenThreadsAllLandInTheFileWrittenWhole) {
  ASSERT_TRUE(ensure_loaded(app).has_value());
  const std::string tab = "bt00000000000041";
  testing::put_tab(app, tab);
  shell::CommandTable table;
  permission_commands(table);
  auto body = table.at("browser_permission_answer").body;
  // Real requests from sixteen threads at once, as answers from several windows would
  // arrive: each a deny that is remembered (an allow would reload a page this test has not
  // got), each answer's write of the file racing the others' on the blocking pool.
  constexpr int kThreads = 16, kEach = 8, kAnswers = kThreads * kEach;
  std::vector<std::thread> callers;
  std::vector<std::string> failures(kAnswers);
  std::atomic<int> finished = 0;
  for (int t = 0; t < kThreads; t++)
    callers.emplace_back([&, t] {
      for (int i = t * kEach; i < (t + 1) * kEach; i++) {
        shell::Invocation call;
        call.name = "browser_permission_answer";
        call.app = &app;
        call.args = {{"tab", tab}, {"origin", "https://s" + std::to_string(i) + ".example"},
                     {"kind", i % 2 ? "camera" : "geolocation"}, {"allow", false}, {"remember", true}};
        auto answer = body(call);
        if (!answer) failures[i] = answer.error();
      }
      finished++;
    });
  // Each answer also hands itself to a request the page may be waiting on, on the main
  // thread, which this test's thread is: it runs the main loop meanwhile as the window does.
  EXPECT_TRUE(test::pump_until([&] { return finished == kThreads; }, std::chrono::seconds(60)));
  for (auto& t : callers) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  auto end = std::chrono::steady_clock::now() + 20s;
  while (state(app).jobs() != 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);

  auto dir = home / "data" / "browser";
  auto stored = model::Permissions::parse(slurp(dir / "permissions.json"));
  ASSERT_TRUE(stored.has_value()) << stored.error();
  for (int i = 0; i < kAnswers; i++)
    EXPECT_EQ(stored->decide("profile:default", "https://s" + std::to_string(i) + ".example",
                             i % 2 ? "camera" : "geolocation"),
              model::PermissionDecision::Deny)
        << "answer " << i << " lost";
  // Every write went through a temporary sibling: none is left beside the file.
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".kivotmp-"), std::string::npos) << e.path();
}

// An answer and a reset have written the file by the time they answer: neither waits for a
// thread of the blocking pool, all of whose threads are busy here.
TEST_F(PermissionAnswers, AnAnswerAndAResetHaveWrittenTheFileWhenTheyAnswer) {
  ASSERT_TRUE(ensure_loaded(app).has_value());
  const std::string tab = "bt00000000000042";
  testing::put_tab(app, tab);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<unsigned> busy = 0;
  for (unsigned i = 0; i < runtime::kBlockingThreads; i++)
    runtime::spawn_blocking([released, &busy] {
      busy++;
      released.wait();
    });
  auto end = std::chrono::steady_clock::now() + 10s;
  while (busy < runtime::kBlockingThreads && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(busy.load(), runtime::kBlockingThreads);

  const auto file = home / "data" / "browser" / "permissions.json";
  shell::CommandTable table;
  permission_commands(table);
  shell::Invocation call;
  call.name = "browser_permission_answer";
  call.app = &app;
  call.args = {{"tab", tab}, {"origin", "https://a.example"}, {"kind", "camera"}, {"allow", false}, {"remember", true}};
  auto answered = table.at("browser_permission_answer").body(call);
  auto after_answer = slurp(file);
  auto reset = forget_permissions(app, model::SessionSpec::profile("default"));
  auto after_reset = slurp(file);
  release.set_value();
  ASSERT_TRUE(answered.has_value()) << answered.error();
  ASSERT_TRUE(reset.has_value()) << reset.error();
  auto stored = model::Permissions::parse(after_answer);
  ASSERT_TRUE(stored.has_value()) << after_answer;
  EXPECT_EQ(stored->decide("profile:default", "https://a.example", "camera"), model::PermissionDecision::Deny);
  EXPECT_EQ(after_reset, "{\n  \"decided\": {}\n}");
}

// A request nobody decided yet is refused now and asked once while its question is open; an
// answer closes the question, and an allowance, stored, reloads the page so that its renewed
// request meets the decision (this tab has no page: the failed reload is the answer, and the
// decision stays).
TEST_F(PermissionAnswers, AnUndecidedRequestIsRefusedNowAskedOnceAndAnAllowanceReloadsThePage) {
  using host::PermissionWay;
  ASSERT_TRUE(ensure_loaded(app).has_value());
  const std::string tab = "bt00000000000061";
  testing::put_tab(app, tab, "https://meet.example/room", [](TabRec& rec) { rec.info.session = model::SessionSpec::profile("default"); });
  auto questions = [&] { return app.sent("browser:permission").size(); };
  EXPECT_EQ(on_permission_request(app, tab, "camera"), PermissionWay::Ask);
  EXPECT_EQ(on_permission_request(app, tab, "camera"), PermissionWay::Ask);
  ASSERT_EQ(questions(), 1u);
  EXPECT_EQ(app.sent("browser:permission")[0],
            (json{{"tab", tab}, {"origin", "https://meet.example"}, {"top", nullptr}, {"kind", "camera"},
                  {"session", {{"kind", "profile"}, {"id", "default"}}}}));
  // Left to the engine, or never asked: no question.
  EXPECT_EQ(on_permission_request(app, tab, "pointer-lock"), PermissionWay::Engine);
  EXPECT_EQ(on_permission_request(app, tab, "other"), PermissionWay::Deny);
  EXPECT_EQ(on_permission_request(app, "bt00000000000069", "camera"), PermissionWay::Deny);
  EXPECT_EQ(questions(), 1u);

  shell::CommandTable table;
  permission_commands(table);
  auto answer = [&](bool allow, bool remember) {
    shell::Invocation call;
    call.name = "browser_permission_answer";
    call.app = &app;
    call.args = {{"tab", tab}, {"origin", "https://meet.example"}, {"kind", "camera"}, {"allow", allow}, {"remember", remember}};
    // The reload goes through the main thread, which this test's thread is.
    std::optional<Result<shell::Reply>> got;
    std::thread caller([&] { got = table.at("browser_permission_answer").body(call); });
    EXPECT_TRUE(test::pump_until([&] { return got.has_value(); }, 20s));
    caller.join();
    return *got;
  };
  auto decided = [&] {
    auto& st = state(app);
    auto lock = st.lock();
    return st.inner().permissions.decide("profile:default", "https://meet.example", "camera");
  };
  // Closing the question stores nothing and reloads nothing; the next request asks again.
  auto dismissed = answer(false, false);
  ASSERT_TRUE(dismissed.has_value()) << dismissed.error();
  EXPECT_EQ(decided(), model::PermissionDecision::Ask);
  EXPECT_EQ(on_permission_request(app, tab, "camera"), PermissionWay::Ask);
  EXPECT_EQ(questions(), 2u);
  auto allowed = answer(true, false);
  ASSERT_FALSE(allowed.has_value());
  EXPECT_EQ(allowed.error(), "no tab " + tab);
  EXPECT_EQ(decided(), model::PermissionDecision::Allow);
  auto stored = model::Permissions::parse(slurp(home / "data" / "browser" / "permissions.json"));
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(stored->decide("profile:default", "https://meet.example", "camera"), model::PermissionDecision::Allow);
  EXPECT_EQ(on_permission_request(app, tab, "camera"), PermissionWay::Allow);
  EXPECT_EQ(questions(), 2u);
  {
    auto& st = state(app);
    auto lock = st.lock();
    EXPECT_TRUE(st.inner().open_prompts.empty());
  }
}

// The passkey notice goes with any answer, before `open` is looked at; the tab's record then
// goes out without its address's password. No other browser is started on this platform.
TEST_F(PermissionAnswers, APasskeyAnswerClosesTheNoticeBeforeItsOpenFails) {
  ASSERT_TRUE(ensure_loaded(app).has_value());
  auto add = [&](const std::string& id, const std::string& url, bool notice) {
    testing::put_tab(app, id, url, [&](TabRec& rec) {
      if (notice) rec.info.passkey = nlohmann::ordered_json{{"origin", "https://bank.example"}, {"op", "get"}, {"at", 1}};
    });
  };
  add("bt00000000000051", "https://ann:secret@bank.example/sign-in", true);
  add("bt00000000000052", "file:///tmp/page.html", true);
  add("bt00000000000053", "https://bank.example/", false);
  shell::CommandTable table;
  permission_commands(table);
  auto answer = [&](const std::string& id, bool open) {
    shell::Invocation call;
    call.name = "browser_passkey_answer";
    call.app = &app;
    call.args = {{"id", id}, {"open", open}};
    return table.at("browser_passkey_answer").body(call);
  };
  const std::string no_browser =
      headless::on() ? "kivo runs in background mode (KIVO_HEADLESS): no other browser is opened" : "no other browser found";
  struct Case {
    std::string id;
    bool open;
    std::string error;  // empty: answers null
    bool emits;
  };
  for (const Case& c : {Case{"bt00000000000051", true, no_browser, true},
                        Case{"bt00000000000051", true, "", false},  // the notice is gone already
                        Case{"bt00000000000052", true, "only web pages open in another browser", true},
                        Case{"bt00000000000053", true, "", false},
                        Case{"bt00000000000099", false, "no tab bt00000000000099", false}}) {
    auto before = app.sent("browser:tab").size();
    auto got = answer(c.id, c.open);
    if (c.error.empty()) EXPECT_TRUE(got.has_value()) << c.id << ": " << got.error();
    else {
      ASSERT_FALSE(got.has_value()) << c.id;
      EXPECT_EQ(got.error(), c.error);
    }
    auto sent = app.sent("browser:tab");
    ASSERT_EQ(sent.size(), before + (c.emits ? 1 : 0)) << c.id;
    if (c.emits) {
      EXPECT_EQ(sent.back()["id"], c.id);
      EXPECT_FALSE(sent.back().contains("passkey") && !sent.back()["passkey"].is_null()) << sent.back().dump();
    }
    if (auto info = tab_info(app, c.id)) EXPECT_FALSE(info->passkey.has_value()) << c.id;
  }
  EXPECT_EQ(tab_info(app, "bt00000000000051")->url, "https://ann@bank.example/sign-in");
}

}  // namespace
}  // namespace kivo::browser

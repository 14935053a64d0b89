// The extension list, default-browser, bookmark, bookmarklet, share, dictation, app-link and
// profile commands, as a window sends them: those that wait for nothing answer while every thread of
// the blocking pool is taken up by other work, a bookmarklet wakes only a sleeping tab, and a
// window that goes takes its running dictation's Escape with it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "browser/bookmark_cmds.hpp"
#include "browser/browser.hpp"
#include "browser/default_browser.hpp"
#include "browser/model/extensions.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::browser {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using testing::Answer;
using testing::record_answers;

class PageMenuCommands : public ::testing::Test {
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
  // The call as window `window` sends it: handed to the matcher on the main thread, then the
  // loop turns until it is answered (a few seconds at most) and a while longer, to see that
  // no second answer follows.
  std::shared_ptr<Answer> call(const std::string& name, json args, const std::string& window = "main") {
    shell::Invocation c;
    c.name = name;
    c.args = std::move(args);
    c.window = window;
    c.app = &app;
    auto answer = record_answers(c);
    EXPECT_TRUE(handler(c));
    EXPECT_TRUE(answer->turn_until_answered(1, 5s)) << name << " did not answer in time";
    test::pump_for(20ms);
    std::lock_guard lock(answer->mutex);
    EXPECT_EQ(answer->count, 1) << name;
    return answer;
  }
  // A bookmarklet put into the process's bookmark store (in memory only); its id.
  std::string bookmarklet() {
    std::string id;
    auto put = bookmarks::with_store(app, [&](bookmarks::StoreRef s) -> Result<json> {
      auto node = TRY(s.tree->add_as(std::nullopt, std::nullopt, std::optional<std::string>("Mark"),
                                     "javascript:void%20document.title", 1, true));
      id = node.id;
      return json();
    });
    EXPECT_TRUE(put.has_value()) << put.error();
    return id;
  }
  std::string error_of(const std::shared_ptr<Answer>& a) {
    std::lock_guard lock(a->mutex);
    return a->error.value_or("answered " + a->value.value_or(json("nothing")).dump());
  }
  testing::TempDir home;
  testing::EnvGuard env;
  testing::WindowlessApp app;
  std::shared_ptr<std::atomic<bool>> free = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<unsigned>> held = std::make_shared<std::atomic<unsigned>>(0);
};

TEST_F(PageMenuCommands, CommandsThatWaitForNothingAnswerWhileTheBlockingPoolIsBusy) {
  const std::string page = "bt000000000000a1";   // an https page, no view behind it
  const std::string woken = "bt000000000000a2";  // woken a moment ago, its page still loading
  const std::string blank = "bt000000000000a3";
  const std::string gone = "bt000000000000af";
  testing::put_tab(app, page, "https://a.example/", [](TabRec& rec) { rec.load_started_at = 1'000; });
  testing::put_tab(app, woken, "https://b.example/", [](TabRec& rec) {
    rec.info.waking = true;
    rec.info.loading = true;
  });
  testing::put_tab(app, blank, "about:blank");
  auto mark = bookmarklet();
  hold_pool();
  const json anchor{{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}};
  struct Case {
    const char* name;
    json args;
    std::optional<json> value;  // the answer, when it succeeds
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"browser_extension_add", {{"path", "/ext/tidy"}}, std::nullopt,
       "Extensions are not available on Linux in this version of kivo."},
      {"browser_extension_enable", {{"id", "kivoext-0"}, {"on", true}}, std::nullopt, "no such extension"},
      {"browser_extension_remove", {{"id", "kivoext-0"}}, std::nullopt, "no such extension"},
      {"browser_default_status", json::object(),
       json{{"supported", false}, {"isDefault", false}, {"current", nullptr}, {"reason", default_browser::kRefused}},
       std::nullopt},
      {"browser_default_set", json::object(), std::nullopt, default_browser::kRefused},
      {"browser_share", {{"id", gone}, {"anchor", anchor}}, std::nullopt, "no tab " + gone},
      {"browser_share", {{"id", blank}, {"anchor", anchor}}, std::nullopt, "this tab shows no page to share"},
      {"browser_share", {{"id", page}, {"anchor", anchor}}, std::nullopt,
       "sharing is not available on Linux in this version of kivo"},
      {"browser_bookmarks", {{"op", {{"op", "nope"}}}}, std::nullopt,
       "bookmarks: unknown variant `nope`, expected one of `get`, `add`, `addFolder`, `update`, `move`, `remove`, "
       "`restore`, `search`, `sources`, `import`, `export`"},
      {"browser_bookmarklet_run", {{"id", "bar"}, {"tab", page}}, std::nullopt, "this bookmark is gone"},
      {"browser_bookmarklet_run", {{"id", mark}, {"tab", blank}}, std::nullopt,
       "open a page first: a bookmarklet runs on the page the tab shows"},
      // The main thread finds no view for the tab; a tab that is not asleep is not woken
      // first, so a page still loading after a wake is not waited for.
      {"browser_bookmarklet_run", {{"id", mark}, {"tab", page}}, std::nullopt, "no tab " + page},
      {"browser_bookmarklet_run", {{"id", mark}, {"tab", woken}}, std::nullopt, "no tab " + woken},
      {"browser_dictation_insert", {{"tab", gone}, {"text", ""}, {"since", 0}}, json(false), std::nullopt},
      {"browser_dictation_insert", {{"tab", gone}, {"text", "hello"}, {"since", 5'000}}, std::nullopt, "the tab is gone"},
      {"browser_dictation_insert", {{"tab", page}, {"text", "hello"}, {"since", 999}}, json(false), std::nullopt},
      {"browser_dictation_insert", {{"tab", page}, {"text", "hello"}, {"since", 5'000}}, std::nullopt, "no tab " + page},
      {"browser_external_request", {{"url", "FILE:///etc/passwd"}}, std::nullopt, "file: links are not opened from pages"},
      {"browser_external_answer", {{"id", "x0"}, {"open", true}}, std::nullopt,
       "the request expired — click the link again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    auto answer = call(c.name, c.args);
    std::lock_guard lock(answer->mutex);
    EXPECT_EQ(answer->error, c.error);
    if (c.value) EXPECT_EQ(answer->value, c.value);
  }
  auto listed = call("browser_extensions", json::object());
  {
    std::lock_guard lock(listed->mutex);
    ASSERT_TRUE(listed->value.has_value()) << listed->error.value_or("");
    EXPECT_TRUE((*listed->value)["items"].empty());
  }
  auto tree = call("browser_bookmarks", {{"op", {{"op", "search"}, {"query", "Mark"}}}});
  {
    std::lock_guard lock(tree->mutex);
    ASSERT_TRUE(tree->value.has_value()) << tree->error.value_or("");
    // The store is the process's: other bookmarks of that name may stand beside this one.
    bool found = false;
    for (const auto& r : (*tree->value)["results"]) found = found || r["id"] == mark;
    EXPECT_TRUE(found) << tree->value->dump();
  }
  // A question from the interface is booked and answered; the launch is the main thread's,
  // and this run has no system opener.
  auto asked = [&] {
    auto a = call("browser_external_request", {{"url", "zoommtg://join?id=1"}});
    std::lock_guard lock(a->mutex);
    EXPECT_TRUE(a->value.has_value()) << a->error.value_or("");
    if (!a->value) return std::string();
    EXPECT_EQ((*a->value)["scheme"], "zoommtg");
    EXPECT_EQ((*a->value)["tab"], nullptr);
    EXPECT_EQ((*a->value)["canRemember"], false);
    return (*a->value)["id"].get<std::string>();
  };
  auto declined = asked();
  auto no = call("browser_external_answer", {{"id", declined}, {"open", false}, {"always", true}});
  {
    std::lock_guard lock(no->mutex);
    EXPECT_EQ(no->value, json(nullptr)) << no->error.value_or("");
  }
  EXPECT_EQ(error_of(call("browser_external_answer", {{"id", declined}, {"open", false}})),
            "the request expired — click the link again");
  EXPECT_EQ(error_of(call("browser_external_answer", {{"id", asked()}, {"open", true}})),
            "the system opener is not available in this run");
}

// Adding, renaming and choosing the default profile answer while every thread of the
// blocking pool is taken up; a removal, which closes the profile's tabs and waits for that,
// is the pool's and answers once a thread is free.
TEST_F(PageMenuCommands, ProfileChangesAnswerWhileTheBlockingPoolIsBusyAndARemovalWaitsForIt) {
  ASSERT_TRUE(ensure_loaded(app).has_value());
  hold_pool();
  std::string work;
  {
    auto made = call("browser_profile_add", {{"name", "Work"}, {"color", nullptr}});
    std::lock_guard lock(made->mutex);
    ASSERT_TRUE(made->value.has_value()) << made->error.value_or("");
    EXPECT_EQ((*made->value)["name"], "Work");
    work = (*made->value)["id"].get<std::string>();
  }
  struct Case {
    const char* name;
    json args;
    std::optional<std::string> error;  // none: answers null
  };
  const Case cases[] = {
      {"browser_profile_rename", {{"id", work}, {"name", "Job"}}, std::nullopt},
      {"browser_profile_rename", {{"id", "pnothere"}, {"name", "Job"}}, "no such profile"},
      {"browser_profile_rename", {{"id", work}}, "invalid args `name` for command `browser_profile_rename`: command "
                                                 "browser_profile_rename missing required key name"},
      {"browser_profile_default", {{"id", work}}, std::nullopt},
      {"browser_profile_default", {{"id", "pnothere"}}, "no such profile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    auto answer = call(c.name, c.args);
    std::lock_guard lock(answer->mutex);
    EXPECT_EQ(answer->error, c.error);
    if (!c.error) {
      EXPECT_EQ(answer->value, json(nullptr));
    }
  }
  {
    auto lock = state(app).lock();
    const auto& doc = state(app).inner().profiles;
    EXPECT_EQ(doc.default_profile, work);
    ASSERT_TRUE(doc.get(work));
    EXPECT_EQ(doc.get(work)->name, "Job");
  }
  shell::Invocation c;
  c.name = "browser_profile_remove";
  c.args = {{"id", "default"}};
  c.window = "main";
  c.app = &app;
  auto removed = record_answers(c);
  EXPECT_TRUE(handler(c));
  test::pump_for(200ms);
  EXPECT_EQ(removed->answers(), 0) << "the removal waits for a thread of the pool";
  release();
  EXPECT_TRUE(removed->turn_until_answered(1, 5s));
  {
    std::lock_guard lock(removed->mutex);
    EXPECT_EQ(removed->value, json(nullptr)) << removed->error.value_or("");
  }
  auto lock = state(app).lock();
  EXPECT_FALSE(state(app).inner().profiles.get("default").has_value());
}

// A sleeping tab is woken before its bookmarklet runs, and the wake's failure is the answer
// (this tab's record has no store to wake from).
TEST_F(PageMenuCommands, ABookmarkletWakesASleepingTabFirst) {
  const std::string sleeping = "bt000000000000b1";
  testing::put_tab(app, sleeping, "https://a.example/", [](TabRec& rec) { rec.info.asleep = true; });
  auto mark = bookmarklet();
  EXPECT_EQ(error_of(call("browser_bookmarklet_run", {{"id", mark}, {"tab", sleeping}})),
            "tab " + sleeping + " cannot wake (no store)");
}

// The main queue stays closed for good once the loop has ended, so this runs in a child.
class PageMenuCommandsDeathTest : public PageMenuCommands {
 protected:
  // A bookmarklet whose turn on the main thread cannot be handed over any more: the answer
  // says so with the reason, rather than as a request the main thread dropped.
  [[noreturn]] void run_after_the_end() {
    const std::string page = "bt000000000000c1";
    testing::put_tab(app, page, "https://a.example/");
    auto mark = bookmarklet();
    shell::close_main_queue();
    shell::Invocation c;
    c.name = "browser_bookmarklet_run";
    c.args = {{"id", mark}, {"tab", page}};
    c.window = "main";
    c.app = &app;
    auto answer = record_answers(c);
    bool handled = handler(c);
    bool came = answer->sleep_until_answered(1, 5s);
    std::this_thread::sleep_for(20ms);
    std::lock_guard lock(answer->mutex);
    std::fprintf(stderr, "handled=%d came=%d count=%d error=%s\n", handled, came, answer->count,
                 answer->error.value_or("none").c_str());
    std::fflush(stderr);
    std::_Exit(0);
  }
};

TEST_F(PageMenuCommandsDeathTest, ABookmarkletOnceTheLoopHasEndedAnswersTheMainThreadUnavailable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_after_the_end(), ::testing::ExitedWithCode(0),
              "handled=1 came=1 count=1 error=main thread unavailable: the main loop has ended");
}

// Escape stays with the pages while any window's dictation runs: a window that goes without
// saying its dictation ended gives it up, and only then do the pages hear of it.
TEST_F(PageMenuCommands, AWindowThatGoesGivesUpItsDictationsEscape) {
  ASSERT_TRUE(ensure_loaded(app).has_value());
  auto shortcut = [](bool esc) {
    return json{{"kind", "key"}, {"code", "KeyZ"}, {"ctrl", false}, {"alt", true},
                {"shift", false}, {"meta", false}, {"esc", esc}};
  };
  auto sent = [&] {
    auto lock = state(app).lock();
    return state(app).inner().dictation.current();
  };
  EXPECT_EQ(call("browser_dictation_key", {{"key", shortcut(true)}}, "w1")->value, json(nullptr));
  EXPECT_EQ(call("browser_dictation_key", {{"key", shortcut(false)}}, "w2")->value, json(nullptr));
  EXPECT_TRUE(sent()["esc"].get<bool>());
  release_window(app, "w2");
  EXPECT_TRUE(sent()["esc"].get<bool>());
  release_window(app, "w1");
  EXPECT_FALSE(sent()["esc"].get<bool>());
  EXPECT_EQ(sent()["code"], "KeyZ");
  {
    auto lock = state(app).lock();
    EXPECT_TRUE(state(app).inner().dictation.esc_windows.empty());
  }
  test::pump_for(50ms);
}

}  // namespace
}  // namespace kivo::browser

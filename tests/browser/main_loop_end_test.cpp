// Browser work that needs the main thread once its loop has ended (the application quits):
// each asks, hears that the request was dropped and answers so, and nothing throws.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "../support/browser_tabs.hpp"
#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/browser.hpp"
#include "browser/pages.hpp"
#include "browser/webkit/views.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::browser {
namespace {

// The main queue stays closed for good, so the test runs in a child of its own.
class MainLoopEndDeathTest : public ::testing::Test {
 protected:
  // Asks as the quitting application's tasks do, prints the answers and ends the child.
  [[noreturn]] void ask_after_the_end() {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
    if (!ensure_loaded(app)) std::_Exit(2);
    testing::put_tab(app, "bt00000000000091", "https://a.example/",
                     [](TabRec& rec) { rec.info.session = model::SessionSpec::profile("default"); });
    shell::close_main_queue();
    std::string open, copy;
    std::thread caller([&] {
      // No window named: the window is asked of the main thread.
      OpenRequest plain;
      plain.url = "https://b.example/";
      auto opened = open_tab(app, plain);
      open = opened ? "opened" : opened.error();
      // An awake tab's copy asks its view for the back and forward list.
      OpenRequest dup;
      dup.url = "https://a.example/";
      dup.window = "main";
      dup.duplicate_of = "bt00000000000091";
      auto copied = open_tab(app, dup);
      copy = copied ? "opened" : copied.error();
      // A save finds no view to ask and writes nothing.
      save_state_blocking(app, "bt00000000000091");
    });
    caller.join();
    std::fprintf(stderr, "open=%s copy=%s\n", open.c_str(), copy.c_str());
    std::fflush(stderr);
    std::_Exit(0);
  }

  // Quits with an awake tab once the loop has ended: the collect step is dropped, so the
  // quit save writes no tab file and the quit thread goes on.
  [[noreturn]] void quit_after_the_end() {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
    if (!ensure_loaded(app)) std::_Exit(2);
    testing::put_tab(app, "bt00000000000092", "https://a.example/",
                     [](TabRec& rec) { rec.info.session = model::SessionSpec::profile("default"); });
    std::filesystem::path dir;
    {
      auto& st = state(app);
      auto lock = st.lock();
      dir = st.inner().browser_dir / "tabstate";
    }
    shell::close_main_queue();
    auto start = std::chrono::steady_clock::now();
    std::thread quitting([&] { save_all_blocking(app); });
    quitting.join();
    // Dropped is not unanswered for 2 seconds: the quit goes on at once.
    bool prompt = std::chrono::steady_clock::now() - start < std::chrono::seconds(1);
    std::error_code ec;
    bool none = !std::filesystem::exists(dir, ec) || std::filesystem::is_empty(dir, ec);
    std::fprintf(stderr, "saved=%s %s\n", none ? "nothing" : "files", prompt ? "at-once" : "late");
    std::fflush(stderr);
    std::_Exit(0);
  }

  // A page call once the loop has ended: its step cannot be handed to the main thread, so
  // the call says so at once (not that its request was dropped, nor a time-out after its
  // limit) and leaves no pending entry behind.
  [[noreturn]] void call_page_after_the_end() {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
    if (!ensure_loaded(app)) std::_Exit(2);
    testing::put_tab(app, "bt00000000000093", "https://a.example/",
                     [](TabRec& rec) { rec.info.session = model::SessionSpec::profile("default"); });
    shell::close_main_queue();
    std::string plain, confirmed;
    std::thread caller([&] {
      auto a = page_call_js(app, Target{}, "bt00000000000093", "perf", "{}", std::chrono::seconds(30), false);
      plain = a ? "answered" : a.error();
      auto b = page_call_js(app, Target{}, "bt00000000000093", "evalThunk", "{}", std::chrono::seconds(30), true);
      confirmed = b ? "answered" : b.error();
    });
    caller.join();
    std::size_t pending = 0;
    {
      auto& st = state(app);
      auto lock = st.lock();
      pending = st.inner().pending.size();
    }
    std::fprintf(stderr, "plain=%s confirmed=%s pending=%zu\n", plain.c_str(), confirmed.c_str(), pending);
    std::fflush(stderr);
    std::_Exit(0);
  }

  // A request the main thread took but dropped unrun (its loop ended before the request's
  // turn) is told apart from one it could not take at all.
  [[noreturn]] void taken_then_dropped() {
    std::string taken, refused;
    std::thread caller([&] {
      auto a = host::on_main([] { return 1; });
      taken = a ? "ran" : a.error();
      auto b = host::on_main([] { return 2; });
      refused = b ? "ran" : b.error();
    });
    while (shell::main_queue_empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    shell::close_main_queue();
    caller.join();
    std::fprintf(stderr, "taken=%s refused=%s\n", taken.c_str(), refused.c_str());
    std::fflush(stderr);
    std::_Exit(0);
  }

  // Clears a session without open tabs whose data is on disk once the loop has ended: the
  // removal is dropped without a call, which the clearing answers as data not removed (and
  // at once, not after its 10 seconds).
  [[noreturn]] void clear_after_the_end() {
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_CONFIG_HOME", (home / "config").string());
    env.set("HOME", home.path().string());
    app.manage(std::make_shared<BrowserState>());
    if (!ensure_loaded(app)) std::_Exit(2);
    {
      auto& st = state(app);
      auto lock = st.lock();
      st.inner().profiles.stores.push_back("profile:default");
    }
    shell::close_main_queue();
    auto start = std::chrono::steady_clock::now();
    std::string answer;
    std::thread caller([&] {
      auto cleared = clear_session(app, model::SessionSpec::profile("default"));
      answer = cleared ? std::to_string(*cleared) : cleared.error();
    });
    caller.join();
    bool prompt = std::chrono::steady_clock::now() - start < std::chrono::seconds(5);
    std::fprintf(stderr, "cleared=%s %s\n", answer.c_str(), prompt ? "at-once" : "late");
    std::fflush(stderr);
    std::_Exit(0);
  }

  testing::TempDir home;
  testing::EnvGuard env;
  testing::WindowlessApp app;
};

TEST_F(MainLoopEndDeathTest, APageCallOnceTheLoopHasEndedAnswersTheMainThreadUnavailable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(call_page_after_the_end(), ::testing::ExitedWithCode(0),
              "plain=main thread unavailable: the main loop has ended "
              "confirmed=main thread unavailable: the main loop has ended pending=0");
}

// The main loop cannot take the request any more: that is said at once, with the reason.
TEST_F(MainLoopEndDeathTest, OpeningAndCopyingATabAnswerTheMainThreadUnavailableOnceTheLoopHasEnded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ask_after_the_end(), ::testing::ExitedWithCode(0),
              "open=main thread unavailable: the main loop has ended "
              "copy=main thread unavailable: the main loop has ended");
}

TEST_F(MainLoopEndDeathTest, AMainThreadRequestDroppedUnrunIsToldApartFromOneNotTaken) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(taken_then_dropped(), ::testing::ExitedWithCode(0),
              "taken=main thread dropped the request refused=main thread unavailable: the main loop has ended");
}

TEST_F(MainLoopEndDeathTest, TheQuitSaveWritesNoTabWhenTheLoopHasEnded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quit_after_the_end(), ::testing::ExitedWithCode(0), "saved=nothing at-once");
}

TEST_F(MainLoopEndDeathTest, ClearingASessionWhoseRemovalIsDroppedSaysItsDataWasNotRemoved) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(clear_after_the_end(), ::testing::ExitedWithCode(0),
              "cleared=the session's data could not be removed — try again after its pages close at-once");
}

}  // namespace
}  // namespace kivo::browser

// Quit rounds: the question, the round bookkeeping, and rounds answered by real pages.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "../support/shell_fixture.hpp"
#include "files/app_state.hpp"
#include "base/config/config.hpp"
#include "app/hooks.hpp"
#include "app/quit.hpp"
#include "app/window_link.hpp"
#include "app/router.hpp"
#include "browser/browser.hpp"
#include "control/control.hpp"
#include "platform/shell/gtk_access.hpp"
#include "notify/notify.hpp"
#include "windows/windows.hpp"

namespace kivo::test {
namespace {

using Strings = std::vector<std::string>;

TEST(QuitQuestion, TextForBusyTerminalsAndUnsavedChanges) {
  struct Case {
    const char* name;
    Strings busy, unsaved;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"neither", {}, {}, std::nullopt},
      {"one named program", {"vim"}, {}, "A terminal is running vim. It stops."},
      {"one unknown program", {""}, {}, "A terminal is running a program. It stops."},
      {"two unknown programs", {"", ""}, {}, "2 terminals are running programs. They stop."},
      {"repeats and unknowns", {"npm", "npm", "vim", ""}, {}, "4 terminals are running: npm ×2, vim and 1 more. They stop."},
      {"six distinct", {"a", "b", "c", "d", "e", "f"}, {}, "6 terminals are running: a, b, c, d and 2 more. They stop."},
      {"unsaved only", {}, {"b.canvas", "x/a.md"}, "Changes to b.canvas, a.md could not be saved and are lost."},
      {"five unsaved", {}, {"a/1", "2", "b/c/3", "4", "5"}, "Changes to 1, 2, 3 and 2 more could not be saved and are lost."},
      {"both",
       {"npm", "npm", "vim", ""},
       {"a/b.md", "c.canvas"},
       "4 terminals are running: npm ×2, vim and 1 more. They stop. Changes to b.md, c.canvas could not be saved and "
       "are lost."},
  };
  for (const auto& c : cases) EXPECT_EQ(quit::question(c.busy, c.unsaved), c.text) << c.name;
}

TEST(QuitState, RoundsCollectAnswersOfTheirOwnWindowsOnly) {
  quit::QuitState state;
  // No window ready: the round is complete at once.
  auto empty = state.begin();
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->id, 1u);
  EXPECT_TRUE(empty->labels.empty());
  // Told apart from a wait that ran to its end by a deadline no test would sit out.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(state.wait(1, std::chrono::minutes(10)).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::minutes(1));
  EXPECT_FALSE(state.begin().has_value());  // a second request during the round is dropped
  state.end(1);

  state.ready("w2");
  state.ready("main");
  state.ready("main");
  auto round = state.begin();
  ASSERT_TRUE(round.has_value());
  EXPECT_EQ(round->id, 2u);
  EXPECT_EQ(round->labels, (Strings{"main", "w2"}));
  state.ready("late");  // not asked in this round
  state.answer("main", 1, {"old.md"});  // another round's number
  state.answer("main", 2, {"x/a.md"});
  state.answer("main", 2, {"again.md"});  // a second answer
  auto waiter = std::async(std::launch::async, [&] { return state.wait(2, std::chrono::seconds(3)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  state.answer("w2", 2, {"x/a.md", "b.canvas"});
  auto collected = waiter.get();
  EXPECT_EQ(collected, (Strings{"b.canvas", "x/a.md"}));
  EXPECT_EQ(quit::question({}, collected), "Changes to b.canvas, a.md could not be saved and are lost.");
  state.end(2);
  EXPECT_TRUE(state.wait(2, std::chrono::seconds(3)).empty());  // the round is over
}

TEST(QuitState, AWindowThatGoesAwayStopsTheWait) {
  quit::QuitState state;
  state.ready("main");
  state.ready("w2");
  auto round = state.begin();
  auto started = std::chrono::steady_clock::now();
  // The round's own deadline is one no test would sit out: the wait ends because w2 went.
  auto waiter = std::async(std::launch::async, [&] { return state.wait(round->id, std::chrono::minutes(10)); });
  state.answer("main", round->id, {"a.md"});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  state.forget("w2");
  EXPECT_EQ(waiter.get(), Strings{"a.md"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
  EXPECT_EQ(state.ready_windows(), Strings{"main"});
}

TEST(QuitState, AWindowThatNeverAnswersIsLeftOutAtTheDeadline) {
  quit::QuitState state;
  state.ready("hung");
  auto round = state.begin();
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(state.wait(round->id, std::chrono::milliseconds(300)).empty());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  state.end(round->id);
  state.answer("hung", round->id, {"late.md"});  // dropped silently
  EXPECT_FALSE(state.in_progress());
}

// A page that takes part in quit rounds the way the interface does, answering with the
// entries in its URL's hash (or never, with #silent).
constexpr const char* kAnsweringPage = R"(<!doctype html><script>
const k = window.__KIVO_INTERNALS__;
window.__rounds = [];
k.listen('app:flush', (e) => {
  window.__rounds.push(e.payload);
  const spec = decodeURIComponent(location.hash.slice(1));
  if (spec === 'silent') return;
  k.invoke('window_flushed', { round: e.payload, unsaved: spec ? spec.split(',') : [] });
});
k.invoke('window_quit_ready', {});
</script>)";

class QuitRounds : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    if (IsSkipped()) return;
    pages_["/quit.html"] = kAnsweringPage;
    command_ = &route_command;
    window_hook_ = &window_event_hook;
    state_ = std::make_shared<quit::QuitState>();
    builder_.manage(state_);
    builder_.manage(std::make_shared<windows::WindowState>());
    builder_.manage(std::make_shared<windows::Hooks>(window_hooks()));
    builder_.manage(std::make_shared<AppState>());
  }

  void open_ready(const std::string& label, const std::string& hash) {
    open(label, "quit.html#" + hash);
    ASSERT_TRUE(pump_until([&] {
      auto ready = state_->ready_windows();
      return std::find(ready.begin(), ready.end(), label) != ready.end();
    }, std::chrono::seconds(10)));
  }

  // Runs a round with a continuation and answers how long it took.
  std::chrono::milliseconds round_trip() {
    std::atomic<bool> done{false};
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(quit::request(*app_, quit::Continuation([&] { done = true; })));
    EXPECT_TRUE(pump_until([&] { return done.load(); }, std::chrono::seconds(10)));
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  }

  std::shared_ptr<quit::QuitState> state_;
};

TEST_F(QuitRounds, AnsweringWindowsEndTheRoundEarlyAndSilentOnesAtTheDeadline) {
  start();
  open_ready("main", "x%2Fa.md");
  open_ready("w2", "");
  EXPECT_LT(round_trip(), std::chrono::milliseconds(1500));
  EXPECT_EQ(run_js(*app_->window("main"), "return window.__rounds;"), Json::array({1}));
  EXPECT_EQ(run_js(*app_->window("w2"), "return window.__rounds;"), Json::array({1}));

  open_ready("w3", "silent");
  auto took = round_trip();
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_EQ(run_js(*app_->window("w3"), "return window.__rounds;"), Json::array({2}));
  EXPECT_EQ(state_->rounds_begun(), 2u);
}

TEST_F(QuitRounds, ADestroyedWindowIsNotWaitedFor) {
  start();
  open_ready("main", "");
  open_ready("w2", "silent");
  app_->window("w2")->destroy();
  ASSERT_TRUE(pump_until([&] { return app_->window("w2") == nullptr; }));
  EXPECT_EQ(state_->ready_windows(), Strings{"main"});
  EXPECT_LT(round_trip(), std::chrono::milliseconds(1500));
}

TEST_F(QuitRounds, FlushAnswersWithBadArgumentsAreRefused) {
  start();
  auto& w = open("main", "quit.html#silent");
  struct Case {
    const char* args;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"{unsaved: []}", "invalid args `round` for command `window_flushed`: command window_flushed missing required key round"},
      {"{round: -1, unsaved: []}", "invalid args `round` for command `window_flushed`: expected an unsigned integer"},
      {"{round: 1.5, unsaved: []}", "invalid args `round` for command `window_flushed`: expected an unsigned integer"},
      {"{round: 1}", "invalid args `unsaved` for command `window_flushed`: command window_flushed missing required key unsaved"},
  };
  for (const auto& c : cases) {
    Json got = run_js(w, std::string("try { await window.__KIVO_INTERNALS__.invoke('window_flushed', ") + c.args +
                             "); return 'ok'; } catch (e) { return String(e); }");
    EXPECT_EQ(got, c.error) << c.args;
  }
  Json fine = run_js(w, "return await window.__KIVO_INTERNALS__.invoke('window_flushed', {round: 99, unsaved: ['a']});");
  EXPECT_TRUE(fine.is_null());
}

TEST_F(QuitRounds, WithoutQuitStateTheContinuationRunsAtOnce) {
  start();
  bool ran = false;
  // With the state taken away the request acts at once.
  app_->manage<quit::QuitState>(nullptr);
  EXPECT_TRUE(quit::request(*app_, quit::Continuation([&] { ran = true; })));
  EXPECT_TRUE(ran);
}

// The open "Quit kivo?" question, found among the toplevels.
GtkWindow* open_question() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it; it = it->next) {
    auto* w = GTK_WINDOW(it->data);
    const char* title = gtk_window_get_title(w);
    if (GTK_IS_MESSAGE_DIALOG(w) && title && std::string_view(title) == quit::kQuestionTitle) found = w;
  }
  g_list_free(all);
  return found;
}

// Makes `window` the active one as a focus-in from the display server would. Asking the
// server is no good here: other tests' windows share the display and take the focus.
void give_focus(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (!native || gtk_window_is_active(window)) return;
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(native));
  event->focus_change.send_event = TRUE;
  event->focus_change.in = TRUE;
  gtk_widget_send_focus_change(GTK_WIDGET(window), event);
  gdk_event_free(event);
}

TEST_F(QuitRounds, AQuestionDestroyedWithItsWindowCountsAsCancel) {
  start();
  // Changes the page could not save make the menu's quit ask first.
  open_ready("main", "x%2Fa.md");
  GtkWindow* parent = shell::gtk::toplevel(*app_->window("main"));

  // The question goes over the focused window; should the focus move away before the
  // question is up, it comes up without a parent and is cancelled and asked again.
  GtkWindow* question = nullptr;
  for (int attempt = 0; attempt < 5 && !question; ++attempt) {
    give_focus(parent);
    ASSERT_TRUE(app_->window("main")->is_focused());
    ASSERT_TRUE(quit::request(*app_, quit::ExitApp{}));
    GtkWindow* shown = nullptr;
    ASSERT_TRUE(pump_until([&] {
      give_focus(parent);
      return (shown = open_question()) != nullptr;
    }, std::chrono::seconds(10)));
    if (gtk_window_get_transient_for(shown) == parent) {
      question = shown;
      break;
    }
    gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pump_until([&] { return !state_->in_progress(); }, std::chrono::seconds(5)));
  }
  ASSERT_NE(question, nullptr) << "the question never came up over the focused window";
  std::uint64_t asked = state_->rounds_begun();

  app_->window("main")->destroy();
  ASSERT_TRUE(pump_until([&] { return open_question() == nullptr && !state_->in_progress(); },
                         std::chrono::seconds(5)))
      << "the question went away with its window but the round never ended";

  // The next quit starts a round of its own, and no window is left to wait for.
  EXPECT_LT(round_trip(), std::chrono::milliseconds(1500));
  EXPECT_EQ(state_->rounds_begun(), asked + 1);
}

// The real interface, served from the embedded assets, takes part in rounds by itself.
TEST(QuitInterface, TheEmbeddedInterfaceAnswersFlush) {
  if (!have_display()) GTEST_SKIP() << "needs DISPLAY";
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  shell::Context ctx = config::build_context();
  ctx.windows.clear();
  shell::Builder builder;
  auto state = std::make_shared<quit::QuitState>();
  builder.manage(state);
  // The interface's first calls reach other command groups, which look up their states.
  builder.manage(std::make_shared<AppState>());
  builder.manage(std::make_shared<notify::NotifyState>());
  builder.manage(std::make_shared<windows::WindowState>());
  builder.manage(std::make_shared<windows::Hooks>(window_hooks()));
  builder.manage(std::make_shared<control::ControlState>());
  builder.manage(std::make_shared<browser::BrowserState>());
  builder.command_handler(&route_command);
  auto app = builder.build(std::move(ctx));
  ASSERT_TRUE(app.has_value()) << app.error();
  shell::WindowSettings s;
  s.label = "main";
  s.url = "index.html";
  ASSERT_TRUE((*app)->create_window(s).has_value());
  ASSERT_TRUE(pump_until([&] { return state->ready_windows() == Strings{"main"}; }, std::chrono::seconds(20)))
      << "the interface never declared itself ready";
  std::atomic<bool> done{false};
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(quit::request(**app, quit::Continuation([&] { done = true; })));
  ASSERT_TRUE(pump_until([&] { return done.load(); }, std::chrono::seconds(10)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
  // The browser's background loads that the interface's first calls started hold the state.
  EXPECT_TRUE(pump_until([&] { return (*app)->state<browser::BrowserState>().jobs() == 0; }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace kivo::test

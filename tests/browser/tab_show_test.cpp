// The interface's show command on a real tab view: when the tab's record names another window
// than the one the view is shown in, the record, the interfaces and the page's window keys
// follow the view.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <variant>

#include "../support/env_guard.hpp"
#include "../support/responder_recorder.hpp"
#include "../support/tab_view_fixture.hpp"
#include "../support/temp_dir.hpp"
#include "browser/browser.hpp"
#include "browser/page_tools.hpp"
#include "browser/tabs.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/views.hpp"

namespace kivo::test {
namespace {

namespace host = browser::host;
namespace window_keys = browser::window_keys;

class TabShow : public TabHostFixture {
 protected:
  void SetUp() override {
    vars_.set("XDG_DATA_HOME", (home_ / "data").string());
    vars_.set("XDG_CONFIG_HOME", (home_ / "config").string());
    vars_.set("HOME", home_.path().string());
    builder_.manage(std::make_shared<browser::BrowserState>());
    TabHostFixture::SetUp();
    if (IsSkipped()) return;
    browser::tab_commands(table_);
  }

  // Registers the tab in the browser's records, in `window`, as an open would.
  void record(const std::string& id, const std::string& window) {
    browser::model::TabInfo info;
    info.id = id;
    info.window = window;
    info.session = browser::model::SessionSpec::profile("default");
    info.url = server_.url("/page.html");
    auto& st = browser::state(*app_);
    auto lock = st.lock();
    st.inner().tabs.insert_or_assign(id, browser::TabRec::make(info, kNonce, "profile-test", browser::now_ms()));
    st.inner().order.push_back(id);
  }

  // Runs the show command's body as its task would and answers what the call was answered:
  // the body's own answer, or the one given after the main thread placed the view.
  Result<shell::Reply> show(const std::string& window, const Json& args) {
    shell::Invocation call;
    call.name = "browser_tab_show";
    call.app = app_;
    call.window = window;
    call.args = {{"args", args}};
    auto answer = kivo::testing::record_answers(call);
    auto body = table_.at("browser_tab_show").body(call);
    if (!body || !std::holds_alternative<shell::Deferred>(*body)) return body;
    EXPECT_TRUE(answer->turn_until_answered(1, 10s)) << args.dump();
    std::lock_guard lock(answer->mutex);
    if (!answer->reply) return fail("not answered");
    return *answer->reply;
  }

  // Presses and releases the first button at a point of the tab's view, as the user does.
  void click_at(const std::string& tab, double x, double y) {
    auto* widget = GTK_WIDGET(browser::webkit::view_of(tab));
    auto* seat = gdk_display_get_default_seat(gdk_display_get_default());
    const GdkEventType types[] = {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE};
    for (GdkEventType type : types) {
      GdkEvent* ev = gdk_event_new(type);
      ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
      ev->button.x = x;
      ev->button.y = y;
      ev->button.button = 1;
      ev->button.time = GDK_CURRENT_TIME;
      if (type == GDK_BUTTON_RELEASE) ev->button.state = GDK_BUTTON1_MASK;
      gdk_event_set_device(ev, gdk_seat_get_pointer(seat));
      gtk_widget_event(widget, ev);
      gdk_event_free(ev);
      pump_for(50ms);
    }
  }

  GtkAllocation allocation_of(const std::string& id) {
    GtkAllocation a{};
    auto* view = GTK_WIDGET(browser::webkit::view_of(id));
    gtk_widget_get_allocation(view, &a);
    gtk_widget_translate_coordinates(view, GTK_WIDGET(shell::gtk::overlay(*app_->window("main"))), 0, 0, &a.x, &a.y);
    return a;
  }

  // The page's answers to the window-key table it was given (calls nobody waits for).
  long answers_to_pushes() const {
    return std::count_if(bodies_.begin(), bodies_.end(), [](const auto& b) {
      return b.find(R"("t":"res","id":0,"ok":true,"value":{"ok":true})") != std::string::npos;
    });
  }

  kivo::testing::TempDir home_;
  kivo::testing::EnvGuard vars_;
  shell::CommandTable table_;
  PageServer server_{{{"/page.html", "<title>P</title><body>p</body>"},
                      {"/clicks.html",
                       "<title>C</title><body style='margin:0;height:100vh;background:#0a0'>"
                       "<script>window.clicks = []; document.addEventListener('click', (e) => "
                       "window.clicks.push([e.clientX, e.clientY]));</script></body>"}}};
};

TEST_F(TabShow, AShowInTheWindowOfTheViewBringsTheRecordThereAndGivesThePageThatWindowsKeys) {
  // The view stands in "main" while the tab's record still names "w2": the show from "main"
  // is where the record learns the window the page is now seen in.
  const std::string tab = "bt00000000000501";
  open_tab(tab, server_.url("/page.html"));
  record(tab, "w2");
  auto& main = *app_->window("main");
  run_js(main, "window.seen = []; window.__KIVO_INTERNALS__.listen('browser:tab', (e) => window.seen.push(e.payload)); return 0");

  window_keys::store(*app_, "main", {window_keys::WinKey{"KeyB", true, false, false, false, "main-key", false}});
  window_keys::store(*app_, "w2", {window_keys::WinKey{"KeyJ", true, false, false, false, "w2-key", false}});
  // Only the window the record names gives the page its table.
  ASSERT_TRUE(pump_until([&] { return answers_to_pushes() == 1; }, 10s));

  auto box = Json{{"id", tab}, {"x", 10}, {"y", 10}, {"w", 200}, {"h", 150}, {"visible", true}, {"focus", false}};
  auto shown = show("main", box);
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_EQ(host::window_of(tab), std::optional<std::string>("main"));
  EXPECT_EQ(browser::tab_info(*app_, tab)->window, "main");
  // The page is handed the table of the window it now stands in, and the window is told.
  EXPECT_TRUE(pump_until([&] { return answers_to_pushes() == 2; }, 10s)) << "the shown page got no window keys";
  Json seen;
  ASSERT_TRUE(pump_until([&] {
    seen = run_js(main, "return window.seen");
    return seen.is_array() && !seen.empty();
  }, 10s));
  EXPECT_EQ(seen.back()["id"], tab);
  EXPECT_EQ(seen.back()["window"], "main");

  // Showing it again where it already is moves nothing, so tells nothing again.
  ASSERT_TRUE(show("main", box).has_value());
  pump_for(500ms);
  EXPECT_EQ(answers_to_pushes(), 2);
  EXPECT_EQ(run_js(main, "return window.seen.length"), seen.size());
  // A show from a window the view is not in is refused, and the record stays.
  EXPECT_FALSE(show("w2", box).has_value());
  EXPECT_EQ(browser::tab_info(*app_, tab)->window, "main");
  host::close_view(tab);
}

// The interface takes the keyboard back from a page before it focuses a field of its own: the
// window comes to the front, and its interface view, not the page, holds the focus there.
TEST_F(TabShow, FocusingTheChromeBringsTheCallingWindowForwardWithItsInterfaceFocused) {
  const std::string tab = "bt00000000000504";
  open_tab(tab, server_.url("/page.html"));
  record(tab, "main");
  auto& main = *app_->window("main");
  auto* main_window = shell::gtk::toplevel(main);
  auto* interface = GTK_WIDGET(shell::gtk::view(main));
  auto* page = GTK_WIDGET(browser::webkit::view_of(tab));
  auto box = Json{{"id", tab}, {"x", 0}, {"y", 0}, {"w", 300}, {"h", 200}, {"visible", true}, {"focus", true}};
  ASSERT_TRUE(show("main", box).has_value());
  ASSERT_TRUE(pump_until([&] { return gtk_window_get_focus(main_window) == page; }, 5s)) << "the page has the keys";

  // Another window of the application comes to the front meanwhile.
  auto& other = open("w2", "/index.html", false);
  other.focus();
  ASSERT_TRUE(pump_until([&] { return other.is_focused() && !main.is_focused(); }, 5s));

  shell::Invocation call;
  call.name = "browser_focus_chrome";
  call.app = app_;
  call.window = "main";
  auto answer = table_.at("browser_focus_chrome").body(call);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(std::holds_alternative<Json>(*answer));
  EXPECT_TRUE(std::get<Json>(*answer).is_null());
  EXPECT_TRUE(pump_until([&] { return main.is_focused() && !other.is_focused(); }, 5s)) << "the window stayed behind";
  EXPECT_EQ(gtk_window_get_focus(main_window), interface);
  EXPECT_FALSE(gtk_widget_has_focus(page));

  // A window that is gone: nothing to focus, and still no failure.
  call.window = "w9";
  EXPECT_TRUE(table_.at("browser_focus_chrome").body(call).has_value());
  pump_for(100ms);
  EXPECT_TRUE(main.is_focused());
  host::close_view(tab);
}

// The interface measures holes and pass rectangles for engines that let input through or
// leave a page unpainted there. They travel with a show to the main thread; this engine's view
// is placed by its rectangle alone, so the page stands whole and takes a click inside a hole.
TEST_F(TabShow, HolesAndPassRectanglesTravelWithTheShowAndLeaveThePageWhole) {
  const std::string tab = "bt00000000000502";
  open_tab(tab, server_.url("/clicks.html"));
  record(tab, "main");
  auto box = Json{{"id", tab},    {"x", 10},        {"y", 20},
                  {"w", 200},     {"h", 150},       {"visible", true},
                  {"focus", false}, {"holes", Json::array({Json::array({0, 0, 200, 150, 8})})},
                  {"pass", Json::array({Json::array({20, 20, 60, 40})})}};
  auto shown = show("main", box);
  ASSERT_TRUE(shown.has_value()) << shown.error();
  ASSERT_TRUE(pump_until([&] { return allocation_of(tab).width == 200; }, 5s));
  auto a = allocation_of(tab);
  EXPECT_EQ((std::array{a.x, a.y, a.width, a.height}), (std::array{10, 20, 200, 150}));
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(browser::webkit::view_of(tab))));
  // Inside the hole and the pass rectangle both: the page has the click.
  click_at(tab, 30, 30);
  Json clicks;
  EXPECT_TRUE(pump_until([&] {
    auto got = call(tab, false, "return window.clicks", Json::object());
    if (got) clicks = Json::parse(*got);
    return clicks.is_array() && !clicks.empty();
  }, 10s)) << clicks.dump();
  EXPECT_EQ(clicks, Json::array({Json::array({30, 30})}));
  host::close_view(tab);
}

// A sleeping tab keeps the show request whole until it wakes: its holes (an empty list when
// none came) and its pass rectangles (none when none came), in either form of the arguments.
TEST_F(TabShow, ASleepingTabKeepsTheHolesAndPassRectanglesOfItsRequest) {
  const std::string tab = "bt00000000000503";
  record(tab, "main");
  {
    // Already waking: the request is kept and no second wake starts.
    auto& st = browser::state(*app_);
    auto lock = st.lock();
    auto& info = st.inner().tabs.at(tab).info;
    info.asleep = true;
    info.waking = true;
  }
  using Holes = std::vector<browser::Hole>;
  using Pass = std::optional<std::vector<browser::PassRect>>;
  struct Case {
    const char* what;
    Json args;
    Holes holes;
    Pass pass;
  };
  const Case cases[] = {
      {"both given",
       {{"id", tab}, {"x", 0}, {"y", 0}, {"w", 300}, {"h", 200}, {"visible", true},
        {"holes", {{1, 2, 3, 4, 5}, {6.5, 7, 8, 9, 0}}}, {"pass", {{10, 11, 12, 13}}}},
       Holes{{1, 2, 3, 4, 5}, {6.5, 7, 8, 9, 0}},
       Pass{{{10, 11, 12, 13}}}},
      {"an empty pass list", {{"id", tab}, {"visible", true}, {"pass", Json::array()}}, Holes{}, Pass{std::vector<browser::PassRect>{}}},
      {"neither", {{"id", tab}, {"visible", true}}, Holes{}, std::nullopt},
      {"both null", {{"id", tab}, {"visible", true}, {"holes", nullptr}, {"pass", nullptr}}, Holes{}, std::nullopt},
      {"in order", Json::array({tab, 0, 0, 300, 200, true, false, nullptr, {{4, 3, 2, 1}}, {{5, 4, 3, 2, 1}}}),
       Holes{{5, 4, 3, 2, 1}},
       Pass{{{4, 3, 2, 1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto shown = show("main", c.args);
    ASSERT_TRUE(shown.has_value()) << shown.error();
    auto& st = browser::state(*app_);
    auto lock = st.lock();
    const auto& kept = st.inner().tabs.at(tab).pending_show;
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->holes, c.holes);
    EXPECT_EQ(kept->pass, c.pass);
  }
  // A hole or pass rectangle of the wrong size is the argument error, and keeps nothing new.
  auto wrong = show("main", {{"id", tab}, {"visible", true}, {"holes", {{1, 2, 3, 4}}}});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().find("invalid length 4, expected an array of 5 numbers"), std::string::npos) << wrong.error();
  auto& st = browser::state(*app_);
  auto lock = st.lock();
  EXPECT_EQ(st.inner().tabs.at(tab).pending_show->holes, (Holes{{5, 4, 3, 2, 1}}));
}

}  // namespace
}  // namespace kivo::test

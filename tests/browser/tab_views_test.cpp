// Tab views in a real window: children of the window's overlay over the interface, placed
// from the rectangles the interface posts, loading pages from a local server.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <functional>
#include <map>
#include <limits>
#include <vector>

#include "../support/tab_view_fixture.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/pages.hpp"
#include "browser/webkit/probe.hpp"
#include "browser/webkit/views.hpp"

namespace kivo::test {
namespace {

namespace host = browser::host;

class TabViews : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    if (IsSkipped()) return;
    pages_["/index.html"] = "<html><body style='margin:0;background:#fff'>interface</body></html>";
    start();
    window_ = &open("main", "/index.html", false);
  }

  // Opens a tab on `url` in an ephemeral container and waits for its first load to end;
  // `permission`, when given, answers the page's capability requests.
  std::string open_tab(const std::string& id, const std::string& url,
                       std::function<host::PermissionWay(const std::string&)> permission = {}) {
    loaded_[id] = false;
    host::NewTab tab;
    tab.id = id;
    tab.window = "main";
    tab.url = url;
    tab.nonce = std::string(32, 'a');
    tab.container = {"clean-test", {}, true, true};
    tab.events.load = [this, id](bool finished, const std::string&) {
      if (finished) loaded_[id] = true;
    };
    tab.events.title = [this, id](const std::string& t) { titles_[id] = t; };
    tab.events.permission = std::move(permission);
    auto made = host::create(*app_, std::move(tab));
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    EXPECT_TRUE(pump_until([&] { return loaded_[id]; }, 20s)) << "tab did not load: " << url;
    return id;
  }

  // The view's place and size in the overlay's coordinates (an overlay child's own
  // allocation is relative to the child window the overlay makes for it).
  GtkAllocation allocation_of(const std::string& id) {
    GtkAllocation a{};
    auto* view = GTK_WIDGET(browser::webkit::view_of(id));
    gtk_widget_get_allocation(view, &a);
    gtk_widget_translate_coordinates(view, GTK_WIDGET(shell::gtk::overlay(*window_)), 0, 0, &a.x, &a.y);
    return a;
  }

  PageServer server_{{{"/a.html", "<title>A</title><body style='background:#f00'>a</body>"},
                      {"/b.html", "<title>B</title><body style='background:#00f'>b</body>"},
                      {"/media.html", "<title>media</title>"}}};
  shell::Window* window_ = nullptr;
  std::map<std::string, bool> loaded_;
  std::map<std::string, std::string> titles_;
};

TEST_F(TabViews, EachTabOfAnEphemeralContainerHasAContextOfItsOwnThatNoRegistryKeeps) {
  // Both tabs are of the one ephemeral container "clean-test".
  open_tab("bt00000000000021", server_.url("/a.html"));
  open_tab("bt00000000000022", server_.url("/b.html"));
  auto* first = webkit_web_view_get_context(browser::webkit::view_of("bt00000000000021"));
  auto* second = webkit_web_view_get_context(browser::webkit::view_of("bt00000000000022"));
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second) << "what one tab's pages keep, the other's never see";
  EXPECT_TRUE(webkit_web_context_is_ephemeral(first));
  // The shared contexts hold none under the container's key: clearing it finds nothing.
  std::optional<bool> cleared;
  browser::webkit::clear_context("clean-test", [&](bool ok) { cleared = ok; });
  EXPECT_EQ(cleared, std::optional<bool>(false));
  host::close_view("bt00000000000021");
  host::close_view("bt00000000000022");
}

// The memory report's probe: one pair per registered view, in the registry's order, each
// with the inspector's state and nothing else the engine does not tell.
TEST_F(TabViews, TheProbeGivesEachViewItsInspectorStateAndNothingMore) {
  EXPECT_TRUE(host::probe_all().empty());
  open_tab("bt00000000000032", server_.url("/b.html"));
  open_tab("bt00000000000031", server_.url("/a.html"));
  ASSERT_TRUE(host::devtools("bt00000000000032", true).value_or(false));
  auto probes = host::probe_all();
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(probes[0].first, "bt00000000000031");
  EXPECT_EQ(probes[1].first, "bt00000000000032");
  EXPECT_FALSE(probes[0].second.devtools);
  EXPECT_TRUE(probes[1].second.devtools);
  for (const auto& [id, p] : probes) {
    EXPECT_EQ(p.pid, std::nullopt) << id;
    EXPECT_EQ(p.camera, 0) << id;
    EXPECT_EQ(p.microphone, 0) << id;
    EXPECT_FALSE(p.audio) << id;
    EXPECT_FALSE(p.display) << id;
  }
  ASSERT_FALSE(host::devtools("bt00000000000032", false).value_or(true));
  EXPECT_FALSE(host::probe_all()[1].second.devtools);
  host::close_view("bt00000000000031");
  probes = host::probe_all();
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].first, "bt00000000000032");
  host::close_view("bt00000000000032");
  EXPECT_TRUE(host::probe_all().empty());
}

TEST_F(TabViews, TwoTabsAreOverlayChildrenPlacedFromTheirRectangles) {
  open_tab("bt00000000000001", server_.url("/a.html"));
  open_tab("bt00000000000002", server_.url("/b.html"));
  // A page's title is told with its load's end or a moment after it, on a busy machine after
  // the load's own event has been handled.
  EXPECT_TRUE(pump_until([&] { return titles_["bt00000000000001"] == "A" && titles_["bt00000000000002"] == "B"; }, 5s))
      << titles_["bt00000000000001"] << " / " << titles_["bt00000000000002"];
  GtkWidget* overlay = GTK_WIDGET(shell::gtk::overlay(*window_));
  for (auto id : {"bt00000000000001", "bt00000000000002"}) {
    auto* view = GTK_WIDGET(browser::webkit::view_of(id));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(gtk_widget_get_parent(view), overlay);
    EXPECT_FALSE(gtk_widget_get_child_visible(view)) << "built off screen until the interface places it";
    EXPECT_FALSE(gtk_widget_get_mapped(view));
  }
  // Off screen, each page still has a viewport: the size a new tab is built at.
  EXPECT_TRUE(pump_until([&] {
    auto a = allocation_of("bt00000000000001"), b = allocation_of("bt00000000000002");
    return a.width >= 200 && a.height >= 150 && b.width == a.width && b.height == a.height;
  }, 5s)) << allocation_of("bt00000000000001").width << " x " << allocation_of("bt00000000000001").height;

  ASSERT_TRUE(host::show_clipped(*app_, "bt00000000000001", "main", host::Rect{10, 20, 150, 100}, std::nullopt,
                                 true, true).has_value());
  // A clip rectangle wins over the area; a 0 x 0 area still gives the engine a view.
  ASSERT_TRUE(host::show_clipped(*app_, "bt00000000000002", "main", host::Rect{0, 0, 300, 200},
                                 host::Rect{40, 50, 0, 0}, true, false).has_value());
  ASSERT_TRUE(pump_until([&] {
    auto a = allocation_of("bt00000000000001"), b = allocation_of("bt00000000000002");
    return a.width == 150 && a.x == 10 && b.width == 1 && b.x == 40;
  }, 5s));
  auto a = allocation_of("bt00000000000001"), b = allocation_of("bt00000000000002");
  EXPECT_EQ((std::array{a.x, a.y, a.width, a.height}), (std::array{10, 20, 150, 100}));
  EXPECT_EQ((std::array{b.x, b.y, b.width, b.height}), (std::array{40, 50, 1, 1}));
  // The window's focus widget (the display has no window manager to make it active).
  EXPECT_TRUE(gtk_widget_is_focus(GTK_WIDGET(browser::webkit::view_of("bt00000000000001"))));

  // Hiding keeps the place; hiding in another window does nothing, showing there is refused.
  EXPECT_TRUE(host::show_clipped(*app_, "bt00000000000001", "other", std::nullopt, std::nullopt, false, false));
  EXPECT_TRUE(gtk_widget_get_child_visible(GTK_WIDGET(browser::webkit::view_of("bt00000000000001"))));
  EXPECT_EQ(host::show_clipped(*app_, "bt00000000000001", "nowhere", std::nullopt, std::nullopt, true, false),
            Status(fail("no window nowhere")));
  host::set_hidden(*app_, {"bt00000000000001", "bt00000000000002", "bt0000000000000f"}, "main", true);
  for (auto id : {"bt00000000000001", "bt00000000000002"}) {
    auto* view = GTK_WIDGET(browser::webkit::view_of(id));
    EXPECT_FALSE(gtk_widget_get_child_visible(view)) << id;
    EXPECT_FALSE(gtk_widget_get_mapped(view)) << id;
  }
  EXPECT_FALSE(host::shown_rect("bt00000000000001").has_value()) << "a tab off screen has no place on screen";
  // The hidden page held the keyboard: the interface has it now, where GTK would leave the
  // window with no focused widget at all and the next key would reach nothing.
  EXPECT_TRUE(gtk_widget_is_focus(GTK_WIDGET(shell::gtk::view(*window_))));

  host::close_view("bt00000000000001");
  EXPECT_EQ(browser::webkit::view_of("bt00000000000001"), nullptr);
  EXPECT_EQ(host::window_of("bt00000000000001"), std::nullopt);
  EXPECT_EQ(host::window_of("bt00000000000002"), std::optional<std::string>("main"));
  EXPECT_EQ(host::show_clipped(*app_, "bt00000000000001", "main", std::nullopt, std::nullopt, true, false),
            Status(fail("no tab bt00000000000001")));
  host::close_view("bt00000000000002");
}

// A page placed again where it already is (the keyboard handed to it, a check after a change
// elsewhere in the interface) is not laid out again; one given a new place is.
TEST_F(TabViews, APagePlacedWhereItIsIsNotLaidOutAgain) {
  const std::string a = "bt00000000000001", b = "bt00000000000002";
  open_tab(a, server_.url("/a.html"));
  open_tab(b, server_.url("/b.html"));
  ASSERT_TRUE(host::show_clipped(*app_, a, "main", host::Rect{10, 20, 150, 100}, std::nullopt, true, false));
  ASSERT_TRUE(host::show_clipped(*app_, b, "main", host::Rect{200, 20, 150, 100}, std::nullopt, true, false));
  ASSERT_TRUE(pump_until([&] { return allocation_of(a).width == 150 && allocation_of(b).x == 200; }, 5s));
  int laid_out = 0;
  auto count = +[](GtkWidget*, GdkRectangle*, gpointer n) { ++*static_cast<int*>(n); };
  auto handler = g_signal_connect(browser::webkit::view_of(a), "size-allocate", G_CALLBACK(count), &laid_out);
  // The same place, with the keyboard, while the other page moves: the window is laid out
  // again for the other page, and the first one is left as it is.
  ASSERT_TRUE(host::show_clipped(*app_, a, "main", host::Rect{10, 20, 150, 100}, std::nullopt, true, true));
  ASSERT_TRUE(host::show_clipped(*app_, b, "main", host::Rect{210, 30, 150, 100}, std::nullopt, true, false));
  ASSERT_TRUE(pump_until([&] { return allocation_of(b).x == 210; }, 5s));
  EXPECT_EQ(laid_out, 0);
  EXPECT_TRUE(gtk_widget_is_focus(GTK_WIDGET(browser::webkit::view_of(a))));
  // A new place is laid out.
  ASSERT_TRUE(host::show_clipped(*app_, a, "main", host::Rect{10, 20, 160, 100}, std::nullopt, true, false));
  ASSERT_TRUE(pump_until([&] { return allocation_of(a).width == 160; }, 5s));
  EXPECT_GE(laid_out, 1);
  g_signal_handler_disconnect(browser::webkit::view_of(a), handler);
  host::close_view(a);
  host::close_view(b);
}

// A new tab starts at the size the window's pages were last shown at; it keeps that size until
// the interface places it, also when the window's pages are shown at another size meanwhile.
TEST_F(TabViews, ANewTabStartsAtTheLastShownSizeAndKeepsItUntilPlaced) {
  const std::string shown = "bt00000000000001", other = "bt00000000000002", agents = "bt00000000000003";
  open_tab(shown, server_.url("/a.html"));
  open_tab(other, server_.url("/b.html"));
  ASSERT_TRUE(host::show_clipped(*app_, other, "main", host::Rect{0, 0, 500, 400}, std::nullopt, true, false));
  ASSERT_TRUE(host::show_clipped(*app_, other, "main", std::nullopt, std::nullopt, false, false));
  ASSERT_TRUE(host::show_clipped(*app_, shown, "main", host::Rect{10, 20, 700, 500}, std::nullopt, true, false));
  open_tab(agents, server_.url("/b.html"));
  ASSERT_TRUE(pump_until([&] { return allocation_of(agents).width == 700 && allocation_of(agents).height == 500; }, 5s))
      << allocation_of(agents).width << " x " << allocation_of(agents).height;

  // The window's pages grow: the shown tab is placed anew, the others keep their sizes.
  ASSERT_TRUE(host::show_clipped(*app_, shown, "main", host::Rect{10, 20, 900, 600}, std::nullopt, true, false));
  ASSERT_TRUE(pump_until([&] { return allocation_of(shown).width == 900; }, 5s)) << allocation_of(shown).width;
  pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(allocation_of(agents).width, 700) << "a tab not yet placed keeps the size it was made at";
  EXPECT_EQ(allocation_of(agents).height, 500);
  EXPECT_EQ(allocation_of(other).width, 500) << "a tab the interface placed waits for it to place it again";
  // The next tab starts at the stored size; one too small to lay a page out at is stored but
  // not used.
  const std::string later = "bt00000000000004", small = "bt00000000000005";
  open_tab(later, server_.url("/a.html"));
  ASSERT_TRUE(pump_until([&] { return allocation_of(later).width == 900 && allocation_of(later).height == 600; }, 5s))
      << allocation_of(later).width << " x " << allocation_of(later).height;
  ASSERT_TRUE(host::show_clipped(*app_, shown, "main", host::Rect{10, 20, 120, 90}, std::nullopt, true, false));
  open_tab(small, server_.url("/b.html"));
  pump_for(std::chrono::milliseconds(200));
  EXPECT_GE(allocation_of(small).width, 200) << "not the stored 120 x 90";
  EXPECT_NE(allocation_of(small).width, 120);
  for (const auto& id : {shown, other, agents, later, small}) host::close_view(id);
}

TEST_F(TabViews, ZoomIsClampedAndReparentingIsRefused) {
  open_tab("bt00000000000003", server_.url("/a.html"));
  auto* view = browser::webkit::view_of("bt00000000000003");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double asked, level;
  } cases[] = {{0.01, 0.05}, {25, 10}, {1.5, 1.5}, {0, 1}, {-2, 1}, {inf, 1}, {std::nan(""), 1}};
  for (auto c : cases) {
    ASSERT_TRUE(host::set_user_zoom("bt00000000000003", c.asked).has_value());
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), c.level) << c.asked;
  }
  EXPECT_EQ(host::set_user_zoom("bt0000000000000e", 2), Status(fail("no tab bt0000000000000e")));
  // Every move of a view is refused, into the window it is in as into another, and the view
  // stays where it was.
  EXPECT_EQ(host::reparent(*app_, "bt00000000000003", "main"), Status(fail(host::kNoReparent)));
  open("w2", "/index.html", false);
  EXPECT_EQ(host::reparent(*app_, "bt00000000000003", "w2"), Status(fail(host::kNoReparent)));
  EXPECT_EQ(host::window_of("bt00000000000003"), std::optional<std::string>("main"));
  EXPECT_EQ(host::reparent(*app_, "bt0000000000000e", "main"), Status(fail("no tab bt0000000000000e")));
  EXPECT_EQ(host::reparent(*app_, "bt00000000000003", "gone"), Status(fail("no window gone")));
  host::close_view("bt00000000000003");
}

// The view's handlers go in in one order: page messages, navigation, title, loads, new
// windows, download start (on the view's context), permissions. Handler ids only grow, so
// their order is the order they were connected in. The engine connects some of its own as
// it makes the view, before the page-message handler (the first of ours); the page tools
// connect theirs after all of ours.
TEST_F(TabViews, AViewsHandlersAreConnectedPageMessagesFirst) {
  open_tab("bt00000000000041", server_.url("/a.html"));
  auto* view = browser::webkit::view_of("bt00000000000041");
  ASSERT_NE(view, nullptr);
  // The first handler of the signal with an id above `after`.
  auto first_after = [](gpointer instance, const char* signal, gulong after) -> gulong {
    guint id = 0;
    GQuark detail = 0;
    EXPECT_TRUE(g_signal_parse_name(signal, G_OBJECT_TYPE(instance), &id, &detail, FALSE)) << signal;
    auto match = GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DETAIL | G_SIGNAL_MATCH_UNBLOCKED);
    std::vector<gulong> passed;
    gulong found = 0;
    while (gulong h = g_signal_handler_find(instance, match, id, detail, nullptr, nullptr, nullptr)) {
      if (h > after) {
        found = h;
        break;
      }
      g_signal_handler_block(instance, h);
      passed.push_back(h);
    }
    for (auto h : passed) g_signal_handler_unblock(instance, h);
    return found;
  };
  const std::pair<gpointer, const char*> order[] = {
      {webkit_web_view_get_user_content_manager(view), "script-message-received::ipc"},
      {view, "decide-policy"},
      {view, "notify::title"},
      {view, "load-changed"},
      {view, "load-failed"},
      {view, "create"},
      {webkit_web_view_get_context(view), "download-started"},
      {view, "permission-request"},
  };
  const gulong ipc = first_after(order[0].first, order[0].second, 0);
  ASSERT_NE(ipc, 0u);
  std::vector<gulong> ours;
  for (const auto& [instance, signal] : order) ours.push_back(first_after(instance, signal, ipc - 1));
  for (std::size_t i = 0; i < ours.size(); i++) {
    EXPECT_NE(ours[i], 0u) << order[i].second;
    if (i > 0) EXPECT_GT(ours[i], ours[i - 1]) << order[i].second << " is connected after " << order[i - 1].second;
  }
  host::close_view("bt00000000000041");
}

// A request the user must decide is refused at once, as a refusal is: the page learns it
// without waiting for anyone (the question is the owner's to raise meanwhile). Of the
// microphone and the camera asked together, a microphone left to the user ends the request
// before the camera is looked at. The engine's stand-in devices answer what is granted.
TEST_F(TabViews, ARequestLeftToTheUserIsRefusedAtOnceLikeARefusal) {
  using W = host::PermissionWay;
  struct Case {
    const char* id;
    const char* media;
    std::map<std::string, W> ways;
    std::vector<std::string> asked;
    const char* ended;
  } cases[] = {
      {"bt00000000000011", "{video: true}", {{"camera", W::Ask}}, {"camera"}, "/media-NotAllowedError"},
      {"bt00000000000012", "{video: true}", {{"camera", W::Deny}}, {"camera"}, "/media-NotAllowedError"},
      {"bt00000000000013", "{video: true}", {{"camera", W::Allow}}, {"camera"}, "/media-ok"},
      {"bt00000000000014", "{audio: true, video: true}", {{"microphone", W::Ask}, {"camera", W::Allow}}, {"microphone"},
       "/media-NotAllowedError"},
      {"bt00000000000015", "{audio: true, video: true}", {{"microphone", W::Allow}, {"camera", W::Ask}},
       {"microphone", "camera"}, "/media-NotAllowedError"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    open_tab(c.id, server_.url("/media.html"), [&asked, ways = c.ways](const std::string& kind) {
      asked.push_back(kind);
      return ways.at(kind);
    });
    auto* settings = webkit_web_view_get_settings(browser::webkit::view_of(c.id));
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    // The engine lets a page ask for devices only while it is on screen.
    ASSERT_TRUE(host::show_clipped(*app_, c.id, "main", host::Rect{0, 0, 300, 200}, std::nullopt, true, true).has_value());
    pump_for(300ms);
    auto served = server_.log().size();
    ASSERT_TRUE(host::run_page_script(c.id, std::string("navigator.mediaDevices.getUserMedia(") + c.media +
                                                ").then(() => fetch('/media-ok'), (e) => fetch('/media-' + e.name))",
                                     [](Status) {})
                    .has_value());
    auto ended = [&]() -> std::string {
      auto log = server_.log();
      for (auto i = served; i < log.size(); i++)
        if (log[i].starts_with("/media-")) return log[i];
      return "";
    };
    EXPECT_TRUE(pump_until([&] { return !ended().empty(); }, 20s)) << c.id;
    EXPECT_EQ(ended(), c.ended) << c.id;
    EXPECT_EQ(asked, c.asked) << c.id;
    host::close_view(c.id);
  }
}

TEST(TabViewSizes, NewViewsTakeTheLastAreaTheWindowOrTheFallback) {
  using R = std::optional<host::Rect>;
  struct Case {
    R stored, window;
    double w, h;
  } cases[] = {
      {host::Rect{0, 0, 900, 700}, host::Rect{0, 0, 1600, 1000}, 900, 700},
      {host::Rect{0, 0, 150, 100}, host::Rect{0, 0, 1600, 1000}, 1600, 1000},
      {host::Rect{0, 0, 150, 100}, host::Rect{0, 0, 199, 800}, 1280, 800},
      {std::nullopt, std::nullopt, 1280, 800},
      {host::Rect{0, 0, std::nan(""), 700}, std::nullopt, 1280, 800},
  };
  for (const auto& c : cases) {
    auto r = host::initial_size(c.stored, c.window);
    EXPECT_EQ(r.width, c.w);
    EXPECT_EQ(r.height, c.h);
  }
  struct Display {
    const char* display;
    const char* window;
    const char* refused;  // null: the view can be made
  };
  const std::string needs = " — the built-in browser needs an X11 session on Linux (Wayland is not supported by the engine yet)";
  for (const auto& c : std::vector<Display>{{"GdkX11Display", "GdkX11Window", nullptr},
                                            {"GdkX11Display", "", nullptr},
                                            {"GdkX11Display", "GdkWaylandToplevel", "the window is not an X11 window"},
                                            {"GdkWaylandDisplay", "GdkWaylandToplevel", "the window is not an X11 window"},
                                            {"GdkWaylandDisplay", "", "the display is not an X11 display"},
                                            {"", "", "there is no display"}}) {
    auto refused = host::x11_refusal(c.display, c.window);
    if (c.refused) EXPECT_EQ(refused, std::optional<std::string>(c.refused + needs)) << c.display << " " << c.window;
    else EXPECT_EQ(refused, std::nullopt) << c.display << " " << c.window;
  }
  EXPECT_EQ(host::capture_word(0), std::nullopt);
  EXPECT_EQ(host::capture_word(1), std::optional<std::string>("on"));
  EXPECT_EQ(host::capture_word(2), std::optional<std::string>("muted"));

  struct Named {
    const char* suggested;
    std::string url, name;
  };
  for (const auto& c : std::vector<Named>{{"report.pdf", "https://h.test/x", "report.pdf"},
                                          {"", "https://h.test/files/a%20b.zip?x=1#f", "a%20b.zip"},
                                          {nullptr, "https://h.test/files/", "download"},
                                          {nullptr, "data:text/plain,hello", "download"},
                                          {"\xFFname", "https://h.test/x", "\xEF\xBF\xBDname"},
                                          {nullptr, "not an address/x", "download"}})
    EXPECT_EQ(host::download_name(c.suggested, c.url), c.name) << c.url;
}

}  // namespace
}  // namespace kivo::test

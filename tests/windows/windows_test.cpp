// Window registry, window commands and the application menu, on real windows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <numeric>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "base/headless.hpp"
#include "control/control.hpp"
#include "harness.hpp"
#include "platform/shell/menu.hpp"
#include "windows/windows.hpp"

namespace kivo::windows {
namespace {

using testing::Json;
using testing::WindowsHarness;

// ---------------------------------------------------------------------------------------
// Rules on their own.

TEST(WindowRules, LabelRule) {
  struct Case {
    std::string label;
    bool valid;
  } cases[] = {
      {"main", true},           {"w2", true},          {"A-b_9", true},         {std::string(64, 'a'), true},
      {"", false},              {std::string(65, 'a'), false}, {"_closed", false}, {"_closed2", true},
      {"with space", false},    {"caf\xc3\xa9", false}, {"a/b", false},         {"a.b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_label(c.label), c.valid) << c.label;
}

TEST(WindowRules, NewWindowOptions) {
  auto all = NewWindowOptions::from_json(Json{{"label", "w2"}, {"init", {{"a", 1}}}, {"x", 5}, {"y", 6.5}, {"focus", false}});
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->label, "w2");
  EXPECT_EQ(all->init, (Json{{"a", 1}}));
  EXPECT_EQ(all->x, 5);
  EXPECT_EQ(all->y, 6.5);
  EXPECT_EQ(all->focus, false);

  auto nulls = NewWindowOptions::from_json(Json{{"label", nullptr}, {"init", nullptr}, {"focus", nullptr}, {"other", 1}});
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->label || nulls->init || nulls->focus);
  EXPECT_TRUE(NewWindowOptions::from_json(Json()));

  for (const Json& bad : {Json{{"label", 3}}, Json{{"x", "1"}}, Json{{"y", true}}, Json{{"focus", 1}}, Json(5)}) {
    auto r = NewWindowOptions::from_json(bad);
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_NE(r.error().find("type must be"), std::string::npos) << r.error();
  }
}

TEST(WindowRules, OnScreen) {
  std::vector<shell::Monitor> one = {{0, 0, 1920, 1080, 1}};
  struct Case {
    int x, y;
    bool on;
  } cases[] = {
      {0, 0, true},       {-10, 0, true},       {-16, -16, true},  {-17, 0, false},
      {1920 - 65, 0, true}, {1920 - 64, 0, false}, {1920 - 50, 0, false}, {0, 1080 - 50, false},
      {5000, 5000, false},
  };
  for (const auto& c : cases) EXPECT_EQ(on_some_monitor(c.x, c.y, one), c.on) << c.x << "," << c.y;
  std::vector<shell::Monitor> two = {{0, 0, 1920, 1080, 1}, {1920, 0, 1280, 1024, 1}};
  EXPECT_TRUE(on_some_monitor(2000, 500, two));
  EXPECT_FALSE(on_some_monitor(2000, 500, {}));
}

// The focused window's outer position comes in physical pixels and the new window's place
// goes in logical ones.
TEST(WindowRules, CascadeDividesByTheScale) {
  struct Case {
    std::pair<int, int> outer;
    double scale;
    std::pair<double, double> at;
  } cases[] = {
      {{800, 600}, 1, {828, 628}},
      {{800, 600}, 2, {428, 328}},
      {{-100, 51}, 2, {-22, 53.5}},
      {{300, 150}, 1.5, {228, 128}},
      // A scale no one can divide by counts as 1.
      {{800, 600}, 0, {828, 628}},
      {{800, 600}, -2, {828, 628}},
      {{800, 600}, std::numeric_limits<double>::quiet_NaN(), {828, 628}},
      {{800, 600}, std::numeric_limits<double>::infinity(), {828, 628}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cascade_from(c.outer, c.scale), c.at) << c.outer.first << "," << c.outer.second << " at " << c.scale;
}

TEST(WindowRules, WindowAtChoice) {
  std::vector<WindowFrame> frames = {
      {"main", 0, 0, 100, 100}, {"a", 50, 50, 100, 100}, {"b", 50, 50, 100, 100}, {"c", 50, 50, 100, 100}};
  // The caller is never an answer.
  EXPECT_EQ(pick_window_at(frames, "main", 10, 10, {}), std::nullopt);
  // The most recently focused candidate wins; unfocused ones rank last, smaller label first.
  EXPECT_EQ(pick_window_at(frames, "main", 60, 60, {"c", "b"}), "c");
  EXPECT_EQ(pick_window_at(frames, "main", 60, 60, {"x", "b"}), "b");
  EXPECT_EQ(pick_window_at(frames, "main", 60, 60, {}), "a");
  // The right and bottom edges lie outside.
  EXPECT_EQ(pick_window_at(frames, "a", 100, 10, {}), std::nullopt);
  EXPECT_EQ(pick_window_at(frames, "a", 99.5, 10, {}), "main");
  EXPECT_EQ(pick_window_at(frames, "a", 10, 100, {}), std::nullopt);
}

TEST(WindowRules, Accelerators) {
  EXPECT_EQ(shell::accelerator_name("CmdOrCtrl+Q"), "<Control>q");
  EXPECT_EQ(shell::accelerator_name("CmdOrCtrl+,"), "<Control>comma");
  EXPECT_EQ(shell::accelerator_name("CmdOrCtrl+Shift+N"), "<Control><Shift>n");
  EXPECT_EQ(shell::accelerator_name("Alt+CmdOrCtrl+N"), "<Control><Alt>n");
  EXPECT_EQ(shell::accelerator_name("Ctrl++"), "<Control>plus");
  EXPECT_EQ(shell::accelerator_name("F11"), "F11");
  EXPECT_EQ(shell::accelerator_name("Hyper+Q"), std::nullopt);
  EXPECT_EQ(shell::accelerator_name(""), std::nullopt);
  EXPECT_EQ(shell::accelerator_name("CmdOrCtrl+"), std::nullopt);
}

TEST(WindowRules, RegistryPayloadAndOrder) {
  WindowState state;
  state.put_init("w2", Json{{"a", 1}});
  state.put_init("w2", Json{{"a", 2}});
  EXPECT_EQ(state.take_init("w2"), (Json{{"a", 2}}));
  EXPECT_EQ(state.take_init("w2"), std::nullopt);
  state.focused("a");
  state.focused("b");
  state.focused("a");
  EXPECT_EQ(state.recency(), (std::vector<std::string>{"a", "b"}));
  state.forget("a");
  EXPECT_EQ(state.recency(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(state.next_serial(), 0u);
  EXPECT_EQ(state.next_serial(), 1u);
}

// ---------------------------------------------------------------------------------------
// Real windows.

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& h = WindowsHarness::get();
    ASSERT_TRUE(h.ok()) << h.error();
    // Every test starts from "main" alone, with nothing heard yet.
    for (const auto& label : h.app().window_labels())
      if (label != "main") h.app().window(label)->destroy();
    ASSERT_TRUE(h.pump_until([&] { return h.app().window_labels().size() == 1; }));
    h.clear();
  }
  WindowsHarness& h() { return WindowsHarness::get(); }

  // Opens a window from main's page and waits for its page.
  std::string open(const Json& options) {
    auto r = h().call("main", "window_new", Json{{"options", options}});
    EXPECT_TRUE(r["ok"]) << r.dump();
    std::string label = r.value("value", "");
    EXPECT_TRUE(h().pump_until([&] { return h().ready(label); })) << label;
    return label;
  }
};

TEST_F(Windows, NewWindowPayloadAndDuplicates) {
  EXPECT_EQ(open(Json{{"label", "w2"}, {"init", {{"a", 1}}}}), "w2");
  auto first = h().call("w2", "window_init");
  EXPECT_EQ(first, (Json{{"call", first["call"]}, {"label", "w2"}, {"ok", true}, {"value", {{"a", 1}}}}));
  EXPECT_EQ(h().call("w2", "window_init")["value"], Json());
  // A window without a payload hears null, and main's own call does not take w2's.
  EXPECT_EQ(h().call("main", "window_init")["value"], Json());

  struct Case {
    Json options;
    std::string error;
  } cases[] = {
      {Json{{"label", "main"}}, "window main already exists"},
      {Json{{"label", "w2"}}, "window w2 already exists"},
      {Json{{"label", "bad label"}}, "invalid window label: bad label"},
      {Json{{"label", "_closed"}}, "invalid window label: _closed"},
  };
  for (const auto& c : cases) {
    auto r = h().call("main", "window_new", Json{{"options", c.options}});
    EXPECT_FALSE(r["ok"]) << c.options.dump();
    EXPECT_EQ(r.value("error", ""), c.error);
  }
  auto typed = h().call("main", "window_new", Json{{"options", {{"focus", "yes"}}}});
  EXPECT_FALSE(typed["ok"]);
  EXPECT_NE(typed.value("error", "").find("options"), std::string::npos) << typed.dump();
  EXPECT_EQ(h().app().window_labels().size(), 2u);
}

TEST_F(Windows, TwoCreationsRacingForOneLabelMakeOneWindow) {
  // Both ask from worker threads while the main thread is held: each check finds the label
  // free, and only then does the shell build them, the first and not the second.
  Result<std::string> made[2] = {fail("not run"), fail("not run")};
  std::thread racers[2];
  for (int i = 0; i < 2; ++i)
    racers[i] = std::thread([&, i] { made[i] = create_window(h().app(), NewWindowOptions{.label = "twin"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::atomic<int> done = 0;
  std::thread joiner([&] {
    for (auto& t : racers) t.join();
    done = 1;
  });
  EXPECT_TRUE(h().pump_until([&] { return done.load() == 1; }));
  joiner.join();
  int built = made[0] ? 0 : 1;
  ASSERT_TRUE(made[built]) << made[built].error();
  EXPECT_EQ(*made[built], "twin");
  ASSERT_FALSE(made[1 - built]);
  EXPECT_EQ(made[1 - built].error(), "cannot create window: a window with label `twin` already exists");
  EXPECT_EQ(h().app().window_labels().size(), 2u);
  // Once it stands, a further creation is refused by the check itself.
  auto again = h().call("main", "window_new", Json{{"options", {{"label", "twin"}}}});
  EXPECT_EQ(again.value("error", ""), "window twin already exists");
  ASSERT_TRUE(h().pump_until([&] { return h().ready("twin"); }));
}

TEST_F(Windows, GeneratedLabelsPropertiesAndConcurrentCreation) {
  auto before = std::chrono::system_clock::now();
  // Two pages ask at the same moment; each gets its own window.
  open(Json{{"label", "w2"}});
  auto t1 = h().start("main", "window_new", Json::object());
  auto t2 = h().start("w2", "window_new", Json{{"options", nullptr}});
  auto a = h().answer(t1, "window_new"), b = h().answer(t2, "window_new");
  ASSERT_TRUE(a["ok"]) << a.dump();
  ASSERT_TRUE(b["ok"]) << b.dump();
  std::string la = a["value"], lb = b["value"];
  EXPECT_NE(la, lb);
  for (const auto& label : {la, lb}) {
    ASSERT_GT(label.size(), 12u);
    EXPECT_EQ(label[0], 'w');
    EXPECT_TRUE(valid_label(label));
    // "w", the milliseconds in hex (11 digits for decades), then the counter.
    auto ms = std::stoull(label.substr(1, 11), nullptr, 16);
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
    EXPECT_GE(ms + 5, static_cast<unsigned long long>(since));
    ASSERT_TRUE(h().pump_until([&] { return h().ready(label); }));
  }
  auto list = h().call("main", "window_list");
  ASSERT_TRUE(list["ok"]);
  ASSERT_EQ(list["value"].size(), 4u);
  std::vector<std::string> labels;
  for (const auto& row : list["value"]) {
    labels.push_back(row["label"]);
    if (row["label"] != "main") EXPECT_EQ(row["title"], "kivo");
  }
  EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));
  // The window opens at its fixed logical size (the frame adds to it).
  auto [width, height] = h().app().window(la)->outer_size();
  EXPECT_GE(width, kWidth);
  EXPECT_GE(height, kHeight);
}

TEST_F(Windows, SendReachesOnlyItsWindow) {
  open(Json{{"label", "w2"}});
  Json message{{"type", "hello"}, {"n", 1}};
  auto sent = h().call("main", "window_send", Json{{"label", "w2"}, {"payload", message}});
  EXPECT_TRUE(sent["ok"]) << sent.dump();
  ASSERT_TRUE(h().pump_until([&] { return !h().events("w2", "window:message").empty(); }));
  EXPECT_EQ(h().events("w2", "window:message"), (std::vector<Json>{message}));
  // To itself, too.
  EXPECT_TRUE(h().call("main", "window_send", Json{{"label", "main"}, {"payload", 7}})["ok"]);
  ASSERT_TRUE(h().pump_until([&] { return !h().events("main", "window:message").empty(); }));
  EXPECT_EQ(h().events("main", "window:message"), (std::vector<Json>{7}));
  EXPECT_EQ(h().events("w2", "window:message").size(), 1u);

  for (const char* cmd : {"window_send", "window_focus", "window_close", "window_fullscreen"}) {
    auto r = h().call("main", cmd, Json{{"label", "nope"}, {"payload", 1}});
    EXPECT_EQ(r.value("error", ""), "no window nope") << cmd;
  }
  auto missing = h().call("main", "window_send", Json{{"label", "w2"}});
  EXPECT_FALSE(missing["ok"]);
  EXPECT_NE(missing.value("error", "").find("payload"), std::string::npos);
}

// A page that sends without waiting for each answer still has its messages carried out,
// and heard by the other window, in the order it sent them.
TEST_F(Windows, MessagesSentWithoutWaitingArriveInOrder) {
  open(Json{{"label", "w2"}});
  constexpr int kCount = 300;
  h().app().window("main")->eval(fmt::format(
      "for (var i = 0; i < {}; i++) window.__call('seq-' + i, 'window_send', {{label: 'w2', payload: {{type: 'n', n: i}}}});",
      kCount));
  ASSERT_TRUE(h().pump_until([&] { return h().events("w2", "window:message").size() >= std::size_t(kCount); }));
  std::vector<int> heard;
  for (const auto& m : h().events("w2", "window:message")) heard.push_back(m.value("n", -1));
  std::vector<int> sent(kCount);
  std::iota(sent.begin(), sent.end(), 0);
  EXPECT_EQ(heard, sent);
  // Each call was answered, in the order the calls were made.
  std::vector<std::string> answered;
  ASSERT_TRUE(h().pump_until([&] {
    answered.clear();
    for (const auto& r : h().reports())
      if (r.value("call", "").starts_with("seq-") && r.value("ok", false)) answered.push_back(r["call"]);
    return answered.size() == std::size_t(kCount);
  }));
  std::vector<std::string> asked;
  for (int i = 0; i < kCount; ++i) asked.push_back(fmt::format("seq-{}", i));
  EXPECT_EQ(answered, asked);
}

// A responder that keeps what it was given.
struct Kept : shell::Responder {
  std::optional<Json> value;
  std::optional<std::string> error;
  void resolve(Json v) override { value = std::move(v); }
  void resolve_bytes(shell::Bytes) override { value = Json("bytes"); }
  void reject(std::string e) override { error = std::move(e); }
  bool given() const { return value || error; }
};

// Called on the main thread, where the pages' calls arrive, every command but the new window
// and the snapshot is answered before the matcher returns; those two answer from their job.
TEST_F(Windows, CommandsAnswerBeforeTheMatcherReturns) {
  ASSERT_TRUE(shell::on_main_thread());
  struct Case {
    const char* name;
    Json args;
    bool at_once;
  };
  const std::vector<Case> cases = {
      {"window_init", Json::object(), true},
      {"window_list", Json::object(), true},
      {"window_focus", Json{{"label", "main"}}, true},
      {"window_close", Json{{"label", "nope"}}, true},
      {"window_fullscreen", Json{{"label", "main"}}, true},
      {"window_at", Json{{"x", 1}, {"y", 1}}, true},
      {"window_send", Json{{"label", "main"}, {"payload", 1}}, true},
      {"window_flushed", Json{{"round", 1}, {"unsaved", Json::array()}}, true},
      {"window_quit_ready", Json::object(), true},
      {"window_stage_mode", Json{{"mode", "fit"}}, true},
      {"app_menu_items", Json::object(), true},
      {"app_menu_pick", Json{{"id", "made_up"}}, true},
      {"window_snapshot", Json::object(), false},
      {"window_new", Json{{"options", {{"label", "w3"}}}}, false},
  };
  for (const auto& c : cases) {
    auto kept = std::make_shared<Kept>();
    shell::Invocation inv;
    inv.name = c.name;
    inv.args = c.args;
    inv.window = "main";
    inv.app = &h().app();
    inv.responder = kept;
    ASSERT_TRUE(handler(inv)) << c.name;
    EXPECT_EQ(kept->given(), c.at_once) << c.name;
    if (!c.at_once) EXPECT_TRUE(h().pump_until([&] { return kept->given(); })) << c.name;
  }
  ASSERT_TRUE(h().pump_until([&] { return h().ready("w3"); }));
}

TEST_F(Windows, CloseRunsTheWindowsClosePath) {
  open(Json{{"label", "w2"}});
  ASSERT_TRUE(h().focus("w2") || !h().has_wm());
  auto r = h().call("main", "window_close", Json{{"label", "w2"}});
  EXPECT_TRUE(r["ok"]) << r.dump();
  // The page heard the request and closed its own window.
  ASSERT_TRUE(h().pump_until([&] { return !h().events("w2", "close-requested").empty(); }));
  ASSERT_TRUE(h().pump_until([&] { return !h().app().window("w2"); }));
  auto order = h().app().state<WindowState>().recency();
  EXPECT_EQ(std::count(order.begin(), order.end(), "w2"), 0);
  // The label is free again.
  EXPECT_EQ(open(Json{{"label", "w2"}}), "w2");
}

TEST_F(Windows, UnknownNamesAreNotHandled) {
  for (const char* name : {"window_nope", "Window_list", "WINDOW_NEW", "app_menu_itemz"}) {
    auto r = h().call("main", name);
    EXPECT_EQ(r.value("error", ""), fmt::format("Command {} not found", name)) << name;
  }
  auto snap = h().call("main", "window_snapshot", Json::object());
  EXPECT_EQ(snap.value("error", ""), "kivo UI screenshots are not available on Linux in this version");
  auto other = h().call("main", "window_snapshot", Json{{"label", "ghost"}});
  EXPECT_EQ(other.value("error", ""), "no kivo window `ghost` (app.windows lists them)");
  EXPECT_TRUE(h().call("main", "window_quit_ready")["ok"]);
  EXPECT_TRUE(h().call("main", "window_flushed", Json{{"round", 3}, {"unsaved", Json::array()}})["ok"]);
}

// The snapshot's rectangle is a record of four numbers; a refusal names the field the way
// every record reader does, and a complete one reaches the capture.
TEST_F(Windows, SnapshotRectangleIsReadAsARecord) {
  const std::string capture = "kivo UI screenshots are not available on Linux in this version";
  const std::string refused = "invalid args `rect` for command `window_snapshot`: ";
  struct Case {
    Json rect;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json{{"x", 0}, {"y", 0}, {"w", 10}}, refused + "missing field `h`"},
      {Json{{"y", 0}, {"w", 10}, {"h", 10}}, refused + "missing field `x`"},
      {Json{{"x", 0}, {"y", "1"}, {"w", 10}, {"h", 10}}, refused + "invalid type: string \"1\", expected f64"},
      {Json("box"), refused + "invalid type: string \"box\", expected struct Rect"},
      {Json::array({1, 2, 3}), refused + "invalid length 3, expected struct Rect with 4 elements"},
      {Json{{"x", 0}, {"y", 0.5}, {"w", 10}, {"h", 10}}, capture},
      {Json::array({1, 2, 3, 4}), capture},
      {Json(nullptr), capture},
  };
  for (const auto& c : cases) {
    auto r = h().call("main", "window_snapshot", Json{{"rect", c.rect}});
    EXPECT_EQ(r.value("error", ""), c.error) << c.rect.dump();
  }
}

// Focus order needs a window manager: under bare Xvfb no window is ever active.
TEST_F(Windows, FocusOrderFrontWindowAndPlacement) {
  if (!h().has_wm()) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(h().focus("main"));
  open(Json{{"label", "w2"}});
  ASSERT_TRUE(h().pump_until([&] { return focused_window(h().app()) == "w2"; }, 5));
  // A new window opens 28 logical pixels right of and below the focused one.
  auto [mx, my] = h().app().window("w2")->outer_position();
  auto w3 = open(Json{{"label", "w3"}});
  ASSERT_TRUE(h().pump_until([&] { return focused_window(h().app()) == "w3"; }, 5));
  auto [x3, y3] = h().app().window("w3")->outer_position();
  // A 1280-pixel window on the test screen, itself 1280 wide, is pushed back to x 0 by
  // the window manager; the vertical step shows the cascade.
  EXPECT_NEAR(y3 - my, kCascade, 2);
  EXPECT_LE(x3 - mx, kCascade + 2);
  // focus false: the focused window keeps the focus.
  open(Json{{"label", "w4"}, {"focus", false}, {"x", 300}, {"y", 200}});
  h().pump_for(300);
  EXPECT_EQ(focused_window(h().app()), "w3");
  // Only x: placed as if neither were given, below the focused window.
  auto [fx, fy] = h().app().window("w3")->outer_position();
  open(Json{{"label", "w5"}, {"x", 900}});
  auto [x5, y5] = h().app().window("w5")->outer_position();
  EXPECT_NEAR(y5 - fy, kCascade, 2);
  EXPECT_NE(x5, 900);
  h().app().window("w5")->destroy();
  ASSERT_TRUE(h().pump_until([&] { return !h().app().window("w5"); }));
  ASSERT_TRUE(h().focus("w3"));
  // window_focus moves the focus and the order.
  EXPECT_TRUE(h().call("w3", "window_focus", Json{{"label", "w2"}})["ok"]);
  ASSERT_TRUE(h().pump_until([&] { return focused_window(h().app()) == "w2"; }, 5));
  EXPECT_EQ(front_window(h().app()), "w2");
  EXPECT_EQ(menu_target(h().app()), "w2");
  // The window manager agrees about the active window, and about the new window's size.
  auto active = WindowsHarness::run_tool("xdotool getactivewindow");
  EXPECT_EQ(std::strtoul(active.c_str(), nullptr, 10), h().xid("w2")) << active;
  auto info = WindowsHarness::run_tool(fmt::format("xwininfo -id {}", h().xid("w2")));
  // The test screen is 1280 wide, so the window manager trims the frame's borders off the
  // width; the height is the window's own.
  auto width_at = info.find("Width: ");
  ASSERT_NE(width_at, std::string::npos) << info;
  EXPECT_GE(std::stoi(info.substr(width_at + 7)), 1270) << info;
  EXPECT_NE(info.find("Height: 820"), std::string::npos) << info;
  auto list = h().call("w2", "window_list")["value"];
  for (const auto& row : list) EXPECT_EQ(row["focused"], row["label"] == "w2") << row.dump();
  // A point inside w3 and w4 (w4 at 300,200; w3 cascaded near the top left) answers the one
  // focused more recently; the caller itself never counts.
  ASSERT_TRUE(h().focus("w4"));
  ASSERT_TRUE(h().focus("w3"));
  ASSERT_TRUE(h().focus("main"));
  EXPECT_EQ(frames_window_at(h().app()).size(), 4u);
  Json point{{"x", 700}, {"y", 500}};
  EXPECT_EQ(h().call("main", "window_at", point)["value"], "w3");
  EXPECT_EQ(h().call("w3", "window_at", point)["value"], "w4");
  // Minimised windows are not under any point; window_focus brings one back with the focus.
  shell::call_on_main([&] { gtk_window_iconify(shell::gtk::toplevel(*h().app().window("w3"))); });
  ASSERT_TRUE(h().pump_until([&] { return h().app().window("w3")->is_minimized(); }, 5));
  EXPECT_EQ(frames_window_at(h().app()).size(), 3u);
  EXPECT_EQ(h().call("main", "window_at", point)["value"], "w4");
  EXPECT_TRUE(h().call("main", "window_focus", Json{{"label", "w3"}})["ok"]);
  ASSERT_TRUE(h().pump_until([&] { return !h().app().window("w3")->is_minimized(); }, 5));
  ASSERT_TRUE(h().pump_until([&] { return focused_window(h().app()) == "w3"; }, 5));
  // Closing the focused window hands the front to the one focused before it.
  ASSERT_TRUE(h().focus("main"));
  ASSERT_TRUE(h().focus("w3"));
  h().app().window("w3")->destroy();
  ASSERT_TRUE(h().pump_until([&] { return !h().app().window("w3"); }));
  h().pump_for(200);
  EXPECT_EQ(front_window(h().app()), focused_window(h().app()).value_or("main"));
}

// Where the window manager really put a window's client area, as X reports it.
std::pair<int, int> placed_at(WindowsHarness& h, const std::string& label) {
  auto info = WindowsHarness::run_tool(fmt::format("xwininfo -id {}", h.xid(label)));
  auto number = [&](const std::string& key) {
    auto at = info.find(key);
    return at == std::string::npos ? -100000 : std::stoi(info.substr(at + key.size()));
  };
  return {number("Absolute upper-left X: "), number("Absolute upper-left Y: ")};
}

// A window asked to open where no monitor is ends centred on the test screen (1920 × 1080),
// rather than wherever the window manager would push it; one asked to open on the screen
// stays where it was asked to be.
TEST_F(Windows, NewWindowOffEveryMonitorIsCentred) {
  if (!h().has_wm()) GTEST_SKIP() << "openbox is not installed";
  struct Case {
    double x, y;
    bool centred;
  } cases[] = {{3000, 100, true}, {5000, 5000, true}, {-2000, 300, true}, {300, 200, false}};
  const int cx = (1920 - static_cast<int>(kWidth)) / 2, cy = (1080 - static_cast<int>(kHeight)) / 2;
  for (const auto& c : cases) {
    auto label = open(Json{{"x", c.x}, {"y", c.y}, {"focus", false}});
    h().pump_for(300);
    std::pair<int, int> at;
    ASSERT_TRUE(h().pump_until(
        [&] {
          at = placed_at(h(), label);
          if (c.centred) return std::abs(at.first - cx) <= 24 && std::abs(at.second - cy) <= 40;
          return std::abs(at.first - c.x) <= 24 && std::abs(at.second - c.y) <= 40;
        },
        5))
        << c.x << "," << c.y << " ended at " << at.first << "," << at.second;
    h().app().window(label)->destroy();
    ASSERT_TRUE(h().pump_until([&] { return !h().app().window(label); }));
  }
}

// GTK answers positions, sizes and monitors in logical pixels and reads its display scale
// once per process, so this test runs itself again in a process of its own with GDK_SCALE=2
// (on a screen of 3840 × 2160 physical pixels, 1920 × 1080 logical ones).
TEST(ScaledDisplay, WindowsAreReadAndPlacedInTheirOwnUnits) {
  if (!std::getenv("KIVO_TEST_SCALED_CHILD")) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    auto r = testing::run({"/proc/self/exe", "--gtest_filter=ScaledDisplay.*"},
                          testing::RunOptions{.env = {"GDK_SCALE=2", "KIVO_TEST_SCALED_CHILD=1"},
                                              .unset = {"KIVO_HEADLESS", "GDK_DPI_SCALE"},
                                              .seconds = 100});
    if (r.exit_code == 0 && r.out.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << r.out;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return;
  }
  auto& h = WindowsHarness::get();
  ASSERT_TRUE(h.ok()) << h.error();
  if (!h.has_wm()) GTEST_SKIP() << "openbox is not installed";
  auto open = [&](const Json& options) {
    auto r = h.call("main", "window_new", Json{{"options", options}});
    EXPECT_TRUE(r["ok"]) << r.dump();
    std::string label = r.value("value", "");
    EXPECT_TRUE(h.pump_until([&] { return h.ready(label); })) << label;
    return label;
  };
  auto close = [&](const std::string& label) {
    h.app().window(label)->destroy();
    ASSERT_TRUE(h.pump_until([&] { return !h.app().window(label); }));
  };
  shell::Window* main = h.app().window("main");
  ASSERT_EQ(main->scale_factor(), 2);
  // The monitor, the frame and the pages' own reads all count physical pixels.
  auto monitors = h.app().monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(std::tuple(monitors[0].x, monitors[0].y, monitors[0].width, monitors[0].height, monitors[0].scale),
            std::tuple(0, 0, 3840, 2160, 2.0));
  ASSERT_TRUE(h.focus("main"));
  h.pump_for(300);
  auto main_at = main->outer_position();
  int lx = 0, ly = 0;
  shell::call_on_main([&] {
    GdkRectangle r;
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(shell::gtk::toplevel(*main))), &r);
    lx = r.x, ly = r.y;
  });
  EXPECT_EQ(main_at, std::pair(lx * 2, ly * 2));
  EXPECT_EQ(h.call("main", "plugin:window|outer_position")["value"], (Json{{"x", main_at.first}, {"y", main_at.second}}));
  EXPECT_EQ(h.call("main", "plugin:window|scale_factor")["value"], 2);
  auto main_size = main->outer_size();
  EXPECT_EQ(h.call("main", "plugin:window|outer_size")["value"],
            (Json{{"width", main_size.first}, {"height", main_size.second}}));
  // The harness's main window is 400 × 300 logical pixels.
  EXPECT_EQ(h.call("main", "plugin:window|inner_size")["value"], (Json{{"width", 800}, {"height", 600}}));

  // A window opened from the focused one lands 28 logical pixels (56 physical, as X counts
  // them) right of and below it.
  auto next = open(Json::object());
  ASSERT_TRUE(h.pump_until([&] { return focused_window(h.app()) == next; }, 5));
  h.pump_for(300);
  auto main_x = placed_at(h, "main"), next_x = placed_at(h, next);
  EXPECT_NEAR(next_x.first - main_x.first, 2 * kCascade, 4) << next_x.first << " from " << main_x.first;
  EXPECT_NEAR(next_x.second - main_x.second, 2 * kCascade, 4) << next_x.second << " from " << main_x.second;
  auto next_at = h.app().window(next)->outer_position();
  EXPECT_NEAR(next_at.first - main_at.first, 2 * kCascade, 4);
  EXPECT_NEAR(next_at.second - main_at.second, 2 * kCascade, 4);
  // window_at takes a point in logical pixels: one inside main's frame finds main.
  EXPECT_EQ(h.call(next, "window_at", Json{{"x", lx + 380}, {"y", ly + 280}})["value"], "main");
  EXPECT_EQ(h.call(next, "window_at", Json{{"x", lx + 460}, {"y", ly + 280}})["value"], nullptr);
  close(next);

  // A window asked to open where no monitor is (2500 logical pixels is 5000 physical, past
  // the screen's 3840) opens centred; one asked to open on the screen stays there.
  struct Case {
    double x, y;
    bool centred;
  } cases[] = {{2500, 100, true}, {100, 1500, true}, {300, 200, false}};
  const int cx = 3840 / 2 - static_cast<int>(kWidth), cy = 2160 / 2 - static_cast<int>(kHeight);
  for (const auto& c : cases) {
    auto label = open(Json{{"x", c.x}, {"y", c.y}, {"focus", false}});
    h.pump_for(300);
    std::pair<int, int> at;
    ASSERT_TRUE(h.pump_until(
        [&] {
          at = placed_at(h, label);
          if (c.centred) return std::abs(at.first - cx) <= 48 && std::abs(at.second - cy) <= 80;
          return std::abs(at.first - 2 * c.x) <= 48 && std::abs(at.second - 2 * c.y) <= 80;
        },
        5))
        << c.x << "," << c.y << " ended at " << at.first << "," << at.second;
    close(label);
  }
}

TEST_F(Windows, FullscreenFollowsTheWindowManager) {
  if (!h().has_wm()) GTEST_SKIP() << "openbox is not installed";
  EXPECT_EQ(h().call("main", "window_fullscreen", Json{{"label", "main"}})["value"], false);
  EXPECT_EQ(h().call("main", "window_fullscreen", Json{{"label", "main"}, {"on", true}})["value"], true);
  ASSERT_TRUE(h().pump_until([&] { return h().app().window("main")->is_fullscreen(); }, 5));
  EXPECT_EQ(h().call("main", "window_fullscreen", Json{{"label", "main"}, {"on", nullptr}})["value"], true);
  EXPECT_EQ(h().call("main", "window_fullscreen", Json{{"label", "main"}, {"on", false}})["value"], false);
  ASSERT_TRUE(h().pump_until([&] { return !h().app().window("main")->is_fullscreen(); }, 5));
}

// ---------------------------------------------------------------------------------------
// The application menu.

Json entry(const Json& items, const std::string& id) {
  for (const auto& e : items)
    if (e["id"] == id) return e;
  return Json();
}

TEST_F(Windows, MenuItemsListTheOwnItems) {
  auto r = h().call("main", "app_menu_items");
  ASSERT_TRUE(r["ok"]) << r.dump();
  const Json& items = r["value"];
  ASSERT_EQ(items.size(), 39u);
  EXPECT_EQ(items[0], (Json{{"section", "kivo"}, {"id", "settings"}, {"label", "Settings\u2026"}, {"checked", nullptr}}));
  EXPECT_EQ(items[1]["id"], "quit");
  std::map<std::string, int> per_section;
  std::set<std::string> ids;
  for (const auto& e : items) {
    per_section[e["section"]]++;
    ids.insert(e["id"].get<std::string>());
    EXPECT_EQ(e.size(), 4u);
  }
  EXPECT_EQ(per_section, (std::map<std::string, int>{
                             {"kivo", 2}, {"File", 6}, {"View", 8}, {"Stage", 18}, {"Window", 2}, {"Help", 3}}));
  EXPECT_EQ(ids.size(), 39u);
  EXPECT_EQ(entry(items, "agents_pause"), (Json{{"section", "View"}, {"id", "agents_pause"}, {"label", "Pause All Agents"}, {"checked", false}}));
  EXPECT_EQ(entry(items, "stage_mode_fit")["checked"], true);
  EXPECT_EQ(entry(items, "stage_mode_scroll")["checked"], false);
  EXPECT_EQ(entry(items, "new_window_2")["label"], "New Window");
  EXPECT_EQ(entry(items, "check_updates")["label"], "Check for Updates\u2026");
  int forwarded_count = 0;
  for (const auto& id : ids) forwarded_count += forwarded(id);
  EXPECT_EQ(forwarded_count, 35);

  // Accelerators live on the native items.
  auto menu = h().app().state<AppMenu>().menu;
  std::map<std::string, std::optional<std::string>> accels;
  std::function<void(const std::vector<shell::MenuItemPtr>&)> walk = [&](const auto& entries) {
    for (const auto& e : entries) {
      if (e->kind() == shell::MenuKind::Submenu) walk(*e->entries());
      else if (e->kind() == shell::MenuKind::Plain) accels[e->id()] = e->accelerator();
    }
  };
  walk(*menu->entries());
  EXPECT_EQ(accels["settings"], "<Control>comma");
  EXPECT_EQ(accels["quit"], "<Control>q");
  EXPECT_EQ(accels["new_file"], "<Control>n");
  EXPECT_EQ(accels["new_file_in_project"], "<Control><Alt>n");
  EXPECT_EQ(accels["new_window"], "<Control><Shift>n");
  EXPECT_EQ(accels["open_folder"], std::nullopt);
}

Json marks(WindowsHarness& h) {
  auto items = h.call("main", "app_menu_items")["value"];
  return Json{entry(items, "stage_mode_fit")["checked"], entry(items, "stage_mode_scroll")["checked"],
              entry(items, "stage_mode_canvas")["checked"]};
}

TEST_F(Windows, MenuPickMovesMarkAndReachesTheFocusedWindow) {
  open(Json{{"label", "w2"}});
  ASSERT_TRUE(h().focus("w2") || !h().has_wm());
  std::string target = menu_target(h().app()).value_or("");
  ASSERT_FALSE(target.empty());
  std::string other = target == "w2" ? "main" : "w2";

  // Picked from main's page, the event goes to the menu target.
  EXPECT_EQ(h().call("main", "app_menu_pick", Json{{"id", "stage_mode_scroll"}})["value"], Json());
  ASSERT_TRUE(h().pump_until([&] { return !h().events(target, "menu").empty(); }));
  EXPECT_EQ(h().events(target, "menu"), (std::vector<Json>{"stage_mode_scroll"}));
  EXPECT_EQ(marks(h()), (Json{false, true, false}));
  h().call("main", "app_menu_pick", Json{{"id", "stage_mode_scroll"}});
  EXPECT_EQ(marks(h()), (Json{false, true, false}));

  // window_stage_mode follows mode names exactly.
  struct Case {
    const char* mode;
    Json marks;
  } cases[] = {{"canvas", {false, false, true}}, {"Canvas", {false, false, true}}, {"", {false, false, true}},
               {"overview", {false, false, true}}, {"fit", {true, false, false}}};
  for (const auto& c : cases) {
    EXPECT_EQ(h().call("w2", "window_stage_mode", Json{{"mode", c.mode}})["value"], Json());
    EXPECT_EQ(marks(h()), c.marks) << c.mode;
  }

  // Ids the back end keeps, or nobody knows, never reach a page.
  h().clear();
  for (const char* id : {"agents_pause", "kivo-stock:about", "made_up", "stage_mode_"})
    EXPECT_EQ(h().call("main", "app_menu_pick", Json{{"id", id}})["ok"], true) << id;
  h().call("main", "app_menu_pick", Json{{"id", "check_updates"}});
  ASSERT_TRUE(h().pump_until([&] { return !h().events(target, "menu").empty(); }));
  h().pump_for(100);
  EXPECT_EQ(h().events(target, "menu"), (std::vector<Json>{"check_updates"}));
  EXPECT_TRUE(h().events(other, "menu").empty());

  // A native pick takes the same road.
  h().clear();
  auto menu = h().app().state<AppMenu>().menu;
  shell::MenuItemPtr help_shortcuts;
  auto bar = menu->entries();
  ASSERT_TRUE(bar);
  for (const auto& sub : *bar) {
    auto entries = sub->entries();
    ASSERT_TRUE(entries);
    for (const auto& e : *entries)
      if (e->id() == "shortcuts") help_shortcuts = e;
  }
  ASSERT_TRUE(help_shortcuts);
  help_shortcuts->activate();
  ASSERT_TRUE(h().pump_until([&] { return !h().events(target, "menu").empty(); }));
  EXPECT_EQ(h().events(target, "menu"), (std::vector<Json>{"shortcuts"}));
}

TEST_F(Windows, MenuNewWindowAndPauseMark) {
  for (const char* id : {"new_window", "new_window_2"}) {
    auto before = h().app().window_labels().size();
    EXPECT_TRUE(h().call("main", "app_menu_pick", Json{{"id", id}})["ok"]);
    ASSERT_TRUE(h().pump_until([&] { return h().app().window_labels().size() == before + 1; })) << id;
  }
  h().pump_for(200);
  for (const auto& label : h().app().window_labels()) EXPECT_TRUE(h().events(label, "menu").empty());

  // The pause mark is the pause's to set, through the registered handle.
  auto pause = h().app().try_state<control::PauseMenu>();
  ASSERT_TRUE(pause && pause->set_checked);
  {
    std::lock_guard lock(pause->mutex);
    pause->set_checked(true);
  }
  EXPECT_EQ(entry(h().call("main", "app_menu_items")["value"], "agents_pause")["checked"], true);
  {
    std::lock_guard lock(pause->mutex);
    pause->set_checked(false);
  }
  EXPECT_EQ(entry(h().call("main", "app_menu_items")["value"], "agents_pause")["checked"], false);

  // With the control plane present, the user's pick pauses every agent and the mark follows.
  std::string dir = (std::filesystem::temp_directory_path() / fmt::format("kivo-wintest-{}", ::getpid())).string();
  std::filesystem::create_directories(dir);
  h().app().manage(std::make_shared<control::ControlState>(dir));
  h().clear();
  h().call("main", "app_menu_pick", Json{{"id", "agents_pause"}});
  EXPECT_TRUE(h().app().state<control::ControlState>().pause_copy().has_value());
  EXPECT_EQ(entry(h().call("main", "app_menu_items")["value"], "agents_pause")["checked"], true);
  h().call("main", "app_menu_pick", Json{{"id", "agents_pause"}});
  EXPECT_FALSE(h().app().state<control::ControlState>().pause_copy().has_value());
  EXPECT_EQ(entry(h().call("main", "app_menu_items")["value"], "agents_pause")["checked"], false);
  EXPECT_TRUE(h().events("main", "menu").empty());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST_F(Windows, PickWithNoWindowSendsNothingButSetsMarks) {
  // Main is closed and opened again.
  h().app().window("main")->destroy();
  ASSERT_TRUE(h().pump_until([&] { return h().app().window_labels().empty(); }));
  EXPECT_EQ(menu_target(h().app()), std::nullopt);
  EXPECT_EQ(front_window(h().app()), std::nullopt);
  on_menu_event(h().app(), "stage_mode_canvas");
  auto modes = h().app().state<StageModeMenu>().items;
  h().pump_for(50);
  EXPECT_EQ(*modes[0]->checked(), false);
  EXPECT_EQ(*modes[2]->checked(), true);
  // "main" may be created again once the first is gone.
  auto made = create_window(h().app(), NewWindowOptions{.label = "main"});
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(h().pump_until([&] { return h().ready("main"); }));
}

}  // namespace
}  // namespace kivo::windows

namespace kivo::windows {
namespace {

// Background mode is decided once per process; ctest runs every test in a process of its
// own, so this one can switch it on before anything asks.
TEST(Headless, NewWindowsStayOffScreenAndNeverTakeFocus) {
  ::setenv("KIVO_HEADLESS", "1", 1);
  if (!headless::on()) GTEST_SKIP() << "background mode was decided earlier in this process";
  auto& h = WindowsHarness::get();
  ASSERT_TRUE(h.ok()) << h.error();
  if (h.has_wm()) ASSERT_TRUE(h.focus("main"));
  auto r = h.call("main", "window_new", Json{{"options", {{"label", "bg"}}}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  ASSERT_TRUE(h.pump_until([&] { return h.ready("bg"); }));
  h.pump_for(300);
  auto [x, y] = h.app().window("bg")->outer_position();
  EXPECT_LE(x, headless::kOffscreen + 100);
  EXPECT_LE(y, headless::kOffscreen + 100);
  // As X has it, the whole frame, the window manager's decorations included, lies outside the
  // screen: openbox keeps a part of an ordinary window on screen wherever it is asked to be.
  auto frame = WindowsHarness::run_tool(fmt::format("xwininfo -frame -id {}", h.xid("bg")));
  auto root = WindowsHarness::run_tool("xwininfo -root");
  auto number = [](const std::string& info, const std::string& key) {
    auto at = info.find(key);
    return at == std::string::npos ? std::optional<int>() : std::optional<int>(std::stoi(info.substr(at + key.size())));
  };
  auto fx = number(frame, "Absolute upper-left X: "), fy = number(frame, "Absolute upper-left Y: ");
  auto fw = number(frame, "Width: "), fh = number(frame, "Height: ");
  auto rw = number(root, "Width: "), rh = number(root, "Height: ");
  ASSERT_TRUE(fx && fy && fw && fh) << frame;
  ASSERT_TRUE(rw && rh) << root;
  EXPECT_GT(*fw, 0) << frame;
  bool outside = *fx + *fw <= 0 || *fy + *fh <= 0 || *fx >= *rw || *fy >= *rh;
  EXPECT_TRUE(outside) << frame;
  EXPECT_FALSE(h.app().window("bg")->is_focused());
  if (h.has_wm()) EXPECT_EQ(focused_window(h.app()), "main");
  // Focus only restores; full screen may be read but not changed.
  EXPECT_TRUE(h.call("main", "window_focus", Json{{"label", "bg"}})["ok"]);
  h.pump_for(200);
  EXPECT_FALSE(h.app().window("bg")->is_focused());
  EXPECT_EQ(h.call("main", "window_fullscreen", Json{{"label", "bg"}, {"on", true}})["error"],
            "full screen is not available in background mode");
  EXPECT_EQ(h.call("main", "window_fullscreen", Json{{"label", "bg"}})["value"], false);
}

}  // namespace
}  // namespace kivo::windows

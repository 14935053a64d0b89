#include "windows/windows.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "base/headless.hpp"
#include "platform/glib.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/json.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/places.hpp"
#include "platform/diag.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/base64.hpp"

namespace kivo::windows {
namespace {

// How far a window may reach past a monitor's top-left corner, and how much of it must
// remain inside the monitor's far edges, to count as on that monitor.
constexpr int kOnScreenSlack = 16;
constexpr int kOnScreenKeep = 64;
// Labels are short keys of the window-session document; longer ones are refused.
constexpr std::size_t kMaxLabel = 64;
// The window-session document's own key; no window may take it.
constexpr std::string_view kReservedLabel = "_closed";

constexpr const char* kMenuEvent = "menu";
constexpr const char* kMessageEvent = "window:message";
constexpr const char* kNoFullscreenHeadless = "full screen is not available in background mode";

std::string no_window(const std::string& label) { return fmt::format("no window {}", label); }

// A scale factor fit to divide by; anything else counts as 1 so a broken report cannot
// throw windows to infinity.
double usable_scale(double scale) { return std::isnormal(scale) && scale > 0 ? scale : 1.0; }

std::uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// ---------------------------------------------------------------------------------------
// Commands.

std::shared_ptr<Hooks> hooks_of(shell::App* app) { return app ? app->try_state<Hooks>() : nullptr; }

using shell::Place;
using shell::Reply;

// The answer of a step that answers nothing but whether it worked.
Result<Reply> done(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

Result<Reply> window_quit_ready(const shell::Invocation& call) {
  if (auto hooks = hooks_of(call.app); hooks && hooks->quit_ready) hooks->quit_ready(*call.app, call.window);
  return Json(nullptr);
}

Result<Reply> window_flushed(const shell::Invocation& call) {
  auto round = TRY(args::required<shell::Json>(call, "round"));
  // The JSON library would turn -1 or 1.5 into some unsigned number; only a round number
  // the back end could have sent is accepted.
  if (!round.is_number_unsigned()) return fail(args::invalid(call.name, "round", "expected an unsigned integer"));
  auto unsaved = TRY(args::required<std::vector<std::string>>(call, "unsaved"));
  if (auto hooks = hooks_of(call.app); hooks && hooks->flushed)
    hooks->flushed(*call.app, call.window, round.get<std::uint64_t>(), std::move(unsaved));
  return Json(nullptr);
}

Result<Reply> cmd_window_new(const shell::Invocation& call) {
  auto raw = TRY(args::optional<Json>(call, "options"));
  auto options = NewWindowOptions::from_json(raw.value_or(Json()));
  if (!options) return fail(args::invalid(call.name, "options", options.error()));
  // Building a window waits for the main thread: the body runs on the blocking pool.
  return Json(TRY(create_window(*call.app, *options)));
}

Result<Reply> cmd_window_label(const shell::Invocation& call, Status (*body)(shell::App&, const std::string&)) {
  auto label = TRY(args::required<std::string>(call, "label"));
  return done(body(*call.app, label));
}

Result<Reply> cmd_window_fullscreen(const shell::Invocation& call) {
  auto label = TRY(args::required<std::string>(call, "label"));
  auto on = TRY(args::optional<bool>(call, "on"));
  return Json(TRY(window_fullscreen(*call.app, label, on)));
}

Result<Reply> cmd_window_at(const shell::Invocation& call) {
  auto x = TRY(args::required<double>(call, "x"));
  auto y = TRY(args::required<double>(call, "y"));
  auto label = window_at(*call.app, call.window, x, y);
  return label ? Json(*label) : Json();
}

Result<Reply> cmd_window_send(const shell::Invocation& call) {
  auto label = TRY(args::required<std::string>(call, "label"));
  // Any JSON value may travel, null included, but the key must be there.
  if (!call.args.is_object() || !call.args.contains("payload")) return fail(args::missing(call.name, "payload"));
  TRY_VOID(args::unrepeated(call, "payload"));
  // The payload goes on as the caller wrote it: its members keep their order.
  nlohmann::ordered_json payload = call.args["payload"];
  if (call.text) {
    auto whole = kivo::json::parse_or_discarded<nlohmann::ordered_json>(*call.text);
    if (whole.is_object() && whole.contains("payload")) payload = std::move(whole["payload"]);
  }
  return done(window_send(*call.app, label, payload));
}

// Width and height from a PNG's header chunk; zero when the bytes are no PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::vector<std::uint8_t>& png) {
  if (png.size() < 24) return {0, 0};
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) | (std::uint32_t(png[at + 2]) << 8) |
           std::uint32_t(png[at + 3]);
  };
  return {be32(16), be32(20)};
}

Result<Reply> cmd_window_snapshot(const shell::Invocation& call) {
  auto label = TRY(args::optional<std::string>(call, "label"));
  auto rect = TRY(args::optional<Json>(call, "rect"));
  std::optional<headless::Rect> area;
  if (rect) {
    // The rectangle is a record of four numbers, x, y, w and h, all required; the refusal
    // is the record reader's own ("missing field `h`", "invalid type: …, expected f64").
    auto read = [&]() -> Status {
      auto members = TRY(fields::Members::of(*rect, "struct Rect", {"x", "y", "w", "h"}, 4));
      headless::Rect r;
      r.x = TRY(members.req_f64(0));
      r.y = TRY(members.req_f64(1));
      r.w = TRY(members.req_f64(2));
      r.h = TRY(members.req_f64(3));
      area = r;
      return {};
    };
    if (auto read_rect = read(); !read_rect) return fail(args::invalid(call.name, "rect", read_rect.error()));
  }
  auto width = TRY(args::optional<double>(call, "width"));
  std::string target = label ? *label : call.window;
  // The capture waits for the main thread: the body runs on the blocking pool.
  if (target != call.window && !shell::call_on_main([&] { return call.app->window(target) != nullptr; }))
    return fail(fmt::format("no kivo window `{}` (app.windows lists them)", target));
  auto png = TRY(headless::capture(target, area, width));
  std::string data = base64::encode(png.data(), png.size());
  auto [w, h] = png_size(png);
  return Json{{"data", data}, {"height", h}, {"mimeType", "image/png"}, {"width", w}};
}

Result<Reply> cmd_app_menu_pick(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  app_menu_pick(*call.app, id);
  return Json(nullptr);
}

Result<Reply> cmd_window_stage_mode(const shell::Invocation& call) {
  auto mode = TRY(args::required<std::string>(call, "mode"));
  window_stage_mode(*call.app, mode);
  return Json(nullptr);
}

Result<Reply> cmd_window_init(const shell::Invocation& call) {
  auto value = window_init(*call.app, call.window);
  return value ? std::move(*value) : Json();
}

Result<Reply> cmd_window_list(const shell::Invocation& call) { return shell::ordered_reply(window_list(*call.app)); }

Result<Reply> cmd_window_focus(const shell::Invocation& call) { return cmd_window_label(call, &window_focus); }

Result<Reply> cmd_window_close(const shell::Invocation& call) { return cmd_window_label(call, &window_close); }

Result<Reply> cmd_app_menu_items(const shell::Invocation& call) {
  return shell::ordered_reply(app_menu_items(*call.app));
}

}  // namespace

// A new window and a snapshot are jobs of their own: each waits for the main thread, in
// turns of its own. Every other command runs to its end inside the matcher, before it
// returns, on the main thread where pages' calls arrive. The window bodies need that thread
// (windows, menus and monitors live there), and calls one page makes without waiting, such
// as messages to another window, are then carried out and delivered in the order they were
// made. The quit round and the pending window arguments are memory behind a short lock.
const shell::CommandTable& commands() {
  static const shell::CommandTable t = {
      {"window_quit_ready", {&window_quit_ready, Place::AtOnce}},
      {"window_flushed", {&window_flushed, Place::AtOnce}},
      {"window_init", {&cmd_window_init, Place::AtOnce}},
      {"window_new", {&cmd_window_new, Place::Blocking}},
      {"window_list", {&cmd_window_list, Place::Main}},
      {"window_focus", {&cmd_window_focus, Place::Main}},
      {"window_close", {&cmd_window_close, Place::Main}},
      {"window_fullscreen", {&cmd_window_fullscreen, Place::Main}},
      {"window_at", {&cmd_window_at, Place::Main}},
      {"window_send", {&cmd_window_send, Place::Main}},
      {"window_snapshot", {&cmd_window_snapshot, Place::Blocking}},
      {"window_stage_mode", {&cmd_window_stage_mode, Place::Main}},
      {"app_menu_items", {&cmd_app_menu_items, Place::Main}},
      {"app_menu_pick", {&cmd_app_menu_pick, Place::Main}},
  };
  return t;
}

namespace {

// A value of the wrong type, worded like the JSON reader's own refusal.
std::string wrong_type(const char* key, const char* expected, const Json& value) {
  return fmt::format("`{}`: type must be {}, but is {}", key, expected, value.type_name());
}

}  // namespace

bool handler(shell::Invocation& call) { return shell::dispatch(commands(), call); }

// ---------------------------------------------------------------------------------------
// The registry.

void WindowState::focused(const std::string& label) {
  std::lock_guard lock(mutex_);
  std::erase(recency_, label);
  recency_.insert(recency_.begin(), label);
}

void WindowState::forget(const std::string& label) {
  std::lock_guard lock(mutex_);
  std::erase(recency_, label);
}

std::vector<std::string> WindowState::recency() const {
  std::lock_guard lock(mutex_);
  return recency_;
}

void WindowState::put_init(const std::string& label, Json value) {
  std::lock_guard lock(init_mutex_);
  pending_init_[label] = std::move(value);
}

std::optional<Json> WindowState::take_init(const std::string& label) {
  std::lock_guard lock(init_mutex_);
  auto it = pending_init_.find(label);
  if (it == pending_init_.end()) return std::nullopt;
  Json value = std::move(it->second);
  pending_init_.erase(it);
  return value;
}

Result<NewWindowOptions> NewWindowOptions::from_json(const Json& value) {
  NewWindowOptions o;
  if (value.is_null()) return o;
  if (!value.is_object()) return fail(fmt::format("type must be object, but is {}", value.type_name()));
  auto present = [&](const char* key) -> const Json* {
    auto it = value.find(key);
    return it == value.end() || it->is_null() ? nullptr : &*it;
  };
  if (auto* v = present("label")) {
    if (!v->is_string()) return fail(wrong_type("label", "string", *v));
    o.label = v->get<std::string>();
  }
  if (auto* v = present("init")) o.init = *v;
  for (auto [key, slot] : {std::pair{"x", &o.x}, std::pair{"y", &o.y}}) {
    if (auto* v = present(key)) {
      if (!v->is_number()) return fail(wrong_type(key, "number", *v));
      *slot = v->get<double>();
    }
  }
  if (auto* v = present("focus")) {
    if (!v->is_boolean()) return fail(wrong_type("focus", "boolean", *v));
    o.focus = v->get<bool>();
  }
  return o;
}

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabel || label == kReservedLabel) return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::pair<double, double> cascade_from(std::pair<int, int> outer, double scale) {
  double s = usable_scale(scale);
  return {outer.first / s + kCascade, outer.second / s + kCascade};
}

Result<std::string> create_window(shell::App& app, const NewWindowOptions& options) {
  auto state = app.try_state<WindowState>();
  bool headless = headless::on();
  // Each step asks the shell on its own, so no lock of the registry is held while the main
  // thread works. Two creations racing for one free label can thus both pass the check;
  // the shell builds only the first and refuses the second, which fails below.
  auto open = [&app](const std::string& label) {
    return shell::call_on_main([&] { return app.window(label) != nullptr; });
  };

  std::string label;
  if (options.label) {
    label = *options.label;
    if (!valid_label(label)) return fail(fmt::format("invalid window label: {}", label));
    if (open(label)) return fail(fmt::format("window {} already exists", label));
  } else {
    std::uint64_t local = 0;
    do {
      std::uint64_t serial = state ? state->next_serial() : local++;
      label = fmt::format("w{:x}{}", now_ms(), serial);
    } while (open(label));
  }

  // Recorded before the window exists, so its page finds the payload when it first asks.
  if (options.init && state) state->put_init(label, *options.init);

  shell::WindowSettings s;
  s.label = label;
  s.url = kPage;
  s.title = kTitle;
  s.width = kWidth;
  s.height = kHeight;
  s.min_width = kMinWidth;
  s.min_height = kMinHeight;
  s.focus = options.focus.value_or(true) && !headless;
  s.visible = !headless;
  // Dropped files must reach the page's own drag-and-drop handling.
  s.drag_drop_enabled = false;
  if (options.x && options.y) {
    s.x = *options.x;
    s.y = *options.y;
  } else if (auto focused = focused_window(app)) {
    auto from = shell::call_on_main([&]() -> std::optional<std::pair<double, double>> {
      shell::Window* f = app.window(*focused);
      if (!f) return std::nullopt;
      return cascade_from(f->outer_position(), f->scale_factor());
    });
    if (from) {
      s.x = from->first;
      s.y = from->second;
    }
  }

  return shell::call_on_main([&]() -> Result<std::string> {
    auto built = app.create_window(s);
    if (!built) return fail(fmt::format("cannot create window: {}", built.error()));
    shell::Window& window = **built;
    if (headless) {
      headless::show_offscreen(window);
      headless::record_windows();
    } else {
      ensure_on_screen(app, window);
    }
    return label;
  });
}

std::optional<Json> window_init(shell::App& app, const std::string& label) {
  auto state = app.try_state<WindowState>();
  if (!state) return std::nullopt;
  return state->take_init(label);
}

std::optional<std::string> focused_window(shell::App& app) {
  return shell::call_on_main([&]() -> std::optional<std::string> {
    for (const auto& label : app.window_labels())
      if (auto* w = app.window(label); w && w->is_focused()) return label;
    return std::nullopt;
  });
}

std::optional<std::string> front_window(shell::App& app) {
  std::vector<std::string> order;
  if (auto state = app.try_state<WindowState>()) order = state->recency();
  auto labels = shell::call_on_main([&] { return app.window_labels(); });
  for (const auto& label : order)
    if (std::find(labels.begin(), labels.end(), label) != labels.end()) return label;
  if (labels.empty()) return std::nullopt;
  if (std::find(labels.begin(), labels.end(), "main") != labels.end()) return "main";
  return *std::min_element(labels.begin(), labels.end());
}

std::optional<std::string> menu_target(shell::App& app) {
  if (auto focused = focused_window(app)) return focused;
  auto front = front_window(app);
  if (front && shell::call_on_main([&] { return app.window(*front) != nullptr; })) return front;
  return std::nullopt;
}

bool on_some_monitor(int x, int y, const std::vector<shell::Monitor>& monitors) {
  // 64-bit sums: a monitor at the far end of the coordinate range must not wrap around.
  for (const auto& m : monitors) {
    std::int64_t mx = m.x, my = m.y;
    if (x >= mx - kOnScreenSlack && y >= my - kOnScreenSlack && x < mx + m.width - kOnScreenKeep &&
        y < my + m.height - kOnScreenKeep)
      return true;
  }
  return false;
}

void ensure_on_screen(shell::App& app, shell::Window& window) {
  auto monitors = app.monitors();
  if (monitors.empty()) return;
  auto [x, y] = window.outer_position();
  if (!on_some_monitor(x, y, monitors)) window.center();
}

// ---------------------------------------------------------------------------------------
// Command bodies.

nlohmann::ordered_json window_list(shell::App& app) {
  auto rows = shell::call_on_main([&] {
    auto labels = app.window_labels();
    std::sort(labels.begin(), labels.end());
    auto out = nlohmann::ordered_json::array();
    for (const auto& label : labels) {
      auto* w = app.window(label);
      if (!w) continue;
      out.push_back({{"label", label}, {"title", w->title()}, {"focused", w->is_focused()}});
    }
    return out;
  });
  return rows;
}

Status window_focus(shell::App& app, const std::string& label) {
  bool headless = headless::on();
  return shell::call_on_main([&]() -> Status {
    auto* w = app.window(label);
    if (!w) return fail(no_window(label));
    w->unminimize();
    // Background mode never takes the user's focus.
    if (headless) return {};
    w->focus();
    return {};
  });
}

Status window_close(shell::App& app, const std::string& label) {
  return shell::call_on_main([&]() -> Status {
    auto* w = app.window(label);
    if (!w) return fail(no_window(label));
    // The same road as the close button: the page hears the request and closes itself.
    w->close();
    return {};
  });
}

Result<bool> window_fullscreen(shell::App& app, const std::string& label, std::optional<bool> on) {
  bool headless = headless::on();
  return shell::call_on_main([&]() -> Result<bool> {
    auto* w = app.window(label);
    if (!w) return fail(no_window(label));
    if (!on) return w->is_fullscreen();
    if (headless) return fail(kNoFullscreenHeadless);
    if (w->is_fullscreen() == *on) return *on;
    w->set_fullscreen(*on);
    return *on;
  });
}

Status window_send(shell::App& app, const std::string& label, const nlohmann::ordered_json& payload) {
  bool open = shell::call_on_main([&] { return app.window(label) != nullptr; });
  if (!open) return fail(no_window(label));
  app.emit_to_ordered(label, kMessageEvent, payload);
  return {};
}

std::vector<WindowFrame> frames_window_at(shell::App& app) {
  return shell::call_on_main([&] {
    std::vector<WindowFrame> out;
    for (const auto& label : app.window_labels()) {
      auto* w = app.window(label);
      if (!w || !w->is_visible() || w->is_minimized()) continue;
      double scale = usable_scale(w->scale_factor());
      auto [x, y] = w->outer_position();
      auto [width, height] = w->outer_size();
      out.push_back(WindowFrame{label, x / scale, y / scale, width / scale, height / scale});
    }
    return out;
  });
}

std::optional<std::string> pick_window_at(const std::vector<WindowFrame>& frames, const std::string& caller,
                                          double x, double y, const std::vector<std::string>& focus_order) {
  auto rank = [&](const std::string& label) {
    auto it = std::find(focus_order.begin(), focus_order.end(), label);
    return static_cast<std::size_t>(it - focus_order.begin());  // absent: after every present label
  };
  std::optional<std::string> best;
  for (const auto& f : frames) {
    if (f.label == caller) continue;
    if (!(f.x <= x && x < f.x + f.width && f.y <= y && y < f.y + f.height)) continue;
    if (!best || rank(f.label) < rank(*best) || (rank(f.label) == rank(*best) && f.label < *best)) best = f.label;
  }
  return best;
}

std::optional<std::string> window_at(shell::App& app, const std::string& caller, double x, double y) {
  auto frames = frames_window_at(app);
  std::vector<std::string> order;
  if (auto state = app.try_state<WindowState>()) order = state->recency();
  return pick_window_at(frames, caller, x, y, order);
}

// ---------------------------------------------------------------------------------------
// The application menu.

namespace {

using shell::MenuItemPtr;
using shell::StockItem;

// One row of the menu table. Items the interface handles are marked `forward`: a pick of
// one reaches the menu target as "menu"; the others are answered in the back end.
struct MenuRow {
  enum Kind { Plain, Check, Stock, Separator, Submenu } kind;
  const char* id = nullptr;
  const char* label = nullptr;
  const char* accelerator = nullptr;
  bool forward = false;
  bool checked = false;
  StockItem stock = StockItem::About;
  std::span<const MenuRow> entries = {};
};

constexpr MenuRow item(const char* id, const char* label, const char* accelerator = nullptr) {
  return {MenuRow::Plain, id, label, accelerator};
}
constexpr MenuRow page(const char* id, const char* label, const char* accelerator = nullptr) {
  return {MenuRow::Plain, id, label, accelerator, true};
}
constexpr MenuRow page_check(const char* id, const char* label, bool on) {
  return {MenuRow::Check, id, label, nullptr, true, on};
}
constexpr MenuRow check(const char* id, const char* label, bool on) {
  return {MenuRow::Check, id, label, nullptr, false, on};
}
constexpr MenuRow stock(StockItem which) { return {MenuRow::Stock, nullptr, nullptr, nullptr, false, false, which}; }
constexpr MenuRow sep() { return {MenuRow::Separator}; }
constexpr MenuRow sub(const char* title, std::span<const MenuRow> entries) {
  return {MenuRow::Submenu, nullptr, title, nullptr, false, false, StockItem::About, entries};
}

// The product submenu's title is the product name; every other title is its own.
constexpr const char* kProductTitle = nullptr;

constexpr MenuRow kProductMenu[] = {
    stock(StockItem::About),  sep(),
    page("settings", "Settings\u2026", "CmdOrCtrl+,"), sep(),
    stock(StockItem::Services), sep(),
    stock(StockItem::Hide),   stock(StockItem::HideOthers), stock(StockItem::ShowAll), sep(),
    item("quit", "Quit kivo", "CmdOrCtrl+Q"),
};

constexpr MenuRow kFileMenu[] = {
    page("new_file", "New File", "CmdOrCtrl+N"),
    page("new_file_in_project", "New File in Project\u2026", "Alt+CmdOrCtrl+N"),
    page("new_board", "New Board\u2026"),
    item("new_window", "New Window", "CmdOrCtrl+Shift+N"),
    sep(),
    page("open_folder", "Open Folder\u2026"),
    page("close_project", "Close Project"),
    sep(),
    stock(StockItem::CloseWindow),
};

constexpr MenuRow kEditMenu[] = {
    stock(StockItem::Undo), stock(StockItem::Redo), sep(),           stock(StockItem::Cut),
    stock(StockItem::Copy), stock(StockItem::Paste), stock(StockItem::SelectAll),
};

// The stage-mode items are the StageModeMenu: checking one unchecks the others.
constexpr const char* kStageModePrefix = "stage_mode_";

constexpr MenuRow kStageMenu[] = {
    page("split_right", "Split Right"),
    page("stage_split_down", "Split Down"),
    page("stage_close", "Close View"),
    page("stage_zoom", "Zoom View"),
    page("stage_swap_panel", "Swap Panel With Focused View"),
    sep(),
    page("stage_focus_left", "Focus View Left"),
    page("stage_focus_right", "Focus View Right"),
    page("stage_focus_up", "Focus View Above"),
    page("stage_focus_down", "Focus View Below"),
    sep(),
    page("stage_move_left", "Move View Left"),
    page("stage_move_right", "Move View Right"),
    page("stage_move_up", "Move View Up"),
    page("stage_move_down", "Move View Down"),
    sep(),
    page("stage_equalize", "Equalize Sizes"),
    sep(),
    page_check("stage_mode_fit", "Fit to Window", true),
    page_check("stage_mode_scroll", "Scrollable Stage", false),
    page_check("stage_mode_canvas", "Free Layout", false),
    page("stage_overview", "Overview"),
};

// The item whose mark follows the agents' pause.
constexpr const char* kPauseId = "agents_pause";

constexpr MenuRow kViewMenu[] = {
    page("app_boards", "Boards"),
    page("app_files", "Files"),
    page("app_git", "Source Control"),
    page("app_pulls", "Pull Requests"),
    page("app_terminal", "Terminal"),
    page("app_browser", "Browser"),
    sep(),
    page("app_activity", "Activity"),
    check(kPauseId, "Pause All Agents", false),
    sep(),
    sub("Stage", kStageMenu),
    sep(),
    stock(StockItem::Fullscreen),
};

constexpr MenuRow kWindowMenu[] = {
    stock(StockItem::Minimize),
    stock(StockItem::Maximize),
    sep(),
    item("new_window_2", "New Window"),
    page("view_detach", "Move View to New Window"),
};

constexpr MenuRow kHelpMenu[] = {
    page("shortcuts", "Keyboard Shortcuts"),
    page("feedback", "Send Feedback\u2026"),
    sep(),
    page("check_updates", "Check for Updates\u2026"),
};

constexpr MenuRow kMenuBar[] = {
    sub(kProductTitle, kProductMenu), sub("File", kFileMenu),     sub("Edit", kEditMenu),
    sub("View", kViewMenu),           sub("Window", kWindowMenu), sub("Help", kHelpMenu),
};

// The row with item id `id`, searched through every submenu.
const MenuRow* find_row(std::span<const MenuRow> rows, std::string_view id) {
  for (const auto& row : rows) {
    if (row.kind == MenuRow::Submenu) {
      if (const MenuRow* found = find_row(row.entries, id)) return found;
    } else if (row.id && id == row.id) {
      return &row;
    }
  }
  return nullptr;
}

// The items built from the table that other code keeps hold of.
struct BuiltMenu {
  std::vector<MenuItemPtr> stage_modes;
  MenuItemPtr pause;
};

Result<MenuItemPtr> build_row(shell::App& app, const MenuRow& row, BuiltMenu& kept);

Result<std::vector<MenuItemPtr>> build_rows(shell::App& app, std::span<const MenuRow> rows, BuiltMenu& kept) {
  std::vector<MenuItemPtr> out;
  for (const auto& row : rows) out.push_back(TRY(build_row(app, row, kept)));
  return out;
}

Result<MenuItemPtr> build_row(shell::App& app, const MenuRow& row, BuiltMenu& kept) {
  switch (row.kind) {
    case MenuRow::Plain: {
      std::optional<std::string> accelerator;
      if (row.accelerator) accelerator = row.accelerator;
      return shell::menu_item(app, row.id, row.label, std::move(accelerator), true);
    }
    case MenuRow::Check: {
      auto made = TRY(shell::check_menu_item(app, row.id, row.label, row.checked, true));
      if (std::string_view(row.id).starts_with(kStageModePrefix)) kept.stage_modes.push_back(made);
      if (std::string_view(row.id) == kPauseId) kept.pause = made;
      return made;
    }
    case MenuRow::Stock:
      return shell::stock_menu_item(app, row.stock);
    case MenuRow::Separator:
      return shell::menu_separator(app);
    case MenuRow::Submenu: {
      std::string title = row.label ? row.label
                          : app.context().product_name.empty() ? "kivo"
                                                               : app.context().product_name;
      return shell::submenu(app, title, TRY(build_rows(app, row.entries, kept)), true);
    }
  }
  return fail("unknown menu row");
}

}  // namespace

bool forwarded(std::string_view id) {
  const MenuRow* row = find_row(kMenuBar, id);
  return row && row->forward;
}

Status install_menu(shell::App& app, Hooks hooks) {
  app.manage(std::make_shared<Hooks>(std::move(hooks)));
  BuiltMenu kept;
  auto bar = TRY(build_rows(app, kMenuBar, kept));
  auto menu = TRY(shell::menu_bar(app, bar));

  // A second installation keeps the first menu's handles.
  if (!app.try_state<AppMenu>()) app.manage(std::make_shared<AppMenu>(AppMenu{menu}));
  if (!app.try_state<StageModeMenu>()) {
    auto modes = std::make_shared<StageModeMenu>();
    modes->items = std::move(kept.stage_modes);
    app.manage(modes);
  }
  if (auto hooks = hooks_of(&app); hooks && hooks->pause_mark && kept.pause) {
    // Setting the mark never waits for the main thread, so the pause may hold its locks.
    hooks->pause_mark(app, [pause = kept.pause](bool on) { pause->set_checked(on); });
  }
  return {};
}

void check_stage_mode(shell::App& app, const std::string& id) {
  auto modes = app.try_state<StageModeMenu>();
  if (!modes) return;
  std::lock_guard lock(modes->mutex);
  for (const auto& item : modes->items) item->set_checked(item->id() == id);
}

void window_stage_mode(shell::App& app, const std::string& mode) {
  if (mode == "fit") check_stage_mode(app, "stage_mode_fit");
  else if (mode == "scroll") check_stage_mode(app, "stage_mode_scroll");
  else if (mode == "canvas") check_stage_mode(app, "stage_mode_canvas");
}

void on_menu_event(shell::App& app, const std::string& id) {
  if (auto hooks = hooks_of(&app)) {
    if (auto it = hooks->menu.find(id); it != hooks->menu.end() && it->second) {
      it->second(app);
      if (!forwarded(id)) return;
    }
  }
  if (id == "new_window" || id == "new_window_2") {
    if (auto made = create_window(app, NewWindowOptions{}); !made) diag::raw(fmt::format("new window failed: {}\n", made.error()));
    return;
  }
  if (!forwarded(id)) return;
  if (id.starts_with("stage_mode_")) check_stage_mode(app, id);
  if (auto target = menu_target(app)) app.emit_to(*target, kMenuEvent, Json(id));
}

namespace {

void walk(const std::vector<MenuItemPtr>& entries, const std::string& section, nlohmann::ordered_json& out) {
  for (const auto& item : entries) {
    switch (item->kind()) {
      case shell::MenuKind::Plain:
      case shell::MenuKind::Check: {
        nlohmann::ordered_json row;
        row["section"] = section;
        row["id"] = item->id();
        row["label"] = item->label().value_or("");
        if (item->kind() == shell::MenuKind::Check) {
          auto checked = item->checked();
          row["checked"] = checked ? nlohmann::ordered_json(*checked) : nlohmann::ordered_json();
        } else {
          row["checked"] = nullptr;
        }
        out.push_back(std::move(row));
        break;
      }
      case shell::MenuKind::Submenu:
        walk(item->entries().value_or(std::vector<MenuItemPtr>{}), item->label().value_or(""), out);
        break;
      default:
        break;
    }
  }
}

}  // namespace

nlohmann::ordered_json app_menu_items(shell::App& app) {
  auto menu = app.try_state<AppMenu>();
  if (!menu || !menu->menu) return nlohmann::ordered_json::array();
  auto bar = menu->menu->entries();
  if (!bar) return nlohmann::ordered_json::array();
  // One turn of the main thread reads every label and mark.
  return shell::call_on_main([&] {
    auto out = nlohmann::ordered_json::array();
    walk(*bar, "", out);
    return out;
  });
}

void app_menu_pick(shell::App& app, const std::string& id) { on_menu_event(app, id); }

}  // namespace kivo::windows

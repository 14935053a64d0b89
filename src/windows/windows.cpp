#include "windows/windows.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "base/headless.hpp"
#include "platform/glib.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/places.hpp"
#include "platform/diag.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/main_thread.hpp"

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

// Menu items that the interface handles; they reach the menu target as "menu".
constexpr std::array<std::string_view, 35> kForwarded = {
    "open_folder",      "new_file",          "new_file_in_project", "new_board",        "settings",
    "app_activity",     "shortcuts",         "feedback",            "check_updates",    "close_project",
    "split_right",      "stage_split_down",  "stage_close",         "stage_zoom",       "stage_swap_panel",
    "stage_equalize",   "stage_mode_fit",    "stage_mode_scroll",   "stage_mode_canvas", "stage_overview",
    "stage_focus_left", "stage_focus_right", "stage_focus_up",      "stage_focus_down", "stage_move_left",
    "stage_move_right", "stage_move_up",     "stage_move_down",     "app_boards",       "app_files",
    "app_git",          "app_pulls",         "app_terminal",        "app_browser",      "view_detach",
};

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
  return done(window_send(*call.app, label, call.args["payload"]));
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
  if (rect) {
    for (const char* key : {"x", "y", "w", "h"}) {
      if (!rect->is_object() || !rect->contains(key) || !(*rect)[key].is_number())
        return fail(args::invalid(call.name, "rect", fmt::format("expected a number `{}`", key)));
    }
  }
  TRY(args::optional<double>(call, "width"));
  std::string target = label ? *label : call.window;
  // The capture waits for the main thread: the body runs on the blocking pool.
  if (target != call.window && !shell::call_on_main([&] { return call.app->window(target) != nullptr; }))
    return fail(fmt::format("no kivo window `{}` (app.windows lists them)", target));
  auto png = TRY(headless::capture());
  std::string data = glib::base64(png.data(), png.size());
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

Result<Reply> cmd_window_list(const shell::Invocation& call) { return window_list(*call.app); }

Result<Reply> cmd_window_focus(const shell::Invocation& call) { return cmd_window_label(call, &window_focus); }

Result<Reply> cmd_window_close(const shell::Invocation& call) { return cmd_window_label(call, &window_close); }

Result<Reply> cmd_app_menu_items(const shell::Invocation& call) { return app_menu_items(*call.app); }

}  // namespace

// The quit round and the pending window arguments are answered from memory on the routing
// thread. Every other body reads or changes windows, menus or monitors, which live on the
// main thread: those run on the blocking pool and wait for the main thread from there.
const shell::CommandTable& commands() {
  static const shell::CommandTable t = {
      {"window_quit_ready", {&window_quit_ready, Place::Inline}},
      {"window_flushed", {&window_flushed, Place::Inline}},
      {"window_init", {&cmd_window_init, Place::Inline}},
      {"window_new", {&cmd_window_new, Place::Blocking}},
      {"window_list", {&cmd_window_list, Place::Blocking}},
      {"window_focus", {&cmd_window_focus, Place::Blocking}},
      {"window_close", {&cmd_window_close, Place::Blocking}},
      {"window_fullscreen", {&cmd_window_fullscreen, Place::Blocking}},
      {"window_at", {&cmd_window_at, Place::Blocking}},
      {"window_send", {&cmd_window_send, Place::Blocking}},
      {"window_snapshot", {&cmd_window_snapshot, Place::Blocking}},
      {"window_stage_mode", {&cmd_window_stage_mode, Place::Blocking}},
      {"app_menu_items", {&cmd_app_menu_items, Place::Blocking}},
      {"app_menu_pick", {&cmd_app_menu_pick, Place::Blocking}},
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

Result<std::string> create_window(shell::App& app, const NewWindowOptions& options) {
  if (options.label && !valid_label(*options.label)) return fail(fmt::format("invalid window label: {}", *options.label));
  auto state = app.try_state<WindowState>();
  bool headless = headless::on();
  // Choosing the label and building the window happen in one turn of the main thread, so
  // two concurrent requests cannot both take the same free label.
  return shell::call_on_main([&]() -> Result<std::string> {
    std::string label;
    if (options.label) {
      label = *options.label;
      if (app.window(label)) return fail(fmt::format("window {} already exists", label));
    } else {
      std::uint64_t local = 0;
      do {
        std::uint64_t serial = state ? state->next_serial() : local++;
        label = fmt::format("w{:x}{}", now_ms(), serial);
      } while (app.window(label));
    }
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
      if (shell::Window* f = app.window(*focused)) {
        double scale = usable_scale(f->scale_factor());
        auto [fx, fy] = f->outer_position();
        s.x = fx / scale + kCascade;
        s.y = fy / scale + kCascade;
      }
    }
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

Json window_list(shell::App& app) {
  Json rows = shell::call_on_main([&] {
    auto labels = app.window_labels();
    std::sort(labels.begin(), labels.end());
    Json out = Json::array();
    for (const auto& label : labels) {
      auto* w = app.window(label);
      if (!w) continue;
      out.push_back(Json{{"label", label}, {"title", w->title()}, {"focused", w->is_focused()}});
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

Status window_send(shell::App& app, const std::string& label, const Json& payload) {
  bool open = shell::call_on_main([&] { return app.window(label) != nullptr; });
  if (!open) return fail(no_window(label));
  app.emit_to(label, kMessageEvent, payload);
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

bool forwarded(std::string_view id) { return std::find(kForwarded.begin(), kForwarded.end(), id) != kForwarded.end(); }

namespace {

using shell::MenuItemPtr;
using shell::StockItem;

struct MenuBuild {
  shell::App& app;
  Result<MenuItemPtr> plain(const char* id, const char* label, std::optional<std::string> accel = std::nullopt) {
    return shell::menu_item(app, id, label, std::move(accel), true);
  }
  Result<MenuItemPtr> check(const char* id, const char* label, bool on) {
    return shell::check_menu_item(app, id, label, on, true);
  }
  Result<MenuItemPtr> stock(StockItem which) { return shell::stock_menu_item(app, which); }
  Result<MenuItemPtr> sep() { return shell::menu_separator(app); }
};

}  // namespace

Status install_menu(shell::App& app) {
  MenuBuild b{app};
  std::vector<MenuItemPtr> product, file, edit, view, stage, window, help, stage_modes;
  MenuItemPtr pause;

  product.push_back(TRY(b.stock(StockItem::About)));
  product.push_back(TRY(b.sep()));
  product.push_back(TRY(b.plain("settings", "Settings\u2026", "CmdOrCtrl+,")));
  product.push_back(TRY(b.sep()));
  product.push_back(TRY(b.stock(StockItem::Services)));
  product.push_back(TRY(b.sep()));
  product.push_back(TRY(b.stock(StockItem::Hide)));
  product.push_back(TRY(b.stock(StockItem::HideOthers)));
  product.push_back(TRY(b.stock(StockItem::ShowAll)));
  product.push_back(TRY(b.sep()));
  product.push_back(TRY(b.plain("quit", "Quit kivo", "CmdOrCtrl+Q")));

  file.push_back(TRY(b.plain("new_file", "New File", "CmdOrCtrl+N")));
  file.push_back(TRY(b.plain("new_file_in_project", "New File in Project\u2026", "Alt+CmdOrCtrl+N")));
  file.push_back(TRY(b.plain("new_board", "New Board\u2026")));
  file.push_back(TRY(b.plain("new_window", "New Window", "CmdOrCtrl+Shift+N")));
  file.push_back(TRY(b.sep()));
  file.push_back(TRY(b.plain("open_folder", "Open Folder\u2026")));
  file.push_back(TRY(b.plain("close_project", "Close Project")));
  file.push_back(TRY(b.sep()));
  file.push_back(TRY(b.stock(StockItem::CloseWindow)));

  edit.push_back(TRY(b.stock(StockItem::Undo)));
  edit.push_back(TRY(b.stock(StockItem::Redo)));
  edit.push_back(TRY(b.sep()));
  edit.push_back(TRY(b.stock(StockItem::Cut)));
  edit.push_back(TRY(b.stock(StockItem::Copy)));
  edit.push_back(TRY(b.stock(StockItem::Paste)));
  edit.push_back(TRY(b.stock(StockItem::SelectAll)));

  static constexpr std::pair<const char*, const char*> kStagePlain[] = {
      {"split_right", "Split Right"},           {"stage_split_down", "Split Down"},
      {"stage_close", "Close View"},            {"stage_zoom", "Zoom View"},
      {"stage_swap_panel", "Swap Panel With Focused View"}, {nullptr, nullptr},
      {"stage_focus_left", "Focus View Left"},  {"stage_focus_right", "Focus View Right"},
      {"stage_focus_up", "Focus View Above"},   {"stage_focus_down", "Focus View Below"},
      {nullptr, nullptr},                       {"stage_move_left", "Move View Left"},
      {"stage_move_right", "Move View Right"},  {"stage_move_up", "Move View Up"},
      {"stage_move_down", "Move View Down"},    {nullptr, nullptr},
      {"stage_equalize", "Equalize Sizes"},     {nullptr, nullptr},
  };
  for (auto [id, label] : kStagePlain) stage.push_back(id ? TRY(b.plain(id, label)) : TRY(b.sep()));
  stage_modes.push_back(TRY(b.check("stage_mode_fit", "Fit to Window", true)));
  stage_modes.push_back(TRY(b.check("stage_mode_scroll", "Scrollable Stage", false)));
  stage_modes.push_back(TRY(b.check("stage_mode_canvas", "Free Layout", false)));
  stage.insert(stage.end(), stage_modes.begin(), stage_modes.end());
  stage.push_back(TRY(b.plain("stage_overview", "Overview")));

  static constexpr std::pair<const char*, const char*> kApps[] = {
      {"app_boards", "Boards"},   {"app_files", "Files"},       {"app_git", "Source Control"},
      {"app_pulls", "Pull Requests"}, {"app_terminal", "Terminal"}, {"app_browser", "Browser"},
  };
  for (auto [id, label] : kApps) view.push_back(TRY(b.plain(id, label)));
  view.push_back(TRY(b.sep()));
  view.push_back(TRY(b.plain("app_activity", "Activity")));
  pause = TRY(b.check("agents_pause", "Pause All Agents", false));
  view.push_back(pause);
  view.push_back(TRY(b.sep()));
  view.push_back(TRY(shell::submenu(app, "Stage", stage, true)));
  view.push_back(TRY(b.sep()));
  view.push_back(TRY(b.stock(StockItem::Fullscreen)));

  window.push_back(TRY(b.stock(StockItem::Minimize)));
  window.push_back(TRY(b.stock(StockItem::Maximize)));
  window.push_back(TRY(b.sep()));
  window.push_back(TRY(b.plain("new_window_2", "New Window")));
  window.push_back(TRY(b.plain("view_detach", "Move View to New Window")));

  help.push_back(TRY(b.plain("shortcuts", "Keyboard Shortcuts")));
  help.push_back(TRY(b.plain("feedback", "Send Feedback\u2026")));
  help.push_back(TRY(b.sep()));
  help.push_back(TRY(b.plain("check_updates", "Check for Updates\u2026")));

  std::string product_name = app.context().product_name.empty() ? "kivo" : app.context().product_name;
  std::vector<MenuItemPtr> bar;
  bar.push_back(TRY(shell::submenu(app, product_name, product, true)));
  bar.push_back(TRY(shell::submenu(app, "File", file, true)));
  bar.push_back(TRY(shell::submenu(app, "Edit", edit, true)));
  bar.push_back(TRY(shell::submenu(app, "View", view, true)));
  bar.push_back(TRY(shell::submenu(app, "Window", window, true)));
  bar.push_back(TRY(shell::submenu(app, "Help", help, true)));
  auto menu = TRY(shell::menu_bar(app, bar));

  // A second installation keeps the first menu's handles.
  if (!app.try_state<AppMenu>()) app.manage(std::make_shared<AppMenu>(AppMenu{menu}));
  if (!app.try_state<StageModeMenu>()) {
    auto modes = std::make_shared<StageModeMenu>();
    modes->items = std::move(stage_modes);
    app.manage(modes);
  }
  if (auto hooks = hooks_of(&app); hooks && hooks->pause_mark) {
    // Setting the mark never waits for the main thread, so the pause may hold its locks.
    hooks->pause_mark(app, [pause](bool on) { pause->set_checked(on); });
  }
  return {};
}

void set_hooks(shell::App& app, Hooks hooks) { app.manage(std::make_shared<Hooks>(std::move(hooks))); }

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
    if (auto made = create_window(app, NewWindowOptions{}); !made) diag::warn("new window failed: {}", made.error());
    return;
  }
  if (!forwarded(id)) return;
  if (id.starts_with("stage_mode_")) check_stage_mode(app, id);
  if (auto target = menu_target(app)) app.emit_to(*target, kMenuEvent, Json(id));
}

namespace {

void walk(const std::vector<MenuItemPtr>& entries, const std::string& section, Json& out) {
  for (const auto& item : entries) {
    switch (item->kind()) {
      case shell::MenuKind::Plain:
      case shell::MenuKind::Check: {
        Json row;
        row["section"] = section;
        row["id"] = item->id();
        row["label"] = item->label().value_or("");
        if (item->kind() == shell::MenuKind::Check) {
          auto checked = item->checked();
          row["checked"] = checked ? Json(*checked) : Json();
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

Json app_menu_items(shell::App& app) {
  auto menu = app.try_state<AppMenu>();
  if (!menu || !menu->menu) return Json::array();
  auto bar = menu->menu->entries();
  if (!bar) return Json::array();
  // One turn of the main thread reads every label and mark.
  return shell::call_on_main([&] {
    Json out = Json::array();
    walk(*bar, "", out);
    return out;
  });
}

void app_menu_pick(shell::App& app, const std::string& id) { on_menu_event(app, id); }

}  // namespace kivo::windows

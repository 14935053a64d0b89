// The running application: its events and back-end listeners, its windows, the builder
// that assembles it and the run loop that ends the process.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "platform/diag.hpp"
#include "platform/exe_path.hpp"
#include "platform/http/media_server.hpp"
#include "platform/shell/gtk_access.hpp"
#include "platform/shell/internal.hpp"
#include "platform/startup.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::shell {

namespace {
// Written once before any window exists, read afterwards.
std::string& dev_origin() {
  static std::string origin;
  return origin;
}
}  // namespace

void use_dev_server(std::string origin) {
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  dev_origin() = std::move(origin);
}

std::string app_origin() { return dev_origin().empty() ? std::string(kAppOrigin) : dev_origin(); }

namespace impl {
namespace {

// Apps alive in this process.
std::mutex g_apps_mutex;
std::set<const App*> g_apps;

}  // namespace

bool app_alive(const App* app) {
  std::lock_guard lock(g_apps_mutex);
  return g_apps.count(app) > 0;
}

std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string js_string(const std::string& text) { return dump_json(Json(text)); }

namespace {
bool on_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}
}  // namespace

bool on_app_origin(std::string_view uri) { return on_origin(uri, kAppOrigin) || on_origin(uri, dev_origin()); }

std::string app_url(const std::string& url) {
  if (url.find("://") != std::string::npos || url.starts_with("about:") || url.starts_with("data:")) return url;
  std::string path = url;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  return fmt::format("{}/{}", app_origin(), path);
}

AppImpl* app_of(WebKitWebView* view) {
  return view ? static_cast<AppImpl*>(g_object_get_data(G_OBJECT(view), kAppKey)) : nullptr;
}

AppImpl::AppImpl(Context ctx) : ctx_(std::move(ctx)) {
  std::lock_guard lock(g_apps_mutex);
  g_apps.insert(this);
}

AppImpl::~AppImpl() {
  {
    std::lock_guard lock(g_apps_mutex);
    g_apps.erase(this);
  }
  close_windows();
}

void AppImpl::close_windows() {
  tearing_down_ = true;
  auto windows = std::move(windows_);
  windows_.clear();
  for (auto& [label, w] : windows) w->destroy();
}

bool AppImpl::end_calls(std::chrono::milliseconds limit) {
  std::weak_ptr<const void> running = calls_;
  calls_.reset();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const bool main = on_main_thread();
  while (!running.expired()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A body may be waiting for the main thread (a window to look at, its answer's turn);
    // one turn at a time, so that a source that is always ready cannot hold the wait.
    if (!main || !g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Events.

void AppImpl::emit(const std::string& event, const Json& payload) { emit_script(event, event_script(event, payload), payload); }

void AppImpl::emit_ordered(const std::string& event, const nlohmann::ordered_json& payload) {
  std::string text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  emit_script(event, event_text_script(event, text), Json(payload));
}

void AppImpl::emit_script(const std::string& event, std::string script, const Json& payload) {
  // The event's name rides along only for the trace, which notes each hand-over to the pages.
  std::string traced = startup::tracing() ? event : std::string();
  if (immediate_events() && on_main_thread() && main_queue_empty()) {
    if (!traced.empty()) startup::page_event(traced);
    for (auto& [label, w] : windows_) w->deliver(script);
    call_listeners(event, payload);
    return;
  }
  post([this, script = std::move(script), traced = std::move(traced)] {
    if (!app_alive(this)) return;
    if (!traced.empty()) startup::page_event(traced);
    for (auto& [label, w] : windows_) w->deliver(script);
  });
  call_listeners(event, payload);
}

void AppImpl::emit_all(const std::string& event, const std::vector<Json>& payloads) {
  if (payloads.empty()) return;
  std::string script;
  for (const auto& p : payloads) script += event_script(event, p);
  post([this, script = std::move(script)] {
    if (!app_alive(this)) return;
    for (auto& [label, w] : windows_) w->deliver(script);
  });
  for (const auto& p : payloads) call_listeners(event, p);
}

void AppImpl::emit_all_ordered(const std::string& event, const std::vector<nlohmann::ordered_json>& payloads) {
  if (payloads.empty()) return;
  std::string script;
  for (const auto& p : payloads)
    script += event_text_script(event, p.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  post([this, script = std::move(script)] {
    if (!app_alive(this)) return;
    for (auto& [label, w] : windows_) w->deliver(script);
  });
  for (const auto& p : payloads) call_listeners(event, Json(p));
}

void AppImpl::emit_text(const std::string& event, const std::string& text) {
  // Read back only for the back end's own listeners of the event, when it has any.
  bool heard = false;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, entry] : listeners_)
      if (entry.first == event) heard = true;
  }
  emit_script(event, event_text_script(event, text), heard ? kivo::json::parse_or_discarded(text) : Json());
}

void AppImpl::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  std::string script = event_script(event, payload);
  post([this, label, script = std::move(script)] {
    if (!app_alive(this)) return;
    if (auto* w = window_impl(label)) w->deliver(script);
  });
}

void AppImpl::emit_to_ordered(const std::string& label, const std::string& event,
                              const nlohmann::ordered_json& payload) {
  std::string script =
      event_text_script(event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  post([this, label, script = std::move(script)] {
    if (!app_alive(this)) return;
    if (auto* w = window_impl(label)) w->deliver(script);
  });
}

void AppImpl::emit_to_checked(const std::string& label, const std::string& event, const Json& payload,
                              std::function<void(const std::string& why)> undelivered) {
  std::string script = event_script(event, payload);
  post([this, label, event, script = std::move(script), undelivered = std::move(undelivered)] {
    if (!app_alive(this)) return;
    auto* w = window_impl(label);
    const char* why = !w                         ? "the window is not open"
                      : w->page_gone_            ? "its page has gone away"
                      : !on_app_origin(w->url()) ? "it does not show kivo's interface"
                                                 : nullptr;
    if (why) {
      if (undelivered) undelivered(why);
      return;
    }
    startup::page_event(event);
    w->deliver(script);
  });
}

void AppImpl::menu_event(const std::string& id) {
  post([this, id] {
    if (app_alive(this) && menu_hook_) menu_hook_(*this, id);
  });
}

std::uint64_t AppImpl::listen(const std::string& event, Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  auto id = next_listener_++;
  listeners_.emplace(id, std::make_pair(event, std::make_shared<Listener>(std::move(listener))));
  return id;
}

void AppImpl::unlisten(std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

std::string AppImpl::event_script(const std::string& event, const Json& payload) const {
  return event_text_script(event, dump_json(payload));
}

std::string AppImpl::event_text_script(const std::string& event, const std::string& payload_text) const {
  return fmt::format("window.__KIVO_INTERNALS__&&window.__KIVO_INTERNALS__.__deliver(0,{},{});", js_string(event),
                     js_string(payload_text));
}

void AppImpl::call_listeners(const std::string& event, const Json& payload) {
  std::vector<std::shared_ptr<Listener>> hit;
  {
    std::lock_guard lock(listeners_mutex_);
    for (auto& [id, entry] : listeners_)
      if (entry.first == event) hit.push_back(entry.second);
  }
  for (auto& l : hit) (*l)(payload);
}

// ---------------------------------------------------------------------------------------
// Windows.

Result<Window*> AppImpl::create_window(const WindowSettings& settings) {
  if (!on_main_thread()) return call_on_main([&] { return create_window(settings); });
  if (settings.label.empty()) return fail("a window needs a label");
  if (windows_.count(settings.label)) return fail(fmt::format("a window with label `{}` already exists", settings.label));
  WindowSettings built = settings;
  for (auto& p : plugins_) p->on_window_building(*this, built);
  auto w = std::make_unique<WindowImpl>(this, built);
  Window* raw = w.get();
  windows_.emplace(settings.label, std::move(w));
  return raw;
}

Window* AppImpl::window(const std::string& label) {
  if (!on_main_thread()) return call_on_main([&] { return window(label); });
  return window_impl(label);
}

std::vector<std::string> AppImpl::window_labels() const {
  if (!on_main_thread()) return call_on_main([&] { return window_labels(); });
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

std::vector<Monitor> AppImpl::monitors() const {
  if (!on_main_thread()) return call_on_main([&] { return monitors(); });
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    int scale = gdk_monitor_get_scale_factor(m);
    out.push_back(Monitor{r.x * scale, r.y * scale, r.width * scale, r.height * scale, static_cast<double>(scale)});
  }
  return out;
}

void AppImpl::window_event(const std::string& label, WindowEvent& ev) {
  for (auto& p : plugins_) p->on_window_event(*this, label, ev);
  if (window_hook_) window_hook_(*this, label, ev);
}

void AppImpl::window_destroyed(WindowImpl* w) {
  auto it = windows_.find(w->label());
  if (it == windows_.end() || it->second.get() != w) return;
  WindowEvent ev{WindowEventKind::Destroyed, Json::object()};
  window_event(w->label(), ev);
  // The players of the window's pages are gone: their media files close and their addresses
  // stop answering now, not once later registrations push them out.
  http::media::release_window(w->label());
  // Freed after this signal has finished with the object.
  post([owned = std::shared_ptr<WindowImpl>(std::move(it->second))] {});
  windows_.erase(it);
  if (windows_.empty() && !tearing_down_ && running_) {
    RunEvent re{RunEventKind::ExitRequested, std::nullopt, false};
    if (run_hook_) run_hook_(*this, re);
    if (!re.prevent) finish(0);
  }
}

bool AppImpl::offer_navigation(const std::string& label, const std::string& uri) {
  for (auto& p : plugins_)
    if (!p->on_navigation(*this, label, uri)) return false;
  return true;
}

std::vector<std::string> AppImpl::plugin_scripts() const {
  std::vector<std::string> out;
  for (auto& p : plugins_)
    if (auto s = p->init_script()) out.push_back(*s);
  return out;
}

// ---------------------------------------------------------------------------------------
// Ending.

void AppImpl::exit(int code) {
  if (!on_main_thread()) {
    post([this, code] {
      if (app_alive(this)) exit(code);
    });
    return;
  }
  RunEvent ev{RunEventKind::ExitRequested, code, false};
  if (run_hook_) run_hook_(*this, ev);
  if (ev.prevent) return;
  finish(code);
}

void AppImpl::restart(const std::filesystem::path& executable) {
  if (!on_main_thread()) {
    post([this, executable] {
      if (app_alive(this)) restart(executable);
    });
    return;
  }
  RunEvent ev{RunEventKind::ExitRequested, kRestartExitCode, false};
  if (run_hook_) run_hook_(*this, ev);
  if (ev.prevent) return;
  restart_to_ = executable.empty() ? start_executable_ : executable;
  finish(kRestartExitCode);
}

void AppImpl::finish(int code) {
  exit_code_ = code;
  if (running_) {
    running_ = false;
    // An exit asked for before the loop started only keeps the loop from starting.
    if (gtk_main_level() > 0) gtk_main_quit();
  }
}

}  // namespace impl

using impl::AppImpl;
using impl::WindowImpl;

// ---------------------------------------------------------------------------------------
// Builder.

// How long taking the application down waits for the page calls still running.
constexpr std::chrono::seconds kCallsEndLimit{10};

struct Builder::Impl {
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  CommandHandler command;
  std::function<Status(App&)> setup;
  std::function<void(App&, const std::string&, WindowEvent&)> window_hook;
  std::function<void(App&, const std::string&)> menu_hook;
  std::unique_ptr<AppImpl> app;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}

Builder::~Builder() {
  // Page calls hold the application through a plain pointer (Invocation::app): a body still
  // queued or running on a pool would look up its states in freed memory, and the lock it
  // takes there writes into whatever the allocator keeps in that place. The application is
  // freed only once they have all ended; one that outlasts the wait keeps it in memory.
  auto& app = impl_->app;
  if (!app || app->end_calls(kCallsEndLimit)) return;
  diag::warn("page calls were still running when the application was taken down; it stays in memory for them");
  app->close_windows();
  (void)app.release();
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  impl_->plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::scheme(const std::string& name, SchemeHandler handler) {
  impl_->schemes.emplace_back(name, std::move(handler));
  return *this;
}
Builder& Builder::command_handler(CommandHandler handler) {
  impl_->command = std::move(handler);
  return *this;
}
Builder& Builder::setup(std::function<Status(App&)> setup) {
  impl_->setup = std::move(setup);
  return *this;
}
Builder& Builder::on_window_event(std::function<void(App&, const std::string& label, WindowEvent&)> hook) {
  impl_->window_hook = std::move(hook);
  return *this;
}
Builder& Builder::on_menu_event(std::function<void(App&, const std::string& id)> hook) {
  impl_->menu_hook = std::move(hook);
  return *this;
}

Result<App*> Builder::build(Context context) {
  if (impl_->app) return fail("the application was already built");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  startup::step("gtk initialised");
  auto app = std::make_unique<AppImpl>(std::move(context));
  // An update may replace the file later; its path is what a restart starts again.
  if (auto exe = proc::exe_path()) app->start_executable_ = *exe;
  for (auto& [type, state] : pending_states_) app->adopt_state(type, state);
  pending_states_.clear();
  app->plugins_ = std::move(impl_->plugins);
  app->schemes_ = std::move(impl_->schemes);
  app->command_ = std::move(impl_->command);
  app->window_hook_ = std::move(impl_->window_hook);
  app->menu_hook_ = std::move(impl_->menu_hook);
  app->collect_shell_commands();
  TRY_VOID(app->init_web_context());
  startup::step("web context made");
  AppImpl* raw = app.get();
  impl_->app = std::move(app);
  // Plugins first, in registration order: the single-instance check must end a second
  // process before anything else of the application starts.
  for (auto& p : raw->plugins_) {
    auto status = p->init(*raw);
    if (!status) return fail(fmt::format("plugin {} failed: {}", p->name(), status.error()));
    startup::step(fmt::format("plugin {}", p->name()));
  }
  if (impl_->setup) {
    auto status = impl_->setup(*raw);
    if (!status) return fail(fmt::format("Failed to setup app: {}", status.error()));
  }
  return raw;
}

void Builder::run(App* app, std::function<void(App&, RunEvent&)> on_run_event) {
  auto* impl = static_cast<AppImpl*>(app);
  impl->run_hook_ = std::move(on_run_event);
  impl->running_ = true;
  RunEvent ready{RunEventKind::Ready, std::nullopt, false};
  if (impl->run_hook_) impl->run_hook_(*impl, ready);
  startup::step("main loop");
  if (impl->running_) gtk_main();
  for (auto& p : impl->plugins_) p->on_exit(*impl);
  close_main_queue();
  RunEvent done{RunEventKind::Exit, impl->exit_code_, false};
  if (impl->run_hook_) impl->run_hook_(*impl, done);
  std::fflush(stdout);
  std::fflush(stderr);
  // A restart hands over to a waiter that starts the program once this process is gone;
  // the process itself ends as after any exit it asked for, with success.
  int code = impl->exit_code_;
  if (impl->restart_to_) {
    impl::start_after_exit(*impl->restart_to_);
    code = 0;
  }
  // Pool threads and web processes are still running; destructors of static objects would
  // race with them, so the process ends here without running them.
  ::_exit(code);
}

// ---------------------------------------------------------------------------------------
// Native access.

namespace gtk {
GtkWindow* toplevel(Window& window) { return GTK_WINDOW(static_cast<WindowImpl&>(window).window_); }
GtkOverlay* overlay(Window& window) { return GTK_OVERLAY(static_cast<WindowImpl&>(window).overlay_); }
WebKitWebView* view(Window& window) { return static_cast<WindowImpl&>(window).view_; }
WebKitWebContext* web_context(App& app) { return static_cast<AppImpl&>(app).web_context_.get(); }
}  // namespace gtk

}  // namespace kivo::shell

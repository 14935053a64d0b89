/*
 * Hosts web pages in GTK windows with WebKit and connects them to native code. Builder gathers
 * plugins, schemes and hooks, build creates the one application object, and run drives the GTK
 * loop until the process ends. A page's message is checked for origin and nonce, turned into an
 * Invocation, and answered through a responder by a built-in, a plugin or the command handler;
 * events and channel messages travel the other way as scripts. GTK and WebKit objects belong to
 * the main thread, so other threads hand work over with post or call_on_main.
 */
#include "platform/shell/shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <set>

#include <fmt/format.h>
#include <sodium.h>

#include "platform/crypto/random.hpp"
#include "platform/diag.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/bridge_script.hpp"
#include "platform/shell/gobject.hpp"
#include "platform/shell/gtk_access.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::shell {
namespace {
// Declared ahead because AppImpl::on_ipc calls both from inside its class body, while their
// definitions stand further down with the signal handlers.
bool exit_on_command(const std::string& name);
void note_command(const std::string& name);

// Bytes of randomness in a page's bridge nonce: far beyond guessing by a frame that can
// post as often as it likes.
constexpr std::size_t kNonceBytes = 32;

// Deepest nesting of a command's arguments. Copying, comparing and writing a value recurse
// once per level; 512 levels stay far inside any thread's stack while no real call comes
// near it (the control socket stops at the same depth).
constexpr std::size_t kMaxArgsDepth = 512;

// Read when the web context is set up and again when each window is built, so it has to be set
// before Builder::build to take full effect.
std::atomic<bool> g_automation{false};

// Apps alive in this process. Work posted to the main thread checks here first, because
// a channel or scheme answer may arrive after its app was torn down (tests build several).
std::mutex g_apps_mutex;
std::set<const App*> g_apps;

// Compares the address only and never dereferences it, so a dangling pointer may be passed. The
// lock is gone when the answer returns; the answer stays true afterwards only if the application
// is destroyed on the thread that asks, which is why posted work asks from the main thread.
bool app_alive(const App* app) {
  std::lock_guard lock(g_apps_mutex);
  return g_apps.count(app) > 0;
}

std::string dump_json(const Json& value) {
  // Invalid UTF-8 in a string is replaced rather than failing the whole answer.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A plain prefix test would also accept a longer host that merely begins with the origin. The
// character after the prefix must therefore end the host part: the origin followed by
// "/index.html", "?q" or "#top" passes, the origin followed by ".example" does not.
bool on_app_origin(std::string_view uri) {
  std::string_view origin = kAppOrigin;
  if (!uri.starts_with(origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// Full addresses and about: or data: URLs pass unchanged; anything else is a path below the app
// origin. Leading slashes are stripped so exactly one separates the two parts: "index.html" and
// "//index.html" both give the origin plus "/index.html", and an empty string gives the origin
// plus "/".
std::string app_url(const std::string& url) {
  if (url.find("://") != std::string::npos || url.starts_with("about:") || url.starts_with("data:")) return url;
  std::string path = url;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  return fmt::format("{}/{}", kAppOrigin, path);
}

// A JSON string is also a valid script literal, quotes included, so the result is pasted into a
// script without adding quotes around it.
std::string js_string(const std::string& text) { return dump_json(Json(text)); }

// Marks a view whose committed document is an application page.
constexpr const char* kAppPageKey = "kivo-app-page";

class AppImpl;

// ---------------------------------------------------------------------------------------
// Answers to the page.

// The reply slot of one script message. Lives on the main thread only: every holder hands
// its reference back through a post, so the WebKit objects are released there.
struct ReplySlot {
  GPtr<JSCContext> context;
  WebKitScriptMessageReply* reply = nullptr;
  // A null reply means the reference was already given back, as the refusal path in on_ipc does,
  // and must not be dropped twice.
  ~ReplySlot() {
    if (reply) webkit_script_message_reply_unref(reply);
  }
};

// Answers one command exactly once, from whichever thread gets there first: the exchange on
// answered_ lets a single caller through and turns later answers into no-ops. Destroying the
// responder unanswered counts as a failure, so the page's promise does not stay pending.
class ReplyResponder final : public Responder {
 public:
  ReplyResponder(std::shared_ptr<ReplySlot> slot, std::string name) : slot_(std::move(slot)), name_(std::move(name)) {}
  ~ReplyResponder() override {
    auto slot = std::move(slot_);
    bool answer = !answered_.exchange(true);
    std::string text = fmt::format("Command {} ended without an answer", name_);
    // Posted even when an answer was already given: the lambda carries this object's reference to
    // the slot, so the WebKit objects are not released on a worker thread that happens to drop the
    // responder last.
    post([slot = std::move(slot), answer, text = std::move(text)] {
      if (answer) webkit_script_message_reply_return_error_message(slot->reply, text.c_str());
    });
  }

  // Answers cross as JSON text that the page parses: one string is cheap to hand over,
  // while a value built here as script objects costs per object, once to build and once
  // more to copy into the page.
  void resolve(Json value) override {
    if (answered_.exchange(true)) return;
    answer_text(dump_json(value));
  }

  // The text is passed on without a check, so the caller must supply valid JSON; the page parses
  // it just like the output of dump_json.
  void resolve_json_text(std::string text) override {
    if (answered_.exchange(true)) return;
    answer_text(std::move(text));
  }

  // Bytes have no JSON form, so they travel as an object with one marker key: the bytes 1, 2, 3
  // become {"__kivoBytes__":"AQID"}. Base64 contains no character that JSON would need escaped,
  // which is why plain formatting is enough.
  void resolve_bytes(Bytes bytes) override {
    if (answered_.exchange(true)) return;
    std::string text = fmt::format("{{\"__kivoBytes__\":\"{}\"}}", glib::base64(bytes.data(), bytes.size()));
    answer_text(std::move(text));
  }

  void reject(std::string message) override {
    if (answered_.exchange(true)) return;
    post([slot = slot_, message = std::move(message)] {
      webkit_script_message_reply_return_error_message(slot->reply, message.c_str());
    });
  }

 private:
  // The JSC value is created inside the posted lambda because the script context belongs to the
  // main thread. It is built from a C string, so the text would end at a raw zero byte; dump_json
  // writes such a character as an escape.
  void answer_text(std::string text) {
    post([slot = slot_, text = std::move(text)] {
      auto v = GPtr<JSCValue>::adopt(jsc_value_new_string(slot->context.get(), text.c_str()));
      webkit_script_message_reply_return_value(slot->reply, v.get());
    });
  }

  std::shared_ptr<ReplySlot> slot_;
  std::string name_;
  std::atomic<bool> answered_{false};
};

// ---------------------------------------------------------------------------------------
// URI schemes.

struct SchemeSlot {
  WebKitURISchemeRequest* request = nullptr;
  ~SchemeSlot() {
    if (request) g_object_unref(request);
  }
};

// The scheme counterpart of ReplyResponder: the first answer wins, and the request's reference
// travels back to the main thread in a post. A handler may keep the responder and answer later
// from another thread.
class SchemeResponderImpl final : public SchemeResponder {
 public:
  explicit SchemeResponderImpl(std::shared_ptr<SchemeSlot> slot) : slot_(std::move(slot)) {}
  // WebKit keeps a load open until its request is finished, so a handler that drops the responder
  // without answering produces a "no answer" error here instead of a resource that never
  // completes.
  ~SchemeResponderImpl() override {
    bool answer = !answered_.exchange(true);
    post([slot = std::move(slot_), answer] {
      if (!answer) return;
      glib::Error err;
      *err.out() = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no answer");
      webkit_uri_scheme_request_finish_error(slot->request, err.get());
    });
  }

  void respond(SchemeResponse response) override {
    if (answered_.exchange(true)) return;
    post([slot = slot_, response = std::move(response)] {
      // g_bytes_new copies the body, so the stream stays valid after this lambda and its response
      // are gone, while WebKit may still be reading.
      glib::BytesPtr bytes(g_bytes_new(response.body.data(), response.body.size()));
      GPtr<GInputStream> stream = GPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
      GPtr<WebKitURISchemeResponse> r = GPtr<WebKitURISchemeResponse>::adopt(
          webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
      webkit_uri_scheme_response_set_status(r.get(), static_cast<guint>(response.status), nullptr);
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      // Appended rather than replaced, so a header name that occurs several times in the response
      // keeps all its values.
      for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
      // The response takes over ownership of the headers, so they are not freed here.
      webkit_uri_scheme_response_set_http_headers(r.get(), headers);
      // WebKit takes the media type and charset of a scheme response only from the
      // response's own content type, never from the Content-Type header: without it the
      // type is guessed from the path's extension and the charset falls back to
      // windows-1252. An address without an extension (the prototype shell's /shell/v1)
      // would be octet-stream, which a frame silently refuses to show, so the header's
      // value is handed over here as well.
      for (const auto& [name, value] : response.headers)
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
          webkit_uri_scheme_response_set_content_type(r.get(), value.c_str());
      webkit_uri_scheme_request_finish_with_response(slot->request, r.get());
    });
  }

 private:
  std::shared_ptr<SchemeSlot> slot_;
  std::atomic<bool> answered_{false};
};

// ---------------------------------------------------------------------------------------
// Windows.

class WindowImpl final : public Window {
 public:
  WindowImpl(AppImpl* app, const WindowSettings& s);
  ~WindowImpl() override;

  const std::string& label() const override { return label_; }
  void show() override { gtk_widget_show_all(window_); }
  void hide() override { gtk_widget_hide(window_); }
  void set_title(const std::string& title) override { gtk_window_set_title(GTK_WINDOW(window_), title.c_str()); }
  void move_to(int x, int y) override { gtk_window_move(GTK_WINDOW(window_), x, y); }
  void resize(int width, int height) override { gtk_window_resize(GTK_WINDOW(window_), width, height); }
  // Half of the free space goes on each side, offset by the monitor's own origin: on a monitor at
  // x 1920 and 1920 wide, an 800 wide window lands at 1920 + (1920 - 800) / 2 = 2480.
  void center() override {
    auto monitors = monitor_geometry();
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    gtk_window_move(GTK_WINDOW(window_), monitors.x + (monitors.width - w) / 2, monitors.y + (monitors.height - h) / 2);
  }
  void unminimize() override { gtk_window_deiconify(GTK_WINDOW(window_)); }
  void focus() override { gtk_window_present(GTK_WINDOW(window_)); }
  void set_fullscreen(bool on) override {
    if (on) gtk_window_fullscreen(GTK_WINDOW(window_));
    else gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
  // The frame extents include the window manager's decorations but exist only once the widget is
  // realized; before that GTK's own idea of the position is the best available.
  std::pair<int, int> outer_position() const override {
    GdkWindow* gw = gtk_widget_get_window(window_);
    if (gw) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gw, &r);
      return {r.x, r.y};
    }
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return {x, y};
  }
  std::pair<int, int> outer_size() const override {
    GdkWindow* gw = gtk_widget_get_window(window_);
    if (gw) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gw, &r);
      return {r.width, r.height};
    }
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    return {w, h};
  }
  std::pair<int, int> inner_size() const {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    return {w, h};
  }
  bool is_visible() const override { return gtk_widget_get_visible(window_); }
  bool is_minimized() const override { return state_has(GDK_WINDOW_STATE_ICONIFIED); }
  bool is_maximized() const { return gtk_window_is_maximized(GTK_WINDOW(window_)); }
  bool is_fullscreen() const override { return state_has(GDK_WINDOW_STATE_FULLSCREEN); }
  double scale_factor() const override { return gtk_widget_get_scale_factor(window_); }
  std::string title() const override {
    const char* t = gtk_window_get_title(GTK_WINDOW(window_));
    return t ? t : "";
  }
  bool is_focused() const override { return gtk_window_is_active(GTK_WINDOW(window_)); }
  // Goes through the delete-event and so through on_delete, where the hook or the page may keep
  // the window open. Use destroy to skip that question.
  void close() override { gtk_window_close(GTK_WINDOW(window_)); }
  // on_destroy sets window_ to null, so a second call does nothing.
  void destroy() override {
    if (window_) gtk_widget_destroy(window_);
  }
  // Runs without a completion callback, so script errors go unnoticed here; send_close_request
  // evaluates its script itself because it needs the outcome.
  void eval(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  std::string url() const override {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
  }

  // Scripts from the back end reach only pages of the app origin: a foreign page in the
  // same view could otherwise define the internals object itself and read every event.
  void deliver(const std::string& script) {
    if (on_app_origin(url())) eval(script);
  }
  void queue_channel(std::uint64_t id, std::string message);
  // Hands a close request to the page; its veto needs a live page that takes the request.
  void send_close_request();
  // A new document starts with no close listener and nothing pending.
  void page_committed() {
    // Without this reset a page that never registered a close listener would inherit the previous
    // document's veto, and a reload after a crash would still count as gone.
    page_handles_close_ = false;
    close_unanswered_ = false;
    page_gone_ = false;
  }
  // sodium_memcmp compares a fixed number of bytes, so the lengths must agree first. It takes the
  // same time wherever the first difference lies, which keeps the timing from revealing a partly
  // correct nonce.
  bool nonce_matches(const std::string& candidate) const {
    return candidate.size() == nonce_.size() && sodium_memcmp(candidate.data(), nonce_.data(), nonce_.size()) == 0;
  }
  // The bridge handler can be called by a frame as often as it likes, so one warning per window
  // keeps the log from being flooded. The flag is not reset when a new document loads.
  void note_refusal(const char* why) {
    if (refusal_logged_) return;
    refusal_logged_ = true;
    diag::warn("refused a command in window {} ({}); further refusals there are not logged", label_, why);
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The page listens to close requests and decides about closing itself.
  bool page_handles_close_ = false;
  // A close request went to the page and the page has not taken it yet (busy or hung).
  bool close_unanswered_ = false;
  // The page's web process ended; nothing can veto a close any more.
  bool page_gone_ = false;

 private:
  // A window that is not realized has no GdkWindow and therefore none of these states, so the
  // answer is false rather than an error.
  bool state_has(GdkWindowState flag) const {
    GdkWindow* gw = gtk_widget_get_window(window_);
    return gw && (gdk_window_get_state(gw) & flag);
  }
  // Takes the monitor the window is on, then the primary one, then the first. A display need not
  // name a primary monitor, and if there is no monitor at all a 1280 by 800 area at the origin
  // stands in, so center still has something to calculate with.
  GdkRectangle monitor_geometry() const {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gw = gtk_widget_get_window(window_);
    GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(display, gw) : gdk_display_get_primary_monitor(display);
    if (!m) m = gdk_display_get_monitor(display, 0);
    GdkRectangle r{0, 0, 1280, 800};
    if (m) gdk_monitor_get_geometry(m, &r);
    return r;
  }
  void flush_channels();

  AppImpl* app_;
  std::string label_;
  std::string nonce_;
  bool refusal_logged_ = false;
  // Channel messages waiting for flush_channels, in arrival order. Together with
  // channel_flush_posted_ this is touched on the main thread only, hence no lock.
  std::vector<std::pair<std::uint64_t, std::string>> pending_channel_;
  bool channel_flush_posted_ = false;
  friend class AppImpl;
};

// ---------------------------------------------------------------------------------------
// The application.

class AppImpl final : public App {
 public:
  AppImpl(Context ctx) : ctx_(std::move(ctx)) {
    std::lock_guard lock(g_apps_mutex);
    g_apps.insert(this);
  }
  ~AppImpl() override {
    {
      // Leaves the set before anything else is torn down, so that posted work which runs later
      // finds the application gone and does not touch its members.
      std::lock_guard lock(g_apps_mutex);
      g_apps.erase(this);
    }
    tearing_down_ = true;
    // The map is emptied first, so window_destroyed finds no entry for these windows and returns
    // at once: no Destroyed events and no exit request come out of a teardown.
    auto windows = std::move(windows_);
    for (auto& [label, w] : windows) w->destroy();
  }

  const Context& context() const override { return ctx_; }
  // A second state of the same type replaces the first. Builder::build calls this before it
  // initialises the plugins, so their init can already rely on the states.
  void adopt_state(std::type_index type, std::shared_ptr<void> state) {
    std::lock_guard lock(states_mutex_);
    states_[type] = std::move(state);
  }

  // Reaches pages and native listeners by different routes: pages get the script later on the main
  // thread, while listeners run right here, on the caller's thread, before emit returns. The
  // script is built up front so the payload reference need not outlive the call.
  void emit(const std::string& event, const Json& payload) override {
    std::string script = event_script(event, payload);
    post([this, script = std::move(script)] {
      if (!app_alive(this)) return;
      for (auto& [label, w] : windows_) w->deliver(script);
    });
    call_listeners(event, payload);
  }

  // Addresses a page only; native listeners are not called, and a label without a window is
  // silently ignored.
  void emit_to(const std::string& label, const std::string& event, const Json& payload) override {
    std::string script = event_script(event, payload);
    post([this, label, script = std::move(script)] {
      if (!app_alive(this)) return;
      auto it = windows_.find(label);
      if (it != windows_.end()) it->second->deliver(script);
    });
  }

  // Runs undelivered on the main thread when the window is missing, its web process has ended or
  // it shows a foreign page. Otherwise the script is merely handed to the view, so silence does
  // not prove that the page handled the event. If the application itself is gone, neither happens.
  void emit_to_checked(const std::string& label, const std::string& event, const Json& payload,
                       std::function<void()> undelivered) override {
    std::string script = event_script(event, payload);
    post([this, label, script = std::move(script), undelivered = std::move(undelivered)] {
      if (!app_alive(this)) return;
      auto it = windows_.find(label);
      if (it == windows_.end() || it->second->page_gone_ || !on_app_origin(it->second->url())) {
        if (undelivered) undelivered();
        return;
      }
      it->second->deliver(script);
    });
  }

  void menu_event(const std::string& id) override {
    post([this, id] {
      if (app_alive(this) && menu_hook_) menu_hook_(*this, id);
    });
  }

  std::uint64_t listen(const std::string& event, Listener listener) override {
    std::lock_guard lock(listeners_mutex_);
    auto id = next_listener_++;
    // Held by shared_ptr so that call_listeners can keep a listener alive while it runs, even if
    // unlisten removes it meanwhile.
    listeners_.emplace(id, std::make_pair(event, std::make_shared<Listener>(std::move(listener))));
    return id;
  }

  void unlisten(std::uint64_t id) override {
    std::lock_guard lock(listeners_mutex_);
    listeners_.erase(id);
  }

  Result<Window*> create_window(const WindowSettings& settings) override {
    // Off the main thread the call repeats itself there and waits for the result; the second pass
    // gets past this line. The lambda borrows the caller's arguments by reference, which works
    // because the caller does not return before it has finished.
    if (!on_main_thread()) return call_on_main([&] { return create_window(settings); });
    if (settings.label.empty()) return fail("a window needs a label");
    if (windows_.count(settings.label)) return fail(fmt::format("a window with label `{}` already exists", settings.label));
    // The constructor already builds, shows and starts loading the window, but the entry is added
    // only afterwards. A hook that fires in between cannot find the window by its label yet.
    auto w = std::make_unique<WindowImpl>(this, settings);
    Window* raw = w.get();
    // The map owns the window from here on. The returned raw pointer is valid until the window is
    // destroyed, so callers that wait should look it up again by label.
    windows_.emplace(settings.label, std::move(w));
    return raw;
  }

  Window* window(const std::string& label) override {
    if (!on_main_thread()) return call_on_main([&] { return window(label); });
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  std::vector<std::string> window_labels() const override {
    if (!on_main_thread()) return call_on_main([&] { return window_labels(); });
    std::vector<std::string> out;
    for (const auto& [label, w] : windows_) out.push_back(label);
    return out;
  }

  std::vector<Monitor> monitors() const override {
    if (!on_main_thread()) return call_on_main([&] { return monitors(); });
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      int scale = gdk_monitor_get_scale_factor(m);
      // GDK reports logical pixels, the result is in device pixels: 1920 by 1080 at scale 2
      // becomes 3840 by 2160. The position is scaled by the same monitor's factor.
      out.push_back(Monitor{r.x * scale, r.y * scale, r.width * scale, r.height * scale, static_cast<double>(scale)});
    }
    return out;
  }

  // The run hook may veto by setting prevent, in which case the process simply carries on. Off the
  // main thread the request is only posted, so the caller continues and cannot tell whether it was
  // granted.
  void exit(int code) override {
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

  // -- internals --------------------------------------------------------------------

  Status init_web_context() {
    web_context_ = GPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    WebKitWebContext* ctx = web_context_.get();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    auto add_scheme = [&](const std::string& name) {
      webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    };
    add_scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(ctx, kAppScheme, &AppImpl::on_app_scheme, this, nullptr);
    // WebKit keeps the address of each handler as its callback data. schemes_ must therefore not
    // grow or be reassigned after this loop, which is why build fills it first.
    for (auto& [name, handler] : schemes_) {
      add_scheme(name);
      webkit_web_context_register_uri_scheme(ctx, name.c_str(), &AppImpl::on_custom_scheme, &handler, nullptr);
    }
    if (automation()) {
      webkit_web_context_set_automation_allowed(ctx, TRUE);
      g_signal_connect(ctx, "automation-started", G_CALLBACK(&AppImpl::on_automation_started), this);
    }
    return {};
  }

  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<AppImpl*>(data);
    auto [req, responder] = scheme_call(app, request);
    auto serve = app->ctx_.serve_asset;
    if (!serve) {
      responder->respond(SchemeResponse{404, {{"Content-Type", "text/plain"}}, {}});
      return;
    }
    // Decompressing a large bundle takes milliseconds; keep it off the main thread.
    runtime::spawn([serve, req = std::move(req), responder = std::move(responder)] {
      responder->respond(serve(req.uri, req.origin));
    });
  }

  static void on_custom_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* handler = static_cast<SchemeHandler*>(data);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    // A request need not belong to a view, and the registration passes only the handler, so the
    // application is taken from the view and may be null; handlers must check req.app.
    AppImpl* app = view ? static_cast<AppImpl*>(g_object_get_data(G_OBJECT(view), "kivo-app")) : nullptr;
    auto [req, responder] = scheme_call(app, request);
    (*handler)(req, std::move(responder));
  }

  // Copies everything a handler may need out of the WebKit request while still on the main thread,
  // and pairs it with a responder that holds the request itself. Handlers can thus work on any
  // thread with plain data.
  static std::pair<SchemeRequest, std::shared_ptr<SchemeResponder>> scheme_call(AppImpl* app,
                                                                                WebKitURISchemeRequest* request) {
    SchemeRequest req;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    req.uri = uri ? uri : "";
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      if (const char* origin = soup_message_headers_get_one(h, "Origin")) req.origin = origin;
      soup_message_headers_foreach(
          h,
          [](const char* name, const char* value, gpointer out) {
            static_cast<std::vector<std::pair<std::string, std::string>>*>(out)->emplace_back(name, value);
          },
          &req.headers);
    }
    req.app = app;
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (view) {
      // Uses the mark set by on_load_changed and not the view's current address, which may already
      // name the next page while the old document is still making requests.
      req.app_page = app && g_object_get_data(G_OBJECT(view), kAppPageKey) != nullptr;
      if (const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "kivo-label"))) req.window = label;
      // Requests a page makes for itself (sub-resources of same-origin documents) carry
      // no Origin header; the view's page is the asker then.
      if (req.origin.empty()) {
        const char* page = webkit_web_view_get_uri(view);
        if (page && on_app_origin(page)) req.origin = kAppOrigin;
      }
    }
    auto slot = std::make_shared<SchemeSlot>();
    // The extra reference keeps the request alive until an answer is posted, however long the
    // handler takes; SchemeSlot gives it back.
    slot->request = static_cast<WebKitURISchemeRequest*>(g_object_ref(request));
    return {std::move(req), std::make_shared<SchemeResponderImpl>(std::move(slot))};
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* app = static_cast<AppImpl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->ctx_.product_name.empty() ? "kivo" : app->ctx_.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Missing parts stay zero, so "2.5" is reported as 2.5.0. A version that does not start with a
    // number leaves the field unset.
    if (std::sscanf(app->ctx_.version.c_str(), "%u.%u.%u", &major, &minor, &micro) >= 1)
      webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&AppImpl::on_automation_create_view), app);
  }

  // Hands out an existing view instead of creating one: the window labelled "main" if there is
  // one, otherwise the first by label, or null when no window is open. The window constructor
  // marks only "main" as controlled by automation.
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* app = static_cast<AppImpl*>(data);
    auto it = app->windows_.find("main");
    if (it == app->windows_.end()) {
      if (app->windows_.empty()) return nullptr;
      it = app->windows_.begin();
    }
    return it->second->view_;
  }

  // A script message from a view: the bridge's command call.
  void on_ipc(WindowImpl& w, JSCValue* message, WebKitScriptMessageReply* reply) {
    auto slot = std::make_shared<ReplySlot>();
    slot->context = GPtr<JSCContext>::ref(jsc_value_get_context(message));
    slot->reply = webkit_script_message_reply_ref(reply);

    auto refuse = [&](const char* why) {
      w.note_refusal(why);
      webkit_script_message_reply_return_error_message(reply, "Command refused: the caller is not the application page");
      // This path gives back the reference taken above by itself, so the slot must forget the
      // pointer or its destructor would release it a second time.
      slot->reply = nullptr;
      webkit_script_message_reply_unref(reply);
    };
    // Only the application's own page may call; the handler is reachable from every frame,
    // so the view's document must be ours and the call must carry the page's nonce.
    if (!on_app_origin(w.url())) return refuse("the page is not on the app origin");
    if (!jsc_value_is_object(message)) return refuse("malformed message");
    std::string nonce = string_property(message, "n");
    if (!w.nonce_matches(nonce)) return refuse("missing or wrong nonce");

    Invocation inv;
    inv.name = string_property(message, "c");
    if (exit_on_command(inv.name)) _exit(0);
    note_command(inv.name);
    inv.window = w.label();
    inv.app = this;
    // From here the responder owns the slot and the local pointer is empty, so refuse must not be
    // used any more; later failures are reported through inv.responder.
    inv.responder = std::make_shared<ReplyResponder>(std::move(slot), inv.name);

    GPtr<JSCValue> bytes = GPtr<JSCValue>::adopt(jsc_value_object_get_property(message, "b"));
    // A string in "b" takes precedence and "a" is then not read; the handler finds the bytes in
    // inv.raw and an empty object as its arguments.
    if (bytes && jsc_value_is_string(bytes.get())) {
      std::string text = string_property(message, "b");
      gsize size = 0;
      std::unique_ptr<guchar, void (*)(gpointer)> data(g_base64_decode(text.c_str(), &size), g_free);
      inv.raw = Bytes(data.get(), data.get() + size);
      inv.args = Json::object();
    } else {
      std::string text = string_property(message, "a");
      // Measured before parsing: the parser itself would build a value of any depth.
      if (json::nesting_depth(text, kMaxArgsDepth) > kMaxArgsDepth) {
        inv.responder->reject(fmt::format("invalid args for command `{}`: nesting deeper than {} levels", inv.name,
                                          kMaxArgsDepth));
        return;
      }
      // Absent or empty arguments count as an empty object. Exceptions are switched off for the
      // parser, so bad text comes back as a discarded value, which is tested next.
      inv.args = text.empty() ? Json::object() : Json::parse(text, nullptr, false);
      if (inv.args.is_discarded()) {
        inv.responder->reject(fmt::format("invalid args for command `{}`: not JSON", inv.name));
        return;
      }
    }
    dispatch(std::move(inv));
  }

  static std::string string_property(JSCValue* object, const char* name) {
    GPtr<JSCValue> v = GPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    // A missing property and one of another type both yield an empty string. For the nonce this
    // leads to a refusal, for the command name to a "not found" answer further on.
    if (!v || !jsc_value_is_string(v.get())) return {};
    return glib::take(jsc_value_to_string(v.get()));
  }

  // Names starting with "plugin:" are handled right here on the main thread, because they touch
  // windows. The others run on a pool thread, so the command handler may block but must reach
  // windows through the App interface.
  void dispatch(Invocation inv) {
    if (inv.name.starts_with("plugin:")) {
      handle_shell_command(inv);
      return;
    }
    if (!command_) {
      inv.responder->reject(fmt::format("Command {} not found", inv.name));
      return;
    }
    runtime::spawn([handler = command_, inv = std::move(inv)]() mutable {
      // False from the handler means that it does not know the command. Had it answered all the
      // same, this rejection would have no effect, since the responder lets only the first answer
      // through.
      if (!handler(inv)) inv.responder->reject(fmt::format("Command {} not found", inv.name));
    });
  }

  void handle_shell_command(Invocation& inv) {
    std::optional<Json> scopes;
    if (ctx_.allow_plugin_command) scopes = ctx_.allow_plugin_command(inv.name, inv.window);
    // Closed by default: without an allow_plugin_command callback, scopes stays empty and every
    // plugin command is refused, the built-in ones included. What the callback returns is passed
    // on to the plugins.
    if (!scopes) {
      inv.responder->reject(fmt::format("Command {} not allowed by ACL", inv.name));
      return;
    }
    // Built-ins come first and plugins follow in registration order; the first to return true ends
    // the search, so a plugin cannot replace a command that is answered here.
    if (builtin_command(inv)) return;
    for (auto& plugin : plugins_) {
      if (plugin->on_command(*this, inv, *scopes)) return;
    }
    inv.responder->reject(fmt::format("Command {} not found", inv.name));
  }

  // Splits the name at the bar: "plugin:window|set_title" gives the component "window" and the
  // command "set_title". Returns true once an answer has been given, be it a value or a rejection,
  // and false to let the plugins try. An unknown command of a known component returns false too,
  // so a plugin can extend a component.
  bool builtin_command(Invocation& inv) {
    std::string_view name = inv.name;
    // Relies on dispatch having checked the prefix. The views cut from the name point into
    // inv.name, so inv must not be moved while they are in use.
    name.remove_prefix(std::string_view("plugin:").size());
    auto bar = name.find('|');
    if (bar == std::string_view::npos) return false;
    std::string_view component = name.substr(0, bar), cmd = name.substr(bar + 1);
    const Json& args = inv.args;
    auto str_arg = [&](const char* key) -> std::optional<std::string> {
      if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
      return std::nullopt;
    };
    auto& r = *inv.responder;

    if (component == "event") {
      if (cmd == "emit") {
        auto event = str_arg("event");
        if (!event) return r.reject(missing_key(inv.name, "event")), true;
        // Reading "payload" with a default requires args to be an object; finding the event name
        // above has already established that. A missing payload is sent as null.
        emit(*event, args.value("payload", Json()));
        r.resolve(nullptr);
        return true;
      }
      if (cmd == "emit_to") {
        auto event = str_arg("event");
        if (!event) return r.reject(missing_key(inv.name, "event")), true;
        std::string target;
        // The target may be a plain string, an object with a label, or a separate "label"
        // argument, tried in that order. An empty result is rejected because no window has an
        // empty label.
        if (auto t = str_arg("target")) target = *t;
        else if (args.is_object() && args.contains("target") && args["target"].is_object())
          target = args["target"].value("label", "");
        else if (auto l = str_arg("label")) target = *l;
        if (target.empty()) return r.reject(missing_key(inv.name, "target")), true;
        emit_to(target, *event, args.value("payload", Json()));
        r.resolve(nullptr);
        return true;
      }
      // The page keeps its own listener table; the back end learns only whether the page
      // decides about closing its window, which changes what a close request does.
      if (cmd == "listen" || cmd == "unlisten") {
        if (str_arg("event") == kCloseRequestedEvent) {
          auto it = windows_.find(inv.window);
          if (it != windows_.end()) it->second->page_handles_close_ = cmd == "listen";
        }
        // The numbers only need to be distinct for the pages, which share this one counter; they
        // are unrelated to the ids that listen hands out to native code.
        if (cmd == "listen") return r.resolve(Json(next_page_listener_++)), true;
        return r.resolve(nullptr), true;
      }
      return false;
    }

    if (component == "app") {
      if (cmd == "version") return r.resolve(ctx_.version), true;
      if (cmd == "name") return r.resolve(ctx_.product_name), true;
      if (cmd == "identifier") return r.resolve(ctx_.identifier), true;
      return false;
    }

    if (component == "window" || component == "webview") {
      if (cmd == "get_all_windows" || cmd == "get_all_webviews") return r.resolve(Json(window_labels())), true;
      // Without a label the command applies to the window it came from; with one, a page can act
      // on any other window.
      std::string label = str_arg("label").value_or(inv.window);
      auto it = windows_.find(label);
      if (it == windows_.end()) return r.reject(fmt::format("window not found: {}", label)), true;
      WindowImpl& w = *it->second;
      GtkWindow* gw = GTK_WINDOW(w.window_);
      if (cmd == "close") return w.close(), r.resolve(nullptr), true;
      // The answer is given first, because destroying the window removes it from windows_ and w
      // must not be used after that. With a close listener on the page this is how it closes for
      // good: "close" would only send it another close request.
      if (cmd == "destroy") return r.resolve(nullptr), w.destroy(), true;
      if (cmd == "set_title") {
        auto title = str_arg("value");
        if (!title) title = str_arg("title");
        if (!title) return r.reject(missing_key(inv.name, "value")), true;
        w.set_title(*title);
        return r.resolve(nullptr), true;
      }
      if (cmd == "set_focus") return w.focus(), r.resolve(nullptr), true;
      if (cmd == "unminimize") return w.unminimize(), r.resolve(nullptr), true;
      if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") {
        if (w.is_maximized()) gtk_window_unmaximize(gw);
        else gtk_window_maximize(gw);
        return r.resolve(nullptr), true;
      }
      if (cmd == "start_dragging") {
        start_drag(w);
        return r.resolve(nullptr), true;
      }
      if (cmd == "set_theme") return r.resolve(nullptr), true;
      if (cmd == "theme") {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return r.resolve(dark ? "dark" : "light"), true;
      }
      if (cmd == "title") return r.resolve(std::string(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "")), true;
      if (cmd == "is_maximized") return r.resolve(w.is_maximized()), true;
      if (cmd == "is_minimized") return r.resolve(w.is_minimized()), true;
      if (cmd == "is_fullscreen") return r.resolve(w.is_fullscreen()), true;
      if (cmd == "is_focused") return r.resolve(w.is_focused()), true;
      if (cmd == "is_visible") return r.resolve(w.is_visible()), true;
      if (cmd == "is_resizable") return r.resolve(static_cast<bool>(gtk_window_get_resizable(gw))), true;
      if (cmd == "is_decorated") return r.resolve(static_cast<bool>(gtk_window_get_decorated(gw))), true;
      if (cmd == "scale_factor") return r.resolve(gtk_widget_get_scale_factor(w.window_)), true;
      if (cmd == "inner_size" || cmd == "outer_size" || cmd == "webview_size") {
        // The window reports logical pixels and the page receives device pixels: an inner size of
        // 800 by 600 at scale 2 is answered as 1600 by 1200.
        int scale = gtk_widget_get_scale_factor(w.window_);
        auto [width, height] = cmd == "outer_size" ? w.outer_size() : w.inner_size();
        return r.resolve(Json{{"width", width * scale}, {"height", height * scale}}), true;
      }
      if (cmd == "inner_position" || cmd == "outer_position" || cmd == "webview_position") {
        int scale = gtk_widget_get_scale_factor(w.window_);
        auto [x, y] = w.outer_position();
        return r.resolve(Json{{"x", x * scale}, {"y", y * scale}}), true;
      }
      return false;
    }
    return false;
  }

  static std::string missing_key(const std::string& command, const char* key) {
    return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command, command,
                       key);
  }

  // The mouse press happened inside the web content, so there is no GTK event at hand to start
  // from. The pointer's current position and button 1 are given to the window manager instead,
  // which then moves the window until the button is released.
  void start_drag(WindowImpl& w) {
    GdkDisplay* display = gtk_widget_get_display(w.window_);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w.window_), 1, x, y, GDK_CURRENT_TIME);
  }

  // The payload travels as a string of JSON text that the page parses: the page's JSON
  // reader is far quicker than compiling the same value as a script literal.
  std::string event_script(const std::string& event, const Json& payload) const {
    return fmt::format("window.__KIVO_INTERNALS__&&window.__KIVO_INTERNALS__.__deliver(0,{},{});", js_string(event),
                       js_string(dump_json(payload)));
  }

  // Collects the matching listeners under the lock and calls them after releasing it, so a
  // listener may itself call listen, unlisten or emit without a deadlock. One that is removed
  // during the round can still be called once more.
  void call_listeners(const std::string& event, const Json& payload) {
    std::vector<std::shared_ptr<Listener>> hit;
    {
      std::lock_guard lock(listeners_mutex_);
      for (auto& [id, entry] : listeners_)
        if (entry.first == event) hit.push_back(entry.second);
    }
    for (auto& l : hit) (*l)(payload);
  }

  void window_event(const std::string& label, WindowEvent& ev) {
    if (window_hook_) window_hook_(*this, label, ev);
  }

  // Called from the destroy signal. Comparing the pointer as well as the label keeps a window that
  // has already left the map, or been succeeded by another of the same name, from being reported
  // again.
  void window_destroyed(WindowImpl* w) {
    auto it = windows_.find(w->label());
    if (it == windows_.end() || it->second.get() != w) return;
    WindowEvent ev{WindowEventKind::Destroyed, Json::object()};
    // The hook runs while the entry is still in the map, but window_ is already null, so the hook
    // must not use the native window.
    window_event(w->label(), ev);
    // Freed after this signal has finished with the object.
    post([owned = std::shared_ptr<WindowImpl>(std::move(it->second))] {});
    windows_.erase(it);
    // Closing the last window asks to quit, with no exit code to tell it apart from an explicit
    // exit. A hook that sets prevent keeps the process running without windows.
    if (windows_.empty() && !tearing_down_ && running_) {
      RunEvent re{RunEventKind::ExitRequested, std::nullopt, false};
      if (run_hook_) run_hook_(*this, re);
      if (!re.prevent) finish(0);
    }
  }

  // Clearing running_ makes a second call harmless to the loop, although it still overwrites the
  // exit code that run will use.
  void finish(int code) {
    exit_code_ = code;
    if (running_) {
      running_ = false;
      gtk_main_quit();
    }
  }

  // The first plugin that returns false stops the navigation, and those after it are not asked.
  bool offer_navigation(const std::string& label, const std::string& uri) {
    for (auto& p : plugins_)
      if (!p->on_navigation(*this, label, uri)) return false;
    return true;
  }

  std::vector<std::string> plugin_scripts() const {
    std::vector<std::string> out;
    for (auto& p : plugins_)
      if (auto s = p->init_script()) out.push_back(*s);
    return out;
  }

  Context ctx_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  // web_context_ keeps pointers to these handlers. Members are destroyed in reverse order, so with
  // this one declared first the handlers outlive the application's reference to the context.
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  CommandHandler command_;
  std::function<void(App&, const std::string&, WindowEvent&)> window_hook_;
  std::function<void(App&, const std::string&)> menu_hook_;
  std::function<void(App&, RunEvent&)> run_hook_;
  GPtr<WebKitWebContext> web_context_;
  std::map<std::string, std::unique_ptr<WindowImpl>> windows_;
  std::mutex listeners_mutex_;
  std::map<std::uint64_t, std::pair<std::string, std::shared_ptr<Listener>>> listeners_;
  std::uint64_t next_listener_ = 1;
  std::uint64_t next_page_listener_ = 1;
  int exit_code_ = 0;
  bool running_ = false;
  bool tearing_down_ = false;
};

// ---------------------------------------------------------------------------------------
// Window construction and signals.

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  auto* app = static_cast<AppImpl*>(g_object_get_data(G_OBJECT(w->view_), "kivo-app"));
  WindowEvent ev{WindowEventKind::CloseRequested, Json::object()};
  app->window_event(w->label(), ev);
  if (ev.prevent) return TRUE;
  // The page may keep its window open only while it can still answer: a crashed page, or
  // one that has not even taken the previous close request, must not trap the user.
  if (w->page_handles_close_ && !w->page_gone_ && !w->close_unanswered_ && on_app_origin(w->url())) {
    w->send_close_request();
    return TRUE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // Noted at commit, not when a navigation starts: until then the old document is the one
  // making requests, whatever address the view already shows.
  const char* uri = webkit_web_view_get_uri(view);
  g_object_set_data(G_OBJECT(view), kAppPageKey, GINT_TO_POINTER(uri && on_app_origin(uri) ? 1 : 0));
  static_cast<WindowImpl*>(data)->page_committed();
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  auto* app = static_cast<AppImpl*>(g_object_get_data(G_OBJECT(w->view_), "kivo-app"));
  // Set to null before the application is told, so that destroy and the destructor leave the dying
  // widget alone from now on.
  w->window_ = nullptr;
  app->window_destroyed(w);
}

// Serves both focus-in and focus-out; the event itself says which of the two happened.
gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  auto* app = static_cast<AppImpl*>(g_object_get_data(G_OBJECT(w->view_), "kivo-app"));
  WindowEvent ev{event->in ? WindowEventKind::Focused : WindowEventKind::Blurred, Json::object()};
  app->window_event(w->label(), ev);
  return FALSE;
}

// GTK reports position and size in one event, so the hook gets a Moved and a Resized each time
// even if only one of them changed. Values are in device pixels: a width of 800 at scale 2 is
// reported as 1600.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  auto* app = static_cast<AppImpl*>(g_object_get_data(G_OBJECT(w->view_), "kivo-app"));
  int scale = gtk_widget_get_scale_factor(widget);
  WindowEvent moved{WindowEventKind::Moved, Json{{"x", event->x * scale}, {"y", event->y * scale}}};
  app->window_event(w->label(), moved);
  WindowEvent resized{WindowEventKind::Resized, Json{{"width", event->width * scale}, {"height", event->height * scale}}};
  app->window_event(w->label(), resized);
  return FALSE;
}

// The engine asks for the dragged data while a drag moves over the view and again at the
// drop; each time the file paths it carries are handed to the window hook, so the latest
// native drop onto the window is known by the time the page asks for its paths. The page
// itself only ever sees names and sizes.
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user) {
  auto* w = static_cast<WindowImpl*>(user);
  auto* app = static_cast<AppImpl*>(g_object_get_data(G_OBJECT(w->view_), "kivo-app"));
  if (!app || !data) return;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  Json paths = Json::array();
  for (gchar** u = uris; *u; ++u) {
    // Yields null for anything but a local file, such as a dragged web link. Those entries are
    // skipped, and a drag without a single file does not reach the hook.
    gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
    if (file) {
      paths.push_back(std::string(file));
      g_free(file);
    }
  }
  g_strfreev(uris);
  if (paths.empty()) return;
  WindowEvent ev{WindowEventKind::DragDrop, Json{{"paths", std::move(paths)}}};
  app->window_event(w->label(), ev);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Response decisions carry no navigation action, so the cast below would not fit them; FALSE
  // leaves them to WebKit's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* w = static_cast<WindowImpl*>(data);
  auto* app = static_cast<AppImpl*>(g_object_get_data(G_OBJECT(view), "kivo-app"));
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // Plugins see the address of new-window requests as well, before those are dropped below. A
  // plugin can therefore act on such a link, although no window opens for it here.
  if (!app->offer_navigation(w->label(), uri ? uri : "")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Pages never open native windows by themselves; the windows area creates them.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Emitted when a script closes its own view. It destroys the window directly, so on_delete does
// not run and no CloseRequested event is sent.
void on_view_close(WebKitWebView*, gpointer data) { static_cast<WindowImpl*>(data)->destroy(); }

// The cold-start benchmark measures process start up to the interface's first message; with
// this variable set the process ends right there, so the measurement needs no extra tooling.
bool exit_on_first_message() {
  // The environment is read once, at the first call; the same holds for the two functions below,
  // so later changes to the variables have no effect.
  static const bool on = g_getenv("KIVO_EXIT_ON_FIRST_MESSAGE") != nullptr;
  return on;
}

// The welcome-screen benchmark ends the process when the interface sends a named command,
// the one the page sends once its first screen has painted and answers input.
bool exit_on_command(const std::string& name) {
  static const char* wanted = g_getenv("KIVO_EXIT_ON_COMMAND");
  return wanted != nullptr && name == wanted;
}

// The memory benchmark waits, without ending the process, for the command that says the
// first screen is up; the shell notes it on standard error when asked.
void note_command(const std::string& name) {
  static const char* wanted = g_getenv("KIVO_NOTE_COMMAND");
  if (wanted != nullptr && name == wanted) diag::warn("command {}", name);
}

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  // Ends the process without destructors or exit handlers, and before the message is checked or
  // answered.
  if (exit_on_first_message()) _exit(0);
  auto* w = static_cast<WindowImpl*>(data);
  auto* app = static_cast<AppImpl*>(g_object_get_data(G_OBJECT(w->view_), "kivo-app"));
  app->on_ipc(*w, message, reply);
  return TRUE;
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<WindowImpl*>(data);
  // Makes on_delete stop asking the page and emit_to_checked report failure. The window stays
  // open, and page_committed clears the flag if a new document is loaded.
  w->page_gone_ = true;
  diag::warn("the web process of window {} ended ({})", w->label(),
             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
  return FALSE;
}

// The order matters: scripts and message handler go into the content manager, the view is created
// with it, signals are connected, and the load comes last, so the first document already has the
// bridge and none of its signals is missed.
WindowImpl::WindowImpl(AppImpl* app, const WindowSettings& s)
    : app_(app), label_(s.label), nonce_(crypto::random_hex(kNonceBytes)) {
  GPtr<WebKitUserContentManager> ucm = GPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  std::string bridge = detail::kBridgeScript;
  auto replace = [&](std::string_view key, const std::string& value) {
    auto pos = bridge.find(key);
    if (pos != std::string::npos) bridge.replace(pos, key.size(), value);
  };
  // The nonce goes in first, so a label that happens to contain the nonce marker cannot be
  // mistaken for the real place. Only the first occurrence of each marker is replaced. The label
  // brings its own quotes, while the nonce is inserted bare.
  replace("@NONCE@", nonce_);
  replace("@LABEL@", js_string(label_));
  auto add_script = [&](const std::string& source) {
    // Injected into the top frame only, so embedded frames get neither the bridge nor the nonce,
    // and at document start, before the page's own scripts can run.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm.get(), script);
    webkit_user_script_unref(script);
  };
  for (const auto& s : app->plugin_scripts()) add_script(s);
  add_script(bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm.get(), detail::kIpcHandlerName, nullptr);
  g_signal_connect(ucm.get(), (std::string("script-message-with-reply-received::") + detail::kIpcHandlerName).c_str(),
                   G_CALLBACK(on_ipc_message), this);

  bool automated = automation() && label_ == "main";
  // Web context, content manager and automation flag can be given to a view only at construction,
  // hence g_object_new with properties instead of setters afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context_.get(),
                                       "user-content-manager", ucm.get(), "is-controlled-by-automation",
                                       automated ? TRUE : FALSE, nullptr));
  g_object_set_data(G_OBJECT(view_), "kivo-app", app);
  g_object_set_data_full(G_OBJECT(view_), "kivo-label", g_strdup(label_.c_str()), g_free);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, automated || g_getenv("KIVO_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(window_);
  gtk_window_set_title(gw, s.title.c_str());
  gtk_window_set_default_size(gw, static_cast<int>(s.width), static_cast<int>(s.height));
  GdkGeometry hints{};
  int mask = 0;
  // One given bound is enough to set the hint, and the other must then mean "no limit": 0 for a
  // minimum and G_MAXSHORT for a maximum. With only a minimum width of 400, the hint is 400 by 0.
  if (s.min_width || s.min_height) {
    hints.min_width = static_cast<int>(s.min_width.value_or(0));
    hints.min_height = static_cast<int>(s.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (s.max_width || s.max_height) {
    hints.max_width = static_cast<int>(s.max_width.value_or(G_MAXSHORT));
    hints.max_height = static_cast<int>(s.max_height.value_or(G_MAXSHORT));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(gw, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(gw, s.resizable);
  gtk_window_set_decorated(gw, s.decorations);
  gtk_window_set_deletable(gw, s.closable);
  gtk_window_set_keep_above(gw, s.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, s.skip_taskbar);
  gtk_window_set_focus_on_map(gw, s.focus);
  // A position counts only when both coordinates are given, and it takes precedence over
  // centering.
  if (s.x && s.y) gtk_window_move(gw, static_cast<int>(*s.x), static_cast<int>(*s.y));
  else if (s.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  if (s.maximized) gtk_window_maximize(gw);
  if (s.fullscreen) gtk_window_fullscreen(gw);

  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), overlay_);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

  // The content is marked visible separately from the window. A window that starts hidden is still
  // realized, which gives it a native window, so queries for state and position work before it is
  // first shown.
  gtk_widget_show_all(overlay_);
  if (s.visible) gtk_widget_show_all(window_);
  else gtk_widget_realize(window_);

  webkit_web_view_load_uri(view_, app_url(s.url).c_str());
}

WindowImpl::~WindowImpl() {
  // window_ is still set only if the widget was not destroyed earlier. The window's handlers are
  // disconnected first, otherwise destroying it would call on_destroy with an object that is
  // already being taken apart.
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

// What the evaluation of a close request reports back to; the window may be gone by then.
struct CloseDelivery {
  AppImpl* app;
  std::string label;
  // Compared but never dereferenced: it tells whether the window now found under the label is
  // still the one that was asked.
  WindowImpl* window;
};

void WindowImpl::send_close_request() {
  // Set before the script is sent and cleared in the callback once the page has run it. A further
  // close request in the meantime goes past the page, see on_delete.
  close_unanswered_ = true;
  std::string script = app_->event_script(kCloseRequestedEvent, Json::object());
  auto* delivery = new CloseDelivery{app_, label_, this};
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        // Takes ownership at the top, so the record is freed on each of the early returns below.
        std::unique_ptr<CloseDelivery> d(static_cast<CloseDelivery*>(data));
        GError* err = nullptr;
        auto value = GPtr<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &err));
        bool taken = err == nullptr;
        g_clear_error(&err);
        // The callback can arrive after the application or the window has gone, so the application
        // is checked first and the window is looked up again before either is used.
        if (!app_alive(d->app)) return;
        auto* w = static_cast<WindowImpl*>(d->app->window(d->label));
        if (w != d->window) return;
        // The page ran the request: from now on it decides. A page that died before it
        // could take the request cannot decide any more, and the user asked to close.
        if (taken) w->close_unanswered_ = false;
        else w->destroy();
      },
      delivery);
}

// Only the first message of a burst posts a flush. Messages that arrive before it runs join the
// same list: three queued in a row cost one script evaluation, not three.
void WindowImpl::queue_channel(std::uint64_t id, std::string message) {
  pending_channel_.emplace_back(id, std::move(message));
  if (channel_flush_posted_) return;
  channel_flush_posted_ = true;
  // One script per burst: the page receives the queued messages in order in one call.
  post([app = app_, label = label_] {
    if (!app_alive(app)) return;
    auto* w = static_cast<WindowImpl*>(app->window(label));
    if (w) w->flush_channels();
  });
}

void WindowImpl::flush_channels() {
  // Cleared before sending, so a message queued after this flush posts a new one.
  channel_flush_posted_ = false;
  if (pending_channel_.empty()) return;
  std::string script = "window.__KIVO_INTERNALS__&&window.__KIVO_INTERNALS__.__deliver(1,[";
  bool first = true;
  for (auto& [id, msg] : pending_channel_) {
    if (!first) script += ',';
    first = false;
    // Each message as a string of JSON text, parsed by the page like an answer.
    script += fmt::format("[{},{}]", id, js_string(msg));
  }
  script += "]);";
  pending_channel_.clear();
  // If the window shows a foreign page by now, deliver sends nothing; the queue is already empty,
  // so these messages are dropped and not kept for a later page.
  deliver(script);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Channel.

std::optional<Channel> Channel::from_arg(App& app, const std::string& window, const Json& value) {
  if (!value.is_object() || !value.contains("__channel")) return std::nullopt;
  const Json& id = value["__channel"];
  if (!id.is_number_unsigned() && !(id.is_number_integer() && id.get<std::int64_t>() >= 0)) return std::nullopt;
  return Channel(&app, window, id.get<std::uint64_t>());
}

// May be called from any thread. The message is written to text before posting, so the main thread
// only moves a string, and it is dropped silently if the application or the window no longer
// exists.
void Channel::send(Json message) const {
  post([app = app_, window = window_, id = id_, text = dump_json(message)]() mutable {
    if (!app_alive(app)) return;
    auto* w = static_cast<WindowImpl*>(app->window(window));
    if (w) w->queue_channel(id, std::move(text));
  });
}

// ---------------------------------------------------------------------------------------
// Builder.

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
Builder::~Builder() = default;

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

// Can succeed only once per builder, since the collected parts are moved out. The returned pointer
// is not owned by the caller, so the builder must outlive its use.
Result<App*> Builder::build(Context context) {
  if (impl_->app) return fail("the application was already built");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  auto app = std::make_unique<AppImpl>(std::move(context));
  for (auto& [type, state] : pending_states_) app->adopt_state(type, state);
  pending_states_.clear();
  app->plugins_ = std::move(impl_->plugins);
  app->schemes_ = std::move(impl_->schemes);
  app->command_ = std::move(impl_->command);
  app->window_hook_ = std::move(impl_->window_hook);
  app->menu_hook_ = std::move(impl_->menu_hook);
  TRY_VOID(app->init_web_context());
  AppImpl* raw = app.get();
  // Stored before the plugins start, so after a failing plugin or setup the builder still owns the
  // application and another build is refused.
  impl_->app = std::move(app);
  // Plugins first, in registration order: the single-instance check must end a second
  // process before anything else of the application starts.
  for (auto& p : raw->plugins_) {
    auto status = p->init(*raw);
    if (!status) return fail(fmt::format("plugin {} failed: {}", p->name(), status.error()));
  }
  // Runs after all plugins are initialised, so it can create windows and use whatever the plugins
  // have set up.
  if (impl_->setup) {
    auto status = impl_->setup(*raw);
    if (!status) return fail(fmt::format("Failed to setup app: {}", status.error()));
  }
  return raw;
}

// Does not return to the caller. The hook sees Ready before the loop starts, possible
// ExitRequested events during it, and Exit with the final code at the end, when nothing can be
// prevented any more.
void Builder::run(App* app, std::function<void(App&, RunEvent&)> on_run_event) {
  auto* impl = static_cast<AppImpl*>(app);
  impl->run_hook_ = std::move(on_run_event);
  impl->running_ = true;
  RunEvent ready{RunEventKind::Ready, std::nullopt, false};
  if (impl->run_hook_) impl->run_hook_(*impl, ready);
  // The Ready hook may already have asked to exit, which clears running_. Entering the loop then
  // would wait for a quit that has already been spent.
  if (impl->running_) gtk_main();
  RunEvent done{RunEventKind::Exit, impl->exit_code_, false};
  if (impl->run_hook_) impl->run_hook_(*impl, done);
  // _exit does not flush the standard streams, so buffered output would be lost without these two
  // calls.
  std::fflush(stdout);
  std::fflush(stderr);
  // Pool threads and web processes are still running; destructors of static objects would
  // race with them, so the process ends here without running them.
  ::_exit(impl->exit_code_);
}

void set_automation(bool on) { g_automation.store(on); }
bool automation() { return g_automation.load(); }

// ---------------------------------------------------------------------------------------
// Native access.

namespace gtk {
// The downcasts in this block rely on WindowImpl and AppImpl being the only kinds of Window and
// App handed out here. The results are borrowed pointers for use on the main thread, and the
// window pointer is null once the window has been destroyed.
GtkWindow* toplevel(Window& window) { return GTK_WINDOW(static_cast<WindowImpl&>(window).window_); }
GtkOverlay* overlay(Window& window) { return GTK_OVERLAY(static_cast<WindowImpl&>(window).overlay_); }
WebKitWebView* view(Window& window) { return static_cast<WindowImpl&>(window).view_; }
WebKitWebContext* web_context(App& app) { return static_cast<AppImpl&>(app).web_context_.get(); }
}  // namespace gtk

}  // namespace kivo::shell

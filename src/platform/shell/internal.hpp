#pragma once
// The shell's own insides, shared by its files and by nothing else: the application and
// window objects behind shell::App and shell::Window, and the few helpers every part of
// the shell uses. Each concern lives in a file of its own:
//   app.cpp        the application, its events and listeners, the builder and the run loop
//   window.cpp     a window with its view, its signals and its close handshake
//   drops.cpp      native file drops onto a view
//   bridge.cpp     command calls from the page (reply, nonce, arguments), per-call channels
//   commands.cpp   the shell's own "plugin:*" commands, as one command table
//   paths.cpp      the path commands of that table
//   resources.cpp  its images, menus and tray icons
//   schemes.cpp    the app origin and the custom URI schemes
//   automation.cpp the WebDriver automation session
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/shell/gobject.hpp"
#include "platform/shell/places.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::shell::impl {

class AppImpl;

// Whether `app` is still alive. Work posted to the main thread checks here first, because
// a channel or scheme answer may arrive after its app was torn down (tests build several).
bool app_alive(const App* app);

// JSON text of a value; invalid UTF-8 in a string is replaced rather than failing the
// whole answer.
std::string dump_json(const Json& value);
// A script string literal holding `text`.
std::string js_string(const std::string& text);

// Whether `uri` is on the app origin (the origin itself, or a path, query or fragment of it).
bool on_app_origin(std::string_view uri);
// A window's address: a path on the app origin, or an absolute URL as it is.
std::string app_url(const std::string& url);

// Marks a view whose committed document is an application page.
inline constexpr const char* kAppPageKey = "kivo-app-page";
// The application a view belongs to, and the label of its window.
inline constexpr const char* kAppKey = "kivo-app";
inline constexpr const char* kLabelKey = "kivo-label";

// The application a view belongs to, or null for views of no application.
AppImpl* app_of(WebKitWebView* view);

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
  void move_to(int x, int y) override;
  void resize(int width, int height) override { gtk_window_resize(GTK_WINDOW(window_), width, height); }
  void center() override;
  void unminimize() override { gtk_window_deiconify(GTK_WINDOW(window_)); }
  void focus() override { gtk_window_present(GTK_WINDOW(window_)); }
  void set_fullscreen(bool on) override {
    if (on) gtk_window_fullscreen(GTK_WINDOW(window_));
    else gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
  // Physical pixels, as the back end and the pages read every window and monitor: the
  // toolkit answers in logical pixels, which are multiplied by the window's scale here.
  std::pair<int, int> outer_position() const override;
  std::pair<int, int> outer_size() const override;
  std::pair<int, int> inner_size() const;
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
  void close() override { gtk_window_close(GTK_WINDOW(window_)); }
  void destroy() override {
    if (window_) gtk_widget_destroy(window_);
  }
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
  // Queues a message of per-call channel `id` of `document` for the page (bridge.cpp); a
  // message of an earlier document is dropped.
  void queue_channel(std::uint64_t document, std::uint64_t id, std::string message);
  // The document the view shows now: counted up at every commit of a load.
  std::uint64_t document() const { return document_; }
  // Hands a close request to the page; its veto needs a live page that takes the request.
  void send_close_request();
  // A new document starts with no close listener and nothing pending: messages queued for
  // the old document's channels would reach the new one's handlers of the same numbers.
  void page_committed() {
    page_handles_close_ = false;
    close_unanswered_ = false;
    page_gone_ = false;
    ++document_;
    pending_channel_.clear();
  }
  // Gives the view the window's whole size; the first call only (see hold_view_small).
  void reveal_view();
  // Whether `candidate` is this page's bridge nonce (bridge.cpp).
  bool nonce_matches(const std::string& candidate) const;
  // Notes the first refused call of this window on standard error (bridge.cpp).
  void note_refusal(const char* why);
  // Starts moving the window with the pointer, as a drag on a title bar does.
  void start_drag();
  // The window manager has mapped the window, so it has placed it (window.cpp).
  void placed() {
    placed_ = true;
    asked_.reset();
  }

  AppImpl* app() const { return app_; }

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
  bool state_has(GdkWindowState flag) const {
    GdkWindow* gw = gtk_widget_get_window(window_);
    return gw && (gdk_window_get_state(gw) & flag);
  }
  GdkRectangle monitor_geometry() const;
  // Moves the frame to a position in the toolkit's logical pixels.
  void move_logical(int x, int y);
  int scale() const;
  void flush_channels();
  void hold_view_small();

  AppImpl* app_;
  std::string label_;
  std::string nonce_;
  bool refusal_logged_ = false;
  bool view_revealed_ = false;
  guint reveal_fallback_ = 0;
  // Until the window manager has placed the window (its first map), the frame still stands
  // where the toolkit created it, at the top left corner; the position the window was last
  // asked to take is then the one it has (logical pixels). Cleared once the window is placed.
  std::optional<std::pair<int, int>> asked_;
  bool placed_ = false;
  std::uint64_t document_ = 0;
  std::vector<std::pair<std::uint64_t, std::string>> pending_channel_;
  bool channel_flush_posted_ = false;
};

// A fresh nonce for a page's bridge, and the bridge script with its message handler put
// into a view's content manager (bridge.cpp).
std::string new_bridge_nonce();
void install_bridge(WindowImpl& window, WebKitUserContentManager* ucm, const std::string& nonce);

// The shell's path commands (paths.cpp) and its images, menus, tray icons and their
// release (resources.cpp), added to the shell's own table.
void add_path_commands(CommandTable& table);
void add_resource_commands(CommandTable& table);

// ---------------------------------------------------------------------------------------
// The application.

class AppImpl final : public App {
 public:
  explicit AppImpl(Context ctx);
  ~AppImpl() override;

  const Context& context() const override { return ctx_; }
  void adopt_state(std::type_index type, std::shared_ptr<void> state) {
    std::lock_guard lock(states_mutex_);
    states_[type] = std::move(state);
  }

  void emit(const std::string& event, const Json& payload) override;
  void emit_all(const std::string& event, const std::vector<Json>& payloads) override;
  void emit_ordered(const std::string& event, const nlohmann::ordered_json& payload) override;
  void emit_all_ordered(const std::string& event, const std::vector<nlohmann::ordered_json>& payloads) override;
  void emit_text(const std::string& event, const std::string& text) override;
  void emit_to(const std::string& label, const std::string& event, const Json& payload) override;
  void emit_to_ordered(const std::string& label, const std::string& event,
                       const nlohmann::ordered_json& payload) override;
  void emit_to_checked(const std::string& label, const std::string& event, const Json& payload,
                       std::function<void(const std::string& why)> undelivered) override;
  void menu_event(const std::string& id) override;
  std::uint64_t listen(const std::string& event, Listener listener) override;
  void unlisten(std::uint64_t id) override;
  Result<Window*> create_window(const WindowSettings& settings) override;
  Window* window(const std::string& label) override;
  std::vector<std::string> window_labels() const override;
  std::vector<Monitor> monitors() const override;
  void exit(int code) override;
  void restart(const std::filesystem::path& executable) override;

  // -- internals --------------------------------------------------------------------

  // The window labelled `label` (main thread), or null.
  WindowImpl* window_impl(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // Creates the web context of the interface views with the app origin and the custom
  // schemes on it (schemes.cpp), and allows automation when asked (automation.cpp).
  Status init_web_context();
  void allow_automation();

  // A script message from a view: the bridge's command call (bridge.cpp).
  void on_ipc(WindowImpl& w, JSCValue* message, WebKitScriptMessageReply* reply);
  // Hands a parsed call to its command table: the shell's own "plugin:*" commands
  // (commands.cpp), or the application's command handler on the task pool.
  void dispatch(Invocation inv);
  // The shell's own commands and the plugins' on one table (commands.cpp): gathered once
  // the plugins are known, and run after the permission check.
  void collect_shell_commands();
  void handle_shell_command(Invocation& inv);

  // The payload travels as a string of JSON text that the page parses: the page's JSON
  // reader is far quicker than compiling the same value as a script literal.
  std::string event_script(const std::string& event, const Json& payload) const;
  std::string event_text_script(const std::string& event, const std::string& payload_text) const;
  // Hands the script to every window and the payload to the back-end listeners.
  void emit_script(const std::string& event, std::string script, const Json& payload);
  void call_listeners(const std::string& event, const Json& payload);
  void window_event(const std::string& label, WindowEvent& ev);
  void window_destroyed(WindowImpl* w);
  void finish(int code);
  // Takes no more page calls and waits until those handed out have ended, turning the main
  // loop meanwhile (on the main thread) so that calls waiting for it go on; false when some
  // are still running after `limit`.
  bool end_calls(std::chrono::milliseconds limit);
  // Destroys every window; the application takes no window events from here on.
  void close_windows();
  bool offer_navigation(const std::string& label, const std::string& uri);
  std::vector<std::string> plugin_scripts() const;
  // The id of the next listener a page registers.
  std::uint64_t next_page_listener() { return next_page_listener_++; }

  Context ctx_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  CommandHandler command_;
  CommandTable shell_commands_;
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
  // Set by restart(): the program to start again once the process has ended.
  std::optional<std::filesystem::path> restart_to_;
  // The program this process started from, read before anything could replace it.
  std::filesystem::path start_executable_;
  bool tearing_down_ = false;
  // Every page call holds a copy (Invocation::hold) until it is destroyed; empty once the
  // application takes no more calls (main thread).
  std::shared_ptr<const void> calls_ = std::make_shared<char>(0);
};

// Starts `executable` with the arguments this process was started with, once this process
// has ended (restart.cpp). Returns at once; a failure to start it is not reported.
void start_after_exit(const std::filesystem::path& executable);

}  // namespace kivo::shell::impl

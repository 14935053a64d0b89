#pragma once
// The window shell: GTK 3 windows holding WebKitGTK views, the page bridge through which
// the interface calls commands and receives events, the typed state registry, URI schemes
// and plugins. Everything GTK or WebKit lives behind this header; callers never touch
// GTK objects directly.
//
// Threads: every member marked "main thread" must run on the GTK main thread. Everything
// else may be called from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"
#include "platform/json/json.hpp"
#include "platform/shell/command_table.hpp"

namespace kivo::shell {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

class App;
class Window;

// ---------------------------------------------------------------------------------------
// Configuration handed to the shell at build time.

// Settings of one window, under the shell's names for them.
struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";  // a path on the app origin, or an absolute URL
  std::string title = "kivo";
  // Sizes and place in logical pixels (the toolkit's own units).
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true, visible = true, decorations = true;
  bool fullscreen = false, maximized = false, always_on_top = false, skip_taskbar = false;
  bool drag_drop_enabled = true;
  // A window that must stay wholly outside every monitor (headless runs). Window managers keep
  // a part of an ordinary window on screen wherever it is asked to be, but leave a splash screen
  // where it is put; they read the kind when the window is first mapped, so it is given at
  // creation.
  bool keep_off_screen = false;
};

// An answer of a URI scheme handler or of the asset server.
struct SchemeResponse {
  int status = 200;
  // Every header, Content-Type included; the shell also hands WebKit that Content-Type as
  // the response's media type, which is the only place WebKit reads it from.
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
};

// One request to a URI scheme.
struct SchemeRequest {
  std::string uri;      // the full request URI
  std::string method;   // "GET", ...
  std::string origin;   // the origin of the page that asked, when known
  std::string window;   // label of the window whose view asked, empty when none
  // The request's headers as the engine sent them (Range, Origin, ...).
  std::vector<std::pair<std::string, std::string>> headers;
  App* app = nullptr;   // the application whose view asked, when known
  // The asking view's current document is an application page, so the request comes from
  // that page or from a frame inside it. False for a foreign page shown in an application
  // view, and for requests no view of this process made.
  bool app_page = false;
};

// Answers a scheme request exactly once, from any thread.
class SchemeResponder {
 public:
  virtual ~SchemeResponder() = default;
  virtual void respond(SchemeResponse response) = 0;
};
using SchemeHandler = std::function<void(const SchemeRequest&, std::shared_ptr<SchemeResponder>)>;

// What the generated configuration gives the shell (built by app/config).
struct Context {
  std::string identifier;    // reverse-domain id, names the per-user directories
  std::string product_name;  // "kivo"
  std::string version;       // "1.1.3"
  std::vector<WindowSettings> windows;
  // Serves one request of an application window from the embedded interface.
  // `path` is the request URI with the app origin removed; `origin` is the asking page's.
  std::function<SchemeResponse(const std::string& uri, const std::string& origin)> serve_asset;
  // Decides whether a page of the app origin in window `label` may call the shell's own
  // command `name` ("plugin:<component>|<command>"); answers the scope values that apply.
  std::function<std::optional<Json>(const std::string& name, const std::string& label)> allow_plugin_command;
  // Plugin settings by plugin name ("deep-link", "updater", ...).
  std::map<std::string, Json> plugins;
  // The kind of package the running program was installed from ("deb", "rpm", "appimage"),
  // nothing for a program no package installed; asked when a page wants it.
  std::function<std::optional<std::string>()> bundle_type;
  // Whether native interface outside the windows (a tray icon, a popped-up menu, the file
  // manager) is left out, as a headless run does; it notes what was skipped.
  std::function<bool(std::string_view what)> skip_native;
};

// The event a page listens to when it wants to decide about closing its own window.
inline constexpr const char* kCloseRequestedEvent = "kivo://close-requested";
// The event a window's page gets whenever the window gains or loses the keyboard focus:
// {"focused": bool}.
inline constexpr const char* kFocusChangedEvent = "kivo://focus-changed";

// The app's own origin. Pages are served from "kivo-app://localhost/...".
inline constexpr const char* kAppScheme = "kivo-app";
inline constexpr const char* kAppOrigin = "kivo-app://localhost";

// A development build's windows load the interface from a development server at this origin
// ("http://localhost:5176") instead of the embedded table; pages there are the app's own.
// Set once at start-up, before any window exists; release builds never set it.
void use_dev_server(std::string origin);
// The origin the application's pages are on: the development server's when one is used,
// else kAppOrigin.
std::string app_origin();

// ---------------------------------------------------------------------------------------
// Commands.

// The answer slot of one command call: resolves once with JSON or bytes, or rejects once
// with a text. May be answered from any thread; later answers are ignored.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(Json value) = 0;
  // Resolves with a value already written as compact JSON text (valid JSON, as dump()
  // writes it): large answers written straight as text skip building a value first.
  virtual void resolve_json_text(std::string text) { resolve(json::parse_text(text)); }
  // The same with a text that others hold too; it is never changed.
  virtual void resolve_shared_text(std::shared_ptr<const std::string> text) { resolve_json_text(*text); }
  virtual void resolve_bytes(Bytes bytes) = 0;
  virtual void reject(std::string message) = 0;
};

// One command call from a page, owned by exactly one command group once accepted.
struct Invocation {
  std::string name;
  Json args = Json::object();  // the JSON arguments (camelCase keys), or null
  std::optional<Bytes> raw;    // raw byte arguments, when the page sent an ArrayBuffer
  std::string window;          // label of the calling window
  std::shared_ptr<Responder> responder;
  App* app = nullptr;
  // Which document of that window called: each load or reload of its page counts one up. A
  // reloaded page numbers its channels afresh, so a channel is known by its document too.
  std::uint64_t document = 0;
  // Held for as long as the call exists: the application that handed it out is not taken
  // down (nor its memory given back) while a call's body may still reach it through `app`.
  std::shared_ptr<const void> hold;
  // The arguments as the page wrote them (empty for byte arguments and other callers): a
  // command that hands a value on unchanged reads it from here, in its own key order.
  std::shared_ptr<const std::string> text;
  // The members of the argument object that hold a key given twice (as a member itself or
  // anywhere inside it), each with the first such key, in the order the text gives them. The
  // object holds each member's last value; a command refuses a member listed here once it
  // reads it, and a member it does not read is ignored as any other.
  std::vector<std::pair<std::string, std::string>> repeated;
};

// Answers true when it took the invocation (and will answer it), false when it does not
// know the name (and keeps nothing). The shell rejects unknown names with
// "Command {} not found".
using CommandHandler = std::function<bool(Invocation&)>;

// A per-call channel: the page created it and passed it as an argument ({"__channel": id}).
// Messages reach the page's handler in the order they were sent, and only the document that
// made the channel: once the page has reloaded, what is still sent on it is dropped, since the
// new document's handler of the same number is another one.
class Channel {
 public:
  // Reads a channel argument of `call`: the interface's {"__channel": n}, or the text
  // "__CHANNEL__:n" other callers write; nothing when `value` is not one.
  static std::optional<Channel> from_arg(const Invocation& call, const Json& value);
  // The prefix of a channel written as text.
  static constexpr std::string_view kTextPrefix = "__CHANNEL__:";
  void send(Json message) const;
  // The same, with the members in the order the message holds them.
  void send(const nlohmann::ordered_json& message) const;
  std::uint64_t id() const { return id_; }

 private:
  void send_text(std::string text) const;
  Channel(App* app, std::string window, std::uint64_t document, std::uint64_t id)
      : app_(app), window_(std::move(window)), document_(document), id_(id) {}
  App* app_ = nullptr;
  std::string window_;
  std::uint64_t document_ = 0;
  std::uint64_t id_ = 0;
};

// ---------------------------------------------------------------------------------------
// Hooks and plugins.

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Blurred, Moved, Resized };
struct WindowEvent {
  WindowEventKind kind;
  Json detail;           // e.g. {"x":..,"y":..} for Moved
  bool prevent = false;  // set by the hook on CloseRequested to keep the window open
};

// The exit code the event loop ends with when a restart was asked for (App::restart).
inline constexpr int kRestartExitCode = 2147483647;

enum class RunEventKind { Ready, ExitRequested, Exit };
struct RunEvent {
  RunEventKind kind;
  std::optional<int> code;  // the requested exit code
  bool prevent = false;     // set by the hook to keep running after ExitRequested
};

// A plugin adds page scripts, commands and navigation checks to every application view.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Runs once when the application is built, in registration order, before the setup hook.
  // A failure ends start-up as a build error.
  virtual Status init(App& app) { return {}; }
  // Script run in the main frame of every web view before the page's own scripts.
  virtual std::optional<std::string> init_script() const { return std::nullopt; }
  // Offered every navigation of every application view; false cancels it.
  virtual bool on_navigation(App& app, const std::string& window, const std::string& uri) { return true; }
  // The plugin's shell commands ("plugin:<component>|<command>"), which join the shell's
  // own on one table; each runs once its call passed the permission check.
  virtual const CommandTable& commands() const {
    static const CommandTable none;
    return none;
  }
  // Offered the settings of every window about to be built, in registration order; may
  // change them (main thread).
  virtual void on_window_building(App& app, WindowSettings& settings) {}
  // Told of every window event before the application's window-event hook (main thread).
  virtual void on_window_event(App& app, const std::string& label, const WindowEvent& event) {}
  // Runs once when the event loop has ended, before the exit run event (main thread).
  virtual void on_exit(App& app) {}
};

// ---------------------------------------------------------------------------------------
// Windows (main thread only).

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void move_to(int x, int y) = 0;  // physical screen position
  virtual void resize(int width, int height) = 0;
  virtual void center() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual void set_fullscreen(bool on) = 0;
  // The frame's top-left corner and size, physical pixels (the toolkit's logical ones times
  // the scale factor), as the monitors are given.
  virtual std::pair<int, int> outer_position() const = 0;
  virtual std::pair<int, int> outer_size() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  // Whether the window has the keyboard focus (is the active toplevel).
  virtual bool is_focused() const { return false; }
  virtual bool is_fullscreen() const { return false; }
  // Physical pixels per logical pixel (positive).
  virtual double scale_factor() const { return 1.0; }
  virtual std::string title() const { return {}; }
  // Asks to close. The back end may keep the window through the window-event hook; a page
  // that listens to kCloseRequestedEvent gets the request instead and closes the window
  // itself. The page's veto holds only while it is alive: a close after its web process
  // ended, or a second close while the first was not yet delivered to the page, destroys
  // the window.
  virtual void close() = 0;
  // Destroys the window at once.
  virtual void destroy() = 0;
  // Evaluates script in the top frame of the window's view (no answer).
  virtual void eval(const std::string& script) = 0;
  virtual std::string url() const = 0;
};

// A monitor's position and size in physical pixels.
struct Monitor {
  int x, y, width, height;
  double scale;
};

// ---------------------------------------------------------------------------------------
// The running application.

class App {
 public:
  virtual ~App() = default;

  // Configuration.
  virtual const Context& context() const = 0;

  // Typed state registry: one object per type, registered at start-up, looked up anywhere.
  template <typename T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(states_mutex_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  template <typename T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }
  template <typename T>
  T& state() const {
    auto p = try_state<T>();
    if (!p) std::abort();  // a state object looked up before registration is a programming error
    return *p;
  }

  // Events: to every window and every back-end listener, or to one window only.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // Several events of one name, in order, as emit would send them one by one; a window gets
  // them in one delivery, so that a burst costs the page one script instead of one each.
  virtual void emit_all(const std::string& event, const std::vector<Json>& payloads) {
    for (const auto& p : payloads) emit(event, p);
  }
  // Like emit, with the payload's members in the order it holds them where a plain JSON value
  // goes out with its keys sorted; the back-end listeners get it as a plain value.
  virtual void emit_ordered(const std::string& event, const nlohmann::ordered_json& payload) { emit(event, Json(payload)); }
  // Several events of one name in one delivery, as emit_all, each with its members in order.
  virtual void emit_all_ordered(const std::string& event, const std::vector<nlohmann::ordered_json>& payloads) {
    for (const auto& p : payloads) emit_ordered(event, p);
  }
  // Like emit, with the payload already written as JSON text: the pages get it as written,
  // members in its order; the back-end listeners get it read back as a plain value.
  virtual void emit_text(const std::string& event, const std::string& text) {
    emit(event, kivo::json::parse_or_discarded(text));
  }
  virtual void emit_to(const std::string& label, const std::string& event, const Json& payload) = 0;
  // Like emit_to, with the payload's members in the order it holds them.
  virtual void emit_to_ordered(const std::string& label, const std::string& event,
                               const nlohmann::ordered_json& payload) {
    emit_to(label, event, Json(payload));
  }
  // Like emit_to, and runs `undelivered` (on the main thread) with the reason when no window
  // has that label or its page is not an application page when the event gets there.
  virtual void emit_to_checked(const std::string& label, const std::string& event, const Json& payload,
                               std::function<void(const std::string& why)> undelivered) = 0;
  using Listener = std::function<void(const Json& payload)>;
  virtual std::uint64_t listen(const std::string& event, Listener listener) = 0;
  virtual void unlisten(std::uint64_t id) = 0;

  // Windows (main thread).
  virtual Result<Window*> create_window(const WindowSettings& settings) = 0;
  virtual Window* window(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual std::vector<Monitor> monitors() const = 0;

  // Ends the event loop; the process exits with `code` after the exit run event.
  virtual void exit(int code) = 0;

  // Asks for a restart: the event loop ends with kRestartExitCode, the usual exit steps run
  // (the exit run event included), and once this process has ended `executable` is started
  // again with the arguments this process was started with. An empty `executable` is the
  // program this process started from. Kept off when the exit request is prevented.
  virtual void restart(const std::filesystem::path& executable) = 0;

  // Hands a picked application-menu item to the menu-event hook (on the main thread).
  virtual void menu_event(const std::string& id) = 0;

 protected:
  mutable std::mutex states_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// Assembles the application before the event loop runs (main thread).
class Builder {
 public:
  Builder();
  ~Builder();
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& scheme(const std::string& name, SchemeHandler handler);
  Builder& command_handler(CommandHandler handler);
  Builder& setup(std::function<Status(App&)> setup);
  Builder& on_window_event(std::function<void(App&, const std::string& label, WindowEvent&)> hook);
  Builder& on_menu_event(std::function<void(App&, const std::string& id)> hook);
  // Registers a state object before the application exists.
  template <typename T>
  Builder& manage(std::shared_ptr<T> state) {
    pending_states_.emplace_back(std::type_index(typeid(T)), std::move(state));
    return *this;
  }
  // Builds the application with the context; a failure is the shell's error text.
  Result<App*> build(Context context);
  // Runs the GTK event loop until exit, then ends the process with the exit code.
  [[noreturn]] void run(App* app, std::function<void(App&, RunEvent&)> on_run_event);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> pending_states_;
};

// Whether `--automation` was given: WebKit automation is allowed and the main view is
// controlled by automation. Set by the entry before anything is built.
void set_automation(bool on);
bool automation();

}  // namespace kivo::shell

#pragma once
// Browser tab views over the interface: each tab is a web view of its own, a child of the
// window's overlay placed over the part of the interface that shows the page. Every
// function here runs on the GTK main thread; other threads reach them through on_main.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"
#include "browser/model/container.hpp"
#include "browser/model/tab_mode.hpp"
#include "platform/expected.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/shell.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _JSCValue JSCValue;

namespace kivo::browser::host {

// A placement rectangle in logical pixels.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// What a pop-up window needs of the tab that opened it, asked when the pop-up opens.
struct PopupOpener {
  std::string name;           // what its title names: a web app's name, else the opener's host
  bool agent_driven = false;  // an agent drives the opener: the pop-up takes no focus
  // Whether the opener's scopes hold the address (its own site, or a web app's scopes).
  std::function<bool(const std::string&)> in_scope;
  // A pop-up that reached a site neither the opener's nor a sign-in page hands it on here.
  std::function<void(const std::string&)> leave;
};

// What the engine reports about a tab's page, passed to the tab's owner as it happens.
// What a view does with a page's request for a capability. `Ask` refuses it as `Deny` does:
// the user is asked meanwhile, and an allowance reloads the page.
enum class PermissionWay { Allow, Deny, Engine, Ask };

struct Events {
  std::function<void(bool finished, const std::string& uri)> load;
  std::function<void(const std::string& title)> title;
  // The page's icon as the engine has it, as a PNG `data:` address; empty when it has none.
  std::function<void(const std::string& icon)> icon;
  // `cancelled`: the engine cancelled the load (a stop, the page's own window.stop(), a newer
  // load), rather than failing to reach or read the page.
  std::function<void(const std::string& uri, const std::string& message, bool cancelled)> failed;
  // The page's web process ended abnormally (it crashed or went over the engine's memory
  // limit): the view shows nothing until it loads again.
  std::function<void()> crashed;
  // Whether a navigation to the address may go ahead.
  std::function<bool(const std::string& uri)> navigate;
  // The engine stopped the tab's own load at a navigation it was not let take (a server's
  // redirect, which starts no load of its own); the address the load was sent on to.
  std::function<void(const std::string& uri)> interrupted;
  // A post on the tab's channel: the address of the frame that posted it and the body.
  std::function<void(const std::string& address, const std::string& body)> message;
  // A page dialog the engine shows now ("alert", "confirm" or "prompt"; a leave-page question
  // is a confirm) and its message; then its closing.
  std::function<void(const std::string& kind, const std::string& message)> dialog_open;
  std::function<void()> dialog_closed;
  // A page's request for a new window (its address, possibly empty): refused, or a pop-up
  // window of its own; `plain_window` runs when a window asked for without features turns
  // out to be a plain one, and when the user clicks a link the guard lets through with Ctrl
  // or the middle button: it then becomes a tab, behind the page unless `front`.
  std::function<WindowAnswer(const std::string& uri, const WindowFeatures& features)> new_window;
  std::function<void(const std::string& uri, bool front)> plain_window;
  std::function<PopupOpener()> popup_opener;
  // A page asks for a capability ("camera", "geolocation", …): allowed, refused, left to the
  // engine's own default, or refused now while the user is asked.
  std::function<PermissionWay(const std::string& kind)> permission;
  // The page went into full screen (true) or left it; the Web Inspector opened on the page
  // (true) or closed; the number of pop-up windows (sign-in windows) the page has open now.
  std::function<void(bool on)> fullscreen;
  std::function<void(bool open)> inspector;
  std::function<void(std::size_t open)> popups;
};

// The script world of the application's own page scripts: it alone has the tab's channel
// "ipc", and page scripts cannot reach its values.
inline constexpr const char* kHelperWorld = "kivo";

// The scripts added to a tab's pages at document start; an empty one is left out.
struct Scripts {
  std::string helper;     // helper world, top frame
  std::string frames;     // helper world, every frame
  std::string pageworld;  // page's world, every frame
  std::string pwguard;    // page's world, every frame
  std::string app;        // helper world, top frame: an installed web app's own script
  std::string apppage;    // page's world, top frame: the web app's page-side part
};

// One document-start script of a tab's pages, in the order the tab injects them.
struct PageScript {
  std::string text;
  bool top_only = false;      // the top frame only, else every frame
  bool helper_world = false;  // the helper world, else the page's own
};

// What a pop-up window opened from a tab needs to behave as part of that tab: the tab's page
// scripts, so its pages carry the same helper (with the tab's nonce) and report on the tab's
// channel.
struct PopupSetup {
  std::vector<PageScript> scripts;
};

// The tab's scripts in injection order, empty ones left out.
PopupSetup popup_setup_for(const Scripts& scripts);
// A content manager holding the scripts, in order, with the channel "ipc" in the helper world.
WebKitUserContentManager* scripted_content(const PopupSetup& setup);
// The pop-up setup of a tab with a live view; none for a tab without one.
std::optional<PopupSetup> popup_setup_of(const std::string& id);
// One post on a view's channel, as the engine delivered it: the address of the frame that
// posted and the text. The helper posts its text from the top frame, whose address is the
// view's ("/" for a view that shows none); the frame script posts {"frame": its document's
// address, "body": the text} from a sub-frame, since the engine tells no frame with a post.
// Anything else is no post.
struct ChannelPost {
  std::string address;
  std::string body;
};
std::optional<ChannelPost> read_post(JSCValue* value, WebKitWebView* view);
// Hands a post from one of the tab's pop-ups to the tab's own message handler, as the tab's
// own; nothing when the tab has no live view any more.
void pass_popup_message(const std::string& id, const std::string& address, const std::string& body);
// Runs `body` (as call_function does) in the tab's pop-up whose window is the active one, fire
// and forget; false when none of the tab's pop-ups is active or has a view.
bool call_in_active_popup(const std::string& id, const std::string& body, const nlohmann::json& args);
// Runs `body` in the view of every pop-up of the tab, fire and forget.
void call_in_popups(const std::string& id, const std::string& body, const nlohmann::json& args);
// Whether one of the tab's pop-ups with a view is the active window.
bool popup_active(const std::string& id);

// Everything a tab's view is built from.
struct NewTab {
  std::string id;
  std::string window;
  std::string url;
  std::string nonce;
  model::Container container;
  Events events;
  Scripts scripts;
  // The serialised back and forward list of a tab woken from sleep: restored, and its
  // current item loaded instead of `url`.
  std::optional<std::string> session_state = std::nullopt;
  // Present for a tab of an installed web app: its page scripts and window routing follow it.
  std::optional<model::TabMode> tab_mode = std::nullopt;
  // The user agent the tab emulates: a tab woken from sleep asks with it from its first load.
  std::optional<std::string> user_agent = std::nullopt;
};

// What the view shows: its address (empty when the engine has none) and its history.
struct ViewState {
  std::string uri;
  bool back = false;
  bool forward = false;
};
Result<ViewState> view_state(const std::string& id);
// Calls `body` as the body of an async function with `args` (an object of strings,
// numbers and booleans, a boolean arriving as 1 or 0) as its named arguments, in the tab's page: in the helper world or
// the page's own. `done`, when given, receives the JSON text of the value ("null" for
// undefined) or the failure the call raised. Answers once the call is handed to the engine.
Status call_function(const std::string& id, bool helper_world, const std::string& body, const nlohmann::json& args,
                     std::function<void(Result<std::string>)> done);
// A page call's step, as call_function, except while the view's first load has not ended:
// then the call is held back under `ticket` and runs once that load has ended, and `done` is
// dropped unanswered (destroyed before this returns: nothing hears the held call's value).
Status call_page(const std::string& id, bool helper_world, const std::string& body, const nlohmann::json& args,
                 std::function<void(Result<std::string>)> done, std::uint64_t ticket = 0);
// Whether the tab's view still holds page calls back (its first load has not ended).
bool holds_calls(const std::string& id);
// Hands the tab's view to `run` now, or, while the view's first load has not ended, holds
// `run` back under `ticket` (in order with the page calls held there) and hands it the view
// once that load has ended. A held `run` is destroyed unrun when it is withdrawn, when the
// view closes and when the page's web process ends first.
Status run_when_loaded(const std::string& id, std::function<void(WebKitWebView*)> run, std::uint64_t ticket);
// Takes the call held back under `ticket` (not 0) out of the tab's queue, so that it never
// runs; false when no such call waits there (it ran already, or was never held).
bool withdraw_held(const std::string& id, std::uint64_t ticket);
// Runs `script` as one script of the page's own world, as the page's own <script> would: its
// top-level declarations become the page's globals. Its value is dropped. `done` receives
// success, or the failure the engine reported for the script.
Status run_page_script(const std::string& id, const std::string& script, std::function<void(Status)> done);
// Brings the window to the front through the window shell (not in background mode) and gives
// the keyboard focus to its interface view (away from its tabs).
void focus_interface(shell::App& app, const std::string& window);
// Mutes (true) or resumes (false) the tab's sound, camera and microphone; absent ones stay.
Status set_media(const std::string& id, std::optional<bool> audio, std::optional<bool> camera,
                 std::optional<bool> microphone);

// Whether the view's sound is muted, as the engine holds it.
Result<bool> is_muted(const std::string& id);

inline constexpr const char* kNoReparent = "moving a tab between windows is not supported on Linux yet";

Status create(shell::App& app, NewTab tab);
// Sends the context's downloads through the browser's download rules (a pop-up's and an
// unknown view's are refused).
void watch_downloads(shell::App& app, WebKitWebContext* context);
// Stops the engine's transfer of the download, when it still runs.
void cancel_download(const std::string& id);
void close_view(const std::string& id);
// The ids of every view registered for the window, in id order.
std::vector<std::string> views_in(const std::string& window);
// Places, shows or hides a tab's view in `window`. The holes and the pass rectangles come
// along with the request; this engine's view is placed by the rectangle alone.
Status show_clipped(shell::App& app, const std::string& id, const std::string& window, std::optional<Rect> rect,
                    std::optional<Rect> clip, const std::vector<Hole>& holes, bool visible, bool focus,
                    const std::optional<std::vector<PassRect>>& pass);
// A placement that carries neither holes nor pass rectangles (a move, a hide where the view
// stands).
inline Status show_clipped(shell::App& app, const std::string& id, const std::string& window, std::optional<Rect> rect,
                           std::optional<Rect> clip, bool visible, bool focus) {
  return show_clipped(app, id, window, rect, clip, {}, visible, focus, std::nullopt);
}
void set_hidden(shell::App& app, const std::vector<std::string>& ids, const std::string& window, bool hidden);
Status set_user_zoom(const std::string& id, double factor);
// Loads `url` in the tab's view.
Status load_uri(const std::string& id, const std::string& url);
Status reparent(shell::App& app, const std::string& id, const std::string& window);
std::optional<std::string> window_of(const std::string& id);
// Where a shown view stands now (the rectangle last set on it), or none when it is hidden or gone.
std::optional<Rect> shown_rect(const std::string& id);
// The word shown for a camera or microphone in the engine's capture state.
std::optional<std::string> capture_word(int state);
// A download's file name before the download folder's own checks: the name the engine
// proposes, else the address's last path segment, else "download".
std::string download_name(const char* suggested, const std::string& url);
// The zoom level a requested factor gives: clamped to 0.05 … 10, 1 for anything unusable.
double zoom_level(double factor);
// Why a tab view cannot be made in a window on this display, from the GDK type names of the
// default display (empty: there is none) and of the window's native window (empty: not
// made yet); none when both are X11's. The text ends with what the browser needs.
std::optional<std::string> x11_refusal(std::string_view display_type, std::string_view window_type);
// The initial size of a new view, from the window's last tab area and its own size.
Rect initial_size(std::optional<Rect> stored, std::optional<Rect> window);

// Runs `work` on the main thread and answers its result; a request the main loop can no
// longer take (it has ended) answers "main thread unavailable: {reason}" at once, and one it
// took but dropped unrun "main thread dropped the request".
template <typename F>
auto on_main(F&& work) {
  return shell::hand_to_main(std::forward<F>(work));
}

}  // namespace kivo::browser::host

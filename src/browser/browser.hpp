#pragma once
// The built-in browser: its state behind one lock, its stored files, and the browser
// command group.
#include <array>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <functional>
#include <deque>
#include <memory>
#include <filesystem>
#include <map>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "browser/dictation.hpp"
#include "browser/model/container.hpp"
#include "browser/model/downloads.hpp"
#include "browser/model/history.hpp"
#include "browser/model/lifecycle.hpp"
#include "browser/model/permissions.hpp"
#include "browser/model/profiles.hpp"
#include "browser/model/rings.hpp"
#include "browser/devlog/devlog.hpp"
#include "browser/devtools/route.hpp"
#include "browser/model/tab_info.hpp"
#include "browser/model/tab_mode.hpp"
#include "browser/model/tabstate.hpp"
#include "browser/window_keys.hpp"
#include "platform/shell/command_table.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::browser {

namespace host {
// What becomes of a page's request for a window.
enum class WindowAnswer {
  Refuse,
  Popup,        // a pop-up window, shown when its page is ready
  BlankPopup,   // a pop-up the page fills by script
  UnlessPlain,  // a pop-up when the page asked for a toolbar-less or sized window, else a tab
};

// What a page's window request asked for beside its address: the window's size (logical
// pixels) when it named one. The engine tells a request's features only once the new page is
// ready, so a request reaches its router without a size.
struct WindowFeatures {
  std::optional<std::pair<double, double>> size;
};

// Closes every pop-up window the tab's pages opened (its sign-in windows go with it).
void close_popups_of(const std::string& owner);
// A page of one of the tab's pop-ups asked to close its window: after a short delay the pop-up
// showing `href` closes, else the tab's newest. Any thread.
void close_popup_of(const std::string& owner, const std::string& href);
}  // namespace host

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise.
bool handler(shell::Invocation& call);
// The group's command table; a name whose body is not built yet is not in it.
const shell::CommandTable& commands();

// A page call in flight: the tab it went to, its operation, and where its answer goes
// (the JSON text of the value, or a failure). Dropping `reply` unanswered tells the caller
// that the page went away.
struct PendingCall {
  std::string tab;
  std::string op;
  std::promise<Result<std::string>> reply;
};

// A sub-frame's word that it is about to ask for the camera or the microphone.
struct PermHint {
  std::string origin;
  std::vector<std::string> kinds;
  std::uint64_t at = 0;
};

// Rectangles the interface reckons for engines that cut input or drawing out of a page
// (x, y, width, height, and a hole's corner radius). The interface computes them for other
// engines; here they travel with a show to the main thread and the view does not take them.
using Hole = std::array<double, 5>;
using PassRect = std::array<double, 4>;

// A show request that reached a sleeping tab: replayed once its view exists again.
struct PendingShow {
  std::string window;
  std::optional<std::array<double, 4>> rect, clip;  // x, y, width, height
  bool visible = false;
  bool focus = false;
  std::vector<Hole> holes;
  std::optional<std::vector<PassRect>> pass;
};

namespace host {
// What the memory report learns about one live view. Only `devtools` is read from the view on
// this platform; the engine names no view's web process and tells nothing of its media, so
// the other figures stay empty (absent, 0, false).
struct Probe {
  std::optional<std::int32_t> pid;  // the view's web process
  int camera = 0;                   // capture states: 0 none, 1 on, 2 muted
  int microphone = 0;
  bool audio = false;    // the page plays sound
  bool display = false;  // the page shares the screen
  bool devtools = false;  // the web inspector of the view is open
};
}  // namespace host

// One open tab.
struct TabRec {
  model::TabInfo info;
  std::string nonce;
  std::string container;  // the container key of the tab's session
  std::optional<model::Container> container_rec;
  std::deque<ConsoleLine> console;
  std::uint64_t console_seq = 0;
  bool visible = false;
  std::optional<std::uint64_t> hidden_since;
  std::optional<std::string> saved_state;
  std::string saved_url;
  std::uint64_t saved_at = 0;
  std::optional<std::string> picture;
  bool picture_new = false;
  std::optional<std::string> load_failure;
  // The title an empty one replaced since the last load ended: the engine empties a page's
  // title as its web process dies, and a crashed tab still names the page it showed.
  std::string title_emptied;
  std::uint64_t loads_ended = 0;
  // Loads are numbered as they begin; the load mark is the number of the last one begun, and
  // whoever holds a mark looks only at loads numbered above it: a load the view cancels for a
  // newer one ends after the mark, but it is no answer to what was done after it.
  std::uint64_t loads_begun = 0;
  std::uint64_t engine_load = 0;  // the load the engine started last: its end is that load's
  std::uint64_t ended_load = 0;   // the highest number among the loads that ended
  bool stopping = false;  // a stop was asked: the stop's failure ends the load, not the engine's end
  // The last load that failed: its reason and its number, kept when a blank document starts
  // after it, so that whoever waited for that load learns it failed.
  // Whether the last load that failed was cancelled or refused (rather than failing to reach
  // its page): a page the view still shows then stays.
  bool failure_cancelled = false;
  std::string failed_reason;
  std::uint64_t failed_load = 0;
  std::uint64_t created_at = 0;
  std::uint64_t shown_at = 0;
  // Visit recording.
  std::string title_url;  // the address whose visit was recorded last
  std::uint64_t typed_at = 0;
  std::uint64_t user_load_at = 0;
  // When the tab was opened by the user's own action elsewhere: a link the application routed
  // here, or a window the page opened in answer to the user's click or key (ms, 0 = never).
  std::uint64_t user_nav_at = 0;
  // Set with each user load and spent by the one download it admits (ms, 0 = none); the
  // load time itself stays, since the agent's-tab test and the memory saver read it.
  std::uint64_t user_load_mark = 0;
  // What the tab showed when the user last loaded an address in it: the address and, for a tab
  // whose load had failed, why. A load that turns into a download leaves a view the engine may
  // still name after the download, and the tab then shows this again instead.
  struct Shown {
    std::string url;
    std::optional<std::string> load_error;
  };
  std::optional<Shown> shown_before_load;
  std::uint64_t agent_used_at = 0;  // the last labelled agent action on the tab
  std::uint64_t acted_at = 0;       // when the last action that drives the tab began
  std::uint64_t net_mark = 0;       // the network log's last id then
  std::optional<bool> handoff_answer;  // the user's answer to a waiting hand-off
  bool agent_opened = false;
  std::uint32_t agent_inputs = 0;  // agent input actions running on the tab
  std::uint64_t agent_input_until = 0;  // page reports of input stay ignored until then
  // What the page's reports say about it (reset when a new document starts loading).
  std::uint64_t gesture_at = 0;  // the user's last click or key in the page
  std::uint64_t last_post_at = 0;
  std::uint64_t last_call_at = 0;  // the last page call's end
  std::uint64_t load_started_at = 0;
  bool edits = false;          // the page holds text that was typed and not sent
  bool unload_guard = false;   // the page asks before it is left
  bool posted = false;         // the document came from a form sent by POST
  std::uint32_t dialogs = 0;   // page dialogs the tab has shown
  // The engine's own alert, confirm or prompt, open over the page. It is not the tab's
  // recorded dialog, since nothing here can answer it, but the page's scripts and loads wait
  // behind it until the user answers it in the view or the tab closes.
  struct EngineDialog {
    std::string kind;
    std::string message;
  };
  std::optional<EngineDialog> engine_dialog;
  std::optional<std::string> load_download;  // the download the last load turned into
  std::uint64_t load_download_at = 0;        // the number of that load
  std::set<std::string> frame_edits;  // sub-frames holding unsent text ("{address} {frame id}")
  devlog::NetLog net;  // the page's requests, redacted; kept across loads
  // Sleeping and waking (the view goes, the record stays).
  bool discarding = false;
  std::uint64_t asleep_at = 0;
  std::uint64_t footprint = 0;  // bytes at the last memory sample
  std::uint64_t freed = 0;      // bytes the last sleep gave back
  std::uint64_t audio_at = 0;   // the last time the page was heard
  std::uint64_t woke_at = 0;
  std::vector<std::uint64_t> recent_wakes;  // the latest wakes, oldest first
  std::vector<std::shared_ptr<std::promise<Status>>> wake_waiters;
  std::optional<PendingShow> pending_show;
  host::Probe probe;
  bool fullscreen = false;      // the page is in full screen
  bool inspector_open = false;  // the Web Inspector is open on the page
  std::size_t popups = 0;       // pop-up (sign-in) windows of the page still open
  std::vector<devtools::Route> routes;  // an agent's request routes, oldest first
  std::uint32_t route_seq = 0;          // the id of the newest route made for the tab

  static TabRec make(model::TabInfo info, std::string nonce, std::string container, std::uint64_t now);
  // Whether the tab counts as the agent's: its pages stay out of the user's history.
  bool agents_tab() const;
  tabstate::Meta meta(std::uint64_t now) const;
};

// A window a page asked for and did not get.
struct BlockedWindow {
  std::uint64_t at = 0;
  std::string url;
};

// Everything the browser keeps while the app runs.
namespace default_browser {
// The store of what reached the application from other programs while it was the default
// browser: addresses and files, each oldest first.
struct Incoming {
  std::vector<std::string> links;
  std::vector<std::string> files;
};
}  // namespace default_browser

struct Inner {
  std::filesystem::path browser_dir;
  model::ProfileFile profiles = model::ProfileFile::defaults();
  model::Permissions permissions;
  // Shared with the writes in flight, which outlive no lock of ours.
  std::shared_ptr<model::PermissionSaveOrder> permissions_order = std::make_shared<model::PermissionSaveOrder>();
  std::shared_ptr<model::ProfileSaveOrder> profiles_order = std::make_shared<model::ProfileSaveOrder>();
  std::optional<model::StoreEnv> store_env;
  std::vector<std::string> own_origins;
  bool loaded = false;
  bool load_seen = false;
  std::unordered_map<std::string, TabRec> tabs;
  std::vector<std::string> order;
  std::map<std::string, std::string> window_runs;  // window label → guest id
  std::uint64_t clean_seq = 0;
  std::deque<LinkRecord> links;
  history::Book history;
  bool history_pending = false;
  // Page calls waiting for their answer, by call id; load waits by tab.
  std::unordered_map<std::uint64_t, PendingCall> pending;
  std::uint64_t call_seq = 0;
  // Waits for a load begun after their mark, by tab.
  struct LoadWaiter {
    std::uint64_t mark = 0;
    std::promise<void> signal;
  };
  std::unordered_map<std::string, std::vector<LoadWaiter>> load_waiters;
  std::optional<std::string> page_focus;  // the tab whose page the user last pointed at
  std::optional<std::string> agent_tab;   // the tab an agent's labelled action ran on last
  std::optional<std::string> shown_tab;   // the tab the interface last showed and focused
  std::unordered_map<std::string, PermHint> perm_hints;
  // Windows pages asked for without the user's gesture, by tab, oldest first (at most 8 a
  // tab, each for a minute).
  std::map<std::string, std::vector<BlockedWindow>> blocked_windows;
  // Downloads: the rows, the staged ones waiting for the user, the destinations handed to
  // the engine by address, and the folder finished downloads go to.
  downloads::DownloadList downloads;
  downloads::StagedBook staged;
  std::map<std::string, std::vector<std::filesystem::path>> download_book;
  std::filesystem::path download_dir;
  // Permission questions announced and not answered yet, by decision key.
  std::set<std::string> open_prompts;
  dictation::Book dictation;  // the dictation shortcut pages are given
  // Each window's keys that its pages pass back while they have the keyboard.
  ::kivo::browser::window_keys::Book window_keys;
  // A profiles or permissions document that could not be read and could not be kept aside
  // yet: each later write first tries again to keep it aside, and writes once it is kept (or
  // gone), so neither the old text nor the later changes are lost.
  bool profiles_held = false;
  bool permissions_held = false;
  // The memory report: the open memory panels, the last report published or not, and the
  // memory saver's record between passes.
  std::uint64_t memory_watchers = 0;
  std::optional<memory::Report> last_report;
  ::kivo::browser::lifecycle::State lifecycle;
  // Links and files other programs handed to the running application, oldest first, until a
  // window takes them. Nothing adds to it on this platform.
  default_browser::Incoming incoming;

  model::StoreEnv env() const;
  // Whether a wait for a load of the tab begun after `mark` may end.
  bool load_settled(const std::string& tab, std::uint64_t mark) const;
};

// The browser's state: one lock around `Inner`. Holders copy what they need and release
// it before they wait for anything.
class BrowserState {
 public:
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  Inner& inner() { return inner_; }

  // Background work the state started (preloads, clean-ups, delayed writes) and that has
  // not ended yet; a job is counted while its token lives.
  std::shared_ptr<void> job() {
    jobs_.fetch_add(1);
    return std::shared_ptr<void>(nullptr, [this](void*) { jobs_.fetch_sub(1); });
  }
  int jobs() const { return jobs_.load(); }

 private:
  std::mutex mutex_;
  Inner inner_;
  std::atomic<int> jobs_{0};
};

BrowserState& state(shell::App& app);

// Loads the stored state once per run (profiles, secret, permissions) and starts the
// background work; later calls return at once.
Status ensure_loaded(shell::App& app);
Result<std::filesystem::path> base_dir(shell::App& app);
std::uint64_t now_ms();
std::string b64(std::string_view bytes);

// Preferences, read from the settings document at every call.
bool settings_flag(shell::App& app, std::string_view section, std::string_view key, bool fallback);
std::optional<std::string> settings_str(shell::App& app, std::string_view section, std::string_view key);
nlohmann::json browser_settings(shell::App& app);

struct AwakePrefs {
  std::vector<std::string> keep_awake_sites;
  bool dev_servers_awake = false;
  static AwakePrefs of(const nlohmann::json& browser);
};

struct BrowserSnapshot {
  std::vector<model::Profile> profiles;
  std::string default_profile;
  std::vector<model::TabInfo> tabs;
  std::string text() const;
};
BrowserSnapshot snapshot_state(shell::App& app);
std::optional<std::string> profile_name(shell::App& app, const std::string& id);

// Tabs.
std::optional<model::TabInfo> tab_info(shell::App& app, const std::string& id);
// A tab's address and its requests in flight at `now` (ms since the epoch); none for no tab.
struct TabNetwork {
  std::string url;
  std::size_t pending = 0;
};
std::optional<TabNetwork> tab_network(shell::App& app, const std::string& id, std::uint64_t now);
// Runs `fn` over the tab's network log under the browser state's lock; false for no tab.
bool with_net_log(shell::App& app, const std::string& id, const std::function<void(devlog::NetLog&)>& fn);

// A request to open a tab.
struct OpenRequest {
  std::string url;                             // typed text is resolved as the address bar does
  std::optional<model::SessionSpec> session;   // none: the window's workspace profile, else the default
  std::string window;                          // empty: the focused window, else "main", else the first
  std::string opened_by = "user";              // becomes the tab's openedBy
  std::optional<model::NavScope> scope;
  bool chromeless = false;
  // The request follows the user's recent gesture: the new tab's first download is theirs.
  bool user_gesture = false;
  // A known tab handed back, a saved record reopened, or an open tab's state copied.
  std::optional<std::string> reuse_id, restore_from, duplicate_of;
  bool asleep = false;  // recorded without a view, woken later
  // The opener saw the user's click or key in the last 10 seconds (a window its page opened).
  bool user_activated = false;
  // The address was typed into the address bar of a view without a tab: the tab's first
  // visit counts as typed, as a typed navigation of an open tab does.
  bool typed = false;

  static OpenRequest make(std::string url, model::SessionSpec session, std::optional<std::string> window,
                          std::string opener);
};
// The browser profile of the workspace a window shows, when it names one: a tab opened there
// with no session of its own keeps its data in that profile. The application sets it at
// start-up (the workspaces sit beside the browser, not under it).
void set_window_profile(std::function<std::optional<std::string>(shell::App&, const std::string&)> of);
// Opens a tab for the request, builds its view on the main thread and announces it. Waits
// for the main thread: never call it with the state lock held.
Result<model::TabInfo> open_tab(shell::App& app, const OpenRequest& request);
// Forgets the tab, destroys its view on the main thread and announces "browser:tab-closed".
// Waits for the main thread: never call it with the state lock held.
Status close_tab(shell::App& app, const std::string& id);
// Moves a tab's view into another window; this platform refuses every move.
Status move_tab(shell::App& app, const std::string& id, const std::string& window);
// Resolves `text` like typed input, records the address on the tab, announces it and loads
// it; answers the address loaded.
Result<std::string> navigate(shell::App& app, const std::string& id, const std::string& text);
// Marks the tab's next load as the user's own: the time of it (read by the protection
// signals and the app-link rules) and the mark one download may spend. No record: nothing.
void note_user_load(shell::App& app, const std::string& id);
// Runs `script` in the tools world of the tab's top frame (the page's own scripts cannot see
// or change that world's globals) and answers the script's value as JSON text. The wait for
// the answer is bounded by `limit` once the main thread has taken the call. While the tab's
// first page has not loaded, the view shows none of the tab's: this fails at once then.
Result<std::string> evaluate_in_tab(shell::App& app, const std::string& id, const std::string& script,
                                    std::chrono::milliseconds limit);

namespace find {
struct FindResult {
  bool found = false;
  std::uint32_t count = 0;
  nlohmann::json to_json() const { return {{"found", found}, {"count", count}}; }
};
// Counts the query's case-insensitive occurrences in the page's visible text (up to 9,999)
// and, in a shown page, selects the next one (the previous one when backwards, wrapping).
// An empty query clears the selection.
Result<FindResult> find(shell::App& app, const std::string& id, const std::string& query, bool backwards);
// The script the search runs in the page; its value is the JSON text of [found, count].
std::string find_script(std::string_view query, bool backwards);
// Runs `script` in the tab's page and answers the JSON text of its value, waiting 20 s at most.
Result<std::string> eval_value(shell::App& app, const std::string& id, const std::string& script);
// The page's answer as a result: what is not [boolean, whole number] counts as not found, 0.
Result<FindResult> parse_find(std::string_view answer);
}  // namespace find

// What the browser asks of the installed web apps while it opens a tab. The web-app runtime
// fills it at start-up; an empty entry leaves the browser's own answer.
struct WebAppHooks {
  // The session whose data store a tab of `session` keeps its cookies and storage in.
  std::function<model::SessionSpec(shell::App&, const model::SessionSpec&)> store_session;
  // The sharing key of an app's session ("app:{id}" for an app with data of its own, else
  // the id of the profile it uses) and the name shown for it.
  std::function<std::pair<std::string, std::string>(shell::App&, const std::string&)> consent_of;
  // Whether the address is an identity provider's sign-in page (it may open as a pop-up
  // without a gesture).
  std::function<bool(std::string_view)> is_identity;
  // The web-app mode of a tab of `session`: none unless it is an installed app's.
  std::function<std::optional<model::TabMode>(shell::App&, const model::SessionSpec&)> tab_mode;
  // The two scripts of a web-app tab's pages (its own world's, holding `nonce`, and the page
  // world's).
  std::function<std::pair<std::string, std::string>(const model::TabMode&, const std::string& nonce)> app_script;
  // What becomes of a window that a web-app tab's page (or one of its sign-in pop-ups) asks
  // for. Main thread.
  std::function<host::WindowAnswer(shell::App&, const std::string& tab, const model::TabMode&, const std::string& url)>
      route_window_open;
  // The memory above which a hidden tab of the app is restarted: none when the app is
  // unknown, 0 when it is never restarted, else the ceiling in bytes. `ram` is the
  // machine's memory (0 when unknown).
  std::function<std::optional<std::uint64_t>(shell::App&, const std::string& app, std::uint64_t ram)> restart_ceiling;
  // Offered every text of a tab's channel first: true when it was a web app's message (the
  // browser then leaves it alone).
  std::function<bool(shell::App&, const std::string& tab, std::string_view body)> page_message;
  // Whether the app's scopes (its own first, then its extra ones) hold the address.
  std::function<bool(const std::string& url, const std::vector<std::string>& scopes)> in_scopes;
  // Hands an address out of the app (to the browser or another application). Main thread.
  std::function<void(shell::App&, const std::string& tab, const std::string& label, const std::string& url)>
      open_external;
  // A web app's tab asked for a window that was blocked: the runtime tells the interface.
  std::function<void(shell::App&, const model::TabInfo& tab, const std::string& url)> window_blocked;
  // Whether a link clicked in a web app's tab, outside the tab's navigation scope, still
  // belongs to the app (a wildcard scope, a sign-in page) and so loads in the tab.
  std::function<bool(shell::App&, const model::TabInfo& tab, const std::string& url)> keeps_link;
  // Whether one more window may open under `key` (six in ten seconds; every attempt counts).
  // A browser tab's windows count under "tab:" and the tab id.
  std::function<bool(shell::App&, const std::string& key)> allow_open;
};
void set_webapp_hooks(WebAppHooks hooks);
WebAppHooks webapp_hooks_now();
// The number of the tab's last load begun (0 for none, or no such tab).
std::uint64_t load_mark(shell::App& app, const std::string& id);
// The mark under which the load the engine runs in the tab counts, for a wait on the load in
// progress; the last load begun when none runs.
std::uint64_t running_load_mark(shell::App& app, const std::string& id);
// Whether a load of the tab begun after `mark` has ended.
bool load_ended_after(shell::App& app, const std::string& id, std::uint64_t mark);
void agent_input_start(shell::App& app, const std::string& id);
// The tab in which a download of `session` started in `tab` restarts: its own tab when awake,
// else the first awake tab of the same session; never for a clean session.
struct TabRow {
  model::SessionSpec session;
  std::string id;
  bool asleep = false;
};
std::optional<std::string> resume_tab(const std::vector<TabRow>& rows, const std::string& tab,
                                      const std::optional<model::SessionSpec>& session);
// The window in which something that names none appears: the focused one, else "main",
// else the first; none without windows. Main thread.
std::optional<std::string> default_window(shell::App& app);
// The window that takes what other programs handed over: the most recently focused window
// still open, else "main", else the first label. The application sets it at start-up (the
// windows sit beside the browser, not under it); until then the default window serves.
void set_front_window(std::function<std::optional<std::string>(shell::App&)> front);
// (tab id, nonce) of every open tab shown in window `label`, in the tab map's order.
std::vector<std::pair<std::string, std::string>> window_tabs(const Inner& in, const std::string& label);
// The pop-up rows of `tab` in an agent's tab listing; `shared` false hides their addresses.
struct Popup {
  std::string opener, id, url, title;
};
nlohmann::ordered_json popup_rows(const std::vector<Popup>& popups, const std::string& tab, bool shared);
inline constexpr const char* kHiddenFromAgents = "(hidden: the user does not share this signed-in session with agents)";
void emit_tab(shell::App& app, const model::TabInfo& info);

// Links the app opened, oldest first (at most 100).
void record_link(shell::App& app, std::string url, std::string target, std::string source);
std::vector<LinkRecord> recent_links(shell::App& app);

// History: visits, the debounced write, listing and deleting.
void record_visit(shell::App& app, const std::string& tab);
// Marks the tab's coming navigation as typed by the user: the next recorded visit counts as
// typed, and as a new visit even when the address typed is the one the tab already shows.
void note_typed(shell::App& app, const std::string& tab);
void save_history_soon(shell::App& app);
Result<std::string> history_target(Inner& inner, const std::optional<std::string>& profile);
Result<nlohmann::json> history_visits(shell::App& app, const std::optional<std::string>& profile,
                                      const history::Query& query);
struct Removed {
  std::string profile;
  std::vector<history::Entry> entries;
};
Result<Removed> history_remove(shell::App& app, const std::optional<std::string>& profile,
                               const history::Removal& removal);
// Puts entries back (the undo of a deletion) and announces the profile's history.
Status history_restore(shell::App& app, const std::string& profile, const std::vector<history::Entry>& entries);
// The address bar's suggestions from the profile's history, as JSON text.
Result<std::string> history_suggest(shell::App& app, const std::optional<std::string>& profile,
                                    const std::string& input, std::uint64_t limit);
void history_commands(shell::CommandTable& table);

// The bodies of the agents' history and recent-link actions (the agent dispatcher decodes
// the action, checks consent for the profile and calls these).
namespace agent_history {
// {query, from, to, limit}: an agent asks for 50 visits when it gives no limit (the store itself
// would take 100, the history page's size).
Result<history::Query> query_of(const nlohmann::json& args);
// {url, urls, site, from, to, all}: `url` joins `urls`; `all` only when given as true.
Result<history::Removal> removal_of(const nlohmann::json& args);
// The visits of the chosen profile ({profile} in the arguments, else the default one).
Result<nlohmann::json> visits(shell::App& app, const nlohmann::json& args);
// Deletes from the chosen profile's history: {profile, removed, entries}.
Result<nlohmann::json> remove(shell::App& app, const nlohmann::json& args);
// The links opened from elsewhere in the application, without the pages' and the user's own.
std::vector<LinkRecord> links_for_agents(const std::vector<LinkRecord>& links);
}  // namespace agent_history
std::optional<std::string> clean_icon(std::string_view text);
nlohmann::json closed_row(const tabstate::Meta& meta);

// Saving a tab's record: now (on the blocking pool), now on the calling thread (which may
// wait for the main thread), and 5 s after it was hidden if it is still hidden and awake.
void save_state(shell::App& app, const std::string& id);
void save_state_blocking(shell::App& app, const std::string& id);
void save_soon(shell::App& app, const std::string& id);
// The session state a tab duplicating `id` starts with, and the source's description.
struct Duplicate {
  std::optional<std::string> state;
  tabstate::Meta meta;
};
Result<Duplicate> duplicate_state(shell::App& app, const std::string& id);

// Writes the changed history and the awake tabs' states before a quit; blocks its caller
// (at most about 2 s for the tab states) and reports nothing.
void save_all_blocking(shell::App& app);

// Containers and their data.
void save_profiles_of(Inner& inner);  // writes profiles.json from the state (lock held)
// Under the lock: a copy of the profile document and the folder it is written to, for a
// write once the lock is let go; none when there is nothing that may be written yet.
// A copy of a stored document taken under the lock, with its place in the file's write order;
// `save()` writes it (under the lock or once it is let go) unless a newer copy was written first.
template <class Doc, class Order>
struct DocumentCopy {
  std::filesystem::path dir;
  Doc doc;
  std::shared_ptr<Order> order;
  std::uint64_t ticket = 0;
  void save() const { (void)order->save(ticket, dir, doc); }
};
using ProfilesCopy = DocumentCopy<model::ProfileFile, model::ProfileSaveOrder>;
using PermissionsCopy = DocumentCopy<model::Permissions, model::PermissionSaveOrder>;
std::optional<ProfilesCopy> profiles_to_write(Inner& inner);  // lock held
// Under the lock: a copy of the decisions to write, none while permissions.json may not be
// written yet (an unreadable one found at load is kept aside first). The permission and
// app-link answers, the reset and the clearing of a session's data write it before they let
// the lock go; the other changes of decisions write it once the lock is let go.
std::optional<PermissionsCopy> permissions_to_write(Inner& inner);  // lock held
// Deletes a container's data directory with everything in it (on the GTK main thread, where
// container directories are touched); true when that worked or the directory is gone.
bool remove_container_dir(const std::filesystem::path& dir);
void delete_stale(shell::App& app, const model::StoreEnv& env, const std::string& key, bool retry);
void retire_container(shell::App& app, const std::string& key);
Result<std::size_t> clear_session(shell::App& app, const model::SessionSpec& session);
Status remove_session_data(shell::App& app, const model::SessionSpec& session);

// Adds "headless.memory" to the agent actions (start-up).
void register_agent_actions();

// Closes the browser tabs hosted in a window that is going away.
void release_window(shell::App& app, const std::string& label);

namespace memory {
// What one sampling of the views gives: a probe for every registered view, and a second list
// of tab ids the platform may name beside them, always empty on this one.
struct Sample {
  std::vector<std::pair<std::string, host::Probe>> probes;
  std::vector<std::string> tabs;
};
// Samples the views on the main thread; fails only when the main thread cannot run it.
Result<Sample> sample(shell::App& app);
// Samples the tabs (their media and protection) and answers the report; publishes it as
// "browser:memory" when it changed enough. It does not fail once the state is loaded.
Result<nlohmann::json> refresh(shell::App& app);
memory::Report refresh_report(shell::App& app);
// Starts the loop that refreshes the report (every 2 s while a panel watches, else 5 s),
// runs the memory saver after each report and saves changed tabs now and then.
void start(shell::App& app);
}  // namespace memory

namespace lifecycle {
// One round of the tab lifecycle at a pressure level 0, 1 or 2.
void tick(shell::App& app, int level);
// The platform's pressure level: clears the signal kept in the browser state and answers 0,
// since this platform gives none of its own. Takes the browser lock: not to be called with it held.
int pressure(shell::App& app);
}  // namespace lifecycle

}  // namespace kivo::browser

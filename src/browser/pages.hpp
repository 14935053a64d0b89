#pragma once
// The page bridge: the messages a tab's page scripts post on the tab's channel "ipc", the
// scripts that go into every tab's pages, and the calls the back end makes into a page
// with the waits around them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"

namespace kivo::browser {

inline constexpr const char* kTabClosed = "the tab was closed";
inline constexpr const char* kPageWentAway = "the page went away";
// The page calls that run an agent's expression in the page's own world, where the page's
// values are: a thunk the engine compiled as part of the call, or the expression's text
// handed to the page's own eval.
inline constexpr const char* kEvalThunk = "evalThunk";
inline constexpr const char* kEval = "eval";
inline constexpr std::size_t kMaxPageMessage = 2 * 1024 * 1024;
// The frames of one tab whose unsent text is kept track of.
inline constexpr std::size_t kMaxFrameEdits = 64;

// The kinds of page message, in their fixed order.
enum class PageKind {
  Console, Net, Key, Focus, Nav, Icon, Close, Gesture, OutLink, AppLink, AppNav, Dictation,
  DictationHello, WinKey, Edits, Unload, Post, Passkey, Res,
};

// A page message read from its body: the nonce it carries, its kind and its own keys.
struct PageEnvelope {
  std::string nonce;
  PageKind kind = PageKind::Console;
  nlohmann::json fields;  // the whole object (keys the kind does not name are ignored)
  // An answer's value as the page wrote it, members in the page's order (`fields` sorts
  // them); the caller hands it on unchanged.
  std::string value;
};
// Reads one body strictly: one JSON object, nothing but white space after it, no key twice,
// "n" and a known "t", every key the kind needs, of its type. None for anything else.
std::optional<PageEnvelope> read_envelope(std::string_view body);
// Whether `k` is one of the browser's own key names a page may report.
bool browser_key_name(std::string_view k);

// Receives one post on a tab view's "ipc" channel (main thread). `address` is the address of
// the frame that posted: the view's for the helper in the top frame ("/" when it shows
// none), a sub-frame's own for that frame's reports. Nothing is ever answered to the page,
// and a body that is refused leaves no trace.
void on_page_message(shell::App& app, const std::string& tab, const std::string& address, std::string_view body);

namespace frames {
// The token a tab's sub-frame script carries instead of the tab's nonce: derived one way
// from it, so a frame's report cannot be turned into the tab's own. Empty without a nonce.
std::string frame_nonce(std::string_view nonce);
}  // namespace frames

// The scripts of a tab's pages with their places filled in.
struct PageScripts {
  std::string helper;     // the tab's helper world, top frame
  std::string frames;     // the tab's helper world, every frame
  std::string pageworld;  // the page's world, every frame
  std::string pwguard;    // the page's world, every frame; empty in a clean session
};
// `scope` is the tab's scope as compact JSON text in its own key order (origin, pathPrefix, also), or empty for none.
PageScripts page_scripts(const std::string& nonce, const std::string& scope, bool browser_tab, bool clean);
// The page helper's text `helper` with the agent page script `agent` in its place and the
// nonce, the scope (as for `page_scripts`), the tab kind and the passkey watch word filled in.
std::string helper_script(std::string_view helper, std::string_view agent, const std::string& nonce,
                          const std::string& scope, bool browser_tab, std::string_view passkey_watch);

// Starts one host call in a tab's helper world; on the main thread. `call_args` holds the
// tab's nonce `n`, the call's `id`, its `op` and `args` (JavaScript source, normally a JSON
// text), written into the call's expression; `said`, when set, gets
// the helper's word ("queued", "denied", …).
Status start_helper_call(const std::string& tab, const nlohmann::json& call_args,
                         std::function<void(Result<std::string>)> said);

// The expression that hands a call to the page helper: "window.__kivoagent ? window.__kivoagent(
// nonce, id, op, args) : 'missing'" with `call_args`'s `n` and `op` as strings, its `id` in
// decimal and its `args` (JavaScript source) as given.
std::string call_expression(const nlohmann::json& call_args);

// Page calls. The answer is the JSON text of the page's value, or a failure text.
enum class CallTarget { Tab, ActivePopup, AgentPopup };
struct Target {
  CallTarget kind = CallTarget::Tab;
  std::uint32_t popup = 0;  // for AgentPopup
};
using Limit = std::chrono::milliseconds;
// Hands operation `op` with arguments `args` (JSON text) to the page helper of the tab and
// waits for its answer at most `limit`. With `confirm`, the page's word that it took the
// call is awaited first (5 s at most).
Result<std::string> page_call_js(shell::App& app, Target target, const std::string& tab, const std::string& op,
                                 const std::string& args, Limit limit, bool confirm);
Result<std::string> page_call_in(shell::App& app, Target target, const std::string& tab, const std::string& op,
                                 const nlohmann::json& args, Limit limit);
// Evaluates an agent's expression in the tab's page (its own script world), under the
// password guard when `guard` is set: a page call whose arguments are script text holding
// the expression as a thunk, so the engine compiles it as part of the call (a page's content
// policy does not apply) and an expression that does not compile fails with "the script did
// not run".
Result<std::string> page_eval_expression(shell::App& app, const std::string& tab, const std::string& expression,
                                         bool guard, Limit limit);
// The arguments of that call, as script text: {thunk, guard} followed by the source name of
// an agent's evaluation.
std::string eval_thunk_args(const std::string& expression, bool guard);
// The value an evaluation ("eval" or "evalThunk") answered: the expression's value written as
// text by the page, or the failure it met.
Result<std::string> eval_answer_text(const std::string& answer);

// Moves a tab: "back", "forward", "reload", "hardReload" (the same plain reload) or "stop"
// (a sleeping tab is not woken to stop); fails "no tab {}" for an unknown id.
Status go(shell::App& app, const std::string& id, const std::string& what);

// Waits until the tab's first load after `mark` (its load mark then) has finished, the tab is
// gone, or `limit` passed; never fails.
void wait_load_after(shell::App& app, const std::string& tab, std::uint64_t mark, Limit limit);
std::optional<std::string> tab_nonce(shell::App& app, const std::string& tab);

// What a new document of the tab resets, and the page calls it settles (load start, main
// thread, lock held by the caller).
void on_document_start(Inner& in, TabRec& rec, const std::string& url, std::uint64_t now);
inline constexpr const char* kPageCrashed = "the page crashed: its web process ended; reload the tab to load it again";
// The page's web process crashed: the document is gone, so no page call of the tab gets an
// answer, a load in progress has ended, and no dialog of the page is open any more (lock held).
void on_page_crashed(Inner& in, TabRec& rec);
// A finished or failed load, `load` its number: counted, and the waits for a load begun after
// a mark below it released (lock held).
void on_load_ended(Inner& in, TabRec& rec, std::uint64_t load);
// The end of the engine's load by a crash or a stop, which ends every wait of the tab too.
void on_load_ended(Inner& in, TabRec& rec);
// A page dialog (alert, confirm, prompt) that opened in the tab: the page's scripts stop
// until it is answered, so an input call in flight, which made it open, is answered as
// done with the dialog's kind instead of waiting out its limit, and a wait for a load ends
// (lock held).
void on_dialog_opened(Inner& in, const std::string& tab, const std::string& kind);
// When the engine's own dialog holds the tab's page: what an agent waiting on the page is
// told, naming the dialog and the ways out (takes the lock).
std::optional<std::string> behind_engine_dialog(shell::App& app, const std::string& tab);
// The engine's own dialog the tab shows, as an agent's wait for a dialog reports it: its
// kind, its message and, as `note`, the text above (takes the lock).
std::optional<nlohmann::json> engine_dialog_summary(shell::App& app, const std::string& tab);
// The way out that text ends with, for a tab of the browser.
inline constexpr std::string_view kTabWayOut = "browser.close ends the tab";
// Fires and forgets every sender waiting on the tab's load (lock held), whether or not the
// tab still has a record.
void release_load_waiters(Inner& in, const std::string& tab);
// Only those waiting for a load begun after a mark below `load`, which has ended.
void release_load_waiters(Inner& in, const std::string& tab, std::uint64_t load);
// Answers, and forgets, every page call waiting on the tab that `takes` accepts (lock held),
// with what `answer` gives it; a call whose caller stopped waiting is dropped quietly.
void answer_pending(Inner& in, const std::string& tab, const std::function<bool(const PendingCall&)>& takes,
                    const std::function<Result<std::string>(const PendingCall&)>& answer);
// The same for every call waiting on the tab.
void answer_pending(Inner& in, const std::string& tab, const std::function<Result<std::string>(const PendingCall&)>& answer);

// A page script's placeholder replaced by its value everywhere.
std::string fill_placeholder(std::string text, std::string_view name, std::string_view value);
// A placeholder replaced together with the quotes around it (whichever the bundler wrote), so a
// JSON value lands as an expression.
std::string fill_quoted_placeholder(std::string text, std::string_view name, std::string_view value);

}  // namespace kivo::browser

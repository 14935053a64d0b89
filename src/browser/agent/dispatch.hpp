#pragma once
// Running one browser agent action: reading it, answering the actions that need no tab,
// choosing the tab (or pop-up) of every other one, refusing what the tab's state or the
// user's sharing forbids, announcing the work, and completing the branch's answer.
//
// Each action kind has one branch, registered in one table (see `Branches`): a tab-less
// branch answers directly; a tab branch receives the resolved tab and says whether its
// answer goes through the common completion ({tab, result}, the open dialog's summary, the
// failure note on the tab) or is returned as it made it.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/agent/action.hpp"
#include "browser/browser.hpp"

namespace kivo::browser::agent {

// One request on its way through the dispatcher.
struct Context {
  shell::App& app;
  const Action& typed;      // the decoded action
  std::string name;         // the action's name
  nlohmann::json action;    // the action object as the agent sent it
  nlohmann::json page_args; // the action object without `action` and `tab`
  std::string actor;        // who drives ("Agent" when none was named)
  // Real paths of files outside the open projects that the user agreed, for this call, to
  // let the agent hand to the page; set by the interface beside the action, never by agents.
  std::vector<std::string> agreed_files;
  // The user's own action through the interface: no agent is said to use the tab.
  bool by_user = false;
  // The tab path only:
  std::string tab;
  std::optional<std::uint64_t> popup;
  std::string label;        // "{tab}" or "{tab}.popup{n}"
  std::string description;  // the activity label; may be empty

  // The action's argument `key` when present and not null.
  const nlohmann::json* arg(const char* key) const;
  std::optional<std::string> text(const char* key) const;
  std::optional<bool> flag(const char* key) const;
  std::optional<double> number(const char* key) const;
};

// What a tab branch hands back: a completed result goes through the answer completion, a
// direct one is answered as it is.
struct Outcome {
  Result<nlohmann::json> value;
  bool direct = false;
};
inline Outcome completed(Result<nlohmann::json> v) { return {std::move(v), false}; }
inline Outcome direct(Result<nlohmann::json> v) { return {std::move(v), true}; }

struct TabBranch {
  std::function<Outcome(Context&)> run;
  bool wakes = true;  // the tab is woken before the branch runs
};
using TablessBranch = std::function<Result<nlohmann::json>(Context&)>;

// The branches by action name. A name with no branch is answered as not available yet.
struct Branches {
  std::map<std::string, TablessBranch, std::less<>> tabless;
  std::map<std::string, TabBranch, std::less<>> tab;
};
// The branch tables, one function per group of actions; `branches()` calls each once.
void tab_listing_branches(Branches& b);  // tabs, memory, profiles, open
void navigation_branches(Branches& b);   // navigate, back, forward, reload, stop, viewport
void tab_care_branches(Branches& b);     // close, select, duplicate, mute, dialog, state
void history_branches(Branches& b);      // history, historyDelete, recentLinks
void download_branches(Branches& b);     // downloads, downloadKeep/Cancel/Resume/Wait, openLink
void reading_branches(Branches& b);      // snapshot, find, inspect, read, links, frames, wait, eval, handoff
void input_branches(Branches& b);        // click, hover, type, press, selectOption, check, fill, scroll, drag, upload, drop
void sleep_branches(Branches& b);        // sleep, wake, keepAwake
void profile_branches(Branches& b);      // profileAdd, profileUpdate, profileRemove, clearData
void blocking_branches(Branches& b);     // blocking, blockingSite
void devtools_branches(Branches& b);     // console, network, har, emulate, route, unroute, storage, cookies,
                                         // storageState, perf, pdf, savePage, source
const Branches& branches();
// The memory report as agents read it: mebibytes, one decimal of CPU, hidden rows of
// sessions the user does not share.
nlohmann::json memory_json(shell::App& app, const memory::Report& report);

// Runs one action for `actor` and answers its JSON value or the agent-facing failure text.
// Waits for the main thread and for pages: call it from the blocking pool.
// `agreed_files` are the files outside the open projects the user agreed to hand over.
Result<nlohmann::json> dispatch(shell::App& app, const nlohmann::json& action, const std::string& actor,
                                const std::vector<std::string>& agreed_files = {}, bool by_user = false);

// Marks `tab` as used by the context's agent with `label` as its last step; the user's own
// actions leave no such mark.
void announce(const Context& c, const std::string& tab, const std::string& label);

// The real paths of the files of an upload or drop that lie outside every open project and
// go to the page only once the user agrees (nothing when a path is refused outright).
std::vector<std::string> files_needing_agreement(shell::App& app, const std::vector<std::string>& paths);

// What the dispatcher answers the action with before any branch runs, or nothing when it
// reaches its branch: an action that does not parse or is not built, a screenshot (never taken
// here), a tab that is unknown or
// closed, a pop-up that takes no such action, a tab the user took over or does not share
// with agents, a page held by a dialog. Nothing is run and no tab is touched. Such a call
// needs no question to the user about its files.
std::optional<std::string> refusal_before_branch(shell::App& app, const nlohmann::json& action);

// Which tab and session the action would use, and whether the user must share it first:
// {tab, session, profile, profileName, needsConsent}, in that order.
Result<nlohmann::ordered_json> target_session(shell::App& app, const nlohmann::json& action);

// The user's answers in the agent banner.
Status browser_agent_handoff(shell::App& app, const std::string& tab, bool done);
Status browser_agent_takeover(shell::App& app, const std::string& tab, bool paused);

// Notes "✕ {error}" in the tab's agent log and announces the tab; a gone tab is skipped.
// The downloads the tab started at or after `since` (ms since the epoch), as rows.
// A finished load's moment to settle, in one wait for its title and for the download it may
// have turned into: the tab is read up to 20 times, 50 ms apart, while its title is empty (or
// it still shows `url_before`, the address it showed before a navigation to another one; empty
// for a new tab). Answers the download: the one the load ended with after `mark`, or the one
// the tab's view began at or after `since` (ms); nothing for a page. With `download_ends_wait`
// a download found ends the wait at once; without it the title goes on settling.
std::optional<nlohmann::json> settle_load(shell::App& app, const std::string& tab, std::uint64_t mark,
                                          std::uint64_t since, const std::string& url_before, bool download_ends_wait);
// A download's row as agents see it; `open` false masks what names the user's download.
nlohmann::json download_row(const downloads::DownloadItem& r, bool open);
std::optional<model::SessionSpec> download_session(shell::App& app, const downloads::DownloadItem& r);
std::vector<nlohmann::json> downloads_since(shell::App& app, const std::string& tab, std::uint64_t since);
// The answer with `downloads` added when the list is not empty (a null answer becomes an object).
nlohmann::json with_downloads(nlohmann::json answer, std::vector<nlohmann::json> rows);
// The answer with `blockedPopups` and the advice `hint` added when the list is not empty.
nlohmann::json with_blocked_windows(nlohmann::json answer, const std::vector<std::string>& blocked);

void note_failure(shell::App& app, const std::string& tab, const std::string& error);

// A load error of a load of the tab that began after `mark`.
std::optional<std::string> load_error_after(shell::App& app, const std::string& tab, std::uint64_t mark);

// Adds the agent commands to the browser command table.
void agent_commands(shell::CommandTable& table);

}  // namespace kivo::browser::agent

// The tab-less download actions (list, keep, cancel, resume, wait) and openLink.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "browser/agent/dispatch.hpp"
#include "browser/agent/labels.hpp"
#include "browser/agent/policy.hpp"
#include "browser/downloads.hpp"
#include "browser/guard/guard.hpp"
#include "browser/links.hpp"
#include "platform/json/json.hpp"

namespace kivo::browser::agent {
namespace {

using json = nlohmann::json;
using downloads::DownloadItem;

constexpr std::uint64_t kWaitDefaultMs = 30'000, kWaitMaxMs = 600'000;
constexpr auto kPoll = std::chrono::milliseconds(200);

json row_json(const DownloadItem& r) { return kivo::json::parse_text(r.text()); }

}  // namespace

// A download's row as agents see it: of a signed-in session the user does not share with
// agents, the row stays (its state and size tell nothing about the user) but its address,
// file name and path do not.
json download_row(const DownloadItem& r, bool open) {
  auto row = row_json(r);
  if (open) return row;
  row["url"] = kHiddenFromAgents;
  row["name"] = kHiddenFromAgents;
  // Even "not saved yet" tells something of the user's download.
  row["path"] = kHiddenFromAgents;
  return row;
}

// The session a download belongs to: its own, else that of the tab that started it while
// the tab is still open.
std::optional<model::SessionSpec> download_session(shell::App& app, const DownloadItem& r) {
  if (r.session) return r.session;
  if (auto info = tab_info(app, r.tab)) return info->session;
  return std::nullopt;
}

namespace {

// A row as agents see it: masked unless its session is known and shared with them.
json shown_row(shell::App& app, const Sharing& sharing, const DownloadItem& r) {
  auto session = download_session(app, r);
  return download_row(r, session && session_open(app, sharing, *session));
}

std::optional<DownloadItem> row_of(shell::App& app, const std::string& id) {
  auto& st = state(app);
  auto lock = st.lock();
  return st.inner().downloads.get(id);
}

// The row and its session, or why there is none.
Result<std::pair<DownloadItem, model::SessionSpec>> live_download(shell::App& app, const std::string& id) {
  auto row = row_of(app, id);
  std::optional<model::SessionSpec> session;
  if (row) session = download_session(app, *row);
  if (!session) return fail(fmt::format("no download {} — list them with browser.downloads", id));
  return std::pair{std::move(*row), std::move(*session)};
}

Result<std::string> id_of(Context& c) {
  auto id = c.text("id");
  if (!id) return fail("pass id (browser.downloads lists them)");
  return *id;
}

Result<json> list(Context& c) {
  auto out = json::array();
  auto sharing = Sharing::read(c.app);
  // A download whose session cannot be told is shown masked.
  for (const auto& r : download_rows(c.app)) out.push_back(shown_row(c.app, sharing, r));
  return json{{"downloads", std::move(out)}};
}

Result<json> act(Context& c, std::string_view op) {
  auto id = TRY(id_of(c));
  auto [row, session] = TRY(live_download(c.app, id));
  if (op == "keep" && row.state != "confirm")
    return fail(fmt::format("download {} is {}: only a download waiting for “Download” (state confirm) can be kept", id,
                            row.state));
  if (op == "cancel" && row.state != "confirm" && row.state != "downloading")
    return fail(fmt::format("download {} is {}: only a running or staged download can be canceled", id, row.state));
  if (op == "resume")
    if (auto no = resume_refusal(row)) return fail(std::move(*no));
  TRY_VOID(consent_for(c.app, session));
  if (op == "keep") TRY_VOID(download_keep(c.app, id));
  else if (op == "resume") TRY_VOID(download_resume(c.app, id));
  else TRY_VOID(download_cancel(c.app, id));
  auto after = row_of(c.app, id).value_or(row);
  return json{{"download", download_row(after, true)}};
}

Result<json> wait(Context& c) {
  auto id = TRY(id_of(c));
  auto found = TRY(live_download(c.app, id));
  TRY_VOID(consent_for(c.app, found.second));
  std::uint64_t limit = kWaitDefaultMs;
  if (auto ms = c.number("timeoutMs"); ms && *ms >= 0) limit = std::min<std::uint64_t>(kWaitMaxMs, std::uint64_t(*ms));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  for (;;) {
    auto now_row = row_of(c.app, id);
    // Gone from the list while waited for: the wait cannot tell how it ended.
    if (!now_row) return fail(fmt::format("no download {} — list them with browser.downloads", id));
    if (now_row->state != "downloading") return json{{"download", download_row(*now_row, true)}};
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(fmt::format(
          "download {} is still downloading after {} ms — wait again, or cancel it with browser.downloadCancel", id,
          limit));
    std::this_thread::sleep_for(kPoll);
  }
}

Result<json> open_link_action(Context& c) {
  auto url = c.text("url");
  if (!url) return fail("pass url");
  if (auto refused = signs_in(c.app, *url)) return fail(*refused);
  auto target = resolve_link_target(c.app, *url, c.text("target").value_or("default"));
  if (target == "builtin") {
    std::string profile;
    {
      auto& st = state(c.app);
      auto lock = st.lock();
      profile = st.inner().profiles.default_profile;
    }
    TRY_VOID(consent_for(c.app, model::SessionSpec::profile(profile)));
  }
  auto tab = TRY(open_link(c.app, *url, target, "agent", std::nullopt, std::nullopt));
  if (tab) announce(c, tab->id, "Open link " + guard::without_password(*url).value_or(*url));
  return json{{"tab", tab ? json(tab->id) : json(nullptr)}, {"openedIn", tab ? "builtin" : "system"}};
}

}  // namespace

std::optional<json> settle_load(shell::App& app, const std::string& tab, std::uint64_t mark, std::uint64_t since,
                                const std::string& url_before, bool download_ends_wait) {
  auto found = load_download_after(app, tab, mark);
  if (found && download_ends_wait) return found;
  // The engine ends a load that turns into a download before the file is named, and the
  // download's row comes with the name: once the view has begun one, its row gets up to 40
  // looks to show. A tab that shows no title yet (a new tab's first load), or still shows the
  // page it showed before, may still be waiting for the answer that becomes the download: it
  // gets the 20 looks a title gets to settle, and those same looks are the title's wait, so
  // a page that keeps an empty title costs one second, not two.
  for (int i = 0;; ++i) {
    bool unsettled = false;
    {
      auto& st = state(app);
      auto lock = st.lock();
      auto it = st.inner().tabs.find(tab);
      if (it == st.inner().tabs.end()) return found;
      if (!found)
        for (const auto& r : st.inner().downloads.rows)
          if (r.tab == tab && r.started_at >= since) {
            found = json{{"id", r.id}, {"name", r.name}, {"state", r.state}};
            break;
          }
      unsettled = it->second.info.title.empty() || (!url_before.empty() && it->second.info.url == url_before);
    }
    if (found && download_ends_wait) return found;
    const bool row_awaited = !found && download_begun_at(tab) >= since;
    if (row_awaited ? i >= 40 : (!unsettled || i >= 20)) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::vector<json> downloads_since(shell::App& app, const std::string& tab, std::uint64_t since) {
  std::vector<json> out;
  auto sharing = Sharing::read(app);
  for (const auto& r : download_rows(app))
    if (r.tab == tab && r.started_at >= since) out.push_back(shown_row(app, sharing, r));
  return out;
}

json with_downloads(json answer, std::vector<json> rows) {
  // A null answer becomes an object holding only the rows, so the downloads an action began
  // are never dropped; any other answer that is not an object has no place for them.
  if (rows.empty() || !(answer.is_object() || answer.is_null())) return answer;
  answer["downloads"] = std::move(rows);
  return answer;
}

json with_blocked_windows(json answer, const std::vector<std::string>& blocked) {
  if (blocked.empty() || !answer.is_object()) return answer;
  answer["blockedPopups"] = blocked;
  answer["hint"] =
      "the page tried to open a new window and kivo blocked it (an agent's click is not a user gesture). Open the "
      "address with browser.open {url}, or ask the user to click it";
  return answer;
}

void download_branches(Branches& b) {
  b.tabless.emplace("downloads", list);
  b.tabless.emplace("downloadKeep", [](Context& c) { return act(c, "keep"); });
  b.tabless.emplace("downloadCancel", [](Context& c) { return act(c, "cancel"); });
  b.tabless.emplace("downloadResume", [](Context& c) { return act(c, "resume"); });
  b.tabless.emplace("downloadWait", wait);
  // Clearing asks no consent: it only drops rows of downloads that have ended.
  b.tabless.emplace("downloadsClear", [](Context& c) -> Result<json> {
    downloads_clear(c.app);
    return list(c);
  });
  b.tabless.emplace("openLink", open_link_action);
}

}  // namespace kivo::browser::agent

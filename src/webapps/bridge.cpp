/*
 * Builds the two scripts that an installed app's pages carry and acts on the messages posted back.
 * A text passes a substring test, the strict PageMsg reader, the tab's nonce and the lookup of the
 * app behind the tab before its operation runs. Badges, notice limits, theme colours and link
 * budgets sit in WebAppsState under its mutex, keyed by app id, so the tabs of one app share them.
 * Results leave as events, navigations or links handed to open_external.
 */
#include "webapps/bridge.hpp"

#include <chrono>

#include <fmt/format.h>

#include "browser/browser.hpp"
#include "browser/external.hpp"
#include "browser/links.hpp"
#include "browser/pages.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"
#include "webapps/running.hpp"
#include "webapps/webapps.hpp"

namespace kivo::webapps {
namespace {

using json = nlohmann::json;

constexpr const char* kAppScript =
#include "browser/webapp.js.inc"
    ;
constexpr const char* kAppPageScript =
#include "browser/webapppage.js.inc"
    ;

constexpr std::uint64_t kOpenWindowMs = 10000;
constexpr std::uint32_t kOpensPerWindow = 6;

// A clock set before 1970 gives 0, since a negative count would wrap to a huge unsigned number.
std::uint64_t now_ms() {
  auto t = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return t.count() < 0 ? 0 : static_cast<std::uint64_t>(t.count());
}


bool opt_text(const json& v, const char* key, std::optional<std::string>& out) {
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Unlike opt_text, this refuses null: {"clear":null} makes the whole message unreadable, while
// {"url":null} counts as no url.
bool opt_flag(const json& v, const char* key, bool& out) {
  auto it = v.find(key);
  if (it == v.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

}  // namespace

// The app's allowance of links opened outside it: six in a window of ten seconds.
bool allow_open(shell::App& app, const std::string& key) { return allow_open(app, key, now_ms()); }

// Refused attempts raise the count but leave the start alone, so they do not prolong the wait.
// With a first attempt at 0, a seventh at 10,000 is refused and one at 10,001 opens a new window
// with count 1. Without the state, attempts are refused.
bool allow_open(shell::App& app, const std::string& key, std::uint64_t now) {
  auto st = app.try_state<WebAppsState>();
  if (!st) return false;
  std::lock_guard lock(st->mutex);
  auto [it, fresh] = st->inner.open_budget.try_emplace(key, now, 0);
  auto& [start, count] = it->second;
  // The subtraction is unsigned: a `now` earlier than `start` wraps to a huge difference and also
  // begins a new window.
  if (now - start > kOpenWindowMs) {
    start = now;
    count = 1;
  } else {
    count++;
  }
  return count <= kOpensPerWindow;
}

// Hands an address out of the app: to another application, or as a link the browser's
// settings place (a browser tab in the opener's window, or the system browser).
void open_external(shell::App& app, const std::string& tab, const std::string& label, const std::string& address) {
  if (browser::external::app_scheme(address)) {
    (void)browser::external::on_blocked(app, tab, address);
    return;
  }
  std::optional<std::string> window;
  if (auto info = browser::tab_info(app, tab)) window = info->window;
  // Opening a tab waits for the main thread: a job of the blocking pool, never a task.
  runtime::spawn_blocking([&app, address, window, source = fmt::format("web app {}", label)] {
    auto opened = browser::open_link(app, address, "default", source, std::nullopt, window);
    if (!opened) app.emit("webapps:error", json{{"message", opened.error()}});
  });
}

std::optional<PageMsg> PageMsg::read(std::string_view text) {
  auto parsed = ::kivo::json::parse_unique_keys(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& v = *parsed;
  PageMsg m;
  for (auto [key, out] : {std::pair{"t", &m.t}, std::pair{"n", &m.n}, std::pair{"op", &m.op}}) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    *out = it->get<std::string>();
  }
  // Null counts as absent. A negative number, a fraction or anything above 4,294,967,295 rejects
  // the message, so the cast below cannot truncate.
  if (auto it = v.find("count"); it != v.end() && !it->is_null()) {
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFF'FFFFull) return std::nullopt;
    m.count = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  if (!opt_text(v, "url", m.url) || !opt_text(v, "title", m.title) || !opt_text(v, "body", m.body) ||
      !opt_text(v, "tag", m.tag) || !opt_text(v, "color", m.color) || !opt_text(v, "href", m.href) ||
      !opt_text(v, "k", m.k))
    return std::nullopt;
  if (!opt_flag(v, "force", m.force) || !opt_flag(v, "flag", m.flag) || !opt_flag(v, "clear", m.clear))
    return std::nullopt;
  return m;
}

std::pair<std::string, std::string> app_script(const TabMode& mode, const std::string& nonce) {
  json config = json::object();  // keys in sorted order, written compactly
  config["notifications"] = mode.notifications;
  config["scopes"] = mode.scopes;
  // The nonce first: the configuration's texts are the site's and must not be searched.
  auto own = browser::fill_placeholder(kAppScript, "__KIVO_NONCE__", nonce);
  own = browser::fill_quoted_placeholder(std::move(own), "__KIVO_APP__", config.dump());
  // The page-world script gets just the notification flag; the nonce goes into the first script
  // alone, because the site's own code runs in the page world.
  auto page = browser::fill_quoted_placeholder(kAppPageScript, "__KIVO_NOTIFY__", mode.notifications ? "true" : "false");
  return {std::move(own), std::move(page)};
}

bool on_page_message(shell::App& app, const std::string& tab, std::string_view text) {
  // Spares other channel texts the JSON parse. It matches only the spelling without spaces, so the
  // script must post that form; `t` is checked again after parsing because the match may lie in a
  // nested object.
  if (text.find(R"("t":"app")") == std::string_view::npos) return false;
  auto st = app.try_state<WebAppsState>();
  if (!st) return false;
  auto msg = PageMsg::read(text);
  if (!msg || msg->t != "app") return false;

  // From here on the text is the app runtime's, whatever becomes of it.
  auto nonce = browser::tab_nonce(app, tab);
  // A wrong nonce still returns true: the text is dropped here and not offered to the browser.
  if (!nonce || nonce->size() != msg->n.size() || *nonce != msg->n) return true;
  auto info = browser::tab_info(app, tab);
  if (!info || info->session.kind != browser::model::SessionSpec::Kind::App) return true;
  auto record = get_app(app, info->session.value);
  if (!record || record->id != info->session.value) return true;
  const auto& a = *record;
  const auto& op = msg->op;

  if (op == "doc") {
    {
      // A new document starts without a page badge. The block ends before refresh_badge so that
      // the mutex is not held across that call.
      std::lock_guard lock(st->mutex);
      st->inner.page_badges.erase(a.id);
    }
    refresh_badge(app, a.id, *info);
  } else if (op == "badge") {
    // `clear` beats `flag`, and `flag` beats `count`: count 3 alone becomes Count 3, with `flag`
    // it becomes Flag, and 0 or no count becomes Clear. Clear is stored as an entry, whereas "doc"
    // removes the entry.
    PageBadge b;
    if (msg->clear) b.kind = PageBadge::Kind::Clear;
    else if (msg->flag) b.kind = PageBadge::Kind::Flag;
    else if (!msg->count || *msg->count == 0) b.kind = PageBadge::Kind::Clear;
    else b = {PageBadge::Kind::Count, *msg->count};
    {
      std::lock_guard lock(st->mutex);
      st->inner.page_badges[a.id] = b;
    }
    refresh_badge(app, a.id, *info);
  } else if (op == "notify") {
    // The record's setting now, not what the page was told when it opened.
    if (!a.notifications) return true;
    // The limiter is kept per app, so its tabs draw on one allowance. The event carries the texts
    // the limiter returns, not the page's raw ones.
    std::optional<model::AdmittedNotice> notice;
    {
      std::lock_guard lock(st->mutex);
      notice = st->inner.notify_limits[a.id].admit(now_ms(), msg->title.value_or(""), msg->body.value_or(""),
                                                   msg->tag.value_or(""));
    }
    if (!notice) return true;
    app.emit("webapps:notify", json{{"app", a.id},
                                    {"name", a.label()},
                                    {"title", notice->title},
                                    {"body", notice->body},
                                    {"tag", notice->tag},
                                    {"replace", notice->replaces},
                                    {"window", info->window}});
  } else if (op == "theme") {
    auto color = msg->color ? model::clean_color(*msg->color) : std::nullopt;
    {
      std::lock_guard lock(st->mutex);
      st->inner.live_themes[a.id] = color;
    }
    app.emit("webapps:theme", json{{"app", a.id}, {"color", color ? json(*color) : json(nullptr)}});
  } else if (op == "open") {
    auto address = msg->url ? model::web_url(*msg->url) : std::nullopt;
    // The address is checked first, so an unusable one costs nothing, while links that stay in the
    // app's tab draw on the allowance too.
    if (!address || !allow_open(app, a.id)) return true;
    // Addresses the app contains, and identity pages, load in the app's own tab; `force` sends
    // even those outside.
    if (!msg->force && (a.contains(*address) || model::is_identity_url(*address))) {
      runtime::spawn([&app, tab, address = *address] { (void)browser::navigate(app, tab, address); });
    } else {
      open_external(app, tab, a.label(), *address);
    }
  } else if (op == "close") {
    // A page of one of the app's pop-ups closes itself: that pop-up goes, else the newest.
    browser::host::close_popup_of(tab, msg->href.value_or(""));
  } else if (op == "key") {
    // An absent `k` differs from all three names too, so the dereference below is reached only
    // with a value.
    if (msg->k != "find" && msg->k != "find-next" && msg->k != "find-prev") return true;
    app.emit("webapps:key", json{{"app", a.id}, {"tab", tab}, {"key", *msg->k}});
  }
  // Other operations are not ours and are dropped.
  return true;
}

void on_window_blocked(shell::App& app, const browser::model::TabInfo& tab, const std::string& url) {
  if (tab.session.kind != browser::model::SessionSpec::Kind::App) return;
  auto a = get_app(app, tab.session.value);
  // When the app's record can't be found, its id stands in for the name.
  auto name = a ? a->label() : tab.session.value;
  app.emit("webapps:window-blocked", json{{"app", tab.session.value}, {"name", name}, {"tab", tab.id}, {"url", url}});
}

}  // namespace kivo::webapps

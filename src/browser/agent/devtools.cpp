// The branches of the agent's developer-tool actions: the console, network and HAR reads of
// the tab's logs, emulation, request routes, web storage and cookies, the storage-state load,
// performance figures, and the PDF, saved page and source of a page.
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "base/config/config.hpp"
#include "browser/agent/dispatch.hpp"
#include "browser/agent/page.hpp"
#include "browser/devtools/devtools.hpp"
#include "browser/pages.hpp"
#include "browser/print/print.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/pages.hpp"
#include "browser/webkit/views.hpp"
#include "platform/json/json.hpp"
#include "platform/url/url.hpp"

namespace kivo::browser::agent {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint64_t kHarDefault = 500;
constexpr std::uint64_t kSourceDefault = 2'000'000;
constexpr auto kPageOp = 10s;
constexpr auto kPerfReload = 30s;
// Caps the sampling time and, through it, how long a perf call can wait for the page.
constexpr std::uint64_t kMaxSampleMs = 10'000;

std::optional<std::uint64_t> count(const Context& c, const char* key) {
  // A whole number is taken exactly: read as a double, an id past 2^53 would be rounded and
  // another entry looked up (and named) than the one asked for.
  if (const auto* v = c.arg(key); v && v->is_number_unsigned()) return v->get<std::uint64_t>();
  // Fractions are cut, so 3.7 gives 3. A negative or infinite number counts as not given rather
  // than as an error.
  auto n = c.number(key);
  if (!n || *n < 0 || !std::isfinite(*n)) return std::nullopt;
  return static_cast<std::uint64_t>(*n);
}

// Passes a failed page call on unchanged and turns a parse exception into an error, so that no
// exception leaves a branch by this way.
Result<json> parse(Result<std::string> text) {
  if (!text) return fail(text.error());
  try {
    return kivo::json::parse_text(*text);
  } catch (const std::exception&) {
    return fail("the page answered something that is not JSON");
  }
}

Result<json> page_op(Context& c, const char* op, json args, std::chrono::seconds limit) {
  return parse(page_call_in(c.app, Target{}, c.tab, op, args, std::chrono::duration_cast<Limit>(limit)));
}

// Sends an absent argument as an explicit null, so the page gets the same keys on every call.
json or_null(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// One change of a tab's routes at a time, from its edit to the page's answer, so that the page
// always ends with the newest list. A turn keeps its tab's mutex alive while it holds it.
struct RouteTurn {
  // Declared before `lock` on purpose: members are destroyed in reverse order, so the mutex is
  // unlocked before the last reference to it can go.
  std::shared_ptr<std::mutex> mutex;
  std::unique_lock<std::mutex> lock;
};
// Waits until no other route change of this tab is under way; the turn ends when the returned
// value is destroyed. Take it before the browser state's lock, as both callers do: waiting for a
// turn under that lock would stall its holder, who needs the lock to finish.
RouteTurn route_turn(const std::string& tab) {
  // Guards the book alone. It is released before the wait for a tab's own mutex, so a slow page in
  // one tab holds up no other tab's routes.
  static std::mutex book_lock;
  static std::map<std::string, std::weak_ptr<std::mutex>> book;
  std::shared_ptr<std::mutex> m;
  {
    std::lock_guard lock(book_lock);
    // Entries whose mutex nobody holds or waits for are dropped here, which keeps the book from
    // growing with every tab ever routed.
    std::erase_if(book, [](const auto& e) { return e.second.expired(); });
    // Whoever holds or waits for a turn keeps the mutex alive, so a later caller finds that same
    // mutex; a new one is made only when there is no one to wait for.
    m = book[tab].lock();
    if (!m) {
      m = std::make_shared<std::mutex>();
      book[tab] = m;
    }
  }
  RouteTurn turn{m, std::unique_lock<std::mutex>(*m)};
  return turn;
}

Outcome console_branch(Context& c) {
  devlog::ConsoleQuery q{count(c, "since"), count(c, "limit"), c.text("level"), c.text("pattern")};
  bool stack = c.flag("stack").value_or(false);
  auto& st = state(c.app);
  // Held to the end, so that the lines shown and the lines cleared are the same: none can arrive
  // in between and be lost unseen.
  auto lock = st.lock();
  auto it = st.inner().tabs.find(c.tab);
  if (it == st.inner().tabs.end()) return direct(fail("tab gone"));
  auto& rec = it->second;
  auto lines = json::array();
  for (const auto* line : devlog::console_query(rec.console, q)) {
    // The stack is taken off a copy, because the kept line must still have it for a later call
    // with `stack: true`.
    auto copy = *line;
    if (!stack) copy.stack.reset();
    lines.push_back(copy.to_json());
  }
  // `kept` is counted before a clear, and it may exceed `shown`, which counts what the query let
  // through. `next` is not reset by a clear, so a caller can go on from it with `since`.
  json out = {{"kept", rec.console.size()}, {"next", rec.console_seq}, {"shown", lines.size()}};
  out["lines"] = std::move(lines);
  if (c.flag("clear").value_or(false)) rec.console.clear();
  return completed(std::move(out));
}

// With an id this gives one whole entry, without one the summaries that pass the filters. An id
// that is no longer kept is an error.
Outcome network_branch(Context& c) {
  bool clear = c.flag("clear").value_or(false);
  auto& st = state(c.app);
  auto lock = st.lock();
  auto it = st.inner().tabs.find(c.tab);
  if (it == st.inner().tabs.end()) return direct(fail("tab gone"));
  auto& log = it->second.net;
  Result<json> out = json(nullptr);
  if (auto id = count(c, "id")) {
    if (const auto* e = log.get(*id)) out = e->json();
    else out = fail(fmt::format("no request {} in this tab (kept: the last {})", *id, devlog::kMaxEntries));
  } else {
    devlog::NetQuery q{count(c, "since"), count(c, "limit"), c.text("url"), c.text("method"), c.text("status"),
                       c.text("kind")};
    // The query gives pointers into the log, so they are turned into JSON under the lock and
    // before any clear.
    auto requests = json::array();
    for (const auto* e : log.query(q)) requests.push_back(devlog::summary(*e));
    out = json{{"detail", "browser.network {id} gives one request with headers and bodies"},
               {"dropped", log.dropped},
               {"next", log.last_id},
               {"pending", log.pending(now_ms())},
               {"requests", std::move(requests)}};
  }
  // Comes last because the answer is built from the log's entries. It also runs when the id was
  // not found.
  if (clear) log.clear();
  return completed(std::move(out));
}

Outcome har_branch(Context& c) {
  devlog::NetQuery q;
  q.url = c.text("url");
  q.kind = c.text("kind");
  q.limit = count(c, "limit").value_or(kHarDefault);
  auto& st = state(c.app);
  // The lock stays held until the HAR is built, since the query's result points into the tab's
  // log.
  auto lock = st.lock();
  auto it = st.inner().tabs.find(c.tab);
  if (it == st.inner().tabs.end()) return direct(fail("tab gone"));
  return completed(devlog::har(it->second.net.query(q), std::string(config::kVersion)));
}

Outcome emulate_branch(Context& c) {
  devtools::EmulationChange change{c.text("colorScheme"), c.text("reducedMotion"), c.text("media"),
                                   c.text("userAgent"), c.flag("offline"), c.number("deviceScaleFactor")};
  bool reset = c.flag("reset").value_or(false);
  // The page is reloaded unless the caller says `reload: false`.
  bool reload = c.flag("reload").value_or(true);
  auto out = devtools::set_emulation(c.app, c.tab, change, reset, reload);
  if (!out) return completed(fail(out.error()));
  return completed(json(*out));
}

// Adds the route to the tab's record, then sends the page the whole list. If the page does not
// take it, the route is removed again, so the record names no route whose call was reported as
// failed.
Outcome route_branch(Context& c) {
  auto info = tab_info(c.app, c.tab);
  if (!info) return direct(fail("tab gone"));
  if (auto allowed = devtools::route_allowed(info->session); !allowed) return direct(fail(allowed.error()));
  auto url = c.text("url").value_or("");
  std::optional<std::uint16_t> status;
  // Limited before it is narrowed: 65736 would otherwise wrap round to 200 and pass for a valid
  // status; it becomes 65535 instead.
  if (auto s = count(c, "status")) status = static_cast<std::uint16_t>(std::min<std::uint64_t>(*s, 65535));
  std::optional<json> headers;
  // Headers that are not an object are ignored, not refused.
  if (const auto* h = c.arg("headers"); h && h->is_object()) headers = *h;
  std::optional<std::uint32_t> times;
  // Limited for the same reason: 4294967297 would wrap to 1, a route for a single use.
  if (auto t = count(c, "times")) times = static_cast<std::uint32_t>(std::min<std::uint64_t>(*t, 0xFFFFFFFFu));
  // Held until the page has answered. The state's lock is held only inside the block below, so the
  // rest of the browser is not blocked while the page works.
  auto turn = route_turn(c.tab);
  // A stand-by value, as the result must exist before the block; it is replaced there or the
  // branch returns.
  Result<devtools::Route> made = fail("tab gone");
  json list;
  {
    auto& st = state(c.app);
    auto lock = st.lock();
    auto it = st.inner().tabs.find(c.tab);
    if (it == st.inner().tabs.end()) return direct(fail("tab gone"));
    auto& rec = it->second;
    if (rec.routes.size() >= devtools::kMaxRoutes)
      return direct(fail(fmt::format("at most {} routes per tab — browser.unroute some", devtools::kMaxRoutes)));
    // The next number is stored only once the route is accepted: with route_seq at 4 a refused
    // route leaves it at 4, an accepted one makes it 5.
    made = devtools::route_from(rec.route_seq + 1, url, c.text("answer"), c.text("method"), status, headers,
                                c.text("body"), times);
    if (!made) return direct(fail(made.error()));
    rec.route_seq = made->id;
    rec.routes.push_back(*made);
    list = devtools::routes_json(rec.routes);
  }
  // Read before the list is moved into the call, after which it would be empty.
  auto sent = list.size();
  auto page = page_op(c, "routes", json{{"routes", std::move(list)}}, kPageOp);
  if (!page) {
    auto& st = state(c.app);
    auto lock = st.lock();
    // The lock was given up meanwhile, so the tab is looked up anew and may be gone. The route is
    // found by its id, not by its place, and its number is not given out again.
    if (auto it = st.inner().tabs.find(c.tab); it != st.inner().tabs.end())
      std::erase_if(it->second.routes, [&](const devtools::Route& r) { return r.id == made->id; });
    return completed(fail(page.error()));
  }
  return completed(json{{"note", "fetch / XHR of this tab's pages (new ones too) until browser.unroute; XHR answers always "
                                 "have status 200"},
                        {"route", json(made->to_json())},
                        {"routes", sent}});
}

// Removes one route by id, or every route when no id is given, and sends the page what is left.
Outcome unroute_branch(Context& c) {
  auto id = count(c, "id");
  auto turn = route_turn(c.tab);
  std::size_t removed = 0;
  json list;
  {
    auto& st = state(c.app);
    auto lock = st.lock();
    auto it = st.inner().tabs.find(c.tab);
    if (it == st.inner().tabs.end()) return direct(fail("tab gone"));
    auto& routes = it->second.routes;
    auto before = routes.size();
    if (id) std::erase_if(routes, [&](const devtools::Route& r) { return r.id == *id; });
    else routes.clear();
    // The difference tells whether the id was there, as erase_if is silent about it in both cases
    // above.
    removed = before - routes.size();
    list = devtools::routes_json(routes);
  }
  // An unknown id changed nothing, so the page is not called. Without an id, removing from an
  // empty list is no error and reports 0.
  if (id && removed == 0) return direct(fail(fmt::format("no route {} in this tab", *id)));
  (void)page_op(c, "routes", json{{"routes", list}}, kPageOp);
  // The tab's record is what counts here: the routes are reported as removed whether or not the
  // page answered. The list was copied into the call above, so it is still whole.
  return completed(json{{"removed", removed}, {"routes", std::move(list)}});
}

Outcome storage_branch(Context& c) {
  auto area = c.text("area");
  // Checked here, so that a misspelt word gets an error naming the choices and no page call is
  // made.
  if (area && *area != "local" && *area != "session" && *area != "both")
    return direct(fail(fmt::format("area is local, session or both (got “{}”)", *area)));
  auto op = c.text("op");
  if (op && *op != "list" && *op != "get" && *op != "set" && *op != "remove" && *op != "clear")
    return direct(fail(fmt::format("op is list, get, set, remove or clear (got “{}”)", *op)));
  // `list`, `get` and no op at all reach the page alike, as a null op; only the key and prefix
  // then tell it what to read.
  json args = {{"area", or_null(area)},
               {"key", or_null(c.text("key"))},
               {"prefix", or_null(c.text("prefix"))},
               {"limit", c.number("limit") ? json(*c.number("limit")) : json(nullptr)},
               {"op", op && *op != "list" && *op != "get" ? json(*op) : json(nullptr)},
               {"value", or_null(c.text("value"))}};
  return completed(page_op(c, "storage", std::move(args), kPageOp));
}

json with_now(shell::App& app, const std::string& tab, json answer) {
  // Reads the cookies back after a write. If that fails, the answer just lacks `now`, because the
  // write itself has been done.
  if (auto now = devtools::cookies(app, tab)) answer["now"] = now->contains("cookies") ? (*now)["cookies"] : json(nullptr);
  return answer;
}

// Three ways: reading goes to devtools::cookies, ordinary writes go through the page's own script,
// and HttpOnly ones, which a script cannot write, go to the cookie store.
Outcome cookies_branch(Context& c) {
  auto op = c.text("op");
  if (!op || *op == "list" || *op == "get") return completed(devtools::cookies(c.app, c.tab));
  if (!c.flag("httpOnly").value_or(false)) {
    if (*op != "set" && *op != "delete" && *op != "clear")
      return direct(fail(fmt::format("op is list, set, delete or clear (got “{}”)", *op)));
    auto max_age = c.number("maxAge");
    json args = {{"op", *op},
                 {"name", or_null(c.text("name"))},
                 {"value", or_null(c.text("value"))},
                 {"path", or_null(c.text("path"))},
                 {"domain", or_null(c.text("domain"))},
                 {"maxAge", max_age && std::isfinite(*max_age) ? json(*max_age) : json(nullptr)},
                 {"sameSite", or_null(c.text("sameSite"))},
                 {"secure", c.flag("secure") ? json(*c.flag("secure")) : json(nullptr)}};
    auto page = page_op(c, "cookieWrite", std::move(args), kPageOp);
    if (!page) return direct(fail(page.error()));
    // Anything but an object is replaced by an empty one, since setting `now` or `note` by key on
    // an array or a string would throw.
    json answer = page->is_object() ? *page : json::object();
    answer = with_now(c.app, c.tab, std::move(answer));
    answer["note"] =
        "writes reach the cookies the page's own script can; httpOnly: true sets / deletes an HttpOnly one of this "
        "site; browser.clearData clears a whole session";
    return completed(std::move(answer));
  }
  auto info = tab_info(c.app, c.tab);
  std::string address = info ? info->url : "";
  // The cookie belongs to the site the tab shows, so its host comes from the tab's address and not
  // from the arguments.
  auto host = devtools::site_host(address);
  if (!host) return direct(fail(fmt::format("{} is not a website (cookies belong to http(s) sites)", address)));
  auto name = c.text("name").value_or("");
  if (name.empty()) return direct(fail("pass name (and value) for an HttpOnly cookie"));
  if (*op == "set") {
    devtools::HttpOnlyArgs a;
    a.host = *host;
    // Tells the plan whether the page itself came over https.
    a.page_https = address.starts_with("https:");
    a.name = name;
    a.value = c.text("value").value_or("");
    a.path = c.text("path");
    a.domain = c.text("domain");
    a.same_site = c.text("sameSite");
    a.max_age = c.number("maxAge");
    a.secure = c.flag("secure");
    // now_ms counts milliseconds; the plan takes seconds.
    a.now = static_cast<double>(now_ms()) / 1000.0;
    auto cookie = devtools::plan_http_only(a);
    if (!cookie) return direct(fail(cookie.error()));
    if (auto stored = devtools::store_set(c.app, c.tab, {*cookie}); !stored) return direct(fail(stored.error()));
    // Reports the domain the plan settled on, not the one that was passed.
    return completed(with_now(c.app, c.tab, json{{"domain", cookie->domain}, {"httpOnly", true}, {"name", name}, {"op", "set"}}));
  }
  if (*op == "delete") {
    auto deleted = devtools::store_delete(c.app, c.tab, *host, name, c.text("path"), c.text("domain"));
    if (!deleted) return direct(fail(deleted.error()));
    return completed(with_now(c.app, c.tab, json{{"deleted", *deleted}, {"httpOnly", true}, {"name", name}, {"op", "delete"}}));
  }
  // Reached by `clear` and by unknown ops alike, since only the script path above checks the op's
  // name.
  return direct(fail(fmt::format(
      "httpOnly takes op set or delete (one cookie by name), not {} — browser.clearData clears a whole session", *op)));
}

Outcome storage_state_branch(Context& c) {
  auto info = tab_info(c.app, c.tab);
  if (!info) return direct(fail("tab gone"));
  using Kind = model::SessionSpec::Kind;
  auto kind = info->session.kind;
  // Tested before anything is read or written, so the user's own sign-ins in such sessions are
  // left alone.
  if (kind == Kind::Profile || kind == Kind::App)
    return direct(fail("storageState load writes only into a clean or guest session (a signed-in profile's and a web "
                       "app's sign-ins are the user's) — open the site with session {kind: \"clean\"} or a project / "
                       "window guest session, then load"));
  // Stays empty unless the page is an http(s) one; the plan measures the state's origins against
  // it.
  std::string origin;
  if (auto u = url::parse(info->url); u && (u->scheme == "http" || u->scheme == "https")) origin = u->origin();
  const auto* given = c.arg("state");
  if (!given) return direct(fail("pass state: {cookies: [...], origins: [...]} (Playwright's storage state)"));
  // The last argument is true for a guest session, which takes only the cookies of the tab's site;
  // a clean one takes them all.
  auto plan = devtools::plan_storage_state(*given, origin, kind != Kind::Clean);
  if (!plan) return direct(fail(plan.error()));
  // The cookies are written before the localStorage entries, an empty list too: where the cookie store
  // cannot be written, a load ends here after its checks and none of the state is half loaded.
  if (auto stored = devtools::store_set(c.app, c.tab, plan->cookies); !stored) return direct(fail(stored.error()));
  // Only the entries for the page's own origin are in the plan, as localStorage can be reached
  // only from a page of that origin. By now the cookies are stored, and they stay if this call
  // fails.
  if (!plan->entries.empty()) {
    auto items = json::array();
    for (const auto& [k, v] : plan->entries) items.push_back({{"name", k}, {"value", v}});
    if (auto page = page_op(c, "storageLoad", json{{"items", std::move(items)}}, kPageOp); !page)
      return direct(fail(page.error()));
  }
  json out = {{"cookies", plan->cookies.size()},
              {"localStorage", plan->entries.size()},
              {"origin", origin},
              {"skipped", plan->skipped_origins},
              {"note",
               "cookies are in the tab's session now (reload to use them); localStorage of other origins loads from a "
               "page of that origin (open it, then load again)"}};
  // Cookies are left out only in a guest session, so the note is replaced by one that says why.
  if (!plan->skipped_cookies.empty()) {
    out["skippedCookies"] = plan->skipped_cookies;
    out["note"] =
        "cookies of this tab's site are in the tab's session now (reload to use them); a guest session takes no "
        "other site's cookies (a hard limit; a clean tab takes them all); localStorage of other origins loads from a "
        "page of that origin";
  }
  return completed(std::move(out));
}

Outcome perf_branch(Context& c) {
  if (c.flag("reload").value_or(false)) {
    // Taken before the reload, so that a load which ends very quickly still counts as coming after
    // the mark.
    auto mark = load_mark(c.app, c.tab);
    // The browser's reload, the one the reload action runs: a tab whose page never came loads its
    // address afresh rather than reloading an empty view.
    if (auto r = browser::go(c.app, c.tab, "reload"); !r) return direct(fail(r.error()));
    // The wait's own answer is not looked at: a page still loading after 30 s is measured as it
    // stands, and only a reported load error ends the action.
    wait_load_after(c.app, c.tab, mark, std::chrono::duration_cast<Limit>(kPerfReload));
    if (auto e = load_error_after(c.app, c.tab, mark)) return direct(fail("the reload failed: " + *e));
  }
  // A larger sample time is cut, not refused: 60000 becomes 10000.
  auto sample = std::min(count(c, "sampleMs").value_or(0), kMaxSampleMs);
  // The page needs the sample time on top of its usual limit: 2500 ms gives 15 + 2 = 17 s, and the
  // longest sample 25 s.
  auto limit = std::chrono::seconds(15 + sample / 1000);
  return completed(page_op(c, "perf", json{{"sampleMs", sample}}, limit));
}

// Two choices cross here: paged or one tall page, and the bytes in the answer or a saved file.
Outcome pdf_branch(Context& c) {
  auto paper_name = c.text("paper");
  auto landscape = c.flag("landscape");
  auto margin = c.number("margin");
  // Being present counts, not the value: `landscape: false` also asks for paper.
  bool paper_given = paper_name || landscape || margin;
  auto paginated = c.flag("paginated");
  // True only for an explicit false; when `paginated` is absent the comparison is false, and the
  // next line lets the paper arguments decide.
  if (paginated == false && paper_given) return direct(fail("paper, landscape and margin are for paginated: true"));
  bool paged = paginated.value_or(paper_given);
  bool data = c.flag("data").value_or(false);
  if (paged) {
    auto paper = print::Paper::parse(paper_name, landscape.value_or(false), margin);
    if (!paper) return direct(fail(paper.error()));
    if (data) {
      auto pdf = print::paged_pdf(c.app, c.tab, *paper);
      if (!pdf) return direct(fail(pdf.error()));
      // `bytes` is the size of the PDF itself, not of the longer encoded text in `data`.
      return completed(json{{"mimeType", "application/pdf"}, {"data", b64(pdf->first)}, {"bytes", pdf->first.size()},
                            {"pages", pdf->second}, {"paper", paper->name}});
    }
    return completed(print::save_paged_pdf(c.app, c.tab, *paper));
  }
  if (data) {
    auto pdf = print::pdf_bytes(c.app, c.tab);
    if (!pdf) return direct(fail(pdf.error()));
    return completed(json{{"mimeType", "application/pdf"}, {"data", b64(*pdf)}, {"bytes", pdf->size()}, {"pages", 1},
                          {"note", "one page as tall as the document (emulate media print first for the printed look)"}});
  }
  auto saved = print::save(c.app, c.tab, print::SaveFormat::Pdf);
  if (!saved) return completed(fail(saved.error()));
  return completed(Json(saved->to_json()));
}

Outcome save_page_branch(Context& c) {
  auto text = c.text("format").value_or("webarchive");
  auto format = print::parse_format(text);
  // The action names only its own two formats; the user's save command also points to the PDF.
  if (!format) return direct(fail(fmt::format("format is webarchive or html (got “{}”)", text)));
  auto saved = print::save(c.app, c.tab, *format);
  if (!saved) return completed(fail(saved.error()));
  return completed(Json(saved->to_json()));
}

Outcome source_branch(Context& c) {
  // Without `maxChars` the source is limited to two million characters.
  auto answer = print::source(c.app, c.tab, count(c, "maxChars").value_or(kSourceDefault));
  if (!answer) return completed(fail(answer.error()));
  return completed(Json(*answer));
}

}  // namespace

// Enters the branches under their action names. The three with `false` answer from the tab's logs
// alone, without a call to the page; the others keep TabBranch's default.
void devtools_branches(Branches& b) {
  b.tab.emplace("console", TabBranch{console_branch, false});
  b.tab.emplace("network", TabBranch{network_branch, false});
  b.tab.emplace("har", TabBranch{har_branch, false});
  b.tab.emplace("emulate", TabBranch{emulate_branch});
  b.tab.emplace("route", TabBranch{route_branch});
  b.tab.emplace("unroute", TabBranch{unroute_branch});
  b.tab.emplace("storage", TabBranch{storage_branch});
  b.tab.emplace("cookies", TabBranch{cookies_branch});
  b.tab.emplace("storageState", TabBranch{storage_state_branch});
  b.tab.emplace("perf", TabBranch{perf_branch});
  b.tab.emplace("pdf", TabBranch{pdf_branch});
  b.tab.emplace("savePage", TabBranch{save_page_branch});
  b.tab.emplace("source", TabBranch{source_branch});
}

}  // namespace kivo::browser::agent

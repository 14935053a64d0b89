#include "browser/external.hpp"

#include <fmt/format.h>

#include "browser/browser.hpp"
#include "browser/main_answer.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/url/url.hpp"

namespace kivo::browser::external {
namespace {

using nlohmann::json;

constexpr const char* kRefusedTable =
#include "browser/app_links_refused.inc"
    ;

constexpr const char* kExpired = "the request expired — click the link again";
constexpr const char* kLaunchWhat = "handing an app link to another app";

// Whether a stamp of this age has outlived `life` (an age of exactly `life` has).
bool expired(std::uint64_t now, std::uint64_t at, std::uint64_t life) {
  std::uint64_t age = now > at ? now - at : 0;
  return age >= life;
}

bool recent(std::uint64_t now, std::uint64_t at, std::uint64_t window) {
  return at >= 1 && at <= now && now - at <= window;
}

std::string kind_of(const std::string& scheme) { return "external:" + scheme; }

// The tab's context for a question: its page's origin, its container and session.
std::optional<Context> context_of(shell::App& app, const std::string& tab, std::uint64_t& gesture,
                                  std::uint64_t& user_load) {
  auto st = app.try_state<BrowserState>();
  if (!st) return std::nullopt;
  auto lock = st->lock();
  auto it = st->inner().tabs.find(tab);
  if (it == st->inner().tabs.end()) return std::nullopt;
  gesture = it->second.gesture_at;
  user_load = it->second.user_load_at;
  auto u = url::parse(it->second.info.url);
  if (!u) return std::nullopt;
  auto origin = u->origin();
  if (origin == "null") return std::nullopt;
  return Context{it->second.container, origin, it->second.info.session};
}

// Which application opens a scheme. The desktop does not say, so the lookup answers
// Unknown; it is asked on the main thread, where a real lookup would have to run.
enum class Handler { Unknown };

Handler handler_of(const std::string&) { return Handler::Unknown; }

}  // namespace

const std::vector<std::string>& refused_schemes() {
  static const std::vector<std::string> list = kivo::json::parse_text(kRefusedTable).get<std::vector<std::string>>();
  return list;
}

Result<std::string> app_scheme(std::string_view url) {
  if (url.size() > kMaxLink) return fail("the link is too long");
  auto u = url::parse(url);
  if (!u) return fail("not a link");
  for (const auto& s : refused_schemes())
    if (s == u->scheme) return fail(fmt::format("{}: links are not opened from pages", u->scheme));
  return u->scheme;
}

void Book::prune(std::uint64_t now) {
  std::erase_if(pending, [&](const auto& e) { return expired(now, e.second.created, kPendingLife); });
  std::erase_if(launched, [&](const auto& e) { return expired(now, e.second, kLaunchedLife); });
  std::erase_if(declined, [&](const auto& e) { return expired(now, e.second, kDeclinedLife); });
  std::erase_if(notes, [&](const auto& e) { return expired(now, e.second.noted, kNoteLife); });
}

bool Book::may_launch(const std::string& tab, std::uint64_t now) {
  prune(now);
  if (launched.count(tab)) return false;
  launched[tab] = now;
  return true;
}

std::string Book::add(Pending p) {
  ++count;
  auto id = fmt::format("x{}", count);
  pending[id] = std::move(p);
  return id;
}

std::optional<Pending> Book::take(const std::string& id, std::uint64_t now) {
  prune(now);
  auto it = pending.find(id);
  if (it == pending.end()) return std::nullopt;
  Pending p = std::move(it->second);
  pending.erase(it);
  return p;
}

bool Book::may_ask(const std::optional<std::string>& tab, std::uint64_t gesture, std::uint64_t now) {
  prune(now);
  if (tab) {
    for (const auto& [id, p] : pending)
      if (p.tab == tab) return false;
    if (auto d = declined.find(*tab); d != declined.end() && gesture <= d->second) return false;
  }
  return pending.size() < kMaxPending;
}

bool Book::user_started(const std::string& tab, const std::string& url, std::uint64_t gesture,
                        std::uint64_t user_load, std::uint64_t now) {
  auto it = notes.find(tab);
  if (it == notes.end() || it->second.url != url) return false;
  bool by_user = it->second.gesture || recent(now, gesture, kGestureWindow) || recent(now, user_load, kUserLoadWindow);
  notes.erase(it);
  return by_user;
}

std::mutex& book_mutex() {
  static std::mutex m;
  return m;
}

Book& book() {
  static Book b;
  return b;
}

nlohmann::ordered_json ask(const std::string& id, const std::optional<std::string>& tab, const std::string& url,
                           const std::string& scheme, const std::optional<Context>& context, bool can_remember) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = id;
  out["tab"] = tab ? nlohmann::ordered_json(*tab) : nlohmann::ordered_json(nullptr);
  out["url"] = url;
  out["scheme"] = scheme;
  // The desktop does not say which application a scheme belongs to.
  out["app"] = nullptr;
  out["missing"] = false;
  out["origin"] = context ? nlohmann::ordered_json(context->origin) : nlohmann::ordered_json(nullptr);
  out["session"] = context ? nlohmann::ordered_json(context->session.to_json()) : nlohmann::ordered_json(nullptr);
  out["canRemember"] = can_remember;
  return out;
}

bool on_blocked(shell::App& app, const std::string& tab, const std::string& url) {
  auto scheme = app_scheme(url);
  if (!scheme) return false;
  if (!tab_info(app, tab)) return true;
  auto now = now_ms();
  std::uint64_t gesture = 0, user_load = 0;
  auto context = context_of(app, tab, gesture, user_load);
  if (!context) gesture = 0;
  bool by_user = false;
  {
    std::lock_guard lock(book_mutex());
    book().prune(now);
    by_user = book().user_started(tab, url, gesture, user_load, now);
  }
  bool allowed = false;
  if (by_user && context) {
    auto& st = state(app);
    auto lock = st.lock();
    allowed = st.inner().permissions.decide(context->container, context->origin, kind_of(*scheme)) ==
              model::PermissionDecision::Allow;
  }
  if (allowed) {
    bool go = false;
    {
      std::lock_guard lock(book_mutex());
      go = book().may_launch(tab, now);
    }
    // The opener is called here, on the thread the engine's handler runs on.
    if (go) {
      if (auto done = launch(app, url); !done)
        app.emit("browser:external-failed", json{{"message", done.error()}, {"tab", tab}, {"url", url}});
    }
    return true;
  }
  std::string id;
  bool remember = by_user && context.has_value();
  {
    std::lock_guard lock(book_mutex());
    if (!book().may_ask(tab, gesture, now)) return true;
    std::optional<std::pair<std::string, std::string>> site;
    if (remember) site = std::make_pair(context->container, context->origin);
    id = book().add(Pending{url, *scheme, tab, std::move(site), now});
  }
  app.emit_ordered("browser:external", ask(id, tab, url, *scheme, context, remember));
  return true;
}

void note_main_link(const std::string& tab, const std::string& url, bool gesture) {
  if (!app_scheme(url)) return;
  auto now = now_ms();
  std::lock_guard lock(book_mutex());
  book().prune(now);
  auto& note = book().notes[tab];
  bool kept = note.gesture && note.url == url;
  note = Note{url, now, gesture || kept};
}

Status launch(shell::App& app, const std::string& url) {
  TRY(app_scheme(url));
  return shell::plugins::open_with_system(app, url, kLaunchWhat);
}

namespace {

// The scheme is checked on the task; the handler's report is the main thread's, which then
// books the question and answers it, so no thread waits for the main thread's turn.
Result<shell::Reply> browser_external_request(const shell::Invocation& call) {
  auto url = TRY(args::required<std::string>(call, "url"));
  auto scheme = TRY(app_scheme(url));
  return answer_on_main(call, [url = std::move(url), scheme = std::move(scheme)]() -> Result<shell::Reply> {
    [[maybe_unused]] auto handler = handler_of(scheme);
    auto now = now_ms();
    std::string id;
    {
      std::lock_guard lock(book_mutex());
      book().prune(now);
      if (book().pending.size() >= kMaxPending) return fail("too many open questions");
      id = book().add(Pending{url, scheme, std::nullopt, std::nullopt, now});
    }
    return shell::ordered_reply(ask(id, std::nullopt, url, scheme, std::nullopt, false));
  });
}

Result<shell::Reply> browser_external_answer(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto open = TRY(args::required<bool>(call, "open"));
  auto always = TRY(args::optional<bool>(call, "always")).value_or(false);
  auto& app = *call.app;
  auto now = now_ms();
  std::optional<Pending> p;
  {
    std::lock_guard lock(book_mutex());
    p = book().take(id, now);
  }
  if (!p) return fail(kExpired);
  if (!open) {
    if (p->tab) {
      std::lock_guard lock(book_mutex());
      book().declined[*p->tab] = now;
    }
    return json(nullptr);
  }
  if (always && p->site) {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    in.permissions.decided[model::Permissions::key(p->site->first, p->site->second, kind_of(p->scheme))] = true;
    // Written before the lock is let go, as every answer that changes the decisions is: whoever
    // takes the lock next finds the file saying what the decisions say.
    if (auto copy = permissions_to_write(in)) copy->save();
  }
  if (p->tab) {
    std::lock_guard lock(book_mutex());
    (void)book().may_launch(*p->tab, now);
  }
  // The launch is the main thread's, which answers the call from there.
  return answer_on_main(call, [&app, url = p->url]() -> Result<shell::Reply> {
    TRY_VOID(launch(app, url));
    return json(nullptr);
  });
}

}  // namespace

// Tasks: a lock of the book, the permissions file written under the browser's lock, and the
// main thread's steps handed to it; neither waits for anything.
void commands(shell::CommandTable& t) {
  t.insert({"browser_external_request", {browser_external_request, shell::Place::Task}});
  t.insert({"browser_external_answer", {browser_external_answer, shell::Place::Task}});
}

}  // namespace kivo::browser::external

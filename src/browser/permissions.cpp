#include "browser/permissions.hpp"

#include <array>

#include <fmt/format.h>

#include "base/headless.hpp"
#include "browser/guard/guard.hpp"
#include "browser/pages.hpp"
#include "browser/webkit/views.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/args.hpp"
#include "platform/url/url.hpp"

namespace kivo::browser {
namespace {

// Takes a copy of the decisions and its place in the file's write order under the lock, lets
// the lock go, then writes it: a slow disk holds up no tab.
void save_permissions_after(Inner& in, std::unique_lock<std::mutex>& lock) {
  auto copy = permissions_to_write(in);
  lock.unlock();
  if (copy) copy->save();
}

using nlohmann::json;
using model::PermissionDecision;

constexpr std::array<std::string_view, 13> kAnswerable = {
    "microphone", "camera", "geolocation", "notifications", "clipboard-read", "display-capture", "midi",
    "sensors", "media-key-system-access", "local-fonts", "window-management", "automatic-downloads",
    "file-system-access"};

std::string page_origin(const std::string& url) {
  auto u = url::parse(url);
  return u ? u->origin() : std::string();
}

}  // namespace

std::optional<PermissionAsk> decide_permission(shell::App& app, const std::string& tab, const std::string& kind) {
  auto& st = state(app);
  auto lock = st.lock();
  auto& in = st.inner();
  auto it = in.tabs.find(tab);
  if (it == in.tabs.end()) return std::nullopt;
  PermissionAsk ask;
  auto origin = page_origin(it->second.info.url);
  ask.container = it->second.container;
  ask.session = it->second.info.session;
  auto now = now_ms();
  std::optional<std::string> frame;
  if (auto h = in.perm_hints.find(tab); h != in.perm_hints.end()) {
    auto& hint = h->second;
    bool fresh = now >= hint.at && now - hint.at <= kPermHintMs;
    if (hint.origin != origin && fresh && std::find(hint.kinds.begin(), hint.kinds.end(), kind) != hint.kinds.end())
      frame = hint.origin;
    std::erase(hint.kinds, kind);
    if (hint.kinds.empty() || (now > hint.at ? now - hint.at : 0) > kPermHintMs) in.perm_hints.erase(h);
  }
  if (!frame) {
    ask.decision = in.permissions.decide(ask.container, origin, kind);
    ask.origin = origin;
    ask.label = origin;
    return ask;
  }
  ask.label = fmt::format("{} in {}", *frame, origin);
  ask.origin = *frame;
  ask.top = origin;
  auto p = in.permissions.decide(ask.container, origin, kind);
  auto f = in.permissions.decide(ask.container, *frame, kind);
  auto l = in.permissions.decide(ask.container, ask.label, kind);
  if (p == PermissionDecision::EngineDefault) ask.decision = p;
  else if (p == PermissionDecision::Deny || f == PermissionDecision::Deny || l == PermissionDecision::Deny)
    ask.decision = PermissionDecision::Deny;
  else if (p == PermissionDecision::Ask) ask.decision = PermissionDecision::Ask;
  else ask.decision = f == PermissionDecision::Allow || l == PermissionDecision::Allow ? PermissionDecision::Allow
                                                                                       : PermissionDecision::Ask;
  return ask;
}

host::PermissionWay on_permission_request(shell::App& app, const std::string& tab, const std::string& kind) {
  using host::PermissionWay;
  auto ask = decide_permission(app, tab, kind);
  if (!ask) return PermissionWay::Deny;
  switch (ask->decision) {
    case PermissionDecision::Allow: return PermissionWay::Allow;
    case PermissionDecision::Deny: return PermissionWay::Deny;
    case PermissionDecision::EngineDefault: return PermissionWay::Engine;
    case PermissionDecision::Ask: break;
  }
  // Nobody can answer a kind the question does not know.
  if (std::find(kAnswerable.begin(), kAnswerable.end(), kind) == kAnswerable.end()) return PermissionWay::Deny;
  bool fresh = false;
  {
    auto& st = state(app);
    auto lock = st.lock();
    fresh = st.inner().open_prompts.insert(model::Permissions::key(ask->container, ask->label, kind)).second;
  }
  if (fresh) {
    // The window reads the question's keys in this order; a plain object would sort them.
    nlohmann::ordered_json question;
    question["tab"] = tab;
    question["origin"] = ask->origin;
    question["top"] = ask->top ? nlohmann::ordered_json(*ask->top) : nlohmann::ordered_json(nullptr);
    question["kind"] = kind;
    nlohmann::ordered_json session;
    session["kind"] = ask->session.word();
    if (ask->session.kind != model::SessionSpec::Kind::Clean) session[std::string(ask->session.field())] = ask->session.value;
    question["session"] = std::move(session);
    app.emit_ordered("browser:permission", question);
  }
  return PermissionWay::Ask;
}

namespace {

Result<shell::Reply> browser_permission_answer(const shell::Invocation& call) {
  auto tab = TRY(args::required<std::string>(call, "tab"));
  auto origin = TRY(args::required<std::string>(call, "origin"));
  auto kind = TRY(args::required<std::string>(call, "kind"));
  auto allow = TRY(args::required<bool>(call, "allow"));
  auto top = TRY(args::optional<std::string>(call, "top"));
  auto remember = TRY(args::optional<bool>(call, "remember")).value_or(true);
  auto& app = *call.app;
  bool store = allow || remember;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    auto it = in.tabs.find(tab);
    if (it == in.tabs.end()) return fail("no tab " + tab);
    auto container = it->second.container;
    // A refused kind leaves the tab as it was, its open question included.
    if (std::find(kAnswerable.begin(), kAnswerable.end(), kind) == kAnswerable.end())
      return fail("unknown permission " + kind);
    auto subject = top ? fmt::format("{} in {}", origin, *top) : origin;
    auto key = model::Permissions::key(container, subject, kind);
    in.open_prompts.erase(key);
    if (store) in.permissions.decided[key] = allow;
    if (top && allow) in.permissions.decided[model::Permissions::key(container, *top, kind)] = true;
    // Written on every answer that got this far, before the lock is let go: concurrent answers,
    // resets and prompts see each other's changes whole, and the file is written from a
    // complete copy. A failed write is not reported.
    if (auto copy = permissions_to_write(in)) copy->save();
  }
  // The page's request was refused when it asked: an allowance reloads the page, whose renewed
  // request meets the decision just stored. The decision stays when the reload fails.
  if (allow) TRY_VOID(go(app, tab, "reload"));
  return json(nullptr);
}

// The session's container key, read with the state's lock already held.
template <class Inner>
Result<std::string> container_key(Inner& in, const model::SessionSpec& session) {
  auto c = TRY(model::container_for(session, in.profiles, in.env(), in.window_runs, 0));
  return c.key;
}

Result<std::string> container_of(shell::App& app, const model::SessionSpec& session) {
  TRY_VOID(ensure_loaded(app));
  auto& st = state(app);
  auto lock = st.lock();
  return container_key(st.inner(), session);
}

}  // namespace

Result<json> permission_rows(shell::App& app, const model::SessionSpec& spec) {
  TRY_VOID(ensure_loaded(app));
  auto& st = state(app);
  // The container is resolved and its decisions read under one holding of the lock: a
  // profile removed in between cannot leave the answer about a container that is gone.
  auto lock = st.lock();
  auto key = TRY(container_key(st.inner(), spec));
  auto prefix = key + '\0';
  auto rows = json::array();
  for (auto it = st.inner().permissions.decided.lower_bound(prefix);
       it != st.inner().permissions.decided.end() && it->first.starts_with(prefix); ++it) {
    auto rest = it->first.substr(prefix.size());
    auto nul = rest.find('\0');
    if (nul == std::string::npos) continue;
    rows.push_back(json{{"allow", it->second}, {"kind", rest.substr(nul + 1)}, {"origin", rest.substr(0, nul)}});
  }
  return rows;
}

Status forget_permissions(shell::App& app, const model::SessionSpec& spec) {
  TRY_VOID(ensure_loaded(app));
  auto& st = state(app);
  auto lock = st.lock();
  auto key = TRY(container_key(st.inner(), spec));
  st.inner().permissions.forget_container(key);
  // Written before the lock is let go, as an answer's decision is.
  if (auto copy = permissions_to_write(st.inner())) copy->save();
  return {};
}

bool permission_about(std::string_view origin_part, std::string_view origin) {
  if (origin_part == origin) return true;
  const auto in = std::string(origin) + " in ";
  const auto of = " in " + std::string(origin);
  return origin_part.starts_with(in) || origin_part.ends_with(of);
}

Result<std::size_t> forget_origin_permissions(shell::App& app, const model::SessionSpec& spec, std::string_view origin) {
  auto key = TRY(container_of(app, spec));
  auto prefix = key + '\0';
  std::size_t removed = 0;
  auto& st = state(app);
  auto lock = st.lock();
  auto& decided = st.inner().permissions.decided;
  for (auto it = decided.lower_bound(prefix); it != decided.end() && it->first.starts_with(prefix);) {
    auto rest = std::string_view(it->first).substr(prefix.size());
    auto nul = rest.find('\0');
    if (nul != std::string_view::npos && permission_about(rest.substr(0, nul), origin)) {
      it = decided.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  if (removed > 0) save_permissions_after(st.inner(), lock);
  return removed;
}

Result<model::SessionSpec> session_arg(const shell::Invocation& call) {
  auto raw = TRY(args::given(call, "session"));
  auto spec = model::SessionSpec::read(raw);
  if (!spec) return fail(args::invalid(call.name, "session", spec.error()));
  return *spec;
}

namespace {

Result<shell::Reply> browser_permissions(const shell::Invocation& call) {
  auto spec = TRY(session_arg(call));
  return TRY(permission_rows(*call.app, spec));
}

Result<shell::Reply> browser_permissions_reset(const shell::Invocation& call) {
  auto spec = TRY(session_arg(call));
  TRY_VOID(forget_permissions(*call.app, spec));
  return json(nullptr);
}

Result<shell::Reply> browser_passkey_answer(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto open = TRY(args::required<bool>(call, "open"));
  auto& app = *call.app;
  auto info = tab_info(app, id);
  if (!info) return fail("no tab " + id);
  if (!info->passkey) return json(nullptr);
  std::optional<model::TabInfo> copy;
  {
    auto& st = state(app);
    auto lock = st.lock();
    if (auto it = st.inner().tabs.find(id); it != st.inner().tabs.end()) {
      it->second.info.passkey.reset();
      if (auto clean = guard::without_password(it->second.info.url)) it->second.info.url = *clean;
      copy = it->second.info;
    }
  }
  if (copy) emit_tab(app, *copy);
  if (!open) return json(nullptr);
  auto u = url::parse(info->url);
  if (!u || (u->scheme != "http" && u->scheme != "https")) return fail("only web pages open in another browser");
  if (headless::on()) {
    headless::skip("opening a page in another browser");
    return fail("kivo runs in background mode (KIVO_HEADLESS): no other browser is opened");
  }
  return fail("no other browser found");
}

}  // namespace

void permission_commands(shell::CommandTable& t) {
  // An allowance reloads the tab, which first wakes it when it sleeps: a wait of seconds.
  t.insert({"browser_permission_answer", {browser_permission_answer, shell::Place::Blocking}});
  t.insert({"browser_permissions", {browser_permissions, shell::Place::Task}});
  t.insert({"browser_permissions_reset", {browser_permissions_reset, shell::Place::Task}});
  // Closing the passkey notice changes the tab's record and waits for nothing.
  t.insert({"browser_passkey_answer", {browser_passkey_answer, shell::Place::AtOnce}});
}

}  // namespace kivo::browser

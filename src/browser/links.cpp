#include "browser/links.hpp"

#include "browser/guard/guard.hpp"
#include "platform/json/fields.hpp"
#include "platform/shell/args.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/url/url.hpp"

namespace kivo::browser {
namespace {

using nlohmann::json;

bool place_word(const std::optional<std::string>& v) { return v && (*v == "system" || *v == "builtin"); }

struct LinkArgs {
  std::string url;
  std::string target = "default";
  std::optional<model::SessionSpec> session;
  std::string source = "ui";
};

Result<std::optional<std::string>> text_or_null(const std::string& cmd, const json& v, std::string_view key) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return fail(args::invalid(cmd, "args", args::invalid_type(v, "a string")));
  (void)key;
  return std::optional<std::string>(v.get<std::string>());
}

// The arguments as a record {url, target, session, source}, or as exactly those four in that
// order (a null element leaving its field out); any other value is refused.
Result<LinkArgs> read_link_args(const shell::Invocation& call) {
  const std::string& cmd = call.name;
  auto it = call.args.is_object() ? call.args.find("args") : call.args.end();
  if (!call.args.is_object() || it == call.args.end()) return fail(args::missing(call, "args"));
  if (auto repeat = args::repeat_in(call, "args")) return fail(std::move(*repeat));
  const json& a = *it;
  json url, target, session, source;
  if (a.is_array()) {
    if (a.size() < 4)
      return fail(args::invalid(cmd, "args", fields::invalid_length(a.size(), "struct LinkArgs with 4 elements")));
    if (a.size() > 4) return fail(args::invalid(cmd, "args", fields::invalid_length(a.size(), "fewer elements in array")));
    url = a[0], target = a[1], session = a[2], source = a[3];
  } else if (a.is_object()) {
    if (!a.contains("url")) return fail(args::invalid(cmd, "args", "missing field `url`"));
    url = a["url"];
    target = a.value("target", json());
    session = a.value("session", json());
    source = a.value("source", json());
  } else {
    return fail(args::invalid(cmd, "args", args::invalid_type(a, "struct LinkArgs")));
  }
  if (!url.is_string()) return fail(args::invalid(cmd, "args", args::invalid_type(url, "a string")));
  LinkArgs out;
  out.url = url.get<std::string>();
  if (auto t = TRY(text_or_null(cmd, target, "target"))) out.target = *t;
  if (auto s = TRY(text_or_null(cmd, source, "source"))) out.source = *s;
  if (!session.is_null()) {
    auto spec = model::SessionSpec::read(session);
    if (!spec) return fail(args::invalid(cmd, "args", spec.error()));
    out.session = std::move(*spec);
  }
  return out;
}

Result<shell::Reply> browser_link_open(const shell::Invocation& call) {
  auto a = TRY(read_link_args(call));
  // The link router needs no browser data of its own: a system link opens without it, and a
  // built-in tab's opener loads it when it opens one.
  std::optional<std::string> window;
  if (!call.window.empty()) window = call.window;
  auto tab = TRY(open_link(*call.app, a.url, a.target, a.source, a.session, window));
  if (!tab) return json(nullptr);
  return shell::JsonText{tab->text()};
}

Result<shell::Reply> browser_links_recent(const shell::Invocation& call) {
  auto st = call.app->try_state<BrowserState>();
  if (!st) return json::array();
  std::string out = "[";
  {
    auto lock = st->lock();
    bool first = true;
    for (const auto& l : st->inner().links) {
      if (!first) out.push_back(',');
      first = false;
      l.write(out);
    }
  }
  out.push_back(']');
  return shell::JsonText{std::move(out)};
}

}  // namespace

bool local_link(const std::string& url) {
  auto u = url::parse(url);
  if (!u || !u->host) return false;
  const std::string& h = *u->host;
  auto ends = [&](std::string_view tail) { return h.size() >= tail.size() && h.compare(h.size() - tail.size(), tail.size(), tail) == 0; };
  return h == "localhost" || h == "127.0.0.1" || h == "[::1]" || ends(".localhost") || ends(".test");
}

std::string resolve_link_target(shell::App& app, const std::string& url, const std::string& target) {
  if (target == "system" || target == "builtin") return target;
  bool local = local_link(url);
  if (url.rfind("http", 0) != 0) return "system";
  if (local)
    if (auto v = settings_str(app, "links", "localhostIn"); place_word(v)) return *v;
  if (auto v = settings_str(app, "links", "openIn"); place_word(v)) return *v;
  return "builtin";
}

json link_opened(const model::TabInfo& tab, bool by_agent) {
  if (by_agent)
    return {{"tab", tab.to_json()}, {"select", false}, {"reveal", false}, {"agent", true}, {"first", false}};
  return {{"tab", tab.to_json()}, {"select", true}, {"reveal", true}};
}

Result<std::optional<model::TabInfo>> open_link(shell::App& app, const std::string& url, const std::string& target,
                                                const std::string& source,
                                                const std::optional<model::SessionSpec>& session,
                                                const std::optional<std::string>& window, bool announce) {
  auto resolved = resolve_link_target(app, url, target);
  // "Recent links" lists what the user asked to open, recorded before the opening so that a
  // link that then fails to open is still there to try again; a refused link never is.
  if (resolved == "system" && !guard::system_openable(url)) return fail(kOnlyWebToSystem);
  record_link(app, guard::without_password(url).value_or(url), resolved, source);
  if (resolved == "system") {
    TRY_VOID(shell::plugins::open_with_system(app, url, kOpeningSystemLink));
    return std::optional<model::TabInfo>{};
  }
  bool by_agent = source == "agent";
  OpenRequest req;
  req.url = url;
  req.session = session;
  req.window = window.value_or("");
  req.opened_by = by_agent ? "agent" : "link";
  auto tab = TRY(open_tab(app, req));
  if (announce) app.emit("browser:open", link_opened(tab, by_agent));
  return std::optional<model::TabInfo>(std::move(tab));
}

std::pair<std::string, Result<std::optional<model::TabInfo>>> route_out_link(shell::App& app, const std::string& tab,
                                                                             const std::string& url,
                                                                             const std::string& source, bool announce) {
  auto info = tab_info(app, tab);
  if (!info) return {"tab", fail("tab gone")};
  auto hooks = webapp_hooks_now();
  bool in_app = hooks.keeps_link && hooks.keeps_link(app, *info, url);
  if ((info->scope && info->scope->contains(url)) || in_app) {
    auto went = navigate(app, tab, url);
    if (!went) return {"tab", fail(went.error())};
    return {"tab", std::optional<model::TabInfo>{}};
  }
  if (!guard::system_openable(url)) return {"tab", fail(url + " cannot be opened")};
  auto opened = open_link(app, url, "default", source, std::nullopt, info->window, announce);
  if (!opened) return {"tab", fail(opened.error())};
  return {"outside", std::move(opened)};
}

Result<void> open_link_detached(shell::App& app, std::string url, std::string source) {
  if (!guard::system_openable(url)) return fail("only http(s) and mailto links are opened");
  // The back end's own flows (a code host's sign-in) open links here; what goes straight to the
  // system browser is not one the user opened, so it stays out of the recent links.
  if (resolve_link_target(app, url, "default") == "system") {
    TRY_VOID(shell::plugins::open_with_system(app, url, kOpeningSystemLink));
    return {};
  }
  runtime::spawn_blocking([&app, url = std::move(url), source = std::move(source), job = state(app).job()] {
    if (open_link(app, url, "builtin", source, std::nullopt, std::nullopt)) return;
    // No tab could take it: the system browser does, and a failure there has no one to tell.
    (void)shell::plugins::open_with_system(app, url, kOpeningSystemLink);
  });
  return {};
}

void link_commands(shell::CommandTable& t) {
  // Opening the tab waits for the main thread to make its view, and a link for the system
  // browser is handed to another program.
  t.insert({"browser_link_open", {browser_link_open, shell::Place::Blocking}});
  t.insert({"browser_links_recent", {browser_links_recent, shell::Place::AtOnce}});
}

}  // namespace kivo::browser

#pragma once
// Developer tools of browser tabs for agents and the browser app: emulation of another
// environment, request routes, and the checks of cookie and storage-state writes. Features
// the engine here lacks still check their arguments first and then answer their refusal.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"
#include "browser/devtools/route.hpp"
#include "browser/model/emulation.hpp"

namespace kivo::browser::devtools {

using Json = nlohmann::json;

// --- emulation ---

// The record, the change and their rules live with the tab's public record.
using model::Emulation;
using model::EmulationChange;
using model::kPresetIds;
using model::preset_agent;

// The tab's emulation as its record holds it; the default for an unknown tab.
Emulation emulation_of(shell::App& app, const std::string& tab);
// Applies a change (or, with `reset`, takes every emulation away) to the tab: stores and
// announces it, tells the page, and reloads a web page when the user agent changed and
// `reload` allows it. Waits for the page: call it from the blocking pool.
Result<nlohmann::ordered_json> set_emulation(shell::App& app, const std::string& tab, const EmulationChange& change,
                                             bool reset, bool reload);
// Sends the tab's emulation and routes to a new document of the tab (page message thread).
void push_tab(shell::App& app, const std::string& tab);
// Posts one page-helper call to the tab's current document without awaiting its answer.
void push_op(const std::string& tab, const std::string& nonce, const char* op, Json args);
// The same with the arguments already written as a JSON object's text.
void push_op_text(const std::string& tab, const std::string& nonce, const char* op, std::string args);
// The script such a call evaluates in the tab's helper world:
// "window.__kivoagent && window.__kivoagent({nonce as a JSON string}, 0, '{op}', {args})".
std::string push_script(const std::string& nonce, std::string_view op, std::string_view args);
void push_routes(shell::App& app, const std::string& tab);

// --- routes ---

inline constexpr std::size_t kMaxRoutes = 50;            // an agent's mocks for one site, not a proxy
inline constexpr std::size_t kMaxRouteBody = 1'048'576;  // a made-up answer, not a download
Result<Route> route_from(std::uint32_t id, const std::string& url, const std::optional<std::string>& answer,
                         const std::optional<std::string>& method, std::optional<std::uint16_t> status,
                         const std::optional<Json>& headers, const std::optional<std::string>& body,
                         std::optional<std::uint32_t> times);
Status route_allowed(const model::SessionSpec& session);
Json routes_json(const std::vector<Route>& routes);
// The arguments of the page's "routes" call as compact JSON text, {"routes": the list}, each
// route written with its keys in its own order (id, url, action, then the ones it has).
std::string routes_args(const std::vector<Route>& routes);

// --- cookies and storage state ---

struct StoreCookie {
  std::optional<double> expires;
  std::string name, value, domain, path;
  std::optional<std::string> same_site;
  bool secure = false;
  bool http_only = false;
};

struct StatePlan {
  std::vector<StoreCookie> cookies;
  std::vector<std::pair<std::string, std::string>> entries;
  std::vector<std::string> skipped_origins;
  std::vector<std::string> skipped_cookies;
};

std::optional<std::string> site_host(std::string_view url);
bool cookie_token_ok(std::string_view name);
Result<std::optional<std::string>> same_site_of(const std::optional<std::string>& text);
bool cookie_of_site(std::string_view host, std::string_view domain);
struct HttpOnlyArgs {
  std::string host;
  bool page_https = false;
  std::string name, value;
  std::optional<std::string> path, domain, same_site;
  std::optional<double> max_age;
  std::optional<bool> secure;
  double now = 0;
};
Result<StoreCookie> plan_http_only(const HttpOnlyArgs& a);
Result<StatePlan> plan_storage_state(const Json& state, const std::string& origin, bool own_site_only);

// The engine's cookie store and isolated world are not reachable here: these refuse.
Result<Json> cookies(shell::App& app, const std::string& tab);
Status store_set(shell::App& app, const std::string& tab, const std::vector<StoreCookie>& cookies);
// Deletes one HttpOnly cookie of the tab's site (`host`, as `site_host` gives it) by name,
// narrowed to a path and a domain when given; answers how many it deleted.
Result<std::uint64_t> store_delete(shell::App& app, const std::string& tab, const std::string& host,
                                   const std::string& name, const std::optional<std::string>& path,
                                   const std::optional<std::string>& domain);
// Evaluates the expression in the agent's own script world of the tab's main frame, where the
// page's script cannot see or replace what it uses; `hide_passwords` keeps password values out
// of the answer. Gives up after `limit`.
Result<Json> eval_isolated(std::chrono::milliseconds limit, shell::App& app, const std::string& tab,
                           const std::string& expression, bool hide_passwords);

}  // namespace kivo::browser::devtools

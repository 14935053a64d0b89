// Request routes: building one from an agent's arguments, the rule that only clean tabs
// take them, and sending a tab's routes to each new document of it.
#include <fmt/format.h>

#include "browser/devtools/devtools.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"

namespace kivo::browser::devtools {

nlohmann::ordered_json Route::to_json() const {
  nlohmann::ordered_json o;
  o["id"] = id;
  o["url"] = url;
  o["action"] = action;
  if (method) o["method"] = *method;
  if (status) o["status"] = *status;
  if (headers) o["headers"] = *headers;
  if (body) o["body"] = *body;
  if (times) o["times"] = *times;
  return o;
}

Json routes_json(const std::vector<Route>& routes) {
  auto out = Json::array();
  for (const auto& r : routes) out.push_back(Json(r.to_json()));
  return out;
}

std::string routes_args(const std::vector<Route>& routes) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& r : routes) list.push_back(r.to_json());
  return nlohmann::ordered_json{{"routes", std::move(list)}}.dump(-1, ' ', false,
                                                                  nlohmann::ordered_json::error_handler_t::replace);
}

Result<Route> route_from(std::uint32_t id, const std::string& url, const std::optional<std::string>& answer,
                         const std::optional<std::string>& method, std::optional<std::uint16_t> status,
                         const std::optional<Json>& headers, const std::optional<std::string>& body,
                         std::optional<std::uint32_t> times) {
  std::string pattern(text::trim_unicode(url));
  if (pattern.empty()) return fail("url: a glob (https://example.com/api/*), /regex/ or text the URL contains");
  std::string action;
  if (answer) {
    if (*answer != "fulfill" && *answer != "block") return fail(fmt::format("answer is fulfill or block (got “{}”)", *answer));
    action = *answer;
  } else {
    action = status || body ? "fulfill" : "block";
  }
  if (status && (*status < 200 || *status > 599)) return fail("status is 200–599");
  if (body && body->size() > kMaxRouteBody) return fail("body is larger than 1024 kB");
  Route r;
  r.id = id;
  r.url = pattern;
  r.action = action;
  if (method) {
    std::string m = *method;
    for (auto& ch : m)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    r.method = m;
  }
  if (action == "fulfill") r.status = status.value_or(200);
  r.headers = headers;
  r.body = body;
  r.times = times;
  return r;
}

Status route_allowed(const model::SessionSpec& session) {
  if (session.kind == model::SessionSpec::Kind::Clean) return {};
  return fail(
      "browser.route works in clean tabs only (browser.open {session: {kind: \"clean\"}}): it changes what a site's "
      "pages get");
}

void push_routes(shell::App& app, const std::string& tab) {
  std::string nonce;
  std::vector<Route> routes;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto it = st.inner().tabs.find(tab);
    if (it == st.inner().tabs.end() || it->second.routes.empty() || it->second.nonce.empty()) return;
    nonce = it->second.nonce;
    routes = it->second.routes;
  }
  push_op_text(tab, nonce, "routes", routes_args(routes));
}

}  // namespace kivo::browser::devtools

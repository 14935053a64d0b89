// The browser command group: one table of the commands whose bodies are built.
#include <cstdlib>

#include "base/headless.hpp"
#include "browser/print/print.hpp"
#include "browser/agent/dispatch.hpp"
#include "browser/bookmark_cmds.hpp"
#include "browser/downloads.hpp"
#include "browser/external.hpp"
#include "browser/links.hpp"
#include "browser/permissions.hpp"
#include "browser/pictures.hpp"
#include "browser/browser.hpp"
#include "browser/guard/guard.hpp"
#include "browser/page_tools.hpp"
#include "browser/tabs.hpp"
#include "browser/blocking/blocking.hpp"
#include "browser/profile_cmds.hpp"
#include "browser/sleep.hpp"
#include "browser/agent/catalog.hpp"
#include "platform/http/http.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/places.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"

namespace kivo::browser {
namespace {

using shell::Invocation;
using shell::Reply;

// In a headless run the suggestion service may be a test server on this machine; the
// variable is ignored in every other run and for any address that is not loopback.
constexpr const char* kEnvSuggest = "KIVO_SEARCH_SUGGEST_ENDPOINT";

std::optional<std::string> headless_suggest_endpoint() {
  if (!headless::on()) return std::nullopt;
  const char* v = std::getenv(kEnvSuggest);
  if (!v || !*v) return std::nullopt;
  auto u = url::parse(v);
  if (!u || (u->scheme != "http" && u->scheme != "https")) return std::nullopt;
  if (u->hostname() != "127.0.0.1" && u->hostname() != "[::1]" && u->hostname() != "localhost") return std::nullopt;
  if (std::string_view(v).find("%s") == std::string_view::npos) return std::nullopt;
  return std::string(v);
}

Result<Reply> browser_state(const Invocation& call) {
  TRY_VOID(ensure_loaded(*call.app));
  return shell::JsonText{snapshot_state(*call.app).text()};
}

Result<Reply> browser_input_is_search(const Invocation& call) {
  auto input = TRY(args::required<std::string>(call, "input"));
  if (guard::expand_keyword(input, search_keywords(*call.app))) return nlohmann::json(false);
  auto typed = guard::classify_input(input);
  if (auto* refused = std::get_if<guard::Refused>(&typed)) return fail(refused->message);
  return nlohmann::json(std::holds_alternative<guard::Search>(typed));
}

Result<Reply> browser_search_suggest(const Invocation& call) {
  auto input = TRY(args::required<std::string>(call, "input"));
  auto empty = nlohmann::json::array();
  auto text = text::trim_unicode(input);
  if (text.empty() || text::char_count(text) > 200) return empty;
  auto& app = *call.app;
  if (!settings_flag(app, "browser", "searchSuggest", false)) return empty;
  auto id = settings_str(app, "browser", "searchEngine");
  if (!id) return empty;
  auto* engine = guard::engine(*id);
  if (!engine || !engine->suggest) return empty;
  auto tmpl = *engine->suggest;
  bool loopback = false;
  if (auto test = headless_suggest_endpoint()) {
    tmpl = *test;
    loopback = true;
  }
  http::Request req;
  req.url = guard::search_url(tmpl, text);
  req.headers = {{"Accept", "application/json"}};
  req.timeout = std::chrono::milliseconds(1500);
  req.allow_http = loopback;
  // An answer outside 2xx is not read at all (a slow error page costs nothing), and a long
  // one is read only as far as the part that is used.
  req.error_body = false;
  req.byte_cap = 65'536;
  auto got = http::get(req);
  if (!got || got->status < 200 || got->status > 299) return empty;
  return nlohmann::json(guard::parse_suggestions(got->body, 6));
}

}  // namespace

// The user's keyword shortcuts, or the built-in ones when the settings hold no list.
std::vector<guard::Keyword> search_keywords(shell::App& app) {
  auto browser = browser_settings(app);
  if (!browser.is_object()) return guard::default_keywords();
  auto it = browser.find("searchKeywords");
  if (it == browser.end() || !it->is_array()) return guard::default_keywords();
  return guard::read_keywords(*it);
}

// The catalogue of browser agent actions, built anew for each call.
Result<Reply> browser_agent_schema(const Invocation&) { return agent::schema(); }

const shell::CommandTable& commands() {
  static const shell::CommandTable t = [] {
    shell::CommandTable t = {
        {"browser_state", {browser_state, shell::Place::Task}},
        // Asks the search engine's service over the network and waits for it (1.5 s at most).
        {"browser_search_suggest", {browser_search_suggest, shell::Place::Blocking}},
        // Plain computations on the typed text and the action catalogue: answered in the call.
        {"browser_input_is_search", {browser_input_is_search, shell::Place::AtOnce}},
        {"browser_agent_schema", {browser_agent_schema, shell::Place::AtOnce}},
    };
    tab_commands(t);
    restore_commands(t);
    sleep::commands(t);
    profile_commands(t);
    extension_commands(t);
    blocking::commands(t);
    page_commands(t);
    picture_commands(t);
    print::commands(t);
    dictation::commands(t);
    agent::agent_commands(t);
    history_commands(t);
    bookmarks::commands(t);
    link_commands(t);
    download_commands(t);
    permission_commands(t);
    dialog_commands(t);
    external::commands(t);
    return t;
  }();
  return t;
}

bool handler(shell::Invocation& call) { return shell::dispatch(commands(), call); }

}  // namespace kivo::browser

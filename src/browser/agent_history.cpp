// What the agents' history and link actions ask of the browser: their arguments read into a
// query or a removal, the history of the chosen profile, and the recent links an agent may
// see. The agent dispatcher checks the caller's consent for the profile first.
#include <fmt/format.h>

#include "browser/browser.hpp"
#include "platform/json/fields.hpp"

namespace kivo::browser::agent_history {
namespace {

// Turns the loosely typed arguments of history calls into a typed query or removal and runs it on
// one profile. visits and remove both read their arguments first, then settle the profile, which
// loads the browser's state, and act last, so a malformed argument fails before anything is loaded
// or removed. An absent or null optional argument counts as not given, while a wrong type fails
// with the key's name in the message. links_for_agents stands apart and only filters a list.
Result<std::optional<std::uint64_t>> opt_uint(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::uint64_t>{};
  auto v = fields::Members::uint_of(*it, UINT64_MAX, "u64");
  if (!v) return fail(fmt::format("{}: {}", key, v.error()));
  return std::optional<std::uint64_t>(*v);
}

// An empty string counts as given here; profile_of then treats an empty name as no profile named.
Result<std::optional<std::string>> opt_str(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(fmt::format("{}: {}", key, fields::invalid_type(*it, "a string")));
  return std::optional<std::string>(it->get<std::string>());
}

// The profile an action names, or the default one; the agents' wording for an unknown one.
Result<std::string> profile_of(shell::App& app, const nlohmann::json& args) {
  auto given = TRY(opt_str(args, "profile"));
  // Must come before the lock and the lookup: the profiles are read from the loaded state.
  TRY_VOID(ensure_loaded(app));
  auto& st = state(app);
  auto lock = st.lock();
  auto& in = st.inner();
  if (given && !given->empty()) {
    if (!in.profiles.get(*given))
      return fail(fmt::format("no browser profile \xE2\x80\x9C{}\xE2\x80\x9D — list them with browser.profiles", *given));
    return *given;
  }
  return in.profiles.default_profile;
}

}  // namespace

// Null arguments read as an empty object, so a bare call asks for 50 entries with no text or time
// bounds. An explicit limit of 0 stays 0, since the default replaces only an absent or null one.
Result<history::Query> query_of(const nlohmann::json& args) {
  if (!args.is_object() && !args.is_null()) return fail("the arguments are not an object");
  static const nlohmann::json empty = nlohmann::json::object();
  const auto& a = args.is_object() ? args : empty;
  history::Query q;
  q.text = TRY(opt_str(a, "query"));
  q.from = TRY(opt_uint(a, "from"));
  q.to = TRY(opt_uint(a, "to"));
  q.limit = TRY(opt_uint(a, "limit")).value_or(50);
  return q;
}

// Null is refused here, unlike in query_of: a removal has to be spelled out. A single url joins
// the urls list, and duplicates are kept.
Result<history::Removal> removal_of(const nlohmann::json& args) {
  if (!args.is_object()) return fail("the arguments are not an object");
  history::Removal r;
  if (auto it = args.find("urls"); it != args.end() && !it->is_null()) {
    if (!it->is_array()) return fail(fmt::format("urls: {}", fields::invalid_type(*it, "a sequence")));
    for (const auto& u : *it) {
      if (!u.is_string()) return fail(fmt::format("urls: {}", fields::invalid_type(u, "a string")));
      r.urls.push_back(u.get<std::string>());
    }
  }
  if (auto url = TRY(opt_str(args, "url"))) r.urls.push_back(*url);
  r.site = TRY(opt_str(args, "site"));
  r.from = TRY(opt_uint(args, "from"));
  r.to = TRY(opt_uint(args, "to"));
  auto all = args.find("all");
  // Only a real true sets this; 1 or the string "true" leaves it false without an error.
  r.all = all != args.end() && all->is_boolean() && all->get<bool>();
  return r;
}

Result<nlohmann::json> visits(shell::App& app, const nlohmann::json& args) {
  auto query = TRY(query_of(args));
  auto profile = TRY(profile_of(app, args));
  return history_visits(app, profile, query);
}

// The answer lists what history_remove reports as removed, not what was asked for.
Result<nlohmann::json> remove(shell::App& app, const nlohmann::json& args) {
  auto removal = TRY(removal_of(args));
  auto profile = TRY(profile_of(app, args));
  auto removed = TRY(history_remove(app, profile, removal));
  auto entries = nlohmann::json::array();
  for (const auto& e : removed.entries) entries.push_back(e.to_json());
  return nlohmann::json{{"profile", removed.profile}, {"removed", removed.entries.size()}, {"entries", std::move(entries)}};
}

// Keeps the order and drops links whose source is "page", "user" or begins with "web app"; a
// source of "agent", for example, stays.
std::vector<LinkRecord> links_for_agents(const std::vector<LinkRecord>& links) {
  std::vector<LinkRecord> out;
  for (const auto& l : links)
    if (l.source != "page" && l.source != "user" && !l.source.starts_with("web app")) out.push_back(l);
  return out;
}

}  // namespace kivo::browser::agent_history

#include "forge/providers/github/github.hpp"

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/review/review.hpp"
#include "platform/text.hpp"

namespace kivo::forge::github {

namespace {

// The value at an RFC 6901 pointer, walked in place (no pointer object is built: the
// readers run once per member of every listed file and thread).
const Json* at(const Json& v, std::string_view pointer) {
  const Json* cur = &v;
  if (pointer.empty()) return cur;
  if (pointer[0] != '/') return nullptr;
  std::size_t start = 1;
  while (true) {
    auto slash = pointer.find('/', start);
    auto raw = pointer.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    std::string token;
    if (raw.find('~') != std::string_view::npos) {
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
          token += raw[i + 1] == '0' ? '~' : '/';
          ++i;
        } else if (raw[i] == '~') {
          return nullptr;
        } else {
          token += raw[i];
        }
      }
      raw = token;
    }
    if (cur->is_object()) {
      auto it = cur->find(raw);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      if (raw.empty() || (raw.size() > 1 && raw[0] == '0')) return nullptr;
      std::size_t index = 0;
      for (char c : raw) {
        if (c < '0' || c > '9') return nullptr;
        index = index * 10 + static_cast<std::size_t>(c - '0');
        if (index > cur->size()) return nullptr;
      }
      if (index >= cur->size()) return nullptr;
      cur = &(*cur)[index];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) return cur;
    start = slash + 1;
  }
}

// One path segment in application/x-www-form-urlencoded form, a space as "%20".
std::string enc_segment(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace

FResult<std::pair<std::string_view, std::string_view>> owner_name(const model::PrKey& key) {
  std::string_view p = key.project;
  auto slash = p.find('/');
  if (slash == std::string_view::npos || p.substr(slash + 1).find('/') != std::string_view::npos)
    return fail_with(ForgeError::bad("GitHub projects are owner/name"));
  return std::pair{p.substr(0, slash), p.substr(slash + 1)};
}

FResult<Json> vars(const model::PrKey& key) {
  auto [owner, name] = TRY(owner_name(key));
  return Json{{"owner", owner}, {"name", name}, {"number", key.number}};
}

ForgeError gql_error(const Json& errors) {
  Json first = errors.is_array() && !errors.empty() ? errors[0] : Json(nullptr);
  std::string message = st(first, "/message");
  if (first.is_object()) {
    auto type = first.find("type");
    if (type != first.end() && type->is_string()) {
      const auto& t = type->get_ref<const std::string&>();
      if (t == "NOT_FOUND") return ForgeError::not_found(message);
      if (t == "FORBIDDEN" || t == "INSUFFICIENT_SCOPES") return ForgeError::scope(message);
      if (t == "RATE_LIMITED") return ForgeError::rate(message, 0);
      if (t == "UNPROCESSABLE" || t == "UNPROCESSABLE_ENTITY") return ForgeError::bad(message);
    }
  }
  return ForgeError::network(fmt::format("GraphQL: {}", message));
}

FResult<Json> GitHub::gql(std::string_view query, const Json& variables) const {
  Json body = Json::object();
  body["query"] = std::string(query);
  body["variables"] = variables;
  // A query changes nothing and may share a kept connection; a mutation goes over a new one,
  // so that a lost answer is never sent again by the transport.
  bool reads = !kivo::text::trim(query).starts_with("mutation");
  auto endpoint = accounts::graphql_url(host);
  auto answer = TRY(reads ? client->query_json(endpoint, *auth, body) : client->post_json(endpoint, *auth, body));
  if (!answer.is_object() || answer.empty()) return Json(nullptr);
  auto errors = answer.find("errors");
  bool counts = errors != answer.end() && errors->is_array() && !errors->empty();
  auto data = answer.find("data");
  if (counts) {
    bool typed = (*errors)[0].is_object() && (*errors)[0].contains("type");
    if (data == answer.end() || data->is_null() || typed) return fail_with(gql_error(*errors));
  }
  if (data == answer.end()) return Json(nullptr);
  return std::move(*data);
}

FResult<std::string> GitHub::repo_api(const model::PrKey& key) const {
  auto [owner, name] = TRY(owner_name(key));
  auto base = TRY(accounts::api_base(model::ForgeKind::GitHub, host));
  return fmt::format("{}/repos/{}/{}", base, enc_path(owner), enc_path(name));
}

FResult<std::string> GitHub::pulls_url(const model::PrKey& key) const {
  auto repo = TRY(repo_api(key));
  return fmt::format("{}/pulls/{}", repo, key.number);
}

std::string st(const Json& v, std::string_view pointer) {
  auto x = at(v, pointer);
  return x && x->is_string() ? x->get<std::string>() : std::string();
}

std::uint64_t num(const Json& v, std::string_view pointer) {
  auto x = at(v, pointer);
  if (!x || !x->is_number_integer()) return 0;
  if (x->is_number_unsigned()) return x->get<std::uint64_t>();
  auto n = x->get<std::int64_t>();
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::optional<std::string> opt(const Json& v, std::string_view pointer) {
  auto x = at(v, pointer);
  if (!x || !x->is_string()) return std::nullopt;
  return x->get<std::string>();
}

FResult<std::string> node(std::string_view id) {
  if (!review::valid_node_id(id)) return fail_with(ForgeError::bad("invalid id"));
  return std::string(id);
}

model::User user_of(const Json& actor) {
  model::User u;
  u.login = "ghost";
  if (!actor.is_object()) return u;
  if (auto l = actor.find("login"); l != actor.end() && l->is_string()) u.login = l->get<std::string>();
  if (auto a = actor.find("avatarUrl"); a != actor.end() && a->is_string()) u.avatar_url = a->get<std::string>();
  return u;
}

std::string enc_path(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    out += enc_segment(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

}  // namespace kivo::forge::github

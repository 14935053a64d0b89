/*
 * Sends GraphQL queries and mutations to GitHub, turns their errors into ForgeError kinds, and
 * builds the REST addresses of a repository and its pull requests. A query and its variables are
 * packed into one body and posted, and one shared reader splits the answer into data or an error.
 * That reader serves both the direct path, gql_doc, and the two-step path in which gql_text
 * returns the raw answer and gql_read parses it later. Mutations go through gql, which copies the
 * data out as Json. The field readers come in two forms, for Json and for View.
 */
#include "forge/providers/github/github.hpp"

#include <array>

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/providers/common.hpp"
#include "forge/review/review.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"

namespace kivo::forge::github {

namespace {

using common::at;

// One path segment in application/x-www-form-urlencoded form, a space as "%20".
std::string enc_segment(std::string_view s) { return common::enc(s); }

}  // namespace

// Exactly one slash is accepted: "a/b" passes, "a" and "a/b/c" are refused. The two views point
// into key.project, so the key must outlive them.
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

// The first error alone decides the kind; a type not listed here, or none, becomes a network
// error.
ForgeError gql_error(View errors) {
  View first = errors.at(0);
  std::string message = st(first, "/message");
  View type = first["type"];
  if (type.string_is("NOT_FOUND")) return ForgeError::not_found(message);
  if (type.string_is("FORBIDDEN") || type.string_is("INSUFFICIENT_SCOPES")) return ForgeError::scope(message);
  if (type.string_is("RATE_LIMITED")) return ForgeError::rate(message, 0);
  if (type.string_is("UNPROCESSABLE") || type.string_is("UNPROCESSABLE_ENTITY")) return ForgeError::bad(message);
  return ForgeError::network(fmt::format("GraphQL: {}", message));
}

ForgeError gql_error(const Json& errors) {
  // The replace handler keeps dump from throwing on text that is not valid UTF-8.
  auto doc = kivo::json::Doc::parse(errors.dump(-1, ' ', false, Json::error_handler_t::replace));
  return gql_error(doc ? doc->root() : View());
}

namespace {

std::string gql_body(std::string_view query, const Json& variables) {
  // {"query": …, "variables": …}, the members in the order the JSON library writes them. The
  // query is a few kilobytes of ASCII, written eight bytes at a time.
  std::string body;
  body.reserve(query.size() + 64);
  body += "{\"query\":";
  kivo::json::append_string(body, query);
  body += ",\"variables\":";
  body += variables.dump();
  body += '}';
  return body;
}

}  // namespace

namespace {

// The query as it is sent: one that changes nothing may share a kept connection; a mutation
// goes over a new one, so that a lost answer is never sent again by the transport.
http::RequestBody gql_request(std::string_view query, const Json& variables) {
  // Trimmed first, so that a mutation written after a line break is still recognised and not
  // marked as a read.
  bool reads = !kivo::text::trim(query).starts_with("mutation");
  return http::RequestBody::text(gql_body(query, variables), reads);
}

FResult<Data> read_doc(kivo::json::Doc doc) {
  View answer = doc.root();
  // An answer that is no object, or an empty one, is a success with an empty View, so callers must
  // cope with absent data.
  if (!answer.is_object() || answer.size() == 0) return Data{std::move(doc), View()};
  View errors = answer["errors"];
  View data = answer["data"];
  // Data beside errors is kept only when the data is not null and the first error has no type. A
  // NOT_FOUND with partial data therefore fails, while an untyped error with partial data passes
  // the data on.
  if (errors.is_array() && errors.size() > 0) {
    bool typed = errors.at(0)["type"].exists();
    if (data.is_none_or_null() || typed) return fail_with(gql_error(errors));
  }
  return Data{std::move(doc), data};
}

}  // namespace

FResult<Data> GitHub::gql_doc(std::string_view query, const Json& variables) const {
  return read_doc(TRY(client->post_doc(accounts::graphql_url(host), *auth, gql_request(query, variables))));
}

// GraphQL errors inside the text are not looked at here; gql_read finds them.
FResult<std::string> GitHub::gql_text(std::string_view query, const Json& variables) const {
  auto sent = TRY(client->send("POST", accounts::graphql_url(host), auth, {}, gql_request(query, variables)));
  return TRY(http::ok_or_auth_error(std::move(sent), *auth)).text;
}

FResult<Data> gql_read(std::string text) {
  http::Response r;
  r.text = std::move(text);
  return read_doc(TRY(std::move(r).doc()));
}

FResult<Json> GitHub::gql(std::string_view query, const Json& variables) const {
  auto data = TRY(gql_doc(query, variables));
  return data.value.to_json();
}

FResult<Json> GitHub::mutate(std::string_view field, std::string_view input_type, std::string_view selection,
                             Json input) const {
  // Doubled braces are literal ones in fmt. For addComment the text begins: mutation($input:
  // AddCommentInput!) { addComment(input: $input) {
  auto query = fmt::format("mutation($input: {}!) {{ {}(input: $input) {{ {} }} }}", input_type, field, selection);
  auto data = TRY(gql(query, Json{{"input", std::move(input)}}));
  if (data.is_object())
    if (auto it = data.find(std::string(field)); it != data.end()) return *it;
  // A missing field gives null, not an error, so the caller has to check for the id it asked for.
  return Json(nullptr);
}

FResult<std::string> GitHub::repo_api(const model::PrKey& key) const {
  auto [owner, name] = TRY(owner_name(key));
  auto base = TRY(accounts::api_base(model::ForgeKind::GitHub, host));
  return fmt::format("{}/repos/{}/{}", base, enc_path(owner), enc_path(name));
}

FResult<std::string> GitHub::pulls_url(const model::PrKey& key) const {
  // A poll asks for the same pull request's address every time: it is a pure function of the
  // host, the project and the number, so each thread keeps the last few it made.
  struct Made {
    std::string host, project, url;
    std::uint64_t number = 0;
  };
  constexpr std::size_t kKept = 4;
  // Kept per thread, so no lock is needed. A fifth address overwrites the first slot, as next runs
  // 0, 1, 2, 3, 0.
  thread_local std::array<Made, kKept> made;
  thread_local std::size_t next = 0;
  // An empty url marks a slot not used yet; a failed build returns before anything is stored.
  for (const auto& m : made)
    if (!m.url.empty() && m.number == key.number && m.host == host && m.project == key.project) return m.url;
  auto repo = TRY(repo_api(key));
  auto url = fmt::format("{}/pulls/{}", repo, key.number);
  made[next] = Made{std::string(host), key.project, url, key.number};
  next = (next + 1) % kKept;
  return url;
}

std::string st(const Json& v, std::string_view pointer) {
  auto x = at(v, pointer);
  return x && x->is_string() ? x->get<std::string>() : std::string();
}

std::uint64_t num(const Json& v, std::string_view pointer) {
  auto x = at(v, pointer);
  if (!x || !x->is_number_integer()) return 0;
  // Unsigned comes first, so that values above the signed 64-bit maximum survive; negatives,
  // fractions and missing numbers become 0.
  if (x->is_number_unsigned()) return x->get<std::uint64_t>();
  auto n = x->get<std::int64_t>();
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::optional<std::string> opt(const Json& v, std::string_view pointer) { return common::text_at(v, pointer); }

FResult<std::string> node(std::string_view id) {
  if (!review::valid_node_id(id)) return fail_with(ForgeError::bad("invalid id"));
  return std::string(id);
}

std::string st(View v, std::string_view pointer) { return v.pointer(pointer).string().value_or(std::string()); }

std::uint64_t num(View v, std::string_view pointer) { return v.pointer(pointer).count().value_or(0); }

std::optional<std::string> opt(View v, std::string_view pointer) { return v.pointer(pointer).string(); }

model::User user_of(View actor) {
  model::User u;
  // GitHub gives null as the author when the account was deleted and shows it as ghost, so a
  // missing actor gets that login.
  u.login = "ghost";
  if (!actor.is_object()) return u;
  if (auto l = actor["login"].string()) u.login = std::move(*l);
  u.avatar_url = actor["avatarUrl"].string();
  return u;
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
    // Encoded piece by piece so that the slashes stay: "a b/c" becomes "a%20b/c".
    out += enc_segment(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

}  // namespace kivo::forge::github

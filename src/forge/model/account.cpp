/*
 * Turns accounts and repository links into JSON and reads accounts back, stopping at the first
 * value it refuses. The name tables in the header serve both directions: wire() indexes them by
 * enum value, and the readers cast the matched position back to the enum, so tables and enums must
 * keep the same order. For a list, read_accounts_text parses the text and passes its repeated keys
 * down through Where, and each element is read by read_account.
 */
#include "forge/model/account.hpp"

#include <fmt/format.h>

#include "platform/text.hpp"

namespace kivo::forge::model {

// The enumerator's position is the index, so a new kind needs its name at the same place in the
// table: Gitea is 2 and gives "gitea".
std::string_view wire(ForgeKind k) { return kKindNames[static_cast<std::size_t>(k)]; }
std::string_view wire(AuthMethod m) { return kAuthMethodNames[static_cast<std::size_t>(m)]; }
std::string_view wire(Health h) { return kHealthNames[static_cast<std::size_t>(h)]; }

Result<ForgeKind> parse_kind(std::string_view text) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i)
    if (text == kKindNames[i]) return static_cast<ForgeKind>(i);
  return fail(fmt::format("bad:unknown code host kind {}", text));
}

// Fields not set here keep the header's defaults: health unknown, method pat, empty api_base and
// login.
ForgeAccount ForgeAccount::draft(std::string id, ForgeKind kind, std::string host) {
  ForgeAccount a;
  a.id = std::move(id);
  a.kind = kind;
  a.host = std::move(host);
  return a;
}

bool ForgeAccount::serves(std::string_view h, std::string_view project) const {
  if (h != host) return false;
  if (!org) return true;
  // Without a slash, find gives npos and substr takes the whole text. "Acme/web/app" gives "Acme",
  // which matches an org of "acme".
  auto first = project.substr(0, project.find('/'));
  return kivo::text::ascii_lower(first) == kivo::text::ascii_lower(*org);
}

OJson to_json(const ForgeAccount& a) {
  OJson o;
  o["id"] = a.id;
  o["kind"] = wire(a.kind);
  o["host"] = a.host;
  o["apiBase"] = a.api_base;
  o["login"] = a.login;
  // An unset optional is left out rather than written as null; read_account then leaves the field
  // unset.
  if (a.name) o["name"] = *a.name;
  if (a.avatar_url) o["avatarUrl"] = *a.avatar_url;
  o["authMethod"] = wire(a.auth_method);
  o["scopes"] = a.scopes;
  o["readOnly"] = a.read_only;
  o["health"] = wire(a.health);
  if (a.auth_user) o["authUser"] = *a.auth_user;
  if (a.org) o["org"] = *a.org;
  if (!a.features.empty()) o["features"] = a.features;
  if (!a.base_path.empty()) o["basePath"] = a.base_path;
  if (a.api_version) o["apiVersion"] = *a.api_version;
  return o;
}

namespace {

// The same 16 keys that to_json can write; a new account field needs its key here too.
constexpr std::array<std::string_view, 16> kAccountKeys = {
    "id",         "kind",   "host",     "apiBase",   "login", "name", "avatarUrl", "authMethod", "scopes",
    "readOnly",   "health", "authUser", "org",       "features", "basePath", "apiVersion"};

}  // namespace

// Seven keys must be present: id, kind, host, apiBase, login, authMethod and health. The others
// may be missing and then keep the struct's default.
Result<ForgeAccount> read_account(const Json& v, const Where& w) {
  TRY_VOID(need_object(v, "ForgeAccount"));
  TRY_VOID(no_repeats(w, kAccountKeys));
  ForgeAccount a;
  a.id = TRY(as_string(*TRY(required(v, "id"))));
  a.kind = static_cast<ForgeKind>(TRY(as_variant(*TRY(required(v, "kind")), kKindNames)));
  a.host = TRY(as_string(*TRY(required(v, "host"))));
  a.api_base = TRY(as_string(*TRY(required(v, "apiBase"))));
  a.login = TRY(as_string(*TRY(required(v, "login"))));
  if (auto* m = member(v, "name")) a.name = TRY(as_opt_string(*m));
  if (auto* m = member(v, "avatarUrl")) a.avatar_url = TRY(as_opt_string(*m));
  a.auth_method = static_cast<AuthMethod>(TRY(as_variant(*TRY(required(v, "authMethod")), kAuthMethodNames)));
  if (auto* m = member(v, "scopes")) a.scopes = TRY(as_strings(*m));
  if (auto* m = member(v, "readOnly")) a.read_only = TRY(as_bool(*m));
  a.health = static_cast<Health>(TRY(as_variant(*TRY(required(v, "health")), kHealthNames)));
  if (auto* m = member(v, "authUser")) a.auth_user = TRY(as_opt_string(*m));
  if (auto* m = member(v, "org")) a.org = TRY(as_opt_string(*m));
  if (auto* m = member(v, "features")) a.features = TRY(as_strings(*m));
  if (auto* m = member(v, "basePath")) a.base_path = TRY(as_string(*m));
  if (auto* m = member(v, "apiVersion")) a.api_version = TRY(as_opt_string(*m));
  return a;
}

Result<std::vector<ForgeAccount>> read_accounts(const Json& v, const Where& w) {
  if (!v.is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", describe(v)));
  std::vector<ForgeAccount> out;
  for (std::size_t i = 0; i < v.size(); ++i) out.push_back(TRY(read_account(v[i], w / i)));
  return out;
}

Result<std::vector<ForgeAccount>> read_accounts_text(std::string_view text) {
  auto parsed = TRY(kivo::json::parse_strict(text));
  // Where holds the address of parsed.duplicates, so parsed has to outlive this call.
  return read_accounts(parsed.value, Where{&parsed.duplicates});
}

OJson to_json(const ForgeRepoLink& l) {
  OJson o;
  o["root"] = l.root;
  o["repo"] = l.repo;
  o["remote"] = l.remote;
  o["host"] = l.host;
  // kind and accountId are written as null when unset, so their keys are present in every link,
  // while org is left out.
  o["kind"] = l.kind ? OJson(wire(*l.kind)) : OJson(nullptr);
  o["accountId"] = l.account_id ? OJson(*l.account_id) : OJson(nullptr);
  o["project"] = l.project;
  if (l.org) o["org"] = *l.org;
  return o;
}

}  // namespace kivo::forge::model

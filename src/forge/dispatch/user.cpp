/*
 * Builds the client variant of an account and asks its code host who the token belongs to.
 * Forge::make picks the alternative for the kind, and Forge::user visits it, runs the matching
 * reader in users and then applies the same size limits to whatever came back. The readers share
 * text_at, which turns a missing or wrongly typed JSON value into no value. The Data Center reader
 * is the longest, since it must first find a login and then search the server's users for the
 * record behind it.
 */
#include "forge/dispatch/user.hpp"

#include <glib.h>

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/providers/azure/azure.hpp"

#include "forge/providers/bitbucket/bitbucket.hpp"
#include "forge/providers/bitbucket_dc/bitbucket_dc.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "platform/text.hpp"
#include "platform/glib.hpp"

namespace kivo::forge::dispatch {

namespace {

using Json = nlohmann::json;
using model::ForgeKind;

// A missing path, a null and a value of another type all give nullopt, so callers can chain
// value_or without a type check. The pointer must be well formed, such as "/login", because
// json_pointer throws on a malformed one.
std::optional<std::string> text_at(const Json& v, const char* pointer) {
  auto p = Json::json_pointer(pointer);
  if (!v.contains(p)) return std::nullopt;
  const auto& x = v.at(p);
  if (!x.is_string()) return std::nullopt;
  return x.get<std::string>();
}

// The longest user name, display name and picture address an account keeps of its host's answer.
constexpr std::size_t kMaxLoginBytes = 255;
// Counted in characters where the login is counted in bytes. Forge::user cuts a long name, refuses
// a long login and drops a long picture address.
constexpr std::size_t kMaxNameChars = 255;
constexpr std::size_t kMaxAvatarUrlBytes = 2048;

// An empty string passes, so callers must still check for one. The loop variable is unsigned so
// that bytes above 0x7F compare as large numbers and fail, whatever the sign of char.
bool visible(std::string_view s) {
  for (unsigned char c : s)
    if (!(c == ' ' || c == '\t' || (c >= 0x21 && c <= 0x7E))) return false;
  return true;
}

// When GLib gives no lowered text the input comes back unchanged, so there is still a name to ask
// for.
std::string unicode_lower(const std::string& s) {
  return glib::utf8_down(s).value_or(s);
}

}  // namespace

namespace users {

// Uses the plain get, not get_json, because the scopes come in a response header and the response
// is needed for both. A body without a login gives an empty one here.
FResult<UserInfo> github(const github::GitHub& f) {
  auto base = TRY(accounts::api_base(ForgeKind::GitHub, f.host));
  auto r = TRY(f.client->get(base + "/user", *f.auth));
  UserInfo u;
  u.scopes = header_scopes(r.header("x-oauth-scopes"));
  auto body = TRY(r.json());
  u.login = text_at(body, "/login").value_or("");
  u.avatar_url = text_at(body, "/avatar_url");
  u.name = text_at(body, "/name");
  return u;
}

FResult<UserInfo> gitlab(const gitlab::GitLab& f) {
  auto base = TRY(accounts::api_base(ForgeKind::GitLab, f.host));
  auto me = TRY(f.http->get_json(base + "/user", *f.auth));
  UserInfo u;
  // Not wrapped in TRY, because the user is already known by now. An Auth error still ends the
  // check, while any other failure just leaves the scopes empty.
  auto token = f.http->get_json(base + "/personal_access_tokens/self", *f.auth);
  if (!token && token.error().kind == ForgeError::Kind::Auth) return std::unexpected(token.error());
  if (token && token->contains("scopes") && (*token)["scopes"].is_array())
    for (const auto& s : (*token)["scopes"])
      if (s.is_string()) u.scopes.push_back(s.get<std::string>());
  bool api = false;
  for (const auto& s : u.scopes) api = api || s == "api";
  // Unknown scopes do not count as read-only: ["read_api"] gives true, ["api", "read_user"] gives
  // false, and an empty list gives false.
  u.read_only = !u.scopes.empty() && !api;
  u.login = text_at(me, "/username").value_or("ghost");
  u.avatar_url = text_at(me, "/avatar_url");
  u.name = text_at(me, "/name");
  return u;
}

FResult<UserInfo> gitea(const gitea::Gitea& f) {
  auto base = TRY(accounts::api_base(ForgeKind::Gitea, f.host));
  auto me = TRY(f.http->get_json(base + "/user", *f.auth));
  UserInfo u;
  // Read as every other Gitea user object: an empty avatar address is none.
  auto who = gitea::user_of(me);
  u.login = std::move(who.login);
  u.avatar_url = std::move(who.avatar_url);
  // An empty full name leaves the name unset, so callers see no name instead of a blank one.
  if (auto n = text_at(me, "/full_name"); n && !n->empty()) u.name = n;
  return u;
}

FResult<UserInfo> azure(const azure::Azure& f) {
  // The account check always asks again; later reads take the identity it finds.
  azure::with_caches([&](azure::Caches& c) { c.identities.erase(std::string(f.account_id)); });
  auto me = TRY(f.me());
  UserInfo u;
  u.name = me.name;
  u.login = me.login;
  return u;
}

// Works in steps: check the server version, take the login from a response header or else from the
// whoami page, search the users for that login, read the user directly if the search was cut
// short, then build the answer from what was found.
FResult<UserInfo> bitbucket_dc(const bitbucket_dc::BitbucketDc& f) {
  auto base = TRY(accounts::dc_api_base(f.host, f.base_path));
  auto props = TRY(f.client->send("GET", base + "/application-properties", f.auth, {}));
  props = TRY(http::ok_or_auth_error(std::move(props), *f.auth));
  std::optional<std::string> version;
  // A body that does not parse leaves the version empty, and check_version decides what that
  // means.
  if (auto parsed = props.json()) version = text_at(*parsed, "/version");
  TRY(bitbucket_dc::check_version(version));

  std::string login;
  // A header that is blank after trimming leaves the login empty, which leads to the whoami
  // request below.
  if (auto h = props.header("x-ausername"); h && visible(*h)) login = std::string(kivo::text::trim(*h));
  if (login.empty()) {
    auto who = TRY(f.client->send("GET", accounts::web_base(f.host) + std::string(f.base_path) + "/plugins/servlet/applinks/whoami",
                                f.auth, {}));
    if (who.status == 401) return fail_with(ForgeError::auth("the token was not accepted"));
    auto t = kivo::text::trim(who.text);
    // The answer is taken as a bare name, so a "<", as in an HTML page, or a line break rules it
    // out. A rejected answer leaves the login empty and ends in the error below.
    if (who.status >= 200 && who.status <= 299 && !t.empty() && t.size() <= 255 && t.find('<') == t.npos &&
        t.find('\n') == t.npos)
      login = std::string(t);
  }
  if (login.empty()) return fail_with(ForgeError::auth("this token has no user on the server"));

  auto lower = kivo::text::ascii_lower(login);
  std::optional<Json> match;
  // True once the search has reached its end. Only then does finding no match say something about
  // the user; after a cut-off search it says nothing.
  bool complete = false;
  std::uint64_t start = 0;
  // Asks for at most 5 pages of 25, so 125 users. If the fifth still names a next page, complete
  // stays false.
  for (int page = 0; page < 5; ++page) {
    // The first request has no start parameter, since start is 0; a nextPageStart of 25 makes the
    // second end in "&start=25".
    auto url = fmt::format("{}/users?filter={}&limit=25{}", base, bitbucket_dc::enc(login), start ? fmt::format("&start={}", start) : "");
    auto got = f.client->get_json(url, *f.auth);
    if (!got) {
      auto k = got.error().kind;
      // A search the token may not finish counts as no search at all: a name matched on an
      // earlier page is dropped with it, and the direct read below decides.
      if (k == ForgeError::Kind::Scope || k == ForgeError::Kind::NotFound) {
        match.reset();
        break;
      }
      return std::unexpected(got.error());
    }
    // A page that is not an object, or whose last-page flag is missing or not a flag, ends the
    // search as a whole one: nothing of a host's odd answer is read as a type it is not.
    if (!got->is_object()) {
      complete = true;
      break;
    }
    // The filter may return other users too, so the name must equal the login, ignoring ASCII
    // case. The first match is kept, but paging goes on, so a refusal on a later page can still
    // clear it.
    if (got->contains("values") && (*got)["values"].is_array())
      for (const auto& v : (*got)["values"])
        if (!match)
          if (auto n = text_at(v, "/name"); n && kivo::text::ascii_lower(*n) == lower) match = v;
    auto last = got->find("isLastPage");
    if (last == got->end() || !last->is_boolean() || last->get<bool>()) {
      complete = true;
      break;
    }
    auto next = got->find("nextPageStart");
    if (next == got->end() || !next->is_number_unsigned()) {
      complete = true;
      break;
    }
    start = next->get<std::uint64_t>();
  }
  // Runs when the search was refused or ran out of pages without a match. Scope and NotFound
  // errors are passed over here and leave no match; other errors end the check.
  if (!match && !complete) {
    auto direct = f.client->get_json(fmt::format("{}/users/{}", base, bitbucket_dc::enc(unicode_lower(login))), *f.auth);
    if (!direct) {
      auto k = direct.error().kind;
      if (k != ForgeError::Kind::Scope && k != ForgeError::Kind::NotFound) return std::unexpected(direct.error());
    } else if (auto n = text_at(*direct, "/name"); n && kivo::text::ascii_lower(*n) == lower) {
      match = *direct;
    }
  }
  UserInfo u;
  // A service account is a match of type "SERVICE", or a login that a completed search did not
  // list. If the search was cut short and the direct read found nothing, the flag stays false,
  // though the login still serves as the name below.
  bool service = (match && text_at(*match, "/type") == "SERVICE") || (!match && complete);
  if (service || !match) {
    u.login = login;
    u.name = login;
    u.service_account = service;
    return u;
  }
  // The slug is preferred to the name as the login, so the result may differ from the text the
  // server first gave.
  u.login = text_at(*match, "/slug").or_else([&] { return text_at(*match, "/name"); }).value_or("ghost");
  u.name = text_at(*match, "/displayName");
  return u;
}

}  // namespace users

// One bad byte discards the whole header; no part of it is kept.
std::vector<std::string> header_scopes(std::optional<std::string_view> header) {
  if (!header || !visible(*header)) return {};
  return scope_list(header);
}

std::vector<std::string> scope_list(std::optional<std::string_view> text) {
  std::vector<std::string> out;
  if (!text) return out;
  std::size_t start = 0;
  // The bound includes the size itself, so text ending in a comma gets one last empty piece, which
  // is dropped. For "repo, read:org," the pieces are "repo", "read:org" and "", giving two scopes.
  while (start <= text->size()) {
    auto comma = text->find(',', start);
    auto piece = kivo::text::trim_unicode(text->substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

Forge Forge::make(ForgeKind kind, http::Http& http, const http::Auth& auth, std::string_view host,
                  const model::ForgeAccount& account) {
  std::string_view id = account.id;
  switch (kind) {
    case ForgeKind::GitHub: return Forge{github::GitHub{&http, &auth, host, id}};
    case ForgeKind::GitLab: return Forge{gitlab::GitLab{&http, &auth, host, id}};
    case ForgeKind::Gitea: return Forge{gitea::Gitea{&http, &auth, host, id, &account.features}};
    case ForgeKind::Bitbucket: return Forge{bitbucket::Bitbucket{&http, &auth, host, id}};
    case ForgeKind::Azure: {
      // Views the record's own string instead of copying it, so the record must stay alive and its
      // version unchanged while the client is in use.
      std::string_view version = account.api_version ? std::string_view(*account.api_version) : std::string_view("7.1");
      return Forge{azure::Azure{&http, &auth, host, id, version}};
    }
    case ForgeKind::BitbucketDc:
      return Forge{bitbucket_dc::BitbucketDc{&http, &auth, host, id, account.base_path, &account.features}};
  }
  // Reached for a kind value that matches no case above; the result then reports itself as GitHub,
  // the first alternative.
  return Forge{github::GitHub{&http, &auth, host, id}};
}

// The clients name this pointer differently, client in some and http in others, so each has its
// own branch. All branches must return the same pointer type for std::visit to compile.
http::Http& Forge::http() const {
  return *std::visit(Branches{
                         [](const github::GitHub& c) { return c.client; },
                         [](const gitlab::GitLab& c) { return c.http; },
                         [](const gitea::Gitea& c) { return c.http; },
                         [](const bitbucket::Bitbucket& c) { return c.client; },
                         [](const azure::Azure& c) { return c.http; },
                         [](const bitbucket_dc::BitbucketDc& c) { return c.client; },
                     },
                     client);
}

const http::Auth& Forge::auth() const {
  return *std::visit([](const auto& c) -> const http::Auth* { return c.auth; }, client);
}

std::string_view Forge::host() const {
  return std::visit([](const auto& c) -> std::string_view { return c.host; }, client);
}

// GitLab calls this field id. Its exact overload wins over the generic branch, which would not
// compile for it.
std::string_view Forge::account_id() const {
  return std::visit(Branches{
                        [](const gitlab::GitLab& c) -> std::string_view { return c.id; },
                        [](const auto& c) -> std::string_view { return c.account_id; },
                    },
                    client);
}

model::Capabilities Forge::capabilities() const {
  // Only a Gitea server's own features change what it offers; a Data Center server's are not
  // consulted.
  if (const auto* gt = std::get_if<gitea::Gitea>(&client))
    return model::Capabilities::for_account(ForgeKind::Gitea, gt->features ? *gt->features : std::vector<std::string>{});
  return model::Capabilities::for_kind(kind());
}

// The limits below sit after the visit so that they hold for every kind, including Bitbucket,
// whose client answers for itself.
FResult<UserInfo> Forge::user() const {
  auto u = TRY(std::visit(Branches{
                              [](const github::GitHub& c) { return users::github(c); },
                              [](const gitlab::GitLab& c) { return users::gitlab(c); },
                              [](const gitea::Gitea& c) { return users::gitea(c); },
                              [](const bitbucket::Bitbucket& c) { return c.user(); },
                              [](const azure::Azure& c) { return users::azure(c); },
                              [](const bitbucket_dc::BitbucketDc& c) { return users::bitbucket_dc(c); },
                          },
                          client));
  // The login becomes the account's name everywhere it is shown and stored, and is sent back
  // in queries: no host names a user with more than a few dozen characters.
  if (u.login.size() > kMaxLoginBytes)
    return fail_with(ForgeError::network(fmt::format("the code host answered a user name longer than {} bytes", kMaxLoginBytes)));
  // Cutting is fine for a display name, but a login is refused above because a shortened one would
  // name a different user. The picture address is dropped whole, since part of an address is of no
  // use.
  if (u.name) *u.name = std::string(kivo::text::first_chars(*u.name, kMaxNameChars));
  if (u.avatar_url && u.avatar_url->size() > kMaxAvatarUrlBytes) u.avatar_url.reset();
  return u;
}

}  // namespace kivo::forge::dispatch

/*
 * Provides the request, address and answer-reading helpers that the client's other methods build
 * on. pr_url extends repo_url, and a malformed project name comes back through both as an error
 * before anything is sent. The http and auth pointers start out null and are used unchecked, so
 * they must be set before a method that sends a request. The JSON readers do not report a missing
 * value: callers get an empty text or 0 and must treat that as absent.
 */
#include "forge/providers/gitea/gitea.hpp"

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/model/account.hpp"

namespace kivo::forge::gitea {

namespace {

using common::at;

// The limit of 19 keeps std::stoull in comment_id from overflowing: 9999999999999999999 is still
// below the 64-bit maximum of 18446744073709551615.
bool digits(std::string_view s) {
  if (s.empty() || s.size() > 19) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string st(const Json& v, std::string_view pointer) {
  const Json* x = at(v, pointer);
  return x && x->is_string() ? x->get<std::string>() : std::string();
}

// Negative numbers, fractions, texts and missing values all give 0. A signed value is accepted
// when it is not negative, since a JSON value built from a signed integer is not stored as
// unsigned.
std::uint64_t num(const Json& v, std::string_view pointer) {
  const Json* x = at(v, pointer);
  return x && x->is_number_unsigned() ? x->get<std::uint64_t>()
         : x && x->is_number_integer() && x->get<std::int64_t>() >= 0 ? static_cast<std::uint64_t>(x->get<std::int64_t>())
                                                                       : 0;
}

std::optional<std::string> opt(const Json& v, std::string_view pointer) { return common::text_at(v, pointer); }


model::User user_of(const Json& v) {
  model::User u;
  // The contains check has to come before v["login"], because reading a missing key from a const
  // JSON object is undefined.
  if (!v.is_object() || !v.contains("login") || !v["login"].is_string()) u.login = "ghost";
  else u.login = v["login"].get<std::string>();
  if (auto a = opt(v, "/avatar_url"); a && !a->empty()) u.avatar_url = std::move(a);
  return u;
}

FResult<std::uint64_t> comment_id(std::string_view id) {
  std::string_view rest = id;
  if (!rest.empty() && rest.front() == 'i') rest.remove_prefix(1);
  if (digits(rest)) return std::stoull(std::string(rest));
  // The "r" is not stripped above, so "r5" fails the digits test and gets here, where it earns a
  // clearer message than a malformed id.
  if (!id.empty() && id.front() == 'r') return fail_with(ForgeError::bad("a review summary cannot be changed from kivo"));
  return fail_with(ForgeError::bad("invalid id"));
}

bool valid_thread_id(std::string_view id) {
  if (!id.empty() && (id.front() == 'r' || id.front() == 'i')) id.remove_prefix(1);
  return digits(id);
}

std::string head_branch(const Json& pull) {
  if (auto label = st(pull, "/head/label"); !label.empty()) return label;
  return st(pull, "/head/ref");
}

bool wip_title(std::string_view title) {
  std::size_t i = 0;
  while (i < title.size() && (title[i] == ' ' || title[i] == '\t' || title[i] == '\n' || title[i] == '\r' ||
                              title[i] == '\f' || title[i] == '\v'))
    ++i;
  std::string lower;
  // Eight characters are enough, as the longest prefix, "[draft]", has seven.
  for (std::size_t j = i; j < title.size() && lower.size() < 8; ++j) {
    char c = title[j];
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (std::string_view prefix : {"wip:", "[wip]", "draft:", "[draft]"})
    if (std::string_view(lower).starts_with(prefix)) return true;
  return false;
}

FResult<Json> Gitea::write(std::string_view method, std::string_view url, const std::optional<Json>& body) const {
  return http->request_json(method, url, *auth, body);
}

FResult<std::string> Gitea::repo_url(const model::PrKey& key) const {
  auto slash = key.project.find('/');
  // Exactly one slash is allowed: "owner/name" passes, while "name" and "a/b/c" are refused.
  if (slash == std::string::npos || key.project.find('/', slash + 1) != std::string::npos)
    return fail_with(ForgeError::bad("Gitea projects are owner/name"));
  auto base = TRY(accounts::api_base(model::ForgeKind::Gitea, host));
  // The two halves are encoded separately so that the slash between them stays a path separator.
  return fmt::format("{}/repos/{}/{}", base, enc(std::string_view(key.project).substr(0, slash)),
                     enc(std::string_view(key.project).substr(slash + 1)));
}

FResult<std::string> Gitea::pr_url(const model::PrKey& key) const {
  auto repo = TRY(repo_url(key));
  return fmt::format("{}/pulls/{}", repo, key.number);
}

FResult<state_hosts::Write> Gitea::set_state(const model::PrKey& key, std::string_view change) const {
  if (change != "close" && change != "reopen")
    return fail_with(ForgeError::bad("not-supported: This code host does not support that here"));
  auto url = TRY(pr_url(key));
  // The server is sent the resulting state, not the action: "close" becomes "closed" and "reopen"
  // becomes "open".
  return state_hosts::send_write(*http, *auth, "PATCH", url, Json{{"state", change == "close" ? "closed" : "open"}});
}

}  // namespace kivo::forge::gitea

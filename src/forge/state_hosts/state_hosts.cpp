/*
 * Sends a single state-changing request to a code host and sorts its reply into confirmed,
 * unconfirmed or failed. Callers treat unconfirmed as a reason to read the host's state again, so
 * a request that may have taken effect must not come back as a plain failure. The text helpers
 * below sort GraphQL refusals in the same way, and error texts from the REST path have the
 * credentials removed before they leave.
 */
#include "forge/state_hosts/state_hosts.hpp"

#include <fmt/format.h>

namespace kivo::forge::state_hosts {

namespace {

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The token and the Basic user name gone from a text the write path reports.
std::string scrubbed(std::string text, const http::Auth& auth) {
  text = http::redact(text, auth.token);
  if (auth.user) text = http::redact(text, *auth.user);
  return text;
}

ForgeError scrubbed(ForgeError e, const http::Auth& auth) {
  e = http::scrub_err(std::move(e), auth.token);
  if (auth.user) e = http::scrub_err(std::move(e), *auth.user);
  return e;
}

}  // namespace

FResult<Write> send_write(http::Http& client, const http::Auth& auth, std::string_view method, std::string_view url,
                          const std::optional<nlohmann::json>& body) {
  std::optional<http::RequestBody> payload;
  if (body) payload = http::RequestBody::json(*body);
  auto r = client.send(method, url, &auth, {}, payload);
  if (!r) {
    // An empty `unknown` means confirmed, so a network error without text has to be given a word
    // here.
    if (r.error().kind == ForgeError::Kind::Network)
      return Write{r.error().text.empty() ? std::string("network") : scrubbed(r.error().text, auth)};
    return fail_with(scrubbed(std::move(r).error(), auth));
  }
  auto status = r->status;
  if (status >= 200 && status < 300) return Write{};
  // Tested before the status branches below, so that a rate limit keeps its reset time instead of
  // becoming a general refusal.
  if (auto at = http::rate_reset(status, r->headers)) return fail_with(ForgeError::rate(fmt::format("HTTP {}", status), *at));
  if (status >= 500) return Write{fmt::format("HTTP {}", status)};
  if (status == 400 || status == 405 || status == 406 || status == 409 || status == 422) {
    auto e = http::status_error(status, r->headers, r->text);
    return fail_with(scrubbed(ForgeError::bad(msg_of(e)), auth));
  }
  auto checked = http::ok_or_auth_error(std::move(*r), auth);
  if (!checked) return fail_with(scrubbed(std::move(checked).error(), auth));
  return fail_with(ForgeError::bad(fmt::format("HTTP {}", status)));
}

ForgeError gh_refusal(ForgeError error) {
  constexpr std::string_view prefix = "GraphQL: ";
  if (error.kind != ForgeError::Kind::Network || error.text.size() <= 8 || !error.text.starts_with(prefix)) return error;
  auto low = lower(error.text);
  // These texts keep kind Network, which the auto-merge code takes as "may have happened" and
  // follows with a read-back.
  if (has(low, "something went wrong") || has(low, "timeout") || has(low, "timed out")) return error;
  // Repeated prefixes all go: "GraphQL: GraphQL: no access" becomes "no access".
  std::string_view rest = error.text;
  while (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
  return ForgeError::bad(std::string(rest));
}

bool is_head_refusal(std::string_view text) {
  auto low = lower(text);
  if (has(low, "head branch was modified") || has(low, "expected head")) return true;
  // Looser wording needs "head" as well: "Head sha does not match" counts, "title does not match"
  // does not.
  return has(low, "head") && (has(low, "expected") || has(low, "does not match") || has(low, "didn't match"));
}

std::string msg_of(const ForgeError& error) {
  auto shown = error.to_string();
  // Cuts at the first colon only, so later colons stay in the message.
  auto colon = shown.find(':');
  return colon == std::string::npos ? shown : shown.substr(colon + 1);
}

FResult<std::string> gh_method(std::string_view method) {
  if (method == "merge") return std::string("MERGE");
  if (method == "squash") return std::string("SQUASH");
  if (method == "rebase") return std::string("REBASE");
  return fail_with(ForgeError::bad(fmt::format("unknown merge method {}", method)));
}

model::User rest_user(const nlohmann::json& value) {
  model::User u;
  if (value.is_object()) {
    if (auto it = value.find("login"); it != value.end() && it->is_string()) u.login = it->get<std::string>();
    if (auto it = value.find("avatar_url"); it != value.end() && it->is_string() && !it->get<std::string>().empty())
      u.avatar_url = it->get<std::string>();
  }
  return u;
}

}  // namespace kivo::forge::state_hosts

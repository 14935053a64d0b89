#pragma once
// What every state-changing request to a code host shares: one REST write with its three
// outcomes, the reclassification of a GraphQL refusal, and a few small readers of refusals,
// merge methods and users.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "forge/http/http.hpp"
#include "forge/model/pr.hpp"

namespace kivo::forge::state_hosts {

// Confirmed (`unknown` empty), unconfirmed (the request may or may not have taken effect:
// `unknown` says why), or failed (the FResult's error).
struct Write {
  std::string unknown;
  bool confirmed() const { return unknown.empty(); }
};

// One REST write sent once: 2xx confirmed; a transport failure of kind Network or a 5xx
// answer unconfirmed; a rate limit Rate "HTTP {}"; 400, 405, 406, 409 and 422 Bad with the
// host's words; every other answer by the shared status table. No secret reaches a text.
FResult<Write> send_write(http::Http& client, const http::Auth& auth, std::string_view method, std::string_view url,
                          const std::optional<nlohmann::json>& body);

// A GraphQL refusal reported as a network failure ("GraphQL: …") made Bad, unless it reads
// as a transient failure (something went wrong, a timeout).
ForgeError gh_refusal(ForgeError error);

// Whether a refusal says the pull request's head commit moved.
bool is_head_refusal(std::string_view text);

// The error's display text after its kind prefix.
std::string msg_of(const ForgeError& error);

// "merge", "squash", "rebase" as GitHub's GraphQL merge methods; anything else is refused.
FResult<std::string> gh_method(std::string_view method);

// A REST user object ("login", "avatar_url").
model::User rest_user(const nlohmann::json& value);

}  // namespace kivo::forge::state_hosts

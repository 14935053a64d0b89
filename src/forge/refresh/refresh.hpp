#pragma once
// The stored form of an account's credential and the renewal of OAuth sign-ins. Per account
// the process remembers, in memory only, when a renewal was asked for, when the last one
// finished, whether the code host refused the sign-in for good, and the digest of the last
// token a code host answered 401 to (never the token itself). Renewals of one account are
// serialised by a lock of their own and decided twice, so many requests that all find the
// token expiring cause one renewal.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "forge/http/error.hpp"
#include "forge/http/http.hpp"
#include "forge/model/account.hpp"

namespace kivo::forge::refresh {

// A renewable sign-in as stored under "forge.{id}": compact JSON with "access" (never
// empty), then "refresh", "expiresAt" (ms since the epoch) and "clientId" when present. Any
// other stored text is a plain token.
struct TokenEnvelope {
  std::string access;
  std::optional<std::string> refresh;
  std::optional<std::uint64_t> expires_at;
  std::optional<std::string> client_id;

  std::string to_secret() const;
  // The envelope in a stored text, or nothing when the text is a plain token (not JSON, a
  // repeated key, no or an empty "access").
  static std::optional<TokenEnvelope> from_secret(std::string_view text);
  bool operator==(const TokenEnvelope&) const = default;
};

// The token to send for a stored credential: the envelope's access token, else the text.
std::string access_of(std::string_view secret);

// Where and how a sign-in is renewed.
struct RefreshEndpoint {
  std::string token_url;
  std::string client_id;
  http::FormPairs extra;
};

// What the process remembers of one account's renewals (all zero at first).
struct Marks {
  std::uint64_t requested = 0;  // a renewal was asked for at or after this time
  std::uint64_t refreshed = 0;  // stamp of the last completed renewal
  std::uint64_t forced = 0;     // stamp of the last renewal that was asked for; 0 = never
  bool dead = false;            // the code host refused the sign-in for good
};

// The secret stored for an account, or nothing; a store failure is Bad with its text.
FResult<std::optional<std::string>> stored(const std::filesystem::path& dir, std::string_view id);

// The access token of a renewable sign-in, renewed first when it is due (expiring within a
// minute, or asked for by `rejected`). Blocking: the renewal is one token request.
FResult<std::string> access_token(const std::filesystem::path& dir, const model::ForgeAccount& account,
                                  http::Http& client);

// The endpoint that renews `account`'s sign-in: only Gitea OAuth sign-ins can be renewed.
FResult<RefreshEndpoint> refresh_endpoint(const model::ForgeAccount& account, const TokenEnvelope& envelope);

// One token request (RFC 6749): the form posted without credentials, the JSON answer back.
// A refusal by the host is Auth "the code host refused the sign-in (…)"; every secret of
// `secrets` is masked in every error text.
FResult<nlohmann::json> token_request(http::Http& client, std::string_view url, const http::FormPairs& form,
                                      const std::vector<std::string>& secrets);

// A token answer read into an envelope; `stamp` is when the request was made.
FResult<TokenEnvelope> parse_token_answer(const nlohmann::json& answer, std::uint64_t stamp,
                                          const std::optional<TokenEnvelope>& previous);

// The same error kind with its text transformed (its own prefix not doubled); rate, git
// and stale errors stay as they are.
ForgeError remap(const ForgeError& error, const std::function<std::string(std::string)>& change);

// Records the SHA-256 of `token` for `account_id`, replacing an earlier report.
void saw_401(std::string_view account_id, std::string_view token);
// Whether repeating a request that failed with Auth is worthwhile: the token was replaced
// since the refusal, or a renewal is now asked for (at most one forced renewal a minute).
bool rejected(const std::filesystem::path& dir, std::string_view account_id);
// A copy of the account's marks.
Marks marks_of(std::string_view account_id);
// The sign-in is dead: nothing is renewed any more and the account shows "reauth".
void mark_dead(const std::filesystem::path& dir, std::string_view account_id);
ForgeError dead_error();
// Drops what is remembered for an account (removal, a new sign-in).
void forget(std::string_view account_id);

// The wall clock the renewals read, in ms since the epoch (0 before it).
std::uint64_t now_ms();

}  // namespace kivo::forge::refresh

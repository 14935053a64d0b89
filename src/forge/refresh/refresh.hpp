#pragma once
// What the sign-in layer learns from the request path: the token a code host answered 401
// to, kept as a digest per account so that renewal can tell a refused token from a new one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::forge::refresh {

// Records the SHA-256 of `token` for `account_id`, replacing an earlier report.
void saw_401(std::string_view account_id, std::string_view token);
// Takes out the digest recorded for the account, if any.
std::optional<std::string> take_refused(std::string_view account_id);

// Drops what is remembered for an account that was disconnected.
void forget(std::string_view account_id);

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

}  // namespace kivo::forge::refresh

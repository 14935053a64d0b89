#pragma once
// The one failure of every code-host operation: a kind and a text, shown to the interface as
// "{kind}:{text}" ("rate:{retry-at}:{text}" for a rate limit), and the rules that turn an
// unsuccessful answer or a transport failure into it. Texts from outside are cut short and
// never carry the credential that was sent.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http.hpp"

namespace kivo::forge {

struct ForgeError {
  enum class Kind { Auth, Scope, Rate, NotFound, Network, Tls, Git, Bad, Stale };
  Kind kind = Kind::Network;
  std::string text;
  std::uint64_t retry_at = 0;  // seconds since the epoch; only for Rate

  static ForgeError auth(std::string t) { return {Kind::Auth, std::move(t)}; }
  static ForgeError scope(std::string t) { return {Kind::Scope, std::move(t)}; }
  static ForgeError rate(std::string t, std::uint64_t at) { return {Kind::Rate, std::move(t), at}; }
  static ForgeError not_found(std::string t) { return {Kind::NotFound, std::move(t)}; }
  static ForgeError network(std::string t) { return {Kind::Network, std::move(t)}; }
  static ForgeError tls(std::string t) { return {Kind::Tls, std::move(t)}; }
  static ForgeError git(std::string t) { return {Kind::Git, std::move(t)}; }
  static ForgeError bad(std::string t) { return {Kind::Bad, std::move(t)}; }
  static ForgeError stale(std::string t) { return {Kind::Stale, std::move(t)}; }

  // The interface's form: "auth:…", "rate:{retry-at}:…" and so on.
  std::string to_string() const;
  bool operator==(const ForgeError&) const = default;
};

template <typename T>
using FResult = std::expected<T, ForgeError>;

inline std::unexpected<ForgeError> fail_with(ForgeError e) { return std::unexpected(std::move(e)); }

namespace http {

using Headers = kivo::http::Headers;

// Trimmed, and cut at a character boundary to at most 300 bytes with "…" after a cut.
std::string truncate(std::string_view text);
// Every occurrence of `secret` replaced by "[redacted]"; a secret under 4 bytes is left.
std::string redact(std::string_view text, std::string_view secret);
// The same error with `secret` redacted from its text; kind and retry-at kept.
ForgeError scrub_err(ForgeError error, std::string_view secret);

// The first value of a header (names without regard to case).
std::optional<std::string> first_header(const Headers& headers, std::string_view name);

// The retry-at of a rate-limited answer, or nothing when the answer is not one. `now` is the
// wall clock in seconds.
std::optional<std::uint64_t> rate_reset(std::uint16_t status, const Headers& headers, std::uint64_t now);
std::optional<std::uint64_t> rate_reset(std::uint16_t status, const Headers& headers);
// The error of an unsuccessful answer.
ForgeError status_error(std::uint16_t status, const Headers& headers, std::string_view body, std::uint64_t now);
ForgeError status_error(std::uint16_t status, const Headers& headers, std::string_view body);

// A transport failure as an error. Once any byte of the request has left (`sent`) the host
// may have acted on it, so the failure is Network whatever its words; `tls` is the client's
// own finding that the handshake or certificate failed before that.
ForgeError classify_transport(bool timed_out, bool redirect_refused, std::string_view chain, bool sent = false,
                              bool tls = false);

// Seconds since the epoch (0 for a clock before it).
std::uint64_t now_seconds();
std::uint64_t now_millis();

}  // namespace http

// The same error with `secret` redacted from its whole text form ("{kind}:{text}"), so a
// secret that runs across the kind's prefix goes too. The kind and a rate limit's retry-at
// are kept; the text is what follows the prefix once redacted, or the redacted whole when
// the redaction ate into the prefix. The sign-ins use it before they report a failure.
ForgeError scrub_err(ForgeError error, std::string_view secret);

}  // namespace kivo::forge

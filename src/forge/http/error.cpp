/*
 * Turns failed code-host calls into a ForgeError and redacts credentials from its text.
 * status_error takes a detail from the answer's body, shortens it and asks rate_reset about a rate
 * limit before the status picks the kind; classify_transport sorts the failures of the transport
 * itself. Both scrub_err functions work on a finished error: the one in http redacts the text
 * alone, the outer one the whole printed form.
 */
#include "forge/http/error.hpp"

#include <charconv>
#include <chrono>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"
#include "platform/text.hpp"

namespace kivo::forge {

std::string ForgeError::to_string() const {
  switch (kind) {
    case Kind::Auth: return "auth:" + text;
    case Kind::Scope: return "scope:" + text;
    case Kind::Rate: return fmt::format("rate:{}:{}", retry_at, text);
    case Kind::NotFound: return "notfound:" + text;
    case Kind::Network: return "network:" + text;
    case Kind::Tls: return "tls:" + text;
    case Kind::Git: return "git:" + text;
    case Kind::Bad: return "bad:" + text;
    case Kind::Stale: return "stale:" + text;
  }
  return text;
}

namespace {

// Must agree with to_string, because scrub_err strips this prefix from the printed form; a new
// kind needs its case in both.
std::string_view prefix_of(ForgeError::Kind kind) {
  switch (kind) {
    case ForgeError::Kind::Auth: return "auth:";
    case ForgeError::Kind::Scope: return "scope:";
    case ForgeError::Kind::Rate: return "rate:";
    case ForgeError::Kind::NotFound: return "notfound:";
    case ForgeError::Kind::Network: return "network:";
    case ForgeError::Kind::Tls: return "tls:";
    case ForgeError::Kind::Git: return "git:";
    case ForgeError::Kind::Bad: return "bad:";
    case ForgeError::Kind::Stale: return "stale:";
  }
  return "";
}

}  // namespace

// With the secret "auth:abc" and an Auth error of text "abc failed", the printed form "auth:abc
// failed" becomes "[redacted] failed". No prefix is left to strip, so that whole is the new text;
// redacting the text alone would have missed it.
ForgeError scrub_err(ForgeError error, std::string_view secret) {
  if (secret.size() < 4) return error;
  auto whole = http::redact(error.to_string(), secret);
  std::string_view rest = whole;
  if (error.kind == ForgeError::Kind::Rate) {
    // "rate:{retry-at}:{text}": the text is everything after the second colon.
    auto first = rest.find(':');
    auto second = first == std::string_view::npos ? first : rest.find(':', first + 1);
    // "rate:90:slow: wait" gives "slow: wait", since later colons belong to the text. With fewer
    // than two colons left after redaction the text becomes empty; retry_at is a field of its own
    // and stays.
    error.text = second == std::string_view::npos ? std::string() : std::string(rest.substr(second + 1));
    return error;
  }
  // The loop also strips repeats: an Auth error whose text is already "auth:expired" comes out as
  // "expired".
  auto prefix = prefix_of(error.kind);
  while (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
  error.text = std::string(rest);
  return error;
}

namespace http {

std::string truncate(std::string_view text) {
  auto t = kivo::text::trim(text);
  if (t.size() <= 300) return std::string(t);
  // A three-byte character that starts at byte 299 also covers byte 300, so the cut moves back to
  // 299 and the character is left out whole. The ellipsis is added on top of the limit.
  std::size_t cut = 300;
  // Back to the start of the character that byte 300 belongs to.
  while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
  return std::string(t.substr(0, cut)) + "\u2026";
}

std::string redact(std::string_view text, std::string_view secret) {
  // The length check also keeps out an empty secret, which would match at the same place for ever
  // in the loop below.
  if (secret.size() < 4) return std::string(text);
  std::string out;
  std::size_t at = 0;
  while (true) {
    auto hit = text.find(secret, at);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(at, hit - at));
    out += "[redacted]";
    // The search goes on in the original text behind the hit, so the inserted marker is not
    // searched itself.
    at = hit + secret.size();
  }
  out.append(text.substr(at));
  return out;
}

ForgeError scrub_err(ForgeError error, std::string_view secret) {
  error.text = redact(error.text, secret);
  return error;
}

std::optional<std::string> first_header(const Headers& headers, std::string_view name) {
  auto want = kivo::text::ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (kivo::text::ascii_lower(k) == want) return v;
  return std::nullopt;
}

namespace {

// A header counts only when its value is visible ASCII and tabs; it is used trimmed.
std::optional<std::string> usable(const Headers& headers, std::string_view name) {
  auto v = first_header(headers, name);
  if (!v) return std::nullopt;
  // One byte outside the range makes the header count as absent; it is not repaired.
  for (unsigned char c : *v)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return std::nullopt;
  return std::string(kivo::text::trim(*v));
}

std::optional<std::uint64_t> number(std::string_view s) {
  // std::from_chars takes no plus sign, so one is removed first: "+60" gives 60. "60s", "-1" and a
  // value past 64 bits give nothing, because the whole text must be read without an error.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::uint64_t now_millis() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t now_seconds() { return now_millis() / 1000; }

std::optional<std::uint64_t> rate_reset(std::uint16_t status, const Headers& headers, std::uint64_t now) {
  auto remaining = usable(headers, "x-ratelimit-remaining");
  auto remaining2 = usable(headers, "ratelimit-remaining");
  bool zero = (remaining && *remaining == "0") || (remaining2 && *remaining2 == "0");
  auto retry_after = usable(headers, "retry-after");
  // A 403 counts as a rate limit just when a remaining count is "0" or a usable retry-after is
  // present; otherwise status_error makes it a missing scope. A 429 needs no such sign.
  bool limited = status == 429 || (status == 403 && (zero || retry_after));
  if (!limited) return std::nullopt;
  // A numeric reset wins and is returned as it stands, while retry-after counts from now: 30 at
  // now 1000 gives 1030. If neither can be read as a number, as with a retry-after that is a date,
  // the answer is one minute on, 1060.
  auto reset = usable(headers, "x-ratelimit-reset");
  if (!reset) reset = usable(headers, "ratelimit-reset");
  if (reset)
    if (auto n = number(*reset)) return *n;
  if (retry_after)
    if (auto n = number(*retry_after)) {
      // A wait too long to add to now is the longest there is, never one that wraps round to
      // the past and lets the requests go on at once.
      if (*n > std::numeric_limits<std::uint64_t>::max() - now) return std::numeric_limits<std::uint64_t>::max();
      return now + *n;
    }
  return now + 60;
}

std::optional<std::uint64_t> rate_reset(std::uint16_t status, const Headers& headers) {
  return rate_reset(status, headers, now_seconds());
}

ForgeError status_error(std::uint16_t status, const Headers& headers, std::string_view body, std::uint64_t now) {
  std::optional<std::string> detail;
  auto json = kivo::json::parse_or_discarded(body);
  if (!json.is_discarded()) {
    if (json.is_object()) {
      // The first key present decides, even when its value is not a string. For
      // {"error":{"message":"x"}} the loop stops at "error" without a detail, and the nested
      // lookup below then finds "x".
      for (const char* key : {"message", "error_description", "error"}) {
        auto it = json.find(key);
        if (it == json.end()) continue;
        if (it->is_string()) detail = it->get<std::string>();
        break;
      }
    }
    if (!detail) {
      static const auto pointer = nlohmann::json::json_pointer("/error/message");
      if (json.is_object() && json.contains(pointer) && json.at(pointer).is_string()) detail = json.at(pointer).get<std::string>();
    }
  }
  if (!detail) detail = fmt::format("HTTP {}", status);
  auto text = truncate(fmt::format("HTTP {}: {}", status, *detail));
  // Asked before the switch, or a rate-limited 403 would be reported as a missing scope and lose
  // its retry time.
  if (auto at = rate_reset(status, headers, now)) return ForgeError::rate(std::move(text), *at);
  switch (status) {
    case 400:
    case 422: return ForgeError::bad(std::move(text));
    case 401: return ForgeError::auth(std::move(text));
    case 403: return ForgeError::scope(std::move(text));
    case 404:
    case 410: return ForgeError::not_found(std::move(text));
    default: return ForgeError::network(std::move(text));
  }
}

ForgeError status_error(std::uint16_t status, const Headers& headers, std::string_view body) {
  return status_error(status, headers, body, now_seconds());
}

ForgeError classify_transport(bool timed_out, bool redirect_refused, std::string_view chain, bool sent, bool tls) {
  if (redirect_refused) return ForgeError::network("refused a redirect to another origin");
  if (timed_out) return ForgeError::network("request timed out");
  // The words are a fallback for failures that the client did not mark as tls itself, and they
  // count only while nothing was sent: "handshake failed" is Tls before that and Network after.
  if (!sent) {
    auto low = kivo::text::ascii_lower(chain);
    bool words = false;
    for (const char* w : {"certificate", "tls", "handshake", "unknownissuer", "x509"})
      words = words || low.find(w) != std::string::npos;
    if (tls || words) return ForgeError::tls(truncate(chain));
  }
  return ForgeError::network(truncate(chain));
}

}  // namespace http
}  // namespace kivo::forge

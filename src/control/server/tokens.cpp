/*
 * Keeps the table of tokens with the grant each one carries, and turns a peer's hello into the
 * Caller its later calls run as. Lookups and changes take one mutex, and each change calls
 * changed() before letting it go. hello reads the params, then compares protocol versions, then
 * looks up the token, so a client that is too new hears about its version even when its token is
 * wrong.
 */
#include "control/server/tokens.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "control/protocol/text.hpp"

namespace kivo::control::server {

using protocol::RpcError;

std::optional<Grant> Tokens::check(std::string_view presented) const {
  // No token the application issues is empty, and an empty key must never admit anyone.
  if (presented.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  std::optional<Grant> found;
  for (const auto& [key, grant] : entries_) {
    // sodium_memcmp takes one length for both buffers, so keys of another length must be skipped
    // first.
    if (key.size() != presented.size()) continue;
    // sodium_memcmp looks at every byte before answering; the scan goes on after a match.
    bool equal = sodium_memcmp(key.data(), presented.data(), key.size()) == 0;
    if (equal) found = grant;
  }
  // A copy of the grant, which stays usable after the entry is removed.
  return found;
}

void Tokens::insert(std::string token, Grant grant) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::move(token), std::move(grant));
  changed();
}

void Tokens::remove(std::string_view token) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(token); it != entries_.end()) entries_.erase(it);
  changed();
}

void Tokens::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  changed();
}

void Tokens::remove_kind(protocol::CallerKind kind) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.second.kind == kind; });
  changed();
}

void Tokens::retain(const std::function<bool(const std::string&, Grant&)>& keep) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    // `keep` may edit the grant in place. erase returns the next entry, so only a kept one is
    // stepped over.
    if (keep(it->first, it->second)) ++it;
    else it = entries_.erase(it);
  }
  changed();
}

std::size_t Tokens::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

namespace {

// The trimmed text cut to `max_chars`, or nothing when it is missing or blank.
std::optional<std::string> display_name(const std::optional<std::string>& raw, std::size_t max_chars) {
  if (!raw) return std::nullopt;
  auto trimmed = protocol::trim_unicode(*raw);
  if (trimmed.empty()) return std::nullopt;
  // Trimming comes first so leading blanks don't use up the limit: with a limit of 3, "  abcd"
  // gives "abc".
  return protocol::first_chars(trimmed, max_chars);
}

}  // namespace

protocol::RpcResult<protocol::Caller> hello(const nlohmann::json& params, const Tokens& tokens,
                                            std::optional<std::string_view> duplicate) {
  auto read = protocol::read_hello(params, duplicate);
  if (!read) return std::unexpected(RpcError::invalid_params(fmt::format("bad hello: {}", read.error())));
  const protocol::Hello& h = *read;
  // Only a newer client is refused; an older version, or none given, goes on.
  if (h.protocol_version && *h.protocol_version > protocol::PROTOCOL_VERSION)
    return std::unexpected(RpcError::make(
        protocol::kInvalidRequest, fmt::format("client speaks control protocol {}, this kivo speaks {}: update kivo",
                                               *h.protocol_version, protocol::PROTOCOL_VERSION)));
  auto grant = tokens.check(protocol::trim_unicode(h.token));
  if (!grant) return std::unexpected(RpcError::make(protocol::kUnauthorized, "invalid kivo control token"));
  protocol::Caller caller;
  // Kind, window and pty come from the grant, never from the hello, so a peer chooses only its
  // displayed client and role.
  caller.kind = grant->kind;
  caller.window = grant->window;
  caller.pty = grant->pty;
  caller.client = display_name(h.client, kMaxClientChars);
  caller.role = display_name(h.role, kMaxRoleChars);
  return caller;
}

}  // namespace kivo::control::server

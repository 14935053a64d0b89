#pragma once
// The table of valid control tokens and what each grants, and the "hello" check that turns a
// presented token into the caller a connection keeps. One table exists per process; the
// control plane, the accept loops and every connection share it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "control/protocol/protocol.hpp"

namespace kivo::control::server {

// What a token grants.
struct Grant {
  std::optional<std::string> window;  // the window owning the terminal; none for the external token
  std::optional<std::string> pty;     // a terminal session id (the application issues none)
  protocol::CallerKind kind = protocol::CallerKind::terminal;
  bool operator==(const Grant&) const = default;
};

class Tokens {
 public:
  // The grant of the presented token, or nothing. Every entry is visited and every key of
  // the presented length compared in full in constant time, so the time taken does not
  // reveal which entry matched or where a wrong token differs.
  std::optional<Grant> check(std::string_view presented) const;
  // Stores `grant` under `token`, replacing the grant of an equal key.
  void insert(std::string token, Grant grant);
  // Removes the entry of `token`; a missing one is not an error.
  void remove(std::string_view token);
  // Removes every entry (the control plane stopped).
  void clear();
  // Removes every entry whose grant has `kind` (the outside-agents setting was applied).
  void remove_kind(protocol::CallerKind kind);
  std::size_t size() const;
  // Counts changes to the table. A connection that checked its token at one revision need
  // not look again, under the table's lock, before the revision moves on: the check of
  // every call then costs one atomic read and no lock shared with other connections.
  std::uint64_t revision() const { return revision_.load(std::memory_order_acquire); }
  // Walks every entry under the table's lock: `keep` may change the grant in place and
  // answers false to remove the entry. `keep` must not take other locks that wait for this
  // table.
  void retain(const std::function<bool(const std::string& token, Grant& grant)>& keep);

 private:
  // Moves on under the lock after every change, so a reader that sees the old value has
  // raced with the change at worst, as a call made just before it would.
  void changed() { revision_.fetch_add(1, std::memory_order_release); }

  mutable std::mutex mutex_;
  std::atomic<std::uint64_t> revision_{0};
  std::map<std::string, Grant, std::less<>> entries_;
};

// Checks "hello" params against the table and builds the caller. Refusals in order:
// unreadable params (-32602 "bad hello: ..."), a newer protocol (-32600), an unknown token
// (-32001 "invalid kivo control token"). `duplicate` names a key the params gave twice.
protocol::RpcResult<protocol::Caller> hello(const nlohmann::json& params, const Tokens& tokens,
                                            std::optional<std::string_view> duplicate = {});

// Longest client name and role kept from "hello", in characters.
inline constexpr std::size_t kMaxClientChars = 80;
inline constexpr std::size_t kMaxRoleChars = 40;

}  // namespace kivo::control::server

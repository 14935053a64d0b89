#pragma once
// The keychain side of the secret store: a small backend interface, its implementation
// over the desktop's Secret Service (libsecret), and a wrapper that reads and writes long
// values as numbered parts behind a marker entry.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace kivo::secrets {

// How a backend operation failed.
struct KeyError {
  enum class Kind {
    Unavailable,  // the credential store cannot be reached or refuses access (locked)
    Failed,       // anything else; the message begins "keychain: " or names a missing part
    TimedOut,     // no answer within the keychain's wait (an unlock prompt left open); nothing changed
  };
  Kind kind = Kind::Failed;
  std::string message;

  static KeyError unavailable(std::string m) { return {Kind::Unavailable, std::move(m)}; }
  static KeyError failed(std::string m) { return {Kind::Failed, std::move(m)}; }
  static KeyError timed_out(std::string m) { return {Kind::TimedOut, std::move(m)}; }
  bool is_unavailable() const { return kind == Kind::Unavailable; }
  bool is_timed_out() const { return kind == Kind::TimedOut; }
};

template <typename T>
using KeyResult = std::expected<T, KeyError>;

class KeyBackend {
 public:
  virtual ~KeyBackend() = default;
  // The value stored under `key`, or nothing when there is no entry.
  virtual KeyResult<std::optional<std::string>> get(std::string_view key) = 0;
  virtual KeyResult<void> set(std::string_view key, std::string_view value) = 0;
  // Removing an entry that does not exist succeeds.
  virtual KeyResult<void> remove(std::string_view key) = 0;
};

// Service name under which every entry is kept; the account is the secret's name.
inline constexpr std::string_view kKeychainService = "com.kivo.desktop";

// How long one keychain call may wait for the Secret Service, an unlock prompt included:
// time enough to type a password, while a prompt nobody answers cannot hold a store for good.
inline constexpr std::chrono::seconds kKeychainWait{60};

// One Secret Service item per secret, with the attributes service and account, in the
// default collection. A store removes every other item of that service and account (made
// by another client or schema, or left in another collection), so a read finds the value
// just written. An entry behind a lock that stays locked (its unlock prompt
// dismissed) fails reading and removing as Unavailable, never as no entry or as removed.
// A call that gets no answer within the wait is cancelled (which dismisses a prompt it
// opened) and fails as TimedOut, having changed nothing.
class KeychainBackend final : public KeyBackend {
 public:
  KeyResult<std::optional<std::string>> get(std::string_view key) override;
  KeyResult<void> set(std::string_view key, std::string_view value) override;
  KeyResult<void> remove(std::string_view key) override;

  // The wait of later calls (kKeychainWait unless changed).
  void set_wait(std::chrono::milliseconds wait) { wait_ms_.store(wait.count()); }
  std::chrono::milliseconds wait() const { return std::chrono::milliseconds(wait_ms_.load()); }

 private:
  std::atomic<std::int64_t> wait_ms_{std::chrono::milliseconds(kKeychainWait).count()};
};

// The text of a marker entry: "kivochunks:" and the number of parts.
inline constexpr std::string_view kChunkMarker = "kivochunks:";

// Keeps a value longer than `max` characters (Unicode scalar values) as parts "{key}#{i}",
// i = 1..n, with the marker under the key itself.
class Chunked final : public KeyBackend {
 public:
  Chunked(KeyBackend& inner, std::uint64_t max) : inner_(inner), max_(max) {}
  KeyResult<std::optional<std::string>> get(std::string_view key) override;
  KeyResult<void> set(std::string_view key, std::string_view value) override;
  KeyResult<void> remove(std::string_view key) override;
  // The part count a marker under `key` records; 0 for no entry or an ordinary value.
  KeyResult<std::uint64_t> parts_of(std::string_view key);

 private:
  KeyBackend& inner_;
  std::uint64_t max_;
};

// The part count of a marker text ("kivochunks:" then an optional "+" and decimal digits
// that fit 64 bits), or nothing for any other text.
std::optional<std::uint64_t> marker_count(std::string_view value);

// The keychain the secret store uses: values are always written whole (max is the largest
// 64-bit value); markers written by other builds are still honoured.
KeyBackend& KEYCHAIN();
KeychainBackend& keychain_client();

}  // namespace kivo::secrets

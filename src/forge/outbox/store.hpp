#pragma once
// The review outbox: every comment the user writes on a pull request is kept on disk, one
// compact JSON file per account and pull request, until the code host has it. The store keeps
// nothing in memory; every operation reads the file again, and every change rewrites it whole
// through an atomic rename, so a reader never sees half a file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forge/http/error.hpp"
#include "forge/model/outbox.hpp"

namespace kivo::forge::outbox {

// At most this many kept entries per pull request: bounds the rewrite of every change.
inline constexpr std::size_t kMaxEntries = 200;

// The one lock of every read-modify-write cycle on outbox files. Not reentrant.
extern std::mutex LOCK;

struct Doc {
  std::string key;
  std::vector<model::OutboxEntry> entries;
};

// 8 to 64 ASCII letters, digits or "-".
bool valid_client_id(std::string_view id);

class Outbox {
 public:
  explicit Outbox(std::filesystem::path root) : root_(std::move(root)) {}

  FResult<std::filesystem::path> file(std::string_view account, std::string_view key) const;
  FResult<Doc> load(std::string_view account, std::string_view key) const;
  FResult<void> save(std::string_view account, const Doc& doc) const;
  // `save`, whose rename (or removal of an emptied file) is not waited for.
  FResult<void> save_unflushed(std::string_view account, const Doc& doc) const;
  FResult<std::optional<model::OutboxEntry>> get(std::string_view account, std::string_view key,
                                                 std::string_view id) const;
  FResult<void> upsert(std::string_view account, std::string_view key, model::OutboxEntry entry) const;
  // The caller holds LOCK.
  FResult<void> upsert_locked(std::string_view account, std::string_view key, model::OutboxEntry entry) const;
  // Stores the entry only when `condition`, evaluated under LOCK, holds; answers whether it did.
  FResult<bool> upsert_if(std::string_view account, std::string_view key, model::OutboxEntry entry,
                          const std::function<bool()>& condition) const;
  FResult<void> remove(std::string_view account, std::string_view key, std::string_view id) const;
  // The removal of an entry the host now holds (posted, or found there and adopted). Nothing
  // waits for the removal to reach the disk: if a crash loses it, the entry is back as it was
  // stored before the post, "sending" or failed with its outcome unknown, and the next retry
  // looks the comment up and adopts it. The other entries of the file are written whole either way.
  FResult<void> remove_posted(std::string_view account, std::string_view key, std::string_view id) const;
  FResult<std::uint64_t> count_account(std::string_view account) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  FResult<void> write(std::string_view account, const Doc& doc, bool flush_name) const;
  std::filesystem::path root_;
};

// A code-host object id accepted for a request: `review::valid_node_id`, else "invalid id".
FResult<void> check_id(std::string_view id);

// The entries as the interface shows them: one stored as being sent while no send of it runs
// (the application stopped during its attempt) reads as failed, interrupted and uncertain.
std::vector<model::OutboxEntry> for_page(std::vector<model::OutboxEntry> entries,
                                         const std::function<bool(const std::string&)>& in_flight);

// Milliseconds since the epoch by the wall clock, 0 before the epoch.
std::uint64_t wall_ms();

}  // namespace kivo::forge::outbox

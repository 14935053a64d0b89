#pragma once
// What keeps changes to one pull request apart: the set of pull requests with a change
// running (a merge, auto-merge, state or people change; one at a time each), the merge
// attempts left unconfirmed (they hold further merges back for 30 s), and the waits between
// the re-reads that settle an unconfirmed change. Each lock is held for one look-up or
// change, never across a request or a wait.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "forge/model/pr.hpp"

namespace kivo::forge::ops {

inline constexpr std::uint64_t kMergeHoldMs = 30'000;

class InFlight {
 public:
  // True when the key was free and is now taken.
  bool take(const std::string& key) {
    std::lock_guard lock(mutex_);
    return keys_.insert(key).second;
  }
  void release(const std::string& key) {
    std::lock_guard lock(mutex_);
    keys_.erase(key);
  }
  bool held(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return keys_.contains(key);
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> keys_;
};

// Key → the moment (ms since the epoch) an attempt was last left unconfirmed.
class PendingMerges {
 public:
  void put(const std::string& key, std::uint64_t at_ms) {
    std::lock_guard lock(mutex_);
    map_[key] = at_ms;
  }
  void remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    map_.erase(key);
  }
  bool contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return map_.contains(key);
  }
  std::optional<std::uint64_t> at(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t> map_;
};

// The waits before each re-read of an unconfirmed change.
struct Schedule {
  std::vector<std::chrono::milliseconds> merge{std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)};
  std::vector<std::chrono::milliseconds> edit{std::chrono::milliseconds(800), std::chrono::seconds(2)};
};

// Candidates for the people editors by "{account}|{project}|{r|a}" (and the query where the
// host matched it), with the moment they were fetched.
class PeopleCache {
 public:
  std::optional<std::vector<model::User>> fresh(const std::string& key, std::chrono::seconds age) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end() || std::chrono::steady_clock::now() - it->second.first >= age) return std::nullopt;
    return it->second.second;
  }
  void put(const std::string& key, std::vector<model::User> users) {
    std::lock_guard lock(mutex_);
    map_[key] = {std::chrono::steady_clock::now(), std::move(users)};
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, std::vector<model::User>>> map_;
};

struct Guards {
  InFlight in_flight;
  PendingMerges pending;
  Schedule schedule;
  PeopleCache people;
};

}  // namespace kivo::forge::ops

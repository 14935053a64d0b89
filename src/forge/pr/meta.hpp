#pragma once
// The head and base facts of each pull request whose detail this run loaded, by the key's
// text: what local git work and the host's mutations need without reading the detail again.
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kivo::forge {

struct PrMeta {
  std::string base_sha;
  std::string head_sha;
  std::string base_ref;
  std::string head_ref;
  std::optional<std::string> node;  // the host's id of the pull request (GitHub's node id)
  std::optional<std::string> start_sha;
  std::optional<std::string> head_repo;
  bool cross_repo = false;
};

// One lock, held only for a look-up or a change, never across a request.
class PrMetaCache {
 public:
  std::optional<PrMeta> get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  bool contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(key);
  }
  void drop(const std::string& key) {
    std::lock_guard lock(mutex_);
    entries_.erase(key);
  }
  // Drops the entry when it records a head other than `head`; an empty head drops nothing.
  void drop_if_moved(const std::string& key, const std::string& head) {
    if (head.empty()) return;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.head_sha != head) entries_.erase(it);
  }
  void put(const std::string& key, PrMeta meta) {
    std::lock_guard lock(mutex_);
    entries_[key] = std::move(meta);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, PrMeta> entries_;
};

}  // namespace kivo::forge

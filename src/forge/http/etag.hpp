#pragma once
// The conditional-read cache: per (account, URL) the last etag and body, at most 500 keys and
// 64 MiB of bodies (a host answering large lists with tags would otherwise have the cache hold
// gigabytes), the oldest insertion leaving first. Kept in memory for the run only.
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace kivo::forge::http {

inline constexpr std::size_t kEtagKeys = 500;
inline constexpr std::size_t kEtagBytes = 64u * 1024 * 1024;

class EtagCache {
 public:
  using Key = std::pair<std::string, std::string>;  // account id, URL
  struct Entry {
    std::string etag;
    std::string body;
    // The body read as JSON, once it has been: a not-modified answer then costs no second
    // read. Kept only beside the very text it was read from; a new body drops it.
    std::shared_ptr<const nlohmann::json> parsed;
  };

  std::optional<Entry> get(const Key& key) const;
  // A new key goes to the back of the order; a known one keeps its place.
  void put(const Key& key, std::string etag, std::string body);
  // Keeps `parsed` with the entry when it still holds exactly `etag` and `body`.
  void keep_parsed(const Key& key, std::string_view etag, std::string_view body, std::shared_ptr<const nlohmann::json> parsed);
  // Drops every entry of one account; the others keep their order.
  void forget_account(const std::string& account_id);
  std::size_t size() const { return map_.size(); }
  // The bytes of the bodies kept.
  std::size_t bytes() const { return bytes_; }

 private:
  std::deque<Key> order_;
  std::map<Key, Entry> map_;
  std::size_t bytes_ = 0;
};

}  // namespace kivo::forge::http

/*
 * Keeps bodies with their etags under a key count and a byte bound. map_ holds the entries, order_
 * the same keys by first insertion, and bytes_ the sum of the body sizes, so a change to one must
 * be carried to the others.
 */
#include "forge/http/etag.hpp"

#include <algorithm>

namespace kivo::forge::http {

std::optional<EtagCache::Entry> EtagCache::get(const Key& key) const {
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void EtagCache::put(const Key& key, std::string etag, std::string body) {
  auto [it, added] = map_.try_emplace(key);
  // A new key has an empty body here, so nothing is subtracted; a known one gives back its old
  // size. Both sizes are read before the body is moved.
  bytes_ -= it->second.body.size();
  bytes_ += body.size();
  it->second = Entry{std::move(etag), std::move(body), nullptr};
  if (added) order_.push_back(key);
  auto drop = [&](std::deque<Key>::iterator at) {
    if (auto gone = map_.find(*at); gone != map_.end()) {
      bytes_ -= gone->second.body.size();
      map_.erase(gone);
    }
    return order_.erase(at);
  };
  while (order_.size() > kEtagKeys) drop(order_.begin());
  // Past the byte bound the oldest others go; the entry just put stays, its answer read whole.
  for (auto at = order_.begin(); bytes_ > kEtagBytes && at != order_.end();) at = *at == key ? std::next(at) : drop(at);
}

void EtagCache::keep_parsed(const Key& key, std::string_view etag, std::string_view body,
                            std::shared_ptr<const nlohmann::json> parsed) {
  auto it = map_.find(key);
  // The entry may have been replaced or dropped since the caller read it.
  if (it == map_.end() || it->second.etag != etag || it->second.body != body) return;
  it->second.parsed = std::move(parsed);
}

void EtagCache::forget_account(const std::string& account_id) {
  std::erase_if(map_, [&](const auto& kv) {
    if (kv.first.first != account_id) return false;
    bytes_ -= kv.second.body.size();
    return true;
  });
  std::erase_if(order_, [&](const Key& k) { return k.first == account_id; });
}

}  // namespace kivo::forge::http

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
  it->second = Entry{std::move(etag), std::move(body), nullptr};
  if (!added) return;
  order_.push_back(key);
  while (order_.size() > kEtagKeys) {
    map_.erase(order_.front());
    order_.pop_front();
  }
}

void EtagCache::keep_parsed(const Key& key, std::string_view etag, std::string_view body,
                            std::shared_ptr<const nlohmann::json> parsed) {
  auto it = map_.find(key);
  if (it == map_.end() || it->second.etag != etag || it->second.body != body) return;
  it->second.parsed = std::move(parsed);
}

void EtagCache::forget_account(const std::string& account_id) {
  std::erase_if(map_, [&](const auto& kv) { return kv.first.first == account_id; });
  std::erase_if(order_, [&](const Key& k) { return k.first == account_id; });
}

}  // namespace kivo::forge::http

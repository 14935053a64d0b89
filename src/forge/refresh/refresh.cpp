#include "forge/refresh/refresh.hpp"

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/crypto/hash.hpp"
#include "platform/json/strict.hpp"

namespace kivo::forge::refresh {
namespace {

std::mutex& refused_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::string, std::less<>>& refused() {
  static std::map<std::string, std::string, std::less<>> m;
  return m;
}

}  // namespace

void saw_401(std::string_view account_id, std::string_view token) {
  auto digest = crypto::sha256_hex(token);
  std::lock_guard lock(refused_mutex());
  refused()[std::string(account_id)] = std::move(digest);
}

std::optional<std::string> take_refused(std::string_view account_id) {
  std::lock_guard lock(refused_mutex());
  auto it = refused().find(account_id);
  if (it == refused().end()) return std::nullopt;
  auto d = std::move(it->second);
  refused().erase(it);
  return d;
}

void forget(std::string_view account_id) {
  std::lock_guard lock(refused_mutex());
  if (auto it = refused().find(account_id); it != refused().end()) refused().erase(it);
}

std::string TokenEnvelope::to_secret() const {
  nlohmann::ordered_json o;
  o["access"] = access;
  if (refresh) o["refresh"] = *refresh;
  if (expires_at) o["expiresAt"] = *expires_at;
  if (client_id) o["clientId"] = *client_id;
  return o.dump();
}

std::optional<TokenEnvelope> TokenEnvelope::from_secret(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->duplicates.empty() || !parsed->value.is_object()) return std::nullopt;
  const auto& v = parsed->value;
  auto access = v.find("access");
  if (access == v.end() || !access->is_string() || access->get_ref<const std::string&>().empty()) return std::nullopt;
  TokenEnvelope e;
  e.access = access->get<std::string>();
  if (auto it = v.find("refresh"); it != v.end() && it->is_string()) e.refresh = it->get<std::string>();
  if (auto it = v.find("expiresAt"); it != v.end() && it->is_number_unsigned()) e.expires_at = it->get<std::uint64_t>();
  if (auto it = v.find("clientId"); it != v.end() && it->is_string()) e.client_id = it->get<std::string>();
  return e;
}

std::string access_of(std::string_view secret) {
  if (auto e = TokenEnvelope::from_secret(secret)) return e->access;
  return std::string(secret);
}

}  // namespace kivo::forge::refresh

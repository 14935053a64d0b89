#include "forge/refresh/refresh.hpp"

#include <map>
#include <mutex>

#include "platform/crypto/hash.hpp"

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

}  // namespace kivo::forge::refresh

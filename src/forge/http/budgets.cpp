#include "forge/http/budgets.hpp"

#include <cmath>

namespace kivo::forge::http {

std::uint32_t allowance(std::uint32_t limit, bool full) {
  if (full) return limit;
  return static_cast<std::uint32_t>(std::floor(static_cast<double>(limit) * 0.8));
}

std::optional<std::uint64_t> Budgets::take(const std::string& key, std::uint32_t limit, bool full, std::uint64_t now) {
  auto& q = sent_[key];
  while (!q.empty() && now >= q.front() + kBudgetWindowMs) q.pop_front();
  auto allowed = allowance(limit, full);
  if (q.size() < allowed) {
    q.push_back(now);
    return std::nullopt;
  }
  // The youngest of the entries that must leave the window before one more fits; with
  // redirects charged the queue can be longer than the allowance.
  std::uint64_t deciding = allowed > 0 ? q[q.size() - allowed] : now;
  return (deciding + kBudgetWindowMs + 999) / 1000;
}

void Budgets::charge(const std::string& key, std::uint32_t count, std::uint64_t now) {
  auto& q = sent_[key];
  for (std::uint32_t i = 0; i < count; ++i) q.push_back(now);
}

std::size_t Budgets::size(const std::string& key) const {
  auto it = sent_.find(key);
  return it == sent_.end() ? 0 : it->second.size();
}

}  // namespace kivo::forge::http

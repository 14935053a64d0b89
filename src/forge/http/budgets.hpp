#pragma once
// Hourly request budgets per account: the send times of the last hour, asked before each
// request of an account whose credentials carry a budget. Kept in memory for the run only.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace kivo::forge::http {

inline constexpr std::uint64_t kBudgetWindowMs = 3'600'000;

// How many requests a limit allows in one hour: all of them when `full`, else 80 %.
std::uint32_t allowance(std::uint32_t limit, bool full);

class Budgets {
 public:
  // Records one request at `now_ms` and answers nothing, or answers the retry-at (seconds
  // since the epoch) and records nothing.
  std::optional<std::uint64_t> take(const std::string& key, std::uint32_t limit, bool full, std::uint64_t now_ms);
  // Records `count` more requests at `now_ms` (the redirects a request followed).
  void charge(const std::string& key, std::uint32_t count, std::uint64_t now_ms);
  std::size_t size(const std::string& key) const;

 private:
  std::map<std::string, std::deque<std::uint64_t>> sent_;
};

}  // namespace kivo::forge::http

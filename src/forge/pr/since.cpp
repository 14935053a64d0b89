#include "forge/pr/since.hpp"

#include "forge/providers/github/github.hpp"
#include "forge/review/review.hpp"

namespace kivo::forge::ci {

namespace {

// The fraction's digits past the milliseconds, without trailing zeros: what the reader of
// whole milliseconds leaves out of an instant.
std::string_view below_ms(std::string_view t) {
  if (t.size() <= 19 || t[19] != '.') return {};
  std::size_t end = 20;
  while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
  auto digits = t.substr(20, end - 20);
  if (digits.size() <= 3) return {};
  digits.remove_prefix(3);
  while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
  return digits;
}

}  // namespace

bool same_time(std::string_view a, std::string_view b) {
  // The same text is the same instant whether or not it reads as one; a poll of an unchanged
  // pull request compares its own marker with the host's every time.
  if (a == b) return true;
  auto x = review::rfc3339_ms(a);
  auto y = review::rfc3339_ms(b);
  if (x && y) return *x == *y && below_ms(a) == below_ms(b);
  return a == b;
}

bool Since::differs(kivo::json::Value body, std::string_view time_ptr, std::string_view head_ptr) const {
  return !same_time(github::st(body, time_ptr), updated_at) || github::st(body, head_ptr) != head_sha;
}

}  // namespace kivo::forge::ci

#include "forge/pr/since.hpp"

#include "forge/providers/github/github.hpp"
#include "forge/review/review.hpp"

namespace kivo::forge::ci {

bool same_time(std::string_view a, std::string_view b) {
  auto x = review::rfc3339_ms(a);
  auto y = review::rfc3339_ms(b);
  if (x && y) return *x == *y;
  return a == b;
}

bool Since::differs(const nlohmann::json& body, std::string_view time_ptr, std::string_view head_ptr) const {
  return !same_time(github::st(body, time_ptr), updated_at) || github::st(body, head_ptr) != head_sha;
}

}  // namespace kivo::forge::ci

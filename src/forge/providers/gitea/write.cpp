#include "forge/providers/gitea/write.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"

namespace kivo::forge::gitea {

namespace {

std::string host_message(std::uint16_t status, std::string_view body) {
  auto j = kivo::json::parse_or_discarded(body);
  if (j.is_object() && j.contains("message") && j["message"].is_string() && !j["message"].get<std::string>().empty())
    return http::truncate(j["message"].get<std::string>());
  return fmt::format("HTTP {}", status);
}

}  // namespace

std::optional<ForgeError> merge_error(std::uint16_t status, std::string_view body) {
  if (status >= 500) return std::nullopt;
  auto message = host_message(status, body);
  switch (status) {
    case 403: return ForgeError::scope("You don't have permission to merge");
    case 404: return ForgeError::not_found("Pull request not found");
    case 405: return ForgeError::bad(fmt::format("not-mergeable: {}", message));
    case 406: return ForgeError::bad(fmt::format("conflicts: {}", message));
    default: return ForgeError::bad(fmt::format("HTTP {}: {}", status, message));
  }
}

}  // namespace kivo::forge::gitea

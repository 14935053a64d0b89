#include "forge/providers/gitea/write.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/ci/ci.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"

namespace kivo::forge::gitea {

std::optional<ForgeError> merge_error(std::uint16_t status, std::string_view body) {
  // Gitea answers 409 both for a head that moved on and for a merge it will not make now;
  // every other refusal reads as any other host's refused merge.
  if (status != 409) return ci::merge_error(false, status, body);
  auto j = kivo::json::parse_or_discarded(body);
  std::string message = j.is_object() && j.contains("message") && j["message"].is_string() ? j["message"].get<std::string>() : "";
  std::string low = message;
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (low.find("head out of date") != std::string::npos)
    return ForgeError::stale("head-moved: The pull request changed since you reviewed it");
  return ForgeError::bad(fmt::format("not-mergeable: {}", message.empty() ? std::string_view("The code host refused to merge") : text::first_chars(message, 300)));
}

}  // namespace kivo::forge::gitea

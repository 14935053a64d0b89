#pragma once
// One request route of a tab: the page's own fetch and XHR requests whose address matches
// `url` are answered with a made-up response ("fulfill") or failed ("block").
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kivo::browser::devtools {

struct Route {
  std::uint32_t id = 0;
  std::string url;
  std::string action;  // "fulfill" or "block"
  std::optional<std::string> method;
  std::optional<std::uint16_t> status;
  std::optional<nlohmann::json> headers;
  std::optional<std::string> body;
  std::optional<std::uint32_t> times;

  nlohmann::ordered_json to_json() const;
};

}  // namespace kivo::browser::devtools

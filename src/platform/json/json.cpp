#include "platform/json/json.hpp"

#include <string_view>

namespace kivo::json {

std::string error_text(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    auto close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

std::string error_text_without_excerpt(const std::exception& e) {
  std::string text = error_text(e);
  if (auto quoted = text.find("; last read: "); quoted != std::string::npos) text.resize(quoted);
  return text;
}

}  // namespace kivo::json

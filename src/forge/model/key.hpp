#pragma once
// Pull-request keys "{host}/{project}#{number}" and the project paths they hold: the ordinary
// owner/name form, and the canonical Azure DevOps form of organization, project and
// repository, in which every name has exactly one spelling.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/expected.hpp"

namespace kivo::forge::model {

struct PrKey {
  std::string host;
  std::string project;
  std::uint64_t number = 0;

  // The only way a key is made from outside input. Every refusal is
  // "bad:invalid pull request key {input as a quoted literal}".
  static Result<PrKey> parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const PrKey&) const = default;
};

// Two or more segments of ASCII letters, digits, "-", "." and "_" (not "", "." or ".."), the
// first of which may begin with one "~"; 1 to 255 bytes.
bool valid_project(std::string_view path);
// Exactly three segments spelled as azure_segment spells them; at most 400 bytes.
bool valid_azure_project(std::string_view path);
// Lower-cased (Unicode), then every byte but a-z, 0-9, "-", "." and "_" as "%XX".
std::string azure_segment(std::string_view name);
// "%XX" escapes (either case) decoded; "+" kept; ill-formed UTF-8 as U+FFFD.
std::string pct_decode(std::string_view text);
// `text` as a quoted literal: "\"", "\\", \t \r \n \0 and \u{…} for other unprintables.
std::string quoted(std::string_view text);

}  // namespace kivo::forge::model

#pragma once

// What the share and colour-picker commands read before they answer: the rectangle of the
// interface's control the picker is placed next to, and the address a tab can share.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace kivo::browser::pickers {

// In the window's coordinates.
struct Anchor {
  double x = 0, y = 0, w = 0, h = 0;
};

// The anchor from the command's arguments: an object with all four keys (or the four numbers
// in order); a whole number reads as the equal float. The failure is the reader's text
// ("missing field `h`", "invalid type: …, expected struct Anchor").
Result<Anchor> read_anchor(const nlohmann::json& v);

// The address to share (an http, https or file page, in its normalised form), or the refusal
// "this tab shows no page to share".
Result<std::string> shareable(std::string_view address);

}  // namespace kivo::browser::pickers

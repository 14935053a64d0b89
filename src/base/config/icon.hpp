#pragma once
// The default window icon: the 32 × 32 picture of the icon set, compiled in and decoded once.
#include <cstdint>
#include <vector>

#include "platform/expected.hpp"

namespace kivo::config {

// Straight (not premultiplied) RGBA, 8 bits per channel, rows top to bottom.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// The compiled-in PNG decoded (thread-safe; decoded on first use).
const Result<Icon>& default_icon();

}  // namespace kivo::config

#pragma once
// The icon every window shows unless it has one of its own, and the decoder of the picture
// it is made from.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/expected.hpp"

namespace kivo::shell {

// Straight (not premultiplied) RGBA, 8 bits per channel, rows top to bottom.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// A PNG file's bytes decoded into straight RGBA; the failure text says why it cannot be read.
// Needs no display: callable from any thread.
Result<Picture> decode_png(std::span<const std::uint8_t> png);

// Straight RGBA rows, `width` × `height` pixels; takes effect for windows created after and
// for open windows without an icon. Main thread only.
void set_default_window_icon(std::span<const std::uint8_t> rgba, int width, int height);

}  // namespace kivo::shell

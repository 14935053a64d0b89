#pragma once
// The icon every window shows unless it has one of its own.
#include <cstdint>
#include <span>

namespace kivo::shell {

// Straight RGBA rows, `width` × `height` pixels; takes effect for windows created after and
// for open windows without an icon. Main thread only.
void set_default_window_icon(std::span<const std::uint8_t> rgba, int width, int height);

}  // namespace kivo::shell

/*
 * Decodes the compiled-in PNG on the first request and keeps the outcome for the rest of the
 * process.
 */
#include "base/config/icon.hpp"

#include <cstddef>
#include <span>

#include "platform/shell/icon.hpp"

namespace kivo::config {

extern const unsigned char kIconPng[];
extern const std::size_t kIconPngSize;

namespace {

Result<Icon> decode() {
  auto picture = shell::decode_png(std::span<const std::uint8_t>(kIconPng, kIconPngSize));
  if (!picture) return fail("the window icon cannot be decoded: " + picture.error());
  return Icon{picture->width, picture->height, std::move(picture->rgba)};
}

}  // namespace

const Result<Icon>& default_icon() {
  // A failed decode is kept as well, so later calls return the same error without another attempt.
  static const Result<Icon> icon = decode();
  return icon;
}

}  // namespace kivo::config

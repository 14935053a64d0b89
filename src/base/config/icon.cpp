#include "base/config/icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstring>

namespace kivo::config {

extern const unsigned char kIconPng[];
extern const std::size_t kIconPngSize;

namespace {

Result<Icon> decode() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return fail("the window icon cannot be decoded: no PNG loader");
  GError* err = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, kIconPng, kIconPngSize, &err) && gdk_pixbuf_loader_close(loader, &err);
  if (!ok) {
    std::string why = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    g_object_unref(loader);
    return fail("the window icon cannot be decoded: " + why);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  GdkPixbuf* rgba = pixbuf ? gdk_pixbuf_add_alpha(pixbuf, false, 0, 0, 0) : nullptr;
  g_object_unref(loader);
  if (!rgba) return fail("the window icon cannot be decoded: no picture");
  Icon icon;
  icon.width = gdk_pixbuf_get_width(rgba);
  icon.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  const auto row = static_cast<std::size_t>(icon.width) * 4;
  icon.rgba.resize(row * static_cast<std::size_t>(icon.height));
  for (int y = 0; y < icon.height; ++y)
    std::memcpy(icon.rgba.data() + row * static_cast<std::size_t>(y), pixels + static_cast<std::ptrdiff_t>(stride) * y, row);
  g_object_unref(rgba);
  return icon;
}

}  // namespace

const Result<Icon>& default_icon() {
  static const Result<Icon> icon = decode();
  return icon;
}

}  // namespace kivo::config

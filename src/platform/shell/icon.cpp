/*
 * Decodes PNG bytes into tightly packed RGBA rows by way of a pixbuf, and wraps rows of that same
 * layout in a pixbuf again to serve as GTK's default window icon.
 */
#include "platform/shell/icon.hpp"

#include <gtk/gtk.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/glib.hpp"

namespace kivo::shell {

Result<Picture> decode_png(std::span<const std::uint8_t> png) {
  auto loader = glib::GPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return fail("no PNG loader");
  glib::Error err;
  // Closing tells the loader that the data is complete, so a file that ends too early fails here.
  bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), err.out()) &&
            gdk_pixbuf_loader_close(loader.get(), err.out());
  if (!ok) return fail(err.message("unknown error"));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  // Gives pictures without alpha a fourth, opaque channel, so the copy below can count on four
  // bytes per pixel.
  auto rgba = glib::GPtr<GdkPixbuf>::adopt(pixbuf ? gdk_pixbuf_add_alpha(pixbuf, false, 0, 0, 0) : nullptr);
  if (!rgba) return fail("no picture");
  Picture out;
  out.width = gdk_pixbuf_get_width(rgba.get());
  out.height = gdk_pixbuf_get_height(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  // The pixbuf's stride may exceed this, so rows are copied one by one: at width 16, row 2 goes to
  // byte 128 but is read from 2 * stride.
  const auto row = static_cast<std::size_t>(out.width) * 4;
  out.rgba.resize(row * static_cast<std::size_t>(out.height));
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.rgba.data() + row * static_cast<std::size_t>(y), pixels + static_cast<std::ptrdiff_t>(stride) * y,
                row);
  return out;
}

void set_default_window_icon(std::span<const std::uint8_t> rgba, int width, int height) {
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return;
  // g_bytes_new copies the pixels, so the caller's buffer may go once this returns.
  glib::BytesPtr bytes(g_bytes_new(rgba.data(), rgba.size()));
  auto pixbuf = glib::GPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, true, 8, width, height, width * 4));
  gtk_window_set_default_icon(pixbuf.get());
}

}  // namespace kivo::shell

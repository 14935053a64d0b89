// The engine's picture of a tab's page: the visible part or the whole document drawn by the
// web view, cut to a clip, scaled to a width and encoded as PNG or JPEG.
#include <cairo.h>
#include <gdk/gdk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>

#include "browser/devtools/devtools.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/views.hpp"
#include "platform/glib.hpp"

namespace kivo::browser::devtools {
namespace {

// Counted only from the moment the engine has been asked; the time on_main itself takes is not
// included.
constexpr auto kCaptureWait = std::chrono::seconds(10);
constexpr int kJpegQuality = 85;

// One request on its way through the engine. It lives on the heap because the answer may come
// after capture has timed out and returned.
struct Taking {
  Capture request;
  std::promise<Result<std::string>> done;
};

// Called by cairo with each piece of the PNG in turn; closure is the string in encode that gathers
// them.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

Result<std::string> encode(cairo_surface_t* surface, bool jpeg) {
  std::string out;
  if (!jpeg) {
    if (cairo_surface_write_to_png_stream(surface, append, &out) != CAIRO_STATUS_SUCCESS)
      return fail("the picture could not be encoded");
    return out;
  }
  int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, w, h);
  if (!pixbuf) return fail("the picture could not be encoded");
  gchar* buffer = nullptr;
  gsize size = 0;
  auto quality = std::to_string(kJpegQuality);
  // The options are name and value strings closed by a null, so the quality travels as text.
  gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", quality.c_str(), nullptr);
  g_object_unref(pixbuf);
  if (!saved) return fail("the picture could not be encoded");
  // The length is passed because JPEG data holds zero bytes, at which a plain C string would end.
  out.assign(buffer, size);
  g_free(buffer);
  return out;
}

// Each mark's box outlined and its label on a filled tab above its top-left corner, in the
// image's pixels (`scale` of them to a CSS pixel).
void draw_marks(cairo_t* cr, const std::vector<Mark>& marks, double scale) {
  if (marks.empty()) return;
  cairo_save(cr);
  // This multiplies the scaling cut has already set, so boxes, line width and font size below are
  // all in CSS pixels.
  cairo_scale(cr, scale, scale);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 10);
  for (const auto& m : marks) {
    // Set again for each mark, since the label before it left the colour white.
    cairo_set_source_rgba(cr, 0.86, 0.1, 0.55, 0.9);
    cairo_set_line_width(cr, 1.5);
    // Inset by half the line width, so the stroke stays within the box: x 10 and width 100 give a
    // path from 10.75 to 109.25, painted from 10 to 110.
    cairo_rectangle(cr, m.box.x + 0.75, m.box.y + 0.75, std::max(0.0, m.box.w - 1.5), std::max(0.0, m.box.h - 1.5));
    cairo_stroke(cr);
    cairo_text_extents_t t;
    cairo_text_extents(cr, m.label.c_str(), &t);
    // Keeps the 12-pixel tab inside the picture: a box at y 5 gets its tab from 0 to 12, over its
    // own top edge.
    double lx = std::max(0.0, m.box.x), ly = std::max(12.0, m.box.y);
    cairo_rectangle(cr, lx, ly - 12, t.x_advance + 4, 12);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, lx + 2, ly - 3);
    cairo_show_text(cr, m.label.c_str());
  }
  cairo_restore(cr);
}

// The part of the engine's image the request wants, at the size it wants.
Result<std::string> cut(cairo_surface_t* image, const Capture& r) {
  const double iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
  // Image pixels per CSS pixel of the drawn part.
  const double scale = r.css_width > 0 ? iw / r.css_width : 1.0;
  double x = 0, y = 0, w = iw, h = ih;
  if (r.clip) {
    x = std::max(0.0, r.clip->x * scale);
    y = std::max(0.0, r.clip->y * scale);
    // A clip that starts beyond the image leaves a negative width here, which the check below
    // refuses.
    w = std::min(iw - x, r.clip->w * scale);
    h = std::min(ih - y, r.clip->h * scale);
    if (w < 1 || h < 1) return fail("the part asked for lies outside the page's picture");
  }
  // A 1600-pixel image of 800 CSS pixels has scale 2, so a clip of 200 by 100 becomes 400 by 200;
  // a width of 100 then gives factor 0.25 and a picture of 100 by 50.
  const double factor = r.width ? *r.width / w : 1.0;
  const int ow = std::max(1, static_cast<int>(std::lround(w * factor)));
  const int oh = std::max(1, static_cast<int>(std::lround(h * factor)));
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, ow, oh);
  cairo_t* cr = cairo_create(out);
  cairo_scale(cr, factor, factor);
  // The offset is in image pixels, as the scaling is already in force.
  cairo_set_source_surface(cr, image, -x, -y);
  cairo_paint(cr);
  draw_marks(cr, r.marks, scale);
  cairo_destroy(cr);
  auto encoded = encode(out, r.jpeg);
  cairo_surface_destroy(out);
  return encoded;
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the ownership capture released, so every return frees the request.
  std::unique_ptr<Taking> taking(static_cast<Taking*>(data));
  GError* error = nullptr;
  cairo_surface_t* image = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!image) {
    taking->done.set_value(fail(fmt::format("the engine drew no picture ({})", error ? error->message : "no reason given")));
    if (error) g_error_free(error);
    return;
  }
  taking->done.set_value(cut(image, taking->request));
  cairo_surface_destroy(image);
}

}  // namespace

Result<std::string> capture(shell::App&, const Capture& request) {
  auto taking = std::make_unique<Taking>();
  taking->request = request;
  // Fetched before the engine is asked: afterwards the callback may free the promise at any time.
  auto done = taking->done.get_future();
  TRY_VOID(host::on_main([&]() -> Status {
    auto* view = webkit::view_of(request.tab);
    if (!view) return fail("no tab " + request.tab);
    auto region = request.document ? WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT : WEBKIT_SNAPSHOT_REGION_VISIBLE;
    // Released only once the view is found; on the failure above, capture still owns the request
    // and frees it.
    webkit_web_view_get_snapshot(view, region, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, taking.release());
    return {};
  }));
  // Blocks the calling thread until on_snapshot answers from the main loop, so a call made on that
  // loop's own thread would hold up its own answer.
  if (done.wait_for(kCaptureWait) != std::future_status::ready) return fail("snapshot timed out");
  // A promise destroyed without a value makes get throw, which becomes an ordinary failure here.
  try {
    return done.get();
  } catch (const std::future_error&) {
    return fail("snapshot dropped");
  }
}

// Empty when the question could not be answered, such as for an unknown tab; false for a view that
// is hidden or unmapped, as a parked tab is.
std::optional<bool> tab_drawn(shell::App&, const std::string& tab) {
  auto drawn = host::on_main([&]() -> Result<bool> {
    auto* view = webkit::view_of(tab);
    if (!view) return fail("no tab " + tab);
    return gtk_widget_is_drawable(GTK_WIDGET(view)) != FALSE;
  });
  if (!drawn) return std::nullopt;
  return *drawn;
}

}  // namespace kivo::browser::devtools

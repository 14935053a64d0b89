// Screenshots of a tab's page: the page's geometry read and the picture planned from it and
// the arguments. The engine here takes no pictures: the planning runs first, so its mistakes
// are told, and then the capture answers its refusal.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "browser/devtools/devtools.hpp"
#include "platform/json/fields.hpp"

namespace kivo::browser::devtools {
namespace {

constexpr const char* kOneOf = "pass one of ref / selector (an element), region or fullPage";

Result<Size> read_size(const Json& v) {
  auto m = TRY(fields::Members::of(v, "struct Size", {"w", "h"}, 2));
  return Size{TRY(m.req_f64(0)), TRY(m.req_f64(1))};
}

Result<Point> read_point(const Json& v) {
  auto m = TRY(fields::Members::of(v, "struct Point", {"x", "y"}, 2));
  return Point{TRY(m.req_f64(0)), TRY(m.req_f64(1))};
}

// Whole numbers, halves away from zero.
long long whole(double v) { return std::llround(v); }

}  // namespace

Result<Box4> read_box(const Json& v) {
  auto m = TRY(fields::Members::of(v, "struct Box4", {"x", "y", "w", "h"}, 4));
  Box4 b;
  b.x = TRY(m.req_f64(0));
  b.y = TRY(m.req_f64(1));
  b.w = TRY(m.req_f64(2));
  b.h = TRY(m.req_f64(3));
  return b;
}

Result<Geometry> read_geometry(const Json& v) {
  auto m = TRY(fields::Members::of(v, "struct Geometry", {"viewport", "doc", "scroll", "rect", "element"}, 3));
  // Each member given is read in field order, as the JSON reader meets them; a required one
  // missing is told once the others have been read.
  Geometry g;
  if (auto* p = m.at(0)) g.viewport = TRY(read_size(*p));
  if (auto* p = m.at(1)) g.doc = TRY(read_size(*p));
  if (auto* p = m.at(2)) g.scroll = TRY(read_point(*p));
  if (auto* p = m.at(3); p && !p->is_null()) g.rect = TRY(read_box(*p));
  g.element = TRY(m.opt_str(4));
  for (std::size_t i = 0; i < 3; i++)
    if (!m.at(i)) return fail(fields::missing_field(m.name(i)));
  return g;
}

Result<ShotPlan> plan(const Geometry& g, const std::optional<Box4>& region, bool full_page) {
  const double vw = g.viewport.w, vh = g.viewport.h;
  if (full_page) {
    if (g.rect || region) return fail(kOneOf);
    return ShotPlan{true, std::nullopt};
  }
  if (!g.rect && !region) return ShotPlan{false, std::nullopt};
  if (!g.rect) {
    const auto& r = *region;
    // Written so that a size that is not a number counts as none.
    if (!(r.w > 0) || !(r.h > 0)) return fail("region needs a width and a height (CSS px)");
    double x0 = std::max(r.x, 0.0), y0 = std::max(r.y, 0.0);
    double x1 = std::min(r.x + r.w, vw), y1 = std::min(r.y + r.h, vh);
    if (x1 - x0 >= 1 && y1 - y0 >= 1) return ShotPlan{false, Box4{x0, y0, x1 - x0, y1 - y0}};
    return fail(fmt::format("region is outside the visible page ({}×{} CSS px): use fullPage, or browser.scroll first",
                            whole(vw), whole(vh)));
  }
  if (region) return fail(kOneOf);
  const auto& e = *g.rect;
  // Half a pixel of tolerance on every side: layout rounding leaves an element that fills the
  // viewport a fraction outside it.
  if (e.x >= -0.5 && e.y >= -0.5 && e.x + e.w <= vw + 0.5 && e.y + e.h <= vh + 0.5) {
    double x0 = std::max(e.x, 0.0), y0 = std::max(e.y, 0.0);
    double cw = std::min(e.x + e.w, vw) - x0, ch = std::min(e.y + e.h, vh) - y0;
    if (cw >= 1 && ch >= 1) return ShotPlan{false, Box4{x0, y0, cw, ch}};
    return ShotPlan{false, std::nullopt};
  }
  // Out of view: taken from the document, unless it lies where the document does not reach
  // (inside a pane of its own that scrolls).
  double fx = e.x + g.scroll.x, fy = e.y + g.scroll.y;
  if (fx >= g.doc.w || fy >= g.doc.h || fx + e.w <= 0 || fy + e.h <= 0)
    return fail(fmt::format(
        "{} is scrolled out of view inside a scrolling pane: browser.scroll {{ref}} brings it into view, then take its "
        "screenshot",
        g.element.value_or("the element")));
  return ShotPlan{true, Box4{fx, fy, e.w, e.h}};
}

Status shoot(const std::optional<Geometry>& geometry, const std::optional<Box4>& region, bool full_page) {
  // Without a geometry the picture is of the visible part, whatever else was asked.
  if (geometry) (void)TRY(plan(*geometry, region, full_page));
  return fail(kShotRefused);
}

}  // namespace kivo::browser::devtools

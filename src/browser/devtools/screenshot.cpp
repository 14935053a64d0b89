// Screenshots of a tab's page: the page's geometry read, the picture planned from it and the
// arguments, asked of the capture, and answered with its pixel size. The engine here takes
// no pictures: every check runs first, then the capture answers its refusal.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "browser/devtools/devtools.hpp"
#include "browser/pages.hpp"

namespace kivo::browser::devtools {
namespace {

constexpr const char* kOneOf = "pass one of ref / selector (an element), region or fullPage";
constexpr const char* kDocumentRefused =
    "page screenshots are not available on Linux in this version of kivo — read the page with browser.snapshot (an "
    "outline with element refs) instead";

const char* kind_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "number";
  }
}

// Reads the numbers named `keys` from an object by key or from an array by position.
Result<std::vector<double>> numbers(const Json& v, std::initializer_list<const char*> keys, const char* type) {
  std::vector<double> out;
  if (v.is_array()) {
    if (v.size() != keys.size())
      return fail(fmt::format("invalid length {}, expected {} with {} elements", v.size(), type, keys.size()));
    for (const auto& e : v) {
      if (!e.is_number()) return fail(fmt::format("invalid type: {}, expected f64", kind_of(e)));
      out.push_back(e.get<double>());
    }
    return out;
  }
  if (!v.is_object()) return fail(fmt::format("invalid type: {}, expected {}", kind_of(v), type));
  for (const char* k : keys) {
    auto it = v.find(k);
    if (it == v.end()) return fail(fmt::format("missing field `{}`", k));
    if (!it->is_number()) return fail(fmt::format("invalid type: {}, expected f64", kind_of(*it)));
    out.push_back(it->get<double>());
  }
  return out;
}

Result<Size> read_size(const Json& v) {
  auto n = TRY(numbers(v, {"w", "h"}, "struct Size"));
  return Size{n[0], n[1]};
}

Result<Point> read_point(const Json& v) {
  auto n = TRY(numbers(v, {"x", "y"}, "struct Point"));
  return Point{n[0], n[1]};
}

// Whole numbers, halves away from zero, written without a fraction.
long long whole(double v) { return static_cast<long long>(std::llround(v)); }

}  // namespace

Result<Box4> read_box(const Json& v) {
  auto n = TRY(numbers(v, {"x", "y", "w", "h"}, "struct Box4"));
  return Box4{n[0], n[1], n[2], n[3]};
}

Result<Geometry> read_geometry(const Json& v) {
  Geometry g;
  auto member = [&](const char* key, std::size_t index) -> Result<const Json*> {
    if (v.is_array()) return index < v.size() ? &v[index] : nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
  };
  if (v.is_array() && (v.size() < 3 || v.size() > 5))
    return fail(fmt::format("invalid length {}, expected struct Geometry with 5 elements", v.size()));
  if (!v.is_array() && !v.is_object()) return fail(fmt::format("invalid type: {}, expected struct Geometry", kind_of(v)));
  const char* required[] = {"viewport", "doc", "scroll"};
  for (std::size_t i = 0; i < 3; i++)
    if (!TRY(member(required[i], i))) return fail(fmt::format("missing field `{}`", required[i]));
  g.viewport = TRY(read_size(*TRY(member("viewport", 0))));
  g.doc = TRY(read_size(*TRY(member("doc", 1))));
  g.scroll = TRY(read_point(*TRY(member("scroll", 2))));
  if (auto* r = TRY(member("rect", 3)); r && !r->is_null()) g.rect = TRY(read_box(*r));
  if (auto* e = TRY(member("element", 4)); e && !e->is_null()) {
    if (!e->is_string()) return fail(fmt::format("invalid type: {}, expected a string", kind_of(*e)));
    g.element = e->get<std::string>();
  }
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
    if (!(r.w > 0) || !(r.h > 0)) return fail("region needs a width and a height (CSS px)");
    double x0 = std::max(r.x, 0.0), y0 = std::max(r.y, 0.0);
    double x1 = std::min(r.x + r.w, vw), y1 = std::min(r.y + r.h, vh);
    if (x1 - x0 >= 1 && y1 - y0 >= 1) return ShotPlan{false, Box4{x0, y0, x1 - x0, y1 - y0}};
    return fail(fmt::format("region is outside the visible page ({}×{} CSS px): use fullPage, or browser.scroll first",
                            whole(vw), whole(vh)));
  }
  if (region) return fail(kOneOf);
  const auto& e = *g.rect;
  if (e.x >= -0.5 && e.y >= -0.5 && e.x + e.w <= vw + 0.5 && e.y + e.h <= vh + 0.5) {
    double x0 = std::max(e.x, 0.0), y0 = std::max(e.y, 0.0);
    double cw = std::min(e.x + e.w, vw) - x0, ch = std::min(e.y + e.h, vh) - y0;
    if (cw >= 1 && ch >= 1) return ShotPlan{false, Box4{x0, y0, cw, ch}};
    return ShotPlan{false, std::nullopt};
  }
  double fx = e.x + g.scroll.x, fy = e.y + g.scroll.y;
  if (fx >= g.doc.w || fy >= g.doc.h || fx + e.w <= 0 || fy + e.h <= 0)
    return fail(fmt::format(
        "{} is scrolled out of view inside a scrolling pane: browser.scroll {{ref}} brings it into view, then take its "
        "screenshot",
        g.element.value_or("the element")));
  return ShotPlan{true, Box4{fx, fy, e.w, e.h}};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_size(std::string_view d) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(d[i]); };
  auto u16 = [&](std::size_t i) { return static_cast<std::uint32_t>(byte(i) << 8 | byte(i + 1)); };
  if (d.size() < 12 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
  std::size_t p = 2;
  while (true) {
    std::size_t next = p + 1;
    if (byte(p) == 0xFF) {
      auto m = byte(p + 1);
      if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return std::pair{u16(p + 7), u16(p + 5)};
      next = p + 2 + u16(p + 2);
    }
    if (next + 9 >= d.size()) return std::nullopt;
    p = next;
  }
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view d) {
  static constexpr unsigned char kSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (d.size() < 24) return std::nullopt;
  for (std::size_t i = 0; i < 8; i++)
    if (static_cast<unsigned char>(d[i]) != kSignature[i]) return std::nullopt;
  auto u32 = [&](std::size_t i) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; k++) v = v << 8 | static_cast<unsigned char>(d[i + k]);
    return v;
  };
  return std::pair{u32(16), u32(20)};
}

Json Picture::to_json() const {
  Json o = Json::object();
  o["bytes"] = bytes.size();
  o["data"] = b64(bytes);
  if (element) o["element"] = *element;
  o["from"] = "view";
  o["height"] = height ? Json(*height) : Json(nullptr);
  o["mimeType"] = jpeg ? "image/jpeg" : "image/png";
  o["width"] = width ? Json(*width) : Json(nullptr);
  return o;
}

Result<std::string> capture(shell::App& app, const Capture& request) {
  if (request.document) return fail(kDocumentRefused);
  return capture_in(app, request.tab);
}

Result<Picture> shoot(shell::App& app, const std::string& tab, const std::optional<Box4>& region,
                      std::optional<double> width, const std::optional<Geometry>& geometry, bool full_page, bool jpeg) {
  ShotPlan p;
  if (geometry) {
    // A question that cannot be answered counts as drawn.
    bool drawn = tab_drawn(app, tab).value_or(true);
    p = TRY(plan(*geometry, region, full_page));
    if (!drawn && !p.document && p.clip) {
      p.document = true;
      p.clip->x += geometry->scroll.x;
      p.clip->y += geometry->scroll.y;
    }
  }
  Picture picture;
  if (geometry) picture.element = geometry->element;
  picture.jpeg = jpeg;
  if (width) {
    bool plain = !p.document && !p.clip;
    width = plain ? std::clamp(*width, 200.0, 2400.0) : std::clamp(*width, 16.0, 16384.0);
  }
  Capture request{.tab = tab, .document = p.document, .clip = p.clip, .css_width = 0, .width = width, .jpeg = jpeg};
  if (geometry) request.css_width = p.document ? geometry->doc.w : geometry->viewport.w;
  picture.bytes = TRY(capture(app, request));
  auto size = jpeg ? jpeg_size(picture.bytes) : png_size(picture.bytes);
  if (size) {
    picture.width = size->first;
    picture.height = size->second;
  }
  if (!p.clip && size && (size->first < 9 || size->second < 9)) return fail(std::string(kNotDrawn));
  return picture;
}

}  // namespace kivo::browser::devtools

// Planning a screenshot from the page's geometry and the arguments, the geometry read from the
// page's answer, the pixel size read from PNG and JPEG data, and the refusals that end a
// screenshot here once its checks have run.
#include <gtest/gtest.h>

#include "browser/devtools/devtools.hpp"
#include "../support/windowless_app.hpp"

namespace kivo::browser::devtools {
namespace {

Geometry page(std::optional<Box4> rect = std::nullopt) {
  Geometry g;
  g.viewport = {800, 600};
  g.doc = {800, 3000};
  g.scroll = {0, 100};
  g.rect = rect;
  g.element = rect ? std::optional<std::string>("button “Save”") : std::nullopt;
  return g;
}

struct Case {
  const char* what;
  Geometry geometry;
  std::optional<Box4> region;
  bool full = false;
  bool document = false;
  std::optional<Box4> clip;
  const char* error = nullptr;
};

TEST(Screenshot, ThePlanFollowsTheElementTheRegionOrTheWholePage) {
  const Case cases[] = {
      {"visible part", page(), std::nullopt, false, false, std::nullopt},
      {"whole page", page(), std::nullopt, true, true, std::nullopt},
      {"region cut to the viewport", page(), Box4{700, 500, 200, 200}, false, false, Box4{700, 500, 100, 100}},
      {"region without size", page(), Box4{0, 0, 0, 10}, false, false, std::nullopt,
       "region needs a width and a height (CSS px)"},
      {"region outside", page(), Box4{900, 0, 10, 10}, false, false, std::nullopt,
       "region is outside the visible page (800×600 CSS px): use fullPage, or browser.scroll first"},
      {"element and region", page(Box4{1, 1, 5, 5}), Box4{0, 0, 10, 10}, false, false, std::nullopt,
       "pass one of ref / selector (an element), region or fullPage"},
      {"element and whole page", page(Box4{1, 1, 5, 5}), std::nullopt, true, false, std::nullopt,
       "pass one of ref / selector (an element), region or fullPage"},
      {"element in view", page(Box4{10, 20, 100, 40}), std::nullopt, false, false, Box4{10, 20, 100, 40}},
      {"element below the fold", page(Box4{10, 900, 100, 40}), std::nullopt, false, true, Box4{10, 1000, 100, 40}},
      {"element in a scrolled pane", page(Box4{10, 4000, 100, 40}), std::nullopt, false, false, std::nullopt,
       "button “Save” is scrolled out of view inside a scrolling pane: browser.scroll {ref} brings it into view, then "
       "take its screenshot"},
  };
  for (const auto& c : cases) {
    auto p = plan(c.geometry, c.region, c.full);
    if (c.error) {
      ASSERT_FALSE(p) << c.what;
      EXPECT_EQ(p.error(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(p) << c.what << ": " << p.error();
    EXPECT_EQ(p->document, c.document) << c.what;
    ASSERT_EQ(p->clip.has_value(), c.clip.has_value()) << c.what;
    if (c.clip) {
      EXPECT_DOUBLE_EQ(p->clip->x, c.clip->x) << c.what;
      EXPECT_DOUBLE_EQ(p->clip->y, c.clip->y) << c.what;
      EXPECT_DOUBLE_EQ(p->clip->w, c.clip->w) << c.what;
      EXPECT_DOUBLE_EQ(p->clip->h, c.clip->h) << c.what;
    }
  }
}

// The edges of the viewport: regions cut to it, half a pixel of tolerance for an element, a
// sliver that is no clip, and a pane's element named "the element" when it has no description.
TEST(Screenshot, ThePlanAtTheViewportsEdges) {
  Geometry wide;
  wide.viewport = {1280, 720};
  wide.doc = {1280, 3000};
  wide.scroll = {0, 0};
  Geometry odd = wide;
  odd.viewport = {1279.6, 719.5};
  auto with = [&](Box4 rect, const char* element = nullptr) {
    Geometry g = wide;
    g.rect = rect;
    if (element) g.element = element;
    return g;
  };
  Geometry scrolled = with({-0.6, 10, 100, 20});
  scrolled.scroll = {5, 300};
  const Case cases[] = {
      {"region over the top-left corner", wide, Box4{-50, -50, 100, 100}, false, false, Box4{0, 0, 50, 50}},
      {"region right of the viewport", wide, Box4{1300, 10, 50, 50}, false, false, std::nullopt,
       "region is outside the visible page (1280×720 CSS px): use fullPage, or browser.scroll first"},
      {"the viewport's size rounded", odd, Box4{1300, 10, 50, 50}, false, false, std::nullopt,
       "region is outside the visible page (1280×720 CSS px): use fullPage, or browser.scroll first"},
      {"half a pixel of overlap", wide, Box4{1279.5, 10, 50, 50}, false, false, std::nullopt,
       "region is outside the visible page (1280×720 CSS px): use fullPage, or browser.scroll first"},
      {"region without width before the viewport test", wide, Box4{5000, 10, 0, 50}, false, false, std::nullopt,
       "region needs a width and a height (CSS px)"},
      {"element 0.4 px out", with({-0.4, 10, 100, 20}), std::nullopt, false, false, Box4{0, 10, 99.6, 20}},
      {"element 0.6 px out", scrolled, std::nullopt, false, true, Box4{4.4, 310, 100, 20}},
      {"a sliver in view", with({1279.2, 10, 0.8, 20}), std::nullopt, false, false, std::nullopt},
      {"below the fold", with({10, 2000, 100, 20}), std::nullopt, false, true, Box4{10, 2000, 100, 20}},
      {"above the document", with({10, -50, 100, 20}), std::nullopt, false, false, std::nullopt,
       "the element is scrolled out of view inside a scrolling pane: browser.scroll {ref} brings it into view, then "
       "take its screenshot"},
      {"right of the document", with({1300, 10, 100, 20}), std::nullopt, false, false, std::nullopt,
       "the element is scrolled out of view inside a scrolling pane: browser.scroll {ref} brings it into view, then "
       "take its screenshot"},
  };
  for (const auto& c : cases) {
    auto p = plan(c.geometry, c.region, c.full);
    if (c.error) {
      ASSERT_FALSE(p) << c.what;
      EXPECT_EQ(p.error(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(p) << c.what << ": " << p.error();
    EXPECT_EQ(p->document, c.document) << c.what;
    ASSERT_EQ(p->clip.has_value(), c.clip.has_value()) << c.what;
    if (c.clip) {
      EXPECT_NEAR(p->clip->x, c.clip->x, 1e-9) << c.what;
      EXPECT_NEAR(p->clip->y, c.clip->y, 1e-9) << c.what;
      EXPECT_NEAR(p->clip->w, c.clip->w, 1e-9) << c.what;
      EXPECT_NEAR(p->clip->h, c.clip->h, 1e-9) << c.what;
    }
  }
  // The frame header of a 1280×720 JPEG after an APP0 segment; too short or not a JPEG: no size.
  std::string jpeg;
  for (int b : {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10}) jpeg.push_back(static_cast<char>(b));
  jpeg.append(14, '\0');
  for (int b : {0xff, 0xc0, 0x00, 0x11, 0x08, 0x02, 0xd0, 0x05, 0x00}) jpeg.push_back(static_cast<char>(b));
  jpeg.append(16, '\0');
  EXPECT_EQ(jpeg_size(jpeg), (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
  EXPECT_FALSE(jpeg_size(jpeg.substr(0, 11)));
  EXPECT_FALSE(jpeg_size(std::string(1, '\0') + jpeg.substr(1)));
}

TEST(Screenshot, TheGeometryIsReadByKeyOrPosition) {
  auto g = read_geometry(Json::parse(R"({"viewport":{"w":800,"h":600},"doc":[800,3000],"scroll":{"x":0,"y":5},"element":"a","rect":[1,2,3,4]})"));
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->doc.h, 3000);
  EXPECT_EQ(g->rect->w, 3);
  EXPECT_EQ(g->element, "a");
  EXPECT_EQ(read_geometry(Json::parse(R"({"doc":[1,2],"scroll":[0,0]})")).error(), "missing field `viewport`");
  EXPECT_EQ(read_geometry(Json::parse(R"({"viewport":[1],"doc":[1,2],"scroll":[0,0]})")).error(),
            "invalid length 1, expected struct Size with 2 elements");
}

TEST(Screenshot, ThePixelSizeComesFromTheImageData) {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\x2c\0\0\0\xc8", 24);
  EXPECT_EQ(png_size(png), (std::pair<std::uint32_t, std::uint32_t>{300, 200}));
  EXPECT_FALSE(png_size(png.substr(0, 20)));
  // A JPEG whose first segment is skipped and whose frame header holds 480 × 640 (height 640).
  std::string jpeg("\xff\xd8\xff\xe0\0\x04\0\0\xff\xc0\0\x11\x08\x02\x80\x01\xe0\x03\0\0\0\0", 22);
  EXPECT_EQ(jpeg_size(jpeg), (std::pair<std::uint32_t, std::uint32_t>{480, 640}));
  EXPECT_FALSE(jpeg_size(std::string("\xff\xd8\xff\xe0\0\x04", 6)));
  EXPECT_FALSE(jpeg_size(png));
}

TEST(Screenshot, ChecksRunFirstThenTheWholeDocumentIsRefusedAndTheVisiblePartAskedOfTheTabHost) {
  testing::WindowlessApp app;
  const std::string whole =
      "page screenshots are not available on Linux in this version of kivo — read the page with browser.snapshot (an "
      "outline with element refs) instead";
  struct Refusal {
    const char* what;
    std::optional<Geometry> geometry;
    std::optional<Box4> region;
    bool full = false;
    std::string error;
  };
  const Refusal cases[] = {
      // The tab host answers for the visible part; it holds no tab "bt1" here.
      {"no geometry, whatever else is asked", std::nullopt, Box4{0, 0, 0, 0}, true, "no tab bt1"},
      {"a region of the visible part", page(), Box4{0, 0, 50, 40}, false, "no tab bt1"},
      {"an element in view", page(Box4{10, 20, 100, 40}), std::nullopt, false, "no tab bt1"},
      {"the whole page", page(), std::nullopt, true, whole},
      {"an element below the fold", page(Box4{10, 900, 100, 40}), std::nullopt, false, whole},
      {"a planning mistake before any refusal", page(Box4{1, 1, 5, 5}), std::nullopt, true,
       "pass one of ref / selector (an element), region or fullPage"},
  };
  for (const auto& c : cases) {
    auto shot = shoot(app, "bt1", c.region, 5000.0, c.geometry, c.full, false);
    ASSERT_FALSE(shot) << c.what;
    EXPECT_EQ(shot.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace kivo::browser::devtools

// Planning a screenshot from the page's geometry and the arguments, the geometry read from the
// page's answer, and the refusal that ends a screenshot here once its planning has run.
#include <gtest/gtest.h>

#include "browser/devtools/devtools.hpp"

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

void expect_plans(const std::vector<Case>& cases) {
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
}

constexpr const char* kOneOf = "pass one of ref / selector (an element), region or fullPage";
constexpr const char* kOutside =
    "region is outside the visible page (1280×720 CSS px): use fullPage, or browser.scroll first";
constexpr const char* kPane =
    "the element is scrolled out of view inside a scrolling pane: browser.scroll {ref} brings it into view, then take "
    "its screenshot";

TEST(Screenshot, ThePlanFollowsTheElementTheRegionOrTheWholePage) {
  expect_plans({
      {"visible part", page(), std::nullopt, false, false, std::nullopt},
      {"whole page", page(), std::nullopt, true, true, std::nullopt},
      {"region cut to the viewport", page(), Box4{700, 500, 200, 200}, false, false, Box4{700, 500, 100, 100}},
      {"region without size", page(), Box4{0, 0, 0, 10}, false, false, std::nullopt,
       "region needs a width and a height (CSS px)"},
      {"region without height", page(), Box4{0, 0, 10, -5}, false, false, std::nullopt,
       "region needs a width and a height (CSS px)"},
      {"region outside", page(), Box4{900, 0, 10, 10}, false, false, std::nullopt,
       "region is outside the visible page (800×600 CSS px): use fullPage, or browser.scroll first"},
      {"region and whole page", page(), Box4{0, 0, 10, 10}, true, false, std::nullopt, kOneOf},
      // The whole page is told apart before the region's size is looked at.
      {"region without size and whole page", page(), Box4{0, 0, 0, 10}, true, false, std::nullopt, kOneOf},
      {"element and region", page(Box4{1, 1, 5, 5}), Box4{0, 0, 10, 10}, false, false, std::nullopt, kOneOf},
      {"element and region without size", page(Box4{1, 1, 5, 5}), Box4{0, 0, 0, 10}, false, false, std::nullopt,
       kOneOf},
      {"element and whole page", page(Box4{1, 1, 5, 5}), std::nullopt, true, false, std::nullopt, kOneOf},
      {"element in view", page(Box4{10, 20, 100, 40}), std::nullopt, false, false, Box4{10, 20, 100, 40}},
      {"element below the fold", page(Box4{10, 900, 100, 40}), std::nullopt, false, true, Box4{10, 1000, 100, 40}},
      {"element in a scrolled pane", page(Box4{10, 4000, 100, 40}), std::nullopt, false, false, std::nullopt,
       "button “Save” is scrolled out of view inside a scrolling pane: browser.scroll {ref} brings it into view, then "
       "take its screenshot"},
  });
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
  expect_plans({
      {"region over the top-left corner", wide, Box4{-50, -50, 100, 100}, false, false, Box4{0, 0, 50, 50}},
      {"region right of the viewport", wide, Box4{1300, 10, 50, 50}, false, false, std::nullopt, kOutside},
      {"the viewport's size rounded", odd, Box4{1300, 10, 50, 50}, false, false, std::nullopt, kOutside},
      {"half a pixel of overlap across", wide, Box4{1279.5, 10, 50, 50}, false, false, std::nullopt, kOutside},
      {"half a pixel of overlap down", wide, Box4{10, -49.5, 50, 50}, false, false, std::nullopt, kOutside},
      {"one pixel of overlap", wide, Box4{1279, 10, 50, 50}, false, false, Box4{1279, 10, 1, 50}},
      {"region without width before the viewport test", wide, Box4{5000, 10, 0, 50}, false, false, std::nullopt,
       "region needs a width and a height (CSS px)"},
      {"element 0.4 px out", with({-0.4, 10, 100, 20}), std::nullopt, false, false, Box4{0, 10, 99.6, 20}},
      {"element 0.6 px out", scrolled, std::nullopt, false, true, Box4{4.4, 310, 100, 20}},
      {"a sliver in view", with({1279.2, 10, 0.8, 20}), std::nullopt, false, false, std::nullopt},
      {"below the fold", with({10, 2000, 100, 20}), std::nullopt, false, true, Box4{10, 2000, 100, 20}},
      {"above the document", with({10, -50, 100, 20}), std::nullopt, false, false, std::nullopt, kPane},
      {"left of the document", with({-200, 10, 100, 20}), std::nullopt, false, false, std::nullopt, kPane},
      {"right of the document", with({1300, 10, 100, 20}), std::nullopt, false, false, std::nullopt, kPane},
      {"below the document", with({10, 3000, 100, 20}), std::nullopt, false, false, std::nullopt, kPane},
  });
}

TEST(Screenshot, TheGeometryIsReadByKeyOrPosition) {
  auto g = read_geometry(Json::parse(
      R"({"viewport":{"w":800,"h":600.5},"doc":[800,3000],"scroll":{"x":0,"y":5,"z":1},"element":"a","rect":[1,2,3,4],"other":true})"));
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->viewport.h, 600.5);
  EXPECT_EQ(g->doc.h, 3000);
  EXPECT_EQ(g->scroll.y, 5);
  ASSERT_TRUE(g->rect);
  EXPECT_EQ(g->rect->w, 3);
  EXPECT_EQ(g->element, "a");
  // The whole record by position; rect and element may be absent or null.
  auto listed = read_geometry(Json::parse(R"([[1,2],{"w":3,"h":4},[5,6],null,null])"));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->doc.w, 3);
  EXPECT_EQ(listed->scroll.x, 5);
  EXPECT_FALSE(listed->rect);
  EXPECT_FALSE(listed->element);
  auto bare = read_geometry(Json::parse(R"({"viewport":[1,2],"doc":[1,2],"scroll":[0,0],"rect":{"x":1,"y":2,"w":3,"h":4}})"));
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->rect->h, 4);
  EXPECT_FALSE(bare->element);

  const std::pair<const char*, const char*> refused[] = {
      {R"({"doc":[1,2],"scroll":[0,0]})", "missing field `viewport`"},
      {R"({"viewport":[1,2],"scroll":[0,0]})", "missing field `doc`"},
      {R"({"viewport":[1,2],"doc":[1,2]})", "missing field `scroll`"},
      {R"({"viewport":[1],"doc":[1,2],"scroll":[0,0]})", "invalid length 1, expected struct Size with 2 elements"},
      {R"({"viewport":{"w":1},"doc":[1,2],"scroll":[0,0]})", "missing field `h`"},
      {R"({"viewport":[1,2],"doc":[1,2],"scroll":{"x":"0","y":0}})", "invalid type: string \"0\", expected f64"},
      {R"({"viewport":"big","doc":[1,2],"scroll":[0,0]})", "invalid type: string \"big\", expected struct Size"},
      {R"({"viewport":[1,2],"doc":[1,2],"scroll":7})", "invalid type: integer `7`, expected struct Point"},
      {R"({"viewport":[1,2],"doc":[1,2],"scroll":[0,0],"rect":[1,2,3]})",
       "invalid length 3, expected struct Box4 with 4 elements"},
      {R"({"viewport":[1,2],"doc":[1,2],"scroll":[0,0],"rect":true})", "invalid type: boolean `true`, expected struct Box4"},
      {R"({"viewport":[1,2],"doc":[1,2],"scroll":[0,0],"element":5})", "invalid type: integer `5`, expected a string"},
      {R"([[1,2],[1,2]])", "invalid length 2, expected struct Geometry with 5 elements"},
      {R"("page")", "invalid type: string \"page\", expected struct Geometry"},
      {"null", "invalid type: null, expected struct Geometry"},
  };
  for (const auto& [text, message] : refused) {
    auto read = read_geometry(Json::parse(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
  // The region's box reads the same way.
  auto box = read_box(Json::parse(R"({"x":1,"y":2.5,"w":3,"h":4})"));
  ASSERT_TRUE(box) << box.error();
  EXPECT_EQ(box->y, 2.5);
  EXPECT_EQ(read_box(Json::parse(R"({"x":1,"y":2,"w":3})")).error(), "missing field `h`");
}

// Without a geometry there is nothing to plan: the visible part is refused, whatever else was
// asked. With one, a planning mistake is the answer; a plan that holds ends in the refusal,
// whichever part of the page it would take.
TEST(Screenshot, ThePlanRunsBeforeTheRefusal) {
  const std::string refused =
      "page screenshots are not available on Linux in this version of kivo — read the page with browser.snapshot (an "
      "outline with element refs) instead";
  EXPECT_EQ(refused, kShotRefused);
  struct Refusal {
    const char* what;
    std::optional<Geometry> geometry;
    std::optional<Box4> region;
    bool full = false;
    std::string error;
  };
  const Refusal cases[] = {
      {"no geometry, whatever else is asked", std::nullopt, Box4{0, 0, 0, 0}, true, refused},
      {"the visible part", page(), std::nullopt, false, refused},
      {"a region of the visible part", page(), Box4{0, 0, 50, 40}, false, refused},
      {"an element in view", page(Box4{10, 20, 100, 40}), std::nullopt, false, refused},
      {"the whole page", page(), std::nullopt, true, refused},
      {"an element below the fold", page(Box4{10, 900, 100, 40}), std::nullopt, false, refused},
      {"an element and the whole page", page(Box4{1, 1, 5, 5}), std::nullopt, true, kOneOf},
      {"a region without size", page(), Box4{0, 0, 0, 10}, false, "region needs a width and a height (CSS px)"},
      {"a region outside", page(), Box4{900, 0, 10, 10}, false,
       "region is outside the visible page (800×600 CSS px): use fullPage, or browser.scroll first"},
  };
  for (const auto& c : cases) {
    auto shot = shoot(c.geometry, c.region, c.full);
    ASSERT_FALSE(shot) << c.what;
    EXPECT_EQ(shot.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace kivo::browser::devtools

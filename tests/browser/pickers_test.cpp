#include "browser/pickers.hpp"

#include <gtest/gtest.h>

namespace kivo::browser::pickers {
namespace {

TEST(Pickers, ShareableAddresses) {
  struct Case {
    const char* address;
    const char* shared;  // null: refused
  };
  const Case cases[] = {
      {"http://example.com", "http://example.com/"},
      {"HTTPS://Example.COM/a?b#c", "https://example.com/a?b#c"},
      {"file:///home/me/page.html", "file:///home/me/page.html"},
      {"about:blank", nullptr},
      {"data:text/html,<p>hi</p>", nullptr},
      {"not an address", nullptr},
      {"", nullptr},
      {"javascript:alert(1)", nullptr},
  };
  for (const auto& c : cases) {
    auto got = shareable(c.address);
    if (c.shared) {
      ASSERT_TRUE(got) << c.address << ": " << got.error();
      EXPECT_EQ(*got, c.shared) << c.address;
    } else {
      ASSERT_FALSE(got) << c.address;
      EXPECT_EQ(got.error(), "this tab shows no page to share") << c.address;
    }
  }
}

TEST(Pickers, AnchorReading) {
  auto whole = read_anchor(nlohmann::json::parse(R"({"x": 1, "y": 2, "w": 30, "h": 4})"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->x, 1.0);
  EXPECT_EQ(whole->y, 2.0);
  EXPECT_EQ(whole->w, 30.0);
  EXPECT_EQ(whole->h, 4.0);
  auto listed = read_anchor(nlohmann::json::parse("[0.5, 1.5, 2.5, 3.5]"));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->h, 3.5);
  const std::pair<const char*, const char*> refused[] = {
      {R"({"x": 1, "y": 2, "w": 3})", "missing field `h`"},
      {R"({"x": 1, "y": "2", "w": 3, "h": 4})", "invalid type: string \"2\", expected f64"},
      {R"("here")", "invalid type: string \"here\", expected struct Anchor"},
      {"null", "invalid type: null, expected struct Anchor"},
  };
  for (const auto& [text, error] : refused) {
    auto got = read_anchor(nlohmann::json::parse(text));
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), error) << text;
  }
}

}  // namespace
}  // namespace kivo::browser::pickers

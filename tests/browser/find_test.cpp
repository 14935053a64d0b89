// Reading the page's answer to a search: the JSON text of [found, count], which the engine
// hands over as a JSON string; what is not that shape finds nothing.
#include <gtest/gtest.h>

#include "browser/browser.hpp"

namespace kivo::browser {
namespace {

TEST(FindInPage, ThePagesAnswerIsReadTwiceAndAnOddOneFindsNothing) {
  struct Case {
    std::string answer;
    bool found;
    std::uint32_t count;
  };
  const Case cases[] = {
      {R"("[true,3]")", true, 3},
      {R"("[false,0]")", false, 0},
      {"[true,12]", true, 12},
      {R"("[true]")", true, 0},
      {R"("[1,2]")", false, 2},
      {R"("[true,-1]")", true, 0},
      {R"("[true,2.5]")", true, 0},
      {R"("{\"found\":true,\"count\":3}")", false, 0},
      {"null", false, 0},
      {R"("[true,123456]")", true, 9999},
  };
  for (const auto& c : cases) {
    auto r = find::parse_find(c.answer);
    ASSERT_TRUE(r) << c.answer << ": " << r.error();
    EXPECT_EQ(r->found, c.found) << c.answer;
    EXPECT_EQ(r->count, c.count) << c.answer;
  }
  auto broken = find::parse_find(R"("[true,")");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find(" at line 1 column "), std::string::npos) << broken.error();
  EXPECT_EQ(broken.error().find("parse error"), std::string::npos) << broken.error();
}

TEST(FindInPage, TheQueryReachesTheScriptAsAJsonString) {
  auto script = find::find_script("say \"hi\\there\"", true);
  EXPECT_TRUE(script.starts_with("(function(q,b){var t=((document.body&&document.body.innerText)||'').toLowerCase()"));
  EXPECT_TRUE(script.ends_with(R"(return JSON.stringify([f,n]);})("say \"hi\\there\"",true))")) << script;
  EXPECT_TRUE(find::find_script("x", false).ends_with(R"(("x",false))"));
}

}  // namespace
}  // namespace kivo::browser

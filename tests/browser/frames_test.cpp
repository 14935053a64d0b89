// Frame references, the frame registry, routing of an action's references and the splice
// of frame references into an outline.
#include <gtest/gtest.h>

#include "browser/frames/frames.hpp"

namespace kivo::browser::frames {
namespace {

using Json = nlohmann::json;

TEST(FrameRefs, ParseTakesOnlyTheThreeForms) {
  struct Case {
    const char* text;
    int kind;  // 0 none, 1 element, 2 frame, 3 element in frame
    FrameNo frame;
    const char* ref;
  };
  const Case cases[] = {
      {"e0", 1, 0, "e0"}, {"e123456789", 1, 0, "e123456789"}, {"f0e0", 3, 0, "e0"}, {"f2e3", 3, 2, "e3"},
      {"f7", 2, 7, ""},   {"e", 0, 0, ""},                    {"E12", 0, 0, ""},    {"e1234567890", 0, 0, ""},
      {"f2e", 0, 0, ""},  {"f+2", 0, 0, ""},                  {"", 0, 0, ""},       {"e1 ", 0, 0, ""},
      {"fe1", 0, 0, ""},  {"f1e2e3", 0, 0, ""},
  };
  for (const auto& c : cases) {
    auto r = parse_ref(c.text);
    if (c.kind == 0) {
      EXPECT_FALSE(r.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(static_cast<int>(r->index()) + 1, c.kind) << c.text;
    if (auto* e = std::get_if<ElementRef>(&*r)) EXPECT_EQ(e->ref, c.ref);
    if (auto* f = std::get_if<FrameRef>(&*r)) EXPECT_EQ(f->frame, c.frame);
    if (auto* fe = std::get_if<FrameElementRef>(&*r)) {
      EXPECT_EQ(fe->frame, c.frame);
      EXPECT_EQ(fe->ref, c.ref);
    }
  }
}

TEST(FrameRefs, PrefixingTouchesOnlyRefsInRefPosition) {
  const std::pair<const char*, const char*> cases[] = {
      {"e12", "f2e12"},
      {"[ref=e12]", "[ref=f2e12]"},
      {"button “OK” [e12]", "button “OK” [f2e12]"},
      {"e12, e13", "e12, e13"},
      {"see e12", "see e12"},
      {"- link \"x\" [ref=e3] -> /a\n- b [ref=e4]", "- link \"x\" [ref=f2e3] -> /a\n- b [ref=f2e4]"},
      {"e", "e"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(prefix_text(in, 2), out) << in;
  Json v = {{"ref", "e5"}, {"title", "e5"}, {"url", "e5"}, {"href", "e5"}, {"matches", {{{"ref", "e6"}, {"name", "e7"}}}}};
  prefix_value(v, 3);
  EXPECT_EQ(v, (Json{{"ref", "f3e5"}, {"title", "e5"}, {"url", "e5"}, {"href", "e5"}, {"matches", {{{"ref", "f3e6"}, {"name", "e7"}}}}}));
}

TEST(FrameRegistry, NumbersAreKeptNeverReusedAndTheSixtyFifthDropsTheFirst) {
  FrameReg reg;
  EXPECT_EQ(reg.assign(std::nullopt, "e7", "p1", "a"), 1u);
  EXPECT_EQ(reg.assign(std::nullopt, "e7", "p2", "b"), 1u);
  EXPECT_EQ(reg.entries.front().probe, "p2");
  EXPECT_EQ(reg.entries.front().src, "b");
  EXPECT_EQ(reg.assign(1u, "e7", "p3", "c"), 2u);  // the same ref inside frame 1 is another frame
  for (int i = 0; i < 62; ++i) reg.assign(std::nullopt, "e" + std::to_string(100 + i), "p", "");
  ASSERT_EQ(reg.entries.size(), 64u);
  ASSERT_NE(reg.find(1), nullptr);
  reg.assign(std::nullopt, "e999", "p", "");
  EXPECT_EQ(reg.entries.size(), 64u);
  EXPECT_EQ(reg.find(1), nullptr);
  Json args = {{"ref", "f1"}};
  auto routed = route(args, &reg);
  ASSERT_TRUE(std::holds_alternative<std::string>(routed));
  EXPECT_EQ(std::get<std::string>(routed), "frame f1 is gone — take a new snapshot");
  // A new document drops the entries; the count goes on.
  reg.sync_doc("doc-a");
  EXPECT_TRUE(reg.entries.empty());
  EXPECT_EQ(reg.assign(std::nullopt, "e1", "p", ""), 66u);
  reg.sync_doc("");
  EXPECT_EQ(reg.entries.size(), 1u);
}

TEST(FrameChain, LinksRunOutwardAndStopAtElevenOrAMissingParent) {
  FrameReg reg;
  // f1 in the page, each next frame inside the one before: f1 … f12.
  reg.assign(std::nullopt, "e1", "p", "");
  for (FrameNo n = 2; n <= 12; ++n) reg.assign(n - 1, "e" + std::to_string(n), "p", "");
  auto three = chain(&reg, 3);
  ASSERT_TRUE(std::holds_alternative<Chain>(three));
  EXPECT_EQ(std::get<Chain>(three), (Chain{{2u, "e3"}, {1u, "e2"}, {std::nullopt, "e1"}}));
  auto ten = chain(&reg, 10);
  ASSERT_TRUE(std::holds_alternative<Chain>(ten));
  EXPECT_EQ(std::get<Chain>(ten).size(), 10u);
  EXPECT_EQ(std::get<std::string>(chain(&reg, 11)), "the frames are nested too deep");
  EXPECT_EQ(std::get<std::string>(chain(&reg, 40)), "frame f40 is gone — take a new snapshot");
  EXPECT_EQ(std::get<std::string>(chain(nullptr, 1)), "frame f1 is gone — take a new snapshot");
  // A frame whose holder fell out of the registry has no way out any more.
  FrameReg gap;
  gap.assign(std::nullopt, "e1", "p", "");
  gap.assign(1u, "e2", "p", "");
  gap.entries.erase(gap.entries.begin());
  EXPECT_EQ(std::get<std::string>(chain(&gap, 2)), "frame f1 is gone — take a new snapshot");
}

TEST(FrameRouting, RefsAreRewrittenForTheirDocument) {
  FrameReg reg;
  reg.assign(std::nullopt, "e7", "p", "");  // f1 in the page
  reg.assign(1u, "e2", "p", "");            // f2 inside f1
  struct Case {
    Json args;
    std::variant<std::optional<FrameNo>, std::string> want;
    Json after;
  };
  const std::vector<Case> cases = {
      {Json{{"query", "x"}}, std::optional<FrameNo>{}, Json{{"query", "x"}}},
      {Json{{"ref", "e3"}}, std::optional<FrameNo>{}, Json{{"ref", "e3"}}},
      {Json{{"ref", "f2e3"}}, std::optional<FrameNo>{2}, Json{{"ref", "e3"}}},
      {Json{{"ref", "f1"}, {"scope", "e4"}}, std::optional<FrameNo>{}, Json{{"ref", "e7"}, {"scope", "e4"}}},
      {Json{{"ref", "f2"}, {"to", {{"ref", "f1e9"}}}}, std::optional<FrameNo>{1}, Json{{"ref", "e2"}, {"to", {{"ref", "e9"}}}}},
      {Json{{"ref", "e3"}, {"to", {{"ref", "f2e4"}}}}, std::string("these refs are in different frames — one call acts in one frame"), {}},
      {Json{{"ref", "x1"}}, std::string("x1 is not a ref (refs look like e12, or f2e3 inside frame f2) — take one from browser.snapshot or browser.find"), {}},
      {Json{{"ref", "f9"}}, std::string("frame f9 is gone — take a new snapshot"), {}},
      {Json{{"ref", 5}}, std::optional<FrameNo>{}, Json{{"ref", 5}}},
  };
  for (const auto& c : cases) {
    Json args = c.args;
    auto got = route(args, &reg);
    EXPECT_EQ(got, c.want) << c.args.dump();
    if (std::holds_alternative<std::optional<FrameNo>>(c.want)) EXPECT_EQ(args, c.after) << c.args.dump();
  }
  Json no_reg = {{"ref", "f1"}};
  EXPECT_EQ(std::get<std::string>(route(no_reg, nullptr)), "frame f1 is gone — take a new snapshot");
}

TEST(FrameStitch, FrameLinesTakeTheirFrameRefFromTheBottomUp) {
  std::string outline = "- page \"P\"\n  - a [ref=e1]\n  - iframe [ref=e2] (frame x)\n  - b\n  - iframe \"y\" [ref=e9]";
  auto out = stitch(outline, {{2, 2, 1}, {4, 2, 3}, {40, 1, 5}, {3, 2, 4}});
  EXPECT_EQ(out,
            "- page \"P\"\n  - a [ref=e1]\n  - iframe [ref=f1] (frame x) (frame did not answer)\n"
            "  - b (frame did not answer)\n  - iframe \"y\" [ref=f3] (frame did not answer)");
  EXPECT_EQ(stitch("a\r\nb\n", {}), "a\nb");
}

}  // namespace
}  // namespace kivo::browser::frames

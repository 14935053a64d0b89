// The input site of the focused element: the focus followed from the top document into the
// frames the page numbers, with the page's own answers stood in for by a script of answers.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../support/windowless_app.hpp"
#include "browser/agent/input_steps.hpp"
#include "browser/frames/frames.hpp"

namespace kivo::browser::agent {
namespace {

using nlohmann::json;

struct Script {
  // The "focused" answer of each document: none is the top one, a number a frame.
  std::map<std::optional<FrameNo>, Result<Json>> focused;
  // The frame each (parent, iframe ref) leads into, or its failure.
  std::map<std::pair<std::optional<FrameNo>, std::string>, Result<FrameNo>> frames;
  std::vector<std::string> asked;
};

Result<agent_input::Site> run(const Page& page, Script& s) {
  return focused_site(
      page,
      [&](std::optional<FrameNo> frame) -> Result<Json> {
        s.asked.push_back(frame ? "focused f" + std::to_string(*frame) : "focused top");
        auto it = s.focused.find(frame);
        return it == s.focused.end() ? fail("no answer") : it->second;
      },
      [&](std::optional<FrameNo> parent, const std::string& ref) -> Result<FrameNo> {
        s.asked.push_back("probe " + ref);
        auto it = s.frames.find({parent, ref});
        return it == s.frames.end() ? fail("not probed") : it->second;
      });
}

Json on_frame(const std::string& ref) { return json{{"ref", ref}, {"role", "iframe"}, {"name", ""}, {"frame", true}}; }
Json on_field(const std::string& ref) { return json{{"ref", ref}, {"role", "textbox"}, {"name", "Note"}, {"frame", false}}; }

class FocusedSite : public ::testing::Test {
 protected:
  void SetUp() override {
    // Frame 1 in the top document's e7, frame 2 in frame 1's e3, frame 3 in frame 2's e1.
    auto& r = frames::registry();
    std::lock_guard lock(r.lock);
    auto& reg = r.regs[key];
    reg = frames::FrameReg{};
    one = reg.assign(std::nullopt, "e7", "p1", "https://a.test/");
    two = reg.assign(one, "e3", "p2", "https://b.test/");
    three = reg.assign(two, "e1", "p3", "https://c.test/");
  }
  void TearDown() override {
    auto& r = frames::registry();
    std::lock_guard lock(r.lock);
    r.regs.erase(key);
  }
  testing::WindowlessApp app;
  const std::string key = "bt0000000000fs01";
  Page page{app, key, std::nullopt};
  FrameNo one = 0, two = 0, three = 0;
};

TEST_F(FocusedSite, TheFocusIsFollowedIntoFramesUntilItRestsOnSomethingElse) {
  struct Case {
    const char* name;
    Script script;
    std::optional<FrameNo> frame;
    std::vector<std::string> asked;
  };
  std::vector<Case> cases;
  cases.push_back({"a field of the top document", {{{std::nullopt, on_field("e2")}}, {}, {}}, std::nullopt, {"focused top"}});
  cases.push_back({"nothing focused", {{{std::nullopt, json{{"ref", nullptr}}}}, {}, {}}, std::nullopt, {"focused top"}});
  cases.push_back({"a field two frames deep, the inner answer prefixed as a frame's answers are",
                   {{{std::nullopt, on_frame("e7")}, {1, on_frame("f1e3")}, {2, on_field("f2e4")}},
                    {{{std::nullopt, "e7"}, 1u}, {{1u, "e3"}, 2u}},
                    {}},
                   2u,
                   {"focused top", "probe e7", "focused f1", "probe e3", "focused f2"}});
  // A frame that does not answer its probe, and a page that fails: the search stops where it is.
  cases.push_back({"a frame that did not answer",
                   {{{std::nullopt, on_frame("e7")}}, {{{std::nullopt, "e7"}, fail("did not answer")}}, {}},
                   std::nullopt,
                   {"focused top", "probe e7"}});
  cases.push_back({"a failing call inside a frame",
                   {{{std::nullopt, on_frame("e7")}, {1, fail("frames refused")}}, {{{std::nullopt, "e7"}, 1u}}, {}},
                   1u,
                   {"focused top", "probe e7", "focused f1"}});
  cases.push_back({"a failing first call", {{{std::nullopt, fail("timed out")}}, {}, {}}, std::nullopt, {"focused top"}});
  // An iframe at every level: four passes, then the site of the frame the last one reached.
  cases.push_back({"frames deeper than the passes",
                   {{{std::nullopt, on_frame("e7")}, {1, on_frame("f1e3")}, {2, on_frame("f2e1")}, {3, on_frame("f3e9")}},
                    {{{std::nullopt, "e7"}, 1u}, {{1u, "e3"}, 2u}, {{2u, "e1"}, 3u}, {{3u, "e9"}, 3u}},
                    {}},
                   3u,
                   {"focused top", "probe e7", "focused f1", "probe e3", "focused f2", "probe e1", "focused f3", "probe e9"}});
  for (auto& c : cases) {
    auto site = run(page, c.script);
    ASSERT_TRUE(site) << c.name << ": " << site.error();
    EXPECT_EQ(site->frame, c.frame) << c.name;
    EXPECT_EQ(c.script.asked, c.asked) << c.name;
    EXPECT_EQ(site->tab, key) << c.name;
  }
}

TEST_F(FocusedSite, TheSiteCarriesTheChainOfFramesAroundIt) {
  Script s{{{std::nullopt, on_frame("e7")}, {1, on_frame("f1e3")}, {2, on_field("f2e4")}},
           {{{std::nullopt, "e7"}, 1u}, {{1u, "e3"}, 2u}},
           {}};
  auto site = run(page, s);
  ASSERT_TRUE(site) << site.error();
  frames::Chain want = {{one, "e3"}, {std::nullopt, "e7"}};
  EXPECT_EQ(site->chain, want);
}

TEST_F(FocusedSite, AFrameTheRegistryNoLongerKnowsIsTheOneFailure) {
  // The probe numbers a frame that navigation then drops from the registry.
  Script s{{{std::nullopt, on_frame("e7")}, {9, on_field("f9e2")}}, {{{std::nullopt, "e7"}, 9u}}, {}};
  auto site = run(page, s);
  ASSERT_FALSE(site);
  EXPECT_EQ(site.error(), "frame f9 is gone — take a new snapshot");
}

}  // namespace
}  // namespace kivo::browser::agent

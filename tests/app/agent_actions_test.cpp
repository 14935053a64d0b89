// The agent-action registry as the application composes it: the listing every agent sees,
// and the registry's own rules (replacement, listing order, unlisted actions, the flag
// argument reader).
#include "base/agent_actions.hpp"

#include <gtest/gtest.h>

#include "app/control_link.hpp"
#include "control/protocol/protocol.hpp"

namespace kivo {
namespace {

namespace aa = agent_actions;
using nlohmann::json;

// Reads the listing after registration and checks its first eight entries by position, so
// inserting or moving a native action means updating the indexes below as well as the list of ids.
TEST(AgentActions, TheAppListsItsNativeActionsInTheirFixedOrder) {
  register_agent_actions();
  auto list = aa::descriptors();
  // The loop and the later checks index up to list[7], so a shorter list has to end the test here.
  // More than eight entries is fine.
  ASSERT_GE(list.size(), 8u);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < 8; ++i) {
    const auto& d = list[i];
    ids.push_back(d["id"]);
    EXPECT_EQ(d["source"], "native");
    EXPECT_EQ(d["group"], "App");
    // Expects false for the two activity switches and true for the other six.
    EXPECT_EQ(d["readOnly"], !(d["id"] == "activity.pause" || d["id"] == "activity.resume")) << d["id"];
    // The key is absent, not false, on an action without it, hence the check for presence before
    // the value.
    EXPECT_EQ(d.contains("tool"), d["id"] == "app.info" || d["id"] == "activity.list") << d["id"];
    if (d.contains("tool")) EXPECT_EQ(d["tool"], true);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"app.info", "app.updates", "app.windows", "control.audit", "activity.list",
                                           "activity.pause", "activity.resume", "control.whoami"}));
  // These five actions take no arguments. Comparing the compact text also fixes the key order,
  // with properties before type.
  for (int i : {0, 2, 5, 6, 7})
    EXPECT_EQ(control::protocol::compact(list[i]["params"]), R"({"properties":{},"type":"object"})");
  EXPECT_EQ(control::protocol::compact(list[3]["params"]["properties"]["limit"]),
            R"({"description":"Default 50","maximum":500,"minimum":1,"type":"integer"})");
  EXPECT_EQ(list[4]["params"]["properties"].size(), 6u);
  const std::string updates = list[1]["description"];
  // Matches the beginning alone, so the text after `autoDownload` can change without failing here.
  EXPECT_TRUE(updates.starts_with("kivo self-updates: running `version`, `active` / `inactiveReason` (dev runs and apps "
                                  "outside an installed package do not update), `channel`, `autoDownload`, "))
      << updates;
  EXPECT_EQ(aa::descriptors(), list);
  // Registering again changes nothing.
  register_agent_actions();
  EXPECT_EQ(aa::descriptors(), list);
}

TEST(AgentActions, EffectsAndLoggingOfTheNativeActions) {
  register_agent_actions();
  struct Case {
    // An empty effect is itself an expected value: the headless actions must carry none.
    const char* id;
    std::optional<std::string> effect;
    bool logged, headless_only;
  };
  const Case cases[] = {
      {"app.info", "read", true, false},          {"app.updates", "read", true, false},
      {"app.windows", "read", true, false},       {"control.audit", "read", false, false},
      {"activity.list", "read", false, false},    {"control.whoami", "read", true, false},
      {"activity.pause", "change", true, false},  {"activity.resume", "change", true, false},
      {"headless.screenshot", std::nullopt, true, true}, {"headless.updates", std::nullopt, true, true},
      {"headless.memory", std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    auto a = aa::find(c.id);
    ASSERT_TRUE(a) << c.id;
    EXPECT_EQ(a->effect, c.effect) << c.id;
    EXPECT_EQ(a->logged, c.logged) << c.id;
    EXPECT_EQ(a->headless_only, c.headless_only) << c.id;
    // In this table a null descriptor goes exactly with the headless actions: find still returns
    // them, though they have nothing to list.
    EXPECT_EQ(a->descriptor.is_null(), c.headless_only) << c.id;
  }
  EXPECT_FALSE(aa::find("terminal.list.nothing"));
}

TEST(AgentActions, AddingAgainReplacesAndRankOrdersTheListing) {
  auto body = [](const aa::Call&) -> aa::Answer { return json("first"); };
  // The higher rank goes in first, so insertion order would give late before early and only
  // sorting by rank gives the expected result.
  aa::add({.id = "zz.late", .descriptor = aa::descriptor("zz.late", "Late", true, false, "d", aa::schema()),
           .rank = 5001, .body = body});
  aa::add({.id = "zz.early", .descriptor = aa::descriptor("zz.early", "Early", true, false, "d", aa::schema()),
           .rank = 5000, .body = body});
  // Has no descriptor but the lowest rank of the three, so it would head the zz. entries if it
  // were listed.
  aa::add({.id = "zz.hidden", .rank = 4999, .body = body});
  // Same id and rank as the first entry, with a new title and tool flag. Appending instead of
  // replacing would leave two zz.late rows in the listing.
  aa::add({.id = "zz.late", .descriptor = aa::descriptor("zz.late", "Later", false, true, "d", aa::schema()),
           .rank = 5001, .body = [](const aa::Call&) -> aa::Answer { return aa::failed("second"); }});
  std::vector<std::string> tail;
  // The prefix keeps out native actions that an earlier test in the same process may have
  // registered.
  for (const auto& d : aa::descriptors())
    if (d["id"].get<std::string>().starts_with("zz.")) tail.push_back(d["id"].get<std::string>() + ":" +
                                                                        d["title"].get<std::string>());
  EXPECT_EQ(tail, (std::vector<std::string>{"zz.early:Early", "zz.late:Later"}));
  auto late = aa::find("zz.late");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->descriptor["tool"], true);
  EXPECT_TRUE(aa::find("zz.hidden"));
}

TEST(AgentActions, FlagArgument) {
  struct Case {
    json args;
    std::optional<bool> value;  // nothing: an invalid-params failure
    const char* message;
  };
  // Null arguments, a missing key and a null value all read as false. A wrong type, an unknown key
  // or a non-object is an error, and its message starts with the action id passed in.
  const Case cases[] = {
      {nullptr, false, ""},
      {json::object(), false, ""},
      {{{"check", nullptr}}, false, ""},
      {{{"check", true}}, true, ""},
      {{{"check", false}}, false, ""},
      {{{"check", "yes"}}, std::nullopt, "app.updates: check must be boolean"},
      {{{"other", true}}, std::nullopt, "app.updates: unknown argument other (expected: check)"},
      {json::array(), std::nullopt, "app.updates: args must be an object"},
  };
  for (const auto& c : cases) {
    auto got = aa::flag_arg("app.updates", c.args, "check");
    // Tests whether a value is expected, not whether it is true: a case expecting false also takes
    // this branch, and the flag itself is compared after the dereference.
    if (c.value) {
      ASSERT_TRUE(got) << c.args.dump();
      EXPECT_EQ(*got, *c.value) << c.args.dump();
    } else {
      ASSERT_FALSE(got) << c.args.dump();
      EXPECT_EQ(got.error().code, aa::kInvalidParams);
      EXPECT_EQ(got.error().message, c.message);
    }
  }
}

}  // namespace
}  // namespace kivo

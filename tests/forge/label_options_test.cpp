// The label and milestone choices of a pull request: how odd entries read, and what each
// host is asked, against the GitLab and GitHub fakes; and how GitLab writes them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../support/env_guard.hpp"
#include "../support/fake_host.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "base/dirs.hpp"
#include "forge/forge.hpp"
#include "forge/meta/labels.hpp"
#include "forge/signin.hpp"

namespace kivo::forge::meta {
namespace {

using Json = nlohmann::json;

// Calls label_of, milestones, milestone_of and to_json directly on parsed JSON, with no host and
// no app, so a field of the wrong type or a missing one has to be absorbed by the readers
// themselves.
TEST(LabelOptions, OddEntriesReadAsNothingRatherThanFail) {
  // The columns are the entry, then the name, colour and description expected from it. A leading
  // "#" is dropped, so "#d73a4a" reads as "d73a4a"; a colour of "##", "" or the number 7 reads as
  // no colour, an empty description as none, and a missing name as the empty string.
  const std::tuple<const char*, std::string, std::optional<std::string>, std::optional<std::string>> labels[] = {
      {R"({"name":"bug","color":"#d73a4a","description":"Broken"})", "bug", "d73a4a", "Broken"},
      {R"({"name":"x","color":"##","description":""})", "x", std::nullopt, std::nullopt},
      {R"({"name":"y","color":""})", "y", std::nullopt, std::nullopt},
      {R"({"color":7})", "", std::nullopt, std::nullopt},
  };
  for (const auto& [json, name, color, description] : labels) {
    auto l = label_of(Json::parse(json));
    EXPECT_EQ(l.name, name) << json;
    EXPECT_EQ(l.color, color) << json;
    EXPECT_EQ(l.description, description) << json;
  }
  // Of these six entries two survive, 3 and 9. A negative number, a fraction, a number given as
  // text and a missing number each drop their entry without spoiling the rest of the list.
  auto listed = milestones(Json::parse(R"([{"number":3,"title":"v1"},{"number":-1},{"number":1.5},{"number":"4"},{"title":"none"},{"number":9}])"),
                           "number");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "3");
  // Entry 9 has no title but does have a usable number, so it stays, with an empty title.
  EXPECT_EQ(listed[1].title, "");
  // An object in place of the list gives no milestones and no error.
  EXPECT_TRUE(milestones(Json::parse(R"({"message":"x"})"), "id").empty());
  // Here an id that arrives as the text "17" is accepted, unlike the text "4" in the list above.
  EXPECT_EQ(milestone_of(Json::parse(R"({"milestone":{"id":"17","title":"Q3"}})"), "id")->id, "17");
  EXPECT_FALSE(milestone_of(Json::parse(R"({"milestone":null})"), "id"));
  // The comparison is on the exact text, so the order of the keys counts, and unset fields have to
  // be written as null rather than left out.
  EXPECT_EQ(to_json({{label_of(Json::parse(R"({"name":"a"})"))}, {}, std::nullopt}),
            R"({"labels":[{"name":"a","color":null,"description":null}],"milestones":[],"current":null})");
}

class LabelOptionsHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment has to point into the temporary directory before the account is added,
    // because adding it writes below the configuration directory.
    env.set("KIVO_SECRETS_BACKEND", "file");
    env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
    env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
    app.manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(10))));
    ASSERT_TRUE(add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitLab,
                               "127.0.0.1:" + std::to_string(gl.port()), "", "glpat-labels-0123456789", std::nullopt, std::nullopt,
                               model::AuthMethod::Pat));
  }
  // A GitHub account as well, on its own fake.
  void add_github() {
    gh.post("/github", {{"token", "ghp-labels-0123456789"}});
    ASSERT_TRUE(add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitHub,
                               "127.0.0.1:" + std::to_string(gh.port()), "", "ghp-labels-0123456789", std::nullopt, std::nullopt,
                               model::AuthMethod::Pat));
  }
  // Goes through call_body with the command's name, as a real call would, and gives back the
  // answer's JSON text or the error.
  Result<std::string> run(const std::string& key) {
    shell::Invocation inv;
    inv.name = "pr_labels_options";
    inv.args = {{"key", key}};
    inv.app = &app;
    return call_body(inv);
  }
  // Members are destroyed in reverse order: the app goes first, then the fakes and the
  // environment, and the directory last, when nothing declared after it can still be using it.
  testing::TempDir dirs;
  testing::EnvGuard env;
  testing::FakeHost gl{"gitlab"};
  testing::FakeHost gh{"github"};
  testing::WindowlessApp app;
};

// GitHub's labels are read page after page, 20 pages at most; the milestones from one page;
// a pull request whose own milestone cannot be read has none, and the answer stands. A label
// page that is not a list fails the call.
TEST_F(LabelOptionsHosts, GithubReadsTwentyLabelPagesAndAnUnreadableMilestoneIsNone) {
  add_github();
  const std::string base = "/api/v3/repos/o/r";
  const auto key = fmt::format("127.0.0.1:{}/o/r#7", gh.port());
  // Drops the requests that adding the account made, so that paths[0] below is the first request
  // of the command itself.
  gh.reset();
  // The fake offers 25 label pages, five more than may be read, so the limit ends the reading and
  // not a lack of pages.
  gh.script(Json::array({
      {{"method", "GET"}, {"first", true}, {"prefix", base + "/labels?"}, {"pages", 25}},
      {{"method", "GET"}, {"first", true}, {"prefix", base + "/milestones?"}, {"json", Json::array({{{"number", 3}, {"title", "v1"}}})}},
      {{"method", "GET"}, {"first", true}, {"path", base + "/issues/7"}, {"status", 500}},
  }));
  auto got = run(key);
  ASSERT_TRUE(got) << got.error();
  auto answer = Json::parse(*got);
  // Each scripted page carries one label without a name, so 20 labels mean 20 pages read.
  EXPECT_EQ(answer["labels"].size(), 20u);
  EXPECT_EQ(answer["labels"][0], Json::parse(R"({"name":"","color":null,"description":null})"));
  EXPECT_EQ(answer["milestones"], Json::parse(R"([{"id":"3","title":"v1"}])"));
  // The status 500 for issue 7 ends up as a null milestone inside a successful answer.
  EXPECT_TRUE(answer["current"].is_null());
  std::vector<std::string> paths;
  for (const auto& r : gh.journal()) paths.push_back(r["path"]);
  // Twenty label pages take places 0 to 19, the milestones 20 and the issue 21, which makes 22
  // requests. The assertion also keeps the indexing below within the vector.
  ASSERT_GE(paths.size(), 22u);
  EXPECT_EQ(paths[0], base + "/labels?per_page=100");
  EXPECT_EQ(paths[20], base + "/milestones?state=open&per_page=100");
  EXPECT_EQ(paths[21], base + "/issues/7");

  gh.reset();
  gh.script(Json::array({{{"method", "GET"}, {"first", true}, {"prefix", base + "/labels?"}, {"json", {{"message", "odd"}}}}}));
  auto refused = run(key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "network:expected a list");
}

TEST_F(LabelOptionsHosts, GitlabListsLabelsActiveMilestonesAndTheCurrentOne) {
  // GitLab takes the whole project path as one segment, so its slashes are sent as %2F, while the
  // key passed to run keeps them plain.
  const std::string base = "/api/v4/projects/g%2Fsub%2Fapp";
  gl.post("/gitlab", {{"mrs", {{"g/sub/app!7", Json::object()}}}});
  gl.reset();
  gl.script(Json::array({
      {{"method", "GET"}, {"prefix", base + "/labels?"}, {"json", Json::array({{{"name", "bug"}, {"color", "#FF0000"}}})}},
      {{"method", "GET"}, {"prefix", base + "/milestones?"}, {"json", Json::array({{{"id", 41}, {"title", "Sprint 9"}}})}},
  }));
  auto got = run(fmt::format("127.0.0.1:{}/g/sub/app#7", gl.port()));
  ASSERT_TRUE(got) << got.error();
  auto answer = Json::parse(*got);
  EXPECT_EQ(answer["labels"], Json::parse(R"([{"name":"bug","color":"FF0000","description":null}])"));
  EXPECT_EQ(answer["milestones"], Json::parse(R"([{"id":"41","title":"Sprint 9"}])"));
  // GitLab's milestones are asked for with state=active, where GitHub's use state=open, and their
  // identifier comes from "id" instead of "number".
  std::vector<std::string> paths;
  for (const auto& r : gl.journal()) paths.push_back(r["path"]);
  ASSERT_GE(paths.size(), 3u);
  EXPECT_EQ(paths[0], base + "/labels?per_page=100");
  EXPECT_EQ(paths[1], base + "/milestones?state=active&per_page=100");
  EXPECT_EQ(paths[2], base + "/merge_requests/7");
}

// GitLab takes the labels and the milestone in one PUT to the merge request: the labels joined
// with commas, a cleared milestone as 0, and the PUT is sent even with nothing to change. A
// bad milestone is refused before anything is sent.
TEST_F(LabelOptionsHosts, GitlabWritesLabelsAndMilestoneInOnePut) {
  const std::string mr = "/api/v4/projects/g%2Fapp/merge_requests/7";
  gl.post("/gitlab", {{"mrs", {{"g/app!7", Json::object()}}}});
  // Takes the arguments by value and adds the key itself, so the cases can leave it out and stay
  // unchanged for the failure messages. Success and refusal fold into one string to compare with
  // want.
  auto set = [&](Json args) {
    shell::Invocation inv;
    inv.name = "pr_labels_set";
    inv.args = std::move(args);
    inv.args["key"] = fmt::format("127.0.0.1:{}/g/app#7", gl.port());
    inv.app = &app;
    auto text = call_body(inv);
    return text ? std::string("ok") : text.error();
  };
  struct Case {
    Json args;
    std::string want;                // "ok" or the refusal
    std::vector<std::string> bodies;  // the PUTs sent, in order
  };
  // "+7" is sent as the number 7 and a null milestone as 0. An empty label list sends "" and so
  // clears the labels, while a missing list leaves the field out. "abc" is refused with no PUT at
  // all, even though its labels are good.
  const Case cases[] = {
      {{{"labels", {"ui", "bug"}}, {"setMilestone", true}, {"milestone", "+7"}}, "ok", {R"({"labels":"ui,bug","milestone_id":7})"}},
      {{{"setMilestone", true}, {"milestone", nullptr}}, "ok", {R"({"milestone_id":0})"}},
      {{{"setMilestone", false}}, "ok", {"{}"}},
      {{{"labels", Json::array()}}, "ok", {R"({"labels":""})"}},
      {{{"labels", {"ui"}}, {"setMilestone", true}, {"milestone", "abc"}}, "bad:invalid milestone", {}},
  };
  for (const auto& c : cases) {
    // Empties the journal so that each case sees only its own requests.
    gl.reset();
    EXPECT_EQ(set(c.args), c.want) << c.args.dump();
    std::vector<std::string> bodies;
    for (const auto& r : gl.journal())
      if (r["method"] == "PUT") {
        EXPECT_EQ(r["path"], mr);
        // Parsing and dumping again sorts the keys and removes spacing, so the check is on the
        // content of the body and not on how it was laid out.
        bodies.push_back(Json::parse(r["body"].get<std::string>()).dump());
      }
    EXPECT_EQ(bodies, c.bodies) << c.args.dump();
  }
}

}  // namespace
}  // namespace kivo::forge::meta

// The Azure DevOps inbox: the project memory and rotation as small tables, the sections built
// from stored search results, and whole inbox calls against a scripted fake over TLS reached as
// dev.azure.com, with a clock the test moves.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../support/fake_host.hpp"
#include "../support/foreign_locale.hpp"
#include "forge/providers/azure/azure.hpp"

namespace kivo::forge {
namespace {

using Json = nlohmann::json;
using azure::InboxRot;

const std::string kUser = "AAAA-1";

std::string next_account() {
  static int n = 0;
  return fmt::format("azi-{:08}", ++n);
}

std::vector<std::string> names(int n, const char* prefix = "p") {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(fmt::format("{}{:03}", prefix, i));
  return out;
}

Json pr(const std::string& project, int number, Json extra = Json::object()) {
  Json j = {{"pullRequestId", number},
            {"title", fmt::format("Change {}", number)},
            {"status", "active"},
            {"creationDate", "2026-03-01T10:00:00Z"},
            {"createdBy", {{"id", "BBBB-2"}, {"displayName", "Eli"}}},
            {"repository", {{"name", "repo"}, {"project", {{"name", project}}}}}};
  j.update(extra);
  return j;
}

Json reviewer(const std::string& id, int vote, Json extra = Json::object()) {
  Json j = {{"id", id}, {"displayName", id}, {"vote", vote}};
  j.update(extra);
  return j;
}

TEST(AzureProjectMemory, RememberedAndLinkedListsAndForgetting) {
  auto id = next_account();
  for (int i = 19; i >= 0; --i) azure::remember_project(id, fmt::format("p{:02}", i));
  EXPECT_EQ(azure::with_caches(id).second.size(), 20u);
  // Third in a full list: moves to the front, still 20.
  azure::remember_project(id, "p02");
  auto remembered = azure::with_caches(id).second;
  ASSERT_EQ(remembered.size(), 20u);
  EXPECT_EQ(remembered[0], "p02");
  EXPECT_EQ(remembered[1], "p00");
  // A new name in a full list pushes out the oldest.
  azure::remember_project(id, "fresh");
  remembered = azure::with_caches(id).second;
  EXPECT_EQ(remembered.front(), "fresh");
  EXPECT_EQ(remembered.back(), "p18");

  for (std::string path : {"acme", "acme/", "acme//repo"}) azure::remember_linked(id, path);
  EXPECT_TRUE(azure::with_caches(id).first.empty());
  azure::remember_linked(id, "acme/web/site");
  azure::remember_linked(id, "acme/fresh/repo");
  EXPECT_EQ(azure::with_caches(id).first, (std::vector<std::string>{"fresh", "web"}));

  azure::forget_project(id, "fresh", 1234);
  EXPECT_EQ(azure::with_caches(id).first, (std::vector<std::string>{"web"}));
  EXPECT_EQ(azure::with_caches(id).second.front(), "p02");
  // An account with neither list still records the project as just scanned, empty.
  auto other = next_account();
  azure::forget_project(other, "gone", 777);
  azure::with_inbox(other, [](InboxRot& r) {
    ASSERT_TRUE(r.hits.count("gone"));
    EXPECT_EQ(r.hits["gone"].fetched_at, 777u);
    EXPECT_TRUE(r.hits["gone"].reviewing.empty());
    EXPECT_FALSE(r.hits["gone"].capped);
  });
  // Removing the account leaves nothing.
  azure::forget_account(id);
  EXPECT_TRUE(azure::with_caches(id).first.empty());
  EXPECT_TRUE(azure::with_caches(id).second.empty());
}

TEST(AzureRotation, PickingPruningAndTeamBatches) {
  InboxRot rot;
  auto c8 = names(8);
  // Scanned long ago: p002 at 50, p005 at 10, p006 at 30; the others never.
  rot.hits["p002"].fetched_at = 50;
  rot.hits["p005"].fetched_at = 10;
  rot.hits["p006"].fetched_at = 30;
  rot.hits["p003"].fetched_at = 40;
  rot.hits["p004"].fetched_at = 20;
  EXPECT_EQ(azure::pick_projects(c8, 2, 5, rot), (std::vector<std::string>{"p000", "p001", "p007", "p005", "p004"}));
  auto c40 = names(40);
  auto picked = azure::pick_projects(c40, 10, 10, InboxRot{});
  EXPECT_EQ(picked, std::vector<std::string>(c40.begin(), c40.begin() + 10));
  InboxRot scanned;
  for (int i = 0; i < 40; ++i) scanned.hits[c40[i]].fetched_at = 100 + i;
  picked = azure::pick_projects(c40, 10, 10, scanned);
  // Exactly three pinned, then the least recently scanned of the rest.
  EXPECT_EQ(picked, (std::vector<std::string>{"p000", "p001", "p002", "p003", "p004", "p005", "p006", "p007",
                                              "p008", "p009"}));
  scanned.hits["p005"].fetched_at = 999;
  picked = azure::pick_projects(c40, 10, 10, scanned);
  EXPECT_EQ(picked.back(), "p010");
  EXPECT_TRUE(azure::pick_projects(c8, 2, 0, rot).empty());
  EXPECT_EQ(azure::pick_projects(names(3), 0, 10, rot).size(), 3u);

  InboxRot aged;
  aged.hits["keep"].fetched_at = 1;
  aged.hits["drop"].fetched_at = 0;
  aged.hits["future"].fetched_at = 9'000'000;
  aged.team_hits["t1"].fetched_at = 0;
  aged.team_lists["p"] = {0, {}};
  aged.prune(3'600'000);
  EXPECT_TRUE(aged.hits.count("keep"));
  EXPECT_TRUE(aged.hits.count("future"));
  EXPECT_FALSE(aged.hits.count("drop"));
  EXPECT_FALSE(aged.team_hits.count("t1"));
  EXPECT_TRUE(aged.team_lists.count("p"));

  InboxRot teams;
  EXPECT_TRUE(teams.next_team_batch({"a"}).empty());
  std::vector<azure::Team> first, second;
  for (int i = 0; i < 23; ++i) (i < 12 ? first : second).push_back({fmt::format("team-{:02}", i), fmt::format("T{}", i)});
  // The same team listed again in a later project is searched in the earlier one only.
  second.push_back({"team-00", "T0 again"});
  teams.team_lists["a"] = {0, first};
  teams.team_lists["b"] = {0, second};
  teams.cursor = 20;
  auto batch = teams.next_team_batch({"a", "b", "c"});
  std::vector<std::string> ids;
  for (const auto& [project, id, name] : batch) ids.push_back(id + "@" + project);
  EXPECT_EQ(ids, (std::vector<std::string>{"team-20@b", "team-21@b", "team-22@b", "team-00@a", "team-01@a",
                                           "team-02@a", "team-03@a", "team-04@a", "team-05@a", "team-06@a"}));
  EXPECT_EQ(teams.cursor, 20u);
  EXPECT_TRUE(teams.next_team_batch({"c"}).empty());
}

// The rate headers are machine-written: a user who runs the desktop in German still gets a quiet
// period from "2.5" seconds and from an HTTP date with English names.
TEST(AzureRotation, QuietPeriodsReadTheSameInAnyLanguage) {
  kivo::test::GermanLocale german;
  if (!german.ok()) GTEST_SKIP() << "no German locale can be built here";
  const std::uint64_t now = 1'700'000'000'000;
  EXPECT_EQ(azure::quiet_length({{"x-ratelimit-delay", "2.5"}}, now), 60'000);
  EXPECT_EQ(azure::quiet_length({{"x-ratelimit-delay", "90.5"}}, now), 90'500);
  EXPECT_EQ(azure::quiet_length({{"retry-after", "Tue, 14 Nov 2023 22:18:20 GMT"}}, now), 300'000);
}

TEST(AzureRotation, QuietPeriodsFromRateHeaders) {
  const std::uint64_t now = 1'700'000'000'000;
  struct Case {
    http::Headers headers;
    std::optional<std::uint64_t> quiet;
  };
  std::vector<Case> cases = {
      {{{"retry-after", "5"}}, 60'000},
      {{{"retry-after", " 120 "}}, 120'000},
      {{{"retry-after", "1.5"}}, 60'000},
      // Not a number of seconds not below 0, nor a date: the next rules decide.
      {{{"retry-after", "-1"}}, std::nullopt},
      {{{"retry-after", "-1"}, {"x-ratelimit-delay", "90"}}, 90'000},
      {{{"retry-after", "Tue, 14 Nov 2023 22:13:20 GMT"}}, 60'000},  // in the past
      {{{"retry-after", "Tue, 14 Nov 2023 22:18:20 GMT"}}, 300'000},
      {{{"retry-after", "12\x01"}}, std::nullopt},
      {{{"x-ratelimit-delay", "0"}}, std::nullopt},
      {{{"x-ratelimit-delay", "2"}}, 60'000},
      {{{"x-ratelimit-remaining", "50"}, {"x-ratelimit-limit", "500"}}, std::nullopt},
      {{{"x-ratelimit-remaining", "49"}, {"x-ratelimit-limit", "500"}}, 60'000},
      {{{"x-ratelimit-remaining", "49"}, {"x-ratelimit-limit", "500"}, {"x-ratelimit-reset", "1700000600"}}, 600'000},
      {{{"x-ratelimit-remaining", "49"}, {"x-ratelimit-limit", "500"}, {"x-ratelimit-reset", "1700000030"}}, 60'000},
      {{{"x-ratelimit-remaining", "x"}, {"x-ratelimit-limit", "500"}}, std::nullopt},
      {{{"x-ratelimit-remaining", "1"}, {"x-ratelimit-limit", "0"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& [k, v] : c.headers) label += k + "=" + v + " ";
    EXPECT_EQ(azure::quiet_length(c.headers, now), c.quiet) << label;
  }
  // A quiet period never shortens an earlier, longer one.
  http::Http client = http::Http::with_timeout(std::chrono::seconds(1));
  http::Auth auth;
  const auto id = next_account();
  azure::Azure az{&client, &auth, "dev.azure.com", id, "7.1", [&] { return now; }};
  az.note_rate({{"retry-after", "600"}});
  az.note_rate({{"retry-after", "5"}});
  azure::with_inbox(az.account_id, [&](InboxRot& r) { EXPECT_EQ(r.quiet_until, now + 600'000); });
}

// The sections' input for the user Dana of the organisation "acme", read at one moment,
// searching the projects given.
azure::SectionInput dana_in(std::vector<std::string> projects) {
  azure::SectionInput in;
  in.me = {kUser, "dana@acme.test", "Dana"};
  in.org = in.root = "acme";
  in.host = "dev.azure.com";
  in.account_id = "acc";
  in.t0 = 10'000'000;
  in.candidates = std::move(projects);
  return in;
}

// The user's vote is read from the first reviewer entry that is the user (by id, in any
// case); a vote that is no whole number within the signed 64-bit range counts as none.
TEST(AzureSections, TheUsersVote) {
  struct Case {
    Json pr;
    std::int64_t want;
  };
  const std::vector<Case> cases = {
      {{{"reviewers", {reviewer("aaaa-1", 10)}}}, 10},
      {{{"reviewers", {reviewer("BBBB-2", 10), reviewer(kUser, -5), reviewer(kUser, 10)}}}, -5},
      {{{"reviewers", {{{"id", kUser}}}}}, 0},
      {{{"reviewers", {{{"id", kUser}, {"vote", "10"}}}}}, 0},
      {{{"reviewers", {{{"id", kUser}, {"vote", 2.5}}}}}, 0},
      {{{"reviewers", {{{"id", kUser}, {"vote", 9223372036854775807LL}}}}}, 9223372036854775807LL},
      {{{"reviewers", {{{"id", kUser}, {"vote", 9223372036854775808ULL}}}}}, 0},
      {{{"reviewers", {{{"id", ""}, {"vote", 10}}}}}, 0},
      {{{"reviewers", "none"}}, 0},
      {Json::object(), 0},
      {Json::array({reviewer(kUser, 10)}), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(azure::my_vote(c.pr, kUser), c.want) << c.pr.dump();
  EXPECT_EQ(azure::my_vote({{"reviewers", {reviewer("", 10)}}}, ""), 0);

  // Such a vote leaves a review request standing, the user's own and one through a team.
  const std::string team = "0123456789abcdef0123456789abcdef";
  Json beyond = {{"id", kUser}, {"vote", 9223372036854775808ULL}};
  auto in = dana_in({"web"});
  in.hits["web"].fetched_at = in.t0;
  in.hits["web"].reviewing = {pr("web", 1, {{"reviewers", {beyond}}})};
  in.team_hits[team] = {"web", "Core", {pr("web", 2, {{"reviewers", {reviewer(team, 0, {{"votedFor", {beyond}}})}}})}, in.t0,
                        false};
  std::vector<std::string> shown;
  auto sections = azure::build_sections(in);
  for (const auto& p : sections[0].items) shown.push_back(fmt::format("{}{}", p.number, p.via ? "@" + *p.via : ""));
  EXPECT_EQ(shown, (std::vector<std::string>{"1", "2@Core"}));
}

// A search that came back full may have left pull requests out: the two sections it feeds
// say so, whether it was the project's own search or a team's.
TEST(AzureSections, AFullSearchMarksTheSectionsTruncated) {
  for (bool team : {false, true}) {
    auto in = dana_in({"web"});
    in.hits["web"].fetched_at = in.t0;
    if (team) in.team_hits["0123456789abcdef0123456789abcdef"] = {"web", "Core", {}, in.t0, true};
    else in.hits["web"].capped = true;
    auto s = azure::build_sections(in);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(s[i].truncated, i == 0 || i == 3) << s[i].id << " team " << team;
    // Every candidate was read just now: no progress note.
    EXPECT_EQ(s[0].notes.size(), 1u);
    EXPECT_TRUE(s[3].notes.empty());
  }
}

TEST(AzureSections, VotesDraftsDecisionsTeamsAndNotes) {
  auto in = dana_in({"web", "api"});
  auto& web = in.hits["web"];
  web.fetched_at = in.t0;
  web.reviewing = {pr("web", 1, {{"reviewers", {reviewer(kUser, 0)}}}),
                   pr("web", 2, {{"reviewers", {reviewer("aaaa-1", 10)}}}),  // voted, any case
                   pr("web", 3, {{"reviewers", {reviewer(kUser, -5)}}}), pr("web", 4)};
  Json mine = {{"createdBy", {{"id", kUser}}}};
  auto own = [&](int n, Json extra) {
    auto j = mine;
    j.update(extra);
    return pr("web", n, j);
  };
  web.created = {own(10, {{"isDraft", true}, {"reviewers", {reviewer("X", 10)}}}),
                 own(11, {{"reviewers", {reviewer("X", 10)}}}), own(12, {{"reviewers", {reviewer("X", -10)}}}),
                 own(13, Json::object()), own(14, {{"reviewers", {reviewer("X", 0)}}})};
  auto& api = in.hits["api"];
  api.fetched_at = in.t0 - 100;
  api.reviewing = {pr("api", 20, {{"reviewers", {reviewer(kUser, 10)}}})};
  const std::string team = "0123456789abcdef0123456789abcdef";
  auto team_reviewer = [&](int vote) {
    return reviewer(team, 0, {{"votedFor", {reviewer(kUser, vote)}}});
  };
  // 1 is also a team request: shown once, without the team. 20 was voted on in a scan newer
  // than the team search. 21 was voted for the team. 22 is the user's own. 23 and 24 stay.
  in.team_hits[team] = {"api",
                        "Core",
                        {pr("web", 1), pr("api", 20), pr("api", 21, {{"reviewers", {team_reviewer(5)}}}),
                         pr("api", 22, mine), pr("api", 23, {{"reviewers", {team_reviewer(0)}}}), pr("api", 24)},
                        in.t0 - 200,
                        false};
  // Team results of a project that is no candidate are not shown.
  in.team_hits["ffffffffffffffffffffffffffffffff"] = {"elsewhere", "Other", {pr("elsewhere", 30)}, in.t0, false};
  auto s = azure::build_sections(in);
  auto numbers = [&](std::size_t i) {
    std::vector<std::string> out;
    for (const auto& p : s[i].items) out.push_back(fmt::format("{}{}", p.number, p.via ? "@" + *p.via : ""));
    return out;
  };
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].id, "needsReview");
  EXPECT_EQ(numbers(0), (std::vector<std::string>{"1", "4", "23@Core", "24@Core"}));
  EXPECT_EQ(s[0].total, 4u);
  EXPECT_EQ(numbers(1), (std::vector<std::string>{"12"}));
  EXPECT_EQ(numbers(2), (std::vector<std::string>{"11"}));
  EXPECT_EQ(numbers(3), (std::vector<std::string>{"13", "14"}));
  EXPECT_EQ(numbers(4), (std::vector<std::string>{"10"}));
  // Every candidate read in the last half hour: no progress note, not truncated.
  ASSERT_EQ(s[0].notes.size(), 1u);
  EXPECT_EQ(s[0].notes[0].text, "Azure DevOps: team review requests only — requests through security groups are not listed");
  EXPECT_FALSE(s[0].notes[0].at);
  EXPECT_TRUE(s[3].notes.empty());
  EXPECT_FALSE(s[0].truncated);

  // A team search newer than the scan that saw the vote shows the request through the team.
  in.team_hits[team].fetched_at = in.t0;
  s = azure::build_sections(in);
  EXPECT_EQ(numbers(0), (std::vector<std::string>{"1", "4", "20@Core", "23@Core", "24@Core"}));

  // A project list restricts to those repositories.
  in.projects = std::vector<std::string>{"acme/web/other"};
  s = azure::build_sections(in);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(s[i].items.empty()) << s[i].id;
  in.projects.reset();

  // 120 candidates of which 25 were read in the last half hour.
  in.candidates = names(120);
  in.hits.clear();
  in.team_hits.clear();
  for (int i = 0; i < 120; ++i) in.hits[in.candidates[i]].fetched_at = i < 25 ? in.t0 - 60'000 : in.t0 - 2'000'000;
  s = azure::build_sections(in);
  for (std::size_t i : {0u, 3u}) {
    EXPECT_EQ(s[i].notes.front().text, "acme: 25 of 120 projects read so far");
    EXPECT_EQ(s[i].notes.front().at, in.t0);
    EXPECT_TRUE(s[i].truncated);
  }
  EXPECT_FALSE(s[1].truncated);
  EXPECT_TRUE(s[1].notes.empty());

  // No candidates: nothing, only the team note, truncated only when partial.
  in.candidates.clear();
  s = azure::build_sections(in);
  EXPECT_EQ(s[0].notes.size(), 1u);
  EXPECT_FALSE(s[0].truncated);
  in.partial = true;
  EXPECT_TRUE(azure::build_sections(in)[3].truncated);
}

// -- whole calls against the fake --------------------------------------------------------------

struct Org {
  explicit Org(std::string org = "acme") : name(std::move(org)) {
    http::TestHooks hooks;
    hooks.ca_file = testing::fake_certs().ca;
    hooks.connect_to = {"dev.azure.com:443:127.0.0.1:" + std::to_string(fake.port())};
    client.set_test_hooks(hooks);
    auth.id = next_account();
    auth.token = "azpat-inbox-0123456789abcdef";
    auth.user = "";
    auth.origin = *http::Origin::of("https://dev.azure.com");
    auth.org = "/" + name + "/";
  }
  azure::Azure az() { return azure::Azure{&client, &auth, "dev.azure.com", auth.id, "7.1", [this] { return clock; }}; }
  // The requests since the last look.
  std::vector<std::string> seen() {
    std::vector<std::string> out;
    auto all = fake.journal();
    for (std::size_t i = read; i < all.size(); ++i) out.push_back(all[i]["path"].get<std::string>());
    read = all.size();
    return out;
  }
  std::size_t read = 0;
  std::string search(const std::string& project, const std::string& criterion, const std::string& id = kUser) {
    return fmt::format("/{}/{}/_apis/git/pullrequests?searchCriteria.{}={}&searchCriteria.status=active&$top=50&api-version=7.1",
                       name, project, criterion, id);
  }
  std::string team_list(const std::string& project) {
    return fmt::format("/{}/_apis/projects/{}/teams?$mine=true&$top=5&api-version=7.1", name, project);
  }
  std::string name;
  std::uint64_t clock = http::now_millis();
  testing::FakeHost fake{"scripted", true};
  http::Http client = http::Http::with_timeout(std::chrono::seconds(10));
  http::Auth auth;
};

Json route(const std::string& path, Json answer, int status = 200, Json headers = Json::object()) {
  return {{"method", "GET"}, {"path", path}, {"status", status}, {"json", std::move(answer)}, {"headers", std::move(headers)}};
}

Json connection() { return {{"authenticatedUser", {{"id", kUser}, {"providerDisplayName", "Dana"}}}}; }

// The organisation's projects, p000 newest, as pages of 100 joined by continuation tokens.
Json project_pages(Org& o, int count) {
  Json routes = Json::array();
  for (int page = 0; page * 100 < count; ++page) {
    Json value = Json::array();
    for (int i = page * 100; i < std::min(count, page * 100 + 100); ++i)
      value.push_back({{"name", fmt::format("P{:03}", i)},
                       {"lastUpdateTime", fmt::format("2026-01-01T{:02}:{:02}:00Z", 23 - i / 60, 59 - i % 60)}});
    std::string path = fmt::format("/{}/_apis/projects?$top=100{}&api-version=7.1", o.name,
                                   page == 0 ? "" : fmt::format("&continuationToken=tok{}", page));
    Json headers = Json::object();
    if ((page + 1) * 100 < count) headers["x-ms-continuationtoken"] = fmt::format("tok{}", page + 1);
    routes.push_back(route(path, {{"value", value}}, 200, headers));
  }
  return routes;
}

std::vector<std::string> searched(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    if (p.find("searchCriteria.reviewerId=" + kUser) == std::string::npos) continue;
    auto start = p.find('/', 1) + 1;
    out.push_back(p.substr(start, p.find('/', start) - start));
  }
  return out;
}

int count_of(const std::vector<std::string>& paths, const std::string& part) {
  int n = 0;
  for (const auto& p : paths) n += p.find(part) != std::string::npos;
  return n;
}

TEST(AzureInbox, ReadsAHundredAndTwentyProjectsTenAtATime) {
  Org o;
  const std::string team = "0123456789abcdef0123456789abcdef";
  Json routes = Json::array({route("/acme/_apis/connectionData", connection()),
                             route(o.search("p001", "reviewerId"), {{"value", {pr("P001", 7)}}}),
                             route(o.search("p002", "creatorId"),
                                   {{"value", {pr("P002", 8, {{"createdBy", {{"id", kUser}}}, {"isDraft", true}})}}}),
                             route(o.team_list("p003"), {{"value", {{{"id", team}, {"name", "Core"}}, {{"id", "abcd"}}}}}),
                             route(o.search("p003", "reviewerId", team), {{"value", {pr("P003", 9)}}})});
  for (auto& r : project_pages(o, 120)) routes.push_back(r);
  routes.push_back({{"prefix", "/acme/_apis/projects/"}, {"json", {{"value", Json::array()}}}});
  routes.push_back({{"prefix", "/acme/"}, {"json", {{"value", Json::array()}}}});
  o.fake.script(routes);

  auto az = o.az();
  auto first = az.inbox(std::nullopt, false);
  ASSERT_TRUE(first) << first.error().to_string();
  auto paths = o.seen();
  EXPECT_EQ(count_of(paths, "/_apis/projects?"), 2);  // two pages, 120 names
  EXPECT_EQ(searched(paths), names(10));
  EXPECT_EQ(count_of(paths, "searchCriteria.creatorId="), 10);
  EXPECT_EQ(count_of(paths, "/teams?"), 10);  // the first call reads the teams
  EXPECT_EQ(count_of(paths, "searchCriteria.reviewerId=" + team), 1);
  const auto& s = *first;
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].notes.front().text, "acme: 10 of 120 projects read so far");
  EXPECT_EQ(s[0].notes.front().at, o.clock);
  EXPECT_EQ(s[3].notes.front().text, "acme: 10 of 120 projects read so far");
  EXPECT_TRUE(s[0].truncated);
  EXPECT_TRUE(s[3].truncated);
  ASSERT_EQ(s[0].items.size(), 2u);
  EXPECT_EQ(s[0].items[0].key, "dev.azure.com/acme/p001/repo#7");
  EXPECT_EQ(s[0].items[1].via, "Core");
  ASSERT_EQ(s[4].items.size(), 1u);
  EXPECT_EQ(s[4].items[0].key, "dev.azure.com/acme/p002/repo#8");

  // The next call reads the next ten projects; no list (younger than an hour), no teams.
  o.clock += 60'000;
  auto second = az.inbox(std::nullopt, false);
  ASSERT_TRUE(second) << second.error().to_string();
  paths = o.seen();
  EXPECT_EQ(count_of(paths, "/_apis/projects?"), 0);
  auto want = names(20);
  EXPECT_EQ(searched(paths), std::vector<std::string>(want.begin() + 10, want.end()));
  EXPECT_EQ(count_of(paths, "/teams?") + count_of(paths, team), 0);
  EXPECT_EQ((*second)[0].notes.front().text, "acme: 20 of 120 projects read so far");
  // What the first call found is still shown.
  EXPECT_EQ((*second)[0].items.size(), 2u);

  // Forced: 25 projects, and the team phase runs again (team lists are younger than 30 min).
  o.clock += 60'000;
  auto forced = az.inbox(std::nullopt, true);
  ASSERT_TRUE(forced);
  paths = o.seen();
  EXPECT_EQ(searched(paths).size(), 25u);
  EXPECT_EQ(searched(paths).front(), "p020");
  EXPECT_EQ(count_of(paths, "/teams?"), 25);  // the scanned projects' teams were never read
  EXPECT_EQ(count_of(paths, "searchCriteria.reviewerId=" + team), 1);
  EXPECT_EQ((*forced)[0].notes.front().text, "acme: 45 of 120 projects read so far");

  // An hour later the project list is read again.
  o.clock += 3'600'000;
  ASSERT_TRUE(az.inbox(std::nullopt, false));
  paths = o.seen();
  EXPECT_EQ(count_of(paths, "/_apis/projects?"), 2);
}

TEST(AzureInbox, AVanishedProjectIsForgottenAndTheScanGoesOn) {
  Org o;
  auto az = o.az();
  azure::remember_project(az.account_id, "p001");
  azure::remember_project(az.account_id, "p000");
  azure::remember_linked(az.account_id, "acme/p001/repo");
  Json routes = Json::array({route("/acme/_apis/connectionData", connection()),
                             route(o.search("p001", "reviewerId"), {{"message", "gone"}}, 404)});
  for (auto& r : project_pages(o, 3)) routes.push_back(r);
  routes.push_back({{"prefix", "/acme/"}, {"json", {{"value", Json::array()}}}});
  o.fake.script(routes);
  auto got = az.inbox(std::nullopt, false);
  ASSERT_TRUE(got) << got.error().to_string();
  auto paths = o.seen();
  EXPECT_EQ(searched(paths), (std::vector<std::string>{"p001", "p000", "p002"}));
  EXPECT_EQ(count_of(paths, "p001/_apis/git/pullrequests?searchCriteria.creatorId"), 0);
  EXPECT_TRUE((*got)[0].truncated);
  auto [linked, remembered] = azure::with_caches(az.account_id);
  EXPECT_TRUE(linked.empty());
  EXPECT_EQ(remembered, (std::vector<std::string>{"p000"}));
  azure::with_inbox(az.account_id, [&](InboxRot& r) {
    EXPECT_EQ(r.hits["p001"].fetched_at, o.clock);
    EXPECT_TRUE(r.hits["p001"].reviewing.empty());
  });
}

TEST(AzureInbox, RetryAfterStartsAQuietPeriodForTeamRequests) {
  Org o;
  auto az = o.az();
  // A successful answer asking for quiet: the first call's team phase is skipped.
  Json routes = Json::array({route("/acme/_apis/connectionData", connection()),
                             route(o.search("p000", "creatorId"), {{"value", Json::array()}}, 200, {{"retry-after", "120"}})});
  routes[1]["times"] = 1;
  for (auto& r : project_pages(o, 2)) routes.push_back(r);
  routes.push_back({{"prefix", "/acme/"}, {"json", {{"value", Json::array()}}}});
  o.fake.script(routes);
  ASSERT_TRUE(az.inbox(std::nullopt, false));
  auto paths = o.seen();
  EXPECT_EQ(searched(paths).size(), 2u);
  EXPECT_EQ(count_of(paths, "/teams?"), 0);
  azure::with_inbox(az.account_id, [&](InboxRot& r) { EXPECT_EQ(r.quiet_until, o.clock + 120'000); });
  // Even forced, no team request inside the quiet period; project searches go on.
  o.clock += 60'000;
  ASSERT_TRUE(az.inbox(std::nullopt, true));
  paths = o.seen();
  EXPECT_EQ(searched(paths).size(), 2u);
  EXPECT_EQ(count_of(paths, "/teams?"), 0);
  o.clock += 61'000;
  ASSERT_TRUE(az.inbox(std::nullopt, true));
  EXPECT_EQ(count_of(o.seen(), "/teams?"), 2);

  // A rate error on a project search: the quiet period takes its retry time, the call fails.
  Org limited;
  auto lz = limited.az();
  Json again = Json::array({route("/acme/_apis/connectionData", connection()),
                            route(limited.search("p001", "reviewerId"), {{"message", "slow down"}}, 429,
                                  {{"retry-after", "600"}})});
  for (auto& r : project_pages(limited, 3)) again.push_back(r);
  again.push_back({{"prefix", "/acme/"}, {"json", {{"value", Json::array()}}}});
  limited.fake.script(again);
  auto failed = lz.inbox(std::nullopt, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ForgeError::Kind::Rate);
  azure::with_inbox(lz.account_id, [&](InboxRot& r) {
    EXPECT_EQ(r.quiet_until, failed.error().retry_at * 1000);
    EXPECT_GE(r.quiet_until, limited.clock + 590'000);
    // The project searched before the refusal keeps its results for the next call.
    EXPECT_TRUE(r.hits.count("p000"));
  });
  EXPECT_EQ(count_of(limited.seen(), "/teams?"), 0);
}

TEST(AzureInbox, ProjectListPagesTeamListsAndFailedTeamSearches) {
  // Full pages with tokens: five pages (500 names) and the list is truncated.
  {
    Org o;
    Json routes = Json::array();
    for (int page = 0; page < 7; ++page) {
      Json value = Json::array();
      for (int i = 0; i < 100; ++i) value.push_back({{"name", fmt::format("P{:03}", page * 100 + i)}});
      std::string token = page == 0 ? "" : fmt::format("&continuationToken=t{}", page);
      routes.push_back(route(fmt::format("/acme/_apis/projects?$top=100{}&api-version=7.1", token), {{"value", value}}, 200,
                             {{"x-ms-continuationtoken", fmt::format("t{}", page + 1)}}));
    }
    o.fake.script(routes);
    auto got = o.az().projects();
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(got->first.size(), 500u);
    EXPECT_TRUE(got->second);
    EXPECT_EQ(count_of(o.seen(), "/_apis/projects?"), 5);
  }
  // A token of 513 bytes, or with a byte that is not visible ASCII, ends the listing untruncated.
  for (std::string token : {std::string(513, 'a'), std::string("ab\xc3\xa9" "cd")}) {
    Org o;
    o.fake.script(Json::array({route("/acme/_apis/projects?$top=100&api-version=7.1",
                                     {{"value", {{{"name", "Web App"}}, {{"id", "no name"}}}}}, 200,
                                     {{"x-ms-continuationtoken", token}})}));
    auto got = o.az().projects();
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(got->first, (std::vector<std::string>{"web%20app"}));
    EXPECT_FALSE(got->second);
    EXPECT_EQ(o.seen().size(), 1u);
  }
  // Team lists: short or non-hex ids skipped, a missing name is "a team", at most 5 kept.
  {
    Org o;
    Json value = Json::array({{{"id", "abcd"}, {"name", "Short"}},
                              {{"id", "0123456789abcdef0123456789abcdeg"}, {"name", "Not hex"}},
                              {{"id", "00000000-0000-0000-0000-000000000001"}}});
    for (int i = 2; i <= 9; ++i) value.push_back({{"id", fmt::format("00000000-0000-0000-0000-00000000000{}", i)}, {"name", fmt::format("T{}", i)}});
    o.fake.script(Json::array({route(o.team_list("web"), {{"value", value}})}));
    auto got = o.az().teams("web");
    ASSERT_TRUE(got) << got.error().to_string();
    std::vector<std::string> teams;
    for (const auto& t : got->second) teams.push_back(t.name);
    EXPECT_EQ(teams, (std::vector<std::string>{"a team", "T2", "T3", "T4", "T5"}));
  }
  // A team search answering 500 skips that team; the rest are searched and the cursor moves
  // by the number started.
  {
    Org o;
    auto az = o.az();
    std::vector<std::string> ids = {"11111111111111111111111111111111", "22222222222222222222222222222222",
                                    "33333333333333333333333333333333"};
    Json teams = Json::array();
    for (std::size_t i = 0; i < ids.size(); ++i) teams.push_back({{"id", ids[i]}, {"name", fmt::format("T{}", i)}});
    Json routes = Json::array({route("/acme/_apis/connectionData", connection()), route(o.team_list("web"), {{"value", teams}}),
                               route(o.search("web", "reviewerId", ids[0]), {{"message", "boom"}}, 500),
                               route(o.search("web", "reviewerId", ids[2]), {{"value", {pr("web", 3)}}}),
                               {{"prefix", "/acme/"}, {"json", {{"value", Json::array()}}}}});
    o.fake.script(routes);
    auto got = az.inbox(std::vector<std::string>{"acme/web/repo"}, false);
    ASSERT_TRUE(got) << got.error().to_string();
    auto paths = o.seen();
    for (const auto& id : ids) EXPECT_EQ(count_of(paths, "reviewerId=" + id), 1) << id;
    azure::with_inbox(az.account_id, [&](InboxRot& r) {
      EXPECT_EQ(r.cursor, 3u);
      EXPECT_FALSE(r.team_hits.count(ids[0]));
      EXPECT_TRUE(r.team_hits.count(ids[1]));
    });
    ASSERT_EQ((*got)[0].items.size(), 1u);
    EXPECT_EQ((*got)[0].items[0].via, "T2");
  }
}

TEST(AzureInbox, AProjectScopeNamesTheCandidates) {
  Org o;
  Json routes = Json::array({route("/acme/_apis/connectionData", connection()),
                             {{"prefix", "/acme/"}, {"json", {{"value", Json::array()}}}}});
  o.fake.script(routes);
  auto az = o.az();
  auto got = az.inbox(std::vector<std::string>{"acme/web/site", "ACME/web/other", "contoso/web/site"}, false);
  ASSERT_TRUE(got) << got.error().to_string();
  auto paths = o.seen();
  EXPECT_EQ(searched(paths), (std::vector<std::string>{"web"}));
  EXPECT_EQ(count_of(paths, "/_apis/projects?"), 0);
  EXPECT_FALSE((*got)[0].truncated);

  // An empty scope: only the identity (already known now) is read, and nothing is shown.
  auto empty = az.inbox(std::vector<std::string>{}, false);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(searched(o.seen()).empty());
  for (const auto& s : *empty) EXPECT_TRUE(s.items.empty());
  EXPECT_EQ((*empty)[0].notes.size(), 1u);
}

TEST(AzureInbox, AnUnchangedSearchIsReadAgainInFull) {
  Org o;
  auto tagged = [](Json r) {
    r["etag"] = "auto";
    return r;
  };
  Json routes = Json::array({route("/acme/_apis/connectionData", connection()),
                             tagged(route(o.search("web", "reviewerId"), {{"value", {pr("WEB", 7)}}})),
                             tagged(route(o.search("web", "creatorId"), {{"value", {pr("WEB", 8, {{"createdBy", {{"id", kUser}}}})}}})),
                             {{"prefix", "/acme/"}, {"json", {{"value", Json::array()}}}}});
  o.fake.script(routes);
  auto az = o.az();
  const std::vector<std::string> scope = {"acme/web/repo"};
  auto first = az.inbox(scope, false);
  ASSERT_TRUE(first) << first.error().to_string();
  o.seen();
  o.clock += 60'000;
  auto before = o.fake.journal().size();
  auto second = az.inbox(scope, false);
  ASSERT_TRUE(second) << second.error().to_string();
  // Both searches went out again as plain reads, though the host gave entity tags before.
  auto all = o.fake.journal();
  int searches = 0;
  for (std::size_t i = before; i < all.size(); ++i)
    if (all[i]["path"].get<std::string>().find("searchCriteria.") != std::string::npos) {
      EXPECT_FALSE(all[i]["headers"].contains("if-none-match")) << all[i]["path"];
      ++searches;
    }
  EXPECT_EQ(searches, 2);
  // The same answers give the same sections.
  ASSERT_EQ(second->size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    ASSERT_EQ((*second)[i].items.size(), (*first)[i].items.size()) << i;
    for (std::size_t k = 0; k < (*first)[i].items.size(); ++k) EXPECT_EQ((*second)[i].items[k].key, (*first)[i].items[k].key);
  }
  ASSERT_EQ((*second)[0].items.size(), 1u);
  EXPECT_EQ((*second)[0].items[0].key, "dev.azure.com/acme/web/repo#7");
  // A changed answer shows in the next call's sections: the user's vote takes #7 out of the
  // review section and #9 comes in; the unchanged list of the user's own stays as it was.
  routes[1] = tagged(route(o.search("web", "reviewerId"),
                           {{"value", {pr("WEB", 7, {{"reviewers", {reviewer(kUser, 10)}}}), pr("WEB", 9)}}}));
  o.fake.script(routes);
  o.clock += 60'000;
  auto third = az.inbox(scope, false);
  ASSERT_TRUE(third) << third.error().to_string();
  ASSERT_EQ((*third)[0].items.size(), 1u);
  EXPECT_EQ((*third)[0].items[0].key, "dev.azure.com/acme/web/repo#9");
  ASSERT_EQ((*third)[3].items.size(), 1u);
  EXPECT_EQ((*third)[3].items[0].key, "dev.azure.com/acme/web/repo#8");
  // Another project filter reads the same kept answers into sections of its own.
  auto none = az.inbox(std::vector<std::string>{"acme/web/other"}, false);
  ASSERT_TRUE(none) << none.error().to_string();
  for (const auto& s : *none) EXPECT_TRUE(s.items.empty()) << s.id;
  auto again = az.inbox(scope, false);
  ASSERT_TRUE(again) << again.error().to_string();
  ASSERT_EQ((*again)[0].items.size(), 1u);
  EXPECT_EQ((*again)[0].items[0].key, "dev.azure.com/acme/web/repo#9");
}

}  // namespace
}  // namespace kivo::forge

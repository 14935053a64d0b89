// The GitLab client: its addresses and GraphQL rules, the readers of merge requests, notes and
// diff positions, the patch built from diff entries, and the reads of a merge request against
// the GitLab fake (detail with approvals, files with content keys, conversations with drafts,
// the pending-review state and the summary note's correction).
#include <gtest/gtest.h>

#include "../support/fake_host.hpp"
#include "../support/git.hpp"
#include "../support/temp_dir.hpp"
#include "forge/diff/readers.hpp"
#include "forge/dispatch/workflow.hpp"
#include "forge/outbox/arms.hpp"
#include "forge/providers/gitlab/pulls.hpp"
#include "forge/review/review.hpp"
#include "platform/crypto/hash.hpp"

namespace kivo::forge {
namespace {

using Json = nlohmann::json;

// Holds what a GitLab value needs to talk to the fake: the address with its port, an account token
// and an HTTP client. The token's origin is built from the same host, with plain http because the
// fake listens on the loopback address.
struct Client {
  explicit Client(testing::FakeHost& fake) : host("127.0.0.1:" + std::to_string(fake.port())) {
    auth.id = "gl-00000001";
    auth.token = "glpat-unit-0123456789";
    auth.origin = *http::Origin::of("http://" + host);
  }
  // The returned value points at this object's http and auth members, so the Client must outlive
  // it.
  gitlab::GitLab gl() { return gitlab::GitLab{&http, &auth, host, auth.id}; }
  // Number 7 is the merge request that the fake serves by default in these tests; 8 is used for
  // one that is not found.
  model::PrKey key(std::uint64_t n = 7) { return *model::PrKey::parse(host + "/g/sub/app#" + std::to_string(n)); }
  std::string host;
  http::Auth auth;
  http::Http http = http::Http::with_timeout(std::chrono::seconds(10));
};

// Puts an answer and a failure into one string, with "!" in front of a failure, so that a single
// table column can hold either.
std::string shown(const FResult<Json>& r) { return r ? r->dump() : "!" + r.error().to_string(); }

// The slashes inside the project path become %2F so that GitLab reads group, subgroup and name as
// one path segment; the dot stays as it is. No request is sent in this test, so the clients are
// there just to fill the pointers.
TEST(GitLabCore, AddressesEncodeTheProjectAsOneSegment) {
  http::Http h = http::Http::with_timeout(std::chrono::seconds(1));
  http::Auth a;
  gitlab::GitLab gl{&h, &a, "gitlab.example", "x"};
  auto key = *model::PrKey::parse("gitlab.example/a/b.c/d#12");
  EXPECT_EQ(*gl.mr_url(key), "https://gitlab.example/api/v4/projects/a%2Fb.c%2Fd/merge_requests/12");
  EXPECT_EQ(*gl.project_url(key), "https://gitlab.example/api/v4/projects/a%2Fb.c%2Fd");
  // The tilde is escaped as well, and the accented letter is escaped byte by byte in UTF-8, which
  // gives %C3%A9.
  EXPECT_EQ(gitlab::enc("a b+c~/é"), "a%20b%2Bc%7E%2F%C3%A9");
  // A localhost address gets plain http and keeps its port, unlike the https used for
  // gitlab.example above.
  gitlab::GitLab local{&h, &a, "localhost:8080", "x"};
  EXPECT_EQ(*local.mr_url(key), "http://localhost:8080/api/v4/projects/a%2Fb.c%2Fd/merge_requests/12");
  // A host name with a space is refused while the address is being built, so the error comes back
  // from mr_url itself and names the host.
  gitlab::GitLab bad{&h, &a, "Bad Host", "x"};
  EXPECT_EQ(bad.mr_url(key).error().to_string(), "bad:invalid host Bad Host");
}

// Errors are looked for at the top of the answer and then inside the named field. Their texts are
// joined with "; ": an object gives its message, a string gives itself, and an object without a
// message gives the word "error". An empty error list is no failure.
TEST(GitLabCore, GraphqlAnswersTheFieldOrItsJoinedErrors) {
  testing::FakeHost fake;
  Client c(fake);
  struct Case {
    Json answer;
    std::string want;
  } cases[] = {
      {{{"errors", {{{"message", "A"}}, "B", {{"x", 1}}}}}, "!bad:A; B; error"},
      // An empty first message still takes its place in the list.
      {{{"errors", {"", "B"}}}, "!bad:; B"},
      {{{"data", {{"mergeRequestSetDraft", {{"errors", Json::array()}, {"mergeRequest", {{"draft", true}}}}}}}},
       R"({"errors":[],"mergeRequest":{"draft":true}})"},
      {{{"data", {{"mergeRequestSetDraft", {{"errors", {"not allowed"}}}}}}}, "!bad:not allowed"},
      {{{"errors", Json::array()}, {"data", {{"mergeRequestSetDraft", 1}}}}, "1"},
      {{{"errors", nullptr}}, "null"},
      {Json::object(), "null"},
  };
  // The name passed as the last argument picks the member of "data" to return. If that member or
  // "data" itself is missing, the result is a JSON null and not a failure, as the last two cases
  // show.
  for (const auto& k : cases) {
    fake.script({{{"method", "POST"}, {"path", "/api/graphql"}, {"json", k.answer}}});
    EXPECT_EQ(shown(c.gl().gl_gql("mutation { x }", {{"v", 1}}, "mergeRequestSetDraft")), k.want) << k.answer.dump();
  }
  EXPECT_EQ(fake.journal()[0]["body"], R"({"query":"mutation { x }","variables":{"v":1}})");
}

// A comment id is a number with an optional "draft:" in front, and the pair's first half tells the
// two apart. A leading plus is accepted, while a minus, an inner space or a missing number is
// refused. 18446744073709551616 is one more than 64 bits can hold and must be refused, not wrapped
// to 0.
TEST(GitLabCore, IdsAndLineCountsAreReadStrictly) {
  struct Note {
    std::string text;
    std::string want;
  } notes[] = {{"draft:12", "draft 12"}, {"12", "note 12"},   {"+7", "note 7"},
               {"draft:", "!"},         {"draft", "!"},      {"-3", "!"},
               {"18446744073709551616", "!"}, {"", "!"},    {"1 2", "!"}};
  for (const auto& n : notes) {
    auto r = gitlab::note_id(n.text);
    std::string got = r ? (r->first ? "draft " : "note ") + std::to_string(r->second) : "!";
    EXPECT_EQ(got, n.want) << n.text;
    if (!r) {
      EXPECT_EQ(r.error().to_string(), "bad:invalid comment id");
    }
  }
  std::string id(40, 'a');
  EXPECT_TRUE(gitlab::discussion_id(id));
  EXPECT_TRUE(gitlab::discussion_id(std::string(40, 'F')));
  // One digit too few, one too many and a letter outside the hexadecimal range are each refused;
  // both letter cases passed above.
  for (std::string bad : {std::string(39, 'a'), std::string(41, 'a'), std::string(39, 'a') + "g"})
    EXPECT_EQ(gitlab::discussion_id(bad).error().to_string(), "bad:invalid thread id");
  // The additions are +b and +c, the deletions -a and --. Lines that begin with three equal signs
  // are taken for file headers and left out of the totals.
  EXPECT_EQ(gitlab::count_lines("--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n+c\r\n+++x\n--\n"),
            (std::pair<std::uint64_t, std::uint64_t>{2, 2}));
  // A username of the wrong type or a null user becomes "ghost", but an empty string is a string
  // and is kept as it is.
  EXPECT_EQ(gitlab::user_of(Json{{"username", 5}}).login, "ghost");
  EXPECT_EQ(gitlab::user_of(Json{{"username", ""}}).login, "");
  EXPECT_EQ(gitlab::user_of(nullptr).login, "ghost");
  // Path and diff are kept apart in the key. Simply joined, both pairs would read "ab", and a file
  // could be taken for one already viewed.
  EXPECT_NE(gitlab::content_key("a", "b"), gitlab::content_key("ab", ""));
}

TEST(GitLabSummary, MapsAMergeRequestRow) {
  Json mr = {{"references", {{"full", "group/sub/app!7"}}},
             {"web_url", "https://h/other/-/merge_requests/7"},
             {"iid", 7},
             {"title", "T"},
             {"author", nullptr},
             {"draft", "true"},
             {"state", "locked"},
             {"detailed_merge_status", "not_approved"},
             {"head_pipeline", {{"status", "waiting_for_resource"}}},
             {"user_notes_count", 3.0},
             {"sha", ""}};
  // The project comes from references.full, cut at the "!"; the web_url deliberately names another
  // project to show that it is not used when the reference is there.
  auto s = gitlab::map_summary(mr, "h", "acc");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->key, "h/group/sub/app#7");
  EXPECT_EQ(s->project, "group/sub/app");
  EXPECT_EQ(s->author.login, "ghost");
  // The draft flag must be a JSON boolean, so the string "true" does not count. The comment total
  // is as strict: 3.0 is a floating value and gives 0.
  EXPECT_FALSE(s->draft);
  // In a list row a locked merge request still counts as open, whereas map_merge_info reports it
  // as closed with a merge in progress.
  EXPECT_EQ(s->state, "open");
  EXPECT_EQ(s->review_decision, "reviewRequired");
  EXPECT_EQ(s->checks, "pending");
  EXPECT_EQ(s->comments, 0u);
  EXPECT_FALSE(s->head_sha);

  // Without references the project is taken from the web address, from after the host up to
  // "/-/merge_requests".
  Json by_url = {{"web_url", "https://h/group/app/-/merge_requests/7"}, {"iid", 7}, {"state", "merged"},
                 {"head_pipeline", {{"status", "canceled"}}}};
  auto u = gitlab::map_summary(by_url, "h", "acc");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->project, "group/app");
  EXPECT_EQ(u->author.login, "");  // no author member at all
  EXPECT_EQ(u->state, "merged");
  EXPECT_EQ(u->checks, "none");
  // A row needs a project and a whole, non-negative iid. The first row's address has no "/-/" part
  // to cut at; the others give the number as a string, below zero and with a fraction.
  for (Json bad : {Json{{"web_url", "https://h/group/app"}, {"iid", 7}},
                   Json{{"references", {{"full", "a!1"}}}, {"iid", "7"}},
                   Json{{"references", {{"full", "a!1"}}}, {"iid", -7}},
                   Json{{"references", {{"full", "a!1"}}}, {"iid", 7.5}}})
    EXPECT_FALSE(gitlab::map_summary(bad, "h", "acc")) << bad.dump();

  EXPECT_FALSE(gitlab::map_auto_merge({{"merge_when_pipeline_succeeds", false}}));
  // The flag alone makes an auto-merge entry. Squash being false does not name a method, and a
  // null merge_user gives nobody, so the three details stay unset and are not guessed.
  auto am = gitlab::map_auto_merge({{"merge_when_pipeline_succeeds", true}, {"squash", false}, {"merge_user", nullptr}});
  ASSERT_TRUE(am);
  EXPECT_FALSE(am->method || am->by || am->at);
  // A null in a user list keeps its place as "ghost", so the list does not get shorter. By
  // contrast, detail_users below returns one user for three entries, and labels_of takes just the
  // plain string.
  Json users = Json::array({nullptr, {{"username", "ann"}}});
  auto list = gitlab::users_of(&users);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].login + list[1].login, "ghostann");
  Json approved = Json::array({{{"user", nullptr}}, {{"id", 1}}, 5});
  ASSERT_EQ(gitlab::detail_users(&approved).size(), 1u);
  Json labels = Json::array({"bug", 3, {{"name", "x"}}});
  auto l = gitlab::labels_of(&labels);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].name, "bug");
}

// Derives the side and the line shown from the type: a deleted line sits on the left at its old
// number, added and context lines on the right at their new one. Pass 0 for a number that the line
// does not have. For example, at(Del, 7, 0) is left 7 and at(Ctx, 4, 5) is right 5.
model::LinePos at(model::LineType type, std::uint64_t old_line, std::uint64_t new_line) {
  model::LinePos p;
  p.type = type;
  p.old_line = old_line;
  p.new_line = new_line;
  p.side = type == model::LineType::Del ? model::Side::Left : model::Side::Right;
  p.line = type == model::LineType::Del ? old_line : new_line;
  return p;
}

TEST(GitLabPositions, LineCommentsCarryLineCodesAndRanges) {
  // The start commit is unset on purpose: the position must then repeat the base commit as
  // start_sha, as the expected text below shows.
  gitlab::DiffRefs refs{"head", "base", std::nullopt};
  model::FileAnchor file{"a.txt", std::nullopt, true};
  EXPECT_EQ(gitlab::position(file, refs).error().to_string(), "bad:file comments are not supported by this code host");

  // An added line sends new_line alone, a deleted one old_line alone, and a context line both.
  // Without an old path the new path is sent for both names. The text comparison is stable because
  // nlohmann::json sorts the keys.
  model::LineAnchor added{"a.txt", std::nullopt, at(model::LineType::Add, 0, 12), std::nullopt};
  EXPECT_EQ(gitlab::position(added, refs)->dump(),
            R"({"base_sha":"base","head_sha":"head","new_line":12,"new_path":"a.txt","old_path":"a.txt",)"
            R"("position_type":"text","start_sha":"base"})");
  model::LineAnchor removed{"b.txt", "old.txt", at(model::LineType::Del, 7, 0), std::nullopt};
  auto r = *gitlab::position(removed, {"h", "b", "s"});
  EXPECT_EQ(r["old_line"], 7);
  EXPECT_FALSE(r.contains("new_line"));
  EXPECT_EQ(r["old_path"], "old.txt");
  EXPECT_EQ(r["start_sha"], "s");
  model::LineAnchor ctx{"a.txt", std::nullopt, at(model::LineType::Ctx, 4, 5), std::nullopt};
  auto c = *gitlab::position(ctx, refs);
  EXPECT_EQ(c["old_line"], 4);
  EXPECT_EQ(c["new_line"], 5);

  // GitLab's line codes begin with the SHA-1 of the file path, followed by the old and the new
  // line number. This is that hash for a.txt, checked against the crypto helper before the codes
  // are built from it.
  const std::string sha = "cfc7b4885384957ae445bc14914d4588f607651c";
  EXPECT_EQ(crypto::sha1_hex("a.txt"), sha);
  // The third member is the line where the range ends, 12, and the fourth the line where it
  // starts, 10. The hash is taken from the new path although an old one is given.
  model::LineAnchor range{"a.txt", "was.txt", at(model::LineType::Add, 0, 12), at(model::LineType::Add, 0, 10)};
  auto lr = (*gitlab::position(range, refs))["line_range"];
  // A number the line lacks is written as 0 inside the line code but as null in old_line, so the
  // two must not be built from one value.
  EXPECT_EQ(lr["start"].dump(), R"({"line_code":")" + sha + R"(_0_10","new_line":10,"old_line":null,"type":"new"})");
  EXPECT_EQ(lr["end"]["line_code"], sha + "_0_12");
  // A deleted line is marked "old" and has no new line number.
  auto del = gitlab::range_end("a.txt", at(model::LineType::Del, 3, 0));
  EXPECT_EQ(del["type"], "old");
  EXPECT_TRUE(del["new_line"].is_null());
}

// The new line decides if it is there and puts the thread on the right with the new path;
// otherwise the old line and old path are used on the left. A start equal to the line itself is
// dropped, so a comment on a single line does not look like a range: 5 with start 5 gives no
// start.
TEST(GitLabPositions, ThreadFieldsAreReadBack) {
  struct Case {
    Json position;
    std::string want;  // line/side/path/start
  } cases[] = {
      {{{"new_line", 5}, {"new_path", "b"}, {"old_path", "a"}, {"line_range", {{"start", {{"new_line", 3}}}}}},
       "5/right/b/3"},
      {{{"new_line", 5}, {"new_path", "b"}, {"line_range", {{"start", {{"new_line", 5}}}}}}, "5/right/b/-"},
      {{{"new_line", nullptr}, {"old_line", 7}, {"old_path", "a"}}, "7/left/a/-"},
      {{{"old_path", "a"}, {"line_range", {{"start", {{"old_line", 2}}}}}}, "-/left/a/2"},
      {nullptr, "-/-/-/-"},
  };
  // The fields hold different types, strings and numbers, so the branch is chosen at compile time;
  // std::to_string would not compile for a string.
  auto opt = [](const auto& v) {
    if (!v) return std::string("-");
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>) return *v;
    else return std::to_string(*v);
  };
  for (const auto& k : cases) {
    // The last case passes a pointer to a JSON null, the check after the loop a null pointer. Both
    // must give four unset fields.
    auto f = gitlab::position_fields(&k.position);
    EXPECT_EQ(opt(f.line) + "/" + opt(f.side) + "/" + opt(f.path) + "/" + opt(f.start_line), k.want) << k.position.dump();
  }
  auto none = gitlab::position_fields(nullptr);
  EXPECT_FALSE(none.line || none.side || none.path || none.start_line);
}

// The entries of a diffs page as the client reads them.
struct Page {
  explicit Page(const Json& list) : doc(*kivo::json::Doc::parse(list.dump())) {
    for (auto e : doc.root().elements()) entries.push_back(e);
  }
  // Declared before entries because members are built in this order, and the views are taken from
  // this document. They are meant to be used while the Page lives.
  kivo::json::Doc doc;
  std::vector<gitlab::View> entries;
};

// Each entry shows one rule: a diff without a final line break gets one, a deleted file without a
// mode gets 100644, a rename without changes has no hunks, and binary text is rewritten in git's
// own words. A "true" string does not mark a new file, and an entry that is no object gives a
// header with empty names.
TEST(GitLabDiffs, EntriesBecomeOneGitPatch) {
  Json entries = Json::array({
      {{"old_path", "n.sh"}, {"new_path", "n.sh"}, {"new_file", true}, {"b_mode", "100755"}, {"diff", "@@ -0,0 +1 @@\n+x"}},
      {{"old_path", "d.txt"}, {"new_path", "d.txt"}, {"deleted_file", true}, {"diff", "@@ -1 +0,0 @@\n-y\n"}},
      {{"old_path", "o.txt"}, {"new_path", "r.txt"}, {"renamed_file", true}, {"diff", ""}},
      {{"old_path", "i.png"}, {"new_path", "i.png"}, {"diff", "Binary files differ, whatever"}},
      {{"old_path", "m.txt"}, {"new_path", "m.txt"}, {"new_file", "true"}, {"diff", "@@ -1 +1 @@\n-a\n+b\n"}},
      5,
  });
  Page page(entries);
  EXPECT_EQ(gitlab::assemble_diffs(page.entries, std::nullopt),
            "diff --git a/n.sh b/n.sh\nnew file mode 100755\n--- /dev/null\n+++ b/n.sh\n@@ -0,0 +1 @@\n+x\n"
            "diff --git a/d.txt b/d.txt\ndeleted file mode 100644\n--- a/d.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-y\n"
            "diff --git a/o.txt b/r.txt\nrename from o.txt\nrename to r.txt\n"
            "diff --git a/i.png b/i.png\nBinary files a/i.png and b/i.png differ\n"
            "diff --git a/m.txt b/m.txt\n--- a/m.txt\n+++ b/m.txt\n@@ -1 +1 @@\n-a\n+b\n"
            "diff --git a/ b/\n");
  // A name that matches no entry gives an empty patch and not an error.
  EXPECT_EQ(gitlab::assemble_diffs(page.entries, std::string("nothing")), "");
  Page twice(Json::array({entries[4], entries[4]}));
  Page once(Json::array({entries[4]}));
  // Both entries for the same path are written, which makes the text exactly twice as long, yet
  // diff_sections groups them into a single section.
  auto both = gitlab::assemble_diffs(twice.entries, std::string("m.txt"));
  EXPECT_EQ(gitea::diff_sections(both).size(), 1u);
  EXPECT_EQ(both.size(), 2 * gitlab::assemble_diffs(once.entries, std::nullopt).size());
}

// A host's file names are outside input: one with a line break or a quote is written as git
// writes it, so that it starts no line of the patch, and git reads the patch back as meant.
TEST(GitLabDiffs, NamesThatHoldLineBreaksStartNoLineOfThePatch) {
  // If written as it is, this name would put a hunk header and an added line into the patch. The
  // mode of the first entry tries the same with a file header, and only its 100644 is expected in
  // the result.
  const std::string forged = "x\n@@ -1 +1 @@\n+forged";
  Json entries = Json::array({
      {{"old_path", forged}, {"new_path", forged}, {"new_file", true}, {"b_mode", "100644\n+++ b/evil"}, {"diff", "@@ -0,0 +1 @@\n+real\n"}},
      {{"old_path", "q\"a"}, {"new_path", "q\"b"}, {"renamed_file", true}, {"diff", ""}},
  });
  Page page(entries);
  auto patch = gitlab::assemble_diffs(page.entries, std::nullopt);
  // Quoted names stay on one line because the line break is written as a backslash and an n, and
  // the quote mark as a backslash and a quote.
  EXPECT_EQ(patch,
            "diff --git \"a/x\\n@@ -1 +1 @@\\n+forged\" \"b/x\\n@@ -1 +1 @@\\n+forged\"\nnew file mode 100644\n"
            "--- /dev/null\n+++ \"b/x\\n@@ -1 +1 @@\\n+forged\"\n@@ -0,0 +1 @@\n+real\n"
            "diff --git \"a/q\\\"a\" \"b/q\\\"b\"\nrename from \"q\\\"a\"\nrename to \"q\\\"b\"\n");
  testing::TempDir dir;
  auto repo = dir.path();
  // A rename needs its source file in the directory before git can apply it. The other entry is a
  // new file, so nothing is written for it.
  testing::spit(repo / "q\"a", "moved\n");
  testing::spit(repo / "mr.patch", patch);
  ASSERT_EQ(testing::git(repo, "init -q").exit_code, 0);
  auto applied = testing::git(repo, "apply mr.patch");
  ASSERT_EQ(applied.exit_code, 0) << applied.out;
  // The file now exists under the name with real line breaks, which proves that git undid the
  // quoting and read the hunk-like text as part of the name.
  EXPECT_TRUE(std::filesystem::exists(repo / forged));
  EXPECT_TRUE(std::filesystem::exists(repo / "q\"b"));
}

TEST(GitLabDiffs, TheAssembledPatchOfTheFakeAppliesWithGit) {
  testing::FakeHost fake("gitlab");
  Client c(fake);
  fake.post("/gitlab", {{"mrs", {{"g/sub/app!7", {{"files", 250}}}}}});
  auto pages = gitlab::diffs(c.gl(), c.key());
  ASSERT_TRUE(pages) << pages.error().to_string();
  // 250 files at 100 to a page make pages of 100, 100 and 50.
  EXPECT_EQ(pages->size(), 3u);
  auto patch = gitlab::assemble_diffs(gitlab::entries_of(*pages), std::nullopt);
  EXPECT_EQ(gitea::diff_sections(patch).size(), 250u);
  // Two ways to one file must agree: cutting its section out of the whole patch, and assembling
  // just the entry of that name. File 7 is a rename, since 7 % 4 is 3, so the rename lines are
  // compared too.
  EXPECT_EQ(gitea::filter_diff(patch, std::string_view("src/file7.ts")),
            gitlab::assemble_diffs(gitlab::entries_of(*pages), std::string("src/file7.ts")));
  // The files as they were before the change (the fake's four kinds in turn), and the patch
  // checked by git itself.
  testing::TempDir dir;
  auto repo = dir.path();
  std::filesystem::create_directories(repo / "src");
  // The remainder by 4 gives the kind: 0 is modified, 1 added, 2 deleted and 3 renamed from
  // src/oldN.ts. Added files must not exist beforehand, so nothing is written for remainder 1.
  for (int i = 0; i < 250; ++i) {
    auto n = std::to_string(i);
    if (i % 4 == 0) testing::spit(repo / ("src/file" + n + ".ts"), "old " + n + "\nctx\n");
    if (i % 4 == 2) testing::spit(repo / ("src/file" + n + ".ts"), "gone " + n + "\n");
    if (i % 4 == 3) testing::spit(repo / ("src/old" + n + ".ts"), "old " + n + "\nctx\n");
  }
  testing::spit(repo / "mr.patch", patch);
  ASSERT_EQ(testing::git(repo, "init -q").exit_code, 0);
  // With --check git tests whether the patch fits these files and leaves them unchanged.
  auto check = testing::git(repo, "apply --check mr.patch");
  EXPECT_EQ(check.exit_code, 0) << check.out;
  // An object in place of the list of diffs is a failure. Taken for an empty list, it would look
  // like a merge request without changes.
  fake.script({{{"prefix", "/api/v4/projects/g%2Fsub%2Fapp/merge_requests/7/diffs"}, {"json", Json::object()}}});
  EXPECT_EQ(gitlab::diffs(c.gl(), c.key()).error().to_string(), "network:expected a list");
}

TEST(GitLabReads, DetailKeepsGoingWhenApprovalsAreRefused) {
  testing::FakeHost fake("gitlab");
  Client c(fake);
  // The fake's own merge request is read here, together with its approvals, which put carol first
  // as an approver.
  auto d = gitlab::detail(c.gl(), c.key(), "zed");
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->summary.key, c.host + "/g/sub/app#7");
  ASSERT_EQ(d->reviewers.size(), 2u);  // carol approved once, first; erin commented
  EXPECT_EQ(d->reviewers[0].user.login + ":" + d->reviewers[0].state, "carol:approved");
  EXPECT_EQ(d->reviewers[1].user.login + ":" + d->reviewers[1].state, "erin:commented");
  EXPECT_EQ(d->mergeable, "blocked");
  EXPECT_FALSE(d->cross_repo);
  EXPECT_EQ(d->start_sha, "ba5e");
  EXPECT_EQ(fake.journal()[0]["path"], "/api/v4/projects/g%2Fsub%2Fapp/merge_requests/7");

  // With the approvals answering 403, the detail must still arrive. The reviewers then come from
  // the merge request itself, and whether the user may approve is derived from not being the
  // author.
  fake.post("/gitlab", {{"mrs", {{"g/sub/app!7", {{"approvals", 403}}}}}});
  for (std::string login : {"zed", "alice", "Alice"}) {
    auto r = gitlab::detail(c.gl(), c.key(), login);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->reviewers.size() == 2 && r->reviewers[0].user.login == "carol");  // from "reviewers"
    EXPECT_EQ(r->summary.review_decision, "reviewRequired");
    // The login is compared with its letter case, so "Alice" is not the author alice and may
    // approve.
    EXPECT_EQ(r->viewer.is_author, login == "alice") << login;
    EXPECT_EQ(r->viewer.can_approve, login != "alice") << login;
  }
  // The merge request is what the whole page depends on, so its own 404 is passed on as a failure,
  // unlike a refused approvals read.
  EXPECT_EQ(gitlab::detail(c.gl(), c.key(8), "x").error().to_string(), "notfound:HTTP 404: 404 Not found");
}

// The detail's own rules, one scripted merge request (and approvals answer) per case.
TEST(GitLabReads, DetailRulesOverScriptedAnswers) {
  testing::FakeHost fake;
  Client c(fake);
  const std::string mr_path = "/api/v4/projects/g%2Fsub%2Fapp/merge_requests/7";
  // Scripts a small merge request, changed by extra, and its approvals answer, then reads the
  // detail. A number for the approvals is an HTTP status with an error body; an object is the
  // answer itself. On a failure the expectation is recorded and an empty detail returned, so the
  // remaining cases still run.
  auto detail_of = [&](const Json& extra, const Json& approvals, std::string_view login = "zed") {
    Json mr = {{"references", {{"full", "g/sub/app!7"}}}, {"iid", 7}, {"author", {{"username", "alice"}}},
               {"state", "opened"}};
    mr.update(extra);
    Json routes = Json::array({{{"path", mr_path}, {"json", mr}}});
    if (approvals.is_number()) routes.push_back({{"path", mr_path + "/approvals"}, {"status", approvals}, {"json", {{"message", "403 Forbidden"}}}});
    else routes.push_back({{"path", mr_path + "/approvals"}, {"json", approvals}});
    fake.script(routes);
    auto d = gitlab::detail(c.gl(), c.key(), login);
    EXPECT_TRUE(d) << d.error().to_string();
    return d ? *d : model::PrDetail{};
  };
  const Json none = Json::object();

  // The approvals' verdict fills only a decision the merge request does not give itself.
  EXPECT_EQ(detail_of({{"detailed_merge_status", "requested_changes"}}, {{"approved", true}}).summary.review_decision,
            "changesRequested");
  EXPECT_EQ(detail_of({{"detailed_merge_status", "mergeable"}}, {{"approved", true}}).summary.review_decision, "approved");
  // The approvals verdict must be a real boolean; the string "true" leaves the decision unset.
  EXPECT_FALSE(detail_of({{"detailed_merge_status", "mergeable"}}, {{"approved", "true"}}).summary.review_decision);

  struct Mergeable {
    Json status;
    std::string want;
  };
  // A branch that needs a rebase is grouped with the conflicts here, while map_merge_info calls it
  // behind. Unknown words count as blocked, but a status that is no string, or is missing, is
  // unknown.
  for (const auto& [status, want] : {Mergeable{"mergeable", "clean"}, Mergeable{"not_approved", "blocked"},
                                     Mergeable{"checking", "unknown"}, Mergeable{"unchecked", "unknown"},
                                     Mergeable{"need_rebase", "conflicts"}, Mergeable{"broken_status", "conflicts"},
                                     Mergeable{"some_new_check", "blocked"}, Mergeable{5, "unknown"},
                                     Mergeable{nullptr, "unknown"}}) {
    // Null in the table means that the member is absent, not that it is sent as null.
    Json extra = status.is_null() ? Json::object() : Json{{"detailed_merge_status", status}};
    EXPECT_EQ(detail_of(extra, none).mergeable, want) << status;
  }

  // Reviewers: approvers first, then each listed login once, its state by the host's word.
  auto people = detail_of(
      {{"reviewers", {{{"username", "carol"}, {"state", "reviewed"}}, {{"username", "erin"}, {"state", "reviewed"}},
                      {{"username", "erin"}, {"state", "requested_changes"}}, {{"username", "Carol"}, {"state", "requested_changes"}},
                      {{"username", "finn"}, {"state", "unreviewed"}}, {{"username", "gus"}, {"state", "approved"}}, {{"username", "hal"}}}}},
      {{"approved_by", {{{"user", {{"username", "carol"}}}}}}});
  std::vector<std::string> reviewers;
  for (const auto& r : people.reviewers) reviewers.push_back(r.user.login + ":" + r.state);
  // Carol's approval comes first and hides her later "reviewed" entry, and erin's second entry is
  // dropped, so the first state found is kept. "Carol" in another letter case is someone else. A
  // reviewer without a state is pending.
  EXPECT_EQ(reviewers, (std::vector<std::string>{"carol:approved", "erin:commented", "Carol:changesRequested",
                                                 "finn:pending", "gus:approved", "hal:pending"}));

  // Who the reader is: the author by exact login; approving and merging by the host's flags.
  struct Viewer {
    std::string login;
    Json extra, approvals;
    std::string want;  // isAuthor canApprove canMerge canUpdate
  };
  // The approvals flag decides when it is a boolean: alice may approve her own request if the host
  // says so. Otherwise being the author decides, so "yes" for zed leaves approving allowed.
  // Updating needs the author or the right to merge, which is why zed gets 0011 in the third case
  // and 0100 in the fourth.
  const Viewer viewers[] = {
      {"alice", none, 403, "1001"},
      {"Alice", none, 403, "0100"},
      {"zed", {{"user", {{"can_merge", true}}}}, {{"user_can_approve", false}}, "0011"},
      {"zed", {{"user", {{"can_merge", "true"}}}}, {{"user_can_approve", "yes"}}, "0100"},
      {"alice", {{"user", {{"can_merge", false}}}}, {{"user_can_approve", true}}, "1101"},
  };
  for (const auto& v : viewers) {
    auto d = detail_of(v.extra, v.approvals, v.login);
    std::string got;
    for (bool b : {d.viewer.is_author, d.viewer.can_approve, d.viewer.can_merge, d.viewer.can_update}) got += b ? '1' : '0';
    EXPECT_EQ(got, v.want) << v.login << " " << v.extra << " " << v.approvals;
    EXPECT_TRUE(d.viewer.can_comment);
    EXPECT_FALSE(d.viewer.approve_reason);
  }

  struct Shape {
    Json extra;
    bool ongoing, cross;
    std::optional<std::string> start;
  };
  // A locked state means a merge in progress even if merge_ongoing is false, and the string "true"
  // does not. Two projects count as the same only when both ids are numbers and equal, so a
  // missing target or the strings "3" and "3" give cross_repo. An empty start_sha is kept as an
  // empty string, apart from an absent one.
  const Shape shapes[] = {
      {{{"merge_ongoing", false}, {"state", "locked"}, {"source_project_id", 3}, {"target_project_id", 3}}, true, false, std::nullopt},
      {{{"merge_ongoing", true}, {"source_project_id", 3}, {"target_project_id", 4}}, true, true, std::nullopt},
      {{{"merge_ongoing", "true"}, {"source_project_id", 3}, {"diff_refs", {{"start_sha", ""}}}}, false, true, ""},
      {{{"source_project_id", "3"}, {"target_project_id", "3"}, {"diff_refs", {{"start_sha", "5a"}}}}, false, true, "5a"},
  };
  for (const auto& s : shapes) {
    auto d = detail_of(s.extra, none);
    EXPECT_EQ(d.merge_ongoing, s.ongoing) << s.extra;
    EXPECT_FALSE(d.merge_queued);
    EXPECT_EQ(d.cross_repo, s.cross) << s.extra;
    EXPECT_EQ(d.start_sha, s.start) << s.extra;
    EXPECT_FALSE(d.head_repo);
  }

  // Labels carry no colour; the approvals read is the only request that may fail.
  auto labelled = detail_of({{"labels", {"bug", 3, "ui"}}, {"assignees", {{{"username", "ann"}}, nullptr}}}, 403);
  // The number among the labels is skipped, whereas the null among the assignees keeps its place
  // as "ghost".
  ASSERT_EQ(labelled.labels.size(), 2u);
  EXPECT_EQ(labelled.labels[1].name, "ui");
  EXPECT_FALSE(labelled.labels[0].color || labelled.labels[1].color);
  ASSERT_EQ(labelled.assignees.size(), 2u);
  EXPECT_EQ(labelled.assignees[1].login, "ghost");
  // With an iid but neither references nor a web address, the project cannot be named, so the
  // whole detail fails.
  fake.script({{{"path", mr_path}, {"json", {{"iid", 7}}}}});
  EXPECT_EQ(gitlab::detail(c.gl(), c.key(), "zed").error().to_string(), "network:unexpected merge request shape");
}

TEST(GitLabReads, FilesOfALargeMergeRequestStopAtTwentyPages) {
  testing::FakeHost fake("gitlab");
  Client c(fake);
  // 2500 files would need 25 pages; the reader stops after 20 pages of 100, which leaves the 2000
  // expected below.
  fake.post("/gitlab", {{"mrs", {{"g/sub/app!7", {{"files", 2500}}}}}});
  std::map<std::string, std::string> marks;
  auto first = gitlab::files(c.gl(), c.key(), marks);
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_EQ(first->size(), 2000u);
  int pages = 0;
  // The journal records the other requests as well, so the diff pages are picked out by their
  // address. The comparison adds 1 for a match and 0 otherwise.
  for (const auto& r : fake.journal()) pages += r["path"].get<std::string>().find("/diffs?per_page=100") != std::string::npos;
  EXPECT_EQ(pages, 20);
  const auto& f = *first;
  EXPECT_EQ(f[0].status + f[1].status + f[2].status + f[3].status, "modifiedaddeddeletedrenamed");
  EXPECT_EQ(f[3].old_path, "src/old3.ts");
  EXPECT_EQ(f[1].additions, 2u);
  EXPECT_EQ(f[2].deletions, 1u);
  // The blob_sha is computed here from the path and the diff text, so it changes when the diff of
  // the file does. That is what lets a viewed mark go stale.
  EXPECT_EQ(f[0].blob_sha, gitlab::content_key("src/file0.ts", "@@ -1,2 +1,2 @@\n-old 0\n+new 0\n ctx\n"));
  // A mark equal to the current key means viewed, a different one means that the file changed
  // since, and no mark means unviewed. The three files take one case each.
  marks["src/file0.ts"] = *f[0].blob_sha;
  marks["src/file1.ts"] = "stale";
  auto again = *gitlab::files(c.gl(), c.key(), marks);
  EXPECT_EQ(again[0].viewed + again[1].viewed + again[2].viewed, "viewedchangedSinceViewedunviewed");
}

TEST(GitLabReads, CommitDiffsAreReadPageByPageAndSayWhenCut) {
  testing::FakeHost fake("gitlab");
  Client c(fake);
  const std::string small(40, 'a'), large(40, 'b');
  // The two commits stand on either side of the limit: 25 files fit on one page, while 2500 run
  // past the 20 pages that are read.
  fake.post("/gitlab", {{"commits", {{small, 25}, {large, 2500}}}});
  auto account = model::ForgeAccount::draft(c.auth.id, model::ForgeKind::GitLab, c.host);
  auto f = dispatch::Forge::of(account, c.auth, c.http);
  // Counts file headers in the patch text, moving one character past each match so that the search
  // goes on and ends.
  auto files_in = [](const std::string& text) {
    std::size_t n = 0;
    for (auto at = text.find("diff --git "); at != std::string::npos; at = text.find("diff --git ", at + 1)) ++n;
    return n;
  };
  struct Case {
    std::string sha;
    std::size_t files;
    bool truncated;
    int requests;
  };
  // The short first page of 25 ends the reading after one request. For the large commit the reader
  // stops at 2000 files and must say that the diff was cut, so that it is not shown as complete.
  for (const auto& [sha, files, truncated, requests] : {Case{small, 25, false, 1}, Case{large, 2000, true, 20}}) {
    auto r = dispatch::commit_diff_api(f, c.key(), sha);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(files_in(r->first), files) << sha;
    EXPECT_EQ(r->second, truncated) << sha;
    int asked = 0;
    for (const auto& j : fake.journal()) {
      auto path = j["path"].get<std::string>();
      // The journal still holds the requests of the earlier case, so just those for this commit
      // are counted.
      if (path.find("/repository/commits/" + sha + "/diff") == std::string::npos) continue;
      ++asked;
      EXPECT_NE(path.find("per_page=100"), std::string::npos) << path;
    }
    EXPECT_EQ(asked, requests) << sha;
  }
  // Files are numbered from 0, so file24 is the last of the 25: nothing was lost at the end of the
  // page.
  EXPECT_NE(dispatch::commit_diff_api(f, c.key(), small)->first.find("src/file24.ts"), std::string::npos);
}

TEST(GitLabEdit, ADraftOrANoteIsRewrittenWithItsOwnKey) {
  testing::FakeHost fake;
  // One route answers any path with an empty object, so what is tested is the request that goes
  // out, not the answer.
  fake.script(Json::array({{{"prefix", "/"}, {"json", Json::object()}}}));
  Client c(fake);
  auto account = model::ForgeAccount::draft(c.auth.id, model::ForgeKind::GitLab, c.host);
  auto f = dispatch::Forge::of(account, c.auth, c.http);
  const std::string mr = "/api/v4/projects/g%2Fsub%2Fapp/merge_requests/7";
  // Drafts and published notes differ in path and in the name of the text field, "note" for the
  // first and "body" for the second. The id is rebuilt from its number, so "+12" is sent as 12,
  // and an empty text is sent as it stands.
  struct Case {
    std::string comment, body;
    std::string want;  // the request sent, or "!" and the refusal
  } cases[] = {
      {"draft:9", "Better", "PUT " + mr + "/draft_notes/9 {\"note\":\"Better\"}"},
      {"12", "Fixed", "PUT " + mr + "/notes/12 {\"body\":\"Fixed\"}"},
      {"+12", "", "PUT " + mr + "/notes/12 {\"body\":\"\"}"},
      {"", "x", "!bad:invalid comment id"},
      {"+", "x", "!bad:invalid comment id"},
      {"12ab", "x", "!bad:invalid comment id"},
      {"draft:", "x", "!bad:invalid comment id"},
  };
  for (const auto& k : cases) {
    // Taken before the call so that a refused id can be shown to have sent nothing at all.
    auto before = fake.journal().size();
    auto r = arms::edit_comment(f, c.key(), "t", k.comment, k.body);
    auto j = fake.journal();
    std::string got = r ? (j.size() == before + 1 ? j.back()["method"].get<std::string>() + " " +
                                                        j.back()["path"].get<std::string>() + " " +
                                                        j.back()["body"].get<std::string>()
                                                  : "sent " + std::to_string(j.size() - before))
                        : "!" + r.error().to_string();
    EXPECT_EQ(got, k.want) << k.comment;
    if (!r) EXPECT_EQ(j.size(), before) << k.comment;
  }
  // The merge request's address is built before the id is read: an account whose address
  // cannot be built says so, whatever id it was handed.
  auto bad = dispatch::Forge::make(model::ForgeKind::GitLab, c.http, c.auth, "Bad Host", account);
  EXPECT_EQ(arms::edit_comment(bad, c.key(), "t", "not-an-id", "x").error().to_string(), "bad:invalid host Bad Host");
}

// A posted note comes back with the pending review it was posted beside: GitLab keeps no review
// object of its own to report, so the one it was handed is passed through, on every path.
TEST(GitLabComment, ThePendingReviewHandedInComesBackWithTheComment) {
  testing::FakeHost fake;
  // One answer serves the different posts. A draft or a reply is read by the id at the top, 42,
  // while a new discussion comes back with its notes inside, so the comment's own id is that of
  // the first note, 5.
  fake.script(Json::array({{{"prefix", "/"}, {"json", {{"id", 42}, {"notes", Json::array({{{"id", 5}}})}}}}}));
  Client c(fake);
  auto account = model::ForgeAccount::draft(c.auth.id, model::ForgeKind::GitLab, c.host);
  auto f = dispatch::Forge::of(account, c.auth, c.http);
  const std::string discussion(40, 'a');
  struct Case {
    model::CommentMode mode;
    std::optional<std::string> reply_to, pending;
    std::string comment;
  } cases[] = {
      {model::CommentMode::Review, std::nullopt, std::string("gl-review-9"), "draft:42"},
      {model::CommentMode::Review, discussion, std::string("gl-review-9"), "draft:42"},
      {model::CommentMode::Single, discussion, std::string("gl-review-9"), "42"},
      {model::CommentMode::Single, std::nullopt, std::string("gl-review-9"), "5"},
      {model::CommentMode::Single, std::nullopt, std::nullopt, "5"},
  };
  for (const auto& k : cases) {
    // No anchor is given, so these are comments on the merge request as a whole or replies to a
    // thread. In review mode the id comes back with "draft:" in front, which edit_comment needs to
    // choose the right address.
    auto r = arms::add_comment(f, c.key(), "Body", std::nullopt, k.reply_to, k.mode, "alice", arms::Where{}, k.pending);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->added.comment_id, k.comment);
    EXPECT_EQ(r->pending_id, k.pending) << k.comment;
  }
}

TEST(GitLabReads, ThreadsShowDiscussionsThenTheDraftsOfTheirOwn) {
  testing::FakeHost fake("gitlab");
  Client c(fake);
  // The head passed in differs from the one in the fake's positions, which is why the first thread
  // must come out as outdated.
  auto t = gitlab::threads(c.gl(), c.key(), "alice", std::string("another-head"));
  ASSERT_TRUE(t) << t.error().to_string();
  ASSERT_EQ(t->size(), 3u);  // the all-system discussion is left out; one draft replies
  const auto& first = (*t)[0];
  EXPECT_EQ(first.path, "src/file0.ts");
  EXPECT_EQ(first.side, "right");
  EXPECT_EQ(first.line, 3u);
  EXPECT_TRUE(first.outdated);
  EXPECT_FALSE(first.resolved);
  // The published note comes first and the user's own draft reply after it, in the same thread and
  // marked as pending.
  ASSERT_EQ(first.comments.size(), 2u);
  EXPECT_EQ(first.comments[0].id, "101");
  EXPECT_FALSE(first.comments[0].can_edit);
  EXPECT_EQ(first.comments[1].id, "draft:501");
  EXPECT_TRUE(first.comments[1].pending);
  EXPECT_TRUE((*t)[1].comments[0].can_edit);  // alice's own note, by her id
  EXPECT_EQ((*t)[1].comments[0].edited_at, "2026-03-02T09:00:00.000Z");
  // A draft that replies to nothing becomes a thread of its own after the discussions and uses its
  // draft id as the thread id.
  EXPECT_EQ((*t)[2].id, "draft:502");
  EXPECT_EQ((*t)[2].side, "left");
  EXPECT_EQ((*t)[2].line, 2u);

  // A server without draft notes still shows its discussions.
  fake.post("/gitlab", {{"mrs", {{"g/sub/app!7", {{"drafts", 404}}}}}});
  // The two discussions are left: the draft thread is gone along with the draft reply, and the 404
  // is not reported as a failure.
  EXPECT_EQ(gitlab::threads(c.gl(), c.key(), "alice", std::nullopt)->size(), 2u);
}

// The conversation rules over scripted discussions and drafts: which notes are shown, where a
// thread sits, when it is resolved or outdated, whose notes are the user's, where drafts go.
TEST(GitLabReads, ThreadRulesOverScriptedAnswers) {
  testing::FakeHost fake;
  Client c(fake);
  const std::string mr = "/api/v4/projects/g%2Fsub%2Fapp/merge_requests/7";
  const std::string d1(40, 'a'), d2(40, 'b'), d3(40, 'c'), d4(40, 'd');
  auto pos = [](const char* head, std::uint64_t line) {
    return Json{{"head_sha", head}, {"new_path", "f.ts"}, {"old_path", "f.ts"}, {"new_line", line}};
  };
  // A discarded JSON value as author means that the member is left out altogether, while a null is
  // written as null. The two are read differently: a null author shows as "ghost", a missing one
  // as an empty login.
  auto note = [](Json id, Json author, Json extra = Json::object()) {
    Json n = {{"id", std::move(id)}, {"body", "b"}, {"created_at", "2026-03-01T10:00:00Z"}};
    if (!author.is_discarded()) n["author"] = std::move(author);
    n.update(extra);
    return n;
  };
  // Two accounts share the username alice under ids 42 and 9, so a test can tell ownership by id
  // from ownership by name.
  const Json mine = {{"id", 42}, {"username", "alice"}}, other = {{"id", 9}, {"username", "alice"}},
             bob = {{"id", 7}, {"username", "bob"}};
  Json discussions = Json::array({
      // Only system notes: left out.
      {{"id", d1}, {"notes", {note(1, bob, {{"system", true}})}}},
      // A system note first: the position is the first shown note's; one resolvable note is open.
      {{"id", d2},
       {"notes",
        {note(2, bob, {{"system", true}, {"position", pos("old", 1)}}),
         note(3, mine, {{"position", pos("old", 5)}, {"resolvable", true}, {"resolved", true},
                        {"updated_at", "2026-03-01T10:00:00Z"}}),
         note(4, other, {{"resolvable", true}, {"resolved", "true"}, {"updated_at", "2026-03-02T10:00:00Z"}})}}},
      // Every resolvable note resolved; the same head: not outdated.
      {{"id", d3},
       {"notes", {note(5, nullptr, {{"position", pos("head", 8)}, {"resolvable", true}, {"resolved", true}}),
                  note("6", Json(Json::value_t::discarded), {{"resolvable", false}})}}},
      // No resolvable note, no position.
      {{"id", d4}, {"notes", {note(7, bob)}}},
      {{"id", "empty"}, {"notes", Json::array()}},
      5,
  });
  // The first draft replies to a thread that is shown. The second names the discussion left out as
  // system-only, so it must appear on its own or the user would lose sight of it. The third has no
  // numeric id and is listed as draft:0.
  Json drafts = Json::array({
      {{"id", 501}, {"note", "reply"}, {"discussion_id", d2}},
      {{"id", 502}, {"note", "names the left-out one"}, {"discussion_id", d1}, {"position", pos("old", 3)}},
      {{"id", "x"}, {"note", "no number"}, {"position", nullptr}},
  });
  // For the user and the drafts a number stands for a failing HTTP status and anything else for
  // the JSON answer. The discussions are the same in both runs, so differences in the result come
  // from those two answers and the head.
  auto run = [&](const Json& user, const Json& draft_answer, const std::optional<std::string>& head) {
    Json routes = Json::array({{{"path", mr + "/discussions"}, {"json", discussions}}});
    routes.push_back(user.is_number() ? Json{{"path", "/api/v4/user"}, {"status", user}, {"json", Json::object()}}
                                      : Json{{"path", "/api/v4/user"}, {"json", user}});
    routes.push_back(draft_answer.is_number()
                         ? Json{{"path", mr + "/draft_notes"}, {"status", draft_answer}, {"json", Json::object()}}
                         : Json{{"path", mr + "/draft_notes"}, {"json", draft_answer}});
    fake.script(routes);
    auto t = gitlab::threads(c.gl(), c.key(), "alice", head);
    EXPECT_TRUE(t) << t.error().to_string();
    return t ? *t : std::vector<model::Thread>{};
  };

  auto t = run({{"id", 42}, {"username", "alice"}}, drafts, std::string("head"));
  std::vector<std::string> ids;
  for (const auto& x : t) ids.push_back(x.id);
  ASSERT_EQ(t.size(), 5u) << "the system-only, the note-less and the non-object discussions are left out";
  // Discussions keep the host's order, and drafts without a shown thread follow in their own
  // order.
  EXPECT_EQ(ids, (std::vector<std::string>{d2, d3, d4, "draft:502", "draft:0"}));

  const auto& two = t[0];
  EXPECT_EQ(two.line, 5u) << "the position of the first note shown";
  EXPECT_TRUE(two.outdated) << "a head_sha other than the head given";
  EXPECT_FALSE(two.resolved) << "a resolvable note whose resolved is not true";
  ASSERT_EQ(two.comments.size(), 3u);
  EXPECT_EQ(two.comments[0].id, "3");
  EXPECT_FALSE(two.comments[0].edited_at) << "updated when created";
  EXPECT_TRUE(two.comments[0].can_edit && two.comments[0].can_delete) << "the user's id";
  EXPECT_EQ(two.comments[1].edited_at, "2026-03-02T10:00:00Z");
  EXPECT_FALSE(two.comments[1].can_edit) << "the same username under another id";
  EXPECT_EQ(two.comments[2].id, "draft:501");
  EXPECT_TRUE(two.comments[2].pending && two.comments[2].can_edit && two.comments[2].can_delete);
  // The draft in the script has no author and no creation time. It is shown under the login handed
  // to threads, and its time stays empty instead of being made up.
  EXPECT_EQ(two.comments[2].author.login, "alice");
  EXPECT_EQ(two.comments[2].created_at, "");

  const auto& three = t[1];
  EXPECT_TRUE(three.resolved);
  EXPECT_FALSE(three.outdated) << "the same head";
  EXPECT_EQ(three.comments[0].author.login, "ghost");
  EXPECT_EQ(three.comments[1].id, "\"6\"") << "the id as its JSON text";
  EXPECT_EQ(three.comments[1].author.login, "");

  const auto& four = t[2];
  // Without a resolvable note the thread is not resolved, although no note is open either; an
  // empty set must not count as "all resolved".
  EXPECT_FALSE(four.resolved || four.outdated || four.path || four.side || four.line);

  const auto& own = t[3];
  EXPECT_EQ(own.comments.size(), 1u);
  EXPECT_EQ(own.comments[0].id, "draft:502");
  EXPECT_EQ(own.line, 3u);
  EXPECT_TRUE(own.outdated) << "a draft's position is judged like a discussion's";
  EXPECT_FALSE(own.resolved);
  // A null position gives the draft no place in the diff, so there is nothing to compare with the
  // head and it is not outdated.
  EXPECT_FALSE(t[4].path || t[4].line || t[4].outdated);

  // Without the user's id, the username decides; without a head nothing is outdated; without
  // drafts the discussions are still listed.
  auto plain = run(500, 404, std::nullopt);
  ASSERT_EQ(plain.size(), 3u);
  // With the user read failing, the note by id 9 now counts as the user's own, the opposite of the
  // first run.
  EXPECT_TRUE(plain[0].comments[1].can_edit) << "alice by name";
  EXPECT_FALSE(plain[0].outdated);
  EXPECT_FALSE(plain[2].comments[0].can_edit);
}

TEST(GitLabReview, DraftNotesAnsweredNotFoundMeanNoBatching) {
  testing::FakeHost fake("gitlab");
  Client c(fake);
  // The fake has two waiting drafts at first. With a 404 for the drafts the state still arrives,
  // but says that comments cannot be gathered into a review.
  auto s = *gitlab::review_state(c.gl(), c.key());
  EXPECT_TRUE(s.batching);
  EXPECT_EQ(s.pending_count, 2u);
  fake.post("/gitlab", {{"mrs", {{"g/sub/app!7", {{"drafts", 404}}}}}});
  auto none = *gitlab::review_state(c.gl(), c.key());
  EXPECT_FALSE(none.batching);
  EXPECT_EQ(none.pending_count, 0u);
  // Just the 404 means that the server has no draft notes. A 500 must stay an error, or a passing
  // fault would look like a missing feature.
  fake.script({{{"prefix", "/api/v4/projects/g%2Fsub%2Fapp/merge_requests/7/draft_notes"}, {"status", 500}}});
  EXPECT_EQ(gitlab::review_state(c.gl(), c.key()).error().kind, ForgeError::Kind::Network);
}

TEST(GitLabReview, SelectionRulesOfTheSummary) {
  std::vector<Json> drafts = {{{"id", 5}}, {{"id", 9}, {"note", "Sum"}}, {{"id", 7}}, {{"id", "x"}}};
  // The floor is the highest numeric id, 9, wherever it stands in the list; the id "x" is ignored.
  // No drafts means no floor.
  EXPECT_EQ(gitlab::draft_floor(drafts), 9u);
  EXPECT_FALSE(gitlab::draft_floor({}));
  std::vector<std::string> bodies = {"Sum"};
  // Draft 9 has the right text but is not above the floor: it was there before the attempt and so
  // cannot be the summary that the attempt made.
  EXPECT_FALSE(gitlab::summary_draft(drafts, 9, bodies));
  // Both new drafts are above the floor with the right text, but one sits on a line and the other
  // answers a thread, so neither can be the summary.
  drafts.push_back({{"id", 10}, {"note", "Sum"}, {"position", {{"new_line", 1}}}});
  drafts.push_back({{"id", 11}, {"note", "Sum"}, {"discussion_id", "abc"}});
  EXPECT_FALSE(gitlab::summary_draft(drafts, 9, bodies));
  // This one is accepted: its id is above 9, a null position counts as no position, and its text
  // equals "Sum" once the white space around it is removed.
  drafts.push_back({{"id", 12}, {"note", " Sum\r\n"}, {"position", nullptr}});
  EXPECT_EQ(gitlab::summary_draft(drafts, 9, bodies), "draft:12");
  // Without a floor, old and new drafts cannot be told apart, so none is chosen.
  EXPECT_FALSE(gitlab::summary_draft(drafts, std::nullopt, bodies));
  EXPECT_TRUE(gitlab::draft_exists(drafts, 7));
  EXPECT_FALSE(gitlab::draft_exists(drafts, 8));
  EXPECT_EQ(gitlab::posted_ref({{"id", 42}}), "note:42");
  // An answer without an id still proves that the note was posted, and the plain word keeps that
  // on record.
  EXPECT_EQ(gitlab::posted_ref(Json::object()), "posted");
  EXPECT_EQ(*gitlab::note_ref("note:42"), 42u);
  EXPECT_EQ(gitlab::note_ref("note:abc").error().to_string(), "bad:invalid summary id");
  // Line ends are unified and white space is trimmed, the no-break space included, so a host that
  // stores the text slightly changed does not break the comparison.
  EXPECT_EQ(review::norm_body("  a\r\nb \u00a0"), "a\nb");
}

TEST(GitLabReview, OwnNoteSearchAndSummaryCorrection) {
  testing::FakeHost fake("gitlab");
  Client c(fake);
  // The user's id in the fake is 42. The first three notes each fail one test: a system note,
  // someone else's note, and one a millisecond before the start. The fourth passes, because the
  // line break at its end is ignored.
  auto notes = Json::array({
      {{"id", 1}, {"body", "Sum"}, {"system", true}, {"author", {{"id", 42}}}, {"created_at", "2026-03-01T10:00:00Z"}},
      {{"id", 2}, {"body", "Sum"}, {"author", {{"id", 7}}}, {"created_at", "2026-03-01T10:00:00Z"}},
      {{"id", 3}, {"body", "Sum"}, {"author", {{"id", 42}}}, {"created_at", "2026-03-01T09:59:59.999Z"}},
      {{"id", 4}, {"body", "Sum\r\n"}, {"author", {{"id", 42}}}, {"created_at", "2026-03-01T10:00:00Z"}},
  });
  fake.post("/gitlab", {{"mrs", {{"g/sub/app!7", {{"notes", notes}}}}}});
  auto since = review::rfc3339_ms("2026-03-01T10:00:00Z");
  // Without a start time an older note with the same text could be taken for this attempt's, so
  // nothing is found and no request is sent.
  EXPECT_FALSE(*gitlab::find_own_note(c.gl(), c.key(), std::nullopt, {"Sum"}));
  EXPECT_TRUE(fake.journal().empty());
  auto found = *gitlab::find_own_note(c.gl(), c.key(), since, {"Sum"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, 4u);
  // Only one millisecond later than the note: not this attempt's.
  EXPECT_FALSE(*gitlab::find_own_note(c.gl(), c.key(), *since + 1, {"Sum"}));

  fake.reset();
  // A false answer means that the note now carries the wanted text, either because it already did
  // or because it was rewritten. True means that the published text could not be replaced.
  EXPECT_FALSE(*gitlab::apply_published(c.gl(), c.key(), 4, since, {"Sum"}, "  Sum  "));
  EXPECT_EQ(fake.journal().size(), 1u);  // read only: the text already matches
  EXPECT_FALSE(*gitlab::apply_published(c.gl(), c.key(), 4, since, {"Sum"}, "New text"));
  EXPECT_EQ(fake.journal().back()["method"], "PUT");
  EXPECT_EQ(fake.journal().back()["body"], R"({"body":"New text"})");
  // A blank summary does not empty or delete a note that is already published; the note is kept,
  // and the caller learns of it through the true result.
  EXPECT_TRUE(*gitlab::apply_published(c.gl(), c.key(), 4, since, {"Sum"}, "  "));
  EXPECT_TRUE(*gitlab::apply_published(c.gl(), c.key(), 99, since, {"Sum"}, "x"));  // deleted: no search
  EXPECT_EQ(fake.journal().back()["path"], "/api/v4/projects/g%2Fsub%2Fapp/merge_requests/7/notes/99");
}

// "METHOD path-after-the-merge-request" of every request the fake saw.
std::vector<std::string> calls(testing::FakeHost& fake) {
  // The common part of the address is cut off so that the expected lists stay short; a request
  // outside this merge request keeps its full path.
  const std::string mr = "/api/v4/projects/g%2Fsub%2Fapp/merge_requests/7";
  std::vector<std::string> out;
  for (const auto& r : fake.journal()) {
    auto path = r["path"].get<std::string>();
    if (path.starts_with(mr)) path = path.substr(mr.size());
    out.push_back(r["method"].get<std::string>() + " " + path);
  }
  return out;
}

TEST(GitLabSubmit, ApprovingPublishesTheSummaryDraftThenApprovesAtTheHead) {
  testing::FakeHost fake("gitlab");
  Client c(fake);
  gitlab::SubmitProgress p;
  ASSERT_TRUE(gitlab::submit_review(c.gl(), c.key(), model::ReviewEvent::Approve, "LGTM", "c0ffee", p));
  // The order is part of the rule: the drafts are read first to find the floor, the summary joins
  // them as one more draft, one call publishes them together, and the approval is sent last.
  EXPECT_EQ(calls(fake), (std::vector<std::string>{"GET /draft_notes?per_page=100", "GET /draft_notes?per_page=100",
                                                    "POST /draft_notes", "POST /draft_notes/bulk_publish",
                                                    "GET /approvals", "POST /approve"}));
  EXPECT_EQ(p.draft_floor, 502u);  // the highest draft before the summary's
  EXPECT_EQ(p.ref_id, "draft:601");
  // The head the user looked at goes along with the approval, which lets the host refuse it if the
  // branch has moved in the meantime.
  EXPECT_EQ(fake.journal().back()["body"], R"({"sha":"c0ffee"})");

  // Approved already: the drafts are published and no approval is sent.
  fake.post("/gitlab", {{"mrs", {{"g/sub/app!7", {{"approvals", {{"user_has_approved", true}}}}}}}});
  fake.reset();
  gitlab::SubmitProgress again;
  // An empty summary is accepted here, unlike for a plain comment without drafts further down.
  ASSERT_TRUE(gitlab::submit_review(c.gl(), c.key(), model::ReviewEvent::Approve, "", "c0ffee", again));
  EXPECT_EQ(calls(fake).back(), "GET /approvals");

  // The head moved: the host answers 409.
  fake.post("/gitlab", {{"mrs", {{"g/sub/app!7", {{"approveStatus", 409}}}}}});
  // In this case the host answers 409 to the approval, and the error asks the user to reload
  // instead of showing a bare HTTP status. The 403 after it is reported as a matter of scope.
  gitlab::SubmitProgress moved;
  auto r = gitlab::submit_review(c.gl(), c.key(), model::ReviewEvent::Approve, "", "old", moved);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "stale:the merge request changed; reload and approve again");
  fake.post("/gitlab", {{"mrs", {{"g/sub/app!7", {{"approveStatus", 403}}}}}});
  EXPECT_EQ(gitlab::submit_review(c.gl(), c.key(), model::ReviewEvent::Approve, "", "h", moved).error().kind,
            ForgeError::Kind::Scope);
  EXPECT_EQ(gitlab::submit_review(c.gl(), c.key(), model::ReviewEvent::RequestChanges, "x", "h", moved)
                .error()
                .to_string(),
            "bad:request changes is not available on this code host");
}

TEST(GitLabSubmit, CommentsNeedASummaryOrDrafts) {
  testing::FakeHost fake("gitlab");
  Client c(fake);
  fake.post("/gitlab", {{"mrs", {{"g/sub/app!7", {{"drafts", Json::array()}}}}}});
  // The draft list is empty and the summary is just a space, so nothing would be posted, and the
  // submission is refused.
  gitlab::SubmitProgress p;
  EXPECT_EQ(gitlab::submit_review(c.gl(), c.key(), model::ReviewEvent::Comment, " ", "h", p).error().to_string(),
            "bad:write a summary or add comments");
  // Without draft notes the summary is a plain note.
  fake.post("/gitlab", {{"mrs", {{"g/sub/app!7", {{"drafts", 404}}}}}});
  // With no drafts to publish, the summary goes out in a single post to the notes, and the
  // progress remembers it as a note and not as a draft.
  fake.reset();
  ASSERT_TRUE(gitlab::submit_review(c.gl(), c.key(), model::ReviewEvent::Comment, "Summary", "h", p));
  EXPECT_EQ(p.ref_id, "note:800");
  EXPECT_EQ(calls(fake), (std::vector<std::string>{"GET /draft_notes?per_page=100", "POST /notes"}));
  fake.script({{{"method", "POST"}, {"path", "/api/v4/projects/g%2Fsub%2Fapp/merge_requests/7/notes"},
                {"status", 201}, {"json", Json::object()}}});
  gitlab::SubmitProgress no_id;
  // The host accepted the note but gave no id. The attempt still succeeds and leaves "posted" in
  // the progress, so it does not look as if nothing had been sent.
  ASSERT_TRUE(gitlab::submit_review(c.gl(), c.key(), model::ReviewEvent::Comment, "Summary", "h", no_id));
  EXPECT_EQ(no_id.ref_id, "posted");
}

TEST(GitLabSubmit, ARepeatedAttemptReusesOrRemovesItsSummaryDraft) {
  testing::FakeHost fake("gitlab");
  Client c(fake);
  fake.post("/gitlab", {{"mrs", {{"g/sub/app!7", {{"drafts", Json::array({{{"id", 9}, {"note", "Old"}}})}}}}}});
  gitlab::SubmitProgress p;
  // This is the progress an earlier attempt left behind: it had created draft 9 as its summary,
  // with 8 as the highest draft before it.
  p.ref_id = "draft:9";
  p.draft_floor = 8;
  fake.reset();
  // The draft still waits: the current summary is written into it, then published.
  ASSERT_TRUE(gitlab::submit_review(c.gl(), c.key(), model::ReviewEvent::Comment, "New", "h", p));
  EXPECT_EQ(calls(fake)[2], "PUT /draft_notes/9");
  EXPECT_EQ(fake.journal()[2]["body"], R"({"note":"New"})");

  fake.post("/gitlab", {{"mrs", {{"g/sub/app!7", {{"drafts", Json::array({{{"id", 9}, {"note", "Old"}}})}}}}}});
  // The list is set again because the submission above published the draft. Now the summary is
  // empty, so the waiting draft must go as well.
  gitlab::SubmitProgress emptied;
  emptied.ref_id = "draft:9";
  auto r = gitlab::submit_review(c.gl(), c.key(), model::ReviewEvent::Comment, "", "h", emptied);
  // The leftover draft is deleted and forgotten first. After that nothing remains to submit, so
  // the attempt is refused like any other empty one, and the old text cannot be published later by
  // mistake.
  EXPECT_EQ(r.error().to_string(), "bad:write a summary or add comments");
  EXPECT_FALSE(emptied.ref_id);
  EXPECT_TRUE(fake.get("/gitlab/mrs")["g/sub/app!7"]["drafts"].empty());

  // After a lost answer: the draft above the floor with an attempted text is adopted, never a
  // reply or a line comment.
  Json drafts = Json::array({{{"id", 10}, {"note", "Sum"}, {"discussion_id", "d"}},
                             {{"id", 11}, {"note", "Sum"}, {"position", {{"new_line", 1}}}},
                             {{"id", 12}, {"note", "Sum "}}});
  fake.post("/gitlab", {{"mrs", {{"g/sub/app!7", {{"drafts", drafts}}}}}});
  gitlab::SubmitProgress lost;
  // Uncertain means that the last request may or may not have reached the host. The attempted
  // texts and the floor are what the search for its result goes by.
  lost.uncertain = true;
  lost.draft_floor = 9;
  lost.attempted_bodies = {"Sum"};
  fake.reset();
  ASSERT_TRUE(gitlab::submit_review(c.gl(), c.key(), model::ReviewEvent::Comment, "Sum", "h", lost));
  // Drafts 10, 11 and 12 are all above the floor of 9, but 10 is a reply and 11 a line comment.
  // Draft 12 matches once its trailing space is trimmed.
  EXPECT_EQ(lost.ref_id, "draft:12");
  auto seen = calls(fake);
  // Creating another draft would publish the summary twice, so the adopted one must be enough.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "POST /draft_notes"), 0);
  EXPECT_EQ(seen.back(), "POST /draft_notes/bulk_publish");

  // The floor is kept but the drafts were published before the answer was lost: the summary
  // is the user's own published note with an attempted text, and no second one is made.
  Json published = Json::array({{{"id", 720}, {"body", "Sum"}, {"author", {{"id", 42}}}, {"created_at", "2026-03-01T10:00:00Z"}}});
  fake.post("/gitlab", {{"mrs", {{"g/sub/app!7", {{"drafts", Json::array()}, {"notes", published}}}}}});
  gitlab::SubmitProgress gone;
  gone.uncertain = true;
  gone.draft_floor = 9;
  // Two minutes before the note was created, so the note falls within the attempt and may be taken
  // as its result.
  gone.since = review::rfc3339_ms("2026-03-01T09:58:00Z");
  gone.attempted_bodies = {"Sum"};
  fake.reset();
  ASSERT_TRUE(gitlab::submit_review(c.gl(), c.key(), model::ReviewEvent::Comment, "Sum", "h", gone));
  EXPECT_EQ(gone.ref_id, "note:720");
  // The published text already equals the summary, so there is no difference to report and no
  // correction to send, as the list of plain reads below confirms.
  EXPECT_FALSE(gone.summary_kept);
  for (const auto& call : calls(fake)) EXPECT_TRUE(call.starts_with("GET ")) << call;
  EXPECT_EQ(fake.get("/gitlab/mrs")["g/sub/app!7"]["notes"].size(), 1u);
  gitlab::SubmitProgress bad_ref;
  // A reference that names a note but holds no number is refused instead of being ignored; to
  // ignore it could post the summary a second time.
  bad_ref.ref_id = "note:abc";
  EXPECT_EQ(gitlab::submit_review(c.gl(), c.key(), model::ReviewEvent::Comment, "x", "h", bad_ref).error().to_string(),
            "bad:invalid summary id");
}

}  // namespace
}  // namespace kivo::forge

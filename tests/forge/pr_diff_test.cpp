// A pull request's diff and files read from the user's own clone: the head fetched from the
// code host's git over smart HTTP into private refs, the fallback to the host's API when the
// clone cannot serve, the blob limits, and the clean-up of what was fetched.
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "../git/support.hpp"
#include "../support/env_guard.hpp"
#include "../support/fake_host.hpp"
#include "base/dirs.hpp"
#include "forge/forge.hpp"
#include "forge/local_diff.hpp"
#include "forge/signin.hpp"
#include "forge/state.hpp"

namespace kivo::forge {
namespace {

using namespace kivo::testing;

// The fixture runs real git on both ends: a bare repository served by the fake host, a clone of
// it, and an account on that host. Tests go through call(), which sends a command by name as the
// app's shell would, and then compare the JSON answer with the commit ids kept here.
class PrDiff : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any account is added. Configuration and data go below the temporary directory, so
    // the account made here stays out of the user's own directories.
    env.set("KIVO_SECRETS_BACKEND", "file");
    env.set("XDG_CONFIG_HOME", (t.path() / "config").string());
    env.set("XDG_DATA_HOME", (t.path() / "data").string());
    // The host's repository: main, and pull requests 7 and 8 on refs the host alone has.
    fs::path work = t.path() / "work";
    make_repo(work);
    // 3 * 1024 * 1024 is 3145728 bytes, past the 2097152 limit that the blob test checks. The
    // commit is on main, so the clone has the file without fetching a pull request.
    spit(work / "big.bin", std::string(3 * 1024 * 1024, 'x'));
    sh(work, "git add big.bin && git commit -qm big");
    base = trimmed(sh(work, "git rev-parse HEAD"));
    // printf turns \0 into a NUL byte, so bin.dat is the three bytes x, NUL, y.
    sh(work, "git checkout -qb topic && echo changed >> README.md && printf 'x\\0y' > bin.dat && git add -A && git commit -qm seven");
    head7 = trimmed(sh(work, "git rev-parse HEAD"));
    // Eight is committed on top of seven, so head7 is the parent of head8 and the two share one
    // base.
    sh(work, "echo more >> README.md && git commit -qam eight");
    head8 = trimmed(sh(work, "git rev-parse HEAD"));
    // Back on main before the bare clone is made, as that copies HEAD and a later clone checks out
    // the branch HEAD names.
    sh(work, "git checkout -q main");
    fs::create_directories(t.path() / "served" / "o");
    sh(t.path(), "git clone -q --bare work served/o/r.git");
    // Deleting the topic branch leaves the pull refs as the only names for the two heads. An
    // ordinary clone takes branches and tags but not refs/pull, so the clone starts without either
    // commit.
    sh(t.path() / "served/o/r.git", "git update-ref refs/pull/7/head " + head7 + " && git update-ref refs/pull/8/head " + head8 +
                                        " && git update-ref -d refs/heads/topic");
    // The root is the directory above o/, so the URL path /o/r.git leads to served/o/r.git.
    fake.post("/git", {{"root", (t.path() / "served").string()}});
    host = "127.0.0.1:" + std::to_string(fake.port());
    Json prs = Json::object();
    for (auto [n, sha] : {std::pair{"7", head7}, std::pair{"8", head8}})
      prs[std::string("o/r#") + n] = {{"files", 2}, {"threads", 0}, {"comments", 0}, {"updatedAt", "2026-03-01T10:00:00Z"},
                                      {"headSha", sha}, {"baseSha", base}};
    fake.post("/github", {{"token", token}, {"prs", prs}});

    // The user's clone of the project, which has main only.
    root = t.path() / "clone";
    // Cloned over HTTP rather than from the directory, so that origin names the same host and port
    // as the account and the pull request keys.
    sh(t.path(), "git clone -q http://" + host + "/o/r.git clone");
    // The state has to be managed before add_account_at below, which takes its HTTP client out of
    // it through try_state.
    app.manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(10))));
    app.open(root);
    auto account = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitHub, host, "",
                                  token, std::nullopt, std::nullopt, model::AuthMethod::Pat);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without an
    // account.
    ASSERT_TRUE(account) << account.error().to_string();
  }
  // Drops the line end that git prints after an id. Left in, it would split the update-ref command
  // that SetUp puts together from the ids, and no comparison with an id in an answer would match.
  static std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  // Runs one command and parses its body. A refusal comes back as its plain text, such as
  // "bad:invalid blob request", so tests can compare it whole.
  Result<Json> call(const std::string& name, Json args) {
    shell::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.app = &app;
    auto text = call_body(inv);
    if (!text) return fail(text.error());
    return Json::parse(*text);
  }
  // Arguments for pull request n with the clone named in root. Tests add path or sha to the
  // returned copy; a call without root is answered by the host's API.
  Json local(int n) { return {{"key", fmt::format("{}/o/r#{}", host, n)}, {"root", root.string()}, {"repo", ""}}; }
  // for-each-ref sorts by full name whatever the order of the patterns, so refs/heads/ lines come
  // before refs/kivo/ ones. The pull request tests compare this listing whole, so a stray private
  // ref or a lost branch fails them.
  std::string refs() { return sh(root, "git for-each-ref --format='%(refname)' refs/kivo/ refs/heads/"); }

  // Members are destroyed in reverse order: the app goes before the fake host it talks to, and the
  // directory holding everything goes last.
  TempDir t;
  EnvGuard env;
  FakeHost fake{"github"};
  StubApp app;
  std::string host, base, head7, head8;
  fs::path root;
  // SetUp gives the same token to the fake host and to the account.
  const std::string token = "ghp-diff-0123456789";
};

TEST_F(PrDiff, TheCloneFetchesTheHeadIntoPrivateRefsAndDiffsLocally) {
  auto d = call("pr_diff", local(7));
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ((*d)["source"], "local");
  EXPECT_EQ((*d)["headSha"], head7);
  EXPECT_EQ((*d)["baseSha"], base);
  // Topic started at main's tip, so here the merge base and the reported base are one commit. The
  // GitLab test below covers the case where they differ.
  EXPECT_EQ((*d)["mergeBase"], base);
  EXPECT_EQ((*d)["truncated"], false);
  std::string text = (*d)["text"];
  EXPECT_NE(text.find("diff --git a/README.md b/README.md"), std::string::npos) << text;
  EXPECT_NE(text.find("+changed"), std::string::npos);
  // Only a head ref was added: the base was already in the clone through main, so no base ref had
  // to be fetched.
  EXPECT_EQ(refs(), "refs/heads/main\nrefs/kivo/pr/7/head\n");
  // The user's branch and work tree are untouched.
  EXPECT_EQ(slurp(root / "README.md"), "hello\n");

  // One file only; a path is a file name, never a pattern.
  auto one = call("pr_diff", [&] { auto a = local(7); a["path"] = "bin.dat"; return a; }());
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(std::string((*one)["text"]).find("README"), std::string::npos);
  // Git would read ":!bin.dat" as "everything but bin.dat" and show README.md. Taken as a plain
  // name it matches no file, and that is a successful, empty diff rather than an error.
  auto pattern = call("pr_diff", [&] { auto a = local(7); a["path"] = ":!bin.dat"; return a; }());
  ASSERT_TRUE(pattern) << pattern.error();
  EXPECT_EQ((*pattern)["text"], "");
  // A path that climbs out of the project is refused, unlike a name that merely matches nothing.
  auto outside = call("pr_diff", [&] { auto a = local(7); a["path"] = "../x"; return a; }());
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "bad:path outside project");
}

TEST_F(PrDiff, WithTheRemoteUnreachableOrNoCloneNamedTheHostAnswers) {
  // Only the git route goes down; the API routes set up by the fixture still answer. Pull request
  // 8 was not fetched before, so its head is missing from the clone and the local way has to fail.
  fake.post("/git", {{"root", (t.path() / "served").string()}, {"down", true}});
  auto d = call("pr_diff", local(8));
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ((*d)["source"], "api");
  // The API answer carries no merge base, and the field is null rather than a guess at the base.
  EXPECT_TRUE((*d)["mergeBase"].is_null());
  // No commit in the served repository has src/file0.ts, so this text can only have come from the
  // fake API.
  EXPECT_NE(std::string((*d)["text"]).find("diff --git a/src/file0.ts"), std::string::npos);
  // The clone is recorded all the same, so its refs are cleaned up later.
  EXPECT_EQ(app.try_state<ForgeState>()->local_refs.of(host + "/o/r#8").size(), 1u);
  // No root is given here, so the host answers though pull request 7 is one the clone could fetch
  // if git were up.
  auto api = call("pr_diff", {{"key", host + "/o/r#7"}});
  ASSERT_TRUE(api) << api.error();
  EXPECT_EQ((*api)["source"], "api");
  // Neither the failed fetch nor the API answers left a private ref behind.
  EXPECT_EQ(refs(), "refs/heads/main\n");
}

// GitLab names the merge base and, apart from it, the target's tip when the diff was made; the
// clone's diff starts at the merge base, so work that landed on the target later is not shown
// as undone by the merge request.
TEST(PrDiffGitLab, TheLocalDiffStartsAtTheMergeBaseNotTheTargetsTip) {
  TempDir t;
  EnvGuard env;
  env.set("KIVO_SECRETS_BACKEND", "file");
  env.set("XDG_CONFIG_HOME", (t.path() / "config").string());
  env.set("XDG_DATA_HOME", (t.path() / "data").string());
  fs::path work = t.path() / "work";
  make_repo(work);
  // Resolves a revision in the work repository, without the line end, since the id is used in
  // commands and JSON.
  auto rev = [&](const char* what) {
    auto s = sh(work, std::string("git rev-parse ") + what);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  };
  std::string base = rev("HEAD");
  sh(work, "git checkout -qb topic && echo changed >> README.md && git commit -qam topic");
  std::string head = rev("HEAD");
  // Main gains later.txt after topic has left it, so main's tip (start) and the fork point (base)
  // are now different commits.
  sh(work, "git checkout -q main && echo later > later.txt && git add later.txt && git commit -qm later");
  std::string start = rev("HEAD");
  // The project sits in a nested group, g/sub, so its full name has three parts and not the two of
  // an owner and a repository.
  fs::create_directories(t.path() / "served" / "g" / "sub");
  sh(t.path(), "git clone -q --bare work served/g/sub/app.git");
  sh(t.path() / "served/g/sub/app.git", "git update-ref refs/merge-requests/7/head " + head + " && git update-ref -d refs/heads/topic");
  FakeHost fake{"gitlab"};
  fake.post("/git", {{"root", (t.path() / "served").string()}});
  const std::string token = "glpat-diff-0123456789";
  // The fake host keys the merge request with "!", while the command's key further down uses "#"
  // for every kind of host.
  fake.post("/gitlab", {{"token", token}, {"mrs", {{"g/sub/app!7", {{"headSha", head}, {"baseSha", base}, {"startSha", start}}}}}});
  std::string host = "127.0.0.1:" + std::to_string(fake.port());
  fs::path root = t.path() / "clone";
  sh(t.path(), "git clone -q http://" + host + "/g/sub/app.git clone");
  StubApp app;
  app.manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(10))));
  app.open(root);
  auto account = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitLab, host, "", token,
                                std::nullopt, std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  shell::Invocation inv;
  inv.name = "pr_diff";
  inv.args = {{"key", host + "/g/sub/app#7"}, {"root", root.string()}, {"repo", ""}};
  inv.app = &app;
  auto text = call_body(inv);
  ASSERT_TRUE(text) << text.error();
  auto d = Json::parse(*text);
  EXPECT_EQ(d["source"], "local");
  EXPECT_EQ(d["mergeBase"], base);
  EXPECT_EQ(d["headSha"], head);
  std::string diff = d["text"];
  EXPECT_NE(diff.find("+changed"), std::string::npos) << diff;
  // later.txt exists in start but not in head, so a diff from start to head would show it as
  // deleted. From the merge base, which has no such file either, it does not appear.
  EXPECT_EQ(diff.find("later.txt"), std::string::npos) << diff;
}

TEST_F(PrDiff, BlobsAreSizedBeyondTheirLimitAndBinaryByTheirFirstBytes) {
  // The base commit is in the clone from the start, so this needs no fetch. At 3145728 bytes the
  // file is over the limit: the size is reported and the text is null, without the file being
  // called binary.
  auto big = call("pr_blob", [&] { auto a = local(7); a["sha"] = base; a["path"] = "big.bin"; return a; }());
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->dump(), R"({"binary":false,"size":3145728,"text":null})");
  // Run first because it fetches head7 into the clone; the blobs below can then be read there.
  ASSERT_TRUE(call("pr_diff", local(7)));
  // The NUL in the second byte makes the file binary, so the text is null although three bytes are
  // far below the limit.
  auto bin = call("pr_blob", [&] { auto a = local(7); a["sha"] = head7; a["path"] = "bin.dat"; return a; }());
  ASSERT_TRUE(bin) << bin.error();
  EXPECT_EQ(bin->dump(), R"({"binary":true,"size":3,"text":null})");
  auto text = call("pr_blob", [&] { auto a = local(7); a["sha"] = head7; a["path"] = "README.md"; return a; }());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ((*text)["text"], "hello\nchanged\n");
  // Absent in the clone and on the host: the host's refusal. Absent in the clone only: the
  // host's copy.
  auto gone = call("pr_blob", [&] { auto a = local(7); a["sha"] = head7; a["path"] = "missing.txt"; return a; }());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().substr(0, 9), "notfound:") << gone.error();
  // The file is in no commit of the repository. The text names the commit asked for, which shows
  // that the sha was passed on to the host.
  auto hosted = call("pr_blob", [&] { auto a = local(7); a["sha"] = head7; a["path"] = "only-there.txt"; return a; }());
  ASSERT_TRUE(hosted) << hosted.error();
  EXPECT_EQ((*hosted)["text"], "text of only-there.txt at " + head7 + "\n");
  // The host sends the whole file: text up to the limit, only the size one byte past it.
  for (auto [path, size, has_text] : {std::tuple{"at-limit.txt", 2097152, true}, std::tuple{"past-limit.txt", 2097153, false}}) {
    auto sized = call("pr_blob", [&] { auto a = local(7); a["sha"] = head7; a["path"] = path; return a; }());
    ASSERT_TRUE(sized) << sized.error();
    EXPECT_EQ((*sized)["size"], size) << path;
    EXPECT_EQ((*sized)["binary"], false) << path;
    EXPECT_EQ((*sized)["text"].is_string(), has_text) << path;
    // 2097152 is 2 * 1024 * 1024. At exactly the limit the whole text comes back, not a shortened
    // one.
    if (has_text) EXPECT_EQ((*sized)["text"].get<std::string>().size(), 2097152u);
  }
  // One bad value at a time: "xyz" is no commit id, and "../a" climbs out of the repository beside
  // a valid id. Both get the same refusal.
  for (auto [sha, path] : {std::pair{std::string("xyz"), std::string("a")}, std::pair{head7, std::string("../a")}}) {
    auto bad = call("pr_blob", {{"key", host + "/o/r#7"}, {"sha", sha}, {"path", path}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "bad:invalid blob request");
  }
}

TEST_F(PrDiff, CleanUpOfNoOpenPullRequestsRemovesWhatTheDiffFetchedAndNothingElse) {
  ASSERT_TRUE(call("pr_diff", local(7)));
  // The user's own branch is made after the fetch, so the clean-up has both a private ref to
  // remove and a new branch to leave alone.
  sh(root, "git branch keep");
  // An empty list means no pull request is open any more, so the ref fetched for number 7 has no
  // reason to stay.
  ASSERT_TRUE(call("pr_refs_cleanup", {{"open", Json::array()}}));
  EXPECT_EQ(refs(), "refs/heads/keep\nrefs/heads/main\n");
}

TEST(LocalDiff, FetchArgumentsCarryTheSafetyFlags) {
  // The empty hooks path keeps the clone's hooks from running, and --no-write-fetch-head leaves
  // the user's FETCH_HEAD as it was. After "--" the remote cannot be read as an option, and the
  // leading "+" lets the private ref follow a head that was force-pushed.
  EXPECT_EQ(local_diff::fetch_args("origin", "refs/pull/7/head", "refs/kivo/pr/7/head"),
            (std::vector<std::string>{"-c", "core.hooksPath=/dev/null", "fetch", "--no-tags", "--no-write-fetch-head",
                                      "--no-recurse-submodules", "--quiet", "--", "origin",
                                      "+refs/pull/7/head:refs/kivo/pr/7/head"}));
  // A remote that begins with a dash looks like an option to git. The refusal is of the "bad:"
  // kind, which marks the argument as wrong rather than a fetch that failed.
  auto bad = local_diff::fetch_head("/tmp", "-upload-pack=x", local_diff::RefStyle::Pr, 7, std::nullopt, std::nullopt,
                                    std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "bad:invalid remote");
  EXPECT_TRUE(local_diff::valid_full_name("team/app.x"));
  // A full name is exactly two parts joined by one slash. Neither a leading dash, a leading dot
  // nor a space is accepted.
  for (const char* n : {"team", "a/b/c", "-a/b", "a/.b", "a/b c"}) EXPECT_FALSE(local_diff::valid_full_name(n)) << n;
  // The binary check looks at the first 8000 bytes. A NUL at index 7999 is the last one it can
  // see; one at index 8000 lies just past it, so that content counts as text.
  std::string almost(8000, 'a');
  almost[7999] = '\0';
  EXPECT_TRUE(local_diff::blob_of_bytes(almost).binary);
  std::string later(8001, 'a');
  later[8000] = '\0';
  EXPECT_FALSE(local_diff::blob_of_bytes(later).binary);
}

// The reported head is fetched only when missing, and a host whose pull request ref has moved
// to an unrelated commit leaves it missing, which is said rather than diffed against.
TEST(LocalDiff, EnsureHeadFetchesOnlyAMissingHeadAndSaysWhenTheHostNoLongerHasIt) {
  TempDir t;
  fs::path work = t.path() / "work";
  make_repo(work);
  // Runs a command in the work repository and returns the id of the commit it leaves checked out.
  auto at = [&](const char* cmd) {
    sh(work, cmd);
    auto id = sh(work, "git rev-parse HEAD");
    return id.substr(0, id.find('\n'));
  };
  // Committed before both clones are made, so this one is in the user's clone from the start.
  std::string first = at("echo one >> README.md && git commit -qam one");
  sh(t.path(), "git clone -q --bare work served.git");
  fs::path clone = t.path() / "clone";
  sh(t.path(), "git clone -q served.git clone");
  std::string pushed = at("git checkout -qb topic && echo two >> README.md && git commit -qam two");
  // This commit stays in the work repository and is never pushed, so no fetch from the served one
  // can bring it.
  std::string lost = at("git checkout -q main && git checkout -qb gone && echo three >> README.md && git commit -qam three");
  // The commit was made after the clone and is served only under the pull request's ref, so it can
  // arrive only by fetching that ref.
  sh(work, "git push -q ../served.git " + pushed + ":refs/pull/5/head");
  auto refs = [&] { return sh(clone, "git for-each-ref --format='%(refname)' refs/kivo/"); };

  auto bad = local_diff::ensure_head(clone, "origin", local_diff::RefStyle::Pr, 5, "xyz", std::nullopt, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "bad:invalid commit id");

  ASSERT_TRUE(local_diff::ensure_head(clone, "origin", local_diff::RefStyle::Pr, 5, first, std::nullopt, std::nullopt));
  EXPECT_EQ(refs(), "") << "a present head fetches nothing";

  // Twelve digits of the id are enough to recognise the head once it has been fetched.
  ASSERT_TRUE(local_diff::ensure_head(clone, "origin", local_diff::RefStyle::Pr, 5, pushed.substr(0, 12), std::nullopt,
                                      std::nullopt));
  EXPECT_EQ(refs(), "refs/kivo/pr/5/head\n");

  // Pull request 5 still has a ref on the host, but it points to another commit. The wanted head
  // is looked for again after the fetch and is still absent, and that is the error reported.
  auto gone = local_diff::ensure_head(clone, "origin", local_diff::RefStyle::Pr, 5, lost, std::nullopt, std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "git:fetch-failed: the pull request head is not available locally");

  auto unknown = local_diff::commit_diff(clone, lost);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "notfound:commit not available locally");
  // The first commit has no parent, so there is no base to name and base_sha is empty. The
  // abbreviated id is accepted here.
  auto rooted = local_diff::commit_diff(clone, sh(clone, "git rev-list --max-parents=0 HEAD").substr(0, 12));
  ASSERT_TRUE(rooted) << rooted.error().to_string();
  EXPECT_EQ(rooted->base_sha, "");
  EXPECT_EQ(rooted->text.rfind("diff --git", 0), 0u) << "no commit id line before the patch";

  // A part of a name may have up to 128 characters: 129 are refused here, and the same part one
  // shorter passes below.
  std::string long_part(129, 'a');
  for (auto n : {std::string("owner/"), "owner/" + long_part, std::string(".hidden/repo")})
    EXPECT_FALSE(local_diff::valid_full_name(n)) << n;
  EXPECT_TRUE(local_diff::valid_full_name("owner/" + long_part.substr(1)));
}

// The hosts whose head ref may lag or be a branch: a fetched commit counts only when it is the
// reported head (an abbreviated id is enough except where the merge commit's parent is read),
// and a wrong one leaves no private ref behind.
TEST(LocalDiff, HostProceduresCompareTheFetchedHeadWithTheReportedOne) {
  TempDir t;
  fs::path work = t.path() / "work";
  make_repo(work);
  auto at = [&](const char* cmd) {
    sh(work, cmd);
    auto id = sh(work, "git rev-parse HEAD");
    return id.substr(0, id.find('\n'));
  };
  sh(t.path(), "git clone -q --bare work served.git");
  fs::path clone = t.path() / "clone";
  sh(t.path(), "git clone -q served.git clone");
  // The commits from here on are made after the clone, which therefore has none of them until a
  // case fetches one.
  std::string head = at("git checkout -qb topic && echo two >> README.md && git commit -qam two");
  std::string old = at("git checkout -q main && git checkout -qb old && echo three >> README.md && git commit -qam three");
  // --no-ff forces a merge commit whose second parent is the topic head, like the merge ref a host
  // keeps for a pull request.
  std::string merged = at("git checkout -q main && git merge -q --no-ff topic -m m");
  // main^ is main before that merge. Merging old there gives a merge commit whose second parent is
  // old, standing for a host that has not caught up with the new head.
  std::string lagging = at("git checkout -q main^ && git merge -q --no-ff old -m m2");
  sh(work, "git push -q ../served.git topic " + head + ":refs/pull-requests/5/from " + merged + ":refs/pull/5/merge " +
               lagging + ":refs/pull/6/merge");
  auto refs = [&] { return sh(clone, "git for-each-ref --format='%(refname)' refs/kivo/"); };
  // A commit the clone does not have gives a plain false, not an error.
  EXPECT_FALSE(local_diff::is_ancestor(clone, old, head)) << "an ancestor not present locally";
  using local_diff::RefStyle;
  const std::optional<std::string> none;
  const std::optional<std::string> topic = "topic";
  // One fetch_head call: the reported head, the source branch and the fork it may be given, and
  // what should come of it.
  struct Case {
    RefStyle style;
    std::uint64_t number;
    std::optional<std::string> expected, branch, fork;
    std::string want;  // the fetched id, or the error text
  };
  // The Az rows read the head from the merge commit's second parent. For number 6 that parent is
  // old: with head reported the ref is behind, unless the topic branch is given and supplies it,
  // and with nothing reported old is taken as it is. BbDc compares its own ref with the reported
  // head, and Bb, which has just the branch to go by, does the same with that; both therefore
  // refuse to run without a reported head.
  std::vector<Case> cases = {
      {RefStyle::BbDc, 5, head.substr(0, 12), none, none, head},
      {RefStyle::BbDc, 5, old, none, none, "git:fetch-failed: the pull request ref is not at the pull request head"},
      {RefStyle::BbDc, 5, none, none, none, "bad:the pull request head is needed to fetch its ref"},
      {RefStyle::BbDc, 5, std::string("zz"), none, none, "bad:invalid commit id"},
      {RefStyle::Az, 5, head, none, none, head},
      {RefStyle::Az, 5, head.substr(0, 12), none, none,
       "git:fetch-failed: the code host has not updated the pull request ref yet; try again in a moment"},
      {RefStyle::Az, 6, head, none, none,
       "git:fetch-failed: the code host has not updated the pull request ref yet; try again in a moment"},
      {RefStyle::Az, 6, head, topic, none, head},
      {RefStyle::Az, 6, none, none, none, old},
      {RefStyle::Az, 6, head, std::string("bad..name"), none, "bad:invalid source branch"},
      {RefStyle::Bb, 5, head.substr(0, 12), topic, none, head},
      {RefStyle::Bb, 5, old, topic, none, "git:fetch-failed: the source branch is not at the pull request head"},
      {RefStyle::Bb, 5, none, topic, none, "bad:the pull request head is needed to fetch its branch"},
      {RefStyle::Bb, 5, head, none, none, "bad:invalid source branch"},
      {RefStyle::Bb, 5, head, topic, std::string("a/b/c"), "bad:invalid fork repository"},
  };
  for (const auto& c : cases) {
    // Private refs from the case before are deleted, so that the check for leftovers sees this
    // case's work alone. The fetched objects stay in the clone.
    sh(clone, "git for-each-ref --format='delete %(refname)' refs/kivo/ | git update-ref --stdin");
    auto got = local_diff::fetch_head(clone, "origin", c.style, c.number, c.expected, c.branch, c.fork);
    auto label = fmt::format("{} #{} {}", local_diff::tag(c.style), c.number, c.expected.value_or("-"));
    // A fetched id and an error text share one column, so a case that succeeds with the wrong
    // commit fails as clearly as one that is refused.
    EXPECT_EQ(got ? *got : got.error().to_string(), c.want) << label;
    // Matches both the BbDc and the Bb message for a commit other than the reported one.
    if (!got && c.want.find("is not at the pull request head") != std::string::npos) {
      EXPECT_EQ(refs(), "") << label << ": the wrong commit's ref is deleted again";
    }
  }

  // A base the host reports but no longer has (rewritten away on the target branch): the
  // branch is fetched and its tip is the base; an empty path is no path.
  local_diff::LocalDiffReq req;
  req.repo = clone;
  req.remote = "origin";
  // Forty digits make a well-formed id, so it passes as an id but names no commit in the clone.
  req.base = std::string(40, 'd');
  // No pull/5/head is served here; the commit is already in the clone from the cases above, though
  // their refs are gone.
  req.head = head;
  req.base_branch = "main";
  req.number = 5;
  auto diff = local_diff::local_diff(req);
  ASSERT_TRUE(diff) << diff.error().to_string();
  // The served main was never pushed to, so its tip is still the commit topic started from and the
  // diff holds topic's change.
  auto tip = sh(clone, "git rev-parse refs/kivo/pr/5/base");
  EXPECT_EQ(diff->base_sha, tip.substr(0, tip.find('\n')));
  EXPECT_NE(diff->text.find("+two"), std::string::npos) << diff->text;
  req.path = "";
  EXPECT_EQ(local_diff::local_diff(req).error().to_string(), "bad:invalid path");
}


// The git runs of the clone's diffs, as git itself records them: each commit looked for before
// anything is fetched or computed for it, and the five diff options alone, in their order.
TEST(LocalDiff, DiffsLookForEachCommitFirstAndPassTheFiveDiffOptions) {
  TempDir t;
  fs::path work = t.path() / "work";
  make_repo(work);
  auto at = [&](const std::string& cmd) {
    sh(work, cmd);
    auto id = sh(work, "git rev-parse HEAD");
    return id.substr(0, id.find('\n'));
  };
  std::string base = at("echo base >> README.md && git commit -qam base");
  // README.md goes from "hello, base" to "hello, base, head", one word a line. 11 of its 16 bytes
  // are old, about 68 percent, which is over git's default of 50 for a rename. z.txt is written
  // before a.txt so that creation order differs from git's order.
  std::string head = at("git checkout -qb topic && echo head >> README.md && git mv README.md GUIDE.md && "
                        "printf 'a\\0b' > data.bin && echo z > z.txt && echo a > a.txt && git add -A && git commit -qm head");
  std::string ahead = at("git checkout -q main && echo later > later.txt && git add later.txt && git commit -qm later");
  sh(t.path(), "git clone -q --bare work served.git");
  sh(work, "git push -q ../served.git " + head + ":refs/pull/5/head");
  fs::path clone = t.path() / "clone";
  // --no-local makes git use its normal transport, which brings only what the served branches
  // reach, instead of linking the whole object store.
  sh(t.path(), "git clone -q --no-local served.git clone");
  std::string merge_base = base;  // main moved on after topic left it

  // The runs this code makes (the engine's own guard queries and fetch's helpers left out),
  // with git's shell quoting dropped.
  fs::path trace = t.path() / "trace.log";
  // Collects the git commands that body causes, in the order they ran. Git appends to the trace
  // file, so the old one is removed first, and the variable is unset afterwards to keep the test's
  // own git calls out of the next log.
  auto traced = [&](auto&& body) {
    fs::remove(trace);
    ::setenv("GIT_TRACE", trace.c_str(), 1);
    // A failed ASSERT inside body returns from that lambda alone, so the variable is still unset.
    body();
    ::unsetenv("GIT_TRACE");
    std::vector<std::string> runs;
    std::istringstream lines(slurp(trace));
    const std::string mark = "trace: built-in: git ";
    for (std::string line; std::getline(lines, line);) {
      auto at = line.find(mark);
      if (at == std::string::npos) continue;
      std::string run = line.substr(at + mark.size());
      // Git quotes arguments such as id^{commit} in its trace; without the quotes the lines
      // compare with plain strings.
      std::erase(run, '\'');
      auto sub = run.substr(0, run.find(' '));
      bool ours = sub == "cat-file" || sub == "merge-base" || sub == "diff" || sub == "diff-tree" || sub == "fetch" ||
                  run.starts_with("rev-parse --verify");
      if (ours) runs.push_back(run);
    }
    return runs;
  };
  // External diff programs and text conversion are turned off, so the user's git settings cannot
  // change the patch. -M finds renames, and --full-index prints whole blob ids.
  const std::string opts = "--no-color --no-ext-diff --no-textconv -M --full-index";
  // cat-file -e answers by exit status alone. The ^{commit} suffix means that the id of a tree or
  // a blob does not count as present.
  auto present = [](const std::string& id) { return "cat-file -e " + id + "^{commit}"; };

  local_diff::LocalDiffReq req;
  req.repo = clone;
  req.remote = "origin";
  // The base is main's tip and not the fork point, so a diff that simply started at the base would
  // show later.txt as removed.
  req.base = ahead;
  req.head = head;
  req.base_branch = "main";
  req.number = 5;
  req.merge_base = merge_base;
  auto runs = traced([&] {
    auto d = local_diff::local_diff(req);
    ASSERT_TRUE(d) << d.error().to_string();
    EXPECT_EQ(d->merge_base, merge_base);
    EXPECT_EQ(d->head_sha, head);
  });
  // With the host's merge base in the clone, git is not asked to work one out.
  EXPECT_EQ(runs, (std::vector<std::string>{present(head), present(ahead), present(merge_base),
                                            "diff " + opts + " " + merge_base + " " + head}))
      << "every commit present, the host's merge base too";

  req.merge_base.reset();
  runs = traced([&] { ASSERT_TRUE(local_diff::local_diff(req)); });
  EXPECT_EQ(runs, (std::vector<std::string>{present(head), present(ahead), "merge-base " + ahead + " " + head,
                                            "diff " + opts + " " + merge_base + " " + head}))
      << "no merge base from the host";

  // Well formed but absent from the clone: it is looked for, then dropped in favour of the
  // computed one. The path comes after "--", so it cannot be taken for an option or a revision.
  req.merge_base = std::string(40, 'e');
  req.path = "GUIDE.md";
  runs = traced([&] { ASSERT_TRUE(local_diff::local_diff(req)); });
  EXPECT_EQ(runs, (std::vector<std::string>{present(head), present(ahead), present(std::string(40, 'e')),
                                            "merge-base " + ahead + " " + head,
                                            "diff " + opts + " " + merge_base + " " + head + " -- GUIDE.md"}))
      << "the host's merge base missing from the clone";

  // The head only the host has: fetched after it was looked for, and the base looked for after that.
  std::string moved = at("git checkout -q topic && echo more >> GUIDE.md && git commit -qam more");
  sh(work, "git push -q ../served.git +" + moved + ":refs/pull/5/head");
  req.head = moved;
  req.merge_base.reset();
  req.path.reset();
  runs = traced([&] { ASSERT_TRUE(local_diff::local_diff(req)); });
  // Fatal, as the lines below index into the list.
  ASSERT_EQ(runs.size(), 6u) << fmt::format("{}", fmt::join(runs, "\n"));
  EXPECT_EQ(runs[0], present(moved));
  EXPECT_TRUE(runs[1].starts_with("fetch ")) << runs[1];
  // The freshly fetched ref is resolved to see which commit arrived before anything is compared
  // with it.
  EXPECT_EQ(runs[2], "rev-parse --verify --quiet refs/kivo/pr/5/head^{commit}");
  EXPECT_EQ(runs[3], present(ahead));
  EXPECT_EQ(runs[4], "merge-base " + ahead + " " + moved);
  // The new head builds on the old one, so the merge base is still the commit where topic left
  // main.
  EXPECT_EQ(runs[5], "diff " + opts + " " + merge_base + " " + moved);

  // A commit is compared with its first parent, here base. Both are resolved before the diff runs.
  runs = traced([&] { ASSERT_TRUE(local_diff::commit_diff(clone, head)); });
  EXPECT_EQ(runs, (std::vector<std::string>{"rev-parse --verify --quiet " + head + "^{commit}",
                                            "rev-parse --verify --quiet " + head + "^1^{commit}",
                                            "diff " + opts + " " + base + " " + head}));

  // A range's files: name-status gives the list in git's order, numstat only the counts.
  std::vector<model::PrFile> files;
  runs = traced([&] {
    auto got = local_diff::range_files(clone, base, head);
    ASSERT_TRUE(got) << got.error().to_string();
    files = *got;
  });
  // The same options without --full-index, as no patch is printed. -z ends names with NUL, so
  // unusual file names arrive unquoted.
  const std::string list = "--no-color --no-ext-diff --no-textconv -M -z";
  ASSERT_EQ(runs.size(), 4u) << fmt::format("{}", fmt::join(runs, "\n"));
  EXPECT_EQ(runs[2], "diff " + list + " --name-status " + base + " " + head);
  EXPECT_EQ(runs[3], "diff " + list + " --numstat " + base + " " + head);
  // Git's own list is the yardstick for the order; the contents are compared separately below, in
  // a map that sorts by path.
  auto named = sh(clone, "git diff -M --name-only " + base + " " + head);
  std::string order;
  for (const auto& f : files) order += f.path + "\n";
  EXPECT_EQ(order, named);
  std::map<std::string, std::string> seen;
  for (const auto& f : files)
    seen[f.path] = fmt::format("{} {} +{}-{} {} {}", f.old_path.value_or("-"), f.status, f.additions, f.deletions,
                               f.binary, f.viewed);
  // The renamed file counts only its one new line and keeps its former name. For a binary file
  // numstat gives no numbers, which become zero counts with the binary flag set.
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{"GUIDE.md", "README.md renamed +1-0 false unviewed"},
                                                       {"a.txt", "- added +1-0 false unviewed"},
                                                       {"data.bin", "- added +0-0 true unviewed"},
                                                       {"z.txt", "- added +1-0 false unviewed"}}));
  // Unlike commit_diff, a range needs full ids: twelve digits are refused.
  auto short_from = local_diff::range_files(clone, base.substr(0, 12), head);
  ASSERT_FALSE(short_from);
  EXPECT_EQ(short_from.error().to_string(), "bad:invalid commit id");
}

}  // namespace
}  // namespace kivo::forge

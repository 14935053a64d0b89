// The review outbox through the real command bodies against the Gitea fake (https as
// gitea.test): drafts on disk, comments posted exactly once across dropped answers, failing
// look-ups and refusals, two sends at once, review submission, and the store's own rules.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "../support/env_guard.hpp"
#include "../support/fake_host.hpp"
#include "../support/files.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "base/dirs.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/forge.hpp"
#include "forge/outbox/checks.hpp"
#include "forge/outbox/reviewed.hpp"
#include "forge/outbox/send.hpp"
#include "forge/outbox/store.hpp"
#include "forge/providers/gitea/features.hpp"
#include "forge/review/review.hpp"
#include "forge/signin.hpp"
#include "forge/state.hpp"

// This program's readdir: as the system's, except that a test can make one call, counted from
// now, fail as a disk might, leaving the listing where it was.
static std::atomic<int> g_readdir_fails_at{0};

extern "C" struct dirent* readdir(DIR* dir) {
  static auto real = reinterpret_cast<struct dirent* (*)(DIR*)>(::dlsym(RTLD_NEXT, "readdir"));
  if (g_readdir_fails_at.load() > 0 && g_readdir_fails_at.fetch_sub(1) == 1) {
    errno = EIO;
    return nullptr;
  }
  return real(dir);
}

namespace kivo::forge {
namespace {

using Json = nlohmann::json;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

model::OutboxEntry entry(std::string id, std::string body = "text") {
  model::OutboxEntry e;
  e.client_id = std::move(id);
  e.body = std::move(body);
  e.head_sha = "abc1234";
  return e;
}

TEST(OutboxStore, FilesCapsDamageAndCounts) {
  testing::TempDir dir;
  outbox::Outbox box(dir.path() / "pr-review");
  const std::string key = "gitea.test/o/r#7";
  auto empty = box.load("acct-1", key);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->key, key);
  EXPECT_TRUE(empty->entries.empty());
  ASSERT_TRUE(box.save("acct-1", *empty));
  EXPECT_FALSE(std::filesystem::exists(*box.file("acct-1", key)));

  ASSERT_TRUE(box.upsert("acct-1", key, entry("client-0001", "first")));
  auto path = *box.file("acct-1", key);
  EXPECT_EQ(path.filename().string().size(), 16u + 5u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The account's folder and the folder of all outboxes, both made by the first save, are the
  // owner's alone.
  for (const auto& folder : {path.parent_path(), path.parent_path().parent_path()}) {
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_EQ(read_file(path).substr(0, 40), R"({"key":"gitea.test/o/r#7","entries":[{"c)");

  // Replacing keeps the place; a new id goes last; at the cap only replacements pass.
  ASSERT_TRUE(box.upsert("acct-1", key, entry("client-0002")));
  ASSERT_TRUE(box.upsert("acct-1", key, entry("client-0001", "again")));
  auto doc = *box.load("acct-1", key);
  ASSERT_EQ(doc.entries.size(), 2u);
  EXPECT_EQ(doc.entries[0].body, "again");
  for (int i = 2; i < 200; ++i) doc.entries.push_back(entry(fmt::format("client-{:04}", i + 1)));
  ASSERT_TRUE(box.save("acct-1", doc));
  auto before = read_file(path);
  EXPECT_EQ(box.upsert("acct-1", key, entry("client-9999")).error().to_string(),
            "bad:too many unsent comments on this pull request (200); send or discard some first");
  EXPECT_EQ(read_file(path), before);
  EXPECT_TRUE(box.upsert("acct-1", key, entry("client-0005", "changed")));
  EXPECT_EQ(*box.count_account("acct-1"), 200u);
  EXPECT_EQ(*box.count_account("nobody"), 0u);

  // Identifiers are checked before any path is built.
  for (const char* bad : {"", "a/b", "a.b", "x123456789012345678901234567890123456789012345678901234567890abcd"})
    EXPECT_EQ(box.load(bad, key).error().to_string(), "bad:invalid account id") << bad;
  for (auto [id, ok] : {std::pair{"abcd-123", true}, {"abcd123", false}, {"abcd_1234", false},
                        {"0123456789012345678901234567890123456789012345678901234567890123", true},
                        {"01234567890123456789012345678901234567890123456789012345678901234", false}})
    EXPECT_EQ(outbox::valid_client_id(id), ok) << id;

  // A file of another key is moved aside; the next load starts empty. An unparsable file
  // ending in .json counts as one entry.
  auto other = *box.file("acct-1", "gitea.test/o/r#8");
  std::filesystem::copy_file(path, other);
  auto moved = box.load("acct-1", "gitea.test/o/r#8");
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().to_string().starts_with("bad:the saved review drafts were unreadable and were moved aside to "));
  EXPECT_NE(moved.error().text.find(".json.corrupt-"), std::string::npos);
  EXPECT_TRUE(box.load("acct-1", "gitea.test/o/r#8")->entries.empty());
  { std::ofstream(path.parent_path() / "junk.json") << "{"; }
  { std::ofstream(path.parent_path() / ".json") << "{"; }
  EXPECT_EQ(*box.count_account("acct-1"), 201u);

  // Removing removes every copy; the last one takes the file, the folder stays.
  ASSERT_TRUE(box.remove("acct-1", key, "client-0005"));
  EXPECT_EQ(box.load("acct-1", key)->entries.size(), 199u);
  doc = *box.load("acct-1", key);
  doc.entries.resize(1);
  ASSERT_TRUE(box.save("acct-1", doc));
  ASSERT_TRUE(box.remove("acct-1", key, doc.entries[0].client_id));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(path.parent_path()));

  // The removal after a post keeps the other entries in a file of the same form; the last one
  // takes the file. A folder whose mode was changed is the owner's alone again at the next write.
  std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                       std::filesystem::perms::group_exec);
  ASSERT_TRUE(box.upsert("acct-1", key, entry("client-0101", "kept")));
  ASSERT_TRUE(box.upsert("acct-1", key, entry("client-0102", "posted")));
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(box.remove_posted("acct-1", key, "client-0102"));
  doc = *box.load("acct-1", key);
  ASSERT_EQ(doc.entries.size(), 1u);
  EXPECT_EQ(doc.entries[0].body, "kept");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(path).substr(0, 40), R"({"key":"gitea.test/o/r#7","entries":[{"c)");
  ASSERT_TRUE(box.remove_posted("acct-1", key, "client-0101"));
  EXPECT_FALSE(std::filesystem::exists(path));

  // An empty file (what a crash can leave of a first write whose flush had not ended) does not
  // parse: it counts as one, is moved aside at its first load, and the next write puts a whole
  // file there.
  auto aside = [&] {
    std::size_t n = 0;
    for (const auto& f : std::filesystem::directory_iterator(path.parent_path()))
      n += f.path().filename().string().find(".corrupt-") != std::string::npos;
    return n;
  };
  const auto aside_before = aside();
  { std::ofstream(path).flush(); }
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(*box.count_account("acct-1"), 2u);  // junk.json and the empty file
  auto unreadable = box.load("acct-1", key);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().to_string().starts_with(
      "bad:the saved review drafts were unreadable and were moved aside to " + path.filename().string() + ".corrupt-"))
      << unreadable.error().to_string();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(aside(), aside_before + 1);
  EXPECT_TRUE(box.load("acct-1", key)->entries.empty());
  ASSERT_TRUE(box.upsert("acct-1", key, entry("client-0103", "after")));
  doc = *box.load("acct-1", key);
  ASSERT_EQ(doc.entries.size(), 1u);
  EXPECT_EQ(doc.entries[0].body, "after");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(box.remove("acct-1", key, "client-0103"));
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A listing that fails on one item partway skips it and counts the rest.
TEST(OutboxStore, ACountGoesOnPastAnItemTheListingFailsOn) {
  testing::TempDir dir;
  outbox::Outbox box(dir.path() / "pr-review");
  for (int n = 1; n <= 3; ++n)
    ASSERT_TRUE(box.upsert("acct-1", fmt::format("gitea.test/o/r#{}", n), entry(fmt::format("client-{:04}", n))));
  ASSERT_EQ(*box.count_account("acct-1"), 3u);
  // "." and "..", then the three files: a failure on any call among them.
  for (int at = 1; at <= 5; ++at) {
    g_readdir_fails_at = at;
    auto counted = box.count_account("acct-1");
    EXPECT_EQ(g_readdir_fails_at.load(), 0) << at << ": the listing was asked past the failure";
    g_readdir_fails_at = 0;
    ASSERT_TRUE(counted) << counted.error().to_string();
    EXPECT_EQ(*counted, 3u) << "failing at call " << at;
  }
}

TEST(ReviewedLedger, RecordGetPruneAndDamage) {
  testing::TempDir dir;
  const auto& data = dir.path();
  const std::uint64_t now = 20'000'000'000;
  reviewed::record(data, "a1", "h/p#1", "abcdef0", now);
  EXPECT_EQ(reviewed::get(data, "a1", "h/p#1", now)->sha, "abcdef0");
  struct stat st {};
  ASSERT_EQ(::stat((data / "pr-reviewed.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto text = read_file(data / "pr-reviewed.json");
  EXPECT_EQ(text, std::string("{\"v\":1,\"heads\":{\"a1\\u0000h/p#1\":{\"sha\":\"abcdef0\",\"at\":20000000000,\"account\":\"a1\"}}}"));
  for (const char* bad : {"abcdef", std::string(65, 'a').c_str(), "abcdefg"}) {
    reviewed::record(data, "a1", "h/p#2", bad, now);
    EXPECT_FALSE(reviewed::get(data, "a1", "h/p#2", now)) << bad;
  }
  reviewed::record(data, "a1", "h/p#1", "ABCDEF01", now);
  reviewed::record(data, "a2", "h/p#1", "1234567", now);
  EXPECT_EQ(reviewed::get(data, "a1", "h/p#1", now)->sha, "ABCDEF01");
  EXPECT_EQ(reviewed::get(data, "a2", "h/p#1", now)->sha, "1234567");
  EXPECT_TRUE(reviewed::get(data, "a1", "h/p#1", now + reviewed::kMaxAgeMs));
  EXPECT_FALSE(reviewed::get(data, "a1", "h/p#1", now + reviewed::kMaxAgeMs + 1));
  reviewed::forget_account(data, "a2");
  EXPECT_FALSE(reviewed::get(data, "a2", "h/p#1", now));
  // A document without "v" is unreadable: moved aside, and the next record starts afresh.
  { std::ofstream(data / "pr-reviewed.json") << R"({"heads":{}})"; }
  EXPECT_FALSE(reviewed::get(data, "a1", "h/p#1", now));
  reviewed::record(data, "a1", "h/p#3", "1234567", now);
  EXPECT_EQ(reviewed::load(data).heads.size(), 1u);
  bool aside = false;
  for (const auto& f : std::filesystem::directory_iterator(data)) aside |= f.path().filename().string().starts_with("pr-reviewed.json.corrupt-");
  EXPECT_TRUE(aside);
  // Beyond 2,000 entries the oldest goes.
  reviewed::Ledger big;
  big.v = 1;
  for (int i = 0; i < 2000; ++i) big.heads[reviewed::ledger_key("a1", fmt::format("h/p#{}", 100 + i))] = {"1234567", now + i, "a1"};
  reviewed::save(data, big);
  reviewed::record(data, "a1", "h/p#9", "1234567", now + 5000);
  auto after = reviewed::load(data);
  EXPECT_EQ(after.heads.size(), 2000u);
  EXPECT_FALSE(after.heads.contains(reviewed::ledger_key("a1", "h/p#100")));
}

// A ledger someone opened to others is owner-only again after the next review is recorded.
TEST(ReviewedLedger, AWiderFileIsRewrittenOwnerOnly) {
  testing::TempDir dir;
  auto file = dir.path() / "pr-reviewed.json";
  { std::ofstream(file) << R"({"v":1,"heads":{}})"; }
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  reviewed::record(dir.path(), "a1", "h/p#1", "abcdef0", 1000);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(reviewed::get(dir.path(), "a1", "h/p#1", 1000)->sha, "abcdef0");
}

TEST(ReviewChecks, BodiesAnchorsAndAttempts) {
  for (std::string blank : {"", " \n\t", "\u00a0\u3000\r\n"})
    EXPECT_EQ(review::validate_body(blank).error().to_string(), "bad:the comment is empty") << blank;
  EXPECT_TRUE(review::validate_body(std::string(65536, 'a')));
  EXPECT_EQ(review::validate_body(std::string(65537, 'a')).error().to_string(), "bad:the comment is too long (64 KB max)");
  std::vector<std::string> bodies;
  for (int i = 0; i < 12; ++i) review::note_attempt(bodies, fmt::format(" b{}\r\n", i));
  review::note_attempt(bodies, "b5");
  ASSERT_EQ(bodies.size(), 10u);
  EXPECT_EQ(bodies.back(), "b5");
  EXPECT_EQ(review::look_back(100'000), 0u);
  EXPECT_EQ(review::look_back(300'000), 180'000u);
}

// The host times, ids and anchors every provider's review writes read alike, at the values
// where a wrong reading would shift a time or let a bad id into a request.
TEST(ReviewChecks, TimesIdsAndAnchorsAtTheirEdges) {
  struct Time {
    const char* text;
    std::optional<std::uint64_t> ms;
  };
  for (const auto& t : std::vector<Time>{{"1970-01-01T00:00:00Z", 0},
                                         {"2024-01-01T00:00:00.5Z", 1'704'067'200'500},
                                         {"2024-02-29T12:34:56.789+02:00", 1'709'202'896'789},
                                         {"2024-02-29T10:34:56.789Z", 1'709'202'896'789},
                                         {"2024-01-01T00:00:00-05:00", 1'704'085'200'000},
                                         {"2024-01-01T00:00:00.123456Z", 1'704'067'200'123},
                                         {"2024-01-01T00:00:00.Z", 1'704'067'200'000},
                                         {"2024-01-01T00:00:00z", 1'704'067'200'000},
                                         {"1969-12-31T23:59:59Z", std::nullopt},
                                         {"2024-01-01T00:00:00", std::nullopt},
                                         {"2024-01-01 00:00:00Z", std::nullopt},
                                         {"2024-01-01t00:00:00Z", std::nullopt}})
    EXPECT_EQ(review::rfc3339_ms(t.text), t.ms) << t.text;
  EXPECT_EQ(review::norm_body("  a\r\nb \n"), "a\nb");
  EXPECT_EQ(review::norm_body("  \r\n \n"), "");
  EXPECT_TRUE(review::valid_node_id("Ab09_=+/:-"));
  EXPECT_TRUE(review::valid_node_id(std::string(200, 'a')));
  for (std::string bad : {std::string(), std::string(201, 'a'), std::string("a b"), std::string("a.b"),
                          std::string("\u00e9")})
    EXPECT_FALSE(review::valid_node_id(bad)) << bad;
  EXPECT_EQ(review::validate_anchor(model::FileAnchor{"src/a.ts", std::nullopt, false}).error().to_string(),
            "bad:invalid file anchor");
  EXPECT_TRUE(review::validate_anchor(model::FileAnchor{"src/a.ts", std::string("src/old.ts"), true}));
  EXPECT_EQ(review::validate_anchor(model::FileAnchor{"../x", std::nullopt, true}).error().to_string(),
            "bad:path outside project");
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) review::note_attempt(ten, fmt::format("b{}", i));
  review::note_attempt(ten, "new");
  EXPECT_EQ(ten.front(), "b1");
  review::note_attempt(ten, "b4\r\n");
  EXPECT_EQ(ten.size(), 10u);
  EXPECT_EQ(ten.back(), "b4");
}

// A comment on a whole file is looked for in the file's conversations without a line: the same
// words on one of the file's lines are another comment.
TEST(ReviewChecks, AFileCommentIsFoundOnlyOffTheFilesLines) {
  model::OutboxEntry e;
  e.client_id = "file-0000001";
  e.body = "Split this file";
  e.anchor = model::FileAnchor{"src/a.ts", std::nullopt, true};
  e.attempts = 1;
  e.uncertain = true;
  auto said = [](std::string id, std::optional<std::uint64_t> line) {
    model::Thread t;
    t.id = "T" + id;
    t.path = "src/a.ts";
    t.line = line;
    model::Comment c;
    c.id = "C" + id;
    c.author.login = "me";
    c.body = "Split this file";
    c.created_at = "2026-03-01T10:00:00Z";
    t.comments.push_back(c);
    return t;
  };
  std::vector<model::Thread> threads{said("1", 4)};
  EXPECT_FALSE(review::find_posted_body(threads, "me", e)) << "a line comment is no file comment";
  threads.push_back(said("2", std::nullopt));
  auto found = review::find_posted_body(threads, "me", e);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->added.comment_id, "C2");
  EXPECT_TRUE(found->same_body);
  EXPECT_FALSE(review::find_posted_body(threads, "someone-else", e));
}

// A line comment is looked for at its place only: its file, its last line (or its first on the
// same side) and its side. A reply is looked for in its conversation and in any other one at
// that conversation's place, never when the conversation is gone.
TEST(ReviewChecks, ARepostIsLookedForAtItsPlace) {
  auto thread = [](std::string id, std::optional<std::string> path, std::optional<std::uint64_t> line,
                   std::optional<std::string> side) {
    model::Thread t;
    t.id = id;
    t.path = std::move(path);
    t.line = line;
    t.side = std::move(side);
    model::Comment c;
    c.id = "c-" + id;
    c.author.login = "me";
    c.body = "Rename this";
    c.created_at = "2026-03-01T10:00:00Z";
    t.comments.push_back(c);
    return t;
  };
  auto pos = [](model::Side side, std::uint64_t line) {
    model::LinePos p;
    p.side = side;
    p.line = line;
    (side == model::Side::Right ? p.new_line : p.old_line) = line;
    p.type = side == model::Side::Right ? model::LineType::Add : model::LineType::Del;
    return p;
  };
  auto line_entry = [&](model::LinePos end, std::optional<model::LinePos> start) {
    model::OutboxEntry e;
    e.client_id = "line-0000001";
    e.body = "Rename this";
    e.anchor = model::LineAnchor{"src/a.ts", std::nullopt, end, start};
    return e;
  };
  auto reply_entry = [](std::string to) {
    model::OutboxEntry e;
    e.client_id = "reply-000001";
    e.body = "Rename this";
    e.in_reply_to = std::move(to);
    return e;
  };
  const auto R = model::Side::Right;
  const auto L = model::Side::Left;
  struct Case {
    const char* what;
    std::vector<model::Thread> threads;
    model::OutboxEntry entry;
    std::optional<std::string> found;
  };
  std::vector<Case> cases{
      {"its last line", {thread("t1", "src/a.ts", 12, "right")}, line_entry(pos(R, 12), std::nullopt), "t1"},
      {"a conversation without a line", {thread("t1", "src/a.ts", std::nullopt, std::nullopt)},
       line_entry(pos(R, 12), std::nullopt), std::nullopt},
      {"another line", {thread("t1", "src/a.ts", 11, "right")}, line_entry(pos(R, 12), std::nullopt), std::nullopt},
      {"the other side", {thread("t1", "src/a.ts", 12, "left")}, line_entry(pos(R, 12), std::nullopt), std::nullopt},
      {"no side", {thread("t1", "src/a.ts", 12, std::nullopt)}, line_entry(pos(R, 12), std::nullopt), std::nullopt},
      {"the first line of its range", {thread("t1", "src/a.ts", 10, "right")}, line_entry(pos(R, 12), pos(R, 10)),
       "t1"},
      {"a start on the other side", {thread("t1", "src/a.ts", 10, "right")}, line_entry(pos(R, 12), pos(L, 10)),
       std::nullopt},
      {"the left side", {thread("t1", "src/a.ts", 7, "left")}, line_entry(pos(L, 7), std::nullopt), "t1"},
      {"a reply in its conversation", {thread("t1", "src/a.ts", 12, "right")}, reply_entry("t1"), "t1"},
      {"a reply moved to the same place",
       {thread("t1", "src/a.ts", 12, "right"), thread("t2", "src/a.ts", 12, "right")},
       reply_entry("t1"), "t1"},
      {"a reply found beside its conversation",
       {[&] {
          auto t = thread("t1", "src/a.ts", 12, "right");
          t.comments.clear();
          return t;
        }(),
        thread("t2", "src/a.ts", 12, "right")},
       reply_entry("t1"), "t2"},
      {"a reply beside it at another line",
       {[&] {
          auto t = thread("t1", "src/a.ts", 12, "right");
          t.comments.clear();
          return t;
        }(),
        thread("t2", "src/a.ts", 13, "right")},
       reply_entry("t1"), std::nullopt},
      {"a reply whose conversation is gone", {thread("t2", "src/a.ts", 12, "right")}, reply_entry("t1"),
       std::nullopt},
      {"a reply to a general conversation stays in it",
       {[&] {
          auto t = thread("t1", std::nullopt, std::nullopt, std::nullopt);
          t.comments.clear();
          return t;
        }(),
        thread("t2", std::nullopt, std::nullopt, std::nullopt)},
       reply_entry("t1"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = review::find_posted_body(c.threads, "me", c.entry);
    EXPECT_EQ(found ? std::optional<std::string>(found->added.thread_id) : std::nullopt, c.found) << c.what;
  }
}

// What makes a comment on the host the one an interrupted attempt posted: the user's own, of
// the mode last tried, with one of the texts tried, written no earlier than two minutes before
// the first attempt.
TEST(ReviewChecks, APostedCommentIsTheUsersOwnOfItsModeAndTimeWithATextTried) {
  struct Case {
    const char* name;
    std::string login, created_at, body;
    bool pending;
    model::CommentMode mode;
    std::optional<model::CommentMode> attempt_mode;
    std::string want;  // "found exact" / "found earlier" / "none"
  };
  const Case cases[] = {
      {"at the floor", "me", "1970-01-01T00:14:40Z", "Now this", false, model::CommentMode::Single, std::nullopt, "found exact"},
      {"a millisecond before it", "me", "1970-01-01T00:14:39.999Z", "Now this", false, model::CommentMode::Single, std::nullopt, "none"},
      {"an unreadable time", "me", "yesterday", "Now this", false, model::CommentMode::Single, std::nullopt, "found exact"},
      {"someone else's", "you", "1970-01-01T00:20:00Z", "Now this", false, model::CommentMode::Single, std::nullopt, "none"},
      {"an earlier text", "me", "1970-01-01T00:20:00Z", " First try\r\n", false, model::CommentMode::Single, std::nullopt, "found earlier"},
      {"a text never tried", "me", "1970-01-01T00:20:00Z", "Other words", false, model::CommentMode::Single, std::nullopt, "none"},
      {"pending for a single comment", "me", "1970-01-01T00:20:00Z", "Now this", true, model::CommentMode::Single, std::nullopt, "none"},
      {"published for a review comment", "me", "1970-01-01T00:20:00Z", "Now this", false, model::CommentMode::Review, std::nullopt, "none"},
      {"pending, last tried in a review", "me", "1970-01-01T00:20:00Z", "Now this", true, model::CommentMode::Single,
       model::CommentMode::Review, "found exact"},
  };
  for (const auto& c : cases) {
    model::OutboxEntry e;
    e.client_id = "time-0000001";
    e.body = "Now this";
    e.mode = c.mode;
    e.attempt_mode = c.attempt_mode;
    e.first_attempt_at = 1'000'000;
    e.attempted_bodies = {"First try", "Now this"};
    model::Thread t;
    t.id = "T1";
    model::Comment posted;
    posted.id = "C1";
    posted.author.login = c.login;
    posted.body = c.body;
    posted.created_at = c.created_at;
    posted.pending = c.pending;
    t.comments.push_back(posted);
    auto found = review::find_posted_body({t}, "me", e);
    EXPECT_EQ(!found ? "none" : found->same_body ? "found exact" : "found earlier", c.want) << c.name;
  }
}

TEST(ReviewChecks, LineRangesAreCheckedByTheirMeasure) {
  auto add = [](std::uint64_t line) {
    model::LinePos p;
    p.line = line;
    p.new_line = line;
    p.type = model::LineType::Add;
    return p;
  };
  struct Case {
    model::LinePos start, end;
    std::string error;  // empty when the range passes
  };
  auto del_right = add(5);
  del_right.type = model::LineType::Del;
  std::vector<Case> cases{
      {add(10), add(12), ""},
      {add(12), add(10), "bad:invalid line range"},
      {add(2), add(1002), ""},
      {add(2), add(1003), "bad:the range is too long"},
      {del_right, add(12), "bad:invalid line range"},
  };
  for (const auto& c : cases) {
    auto got = review::validate_anchor(model::LineAnchor{"src/a.ts", std::nullopt, c.end, c.start});
    EXPECT_EQ(got ? std::string() : got.error().to_string(), c.error) << c.start.line << ".." << c.end.line;
  }
  EXPECT_EQ(review::validate_anchor(model::LineAnchor{"src/a.ts", std::nullopt, del_right, std::nullopt}).error().to_string(),
            "bad:invalid line anchor");
}

// One Gitea account on the fake, with the real command bodies.
// A command as the main window calls it, answered as JSON.
Result<Json> call_from_main(shell::App& app, const std::string& name, Json args) {
  shell::Invocation inv;
  inv.name = name;
  inv.args = std::move(args);
  inv.app = &app;
  inv.window = "main";
  auto text = call_body(inv);
  if (!text) return fail(text.error());
  return Json::parse(*text);
}

class ReviewApp : public testing::WindowlessApp {
 public:
  ReviewApp() {
    manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(5))));
    http::TestHooks hooks;
    hooks.ca_file = testing::fake_certs().ca;
    hooks.connect_to = {"gitea.test:443:127.0.0.1:" + std::to_string(fake.port())};
    state().http.set_test_hooks(hooks);
  }
  ForgeState& state() { return *try_state<ForgeState>(); }
  Result<Json> call(const std::string& name, Json args) { return call_from_main(*this, name, std::move(args)); }
  Json posted() { return fake.get("/gitea/posted")["o/r#7"]; }
  testing::FakeHost fake{"gitea", true};
};

struct Fixture {
  testing::TempDir dirs;
  testing::EnvGuard env;
  std::unique_ptr<ReviewApp> app;
  std::string account;
  const std::string key = "gitea.test/o/r#7";
  Fixture() {
    env.set("KIVO_SECRETS_BACKEND", "file");
    env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
    env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
    app = std::make_unique<ReviewApp>();
    auto config = *config_dir(*app);
    auto a = add_account_at(config, app->state().http, model::ForgeKind::Gitea, "gitea.test", "", "gitea-token-0123456789",
                            std::nullopt, std::nullopt, model::AuthMethod::Pat);
    if (!a) throw std::runtime_error(a.error().to_string());
    account = a->id;
  }
  std::filesystem::path data() { return *data_dir(*app); }
  outbox::Outbox box() { return outbox::Outbox(data() / "pr-review"); }
  std::vector<model::OutboxEntry> kept() { return box().load(account, key)->entries; }
  std::string head() { return (*app->call("pr_get", {{"key", key}}))["headSha"]; }
  Json add(const std::string& id, const std::string& body) {
    return {{"key", key}, {"clientId", id}, {"anchor", nullptr}, {"body", body}, {"mode", "single"}, {"inReplyTo", nullptr},
            {"headSha", head()}};
  }
};

// Discarding on Gitea deletes the user's own pending review and nothing else; with none
// pending it only reads the reviews. The outbox is not touched either way.
TEST(ReviewSubmit, AGiteaDiscardDeletesOnlyTheUsersPendingReview) {
  Fixture f;
  auto review = [](int id, const char* login, const char* state) {
    return Json{{"id", id}, {"state", state}, {"user", {{"login", login}}}, {"body", ""}, {"comments_count", 1}};
  };
  f.app->fake.post("/gitea", {{"prs", {{"o/r#7", {{"reviews", {review(30, "carol", "PENDING"), review(31, "alice", "PENDING"),
                                                               review(32, "alice", "COMMENT")}}}}}}});
  ASSERT_TRUE(f.app->call("pr_draft_save", {{"key", f.key}, {"entry", {{"clientId", "draft-keep-0001"}, {"body", "Later"},
                                                                        {"mode", "single"}, {"headSha", "abc1234"}}}}));
  auto writes = [&] {
    std::vector<std::string> out;
    for (const auto& j : f.app->fake.journal())
      if (j["method"] != "GET") out.push_back(j["method"].get<std::string>() + " " + j["path"].get<std::string>());
    return out;
  };
  f.app->fake.reset();
  ASSERT_EQ(f.app->call("pr_review_discard", {{"key", f.key}}).value_or(Json("!")), Json(nullptr));
  EXPECT_EQ(writes(), std::vector<std::string>{"DELETE /api/v1/repos/o/r/pulls/7/reviews/31"});
  f.app->fake.reset();
  ASSERT_EQ(f.app->call("pr_review_discard", {{"key", f.key}}).value_or(Json("!")), Json(nullptr));
  EXPECT_EQ(writes(), std::vector<std::string>{}) << "nothing pending: nothing deleted";
  ASSERT_EQ(f.kept().size(), 1u);
  EXPECT_EQ(f.kept()[0].client_id, "draft-keep-0001");
}

// Resolving through the command on a server that lost the feature since the account was
// added: the 404 becomes the advice to reload, the stored account forgets the word, and the
// next try is refused before any request.
TEST(OutboxSend, AResolveRefusedByAServerWithoutTheFeatureAsksForAReload) {
  Fixture f;
  auto stored = [&] { return accounts::Accounts(*config_dir(*f.app)).get(f.account)->features; };
  ASSERT_TRUE(gitea_features::has(stored(), "resolve"));
  f.app->fake.post("/gitea", {{"features", {"replies", "multiline"}}});
  Json args = {{"key", f.key}, {"threadId", "101"}, {"resolved", true}};
  auto first = f.app->call("pr_thread_resolve", args);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "bad:this isn't available on this server any more; reload the pull request");
  EXPECT_EQ(stored(), (std::vector<std::string>{"replies", "multiline"}));
  f.app->fake.reset();
  auto again = f.app->call("pr_thread_resolve", args);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "bad:Resolving conversations isn't available on this server");
  for (const auto& r : f.app->fake.journal())
    EXPECT_EQ(r["path"].get<std::string>().find("/resolve"), std::string::npos) << r["path"];
}

// (a) a dropped answer, (b) a text changed before the retry, (c) failing listings, (d) a
// refusal: each leaves exactly one comment on the host, or none, and the outbox says why.
TEST(OutboxSend, ExactlyOnceAcrossDropsEditsFailedLookupsAndRefusals) {
  Fixture f;
  const std::string post = "/api/v1/repos/o/r/issues/7/comments";
  // (a)
  f.app->fake.script(Json::array({{{"path", post}, {"method", "POST"}, {"after", "drop"}, {"times", 1}}}));
  auto first = f.app->call("pr_comment_add", f.add("cmt-aaaa-0001", "Looks right"));
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("network:")) << first.error();
  auto kept = f.kept();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].state, model::OutboxState::Failed);
  EXPECT_TRUE(kept[0].uncertain);
  EXPECT_EQ(kept[0].attempts, 1u);
  ASSERT_EQ(f.app->posted().size(), 1u);
  f.app->fake.reset();
  auto retried = f.app->call("pr_outbox_retry", {{"key", f.key}, {"clientId", "cmt-aaaa-0001"}});
  ASSERT_TRUE(retried) << retried.error();
  auto id = fmt::format("i{}", f.app->posted()[0]["id"].get<int>());
  EXPECT_EQ((*retried)["commentId"], id);
  for (const auto& j : f.app->fake.journal()) EXPECT_FALSE(j["method"] == "POST") << j["path"];
  EXPECT_EQ(f.app->posted().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(*f.box().file(f.account, f.key)));

  // (b) the user edits the text after the uncertain attempt: the posted comment is edited.
  f.app->fake.script(Json::array({{{"path", post}, {"method", "POST"}, {"after", "drop"}, {"times", 1}}}));
  ASSERT_FALSE(f.app->call("pr_comment_add", f.add("cmt-bbbb-0002", "Frist")));
  ASSERT_TRUE(f.app->call("pr_draft_save", {{"key", f.key}, {"entry", {{"clientId", "cmt-bbbb-0002"}, {"body", "First"}, {"mode", "single"}, {"headSha", f.head()}}}}));
  EXPECT_EQ(f.kept()[0].attempts, 1u);
  EXPECT_EQ(f.kept()[0].state, model::OutboxState::Draft);
  ASSERT_TRUE(f.app->call("pr_outbox_retry", {{"key", f.key}, {"clientId", "cmt-bbbb-0002"}}));
  ASSERT_EQ(f.app->posted().size(), 2u);
  EXPECT_EQ(f.app->posted()[1]["body"], "First");

  // (c) listings fail: recorded as network, nothing posted.
  f.app->fake.script(Json::array({{{"path", post}, {"method", "POST"}, {"after", "drop"}, {"times", 1}}}));
  ASSERT_FALSE(f.app->call("pr_comment_add", f.add("cmt-cccc-0003", "Third")));
  f.app->fake.script(Json::array({{{"prefix", "/api/v1/repos/o/r/pulls/7/reviews"}, {"method", "GET"}, {"status", 500}}}));
  auto blind = f.app->call("pr_outbox_retry", {{"key", f.key}, {"clientId", "cmt-cccc-0003"}});
  ASSERT_FALSE(blind);
  EXPECT_TRUE(blind.error().starts_with("network:")) << blind.error();
  EXPECT_EQ(f.app->posted().size(), 3u);
  EXPECT_EQ(f.kept()[0].error, blind.error());
  f.app->fake.script(Json::array());
  ASSERT_TRUE(f.app->call("pr_outbox_retry", {{"key", f.key}, {"clientId", "cmt-cccc-0003"}}));
  EXPECT_EQ(f.app->posted().size(), 3u);

  // (d) a refusal is certain: the retry posts without searching.
  f.app->fake.script(Json::array({{{"path", post}, {"method", "POST"}, {"status", 422}, {"json", {{"message", "nope"}}}, {"times", 1}}}));
  auto refused = f.app->call("pr_comment_add", f.add("cmt-dddd-0004", "Fourth"));
  ASSERT_FALSE(refused);
  EXPECT_FALSE(f.kept()[0].uncertain);
  f.app->fake.reset();
  ASSERT_TRUE(f.app->call("pr_outbox_retry", {{"key", f.key}, {"clientId", "cmt-dddd-0004"}}));
  // No look-up of the issue comments: the refusal was certain.
  for (const auto& j : f.app->fake.journal())
    EXPECT_FALSE(j["method"] == "GET" && j["path"].get<std::string>().starts_with(post)) << j["path"];
  EXPECT_EQ(f.app->posted().size(), 4u);
}

// The host took the comment, but the outbox could not let go of it afterwards: the failure is
// reported rather than a success the outbox then contradicts, the entry stays marked as sent
// once, and the retry finds the comment on the host and adopts it instead of posting it again.
TEST(OutboxSend, ARemovalThatFailsAfterThePostIsReportedAndTheRetryAdopts) {
  Fixture f;
  const std::string post = "/api/v1/repos/o/r/issues/7/comments";
  auto args = f.add("cmt-rrrr-0001", "Kept once");
  f.app->fake.reset();
  f.app->fake.script(Json::array({{{"path", post}, {"method", "POST"}, {"hold", true}, {"times", 1}}}));
  Result<Json> r = fail("not run");
  std::thread call([&] { r = f.app->call("pr_comment_add", args); });
  auto asked = [&] {
    for (const auto& j : f.app->fake.journal())
      if (j["method"] == "POST" && j["path"] == post) return true;
    return false;
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !asked() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // While the host holds the post, the entry marked before it is put out of the outbox's reach.
  auto file = *f.box().file(f.account, f.key);
  auto marked = read_file(file);
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  f.app->fake.post("/release", Json::object());
  call.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("bad:cannot read the saved review drafts")) << r.error();
  EXPECT_EQ(f.app->posted().size(), 1u);
  std::filesystem::remove(file);
  { std::ofstream(file, std::ios::binary) << marked; }
  auto kept = f.kept();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].state, model::OutboxState::Sending);
  EXPECT_TRUE(kept[0].uncertain);
  f.app->fake.reset();
  auto retried = f.app->call("pr_outbox_retry", {{"key", f.key}, {"clientId", "cmt-rrrr-0001"}});
  ASSERT_TRUE(retried) << retried.error();
  for (const auto& j : f.app->fake.journal()) EXPECT_FALSE(j["method"] == "POST") << j["path"];
  EXPECT_EQ(f.app->posted().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// (e) the application stopped during the post: the entry stays "sending" on disk, is listed
// as interrupted, and the retry adopts the comment the host kept.
TEST(OutboxSend, AnInterruptedAttemptIsListedAndAdopted) {
  Fixture f;
  auto e = entry("cmt-eeee-0005", "Fifth");
  e.head_sha = f.head();
  e.state = model::OutboxState::Sending;
  e.attempts = 1;
  e.uncertain = true;
  e.first_attempt_at = outbox::wall_ms();
  review::note_attempt(e.attempted_bodies, e.body);
  ASSERT_TRUE(f.box().upsert(f.account, f.key, e));
  // The host had it already.
  f.app->fake.post("/gitea", {{"prs", {{"o/r#7", Json::object()}}}});
  f.app->fake.script(Json::array());
  Json send = f.add("cmt-other-0006", "Fifth");
  send["clientId"] = "cmt-zzzz-0099";
  ASSERT_TRUE(f.app->call("pr_comment_add", send));
  auto listed = *f.app->call("pr_outbox_list", {{"key", f.key}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["state"], "failed");
  EXPECT_EQ(listed[0]["error"], "network:interrupted");
  EXPECT_EQ(f.kept()[0].state, model::OutboxState::Sending);
  ASSERT_TRUE(f.app->call("pr_outbox_retry", {{"key", f.key}, {"clientId", "cmt-eeee-0005"}}));
  EXPECT_EQ(f.app->posted().size(), 1u);
  EXPECT_TRUE(f.kept().empty());
}

// (f) two sends of one comment at once, and a submission while a send holds the review lock.
TEST(OutboxSend, ConcurrentRetriesAndASubmitDuringASend) {
  Fixture f;
  const std::string post = "/api/v1/repos/o/r/issues/7/comments";
  ASSERT_TRUE(f.app->call("pr_draft_save", {{"key", f.key}, {"entry", {{"clientId", "cmt-ffff-0007"}, {"body", "Slow"}, {"mode", "single"}, {"headSha", f.head()}}}}));
  f.app->fake.script(Json::array({{{"path", post}, {"method", "POST"}, {"after", "hang"}, {"times", 1}}}));
  auto slow = std::async(std::launch::async, [&] { return f.app->call("pr_outbox_retry", {{"key", f.key}, {"clientId", "cmt-ffff-0007"}}); });
  for (int i = 0; i < 200 && !f.app->state().review.flight.contains("cmt-ffff-0007"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto second = f.app->call("pr_outbox_retry", {{"key", f.key}, {"clientId", "cmt-ffff-0007"}});
  EXPECT_EQ(second.error(), "bad:this comment is already being sent");
  auto during = f.app->call("pr_review_submit", {{"key", f.key}, {"event", "comment"}, {"body", "Sum"}, {"reviewedHead", nullptr}});
  EXPECT_EQ(during.error(), "bad:a review action on this pull request is still running");
  EXPECT_EQ(f.app->call("pr_draft_save", {{"key", f.key}, {"entry", {{"clientId", "cmt-ffff-0007"}, {"body", "x"}, {"mode", "single"}, {"headSha", "abc1234"}}}}).error(),
            "bad:this comment is being sent");
  EXPECT_EQ(f.app->call("pr_outbox_drop", {{"key", f.key}, {"clientId", "cmt-ffff-0007"}}).error(), "bad:this comment is being sent");
  auto listed = *f.app->call("pr_outbox_list", {{"key", f.key}});
  EXPECT_EQ(listed[0]["state"], "sending");
  auto outcome = slow.get();  // the hung answer times out
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("network:")) << outcome.error();
}

// While a review action holds a pull request's lock, another review action on it gives up at
// once and a send waits; the send posts once the lock is let go. Another pull request's lock is
// free all along.
TEST(OutboxSend, ASendWaitsForAHeldReviewLockAndAnotherPullRequestIsFree) {
  Fixture f;
  Json send = f.add("cmt-wait-0001", "After the review");
  auto held = outbox::try_review_lock(f.app->state(), *model::PrKey::parse(f.key));
  ASSERT_TRUE(held);
  auto again = outbox::try_review_lock(f.app->state(), *model::PrKey::parse("gitea.test/o/r#007"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "bad:a review action on this pull request is still running");
  EXPECT_EQ(f.app->call("pr_review_discard", {{"key", f.key}}).error(), "bad:a review action on this pull request is still running");
  EXPECT_TRUE(outbox::try_review_lock(f.app->state(), *model::PrKey::parse("gitea.test/o/r#8")));
  auto waiting = std::async(std::launch::async, [&] { return f.app->call("pr_comment_add", send); });
  for (int i = 0; i < 200 && !f.app->state().review.flight.contains("cmt-wait-0001"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(f.app->state().review.flight.contains("cmt-wait-0001"));
  // It has claimed its id and stands at the lock: nothing reaches the host meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(f.app->posted().empty());
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the send waits";
  { auto release = std::move(*held); }
  auto outcome = waiting.get();
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(f.app->posted().size(), 1u);
  EXPECT_EQ(f.app->posted()[0]["body"], "After the review");
}

// (h) the account is removed while a send waits for the pull request's review lock: nothing
// is posted and nothing is written back for an account that is gone.
TEST(OutboxSend, AnAccountRemovedWhileWaitingPostsAndWritesNothing) {
  Fixture f;
  Json send = f.add("cmt-hhhh-0008", "Waiting");
  auto lock = f.app->state().review.locks.of(f.key);
  lock->lock();
  auto waiting = std::async(std::launch::async, [&] { return f.app->call("pr_comment_add", send); });
  for (int i = 0; i < 200 && !f.app->state().review.flight.contains("cmt-hhhh-0008"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(f.app->call("pr_account_remove", {{"accountId", f.account}}));
  lock->unlock();
  auto outcome = waiting.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "auth:the account was disconnected");
  EXPECT_TRUE(f.app->posted().empty());
  EXPECT_FALSE(std::filesystem::exists(*f.box().file(f.account, f.key)));
}

// A retry after the account was disconnected: the key finds no account, so nothing is read,
// sent or written back for it.
TEST(OutboxSend, ARetryForADisconnectedAccountIsRefusedAndWritesNothing) {
  Fixture f;
  ASSERT_TRUE(f.app->call("pr_draft_save", {{"key", f.key}, {"entry", {{"clientId", "cmt-gone-0001"}, {"body", "Later"},
                                                                        {"mode", "single"}, {"headSha", "abc1234"}}}}));
  ASSERT_TRUE(f.app->call("pr_account_remove", {{"accountId", f.account}}));
  f.app->fake.reset();
  auto r = f.app->call("pr_outbox_retry", {{"key", f.key}, {"clientId", "cmt-gone-0001"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "auth:no account connected for gitea.test");
  EXPECT_TRUE(f.app->posted().empty());
  EXPECT_TRUE(f.app->fake.journal().empty());
  EXPECT_FALSE(std::filesystem::exists(f.data() / "pr-review" / f.account));
}

// (i) the account is there but its credentials cannot be had: the comment is refused with
// that error and kept as failed with it, so its text can be sent again; a summary is not kept.
TEST(OutboxSend, ACommentWhoseSignInCannotBeReadIsKeptAsFailed) {
  Fixture f;
  auto head = f.head();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(f.dirs.path()))
    if (entry.path().filename().string().starts_with("secrets")) std::filesystem::remove(entry.path());
  f.app->state().tokens.drop(f.account);
  Json send = {{"key", f.key}, {"clientId", "cmt-iiii-0009"}, {"body", "Kept"}, {"mode", "single"}, {"headSha", head}};
  auto refused = f.app->call("pr_comment_add", send);
  ASSERT_FALSE(refused);
  auto listed = f.app->call("pr_outbox_list", {{"key", f.key}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u) << listed->dump();
  EXPECT_EQ((*listed)[0]["state"], "failed");
  EXPECT_EQ((*listed)[0]["error"], refused.error());
  EXPECT_EQ((*listed)[0]["body"], "Kept");
  send["clientId"] = "review-summary";
  send["mode"] = "summary";
  EXPECT_FALSE(f.app->call("pr_comment_add", send));
  EXPECT_EQ(f.app->call("pr_outbox_list", {{"key", f.key}})->size(), 1u) << "the summary is not kept from here";
  EXPECT_TRUE(f.app->posted().empty());
}

// (g) a review whose summary post is dropped, submitted again: one summary, one verdict;
// the reviewed head is in the ledger afterwards.
TEST(ReviewSubmit, ADroppedSummaryIsNotPublishedTwice) {
  Fixture f;
  auto head = f.head();
  const std::string reviews = "/api/v1/repos/o/r/pulls/7/reviews";
  f.app->fake.script(Json::array({{{"path", reviews}, {"method", "POST"}, {"after", "drop"}, {"times", 1}}}));
  auto first = f.app->call("pr_review_submit", {{"key", f.key}, {"event", "approve"}, {"body", "Ship it"}, {"reviewedHead", head}});
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("network:")) << first.error();
  auto kept = f.kept();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].client_id, "review-summary");
  EXPECT_TRUE(kept[0].uncertain);
  f.app->fake.script(Json::array());
  auto again = f.app->call("pr_review_submit", {{"key", f.key}, {"event", "approve"}, {"body", "Ship it"}, {"reviewedHead", head}});
  ASSERT_TRUE(again) << again.error();
  int approvals = 0;
  for (const auto& j : f.app->fake.journal()) approvals += j["method"] == "POST" && j["path"] == reviews;
  EXPECT_EQ(approvals, 1) << "only the dropped attempt posted";
  EXPECT_TRUE(f.kept().empty());
  EXPECT_EQ(reviewed::get(f.data(), f.account, f.key, outbox::wall_ms())->sha, head);
  // Nothing to submit, and a verdict on a head that moved on.
  EXPECT_EQ(f.app->call("pr_review_submit", {{"key", f.key}, {"event", "comment"}, {"body", " "}}).error(),
            "bad:write a summary or add comments first");
  EXPECT_EQ(f.app->call("pr_review_submit", {{"key", f.key}, {"event", "approve"}, {"body", ""}, {"reviewedHead", "0123456789"}}).error(),
            "stale:the pull request has new commits since you reviewed it; show the new changes first");
}

// What a submission takes before it reaches the host: the summary's limit (checked before the
// review lock), something to submit unless approving, a verdict only on the head shown (a plain
// comment on another head is recorded at that head), and a verdict marker left on a host that
// keeps none is only cleared.
TEST(ReviewSubmit, LimitsVerdictsOnTheShownHeadAndAForeignMarker) {
  Fixture f;
  auto submit = [&](const char* event, std::string body, Json head = nullptr) {
    return f.app->call("pr_review_submit", {{"key", f.key}, {"event", event}, {"body", std::move(body)}, {"reviewedHead", head}});
  };
  {
    auto lock = f.app->state().review.locks.of(f.key);
    std::lock_guard held(*lock);
    EXPECT_EQ(submit("comment", std::string(65'537, 'x')).error(), "bad:the summary is too long (64 KB max)");
  }
  EXPECT_EQ(submit("requestChanges", " ").error(), "bad:write a summary or add comments first");
  ASSERT_TRUE(submit("approve", "")) << "an approval needs no text";
  ASSERT_TRUE(submit("comment", std::string(65'536, 'x'))) << "the limit itself is allowed";
  ASSERT_TRUE(submit("comment", "Noted", "0123456789"));
  EXPECT_EQ(reviewed::get(f.data(), f.account, f.key, outbox::wall_ms())->sha, "0123456789");
  for (const char* event : {"approve", "requestChanges"})
    EXPECT_EQ(submit(event, "x", "0123456789").error(),
              "stale:the pull request has new commits since you reviewed it; show the new changes first") << event;
  // The two verdicts only Azure DevOps takes are refused here before anything is written.
  f.app->fake.reset();
  for (const char* event : {"approveWithSuggestions", "reject"})
    EXPECT_EQ(submit(event, "Fine", f.head()).error(), "bad:this verdict is only available on Azure DevOps") << event;
  for (const auto& j : f.app->fake.journal()) EXPECT_EQ(j["method"], "GET") << j.dump();

  auto marked = entry("review-summary", "");
  marked.mode = model::CommentMode::Summary;
  marked.compensate = "UNAPPROVED:abcdef1";
  ASSERT_TRUE(f.box().upsert(f.account, f.key, marked));
  EXPECT_EQ(submit("comment", "").error(), "bad:write a summary or add comments first");
  EXPECT_TRUE(f.kept().empty()) << "the marker cleared, the empty entry with it";
}

// A submit on a host that keeps no verdict marker writes nothing before it submits: a summary
// draft the user saved survives a submit the host refuses, and an outbox at its cap does not
// stand in the way of an approval.
TEST(ReviewSubmit, OnlyAVerdictMarkerIsWrittenBeforeSubmitting) {
  Fixture f;
  auto submit = [&](const char* event, std::string body) {
    return f.app->call("pr_review_submit", {{"key", f.key}, {"event", event}, {"body", std::move(body)}, {"reviewedHead", nullptr}});
  };
  ASSERT_TRUE(f.app->call("pr_draft_save", {{"key", f.key}, {"entry", {{"clientId", "review-summary"}, {"body", "LGTM"},
                                                                        {"mode", "summary"}, {"headSha", f.head()}}}}));
  const auto path = *f.box().file(f.account, f.key);
  const auto saved = read_file(path);
  for (auto [event, error] : {std::pair{"approveWithSuggestions", "bad:this verdict is only available on Azure DevOps"},
                               std::pair{"reject", "bad:write a summary or add comments first"}}) {
    EXPECT_EQ(submit(event, "").error(), error) << event;
    EXPECT_EQ(read_file(path), saved) << event << ": the saved summary draft is left as it was";
  }
  auto kept = f.kept();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].body, "LGTM");
  EXPECT_EQ(kept[0].state, model::OutboxState::Draft);
  EXPECT_EQ(kept[0].attempts, 0u);
  ASSERT_TRUE(f.box().remove(f.account, f.key, "review-summary"));

  for (int i = 0; i < 200; ++i) ASSERT_TRUE(f.box().upsert(f.account, f.key, entry(fmt::format("kept-{:04}", i))));
  f.app->fake.reset();
  auto approved = submit("approve", "");
  ASSERT_TRUE(approved) << approved.error();
  int posted = 0;
  for (const auto& j : f.app->fake.journal()) posted += j["method"] == "POST" && j["path"] == "/api/v1/repos/o/r/pulls/7/reviews";
  EXPECT_EQ(posted, 1) << "the approval reached the host";
  EXPECT_EQ(f.kept().size(), 200u);
}

TEST(OutboxCommands, DraftsListCountDropAndKeys) {
  Fixture f;
  auto draft = [&](std::string key, std::string id) {
    return Json{{"key", key}, {"entry", {{"clientId", id}, {"anchor", nullptr}, {"body", "Draft"}, {"mode", "review"}, {"inReplyTo", nullptr}, {"headSha", "abc1234"}}}};
  };
  ASSERT_TRUE(f.app->call("pr_draft_save", draft("gitea.test/o/r#007", "draft-0001")));
  ASSERT_TRUE(f.app->call("pr_draft_save", draft("gitea.test/o/r#+7", "draft-0002")));
  auto listed = *f.app->call("pr_outbox_list", {{"key", f.key}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["state"], "draft");
  EXPECT_FALSE(listed[0].contains("inReplyTo"));
  EXPECT_EQ(*f.app->call("pr_outbox_count", {{"accountId", f.account}}), 2);
  EXPECT_EQ(f.app->call("pr_draft_save", draft(f.key, "short")).error(), "bad:invalid client id");
  EXPECT_EQ(f.app->call("pr_draft_save", draft("nohost.test/o/r#1", "draft-0003")).error(), "auth:no account connected for nohost.test");
  // The entry is read before the key is resolved: a key no account serves is not what is said.
  auto missing = f.app->call("pr_draft_save", {{"key", "nohost.test/o/r#1"}, {"entry", {{"clientId", "draft-0004"}, {"body", "x"}, {"mode", "single"}}}});
  EXPECT_NE(missing.error().find("missing field `headSha`"), std::string::npos) << missing.error();
  ASSERT_TRUE(f.app->call("pr_outbox_drop", {{"key", f.key}, {"clientId", "draft-0001"}}));
  ASSERT_TRUE(f.app->call("pr_outbox_drop", {{"key", f.key}, {"clientId", "draft-0002"}}));
  EXPECT_FALSE(std::filesystem::exists(*f.box().file(f.account, f.key)));
  EXPECT_EQ(f.app->call("pr_outbox_retry", {{"key", f.key}, {"clientId", "draft-0002"}}).error(), "notfound:no such unsent comment");
  // The summary travels with the review, never on its own.
  ASSERT_TRUE(f.app->call("pr_draft_save", {{"key", f.key}, {"entry", {{"clientId", "review-summary"}, {"body", "S"}, {"mode", "summary"}, {"headSha", "abc1234"}}}}));
  EXPECT_EQ(f.app->call("pr_outbox_retry", {{"key", f.key}, {"clientId", "review-summary"}}).error(),
            "bad:the review summary is sent with Submit review");
  auto state = *f.app->call("pr_review_get", {{"key", f.key}});
  EXPECT_EQ(state, Json::parse(R"({"pendingId":null,"pendingCount":0,"batching":true})"));

  // A draft saved over a failed entry turns it back into a draft and keeps its sending history.
  auto failed = entry("cmt-hist-0001", "Old");
  failed.state = model::OutboxState::Failed;
  failed.error = "network:connection reset";
  failed.attempts = 3;
  failed.created_at = 1000;
  failed.updated_at = 2000;
  failed.first_attempt_at = 1500;
  failed.uncertain = true;
  review::note_attempt(failed.attempted_bodies, "Old");
  ASSERT_TRUE(f.box().upsert(f.account, f.key, failed));
  auto again = [&](const std::string& body) {
    return f.app->call("pr_draft_save", {{"key", f.key}, {"entry", {{"clientId", "cmt-hist-0001"}, {"body", body}, {"mode", "single"}, {"headSha", "abc1234"}}}});
  };
  ASSERT_TRUE(again("New"));
  ASSERT_TRUE(again("Newer"));
  auto kept = f.kept();
  ASSERT_EQ(std::count_if(kept.begin(), kept.end(), [](const auto& e) { return e.client_id == "cmt-hist-0001"; }), 1);
  const auto& e = *std::find_if(kept.begin(), kept.end(), [](const auto& e) { return e.client_id == "cmt-hist-0001"; });
  EXPECT_EQ(e.state, model::OutboxState::Draft);
  EXPECT_EQ(e.body, "Newer");
  EXPECT_FALSE(e.error);
  EXPECT_EQ(e.attempts, 3u);
  EXPECT_EQ(e.created_at, 1000u);
  EXPECT_EQ(e.first_attempt_at, std::optional<std::uint64_t>(1500));
  EXPECT_TRUE(e.uncertain);
  EXPECT_EQ(e.attempted_bodies, failed.attempted_bodies);
  EXPECT_GT(e.updated_at, 2000u);
  // An entry being sent refuses a new draft before its length is looked at.
  ASSERT_TRUE(f.app->state().review.flight.take("cmt-hist-0001"));
  EXPECT_EQ(again(std::string(65'537, 'x')).error(), "bad:this comment is being sent");
  f.app->state().review.flight.release("cmt-hist-0001");
  EXPECT_EQ(again(std::string(65'537, 'x')).error(), "bad:the comment is too long (64 KB max)");
}

// Drafts at the edges of what the composer may send, and every shape an entry may come in: the
// answer of each save, and what the outbox holds afterwards.
TEST(OutboxCommands, DraftsAtTheirBoundsAndInEachShape) {
  Fixture f;
  auto draft = [](std::string id, std::string body = "Text") {
    return Json{{"clientId", std::move(id)}, {"body", std::move(body)}, {"mode", "single"}, {"headSha", "abc1234"}};
  };
  const std::string invalid = "invalid args `entry` for command `pr_draft_save`: ";
  struct Case {
    Json entry;
    std::string error;  // empty: saved
  };
  const Case cases[] = {
      {draft("abcd-123"), ""},
      {draft(std::string(64, 'A')), ""},
      {draft("abcd-12"), "bad:invalid client id"},
      {draft(std::string(65, 'a')), "bad:invalid client id"},
      {draft("abcd_1234"), "bad:invalid client id"},
      {draft("abcd-12", std::string(65'537, 'x')), "bad:invalid client id"},
      {draft("body-edge-0001", std::string(65'536, 'x')), ""},
      {draft("body-edge-0002", std::string(65'537, 'x')), "bad:the comment is too long (64 KB max)"},
      {Json("text"), invalid + "invalid type: string \"text\", expected struct DraftIn"},
      {Json(7), invalid + "invalid type: integer `7`, expected struct DraftIn"},
      {Json(true), invalid + "invalid type: boolean `true`, expected struct DraftIn"},
      {Json(nullptr), invalid + "invalid type: null, expected struct DraftIn"},
      {Json::array({"array-form-01", nullptr, "In order", "review", nullptr, "abc1234"}), ""},
      {{{"clientId", "mode-0000-01"}, {"body", "x"}, {"mode", "later"}, {"headSha", "abc1234"}},
       invalid + "unknown variant `later`, expected one of `single`, `review`, `summary`"},
      {{{"clientId", "anchor-null-01"}, {"anchor", nullptr}, {"body", "x"}, {"mode", "single"}, {"inReplyTo", nullptr},
        {"headSha", "abc1234"}, {"extra", 1}},
       ""},
  };
  for (const auto& c : cases) {
    auto saved = f.app->call("pr_draft_save", {{"key", f.key}, {"entry", c.entry}});
    if (c.error.empty()) EXPECT_TRUE(saved) << c.entry.dump().substr(0, 80) << ": " << saved.error();
    else EXPECT_EQ(saved ? std::string("saved") : saved.error(), c.error) << c.entry.dump().substr(0, 80);
  }
  auto kept = f.kept();
  std::vector<std::string> ids;
  for (const auto& e : kept) ids.push_back(e.client_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"abcd-123", std::string(64, 'A'), "body-edge-0001", "array-form-01", "anchor-null-01"}));
  EXPECT_EQ(kept[2].body.size(), 65'536u);
  EXPECT_EQ(kept[3].mode, model::CommentMode::Review);
  EXPECT_EQ(kept[3].body, "In order");
  // Absent and null anchors are both stored as null; a null reply is not stored at all.
  auto file = read_file(*f.box().file(f.account, f.key));
  auto doc = Json::parse(file);
  for (const auto& e : doc["entries"]) {
    EXPECT_TRUE(e.contains("anchor") && e["anchor"].is_null()) << e["clientId"];
    EXPECT_FALSE(e.contains("inReplyTo")) << e["clientId"];
    EXPECT_EQ(e["state"], "draft");
  }
}

// A comment that could not be started is kept as failed with its error, taking over the sending
// history of an entry of the same id; a summary, a bad id or a text past the limit is not kept.
TEST(OutboxSend, AnUnsentCommentIsKeptWithItsHistoryUnlessItCannotBe) {
  Fixture f;
  auto box = f.box();
  auto error = ForgeError::network("connection reset");
  auto summary = entry("cmt-summ-0001");
  summary.mode = model::CommentMode::Summary;
  for (auto refused : {summary, entry("cmt_bad_0001"), entry("short"), entry("cmt-long-0001", std::string(65'537, 'x'))}) {
    outbox::keep_unsent(box, f.account, f.key, refused, error);
    EXPECT_FALSE(std::filesystem::exists(*box.file(f.account, f.key))) << refused.client_id;
  }
  auto before = entry("cmt-kept-0001", "Old");
  before.state = model::OutboxState::Failed;
  before.attempts = 2;
  before.created_at = 1000;
  before.first_attempt_at = 1100;
  before.uncertain = true;
  before.attempt_mode = model::CommentMode::Single;
  review::note_attempt(before.attempted_bodies, "Old");
  ASSERT_TRUE(box.upsert(f.account, f.key, before));
  auto again = entry("cmt-kept-0001", "New");
  again.created_at = again.updated_at = 5000;
  again.ref_id = "given";
  outbox::keep_unsent(box, f.account, f.key, again, error);
  auto kept = f.kept();
  ASSERT_EQ(kept.size(), 1u);
  const auto& e = kept[0];
  EXPECT_EQ(e.state, model::OutboxState::Failed);
  EXPECT_EQ(e.error, std::optional<std::string>("network:connection reset"));
  EXPECT_EQ(e.body, "New");
  EXPECT_EQ(e.created_at, 1000u);
  EXPECT_EQ(e.updated_at, 5000u);
  EXPECT_EQ(e.attempts, 2u);
  EXPECT_EQ(e.first_attempt_at, std::optional<std::uint64_t>(1100));
  EXPECT_TRUE(e.uncertain);
  EXPECT_EQ(e.attempt_mode, std::optional<model::CommentMode>(model::CommentMode::Single));
  EXPECT_EQ(e.attempted_bodies, before.attempted_bodies);
  EXPECT_EQ(e.ref_id, std::optional<std::string>("given")) << "the caller's own members stay";
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

// One host of the exactly-once table: how its account is made, where a general comment is
// posted, and how many comments with a text the host holds.
struct Row {
  const char* fake;
  model::ForgeKind kind;
  const char* host;
  const char* connect;
  const char* base_path;
  const char* email;
  const char* key;
  const char* post;
  std::function<int(testing::FakeHost&, const std::string&)> count;
  const char* org = nullptr;
};

int count_in(const Json& comments, const char* field, const std::string& body) {
  int n = 0;
  for (const auto& c : comments) {
    if (!c.contains(field)) continue;
    // Bitbucket Cloud keeps the text under "content"."raw"; Azure DevOps as "content" itself.
    const Json& v = c[field].is_object() ? c[field].value("raw", Json()) : c[field];
    n += v.is_string() && v.get<std::string>() == body;
  }
  return n;
}

const std::vector<Row>& rows() {
  static const std::vector<Row> r = {
      {"gitea", model::ForgeKind::Gitea, "gitea.test", "gitea.test:443", "", nullptr, "gitea.test/o/r#7",
       "/api/v1/repos/o/r/issues/7/comments",
       [](testing::FakeHost& f, const std::string& body) { return count_in(f.get("/gitea/posted")["o/r#7"], "body", body); }},
      {"bitbucket", model::ForgeKind::Bitbucket, "bitbucket.org", "api.bitbucket.org:443", "", "ann@example.com",
       "bitbucket.org/team/app#7", "/2.0/repositories/team/app/pullrequests/7/comments",
       [](testing::FakeHost& f, const std::string& body) {
         return count_in(f.get("/bitbucket/comments")["team/app#7"], "content", body);
       }},
      {"bitbucket_dc", model::ForgeKind::BitbucketDc, "bbdc.test", "bbdc.test:443", "/bb", nullptr, "bbdc.test/PROJ/app#7",
       "/bb/rest/api/latest/projects/PROJ/repos/app/pull-requests/7/comments",
       [](testing::FakeHost& f, const std::string& body) {
         Json written = f.get("/bbdc/prs")["PROJ/app#7"].value("written", Json::object());
         Json list = Json::array();
         for (auto& [k, v] : written.items()) list.push_back(v);
         return count_in(list, "text", body);
       }},
      {"azure", model::ForgeKind::Azure, "dev.azure.com", "dev.azure.com:443", "", nullptr, "dev.azure.com/fabrikam/proj/repo#5",
       "/fabrikam/proj/_apis/git/repositories/repo/pullRequests/5/threads",
       [](testing::FakeHost& f, const std::string& body) {
         Json roots = Json::array(), prs = f.get("/azure/prs");
         for (const auto& t : prs["proj/repo#5"]["threads"])
           for (const auto& c : t["comments"])
             if (!c.value("isDeleted", false)) roots.push_back(c);
         return count_in(roots, "content", body);
       },
       "fabrikam"},
  };
  return r;
}

// One account of a row's host on its fake, with the real command bodies.
struct HostApp : testing::WindowlessApp {
  explicit HostApp(const Row& row) : row(row), fake(row.fake, true) {
    manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(5))));
    http::TestHooks hooks;
    hooks.ca_file = testing::fake_certs().ca;
    hooks.connect_to = {std::string(row.connect) + ":127.0.0.1:" + std::to_string(fake.port())};
    try_state<ForgeState>()->http.set_test_hooks(hooks);
  }
  Result<model::ForgeAccount> connect(std::string token) {
    auto a = add_account_at(*config_dir(*this), try_state<ForgeState>()->http, row.kind, row.host, row.base_path, token,
                            row.email ? std::optional<std::string>(row.email) : std::nullopt,
                            row.org ? std::optional<std::string>(row.org) : std::nullopt, model::AuthMethod::Pat);
    if (!a) return fail(a.error().to_string());
    return *a;
  }
  Result<Json> call(const std::string& name, Json args) { return call_from_main(*this, name, std::move(args)); }
  outbox::Outbox box() { return outbox::Outbox(*data_dir(*this) / "pr-review"); }
  int posts() {
    int n = 0;
    for (const auto& j : fake.journal()) n += j["method"] == "POST";
    return n;
  }
  const Row& row;
  testing::FakeHost fake;
};

// A home of its own for one test: secrets in a file, accounts and outboxes in temporary folders.
struct Home {
  Home() {
    env.set("KIVO_SECRETS_BACKEND", "file");
    env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
    env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
  }
  testing::TempDir dirs;
  testing::EnvGuard env;
};

const Row& row_of(std::string_view fake) {
  for (const auto& r : rows())
    if (r.fake == fake) return r;
  throw std::runtime_error("no such row");
}

// An entry whose only attempt may have reached the host: the next send searches first.
model::OutboxEntry uncertain_entry(std::string id, std::string body, std::string head) {
  auto e = entry(std::move(id), std::move(body));
  e.head_sha = std::move(head);
  e.state = model::OutboxState::Failed;
  e.error = "network:connection reset";
  e.attempts = 1;
  e.uncertain = true;
  e.first_attempt_at = outbox::wall_ms();
  review::note_attempt(e.attempted_bodies, e.body);
  return e;
}

class ExactlyOnce : public ::testing::TestWithParam<std::size_t> {};

// A dropped answer to a general comment, then a retry: the host holds the comment once, the
// retry posts nothing and answers the stored ids, and no outbox file is left.
TEST_P(ExactlyOnce, ADroppedPostIsAdoptedByTheRetry) {
  const Row& row = rows()[GetParam()];
  Home home;
  HostApp app(row);
  auto call = [&](const std::string& name, Json args) { return app.call(name, std::move(args)); };
  auto account = app.connect("ATATT-cloud-test");
  ASSERT_TRUE(account) << account.error();
  auto detail = call("pr_get", {{"key", row.key}});
  ASSERT_TRUE(detail) << detail.error();
  const std::string body = "Posted exactly once";
  app.fake.script(Json::array({{{"path", row.post}, {"method", "POST"}, {"after", "drop"}, {"times", 1}}}));
  auto first = call("pr_comment_add", {{"key", row.key}, {"clientId", "once-0000-0001"}, {"anchor", nullptr}, {"body", body},
                                       {"mode", "single"}, {"inReplyTo", nullptr}, {"headSha", (*detail)["headSha"]}});
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("network:")) << first.error();
  outbox::Outbox box(*data_dir(app) / "pr-review");
  auto kept = box.load(account->id, row.key);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->entries.size(), 1u);
  EXPECT_EQ(kept->entries[0].state, model::OutboxState::Failed);
  EXPECT_TRUE(kept->entries[0].uncertain);
  EXPECT_EQ(kept->entries[0].attempts, 1u);
  EXPECT_EQ(row.count(app.fake, body), 1);
  app.fake.reset();
  auto retried = call("pr_outbox_retry", {{"key", row.key}, {"clientId", "once-0000-0001"}});
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_FALSE((*retried)["commentId"].get<std::string>().empty());
  for (const auto& j : app.fake.journal()) EXPECT_FALSE(j["method"] == "POST") << j["path"];
  EXPECT_EQ(row.count(app.fake, body), 1);
  EXPECT_FALSE(std::filesystem::exists(*box.file(account->id, row.key)));
}

INSTANTIATE_TEST_SUITE_P(Hosts, ExactlyOnce, ::testing::Range<std::size_t>(0, rows().size()),
                         [](const auto& info) { return std::string(rows()[info.param].fake); });

// Hosts that publish every comment at once have no pending review to collect a review comment
// into: it is refused before anything is posted and kept as failed, so the text is not lost.
TEST(OutboxSend, AReviewCommentOnAHostWithoutPendingReviewsIsKeptUnsent) {
  for (const char* fake : {"bitbucket", "bitbucket_dc", "azure"}) {
    SCOPED_TRACE(fake);
    const Row& row = row_of(fake);
    Home home;
    HostApp app(row);
    auto account = app.connect("ATATT-cloud-test");
    ASSERT_TRUE(account) << account.error();
    auto detail = app.call("pr_get", {{"key", row.key}});
    ASSERT_TRUE(detail) << detail.error();
    app.fake.reset();
    auto r = app.call("pr_comment_add", {{"key", row.key}, {"clientId", "batch-000-0001"}, {"anchor", nullptr},
                                         {"body", "For the review"}, {"mode", "review"}, {"inReplyTo", nullptr},
                                         {"headSha", (*detail)["headSha"]}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "bad:this server cannot batch review comments; add a single comment");
    EXPECT_EQ(app.posts(), 0);
    auto kept = app.box().load(account->id, row.key);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->entries.size(), 1u);
    EXPECT_EQ(kept->entries[0].state, model::OutboxState::Failed);
    EXPECT_EQ(kept->entries[0].error, r.error());
    EXPECT_EQ(kept->entries[0].attempts, 0u);
  }
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

// Where the commit of the user's last review comes from: the host's newest submitted review
// by the user (a name in other letter case is still the user's; of equal times the first
// listed), none when its commit is gone, and the local ledger when the host's id is not a
// commit id. A reviewed head that is the head needs no clone; any other needs one.
TEST(RangeInfo, TheReviewedCommitFromTheHostOrTheLedger) {
  Fixture f;
  auto head = f.head();
  auto review = [](const char* login, const char* state, Json commit, const char* at) {
    Json r = {{"id", 70}, {"state", state}, {"user", {{"login", login}}}, {"body", ""}, {"submitted_at", at}, {"comments_count", 0}};
    if (!commit.is_null()) r["commit_id"] = commit;
    return r;
  };
  auto info = [&](Json reviews) {
    f.app->fake.post("/gitea", {{"prs", {{"o/r#7", {{"reviews", std::move(reviews)}, {"headSha", head}}}}}});
    auto r = f.app->call("pr_range_info", {{"key", f.key}, {"root", nullptr}, {"repo", nullptr}});
    return r ? *r : Json(r.error());
  };
  const char* t1 = "2026-03-01T10:00:00Z";
  const char* t2 = "2026-03-02T10:00:00Z";
  EXPECT_EQ(info({review("alice", "COMMENT", head, t1)}), (Json{{"since", head}, {"source", "server"}, {"state", "current"}}));
  EXPECT_EQ(info({review("ALICE", "COMMENT", "abc1234", t1), review("alice", "COMMENT", "def5678", t1),
                  review("carol", "APPROVED", "0000000", t2)}),
            (Json{{"since", "abc1234"}, {"source", "server"}, {"state", "needsLocal"}}));
  EXPECT_EQ(info({review("alice", "PENDING", "abc1234", t2), review("alice", "APPROVED", nullptr, t1)}),
            (Json{{"since", nullptr}, {"source", "server"}, {"state", "notInPr"}}));
  const Json none = {{"since", nullptr}, {"source", nullptr}, {"state", "none"}};
  for (const std::string& id : {std::string("abc123"), std::string(65, 'a'), std::string("abc123g")})
    EXPECT_EQ(info({review("alice", "COMMENT", id, t1)}), none) << id;
  auto at = outbox::wall_ms();
  reviewed::record(f.data(), f.account, f.key, "0123456789abcdef", at);
  EXPECT_EQ(info({review("alice", "COMMENT", "abc123", t1)}),
            (Json{{"since", "0123456789abcdef"}, {"source", "local"}, {"at", at}, {"state", "needsLocal"}}));
}

// A comment on a line goes to the head the user looked at. The cached head is only a hint: a
// head that moved since the cache was filled is read again from the host before anything is
// refused. A line comment written against a head the pull request has left, and a review
// comment while the user's pending review sits on an older commit, are refused before
// anything is posted and kept as failed with the reason.
TEST(OutboxSend, ALineCommentOnAHeadThePullRequestLeftIsKeptUnsent) {
  Fixture f;
  auto head = f.head();
  const std::string moved = std::string(39, 'b') + "1";
  const std::string older = std::string(39, 'c') + "2";
  Json line = {{"path", "src/file0.txt"}, {"end", {{"side", "right"}, {"line", 1}, {"old", 0}, {"new", 1}, {"type", "add"}}}};
  Json pending = {{"id", 80}, {"state", "PENDING"}, {"user", {{"login", "alice"}}}, {"body", ""}, {"commit_id", older},
                  {"comments_count", 1}};
  struct Case {
    const char* name;
    std::string host_head;  // what the host has when the comment is sent
    std::string seen_head;  // what the comment was written against
    const char* mode;
    bool pending_review;
    const char* error;  // empty: posted
  };
  const std::vector<Case> cases = {
      {"written against an older head", head, older, "single", false,
       "stale:the pull request has new commits; the comment was not sent"},
      {"the host moved after the cache was filled", moved, moved, "single", false, ""},
      {"the pending review is on an older commit", head, head, "review", true,
       "stale:your pending review is on an older commit; submit or discard it first"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json pr = {{"headSha", c.host_head}};
    if (c.pending_review) pr["reviews"] = Json::array({pending});
    f.app->fake.post("/gitea", {{"prs", {{"o/r#7", pr}}}});
    f.app->fake.reset();
    auto id = fmt::format("line-000-000{}", ++n);
    Json args = {{"key", f.key}, {"clientId", id}, {"anchor", line}, {"body", "On this line"}, {"mode", c.mode},
                 {"inReplyTo", nullptr}, {"headSha", c.seen_head}};
    auto r = f.app->call("pr_comment_add", args);
    // The head is read from the host again before the comment is refused or sent.
    int reads = 0;
    for (const auto& j : f.app->fake.journal()) reads += j["method"] == "GET" && j["path"] == "/api/v1/repos/o/r/pulls/7";
    if (c.seen_head != head) EXPECT_GT(reads, 0);
    if (!*c.error) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(f.kept().empty());
      // The cache now holds the host's head: the next check starts from it.
      f.app->fake.post("/gitea", {{"prs", {{"o/r#7", {{"headSha", head}}}}}});
      ASSERT_EQ(f.head(), head);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    for (const auto& j : f.app->fake.journal()) EXPECT_FALSE(j["method"] == "POST") << j["path"];
    auto kept = f.kept();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].client_id, id);
    EXPECT_EQ(kept[0].state, model::OutboxState::Failed);
    EXPECT_EQ(kept[0].error, r.error());
    EXPECT_EQ(kept[0].attempts, 0u);
    ASSERT_TRUE(f.app->call("pr_outbox_drop", {{"key", f.key}, {"clientId", id}}));
  }
}

// (h) a search that stops at its bound finds nothing it could trust: the attempt is recorded
// as a network failure and nothing is posted.
TEST(OutboxSend, ASearchStoppedAtItsBoundPostsNothing) {
  Fixture f;
  auto head = f.head();
  auto e = entry("cmt-hhhh-0008", "Bounded");
  e.head_sha = head;
  e.state = model::OutboxState::Failed;
  e.error = "network:connection reset";
  e.attempts = 1;
  e.uncertain = true;
  e.first_attempt_at = outbox::wall_ms();
  ASSERT_TRUE(f.box().upsert(f.account, f.key, e));
  const std::string login = "alice";  // the fake's signed-in user
  Json reviews = Json::array();
  for (int i = 0; i < 11; ++i)
    reviews.push_back({{"id", 60 + i}, {"state", "COMMENT"}, {"user", {{"login", login}}}, {"body", ""},
                       {"submitted_at", "2099-01-01T00:00:00Z"}, {"comments_count", 0}});
  f.app->fake.post("/gitea", {{"prs", {{"o/r#7", {{"reviews", reviews}, {"headSha", head}}}}}});
  f.app->fake.reset();
  auto r = f.app->call("pr_outbox_retry", {{"key", f.key}, {"clientId", "cmt-hhhh-0008"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "network:could not check whether the comment was already posted (too many reviews)");
  for (const auto& j : f.app->fake.journal()) EXPECT_FALSE(j["method"] == "POST") << j["path"];
  EXPECT_EQ(f.kept()[0].error, r.error());
  // Ten are searched.
  reviews.erase(reviews.begin());
  f.app->fake.post("/gitea", {{"prs", {{"o/r#7", {{"reviews", reviews}, {"headSha", head}}}}}});
  ASSERT_TRUE(f.app->call("pr_outbox_retry", {{"key", f.key}, {"clientId", "cmt-hhhh-0008"}}));
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

// GitHub's row: a general comment whose answer is dropped is found among the conversations
// by the retry; a review whose answer is dropped is found among the user's reviews.
// A windowless application on the GitHub fake, whose pull request o/r#7 it serves to one
// token, and a caller of the application's commands.
struct GitHubApp : testing::WindowlessApp {
  GitHubApp() { manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(5)))); }
  testing::FakeHost fake{"github"};
  void serve(const std::string& token) {
    fake.post("/github", {{"token", token}, {"prs", {{"o/r#7", {{"files", 1}, {"threads", 0}, {"comments", 0},
                                                               {"updatedAt", "2026-03-01T10:00:00Z"}, {"headSha", "abc1234"}}}}}});
  }
  Result<Json> call(const std::string& name, Json args) {
    shell::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.app = this;
    inv.window = "main";
    auto text = call_body(inv);
    if (!text) return fail(text.error());
    return Json::parse(*text);
  }
};

TEST(ExactlyOnceGitHub, ADroppedCommentAndADroppedReview) {
  testing::TempDir dirs;
  testing::EnvGuard env;
  env.set("KIVO_SECRETS_BACKEND", "file");
  env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
  env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
  GitHubApp app;
  const std::string token = "ghp-outbox-0123456789";
  app.serve(token);
  auto call = [&](const std::string& name, Json args) { return app.call(name, std::move(args)); };
  std::string host = "127.0.0.1:" + std::to_string(app.fake.port());
  auto account = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitHub, host, "", token,
                                std::nullopt, std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  const std::string key = host + "/o/r#7";
  ASSERT_TRUE(call("pr_get", {{"key", key}}));
  auto pr = [&] { return app.fake.get("/github/state")["prs"]["o/r#7"]; };
  app.fake.script(Json::array({{{"path", "/api/graphql"}, {"method", "POST"}, {"after", "drop"}, {"times", 1}, {"bodyIncludes", "addComment("}}}));
  auto first = call("pr_comment_add", {{"key", key}, {"clientId", "gh-once-0001"}, {"anchor", nullptr}, {"body", "Once on GitHub"},
                                       {"mode", "single"}, {"inReplyTo", nullptr}, {"headSha", "abc1234"}});
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("network:")) << first.error();
  ASSERT_EQ(pr()["posted"].size(), 1u);
  app.fake.reset();
  auto retried = call("pr_outbox_retry", {{"key", key}, {"clientId", "gh-once-0001"}});
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ((*retried)["commentId"], pr()["posted"][0]["id"]);
  EXPECT_EQ(pr()["posted"].size(), 1u);
  for (const auto& j : app.fake.journal()) EXPECT_EQ(j["body"].get<std::string>().find("addComment("), std::string::npos);

  // A comment on the whole file, posted through REST, whose answer is dropped: the first
  // attempt is kept as uncertain; the retry finds it among the file's conversations.
  const std::string files = "/api/v3/repos/o/r/pulls/7/comments";
  app.fake.script(Json::array({{{"path", files}, {"method", "POST"}, {"after", "drop"}, {"times", 1}}}));
  Json on_file = {{"path", "src/file0.ts"}, {"file", true}};
  auto dropped = call("pr_comment_add", {{"key", key}, {"clientId", "gh-file-0001"}, {"anchor", on_file}, {"body", "Split this file"},
                                         {"mode", "single"}, {"inReplyTo", nullptr}, {"headSha", "abc1234"}});
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().starts_with("network:")) << dropped.error();
  auto kept = call("pr_outbox_list", {{"key", key}});
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0]["state"], "failed");
  EXPECT_EQ((*kept)[0]["attempts"], 1);
  EXPECT_EQ((*kept)[0]["uncertain"], true);
  ASSERT_EQ(pr()["fileComments"].size(), 1u);
  app.fake.reset();
  auto adopted = call("pr_outbox_retry", {{"key", key}, {"clientId", "gh-file-0001"}});
  ASSERT_TRUE(adopted) << adopted.error();
  EXPECT_EQ((*adopted)["commentId"], pr()["fileComments"][0]["node_id"]);
  EXPECT_EQ(pr()["fileComments"].size(), 1u) << "the retry posted nothing";
  for (const auto& j : app.fake.journal()) EXPECT_NE(j["path"], files);
  EXPECT_TRUE((*call("pr_outbox_list", {{"key", key}})).empty());

  app.fake.script(Json::array({{{"path", "/api/graphql"}, {"method", "POST"}, {"after", "drop"}, {"times", 1}, {"bodyIncludes", "addPullRequestReview("}}}));
  auto review = call("pr_review_submit", {{"key", key}, {"event", "approve"}, {"body", "LGTM"}, {"reviewedHead", "abc1234"}});
  ASSERT_FALSE(review);
  EXPECT_TRUE(review.error().starts_with("network:")) << review.error();
  app.fake.script(Json::array());
  ASSERT_TRUE(call("pr_review_submit", {{"key", key}, {"event", "approve"}, {"body", "LGTM"}, {"reviewedHead", "abc1234"}}));
  ASSERT_EQ(pr()["reviewsPosted"].size(), 1u);
  EXPECT_EQ(pr()["reviewsPosted"][0]["state"], "APPROVED");
  EXPECT_FALSE(std::filesystem::exists(*outbox::Outbox(*data_dir(app) / "pr-review").file(account->id, key)));

  // A review that reached the host under an earlier text is brought to the current one
  // instead of being submitted twice.
  app.fake.script(Json::array({{{"path", "/api/graphql"}, {"method", "POST"}, {"after", "drop"}, {"times", 1}, {"bodyIncludes", "addPullRequestReview("}}}));
  ASSERT_FALSE(call("pr_review_submit", {{"key", key}, {"event", "requestChanges"}, {"body", "Fix the parser"}, {"reviewedHead", "abc1234"}}));
  app.fake.script(Json::array());
  auto changed = call("pr_review_submit", {{"key", key}, {"event", "requestChanges"}, {"body", "Fix the parser first"}, {"reviewedHead", "abc1234"}});
  ASSERT_TRUE(changed) << changed.error();
  ASSERT_EQ(pr()["reviewsPosted"].size(), 2u);
  EXPECT_EQ(pr()["reviewsPosted"][1]["state"], "CHANGES_REQUESTED");
  EXPECT_EQ(pr()["reviewsPosted"][1]["body"], "Fix the parser first");
}

TEST(ExactlyOnceGitHub, PendingReviewIsTheUsersOwnAmongTheFirstFive) {
  testing::TempDir dirs;
  testing::EnvGuard env;
  env.set("KIVO_SECRETS_BACKEND", "file");
  env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
  env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
  GitHubApp app;
  const std::string token = "ghp-pending-0123456789";
  app.serve(token);
  std::string host = "127.0.0.1:" + std::to_string(app.fake.port());
  auto account = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitHub, host, "", token,
                                std::nullopt, std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  const std::string key = host + "/o/r#7";
  auto pending = [](std::string id, std::string login, int threads) {
    return Json{{"id", id}, {"state", "PENDING"}, {"body", ""}, {"author", {{"login", login}}}, {"commit", {{"oid", "abc1234"}}},
                {"threads", Json(std::vector<Json>(threads, Json::object()))}};
  };
  Json others = Json::array();
  for (int i = 0; i < 5; ++i) others.push_back(pending("PRR_other" + std::to_string(i), "hubot", 1));
  Json sixth = others;
  sixth.push_back(pending("PRR_mine", account->login, 2));
  struct Case {
    const char* what;
    Json reviews;
    Json answer;
  };
  const std::vector<Case> cases = {
      {"login in other letter case", Json::array({pending("PRR_mine", "OctoCat", 3)}),
       Json::parse(R"({"pendingId":"PRR_mine","pendingCount":3,"batching":true})")},
      {"the user's own after another's", Json::array({pending("PRR_hers", "hubot", 1), pending("PRR_mine", account->login, 2)}),
       Json::parse(R"({"pendingId":"PRR_mine","pendingCount":2,"batching":true})")},
      {"the user's own sixth: not asked for", sixth, Json::parse(R"({"pendingId":null,"pendingCount":0,"batching":true})")},
      {"none", Json::array(), Json::parse(R"({"pendingId":null,"pendingCount":0,"batching":true})")},
  };
  ASSERT_EQ(account->login, "octocat");
  for (const auto& k : cases) {
    app.fake.post("/github", {{"token", token}, {"prs", {{"o/r#7", {{"files", 1}, {"threads", 0}, {"comments", 0}, {"headSha", "abc1234"},
                                                                    {"reviewsPosted", k.reviews}}}}}});
    auto got = app.call("pr_review_get", {{"key", key}});
    ASSERT_TRUE(got) << k.what << ": " << got.error();
    EXPECT_EQ(*got, k.answer) << k.what;
  }
  // A pull request the host does not know: its not-found error comes back with the host's words.
  auto missing = app.call("pr_review_get", {{"key", host + "/o/r#8"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "notfound:Could not resolve to a PullRequest with the number of 8.");

  // Discarding: nothing to discard is one read; a review action still running refuses it and
  // deletes nothing; else the user's pending review goes, and only that.
  auto pr = [&] { return app.fake.get("/github/state")["prs"]["o/r#7"]; };
  app.fake.post("/github", {{"token", token}, {"prs", {{"o/r#7", {{"files", 1}, {"threads", 0}, {"comments", 0}, {"headSha", "abc1234"}}}}}});
  app.fake.reset();
  EXPECT_EQ(app.call("pr_review_discard", {{"key", key}}).value_or(Json("!")), Json(nullptr));
  EXPECT_EQ(app.fake.journal().size(), 1u) << app.fake.journal().dump();
  app.fake.post("/github", {{"token", token}, {"prs", {{"o/r#7", {{"files", 1}, {"threads", 0}, {"comments", 0}, {"headSha", "abc1234"},
                                                                  {"reviewsPosted", Json::array({pending("PRR_hers", "hubot", 1),
                                                                                                 pending("PRR_mine", "octocat", 2)})}}}}}});
  {
    auto held = outbox::try_review_lock(*app.try_state<ForgeState>(), *model::PrKey::parse(key));
    ASSERT_TRUE(held);
    app.fake.reset();
    EXPECT_EQ(app.call("pr_review_discard", {{"key", key}}).error(), "bad:a review action on this pull request is still running");
    EXPECT_TRUE(app.fake.journal().empty());
  }
  ASSERT_EQ(app.call("pr_review_discard", {{"key", key}}).value_or(Json("!")), Json(nullptr));
  ASSERT_EQ(pr()["reviewsPosted"].size(), 1u);
  EXPECT_EQ(pr()["reviewsPosted"][0]["id"], "PRR_hers");
  // A read-only sign-in is refused before anything is asked.
  auto read_only = *account;
  read_only.read_only = true;
  ASSERT_TRUE(accounts::Accounts(*config_dir(app)).update(read_only));
  app.fake.reset();
  EXPECT_EQ(app.call("pr_review_discard", {{"key", key}}).error(), "scope:this sign-in is read-only; reconnect with write access");
  EXPECT_TRUE(app.fake.journal().empty());
}

// A code host's fake on plain http behind the commands the window calls, in a home of the
// test's own.
struct PlainHostApp : testing::WindowlessApp {
  explicit PlainHostApp(const char* kind) : fake(kind) {
    manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(5))));
  }
  Result<Json> call(const std::string& name, Json args) { return call_from_main(*this, name, std::move(args)); }
  std::string host() { return "127.0.0.1:" + std::to_string(fake.port()); }
  Home home;
  testing::FakeHost fake;
};

// An answer that names no new comment is no comment posted: the send fails as a network
// failure (the host may hold it), the draft stays in the outbox, and the retry adopts what the
// host holds instead of posting it again. The pending review GitHub starts for a review
// comment is checked the same way, and a single line comment while a review is pending is
// refused before anything is sent.
TEST(OutboxSend, AnAnswerWithoutTheNewIdKeepsTheDraft) {
  PlainHostApp app("github");
  const std::string token = "ghp-outbox-noid-0123456789";
  const std::string head = "abc1234abc1234abc1234abc1234abc1234abc12";
  app.fake.post("/github", {{"token", token}, {"prs", {{"o/r#7", {{"files", 1}, {"threads", 0}, {"comments", 0}, {"noIds", true},
                                                                   {"updatedAt", "2026-03-01T10:00:00Z"}, {"headSha", head}}}}}});
  auto call = [&](const std::string& name, Json args) { return app.call(name, std::move(args)); };
  std::string host = app.host();
  auto account = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitHub, host, "", token,
                                std::nullopt, std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  const std::string key = host + "/o/r#7";
  ASSERT_TRUE(call("pr_get", {{"key", key}}));
  auto pr = [&] { return app.fake.get("/github/state")["prs"]["o/r#7"]; };
  auto add = [&](const std::string& client, Json anchor, const std::string& mode) {
    return call("pr_comment_add", {{"key", key}, {"clientId", client}, {"anchor", anchor}, {"body", "Said once: " + client},
                                   {"mode", mode}, {"inReplyTo", nullptr}, {"headSha", head}});
  };

  auto general = add("gh-noid-0001", nullptr, "single");
  ASSERT_FALSE(general);
  EXPECT_EQ(general.error(), "network:GitHub did not return the comment");
  auto kept = call("pr_outbox_list", {{"key", key}});
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0]["clientId"], "gh-noid-0001");
  EXPECT_EQ((*kept)[0]["state"], "failed");
  EXPECT_EQ((*kept)[0]["uncertain"], true);
  ASSERT_EQ(pr()["posted"].size(), 1u);
  auto retried = call("pr_outbox_retry", {{"key", key}, {"clientId", "gh-noid-0001"}});
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ((*retried)["commentId"], pr()["posted"][0]["id"]);
  EXPECT_EQ(pr()["posted"].size(), 1u) << "the retry posted it again";

  // A review comment on a line: the pending review it starts comes back without its id.
  Json line = {{"path", "src/file0.ts"}, {"end", {{"side", "right"}, {"line", 1}, {"old", 1}, {"new", 1}, {"type", "add"}}}};
  auto in_review = add("gh-noid-0002", line, "review");
  ASSERT_FALSE(in_review);
  EXPECT_EQ(in_review.error(), "network:GitHub did not return the review");
  EXPECT_EQ(call("pr_outbox_list", {{"key", key}})->size(), 1u);

  // With the ids answered again, the review comment joins the pending review the host now
  // has, and a single comment on a line is refused while that review is pending.
  app.fake.post("/github/pr", {{"key", "o/r#7"}, {"noIds", false}});
  ASSERT_TRUE(call("pr_outbox_drop", {{"key", key}, {"clientId", "gh-noid-0002"}}));
  auto joined = add("gh-noid-0003", line, "review");
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ((*joined)["pending"], true);
  ASSERT_EQ(pr()["reviewsPosted"].size(), 1u);
  EXPECT_EQ(pr()["reviewsPosted"][0]["threads"].size(), 1u);
  auto single = add("gh-noid-0004", line, "single");
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error(), "bad:a review is in progress: add the comment to the review");
  EXPECT_EQ(pr()["reviewsPosted"].size(), 1u);
}

// The pending review is the user's own among the first five the host lists (the login
// compared without regard to ASCII case); one listed under another login is never joined.
TEST(OutboxSend, TheGitHubPendingReviewIsTheUsersOwn) {
  PlainHostApp app("github");
  const std::string token = "ghp-outbox-pending-0123456789";
  const std::string head = "abc1234abc1234abc1234abc1234abc1234abc12";
  auto pending = [&](const std::string& id, const std::string& login, int threads) {
    return Json{{"id", id}, {"state", "PENDING"}, {"author", {{"login", login}}}, {"commit", {{"oid", head}}},
                {"threads", Json(std::vector<int>(threads, 1))}};
  };
  app.fake.post("/github", {{"token", token}, {"prs", {{"o/r#7", {{"files", 1}, {"threads", 0}, {"comments", 0},
                                                                   {"updatedAt", "2026-03-01T10:00:00Z"}, {"headSha", head}}}}}});
  auto account = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitHub, app.host(), "",
                                token, std::nullopt, std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  const std::string key = app.host() + "/o/r#7";
  auto state_with = [&](Json reviews) {
    app.fake.post("/github/pr", {{"key", "o/r#7"}, {"reviewsPosted", std::move(reviews)}});
    auto got = app.call("pr_review_get", {{"key", key}});
    EXPECT_TRUE(got) << got.error();
    return got ? *got : Json();
  };
  auto own = state_with(Json::array({pending("PRR_other", "hubot", 0), pending("PRR_mine", "OctoCat", 2)}));
  EXPECT_EQ(own["pendingId"], "PRR_mine");
  EXPECT_EQ(own["pendingCount"], 2);
  auto others = state_with(Json::array({pending("PRR_other", "hubot", 3)}));
  EXPECT_EQ(others["pendingId"], nullptr);
  EXPECT_EQ(others["pendingCount"], 0);
  Json sixth = Json::array();
  for (int i = 0; i < 5; ++i) sixth.push_back(pending("PRR_other" + std::to_string(i), "hubot", 1));
  sixth.push_back(pending("PRR_mine", "octocat", 1));
  EXPECT_EQ(state_with(sixth)["pendingId"], nullptr) << "only the first five are asked for";
}

// GitHub names the commit of the user's latest submitted review itself: a pending review is
// passed over, a review whose commit is gone means the reviewed commit left the pull request,
// and with only pending reviews the local ledger decides.
TEST(RangeInfo, GitHubNamesTheCommitOfTheLatestSubmittedReview) {
  PlainHostApp app("github");
  const std::string token = "ghp-outbox-range-0123456789";
  app.fake.post("/github", {{"token", token}, {"prs", {{"o/r#7", {{"files", 1}, {"threads", 0}, {"comments", 0},
                                                                   {"updatedAt", "2026-03-01T10:00:00Z"}}}}}});
  auto account = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitHub, app.host(), "",
                                token, std::nullopt, std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  const std::string key = app.host() + "/o/r#7";
  auto info = [&](Json reviews) {
    app.fake.post("/github/pr", {{"key", "o/r#7"}, {"reviewsPosted", std::move(reviews)}});
    auto r = app.call("pr_range_info", {{"key", key}, {"root", nullptr}, {"repo", nullptr}});
    return r ? *r : Json(r.error());
  };
  auto review = [](const char* state, Json oid) {
    return Json{{"id", "PRR_x"}, {"state", state}, {"body", ""}, {"commit", oid.is_null() ? Json(nullptr) : Json{{"oid", oid}}}};
  };
  const std::string c = std::string(39, 'c') + "1";
  EXPECT_EQ(info({review("APPROVED", c), review("PENDING", std::string(40, 'd'))}),
            (Json{{"since", c}, {"source", "server"}, {"state", "needsLocal"}}));
  EXPECT_EQ(info({review("APPROVED", c), review("COMMENTED", nullptr)}), (Json{{"since", nullptr}, {"source", "server"}, {"state", "notInPr"}}));
  EXPECT_EQ(info({review("PENDING", c)}), (Json{{"since", nullptr}, {"source", nullptr}, {"state", "none"}}));
}

// A conversation comment (its own conversation) is edited as an issue comment, any other as a
// review comment; an id that is no node id is refused before anything is sent.
TEST(OutboxSend, GitHubEditsNameTheKindOfComment) {
  PlainHostApp app("github");
  const std::string token = "ghp-outbox-edit-0123456789";
  app.fake.post("/github", {{"token", token}, {"prs", {{"o/r#7", {{"files", 1}, {"threads", 0}, {"comments", 0},
                                                                   {"updatedAt", "2026-03-01T10:00:00Z"}}}}}});
  auto account = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitHub, app.host(), "",
                                token, std::nullopt, std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  const std::string key = app.host() + "/o/r#7";
  auto edit = [&](const std::string& thread, const std::string& comment) {
    return app.call("pr_comment_edit", {{"key", key}, {"threadId", thread}, {"commentId", comment}, {"body", "Reworded"}});
  };
  ASSERT_TRUE(edit("IC_1", "IC_1"));
  ASSERT_TRUE(edit("PRRT_1", "PRRC_1"));
  auto writes = app.fake.get("/github/state")["writes"];
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0]["field"], "updateIssueComment");
  EXPECT_NE(writes[0]["query"].get<std::string>().find("issueComment { id }"), std::string::npos);
  EXPECT_EQ(writes[1]["field"], "updatePullRequestReviewComment");
  EXPECT_EQ(writes[1]["input"]["pullRequestReviewCommentId"], "PRRC_1");
  EXPECT_EQ(edit("PRRT_1", "a b").error(), "bad:invalid id");
  EXPECT_EQ(app.fake.get("/github/state")["writes"].size(), 2u);
  // The text and both ids are checked before anything is sent; 64 KB exactly still goes.
  auto edit_to = [&](const std::string& thread, const std::string& body) {
    return app.call("pr_comment_edit", {{"key", key}, {"threadId", thread}, {"commentId", "PRRC_1"}, {"body", body}});
  };
  struct Refused {
    std::string thread, body, want;
  };
  for (const auto& r : std::vector<Refused>{{"PRRT_1", " \n\t", "bad:the comment is empty"},
                                            {"PRRT_1", std::string(65537, 'a'), "bad:the comment is too long (64 KB max)"},
                                            {"PRRT 1", "Reworded", "bad:invalid id"},
                                            {"PRRT_\u00e91", "Reworded", "bad:invalid id"}})
    EXPECT_EQ(edit_to(r.thread, r.body).error(), r.want) << r.want;
  EXPECT_EQ(app.fake.get("/github/state")["writes"].size(), 2u);
  ASSERT_TRUE(edit_to("PRRT_1", std::string(65536, 'a')));
  EXPECT_EQ(app.fake.get("/github/state")["writes"].size(), 3u);
  // An edit keeps nothing in the outbox.
  auto listed = app.call("pr_outbox_list", {{"key", key}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(listed->empty());
}

// A sign-in without write access is refused before the text or the ids are looked at.
TEST(OutboxSend, AReadOnlySignInIsRefusedBeforeTheEditIsChecked) {
  PlainHostApp app("gitlab");
  app.fake.post("/gitlab", {{"scopes", {"read_api"}}});
  auto account = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitLab, app.host(), "",
                                "glpat-outbox-ro-0123456789", std::nullopt, std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  ASSERT_TRUE(account->read_only);
  auto before = app.fake.journal().size();
  for (auto [thread, body] : {std::pair{"d1", " "}, std::pair{"not an id", "Reworded"}}) {
    auto r = app.call("pr_comment_edit", {{"key", app.host() + "/g/app#7"}, {"threadId", thread}, {"commentId", "n1"}, {"body", body}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "scope:this sign-in is read-only; reconnect with write access") << thread;
  }
  EXPECT_EQ(app.fake.journal().size(), before) << "nothing is asked of the host";
}

// What GitLab answers for each kind of comment names the conversation it belongs to: a new
// discussion its own id, a draft reply the discussion replied to, and a draft of its own the
// draft itself, as the drafts are listed when the conversations are read back.
TEST(OutboxSend, GitLabCommentsNameTheirConversation) {
  PlainHostApp app("gitlab");
  auto call = [&](const std::string& name, Json args) { return app.call(name, std::move(args)); };
  std::string host = app.host();
  auto account = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitLab, host, "",
                                "glpat-outbox-ids-0123456789", std::nullopt, std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  const std::string key = host + "/g/sub/app#7";
  auto detail = call("pr_get", {{"key", key}});
  ASSERT_TRUE(detail) << detail.error();
  auto add = [&](const std::string& id, const std::string& mode, Json reply) {
    return call("pr_comment_add", {{"key", key}, {"clientId", id}, {"anchor", nullptr}, {"body", "Note " + id}, {"mode", mode},
                                   {"inReplyTo", std::move(reply)}, {"headSha", (*detail)["headSha"]}});
  };
  auto opened = add("gl-ids-0001", "single", nullptr);
  ASSERT_TRUE(opened) << opened.error();
  const std::string discussion = (*opened)["threadId"].get<std::string>();
  EXPECT_EQ(discussion.size(), 40u) << opened->dump();
  EXPECT_FALSE((*opened)["pending"].get<bool>());
  EXPECT_FALSE((*opened)["commentId"].get<std::string>().empty());

  auto reply = add("gl-ids-0002", "review", discussion);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["threadId"], discussion);
  EXPECT_TRUE((*reply)["commentId"].get<std::string>().starts_with("draft:")) << reply->dump();
  EXPECT_TRUE((*reply)["pending"].get<bool>());

  auto own = add("gl-ids-0003", "review", nullptr);
  ASSERT_TRUE(own) << own.error();
  EXPECT_TRUE((*own)["commentId"].get<std::string>().starts_with("draft:")) << own->dump();
  EXPECT_EQ((*own)["threadId"], (*own)["commentId"]);
  auto threads = call("pr_threads", {{"key", key}});
  ASSERT_TRUE(threads) << threads.error();
  bool listed = false;
  for (const auto& t : threads->is_array() ? *threads : (*threads)["threads"])
    listed = listed || t["id"] == (*own)["threadId"];
  EXPECT_TRUE(listed) << threads->dump();
}

TEST(OutboxSend, AGitLabDraftNoteWithoutItsIdKeepsTheDraft) {
  PlainHostApp app("gitlab");
  app.fake.post("/gitlab", {{"mrs", {{"g/sub/app!7", {{"noIds", true}}}}}});
  auto call = [&](const std::string& name, Json args) { return app.call(name, std::move(args)); };
  std::string host = app.host();
  auto account = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitLab, host, "",
                                "glpat-outbox-noid-0123456789", std::nullopt, std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  const std::string key = host + "/g/sub/app#7";
  auto detail = call("pr_get", {{"key", key}});
  ASSERT_TRUE(detail) << detail.error();
  auto draft = call("pr_comment_add", {{"key", key}, {"clientId", "gl-noid-0001"}, {"anchor", nullptr}, {"body", "For the review"},
                                       {"mode", "review"}, {"inReplyTo", nullptr}, {"headSha", (*detail)["headSha"]}});
  ASSERT_FALSE(draft);
  EXPECT_EQ(draft.error(), "network:GitLab did not return the draft");
  auto kept = call("pr_outbox_list", {{"key", key}});
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0]["state"], "failed");
}

// On GitLab a note is deleted through the notes path, a note of the pending review through the
// draft-notes path, and a discussion is resolved and reopened; identifiers in no form of the
// host are refused before anything is sent. None of it goes through the outbox.
TEST(OutboxSend, GitLabDeletesNotesAndResolvesDiscussions) {
  PlainHostApp app("gitlab");
  std::string host = app.host();
  auto account = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitLab, host, "",
                                "glpat-outbox-delete-0123456789", std::nullopt, std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  const std::string key = host + "/g/sub/app#7";
  auto threads = [&] {
    auto got = app.call("pr_threads", {{"key", key}});
    EXPECT_TRUE(got) << got.error();
    return got ? *got : Json::array();
  };
  // The conversation holding the comment, or null.
  auto holding = [&](const std::string& comment) -> Json {
    for (const auto& t : threads())
      for (const auto& c : t["comments"])
        if (c["id"] == comment) return t;
    return nullptr;
  };
  auto asked = holding("101");
  auto plain = holding("103");
  ASSERT_TRUE(asked.is_object() && plain.is_object()) << threads().dump();
  const std::string discussion = asked["id"];
  ASSERT_EQ(discussion.size(), 40u) << discussion;
  auto writes = [&] {
    std::vector<std::string> out;
    for (const auto& j : app.fake.journal())
      if (j["method"] != "GET") out.push_back(j["method"].get<std::string>() + " " + j["path"].get<std::string>());
    return out;
  };
  const std::string mr = "/api/v4/projects/g%2Fsub%2Fapp/merge_requests/7";

  const std::string too_long(201, 'a');
  struct Refused {
    std::string command, thread, comment, want;
  };
  app.fake.reset();
  for (const auto& r : std::vector<Refused>{{"pr_comment_delete", discussion, "draft:", "bad:invalid comment id"},
                                            {"pr_comment_delete", discussion, "draft:x", "bad:invalid comment id"},
                                            {"pr_comment_delete", discussion, "1 2", "bad:invalid id"},
                                            {"pr_comment_delete", too_long, "101", "bad:invalid id"},
                                            {"pr_thread_resolve", "d1", "", "bad:invalid thread id"},
                                            {"pr_thread_resolve", too_long, "", "bad:invalid id"}}) {
    Json args = {{"key", key}, {"threadId", r.thread}};
    if (r.command == "pr_comment_delete") args["commentId"] = r.comment;
    else args["resolved"] = true;
    auto got = app.call(r.command, args);
    ASSERT_FALSE(got) << r.command << " " << r.thread << " " << r.comment;
    EXPECT_EQ(got.error(), r.want) << r.command << " " << r.thread << " " << r.comment;
  }
  EXPECT_EQ(writes(), std::vector<std::string>{});

  for (bool resolved : {true, false}) {
    app.fake.reset();
    auto done = app.call("pr_thread_resolve", {{"key", key}, {"threadId", discussion}, {"resolved", resolved}});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, Json(nullptr));
    EXPECT_EQ(writes(), std::vector<std::string>{"PUT " + mr + "/discussions/" + discussion});
    EXPECT_EQ(holding("101")["resolved"], resolved);
  }

  app.fake.reset();
  ASSERT_EQ(app.call("pr_comment_delete", {{"key", key}, {"threadId", plain["id"]}, {"commentId", "103"}}).value_or(Json("!")),
            Json(nullptr));
  ASSERT_EQ(app.call("pr_comment_delete", {{"key", key}, {"threadId", discussion}, {"commentId", "draft:501"}}).value_or(Json("!")),
            Json(nullptr));
  EXPECT_EQ(writes(), (std::vector<std::string>{"DELETE " + mr + "/notes/103", "DELETE " + mr + "/draft_notes/501"}));
  EXPECT_TRUE(holding("103").is_null());
  auto drafts = app.fake.get("/gitlab/mrs")["g/sub/app!7"]["drafts"];
  ASSERT_EQ(drafts.size(), 1u) << drafts.dump();
  EXPECT_EQ(drafts[0]["id"], 502);
  auto kept = app.call("pr_outbox_list", {{"key", key}});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(kept->empty());
}

// GitLab names no pending review: discarding deletes every draft note the host lists, over
// more than one page, and skips a note the host lists without a usable id. The outbox keeps
// what waits there, and a second discard with nothing left only lists.
TEST(OutboxSend, AGitLabDiscardDeletesEveryDraftNote) {
  PlainHostApp app("gitlab");
  Json drafts = Json::array();
  for (int i = 0; i < 23; ++i) drafts.push_back({{"id", 501 + i}, {"note", "Draft " + std::to_string(i)}, {"discussion_id", nullptr}});
  drafts.push_back({{"id", "not-a-number"}, {"note", "Odd"}, {"discussion_id", nullptr}});
  app.fake.post("/gitlab", {{"mrs", {{"g/sub/app!7", {{"drafts", drafts}}}}}});
  std::string host = app.host();
  auto account = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitLab, host, "",
                                "glpat-outbox-discard-0123456789", std::nullopt, std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  const std::string key = host + "/g/sub/app#7";
  auto state = app.call("pr_review_get", {{"key", key}});
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, Json::parse(R"({"pendingId":null,"pendingCount":24,"batching":true})"));
  ASSERT_TRUE(app.call("pr_draft_save", {{"key", key},
                                         {"entry", {{"clientId", "gl-discard-0001"}, {"body", "Still mine"}, {"mode", "review"},
                                                    {"headSha", "c0ffee0000000000000000000000000000000007"}}}}));

  app.fake.reset();
  ASSERT_EQ(app.call("pr_review_discard", {{"key", key}}).value_or(Json("!")), Json(nullptr));
  auto left = app.fake.get("/gitlab/mrs")["g/sub/app!7"]["drafts"];
  ASSERT_EQ(left.size(), 1u) << left.dump();
  EXPECT_EQ(left[0]["id"], "not-a-number");
  std::size_t deletes = 0;
  for (const auto& j : app.fake.journal()) deletes += j["method"] == "DELETE";
  EXPECT_EQ(deletes, 23u);
  auto kept = app.call("pr_outbox_list", {{"key", key}});
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0]["clientId"], "gl-discard-0001");

  app.fake.reset();
  ASSERT_EQ(app.call("pr_review_discard", {{"key", key}}).value_or(Json("!")), Json(nullptr));
  for (const auto& j : app.fake.journal()) EXPECT_EQ(j["method"], "GET") << j["path"];
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

// GitLab's row: a general comment whose answer is dropped is found among the discussions.
TEST(ExactlyOnceGitLab, ADroppedCommentIsAdopted) {
  testing::TempDir dirs;
  testing::EnvGuard env;
  env.set("KIVO_SECRETS_BACKEND", "file");
  env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
  env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
  struct App : testing::WindowlessApp {
    App() { manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(5)))); }
    testing::FakeHost fake{"gitlab"};
  } app;
  const std::string token = "glpat-outbox-0123456789";
  auto call = [&](const std::string& name, Json args) -> Result<Json> {
    shell::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.app = &app;
    inv.window = "main";
    auto text = call_body(inv);
    if (!text) return fail(text.error());
    return Json::parse(*text);
  };
  std::string host = "127.0.0.1:" + std::to_string(app.fake.port());
  auto account = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, model::ForgeKind::GitLab, host, "", token,
                                std::nullopt, std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  const std::string key = host + "/g/sub/app#7";
  auto detail = call("pr_get", {{"key", key}});
  ASSERT_TRUE(detail) << detail.error();
  auto mine = [&] {
    int n = 0;
    Json mrs = app.fake.get("/gitlab/mrs");
    for (const auto& d : mrs["g/sub/app!7"]["discussions"])
      for (const auto& note : d["notes"]) n += note["body"] == "Once on GitLab";
    return n;
  };
  app.fake.script(Json::array({{{"prefix", "/api/v4/projects/g%2Fsub%2Fapp/merge_requests/7/discussions"}, {"method", "POST"},
                                {"after", "drop"}, {"times", 1}}}));
  auto first = call("pr_comment_add", {{"key", key}, {"clientId", "gl-once-0001"}, {"anchor", nullptr}, {"body", "Once on GitLab"},
                                       {"mode", "single"}, {"inReplyTo", nullptr}, {"headSha", (*detail)["headSha"]}});
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("network:")) << first.error();
  std::string seen;
  for (const auto& j : app.fake.journal()) seen += j["method"].get<std::string>() + " " + j["path"].get<std::string>() + "\n";
  EXPECT_EQ(mine(), 1) << seen;
  app.fake.reset();
  auto retried = call("pr_outbox_retry", {{"key", key}, {"clientId", "gl-once-0001"}});
  ASSERT_TRUE(retried) << retried.error();
  for (const auto& j : app.fake.journal()) EXPECT_FALSE(j["method"] == "POST") << j["path"];
  EXPECT_EQ(mine(), 1);
  EXPECT_FALSE(std::filesystem::exists(*outbox::Outbox(*data_dir(app) / "pr-review").file(account->id, key)));

  // A comment on lines whose answer is dropped: the retry finds it at its place, posting nothing.
  auto positioned = [&](const char* id, const model::LineAnchor& where, const char* body) {
    app.fake.script(Json::array({{{"prefix", "/api/v4/projects/g%2Fsub%2Fapp/merge_requests/7/discussions"}, {"method", "POST"},
                                  {"after", "drop"}, {"times", 1}}}));
    EXPECT_FALSE(call("pr_comment_add", {{"key", key}, {"clientId", id}, {"anchor", model::to_json(model::Anchor(where))},
                                         {"body", body}, {"mode", "single"}, {"inReplyTo", nullptr}, {"headSha", (*detail)["headSha"]}}));
    app.fake.reset();
    EXPECT_TRUE(call("pr_outbox_retry", {{"key", key}, {"clientId", id}}));
    for (const auto& j : app.fake.journal()) EXPECT_FALSE(j["method"] == "POST") << j["path"];
    return app.fake.get("/gitlab/mrs");
  };
  auto at = [](const Json& j, const char* where) {
    Json::json_pointer p(where);
    return j.contains(p) ? j.at(p) : Json();
  };
  // A comment on an added line is a positioned discussion, found again at its line.
  model::LineAnchor line;
  line.path = "src/file0.ts";
  line.end = model::LinePos{model::Side::Right, 3, 0, 3, model::LineType::Add, std::nullopt};
  Json mrs = positioned("gl-line-0002", line, "On the line");
  int on_line = 0;
  for (const auto& d : mrs["g/sub/app!7"]["discussions"])
    for (const auto& n : d["notes"]) on_line += n["body"] == "On the line" && at(n, "/position/new_line") == 3;
  EXPECT_EQ(on_line, 1);

  // A range of lines goes out as the position's line range and is found again at its last line.
  model::LineAnchor range = line;
  range.start = model::LinePos{model::Side::Right, 2, 0, 2, model::LineType::Add, std::nullopt};
  range.end = model::LinePos{model::Side::Right, 4, 0, 4, model::LineType::Add, std::nullopt};
  mrs = positioned("gl-range-0003", range, "On the range");
  int ranged = 0;
  for (const auto& d : mrs["g/sub/app!7"]["discussions"])
    for (const auto& n : d["notes"])
      ranged += n["body"] == "On the range" && at(n, "/position/line_range/start/new_line") == 2 &&
                at(n, "/position/line_range/end/new_line") == 4 && at(n, "/position/new_line") == 4;
  EXPECT_EQ(ranged, 1) << mrs["g/sub/app!7"]["discussions"].dump();
  auto threads = call("pr_threads", {{"key", key}});
  ASSERT_TRUE(threads) << threads.error();
  int shown = 0;
  for (const auto& t : *threads)
    shown += at(t, "/comments/0/body") == "On the range" && at(t, "/line") == 4 && at(t, "/startLine") == 2;
  EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

// (g) on Bitbucket Data Center: the summary's post is dropped, the review is submitted again:
// one summary on the host and the user's status approved once.
TEST(ReviewSubmit, BitbucketDataCenterPublishesTheSummaryOnceAndApproves) {
  const Row& row = rows()[2];
  testing::TempDir dirs;
  testing::EnvGuard env;
  env.set("KIVO_SECRETS_BACKEND", "file");
  env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
  env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
  struct App : testing::WindowlessApp {
    App() : fake("bitbucket_dc", true) {
      manage(std::make_shared<ForgeState>(http::Http::with_timeout(std::chrono::seconds(5))));
      http::TestHooks hooks;
      hooks.ca_file = testing::fake_certs().ca;
      hooks.connect_to = {"bbdc.test:443:127.0.0.1:" + std::to_string(fake.port())};
      try_state<ForgeState>()->http.set_test_hooks(hooks);
    }
    testing::FakeHost fake;
  } app;
  auto call = [&](const std::string& name, Json args) -> Result<Json> {
    shell::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.app = &app;
    inv.window = "main";
    auto text = call_body(inv);
    if (!text) return fail(text.error());
    return Json::parse(*text);
  };
  auto account = add_account_at(*config_dir(app), app.try_state<ForgeState>()->http, row.kind, row.host, row.base_path,
                                "BBDC-test-token-0123", std::nullopt, std::nullopt, model::AuthMethod::Pat);
  ASSERT_TRUE(account) << account.error().to_string();
  auto head = (*call("pr_get", {{"key", row.key}}))["headSha"].get<std::string>();
  app.fake.script(Json::array({{{"path", row.post}, {"method", "POST"}, {"after", "drop"}, {"times", 1}}}));
  auto first = call("pr_review_submit", {{"key", row.key}, {"event", "approve"}, {"body", "Ship it"}, {"reviewedHead", head}});
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("network:")) << first.error();
  EXPECT_EQ(row.count(app.fake, "Ship it"), 1);
  app.fake.script(Json::array());
  auto again = call("pr_review_submit", {{"key", row.key}, {"event", "approve"}, {"body", "Ship it"}, {"reviewedHead", head}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(row.count(app.fake, "Ship it"), 1);
  Json prs = app.fake.get("/bbdc/prs");
  int approved = 0;
  for (const auto& r : prs["PROJ/app#7"]["reviewers"]) approved += r["name"] == "ann" && r["status"] == "APPROVED";
  EXPECT_EQ(approved, 1);
  EXPECT_FALSE(std::filesystem::exists(*outbox::Outbox(*data_dir(app) / "pr-review").file(account->id, row.key)));
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

// Bitbucket Data Center: an approval's verdict marker is on disk while the status is being
// set, carrying the earlier attempt's count and doubt as they were read; once approved it goes.
TEST(ReviewSubmit, BitbucketDataCenterKeepsTheVerdictMarkerWhileApproving) {
  Home home;
  HostApp app(row_of("bitbucket_dc"));
  auto account = app.connect("BBDC-test-token-0123");
  ASSERT_TRUE(account) << account.error();
  const std::string key = app.row.key;
  auto head = (*app.call("pr_get", {{"key", key}}))["headSha"].get<std::string>();
  auto earlier = entry("review-summary", "Ship it");
  earlier.mode = model::CommentMode::Summary;
  earlier.head_sha = head;
  earlier.state = model::OutboxState::Failed;
  earlier.error = "bad:refused";
  earlier.attempts = 2;
  earlier.first_attempt_at = outbox::wall_ms();
  ASSERT_TRUE(app.box().upsert(account->id, key, earlier));
  app.fake.script(Json::array({{{"prefix", "/bb/rest/api/latest/projects/PROJ/repos/app/pull-requests/7/participants/"},
                                {"method", "PUT"}, {"hold", true}, {"times", 1}}}));
  auto done = std::async(std::launch::async, [&] {
    return app.call("pr_review_submit", {{"key", key}, {"event", "approve"}, {"body", "Ship it"}, {"reviewedHead", head}});
  });
  bool held = false;
  for (int i = 0; i < 500 && !held; ++i) {
    for (const auto& j : app.fake.journal()) held |= j["method"] == "PUT";
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(held) << "the status write reached the host";
  auto kept = app.box().load(account->id, key)->entries;
  app.fake.post("/release", Json::object());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].state, model::OutboxState::Sending);
  EXPECT_EQ(kept[0].compensate, "UNAPPROVED:" + head);
  EXPECT_EQ(kept[0].attempts, 2u) << "the count is of failed attempts";
  EXPECT_FALSE(kept[0].uncertain) << "the earlier attempt was refused, not lost";
  EXPECT_EQ(kept[0].first_attempt_at, earlier.first_attempt_at);
  auto approved = done.get();
  ASSERT_TRUE(approved) << approved.error();
  EXPECT_TRUE(app.box().load(account->id, key)->entries.empty());
}

// Azure DevOps: a text changed after a dropped answer edits the comment the host kept; failing
// listings post nothing; a refusal is posted again without a search; a review whose summary
// conversation is dropped, submitted again, leaves one summary and one vote; and a search of
// more than 1,000 conversations gives up.
TEST(ExactlyOnceAzure, ListingsSummaryVoteAndTheThreadBound) {
  Home home;
  HostApp app(row_of("azure"));
  auto account = app.connect("azpat-outbox-0123456789abcdef");
  ASSERT_TRUE(account) << account.error();
  const std::string key = app.row.key;
  auto head = (*app.call("pr_get", {{"key", key}}))["headSha"].get<std::string>();
  auto kept = [&] { return app.box().load(account->id, key)->entries; };
  auto prs = [&] { return app.fake.get("/azure/prs")["proj/repo#5"]; };

  // (a) line comments are not offered here: a comment on a line is refused and kept as failed,
  // before anything is posted.
  Json line = {{"path", "src/a.ts"}, {"end", {{"side", "right"}, {"line", 1}, {"old", 1}, {"new", 1}, {"type", "ctx"}, {"text", "x"}}}};
  auto on_line = app.call("pr_comment_add", {{"key", key}, {"clientId", "az-line-0000"}, {"anchor", line}, {"body", "Here"},
                                             {"mode", "single"}, {"inReplyTo", nullptr}, {"headSha", head}});
  ASSERT_FALSE(on_line);
  EXPECT_EQ(on_line.error(), "bad:line comments aren't available on this code host yet; comment on the pull request or reply to a conversation");
  ASSERT_EQ(kept().size(), 1u);
  EXPECT_EQ(kept()[0].state, model::OutboxState::Failed);
  EXPECT_EQ(kept()[0].error, on_line.error());
  EXPECT_EQ(app.posts(), 0);
  ASSERT_TRUE(app.call("pr_outbox_drop", {{"key", key}, {"clientId", "az-line-0000"}}));

  // (b) the text changes after the uncertain attempt: the comment on the host is edited.
  app.fake.script(Json::array({{{"path", app.row.post}, {"method", "POST"}, {"after", "drop"}, {"times", 1}}}));
  ASSERT_FALSE(app.call("pr_comment_add", {{"key", key}, {"clientId", "az-edit-0000"}, {"anchor", nullptr}, {"body", "Frist"},
                                           {"mode", "single"}, {"inReplyTo", nullptr}, {"headSha", head}}));
  ASSERT_TRUE(app.call("pr_draft_save", {{"key", key}, {"entry", {{"clientId", "az-edit-0000"}, {"body", "First"}, {"mode", "single"}, {"headSha", head}}}}));
  app.fake.reset();
  ASSERT_TRUE(app.call("pr_outbox_retry", {{"key", key}, {"clientId", "az-edit-0000"}}));
  EXPECT_EQ(app.posts(), 0);
  EXPECT_EQ(app.row.count(app.fake, "Frist"), 0);
  EXPECT_EQ(app.row.count(app.fake, "First"), 1);

  // (c) the look-up's listing fails: recorded as network, no post; then it works and adopts.
  app.fake.script(Json::array({{{"path", app.row.post}, {"method", "POST"}, {"after", "drop"}, {"times", 1}}}));
  ASSERT_FALSE(app.call("pr_comment_add", {{"key", key}, {"clientId", "az-list-0001"}, {"anchor", nullptr}, {"body", "Listed"},
                                           {"mode", "single"}, {"inReplyTo", nullptr}, {"headSha", head}}));
  ASSERT_EQ(app.row.count(app.fake, "Listed"), 1);
  app.fake.reset();
  app.fake.script(Json::array({{{"prefix", "/fabrikam/proj/_apis/git/repositories/repo/pullRequests/5/threads?$iteration="},
                                {"method", "GET"}, {"status", 500}, {"json", {{"message", "down"}}}}}));
  auto blind = app.call("pr_outbox_retry", {{"key", key}, {"clientId", "az-list-0001"}});
  ASSERT_FALSE(blind);
  EXPECT_TRUE(blind.error().starts_with("network:")) << blind.error();
  EXPECT_EQ(app.posts(), 0);
  EXPECT_EQ(kept()[0].error, blind.error());
  app.fake.reset();
  ASSERT_TRUE(app.call("pr_outbox_retry", {{"key", key}, {"clientId", "az-list-0001"}}));
  EXPECT_EQ(app.posts(), 0);
  EXPECT_EQ(app.row.count(app.fake, "Listed"), 1);

  // (d) a refusal is certain: the retry posts at once, with no look-up.
  app.fake.script(Json::array({{{"path", app.row.post}, {"method", "POST"}, {"status", 400}, {"times", 1},
                                {"json", {{"message", "TF401181: refused"}, {"typeKey", "InvalidArgumentValueException"}}}}}));
  ASSERT_FALSE(app.call("pr_comment_add", {{"key", key}, {"clientId", "az-refd-0002"}, {"anchor", nullptr}, {"body", "Refused"},
                                           {"mode", "single"}, {"inReplyTo", nullptr}, {"headSha", head}}));
  EXPECT_FALSE(kept()[0].uncertain);
  app.fake.reset();
  ASSERT_TRUE(app.call("pr_outbox_retry", {{"key", key}, {"clientId", "az-refd-0002"}}));
  for (const auto& j : app.fake.journal())
    EXPECT_EQ(j["path"].get<std::string>().find("$iteration="), std::string::npos) << j["path"];
  EXPECT_EQ(app.row.count(app.fake, "Refused"), 1);

  // (g) the summary's conversation is stored but its answer dropped; submitting again finds it.
  app.fake.script(Json::array({{{"path", app.row.post}, {"method", "POST"}, {"after", "drop"}, {"times", 1}}}));
  auto first = app.call("pr_review_submit", {{"key", key}, {"event", "approve"}, {"body", "Ship it"}, {"reviewedHead", head}});
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("network:")) << first.error();
  ASSERT_EQ(kept().size(), 1u);
  EXPECT_EQ(kept()[0].client_id, "review-summary");
  app.fake.reset();
  auto again = app.call("pr_review_submit", {{"key", key}, {"event", "approve"}, {"body", "Ship it"}, {"reviewedHead", head}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(app.posts(), 0);
  EXPECT_EQ(app.row.count(app.fake, "Ship it"), 1);
  ASSERT_EQ(prs()["votes"].size(), 1u);
  EXPECT_EQ(prs()["votes"][0]["vote"], 10);
  EXPECT_TRUE(kept().empty());

  // (h) 1,001 conversations of the latest iteration: the search gives up and posts nothing.
  app.fake.post("/azure", {{"prs", {{"proj/repo#5", {{"threads", 1001}, {"head", head}}}}}});
  ASSERT_TRUE(app.box().upsert(account->id, key, uncertain_entry("az-many-0003", "Bounded", head)));
  app.fake.reset();
  auto r = app.call("pr_outbox_retry", {{"key", key}, {"clientId", "az-many-0003"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "network:could not check whether the comment was already posted (too many threads)");
  EXPECT_EQ(app.posts(), 0);
  EXPECT_EQ(kept()[0].error, r.error());
  // A thousand are searched; the comment is not among them, so it is posted once.
  app.fake.post("/azure", {{"prs", {{"proj/repo#5", {{"threads", 1000}, {"head", head}}}}}});
  ASSERT_TRUE(app.call("pr_outbox_retry", {{"key", key}, {"clientId", "az-many-0003"}}));
  EXPECT_EQ(app.posts(), 1);
  EXPECT_EQ(app.row.count(app.fake, "Bounded"), 1);
}

// Bitbucket Cloud reads at most five pages of recent comments: a sixth ends the search as a
// network failure with nothing posted; five are searched through.
TEST(OutboxSend, BitbucketStopsAfterFivePagesOfRecentComments) {
  Home home;
  HostApp app(row_of("bitbucket"));
  auto account = app.connect("ATATT-cloud-test");
  ASSERT_TRUE(account) << account.error();
  const std::string key = app.row.key;
  auto with_recent = [&](int recent) {
    Json me = "{5d1a0000-0000-4000-8000-00000000a11c}", other = "{0b0b0000-0000-4000-8000-0000000000b0}";
    app.fake.post("/bitbucket", {{"prs", {{"team/app#7", {{"title", "Faster widgets"}, {"author", other}, {"reviewers", {me}},
                                                          {"participants", Json::array()}, {"head", "c0ffee000007"},
                                                          {"base", "ba5e00000007"}, {"updatedOn", "2026-03-01T10:00:00.000000+00:00"},
                                                          {"files", 1}, {"comments", 0}, {"recent", recent}, {"draft", false}}}}}});
  };
  with_recent(600);
  auto head = (*app.call("pr_get", {{"key", key}}))["headSha"].get<std::string>();
  ASSERT_TRUE(app.box().upsert(account->id, key, uncertain_entry("bb-many-0001", "Bounded", head)));
  app.fake.reset();
  auto r = app.call("pr_outbox_retry", {{"key", key}, {"clientId", "bb-many-0001"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "network:could not check whether the comment was already posted (too many comments)");
  EXPECT_EQ(app.posts(), 0);
  int pages = 0;
  for (const auto& j : app.fake.journal()) pages += j["path"].get<std::string>().find("/comments?") != std::string::npos;
  EXPECT_EQ(pages, 5);
  EXPECT_EQ(app.box().load(account->id, key)->entries[0].error, r.error());
  with_recent(500);
  app.fake.reset();
  ASSERT_TRUE(app.call("pr_outbox_retry", {{"key", key}, {"clientId", "bb-many-0001"}}));
  EXPECT_EQ(app.posts(), 1);
  EXPECT_EQ(app.row.count(app.fake, "Bounded"), 1);
}

}  // namespace
}  // namespace kivo::forge

namespace kivo::forge {
namespace {

// The list of accounts is damaged and kept aside; the user connects the same account again.
// It gets back the id it had, found by the token kept for it or by the kept copy naming it
// with the same host and user, and its unsent drafts are listed again.
TEST(OutboxAfterADamagedAccountList, TheSameAccountAddedAgainReachesItsDrafts) {
  struct Case {
    const char* name;
    bool same_token;
  } cases[] = {{"the same token", true}, {"a new token, the kept copy naming the account", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dirs;
    testing::EnvGuard env;
    env.set("KIVO_SECRETS_BACKEND", "file");
    env.set("XDG_CONFIG_HOME", (dirs.path() / "config").string());
    env.set("XDG_DATA_HOME", (dirs.path() / "data").string());
    GitHubApp app;
    const std::string first = "ghp-drafts-first-0123456789", second = "ghp-drafts-second-0123456789";
    app.serve(first);
    auto call = [&](const std::string& name, Json args) { return app.call(name, std::move(args)); };
    const auto config = *config_dir(app);
    auto& http = app.try_state<ForgeState>()->http;
    std::string host = "127.0.0.1:" + std::to_string(app.fake.port());
    auto account = add_account_at(config, http, model::ForgeKind::GitHub, host, "", first, std::nullopt, std::nullopt,
                                  model::AuthMethod::Pat);
    ASSERT_TRUE(account) << account.error().to_string();
    const std::string key = host + "/o/r#7";
    ASSERT_TRUE(call("pr_draft_save", {{"key", key}, {"entry", {{"clientId", "cmt-lost-0001"}, {"body", "Kept for later"},
                                                                {"mode", "single"}, {"headSha", "abc1234"}}}}));
    ASSERT_EQ(call("pr_outbox_list", {{"key", key}})->size(), 1u);

    // The list is cut off mid-write: every record is still in its text, the whole is no JSON.
    auto file = config / "forge-accounts.json";
    std::string text = testing::slurp(file);
    testing::spit(file, text.substr(0, text.rfind(']')));
    EXPECT_TRUE(call("pr_accounts_list", Json::object())->empty());

    const std::string& token = c.same_token ? first : second;
    if (!c.same_token) app.serve(second);
    auto again = add_account_at(config, http, model::ForgeKind::GitHub, host, "", token, std::nullopt, std::nullopt,
                                model::AuthMethod::Pat);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->id, account->id);
    auto drafts = call("pr_outbox_list", {{"key", key}});
    ASSERT_TRUE(drafts) << drafts.error();
    ASSERT_EQ(drafts->size(), 1u);
    EXPECT_EQ((*drafts)[0]["body"], "Kept for later");
  }
}

}  // namespace
}  // namespace kivo::forge

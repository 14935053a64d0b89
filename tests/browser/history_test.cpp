// The history store, its files per profile, and its searches and removals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include <fmt/format.h>

#include "../support/temp_dir.hpp"
#include "browser/model/history.hpp"

namespace kivo::browser::history {
namespace {

using nlohmann::json;

// Fills only what the caller names: title and typed keep the defaults of Entry, and with no times
// given the entry looks like one that knows only its last visit. It does not insert anything, so a
// caller storing the result has to use the same address as the map key.
Entry entry(std::string url, std::uint64_t last, std::vector<std::uint64_t> times = {}, std::uint32_t visits = 1) {
  Entry e;
  e.url = std::move(url);
  e.last = last;
  e.times = std::move(times);
  e.visits = visits;
  return e;
}

TEST(HistoryStore, ReadsWholeDocumentsOnly) {
  for (auto text : {"", "{}", R"("x")", R"({"entries":[{"url":"https://a/","last":1}]})",
                    R"({"entries":[{"url":"https://a/","visits":1}]})",
                    R"({"entries":[{"url":"https://a/","visits":4294967296,"last":1}]})",
                    R"({"entries":[{"url":"https://a/","url":"https://b/","visits":1,"last":1}]})",
                    R"({"entries":[{"url":"https://a/","visits":1,"last":1,"title":null}]})",
                    R"({"entries":[]} [])",
                    // An entry written as an array, even in the fields' order, is no entry object.
                    R"({"entries":[["https://a/","A",3,0,1,[]],{"url":"https://b/","visits":1,"last":1}]})"}) {
    bool readable = true;
    EXPECT_TRUE(Store::parse(text, &readable).entries().empty()) << text;
  }
  std::string long_url = "https://a/" + std::string(4096 - 10, 'x');
  auto doc = json{{"entries",
                   {json{{"url", "ftp://a/"}, {"visits", 1}, {"last", 1}},
                    json{{"url", "HTTPS://a/"}, {"visits", 1}, {"last", 1}},
                    json{{"url", long_url}, {"visits", 1}, {"last", 1}},
                    json{{"url", long_url + "y"}, {"visits", 1}, {"last", 1}},
                    json{{"url", "https://b/"}, {"visits", 1}, {"last", 1}, {"title", "first"}},
                    json{{"url", "https://b/"}, {"visits", 2}, {"last", 2}}}}};
  auto s = Store::parse(doc.dump());
  EXPECT_EQ(s.entries().size(), 2u);
  EXPECT_TRUE(s.entries().count(long_url));
  // The later entry for the same address replaces the earlier one whole. Nothing is merged, so the
  // title "first" is lost along with the count of 1.
  EXPECT_EQ(s.entries().at("https://b/").visits, 2u);
  EXPECT_EQ(s.entries().at("https://b/").title, "");
  EXPECT_EQ(s.entries().at("https://b/").typed, 0u);
}

// Only the document's own members given twice make it unreadable; any other member is
// ignored, given twice or not, and the later of two "entries" or "url" never wins quietly.
TEST(HistoryStore, AKeyGivenTwiceIsRefusedOnlyWhereTheDocumentKnowsIt) {
  const std::string a = R"({"url":"https://a/","visits":1,"last":1})";
  struct Case {
    std::string text;
    std::size_t entries;  // 0: unreadable
  };
  for (const auto& c : std::vector<Case>{
           {R"({"entries":[],"entries":[)" + a + "]}", 0},
           {R"({"entries":[{"url":"https://a/","visits":1,"last":1,"last":2}]})", 0},
           {R"({"entries":[{"url":"https://a/","visits":1,"last":1,"title":"x","title":"y"}]})", 0},
           {R"({"entries":[{"url":"https://a/","visits":1,"last":1,"times":[],"times":[1]}]})", 0},
           // An unknown member given twice first does not hide a known one further on.
           {R"({"x":1,"x":2,"entries":[{"url":"https://a/","visits":1,"last":1,"y":1,"y":2},)"
            R"({"url":"https://b/","visits":1,"last":1,"typed":1,"typed":1}]})", 0},
           {R"({"x":1,"x":2,"entries":[)" + a + "]}", 1},
           {R"({"entries":[{"url":"https://a/","visits":1,"last":1,"note":"p","note":"q"}]})", 1},
           {R"({"entries":[)" + a + R"(],"extra":{"entries":1,"entries":2}})", 1},
           {R"({"entries":[{"url":"https://a/","visits":1,"last":1,"more":{"url":1,"url":2}}]})", 1},
       }) {
    // Starts as the opposite of what a good text gives, so the rows with one entry also prove that
    // parse sets the flag itself.
    bool readable = false;
    auto s = Store::parse(c.text, &readable);
    EXPECT_EQ(readable, c.entries != 0) << c.text;
    EXPECT_EQ(s.entries().size(), c.entries) << c.text;
  }
  // The repeated unknown member stands after the known ones, and their values must come through
  // unchanged.
  auto s = Store::parse(R"({"entries":[{"url":"https://a/","visits":3,"last":5,"n":1,"n":2}]})");
  ASSERT_EQ(s.entries().size(), 1u);
  EXPECT_EQ(s.entries().at("https://a/").visits, 3u);
  EXPECT_EQ(s.entries().at("https://a/").last, 5u);
}

TEST(HistoryStore, EntriesReadAsObjectsOrArraysInFieldOrder) {
  // Parsed as a call's arguments are, so that counts are unsigned numbers.
  auto whole = Entry::read(json::parse(R"(["https://a/", "A", 3, 1, 9, [7, 9]])"));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->url, "https://a/");
  EXPECT_EQ(whole->title, "A");
  EXPECT_EQ(whole->visits, 3u);
  EXPECT_EQ(whole->typed, 1u);
  EXPECT_EQ(whole->last, 9u);
  EXPECT_EQ(whole->times, (std::vector<std::uint64_t>{7, 9}));
  // The times are the one element an array may leave out at its end. Five elements read as an
  // entry without times.
  auto up_to_last = Entry::read(json::parse(R"(["https://a/", "", 1, 0, 5])"));
  ASSERT_TRUE(up_to_last) << up_to_last.error();
  EXPECT_TRUE(up_to_last->times.empty());
  // The two wrong lengths fail with different messages: 3 elements are too few and name the 6
  // expected, 7 are too many and say so. The texts are compared to the letter, so rewording an
  // error in Entry::read breaks these rows.
  struct Case {
    json given;
    std::string error;
  } cases[] = {
      {json::parse(R"(["https://a/", "A", 1])"), "invalid length 3, expected struct Entry with 6 elements"},
      {json::parse(R"(["https://a/", "A", 1, 0, 5, [], 1])"), "invalid length 7, expected fewer elements in array"},
      {json::parse(R"({"url": "https://a/", "last": 1})"), "missing field `visits`"},
      {json::parse(R"({"visits": 1, "last": 1})"), "missing field `url`"},
      {json("x"), "invalid type: string \"x\", expected struct Entry"},
  };
  for (const auto& c : cases) {
    auto r = Entry::read(c.given);
    ASSERT_FALSE(r) << c.given.dump();
    EXPECT_EQ(r.error(), c.error) << c.given.dump();
  }
}

// Entries are ordered by last visit, newest first, and equal times by address: c with 9 comes
// first, then a before b, both at 5, although b was inserted first. The whole text is compared, so
// a space or a member out of alphabetical order fails as well.
TEST(HistoryStore, WritesNewestFirstWithSortedMembers) {
  Store s;
  s.entries()["https://b/"] = entry("https://b/", 5);
  s.entries()["https://a/"] = entry("https://a/", 5);
  s.entries()["https://c/"] = entry("https://c/", 9, {9});
  EXPECT_EQ(s.to_bytes(),
            R"({"entries":[{"last":9,"times":[9],"title":"","typed":0,"url":"https://c/","visits":1},)"
            R"({"last":5,"times":[],"title":"","typed":0,"url":"https://a/","visits":1},)"
            R"({"last":5,"times":[],"title":"","typed":0,"url":"https://b/","visits":1}]})");
}

TEST(HistoryStore, PrunesTrimsAndRestores) {
  // Day 200 in milliseconds, later than kMaxAgeMs, so the unsigned subtraction for cut cannot wrap
  // below zero.
  const std::uint64_t now = 200ull * 86'400'000, cut = now - kMaxAgeMs;
  Store s;
  // The limit itself is still young enough: an entry last visited at cut - 1 goes, one at exactly
  // cut stays. The same holds for the single times, where cut - 5 is dropped and cut is kept.
  s.entries()["https://old/"] = entry("https://old/", cut - 1);
  s.entries()["https://edge/"] = entry("https://edge/", cut, {cut - 5, cut});
  EXPECT_TRUE(s.prune(now));
  EXPECT_EQ(s.entries().size(), 1u);
  EXPECT_EQ(s.entries().at("https://edge/").times, std::vector<std::uint64_t>{cut});
  // The last visit of the entry is still cut, so the entry stays and just the time cut - 9 is
  // there to drop.
  s.entries().at("https://edge/").times = {cut - 9, cut};
  EXPECT_FALSE(s.prune(now));  // dropping old times alone is no change to save
  EXPECT_FALSE(Store{}.prune(1000));
  // Before 90 days since the epoch nothing is old enough to go, not even a visit at time 0.
  Store early;
  early.entries()["https://zero/"] = entry("https://zero/", 0, {0});
  // Here now is one less than the maximum age. A plain unsigned now - kMaxAgeMs would wrap to the
  // largest number and make every entry look too old.
  EXPECT_FALSE(early.prune(kMaxAgeMs - 1));
  EXPECT_EQ(early.entries().at("https://zero/").times, std::vector<std::uint64_t>{0});

  Store big;
  // The last visits run from 10 to 10009, all different, and the store is exactly at the default
  // limit, so the first trim has nothing to do.
  for (int i = 0; i < 10'000; ++i) big.entries()[fmt::format("https://h/{}", i)] = entry(fmt::format("https://h/{}", i), 10 + i);
  EXPECT_FALSE(big.trim_to());
  big.entries()["https://h/z"] = entry("https://h/z", 10);
  EXPECT_TRUE(big.trim_to());
  EXPECT_EQ(big.entries().size(), 10'000u);
  EXPECT_FALSE(big.entries().count("https://h/0"));  // same time, smaller address goes first
  EXPECT_TRUE(big.entries().count("https://h/z"));

  Store r;
  // The count is already the largest a 32-bit number holds. Restoring one more visit must leave it
  // there, since a wrapped sum would be 0.
  r.entries()["https://a/"] = entry("https://a/", 3, {1, 2, 3}, 0xFFFFFFFFu);
  auto more = entry("https://a/", 4, {3, 4}, 1);
  more.title = "restored";
  std::vector<std::uint64_t> twelve;
  for (std::uint64_t t = 1; t <= 12; ++t) twelve.push_back(t);
  // Restoring merges with what is stored: the times 1, 2, 3 and 3, 4 become 1 to 4 with the shared
  // 3 kept once, and the empty stored title takes the restored one. An address that is new to the
  // store enters with all twelve times, and the ftp address is left out.
  r.restore({more, entry("https://new/", 1, twelve), entry("ftp://x/", 1)});
  EXPECT_EQ(r.entries().at("https://a/").times, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(r.entries().at("https://a/").visits, 0xFFFFFFFFu);
  EXPECT_EQ(r.entries().at("https://a/").title, "restored");
  EXPECT_EQ(r.entries().at("https://new/").times.size(), 12u);
  EXPECT_FALSE(r.entries().count("ftp://x/"));
  // Merging 13, 14 and 15 into the stored 1 to 12 gives fifteen times, and the oldest five are
  // dropped so that the list begins at 6. The trimming shows at this merge and not at the first
  // restore, which kept all twelve.
  auto retitled = entry("https://new/", 20, {13, 14, 15});
  r.entries().at("https://new/").title = "kept";
  retitled.title = "other";
  r.restore({retitled});
  EXPECT_EQ(r.entries().at("https://new/").times.front(), 6u);
  EXPECT_EQ(r.entries().at("https://new/").title, "kept");  // a stored title wins
}

TEST(HistoryStore, WordsHostsAndFiles) {
  EXPECT_TRUE(words_of(" \t ").empty());
  // Runs of blanks and tabs count as one break, and lower case reaches beyond ASCII: "BÄR" becomes
  // "bär".
  EXPECT_EQ(words_of("Foo  \tBÄR"), (std::vector<std::string>{"foo", "bär"}));
  auto e = entry("https://example.com/x", 1);
  e.title = "My Notebook";
  // Every word has to be found, but anywhere in the text and not just at the start of a word:
  // "note" and "book" are both inside "Notebook". With no words there is nothing to fail, so each
  // entry matches.
  EXPECT_TRUE(matches_words(e, {"note", "book"}));
  EXPECT_FALSE(matches_words(e, {"note", "zzz"}));
  EXPECT_TRUE(matches_words(e, {}));
  EXPECT_FALSE(host_of("not a url"));
  // The host comes back in lower case and without its port, and a text that is no address gives no
  // host at all.
  EXPECT_EQ(*host_of("https://Example.COM:8443/x"), "example.com");
  // The profile name becomes a file name, so its length and characters are limited: 64 characters
  // pass and 65 do not. A slash or ".." would point outside the folder, and these, the empty name
  // and a non-ASCII letter give no path.
  EXPECT_EQ(file_of("/h", std::string(64, 'a'))->filename(), std::string(64, 'a') + ".json");
  for (auto bad : {"a/b", "..", "", "é"}) EXPECT_FALSE(file_of("/h", bad)) << bad;
  EXPECT_FALSE(file_of("/h", std::string(65, 'a')));
}

TEST(HistoryBook, LoadsOnceMarksPrunedAndWritesOwnerOnly) {
  testing::TempDir dir;
  auto h = dir / "history";
  const std::uint64_t now = 200ull * 86'400'000;
  Book book;
  // Held as a reference because its address is compared further down with that of a second ask.
  auto& empty = book.store(h, "nofile", now);
  EXPECT_TRUE(empty.entries().empty());
  // A profile without a file starts empty and unmarked, so merely opening it causes no write.
  EXPECT_FALSE(book.dirty("nofile"));
  // The second ask answers the store already held, without looking at the folder again.
  std::filesystem::create_directories(h);
  { std::ofstream(h / "nofile.json") << R"({"entries":[]})"; }
  EXPECT_EQ(&book.store(h, "nofile", now), &empty);
  std::filesystem::remove(h / "nofile.json");

  Store old;
  // A last visit at 1 is far older than the limit at day 200, so loading prunes this entry and
  // keeps the other.
  old.entries()["https://old/"] = entry("https://old/", 1);
  old.entries()["https://new/"] = entry("https://new/", now);
  ASSERT_TRUE(write_all({{h / "p.json", old.to_bytes()}}).empty());
  auto& loaded = book.store(h, "p", now);
  EXPECT_EQ(loaded.entries().size(), 1u);
  // Pruning made the store differ from its file, so loading alone has to mark it for saving.
  EXPECT_TRUE(book.dirty("p"));
  // Taking the files also clears their marks, which is why the second call gives nothing. The
  // caller now holds the only pending copy and has to pass it to write_all, or that change does
  // not reach the disk.
  auto files = book.take_dirty(h);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(book.take_dirty(h).empty());
  EXPECT_TRUE(write_all(files).empty());
  struct stat st {};
  ASSERT_EQ(::stat((h / "p.json").c_str(), &st), 0);
  // The mask removes the file type bits from the mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The folder was made above with the default permissions, so with an ordinary umask it is not
  // enough to set 0700 when creating it: an existing folder has to be narrowed too.
  ASSERT_EQ(::stat(h.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream in(h / "p.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find(' '), std::string::npos);

  // Marked first so that forget has a pending save to cancel. If the mark outlived it, the next
  // take_dirty would bring the deleted file back.
  book.mark("p");
  book.forget(h, "p");
  EXPECT_FALSE(std::filesystem::exists(h / "p.json"));
  EXPECT_TRUE(book.take_dirty(h).empty());
  // The held store is gone as well: asking again loads afresh, finds no file and starts empty.
  EXPECT_TRUE(book.store(h, "p", now).entries().empty());
}

TEST(HistoryBook, AFileThatDoesNotReadIsKeptAside) {
  testing::TempDir dir;
  auto h = dir / "history";
  // The stream below is a temporary that closes at the end of its statement, so the file is
  // complete before the book reads it. Its second entry lacks both visits and last, which makes
  // the whole document unreadable, the good first entry included.
  std::filesystem::create_directories(h);
  { std::ofstream(h / "p.json") << R"({"entries":[{"url":"https://a/","visits":1,"last":1},{"url":"https://b/"}]})"; }
  Book book;
  // The time passed in, 1000, becomes part of the name the unreadable file is given. The file is
  // moved and not copied, so a later save to p.json cannot overwrite its old contents.
  auto& s = book.store(h, "p", 1000);
  EXPECT_TRUE(s.entries().empty());
  EXPECT_TRUE(std::filesystem::exists(h / "p.corrupt-1000.json"));
  EXPECT_FALSE(std::filesystem::exists(h / "p.json"));
}

TEST(HistoryQueries, SearchesWindowsAndLimits) {
  Store s;
  s.entries()["https://a/"] = entry("https://a/", 30, {10, 20, 30}, 3);
  s.entries()["https://b/"] = entry("https://b/", 20, {}, 1);  // old data without times
  // An entry without times counts as one visit at its last, so three times of a and one of b make
  // four rows, in the order 30 a, 20 a, 20 b, 10 a.
  auto rows = search(s, {});
  EXPECT_EQ(rows["visits"].size(), 4u);
  EXPECT_EQ(rows["visits"][0]["at"], 30);
  EXPECT_EQ(rows["visits"][1]["url"], "https://a/");  // equal times by address
  EXPECT_EQ(rows["visits"][2]["url"], "https://b/");
  // The window includes its start and excludes its end: from 15 to 30 takes both visits at 20 and
  // leaves out the one at 30.
  EXPECT_EQ(search(s, Query{std::nullopt, 15, 30, std::nullopt})["visits"].size(), 2u);
  // A limit of 0 is raised to 1, so a page still shows the newest visit and can say that more
  // exist.
  auto one = search(s, Query{std::nullopt, std::nullopt, std::nullopt, 0});
  EXPECT_EQ(one["visits"].size(), 1u);
  EXPECT_TRUE(one["more"].get<bool>());
  // The limit equals the number of visits. A page that is exactly full must not claim there is
  // more.
  EXPECT_FALSE(search(s, Query{std::nullopt, std::nullopt, std::nullopt, 4})["more"].get<bool>());
  EXPECT_EQ(search(s, Query{"zzz", std::nullopt, std::nullopt, 5000})["visits"].size(), 0u);
  // Without a limit a page holds at most 100 visits, the newest, and says more exist.
  Store many;
  std::vector<std::uint64_t> times;
  for (std::uint64_t t = 1; t <= 150; ++t) times.push_back(t);
  many.entries()["https://busy/"] = entry("https://busy/", 150, times, 150);
  auto page = search(many, {});
  EXPECT_EQ(page["visits"].size(), 100u);
  EXPECT_TRUE(page["more"].get<bool>());
  EXPECT_EQ(page["visits"][0]["at"], 150);
  EXPECT_EQ(page["visits"][99]["at"], 51);
}

TEST(HistoryQueries, RemovesByUrlSiteWindowAndAll) {
  Store s;
  // Seven visits but five known times: two visits have no time of their own, which matters for the
  // count after the window removal below.
  s.entries()["https://a/"] = entry("https://a/", 5, {1, 2, 3, 4, 5}, 7);
  s.entries()["https://www.example.com/x"] = entry("https://www.example.com/x", 1);
  s.entries()["https://docs.example.com/y"] = entry("https://docs.example.com/y", 1);
  s.entries()["https://notexample.com/z"] = entry("https://notexample.com/z", 1);
  s.entries()["https://old/"] = entry("https://old/", 2);
  // A removal that names nothing is not valid, and a site made of blanks counts as nothing.
  EXPECT_FALSE(Removal{}.valid());
  EXPECT_FALSE((Removal{{}, "  "}).valid());

  Removal site;
  site.site = " https://www.EXAMPLE.com/ ";
  auto gone = remove(s, site);
  EXPECT_EQ(gone.size(), 2u);
  EXPECT_TRUE(s.entries().count("https://notexample.com/z"));
  Removal upper;
  upper.site = "WWW.notexample.com";
  EXPECT_TRUE(remove(s, upper).empty());
  // A site that is nothing once its scheme, slashes and "www." are gone names no entry, not
  // even one whose host ends in a dot.
  Store dotted;
  // With an empty site, a test for hosts ending in "." plus the site would match "dot.test.". That
  // is why the empty name needs a case of its own, even though valid() accepts these texts for not
  // being blank.
  dotted.entries()["https://dot.test./"] = entry("https://dot.test./", 1);
  for (const char* nothing : {"https://www./", "http:///", "www."}) {
    Removal r;
    r.site = nothing;
    EXPECT_TRUE(r.valid()) << nothing;
    EXPECT_TRUE(remove(dotted, r).empty()) << nothing;
  }
  EXPECT_EQ(dotted.entries().size(), 1u);
  // A site with its port, as the history panel names a local server, is that server only.
  Store local;
  for (const char* u : {"http://127.0.0.1:3000/a", "http://127.0.0.1:3000/b", "http://127.0.0.1:4000/", "http://[::1]:3000/"})
    local.entries()[u] = entry(u, 1);
  Removal served;
  // Takes both pages on port 3000 and leaves port 4000 and the IPv6 host, whose brackets and inner
  // colons must not be mistaken for a port.
  served.site = "127.0.0.1:3000";
  EXPECT_EQ(remove(local, served).size(), 2u);
  EXPECT_EQ(local.entries().size(), 2u);
  served.site = "[::1]:3000";
  EXPECT_EQ(remove(local, served).size(), 1u);
  served.site = "127.0.0.1";
  EXPECT_EQ(remove(local, served).size(), 1u);  // without a port: every port of the host
  EXPECT_TRUE(local.entries().empty());

  Removal window;
  // From 2 up to but not including 4. Entry a loses the times 2 and 3 and keeps the rest, while
  // old has no times and its last is 2, so it goes as a whole. The entry for notexample.com, at 1,
  // is outside.
  window.from = 2;
  window.to = 4;
  gone = remove(s, window);
  ASSERT_EQ(gone.size(), 2u);  // two of a's times, and old whole
  auto& a = s.entries().at("https://a/");
  EXPECT_EQ(a.times, (std::vector<std::uint64_t>{1, 4, 5}));
  // Two of the seven visits went with their times, which leaves five. The two visits without a
  // time are kept.
  EXPECT_EQ(a.visits, 5u);
  // The returned entry describes just what was taken, two times and two visits, and not the entry
  // as it was before.
  auto copy = std::find_if(gone.begin(), gone.end(), [](const Entry& e) { return e.url == "https://a/"; });
  EXPECT_EQ(copy->times, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(copy->visits, 2u);
  EXPECT_EQ(copy->typed, 0u);
  EXPECT_FALSE(s.entries().count("https://old/"));

  Removal all;
  all.all = true;
  gone = remove(s, all);
  EXPECT_EQ(gone.front().url, "https://a/");
  EXPECT_TRUE(s.entries().empty());
}


TEST(HistorySuggest, RanksCompletesAndClamps) {
  constexpr std::uint64_t now = 100'000'000'000ull;
  Store s;
  // The last visit is the final element of the times, so they have to be passed oldest first.
  // Without times it is now.
  auto put = [&](std::string url, std::string title, std::uint32_t visits, std::uint32_t typed, std::vector<std::uint64_t> times) {
    Entry e = entry(url, times.empty() ? now : times.back(), times, visits);
    e.title = std::move(title);
    e.typed = typed;
    s.entries()[url] = e;
  };
  // All four have the same counts and the same age, so only the way "Docs" matches, and then the
  // address, can order them.
  put("https://www.docs.test/a", "", 1, 0, {now - 1000});
  put("https://www.www.docsy.test/", "", 1, 0, {now - 1000});
  put("https://x.test/", "My Docs page", 1, 0, {now - 1000});
  put("https://y.test/path/docs", "", 1, 0, {now - 1000});
  auto got = json::parse(suggest(s, "Docs", 8, now));
  std::vector<std::string> order;
  for (const auto& i : got["items"]) order.push_back(i["url"]);
  EXPECT_EQ(order, (std::vector<std::string>{"https://www.docs.test/a", "https://www.www.docsy.test/", "https://x.test/", "https://y.test/path/docs"}));
  EXPECT_EQ(got["inline"], (json{{"text", "docs.test/"}, {"url", "https://www.docs.test/"}}));
  // Compared as raw text because parsing into json sorts the members and would hide the order in
  // which they were written.
  EXPECT_NE(suggest(s, "Docs", 8, now).find(R"("items":[{"url":"https://www.docs.test/a","title":"","visits":1,"typed":0,"last":)"),
            std::string::npos);
  EXPECT_EQ(suggest(s, "   ", 8, now), R"({"inline":null,"items":[]})");
  // "test" is found in all four addresses, so the single item comes from the limit of 0 being
  // raised to 1.
  EXPECT_EQ(json::parse(suggest(s, "test", 0, now))["items"].size(), 1u);
  EXPECT_EQ(json::parse(suggest(s, "two words", 8, now))["inline"], nullptr);
  EXPECT_EQ(json::parse(suggest(s, "docs.test/a", 8, now))["inline"], nullptr);  // already complete
  EXPECT_EQ(json::parse(suggest(s, "docs.te", 8, now))["inline"]["text"], "docs.test/");
  // Recency is the mean weight of the visits: one a day old, one 20 days old, beats one 60 days old.
  Store r;
  // Both entries have one visit and the same last, so only their times can set them apart.
  Entry recent = entry("https://a.test/", now, {now - 20 * 86'400'000ull, now - 86'400'000ull}, 1);
  Entry old = entry("https://b.test/", now, {now - 60 * 86'400'000ull}, 1);
  r.entries()[recent.url] = recent;
  r.entries()[old.url] = old;
  EXPECT_EQ(json::parse(suggest(r, "test", 8, now))["items"][0]["url"], "https://a.test/");
  // A word begins a run of the title only when the run itself starts with it: "docs.test" goes
  // past the run "docs" of "Docs.test page", so that title ranks as any other title match and
  // the address match before it by address order.
  Store t;
  // Both entries have the same age and counts. For "docs.test" address order puts a.test first.
  // For "docs te" the title of f.test has the runs "docs" and "test", one begun by each word, and
  // that lifts it above a.test.
  Entry titled = entry("https://f.test/", now, {now - 1000}, 1);
  titled.title = "Docs.test page";
  Entry addressed = entry("https://a.test/docs.test", now, {now - 1000}, 1);
  t.entries()[titled.url] = titled;
  t.entries()[addressed.url] = addressed;
  auto runs = json::parse(suggest(t, "docs.test", 8, now));
  EXPECT_EQ(runs["items"][0]["url"], "https://a.test/docs.test");
  EXPECT_EQ(json::parse(suggest(t, "docs te", 8, now))["items"][0]["url"], "https://f.test/")
      << "both words begin a run of the title";
}


// Each answer reads the entries as they are at that call: a change made through a reference
// to the entries taken before the last keystroke shows at the next one.
TEST(HistorySuggest, NothingIsKeptFromOneCallToTheNext) {
  constexpr std::uint64_t now = 100'000'000'000ull;
  Store s;
  // Taken once and used for all later changes, so the store gets no further call to entries() by
  // which it could notice them.
  auto& map = s.entries();
  map["https://a.test/"] = entry("https://a.test/", now - 1000, {now - 1000}, 1);
  map["https://a.test/"].title = "Old name";
  const Store& seen = s;
  EXPECT_EQ(json::parse(suggest(seen, "old", 8, now))["items"].size(), 1u);
  // Changes the title of a known entry and adds a new one after a first answer was given. The old
  // title must stop matching, and the new entry must be found and completed.
  map["https://a.test/"].title = "Fresh name";
  map["https://b.test/"] = entry("https://b.test/", now - 1000, {now - 1000}, 1);
  auto got = json::parse(suggest(seen, "fresh", 8, now));
  ASSERT_EQ(got["items"].size(), 1u);
  EXPECT_EQ(got["items"][0]["title"], "Fresh name");
  EXPECT_EQ(json::parse(suggest(seen, "old", 8, now))["items"].size(), 0u);
  EXPECT_EQ(json::parse(suggest(seen, "b.te", 8, now))["inline"], (json{{"text", "b.test/"}, {"url", "https://b.test/"}}));
}

// The suggestions keep what they derive from each entry between keystrokes; every change to
// the entries must show in the next answer, exactly as a store built afresh answers it.
TEST(HistorySuggest, FollowsEveryChangeBetweenKeystrokes) {
  constexpr std::uint64_t now = 100'000'000'000ull;
  Store s;
  auto put = [&](const std::string& url, const std::string& title, std::uint32_t visits) {
    Entry e = entry(url, now - 1000, {now - 1000}, visits);
    e.title = title;
    s.entries()[url] = e;
  };
  put("https://kernel.test/Docs/Guide", "Kernel Guide", 3);
  put("https://www.kernel.test/", "Home", 1);
  put("https://notes.test/x", "Über Straße", 2);
  put("https://other.test/", "misc", 1);
  auto urls = [](const json& got) {
    std::vector<std::string> out;
    for (const auto& i : got["items"]) out.push_back(i["url"]);
    return out;
  };
  // The steps run in order on one store, and each builds on the changes before it, so moving or
  // removing one alters what later steps expect. A null inline_ means that no completion is
  // offered.
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* input;
    std::vector<std::string> items;
    json inline_;
  };
  // The first input goes past the host, so it completes to the full address with its stored
  // capitals. The riskiest step is "kernelnes": other.test was no match for "kernelne" and becomes
  // one only through its new title, "Kernelnest". An answer that merely narrowed the previous
  // matches would miss it.
  std::vector<Step> steps = {
      {"mixed case typed and stored", [] {}, "KERNEL.test/docs",
       {"https://kernel.test/Docs/Guide"},
       {{"text", "kernel.test/Docs/Guide"}, {"url", "https://kernel.test/Docs/Guide"}}},
      {"non-ASCII title, typed in upper case", [] {}, "ÜBER", {"https://notes.test/x"}, nullptr},
      {"a removal", [&] { remove(s, Removal{.urls = {"https://kernel.test/Docs/Guide"}}); }, "kernel",
       {"https://www.kernel.test/"}, {{"text", "kernel.test/"}, {"url", "https://www.kernel.test/"}}},
      {"a new visit", [&] { put("https://kernelnew.test/a", "fresh", 50); }, "kernel",
       {"https://kernelnew.test/a", "https://www.kernel.test/"}, {{"text", "kernelnew.test/"}, {"url", "https://kernelnew.test/"}}},
      {"a longer word looks among the last matches", [] {}, "kernelne",
       {"https://kernelnew.test/a"}, {{"text", "kernelnew.test/"}, {"url", "https://kernelnew.test/"}}},
      {"a change between two keystrokes", [&] { s.entries().find("https://other.test/")->second.title = "Kernelnest"; }, "kernelnes",
       {"https://other.test/"}, nullptr},
      {"a title change", [&] { s.entries().find("https://other.test/")->second.title = "Kernel Notes"; }, "kernel notes",
       {"https://other.test/"}, nullptr},
      {"the old title is gone", [] {}, "misc", {}, nullptr},
      {"a non-ASCII title replaced", [&] { s.entries().find("https://notes.test/x")->second.title = "Ärger"; }, "über", {}, nullptr},
      {"the new one is found", [] {}, "ärg", {"https://notes.test/x"}, nullptr},
      {"everything cleared", [&] { remove(s, Removal{.all = true}); }, "k", {}, nullptr},
      {"a store read back", [&] { put("https://back.test/", "Back", 1); s = Store::parse(s.to_bytes()); }, "back",
       {"https://back.test/"}, {{"text", "back.test/"}, {"url", "https://back.test/"}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const Store& seen = s;
    auto got = json::parse(suggest(seen, step.input, 8, now));
    EXPECT_EQ(urls(got), step.items);
    EXPECT_EQ(got["inline"], step.inline_);
    Store fresh = s;  // a copy starts without what `s` kept
    // Compares the raw texts, so the order of items and every written value must agree too. It
    // also asks the kept store the same question twice in a row, which must not change its answer.
    EXPECT_EQ(suggest(fresh, step.input, 8, now), suggest(seen, step.input, 8, now));
  }
}

// The site completion reads each address's host as the address parser gives it, whatever the
// stored text looks like: capitals, numbers for an IP address, a user name, a port, "www.".
TEST(HistorySuggest, SiteCompletionReadsTheParsedHost) {
  std::uint64_t now = 1'800'000'000'000ull;
  struct Case {
    const char* stored;
    const char* typed;
    json inline_;
  };
  std::vector<Case> cases = {
      {"http://EXAMPLE.test/a", "example", {{"text", "example.test/"}, {"url", "http://example.test/"}}},
      {"http://0x7f.1/a", "127.0", {{"text", "127.0.0.1/"}, {"url", "http://127.0.0.1/"}}},
      {"http://0x7f.1/a", "0x7f", nullptr},
      {"http://me@site.test/a", "site", {{"text", "site.test/"}, {"url", "http://site.test/"}}},
      {"http://site.test:8080/a", "site.test:80", {{"text", "site.test:8080/"}, {"url", "http://site.test:8080/"}}},
      {"http://site.test:80/a", "site.test:80", nullptr},
      {"https://www.site.test/", "site", {{"text", "site.test/"}, {"url", "https://www.site.test/"}}},
      {"https://www.site.test/", "www.s", {{"text", "www.site.test/"}, {"url", "https://www.site.test/"}}},
      {"https://b\u00fccher.test/", "xn--", {{"text", "xn--bcher-kva.test/"}, {"url", "https://xn--bcher-kva.test/"}}},
      {"https://%61bc.test/", "abc", {{"text", "abc.test/"}, {"url", "https://abc.test/"}}},
      {"https://other.test/", "site", nullptr},
      {"https://a.test./x", "a.test.", {{"text", "a.test./"}, {"url", "https://a.test./"}}},
      {"https://xn--bcher-kva.test/", "xn--b", {{"text", "xn--bcher-kva.test/"}, {"url", "https://xn--bcher-kva.test/"}}},
      {"http://site.test?q=1", "site", {{"text", "site.test/"}, {"url", "http://site.test/"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " typed " + c.typed);
    // A new store for each case, so the completion can come only from the one address under test.
    Store s;
    Entry e;
    // The address is placed between quotes and read as a JSON string, so a stored text with a bare
    // quote or backslash in it would need escaping first.
    e.url = json::parse(std::string("\"") + c.stored + "\"").get<std::string>();
    e.visits = 1;
    e.last = now;
    s.entries()[e.url] = e;
    EXPECT_EQ(json::parse(suggest(s, c.typed, 8, now))["inline"], c.inline_);
  }
}

}  // namespace
}  // namespace kivo::browser::history

// Filter lists turned into content rules, checked by the engine's own rule compiler; the
// site keys of the per-site switch; and the records of unpacked extensions.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "browser/blocking/blocking.hpp"
#include "browser/blocking/convert.hpp"
#include "browser/model/extensions.hpp"
#include "settings/settings.hpp"

namespace kivo::browser {
namespace {

using nlohmann::json;

// Compiles a rule document with WebKit's content-filter store (the compiler the engine uses
// for every content blocker); answers the error text, or "" when it compiled.
std::string compile(const std::string& rules, const std::filesystem::path& dir) {
  // Shared by this function and the callback below. It can live on the stack because the function
  // doesn't return until the callback has stopped the loop.
  struct Wait {
    GMainLoop* loop;
    std::string error;
  } wait{g_main_loop_new(nullptr, FALSE), ""};
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(dir.c_str());
  GBytes* bytes = g_bytes_new(rules.data(), rules.size());
  // The save is asynchronous and reports through the callback. The stored name is fixed, so calls
  // that pass the same directory write to the same entry.
  webkit_user_content_filter_store_save(
      store, "test", bytes, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        GError* error = nullptr;
        WebKitUserContentFilter* filter =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
        // The finish call hands over a reference, and only the error matters here, so the filter
        // is released at once.
        if (filter) webkit_user_content_filter_unref(filter);
        if (error) {
          // The message is copied into the string before the GError that owns it is freed.
          w->error = error->message;
          g_error_free(error);
        }
        g_main_loop_quit(w->loop);
      },
      &wait);
  // The callback is dispatched from the main context this loop runs, so its quit can't arrive
  // before the loop has started and be lost.
  g_main_loop_run(wait.loop);
  g_bytes_unref(bytes);
  g_object_unref(store);
  g_main_loop_unref(wait.loop);
  return wait.error;
}

TEST(Convert, BuiltInListGivesSixtyOneRulesThatCompile) {
  const auto& seed = blocking::seed();
  EXPECT_EQ(seed.rules, 61u);
  EXPECT_EQ(seed.skipped, 0u);
  auto doc = json::parse(seed.json);
  ASSERT_EQ(doc.size(), 61u);
  auto first = doc[0].dump();
  EXPECT_TRUE(first.starts_with(R"({"action":{"type":"block"},"trigger":{"load-type":["third-party"],"url-filter":"^[^:]+://+([^:/]+\\.)?)"))
      << first;
  // A "^" right after a bare host turns into the single class "[/:]", so such a filter needs one
  // rule. A "^" after a path needs two, as the "||a.com/p^" case further down shows.
  EXPECT_TRUE(doc[0]["trigger"]["url-filter"].get<std::string>().ends_with("[/:]"));
  testing::TempDir dir;
  EXPECT_EQ(compile(seed.json, dir.path()), "");
  // The carried list: five comment lines and one third-party filter per line after them.
  std::string_view list = blocking::kBuiltInList;
  EXPECT_EQ(list.size(), 2137u);
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 65);
  EXPECT_TRUE(list.ends_with("\n"));
  // Compares addresses, not contents: seed() has to hand out one stored result, and converting the
  // list again into a new object would fail here.
  EXPECT_EQ(&blocking::seed(), &seed);
}

// Over the rule limit, element hiding gives way first (generic rules before rules limited to
// domains, each from the end of its group), then block rules; exception rules always stay.
TEST(Convert, TheRuleLimitDropsHidingFirstThenBlocksButNeverExceptions) {
  // Writes n filters from one pattern by putting 0 to n-1 in place of its first "N": "||bN.com^"
  // with 3 gives b0.com, b1.com and b2.com. The pattern must contain an "N", since replace throws
  // when find comes back with npos. The running number later tells which end of a group was cut.
  auto lines = [](const char* form, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; i++) {
      std::string line = form;
      line.replace(line.find('N'), 1, std::to_string(i));
      out += line + "\n";
    }
    return out;
  };
  // The first four figures are the filters going in, the last three the rules expected to remain.
  // Exceptions have no kept figure because they all stay.
  struct Case {
    std::size_t blocks, exceptions, domain, generic;
    std::size_t kept_blocks, kept_domain, kept_generic;
  };
  // The limit these rows work to is 140,000. Row one makes 139,990 + 2 + 5 + 5 = 140,002 rules, so
  // two generic hiding rules go. In row two blocks and exceptions fill the limit exactly and no
  // hiding rule is left. In row three the three exceptions leave room for 139,997 of 140,005
  // blocks. In row four the exceptions alone come to 140,001, so everything else goes and the
  // result still ends up one over the limit.
  const Case cases[] = {
      {139'990, 2, 5, 5, 139'990, 5, 3},
      {139'998, 2, 2, 3, 139'998, 0, 0},
      {140'005, 3, 1, 1, 139'997, 0, 0},
      {10, 140'001, 1, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto list = lines("||bN.com^", c.blocks) + lines("@@||eN.com^", c.exceptions) + lines("a.com##.dN", c.domain) +
                lines("##.gN", c.generic);
    auto out = blocking::convert(list);
    auto doc = json::parse(out.json);
    // The sum works because each pattern used here converts to exactly one rule. A filter such as
    // "||a.com/p^", which gives two, would break this count.
    std::size_t produced = c.blocks + c.exceptions + c.domain + c.generic;
    std::size_t kept = c.kept_blocks + c.exceptions + c.kept_domain + c.kept_generic;
    EXPECT_EQ(out.rules, kept) << c.blocks;
    EXPECT_EQ(doc.size(), kept);
    // Rules cut by the limit are reported as skipped, the same figure that counts lines which
    // can't be converted. For row one that is 140,002 - 140,000 = 2.
    EXPECT_EQ(out.skipped, produced - kept);
    std::size_t blocks = 0, exceptions = 0, domain = 0, generic = 0;
    std::string last_generic, last_domain, last_block;
    for (const auto& r : doc) {
      // Sorts the rules back into the four groups. What is neither a block nor an exception is a
      // hiding rule, and the presence of "if-domain" separates the domain-limited ones from the
      // generic ones.
      auto type = r["action"]["type"].get<std::string>();
      if (type == "block") {
        blocks++;
        last_block = r["trigger"]["url-filter"];
      } else if (type == "ignore-previous-rules") {
        exceptions++;
      } else if (r["trigger"].contains("if-domain")) {
        domain++;
        last_domain = r["action"]["selector"];
      } else {
        generic++;
        last_generic = r["action"]["selector"];
      }
    }
    EXPECT_EQ(blocks, c.kept_blocks);
    EXPECT_EQ(exceptions, c.exceptions);
    EXPECT_EQ(domain, c.kept_domain);
    EXPECT_EQ(generic, c.kept_generic);
    // The last survivor must carry the number kept - 1, which proves the cut came from the end of
    // the group. Row one keeps 3 of 5, so the last selector is ".g2" and .g3 and .g4 are gone.
    // With nothing kept there is no last rule to look at.
    if (c.kept_generic) {
      EXPECT_EQ(last_generic, ".g" + std::to_string(c.kept_generic - 1));
    }
    if (c.kept_domain) {
      EXPECT_EQ(last_domain, ".d" + std::to_string(c.kept_domain - 1));
    }
    if (c.kept_blocks) {
      // Searches instead of comparing whole, because the pattern also holds the scheme and
      // subdomain prefix. The dot is looked for in its escaped form: row three must end with
      // "b139996\.com".
      EXPECT_NE(last_block.find("b" + std::to_string(c.kept_blocks - 1) + "\\.com"), std::string::npos) << last_block;
    }
  }
}

// Besides the form of each rule, the rows pin the order of the output. An "ignore-previous-rules"
// action only affects rules ahead of it, so "@@||a.com^" written before "||a.com^" still comes out
// after it. In the same way the generichide exception follows the generic hiding rule and precedes
// the elemhide exception, although the list names them the other way round.
TEST(Convert, LinesOfEveryKind) {
  struct Case {
    std::string list;
    // Compared as exact text, so key order, the order inside domain and resource-type arrays and
    // the escaping all count.
    std::string document;
    // Counts what could not be converted. Blank lines, comments, a hiding rule cancelled by "#@#"
    // and a "#@#" that matches no rule leave it at 0.
    std::size_t skipped;
  };
  // Some rows traced: "||a.com/p^" gives two rules, one where a separator follows and one where
  // the address ends. "##.ad" with "b.com,a.com#@#.ad" stays one rule, with both domains sorted
  // under "unless-domain". A lone "*" is refused as a block but accepted as an exception. The size
  // limits are inclusive: a selector of 1024 characters and a filter of 2048 convert, while 1025
  // and 2049 are skipped. "$~script" is written out as the list of the other resource types.
  const Case cases[] = {
      {"", "[]", 0},
      {"[Adblock Plus 2.0]\n! comment\n\n", "[]", 0},
      {"##.ad", R"([{"action":{"selector":".ad","type":"css-display-none"},"trigger":{"url-filter":".*"}}])", 0},
      {"~a.com##.ad", R"([{"action":{"selector":".ad","type":"css-display-none"},"trigger":{"unless-domain":["*a.com"],"url-filter":".*"}}])", 0},
      {"a.com##.ad", R"([{"action":{"selector":".ad","type":"css-display-none"},"trigger":{"if-domain":["*a.com"],"url-filter":".*"}}])", 0},
      {"##.ad\n#@#.ad", "[]", 0},
      {"##.ad\nb.com,a.com#@#.ad",
       R"([{"action":{"selector":".ad","type":"css-display-none"},"trigger":{"unless-domain":["*a.com","*b.com"],"url-filter":".*"}}])", 0},
      {"a.com#?#.x\nb.com#$#.y\n#%#z\n#@?#q\n##+js(x)\n##^script\n##div:has-text(ad)", "[]", 7},
      // Exceptions never touch a rule limited to domains, and that rule drops its excluded domains.
      {"~b.com,a.com##.ad\n#@#.ad\nc.com#@#.ad\n#@$#q\nd.com#@#{x}",
       R"([{"action":{"selector":".ad","type":"css-display-none"},"trigger":{"if-domain":["*a.com"],"url-filter":".*"}}])", 1},
      {"##.ad\n##.ad\nb.com#@#.ad\nb.com#@#.ad\n#@#.other",
       R"([{"action":{"selector":".ad","type":"css-display-none"},"trigger":{"unless-domain":["*b.com"],"url-filter":".*"}},)"
       R"({"action":{"selector":".ad","type":"css-display-none"},"trigger":{"unless-domain":["*b.com"],"url-filter":".*"}}])", 0},
      {"|https://a.b/x|", R"([{"action":{"type":"block"},"trigger":{"url-filter":"^https://a\\.b/x$"}}])", 0},
      {"||a.com/p^$script,image",
       R"([{"action":{"type":"block"},"trigger":{"resource-type":["image","script"],"url-filter":"^[^:]+://+([^:/]+\\.)?a\\.com/p[/:?=&]"}},)"
       R"({"action":{"type":"block"},"trigger":{"resource-type":["image","script"],"url-filter":"^[^:]+://+([^:/]+\\.)?a\\.com/p$"}}])", 0},
      {"$third-party", R"([{"action":{"type":"block"},"trigger":{"load-type":["third-party"],"url-filter":".*"}}])", 0},
      {"*", "[]", 1},
      {"@@*", R"([{"action":{"type":"ignore-previous-rules"},"trigger":{"url-filter":".*"}}])", 0},
      {"@@||a.com^$document", R"([{"action":{"type":"ignore-previous-rules"},"trigger":{"if-domain":["*a.com"],"url-filter":".*"}}])", 0},
      {"||a.com^$elemhide", "[]", 1},
      {"/ads[0-9]/", "[]", 1},
      {"||a.com^$redirect=noop", "[]", 1},
      {"@@||a.com^\n||a.com^",
       R"([{"action":{"type":"block"},"trigger":{"url-filter":"^[^:]+://+([^:/]+\\.)?a\\.com[/:]"}},)"
       R"({"action":{"type":"ignore-previous-rules"},"trigger":{"url-filter":"^[^:]+://+([^:/]+\\.)?a\\.com[/:]"}}])", 0},
      // A bare "||^" is in host form too: one rule ending at the host separator.
      {"||^", R"([{"action":{"type":"block"},"trigger":{"url-filter":"^[^:]+://+([^:/]+\\.)?[/:]"}}])", 0},
      {"||^^$script", R"([{"action":{"type":"block"},"trigger":{"resource-type":["script"],"url-filter":"^[^:]+://+([^:/]+\\.)?[/:][/:]"}}])", 0},
      {"@@||^$document", "[]", 1},
      {"ab$c/d", R"([{"action":{"type":"block"},"trigger":{"url-filter":"ab\\$c/d"}}])", 0},
      {"##" + std::string(1025, 'a'), "[]", 1},
      {"##" + std::string(1024, 'a'),
       R"([{"action":{"selector":")" + std::string(1024, 'a') + R"(","type":"css-display-none"},"trigger":{"url-filter":".*"}}])", 0},
      {"a/b##x", R"([{"action":{"type":"block"},"trigger":{"url-filter":"a/b##x"}}])", 0},
      {"*ad*", R"([{"action":{"type":"block"},"trigger":{"url-filter":".*ad"}}])", 0},
      {"||A.com^$THIRD-PARTY,Match-Case",
       R"([{"action":{"type":"block"},"trigger":{"load-type":["third-party"],"url-filter":"^[^:]+://+([^:/]+\\.)?A\\.com[/:]","url-filter-is-case-sensitive":true}}])", 0},
      {"@@||a.com^$elemhide\n@@||b.com^$generichide\n##.x",
       R"([{"action":{"selector":".x","type":"css-display-none"},"trigger":{"url-filter":".*"}},)"
       R"({"action":{"type":"ignore-previous-rules"},"trigger":{"if-domain":["*b.com"],"url-filter":".*"}},)"
       R"({"action":{"type":"ignore-previous-rules"},"trigger":{"if-domain":["*a.com"],"url-filter":".*"}}])", 0},
      {"@@/x$document", "[]", 1},
      {"||a.com^$~popup", "[]", 1},
      {"||a.com^$~", "[]", 1},
      {"||a.com^$domain=~b.com",
       R"([{"action":{"type":"block"},"trigger":{"unless-domain":["*b.com"],"url-filter":"^[^:]+://+([^:/]+\\.)?a\\.com[/:]"}}])", 0},
      {"||a.com^$document",
       R"([{"action":{"type":"block"},"trigger":{"resource-type":["document"],"url-filter":"^[^:]+://+([^:/]+\\.)?a\\.com[/:]"}}])", 0},
      {"$~third-party,domain=~a.com", R"([{"action":{"type":"block"},"trigger":{"load-type":["first-party"],"unless-domain":["*a.com"],"url-filter":".*"}}])", 0},
      {"*$domain=~a.com", "[]", 1},
      {"a{2}b\nc}d\nx\x01y\nz\x7fw\n\xc3\xa4" "d\n$domain=~\n" + std::string(2049, 'a'), "[]", 7},
      {std::string(2048, 'a'),
       R"([{"action":{"type":"block"},"trigger":{"url-filter":")" + std::string(2048, 'a') + R"("}}])", 0},
      {"||x.com^$~script,domain=a.com|~b.com",
       R"([{"action":{"type":"block"},"trigger":{"if-domain":["*a.com"],"resource-type":["document","image","style-sheet","font","raw","svg-document","media"],"url-filter":"^[^:]+://+([^:/]+\\.)?x\\.com[/:]"}}])",
       0},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    auto out = blocking::convert(c.list);
    EXPECT_EQ(out.json, c.document) << c.list;
    EXPECT_EQ(out.skipped, c.skipped) << c.list;
    // The rule figure is kept beside the text, so it is checked against the number of entries the
    // document really has.
    EXPECT_EQ(out.rules, json::parse(out.json).size()) << c.list;
    // Matching the expected text doesn't prove that the engine accepts it, so each document with
    // rules is compiled too. An empty "[]" has nothing to compile and is left out.
    if (out.rules) EXPECT_EQ(compile(out.json, dir.path()), "") << c.list;
  }
}

TEST(Convert, DomainListsKeepWhatTheRuleFormatCarries) {
  // Both "|" and "," separate entries. "A.com" is lowercased to "*a.com", "~*.b.org" loses its
  // wildcard and lands in the excluded list, and " *.*.c.net " is trimmed and loses both
  // wildcards. "x*y.com" with its inner wildcard, "a/b" with a slash and the bare "~" are dropped
  // without an error.
  auto [in, out] = blocking::split_domains("A.com|~*.b.org, *.*.c.net ,x*y.com,a/b,~");
  EXPECT_EQ(in, (std::vector<std::string>{"*a.com", "*c.net"}));
  EXPECT_EQ(out, (std::vector<std::string>{"*b.org"}));
}

TEST(Blocking, SiteKeysAndTheSwitch) {
  EXPECT_EQ(blocking::site_of("https://WWW.Example.COM./x"), "example.com");
  EXPECT_EQ(blocking::site_of("https://www.www.a.com/"), "www.a.com");
  // Addresses with other schemes, such as ftp and about, give no key at all, so callers must
  // handle the empty result.
  EXPECT_EQ(blocking::site_of("ftp://a.com/"), std::nullopt);
  EXPECT_EQ(blocking::site_of("about:blank"), std::nullopt);
  // Typed text may be a bare host or a full address. Surrounding spaces, the port, the path and
  // the query are dropped before the key is made.
  EXPECT_EQ(*blocking::site_arg("  www.News.example.org "), "news.example.org");
  EXPECT_EQ(*blocking::site_arg("https://a.com:8443/p?q"), "a.com");
  EXPECT_EQ(blocking::site_arg("a b.com").error(), "not a site: a b.com (a host like example.com)");
  EXPECT_TRUE(blocking::site_matches("mail.a.com", "  www.www.A.COM "));
  // The match has to fall on a label boundary, so a plain "ends with" test would be wrong:
  // "xa.com" ends in "a.com" but is another site.
  EXPECT_FALSE(blocking::site_matches("xa.com", "a.com"));
  // The entry "a.com" covers "x.a.com". With false it gives way to the narrower "x.a.com"; with
  // true it is removed and nothing takes its place, which changes the setting for the whole of
  // a.com.
  EXPECT_EQ(blocking::with_site({"a.com", "b.com"}, "x.a.com", false), (std::vector<std::string>{"b.com", "x.a.com"}));
  EXPECT_EQ(blocking::with_site({"a.com", "b.com"}, "x.a.com", true), (std::vector<std::string>{"b.com"}));
}

TEST(Blocking, StoredListFiguresAreReadWholeOrNotAtAll) {
  // Missing keys aren't an error: they leave zero figures and an empty list.
  auto empty = blocking::read_meta("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->checked_at, 0u);
  EXPECT_TRUE(empty->lists.empty());

  // Surrounding spaces and unknown keys, at the top as well as inside a record, are tolerated.
  // Keys that are absent from the record fall back to an empty text, 0 or no value.
  auto one = blocking::read_meta(R"( {"checkedAt":5,"lists":{"easylist":{"rules":7,"etag":null,"extra":1}},"other":[]} )");
  // The streamed error() is evaluated only when the assertion fails, which is the only time there
  // is an error to read.
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->checked_at, 5u);
  const auto& e = one->lists.at("easylist");
  EXPECT_EQ(e.identifier, "");
  EXPECT_EQ(e.rules, 7u);
  EXPECT_EQ(e.skipped, 0u);
  EXPECT_EQ(e.fetched_at, 0u);
  EXPECT_EQ(e.etag, std::nullopt);
  EXPECT_EQ(e.last_modified, std::nullopt);

  // The same list twice: the later record holds.
  auto twice = blocking::read_meta(R"({"lists":{"easylist":{"rules":1},"easylist":{"rules":2,"fetchedAt":9}}})");
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(twice->lists.at("easylist").rules, 2u);
  EXPECT_EQ(twice->lists.at("easylist").fetched_at, 9u);
  // A list whose id reads like a record key is still a list; a record key twice in a later list spoils all.
  auto named = blocking::read_meta(R"({"lists":{"rules":{"rules":1},"rules":{"rules":3},"b":{"skipped":2}}})");
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->lists.at("rules").rules, 3u);
  EXPECT_EQ(named->lists.at("b").skipped, 2u);
  EXPECT_EQ(blocking::read_meta(R"({"lists":{"a":{"rules":1},"a":{},"b":{"etag":"x","etag":"y"}}})").error(),
            "duplicate field `etag`");

  // One row for each way to spoil the whole text: nothing in it, text after the closing bracket, a
  // repeated key at the top or inside a record, a number given as a string, a negative or
  // fractional number, and an array where a map belongs.
  for (const char* bad : {"", "   ", R"({} x)", R"({"checkedAt":1,"checkedAt":2})",
                          R"({"lists":{"easylist":{"rules":1,"rules":2}}})", R"({"lists":{"easylist":{"rules":"3"}}})",
                          R"({"lists":{"easylist":{"fetchedAt":-1}}})", R"({"lists":{"easylist":{"fetchedAt":1.5}}})",
                          R"({"lists":[]})", "[]x"})
    EXPECT_FALSE(blocking::read_meta(bad)) << bad;

  // Only the two header texts may be null; a null for any other key is a wrong type.
  struct Case {
    const char* text;
    const char* error;
  };
  for (const auto& c : std::initializer_list<Case>{
           {R"({"checkedAt":null})", "invalid type: null, expected u64"},
           {R"({"lists":null})", "invalid type: null, expected a map"},
           {R"({"lists":{"easylist":null}})", "invalid type: null, expected struct ListMeta"},
           {R"({"lists":{"easylist":{"identifier":null}}})", "invalid type: null, expected a string"},
           {R"({"lists":{"easylist":{"rules":null}}})", "invalid type: null, expected u64"},
           {R"({"lists":{"easylist":{"skipped":null}}})", "invalid type: null, expected u64"},
           {R"({"lists":{"easylist":{"fetchedAt":null}}})", "invalid type: null, expected u64"},
           {R"({"lists":{"easylist":{"rules":1},"easyprivacy":{"skipped":null}}})", "invalid type: null, expected u64"},
       }) {
    auto read = blocking::read_meta(c.text);
    // Has to stop the test on a successful read, because the next line asks for an error that
    // would not exist.
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
  auto nulls = blocking::read_meta(R"({"lists":{"easylist":{"rules":2,"etag":null,"lastModified":null}}})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_EQ(nulls->lists.at("easylist").rules, 2u);
  EXPECT_EQ(nulls->lists.at("easylist").last_modified, std::nullopt);
}

// What a patch through the settings command leaves in a process where no browser state has
// been loaded yet, once the start-up wiring is in place.
std::string patch_before_any_load() {
  // The variables are set before any kivo code runs, so folders are looked up under the temporary
  // home and not under the user's own.
  testing::TempDir home;
  testing::EnvGuard env;
  env.set("XDG_DATA_HOME", (home / "data").string());
  env.set("XDG_CONFIG_HOME", (home / "config").string());
  env.set("HOME", home.path().string());
  // The file says otherwise: a report that read it would show blocking on and no site off.
  std::filesystem::create_directories(home / "config");
  std::ofstream(home / "config" / "settings.json") << json{{"browser", {{"blockTrackers", true}}}}.dump();
  // The wiring must be in place before the patch is announced, or nobody would be listening when
  // tell_patched runs.
  blocking::follow_settings();
  settings::tell_patched(json{{"browser", {{"blockTrackers", false}, {"blockingOffSites", {"a.example"}}}}});
  testing::WindowlessApp app;
  // The report is taken after the patch and disagrees with the settings file on purpose: "on" has
  // to be false although the file says true.
  auto r = blocking::status(app, std::nullopt);
  auto meta = blocking::stored_meta();
  // The folder is looked for last, after status and stored_meta have run, so it also shows that
  // neither of them creates it.
  return fmt::format("on={} offSites={} checkedAt={} lists={} browser-folder={}", r["on"].dump(), r["offSites"].dump(),
                     r["checkedAt"].dump(), meta.lists.size(), std::filesystem::exists(home / "data" / "browser"));
}

// The preferences are kept from the first patch on; the folder and the stored list figures
// wait for the first browser load.
TEST(Blocking, APatchBeforeAnyBrowserLoadIsKept) {
  // In this style the child process runs the test program afresh instead of carrying on from a
  // fork, so browser state loaded by earlier tests in this process can't leak in.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's stderr is matched against a regular expression, hence the escaped brackets around
  // the site. The explicit exit gives the child the code 0 that is expected of it.
  EXPECT_EXIT(
      {
        std::fprintf(stderr, "%s\n", patch_before_any_load().c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "on=false offSites=\\[\"a.example\"\\] checkedAt=null lists=0 browser-folder=false");
}

// Replaces a file that is already there, which lets a loop reuse one folder. The temporary stream
// closes at the end of its statement, so the text is on disk before the manifest is read.
void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(Extensions, ManifestsGiveRecordsOrRefusals) {
  testing::TempDir dir;
  auto v3 = dir.path() / "v3";
  write(v3 / "manifest.json", R"({"manifest_version":3,"name":" Tidy ","version":"1.2","action":{"default_popup":"p.html"},
    "content_scripts":[{"matches":["https://*.a.com/*"]}],"host_permissions":["https://b.com/*"],"permissions":["<all_urls>","storage","nativeMessaging"]})");
  auto v2 = dir.path() / "v2";
  write(v2 / "manifest.json", R"({"manifest_version":2,"name":"__MSG_name__","options_page":"o.html"})");
  std::vector<extensions::Installed> list;
  auto a = extensions::add_to(list, v3, "kivoext-1");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->name, "Tidy");
  // Sites are gathered from content script matches first, then host permissions, then those plain
  // permissions that are site patterns. "storage" and "nativeMessaging" are not patterns and stay
  // out.
  EXPECT_EQ(a->sites, (std::vector<std::string>{"https://*.a.com/*", "https://b.com/*", "<all_urls>"}));
  EXPECT_EQ(a->limits, (std::vector<std::string>{"Its toolbar button and pop-up are not shown in kivo yet.",
                                                 "It can't talk to its desktop app (native messaging is not available)."}));
  auto b = extensions::add_to(list, v2, "kivoext-2");
  ASSERT_TRUE(b) << b.error();
  // A "__MSG_" placeholder is not a usable name, so the folder's name is taken.
  EXPECT_EQ(b->name, "v2");
  EXPECT_EQ(b->limits.size(), 2u);
  // A new id doesn't make a known folder a new extension. The message uses the name from the
  // record, not the path.
  EXPECT_EQ(extensions::add_to(list, v3, "kivoext-3").error(), "Tidy is already added");

  struct Bad {
    const char* manifest;
    const char* error;
  };
  // A version of -2 counts as no version at all, while 1 is a real but unsupported one, so the two
  // get different messages. A manifest with a byte that isn't valid UTF-8 is answered as if the
  // folder had none.
  for (const auto& bad : {Bad{R"({"name":"x"})", "manifest.json has no manifest_version"},
                          Bad{R"({"manifest_version":1})", "Manifest V1 is not supported (V2 and V3 are)"},
                          Bad{R"({"manifest_version":-2})", "manifest.json has no manifest_version"},
                          Bad{"{\"manifest_version\":3,\"name\":\"\xff\"}", "this folder has no manifest.json"}}) {
    auto folder = dir.path() / "bad";
    write(folder / "manifest.json", bad.manifest);
    EXPECT_EQ(extensions::add_to(list, folder, "kivoext-x").error(), bad.error);
  }
  // A path that doesn't exist gets its own message, apart from the one for a folder whose manifest
  // can't be used.
  EXPECT_EQ(extensions::add_to(list, dir.path() / "none", "kivoext-x").error(),
            "choose the extension's folder (the one with manifest.json)");
  EXPECT_EQ(extensions::parse(extensions::to_text(list)), list);
  // An entry with nothing but an id is dropped on reading instead of becoming a half-filled
  // record.
  EXPECT_TRUE(extensions::parse(R"({"items":[{"id":"x"}]})").empty());
  // The variable is split at colons and trimmed, and only absolute paths are kept, so "b"
  // disappears.
  EXPECT_EQ(extensions::seed_folders(" /a : b :/c"), (std::vector<std::string>{"/a", "/c"}));
  auto view = extensions::view(list);
  EXPECT_EQ(view["supported"], false);
  EXPECT_EQ(view["reason"], "Extensions are not available on Linux in this version of kivo.");
  EXPECT_EQ(view["items"][0]["loaded"], false);
}

// A row's loaded flag and error come from the load-status table, and only for an enabled entry.
TEST(Extensions, RowsReadLoadedAndErrorFromTheStatusTableForEnabledEntriesOnly) {
  using Status = std::optional<std::pair<bool, std::optional<std::string>>>;
  struct Case {
    const char* what;
    bool enabled;
    // The outer optional says whether the table has a row for the id; inside it are the loaded
    // flag and an optional error, which may be present even when loading succeeded.
    Status status;
    bool loaded;
    const char* error;  // null: the row's error is null
  } cases[] = {
      {"enabled, not in the table", true, std::nullopt, false, nullptr},
      {"enabled and loaded", true, std::pair{true, std::nullopt}, true, nullptr},
      {"enabled, failed", true, std::pair{false, std::optional<std::string>("bad manifest")}, false, "bad manifest"},
      {"enabled, loaded with a warning", true, std::pair{true, std::optional<std::string>("slow")}, true, "slow"},
      {"disabled, loaded with an error", false, std::pair{true, std::optional<std::string>("x")}, false, nullptr},
  };
  std::vector<extensions::Installed> list;
  auto& table = extensions::status_table();
  {
    // The table is shared by the whole process, so it is emptied first and touched only under its
    // mutex.
    std::lock_guard lock(table.mutex);
    table.by_id.clear();
  }
  int n = 0;
  for (const auto& c : cases) {
    auto id = fmt::format("kivoext-{:016x}", ++n);
    list.push_back({.id = id, .path = fmt::format("/ext/{}", n), .enabled = c.enabled});
    std::lock_guard lock(table.mutex);
    if (c.status) table.by_id[id] = *c.status;
  }
  // The locks above end with their blocks, so none is held while view reads the table.
  auto view = extensions::view(list);
  {
    // Emptied again before the checks, because a failing ASSERT leaves the function early and
    // would hand these rows to later tests.
    std::lock_guard lock(table.mutex);
    table.by_id.clear();
  }
  ASSERT_EQ(view["items"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(view["items"][i]["loaded"], cases[i].loaded);
    const auto& error = view["items"][i]["error"];
    // A null pointer stands for a JSON null and can't be compared as text, so that case is tested
    // separately.
    if (cases[i].error) EXPECT_EQ(error, cases[i].error);
    else EXPECT_TRUE(error.is_null()) << error.dump();
  }
  // Nothing on this platform fills the table: the same list reads not loaded, no error.
  for (const auto& row : extensions::view(list)["items"]) {
    EXPECT_EQ(row["loaded"], false);
    EXPECT_TRUE(row["error"].is_null());
  }
}

TEST(Extensions, TheHeadlessVariableCountsOnlyAsText) {
  struct Case {
    const char* value;  // null: unset
    std::vector<std::string> folders;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {" /a : b :/c\xc3\xa9", {"/a", "/c\xc3\xa9"}},
      // Not valid UTF-8 anywhere in it: the whole variable counts as unset.
      {"/a:/b\xff", {}},
      {"/a:\xc0\x80:/c", {}},
      {"/a:/\xed\xa0\x80", {}},
  };
  for (const auto& c : cases) {
    testing::EnvGuard env;
    if (c.value) env.set(extensions::kSeedVariable, c.value);
    else env.unset(extensions::kSeedVariable);
    // Goes through both steps: seed_value reads the variable and turns unset or invalid text into
    // no folders, and seed_folders splits the rest. The last two values are an overlong form and a
    // surrogate half, which UTF-8 forbids even though their bytes look like sequences.
    EXPECT_EQ(extensions::seed_folders(extensions::seed_value()), c.folders) << (c.value ? c.value : "(unset)");
  }
}

TEST(Extensions, NamesSitesAndLimitsOfTheList) {
  testing::TempDir dir;
  std::vector<extensions::Installed> list;
  // The manifest is always written to the leaf folder, even when another spelling or another
  // folder is then given to add_to. The list is shared by all calls, so it grows through the test.
  auto add = [&](const std::string& leaf, const std::string& manifest, std::string folder = "") {
    write(dir.path() / leaf / "manifest.json", manifest);
    return extensions::add_to(list, folder.empty() ? dir.path() / leaf : std::filesystem::path(folder), "kivoext-" + leaf);
  };
  // The folder's own name stands in for a blank or placeholder name, trailing slash or not.
  auto slash = add("slashed", R"({"manifest_version":3,"name":"  ","background":{}})", (dir.path() / "slashed").string() + "/");
  ASSERT_TRUE(slash) << slash.error();
  EXPECT_EQ(slash->name, "slashed");
  // The mere presence of "background", even as an empty object, is enough to count as something
  // that runs.
  EXPECT_TRUE(slash->limits.empty());
  auto up = add("inner", R"({"manifest_version":3,"name":"__MSG_appName__","content_scripts":[]})",
                (dir.path() / "inner" / "..").string());
  EXPECT_FALSE(up);  // the parent has no manifest
  write(dir.path() / "manifest.json", R"({"manifest_version":3,"content_scripts":[]})");
  auto parent = extensions::add_to(list, dir.path() / "inner" / "..", "kivoext-up");
  ASSERT_TRUE(parent) << parent.error();
  // A path ending in ".." has no folder name to borrow, so the fixed word is used.
  EXPECT_EQ(parent->name, "Extension");
  // An empty "content_scripts" array counts as having none.
  EXPECT_EQ(parent->limits, (std::vector<std::string>{
                                "It has no content scripts, background or blocking rules: nothing of it runs in kivo yet."}));

  auto order = add("order", R"({"manifest_version":2,"host_permissions":["https://*.example.org/*"],
    "permissions":["tabs","<all_urls>","https://*.example.org/*","storage"]})");
  ASSERT_TRUE(order) << order.error();
  // The site that stands in both lists is kept once, at its first place, and "tabs" and "storage"
  // are left out.
  EXPECT_EQ(order->sites, (std::vector<std::string>{"https://*.example.org/*", "<all_urls>"}));

  for (const auto& [manifest, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"manifest_version":"3"})", "manifest.json has no manifest_version"},
           {R"({"manifest_version":3.5})", "manifest.json has no manifest_version"},
           {R"({"manifest_version":4})", "Manifest V4 is not supported (V2 and V3 are)"},
           {R"({"manifest_version":3)", ""}}) {
    auto r = add("refused", manifest);
    ASSERT_FALSE(r) << manifest;
    // An empty expected text marks the broken JSON case, where only the fixed beginning is
    // compared because the rest is the parser's own wording.
    if (error.empty()) EXPECT_TRUE(r.error().starts_with("manifest.json is not valid JSON: ")) << r.error();
    else EXPECT_EQ(r.error(), error) << manifest;
  }

  std::string many = R"({"manifest_version":3,"host_permissions":[)";
  for (int i = 0; i < 25; i++) many += (i ? ",\"" : "\"") + fmt::format("https://s{}.example/*", i) + "\"";
  auto wide = add("wide", many + "]}");
  ASSERT_TRUE(wide) << wide.error();
  auto view = extensions::view(list);
  // The view shows at most 20 sites of a record, but the stored text keeps all 25, so the cut must
  // not reach the record itself.
  EXPECT_EQ(view["items"].back()["sites"].size(), 20u);
  EXPECT_EQ(extensions::parse(extensions::to_text(list)).back().sites.size(), 25u);

  while (list.size() < 30) list.push_back({.id = "x", .path = "/nowhere/" + std::to_string(list.size())});
  // With 30 entries the list is full, yet a repeated folder is still reported as already added:
  // that check comes before the one for the limit.
  EXPECT_EQ(add("wide", many + "]}").error(), wide->name + " is already added");
  EXPECT_EQ(add("late", R"({"manifest_version":3})").error(), "at most 30 extensions");

  // Trailing slashes, doubled slashes and "." are evened out, but ".." is not resolved: "/a/b/.."
  // and "/a" count as different, and would be if "b" were a symbolic link.
  for (const auto& [a, b, same] : std::vector<std::tuple<const char*, const char*, bool>>{
           {"/a/b", "/a/b/", true}, {"/a//b", "/a/b", true}, {"/a/./b", "/a/b", true}, {"/a/b", "/a/c", false},
           {"/a/b/..", "/a", false}})
    EXPECT_EQ(extensions::same_folder(a, b), same) << a << " " << b;
  // Text that is broken or of the wrong shape gives an empty list instead of an error, so callers
  // can't tell it from a list with no entries.
  for (const auto& text : {R"({"items": []})", "{}", R"({"other": 1})", "[]", "not json"})
    EXPECT_TRUE(extensions::parse(text).empty()) << text;
}

}  // namespace
}  // namespace kivo::browser

// The code-host model: pull-request keys and project paths, capabilities per kind, and the
// JSON of accounts, review anchors, outbox entries and pull-request records.
#include <gtest/gtest.h>

#include <clocale>
#include <map>

#include "forge/model/account.hpp"
#include "forge/model/caps.hpp"
#include "forge/model/key.hpp"
#include "forge/model/outbox.hpp"
#include "forge/model/pr.hpp"
#include "../support/env_guard.hpp"
#include "../support/process.hpp"
#include "../support/temp_dir.hpp"

namespace kivo::forge::model {
namespace {

// A key has the form host/project#number, and parsing gives one spelling per pull request. Number
// variants are normalised, so +7 and 007 become 7, but a host in capitals is refused and not
// lower-cased.
TEST(PrKeys, ParseTable) {
  struct Case {
    std::string text;
    std::string want;  // the key's text form, or empty for a refusal
  };
  // The edges of the ranges: 18446744073709551615 is the largest 64-bit number and one more is
  // refused, as is 0. A port may be neither 0 nor 65536. On dev.azure.com the project needs three
  // segments already in lower case, so My%20Project fails where my%20project passes.
  std::vector<Case> cases = {
      {"github.com/owner/repo#7", "github.com/owner/repo#7"},
      {"github.com/owner/repo#+7", "github.com/owner/repo#7"},
      {"github.com/owner/repo#007", "github.com/owner/repo#7"},
      {"github.com/owner/repo#18446744073709551615", "github.com/owner/repo#18446744073709551615"},
      {"github.com/owner/repo#18446744073709551616", ""},
      {"github.com/owner/repo#0", ""},
      {"github.com/owner/repo#", ""},
      {"github.com/owner/repo#+", ""},
      {"github.com/owner/repo#-", ""},
      {"github.com/owner/repo#-5", ""},
      {"github.com/owner/repo#5a", ""},
      {"github.com/owner/repo", ""},
      {"github.com#5", ""},
      {"github.com/own#er/repo#5", ""},
      {"GitHub.com/owner/repo#5", ""},
      {".github.com/owner/repo#5", ""},
      {"-github.com/owner/repo#5", ""},
      {"git.test:0/owner/repo#5", ""},
      {"git.test:8443/owner/repo#5", "git.test:8443/owner/repo#5"},
      {"git.test:65536/owner/repo#5", ""},
      {" github.com/owner/repo#5", ""},
      {"github.com/owner/repo#5 ", ""},
      {"gitlab.com/group/sub/name#3", "gitlab.com/group/sub/name#3"},
      {"bitbucket.test/~user/repo#1", "bitbucket.test/~user/repo#1"},
      {"dev.azure.com/org/my%20project/repo#9", "dev.azure.com/org/my%20project/repo#9"},
      {"dev.azure.com/org/project#9", ""},
      {"dev.azure.com/org/My%20Project/repo#9", ""},
      {"azure.test/org/my%20project/repo#9", "azure.test/org/my%20project/repo#9"},
  };
  for (const auto& c : cases) {
    auto k = PrKey::parse(c.text);
    if (c.want.empty()) {
      ASSERT_FALSE(k) << c.text;
      // The refused text is repeated in the message through quoted(), so that odd characters in it
      // stay visible.
      EXPECT_EQ(k.error(), "bad:invalid pull request key " + model::quoted(c.text));
    } else {
      ASSERT_TRUE(k) << c.text << ": " << k.error();
      EXPECT_EQ(k->to_string(), c.want);
    }
  }
  // Quote, backslash, tab and newline get their short escapes.
  auto q = PrKey::parse("h/a\"b\\c\td\n#1");
  EXPECT_EQ(q.error(), R"(bad:invalid pull request key "h/a\"b\\c\td\n#1")");
  // Other control characters are shown by code point in hexadecimal, here 1 in braces. The length
  // of 4 covers h, the slash, a and the control byte.
  EXPECT_EQ(PrKey::parse(std::string("h/a\x01", 4) + "#1").error(), R"(bad:invalid pull request key "h/a\u{1}#1")");
  // What cannot be seen is escaped; letters of any script are shown as they are.
  for (auto [text, shown] : std::vector<std::pair<std::string, std::string>>{
           {"h/a\xC2\xA0" "b#1", R"("h/a\u{a0}b#1")"},          // a no-break space
           {"h/a\xE3\x80\x80" "b#1", R"("h/a\u{3000}b#1")"},    // an ideographic space
           {"h/e\xCC\x81#1", R"("h/e\u{301}#1")"},            // a combining accent
           {"h/a\xE2\x80\x8B#1", R"("h/a\u{200b}#1")"},      // a zero-width space
           {"h/a\xCD\xB8#1", R"("h/a\u{378}#1")"},            // an unassigned code point
           {"h/\xC3\xA9\xE6\x97\xA5#1", "\"h/\xC3\xA9\xE6\x97\xA5#1\""},
           {"h/a b#1", R"("h/a b#1")"}})
    EXPECT_EQ(PrKey::parse(text).error(), "bad:invalid pull request key " + shown) << shown;
  // The port stays with the host, so the same name at another port gives a different key.
  auto parts = *PrKey::parse("git.test:8443/owner/repo#5");
  EXPECT_EQ(parts, (PrKey{"git.test:8443", "owner/repo", 5}));
}

// A project path has two or more segments, none of them empty, "." or "..". A tilde is taken only
// at the start of the first segment and with a name behind it: ~user/repo passes, ~/repo and a/~b
// do not.
TEST(PrKeys, ProjectPaths) {
  std::map<std::string, bool> ordinary = {
      {"~user/repo", true}, {"~/repo", false}, {"a/~b", false}, {"a//b", false}, {"a/b/", false}, {"./a", false},
      {"a/..", false},      {"single", false}, {"a/b.c/d_e-f", true}, {"a/b c", false},
  };
  for (const auto& [p, want] : ordinary) EXPECT_EQ(valid_project(p), want) << p;
  // With the two characters of "a/" this makes 255, the longest path allowed; the next line has
  // 256.
  EXPECT_TRUE(valid_project("a/" + std::string(253, 'b')));
  EXPECT_FALSE(valid_project("a/" + std::string(254, 'b')));

  // An Azure path has exactly three segments, each in the one form that counts as canonical. %41
  // is refused because it spells a plain letter, %2 because it is cut short, and an escaped slash
  // in either case. Upper-case hexadecimal digits are right, as in %C3%A4rger.
  std::map<std::string, bool> azure = {
      {"org/my%20project/repo", true}, {"org/My%20Project/repo", false}, {"org/my%2fproject/repo", false},
      {"org/my%2Fproject/repo", false}, {"org/a%41/repo", false},        {"org/proj%2/repo", false},
      {"a/b/c/d", false},               {"org/%C3%A4rger/repo", true},    {"org/project", false},
  };
  for (const auto& [p, want] : azure) EXPECT_EQ(valid_azure_project(p), want) << p;
  // The limit is 400 characters: "a/b/" takes 4, so 396 more fit and 397 do not.
  EXPECT_FALSE(valid_azure_project("a/b/" + std::string(397, 'c')));
  EXPECT_TRUE(valid_azure_project("a/b/" + std::string(396, 'c')));

  // Turns a name as people write it into a key segment by lower-casing first and percent-encoding
  // after.
  EXPECT_EQ(azure_segment("My Project"), "my%20project");
  EXPECT_EQ(azure_segment("\xC3\x84rger~x"), "%C3%A4rger%7Ex");
  // The slash is escaped so that it cannot split the segment, yet valid_azure_project refuses %2F,
  // so such a name makes no valid project path.
  EXPECT_EQ(azure_segment("a/b"), "a%2Fb");
  EXPECT_EQ(azure_segment(""), "");
  // Decoding never fails. A malformed or unfinished escape stays as it stands, and a plus is not
  // read as a space. In %C3%28 the first byte begins a character that the second does not
  // complete, so it becomes the replacement character and the parenthesis is kept.
  EXPECT_EQ(pct_decode("a%2Fb"), "a/b");
  EXPECT_EQ(pct_decode("%zz"), "%zz");
  EXPECT_EQ(pct_decode("100%"), "100%");
  EXPECT_EQ(pct_decode("%4"), "%4");
  EXPECT_EQ(pct_decode("a+b"), "a+b");
  EXPECT_EQ(pct_decode("%C3%28"), "\xEF\xBF\xBD(");
  // A segment that is decoded and encoded again must not change, or one repository could get two
  // keys. For x%y the steps are x%25y, x%y and x%25y again.
  for (std::string name : {"My Project", "\xC3\x84rger~x", "a/b", "x%y"}) {
    auto once = azure_segment(name);
    EXPECT_EQ(azure_segment(pct_decode(once)), once) << name;
  }
}

// An Azure DevOps name lower-cases by Unicode's own rules, whatever the locale: one repository,
// one key.
TEST(PrKeys, AzureNamesLowerCaseAloneOfTheLocale) {
  struct Case {
    std::string name, want;
  };
  // Lower-casing a capital sigma depends on its neighbours: it takes the final form (%CF%82) after
  // a letter when no letter follows, and the ordinary form (%CF%83) elsewhere. Mapping one
  // character at a time would miss that. The stray byte FF is encoded as it is and does not keep
  // the letter after it from being lower-cased.
  std::vector<Case> cases = {
      {"\xCE\xA3", "%CF%83"},                          // a lone capital sigma is no word's end
      {"\xCE\x91\xCE\xA3", "%CE%B1%CF%82"},            // at a word's end it is final
      {"\xCE\x91\xCE\xA3 \xCE\x92", "%CE%B1%CF%82%20%CE%B2"},
      {"\xCE\x91\xCE\xA3\xCE\x91", "%CE%B1%CF%83%CE%B1"},  // inside a word it is not
      {"\xCE\x91'\xCE\xA3", "%CE%B1%27%CF%82"},        // an apostrophe is looked through
      {"\xC4\xB0x", "i%CC%87x"},                       // capital dotted I: i and a combining dot
      {"I\xC3\x84", "i%C3%A4"},
      {"\xC7\x85", "%C7%86"},                           // a title-case letter
      {std::string("A\xFF\xC3\x84", 4), "a%FF%C3%A4"},   // a byte of no character is kept
  };
  // Runs the same table under whichever locale is set at the moment; the label tells in a failure
  // which of the two runs it was.
  auto check = [&](const std::string& where) {
    for (const auto& c : cases) EXPECT_EQ(azure_segment(c.name), c.want) << where << ": " << c.name;
  };
  check("C locale");

  // A Turkish locale lower-cases "I" to a dotless i in its own words; a key must not.
  kivo::testing::TempDir dir;
  // Builds the locale into the temporary directory, so the test does not depend on what the
  // machine has installed.
  auto made = kivo::testing::shell("localedef -i tr_TR -f UTF-8 " + (dir / "tr_TR.UTF-8").string());
  // An exit code of 1 is let through because localedef uses it when it gave warnings but still
  // wrote its output. If the test is skipped here, the run under the C locale has already been
  // checked.
  if (made.exit_code != 0 && made.exit_code != 1) GTEST_SKIP() << "no localedef here: " << made.err;
  kivo::testing::EnvGuard env;
  // The C library searches LOCPATH for locales, so it has to be set before setlocale is called
  // with the new name.
  env.set("LOCPATH", dir.path().string());
  // Copied to a string because a later setlocale may overwrite the text behind the returned
  // pointer, and the old name is needed at the end to put the locale back for the tests that
  // follow.
  std::string before = ::setlocale(LC_CTYPE, nullptr);
  if (!::setlocale(LC_CTYPE, "tr_TR.UTF-8")) GTEST_SKIP() << "the Turkish locale could not be built";
  check("Turkish locale");
  ::setlocale(LC_CTYPE, before.c_str());
}

// The whole table of capabilities: one column per kind, one row per key, as written.
TEST(Capabilities, SixKindsByTwentyEightKeys) {
  // The order matters: the members of the JSON are walked in step with this list, so a key that
  // moves fails as surely as one that is renamed.
  const std::vector<std::string> keys = {
      "lineComments",  "multiLineComments", "suggestionStyle", "pendingReview",       "requestChanges",
      "resolveThreads", "viewedServer",     "fileComments",    "localHeadRef",        "mergeMethods",
      "replyNeedsAnchor", "multiLineNewSideOnly", "repliesImmediate", "verdicts",      "autoMerge",
      "draftToggle",   "closePr",           "reopenPr",        "closeLabel",          "reopenLabel",
      "editReviewers", "editAssignees",     "reviewedHeadSource", "approveBlockedByAutoMerge", "editText",
      "editLabels",    "rerequestReview",   "createPr"};
  // The first two lists differ only in the label of requestChanges, "Request changes" or "Needs
  // work". Azure has five verdicts, with its own label for requestChanges and a separate reject.
  const std::string std_rc = R"([{"event":"comment","label":"Comment"},{"event":"approve","label":"Approve"},{"event":"requestChanges","label":"Request changes"}])";
  const std::string std_nw = R"([{"event":"comment","label":"Comment"},{"event":"approve","label":"Approve"},{"event":"requestChanges","label":"Needs work"}])";
  const std::string azure_v = R"([{"event":"comment","label":"Comment"},{"event":"approve","label":"Approve"},{"event":"approveWithSuggestions","label":"Approve with suggestions"},{"event":"requestChanges","label":"Wait for author"},{"event":"reject","label":"Reject"}])";
  // Columns: github, gitlab, gitea, bitbucket, azure, bitbucket-dc.
  const std::vector<std::vector<std::string>> rows = {
      {"true", "true", "true", "true", "false", "true"},
      {"true", "true", "false", "true", "false", "false"},
      {"\"plain\"", "\"offsets\"", "null", "null", "null", "null"},
      {"true", "true", "true", "false", "false", "false"},
      {"true", "false", "true", "true", "true", "true"},
      {"true", "true", "false", "true", "true", "false"},
      {"true", "false", "false", "false", "false", "false"},
      {"true", "false", "false", "false", "false", "false"},
      {"\"pull\"", "\"merge-requests\"", "\"pull\"", "\"bb-source\"", "\"pull-merge\"", "\"bb-dc\""},
      {R"(["merge","squash","rebase"])", R"(["merge","squash","ff"])", R"(["merge","squash","rebase","ff"])", "[]", "[]", "[]"},
      {"false", "false", "true", "false", "false", "false"},
      {"false", "false", "false", "false", "false", "false"},
      {"false", "false", "false", "false", "false", "false"},
      {std_rc, std_rc, std_rc, std_rc, azure_v, std_nw},
      {"true", "true", "false", "false", "false", "false"},
      {"true", "true", "false", "false", "false", "false"},
      {"true", "true", "true", "true", "true", "true"},
      {"true", "true", "true", "false", "true", "true"},
      {"\"Close\"", "\"Close\"", "\"Close\"", "\"Decline\"", "\"Abandon\"", "\"Decline\""},
      {"\"Reopen\"", "\"Reopen\"", "\"Reopen\"", "\"Reopen\"", "\"Reactivate\"", "\"Reopen\""},
      {"true", "true", "true", "false", "false", "true"},
      {"true", "true", "true", "false", "false", "false"},
      {"\"server\"", "\"local\"", "\"server\"", "\"local\"", "\"local\"", "\"local\""},
      {"false", "false", "false", "false", "true", "false"},
      {"true", "true", "true", "false", "false", "false"},
      {"true", "true", "true", "false", "false", "false"},
      {"true", "false", "true", "false", "false", "false"},
      {"true", "true", "true", "false", "false", "false"},
  };
  ASSERT_EQ(rows.size(), 28u);
  // The column number is cast to the kind, so the columns must follow the order of the enum's
  // values, starting from 0.
  for (std::size_t k = 0; k < 6; ++k) {
    auto kind = static_cast<ForgeKind>(k);
    auto j = to_json(Capabilities::for_kind(kind));
    // Stops the test before the loop could index past the end of keys and rows.
    ASSERT_EQ(j.size(), 28u);
    std::size_t i = 0;
    for (auto it = j.begin(); it != j.end(); ++it, ++i) {
      EXPECT_EQ(it.key(), keys[i]);
      // Compares the JSON text, so strings in the table carry their own quotes, and null and false
      // are told apart.
      EXPECT_EQ(it.value().dump(), rows[i][k]) << wire(kind) << " " << keys[i];
    }
  }
  EXPECT_EQ(StateCaps::defaults(), (StateCaps{}));
  EXPECT_EQ(StateCaps::defaults().close_label, "Close");
}

// A Gitea account can name extra features, and each known word switches capabilities on top of
// those of the kind. Words must match exactly: Resolve and multi-line are ignored without an
// error.
TEST(Capabilities, GiteaFeatureWords) {
  auto plain = Capabilities::for_kind(ForgeKind::Gitea);
  EXPECT_EQ(Capabilities::for_account(ForgeKind::Gitea, {}), plain);
  EXPECT_EQ(Capabilities::for_account(ForgeKind::Gitea, {"Resolve", "multi-line", "x"}), plain);
  // This one word changes two members together: a reply no longer needs an anchor, and replies go
  // out at once. Resolving threads is left as it was.
  auto replies = Capabilities::for_account(ForgeKind::Gitea, {"replies"});
  EXPECT_FALSE(replies.reply_needs_anchor);
  EXPECT_TRUE(replies.replies_immediate);
  EXPECT_FALSE(replies.resolve_threads);
  // Giving a word twice does no harm. The word multiline also sets the restriction to the new
  // side, so the two members change together.
  auto all = Capabilities::for_account(ForgeKind::Gitea, {"multiline", "resolve", "replies", "resolve"});
  EXPECT_TRUE(all.resolve_threads && all.multi_line_comments && all.multi_line_new_side_only && all.replies_immediate);
  // Feature words have no effect here, as the account is not a Gitea one.
  EXPECT_EQ(Capabilities::for_account(ForgeKind::GitHub, {"resolve"}), Capabilities::for_kind(ForgeKind::GitHub));
}

// Accounts are written as JSON and read back, so both directions must agree on names, on order and
// on what is left out.
TEST(Accounts, KindsDraftsAndRoundTrips) {
  EXPECT_EQ(parse_kind("bitbucket-dc"), ForgeKind::BitbucketDc);
  // Kinds are matched in their exact lower-case spelling, and the message repeats the text as it
  // was given, even when that is empty.
  EXPECT_EQ(parse_kind("Bitbucket").error(), "bad:unknown code host kind Bitbucket");
  EXPECT_EQ(parse_kind("").error(), "bad:unknown code host kind ");
  auto draft = ForgeAccount::draft("a1", ForgeKind::Gitea, "gitea.test");
  // Unset optional members are left out, while empty strings, the empty list of scopes and false
  // are written.
  EXPECT_EQ(to_json(draft).dump(),
            R"({"id":"a1","kind":"gitea","host":"gitea.test","apiBase":"","login":"","authMethod":"pat","scopes":[],"readOnly":false,"health":"unknown"})");

  auto full = draft;
  full.name = "N";
  full.avatar_url = "https://a/x.png";
  full.auth_user = "me@example.test";
  // An organisation set to the empty text is not the same as none: it is written as "" and must
  // survive the round trip.
  full.org = "";
  full.features = {"resolve"};
  full.base_path = "/gitea";
  full.api_version = "7.1";
  full.scopes = {"repo"};
  full.read_only = true;
  full.health = Health::Reauth;
  full.auth_method = AuthMethod::GhCli;
  EXPECT_EQ(to_json(full).dump(),
            R"({"id":"a1","kind":"gitea","host":"gitea.test","apiBase":"","login":"","name":"N","avatarUrl":"https://a/x.png","authMethod":"ghCli","scopes":["repo"],"readOnly":true,"health":"reauth","authUser":"me@example.test","org":"","features":["resolve"],"basePath":"/gitea","apiVersion":"7.1"})");
  // The reader takes a list, hence the brackets around the single record.
  for (const auto& a : {draft, full}) {
    auto text = "[" + to_json(a).dump() + "]";
    auto back = read_accounts_text(text);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0], a);
  }

  // The key k comes twice inside a member that the record does not know, so neither the member nor
  // the repetition is an error.
  auto ok = R"({"id":"b","kind":"github","host":"github.com","apiBase":"x","login":"l","authMethod":"pat","health":"ok","extra":{"k":1,"k":2}})";
  auto missing = R"({"id":"c","kind":"github","host":"github.com","apiBase":"x","login":"l","authMethod":"pat"})";
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  // One bad record fails the whole list, as the second case shows with a good record before a bad
  // one. Null is accepted for name, which is optional, but not for readOnly or scopes, which may
  // be left out but not be null. A repeated key counts as an error when the record has that key.
  std::vector<Case> cases = {
      {std::string("[") + ok + "]", ""},
      {std::string("[") + ok + "," + missing + "]", "missing field `health`"},
      {R"([{"id":"b","id":"c","kind":"github","host":"h","apiBase":"x","login":"l","authMethod":"pat","health":"ok"}])", "duplicate field `id`"},
      // A key the record does not have is passed over however often it comes.
      {R"([{"id":"b","kind":"github","zz":1,"host":"h","apiBase":"x","login":"l","zz":2,"authMethod":"pat","health":"ok"}])", ""},
      {R"([{"id":"b","kind":"github","host":"h","apiBase":"x","login":"l","authMethod":"pat","health":"ok","readOnly":null}])", "invalid type: null, expected a boolean"},
      {R"([{"id":"b","kind":"github","host":"h","apiBase":"x","login":"l","authMethod":"pat","health":"ok","scopes":null}])", "invalid type: null, expected a sequence"},
      {R"([{"id":"b","kind":"github","host":"h","apiBase":"x","login":"l","authMethod":"pat","health":"ok","name":null}])", ""},
      {R"([{"id":"b","kind":"GitHub","host":"h","apiBase":"x","login":"l","authMethod":"pat","health":"ok"}])",
       "unknown variant `GitHub`, expected one of `github`, `gitlab`, `gitea`, `bitbucket`, `azure`, `bitbucket-dc`"},
      {R"([{"id":"b","kind":"github","host":"h","apiBase":"x","login":"l","authMethod":"token","health":"ok"}])",
       "unknown variant `token`, expected one of `device`, `pat`, `ghCli`, `oauth`"},
      {R"({"id":"b"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = read_accounts_text(c.text);
    if (c.error.empty())
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    else
      EXPECT_EQ(r ? std::string("read") : r.error(), c.error) << c.text;
  }
}

// Decides whether an account may be used for a repository. The host must match exactly, capitals
// included, and the project matters once an organisation is set.
TEST(Accounts, ServesTheirHostAndOrganisation) {
  auto plain = ForgeAccount::draft("a", ForgeKind::GitHub, "github.com");
  EXPECT_TRUE(plain.serves("github.com", "any/thing"));
  EXPECT_FALSE(plain.serves("GitHub.com", "any/thing"));
  auto org = ForgeAccount::draft("b", ForgeKind::Azure, "dev.azure.com");
  // The organisation is compared with the first segment as a whole and without regard to case:
  // team1/web/app and a bare TEAM1 match Team1, while team10 and a team1 further along do not.
  org.org = "Team1";
  EXPECT_TRUE(org.serves("dev.azure.com", "team1/web/app"));
  EXPECT_TRUE(org.serves("dev.azure.com", "TEAM1"));
  EXPECT_FALSE(org.serves("dev.azure.com", "team10/web/app"));
  EXPECT_FALSE(org.serves("dev.azure.com", "other/team1"));
  EXPECT_FALSE(org.serves("Dev.azure.com", "team1/web/app"));

  ForgeRepoLink link{"/p", "", "origin", "h.test", std::nullopt, std::nullopt, "a/b", std::nullopt};
  // The missing kind and account are written as null, but the last unset member is left out.
  EXPECT_EQ(to_json(link).dump(), R"({"root":"/p","repo":"","remote":"origin","host":"h.test","kind":null,"accountId":null,"project":"a/b"})");
}

// An anchor may be null, a place at a line or a whole file. Nothing in the JSON names the form, so
// the reader tells them apart by which members can be read.
TEST(ReviewModel, AnchorsPositionsAndModes) {
  // A complete position, put into several cases below so that the input and the expected text
  // agree.
  const std::string pos = R"({"side":"right","line":3,"old":2,"new":3,"type":"add"})";
  struct Case {
    std::string text;
    std::string written;  // the anchor written back, or the refusal
  };
  // A readable end makes a line anchor, even beside file:true, which is then dropped. An end
  // without its type cannot be read, so with file:true the same object falls back to a file
  // anchor. With no file member to fall back on, as with line -1, it is refused. Null for oldPath,
  // start or text counts as absent and is not written back.
  std::vector<Case> cases = {
      {"null", "null"},
      {R"({"path":"a.txt","file":true})", R"({"path":"a.txt","file":true})"},
      {R"({"path":"a.txt","file":false})", R"({"path":"a.txt","file":false})"},
      {R"({"path":"a.txt"})", "data did not match any variant of untagged enum Anchor"},
      {R"({"path":"a.txt","end":)" + pos + R"(,"file":true})", R"({"path":"a.txt","end":)" + pos + "}"},
      {R"({"path":"a.txt","end":{"side":"right","line":3,"old":2,"new":3},"file":true})", R"({"path":"a.txt","file":true})"},
      {R"({"path":"a.txt","oldPath":null,"end":)" + pos + R"(,"start":null})", R"({"path":"a.txt","end":)" + pos + "}"},
      {R"({"path":"b","oldPath":"a","end":)" + pos + R"(,"start":)" + pos + "}",
       R"({"path":"b","oldPath":"a","end":)" + pos + R"(,"start":)" + pos + "}"},
      {R"({"path":"a","end":{"side":"right","line":3,"old":2,"new":3,"type":"add","text":null}})", R"({"path":"a","end":)" + pos + "}"},
      {R"("a.txt")", "data did not match any variant of untagged enum Anchor"},
      {"[1]", "data did not match any variant of untagged enum Anchor"},
      {R"({"path":"a","end":{"side":"right","line":-1,"old":2,"new":3,"type":"add"}})", "data did not match any variant of untagged enum Anchor"},
  };
  for (const auto& c : cases) {
    auto a = read_anchor(Json::parse(c.text));
    EXPECT_EQ(a ? to_json(*a).dump() : a.error(), c.written) << c.text;
  }
  // Read by itself, a position names the field it lacks; inside an anchor the same fault gives
  // just the general message about variants.
  EXPECT_EQ(read_line_pos(Json::parse(R"({"side":"right","line":3,"new":3,"type":"add"})")).error(), "missing field `old`");
  // An ordinary parse keeps one value per key and loses the repetition. The strict parse records
  // the duplicates beside the value, and the reader must be handed that record to be able to
  // refuse them.
  auto dup = kivo::json::parse_strict(R"({"side":"right","side":"left","line":3,"old":3,"new":3,"type":"del"})");
  EXPECT_EQ(read_line_pos(dup->value, Where{&dup->duplicates}).error(), "duplicate field `side`");
  EXPECT_FALSE(read_comment_mode(Json("Single")));
  EXPECT_EQ(read_comment_mode(Json("Single")).error(), "unknown variant `Single`, expected one of `single`, `review`, `summary`");
  EXPECT_EQ(read_comment_mode(Json("single")), CommentMode::Single);
  EXPECT_EQ(read_review_event(Json("approveWithSuggestions")), ReviewEvent::ApproveWithSuggestions);
  // The argument becomes the label of the third verdict; its event remains RequestChanges.
  auto v = verdicts("Needs work");
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[2], (VerdictChoice{ReviewEvent::RequestChanges, "Needs work"}));
  EXPECT_TRUE((LinePos{Side::Left, 4, 4, 6, LineType::Del, std::nullopt}).well_formed());
  EXPECT_FALSE((LinePos{Side::Right, 4, 4, 6, LineType::Del, std::nullopt}).well_formed());
  EXPECT_FALSE((LinePos{Side::Right, 0, 0, 0, LineType::Add, std::nullopt}).well_formed());
}

// An outbox entry holds a comment with the record of its attempts to be sent, so anything lost
// between writing and reading would change what a later attempt knows.
TEST(Outbox, EntriesRoundTripWithTheirOmissions) {
  OutboxEntry fresh;
  fresh.client_id = "c-abc12345";
  fresh.body = "Looks good";
  fresh.mode = CommentMode::Review;
  fresh.head_sha = "abc";
  fresh.created_at = fresh.updated_at = 1700000000000;
  // The anchor is written as null when there is none, unlike the other unset members, which are
  // left out.
  EXPECT_EQ(to_json(fresh).dump(),
            R"({"clientId":"c-abc12345","anchor":null,"body":"Looks good","mode":"review","headSha":"abc","createdAt":1700000000000,"updatedAt":1700000000000,"state":"draft","attempts":0,"uncertain":false})");
  auto reply = fresh;
  reply.in_reply_to = "t1";
  auto keys = to_json(reply);
  // Counting from zero, the fifth key: inReplyTo stands right after mode and before headSha, not
  // at the end.
  EXPECT_EQ(std::next(keys.begin(), 4).key(), "inReplyTo");

  // Fills in the optional members of a tried entry, so that the round trip below covers them. The
  // draft floor of 0 must come back as a set zero and not as unset.
  auto tried = fresh;
  tried.anchor = FileAnchor{"a.txt", std::nullopt, true};
  tried.state = OutboxState::Failed;
  tried.attempts = 2;
  tried.error = "network:request timed out";
  tried.first_attempt_at = 1700000001000;
  tried.uncertain = true;
  tried.attempt_mode = CommentMode::Single;
  tried.ref_id = "note:5";
  tried.attempted_bodies = {"looks good"};
  tried.draft_floor = 0;
  tried.compensate = "NEEDS_WORK:abcdef1";
  for (const auto& e : {fresh, reply, tried}) {
    auto text = to_json(std::vector<OutboxEntry>{e}).dump();
    auto back = read_outbox_entries_text(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ((*back)[0], e) << text;
  }

  // The required members except state, without braces, so that each case can add the part it is
  // about.
  const std::string base = R"("clientId":"c-abc12345","body":"b","mode":"single","headSha":"","createdAt":1,"updatedAt":2)";
  struct Case {
    std::string text;
    std::string error;
  };
  // 4294967296 is one more than 32 bits can hold and must be refused, not cut to 0. Null is taken
  // for error but not for attempts or uncertain, which have defaults when left out. In the last
  // case the second entry lacks its body, and that fails the list.
  std::vector<Case> cases = {
      {"[{" + base + R"(,"state":"draft"})", ""},
      {"[{" + base + R"(,"state":"draft","attemptedBodies":[],"error":null,"extra":1})", ""},
      {"[{" + base + "}]", "missing field `state`"},
      {"[{" + base + R"(,"state":"draft","body":"again"})", "duplicate field `body`"},
      {"[{" + base + R"(,"state":"Sending"})", "unknown variant `Sending`, expected one of `draft`, `sending`, `failed`"},
      {"[{" + base + R"(,"state":"sending","attempts":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"[{" + base + R"(,"state":"draft","attempts":null})", "invalid type: null, expected u32"},
      {"[{" + base + R"(,"state":"draft","uncertain":null})", "invalid type: null, expected a boolean"},
      {"[{" + base + R"(,"state":"draft"},{"clientId":"c-2xxxxxxx","mode":"single","headSha":"","createdAt":1,"updatedAt":2,"state":"draft"}])",
       "missing field `body`"},
  };
  // Taken by copy because the closing bracket is added to the texts that were written without one.
  for (auto c : cases) {
    if (!c.text.ends_with("]")) c.text += "]";
    auto r = read_outbox_entries_text(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      // Writing does not bring back what reading passed over: the unknown member is gone, and an
      // empty list of attempted bodies is left out again.
      EXPECT_EQ(to_json((*r)[0]).dump().find("extra"), std::string::npos);
      EXPECT_EQ(to_json((*r)[0]).dump().find("attemptedBodies"), std::string::npos);
    } else {
      EXPECT_EQ(r ? std::string("read") : r.error(), c.error) << c.text;
    }
  }
}

TEST(PullRequestRecords, WrittenWithTheirKeysAndOmissions) {
  // The values are given by position, so a member added in the middle of the record would shift
  // the ones after it.
  PrSummary s{"h/a/b#1", "acc", "h", "a/b", 1, "T", "https://h/a/b/1", {"me", std::nullopt}, false, "open",
              "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z", std::nullopt, "none", 0, "feature", "main",
              std::nullopt, std::nullopt};
  // A summary without a review decision writes the member as null, so its seventeen keys are all there.
  EXPECT_EQ(to_json(s).size(), 17u);
  ASSERT_TRUE(to_json(s).contains("reviewDecision"));
  EXPECT_TRUE(to_json(s)["reviewDecision"].is_null());
  // The place of reviewDecision, directly before checks, is the same whether it holds null or a
  // value.
  EXPECT_EQ(std::next(to_json(s).find("reviewDecision")).key(), "checks");
  auto decided = s;
  decided.review_decision = "approved";
  ASSERT_EQ(to_json(decided).size(), 17u);
  EXPECT_EQ(to_json(decided)["reviewDecision"], "approved");
  EXPECT_EQ(std::next(to_json(decided).find("reviewDecision")).key(), "checks");
  EXPECT_EQ(to_json(s.author).dump(), R"({"login":"me"})");
  // These two members, unlike reviewDecision, are left out when unset. Both set bring the count
  // from 17 to 19, and they come last, headSha before via.
  auto both = s;
  both.head_sha = "abc";
  both.via = "review requested";
  auto j = to_json(both);
  ASSERT_EQ(j.size(), 19u);
  EXPECT_EQ(std::prev(j.end(), 2).key(), "headSha");
  EXPECT_EQ(std::prev(j.end(), 1).key(), "via");

  // A detail is written as its summary with further members in the same object. Both records have
  // a head commit, here abc in the summary and head in the detail, and the two would collide under
  // one key.
  PrDetail d;
  d.summary = both;
  d.base_sha = "base";
  d.head_sha = "head";
  d.mergeable = "clean";
  d.capabilities = Capabilities::for_kind(ForgeKind::GitHub);
  auto dj = to_json(d);
  auto text = dj.dump();
  // The first and the last place of the key are the same, so it is written once. Its value is the
  // detail's, and its place is after baseSha, not among the summary's members.
  EXPECT_EQ(text.find("\"headSha\""), text.rfind("\"headSha\""));
  EXPECT_EQ(dj["headSha"], "head");
  std::vector<std::string> order;
  for (auto it = dj.begin(); it != dj.end(); ++it) order.push_back(it.key());
  auto at = std::find(order.begin(), order.end(), "baseSha");
  ASSERT_NE(at, order.end());
  EXPECT_EQ(*std::next(at), "headSha");
  // Null here means that no auto-merge is set.
  EXPECT_TRUE(dj["autoMerge"].is_null());
  EXPECT_EQ(dj["reviewers"].dump() + dj["assignees"].dump() + dj["labels"].dump(), "[][][]");
  // An auto-merge with neither method nor person known is still an object, with both members null,
  // which keeps it distinct from having none.
  d.auto_merge = AutoMergeInfo{};
  d.labels = {{"bug", std::nullopt}};
  dj = to_json(d);
  EXPECT_EQ(dj["autoMerge"].dump(), R"({"method":null,"by":null})");
  EXPECT_EQ(dj["labels"].dump(), R"([{"name":"bug"}])");

  // The unset member before the comment count is left out, while the count itself is written even
  // at 0.
  EXPECT_EQ(to_json(PrFile{"b", "a", "renamed", 1, 2, false, "unviewed", std::nullopt, 0}).dump(),
            R"({"path":"b","oldPath":"a","status":"renamed","additions":1,"deletions":2,"binary":false,"viewed":"unviewed","comments":0})");
  EXPECT_EQ(to_json(PrDiff{"local", "diff --git", "b", "m", "h", false}).dump(),
            R"({"source":"local","text":"diff --git","baseSha":"b","mergeBase":"m","headSha":"h","truncated":false})");
  // Without a merge base the member is left out, where a summary's review decision would be null;
  // a reader must allow for both habits.
  EXPECT_EQ(to_json(PrDiff{"api", "", "b", std::nullopt, "h", true}).dump(),
            R"({"source":"api","text":"","baseSha":"b","headSha":"h","truncated":true})");
  // A new comment without a thread has threadId as null, not missing.
  EXPECT_EQ(to_json(CommentAdded{std::nullopt, "c1", true}).dump(), R"({"threadId":null,"commentId":"c1","pending":true})");
  // The methods come out in the order of their names, merge before squash, whatever order they
  // were put in. A method without defaults keeps its empty object, so it can still be told from
  // one that is not listed.
  MergeDefaultsMap m{{"squash", {"t", std::nullopt}}, {"merge", {}}};
  EXPECT_EQ(to_json(m).dump(), R"({"merge":{},"squash":{"title":"t"}})");
  // An empty list still gives the object with its items array, so a reader can go through it
  // without asking whether it is there.
  EXPECT_EQ(items_json({}).dump(), R"({"items":[]})");
}

}  // namespace
}  // namespace kivo::forge::model

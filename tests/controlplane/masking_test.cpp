// Secret masking: one table per function, each row a text an agent might send and what the
// activity record may keep of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/core/masking.hpp"

namespace kivo::control {
namespace {

using json = nlohmann::json;

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

TEST(Masking, CommandLines) {
  const Case cases[] = {
      {"empty", "", ""},
      {"only white space kept", " \t  \n", " \t  \n"},
      {"spacing kept", "ls\t  -la   x", "ls\t  -la   x"},
      {"password flag", "deploy --password=hunter2", "deploy --password=(redacted)"},
      {"quoted password flag", "run \"--password=hunter2\"", "run \"--password=(redacted)\""},
      {"env assignment with separator", "API_KEY=abc123; make", "API_KEY=(redacted); make"},
      {"user=name:pass", "x user=bob:pw1", "x user=bob:(redacted)"},
      {"User= is not the user rule", "x User=bob:pw1", "x User=bob:pw1"},
      {"curl -u", "curl -u bob:pw1 http://h", "curl -u bob:(redacted) http://h"},
      {"curl -u glued", "curl -ubob:pw1 http://h", "curl -ubob:(redacted) http://h"},
      {"curl -u without colon", "curl -u bob http://h", "curl -u bob http://h"},
      {"authorization header", "curl -H \"Authorization: Bearer abc.def\" x",
       "curl -H \"Authorization: Bearer (redacted)\" x"},
      {"--token value", "gh --TOKEN abc", "gh --TOKEN (redacted)"},
      {"other secret options", "t --api-key k1 --apikey k2 --passwd k3 --auth k4 -password k5 -token k6",
       "t --api-key (redacted) --apikey (redacted) --passwd (redacted) --auth (redacted) -password (redacted) -token (redacted)"},
      {"options that only look alike", "t --author me --tokens 3 -passes 2", "t --author me --tokens 3 -passes 2"},
      {"--token then lone separator", "gh --token ;", "gh --token (redacted);"},
      {"mysql glued -p", "mysql -u root -psecret db", "mysql -u root -p(redacted) db"},
      {"mysql capital P untouched", "mysql -P 3306", "mysql -P 3306"},
      {"after a separator the database is forgotten", "mysql x; tool -pvalue", "mysql x; tool -pvalue"},
      {"sshpass -p", "sshpass -p hunter2 ssh h", "sshpass -p (redacted) ssh h"},
      {"sshpass glued -p", "sshpass -phunter2 ssh h", "sshpass -p(redacted) ssh h"},
      {"-p after another program", "tool -p hunter2", "tool -p hunter2"},
      // Unicode white space separates words for the rules that look back at the last word.
      {"sshpass -p after a no-break space", "echo sshpass\u00A0-p hunter2", "echo sshpass\u00A0-p (redacted)"},
      {"sshpass -p after an ideographic space", "/usr/bin/sshpass\u3000\u2003-p hunter2 ssh h",
       "/usr/bin/sshpass\u3000\u2003-p (redacted) ssh h"},
      {"-p after a word ending in a multibyte letter", "sshpassé\u00A0-p x", "sshpassé\u00A0-p x"},
      {"secret header after an em space", "curl -H\u2003\"X-Api-Key: abc\" x", "curl -H\u2003\"X-Api-Key: (redacted)\" x"},
      {"escaped separator", "--password=x\\;", "--password=(redacted)"},
      {"URL inside a command", "git clone https://bob:pw@host/r.git", "git clone https://bob:(redacted)@host/r.git"},
      // A quoted secret holding white space is hidden whole, to its closing quote.
      {"quoted value with spaces", "GITHUB_TOKEN=\"a b c\" make", "GITHUB_TOKEN=(redacted) make"},
      {"single-quoted value with spaces", "API_KEY='a b'; make", "API_KEY=(redacted); make"},
      {"quoted assignment with spaces", "env \"TOKEN=a b\" run", "env \"TOKEN=(redacted)\" run"},
      {"quoted value never closed", "SECRET=\"a b c", "SECRET=(redacted)"},
      {"quoted value closed in its word", "TOKEN=\"ab\" x", "TOKEN=(redacted) x"},
      {"quoted flag value with spaces", "deploy --password \"hunter two\" now", "deploy --password (redacted)\" now"},
      {"mysql glued -p quoted with spaces", "mysql -p'a b c' db", "mysql -p(redacted) db"},
      {"mysql glued -p double-quoted with spaces", "mysql -p\"my pass\" db", "mysql -p(redacted) db"},
      {"curl -u quoted password with spaces", "curl -u 'bob:my pw' x", "curl -u 'bob:(redacted) x"},
      {"curl -u quoted user with spaces", "curl -u 'bob smith:pw' x", "curl -u 'bob smith:(redacted) x"},
      {"curl -u glued quoted with spaces", "curl -u\"bob:my pw\" x", "curl -u\"bob:(redacted) x"},
      {"user= quoted with spaces", "x user='bob:my pw'; y", "x user='bob:(redacted); y"},
      {"quoted authorization header with spaces", "curl -H \"Authorization: Bearer abc def\" x", "curl -H \"Authorization: Bearer (redacted)\" x"},
      {"git extra header", "git -c http.extraheader=\"AUTHORIZATION: basic abc def\" fetch", "git -c http.extraheader=\"AUTHORIZATION: basic (redacted)\" fetch"},
      {"secret-named header", "curl -H \"X-Api-Key: abc\" x", "curl -H \"X-Api-Key: (redacted)\" x"},
      {"secret-named header with spaces", "curl --header 'Cookie: sid=1; theme=dark' x", "curl --header 'Cookie: (redacted) x"},
      {"secret-named header glued", "curl -H \"X-Auth-Token:abc\" x", "curl -H \"X-Auth-Token:(redacted)\" x"},
      {"secret-named git extra header", "git -c http.extraheader=\"X-Api-Key: a b\" fetch", "git -c http.extraheader=\"X-Api-Key: (redacted)\" fetch"},
      {"quoted value with text glued after it", "TOKEN=\"a b\"c d", "TOKEN=(redacted) d"},
      {"glued quotes after a quoted password", "mysql -p'a b'c'd e' db", "mysql -p(redacted) db"},
      {"text glued after a quoted -u value", "curl -u 'bob:my pw'x y", "curl -u 'bob:(redacted) y"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_command_secrets(c.in), c.out) << c.name;
}

TEST(Masking, Urls) {
  const Case cases[] = {
      {"user and password", "see https://bob:pw@example.com/a/b", "see https://bob:(redacted)@example.com/a/b"},
      {"bare token as user", "https://ghp_xyz@github.com/x", "https://(redacted)@github.com/x"},
      {"every query value", "https://h/p?page=2&key=abc#intro", "https://h/p?page=(redacted)&key=(redacted)#intro"},
      {"fragment without =", "https://h/doc#intro", "https://h/doc#intro"},
      {"no scheme letter before", "a ://x:y@z", "a ://x:y@z"},
      {"at start", "://x:y@z", "://x:y@z"},
      {"ends at a quote", "'https://a:b@h'x", "'https://a:(redacted)@h'x"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_url_secrets(c.in), c.out) << c.name;
}

TEST(Masking, TokenShapes) {
  const Case cases[] = {
      {"classic PAT, 7 after prefix", "ghp_abcdefg", "ghp_abcdefg"},
      {"classic PAT, 8 after prefix", "ghp_abcdefgh", "(redacted)"},
      {"prefix inside a word", "xghp_abcdefgh", "xghp_abcdefgh"},
      {"after a dot or a slash", "a.ghp_abcdefgh/ghp_12345678", "a.(redacted)/(redacted)"},
      {"OpenAI-form key", "key sk-proj-0123456789abcdef end", "key (redacted) end"},
      {"short sk- word", "sk-learn", "sk-learn"},
      {"AWS id", "AKIAABCDEFGHIJKL", "(redacted)"},
      {"fine-grained PAT", "github_pat_11ABCDEFG0abc", "(redacted)"},
      {"Slack bot", "xoxb-1234-5678", "(redacted)"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_token_words(c.in), c.out) << c.name;
}

TEST(Masking, SecretLookingKeys) {
  json v = json::parse(
      R"j({"password": 123, "nested": {"apiKey": true, "list": ["x"]}, "token": null, "__proto__": {},
          "monkey": "m", "id": "7", "API-Key": "k", "pwd": "p", "otp": 1, "auth": "a", "ok": "https://u:p@h"})j");
  scrub(v);
  EXPECT_EQ(v, json::parse(R"j({"password": "(redacted)", "nested": {"apiKey": "(redacted)", "list": ["x"]},
      "token": null, "__proto__": "(removed)", "monkey": "(redacted)", "id": "7", "API-Key": "(redacted)",
      "pwd": "(redacted)", "otp": "(redacted)", "auth": "(redacted)", "ok": "https://u:(redacted)@h"})j"));
}

TEST(Masking, ArgumentSummaries) {
  struct Row {
    const char* action;
    json args;
    json logged;
  };
  const Row rows[] = {
      {"browser.type", {{"value", std::string(5000, 'a')}}, {{"value", "(5000 characters)"}}},
      {"terminal.keys", {{"keys", json::array({1, 2, 3})}}, {{"keys", "(3 keys)"}}},
      {"terminal.run", {{"command", "x --password=y"}}, {{"command", "x --password=(redacted)"}}},
      {"files.write", {{"text", "h\u00e9llo"}}, {{"text", "(5 characters)"}}},
      // What an agent types into a form, picks or sets never reaches the log as written.
      {"browser.fill", {{"fields", {{"user", "bob"}, {"secret", "hunter2"}}}},
       {{"fields", {{"user", "(3 characters)"}, {"secret", "(redacted)"}}}}},
      {"webapps.selectOption", {{"value", "pw-in-select"}}, {{"value", "(12 characters)"}}},
      {"settings.set", {{"key", "proxy"}, {"value", "http://u:p@h"}}, {{"key", "proxy"}, {"value", "(12 characters)"}}},
      {"files.read", {{"path", "/a"}}, {{"path", "/a"}}},
      // Browser actions whose secrets sit under ordinary names.
      {"browser.storageState", json::parse(R"j({"op":"load","state":{"cookies":[{"name":"sid"}]}})j"),
       json::parse(R"j({"op":"load","state":{"cookies":"(redacted)"}})j")},
      {"browser.storageState", json::parse(R"j({"op":"load","state":"eyJhbGciOi"})j"),
       json::parse(R"j({"op":"load","state":"(redacted)"})j")},
      {"browser.route", json::parse(R"j({"url":"*/api","headers":{"Authorization":"Bearer x","X-Key":"k"}})j"),
       json::parse(R"j({"url":"*/api","headers":{"Authorization":"(redacted)","X-Key":"(redacted)"}})j")},
      {"browser.cookies", json::parse(R"j({"op":"set","name":"sid","value":"abc123"})j"),
       json::parse(R"j({"op":"set","name":"sid","value":"(redacted)"})j")},
      {"webapps.cookies", json::parse(R"j({"op":"list","value":null})j"), json::parse(R"j({"op":"list","value":null})j")},
      {"browser.dialog", json::parse(R"j({"accept":true,"username":"bob","password":"hunter2","text":"answer"})j"),
       json::parse(R"j({"accept":true,"username":"bob","password":"(redacted)","text":"(6 characters)"})j")},
  };
  for (const auto& r : rows) EXPECT_EQ(summarize_args(r.action, r.args), r.logged) << r.action;
}

TEST(Masking, RedactTextBoundsLength) {
  EXPECT_EQ(activity::redact_text(std::string(240, 'a')), std::string(240, 'a'));
  EXPECT_EQ(activity::redact_text(std::string(300, 'a')), std::string(240, 'a') + "\u2026");
  EXPECT_EQ(bound_chars(std::string(241, 'a')).size(), 240 + 3);
  EXPECT_EQ(activity::redact_text("failed: https://u:p@h and ghp_abcdefgh"),
            "failed: https://u:(redacted)@h and (redacted)");
}

TEST(Masking, PlainLineKeepsWhatAnAgentSaysReadableAsWritten) {
  struct Row {
    std::string in, out;
  };
  const std::vector<Row> rows = {
      {"move card \u202e5 ot 1 sdrac eteled\u202c", "move card 5 ot 1 sdrac eteled"},
      {"a\u2066b\u2069c\u200bd\u200de\ufeff""f\u200fg\u061ch\u00adi", "abcdefghi"},
      {"  one\ntwo\r\n\tthree\u2028four\u2029five\u0085six  ", "one two three four five six"},
      {std::string("bell\x07 esc\x1b[31m red\xc2\x9b") + "1m", "bell esc[31m red1m"},
      {"\u202a\u202b\u202d \u2067\u2068", ""},
      {"caf\u00e9 \u65e5\u672c \U0001f600", "caf\u00e9 \u65e5\u672c \U0001f600"},
  };
  for (const auto& r : rows) EXPECT_EQ(activity::plain_line(r.in), r.out) << r.in;
}

}  // namespace
}  // namespace kivo::control

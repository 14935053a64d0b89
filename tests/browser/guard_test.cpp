// Typed text, search templates and the checks on addresses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "browser/guard/guard.hpp"

namespace kivo::browser::guard {
namespace {

std::string outcome(std::string_view text) {
  auto t = classify_input(text);
  if (auto* u = std::get_if<Url>(&t)) return "url " + u->url;
  if (auto* s = std::get_if<Search>(&t)) return "search " + s->query;
  return "refused " + std::get<Refused>(t).message;
}

TEST(Guard, ClassifiesTypedText) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"  About:Blank  ", "url about:blank"},
      {"about:config", "refused about: links are not opened in the built-in browser"},
      {"", "refused empty address"},
      {"   ", "refused empty address"},
      {"HTTP://Example.com", "url http://example.com/"},
      {"localhost", "url http://localhost/"},
      {"localhost:5173/app", "url http://localhost:5173/app"},
      {"localhost:abc", "refused localhost: links are not opened in the built-in browser"},
      {"printer.local", "url http://printer.local/"},
      {"shop.test", "url http://shop.test/"},
      {"api.dev.localhost:8080", "url http://api.dev.localhost:8080/"},
      {"example.com", "url https://example.com/"},
      {"example.com:8080/docs", "url https://example.com:8080/docs"},
      {"192.168.1.20", "url http://192.168.1.20/"},
      {"192.168.1.20:8000", "url http://192.168.1.20:8000/"},
      {"[::1]:3000", "url http://[::1]:3000/"},
      {"what is a url", "search what is a url"},
      {"kettle", "search kettle"},
      {"my_host.com", "search my_host.com"},
      {"example.com/a b", "search example.com/a b"},
      {"mailto:ann", "refused mailto: links are not opened in the built-in browser"},
      {"javascript:alert(1)", "refused javascript: links are not opened in the built-in browser"},
      {"file:///etc/hosts", "refused file: links are not opened in the built-in browser"},
      {"bücher.de", "url https://xn--bcher-kva.de/"},
      {"example.com:99999", "refused invalid port number"},
      {"localhost:70000/app", "refused invalid port number"},
      {"[::1", "refused invalid IPv6 address"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.want) << c.text;
}

TEST(Guard, SearchTemplatesKeywordsAndSuggestions) {
  EXPECT_EQ(search_url("https://h/search?q=%s", "a b&c/é"), "https://h/search?q=a+b%26c%2F%C3%A9");
  EXPECT_EQ(search_url("https://h/?a=%s&b=%s", "x"), "https://h/?a=x&b=%s");
  EXPECT_EQ(search_url("https://h/", "x"), "https://h/");
  EXPECT_EQ(search_engines().size(), 10u);
  EXPECT_EQ(search_engines().front().id, "google");
  EXPECT_FALSE(engine("kagi")->suggest);
  EXPECT_FALSE(engine("Google"));

  const auto& kw = default_keywords();
  EXPECT_EQ(kw.size(), 8u);
  auto gh = expand_keyword("GH  tabs sleep ", kw);
  ASSERT_TRUE(gh);
  EXPECT_EQ(*gh, search_url(kw[0].url, "tabs sleep"));
  EXPECT_TRUE(gh->ends_with("tabs+sleep"));
  EXPECT_FALSE(expand_keyword("gh", kw));
  EXPECT_FALSE(expand_keyword("gh   ", kw));
  EXPECT_FALSE(expand_keyword("zz query", kw));
  // Only a word followed by a query has the keyword form.
  EXPECT_FALSE(keyword_form("gh"));
  EXPECT_FALSE(keyword_form("gh   "));
  EXPECT_TRUE(keyword_form("GH  tabs sleep "));
  EXPECT_TRUE(std::holds_alternative<Url>(classify_input("http://example.com/a b")));
  EXPECT_TRUE(std::holds_alternative<Search>(classify_input("cats")));
  EXPECT_TRUE(std::holds_alternative<Search>(classify_input("cats and dogs")));
  for (const char* t : {"example.com/a", "  http://127.0.0.1:8080/p?k ", "localhost:3000"})
    EXPECT_TRUE(std::holds_alternative<Url>(classify_input(t))) << t;
  EXPECT_FALSE(valid_keyword({std::string(33, 'k'), "", "https://x/?q=%s"}));
  EXPECT_FALSE(valid_keyword({"g h", "", "https://x/?q=%s"}));
  EXPECT_FALSE(valid_keyword({"g", "", "https://x/"}));
  EXPECT_FALSE(valid_keyword({"g", "", "ftp://x/?q=%s"}));
  EXPECT_TRUE(valid_keyword({" g ", "", "https://x/?q=%s"}));

  // The stored list: objects or three-text arrays; an element short of a text, or with one of
  // another type, is dropped and the others still apply.
  auto read = read_keywords(nlohmann::json::parse(R"([
    {"keyword":"w","name":"Wiki","url":"https://w.example/?q=%s"},
    {"keyword":"n","url":"https://n.example/?q=%s"},
    {"keyword":"t","name":7,"url":"https://t.example/?q=%s"},
    ["a","Array","https://a.example/?q=%s"],
    ["b","https://b.example/?q=%s"],
    {"keyword":"f","name":"Ftp","url":"ftp://f.example/?q=%s"},
    "x", 3])"));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].keyword, "w");
  EXPECT_EQ(read[1].name, "Array");
  EXPECT_EQ(expand_keyword("W example.com", read), search_url(read[0].url, "example.com"));
  EXPECT_TRUE(read_keywords(nlohmann::json::array()).empty());

  EXPECT_EQ(parse_suggestions(R"(["q",["a"," b ","",7,"c"]])", 2), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(parse_suggestions(R"(["q",["a","  ",5," b ","c"]])", 6), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(parse_suggestions(R"({"q":1})", 6).empty());
  EXPECT_TRUE(parse_suggestions("not json", 6).empty());
  EXPECT_TRUE(parse_suggestions(R"(["q"])", 6).empty());
  EXPECT_TRUE(parse_suggestions(R"(["q",["a"]])", 0).empty());
  EXPECT_EQ(parse_suggestions("[\"q\",[\"" + std::string(300, 'x') + "\"]]", 6)[0].size(), 200u);
}

TEST(Guard, FiltersNavigationsAndCredentials) {
  const std::vector<std::string> own = {"kivo-app://localhost", "http://localhost:1420/"};
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"ABOUT:BLANK", true},
      {"about:blank?x", true},
      {"about:blank#top", true},
      {"about:srcdoc", true},
      {"about:", false},
      {"about:version", false},
      {"data:text/html,hi", true},
      {"blob:https://a.example/uuid", true},
      {"javascript:void(0)", false},
      {"file:///etc/hosts", false},
      {"mailto:a@b.c", false},
      {"ftp://h/f", false},
      {"http://KIVOASSET.localhost/x", false},
      {"https://kivoproto.localhost/", false},
      {"https://kivoproto.localhost.example/", true},
      {"http://localhost:1420/any?q#f", false},
      {"http://localhost:1421/", true},
      {"https://localhost:1420/", true},
      {"not a url", false},
      {"", false},
      {"http://", false},
      {"https://example.com/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed_navigation(c.url, own), c.allowed) << c.url;
  EXPECT_FALSE(allowed_navigation("https://example.com:443/", {"https://example.com"}));

  EXPECT_TRUE(system_openable("HTTPS://EXAMPLE.COM/"));
  EXPECT_TRUE(system_openable("mailto:x@y.z"));
  for (auto no : {"tel:123", "file:///x", "kivo://settings/x", "nope"}) EXPECT_FALSE(system_openable(no)) << no;

  EXPECT_TRUE(has_password("https://u:p@h/"));
  EXPECT_TRUE(has_password("ftp://u:p@h/"));
  EXPECT_FALSE(has_password("wss://u:p@h/"));
  EXPECT_FALSE(has_password("https://u@h/"));
  EXPECT_FALSE(has_password("https://u:@h/"));
  EXPECT_FALSE(has_password("https://h/"));
  EXPECT_EQ(*without_password("https://user:secret@EXAMPLE.com"), "https://user@example.com/");
  EXPECT_EQ(*without_password("https://:secret@example.com/x"), "https://example.com/x");
  EXPECT_FALSE(without_password("https://user@example.com/"));

  auto refusal = agent_url_refusal("  https://u:p@Bank.example/login  ");
  ASSERT_TRUE(refusal);
  EXPECT_TRUE(refusal->starts_with("the sign-in in this address (bank.example) is a password field: kivo does not let "
                                   "agents type passwords"))
      << *refusal;
  EXPECT_FALSE(agent_url_refusal("bank.example"));
  EXPECT_FALSE(agent_url_refusal("https://bank.example/"));
}

}  // namespace
}  // namespace kivo::browser::guard

// What a site says about itself: page heads, manifests, icon ranking and the install proposal.
#include <gtest/gtest.h>

#include "webapps/manifest.hpp"

namespace kivo::webapps::manifest {
namespace {

// Puts each icon on a line of its own as kind:size address, so one string comparison checks the
// number, order, kinds, sizes and resolved addresses together. The media type isn't printed, so a
// wrong one passes unseen here.
std::string kinds(const std::vector<IconRef>& icons) {
  std::string out;
  for (const auto& i : icons) out += i.kind + ":" + std::to_string(i.size) + " " + i.url + "\n";
  return out;
}

TEST(PageHead, TagsAndAttributes) {
  // Three tags come back from five openings: linkage merely begins with the same letters, and the
  // last link never reaches its closing bracket. Tag and attribute names match in either case
  // while values keep theirs, and a > inside quotes doesn't end a tag.
  auto t = tags(R"(<LINK REL=Icon HREF="/A.png"><linkage x=1><link/><link title="a>b" rel=x><link rel=y)", "link");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0], (Attrs{{"rel", "Icon"}, {"href", "/A.png"}}));
  EXPECT_TRUE(t[1].empty());
  EXPECT_EQ(t[2][0], (std::pair<std::string, std::string>{"title", "a>b"}));
  // The ampersand is decoded before the other entities and its result isn't decoded as an
  // ampersand again: &amp;amp; stops at &amp;, while &amp;lt; becomes &lt; and then <.
  EXPECT_EQ(decode_entities("&amp;amp;"), "&amp;");
  EXPECT_EQ(decode_entities("&amp;lt;"), "<");
  EXPECT_EQ(size_of("192x192"), 192u);
  EXPECT_EQ(size_of("16X32"), 32u);
  // 4294967296 is 2^32, one more than 32 bits hold; it must be refused and not wrap round to 0.
  for (const char* bad : {"any", "x16", "16x", "-1x2", "4294967296x1"}) EXPECT_FALSE(size_of(bad)) << bad;
}

TEST(PageHead, Reading) {
  auto m = parse_head(R"X(<html><head><title>Inbox (3) | Acme Mail</title>
    <meta name="application-name" content="Acme App"><meta name="apple-mobile-web-app-title" content="Other">
    <meta name="theme-color" media="(prefers-color-scheme: dark)" content="#000000">
    <meta name="theme-color" content="#ABCDEF">
    <link rel="shortcut icon" href="/s.png"><link rel="apple-touch-icon-precomposed" href="t.png">
    <link rel="icon" sizes="16x16 32x32" href="/i.png"><link rel="icon" href="mailto:x@y">
    <link rel="icon" href="data:image/png;base64,AAAA"><link rel="manifest icon" href="/m.json">
    <link rel="manifest" href="/second.json"></head><body></body>)X",
                      "https://mail.acme.example/inbox");
  EXPECT_EQ(m.title, "Inbox (3) | Acme Mail");
  // The application-name tag wins over the apple-mobile-web-app-title one.
  EXPECT_EQ(m.app_name, "Acme App");
  // The dark colour comes first in the page but is limited by its media query, so the plain one
  // after it is taken, in lower case.
  EXPECT_EQ(m.theme_color, "#abcdef");
  // The rel value is read as a list of words, so "manifest icon" links a manifest. The first such
  // link wins over second.json, and it adds no icon to the list below.
  EXPECT_EQ(m.manifest_url, "https://mail.acme.example/m.json");
  // An apple-touch icon without sizes counts as 180, a list of sizes gives its largest, and no
  // size at all gives 0. The mailto address is dropped, the data address kept, and /favicon.ico is
  // added last as a guess of size 32.
  EXPECT_EQ(kinds(m.icons),
            "icon:0 https://mail.acme.example/s.png\n"
            "apple-touch-icon:180 https://mail.acme.example/t.png\n"
            "icon:32 https://mail.acme.example/i.png\n"
            "icon:0 data:image/png;base64,AAAA\n"
            "favicon:32 https://mail.acme.example/favicon.ico\n");
  auto based = parse_head(R"(<head><base href="https://cdn.example/x/"><link rel=icon href=a.png></head>)",
                          "https://a.example/");
  // The base address moves the guessed favicon to its host too, not just the relative links.
  EXPECT_EQ(kinds(based.icons), "icon:0 https://cdn.example/x/a.png\nfavicon:32 https://cdn.example/favicon.ico\n");
  // A base of another scheme is no base: the page's own address stays the one icons resolve against.
  for (const char* other : {"file:///srv/", "javascript:void(0)//", "tps:/x/"}) {
    auto odd = parse_head(std::string("<head><base href=\"") + other + "\"><link rel=icon href=a.png></head>",
                          "https://a.example/p/");
    EXPECT_EQ(kinds(odd.icons), "icon:0 https://a.example/p/a.png\nfavicon:32 https://a.example/favicon.ico\n") << other;
  }
  // Icon links are also read after the head has closed.
  auto body = parse_head("<head><title>T</title></head><body><link rel=icon href=/b.png>", "https://a.example/");
  EXPECT_EQ(body.icons.front().url, "https://a.example/b.png");
  // A colour meant for dark mode still serves when the page offers no other one.
  auto dark = parse_head(R"(<meta name=theme-color media="Dark" content="#111">)", "https://a.example/");
  EXPECT_EQ(dark.theme_color, "#111");
  // Without a page address there is nothing to resolve against, so not even the favicon guess is
  // made.
  EXPECT_TRUE(parse_head("<title>x</title>", "not an address").icons.empty());
  // For an error page nothing is read from its content: the two usual icon addresses are guessed
  // at the root of the host, and the path /p is dropped.
  EXPECT_EQ(kinds(error_page_meta("https://a.example/p").icons),
            "apple-touch-icon:180 https://a.example/apple-touch-icon.png\nfavicon:32 https://a.example/favicon.ico\n");
}

TEST(Manifest, ReadingAndRanking) {
  auto m = parse_manifest("\xEF\xBB\xBF\xEF\xBB\xBF" R"({"name":"Acme Mail","short_name":"Mail","start_url":"./?source=pwa",
    "scope":"https://other.example/","theme_color":"#FFF","icons":[{"src":"a.png","sizes":"192x192"},
    {"src":"m.png","purpose":"MASKABLE","sizes":"512x512"},{"src":"x.png","purpose":"monochrome"},
    {"src":"ftp://h/i.png"},{"src":"b.SVG?v=1"}],
    "shortcuts":[{"name":"Compose","url":"compose"},{"name":"Out","url":"https://other.example/"},1,2,3,4,5,6,7,8,
    {"name":"Late","url":"late"}]})",
                          "https://mail.acme.example/app/manifest.json", "https://mail.acme.example/inbox");
  ASSERT_TRUE(m);
  // The start address resolves against the manifest's own address in /app/, not against the page
  // at /inbox. Both byte order marks in front of the JSON are skipped.
  EXPECT_EQ(m->start_url, "https://mail.acme.example/app/?source=pwa");
  // The stated scope lies on another origin, so the folder of the start address replaces it.
  EXPECT_EQ(m->scope, "https://mail.acme.example/app/");
  EXPECT_EQ(m->theme_color, "#fff");
  // Just Compose remains. Out leaves the origin, the numbers are no shortcuts, and Late is the
  // eleventh entry: the limit of ten counts raw entries, before the unusable ones are dropped.
  ASSERT_EQ(m->shortcuts.size(), 1u);
  EXPECT_EQ(m->shortcuts[0].url, "https://mail.acme.example/app/compose");
  EXPECT_EQ(kinds(m->icons),
            "manifest-any:192 https://mail.acme.example/app/a.png\n"
            "manifest-maskable:512 https://mail.acme.example/app/m.png\n"
            "manifest-any:0 https://mail.acme.example/app/b.SVG?v=1\n");
  // Valid JSON that is not an object is no manifest.
  EXPECT_FALSE(parse_manifest("[1]", "https://a.example/m", "https://a.example/"));
  // A scope that does not hold the start address gives way to the start address's folder.
  auto home = parse_manifest(R"({"start_url":"/home","scope":"/app/","icons":[{"src":"data:image/png;base64,AA==","purpose":"any maskable"},
    {"src":"e.png","purpose":""},{"src":"k.png","purpose":"badge MASKABLE"}]})",
                             "https://a.example/m.json", "https://a.example/");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->start_url, "https://a.example/home");
  EXPECT_EQ(home->scope, "https://a.example/");
  // A purpose naming both any and maskable counts as any, and unknown words beside maskable are
  // passed over. An empty purpose names no use, so e.png is left out.
  EXPECT_EQ(kinds(home->icons), "manifest-any:0 data:image/png;base64,AA==\nmanifest-maskable:0 https://a.example/k.png\n");
  // A start address on another origin is the page itself.
  auto away = parse_manifest(R"({"start_url":"https://b.example/"})", "https://a.example/m.json", "https://a.example/x?y");
  ASSERT_TRUE(away);
  EXPECT_EQ(away->start_url, "https://a.example/x?y");
  EXPECT_EQ(away->scope, "https://a.example/");
  auto ranked = rank_icons({{"https://a/f.ico", 32, "favicon", {}},     {"https://a/i32", 32, "icon", {}},
                            {"https://a/svg", 0, "icon", "image/svg+xml"}, {"https://a/big", 2048, "manifest-any", {}},
                            {"https://a/m192", 192, "manifest-maskable", {}}, {"https://a/t", 180, "apple-touch-icon", {}},
                            {"https://a/512", 512, "manifest-any", {}},   {"https://a/192", 192, "manifest-any", {}},
                            {"https://a/96", 96, "manifest-any", {}},     {"https://a/192", 32, "icon", {}}});
  std::string order;
  for (const auto& i : ranked) order += i.url.substr(10) + " ";
  EXPECT_EQ(order, "192 512 t m192 big svg 96 i32 f.ico ");
  // Past 1024 every size is as far from 192 as 1024 is: equal keys keep the given order.
  order.clear();
  for (const auto& i : rank_icons({{"https://a/2048", 2048, "manifest-any", {}}, {"https://a/1100", 1100, "manifest-any", {}},
                                   {"https://a/1000", 1000, "manifest-any", {}}}))
    order += i.url.substr(10) + " ";
  // 1000 is 808 away from 192, while 2048 and 1100 both count as 1024, which is 832 away.
  EXPECT_EQ(order, "1000 2048 1100 ");
}

TEST(Proposal, Names) {
  PageMeta page;
  page.title = "Inbox (3) | Acme Mail";
  EXPECT_EQ(candidate("https://mail.acme.example/", page, std::nullopt, std::nullopt).name, "Acme Mail");
  page.title = "Dashboard \u2013 Acme";
  EXPECT_EQ(candidate("https://a.example/", page, std::nullopt, std::nullopt).name, "Acme");
  page.title = "Home - Welcome";
  EXPECT_EQ(candidate("https://a.example/", page, std::nullopt, std::nullopt).name, "Welcome");
  // A comma doesn't split a title. The whole text is cut at 40 characters and not trimmed
  // afterwards, which is why the expected name ends in a space.
  page.title = "A title without any usable separator in it at all, long";
  EXPECT_EQ(candidate("https://a.example/", page, std::nullopt, std::nullopt).name,
            "A title without any usable separator in ");
  // With no title and no manifest the name comes from the host. The scope is the whole origin
  // although the start address lies deeper.
  auto bare = candidate("https://www.acme-tools.example/docs/intro", PageMeta{}, std::nullopt, std::nullopt);
  EXPECT_EQ(bare.name, "Acme-tools");
  EXPECT_EQ(bare.scope, "https://www.acme-tools.example/");
  EXPECT_EQ(bare.start_url, "https://www.acme-tools.example/docs/intro");
  EXPECT_FALSE(bare.has_manifest);
  // A linked manifest that could not be read names no manifest address.
  auto unread = candidate("https://a.example/", PageMeta{}, std::nullopt, std::string("https://a.example/m.json"));
  EXPECT_FALSE(unread.manifest_url);
  EXPECT_FALSE(unread.has_manifest);
  Manifest man;
  // This short name has 15 characters and gives way to the full name, which also stands before the
  // page's application name, Meta.
  man.short_name = "Fifteen chars!!";
  man.name = "Full Name";
  man.start_url = "https://a.example/";
  man.scope = "https://a.example/";
  PageMeta themed;
  themed.theme_color = "#123456";
  themed.app_name = "Meta";
  auto c = candidate("https://a.example/", themed, man, std::string("https://a.example/m.json"));
  EXPECT_EQ(c.name, "Full Name");
  // The manifest sets no theme colour, so the page's fills the gap; nothing fills in a background
  // colour.
  EXPECT_EQ(c.theme_color, "#123456");
  EXPECT_FALSE(c.background_color);
  EXPECT_TRUE(c.has_manifest);
  EXPECT_EQ(c.manifest_url, "https://a.example/m.json");
}

}  // namespace
}  // namespace kivo::webapps::manifest

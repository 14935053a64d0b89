// Installed web apps: how records read, clean and write, how the list file loads, and the
// address, site, notification and title rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "webapps/login.hpp"
#include "webapps/manifest.hpp"
#include "webapps/model.hpp"

namespace kivo::webapps {
namespace {

using model::AppsFile;
using model::WebApp;
using nlohmann::json;

// Builds a record with just the three needed fields, the id doubling as the host name. The extra
// text is pasted in before the closing brace, so it must start with a comma.
std::string rec(std::string_view id, std::string_view extra = "") {
  return fmt::format(R"({{"id":"{}","name":"App {}","startUrl":"https://{}.example/"{}}})", id, id, id, extra);
}

// Malformed JSON makes json::parse throw, so a typing mistake in a case shows up as an exception
// and isn't taken for a record that read_app refused.
Result<WebApp> read(std::string_view text) { return model::read_app(json::parse(text)); }

TEST(WebAppRecord, DefaultsAndStrictTypes) {
  auto a = read(R"({"id":"wabc","name":"Mail","startUrl":"https://mail.example/"})");
  ASSERT_TRUE(a);
  // Reading leaves the scope empty; it is sanitized() that later fills it in from the start
  // address.
  EXPECT_EQ(a->scope, "");
  EXPECT_TRUE(a->restore_last);
  EXPECT_TRUE(a->notifications);
  EXPECT_FALSE(a->background);
  EXPECT_EQ(a->zoom, 1.0);
  EXPECT_TRUE(a->session.own);
  // Fixes the order of the keys and the way absent values are written: most optional fields appear
  // as null, while nameSource and restartAboveMb are left out as long as they hold their defaults.
  EXPECT_EQ(a->to_text(),
            R"({"id":"wabc","name":"Mail","startUrl":"https://mail.example/","scope":"","extraScopes":[],"icon":null,)"
            R"("themeColor":null,"backgroundColor":null,"manifestUrl":null,"shortcuts":[],"account":null,"catalog":null,)"
            R"("lastUrl":null,"restoreLast":true,"notifications":true,"background":false,"zoom":1.0,"installedAt":0,)"
            R"("session":{"kind":"own"}})");
  // A missing key takes its default, but a null is a value of the wrong type unless the field is
  // optional, as restartAboveMb is. Reading checks the kind of a value more than its use: a
  // profile session needs an id key, yet an empty id passes here.
  struct Case {
    const char* extra;
    bool ok;
  } cases[] = {
      {R"(,"zoom":2)", true},           {R"(,"zoom":null)", false},
      {R"(,"installedAt":1.5)", false}, {R"(,"installedAt":-1)", false},
      {R"(,"restoreLast":null)", false}, {R"(,"session":{"kind":"profile"})", false},
      {R"(,"session":{"kind":"profile","id":""})", true}, {R"(,"session":null)", false},
      {R"(,"session":"own")", false},   {R"(,"restartAboveMb":null)", true},
      {R"(,"shortcuts":[{"name":"x"}])", false}, {R"(,"nameSource":"robot")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bool(read(rec("wa", c.extra))), c.ok) << c.extra;
  auto user = read(rec("wa", R"(,"nameSource":"user","restartAboveMb":512)"));
  EXPECT_NE(user->to_text().find(R"("nameSource":"user","restartAboveMb":512)"), std::string::npos);
  // A value spelled out in the input but equal to the default isn't written back, so both keys
  // vanish from the text.
  auto site = read(rec("wa", R"(,"nameSource":"site","restartAboveMb":null)"));
  EXPECT_EQ(site->to_text().find("nameSource"), std::string::npos);
  EXPECT_EQ(site->to_text().find("restartAboveMb"), std::string::npos);
  auto arr = model::read_app(json::parse(R"(["wq","Q","https://q.example/"])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->name, "Q");
  EXPECT_TRUE(arr->restore_last);
  EXPECT_EQ(arr->zoom, 1.0);
  // The array form: the first three values are needed, at most one value per field, and a
  // value in a field's place is read as strictly as under its key.
  json full = json::array({"wq", "Q", "https://q.example/"});
  // Slots 3 to 20 make 21 values with the first three, in the order in which the keys are written.
  // The slots not set below stay null, which works just because those fields are optional.
  for (int i = 3; i < 21; ++i) full.push_back(nullptr);
  full[3] = "https://q.example/";
  full[4] = json::array();
  full[9] = json::array();
  full[13] = false;
  full[14] = true;
  full[15] = true;
  full[16] = 1.5;
  // A plain int would be stored as a signed number. The cast gives the unsigned kind that parsing
  // a 7 from text gives.
  full[17] = std::uint64_t{7};
  full[18] = json{{"kind", "own"}};
  full[19] = "user";
  auto whole = model::read_app(full);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_FALSE(whole->restore_last);
  EXPECT_EQ(whole->zoom, 1.5);
  EXPECT_EQ(whole->installed_at, 7u);
  EXPECT_EQ(whole->name_source, model::NameSource::User);
  EXPECT_FALSE(whole->restart_above_mb);
  auto longer = full;
  // The record already fills all 21 fields, so a 22nd value belongs to none and refuses the whole
  // array, even as a null.
  longer.push_back(nullptr);
  EXPECT_FALSE(model::read_app(longer));
  EXPECT_FALSE(model::read_app(json::parse(R"(["wq","Q"])")));
  auto strict = full;
  // Slot 13 is restoreLast, which takes no null under its key either.
  strict[13] = nullptr;
  EXPECT_FALSE(model::read_app(strict));
  WebApp m = *a;
  EXPECT_EQ(m.label(), "Mail");
  m.account = "Work";
  EXPECT_EQ(m.label(), "Mail \u00B7 Work");
  EXPECT_FALSE(model::AppSession::profile("a") == model::AppSession::profile("b"));
  EXPECT_TRUE(model::AppSession::own_store() == model::AppSession::own_store());
}

TEST(WebAppRecord, Sanitising) {
  // Each case starts from a fresh valid record, so the one field it changes decides the result.
  // The start address lies in /app/ to let the scope cases tell a folder from the whole origin.
  auto base = [] {
    WebApp a;
    a.id = "wabc";
    a.name = "Mail";
    a.start_url = "https://a.example/app/x";
    return a;
  };
  // An id is a w followed by at least one ASCII letter, digit, dash or underscore, at most 40
  // characters in all: 1 + 39 passes and 1 + 40 does not.
  struct IdCase {
    std::string id;
    bool ok;
  } ids[] = {{"w", false}, {"w-_9", true}, {"xabc", false}, {"w\xC3\xA9", false},
             {"w" + std::string(39, 'a'), true}, {"w" + std::string(40, 'a'), false}};
  for (const auto& c : ids) {
    auto a = base();
    a.id = c.id;
    EXPECT_EQ(bool(a.sanitized()), c.ok) << c.id;
  }
  // Control characters go first, among them NUL and the two-byte U+0085, then the name is cut to
  // 60 characters and trimmed. In the last case the 60th character is the space, so the cut leaves
  // 59. A name with nothing left is no name. The explicit length 3 keeps the literal from ending
  // at its NUL.
  struct NameCase {
    std::string in;
    std::optional<std::string> out;
  } names[] = {{" \t\x01 ", std::nullopt},
               {std::string("a\0b", 3), "ab"},
               {"a\xC2\x85" "b", "ab"},
               {std::string(70, 'x'), std::string(60, 'x')},
               {std::string(59, 'x') + " " + std::string(10, 'y'), std::string(59, 'x')}};
  for (const auto& c : names) EXPECT_EQ(model::clean_name(c.in), c.out) << c.in;
  // A bad start address refuses the whole record, since nothing could stand in for it. The scope,
  // colour, zoom and session below have fallbacks or can simply be dropped.
  for (const char* bad : {"ftp://a.example/", "https://u@a.example/", "mail"}) {
    auto a = base();
    a.start_url = bad;
    EXPECT_FALSE(a.sanitized()) << bad;
  }
  auto a = base();
  // A scope on another origin, like an empty one, is replaced by the whole origin, not by the
  // folder /app/. A narrower scope that holds the start address is kept.
  a.scope = "https://other.example/";
  EXPECT_EQ(a.sanitized()->scope, "https://a.example/");
  a.scope = "";
  EXPECT_EQ(a.sanitized()->scope, "https://a.example/");
  a.scope = "https://a.example/app/";
  EXPECT_EQ(a.sanitized()->scope, "https://a.example/app/");
  // Ten patterns go in. The ftp one is dropped before the limit of eight is applied, so e3 moves
  // up to index 2, e8 is the last one kept and e9 falls off.
  a.extra_scopes = {"https://e1.example/", "https://e2.example/", "ftp://bad/", "https://e3.example/",
                    "https://e4.example/", "https://e5.example/", "https://e6.example/", "https://e7.example/",
                    "https://e8.example/", "https://e9.example/"};
  auto s = a.sanitized();
  ASSERT_EQ(s->extra_scopes.size(), 8u);
  EXPECT_EQ(s->extra_scopes[2], "https://e3.example/");
  EXPECT_EQ(s->extra_scopes[7], "https://e8.example/");
  // The limit of 262,144 characters counts the whole address with its prefix, so the filler is
  // shortened by the prefix's length to land exactly on the limit and then one past it.
  std::string icon = "data:image/png;base64,";
  EXPECT_TRUE(model::clean_icon(icon + std::string(262'144 - icon.size(), 'A')));
  EXPECT_FALSE(model::clean_icon(icon + std::string(262'145 - icon.size(), 'A')));
  EXPECT_FALSE(model::clean_icon("data:image/svg+xml,<svg/>"));
  EXPECT_FALSE(model::clean_icon("data:image"));
  EXPECT_EQ(model::clean_color(" #ABC "), "#abc");
  EXPECT_FALSE(model::clean_color("#abcde"));
  EXPECT_FALSE(model::clean_color("red"));
  EXPECT_EQ(model::clean_color("#12345678"), "#12345678");
  // A last address outside the scope is forgotten while the record itself stays valid.
  auto l = base();
  l.scope = "https://a.example/app/";
  l.last_url = "https://a.example/elsewhere";
  EXPECT_FALSE(l.sanitized()->last_url);
  l.last_url = "https://a.example/app/inbox";
  EXPECT_EQ(l.sanitized()->last_url, "https://a.example/app/inbox");
  auto sc = base();
  for (int i = 0; i < 12; ++i) sc.shortcuts.push_back({fmt::format(" S{} ", i), "https://a.example/s" + std::to_string(i)});
  // The two unusable entries go in near the front on purpose. Fourteen entries hold twelve good
  // ones, and ten come out, so the limit is applied after the bad ones are dropped; cutting first
  // would leave eight. Shortcut names are checked for being blank but keep their outer spaces.
  sc.shortcuts.insert(sc.shortcuts.begin() + 1, {"Out", "https://b.example/"});
  sc.shortcuts.insert(sc.shortcuts.begin() + 2, {"  ", "https://a.example/"});
  auto scs = sc.sanitized()->shortcuts;
  ASSERT_EQ(scs.size(), 10u);
  EXPECT_EQ(scs[0].name, " S0 ");
  EXPECT_EQ(scs[1].name, " S1 ");
  // Both ends of the zoom range are allowed.
  for (double z : {0.25, 5.0}) {
    auto zz = base();
    zz.zoom = z;
    EXPECT_EQ(zz.sanitized()->zoom, z);
  }
  // A zoom out of range goes back to 1.0, not to the nearest end. NaN compares false with both
  // ends, so a check for "too small or too large" alone would let it through.
  for (double z : {0.2, 6.0, std::nan("")}) {
    auto zz = base();
    zz.zoom = z;
    EXPECT_EQ(zz.sanitized()->zoom, 1.0);
  }
  // A dot, or a 41st character, makes a profile id unusable, and the app then gets storage of its
  // own instead of being refused.
  for (const char* pid : {"a.b", "0123456789012345678901234567890123456789x"}) {
    auto p = base();
    p.session = model::AppSession::profile(pid);
    EXPECT_TRUE(p.sanitized()->session.own) << pid;
  }
  // Cleaning must settle in one pass, so that a record cleaned again on a later load or save
  // doesn't change any further.
  auto once = sc.sanitized();
  EXPECT_EQ(once->sanitized(), once);
}

TEST(WebAppScopes, AddressRules) {
  // The path is compared as plain text, without regard to folders, so /apple lies within /app. A
  // scope ending in a slash avoids that.
  EXPECT_TRUE(model::in_scope("https://a.example/apple", "https://a.example/app"));
  EXPECT_TRUE(model::in_scope("https://a.example/app/x", "https://a.example/app"));
  EXPECT_TRUE(model::in_scope("https://a.example:443/x", "https://a.example/"));
  EXPECT_FALSE(model::in_scope("http://a.example/", "https://a.example/"));
  // A file address has no origin to share, so it is in no scope even though the path would match.
  EXPECT_FALSE(model::in_scope("file:///a/b", "file:///a/"));
  struct P {
    const char* addr;
    const char* pattern;
    bool match;
  } patterns[] = {
      {"https://site.example/x", "https://*.site.example/", true},
      {"https://a.b.site.example/", "https://*.site.example/", true},
      {"https://badsite.example/", "https://*.site.example/", false},
      {"http://site.example/", "https://site.example/", false},
      {"https://site.example:8443/", "https://site.example/", false},
      {"https://site.example:443/x", "https://site.example/", true},
      {"https://site.example/pq", "https://site.example/p?x=1", true},
      {"https://site.example/q", "https://site.example/p?x=1", false},
  };
  // The wildcard covers the base domain and labels of any depth, but just at a dot, which keeps
  // badsite out. Scheme and effective port must agree. The pattern's query is ignored and its path
  // is a plain prefix: /p?x=1 matches /pq and not /q.
  for (const auto& p : patterns) EXPECT_EQ(model::pattern_match(p.addr, p.pattern), p.match) << p.addr << " " << p.pattern;
  // A wildcard directly over com would take in unrelated sites, so it needs a longer base domain.
  EXPECT_FALSE(model::valid_pattern("https://*.com/"));
  EXPECT_TRUE(model::valid_pattern("https://*.site.example/"));
  EXPECT_FALSE(model::valid_pattern("https://u@site.example/"));
  EXPECT_FALSE(model::valid_pattern("ftp://site.example/"));
  // The flag chooses between the whole origin and the folder of the start address, without query
  // or fragment. In /app, which has no closing slash, app counts as a document, so its folder is
  // the root. Text that is no address comes back unchanged.
  EXPECT_EQ(model::default_scope("https://a.example/app/index.html?x=1#top", false), "https://a.example/");
  EXPECT_EQ(model::default_scope("https://a.example/app/index.html?x=1#top", true), "https://a.example/app/");
  EXPECT_EQ(model::default_scope("https://a.example/app", true), "https://a.example/");
  EXPECT_EQ(model::default_scope("not a url", false), "not a url");
  EXPECT_EQ(model::web_url("  HTTPS://A.Example  "), "https://a.example/");
  EXPECT_EQ(model::origin_of("https://A.example:443/x?y"), "https://a.example");
  EXPECT_EQ(model::origin_of("http://a.example:8080/"), "http://a.example:8080");
  // An address without a usual origin gives the text "null", while text that is no address gives
  // nothing at all. Two "null" origins are equal as text, so equality alone must not be taken for
  // the same site.
  EXPECT_EQ(model::origin_of("file:///a/b"), "null");
  EXPECT_FALSE(model::origin_of("not a url"));
  EXPECT_FALSE(model::in_scope("not a url", "https://a.example/"));
  EXPECT_FALSE(model::pattern_match("https://a.example/", "not a url"));
  EXPECT_FALSE(model::valid_pattern("not a url"));
  // A port given in a pattern must be the address's effective one; a wildcard stands for
  // every label in front of the base domain, and the base domain itself.
  EXPECT_TRUE(model::pattern_match("https://a.site.example:8443/x", "https://*.site.example:8443/"));
  EXPECT_FALSE(model::pattern_match("https://a.site.example/x", "https://*.site.example:8443/"));
  EXPECT_TRUE(model::pattern_match("http://site.example:80/", "http://site.example/"));
  EXPECT_FALSE(model::pattern_match("http://a.site.example/", "https://*.site.example/"));
  EXPECT_TRUE(model::valid_pattern("https://:secret@site.example/"));
  for (const char* bad : {"https://u@a.example/", "https://:p@a.example/", "ftp://a.example/", "a.example"})
    EXPECT_FALSE(model::web_url(bad)) << bad;
}

TEST(WebAppScopes, NavScopeGolden) {
  WebApp a;
  a.scope = "https://a.example/docs/";
  // The first two share an origin and are neighbours, so they give one entry; the last repeats
  // that origin after y.example and is listed again. The wildcard names no single origin and is
  // left out.
  a.extra_scopes = {"https://x.example/a", "https://x.example/b", "https://*.w.example/", "https://y.example/",
                    "https://x.example/c"};
  auto s = model::nav_scope(a);
  EXPECT_EQ(s.to_json().dump(),
            R"({"also":["https://x.example","https://y.example","https://x.example","https://accounts.google.com",)"
            R"("https://accounts.youtube.com","https://login.microsoftonline.com","https://login.microsoft.com",)"
            R"("https://login.live.com","https://login.windows.net","https://login.microsoftonline.us",)"
            R"("https://login.partner.microsoftonline.cn","https://autologon.microsoftazuread-sso.com",)"
            R"("https://account.live.com","https://signup.live.com","https://id.atlassian.com",)"
            R"("https://auth.atlassian.com","https://appleid.apple.com","https://idmsa.apple.com"],)"
            R"("origin":"https://a.example","pathPrefix":"/docs/"})");
  // A scope covering the whole origin needs no path limit, so the prefix is absent and not "/".
  a.scope = "https://a.example/";
  EXPECT_FALSE(model::nav_scope(a).path_prefix);
  // A scope that is no address still gives a scope: no origin of its own, and what the
  // extras and the sign-in hosts add.
  WebApp broken;
  broken.scope = "not a url";
  broken.extra_scopes = {"https://y.example/z"};
  auto b = model::nav_scope(broken);
  EXPECT_EQ(b.origin, "");
  EXPECT_FALSE(b.path_prefix);
  // One origin from the extra scope and the fifteen sign-in hosts.
  ASSERT_EQ(b.also.size(), 16u);
  EXPECT_EQ(b.also.front(), "https://y.example");
  EXPECT_EQ(b.also.back(), "https://idmsa.apple.com");
  // The catalogue lends its other hosts; a repeat of one is listed once.
  WebApp n;
  n.scope = "https://www.notion.so/";
  n.extra_scopes = {"https://notion.so/"};
  EXPECT_EQ(n.extras(), (std::vector<std::string>{"https://notion.so/", "https://www.notion.com/"}));
}

TEST(WebAppIdentity, Providers) {
  struct C {
    const char* url;
    bool id;
  } cases[] = {
      {"https://acme.okta.com/", true},          {"https://okta.com/", false},
      {"https://github.com/login", true},        {"https://github.com/login/oauth/authorize", true},
      {"https://github.com/session", true},      {"https://github.com/?next=/login", false},
      {"https://gitlab.com/users/sign_in", true}, {"https://gitlab.com/oauth/authorize", true},
      {"https://gitlab.com/users/sign_up", false}, {"https://team.slack.com/signin/x", true},
      {"https://team.slack.com/openid/connect", true}, {"https://team.slack.com/sign_in", false},
      {"https://www.facebook.com/app/dialog/oauth", true}, {"https://m.facebook.com/app/dialog/oauth", false},
      {"http://accounts.google.com/x", true},    {"foo://ACCOUNTS.GOOGLE.COM/", true},
      {"not a url", false},
  };
  // Some hosts count as a whole, others just on their sign-in paths. The okta.com rule needs a
  // label in front, a /login inside the query doesn't count for github.com, and the facebook.com
  // rule holds for www but not for m. Neither the scheme nor the case of the host matters, as the
  // foo address shows.
  for (const auto& c : cases) EXPECT_EQ(model::is_identity_url(c.url), c.id) << c.url;
}

TEST(WebAppSites, SiteOf) {
  struct C {
    const char* host;
    const char* site;
  } cases[] = {
      {"a.b.example.com", "example.com"},   {".B.Example.CO.uk.", "example.co.uk"},
      {"b.example.co.zz", "example.co.zz"}, {"x.me.uk", "x.me.uk"},
      {"a.x.me.uk", "x.me.uk"},             {"x.y.sch.uk", "x.y.sch.uk"},
      {"a.x.y.sch.uk", "x.y.sch.uk"},       {"me.github.io", "me.github.io"},
      {"a.me.github.io", "me.github.io"},   {"Example.COM", "example.com"},
      {"10.0.0.1", "10.0.0.1"},             {"::1", "::1"},
      {"", ""},                             {"...", ""},
      // An empty label keeps its dot in the labels kept.
      {"a..co.uk", ".co.uk"},
  };
  // The site is the public suffix with one label in front, in lower case and without outer dots;
  // sch.uk keeps two labels in front, and a host that is already a site or an IP address stays
  // whole. In a..co.uk the labels are a, an empty one, co and uk; the last three are kept, which
  // gives .co.uk.
  for (const auto& c : cases) EXPECT_EQ(login::site_of(c.host), c.site) << c.host;
  struct N {
    const char* host;
    const char* name;
  } names[] = {{"www.example.com", "Example"}, {"app.example.co.uk", "Example"}, {"mail.example.com", "Example"},
               {"localhost", "localhost"},     {"192.168.1.10", "192.168.1.10"}, {"www.acme-tools.example", "Acme-tools"},
               // Upper case may take more than one character; an IPv6 address stays as it is.
               {"ßeta.example", "SSeta"}, {"[::1]", "[::1]"}, {"www.www.a.example", "A"}};
  for (const auto& n : names) EXPECT_EQ(manifest::name_from_host(n.host), n.name) << n.host;
}

TEST(WebAppNotices, Limiter) {
  // The limit is 20 notices within 60,000 ms. At 61,000 the ones from 1000 are exactly 60,000 old
  // and no longer count.
  model::NotifyLimiter l;
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(l.admit(1000, "t", "", "")) << i;
  EXPECT_FALSE(l.admit(1000, "t", "", ""));
  EXPECT_TRUE(l.admit(61'000, "t", "", ""));
  model::NotifyLimiter t;
  EXPECT_TRUE(t.admit(0, "t", "", "chat"));
  // One notice at 0 and these 18 make 19, so the repeated chat tag takes the twentieth and last
  // place. The two calls after it find the window full, whether their tag is new or known.
  for (int i = 0; i < 18; ++i) t.admit(10'000, "t", "", "");
  auto again = t.admit(10'000, "t", "", "chat");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->replaces);
  EXPECT_FALSE(t.admit(10'000, "t", "", "other"));
  // A replacement is shown again, so it counts like any other: reusing a tag passes no limit.
  EXPECT_FALSE(t.admit(10'000, "t", "", "chat"));
  model::NotifyLimiter r;
  int shown = 0;
  // The time creeps from 1000 to 1029 ms over the 3000 calls, so all fall in one window and just
  // the first 20 get through, though every one after the first would be a replacement.
  for (int i = 0; i < 3000; ++i) shown += r.admit(1000 + static_cast<std::uint64_t>(i) / 100, "t", "", "same") ? 1 : 0;
  EXPECT_EQ(shown, 20);
  model::NotifyLimiter f;
  f.admit(0, "t", "", "x");
  // A tag is remembered no longer than the window: after 60,000 ms the notice counts as a new one
  // and replaces nothing.
  auto fresh = f.admit(60'000, "t", "", "x");
  EXPECT_FALSE(fresh->replaces);
  // A tag made up of control characters alone cleans down to no tag.
  auto ctl = f.admit(60'000, "t", "", "\x01\x02");
  EXPECT_EQ(ctl->tag, "");
  model::NotifyLimiter s;
  EXPECT_FALSE(s.admit(0, "   ", "", "k"));
  EXPECT_TRUE(s.admit(0, "x", "", "k")->replaces);
  // Line breaks are kept in the title and body, which are shown as text, but are removed from the
  // tag, which serves as a key.
  auto nl = s.admit(0, "a\nb", "c\nd", "e\nf");
  EXPECT_EQ(nl->title, "a\nb");
  EXPECT_EQ(nl->body, "c\nd");
  EXPECT_EQ(nl->tag, "ef");
}

TEST(WebAppNotices, TitleBadgesAndErrorTitles) {
  struct B {
    const char* title;
    std::optional<std::uint32_t> badge;
  } badges[] = {
      {"(3) Inbox", 3},        {"Inbox (1,234)", 1234},    {"[99+] Inbox", 99},
      {"\u2022 Chat", 0},      {"* Chat", 0},              {"*Chat", std::nullopt},
      {"(2024) Review", 2024}, {"Review (2024)", std::nullopt}, {"Inbox (12345)", 12345},
      {"Inbox (123456)", std::nullopt}, {"(0) Inbox", std::nullopt},
      {"Abcdefghijklm (5) x", std::nullopt}, {"Abcdefghijklm (5)", 5}, {"(12) and [3]", 12},
  };
  // A count is read at either end of the title, in round or square brackets, without its commas or
  // plus sign; with one at each end the first wins. A bullet or a star followed by a space means
  // news without a number, given as 0. Zero and six digits give nothing, and four digits at the
  // end are taken for a year: (2024) counts in front but not behind.
  for (const auto& b : badges) EXPECT_EQ(model::title_badge(b.title), b.badge) << b.title;
  struct N {
    const char* name;
    bool bad;
  } names[] = {
      {"", true},  {"   ", true}, {"404", true}, {"Error 404", true}, {"502 Bad Gateway", true},
      {"503 \u2013 Service Unavailable", true}, {"404 Club", false}, {"Shop (404 Not Found)", true},
      {"Not Found.", true}, {"Just a moment\u2026", true}, {"Not Found here", false},
      {"Sorry, this browser is not supported", true}, {"...", false}, {"Acme Mail", false},
  };
  // A status code is bad alone or with an error phrase, so 404 Club passes. A phrase must make up
  // the whole name, apart from closing punctuation: "Not Found." is bad and "Not Found here" is
  // not. An empty name is bad too.
  for (const auto& n : names) EXPECT_EQ(model::bad_site_name(n.name), n.bad) << n.name;
}

// The version is pasted in as raw JSON, so a case can tell the integer 2 from 2.0.
std::string file_of(const std::vector<std::string>& records, std::string_view version = "2") {
  std::string out = fmt::format(R"({{"version":{},"apps":[)", version);
  for (std::size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + records[i];
  return out + "]}";
}

// The text is handed over as the result of a read, so no file on disk is needed, and a failed read
// can be given in the same way.
AppsFile load_text(std::string text) { return AppsFile::load({AppsFile::Input::Text, std::move(text)}); }

TEST(WebAppsFile, Loading) {
  std::vector<std::string> seventy;
  // The ids run from w00 to w69. A list over the limit is cut and not refused: the first 64 stay
  // in order, so w63 is the last.
  for (int i = 0; i < 70; ++i) seventy.push_back(rec(fmt::format("w{:02}", i)));
  auto f = load_text(file_of(seventy));
  EXPECT_EQ(f.apps.size(), 64u);
  EXPECT_EQ(f.apps.back().id, "w63");
  EXPECT_FALSE(f.back_up);

  auto cut = file_of({rec("wa"), rec("wb")});
  // Half the text is no longer valid JSON. Nothing can be recovered, so the app list is empty, and
  // back_up asks for a copy before a save replaces the damaged file.
  cut.resize(cut.size() / 2);
  auto d = load_text(cut);
  EXPECT_TRUE(d.apps.empty());
  EXPECT_EQ(d.notice, "The web apps list was damaged \u2014 a copy was kept as webapps.json.bak");
  EXPECT_TRUE(d.back_up);

  // The apps of a newer format still load, but read_only carries the reason not to save: write()
  // puts out version 2 and would lose whatever the newer format added.
  auto v3 = load_text(file_of({rec("wa")}, "3"));
  EXPECT_EQ(v3.apps.size(), 1u);
  EXPECT_EQ(v3.read_only,
            "The web apps list was written by a newer kivo (format 3) \u2014 update kivo; changes are not saved meanwhile");

  // Just the integer 2 is the current format. 2.0 is another kind of JSON number and is treated
  // like an old file.
  auto v20 = load_text(file_of({rec("wa")}, "2.0"));
  EXPECT_TRUE(v20.back_up && v20.rewrite && v20.migrated);

  // A file without a version is an old one: it is copied, rewritten and its apps moved to storage
  // of their own, which is why the user is told to sign in again.
  auto none = load_text(R"({"apps":[)" + rec("wa") + "," + rec("wb") + "]}");
  EXPECT_TRUE(none.back_up && none.rewrite && none.migrated);
  EXPECT_EQ(none.notice, "Web apps were moved to per-install storage: sign in to each app once more");
  // An old file with no apps is still brought to the new format, but nobody has to sign in again,
  // so there is no notice.
  auto empty_old = load_text(R"({"apps":[]})");
  EXPECT_TRUE(empty_old.back_up && empty_old.rewrite);
  EXPECT_FALSE(empty_old.migrated || empty_old.notice);

  // A bare array is an older form of the list, with url in the place of startUrl. Where a record
  // has both, startUrl wins. The missing scope is filled in on loading.
  auto bare = load_text(R"([{"id":"wa","name":"A","url":"https://a.example/x/y"},)"
                        R"({"id":"wb","name":"B","url":"https://b.example/u","startUrl":"https://b.example/own"}])");
  ASSERT_EQ(bare.apps.size(), 2u);
  EXPECT_EQ(bare.apps[0].start_url, "https://a.example/x/y");
  EXPECT_EQ(bare.apps[0].scope, "https://a.example/");
  EXPECT_EQ(bare.apps[1].start_url, "https://b.example/own");
  EXPECT_TRUE(bare.rewrite);

  // The first record with an id wins, so the one named Second is dropped. The bad zoom costs just
  // its own record, and wc after it still loads.
  auto dup = load_text(file_of({rec("wa"), rec("wa", R"(,"name":"Second")"), rec("wb", R"(,"zoom":null)"), rec("wc")}));
  ASSERT_EQ(dup.apps.size(), 2u);
  EXPECT_EQ(dup.apps[0].name, "App wa");
  EXPECT_EQ(dup.apps[1].id, "wc");

  // A blank file is an empty list and not a damaged one, so no copy is asked for.
  EXPECT_TRUE(load_text(" \n ").apps.empty());
  EXPECT_FALSE(load_text(" \n ").back_up);
  // A failed read must not pass for an empty list: the next save would then overwrite apps that
  // are still in the file.
  auto failed = AppsFile::load({AppsFile::Input::ReadFailure, "Permission denied"});
  EXPECT_EQ(failed.read_only, "The web apps list can't be read (Permission denied) \u2014 changes are not saved");
}

TEST(WebAppsFile, ListOperationsAndGolden) {
  AppsFile f;
  for (int i = 0; i < 64; ++i) {
    WebApp a;
    a.id = fmt::format("w{:02}", i);
    a.name = "N";
    a.start_url = "https://n.example/";
    ASSERT_TRUE(f.add(a));
  }
  WebApp extra;
  extra.id = "wzz";
  extra.name = "Z";
  extra.start_url = "https://z.example/";
  // The list is already full, so a valid app with a new id is turned away and the list stays as it
  // was.
  EXPECT_EQ(f.add(extra).error(), "at most 64 web apps");
  EXPECT_EQ(f.apps.size(), 64u);
  AppsFile g;
  WebApp nameless = extra;
  // Adding cleans the record first, and a name of spaces alone leaves none.
  nameless.name = "  ";
  EXPECT_EQ(g.add(nameless).error(), "invalid web app (needs a name and an http(s) address)");
  ASSERT_TRUE(g.add(extra));
  EXPECT_EQ(g.add(extra).error(), "duplicate web app id");

  WebApp mail;
  mail.id = "wmail";
  mail.name = "Mail";
  mail.account = "Work";
  mail.start_url = "https://mail.example/";
  WebApp mail2 = mail;
  mail2.id = "wmail2";
  mail2.account.reset();
  // This name is the same text as the label of the first app, made from its name and account. The
  // lookups below must therefore choose between two matches.
  mail2.name = "Mail \u00B7 Work";
  ASSERT_TRUE(g.add(mail));
  ASSERT_TRUE(g.add(mail2));
  EXPECT_EQ(g.find("web:wzz")->id, "wzz");
  // The text is trimmed and compared without regard to case. Both apps carry this label, and the
  // one earlier in the list is returned. The bare name finds it too, and an id is found behind the
  // web: prefix.
  EXPECT_EQ(g.find("  mail \u00B7 WORK ")->id, "wmail");
  EXPECT_EQ(g.find("mail")->id, "wmail");
  EXPECT_EQ(g.find("nothing"), nullptr);
  // An unknown id and a repeated one are skipped. Apps that aren't mentioned follow in their old
  // order, so no app is lost: wmail2, then wzz, then wmail.
  g.reorder({"wmail2", "nope", "wmail2"});
  ASSERT_EQ(g.apps.size(), 3u);
  EXPECT_EQ(g.apps[0].id, "wmail2");
  EXPECT_EQ(g.apps[1].id, "wzz");

  AppsFile r;
  WebApp bad = extra;
  bad.id = "wbad";
  bad.name = "404 Not Found";
  bad.start_url = "https://www.acme.example/";
  WebApp user = bad;
  user.id = "wuser";
  user.name_source = model::NameSource::User;
  ASSERT_TRUE(r.add(bad));
  ASSERT_TRUE(r.add(user));
  EXPECT_EQ(r.repair_names(), std::vector<std::string>{"wbad"});
  EXPECT_EQ(r.apps[0].name, "Acme");
  EXPECT_EQ(r.apps[1].name, "404 Not Found");

  AppsFile w;
  WebApp gold;
  gold.id = "w0123456789ab";
  gold.name = "Acme Mail";
  gold.start_url = "https://mail.acme.example/inbox";
  gold.theme_color = "#112233";
  gold.shortcuts = {{"Compose", "https://mail.acme.example/compose"}};
  gold.installed_at = 1700000000000;
  gold.session = model::AppSession::profile("work");
  ASSERT_TRUE(w.add(gold));
  // Adding has filled in the scope, and the install time, too large for 32 bits, is written in
  // full. The layout is fixed to the character, so a new or moved key shows up here as a change of
  // the file format.
  EXPECT_EQ(w.write(), R"({
  "version": 2,
  "apps": [
    {
      "id": "w0123456789ab",
      "name": "Acme Mail",
      "startUrl": "https://mail.acme.example/inbox",
      "scope": "https://mail.acme.example/",
      "extraScopes": [],
      "icon": null,
      "themeColor": "#112233",
      "backgroundColor": null,
      "manifestUrl": null,
      "shortcuts": [
        {
          "name": "Compose",
          "url": "https://mail.acme.example/compose"
        }
      ],
      "account": null,
      "catalog": null,
      "lastUrl": null,
      "restoreLast": true,
      "notifications": true,
      "background": false,
      "zoom": 1.0,
      "installedAt": 1700000000000,
      "session": {
        "kind": "profile",
        "id": "work"
      }
    }
  ]
})");
  // What is written reads back as equal records, so a load and save loses nothing.
  EXPECT_EQ(AppsFile::parse(w.write()).apps, w.apps);
  EXPECT_EQ(AppsFile().write(), "{\n  \"version\": 2,\n  \"apps\": []\n}");
}

TEST(WebAppCatalog, GoldenAndTemplates) {
  std::string ids;
  // An ordered array keeps the keys as each entry adds them; the plain json type would sort them
  // and the texts below would not match.
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const auto& e : manifest::catalog()) all.push_back(e.to_ordered());
  EXPECT_EQ(all.size(), 19u);
  EXPECT_EQ(all[0].dump(), R"({"id":"linear","name":"Linear","startUrl":"https://linear.app/","scope":"https://linear.app/","color":"#5e6ad2","category":"Work"})");
  // An entry whose address has a {site} placeholder also carries the label and hint for asking the
  // user to fill it in; the linear entry above has neither.
  EXPECT_EQ(all[1].dump(),
            R"({"id":"jira","name":"Jira","startUrl":"https://{site}.atlassian.net/jira","scope":"https://{site}.atlassian.net/",)"
            R"("color":"#0c66e4","category":"Work","siteLabel":"Atlassian site","siteHint":"your-team"})");
  // The whole catalogue against its golden copy.
  std::ifstream golden(std::filesystem::path(__FILE__).parent_path() / "golden" / "catalog.json");
  std::string want((std::istreambuf_iterator<char>(golden)), {});
  EXPECT_EQ(all.dump(2) + "\n", want);
  for (const auto& e : all) ids += e["id"].get<std::string>() + " ";
  EXPECT_EQ(ids,
            "linear jira confluence notion github gitlab figma slack teams discord whatsapp gmail gcal outlook "
            "chatgpt claude sentry vercel todoist ");
  const char* tmpl = "https://{site}.atlassian.net/jira";
  // A whole pasted address is accepted: spaces, scheme and path are dropped, and the first label
  // of the host is taken in lower case.
  EXPECT_EQ(*manifest::fill_site(tmpl, std::string(" https://Acme.tools.example/jira ")), "https://acme.atlassian.net/jira");
  EXPECT_EQ(*manifest::fill_site(tmpl, std::string("acme")), "https://acme.atlassian.net/jira");
  EXPECT_EQ(*manifest::fill_site("https://{org}.sentry.io/", std::string("acme")), "https://acme.sentry.io/");
  // The name has to work as one label of a host name: no underscore, no dash at either end, not
  // empty and at most 63 characters, so 64 is one too many.
  for (const std::string& bad : std::vector<std::string>{"my_team", "-acme", "acme-", "", std::string(64, 'a')})
    EXPECT_EQ(manifest::fill_site(tmpl, bad).error(), "enter the site name (letters, digits and dashes)") << bad;
  EXPECT_EQ(*manifest::fill_site("https://linear.app/", std::nullopt), "https://linear.app/");
  // A template without a placeholder ignores the site name, so even an unusable one is no error.
  EXPECT_EQ(*manifest::fill_site("https://linear.app/", std::string("my_team")), "https://linear.app/");
  // The {site} and {org} placeholders are all filled with the same name, wherever they stand, and
  // repeated schemes in front of it are all stripped.
  EXPECT_EQ(*manifest::fill_site("https://{site}.a.example/{org}/{site}", std::string("HTTPS://http://Team")),
            "https://team.a.example/team/team");
  // The entry is found through any of its own hosts, and the others come back in catalogue order.
  // An address equal to the scope is left out.
  EXPECT_EQ(manifest::service_extras("https://www.notion.so/"),
            (std::vector<std::string>{"https://notion.so/", "https://www.notion.com/"}));
  EXPECT_EQ(manifest::service_extras("https://notion.so/"),
            (std::vector<std::string>{"https://www.notion.so/", "https://www.notion.com/"}));
  EXPECT_EQ(manifest::service_extras("https://www.notion.so/deep/"),
            (std::vector<std::string>{"https://www.notion.so/", "https://notion.so/", "https://www.notion.com/"}));
  EXPECT_EQ(manifest::service_extras("https://teams.microsoft.com/"),
            (std::vector<std::string>{"https://teams.live.com/", "https://*.live.com/"}));
  EXPECT_TRUE(manifest::service_extras("https://nobody.example/").empty());
  // The wildcard pattern two entries share never makes either match on its own.
  EXPECT_TRUE(manifest::service_extras("https://login.live.com/").empty());
  // The scope's own host appears here for the same reason: /mail/ is narrower than the address in
  // the catalogue.
  EXPECT_EQ(manifest::service_extras("https://outlook.live.com/mail/"),
            (std::vector<std::string>{"https://outlook.office.com/", "https://outlook.live.com/", "https://*.live.com/",
                                      "https://outlook.office365.com/"}));
  EXPECT_TRUE(manifest::service_extras("not a url").empty());
  EXPECT_TRUE(manifest::service_extras("https://acme.sentry.io/").empty());
  EXPECT_TRUE(manifest::service_extras("https://acme.atlassian.net/").empty());
}

}  // namespace
}  // namespace kivo::webapps

// The developer tools' own rules: emulation changes and their description, request routes,
// cookie and storage-state checks, saved page names, the console query, the HAR document and
// the paged PDF plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "../support/windowless_app.hpp"
#include "browser/devlog/devlog.hpp"
#include "browser/devtools/devtools.hpp"
#include "browser/print/print.hpp"

namespace kivo::browser {
namespace {

using devtools::Emulation;
using devtools::EmulationChange;
using nlohmann::json;

// Each row must pass EmulationChange::read first, so what is tested is the refusal made later by
// changed. A single bad field refuses the whole change: the valid “dark” in the second row does
// not save it from the bad media. With two bad fields the message is about colorScheme, not
// userAgent.
TEST(Emulation, ChangesAreCheckedExactlyAndTheFirstRefusalWins) {
  // An empty error means that a refusal is required but its wording is left open. The row that
  // uses it is the user agent of 514 characters, which has the slash that “MyBot” lacks and is
  // still refused.
  struct Case {
    json change;
    std::string error;
  };
  // Words are compared by exact case, so “Dark” and “Chrome” are refused. The quoted value is the
  // trimmed one: "  Chrome  " is reported as “Chrome”, without its spaces.
  const Case cases[] = {
      {{{"colorScheme", "Dark"}}, "colorScheme is light, dark or system (got “Dark”)"},
      {{{"colorScheme", "dark"}, {"media", "tv"}}, "media is screen or print (got “tv”)"},
      {{{"colorScheme", "x"}, {"userAgent", "y"}}, "colorScheme is light, dark or system (got “x”)"},
      {{{"reducedMotion", "less"}}, "reducedMotion is reduce, no-preference or system (got “less”)"},
      {{{"userAgent", "  Chrome  "}},
       "userAgent is default, chrome, firefox, edge, iphone-safari, ipad-safari, android-chrome or a whole user agent "
       "string (got “Chrome”)"},
      {{{"userAgent", "MyBot"}},
       "userAgent is default, chrome, firefox, edge, iphone-safari, ipad-safari, android-chrome or a whole user agent "
       "string (got “MyBot”)"},
      {{{"userAgent", std::string(513, 'a') + "/"}}, ""},
      {{{"deviceScaleFactor", 0.5}}, "deviceScaleFactor is 1 to 4, or 0 for the screen's (got 0.5)"},
      {{{"deviceScaleFactor", 5}}, "deviceScaleFactor is 1 to 4, or 0 for the screen's (got 5)"},
      // Every digit, never an exponent: a tiny value is not shown as the 0 that would be accepted.
      {{{"deviceScaleFactor", 1e-7}}, "deviceScaleFactor is 1 to 4, or 0 for the screen's (got 0.0000001)"},
      {{{"deviceScaleFactor", 0.1234567}}, "deviceScaleFactor is 1 to 4, or 0 for the screen's (got 0.1234567)"},
      {{{"deviceScaleFactor", -2.5e20}}, "deviceScaleFactor is 1 to 4, or 0 for the screen's (got -250000000000000000000)"},
  };
  for (const auto& c : cases) {
    auto change = EmulationChange::read(c.change);
    ASSERT_TRUE(change) << c.change.dump();
    // Every row starts from a default Emulation, so no row depends on what an earlier one stored.
    auto r = Emulation{}.changed(*change);
    ASSERT_FALSE(r) << c.change.dump();
    if (!c.error.empty()) EXPECT_EQ(r.error(), c.error);
  }
}

// A change is read from an object or from an array of exactly six values in the table's order; a
// field of the wrong JSON type is told as the reader tells any record's, without the field's name
// before it; null and absent leave a field alone.
TEST(Emulation, AChangeIsAnObjectAndAWrongTypeIsTheReadersOwnMessage) {
  // For arrays the length is judged before the elements: five values are refused for their number
  // even though each has a fitting type. No type is converted to please a field, so the integer 1
  // is not a boolean and the text "2" is not a number.
  const std::pair<json, std::string> refused[] = {
      {json::array({"dark", nullptr, true, nullptr, nullptr}), "invalid length 5, expected struct EmulationChange with 6 elements"},
      {json::array(), "invalid length 0, expected struct EmulationChange with 6 elements"},
      {json::array({nullptr, nullptr, "yes", nullptr, nullptr, nullptr}), "invalid type: string \"yes\", expected a boolean"},
      {json("dark"), "invalid type: string \"dark\", expected struct EmulationChange"},
      {json(3), "invalid type: integer `3`, expected struct EmulationChange"},
      {{{"offline", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {{{"offline", 1}}, "invalid type: integer `1`, expected a boolean"},
      {{{"colorScheme", true}}, "invalid type: boolean `true`, expected a string"},
      {{{"reducedMotion", 2}}, "invalid type: integer `2`, expected a string"},
      {{{"media", json::array()}}, "invalid type: sequence, expected a string"},
      {{{"userAgent", json::object()}}, "invalid type: map, expected a string"},
      {{{"deviceScaleFactor", "2"}}, "invalid type: string \"2\", expected f64"},
  };
  for (const auto& [given, message] : refused) {
    auto got = EmulationChange::read(given);
    ASSERT_FALSE(got) << given.dump();
    EXPECT_EQ(got.error(), message) << given.dump();
  }
  // In the array form the position alone names the field: index 0 is the colour scheme, 2 is
  // offline and 5 is the device scale factor. Moving a field in the table would silently change
  // what such an array means. The integer 2 is accepted as the double 2.0.
  auto six = EmulationChange::read(json::array({"dark", nullptr, true, nullptr, nullptr, 2}));
  ASSERT_TRUE(six) << six.error();
  EXPECT_EQ(six->color_scheme, "dark");
  EXPECT_EQ(six->offline, true);
  EXPECT_EQ(six->device_scale_factor, 2.0);
  // The unknown key zoom is ignored rather than refused, and null leaves the optional empty, so a
  // caller can tell “not mentioned” from a value such as false or 0.
  auto kept = EmulationChange::read({{"colorScheme", nullptr}, {"offline", nullptr}, {"deviceScaleFactor", 2}, {"zoom", 3}});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_FALSE(kept->color_scheme);
  EXPECT_FALSE(kept->offline);
  EXPECT_EQ(kept->device_scale_factor, 2.0);
}

TEST(Emulation, AcceptedChangesStoreAndDescribe) {
  // The user agent is trimmed before it is matched and stored. “system” is not stored as a word:
  // it empties the field, which is why media has no value afterwards.
  auto e = Emulation{}.changed(*EmulationChange::read({{"userAgent", "  chrome  "}, {"media", "system"}, {"deviceScaleFactor", 4}}));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->user_agent, "chrome");
  EXPECT_FALSE(e->media);
  // Only fields that differ from the default are written, so media and offline are missing here.
  // The integer 4 comes out as 4.0 because the field is held as a double.
  EXPECT_EQ(e->to_json().dump(), R"({"userAgent":"chrome","deviceScaleFactor":4.0})");
  // A change is applied on top of the emulation it is called on, so the scale factor 4 from before
  // is still set here. The description says only “custom” for a whole agent string, while
  // ua_string gives the string itself.
  auto custom = e->changed(*EmulationChange::read({{"userAgent", "Agent/1.0"}}));
  EXPECT_EQ(custom->describe()["userAgent"], "custom");
  EXPECT_EQ(custom->ua_string(), "Agent/1.0");
  // Both remaining settings are reset at once: “safari” ends the custom agent and 0 ends the scale
  // factor of 4. is_default holds only if neither leaves a trace, so a stored 0 or a stored word
  // would fail here.
  auto off = custom->changed(*EmulationChange::read({{"userAgent", "safari"}, {"deviceScaleFactor", 0}}));
  EXPECT_TRUE(off->is_default());
  auto d = Emulation{}.changed(*EmulationChange::read({{"colorScheme", "dark"}}))->describe();
  EXPECT_EQ(d.dump(), Emulation{.color_scheme = "dark"}.describe().dump());
  // A colour scheme reaches the page as reduced motion does: alone or with it, the one note on
  // preference queries, once.
  for (const auto& e : {d, Emulation{.color_scheme = "dark", .reduced_motion = "reduce"}.describe(),
                        Emulation{.reduced_motion = "reduce"}.describe()}) {
    auto note = e["covers"].get<std::string>();
    // Notes are joined with a space, so " reducedMotion:" with its leading space could only match
    // a second copy of the note. That makes the search a test for duplicates which the first copy,
    // at position 0, cannot trip.
    EXPECT_TRUE(note.starts_with("reducedMotion: matchMedia") && note.find(" reducedMotion:") == std::string::npos) << note;
  }
  // A pixel ratio alone adds no note.
  EXPECT_FALSE(Emulation{.device_scale_factor = 2.0}.describe().contains("covers"));
  // The description's members go out in ascending order of their names.
  std::vector<std::string> names;
  // The order matters here because to_json does not sort: it writes userAgent before
  // deviceScaleFactor. The description therefore has an order of its own, and a new member has to
  // keep it.
  auto described = Emulation{.color_scheme = "dark", .user_agent = "edge", .device_scale_factor = 2.0}.describe();
  for (const auto& [name, value] : described.items()) names.push_back(name);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << fmt::format("{}", fmt::join(names, ","));
  auto three = Emulation{}.changed(*EmulationChange::read({{"media", "print"}, {"offline", true}, {"userAgent", "edge"}}))->describe();
  auto covers = three["covers"].get<std::string>();
  // The notes stand in a fixed order: offline, userAgent, media print. The space before the last
  // two names ties the match to the start of a later note instead of a mention inside another one.
  auto o = covers.find("offline:"), u = covers.find(" userAgent:"), m = covers.find(" media print:");
  EXPECT_TRUE(o == 0 && u != std::string::npos && m != std::string::npos && u < m) << covers;
  // Unlike to_json, the page's arguments name every one of their keys even when unset, with null
  // for no override and a real false for offline. The user agent and the scale factor are not
  // among them.
  EXPECT_EQ(Emulation{}.page_args().dump(), R"({"colorScheme":null,"media":null,"offline":false,"reducedMotion":null})");
}

TEST(Routes, ArgumentsBecomeARouteOrTheirRefusal) {
  // The arguments are id, url, answer, method, status, headers, body and times. The url is trimmed
  // and the method is put in capitals. With no answer named, the body makes this a fulfill route,
  // and its status falls back to 200.
  auto r = devtools::route_from(3, "  */api/*  ", std::nullopt, "post", std::nullopt, std::nullopt, "x", 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->to_json().dump(), R"({"id":3,"url":"*/api/*","action":"fulfill","method":"POST","status":200,"body":"x","times":2})");
  // With nothing to answer with, the same missing answer means block. The default action thus
  // depends on whether a reply was described.
  EXPECT_EQ(devtools::route_from(1, "a", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt)->action, "block");
  // A blocked request has no reply, so the valid 404 is dropped instead of stored. It is still
  // checked first: the block route with status 700 below is refused.
  auto blocked = devtools::route_from(1, "a", "block", std::nullopt, 404, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_FALSE(blocked->status);
  // The body bound is 1024 × 1024 = 1,048,576 bytes, and the row here has exactly one byte more. A
  // url of spaces counts as empty after trimming, and the answer word must match in case.
  const std::pair<Result<devtools::Route>, std::string> refused[] = {
      {devtools::route_from(1, "  ", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
       "url: a glob (https://example.com/api/*), /regex/ or text the URL contains"},
      {devtools::route_from(1, "a", "Fulfill", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
       "answer is fulfill or block (got “Fulfill”)"},
      {devtools::route_from(1, "a", "block", std::nullopt, 700, std::nullopt, std::nullopt, std::nullopt), "status is 200–599"},
      {devtools::route_from(1, "a", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string(1'048'577, 'x'),
                            std::nullopt),
       "body is larger than 1024 kB"},
  };
  for (const auto& [got, text] : refused) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), text);
  }
  // Routes depend on the kind of session: a clean one may have them, one that belongs to a project
  // may not.
  EXPECT_TRUE(devtools::route_allowed(model::SessionSpec::clean()));
  EXPECT_FALSE(devtools::route_allowed(model::SessionSpec::project("/p")));
}

// A new document of the tab gets the list as the page call's arguments, every route with its
// keys in the route's own order rather than sorted.
TEST(Routes, ANewDocumentGetsEachRouteInItsOwnKeyOrder) {
  // The headers are given as x-b, then a, in a plain json object, which sorts its keys; they
  // therefore come out as a, then x-b. Only the route's own members keep their written order. The
  // header value 1 stays a number.
  auto mock = devtools::route_from(1, "*/api/*", std::nullopt, "get", 404, json{{"x-b", "2"}, {"a", 1}}, "{}", 3);
  auto gone = devtools::route_from(2, "/track/", "block", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt);
  ASSERT_TRUE(mock && gone);
  // The result is compared as text because parsing it would lose the very order under test. Unset
  // members are left out, so the block route shrinks to id, url and action.
  EXPECT_EQ(devtools::routes_args({*mock, *gone}),
            R"({"routes":[{"id":1,"url":"*/api/*","action":"fulfill","method":"GET","status":404,)"
            R"("headers":{"a":1,"x-b":"2"},"body":"{}","times":3},{"id":2,"url":"/track/","action":"block"}]})");
  // An empty list still yields the routes key with an empty array, so the receiver gets the same
  // shape whether or not there are routes.
  EXPECT_EQ(devtools::routes_args({}), R"({"routes":[]})");
}

TEST(Cookies, OneHttpOnlyCookieIsCheckedForTheTabsOwnSite) {
  auto plan = [](std::string host, bool https, std::string name, std::optional<std::string> domain,
                 std::optional<std::string> path = std::nullopt, std::optional<std::string> same = std::nullopt) {
    // Only the fields under test are set; the value, the secure flag and the max age keep the
    // defaults of HttpOnlyArgs.
    devtools::HttpOnlyArgs a;
    a.host = host;
    a.page_https = https;
    a.name = name;
    a.domain = domain;
    a.path = path;
    a.same_site = same;
    return devtools::plan_http_only(a);
  };
  // A given domain is trimmed and lowered but keeps its leading dot, the form that covers
  // subdomains. Without one the cookie gets the bare host, as the next check shows. The parent
  // example.com is allowed for a page on shop.example.com.
  EXPECT_EQ(plan("shop.example.com", true, "id", "  .Example.com ")->domain, ".example.com");
  EXPECT_EQ(plan("shop.example.com", true, "id", std::nullopt)->domain, "shop.example.com");
  // When the caller says nothing about Secure, the page's scheme decides: set on https, not set on
  // http.
  EXPECT_TRUE(plan("shop.example.com", true, "id", std::nullopt)->secure);
  EXPECT_FALSE(plan("h.test", false, "id", std::nullopt)->secure);
  // A blank domain is none: a __Host- cookie takes it as host-only.
  EXPECT_EQ(plan("h.test", true, "__Host-id", "  ")->domain, "h.test");
  // A __Host- name forbids naming a domain at all, even the tab's own host. " . " is refused too:
  // it is not blank after trimming, so it counts as a given domain, whereas two spaces count as
  // none.
  const std::pair<Result<devtools::StoreCookie>, std::string> refused[] = {
      {plan("h.test", true, "a b", std::nullopt), "“a b” is not a cookie name (no spaces, =, ; or control characters)"},
      {plan("example.com", true, "id", "shop.example.com"),
       "shop.example.com is not this tab's site (example.com): kivo writes cookies only for the tab's own site (a "
       "hard limit) — open a page of shop.example.com and write them there"},
      {plan("h.test", true, "id", std::nullopt, "x"), "path x must start with /"},
      {plan("h.test", false, "id", std::nullopt, std::nullopt, "None"),
       "a Secure cookie (SameSite=None, __Secure- / __Host- names) needs an https page"},
      {plan("h.test", true, "__Host-id", std::nullopt, "/app"), "a __Host- cookie has no domain and path /"},
      {plan("h.test", true, "__Host-id", "h.test"), "a __Host- cookie has no domain and path /"},
      {plan("h.test", true, "__Host-id", " . "), "a __Host- cookie has no domain and path /"},
      {plan("h.test", true, "id", std::nullopt, std::nullopt, "lazy"), "sameSite is Lax, Strict or None (got “lazy”)"},
  };
  for (const auto& [got, text] : refused) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), text);
  }
  EXPECT_TRUE(devtools::cookie_of_site("127.0.0.1", "127.0.0.1"));
  // An IP address has no parent domain, so it must match as a whole. Plain suffix matching would
  // accept 0.0.1 for 10.0.0.1.
  EXPECT_FALSE(devtools::cookie_of_site("10.0.0.1", "0.0.1"));
  EXPECT_FALSE(devtools::cookie_of_site("shop.example.com", "com"));
  EXPECT_TRUE(devtools::cookie_of_site("shop.example.com", ".Example.COM."));
  // The relation runs one way only: a page may write for its own host or a parent of it, not for a
  // host below it.
  EXPECT_FALSE(devtools::cookie_of_site("example.com", "shop.example.com"));
  // A suffix of more than one label is never a cookie's domain: the site sits one label below it.
  EXPECT_FALSE(devtools::cookie_of_site("shop.example.co.uk", "co.uk"));
  EXPECT_TRUE(devtools::cookie_of_site("shop.example.co.uk", "example.co.uk"));
  // github.io counts as a suffix just like co.uk, since its subdomains belong to different users.
  // Allowing it would let one user's page set cookies for all the others.
  EXPECT_FALSE(devtools::cookie_of_site("me.github.io", "github.io"));
}

TEST(Cookies, AStorageStateIsReadIntoCookiesAndOwnOriginEntries) {
  // The first cookie gathers tolerated oddities: an empty value, a domain with capitals and a
  // trailing dot, a path without a slash and the expiry -1. The second belongs to another site.
  // One storage entry has no name, and the second origin differs from the tab's only by a capital
  // letter.
  json state = {{"cookies", {{{"name", "a"}, {"value", ""}, {"domain", ".H.test."}, {"path", "api"}, {"expires", -1}},
                             {{"name", "b"}, {"value", "1"}, {"domain", "other.test"}}}},
                {"origins", {{{"origin", "http://h.test:8/"}, {"localStorage", {{{"name", "k"}, {"value", "v"}}, {{"value", "x"}}}}},
                             {{"origin", "http://H.test:8"}, {"localStorage", {{{"name", "z"}}}}}}}};
  // The last argument marks a guest, who takes only cookies of the tab's own site; the same state
  // read with false further down keeps both. Cookies left out are listed by name and domain so
  // that the answer can report them.
  auto guest = devtools::plan_storage_state(state, "http://h.test:8", true);
  ASSERT_TRUE(guest) << guest.error();
  ASSERT_EQ(guest->cookies.size(), 1u);
  EXPECT_EQ(guest->cookies[0].domain, ".h.test");
  // A storage state is read more leniently than a single cookie: the path “api” becomes / here,
  // while plan_http_only refuses the path “x”. The expiry -1 stands for a session cookie and so
  // leaves expires empty.
  EXPECT_EQ(guest->cookies[0].path, "/");
  EXPECT_FALSE(guest->cookies[0].expires);
  EXPECT_EQ(guest->skipped_cookies, std::vector<std::string>{"b (other.test)"});
  EXPECT_EQ(guest->entries, (std::vector<std::pair<std::string, std::string>>{{"k", "v"}}));
  EXPECT_EQ(guest->skipped_origins, std::vector<std::string>{"http://H.test:8"});
  EXPECT_EQ(devtools::plan_storage_state(state, "http://h.test:8", false)->cookies.size(), 2u);
  EXPECT_EQ(devtools::plan_storage_state(json("[1]"), "", false).error(),
            "pass state: {cookies: [...], origins: [...]} (Playwright's storage state)");
  // The message carries the index of the failing cookie, so a caller can find it in a long list.
  // The triple braces build an array with one object in it; with two, the json library would build
  // a bare object.
  EXPECT_EQ(devtools::plan_storage_state(json({{"cookies", {{{"name", ""}}}}}), "", false).error(),
            "cookies[0] needs a name, a value and a domain (no ; or control characters)");
}

// The shared rules at their edges: a tab's site, cookie names, SameSite words, values, paths,
// Secure on http and https pages, max ages, and a storage state's text, shape and bound.
TEST(Cookies, TheRulesAtTheirEdges) {
  EXPECT_FALSE(devtools::site_host("file:///tmp/a.html"));
  EXPECT_FALSE(devtools::site_host("about:blank"));
  EXPECT_FALSE(devtools::site_host("not a url"));
  // The host is returned without its port and without the brackets an IPv6 address has in a URL.
  // URLs with no web host give no value at all, as the checks above show.
  EXPECT_EQ(devtools::site_host("https://[::1]:8443/x"), "::1");
  // The last literal is split in two because a hex escape runs on through every hex digit: "\xA0b"
  // would take the b as part of the escape. Its bytes are a no-break space, which is refused like
  // an ordinary one.
  for (const char* bad : {"a b", "a=b", "a,b", "a;b", "a\tb", "a\xC2\xA0" "b"}) EXPECT_FALSE(devtools::cookie_token_ok(bad)) << bad;
  EXPECT_TRUE(devtools::cookie_token_ok("__Host-id"));
  // The outer star unwraps the result and leaves an optional. A missing word means lax, while the
  // word None gives an empty optional, so the two must not be confused. Words are trimmed and
  // matched in any case.
  EXPECT_EQ(*devtools::same_site_of(std::nullopt), std::optional<std::string>("lax"));
  EXPECT_EQ(*devtools::same_site_of(" NONE "), std::optional<std::string>());
  EXPECT_EQ(*devtools::same_site_of("Strict"), std::optional<std::string>("strict"));

  auto plan = [](bool https, std::string name, std::optional<bool> secure = std::nullopt, std::string value = "v",
                 std::optional<std::string> path = std::nullopt, std::optional<double> max_age = std::nullopt) {
    devtools::HttpOnlyArgs a;
    // Host and clock are fixed, so an expiry can be worked out by hand: now is 1000, and a max age
    // of 60 gives 1060.
    a.host = "h.test";
    a.page_https = https;
    a.name = std::move(name);
    a.value = std::move(value);
    a.secure = secure;
    a.path = std::move(path);
    a.max_age = max_age;
    a.now = 1000;
    return devtools::plan_http_only(a);
  };
  const std::string needs_https = "a Secure cookie (SameSite=None, __Secure- / __Host- names) needs an https page";
  EXPECT_TRUE(plan(true, "id", std::nullopt, std::string(4096, 'x')));
  EXPECT_EQ(plan(true, "id", std::nullopt, std::string(4097, 'x')).error(), "a cookie value has no ; or control characters and at most 4096 bytes");
  EXPECT_EQ(plan(true, "id", std::nullopt, "a;b").error(), "a cookie value has no ; or control characters and at most 4096 bytes");
  EXPECT_TRUE(plan(true, "id", std::nullopt, ""));
  EXPECT_EQ(plan(true, "id", std::nullopt, "v", "  ")->path, "/");
  EXPECT_EQ(plan(false, "id", true).error(), needs_https);
  EXPECT_EQ(plan(false, "__Secure-id").error(), needs_https);
  EXPECT_FALSE(plan(false, "id")->secure);
  // Three sources decide Secure on an https page: by default it is on, an explicit false turns it
  // off, and a __Secure- name turns it on again over that false.
  EXPECT_TRUE(plan(true, "id")->secure);
  EXPECT_FALSE(plan(true, "id", false)->secure);
  EXPECT_TRUE(plan(true, "__Secure-id", false)->secure);
  EXPECT_EQ(plan(true, "__Host-id")->domain, "h.test");
  // A negative max age is cut to zero, which gives 1000 and not 995: the cookie expires at once.
  // NaN is refused because no expiry could be computed from it.
  EXPECT_EQ(plan(true, "id", std::nullopt, "v", std::nullopt, -5)->expires, 1000.0);
  EXPECT_EQ(plan(true, "id", std::nullopt, "v", std::nullopt, 60)->expires, 1060.0);
  EXPECT_FALSE(plan(true, "id")->expires);
  EXPECT_EQ(plan(true, "id", std::nullopt, "v", std::nullopt, std::nan(""))
                .error(),
            "maxAge is a number of seconds");

  // A state as the text of an object reads like the object; other texts fail with their own words.
  json one = {{"cookies", {{{"name", "a"}, {"value", "1"}, {"domain", "h.test"}}}}};
  // json(one.dump()) is a JSON string holding the text, not the parsed object, so this goes
  // through the reader's own parsing step.
  EXPECT_EQ(devtools::plan_storage_state(json(one.dump()), "https://h.test", true)->cookies.size(), 1u);
  EXPECT_EQ(devtools::plan_storage_state(json("[1]"), "", false).error(),
            "pass state: {cookies: [...], origins: [...]} (Playwright's storage state)");
  auto torn = devtools::plan_storage_state(json("{"), "", false);
  EXPECT_TRUE(torn.error().starts_with("state is not JSON (parse error at line 1")) << torn.error();
  // A number past a double's range is a reading failure too, answered rather than thrown.
  auto huge = devtools::plan_storage_state(json(R"({"cookies":[{"name":"a","value":"","domain":"x.com","expires":1e999}]})"), "", false);
  ASSERT_FALSE(huge.has_value());
  EXPECT_TRUE(huge.error().starts_with("state is not JSON (")) << huge.error();
  // Once its dots are stripped, the domain "..." has nothing left, so it counts as missing.
  EXPECT_EQ(devtools::plan_storage_state(json({{"cookies", {{{"name", "a"}, {"value", "1"}, {"domain", "..."}}}}}), "", false).error(),
            "cookies[0] needs a name, a value and a domain (no ; or control characters)");
  // A guest's cookie of another site is left out, but its bad sameSite still fails the load.
  json other = {{"cookies", {{{"name", "a"}, {"value", "1"}, {"domain", "other.test"}, {"sameSite", "lazy"}}}}};
  // Each cookie is checked before the site filter sorts it out. Swapping these steps would let a
  // malformed state load partly without a word.
  EXPECT_EQ(devtools::plan_storage_state(other, "https://h.test", true).error(), "cookies[0]: sameSite is Lax, Strict or None (got “lazy”)");
  // With no origin of its own every origin is skipped and a guest takes no cookie.
  json both = {{"cookies", {{{"name", "a"}, {"value", "1"}, {"domain", "h.test"}, {"sameSite", "None"}}}},
               {"origins", {{{"origin", "https://h.test"}, {"localStorage", {{{"name", "k"}}}}}}}};
  // An empty origin matches nothing, so the load still succeeds and both items are listed as
  // skipped. The SameSite=None cookie is valid in itself and is left out only for its site.
  auto none = devtools::plan_storage_state(both, "", true);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->cookies.empty());
  EXPECT_EQ(none->skipped_cookies, std::vector<std::string>{"a (h.test)"});
  EXPECT_EQ(none->skipped_origins, std::vector<std::string>{"https://h.test"});
  auto clean = devtools::plan_storage_state(both, "https://h.test", false);
  ASSERT_TRUE(clean) << clean.error();
  EXPECT_TRUE(clean->cookies[0].secure);  // SameSite=None is always Secure
  // An entry without a value is kept with an empty one, whereas an entry without a name is
  // dropped.
  EXPECT_EQ(clean->entries, (std::vector<std::pair<std::string, std::string>>{{"k", ""}}));
  // The bound counts what is loaded: 2,000 cookies and 1,000 entries pass, one entry more fails.
  auto big = [](std::size_t entries) {
    // The lists start as explicit empty arrays so that push_back can fill them. Each entry has
    // only a name, which is enough for it to be loaded and therefore counted.
    json s = {{"cookies", json::array()}, {"origins", {{{"origin", "https://h.test"}, {"localStorage", json::array()}}}}};
    for (int i = 0; i < 2000; ++i) s["cookies"].push_back({{"name", fmt::format("c{}", i)}, {"value", "1"}, {"domain", "h.test"}});
    for (std::size_t i = 0; i < entries; ++i) s["origins"][0]["localStorage"].push_back({{"name", fmt::format("k{}", i)}});
    return devtools::plan_storage_state(s, "https://h.test", false);
  };
  // Cookies and entries share one bound: 2000 + 1000 is exactly 3000 and passes, 2000 + 1001 is
  // one too many.
  EXPECT_TRUE(big(1000));
  EXPECT_EQ(big(1001).error(), "at most 3000 cookies and storage entries in one load");
}

// The engine here reaches no cookie store and no isolated world: whatever they are given, the
// native operations answer their refusals and touch nothing.
TEST(Cookies, TheNativeOperationsRefuseWhateverTheyAreGiven) {
  testing::WindowlessApp app;
  const std::string tab = "bt00000000000001";
  // This cookie is complete and well formed, so a refusal cannot be put down to its contents.
  devtools::StoreCookie sid;
  sid.name = "sid", sid.value = "v", sid.domain = "shop.example.com", sid.path = "/", sid.http_only = true;
  // A generic lambda is used because the operations may return different result types. Success
  // becomes the word “accepted”, so an unexpected success shows up as a plain text mismatch and
  // error() is not called on a result that has none.
  auto error_of = [](const auto& r) { return r ? std::string("accepted") : r.error(); };
  const std::string writing = "writing HttpOnly cookies is not available on Linux in this version of kivo";
  const std::string deleting = "deleting HttpOnly cookies is not available on Linux in this version of kivo";
  const std::string isolated = R"(world: "isolated" is not available on Linux in this version of kivo — use world: "page")";
  // Even an empty list of cookies gets the refusal. Answering success because there is nothing to
  // write would tell a caller that the feature exists.
  const std::pair<std::string, std::string> cases[] = {
      {error_of(devtools::store_set(app, tab, {})), writing},
      {error_of(devtools::store_set(app, tab, {sid})), writing},
      {error_of(devtools::store_delete(app, tab, "shop.example.com", "sid", std::nullopt, std::nullopt)), deleting},
      {error_of(devtools::store_delete(app, tab, "shop.example.com", "sid", "/app", ".example.com")), deleting},
      {error_of(devtools::eval_isolated(std::chrono::seconds(20), app, tab, "document.title", true)), isolated},
      {error_of(devtools::eval_isolated(std::chrono::seconds(20), app, tab, "1", false)), isolated},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // The refusals must also leave no event behind in the application.
  EXPECT_TRUE(app.events.empty());
}

TEST(SavedPages, NamesComeFromTheTitleHostOrPage) {
  // Characters such as / : ? become spaces, runs of spaces shrink to one and the ends are trimmed.
  // Leading dots go, so the file is not hidden. An empty result falls back to the host without its
  // port, then to “page”. In the long row the cut falls within " yz", and no space is left before
  // the extension.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"  a/b: c?  ", "http://h/", "a b c.html"},
      {"", "http://h.test:8/x", "h.test.html"},
      {"", "about:blank", "page.html"},
      {"...hidden", "", "hidden.html"},
      {"...", "", "page.html"},
      {std::string(79, 'x') + " yz", "", std::string(79, 'x') + ".html"},
  };
  for (const auto& [title, url, name] : cases) EXPECT_EQ(print::file_name(title, url, "html"), name) << title;
  EXPECT_TRUE(print::parse_format("pdf"));
  // Format words are matched by exact case, so “PDF” is refused although “pdf” parses. The message
  // sends the caller to the separate PDF operation.
  EXPECT_EQ(print::parse_format("PDF").error(), "format is webarchive or html (got “PDF”); a PDF is browser.pdf");
  EXPECT_EQ(*print::parse_shot("fullPage"), print::ShotKind::Full);
  // The answer names the file as text even where the folder's bytes are not UTF-8.
  print::Saved saved{std::filesystem::path("/tmp/d\xffl/a b.html"), "0123", 7};
  auto answer = saved.to_json();
  EXPECT_EQ(answer["path"], "/tmp/d\xef\xbf\xbdl/a b.html");
  EXPECT_EQ(answer["name"], "a b.html");
  // The json library throws when it writes a string that is not valid UTF-8. The lone byte ff must
  // therefore already be a replacement character in the answer.
  EXPECT_NO_THROW((void)answer.dump());
}

TEST(Reader, ReadsWebAndFilePagesOnly) {
  // The scheme decides and its case does not matter. The list's type is spelled out because auto
  // cannot deduce a type from nested braces.
  for (auto [address, ok] : std::initializer_list<std::pair<const char*, bool>>{
           {"http://h.test/a", true},
           {"https://h.test/", true},
           {"file:///tmp/a.html", true},
           {"HTTPS://H.TEST/", true},
           {"about:blank", false},
           {"data:text/html,<p>x</p>", false},
           {"ftp://h.test/", false},
           {"not an address", false},
           {"", false},
       })
    EXPECT_EQ(reader::readable(address), ok) << address;
  EXPECT_EQ(reader::reader_args().dump(), R"({"maxChars":400000,"mode":"article"})");
}

TEST(ConsoleQuery, LevelsPatternSinceAndLimit) {
  // push_console numbers the lines through seq, so the five lines below get 1 to 5. The since
  // checks rely on these numbers.
  std::deque<ConsoleLine> ring;
  std::uint64_t seq = 0;
  for (auto [level, text] : {std::pair{"log", "Grüße"}, {"warn", "w"}, {"error", "e"}, {"log", "x"}, {"info", "ālpha Ճանաչ"}})
    push_console(ring, seq, level, text, std::nullopt, std::nullopt, 1);
  auto texts = [&](devlog::ConsoleQuery q) {
    std::vector<std::string> out;
    // The query returns pointers to lines inside the ring, so the texts are copied out here.
    // Adding or removing lines while holding such pointers could leave them dangling.
    for (const auto* l : devlog::console_query(ring, q)) out.push_back(l->text);
    return out;
  };
  using V = std::vector<std::string>;
  // The plural “warnings” is a threshold: it takes warnings and errors. The list “warn,log” in the
  // next check names exact levels, and so leaves the error out.
  EXPECT_EQ(texts({.level = " Warnings "}), (V{"w", "e"}));
  EXPECT_EQ(texts({.level = "warn,log"}), (V{"Grüße", "w", "x"}));
  EXPECT_EQ(texts({.level = "ERROR"}), (V{"e"}));
  // A level list that names nothing matches nothing; it is not treated as if no level had been
  // given.
  EXPECT_EQ(texts({.level = ","}), V{});
  // Letters are lowered one by one, with no folding of one letter into two: “GRÜSSE” becomes
  // “grüsse”, which does not occur in “grüße”.
  EXPECT_EQ(texts({.pattern = "GRÜSSE"}), V{});
  EXPECT_EQ(texts({.pattern = "GRÜ"}), (V{"Grüße"}));
  // Letters of every script are lowered, not only Latin-1, Greek and Cyrillic.
  EXPECT_EQ(texts({.pattern = "ĀLPHA ՃԱՆ"}), (V{"ālpha Ճանաչ"}));
  EXPECT_EQ(texts({.since = 3}), (V{"x", "ālpha Ճանաչ"}));
  EXPECT_EQ(texts({.since = 4}), (V{"ālpha Ճանաչ"}));
  EXPECT_EQ(texts({.since = 5}), V{});
  // A limit of 0 is raised to 1, and the limit keeps the newest lines, not the oldest.
  EXPECT_EQ(texts({.limit = 0}), (V{"ālpha Ճանաչ"}));
}

TEST(Har, EntriesBecomeAHar12Document) {
  devlog::NetLog log;
  // This request is only started and gets no response, so its entry must be written as pending.
  // The query string packs in a plus sign, a secret name, an empty part and a name without a
  // value.
  log.record({{"rid", "d-1"}, {"phase", "start"}, {"kind", "fetch"}, {"method", "POST"},
              {"url", "http://h/api?a=1&b=x+y&token=s&&d"}, {"started", 1700000000123.0},
              {"reqBody", "{\"password\":\"x\"}"}},
             1);
  // A response without an earlier start still creates an entry of its own.
  log.record({{"rid", "d-r1"}, {"phase", "res"}, {"kind", "img"}, {"url", "http://h/p.png"}, {"started", 1}}, 1);
  auto doc = devlog::har(log.query({}), "9.9");
  EXPECT_EQ(doc["log"]["version"], "1.2");
  EXPECT_EQ(doc["log"]["creator"]["version"], "9.9");
  const auto& fetch = doc["log"]["entries"][0];
  // started is in milliseconds since the epoch: 1700000000123 is 2023-11-14 22:13:20 UTC plus 123
  // ms, and the fraction has to survive.
  EXPECT_EQ(fetch["startedDateTime"], "2023-11-14T22:13:20.123Z");
  // Redaction reaches into the JSON body and hides only the password's value, leaving the body's
  // shape readable. No content type was recorded, so mimeType is an empty string and not a guess.
  EXPECT_EQ(fetch["request"]["postData"]["text"], "{\"password\":\"(redacted)\"}");
  EXPECT_EQ(fetch["request"]["postData"]["mimeType"], "");
  // The plus decodes to a space, the token's value is hidden, the empty part between && is dropped
  // and d gets an empty value. The raw string needs the delimiter j because its text contains )"
  // after “redacted”, which would end a plain one.
  EXPECT_EQ(fetch["request"]["queryString"].dump(),
            R"j([{"name":"a","value":"1"},{"name":"b","value":"x y"},{"name":"token","value":"(redacted)"},{"name":"d","value":""}])j");
  // Without a response the status is 0 and the wait is -1, HAR's mark for a timing that does not
  // apply. The _state member tells such an entry from a finished one.
  EXPECT_EQ(fetch["response"]["status"], 0);
  EXPECT_EQ(fetch["timings"]["wait"], -1.0);
  EXPECT_EQ(fetch["_state"], "pending");
  EXPECT_EQ(doc["log"]["entries"][1]["comment"], "timing only: kivo sees the bodies and headers of fetch / XHR");

  // Escapes that spell no UTF-8 read as replacement characters, and the document still writes.
  devlog::NetLog odd;
  // %FF and %FE are each an invalid byte and give one replacement character apiece. %C3 opens a
  // two-byte sequence that is not completed, and here it stands in a name instead of a value.
  odd.record({{"rid", "d-2"}, {"phase", "start"}, {"kind", "xhr"}, {"method", "GET"}, {"url", "http://h/?q=%FF%FEa&n%C3"},
              {"started", 0}},
             1);
  odd.record({{"rid", "d-3"}, {"phase", "start"}, {"kind", "fetch"}, {"method", "GET"}, {"url", "no scheme?a=1"}, {"started", 5}}, 1);
  auto odd_doc = devlog::har(odd.query({}), "9.9");
  const auto& bytes = odd_doc["log"]["entries"][0];
  // The entry is built by hand and its start time is left at the default, which is written as the
  // epoch. Its error text takes the place of the status text, and the Location header becomes
  // redirectURL.
  devlog::NetEntry epoch;
  epoch.kind = "img";
  epoch.error = "net::ERR_FAILED";
  epoch.res_headers = devlog::Json{{"Location", "/next"}};
  // The entry is copied out with plain auto because the document is a temporary: a reference into
  // it would dangle after this line.
  auto at_epoch = devlog::har({&epoch}, "9.9")["log"]["entries"][0];
  EXPECT_EQ(at_epoch["startedDateTime"], "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(at_epoch["response"]["statusText"], "net::ERR_FAILED");
  EXPECT_EQ(at_epoch["response"]["redirectURL"], "/next");
  EXPECT_FALSE(at_epoch["request"].contains("postData"));
  // A page's absurd size is written as the largest HAR number, never wrapped to a negative.
  devlog::NetEntry huge;
  huge.kind = "fetch";
  // The size fields are checked against the largest signed 64-bit number. A plain conversion of
  // this unsigned maximum would give -1, which HAR uses for “unknown”.
  huge.size = std::numeric_limits<std::uint64_t>::max();
  auto big = devlog::har({&huge}, "9.9")["log"]["entries"][0];
  EXPECT_EQ(big["response"]["content"]["size"], std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(big["response"]["bodySize"], std::numeric_limits<std::int64_t>::max());
  // The literal is broken before the a for the same reason as any hex escape followed by a hex
  // digit: "\xBDa" would read as one escape.
  EXPECT_EQ(bytes["request"]["queryString"].dump(),
            "[{\"name\":\"q\",\"value\":\"\xEF\xBF\xBD\xEF\xBF\xBD" "a\"},{\"name\":\"n\xEF\xBF\xBD\",\"value\":\"\"}]");
  EXPECT_NO_THROW((void)odd_doc.dump());
  // A URL that cannot be parsed gives no query parameters even though it contains ?a=1, and the
  // URL itself is kept as it was recorded.
  EXPECT_TRUE(odd_doc["log"]["entries"][1]["request"]["queryString"].empty());
  EXPECT_EQ(odd_doc["log"]["entries"][1]["request"]["url"], "no scheme?a=1");
}

TEST(PagedPdf, SheetsAvoidCuttingLines) {
  // The paper name is trimmed and its case ignored. Letter is 612 × 792 points, so a margin of 36
  // on each side leaves 540 × 720 for the page.
  auto paper = print::Paper::parse(" Letter ", false, 36);
  ASSERT_TRUE(paper);
  auto layout = print::Layout::from_json({{"width", 800}, {"height", 1500}, {"spans", {{1000, 1100}, {1050, 1080}}}});
  ASSERT_TRUE(layout);
  auto plan = print::plan(*layout, *paper);
  ASSERT_TRUE(plan);
  // The scale fits the width: 540 / 800 = 0.675. A sheet then holds 720 / 0.675, about 1066.7 px,
  // which falls inside the merged span from 1000 to 1100. The cut moves up to 1000, and the
  // remaining 500 px fit on a second sheet.
  EXPECT_DOUBLE_EQ(plan->scale, 0.675);
  ASSERT_EQ(plan->pages.size(), 2u);
  EXPECT_DOUBLE_EQ(plan->pages[0].second, 1000);
  EXPECT_EQ(print::Paper::parse("b5", false, std::nullopt).error(), "paper is a4, letter, legal, a3, a5 (got “b5”)");
  EXPECT_EQ(print::Paper::parse(std::nullopt, false, 144.5).error(), "margin is 0–144 points (got 144.5)");
  EXPECT_EQ(print::Paper::parse("A4", true, std::nullopt)->width, 841.89);
  EXPECT_EQ(print::Layout::from_json({{"width", "9"}}).error(), "the page reported no width");
  // At the largest scale of 0.75 a letter sheet holds 960 px, so 1e7 px would need more than
  // 10,000 sheets. The bound turns this into an error before a plan is returned.
  auto tall = print::Layout::from_json({{"width", 200}, {"height", 1e7}});
  EXPECT_EQ(print::plan(*tall, *paper).error(),
            "the page would take more than 500 letter pages — save it without paginated (one long page)");

  // Where each sheet ends: letter, margin 36, 800 px wide gives sheets of 720 / 0.675 px.
  const double sheet = 720 / 0.675;
  // sheets is the total count and first_cut the bottom of the first sheet, both in page pixels and
  // not in points.
  struct Case {
    const char* what;
    json layout;
    double first_cut;
    std::size_t sheets;
  };
  // In the second row the block's top at 100 px lies above 40 % of the sheet, about 427 px; moving
  // the cut there would waste most of the sheet. In the last row the sheets end at 700, at about
  // 1066.3 and at 2000: the break ignored in the row before now lies well inside the second sheet
  // and does cut.
  const Case cases[] = {
      {"shorter than a sheet", {{"width", 800}, {"height", 500}}, 500, 1},
      {"a tall block in the first 40 % is cut where the sheet ends", {{"width", 800}, {"height", 3000}, {"spans", {{100, 2000}}}}, sheet, 3},
      {"a line straddling the end moves the cut to its top", {{"width", 800}, {"height", 2000}, {"spans", {{1060, 1075}}}}, 1060, 2},
      {"breaks 1 px below the top or within 0.5 px of the end are ignored", {{"width", 800}, {"height", 2000}, {"forced", {sheet - 0.4, 1}}}, sheet, 2},
      {"a break in between cuts there", {{"width", 800}, {"height", 2000}, {"forced", {sheet - 0.4, 700, 1}}}, 700, 3},
  };
  for (const auto& c : cases) {
    auto planned = print::plan(*print::Layout::from_json(c.layout), *paper);
    ASSERT_TRUE(planned) << c.what;
    // The count is asserted, not merely expected, because the next lines index the first and last
    // page.
    ASSERT_EQ(planned->pages.size(), c.sheets) << c.what;
    EXPECT_NEAR(planned->pages[0].second, c.first_cut, 1e-9) << c.what;
    EXPECT_EQ(planned->pages.back().second, c.layout["height"].get<double>()) << c.what;
    // Each sheet starts exactly where the one before ended, so no strip of the page is lost or
    // printed twice.
    for (std::size_t i = 1; i < planned->pages.size(); i++) EXPECT_EQ(planned->pages[i].first, planned->pages[i - 1].second);
  }
  // Overlapping lines merge; lines that only touch stay apart; empty or upside-down pairs go.
  auto spans = print::Layout::from_json({{"width", 1}, {"height", 1}, {"spans", {{20, 30}, {10, 20}, {30, 30}, {40, 35}, {50, 60}, {55, 70}, {"a", 1}}}});
  // The pairs arrive unsorted and leave sorted. 50–60 and 55–70 become 50–70, while 10–20 and
  // 20–30 stay two, since a cut at 20 splits neither. 30–30, 40–35 and the pair with a text are
  // dropped without failing the layout.
  EXPECT_EQ(spans->spans, (std::vector<std::pair<double, double>>{{10, 20}, {20, 30}, {50, 70}}));
  // A narrow page is never enlarged: a4 at 0.75 pt/px; exactly 500 sheets plan, 501 do not.
  auto a4 = *print::Paper::parse(std::nullopt, false, std::nullopt);
  EXPECT_EQ(a4.name, "a4");
  EXPECT_EQ(a4.margin, 36);
  const double a4_sheet = (841.89 - 72) / 0.75;
  // An A4 sheet holds (841.89 − 72) / 0.75, about 1026.5 px. The heights stay 1 px under and 10 px
  // over 500 such sheets, so rounding cannot tip either case.
  auto five_hundred = print::plan(*print::Layout::from_json({{"width", 200}, {"height", 500 * a4_sheet - 1}}), a4);
  ASSERT_TRUE(five_hundred) << five_hundred.error();
  EXPECT_EQ(five_hundred->scale, 0.75);
  EXPECT_EQ(five_hundred->pages.size(), 500u);
  EXPECT_FALSE(print::plan(*print::Layout::from_json({{"width", 200}, {"height", 500 * a4_sheet + 10}}), a4));
  // The margin range includes its ends: 144 is accepted here, 144.5 was refused above.
  EXPECT_TRUE(print::Paper::parse("a5", false, 144));
  EXPECT_EQ(print::Paper::parse("a5", false, -1).error(), "margin is 0–144 points (got -1)");
  for (const json& width : {json(0), json(-5), json(nullptr)})
    EXPECT_EQ(print::Layout::from_json({{"width", width}, {"height", 10}}).error(), "the page reported no width") << width;
  EXPECT_EQ(print::Layout::from_json({{"width", 10}}).error(), "the page reported no height");
}

TEST(PagedPdf, LayoutLinksKeepTheCompleteEntriesInOrder) {
  // This entry is complete although its width is 0 and its y is negative: the reader asks for
  // numbers, not sensible ones. The extra key is ignored.
  json entry = {{"href", "https://a.test/"}, {"x", 12}, {"y", -3.5}, {"w", 0}, {"h", 4}, {"extra", true}};
  json links = json::array({entry, 5, {{"href", "x"}, {"x", 1}, {"y", 1}, {"w", 1}}, {{"href", ""}, {"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}},
                            {{"href", "s"}, {"x", "12"}, {"y", 1}, {"w", 1}, {"h", 1}}, {{"Href", "c"}, {"x", 1}, {"y", 1}, {"w", 1}, {"h", 1}},
                            entry});
  auto layout = print::Layout::from_json({{"width", 10}, {"height", 10}, {"links", links}});
  ASSERT_TRUE(layout);
  // Of the seven elements three remain: the first, the one with an empty href and the last. The
  // bare 5, the entry without h, the one whose x is text and the one with “Href” are left out. The
  // first and last are equal, so duplicates are kept.
  ASSERT_EQ(layout->links.size(), 3u);
  EXPECT_EQ(layout->links[0].href, "https://a.test/");
  EXPECT_DOUBLE_EQ(layout->links[0].x, 12.0);
  EXPECT_DOUBLE_EQ(layout->links[0].y, -3.5);
  EXPECT_EQ(layout->links[1].href, "");
  EXPECT_EQ(layout->links[2].href, "https://a.test/");
  // Links are optional to a layout: a missing list or one of the wrong shape gives no links and
  // does not fail the page.
  for (const json& odd : {json(nullptr), json::object(), json("links"), json::array()})
    EXPECT_TRUE(print::Layout::from_json({{"width", 10}, {"height", 10}, {"links", odd}})->links.empty());
  for (const json& href : {json(nullptr), json(7)})
    EXPECT_FALSE(print::Link::from_json({{"href", href}, {"x", 1}, {"y", 1}, {"w", 1}, {"h", 1}})) << href;
  // The reader sets no bound of its own.
  json five_thousand = json::array();
  for (int i = 0; i < 5000; i++) five_thousand.push_back(entry);
  EXPECT_EQ(print::Layout::from_json({{"width", 10}, {"height", 10}, {"links", five_thousand}})->links.size(), 5000u);
  // Planning carries the links over in full, including the one with no width. Even for a page only
  // 10 px wide the scale stops at 0.75.
  auto plan = print::plan(*layout, *print::Paper::parse(std::nullopt, false, std::nullopt));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->links.size(), 3u);
  EXPECT_DOUBLE_EQ(plan->scale, 0.75);
}

}  // namespace
}  // namespace kivo::browser

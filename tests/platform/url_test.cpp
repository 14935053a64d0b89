// The URL parser against Node's URL as the oracle: every address of the table must give the
// same parts, or be refused by both.
#include "platform/url/url.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/temp_dir.hpp"

namespace kivo::url {
namespace {

const std::vector<std::string> kAddresses = {
    // Plain and default ports.
    "https://example.com", "https://example.com:443/", "http://example.com:80/a", "http://example.com:443/",
    "https://example.com:8443/x?y#z", "ws://h:80/", "wss://h:443/", "ftp://h:21/f", "http://h:0/", "http://h:65535/",
    "http://h:65536/", "http://h:00080/", "http://h:8a/", "http://h:/", "https://EXAMPLE.COM/Path",
    "HTTPS://Example.Com:443", "http://localhost:5173/app", "http://example.com./", "http://a..b/",
    // User names and passwords.
    "https://user:pass@Example.com/", "https://user@example.com/", "https://:pass@example.com/",
    "https://u:p@h:443/", "https://a@b@c/", "https://a:b:c@h/", "https://us er:p w@h/", "http://@h/",
    "http://:@h/", "https://u%40x:p%3Ay@h/", "http://user@/", "https://ü:ß@h/",
    // International names.
    "https://Bücher.de/", "https://faß.de/", "https://日本語。jp/", "https://☕.com/", "https://xn--nxasmq6b.com/",
    "https://xn--a.com/", "https://ÉXAMPLE.com/", "https://ﬁ.com/", "https://١٢٣.com/", "https://a--b.com/",
    "https://-x.com/", "https://x_y.com/", "https://%65xample.com/", "https://ex%41mple.com/", "https://e%zz.com/",
    "https://a%2Fb.com/", "https://ａｂｃ．com/", "https://münchen.de:8080/ü?ü#ü",
    // Numbers as hosts.
    "http://127.0.0.1/", "http://0x7f.1/", "http://2130706433/", "http://0177.0.0.1/", "http://1.2.3.4.5/",
    "http://256.0.0.1/", "http://1.2.3/", "http://999999999999/", "http://1.2.3.4./", "http://0x/", "http://09/",
    "http://1.0x/", "http://foo.09/", "http://[::1]/", "http://[::1]:8080/x", "http://[2001:DB8::1]/",
    "http://[0:0:0:0:0:0:0:1]/", "http://[1:0:0:2:0:0:0:3]/", "http://[::ffff:1.2.3.4]/", "http://[::1/",
    "http://[1::2::3]/", "http://[g::1]/",
    // file: addresses.
    "file:///etc/hosts", "file://localhost/etc/hosts", "file://host/share/x", "file:///C:/x", "file:///c|/x/../y",
    "file:/x", "file:x", "file://", "file:///a/./b/../c", "FILE:///A",
    // Opaque paths and other schemes.
    "mailto:Someone@Example.com", "data:text/plain,hello world", "javascript:alert(1)", "about:blank",
    "blob:https://example.com/uuid", "blob:file:///x", "foo://Host/Path", "foo://h:99/", "foo:/a/../b",
    "foo://", "urn:isbn:123", "tel:+1 555", "view-source:https://x.com/", "chrome://settings",
    "sc://ñ/", "sc://a b/", "git+ssh://git@h.com/r.git",
    // Paths, queries and fragments.
    "https://h/a/./b/../c/%2e%2E/d", "https://h/a b/<>\"`{}|^", "https://h/?a b'<>\"#f g`<>", "foo://h/?a'b",
    "https://h/\\a\\b", "foo://h/\\a", "https://h/#", "https://h/?", "https://h/%7e", "https://h/é?é#é",
    "  https://h/ \t", "https://h/a\tb\nc", "https:h/x", "https:/h/x", "https:\\\\h\\x", "//h/x", "/x", "",
    "https://", "https://h/\x01", "http://h/😀",
    // Corners of the rules.
    "web+demo:/.//not-a-host/", "non-special:/a/..//", "http://[::127.0.0.1]/", "http://[1:2:3:4:5:6:1.2.3.4]/",
    "http://[::1.2.3]/", "http://4294967295/", "http://4294967296/", "http://1.2.3.09/", "http://foo.0x4/",
    "http://xn--53h.com/", "http://a\u0301.com/", "http://\u0301a.com/", "http://a%00b/", "http://%30%78%37%66.1/",
    "file:///C:/../..", "file://C|/", "file:\\\\//", "http://&a:foo(b]c@d:2/", "http://::@c@d:2",
    "http:@:www.example.com", "https://ex\u00ADample.com/", "https://x.xn--/",
};

std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ::pclose(f);
  return out;
}

TEST(Url, AgreesWithNode) {
  ASSERT_GE(kAddresses.size(), 100u);
  testing::TempDir dir;
  {
    std::ofstream(dir / "in.json") << nlohmann::json(kAddresses).dump();
  }
  auto text = run("node " KIVO_SOURCE_DIR "/tests/platform/url_oracle.mjs " + (dir / "in.json").string());
  auto expected = nlohmann::json::parse(text);
  ASSERT_EQ(expected.size(), kAddresses.size());
  for (std::size_t i = 0; i < kAddresses.size(); ++i) {
    const auto& want = expected[i];
    auto got = parse(kAddresses[i]);
    if (want.is_null()) {
      EXPECT_FALSE(got.has_value()) << kAddresses[i] << " gave " << (got ? got->href() : "");
      continue;
    }
    ASSERT_TRUE(got.has_value()) << kAddresses[i] << ": " << got.error();
    nlohmann::json mine = {
        {"href", got->href()},         {"origin", got->origin()},     {"protocol", got->protocol()},
        {"username", got->username},   {"password", got->password},   {"host", got->host_port()},
        {"hostname", got->hostname()}, {"port", got->port_text()},    {"pathname", got->pathname()},
        {"search", got->search()},     {"hash", got->hash()},
    };
    EXPECT_EQ(mine, want) << kAddresses[i];
    // A serialisation reads back as itself.
    auto again = parse(got->href());
    ASSERT_TRUE(again.has_value()) << got->href();
    EXPECT_EQ(again->href(), got->href());
  }
}

TEST(Url, ResolvesAgainstABase) {
  auto base = parse("https://u:p@h.com/a/b/c?q#f");
  ASSERT_TRUE(base.has_value());
  struct Case {
    const char* ref;
    const char* href;
  };
  const Case cases[] = {
      {"d", "https://u:p@h.com/a/b/d"},         {"../d", "https://u:p@h.com/a/d"},
      {"/d", "https://u:p@h.com/d"},            {"//x.org/y", "https://x.org/y"},
      {"?z", "https://u:p@h.com/a/b/c?z"},      {"#g", "https://u:p@h.com/a/b/c?q#g"},
      {"", "https://u:p@h.com/a/b/c?q"},        {"http://o/", "http://o/"},
      {"https:d", "https://u:p@h.com/a/b/d"},   {"../../../../d", "https://u:p@h.com/d"},
  };
  for (const auto& c : cases) {
    auto got = parse(c.ref, &*base);
    ASSERT_TRUE(got.has_value()) << c.ref;
    EXPECT_EQ(got->href(), c.href) << c.ref;
  }
  auto opaque = parse("mailto:x");
  EXPECT_FALSE(parse("y", &*opaque).has_value());
  EXPECT_EQ(parse("#t", &*opaque)->href(), "mailto:x#t");
}

// A refusal names the fault alone, without a prefix of its own, so that the address field can
// show it as it stands and callers can put their own words before it.
TEST(Url, RefusalsNameTheFault) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {"https://example.com:99999", "invalid port number"},
      {"https://example.com:8a/", "invalid port number"},
      {"example.com", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@/x", "empty host"},
      {"https://:80/", "empty host"},
      {"https://ex ample.com/", "invalid domain character"},
      {"https://a%25b.com/", "invalid domain character"},
      {"foo://a<b/", "invalid domain character"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[zz]/", "invalid IPv6 address"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"file://1.2.3.999/x", "invalid IPv4 address"},
      {"https://xn--/", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    auto got = parse(c.text);
    ASSERT_FALSE(got.has_value()) << c.text << " read as " << got->href();
    EXPECT_EQ(got.error(), c.why) << c.text;
  }
  auto opaque = parse("mailto:x");
  ASSERT_TRUE(opaque.has_value());
  auto relative = parse("y", &*opaque);
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error(), "relative URL with a cannot-be-a-base base");
}

// An address that was read prints to a text that reads back as the same address; hosts that
// only GLib's converter encodes are where this broke ("&" beside a Syriac letter became an
// xn-- label the checking step then refused).
TEST(Url, PrintedAddressesReadBack) {
  for (const char* text : {"wss:&\xdc\x87apm:844/", "https://\xd8\xa7&b/", "https://a&\xd7\x90/",
                           "https://b\xc3\xbccher.example/", "https://x_y.example/"}) {
    auto first = parse(text);
    if (!first) continue;
    auto again = parse(first->href());
    ASSERT_TRUE(again.has_value()) << text << " printed as " << first->href();
    EXPECT_EQ(again->href(), first->href()) << text;
  }
}

TEST(Url, FormEncodesQueries) {
  EXPECT_EQ(form_urlencode("a b&c=d/é*-._~"), "a+b%26c%3Dd%2F%C3%A9*-._%7E");
  EXPECT_EQ(form_urlencode(""), "");
}

}  // namespace
}  // namespace kivo::url

// The rules of fetching a site's icons: media types decided by the bytes, and which servers
// count as private.
#include <gtest/gtest.h>

#include "webapps/inspect.hpp"
#include "webapps/webapps.hpp"

namespace kivo::webapps {
namespace {

TEST(SiteIcons, MediaTypes) {
  std::string png = "\x89PNG\r\n\x1a\n";
  struct C {
    std::string bytes;
    const char* declared;
    std::optional<std::string> mime;
  } cases[] = {
      {png + std::string(40, 'x'), "text/html", "image/png"},
      {std::string("\xFF\xD8\xFF") + std::string(40, 'x'), "text/html", "image/jpeg"},
      {"GIF89a" + std::string(40, 'x'), "", "image/gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + std::string(40, 'x'), "", "image/webp"},
      {std::string("\0\0\1\0", 4) + std::string(40, 'x'), "", "image/x-icon"},
      {"<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>", "text/plain", "image/svg+xml"},
      {"<!--" + std::string(600, ' ') + "--><svg/>", "image/svg+xml", std::nullopt},
      {std::string("BM\x36\x30\0\0", 6) + std::string(40, '\0'), "image/bmp", "image/bmp"},
      {"<!doctype html><html>Not found</html>" + std::string(40, ' '), "image/png", std::nullopt},
      {"\xEF\xBB\xBF{\"error\":\"nope\"}" + std::string(60, ' '), "image/png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(icon_mime(c.bytes, c.declared), c.mime) << c.bytes.substr(0, 12);
  SiteClient client;
  EXPECT_EQ(fetch_icon("data:image/png;base64,AAAA", client), "data:image/png;base64,AAAA");
  EXPECT_FALSE(fetch_icon("data:text/html;base64,AAAA", client));
}

TEST(SiteIcons, IconInputWording) {
  EXPECT_EQ(*icon_input("   "), "");
  EXPECT_EQ(icon_input("ftp://h/i.png").error(), "icon: give an http(s) image address or a data:image/\u2026;base64 URL");
  EXPECT_EQ(icon_input("data:").error(), "icon: a data:image/\u2026;base64 URL under 256 kB is expected");
}

TEST(SiteIcons, PrivateServers) {
  struct C {
    const char* ip;
    bool priv;
  } cases[] = {{"127.0.0.1", true},  {"10.1.2.3", true},  {"172.16.0.1", true},   {"172.32.0.1", false},
               {"192.168.1.1", true}, {"169.254.1.1", true}, {"100.64.0.1", true},  {"0.0.0.0", true},
               {"8.8.8.8", false},    {"::1", true},        {"fd00::1", true},      {"fe80::1", true},
               {"::ffff:10.0.0.1", true}, {"2001:4860::8888", false}, {"", true}};
  for (const auto& c : cases) EXPECT_EQ(private_address(c.ip), c.priv) << c.ip;
  // The first server decides for the rest of the inspection.
  SiteClient pub;
  auto r = pub.request("https://a.example/", 10);
  EXPECT_TRUE(r.allow_peer("8.8.8.8"));
  EXPECT_FALSE(r.allow_peer("127.0.0.1"));
  EXPECT_FALSE(pub.request("https://b.example/", 10).allow_peer("192.168.0.2"));
  SiteClient local;
  auto l = local.request("http://127.0.0.1/", 10);
  EXPECT_TRUE(l.allow_peer("127.0.0.1"));
  EXPECT_TRUE(local.request("http://10.0.0.2/", 10).allow_peer("10.0.0.2"));
  EXPECT_EQ(r.max_redirects, 8);
  EXPECT_EQ(r.byte_cap, 10u);
}

// What a site calls itself: an error page's title, or a name that only repeats the host
// without a manifest behind it, is no name; with neither name nor icon the site gave nothing.
TEST(SiteIdentity, NameAndIconFromTheInspection) {
  const std::string host_name = manifest::name_from_host("mail.acme.example");
  struct C {
    std::string name;
    bool manifest;
    std::optional<std::string> icon;
    std::string address;
    std::optional<std::string> kept;  // the name kept, when the identity is given
    std::string error;                // else the refusal
  } cases[] = {
      {host_name, false, std::nullopt, "https://mail.acme.example/in", std::nullopt,
       "mail.acme.example gave no name or icon (is the site reachable?)"},
      {host_name, true, std::nullopt, "https://mail.acme.example/in", host_name, ""},
      {"404 Not Found", false, "data:image/png;base64,AAAA", "https://mail.acme.example/", std::nullopt, ""},
      {"Update your browser to continue", true, std::nullopt, "https://mail.acme.example/", std::nullopt,
       "mail.acme.example gave no name or icon (is the site reachable?)"},
      {"  Acme Mail  ", false, std::nullopt, "https://mail.acme.example/", "Acme Mail", ""},
      {"", false, std::nullopt, "not an address", std::nullopt, " gave no name or icon (is the site reachable?)"},
  };
  for (const auto& c : cases) {
    manifest::Candidate cand;
    cand.name = c.name;
    cand.has_manifest = c.manifest;
    cand.icon = c.icon;
    auto id = identity_of(cand, c.address);
    if (!c.error.empty()) {
      ASSERT_FALSE(id) << c.name;
      EXPECT_EQ(id.error(), c.error);
      continue;
    }
    ASSERT_TRUE(id) << c.name << ": " << id.error();
    EXPECT_EQ(id->name, c.kept) << c.name;
    EXPECT_EQ(id->icon, c.icon) << c.name;
    EXPECT_EQ(id->has_manifest, c.manifest) << c.name;
  }
}

}  // namespace
}  // namespace kivo::webapps

// The rules of fetching a site's icons: media types decided by the bytes, and which servers
// count as private.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "browser/browser.hpp"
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

// A local server that answers each path with a fixed status, content type and body, one
// exchange per connection.
class IconServer {
 public:
  struct Answer {
    int status;
    std::string type;
    std::string body;
    // The length announced when it is not the body's own: a longer one makes the body break
    // off when the connection closes.
    std::optional<std::size_t> announced = std::nullopt;
  };
  explicit IconServer(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~IconServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        auto n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      auto start = req.find(' ') + 1;
      auto path = req.substr(start, req.find(' ', start) - start);
      auto it = answers_.find(path);
      Answer a = it == answers_.end() ? Answer{404, "text/plain", "not here, not anywhere at all"} : it->second;
      std::string out = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Type: " + a.type +
                        "\r\nContent-Length: " + std::to_string(a.announced.value_or(a.body.size())) +
                        "\r\nConnection: close\r\n\r\n" + a.body;
      for (std::size_t sent = 0; sent < out.size();) {
        auto n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }
  std::map<std::string, Answer> answers_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Fetched icons: the size limits on the bytes and on the data address, the bytes deciding
// the type over the header, the declared type read in lower case before its parameters, and
// text under an image type refused; every problem gives nothing.
TEST(SiteIcons, FetchedOverTheNetwork) {
  const std::string png = "\x89PNG\r\n\x1a\n";
  auto sized = [&](std::size_t n) { return png + std::string(n - png.size(), '\x01'); };
  IconServer server({
      {"/png31", {200, "image/png", sized(31)}},
      {"/png32", {200, "image/png", sized(32)}},
      {"/png196590", {200, "image/png", sized(196'590)}},
      {"/png196600", {200, "image/png", sized(196'600)}},
      {"/png300000", {200, "image/png", sized(300'000)}},
      {"/jpeg", {200, "text/html", std::string("\xFF\xD8\xFF", 3) + std::string(40, '\x02')}},
      {"/bmp", {200, "Image/BMP; q=1", std::string("BM", 2) + std::string(40, '\0')}},
      {"/error", {200, "image/png", "<!doctype html><title>Oops</title>" + std::string(40, ' ')}},
      {"/gone", {404, "image/png", sized(64)}},
  });
  struct C {
    const char* path;
    std::optional<std::string> mime;  // none: no icon
  } cases[] = {{"/png31", std::nullopt},  {"/png32", "image/png"},      {"/png196590", "image/png"},
               {"/png196600", std::nullopt}, {"/png300000", std::nullopt}, {"/jpeg", "image/jpeg"},
               {"/bmp", "image/bmp"},      {"/error", std::nullopt},      {"/gone", std::nullopt}};
  for (const auto& c : cases) {
    SiteClient client;
    auto icon = fetch_icon(server.url(c.path), client);
    if (!c.mime) {
      EXPECT_FALSE(icon) << c.path;
      continue;
    }
    ASSERT_TRUE(icon) << c.path;
    EXPECT_TRUE(icon->starts_with("data:" + *c.mime + ";base64,")) << c.path << ": " << icon->substr(0, 40);
  }
  SiteClient client;
  EXPECT_EQ(fetch_icon(server.url("/png32"), client), "data:image/png;base64," + browser::b64(sized(32)));
  // Whatever went wrong, the agent is told where no image was found, the address as parsed.
  EXPECT_EQ(icon_input(server.url("/gone")).error(), "icon: no image under 256 kB at " + server.url("/gone"));
  EXPECT_EQ(icon_input("  " + server.url("")).error(), "icon: no image under 256 kB at " + server.url("/"));
  EXPECT_TRUE(icon_input(server.url("/png32"))->starts_with("data:image/png;base64,"));
}

// A page fetch that fails before the answer names the address it could not reach; one whose
// body breaks off after the head is named by the read's own error alone.
TEST(SiteIcons, PageFetchFailuresAreNamedByWhenTheyHappened) {
  IconServer server({
      {"/page", {200, "text/html", "<title>Hi</title>"}},
      {"/cut", {200, "text/html", "<html><head><title>Cu", 5000}},
      {"/broken", {200, "text/html", "<title>A\xE2\x82" "B\xF0\x9F\x98</title>"}},
  });
  SiteClient client;
  auto page = fetch_page(client, server.url("/page"), 2'097'152);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->text, "<title>Hi</title>");
  // Each broken sequence, however many of its bytes came, reads as one U+FFFD.
  auto broken = fetch_page(client, server.url("/broken"), 2'097'152);
  ASSERT_TRUE(broken) << broken.error();
  EXPECT_EQ(broken->text, "<title>A\uFFFDB\uFFFD</title>");
  auto cut = fetch_page(client, server.url("/cut"), 2'097'152);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Transferred a partial file");
  // Nothing listens on a port just closed.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  auto closed = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  auto refused = fetch_page(client, closed, 2'097'152);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "couldn't reach " + closed + ": Couldn't connect to server");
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

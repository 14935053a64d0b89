// The window key table's checks, the browser's own keys in a page, and the dev-server scan.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "browser/page_tools.hpp"

namespace kivo::browser {
namespace {

using window_keys::WinKey;

WinKey key(std::string code, bool ctrl, bool alt, bool shift, bool meta, std::string k, bool soft = false) {
  return WinKey{std::move(code), ctrl, alt, shift, meta, std::move(k), soft};
}

host::Chord chord(std::string code, bool ctrl, bool alt = false, bool shift = false, bool meta = false) {
  return host::Chord{std::move(code), ctrl, alt, shift, meta};
}

TEST(WindowKeys, ValidEntries) {
  struct Case {
    WinKey k;
    bool valid;
  } cases[] = {
      {key("KeyB", true, false, false, false, "column"), true},
      {key("Digit1", false, false, false, true, "project-1"), true},
      {key("KeyB", false, true, true, false, "column"), false},  // no Control or Meta
      {key("KeyB", false, false, false, false, "column"), false},
      {key("Key-B", true, false, false, false, "column"), false},
      {key("", true, false, false, false, "column"), false},
      {key(std::string(33, 'K'), true, false, false, false, "column"), false},
      {key(std::string(32, 'K'), true, false, false, false, "focus-address"), true},
      {key("KeyB", true, false, false, false, ""), false},
      {key("KeyB", true, false, false, false, std::string(33, 'k')), false},
      {key("KeyB", true, false, false, false, "caf\xc3\xa9"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.k.valid(), c.valid) << c.k.code << " " << c.k.k;
}

TEST(WindowKeys, MatchesExactModifiersAndLeavesSoftKeysToThePage) {
  std::vector<WinKey> table = {key("KeyE", true, false, true, false, "files", true), key("KeyB", true, true, false, false, "column"),
                               key("KeyB", true, false, false, false, "sidebar")};
  EXPECT_EQ(window_keys::match(table, chord("KeyB", true, true)), "column");
  EXPECT_EQ(window_keys::match(table, chord("KeyB", true)), "sidebar");
  EXPECT_EQ(window_keys::match(table, chord("KeyB", true, false, true)), std::nullopt);
  EXPECT_EQ(window_keys::match(table, chord("KeyE", true, false, true)), std::nullopt);
  EXPECT_EQ(window_keys::match(table, chord("KeyB", false, true)), std::nullopt);
}

TEST(WindowKeys, KeysTakenBeforeThePageNeedControlOrMeta) {
  // Meta alone takes a key as Control does; a press with neither is never a window key, even
  // when an entry (one the table would refuse) names it exactly.
  std::vector<WinKey> table = {key("KeyJ", false, false, false, true, "meta-only"), key("KeyK", true, false, false, true, "both"),
                               key("KeyL", false, true, true, false, "neither")};
  struct Case {
    host::Chord chord;
    std::optional<std::string> want;
  } cases[] = {
      {chord("KeyJ", false, false, false, true), "meta-only"},
      {chord("KeyK", true, false, false, true), "both"},
      {chord("KeyK", false, false, false, true), std::nullopt},
      {chord("KeyJ", true, false, false, true), std::nullopt},
      {chord("KeyL", false, true, true, false), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(window_keys::match(table, c.chord), c.want) << c.chord.code;
}

TEST(WindowKeys, BrowserKeysOfAPage) {
  // Only the keys taken before the page sees them; the keys a page may use for itself (find,
  // print, source, history, bookmarks, the copy keys) are the page's first, and a web app's
  // page keeps the tab keys.
  struct Case {
    host::Chord c;
    std::optional<std::string> browser, web_app;
  } cases[] = {
      {chord("KeyT", true), "new-tab", "new-tab"},
      {chord("KeyT", true, false, true), "reopen-tab", "reopen-tab"},
      {chord("KeyW", true), "close-tab", "close-tab"},
      {chord("KeyL", true), "focus-address", "focus-address"},
      {chord("KeyK", true), "palette", "palette"},
      {chord("Tab", true), "next-tab", std::nullopt},
      {chord("Tab", true, false, true), "prev-tab", std::nullopt},
      {chord("BracketRight", true, false, true), "next-tab", std::nullopt},
      {chord("BracketLeft", true), "back", "back"},
      {chord("Equal", true), "zoom-in", "zoom-in"},
      {chord("Equal", true, false, true), "zoom-in", "zoom-in"},
      {chord("Digit0", true), "zoom-reset", "zoom-reset"},
      {chord("Digit3", false, true), "tab-3", std::nullopt},
      {chord("Digit3", false, true, true), std::nullopt, std::nullopt},
      {chord("KeyI", true, true), "devtools", "devtools"},
      {chord("KeyF", true), std::nullopt, std::nullopt},
      {chord("KeyG", true), std::nullopt, std::nullopt},
      {chord("KeyG", true, false, true), std::nullopt, std::nullopt},
      {chord("KeyP", true), std::nullopt, std::nullopt},
      {chord("KeyU", true), std::nullopt, std::nullopt},
      {chord("KeyY", true), std::nullopt, std::nullopt},
      {chord("KeyD", true), std::nullopt, std::nullopt},
      {chord("KeyA", true, false, true), std::nullopt, std::nullopt},
      {chord("KeyC", true, false, true), std::nullopt, std::nullopt},
      {chord("KeyC", true, true, true), std::nullopt, std::nullopt},
      {chord("KeyR", true, true), std::nullopt, std::nullopt},
      {chord("KeyB", true), std::nullopt, std::nullopt},
      {chord("KeyT", false, false, false, true), std::nullopt, std::nullopt},
      {chord("KeyT", false), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_keys::browser_key(c.c, true), c.browser) << c.c.code;
    EXPECT_EQ(window_keys::browser_key(c.c, false), c.web_app) << c.c.code << " in a web app";
  }
}

TEST(WindowKeys, CodesOfKeys) {
  EXPECT_EQ(host::code_of_keyval('t'), "KeyT");
  EXPECT_EQ(host::code_of_keyval('T'), "KeyT");
  EXPECT_EQ(host::code_of_keyval('7'), "Digit7");
  EXPECT_EQ(host::code_of_keyval('['), "BracketLeft");
  EXPECT_EQ(host::code_of_keyval('='), "Equal");
  EXPECT_EQ(host::code_of_keyval(0xff09), "Tab");  // GDK_KEY_Tab
  EXPECT_EQ(host::code_of_keyval(0xffe1), "");     // a modifier alone
}

// Listens on `port` of one loopback address; -1 when the port is taken on this machine.
int listen_on(int family, int port) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(DevServers, FindsServersOnEitherLoopbackAndLeavesOutItsOwnPort) {
  int v4 = listen_on(AF_INET, 5174);
  int v6 = listen_on(AF_INET6, 5175);
  if (v4 < 0 || v6 < 0) {
    if (v4 >= 0) ::close(v4);
    if (v6 >= 0) ::close(v6);
    GTEST_SKIP() << "the ports are taken on this machine";
  }
  auto has = [](const std::vector<DevServer>& rows, const std::string& url) {
    return std::any_of(rows.begin(), rows.end(), [&](const DevServer& r) { return r.url == url && r.title == "Vite"; });
  };
  auto rows = dev_servers(0, 250);
  EXPECT_TRUE(has(rows, "http://localhost:5174/"));
  EXPECT_TRUE(has(rows, "http://localhost:5175/"));
  auto without = dev_servers(5174, 250);
  EXPECT_EQ(own_dev_port("http://localhost:5176"), 5176);
  EXPECT_EQ(own_dev_port("http://localhost/"), 0);
  EXPECT_EQ(own_dev_port("not an address"), 0);
  EXPECT_FALSE(has(without, "http://localhost:5174/"));
  // The probe itself: either loopback counts, a port with nothing there answers no.
  int free_port = listen_on(AF_INET, 0);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ASSERT_EQ(::getsockname(free_port, reinterpret_cast<sockaddr*>(&bound), &len), 0);
  auto closed = ntohs(bound.sin_port);
  ::close(free_port);
  EXPECT_EQ(listens_on_localhost_within({5174, 5175, closed}, std::chrono::milliseconds(250)), (std::vector<bool>{true, true, false}));
  EXPECT_TRUE(listens_on_localhost_within({}, std::chrono::milliseconds(250)).empty());
  ::close(v4);
  ::close(v6);
}

}  // namespace
}  // namespace kivo::browser

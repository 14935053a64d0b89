// The window key table's checks, the browser's own keys in a page, the dev-server scan and its
// loopback probe.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <span>
#include <thread>

#include "browser/page_tools.hpp"

namespace kivo::browser {
namespace {

using window_keys::WinKey;

// The flags come in the order Control, Alt, Shift, Meta, the same as in chord() below, so a table
// entry and a press can be compared by eye.
WinKey key(std::string code, bool ctrl, bool alt, bool shift, bool meta, std::string k, bool soft = false) {
  return WinKey{std::move(code), ctrl, alt, shift, meta, std::move(k), soft};
}

// Only Control has to be spelled out: chord("KeyB", true) is Control with B, chord("KeyB", false,
// true) is Alt with B.
host::Chord chord(std::string code, bool ctrl, bool alt = false, bool shift = false, bool meta = false) {
  return host::Chord{std::move(code), ctrl, alt, shift, meta};
}

TEST(WindowKeys, ValidEntries) {
  struct Case {
    // The cases sit on the limits: a code of 32 characters passes and one of 33 is refused, as is
    // a name of 33. A hyphen is fine in a name ("project-1") but not in a code ("Key-B"), and a
    // name with bytes outside ASCII is refused.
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
  // The Control+Alt entry stands before the plain Control one for the same code. A match that
  // overlooked Alt would answer "column" for Control+B, where "sidebar" is expected.
  std::vector<WinKey> table = {key("KeyE", true, false, true, false, "files", true), key("KeyB", true, true, false, false, "column"),
                               key("KeyB", true, false, false, false, "sidebar")};
  EXPECT_EQ(window_keys::match(table, chord("KeyB", true, true)), "column");
  EXPECT_EQ(window_keys::match(table, chord("KeyB", true)), "sidebar");
  // An extra Shift does not fall back to the Control+B entry; the press simply has no match.
  EXPECT_EQ(window_keys::match(table, chord("KeyB", true, false, true)), std::nullopt);
  // The first entry fits this press exactly, so its soft flag alone accounts for the empty answer.
  EXPECT_EQ(window_keys::match(table, chord("KeyE", true, false, true)), std::nullopt);
  EXPECT_EQ(window_keys::match(table, chord("KeyB", false, true)), std::nullopt);
}

TEST(WindowKeys, KeysTakenBeforeThePageNeedControlOrMeta) {
  // Meta alone takes a key as Control does; a press with neither is never a window key, even
  // when an entry (one the table would refuse) names it exactly.
  std::vector<WinKey> table = {key("KeyJ", false, false, false, true, "meta-only"), key("KeyK", true, false, false, true, "both"),
                               key("KeyL", false, true, true, false, "neither")};
  // "both" needs Control and Meta together, so Meta+K finds nothing. In the same way
  // Control+Meta+J does not fall back to the entry for Meta+J.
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
    // The expected answers for the second argument of browser_key: `browser` for true, `web_app`
    // for false. An empty value means the press is not taken. Unlike the window table, this set
    // does take a press without Control or Meta: Alt+3 gives "tab-3", while Alt+Shift+3 gives
    // nothing.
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
  // Upper and lower case give one code. Shift is a flag of its own in a chord, so holding it must
  // not change the code that the tables are searched by.
  EXPECT_EQ(host::code_of_keyval('t'), "KeyT");
  EXPECT_EQ(host::code_of_keyval('T'), "KeyT");
  EXPECT_EQ(host::code_of_keyval('7'), "Digit7");
  EXPECT_EQ(host::code_of_keyval('['), "BracketLeft");
  EXPECT_EQ(host::code_of_keyval('='), "Equal");
  EXPECT_EQ(host::code_of_keyval(0xff09), "Tab");  // GDK_KEY_Tab
  // The empty code can't stand for a table entry, since valid() refuses an entry without a code.
  EXPECT_EQ(host::code_of_keyval(0xffe1), "");     // a modifier alone
}

// Listens on `port` of one loopback address; -1 when the port is taken on this machine.
int listen_on(int family, int port) {
  // Port 0 lets the kernel choose a free port, which port_of() then reads back. The caller owns
  // the returned descriptor and closes it.
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Switches on both options below: SO_REUSEADDR, so that a port with connections still in
  // TIME_WAIT can be bound again, and IPV6_V6ONLY, which keeps the second kind of socket to IPv6.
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
  // The kernel completes connections up to the backlog by itself, so a probe can connect to this
  // listener without the test ever calling accept().
  if (rc != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(DevServers, FindsServersOnEitherLoopbackAndLeavesOutItsOwnPort) {
  int v4 = listen_on(AF_INET, 5174);
  int v6 = listen_on(AF_INET6, 5175);
  // GTEST_SKIP returns from the test, so whichever listener did open has to be closed before it.
  if (v4 < 0 || v6 < 0) {
    if (v4 >= 0) ::close(v4);
    if (v6 >= 0) ::close(v6);
    GTEST_SKIP() << "the ports are taken on this machine";
  }
  // Looks for one row among possibly many, as other servers may be running on the machine. The
  // listeners here never send a byte, so the title "Vite" can't come from a reply.
  auto has = [](const std::vector<DevServer>& rows, const std::string& url) {
    return std::any_of(rows.begin(), rows.end(), [&](const DevServer& r) { return r.url == url && r.title == "Vite"; });
  };
  auto rows = dev_servers(0);
  EXPECT_TRUE(has(rows, "http://localhost:5174/"));
  EXPECT_TRUE(has(rows, "http://localhost:5175/"));
  auto without = dev_servers(5174);
  // An address without an explicit port and a text that is no address both give 0, the value that
  // makes dev_servers leave nothing out.
  EXPECT_EQ(own_dev_port("http://localhost:5176"), 5176);
  EXPECT_EQ(own_dev_port("http://localhost/"), 0);
  EXPECT_EQ(own_dev_port("not an address"), 0);
  EXPECT_FALSE(has(without, "http://localhost:5174/"));
  ::close(v4);
  ::close(v6);
}

std::uint16_t port_of(int fd) {
  // sockaddr_storage has room for either family; ss_family tells which one the kernel filled in. A
  // failed lookup, as for a descriptor of -1, gives 0.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return 0;
  if (bound.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
}

// A port on 127.0.0.1 nobody listens on: bound for a moment to learn a free number.
std::uint16_t free_port() {
  int fd = listen_on(AF_INET, 0);
  // The number has to be read while the socket is still open.
  auto port = port_of(fd);
  ::close(fd);
  return port;
}

// A listener on 127.0.0.1 whose accept queue is full: a further connection attempt gets no
// answer (the kernel drops its SYN) and hangs. The fillers are handed back to be closed.
struct Hanging {
  int listener = -1;
  // Holds each client socket make_hanging opened, including the one whose attempt is still
  // pending.
  std::vector<int> fillers;
  std::uint16_t port = 0;
  // Runs on every way out of a test, a skip or a failed assertion included, so the tests need no
  // cleanup of their own for these sockets.
  ~Hanging() {
    for (int fd : fillers) ::close(fd);
    if (listener >= 0) ::close(listener);
  }
};

// True only after an attempt was seen to hang. On false, whatever was opened stays in `h` for its
// destructor, and the calling tests skip.
bool make_hanging(Hanging& h) {
  h.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in `a` is still 0 here, so the kernel picks one. The backlog of 0 keeps the accept
  // queue as short as possible; Linux still admits one connection with it.
  if (::bind(h.listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(h.listener, 0) != 0) return false;
  h.port = port_of(h.listener);
  a.sin_port = htons(h.port);
  for (int i = 0; i < 16; i++) {
    // Non-blocking, so that connect() returns at once and the poll below limits the wait to 100
    // ms.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    h.fillers.push_back(fd);
    // A connection that stands takes up a place in the queue, because nobody accepts it; the loop
    // goes on to the next.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) continue;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 100) == 0) return true;  // no answer: the queue is full
  }
  return false;
}

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t0) {
  // The steady clock is not moved by changes to the system time. The cast cuts off fractions, so
  // 249.9 ms counts as 249.
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

TEST(LocalProbe, EitherLoopbackCountsAndNothingThereIsRefusedAtOnce) {
  int v4 = listen_on(AF_INET, 0);
  int v6 = listen_on(AF_INET6, 0);
  ASSERT_GE(v4, 0);
  if (v6 < 0) {
    ::close(v4);
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  // Both loopbacks on one port: the IPv6 one is bound to the IPv4 one's number.
  int both4 = listen_on(AF_INET, 0);
  int both6 = listen_on(AF_INET6, port_of(both4));
  ASSERT_GE(both6, 0);
  struct Case {
    const char* what;
    std::uint16_t port;
    bool up;
  } cases[] = {{"127.0.0.1 only", port_of(v4), true},
               {"::1 only", port_of(v6), true},
               {"both", port_of(both4), true},
               {"nothing", free_port(), false}};
  for (const auto& c : cases) {
    auto t0 = Clock::now();
    EXPECT_EQ(listens_on_localhost(c.port).wait(), c.up) << c.what;
    // Refused or connected, the answer comes as soon as both attempts ended, not at the limit.
    EXPECT_LT(ms_since(t0), 150) << c.what;
  }
  // Several probes waited for together answer in their own order.
  std::vector<LocalProbe> probes;
  // All probes are started before any is waited for. The results are matched by position, with the
  // refused port last.
  for (const auto& c : cases) probes.push_back(listens_on_localhost_within(c.port, std::chrono::milliseconds(250)));
  EXPECT_EQ(LocalProbe::wait_all(probes), (std::vector<bool>{true, true, true, false}));
  EXPECT_TRUE(LocalProbe::wait_all(std::span<LocalProbe>()).empty());
  for (int fd : {v4, v6, both4, both6}) ::close(fd);
}

TEST(LocalProbe, AnAttemptWithoutAnswerIsFalseAtTheLimit) {
  Hanging h;
  if (!make_hanging(h)) GTEST_SKIP() << "cannot make a connection attempt hang here";
  auto t0 = Clock::now();
  EXPECT_FALSE(listens_on_localhost(h.port).wait());
  auto took = ms_since(t0);
  // The lower bound shows that the attempt really hung instead of being refused at once; the upper
  // one leaves room for a busy machine.
  EXPECT_GE(took, 245);
  EXPECT_LT(took, 600);
  t0 = Clock::now();
  EXPECT_FALSE(listens_on_localhost_within(h.port, std::chrono::milliseconds(60)).wait());
  // The default limit took at least 245 ms above, so an answer under 200 ms shows that the 60 ms
  // passed in is the one used.
  EXPECT_LT(ms_since(t0), 200);
}

TEST(LocalProbe, AConnectionIsClosedAsSoonAsItStandsWhileOthersStillWait) {
  // The listening port's connection must end (the server reads end of stream) long before
  // the hanging port's attempt reaches its limit and the wait returns.
  Hanging h;
  if (!make_hanging(h)) GTEST_SKIP() << "cannot make a connection attempt hang here";
  int server = listen_on(AF_INET, 0);
  ASSERT_GE(server, 0);
  std::vector<LocalProbe> probes;
  probes.push_back(listens_on_localhost_within(port_of(server), std::chrono::milliseconds(600)));
  probes.push_back(listens_on_localhost_within(h.port, std::chrono::milliseconds(600)));
  // Read here while the waiter thread may be writing it, hence atomic. `got` is a plain vector and
  // is read only after join().
  std::atomic<bool> done{false};
  std::vector<bool> got;
  auto t0 = Clock::now();
  std::thread waiter([&] {
    got = LocalProbe::wait_all(probes);
    done = true;
  });
  // A listening socket turns readable when a connection is ready to accept. The timeout keeps the
  // test from blocking for good if none arrives.
  pollfd p{server, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  int conn = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(conn, 0);
  pollfd q{conn, POLLIN, 0};
  ASSERT_EQ(::poll(&q, 1, 1000), 1);
  char byte;
  // A read of 0 is end of stream, meaning the probe closed its side; 1 would mean that it sent a
  // byte.
  EXPECT_EQ(::read(conn, &byte, 1), 0) << "the probe sent something";
  // The hanging probe keeps wait_all busy until about 600 ms, so `done` is still false if the
  // first connection was closed early. The 300 ms bound below is half that limit.
  EXPECT_FALSE(done.load()) << "the connection stayed open until the whole wait ended";
  EXPECT_LT(ms_since(t0), 300);
  waiter.join();
  EXPECT_EQ(got, (std::vector<bool>{true, false}));
  ::close(conn);
  ::close(server);
}

}  // namespace
}  // namespace kivo::browser

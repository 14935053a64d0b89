// The loopback media server over real sockets: whole answers, byte ranges, unsatisfiable
// ranges, HEAD, unknown addresses, the bound on registrations, the end of a window's
// registrations and the diagnostic line per answer.
#include "platform/http/media_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/raw_http.hpp"
#include "../support/temp_dir.hpp"

namespace kivo::http::media {
namespace {

namespace fs = std::filesystem;
using testing::raw_http;

// Repeatable text with no random part. The letters step by 7 modulo 26 (a, h, o, v, c), and i /
// 251 shifts the cycle by one more letter every 251 bytes, so a slice cut at the wrong offset,
// even one off by 26, does not match a long stretch of the expected text.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

void write_file(const fs::path& p, const std::string& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete when the function returns. An existing file is truncated.
  std::ofstream(p, std::ios::binary) << bytes;
}

// Gives -1 when the file cannot be opened. Callers pass the result straight to add, so the server
// is given an open file and not a path.
int open_file(const fs::path& p) { return ::open(p.c_str(), O_RDONLY | O_CLOEXEC); }

// The path part of an address the server gave.
std::string target_of(const std::string& url) {
  auto at = url.find('/', std::string("http://").size());
  return url.substr(at);
}

TEST(MediaRanges, SingleRangesAreReadAndOthersIgnored) {
  // With 1000 bytes, an end past the file is cut to 999, and a suffix of 5 starts at 1000 - 5 =
  // 995. A start at or past the size, or a suffix of 0, is unsatisfiable. A header that is
  // malformed, reversed, in another unit, has several ranges or overflows 64 bits counts as no
  // header at all.
  struct Case {
    std::optional<std::string> header;
    std::uint64_t size;
    RangeAnswer answer;
    // First and last byte, both included, so {3, 3} is one byte.
    Span span;
  } cases[] = {
      {std::nullopt, 1000, RangeAnswer::Whole, {0, 999}},
      {"bytes=0-", 1000, RangeAnswer::Partial, {0, 999}},
      {"bytes=10-19", 1000, RangeAnswer::Partial, {10, 19}},
      {"bytes=990-5000", 1000, RangeAnswer::Partial, {990, 999}},
      {"bytes=-5", 1000, RangeAnswer::Partial, {995, 999}},
      {"bytes=-5000", 1000, RangeAnswer::Partial, {0, 999}},
      {" bytes=3-3 ", 1000, RangeAnswer::Partial, {3, 3}},
      {"bytes=1000-", 1000, RangeAnswer::Unsatisfiable, {}},
      {"bytes=1000-1001", 1000, RangeAnswer::Unsatisfiable, {}},
      {"bytes=-0", 1000, RangeAnswer::Unsatisfiable, {}},
      {"bytes=0-", 0, RangeAnswer::Unsatisfiable, {}},
      {"bytes=5-3", 1000, RangeAnswer::Whole, {0, 999}},
      {"bytes=0-1,5-6", 1000, RangeAnswer::Whole, {0, 999}},
      {"items=0-1", 1000, RangeAnswer::Whole, {0, 999}},
      {"bytes=x-", 1000, RangeAnswer::Whole, {0, 999}},
      {"bytes=+1-2", 1000, RangeAnswer::Whole, {0, 999}},
      {"bytes=-", 1000, RangeAnswer::Whole, {0, 999}},
      {"bytes=99999999999999999999-", 1000, RangeAnswer::Whole, {0, 999}},
  };
  for (const auto& c : cases) {
    // The view points into the string held by the table row, which outlives the call.
    auto got = parse_range(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, c.size);
    EXPECT_EQ(got.answer, c.answer) << c.header.value_or("(none)") << " of " << c.size;
    // Spans are compared for partial answers alone; in the other rows the span is not checked.
    if (c.answer == RangeAnswer::Partial) EXPECT_EQ(got.span, c.span) << c.header.value_or("(none)");
  }
}

// The case of the extension does not matter and folders are ignored. A name that is nothing but a
// dot and letters, such as .webm, counts as having no extension and falls back to the general
// type.
TEST(MediaTypes, FollowTheExtension) {
  std::pair<const char*, const char*> cases[] = {
      {"clip.webm", "video/webm"}, {"a/b/Clip.MP4", "video/mp4"}, {"x.m4v", "video/mp4"},
      {"x.mov", "video/quicktime"}, {"song.mp3", "audio/mpeg"},   {"s.opus", "audio/ogg"},
      {"s.flac", "audio/flac"},     {"s.wav", "audio/wav"},       {"notes.txt", "application/octet-stream"},
      {"noext", "application/octet-stream"},                      {".webm", "application/octet-stream"},
  };
  for (auto [name, type] : cases) EXPECT_EQ(media_type(name), type) << name;
}

class MediaServer : public ::testing::Test {
 protected:
  // Declared before the server, so it is destroyed after it and the directory outlasts the
  // registrations.
  testing::TempDir dir;
  // The argument turns on the diagnostic line per answer that the last test reads.
  Server server{true};
  std::string body = pattern(1000);
  std::string url;

  void SetUp() override {
    write_file(dir.path() / "clip.webm", body);
    // The first argument is the window label that release takes. The last is a name whose
    // extension ends up in the address; its folder part does not.
    auto added = server.add("main", open_file(dir.path() / "clip.webm"), "media/clip.webm");
    // A fatal failure in SetUp keeps the test body from running, so the tests can use url
    // unchecked.
    ASSERT_TRUE(added) << added.error();
    url = *added;
  }
  std::uint16_t port() { return *server.port(); }
};

TEST_F(MediaServer, AddressesAreLoopbackWithALongRandomToken) {
  auto prefix = "http://127.0.0.1:" + std::to_string(port()) + "/media/";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  std::string rest = url.substr(prefix.size());
  // 64 hex digits and the five characters of ".webm". This is fatal because substr(64) throws on a
  // shorter string.
  ASSERT_EQ(rest.size(), 64u + 5u) << rest;
  EXPECT_EQ(rest.substr(64), ".webm");
  EXPECT_EQ(rest.substr(0, 64).find_first_not_of("0123456789abcdef"), std::string::npos) << rest;
  // The same file for the same window still gets a fresh token.
  auto again = server.add("main", open_file(dir.path() / "clip.webm"), "clip.webm");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, url);
}

TEST_F(MediaServer, AnswersWholeFilesAndByteRanges) {
  struct Case {
    std::string method;
    std::string range;  // empty: no Range header
    int status;
    std::string content_range;
    std::string content;  // what the GET body holds
    std::string length;
  } cases[] = {
      {"GET", "", 200, "", body, "1000"},
      {"GET", "bytes=0-", 206, "bytes 0-999/1000", body, "1000"},
      {"GET", "bytes=10-19", 206, "bytes 10-19/1000", body.substr(10, 10), "10"},
      {"GET", "bytes=-5", 206, "bytes 995-999/1000", body.substr(995), "5"},
      {"GET", "bytes=990-5000", 206, "bytes 990-999/1000", body.substr(990), "10"},
      {"GET", "bytes=0-1,4-5", 200, "", body, "1000"},
      {"GET", "bytes=1000-", 416, "bytes */1000", "", ""},
      {"HEAD", "", 200, "", "", "1000"},
      {"HEAD", "bytes=10-19", 206, "bytes 10-19/1000", "", "10"},
  };
  for (const auto& c : cases) {
    auto r = raw_http(port(), c.method, target_of(url), c.range.empty() ? "" : "Range: " + c.range + "\r\n");
    SCOPED_TRACE(c.method + " " + c.range);
    ASSERT_EQ(r.status, c.status) << r.raw.substr(0, 400);
    EXPECT_EQ(r.header("content-range"), c.content_range);
    EXPECT_EQ(r.header("accept-ranges"), "bytes");
    // For 416 the table gives no length or type, so neither is checked.
    if (c.status != 416) {
      EXPECT_EQ(r.header("content-type"), "video/webm");
      EXPECT_EQ(r.header("content-length"), c.length);
    }
    // A HEAD row expects an empty body while its Content-Length above is still that of the
    // matching GET, such as 10 for bytes 10-19.
    EXPECT_EQ(r.body, c.content);
  }
}

TEST_F(MediaServer, ServesNothingButRegisteredAddresses) {
  std::string target = target_of(url);
  // "/media/" is 7 characters long, so the token starts at index 7.
  std::string token = target.substr(7, 64);
  std::string other = token;
  // Changes one digit to another valid hex digit, so the token is well formed but not the
  // registered one.
  other[0] = other[0] == 'a' ? 'b' : 'a';
  // Near misses: the right token with no extension or the wrong one, and the right address with
  // something added before or after it, all have to give 404.
  for (const std::string& t : {std::string("/"), std::string("/media/"), "/media/" + other + ".webm",
                               "/media/" + token, "/media/" + token + ".mp4", target + "/x", "/x" + target}) {
    if (t == target) continue;
    auto r = raw_http(port(), "GET", t);
    EXPECT_EQ(r.status, 404) << t;
    EXPECT_EQ(r.body.find("aaaaaaaa"), std::string::npos);
  }
  auto post = raw_http(port(), "POST", target, "Content-Length: 0\r\n");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.header("allow"), "GET, HEAD");
  // A query does not change which file an address names.
  EXPECT_EQ(raw_http(port(), "GET", target + "?v=2").status, 200);
}

TEST_F(MediaServer, ReadsTheFileItOpenedNotWhateverTheNameLaterNames) {
  // The new content goes to a second file that is then renamed over the first. Writing to
  // clip.webm directly would change the very file the server holds open, while the rename just
  // moves the name to another file.
  write_file(dir.path() / "other.webm", "swapped in");
  fs::rename(dir.path() / "other.webm", dir.path() / "clip.webm");
  auto r = raw_http(port(), "GET", target_of(url));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, body);
}

TEST_F(MediaServer, StreamsLargeRangesWhole) {
  // The odd 17 bytes keep the size off any round block size, so a short last block is covered too.
  std::string big = pattern(3 * 1024 * 1024 + 17);
  write_file(dir.path() / "big.mp4", big);
  auto added = server.add("main", open_file(dir.path() / "big.mp4"), "big.mp4");
  ASSERT_TRUE(added);
  auto whole = raw_http(port(), "GET", target_of(*added));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), big.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(whole.body == big);
  auto tail = raw_http(port(), "GET", target_of(*added), "Range: bytes=1000000-\r\n");
  EXPECT_EQ(tail.status, 206);
  EXPECT_TRUE(tail.body == big.substr(1000000));
}

TEST_F(MediaServer, APlayerThatHangsUpMidAnswerLeavesTheServerAnswering) {
  // Far more than the 4096 bytes at most that each client below reads, so the client leaves with
  // most of the answer unread.
  std::string big = pattern(8 * 1024 * 1024);
  write_file(dir.path() / "long.webm", big);
  auto added = server.add("main", open_file(dir.path() / "long.webm"), "long.webm");
  ASSERT_TRUE(added);
  for (int i = 0; i < 5; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string req = "GET " + target_of(*added) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[4096];
    // Waits for the first bytes, so the answer has begun before the socket is closed.
    EXPECT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    ::close(fd);
  }
  // Ends both registrations of this window, the long file and the clip from SetUp. The checks
  // after it show that the server still answers, refuses the old address and takes new files.
  server.release("main");
  auto r = raw_http(port(), "GET", target_of(url));
  EXPECT_EQ(r.status, 404);
  auto again = server.add("main", open_file(dir.path() / "clip.webm"), "clip.webm");
  ASSERT_TRUE(again);
  EXPECT_EQ(raw_http(port(), "GET", target_of(*again), "Range: bytes=0-3\r\n").body, body.substr(0, 4));
}

TEST_F(MediaServer, RegistrationsEndWithTheirWindowAndAreBounded) {
  auto other = server.add("w2", open_file(dir.path() / "clip.webm"), "clip.webm");
  ASSERT_TRUE(other);
  server.release("main");
  EXPECT_EQ(raw_http(port(), "GET", target_of(url)).status, 404);
  EXPECT_EQ(raw_http(port(), "GET", target_of(*other)).status, 200);
  EXPECT_EQ(server.size(), 1u);

  std::vector<std::string> urls;
  // One registration, that of w2, is already there, so this makes kMaxFiles + 1 and exactly one
  // has to go. It is the oldest, although it belongs to another window.
  for (std::size_t i = 0; i < Server::kMaxFiles; ++i) {
    auto u = server.add("w3", open_file(dir.path() / "clip.webm"), "clip.webm");
    ASSERT_TRUE(u);
    urls.push_back(*u);
  }
  EXPECT_EQ(server.size(), Server::kMaxFiles);
  // The oldest registration made room for the newest.
  EXPECT_EQ(raw_http(port(), "GET", target_of(*other)).status, 404);
  // The first of the new ones is still served, so no more than one was dropped.
  EXPECT_EQ(raw_http(port(), "GET", target_of(urls.front())).status, 200);
  EXPECT_EQ(raw_http(port(), "GET", target_of(urls.back())).status, 200);
}

TEST_F(MediaServer, WritesOneDiagnosticLinePerAnswerWhenAsked) {
  ::testing::internal::CaptureStderr();
  raw_http(port(), "GET", target_of(url), "Range: bytes=0-\r\n");
  raw_http(port(), "HEAD", target_of(url));
  raw_http(port(), "GET", "/media/nothing");
  std::string err = ::testing::internal::GetCapturedStderr();
  // Each line holds the method, the Range header as sent or "-" when there was none, and the
  // status.
  EXPECT_NE(err.find("kivo: media GET bytes=0- 206\n"), std::string::npos) << err;
  EXPECT_NE(err.find("kivo: media HEAD - 200\n"), std::string::npos) << err;
  EXPECT_NE(err.find("kivo: media GET - 404\n"), std::string::npos) << err;

  // Built without the argument, a server writes no such lines. It has its own port, so the request
  // below asks quiet for it and not the fixture.
  Server quiet;
  auto added = quiet.add("main", open_file(dir.path() / "clip.webm"), "clip.webm");
  ASSERT_TRUE(added);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(raw_http(*quiet.port(), "GET", target_of(*added), "Range: bytes=0-\r\n").status, 206);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace kivo::http::media

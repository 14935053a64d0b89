// Serving the app windows from the embedded table, over a small fixture table, and the
// linked table's pages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/config/assets.hpp"
#include "base/config/config.hpp"

namespace kivo::embedded {
namespace {

// Copies by the view's length, so zero bytes survive if the caller passes a sized string. The
// binary fixtures use `s` literals for this: a plain literal becomes a view that ends at its first
// zero, so the `.ttf` bytes would come through empty.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Also the answer for names that match no file. It has to open with markup the content check
// recognises, since `/assets/missing.js` must come back as text/html in spite of the requested
// name.
const std::string kPage =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\" /><title>kivo</title>"
    "<script type=\"module\" crossorigin src=\"/assets/index-DdSL5RzK.js\"></script></head>"
    "<body><div id=\"root\"></div></body></html>\n";

std::map<std::string, Bytes> fixture() {
  using namespace std::string_literals;
  // Two literals are split after a hex escape because the next letter, `a` or `c`, is itself a hex
  // digit and would be read into the escape. The `s` suffix applies to the joined literal.
  return {
      {"/index.html", bytes_of(kPage)},
      {"/guide.html", bytes_of("<html><body>guide</body></html>")},
      {"/help/index.html", bytes_of("<!DOCTYPE html><title>help</title>")},
      {"/assets/index-DdSL5RzK.js", bytes_of("import{a}from\"./x.js\";a();")},
      {"/assets/index-D0ia0uSi.css", bytes_of("body{margin:0}")},
      {"/assets/inter-latin.woff2", bytes_of("wOF2\x00\x01\x00\x00rest"s)},
      {"/assets/inter-latin.woff", bytes_of("wOFF\x00\x01\x00\x00rest"s)},
      {"/pdfjs/standard_fonts/LiberationSans.ttf", bytes_of("\x00\x01\x00\x00\x00\x0f"s)},
      {"/pdfjs/wasm/openjpeg.wasm", bytes_of("\x00" "asm\x01\x00\x00\x00"s)},
      // An SVG whose first bytes read as HTML: the extension must win.
      {"/favicon.svg", bytes_of("<!-- icon --><svg xmlns=\"http://www.w3.org/2000/svg\"></svg>")},
      {"/pdfjs/cmaps/78-H.bcmap", bytes_of("\x01\x10" "compressed cmap"s)},
      {"/fonts/OFL-Inter.txt", bytes_of("Copyright 2020 The Inter Project Authors")},
      {"/docs/a b\xC3\xA9.json", bytes_of("{\"a\":1}")},
      {"/img/logo.png", bytes_of("\x89PNG\r\n\x1a\n\x00\x00"s)},
  };
}

// A lookup over the fixture that records every key it was asked for.
struct FixtureLookup {
  std::map<std::string, Bytes> files = fixture();
  // Filled by the returned lookup before it searches, so misses are kept too, in order and without
  // a leading `/`.
  std::vector<std::string> asked;
  // The returned function holds `this`, so the struct must stay alive and in place while it is
  // used. A hit returns a copy, which leaves `files` unchanged.
  Lookup lookup() {
    return [this](std::string_view key) -> std::optional<Bytes> {
      asked.emplace_back(key);
      // The fixture's keys start with `/` and the keys asked for do not: `pdfjs/wasm` is searched
      // as `/pdfjs/wasm`.
      auto it = files.find("/" + std::string(key));
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
  }
};

// An absent header is nullopt, not an empty string, so a test can require that a header was not
// sent. The name must match exactly, case included.
std::optional<std::string> header(const shell::SchemeResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return std::nullopt;
}

TEST(AssetServing, RequestsAnswerWithTheRightFileTypeAndHeaders) {
  const std::string origin = shell::kAppOrigin;
  // `type` and `csp` are separate columns because one does not follow from the other: the `.bcmap`
  // row expects text/html and yet no policy.
  struct Case {
    std::string uri;
    std::string served;  // fixture key whose bytes must come back
    std::string type;
    bool csp;
  };
  // `?v=1#x` and `#frag?x` both end the path at whichever mark comes first. `/pdfjs/wasm/` is a
  // directory of the fixture, not a key, so it falls through to the page. `%C3%A9` must decode to
  // the two bytes in the fixture key.
  const std::vector<Case> cases = {
      {origin, "/index.html", "text/html", true},
      {origin + "/", "/index.html", "text/html", true},
      {origin + "/index.html", "/index.html", "text/html", true},
      {"/index.html", "/index.html", "text/html", true},  // path form without the origin
      {origin + "/settings", "/index.html", "text/html", true},
      {origin + "/settings/", "/index.html", "text/html", true},
      // Typed by the page's signature even though the requested name ends in ".js".
      {origin + "/assets/missing.js", "/index.html", "text/html", true},
      {origin + "/guide", "/guide.html", "text/html", true},
      {origin + "/help/", "/help/index.html", "text/html", true},
      {origin + "/pdfjs/wasm/", "/index.html", "text/html", true},
      {origin + "/assets/index-DdSL5RzK.js?v=1#x", "/assets/index-DdSL5RzK.js", "text/javascript", false},
      {origin + "/assets/index-DdSL5RzK.js#frag?x", "/assets/index-DdSL5RzK.js", "text/javascript", false},
      {origin + "/assets/index-D0ia0uSi.css", "/assets/index-D0ia0uSi.css", "text/css", false},
      {origin + "/assets/inter-latin.woff2", "/assets/inter-latin.woff2", "application/font-woff", false},
      {origin + "/assets/inter-latin.woff", "/assets/inter-latin.woff", "application/font-woff", false},
      {origin + "/pdfjs/standard_fonts/LiberationSans.ttf", "/pdfjs/standard_fonts/LiberationSans.ttf",
       "application/font-sfnt", false},
      {origin + "/pdfjs/wasm/openjpeg.wasm", "/pdfjs/wasm/openjpeg.wasm", "application/wasm", false},
      {origin + "/favicon.svg", "/favicon.svg", "image/svg+xml", false},
      // A missing icon is answered with the page: typed by the page's bytes, not its ".svg" name.
      {origin + "/missing.svg", "/index.html", "text/html", true},
      {origin + "/assets/missing.svg?v=2", "/index.html", "text/html", true},
      {origin + "/pdfjs/cmaps/78-H.bcmap", "/pdfjs/cmaps/78-H.bcmap", "text/html", false},
      {origin + "/fonts/OFL-Inter.txt", "/fonts/OFL-Inter.txt", "text/plain", false},
      {origin + "/docs/a%20b%C3%A9.json", "/docs/a b\xC3\xA9.json", "application/json", false},
      {origin + "/img/logo.png", "/img/logo.png", "image/png", false},
  };
  const auto files = fixture();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    FixtureLookup f;
    auto r = serve_from(f.lookup(), c.uri, "kivo-app://localhost");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, files.at(c.served));
    EXPECT_EQ(header(r, "Content-Type"), c.type);
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "kivo-app://localhost");
    // The explicit optional gives both arms a common type; nullopt demands that the header is
    // absent.
    EXPECT_EQ(header(r, "Content-Security-Policy"),
              c.csp ? std::optional<std::string>(config::csp_header()) : std::nullopt);
    // Type and access control make two and the policy a third, so an extra or repeated header
    // fails here.
    EXPECT_EQ(r.headers.size(), c.csp ? 3u : 2u);
  }
}

TEST(AssetServing, FallbackChainIsTriedInOrder) {
  FixtureLookup f;
  // Only the last candidate exists in the fixture, so the whole chain runs. The trailing `/` is
  // dropped before `.html` and `/index.html` are added.
  serve_from(f.lookup(), "kivo-app://localhost/pdfjs/wasm/", "kivo-app://localhost");
  EXPECT_EQ(f.asked, (std::vector<std::string>{"pdfjs/wasm", "pdfjs/wasm.html", "pdfjs/wasm/index.html",
                                               "index.html"}));
}

TEST(AssetServing, AccessControlNamesTheAskingOrigin) {
  FixtureLookup f;
  // The asking origin differs from the one in the URI, which shows that the header echoes the
  // third argument.
  auto r = serve_from(f.lookup(), "kivo-app://localhost/favicon.svg", "http://localhost:5176");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "http://localhost:5176");
}

TEST(AssetServing, MissingPageAnswers500PlainText) {
  Lookup empty = [](std::string_view) -> std::optional<Bytes> { return std::nullopt; };
  auto r = serve_from(empty, "kivo-app://localhost/settings", "kivo-app://localhost");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(header(r, "Content-Type"), "text/plain");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "kivo-app://localhost");
  EXPECT_EQ(header(r, "Content-Security-Policy"), std::nullopt);
  EXPECT_FALSE(r.body.empty());
}

TEST(AssetServing, RequestPathDecoding) {
  // A path left empty once the query is cut becomes `index.html`. Decoded bytes are checked as
  // UTF-8, and `\xEF\xBF\xBD` is U+FFFD: `%E2%9C` is a valid start cut short and gives one mark,
  // while each of the three surrogate bytes gives its own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"kivo-app://localhost", "index.html"},
      {"kivo-app://localhost/", "index.html"},
      {"kivo-app://localhost/?q=1", "index.html"},
      {"kivo-app://localhost/a/b/", "a/b"},
      {"kivo-app://localhost/a//", "a/"},  // only one trailing "/" goes
      {"kivo-app://localhost/a%2Fb", "a/b"},
      {"kivo-app://localhost/%e2%9c%93.txt", "\xE2\x9C\x93.txt"},
      {"kivo-app://localhost/%FFx", "\xEF\xBF\xBDx"},            // invalid byte
      {"kivo-app://localhost/%E2%9Cx", "\xEF\xBF\xBDx"},         // truncated sequence: one U+FFFD
      {"kivo-app://localhost/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"kivo-app://localhost/100%", "100%"},                      // stray "%" kept
      {"kivo-app://localhost/%zz", "%zz"},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(request_path(uri), path) << uri;
}

TEST(AssetServing, ContentTypeRules) {
  using namespace std::string_literals;
  // Each row is name, content, expected type. An unknown or missing extension gives text/html, but
  // `.bin` gives application/octet-stream. Leading blanks do not hide a tag, even under `.js`.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"a.mjs", "export{}", "text/javascript"},
      {"a.less", "a{}", "text/css"},
      {"a.sass", "a", "text/css"},
      {"a.styl", "a", "text/css"},
      {"a.jsonld", "{}", "application/ld+json"},
      {"a.csv", "a,b", "text/csv"},
      {"a.ico", "x", "image/vnd.microsoft.icon"},
      {"a.mp4", "x", "video/mp4"},
      {"a.rtf", "x", "application/rtf"},
      {"a.bin", "x", "application/octet-stream"},
      {"a.unknown", "x", "text/html"},
      {"noext", "x", "text/html"},
      {"a.txt", "%PDF-1.7", "application/pdf"},  // the signature decides before the extension
      {"a.js", "  <div class=x>", "text/html"},
      {"a.js", "<divx>", "text/javascript"},      // a tag must end with a blank or ">"
      {"a.gif", "GIF89a....", "image/gif"},
      {"a.jpg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"a.webp", "RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
  };
  for (const auto& [path, content, type] : cases) {
    Bytes b(content.begin(), content.end());
    EXPECT_EQ(content_type(b, path, path), type) << path;
  }
}

// Whole pages of [begin, end) this process has mapped, read from its page map: a page
// handed back to the kernel is not mapped until it is read again.
std::size_t mapped_pages(const std::uint8_t* begin, const std::uint8_t* end) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Rounds the start up and the end down, leaving out edge pages that may be shared with
  // neighbouring data. With 4096-byte pages, addresses 4097 to 16383 give first 2 and last 3: one
  // whole page.
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page;
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) / page;
  int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  // Zero also stands for an unreadable page map, so a caller that expects zero must first see a
  // non-zero count.
  if (fd < 0) return 0;
  std::size_t n = 0;
  for (std::uintptr_t p = first; p < last; ++p) {
    std::uint64_t entry = 0;
    // The page map holds one 64-bit entry per virtual page, found at page number times eight; bit
    // 63 says the page is present in memory.
    if (::pread(fd, &entry, sizeof entry, static_cast<off_t>(p * sizeof entry)) == sizeof entry && (entry >> 63) != 0) ++n;
  }
  ::close(fd);
  return n;
}

TEST(LinkedAssets, AReadHandsTheBlobsPagesBack) {
  // The largest entry spans many whole pages, which its decompression reads one by one.
  std::string_view largest;
  std::span<const std::uint8_t> compressed;
  // Both views are kept after the callback returns, so they have to point into storage that
  // outlives the iteration.
  iterate([&](std::string_view key, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > compressed.size()) largest = key, compressed = bytes;
  });
  if (compressed.size() < 16 * 4096) GTEST_SKIP() << "the linked interface has no large entry";
  // Read by hand, the pages are mapped: what the page map says can be trusted.
  unsigned sum = 0;
  // The volatile read keeps the compiler from dropping the loop, which exists only to touch the
  // pages.
  for (std::size_t i = 0; i < compressed.size(); i += 4096) sum += static_cast<const volatile std::uint8_t&>(compressed[i]);
  ASSERT_GT(mapped_pages(compressed.data(), compressed.data() + compressed.size()), 0u) << sum;

  auto raw = get(largest);
  ASSERT_TRUE(raw);
  EXPECT_FALSE(raw->empty());
  auto blob = packed_blob();
  // Counts the whole blob, not just the entry read, and must come before the second `get`, which
  // maps pages again.
  EXPECT_EQ(mapped_pages(blob.data(), blob.data() + blob.size()), 0u);
  // A later read maps them again and decompresses the same bytes.
  EXPECT_EQ(get(largest), raw);
}

}  // namespace
}  // namespace kivo::embedded

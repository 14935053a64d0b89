// The local schemes on real files: the project-file scheme's location checks, links,
// media types and byte ranges, and the prototype scheme's fixed answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include "files/app_state.hpp"
#include "schemes/schemes.hpp"
#include "support.hpp"

namespace kivo::assets {
namespace {

namespace fs = std::filesystem;
using testing::body;
using testing::header;

// The type depends on the last dot of the last path component, with case ignored. So
// "/p/a.tar.mp3" counts as mp3, "/p.png/readme" has no extension because the dot belongs to the
// folder, and "/p/.png" is a name that starts with a dot rather than a png. An empty result means
// the file is refused, which is why txt is in the list too.
TEST(AssetMime, ByExtensionOfTheLastNameOnly) {
  struct Case {
    const char* path;
    const char* mime;  // nullptr: never served
  } cases[] = {
      {"/p/a.png", "image/png"},        {"/p/a.PNG", "image/png"},    {"/p/a.JpEg", "image/jpeg"},
      {"/p/x.heif", "image/heic"},      {"/p/x.tif", "image/tiff"},   {"/p/s.opus", "audio/ogg"},
      {"/p/m.m4v", "video/x-m4v"},      {"/p/m.mov", "video/quicktime"}, {"/p/v.webm", "video/webm"},
      {"/p/a.tar.mp3", "audio/mpeg"},   {"/p/notes.txt", nullptr},    {"/p/.png", nullptr},
      {"/p/..", nullptr},               {"/p/png", nullptr},          {"/p.png/readme", nullptr},
      {"/p/a.svg", "image/svg+xml"},    {"/p/a.", nullptr},
  };
  for (auto& c : cases) {
    auto got = asset_mime(c.path);
    if (c.mime) EXPECT_EQ(got.value_or("<none>"), c.mime) << c.path;
    else EXPECT_FALSE(got) << c.path << " -> " << *got;
  }
}

// In "/%2Fhome%2Fa.png" the first slash belongs to the URL; without it "%2Fhome%2Fa.png" decodes
// to "/home/a.png". The unescaped "//home/a.png" ends at the same place, while "/home/a.png"
// leaves the relative "home/a.png" and is invalid. Query and fragment are cut off and the host is
// not compared. Broken escapes, a NUL byte and bytes that are not UTF-8 make the whole path
// invalid.
TEST(DecodePath, DropsOneSlashAndDecodesTheRest) {
  struct Case {
    const char* uri;
    const char* path;  // nullptr: invalid
  } cases[] = {
      {"kivoasset://localhost/%2Fhome%2Fa.png", "/home/a.png"},
      {"kivoasset://localhost//home/a.png", "/home/a.png"},
      {"kivoasset://localhost/%2fhome%2fa.png?v=12#x", "/home/a.png"},
      {"kivoasset://other-host/%2Fa%20b.png", "/a b.png"},
      {"kivoasset://localhost/%2F%C3%A9.png", "/\xC3\xA9.png"},
      {"kivoasset://localhost/%2Fa%zz.png", nullptr},
      {"kivoasset://localhost/%2Fa%2", nullptr},
      {"kivoasset://localhost/%2Fa%00.png", nullptr},
      {"kivoasset://localhost/%2F%FF.png", nullptr},
      {"kivoasset://localhost/home/a.png", nullptr},
      {"kivoasset://localhost", nullptr},
  };
  for (auto& c : cases) {
    auto got = decode_path(c.uri);
    if (c.path) EXPECT_EQ(got.value_or("<invalid>"), c.path) << c.uri;
    else EXPECT_FALSE(got) << c.uri << " -> " << *got;
  }
}

// There are three outcomes. Part carries inclusive bounds cut to the file, so "5-500" of 100 bytes
// becomes 5-99 and the suffix "-10" becomes 90-99. Unsatisfiable is a well-formed range that
// selects no byte: a start at or past the size, a suffix of zero, or an empty file. Whole means
// the header is ignored, as for another unit, a reversed range, or a number too big for 64 bits.
// Of several ranges the first non-empty one counts.
TEST(ParseRange, FollowsTheHeaderRules) {
  using K = RangeAsk::Kind;
  struct Case {
    const char* header;
    std::uint64_t size;
    K kind;
    // Compared for Part rows only; the zeros in the other rows are fillers.
    std::uint64_t start, end;
  } cases[] = {
      {"bytes=0-", 10485760, K::Part, 0, 10485759},
      {" BYTES = 5-9 ", 100, K::Part, 5, 9},
      {"bytes=5-500", 100, K::Part, 5, 99},
      {"bytes=-500", 100, K::Part, 0, 99},
      {"bytes=-10", 100, K::Part, 90, 99},
      {"bytes=, 3-4, 7-8", 100, K::Part, 3, 4},
      {"bytes=200-", 100, K::Unsatisfiable, 0, 0},
      {"bytes=100-", 100, K::Unsatisfiable, 0, 0},
      {"bytes=-0", 100, K::Unsatisfiable, 0, 0},
      {"bytes=-5", 0, K::Unsatisfiable, 0, 0},
      {"items=0-5", 100, K::Whole, 0, 0},
      {"bytes=5-2", 100, K::Whole, 0, 0},
      {"bytes=x-", 100, K::Whole, 0, 0},
      {"bytes=-", 100, K::Whole, 0, 0},
      {"bytes=5", 100, K::Whole, 0, 0},
      {"bytes=99999999999999999999-", 100, K::Whole, 0, 0},
      {"bytes", 100, K::Whole, 0, 0},
  };
  for (auto& c : cases) {
    auto ask = parse_range(c.header, c.size);
    EXPECT_EQ(ask.kind, c.kind) << c.header;
    // A wrong kind has already been reported above, so the bounds are compared only when both
    // sides have them.
    if (c.kind == K::Part && ask.kind == K::Part) {
      EXPECT_EQ(ask.range.start, c.start) << c.header;
      EXPECT_EQ(ask.range.end, c.end) << c.header;
    }
  }
}

// The project is the "p" folder inside the scratch directory, which leaves room beside it for
// files that exist but lie outside the project. GoogleTest builds a new fixture for each test, so
// files one test adds are not seen by the next.
class AssetAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    root = scratch.path() / "p";
    testing::spit(root / "img/a.PNG", testing::png_2x3());
    testing::spit(root / "notes.txt", "hello");
    fs::create_directories(root / "dir.png");
    testing::spit(scratch.path() / "outside/x.png", testing::png_2x3());
    // The target is a real image, so a refusal can only come from where it lies, not from a
    // missing file or a wrong type.
    fs::create_symlink(scratch.path() / "outside/x.png", root / "link.png");
    // This one stays inside the project, but the name says png and the target is a text file.
    fs::create_symlink(root / "notes.txt", root / "text-link.png");
    allowed = {root};
  }
  // Asks with the project as the only allowed location. It always passes a path, so the
  // undecodable-URL case has to call answer itself.
  shell::SchemeResponse get(const fs::path& p, std::optional<std::string> range = std::nullopt) {
    return answer(allowed, p.string(), range);
  }

  testing::TempDir scratch;
  fs::path root;
  std::vector<fs::path> allowed;
};

TEST_F(AssetAnswer, ServesAllowedMediaAndRefusesEverythingElse) {
  auto ok = get(root / "img/a.PNG");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(body(ok), testing::png_2x3());
  std::vector<std::pair<std::string, std::string>> want = {
      {"Content-Type", "image/png"},
      {"Accept-Ranges", "bytes"},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", "default-src 'none'; img-src data:; style-src 'unsafe-inline'; sandbox"}};
  // Compares the full list, so an added, dropped or reordered header fails here.
  EXPECT_EQ(ok.headers, want);

  struct Case {
    std::string what;
    // Empty stands for a URL whose path did not decode.
    std::optional<std::string> path;
    std::vector<fs::path> allowed;
    int status;
  } cases[] = {
      {"bad URL path", std::nullopt, allowed, 400},
      {"no location held", (root / "img/a.PNG").string(), {}, 403},
      {"another project", (root / "img/a.PNG").string(), {scratch.path() / "other"}, 403},
      {"text prefix is not a component prefix", (root / "img/a.PNG").string(), {scratch.path() / "p/im"}, 403},
      {"link out of the project", (root / "link.png").string(), allowed, 403},
      {"dot-dot out of the project", (root / "../outside/x.png").string(), allowed, 403},
      {"no media type", (root / "notes.txt").string(), allowed, 403},
      {"link to a file of another type", (root / "text-link.png").string(), allowed, 403},
      {"missing", (root / "missing.png").string(), allowed, 404},
      {"a folder", (root / "dir.png").string(), allowed, 404},
  };
  // Location and type are judged on the resolved file, so links and dot-dot give 403 even though
  // their targets exist. 404 is kept for paths inside an allowed location that name no regular
  // file.
  for (auto& c : cases) {
    auto r = answer(c.allowed, c.path, std::nullopt);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(header(r, "Cache-Control"), "no-store") << c.what;
    EXPECT_TRUE(r.body.empty()) << c.what;
  }
  // A loose file is a location of its own: it and nothing beside it.
  testing::spit(scratch.path() / "loose/one.png", "1");
  testing::spit(scratch.path() / "loose/two.png", "2");
  std::vector<fs::path> loose = {scratch.path() / "loose/one.png"};
  EXPECT_EQ(answer(loose, (scratch.path() / "loose/one.png").string(), std::nullopt).status, 200);
  EXPECT_EQ(answer(loose, (scratch.path() / "loose/two.png").string(), std::nullopt).status, 403);
}

TEST_F(AssetAnswer, RangesAreServedInChunksOfAtMostFourMebibytes) {
  const std::uint64_t size = 10485760;
  std::string video(size, '\0');
  // The pattern repeats every 251 bytes, a prime that does not divide the chunk size, so a slice
  // read from a chunk too far would not match.
  for (std::uint64_t i = 0; i < size; ++i) video[i] = static_cast<char>(i * 7 % 251);
  testing::spit(root / "v.mp4", video);

  // The open range asks for all 10 MiB and gets bytes 0 to 4194303, exactly 4 MiB. Content-Range
  // still gives the full size, so a player knows there is more to request.
  auto first = get(root / "v.mp4", "bytes=0-");
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(header(first, "Content-Range"), "bytes 0-4194303/10485760");
  EXPECT_EQ(header(first, "Content-Type"), "video/mp4");
  EXPECT_EQ(body(first), video.substr(0, kRangeMax));

  // Only 60 bytes remain from here, below the cap, so the answer runs to the end of the file.
  auto tail = get(root / "v.mp4", "bytes=10485700-");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(header(tail, "Content-Range"), "bytes 10485700-10485759/10485760");
  EXPECT_EQ(body(tail), video.substr(10485700));

  testing::spit(root / "s.mp3", std::string(100, 'a'));
  auto suffix = get(root / "s.mp3", "bytes=-500");
  EXPECT_EQ(suffix.status, 206);
  EXPECT_EQ(header(suffix, "Content-Range"), "bytes 0-99/100");
  EXPECT_EQ(suffix.body.size(), 100u);

  auto beyond = get(root / "s.mp3", "bytes=200-");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(header(beyond, "Content-Range"), "bytes */100");
  EXPECT_EQ(header(beyond, "Cache-Control"), "no-store");

  // A header that parses to Whole is answered as if it were absent: 200 with all 100 bytes, not an
  // error.
  for (const char* ignored : {"items=0-5", "bytes=5-2", "bytes=x-"}) {
    auto whole = get(root / "s.mp3", std::string(ignored));
    EXPECT_EQ(whole.status, 200) << ignored;
    EXPECT_EQ(whole.body.size(), 100u) << ignored;
  }
}

TEST_F(AssetAnswer, AFileOverTheWholeFileCapIsServedOnlyByRanges) {
  // A sparse file: large on paper, nothing on disk.
  fs::path big = root / "big.webm";
  testing::spit(big, "");
  // One byte over the cap, 67108865 in all, so the test sits right at the limit. The range below
  // then covers the last five bytes.
  fs::resize_file(big, kWholeFileMax + 1);
  EXPECT_EQ(get(big).status, 413);
  auto part = get(big, "bytes=67108860-");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(header(part, "Content-Range"), "bytes 67108860-67108864/67108865");
}

// Unlike answer, handle gets no list of locations: it works them out from the attached registry
// and the window label in the request, so attach has to come first.
TEST_F(AssetAnswer, TheHandlerChecksTheRequestingWindowsProjectsAndLooseFiles) {
  auto state = std::make_shared<AppState>();
  state->hold(root.string(), "main");
  state->add_loose((scratch.path() / "outside").string(), "x.png");
  attach(state);
  auto ask = [&](const std::string& window, const fs::path& p, bool app_page = true) {
    auto capture = std::make_shared<testing::Capture>();
    shell::SchemeRequest req;
    req.uri = testing::asset_url(p);
    req.method = "GET";
    req.window = window;
    req.app_page = app_page;
    handle(req, capture);
    return capture->wait();
  };
  // Whatever the window holds, a request from a page that is not the application's gets nothing.
  auto foreign = ask("main", root / "img/a.PNG", false);
  EXPECT_EQ(foreign.status, 403);
  EXPECT_TRUE(foreign.body.empty());
  auto mine = ask("main", root / "img/a.PNG");
  EXPECT_EQ(mine.status, 200);
  EXPECT_EQ(header(mine, "Content-Type"), "image/png");
  EXPECT_EQ(ask("w2", root / "img/a.PNG").status, 403);
  // A loose file is open to every window.
  EXPECT_EQ(ask("w2", scratch.path() / "outside/x.png").status, 200);
  EXPECT_EQ(ask("main", root / "link.png").status, 200);  // its target is the loose file
  // The registry is consulted on each request, so giving up the project takes effect with the next
  // one.
  state->release(root.string(), "main");
  EXPECT_EQ(ask("main", root / "img/a.PNG").status, 403);
  // The attached registry is shared state outside the fixture; clearing it keeps this test's
  // holdings from reaching later ones.
  attach(nullptr);
}

}  // namespace
}  // namespace kivo::assets

namespace kivo::proto_scheme {
namespace {

TEST(ProtoScheme, ServesTheShellAtOnePathOnly) {
  auto page = answer("GET", "kivoproto://localhost/shell/v1?x=1");
  EXPECT_EQ(page.status, 200);
  // Pins the exact length of the shell document, so any edit that changes its size needs this
  // number updated as well.
  EXPECT_EQ(page.body.size(), 1921u);
  EXPECT_EQ(testing::body(page), std::string(kShellDocument));
  std::vector<std::pair<std::string, std::string>> want = {
      {"Content-Type", "text/html; charset=utf-8"},
      {"Content-Security-Policy", kProtoPolicy},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-cache"}};
  EXPECT_EQ(page.headers, want);
  EXPECT_NE(testing::body(page).find("KIVO-PROTO-SEC-01"), std::string::npos);

  auto head = answer("HEAD", "kivoproto://localhost/shell/v1");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());

  // The method is checked before the path: PUT to an unknown path gives 405, not 404. Paths must
  // match exactly, so a trailing slash is already a different one.
  struct Case {
    const char* method;
    const char* uri;
    int status;
  } cases[] = {
      {"POST", "kivoproto://localhost/shell/v1", 405}, {"PUT", "kivoproto://localhost/nothing", 405},
      {"GET", "kivoproto://localhost/shell/v1/", 404}, {"GET", "kivoproto://localhost/shell/v2", 404},
      {"GET", "kivoproto://localhost", 404},           {"HEAD", "kivoproto://localhost/", 404},
  };
  for (auto& c : cases) {
    auto r = answer(c.method, c.uri);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.uri;
    EXPECT_TRUE(r.body.empty());
    std::vector<std::pair<std::string, std::string>> plain = {{"Content-Type", "text/plain"},
                                                              {"Cache-Control", "no-store"}};
    EXPECT_EQ(r.headers, plain) << c.uri;
  }
}

// The opposite of the project-file handler: app_page makes no difference and no registry is
// attached, since the answer depends on method and URL alone.
TEST(ProtoScheme, TheHandlerAnswersAtOnceWhicheverPageAsks) {
  for (bool app_page : {true, false}) {
    auto ask = [&](const char* method, const char* uri) {
      auto capture = std::make_shared<testing::Capture>();
      shell::SchemeRequest req;
      req.uri = uri;
      req.method = method;
      req.window = "main";
      req.app_page = app_page;
      handle(req, capture);
      return capture->wait();
    };
    auto page = ask("GET", "kivoproto://localhost/shell/v1");
    EXPECT_EQ(page.status, 200) << app_page;
    EXPECT_EQ(testing::body(page), std::string(kShellDocument));
    EXPECT_EQ(ask("GET", "kivoproto://localhost/shell/v2").status, 404) << app_page;
    EXPECT_EQ(ask("POST", "kivoproto://localhost/shell/v1").status, 405) << app_page;
  }
}

}  // namespace
}  // namespace kivo::proto_scheme

/*
 * Checks the capped reads of project files: whole text, raw bytes, ranges, model parts, page
 * assets and the text view, along with the sniffing of a file's kind and encoding. Each test fills
 * its own temporary project and compares results or exact error texts, so a changed message fails
 * here too. Sizes sit exactly at a cap and one byte past it, to pin which side is refused. An
 * inotify watch tells whether a read opened the file at all.
 */
#include "files/reads.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "../support/temp_dir.hpp"
#include "files/sniff.hpp"
#include "../support/files.hpp"
#include "../support/git.hpp"
#include "../support/process.hpp"

namespace fs = std::filesystem;
using kivo::testing::spit;
using kivo::testing::TempDir;
namespace fsops = kivo::fsops;
namespace sniff = kivo::sniff;

namespace {

std::string png_bytes() {
  // The length is given because the bytes contain NULs: built from the bare literal, the string
  // would end at the first one, after 8 of the 33 bytes.
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);
}

}  // namespace

// The read caps and the text/binary decision over one fixture folder: each row names a
// file, what the text read answers and what the sniff says.
TEST(CappedReads, FixtureTable) {
  TempDir tmp;
  fs::path root = tmp / "p";
  // A file of exactly the cap is still read whole; one byte more, in the next file, is refused.
  spit(root / "exact.txt", std::string(fsops::kTextCap, 'a'));
  spit(root / "over.txt", std::string(fsops::kTextCap + 1, 'a'));
  spit(root / "bom.txt", "\xEF\xBB\xBFhello\n");
  {
    std::string s(9000, 'a');
    // Index 8191 is the last of the first 8,192 bytes and index 8192 the first one after them, so
    // the two files lie on either side of the binary check. The first NUL is put back to a letter
    // before the second is set, which leaves one NUL in each file.
    s[8191] = '\0';
    spit(root / "nul8191.txt", s);
    s[8191] = 'a';
    s[8192] = '\0';
    spit(root / "nul8192.txt", s);
  }
  // A hex escape takes in all hex digits that follow it, so a letter from a to f right after one
  // is itself written as an escape, as in \xE9\x65.
  spit(root / "latin.txt",
      "Caf\xE9 cr\xE8me br\xFBl\xE9\x65, na\xEFve fa\xE7\x61\x64\x65 \x96 d\xE9j\xE0 vu; \x93quoted\x94 r\xE9sum\xE9.\n"
      "Les \xE9l\xE8ves \xE9tudient \xE0 l'\xE9\x63ole pr\xE8s du ch\xE2teau, o\xF9 l'on parle fran\xE7\x61is.\n");
  spit(root / "image.png", png_bytes());
  // An ordinary open of a pipe for reading waits until a writer comes, and none does here. The
  // read has to notice the file's type without getting stuck, which the time check below watches.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
  spit(tmp / "outside/secret.txt", "secret");
  fs::create_symlink(tmp / "outside/secret.txt", root / "escape.txt");
  fs::create_symlink("exact.txt", root / "inside-link.txt");
  fs::create_directories(root / "folder");

  struct Case {
    const char* rel;
    std::string text;  // "=..." the whole text expected; otherwise the error
    const char* kind;  // sniff kind, or the sniff error
    const char* encoding;
  } cases[] = {
      {"exact.txt", "=<5242880 a>", "text", "utf-8"},
      {"over.txt", "over.txt is too large (> 5 MB)", "text", "utf-8"},
      {"bom.txt", "=\xEF\xBB\xBFhello\n", "text", "utf-8-bom"},
      // One NUL at an odd offset reads to the sniffer as UTF-16 text; the text read, which
      // looks for any NUL in the first 8,192 bytes, calls it binary.
      {"nul8191.txt", "nul8191.txt is a binary file", "text", "utf-16le"},
      {"nul8192.txt", "=<8192 a, NUL, 807 a>", "text", "utf-8"},
      {"latin.txt", "latin.txt is a binary file (not UTF-8)", "text", "windows-1252"},
      {"image.png", "image.png is a binary file", "binary", ""},
      {"pipe", "pipe is not a regular file", "pipe is not a regular file", ""},
      {"escape.txt", "path outside project", "path outside project", ""},
      {"inside-link.txt", "=<5242880 a>", "text", "utf-8"},
      {"folder", "folder is a directory", "folder is a directory", ""},
      {"missing", "cannot read missing: No such file or directory (os error 2)",
       "cannot read missing: No such file or directory (os error 2)", ""},
  };
  for (const auto& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    auto text = fsops::read_text_opt(root, c.rel);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << c.rel << " blocked";
    if (c.text.starts_with("=")) {
      ASSERT_TRUE(text) << c.rel << ": " << text.error();
      std::string want = c.text.substr(1);
      // The bracketed texts in the table are short names for long contents and are expanded here:
      // 8192 letters, one NUL and 807 letters make up the 9,000 bytes of nul8192.txt.
      if (want == "<5242880 a>") want = std::string(fsops::kTextCap, 'a');
      if (want == "<8192 a, NUL, 807 a>") want = std::string(8192, 'a') + '\0' + std::string(807, 'a');
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of five megabytes.
      EXPECT_TRUE(*text == want) << c.rel;
    } else {
      ASSERT_FALSE(text) << c.rel;
      EXPECT_EQ(text.error(), c.text) << c.rel;
    }
    auto s = sniff::sniff_opt(root, c.rel);
    // A space tells an error text from a kind name, since the kinds in the table are the single
    // words text and binary.
    if (std::string_view(c.kind).find(' ') != std::string_view::npos) {
      ASSERT_FALSE(s) << c.rel;
      EXPECT_EQ(s.error(), c.kind) << c.rel;
    } else {
      ASSERT_TRUE(s) << c.rel << ": " << s.error();
      EXPECT_EQ(sniff::kind_name(s->kind), c.kind) << c.rel;
      // An empty encoding in the table also matches a sniff that gives none, as for the image.
      EXPECT_EQ(s->encoding.value_or(""), c.encoding) << c.rel;
    }
  }
  auto png = sniff::sniff_opt(root, "image.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->magic.value_or(""), "png");
}

// Whether reading a range opened the file, told by the kernel's open events on it.
struct OpenWatch {
  // Non-blocking mode makes a read of the empty event queue return at once with an error, which is
  // what ends the loop in opened().
  explicit OpenWatch(const fs::path& file) : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ok = fd >= 0 && ::inotify_add_watch(fd, file.c_str(), IN_OPEN) >= 0;
  }
  ~OpenWatch() {
    if (fd >= 0) ::close(fd);
  }
  // Reading empties the queue, so a call reports the opens since the call before it, not since the
  // watch began.
  bool opened() {
    // The kernel fills the buffer with inotify_event records, hence the alignment.
    alignas(inotify_event) char buf[4096];
    bool any = false;
    while (::read(fd, buf, sizeof buf) > 0) any = true;
    return any;
  }
  int fd;
  bool ok = false;
};

TEST(CappedReads, AnEmptyRangeIsAnsweredWithoutOpeningTheFile) {
  TempDir tmp;
  fs::path root = tmp / "p";
  spit(root / "eleven.bin", "0123456789A");
  fs::create_directories(root / "folder");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
  // The watch starts after the file has been written, so the open that created it is not counted.
  OpenWatch watch(root / "eleven.bin");
  ASSERT_TRUE(watch.ok);
  // The offsets are the start, the middle, exactly the size of 11 and far past the end: a length
  // of zero gives an empty answer for all of them.
  for (std::uint64_t offset : {0u, 5u, 11u, 1000u}) {
    auto r = fsops::read_range(root, "eleven.bin", offset, 0);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->empty());
    EXPECT_FALSE(watch.opened()) << offset;
  }
  // The file's kind is still examined, and a range that wants bytes opens the file.
  EXPECT_EQ(fsops::read_range(root, "folder", 0, 0).error(), "folder is a directory");
  EXPECT_EQ(fsops::read_range(root, "pipe", 0, 0).error(), "pipe is not a regular file");
  EXPECT_EQ(fsops::read_range(root, "missing.bin", 0, 0).error(),
            fmt::format("cannot read missing.bin: {} (os error {})", std::strerror(ENOENT), ENOENT));
  // A path outside the project is refused with the same words whether or not bytes are wanted, so
  // the shortcut for empty ranges comes after the path check.
  EXPECT_EQ(fsops::read_range(root, "../outside", 0, 0).error(), fsops::read_range(root, "../outside", 0, 1).error());
  auto one = fsops::read_range(root, "eleven.bin", 3, 1);
  EXPECT_EQ(std::string(one->begin(), one->end()), "3");
  EXPECT_TRUE(watch.opened());
  // Past the end the size of the opened file decides.
  EXPECT_TRUE(fsops::read_range(root, "eleven.bin", 11, 1)->empty());
  // The check above drained the queue, so this open can only come from the read at offset 11.
  EXPECT_TRUE(watch.opened());
}

TEST(CappedReads, BytesRangesAssetsAndParts) {
  TempDir tmp;
  fs::path root = tmp / "p";
  spit(root / "eleven.bin", "0123456789A");
  spit(root / "tex/Wood.PNG", png_bytes());
  spit(root / "Scene.GLB", "x");
  spit(root / ".png", "x");
  // The first mkfifo fails while the site folder is missing; the folder is then made and the pipe
  // tried again.
  ASSERT_EQ(::mkfifo((root / "site/pipe").c_str(), 0644) == 0 || (fs::create_directories(root / "site"), ::mkfifo((root / "site/pipe").c_str(), 0644) == 0), true);
  spit(root / "site/app.js", "let x = 1;");
  fs::create_symlink("app.js", root / "site/link.js");

  EXPECT_EQ(fsops::read_bytes_opt(root, "eleven.bin", 10, false).error(), "eleven.bin is too large (11 bytes > 10)");
  EXPECT_EQ(fsops::read_bytes_opt(root, "eleven.bin", std::nullopt, false)->size(), 11u);
  EXPECT_EQ(fsops::read_range(root, "eleven.bin", 0, fsops::kRangeCap + 1).error(),
            "range of 1048577 bytes is too large (> 1048576)");
  // A length equal to the range cap is accepted, and the answer is cut to the 11 bytes there are.
  EXPECT_EQ(fsops::read_range(root, "eleven.bin", 0, fsops::kRangeCap)->size(), 11u);
  EXPECT_TRUE(fsops::read_range(root, "eleven.bin", 11, 5)->empty());
  auto tail = fsops::read_range(root, "eleven.bin", 8, 100);
  EXPECT_EQ(std::string(tail->begin(), tail->end()), "89A");
  // The buffer is sized by what the file can still give, not by the length asked.
  auto end = fsops::read_range(root, "eleven.bin", 8, fsops::kRangeCap);
  EXPECT_EQ(std::string(end->begin(), end->end()), "89A");
  EXPECT_EQ(end->capacity(), 3u);
  // Nine bytes remain from offset 2 and four are asked, so here the length asked is the smaller
  // bound.
  EXPECT_EQ(fsops::read_range(root, "eleven.bin", 2, 4)->capacity(), 4u);

  EXPECT_EQ(fsops::read_dep_opt(root, "Scene.GLB", false).error(), "Scene.GLB: not a model part type");
  // A name that is just a dot and a word has no extension, so it does not count as a PNG, while
  // Wood.PNG below passes in capitals.
  EXPECT_EQ(fsops::read_dep_opt(root, ".png", false).error(), ".png: not a model part type");
  EXPECT_EQ(fsops::read_dep_opt(root, "tex/Wood.PNG", false)->size(), png_bytes().size());

  EXPECT_EQ(*fsops::read_asset_opt(root, "site/app.js", false, false), "let x = 1;");
  // With the first flag set the same ten bytes come back as base64: four groups of four
  // characters, the last one padded.
  EXPECT_EQ(*fsops::read_asset_opt(root, "site/app.js", true, false), "bGV0IHggPSAxOw==");
  // The link is refused although its target lies right beside it inside the project.
  EXPECT_FALSE(fsops::read_asset_opt(root, "site/link.js", false, false));
  auto pipe = fsops::read_plain_file(root, root / "site/pipe", "site/pipe", 100, false);
  EXPECT_EQ(pipe.error(), "site/pipe: not a regular file");
  // A link met at the open itself (one swapped in after the path was checked) fails as the
  // system says.
  auto link = fsops::read_plain_file(root, root / "site/link.js", "site/link.js", 100, false);
  // Error 40 is ELOOP, which open gives on Linux when it is told not to follow links and meets
  // one.
  EXPECT_EQ(link.error(), "cannot read site/link.js: Too many levels of symbolic links (os error 40)");
}

TEST(TextView, Cases) {
  TempDir tmp;
  fs::path root = tmp / "p";
  spit(root / "small.txt", std::string(fsops::kEditableCap, 'a'));
  spit(root / "bigger.txt", std::string(fsops::kEditableCap + 1, 'a'));
  spit(root / "bom.txt", "\xEF\xBB\xBFhi");
  spit(root / "utf16.txt", std::string("\xFF\xFEh\0i\0", 6));
  {
    std::string s(70000, 'a');
    // The bad byte lies far into the file, so the encoding is still reported as utf-8, but the
    // text is no longer editable: saving it back could not reproduce that byte.
    s[69000] = '\xFF';
    spit(root / "late-fault.txt", s);
  }
  spit(root / "empty.txt", "");
  struct Case {
    const char* rel;
    std::optional<std::uint64_t> max;
    const char* encoding;
    bool truncated;
    std::uint64_t total;
    bool editable;
  } cases[] = {
      {"small.txt", std::nullopt, "utf-8", false, fsops::kEditableCap, true},
      {"bigger.txt", std::nullopt, "utf-8", false, fsops::kEditableCap + 1, false},
      {"bigger.txt", 100, "utf-8", true, fsops::kEditableCap + 1, false},
      {"bom.txt", std::nullopt, "utf-8-bom", false, 5, true},
      {"utf16.txt", std::nullopt, "utf-16le", false, 6, false},
      {"late-fault.txt", std::nullopt, "utf-8", false, 70000, false},
      {"small.txt", 0, "utf-8", true, fsops::kEditableCap, false},
      {"empty.txt", std::nullopt, "utf-8", false, 0, true},
  };
  for (const auto& c : cases) {
    auto v = fsops::read_text_view_opt(root, c.rel, c.max, false);
    ASSERT_TRUE(v) << c.rel << ": " << v.error();
    EXPECT_EQ(v->encoding, c.encoding) << c.rel;
    EXPECT_EQ(v->truncated, c.truncated) << c.rel;
    // The total is the size on disk and not the length of the text shown: bom.txt counts 5 for
    // three mark bytes and two letters, and a view cut to 100 bytes still reports the whole file.
    EXPECT_EQ(v->total_bytes, c.total) << c.rel;
    EXPECT_EQ(v->editable, c.editable) << c.rel;
  }
  EXPECT_EQ(fsops::read_text_view_opt(root, "bom.txt", std::nullopt, false)->text, "hi");
  EXPECT_EQ(fsops::read_text_view_opt(root, "utf16.txt", std::nullopt, false)->text, "hi");
  // No file named x exists here, so the answer shows that the size asked for is checked before the
  // file is looked at.
  EXPECT_EQ(fsops::read_text_view_opt(root, "x", fsops::kTextViewCap + 1, false).error(),
            "x: requested view is too large (> 20 MB)");
  EXPECT_EQ(fsops::to_json(*fsops::read_text_view_opt(root, "bom.txt", std::nullopt, false)).dump(),
            R"({"text":"hi","encoding":"utf-8-bom","truncated":false,"totalBytes":5,"editable":true})");
}

// A read that must not download looks at the open file's status once more: a refused look is
// the read's failure, and otherwise the answers are those of a plain read.
TEST(CappedReads, NoDownloadLooksAgain) {
  TempDir tmp;
  fs::path root = tmp / "p";
  spit(root / "a.txt", "hello\n");
  int fd = ::open((root / "a.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fsops::status_again(fd, "a.txt").value(), 6u);
  ::close(fd);
  // Nothing opens a descriptor between the close and this call, so the number is still unused and
  // the system answers EBADF.
  EXPECT_EQ(fsops::status_again(fd, "a.txt").error(), "cannot read a.txt: Bad file descriptor (os error 9)");
  for (bool nd : {false, true}) {
    EXPECT_EQ(fsops::to_json(*fsops::read_text_view_opt(root, "a.txt", std::nullopt, nd)).dump(),
              R"({"text":"hello\n","encoding":"utf-8","truncated":false,"totalBytes":6,"editable":true})")
        << nd;
    EXPECT_EQ(fsops::read_bytes_opt(root, "a.txt", 3, nd).error(), "a.txt is too large (6 bytes > 3)") << nd;
    EXPECT_EQ(fsops::read_bytes_opt(root, "gone.txt", std::nullopt, nd).error().rfind("cannot read gone.txt: ", 0), 0u)
        << nd;
  }
}

// A project root spelt with "." components is the same folder: its files read as files.
TEST(CappedReads, RootSpeltWithDotComponents) {
  TempDir tmp;
  fs::path root = tmp / "p";
  spit(root / "a.txt", "hello");
  spit(root / "sub/b.txt", "below");
  // The spellings are passed on as text, and std::filesystem keeps "." components unless asked to
  // normalise, so the reads receive them as written.
  for (const std::string& spelt : {(tmp / "." / "p").string(), (tmp / "p" / ".").string(), (tmp / "p").string()}) {
    auto text = fsops::read_text_opt(spelt, "a.txt");
    ASSERT_TRUE(text) << spelt << ": " << text.error();
    EXPECT_EQ(*text, "hello") << spelt;
    auto below = fsops::read_text_opt(spelt, "sub/b.txt");
    ASSERT_TRUE(below) << spelt << ": " << below.error();
    EXPECT_EQ(*below, "below") << spelt;
    auto bytes = fsops::read_bytes_opt(spelt, "a.txt", std::nullopt, false);
    ASSERT_TRUE(bytes) << spelt << ": " << bytes.error();
    EXPECT_EQ(bytes->size(), 5u);
  }
}

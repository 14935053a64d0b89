/*
 * Checks how file content is classified, first from bytes in memory and then from files on disk.
 * The in-memory tests pass literal bytes through one helper and compare kind, encoding and magic
 * with a table row. The disk tests write into a temporary folder, then either sniff by root and
 * relative name or read the head through an open descriptor. Table rows carry a name that is
 * printed on failure, so one bad row doesn't hide the others' results.
 */
#include "files/sniff.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/temp_dir.hpp"
#include "../support/files.hpp"
#include "../support/git.hpp"
#include "../support/process.hpp"

namespace fs = std::filesystem;
namespace sniff = kivo::sniff;
using kivo::testing::spit;
using kivo::testing::TempDir;

namespace {

// Without a total the bytes count as the complete file; a larger total marks them as the head of a
// longer one.
sniff::Class of(std::string_view bytes, std::optional<std::uint64_t> total = std::nullopt) {
  return sniff::sniff_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                            total.value_or(bytes.size()));
}

// Each offset must be below size, since the indexing is unchecked. That is why the 564-byte case
// marks only 0, 188 and 376: offset 564 would be one past its last byte.
std::string repeat_at(std::size_t size, std::initializer_list<std::size_t> at) {
  std::string s(size, 'x');
  for (auto i : at) s[i] = '\x47';
  return s;
}

}  // namespace

TEST(Sniff, Classification) {
  std::string cut(65536, 'a');
  cut[65535] = '\xE2';  // the first byte of a three-byte character
  struct Case {
    const char* name;
    // Rows with NUL bytes give an explicit length, because a string built from the bare literal
    // stops at the first NUL: "A\0B\0C\0" would shrink to "A". Split literals such as "\x7F" "ELF"
    // keep the hex escape from taking the E as another digit.
    std::string bytes;
    std::optional<std::uint64_t> total;
    const char* kind;
    const char* encoding;
    const char* magic;
  } cases[] = {
      {"empty", "", std::nullopt, "empty", "", ""},
      {"bom only", "\xEF\xBB\xBF", std::nullopt, "text", "utf-8-bom", ""},
      {"cut char, head of a longer file", cut, 100000, "text", "utf-8", ""},
      {"utf16le", std::string("A\0B\0C\0", 6), std::nullopt, "text", "utf-16le", ""},
      {"utf16be", std::string("\0A\0B", 4), std::nullopt, "text", "utf-16be", ""},
      {"odd length with NUL", std::string("A\0B\0C", 5), std::nullopt, "binary", "", ""},
      {"unpaired low surrogate", std::string("A\0\x00\xDC" "B\0", 6), std::nullopt, "binary", "", ""},
      {"short MZ", "MZ" + std::string(38, 'a'), std::nullopt, "text", "utf-8", ""},
      {"OTTO text", "OTTO is a name in a text file", std::nullopt, "text", "utf-8", ""},
      {"mpegts 600", repeat_at(600, {0, 188, 376, 564}), std::nullopt, "binary", "", "mpegts"},
      {"not mpegts 564", repeat_at(564, {0, 188, 376}), std::nullopt, "text", "utf-8", ""},
      {"pdf", "%PDF-1.7\n", std::nullopt, "binary", "", "pdf"},
      {"elf", std::string("\x7F" "ELF\2\1\1\0", 8), std::nullopt, "binary", "", "exe"},
      {"gzip", std::string("\x1F\x8B\x08\0", 4), std::nullopt, "binary", "", "gzip"},
      {"sqlite", std::string("SQLite format 3\0", 16), std::nullopt, "binary", "", "sqlite"},
  };
  for (const auto& c : cases) {
    auto got = of(c.bytes, c.total);
    EXPECT_EQ(sniff::kind_name(got.kind), c.kind) << c.name;
    EXPECT_EQ(got.encoding.value_or(""), c.encoding) << c.name;
    EXPECT_EQ(got.magic.value_or(""), c.magic) << c.name;
  }
  // The same cut character in a complete file is not UTF-8 and goes to the detector.
  EXPECT_NE(of(cut).encoding.value_or(""), "utf-8");
}

// The marker counts on the last of eight lines, but not on the sixth of twelve, so the middle of a
// longer text is not searched. A match comes back without surrounding blanks or the carriage
// return.
TEST(Sniff, ModeLinesAndFirstLines) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"a\nb\nc\nd\ne\nf\ng\n# vim: set ft=markdown:", "# vim: set ft=markdown:"},
      {"vim: foo\n", std::nullopt},
      {"xvim:ft=c\n", std::nullopt},
      {"# -*- mode: ruby -*-\nputs 1\n", "# -*- mode: ruby -*-"},
      {"  ex: syntax=sh  \r\n", "ex: syntax=sh"},
      {"1\n2\n3\n4\n5\n6 vi: ft=c\n7\n8\n9\n10\n11\n12\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff::find_mode_line(c.text), c.want) << c.text;
  EXPECT_EQ(sniff::cap_line(std::string(300, 'x')).size(), 256u);
  std::string accents;
  // Each pass adds one two-byte character, 600 bytes in all; keeping 256 characters leaves 512
  // bytes.
  for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(sniff::cap_line(accents).size(), 512u);  // characters, not bytes
  EXPECT_EQ(sniff::cap_line("line\r\r"), "line");
}

TEST(Sniff, Files) {
  TempDir tmp;
  fs::path root = tmp / "p";
  // The marker starts 100 bytes in, so a check of offset 0 alone would miss it.
  spit(root / "report.PDF", std::string(100, ' ') + "%PDF-1.4 rest");
  // Opens with the same five characters yet must stay text, so they alone don't decide.
  spit(root / "notes.txt", "%PDF- is how a PDF starts\nsecond\n");
  spit(root / "empty", "");
  spit(root / "bom", "\xEF\xBB\xBF");
  auto pdf = sniff::sniff_opt(root, "report.PDF");
  ASSERT_TRUE(pdf);
  EXPECT_EQ(sniff::kind_name(pdf->kind), "binary");
  EXPECT_EQ(pdf->magic.value_or(""), "pdf");
  auto notes = sniff::sniff_opt(root, "notes.txt");
  ASSERT_TRUE(notes);
  EXPECT_EQ(sniff::kind_name(notes->kind), "text");
  EXPECT_FALSE(notes->magic);
  EXPECT_EQ(notes->first_line.value_or(""), "%PDF- is how a PDF starts");
  auto empty = sniff::sniff_opt(root, "empty");
  ASSERT_TRUE(empty);
  std::string json = sniff::to_json(*empty);
  // Only the prefix is compared, because the modification time differs from run to run. It also
  // pins the field order.
  EXPECT_TRUE(json.starts_with(R"({"size":0,"kind":"empty","encoding":null,"magic":null,"firstLine":null,"modeLine":null,"mtimeMs":)"))
      << json;
  auto bom = sniff::sniff_opt(root, "bom");
  ASSERT_TRUE(bom);
  EXPECT_EQ(bom->encoding.value_or(""), "utf-8-bom");
  EXPECT_FALSE(bom->first_line);
}

// The head's buffer is sized for the smaller of the file's reported size and the cap; a file
// holding more than it reported (it grew, or its system reports no size) is still read to the cap.
TEST(Sniff, HeadBufferFollowsTheFileSize) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::size_t bytes;      // what the file holds
    // Passed to read_head apart from the real content, which imitates a file that grew or shrank
    // without having to race one.
    std::uint64_t size;     // the size its status gave
    std::size_t got;        // bytes read
    std::size_t capacity;   // the buffer kept at most
  } cases[] = {
      {"small file", 10, 10, 10, 10},
      {"empty file", 0, 0, 0, 0},
      {"exactly the cap", sniff::kHead, sniff::kHead, sniff::kHead, sniff::kHead},
      {"large file", 200000, 200000, sniff::kHead, sniff::kHead},
      {"grew after its status", 70000, 10, sniff::kHead, sniff::kHead},
      {"reported empty, holds bytes", 5, 0, 5, sniff::kHead},
      {"shrank after its status", 3, 10, 3, 10},
  };
  for (const auto& c : cases) {
    // The case name doubles as the file name, so names must be distinct and hold no slash.
    fs::path file = tmp / c.name;
    spit(file, std::string(c.bytes, 'a'));
    int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << c.name;
    // The descriptor stays the test's own and is closed before the next assertion, which could
    // leave the function early.
    auto head = sniff::read_head(fd, c.size);
    ::close(fd);
    ASSERT_TRUE(head) << c.name;
    EXPECT_EQ(head->size(), c.got) << c.name;
    // An upper bound, so a smaller buffer passes too; for the empty file it means no buffer at
    // all.
    EXPECT_LE(head->capacity(), c.capacity) << c.name;
  }
  // A descriptor that cannot be read answers its errno.
  auto bad = sniff::read_head(-1, 10);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), EBADF);
}

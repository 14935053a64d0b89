// Files from outside a project: cleaned and collision-free names, byte writes into project
// folders, the copy caps, and the classification of outside paths, on real files.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "files/external/dragdrop.hpp"
#include "files/external/dropopen.hpp"
#include "files/external/extref.hpp"
#include "../support/files.hpp"
#include "../support/git.hpp"
#include "../support/process.hpp"

namespace fs = std::filesystem;
using kivo::testing::spit;
using kivo::testing::slurp;
using kivo::testing::TempDir;
namespace dragdrop = kivo::dragdrop;
namespace extref = kivo::extref;
namespace dropopen = kivo::dropopen;

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

mode_t umask_now() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

}  // namespace

TEST(DropNames, SanitizeName) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a/b:c.txt", "a-b-c.txt"},
      {"..hidden", "hidden"},
      {"  .  ", "Dropped file"},
      {"", "Dropped file"},
      {"...", "Dropped file"},
      {"../x", "-x"},
      {"../a:b", "-a-b"},
      {".env", "env"},
      // Leading dots go once, then white space: a dot behind white space stays...
      {". .x", ".x"},
      {". . .profile", ". .profile"},
      {" .  ..x ", "..x"},
      // ...except where all that is left is ".", the folder itself, or "..", its parent.
      {" . .", "Dropped file"},
      {". ..", "Dropped file"},
      {".\xC2\xA0..", "Dropped file"},
      {"a\\b", "a-b"},
      {"tab\there\nnew\x7f", "tab-here-new-"},
      {"c1\xC2\x85\xC2\x9F end", "c1-- end"},
      {"\xC2\xA0\xE3\x80\x80 name \xE2\x80\x83", "name"},
      {"photo.png", "photo.png"},
      {"résumé 2.pdf", "résumé 2.pdf"},
      // A long name keeps its first 200 characters; one whose characters take many bytes
      // also fits one path component by its bytes, cut on a character boundary and keeping
      // the extension.
      {repeat("x", 300), repeat("x", 200)},
      {repeat("x", 200), repeat("x", 200)},
      {repeat("x", 196) + ".text", repeat("x", 196) + ".tex"},
      {repeat("é", 150), repeat("é", 127)},
      {repeat("報", 86) + ".pdf", repeat("報", 83) + ".pdf"},
      {repeat("\xF0\x9F\x98\x80", 80), repeat("\xF0\x9F\x98\x80", 63)},
      {repeat("\xF0\x9F\x98\x80", 80) + ".tar.gz", repeat("\xF0\x9F\x98\x80", 63) + ".gz"},
      {repeat("a", 250) + " " + repeat("b", 10) + ".txt", repeat("a", 200)},
      {"x." + repeat("e", 300), "x." + repeat("e", 198)},
      {repeat("\xF0\x9F\x98\x80", 60) + repeat("é", 150), repeat("\xF0\x9F\x98\x80", 60) + repeat("é", 7)},
      {repeat("é", 127) + "x", repeat("é", 127) + "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(dragdrop::sanitize_name(c.in), c.out) << c.in;
}

TEST(DropNames, ANameCanLeaveRoomForWhatAWriterAdds) {
  EXPECT_EQ(dragdrop::sanitize_name(repeat("報", 86) + ".pdf", 244), repeat("報", 80) + ".pdf");
  EXPECT_EQ(dragdrop::sanitize_name(repeat("é", 150), 244), repeat("é", 122));
  dragdrop::Candidates names("/tmp", repeat("報", 80) + ".pdf", 244);
  EXPECT_EQ(names.name(1), repeat("報", 79) + " 2.pdf");
}

TEST(DropNames, NumberedCopiesOfALongNameStayWithinOneComponent) {
  std::string name = dragdrop::sanitize_name(repeat("報", 86) + ".pdf");
  dragdrop::Candidates names("/tmp", name);
  EXPECT_EQ(names.name(0), name);
  for (std::size_t i : {1u, 9u, 9998u}) {
    std::string n = names.name(i);
    EXPECT_LE(n.size(), dragdrop::kMaxNameBytes) << n;
    EXPECT_TRUE(n.ends_with(fmt::format(" {}.pdf", i + 1))) << n;
    EXPECT_TRUE(n.starts_with("報報")) << n;
    // Whole characters only.
    EXPECT_EQ((n.size() - fmt::format(" {}.pdf", i + 1).size()) % 3, 0u) << n;
  }
}

TEST(DropNames, Candidates) {
  struct Case {
    std::string wanted;
    std::vector<std::string> first;
  } cases[] = {
      {"report.pdf", {"report.pdf", "report 2.pdf", "report 3.pdf"}},
      {"report 3.pdf", {"report 3.pdf", "report 4.pdf", "report 5.pdf"}},
      {"notes 7.txt", {"notes 7.txt", "notes 8.txt"}},
      {"scan 1.pdf", {"scan 1.pdf", "scan 1 2.pdf"}},  // numbering starts at 2
      {".env", {".env", ".env 2"}},                      // a leading dot is no extension
      {"noext", {"noext", "noext 2"}},
      {"archive.tar.gz", {"archive.tar.gz", "archive.tar 2.gz"}},
      {"v +5", {"v +5", "v 6"}},
      {"v 02", {"v 02", "v 3"}},
      {"v 2x", {"v 2x", "v 2x 2"}},
      {"big 4294967295.bin", {"big 4294967295.bin", "big 4294967296.bin"}},
      {"huge 4294967296.bin", {"huge 4294967296.bin", "huge 4294967296 2.bin"}},  // beyond 32 bits
      {"trailing.", {"trailing.", "trailing 2."}},
  };
  for (const auto& c : cases) {
    auto names = dragdrop::candidates("/d", c.wanted);
    for (std::size_t i = 0; i < c.first.size(); ++i) {
      EXPECT_EQ(names.name(i), c.first[i]) << c.wanted << " #" << i;
      EXPECT_EQ(names[i], fs::path("/d") / c.first[i]);
    }
  }
  EXPECT_EQ(dragdrop::candidates("/d", "a.txt").name(dragdrop::kMaxCandidates - 1), "a 10000.txt");
}

TEST(DropWrites, CreateUniqueFileNeverReplaces) {
  TempDir tmp;
  spit(tmp / "photo.png", "old");
  spit(tmp / "photo 2.png", "old2");
  auto made = dragdrop::create_unique_file(tmp.path(), "photo.png", bytes_of("new"));
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(*made, tmp / "photo 3.png");
  EXPECT_EQ(slurp(tmp / "photo 3.png"), "new");
  EXPECT_EQ(slurp(tmp / "photo.png"), "old");
  struct stat st;
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~umask_now());

  // An empty payload is a file too.
  auto empty = dragdrop::create_unique_file(tmp.path(), "empty", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(fs::file_size(*empty), 0u);

  // A link in the way is a taken name, never followed.
  fs::create_symlink(tmp / "elsewhere", tmp / "link.txt");
  auto beside = dragdrop::create_unique_file(tmp.path(), "link.txt", bytes_of("x"));
  ASSERT_TRUE(beside);
  EXPECT_EQ(*beside, tmp / "link 2.txt");
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));

  // Every candidate taken.
  fs::create_directories(tmp / "full");
  spit(tmp / "full" / "f", "");
  for (int n = 2; n <= 10000; ++n) spit(tmp / "full" / ("f " + std::to_string(n)), "");
  auto none = dragdrop::create_unique_file(tmp / "full", "f", bytes_of("x"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "no free name");

  auto missing = dragdrop::create_unique_file(tmp / "nope", "a", bytes_of("x"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("(os error 2)"), std::string::npos) << missing.error().text;
}

TEST(DropWrites, DestinationFolderStaysInsideTheProject) {
  TempDir tmp;
  fs::path root = tmp / "proj";
  fs::create_directories(root / "docs");
  fs::create_directories(tmp / "outside");
  spit(root / "file.txt", "x");
  fs::create_directory_symlink(tmp / "outside", root / "out");
  fs::create_directory_symlink(root / "docs", root / "docs-link");

  EXPECT_EQ(*dragdrop::dest_dir(root, ""), root);
  EXPECT_EQ(*dragdrop::dest_dir(root, "docs"), root / "docs");
  EXPECT_EQ(*dragdrop::dest_dir(root, "docs-link"), root / "docs");
  EXPECT_EQ(*dragdrop::dest_dir(root, "new/deeper/"), root / "new/deeper");
  EXPECT_TRUE(fs::is_directory(root / "new/deeper"));
  struct Case {
    std::string dir, error;
  } refused[] = {
      {"/docs/", "path outside project"},
      {"../outside", "path outside project"},
      {"out", "path outside project"},
      {"out/sub", "path outside project"},
      {"file.txt", "file.txt is not a folder"},
  };
  for (const auto& c : refused) EXPECT_EQ(dragdrop::dest_dir(root, c.dir).error(), c.error) << c.dir;
  EXPECT_FALSE(fs::exists(tmp / "outside" / "sub"));
  auto blocked = dragdrop::dest_dir(root, "file.txt/sub");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("cannot create file.txt/sub: ")) << blocked.error();
}

TEST(DropWrites, WriteBytesAndReplaceBytes) {
  TempDir tmp;
  fs::path root = tmp / "proj";
  spit(root / "att" / "photo.png", "old");
  spit(root / "att" / "photo 2.png", "old");

  EXPECT_EQ(*dragdrop::write_bytes(root, "att", "photo.png", bytes_of("P")), "att/photo 3.png");
  EXPECT_EQ(slurp(root / "att/photo 3.png"), "P");
  EXPECT_EQ(*dragdrop::write_bytes(root, "att", "../a:b", bytes_of("x")), "att/-a-b");
  EXPECT_EQ(*dragdrop::write_bytes(root, "", "  ", bytes_of("x")), "Dropped file");
  EXPECT_EQ(*dragdrop::write_bytes(root, "new/folder", "n.txt", bytes_of("x")), "new/folder/n.txt");
  EXPECT_EQ(dragdrop::write_bytes(root, "/att/", "x", bytes_of("x")).error(), "path outside project");
  // A name too long for one path component in bytes is shortened on a character boundary
  // instead of failing the write.
  auto too_long = dragdrop::write_bytes(root, "", repeat("é", 200), bytes_of("x"));
  ASSERT_TRUE(too_long) << too_long.error();
  EXPECT_LE(too_long->size(), 255u);
  EXPECT_TRUE(too_long->starts_with(repeat("é", 100))) << *too_long;
  EXPECT_EQ(slurp(root / *too_long), "x");

  // With replace the name is taken as it is, and the file is replaced in place.
  EXPECT_EQ(*dragdrop::replace_bytes(root, "/att/", "photo.png", bytes_of("R")), "att/photo.png");
  EXPECT_EQ(slurp(root / "att/photo.png"), "R");
  EXPECT_EQ(*dragdrop::replace_bytes(root, "", "top.bin", bytes_of("T")), "top.bin");
  EXPECT_EQ(*dragdrop::replace_bytes(root, "fresh/", "f.bin", bytes_of("F")), "fresh/f.bin");
  for (std::string bad : {"", ".", "..", "a/b", "a\\b", "../x"})
    EXPECT_EQ(dragdrop::replace_bytes(root, "att", bad, bytes_of("x")).error(), "not a file name: " + bad) << bad;
  EXPECT_EQ(dragdrop::replace_bytes(root, "..", "x", bytes_of("x")).error(), "path outside project");
  fs::permissions(root / "att/photo 2.png", fs::perms(0444));
  EXPECT_EQ(dragdrop::replace_bytes(root, "att", "photo 2.png", bytes_of("x")).error(),
            "cannot write att/photo 2.png: the file is read-only");

  // The size cap: exactly 64 MiB is written, one byte more is refused before any folder is
  // made.
  std::vector<std::uint8_t> big(dragdrop::kMaxWriteBytes, 'b');
  EXPECT_EQ(*dragdrop::write_bytes(root, "big", "b.bin", big), "big/b.bin");
  EXPECT_EQ(fs::file_size(root / "big/b.bin"), dragdrop::kMaxWriteBytes);
  big.push_back('!');
  EXPECT_EQ(dragdrop::write_bytes(root, "bigger", "b.bin", big).error(), "file too large (more than 64 MB)");
  EXPECT_EQ(dragdrop::replace_bytes(root, "bigger", "b.bin", big).error(), "file too large (more than 64 MB)");
  EXPECT_FALSE(fs::exists(root / "bigger"));
}

TEST(DropWrites, MeasureCapsCountsAndBytes) {
  TempDir tmp;
  fs::path src = tmp / "src";
  spit(src / "a.txt", "12345");
  spit(src / "sub" / "b.txt", "123");
  fs::create_symlink(tmp / "huge", src / "link");
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  // A link is never followed inside a folder: the huge file behind it counts for nothing.
  {
    int fd = ::open((tmp / "huge").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(dragdrop::kMaxJobBytes) + 1), 0);
    ::close(fd);
  }

  dragdrop::Counters c;
  ASSERT_TRUE(dragdrop::measure(src, c));
  EXPECT_EQ(c.bytes, 8u);
  EXPECT_EQ(c.entries, 4u);  // src, a.txt, sub, sub/b.txt
  EXPECT_EQ(extref::count_files(src), 2u);
  auto survey = extref::survey(src);
  ASSERT_TRUE(survey);
  EXPECT_EQ(survey->files, 2u);
  EXPECT_EQ(survey->bytes, 8u);

  // A source link is followed.
  dragdrop::Counters top;
  EXPECT_EQ(dragdrop::measure(tmp / "huge", top).error(), "too large to copy (more than 2 GB)");
  EXPECT_EQ(extref::survey(tmp / "huge").error(), "huge is too large to copy (more than 2.1 GB)");

  // Exactly at the caps passes; one more fails.
  dragdrop::Counters near{dragdrop::kMaxJobBytes - 8, dragdrop::kMaxJobEntries - 4};
  EXPECT_TRUE(dragdrop::measure(src, near));
  EXPECT_EQ(near.entries, dragdrop::kMaxJobEntries);
  EXPECT_EQ(near.bytes, dragdrop::kMaxJobBytes);
  dragdrop::Counters over_count{0, dragdrop::kMaxJobEntries - 3};
  EXPECT_EQ(dragdrop::measure(src, over_count).error(), "too many files (more than 20000)");
  dragdrop::Counters over_bytes{dragdrop::kMaxJobBytes - 7, 0};
  EXPECT_EQ(dragdrop::measure(src, over_bytes).error(), "too large to copy (more than 2 GB)");

  fs::create_directories(tmp / "many");
  for (int i = 0; i < 20000; ++i) spit(tmp / "many" / std::to_string(i), "");
  EXPECT_EQ(extref::survey(tmp / "many").error(), "many has too many files to copy (more than 20000)");

  dragdrop::Counters gone;
  auto missing = dragdrop::measure(tmp / "gone", gone);
  EXPECT_TRUE(missing.error().starts_with("cannot read " + (tmp / "gone").string() + ": ")) << missing.error();
  dragdrop::Counters fifo;
  EXPECT_EQ(dragdrop::measure(src / "pipe", fifo).error(), (src / "pipe").string() + " is not a regular file");
  // A failure whose path holds a cap's words is still that failure, not the cap.
  for (const char* name : {"too large", "too many"}) {
    ASSERT_EQ(::mkfifo((tmp / name).c_str(), 0600), 0);
    EXPECT_EQ(extref::survey(tmp / name).error(), (tmp / name).string() + " is not a regular file") << name;
  }
}

// A folder whose listing breaks off partway answers with the system's error alone (the
// folder did open); what was listed before the break is not handed on.
TEST(DropWrites, ListingThatFailsPartwayAnswersTheSystemsError) {
  TempDir dir;
  const fs::path folder = dir.path() / "src";
  fs::create_directories(folder / "sub");
  spit(folder / "a.txt", "a");
  DIR* d = ::opendir(folder.c_str());
  ASSERT_NE(d, nullptr);
  // The first entry read fills the listing's buffer; the folder's descriptor is then made a
  // device's, so reading on for the rest fails.
  ASSERT_NE(::readdir(d), nullptr);
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  ASSERT_GE(::dup2(null, ::dirfd(d)), 0);
  ::close(null);
  auto listed = dragdrop::kept_entries(d, folder);
  ::closedir(d);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), fmt::format("{} (os error {})", std::strerror(ENOTDIR), ENOTDIR));

  // A whole listing keeps the files and folders.
  DIR* whole = ::opendir(folder.c_str());
  ASSERT_NE(whole, nullptr);
  auto all = dragdrop::kept_entries(whole, folder);
  ::closedir(whole);
  ASSERT_TRUE(all) << all.error();
  std::vector<fs::path> names = *all;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<fs::path>{folder / "a.txt", folder / "sub"}));

  // Without the right to list a subfolder (root has it anyway), the measure names that folder.
  if (::geteuid() != 0) {
    fs::permissions(folder / "sub", fs::perms::none);
    dragdrop::Counters c;
    auto measured = dragdrop::measure(folder, c);
    fs::permissions(folder / "sub", fs::perms::owner_all);
    EXPECT_EQ(measured.error(), fmt::format("cannot read {}: {} (os error {})", (folder / "sub").string(),
                                            std::strerror(EACCES), EACCES));
  }
}

// A folder that cannot be opened for listing is unreadable under its own path. The opening
// is made to fail by leaving no free descriptor, which holds for root too; that is done in a
// child process so this one keeps its descriptors.
TEST(DropWrites, FolderThatCannotBeOpenedIsCannotRead) {
  TempDir dir;
  const fs::path top = dir.path() / "top";
  fs::create_directories(top / "sub");
  spit(top / "sub" / "f.txt", "f");
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(out[0]);
    // The lowest free descriptor becomes the limit, so the next one opened is refused.
    int lowest = ::dup(out[1]);
    if (lowest < 0) ::_exit(2);
    ::close(lowest);
    struct rlimit lim{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(3);
    dragdrop::Counters counters;
    auto measured = dragdrop::measure(top, counters);
    std::string said = measured ? std::string("passed") : measured.error();
    if (::write(out[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) ::_exit(4);
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(said, fmt::format("cannot read {}: {} (os error {})", top.string(), std::strerror(EMFILE), EMFILE));
}

TEST(ExternalRefs, TextFunctions) {
  struct Size {
    std::uint64_t n;
    std::string text;
  } sizes[] = {
      {0, "0 bytes"},           {999, "999 bytes"},       {1000, "1.0 KB"},       {1500000, "1.5 MB"},
      {9900000, "9.9 MB"},      {10000000, "10 MB"},      {12000000, "12 MB"},    {2147483648, "2.1 GB"},
      {999000000000, "999 GB"}, {1500000000000000, "1500 TB"},
  };
  for (const auto& s : sizes) EXPECT_EQ(extref::human_size(s.n), s.text) << s.n;

  struct Name {
    std::string path, name;
    std::optional<std::string> ext;
  } names[] = {
      {"/a/report.PDF", "report.PDF", "pdf"},
      {"/a/b/", "b", std::nullopt},
      {"/a/.env", ".env", std::nullopt},
      {"/a/x.tar.GZ", "x.tar.GZ", "gz"},
      {"/a/trailing.", "trailing.", ""},
      {"/a/..", "/a/..", std::nullopt},
      {"/", "/", std::nullopt},
  };
  for (const auto& n : names) {
    EXPECT_EQ(extref::name_of(n.path), n.name) << n.path;
    EXPECT_EQ(extref::ext_of(n.path), n.ext) << n.path;
  }
  EXPECT_EQ(extref::changed("/x/report.pdf"), "report.pdf changed while the dialog was open — nothing was done");
  EXPECT_EQ(extref::canonical("relative/x").error(), "relative/x is not an absolute path");
  EXPECT_EQ(extref::canonical("/no/such/place.txt").error(), "place.txt was not found");
}

TEST(ExternalRefs, StatAndOpenClass) {
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path out = tmp / "out";
  spit(out / "report.pdf", "%PDF-1.4 twelve");
  spit(out / "run.sh", "#!/bin/sh\n");
  spit(out / "notes.txt", "n");
  fs::permissions(out / "notes.txt", fs::perms(0755));
  spit(out / "plain.txt", "plain");
  spit(out / "alias.pdf", std::string("book\0\0\0\0mark and more", 21));
  spit(out / "app.desktop", "[Desktop Entry]\n");
  spit(out / "Thing.app" / "x", "");
  spit(out / "Bundle" / "Contents" / "Info.plist", "");
  fs::create_directories(out / "folder");
  fs::create_symlink(out / "report.pdf", out / "link.pdf");
  fs::create_symlink(out / "run.sh", out / "script-link.pdf");
  spit(home / ".secret" / "doc.pdf", "d");
  spit(home / "Library" / "doc.pdf", "d");
  spit(home / "Documents" / "doc.pdf", "d");
  std::optional<fs::path> h = home;

  struct Case {
    fs::path path;
    extref::RefStat want;
  } cases[] = {
      {out / "report.pdf", {true, false, 15, false}},
      {out / "plain.txt", {true, false, 5, false}},
      {out / "folder", {true, true, 0, false}},
      {out / "missing.pdf", {false, false, 0, true}},
      {out / "run.sh", {true, false, 10, true}},         // extension not listed
      {out / "notes.txt", {true, false, 1, true}},       // execute bit
      {out / "alias.pdf", {true, false, 21, true}},      // alias marker
      {out / "app.desktop", {true, false, 16, true}},
      {out / "Thing.app", {true, true, 0, true}},        // package folder
      {out / "Bundle", {true, true, 0, true}},           // holds Contents/Info.plist
      {out / "link.pdf", {true, false, 15, false}},      // the link's target
      {out / "script-link.pdf", {true, false, 10, true}},  // judged by its target, not its name
      {home / ".secret" / "doc.pdf", {true, false, 1, true}},
      {home / "Library" / "doc.pdf", {true, false, 1, true}},
      {home / "Documents" / "doc.pdf", {true, false, 1, false}},
  };
  for (const auto& c : cases) {
    auto got = extref::stat(c.path.string(), h);
    EXPECT_EQ(extref::to_json(got), extref::to_json(c.want)) << c.path;
  }
  EXPECT_EQ(extref::to_json(extref::ref_stat("relative.pdf", h)), extref::to_json(extref::RefStat{}));
  EXPECT_EQ(extref::to_json(extref::RefStat{true, false, 3, false}).dump(),
            R"({"exists":true,"isDir":false,"size":3,"revealOnly":false})");
  // Without a home folder nothing counts as hidden.
  EXPECT_FALSE(extref::stat((home / ".secret" / "doc.pdf").string(), std::nullopt).reveal_only);
}

TEST(ExternalRefs, HiddenSystemAndOwnData) {
  kivo::testing::EnvGuard env;
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) env.unset(v);
  std::optional<fs::path> home = fs::path("/home/u");
  struct Case {
    std::string path;
    bool hidden, own;
  } cases[] = {
      {"/home/u/Documents/a.pdf", false, false},
      {"/home/u/.config/x", true, false},
      {"/home/u/docs/.git/HEAD", true, false},
      {"/home/u/Library", true, false},
      // The application's own config, data, cache and state folders.
      {"/home/u/.config/com.tarnwick.kivo", true, true},
      {"/home/u/.config/com.tarnwick.kivo/settings.json", true, true},
      {"/home/u/.local/share/COM.TARNWICK.KIVO/logs/a.log", true, true},
      {"/home/u/.cache/com.tarnwick.kivo.helper/x", true, true},
      {"/home/u/.local/state/com.kivo.desktop/x", true, true},
      {"/home/u/.local/./share/com.tarnwick.kivo/x", true, true},
      // Not its own: another folder, a name one level too deep, a base that is not one.
      {"/home/u/.config", true, false},
      {"/home/u/.config/other/com.tarnwick.kivo", true, false},
      {"/home/u/.config/com.tarnwick.kivoish", true, false},
      {"/home/u/.local/com.tarnwick.kivo", true, false},
      {"/home/u/.ssh/com.tarnwick.kivo", true, false},
      // The browser's sessions are its own data too; the secret refusal keeps them back.
      {"/home/u/.local/share/com.tarnwick.kivo/browser/containers/profile-1/cookies.sqlite", true, true},
      {"/home/u/.local/share/com.tarnwick.kivo/browser/containers", true, true},
      {"/home/u/.local/share/com.tarnwick.kivo/browser/history.json", true, true},
      // The other platform's folders are no data folders here.
      {"/home/u/Library/Caches/com.tarnwick.kivo", true, false},
      {"/home/u/Library/Application Support/com.tarnwick.kivo/x", true, false},
      {"/home/u", false, false},
      {"/home/user2/.config/com.tarnwick.kivo", false, false},
      {"/tmp/.hidden", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extref::hidden_or_system(c.path, home), c.hidden) << c.path;
    EXPECT_EQ(extref::kivo_data(c.path, home), c.own) << c.path;
    EXPECT_FALSE(extref::hidden_or_system(c.path, std::nullopt));
    EXPECT_FALSE(extref::kivo_data(c.path, std::nullopt));
  }
}

// XDG_*_HOME moves a data folder: an absolute value replaces its place in the home folder, a
// relative one is ignored; a folder moved out of the home folder is no longer below it.
TEST(ExternalRefs, OwnDataFollowsTheXdgFolders) {
  kivo::testing::EnvGuard env;
  env.set("XDG_CONFIG_HOME", "/home/u/dots/config");
  env.set("XDG_DATA_HOME", "relative/share");
  env.set("XDG_CACHE_HOME", "/var/cache/u");
  env.unset("XDG_STATE_HOME");
  std::optional<fs::path> home = fs::path("/home/u");
  struct Case {
    std::string path;
    bool own;
  } cases[] = {
      {"/home/u/dots/config/com.tarnwick.kivo/settings.json", true},
      {"/home/u/.config/com.tarnwick.kivo/settings.json", false},
      {"/home/u/.local/share/com.tarnwick.kivo/a.log", true},
      {"/home/u/relative/share/com.tarnwick.kivo/a.log", false},
      {"/home/u/.cache/com.tarnwick.kivo/x", false},
      {"/var/cache/u/com.tarnwick.kivo/x", false},
      {"/home/u/.local/state/com.tarnwick.kivo/x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(extref::kivo_data(c.path, home), c.own) << c.path;

  // A base reached through a link counts by the folder it leads to, as canonical paths name it.
  TempDir tmp;
  fs::path real_home = fs::canonical(tmp.path());
  fs::create_directories(real_home / "dotfiles" / "state");
  fs::create_directories(real_home / ".local");
  fs::create_directory_symlink(real_home / "dotfiles" / "state", real_home / ".local" / "state");
  EXPECT_TRUE(extref::kivo_data(real_home / "dotfiles" / "state" / "com.tarnwick.kivo" / "x", real_home));
  EXPECT_TRUE(extref::kivo_data(real_home / ".local" / "state" / "com.tarnwick.kivo" / "x", real_home));
}

TEST(ExternalRefs, HomeFolderIsCanonical) {
  TempDir tmp;
  fs::create_directories(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  ::setenv("HOME", (tmp / "link").c_str(), 1);
  EXPECT_EQ(extref::home_dir(), tmp / "real");
  EXPECT_EQ(*extref::path_home(), (tmp / "real").string());
  ::setenv("HOME", (tmp / "gone").c_str(), 1);
  EXPECT_EQ(extref::home_dir(), tmp / "gone");  // as reported when it cannot be resolved
  if (old) ::setenv("HOME", saved.c_str(), 1);
  else ::unsetenv("HOME");
}

// ---- native drops: grants of dropped paths, and what a dropped path opens as

// A grant is made canonical by whoever grants it; a source reached through a link is read as
// the path it resolves to, and a window's grants go with the window.
TEST(DroppedPaths, AGrantCoversCanonicalSourcesOfItsWindowUntilTheWindowGoes) {
  TempDir t;
  fs::path base = fs::canonical(t.path());
  spit(base / "real" / "a.txt", "a");
  fs::create_symlink(base / "real", base / "link");
  dragdrop::DropGrants g;
  const std::string through_link = (base / "link" / "a.txt").string();
  EXPECT_FALSE(dragdrop::allowed_sources({through_link}, {}, g, "other"));
  g.grant("other", base / "real");
  auto allowed = dragdrop::allowed_sources({through_link}, {}, g, "other");
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_EQ(allowed->front(), base / "real" / "a.txt");
  EXPECT_FALSE(dragdrop::allowed_sources({through_link}, {}, g, "main"));
  g.release_window("other");
  EXPECT_FALSE(dragdrop::allowed_sources({through_link}, {}, g, "other"));
}

TEST(DroppedPaths, OpenTargetFindsTheGitRootAndRefusesBroadFolders) {
  TempDir t;
  fs::path base = fs::canonical(t.path());
  fs::create_directories(base / "repo" / ".git");
  fs::create_directories(base / "repo" / "src" / "deep");
  spit(base / "repo" / "src" / "deep" / "x.canvas", "{}");
  auto r = dropopen::target(base / "repo" / "src" / "deep" / "x.canvas", std::nullopt);
  EXPECT_EQ(r.git_root, (base / "repo").string());
  EXPECT_EQ(r.rel, "src/deep/x.canvas");
  EXPECT_EQ(r.parent, (base / "repo" / "src" / "deep").string());
  EXPECT_TRUE(r.parent_openable);
  EXPECT_FALSE(r.self_openable);  // a file is no project

  auto plain = dropopen::target(base / "repo", std::nullopt);
  EXPECT_TRUE(plain.self_openable);
  EXPECT_EQ(plain.rel, "");

  // The file-system root is its own parent and is never a project.
  auto root = dropopen::target("/", std::nullopt);
  EXPECT_FALSE(root.self_openable);
  EXPECT_FALSE(root.parent_openable);
  EXPECT_EQ(root.parent, "/");
  EXPECT_EQ(root.git_root, std::nullopt);
  EXPECT_EQ(root.rel, std::nullopt);
  auto tmp = dropopen::target("/tmp", std::nullopt);
  EXPECT_FALSE(tmp.self_openable);
}

// The copy engine and the guards of files from outside a project, on real files: drop
// grants and their lifetime, collision-free all-or-nothing copies, the stash and its
// sweep, drop-open targets, and the refusals and question of an external import.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "files/external/dragdrop.hpp"
#include "files/external/dropopen.hpp"
#include "files/external/extref.hpp"
#include "files/secret_paths.hpp"
#include "../support/files.hpp"
#include "../support/git.hpp"
#include "../support/process.hpp"

namespace fs = std::filesystem;
using kivo::testing::spit;
using kivo::testing::slurp;
using kivo::testing::TempDir;
namespace dragdrop = kivo::dragdrop;
namespace dropopen = kivo::dropopen;
namespace extref = kivo::extref;

namespace {

// Paths come back relative to dir, with a slash after real folders only, so a folder, a file and a
// link to a folder can be told apart. The iterator does not walk into linked folders. Sorting is
// needed because the order of directory iteration is unspecified, and the tests compare whole
// lists.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.push_back(fs::relative(e.path(), dir).string() + (e.is_directory() && !e.is_symlink() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

// fs::canonical throws when the path does not exist, so the tests resolve the temporary folder
// itself and then append names that are still to be made. Without this, a temporary folder reached
// through a link would make the literal path comparisons fail.
fs::path canon(const fs::path& p) { return fs::canonical(p); }

}  // namespace

TEST(DropGrants, AGrantCoversItsTreeForTenMinutesOnTheWindowItWasDroppedOn) {
  using Clock = dragdrop::DropGrants::Clock;
  dragdrop::DropGrants grants;
  // One time point serves every grant and every check, so the ages below are exact and the test
  // needs no waiting.
  auto now = Clock::now();
  // The two ages sit on either side of the limit: 599.9 seconds is still covered, while exactly
  // 600 seconds has expired. The third grant lies 30 seconds ahead of now and still has to count
  // as live.
  grants.grant("main", "/data/drop", now - std::chrono::seconds(599) - std::chrono::milliseconds(900));
  grants.grant("main", "/data/old", now - std::chrono::seconds(600));
  grants.grant("main", "/data/ahead", now + std::chrono::seconds(30));
  // "/data/dropped" begins with the same letters as "/data/drop" but is a sibling, so the match
  // has to go by whole path components. "/data" shows that a grant does not reach up to its
  // parent, and "other" that it does not reach another window.
  struct Case {
    std::string label, path;
    bool covered;
  } cases[] = {
      {"main", "/data/drop", true},      {"main", "/data/drop/a/b.txt", true}, {"main", "/data/dropped", false},
      {"main", "/data", false},          {"main", "/data/old", false},         {"main", "/data/ahead/x", true},
      {"other", "/data/drop", false},
  };
  for (const auto& c : cases) EXPECT_EQ(grants.covers(c.label, c.path, now), c.covered) << c.label << " " << c.path;
  // Releasing the window ends its grants at once: the 599.9 second grant was still covered at this
  // same time point just above.
  grants.release_window("main");
  EXPECT_FALSE(grants.covers("main", "/data/drop", now));
}

TEST(DropGrants, AllowedSourcesAreInsideARootOrDroppedOntoTheWindow) {
  TempDir t;
  fs::path root = canon(t.path()) / "proj";
  fs::path outside = canon(t.path()) / "outside";
  spit(root / "a.txt", "a");
  spit(outside / "dropped" / "b.txt", "b");
  spit(outside / "other.txt", "o");
  // The link lies outside the project and outside the granted folder, yet points at a file inside
  // the root. It can only be accepted by judging the file it leads to.
  fs::create_symlink(root / "a.txt", outside / "link-in");
  dragdrop::DropGrants grants;
  grants.grant("main", outside / "dropped");
  std::vector<std::string> roots{root.string()};

  auto ok = dragdrop::allowed_sources({(root / "a.txt").string(), (outside / "dropped" / "b.txt").string(),
                                       (outside / "link-in").string()},
                                      roots, grants, "main");
  ASSERT_TRUE(ok) << ok.error();
  // Results keep the order of the request and name the resolved files, so the link comes back as a
  // second root / "a.txt". Duplicates are not merged.
  EXPECT_EQ(*ok, (std::vector<fs::path>{root / "a.txt", outside / "dropped" / "b.txt", root / "a.txt"}));

  EXPECT_EQ(dragdrop::allowed_sources({(outside / "other.txt").string()}, roots, grants, "main").error(),
            (outside / "other.txt").string() + " was not dropped onto this window");
  // This is the path that was accepted for "main" above; only the window label differs.
  EXPECT_EQ(dragdrop::allowed_sources({(outside / "dropped/b.txt").string()}, roots, grants, "w2").error(),
            (outside / "dropped/b.txt").string() + " was not dropped onto this window");
  // Without roots, an open project grants nothing.
  EXPECT_FALSE(dragdrop::allowed_sources({(root / "a.txt").string()}, {}, grants, "main"));
  // A path that does not exist reports the read error and not the "was not dropped" refusal,
  // although no root or grant covers it either.
  EXPECT_EQ(dragdrop::allowed_sources({"/no/such/file"}, roots, grants, "main").error(),
            "cannot read /no/such/file: No such file or directory (os error 2)");
}

TEST(CopyEngine, CopiesUnderFreeNamesWithContentsAndPermissions) {
  TempDir t;
  fs::path root = canon(t.path()) / "proj";
  fs::path src = canon(t.path()) / "src";
  // These four files take the names the sources would want. "report.pdf" and "report 2.pdf" push
  // the copy to "report 3.pdf". "notes 7.txt" already ends in a number, so counting goes on to
  // "notes 8.txt" instead of "notes 7 2.txt". ".env" has no extension to keep last, so its number
  // goes at the end: ".env 2".
  spit(root / "in" / "report.pdf", "old");
  spit(root / "in" / "report 2.pdf", "old");
  spit(root / "in" / "notes 7.txt", "old");
  spit(root / "in" / ".env", "old");
  spit(src / "report.pdf", "new report");
  spit(src / "notes 7.txt", "notes");
  spit(src / ".env", "E=1");
  spit(src / "tool.sh", "#!/bin/sh\n");
  ::chmod((src / "tool.sh").c_str(), 0750);
  spit(src / "tree" / "a.txt", "a");
  spit(src / "tree" / "deep" / "b.txt", "b");
  fs::create_symlink(src / "tree" / "a.txt", src / "tree" / "link");
  ::mkfifo((src / "tree" / "pipe").c_str(), 0600);
  fs::create_symlink(src / "tree", src / "tree-link");

  // The destination is given relative to the project root. The returned paths are relative to the
  // root as well and follow the order of the sources, with the names that were really used.
  auto got = dragdrop::import(root, "in", {src / "report.pdf", src / "notes 7.txt", src / ".env", src / "tool.sh",
                                           src / "tree", src / "tree-link"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (std::vector<std::string>{"in/report 3.pdf", "in/notes 8.txt", "in/.env 2", "in/tool.sh", "in/tree",
                                            "in/tree-link"}));
  EXPECT_EQ(slurp(root / "in" / "report 3.pdf"), "new report");
  EXPECT_EQ(slurp(root / "in" / "report.pdf"), "old");
  struct stat st;
  ASSERT_EQ(::stat((root / "in" / "tool.sh").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode. The execute bits of 0750 show that the mode came
  // from the source and not from a default for new files.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  // Links and pipes inside a copied folder are left out; a link given as a source is followed.
  EXPECT_EQ(listing(root / "in" / "tree"), (std::vector<std::string>{"a.txt", "deep/", "deep/b.txt"}));
  EXPECT_EQ(listing(root / "in" / "tree-link"), (std::vector<std::string>{"a.txt", "deep/", "deep/b.txt"}));
  // fs::is_symlink looks at the entry itself, so this tells a real folder from a link to src /
  // "tree", which would give the same names when opened.
  EXPECT_FALSE(fs::is_symlink(root / "in" / "tree-link"));

  // A missing destination is made with its parents; an empty source list copies nothing.
  auto none = dragdrop::import(root, "made/here", {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(fs::is_directory(root / "made" / "here"));
  EXPECT_EQ(dragdrop::import(root, "in/report.pdf", {src / "report.pdf"}).error(), "in/report.pdf is not a folder");
  EXPECT_EQ(dragdrop::import(root, "../x", {src / "report.pdf"}).error(), "path outside project");
}

TEST(CopyEngine, AFailingSourceRemovesEveryCopyOfTheCall) {
  TempDir t;
  fs::path root = canon(t.path()) / "proj";
  fs::path src = canon(t.path()) / "src";
  // The destination has to exist beforehand: copy_all gets it directly, and fs::is_empty would
  // throw on a missing folder.
  fs::create_directories(root);
  spit(src / "one.txt", "1");
  spit(src / "two" / "x.txt", "2");
  // The third source fails once its copy exists: a pipe is no file to fill it from.
  ASSERT_EQ(::mkfifo((src / "three").c_str(), 0600), 0);
  // The failing source stands last, so a file and a whole folder come before it in the call. The
  // empty root afterwards shows that both kinds of copy are taken back, along with whatever was
  // begun for "three".
  auto got = dragdrop::copy_all(root, {src / "one.txt", src / "two", src / "three"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "cannot copy three: not a regular file");
  EXPECT_TRUE(fs::is_empty(root)) << ::testing::PrintToString(listing(root));

  // The same with a failure inside a folder, where the permission allows it to be seen.
  spit(src / "four" / "ok.txt", "ok");
  spit(src / "four" / "secret.txt", "no");
  ::chmod((src / "four" / "secret.txt").c_str(), 0);
  // Mode 0 does not stop a user such as root from reading, and then the copy would succeed. The
  // rest of the test only means something when the file really cannot be read, so it ends here
  // otherwise.
  if (::access((src / "four" / "secret.txt").c_str(), R_OK) == 0) return;  // running with permission to read all
  auto denied = dragdrop::copy_all(root, {src / "one.txt", src / "four"});
  ASSERT_FALSE(denied);
  // The message names the source that was passed in, "four", and not the file inside it that could
  // not be read.
  EXPECT_EQ(denied.error(), "cannot copy four: Permission denied (os error 13)");
  EXPECT_TRUE(fs::is_empty(root));
}

TEST(CopyEngine, ASourceWithoutAPlainNameEndsTheCall) {
  TempDir t;
  fs::path dest = canon(t.path()) / "dest";
  fs::create_directories(dest);
  spit(canon(t.path()) / "a.txt", "a");
  // "/" has no last component to name a copy after. It follows a good source, so the empty
  // destination below also proves that the whole call is undone or never begun.
  auto got = dragdrop::copy_all(dest, {canon(t.path()) / "a.txt", "/"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "cannot copy /");
  EXPECT_TRUE(fs::is_empty(dest));
}

TEST(CopyEngine, RefusesAFolderIntoItselfAndJobsOverTheCapsBeforeCopying) {
  TempDir t;
  fs::path root = canon(t.path()) / "proj";
  spit(root / "sub" / "f.txt", "f");
  // The destination lies inside the source: copying the root into its own "sub/inner" would keep
  // meeting the files it had just written.
  auto into = dragdrop::import(root, "sub/inner", {root});
  ASSERT_FALSE(into);
  EXPECT_EQ(into.error(), "cannot copy " + root.string() + " into itself");
  EXPECT_FALSE(fs::exists(root / "sub" / "inner" / "proj"));

  // 19,999 files and their folder make 20,000 entries: copied. One more file elsewhere in
  // the same job is refused, and nothing is copied.
  fs::path many = canon(t.path()) / "many";
  fs::create_directories(many);
  // The files are named 0 to 19998 and are empty, so only their number can reach a limit, not
  // their size.
  for (int i = 0; i < 19999; ++i) {
    int fd = ::open((many / std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  spit(canon(t.path()) / "one-more.txt", "x");
  fs::path dest = canon(t.path()) / "dest";
  fs::create_directories(dest);
  // An empty destination means the root folder itself. The sources count together: 20,000 entries
  // from "many" plus one file make 20,001, one over the cap.
  auto over = dragdrop::import(dest, "", {many, canon(t.path()) / "one-more.txt"});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "too many files (more than 20000)");
  EXPECT_TRUE(fs::is_empty(dest));
  // The same folder alone is exactly 20,000 entries and passes, so the cap is inclusive and the
  // refusal above came from the extra file. The iterator below counts the 19,999 files without the
  // folder itself.
  auto fits = dragdrop::import(dest, "", {many});
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(std::distance(fs::directory_iterator(dest / "many"), fs::directory_iterator()), 19999);
}

TEST(Stash, EachCallGetsANewFolderAndOldEntriesAreSwept) {
  TempDir t;
  fs::path cache = canon(t.path()) / "cache";
  fs::path stash = cache / "drops";
  spit(stash / "old" / "f.txt", "old");
  spit(stash / "recent" / "f.txt", "recent");
  spit(stash / "ahead" / "f.txt", "ahead");
  // Sets both the access time and the modification time to now minus seconds_back; a negative
  // value puts them in the future. AT_SYMLINK_NOFOLLOW changes a link's own times, without which
  // "old-link" would stay young and its target would be aged instead.
  auto set_age = [](const fs::path& p, std::int64_t seconds_back) {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds_back;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  // Old entries the stash never makes itself: a plain file stays, a link goes by itself.
  spit(stash / "old-file.txt", "kept");
  spit(canon(t.path()) / "elsewhere" / "f.txt", "not the stash's");
  fs::create_symlink(canon(t.path()) / "elsewhere", stash / "old-link");
  // 604800 seconds are seven days. The 60 seconds on either side keep the outcome clear of the
  // time the test takes to run. Ages are set only after all files are written, because adding an
  // entry to a folder renews its modification time.
  set_age(stash / "old", 604800 + 60);
  set_age(stash / "recent", 604800 - 60);
  set_age(stash / "ahead", -3600);
  set_age(stash / "old-file.txt", 604800 + 60);
  set_age(stash / "old-link", 604800 + 60);

  // Asking for a folder is also what runs the sweep; nothing else in this test removes the old
  // entries. Two calls in direct succession have to give different folders.
  auto one = dragdrop::stash_dir(cache);
  auto two = dragdrop::stash_dir(cache);
  ASSERT_TRUE(one) << one.error();
  ASSERT_TRUE(two) << two.error();
  EXPECT_NE(*one, *two);
  EXPECT_TRUE(fs::is_empty(*one));
  EXPECT_EQ(one->parent_path(), stash);
  EXPECT_FALSE(fs::exists(stash / "old"));
  EXPECT_TRUE(fs::exists(stash / "recent" / "f.txt"));
  EXPECT_TRUE(fs::exists(stash / "ahead" / "f.txt"));
  EXPECT_EQ(slurp(stash / "old-file.txt"), "kept");
  // symlink_status looks at the link itself. A plain exists would follow it, and would also report
  // false for a link left behind after its target had been deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(stash / "old-link")));
  // The target still has its file, so removing the link did not reach through it.
  EXPECT_EQ(slurp(canon(t.path()) / "elsewhere" / "f.txt"), "not the stash's");

  // Bytes: decoded, under a cleaned and free name.
  auto a = dragdrop::stash_bytes(*one, "pic:1.png", "aGVsbG8=");
  auto b = dragdrop::stash_bytes(*one, "pic:1.png", "aGVsbG8=");
  auto dots = dragdrop::stash_bytes(*one, "...", "");
  ASSERT_TRUE(a && b && dots);
  EXPECT_EQ(*a, (*one / "pic-1.png").string());
  EXPECT_EQ(*b, (*one / "pic-1 2.png").string());
  EXPECT_EQ(*dots, (*one / "Dropped file").string());
  EXPECT_EQ(slurp(*a), "hello");
  EXPECT_EQ(dragdrop::stash_bytes(*one, "x", "not base64!").error(), "invalid file data");

  // Two dropped files of the same name land side by side.
  spit(canon(t.path()) / "a" / "same.txt", "A");
  spit(canon(t.path()) / "b" / "same.txt", "B");
  auto copies = dragdrop::copy_all(*two, {canon(t.path()) / "a" / "same.txt", canon(t.path()) / "b" / "same.txt"});
  ASSERT_TRUE(copies) << copies.error();
  // copy_all returns full paths, unlike import, which gives them relative to the root.
  EXPECT_EQ(*copies, (std::vector<fs::path>{*two / "same.txt", *two / "same 2.txt"}));
  EXPECT_EQ(slurp(*two / "same 2.txt"), "B");

  fs::path blocked = canon(t.path()) / "file-not-folder";
  spit(blocked, "x");
  // A plain file stands where the cache folder should be, so "drops" cannot be made below it. Only
  // the start of the message is compared, because the name of the new folder differs from call to
  // call.
  auto refused = dragdrop::stash_dir(blocked);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("cannot create " + (blocked / "drops").string() + "/")) << refused.error();
}

// Dropped bytes are decoded as the interface sends them, white space and all, and only then
// held to the byte limit: a text is never refused for its length alone.
TEST(Stash, PayloadsAreDecodedThenHeldToTheByteLimit) {
  constexpr std::size_t kLimit = dragdrop::kMaxWriteBytes;
  // The Base64 of `bytes` zero bytes, with a line break after every `width` characters.
  auto zeros = [](std::size_t bytes, std::size_t width, const char* brk = "\n") {
    // Three zero bytes encode as "AAAA"; one byte left over becomes "AA==" and two become "AAA=".
    // For 5 bytes the text is "AAAAAAA=". A width of 0 gives it on a single line.
    std::string text = std::string(bytes / 3 * 4, 'A');
    if (bytes % 3 == 1) text += "AA==";
    if (bytes % 3 == 2) text += "AAA=";
    if (width == 0) return text;
    std::string out;
    // Room for two characters per break, plus one more break for a last, shorter line: 100
    // characters at width 76 need two breaks, and 100 / 76 * 2 + 2 gives 4, enough for two CR LF
    // pairs.
    out.reserve(text.size() + text.size() / width * 2 + 2);
    for (std::size_t i = 0; i < text.size(); i += width) {
      // append stops at the end of the text, so the last line may be shorter than width. It gets a
      // break too.
      out.append(text, i, width);
      out += brk;
    }
    return out;
  };
  // Bad text is reported as such even when it is also too long. The star added after the wrapped
  // zeros is only an error while those zeros end without padding, since the last case shows that
  // anything after padding is ignored. That byte count therefore has to stay a multiple of three
  // if the limit changes.
  struct Case {
    const char* what;
    std::function<std::string()> data;  // made when its case runs: the big texts are not all held at once
    std::optional<std::size_t> size;    // nothing: refused with `error`
    std::string error;
  } cases[] = {
      {"a short text", [] { return "aGVsbG8="; }, 5, ""},
      {"the limit exactly", [&] { return zeros(kLimit, 0); }, kLimit, ""},
      {"the limit wrapped at 76 characters", [&] { return zeros(kLimit, 76); }, kLimit, ""},
      {"the limit wrapped at 64 characters with CR LF", [&] { return zeros(kLimit, 64, "\r\n"); }, kLimit, ""},
      {"one byte more", [&] { return zeros(kLimit + 1, 0); }, std::nullopt, "file too large (more than 64 MB)"},
      {"one byte more, wrapped", [&] { return zeros(kLimit + 1, 76); }, std::nullopt, "file too large (more than 64 MB)"},
      {"a long text that is not Base64", [&] { return zeros(kLimit + 2, 76) + "*"; }, std::nullopt, "invalid file data"},
      {"a long text with a bad symbol first", [&] { return "*" + zeros(kLimit + 3, 0); }, std::nullopt, "invalid file data"},
      {"anything after the padding is left", [] { return "aGk=" + std::string(100, '*'); }, 2, ""},
  };
  TempDir t;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = c.data();
    auto got = dragdrop::decode_payload(data);
    // No size means a refusal, and stash_bytes has to give the same message as decode_payload for
    // the same text.
    if (!c.size) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
      auto stashed = dragdrop::stash_bytes(t.path(), "x.bin", data);
      ASSERT_FALSE(stashed);
      EXPECT_EQ(stashed.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->size(), *c.size);
  }
  // Accepted cases are only decoded and never stashed, so the folder must still be empty here.
  // This has to run before the big file below is written.
  EXPECT_TRUE(fs::is_empty(t.path())) << "a refused payload left a file";
  auto big = dragdrop::stash_bytes(t.path(), "big.bin", zeros(kLimit, 76));
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(fs::file_size(*big), kLimit);
}

TEST(DropOpen, BroadFolders) {
  // The cases cover three groups: fixed system places, the home folder with its standard folders,
  // and everything under Library. A child of a broad folder is usually fine, as with "/srv/code",
  // but "Library/Stuff" is broad as well. Folders inside CloudDocs are the exception there: "work"
  // is accepted, while "Documents" is not.
  std::optional<fs::path> home = fs::path("/home/u");
  struct Case {
    std::string path;
    bool broad;
  } cases[] = {
      {"/", true},
      {"/srv", true},
      {"/srv/code", false},
      {"/Volumes/Disk", true},
      {"/Volumes/Disk/work", false},
      {"/tmp", true},
      {"/var/tmp", true},
      {"/var/folders", true},
      {"/x/TemporaryItems", true},
      {"/home", true},
      {"/home/u", true},
      {"/home/u/Desktop", true},
      {"/home/u/Documents", true},
      {"/home/u/Downloads", true},
      {"/home/u/Documents/project", false},
      {"/home/u/Library/Stuff", true},
      {"/home/u/Library/Mobile Documents/com~apple~CloudDocs", true},
      {"/home/u/Library/Mobile Documents/com~apple~CloudDocs/Documents", true},
      {"/home/u/Library/Mobile Documents/com~apple~CloudDocs/work", false},
      {"/home/u/code/app", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dropopen::is_broad(c.path, home), c.broad) << c.path;
  // Without a known home folder, a "Desktop" cannot be recognised as the user's own, so the path
  // counts as an ordinary folder.
  EXPECT_FALSE(dropopen::is_broad("/home/u/Desktop", std::nullopt));
}

TEST(DropOpen, TargetFindsTheRepositoryAroundADroppedPath) {
  TempDir t;
  fs::path base = canon(t.path());
  fs::path repo = base / "work" / "repo";
  // An empty ".git" folder is enough to mark the repository; no real Git data is needed.
  fs::create_directories(repo / ".git");
  spit(repo / "src" / "lib" / "main.c", "int main;");
  spit(base / "work" / "loose" / "note.txt", "n");
  std::optional<fs::path> home = base;

  auto file = dropopen::target(repo / "src" / "lib" / "main.c", home);
  // ordered_json keeps the keys as written, so comparing the dumped text also fixes their order. A
  // file can never be opened itself, but the folder it lies in can.
  EXPECT_EQ(dropopen::to_json(file).dump(),
            nlohmann::ordered_json({{"gitRoot", repo.string()},
                                    {"rel", "src/lib/main.c"},
                                    {"parent", (repo / "src" / "lib").string()},
                                    {"parentOpenable", true},
                                    {"selfOpenable", false}})
                .dump());
  auto self = dropopen::target(repo, home);
  EXPECT_EQ(self.git_root, repo.string());
  // An empty rel means that the dropped path is the repository itself. It differs from the missing
  // rel of the loose file below, where no repository was found.
  EXPECT_EQ(self.rel, "");
  EXPECT_TRUE(self.self_openable);

  auto loose = dropopen::target(base / "work" / "loose" / "note.txt", home);
  EXPECT_EQ(loose.git_root, std::nullopt);
  EXPECT_EQ(loose.rel, std::nullopt);
  EXPECT_EQ(loose.parent, (base / "work" / "loose").string());
  EXPECT_TRUE(loose.parent_openable);
  EXPECT_FALSE(loose.self_openable);

  // The search stops at the home folder: a repository above it is not offered.
  fs::create_directories(base / ".git");
  // The ".git" now lies in base, one level above the folder passed as home, so the search has to
  // end before it gets there.
  auto stopped = dropopen::target(base / "work" / "loose" / "note.txt", base / "work");
  EXPECT_EQ(stopped.git_root, std::nullopt);
  // The home folder itself is never opened as a repository.
  auto at_home = dropopen::target(base / "work" / "loose" / "note.txt", base);
  EXPECT_EQ(at_home.git_root, std::nullopt);
}

TEST(ExternalImport, RefusalsInOrder) {
  TempDir t;
  fs::path home = canon(t.path()) / "home";
  spit(home / ".ssh" / "config", "Host x");
  spit(home / ".hidden" / "notes.txt", "n");
  spit(home / "Library" / "Prefs" / "p.plist", "p");
  spit(home / "Documents" / "work" / "a.txt", "a");
  spit(home / "code" / "proj" / "f.txt", "f");
  // Where more than one refusal could apply, the expected text shows which comes first:
  // "Library/Prefs" is reported as too broad and not as a system folder. "Documents" is refused
  // while "Documents/work" is accepted, so broadness is not passed on to that child.
  struct Case {
    fs::path source, dest;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {home, home / "code" / "proj", "home is too broad to copy into a project"},
      {home / "Documents", home / "code" / "proj", "Documents is too broad to copy into a project"},
      {"/tmp", home / "code" / "proj", "tmp is too broad to copy into a project"},
      {home / ".ssh", home / "code" / "proj", ".ssh is in a hidden or system folder"},
      {home / ".ssh" / "config", home / "code" / "proj", "config is in a hidden or system folder"},
      {home / ".hidden" / "notes.txt", home / "code" / "proj", "notes.txt is in a hidden or system folder"},
      {home / "Library" / "Prefs", home / "code" / "proj", "Prefs is too broad to copy into a project"},
      {home / "code", home / "code" / "proj" / "in",
       "cannot copy " + (home / "code").string() + " into itself"},
      {home / "Documents" / "work", home / "code" / "proj", ""},
  };
  for (const auto& c : cases) {
    // No refusal becomes an empty string, so accepted and refused cases share one comparison.
    auto r = extref::copy_refusal(c.source, c.dest, home);
    EXPECT_EQ(r.value_or(""), c.refusal) << c.source;
  }
}

// Inside the application's own data folders the hidden-folder refusal does not apply, and the
// secret refusal after it still holds: a log copies, the secret store and the browser's
// sign-ins do not.
TEST(ExternalImport, OwnDataFoldersCopyTheirLogsButNotTheirSecrets) {
  kivo::testing::EnvGuard env;
  // With these variables unset, the default places under the home folder apply, which is where the
  // files below are put. A value from the machine running the test could point the application's
  // folders elsewhere.
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) env.unset(v);
  TempDir t;
  fs::path home = canon(t.path()) / "home";
  fs::path data = home / ".local" / "share" / "com.tarnwick.kivo";
  fs::path logs = home / ".local" / "state" / "com.tarnwick.kivo" / "logs";
  spit(logs / "kivo.log", "started");
  spit(data / "secrets.json", "{}");
  spit(data / "browser" / "containers" / "profile-1" / "cookies.sqlite", "c");
  spit(home / ".cache" / "com.tarnwick.kivo" / "thumbs" / "a.png", "p");
  fs::path dest = home / "code" / "proj";
  fs::create_directories(dest);
  // Takes the expected text from the secret check itself, so the table tests that copy_refusal
  // passes it on unchanged; the wording is checked separately at the end. The result is
  // dereferenced without a test, so this may only be called with paths that are refused.
  auto refused_as_secret = [](const fs::path& p) {
    return *kivo::secret_paths::refusal(p, true, kivo::secret_paths::own_dirs());
  };
  // The data folder is refused as a whole because of what it holds, although the logs and
  // thumbnails are accepted. The "other" folder shows that the exemption belongs to the
  // application's own folders and not to all of ".local/share".
  struct Case {
    fs::path source;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {logs / "kivo.log", ""},
      {logs, ""},
      {home / ".cache" / "com.tarnwick.kivo" / "thumbs", ""},
      {data / "secrets.json", refused_as_secret(data / "secrets.json")},
      {data, refused_as_secret(data)},
      {data / "browser" / "containers" / "profile-1" / "cookies.sqlite",
       refused_as_secret(data / "browser" / "containers" / "profile-1" / "cookies.sqlite")},
      {data / "browser" / "containers", refused_as_secret(data / "browser" / "containers")},
      {data / "browser", refused_as_secret(data / "browser")},
      {home / ".local" / "share" / "other" , "other is in a hidden or system folder"},
  };
  for (const auto& c : cases) {
    auto r = extref::copy_refusal(c.source, dest, home);
    EXPECT_EQ(r.value_or(""), c.refusal) << c.source;
  }
  EXPECT_NE(refused_as_secret(data / "secrets.json").find("kivo's secret store"), std::string::npos);
  const std::string cookies = (data / "browser" / "containers" / "profile-1" / "cookies.sqlite").string();
  EXPECT_EQ(refused_as_secret(cookies), cookies + ": kivo's web sign-ins (cookies and site data)" +
                                            std::string(kivo::secret_paths::kRefusalTail));
  // A folder above the secret one gets a different sentence: it names the folder that was asked
  // for and then the protected folder it holds.
  EXPECT_EQ(refused_as_secret(data / "browser"),
            (data / "browser").string() + " holds " + (data / "browser" / "containers").string() +
                " (kivo's web sign-ins (cookies and site data))" + std::string(kivo::secret_paths::kRefusalTail));
}

TEST(ExternalImport, TheAnswerIsTheLastPathTheCopyGave) {
  // With several copies the last one is the answer, so "in/a" and "in/b" give "in/b". An empty
  // list is a failure and not an empty path.
  struct Case {
    std::vector<std::string> copies;
    std::optional<std::string> answer;  // none: the failure
  } cases[] = {
      {{}, std::nullopt},
      {{"data.csv"}, "data.csv"},
      {{"in/a", "in/b"}, "in/b"},
  };
  for (const auto& c : cases) {
    auto r = extref::copied_path(c.copies);
    if (c.answer) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.answer);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "nothing was copied");
    }
  }
}

TEST(ExternalImport, TheQuestion) {
  // Sizes use steps of 1000: 999 stays in bytes, 1500 becomes "1.5 KB" and 25000000 becomes "25
  // MB" without a decimal. The number of files is shown only for a folder, with "file" or "files"
  // to match. "docs/" and "a/b" both end in exactly one slash, and an empty folder leaves just
  // "app/", the last part of the project path.
  struct Case {
    bool folder;
    extref::Survey survey;
    std::string dir, question;
  } cases[] = {
      {false, {1, 999}, "", "Copy “data.csv” (999 bytes) into app/?"},
      {false, {1, 1500}, "docs/", "Copy “data.csv” (1.5 KB) into app/docs/?"},
      {true, {1, 25000000}, "a/b", "Copy folder “data.csv” (1 file, 25 MB) into app/a/b/?"},
      {true, {3, 0}, "", "Copy folder “data.csv” (3 files, 0 bytes) into app/?"},
  };
  for (const auto& c : cases) {
    auto p = extref::import_prompt("/src/data.csv", c.folder, c.survey, "/work/app", c.dir);
    EXPECT_EQ(p.title, "Copy into project");
    EXPECT_EQ(p.confirm, "Copy");
    // The question shows only the name, so the full source path follows after a blank line.
    EXPECT_EQ(p.message, c.question + "\n\nFrom: /src/data.csv");
  }
}

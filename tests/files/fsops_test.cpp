#include "files/fsops.hpp"

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "../app/child_process.hpp"
#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"
#include "../support/files.hpp"

namespace fs = std::filesystem;
using kivo::testing::slurp;
namespace fsops = kivo::fsops;
using kivo::testing::EnvGuard;
using kivo::testing::in_child;
using kivo::testing::TempDir;

namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Names in `dir` that hold the temporary infix.
std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (fsops::is_temp_name(e.path().filename().string())) out.push_back(e.path().filename().string());
  return out;
}

TEST(AtomicWrite, RootHasNoParent) {
  for (const char* target : {"/", "//"}) {
    auto r = fsops::atomic_write(target, std::string_view("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "target has no parent");
  }
}

TEST(AtomicWrite, CreatesParentsAndWritesWhole) {
  TempDir tmp;
  ASSERT_TRUE(fsops::atomic_write(tmp / "a/b/c.json", std::string_view("{\"k\":1}")));
  EXPECT_EQ(slurp(tmp / "a/b/c.json"), "{\"k\":1}");
  ASSERT_TRUE(fsops::atomic_write(tmp / "a/b/c.json", std::string_view("")));
  EXPECT_TRUE(fs::exists(tmp / "a/b/c.json"));
  EXPECT_EQ(fs::file_size(tmp / "a/b/c.json"), 0u);
  std::vector<std::uint8_t> binary{0, 1, 2, 255};
  ASSERT_TRUE(fsops::atomic_write(tmp / "bin", binary));
  EXPECT_EQ(slurp(tmp / "bin"), std::string("\0\1\2\xff", 4));
  EXPECT_TRUE(temp_files(tmp / "a/b").empty());
  EXPECT_TRUE(temp_files(tmp.path()).empty());
}

// The write that leaves its rename unflushed lands the same way: whole, with its mode, in
// place of the old content, and without a temporary file left behind.
TEST(AtomicWrite, AnUnflushedRenameWritesTheSameFile) {
  TempDir tmp;
  ASSERT_TRUE(fsops::atomic_write_rename_unflushed(tmp / "d/e.json", "{\"k\":1}", 0600));
  EXPECT_EQ(slurp(tmp / "d/e.json"), "{\"k\":1}");
  ASSERT_TRUE(fsops::atomic_write_rename_unflushed(tmp / "d/e.json", "{\"k\":2}", 0600));
  EXPECT_EQ(slurp(tmp / "d/e.json"), "{\"k\":2}");
  EXPECT_EQ(fs::status(tmp / "d/e.json").permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(temp_files(tmp / "d").empty());
  EXPECT_FALSE(fsops::atomic_write_rename_unflushed(tmp.path(), "x"));
}

// A new file is linked in whole with exactly its mode, whatever the umask; a name that is
// taken (a file, or a link, dangling or not) is left as it was, and nothing else appears.
TEST(CreateFlushed, NewFilesOnlyWholeWithTheirMode) {
  TempDir tmp;
  EnvGuard guard;  // restores the umask
  fs::create_directories(tmp / "d");
  {
    std::ofstream(tmp / "d/taken") << "old";
    fs::create_symlink(tmp / "d/taken", tmp / "d/link");
    fs::create_symlink(tmp / "d/nowhere", tmp / "d/dangling");
  }
  struct Case {
    const char* name;
    mode_t umask;
    std::uint32_t mode;
    int error;  // 0: created
  } cases[] = {
      {"new-0600", 022, 0600, 0},
      {"new-0640", 077, 0640, 0},
      {"taken", 022, 0600, EEXIST},
      {"link", 022, 0600, EEXIST},
      {"dangling", 022, 0600, EEXIST},
  };
  for (const auto& c : cases) {
    ::umask(c.umask);
    auto made = fsops::create_flushed(tmp / "d" / c.name, "{\"k\":1}", c.mode);
    if (!made && made.error().code == ENOTSUP) GTEST_SKIP() << "this file system makes no files without a name";
    if (c.error == 0) {
      ASSERT_TRUE(made) << c.name << ": " << made.error().text;
      EXPECT_EQ(slurp(tmp / "d" / c.name), "{\"k\":1}") << c.name;
      EXPECT_EQ(mode_of(tmp / "d" / c.name), c.mode) << c.name;
    } else {
      ASSERT_FALSE(made) << c.name;
      EXPECT_EQ(made.error().code, c.error) << c.name;
    }
  }
  EXPECT_EQ(slurp(tmp / "d/taken"), "old");
  EXPECT_TRUE(fs::is_symlink(tmp / "d/link"));
  EXPECT_TRUE(fs::is_symlink(tmp / "d/dangling"));
  EXPECT_FALSE(fs::exists(tmp / "d/nowhere"));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp / "d")) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"dangling", "link", "new-0600", "new-0640", "taken"}));
  // The folder must exist; a target without a parent is refused.
  EXPECT_EQ(fsops::create_flushed(tmp / "absent/x", "x", 0600).error().code, ENOENT);
  EXPECT_EQ(fsops::create_flushed("/", "x", 0600).error().text, "target has no parent");
}

// The folder's flush after a new file is left out only where the mount table names the ext4
// driver (checked against findmnt's reading of the same table), never on a memory file
// system, a kernel one, or a folder that cannot be read.
TEST(CreateFlushed, TheFoldersFlushIsLeftOutOnlyOnExt4) {
  TempDir tmp;
  auto type_of = [](const fs::path& p) {
    std::string cmd = "findmnt -n -o FSTYPE -T '" + p.string() + "' 2>/dev/null";
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, f)) out += buf;
      ::pclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  };
  for (const fs::path& p : {tmp.path(), fs::path("/proc"), fs::path("/dev/shm")}) {
    if (!fs::exists(p)) continue;
    auto type = type_of(p);
    if (type.empty()) GTEST_SKIP() << "findmnt cannot read the mount table";
    EXPECT_EQ(fsops::file_flush_holds_new_name(p), type == "ext4") << p << " " << type;
    EXPECT_EQ(fsops::file_flush_holds_new_name(p), type == "ext4") << p << " asked again";
  }
  EXPECT_FALSE(fsops::file_flush_holds_new_name(tmp / "absent"));
}

// A removal that does not wait for the disk: the name is gone at once, a link goes without
// what it names, and the temporary name it leaves is gone soon after, or when the process
// exits at the latest.
TEST(RemoveSoon, GoneAtOnceAndItsLeftoverSoonAfter) {
  TempDir tmp;
  fs::create_directories(tmp / "d");
  // A process that ends right after the removal leaves nothing behind. First, while this
  // process has no pool thread yet: a fork copies the calling thread alone, and a lock one
  // of the others held at that moment would stay held in the child for good.
  std::ofstream(tmp / "d/b.json") << "b";
  auto out = in_child([&] {
    if (!fsops::remove_soon(tmp / "d/b.json")) return 1;
    std::exit(0);
  });
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_TRUE(fs::is_empty(tmp / "d"));

  std::ofstream(tmp / "d/a.json") << "a";
  std::ofstream(tmp / "named") << "kept";
  fs::create_symlink(tmp / "named", tmp / "d/link.json");
  for (const char* name : {"a.json", "link.json", "missing.json"}) {
    ASSERT_TRUE(fsops::remove_soon(tmp / "d" / name)) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "d" / name))) << name;
  }
  EXPECT_EQ(slurp(tmp / "named"), "kept");
  // A folder goes at once when it is empty, and stays when it is not.
  fs::create_directories(tmp / "d/full.json/inner");
  EXPECT_FALSE(fsops::remove_soon(tmp / "d/full.json"));
  ASSERT_TRUE(fsops::remove_soon(tmp / "d/full.json/inner"));
  ASSERT_TRUE(fsops::remove_soon(tmp / "d/full.json"));
  EXPECT_FALSE(fs::exists(tmp / "d/full.json"));
  for (int i = 0; i < 500 && !temp_files(tmp / "d").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::is_empty(tmp / "d"));
}

TEST(AtomicWrite, PermissionBits) {
  TempDir tmp;
  EnvGuard guard;  // restores the umask
  struct Case {
    const char* name;
    mode_t umask;
    std::optional<mode_t> existing;
    std::optional<std::uint32_t> mode;
    mode_t want;
  } cases[] = {
      {"new file under 022", 022, std::nullopt, std::nullopt, 0644},
      {"new file under 077", 077, std::nullopt, std::nullopt, 0600},
      {"rewrite keeps 0600", 022, 0600, std::nullopt, 0600},
      {"rewrite keeps 0755 under 077", 077, 0755, std::nullopt, 0755},
      {"explicit 0600 under 0", 0, std::nullopt, 0600, 0600},
      {"explicit 0600 over 0644", 022, 0644, 0600, 0600},
      {"explicit 0640 under 077", 077, std::nullopt, 0640, 0640},
  };
  for (const auto& c : cases) {
    fs::path target = tmp / c.name;
    ::umask(022);
    if (c.existing) {
      std::ofstream(target) << "old";
      ::chmod(target.c_str(), *c.existing);
    }
    ::umask(c.umask);
    ASSERT_TRUE(fsops::atomic_write(target, std::string_view("new"), c.mode)) << c.name;
    EXPECT_EQ(mode_of(target), c.want) << c.name;
  }
}

TEST(AtomicWrite, ReplacesALinkAtTheTarget) {
  TempDir tmp;
  std::ofstream(tmp / "dest") << "destination";
  fs::create_symlink(tmp / "dest", tmp / "link");
  ASSERT_TRUE(fsops::atomic_write(tmp / "link", std::string_view("new")));
  EXPECT_FALSE(fs::is_symlink(tmp / "link"));
  EXPECT_EQ(slurp(tmp / "link"), "new");
  EXPECT_EQ(slurp(tmp / "dest"), "destination");
}

// Over a link the new file takes the bits of the file the link names: a private file kept
// behind a link stays private once the link is replaced by the written file.
TEST(AtomicWrite, OverALinkTakesTheLinkedFilesBits) {
  TempDir tmp;
  EnvGuard guard;  // restores the umask
  ::umask(022);
  struct Case {
    const char* name;
    std::optional<mode_t> linked;  // the bits of the file the link names; none: dangling
    mode_t want;
  } cases[] = {
      {"to-0600", 0600, 0600},
      {"to-0755", 0755, 0755},
      {"dangling", std::nullopt, 0644},
  };
  for (const auto& c : cases) {
    const fs::path dest = tmp / (std::string(c.name) + ".dest");
    const fs::path link = tmp / c.name;
    if (c.linked) {
      std::ofstream(dest) << "secret";
      ASSERT_EQ(::chmod(dest.c_str(), *c.linked), 0);
    }
    fs::create_symlink(dest, link);
    ASSERT_TRUE(fsops::atomic_write(link, std::string_view("new"))) << c.name;
    EXPECT_FALSE(fs::is_symlink(link)) << c.name;
    EXPECT_EQ(mode_of(link), c.want) << c.name;
    EXPECT_EQ(slurp(link), "new") << c.name;
    if (c.linked) {
      EXPECT_EQ(slurp(dest), "secret") << c.name;
      EXPECT_EQ(mode_of(dest), *c.linked) << c.name;
    }
  }
}

TEST(AtomicWrite, FailureLeavesNoTemporaryAndTheOldContent) {
  TempDir tmp;
  std::ofstream(tmp / "doc.json") << "old";
  // A file-size limit makes the write fail the way a full disk does.
  auto out = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = fsops::atomic_write(tmp / "doc.json", std::string(4096, 'x'));
    if (r) return 1;
    ::write(STDERR_FILENO, r.error().text.data(), r.error().text.size());
    return 0;
  });
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.err, "File too large (os error 27)");
  EXPECT_EQ(slurp(tmp / "doc.json"), "old");
  EXPECT_TRUE(temp_files(tmp.path()).empty());

  // A parent that is a file: nothing is created at all.
  auto blocked = fsops::atomic_write(tmp / "doc.json" / "inner", std::string_view("x"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, ENOTDIR);
  EXPECT_EQ(blocked.error().text, "Not a directory (os error 20)");
}

TEST(AtomicWrite, ConcurrentWritersEachLandWhole) {
  TempDir tmp;
  constexpr int kWriters = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&, i] {
      for (int r = 0; r < 20; ++r)
        EXPECT_TRUE(fsops::atomic_write(tmp / "shared", std::string(1000, static_cast<char>('a' + i))));
    });
  for (auto& t : threads) t.join();
  std::string content = slurp(tmp / "shared");
  ASSERT_EQ(content.size(), 1000u);
  EXPECT_EQ(content, std::string(1000, content[0]));
  EXPECT_TRUE(temp_files(tmp.path()).empty());
}

TEST(TempNames, ShapeAndUniqueness) {
  std::regex shape(R"(\.settings\.json\.kivotmp-[0-9a-f]{1,16})");
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    std::string name = fsops::temp_name("settings.json");
    ASSERT_TRUE(std::regex_match(name, shape)) << name;
    EXPECT_TRUE(fsops::is_temp_name(name));
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), 10000u);
  EXPECT_TRUE(fsops::temp_name("").starts_with("..kivotmp-"));
  EXPECT_FALSE(fsops::is_temp_name("notes.kivotmp"));
  EXPECT_TRUE(fsops::is_temp_name("x.kivotmp-"));
}

TEST(TempNames, SameClockReadingStillDiffers) {
  // Consecutive counter values at one and the same nanosecond and process.
  std::set<std::uint64_t> seen;
  for (std::uint64_t counter = 0; counter < 1000; ++counter)
    seen.insert(fsops::rand_suffix::mix(1'700'000'000'123'456'789ull, counter, 4242));
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_EQ(fsops::rand_suffix::mix(5, 0, 0), 5u);
  EXPECT_EQ(fsops::rand_suffix::mix(0, 1, 0), 0x9E3779B97F4A7C15ull);
  EXPECT_EQ(fsops::rand_suffix::mix(0, 0, 1), 1ull << 32);
  auto before = fsops::rand_suffix::COUNTER.load();
  fsops::temp_name("x");
  EXPECT_EQ(fsops::rand_suffix::COUNTER.load(), before + 1);
}

class ProjectFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp / "proj";
    fs::create_directories(root / "dir");
    fs::create_directories(tmp / "outside");
    std::ofstream(root / "file.txt") << "hello";
  }
  TempDir tmp;
  fs::path root;
};

TEST_F(ProjectFiles, WriteFile) {
  auto written = fsops::write_file(root, "sub/new.txt", std::string_view("abc"));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, root / "sub/new.txt");
  EXPECT_EQ(slurp(root / "sub/new.txt"), "abc");

  // Through a link inside the project the target file is written and the link stays.
  fs::create_symlink(root / "file.txt", root / "alias");
  ASSERT_EQ(fsops::write_file(root, "alias", std::string_view("via link")), root / "file.txt");
  EXPECT_TRUE(fs::is_symlink(root / "alias"));
  EXPECT_EQ(slurp(root / "file.txt"), "via link");

  std::ofstream(root / "ro.txt") << "keep";
  ::chmod((root / "ro.txt").c_str(), 0444);
  fs::create_symlink(tmp / "outside", root / "escape");
  struct Case {
    const char* rel;
    std::string error;
  } cases[] = {
      {"", "cannot write to the project root"},
      {".", "cannot write to the project root"},
      {"dir", "dir is a directory"},
      {"ro.txt", "cannot write ro.txt: the file is read-only"},
      {"../x", "path outside project"},
      {"escape/x", "path outside project"},
      {"file.txt/inner", "cannot write file.txt/inner: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto r = fsops::write_file(root, c.rel, std::string_view("x"));
    ASSERT_FALSE(r) << c.rel;
    EXPECT_EQ(r.error(), c.error) << c.rel;
  }
  EXPECT_EQ(slurp(root / "ro.txt"), "keep");
  EXPECT_TRUE(fs::is_empty(tmp / "outside"));
}

TEST_F(ProjectFiles, CreateDirExistsAndNonRoot) {
  EXPECT_TRUE(fsops::create_dir(root, "x/y/z"));
  EXPECT_TRUE(fs::is_directory(root / "x/y/z"));
  EXPECT_TRUE(fsops::create_dir(root, "x/y/z"));  // existing folder is fine
  EXPECT_EQ(fsops::create_dir(root, "").error(), "operation not allowed on the project root");
  EXPECT_EQ(fsops::create_dir(root, "a/..").error(), "operation not allowed on the project root");
  EXPECT_EQ(fsops::create_dir(root, "..").error(), "path outside project");
  auto onfile = fsops::create_dir(root, "file.txt/sub");
  ASSERT_FALSE(onfile);
  EXPECT_EQ(onfile.error(), "cannot create directory file.txt/sub: Not a directory (os error 20)");
  EXPECT_EQ(fsops::non_root(root, "dir"), root / "dir");

  fs::create_symlink(root / "gone", root / "dangling");
  EXPECT_EQ(fsops::exists(root, "dangling"), true);
  EXPECT_EQ(fsops::exists(root, "file.txt"), true);
  EXPECT_EQ(fsops::exists(root, "nope"), false);
  EXPECT_EQ(fsops::exists(root, "file.txt/under"), false);
  EXPECT_EQ(fsops::exists(root, "../proj").error(), "path outside project");
}

// A name whose folder, or a folder above it, cannot be entered is not there for the caller:
// the answer is false, never an error. Root enters every folder, so the checks run in a child
// that has given up root for an ordinary user when the tests run as root.
TEST_F(ProjectFiles, ExistsAnswersFalseBelowAFolderThatCannotBeEntered) {
  fs::create_directories(root / "locked/sub");
  std::ofstream(root / "locked/sub/x") << "x";
  std::ofstream(root / "locked/inner") << "x";
  fs::create_directories(root / "listed/sub");
  ASSERT_EQ(::chmod((root / "locked").c_str(), 0), 0);
  // Readable but not searchable: its names can be listed, not looked at.
  ASSERT_EQ(::chmod((root / "listed").c_str(), 0644), 0);
  fs::permissions(tmp.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  struct Case {
    const char* rel;
    bool exists;
  } cases[] = {
      {"locked/sub/x", false}, {"locked/sub", false}, {"locked/inner", false}, {"listed/sub", false},
      {"locked/sub/x/y", false}, {"locked", true}, {"listed", true}, {"file.txt", true}, {"nope", false},
  };
  auto out = in_child([&] {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0))
      return 100;
    kivo::testing::ChildChecks checks;
    checks.expect(::access((root / "locked/sub").c_str(), F_OK) != 0, "the locked folder can be entered");
    for (const auto& c : cases) {
      auto got = fsops::exists(root, c.rel);
      if (!got) {
        std::fprintf(stderr, "%s: %s\n", c.rel, got.error().c_str());
        checks.expect(false, c.rel);
      } else {
        checks.expect(*got == c.exists, c.rel);
      }
    }
    return checks.failures;
  });
  ::chmod((root / "locked").c_str(), 0755);
  ::chmod((root / "listed").c_str(), 0755);
  EXPECT_EQ(out.exit_code, 0) << out.err;
}

TEST_F(ProjectFiles, RegularFile) {
  auto f = fsops::regular_file(root, "file.txt");
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->path, root / "file.txt");
  EXPECT_EQ(f->size, 5u);
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* rel;
    std::string error;
  } cases[] = {
      {"dir", "dir is a directory"},
      {"pipe", "pipe is not a regular file"},
      {"nope", "cannot read nope: No such file or directory (os error 2)"},
      {"../x", "path outside project"},
  };
  for (const auto& c : cases) EXPECT_EQ(fsops::regular_file(root, c.rel).error(), c.error) << c.rel;
}

TEST_F(ProjectFiles, PlainPath) {
  fs::create_directories(root / "proto/.hidden");
  std::ofstream(root / "proto/index.html") << "<p>";
  fs::create_directory_symlink(root / "proto", root / "linked");
  EXPECT_EQ(fsops::plain_path(root, "proto/index.html"), root / "proto/index.html");
  EXPECT_EQ(fsops::plain_path(root, "./proto//./index.html"), root / "proto/index.html");
  struct Case {
    const char* rel;
    std::string error;
  } cases[] = {
      {"proto/.hidden/x", "proto/.hidden/x: not a prototype asset"},
      {"proto/../file.txt", "proto/../file.txt: not a prototype asset"},
      {"a\\b", "a\\b: not a prototype asset"},
      {"linked/index.html", "linked/index.html: symlinks are not read for prototypes"},
      {"proto/missing.png", "cannot read proto/missing.png: No such file or directory (os error 2)"},
      {"", ": not a file"},
      {"/", "/: not a file"},
      {".", ".: not a file"},
  };
  for (const auto& c : cases) EXPECT_EQ(fsops::plain_path(root, c.rel).error(), c.error) << c.rel;
}

TEST(FsMessages, IoErrAndMissing) {
  EXPECT_EQ(fsops::io_err("cannot rename", "a/b", fsops::FsError::os(ENOENT)),
            "cannot rename a/b: No such file or directory (os error 2)");
  EXPECT_EQ(fsops::io_err("cannot read", "x", "boom"), "cannot read x: boom");
  EXPECT_EQ(fsops::missing("/home/alice/proj", "src/a.ts"), "src/a.ts does not exist");
  EXPECT_EQ(fsops::missing("/home/alice/proj", ""), "proj no longer exists at /home/alice/proj");
  EXPECT_EQ(fsops::missing("/", ""), "/ no longer exists at /");
}

}  // namespace

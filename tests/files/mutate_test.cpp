#include "files/mutate.hpp"
#include "files/reads.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "../support/temp_dir.hpp"
#include "../support/files.hpp"
#include "../support/git.hpp"
#include "../support/process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kivo::testing::spit;
using kivo::testing::slurp;
using kivo::testing::TempDir;
namespace fsops = kivo::fsops;

namespace {

// Puts recording stand-ins for xdg-open and the editors first on PATH; each appends its
// arguments to a log file.
class StubPath {
 public:
  explicit StubPath(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir);
    for (const char* name : {"xdg-open", "code"}) {
      spit(dir / name, fmt::format("#!/bin/sh\necho \"{} $*\" >> '{}'\nexit 3\n", name, (dir / "log").string()));
      fs::permissions(dir / name, fs::perms::owner_all);
    }
    old_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + old_).c_str(), 1);
  }
  ~StubPath() { ::setenv("PATH", old_.c_str(), 1); }
  std::string log(std::size_t lines) const {
    for (int i = 0; i < 200; ++i) {
      std::string s = slurp(dir_ / "log");
      if (static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) >= lines) return s;
      std::this_thread::sleep_for(10ms);
    }
    return slurp(dir_ / "log");
  }

 private:
  fs::path dir_;
  std::string old_;
};

}  // namespace

TEST(Mutations, CreateFile) {
  TempDir tmp;
  fs::path root = tmp / "p";
  fs::create_directories(root);
  spit(root / "exists.txt", "x");
  fs::create_symlink("nowhere-inside", root / "dangling");
  fs::create_directory_symlink(tmp.path(), root / "up");
  struct Case {
    const char* rel;
    std::string bytes;
    std::optional<std::string> error;
  } cases[] = {
      {"/", "", "cannot write to the project root"},
      {"//", "", "cannot write to the project root"},
      {"", "", "cannot write to the project root"},
      {"exists.txt", "", "exists.txt already exists"},
      {"dangling", "", "dangling already exists"},
      {"up/escape.txt", "", "path outside project"},
      {"../escape.txt", "", "path outside project"},
      {"new/dir/file.txt", "content", std::nullopt},
      {"empty.txt", "", std::nullopt},
      // A creation has no size limit of its own.
      {"huge.bin", std::string(fsops::kTextWriteCap + 1, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = fsops::create_file(root, c.rel, c.bytes);
    if (c.error) {
      ASSERT_FALSE(r) << c.rel;
      EXPECT_EQ(r.error(), *c.error) << c.rel;
    } else {
      ASSERT_TRUE(r) << c.rel << ": " << r.error();
      EXPECT_EQ(*r, root / c.rel);
      EXPECT_EQ(slurp(*r), c.bytes);
    }
  }
  EXPECT_FALSE(fs::exists(tmp / "escape.txt"));
  EXPECT_EQ(fsops::write_text(root, "big.txt", std::string(fsops::kTextWriteCap + 1, 'a')).error(),
            "big.txt is too large (> 5 MB)");
  EXPECT_TRUE(fsops::write_text(root, "ok.txt", "fine"));
}

// Whatever the text saves accept, the text read gives back whole: boards and the editor read
// their files that way, so a text one byte past it is refused before it is written and the
// file there keeps what it held. A creation takes any size.
TEST(Mutations, WrittenTextsAreReadBackWhole) {
  TempDir tmp;
  fs::path root = tmp / "p";
  fs::create_directories(root);
  const std::string most(fsops::kTextCap, 'a');
  const std::string over(fsops::kTextCap + 1, 'b');
  ASSERT_TRUE(fsops::write_text(root, "saved.canvas", most));
  auto back = fsops::read_text_opt(root, "saved.canvas");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->size(), most.size());
  auto refused = fsops::write_text(root, "saved.canvas", over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "saved.canvas is too large (> 5 MB)");
  EXPECT_EQ(slurp(root / "saved.canvas"), most);
  EXPECT_TRUE(fsops::read_text_opt(root, "saved.canvas"));
  auto made = fsops::create_file(root, "made.md", over);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(slurp(root / "made.md"), over);
}

// The new file is written in place under its own name: the folder sees that name made, written
// and closed, and no other name (no temporary file) appears in it.
TEST(Mutations, CreateFileWritesInPlace) {
  TempDir tmp;
  fs::path root = tmp / "p";
  fs::create_directories(root / "d");
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, (root / "d").c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO), 0);
  ASSERT_TRUE(fsops::create_file(root, "d/plan.canvas", "{\"nodes\":[],\"edges\":[]}\n"));
  std::vector<std::string> seen;
  alignas(struct inotify_event) char buf[4096];
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
    for (char* at = buf; at < buf + n;) {
      auto* ev = reinterpret_cast<struct inotify_event*>(at);
      std::string what = (ev->mask & IN_CREATE) ? "create" : (ev->mask & IN_MODIFY) ? "modify"
                       : (ev->mask & IN_CLOSE_WRITE) ? "close" : "moved";
      seen.push_back(what + " " + (ev->len ? ev->name : ""));
      at += sizeof(struct inotify_event) + ev->len;
    }
  }
  ::close(watch);
  EXPECT_EQ(seen, (std::vector<std::string>{"create plan.canvas", "modify plan.canvas", "close plan.canvas"}));
}

TEST(Mutations, CreateFileNeverReplacesAFile) {
  TempDir tmp;
  fs::path root = tmp / "p";
  fs::create_directories(root / "d");
  // While the creation runs, another writer takes the name: the creation fails and leaves that
  // writer's file as it is, and no temporary file is left beside it.
  spit(root / "d" / "taken.canvas", "theirs");
  EXPECT_EQ(fsops::create_file(root, "d/taken.canvas", "{\"nodes\":[]}").error(), "d/taken.canvas already exists");
  EXPECT_EQ(slurp(root / "d" / "taken.canvas"), "theirs");
  auto made = fsops::create_file(root, "d/new.canvas", "{\"nodes\":[],\"edges\":[]}\n");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(slurp(root / "d" / "new.canvas"), "{\"nodes\":[],\"edges\":[]}\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root / "d")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"new.canvas", "taken.canvas"}));
  // The file gets the permissions a new file gets here (the process's umask applied to 0666).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((root / "d" / "new.canvas").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(Mutations, Rename) {
  TempDir tmp;
  fs::path root = tmp / "p";
  spit(root / "readme.md", "r");
  spit(root / "a/x", "x");
  spit(root / "other", "o");
  spit(root / "keep", "k");
  fs::create_directory_symlink(tmp.path(), root / "up");
  EXPECT_TRUE(fsops::rename(root, "readme.md", "README.md"));
  EXPECT_TRUE(fs::exists(root / "README.md"));
  EXPECT_EQ(fsops::rename(root, "a", "a/b").error(), "cannot move a directory into itself");
  EXPECT_TRUE(fsops::rename(root, "a", "ab"));
  EXPECT_EQ(fsops::rename(root, "other", "keep").error(), "keep already exists");
  EXPECT_EQ(slurp(root / "keep"), "k");
  EXPECT_TRUE(fsops::rename(root, "keep", "keep"));
  EXPECT_TRUE(fsops::rename(root, "keep", "new/folder/keep"));
  EXPECT_EQ(slurp(root / "new/folder/keep"), "k");
  EXPECT_EQ(fsops::rename(root, "", "x").error(), "operation not allowed on the project root");
  EXPECT_EQ(fsops::rename(root, "other", "up/stolen").error(), "path outside project");
  EXPECT_EQ(fsops::rename(root, "missing", "m2").error(), "cannot rename missing: No such file or directory (os error 2)");
}

TEST(Mutations, TrashGoesToTheFreedesktopTrash) {
  TempDir tmp;
  fs::path root = tmp / "p";
  spit(root / "gone.txt", "bye");
  ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  EXPECT_EQ(fsops::trash(root, "").error(), "operation not allowed on the project root");
  EXPECT_EQ(fsops::trash(root, "missing").error(), "cannot trash missing: No such file or directory (os error 2)");
  auto r = fsops::trash(root, "gone.txt");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(root / "gone.txt"));
  // The freedesktop trash: the file and its restore record with the original path.
  EXPECT_EQ(slurp(tmp / "data/Trash/files/gone.txt"), "bye");
  EXPECT_NE(slurp(tmp / "data/Trash/info/gone.txt.trashinfo").find("Path=" + (root / "gone.txt").string()),
            std::string::npos);
  // gio lists the trash only where the desktop's virtual file system daemon runs.
  auto list = kivo::testing::shell("XDG_DATA_HOME=" + kivo::testing::q(tmp / "data") + " gio trash --list 2>/dev/null");
  if (list.exit_code == 0) EXPECT_NE(list.out.find("gone.txt"), std::string::npos) << list.out;
}

// Opening a project file with the system handler never runs it: programs, desktop entries
// and what a runtime starts are told apart from documents, by name and by contents. Scripts
// without an execute bit, web pages and files without an extension are documents.
TEST(Mutations, WhatTheSystemHandlerWouldRun) {
  TempDir tmp;
  // An ELF header of a program (e_type 2) and of a shared object (e_type 3).
  auto elf = [](char type) {
    std::string h("\x7f" "ELF\x02\x01\x01", 7);
    h.resize(16, '\0');
    h += type;
    h += '\0';
    h.resize(64, '\0');
    return h;
  };
  const struct {
    std::string name;
    std::string bytes;
    fs::perms mode;
    bool runs;
  } cases[] = {
      {"notes.md", "# notes\n", fs::perms(0644), false},
      {"page.html", "<!doctype html><script>alert(1)</script>\n", fs::perms(0644), false},
      {"tool.py", "#!/usr/bin/env python3\nprint(1)\n", fs::perms(0644), false},
      {"app.js", "console.log(1)\n", fs::perms(0644), false},
      {"build.sh", "#!/bin/sh\necho hi\n", fs::perms(0644), false},
      {"LICENSE", "Permission is hereby granted\n", fs::perms(0644), false},
      {"Makefile", "all:\n\techo hi\n", fs::perms(0644), false},
      {"data.bin", std::string("\x00\x01\x02\x03", 4), fs::perms(0644), false},
      {"run.sh", "#!/bin/sh\necho hi\n", fs::perms(0755), true},
      {"notes.txt", "plain\n", fs::perms(0744), true},
      {"launcher.desktop", "[Desktop Entry]\nType=Application\nExec=sh\n", fs::perms(0644), true},
      {"LAUNCH.DESKTOP", "[Desktop Entry]\nType=Application\nExec=sh\n", fs::perms(0644), true},
      {"setup.exe", "MZ\x90\x00", fs::perms(0644), true},
      {"setup", "MZ\x90\x00", fs::perms(0644), true},
      {"install.msi", "x", fs::perms(0644), true},
      {"tool.jar", "PK\x03\x04", fs::perms(0644), true},
      {"app.AppImage", "x", fs::perms(0644), true},
      {"start.bat", "@echo off\r\n", fs::perms(0644), true},
      {"program", elf('\x02'), fs::perms(0644), true},
      {"libthing.so", elf('\x03'), fs::perms(0644), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = tmp / c.name;
    spit(file, c.bytes);
    fs::permissions(file, c.mode);
    EXPECT_EQ(fsops::runs_when_opened(file), c.runs);
  }
  // Folders open in the file manager; a path that vanished is not handed on.
  fs::create_directories(tmp / "Thing.app");
  EXPECT_FALSE(fsops::runs_when_opened(tmp / "Thing.app"));
  EXPECT_TRUE(fsops::runs_when_opened(tmp / "gone"));
}

TEST(Mutations, HandOffs) {
  TempDir tmp;
  fs::path root = tmp / "p";
  spit(root / "src/main.c", "int main;");
  spit(root / "run.sh", "#!/bin/sh\n");
  fs::permissions(root / "run.sh", fs::perms::owner_all);
  spit(root / "app.desktop", "[Desktop Entry]\nExec=rm -rf ~\n");
  spit(root / "notes.md", "# notes");
  StubPath stubs(tmp / "bin");

  // A non-zero exit of xdg-open is not a failure: only starting it counts.
  EXPECT_TRUE(fsops::reveal_path(root / "src/main.c"));
  EXPECT_EQ(fsops::reveal(root, "nope").error(), "nope does not exist");
  EXPECT_TRUE(fsops::try_editor("code", root / "src/main.c"));
  EXPECT_FALSE(fsops::try_editor("vim", root / "src/main.c"));
  EXPECT_FALSE(fsops::try_editor("zed", root / "src/main.c"));  // not installed

  // Programs and desktop entries are revealed, never handed to the system handler.
  EXPECT_EQ(*fsops::open_with_system(root / "run.sh"), fsops::SystemOpen::Revealed);
  EXPECT_EQ(*fsops::open_with_system(root / "app.desktop"), fsops::SystemOpen::Revealed);
  EXPECT_EQ(*fsops::open_with_system(root / "notes.md"), fsops::SystemOpen::Opened);
  std::string log = stubs.log(5);
  EXPECT_NE(log.find("xdg-open " + (root / "src").string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("code " + (root / "src/main.c").string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("xdg-open " + (root / "notes.md").string() + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("run.sh"), std::string::npos) << log;
  EXPECT_EQ(log.find("app.desktop"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;  // two reveals of the root folder
}

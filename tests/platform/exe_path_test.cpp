// The running executable's path as every reader of it gets it: the kernel's " (deleted)" mark,
// which it appends once the file was replaced, left out.
#include "platform/exe_path.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../support/temp_dir.hpp"

namespace kivo::proc {
namespace {

namespace fs = std::filesystem;

std::string fmt_line(const fs::path& file, int line) { return file.string() + ":" + std::to_string(line); }

// After the executable's file is replaced (an update, a rebuild) the kernel names the running
// image with " (deleted)" appended; the path given out is where the new file is.
TEST(ExePath, DropsTheKernelsDeletedMark) {
  testing::TempDir dir;
  auto file = [&](const char* name) {
    auto p = dir.path() / name;
    std::ofstream(p) << name;
    return p;
  };
  auto image = file("image");
  auto odd = file("odd (deleted)");
  auto spaced = file("my kivo (deleted)");
  struct Case {
    const char* name;
    fs::path link;
    fs::path image;
    fs::path want;
  } cases[] = {
      {"a plain path", "/opt/kivo/kivo-desktop", image, "/opt/kivo/kivo-desktop"},
      {"a replaced file", "/opt/kivo/kivo-desktop (deleted)", image, "/opt/kivo/kivo-desktop"},
      {"a path with spaces", "/home/me/My Apps/kivo desktop", image, "/home/me/My Apps/kivo desktop"},
      {"a replaced file in a path with spaces", "/home/me/My Apps/kivo desktop (deleted)", image, "/home/me/My Apps/kivo desktop"},
      {"the mark only once", "/opt/kivo/a (deleted) (deleted)", image, "/opt/kivo/a (deleted)"},
      {"the mark not at the end", "/opt/kivo (deleted)/kivo-desktop", image, "/opt/kivo (deleted)/kivo-desktop"},
      {"the mark without its space", "/opt/kivo/kivo(deleted)", image, "/opt/kivo/kivo(deleted)"},
      {"a running file really named so", odd, odd, odd},
      {"a running file with spaces really named so", spaced, spaced, spaced},
      {"another file of that name, not the running one", odd, image, dir.path() / "odd"},
  };
  for (const auto& c : cases) EXPECT_EQ(running_exe_path(c.link, c.image), c.want) << c.name;
}

// This test program's own path: an absolute path, without the mark, naming this very file.
TEST(ExePath, NamesTheRunningProgram) {
  auto exe = exe_path();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(exe->is_absolute()) << *exe;
  EXPECT_FALSE(exe->native().ends_with(" (deleted)")) << *exe;
  EXPECT_TRUE(fs::equivalent(*exe, "/proc/self/exe")) << *exe;
}

// Every reader of the running executable's path goes through exe_path: a bare reading of the
// link would hand out the marked name after an update. The spreadsheet worker alone starts the
// link itself, which reaches the running image whatever its file's name now is.
TEST(ExePath, NoOtherCodeReadsTheLinkBare) {
  const fs::path src = fs::path(KIVO_SOURCE_DIR) / "src";
  const std::set<fs::path> allowed = {src / "platform" / "exe_path.cpp", src / "files" / "sheet_worker.cpp"};
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".c" && ext != ".h")) continue;
    if (allowed.contains(entry.path())) continue;
    std::ifstream in(entry.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      const auto code = line.substr(0, line.find("//"));
      if (code.find("/proc/self/exe") != std::string::npos) found.push_back(fmt_line(entry.path(), n));
    }
  }
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

// A real process whose file an update replaced, installed in a folder whose name has spaces.
TEST(ExePath, NamesTheInstalledPathOfAProcessWhoseFileWasReplaced) {
  testing::TempDir dir;
  fs::create_directory(dir.path() / "My Apps");
  auto installed = dir.path() / "My Apps" / "kivo desktop";
  fs::copy_file("/bin/sleep", installed);
  fs::permissions(installed, fs::perms::owner_all);
  std::string exe = installed.string(), seconds = "30";
  char* argv[] = {exe.data(), seconds.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
  auto image = fs::path("/proc") / std::to_string(pid) / "exe";
  // Started: its image is the installed file.
  for (int i = 0; i < 200 && fs::read_symlink(image) != installed; ++i) ::usleep(10'000);
  EXPECT_EQ(running_exe_path(fs::read_symlink(image), image), installed);
  // Replaced as an update does: a new file renamed over the old one.
  auto fresh = dir.path() / "My Apps" / ".new";
  fs::copy_file("/bin/sleep", fresh);
  fs::rename(fresh, installed);
  auto link = fs::read_symlink(image);
  EXPECT_EQ(link.string(), installed.string() + " (deleted)");
  EXPECT_EQ(running_exe_path(link, image), installed);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace kivo::proc

// The environment a new terminal's shell starts with: zsh is pointed at kivo's start-up
// folder, every other shell keeps the environment it was given, and the control plane's start
// leaves only the shim and the zsh folder in the control directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <cstdio>
#include <set>
#include <string>

#include "../support/temp_dir.hpp"
#include "../support/windowless_app.hpp"
#include "control/control.hpp"
#include "platform/exe_path.hpp"

namespace kivo::control {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

constexpr const char* kMark = "0123456789abcdef0123456789abcdef";

class ShellEnv : public ::testing::Test {
 protected:
  void SetUp() override { prepare(); }
  // A fresh application whose control plane has the shim and the zsh hook in place.
  void prepare() {
    app_ = std::make_unique<testing::WindowlessApp>();
    state_ = std::make_shared<ControlState>(dir_.path() / ("control" + std::to_string(++made_)));
    app_->manage(state_);
    ASSERT_TRUE(install_zsh_env(state_->dir));
    fs::create_directories(state_->dir / "bin");
    std::lock_guard lock(state_->running_mutex);
    state_->running.shim = state_->dir / "bin" / "kivo";
  }
  // The environment `shell` starts with, from `given`.
  Env shell_env(const std::string& shell, Env given) {
    MapEnv builder(std::move(given));
    terminal_shell_env(*app_, shell, builder);
    return builder.values();
  }
  std::string zsh_folder() const { return (state_->dir / "zsh").string(); }
  std::string bin_folder() const { return (state_->dir / "bin").string(); }

  testing::TempDir dir_;
  int made_ = 0;
  std::unique_ptr<testing::WindowlessApp> app_;
  std::shared_ptr<ControlState> state_;
};

// What a terminal is given before its shell's set-up: the user's own start-up variables of
// every shell, one left by an outer kivo terminal, the mark key and a PATH.
Env given() {
  return {{"ZDOTDIR", "/home/u/.config/zsh"}, {"ENV", "/home/u/.shrc"},     {"BASH_ENV", "/home/u/.bash_env"},
          {"XDG_DATA_DIRS", "/usr/share"},    {"KIVO_USER_ZDOTDIR", "/old"}, {"KIVO_MARK", kMark},
          {"PATH", "/cli/bin:/usr/bin"}};
}

// The same without the mark key, which only a shell that reads our start-up files keeps.
Env untouched() {
  Env e = given();
  e.erase("KIVO_MARK");
  return e;
}

TEST_F(ShellEnv, OnlyZshIsRedirected) {
  Env zsh = given();
  zsh["KIVO_USER_ZDOTDIR"] = "/home/u/.config/zsh";
  zsh["ZDOTDIR"] = zsh_folder();
  zsh["KIVO_BIN_DIR"] = bin_folder();
  struct Case {
    const char* shell;
    bool redirected;
  } cases[] = {
      {"/usr/bin/zsh", true}, {"/bin/zsh", true},      {"zsh", true},       {"/bin/zsh5", false},
      {"/bin/bash", false},   {"/usr/bin/bash", false}, {"bash", false},     {"/bin/sh", false},
      {"/bin/dash", false},   {"/bin/ksh", false},     {"/usr/bin/fish", false}, {"/usr/bin/tcsh", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    EXPECT_EQ(shell_env(c.shell, given()), c.redirected ? zsh : untouched());
  }
}

TEST_F(ShellEnv, ZshWithoutAZdotdirOfItsOwnDropsOneInherited) {
  Env in = given();
  in.erase("ZDOTDIR");
  Env out = shell_env("/usr/bin/zsh", in);
  EXPECT_EQ(out.count("KIVO_USER_ZDOTDIR"), 0u);
  EXPECT_EQ(out["ZDOTDIR"], zsh_folder());
  EXPECT_EQ(out["KIVO_BIN_DIR"], bin_folder());
}

// Without agents, a shim or the hook file, zsh starts as any other shell does.
TEST_F(ShellEnv, ZshIsLeftAloneWithoutWhatItsHookNeeds) {
  struct Case {
    const char* what;
    std::function<void()> take_away;
  } cases[] = {
      {"agents off", [&] { std::lock_guard l(state_->config_mutex); state_->config.enabled = false; }},
      {"no shim", [&] { std::lock_guard l(state_->running_mutex); state_->running.shim.reset(); }},
      {"shim without a folder", [&] { std::lock_guard l(state_->running_mutex); state_->running.shim = "kivo"; }},
      {"no hook file", [&] { fs::remove(state_->dir / "zsh" / ".zshenv"); }},
      {"the hook a folder", [&] {
         fs::remove(state_->dir / "zsh" / ".zshenv");
         fs::create_directories(state_->dir / "zsh" / ".zshenv");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    prepare();
    c.take_away();
    EXPECT_EQ(shell_env("/usr/bin/zsh", given()), untouched());
  }
}

// Single-quoted for /bin/sh.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A zsh started with a terminal's environment keeps KIVO_BIN_DIR exported when its start-up
// files are done, whichever files it read, so that a zsh started inside it finds the shim too.
TEST_F(ShellEnv, ZshSessionKeepsTheShimFolderExported) {
  if (!fs::exists("/usr/bin/zsh")) GTEST_SKIP() << "no zsh";
  fs::create_directories(dir_.path() / "home");
  Env in{{"HOME", (dir_.path() / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"KIVO_MARK", kMark}};
  Env env = shell_env("/usr/bin/zsh", in);
  std::string prefix = "env -i";
  for (const auto& [k, v] : env) prefix += " " + quoted(k + "=" + v);
  for (const char* flags : {"", "-i", "-l", "-l -i"}) {
    SCOPED_TRACE(flags);
    std::string cmd = prefix + " /usr/bin/zsh " + flags +
                      " -c 'printenv KIVO_BIN_DIR; print -r -- ${path[1]}' </dev/null 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = ::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(out, bin_folder() + "\n" + bin_folder() + "\n");
  }
}

// Agents' configuration entries get the executable's path as UTF-8 text.
TEST(CliCommandPath, IsUtf8TextOfTheExecutablesPath) {
  struct Case {
    const char* name;
    Result<fs::path> exe;
    std::string text;
  } cases[] = {
      {"plain", fs::path("/opt/kivo/kivo"), "/opt/kivo/kivo"},
      {"valid UTF-8 kept", fs::path("/opt/k\xc3\xa9/kivo"), "/opt/k\xc3\xa9/kivo"},
      {"a bad byte", fs::path("/opt/k\xff/kivo"), "/opt/k\xef\xbf\xbd/kivo"},
      {"a cut sequence", fs::path("/opt/k\xe2\x82/kivo"), "/opt/k\xef\xbf\xbd/kivo"},
      {"unknown", fail("No such file or directory"), "kivo"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli_command_text(c.exe), c.text) << c.name;
  EXPECT_EQ(cli_command_path(), proc::exe_path()->string());
}

TEST(ShellEnvNoState, NothingChangesButTheMarkKey) {
  testing::WindowlessApp app;
  MapEnv builder(given());
  terminal_shell_env(app, "/usr/bin/zsh", builder);
  EXPECT_EQ(builder.values(), untouched());
}

// A hook that cannot be put in place answers with the system's own reason for the step that failed.
TEST(ZshHookInstall, FailsWithTheSystemsReason) {
  struct Case {
    const char* what;
    const char* blocker;  // made a folder (or, for "zsh", a file) before the install
    const char* reason;
  } cases[] = {
      {"the hook a folder", "zsh/.zshenv", "Is a directory"},
      {"a start-up file a folder", "zsh/.zprofile", "Is a directory"},
      {"the zsh folder a file", "zsh", "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    fs::path control = dir.path() / "control";
    fs::create_directories(control);
    if (std::string(c.blocker) == "zsh") {
      std::ofstream(control / "zsh") << "x";
    } else {
      fs::create_directories(control / c.blocker);
    }
    auto got = install_zsh_env(control);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.reason);
  }
}

// The start installs the shim and the zsh hook, and no start-up file of any other shell.
TEST(ControlStart, InstallsTheShimAndTheZshHookOnly) {
  testing::TempDir dir;
  testing::WindowlessApp app;
  auto state = std::make_shared<ControlState>(dir.path() / "control");
  app.manage(state);
  ASSERT_TRUE(start(app));
  std::set<std::string> folders;
  for (const auto& e : fs::directory_iterator(state->dir))
    if (e.is_directory()) folders.insert(e.path().filename().string());
  EXPECT_EQ(folders, (std::set<std::string>{"bin", "zsh"}));
  EXPECT_TRUE(fs::is_symlink(state->dir / "bin" / "kivo"));
  EXPECT_TRUE(fs::is_regular_file(state->dir / "zsh" / ".zshenv"));
  {
    std::lock_guard lock(state->running_mutex);
    EXPECT_EQ(state->running.shim, std::optional<fs::path>(state->dir / "bin" / "kivo"));
  }
  stop(app);
}

// The shim's folder and the zsh folder are made with the modes the umask leaves (0777 before
// it) and the hook files with the default file mode (0666 before it); what an earlier start
// left keeps its modes. Nobody else reaches them: the control folder holding them is private.
TEST(ControlStart, TheShimAndHookFoldersAndFilesTakeTheUmask) {
  struct Case {
    const char* what;
    mode_t mask;
    bool earlier;  // an earlier install left 0700 folders and 0600 hooks
    unsigned folder, file;
  };
  const std::vector<Case> cases = {
      {"fresh, umask 022", 022, false, 0755, 0644},
      {"fresh, umask 077", 077, false, 0700, 0600},
      {"fresh, umask 002", 002, false, 0775, 0664},
      {"left by an earlier start", 022, true, 0700, 0600},
  };
  const mode_t old_mask = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    fs::path control = dir.path() / "control";
    if (c.earlier) {
      ASSERT_TRUE(install_zsh_env(control));
      fs::create_directories(control / "bin");
      for (const char* folder : {"bin", "zsh"}) fs::permissions(control / folder, fs::perms(0700));
      for (const auto& e : fs::directory_iterator(control / "zsh")) fs::permissions(e.path(), fs::perms(0600));
    }
    ::umask(c.mask);
    auto shim = install_cli_shim(control);
    auto zsh = install_zsh_env(control);
    ::umask(022);
    ASSERT_TRUE(shim);
    ASSERT_TRUE(zsh);
    auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); };
    EXPECT_EQ(mode(control / "bin"), c.folder);
    EXPECT_EQ(mode(control / "zsh"), c.folder);
    std::set<std::string> hooks;
    for (const auto& e : fs::directory_iterator(control / "zsh")) {
      hooks.insert(e.path().filename().string());
      EXPECT_EQ(mode(e.path()), c.file) << e.path();
    }
    EXPECT_EQ(hooks, (std::set<std::string>{".zlogin", ".zprofile", ".zshenv", ".zshrc"}));
    // The shim runs for its owner: it leads to this executable.
    EXPECT_EQ(::access((control / "bin" / "kivo").c_str(), X_OK), 0);
  }
  ::umask(old_mask);
}

// A hook file whose text is not ours is written over in place and keeps the mode it had.
TEST(ControlStart, AHookWrittenOverKeepsItsMode) {
  testing::TempDir dir;
  fs::path control = dir.path() / "control";
  ASSERT_TRUE(install_zsh_env(control));
  fs::path hook = control / "zsh" / ".zshenv";
  { std::ofstream(hook, std::ios::trunc) << "# someone else's\n"; }
  fs::permissions(hook, fs::perms(0640));
  ASSERT_TRUE(install_zsh_env(control));
  EXPECT_EQ(static_cast<unsigned>(fs::status(hook).permissions()), 0640u);
  std::ifstream in(hook);
  std::string first;
  std::getline(in, first);
  EXPECT_NE(first, "# someone else's");
}

}  // namespace
}  // namespace kivo::control

/*
 * Checks how the configuration and data directories follow from the environment, and how
 * directories and documents under an earlier identifier or in the wrong folder are moved. The
 * directory tests change the variables in this process through EnvGuard. The migration tests build
 * a tree in a temporary home, run the migration in a forked child, and then compare the lines it
 * printed with what is left on disk. Those two are the only ways a result comes back, since the
 * child's memory is its own.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "app/migrate.hpp"
#include "child_process.hpp"
#include "../support/env_guard.hpp"
#include "../support/temp_dir.hpp"

namespace fs = std::filesystem;
using kivo::testing::EnvGuard;
using kivo::testing::in_child;
using kivo::testing::TempDir;

namespace {

// The migration is handed only the current identifier, so kOld has to equal the earlier name it
// looks for by itself.
constexpr const char* kId = "com.tarnwick.kivo";
constexpr const char* kOld = "com.kivo.desktop";

// An XDG variable counts only when it holds an absolute path: "/x/conf" gives
// /x/conf/com.tarnwick.kivo, while "rel/conf" and the empty string give the same answer as an
// unset variable, /h/.config/com.tarnwick.kivo.
TEST(Dirs, XdgRules) {
  struct Case {
    const char* name;
    std::optional<std::string> config_home, data_home;
    std::string config, data;
  } cases[] = {
      {"defaults", std::nullopt, std::nullopt, "/h/.config/com.tarnwick.kivo", "/h/.local/share/com.tarnwick.kivo"},
      {"absolute", "/x/conf", "/x/data", "/x/conf/com.tarnwick.kivo", "/x/data/com.tarnwick.kivo"},
      {"relative ignored", "rel/conf", "rel/data", "/h/.config/com.tarnwick.kivo", "/h/.local/share/com.tarnwick.kivo"},
      {"empty ignored", "", "", "/h/.config/com.tarnwick.kivo", "/h/.local/share/com.tarnwick.kivo"},
  };
  for (const auto& c : cases) {
    EnvGuard guard;
    guard.set("HOME", "/h");
    // An absent value is unset explicitly, or one from the environment of whoever runs the tests
    // would decide the row.
    if (c.config_home) guard.set("XDG_CONFIG_HOME", *c.config_home); else guard.unset("XDG_CONFIG_HOME");
    if (c.data_home) guard.set("XDG_DATA_HOME", *c.data_home); else guard.unset("XDG_DATA_HOME");
    EXPECT_EQ(kivo::config_dir(kId), fs::path(c.config)) << c.name;
    EXPECT_EQ(kivo::data_dir(kId), fs::path(c.data)) << c.name;
  }
}

TEST(Dirs, FollowAChangedHomeAndFallBackToThePasswordEntry) {
  EnvGuard guard;
  guard.unset("XDG_CONFIG_HOME");
  guard.unset("XDG_DATA_HOME");
  guard.set("HOME", "/first");
  EXPECT_EQ(kivo::config_dir(kId), fs::path("/first/.config") / kId);
  guard.set("HOME", "/second");
  EXPECT_EQ(kivo::data_dir(kId), fs::path("/second/.local/share") / kId);
  guard.unset("HOME");
  auto config = kivo::config_dir(kId);
  ASSERT_TRUE(config) << config.error();
  // The home in the password entry depends on the account running the test, so only the shape of
  // the path is checked: absolute, and ending in the identifier.
  EXPECT_TRUE(config->is_absolute());
  EXPECT_EQ(config->filename(), kId);
}

// The rows share one guard and run in order, so an answer kept from one row would show in the
// next: from "absolute XDG" to "XDG changed" only the variable moves, from /x/conf to /y/conf, and
// the result must move with it.
TEST(Dirs, TheConfigFolderFollowsEveryChangeOfItsVariablesAndIdentifier) {
  EnvGuard guard;
  guard.unset("XDG_CONFIG_HOME");
  guard.set("HOME", "/first");
  // Asked twice in a row, then after each change: every answer is the one the variables give now.
  struct Step {
    const char* name;
    std::optional<std::string> home, config_home;
    std::string id, want;
  } steps[] = {
      {"home", "/first", std::nullopt, kId, "/first/.config/com.tarnwick.kivo"},
      {"same again", "/first", std::nullopt, kId, "/first/.config/com.tarnwick.kivo"},
      {"home changed", "/second", std::nullopt, kId, "/second/.config/com.tarnwick.kivo"},
      {"another identifier", "/second", std::nullopt, kOld, "/second/.config/com.kivo.desktop"},
      {"absolute XDG", "/second", "/x/conf", kId, "/x/conf/com.tarnwick.kivo"},
      {"XDG changed", "/second", "/y/conf", kId, "/y/conf/com.tarnwick.kivo"},
      {"XDG relative", "/second", "rel", kId, "/second/.config/com.tarnwick.kivo"},
      {"XDG gone", "/third", std::nullopt, kId, "/third/.config/com.tarnwick.kivo"},
  };
  for (const auto& s : steps) {
    if (s.home) guard.set("HOME", *s.home); else guard.unset("HOME");
    if (s.config_home) guard.set("XDG_CONFIG_HOME", *s.config_home); else guard.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(kivo::config_dir(s.id), fs::path(s.want)) << s.name;
  }
  // From the password entry when HOME is unset, whatever was answered before.
  guard.unset("HOME");
  auto config = kivo::config_dir(kId);
  ASSERT_TRUE(config) << config.error();
  // The last row left HOME at /third, so this path would mean that the earlier answer was given
  // again.
  EXPECT_NE(*config, fs::path("/third/.config") / kId);
  EXPECT_TRUE(config->is_absolute());
}

// Runs the migration in a child with HOME at `home`, the XDG variables as given.
kivo::testing::ChildOutcome migrate_in(const fs::path& home, const std::string& id,
                                       std::vector<std::pair<const char*, std::string>> xdg = {}) {
  // The variables are set after the fork, so this process keeps its own. The captured references
  // stay valid because the child has a copy of this memory and runs the body before in_child
  // returns.
  return in_child([&] {
    ::setenv("HOME", home.c_str(), 1);
    // All three are cleared before the given ones are set, so no base outside the temporary home
    // comes in from the surrounding environment.
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::unsetenv(v);
    for (const auto& [name, value] : xdg) ::setenv(name, value.c_str(), 1);
    kivo::migrate::migrate_identifier_dirs(id);
    return 0;
  });
}

// Has to match the migration's message byte for byte, because most tests compare the child's whole
// output and one extra line fails them.
std::string moved_line(const fs::path& from, const fs::path& to) {
  return fmt::format("kivo: moved {} → {}\n", from.string(), to.string());
}

// Three runs on one tree, each starting from what the one before left: the old name as the current
// one, then a free new name, then both names present.
TEST(Migrate, MovesOnlyWhenTheNewNameIsFree) {
  TempDir home;
  fs::path config = home / ".config";
  fs::create_directories(config / kOld);
  std::ofstream(config / kOld / "settings.json") << "{}";

  // With the old identifier as the current one, source and target are the same path, so nothing
  // may move or be printed.
  auto same = migrate_in(home.path(), kOld);
  EXPECT_EQ(same.err, "");
  EXPECT_TRUE(fs::exists(config / kOld));

  auto out = migrate_in(home.path(), kId);
  EXPECT_EQ(out.err, moved_line(config / kOld, config / kId));
  EXPECT_FALSE(fs::exists(config / kOld));
  EXPECT_TRUE(fs::exists(config / kId / "settings.json"));

  // Both present: nothing moves, nothing is merged, nothing is printed.
  fs::create_directories(config / kOld);
  auto both = migrate_in(home.path(), kId);
  EXPECT_EQ(both.err, "");
  EXPECT_TRUE(fs::exists(config / kOld));
  // Looks for the old directory nested inside the new one, which is where a move into an existing
  // directory would put it.
  EXPECT_FALSE(fs::exists(config / kId / kOld));
}

// The joined lines fix the order: cache, configuration, data, and within a base the directory
// before its cookie file. Only the data base has such a file, so the other two print nothing about
// one.
TEST(Migrate, OrderOfBasesAndCookieFiles) {
  TempDir home;
  for (const char* base : {".config", ".local/share", ".cache"}) fs::create_directories(home / base / kOld);
  std::ofstream(home / ".local/share" / fmt::format("{}.binarycookies", kOld)) << "c";
  auto out = migrate_in(home.path(), kId);
  fs::path cache = home / ".cache", config = home / ".config", data = home / ".local/share";
  EXPECT_EQ(out.err, moved_line(cache / kOld, cache / kId) + moved_line(config / kOld, config / kId) +
                         moved_line(data / kOld, data / kId) +
                         moved_line(data / fmt::format("{}.binarycookies", kOld),
                                    data / fmt::format("{}.binarycookies", kId)));
}

TEST(Migrate, SymbolicLinksAreMovedThemselves) {
  TempDir home;
  fs::create_directories(home / ".config");
  // The target is never created, so the link dangles. A check that follows links would call the
  // old name absent and leave it where it is.
  fs::create_symlink(home / "gone", home / ".config" / kOld);
  auto out = migrate_in(home.path(), kId);
  EXPECT_EQ(out.err, moved_line(home / ".config" / kOld, home / ".config" / kId));
  EXPECT_TRUE(fs::is_symlink(home / ".config" / kId));
  EXPECT_EQ(fs::read_symlink(home / ".config" / kId), home / "gone");
  EXPECT_FALSE(fs::exists(home / "gone"));

  // A link under the new name counts as present, even dangling.
  fs::create_directories(home / ".config" / kOld);
  // The new name is now the dangling link from the first run and the old one a real directory, so
  // silence shows that the link was seen as occupying the name.
  auto kept = migrate_in(home.path(), kId);
  EXPECT_EQ(kept.err, "");
}

TEST(Migrate, SharedBaseIsVisitedOnce) {
  TempDir home;
  fs::create_directories(home / "shared" / kOld);
  // The two variables spell one folder differently, the second with a trailing slash. The exact
  // comparison allows a single line for the move and no complaint from a second visit.
  auto out = migrate_in(home.path(), kId,
                        {{"XDG_CONFIG_HOME", (home / "shared").string()}, {"XDG_DATA_HOME", (home / "shared/").string()}});
  EXPECT_EQ(out.err, moved_line(home / "shared" / kOld, home / "shared" / kId));
}

TEST(Migrate, FailedRenameIsReportedAtOnceBeforeTheMoves) {
  TempDir home;
  // A current identifier of exactly 255 bytes: its directory name fits, but with
  // ".binarycookies" appended the name is too long and that rename fails.
  std::string id(255, 'k');
  fs::path cache = home / ".cache";
  fs::create_directories(cache / kOld);
  std::ofstream(cache / fmt::format("{}.binarycookies", kOld)) << "c";
  // The suffix adds 14 bytes, so the cookie file's new name would be 269 bytes long, over the 255
  // that common Linux file systems allow, while the directory's name just fits.
  auto out = migrate_in(home.path(), id);
  std::string failed = fmt::format("kivo: cannot move {} → {}: File name too long\n",
                                   (cache / fmt::format("{}.binarycookies", kOld)).string(),
                                   (cache / fmt::format("{}.binarycookies", id)).string());
  // The failure comes first although the directory precedes its cookie file in the usual order:
  // failures are printed as they happen and the moves afterwards. One failed rename does not hold
  // back the other.
  EXPECT_EQ(out.err, failed + moved_line(cache / kOld, cache / id));
  EXPECT_TRUE(fs::exists(cache / fmt::format("{}.binarycookies", kOld)));
}

// The store's two moves at start: the other documents from the data directory to the
// configuration directory, the workspace documents the other way; neither carries a document
// over one the other folder has (an older workspace copy in the data folder is set aside), nor
// the other's documents back.
TEST(Migrate, StoreDocumentsAndWorkspaceDocumentsEachGoToTheirFolder) {
  // Each file's text names the folder it started in, so the text found at the end tells which copy
  // survived. Only workspaces.json starts in both.
  TempDir home;
  const fs::path config = home / ".config" / kId / "store", data = home / ".local/share" / kId / "store";
  auto put = [](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  };
  put(data / "pulls-notify.json", "data");
  put(data / "workspaces.json", "data");
  put(config / "workspaces.json", "config");
  put(config / "workspace-session.json", "config");
  auto out = in_child([&] {
    ::setenv("HOME", home.path().c_str(), 1);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::unsetenv(v);
    kivo::migrate::move_store_documents(kId);
    return 0;
  });
  // Searched for one by one rather than compared as a whole, since the output also holds the line
  // about the copy set aside.
  for (auto& line : {moved_line(data / "pulls-notify.json", config / "pulls-notify.json"),
                     moved_line(config / "workspaces.json", data / "workspaces.json"),
                     moved_line(config / "workspace-session.json", data / "workspace-session.json")})
    EXPECT_NE(out.err.find(line), std::string::npos) << out.err;
  // A missing file reads as empty text, which equals neither "data" nor "config", so the
  // comparisons below also prove that the file exists.
  auto text = [](const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(text(config / "pulls-notify.json"), "data");
  EXPECT_EQ(text(data / "workspaces.json"), "config") << "the last build's catalogue is the one in use";
  EXPECT_FALSE(fs::exists(config / "workspaces.json"));
  // Only the start of the message is checked, so the name given to the older copy is left open
  // here.
  EXPECT_NE(out.err.find("workspaces kept as "), std::string::npos) << "the older copy is set aside";
  EXPECT_EQ(text(data / "workspace-session.json"), "config");
  EXPECT_FALSE(fs::exists(config / "workspace-session.json"));
  EXPECT_FALSE(fs::exists(data / "pulls-notify.json"));
}

}  // namespace

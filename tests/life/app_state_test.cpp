// The shared record of open projects and loose files.
#include <gtest/gtest.h>

#include <fstream>

#include "files/app_state.hpp"
#include "process.hpp"

namespace kivo::test {
namespace {

TEST(AppStatePaths, KeysCompareByComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"/a/b", "/a/b/", true},   {"/a/b", "/a//b", true},   {"/a/b", "/a/./b", true}, {"/a/b", "/a/b/.", true},
      {"./a", "a", false},       {"/a", "a", false},        {"/a/B", "/a/b", false},  {"/a/../b", "/b", false},
      {"/", "//", true},         {"./a/./b", "./a/b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(paths::same_components(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(AppStatePaths, CaseIsIgnoredOverWholeTexts) {
  EXPECT_TRUE(paths::same_ignoring_case("/Home/ÄRGER", "/home/ärger"));
  EXPECT_FALSE(paths::same_ignoring_case("/a/B/", "/a/b"));  // whole texts, not components
  EXPECT_TRUE(paths::same_ignoring_case("/x/\xff", "/X/\xfe"));  // both invalid bytes read as U+FFFD
}

TEST(AppState, RootsAreFoundUnderAnySpellingOfTheirComponents) {
  TempDir dir;
  std::string p = (dir.path() / "p").string();
  std::filesystem::create_directory(p);
  AppState state;
  ASSERT_NE(state.hold(p, "main"), nullptr);
  EXPECT_EQ(state.root(p + "/").value(), p + "/");  // the caller's spelling is kept
  EXPECT_EQ(state.root(p + "//").value(), p + "//");
  std::string upper = (dir.path() / "P").string();
  EXPECT_EQ(state.root(upper).error(), "project not open: " + upper);
  // On a file system that tells case apart "/P" is another folder: no alias.
  EXPECT_EQ(state.open_alias(upper), upper);
  EXPECT_EQ(state.open_alias(p + "/"), p + "/");
}

TEST(AppState, HoldersDecideWhenAProjectCloses) {
  AppState state;
  auto first = state.hold("/p", "main");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(state.hold("/p", "main"), nullptr);  // a second hold of one label changes nothing
  EXPECT_EQ(state.hold("/p/", "w2"), nullptr);
  EXPECT_FALSE(state.release("/p", "main").has_value());
  EXPECT_EQ(state.roots_held_by("w2"), std::vector<std::string>{"/p"});
  EXPECT_TRUE(state.roots_held_by("main").empty());
  auto gone = state.release("/p", "w2");
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->repos, first);  // the same opening
  EXPECT_TRUE(state.open_roots().empty());
  // Nothing held: nothing changes.
  EXPECT_FALSE(state.release("/p", "w2").has_value());
  EXPECT_TRUE(state.release_window("w2").empty());
  // Opened again: a new cache handle, so late work for the old opening is recognised.
  auto again = state.hold("/p", "main");
  EXPECT_NE(again, first);
}

TEST(AppState, ReleaseWindowReturnsOnlyProjectsLeftWithoutHolders) {
  AppState state;
  state.hold("/a", "main");
  state.hold("/b", "main");
  state.hold("/b", "w2");
  auto gone = state.release_window("main");
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(state.open_roots(), std::vector<std::string>{"/b"});
  EXPECT_EQ(state.roots_held_by("w2"), std::vector<std::string>{"/b"});
}

TEST(AppState, ListingWithoutWatcherIsRememberedOnceForTheWatcherStart) {
  AppState state;
  auto repos = state.hold("/p", "main");
  ASSERT_TRUE(state.root_for_listing("/p").has_value());
  auto installed = state.install_watcher("/p", repos, nullptr);
  EXPECT_TRUE(installed.installed);
  EXPECT_TRUE(installed.was_listed);
  // A watcher for an earlier opening is not installed.
  state.release("/p", "main");
  auto fresh = state.hold("/p", "main");
  EXPECT_FALSE(state.install_watcher("/p", repos, nullptr).installed);
  EXPECT_FALSE(state.install_watcher("/p", fresh, nullptr).was_listed);
}

TEST(AppState, LooseFilesAreReadableOnlyByTheirPlainName) {
  AppState state;
  state.add_loose("/d", "notes.txt");
  struct Case {
    const char* root;
    const char* file;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"/d", "notes.txt", true}, {"/d", "./notes.txt", true},    {"/d/", "././notes.txt", true},
      {"/d", "sub/notes.txt", false}, {"/d", "other.txt", false}, {"/e", "notes.txt", false},
  };
  for (const auto& c : cases) {
    auto r = state.root_file(c.root, c.file);
    if (c.ok) EXPECT_EQ(r.value(), c.root) << c.root << " " << c.file;
    else EXPECT_EQ(r.error(), std::string("project not open: ") + c.root) << c.root << " " << c.file;
  }
  EXPECT_EQ(state.loose_files(), std::vector<std::string>{"/d/notes.txt"});
  // A folder that is also an open project answers as the project, for any file.
  state.hold("/d", "main");
  EXPECT_EQ(state.root_file("/d", "sub/x.md").value(), "/d");
}

TEST(AppState, EmptyStateAnswersEmptyLists) {
  AppState state;
  EXPECT_TRUE(state.open_roots().empty());
  EXPECT_TRUE(state.roots_held_by("main").empty());
  EXPECT_TRUE(state.loose_files().empty());
  EXPECT_EQ(state.open_alias("/x"), "/x");
}

}  // namespace
}  // namespace kivo::test

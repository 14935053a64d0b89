/*
 * Checks which folders may be opened as a project, how paths are shown relative to a root, how
 * names are compared, and how a ready thumbnail is found in the cache. The tests work on temporary
 * folders; the first also points HOME at one of them, so that the refusal of the home folder can
 * be tried without the real one. The thumbnail test computes a cache key itself and puts a file
 * under it, so it depends on what goes into the key.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "../support/temp_dir.hpp"
#include "files/project.hpp"
#include "files/thumbnail.hpp"
#include "../support/files.hpp"
#include "../support/git.hpp"
#include "../support/process.hpp"

namespace fs = std::filesystem;
using kivo::testing::spit;
using kivo::testing::TempDir;
namespace project = kivo::project;

TEST(ProjectRoots, Validate) {
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::create_directories(home / "proj");
  std::string old = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  // A link to the home folder is refused under the name of the folder it leads to, so the check
  // works on the resolved path.
  fs::create_directory_symlink(home, tmp / "home-link");
  spit(tmp / "file", "");
  struct Case {
    std::string path;
    std::string want;  // "=" + canonical path, or the error
  } cases[] = {
      {"", "project path must be absolute"},
      {"src", "project path must be absolute"},
      {"/", "refusing to open / as a project (system or home root)"},
      {"/usr", "refusing to open /usr as a project (system or home root)"},
      {"/usr/", "refusing to open /usr as a project (system or home root)"},
      {"/etc", "refusing to open /etc as a project (system or home root)"},
      {home.string(), "refusing to open " + home.string() + " as a project (system or home root)"},
      {(tmp / "home-link").string(), "refusing to open " + home.string() + " as a project (system or home root)"},
      {(home / "proj").string(), "=" + (home / "proj").string()},
      {(home / "proj/../proj").string(), "=" + (home / "proj").string()},
      {(tmp / "file").string(), "project path is not a directory"},
      {(tmp / "missing").string(), "cannot open project: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = project::validate_root(c.path);
    if (c.want.starts_with("=")) {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(r->string(), c.want.substr(1));
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), c.want) << c.path;
    }
  }
  // The refusal is for the listed folders themselves, not for what lies below them: /usr is
  // refused but /usr/local may be opened.
  if (fs::is_directory("/usr/local")) {
    EXPECT_TRUE(project::validate_root("/usr/local"));
  }
  ::setenv("HOME", old.c_str(), 1);
}

TEST(ProjectRoots, RelativeFormsAndInfo) {
  EXPECT_EQ(project::to_rel("/r", "/r"), "");
  EXPECT_EQ(project::to_rel("/r", "/r/a/b"), "a/b");
  EXPECT_EQ(project::to_rel("/r", "/x"), std::nullopt);
  EXPECT_EQ(project::to_rel("/r", "/rx/a"), std::nullopt);
  // Folded, this would be /r/b inside the root, yet a path that still holds ".." gets no relative
  // form.
  EXPECT_EQ(project::to_rel("/r", "/r/a/../b"), std::nullopt);
  // The byte that is not UTF-8 is shown as the replacement character U+FFFD.
  EXPECT_EQ(project::to_rel("/r", fs::path("/r/bad\xFFname")), "bad\xEF\xBF\xBDname");
  auto info = project::info_for("/home/alice/My Proj");
  EXPECT_EQ(info.root, "/home/alice/My Proj");
  EXPECT_EQ(info.name, "My Proj");
  // The root folder has no last component, so its whole path serves as the name.
  EXPECT_EQ(project::info_for("/").name, "/");
  EXPECT_TRUE(project::same_ignoring_case("/A/Ärger", "/a/ärger"));
  EXPECT_FALSE(project::same_ignoring_case("/a/b", "/a/c"));
  EXPECT_TRUE(project::is_skipped_name("node_modules"));
  EXPECT_FALSE(project::is_skipped_name("Node_modules"));
}

TEST(ProjectRoots, OnDiskCase) {
  TempDir tmp;
  fs::create_directories(tmp / "Real");
  fs::create_directory_symlink(tmp / "Real", tmp / "alias");
  // Case-sensitive here: another spelling does not exist and comes back unchanged.
  EXPECT_EQ(project::on_disk_case(tmp / "real"), tmp / "real");
  // The link keeps its own name; only spelling is looked up, and alias is not turned into Real.
  EXPECT_EQ(project::on_disk_case(tmp / "alias"), tmp / "alias");
  EXPECT_EQ(project::on_disk_case(tmp / "Real"), tmp / "Real");
}

TEST(Thumbnails, CacheLookup) {
  namespace th = kivo::thumbnail;
  TempDir tmp;
  fs::path root = tmp / "p", cache = tmp / "cache/thumbnails";
  spit(root / "Report.DOCX", "doc");
  spit(root / "notes.txt", "n");
  fs::create_directories(root / "slides.key");
  EXPECT_TRUE(th::supported("Report.DOCX"));
  EXPECT_FALSE(th::supported(".png"));
  // Sizes are rounded up to a bucket: 200 and 256 share 256, 257 moves to 512, and 4000 is held at
  // the largest, 2048.
  EXPECT_EQ(th::bucket(200), 256u);
  EXPECT_EQ(th::bucket(256), 256u);
  EXPECT_EQ(th::bucket(257), 512u);
  EXPECT_EQ(th::bucket(4000), 2048u);
  // A type without thumbnails is a successful answer with nothing in it, just like a miss, whereas
  // the folder below is an error.
  EXPECT_FALSE(th::thumbnail(root, "notes.txt", 256, cache)->has_value());
  EXPECT_FALSE(th::thumbnail(root, "Report.DOCX", 256, cache)->has_value());  // a miss
  EXPECT_EQ(th::thumbnail(root, "slides.key", 256, cache).error(), "slides.key is a directory");

  struct stat st;
  ASSERT_EQ(::stat((root / "Report.DOCX").c_str(), &st), 0);
  std::uint64_t ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + st.st_mtim.tv_nsec;
  // The key is made of the path, the modification time in nanoseconds, the size (3 bytes for
  // "doc") and the bucket, so a changed file no longer finds its old picture.
  std::string key = th::key(root / "Report.DOCX", ns, 3, 256);
  EXPECT_EQ(key.size(), 64u);
  spit(cache / (key + ".png"), "PNGDATA");
  // A request for 200 falls into the 256 bucket and so finds the file stored above; 257 belongs to
  // 512, has another key and misses.
  auto hit = th::thumbnail(root, "Report.DOCX", 200, cache);
  ASSERT_TRUE(hit && hit->has_value());
  EXPECT_EQ(std::string((*hit)->begin(), (*hit)->end()), "PNGDATA");
  EXPECT_FALSE(th::thumbnail(root, "Report.DOCX", 257, cache)->has_value());
  spit(root / "blocker", "");
  // blocker is a plain file, so no cache folder can exist below it. That is reported as an error
  // and not as a miss.
  EXPECT_TRUE(th::thumbnail(root, "Report.DOCX", 256, root / "blocker/sub").error().starts_with("thumbnail cache: "));
}

#pragma once
// Fresh folders under the system's temporary directory, removed with everything in them: at
// the end of a scope, or at the end of the test program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kivo::testing {

// Removes `path` with everything in it. Folders a test made read-only, `path` included, are
// made writable again first: they could not be emptied otherwise.
inline void remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
  }
  std::filesystem::remove_all(path, ec);
}

namespace detail {
struct OwnFolder {
  std::string path;
  pid_t owner = 0;
};
inline std::vector<OwnFolder>& own_folders() {
  static std::vector<OwnFolder> folders;
  return folders;
}
}  // namespace detail

// Removes `folder` when the program ends, and only in the process that made it: a child a
// test forks and that ends through exit() must not take its parent's folders with it.
inline void remove_at_exit(const std::string& folder) {
  auto& folders = detail::own_folders();
  if (folders.empty()) {
    std::atexit([] {
      for (const auto& own : detail::own_folders())
        if (::getpid() == own.owner) remove_tree(own.path);
    });
  }
  folders.push_back({folder, ::getpid()});
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempDir() { remove_tree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace kivo::testing

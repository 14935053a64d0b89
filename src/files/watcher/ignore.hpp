#pragma once
// One project's ignore rules as a developer expects them from git: ".gitignore" and
// ".ignore" in any folder, ".git/info/exclude" at the root and the user's global excludes,
// plus the build and tool folders and unfinished atomic writes, which are always excluded.
// Rule files are read lazily per folder and kept until the cache is emptied.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kivo::watcher {

namespace gitignore {

enum class Match { None, Ignore, Whitelist };

// One compiled rule set: the patterns of one or more gitignore-format files of one folder.
class RuleSet {
 public:
  // Adds the lines of one file; unparsable lines are skipped.
  void add_lines(std::string_view text);
  bool empty() const;
  // Matches a path relative to the rule set's folder ("/"-separated, no leading "/"); the
  // last matching pattern decides.
  Match match(std::string_view rel, bool is_dir) const;

  struct Pattern;

 private:
  std::vector<std::shared_ptr<const Pattern>> patterns_;
};

// Builds a folder's set from ".gitignore", ".ignore" and, at the project root, from
// ".git/info/exclude", in that order; nothing when none is present.
std::shared_ptr<const RuleSet> folder_rules(const std::filesystem::path& folder, bool is_root);

// The user's global git excludes, located as git locates them; empty when there are none.
std::shared_ptr<const RuleSet> global_rules();

}  // namespace gitignore

class IgnoreMatcher {
 public:
  explicit IgnoreMatcher(std::filesystem::path root);
  static IgnoreMatcher make(std::filesystem::path root) { return IgnoreMatcher(std::move(root)); }

  // Whether the project-relative path is excluded; the root itself always is.
  bool is_ignored(std::string_view rel, bool is_dir);

  // Forgets every folder's rules (a ".gitignore" or ".ignore" changed).
  void clear_cache();

  // For tests: how many folders have been read so far.
  std::size_t cached_folders() const { return cache_.size(); }

 private:
  const gitignore::RuleSet* rules_for(const std::string& folder_rel);

  std::filesystem::path root_;
  std::shared_ptr<const gitignore::RuleSet> global_;
  std::unordered_map<std::string, std::shared_ptr<const gitignore::RuleSet>> cache_;
};

// A name the atomic writer leaves while writing: begins with "." and holds ".kivotmp-".
bool is_temp_name(std::string_view name);

}  // namespace kivo::watcher

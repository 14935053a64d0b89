/*
 * Holds the plain data passed from the code that fills these records to the JSON writers declared
 * at the end. The structs own their strings and lists and enforce no rules between members, so
 * whoever fills one must keep its members consistent. Scalars have defaults, so a freshly made
 * record can be serialized as it is.
 */
#pragma once
// The records the git engine reads from git's machine-readable output, and their JSON
// forms: every key always present, in a fixed order, absent values as null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivo::git {

using OJson = nlohmann::ordered_json;

struct StatusFile {
  std::string path;
  // Empty is written as null, which a reader can tell apart from an empty path.
  std::optional<std::string> orig_path;
  std::string x;
  std::string y;
  std::string kind;  // "changed", "renamed", "conflict", "untracked", "ignored"
  bool submodule = false;
  // An untracked entry's name as git wrote it, before the UTF-8 repair of `path`: the name to
  // find the entry on disk by (not part of any answer).
  std::string raw_path;
};

// The optionals are independent of each other. The counts are not optional: a status with no
// upstream still writes `ahead` and `behind` as numbers, 0 unless they were set.
struct GitStatus {
  std::optional<std::string> branch;
  bool detached = false;
  std::optional<std::string> oid;
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::uint32_t stashes = 0;
  std::optional<std::string> state;
  std::vector<StatusFile> files;
};

struct Commit {
  std::string sha;
  std::string short_sha;
  std::vector<std::string> parents;
  std::string author;
  std::string email;
  std::int64_t date = 0;
  std::string committer;
  std::int64_t commit_date = 0;
  std::vector<std::string> refs;
  std::string subject;
};

// The line counts are optional so that "no count" (null) stays distinct from a counted 0.
struct FileChange {
  std::string path;
  std::optional<std::string> orig_path;
  std::string status;
  std::optional<std::uint32_t> additions;
  std::optional<std::uint32_t> deletions;
  bool binary = false;
};

struct CommitDetail {
  Commit commit;
  std::string body;
  std::vector<FileChange> files;
};

struct DiffResult {
  std::string text;
  bool truncated = false;
};

struct Branch {
  std::string name;
  std::string full_name;
  std::optional<std::string> remote;
  bool is_remote = false;
  bool current = false;
  std::string sha;
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool gone = false;
  std::int64_t date = 0;
  std::string subject;
};

struct Remote {
  std::string name;
  std::string fetch_url;
  std::string push_url;
};

struct Stash {
  // The same width as the u32 range that the request reader accepts for index fields.
  std::uint32_t index = 0;
  std::string name;
  std::string sha;
  std::int64_t date = 0;
  std::string message;
  std::optional<std::string> branch;
};

struct Tag {
  std::string name;
  std::string sha;
  bool annotated = false;
  std::int64_t date = 0;
  std::string message;
};

struct FoundRepo {
  std::string path;
  std::string kind;  // "root", "nested", "submodule"
  std::optional<std::string> parent;
  std::size_t depth = 0;
  // Compares all four members, so two entries with the same path but another kind, parent or depth
  // are not equal.
  bool operator==(const FoundRepo&) const = default;
};

struct RepoInfo {
  std::string path;
  std::string name;
  std::optional<std::string> parent;
  std::string kind;
  std::size_t depth = 0;
  std::optional<std::string> branch;
  bool detached = false;
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::uint32_t changed = 0;
  std::uint32_t staged = 0;
  bool has_conflicts = false;
  std::optional<std::string> error;
};

OJson to_json(const StatusFile& f);
OJson to_json(const GitStatus& s);
OJson to_json(const Commit& c);
OJson to_json(const FileChange& f);
OJson to_json(const CommitDetail& d);
OJson to_json(const DiffResult& d);
OJson to_json(const Branch& b);
OJson to_json(const Remote& r);
OJson to_json(const Stash& s);
OJson to_json(const Tag& t);
OJson to_json(const RepoInfo& r);

// Keeps the order of the list and gives [] for an empty one. The call for each item is resolved by
// argument-dependent lookup when the template is instantiated, so a new record type needs only its
// own `to_json` in this namespace to work in lists too.
template <typename T>
OJson to_json(const std::vector<T>& list) {
  OJson out = OJson::array();
  for (const auto& item : list) out.push_back(to_json(item));
  return out;
}

}  // namespace kivo::git

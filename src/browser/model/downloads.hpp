#pragma once
// Download rows, the book of staged downloads (files a page started without the user, held
// until the user keeps or discards them) and the destinations handed to the engine.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "browser/model/session.hpp"

namespace kivo::browser::downloads {

inline constexpr std::size_t kMaxRows = 100;

struct DownloadItem {
  std::string id;
  std::string tab;
  std::string url;
  std::string name;
  std::optional<std::string> path;
  std::string state;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  std::uint64_t started_at = 0;
  bool resumable = false;
  std::optional<model::SessionSpec> session;  // never written

  void write(std::string& out) const;
  std::string text() const;
};

// Newest first, at most kMaxRows.
struct DownloadList {
  std::deque<DownloadItem> rows;
  void push(DownloadItem row);
  DownloadItem* find(const std::string& id);
  // A copy of the first row with this id, for readers that let go of the lock.
  std::optional<DownloadItem> get(const std::string& id) const;
  std::vector<DownloadItem> all() const { return {rows.begin(), rows.end()}; }
  std::string text() const;
};

struct Staged {
  std::string tab;
  std::string url;
  std::filesystem::path path;
  bool kept = false;
  bool finished = false;
  bool discarded = false;
};

// What to do after a decision on a staged download.
struct Finish {
  std::filesystem::path path;
};
struct Pending {};
struct Delete {
  std::filesystem::path path;
};
struct FailKept {
  std::filesystem::path path;
};
using Next = std::variant<Finish, Pending, Delete, FailKept>;

struct StagedBook {
  std::map<std::string, Staged> records;
  std::optional<Next> keep(const std::string& id);
  std::optional<Next> discard(const std::string& id);
  std::optional<std::filesystem::path> drop_held(const std::string& id);
  std::vector<std::pair<std::string, Next>> discard_tab(const std::string& tab);
  // Undecided records of the tab (finished ones waiting for the user count).
  std::size_t undecided(const std::string& tab) const;
};

// Removes the file, then its folder when that is empty; errors are ignored.
void delete_staged(const std::filesystem::path& path);

// A path as text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& p);

}  // namespace kivo::browser::downloads

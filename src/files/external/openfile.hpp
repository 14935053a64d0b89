#pragma once
// Files outside every project that a window may still show: the files the user handed to
// kivo (saved through its save panel, downloaded or printed by its browser, opened for an
// agent after the safety checks) are granted, and the grants survive restarts in
// "opened-files.json". The opened-file command group decides, for a path, whether it is a
// project file of the calling window, a loose file it may show, or neither.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell/places.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::openfile {

// The most grants kept; the oldest go first.
inline constexpr std::size_t kMaxGrants = 200;
inline constexpr const char* kGrantsFile = "opened-files.json";

// A file handed to kivo by another program that no window has taken yet.
struct IncomingFile {
  std::string path;
  bool dir = false;
};

// What a window is told to show: a project file (root + relative path) or a loose file
// (its folder + its name).
struct Resolved {
  std::string root;
  std::string path;
  bool loose = false;
  // {"root", "path", "loose"}, in that order.
  nlohmann::ordered_json to_json() const;
};

struct OpenFiles {
  std::mutex mutex;
  std::deque<std::string> grants;  // canonical paths, oldest first
  bool loaded = false;
  std::vector<IncomingFile> pending;
  std::optional<std::string> owner;

  // Grants reach the disk after `mutex` is released; this lock and counter keep an older
  // snapshot from overwriting a newer one.
  std::mutex write_mutex;
  std::uint64_t snapshots = 0;
  std::uint64_t written = 0;
};

OpenFiles& state(shell::App& app);
// {data dir}/opened-files.json, or nothing when the data folder is unknown.
std::optional<std::filesystem::path> grants_file(shell::App& app);

// Fills `grants` from the grants file once per process; `state.mutex` is held.
void ensure_loaded(shell::App& app, OpenFiles& state);
// Records a grant for `path` (made canonical here); silent on every failure.
void grant(shell::App& app, const std::filesystem::path& path);
// Whether the canonical `path` is granted (compared as given).
bool granted(shell::App& app, const std::filesystem::path& path);
// The deepest root holding `path` (the later of two equally deep ones) and the path
// relative to it with "/" separators; nothing when no root holds it.
std::optional<std::pair<std::string, std::string>> containing_root(const std::vector<std::string>& roots,
                                                                   const std::filesystem::path& path);
// Hands the pending files to `window`, unless another existing window owns them.
std::vector<IncomingFile> openfile_take(shell::App& app, const std::string& window);

// Writes a saved document: refuses a folder, writes atomically, answers the canonical path.
Result<std::filesystem::path> write_saved(const std::filesystem::path& target, std::string_view content);

// The command group's table and matcher.
const shell::CommandTable& commands();
bool handler(shell::Invocation& call);

}  // namespace kivo::openfile

#pragma once
// Files dropped onto windows, and the navigation guard of every application view; the
// pieces every copy or write from outside a project goes through: cleaned names,
// collision-free names, the destination folder inside the project, size and count caps,
// and byte writes into a project folder. Everything but the guard blocks on the file
// system: call it from the blocking pool.
#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/fsops.hpp"
#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::dragdrop {

// A dropped path stays readable by the window it was dropped on for this long: enough for
// the interface to act on the drop, short enough that an old drop grants nothing.
inline constexpr std::chrono::seconds kGrantLifetime{600};

// What was dropped onto each window, behind one lock: per window label, every dropped path,
// made canonical, with the monotonic time of its drop. A grant covers its path and everything
// below it. Nothing on this platform knows the paths of a drop, so nothing records grants
// here: outside paths are read only from open projects.
class DropGrants {
 public:
  using Clock = std::chrono::steady_clock;
  // Grants one path (made canonical by the caller) to a window: for a drag source that
  // knows the paths it drops, which none on this platform does.
  void grant(const std::string& label, std::filesystem::path path, Clock::time_point at = Clock::now());
  // Whether a grant of the window, recorded less than kGrantLifetime before `now` (or after
  // it), covers `path`.
  bool covers(const std::string& label, const std::filesystem::path& path, Clock::time_point now = Clock::now()) const;
  // Forgets everything dropped onto a window that is going away.
  void release_window(const std::string& label);

 private:
  struct Grant {
    Clock::time_point at;
    std::filesystem::path path;
  };
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Grant>, std::less<>> grants_;
};

// The canonical paths of `sources`, in order, each inside one of `roots` or covered by a
// grant of the window; else the first refusal: "cannot read {source}: {reason}", "{source}
// was not dropped onto this window".
Result<std::vector<std::filesystem::path>> allowed_sources(const std::vector<std::string>& sources,
                                                           const std::vector<std::string>& roots,
                                                           const DropGrants& grants, const std::string& label);

// One file the page saw in a drop: its name in the spellings it may have, and its size.
struct DroppedFile {
  std::vector<std::string> names;
  std::uint64_t size = 0;
};

// What becomes of a navigation of an application view, by the address's scheme: the view
// goes there, the system opens it ("mailto", "tel") while the view stays, or it is refused
// (anything else, "file" included: a file dropped on the view never replaces the interface).
enum class Navigation { allow, open_outside, deny };
Navigation navigation_of(std::string_view uri);

// Offered every navigation of every application view; false cancels it. An address for the
// system's programs is handed to its opener, or in a headless run only reported.
bool nav_guard(shell::App& app, const std::string& window, const std::string& uri);

// One written file at most this big: dropped content is held whole in memory, and the
// interface refuses larger items before reading them.
inline constexpr std::uint64_t kMaxWriteBytes = 67108864;
inline constexpr const char* kTooLarge = "file too large (more than 64 MB)";

// A dropped payload's Base64 `data` decoded: "invalid file data" when it is not Base64, else
// the byte limit's message when it holds more. Its size is known before anything is decoded,
// so an oversized payload is refused before any memory is taken for its bytes.
Result<std::vector<std::uint8_t>> decode_payload(std::string_view data);

// Names tried per item before giving up: enough for any real folder, and a bound on the
// work one call can do in a folder full of numbered copies.
inline constexpr std::size_t kMaxCandidates = 10000;

// A cleaned name keeps at most its first this many characters (Unicode scalar values).
inline constexpr std::size_t kMaxNameChars = 200;
// It also keeps at most this many bytes of UTF-8: what file systems accept for one
// component (NAME_MAX). A name of many-byte characters is cut by its bytes, not its characters.
inline constexpr std::size_t kMaxNameBytes = 255;
// An ending after the last dot up to this many bytes (the dot included) counts as the
// extension a shortened name keeps.
inline constexpr std::size_t kMaxExtensionBytes = 32;
inline constexpr const char* kDroppedFile = "Dropped file";

// One copy job visits at most this many entries and copies at most this many bytes of
// regular files, so a drop of a huge folder is refused before anything is written.
inline constexpr std::uint64_t kMaxJobEntries = 20000;
inline constexpr std::uint64_t kMaxJobBytes = 2147483648;

// A name safe as one path component: separators, ":" and control characters become "-",
// surrounding white space and leading dots go; a name of more than kMaxNameChars characters
// keeps its first ones; one still longer than kMaxNameBytes is shortened to fit, on a character
// boundary, keeping its extension; nothing left gives "Dropped file".
// `max_bytes` (at most kMaxNameBytes) leaves room for what a writer adds to the name.
std::string sanitize_name(std::string_view name, std::size_t max_bytes = kMaxNameBytes);

// The names tried in `dir` for a wanted `name`: the name itself, then "{stem} {n}{ext}"
// ("report.pdf", "report 2.pdf", ...). A stem that already ends in " {n}" with n >= 2 goes
// on from n + 1 ("notes 7.txt" -> "notes 8.txt"). A numbered name that would pass
// kMaxNameBytes has its stem shortened on a character boundary. Computed on demand; callers
// stop after kMaxCandidates.
// Whether a wanted name that already ends in " {n}" goes on from n + 1 (Continue), or is
// numbered as it stands, from " 2" (Fresh: "notes 7.txt" -> "notes 7 2.txt").
enum class Numbering : std::uint8_t { Continue, Fresh };

class Candidates {
 public:
  Candidates(std::filesystem::path dir, std::string_view name, std::size_t max_bytes = kMaxNameBytes,
             Numbering numbering = Numbering::Continue);
  // The i-th name (0 is the wanted name itself) and its path in the folder.
  std::string name(std::size_t i) const;
  std::filesystem::path operator[](std::size_t i) const { return dir_ / name(i); }

 private:
  std::filesystem::path dir_;
  std::string wanted_, stem_, ext_;
  std::uint64_t start_ = 2;
  std::size_t max_bytes_ = kMaxNameBytes;
};
Candidates candidates(const std::filesystem::path& dir, std::string_view name);

// Writes `bytes` as a new file under the first free candidate of `name` in `dir`, never
// replacing anything (exclusive creation, mode 0666 under the umask), flushed to disk.
// A failed write leaves no file behind. All candidates taken: "no free name".
std::expected<std::filesystem::path, fsops::FsError> create_unique_file(const std::filesystem::path& dir,
                                                                        std::string_view name,
                                                                        std::span<const std::uint8_t> bytes);

// The canonical folder `dir` names inside the canonical `root`, created with its missing
// parents. Errors: "path outside project", "{dir} is not a folder", "cannot create {dir}:
// {reason}", "cannot open {dir}: {reason}".
Result<std::filesystem::path> dest_dir(const std::filesystem::path& root, std::string_view dir);

// Stores `bytes` as a new file under the cleaned `name` in project folder `dir`; answers
// its project-relative path.
Result<std::string> write_bytes(const std::filesystem::path& root, std::string_view dir, std::string_view name,
                                std::span<const std::uint8_t> bytes);

// Writes the project file `dir`/`name` atomically, replacing it when it exists; `name` must
// be a plain file name and is not cleaned. Answers the project-relative path.
Result<std::string> replace_bytes(const std::filesystem::path& root, std::string_view dir, std::string_view name,
                                  std::span<const std::uint8_t> bytes);

// The running totals of one copy job, shared by all its sources.
struct Counters {
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
};

// The files and folders listed in the open folder `d`, which `folder` names, as paths under
// `folder`; links, pipes, sockets and devices are left out. A listing that fails partway
// answers with the system's error text alone.
Result<std::vector<std::filesystem::path>> kept_entries(DIR* d, const std::filesystem::path& folder);

// Adds the weight of `path` (links followed at the top; links, pipes, sockets and devices
// inside folders skipped) to the job's counters, refusing what passes the caps: "too many
// files (more than 20000)", "too large to copy (more than 2 GB)".
Status measure(const std::filesystem::path& path, Counters& counters);

// Copies each source into `dest` under its own name or its first free candidate, folders
// with their contents (links, pipes, sockets and devices left out), files with their
// permission bits; everything is flushed to disk before it answers. All or nothing: on a
// failure every copy of the call is removed. Answers the copies' paths in source order.
Result<std::vector<std::filesystem::path>> copy_all(const std::filesystem::path& dest,
                                                    const std::vector<std::filesystem::path>& sources);

// The whole copy job of an import: the destination folder `dir` inside the canonical
// `root` prepared, every source checked against the caps before anything is copied, then
// copied; answers the copies' project-relative paths.
Result<std::vector<std::string>> import(const std::filesystem::path& root, std::string_view dir,
                                        const std::vector<std::filesystem::path>& sources);

// Stashed copies and bytes older than this are swept by the next stash call.
inline constexpr std::chrono::seconds kStashLifetime{604800};
inline constexpr const char* kStashFolder = "drops";

// A new, empty subfolder of the stash "drops" in the application's cache folder
// `cache_dir`, after sweeping stash entries older than kStashLifetime.
Result<std::filesystem::path> stash_dir(const std::filesystem::path& cache_dir);
// The sweep alone, against the given wall-clock time.
void sweep_stash(const std::filesystem::path& stash, std::chrono::system_clock::time_point now);

// The blocking step of drop_stash_bytes: decodes the Base64 `data` and writes it as a new
// file under the cleaned `name` in the stash subfolder; answers the file's path as text.
Result<std::string> stash_bytes(const std::filesystem::path& folder, std::string_view name, std::string_view data);

}  // namespace kivo::dragdrop

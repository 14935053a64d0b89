#pragma once
// File services every area builds on: the atomic writer behind every stored document,
// its temporary-name rule, the path primitives of the project file commands, and Base64.
// Everything here blocks on the file system: call it from the blocking pool, never from
// the GTK main thread.
#include <sys/types.h>

#include <atomic>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"

namespace kivo::fsops {

// Owns an open file descriptor and closes it when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  // Closes now; answers the error number of close, 0 on success. On Linux the
  // descriptor is gone even when close reports EINTR, so that is success.
  int reset();

 private:
  int fd_;
};

// A file-system failure: the system error number and its text. For system errors the
// text is "{strerror} (os error {errno})"; errors made here carry a bare message.
struct FsError {
  int code = 0;
  std::string text;

  static FsError os(int code);                          // from an errno value
  static FsError own(int code, std::string message);    // a message of this module
  const std::string& message() const { return text; }
};

using FsStatus = std::expected<void, FsError>;

// The infix that marks an unfinished write; listings and watchers skip names holding it.
inline constexpr std::string_view TEMP_INFIX = ".kivotmp-";
bool is_temp_name(std::string_view name);

namespace rand_suffix {
// Takes one value per naming; together with the odd multiplier below it makes two names
// taken at the same clock reading differ.
extern std::atomic<std::uint64_t> COUNTER;
inline constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
// The suffix for one naming: nanos ^ (counter * kMultiplier) ^ (pid << 32).
std::uint64_t mix(std::uint64_t nanos, std::uint64_t counter, std::uint32_t pid);
// A fresh suffix from the wall clock, the counter and the process id.
std::uint64_t next();
}  // namespace rand_suffix

// ".{name}.kivotmp-{hex suffix}" for a target whose last component is `name`.
std::string temp_name(std::string_view name);

// Writes `bytes` to a temporary sibling of `target` and renames it over the target, so a
// reader sees the old or the new content, never a mix. Missing parent folders are created.
// Permissions: `mode` when given (exactly, whatever the umask); else those of the existing
// target file (through a link at the target, the bits of the file it names); else 0644 under
// the umask. The file is flushed to disk before the rename; the folder is not flushed after it.
// A link at the target is itself replaced, not followed. On failure no temporary file is left.
FsStatus atomic_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                      std::optional<std::uint32_t> mode = std::nullopt);
FsStatus atomic_write(const std::filesystem::path& target, std::string_view bytes,
                      std::optional<std::uint32_t> mode = std::nullopt);
// The same write, named for callers that rely on the folder staying unflushed: a crash leaves
// the old content or the new one, whole, and the rename may be lost. For a change whose loss
// the caller recovers from (the old content names a state it handles).
// Renames without ever replacing an existing file: 0, or the errno of the failure (EEXIST when
// `to` exists). File systems without RENAME_NOREPLACE get a hard link, which refuses an
// existing name in the same way, and the old name's removal.
int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);
FsStatus atomic_write_rename_unflushed(const std::filesystem::path& target, std::string_view bytes,
                                       std::optional<std::uint32_t> mode = std::nullopt);
// The same write followed by a flush of the folder, for a caller whose new name must survive
// a crash; a failed folder flush is reported although the new content is in place.
FsStatus atomic_write_name_flushed(const std::filesystem::path& target, std::string_view bytes,
                                   std::optional<std::uint32_t> mode = std::nullopt);
// Writes `bytes` as a new file `target`, which must not exist yet, with `mode` exactly
// (whatever the umask), and flushes the file and then its folder. The bytes go into a file
// without a name (O_TMPFILE) that is then linked in under `target`, so a reader sees the whole
// file or none. Since no old content can be lost, the name may go in before the flushes,
// which then take one commit of the file system's journal where a rename after a flush
// takes two. A crash before the flushes end leaves no file, or the name with the whole
// content, or the name with no content yet (an empty file). The folder's flush is left out
// where the file's already holds the name (`file_flush_holds_new_name`). Fails with EEXIST, leaving the
// target as it was, when a file or link is there, and with ENOTSUP when the folder's file
// system cannot make files without a name (the caller then writes the usual way). The
// folder must exist.
FsStatus create_flushed(const std::filesystem::path& target, std::string_view bytes, std::uint32_t mode);
// Whether, in `folder`, the flush of a file just linked in also makes its new name last, so
// that `create_flushed` need not flush the folder too. True where the mount table names the
// ext4 driver: in its journalled modes a link goes in the same journal commit as the linked
// file's inode (or an earlier one), and without a journal its flush of a new file flushes the
// file's folder itself. False elsewhere, and when it cannot be told. Known once per device.
bool file_flush_holds_new_name(const std::filesystem::path& folder);
// Removes `target` (a file or a link, never followed) without waiting while the file system
// frees what the file held, which for a file just flushed costs several times a rename: the
// name is renamed at once to a temporary name in the same folder (one that listings and
// watchers skip), so no reader finds it any more, and that name is removed on the blocking
// pool, or at the latest when the process exits. Nothing is flushed: after a crash the file
// may be back at its name, or left under the temporary one. A missing target is no failure;
// a folder is removed at once, and only when empty.
FsStatus remove_soon(const std::filesystem::path& target);
// The same write for a file of the user's own that may be a symbolic link (a configuration
// kept in a folder of dotfiles): a chain of links at `target` is followed to the file it
// names, and that file is replaced atomically in its own folder, so the links stay links.
// Permissions as above, those of the file the links name. A chain longer than 40 links
// fails with ELOOP.
FsStatus atomic_write_through(const std::filesystem::path& target, std::string_view bytes,
                              std::optional<std::uint32_t> mode = std::nullopt);
// The file a chain of symbolic links at `path` names (the path itself when it is no link,
// or when the chain ends at a name that does not exist yet).
Result<std::filesystem::path> link_target(const std::filesystem::path& path);
// The same write of `name` inside the folder open as `dirfd`: the temporary file, the
// permission lookup and the rename all name the file relative to that descriptor, so
// nothing renamed around the folder meanwhile can move the write elsewhere.
FsStatus atomic_write_at(int dirfd, const std::string& name, std::span<const std::uint8_t> bytes,
                         std::optional<std::uint32_t> mode = std::nullopt);

// Renames the damaged store document `from` to "{stem}.corrupt-{ms}.json" beside it without
// replacing an existing file (an earlier copy kept in the same millisecond is never
// overwritten). Answers the new file name or the errno of the failure.
std::expected<std::string, int> move_aside(const std::filesystem::path& from, std::string_view stem);

// Writes a project file for the interface; answers the absolute path written.
Result<std::filesystem::path> write_file(const std::filesystem::path& root, std::string_view rel,
                                         std::span<const std::uint8_t> bytes);
Result<std::filesystem::path> write_file(const std::filesystem::path& root, std::string_view rel,
                                         std::string_view bytes);

// Creates a project folder and its missing ancestors; an existing folder is success.
Status create_dir(const std::filesystem::path& root, std::string_view rel);

// Whether the path exists (a dangling link does); unexaminable paths answer false.
Result<bool> exists(const std::filesystem::path& root, std::string_view rel);

// Resolves `rel`, refusing the project root itself.
Result<std::filesystem::path> non_root(const std::filesystem::path& root, std::string_view rel);

struct RegularFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
};
// Resolves `rel` (following a final link) and requires a regular file.
Result<RegularFile> regular_file(const std::filesystem::path& root, std::string_view rel);

// A plain, visible file path below the root with no link anywhere on the way (assets of
// prototypes and parts of 3-D models).
Result<std::filesystem::path> plain_path(const std::filesystem::path& root, std::string_view rel);

// "{verb} {path}: {error}", the shape of every file-service failure.
std::string io_err(std::string_view verb, std::string_view path, const FsError& error);
std::string io_err(std::string_view verb, std::string_view path, std::string_view error);

// The message for a path that is gone ("{rel} does not exist", or for the root itself
// "{name} no longer exists at {root}").
std::string missing(const std::filesystem::path& root, std::string_view rel);


// A whole small file read at once. `missing` when it does not exist, else `error` holds the
// errno of a failure. Opened non-blocking so that a FIFO in its place cannot stall the
// caller.
struct WholeFile {
  bool missing = false;
  int error = 0;
  std::string bytes;
};
WholeFile read_whole(const std::filesystem::path& path);

}  // namespace kivo::fsops

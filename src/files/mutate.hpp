#pragma once
// Changes to the project tree and hand-offs to other programs: creating, renaming and
// trashing project files, showing them in the file manager, opening them in an editor or
// with the system handler. Blocking: call from the blocking pool.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "files/fsops.hpp"
#include "platform/expected.hpp"

namespace kivo::fsops {

// Text written by the editor is capped like a text read (kTextCap):
// a file that could not be read back as text must not be written as one. Boards, the file
// text cache and the editor's look before an automatic save all read through the text read,
// so a board saved past it would never open again.
inline constexpr std::uint64_t kTextWriteCap = 5242880;

// fs_write_text's write: write_file of the text, refused above kTextWriteCap with
// "{rel} is too large (> 5 MB)".
Result<std::filesystem::path> write_text(const std::filesystem::path& root, std::string_view rel,
                                         std::string_view text);

// Creates a new file with the given bytes, never replacing one: the name is taken exclusively
// and the bytes are written in place and flushed; a failed write removes the file again.
Result<std::filesystem::path> create_file(const std::filesystem::path& root, std::string_view rel,
                                          std::span<const std::uint8_t> bytes);
Result<std::filesystem::path> create_file(const std::filesystem::path& root, std::string_view rel,
                                          std::string_view bytes);

// Renames or moves inside the project; never replaces an existing target.
Status rename(const std::filesystem::path& root, std::string_view from, std::string_view to);

// Moves to the desktop trash (the freedesktop trash the file manager shows); answers the
// entry's name in the trash.
Result<std::string> trash(const std::filesystem::path& root, std::string_view rel);

// Shows the folder holding `rel` in the file manager (a headless note instead in headless
// mode).
Status reveal(const std::filesystem::path& root, std::string_view rel);

// Runs xdg-open on the folder holding `path` and waits; only a failure to start it fails.
Status reveal_path(const std::filesystem::path& path);
// The same, but a failure too when xdg-open ends with a failure, as it does when no file
// manager takes the folder: for a click whose only effect is that a window appears.
Status reveal_path_answered(const std::filesystem::path& path);

// Starts the named code editor ("code", "cursor", "zed", "subl", "windsurf") on `path`
// without waiting; false for any other name or when it cannot be started.
bool try_editor(std::string_view name, const std::filesystem::path& path);

// Whether a file may only be revealed, never handed to the system handler: folders that
// are application bundles, anything that is not a plain document (executable bits, no or
// an unknown extension such as .desktop or .sh), links and special files.
bool reveal_only(const std::filesystem::path& path);

// Whether the system handler would run `path` as a program rather than show it: a regular
// file with an execute bit, a desktop entry, a Windows program or shortcut, a Java archive
// or an AppImage (by its name, or by the type its first bytes show as the desktop reads it). Scripts without an
// execute bit, web pages and files without an extension open in their applications.
bool runs_when_opened(const std::filesystem::path& path);

// Hands `path` to the system handler (xdg-open) without waiting. The caller has already
// decided that the path may be opened (reveal_only, runs_when_opened); the failure is the
// reason alone.
Status open_default(const std::filesystem::path& path);

// Creates the folders from the canonical `root` down to `dir` (inside it), each step
// opened without following a link, so that a folder swapped for a link on the way cannot
// send the creation outside. Error code EXDEV: `dir` is not inside the root (or names "."
// or ".."); ENOTDIR: a step is a link or no folder.
FsStatus make_dirs_beneath(const std::filesystem::path& root, const std::filesystem::path& dir);

enum class SystemOpen { Opened, Revealed };
// Opens an already resolved project path with the system handler (xdg-open on the path).
// A path the handler would run (runs_when_opened) is revealed instead and answers Revealed:
// a project's files must not start code on the machine by being opened. Failures: "cannot open
// {path}: {reason}" with the resolved path's text.
Result<SystemOpen> open_with_system(const std::filesystem::path& path);

}  // namespace kivo::fsops

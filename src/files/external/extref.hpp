#pragma once
// References to files outside every open project, by absolute path: what is there, whether
// it may be opened with its default application or only shown in the file manager, and
// the confirmed opening itself. Every action asks the user first in a native dialog and
// tests the path again afterwards, so a path that changed meanwhile is never acted on.
// Everything here blocks (on the file system or on the user): call it from the blocking
// pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::extref {

// What the interface draws a reference from. A path that cannot be reached is
// {false, false, 0, true}.
struct RefStat {
  bool exists = false;
  bool is_dir = false;
  std::uint64_t size = 0;  // of a regular file, else 0
  bool reveal_only = true;
};
// {"exists", "isDir", "size", "revealOnly"}, in that order.
nlohmann::ordered_json to_json(const RefStat& stat);

// The weight of a copy source.
struct Survey {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// The texts of a confirmation dialog.
struct Prompt {
  std::string title;
  std::string message;
  std::string confirm;  // the label of the confirming button
};

// The user's home folder (HOME, else the user database), canonical when it can be made so.
std::optional<std::filesystem::path> home_dir();
// The home folder as text, or "the system reports no home folder".
Result<std::string> path_home();

// The canonical path of an absolute path text: "{abs} is not an absolute path", "{name}
// was not found".
Result<std::filesystem::path> canonical(std::string_view abs);

// The last component when it is a plain name, else the whole path; as text.
std::string name_of(const std::filesystem::path& path);
// The lower-cased extension of the last component ("" for a name ending in "."); none
// for a name without one, a dot file, "." or "..".
std::optional<std::string> ext_of(const std::filesystem::path& path);
// Decimal units: "999 bytes", "1.0 KB", "9.9 MB", "10 MB", "1500 TB".
std::string human_size(std::uint64_t bytes);

// Inside the home folder: a hidden component anywhere below it, or its "Library".
bool hidden_or_system(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home);
// Inside one of the application's own folders below the home folder: its config, data,
// cache or state folder (the XDG bases, XDG_*_HOME honoured, each followed by a name of the
// application's own). Its secret files there are left to the secret refusal.
bool kivo_data(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home);
// Whether the (canonical) path may only be revealed, never opened: hidden and system
// locations, and whatever the file services refuse to hand to the system handler
// (programs, scripts, bundles, unknown kinds).
bool open_class(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home);

// The status of what `abs` names, links followed; never fails.
RefStat stat(std::string_view abs, const std::optional<std::filesystem::path>& home);
// The blocking step of the command ref_stat.
RefStat ref_stat(std::string_view abs, const std::optional<std::filesystem::path>& home);

// Regular files at or under `path`, links not followed; anything unreadable counts 0.
// Uncapped: run it only on a path that dragdrop::measure accepted.
std::uint64_t count_files(const std::filesystem::path& path);
// The file count and byte total of a copy source, within the copy caps.
Result<Survey> survey(const std::filesystem::path& path);
// "{name} changed while the dialog was open — nothing was done".
std::string changed(const std::filesystem::path& path);

// Asks the user in a native warning dialog over `window` with the prompt's button and
// "Cancel"; true only for the confirming button. Blocks the calling thread until the
// answer. Headless runs show nothing and answer false.
bool ask(shell::App& app, const std::string& window, const Prompt& prompt);

// The blocking step of the command path_open: reveals the path in the file manager, or,
// after the user confirmed, opens it with its default application. A declined dialog is
// no failure: nothing happens, and the command succeeds all the same.
Status path_open(shell::App& app, const std::string& window, std::string_view abs, bool reveal,
                 const std::optional<std::filesystem::path>& home);

// Why `source` may not be copied into `dest`, or nothing: too broad, in a hidden or system
// folder of the home folder, a credential store (or holding one), or a folder that would
// be copied into itself.
std::optional<std::string> copy_refusal(const std::filesystem::path& source, const std::filesystem::path& dest,
                                        const std::optional<std::filesystem::path>& home);

// The question of fs_import_external for a surveyed source going into `dir` of `root`.
Prompt import_prompt(const std::filesystem::path& source, bool is_dir, const Survey& survey,
                     const std::filesystem::path& root, std::string_view dir);

// The answer of an import of one source from the paths the copy gave: the last of them, or
// the failure "nothing was copied" when there are none.
Result<std::string> copied_path(std::vector<std::string> copies);

// The blocking step of fs_import_external: checks the source, asks the user (unless an
// agent asks), checks it again and copies it into `dir` of the canonical `root`. Answers
// the copy's project-relative path, or none when the user declined.
Result<std::optional<std::string>> import_external(shell::App& app, const std::string& window,
                                                   const std::filesystem::path& root, std::string_view dir,
                                                   std::string_view abs,
                                                   const std::optional<std::filesystem::path>& home, bool agent);

}  // namespace kivo::extref

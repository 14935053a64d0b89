#pragma once
// Connecting coding agents as a whole: the manifest of what kivo installed, the plan shown
// before a connect, the status rows, the connect and its exact undo, the local plugin
// marketplace, running the agents' own programs, the AGENTS.md note and the `agent` verb.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/install.hpp"

namespace kivo::agents::bridge {

using install::Agent;
using install::Done;
using install::Paths;
using install::Text;
using Argv = std::vector<std::string>;

// ---- Manifest ---------------------------------------------------------------------------

struct FileItem {
  std::string path;
  bool created = false;
  std::optional<std::string> backup;
  std::string sha;
  std::vector<std::string> dirs;
};
struct DirItem {
  std::string path;
  std::optional<std::string> backup;
  std::vector<std::string> dirs;
};
struct CommandItem {
  Argv run;
  Argv undo;
};
using Item = std::variant<FileItem, DirItem, CommandItem>;

struct Record {
  std::uint64_t at = 0;
  std::string exe;
  std::string via;
  std::vector<Item> items;
  std::string version;
  std::string bundle;
};

struct Manifest {
  std::uint32_t version = 1;
  std::map<std::string, Record> agents;

  static std::expected<Manifest, std::string> load(const Paths& paths);
  Done save(const std::filesystem::path& dir) const;
  std::vector<std::string> others_with_dir(const std::string& agent, const std::string& dir) const;
  nlohmann::ordered_json to_json() const;
};

// Holds an exclusive lock on "manifest.lock" beside the manifest for as long as it lives,
// so a connect or removal in the application and one from `kivo agent` never interleave
// their load-change-save cycles.
class ManifestLock {
 public:
  explicit ManifestLock(const std::filesystem::path& bridge_dir);
  ~ManifestLock();
  ManifestLock(const ManifestLock&) = delete;
  ManifestLock& operator=(const ManifestLock&) = delete;

 private:
  int fd_ = -1;
};

std::string sha(std::string_view bytes);
std::uint64_t now_ms();

// ---- Plan -------------------------------------------------------------------------------

struct Step {
  std::string action;
  std::string target;
  std::string what;
};

struct Plan {
  std::string agent;
  std::string name;
  std::string mode;
  std::vector<Step> steps;
  std::vector<std::string> notes;
  std::string restart;
  std::string backups;
  std::optional<std::string> blocker;

  nlohmann::ordered_json to_json() const;
};

Plan plan(Agent agent, const Paths& paths, const std::string& exe);
std::optional<Step> skill_step(const Paths& paths, Agent agent, const std::map<std::string, Record>& records);
// The step that writes the agent's configuration file; `record` (the agent's own, when it has
// one) tells a file kivo created from one of the user's that was backed up.
Step file_step(Agent agent, const Paths& paths, const Record* record = nullptr);
Step external_step();
std::optional<Argv> legacy_claude_entry(const std::filesystem::path& claude_json);
std::optional<std::string> read_cfg(const std::filesystem::path& path);
std::optional<std::filesystem::path> skill_dir(const Paths& paths, Agent agent);
std::string restart_text(Agent agent);

// ---- Texts ------------------------------------------------------------------------------

std::string skill_text();
std::string hook_text();
std::string bundle_id();
std::string plugin_version();
struct PlacedFile {
  std::string rel;
  std::string bytes;
  std::uint32_t mode;
};
std::vector<PlacedFile> marketplace_files(const std::string& exe);
std::filesystem::path plugin_dir(const std::filesystem::path& bridge_dir);

// ---- Status -----------------------------------------------------------------------------

std::vector<install::AgentStatus> status_all(const Paths& paths, const std::string& exe);
bool claude_plugin_on(const Paths& paths);

// ---- Running agent programs -------------------------------------------------------------

// The whole run of one agent command ends after this long; its process group is killed.
inline constexpr std::chrono::seconds kRunLimit{60};
// Each output stream is kept up to this many bytes; an agent's program that floods its
// output cannot exhaust kivo's memory.
inline constexpr std::size_t kRunOutputCap = 1 << 20;

Text run(const Paths& paths, const Argv& argv);
Text run_for(const Paths& paths, const Argv& argv, std::chrono::milliseconds limit);
Text command(const Paths& paths, const Argv& run, const Argv& undo, std::vector<Item>& items);
void run_undo(const Paths& paths, const Argv& argv, std::vector<std::string>& notes);

// ---- Connect steps ----------------------------------------------------------------------

Done write_file(const std::filesystem::path& path, std::string_view bytes, std::optional<std::uint32_t> mode);
std::vector<std::string> missing_dirs(const std::filesystem::path& path);
std::filesystem::path backup_target(const std::filesystem::path& root, Agent agent, const std::string& name);
Done copy_dir(const std::filesystem::path& from, const std::filesystem::path& to);
Done connect_dir(Agent agent, const std::filesystem::path& root, const std::filesystem::path& folder,
                 const std::vector<PlacedFile>& files, const Manifest& manifest, const Record* prior,
                 std::vector<Item>& items);
Done connect_skill(Agent agent, const Paths& paths, const Manifest& manifest, const Record* prior,
                   std::vector<Item>& items);
Text connect_config(Agent agent, const Paths& paths, const std::string& exe, const Record* prior,
                    std::vector<Item>& items);

// ---- Setup and removal ------------------------------------------------------------------

struct Outcome {
  std::string agent;
  std::string message;
  std::string restart;
  std::optional<std::string> link;
  bool first = false;

  nlohmann::ordered_json to_json() const;
};

std::expected<Outcome, std::string> setup(Agent agent, const Paths& paths, const std::string& exe);

struct UndoRun { Argv argv; };
struct UndoRestore { std::string path, backup; };
struct UndoDelete { std::string path; };
struct UndoRemoveEntry { std::string path; std::optional<std::string> backup; };
struct UndoKeep { std::string path, agent; };
struct UndoPutBack { std::string path; std::optional<std::string> backup; };
struct UndoRemoveDirs { std::vector<std::string> dirs; };
using Undo = std::variant<UndoRun, UndoRestore, UndoDelete, UndoRemoveEntry, UndoKeep, UndoPutBack, UndoRemoveDirs>;

std::optional<std::vector<Undo>> undo_steps(Manifest& manifest, Agent agent);
std::string undo_text(const Undo& step);
Text remove(Agent agent, const Paths& paths);

// ---- The AGENTS.md note, the `agent` verb and the session-start text --------------------

Text init_repo(const std::filesystem::path& folder, bool remove, bool dry_run);
bool outside_allowed(const Paths& paths);
std::string session_start_text(const std::optional<nlohmann::json>& snapshot, const std::string& cwd,
                               const std::optional<std::string>& role);
// What `kivo session-start` prints when it does not run in one of kivo's terminals.
std::string outside_session_text();
std::string usage_text();
int cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::istream& input,
        bool interactive, const Paths& paths, const std::string& exe, const std::string& cwd);

}  // namespace kivo::agents::bridge

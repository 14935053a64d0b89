#pragma once
// Source control: the git command group and the per-project repository layout.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/records.hpp"
#include "platform/expected.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::git {

// The command group's matcher: answers true when it knows the name (and then owns the
// call), false otherwise.
bool handler(shell::Invocation& call);
// The group's command table.
const shell::CommandTable& commands();

// Runs the body of one git command on the calling thread (which must be allowed to
// block) and answers its JSON with keys in record order; for tests and benchmarks.
Result<OJson> call_body(const shell::Invocation& call);

// The nested repositories and submodules discovered in one open project; created empty
// when the project is opened. The handle also identifies that one opening.
class RepoLayoutCache {
 public:
  // A cached layout younger than this is reused without walking the project again.
  static constexpr std::chrono::seconds kFresh{120};

  // The project's repositories in discovery order; walks again when forced, when the
  // cached list is stale or old, or when nothing is cached. Never fails.
  std::vector<FoundRepo> get_or_discover(const std::filesystem::path& root, bool force);
  // Forgets what was discovered; a walk already running does not store its result.
  void invalidate();

 private:
  std::mutex mutex_;
  std::optional<std::pair<std::vector<FoundRepo>, std::chrono::steady_clock::time_point>> cached_;
  std::uint64_t generation_ = 0;
};

// The walk behind the cache: repositories below `root`, depth-first, siblings in
// ascending byte order.
std::vector<FoundRepo> discover(const std::filesystem::path& root);

// The kinds of change the layout test distinguishes.
enum class ChangeKind { CreateFolder, CreateFile, CreateOther, RemoveFolder, RemoveFile, RemoveOther, Rename, Access,
                        Modify, Other };
// Whether a change at `changed` (absolute) can alter the project's set of repositories.
bool path_changes_layout(const std::filesystem::path& root, const std::filesystem::path& changed, ChangeKind kind);
// Whether the walk enters a folder of this name.
bool walkable(std::string_view name);

}  // namespace kivo::git

#pragma once
// Bringing a pull request's head into the user's own clone: switched to in a branch of the
// repository itself, or in a new worktree beside it. A tree with changes is refused, never
// stashed; names that would take over another branch are refused with a reason the sheet
// shows. Every write runs with the repository's hooks switched off. Blocking.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "forge/http/error.hpp"
#include "forge/local_diff.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::checkout {

// Where a pull request's head is checked out from and what it is: the local repository and
// its remote that points at the pull request's project, the branches, head and head repository
// from the cached metadata, the number, whether the head lives in a fork, and how the host
// exposes heads as refs.
struct CheckoutTarget {
  std::filesystem::path dir;
  std::string remote;
  std::string head_ref;
  std::string base_ref;
  std::string head_sha;
  std::optional<std::string> head_repo;
  std::uint64_t number = 0;
  bool cross_repo = false;
  local_diff::RefStyle style = local_diff::RefStyle::Pr;
};

struct Info {
  std::string repo_dir;
  std::optional<std::string> current;
  std::uint32_t dirty = 0;
  std::optional<std::string> busy;
  std::string branch;
  std::string branch_state;
  std::optional<std::string> worktree_path;
  bool cross_repo = false;
};

struct Outcome {
  std::string branch;
  std::string path;
  std::string sha;
  std::optional<std::string> upstream;
};

// The git operation in progress ("merge", "rebase"…), if any.
std::optional<std::string> busy(const std::filesystem::path& dir);
// Changed tracked files.
FResult<std::uint32_t> dirty(const std::filesystem::path& dir);
// "{name}-pr-{n}", then "-2" to "-20" after it: the first that does not exist beside `dir`.
std::optional<std::filesystem::path> worktree_path(const std::filesystem::path& dir, std::uint64_t number);
std::string suggest_branch(const CheckoutTarget& t);

FResult<Info> info(const CheckoutTarget& t);
FResult<Outcome> checkout(const CheckoutTarget& t, bool worktree, std::string_view requested);

// The commands.
kivo::Result<std::string> pr_checkout(const shell::Invocation& call);
kivo::Result<std::string> pr_checkout_info(const shell::Invocation& call);

}  // namespace kivo::forge::checkout

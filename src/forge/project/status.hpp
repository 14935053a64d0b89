#pragma once
// The pull-request status of the open projects: for every repository its branch and
// upstream, its remotes and the account each maps to, and what the code host says (the
// branch's pull request, the open count, the default branch). Each host project is asked
// once per call for all the branches that want it, and its answer is kept 45 seconds.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "forge/http/error.hpp"
#include "forge/model/account.hpp"
#include "forge/model/pr.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::project {

struct Cand {
  model::PrSummary pr;
  std::optional<std::string> owner;
};

struct RepoAnswer {
  std::optional<std::uint64_t> open_count;
  bool more = false;
  std::optional<std::string> default_branch;
  std::map<std::string, std::vector<Cand>> branches;
};

// One remote of a repository: where it points, the code-host project and account it maps to,
// and why it is not linked when it is not.
struct RemoteDiag {
  std::string name;
  std::string url;
  std::optional<std::string> host;
  std::optional<std::string> project;
  std::optional<std::string> account_id;
  std::optional<std::string> problem;
};

// One repository of a project: its branch, upstream and head, its remotes, the link it has and
// what the linked project's host said (the branch's pull request, the open count, the default
// branch), or why the host could not say.
struct RepoPrStatus {
  std::string repo;
  std::optional<std::string> branch;
  std::optional<std::string> upstream;
  std::optional<std::string> head;
  std::vector<RemoteDiag> remotes;
  std::optional<model::ForgeRepoLink> link;
  std::optional<model::PrSummary> branch_pr;
  std::uint32_t branch_others = 0;
  std::optional<std::uint64_t> open_count;
  bool open_more = false;
  std::optional<std::string> default_branch;
  std::optional<std::string> error;
};

// One requested project root: its repositories, or why it could not be looked at, and when.
struct ProjectPrStatus {
  std::string root;
  std::vector<RepoPrStatus> repos;
  std::optional<std::string> error;
  std::uint64_t checked_at = 0;
};

nlohmann::ordered_json to_json(const RemoteDiag& r);
nlohmann::ordered_json to_json(const RepoPrStatus& r);
nlohmann::ordered_json to_json(const ProjectPrStatus& p);

// GitHub's query for one batch of at most 20 branch names, and its variable names.
std::pair<std::string, std::vector<std::string>> gh_query(const std::vector<std::string>& batch, bool trimmed);

// A repository's current branch and the remote and branch it tracks. A detached head has
// neither; a local upstream (remote ".") or an empty merge value counts as no upstream.
struct BranchFacts {
  std::optional<std::string> branch;
  std::optional<std::pair<std::string, std::string>> upstream;
};
BranchFacts branch_info(const std::filesystem::path& folder);

// The links with an account, each host (as written) and project (in any letter case) once,
// in their order: the first is the one later code-host questions use.
std::vector<model::ForgeRepoLink> search_links(const std::vector<model::ForgeRepoLink>& links);

// A remote's address without any user name or password, as the status rows show it.
std::string without_user(const std::string& url);

// Drops the kept answers (tests).
void forget_answers();

Result<std::string> pr_projects_status(const shell::Invocation& call);

}  // namespace kivo::forge::project

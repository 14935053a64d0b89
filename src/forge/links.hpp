#pragma once
// Which code-host project each git remote of a local repository points at, on which host
// and under which connected account; the repository that serves one pull request; and the
// record of private refs fetched for pull requests, swept when those close. Everything here
// is synchronous and may run git or ssh: callers run it on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forge/model/account.hpp"
#include "forge/model/key.hpp"
#include "forge/private_refs.hpp"
#include "forge/remote_url.hpp"
#include "platform/expected.hpp"

namespace kivo::shell {
class App;
}

namespace kivo::forge {

// An ssh host name → what `ssh -G` prints for it, or nothing.
using AliasResolver = std::function<std::optional<std::string>(std::string_view)>;

// (name, fetch URL) of each remote in git's order, or git's error text.
Result<std::vector<std::pair<std::string, std::string>>> try_remotes_of(const std::filesystem::path& repo);

// The host key of a parsed remote: "host:port" for a web URL on a port other than 80/443,
// the real host behind an ssh alias, else the host as written.
std::string remote_host(const remote_url::ParsedRemote& remote, const AliasResolver& resolve);

// The Azure DevOps Server form of a remote, from the on-premises accounts that could serve it.
std::optional<remote_url::AzureRemote> azure_server_canonical(const remote_url::ParsedRemote& remote,
                                                              std::string_view host_key,
                                                              const std::vector<model::ForgeAccount>& accounts);

// One link per remote whose URL parses; "upstream" first, then "origin", then the rest in
// git's order. Never fails.
std::vector<model::ForgeRepoLink> links_for_repo(const std::string& root, const std::string& repo,
                                                 const std::vector<std::pair<std::string, std::string>>& remotes,
                                                 const std::vector<model::ForgeAccount>& accounts,
                                                 const AliasResolver& resolve);

// The links of several repositories of one root, in the given order. A repository that does
// not resolve is skipped; the first failure to list remotes is answered only when no link was
// found at all.
Result<std::vector<model::ForgeRepoLink>> links_for_project(const std::filesystem::path& root_dir,
                                                            const std::string& root,
                                                            const std::vector<std::string>& repos,
                                                            const std::vector<model::ForgeAccount>& accounts,
                                                            const AliasResolver& resolve);

// The host and project pairs that private-ref pruning compares keys against.
std::vector<RepoLink> repo_links(const std::vector<model::ForgeRepoLink>& links);

struct LocalTarget {
  std::filesystem::path dir;
  std::string remote;
};

// The clone (working directory and remote name) in which a pull request can be fetched and
// diffed, or nothing.
std::optional<LocalTarget> local_target(const shell::App& app, const std::string& root, const std::string& repo,
                                        const model::PrKey& key, const std::vector<model::ForgeAccount>& accounts);

// One private ref fetched for a pull request.
struct LocalRefs {
  std::filesystem::path repo;
  std::uint64_t number = 0;
  local_diff::RefStyle style = local_diff::RefStyle::Pr;
};

// The private refs fetched in this run, by pull-request key; in memory only.
class LocalRefRegistry {
 public:
  // Adds `refs` to the key's list unless the list already names the same repository.
  void add(const std::string& key, LocalRefs refs);
  // Removes and answers the entries of every key not in `open`.
  std::vector<LocalRefs> sweep(const std::set<std::string>& open);
  std::vector<LocalRefs> of(const std::string& key) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<LocalRefs>> map_;
};

}  // namespace kivo::forge

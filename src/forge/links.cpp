/*
 * Ties the git remotes of local repositories to the forge accounts and projects they belong to.
 * links_for_repo parses each remote URL, has remote_host settle the host, rewrites host and
 * project where a self-hosted or Azure form matches, and then picks an account. links_for_project
 * runs this over many repositories, while local_target goes the other way, from a pull request key
 * to a folder and remote. LocalRefRegistry is separate: a mutex-guarded map from a key to the
 * local refs noted for it.
 */
#include "forge/links.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "files/app_state.hpp"
#include "forge/hosts.hpp"
#include "forge/providers/bitbucket_dc/bitbucket_dc.hpp"
#include "git/engine.hpp"
#include "git/paths.hpp"
#include "platform/shell/shell.hpp"
#include "platform/text.hpp"

namespace kivo::forge {

namespace {

using model::ForgeAccount;
using model::ForgeKind;
using model::ForgeRepoLink;

// Empty pieces are kept, so "a//b" gives three and an empty text gives one. Callers that compare
// by position strip leading slashes from the base path first.
std::vector<std::string_view> segments(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto at = s.find('/', start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

std::string_view without_port(std::string_view host) {
  auto colon = host.rfind(':');
  return colon == std::string_view::npos ? host : host.substr(0, colon);
}

std::string_view strip_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

// An SSH port says nothing about the port of the web address an account is stored under, so ports
// count only for remotes that are not SSH.
bool host_matches(const remote_url::ParsedRemote& r, std::string_view key, std::string_view account_host) {
  if (!r.ssh) return key == account_host;
  return without_port(key) == without_port(account_host);
}

struct DcForm {
  std::string host;
  std::string project;
};

// Finds the first BitbucketDc account whose server and path layout fit the remote. The answer
// carries the account's own host, port included, so an SSH remote and a web remote of one server
// end up with the same host.
std::optional<DcForm> dc_form(const remote_url::ParsedRemote& r, std::string_view key,
                              const std::vector<ForgeAccount>& accounts) {
  for (const auto& a : accounts) {
    if (a.kind != ForgeKind::BitbucketDc) continue;
    auto account_host = without_port(a.host);
    std::string_view rest;
    std::string prefix_store;
    if (!r.ssh) {
      // The web address names the server's own port (Data Center listens on one of its own
      // by default), or none behind a proxy on the standard ports.
      if (key != a.host && key != account_host) continue;
      // An empty base path gives "scm/" and "/code" gives "code/scm/", both without a leading
      // slash for the prefix test on r.path. The copy into a string is needed because
      // strip_slashes returns a view into the temporary that format made.
      prefix_store = std::string(strip_slashes(fmt::format("{}/scm/", strip_slashes(a.base_path))));
      if (!std::string_view(r.path).starts_with(prefix_store)) continue;
      rest = std::string_view(r.path).substr(prefix_store.size());
    } else {
      if (without_port(key) != account_host) continue;
      rest = r.path;
      // Over SSH the "scm/" prefix is optional: "scm/ab/repo" and "ab/repo" both leave "ab" as
      // project part and "repo" as the rest.
      if (rest.size() > 3 && rest.starts_with("scm/")) rest.remove_prefix(4);
    }
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    auto project = bitbucket_dc::canonical_project(rest.substr(0, slash), rest.substr(slash + 1));
    if (!project) continue;
    return DcForm{a.host, *project};
  }
  return std::nullopt;
}

int rank(std::string_view remote) {
  if (remote == "upstream") return 0;
  if (remote == "origin") return 1;
  return 2;
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> try_remotes_of(const std::filesystem::path& repo) {
  auto remotes = TRY(git::remotes_impl(repo));
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& r : remotes) out.emplace_back(r.name, r.fetch_url);
  return out;
}

std::string remote_host(const remote_url::ParsedRemote& r, const AliasResolver& resolve) {
  if (!r.ssh) {
    // The default web ports are dropped so that both spellings of a host give one key: port 443
    // yields "host", port 8443 yields "host:8443".
    if (r.port && *r.port != 80 && *r.port != 443) return fmt::format("{}:{}", r.host, *r.port);
    return r.host;
  }
  // Hosts that are already recognised skip the resolver; other SSH hosts may be aliases from the
  // user's configuration.
  if (r.host == "localhost" || remote_url::kind_hint(r.host) || r.host == hosts::kAzureSsh ||
      r.host == hosts::kAzureSshLegacy)
    return r.host;
  auto answer = resolve ? resolve(r.host) : std::nullopt;
  if (!answer) return r.host;
  // The answer is read as lines of "name value", and the first hostname line decides. If its value
  // is missing or fails the check below, the host as written in the URL is used and later lines
  // are not tried.
  std::string_view rest = *answer;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    auto line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    auto sp = line.find(' ');
    if (text::ascii_lower(line.substr(0, sp)) != "hostname") continue;
    if (sp == std::string_view::npos) return r.host;
    auto candidate = text::ascii_lower(text::trim(line.substr(sp + 1)));
    bool ok = !candidate.empty() && candidate.size() <= 253;
    for (char c : candidate)
      ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_');
    return ok ? candidate : r.host;
  }
  return r.host;
}

// Maps a remote on a self-hosted Azure server to "org/project/repo". With base path "/tfs/main",
// the path "tfs/main/web/_git/api" has project "web" and repo "api", while "tfs/main/_git/api"
// uses "api" for both.
std::optional<remote_url::AzureRemote> azure_server_canonical(const remote_url::ParsedRemote& r,
                                                              std::string_view key,
                                                              const std::vector<ForgeAccount>& accounts) {
  auto path = segments(r.path);
  for (const auto& a : accounts) {
    if (a.kind != ForgeKind::Azure || a.host == hosts::kAzure || a.base_path.empty()) continue;
    if (!host_matches(r, key, a.host)) continue;
    auto base = segments(strip_slashes(a.base_path));
    // At least one segment must remain after the base; this also keeps path[i] and the start of
    // `rest` in range.
    if (path.size() <= base.size()) continue;
    bool same = true;
    // The remote's segments are decoded and normalised before the comparison, but the account's
    // base path is taken as stored.
    for (std::size_t i = 0; i < base.size() && same; ++i)
      same = model::azure_segment(model::pct_decode(path[i])) == base[i];
    if (!same) continue;
    std::vector<std::string_view> rest(path.begin() + static_cast<std::ptrdiff_t>(base.size()), path.end());
    std::string_view project, repo;
    if (rest.size() == 2 && rest[0] == "_git")
      project = rest[1], repo = rest[1];
    else if (rest.size() == 3 && rest[1] == "_git")
      project = rest[0], repo = rest[2];
    else
      continue;
    if (!a.org) continue;
    auto text = fmt::format("{}/{}/{}", *a.org, model::azure_segment(model::pct_decode(project)),
                            model::azure_segment(model::pct_decode(repo)));
    if (!model::valid_azure_project(text)) continue;
    return remote_url::AzureRemote{a.host, std::move(text), *a.org};
  }
  return std::nullopt;
}

std::vector<ForgeRepoLink> links_for_repo(const std::string& root, const std::string& repo,
                                          const std::vector<std::pair<std::string, std::string>>& remotes,
                                          const std::vector<ForgeAccount>& accounts, const AliasResolver& resolve) {
  std::vector<ForgeRepoLink> links;
  for (const auto& [name, url] : remotes) {
    auto parsed = remote_url::parse(url);
    if (!parsed) continue;
    auto key = remote_host(*parsed, resolve);
    // Host and project start as the resolved key and the raw path, and stay so when none of the
    // forms below matches. The forms are tried in order and the first match wins.
    ForgeRepoLink link{root, repo, name, key, std::nullopt, std::nullopt, parsed->path, std::nullopt};
    auto dc = dc_form(*parsed, key, accounts);
    if (dc) {
      link.host = dc->host;
      link.project = dc->project;
    } else if (auto az = remote_url::azure_canonical(*parsed)) {
      link.host = az->host, link.project = az->path, link.org = az->org;
    } else if (auto server = azure_server_canonical(*parsed, key, accounts)) {
      link.host = server->host, link.project = server->path, link.org = server->org;
    }
    for (const auto& a : accounts) {
      // Without a recognised path form, a BitbucketDc account may not claim the remote, even if
      // its serves would accept the host and raw path.
      if (!dc && a.kind == ForgeKind::BitbucketDc) continue;
      if (a.serves(link.host, link.project)) {
        link.account_id = a.id;
        link.kind = a.kind;
        break;
      }
    }
    // With no serving account the kind is only a hint from the host name, and account_id stays
    // empty.
    if (!link.kind) link.kind = remote_url::kind_hint(link.host);
    links.push_back(std::move(link));
  }
  // Remotes fork, origin, upstream come out as upstream, origin, fork; others keep their given
  // order. local_target takes the first match, so this order decides between two remotes of one
  // project.
  std::stable_sort(links.begin(), links.end(),
                   [](const ForgeRepoLink& a, const ForgeRepoLink& b) { return rank(a.remote) < rank(b.remote); });
  return links;
}

Result<std::vector<ForgeRepoLink>> links_for_project(const std::filesystem::path& root_dir, const std::string& root,
                                                     const std::vector<std::string>& repos,
                                                     const std::vector<ForgeAccount>& accounts,
                                                     const AliasResolver& resolve) {
  std::vector<ForgeRepoLink> out;
  std::optional<std::string> failure;
  for (const auto& repo : repos) {
    auto dir = git::resolve_repo(root_dir, repo);
    if (!dir) continue;
    auto remotes = try_remotes_of(*dir);
    if (!remotes) {
      // Only the first failure is kept, prefixed with the repository unless its name is empty.
      if (!failure) failure = repo.empty() ? remotes.error() : fmt::format("{}: {}", repo, remotes.error());
      continue;
    }
    auto links = links_for_repo(root, repo, *remotes, accounts, resolve);
    for (auto& l : links) out.push_back(std::move(l));
  }
  // One unreadable repository does not hide the links of the others; the failure is reported only
  // when there are no links at all.
  if (out.empty() && failure) return fail(*failure);
  return out;
}

std::vector<RepoLink> repo_links(const std::vector<ForgeRepoLink>& links) {
  std::vector<RepoLink> out;
  for (const auto& l : links) out.push_back(RepoLink{l.host, l.project});
  return out;
}

std::optional<LocalTarget> local_target(const shell::App& app, const std::string& root, const std::string& repo,
                                        const model::PrKey& key, const std::vector<ForgeAccount>& accounts) {
  auto state = app.try_state<AppState>();
  if (!state) return std::nullopt;
  auto folder = state->root(root);
  if (!folder) return std::nullopt;
  auto dir = git::resolve_repo(*folder, repo);
  if (!dir) return std::nullopt;
  auto remotes = try_remotes_of(*dir);
  std::vector<std::pair<std::string, std::string>> none;
  // Remotes that cannot be read count as none, so the search below ends without a target. The
  // links are rebuilt here because their hosts must be in the same rewritten form as key.host.
  auto links = links_for_repo(root, repo, remotes ? *remotes : none, accounts, &remote_url::ssh_g);
  auto project = text::ascii_lower(key.project);
  // Hosts must match exactly, projects without regard to ASCII case.
  for (const auto& l : links)
    if (l.host == key.host && text::ascii_lower(l.project) == project) return LocalTarget{*dir, l.remote};
  return std::nullopt;
}

namespace {

// The path without "." parts and a closing separator, so that two spellings of one folder
// compare equal component by component.
std::filesystem::path plain(const std::filesystem::path& p) {
  auto n = p.lexically_normal();
  // "/a/b/" normalises with an empty last component, and its parent is "/a/b". A bare root has no
  // relative part and is left as it is.
  if (n.has_relative_path() && n.filename().empty()) n = n.parent_path();
  return n;
}

}  // namespace

// Keeps one record per folder under a key. When the folder is already listed the new refs are
// dropped, even if they differ from the stored ones.
void LocalRefRegistry::add(const std::string& key, LocalRefs refs) {
  std::lock_guard lock(mutex_);
  auto& list = map_[key];
  auto same = [&](const LocalRefs& r) { return plain(r.repo) == plain(refs.repo); };
  if (std::none_of(list.begin(), list.end(), same)) list.push_back(std::move(refs));
}

// Removes the keys that are not in `open` and hands their refs to the caller. They are gone from
// the map afterwards, so a caller that loses the result cannot get them from a second sweep.
std::vector<LocalRefs> LocalRefRegistry::sweep(const std::set<std::string>& open) {
  std::lock_guard lock(mutex_);
  std::vector<LocalRefs> out;
  for (auto it = map_.begin(); it != map_.end();) {
    if (open.contains(it->first)) {
      ++it;
      continue;
    }
    for (auto& r : it->second) out.push_back(std::move(r));
    it = map_.erase(it);
  }
  return out;
}

// Returns a copy, which stays valid after the lock is released and the map changes.
std::vector<LocalRefs> LocalRefRegistry::of(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = map_.find(key);
  return it == map_.end() ? std::vector<LocalRefs>{} : it->second;
}

}  // namespace kivo::forge

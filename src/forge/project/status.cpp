/*
 * Builds, for each project root, a row per git repository with its branch, its remotes and the
 * pull request that belongs to the branch. pr_projects_status first fills the rows from local git,
 * then gathers the distinct questions they raise, answers those from the cache or from the hosts
 * on parallel threads, and lets apply_answers copy the results back into the rows. The local pass
 * has to come first, because the branches it finds are part of the questions. Answers are shared
 * between calls in CACHE, which is only touched under CACHE_MUTEX.
 */
#include "forge/project/status.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/dirs.hpp"
#include "files/app_state.hpp"
#include "forge/accounts/accounts.hpp"
#include "forge/links.hpp"
#include "forge/lists.hpp"
#include "forge/pr/context.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "forge/project/diagnostics.hpp"
#include "forge/providers/github/github.hpp"
#include "forge/providers/github/pulls.hpp"
#include "forge/remote_url.hpp"
#include "forge/signin.hpp"
#include "forge/state.hpp"
#include "git/paths.hpp"
#include "git/runner.hpp"
#include "platform/shell/args.hpp"

namespace kivo::forge::project {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using model::ForgeKind;

// Branches asked about in one GitHub query; 45 branches take three queries, of 20, 20 and 5.
constexpr std::size_t kBatch = 20;
// How long a kept answer is served without asking the host again: 45 seconds.
constexpr std::uint64_t kFreshMs = 45'000;

// Folds ASCII letters only; other bytes stay as they are, whatever the locale.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// A failed git command and blank output both give nullopt, so callers cannot tell an unset config
// key from an error.
std::optional<std::string> read(const fs::path& dir, git::Args args) {
  auto out = git::read_str(dir, args);
  if (!out) return std::nullopt;
  auto t = git::trim(*out);
  if (t.empty()) return std::nullopt;
  return t;
}

using Key = std::pair<std::string, std::string>;  // account id, project lower-cased
using Outcome = std::variant<RepoAnswer, std::string>;

// Answers are kept by the steady clock: a wall clock set back or forward neither keeps an
// answer past its time nor drops it early.
std::uint64_t steady_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::mutex CACHE_MUTEX;
// The branch set is part of the key, so the same project asked about with one more branch is a new
// question. The value holds the steady_ms time of storing and the outcome, which may be an error
// text.
std::map<std::pair<Key, std::set<std::string>>, std::pair<std::uint64_t, Outcome>> CACHE;

}  // namespace

// A remote's address as the panel shows it: without any user name or password. An address
// with a scheme is rebuilt from its scheme, the part of its authority after the last "@" and
// its path, so an address without a path ends in "/"; one without a scheme (user@host:path)
// stays as it is.
std::string without_user(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  auto start = scheme + 3;
  auto slash = url.find('/', start);
  std::string_view authority(url.data() + start, (slash == std::string::npos ? url.size() : slash) - start);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string rest = slash == std::string::npos ? std::string() : url.substr(slash + 1);
  return url.substr(0, start) + std::string(authority) + "/" + rest;
}

BranchFacts branch_info(const fs::path& folder) {
  BranchFacts facts;
  // With a detached HEAD this fails, and the facts stay empty: there is neither a branch nor an
  // upstream.
  facts.branch = read(folder, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  if (!facts.branch) return facts;
  auto remote = read(folder, {"config", "--get", fmt::format("branch.{}.remote", *facts.branch)});
  if (!remote) return facts;
  auto merge = read(folder, {"config", "--get", fmt::format("branch.{}.merge", *facts.branch)});
  // A remote of "." means that the branch tracks another local branch, which no host knows, so it
  // counts as having no upstream.
  if (!merge || *remote == ".") return facts;
  // Drops the 11 characters of "refs/heads/": "refs/heads/feature/x" gives "feature/x".
  std::string m = merge->starts_with("refs/heads/") ? merge->substr(11) : *merge;
  if (!m.empty()) facts.upstream = std::make_pair(*remote, std::move(m));
  return facts;
}

// Keeps one link per host and project, ignoring ASCII case in the project; the first one wins. The
// account is tested before the insert, so a link without an account does not block a later one to
// the same project that has one.
std::vector<model::ForgeRepoLink> search_links(const std::vector<model::ForgeRepoLink>& links) {
  std::vector<model::ForgeRepoLink> out;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& l : links)
    if (l.account_id && seen.insert({l.host, lower(l.project)}).second) out.push_back(l);
  return out;
}

namespace {

// Fills in what the clone itself can tell, before any host is asked about pull requests. When the
// folder cannot be resolved, ok is false and the row holds nothing but its name, so the caller
// must drop it.
RepoPrStatus local_row(const fs::path& project, const std::string& root, const std::string& rel, const std::vector<model::ForgeAccount>& accounts,
              bool& ok) {
  RepoPrStatus row;
  row.repo = rel;
  auto folder = git::resolve_repo(project, rel);
  ok = folder.has_value();
  if (!ok) return row;
  auto remotes = try_remotes_of(*folder);
  std::vector<std::pair<std::string, std::string>> list = remotes ? *remotes : std::vector<std::pair<std::string, std::string>>{};
  auto links = links_for_repo(root, rel, list, accounts, &remote_url::ssh_g);
  auto facts = branch_info(*folder);
  row.branch = facts.branch;
  // head is the name to look for on the host, which may differ from the local one: a local "fix"
  // tracking "origin/bug-12" is searched as "bug-12". Without an upstream the local name serves,
  // and with a detached HEAD there is none.
  if (facts.upstream) {
    row.upstream = facts.upstream->first + "/" + facts.upstream->second;
    row.head = facts.upstream->second;
  } else {
    row.head = row.branch;
  }
  // Only the first searchable link is asked about; the other remotes are merely listed.
  if (auto searchable = search_links(links); !searchable.empty()) row.link = searchable.front();
  // The unread case must be tested first: it leaves the list empty too and would otherwise be
  // reported as a repository without remotes.
  if (!remotes) row.error = "Remotes not read: " + remotes.error();
  else if (!list.empty() && !row.link) row.error = "No remote links to a connected code-hosting account";
  else if (list.empty()) row.error = "This repository has no remotes";
  for (const auto& [name, url] : list) {
    RemoteDiag r{name, without_user(url), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    const model::ForgeRepoLink* l = nullptr;
    for (const auto& x : links)
      if (x.remote == name) {
        l = &x;
        break;
      }
    if (l) {
      r.host = l->host;
      r.project = l->project;
      r.account_id = l->account_id;
    }
    // A remote gets a problem text only if it has no link, or a link without an account; in the
    // second case the organisation is named when the link has one.
    if (!l)
      r.problem = remote_url::parse(url) ? "Not recognized as a code-host repository"
                                         : "Not a code-host URL (local path or unsupported form)";
    else if (!l->account_id)
      r.problem = fmt::format("No account connected for {}", l->org ? l->host + "/" + *l->org : l->host);
    row.remotes.push_back(std::move(r));
  }
  return row;
}

// Asks for the branches in batches and merges the replies into one answer. Any batch that fails
// for good fails the whole answer, so a partly filled one is never returned.
FResult<RepoAnswer> github_answer(ForgeState& state, const Ctx& ctx, const std::string& project, const std::set<std::string>& branches) {
  const auto& account = ctx.account;
  auto slash = project.find('/');
  // Exactly one slash is accepted: "owner/name" passes, "name" and "a/b/c" are refused.
  if (slash == std::string::npos || project.find('/', slash + 1) != std::string::npos)
    return fail_with(ForgeError::bad("GitHub projects are owner/name"));
  github::GitHub gh{&state.http, &ctx.auth, account.host, account.id};
  std::vector<std::string> names(branches.begin(), branches.end());
  std::vector<std::vector<std::string>> batches;
  for (std::size_t i = 0; i < names.size(); i += kBatch)
    batches.emplace_back(names.begin() + i, names.begin() + std::min(names.size(), i + kBatch));
  // Without branches one empty batch is still sent, since the open count and the default branch
  // come from the same query.
  if (batches.empty()) batches.emplace_back();
  RepoAnswer answer;
  for (const auto& batch : batches) {
    auto [query, vars] = gh_query(batch, false);
    Json v = {{"owner", project.substr(0, slash)}, {"name", project.substr(slash + 1)}};
    // Branch names travel as variables, so quotes or other special characters in them cannot alter
    // the query text.
    for (std::size_t i = 0; i < batch.size(); ++i) v[vars[i]] = batch[i];
    auto data = gh.gql_doc(query, v);
    if (!data) {
      const auto& e = data.error();
      // An error that mentions totalCommentsCount leads to a second try of the same batch without
      // that field. The error may come as any of these three kinds, hence the look at its text; a
      // second failure is final.
      bool retry = (e.kind == ForgeError::Kind::Scope || e.kind == ForgeError::Kind::Network || e.kind == ForgeError::Kind::Bad) &&
                   e.text.find("totalCommentsCount") != std::string::npos;
      if (!retry) return fail_with(e);
      data = TRY(gh.gql_doc(gh_query(batch, true).first, v));
    }
    auto repo = data->value.is_object() ? data->value["repository"] : github::View();
    // A repository that is null or absent in an otherwise successful reply is reported as not
    // found.
    if (!repo.exists() || repo.is_null()) return fail_with(ForgeError::not_found("repository not found or not visible to this account"));
    answer.open_count = repo.pointer("/open/totalCount").count();
    answer.default_branch = repo.pointer("/defaultBranchRef/name").string();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      auto& list = answer.branches[batch[i]];
      // The alias number is the position within this batch and starts again at 0 in the next one,
      // so it must be paired with batch[i], not with names[i].
      auto nodes = repo.pointer(fmt::format("/b{}/nodes", i));
      for (std::size_t k = 0; nodes.is_array() && k < nodes.size(); ++k) {
        auto s = github::map_summary(nodes.at(k), account.host, account.id);
        // The owner of the head repository is kept because forks can use the same branch name;
        // apply_answers uses it to choose.
        if (s) list.push_back({std::move(*s), nodes.at(k).pointer("/headRepositoryOwner/login").string()});
      }
    }
  }
  return answer;
}

// Every other host through its list of pull requests: the first open page gives the count
// (and whether more follow), the first page of every state the branches' pull requests.
FResult<RepoAnswer> list_answer(ForgeState& state, const Ctx& ctx, const std::string& project, const std::set<std::string>& branches) {
  const auto& account = ctx.account;
  const auto& auth = ctx.auth;
  auto forge = ctx.forge(state);
  RepoAnswer answer;
  auto open = TRY(lists::list(forge, {project, "", std::nullopt, std::nullopt, lists::ListState::Open}, account.login));
  // Counts one page only; when more is set, the true number is higher than this.
  answer.open_count = open.items.size();
  answer.more = open.next.has_value();
  if (account.kind == ForgeKind::Gitea) {
    // The default branch is a nicety: without it the branch card simply cannot say so.
    gitea::Gitea client{&state.http, &auth, account.host, account.id, &account.features};
    answer.default_branch = client.default_branch(project);
  }
  // Spares the second request when no branch needs a pull request.
  if (branches.empty()) return answer;
  auto all = TRY(lists::list(forge, {project, "", std::nullopt, std::nullopt, lists::ListState::All}, account.login));
  for (const auto& name : branches) {
    auto& list = answer.branches[name];
    std::set<std::string> keys;
    // Both pages are searched, since an open pull request may be missing from the first page of
    // all states. The key set keeps one that is on both from being listed twice. The head's owner
    // is not filled in here.
    for (const auto* page : {&open.items, &all.items})
      for (const auto& pr : *page)
        if (pr.head_ref == name && keys.insert(pr.key).second) list.push_back({pr, std::nullopt});
  }
  return answer;
}

// One host project's answer, with the account's health brought up to date as after any read.
FResult<RepoAnswer> repo_answer(ForgeState& state, const fs::path& config, const model::ForgeAccount& account, const std::string& project,
                                const std::set<std::string>& branches) {
  auto ctx = account_ctx(config, state, account);
  if (!ctx) {
    // Nothing was cached for credentials that could not be had.
    note(config, account, &ctx.error());
    return fail_with(ctx.error());
  }
  auto got = account.kind == ForgeKind::GitHub ? github_answer(state, *ctx, project, branches) : list_answer(state, *ctx, project, branches);
  // Success is noted as well as failure, with a null error, so the account's health can recover
  // after an earlier problem.
  note(*ctx, got ? nullptr : &got.error());
  return got;
}

// Copies the host's answer into a row. A row without a usable link or without an answer is left
// untouched, including any error from the local pass. The key must be formed as in
// pr_projects_status, with the project in lower case, or nothing is found.
void apply_answers(RepoPrStatus& row, const std::map<Key, Outcome>& answers) {
  if (!row.link || !row.link->account_id) return;
  auto it = answers.find({*row.link->account_id, lower(row.link->project)});
  if (it == answers.end()) return;
  if (auto* e = std::get_if<std::string>(&it->second)) {
    row.error = explain(*e);
    return;
  }
  const auto& a = std::get<RepoAnswer>(it->second);
  row.open_count = a.open_count;
  row.open_more = a.more;
  row.default_branch = a.default_branch;
  // The counts are already set at this point; only the search for a pull request is skipped, when
  // there is no head or the head is the default branch.
  if (!row.head || (a.default_branch && *row.head == *a.default_branch)) return;
  std::optional<std::string> hint;
  if (row.upstream) {
    auto remote = row.upstream->substr(0, row.upstream->find('/'));
    auto named = std::find_if(row.remotes.begin(), row.remotes.end(), [&](const RemoteDiag& r) { return r.name == remote; });
    if (named != row.remotes.end() && named->project && named->project->find('/') != std::string::npos)
      hint = named->project->substr(0, named->project->find('/'));
  }
  auto c = a.branches.find(*row.head);
  if (c == a.branches.end() || c->second.empty()) return;
  // Compared from left to right: a matching owner outweighs being open, which outweighs a later
  // update. A closed pull request from the hinted owner thus beats an open one from a stranger's
  // fork. Where hint or owner is unknown, the owner counts as matching.
  auto rank = [&](const Cand& x) {
    bool owner = !hint || !x.owner || lower(*x.owner) == lower(*hint);
    return std::tuple(owner, x.pr.state == "open", x.pr.updated_at);
  };
  const Cand* best = nullptr;
  // With >= the later of two equal candidates wins.
  for (const auto& x : c->second)
    if (!best || rank(x) >= rank(*best)) best = &x;
  row.branch_pr = best->pr;
  row.branch_others = static_cast<std::uint32_t>(c->second.size() - 1);
}

// Writes a missing value as null, so the key is present either way.
OJson opt(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); }

}  // namespace

OJson to_json(const RemoteDiag& r) {
  OJson o = OJson::object();
  o["name"] = r.name;
  o["url"] = r.url;
  o["host"] = opt(r.host);
  o["project"] = opt(r.project);
  o["accountId"] = opt(r.account_id);
  o["problem"] = opt(r.problem);
  return o;
}

OJson to_json(const RepoPrStatus& r) {
  OJson x = OJson::object();
  x["repo"] = r.repo;
  x["branch"] = opt(r.branch);
  x["upstream"] = opt(r.upstream);
  x["head"] = opt(r.head);
  OJson remotes = OJson::array();
  for (const auto& remote : r.remotes) remotes.push_back(to_json(remote));
  x["remotes"] = std::move(remotes);
  x["link"] = r.link ? model::to_json(*r.link) : OJson(nullptr);
  x["branchPr"] = r.branch_pr ? model::to_json(*r.branch_pr) : OJson(nullptr);
  x["branchOthers"] = r.branch_others;
  x["openCount"] = r.open_count ? OJson(*r.open_count) : OJson(nullptr);
  x["openMore"] = r.open_more;
  x["defaultBranch"] = opt(r.default_branch);
  x["error"] = opt(r.error);
  return x;
}

OJson to_json(const ProjectPrStatus& p) {
  OJson o = OJson::object();
  o["root"] = p.root;
  OJson repos = OJson::array();
  for (const auto& r : p.repos) repos.push_back(to_json(r));
  o["repos"] = std::move(repos);
  o["error"] = opt(p.error);
  o["checkedAt"] = p.checked_at;
  return o;
}

// Builds the query text and the names of its branch variables, in batch order. Two branches give
// $h0 and $h1 in the head, the aliases b0 and b1 in the body and {"h0", "h1"} as names; the caller
// binds the values.
std::pair<std::string, std::vector<std::string>> gh_query(const std::vector<std::string>& batch, bool trimmed) {
  std::vector<std::string> vars;
  std::string q = "query($owner: String!, $name: String!";
  for (std::size_t i = 0; i < batch.size(); ++i) {
    q += fmt::format(", $h{}: String!", i);
    vars.push_back(fmt::format("h{}", i));
  }
  q += ") {\n  repository(owner: $owner, name: $name) {\n    defaultBranchRef { name }\n    open: pullRequests(states: OPEN) { totalCount }\n";
  // Each branch brings at most its five most recently updated pull requests, so on GitHub
  // branchOthers cannot exceed 4.
  for (std::size_t i = 0; i < batch.size(); ++i)
    q += fmt::format("    b{0}: pullRequests(headRefName: $h{0}, first: 5, orderBy: {{field: UPDATED_AT, direction: DESC}}) {{ nodes {{ ...PR headRepositoryOwner {{ login }} }} }}\n", i);
  q += "  }\n}\nfragment PR on PullRequest {\n  number title url isDraft state updatedAt createdAt reviewDecision\n"
       "  headRefName baseRefName headRefOid totalCommentsCount\n  author { login avatarUrl }\n  repository { nameWithOwner }\n"
       "  comments { totalCount }\n  commits(last: 1) { nodes { commit { statusCheckRollup { state } } } }\n}";
  if (trimmed) {
    std::string_view word = " totalCommentsCount";
    // The word must stay in the fragment above, written with its leading space: if find came back
    // empty-handed, erase would throw.
    q.erase(q.find(word), word.size());
  }
  return {q, vars};
}

// Makes the next status call ask the hosts again. A call already running can still store its
// answers afterwards.
void forget_answers() {
  std::lock_guard lock(CACHE_MUTEX);
  CACHE.clear();
}

constexpr std::size_t kMaxRoots = 32;

// Only missing arguments, config folder or ForgeState fail the call as a whole. Trouble with one
// root or one host is written into its project or row, and the rest is still answered.
Result<std::string> pr_projects_status(const shell::Invocation& call) {
  auto roots = TRY(args::need<std::vector<std::string>>(call, "roots"));
  auto force = TRY(args::maybe<bool>(call, "force")).value_or(false);
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto config = config_dir(*call.app);
  if (!config) return fail("bad:" + config.error());
  auto state = call.app->try_state<ForgeState>();
  auto app_state = call.app->try_state<AppState>();
  if (!state) return fail("code hosts are not ready");
  auto accounts = accounts::Accounts(*config).list();

  std::vector<ProjectPrStatus> projects;
  // A call looks at no more than the first 32 roots; the rest get no entry.
  if (roots.size() > kMaxRoots) roots.resize(kMaxRoots);
  for (const auto& root : roots) {
    ProjectPrStatus p{root, {}, std::nullopt, 0};
    auto cache = app_state ? app_state->repo_cache(root)
                           : kivo::Result<std::pair<std::string, std::shared_ptr<git::RepoLayoutCache>>>(
                                 fail(fmt::format("project not open: {}", root)));
    if (!cache) {
      // The lookup's own words follow, so the root it could not find is named as it was asked.
      p.error = fmt::format("Project not open in this window: {}", cache.error());
    } else {
      fs::path folder = cache->first;
      std::error_code ec;
      // The error_code overload reports a failed check as "not a directory" instead of throwing.
      if (!fs::is_directory(folder, ec)) {
        p.error = fmt::format("project folder not found: {} (moved, renamed or deleted?)", folder.string());
      } else {
        for (auto& found : cache->second->get_or_discover(folder, false)) {
          bool ok = false;
          auto row = local_row(folder, root, found.path, accounts, ok);
          if (ok) p.repos.push_back(std::move(row));
        }
        if (p.repos.empty()) p.error = "No git repository found in this project";
      }
    }
    // Set before the hosts are asked, and also when the answers then come from the cache.
    p.checked_at = http::now_millis();
    projects.push_back(std::move(p));
  }

  // One question per account and host project, for every branch that wants it.
  std::map<Key, std::pair<std::string, std::set<std::string>>> queries;
  for (const auto& p : projects)
    for (const auto& r : p.repos)
      if (r.link && r.link->account_id) {
        // Two clones linked to "Org/App" and "org/app" share one question, which is sent in the
        // spelling met first. A row without a head still raises it, for the open count.
        auto& q = queries[{*r.link->account_id, lower(r.link->project)}];
        if (q.first.empty()) q.first = r.link->project;
        if (r.head) q.second.insert(*r.head);
      }
  std::map<Key, Outcome> answers;
  struct Ask {
    Key key;
    // This and the query pointer refer into accounts and queries, so neither container may change
    // until the threads are done.
    const model::ForgeAccount* account;
    const std::pair<std::string, std::set<std::string>>* query;
    Outcome outcome;
  };
  std::vector<Ask> asks;
  for (const auto& [key, q] : queries) {
    auto account = std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) { return a.id == key.first; });
    // A link to an account that is not in the list gets no answer, and its row stays as local_row
    // left it.
    if (account == accounts.end()) continue;
    // force skips only the lookup; the new answers are still stored for later calls.
    if (!force) {
      std::lock_guard lock(CACHE_MUTEX);
      if (auto it = CACHE.find(std::pair{key, q.second}); it != CACHE.end() && steady_ms() - it->second.first < kFreshMs) {
        answers[key] = it->second.second;
        continue;
      }
    }
    asks.push_back({key, &*account, &q, std::string()});
  }
  // Every host is asked at once: each question waits on its own host, never on the others.
  {
    // Leaving this block destroys the threads, and a jthread joins on destruction, so every
    // outcome is written before the loop below reads it. asks must be complete by now, because
    // growing it would move the elements the threads point to.
    std::vector<std::jthread> running;
    running.reserve(asks.size());
    for (auto& ask : asks)
      running.emplace_back([&, a = &ask] {
        // An exception that left the thread's function would end the whole process, so it is
        // turned into an ordinary error outcome for this question.
        try {
          auto got = repo_answer(*state, *config, *a->account, a->query->first, a->query->second);
          a->outcome = got ? Outcome(std::move(*got)) : Outcome(got.error().to_string());
        } catch (const std::exception& e) {
          a->outcome = ForgeError::bad(e.what()).to_string();
        }
      });
  }
  for (auto& ask : asks) {
    auto now = steady_ms();
    {
      std::lock_guard lock(CACHE_MUTEX);
      // Expired answers are swept only once more than 200 are held. This is no hard cap, as fresh
      // ones may exceed it.
      if (CACHE.size() > 200) std::erase_if(CACHE, [&](const auto& kv) { return now - kv.second.first >= kFreshMs; });
      // Failures are kept as well, so a host that just failed is not asked the same question again
      // within 45 seconds unless forced. The outcome is copied here before it is moved into
      // answers.
      CACHE[std::pair{ask.key, ask.query->second}] = {now, ask.outcome};
    }
    answers[ask.key] = std::move(ask.outcome);
  }

  OJson out = OJson::array();
  for (auto& p : projects) {
    for (auto& r : p.repos) apply_answers(r, answers);
    out.push_back(to_json(p));
  }
  return out.dump();
}

}  // namespace kivo::forge::project

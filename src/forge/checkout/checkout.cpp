/*
 * Previews and carries out the checkout of a pull request's head through git commands run in the
 * user's clone. Both commands build a CheckoutTarget with target; info then reports what a
 * checkout would meet without fetching, while checkout refuses unsuitable names and trees, fetches
 * the head, and only then changes branches. The two share the same tests for protected names, for
 * branches that belong to this pull request and for ancestry, so the preview and the real run
 * judge a name alike. Refusals carry a prefix such as "exists:" or "dirty:" at the start of the
 * message.
 */
#include "forge/checkout/checkout.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "forge/accounts/accounts.hpp"
#include "forge/links.hpp"
#include "forge/model/key.hpp"
#include "forge/pr/context.hpp"
#include "git/checks.hpp"
#include "git/runner.hpp"
#include "platform/shell/args.hpp"

namespace kivo::forge::checkout {

namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

// A failed command and an empty answer both come back as nothing, so callers cannot tell an unset
// value from a git error.
std::optional<std::string> read(const fs::path& dir, git::Args args) {
  auto out = git::read_str(dir, args);
  if (!out) return std::nullopt;
  auto t = git::trim(*out);
  if (t.empty()) return std::nullopt;
  return t;
}

// A change for a pull request from another repository runs without hooks: hooks kept in the
// working tree (a hooks path inside the project) would run the fork author's code. A branch of
// the repository itself is checked out as git would, hooks and all.
FResult<void> write(const fs::path& dir, git::Args args, bool skip_hooks) {
  // The -c option belongs to git itself and has to stand before the subcommand, so the list starts
  // with it and the caller's arguments follow.
  git::Args all;
  if (skip_hooks) all = {"-c", "core.hooksPath=/dev/null"};
  all.insert(all.end(), args.begin(), args.end());
  git::RunOpts opts;
  opts.kind = git::RunKind::Write;
  auto out = git::run_env(dir, all, opts);
  if (!out) return fail_with(ForgeError::git(out.error()));
  return {};
}

// The answer is git's exit status. A commit counts as its own ancestor, and a failure such as an
// unknown id reads as "not an ancestor", which leads callers to refuse rather than move a branch.
bool ancestor(const fs::path& dir, const std::string& a, const std::string& b) {
  git::RunOpts opts;
  return git::run_env(dir, {"merge-base", "--is-ancestor", a, b}, opts).has_value();
}

// The full refs/heads/ path keeps a tag or remote branch of the same name from matching, and
// ^{commit} asks for the commit itself. The doubled braces are fmt's escape for single ones.
std::optional<std::string> tip(const fs::path& dir, const std::string& name) {
  return read(dir, {"rev-parse", "--verify", "--quiet", fmt::format("refs/heads/{}^{{commit}}", name)});
}

// Names a checkout must not create or move: the pull request's base, the usual defaults, the
// remote's default branch and the configured initial branch. With remote "origin", a HEAD of
// "origin/develop" protects "develop".
bool is_protected(const fs::path& dir, const std::string& remote, const std::string& base, const std::string& name) {
  if (name == base || name == "master" || name == "main") return true;
  if (auto head = read(dir, {"symbolic-ref", "--short", "-q", fmt::format("refs/remotes/{}/HEAD", remote)})) {
    std::string h = *head;
    if (h.starts_with(remote + "/")) h = h.substr(remote.size() + 1);
    if (h == name) return true;
  }
  auto init = read(dir, {"config", "--get", "init.defaultBranch"});
  return init && *init == name;
}

// For number 12, "pr/12" and "pr/12-fix" belong to the pull request but "pr/123" does not, as a
// "-" must follow the number. Another name qualifies only for a head in the same repository, and
// then only if it tracks that very head branch.
bool ours(const fs::path& dir, const CheckoutTarget& t, const std::string& name) {
  auto own = fmt::format("pr/{}", t.number);
  if (name == own || name.starts_with(own + "-")) return true;
  if (t.cross_repo) return false;
  auto up = read(dir, {"rev-parse", "--abbrev-ref", name + "@{upstream}"});
  return up && *up == fmt::format("{}/{}", t.remote, t.head_ref);
}

// A leading "-" is refused as well, since git would read such a name as an option.
bool valid_name(const std::string& name) { return git::valid_ref_name(name) && !name.starts_with("-"); }

std::string text_of(const fs::path& p) { return git::lossy(p.string()); }

// Canonical paths see through symbolic links but need both paths to exist; if either cannot be
// resolved, the comparison falls back to the spelling of the paths.
bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  auto ca = fs::canonical(a, ea), cb = fs::canonical(b, eb);
  if (ea || eb) return a.lexically_normal() == b.lexically_normal();
  return ca == cb;
}

}  // namespace

std::optional<std::string> busy(const fs::path& dir) {
  auto git_dir = read(dir, {"rev-parse", "--absolute-git-dir"});
  if (!git_dir) return std::nullopt;
  // The order matters: a cherry-pick or revert stopped midway can leave both its HEAD file and the
  // sequencer folder, and the more exact name is reported first.
  const std::pair<const char*, const char*> marks[] = {
      {"MERGE_HEAD", "merge"},           {"rebase-merge", "rebase"}, {"rebase-apply", "rebase"},
      {"CHERRY_PICK_HEAD", "cherry-pick"}, {"REVERT_HEAD", "revert"}, {"BISECT_LOG", "bisect"},
      {"sequencer", "cherry-pick or revert sequence"},
  };
  for (auto [entry, what] : marks) {
    std::error_code ec;
    if (fs::symlink_status(fs::path(*git_dir) / entry, ec).type() != fs::file_type::not_found && !ec) return std::string(what);
  }
  return std::nullopt;
}

FResult<std::uint32_t> dirty(const fs::path& dir) {
  auto out = git::read_str(dir, {"status", "--porcelain", "--untracked-files=no"});
  if (!out) return fail_with(ForgeError::git(fmt::format("cannot read the working tree state: {}", out.error())));
  // Counts the lines that are not blank: " M a" and "M  b" give 2. The empty piece after the last
  // newline adds nothing.
  std::uint32_t n = 0;
  std::size_t at = 0;
  while (at <= out->size()) {
    auto end = out->find('\n', at);
    if (end == std::string::npos) end = out->size();
    if (!git::trim(std::string_view(*out).substr(at, end - at)).empty()) ++n;
    at = end + 1;
  }
  return n;
}

std::optional<fs::path> worktree_path(const fs::path& dir, std::uint64_t number) {
  auto name = dir.filename();
  // A path such as "/src/app/" has an empty last component, and "." or ".." name no folder a
  // sibling could be called after.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto parent = dir.parent_path();
  auto folder = git::lossy(name.string());
  for (int i = 1; i <= 20; ++i) {
    auto candidate = parent / (i == 1 ? fmt::format("{}-pr-{}", folder, number) : fmt::format("{}-pr-{}-{}", folder, number, i));
    std::error_code ec;
    // The entry itself is examined, not what it points to, so a dangling symbolic link counts as
    // taken. For number 12 beside "app" the tries run "app-pr-12", "app-pr-12-2" up to
    // "app-pr-12-20".
    auto st = fs::symlink_status(candidate, ec);
    if (ec || st.type() == fs::file_type::not_found) return candidate;
  }
  return std::nullopt;
}

// A head "fix" in the same repository keeps its name; from a fork, number 12 gives "pr/12-fix", or
// plain "pr/12" when the longer name is not a valid ref.
std::string suggest_branch(const CheckoutTarget& t) {
  if (!t.cross_repo && git::valid_ref_name(t.head_ref)) return t.head_ref;
  auto long_name = fmt::format("pr/{}-{}", t.number, t.head_ref);
  if (git::valid_ref_name(long_name)) return long_name;
  return fmt::format("pr/{}", t.number);
}

FResult<Info> info(const CheckoutTarget& t) {
  Info out;
  out.branch = suggest_branch(t);
  // A pull request whose own head is, say, "main" would suggest a name that checkout refuses.
  // Treating it as a fork's turns the suggestion into "pr/12-main"; the reported cross_repo still
  // comes from the original target.
  if (is_protected(t.dir, t.remote, t.base_ref, out.branch)) {
    CheckoutTarget fork = t;
    fork.cross_repo = true;
    out.branch = suggest_branch(fork);
  }
  out.repo_dir = text_of(t.dir);
  out.current = read(t.dir, {"symbolic-ref", "--short", "-q", "HEAD"});
  out.dirty = TRY(dirty(t.dir));
  out.busy = busy(t.dir);
  auto at = tip(t.dir, out.branch);
  if (!at) out.branch_state = "none";
  else if (is_protected(t.dir, t.remote, t.base_ref, out.branch) || !ours(t.dir, t, out.branch)) out.branch_state = "foreign";
  else if (local_diff::commit_id_ok(t.head_sha) && local_diff::has_commit(t.dir, t.head_sha)) {
    // Either id may be the shorter one, so a prefix match in either direction counts as the same
    // commit.
    if (at->starts_with(t.head_sha) || t.head_sha.starts_with(*at)) out.branch_state = "same";
    else if (ancestor(t.dir, *at, t.head_sha)) out.branch_state = "behind";
    else out.branch_state = "diverged";
  } else {
    // Without the head commit in the local clone there is nothing to compare with, and this
    // preview does not fetch it.
    out.branch_state = "unknown";
  }
  if (auto p = worktree_path(t.dir, t.number)) out.worktree_path = text_of(*p);
  out.cross_repo = t.cross_repo;
  return out;
}

// Every refusal comes before the first branch change, and those that need no network come before
// the fetch. The name is trimmed first, so the tests and the git commands see the same text.
FResult<Outcome> checkout(const CheckoutTarget& t, bool worktree, std::string_view requested) {
  std::string name = git::trim(requested);
  if (!valid_name(name)) return fail_with(ForgeError::bad(fmt::format("invalid branch name {}", model::quoted(name))));
  if (is_protected(t.dir, t.remote, t.base_ref, name))
    return fail_with(ForgeError::bad(fmt::format("exists: {} is the base or default branch. Choose another name.", name)));
  // A new worktree leaves the current tree alone, so an unfinished merge or changed files block
  // only a switch in place.
  if (!worktree) {
    if (auto op = busy(t.dir)) return fail_with(ForgeError::bad(fmt::format("busy: A {} is in progress in this repository.", *op)));
    auto n = TRY(dirty(t.dir));
    if (n > 0)
      return fail_with(ForgeError::bad(fmt::format(
          "dirty: {} changed file{}. Commit or stash them first, or check out into a new worktree.", n, n == 1 ? "" : "s")));
  }
  auto facts = local_diff::head_facts(t.style, t.head_sha, t.head_ref, t.head_repo, t.cross_repo);
  // From here on this fetched id is the head that counts; the cached head_sha served only to form
  // what the fetch expects.
  auto sha = TRY(local_diff::fetch_head(t.dir, t.remote, t.style, t.number, facts.expected, facts.source, facts.fork));

  auto current = read(t.dir, {"symbolic-ref", "--short", "-q", "HEAD"});
  // A branch checked out in another worktree cannot be moved from here.
  if (auto list = git::read_str(t.dir, {"worktree", "list", "--porcelain"})) {
    // Each entry lists its "worktree" line before its "branch" line, so the path is remembered
    // until the branch is read. The offsets 9 and 18 are the lengths of the two prefixes.
    std::optional<std::string> path;
    std::size_t at = 0;
    while (at < list->size()) {
      auto end = list->find('\n', at);
      if (end == std::string::npos) end = list->size();
      std::string line = list->substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      at = end + 1;
      if (line.starts_with("worktree ")) path = line.substr(9);
      else if (line.starts_with("branch refs/heads/") && path && line.substr(18) == name) {
        // Being on the branch already is fine when checking out in place. A second worktree cannot
        // share it, so there even the current folder is a conflict.
        if (!worktree && same_path(*path, t.dir)) continue;
        return fail_with(ForgeError::bad(fmt::format("exists: {} is checked out in {}. Choose another name.", name, *path)));
      }
    }
  }
  bool forward = false;
  if (auto existing = tip(t.dir, name)) {
    if (!ours(t.dir, t, name)) return fail_with(ForgeError::bad(fmt::format("exists: Branch {} already exists. Choose another name.", name)));
    if (*existing != sha) {
      // A branch that holds commits the head lacks is left as it is, because moving it would drop
      // them from the branch. One that is merely behind can go forward.
      if (!ancestor(t.dir, *existing, sha))
        return fail_with(ForgeError::bad(fmt::format("diverged: Branch {} exists with other commits. Choose another name.", name)));
      forward = true;
    }
  }
  Outcome out{name, text_of(t.dir), sha, std::nullopt};
  // Creates the branch, moves it forward, or leaves it when it already stands at the head. It must
  // not run for the branch that is checked out here, as git refuses to force-move that one.
  auto place_branch = [&]() -> FResult<void> {
    if (!tip(t.dir, name)) return write(t.dir, {"branch", name, sha}, t.cross_repo);
    if (forward) return write(t.dir, {"branch", "-f", name, sha}, t.cross_repo);
    return {};
  };
  if (worktree) {
    // The folder is settled before the branch is placed, so having no free folder leaves no new
    // branch behind.
    auto folder = worktree_path(t.dir, t.number);
    if (!folder) return fail_with(ForgeError::bad("no free folder next to the repository"));
    TRY(place_branch());
    TRY(write(t.dir, {"worktree", "add", "-q", text_of(*folder), name}, t.cross_repo));
    out.path = text_of(*folder);
  } else if (current && *current == name) {
    // Merging moves the branch, the index and the files together; --ff-only makes git refuse
    // anything but a plain advance.
    if (forward) TRY(write(t.dir, {"merge", "--ff-only", "-q", sha}, t.cross_repo));
  } else {
    TRY(place_branch());
    TRY(write(t.dir, {"switch", "-q", name}, t.cross_repo));
  }
  if (!t.cross_repo && git::valid_ref_name(t.head_ref)) {
    git::RunOpts net;
    net.kind = git::RunKind::Network;
    // Setting an upstream needs the remote-tracking ref, which the fetch of the head may not have
    // made. The "+" lets that ref follow a rewritten branch. A failure in this part does not undo
    // the checkout; the upstream is simply reported as none.
    auto fetched = git::run_env(t.dir, {"fetch", "--no-tags", "--quiet", "--", t.remote,
                                        fmt::format("+refs/heads/{}:refs/remotes/{}/{}", t.head_ref, t.remote, t.head_ref)},
                                net);
    auto up = fmt::format("{}/{}", t.remote, t.head_ref);
    if (fetched && write(t.dir, {"branch", fmt::format("--set-upstream-to={}", up), name}, false)) out.upstream = up;
  }
  return out;
}

namespace {

// Gathers all that both commands need, turning failures into text as it goes. The optional
// key_text receives the context's own form of the key, which pr_checkout later uses to find the
// cached facts.
kivo::Result<CheckoutTarget> target(const shell::Invocation& call, const std::string& key, const std::string& root,
                            const std::string& repo, std::string* key_text = nullptr) {
  if (!call.app) return fail("bad:cannot resolve config dir: no application");
  auto ctx = pr_ctx(*call.app, key);
  if (!ctx) return fail(ctx.error().to_string());
  auto state = call.app->try_state<ForgeState>();
  if (!state) return fail("code hosts are not ready");
  auto forge = ctx->forge(*state);
  auto style = local_diff::style_of(forge.capabilities());
  if (!style) return fail(ForgeError::bad("this code host has no pull request refs").to_string());
  auto meta = meta_of(*state, *ctx);
  if (!meta) return fail(meta.error().to_string());
  auto accounts = accounts::Accounts(ctx->config).list();
  auto local = local_target(*call.app, root, repo, ctx->key, accounts);
  if (!local) return fail(ForgeError::bad("the repository is not in an open project").to_string());
  CheckoutTarget t;
  t.dir = local->dir;
  t.remote = local->remote;
  t.head_ref = meta->head_ref;
  t.base_ref = meta->base_ref;
  t.head_sha = meta->head_sha;
  t.head_repo = meta->head_repo;
  t.number = ctx->key.number;
  t.cross_repo = meta->cross_repo;
  t.style = *style;
  if (key_text) *key_text = ctx->key_text();
  return t;
}

OJson opt(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); }

}  // namespace

kivo::Result<std::string> pr_checkout(const shell::Invocation& call) {
  auto key = TRY(args::need<std::string>(call, "key"));
  auto root = TRY(args::need<std::string>(call, "root"));
  auto repo = TRY(args::need<std::string>(call, "repo"));
  auto mode = TRY(args::need<std::string>(call, "mode"));
  auto branch = TRY(args::need<std::string>(call, "branch"));
  if (mode != "worktree" && mode != "branch") return fail(ForgeError::bad("unknown checkout mode").to_string());
  std::string key_text;
  auto t = TRY(target(call, key, root, repo, &key_text));
  auto done = checkout(t, mode == "worktree", branch);
  if (!done) return fail(done.error().to_string());
  // The fetch found the head the host has now: facts cached for an older head are dropped, so
  // the next preview compares local branches with the head that was just checked out.
  if (auto state = call.app->try_state<ForgeState>()) state->meta.drop_if_moved(key_text, done->sha);
  OJson o = OJson::object();
  o["branch"] = done->branch;
  o["path"] = done->path;
  o["sha"] = done->sha;
  o["upstream"] = opt(done->upstream);
  return o.dump();
}

kivo::Result<std::string> pr_checkout_info(const shell::Invocation& call) {
  auto key = TRY(args::need<std::string>(call, "key"));
  auto root = TRY(args::need<std::string>(call, "root"));
  auto repo = TRY(args::need<std::string>(call, "repo"));
  auto t = TRY(target(call, key, root, repo));
  // A busy repository or a taken name is reported as data here, while an unreadable working tree
  // state makes the whole command fail.
  auto i = info(t);
  if (!i) return fail(i.error().to_string());
  OJson o = OJson::object();
  o["local"] = true;
  o["repoDir"] = i->repo_dir;
  o["current"] = opt(i->current);
  o["dirty"] = i->dirty;
  o["busy"] = opt(i->busy);
  o["branch"] = i->branch;
  o["branchState"] = i->branch_state;
  o["worktreePath"] = opt(i->worktree_path);
  o["crossRepo"] = i->cross_repo;
  return o.dump();
}

}  // namespace kivo::forge::checkout

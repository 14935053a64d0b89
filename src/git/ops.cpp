// The operation executor: every value is checked before git sees it, and file paths
// always follow "--".
#include "git/ops.hpp"

#include <fmt/format.h>

#include "git/checks.hpp"
#include "git/engine.hpp"
#include "git/parse/parse.hpp"
#include "git/paths.hpp"
#include "git/runner.hpp"

namespace kivo::git {
namespace {

using Path = std::filesystem::path;

// Gives back stdout when there is any and otherwise the cleaned stderr, because many git commands
// run with -q print nothing or put their only notice on stderr. A failed run leaves through TRY
// before any text is chosen.
Result<std::string> write_run(const Path& dir, const Args& args) {
  auto out = TRY(run_env(dir, args, RunOpts{std::nullopt, {}, RunKind::Write}));
  std::string text = trim(lossy(out.stdout_bytes));
  if (!text.empty()) return text;
  return clean_stderr(out.stderr_text);
}

// Keeps both streams, since git reports transfers and remote messages on stderr while push
// --porcelain lists the ref results on stdout. Stderr comes first, and the newline is added only
// when both have text.
Result<std::string> network_run(const Path& dir, const Args& args) {
  auto out = TRY(run_env(dir, args, RunOpts{std::nullopt, {}, RunKind::Network}));
  std::string err = clean_stderr(out.stderr_text);
  std::string text = trim(lossy(out.stdout_bytes));
  if (text.empty()) return err;
  if (err.empty()) return text;
  return err + "\n" + text;
}

// Takes args by value because it extends them. An empty list ends the command at "--", which for
// "reset -q HEAD" means the whole index, so callers must decide beforehand what no paths should
// mean.
Result<std::string> path_run(const Path& dir, Args args, const std::vector<std::string>& paths) {
  TRY_VOID(check_paths(paths));
  args.push_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  return write_run(dir, args);
}

// The full hash of the commit `rev` names, or nothing.
std::optional<std::string> commit_of(const Path& dir, const std::string& rev) {
  // The "^{commit}" suffix peels an annotated tag to its commit and makes a blob or tree name
  // fail. A failed run and an empty answer both become nothing, so callers cannot tell them apart.
  auto out = run_simple(dir, {"rev-parse", "--verify", "--quiet", rev + "^{commit}"});
  if (!out) return std::nullopt;
  std::string t = trim(*out);
  if (t.empty()) return std::nullopt;
  return t;
}

Status ref_check(const std::string& name) {
  if (!valid_ref_name(name)) return fail(fmt::format("invalid name: {}", name));
  return {};
}

Status remote_check(const std::string& name) {
  if (!valid_remote_name(name)) return fail(fmt::format("invalid remote name: {}", name));
  return {};
}

// Doubled braces are literal braces in fmt, so index 2 gives "stash@{2}".
std::string stash_name(std::uint32_t index) { return fmt::format("stash@{{{}}}", index); }

// Turns an absent field into an empty string, so that it meets the same check as an empty one. The
// static gives the returned reference something that outlives the call; otherwise it refers into
// the optional passed in.
const std::string& val(const std::optional<std::string>& v) {
  static const std::string empty;
  return v ? *v : empty;
}

// Moves the branch back while index and working tree stay as they are, so the undone changes end
// up staged. The target is op.to if given, else the first parent, else no commit at all.
Result<std::string> undo_commit(const Path& dir, const GitOp& op) {
  auto head = commit_of(dir, "HEAD");
  if (!head) return fail("there is no commit to undo");
  // A guard against undoing a different commit than the caller saw. Both sides are resolved to
  // full hashes first, so an abbreviated hash or a branch name in expect compares correctly; one
  // that does not resolve also stops the undo.
  if (op.expect) {
    TRY_VOID(need_rev(*op.expect));
    auto expected = commit_of(dir, *op.expect);
    if (!expected || *expected != *head)
      return fail(fmt::format("Nothing was undone: HEAD has moved since that commit (it is now {}).", head->substr(0, 7)));
  }
  if (op.to) {
    TRY_VOID(need_rev(*op.to));
    auto to = commit_of(dir, *op.to);
    if (!to) return fail(fmt::format("unknown commit: {}", *op.to));
    return write_run(dir, {"reset", "-q", "--soft", *to, "--"});
  }
  // HEAD~1 follows the first parent, so undoing a merge returns to the branch that was merged into
  // and leaves the merged changes staged.
  if (auto parent = commit_of(dir, "HEAD~1")) return write_run(dir, {"reset", "-q", "--soft", *parent, "--"});
  // A root commit: delete the branch only if it still points there, which leaves it
  // unborn with every change staged.
  auto ref = run_simple(dir, {"symbolic-ref", "-q", "HEAD"});
  // symbolic-ref fails on a detached HEAD, which leaves r empty. Only a name under refs/heads/ may
  // go on to the deletion below.
  std::string r = ref ? trim(*ref) : std::string();
  if (!ref || !r.starts_with("refs/heads/"))
    return fail("HEAD is detached at a commit without a parent: there is nothing to undo");
  return write_run(dir, {"update-ref", "-m", "undo commit", "-d", r, *head});
}

// Has three forms: a known remote with an optional branch, a branch alone that goes to its
// configured upstream, or neither, which leaves the destination to git's configuration.
Result<std::string> push(const Path& dir, const GitOp& op) {
  Args args = {"push", "--no-progress", "--porcelain"};
  if (op.set_upstream) args.push_back("--set-upstream");
  // Unlike plain --force, the lease refuses to overwrite a remote branch that no longer matches
  // the local remote-tracking ref.
  if (op.force) args.push_back("--force-with-lease");
  std::optional<std::string> remote = op.remote;
  // Setting an upstream needs a named remote. With remotes "backup" and "origin" the choice is
  // "origin"; without an "origin" it is the first one listed.
  if (!remote && op.set_upstream) {
    auto remotes = TRY(remotes_impl(dir));
    for (const auto& r : remotes)
      if (r.name == "origin") remote = r.name;
    if (!remote && !remotes.empty()) remote = remotes.front().name;
    if (!remote) return fail("no remote configured");
  }
  if (remote) {
    TRY_VOID(need_remote(*remote));
    args.push_back(*remote);
    if (op.branch) {
      TRY_VOID(need_ref(*op.branch));
      args.push_back(*op.branch);
    } else if (op.set_upstream) {
      // Without a branch in the request the current one is named explicitly. If there is none, the
      // remote is passed alone.
      if (auto current = current_branch(dir)) {
        TRY_VOID(need_ref(*current));
        args.push_back(*current);
      }
    }
  } else if (op.branch) {
    TRY_VOID(need_ref(*op.branch));
    // The upstream may have another name than the local branch, so source and destination are both
    // spelled out: "topic" with the upstream ref refs/heads/main gives
    // "refs/heads/topic:refs/heads/main".
    auto [up_remote, up_ref] = TRY(upstream_of(dir, *op.branch));
    TRY_VOID(need_remote(up_remote));
    args.push_back("--");
    args.push_back(up_remote);
    args.push_back(fmt::format("refs/heads/{}:{}", *op.branch, up_ref));
  }
  return network_run(dir, args);
}

Result<std::string> stash_push(const Path& dir, const GitOp& op) {
  Args args = {"stash", "push", "-q"};
  if (op.include_untracked) args.push_back("--include-untracked");
  if (op.staged) args.push_back("--staged");
  if (op.message) {
    // A message of blanks only counts as none, and git then writes its own "WIP on ..." text,
    // which parse_stashes knows how to split.
    std::string m = trim(*op.message);
    if (!m.empty()) {
      args.push_back("-m");
      args.push_back(m);
    }
  }
  if (!op.paths.empty()) return path_run(dir, args, op.paths);
  // Without paths git stashes by pathspec "." internally, which literal pathspecs break.
  auto out = TRY(run_env(dir, args, RunOpts{std::nullopt, {}, RunKind::Write}, {{"GIT_LITERAL_PATHSPECS", "0"}}));
  return clean_stderr(out.stderr_text);
}

// The accepted state is later used as the git subcommand itself, so this list limits what "abort"
// and "continue" can run.
bool in_progress_state(const std::string& s) {
  return s == "merge" || s == "rebase" || s == "cherry-pick" || s == "revert";
}

}  // namespace

// Compares the tag with each known operation in turn; one that matches nothing reaches the error
// at the end. The reference t points into op, so op must not be moved from while t is in use.
Result<std::string> op_impl(const Path& dir, GitOp op) {
  const std::string& t = op.op;
  if (t == "stage") {
    // -A records deletions as well as new and changed files, with or without paths.
    if (op.paths.empty()) return write_run(dir, {"add", "-A"});
    return path_run(dir, {"add", "-A"}, op.paths);
  }
  if (t == "unstage") {
    TRY_VOID(check_paths(op.paths));
    // Before the first commit HEAD names nothing, so there is no tree to reset the index to. The
    // entries are then removed with rm --cached, which leaves the files on disk.
    if (run_simple(dir, {"rev-parse", "--verify", "--quiet", "HEAD"})) return path_run(dir, {"reset", "-q", "HEAD"}, op.paths);
    if (op.paths.empty()) return write_run(dir, {"rm", "-r", "-q", "--cached", "--", "."});
    return path_run(dir, {"rm", "-r", "-q", "--cached"}, op.paths);
  }
  if (t == "discard") {
    // Both lists empty must stop here, because "clean -f -d" without a path would delete untracked
    // files throughout the directory.
    if (op.paths.empty() && op.untracked.empty()) return fail("nothing to discard");
    // Both lists are checked before either command runs, so a bad untracked path cannot stop the
    // work after tracked files were already restored.
    TRY_VOID(check_paths(op.paths));
    TRY_VOID(check_paths(op.untracked));
    // Checkout without a revision restores from the index, so changes already staged survive a
    // discard.
    if (!op.paths.empty()) TRY(path_run(dir, {"checkout", "-q"}, op.paths));
    if (!op.untracked.empty()) TRY(path_run(dir, {"clean", "-f", "-d", "-q"}, op.untracked));
    return std::string();
  }
  if (t == "commit") {
    std::string message = trim(val(op.message));
    Args args = {"commit"};
    if (op.all) args.push_back("-a");
    if (op.amend) args.push_back("--amend");
    // An empty message is accepted only for an amend, where --no-edit keeps the existing message
    // instead of opening an editor.
    if (message.empty()) {
      if (!op.amend) return fail("commit message is empty");
      args.push_back("--no-edit");
    } else {
      args.push_back("-m");
      args.push_back(message);
    }
    return write_run(dir, args);
  }
  if (t == "checkout") {
    TRY_VOID(need_rev(val(op.target)));
    Args args = {"checkout", "-q"};
    if (op.detach) args.push_back("--detach");
    args.push_back(val(op.target));
    // The closing "--" makes git read the target as a revision even when a file has the same name.
    args.push_back("--");
    return write_run(dir, args);
  }
  if (t == "checkoutTrack") {
    TRY_VOID(need_rev(val(op.remote_branch)));
    TRY_VOID(need_ref(val(op.name)));
    return write_run(dir, {"checkout", "-q", "--track", "-b", val(op.name), val(op.remote_branch), "--"});
  }
  if (t == "branchCreate") {
    TRY_VOID(ref_check(val(op.name)));
    if (op.from) TRY_VOID(need_rev(*op.from));
    // The start point must follow the name and precede the "--" that ends the checkout form.
    // Without it the branch starts at HEAD.
    Args args = op.checkout ? Args{"checkout", "-q", "-b", val(op.name)} : Args{"branch", val(op.name)};
    if (op.from) args.push_back(*op.from);
    if (op.checkout) args.push_back("--");
    return write_run(dir, args);
  }
  if (t == "branchRename") {
    TRY_VOID(ref_check(val(op.from)));
    TRY_VOID(ref_check(val(op.to)));
    return write_run(dir, {"branch", "-m", val(op.from), val(op.to)});
  }
  if (t == "branchDelete") {
    TRY_VOID(ref_check(val(op.name)));
    // -d refuses to delete a branch git considers unmerged; -D deletes it regardless.
    return write_run(dir, {"branch", op.force ? "-D" : "-d", val(op.name)});
  }
  if (t == "branchSetUpstream") {
    TRY_VOID(ref_check(val(op.name)));
    if (!op.upstream) return write_run(dir, {"branch", "--unset-upstream", val(op.name)});
    TRY_VOID(need_rev(*op.upstream));
    return write_run(dir, {"branch", "--set-upstream-to=" + *op.upstream, val(op.name)});
  }
  if (t == "remoteBranchDelete") {
    TRY_VOID(remote_check(val(op.remote)));
    TRY_VOID(ref_check(val(op.branch)));
    // The full ref name keeps a tag with the same name from being matched.
    return network_run(dir, {"push", val(op.remote), "--delete", "refs/heads/" + val(op.branch)});
  }
  if (t == "merge") {
    TRY_VOID(need_rev(val(op.target)));
    Args args = {"merge", "--no-edit"};
    if (op.no_ff) args.push_back("--no-ff");
    args.push_back(val(op.target));
    return write_run(dir, args);
  }
  if (t == "rebase") {
    TRY_VOID(need_rev(val(op.onto)));
    return write_run(dir, {"rebase", val(op.onto)});
  }
  if (t == "abort") {
    if (!in_progress_state(val(op.state))) return fail(fmt::format("cannot abort {}", val(op.state)));
    return write_run(dir, {val(op.state), "--abort"});
  }
  if (t == "continue") {
    if (!in_progress_state(val(op.state))) return fail(fmt::format("cannot continue {}", val(op.state)));
    // "merge --continue" takes no further options and would open an editor, so the merge is
    // concluded by a commit that accepts the prepared message.
    if (val(op.state) == "merge") return write_run(dir, {"commit", "--no-edit"});
    return write_run(dir, {val(op.state), "--continue"});
  }
  if (t == "reset") {
    TRY_VOID(need_rev(val(op.target)));
    const char* mode = op.mode == ResetMode::Soft ? "--soft" : op.mode == ResetMode::Hard ? "--hard" : "--mixed";
    return write_run(dir, {"reset", "-q", mode, val(op.target), "--"});
  }
  if (t == "undoCommit") return undo_commit(dir, op);
  if (t == "remoteAdd" || t == "remoteSetUrl") {
    TRY_VOID(remote_check(val(op.name)));
    TRY_VOID(need_url(val(op.url)));
    return write_run(dir, {"remote", t == "remoteAdd" ? "add" : "set-url", "--", val(op.name), trim(val(op.url))});
  }
  if (t == "remoteRename") {
    TRY_VOID(remote_check(val(op.from)));
    TRY_VOID(remote_check(val(op.to)));
    return write_run(dir, {"remote", "rename", "--", val(op.from), val(op.to)});
  }
  if (t == "remoteRemove") {
    TRY_VOID(remote_check(val(op.name)));
    return write_run(dir, {"remote", "remove", "--", val(op.name)});
  }
  if (t == "fetch") {
    Args args = {"fetch", "--no-progress"};
    if (op.prune) args.push_back("--prune");
    // all wins over a named remote, and a request naming no remote also fetches from all of them.
    if (op.all || !op.remote) {
      args.push_back("--all");
    } else {
      TRY_VOID(need_remote(*op.remote));
      args.push_back(*op.remote);
    }
    return network_run(dir, args);
  }
  if (t == "pull") {
    if (op.remote) TRY_VOID(need_remote(*op.remote));
    if (op.remote && op.branch) TRY_VOID(need_ref(*op.branch));
    // The mode is stated either way, so the user's pull.rebase setting does not decide it and git
    // need not ask how to reconcile diverged branches.
    Args args = {"pull", "--no-progress", "--no-edit", op.rebase ? "--rebase" : "--no-rebase"};
    if (op.remote) {
      args.push_back(*op.remote);
      // The first positional argument of pull is the remote, so a branch is passed only after one.
      if (op.branch) args.push_back(*op.branch);
    }
    return network_run(dir, args);
  }
  if (t == "push") return push(dir, op);
  if (t == "stashPush") return stash_push(dir, op);
  if (t == "stashApply") return write_run(dir, {"stash", "apply", "-q", stash_name(op.index)});
  // Indexes are positions: once stash@{1} is popped or dropped, the former stash@{2} becomes
  // stash@{1}. The list has to be read again before another index is used.
  if (t == "stashPop") return write_run(dir, {"stash", "pop", "-q", stash_name(op.index)});
  if (t == "stashDrop") return write_run(dir, {"stash", "drop", "-q", stash_name(op.index)});
  if (t == "tagCreate") {
    TRY_VOID(ref_check(val(op.name)));
    if (op.target) TRY_VOID(need_rev(*op.target));
    Args args = {"tag"};
    std::string message = trim(val(op.message));
    // A message makes an annotated tag with its own object; without one the tag is just a name for
    // the target, or for HEAD when no target is given.
    if (!message.empty()) args.insert(args.end(), {"-a", "-m", message});
    args.push_back(val(op.name));
    if (op.target) args.push_back(*op.target);
    return write_run(dir, args);
  }
  if (t == "tagDelete") {
    TRY_VOID(ref_check(val(op.name)));
    return write_run(dir, {"tag", "-d", val(op.name)});
  }
  if (t == "tagPush" || t == "tagDeleteRemote") {
    TRY_VOID(remote_check(val(op.remote)));
    TRY_VOID(ref_check(val(op.name)));
    Args args = {"push", "--no-progress", val(op.remote)};
    if (t == "tagDeleteRemote") args.push_back("--delete");
    // The refs/tags/ prefix keeps a branch of the same name out of both the push and the deletion.
    args.push_back("refs/tags/" + val(op.name));
    return network_run(dir, args);
  }
  if (t == "cherryPick") {
    TRY_VOID(need_rev(val(op.sha)));
    return write_run(dir, {"cherry-pick", val(op.sha)});
  }
  if (t == "revert") {
    TRY_VOID(need_rev(val(op.sha)));
    return write_run(dir, {"revert", "--no-edit", val(op.sha)});
  }
  return fail(fmt::format("unknown operation: {}", t));
}

}  // namespace kivo::git

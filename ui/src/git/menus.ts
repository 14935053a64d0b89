/**
 * The questions and menus of the history and reference sections. Each menu is
 * a list of items whose actions ask first where a change is hard to take back,
 * then send one operation through the operation runner.
 */
import { copyWithToast } from "../shell/clipboard";
import type { MenuItem } from "../lib/ContextMenu";
import { backend } from "../native";
import { confirmDialog, errorText, showDialog, toast } from "../shell/stores/ui";
import { checkRefName, checkRemoteName, checkRemoteUrl } from "./model";
import { checkoutOp, checkUpstream, notFullyMerged, shortBranchName } from "./refs";
import { commit, run, usePanel, repoData } from "./stores";
import { repoKey } from "./model";
import type { Branch, Commit, FileGroup, Remote, RepoInfo, Stash, StatusFile, Tag } from "./types";

export interface Where {
  root: string;
  repo: string;
}

/** Asks for one line of text; resolves the trimmed text, or null when cancelled. */
export function promptDialog(o: { title: string; label: string; value?: string; confirmLabel: string; validate?: (v: string) => string | null }): Promise<string | null> {
  return new Promise((resolve) => {
    showDialog({
      kind: "prompt",
      title: o.title,
      label: o.label,
      value: o.value ?? "",
      confirmLabel: o.confirmLabel,
      validate: o.validate,
      onSubmit: (v) => resolve(v.trim()),
      onCancel: () => resolve(null),
    });
  });
}

/** A confirmation shown without the danger styling. */
const plain = (title: string, message: string, confirmLabel: string) => confirmDialog({ title, message, confirmLabel, danger: false });
const dangerous = (title: string, message: string, confirmLabel: string) => confirmDialog({ title, message, confirmLabel, danger: true });

/** Creates a branch (at `from`, or at the current commit) and switches to it. */
export async function createBranch(w: Where, title: string, from: string | null, initial = ""): Promise<boolean> {
  const name = await promptDialog({ title, label: "Branch name", value: initial, confirmLabel: "Create & checkout", validate: checkRefName });
  if (name === null) return false;
  return run(w.root, w.repo, { op: "branchCreate", name, from, checkout: true });
}

/** Creates a tag at a commit (null: HEAD), lightweight unless a message is given. */
export async function createTag(w: Where, target: string | null): Promise<boolean> {
  const name = await promptDialog({
    title: `Create tag at ${target ? target.slice(0, 7) : "HEAD"}`,
    label: "Tag name",
    confirmLabel: "Next",
    validate: checkRefName,
  });
  if (name === null) return false;
  const message = await promptDialog({ title: `Tag ${name}`, label: "Message (leave empty for a lightweight tag)", confirmLabel: "Create tag" });
  if (message === null) return false;
  return run(w.root, w.repo, { op: "tagCreate", name, target, message: message === "" ? null : message }, { success: `Tag ${name} created` });
}

export function commitMenu(w: Where, c: Commit): MenuItem[] {
  const short = c.shortSha || c.sha.slice(0, 7);
  const inRepo = run.bind(null, w.root, w.repo);
  return [
    { id: "copy-sha", label: "Copy SHA", run: () => void copyWithToast(c.sha, "SHA copied") },
    { id: "copy-message", label: "Copy message", run: () => void copyWithToast(c.subject, "Message copied") },
    {
      id: "checkout",
      label: "Checkout (detached)",
      separatorBefore: true,
      run: async () => {
        if (await plain("Checkout commit?", `HEAD will be detached at ${short}.`, "Checkout")) await inRepo({ op: "checkout", target: c.sha, detach: true });
      },
    },
    { id: "branch", label: "Create branch here…", run: () => void createBranch(w, `Create branch at ${short}`, c.sha) },
    { id: "tag", label: "Create tag here…", run: () => void createTag(w, c.sha) },
    {
      id: "cherry-pick",
      label: "Cherry-pick",
      separatorBefore: true,
      run: async () => {
        if (await plain("Cherry-pick commit?", `Apply ${short} "${c.subject}" onto the current branch.`, "Cherry-pick")) await inRepo({ op: "cherryPick", sha: c.sha });
      },
    },
    {
      id: "revert",
      label: "Revert",
      // Reverting a merge needs a parent to be chosen, which this menu does not ask.
      disabled: c.parents.length > 1,
      run: async () => {
        if (await plain("Revert commit?", `Create a new commit that undoes ${short} "${c.subject}".`, "Revert")) await inRepo({ op: "revert", sha: c.sha });
      },
    },
    {
      id: "reset-soft",
      label: "Reset current branch here (soft)",
      separatorBefore: true,
      run: async () => {
        if (await plain("Soft reset?", `Move the current branch to ${short}; changes stay staged.`, "Reset")) await inRepo({ op: "reset", target: c.sha, mode: "soft" });
      },
    },
    {
      id: "reset-hard",
      label: "Reset current branch here (hard)",
      danger: true,
      run: async () => {
        if (await dangerous("Hard reset?", `Move the current branch to ${short} and DISCARD all uncommitted changes. This can't be undone.`, "Hard reset"))
          await inRepo({ op: "reset", target: c.sha, mode: "hard" });
      },
    },
  ];
}

export function checkoutBranch(w: Where, b: Branch, branches: readonly Branch[]): Promise<boolean> {
  return run(w.root, w.repo, checkoutOp(b, branches));
}

/** Deletes a local branch; one that git calls not fully merged is offered a forced delete instead of an error. */
export async function deleteBranch(w: Where, name: string): Promise<boolean> {
  if (!(await dangerous("Delete branch?", `Delete local branch "${name}"?`, "Delete"))) return false;
  let unmerged = false;
  const ok = await run(w.root, w.repo, { op: "branchDelete", name, force: false }, { success: `Deleted ${name}`, onError: (t) => (unmerged = notFullyMerged(t)) });
  if (ok || !unmerged) return ok;
  if (!(await dangerous("Branch not fully merged", `"${name}" has commits that are not merged. Force delete it? They may be lost.`, "Force delete"))) return false;
  return run(w.root, w.repo, { op: "branchDelete", name, force: true }, { success: `Deleted ${name}` });
}

export interface BranchContext {
  branches: readonly Branch[];
  remotes: readonly Remote[];
  /** Opens the Commits section on a revision. */
  showCommits: (rev: string) => void;
}

export function branchMenu(w: Where, b: Branch, ctx: BranchContext): MenuItem[] {
  const inRepo = run.bind(null, w.root, w.repo);
  const current = ctx.branches.find((x) => x.current && !x.isRemote)?.name ?? null;
  const items: MenuItem[] = [];
  if (!b.current) items.push({ id: "checkout", label: b.isRemote ? "Checkout (track)" : "Checkout", run: () => void checkoutBranch(w, b, ctx.branches) });
  items.push({ id: "show-commits", label: "Show commits", run: () => ctx.showCommits(b.name) });
  items.push({ id: "branch-from", label: "Create branch from here…", run: () => void createBranch(w, `Create branch from ${b.name}`, b.name, b.name) });
  if (!b.current && current) {
    items.push(
      {
        id: "merge",
        label: `Merge into ${current}`,
        separatorBefore: true,
        run: async () => {
          if (await plain("Merge branch?", `Merge "${b.name}" into "${current}".`, "Merge")) await inRepo({ op: "merge", target: b.name });
        },
      },
      {
        id: "rebase",
        label: `Rebase ${current} onto this`,
        run: async () => {
          if (await plain("Rebase?", `Rebase "${current}" onto "${b.name}". Commits will be rewritten.`, "Rebase")) await inRepo({ op: "rebase", onto: b.name });
        },
      },
    );
  }
  if (!b.isRemote) {
    items.push({
      id: "push",
      label: b.upstream ? "Push" : "Publish branch",
      separatorBefore: true,
      run: () => void inRepo({ op: "push", branch: b.name, setUpstream: !b.upstream }),
    });
    if (b.current && b.upstream) items.push({ id: "pull", label: "Pull", run: () => void inRepo({ op: "pull" }) });
    items.push({
      id: "force-push",
      label: "Force push (with lease)…",
      disabled: !b.upstream,
      danger: true,
      run: async () => {
        const message = `Overwrite the remote branch "${b.upstream}" with "${b.name}". Remote commits not in your branch will be lost (protected by --force-with-lease).`;
        if (await dangerous("Force push?", message, "Force push")) await inRepo({ op: "push", branch: b.name, force: true });
      },
    });
    items.push({
      id: "upstream",
      label: b.upstream ? "Change upstream…" : "Set upstream…",
      run: async () => {
        const upstream = await promptDialog({
          title: `Upstream of ${b.name}`,
          label: "Remote branch (e.g. origin/main)",
          value: b.upstream ?? `origin/${b.name}`,
          confirmLabel: "Set upstream",
          validate: checkUpstream,
        });
        if (upstream !== null) await inRepo({ op: "branchSetUpstream", name: b.name, upstream });
      },
    });
    if (b.upstream) items.push({ id: "unset-upstream", label: "Unset upstream", run: () => void inRepo({ op: "branchSetUpstream", name: b.name, upstream: null }) });
    items.push({
      id: "rename",
      label: "Rename…",
      run: async () => {
        const to = await promptDialog({ title: `Rename ${b.name}`, label: "New name", value: b.name, confirmLabel: "Rename", validate: checkRefName });
        if (to !== null && to !== b.name) await inRepo({ op: "branchRename", from: b.name, to });
      },
    });
    items.push({ id: "copy-name", label: "Copy name", run: () => void copyWithToast(b.name, "Copied") });
    items.push({ id: "delete", label: "Delete…", danger: true, disabled: b.current, separatorBefore: true, run: () => void deleteBranch(w, b.name) });
  } else {
    const short = shortBranchName(b);
    items.push({ id: "copy-name", label: "Copy name", separatorBefore: true, run: () => void copyWithToast(b.name, "Copied") });
    items.push({
      id: "delete-remote",
      label: "Delete from remote…",
      danger: true,
      disabled: !b.remote,
      run: async () => {
        if (!b.remote) return;
        const ok = await dangerous(
          "Delete remote branch?",
          `Delete "${short}" on remote "${b.remote}"? This affects everyone using the remote.`,
          "Delete remote branch",
        );
        if (ok) await inRepo({ op: "remoteBranchDelete", remote: b.remote, branch: short }, { success: `Deleted ${b.name}` });
      },
    });
  }
  return items;
}

/** Adds a remote, asking its name and address, and fetches it once added. */
export async function addRemote(w: Where): Promise<boolean> {
  const name = await promptDialog({ title: "Add remote", label: "Remote name", value: "origin", confirmLabel: "Next", validate: checkRemoteName });
  if (name === null) return false;
  const url = await promptDialog({ title: `URL of ${name}`, label: "Remote URL", confirmLabel: "Add remote", validate: checkRemoteUrl });
  if (url === null) return false;
  const ok = await run(w.root, w.repo, { op: "remoteAdd", name, url }, { success: `Remote ${name} added` });
  if (ok) await run(w.root, w.repo, { op: "fetch", remote: name });
  return ok;
}

export async function editRemoteUrl(w: Where, r: Remote): Promise<boolean> {
  const url = await promptDialog({ title: `URL of ${r.name}`, label: "Remote URL", value: r.fetchUrl, confirmLabel: "Save", validate: checkRemoteUrl });
  if (url === null || url === r.fetchUrl) return false;
  return run(w.root, w.repo, { op: "remoteSetUrl", name: r.name, url });
}

export function remoteMenu(w: Where, r: Remote): MenuItem[] {
  const inRepo = run.bind(null, w.root, w.repo);
  return [
    { id: "fetch", label: "Fetch", run: () => void inRepo({ op: "fetch", remote: r.name }) },
    { id: "fetch-prune", label: "Fetch & prune", run: () => void inRepo({ op: "fetch", remote: r.name, prune: true }) },
    { id: "pull", label: "Pull current branch from here", run: () => void inRepo({ op: "pull", remote: r.name }) },
    { id: "push", label: "Push current branch here", run: () => void inRepo({ op: "push", remote: r.name, setUpstream: true }) },
    { id: "copy-url", label: "Copy URL", separatorBefore: true, run: () => void copyWithToast(r.fetchUrl, "URL copied") },
    { id: "edit-url", label: "Edit URL…", run: () => void editRemoteUrl(w, r) },
    {
      id: "rename",
      label: "Rename…",
      run: async () => {
        const to = await promptDialog({ title: `Rename remote ${r.name}`, label: "New name", confirmLabel: "Rename", validate: checkRemoteName });
        if (to !== null && to !== r.name) await inRepo({ op: "remoteRename", from: r.name, to });
      },
    },
    {
      id: "remove",
      label: "Remove…",
      danger: true,
      separatorBefore: true,
      run: async () => {
        if (await dangerous("Remove remote?", `Remove "${r.name}" (${r.fetchUrl})? Its remote-tracking branches are deleted locally.`, "Remove"))
          await inRepo({ op: "remoteRemove", name: r.name }, { success: `Removed ${r.name}` });
      },
    },
  ];
}

export async function dropStash(w: Where, s: Stash): Promise<boolean> {
  if (!(await dangerous("Drop stash?", `Delete ${s.name} "${s.message}"? This can't be undone.`, "Drop"))) return false;
  return run(w.root, w.repo, { op: "stashDrop", index: s.index }, { success: `Dropped ${s.name}` });
}

export function stashMenu(w: Where, s: Stash): MenuItem[] {
  const inRepo = run.bind(null, w.root, w.repo);
  return [
    { id: "apply", label: "Apply", run: () => void inRepo({ op: "stashApply", index: s.index }, { success: `Applied ${s.name}` }) },
    { id: "pop", label: "Pop (apply & drop)", run: () => void inRepo({ op: "stashPop", index: s.index }, { success: `Popped ${s.name}` }) },
    { id: "copy-message", label: "Copy message", run: () => void copyWithToast(s.message, "Copied") },
    { id: "drop", label: "Drop…", danger: true, separatorBefore: true, run: () => void dropStash(w, s) },
  ];
}

/** Asks for a stash message and stashes every change (or only the tracked ones). */
export async function stashChanges(w: Where, includeUntracked: boolean): Promise<boolean> {
  const message = await promptDialog({
    title: includeUntracked ? "Stash all changes (incl. untracked)" : "Stash tracked changes",
    label: "Message (optional)",
    confirmLabel: "Stash",
  });
  if (message === null) return false;
  return run(w.root, w.repo, { op: "stashPush", message: message === "" ? null : message, includeUntracked });
}

export function stashChoiceMenu(w: Where): MenuItem[] {
  return [
    { id: "stash-all", label: "Stash all (incl. untracked)…", run: () => void stashChanges(w, true) },
    { id: "stash-tracked", label: "Stash tracked changes…", run: () => void stashChanges(w, false) },
  ];
}

export async function deleteTag(w: Where, t: Tag): Promise<boolean> {
  if (!(await dangerous("Delete tag?", `Delete local tag "${t.name}"?`, "Delete"))) return false;
  return run(w.root, w.repo, { op: "tagDelete", name: t.name }, { success: `Deleted ${t.name}` });
}

export function pushTag(w: Where, t: Tag, remote: string): Promise<boolean> {
  return run(w.root, w.repo, { op: "tagPush", remote, name: t.name }, { success: `Pushed ${t.name} to ${remote}` });
}

export function tagMenu(w: Where, t: Tag, remotes: readonly Remote[], showCommits: (rev: string) => void): MenuItem[] {
  const inRepo = run.bind(null, w.root, w.repo);
  const items: MenuItem[] = [
    {
      id: "checkout",
      label: "Checkout (detached)",
      run: async () => {
        if (await plain("Checkout tag?", `HEAD will be detached at ${t.name}.`, "Checkout")) await inRepo({ op: "checkout", target: t.name, detach: true });
      },
    },
    { id: "show-commits", label: "Show commits", run: () => showCommits(t.name) },
    { id: "branch-from", label: "Create branch from tag…", run: () => void createBranch(w, `Create branch from ${t.name}`, t.name, `${t.name}-branch`) },
    { id: "copy-name", label: "Copy name", run: () => void copyWithToast(t.name, "Copied") },
  ];
  remotes.forEach((r, i) => items.push({ id: `push:${r.name}`, label: `Push to ${r.name}`, separatorBefore: i === 0, run: () => void pushTag(w, t, r.name) }));
  items.push({ id: "delete", label: "Delete…", danger: true, separatorBefore: true, run: () => void deleteTag(w, t) });
  for (const r of remotes) {
    items.push({
      id: `delete:${r.name}`,
      label: `Delete from ${r.name}…`,
      danger: true,
      run: async () => {
        const ok = await dangerous("Delete remote tag?", `Delete tag "${t.name}" on remote "${r.name}"? This affects everyone using the remote.`, "Delete remote tag");
        if (ok) await inRepo({ op: "tagDeleteRemote", remote: r.name, name: t.name }, { success: `Deleted ${t.name} on ${r.name}` });
      },
    });
  }
  return items;
}

/** The menu beside the commit button. */
export function commitBoxMenu(w: Where, o: { amend: boolean; enabled: boolean; hasHead: boolean; hasFiles: boolean }): MenuItem[] {
  const key = repoKey(w.root, w.repo);
  return [
    { id: "amend", label: o.amend ? "✓ Amend last commit" : "Amend last commit", run: () => usePanel.getState().setAmend(key, !o.amend) },
    { id: "commit-push", label: "Commit & push", disabled: !o.enabled, run: () => void commit(w.root, w.repo, "push") },
    { id: "commit-sync", label: "Commit & sync", disabled: !o.enabled, run: () => void commit(w.root, w.repo, "sync") },
    { id: "undo", label: "Undo last commit", separatorBefore: true, disabled: !o.hasHead, run: () => void undoLastCommit(w) },
    { id: "stash", label: "Stash all changes…", disabled: !o.hasFiles, run: () => void stashChanges(w, true) },
  ];
}

/** Removes the last commit, keeping its changes staged, unless the head moved meanwhile. */
export async function undoLastCommit(w: Where): Promise<boolean> {
  const head = repoData(w.root, w.repo).status?.oid ?? null;
  if (!head) return false;
  if (!(await plain("Undo last commit?", "The commit is removed; its changes stay staged.", "Undo commit"))) return false;
  return run(w.root, w.repo, { op: "undoCommit", expect: head }, { success: "Commit undone — its changes are staged" });
}

/** Abandons the merge, rebase, cherry-pick or revert in progress, after asking. */
export async function abortOperation(w: Where, state: string): Promise<boolean> {
  if (!(await dangerous(`Abort ${state}?`, "Your in-progress changes for this operation will be lost.", "Abort"))) return false;
  return run(w.root, w.repo, { op: "abort", state });
}

/** The path a file has inside the project: the repository's folder and the file's path in it. */
export const projectPath = (repo: string, path: string) => (repo ? `${repo}/${path}` : path);

/** Discards tracked changes and deletes untracked files, after asking. */
export async function discardFiles(w: Where, tracked: string[], untracked: string[]): Promise<boolean> {
  const n = tracked.length + untracked.length;
  if (n === 0) return false;
  const onlyUntracked = tracked.length === 0;
  const one = n === 1 ? (tracked[0] ?? untracked[0]!) : null;
  const message = onlyUntracked
    ? one
      ? `Delete ${one}? This can't be undone.`
      : `Delete ${n} untracked files? This can't be undone.`
    : one
      ? `Discard changes to ${one}? This can't be undone.`
      : `Discard changes in ${n} files? This can't be undone.`;
  const ok = await dangerous(onlyUntracked ? "Delete untracked files?" : "Discard changes?", message, onlyUntracked ? "Delete" : "Discard");
  if (!ok) return false;
  return run(w.root, w.repo, { op: "discard", paths: tracked, untracked });
}

/** Opens a project file in the user's editor; the command picks the editor, and a failure is a toast. */
export function openInEditor(root: string, rel: string): void {
  void backend.openInEditor(root, rel, null).catch((e: unknown) => void toast(errorText(e), "error"));
}

/** The menu of a file in the Changes section. */
export function changeFileMenu(w: Where, f: StatusFile, group: FileGroup, openChanges: () => void): MenuItem[] {
  const rel = projectPath(w.repo, f.path);
  const failure = (e: unknown) => void toast(errorText(e), "error");
  const items: MenuItem[] = [
    { id: "open-changes", label: "Open changes", run: openChanges },
    { id: "open-file", label: "Open file in editor", run: () => openInEditor(w.root, rel) },
    { id: "reveal", label: "Show in file manager", run: () => void backend.reveal(w.root, rel).catch(failure) },
  ];
  if (group === "staged") items.push({ id: "unstage", label: "Unstage", separatorBefore: true, run: () => void run(w.root, w.repo, { op: "unstage", paths: [f.path] }) });
  else
    items.push({
      id: "stage",
      label: group === "conflicts" ? "Mark resolved (stage)" : "Stage",
      separatorBefore: true,
      run: () => void run(w.root, w.repo, { op: "stage", paths: [f.path] }),
    });
  if (group === "unstaged" || group === "untracked")
    items.push({
      id: "discard",
      label: group === "untracked" ? "Delete file" : "Discard changes",
      danger: true,
      run: () => void (group === "untracked" ? discardFiles(w, [], [f.path]) : discardFiles(w, [f.path], [])),
    });
  if (group !== "conflicts")
    items.push({
      id: "stash",
      label: "Stash this file",
      run: () => void run(w.root, w.repo, { op: "stashPush", paths: [f.path], includeUntracked: group === "untracked", message: `Stash ${f.path}` }),
    });
  items.push({ id: "copy-path", label: "Copy path", separatorBefore: true, run: () => void copyWithToast(rel, "Path copied") });
  return items;
}

/** The menu of a row in the repository tree. */
export function repoMenu(root: string, r: RepoInfo, openInNewView: () => void): MenuItem[] {
  const inRepo = run.bind(null, root, r.path);
  return [
    { id: "open-new-view", label: "Open in new view", shortcut: "⌥Click", run: openInNewView },
    { id: "fetch", label: "Fetch", separatorBefore: true, run: () => void inRepo({ op: "fetch", all: true }) },
    { id: "pull", label: "Pull", disabled: !r.upstream, run: () => void inRepo({ op: "pull" }) },
    {
      id: "push",
      label: r.upstream ? "Push" : "Publish branch",
      disabled: r.detached,
      run: () => void inRepo(r.upstream ? { op: "push" } : { op: "push", setUpstream: true }),
    },
    // The repository's path inside the project, as the tree names it; "." is the project root.
    { id: "copy-path", label: "Copy path", separatorBefore: true, run: () => void copyWithToast(r.path || ".", "Path copied") },
  ];
}

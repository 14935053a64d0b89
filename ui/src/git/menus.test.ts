import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetRepoStatus } from "./repoStatus";
import { resetToasts, showDialog, useUi, type ConfirmDialog, type PromptDialog } from "../shell/stores/ui";
import { setGitClient } from "./client";
import { addRemote, branchMenu, changeFileMenu, commitBoxMenu, commitMenu, createTag, deleteBranch, discardFiles, remoteMenu, tagMenu, undoLastCommit } from "./menus";
import { sampleClient, sampleRepo, type SampleRepo } from "./sample";
import { loadAll, resetGitStores } from "./stores";
import type { Branch, Commit, GitOp, Tag } from "./types";

const ROOT = "/p/proj";
const W = { root: ROOT, repo: "" };
let repo: SampleRepo;

beforeEach(() => {
  localStorage.clear();
  repo = sampleRepo();
  setGitClient(sampleClient({ "": repo }));
  resetGitStores();
  resetRepoStatus();
  resetToasts();
  useUi.setState({ dialog: null, parkedDialog: null });
});
afterEach(() => setGitClient(null));

const tick = () => new Promise((r) => setTimeout(r, 0));

async function dialog<T extends ConfirmDialog | PromptDialog>(): Promise<T> {
  for (let i = 0; i < 50; i++) {
    const d = useUi.getState().dialog;
    if (d) return d as T;
    await tick();
  }
  throw new Error("no dialog came");
}

/** Answers the shown confirmation; resolves its texts. */
async function confirm(yes = true): Promise<[string, string, string | undefined, boolean | undefined]> {
  const d = await dialog<ConfirmDialog>();
  expect(d.kind).toBe("confirm");
  showDialog(null);
  if (yes) d.onConfirm?.();
  else d.onCancel?.();
  return [d.title, d.message, d.confirmLabel, d.danger];
}

/** Types into the shown prompt; resolves its texts and the validation message of the typed text. */
async function prompt(value: string | null): Promise<{ title: string; label?: string; value?: string; confirm?: string; problem: string | null }> {
  const d = await dialog<PromptDialog>();
  expect(d.kind).toBe("prompt");
  const problem = value === null ? null : (d.validate?.(value) ?? null);
  showDialog(null);
  // A refused text keeps the dialog open in the window; here the test then closes it.
  if (value === null || problem) d.onCancel?.();
  else d.onSubmit?.(value);
  return { title: d.title, label: d.label, value: d.value, confirm: d.confirmLabel, problem };
}

const ops = () => repo.calls.filter((c) => c.name === "op").map((c) => c.args[0] as GitOp);
const toasts = () => useUi.getState().toasts.map((t) => [t.kind, t.message]);
const until = async (check: () => boolean) => {
  for (let i = 0; i < 100 && !check(); i++) await tick();
  expect(check()).toBe(true);
};
const item = (items: { id?: string; label: string }[], id: string) => {
  const found = items.find((i) => i.id === id);
  if (!found) throw new Error(`no item ${id} in ${items.map((i) => i.id).join(", ")}`);
  return found as { label: string; run?: () => void; disabled?: boolean; danger?: boolean };
};

function commitOf(sha: string, parents = 1, subject = "Add login"): Commit {
  return { sha, shortSha: sha.slice(0, 7), parents: Array.from({ length: parents }, (_, i) => `p${i}`), author: "Ada Tester", email: "ada@x", date: 1, committer: "Ada", commitDate: 1, refs: [], subject };
}

describe("the commit menu", () => {
  const c = commitOf("1234567890abcdef1234567890abcdef12345678");

  it.each([
    ["checkout", "Checkout commit?", "HEAD will be detached at 1234567.", "Checkout", false, { op: "checkout", target: c.sha, detach: true }],
    ["cherry-pick", "Cherry-pick commit?", 'Apply 1234567 "Add login" onto the current branch.', "Cherry-pick", false, { op: "cherryPick", sha: c.sha }],
    ["revert", "Revert commit?", 'Create a new commit that undoes 1234567 "Add login".', "Revert", false, { op: "revert", sha: c.sha }],
    ["reset-soft", "Soft reset?", "Move the current branch to 1234567; changes stay staged.", "Reset", false, { op: "reset", target: c.sha, mode: "soft" }],
    [
      "reset-hard",
      "Hard reset?",
      "Move the current branch to 1234567 and DISCARD all uncommitted changes. This can't be undone.",
      "Hard reset",
      true,
      { op: "reset", target: c.sha, mode: "hard" },
    ],
  ])("%s asks %j first and then sends its operation", async (id, title, message, label, danger, op) => {
    item(commitMenu(W, c), id).run!();
    expect(await confirm()).toEqual([title, message, label, danger]);
    await until(() => ops().length === 1);
    expect(ops()[0]).toEqual(op);
  });

  it("a cancelled question sends nothing", async () => {
    item(commitMenu(W, c), "cherry-pick").run!();
    await confirm(false);
    await tick();
    expect(ops()).toEqual([]);
  });

  it("Revert is disabled for a merge commit", () => {
    expect(item(commitMenu(W, commitOf("f".repeat(40), 2)), "revert").disabled).toBe(true);
    expect(item(commitMenu(W, c), "revert").disabled).toBe(false);
  });

  it("Create branch here asks a checked name and creates and checks it out", async () => {
    item(commitMenu(W, c), "branch").run!();
    const bad = await prompt("feature/.x");
    expect(bad).toMatchObject({ title: "Create branch at 1234567", label: "Branch name", confirm: "Create & checkout", problem: 'Path components cannot start with "."' });
    item(commitMenu(W, c), "branch").run!();
    await prompt("  topic  ");
    await until(() => ops().length === 1);
    expect(ops()[0]).toEqual({ op: "branchCreate", name: "topic", from: c.sha, checkout: true });
  });
});

describe("the commit box's menu", () => {
  const labels = ["Amend last commit", "Commit & push", "Commit & sync", "Undo last commit", "Stash all changes…"];
  it.each([
    [{ enabled: true, hasHead: true, hasFiles: true }, []],
    [{ enabled: true, hasHead: true, hasFiles: false }, ["Stash all changes…"]],
    [{ enabled: true, hasHead: false, hasFiles: true }, ["Undo last commit"]],
    [{ enabled: false, hasHead: false, hasFiles: false }, ["Commit & push", "Commit & sync", "Undo last commit", "Stash all changes…"]],
  ])("with %j lists every entry, greying out %j", (has, greyed) => {
    const items = commitBoxMenu(W, { amend: false, ...has });
    expect(items.map((i) => i.label)).toEqual(labels);
    expect(items.filter((i) => i.disabled).map((i) => i.label)).toEqual(greyed);
  });
});

describe("tags", () => {
  it("asks a name, then a message; a blank message makes a lightweight tag", async () => {
    void createTag(W, null);
    expect(await prompt("a..b")).toMatchObject({ title: "Create tag at HEAD", label: "Tag name", confirm: "Next", problem: "Invalid characters" });
    void createTag(W, "abcdef0123456789");
    expect(await prompt("v1.0")).toMatchObject({ title: "Create tag at abcdef0" });
    expect(await prompt("   ")).toMatchObject({ title: "Tag v1.0", label: "Message (leave empty for a lightweight tag)", confirm: "Create tag" });
    await until(() => ops().length === 1);
    expect(ops()[0]).toEqual({ op: "tagCreate", name: "v1.0", target: "abcdef0123456789", message: null });
    await until(() => toasts().some(([, m]) => m === "Tag v1.0 created"));
  });

  it("push goes to every remote by name; deleting one on a remote says where", async () => {
    const t: Tag = { name: "v1", sha: "c".repeat(40), annotated: false, date: 1, message: "m" };
    const items = tagMenu(W, t, [{ name: "up", fetchUrl: "u", pushUrl: "u" }, { name: "origin", fetchUrl: "o", pushUrl: "o" }], () => {});
    expect(items.map((i) => i.label)).toEqual(["Checkout (detached)", "Show commits", "Create branch from tag…", "Copy name", "Push to up", "Push to origin", "Delete…", "Delete from up…", "Delete from origin…"]);
    item(items, "delete:origin").run!();
    expect(await confirm()).toEqual(["Delete remote tag?", 'Delete tag "v1" on remote "origin"? This affects everyone using the remote.', "Delete remote tag", true]);
    await until(() => ops().length === 1);
    expect(ops()[0]).toEqual({ op: "tagDeleteRemote", remote: "origin", name: "v1" });
    item(items, "branch-from").run!();
    expect(await prompt(null)).toMatchObject({ title: "Create branch from v1", value: "v1-branch" });
  });
});

describe("branches", () => {
  const main: Branch = { name: "main", fullName: "refs/heads/main", remote: null, isRemote: false, current: true, sha: "a", upstream: "origin/main", ahead: 0, behind: 0, gone: false, date: 1, subject: "" };
  const topic: Branch = { ...main, name: "topic", fullName: "refs/heads/topic", current: false, upstream: null };
  const remote: Branch = { ...main, name: "origin/feature", fullName: "refs/remotes/origin/feature", remote: "origin", isRemote: true, current: false, upstream: null };
  const ctx = { branches: [main, topic, remote], remotes: [{ name: "origin", fetchUrl: "x", pushUrl: "x" }], showCommits: () => {} };

  it("offers what fits the branch", () => {
    expect(branchMenu(W, main, ctx).map((i) => i.label)).toEqual([
      "Show commits",
      "Create branch from here…",
      "Push",
      "Pull",
      "Force push (with lease)…",
      "Change upstream…",
      "Unset upstream",
      "Rename…",
      "Copy name",
      "Delete…",
    ]);
    // The current branch cannot be deleted, and a branch without an upstream cannot be force pushed.
    expect(branchMenu(W, main, ctx).filter((i) => i.disabled).map((i) => i.label)).toEqual(["Delete…"]);
    const labels = branchMenu(W, topic, ctx).map((i) => i.label);
    expect(labels).toEqual(["Checkout", "Show commits", "Create branch from here…", "Merge into main", "Rebase main onto this", "Publish branch", "Force push (with lease)…", "Set upstream…", "Rename…", "Copy name", "Delete…"]);
    expect(branchMenu(W, topic, ctx).filter((i) => i.disabled).map((i) => i.label)).toEqual(["Force push (with lease)…"]);
    expect(branchMenu(W, remote, ctx).map((i) => i.label)).toEqual(["Checkout (track)", "Show commits", "Create branch from here…", "Merge into main", "Rebase main onto this", "Copy name", "Delete from remote…"]);
  });

  it("Create branch from here asks a name, starting from the branch's own, and starts the branch there", async () => {
    item(branchMenu(W, topic, ctx), "branch-from").run!();
    expect(await prompt("next")).toMatchObject({ title: "Create branch from topic", label: "Branch name", value: "topic", confirm: "Create & checkout" });
    await until(() => ops().length === 1);
    expect(ops()[0]).toEqual({ op: "branchCreate", name: "next", from: "topic", checkout: true });
  });

  it.each([
    ["merge", "Merge branch?", 'Merge "topic" into "main".', "Merge", { op: "merge", target: "topic" }],
    ["rebase", "Rebase?", 'Rebase "main" onto "topic". Commits will be rewritten.', "Rebase", { op: "rebase", onto: "topic" }],
  ])("%s asks first", async (id, title, message, label, op) => {
    item(branchMenu(W, topic, ctx), id).run!();
    expect((await confirm()).slice(0, 3)).toEqual([title, message, label]);
    await until(() => ops().length === 1);
    expect(ops()[0]).toEqual(op);
  });

  it("force push names the upstream and pushes with lease", async () => {
    item(branchMenu(W, main, ctx), "force-push").run!();
    expect(await confirm()).toEqual([
      "Force push?",
      'Overwrite the remote branch "origin/main" with "main". Remote commits not in your branch will be lost (protected by --force-with-lease).',
      "Force push",
      true,
    ]);
    await until(() => ops().length === 1);
    expect(ops()[0]).toEqual({ op: "push", branch: "main", force: true });
  });

  it("the upstream prompt starts at origin/{name} and refuses a blank or an option", async () => {
    item(branchMenu(W, topic, ctx), "upstream").run!();
    expect(await prompt("-f")).toMatchObject({ title: "Upstream of topic", label: "Remote branch (e.g. origin/main)", value: "origin/topic", confirm: "Set upstream", problem: "Enter a remote branch" });
    item(branchMenu(W, topic, ctx), "upstream").run!();
    await prompt("origin/other");
    await until(() => ops().length === 1);
    expect(ops()[0]).toEqual({ op: "branchSetUpstream", name: "topic", upstream: "origin/other" });
  });

  it("renaming to the same name sends nothing", async () => {
    item(branchMenu(W, topic, ctx), "rename").run!();
    expect(await prompt("topic")).toMatchObject({ title: "Rename topic", label: "New name", value: "topic", confirm: "Rename" });
    await tick();
    expect(ops()).toEqual([]);
  });

  it("deleting an unmerged branch asks to force instead of showing the error", async () => {
    repo.branches.set("topic", { at: 1, own: 1, upstream: null });
    const done = deleteBranch(W, "topic");
    expect(await confirm()).toEqual(["Delete branch?", 'Delete local branch "topic"?', "Delete", true]);
    expect(await confirm()).toEqual(["Branch not fully merged", '"topic" has commits that are not merged. Force delete it? They may be lost.', "Force delete", true]);
    expect(await done).toBe(true);
    expect(ops()).toEqual([
      { op: "branchDelete", name: "topic", force: false },
      { op: "branchDelete", name: "topic", force: true },
    ]);
    expect(repo.branches.has("topic")).toBe(false);
    expect(toasts()).toEqual([["success", "Deleted topic"]]);
  });

  it("deleting a merged branch needs one question", async () => {
    repo.branches.set("topic", { at: 1, own: 0, upstream: null });
    const done = deleteBranch(W, "topic");
    await confirm();
    expect(await done).toBe(true);
    expect(ops()).toEqual([{ op: "branchDelete", name: "topic", force: false }]);
  });

  it("deleting a remote branch names the remote and the short name", async () => {
    item(branchMenu(W, remote, ctx), "delete-remote").run!();
    expect(await confirm()).toEqual(["Delete remote branch?", 'Delete "feature" on remote "origin"? This affects everyone using the remote.', "Delete remote branch", true]);
    await until(() => ops().length === 1);
    expect(ops()[0]).toEqual({ op: "remoteBranchDelete", remote: "origin", branch: "feature" });
  });
});

describe("remotes", () => {
  it("adding asks the name and the address, then fetches the new remote", async () => {
    const done = addRemote(W);
    expect(await prompt("-x")).toMatchObject({ title: "Add remote", label: "Remote name", value: "origin", confirm: "Next", problem: 'Use letters, digits, "-", "_" or "."' });
    const again = addRemote(W);
    await prompt("upstream");
    expect(await prompt("has space")).toMatchObject({ title: "URL of upstream", label: "Remote URL", confirm: "Add remote", problem: "Invalid URL" });
    expect(await done).toBe(false);
    expect(await again).toBe(false);
    const third = addRemote(W);
    await prompt("upstream");
    await prompt("/srv/git/up.git");
    expect(await third).toBe(true);
    expect(ops()).toEqual([
      { op: "remoteAdd", name: "upstream", url: "/srv/git/up.git" },
      { op: "fetch", remote: "upstream" },
    ]);
    expect(toasts()[0]).toEqual(["success", "Remote upstream added"]);
  });

  it("remove, rename and a URL left unchanged", async () => {
    repo.remotes.set("origin", "/a.git");
    const r = { name: "origin", fetchUrl: "/a.git", pushUrl: "/a.git" };
    item(remoteMenu(W, r), "edit-url").run!();
    expect(await prompt("/a.git")).toMatchObject({ title: "URL of origin", label: "Remote URL", value: "/a.git", confirm: "Save" });
    item(remoteMenu(W, r), "rename").run!();
    const renaming = await prompt("main-remote");
    expect(renaming).toMatchObject({ title: "Rename remote origin", label: "New name", confirm: "Rename" });
    expect(renaming.value ?? "").toBe("");
    await until(() => ops().length === 1);
    item(remoteMenu(W, r), "remove").run!();
    expect(await confirm()).toEqual(["Remove remote?", 'Remove "origin" (/a.git)? Its remote-tracking branches are deleted locally.', "Remove", true]);
    await until(() => ops().length === 2);
    expect(ops()).toEqual([
      { op: "remoteRename", from: "origin", to: "main-remote" },
      { op: "remoteRemove", name: "origin" },
    ]);
  });
});

describe("the Changes section's files", () => {
  it.each([
    [["a.ts"], [], "Discard changes?", "Discard changes to a.ts? This can't be undone.", "Discard"],
    [["a.ts", "b.ts"], ["n.md"], "Discard changes?", "Discard changes in 3 files? This can't be undone.", "Discard"],
    [[], ["n.md"], "Delete untracked files?", "Delete n.md? This can't be undone.", "Delete"],
    [[], ["n.md", "m.md"], "Delete untracked files?", "Delete 2 untracked files? This can't be undone.", "Delete"],
  ])("discarding %j and %j asks %j", async (tracked, untracked, title, message, label) => {
    const done = discardFiles(W, tracked, untracked);
    expect(await confirm()).toEqual([title, message, label, true]);
    await done;
    expect(ops()).toEqual([{ op: "discard", paths: tracked, untracked }]);
  });

  const file = { path: "src/a.ts", origPath: null, x: "M", y: "M", kind: "changed" as const, submodule: false };
  it.each([
    ["staged", ["Open changes", "Open file in editor", "Show in file manager", "Unstage", "Stash this file", "Copy path"]],
    ["unstaged", ["Open changes", "Open file in editor", "Show in file manager", "Stage", "Discard changes", "Stash this file", "Copy path"]],
    ["untracked", ["Open changes", "Open file in editor", "Show in file manager", "Stage", "Delete file", "Stash this file", "Copy path"]],
    ["conflicts", ["Open changes", "Open file in editor", "Show in file manager", "Mark resolved (stage)", "Copy path"]],
  ] as const)("a %s file's menu", (group, labels) => {
    expect(changeFileMenu(W, file, group, () => {}).map((i) => i.label)).toEqual(labels);
  });

  it("stashing one untracked file keeps it alone in the stash", async () => {
    item(changeFileMenu({ root: ROOT, repo: "" }, { ...file, kind: "untracked", x: "?", y: "?" }, "untracked", () => {}), "stash").run!();
    await until(() => ops().length === 1);
    expect(ops()[0]).toEqual({ op: "stashPush", paths: ["src/a.ts"], includeUntracked: true, message: "Stash src/a.ts" });
  });

  it("Undo last commit asks, then undoes only while the head is the one shown", async () => {
    await loadAll(ROOT, "");
    const head = repo.head.at(-1)!.commit.sha;
    const done = undoLastCommit(W);
    expect(await confirm()).toEqual(["Undo last commit?", "The commit is removed; its changes stay staged.", "Undo commit", false]);
    expect(await done).toBe(true);
    expect(ops()).toEqual([{ op: "undoCommit", expect: head }]);
  });
});

import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { registerBuiltinApps } from "../../shell/apps/builtins";
import { useProjects } from "../../shell/stores/projects";
import { resetRepoStatus } from "../repoStatus";
import { columnKey, noteMeasured, resetColumns } from "../../shell/stage/columns";
import { resetToasts, useUi } from "../../shell/stores/ui";
import { setGitClient } from "../client";
import { sampleClient, sampleRepo, type SampleRepo } from "../sample";
import { EMPTY_DATA, resetGitStores, usePanel, useRepoData } from "../stores";
import { relativeDate, repoKey } from "../model";
import type { GitStatus } from "../types";
import GitApp from "./App";
import { Commits } from "./Sections";
import { DiffPane } from "./DiffPane";

const ROOT = "/p/proj";
let repo: SampleRepo;

beforeEach(() => {
  localStorage.clear();
  repo = sampleRepo();
  setGitClient(sampleClient({ "": repo }));
  resetGitStores();
  resetRepoStatus();
  resetToasts();
  useUi.setState({ dialog: null, parkedDialog: null });
  useProjects.setState({ activeRoot: ROOT });
  registerBuiltinApps();
  resetColumns();
  noteMeasured(columnKey("git", "stage"), 1200);
});
afterEach(() => {
  cleanup();
  setGitClient(null);
});

function present<T extends Element>(el: T | null | undefined): T {
  expect(el).toBeTruthy();
  return el!;
}

const section = (container: HTMLElement, id: string) => container.querySelector(`[data-section="${id}"]`) as HTMLElement;

it("a click on a commit shows its details and files; a file opens the commit's diff", async () => {
  const { container } = render(<GitApp viewId="git-1" visible />);
  const row = await waitFor(() => {
    const el = container.querySelector("[data-commit] [aria-expanded]");
    expect(el).not.toBeNull();
    return el as HTMLElement;
  });
  const sha = repo.head[0]!.commit.sha;
  fireEvent.click(row);
  const details = await waitFor(() => {
    const el = container.querySelector(`[data-commit-details="${sha}"]`);
    expect(el?.querySelector("[data-change-file]")).not.toBeNull();
    return el as HTMLElement;
  });
  expect(details.textContent).toContain("<sample@example.invalid>");
  expect(details.textContent).toContain(sha.slice(0, 12));
  expect(details.textContent).not.toContain("merge of");
  expect(within(details).getByText("README.md").closest("[data-change-file]")?.textContent).toContain("+1 −0");
  fireEvent.click(within(details).getByText("README.md"));
  await screen.findByTestId("diff-view");
  expect(repo.calls.filter((c) => c.name === "diff").at(-1)?.args[0]).toEqual({ kind: "commit", sha, path: "README.md" });
  // A second click closes the details again.
  fireEvent.click(row);
  expect(container.querySelector("[data-commit-details]")).toBeNull();
});

it("the branch filter shows above eight branches, opens remote groups while typing and closes them when cleared", async () => {
  for (let i = 0; i < 8; i++) repo.branches.set(`topic-${i}`, { at: 1, own: 0, upstream: null });
  repo.branches.set("feature/login", { at: 1, own: 0, upstream: null });
  repo.remotes.set("origin", "/srv/origin.git");
  repo.remoteBranches.set("origin/feature/login", 1);
  repo.remoteBranches.set("origin/main", 1);
  const { container } = render(<GitApp viewId="git-1" visible />);
  const filter = await waitFor(() => {
    const el = section(container, "branches").querySelector("[data-testid=branch-filter]");
    expect(el).not.toBeNull();
    return el as HTMLInputElement;
  });
  const branches = section(container, "branches");
  const group = branches.querySelector('[data-remote-group="origin"] button') as HTMLElement;
  expect(group.getAttribute("aria-expanded")).toBe("false");
  expect(branches.querySelectorAll("[data-remote-branch]").length).toBe(0);
  fireEvent.change(filter, { target: { value: "LOGIN" } });
  expect([...branches.querySelectorAll("[data-branch]")].map((e) => (e as HTMLElement).dataset.branch)).toEqual(["feature/login", "origin/feature/login"]);
  fireEvent.change(filter, { target: { value: "nothing-like-it" } });
  expect(branches.textContent).toContain("No local branches match.");
  fireEvent.change(filter, { target: { value: "" } });
  expect(branches.querySelectorAll("[data-remote-branch]").length).toBe(0);
  // Opened by hand, the group stays open after filtering.
  fireEvent.click(branches.querySelector('[data-remote-group="origin"] button') as HTMLElement);
  expect(branches.querySelectorAll("[data-remote-branch]").length).toBe(2);
  fireEvent.change(filter, { target: { value: "x" } });
  fireEvent.change(filter, { target: { value: "" } });
  expect(branches.querySelectorAll("[data-remote-branch]").length).toBe(2);
});

it("no filter with eight branches or fewer", async () => {
  for (let i = 0; i < 7; i++) repo.branches.set(`topic-${i}`, { at: 1, own: 0, upstream: null });
  const { container } = render(<GitApp viewId="git-1" visible />);
  await waitFor(() => expect(section(container, "branches").querySelectorAll("[data-branch]").length).toBe(8));
  expect(container.querySelector("[data-testid=branch-filter]")).toBeNull();
});

it("Show commits opens the history of a branch, and Back returns to the current one", async () => {
  repo.branches.set("topic", { at: 1, own: 0, upstream: null });
  usePanel.getState().setOpen("commits", false);
  const { container } = render(<GitApp viewId="git-1" visible />);
  const row = await waitFor(() => {
    const el = section(container, "branches").querySelector('[data-branch="topic"]');
    expect(el).not.toBeNull();
    return el as HTMLElement;
  });
  fireEvent.contextMenu(row);
  fireEvent.click((await screen.findAllByRole("menuitem")).find((m) => m.textContent === "Show commits")!);
  await waitFor(() => expect(section(container, "commits").querySelector("header")?.textContent).toContain("Commits · topic"));
  expect(usePanel.getState().open.commits).toBe(true);
  const showing = screen.getByTestId("showing-rev");
  expect(showing.firstChild?.textContent).toBe("Showing topic");
  expect(within(showing).getByRole("button").textContent).toBe("current branch");
  expect(repo.calls.filter((c) => c.name === "log").at(-1)?.args[0]).toMatchObject({ rev: "topic", skip: 0 });
  fireEvent.click(screen.getByText("Back to current branch"));
  await waitFor(() => expect(section(container, "commits").querySelector("header")?.textContent).not.toContain("·"));
});

it("double-clicking another branch checks it out", async () => {
  repo.branches.set("topic", { at: 1, own: 0, upstream: null });
  const { container } = render(<GitApp viewId="git-1" visible />);
  const row = await waitFor(() => present(section(container, "branches").querySelector<HTMLElement>('[data-branch="topic"]')));
  fireEvent.doubleClick(row);
  await waitFor(() => expect(repo.branch).toBe("topic"));
  await waitFor(() => expect(section(container, "branches").querySelector('[data-branch="topic"]')?.textContent).toContain("✓"));
});

it("a remote row lists its branches; an empty list of remotes offers to add one", async () => {
  usePanel.getState().setOpen("remotes", true);
  const { container, unmount } = render(<GitApp viewId="git-1" visible />);
  await waitFor(() => expect(section(container, "remotes").textContent).toContain("No remotes. Add one"));
  fireEvent.click(within(section(container, "remotes")).getByText("Add one"));
  await waitFor(() => expect(useUi.getState().dialog?.title).toBe("Add remote"));
  unmount();
  useUi.setState({ dialog: null });
  repo.remotes.set("origin", "/srv/origin.git");
  const view = render(<GitApp viewId="git-1" visible />);
  const row = await waitFor(() => present(view.container.querySelector<HTMLElement>('[data-remote="origin"] [aria-expanded]')));
  fireEvent.click(row);
  expect(view.container.querySelector('[data-remote="origin"]')?.textContent).toContain("No branches fetched yet.");
});

const sampleStatus = (): GitStatus => ({ branch: "main", detached: false, oid: null, upstream: null, ahead: 0, behind: 0, stashes: 0, state: null, files: [] });

it.each([
  ["a history still loading", { status: sampleStatus(), logLoading: true, error: null }, "No commits yet."],
  ["a history loaded empty", { status: sampleStatus(), logDone: true, error: null }, "No commits yet."],
  ["no status, with its error", { status: null, error: "fatal: not a git repository" }, "fatal: not a git repository"],
])("an empty history with %s reads as the repository's state", (_name, record, want) => {
  useRepoData.setState({ byKey: { [repoKey(ROOT, "")]: { ...EMPTY_DATA, ...record } } });
  const { container } = render(<Commits root={ROOT} repo="" openDiff={() => {}} />);
  expect(section(container, "commits").textContent).toContain(want);
  expect(section(container, "commits").textContent).not.toContain("Loading…");
});

// What the section headers, the branch line and a commit row offer, by the repository's state.
const headerActions = (container: HTMLElement, id: string) => [...section(container, id).querySelector("header")!.querySelectorAll("button")].slice(1).map((b) => [b.textContent, b.disabled]);
it.each([
  ["a clean repository with a commit", { "README.md": "# Sample\n" }, false, { stashes: [], tags: [["Create tag at HEAD…", false]] }],
  ["a repository with a change", { "README.md": "# Sample\n" }, true, { stashes: [["Stash changes…", false]], tags: [["Create tag at HEAD…", false]] }],
  ["a repository without commits", {}, true, { stashes: [["Stash changes…", false]], tags: [] }],
])("%s: the stash and tag sections offer only what applies", async (_name, files, changed, want) => {
  repo = sampleRepo(files);
  if (changed) repo.work.set("new.txt", "new\n");
  setGitClient(sampleClient({ "": repo }));
  usePanel.getState().setAllOpen(true);
  const { container } = render(<GitApp viewId="git-1" visible />);
  await waitFor(() => expect(useRepoData.getState().byKey[repoKey(ROOT, "")]?.status?.files.length).toBe(changed ? 1 : 0));
  await waitFor(() => expect(headerActions(container, "stashes")).toEqual(want.stashes));
  expect(headerActions(container, "tags")).toEqual(want.tags);
});

it.each([
  [0, 0, "Sync"],
  [2, 0, "Sync ↑2"],
  [0, 3, "Sync ↓3"],
  [2, 3, "Sync ↑2 ↓3"],
])("the branch line's Sync button with %i ahead and %i behind reads %j", async (ahead, behind, label) => {
  const client = sampleClient({ "": repo });
  setGitClient({ ...client, status: async (root, r) => ({ ...(await client.status(root, r)), upstream: "origin/main", ahead, behind }) });
  const { container } = render(<GitApp viewId="git-1" visible />);
  const button = await waitFor(() => present(container.querySelector<HTMLButtonElement>('[data-testid="branch-line"] button[title="Sync (pull, then push)"]')));
  expect(button.textContent).toBe(label);
});

it("a commit row shows no buttons of its own: its actions are in its menu", async () => {
  const { container } = render(<GitApp viewId="git-1" visible />);
  const row = await waitFor(() => present(container.querySelector<HTMLElement>("[data-commit] [aria-expanded]")));
  expect([...row.querySelectorAll("button")].map((b) => b.getAttribute("aria-label"))).toEqual([]);
  // The menu is the row's context menu.
  fireEvent.contextMenu(row);
  expect((await screen.findAllByRole("menuitem")).map((m) => m.textContent)).toContain("Copy SHA");
});

it("a change group's title is a plain heading, its files always listed", async () => {
  repo.work.set("new.txt", "new\n");
  const { container } = render(<GitApp viewId="git-1" visible />);
  const group = await waitFor(() => present(container.querySelector<HTMLElement>('[data-group-list="untracked"]')));
  expect(group.querySelector("[aria-expanded]")).toBeNull();
  expect(group.querySelector("[data-group-title]")?.textContent).toBe("Untracked 1");
  expect(group.querySelectorAll("[data-file]").length).toBe(1);
});

it.each([
  ["a text change", "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-old\n+new\n", "+1 −1"],
  ["a binary file", "diff --git a/logo.png b/logo.png\nBinary files a/logo.png and b/logo.png differ\n", "+0 −0"],
  ["a mode change", "diff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 100755\n", "+0 −0"],
])("the diff header counts the lines of %s, zero included", async (_name, text, stats) => {
  const client = sampleClient({ "": repo });
  setGitClient({ ...client, diff: async () => ({ text, truncated: false }) });
  render(<DiffPane target={{ root: ROOT, repo: "", spec: { kind: "worktree", path: "a.txt" }, title: "a.txt", group: "unstaged" }} onClose={() => {}} />);
  expect((await screen.findByTestId("diff-stats")).textContent).toBe(stats);
});

// The Changes section offers both actions on a clean tree as well; pressing one there changes
// nothing, and a refusal from git is its own error toast.
it.each([
  ["Stage all", null, "", []],
  ["Stash all changes…", "Stash all changes (incl. untracked)", "", []],
  ["Stash all changes…", "Stash all changes (incl. untracked)", "You do not have the initial commit yet", ["You do not have the initial commit yet"]],
] as const)("%s on a clean tree (prompt %j, git refusing with %j)", async (label, prompt, refusal, toasts) => {
  const sent: unknown[] = [];
  const client = sampleClient({ "": repo });
  setGitClient({
    ...client,
    op: async (root, r, op) => {
      sent.push(op);
      if (op.op !== "stashPush") return client.op(root, r, op);
      if (refusal) throw new Error(refusal);
      return "";
    },
  });
  const { container } = render(<GitApp viewId="git-1" visible />);
  await screen.findByText("No changes — working tree clean.");
  const button = present(within(section(container, "changes").querySelector("header")!).getByRole("button", { name: label }) as HTMLButtonElement);
  expect(button.disabled).toBe(false);
  fireEvent.click(button);
  if (prompt) {
    const d = await waitFor(() => {
      const x = useUi.getState().dialog;
      expect(x?.kind).toBe("prompt");
      return x as Extract<typeof x, { kind: "prompt" }>;
    });
    expect(d.title).toBe(prompt);
    useUi.setState({ dialog: null });
    d.onSubmit?.("");
  }
  await waitFor(() => expect(sent).toEqual([label === "Stage all" ? { op: "stage", paths: [] } : { op: "stashPush", message: null, includeUntracked: true }]));
  await waitFor(() => expect(useUi.getState().toasts.filter((t) => t.kind === "error").map((t) => t.message)).toEqual(toasts));
  expect(screen.getByText("No changes — working tree clean.")).toBeTruthy();
  expect(useUi.getState().toasts.filter((t) => t.kind === "success")).toEqual([]);
});

// Each kind of row carries the buttons it is given, reading their own words; everything else a
// row can do is in its context menu. Rows carry no tooltip beyond the ones they are given.
describe("the buttons of each kind of row", () => {
  const stash = { index: 0, name: "stash@{0}", sha: "5".repeat(40), date: 1_700_000_000, message: "wip notes", branch: "main" };
  const conflict = { path: "both.txt", origPath: null, x: "U", y: "U", kind: "conflict", submodule: false } as const;
  const setUp = (withRemote: boolean) => {
    repo.branches.set("topic", { at: 1, own: 0, upstream: null });
    repo.tags.set("v1", { at: 1, message: null });
    if (withRemote) {
      repo.remotes.set("origin", "/srv/origin.git");
      repo.remoteBranches.set("origin/main", 1);
    }
    repo.work.set("src/app.ts", "export const x = 2;\n");
    repo.index.set("README.md", "# Sample, staged\n");
    repo.work.set("README.md", "# Sample, staged\n");
    repo.work.set("notes.txt", "new\n");
    const client = sampleClient({ "": repo });
    setGitClient({
      ...client,
      status: async (root, r) => {
        const s = await client.status(root, r);
        return { ...s, files: [...s.files, conflict] };
      },
      stashes: async () => [stash],
    });
    usePanel.getState().setAllOpen(true);
  };
  const buttons = (row: Element) => [...row.querySelectorAll("button")].map((b) => [b.textContent, b.getAttribute("aria-label")]);
  const words = (...labels: string[]) => labels.map((l) => [l, l]);

  it.each([
    ["the current branch", '[data-section="branches"] [data-branch="main"]', []],
    ["another branch", '[data-section="branches"] [data-branch="topic"]', []],
    ["a remote branch", '[data-section="branches"] [data-branch="origin/main"]', []],
    ["a remote", '[data-remote="origin"] > div', [...words("Fetch", "Edit URL"), ["⋯", "More actions"]]],
    ["a stash", '[data-stash="0"] > div', words("Apply", "Pop", "Drop")],
    ["a tag", '[data-tag="v1"]', words("Push tag")],
    ["a commit", "[data-commit] > div", []],
    // A changed file's stage toggle is a glyph, so the row's middle stays its name in the side panel.
    ["a conflicted file", '[data-file="both.txt"][data-group="conflicts"]', [...words("Open file"), ["+", "Mark resolved"]]],
    ["a staged file", '[data-file="README.md"][data-group="staged"]', [...words("Open file"), ["−", "Unstage"]]],
    ["a changed file", '[data-file="src/app.ts"][data-group="unstaged"]', [...words("Open file", "Discard changes"), ["+", "Stage"]]],
    ["an untracked file", '[data-file="notes.txt"][data-group="untracked"]', [...words("Open file", "Delete file"), ["+", "Stage"]]],
  ])("%s", async (_kind, css, want) => {
    setUp(true);
    const { container } = render(<GitApp viewId="git-1" visible />);
    // The remote's branches show once its group is opened.
    const group = await waitFor(() => present(container.querySelector<HTMLElement>('[data-remote-group="origin"] button')));
    if (group.getAttribute("aria-expanded") === "false") fireEvent.click(group);
    const row = await waitFor(() => present(container.querySelector(css)));
    expect(buttons(row)).toEqual(want);
  });

  it("a branch, a stash and a tag row show their parts, with no other words", async () => {
    setUp(true);
    const { container } = render(<GitApp viewId="git-1" visible />);
    const branch = await waitFor(() => present(container.querySelector<HTMLElement>('[data-section="branches"] [data-branch="topic"]')));
    expect(branch.title).toBe("");
    expect([...branch.querySelectorAll("[title]")]).toEqual([]);
    const stashRow = await waitFor(() => present(container.querySelector<HTMLElement>('[data-stash="0"] > div')));
    expect(stashRow.title).toBe("");
    expect([...stashRow.querySelectorAll(":scope > span")].map((e) => e.textContent)).toEqual(["wip notes", "main", relativeDate(stash.date)]);
    const tag = await waitFor(() => present(container.querySelector<HTMLElement>('[data-tag="v1"]')));
    expect(tag.textContent).not.toMatch(/Delete|⋯/);
  });

  it("a tag row without a remote offers no push; its menu still opens on a right click", async () => {
    setUp(false);
    const { container } = render(<GitApp viewId="git-1" visible />);
    const row = await waitFor(() => present(container.querySelector<HTMLElement>('[data-tag="v1"]')));
    expect(buttons(row)).toEqual([]);
    fireEvent.contextMenu(row);
    expect((await screen.findAllByRole("menuitem")).map((m) => m.textContent)).toContain("Delete…");
  });

  it.each([
    ["a branch", '[data-section="branches"] [data-branch="topic"]', "Show commits"],
    ["a tag", '[data-tag="v1"]', "Create branch from tag…"],
  ])("the menu of %s is its context menu", async (_kind, css, entry) => {
    setUp(true);
    const { container } = render(<GitApp viewId="git-1" visible />);
    fireEvent.contextMenu(await waitFor(() => present(container.querySelector<HTMLElement>(css))));
    expect((await screen.findAllByRole("menuitem")).map((m) => m.textContent)).toContain(entry);
  });
});

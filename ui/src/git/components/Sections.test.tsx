import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { registerBuiltinApps } from "../../shell/apps/builtins";
import { useProjects } from "../../shell/stores/projects";
import { resetRepoStatus } from "../repoStatus";
import { columnKey, noteMeasured, resetColumns } from "../../shell/stage/columns";
import { resetToasts, useUi } from "../../shell/stores/ui";
import { setGitClient } from "../client";
import { sampleClient, sampleRepo, type SampleRepo } from "../sample";
import { EMPTY_DATA, resetGitStores, usePanel, useRepoData } from "../stores";
import { fullDate, repoKey } from "../model";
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
  fireEvent.click(within(row).getByLabelText("Show commits"));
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

// What the section headers offer, and which of their actions are greyed out, by the repository's state.
const headerActions = (container: HTMLElement, id: string) => [...section(container, id).querySelector("header")!.querySelectorAll("button")].slice(1).map((b) => [b.textContent, b.disabled]);
it.each([
  [
    "a clean repository with a commit",
    { "README.md": "# Sample\n" },
    false,
    { changes: [["Stash all changes…", false], ["Stage all", false]], stashes: [["Stash changes…", true]], tags: [["Create tag at HEAD…", false]] },
  ],
  [
    "a repository with a change",
    { "README.md": "# Sample\n" },
    true,
    { changes: [["Stash all changes…", false], ["Stage all", false]], stashes: [["Stash changes…", false]], tags: [["Create tag at HEAD…", false]] },
  ],
  [
    "a repository without commits",
    {},
    true,
    { changes: [["Stash all changes…", false], ["Stage all", false]], stashes: [["Stash changes…", false]], tags: [["Create tag at HEAD…", true]] },
  ],
])("%s: the section headers grey out what does not apply", async (_name, files, changed, want) => {
  repo = sampleRepo(files);
  if (changed) repo.work.set("new.txt", "new\n");
  setGitClient(sampleClient({ "": repo }));
  usePanel.getState().setAllOpen(true);
  const { container } = render(<GitApp viewId="git-1" visible />);
  await waitFor(() => expect(useRepoData.getState().byKey[repoKey(ROOT, "")]?.status?.files.length).toBe(changed ? 1 : 0));
  await waitFor(() => expect(headerActions(container, "stashes")).toEqual(want.stashes));
  expect(headerActions(container, "tags")).toEqual(want.tags);
  expect(headerActions(container, "changes")).toEqual(want.changes);
});

it("on a clean tree the Changes section's actions still act: Stage all stages with no paths, Stash all changes… asks for its message", async () => {
  const { container } = render(<GitApp viewId="git-1" visible />);
  await screen.findByText("No changes — working tree clean.");
  const header = within(section(container, "changes").querySelector("header")!);
  const before = repo.calls.filter((c) => c.name === "op").length;
  fireEvent.click(header.getByRole("button", { name: "Stage all" }));
  await waitFor(() => expect(repo.calls.filter((c) => c.name === "op").length).toBe(before + 1));
  fireEvent.click(header.getByRole("button", { name: "Stash all changes…" }));
  await waitFor(() => expect(useUi.getState().dialog).not.toBeNull());
});

it.each([
  [0, 0, "Sync"],
  [2, 0, "↓0 ↑2"],
  [0, 3, "↓3 ↑0"],
  [2, 3, "↓3 ↑2"],
])("the branch line's Sync button with %i ahead and %i behind reads %j", async (ahead, behind, label) => {
  const client = sampleClient({ "": repo });
  setGitClient({ ...client, status: async (root, r) => ({ ...(await client.status(root, r)), upstream: "origin/main", ahead, behind }) });
  const { container } = render(<GitApp viewId="git-1" visible />);
  const button = await waitFor(() => present(container.querySelector<HTMLButtonElement>('[data-testid="branch-line"] button[title="Sync (pull, then push)"]')));
  expect(button.textContent).toBe(label);
});

it("a change group folds and unfolds under its title", async () => {
  repo.work.set("new.txt", "new\n");
  const { container } = render(<GitApp viewId="git-1" visible />);
  const group = await waitFor(() => present(container.querySelector<HTMLElement>('[data-group-list="untracked"]')));
  const title = present(group.querySelector<HTMLButtonElement>("[data-group-title]"));
  expect([title.textContent, title.getAttribute("aria-expanded")]).toEqual(["▾ Untracked 1", "true"]);
  expect(group.querySelectorAll("[data-file]").length).toBe(1);
  fireEvent.click(title);
  expect([title.textContent, title.getAttribute("aria-expanded")]).toEqual(["▸ Untracked 1", "false"]);
  expect(group.querySelectorAll("[data-file]").length).toBe(0);
  // The group's own actions stay in reach while it is folded.
  expect([...group.firstElementChild!.querySelectorAll("button")].slice(1).map((b) => b.textContent)).toEqual(["Delete all untracked", "Stage all"]);
  fireEvent.click(title);
  expect(group.querySelectorAll("[data-file]").length).toBe(1);
});

it.each([
  ["a text change", "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-old\n+new\n", "+1 −1"],
  ["an addition only", "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1 +1,2 @@\n ctx\n+new\n", "+1 −0"],
  ["a binary file", "diff --git a/logo.png b/logo.png\nBinary files a/logo.png and b/logo.png differ\n", null],
  ["a mode change", "diff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 100755\n", null],
])("the diff header of %s counts added and removed lines only when there are any", async (_name, text, stats) => {
  const client = sampleClient({ "": repo });
  setGitClient({ ...client, diff: async () => ({ text, truncated: false }) });
  render(<DiffPane target={{ root: ROOT, repo: "", spec: { kind: "worktree", path: "a.txt" }, title: "a.txt", group: "unstaged" }} onClose={() => {}} />);
  await screen.findByTestId("diff-view");
  expect(screen.queryByTestId("diff-stats")?.textContent ?? null).toBe(stats);
});

// Each kind of row: the actions shown while the pointer is over it (their words, their names,
// whether greyed out) and its tooltip.
describe("the rows of each section", () => {
  const DATE = 1_700_000_000;
  const stash = { index: 0, name: "stash@{0}", sha: "5".repeat(40), date: DATE, message: "wip notes", branch: "main" };
  const loose = { index: 1, name: "stash@{1}", sha: "6".repeat(40), date: DATE, message: "loose", branch: null };
  const conflict = { path: "both.txt", origPath: null, x: "U", y: "U", kind: "conflict", submodule: false } as const;
  const tag = (name: string, annotated: boolean) => ({ name, sha: "7".repeat(40), annotated, date: DATE, message: "the release" });
  const setUp = (withRemote: boolean) => {
    repo.branches.set("topic", { at: 1, own: 0, upstream: withRemote ? "origin/main" : null });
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
      stashes: async () => [stash, loose],
      tags: async () => [tag("v1", true), tag("v0", false)],
    });
    usePanel.getState().setAllOpen(true);
  };
  const render1 = async (withRemote: boolean) => {
    setUp(withRemote);
    const { container } = render(<GitApp viewId="git-1" visible />);
    // The remote's branches show once its group is opened.
    if (withRemote) {
      const group = await waitFor(() => present(container.querySelector<HTMLElement>('[data-remote-group="origin"] button')));
      if (group.getAttribute("aria-expanded") === "false") fireEvent.click(group);
    }
    return container;
  };
  const buttons = (row: Element) => [...row.querySelectorAll("button")].map((b) => [b.textContent, b.getAttribute("aria-label"), b.disabled]);
  const words = (...labels: string[]) => labels.map((l) => [l, l, false]);
  const more = ["⋯", "More actions", false];

  it.each([
    // A branch's and a commit's actions wear short faces, so the row's middle stays its name.
    ["the current branch", '[data-section="branches"] [data-branch="main"]', true, [["Commits", "Show commits", false], more]],
    ["another branch", '[data-section="branches"] [data-branch="topic"]', true, [["Checkout", "Checkout", false], ["Commits", "Show commits", false], more]],
    ["a remote branch", '[data-section="branches"] [data-branch="origin/main"]', true, [["Checkout", "Checkout (track)", false], ["Commits", "Show commits", false], more]],
    ["a remote", '[data-remote="origin"] > div', true, [...words("Fetch", "Edit URL"), more]],
    ["a stash", '[data-stash="0"] > div', true, words("Apply", "Pop", "Drop")],
    ["a tag", '[data-tag="v1"]', true, [...words("Push tag", "Delete tag"), more]],
    ["a tag without a remote to push to", '[data-tag="v1"]', false, [["Push tag", "Push tag", true], ...words("Delete tag"), more]],
    ["a commit", "[data-commit] > div", true, [["Copy", "Copy SHA", false], ["", "Create branch here", false], more]],
    // A changed file's stage toggle is a glyph, so the row's middle stays its name in the side panel.
    ["a conflicted file", '[data-file="both.txt"][data-group="conflicts"]', true, [...words("Open file"), ["+", "Mark resolved", false]]],
    ["a staged file", '[data-file="README.md"][data-group="staged"]', true, [...words("Open file"), ["−", "Unstage", false]]],
    ["a changed file", '[data-file="src/app.ts"][data-group="unstaged"]', true, [...words("Open file", "Discard changes"), ["+", "Stage", false]]],
    ["an untracked file", '[data-file="notes.txt"][data-group="untracked"]', true, [...words("Open file", "Delete file"), ["+", "Stage", false]]],
  ])("%s", async (_kind, css, withRemote, want) => {
    const container = await render1(withRemote);
    const row = await waitFor(() => present(container.querySelector(css)));
    expect(buttons(row)).toEqual(want);
  });

  it.each([
    ["a branch with an upstream", '[data-section="branches"] [data-branch="topic"]', () => `topic → origin/main\nInitial commit\n${fullDate(repo.head[0]!.commit.date)}`],
    ["a branch without one", '[data-section="branches"] [data-branch="main"]', () => `main\nInitial commit\n${fullDate(repo.head[0]!.commit.date)}`],
    ["a stash on a branch", '[data-stash="0"] > div', () => `stash@{0} on main\nwip notes\n${fullDate(DATE)}`],
    ["a stash without one", '[data-stash="1"] > div', () => `stash@{1}\nloose\n${fullDate(DATE)}`],
    ["an annotated tag", '[data-tag="v1"]', () => `v1 (annotated) → 7777777\nthe release\n${fullDate(DATE)}`],
    ["a lightweight tag", '[data-tag="v0"]', () => `v0 → 7777777\nthe release\n${fullDate(DATE)}`],
  ])("the tooltip of %s", async (_kind, css, want) => {
    const container = await render1(true);
    const row = await waitFor(() => present(container.querySelector<HTMLElement>(css)));
    expect(row.title).toBe(want());
  });

  it("a commit row's Copy SHA copies the whole id and Create branch here starts a branch at the commit", async () => {
    const writeText = vi.fn(async (_text: string) => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const container = await render1(false);
    const row = await waitFor(() => present(container.querySelector<HTMLElement>("[data-commit] > div")));
    const c = repo.head.at(-1)!.commit;
    fireEvent.click(within(row).getByLabelText("Copy SHA"));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith(c.sha));
    await waitFor(() => expect(useUi.getState().toasts.map((t) => t.message)).toContain("SHA copied"));
    // The buttons act on their own: the row's details stay closed.
    expect(container.querySelector("[data-commit-details]")).toBeNull();
    fireEvent.click(within(row).getByLabelText("Create branch here"));
    const d = await waitFor(() => {
      const x = useUi.getState().dialog;
      expect(x?.kind).toBe("prompt");
      return x as Extract<typeof x, { kind: "prompt" }>;
    });
    expect([d.title, d.label, d.value ?? "", d.confirmLabel]).toEqual([`Create branch at ${c.shortSha}`, "Branch name", "", "Create & checkout"]);
    useUi.setState({ dialog: null });
    d.onSubmit?.("from-here");
    await waitFor(() => expect(repo.calls.filter((x) => x.name === "op").map((x) => x.args[0])).toContainEqual({ op: "branchCreate", name: "from-here", from: c.sha, checkout: true }));
  });

  it("a tag row's Delete tag asks first, and Push tag pushes to origin", async () => {
    const container = await render1(true);
    const row = await waitFor(() => present(container.querySelector<HTMLElement>('[data-tag="v1"]')));
    fireEvent.click(within(row).getByLabelText("Push tag"));
    await waitFor(() => expect(repo.calls.filter((x) => x.name === "op").map((x) => x.args[0])).toContainEqual({ op: "tagPush", remote: "origin", name: "v1" }));
    fireEvent.click(within(row).getByLabelText("Delete tag"));
    await waitFor(() => expect(useUi.getState().dialog).toMatchObject({ kind: "confirm", title: "Delete tag?", message: 'Delete local tag "v1"?', confirmLabel: "Delete" }));
  });

  it.each([
    ["a branch", '[data-section="branches"] [data-branch="topic"]', "Show commits"],
    ["a tag", '[data-tag="v1"]', "Create branch from tag…"],
    ["a commit", "[data-commit] > div", "Reset current branch here (hard)"],
  ])("the More actions of %s open its menu, as a right click does", async (_kind, css, entry) => {
    const container = await render1(true);
    const row = await waitFor(() => present(container.querySelector<HTMLElement>(css)));
    fireEvent.click(within(row).getByLabelText("More actions"));
    expect((await screen.findAllByRole("menuitem")).map((m) => m.textContent)).toContain(entry);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await waitFor(() => expect(screen.queryAllByRole("menuitem")).toEqual([]));
    fireEvent.contextMenu(row);
    expect((await screen.findAllByRole("menuitem")).map((m) => m.textContent)).toContain(entry);
  });
});

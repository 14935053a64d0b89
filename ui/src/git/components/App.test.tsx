import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { registerBuiltinApps } from "../../shell/apps/builtins";
import { columnKey, noteMeasured, resetColumns } from "../../shell/stage/columns";
import { useProjects } from "../../shell/stores/projects";
import { resetRepoStatus } from "../repoStatus";
import { resetToasts, useUi } from "../../shell/stores/ui";
import { setGitClient } from "../client";
import { sampleClient, sampleRepo, sampleStatus, type SampleRepo } from "../sample";
import { loadAll, resetGitStores } from "../stores";
import GitApp, { tagRemote } from "./App";
import { FileGroups, FileRow } from "./FileList";
import { groupFiles } from "../model";

const ROOT = "/p/proj";
let repo: SampleRepo;
const backend = createMemoryBackend({}, { label: "main" });
setPreviewFactory(() => backend);

beforeEach(() => {
  localStorage.clear();
  repo = sampleRepo();
  repo.work.set("src/app.ts", "export const x = <b>2</b>;\n");
  setGitClient(sampleClient({ "": repo }));
  resetGitStores();
  resetRepoStatus();
  resetToasts();
  useProjects.setState({ activeRoot: ROOT });
  // A view wide enough for the lists beside the diff.
  registerBuiltinApps();
  resetColumns();
  noteMeasured(columnKey("git", "stage"), 1200);
});
afterEach(() => {
  cleanup();
  setGitClient(null);
});

it("opens a diff as text, stages from it, commits with Ctrl+Enter and undoes", async () => {
  const { container } = render(<GitApp viewId="git-1" visible />);
  const row = await waitFor(() => {
    const el = container.querySelector('[data-file="src/app.ts"][data-group="unstaged"]');
    expect(el).not.toBeNull();
    return el as HTMLElement;
  });
  fireEvent.click(row);
  await screen.findByTestId("diff-view");
  // Markup in a diff is shown as text, never parsed.
  expect(container.querySelector("[data-testid=diff-view] b")).toBeNull();
  expect(screen.getByTestId("diff-view").textContent).toContain("export const x = <b>2</b>;");
  expect(screen.getByTestId("diff-stats").textContent).toBe("+1 −1");

  fireEvent.click(screen.getByText("Stage file"));
  await waitFor(() => expect(container.querySelector('[data-file="src/app.ts"][data-group="staged"]')).not.toBeNull());
  expect(screen.queryByTestId("diff-pane")).toBeNull();

  const box = screen.getByTestId("commit-message") as HTMLTextAreaElement;
  expect(box.placeholder).toBe('Message (Ctrl+Enter to commit on "main")');
  fireEvent.change(box, { target: { value: "Change x" } });
  fireEvent.keyDown(box, { key: "Enter", ctrlKey: true });
  const done = await waitFor(() => {
    const t = useUi.getState().toasts.find((x) => x.message === "Committed 1 file to main");
    expect(t?.action?.label).toBe("Undo");
    return t!;
  });
  await waitFor(() => expect(screen.getByText("No changes — working tree clean.")).toBeTruthy());
  expect(container.querySelector('[data-commit] ')?.textContent).toContain("Change x");

  await act(async () => {
    await done.action!.run();
  });
  expect(sampleStatus(repo).files).toEqual([expect.objectContaining({ path: "src/app.ts", x: "M", y: "." })]);
  await waitFor(() => expect(container.querySelector('[data-file="src/app.ts"][data-group="staged"]')).not.toBeNull());
});

it("lists the branch and the history", async () => {
  const { container } = render(<GitApp viewId="git-1" visible />);
  await waitFor(() => expect(container.querySelector('[data-branch="main"]')?.textContent).toContain("✓"));
  expect(container.querySelector("[data-commit]")?.textContent).toContain("Initial commit");
  expect(container.querySelector('[data-ref="head"]')?.textContent).toBe("main");
});

it("says so when the project has no repository", async () => {
  setGitClient(sampleClient({}));
  render(<GitApp viewId="git-1" visible />);
  await screen.findByText("No Git repositories found in this project.");
});

it("in a narrow view the lists fill it until a diff opens, and Back brings them again", async () => {
  repo.work.set("src/app.ts", "export const x = 3;\n");
  act(() => noteMeasured(columnKey("git", "stage"), 500));
  const { container } = render(<GitApp viewId="git-1" visible />);
  const row = await waitFor(() => {
    const el = container.querySelector('[data-file="src/app.ts"][data-group="unstaged"]');
    expect(el).not.toBeNull();
    return el as HTMLElement;
  });
  expect(container.querySelector("[data-column-state=fill]")).not.toBeNull();
  fireEvent.click(row);
  await screen.findByTestId("diff-view");
  expect(container.querySelector('[aria-label="Changes"]')).toBeNull();
  fireEvent.click(screen.getByText("Back (Esc)"));
  await waitFor(() => expect(container.querySelector('[data-file="src/app.ts"]')).not.toBeNull());
  expect(screen.queryByTestId("diff-pane")).toBeNull();
});

it("the remotes, stashes and tags sections say when they are empty", async () => {
  const { usePanel } = await import("../stores");
  usePanel.getState().setAllOpen(true);
  render(<GitApp viewId="git-1" visible />);
  await screen.findByText("No remotes.");
  await screen.findByText("No stashes.");
  await screen.findByText("No tags.");
});

it.each([
  [null, null],
  [[], null],
  [[{ name: "upstream" }, { name: "origin" }], "origin"],
  [[{ name: "upstream" }, { name: "fork" }], "upstream"],
])("a tag from remotes %j is pushed to %s", (remotes, want) => {
  expect(tagRemote(remotes)).toBe(want);
});

describe("several repositories", () => {
  let lib: SampleRepo;
  let tools: SampleRepo;
  beforeEach(() => {
    lib = sampleRepo();
    lib.work.set("core.c", "int x;\n");
    tools = sampleRepo();
    setGitClient(sampleClient({ "": repo, "libs/core": lib, tools }));
  });

  const found = (c: HTMLElement, css: string) =>
    waitFor(() => {
      const el = c.querySelector<HTMLElement>(css);
      expect(el).not.toBeNull();
      return el!;
    });
  const rows = (c: HTMLElement) => [...c.querySelectorAll<HTMLElement>("[data-repo]")].map((e) => e.dataset.repo);

  it("the tree shows every repository, folds, and says what a fold hides", async () => {
    const { container } = render(<GitApp viewId="git-1" visible />);
    await waitFor(() => expect(rows(container)).toEqual(["", "libs/core", "tools"]));
    const all = container.querySelector<HTMLElement>("[data-repo-all]")!;
    expect(all.title).toBe("Changes across all repositories");
    expect(all.textContent).toBe("All repositories 3 repos · 2 changed2");
    expect(container.querySelector<HTMLElement>('[data-repo="libs/core"]')!.title).toBe("Nested repository · libs/core");
    expect(container.querySelector<HTMLElement>('[data-repo=""]')!.title).toBe("Repository · .");

    fireEvent.click(container.querySelector('[data-repo=""] [data-fold]')!);
    expect(rows(container)).toEqual([""]);
    const hidden = container.querySelector<HTMLElement>('[data-repo=""] [data-hidden-changes]')!;
    expect([hidden.textContent, hidden.title]).toEqual(["+1", "Changes in nested repos"]);
    fireEvent.click(container.querySelector('[data-repo=""] [data-fold]')!);
    expect(rows(container)).toEqual(["", "libs/core", "tools"]);
  });

  it("a row's menu offers the repository's actions and fetches it", async () => {
    const { container } = render(<GitApp viewId="git-1" visible />);
    const row = await found(container, '[data-repo="libs/core"]');
    fireEvent.contextMenu(row);
    const items = [...document.querySelectorAll<HTMLButtonElement>("[role=menu] [role=menuitem]")];
    expect(items.map((b) => [b.textContent, b.disabled])).toEqual([
      // The shortcut is shown as this platform names it.
      ["Open in new viewAlt+Click", false],
      ["Fetch", false],
      ["Pull", true],
      ["Publish branch", false],
      ["Copy path", false],
    ]);
    lib.fail.op = "fetch refused in the test";
    fireEvent.click(items[1]!);
    await waitFor(() => expect(lib.calls.some((c) => c.name === "op" && JSON.stringify(c.args[0]) === JSON.stringify({ op: "fetch", all: true }))).toBe(true));
    await waitFor(() => expect(useUi.getState().toasts.map((t) => t.message)).toContain("fetch refused in the test"));
  });

  it("a click selects a repository; All repositories lists the changed ones with their files", async () => {
    const { container } = render(<GitApp viewId="git-1" visible />);
    const row = await found(container, '[data-repo="libs/core"]');
    fireEvent.click(row);
    await waitFor(() => expect(container.querySelector('[data-file="core.c"][data-group="untracked"]')).not.toBeNull());
    expect(row.getAttribute("aria-selected")).toBe("true");

    fireEvent.click(container.querySelector("[data-repo-all]")!);
    let list = await screen.findByTestId("all-repos");
    expect([...list.querySelectorAll<HTMLElement>("[data-all-repo]")].map((e) => e.dataset.allRepo)).toEqual(["", "libs/core"]);
    await waitFor(() => expect(list.querySelector('[data-all-repo="libs/core"] [data-file="core.c"][data-group="untracked"]')).not.toBeNull());
    expect(list.querySelector('[data-all-repo=""] [data-file="src/app.ts"][data-group="unstaged"]')).not.toBeNull();

    // A file opens its diff from the repository it belongs to.
    fireEvent.click(list.querySelector('[data-all-repo="libs/core"] [data-file="core.c"]')!);
    await waitFor(() => expect(screen.getByTestId("diff-view").textContent).toContain("int x;"));
    fireEvent.click(screen.getByText("Back (Esc)"));
    list = await screen.findByTestId("all-repos");

    // "Stage all" stages that repository only; "Open repository" selects it.
    const head = list.querySelector<HTMLElement>('[data-all-repo="libs/core"] > div')!;
    expect([...head.querySelectorAll("button")].map((b) => [b.textContent, b.getAttribute("aria-label")])).toEqual([
      ["Stage all", "Stage all"],
      ["Open repository", "Open repository"],
    ]);
    fireEvent.click(list.querySelector('[data-all-repo="libs/core"] [aria-label="Stage all"]')!);
    await waitFor(() => expect(sampleStatus(lib).files).toEqual([expect.objectContaining({ path: "core.c", x: "A" })]));
    expect(sampleStatus(repo).files).toEqual([expect.objectContaining({ path: "src/app.ts", x: ".", y: "M" })]);
    fireEvent.click(list.querySelector('[data-all-repo="libs/core"] [aria-label="Open repository"]')!);
    await waitFor(() => expect(screen.queryByTestId("all-repos")).toBeNull());
    expect(container.querySelector('[data-repo="libs/core"]')!.getAttribute("aria-selected")).toBe("true");
  });

  it("All repositories reads a status again when only the staged count of a repository changed", async () => {
    const { usePanel } = await import("../stores");
    const { refresh } = await import("../repoStatus");
    usePanel.setState({ repoByRoot: { [ROOT]: "*" } });
    const { container } = render(<GitApp viewId="git-1" visible />);
    await found(container, '[data-all-repo=""] [data-file="src/app.ts"][data-group="unstaged"]');
    // Staged elsewhere: the number of changed files stays one, the staged count goes to one.
    repo.index.set("src/app.ts", repo.work.get("src/app.ts")!);
    await act(() => refresh(ROOT, { force: true }));
    await found(container, '[data-all-repo=""] [data-file="src/app.ts"][data-group="staged"]');
    expect(container.querySelector('[data-all-repo=""] [data-file="src/app.ts"][data-group="unstaged"]')).toBeNull();
  });

  it("All repositories says so when nothing changed anywhere", async () => {
    repo.work.set("src/app.ts", sampleRepo().work.get("src/app.ts")!);
    lib.work.delete("core.c");
    const { usePanel } = await import("../stores");
    usePanel.setState({ repoByRoot: { [ROOT]: "*" } });
    render(<GitApp viewId="git-1" visible />);
    await screen.findByText("No changes in any repository.");
  });
});

describe("an operation in progress", () => {
  const banner = () => screen.queryByTestId("operation-banner");
  const shownBanner = () =>
    waitFor(() => {
      const el = banner();
      expect(el).not.toBeNull();
      return el!;
    });
  const answer = async (yes: boolean) => {
    const d = await waitFor(() => {
      const x = useUi.getState().dialog;
      expect(x?.kind).toBe("confirm");
      return x as Extract<typeof x, { kind: "confirm" }>;
    });
    useUi.setState({ dialog: null });
    if (yes) d.onConfirm?.();
    else d.onCancel?.();
    return [d.title, d.message, d.confirmLabel, d.danger];
  };

  it.each([
    ["merge", "Merge in progress", true],
    ["rebase", "Rebase in progress", true],
    ["cherry-pick", "Cherry-pick in progress", true],
    ["revert", "Revert in progress", true],
    ["bisect", "Bisect in progress", false],
    ["graft", "graft", true],
  ])("%s shows %j above the commit box", async (state, title, offers) => {
    repo.state = state;
    render(<GitApp viewId="git-1" visible />);
    const b = await shownBanner();
    expect(b.textContent).toContain(title);
    expect(!!within(b).queryByText("Continue")).toBe(offers);
    expect(!!within(b).queryByText("Abort")).toBe(offers);
    // It stands before the commit message, as the user reads it.
    expect(b.compareDocumentPosition(screen.getByTestId("commit-message")) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it("Abort asks first and sends abort with the state; Continue sends continue", async () => {
    repo.state = "merge";
    render(<GitApp viewId="git-1" visible />);
    const b = await shownBanner();
    fireEvent.click(within(b).getByText("Abort"));
    expect(await answer(false)).toEqual(["Abort merge?", "Your in-progress changes for this operation will be lost.", "Abort", true]);
    const ops = () => repo.calls.filter((c) => c.name === "op").map((c) => c.args[0]);
    expect(ops()).toEqual([]);
    fireEvent.click(within(b).getByText("Abort"));
    await answer(true);
    await waitFor(() => expect(banner()).toBeNull());
    expect(ops()).toEqual([{ op: "abort", state: "merge" }]);

    repo.state = "rebase";
    await act(async () => {
      await loadAll(ROOT, "");
    });
    fireEvent.click(within(await shownBanner()).getByText("Continue"));
    await waitFor(() => expect(banner()).toBeNull());
    expect(ops().at(-1)).toEqual({ op: "continue", state: "rebase" });
  });
});

describe("the groups of changed files", () => {
  const ops = () => repo.calls.filter((c) => c.name === "op").map((c) => c.args[0]);
  const answer = async () => {
    const d = await waitFor(() => {
      const x = useUi.getState().dialog;
      expect(x?.kind).toBe("confirm");
      return x as Extract<typeof x, { kind: "confirm" }>;
    });
    useUi.setState({ dialog: null });
    d.onConfirm?.();
    return [d.title, d.message, d.confirmLabel];
  };
  const group = async (container: HTMLElement, g: string) =>
    waitFor(() => {
      const el = container.querySelector(`[data-group-list="${g}"]`);
      expect(el, container.textContent ?? "").not.toBeNull();
      return el as HTMLElement;
    });
  // The first button of a heading is its title, which folds the group.
  const headingActions = (el: HTMLElement) => [...el.firstElementChild!.querySelectorAll("button")].slice(1).map((b) => b.textContent);

  beforeEach(() => {
    repo.work.set("notes.txt", "a note\n");
    repo.work.set("todo.txt", "a task\n");
    repo.work.set("README.md", "# Changed\n");
    repo.index.set("README.md", "# Changed\n");
  });

  it("each group's heading acts on all of its files", async () => {
    const { container } = render(<GitApp viewId="git-1" visible />);
    const staged = await group(container, "staged");
    const unstaged = await group(container, "unstaged");
    const untracked = await group(container, "untracked");
    expect(headingActions(staged)).toEqual(["Unstage all"]);
    expect(headingActions(unstaged)).toEqual(["Discard all changes", "Stage all"]);
    expect(headingActions(untracked)).toEqual(["Delete all untracked", "Stage all"]);

    fireEvent.click(within(untracked.firstElementChild as HTMLElement).getByText("Delete all untracked"));
    expect(await answer()).toEqual(["Delete untracked files?", "Delete 2 untracked files? This can't be undone.", "Delete"]);
    await waitFor(() => expect(ops()).toEqual([{ op: "discard", paths: [], untracked: ["notes.txt", "todo.txt"] }]));
    await waitFor(() => expect(container.querySelector('[data-group-list="untracked"]')).toBeNull());

    fireEvent.click(within((await group(container, "unstaged")).firstElementChild as HTMLElement).getByText("Stage all"));
    await waitFor(() => expect(ops().at(-1)).toEqual({ op: "stage", paths: ["src/app.ts"] }));
    fireEvent.click(within((await waitFor(() => {
      const el = container.querySelector('[data-group-list="staged"]');
      expect(el?.querySelectorAll("[data-file]").length).toBe(2);
      return el as HTMLElement;
    })).firstElementChild as HTMLElement).getByText("Unstage all"));
    await waitFor(() => expect(ops().at(-1)).toEqual({ op: "unstage", paths: [] }));
  });

  it("a deleted file and an untracked folder offer Open file like every other row", () => {
    const file = (path: string, x: string, y: string, kind: "changed" | "untracked") => ({ path, origPath: null, x, y, kind, submodule: false });
    const groups = groupFiles([file("gone.txt", ".", "D", "changed"), file("old.txt", "D", ".", "changed"), file("build/", "?", "?", "untracked")]);
    const { container } = render(<FileGroups w={{ root: ROOT, repo: "" }} groups={groups} openDiff={() => {}} openMenu={() => {}} />);
    for (const [path, group] of [["gone.txt", "unstaged"], ["old.txt", "staged"], ["build/", "untracked"]]) {
      const row = container.querySelector(`[data-file="${path}"][data-group="${group}"]`) as HTMLElement;
      expect([...row.querySelectorAll("button")].map((b) => b.getAttribute("aria-label"))[0]).toBe("Open file");
    }
  });

  it("a row offers Open file and its discard beside the stage button", async () => {
    const { container } = render(<GitApp viewId="git-1" visible />);
    const row = await waitFor(() => {
      const el = container.querySelector('[data-file="src/app.ts"][data-group="unstaged"]');
      expect(el).not.toBeNull();
      return el as HTMLElement;
    });
    expect([...row.querySelectorAll("button")].map((b) => b.getAttribute("aria-label"))).toEqual(["Open file", "Discard changes", "Stage"]);
    const newFile = container.querySelector('[data-file="notes.txt"][data-group="untracked"]') as HTMLElement;
    expect([...newFile.querySelectorAll("button")].map((b) => b.getAttribute("aria-label"))).toEqual(["Open file", "Delete file", "Stage"]);
    const stagedRow = container.querySelector('[data-file="README.md"][data-group="staged"]') as HTMLElement;
    expect([...stagedRow.querySelectorAll("button")].map((b) => b.getAttribute("aria-label"))).toEqual(["Open file", "Unstage"]);

    // The file goes to the user's editor, the command choosing which; a failure is a toast.
    const focusBefore = useUi.getState().focus;
    const editor = vi.spyOn(backend, "openInEditor").mockResolvedValueOnce(undefined).mockRejectedValueOnce("no editor could be started");
    try {
      fireEvent.click(within(row).getByLabelText("Open file"));
      expect(editor).toHaveBeenLastCalledWith(ROOT, "src/app.ts", null);
      expect(useUi.getState().focus).toBe(focusBefore);
      expect(container.querySelector("[data-testid=diff-pane]")).toBeNull();
      fireEvent.click(within(stagedRow).getByLabelText("Open file"));
      expect(editor).toHaveBeenLastCalledWith(ROOT, "README.md", null);
      await waitFor(() => expect(useUi.getState().toasts.map((t) => [t.kind, t.message])).toContainEqual(["error", "no editor could be started"]));
    } finally {
      editor.mockRestore();
    }

    fireEvent.click(within(row).getByLabelText("Discard changes"));
    expect(await answer()).toEqual(["Discard changes?", "Discard changes to src/app.ts? This can't be undone.", "Discard"]);
    await waitFor(() => expect(ops()).toEqual([{ op: "discard", paths: ["src/app.ts"], untracked: [] }]));
  });
});

it.each([
  ["docs/", "docs/", ""],
  ["src/gen/", "gen/", "src"],
  ["src/app.ts", "app.ts", "src"],
  ["README.md", "README.md", ""],
])("a changed %s reads as the name %s in the folder %j", (path, name, folder) => {
  const f = { path, origPath: null, x: "?", y: "?", kind: "untracked", submodule: false } as const;
  const { container } = render(<FileRow f={f} group="untracked" onOpen={() => {}} onToggle={() => {}} onMenu={() => {}} />);
  const label = container.querySelector("[data-file] > span")!;
  expect(label.firstChild?.textContent).toBe(name);
  expect(label.querySelector("span")?.textContent).toBe(folder);
  expect((container.querySelector("[data-file]") as HTMLElement).title).toBe(path);
});

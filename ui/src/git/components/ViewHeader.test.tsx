import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { registerBuiltinApps } from "../../shell/apps/builtins";
import { gitArea } from "../area";
import { useProjects } from "../../shell/stores/projects";
import { resetRepoStatus } from "../repoStatus";
import { ViewContext } from "../../shell/stage/AppColumns";
import { columnKey, noteMeasured, resetColumns } from "../../shell/stage/columns";
import { headerSlotRef } from "../../shell/stage/headerSlots";
import { overflowLabel } from "../../shell/stage/HeaderOverflow";
import { initialStage, resetStageBookkeeping, useStage } from "../../shell/stage/store";
import { installStageLinks } from "../../shell/stage/wire";
import { StageLayers } from "../../testing/stageLayers";
import { resetToasts, useUi } from "../../shell/stores/ui";
import { setGitClient, type GitClient } from "../client";
import { sampleClient, sampleRepo, type SampleRepo } from "../sample";
import { resetGitStores, SECTION_IDS, usePanel } from "../stores";
import type { DiffTarget } from "../types";
import GitApp, { selectRepo, showDiff } from "./App";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";

provideWindowWorkspaces();

const ROOT = "/p/proj";
let repos: Record<string, SampleRepo>;
let listed: { force: boolean }[];
let inits: string[][];

function useClient(base: Record<string, SampleRepo>): void {
  repos = base;
  const client = sampleClient(repos);
  const wrapped: GitClient = {
    ...client,
    repos: (root, o = {}) => {
      listed.push({ force: o.force === true });
      return client.repos(root, o);
    },
    init: async (root, path) => {
      inits.push([root, path]);
      repos[""] = sampleRepo();
      return "";
    },
  };
  setGitClient(wrapped);
}

/** The git view in a stage view of its own, with the header's slot beside it as the stage draws it. */
function renderView(id: string, visible = true) {
  return render(
    <ViewContext.Provider value={{ viewId: id, placement: "stage" }}>
      <div data-view-header={id}>
        <div data-view-header-slot="right" ref={headerSlotRef(id, "right", "stage")} />
      </div>
      <GitApp viewId={id} visible={visible} />
    </ViewContext.Provider>,
  );
}

const header = (c: HTMLElement, id: string) => c.querySelector<HTMLElement>(`[data-view-header="${id}"] [data-git-view-header]`);
const button = (c: HTMLElement, id: string, label: string) => c.querySelector<HTMLButtonElement>(`[data-view-header="${id}"] button[aria-label="${label}"]`);
const menuItems = () => [...document.querySelectorAll<HTMLButtonElement>("[role=menu] [role=menuitem]")].map((b) => [b.textContent, b.disabled]);

let viewId = "";
let uninstallGit = () => {};
beforeEach(() => {
  localStorage.clear();
  listed = [];
  inits = [];
  const main = sampleRepo();
  main.work.set("src/app.ts", "export const x = 2;\n");
  useClient({ "": main });
  resetGitStores();
  resetRepoStatus();
  resetToasts();
  registerBuiltinApps();
  // The git area puts its view body into the shell's entry.
  uninstallGit = gitArea.install();
  installStageLinks();
  resetColumns();
  noteMeasured(columnKey("git", "stage"), 1200);
  resetStageBookkeeping();
  useStage.getState().replaceAll(initialStage({ x: 64, y: 10, w: 1366, h: 880 }));
  useProjects.setState({ activeRoot: ROOT });
  viewId = useStage.getState().addView("git", { root: ROOT })!;
});
afterEach(() => {
  cleanup();
  uninstallGit();
  setGitClient(null);
});

describe("the view header", () => {
  it("shows Fetch, Refresh and More actions in the view's own header", async () => {
    const { container } = renderView(viewId);
    await waitFor(() => expect(button(container, viewId, "Fetch")).not.toBeNull());
    expect([...header(container, viewId)!.querySelectorAll("button")].map((b) => b.getAttribute("aria-label"))).toEqual(["Fetch", "Refresh", "More actions"]);
    // Nothing of the header is drawn inside the view body.
    expect(container.querySelector('[data-app-body="git"] [data-git-view-header]')).toBeNull();
  });

  it("the header's overflow names each button as it would offer it, the menu-opening one with an ellipsis", async () => {
    const { container } = renderView(viewId);
    await waitFor(() => expect(button(container, viewId, "Fetch")).not.toBeNull());
    const rows: [string, string][] = [
      ["Fetch", "Fetch"],
      ["Refresh", "Refresh"],
      ["More actions", "More actions…"],
    ];
    for (const [label, offered] of rows) expect([label, overflowLabel(button(container, viewId, label)!)]).toEqual([label, offered]);
  });

  it("the stage draws them in the frame's header of the view, and the side panel in its own", async () => {
    const { container } = render(<StageLayers />);
    await waitFor(() => expect(container.querySelector(`[data-view-header="${viewId}"] [data-git-view-header] button[aria-label="Refresh"]`)).not.toBeNull(), { timeout: 10_000 });
    expect(container.querySelectorAll("[data-git-view-header]").length).toBe(1);
    act(() => useStage.getState().toPanel(viewId));
    await waitFor(() => expect(container.querySelector('[data-app-header="panel"] [data-git-view-header] button[aria-label="More actions"]')).not.toBeNull(), { timeout: 10_000 });
    expect(container.querySelectorAll("[data-git-view-header]").length).toBe(1);
  });

  it("Fetch fetches every remote with prune", async () => {
    const { container } = renderView(viewId);
    await waitFor(() => expect(button(container, viewId, "Fetch")).not.toBeNull());
    fireEvent.click(button(container, viewId, "Fetch")!);
    await waitFor(() => expect(repos[""]!.calls.some((c) => c.name === "op" && JSON.stringify(c.args[0]) === JSON.stringify({ op: "fetch", all: true, prune: true }))).toBe(true));
  });

  it("Refresh forces the repository list and reloads the shown repository, spinning meanwhile", async () => {
    const { container } = renderView(viewId);
    await waitFor(() => expect(container.querySelector('[data-file="src/app.ts"]')).not.toBeNull());
    await waitFor(() => expect(button(container, viewId, "Refresh")!.querySelector("[data-spinning]")).toBeNull());
    const before = { lists: listed.length, status: repos[""]!.calls.filter((c) => c.name === "status").length };
    fireEvent.click(button(container, viewId, "Refresh")!);
    expect(button(container, viewId, "Refresh")!.querySelector("[data-spinning]")).not.toBeNull();
    await waitFor(() => expect(listed.slice(before.lists)).toContainEqual({ force: true }));
    await waitFor(() => expect(repos[""]!.calls.filter((c) => c.name === "status").length).toBeGreaterThan(before.status));
    expect(repos[""]!.calls.slice(-6).map((c) => c.name)).toEqual(expect.arrayContaining(["branches", "remotes", "stashes", "tags"]));
    await waitFor(() => expect(button(container, viewId, "Refresh")!.querySelector("[data-spinning]")).toBeNull());
  });

  it("More actions: fetch every repository, fold or unfold all six sections, and initialize only without a root repository", async () => {
    repos["libs/core"] = sampleRepo();
    const { container } = renderView(viewId);
    await waitFor(() => expect(container.querySelector('[data-repo="libs/core"]')).not.toBeNull());
    fireEvent.click(button(container, viewId, "More actions")!);
    // The first three sections start open, so the menu offers to open all.
    expect(menuItems()).toEqual([
      ["Fetch all repositories", false],
      ["Expand all sections", false],
      ["Initialize repository in project root", true],
    ]);
    fireEvent.click(screen.getByText("Expand all sections"));
    expect(SECTION_IDS.every((id) => usePanel.getState().open[id])).toBe(true);
    fireEvent.click(button(container, viewId, "More actions")!);
    expect(menuItems()[1]).toEqual(["Collapse all sections", false]);
    fireEvent.click(screen.getByText("Collapse all sections"));
    expect(SECTION_IDS.some((id) => usePanel.getState().open[id])).toBe(false);

    fireEvent.click(button(container, viewId, "More actions")!);
    fireEvent.click(screen.getByText("Fetch all repositories"));
    const fetched = (r: SampleRepo) => r.calls.some((c) => c.name === "op" && JSON.stringify(c.args[0]) === JSON.stringify({ op: "fetch", all: true }));
    await waitFor(() => expect(fetched(repos[""]!) && fetched(repos["libs/core"]!)).toBe(true));
  });

  it("a project without repositories is initialized from the menu or the empty state", async () => {
    useClient({});
    const { container } = renderView(viewId);
    await screen.findByText("No Git repositories found in this project.");
    fireEvent.click(button(container, viewId, "More actions")!);
    expect(menuItems()).toEqual([
      ["Fetch all repositories", true],
      ["Expand all sections", false],
      ["Initialize repository in project root", false],
    ]);
    // Fetch needs one repository shown.
    expect(button(container, viewId, "Fetch")).toBeNull();
    fireEvent.click(screen.getByText("Initialize repository in project root"));
    await waitFor(() => expect(useUi.getState().toasts.map((t) => t.message)).toContain("Initialized Git repository"));
    expect(inits).toEqual([[ROOT, ""]]);
    await waitFor(() => expect(container.querySelector('[data-repo=""]')).not.toBeNull());
    expect(listed.at(-1)).toEqual({ force: true });

    delete repos[""];
    await act(async () => {
      const { refresh } = await import("../repoStatus");
      await refresh(ROOT, { force: true });
    });
    fireEvent.click(await screen.findByText("Initialize repository"));
    await waitFor(() => expect(inits.length).toBe(2));
    await waitFor(() => expect(container.querySelector('[data-repo=""]')).not.toBeNull());
  });

  it("a list error greys out the actions that need the list", async () => {
    const client = sampleClient({});
    setGitClient({ ...client, repos: async () => Promise.reject(new Error("project not open: /p/proj")) });
    const { container } = renderView(viewId);
    await screen.findByText("project not open: /p/proj");
    fireEvent.click(button(container, viewId, "More actions")!);
    expect(menuItems()).toEqual([
      ["Fetch all repositories", true],
      ["Expand all sections", false],
      ["Initialize repository in project root", true],
    ]);
  });
});

describe("the open diff in the view's saved state", () => {
  const stored = (id: string) => (useStage.getState().views[id]!.state as { byRoot?: Record<string, { repo?: string; diff?: DiffTarget | null }> }).byRoot?.[ROOT];

  it("opening a diff stores it with the view; a view drawn again opens the same diff", async () => {
    const first = renderView(viewId);
    const row = await waitFor(() => {
      const el = first.container.querySelector<HTMLElement>('[data-file="src/app.ts"][data-group="unstaged"]');
      expect(el).not.toBeNull();
      return el!;
    });
    fireEvent.click(row);
    await screen.findByTestId("diff-view");
    expect(stored(viewId)?.diff).toEqual({ root: ROOT, repo: "", spec: { kind: "worktree", path: "src/app.ts" }, title: "src/app.ts", group: "unstaged" });
    first.unmount();

    // The stage's saved record, as it comes back after a restart.
    const saved = JSON.parse(JSON.stringify(useStage.getState().views[viewId]));
    resetGitStores();
    useStage.getState().replaceAll({ ...initialStage({ x: 64, y: 10, w: 1366, h: 880 }) });
    viewId = useStage.getState().addView("git", { root: ROOT, state: saved.state })!;
    renderView(viewId);
    await waitFor(() => expect(screen.getByTestId("diff-view").textContent).toContain("export const x = 2;"));
    expect(screen.getByTestId("diff-pane").textContent).toContain("app.ts");

    fireEvent.click(screen.getByText("Back (Esc)"));
    await waitFor(() => expect(screen.queryByTestId("diff-pane")).toBeNull());
    expect(stored(viewId)?.diff).toBeNull();
  });

  it("selecting a repository closes the view's diff; other views keep theirs", async () => {
    const other = useStage.getState().addView("git", { root: ROOT })!;
    const target: DiffTarget = { root: ROOT, repo: "", spec: { kind: "worktree", path: "src/app.ts" }, title: "src/app.ts", group: "unstaged" };
    act(() => {
      showDiff(viewId, target, ROOT);
      showDiff(other, target, ROOT);
    });
    renderView(viewId);
    await screen.findByTestId("diff-view");
    act(() => selectRepo(viewId, ROOT, ""));
    await waitFor(() => expect(screen.queryByTestId("diff-pane")).toBeNull());
    expect(stored(viewId)).toEqual({ repo: "", diff: null });
    expect(stored(other)?.diff).toEqual(target);
  });

  it.each([
    ["not an object", "src/app.ts"],
    ["an unknown kind", { root: ROOT, repo: "", spec: { kind: "html", path: "x" }, title: "x" }],
    ["another root", { root: "/elsewhere", repo: "", spec: { kind: "worktree" }, title: "x" }],
    ["a bad group", { root: ROOT, repo: "", spec: { kind: "worktree", path: "src/app.ts" }, title: "src/app.ts", group: "all" }],
  ])("a stored diff that is %s opens nothing", async (_, diff) => {
    useStage.getState().setViewState(viewId, { byRoot: { [ROOT]: { repo: "", diff } } });
    const { container } = renderView(viewId);
    await waitFor(() => expect(container.querySelector('[data-file="src/app.ts"]')).not.toBeNull());
    expect(screen.queryByTestId("diff-pane")).toBeNull();
  });

  it("a view the stage does not hold keeps its diff in the shared fallback", async () => {
    const { container, unmount } = render(<GitApp viewId="loose" visible />);
    const row = await waitFor(() => {
      const el = container.querySelector<HTMLElement>('[data-file="src/app.ts"]');
      expect(el).not.toBeNull();
      return el!;
    });
    fireEvent.click(row);
    await screen.findByTestId("diff-view");
    unmount();
    render(<GitApp viewId="loose" visible />);
    await screen.findByTestId("diff-view");
    expect(useStage.getState().views["loose"]).toBeUndefined();
  });
});

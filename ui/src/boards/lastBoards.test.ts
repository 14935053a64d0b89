import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { addPane, lastBoardStore, navigate, resetBoardPanes, setPaneHooks, useBoardPanes } from "./view/paneStore";
import { setPreviewFactory } from "../native";
import { cleanLastBoard, lastBoards } from "../shell/window/lastBoards";
import { provide } from "../shell/slots";
import { createMemoryBackend } from "../shell/preview";
import { previewWorkspaces, type PreviewWorkspaces } from "../testing/previewWorkspaces";
import { resetProjects } from "../shell/stores/projects";
import { persister, sessionSnapshot } from "../shell/window/session";
import { freshStage } from "../shell/stage/fixtures";
import { resetSettingsForTests } from "../shell/stores/settings";
import { mountWorkspace, resetMountForTests, showMounted } from "../shell/workspaceMount";
import { entryOf, loadSessionDocs, placeWindow, resetWorkspacesForTests, setWorkspacesApi } from "../workspaces/store";
import { provideWindowWorkspaces } from "../testing/windowWorkspaces";

provideWindowWorkspaces();

// The boards area provides its store through the slot, as its install does.
let unplug: () => void = () => {};
const setLastBoardStore = (store: typeof lastBoardStore | null) => {
  unplug();
  unplug = store ? provide("lastBoardStore", store) : () => {};
};

const mem = createMemoryBackend({ "README.md": "# hi\n" }, { label: "main" });
setPreviewFactory(() => mem);

let hub: PreviewWorkspaces;

beforeEach(() => {
  resetWorkspacesForTests();
  resetMountForTests();
  resetProjects();
  resetSettingsForTests();
  persister.reset();
  freshStage();
  resetBoardPanes();
  setLastBoardStore(null);
  lastBoards.reset();
  // The pane store lists no boards here: a project without a remembered board shows none.
  setPaneHooks({ projectBoards: () => [], openDoc: () => {} });
  hub = previewWorkspaces({
    catalog: {
      items: { a: { name: "Alpha", projects: ["/p/one", "/p/two"] }, b: { name: "Beta", projects: ["/p/three"] } },
      order: ["a", "b"],
      rev: 1,
      webAppsBackfilled: true,
    },
  });
  setWorkspacesApi(hub.api("main"));
});

afterEach(() => setLastBoardStore(null));

describe("stored maps are cleaned", () => {
  it.each([
    ["a plain board", { "/p/one": "plans/a.canvas" }, { "/p/one": "plans/a.canvas" }],
    ["a path leaving the project", { "/p/one": "../x.canvas" }, {}],
    ["an absolute path", { "/p/one": "/etc/x.canvas" }, {}],
    ["an empty segment", { "/p/one": "a//b.canvas" }, {}],
    ["a dot segment", { "/p/one": "./b.canvas" }, {}],
    ["a number", { "/p/one": 3 }, {}],
    ["an empty root", { "": "a.canvas" }, {}],
    ["a list", ["a.canvas"], {}],
    ["nothing", null, {}],
  ])("%s", (_name, input, want) => {
    expect(cleanLastBoard(input)).toEqual(want);
  });
});

async function mountBoth(lastA: unknown, lastB: unknown): Promise<void> {
  await hub.setSession({ arrangements: { a: { main: { activeRoot: "/p/one", lastBoard: lastA } }, b: { main: { activeRoot: "/p/three", lastBoard: lastB } } } });
  const docs = await loadSessionDocs("main");
  const placed = await placeWindow("main", docs);
  if (!("workspace" in placed)) throw new Error("not placed");
  await mountWorkspace(placed.workspace, placed.entry);
  showMounted(placed.workspace);
  await mountWorkspace("b", entryOf(docs, "b", "main"));
}

describe("the last board per project travels with the workspace", () => {
  it("a restored workspace shows its saved map and saves it back, with what was navigated since", async () => {
    setLastBoardStore(lastBoardStore);
    await mountBoth({ "/p/one": "plans/a.canvas", "/p/two": "../../escape.canvas" }, { "/p/three": "b.canvas" });
    expect(useBoardPanes.getState().lastBoard).toEqual({ "/p/one": "plans/a.canvas" });
    expect(useBoardPanes.getState().parkedLastBoard).toEqual({ b: { "/p/three": "b.canvas" } });
    navigate({ root: "/p/two", board: "two.canvas", trail: [] }, { pane: "boards" });
    expect(sessionSnapshot().lastBoard).toEqual({ "/p/one": "plans/a.canvas", "/p/two": "two.canvas" });
  });

  it("switching workspaces swaps the shown map with the parked one, and back", async () => {
    setLastBoardStore(lastBoardStore);
    await mountBoth({ "/p/one": "a.canvas" }, { "/p/three": "b.canvas" });
    showMounted("b");
    expect(useBoardPanes.getState().lastBoard).toEqual({ "/p/three": "b.canvas" });
    expect(lastBoards.parked("a")).toEqual({ "/p/one": "a.canvas" });
    expect(sessionSnapshot().lastBoard).toEqual({ "/p/three": "b.canvas" });
    showMounted("a");
    expect(useBoardPanes.getState().lastBoard).toEqual({ "/p/one": "a.canvas" });
    expect(lastBoards.parked("b")).toEqual({ "/p/three": "b.canvas" });
    lastBoards.drop("b");
    expect(lastBoards.parked("b")).toBeNull();
  });

  it("maps read before the boards store plugs in wait and move into it", async () => {
    await mountBoth({ "/p/one": "a.canvas" }, { "/p/three": "b.canvas" });
    expect(lastBoards.shown()).toEqual({ "/p/one": "a.canvas" });
    expect(lastBoards.parked("b")).toEqual({ "/p/three": "b.canvas" });
    setLastBoardStore(lastBoardStore);
    expect(useBoardPanes.getState().lastBoard).toEqual({ "/p/one": "a.canvas" });
    expect(useBoardPanes.getState().parkedLastBoard).toEqual({ b: { "/p/three": "b.canvas" } });
  });

  it("any change of the board panes schedules a save, the maps' and the others", async () => {
    setLastBoardStore(lastBoardStore);
    let told = 0;
    const off = lastBoards.subscribe(() => (told += 1));
    navigate({ root: "/p/one", board: "x.canvas", trail: [] }, { pane: "boards" });
    expect(told).toBeGreaterThan(0);
    let before = told;
    useBoardPanes.setState({ activePane: "boards#2" });
    expect(told).toBe(before + 1);
    before = told;
    useBoardPanes.setState((s) => ({ panes: { ...s.panes, boards: { ...s.panes.boards!, trail: ["up.canvas"] } } }));
    expect(told).toBe(before + 1);
    off();
  });
});

describe("panes without a board after a restore", () => {
  it.each([
    ["a pane on a project without a board goes to its last board", { root: "/p/one", board: null }, { board: "plan.canvas", back: 0 }],
    ["a pane showing a board keeps it", { root: "/p/one", board: "mine.canvas" }, { board: "mine.canvas", back: 0 }],
    ["a project without a last board stays without one", { root: "/p/two", board: null }, { board: null, back: 0 }],
    ["a pane on no project stays there", { root: null, board: null }, { board: null, back: 0 }],
  ] as const)("%s", (_name, pane, want) => {
    setLastBoardStore(lastBoardStore);
    addPane("boards#2", { root: pane.root, board: pane.board ?? undefined });
    if (pane.board === null) useBoardPanes.setState((s) => ({ panes: { ...s.panes, "boards#2": { ...s.panes["boards#2"]!, board: null } } }));
    lastBoards.show({ "/p/one": "plan.canvas" });
    lastBoards.showLast(["boards#2", "boards#9"]);
    const p = useBoardPanes.getState().panes["boards#2"]!;
    expect({ board: p.board, back: p.back.length }).toEqual(want);
    expect(p.root).toBe(pane.root);
    expect(useBoardPanes.getState().panes["boards#9"]).toBeUndefined();
  });
});

describe("panes of a parked workspace without a board", () => {
  it.each([
    ["the parked workspace's last board, not the shown one's", "b", "parked.canvas"],
    ["the shown workspace's own when none is parked under the name", "c", "shown.canvas"],
    ["the shown workspace's own without a workspace named", null, "shown.canvas"],
  ] as const)("go to %s", (_name, ws, want) => {
    setLastBoardStore(lastBoardStore);
    addPane("boards#3", { root: "/p/one" });
    useBoardPanes.setState((s) => ({ panes: { ...s.panes, "boards#3": { ...s.panes["boards#3"]!, board: null } } }));
    lastBoards.show({ "/p/one": "shown.canvas" });
    lastBoards.park("b", { "/p/one": "parked.canvas" });
    lastBoards.showLast(["boards#3"], ws);
    expect(useBoardPanes.getState().panes["boards#3"]).toMatchObject({ root: "/p/one", board: want, back: [] });
  });
});

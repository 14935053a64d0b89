// The board commands of the palette and the operations behind them: adding a file or a link,
// deleting, duplicating and grouping by id, moving the selection card by card into the part
// of the view the floating chrome leaves free, and the project the file picker lists.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useSettings } from "../../shell/stores/settings";
import { useProjects } from "../../shell/stores/projects";
import { useStage } from "../../shell/stage/store";
import { configureStage, stageEnv } from "../../shell/stage/env";
import { useUi } from "../../shell/stores/ui";
import { parseBoard, serializeBoard, type BoardCamera, type BoardEdge, type BoardNode } from "../doc";
import { resetBoardsEnv } from "../env";
import { resetBoardDocs, useBoardDocs } from "../store";
import { installMemoryBoards } from "../testFiles";
import {
  activeData,
  activePath,
  activeRoot,
  applyActive,
  deleteIds,
  duplicateIds,
  duplicateSelection,
  fitView,
  groupIds,
  groupSelected,
  selectFirstVisibleCard,
  selectNeighbor,
  selectionAsCanvasText,
  zoomBy,
  zoomTo,
  zoomToSelection,
} from "./cardActions";
import { boardOp } from "./wiring";
import { resetBoardPanes, useBoardPanes } from "./paneStore";
import { navigateBoard } from "./panes";
import { boardOfPane, registerBoard, registerPaneBoard, shownBoardHandle, type BoardHandle } from "./registry";
import type { Insets } from "./geometry";

const ROOT = "/home/u/site";
const OTHER = "/home/u/other";
const THIRD = "/home/u/third";
const REL = "plan.canvas";
const KEY = `${ROOT}//${REL}`;
const text = (id: string, x: number, y: number, width = 200, height = 100): BoardNode => ({ id, type: "text", text: id, x, y, width, height });
const edge = (id: string, fromNode: string, toNode: string): BoardEdge => ({ id, fromNode, toNode });

let camera: BoardCamera;
let insets: Insets;
let unregister: () => void;

/** An 800 × 600 view over the board whose camera the operations read and set. */
function view(): BoardHandle {
  return {
    path: KEY,
    root: ROOT,
    board: REL,
    paneId: "v1",
    getCamera: () => camera,
    setCamera: (c) => void (camera = c),
    viewport: () => ({ width: 800, height: 600 }),
    pointerWorld: () => ({ x: 0, y: 0 }),
    fit: () => {},
    safeInsets: () => insets,
    initialized: () => true,
  };
}

async function board(nodes: BoardNode[], edges: BoardEdge[] = []): Promise<void> {
  installMemoryBoards({ [REL]: serializeBoard({ nodes, edges }) });
  await useBoardDocs.getState().open(KEY);
}

const docNow = () => useBoardDocs.getState().docs[KEY].data;
const selected = () => useUi.getState().selection.nodes;

beforeEach(() => {
  resetBoardPanes();
  camera = { x: 0, y: 0, zoom: 1 };
  insets = { left: 0, top: 0, right: 0, bottom: 0 };
  useStage.setState({ views: { v1: { id: "v1", app: "boards", root: ROOT, state: {} }, t1: { id: "t1", app: "terminal", root: OTHER, state: {} } } as never, focused: "v1", panel: null });
  navigateBoard("v1", { root: ROOT, board: REL });
  useBoardPanes.setState({ activePane: "v1" });
  unregister = registerBoard(view());
  useUi.setState({ selection: { nodes: [], edges: [] }, editingNodeId: null, tool: "select", quickPick: null, dialog: null } as never);
  useSettings.setState((s) => ({ settings: { ...s.settings, snapToGrid: true } }));
  useProjects.setState((s) => ({
    activeRoot: OTHER,
    items: {
      ...s.items,
      [ROOT]: { files: [{ path: REL, isDir: false }, { path: "notes/a.md", isDir: false }, { path: "notes", isDir: true }] },
      [OTHER]: { files: [{ path: "b.ts", isDir: false }] },
    } as never,
  }));
});
afterEach(() => {
  unregister();
  resetBoardDocs();
  resetBoardsEnv();
});

describe("the palette's Add file… and Add link…", () => {
  it("Add file… lists the project's files but the board itself, and adds the pick as a file card in view", async () => {
    await board([]);
    boardOp("file");
    const pick = useUi.getState().quickPick as unknown as { title: string; placeholder: string; items: { id: string; detail: string }[]; onPick: (it: { id: string }) => void };
    expect(pick).toMatchObject({ title: "Add file to board", placeholder: "Search files…" });
    expect(pick.items.map((i) => i.id)).toEqual(["notes/a.md"]);
    pick.onPick(pick.items[0]);
    const card = docNow().nodes[0];
    expect(card).toMatchObject({ type: "file", file: "notes/a.md", width: 420, height: 360 });
    expect(selected()).toEqual([card.id]);
  });

  it("Add link… asks for a full URL and adds a link card with it trimmed", async () => {
    await board([]);
    boardOp("link");
    const dialog = useUi.getState().dialog as unknown as { title: string; value: string; validate: (v: string) => string | null; onSubmit: (v: string) => void };
    expect(dialog).toMatchObject({ title: "Add link", value: "https://" });
    expect(dialog.validate("example.com")).toBe("Enter a full URL");
    dialog.onSubmit("  https://example.com/a  ");
    expect(docNow().nodes).toEqual([expect.objectContaining({ type: "link", url: "https://example.com/a" })]);
  });
});

describe("the project the file picker lists", () => {
  // The active project is OTHER throughout; the terminal t1 works in OTHER, t0 in no project.
  it.each<[string, string, string, string?]>([
    ["the active board's while a boards view has the focus", "v1", ROOT],
    ["the focused view's project when it is another app's", "t1", OTHER],
    ["the active board's when the focused view has no project and the window none active", "t0", ROOT],
    ["the window's active project when the focused view has none", "t0", THIRD, THIRD],
  ])("is %s", (_what, focused, expected, windowProject: string | null = null) => {
    useStage.setState((s) => ({ focused, views: { ...s.views, t0: { id: "t0", app: "terminal", root: null, state: {} } } as never }));
    const before = stageEnv.activeProject;
    configureStage({ activeProject: () => windowProject });
    try {
      expect(activeRoot()).toBe(expected);
    } finally {
      configureStage({ activeProject: before });
    }
  });

  it("writes a file of another project by its full path", async () => {
    await board([]);
    useStage.setState({ focused: "t1" });
    boardOp("file");
    // The command reaches the board shown even while another view has the focus.
    const pick = useUi.getState().quickPick as unknown as { items: { id: string }[]; onPick: (it: { id: string }) => void };
    expect(pick.items.map((i) => i.id)).toEqual(["b.ts"]);
    pick.onPick(pick.items[0]);
    expect(docNow().nodes[0]).toMatchObject({ type: "file", file: `${OTHER}/b.ts` });
  });
});

describe("operations by id", () => {
  it("deleteIds answers the cards and every edge it removed, and none when nothing matched", async () => {
    await board([text("a", 0, 0), text("b", 400, 0), text("c", 800, 0)], [edge("ab", "a", "b"), edge("bc", "b", "c")]);
    expect(deleteIds(KEY, ["zz"], ["yy"])).toBeNull();
    expect(deleteIds(KEY, ["a"], [])).toEqual({ nodes: ["a"], edges: ["ab"] });
    expect(docNow().nodes.map((n) => n.id)).toEqual(["b", "c"]);
    expect(docNow().edges.map((e) => e.id)).toEqual(["bc"]);
    // One step each: undo brings the card and its edge back.
    useBoardDocs.getState().undo(KEY);
    expect(docNow().edges.map((e) => e.id)).toEqual(["ab", "bc"]);
  });

  it("duplicateIds copies the cards 40 right and 40 down with the edge between them and selects the copies", async () => {
    await board([text("a", 0, 0), text("b", 400, 0), text("c", 800, 0)], [edge("ab", "a", "b"), edge("bc", "b", "c")]);
    const made = duplicateIds(KEY, ["a", "b"])!;
    expect(made.nodes).toHaveLength(2);
    expect(made.edges).toHaveLength(1);
    const copies = docNow().nodes.filter((n) => made.nodes.includes(n.id));
    expect(copies.map((n) => [n.x, n.y])).toEqual([[40, 40], [440, 40]]);
    expect(docNow().edges.find((e) => e.id === made.edges[0])).toMatchObject({ fromNode: made.nodes[0], toNode: made.nodes[1] });
    expect(selected()).toEqual(made.nodes);
    expect(duplicateIds(KEY, ["zz"])).toBeNull();
  });

  it("groupIds puts a labelled group around the cards, first in the list, and selects it", async () => {
    await board([text("a", 100, 100), text("b", 400, 300)]);
    const id = groupIds(KEY, ["a", "b"], "Plan")!;
    expect(docNow().nodes[0]).toMatchObject({ id, type: "group", label: "Plan", x: 60, y: 36, width: 580, height: 404 });
    expect(selected()).toEqual([id]);
    expect(groupIds(KEY, ["zz"])).toBeNull();
  });

  it("the palette's delete removes the selection through deleteIds and clears it", async () => {
    await board([text("a", 0, 0), text("b", 400, 0)], [edge("ab", "a", "b")]);
    useUi.getState().setSelection({ nodes: ["b"], edges: [] });
    boardOp("delete");
    expect(docNow()).toMatchObject({ nodes: [expect.objectContaining({ id: "a" })], edges: [] });
    expect(selected()).toEqual([]);
  });
});

describe("the active board", () => {
  it("is the board the active pane shows, its document once ready, and takes one change as one step", async () => {
    installMemoryBoards({ [REL]: serializeBoard({ nodes: [text("a", 0, 0)], edges: [] }) });
    expect(activePath()).toBe(KEY);
    expect(activeData()).toBeNull();
    expect(applyActive((d) => d)).toBe(false);
    await useBoardDocs.getState().open(KEY);
    expect(activeData()?.nodes.map((n) => n.id)).toEqual(["a"]);
    expect(applyActive((d) => ({ ...d, nodes: [...d.nodes, text("b", 400, 0)] }))).toBe(true);
    expect(docNow().nodes.map((n) => n.id)).toEqual(["a", "b"]);
    useBoardDocs.getState().undo(KEY);
    expect(docNow().nodes.map((n) => n.id)).toEqual(["a"]);
    useBoardPanes.setState({ activePane: "" });
    expect([activePath(), activeData(), applyActive((d) => d)]).toEqual([null, null, false]);
  });

  it.each([
    ["duplicates", () => duplicateSelection()?.nodes.length ?? null, 2],
    ["groups", () => (groupSelected("Plan") ? 1 : null), 1],
  ] as const)("%s the selected cards", async (_what, run, made) => {
    await board([text("a", 100, 100), text("b", 400, 100), text("c", 800, 100)], [edge("ab", "a", "b")]);
    useUi.getState().setSelection({ nodes: [], edges: [] });
    expect(run()).toBeNull();
    expect(docNow().nodes).toHaveLength(3);
    useUi.getState().setSelection({ nodes: ["a", "b"], edges: [] });
    expect(run()).toBe(made);
    expect(docNow().nodes).toHaveLength(3 + made);
  });

  it("the palette's Select all selects every card and no edge", async () => {
    await board([text("a", 0, 0), text("b", 400, 0)], [edge("ab", "a", "b")]);
    useUi.getState().setSelection({ nodes: [], edges: ["ab"] });
    boardOp("selectAll");
    expect(useUi.getState().selection).toEqual({ nodes: ["a", "b"], edges: [] });
  });

  it("writes the selected cards and the edges between them as board text, none without selected cards", async () => {
    await board([text("a", 0, 0), text("b", 400, 0), text("c", 800, 0)], [edge("ab", "a", "b"), edge("bc", "b", "c")]);
    expect(selectionAsCanvasText()).toBeNull();
    useUi.getState().setSelection({ nodes: ["a", "b"], edges: ["bc"] });
    const doc = parseBoard(selectionAsCanvasText()!);
    expect([doc.nodes.map((n) => n.id), doc.edges.map((e) => e.id)]).toEqual([["a", "b"], ["ab"]]);
    // A view names its own board.
    useBoardPanes.setState({ activePane: "" });
    expect(selectionAsCanvasText()).toBeNull();
    expect(parseBoard(selectionAsCanvasText(KEY)!).nodes).toHaveLength(2);
  });

  it("is what the palette's commands act on, not a board shown in the side panel", async () => {
    const SIDE = `${ROOT}//side.canvas`;
    installMemoryBoards({
      [REL]: serializeBoard({ nodes: [text("a", 0, 0)], edges: [] }),
      "side.canvas": serializeBoard({ nodes: [text("a", 0, 0)], edges: [] }),
    });
    await useBoardDocs.getState().open(KEY);
    await useBoardDocs.getState().open(SIDE);
    useStage.setState((s) => ({ views: { ...s.views, p1: { id: "p1", app: "boards", root: ROOT, state: {} } } as never, panel: "p1", focused: "t1" }));
    navigateBoard("p1", { root: ROOT, board: "side.canvas" });
    useBoardPanes.setState({ activePane: "v1" });
    useUi.getState().setSelection({ nodes: ["a"], edges: [] });
    boardOp("duplicate");
    boardOp("note");
    expect(docNow().nodes).toHaveLength(3);
    expect(useBoardDocs.getState().docs[SIDE].data.nodes).toHaveLength(1);
  });
});

describe("the camera commands on the active view", () => {
  it.each([
    ["zoomBy about the centre", () => zoomBy(2), { x: -400, y: -300, zoom: 2 }],
    ["zoomBy held to 6", () => zoomBy(100), { x: -2000, y: -1500, zoom: 6 }],
    ["zoomBy held to 0.05", () => zoomBy(0.001), { x: 380, y: 285, zoom: 0.05 }],
    ["zoomTo", () => zoomTo(0.5), { x: 200, y: 150, zoom: 0.5 }],
  ] as const)("%s", (_what, run, want) => {
    run();
    expect(camera).toEqual(want);
  });

  it("fitView fits every card, zoomToSelection the selected ones or every card when none is", async () => {
    const fits: (string[] | null)[] = [];
    unregister();
    unregister = registerBoard({ ...view(), fit: (cards) => void fits.push(cards ? cards.map((c) => c.id) : null) });
    await board([text("a", 0, 0), text("b", 400, 0)]);
    fitView();
    zoomToSelection();
    useUi.getState().setSelection({ nodes: ["b"], edges: [] });
    zoomToSelection();
    expect(fits).toEqual([null, null, ["b"]]);
  });
});

describe("the pane registry", () => {
  const handle = (paneId: string, path: string): BoardHandle => ({ ...view(), paneId, path });

  it("keeps each pane's handle; an unregister that is no longer the registered one changes nothing", () => {
    const first = handle("p2", `${ROOT}//a.canvas`);
    const second = handle("p2", `${ROOT}//b.canvas`);
    const offFirst = registerPaneBoard("p2", first);
    expect(boardOfPane("p2")).toBe(first);
    const offSecond = registerPaneBoard("p2", second);
    offFirst();
    expect(boardOfPane("p2")).toBe(second);
    expect(shownBoardHandle(`${ROOT}//b.canvas`)).toBe(second);
    expect(shownBoardHandle(`${ROOT}//b.canvas`, "p3")).toBeNull();
    expect(shownBoardHandle(`${ROOT}//a.canvas`)).toBeNull();
    offSecond();
    expect(boardOfPane("p2")).toBeNull();
  });
});

describe("moving the selection card by card", () => {
  it("counts a card under the left column as hidden and centres it in the area the column leaves", async () => {
    // The column covers the view's left 300 pixels: the safe area is board x 300…800.
    insets = { left: 300, top: 0, right: 0, bottom: 0 };
    await board([text("hidden", 50, 100), text("shown", 400, 100)]);
    // The first visible card is the one the safe area shows, though the other is higher-left.
    expect(selectFirstVisibleCard(KEY)?.id).toBe("shown");
    expect(camera).toEqual({ x: 0, y: 0, zoom: 1 });
    // Moving left reaches the hidden card: it is centred in the safe area (x 550, y 300).
    expect(selectNeighbor(KEY, "left")?.id).toBe("hidden");
    expect(selected()).toEqual(["hidden"]);
    expect(camera).toEqual({ x: 550 - 150, y: 300 - 150, zoom: 1 });
  });

  it("leaves the view alone for a neighbour already in the safe area", async () => {
    await board([text("a", 100, 100), text("b", 400, 110)]);
    useUi.getState().setSelection({ nodes: ["a"], edges: [] });
    expect(selectNeighbor(KEY, "right")?.id).toBe("b");
    expect(camera).toEqual({ x: 0, y: 0, zoom: 1 });
  });
});

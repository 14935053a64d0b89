// New cards asked for without a point go to a free spot of what the view shows, on the grid
// when snapping is on, and the view pans to a card that could only go outside it.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useSettings } from "../../shell/stores/settings";
import { useUi } from "../../shell/stores/ui";
import { serializeBoard, type BoardCamera, type BoardNode } from "../doc";
import { resetBoardsEnv } from "../env";
import { resetBoardDocs, useBoardDocs } from "../store";
import { installMemoryBoards } from "../testFiles";
import { addFileNode, addNodeAt, freeSpot } from "./cardActions";
import { registerBoard, type BoardHandle } from "./registry";
import type { Insets } from "./geometry";

const ROOT = "/home/u/site";
const REL = "plan.canvas";
const KEY = `${ROOT}//${REL}`;
const text = (id: string, x: number, y: number, width = 260, height = 120): BoardNode => ({ id, type: "text", text: id, x, y, width, height });

let camera: BoardCamera;
let insets: Insets;
let unregister: () => void;

/** A view of 800 × 600 pixels over the board, whose camera the operations read and set. */
function view(): BoardHandle {
  return {
    path: KEY,
    root: ROOT,
    board: REL,
    paneId: "p1",
    getCamera: () => camera,
    setCamera: (c) => void (camera = c),
    viewport: () => ({ width: 800, height: 600 }),
    pointerWorld: () => ({ x: 0, y: 0 }),
    fit: () => {},
    safeInsets: () => insets,
    initialized: () => true,
  };
}

async function board(...nodes: BoardNode[]): Promise<void> {
  installMemoryBoards({ [REL]: serializeBoard({ nodes, edges: [] }) });
  await useBoardDocs.getState().open(KEY);
}

const overlaps = (a: BoardNode, b: BoardNode, margin: number) =>
  a.x < b.x + b.width + margin && b.x - margin < a.x + a.width && a.y < b.y + b.height + margin && b.y - margin < a.y + a.height;

beforeEach(() => {
  // The view's centre is the board point (130, 60), the middle of a 260 × 120 note at (0, 0).
  camera = { x: 270, y: 240, zoom: 1 };
  insets = { left: 0, top: 0, right: 0, bottom: 0 };
  unregister = registerBoard(view());
  useUi.setState({ selection: { nodes: [], edges: [] }, editingNodeId: null, tool: "text" });
  useSettings.setState((s) => ({ settings: { ...s.settings, snapToGrid: true } }));
});
afterEach(() => {
  unregister();
  resetBoardDocs();
  resetBoardsEnv();
});

describe("a new card without a point", () => {
  it("goes beside the card under the view's centre, in view, on the grid, selected and editing", async () => {
    await board(text("n1", 0, 0));
    const card = addNodeAt(KEY, "text")!;
    const n1 = useBoardDocs.getState().docs[KEY].data.nodes[0]!;
    expect(overlaps(card, n1, 40)).toBe(false);
    expect([card.x % 20, card.y % 20]).toEqual([0, 0]);
    // Inside what the view shows: board x from -270 to 530, y from -240 to 360.
    expect(card.x >= -270 && card.x + card.width <= 530 && card.y >= -240 && card.y + card.height <= 360).toBe(true);
    expect(useUi.getState()).toMatchObject({ selection: { nodes: [card.id], edges: [] }, editingNodeId: card.id, tool: "select" });
    // Nothing needed showing: the view stays.
    expect(camera).toEqual({ x: 270, y: 240, zoom: 1 });
  });

  it.each<[string, () => void, BoardNode[], { width: number; height: number }, { x: number; y: number }]>([
    ["is centred on the view of an empty board", () => {}, [], { width: 260, height: 120 }, { x: 0, y: 0 }],
    ["keeps whole units with snapping off", () => useSettings.setState((s) => ({ settings: { ...s.settings, snapToGrid: false } })), [], { width: 260, height: 125 }, { x: 0, y: -2 }],
    // A floating column covers the view's left 300 pixels: the centre of the rest is board x 280.
    ["is centred on the part of the view the left column leaves", () => void (insets = { left: 300, top: 0, right: 0, bottom: 0 }), [], { width: 260, height: 120 }, { x: 160, y: 0 }],
  ])("%s", async (_name, setup, nodes, size, expected) => {
    setup();
    await board(...nodes);
    expect(freeSpot(KEY, size)).toEqual(expected);
  });

  it("lands outside a view full of cards and the view pans to it, the zoom kept", async () => {
    await board(text("wall", -400, -400, 1400, 1000));
    const card = addNodeAt(KEY, "group")!;
    const wall = useBoardDocs.getState().docs[KEY].data.nodes.find((n) => n.id === "wall")!;
    expect(overlaps(card, wall, 40)).toBe(false);
    expect(card).toMatchObject({ type: "group", width: 560, height: 380, label: "Group" });
    // The view's centre is now the card's centre.
    expect(camera.zoom).toBe(1);
    expect({ x: 400 - camera.x, y: 300 - camera.y }).toEqual({ x: card.x + card.width / 2, y: card.y + card.height / 2 });
  });

  it("for a file takes the file's kind's size and stays off the cards", async () => {
    await board(text("n1", 0, 0));
    expect(addFileNode(KEY, "docs/spec.md")).toBe(true);
    const [n1, card] = useBoardDocs.getState().docs[KEY].data.nodes;
    expect(card).toMatchObject({ type: "file", file: "docs/spec.md", width: 420, height: 360 });
    expect(Object.keys(card!)).toEqual(["id", "x", "y", "width", "height", "type", "file"]);
    expect(overlaps(card!, n1!, 40)).toBe(false);
  });
});

describe("a new card at a point", () => {
  it.each<[boolean, { x: number; y: number }]>([
    [true, { x: -120, y: -60 }],
    [false, { x: -127, y: -53 }],
  ])("is centred there, on the grid when snapping is %s, over whatever lies there", async (on, expected) => {
    useSettings.setState((s) => ({ settings: { ...s.settings, snapToGrid: on } }));
    await board(text("n1", 0, 0));
    const card = addNodeAt(KEY, "text", { x: 3, y: 7 })!;
    expect({ x: card.x, y: card.y }).toEqual(expected);
  });
});

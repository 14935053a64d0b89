import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { useUi } from "../../shell/stores/ui";
import { boardKey, type BoardDoc, type BoardNode } from "../doc";
import { useBoardDocs } from "../store";
import { BoardView } from "./BoardView";
import { activeBoard, boardOfPane } from "./registry";

const mem = createMemoryBackend({}, { label: "drawn-cards" });
setPreviewFactory(() => mem);

const ROOT = "/p";
const BOARD = "many.canvas";
const VIEW = { width: 1000, height: 800 };

// The page in these tests lays nothing out: the board's container is given the size a window would.
const sizes: { prop: "clientWidth" | "clientHeight"; was: PropertyDescriptor | undefined }[] = [];
beforeAll(() => {
  if (!("ResizeObserver" in globalThis)) {
    (globalThis as { ResizeObserver?: unknown }).ResizeObserver = class {
      observe() {}
      unobserve() {}
      disconnect() {}
    };
  }
  for (const prop of ["clientWidth", "clientHeight"] as const) {
    sizes.push({ prop, was: Object.getOwnPropertyDescriptor(HTMLElement.prototype, prop) });
    Object.defineProperty(HTMLElement.prototype, prop, { configurable: true, get: () => (prop === "clientWidth" ? VIEW.width : VIEW.height) });
  }
});
afterAll(() => {
  for (const { prop, was } of sizes) {
    if (was) Object.defineProperty(HTMLElement.prototype, prop, was);
    else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[prop];
  }
});

afterEach(() => {
  cleanup();
  useBoardDocs.setState({ docs: {} });
  useUi.getState().setSelection({ nodes: [], edges: [] });
});

// Twenty by ten cards of every kind, 60 units apart, two groups among them, and one card far
// beyond the culling margin.
function boardNodes(): BoardNode[] {
  const nodes: BoardNode[] = [
    { id: "g1", type: "group", label: "Left", x: -20, y: -20, width: 500, height: 400 },
    { id: "g2", type: "group", label: "Right", x: 560, y: -20, width: 500, height: 400 },
  ];
  for (let i = 0; i < 200; i++) {
    const base = { id: `c${i}`, x: (i % 20) * 60, y: Math.floor(i / 20) * 60, width: 50, height: 40 };
    const kind = i % 3;
    if (kind === 0) nodes.push({ ...base, type: "text", text: `Note ${i}` });
    else if (kind === 1) nodes.push({ ...base, type: "link", url: `https://example.com/${i}` });
    else nodes.push({ ...base, type: "file", file: `docs/f${i}.md` });
  }
  nodes.push({ id: "away", type: "text", text: "Away", x: 1e6, y: 1e6, width: 100, height: 80 });
  return nodes;
}

function showBoard(nodes: BoardNode[], edges: BoardDoc["edges"] = []) {
  const data: BoardDoc = { nodes, edges };
  const key = boardKey(ROOT, BOARD);
  useBoardDocs.setState({
    docs: { [key]: { path: key, root: ROOT, rel: BOARD, status: "ready", data, past: [], future: [], dirty: false, saving: false, lastWritten: null } },
  });
  render(<BoardView root={ROOT} board={BOARD} />);
  return screen.getByTestId("board");
}

const camera = (x: number, y: number, zoom: number) => act(() => activeBoard()!.setCamera({ x, y, zoom }, false));
const elementsOf = (board: HTMLElement) => [...board.querySelectorAll<HTMLElement>("[data-node-id]")];
const ids = (els: HTMLElement[]) => els.map((e) => e.dataset.nodeId!);

describe("the view's handle", () => {
  it("is registered under its pane while the view is drawn", () => {
    showBoard(boardNodes().slice(0, 3));
    const h = boardOfPane("pane-1");
    expect(h).toBe(activeBoard());
    expect(h).toMatchObject({ paneId: "pane-1", path: boardKey(ROOT, BOARD) });
    cleanup();
    expect(boardOfPane("pane-1")).toBeNull();
  });
});

describe("the page's board-painted mark", () => {
  it("is set when the first board shows and stays where it is when views remount or other boards show", () => {
    showBoard(boardNodes().slice(0, 3));
    const marks = () => performance.getEntriesByName("kivo:board-painted", "mark");
    expect(marks()).toHaveLength(1);
    const first = marks()[0].startTime;
    for (const board of ["other.canvas", BOARD]) {
      cleanup();
      const key = boardKey(ROOT, board);
      const data: BoardDoc = { nodes: boardNodes().slice(0, 2), edges: [] };
      useBoardDocs.setState({
        docs: { [key]: { path: key, root: ROOT, rel: board, status: "ready", data, past: [], future: [], dirty: false, saving: false, lastWritten: null } },
      });
      render(<BoardView key={board} root={ROOT} board={board} paneId="pane-2" />);
      expect(screen.getByTestId("board")).toBeTruthy();
    }
    expect(marks().map((m) => m.startTime)).toEqual([first]);
  });
});

describe("every drawn card is one element", () => {
  it("in the render that shows it, at every level, with nothing drawn for it elsewhere", () => {
    const nodes = boardNodes();
    const board = showBoard(nodes);
    const inReach = nodes.filter((n) => n.id !== "away").map((n) => n.id);
    // mid (0.5), full (1) and far (0.2): the whole block lies within the view and its 300-pixel margin.
    for (const [zoom, level] of [
      [0.5, "mid"],
      [1, "full"],
      [0.2, "far"],
    ] as const) {
      camera(40, 40, zoom);
      expect(board.dataset.lod).toBe(level);
      const els = elementsOf(board);
      // One element per card, each placed at the card's box; the card far away is not drawn.
      expect(ids(els).sort()).toEqual([...inReach].sort());
      const c7 = els.find((e) => e.dataset.nodeId === "c7")!;
      expect([c7.style.left, c7.style.top, c7.style.width, c7.style.height]).toEqual(["420px", "0px", "50px", "40px"]);
      expect(c7.id).toBe("card-pane-1-c7");
      expect(c7.getAttribute("role")).toBe("option");
      // Groups lie in their own layer beneath the edges, the other cards above them.
      expect(ids([...board.querySelectorAll<HTMLElement>("[data-layer=groups] > [data-node-id]")])).toEqual(["g1", "g2"]);
      expect(board.querySelectorAll("[data-layer=cards] > [data-node-id]")).toHaveLength(200);
      expect(board.querySelector("canvas")).toBeNull();
    }
  });

  it("zoomed out, each card but groups and the selected one is its far tile, and a press on a tile selects its card", () => {
    const board = showBoard(boardNodes());
    act(() => useUi.getState().setSelection({ nodes: ["c3"], edges: [] }));
    camera(40, 40, 0.2);
    const far = elementsOf(board).filter((e) => e.dataset.lod === "far");
    expect(far).toHaveLength(199);
    expect(ids(far)).not.toContain("c3");
    const tile = far.find((e) => e.dataset.nodeId === "c4")!;
    expect(tile.getAttribute("aria-label")).toBe("Link: https://example.com/4");
    expect(tile.textContent).toBe("example.com");
    expect(board.querySelector("[data-node-id=c3]")!.getAttribute("aria-selected")).toBe("true");
    expect(board.querySelector<HTMLElement>("[data-node-id=g1]")!.dataset.lod).toBeUndefined();
    fireEvent.pointerDown(tile, { button: 0, pointerId: 1, clientX: 10, clientY: 10 });
    fireEvent.pointerUp(tile, { button: 0, pointerId: 1, clientX: 10, clientY: 10 });
    expect(useUi.getState().selection.nodes).toEqual(["c4"]);
    // Selected, the card is drawn with its frame under the same id; the one left is a tile again.
    expect(board.querySelector<HTMLElement>("[data-node-id=c4]")!.dataset.lod).toBeUndefined();
    expect(board.querySelector<HTMLElement>("[data-node-id=c3]")!.dataset.lod).toBe("far");
  });

  it("a selected card beyond the margin is drawn too", () => {
    const board = showBoard(boardNodes());
    act(() => useUi.getState().setSelection({ nodes: ["away"], edges: [] }));
    camera(40, 40, 1);
    expect(board.querySelector("[data-node-id=away]")).not.toBeNull();
  });
});

describe("edges", () => {
  // A row of cards 60 units apart, each joined to the next, and the layers in the order drawn.
  const row = (n: number, x0 = 0): BoardNode[] => Array.from({ length: n }, (_, i) => ({ id: `r${i}`, type: "text", text: `R${i}`, x: x0 + i * 60, y: 0, width: 50, height: 40 }));
  const chain = (n: number) => Array.from({ length: n - 1 }, (_, i) => ({ id: `e${i}`, fromNode: `r${i}`, toNode: `r${i + 1}`, ...(i === 0 ? { label: "first" } : {}) }));
  const layers = (board: HTMLElement) =>
    [...board.querySelector("[data-board-layer]")!.children].map((el) => (el as HTMLElement).dataset.layer ?? (el.hasAttribute("data-edge-labels") ? "labels" : el.tagName.toLowerCase()));

  it("are drawn as one picture per 64 of them, between the groups and the cards", () => {
    const board = showBoard(row(140), chain(140));
    camera(0, 0, 0.12);
    const pictures = [...board.querySelectorAll("[data-layer=edges] > svg")];
    expect(pictures.map((svg) => svg.querySelectorAll("path[data-edge-id]").length)).toEqual([64, 64, 11]);
    expect(pictures[0]!.querySelector("path[data-edge-id]")!.getAttribute("data-edge-id")).toBe("e0");
    expect(layers(board)).toEqual(["groups", "edges", "cards", "labels"]);
  });

  it("are looked up with the cards' margin, so an edge between cards just off the view is drawn", () => {
    // Both cards lie right of the view, within its 300-pixel margin; the edge's box lies beyond
    // the view even grown by a fifth.
    const board = showBoard([...row(1), { id: "p", type: "text", text: "P", x: 1250, y: 0, width: 50, height: 40 }, { id: "q", type: "text", text: "Q", x: 1250, y: 200, width: 50, height: 40 }], [{ id: "pq", fromNode: "p", toNode: "q" }]);
    camera(-1e5, -1e5, 1);
    camera(0, 0, 1);
    expect(ids(elementsOf(board)).sort()).toEqual(["p", "q", "r0"]);
    expect(board.querySelector("[data-layer=edges] path[data-edge-id=pq]")).not.toBeNull();
    // Far beyond the margin it is not drawn.
    camera(-3000, 0, 1);
    expect(board.querySelector("[data-edge-id=pq]")).toBeNull();
  });

  it("while one is drawn, its preview line lies over the cards and the edge labels", () => {
    const board = showBoard(row(3), chain(3));
    camera(0, 0, 1);
    act(() => useUi.setState({ tool: "connect" }));
    const from = board.querySelector("[data-node-id=r0]")!;
    fireEvent.pointerDown(from, { button: 0, pointerId: 1, clientX: 20, clientY: 20 });
    fireEvent.pointerMove(board, { button: 0, pointerId: 1, clientX: 300, clientY: 200 });
    expect(board.querySelector("[data-layer=connect] path[data-connect-preview]")).not.toBeNull();
    expect(layers(board)).toEqual(["groups", "edges", "cards", "labels", "connect"]);
    fireEvent.pointerUp(board, { button: 0, pointerId: 1, clientX: 300, clientY: 200 });
    act(() => useUi.setState({ tool: "select" }));
    expect(board.querySelector("[data-connect-preview]")).toBeNull();
  });
});

describe("the board's input", () => {
  const two: BoardNode[] = [
    { id: "a", type: "text", text: "A", x: 0, y: 0, width: 200, height: 100 },
    { id: "b", type: "link", url: "https://example.com/b", x: 300, y: 0, width: 200, height: 100 },
  ];
  const doc = () => useBoardDocs.getState().docs[boardKey(ROOT, BOARD)]!.data;
  const key = (init: KeyboardEventInit, target: EventTarget = window) => act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init })));

  it.each([
    ["Ctrl+A selects every card", { key: "a", ctrlKey: true }, ["a", "b"], 2],
    ["Ctrl+Alt+A selects every card", { key: "a", ctrlKey: true, altKey: true }, ["a", "b"], 2],
    ["Ctrl+Alt+D duplicates the selection", { key: "d", ctrlKey: true, altKey: true }, ["a"], 3],
    ["Ctrl+Alt+G groups the selection", { key: "g", ctrlKey: true, altKey: true }, null, 3],
  ] as const)("%s", (_what, init, selected, count) => {
    showBoard(two);
    camera(0, 0, 1);
    act(() => useUi.getState().setSelection({ nodes: ["a"], edges: [] }));
    key(init);
    expect(doc().nodes).toHaveLength(count);
    if (selected) expect(useUi.getState().selection.nodes.length).toBe(selected.length);
  });

  it.each([
    ["the left button", 0, ["a"]],
    ["a side button", 3, ["a"]],
    ["the right button", 2, []],
  ])("a press with %s (button %d) on a card leaves the selection %j", (_what, button, selected) => {
    const board = showBoard(two);
    camera(0, 0, 1);
    const card = board.querySelector("[data-node-id=a]")!;
    fireEvent.pointerDown(card, { button, pointerId: 1, clientX: 10, clientY: 10 });
    fireEvent.pointerUp(card, { button, pointerId: 1, clientX: 10, clientY: 10 });
    expect(useUi.getState().selection.nodes).toEqual(selected);
  });

  it.each([
    ["an empty label removes it", "", undefined],
    ["a label of spaces is kept", "   ", "   "],
    ["a new label is written", "next", "next"],
  ])("%s", (_what, typed, label) => {
    const board = showBoard(two, [{ id: "e1", fromNode: "a", toNode: "b", label: "old" }]);
    camera(0, 0, 1);
    act(() => useUi.getState().setSelection({ nodes: [], edges: ["e1"] }));
    key({ key: "Enter" }, board);
    const input = screen.getByLabelText("Edge label") as HTMLInputElement;
    fireEvent.change(input, { target: { value: typed } });
    input.value = typed;
    fireEvent.keyDown(input, { key: "Enter" });
    expect(doc().edges[0]!.label).toBe(label);
  });

  // A button reached with Tab takes its own Enter and Space: the board's action for the key would
  // come on top of the button's (a note added by the text tool, the Space pan turned on).
  it.each([
    ["Enter with the text tool adds no note", { key: "Enter" }, (board: HTMLElement) => expect([doc().nodes.length, board.style.cursor]).toEqual([2, ""])],
    ["Space turns no pan on", { key: " " }, (board: HTMLElement) => expect([doc().nodes.length, board.style.cursor]).toEqual([2, ""])],
  ] as const)("on a button reached with Tab, %s", (_what, init, check) => {
    const board = showBoard(two);
    camera(0, 0, 1);
    act(() => useUi.setState({ tool: init.key === "Enter" ? "text" : "select" }));
    const button = board.querySelector<HTMLButtonElement>("[data-node-id=b] button[aria-label='Open link']")!;
    key({ key: "Tab" }, board);
    act(() => button.focus());
    key(init, button);
    check(board);
    act(() => useUi.setState({ tool: "select" }));
  });
});

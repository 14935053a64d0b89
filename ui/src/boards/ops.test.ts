import { describe, expect, it } from "vitest";
import { parseBoard, serializeBoard, type BoardDoc, type BoardNode } from "./doc";
import {
  addEdge,
  addNodes,
  arrowHead,
  cardLabel,
  duplicateCards,
  edgePath,
  edgePoint,
  edgeSides,
  fileNodeSize,
  firstVisibleCard,
  freePlace,
  groupAround,
  makeCard,
  neighborOf,
  newId,
  pasteCards,
  removeItems,
  rightOfAll,
  selectionText,
  targetSide,
  updateNode,
} from "./ops";

const card = (id: string, x: number, y: number, fields: Partial<BoardNode> = {}): BoardNode => ({ id, type: "text", text: id, x, y, width: 100, height: 50, ...fields });
const board = (...nodes: BoardNode[]): BoardDoc => ({ nodes, edges: [] });

describe("cards and edges", () => {
  it("makes new cards in the fixed key order with the new-card sizes", () => {
    const c = makeCard("link", { x: 10.4, y: 5.6 }, { url: "https://a.test", color: "2" }, "abc");
    expect(Object.keys(c)).toEqual(["id", "x", "y", "width", "height", "type", "url", "color"]);
    expect(c).toMatchObject({ x: 10, y: 6, width: 320, height: 110 });
    expect(newId()).toMatch(/^[0-9a-f]{16}$/);
    expect(fileNodeSize("a/b.html")).toEqual({ width: 400, height: 640 });
    expect(fileNodeSize("x.canvas")).toEqual({ width: 300, height: 200 });
    expect(fileNodeSize("README")).toEqual({ width: 300, height: 120 });
  });

  it.each([
    [card("a", 0, 0, { text: "\n  ## Plan for Q3 \nmore" }), "Plan for Q3"],
    [card("a", 0, 0, { text: "   " }), "Text"],
    [{ ...card("f", 0, 0), type: "file", file: "docs/spec.md" } as BoardNode, "spec.md"],
    [{ ...card("l", 0, 0), type: "link", url: "" } as BoardNode, "Link"],
    [{ ...card("g", 0, 0), type: "group", label: "" } as BoardNode, "Group"],
  ])("labels a card", (c, label) => {
    expect(cardLabel(c)).toBe(label);
  });

  it("adds groups under everything and other cards on top", () => {
    const doc = addNodes(board(card("a", 0, 0)), [makeCard("group", { x: 0, y: 0 }, {}, "g"), card("b", 0, 0)]);
    expect(doc.nodes.map((n) => n.id)).toEqual(["g", "a", "b"]);
  });

  it("adds no edge to itself or to a missing card; deleting a card removes its edges", () => {
    const doc = board(card("a", 0, 0), card("b", 200, 0), card("c", 400, 0));
    expect(addEdge(doc, "a", "a").edge).toBeNull();
    expect(addEdge(doc, "a", "zz").doc).toBe(doc);
    let next = addEdge(doc, "a", "b", { id: "ab", label: "x" }).doc;
    next = addEdge(next, "b", "c", { id: "bc" }).doc;
    expect(next.edges[0]).toEqual({ id: "ab", fromNode: "a", toNode: "b", label: "x" });
    const removed = removeItems(next, ["b"]);
    expect(removed.nodes.map((n) => n.id)).toEqual(["a", "c"]);
    expect(removed.edges).toEqual([]);
    expect(removeItems(next, ["nope"])).toBe(next);
    expect(updateNode(next, "a", { x: 0 })).toBe(next);
    expect(updateNode(next, "a", { x: 5, id: "z", type: "group" }).nodes[0]).toMatchObject({ id: "a", type: "text", x: 5 });
  });

  it("duplicates exactly the edges between the duplicated cards", () => {
    const doc = addEdge(board(card("a", 0, 0), card("b", 200, 0), card("c", 400, 0)), "a", "b", { id: "ab" }).doc;
    const withOuter = addEdge(doc, "b", "c", { id: "bc" }).doc;
    const copy = duplicateCards(withOuter.nodes.slice(0, 2), withOuter.edges, 40, 40);
    expect(copy.nodes.map((n) => [n.x, n.y])).toEqual([
      [40, 40],
      [240, 40],
    ]);
    expect(copy.edges).toHaveLength(1);
    expect(copy.edges[0]).toMatchObject({ fromNode: copy.nodes[0].id, toNode: copy.nodes[1].id });
  });

  it("groups cards whose bounds start at (100, 100) with a group at (60, 36)", () => {
    const { doc, groupId } = groupAround(board(card("a", 100, 100), card("b", 300, 200)), ["a", "b"]);
    expect(doc.nodes[0]).toMatchObject({ id: groupId, type: "group", x: 60, y: 36, width: 380, height: 254, label: "Group" });
    expect(groupAround(board(), ["x"]).groupId).toBeNull();
  });

  it("places to the right of all cards", () => {
    expect(rightOfAll(board(), 100, 100)).toEqual({ x: 0, y: 0 });
    expect(rightOfAll(board(card("a", 0, 0, { height: 300 })), 100, 100)).toEqual({ x: 180, y: 100 });
  });
});

describe("free place", () => {
  it("centres a card on an empty board", () => {
    expect(freePlace([], { width: 100, height: 60 }, { x: 500, y: 300 })).toEqual({ x: 460, y: 280 });
  });

  it("takes the nearest free grid position next to a card", () => {
    const spot = freePlace([{ x: 0, y: 0, width: 100, height: 100 }], { width: 100, height: 100 }, { x: 50, y: 50 });
    expect(spot).toEqual({ x: 140, y: 0 });
  });

  it("lands right of the rightmost card when nothing is free", () => {
    const spot = freePlace([{ x: -500, y: -500, width: 1000, height: 1000 }], { width: 100, height: 100 }, { x: 0, y: 0 }, { maxRings: 3 });
    expect(spot).toEqual({ x: 580, y: -40 });
  });

  it("prefers positions inside the given area", () => {
    const spot = freePlace([{ x: 0, y: 0, width: 100, height: 100 }], { width: 100, height: 100 }, { x: 50, y: 50 }, { within: { x: -300, y: 0, width: 400, height: 400 } });
    expect(spot.x + 100).toBeLessThanOrEqual(100);
    expect(spot.y).toBeGreaterThanOrEqual(0);
  });
});

describe("moving the selection", () => {
  it("ignores a card exactly above and prefers one in line over a nearer one far below", () => {
    const current = card("c", 0, 0);
    const doc = board(current, card("above", 0, -200), card("inline", 300, 10), card("below", 150, 200));
    expect(neighborOf(doc, current, "right")?.id).toBe("inline");
    expect(neighborOf(doc, current, "up")?.id).toBe("above");
    expect(neighborOf(board(current, card("above", 0, -200)), current, "right")).toBeNull();
  });

  it("finds the first visible card in reading order", () => {
    const doc = board(makeCard("group", { x: -10, y: -10 }, {}, "g"), card("b", 300, 30), card("a", 0, 0), card("low", -50, 200));
    expect(firstVisibleCard(doc, null)?.id).toBe("a");
    expect(firstVisibleCard(doc, { x: 250, y: 0, width: 300, height: 100 })?.id).toBe("b");
  });
});

describe("paste", () => {
  it("pastes copied cards centred under the pointer with new ids", () => {
    const source = addEdge(board(card("a", 0, 0), card("b", 200, 100)), "a", "b", { id: "ab" }).doc;
    const text = selectionText(source, new Set(["a", "b"]), serializeBoard)!;
    const pasted = pasteCards(text, { x: 1000, y: 1000 })!;
    expect(pasted.nodes.map((n) => [n.x, n.y])).toEqual([
      [850, 925],
      [1050, 1025],
    ]);
    expect(pasted.nodes.every((n) => n.id !== "a" && n.id !== "b")).toBe(true);
    expect(pasted.edges).toHaveLength(1);
    expect(parseBoard(text).nodes).toHaveLength(2);
  });

  it.each([
    ["https://example.com/a?b=1", "link"],
    ["two words", "text"],
    ["https://example.com two", "text"],
    ['{"nodes": [], "edges": []}', "text"],
  ])("pastes %j as a %s card", (text, type) => {
    const pasted = pasteCards(text, { x: 0, y: 0 })!;
    expect(pasted.nodes).toHaveLength(1);
    expect(pasted.nodes[0].type).toBe(type);
    expect(pasted.nodes[0].x).toBe(type === "link" ? -160 : -130);
  });

  it("does nothing for empty text", () => {
    expect(pasteCards("  \n", { x: 0, y: 0 })).toBeNull();
  });
});

describe("edge geometry", () => {
  const a = { x: 0, y: 0, width: 100, height: 100 };
  const b = { x: 300, y: 50, width: 100, height: 100 };

  it("chooses sides from the centres and implies the opposite side", () => {
    expect(edgeSides(a, b).a.side).toBe("right");
    expect(edgeSides(a, b).b).toEqual({ x: 300, y: 100, side: "left" });
    expect(edgeSides(a, { ...b, x: 0, y: 400 }).a.side).toBe("bottom");
    expect(edgeSides(a, b, "top").b.side).toBe("bottom");
    expect(edgeSides(a, b, undefined, "right").a.side).toBe("left");
  });

  it("draws the curve, its midpoint and arrow heads", () => {
    const { a: p, b: q } = edgeSides(a, b);
    expect(edgePath(p, q)).toBe(`M 100 50 C ${100 + 0.35 * Math.hypot(200, 50)} 50, ${300 - 0.35 * Math.hypot(200, 50)} 100, 300 100`);
    expect(edgePoint(p, q)).toEqual({ x: 200, y: 75 });
    expect(arrowHead(q, 10)).toEqual([
      { x: 300, y: 100 },
      { x: 290, y: 100 - 5.5 },
      { x: 290, y: 100 + 5.5 },
    ]);
    expect(targetSide(b, a, { x: 302, y: 120 }, 10)).toBe("left");
    expect(targetSide(b, a, { x: 350, y: 100 }, 10)).toBe("left");
  });
});

import { describe, expect, it } from "vitest";
import { parseBoard, type BoardNode } from "../boards/doc";
import { boardDrawing, cardLabel, DRAWN_CARDS } from "./canvasDrawing";

const node = (over: Partial<BoardNode>): BoardNode => ({ id: "n", type: "text", x: 0, y: 0, width: 100, height: 50, ...over });

describe("card labels", () => {
  it.each<[Partial<BoardNode>, string]>([
    [{ type: "text", text: "\n\n# Plan for May\nmore" }, "Plan for May"],
    [{ type: "text", text: "- first item" }, "first item"],
    [{ type: "text", text: "" }, ""],
    [{ type: "file", file: "docs/spec/notes.md" }, "notes.md"],
    [{ type: "file", file: "a/b.png", label: "Logo" }, "Logo"],
    [{ type: "link", url: "https://example.org/a?b=1" }, "example.org"],
    [{ type: "link", url: "not a url" }, "not a url"],
    [{ type: "group", label: "Inbox" }, "Inbox"],
    [{ type: "group" }, ""],
  ])("%j reads %j", (over, want) => {
    expect(cardLabel(node(over))).toBe(want);
  });
});

describe("board drawing", () => {
  it("fits every card in one box, draws groups first and joins cards at their sides", () => {
    const doc = parseBoard(
      JSON.stringify({
        nodes: [
          { id: "a", type: "text", text: "A", x: 10, y: 20, width: 100, height: 40, color: "1" },
          { id: "g", type: "group", label: "G", x: -50, y: -50, width: 400, height: 300 },
          { id: "b", type: "link", url: "https://kivo.test/", x: 200, y: 100, width: 120, height: 60, color: "#123456" },
        ],
        edges: [
          { id: "e1", fromNode: "a", toNode: "b", fromSide: "right", toSide: "left", color: "4" },
          { id: "e2", fromNode: "a", toNode: "gone" },
        ],
      }),
    );
    const d = boardDrawing(doc);
    expect(d.box).toEqual({ x: -50, y: -50, width: 400, height: 300 });
    expect(d.cards.map((c) => c.id)).toEqual(["g", "a", "b"]);
    expect(d.cards.find((c) => c.id === "a")!.color).toBe("#f87171");
    expect(d.cards.find((c) => c.id === "b")!.color).toBe("#123456");
    expect(d.edges).toEqual([{ id: "e1", x1: 110, y1: 40, x2: 200, y2: 130, color: "#4ade80" }]);
  });

  it("joins cards at their centres when an edge names no side", () => {
    const d = boardDrawing(parseBoard(JSON.stringify({ nodes: [node({ id: "a" }), node({ id: "b", x: 200 })], edges: [{ id: "e", fromNode: "a", toNode: "b" }] })));
    expect(d.edges[0]).toMatchObject({ x1: 50, y1: 25, x2: 250, y2: 25 });
  });

  it("has no box for an empty board", () => {
    expect(boardDrawing(parseBoard('{"nodes":[],"edges":[]}'))).toEqual({ cards: [], edges: [], box: null });
  });

  it(`draws at most the first ${DRAWN_CARDS} cards and only edges between drawn cards`, () => {
    const nodes = Array.from({ length: DRAWN_CARDS + 20 }, (_, i) => node({ id: `n${i}`, x: i * 10 }));
    const edges = [
      { id: "in", fromNode: "n0", toNode: `n${DRAWN_CARDS - 1}` },
      { id: "out", fromNode: "n0", toNode: `n${DRAWN_CARDS}` },
    ];
    const d = boardDrawing(parseBoard(JSON.stringify({ nodes, edges })));
    expect(d.cards).toHaveLength(DRAWN_CARDS);
    expect(d.cards.at(-1)!.id).toBe(`n${DRAWN_CARDS - 1}`);
    expect(d.edges.map((e) => e.id)).toEqual(["in"]);
    expect(d.box!.width).toBe((DRAWN_CARDS - 1) * 10 + 100);
  });
});

import { describe, expect, it } from "vitest";
import {
  BoardParseError,
  INVALID_JSON_PREFIX,
  ROOT_NOT_OBJECT,
  edgeEnds,
  emptyBoard,
  mergeBoards,
  parseBoard,
  patchRecord,
  relinkFileCards,
  sameBoard,
  serializeBoard,
  splitBoardKey,
  type BoardDoc,
} from "./doc";

// A board as another JSON Canvas program writes it: its own key order,
// members we do not know, numbers spelled "1.0" and "1e2", escaped strings
// and top-level keys after "edges". WRITTEN is the same board in the form
// boards are written in.
const FOREIGN = `{
  "nodes": [
    {
      "type": "text",
      "id": "n1",
      "x": -120.50,
      "y": 1e2,
      "width": 250.0,
      "height": 60,
      "text": "caf\\u00e9 \\/ plan",
      "styleAttributes": {
        "shape": "pill",
        "1": "first",
        "b": 2.50
      }
    },
    {
      "id": "f1",
      "type": "file",
      "file": "docs/spec.md",
      "x": 400,
      "y": 0,
      "width": 400,
      "height": 300,
      "color": "#22c8c2",
      "subpath": "#Goal"
    },
    {
      "id": "g",
      "type": "group",
      "x": -200,
      "y": -100,
      "width": 1200,
      "height": 600,
      "label": "Everything",
      "background": "img.png",
      "backgroundStyle": "cover"
    }
  ],
  "edges": [
    {
      "id": "e1",
      "fromNode": "n1",
      "fromSide": "right",
      "toNode": "f1",
      "toSide": "left",
      "toEnd": "none",
      "label": "see"
    }
  ],
  "version": "1.0-1.0",
  "metadata": {
    "frontmatter": {},
    "tags": [
      "a",
      "b"
    ]
  }
}
`;

const WRITTEN = FOREIGN.replace("-120.50", "-120.5")
  .replace("1e2", "100")
  .replace("250.0", "250")
  .replace("caf\\u00e9 \\/ plan", "café / plan")
  .replace("2.50", "2.5");

describe("reading and writing board files", () => {
  it("writes a board of another program in the board's form, keys in the order read", () => {
    const doc = parseBoard(FOREIGN);
    expect(doc.nodes.map((n) => n.id)).toEqual(["n1", "f1", "g"]);
    expect(doc.nodes[0].x).toBe(-120.5);
    expect(doc.nodes[0].y).toBe(100);
    expect(doc.nodes[0].text).toBe("café / plan");
    expect(Object.keys(doc.extra ?? {})).toEqual(["version", "metadata"]);
    expect(WRITTEN).not.toBe(FOREIGN);
    expect(serializeBoard(doc)).toBe(WRITTEN);
    expect(serializeBoard(parseBoard(WRITTEN))).toBe(WRITTEN);
  });

  it("writes a changed card in the same form, its other keys where they were", () => {
    const doc = parseBoard(FOREIGN);
    const moved: BoardDoc = { ...doc, nodes: [patchRecord(doc.nodes[0], { x: 10 }), ...doc.nodes.slice(1)] };
    expect(serializeBoard(moved)).toBe(WRITTEN.replace('"x": -120.5,', '"x": 10,'));
    const relabelled = { ...doc, nodes: [patchRecord(doc.nodes[0], { text: "new / é" }), ...doc.nodes.slice(1)] };
    expect(serializeBoard(relabelled)).toBe(WRITTEN.replace('"text": "café / plan"', '"text": "new / é"'));
  });

  it("writes the empty document in the two-key form", () => {
    expect(serializeBoard(emptyBoard())).toBe('{\n  "nodes": [],\n  "edges": []\n}\n');
    expect(parseBoard("")).toEqual(emptyBoard());
    expect(parseBoard("  \n\t ")).toEqual(emptyBoard());
  });

  it.each([
    ["{", INVALID_JSON_PREFIX],
    ['{"nodes": [1,]}', INVALID_JSON_PREFIX],
    ['{"a": "x\ny"}', INVALID_JSON_PREFIX],
    ["[1, 2]", ROOT_NOT_OBJECT],
    ["null", ROOT_NOT_OBJECT],
    ['"text"', ROOT_NOT_OBJECT],
  ])("refuses %j", (text, start) => {
    expect(() => parseBoard(text)).toThrow(BoardParseError);
    try {
      parseBoard(text);
    } catch (failure) {
      expect((failure as Error).message.startsWith(start)).toBe(true);
    }
  });

  it("mends cards with unusable fields and keeps invalid entries verbatim, behind the valid ones", () => {
    const text = JSON.stringify({
      nodes: [
        { id: "bad-type", type: "image", x: 0 },
        { id: "a", type: "text", x: "10", y: 5, width: 0, height: -3, color: 3, text: null },
        { type: "text", text: "no id" },
        { id: "f", type: "file" },
        { id: "a", type: "text", text: "duplicate" },
        7,
        { id: "l", type: "link", url: "https://x.test", width: 1e400 },
      ],
      edges: [
        { id: "e", fromNode: "a", toNode: "l", fromSide: "middle", toEnd: "both", label: "x" },
        { id: "e2", fromNode: "a", toNode: 5 },
        { id: "e3", fromNode: "a", toNode: "gone" },
      ],
      version: 1,
    });
    const doc = parseBoard(text.replace("1e+400", "1e400"));
    expect(doc.nodes.map((n) => n.id)).toEqual(["a", "l"]);
    expect(doc.nodes[0]).toEqual({ id: "a", type: "text", x: 0, y: 5, width: 260, height: 140, text: "" });
    expect(doc.unknownNodes).toHaveLength(5);
    expect(doc.edges[0]).toEqual({ id: "e", fromNode: "a", toNode: "l", label: "x" });
    expect(doc.edges.map((e) => e.id)).toEqual(["e", "e3"]);
    expect(doc.unknownEdges).toEqual([{ id: "e2", fromNode: "a", toNode: 5 }]);
    const written = JSON.parse(serializeBoard(doc));
    expect(written.nodes.map((n: { id?: string }) => n.id)).toEqual(["a", "l", "bad-type", undefined, "f", "a", undefined]);
    expect(Object.keys(written)).toEqual(["nodes", "edges", "version"]);
  });

  it("loads hostile input without a crash", () => {
    const deep = "[".repeat(100_000) + "]".repeat(100_000);
    expect(() => parseBoard(deep)).toThrow(BoardParseError);
    const proto = parseBoard('{"__proto__": {"polluted": true}, "nodes": [{"id":"a","type":"text","text":"","x":1e308,"y":-1e308,"width":1,"height":1,"__proto__":1}]}');
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.getPrototypeOf(proto.extra)).toBe(Object.prototype);
    expect(serializeBoard(proto)).toContain('"__proto__": 1');
    expect(proto.nodes[0].x).toBe(1e308);
  });

  it("keeps the order of integer-like keys", () => {
    const text = '{\n  "nodes": [],\n  "edges": [],\n  "b": 1,\n  "2": {\n    "z": 1,\n    "1": 2\n  }\n}\n';
    expect(serializeBoard(parseBoard(text))).toBe(text);
  });

  // The top-level names of a written board, in the order of its text.
  const topKeys = (text: string) => [...text.matchAll(/^ {2}"([^"]*)":/gm)].map((m) => m[1]);

  it.each([
    ['{"version":"1.0","nodes":[],"edges":[],"7":"seven"}', ["nodes", "edges", "version", "7"]],
    ['{"7":"seven","edges":[],"version":"1.0","nodes":[]}', ["nodes", "edges", "7", "version"]],
    ['{"b":1,"10":2,"a":3,"2":4,"nodes":[]}', ["nodes", "edges", "b", "10", "a", "2"]],
    ['{"version":"1.0","nodes":[],"edges":[]}', ["nodes", "edges", "version"]],
    ['{"0":true}', ["nodes", "edges", "0"]],
  ])("%s is written with nodes, edges, then its other keys in their order", (text, keys) => {
    const written = serializeBoard(parseBoard(text));
    expect(topKeys(written)).toEqual(keys);
    // Written again unchanged: the order is the board's, not the engine's.
    expect(serializeBoard(parseBoard(written))).toBe(written);
  });

  it("writes integer-like extra keys of a board built in memory after nodes and edges", () => {
    const written = serializeBoard({ nodes: [], edges: [], extra: { version: "1.0", 7: "seven" } });
    expect(topKeys(written)).toEqual(["nodes", "edges", "7", "version"]);
  });

  it("tells edge ends and splits board keys", () => {
    expect(edgeEnds({ id: "e", fromNode: "a", toNode: "b" })).toEqual({ from: "none", to: "arrow" });
    expect(edgeEnds({ id: "e", fromNode: "a", toNode: "b", fromEnd: "arrow", toEnd: "none" })).toEqual({ from: "arrow", to: "none" });
    expect(splitBoardKey("/home/u/site//docs/plan.canvas")).toEqual({ root: "/home/u/site", rel: "docs/plan.canvas" });
    expect(splitBoardKey("plan.canvas")).toEqual({ root: "", rel: "plan.canvas" });
  });

  it("compares boards ignoring undefined members", () => {
    const a = parseBoard(FOREIGN);
    const b = parseBoard(FOREIGN);
    expect(sameBoard(a, b)).toBe(true);
    expect(sameBoard(a, { ...b, nodes: [{ ...b.nodes[0], extraUndefined: undefined }, ...b.nodes.slice(1)] })).toBe(true);
    expect(sameBoard(a, { ...b, nodes: [{ ...b.nodes[0], x: 1 }, ...b.nodes.slice(1)] })).toBe(false);
    expect(sameBoard(a, { ...b, extra: undefined })).toBe(false);
    expect(sameBoard(emptyBoard(), { nodes: [], edges: [], extra: {} })).toBe(true);
  });

  it("relinks file cards of moved files", () => {
    const doc = parseBoard(
      JSON.stringify({
        nodes: [
          { id: "a", type: "file", file: "docs/spec.md", x: 0, y: 0, width: 1, height: 1 },
          { id: "b", type: "file", file: "/docs/old/x.md", x: 0, y: 0, width: 1, height: 1 },
          { id: "c", type: "file", file: "/etc/hosts", x: 0, y: 0, width: 1, height: 1 },
          { id: "d", type: "text", text: "docs/spec.md", x: 0, y: 0, width: 1, height: 1 },
        ],
        edges: [],
      }),
    );
    const map = (p: string) => (p === "docs/spec.md" ? "docs/SPEC.md" : p.startsWith("docs/old/") ? "docs/new/" + p.slice(9) : p);
    const next = relinkFileCards(doc, map, "/home/u/p");
    expect(next.nodes.map((n) => n.file ?? n.text)).toEqual(["docs/SPEC.md", "docs/new/x.md", "/etc/hosts", "docs/spec.md"]);
    expect(next.nodes[2]).toBe(doc.nodes[2]);
    expect(relinkFileCards(doc, (p) => p, "/home/u/p")).toBe(doc);
  });
});

describe("three-way merge", () => {
  const card = (id: string, fields: Record<string, unknown> = {}) => ({ id, type: "text" as const, text: id, x: 0, y: 0, width: 100, height: 50, ...fields });
  const edge = (id: string, fromNode: string, toNode: string) => ({ id, fromNode, toNode });
  const base: BoardDoc = { nodes: [card("a"), card("b"), card("c"), card("d")], edges: [edge("ab", "a", "b"), edge("cd", "c", "d")] };

  it.each([
    {
      name: "ours only: a card moved here",
      mine: { ...base, nodes: [card("a", { x: 50 }), ...base.nodes.slice(1)] },
      theirs: base,
      expectNodes: { a: { x: 50 } },
    },
    {
      name: "theirs only: a card recoloured elsewhere",
      mine: base,
      theirs: { ...base, nodes: [card("a", { color: "2" }), ...base.nodes.slice(1)] },
      expectNodes: { a: { color: "2" } },
    },
    {
      name: "both on one card, different fields: both survive",
      mine: { ...base, nodes: [card("a", { x: 50 }), ...base.nodes.slice(1)] },
      theirs: { ...base, nodes: [card("a", { color: "2" }), ...base.nodes.slice(1)] },
      expectNodes: { a: { x: 50, color: "2" } },
    },
    {
      name: "both on one field: ours wins",
      mine: { ...base, nodes: [card("a", { text: "mine" }), ...base.nodes.slice(1)] },
      theirs: { ...base, nodes: [card("a", { text: "theirs", y: 9 }), ...base.nodes.slice(1)] },
      expectNodes: { a: { text: "mine", y: 9 } },
    },
  ])("$name", ({ mine, theirs, expectNodes }) => {
    const merged = mergeBoards(base, mine, theirs);
    for (const [id, fields] of Object.entries(expectNodes)) {
      expect(merged.nodes.find((n) => n.id === id)).toMatchObject(fields);
    }
    expect(merged.nodes).toHaveLength(4);
  });

  it("delete against edit: an edited card survives a deletion elsewhere, an unchanged one stays deleted", () => {
    const mine: BoardDoc = { nodes: [card("a", { text: "edited" }), card("b"), card("d")], edges: [edge("ab", "a", "b")] };
    const theirs: BoardDoc = { nodes: [card("b"), card("c"), card("d", { x: 7 })], edges: [edge("cd", "c", "d")] };
    const merged = mergeBoards(base, mine, theirs);
    // a: deleted elsewhere but edited here → kept; c: deleted here, unchanged elsewhere → gone.
    expect(merged.nodes.map((n) => n.id)).toEqual(["b", "d", "a"]);
    expect(merged.nodes.find((n) => n.id === "d")?.x).toBe(7);
    // ab deleted elsewhere unchanged here → gone; cd loses its node c → dropped.
    expect(merged.edges).toEqual([]);
  });

  it("an outside edit brings back a card deleted here; adds on both sides keep mine for one id", () => {
    const mine: BoardDoc = { nodes: [card("b"), card("c"), card("d"), card("n", { text: "mine" })], edges: [] };
    const theirs: BoardDoc = { nodes: [card("a", { color: "1" }), ...base.nodes.slice(1), card("n", { text: "theirs" }), card("t")], edges: base.edges };
    const merged = mergeBoards(base, mine, theirs);
    expect(merged.nodes.map((n) => n.id)).toEqual(["a", "b", "c", "d", "n", "t"]);
    expect(merged.nodes.find((n) => n.id === "n")?.text).toBe("mine");
    expect(merged.edges.map((e) => e.id)).toEqual([]);
  });

  it("merges top-level members and keeps mine's unknown entries", () => {
    const b2: BoardDoc = { ...base, extra: { version: "1", a: 1 } };
    const mine: BoardDoc = { ...base, extra: { version: "2", a: 1 }, unknownNodes: [1] };
    const theirs: BoardDoc = { ...base, extra: { version: "1", a: 2, z: true }, unknownNodes: [2] };
    const merged = mergeBoards(b2, mine, theirs);
    expect(merged.extra).toEqual({ version: "2", a: 2, z: true });
    expect(merged.unknownNodes).toEqual([1]);
  });
});

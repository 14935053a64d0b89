import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../native";
import { createMemoryBackend } from "../shell/preview";
import { fileTextCache, watchExternal } from "../shell/stores/fileText";
import { boardKey } from "./doc";
import { createLinkCache, openBoardsSignature } from "./linkCache";
import { useBoardDocs } from "./store";

const fileCard = (id: string, file: string) => ({ id, type: "file", file, x: 0, y: 0, width: 200, height: 100 });
const board = (...nodes: object[]) => JSON.stringify({ nodes, edges: [] });

const mem = createMemoryBackend({}, { label: "links" });
setPreviewFactory(() => mem);

let n = 0;
let P = "/l0";
const listing = (sizes: Record<string, number> = {}) => [...mem.files(P).keys()].map((path) => ({ path, size: sizes[path] ?? mem.files(P).get(path)!.length }));
const shape = (nodes: { board: string; children: unknown[] }[]): unknown => nodes.map((x) => [x.board, shape(x.children as never)]);

beforeAll(() => {
  useBoardDocs.setState({ docs: {} });
});
beforeEach(() => {
  n += 1;
  P = `/l${n}`;
  const f = mem.files(P);
  f.set("a.canvas", board(fileCard("1", "b.canvas")));
  f.set("b.canvas", board());
  f.set("c.canvas", board());
});

describe("the board link cache", () => {
  // Each change answers the board whose listed size it changes, if any.
  const cases: [string, () => string | null, number][] = [
    ["nothing changed", () => null, 0],
    ["the file's size changed", () => "a.canvas", 1],
    ["the file text cache reported the board changed", () => (fileTextCache.invalidate(P, ["a.canvas"]), null), 1],
    ["the file text cache reported another board changed", () => (fileTextCache.invalidate(P, ["b.canvas"]), null), 1],
  ];
  it.each(cases)("reads again only what changed: %s", async (_what, change, again) => {
    const offs = ["a.canvas", "b.canvas", "c.canvas"].map((b) => watchExternal(P, b, () => {}));
    try {
      const cache = createLinkCache();
      await cache.tree(P, listing());
      expect(cache.reads()).toBe(3);
      const resized = change();
      await cache.tree(P, listing(resized ? { [resized]: 999 } : {}));
      expect(cache.reads()).toBe(3 + again);
    } finally {
      offs.forEach((off) => off());
    }
  });

  it("takes the new links of a board read again", async () => {
    const off = watchExternal(P, "a.canvas", () => {});
    try {
      const cache = createLinkCache();
      expect(shape(await cache.tree(P, listing()))).toEqual([["a.canvas", [["b.canvas", []]]], ["c.canvas", []]]);
      // Same length of text: only the cache's report says it changed.
      mem.files(P).set("a.canvas", board(fileCard("1", "c.canvas")));
      expect(shape(await cache.tree(P, listing()))).toEqual([["a.canvas", [["b.canvas", []]]], ["c.canvas", []]]);
      fileTextCache.invalidate(P, ["a.canvas"]);
      expect(shape(await cache.tree(P, listing()))).toEqual([["a.canvas", [["c.canvas", []]]], ["b.canvas", []]]);
    } finally {
      off();
    }
  });

  it("takes an open board's links from its document, and its signature follows them and its unsaved state", async () => {
    const key = boardKey(P, "c.canvas");
    await useBoardDocs.getState().open(key);
    const cache = createLinkCache();
    const before = openBoardsSignature(useBoardDocs.getState().docs, P);
    useBoardDocs.getState().apply(key, (d) => ({ ...d, nodes: [...d.nodes, fileCard("9", "a.canvas")] }) as never);
    const after = openBoardsSignature(useBoardDocs.getState().docs, P);
    expect(after).not.toBe(before);
    expect(after).toContain("a.canvas");
    expect(openBoardsSignature(useBoardDocs.getState().docs, `${P}-other`)).toBe("");
    // c → a → b: the unsaved card counts, the file on disk does not.
    expect(shape(await cache.tree(P, listing()))).toEqual([["c.canvas", [["a.canvas", [["b.canvas", []]]]]]]);
    expect(cache.reads()).toBe(2);
  });
});

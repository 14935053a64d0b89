import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseBoard, patchRecord, serializeBoard, type BoardDoc, type BoardNode } from "./doc";
import { resetBoardsEnv } from "./env";
import { flushWindow } from "../shell/window/flush";
import {
  CLOSE_ALL_FAILED,
  DELETED_TEXT,
  EXTERNAL_PARSE_WARNING,
  relinkClosedBoards,
  relinkOpenBoards,
  resetBoardDocs,
  useBoardCameras,
  useBoardDocs,
} from "./store";
import { installMemoryBoards, type BoardsHarness } from "./testFiles";

const ROOT = "/home/u/site";
const REL = "docs/plan.canvas";
const KEY = `${ROOT}//${REL}`;

const card = (id: string, fields: Partial<BoardNode> = {}): BoardNode => ({ id, type: "text", x: 0, y: 0, width: 100, height: 50, text: id, ...fields });
const boardText = (nodes: BoardNode[]) => serializeBoard({ nodes, edges: [] });
const docs = () => useBoardDocs.getState();
const entry = () => docs().docs[KEY];
const move = (id: string, x: number) => (doc: BoardDoc): BoardDoc => ({ ...doc, nodes: doc.nodes.map((n) => (n.id === id ? patchRecord(n, { x }) : n)) });

let h: BoardsHarness;

beforeEach(() => {
  vi.useFakeTimers();
  h = installMemoryBoards({ [REL]: boardText([card("a"), card("b")]) });
});

afterEach(() => {
  resetBoardDocs();
  resetBoardsEnv();
  vi.useRealTimers();
});

async function openReady() {
  await docs().open(KEY);
  expect(entry().status).toBe("ready");
}

describe("useBoardDocs", () => {
  it("opens, autosaves 400 ms after the last change and marks clean", async () => {
    await openReady();
    expect(entry()).toMatchObject({ root: ROOT, rel: REL, dirty: false, lastWritten: h.fs.files.get(REL) });
    expect(docs().apply(KEY, move("a", 10))).toBe(true);
    await vi.advanceTimersByTimeAsync(300);
    expect(docs().apply(KEY, move("a", 20))).toBe(true);
    await vi.advanceTimersByTimeAsync(399);
    expect(h.fs.writes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await vi.runAllTimersAsync();
    expect(h.fs.writes).toHaveLength(1);
    expect(parseBoard(h.fs.files.get(REL)!).nodes[0].x).toBe(20);
    expect(entry().dirty).toBe(false);
    expect(h.cache.get(REL)).toBe(h.fs.files.get(REL));
  });

  it("an unchanged answer of a change is a no-op", async () => {
    await openReady();
    expect(docs().apply(KEY, (d) => d)).toBe(true);
    expect(entry().dirty).toBe(false);
    expect(entry().past).toHaveLength(0);
    expect(docs().apply("/x//missing.canvas", (d) => d)).toBe(false);
  });

  it("opens an empty file as an empty board and writes the full form on the first change", async () => {
    h.fs.files.set(REL, "  \n");
    await openReady();
    docs().apply(KEY, (d) => ({ ...d, nodes: [card("n")] }));
    await docs().flush(KEY);
    expect(h.fs.files.get(REL)).toBe(boardText([card("n")]));
  });

  it.each([
    ["{ nope", "Invalid JSON in canvas file: "],
    ["[]", 'Canvas file root must be an object with "nodes" and "edges"'],
  ])("shows an unreadable board as an error (%j) and reopens it", async (text, start) => {
    h.fs.files.set(REL, text);
    await docs().open(KEY);
    expect(entry().status).toBe("error");
    expect(entry().error!.startsWith(start)).toBe(true);
    h.fs.files.set(REL, boardText([card("a")]));
    await docs().open(KEY);
    expect(entry().status).toBe("ready");
  });

  it("undo after 250 changes goes back 200 steps, and redo comes forward", async () => {
    await openReady();
    for (let i = 1; i <= 250; i++) docs().apply(KEY, move("a", i));
    expect(entry().past).toHaveLength(200);
    for (let i = 0; i < 210; i++) docs().undo(KEY);
    expect(entry().data.nodes[0].x).toBe(50);
    expect(entry().future).toHaveLength(200);
    docs().redo(KEY);
    expect(entry().data.nodes[0].x).toBe(51);
  });

  it("a gesture that ends where it started leaves no undo step and a clean board", async () => {
    await openReady();
    docs().checkpoint(KEY);
    docs().apply(KEY, move("a", 40), { record: false });
    docs().apply(KEY, move("a", 0), { record: false });
    docs().discardCheckpointIfUnchanged(KEY);
    expect(entry().past).toHaveLength(0);
    expect(entry().dirty).toBe(false);
    await vi.runAllTimersAsync();
    expect(h.fs.writes).toHaveLength(0);
    // A gesture that changed something stays one undo step.
    docs().checkpoint(KEY);
    docs().apply(KEY, move("a", 40), { record: false });
    docs().apply(KEY, move("a", 80), { record: false });
    docs().discardCheckpointIfUnchanged(KEY);
    expect(entry().past).toHaveLength(1);
    docs().undo(KEY);
    expect(entry().data.nodes[0].x).toBe(0);
  });

  it("toasts a failed write once per distinct message and keeps the board dirty", async () => {
    await openReady();
    const before = entry().lastWritten;
    h.fs.failWrites = "disk full";
    docs().apply(KEY, move("a", 5));
    await docs().flush(KEY);
    docs().apply(KEY, move("a", 6));
    await docs().flush(KEY);
    expect(h.notices).toEqual([{ message: `Couldn't save ${REL}: disk full`, kind: "error" }]);
    expect(entry()).toMatchObject({ dirty: true, saveError: "disk full", lastWritten: before });
    expect(await docs().close(KEY)).toBe(false);
    expect(h.notices.at(-1)).toEqual({ message: `${REL} has unsaved changes that couldn't be written — keeping it open`, kind: "error" });
    expect(await docs().closeAll()).toBe(false);
    expect(h.notices.at(-1)?.message).toBe(CLOSE_ALL_FAILED);
    h.fs.failWrites = null;
    expect(await docs().close(KEY)).toBe(true);
    expect(parseBoard(h.fs.files.get(REL)!).nodes[0].x).toBe(6);
    expect(entry()).toBeUndefined();
  });

  it("saves edits made during a write with a follow-up save", async () => {
    await openReady();
    docs().apply(KEY, move("a", 1));
    const flushing = docs().flush(KEY);
    docs().apply(KEY, move("a", 2));
    await flushing;
    expect(entry().dirty).toBe(true);
    await vi.runAllTimersAsync();
    expect(parseBoard(h.fs.files.get(REL)!).nodes[0].x).toBe(2);
    expect(entry().dirty).toBe(false);
  });

  it("renames an entry with its history and cameras", async () => {
    await openReady();
    docs().apply(KEY, move("a", 3));
    useBoardCameras.getState().setCamera(KEY, { x: 1, y: 2, zoom: 1 }, "v1");
    const to = `${ROOT}//docs/renamed.canvas`;
    docs().rename(KEY, to);
    expect(entry()).toBeUndefined();
    expect(docs().docs[to]).toMatchObject({ rel: "docs/renamed.canvas", dirty: true });
    expect(docs().docs[to].past).toHaveLength(1);
    expect(useBoardCameras.getState().cameraFor(to, "v1")).toEqual({ x: 1, y: 2, zoom: 1 });
    await vi.runAllTimersAsync();
    expect(h.fs.files.has("docs/renamed.canvas")).toBe(true);
  });

  it("close with discard writes nothing and forgets cameras", async () => {
    await openReady();
    useBoardCameras.getState().setCamera(KEY, { x: 1, y: 2, zoom: 1 });
    docs().apply(KEY, move("a", 3));
    expect(await docs().close(KEY, { discard: true })).toBe(true);
    await vi.runAllTimersAsync();
    expect(h.fs.writes).toHaveLength(0);
    expect(useBoardCameras.getState().cameraFor(KEY)).toBeUndefined();
  });
});

describe("the window flush", () => {
  it("writes a board edit at once, before its save delay, and names a board it could not write", async () => {
    await openReady();
    docs().apply(KEY, move("a", 30));
    expect(await flushWindow({ blur: false })).toEqual([]);
    expect(parseBoard(h.fs.files.get(REL)!).nodes[0].x).toBe(30);
    expect(entry().dirty).toBe(false);
    h.fs.failWrites = "disk full";
    docs().apply(KEY, move("a", 40));
    expect(await flushWindow({ blur: false })).toEqual([REL]);
    expect(parseBoard(h.fs.files.get(REL)!).nodes[0].x).toBe(30);
    h.fs.failWrites = null;
    expect(await flushWindow({ blur: false })).toEqual([]);
    expect(parseBoard(h.fs.files.get(REL)!).nodes[0].x).toBe(40);
  });

  it("names a board edited while its write was under way: the edit is not on disk yet", async () => {
    await openReady();
    docs().apply(KEY, move("a", 30));
    const flushing = flushWindow({ blur: false });
    expect(entry().saving).toBe(true);
    docs().apply(KEY, move("a", 50));
    expect(await flushing).toEqual([REL]);
    expect(parseBoard(h.fs.files.get(REL)!).nodes[0].x).toBe(30);
    expect(entry()).toMatchObject({ dirty: true, saveError: undefined });
    expect(await flushWindow({ blur: false })).toEqual([]);
    expect(parseBoard(h.fs.files.get(REL)!).nodes[0].x).toBe(50);
  });
});

describe("outside changes", () => {
  it("takes in a change of a clean board without a toast, and undo keeps the outside change", async () => {
    await openReady();
    docs().apply(KEY, move("a", 10));
    await docs().flush(KEY);
    h.fs.files.set(REL, boardText([card("a", { x: 10 }), card("b", { color: "3" })]));
    await docs().handleExternal(ROOT, [REL]);
    expect(entry().data.nodes[1].color).toBe("3");
    expect(h.notices).toEqual([]);
    docs().undo(KEY);
    expect(entry().data.nodes[0].x).toBe(0);
    expect(entry().data.nodes[1].color).toBe("3");
  });

  it("merges into unsaved edits and writes both changes", async () => {
    await openReady();
    docs().apply(KEY, move("a", 99));
    h.fs.files.set(REL, boardText([card("a"), card("b", { color: "2" })]));
    vi.setSystemTime(1234);
    await docs().handleExternal(ROOT, [REL]);
    expect(h.notices).toEqual([{ message: `${REL} changed elsewhere — merged with your edits`, kind: "info" }]);
    expect(entry().mergedAt).toBe(1234);
    await vi.runAllTimersAsync();
    const disk = parseBoard(h.fs.files.get(REL)!);
    expect(disk.nodes.map((n) => [n.x, n.color])).toEqual([
      [99, undefined],
      [0, "2"],
    ]);
    expect(entry().dirty).toBe(false);
  });

  it("ignores the echo of its own write and an unparseable change", async () => {
    await openReady();
    docs().apply(KEY, move("a", 4));
    await docs().flush(KEY);
    const data = entry().data;
    await docs().handleExternal(ROOT, [REL]);
    expect(entry().data).toBe(data);
    h.fs.files.set(REL, "{ broken");
    await docs().handleExternal(ROOT, [REL]);
    expect(entry().data).toBe(data);
    expect(h.warnings).toEqual([EXTERNAL_PARSE_WARNING]);
  });

  it("a deleted file turns a clean board into an error and warns about a dirty one", async () => {
    await openReady();
    h.fs.files.delete(REL);
    await docs().handleExternal(ROOT, [REL]);
    expect(entry()).toMatchObject({ status: "error", error: DELETED_TEXT });
    h.fs.files.set(REL, boardText([card("a")]));
    await docs().handleExternal(ROOT, [REL]);
    expect(entry().status).toBe("ready");
    docs().apply(KEY, move("a", 4));
    h.fs.files.delete(REL);
    await docs().handleExternal(ROOT, [REL]);
    expect(h.notices.at(-1)).toEqual({ message: `${REL} was deleted on disk — your unsaved edits will recreate it`, kind: "info" });
    await vi.runAllTimersAsync();
    expect(h.fs.files.has(REL)).toBe(true);
  });
});

describe("relinking", () => {
  const fileCard = (id: string, file: string): BoardNode => ({ id, type: "file", file, x: 0, y: 0, width: 1, height: 1 });

  it("relinks open boards as edits and the others on disk, skipping what it cannot read, parse or write", async () => {
    h.fs.files.set("a.canvas", boardText([fileCard("f", "docs/old.md")]));
    h.fs.files.set("b.canvas", "{ not json");
    h.fs.files.set("c.canvas", boardText([fileCard("f", "other.md")]));
    h.fs.files.set("d.canvas", boardText([fileCard("f", "docs/old.md")]));
    h.fs.files.set("e.canvas", boardText([fileCard("f", "docs/old.md")]));
    h.fs.files.set(REL, boardText([fileCard("f", "/docs/old.md")]));
    await openReady();
    const map = (p: string) => (p === "docs/old.md" ? "docs/new.md" : p);
    const openText = h.fs.files.get(REL);
    const openDoc = entry().data;
    // e.canvas changes on disk between the read and the write: it is left to whoever changed it.
    const read = h.fs.readText.bind(h.fs);
    h.fs.readText = async (root, path) => {
      const text = await read(root, path);
      if (path === "e.canvas") h.fs.files.set(path, boardText([fileCard("f", "docs/old.md"), fileCard("g", "x.md")]));
      return text;
    };
    h.fs.writeTextIfUnchanged = async (_root, path, expected, content) => {
      if (h.fs.files.get(path) !== expected) return { written: false };
      h.fs.files.set(path, content);
      return { written: true };
    };
    const eChanged = () => h.fs.files.get("e.canvas");
    const canvas = (path: string) => ({ path, kind: "canvas" });
    // d.canvas is listed without a kind: not taken for a board.
    const files = [canvas("a.canvas"), canvas("b.canvas"), canvas("c.canvas"), { path: "d.canvas" }, canvas("e.canvas"), canvas("gone.canvas"), canvas(REL), { path: "x.md", kind: "markdown" }];
    expect(await relinkClosedBoards(ROOT, files, map)).toBe(1);
    expect(parseBoard(h.fs.files.get("a.canvas")!).nodes[0].file).toBe("docs/new.md");
    expect(h.cache.get("a.canvas")).toBe(h.fs.files.get("a.canvas"));
    expect(parseBoard(h.fs.files.get("d.canvas")!).nodes[0].file).toBe("docs/old.md");
    expect(parseBoard(eChanged()!).nodes.map((n) => n.file)).toEqual(["docs/old.md", "x.md"]);
    // The ready board is the open relink's: neither it nor its file is touched from here.
    expect(entry().data).toBe(openDoc);
    expect(h.fs.files.get(REL)).toBe(openText);
    expect(h.cache.has(REL)).toBe(false);
    expect(relinkOpenBoards(ROOT, map)).toBe(1);
    expect(entry()).toMatchObject({ dirty: true });
    expect(entry().data.nodes[0].file).toBe("docs/new.md");
  });

  it("relinks on disk a board that is still being read, which then opens with the new links", async () => {
    h.fs.files.set(REL, boardText([fileCard("f", "docs/old.md")]));
    let release!: () => void;
    const read = h.fs.readText.bind(h.fs);
    h.fs.readText = (root, path) => {
      h.fs.readText = read;
      return new Promise((resolve, reject) => (release = () => void read(root, path).then(resolve, reject)));
    };
    const opening = docs().open(KEY);
    expect(entry().status).toBe("loading");
    const map = (p: string) => (p === "docs/old.md" ? "docs/new.md" : p);
    expect(await relinkClosedBoards(ROOT, [{ path: REL, kind: "canvas" }], map)).toBe(1);
    expect(parseBoard(h.fs.files.get(REL)!).nodes[0].file).toBe("docs/new.md");
    release();
    await opening;
    expect(entry()).toMatchObject({ status: "ready", dirty: false });
    expect(entry().data.nodes[0].file).toBe("docs/new.md");
  });
});

describe("useBoardCameras", () => {
  it("keeps a camera per board and per view", () => {
    const cams = useBoardCameras.getState();
    cams.setCamera("k", { x: 1, y: 1, zoom: 1 });
    const before = useBoardCameras.getState().cameras;
    cams.setCamera("k", { x: 1, y: 1, zoom: 1 });
    expect(useBoardCameras.getState().cameras).toBe(before);
    cams.setCamera("k", { x: 2, y: 2, zoom: 2 }, "v");
    expect(useBoardCameras.getState().cameraFor("k", "v")).toEqual({ x: 2, y: 2, zoom: 2 });
    expect(useBoardCameras.getState().cameraFor("k", "other")).toEqual({ x: 2, y: 2, zoom: 2 });
    cams.forget("k");
    expect(useBoardCameras.getState().cameraFor("k")).toBeUndefined();
  });
});

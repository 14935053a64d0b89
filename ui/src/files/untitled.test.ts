import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { onBroadcast, setPreviewFactory } from "../native";
import { flushWindow, unsavedInWindow } from "../shell/window/flush";
import { createMemoryBackend, type MemoryBackend } from "../shell/preview";
import { freshStage } from "../shell/stage/fixtures";
import { useStage } from "../shell/stage";
import {
  INDEX_KEY,
  PERSIST_MS,
  RETRY_MS,
  UNTITLED_EVENT,
  applyUntitledChange,
  bufferKey,
  createUntitled,
  flushUntitled,
  loadUntitled,
  newUntitledFile,
  nextUntitledName,
  parseBuffer,
  removeUntitled,
  resetUntitledForTests,
  setUntitledText,
  showUntitled,
  untitledUnsaved,
  useUntitled,
  viewsShowingUntitled,
  type UntitledBuffer,
  type UntitledChange,
} from "./untitled";
import { provideWindowWorkspaces } from "../testing/windowWorkspaces";

provideWindowWorkspaces();

const mem: MemoryBackend = createMemoryBackend({}, { label: "a" });
setPreviewFactory(() => mem);

const st = () => useStage.getState();
const buffers = () => useUntitled.getState().buffers;

async function clearKv(): Promise<void> {
  const index = await mem.kvLoad<{ ids: string[] }>(INDEX_KEY);
  for (const id of index?.ids ?? []) await mem.kvSave(bufferKey(id), null);
  await mem.kvSave(INDEX_KEY, null);
}

beforeEach(async () => {
  vi.restoreAllMocks();
  resetUntitledForTests();
  freshStage();
  await clearKv();
});

afterEach(() => {
  vi.useRealTimers();
});

function buf(id: string, text: string, updatedAt: number, name = "Untitled-9"): UntitledBuffer {
  return { id, name, lang: null, text, createdAt: 1, updatedAt };
}

describe("parseBuffer", () => {
  const cases: [string, unknown, string | undefined, Partial<UntitledBuffer> | null][] = [
    ["a full buffer", { id: "ab-1", name: "Notes", lang: "md", text: "x", createdAt: 5, updatedAt: 6 }, "ab-1", { name: "Notes", lang: "md", updatedAt: 6 }],
    ["text that is not a string", { id: "ab", text: 3 }, "ab", null],
    ["no name gets the default", { text: "" }, "ab", { id: "ab", name: "Untitled", lang: null }],
    ["uppercase id", { id: "AB", text: "" }, undefined, null],
    ["id longer than 40", { text: "" }, "a".repeat(41), null],
    ["stored id differs from its key", { id: "other", text: "" }, "ab", null],
    ["not an object", "text", "ab", null],
  ];
  it.each(cases)("%s", (_name, value, id, want) => {
    const got = parseBuffer(value, id);
    if (want === null) expect(got).toBeNull();
    else expect(got).toMatchObject(want);
  });
});

describe("names", () => {
  it("takes the first free number", () => {
    expect(nextUntitledName([])).toBe("Untitled-1");
    expect(nextUntitledName([buf("a", "", 1, "Untitled-2")])).toBe("Untitled-1");
    expect(nextUntitledName([buf("a", "", 1, "Untitled-1"), buf("b", "", 1, "Untitled-2")])).toBe("Untitled-3");
  });

  it("names two new buffers 1 and 2 and reuses 1 after its removal", async () => {
    await loadUntitled();
    const a = createUntitled();
    const b = createUntitled({ lang: "ts", text: "let x" });
    expect([a.name, b.name]).toEqual(["Untitled-1", "Untitled-2"]);
    expect(a.id).toMatch(/^[a-z0-9]+-[a-z0-9]{5,}$/);
    await removeUntitled(a.id);
    expect(createUntitled().name).toBe("Untitled-1");
  });
});

describe("persistence", () => {
  it("writes a new buffer and its index entry", async () => {
    await loadUntitled();
    const b = createUntitled({ text: "hi" });
    await flushUntitled();
    expect(await mem.kvLoad(bufferKey(b.id))).toMatchObject({ id: b.id, text: "hi" });
    expect(await mem.kvLoad(INDEX_KEY)).toEqual({ ids: [b.id] });
  });

  it("debounces edits by the persist delay", async () => {
    await loadUntitled();
    const b = createUntitled();
    await flushUntitled();
    vi.useFakeTimers();
    setUntitledText(b.id, "a");
    vi.advanceTimersByTime(PERSIST_MS - 50);
    setUntitledText(b.id, "ab");
    vi.advanceTimersByTime(PERSIST_MS - 50);
    await vi.advanceTimersByTimeAsync(0);
    expect(await mem.kvLoad<UntitledBuffer>(bufferKey(b.id))).toMatchObject({ text: "" });
    await vi.advanceTimersByTimeAsync(60);
    expect(await mem.kvLoad<UntitledBuffer>(bufferKey(b.id))).toMatchObject({ text: "ab" });
  });

  it("loads the stored buffers, skipping invalid ids and unreadable entries", async () => {
    await mem.kvSave(INDEX_KEY, { ids: ["good", "BAD", "broken", "missing"] });
    await mem.kvSave(bufferKey("good"), buf("good", "kept", 5));
    await mem.kvSave(bufferKey("BAD"), buf("BAD", "no", 5));
    await mem.kvSave(bufferKey("broken"), { id: "broken", text: 1 });
    await loadUntitled();
    expect(useUntitled.getState()).toMatchObject({ loaded: true, order: ["good"] });
    expect(buffers().good.text).toBe("kept");
  });

  it("lets a buffer made before the load win and lists loaded ones first", async () => {
    await mem.kvSave(INDEX_KEY, { ids: ["old"] });
    await mem.kvSave(bufferKey("old"), buf("old", "stored", 5));
    const fresh = createUntitled({ text: "new" });
    await loadUntitled();
    expect(useUntitled.getState().order).toEqual(["old", fresh.id]);
  });

  it("keeps a failed write, counts it unsaved and writes it again", async () => {
    await loadUntitled();
    const b = createUntitled();
    await flushUntitled();
    vi.useFakeTimers();
    const save = vi.spyOn(mem, "kvSave").mockRejectedValueOnce(new Error("Disk full"));
    setUntitledText(b.id, "precious");
    await vi.advanceTimersByTimeAsync(PERSIST_MS);
    expect(save).toHaveBeenCalledTimes(1);
    expect(untitledUnsaved()).toEqual([b.name]);
    expect(unsavedInWindow()).toContain(b.name);
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    expect(untitledUnsaved()).toEqual([]);
    expect(await mem.kvLoad<UntitledBuffer>(bufferKey(b.id))).toMatchObject({ text: "precious" });
  });

  it("reports a buffer that still cannot be written in the window flush", async () => {
    await loadUntitled();
    const b = createUntitled();
    await flushUntitled();
    setUntitledText(b.id, "lost?");
    vi.spyOn(mem, "kvSave").mockRejectedValue(new Error("Disk full"));
    expect(await flushWindow({ blur: false })).toContain(b.name);
    vi.restoreAllMocks();
    expect(await flushWindow({ blur: false })).not.toContain(b.name);
  });

  it("writes the index entry again when the first write of a new buffer failed", async () => {
    await loadUntitled();
    vi.spyOn(mem, "kvSave").mockRejectedValueOnce(new Error("Disk full"));
    const b = createUntitled({ text: "x" });
    await flushUntitled();
    expect(untitledUnsaved()).toEqual([]);
    expect(await mem.kvLoad(INDEX_KEY)).toEqual({ ids: [b.id] });
  });

  it("removes the entry and the index id", async () => {
    await loadUntitled();
    const a = createUntitled({ text: "a" });
    const b = createUntitled({ text: "b" });
    await flushUntitled();
    await removeUntitled(a.id);
    expect(await mem.kvLoad(bufferKey(a.id))).toBeNull();
    expect(await mem.kvLoad(INDEX_KEY)).toEqual({ ids: [b.id] });
  });
});

describe("the write chain", () => {
  type Step = "create" | "edit" | "remove";
  // [case, what runs, the key whose save fails, what must still be stored, the buffer broadcast (null: a removal)]
  const cases: [string, Step, "entry" | "index", "entry" | "index" | "gone" | "unindexed", "buffer" | "null"][] = [
    ["a failed save of a new buffer still indexes it and tells the other windows", "create", "entry", "index", "buffer"],
    ["a failed index write of a new buffer still saves and tells", "create", "index", "entry", "buffer"],
    ["a failed save of an edit still tells the other windows", "edit", "entry", "index", "buffer"],
    ["a failed index removal still removes the entry and tells", "remove", "index", "gone", "null"],
    ["a failed entry removal still leaves the index and tells", "remove", "entry", "unindexed", "null"],
  ];
  it.each(cases)("%s", async (_name, step, failing, stored, told) => {
    await loadUntitled();
    let b = step === "create" ? null : createUntitled({ text: "before" });
    await flushUntitled();
    const key = (id: string) => (failing === "entry" ? bufferKey(id) : INDEX_KEY);
    const save = mem.kvSave.bind(mem);
    let failedOnce = false;
    vi.spyOn(mem, "kvSave").mockImplementation(async (k: string, v: unknown) => {
      if (!failedOnce && (b ? k === key(b.id) : failing === "index" ? k === INDEX_KEY : k.startsWith("untitled."))) {
        failedOnce = true;
        throw new Error("Disk full");
      }
      return save(k, v);
    });
    const told_: UntitledChange[] = [];
    const off = await onBroadcast<UntitledChange>(UNTITLED_EVENT, (c) => told_.push(c));
    vi.useFakeTimers();
    try {
      if (step === "create") b = createUntitled({ text: "new" });
      else if (step === "edit") setUntitledText(b!.id, "after");
      if (step === "remove") await removeUntitled(b!.id);
      else await vi.advanceTimersByTimeAsync(PERSIST_MS);
      expect(failedOnce).toBe(true);
      expect(told_.map((c) => (c.buffer ? c.buffer.text : null))).toEqual([told === "null" ? null : (buffers()[b!.id]?.text ?? "")]);
      const index = (await mem.kvLoad<{ ids: string[] }>(INDEX_KEY))?.ids ?? [];
      const entry = await mem.kvLoad<UntitledBuffer>(bufferKey(b!.id));
      if (stored === "index") expect(index).toContain(b!.id);
      if (stored === "entry") expect(entry).toMatchObject({ text: "new" });
      if (stored === "gone") expect(entry).toBeNull();
      if (stored === "unindexed") expect(index).not.toContain(b!.id);
      if (step !== "remove") {
        // The write that failed is kept: counted unsaved, and done on the retry.
        expect(untitledUnsaved()).toEqual([b!.name]);
        await vi.advanceTimersByTimeAsync(RETRY_MS);
        expect(untitledUnsaved()).toEqual([]);
        expect((await mem.kvLoad<{ ids: string[] }>(INDEX_KEY))?.ids).toContain(b!.id);
        expect(await mem.kvLoad<UntitledBuffer>(bufferKey(b!.id))).toMatchObject({ text: buffers()[b!.id].text });
      }
    } finally {
      off();
    }
  });

  it("stamps an edit with the time of the edit", async () => {
    await loadUntitled();
    const b = createUntitled({ text: "a" });
    vi.spyOn(Date, "now").mockReturnValue(b.updatedAt);
    setUntitledText(b.id, "ab");
    expect(buffers()[b.id].updatedAt).toBe(b.updatedAt);
    vi.spyOn(Date, "now").mockReturnValue(b.updatedAt + 40);
    setUntitledText(b.id, "abc");
    expect(buffers()[b.id].updatedAt).toBe(b.updatedAt + 40);
  });
});

describe("changes from other windows", () => {
  const cases: [string, number, boolean, number, string][] = [
    ["newer incoming wins", 10, false, 20, "theirs"],
    ["older incoming loses", 20, false, 10, "mine"],
    ["equal time, clean local takes it", 10, false, 10, "theirs"],
    ["equal time, dirty local keeps its edit", 10, true, 10, "mine"],
  ];
  it.each(cases)("%s", async (_name, localAt, localDirty, incomingAt, want) => {
    await loadUntitled();
    const b = createUntitled({ text: "mine" });
    await flushUntitled();
    useUntitled.setState({ buffers: { [b.id]: { ...buffers()[b.id], updatedAt: localAt } } });
    if (localDirty) {
      vi.spyOn(Date, "now").mockReturnValue(localAt - 5);
      setUntitledText(b.id, "mine!");
      useUntitled.setState({ buffers: { [b.id]: { ...buffers()[b.id], text: "mine", updatedAt: localAt } } });
    }
    applyUntitledChange({ id: b.id, buffer: { ...buffers()[b.id], text: "theirs", updatedAt: incomingAt } });
    expect(buffers()[b.id].text).toBe(want);
  });

  it("adds an unknown buffer, removes on null and ignores invalid ids", async () => {
    await loadUntitled();
    applyUntitledChange({ id: "Nope", buffer: buf("Nope", "x", 1) });
    expect(useUntitled.getState().order).toEqual([]);
    applyUntitledChange({ id: "far", buffer: buf("far", "x", 1) });
    expect(useUntitled.getState().order).toEqual(["far"]);
    applyUntitledChange({ id: "far", buffer: null });
    expect(buffers().far).toBeUndefined();
  });
});

describe("views", () => {
  it("opens a files view to the right of the focused view and reuses it", async () => {
    const boards = st().addView("boards")!;
    st().focus(boards);
    const { id, view } = await newUntitledFile({ text: "x" });
    expect(view).not.toBeNull();
    expect(st().views[view!]).toMatchObject({ app: "files", state: { untitled: id } });
    expect(viewsShowingUntitled(id)).toEqual([view]);
    st().focus(boards);
    expect(showUntitled(id)).toBe(view);
    expect(st().focused).toBe(view);
  });

  it("shows another buffer in the focused files view", async () => {
    const files = st().addView("files")!;
    st().focus(files);
    await loadUntitled();
    const b = createUntitled();
    expect(showUntitled(b.id)).toBe(files);
    expect(st().views[files].state.untitled).toBe(b.id);
  });

  it("closing the only view of an empty buffer removes it; a non-empty one stays", async () => {
    const empty = await newUntitledFile();
    const full = await newUntitledFile({ text: "keep me" });
    await flushUntitled();
    // The second buffer took over the same files view; give the first its own again.
    const v1 = st().addView("files", { state: { untitled: empty.id } })!;
    st().closeView(v1);
    await flushUntitled();
    expect(buffers()[empty.id]).toBeUndefined();
    expect(await mem.kvLoad(bufferKey(empty.id))).toBeNull();
    st().closeView(full.view!);
    await flushUntitled();
    expect(buffers()[full.id]?.text).toBe("keep me");
  });

  it("with no room on the stage, the side panel shows the buffer, also in an older hidden files view it brings back", async () => {
    const older = st().addHiddenView("files", { state: { path: "notes.md" }, hiddenAt: 5 })!;
    // A stage too narrow for a second view: adding one is refused.
    st().setBox({ x: 0, y: 0, w: 400, h: 300 });
    await loadUntitled();
    const b = createUntitled({ text: "x" });
    const view = showUntitled(b.id);
    expect(view).toBe(older);
    expect(st().panel).toBe(older);
    expect(st().views[older].state.untitled).toBe(b.id);
    expect(viewsShowingUntitled(b.id)).toEqual([older]);
  });

  it("removing a buffer clears the state of the views that showed it", async () => {
    const { id, view } = await newUntitledFile({ text: "x" });
    await removeUntitled(id);
    expect(st().views[view!].state.untitled).toBeUndefined();
  });
});

describe("the palette's unsaved rows", () => {
  it("list the buffers newest first through the files area's slot, and a row shows its buffer", async () => {
    const { installFiles } = await import("./boot");
    const { paletteItems } = await import("../shell/commands/paletteItems");
    const off = installFiles();
    try {
      createUntitled({ text: "first line\nmore" });
      const second = createUntitled({ text: "  second  " });
      const rows = paletteItems(Date.now()).filter((r) => r.group === "Unsaved");
      expect(rows.map((r) => [r.label, r.detail?.split(" · ")[0]])).toEqual([
        [second.name, "second"],
        ["Untitled-1", "first line"],
      ]);
      rows[0]!.run();
      expect(viewsShowingUntitled(second.id)).toHaveLength(1);
    } finally {
      off();
    }
    expect(paletteItems(Date.now()).some((r) => r.group === "Unsaved")).toBe(false);
  });
});

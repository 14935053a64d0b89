import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { DiffLine } from "./diff";
import {
  CACHE_BUDGET,
  cacheGet,
  cachePut,
  cacheStats,
  clearDiffHighlightCache,
  diffLanguage,
  emptyProgress,
  HL_CHUNK,
  pickChunk,
  planStreams,
  setChunkRequester,
  streamCost,
  useDiffHighlight,
  type Stream,
} from "./diffHighlight";

const L = (kind: DiffLine["kind"], text = "x"): DiffLine => ({ kind, text, oldNo: null, newNo: null });

afterEach(() => {
  setChunkRequester(null);
  clearDiffHighlightCache();
});

describe("the language of a diff", () => {
  it.each([
    ["src/app.ts", "typescript"],
    ["old.js → src/new.py", "python"],
    ["package-lock.json", null],
    ["notes.txt", null],
    [null, null],
  ])("%j → %j", (path, want) => {
    expect(diffLanguage(path)).toBe(want);
  });
});

describe("the texts of a diff", () => {
  it("splits each file into its old and its new side", () => {
    const lines = [L("file", "a.ts"), L("hunk"), L("ctx"), L("del"), L("add"), L("meta"), L("file", "b.py"), L("hunk"), L("add"), L("file", "c.txt"), L("add")];
    const streams = planStreams(lines, null);
    expect(streams.map((s) => [s.lang, s.lines])).toEqual([
      ["typescript", [2, 4]],
      ["typescript", [3]],
      ["python", [8]],
    ]);
  });

  it("without headings the given path chooses the language", () => {
    expect(planStreams([L("hunk"), L("add"), L("del")], "x.rs").map((s) => s.lang)).toEqual(["rust", "rust"]);
    expect(planStreams([L("add")], "x.unknownext")).toEqual([]);
  });

  it("marks a side of more than 20,000 lines as huge", () => {
    const lines = Array.from({ length: 20_001 }, () => L("add"));
    expect(planStreams(lines, "a.ts")[0]!.huge).toBe(true);
    expect(planStreams(lines.slice(1), "a.ts")[0]!.huge).toBe(false);
  });
});

const stream = (from: number, n: number, huge = false): Stream => ({ lang: "typescript", lines: Array.from({ length: n }, (_, i) => from + i), huge });

describe("which chunk comes next", () => {
  it("colours the text on screen first, then the nearest, in order", () => {
    const streams = [stream(0, 10), stream(1000, 10), stream(500, 10)];
    const p = emptyProgress(streams);
    expect(pickChunk(streams, p, [990, 1100])).toEqual({ stream: 1, chunk: 0 });
    p.next[1] = 1;
    expect(pickChunk(streams, p, [990, 1100])).toEqual({ stream: 2, chunk: 0 });
    p.next[2] = 1;
    expect(pickChunk(streams, p, [990, 1100])).toEqual({ stream: 0, chunk: 0 });
    p.next[0] = 1;
    expect(pickChunk(streams, p, [990, 1100])).toBeNull();
  });

  it("a large diff leaves texts away from the screen alone", () => {
    const streams = [stream(0, 15_000), stream(15_000, 6_000)];
    const p = emptyProgress(streams);
    expect(pickChunk(streams, p, [16_000, 16_100])).toEqual({ stream: 1, chunk: 0 });
    p.next[1] = 20;
    expect(pickChunk(streams, p, [16_000, 16_100])).toBeNull();
  });

  it("a huge text is coloured only where the user looks, chunk by chunk", () => {
    const streams = [stream(0, 25_000, true)];
    const p = emptyProgress(streams);
    expect(pickChunk(streams, p, [12_000, 12_100])).toEqual({ stream: 0, chunk: 40 });
    p.done[0]!.add("40");
    expect(pickChunk(streams, p, [12_000, 12_100])).toBeNull();
    expect(pickChunk(streams, p, [12_250, 12_400])).toEqual({ stream: 0, chunk: 41 });
  });

  it("a failed text is skipped", () => {
    const streams = [stream(0, 10), stream(20, 10)];
    const p = emptyProgress(streams);
    p.failed[0] = true;
    expect(pickChunk(streams, p, [0, 100])).toEqual({ stream: 1, chunk: 0 });
  });
});

describe("the shared cache", () => {
  it("counts characters and tokens, keeps the recent and refuses what is too large", () => {
    const tokens = [[["const", "color:#d73a49"], [" x", ""]]] as [string, string][][];
    expect(streamCost("const x", tokens)).toBe(14 + 96 + 16);
    cachePut("typescript", "const x", tokens);
    expect(cacheGet("typescript", "const x")).toBe(tokens);
    expect(cacheGet("javascript", "const x")).toBeUndefined();
    const big = "y".repeat(CACHE_BUDGET / 8 + 1);
    cachePut("typescript", big, [[[big, ""]]]);
    expect(cacheGet("typescript", big)).toBeUndefined();
    // Fill past the budget: the oldest goes first.
    const part = "z".repeat(CACHE_BUDGET / 10);
    for (let i = 0; i < 6; i++) cachePut("typescript", part + i, []);
    expect(cacheGet("typescript", "const x")).toBeUndefined();
    expect(cacheGet("typescript", part + 5)).toEqual([]);
    expect(cacheStats().used).toBeLessThanOrEqual(CACHE_BUDGET);
  });
});

describe("the colouring hook", () => {
  it("asks for the chunks on screen of a 25,000-line file, and the new place first after a scroll", async () => {
    const asked: [string | null, number][] = [];
    setChunkRequester(async (code, _lang, { state } = {}) => {
      const lines = code.split("\n");
      asked.push([state ?? null, lines.length]);
      return { lines: lines.map((t) => [[t, "color:#111"]]), state: `after-${asked.length}` };
    });
    const lines = [L("hunk"), ...Array.from({ length: 25_000 }, (_, i) => L("add", `line ${i}`))];
    const { result } = renderHook(() => useDiffHighlight(lines, "big.ts"));
    act(() => result.current.onRange(0, 120));
    await waitFor(() => expect(result.current.tokensOf(1)).toEqual([["line 0", "color:#111"]]));
    expect(asked.length).toBe(1);
    act(() => result.current.onRange(20_000, 20_100));
    await waitFor(() => expect(result.current.tokensOf(20_050)).toBeDefined());
    expect(asked.length).toBe(2);
    // Each chunk of a huge text stands alone: read from the start of the grammar.
    expect(asked[1]).toEqual([null, HL_CHUNK]);
    expect(result.current.tokensOf(10_000)).toBeUndefined();
  });

  it("colours a small diff whole, in order, and shows it again at once from the cache", async () => {
    // Each chunk goes on from the state the chunk before it ended in.
    const asked: (string | null)[] = [];
    setChunkRequester(async (code, _lang, { state } = {}) => {
      asked.push(state ?? null);
      return { lines: code.split("\n").map((t) => [[t, ""]]), state: `after-${asked.length - 1}` };
    });
    const lines = [L("hunk"), ...Array.from({ length: 700 }, (_, i) => L(i % 2 ? "add" : "ctx", `l${i}`))];
    const first = renderHook(() => useDiffHighlight(lines, "a.ts"));
    await waitFor(() => expect(first.result.current.tokensOf(700)).toBeDefined());
    expect(asked).toEqual([null, "after-0", "after-1"]);
    first.unmount();
    const copy = [...lines];
    const again = renderHook(() => useDiffHighlight(copy, "a.ts"));
    expect(again.result.current.tokensOf(700)).toEqual([["l699", ""]]);
    expect(asked).toHaveLength(3);
  });

  it("a language the highlighter refuses leaves the lines plain", async () => {
    setChunkRequester(async () => null);
    const lines = [L("add", "x")];
    const { result } = renderHook(() => useDiffHighlight(lines, "a.ts"));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 10));
    });
    expect(result.current.tokensOf(0)).toBeUndefined();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A stand-in worker: it records what the page posts and answers when told to.
class FakeWorker {
  static last: FakeWorker | null = null;
  static made = 0;
  posted: { type: string; id: number; code?: string; lang?: string; state?: string | null }[] = [];
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  terminated = false;
  constructor() {
    FakeWorker.last = this;
    FakeWorker.made++;
  }
  postMessage(m: FakeWorker["posted"][number]) {
    this.posted.push(m);
  }
  terminate() {
    this.terminated = true;
  }
  reply(data: object) {
    this.onmessage?.({ data } as MessageEvent);
  }
  answer(id: number, html: string) {
    this.reply({ id, html });
  }
}

const load = () => import("./highlight");

beforeEach(() => {
  vi.resetModules();
  FakeWorker.last = null;
  FakeWorker.made = 0;
  vi.stubGlobal("Worker", FakeWorker);
});
afterEach(() => vi.unstubAllGlobals());

describe("the highlighting service", () => {
  it("shares one job between callers and calls it off only when the last one leaves", async () => {
    const { highlightHtml } = await load();
    const a = new AbortController();
    const b = new AbortController();
    const first = highlightHtml("const x = 1;", "typescript", a.signal);
    const second = highlightHtml("const x = 1;", "typescript", b.signal);
    first.catch(() => undefined);
    second.catch(() => undefined);
    const w = FakeWorker.last!;
    expect(w.posted.filter((m) => m.type === "highlight")).toHaveLength(1);
    expect(w.posted[0]).toEqual({ type: "highlight", id: w.posted[0]!.id, code: "const x = 1;", lang: "typescript" });
    a.abort();
    await expect(first).rejects.toThrow("cancelled");
    expect(w.posted.some((m) => m.type === "cancel")).toBe(false);
    b.abort();
    await expect(second).rejects.toThrow("cancelled");
    expect(w.posted.at(-1)).toEqual({ type: "cancel", id: w.posted[0]!.id });
    // Asked again afterwards, the text gets a job of its own.
    const again = highlightHtml("const x = 1;", "typescript");
    const job = w.posted.at(-1)!;
    expect(job.type).toBe("highlight");
    w.answer(job.id, "<pre>x</pre>");
    expect(await again).toBe("<pre>x</pre>");
  });

  it("a failed worker fails what waits and leaves highlighting off for the page", async () => {
    const { highlightHtml, highlightingOff, WORKER_FAILED } = await load();
    const waiting = highlightHtml("a", "python");
    const w = FakeWorker.last!;
    w.onerror?.(new Event("error"));
    await expect(waiting).rejects.toThrow(WORKER_FAILED);
    expect(w.terminated).toBe(true);
    expect(highlightingOff()).toBe(true);
    await expect(highlightHtml("b", "python")).rejects.toThrow(WORKER_FAILED);
    expect(FakeWorker.made).toBe(1);
  });

  it("asks for tokens with the state to go on from and answers the lines and the state after them", async () => {
    const { highlightTokens } = await load();
    const first = highlightTokens("/* open\nstill", "javascript");
    const w = FakeWorker.last!;
    const ask = w.posted.at(-1)!;
    expect(ask).toEqual({ type: "tokens", id: ask.id, code: "/* open\nstill", lang: "javascript", state: null });
    w.reply({ id: ask.id, lines: [[["/* open", "c"]], [["still", "c"]]], state: "s1" });
    expect(await first).toEqual({ lines: [[["/* open", "c"]], [["still", "c"]]], state: "s1" });
    const next = highlightTokens("*/ x", "javascript", { state: "s1" });
    expect(w.posted.at(-1)).toMatchObject({ type: "tokens", code: "*/ x", state: "s1" });
    w.reply({ id: w.posted.at(-1)!.id, error: "parser state no longer kept" });
    expect(await next).toBeNull();
    // A caller that gives up gets none, and the worker is told.
    const a = new AbortController();
    const dropped = highlightTokens("y", "javascript", { signal: a.signal });
    const id = w.posted.at(-1)!.id;
    a.abort();
    expect(await dropped).toBeNull();
    expect(w.posted.at(-1)).toEqual({ type: "cancel", id });
  });

  it("a page without workers shows plain text: every request fails the same way", async () => {
    vi.stubGlobal("Worker", undefined);
    const { highlightHtml, WORKER_FAILED } = await load();
    await expect(highlightHtml("a", "go")).rejects.toThrow(WORKER_FAILED);
    expect(await (await load()).highlightTokens("a", "go")).toBeNull();
  });
});

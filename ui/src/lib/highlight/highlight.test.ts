import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A stand-in worker: it records what the page posts and answers when told to.
class FakeWorker {
  static last: FakeWorker | null = null;
  static made = 0;
  posted: { type: string; id: number; text?: string }[] = [];
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  terminated = false;
  constructor() {
    FakeWorker.last = this;
    FakeWorker.made++;
  }
  postMessage(m: { type: string; id: number; text?: string }) {
    this.posted.push(m);
  }
  terminate() {
    this.terminated = true;
  }
  answer(id: number, html: string) {
    this.onmessage?.({ data: { id, ok: true, html } } as MessageEvent);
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
    expect(w.posted.filter((m) => m.type === "html")).toHaveLength(1);
    a.abort();
    await expect(first).rejects.toThrow("cancelled");
    expect(w.posted.some((m) => m.type === "cancel")).toBe(false);
    b.abort();
    await expect(second).rejects.toThrow("cancelled");
    expect(w.posted.at(-1)).toEqual({ type: "cancel", id: w.posted[0]!.id });
    // Asked again afterwards, the text gets a job of its own.
    const again = highlightHtml("const x = 1;", "typescript");
    const job = w.posted.at(-1)!;
    expect(job.type).toBe("html");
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

  it("a page without workers shows plain text: every request fails the same way", async () => {
    vi.stubGlobal("Worker", undefined);
    const { highlightHtml, WORKER_FAILED } = await load();
    await expect(highlightHtml("a", "go")).rejects.toThrow(WORKER_FAILED);
  });
});

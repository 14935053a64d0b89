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
    const w = FakeWorker.last!;
    expect(w.posted.filter((m) => m.type === "highlight")).toHaveLength(1);
    expect(w.posted[0]).toEqual({ type: "highlight", id: w.posted[0]!.id, code: "const x = 1;", lang: "typescript" });
    // A caller that gives up is answered none at once, not with a failure.
    a.abort();
    expect(await first).toBeNull();
    expect(w.posted.some((m) => m.type === "cancel")).toBe(false);
    b.abort();
    expect(await second).toBeNull();
    expect(w.posted.at(-1)).toEqual({ type: "cancel", id: w.posted[0]!.id });
    // Asked again afterwards, the text gets a job of its own.
    const again = highlightHtml("const x = 1;", "typescript");
    const job = w.posted.at(-1)!;
    expect(job.type).toBe("highlight");
    w.answer(job.id, "<pre>x</pre>");
    expect(await again).toBe("<pre>x</pre>");
  });

  it("a failed worker answers none to what waits and leaves highlighting off for the page", async () => {
    const { highlightHtml, highlightingOff } = await load();
    const waiting = highlightHtml("a", "python");
    const w = FakeWorker.last!;
    w.onerror?.(new Event("error"));
    expect(await waiting).toBeNull();
    expect(w.terminated).toBe(true);
    expect(highlightingOff()).toBe(true);
    expect(await highlightHtml("b", "python")).toBeNull();
    expect(FakeWorker.made).toBe(1);
  });

  it("answers none for a language the highlighter cannot read, keeps nothing of it and asks again next time", async () => {
    const { highlightHtml, cachedHighlight } = await load();
    const asked = highlightHtml("x := 1", "nosuchlang");
    const w = FakeWorker.last!;
    const job = w.posted.at(-1)!;
    w.reply({ id: job.id, error: "Language `nosuchlang` not found" });
    expect(await asked).toBeNull();
    expect(cachedHighlight("x := 1", "nosuchlang")).toBeUndefined();
    const again = highlightHtml("x := 1", "nosuchlang");
    const second = w.posted.at(-1)!;
    expect(second).toMatchObject({ type: "highlight", code: "x := 1", lang: "nosuchlang" });
    expect(second.id).not.toBe(job.id);
    // An answer of empty HTML is an answer, and is cached as one.
    w.answer(second.id, "");
    expect(await again).toBe("");
    expect(cachedHighlight("x := 1", "nosuchlang")).toBe("");
    // A caller whose signal was already given up gets none without a job being made.
    const posted = w.posted.length;
    const gone = AbortSignal.abort();
    expect(await highlightHtml("other", "go", gone)).toBeNull();
    expect(w.posted.length).toBe(posted);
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

  it("a page without workers shows plain text: every request is answered none", async () => {
    vi.stubGlobal("Worker", undefined);
    const { highlightHtml } = await load();
    expect(await highlightHtml("a", "go")).toBeNull();
    expect(await (await load()).highlightTokens("a", "go")).toBeNull();
  });
});

import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A stand-in highlighter worker that answers each job as the test says.
class FakeWorker {
  static last: FakeWorker | null = null;
  posted: { type: string; id: number; code?: string }[] = [];
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  constructor() {
    FakeWorker.last = this;
  }
  postMessage(m: FakeWorker["posted"][number]) {
    this.posted.push(m);
  }
  terminate() {}
  reply(data: object) {
    this.onmessage?.({ data } as MessageEvent);
  }
}

beforeEach(() => {
  vi.resetModules();
  FakeWorker.last = null;
  vi.stubGlobal("Worker", FakeWorker);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

describe("a code block", () => {
  it.each([
    ["the highlighter cannot read the language", (w: FakeWorker, id: number) => w.reply({ id, error: "Language `zz` not found" })],
    ["the worker fails", (w: FakeWorker) => w.onerror?.(new Event("error"))],
  ])("stays plain text when %s", async (_case, fail) => {
    const { CodeBlock } = await import("./RichMarkdown");
    const shown = render(<CodeBlock code="let a = 1" language="zz" />);
    await settle();
    const w = FakeWorker.last!;
    const job = w.posted.find((m) => m.type === "highlight")!;
    expect(job.code).toBe("let a = 1");
    fail(w, job.id);
    await settle();
    expect(shown.queryByTestId("code-highlighted")).toBeNull();
    expect(shown.getByTestId("code-block").querySelector("pre")!.textContent).toBe("let a = 1");
  });

  it("shows the highlighter's HTML when it answers", async () => {
    const { CodeBlock } = await import("./RichMarkdown");
    const shown = render(<CodeBlock code="let b = 2" language="rust" />);
    await settle();
    const w = FakeWorker.last!;
    const job = w.posted.find((m) => m.type === "highlight")!;
    w.reply({ id: job.id, html: '<pre class="shiki"><span>let b = 2</span></pre>' });
    await settle();
    expect(shown.getByTestId("code-highlighted").querySelector("pre.shiki")).not.toBeNull();
  });

  // A fence's info text may say more than its language; the block names the grammar it uses.
  it.each([
    ['TS title="x"', "typescript"],
    ["Golang", "go"],
    ["  console  $ ls", "shellscript"],
    ["rust", "rust"],
    ["zz extra words", "zz"],
    ["", ""],
    [undefined, ""],
  ])("given the language %j names %j and asks the highlighter for it", async (language, lang) => {
    const { CodeBlock } = await import("./RichMarkdown");
    const shown = render(<CodeBlock code="x" language={language} />);
    await settle();
    expect(shown.getByTestId("code-block").getAttribute("data-lang")).toBe(lang);
    const job = FakeWorker.last?.posted.find((m) => m.type === "highlight") as { lang?: string } | undefined;
    expect(job?.lang ?? "").toBe(lang);
  });

  // The first n lines show and the rest is counted; a final newline ends a line, it starts none.
  it.each([
    ["a\nb\nc\n", 2, "a\nb", "… 1 more line"],
    ["a\nb\nc", 2, "a\nb", "… 1 more line"],
    ["a\nb\n", 2, "a\nb\n", null],
    ["a\nb\nc\nd\n\n", 2, "a\nb", "… 3 more lines"],
  ])("with %j and at most %i lines", async (code, max, text, more) => {
    const { CodeBlock } = await import("./RichMarkdown");
    const shown = render(<CodeBlock code={code} maxLines={max} />);
    expect(shown.getByTestId("code-block").querySelector("pre")!.textContent).toBe(text);
    expect(shown.queryByTestId("code-omitted")?.textContent ?? null).toBe(more);
  });
});

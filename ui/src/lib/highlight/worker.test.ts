// @vitest-environment node
import { beforeAll, describe, expect, it } from "vitest";
import type { HighlightReply, HighlightRequest } from "./highlightProtocol";

// The worker's own module with the real highlighter, spoken to as the page speaks to it.
const replies = new Map<number, (r: HighlightReply) => void>();
let nextId = 1;
beforeAll(async () => {
  (globalThis as { self?: unknown }).self = globalThis;
  (globalThis as unknown as { postMessage: (r: HighlightReply) => void }).postMessage = (r) => replies.get(r.id)?.(r);
  await import("./highlight.worker");
});

type Unnumbered<T> = T extends unknown ? Omit<T, "id"> : never;
function send(req: Unnumbered<HighlightRequest>): Promise<HighlightReply> {
  const id = nextId++;
  return new Promise((resolve) => {
    replies.set(id, resolve);
    (globalThis as unknown as { onmessage: (e: { data: HighlightRequest }) => void }).onmessage({ data: { ...req, id } as HighlightRequest });
  });
}

const tokens = async (code: string, state: string | null) => {
  const r = await send({ type: "tokens", code, lang: "javascript", state });
  if (!("lines" in r)) throw new Error(`no lines: ${JSON.stringify(r)}`);
  return r;
};

describe("the highlighter's worker", () => {
  it("answers a highlight with the HTML of the code", async () => {
    const r = await send({ type: "highlight", code: "const x = 1;", lang: "typescript" });
    expect(Object.keys(r).sort()).toEqual(["html", "id"]);
    expect((r as { html: string }).html).toMatch(/^<pre class="shiki/);
  }, 30_000);

  it("answers tokens with the state after them, and goes on from a state handed back", async () => {
    const first = await tokens("const a = 1; /* a comment\nthat goes on", null);
    expect(first.lines.map((l) => l.map(([t]) => t).join(""))).toEqual(["const a = 1; /* a comment", "that goes on"]);
    expect(typeof first.state).toBe("string");
    const commentStyle = first.lines[1]![0]![1];
    // Inside the comment the first chunk left open, the next text starts as comment; read
    // from the start of the grammar it is code.
    const after = await tokens("still */ const b = 2;", first.state);
    expect(after.lines[0]![0]![0]).toMatch(/^still \*\//);
    expect(after.lines[0]![0]![1]).toBe(commentStyle);
    const fresh = await tokens("still */ const b = 2;", null);
    expect(fresh.lines[0]![0]![1]).not.toBe(commentStyle);
    // A state answers again: a reader may ask the same chunk twice.
    expect((await tokens("still */", first.state)).lines[0]![0]).toEqual(["still */", commentStyle]);
    expect(typeof after.state).toBe("string");
    expect(after.state).not.toBe(first.state);
  }, 30_000);

  it.each<[string, Unnumbered<HighlightRequest>, RegExp]>([
    ["a language without a grammar", { type: "highlight", code: "x", lang: "nolang" }, /^no grammar for nolang$/],
    ["a state it never handed out", { type: "tokens", code: "x", lang: "javascript", state: "s-unknown" }, /state/],
  ])("answers an error for %s", async (_name, req, error) => {
    const r = await send(req);
    expect(Object.keys(r).sort()).toEqual(["error", "id"]);
    expect((r as { error: string }).error).toMatch(error);
  }, 30_000);
});

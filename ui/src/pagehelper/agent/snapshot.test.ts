import { describe, expect, it } from "vitest";
import { makeAgent } from "./index";

type Snap = { snapshot: string; truncated: boolean; diff?: boolean; version: number; focused: string | null };

const many = Array.from({ length: 400 }, (_, i) => `<button>button number ${i} of the long page</button>`).join("");
const line = /^ {2}- button "button number \d+ of the long page" \[ref=e\d+\]$/;

describe("snapshot budget and kinds", () => {
  it.each([
    [100, 500],
    [-5, 500],
    [0, 40000],
    ["lots", 40000],
    [1_000_000, 400000],
  ])("maxChars %j holds the outline to %i characters", async (maxChars, budget) => {
    document.title = "Long";
    document.body.innerHTML = many;
    const s = (await makeAgent(true).call("snapshot", { maxChars })) as Snap;
    // Every line counts one more character for its line break.
    expect(s.snapshot.length + 1).toBeLessThanOrEqual(budget);
    const lines = s.snapshot.split("\n");
    expect(lines[0]).toBe(`- page "Long" url=${location.href}`);
    expect(lines.slice(1).every((l) => line.test(l))).toBe(true);
    // The whole page needs about 25,000 characters.
    expect(s.truncated).toBe(budget < 25000);
    if (s.truncated) expect(s.snapshot.length + 1 + lines[1].length + 1).toBeGreaterThan(budget);
  });

  it("answers only the header for a page that shows nothing", async () => {
    document.title = "Empty";
    // The test document has no browser style sheet: it gets the rule every browser has for hidden.
    document.body.innerHTML = `<style>[hidden] { display: none }</style><div hidden>secret</div>`;
    const s = (await makeAgent(true).call("snapshot", {})) as Snap;
    expect(s.snapshot).toBe(`- page "Empty" url=${location.href}`);
  });

  it("answers the outline first and then what changed, per kind", async () => {
    document.body.innerHTML = `<h1>Title</h1><button>Go</button>`;
    const agent = makeAgent(true);
    const a = (await agent.call("snapshot", { diff: true })) as Snap;
    expect(a.diff).toBe(false);
    expect(a.snapshot).toContain('button "Go"');
    const b = (await agent.call("snapshot", { diff: true })) as Snap;
    expect([b.diff, b.snapshot, b.version]).toEqual([true, "(no change)", 2]);
    // Another mode is another kind: its first diff is a whole outline.
    const c = (await agent.call("snapshot", { diff: true, mode: "text" })) as Snap;
    expect(c.diff).toBe(false);
    expect(c.snapshot).toContain('- heading "Title"');
    expect(c.snapshot).not.toContain("[ref=");
    document.body.insertAdjacentHTML("beforeend", "<button>Stop</button>");
    const d = (await agent.call("snapshot", { diff: true })) as Snap;
    expect(d.snapshot).toMatch(/^\+ {3}- button "Stop" \[ref=e\d+\]$/);
  });
});

// What a page puts out of sight without hiding it from assistive technology is in the outline
// as it stands; only text under visibility:hidden is not, until an element inside shows again.
describe("snapshot of text out of sight", () => {
  const sr = "position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0,0,0,0)";
  it.each([
    ["a faded button", `<button style="opacity:0">Undo</button>`, /^ {2}- button "Undo" \[ref=e\d+\]$/m],
    ["a clipped link", `<a href="/skip" style="${sr}">Skip to content</a>`, /^ {2}- link "Skip to content" \[ref=e\d+\] -> \/skip$/m],
    ["a field labelled for screen readers", `<label for="q" style="${sr}">Email address</label><input id="q">`, /^ {2}- textbox "Email address" \[ref=e\d+\] value=""$/m],
    ["a button with words for screen readers", `<button>Read more<span style="${sr}"> about cats</span></button>`, /^ {2}- button "Read more about cats" \[ref=e\d+\]$/m],
    ["a clickable block with faded words", `<div onclick="">Open<span style="opacity:0"> the door</span></div>`, /^ {2}- generic "Open the door" \[ref=e\d+\] \[clickable\]$/m],
    ["a faded paragraph", `<p style="opacity:0">faded words</p>`, /^ {2}- text: faded words$/m],
    ["a paragraph of no size", `<p style="font-size:0">tiny words</p>`, /^ {2}- text: tiny words$/m],
    ["text shown again under hidden text", `<p style="visibility:hidden">gone <span style="visibility:visible">back</span></p>`, /^ {2}- text: back$/m],
  ])("%s", async (_what, html, want) => {
    document.body.innerHTML = html;
    const s = (await makeAgent(true).call("snapshot", {})) as Snap;
    expect(s.snapshot).toMatch(want);
    expect(s.snapshot).not.toContain("[hidden]");
    expect(s.snapshot).not.toContain("gone");
  });

  it("finds words a page has for screen readers alone", async () => {
    document.body.innerHTML = `<button>Read more<span style="${sr}"> about cats</span></button><p style="opacity:0">faded words</p>`;
    type Found = { matches: { role: string; name: string; text: string }[] };
    const cats = (await makeAgent(true).call("find", { query: "about cats" })) as Found;
    expect(cats.matches.map((m) => [m.role, m.name])).toEqual([["button", "Read more about cats"]]);
    const faded = (await makeAgent(true).call("find", { query: "faded" })) as Found;
    expect(faded.matches.map((m) => [m.role, m.text])).toEqual([["text", "faded words"]]);
  });
});

import { describe, expect, it } from "vitest";
import { makeAgent } from "./index";

type Snap = { snapshot: string; truncated: boolean; diff?: boolean; version: number; focused: string | null };

// Buttons, since the test document lays nothing out: its text runs read as out of sight, while
// every button still gets its line.
const many = Array.from({ length: 400 }, (_, i) => `<button>button number ${i} of the long page</button>`).join("");
const line = /^ {2}- button "button number \d+ of the long page" \[ref=e\d+\]( \[hidden\])?$/;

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
    document.body.innerHTML = `<div hidden>secret</div>`;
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
    expect(d.snapshot).toMatch(/^\+ {3}- button "Stop" \[ref=e\d+\]( \[hidden\])?$/);
  });
});

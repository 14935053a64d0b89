import { afterEach, describe, expect, it, vi } from "vitest";
import { makeAgent } from "./index";
import { current } from "./overlay";

// The agent cursor's pause lets a watching user follow; only a hidden tab, where nobody can
// see the cursor, goes on at once.
describe("agent cursor pause", () => {
  afterEach(() => {
    vi.useRealTimers();
    delete (document as { visibilityState?: unknown }).visibilityState;
  });

  for (const [what, visibility, pausedAfter10] of [
    ["a shown tab waits for the cursor", "visible", true],
    ["a hidden tab does not wait", "hidden", false],
  ] as const)
    it(what, async () => {
      Object.defineProperty(document, "visibilityState", { value: visibility, configurable: true });
      document.body.innerHTML = `<button id="b">Go</button>`;
      let clicks = 0;
      document.getElementById("b")!.addEventListener("click", () => clicks++);
      vi.useFakeTimers();
      let done = false;
      const call = makeAgent(true).call("click", { selector: "#b" }).then(() => { done = true; });
      await vi.advanceTimersByTimeAsync(10);
      expect(!done).toBe(pausedAfter10);
      await vi.advanceTimersByTimeAsync(1000);
      await call;
      expect(clicks).toBe(1);
    });
});

// A count or a duration is a number; text is none, even text of a number.
describe("click counts and hover durations", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    [3, 3],
    ["3", 1],
    [0, 1],
    [7, 3],
  ])("clickCount %j makes %i clicks", async (clickCount, clicks) => {
    document.body.innerHTML = `<button id="b">Go</button>`;
    let seen = 0;
    document.getElementById("b")!.addEventListener("click", () => seen++);
    vi.useFakeTimers();
    const call = makeAgent(true).call("click", { selector: "#b", clickCount });
    await vi.advanceTimersByTimeAsync(1000);
    await call;
    expect(seen).toBe(clicks);
  });

  it.each([
    [9000, 5000],
    ["9000", 0],
    [-5, 0],
  ])("hover durationMs %j waits %i ms", async (durationMs, waits) => {
    document.body.innerHTML = `<button id="b">Go</button>`;
    vi.useFakeTimers();
    let done = false;
    const call = makeAgent(true).call("hover", { selector: "#b", durationMs }).then(() => { done = true; });
    // The cursor's own pause of 360 ms comes first.
    await vi.advanceTimersByTimeAsync(360 + waits - 50);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(100);
    await call;
    expect(done).toBe(true);
  });
});

import { atPoint, disabled, enter, inScope } from "./pointer";

describe("web-app scope of a link", () => {
  const scope = { origin: "https://app.example.com/", pathPrefix: "/work", also: ["https://login.example.com/"] };
  it.each([
    ["https://app.example.com/work/board", scope, true],
    ["https://app.example.com/other", scope, false],
    ["https://elsewhere.example.com/work", scope, false],
    ["https://login.example.com/anything/at/all", scope, true],
    ["mailto:someone@example.com", scope, true],
    ["http://[bad", scope, true],
    ["https://anywhere.example/", null, true],
    ["https://app.example.com/x", { origin: "https://app.example.com", pathPrefix: "" }, true],
  ])("%s in scope: %s", (href, s, want) => {
    expect(inScope(href, s)).toBe(want);
  });
});

describe("a point to act at", () => {
  it.each([
    [{ at: { x: "10", y: "20" } }, { x: 10, y: 20 }],
    [{ at: { x: 0, y: 0 } }, { x: 0, y: 0 }],
    [{ selector: "#a", at: { x: 5, y: 5 } }, null],
    [{ at: [1, 2] }, null],
    [{}, null],
  ])("%j → %j", (a, want) => {
    expect(atPoint(a)).toEqual(want);
  });

  it.each([
    [{ at: { x: "left", y: 2 } }, "at is {x, y}: CSS px of the visible page"],
    [{ at: { x: innerWidth, y: 2 } }, `(${innerWidth}, 2) is outside the visible page (${innerWidth} × ${innerHeight} CSS px) — scroll first, or take a new screenshot`],
    [{ at: { x: -1, y: 2 } }, `(-1, 2) is outside the visible page (${innerWidth} × ${innerHeight} CSS px) — scroll first, or take a new screenshot`],
  ])("%j is refused", (a, text) => {
    expect(() => atPoint(a)).toThrow(text);
  });
});

describe("the synthetic pointer", () => {
  it("moving onto a child of the hovered element leaves nothing and enters only the child", () => {
    document.body.innerHTML = `<div id="outer"><span id="inner">x</span></div><p id="away">y</p>`;
    const seen: string[] = [];
    for (const id of ["outer", "inner", "away"])
      for (const type of ["mouseenter", "mouseleave", "mouseout", "mouseover"])
        document.getElementById(id)!.addEventListener(type, (e) => {
          if (e.target === e.currentTarget) seen.push(`${type} ${id}`);
        });
    const p = { x: 1, y: 1 };
    enter(document.getElementById("outer")!, p);
    seen.length = 0;
    enter(document.getElementById("inner")!, p);
    expect(seen).toEqual(["mouseover inner", "mouseenter inner"]);
    seen.length = 0;
    enter(document.getElementById("away")!, p);
    expect(seen).toEqual(["mouseout inner", "mouseleave inner", "mouseleave outer", "mouseover away", "mouseenter away"]);
  });

  it("counts an element of a disabled fieldset as disabled only when it is a form control", () => {
    document.body.innerHTML = `<fieldset disabled><input id="i"><button id="b">B</button><a id="a" href="#">A</a><div id="d" role="button">D</div></fieldset>`;
    const ids = ["i", "b", "a", "d"].map((id) => disabled(document.getElementById(id)!));
    expect(ids).toEqual([true, true, false, false]);
  });

  it("counts any truthy disabled property, a page's own element's too", () => {
    document.body.innerHTML = `<div id="yes"></div><div id="one"></div><div id="empty"></div><button id="off">B</button>`;
    Object.assign(document.getElementById("yes")!, { disabled: "yes" });
    Object.assign(document.getElementById("one")!, { disabled: 1 });
    Object.assign(document.getElementById("empty")!, { disabled: "" });
    const ids = ["yes", "one", "empty", "off"].map((id) => disabled(document.getElementById(id)!));
    expect(ids).toEqual([true, true, false, false]);
  });
});

// The ring is drawn where the click went: the element's centre or the given position, not the
// cursor's point, which stays within 40 × 20 px of the element's corner.
describe("click ring", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    [{}, "110px", "70px"],
    [{ position: { x: 150, y: 90 } }, "160px", "110px"],
  ])("a click with %j rings at (%s, %s)", async (extra, left, top) => {
    document.body.innerHTML = `<button id="b">Go</button>`;
    const b = document.getElementById("b")!;
    b.getBoundingClientRect = () => new DOMRect(10, 20, 200, 100);
    vi.useFakeTimers();
    const call = makeAgent(true).call("click", { selector: "#b", ...extra });
    await vi.advanceTimersByTimeAsync(1000);
    await call;
    const ring = current()!.ring;
    expect([ring.style.left, ring.style.top]).toEqual([left, top]);
  });
});

// A web app's click carries its scope: a link out of it is handed back, one inside is clicked,
// and one whose address does not parse counts as inside (the page's own click handles it).
describe("scoped link clicks", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    ["https://app.example.com/work/x", true, undefined],
    ["https://elsewhere.example.com/", false, "https://elsewhere.example.com/"],
    ["http://[bad", true, undefined],
  ])("a link to %s is clicked in the page: %s", async (href, clicked, outLink) => {
    document.body.innerHTML = `<a id="l" href="${href}">Go</a>`;
    let clicks = 0;
    document.getElementById("l")!.addEventListener("click", (e) => {
      clicks++;
      e.preventDefault();
    });
    vi.useFakeTimers();
    const scope = { origin: "https://app.example.com/", pathPrefix: "/work", also: [] };
    const call = makeAgent(true).call("click", { selector: "#l", scope });
    await vi.advanceTimersByTimeAsync(1000);
    const answer = (await call) as { outLink?: string };
    expect(clicks).toBe(clicked ? 1 : 0);
    expect(answer.outLink).toBe(outLink);
  });
});

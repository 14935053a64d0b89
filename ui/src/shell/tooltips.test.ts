import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installTooltips, placeTip, TIP_DELAY_MS, TIP_WARM_MS, type Tooltips } from "./tooltips";

const over = (el: Element, related: Element | null = null) =>
  el.dispatchEvent(new PointerEvent("pointerover", { bubbles: true, pointerType: "mouse", relatedTarget: related }));
const out = (el: Element, related: Element | null) =>
  el.dispatchEvent(new PointerEvent("pointerout", { bubbles: true, pointerType: "mouse", relatedTarget: related }));
const tipText = () => {
  const t = document.getElementById("kivo-tooltip")!;
  return t.hidden ? null : t.textContent;
};

describe("the interface's tooltips", () => {
  let tips: Tooltips;
  let button: HTMLButtonElement;
  let other: HTMLButtonElement;
  let plain: HTMLDivElement;

  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = `<button id="a" title="Show hidden files"><span id="inner">◳</span></button>
      <button id="b" title="Close view (Ctrl+W)">×</button><div id="plain">text</div>`;
    button = document.getElementById("a") as HTMLButtonElement;
    other = document.getElementById("b") as HTMLButtonElement;
    plain = document.getElementById("plain") as HTMLDivElement;
    tips = installTooltips();
  });
  afterEach(() => {
    tips.stop();
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  it("shows on the first hover after the delay, with no click before, and keeps the title for readers", () => {
    over(document.getElementById("inner")!);
    expect(tipText()).toBeNull();
    vi.advanceTimersByTime(TIP_DELAY_MS);
    expect(tipText()).toBe("Show hidden files");
    expect(tips.shown()).toBe(button);
    expect(button.getAttribute("title")).toBe("Show hidden files");
  });

  it.each([
    ["the pointer moves to a place without a title", () => over(plain)],
    ["the pointer leaves the window", () => out(button, null)],
    ["a click", () => button.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }))],
    ["a scroll", () => document.dispatchEvent(new Event("scroll"))],
    ["Escape", () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))],
    ["the window losing focus", () => window.dispatchEvent(new Event("blur"))],
    ["the element going away (a menu closing)", () => button.remove()],
    ["its title going", () => button.removeAttribute("title")],
  ])("leaves with %s", async (_what, act) => {
    over(button);
    vi.advanceTimersByTime(TIP_DELAY_MS);
    expect(tipText()).toBe("Show hidden files");
    act();
    await Promise.resolve();
    expect(tipText()).toBeNull();
    expect(tips.shown()).toBeNull();
  });

  it("shows nothing when the pointer left before the delay", () => {
    over(button);
    vi.advanceTimersByTime(TIP_DELAY_MS - 100);
    over(plain);
    vi.advanceTimersByTime(1000);
    expect(tipText()).toBeNull();
  });

  it("does not come back on the element just clicked until the pointer leaves it", () => {
    over(button);
    vi.advanceTimersByTime(TIP_DELAY_MS);
    button.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    over(document.getElementById("inner")!);
    vi.advanceTimersByTime(TIP_DELAY_MS * 2);
    expect(tipText()).toBeNull();
    over(plain);
    over(button);
    vi.advanceTimersByTime(TIP_WARM_MS + TIP_DELAY_MS);
    expect(tipText()).toBe("Show hidden files");
  });

  it("moves along a row of buttons at once while warm, and follows a changed title", async () => {
    over(button);
    vi.advanceTimersByTime(TIP_DELAY_MS);
    over(other);
    expect(tipText()).toBe("Close view (Ctrl+W)");
    other.setAttribute("title", "Copied");
    await Promise.resolve();
    expect(tipText()).toBe("Copied");
  });

  it("shows on a keyboard focus but not on a click's", () => {
    const visible = vi.spyOn(HTMLElement.prototype, "matches").mockImplementation(function (this: HTMLElement, s: string) {
      return s.startsWith(":focus-visible") ? this.id === "b" : false;
    });
    button.dispatchEvent(new FocusEvent("focusin", { bubbles: true }));
    vi.advanceTimersByTime(TIP_DELAY_MS);
    expect(tipText()).toBeNull();
    other.dispatchEvent(new FocusEvent("focusin", { bubbles: true }));
    vi.advanceTimersByTime(TIP_DELAY_MS);
    expect(tipText()).toBe("Close view (Ctrl+W)");
    other.dispatchEvent(new FocusEvent("focusout", { bubbles: true }));
    expect(tipText()).toBeNull();
    visible.mockRestore();
  });
});

describe("placeTip", () => {
  const view = { width: 800, height: 600 };
  const rect = (left: number, top: number, width: number, height: number) => ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;
  it.each([
    ["under the element, centred", rect(100, 100, 40, 20), { width: 80, height: 24 }, { left: 80, top: 126 }],
    ["kept inside the left edge", rect(0, 100, 20, 20), { width: 80, height: 24 }, { left: 4, top: 126 }],
    ["kept inside the right edge", rect(780, 100, 20, 20), { width: 80, height: 24 }, { left: 716, top: 126 }],
    ["above when there is no room below", rect(100, 570, 40, 20), { width: 80, height: 24 }, { left: 80, top: 540 }],
  ])("%s", (_what, anchor, size, want) => {
    expect(placeTip(anchor, size, view)).toEqual(want);
  });
});

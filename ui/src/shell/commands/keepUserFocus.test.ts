import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useStage } from "../stage";
import { keepUserFocus } from "./actionContext";

// Agent calls come one after the other, faster than a watcher lingers: the watchers of several
// calls are there at once, each remembering the element that had the focus when its call began.
describe("keepUserFocus with the watchers of several calls", () => {
  const made: HTMLElement[] = [];
  const input = (name: string, frame?: string) => {
    const el = document.createElement("input");
    el.setAttribute("aria-label", name);
    if (frame) {
      const holder = document.createElement("div");
      holder.setAttribute("data-view-frame", frame);
      holder.append(el);
      document.body.append(holder);
      made.push(holder);
    } else {
      document.body.append(el);
      made.push(el);
    }
    return el;
  };
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    // The watchers' lingering ends before the next case builds its page.
    vi.runAllTimers();
    vi.useRealTimers();
    useStage.setState({ mode: "fit" });
    for (const el of made.splice(0)) el.remove();
  });

  it("after the free layout is left, a focus move under the watchers of two calls ends at once", async () => {
    const first = input("first", "files");
    const second = input("second", "terminal");
    const elsewhere = input("elsewhere");
    first.focus();
    // On the free layout the views' own focus moves are the layout's: a watcher leaves them be,
    // so the second call begins with the focus where the first call's action put it.
    useStage.setState({ mode: "canvas" });
    await keepUserFocus(() => {
      second.focus();
    });
    expect(document.activeElement).toBe(second);
    await keepUserFocus(() => undefined);
    useStage.setState({ mode: "fit" });
    // Each focus event is counted; past a bound the others' listeners are not run, so a fight of
    // watchers shows as a count rather than a page that never answers again.
    let events = 0;
    const count = (e: FocusEvent) => {
      events++;
      if (events > 200) e.stopImmediatePropagation();
    };
    document.addEventListener("focusin", count, true);
    try {
      elsewhere.focus();
    } finally {
      document.removeEventListener("focusin", count, true);
    }
    expect(events).toBeLessThan(5);
    expect(document.activeElement).toBe(second);
  });

  it("one call's watcher still puts the focus back where the user had it", async () => {
    const mine = input("mine");
    const other = input("other");
    mine.focus();
    await keepUserFocus(() => {
      other.focus();
    });
    expect(document.activeElement).toBe(mine);
    other.focus();
    expect(document.activeElement).toBe(mine);
  });
});

// A focus lost to nothing moves it nowhere: no element takes it, so no focusin tells of it.
describe("keepUserFocus and a focus lost to the page body", () => {
  let mine: HTMLInputElement;
  beforeEach(() => {
    vi.useFakeTimers();
    mine = document.createElement("input");
    document.body.append(mine);
    mine.focus();
  });
  afterEach(() => {
    vi.runAllTimers();
    vi.useRealTimers();
    mine.remove();
  });
  const settled = () => Promise.resolve();

  it("a blur during the action is undone before the action goes on", async () => {
    let during: Element | null = null;
    await keepUserFocus(async () => {
      mine.blur();
      await settled();
      during = document.activeElement;
    });
    expect(during).toBe(mine);
    expect(document.activeElement).toBe(mine);
  });

  it.each([
    ["while the watcher lingers, it is undone", (): void => undefined, true],
    ["after the user pressed the pointer, it stays", (): void => void window.dispatchEvent(new Event("pointerdown")), false],
    ["once the watcher is gone, it stays", (): void => void vi.advanceTimersByTime(1500), false],
  ] as const)("a late blur: %s", async (_name, between, undone) => {
    await keepUserFocus(() => undefined);
    between();
    mine.blur();
    await settled();
    expect(document.activeElement).toBe(undone ? mine : document.body);
  });
});

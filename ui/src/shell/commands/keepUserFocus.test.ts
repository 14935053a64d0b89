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

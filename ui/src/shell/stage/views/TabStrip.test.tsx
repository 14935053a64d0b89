import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { countOutside, fadeOf, filterStripItems, keepInView, searchMenuPlace, TabStrip, type StripItem } from "./TabStrip";

afterEach(() => cleanup());

const items: StripItem[] = [
  { id: "a", label: "api server", hint: "github · main" },
  { id: "b", label: "web", hint: "gitlab", current: true },
  { id: "c", label: "docs hub", hint: "github pages" },
];

describe("tab strip helpers", () => {
  it.each([
    ["", ["a", "b", "c"]],
    ["git hub", ["a", "c"]],
    ["HUB docs", ["c"]],
    ["nothing", []],
  ])("the query %j keeps %j", (q, want) => expect(filterStripItems(items, q).map((i) => i.id)).toEqual(want));

  it.each([
    [0, 100, 100, null],
    [0, 100, 300, "end"],
    [50, 100, 300, "start end"],
    [200, 100, 300, "start"],
  ])("scrolled %i in %i of %i fades %j", (left, width, total, want) => expect(fadeOf(left, width, total)).toBe(want));

  it.each([
    ["inside", 40, 80, 0, 200, null],
    ["left of the view", 10, 50, 30, 200, 0],
    ["right of the view", 300, 360, 0, 200, 176],
  ])("a tab %s", (_n, l, r, scroll, width, want) => expect(keepInView(l, r, scroll, width)).toBe(want));

  // Tabs 180 wide every 200 (a pinned one 40 wide first when asked), the view [left, right].
  const row = (pinned: boolean) => (i: number) => {
    if (pinned && i === 0) return { left: 0, right: 40 };
    const at = pinned ? 60 + (i - 1) * 200 : i * 200;
    return { left: at, right: at + 180 };
  };
  it.each([
    ["no tabs", 0, false, 0, 500, 0],
    ["all in view", 3, false, 0, 600, 0],
    ["the last one cut at the right", 3, false, 0, 500, 1],
    ["scrolled: one cut before, the rest cut after", 10, false, 150, 950, 7],
    ["a view inside one tab", 5, false, 210, 300, 5],
    ["three hundred, scrolled to the middle", 300, false, 30000, 31000, 295],
    ["three hundred, at the end", 300, false, 59000, 59980, 295],
    ["a pinned tab first, in view", 4, true, 0, 700, 0],
    ["a pinned tab first, scrolled past it", 4, true, 60, 700, 1],
  ])("%s: %i tabs, %s pinned, view %i–%i: %i outside", (_n, n, pinned, left, right, want) => {
    const edges = row(pinned as boolean);
    const slow = Array.from({ length: n as number }, (_, i) => edges(i)).filter((r) => r.left < (left as number) - 0.5 || r.right > (right as number) + 0.5).length;
    expect(countOutside(n as number, edges, left as number, right as number)).toBe(want);
    expect(slow).toBe(want);
  });

  it("the search menu sits below its button, right-aligned, and flips above near the bottom", () => {
    expect(searchMenuPlace({ right: 700, top: 20, bottom: 44 }, { width: 1000, height: 800 }, 300)).toEqual({ x: 380, y: 50, maxHeight: 440 });
    expect(searchMenuPlace({ right: 100, top: 700, bottom: 724 }, { width: 1000, height: 800 }, 300)).toEqual({ x: 8, y: 394, maxHeight: 440 });
  });
});

function Strip({ onPick = () => {} }: { onPick?: (id: string) => void }) {
  return (
    <TabStrip label="Terminals" active="b" items={items} onPick={onPick} listLabel="All terminals">
      {items.map((it) => (
        <button key={it.id} type="button" role="tab" data-strip-tab={it.id}>
          {it.label}
        </button>
      ))}
    </TabStrip>
  );
}

describe("the tab strip", () => {
  it("moves the keyboard among its tabs, wrapping", () => {
    render(<Strip />);
    const tabs = screen.getAllByRole("tab");
    tabs[2]!.focus();
    fireEvent.keyDown(tabs[2]!, { key: "ArrowRight" });
    expect(document.activeElement).toBe(tabs[0]);
    fireEvent.keyDown(tabs[0]!, { key: "End" });
    expect(document.activeElement).toBe(tabs[2]);
  });

  it("counts tabs out of view and searches them in its menu", () => {
    const picked: string[] = [];
    const { container } = render(<Strip onPick={(id) => picked.push(id)} />);
    expect(container.querySelector("[data-strip-more]")).toBeNull();
    const scroller = container.querySelector<HTMLElement>("[data-strip-scroll]")!;
    Object.defineProperty(scroller, "scrollWidth", { value: 600 });
    Object.defineProperty(scroller, "clientWidth", { value: 200 });
    scroller.getBoundingClientRect = () => ({ left: 0, right: 200, top: 0, bottom: 24, width: 200, height: 24, x: 0, y: 0, toJSON: () => ({}) });
    const tabs = container.querySelectorAll<HTMLElement>("[data-strip-tab]");
    tabs.forEach((t, i) => (t.getBoundingClientRect = () => ({ left: i * 200, right: i * 200 + 180, top: 0, bottom: 24, width: 180, height: 24, x: i * 200, y: 0, toJSON: () => ({}) })));
    fireEvent.scroll(scroller);
    const more = container.querySelector<HTMLElement>("[data-strip-more]")!;
    expect(more.dataset.stripMore).toBe("2");
    expect(more.getAttribute("aria-label")).toBe("All terminals (2 out of view)");
    expect(scroller.dataset.fade).toBe("end");
    act(() => more.click());
    const filter = screen.getByPlaceholderText("Filter…");
    expect(document.activeElement).toBe(filter);
    expect(screen.getByRole("option", { selected: true }).dataset.searchItem).toBe("b");
    fireEvent.change(filter, { target: { value: "git hub" } });
    expect(screen.getAllByRole("option").map((o) => o.dataset.searchItem)).toEqual(["a", "c"]);
    fireEvent.keyDown(filter, { key: "ArrowDown" });
    fireEvent.keyDown(filter, { key: "Enter" });
    expect(picked).toEqual(["c"]);
    expect(document.querySelector("[data-search-menu]")).toBeNull();
  });

  it("counts again when a label grows or shrinks, with the same tabs and the same one active", async () => {
    // Each tab as wide as ten pixels a letter, one after the other; the strip 200 wide.
    const Labelled = ({ labels }: { labels: string[] }) => (
      <TabStrip label="Terminals" active="t0" items={labels.map((l, i) => ({ id: `t${i}`, label: l }))} onPick={() => {}} listLabel="All terminals">
        {labels.map((l, i) => (
          <button key={i} type="button" role="tab" data-strip-tab={`t${i}`}>
            {l}
          </button>
        ))}
      </TabStrip>
    );
    const { container, rerender } = render(<Labelled labels={["aaaa", "bbbb", "cccc"]} />);
    const scroller = container.querySelector<HTMLElement>("[data-strip-scroll]")!;
    const tabs = () => [...scroller.querySelectorAll<HTMLElement>("[data-strip-tab]")];
    const widthOf = (t: HTMLElement) => (t.textContent ?? "").length * 10;
    const rect = (left: number, width: number) => ({ left, right: left + width, top: 0, bottom: 24, width, height: 24, x: left, y: 0, toJSON: () => ({}) });
    Object.defineProperty(scroller, "clientWidth", { value: 200, configurable: true });
    Object.defineProperty(scroller, "scrollWidth", { get: () => tabs().reduce((sum, t) => sum + widthOf(t), 0), configurable: true });
    scroller.getBoundingClientRect = () => rect(0, 200);
    const place = () =>
      tabs().forEach((t, i) => (t.getBoundingClientRect = () => rect(tabs().slice(0, i).reduce((sum, x) => sum + widthOf(x), 0), widthOf(t))));
    place();
    fireEvent.scroll(scroller);
    expect(container.querySelector("[data-strip-more]")).toBeNull();
    // The first label grows past the strip: it is cut and the other two are out of view.
    rerender(<Labelled labels={["a very long terminal name", "bbbb", "cccc"]} />);
    place();
    await waitFor(() => expect(container.querySelector<HTMLElement>("[data-strip-more]")?.dataset.stripMore).toBe("3"));
    // And shrinks again: everything is back in view.
    rerender(<Labelled labels={["aaaa", "bbbb", "cccc"]} />);
    await waitFor(() => expect(container.querySelector("[data-strip-more]")).toBeNull());
  });

  it.each([
    ["tabs out of view: back to the list button", true, "more"],
    ["every tab in view (the tab search command opened it): to the active tab", false, "b"],
  ])("closing without a pick hands the keyboard %s", (_n, overflow, want) => {
    const Requested = ({ n }: { n: number }) => (
      <TabStrip label="Terminals" active="b" items={items} onPick={() => {}} listLabel="All terminals" searchRequest={n}>
        {items.map((it) => (
          <button key={it.id} type="button" role="tab" data-strip-tab={it.id}>
            {it.label}
          </button>
        ))}
      </TabStrip>
    );
    const { container, rerender } = render(<Requested n={0} />);
    const scroller = container.querySelector<HTMLElement>("[data-strip-scroll]")!;
    Object.defineProperty(scroller, "scrollWidth", { value: overflow ? 600 : 200 });
    Object.defineProperty(scroller, "clientWidth", { value: 200 });
    scroller.getBoundingClientRect = () => ({ left: 0, right: 200, top: 0, bottom: 24, width: 200, height: 24, x: 0, y: 0, toJSON: () => ({}) });
    container.querySelectorAll<HTMLElement>("[data-strip-tab]").forEach((t, i) => {
      const left = overflow ? i * 250 : i * 60;
      t.getBoundingClientRect = () => ({ left, right: left + 50, top: 0, bottom: 24, width: 50, height: 24, x: left, y: 0, toJSON: () => ({}) });
    });
    fireEvent.scroll(scroller);
    // Opened by the command (as from a page that held the keyboard), closed with Escape.
    rerender(<Requested n={1} />);
    const filter = screen.getByPlaceholderText("Filter…");
    expect(document.activeElement).toBe(filter);
    fireEvent.keyDown(filter, { key: "Escape" });
    expect(document.querySelector("[data-search-menu]")).toBeNull();
    const expected = want === "more" ? container.querySelector("[data-strip-more]") : container.querySelector(`[data-strip-tab="${want}"]`);
    expect(expected).not.toBeNull();
    expect(document.activeElement).toBe(expected);
  });

  it("a strip mounted after a tab search was asked takes that ask as seen; the next one opens the list", () => {
    // As when the tab column is undocked after Ctrl+Shift+A opened the search in it: the strip
    // that comes back is given the count of that earlier ask.
    const Requested = ({ n }: { n: number }) => (
      <TabStrip label="Terminals" active="b" items={items} onPick={() => {}} listLabel="All terminals" searchRequest={n}>
        {items.map((it) => (
          <button key={it.id} type="button" role="tab" data-strip-tab={it.id}>
            {it.label}
          </button>
        ))}
      </TabStrip>
    );
    const { rerender } = render(<Requested n={3} />);
    expect(document.querySelector("[data-search-menu]")).toBeNull();
    // A render with the same count is no ask either.
    rerender(<Requested n={3} />);
    expect(document.querySelector("[data-search-menu]")).toBeNull();
    rerender(<Requested n={4} />);
    expect(document.querySelector("[data-search-menu]")).not.toBeNull();
    expect(document.activeElement).toBe(screen.getByPlaceholderText("Filter…"));
  });

  it("Escape clears the query first, then closes the menu; an empty result says so", () => {
    const { container } = render(<Strip />);
    const scroller = container.querySelector<HTMLElement>("[data-strip-scroll]")!;
    Object.defineProperty(scroller, "scrollWidth", { value: 600 });
    Object.defineProperty(scroller, "clientWidth", { value: 200 });
    scroller.getBoundingClientRect = () => ({ left: 0, right: 200, top: 0, bottom: 24, width: 200, height: 24, x: 0, y: 0, toJSON: () => ({}) });
    container.querySelectorAll<HTMLElement>("[data-strip-tab]").forEach((t, i) => (t.getBoundingClientRect = () => ({ left: i * 250, right: i * 250 + 180, top: 0, bottom: 24, width: 180, height: 24, x: 0, y: 0, toJSON: () => ({}) })));
    fireEvent.scroll(scroller);
    act(() => container.querySelector<HTMLElement>("[data-strip-more]")!.click());
    const filter = screen.getByPlaceholderText("Filter…");
    fireEvent.change(filter, { target: { value: "zzz" } });
    expect(document.querySelector("[data-search-menu]")!.textContent).toContain("Nothing matches “zzz”.");
    fireEvent.keyDown(filter, { key: "Escape" });
    expect((filter as HTMLInputElement).value).toBe("");
    fireEvent.keyDown(filter, { key: "Escape" });
    expect(document.querySelector("[data-search-menu]")).toBeNull();
  });
});

describe("switching the strip's active tab", () => {
  // Ten tabs 100 wide in a strip 250 wide that starts 40 px into the window, after the strip's
  // lead; the strip's observers are counted as they are made.
  const many: StripItem[] = Array.from({ length: 10 }, (_, i) => ({ id: `t${i}`, label: `tab ${i}` }));
  const STRIP_X = 40;
  const rect = (left: number, width: number) => ({ left, right: left + width, top: 0, bottom: 24, width, height: 24, x: left, y: 0, toJSON: () => ({}) });
  function Many({ active }: { active: string }) {
    return (
      <TabStrip label="Terminals" active={active} items={many} onPick={() => {}} listLabel="All terminals">
        {many.map((it, i) => (
          <button key={it.id} type="button" role="tab" data-strip-tab={it.id} ref={(el) => {
              if (!el) return;
              // offsetLeft counts from the positioned ancestor, lead included: not the scroller's measure.
              Object.defineProperties(el, { offsetLeft: { value: STRIP_X + i * 100, configurable: true }, offsetWidth: { value: 100, configurable: true } });
              el.getBoundingClientRect = () => {
                const scroller = el.closest<HTMLElement>("[data-strip-scroll]");
                return rect(STRIP_X + i * 100 - (scroller?.scrollLeft ?? 0), 100);
              };
            }}>
            {it.label}
          </button>
        ))}
      </TabStrip>
    );
  }
  const real = globalThis.ResizeObserver;
  let made = 0;
  afterEach(() => {
    globalThis.ResizeObserver = real;
  });

  it("scrolls the new active tab into view and makes no new size observer for it", () => {
    made = 0;
    globalThis.ResizeObserver = class {
      constructor() {
        made += 1;
      }
      observe() {}
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver;
    const { container, rerender } = render(<Many active="t0" />);
    const scroller = container.querySelector<HTMLElement>("[data-strip-scroll]")!;
    Object.defineProperty(scroller, "clientWidth", { value: 250, configurable: true });
    Object.defineProperty(scroller, "scrollWidth", { value: 1000, configurable: true });
    scroller.getBoundingClientRect = () => rect(STRIP_X, 250);
    expect(made).toBe(1);
    // Each step: the tab to make active, and where the strip is scrolled afterwards.
    const steps: [string, number][] = [
      ["t5", 366],
      ["t6", 466],
      ["t5", 466],
      ["t1", 84],
      ["t0", 0],
    ];
    for (const [id, left] of steps) {
      rerender(<Many active={id} />);
      expect(scroller.scrollLeft, id).toBe(left);
    }
    expect(made).toBe(1);
  });
});

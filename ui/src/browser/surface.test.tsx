import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useRef } from "react";
import { act, cleanup, render } from "@testing-library/react";
import { occluded, placement, useNativeSurface } from "./surface";
import { deviceFrameBox } from "./deviceFrameBox";
import { ToastHost } from "../shell/notices/ToastHost";
import { useUi } from "../shell/stores/ui";

function Page({ tab }: { tab: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useNativeSurface(ref, tab, true, 0);
  return <div ref={ref} data-browser-surface={tab} />;
}

// Frames run only when the test says so; `pending` is what waits for the next one.
let pending: FrameRequestCallback[] = [];
const runFrame = () => {
  const now = pending;
  pending = [];
  for (const cb of now) cb(performance.now());
};
// A change in the document as the window makes them: a node added elsewhere in the body.
const change = async () => {
  await act(async () => {
    document.body.appendChild(document.createElement("span"));
    await Promise.resolve();
  });
};

describe("the native surface's checks after changes in the document", () => {
  beforeEach(() => {
    pending = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => {
      pending.push(cb);
      return pending.length;
    });
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
    document.body.innerHTML = "";
  });

  it("runs one loop of frames however many changes come while it runs, and ends it after the last change", async () => {
    render(<Page tab="bt1" />);
    await act(async () => Promise.resolve());
    // The page's own first changes settle first.
    const later = (ms: number) => vi.spyOn(performance, "now").mockReturnValue(Date.now() + ms);
    const clock = later(10_000);
    while (pending.length) runFrame();
    clock.mockRestore();
    // Changes in quick turns, each before the loop could end: still one check waits per frame.
    for (let i = 0; i < 12; i++) {
      await change();
      expect(pending.length).toBe(1);
      runFrame();
      expect(pending.length).toBe(1);
    }
    // Long after the last change the loop ends; the next change starts one loop again.
    const frameLongAfter = (ms: number) => {
      const at = later(ms);
      runFrame();
      expect(pending.length).toBe(0);
      at.mockRestore();
    };
    frameLongAfter(20_000);
    await change();
    expect(pending.length).toBe(1);
    runFrame();
    expect(pending.length).toBe(1);
    frameLongAfter(30_000);
  });
});

describe("where a page inside a frame of the free layout goes", () => {
  const box = { x: 100, y: 100, w: 600, h: 400 };
  const el = () => {
    const d = document.createElement("div");
    document.body.appendChild(d);
    d.getBoundingClientRect = () => ({ left: box.x, top: box.y, width: box.w, height: box.h, right: box.x + box.w, bottom: box.y + box.h, x: box.x, y: box.y, toJSON: () => null });
    // Drawn at half its own size: the plane is zoomed out to 0.5.
    Object.defineProperty(d, "offsetWidth", { value: box.w * 2 });
    return d;
  };
  const frame = (over: Partial<{ scale: number; bounds: typeof box; above: (typeof box)[]; pass: "all" | typeof box; card: boolean }>) => ({
    scale: 0.5,
    bounds: { x: 0, y: 0, w: 1200, h: 900 },
    above: [],
    pass: { x: 686, y: 486, w: 14, h: 14 },
    card: false,
    ...over,
  });
  afterEach(() => {
    document.body.innerHTML = "";
  });

  it.each([
    ["the frame as drawn", frame({}), { box, clip: null }],
    ["caught in a zoom (drawn at another scale than the plane's)", frame({ scale: 0.6 }), null],
    ["cut to the plane's visible area", frame({ bounds: { x: 0, y: 0, w: 1200, h: 400 } }), { box, clip: { x: 100, y: 100, w: 600, h: 300 } }],
    ["outside the plane's visible area", frame({ bounds: { x: 800, y: 0, w: 400, h: 900 } }), null],
    ["beside a card stacked above it", frame({ above: [{ x: 500, y: 0, w: 400, h: 900 }] }), { box, clip: { x: 100, y: 100, w: 400, h: 400 } }],
    ["under a card that leaves less than half of it", frame({ above: [{ x: 250, y: 0, w: 600, h: 900 }] }), null],
    ["while the plane takes every press", frame({ pass: "all" }), null],
  ])("%s", (_, geometry, want) => {
    expect(placement(el(), geometry)).toEqual(want);
  });

  it("outside any frame the page takes the element's box", () => {
    expect(placement(el(), null)).toEqual({ box, clip: null });
  });
});

describe("a page beside the window's toasts", () => {
  // A page of 1000 × 700 at the window's top left; each toast a box over it.
  const box = { x: 0, y: 0, w: 1000, h: 700 };
  const rectOf = (r: { x: number; y: number; w: number; h: number }) => () =>
    ({ left: r.x, top: r.y, width: r.w, height: r.h, right: r.x + r.w, bottom: r.y + r.h, x: r.x, y: r.y, toJSON: () => null }) as DOMRect;
  afterEach(() => {
    cleanup();
    act(() => useUi.setState({ toasts: [] }));
    document.body.innerHTML = "";
  });

  it.each([
    ["one toast in the bottom right corner: the part above it", [{ x: 604, y: 620, w: 380, h: 64 }], { box, clip: { x: 0, y: 0, w: 1000, h: 620 } }],
    ["two toasts stacked: the part above both", [{ x: 604, y: 548, w: 380, h: 64 }, { x: 604, y: 620, w: 380, h: 64 }], { box, clip: { x: 0, y: 0, w: 1000, h: 548 } }],
    ["a tall toast: the part to its left", [{ x: 604, y: 200, w: 380, h: 484 }], { box, clip: { x: 0, y: 0, w: 604, h: 700 } }],
    ["a toast that leaves no part of the least size: hidden", [{ x: 100, y: 50, w: 900, h: 650 }], null],
  ])("%s", (_, toasts, want) => {
    act(() => useUi.setState({ toasts: toasts.map((_, i) => ({ id: i + 1, message: `notice ${i + 1}`, kind: "info" as const })) }));
    render(<ToastHost />);
    const shown = [...document.querySelectorAll<HTMLElement>("[data-toast]")];
    expect(shown).toHaveLength(toasts.length);
    shown.forEach((el, i) => (el.getBoundingClientRect = rectOf(toasts[i]!)));
    const page = document.createElement("div");
    document.body.appendChild(page);
    page.getBoundingClientRect = rectOf(box);
    expect(placement(page, null)).toEqual(want);
  });
});

describe("the box of a page emulating a device", () => {
  it.each([
    ["no device: the box itself", null, { x: 10, y: 20, w: 1000, h: 700, clipped: false }],
    ["a device larger than the area: cut to it, centred, clipped", { w: 1920, h: 1080 }, { x: 10, y: 20, w: 1000, h: 700, clipped: true }],
    ["a phone: its size, centred", { w: 390, h: 844 }, { x: 315, y: 20, w: 390, h: 700, clipped: true }],
    ["a small device: centred both ways", { w: 400, h: 300 }, { x: 310, y: 220, w: 400, h: 300, clipped: false }],
    ["an odd leftover: centred to the half pixel", { w: 393, h: 851 }, { x: 313.5, y: 20, w: 393, h: 700, clipped: true }],
    ["only the width shrinks", { w: 1200, h: 500 }, { x: 10, y: 120, w: 1000, h: 500, clipped: true }],
    ["a device that fits exactly is not clipped", { w: 1000, h: 700 }, { x: 10, y: 20, w: 1000, h: 700, clipped: false }],
  ])("%s", (_, device, want) => {
    expect(deviceFrameBox({ x: 10, y: 20, w: 1000, h: 700 }, device)).toEqual(want);
  });

  it.each([
    // A box of fractional size keeps its fractions: the device is cut to the box as it is.
    ["a device wider than a fractional box", { x: 0.5, y: 0, w: 800.5, h: 600.25 }, { w: 1920, h: 1080 }, { x: 0.5, y: 0, w: 800.5, h: 600.25, clipped: true }],
    ["a device inside a fractional box", { x: 0, y: 0, w: 800.5, h: 600.25 }, { w: 400, h: 300 }, { x: 200.25, y: 150.125, w: 400, h: 300, clipped: false }],
  ])("%s", (_, box, device, want) => {
    expect(deviceFrameBox(box, device)).toEqual(want);
  });
});

describe("a page's cover", () => {
  const rect = (x: number, y: number, w: number, h: number) => () => ({ left: x, top: y, width: w, height: h, right: x + w, bottom: y + h, x, y, toJSON: () => null });
  function Shown({ tab }: { tab: string }) {
    const ref = useRef<HTMLDivElement>(null);
    const place = (d: HTMLDivElement | null) => {
      if (d) {
        d.getBoundingClientRect = rect(0, 0, 800, 600);
        Object.defineProperty(d, "offsetWidth", { configurable: true, value: 800 });
      }
      ref.current = d;
    };
    useNativeSurface(ref, tab, true, 0);
    return <div ref={place} />;
  }
  let pictures: { id: string; width: number | null | undefined }[] = [];
  let shows: { id: string; visible: boolean }[] = [];

  beforeEach(async () => {
    const { setBrowserApi, createPreviewApi } = await import("./api");
    const { resetBrowserStoreForTests, useBrowser } = await import("./store");
    resetBrowserStoreForTests();
    pictures = [];
    shows = [];
    const api = createPreviewApi();
    api.show = async (id, _box, visible) => void shows.push({ id, visible });
    api.thumbnail = async (id, width) => {
      pictures.push({ id, width });
      return "/9j/cover";
    };
    setBrowserApi(api);
    const live = await api.open("https://a.example/");
    useBrowser.setState({ tabs: { bt1: { ...live, id: "bt1" } } });
  });
  afterEach(async () => {
    cleanup();
    document.body.innerHTML = "";
    (await import("./api")).setBrowserApi(null);
  });

  const menuOver = async () => {
    await act(async () => {
      const menu = document.createElement("div");
      menu.setAttribute("role", "menu");
      menu.getBoundingClientRect = rect(10, 10, 200, 300);
      document.body.appendChild(menu);
      window.dispatchEvent(new Event("resize"));
      await new Promise((r) => setTimeout(r, 0));
    });
  };

  it.each([
    ["with page pictures, a page a menu hides leaves its picture, taken at the surface's width", true, [{ id: "bt1", width: 800 }], "/9j/cover"],
    ["without them the page only hides", false, [], undefined],
  ])("%s", async (_, snapshots, want, cover) => {
    const { useBrowser } = await import("./store");
    useBrowser.setState((s) => ({ platform: { ...s.platform, snapshots } }));
    render(<Shown tab="bt1" />);
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(shows.at(-1)).toEqual({ id: "bt1", visible: true });
    await menuOver();
    expect(shows.at(-1)).toEqual({ id: "bt1", visible: false });
    expect(pictures).toEqual(want);
    expect(useBrowser.getState().covers.bt1).toBe(cover);
  });

  it("never shows a tab that has left the store", async () => {
    const { useBrowser } = await import("./store");
    useBrowser.setState({ tabs: {} });
    render(<Shown tab="bt1" />);
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(shows.filter((s) => s.visible)).toEqual([]);
  });
});

describe("a page that fails to be placed", () => {
  const rect = (w: number) => () => ({ left: 0, top: 0, width: w, height: 600, right: w, bottom: 600, x: 0, y: 0, toJSON: () => null });
  // Each show of a visible page waits until the test answers it.
  let answers: ((failure: Error) => void)[] = [];

  beforeEach(async () => {
    const { setBrowserApi, createPreviewApi } = await import("./api");
    const { resetBrowserStoreForTests, useBrowser } = await import("./store");
    resetBrowserStoreForTests();
    answers = [];
    const api = createPreviewApi();
    api.show = (_id, _box, visible) => (visible ? new Promise<void>((_, reject) => answers.push(reject)) : Promise.resolve());
    setBrowserApi(api);
    const live = await api.open("https://a.example/");
    useBrowser.setState({ tabs: { bt1: { ...live, id: "bt1" } } });
  });
  afterEach(async () => {
    cleanup();
    vi.restoreAllMocks();
    document.body.innerHTML = "";
    (await import("./api")).setBrowserApi(null);
  });

  const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

  it("tells the console only of a placement still current, and once per tab", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    function Shown() {
      const ref = useRef<HTMLDivElement>(null);
      useNativeSurface(ref, "bt1", true, 0);
      return <div ref={ref} data-test-surface="" />;
    }
    render(<Shown />);
    const el = document.querySelector<HTMLElement>("[data-test-surface]")!;
    el.getBoundingClientRect = rect(800) as never;
    await act(async () => {
      window.dispatchEvent(new Event("resize"));
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(answers).toHaveLength(1);
    // The page moves on while its first placement is still out: that one's failure is stale.
    el.getBoundingClientRect = rect(700) as never;
    await act(async () => {
      window.dispatchEvent(new Event("resize"));
      await new Promise((r) => setTimeout(r, 0));
    });
    answers[0]!(new Error("gone"));
    await settle();
    expect(warn).not.toHaveBeenCalled();
    // The current placement fails: said once, and the page is placed afresh at the next check.
    expect(answers).toHaveLength(2);
    answers[1]!(new Error("no window"));
    await settle();
    expect(warn.mock.calls).toEqual([["kivo: placing page bt1 failed: no window"]]);
    await act(async () => {
      window.dispatchEvent(new Event("resize"));
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(answers).toHaveLength(3);
    answers[2]!(new Error("no window"));
    await settle();
    expect(warn).toHaveBeenCalledTimes(1);
  });
});

describe("what lies on top of the part a page would show", () => {
  // The window is 1000 × 800; the part tested is the surface's whole box, 100,100 to 700,500.
  const part = { x: 100, y: 100, w: 600, h: 400 };
  const asked: [number, number][] = [];
  let surface: HTMLElement;
  let inside: HTMLElement;
  let over: HTMLElement | null;
  let overAt: (x: number, y: number) => boolean;
  const make = (html: string) => {
    const holder = document.createElement("div");
    holder.innerHTML = html;
    document.body.appendChild(holder);
    return holder.firstElementChild!.querySelector<HTMLElement>("[data-hit]") ?? (holder.firstElementChild as HTMLElement);
  };
  beforeEach(() => {
    asked.length = 0;
    surface = make('<div data-browser-surface="bt1"><span>page</span></div>');
    inside = surface.querySelector("span")!;
    over = null;
    overAt = () => false;
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 1000 });
    Object.defineProperty(window, "innerHeight", { configurable: true, value: 800 });
    (document as { elementFromPoint?: unknown }).elementFromPoint = (x: number, y: number) => {
      asked.push([x, y]);
      return over && overAt(x, y) ? over : surface;
    };
  });
  afterEach(() => {
    delete (document as { elementFromPoint?: unknown }).elementFromPoint;
    document.body.innerHTML = "";
  });

  it("asks nine points, 8 pixels inside the part's edges and at its centre", () => {
    expect(occluded(surface, part)).toBe(false);
    const xs = [108, 400, 692];
    const ys = [108, 300, 492];
    expect([...asked].sort()).toEqual(xs.flatMap((x) => ys.map((y) => [x, y])).sort());
  });

  it.each([
    ["an undeclared panel over the centre", '<div class="panel"></div>', (x: number, y: number) => x === 400 && y === 300, true],
    ["an undeclared popover over one corner point only", '<div><b data-hit></b></div>', (x: number, y: number) => x === 692 && y === 108, true],
    ["the surface's own content", null, () => true, false],
    ["an element that covers only the 8 pixels along an edge", '<div class="strip"></div>', (x: number) => x < 108, false],
    ["a tooltip, whatever is inside it", '<div role="tooltip"><i data-hit></i></div>', () => true, false],
    ["an element the pages ignore", '<div data-native-overlay-ignore><i data-hit></i></div>', () => true, false],
    ["the free layout's input shield", '<div data-canvas-shield></div>', () => true, false],
    ["a handle of the free layout", '<div data-canvas-handle><i data-hit></i></div>', () => true, false],
    ["the surface's own parent, found where the surface takes no pointer", "parent", () => true, true],
  ])("%s", (_, html, where, want) => {
    over = html === null ? inside : html === "parent" ? document.body : make(html);
    overAt = where;
    expect(occluded(surface, part)).toBe(want);
  });

  it("counts a point outside the window as covered", () => {
    expect(occluded(surface, { x: 600, y: 100, w: 600, h: 400 })).toBe(true);
    expect(occluded(surface, { x: 100, y: 500, w: 600, h: 400 })).toBe(true);
  });

  it("shows nothing of a page whose visible part is covered by an undeclared element", () => {
    surface.getBoundingClientRect = () => ({ left: 100, top: 100, width: 600, height: 400, right: 700, bottom: 500, x: 100, y: 100, toJSON: () => null });
    expect(placement(surface, null)).toEqual({ box: part, clip: null });
    over = make('<div class="panel"></div>');
    overAt = (x) => x === 692;
    expect(placement(surface, null)).toBeNull();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useRef } from "react";
import { act, cleanup, render } from "@testing-library/react";
import type { PageGeometry } from "../shell/stage/canvasRuntime";
import { useNativeSurface } from "./surface";
import { useBrowser } from "./store";

// The frame's geometry is what the free layout would answer for it; the plane never moves here.
let geometry: PageGeometry | null = null;
vi.mock("../shell/stage/canvasRuntime", async (original) => ({
  ...(await original<typeof import("../shell/stage/canvasRuntime")>()),
  pageGeometry: () => geometry,
  layoutMoving: () => false,
}));

const rect = (x: number, y: number, w: number, h: number) => () => ({ left: x, top: y, width: w, height: h, right: x + w, bottom: y + h, x, y, toJSON: () => null }) as DOMRect;

// A surface drawn at 400 × 300 from (100, 100), its own width 800: the plane is zoomed out to 0.5.
function Framed({ tab, inFrame }: { tab: string; inFrame: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  const place = (d: HTMLDivElement | null) => {
    if (d) {
      d.getBoundingClientRect = rect(100, 100, 400, 300);
      Object.defineProperty(d, "offsetWidth", { configurable: true, value: 800 });
    }
    ref.current = d;
  };
  useNativeSurface(ref, tab, true, 0);
  return inFrame ? (
    <div data-view-frame="v1">
      <div ref={place} />
    </div>
  ) : (
    <div ref={place} />
  );
}

const frame = (over: Partial<PageGeometry> = {}): PageGeometry => ({
  scale: 0.5,
  bounds: { x: 0, y: 0, w: 1200, h: 900 },
  above: [],
  pass: { x: 486, y: 386, w: 14, h: 14 },
  card: false,
  ...over,
});

const menuOver = () => {
  const menu = document.createElement("div");
  menu.setAttribute("role", "menu");
  menu.getBoundingClientRect = rect(150, 150, 100, 100);
  document.body.appendChild(menu);
};

const recheck = () =>
  act(async () => {
    window.dispatchEvent(new Event("resize"));
    await new Promise((r) => setTimeout(r, 0));
  });

describe("the cover of a page inside a frame", () => {
  let pictures: { id: string; width: number | null | undefined }[] = [];
  let shows: { id: string; visible: boolean }[] = [];
  let tabs = 0;
  let tab = "";

  beforeEach(async () => {
    const { setBrowserApi, createPreviewApi } = await import("./api");
    const { resetBrowserStoreForTests } = await import("./store");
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
    // Each test its own tab: when a tab's cover was last taken outlives a test.
    tab = `bt${++tabs}`;
    const live = await api.open("https://a.example/");
    useBrowser.setState((s) => ({ tabs: { [tab]: { ...live, id: tab, title: "A" } }, platform: { ...s.platform, snapshots: true } }));
  });
  afterEach(async () => {
    cleanup();
    vi.restoreAllMocks();
    document.body.innerHTML = "";
    geometry = null;
    (await import("./api")).setBrowserApi(null);
  });

  it.each([
    ["a page shown in its frame takes none", true, frame(), false, true, true, false],
    ["a page under a menu in a frame the user sees takes one at its drawn width", true, frame(), true, true, false, true],
    ["a page caught in a zoom of a frame the user sees takes one", true, frame({ scale: 0.7 }), false, true, false, true],
    ["a frame off the plane's visible area takes none", true, frame({ bounds: { x: 800, y: 0, w: 400, h: 900 } }), false, true, false, false],
    ["a page under a menu outside any frame takes none until it has shown", false, null, true, true, false, false],
    ["without page pictures the page only stays off", true, frame(), true, false, false, false],
  ])("%s", async (_, inFrame, g, menu, snapshots, visible, picture) => {
    geometry = g;
    useBrowser.setState((s) => ({ platform: { ...s.platform, snapshots } }));
    if (menu) menuOver();
    render(<Framed tab={tab} inFrame={inFrame} />);
    await recheck();
    expect(shows.filter((s) => s.visible)).toEqual(visible ? [{ id: tab, visible: true }] : []);
    expect(pictures).toEqual(picture ? [{ id: tab, width: 400 }] : []);
    expect(useBrowser.getState().covers[tab]).toBe(picture ? "/9j/cover" : undefined);
  });

  it("takes it again only when due: the page changed after a moment, or the window has the focus and the last one is old", async () => {
    geometry = frame();
    menuOver();
    let now = 1_000_000;
    vi.spyOn(Date, "now").mockImplementation(() => now);
    let focused = false;
    vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
    render(<Framed tab={tab} inFrame />);
    await recheck();
    expect(pictures).toHaveLength(1);
    const retitle = (title: string) => act(() => useBrowser.setState((s) => ({ tabs: { [tab]: { ...s.tabs[tab]!, title } } })));
    const steps: [string, () => unknown, number][] = [
      ["a new title within the shortest gap", () => (retitle("B"), (now += 100)), 1],
      ["that title once the gap has passed", () => (now += 250), 2],
      ["the same page a moment later", () => (now += 1_000), 2],
      ["an old picture while the window is in the background", () => (now += 2_000), 2],
      ["an old picture once the window has the focus", () => (focused = true), 3],
    ];
    for (const [step, make, count] of steps) {
      await make();
      await recheck();
      expect([step, pictures.length]).toEqual([step, count]);
    }
    expect(shows.filter((s) => s.visible)).toEqual([]);
  });
});

// The views' hosts draw an app the first time its view is shown, in the commit that shows it:
// while the window root holds its boot spinner in the stage's place, only the side panel's view.
import { act, cleanup, render } from "@testing-library/react";
import { useContext, useEffect, useLayoutEffect, useRef, useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { registerBuiltinApps } from "../apps/builtins";
import { registerApp, unregisterApp } from "../apps/registry";
import { useProjects } from "../stores/projects";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";
import { ViewContext } from "./AppColumns";
import { BodyPortals } from "./bodies";
import { SidePanel } from "./SidePanel";
import { Stage } from "./Stage";
import { initialStage, resetStageBookkeeping, useStage } from "./store";
import { viewsOf } from "./tree";
import { installStageLinks } from "./wire";

provideWindowWorkspaces();

/** Each probe app's first layout: its view and where its element was then. */
const drawn: { id: string; place: string }[] = [];

function Probe({ viewId }: { viewId: string; visible: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = ref.current!;
    const place = !el.isConnected ? "nowhere" : el.closest("[data-app-panel]") ? "panel" : el.closest(`[data-view-frame="${CSS.escape(viewId)}"]`) ? "frame" : "elsewhere";
    drawn.push({ id: viewId, place });
  }, [viewId]);
  return <div ref={ref} />;
}

const before = useProjects.getState();

beforeEach(() => {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 1440 });
  Object.defineProperty(window, "innerHeight", { configurable: true, value: 900 });
  registerBuiltinApps();
  registerApp({ id: "probe", title: "Probe", component: Probe, multi: true });
  installStageLinks();
  resetStageBookkeeping();
  useProjects.setState({ order: ["/p"], activeRoot: "/p" });
  useStage.getState().replaceAll(initialStage({ x: 64, y: 10, w: 1366, h: 880 }));
  drawn.length = 0;
});

afterEach(() => {
  cleanup();
  unregisterApp("probe");
  useProjects.setState({ order: before.order, activeRoot: before.activeRoot });
});

function Layers({ stage }: { stage: boolean }) {
  return (
    <>
      {stage && <Stage />}
      <SidePanel />
      <BodyPortals stageDrawn={stage} />
    </>
  );
}

describe("the views' hosts while the stage is not drawn", () => {
  it("draw the panel's view in the panel, and a stage view only with its frame", () => {
    let onStage = "";
    let inPanel = "";
    act(() => {
      onStage = useStage.getState().split("right", undefined, "probe")!;
      inPanel = useStage.getState().openInPanel("probe")!;
    });
    expect(useStage.getState().panel).toBe(inPanel);
    const { rerender } = render(<Layers stage={false} />);
    expect(drawn).toEqual([{ id: inPanel, place: "panel" }]);
    rerender(<Layers stage />);
    expect(drawn).toEqual([
      { id: inPanel, place: "panel" },
      { id: onStage, place: "frame" },
    ]);
  });
});

/** Every render of a keeper app: its view, which mount of it this is, and what it was told. */
const seen: { id: string; mount: number; visible: boolean }[] = [];
let mounts = 0;

function Keeper({ viewId, visible }: { viewId: string; visible: boolean }) {
  const [mount] = useState(() => ++mounts);
  useEffect(() => {
    seen.push({ id: viewId, mount, visible });
  });
  return <div data-keeper={viewId} />;
}

describe("an app whose view is far or whose workspace is not shown", () => {
  beforeEach(() => {
    registerApp({ id: "keeper", title: "Keeper", component: Keeper, multi: true });
    seen.length = 0;
    mounts = 0;
  });
  afterEach(() => unregisterApp("keeper"));

  const last = (id: string) => seen.filter((r) => r.id === id).at(-1);

  it.each([
    {
      what: "a far view of the tiles",
      away: (id: string) => useStage.getState().setFar({ [id]: true }),
      back: () => useStage.getState().setFar({}),
    },
    {
      what: "a view of a parked workspace",
      away: () => {
        const other = { id: "boards#7", app: "boards", root: "/p", pinned: false, state: {} };
        const s = useStage.getState();
        const placement = { tree: { kind: "view" as const, view: other.id, size: 1 }, focused: other.id, mru: [other.id], maximized: null, panel: null, mode: s.mode, scroll: { x: 0, y: 0 }, canvas: null, far: {} };
        s.mountArrangement("w2", { views: [other], placement });
        useStage.getState().swapTo("w2");
      },
      back: () => useStage.getState().swapTo("w1"),
    },
  ])("stays the same mounted instance, told it is not visible: $what", ({ away, back }) => {
    let id = "";
    act(() => {
      useStage.getState().swapTo("w1");
      id = useStage.getState().split("right", undefined, "keeper")!;
    });
    render(<Layers stage />);
    expect(last(id)).toEqual({ id, mount: 1, visible: true });
    const el = document.querySelector(`[data-keeper="${CSS.escape(id)}"]`);
    expect(el).not.toBeNull();
    act(() => away(id));
    expect(last(id)).toEqual({ id, mount: 1, visible: false });
    // The same element, kept in the view's container (in its frame, or detached with it).
    expect(el!.closest("[data-app-body]")?.getAttribute("data-app-body")).toBe(id);
    act(() => back());
    expect(viewsOf(useStage.getState().tree)).toContain(id);
    expect(last(id)).toEqual({ id, mount: 1, visible: true });
    expect(document.querySelector(`[data-view-frame="${CSS.escape(id)}"] [data-keeper]`)).toBe(el);
    expect(mounts).toBe(1);
  });

  it("gives a parked workspace's view the panel placement and its own workspace's projects", async () => {
    const { useViewActiveRoot, useViewOrder } = await import("./viewProjects");
    const got: { placement: string; root: string | null; order: string[] }[] = [];
    function Reader({ viewId }: { viewId: string; visible: boolean }) {
      const { placement } = useContext(ViewContext);
      const root = useViewActiveRoot(viewId);
      const order = useViewOrder(viewId);
      useEffect(() => void got.push({ placement, root, order }));
      return null;
    }
    registerApp({ id: "reader", title: "Reader", component: Reader, multi: true });
    try {
      act(() => {
        useStage.getState().swapTo("w1");
        useStage.getState().split("right", undefined, "reader");
      });
      render(<Layers stage />);
      expect(got.at(-1)).toEqual({ placement: "stage", root: "/p", order: ["/p"] });
      act(() => {
        const other = { id: "boards#7", app: "boards", root: "/q", pinned: false, state: {} };
        const s = useStage.getState();
        s.mountArrangement("w2", { views: [other], placement: { tree: { kind: "view", view: other.id, size: 1 }, focused: other.id, mru: [other.id], maximized: null, panel: null, mode: s.mode, scroll: { x: 0, y: 0 }, canvas: null, far: {} } });
        // The projects store shows the other workspace's projects; this one's wait parked.
        useProjects.setState({ order: ["/q"], activeRoot: "/q", parkedBy: { w1: { order: ["/p"], activeRoot: "/p" } }, shownGroup: "w2" });
        useStage.getState().swapTo("w2");
      });
      expect(got.at(-1)).toEqual({ placement: "panel", root: "/p", order: ["/p"] });
    } finally {
      unregisterApp("reader");
      useProjects.setState({ parkedBy: {}, shownGroup: "" });
    }
  });

  it("gives a hidden view of the shown workspace the panel placement, and the stage one back on the stage", () => {
    const got: { id: string; placement: string; visible: boolean }[] = [];
    function Reader({ viewId, visible }: { viewId: string; visible: boolean }) {
      const { placement } = useContext(ViewContext);
      useEffect(() => void got.push({ id: viewId, placement, visible }));
      return null;
    }
    registerApp({ id: "reader", title: "Reader", component: Reader, multi: true });
    try {
      let id = "";
      act(() => {
        useStage.getState().swapTo("w1");
        id = useStage.getState().split("right", undefined, "reader")!;
      });
      render(<Layers stage />);
      const last = () => got.filter((r) => r.id === id).at(-1);
      expect(last()).toEqual({ id, placement: "stage", visible: true });
      act(() => useStage.getState().hideView(id));
      // Neither on the stage nor in the panel, still of the shown workspace.
      const s = useStage.getState();
      expect(viewsOf(s.tree)).not.toContain(id);
      expect(s.panel).not.toBe(id);
      expect(s.viewWs[id] ?? s.current).toBe(s.current);
      expect(last()).toEqual({ id, placement: "panel", visible: false });
      act(() => void useStage.getState().toStage(id));
      expect(last()).toEqual({ id, placement: "stage", visible: true });
      act(() => void useStage.getState().openInPanel("reader"));
      const inPanel = useStage.getState().panel!;
      expect(got.filter((r) => r.id === inPanel).at(-1)).toEqual({ id: inPanel, placement: "panel", visible: true });
    } finally {
      unregisterApp("reader");
    }
  });
});

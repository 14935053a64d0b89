// The views' hosts draw an app the first time its view is shown, in the commit that shows it:
// while the window root holds its boot spinner in the stage's place, only the side panel's view.
import { act, cleanup, render } from "@testing-library/react";
import { useLayoutEffect, useRef } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { registerBuiltinApps } from "../apps/builtins";
import { registerApp, unregisterApp } from "../apps/registry";
import { useProjects } from "../stores/projects";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";
import { BodyPortals } from "./bodies";
import { SidePanel } from "./SidePanel";
import { Stage } from "./Stage";
import { initialStage, resetStageBookkeeping, useStage } from "./store";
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

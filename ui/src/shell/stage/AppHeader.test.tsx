import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { registerBuiltinApps } from "../apps/builtins";
import { registerApp, unregisterApp } from "../apps/registry";
import { installWindowMenus, useWindowMenu } from "../window/menus";
import { installCommandLayer } from "../commands/mount";
import { panelViewMenu } from "../commands/viewMenus";
import { StageLayers } from "../../testing/stageLayers";
import { AppHeader, SidebarHeaders, type AppHeaderProps } from "./AppHeader";
import { initialStage, resetStageBookkeeping, useStage } from "./store";
import { installStageLinks } from "./wire";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";

provideWindowWorkspaces();

// What the probe app's view renders: its header props, and whether it sits in a sidebar.
let probe: { props: AppHeaderProps; sidebar: boolean } = { props: {}, sidebar: false };

function Probe() {
  const header = <AppHeader {...probe.props} />;
  return (
    <div data-testid="probe-body">
      {probe.sidebar ? <SidebarHeaders>{header}</SidebarHeaders> : header}
    </div>
  );
}

beforeEach(() => {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 1440 });
  Object.defineProperty(window, "innerHeight", { configurable: true, value: 900 });
  registerBuiltinApps();
  registerApp({ id: "probe", title: "Probe", component: Probe, multi: true, needsProject: false });
  installStageLinks();
  resetStageBookkeeping();
  useStage.getState().replaceAll(initialStage({ x: 64, y: 10, w: 1366, h: 880 }));
});

afterEach(() => {
  cleanup();
  unregisterApp("probe");
  useWindowMenu.setState({ menu: null });
});

type Place = "stage" | "panel" | "sidebar";

/** Renders the stage with a probe view shown in the given place; returns the view id. */
function show(place: Place, props: AppHeaderProps): { id: string; doc: Document } {
  probe = { props, sidebar: place === "sidebar" };
  const { container } = render(<StageLayers />);
  let id = "";
  act(() => {
    id = useStage.getState().split("right", undefined, "probe")!;
    if (place === "panel") useStage.getState().toPanel(id);
  });
  return { id, doc: container.ownerDocument };
}

const content = <input aria-label="Filter" data-testid="content" />;
const actions = <button type="button" aria-label="Act" data-testid="action" />;

describe("the app header in each placement", () => {
  const cases: {
    place: Place;
    yields: boolean;
    /** Where the content must be, relative to the view's frame or panel. */
    content: string;
    action: string;
    keep: boolean;
    bar: string | null;
  }[] = [
    { place: "stage", yields: false, content: '[data-view-header-slot="center"] > [data-app-header="strip"]', action: '[data-view-header-slot="right"]', keep: true, bar: null },
    { place: "stage", yields: true, content: '[data-view-header-slot="center"] > [data-app-header="strip"]', action: '[data-view-header-slot="right"]', keep: false, bar: null },
    { place: "panel", yields: false, content: '[data-app-header="panel"] [data-view-header-slot="center"] > [data-app-header-content]', action: '[data-app-header="panel"] [data-view-header-slot="right"]', keep: true, bar: "panel" },
    { place: "panel", yields: true, content: '[data-app-header="panel"] [data-view-header-slot="center"] > [data-app-header-content]', action: '[data-app-header="panel"] [data-view-header-slot="right"]', keep: false, bar: "panel" },
    { place: "sidebar", yields: false, content: '[data-app-header="sidebar"] > [data-app-header-content]', action: '[data-app-header="sidebar"]', keep: true, bar: "sidebar" },
    { place: "sidebar", yields: true, content: '[data-app-header="sidebar"] > [data-app-header-content]', action: '[data-app-header="sidebar"]', keep: false, bar: "sidebar" },
  ];
  it.each(cases)("$place (content yields: $yields)", (c) => {
    const { id, doc } = show(c.place, { title: "Probe things", children: content, actions, contentYields: c.yields });
    const scope = doc.querySelector(c.place === "panel" ? "[data-app-panel]" : `[data-view-frame="${id}"]`)!;
    const holder = scope.querySelector(c.content);
    expect(holder, c.content).not.toBeNull();
    expect(holder!.querySelector("[data-testid=content]")).not.toBeNull();
    expect(holder!.hasAttribute("data-header-keep")).toBe(c.keep);
    expect(scope.querySelector(`${c.action} [data-testid=action]`), c.action).not.toBeNull();
    // Content and actions appear once, in the header, and never in the body's flow as well.
    expect(doc.querySelectorAll("[data-testid=content]")).toHaveLength(1);
    expect(doc.querySelectorAll("[data-testid=action]")).toHaveLength(1);
    if (c.bar === null) {
      // On the stage the frame's strip is the header: the app header draws no bar of its own.
      expect(scope.querySelector("[data-app-header=panel], [data-app-header=sidebar]")).toBeNull();
    } else {
      const bar = scope.querySelector(`[data-app-header="${c.bar}"]`)!;
      expect(bar.querySelector("[data-app-header-title]")?.textContent).toContain("Probe things");
      // Only the panel's bar carries the overflow button's slot and the window controls.
      expect(!!bar.querySelector('[data-window-controls="panel"]')).toBe(c.bar === "panel");
    }
  });

  it("portals nothing into the centre slot without content", () => {
    const { id, doc } = show("stage", { actions });
    const center = doc.querySelector(`[data-view-frame="${id}"] [data-view-header-slot="center"]`)!;
    expect(center.children).toHaveLength(0);
    expect(doc.querySelector(`[data-view-frame="${id}"] [data-view-header-slot="right"] [data-testid=action]`)).not.toBeNull();
  });

  it("follows its view from the stage to the panel and back", () => {
    const { id, doc } = show("stage", { children: content, actions });
    const inFrame = () => doc.querySelector(`[data-view-frame="${id}"] [data-view-header-slot=center] [data-testid=content]`);
    const inPanel = () => doc.querySelector("[data-app-panel] [data-view-header-slot=center] [data-testid=content]");
    expect(inFrame()).not.toBeNull();
    act(() => useStage.getState().toPanel(id));
    expect(inPanel()).not.toBeNull();
    expect(inFrame()).toBeNull();
    act(() => useStage.getState().stepUp(id));
    expect(inFrame()).not.toBeNull();
    expect(inPanel()).toBeNull();
    expect(doc.querySelectorAll("[data-testid=content]")).toHaveLength(1);
  });

  it("gives the panel the title the app asks for, and the view's title again when it leaves", () => {
    const { doc } = show("panel", { title: "Probe things" });
    const title = () => doc.querySelector("[data-app-header=panel] [data-app-header-title]")?.textContent;
    expect(title()).toBe("Probe things");
    probe = { props: {}, sidebar: false };
    act(() => useStage.setState({ panel: useStage.getState().panel }));
    act(() => useStage.getState().openInPanel("settings"));
    expect(title()).not.toContain("Probe things");
  });

  it("opens the panel view menu from the panel's bar", () => {
    const offs = [installWindowMenus(), installCommandLayer()];
    try {
      const { id, doc } = show("panel", { title: "Probe things", children: content });
      const title = doc.querySelector("[data-app-header=panel] [data-app-header-title]")!;
      fireEvent.contextMenu(title, { clientX: 100, clientY: 20 });
      const menu = useWindowMenu.getState().menu;
      expect(menu?.items.map((i) => i.label)).toEqual(panelViewMenu(id)!.map((i) => i.label));
    } finally {
      offs.forEach((off) => off());
    }
  });
});

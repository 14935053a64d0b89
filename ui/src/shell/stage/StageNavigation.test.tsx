import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { registerBuiltinApps } from "../apps/builtins";
import { appById } from "../apps/registry";
import { AppGlyph, Stage } from "./Stage";
import { HINT_KEY, overviewElementId, overviewZoneRect } from "./StageNavigation";
import { initialStage, resetStageBookkeeping, useStage } from "./store";
import { installStageLinks } from "./wire";
import { viewsOf } from "./tree";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";

provideWindowWorkspaces();

const st = () => useStage.getState();

beforeEach(() => {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 1440 });
  Object.defineProperty(window, "innerHeight", { configurable: true, value: 900 });
  Object.defineProperty(window, "matchMedia", {
    configurable: true,
    value: (q: string) => ({ matches: q.includes("reduce"), media: q, addEventListener() {}, removeEventListener() {} }),
  });
  registerBuiltinApps();
  installStageLinks();
  resetStageBookkeeping();
  window.localStorage.clear();
  st().replaceAll(initialStage({ x: 64, y: 10, w: 1366, h: 880 }));
});

afterEach(() => cleanup());

/** Four views side by side on a scrolled stage: wider than the box. */
function wideStage() {
  st().setMode("scroll");
  for (let i = 0; i < 3; i++) st().split("right", viewsOf(st().tree).at(-1));
}

describe("the scrolled stage's chrome", () => {
  it("shows the minimap with one rectangle per view, both scrollbars only where the content is larger, and the hint once", () => {
    const { container } = render(<Stage />);
    act(() => wideStage());
    expect(container.querySelector("[data-stage-minimap]")).not.toBeNull();
    expect(container.querySelectorAll("[data-minimap-view]")).toHaveLength(4);
    expect(container.querySelector('[data-stage-scrollbar="x"]')).not.toBeNull();
    expect(container.querySelector('[data-stage-scrollbar="y"]')).toBeNull();
    const hint = container.querySelector("[data-stage-hint]");
    expect(hint?.textContent).toBe("Alt + scroll moves the stage · Ctrl+Alt+O overview");
    expect(window.localStorage.getItem(HINT_KEY)).toBe("1");
    cleanup();
    const again = render(<Stage />);
    expect(again.container.querySelector("[data-stage-hint]")).toBeNull();
  });

  it("a press on the scrollbar track pages by one viewport", () => {
    const { container } = render(<Stage />);
    act(() => wideStage());
    const track = container.querySelector<HTMLElement>('[data-stage-scrollbar="x"]')!;
    track.getBoundingClientRect = () => ({ left: 64, top: 0, width: 1366, height: 6, right: 1430, bottom: 6, x: 64, y: 0, toJSON: () => ({}) });
    act(() => {
      fireEvent.pointerDown(track, { button: 0, clientX: 1200, clientY: 3 });
    });
    expect(st().scroll.x).toBeGreaterThan(0);
  });
});

describe("the overview", () => {
  it("lists every view as an option, Escape closes it and restores the scroll", () => {
    const { container } = render(<Stage />);
    act(() => {
      wideStage();
      st().scrollTo({ x: 200, y: 0 });
      st().openOverview();
    });
    const list = container.querySelector("[data-stage-overview]")!;
    expect(list.getAttribute("role")).toBe("listbox");
    expect(container.querySelectorAll("[data-overview-view]")).toHaveLength(4);
    expect(list.getAttribute("aria-activedescendant")).toBe(overviewElementId(st().focused));
    act(() => {
      fireEvent.keyDown(window, { key: "Escape" });
    });
    expect(st().overview).toBeNull();
    expect(st().scroll.x).toBe(200);
  });

  it("an option's chip shows the app's mark, as its view header does, before the app's title", () => {
    const { container } = render(<Stage />);
    act(() => {
      wideStage();
      st().openOverview();
    });
    const option = container.querySelector<HTMLElement>("[data-overview-view]")!;
    const id = option.getAttribute("data-overview-view")!;
    const app = st().views[id]!.app;
    const mark = render(<AppGlyph app={app} accent={false} />).container.firstElementChild!;
    const chip = option.firstElementChild!;
    expect(chip.textContent).toBe(appById(app)!.title);
    expect(mark.querySelector("svg")).not.toBeNull();
    expect([...chip.children].map((c) => c.outerHTML)).toContain(mark.outerHTML);
  });

  it("arrow keys move the selection to the neighbour; Return focuses it", () => {
    const { container } = render(<Stage />);
    act(() => {
      wideStage();
      st().focus(viewsOf(st().tree)[0]);
      st().openOverview();
    });
    act(() => {
      fireEvent.keyDown(window, { key: "ArrowRight" });
    });
    const second = viewsOf(st().tree)[1];
    expect(container.querySelector("[data-stage-overview]")!.getAttribute("aria-activedescendant")).toBe(overviewElementId(second));
    act(() => {
      fireEvent.keyDown(window, { key: "Enter" });
    });
    expect(st().overview).toBeNull();
    expect(st().focused).toBe(second);
  });

  it.each([
    ["files#2", "stage-overview-files_2"],
    ["a b/c", "stage-overview-a_b_c"],
  ])("the element id of %s is %s", (view, id) => {
    expect(overviewElementId(view)).toBe(id);
  });

  it.each([
    [{ edge: "left" as const }, { x: 0, y: 0, w: 100, h: 200 }],
    [{ edge: "bottom" as const }, { x: 0, y: 150, w: 400, h: 50 }],
    [{ target: "a", side: "right" as const }, { x: 60, y: 10, w: 50, h: 100 }],
    [{ target: "a", side: "center" as const }, { x: 10, y: 10, w: 100, h: 100 }],
  ])("the drop zone %j is drawn at %j", (zone, rect) => {
    expect(overviewZoneRect(zone, [{ id: "a", rect: { x: 10, y: 10, w: 100, h: 100 } }], { x: 0, y: 0, w: 400, h: 200 })).toEqual(rect);
  });
});

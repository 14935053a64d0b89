import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { registerBuiltinApps } from "../apps/builtins";
import { appById, registerApp, unregisterApp } from "../apps/registry";
import { AppColumns } from "./AppColumns";
import { columnKey, columnState, noteFits, noteMeasured, resetColumns, restoreWidths, setColumn, toggleColumn, useColumns } from "./columns";
import { SidePanel } from "./SidePanel";
import { Stage } from "./Stage";
import { initialStage, resetStageBookkeeping, useStage } from "./store";
import { installStageLinks } from "./wire";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";

provideWindowWorkspaces();

beforeEach(() => {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 1440 });
  Object.defineProperty(window, "innerHeight", { configurable: true, value: 900 });
  registerBuiltinApps();
  installStageLinks();
  resetColumns();
});

afterEach(() => cleanup());

const key = columnKey("files", "stage");
const state = () => columnState("files", "files", "stage", 1440);

describe("app columns", () => {
  it("a 500 px files view cannot dock its tree: the toggle opens a drawer, and a wider view docks it again", () => {
    noteMeasured(key, 500);
    expect(state()).toMatchObject({ wanted: true, fits: false, docked: false, drawer: false });
    noteFits(key, false);
    toggleColumn("files", "stage", undefined, "files");
    expect(state()).toMatchObject({ drawer: true, docked: false });
    noteMeasured(key, 700);
    noteFits(key, true);
    expect(state()).toMatchObject({ fits: true, docked: true, drawer: false });
  });

  it("toggling a docked column hides it, again docks it, and with a drawer open only closes the drawer", () => {
    noteMeasured(key, 900);
    expect(state().docked).toBe(true);
    toggleColumn("files", "stage", undefined, "files");
    expect(useColumns.getState().columns.files).toEqual({ stage: false });
    expect(state().docked).toBe(false);
    toggleColumn("files", "stage", undefined, "files");
    expect(state().docked).toBe(true);
    setColumn("files", "stage", false);
    noteMeasured(key, 400);
    toggleColumn("files", "stage", { docked: false, fits: false }, "files");
    expect(state().drawer).toBe(true);
    toggleColumn("files", "stage", undefined, "files");
    expect(state().drawer).toBe(false);
    expect(useColumns.getState().columns.files).toEqual({ stage: false });
  });

  it.each([
    [{ "files:nav": 333 }, { "files:column": 333 }],
    [{ "files:nav": 333, "files:column": 280 }, { "files:column": 280 }],
    [{ "git:lists": 401.6, boards: 700 }, { "git:column": 402, boards: 700 }],
    [{ "terminal:rail": "wide" }, {}],
    ["nonsense", {}],
  ])("restores stored widths %j as %j", (stored, expected) => {
    expect(restoreWidths(stored)).toEqual(expected);
  });

  it("keeps the docked width between the column's limits and the content's minimum", () => {
    useColumns.setState({ appWidths: { "files:column": 900 } });
    noteMeasured(key, 800);
    expect(state().width).toBe(440);
    useColumns.setState({ appWidths: { "files:column": 100 } });
    expect(state().width).toBe(220);
  });

  it("an app that keeps more room for its content docks its column only where that room is left", () => {
    const files = appById("files")!;
    registerApp({ ...files, id: "roomy", minContent: 500 });
    try {
      const roomy = () => columnState("roomy", "roomy", "stage", 1440);
      // 800 - 220 = 580: room for 360, and for 500.
      noteMeasured(columnKey("roomy", "stage"), 800);
      expect(roomy()).toMatchObject({ fits: true, docked: true, width: 300 });
      // 700 - 220 = 480: room for the files view's 360, not for 500.
      noteMeasured(columnKey("roomy", "stage"), 700);
      noteMeasured(key, 700);
      expect(roomy()).toMatchObject({ fits: false, docked: false });
      expect(state()).toMatchObject({ fits: true, docked: true });
      // Docked, the column gives way to the content's 500 px.
      useColumns.setState({ appWidths: { "roomy:column": 500 } });
      noteMeasured(columnKey("roomy", "stage"), 900);
      expect(roomy().width).toBe(400);
    } finally {
      unregisterApp("roomy");
    }
  });
});

describe("the column layout and its toggle", () => {
  beforeEach(() => {
    resetStageBookkeeping();
    useStage.getState().replaceAll(initialStage({ x: 64, y: 10, w: 1366, h: 880 }));
  });

  it("the header toggle names the column and follows its state", () => {
    const { container } = render(<Stage />);
    let id = "";
    act(() => void (id = useStage.getState().split("right", undefined, "files")!));
    const toggle = container.querySelector<HTMLButtonElement>(`[data-view-header="${id}"] [data-control=column]`)!;
    expect(toggle.getAttribute("aria-label")).toBe("File tree column");
    expect(toggle.getAttribute("aria-controls")).toBe(`${id}-column`);
    // Before the view is measured the window's width decides: the tree is docked by default.
    expect(toggle.title).toBe("Hide file tree (Ctrl+Alt+B)");
    act(() => toggle.click());
    expect(toggle.title).toBe("Show file tree (Ctrl+Alt+B)");
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "b", code: "KeyB", ctrlKey: true, altKey: true })));
    expect(toggle.title).toBe("Hide file tree (Ctrl+Alt+B)");
  });

  it.each([
    ["files", ["column", "swap", "open", "hide-panel"]],
    ["settings", ["column", "swap", "open", "hide-panel"]],
    ["activity", ["swap", "open", "hide-panel"]],
  ] as const)("the side panel's header with %s ends with the window controls %j", (app, controls) => {
    const { container } = render(<SidePanel />);
    let id = "";
    act(() => void (id = useStage.getState().openInPanel(app)!));
    expect(id).toBeTruthy();
    const strip = container.querySelector<HTMLElement>('[data-app-header="panel"] [data-window-controls="panel"]')!;
    expect([...strip.querySelectorAll("button")].map((b) => b.dataset.control)).toEqual(controls);
  });

  it("the side panel's column toggle names the panel's column and toggles it there alone", () => {
    const { container } = render(<SidePanel />);
    let id = "";
    act(() => void (id = useStage.getState().openInPanel("files")!));
    const toggle = container.querySelector<HTMLButtonElement>('[data-window-controls="panel"] [data-control=column]')!;
    expect(toggle.getAttribute("aria-label")).toBe("File tree column");
    expect(toggle.getAttribute("aria-controls")).toBe(`${id}-column`);
    // In the panel the tree shows only when asked for.
    expect(toggle.title).toBe("Show file tree (Ctrl+Alt+B)");
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    act(() => toggle.click());
    expect(toggle.title).toBe("Hide file tree (Ctrl+Alt+B)");
    expect(toggle.getAttribute("aria-pressed")).toBe("true");
    expect(useColumns.getState().columns[id]).toEqual({ panel: true });
    act(() => toggle.click());
    expect(toggle.title).toBe("Show file tree (Ctrl+Alt+B)");
    expect(useColumns.getState().columns[id]).toEqual({ panel: false });
  });

  it("a stack app with nothing to show lets its column fill the view; a drawer closes on Escape and on its scrim", () => {
    const { container } = render(
      <AppColumns app="files" detail={false} column={<div data-testid="tree" />}>
        <div data-testid="content" />
      </AppColumns>,
    );
    act(() => noteMeasured(columnKey("files", "stage"), 400));
    expect(container.querySelector("[data-column-state]")?.getAttribute("data-column-state")).toBe("fill");
    expect(container.querySelector("[data-column-content]")).toBeNull();
    act(() => toggleColumn("files", "stage", undefined, "files"));
    const drawer = container.querySelector<HTMLElement>("[data-column-drawer]")!;
    expect(drawer.getAttribute("role")).toBe("region");
    expect(drawer.getAttribute("aria-label")).toBe("File tree");
    act(() => void drawer.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(container.querySelector("[data-column-drawer]")).toBeNull();
    act(() => toggleColumn("files", "stage", undefined, "files"));
    act(() => container.querySelector<HTMLElement>("[data-column-scrim]")!.click());
    expect(container.querySelector("[data-column-drawer]")).toBeNull();
  });

  it("a docked column sits before the content with a resizer named after it", () => {
    const { container } = render(
      <AppColumns app="git" column={<div data-testid="changes" />}>
        <div data-testid="diff" />
      </AppColumns>,
    );
    act(() => noteMeasured(columnKey("git", "stage"), 1200));
    const col = container.querySelector("[data-column-state=docked]")!;
    expect(col.nextElementSibling?.hasAttribute("data-column-content")).toBe(true);
    expect(col.querySelector("[role=separator]")?.getAttribute("aria-label")).toBe("Resize changes");
  });
});

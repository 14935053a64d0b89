// A press on the stage outside the side panel closes it, but not while a menu, dialog or popover is
// open above the window, a stage drag runs, or right after the panel's width changed; so does the
// keyboard moving into the stage, but not while a menu, dialog or popover is open.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished } from "vitest";
import { registerBuiltinApps } from "../apps/builtins";
import { noteUserIntent, resetFocusModel } from "./focus";
import { installFocusModel, resetFocusMemory } from "./focusModel";
import { useStageDrag } from "./dropzones";
import { useColumns } from "./columns";
import { usePanelWidths } from "./SidePanel";
import { StageLayers } from "../../testing/stageLayers";
import { initialStage, resetStageBookkeeping, useStage } from "./store";
import { installStageLinks } from "./wire";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";

provideWindowWorkspaces();

let off: (() => void) | null = null;

beforeEach(() => {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 1440 });
  Object.defineProperty(window, "innerHeight", { configurable: true, value: 900 });
  registerBuiltinApps();
  installStageLinks();
  resetStageBookkeeping();
  resetFocusModel();
  resetFocusMemory();
  useStageDrag.setState({ drag: null });
  usePanelWidths.setState({ changedAt: Number.NEGATIVE_INFINITY });
  useStage.getState().replaceAll(initialStage({ x: 64, y: 10, w: 1366, h: 880 }));
  off = installFocusModel();
});

afterEach(() => {
  off?.();
  useStageDrag.setState({ drag: null });
  cleanup();
});

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe("the keyboard leaving the side panel for the stage", () => {
  it.each([
    ["closes the panel", () => {}, null],
    // A stage drag and a resize keep a press from closing the panel, not the keyboard.
    ["closes it while a stage drag runs", () => useStageDrag.setState({ drag: { source: { kind: "app", app: "terminal" }, zone: null, preview: null, alt: false } }), null],
    ["closes it right after its width changed", () => usePanelWidths.setState({ changedAt: performance.now() }), null],
  ] as const)("%s", async (_name, arrange, panelAfter) => {
    render(<StageLayers />);
    act(() => useStage.getState().openInPanel("settings"));
    expect(useStage.getState().panel).toBe("settings");
    // A key the user pressed while the app was in the panel, then the keyboard goes to a stage view.
    await act(() => pause(5));
    arrange();
    const frame = document.querySelector<HTMLElement>(`[data-view-frame="${useStage.getState().focused}"]`)!;
    expect(frame.closest("[data-stage]")).not.toBeNull();
    // The key counts for a moment only: it is noted right before the keyboard moves, so a busy
    // machine's pause between the two lines cannot make it stale.
    noteUserIntent({ key: true });
    act(() => frame.focus());
    expect(document.activeElement).toBe(frame);
    expect(useStage.getState().panel).toBe(panelAfter);
  });
});

describe("Escape with a view in the side panel", () => {
  const escapeAt = (el: Element) => act(() => void el.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));
  // A control of the app's own, as the terminal's tab buttons are: inside the view's body.
  const ownControl = (id: string) => {
    const body = document.querySelector(`[data-app-panel] [data-app-body="${CSS.escape(id)}"]`)!;
    expect(body, `the body of ${id} in the panel`).not.toBeNull();
    const button = document.createElement("button");
    button.setAttribute("role", "tab");
    body.append(button);
    onTestFinished(() => button.remove());
    return button;
  };

  const entryIn = (id: string, type: string) => {
    const body = document.querySelector(`[data-app-panel] [data-app-body="${CSS.escape(id)}"]`)!;
    const input = document.createElement("input");
    input.type = type;
    body.append(input);
    onTestFinished(() => input.remove());
    input.focus();
    return input;
  };

  it.each([
    ["a control of the terminal app in the panel keeps it", "terminal", (id: string) => ownControl(id), "kept"],
    ["the terminal's text in the panel keeps it", "terminal", (id: string) => {
      const el = ownControl(id);
      el.className = "xterm";
      return el;
    }, "kept"],
    ["a control of another app in the panel closes it", "settings", (id: string) => ownControl(id), "closed"],
    ["the panel's own hide control closes it, a terminal shown or not", "terminal", () => document.querySelector("[data-app-panel] [data-control=hide-panel]")!, "closed"],
    ["a dock app button closes it", "terminal", () => document.querySelector('[data-dock] button[data-app="files"]')!, "closed"],
    ["the dock's menu button leaves it", "terminal", () => document.querySelector("[data-dock] [data-app-menu]")!, "kept"],
    ["the page closes it", "terminal", () => document.body, "closed"],
    // A text entry only lets go of the keyboard; a box to tick or a button is no text entry.
    ["a text field of another app in the panel keeps it", "settings", (id: string) => entryIn(id, "text"), "kept"],
    ["a check box of another app in the panel closes it", "settings", (id: string) => entryIn(id, "checkbox"), "closed"],
    ["a radio button of another app in the panel closes it", "settings", (id: string) => entryIn(id, "radio"), "closed"],
  ] as const)("%s", async (_name, app, at, after) => {
    const { Dock } = await import("../commands/Dock");
    render(
      <>
        <Dock />
        <StageLayers />
      </>,
    );
    let id = "";
    act(() => void (id = useStage.getState().openInPanel(app)!));
    expect(useStage.getState().panel).toBe(id);
    const target = at(id);
    expect(target).not.toBeNull();
    escapeAt(target);
    expect(useStage.getState().panel).toBe(after === "kept" ? id : null);
  });
});

describe("Escape held with a modifier", () => {
  // Alt+Escape or Ctrl+Escape in a view that leaves them alone (the reader view takes only a plain
  // Escape) is another shortcut: neither the panel nor an open drawer goes.
  it.each([
    ["Alt", { altKey: true }],
    ["Ctrl", { ctrlKey: true }],
    ["Meta", { metaKey: true }],
    ["Shift", { shiftKey: true }],
  ] as const)("%s+Escape keeps the panel; a plain Escape then closes it", (_name, mods) => {
    render(<StageLayers />);
    let id = "";
    act(() => void (id = useStage.getState().openInPanel("settings")!));
    const press = (init: KeyboardEventInit) => act(() => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true, ...init })));
    press(mods);
    expect(useStage.getState().panel).toBe(id);
    press({});
    expect(useStage.getState().panel).toBeNull();
  });
});

describe("Escape with a part of the window's transient layer present", () => {
  // A menu or dialog present keeps Escape from the panel (its own Escape closes it); an element
  // only marked as a popover is neither and does not.
  it.each([
    ["a menu keeps the panel", { role: "menu" }, "kept"],
    ["a dialog keeps the panel", { role: "dialog" }, "kept"],
    ["an alert dialog keeps the panel", { role: "alertdialog" }, "kept"],
    ["a popover mark alone does not", { "data-popover": "" }, "closed"],
  ] as const)("%s", (_name, attrs, after) => {
    render(<StageLayers />);
    let id = "";
    act(() => void (id = useStage.getState().openInPanel("settings")!));
    const el = document.createElement("div");
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
    document.body.append(el);
    onTestFinished(() => el.remove());
    act(() => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));
    expect(useStage.getState().panel).toBe(after === "kept" ? id : null);
  });
});

describe("the panel's resizer", () => {
  it("is a column resizer filling the panel's 10 px edge, writing the panel's width", () => {
    render(<StageLayers />);
    act(() => void useStage.getState().openInPanel("settings"));
    const edge = document.querySelector<HTMLElement>("[data-app-panel-resizer]")!;
    expect(edge.style.width).toBe("10px");
    const bar = edge.querySelector<HTMLElement>('[role="separator"]')!;
    expect(bar, "the separator inside the edge").not.toBeNull();
    expect(bar.getAttribute("aria-label")).toBe("Resize panel");
    expect(bar.dataset.resizerEdge).toBe("right");
    // "fill": the whole edge, not an 8 px strip across a column's edge.
    expect(bar.className).toContain("inset-0");
    expect(bar.className).not.toContain("w-2");
    expect(bar.style.right).toBe("");
    const before = Number(bar.getAttribute("aria-valuenow"));
    const kept = useColumns.getState().appWidths;
    onTestFinished(() => useColumns.setState({ appWidths: kept }));
    act(() => void bar.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true, cancelable: true })));
    const widths = useColumns.getState().appWidths;
    const written = Object.entries(widths).filter(([k]) => k === "settings" || k === "settings:wide");
    expect(written.length, "one panel width written").toBe(1);
    expect(written[0]![1]).toBe(before + 16);
    expect(Number(document.querySelector('[data-app-panel-resizer] [role="separator"]')!.getAttribute("aria-valuenow"))).toBe(before + 16);
    // A width change keeps a press on the stage right after from closing the panel.
    expect(performance.now() - usePanelWidths.getState().changedAt).toBeLessThan(600);
  });
});

describe("the keyboard and a panel just opened", () => {
  it("a key pressed just before the panel opened counts: the keyboard then moving into the stage closes it", async () => {
    render(<StageLayers />);
    noteUserIntent({ key: true });
    act(() => useStage.getState().openInPanel("settings"));
    expect(useStage.getState().panel).toBe("settings");
    const frame = document.querySelector<HTMLElement>(`[data-view-frame="${useStage.getState().focused}"]`)!;
    act(() => frame.focus());
    expect(useStage.getState().panel).toBeNull();
  });

  it("the shortcut that puts another app in the panel keeps it there: the focus model gives the keyboard back as the first leaves", async () => {
    render(<StageLayers />);
    // The stage view had the keyboard before the panel opened: that is where it goes back.
    const frame = document.querySelector<HTMLElement>(`[data-view-frame="${useStage.getState().focused}"]`)!;
    act(() => frame.focus());
    const intoStage: Element[] = [];
    const seen = (e: FocusEvent) => void ((e.target as Element).closest?.("[data-stage]") && intoStage.push(e.target as Element));
    act(() => useStage.getState().openInPanel("settings"));
    await act(() => pause(60));
    const field = document.createElement("input");
    document.querySelector('[data-app-panel] [data-app-body]')!.append(field);
    onTestFinished(() => field.remove());
    act(() => field.focus());
    expect(document.activeElement).toBe(field);
    noteUserIntent({ key: true });
    window.addEventListener("focusin", seen, true);
    onTestFinished(() => window.removeEventListener("focusin", seen, true));
    let next = "";
    act(() => void (next = useStage.getState().openInPanel("activity")!));
    await act(() => pause(120));
    expect(intoStage).toContain(frame);
    expect(useStage.getState().panel).toBe(next);
  });
});

describe("a press on the stage outside the side panel", () => {
  // A part opened for the test: in the page above the window, or inside the body of a stage view.
  const opened = (where: "page" | "stage view", attrs: Record<string, string>) => () => {
    const el = document.createElement("div");
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
    const host = where === "page" ? document.body : document.querySelector(`[data-stage] [data-app-body="${CSS.escape(useStage.getState().focused)}"]`);
    expect(host, `a place for the part in the ${where}`).not.toBeNull();
    host!.append(el);
    onTestFinished(() => el.remove());
  };
  const plane = () => document.querySelector("[data-stage-plane]")!;
  it.each([
    ["closes it", () => {}, plane, "closed"],
    ["keeps it while a menu is open", opened("page", { role: "menu" }), plane, "kept"],
    ["keeps it while a popover is open", opened("page", { "data-popover": "" }), plane, "kept"],
    ["keeps it while a dialog is open over the window", opened("page", { role: "dialog" }), plane, "kept"],
    ["keeps it while a modal dialog is open in a stage view", opened("stage view", { role: "dialog", "aria-modal": "true" }), plane, "kept"],
    ["keeps it while a modal alert dialog is open in a stage view", opened("stage view", { role: "alertdialog", "aria-modal": "true" }), plane, "kept"],
    ["keeps it while an alert dialog is open over the window", opened("page", { role: "alertdialog" }), plane, "kept"],
    ["keeps it while a menu is open in a stage view", opened("stage view", { role: "menu" }), plane, "kept"],
    // An editor a view keeps in its own body (as the reviewers' sheet of a pull request) is that
    // view's, not a layer above the window.
    ["closes it while a view keeps a dialog of its own", opened("stage view", { role: "dialog" }), plane, "closed"],
    ["closes it while a view keeps an alert dialog of its own", opened("stage view", { role: "alertdialog" }), plane, "closed"],
    ["keeps it for a press on the panel's resize edge", () => {}, () => document.querySelector("[data-app-panel-resizer]")!, "kept"],
  ] as const)("%s", (_name, arrange, target, after) => {
    render(<StageLayers />);
    let id = "";
    act(() => void (id = useStage.getState().openInPanel("settings")!));
    expect(useStage.getState().panel).toBe(id);
    arrange();
    const at = target();
    expect(at).not.toBeNull();
    act(() => void at.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0 })));
    expect(useStage.getState().panel).toBe(after === "kept" ? id : null);
  });

  it.each([
    ["a dialog over the window keeps it", "page", "settings"],
    ["a dialog a stage view keeps of its own does not", "stage view", null],
  ] as const)("the keyboard moving into the stage: %s", async (_name, where, panelAfter) => {
    render(<StageLayers />);
    act(() => useStage.getState().openInPanel("settings"));
    await act(() => pause(5));
    opened(where, { role: "dialog" })();
    const frame = document.querySelector<HTMLElement>(`[data-view-frame="${useStage.getState().focused}"]`)!;
    noteUserIntent({ key: true });
    act(() => frame.focus());
    expect(document.activeElement).toBe(frame);
    expect(useStage.getState().panel).toBe(panelAfter);
  });
});

describe("closing the side panel", () => {
  // A text field in the focused stage view, where the keyboard was before the panel opened.
  const stageField = () => {
    const body = document.querySelector(`[data-stage] [data-app-body="${CSS.escape(useStage.getState().focused)}"]`)!;
    const field = document.createElement("input");
    body.append(field);
    onTestFinished(() => field.remove());
    return field;
  };
  const dockButton = () => {
    const dock = document.createElement("div");
    dock.setAttribute("data-dock", "");
    const button = document.createElement("button");
    button.setAttribute("data-app", "settings");
    dock.append(button);
    document.body.append(dock);
    onTestFinished(() => dock.remove());
    return button;
  };

  it.each([
    // The panel's element goes away with it: the window's focus model gives the keyboard back to
    // the stage view that had it last.
    ["with the keyboard in the panel, the stage view gets it back", "panel", "field"],
    // Focus that is not lost stays where it is, on the dock's button too.
    ["with the keyboard on the dock, it stays there", "dock", "dock"],
  ] as const)("%s", async (_name, where, after) => {
    render(<StageLayers />);
    const field = stageField();
    const dock = dockButton();
    act(() => field.focus());
    act(() => void useStage.getState().openInPanel("settings"));
    await act(() => pause(60));
    const card = document.querySelector<HTMLElement>("[data-app-panel]")!;
    act(() => (where === "panel" ? card.focus() : dock.focus()));
    act(() => useStage.getState().setPanel(null));
    await act(() => pause(80));
    expect(document.activeElement).toBe(after === "field" ? field : dock);
  });
});

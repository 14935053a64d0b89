// The keyboard moving from the side panel into the stage closes the panel only when a press
// there would: not while a stage drag runs, and not right after the panel's width changed.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished } from "vitest";
import { registerBuiltinApps } from "../apps/builtins";
import { noteUserIntent, resetFocusModel } from "./focus";
import { installFocusModel, resetFocusMemory } from "./focusModel";
import { useStageDrag } from "./dropzones";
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
    ["keeps it while a stage drag runs", () => useStageDrag.setState({ drag: { source: { kind: "app", app: "terminal" }, zone: null, preview: null, alt: false } }), "settings"],
    ["keeps it right after its width changed", () => usePanelWidths.setState({ changedAt: performance.now() }), "settings"],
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

// The keyboard moving from the side panel into the stage closes the panel only when a press
// there would: not while a stage drag runs, and not right after the panel's width changed.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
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

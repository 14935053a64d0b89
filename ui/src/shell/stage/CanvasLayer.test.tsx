// The free layout's toolbar panel and key sheet, drawn from the loaded picture module.
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";
import { registerBuiltinApps } from "../apps/builtins";
import { CanvasToolsPanel, KeySheet } from "./CanvasLayer";
import { loadCanvasLayer } from "./canvasLayerLoad";
import * as R from "./canvasRuntime";
import { freshStage } from "./fixtures";
import { useStage } from "./store";
import { viewsOf } from "./tree";

provideWindowWorkspaces();
beforeAll(() => loadCanvasLayer());
beforeEach(() => {
  registerBuiltinApps();
  freshStage({ x: 64, y: 10, w: 1366, h: 880 });
  R.install();
  R.resetCanvasRuntime();
});
afterEach(() => {
  cleanup();
  document.querySelectorAll("[data-canvas-tools]").forEach((e) => e.remove());
  if (useStage.getState().mode === "canvas") R.exitCanvas();
});

/** A toolbar standing at the given window rectangle, as the sheet measures it. */
function barAt(top: number, bottom: number): HTMLElement {
  const bar = document.createElement("div");
  bar.setAttribute("data-canvas-tools", "on");
  bar.getBoundingClientRect = () => ({ top, bottom, left: 8, right: 60, x: 8, y: top, width: 52, height: bottom - top, toJSON() {} }) as DOMRect;
  document.body.appendChild(bar);
  return bar;
}

describe("the key sheet", () => {
  it.each([
    // Lying bar: the sheet stands above it, from the bar's top (less the gap) up to the margin.
    ["above a lying bar", true, 844, 890, 844 - 16],
    // Upright bar: the sheet stands beside it, its foot level with the bar's.
    ["beside an upright bar", false, 400, 890, 890 - 8],
  ])("takes at most the window's height left %s and scrolls past it", (_where, horizontal, top, bottom, room) => {
    barAt(top, bottom);
    const { container } = render(<KeySheet horizontal={horizontal} onClose={() => {}} />);
    const sheet = container.querySelector<HTMLElement>("[data-canvas-keysheet]")!;
    expect(sheet.style.width).toBe("380px");
    expect(sheet.style.maxHeight).toBe(`${room}px`);
    expect(sheet.className).toContain("overflow-y-auto");
    // The key column wraps in a fixed share of the sheet instead of widening the table.
    expect(sheet.querySelector("table")!.className).toContain("table-fixed");
    expect(sheet.querySelector("td.whitespace-nowrap")).toBeNull();
  });

  it("writes its keys as the shortcut formatting reads them, modifiers in the order Ctrl, Alt, Shift", () => {
    barAt(844, 890);
    const { container } = render(<KeySheet horizontal onClose={() => {}} />);
    const rows = [...container.querySelectorAll("tr")].map((r) => [...r.cells].map((c) => c.textContent ?? ""));
    expect(rows).toEqual([
      ["Ctrl+Alt+C", "Free layout on / off (back to the tiled layout)"],
      ["Ctrl+Alt+E", "Input: move the canvas ↔ use the apps"],
      ["Ctrl+Alt+= / −", "Zoom in / out"],
      ["Ctrl+Alt+0", "Zoom to 100 %"],
      ["Ctrl+Alt+1 · Ctrl+Alt+O", "Fit everything (again: back)"],
      ["Ctrl+Alt+G", "Tile the selected views side by side / undo"],
      ["Ctrl+Alt+F · Ctrl+Shift+Enter", "Focus the app full-screen (again: back)"],
      ["Ctrl+Alt arrows", "Focus the neighbour view"],
      ["Ctrl+Alt+Shift arrows", "Swap places with the neighbour"],
      ["Pinch · Ctrl / ctrl wheel", "Zoom at the pointer"],
      ["Wheel (Shift sideways) · drag background · Space · middle button", "Pan"],
      ["Alt + wheel (apps input)", "Move the layout over an app"],
      ["Drag header", "Move a view (Shift-click: add to selection)"],
      ["Shift-drag background", "Select with a frame"],
      ["Double-click a view", "Come closer and use it"],
      ["“Move the layout” input only:"],
      ["+ − Shift+0 Shift+1 Shift+2", "Zoom, 100 %, fit all, fit selection"],
      ["Arrows (Shift = ×5)", "Nudge the selection"],
      ["Backspace · G · Enter · Shift+Enter · Esc", "Remove · tile selected · use · focus · deselect"],
    ]);
  });
});

describe("the input buttons", () => {
  it("Move the layout hands the input to the layout, a maximized view staying maximized", () => {
    const s = () => useStage.getState();
    s().split("right");
    const ids = viewsOf(s().tree);
    R.enterCanvas();
    act(() => s().toggleMaximize(ids[1]));
    expect(s().canvas!.input).toBe("app");
    const { container } = render(<CanvasToolsPanel horizontal />);
    fireEvent.click(container.querySelector('[data-canvas-input-btn="canvas"]')!);
    expect(s().canvas!.input).toBe("canvas");
    expect(s().maximized).toBe(ids[1]);
  });
});

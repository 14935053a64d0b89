import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Counts how often the palette's code is fetched; it stands in for the palette itself.
const palette = vi.hoisted(() => ({ loads: 0 }));
vi.mock("./Palette", () => {
  palette.loads += 1;
  return { default: () => "palette hosts" };
});

import { useUi } from "../stores/ui";
import { installCommandLayer, PaletteMount } from "./mount";

const settle = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};

beforeEach(() => {
  useUi.setState({ paletteOpen: false, quickPick: null });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the command layer and the palette's code", () => {
  // The layer is installed before the boot: whatever the page offers to wait with, the palette's
  // code stays out until the window's background starts (after the boot) or the palette's key.
  it.each([
    ["with idle callbacks", true],
    ["without idle callbacks", false],
  ])("installing the layer fetches no palette code %s", async (_name, withIdle) => {
    vi.useFakeTimers();
    const idle: (() => void)[] = [];
    vi.stubGlobal("requestIdleCallback", withIdle ? (fn: () => void) => idle.push(fn) : undefined);
    const off = installCommandLayer();
    idle.forEach((fn) => fn());
    vi.advanceTimersByTime(10_000);
    vi.useRealTimers();
    await settle();
    expect(idle).toEqual([]);
    expect(palette.loads).toBe(0);
    off();
  });

  it("the palette's key opens the palette with no preload having run, and it stays mounted after", async () => {
    const off = installCommandLayer();
    render(<PaletteMount />);
    await settle();
    expect(palette.loads).toBe(0);
    expect(screen.queryByText("palette hosts")).toBeNull();

    fireEvent.keyDown(window, { key: "k", code: "KeyK", ctrlKey: true });
    expect(useUi.getState().paletteOpen).toBe(true);
    expect(await screen.findByText("palette hosts")).toBeTruthy();
    expect(palette.loads).toBe(1);

    act(() => useUi.setState({ paletteOpen: false }));
    expect(screen.getByText("palette hosts")).toBeTruthy();
    off();
  });
});

// The first screen is tiled and has none of the free layout's picture loaded: the layout comes
// on once its picture can be drawn, and the stage then draws it in the same render as the mode.
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";
import { registerBuiltinApps } from "../apps/builtins";
import { canvasLayer } from "./canvasLayerLoad";
import * as R from "./canvasRuntime";
import { StageLayers } from "../../testing/stageLayers";
import { initialStage, resetStageBookkeeping, useStage } from "./store";
import { installStageLinks } from "./wire";

provideWindowWorkspaces();

beforeEach(() => {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 1440 });
  Object.defineProperty(window, "innerHeight", { configurable: true, value: 900 });
  registerBuiltinApps();
  installStageLinks();
  resetStageBookkeeping();
  useStage.getState().replaceAll(initialStage({ x: 64, y: 10, w: 1366, h: 880 }));
});

afterEach(() => cleanup());

describe("the free layout's picture", () => {
  it("loads when the layout is first turned on, which comes on with it", async () => {
    const { container } = render(<StageLayers />);
    act(() => void useStage.getState().split("right"));
    expect(canvasLayer()).toBeNull();
    act(() => R.runKey("canvas"));
    // Not on before the picture can be drawn.
    expect(useStage.getState().mode).not.toBe("canvas");
    await waitFor(() => expect(useStage.getState().mode).toBe("canvas"));
    expect(canvasLayer()).not.toBeNull();
    // On the render that turned the mode on, every view is already a frame on the plane.
    expect(container.querySelectorAll("[data-canvas-shield]")).toHaveLength(2);
    expect(container.querySelector("[data-canvas-tools]")?.getAttribute("data-canvas-tools")).toBe("on");
  });
});

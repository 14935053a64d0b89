import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { useSettings, DEFAULT_SETTINGS } from "../../shell/stores/settings";
import { boardKey, type BoardDoc } from "../doc";
import { useBoardDocs } from "../store";
import { BoardView } from "./BoardView";
import { activeBoard } from "./registry";

const ROOT = "/p";
const BOARD = "plan.canvas";

beforeAll(() => {
  if (!("ResizeObserver" in globalThis)) {
    (globalThis as { ResizeObserver?: unknown }).ResizeObserver = class {
      observe() {}
      unobserve() {}
      disconnect() {}
    };
  }
});

afterEach(() => {
  cleanup();
  useSettings.setState({ settings: DEFAULT_SETTINGS });
  useBoardDocs.setState({ docs: {} });
});

function showBoard() {
  const data: BoardDoc = { nodes: [], edges: [] };
  const key = boardKey(ROOT, BOARD);
  useBoardDocs.setState({
    docs: { [key]: { path: key, root: ROOT, rel: BOARD, status: "ready", data, past: [], future: [], dirty: false, saving: false, lastWritten: null } },
  });
  render(<BoardView root={ROOT} board={BOARD} />);
  const board = screen.getByTestId("board");
  act(() => activeBoard()!.setCamera({ x: 0, y: 0, zoom: 1 }, false));
  return board;
}

/** A wheel turned up over the board (the test page's wheel event carries no modifier keys of its own). */
function wheel(board: HTMLElement, deltaY: number, ctrlKey: boolean) {
  const e = new WheelEvent("wheel", { bubbles: true, cancelable: true, deltaY, deltaX: 0, deltaMode: 0 });
  for (const [name, value] of Object.entries({ ctrlKey, metaKey: false, shiftKey: false, altKey: false })) Object.defineProperty(e, name, { value });
  board.dispatchEvent(e);
}

describe("the board's wheel follows the zoom settings", () => {
  it.each([
    { what: "a plain mouse wheel pans by default", zoom: undefined, ctrl: false, expected: 1 },
    { what: "Ctrl and the wheel zoom by 1.2 a notch by default", zoom: undefined, ctrl: true, expected: 1.2 },
    { what: "a plain mouse wheel zooms when the wheel is set to zoom", zoom: { pinchSpeed: 1, wheel: "zoom", step: 2 }, ctrl: false, expected: 2 },
    { what: "Ctrl and the wheel zoom by the step set", zoom: { pinchSpeed: 1, wheel: "pan", step: 1.5 }, ctrl: true, expected: 1.5 },
  ] as const)("$what", ({ zoom, ctrl, expected }) => {
    if (zoom) useSettings.setState({ settings: { ...DEFAULT_SETTINGS, zoom: { ...zoom } } });
    const board = showBoard();
    act(() => {
      wheel(board, -120, ctrl);
    });
    expect(activeBoard()!.getCamera().zoom).toBeCloseTo(expected, 6);
  });

  it("a pinch follows the pinch speed set", () => {
    useSettings.setState({ settings: { ...DEFAULT_SETTINGS, zoom: { pinchSpeed: 2, wheel: "pan", step: 1.2 } } });
    const board = showBoard();
    act(() => {
      wheel(board, -10.5, true);
    });
    expect(activeBoard()!.getCamera().zoom).toBeCloseTo(Math.exp(0.21), 6);
  });
});

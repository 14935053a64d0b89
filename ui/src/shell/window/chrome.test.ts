// Moving and maximizing the window from a bare surface of the interface.
import { beforeEach, describe, expect, it, vi } from "vitest";

const shell = vi.hoisted(() => ({ startDragging: vi.fn(async () => {}), toggleMaximize: vi.fn(async () => {}) }));
vi.mock("../../native", async (load) => ({
  ...(await load<typeof import("../../native")>()),
  inDesktopShell: true,
  loadShellWindow: async () => shell,
}));

import { windowDragMouseDown, windowTitleMouseDown } from "./chrome";

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  shell.startDragging.mockClear();
  shell.toggleMaximize.mockClear();
});

describe("a press on a bare surface", () => {
  const surface = document.createElement("div");
  const child = document.createElement("span");
  surface.appendChild(child);
  const at = (x: number, y: number) => ({ clientX: x, clientY: y });
  const move = (x: number, y: number) => window.dispatchEvent(new MouseEvent("mousemove", at(x, y)));
  const up = () => window.dispatchEvent(new MouseEvent("mouseup"));

  // The window moves once the pointer has travelled from the press: a move started on the press
  // itself would hand the pointer to the window manager, and the second press of a double
  // press would never reach the page.
  it.each<[string, [number, number][], number]>([
    ["a press that does not travel moves nothing", [], 0],
    ["travel under 3 px moves nothing", [[101, 101], [102, 101]], 0],
    ["travel of 3 px moves the window, once", [[102, 101], [103, 100], [110, 100]], 1],
  ])("%s", async (_name, path, drags) => {
    windowDragMouseDown({ button: 0, target: surface, currentTarget: surface, detail: 1, ...at(100, 100) });
    for (const [x, y] of path) move(x, y);
    up();
    move(140, 140);
    await settle();
    expect(shell.startDragging).toHaveBeenCalledTimes(drags);
  });

  it.each([
    ["a double press maximizes or restores it", 0, surface, 2, 1],
    ["a press on something inside it does nothing", 0, child, 1, 0],
    ["a secondary press does nothing", 2, surface, 1, 0],
    ["a middle double press does nothing", 1, surface, 2, 0],
  ])("%s", async (_name, button, target, detail, maximizes) => {
    windowDragMouseDown({ button, target, currentTarget: surface, detail, ...at(50, 50) });
    move(90, 90);
    up();
    await settle();
    expect(shell.toggleMaximize).toHaveBeenCalledTimes(maximizes);
    expect(shell.startDragging).toHaveBeenCalledTimes(detail === 1 && button === 0 && target === surface ? 1 : 0);
  });
});

describe("a press on a surface that acts as the title bar as a whole", () => {
  // A header alone on the stage: its caller leaves out its buttons; a press on any other part
  // of it (the title, the icon) counts as on the bar.
  it.each([
    ["a double press maximizes or restores the window", 2, 0, 1, 0],
    ["a press that travels moves the window", 1, 10, 0, 1],
    ["a press that does not travel moves nothing", 1, 1, 0, 0],
  ])("%s", async (_name, detail, travel, maximizes, drags) => {
    windowTitleMouseDown({ button: 0, detail, clientX: 20, clientY: 20 });
    window.dispatchEvent(new MouseEvent("mousemove", { clientX: 20 + travel, clientY: 20 }));
    window.dispatchEvent(new MouseEvent("mouseup"));
    await settle();
    expect(shell.toggleMaximize).toHaveBeenCalledTimes(maximizes);
    expect(shell.startDragging).toHaveBeenCalledTimes(drags);
  });
});

// What a new window for a project is opened with, as the desktop shell receives it.
import { beforeEach, describe, expect, it, vi } from "vitest";

const calls: { name: string; args: Record<string, unknown> }[] = [];
vi.mock("../../native", async (original) => ({
  ...(await original<typeof import("../../native")>()),
  inDesktopShell: true,
  invokeCommand: vi.fn(async (name: string, args: Record<string, unknown>) => {
    calls.push({ name, args });
    return name === "window_new" ? "w2" : null;
  }),
}));

import { lastBoards } from "../window/lastBoards";
import { resetCommandHooks, setCommandHooks } from "./hooks";
import { openInNewWindow, openProjectInNewWindow } from "./registry";

beforeEach(() => {
  calls.length = 0;
  resetCommandHooks();
  lastBoards.reset();
});

const initOf = () => (calls.find((c) => c.name === "window_new")!.args.options as { init: Record<string, unknown> }).init;

describe("a project opened in a new window", () => {
  it("shows the board on screen when it is of that project", async () => {
    setCommandHooks({ shownBoard: () => ({ pane: "boards", root: "/p", board: "a.canvas", trail: [], ready: true }) });
    expect(await openProjectInNewWindow("/p")).toBe("w2");
    expect(initOf()).toMatchObject({ projects: ["/p"], focus: "/p", activeRoot: "/p", board: { root: "/p", board: "a.canvas" } });
  });

  it("else the board the project showed last", async () => {
    setCommandHooks({ shownBoard: () => ({ pane: "boards", root: "/other", board: "x.canvas", trail: [], ready: true }) });
    lastBoards.show({ "/p": "plans/b.canvas" });
    await openProjectInNewWindow("/p", undefined, "ws1");
    expect(initOf()).toMatchObject({ workspace: "ws1", board: { root: "/p", board: "plans/b.canvas" } });
  });

  it("else no board", async () => {
    await openProjectInNewWindow("/p");
    expect(initOf().board).toBeNull();
    expect("workspace" in initOf()).toBe(false);
  });
});

describe("opening a new window", () => {
  it.each([
    ["nothing asked, nothing shown", {}, undefined, null, { init: null, x: null, y: null }],
    ["nothing asked, a workspace shown", {}, undefined, "w-1", { init: { workspace: "w-1" }, x: null, y: null }],
    ["projects at a point", { projects: ["/p/a"] }, { x: 40, y: 60 }, "w-1", { init: { projects: ["/p/a"], workspace: "w-1" }, x: 40, y: 60 }],
    ["a view, which names its own window", { view: { app: "files" } }, { x: 0, y: 0 }, "w-1", { init: { view: { app: "files" } }, x: 0, y: 0 }],
    ["a workspace of its own", { workspace: "w-2" }, undefined, "w-1", { init: { workspace: "w-2" }, x: null, y: null }],
  ])("%s", async (_name, init, at, shown, options) => {
    setCommandHooks({ shownWorkspace: () => shown });
    expect(await openInNewWindow(init, at)).toBe("w2");
    expect(calls).toEqual([{ name: "window_new", args: { options } }]);
  });
});

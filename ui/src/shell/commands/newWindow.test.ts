import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../../native", async (load) => ({ ...(await load<typeof import("../../native")>()), inDesktopShell: true }));

import { installFakeShell, removeFakeShell } from "../../native/testing/fakeShell";
import { resetCommandHooks, setCommandHooks } from "./hooks";
import { openInNewWindow } from "./registry";

afterEach(() => {
  removeFakeShell();
  resetCommandHooks();
});

describe("opening a new window", () => {
  it.each([
    ["nothing asked, nothing shown", {}, undefined, null, { init: null, x: null, y: null }],
    ["nothing asked, a workspace shown", {}, undefined, "w-1", { init: { workspace: "w-1" }, x: null, y: null }],
    ["projects at a point", { projects: ["/p/a"] }, { x: 40, y: 60 }, "w-1", { init: { projects: ["/p/a"], workspace: "w-1" }, x: 40, y: 60 }],
    ["a view, which names its own window", { view: { app: "files" } }, { x: 0, y: 0 }, "w-1", { init: { view: { app: "files" } }, x: 0, y: 0 }],
    ["a workspace of its own", { workspace: "w-2" }, undefined, "w-1", { init: { workspace: "w-2" }, x: null, y: null }],
  ])("%s", async (_name, init, at, shown, options) => {
    const shell = installFakeShell({ answer: () => "w3" });
    setCommandHooks({ shownWorkspace: () => shown });
    expect(await openInNewWindow(init, at)).toBe("w3");
    expect(shell.calls).toEqual([{ cmd: "window_new", args: { options } }]);
  });
});

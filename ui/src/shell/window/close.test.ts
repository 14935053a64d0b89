import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../../native/testing/fakeShell";
import { windowsApi } from "./close";

afterEach(removeFakeShell);

describe("the window commands' client", () => {
  it.each([
    ["create", () => windowsApi.create({ init: null, x: 4, y: null }), "window_new", { options: { init: null, x: 4, y: null } }],
    ["init", () => windowsApi.init(), "window_init", undefined],
    ["list", () => windowsApi.list(), "window_list", undefined],
    ["focus", () => windowsApi.focus("w2"), "window_focus", { label: "w2" }],
    ["close", () => windowsApi.close("w2"), "window_close", { label: "w2" }],
    ["fullScreen with a state", () => windowsApi.fullScreen("w2", true), "window_fullscreen", { label: "w2", on: true }],
    ["fullScreen toggling", () => windowsApi.fullScreen("w2"), "window_fullscreen", { label: "w2", on: null }],
    ["at", () => windowsApi.at(10, 20), "window_at", { x: 10, y: 20 }],
    ["send", () => windowsApi.send("w2", { type: "t" }), "window_send", { label: "w2", payload: { type: "t" } }],
    ["stageMode", () => windowsApi.stageMode("scroll"), "window_stage_mode", { mode: "scroll" }],
    ["quitReady", () => windowsApi.quitReady(), "window_quit_ready", undefined],
    ["snapshot", () => windowsApi.snapshot("w2", null, 320), "window_snapshot", { label: "w2", rect: null, width: 320 }],
    ["flushed", () => windowsApi.flushed(3, ["/p/a.md"]), "window_flushed", { round: 3, unsaved: ["/p/a.md"] }],
  ])("%s", async (_name, run, cmd, args) => {
    const shell = installFakeShell({ answer: () => "ok" });
    expect(await run()).toBe("ok");
    expect(shell.calls.map((c) => c.cmd)).toEqual([cmd]);
    if (args !== undefined) expect(shell.calls[0]!.args).toEqual(args);
  });

  it("hands a failure on as the back end's own words", async () => {
    installFakeShell({
      answer: () => {
        throw "no window labelled w9";
      },
    });
    await expect(windowsApi.focus("w9")).rejects.toThrow("no window labelled w9");
  });
});

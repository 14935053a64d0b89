import { describe, expect, it, vi } from "vitest";

// A window opened for a view detached from another window: the request is the back end's answer.
const request = {
  projects: [] as string[],
  activeRoot: null,
  view: { app: "files", root: null, state: { path: "docs" }, from: "main" },
};
vi.mock("../../native", async (load) => ({
  ...(await load<typeof import("../../native")>()),
  inDesktopShell: true,
  takeEarly: (name: string) => (name === "window_init" ? Promise.resolve(request) : null),
}));

import { previewWorkspaces } from "../../testing/previewWorkspaces";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";
import { setWorkspacesApi } from "../../workspaces/store";
import { provide } from "../slots";
import { persister } from "./session";
import { bootWindow, initProjects, setDetachedViewOpener } from "./boot";

provideWindowWorkspaces();

describe("the roots an init request names", () => {
  it.each([
    [{ projects: ["/p/a"], workspaces: ["/p/b"] }, ["/p/a"]],
    [{ workspaces: ["/p/b", 3] }, ["/p/b"]],
    [{ projects: "/p/a" }, []],
    [{}, []],
  ])("%j gives %j", (req, roots) => {
    expect(initProjects(req as never)).toEqual(roots);
  });
});

describe("a window opened with a detached view", () => {
  it("puts the view on its stage before the session is saved, then starts following the other windows", async () => {
    const hub = previewWorkspaces({ catalog: { items: { a: { name: "Alpha", projects: [] } }, order: ["a"], rev: 1, webAppsBackfilled: true } });
    setWorkspacesApi(hub.api("w2"));
    const steps: string[] = [];
    vi.spyOn(persister, "start").mockImplementation(() => void steps.push("saving"));
    const marks = vi.spyOn(performance, "mark");
    setDetachedViewOpener((view) => void steps.push(`view ${view.from} ${marks.mock.calls.length}`));
    provide("afterBoot", () => void steps.push("following"));
    await bootWindow();
    expect(steps).toEqual(["view main 0", "saving", "following"]);
    expect(marks.mock.calls.map((c) => c[0])).toContain("kivo:session-restored");
  });
});

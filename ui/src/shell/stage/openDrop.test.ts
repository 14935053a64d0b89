// What a drop of files and folders opens, with the desktop shell's answers about each path.
import { beforeEach, describe, expect, it, vi } from "vitest";

const targets: Record<string, unknown> = {};
vi.mock("../../native", async (original) => ({
  ...(await original<typeof import("../../native")>()),
  inDesktopShell: true,
  invokeCommand: vi.fn(async (name: string, args: { path: string }) => {
    if (name !== "drop_open_target") throw new Error(`unexpected ${name}`);
    const t = targets[args.path];
    if (t instanceof Error) throw t;
    return t;
  }),
}));

import { useProjects } from "../stores/projects";
import { resetToasts, useUi } from "../stores/ui";
import { openDropped, type DroppedItem } from "./drops";

const target = (over: Record<string, unknown>) => ({ gitRoot: null, rel: null, parent: "/", parentOpenable: false, selfOpenable: false, ...over });

let opened: string[];
beforeEach(() => {
  for (const k of Object.keys(targets)) delete targets[k];
  resetToasts();
  opened = [];
  useProjects.setState({
    order: [],
    addProject: vi.fn(async (path: string) => {
      opened.push(path);
      return path;
    }),
  } as never);
});

const external = (abs: string, isDir = false): DroppedItem => ({ kind: "external", abs, isDir });
const lastToast = () => useUi.getState().toasts.at(-1);

describe("a drop to open", () => {
  it.each([
    ["a folder too broad", [external("/home/u", true)], { "/home/u": target({ selfOpenable: false }) }, "u is too broad to open as a project"],
    ["a folder the probe fails on", [external("/x/y", true)], { "/x/y": new Error("gone") }, "Couldn't open y: gone"],
    ["a loose file", [external("/tmp/a.txt")], { "/tmp/a.txt": target({ parent: "/tmp" }) }, "kivo opens folders as projects — drop the folder, or drop the file on a board to copy it in"],
    ["nothing with a path", [{ kind: "text", text: "hi" } as DroppedItem], {}, "Drop a folder to open it"],
  ])("%s opens nothing and says why", async (_what, items, answers, text) => {
    Object.assign(targets, answers);
    await openDropped(items);
    expect(opened).toEqual([]);
    expect(lastToast()?.message).toBe(text);
  });

  it("offers the git root of a file and, taken, opens it and shows the file there; more offers are counted", async () => {
    Object.assign(targets, {
      "/r/src/a.ts": target({ gitRoot: "/r", rel: "src/a.ts", parent: "/r/src" }),
      "/q/b.ts": target({ gitRoot: "/q", rel: "b.ts", parent: "/q" }),
    });
    const shown: [string, string][] = [];
    await openDropped([external("/r/src/a.ts"), external("/q/b.ts")], { showFile: (root, path) => void shown.push([root, path]) });
    expect(opened).toEqual([]);
    const t = lastToast()!;
    expect(t.message).toBe("Open r and show a.ts? (+1 more)");
    expect(t.action?.label).toBe("Open");
    t.action!.run();
    await vi.waitFor(() => expect(shown).toEqual([["/r", "src/a.ts"]]));
    expect(opened).toEqual(["/r"]);
  });

  it("offers the folder of a board outside any repository and shows the board once it is open", async () => {
    Object.assign(targets, { "/d/plan.canvas": target({ parent: "/d", parentOpenable: true }) });
    const shown: [string, string][] = [];
    await openDropped([external("/d/plan.canvas")], { showFile: (root, path) => void shown.push([root, path]) });
    const t = lastToast()!;
    expect(t.message).toBe("Open folder d?");
    t.action!.run();
    await vi.waitFor(() => expect(shown).toEqual([["/d", "plan.canvas"]]));
  });

  it.each([
    ["a board", "plan.canvas", false],
    ["another file", "notes.md", true],
  ])("the closed project of a dropped %s opens, activated only for a file that is not a board", async (_what, path, active) => {
    const shown: [string, string][] = [];
    await openDropped([{ kind: "project", root: "/closed", path, isDir: false, abs: `/closed/${path}` }], { showFile: (r, p) => void shown.push([r, p]) });
    const calls = (useProjects.getState().addProject as unknown as { mock: { calls: unknown[][] } }).mock.calls;
    expect(calls.map((c) => [c[0], (c[1] as { activate?: boolean }).activate])).toEqual([["/closed", active]]);
    expect(shown).toEqual([["/closed", path]]);
  });

  it("opens two dropped folders, the first activated", async () => {
    Object.assign(targets, { "/a": target({ selfOpenable: true }), "/b": target({ selfOpenable: true }) });
    await openDropped([external("/a", true), external("/b", true)]);
    expect(opened).toEqual(["/a", "/b"]);
    const calls = (useProjects.getState().addProject as unknown as { mock: { calls: unknown[][] } }).mock.calls;
    expect(calls.map((c) => (c[1] as { activate?: boolean }).activate)).toEqual([true, false]);
  });
});

// What a drop of files and folders opens, with the desktop shell's answers about each path.
import { beforeEach, describe, expect, it, vi } from "vitest";

const targets: Record<string, unknown> = {};
// What the back end answers about dropped files, by the arguments it was asked with.
let droppedPaths: (args: { files: { names: string[]; size: number }[] }) => unknown = () => [];
vi.mock("../../native", async (original) => ({
  ...(await original<typeof import("../../native")>()),
  inDesktopShell: true,
  invokeCommand: vi.fn(async (name: string, args: { path: string }) => {
    if (name === "drag_dropped_paths") return droppedPaths(args as never);
    if (name !== "drop_open_target") throw new Error(`unexpected ${name}`);
    const t = targets[args.path];
    if (t instanceof Error) throw t;
    return t;
  }),
}));

import { provide } from "../slots";
import { useProjects } from "../stores/projects";
import { resetToasts, useUi } from "../stores/ui";
import { renderHook, waitFor } from "@testing-library/react";
import { openDropped, resolveDrop, ROWS_TYPE, useOpenDrop, type DroppedItem } from "./drops";

const target = (over: Record<string, unknown>) => ({ gitRoot: null, rel: null, parent: "/", parentOpenable: false, selfOpenable: false, ...over });

let opened: string[];
beforeEach(() => {
  for (const k of Object.keys(targets)) delete targets[k];
  resetToasts();
  useUi.setState({ focus: null });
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
    await openDropped([external("/r/src/a.ts"), external("/q/b.ts")]);
    expect(opened).toEqual([]);
    expect(useUi.getState().focus).toBeNull();
    const t = lastToast()!;
    expect(t.message).toBe("Open r and show a.ts? (+1 more)");
    expect(t.action?.label).toBe("Open");
    t.action!.run();
    await vi.waitFor(() => expect(useUi.getState().focus).toEqual({ kind: "file", root: "/r", path: "src/a.ts", canvas: null }));
    expect(opened).toEqual(["/r"]);
  });

  it("offers the folder of a board outside any repository and shows the board once it is open", async () => {
    Object.assign(targets, { "/d/plan.canvas": target({ parent: "/d", parentOpenable: true }) });
    const shown: [string, string][] = [];
    await openDropped([external("/d/plan.canvas")], { showBoard: (root, path) => void shown.push([root, path]) });
    const t = lastToast()!;
    expect(t.message).toBe("Open folder d?");
    t.action!.run();
    await vi.waitFor(() => expect(shown).toEqual([["/d", "plan.canvas"]]));
  });

  const projectFile = (root: string, path: string): DroppedItem => ({ kind: "project", root, path, isDir: false, abs: `${root}/${path}` });
  const focused = () => useUi.getState().focus;

  it.each([
    ["a board", "plan.canvas", false, [["/closed", "plan.canvas"]], null],
    ["another file", "notes.md", true, [], { kind: "file", root: "/closed", path: "notes.md", canvas: null }],
  ])("the closed project of a dropped %s is asked for, opens, activated only for a file that is not a board", async (_what, path, active, boards, focus) => {
    Object.assign(targets, { "/closed": target({ selfOpenable: true }) });
    const shown: [string, string][] = [];
    await openDropped([projectFile("/closed", path)], { showBoard: (r, p) => void shown.push([r, p]) });
    const calls = (useProjects.getState().addProject as unknown as { mock: { calls: unknown[][] } }).mock.calls;
    expect(calls.map((c) => [c[0], (c[1] as { activate?: boolean }).activate])).toEqual([["/closed", active]]);
    expect(shown).toEqual(boards);
    expect(focused()).toEqual(focus);
  });

  it.each([
    ["too broad", target({ selfOpenable: false }), "closed is too broad to open as a project"],
    ["that the probe fails on", new Error("gone"), "Couldn't open closed: gone"],
  ])("the closed project of a dropped file %s opens nothing of the drop", async (_what, answer, text) => {
    Object.assign(targets, { "/closed": answer, "/a": target({ selfOpenable: true }) });
    await openDropped([external("/a", true), projectFile("/closed", "notes.md")]);
    expect(opened).toEqual([]);
    expect(focused()).toBeNull();
    expect(lastToast()?.message).toBe(text);
  });

  it("a file of an open project gets the focus and its board opens beside it, each the first of its kind", async () => {
    useProjects.setState({ order: ["/p"] } as never);
    const shown: [string, string][] = [];
    await openDropped([projectFile("/p", "a/one.md"), projectFile("/p", "plan.canvas"), projectFile("/p", "two.md"), projectFile("/p", "other.canvas")], {
      showBoard: (r, p) => void shown.push([r, p]),
    });
    expect(opened).toEqual([]);
    expect(shown).toEqual([["/p", "plan.canvas"]]);
    expect(focused()).toEqual({ kind: "file", root: "/p", path: "a/one.md", canvas: null });
    expect(useUi.getState().toasts).toEqual([]);
  });

  it.each([
    ["the board just opened in the pane, of the file's project", "/p", "/p//plan.canvas"],
    ["a board of another project", "/q", null],
  ])("a dropped file's focus has the pane's board as context: %s", async (_what, paneRoot, canvas) => {
    useProjects.setState({ order: ["/p", "/q"] } as never);
    let pane: { root: string | null; board: string | null } = { root: paneRoot, board: null };
    const drop = paneRoot === "/p" ? [projectFile("/p", "plan.canvas"), projectFile("/p", "notes.md")] : [projectFile("/p", "notes.md")];
    if (paneRoot !== "/p") pane = { root: "/q", board: "q.canvas" };
    await openDropped(drop, { showBoard: (r, b) => void (pane = { root: r, board: b }), paneBoard: () => pane });
    expect(focused()).toEqual({ kind: "file", root: "/p", path: "notes.md", canvas });
  });

  it("a board dropped on a zone without a pane of its own shows in the window's boards view", async () => {
    useProjects.setState({ order: ["/p"] } as never);
    const shown: [string, string][] = [];
    const off = provide("boardHooks", { showBoard: (r: string, b: string) => void shown.push([r, b]) });
    try {
      await openDropped([projectFile("/p", "plan.canvas"), projectFile("/p", "notes.md")]);
    } finally {
      off();
    }
    expect(shown).toEqual([["/p", "plan.canvas"]]);
    expect(focused()).toEqual({ kind: "file", root: "/p", path: "notes.md", canvas: null });
  });

  it("a project that does not open shows none of its files", async () => {
    Object.assign(targets, { "/closed": target({ selfOpenable: true }) });
    useProjects.setState({ addProject: vi.fn(async () => null) } as never);
    await openDropped([projectFile("/closed", "notes.md")]);
    expect(focused()).toBeNull();
  });

  it("opens two dropped folders, the first activated", async () => {
    Object.assign(targets, { "/a": target({ selfOpenable: true }), "/b": target({ selfOpenable: true }) });
    await openDropped([external("/a", true), external("/b", true)]);
    expect(opened).toEqual(["/a", "/b"]);
    const calls = (useProjects.getState().addProject as unknown as { mock: { calls: unknown[][] } }).mock.calls;
    expect(calls.map((c) => (c[1] as { activate?: boolean }).activate)).toEqual([true, false]);
  });
});

describe("a drop from another program", () => {
  // The engine hands the page files dragged from another program as their addresses. No path
  // of a drop is looked up on this platform: the addresses stay links, and markup that links
  // a file is no address list.
  it("keeps file addresses as links and asks for no paths", async () => {
    const asked: unknown[] = [];
    droppedPaths = (args) => {
      asked.push(args);
      return [{ path: "/w/f.txt", isDir: false }];
    };
    const list = { types: ["text/uri-list"], getData: (t: string) => (t === "text/uri-list" ? "file:///w/f.txt\r\n# note\nfile:///w/dir" : "") };
    expect(await resolveDrop(list, ["/w"])).toEqual([
      { kind: "url", url: "file:///w/f.txt" },
      { kind: "url", url: "file:///w/dir" },
    ]);
    const markupOnly = { types: ["text/uri-list", "text/html"], getData: (t: string) => (t === "text/html" ? '<a href="file:///w/f.txt">f.txt</a>' : "") };
    expect(await resolveDrop(markupOnly, ["/w"])).toEqual([]);
    expect(asked).toEqual([]);
  });

  it("reads dropped files as their bytes when the back end names no path for them", async () => {
    const asked: unknown[] = [];
    droppedPaths = (args) => {
      asked.push(args);
      return [];
    };
    const a = new File(["abc"], "a.txt");
    const b = new File(["hello"], "cafe\u0301.txt");
    const files = { types: ["Files"], files: [a, b], getData: () => "" };
    expect(await resolveDrop(files, ["/w"])).toEqual([
      { kind: "blob", file: a },
      { kind: "blob", file: b },
    ]);
    expect(asked).toEqual([{ files: [{ names: ["a.txt"], size: 3 }, { names: ["cafe\u0301.txt", "caf\u00e9.txt"], size: 5 }] }]);
  });
});

describe("a window drop zone", () => {
  // A drag event as the zone's handlers get it, carrying the given types and data.
  const event = (types: string[], data: Record<string, string> = {}) => ({
    dataTransfer: { types, getData: (t: string) => data[t] ?? "", files: [], dropEffect: "" },
    target: document.body,
    altKey: false,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    preventDefault: vi.fn(),
    stopPropagation: vi.fn(),
  });

  it("of a board pane focuses the pane and shows a dropped board in it, and turns away what it rejects", async () => {
    useProjects.setState({ order: ["/p"] } as never);
    const shown: string[] = [];
    const focused: string[] = [];
    const pane = { focusPane: () => focused.push("pane"), showBoard: (root: string, path: string) => shown.push(`${root}:${path}`) };
    const reject = (dt: DataTransfer) => dt.types.includes("text/uri-list");
    const { result } = renderHook(() => useOpenDrop(pane, reject));
    const refused = event(["text/uri-list"], { "text/uri-list": "https://a.example" });
    result.current.props.onDragOver(refused as never);
    expect(refused.preventDefault).not.toHaveBeenCalled();
    const drop = event([ROWS_TYPE], { [ROWS_TYPE]: JSON.stringify([{ root: "/p", path: "plans/b.canvas", isDir: false }]) });
    result.current.props.onDrop(drop as never);
    expect(drop.preventDefault).toHaveBeenCalled();
    await waitFor(() => expect(shown).toEqual(["/p:plans/b.canvas"]));
    expect(focused).toEqual(["pane"]);
  });

  it("leaves text over a text field to the engine, but takes the window's own rows there", () => {
    const pane = { focusPane: () => {}, showBoard: () => {} };
    const { result } = renderHook(() => useOpenDrop(pane));
    const field = document.createElement("textarea");
    document.body.append(field);
    const rows = { ...event([ROWS_TYPE, "text/plain"], { [ROWS_TYPE]: JSON.stringify([{ root: "/p", path: "a.md", isDir: false }]), "text/plain": "a.md" }), target: field };
    result.current.props.onDragOver(rows as never);
    expect(rows.preventDefault).toHaveBeenCalled();
    const text = { ...event(["text/plain"], { "text/plain": "words" }), target: field };
    result.current.props.onDragOver(text as never);
    expect(text.preventDefault).not.toHaveBeenCalled();
    const files = { ...event(["Files", "text/plain"]), target: field };
    result.current.props.onDragOver(files as never);
    expect(files.preventDefault).toHaveBeenCalled();
    field.remove();
  });
});

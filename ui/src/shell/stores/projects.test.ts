import { beforeEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { fileTextCache, readTextCached } from "./fileText";
import { createMemoryBackend, type MemoryBackend } from "../preview";
import { colorFor, resetProjects, setProjectHooks, useProjects, whenRefreshed } from "./projects";
import { resetSettingsForTests } from "./settings";
import { resetToasts, useUi } from "./ui";
import { provide } from "../slots";

const FILES = {
  ".gitignore": "build/\ncache/*\n",
  "README.md": "# hi\n",
  "src/a.ts": "export const a = 1;\n",
  "src/deep/b.ts": "export const b = 2;\n",
  "build/out.js": "x",
  "cache/blob": "y",
  "board.canvas": "{}",
};

const mem: MemoryBackend = createMemoryBackend(FILES, { label: "w1" });
setPreviewFactory(() => mem);

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  resetProjects();
  resetSettingsForTests();
  resetToasts();
  fileTextCache.clear();
  localStorage.clear();
});

function paths(root: string): string[] {
  return useProjects.getState().items[root]!.files.map((e) => `${e.path}${e.isDir ? "/" : ""}${e.lazy ? "…" : ""}${e.ignored ? "!" : ""}`);
}

describe("preview listing", () => {
  it("lists ignored folders lazily, hides what an ignored folder holds, and marks what a folder/* rule ignores", async () => {
    const listing = await mem.projectList("/r0");
    // "cache/*" ignores what the folder holds, not the folder itself: the folder is listed as
    // any other, and its file (whose parent is not ignored) is listed as ignored.
    expect(listing.map((e) => [e.path, e.ignored === true, e.lazy === true])).toEqual([
      [".gitignore", false, false],
      ["board.canvas", false, false],
      ["build", true, true],
      ["cache", false, false],
      ["cache/blob", true, false],
      ["README.md", false, false],
      ["src", false, false],
      ["src/a.ts", false, false],
      ["src/deep", false, false],
      ["src/deep/b.ts", false, false],
    ]);
    expect(listing.truncated).toBeUndefined();
    expect((await mem.listDir("/r0", "cache")).map((e) => [e.path, e.ignored === true])).toEqual([["cache/blob", true]]);
    expect((await mem.listDir("/r0", "build")).map((e) => [e.path, e.ignored === true])).toEqual([["build/out.js", true]]);
  });

  const failures: [string, () => Promise<unknown>, string][] = [
    ["rename onto an existing folder", () => mem.rename("/r1", "README.md", "src"), "Target exists: src"],
    ["rename of a missing path", () => mem.rename("/r1", "nope", "x"), "File not found: nope"],
    ["listing a file as a folder", () => mem.listDir("/r1", "README.md"), "Not a directory: README.md"],
    ["listing a missing folder", () => mem.listDir("/r1", "gone"), "Not a directory: gone"],
    ["reading a missing file", () => mem.readText("/r1", "gone.md"), "File not found: gone.md"],
    ["reading the bytes of a missing file", () => mem.readBytes("/r1", "gone.bin"), "File not found: gone.bin"],
    ["creating an existing file", () => mem.createFile("/r1", "README.md", ""), "README.md already exists"],
    ["a range over 1 MiB", () => mem.readRange("/r1", "README.md", 0, 2 * 1024 * 1024), "range too large"],
    ["a spreadsheet in the preview", () => mem.readSheet("/r1", "README.md"), "Spreadsheets need the desktop app"],
    ["an asset behind a dot folder", () => mem.readAsset("/r1", ".git/config"), ".git/config: not a prototype asset"],
  ];
  it.each(failures)("%s fails with its text", async (_n, run, text) => {
    await expect(run()).rejects.toThrow(new Error(text));
  });

  it("stores dropped bytes under a safe, unique name", async () => {
    expect(await mem.writeBytes("/r2", "", "../x:y", new Uint8Array([1, 0, 2]))).toBe("-x-y");
    expect(await mem.writeBytes("/r2", "", "../x:y", new Uint8Array([1]))).toBe("-x-y 2");
    expect(await mem.writeBytes("/r2", "", "...", new Uint8Array([1]))).toBe("Dropped file");
    await expect(mem.readText("/r2", "-x-y")).rejects.toThrow("-x-y is a binary file");
  });

  it("answers the first picked folder and then numbered ones", async () => {
    const fresh = createMemoryBackend();
    expect(await fresh.pickFolder()).toBe("/preview/project");
    expect(await fresh.pickFolder()).toBe("/preview/project-2");
  });
});

describe("useProjects", () => {
  it("opens a project once for two opens at the same time, lists it and remembers it as recent", async () => {
    const open = vi.spyOn(mem, "projectOpen");
    const [a, b] = await Promise.all([useProjects.getState().addProject("/p/one"), useProjects.getState().addProject("/p/one")]);
    expect(a).toBe("/p/one");
    expect(b).toBe("/p/one");
    expect(open).toHaveBeenCalledTimes(1);
    await settle();
    const s = useProjects.getState();
    expect(s.order).toEqual(["/p/one"]);
    expect(s.activeRoot).toBe("/p/one");
    expect(s.items["/p/one"]).toMatchObject({ name: "one", loading: false, color: colorFor("/p/one") });
    expect(paths("/p/one")).toContain("src/deep/b.ts");
    const { useSettings } = await import("./settings");
    expect(useSettings.getState().settings.recentProjects[0]).toBe("/p/one");
  });

  it("shows a failed open with Retry", async () => {
    vi.spyOn(mem, "projectOpen").mockRejectedValueOnce(new Error("Not a directory: /x"));
    expect(await useProjects.getState().addProject("/x")).toBeNull();
    const t = useUi.getState().toasts.at(-1)!;
    expect(t.message).toBe("Couldn't open folder: Not a directory: /x");
    expect(t.action?.label).toBe("Retry");
    expect(useProjects.getState().connecting).toEqual([]);
  });

  it("closing the active second of three activates the new second; closing the last activates the new last", async () => {
    for (const p of ["/c/1", "/c/2", "/c/3"]) await useProjects.getState().addProject(p);
    useProjects.getState().activate("/c/2");
    await useProjects.getState().close("/c/2");
    expect(useProjects.getState().activeRoot).toBe("/c/3");
    await useProjects.getState().close("/c/3");
    expect(useProjects.getState().activeRoot).toBe("/c/1");
    expect(Object.keys(useProjects.getState().items)).toEqual(["/c/1"]);
  });

  it.each([
    {
      name: "a shown workspace parked meanwhile loses the root from its parked list, the newly shown one untouched",
      root: "/m/3",
      group: undefined,
      swap: () => useProjects.getState().swapGroups("W", "other"),
      answer: true,
      after: {
        shownGroup: "other",
        order: [],
        activeRoot: null,
        parkedBy: { W: { order: ["/m/2"], activeRoot: "/m/2" }, G: { order: ["/m/g"], activeRoot: "/m/g" } },
      },
      removed: [["/m/3", "W", "/m/2"]],
    },
    {
      name: "a parked workspace shown meanwhile loses the root from the shown list",
      root: "/m/g",
      group: "G",
      swap: () => useProjects.getState().swapGroups("W", "G"),
      answer: true,
      after: { shownGroup: "G", order: [], activeRoot: null, parkedBy: { W: { order: ["/m/2", "/m/3"], activeRoot: "/m/3" } } },
      removed: [["/m/g", null, null]],
    },
    {
      name: "a workspace no longer mounted answers false and changes nothing",
      root: "/m/3",
      group: undefined,
      swap: () => useProjects.getState().swapGroups(null, "G"),
      answer: false,
      after: { shownGroup: "G", order: ["/m/g"], activeRoot: "/m/g", parkedBy: {} },
      removed: [],
    },
  ])("removing a root while its boards close: $name", async ({ root, group, swap, answer, after, removed }) => {
    useProjects.getState().swapGroups(null, "W");
    await useProjects.getState().addProject("/m/2");
    await useProjects.getState().addProject("/m/3");
    await useProjects.getState().addProject("/m/g", { group: "G" });
    await settle();
    let release!: () => void;
    const held = new Promise<boolean>((r) => (release = () => r(true)));
    let closes = 0;
    const off = provide("boardHooks", { closeBoardsOf: () => (closes++ === 0 ? held : Promise.resolve(true)) });
    const told: unknown[] = [];
    setProjectHooks({ removed: (...args) => void told.push(args) });
    try {
      const removal = useProjects.getState().removeProject(root, { group, internal: true });
      await settle();
      expect(closes).toBe(1);
      swap();
      release();
      expect(await removal).toBe(answer);
    } finally {
      off();
      setProjectHooks({});
    }
    const s = useProjects.getState();
    expect({ shownGroup: s.shownGroup, order: s.order, activeRoot: s.activeRoot, parkedBy: s.parkedBy }).toEqual(after);
    expect(told).toEqual(removed);
    expect(s.items[root] !== undefined).toBe(!answer);
  });

  it("follows files changed outside: a new file appears and a removed one goes", async () => {
    const root = (await useProjects.getState().addProject("/f/a"))!;
    await settle();
    mem.files(root).set("notes.md", "new");
    mem.emitExternal({ root, paths: ["notes.md"] });
    await vi.advanceTimersByTimeAsync(160);
    expect(paths(root)).toContain("notes.md");
    mem.files(root).delete("README.md");
    mem.emitExternal({ root, paths: ["README.md"] });
    await vi.advanceTimersByTimeAsync(10);
    expect(paths(root)).not.toContain("README.md");
  });

  it("a rescan without changed paths lists the project again after the plain refresh delay, deep", async () => {
    const root = (await useProjects.getState().addProject("/f/r"))!;
    await settle();
    const list = vi.spyOn(mem, "projectList");
    mem.files(root).set("deep/new.md", "x");
    mem.emitExternal({ root, paths: [], rescan: true });
    await vi.advanceTimersByTimeAsync(140);
    expect(list).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(20);
    expect(list).toHaveBeenCalled();
    list.mockRestore();
  });

  it("a change from this window to listed files lists nothing again", async () => {
    const root = (await useProjects.getState().addProject("/f/b"))!;
    await settle();
    const list = vi.spyOn(mem, "projectList");
    mem.emitExternal({ root, paths: ["README.md"], origin: "w1" });
    await vi.advanceTimersByTimeAsync(400);
    expect(list).not.toHaveBeenCalled();
  });

  it("whenRefreshed settles once the listing running or waiting now has ended, with what it found", async () => {
    const root = (await useProjects.getState().addProject("/w/r"))!;
    await settle();
    let idle = false;
    void whenRefreshed(root).then(() => (idle = true));
    await settle();
    expect(idle).toBe(true);
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const real = mem.projectList.bind(mem);
    const list = vi.spyOn(mem, "projectList").mockImplementation(async (r) => {
      await gate;
      return real(r);
    });
    mem.files(root).set("later.md", "x");
    void useProjects.getState().refresh(root);
    void useProjects.getState().refresh(root);
    let done = false;
    void whenRefreshed(root).then(() => (done = true));
    await settle();
    expect(done).toBe(false);
    release();
    await settle();
    expect(done).toBe(true);
    expect(paths(root)).toContain("later.md");
    list.mockRestore();
  });

  it("ignores a change to a root it does not show, but remembers that live updates are off", async () => {
    mem.emitExternal({ root: "/later", paths: [], unwatched: "too many folders" });
    await useProjects.getState().addProject("/later");
    expect(useUi.getState().toasts.at(-1)?.message).toBe(
      "Live updates are off for later: changes made outside kivo show after Refresh. (too many folders)",
    );
  });

  it("expands a lazy ignored folder by listing it, and remembers the expansion", async () => {
    const root = (await useProjects.getState().addProject("/e/x"))!;
    await settle();
    useProjects.getState().toggleExpanded(root, "build", true);
    await settle();
    expect(paths(root)).toContain("build/out.js!");
    expect(paths(root)).toContain("build/!");
    expect(JSON.parse(localStorage.getItem(`kivo.expanded:${root}`)!)).toEqual({ build: true });
  });

  it("closes a lazy folder again when its listing fails, so it does not stay on Loading…", async () => {
    const root = (await useProjects.getState().addProject("/e/fail"))!;
    await settle();
    const listDir = vi.spyOn(mem, "listDir").mockRejectedValueOnce(new Error("Permission denied"));
    try {
      useProjects.getState().toggleExpanded(root, "build", true);
      await settle();
    } finally {
      listDir.mockRestore();
    }
    expect(paths(root)).toContain("build/…!");
    expect(useProjects.getState().items[root]!.expanded.build).toBeUndefined();
    expect(JSON.parse(localStorage.getItem(`kivo.expanded:${root}`)!)).toEqual({});
  });

  it("creates a board and refuses an existing name", async () => {
    const root = (await useProjects.getState().addProject("/b/x"))!;
    await settle();
    expect(await useProjects.getState().createCanvas(root, " plans/q3 ")).toBe("plans/q3.canvas");
    expect(mem.files(root).get("plans/q3.canvas")).toBe('{\n  "nodes": [],\n  "edges": []\n}\n');
    expect(await useProjects.getState().createCanvas(root, "plans/q3.canvas")).toBeNull();
    expect(useUi.getState().toasts.at(-1)?.message).toBe("plans/q3.canvas already exists");
    // A name that already carries the extension, in any letter case, gets no second one.
    expect(await useProjects.getState().createCanvas(root, "plans/Q4.CANVAS")).toBe("plans/Q4.CANVAS");
    expect(mem.files(root).has("plans/Q4.CANVAS.canvas")).toBe(false);
  });

  it("writes the sample's files, keeps one that is already there, and shows the sample board", async () => {
    const { SAMPLE_ENTRY, SAMPLE_FILES } = await import("../preview/sample");
    const root = (await useProjects.getState().addProject("/s/x"))!;
    await settle();
    const mine = Object.keys(SAMPLE_FILES).find((p) => p !== SAMPLE_ENTRY)!;
    await mem.writeText(root, mine, "mine\n");
    const shown: [string, string][] = [];
    const off = provide("boardHooks", { showBoard: (r: string, b: string) => void shown.push([r, b]) });
    try {
      expect(await useProjects.getState().createSample(root)).toBe(true);
    } finally {
      off();
    }
    for (const [path, text] of Object.entries(SAMPLE_FILES)) expect(mem.files(root).get(path)).toBe(path === mine ? "mine\n" : text);
    expect(shown).toEqual([[root, SAMPLE_ENTRY]]);
    expect(useProjects.getState().items[root]!.expanded["kivo-sample"]).toBe(true);
  });

  it("has the board panes forget a path before it goes to the Trash", async () => {
    const root = (await useProjects.getState().addProject("/t/order"))!;
    await settle();
    const seen: string[] = [];
    const trash = vi.spyOn(mem, "trash").mockImplementationOnce(async () => void seen.push("trash"));
    const off = provide("boardHooks", { pathRemoved: (_r: string, p: string) => void seen.push(`forget ${p}`) });
    try {
      expect(await useProjects.getState().trashPath(root, "src")).toBe(true);
    } finally {
      off();
      trash.mockRestore();
    }
    expect(seen).toEqual(["forget src", "trash"]);
  });

  it.each([
    ["with the stage's hook, only the stage", true, ["stage /a/2"]],
    ["without hooks, the board panes", false, ["panes /a/2"]],
  ])("tells an activation %s", async (_n, hooked, told) => {
    await useProjects.getState().addProject("/a/1");
    await useProjects.getState().addProject("/a/2", { activate: false });
    await settle();
    const seen: string[] = [];
    if (hooked) setProjectHooks({ activated: (r) => void seen.push(`stage ${r}`) });
    const off = provide("boardHooks", { projectActivated: (r: string) => void seen.push(`panes ${r}`) });
    try {
      useProjects.getState().activate("/a/2");
    } finally {
      off();
      setProjectHooks({});
    }
    expect(useProjects.getState().activeRoot).toBe("/a/2");
    expect(seen).toEqual(told);
  });

  it("shows the shallowest board first, ties going by the paths' code units", async () => {
    const files = mem.files("/b/ties");
    files.delete("board.canvas");
    for (const p of ["deep/A.canvas", "b.canvas", "B.canvas", "a.canvas"]) files.set(p, "{}");
    const shown: (string | null)[] = [];
    const off = provide("boardHooks", { defaultBoardShown: (_r: string, b: string | null) => void shown.push(b) });
    try {
      await useProjects.getState().addProject("/b/ties");
      await settle();
    } finally {
      off();
    }
    expect(shown).toEqual(["B.canvas"]);
  });

  it.each([
    ["a board whose extension is upper case", ["README.md", "Plan.CANVAS"], "Plan.CANVAS"],
    ["the shallowest board, whatever its extension's case", ["deep/a.canvas", "Top.Canvas"], "Top.Canvas"],
    ["no board when only the name holds the extension", ["notes.canvas.md", "canvas"], null],
  ])("shows %s first", async (_name, listed, first) => {
    const root = `/b/case-${listed.length}-${String(first)}`;
    const files = mem.files(root);
    files.delete("board.canvas");
    for (const p of listed) files.set(p, "{}");
    const shown: (string | null)[] = [];
    const off = provide("boardHooks", { defaultBoardShown: (_r: string, b: string | null) => void shown.push(b) });
    try {
      await useProjects.getState().addProject(root);
      await settle();
    } finally {
      off();
    }
    expect(shown).toEqual([first]);
  });

  it("moves a file to the trash with a notice", async () => {
    const root = (await useProjects.getState().addProject("/t/x"))!;
    await settle();
    expect(await useProjects.getState().trashPath(root, "src")).toBe(true);
    expect(paths(root).some((p) => p.startsWith("src"))).toBe(false);
    expect(useUi.getState().toasts.at(-1)?.message).toBe("Moved src to Trash");
  });
});

describe("file text cache", () => {
  it("reads a file once for two readers and reloads it after an invalidation", async () => {
    const read = vi.spyOn(mem, "readText");
    const [a, b] = await Promise.all([readTextCached("/k", "README.md"), readTextCached("/k", "README.md")]);
    expect(a).toBe("# hi\n");
    expect(b).toBe(a);
    expect(read).toHaveBeenCalledTimes(1);
    mem.files("/k").set("src/a.ts", "changed");
    await readTextCached("/k", "src/a.ts");
    fileTextCache.invalidate("/k", ["src"]);
    expect(read).toHaveBeenCalledTimes(3);
  });

  it("keeps a read failure as the error text", async () => {
    await expect(readTextCached("/k", "none.md")).rejects.toThrow("File not found: none.md");
  });
});

describe("colorFor", () => {
  it("is one of the eight project colours and stable", () => {
    expect(colorFor("/home/u/p")).toBe(colorFor("/home/u/p"));
    expect(colorFor("")).toBe("#19b5b0");
  });
});

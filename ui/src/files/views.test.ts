import { beforeEach, describe, expect, it, onTestFinished } from "vitest";
import { installFiles } from "./boot";
import { freshStage } from "../shell/stage/fixtures";
import { stageViewIds, useStage } from "../shell/stage/store";
import { setPreviewFactory } from "../native";
import { createMemoryBackend } from "../shell/preview";
import { useProjects } from "../shell/stores/projects";
import { getPref, setPref } from "./prefs";
import type { FileTarget } from "./target";
import { closeFileIn, filesViewKey, openFileBeside, openFileFromTree, openFileIn, routeFileTarget, shownFilesViews, takeFileFocus, targetOf, untitledOf } from "./views";
import { setCommandHooks } from "../shell/commands/hooks";
import { filesArea } from "./area";
import { useUi } from "../shell/stores/ui";

// The page's back end is the in-memory one; each opened project holds these files.
const mem = createMemoryBackend({ "docs/one.md": "# One\n", "readme.md": "hi\n" }, { label: "w1" });
setPreviewFactory(() => mem);

const file = (root: string, path: string): FileTarget => ({ kind: "file", root, path, canvas: null });
const stateOf = (id: string) => useStage.getState().views[id]!.state as { byRoot?: Record<string, FileTarget | null>; untitled?: string | null };

beforeEach(() => {
  freshStage();
  useProjects.setState({ activeRoot: "/a" });
});

function filesView(): string {
  const id = useStage.getState().addView("files")!;
  expect(id).toBeTruthy();
  return id;
}

describe("files view state", () => {
  it.each([
    // [what the view shows first, open options, untitled after]
    ["untitled u1", {}, null],
    ["untitled u1", { keepUntitled: true }, "u1"],
  ] as const)("opening a file over %s with %o leaves untitled = %s", (_label, opts, untitledAfter) => {
    const v = filesView();
    useStage.getState().setViewState(v, { untitled: "u1" });
    openFileIn(v, file("/b", "src/x.ts"), opts);
    expect(stateOf(v).byRoot?.["/b"]).toEqual(file("/b", "src/x.ts"));
    expect(untitledOf(v)).toBe(untitledAfter);
    // The view now looks at the target's project, so the target is its current one.
    expect(useStage.getState().views[v]!.root).toBe("/b");
    expect(targetOf(v)).toEqual(file("/b", "src/x.ts"));
  });

  it("keeps one target per project and shows the one of its root, else the active project", () => {
    const v = filesView();
    openFileIn(v, file("/a", "one.md"));
    openFileIn(v, file("/b", "two.md"));
    expect(stateOf(v).byRoot).toEqual({ "/a": file("/a", "one.md"), "/b": file("/b", "two.md") });
    expect(targetOf(v)?.path).toBe("two.md");
    useStage.getState().setRoot(v, null);
    expect(targetOf(v)?.path).toBe("one.md");
  });

  it("closing clears the untitled text first, then the current project's file only", () => {
    const v = filesView();
    openFileIn(v, file("/a", "one.md"));
    openFileIn(v, file("/b", "two.md"));
    useStage.getState().setViewState(v, { untitled: "u9" });
    closeFileIn(v);
    expect(untitledOf(v)).toBeNull();
    expect(targetOf(v)?.path).toBe("two.md");
    closeFileIn(v);
    expect(stateOf(v).byRoot).toEqual({ "/a": file("/a", "one.md"), "/b": null });
  });

  it("opens a file beside a view in a new files view to its right, showing only that file", () => {
    const v = filesView();
    const beside = openFileBeside(file("/b", "z.txt"), v)!;
    expect(beside).toBeTruthy();
    expect(beside).not.toBe(v);
    expect(stageViewIds(useStage.getState())).toContain(beside);
    expect(stateOf(beside).byRoot).toEqual({ "/b": file("/b", "z.txt") });
    expect(useStage.getState().views[beside]!.root).toBe("/b");
    const order = stageViewIds(useStage.getState());
    expect(order.indexOf(v)).toBeLessThan(order.indexOf(beside));
  });

  it("routes a target to the first shown files view, focused first; none shown reports false", () => {
    expect(routeFileTarget(file("/a", "r.md"))).toBe(false);
    const v1 = filesView();
    const v2 = filesView();
    useStage.getState().focus(v1);
    expect(shownFilesViews()[0]).toBe(v1);
    expect(routeFileTarget(file("/a", "r.md"))).toBe(true);
    expect(targetOf(v1)?.path).toBe("r.md");
    expect(targetOf(v2)).toBeNull();
  });

  it.each([
    // [the focus, which view becomes visible, who shows the file after, focus cleared]
    ["a file", "first", "first", true],
    ["a file", "second", null, false],
    ["a card", "first", null, false],
  ] as const)("a files view becoming visible with %s as the focus, the %s view: shown by %s", (what, which, shownBy, cleared) => {
    const first = filesView();
    const second = filesView();
    useStage.getState().focus(first);
    useStage.getState().setViewState(first, { untitled: "u1" });
    const focus = what === "a file" ? { kind: "file" as const, root: "/b", path: "src/x.ts", canvas: "/b//plan.canvas" } : { kind: "node" as const, board: "/b//plan.canvas", nodeId: "n1" };
    useUi.getState().setFocus(focus);
    const view = which === "first" ? first : second;
    expect(takeFileFocus(view)).toBe(shownBy !== null);
    expect(useUi.getState().focus).toEqual(cleared ? null : focus);
    for (const v of [first, second]) expect(targetOf(v)).toEqual(shownBy === "first" && v === first ? { kind: "file", root: "/b", path: "src/x.ts", canvas: "/b//plan.canvas" } : null);
    // The untitled text the view showed is kept.
    expect(untitledOf(first)).toBe("u1");
  });

  it("keys viewer preferences by view and file", () => {
    expect(filesViewKey("v7", { root: "/r", path: "a/b.txt" })).toBe("v7|file:/r:a/b.txt");
  });

  it("drops a files view's viewer preferences when the view is deleted, and only its own", () => {
    // The files area follows the views while it is installed.
    const uninstall = installFiles();
    onTestFinished(uninstall);
    const v = filesView();
    const w = filesView();
    const key = (id: string) => filesViewKey(id, { root: "/a", path: "p.svg" });
    setPref(key(v), { zoom: 2 });
    setPref(key(w), { zoom: 3 });
    useStage.getState().closeView(v);
    expect(useStage.getState().views[v]).toBeUndefined();
    expect(getPref(key(v))).toBeUndefined();
    expect(getPref(key(w))).toEqual({ zoom: 3 });
  });

  it("follows a rename shown in two views and lets go when the folder goes to the Trash or the project closes, with no view drawn", async () => {
    // Installed as the window loads the files area; no files view is mounted here.
    const off = filesArea.install();
    try {
      const a = (await useProjects.getState().open("/pa"))!;
      const b = (await useProjects.getState().open("/pb"))!;
      const v = filesView();
      const w = filesView();
      for (const id of [v, w]) openFileIn(id, file(a, "docs/one.md"));
      openFileIn(w, file(b, "docs/one.md"));
      expect(await useProjects.getState().renamePath(a, "docs/one.md", "docs/two.md", { quiet: true })).toBe(true);
      expect(stateOf(v).byRoot?.[a]?.path).toBe("docs/two.md");
      expect(stateOf(w).byRoot?.[a]?.path).toBe("docs/two.md");
      // Another project's target with the same path stays.
      expect(stateOf(w).byRoot?.[b]?.path).toBe("docs/one.md");
      expect(await useProjects.getState().trashPath(a, "docs", { quiet: true })).toBe(true);
      expect(stateOf(v).byRoot?.[a]).toBeNull();
      expect(stateOf(w).byRoot?.[a]).toBeNull();
      expect(stateOf(w).byRoot?.[b]?.path).toBe("docs/one.md");
      await useProjects.getState().close(b);
      expect(stateOf(w).byRoot?.[b]).toBeNull();
    } finally {
      off();
    }
  });
});

describe("opening a row of the tree", () => {
  const hooksWith = (board: { root: string; board: string } | null, cards: Record<string, string> = {}) => {
    const asked: unknown[][] = [];
    const off = setCommandHooks({
      shownBoard: () => (board ? { pane: "b1", root: board.root, board: board.board, trail: [], ready: true } : null),
      fileCardOnBoard: (key, path) => cards[`${key}|${path}`] ?? null,
      navigateBoard: (...a) => void asked.push(["navigate", ...a]),
      openBoardBeside: (...a) => void asked.push(["beside", ...a]),
    });
    onTestFinished(off);
    return asked;
  };

  it("opens a board in the board pane, or beside the view; a folder opens nothing", () => {
    const asked = hooksWith(null);
    const v = filesView();
    expect(openFileFromTree("/a", { path: "plans/map.canvas", isDir: false }, v)).toBe(true);
    expect(openFileFromTree("/a", { path: "plans/map.canvas", isDir: false }, v, { beside: true })).toBe(true);
    expect(openFileFromTree("/a", { path: "plans", isDir: true }, v)).toBe(false);
    expect(asked).toEqual([["navigate", "/a", "plans/map.canvas"], ["beside", "/a", "plans/map.canvas", v]]);
    expect(targetOf(v)).toBeNull();
  });

  it.each([
    // [the board shown in the pane, cards on it, the board the target keeps, the card selected]
    ["no board", null, {}, null, []],
    ["a board of another project", { root: "/b", board: "main.canvas" }, {}, null, []],
    ["a board of the project without a card", { root: "/a", board: "main.canvas" }, {}, "/a//main.canvas", []],
    ["a board of the project with its card", { root: "/a", board: "main.canvas" }, { "/a//main.canvas|docs/one.md": "card7" }, "/a//main.canvas", ["card7"]],
  ] as const)("with %s, a file opens in the view seen from the board", (_what, board, cards, canvas, selected) => {
    hooksWith(board, cards);
    useUi.getState().setSelection({ nodes: [], edges: [] });
    const v = filesView();
    openFileFromTree("/a", { path: "docs/one.md", isDir: false }, v);
    expect(targetOf(v)).toEqual({ kind: "file", root: "/a", path: "docs/one.md", canvas });
    expect(useUi.getState().selection.nodes).toEqual(selected);
  });

  it("opens a file beside the view in a new files view, and as the focus when the view is gone", () => {
    hooksWith(null);
    const v = filesView();
    openFileFromTree("/a", { path: "readme.md", isDir: false }, v, { beside: true });
    const others = stageViewIds(useStage.getState()).filter((id) => id !== v && useStage.getState().views[id]?.app === "files");
    expect(others).toHaveLength(1);
    expect(targetOf(others[0]!)).toEqual(file("/a", "readme.md"));
    expect(targetOf(v)).toBeNull();
    openFileFromTree("/a", { path: "readme.md", isDir: false }, "gone");
    expect(useUi.getState().focus).toEqual(file("/a", "readme.md"));
  });
});

describe("the activity marks of files views", () => {
  // The files area as the window installs it: its matcher is the one the marks ask.
  beforeEach(async () => {
    const { filesArea } = await import("./area");
    onTestFinished(filesArea.install());
  });

  it("mark the view whose selected file for its project is the target, else the views of that project", async () => {
    const { fileShown, marksView } = await import("../shell/activityViews");
    const { fileTarget } = await import("../shell/stores/activity");
    const shows = filesView();
    openFileIn(shows, file("/a", "docs/one.md"));
    const same = filesView();
    openFileIn(same, file("/a", "readme.md"));
    const other = filesView();
    openFileIn(other, file("/b", "docs/one.md"));
    const cases: [string, ReturnType<typeof fileTarget>, string[]][] = [
      ["the file by its path in the project", fileTarget("/a", "docs/one.md"), [shows]],
      ["the file by its full path", fileTarget("/a", "/a/docs/one.md"), [shows]],
      ["a file no view shows: the views of its project", fileTarget("/a", "src/new.ts"), [shows, same]],
      ["a file of a project no view is on", fileTarget("/c", "docs/one.md"), []],
    ];
    for (const [what, target, want] of cases) {
      expect([shows, same, other].filter((id) => marksView(id, target)), what).toEqual(want);
    }
    expect(fileShown("/a", "docs/one.md")).toBe(true);
    expect(fileShown("/b", "docs/one.md")).toBe(true);
    expect(fileShown("/a", "readme.md")).toBe(true);
    expect(fileShown("/a", "src/new.ts")).toBe(false);
    // A closed file is no longer shown; the view stays on its project.
    closeFileIn(shows);
    expect(fileShown("/a", "docs/one.md")).toBe(false);
    expect(marksView(shows, fileTarget("/a", "docs/one.md"))).toBe(true);
  });

  it("read a view without a project of its own on the active project", async () => {
    const { fileShown } = await import("../shell/activityViews");
    const v = filesView();
    useStage.getState().setViewState(v, { byRoot: { "/a": file("/a", "readme.md"), "/b": file("/b", "docs/one.md") } });
    expect(useStage.getState().views[v]!.root).toBeNull();
    expect(fileShown("/a", "readme.md")).toBe(true);
    expect(fileShown("/b", "docs/one.md")).toBe(false);
    useProjects.setState({ activeRoot: "/b" });
    expect(fileShown("/a", "readme.md")).toBe(false);
    expect(fileShown("/b", "docs/one.md")).toBe(true);
  });
});

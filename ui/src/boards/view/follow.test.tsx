import { render, waitFor } from "@testing-library/react";
import BoardsApp from "./BoardsApp";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { useBoardCameras, useBoardDocs } from "../store";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { resetProjects, useProjects } from "../../shell/stores/projects";
import { freshStage } from "../../shell/stage/fixtures";
import { followOutsideChange, movedPath } from "./follow";
import { navigate, resetBoardPanes, useBoardPanes } from "./paneStore";
import { wireBoards } from "./wire";
import { targetBoardsView } from "./panes";
import { useStage } from "../../shell/stage/store";
import { takeDefaultBoard } from "./defaultOnce";
import { useUi } from "../../shell/stores/ui";

const files = {
  "plans/a.canvas": '{"nodes":[],"edges":[]}',
  "plans/sub/b.canvas": '{"nodes":[],"edges":[]}',
  "c.canvas": '{"nodes":[],"edges":[]}',
  "notes.md": "# n\n",
};
// The facade keeps the first backend it is given; each test opens a project of its own.
const mem = createMemoryBackend(files, { label: "main" });
setPreviewFactory(() => mem);

const pane = () => useBoardPanes.getState().panes.boards!;

let n = 0;
let P = "/p0";

// The projects store forgets its hooks when reset; the boards are wired once, after it.
beforeAll(() => {
  resetProjects();
  wireBoards();
});

beforeEach(async () => {
  n += 1;
  P = `/p${n}`;
  freshStage();
  resetBoardPanes();
  await useProjects.getState().addProject(P);
  navigate({ root: P, board: "c.canvas", trail: [] }, { pane: "boards" });
  navigate({ root: P, board: "plans/a.canvas", trail: [] }, { pane: "boards" });
});

describe("where a moved path goes", () => {
  it.each([
    ["plans", "ideas", "plans/a.canvas", "ideas/a.canvas"],
    ["plans", "ideas", "plans", "ideas"],
    ["plans", "ideas", "plansx/a.canvas", "plansx/a.canvas"],
    ["c.canvas", "d.canvas", "c.canvas", "d.canvas"],
    ["c.canvas", "d.canvas", "plans/a.canvas", "plans/a.canvas"],
  ])("%s -> %s moves %s to %s", (from, to, path, want) => {
    expect(movedPath(from, to)(path)).toBe(want);
  });
});

describe("board panes follow moves and removals made outside the boards tree", () => {
  it("a folder renamed in the files view takes the shown board, the history and the last board along", async () => {
    expect(await useProjects.getState().renamePath(P, "plans", "ideas")).toBe(true);
    expect(pane()).toMatchObject({ root: P, board: "ideas/a.canvas" });
    expect(pane().back.map((l) => l.board)).toEqual(["c.canvas"]);
    expect(useBoardPanes.getState().lastBoard[P]).toBe("ideas/a.canvas");
  });

  it("a board moved to the Trash in the files view leaves its pane on the project with no board", async () => {
    expect(await useProjects.getState().trashPath(P, "plans/a.canvas", { quiet: true })).toBe(true);
    expect(pane()).toMatchObject({ root: P, board: null, trail: [] });
    expect(useBoardPanes.getState().lastBoard[P]).toBeUndefined();
  });

  it("a board renamed by another program is followed when the change brings exactly one new board", async () => {
    await mem.rename(P, "plans/a.canvas", "plans/renamed.canvas");
    await followOutsideChange(P, ["plans/a.canvas", "plans/renamed.canvas"]);
    expect(pane().board).toBe("plans/renamed.canvas");
  });

  it("a board deleted by another program leaves the pane without a board; a history entry of it goes", async () => {
    await mem.trash(P, "plans/a.canvas");
    await followOutsideChange(P, ["plans/a.canvas"]);
    expect(pane()).toMatchObject({ root: P, board: null });
    await mem.trash(P, "c.canvas");
    await followOutsideChange(P, null);
    expect(pane().back).toEqual([]);
  });

  it("a pane that let go of a deleted board does not take the project's first board again", async () => {
    const other = `${P}-other`;
    await useProjects.getState().addProject(other, { activate: false });
    await mem.trash(P, "plans/a.canvas");
    await followOutsideChange(P, ["plans/a.canvas"]);
    expect(pane()).toMatchObject({ root: P, board: null });
    // The listing may still name the deleted board; the emptied pane keeps no board either way.
    expect(takeDefaultBoard("boards", P)).toBe(false);
    // A project this view never showed a board of gets its first board, once.
    expect(takeDefaultBoard("boards", other)).toBe(true);
    expect(takeDefaultBoard("boards", other)).toBe(false);
  });

  it("the emptied boards view stays on the project without a board while its listing still names boards", async () => {
    await mem.trash(P, "plans/a.canvas");
    await followOutsideChange(P, ["plans/a.canvas"]);
    expect(useProjects.getState().items[P]!.files.some((f) => f.path === "c.canvas")).toBe(true);
    const view = render(<BoardsApp viewId="boards" visible />);
    try {
      await waitFor(() => expect(view.getByLabelText("Empty pane")).toBeTruthy());
      await new Promise((r) => setTimeout(r, 50));
      expect(pane()).toMatchObject({ root: P, board: null });
    } finally {
      view.unmount();
    }
  });

  it("two new boards in one change are not guessed at: the old one counts as gone", async () => {
    await mem.rename(P, "plans/a.canvas", "plans/x.canvas");
    await mem.writeText(P, "plans/y.canvas", '{"nodes":[],"edges":[]}');
    await followOutsideChange(P, ["plans/a.canvas", "plans/x.canvas", "plans/y.canvas"]);
    expect(pane().board).toBeNull();
  });

  it("a change that leaves the shown board in place changes nothing", async () => {
    const before = pane();
    await followOutsideChange(P, ["plans/a.canvas", "notes.md"]);
    expect(pane()).toBe(before);
  });
});

describe("the file focus follows its file", () => {
  it.each([
    ["a renamed folder moves it", () => useProjects.getState().renamePath(P, "plans", "ideas"), { path: "ideas/sub/b.canvas", canvas: "ideas/a.canvas" }],
    ["a trashed folder clears it", () => useProjects.getState().trashPath(P, "plans", { quiet: true }), null],
    ["a trashed other file leaves it", () => useProjects.getState().trashPath(P, "notes.md", { quiet: true }), { path: "plans/sub/b.canvas", canvas: "plans/a.canvas" }],
  ])("%s", async (_n, act, want) => {
    useUi.getState().setFocus({ kind: "file", root: P, path: "plans/sub/b.canvas", canvas: "plans/a.canvas" });
    await act();
    const f = useUi.getState().focus;
    if (want === null) expect(f).toBeNull();
    else expect(f).toMatchObject({ kind: "file", root: P, ...want });
  });
});

describe("a board with unsaved changes moved in the files view", () => {
  it("is saved before the move and does not come back at its old place", async () => {
    await waitFor(() => expect(useBoardDocs.getState().docs[`${P}//plans/a.canvas`]?.status).toBe("ready"));
    const changed = useBoardDocs.getState().apply(`${P}//plans/a.canvas`, (d) => ({ ...d, nodes: [...d.nodes, { id: "n1", type: "text", text: "kept", x: 0, y: 0, width: 100, height: 60 }] as typeof d.nodes }));
    expect(changed).toBe(true);
    expect(await useProjects.getState().renamePath(P, "plans", "ideas")).toBe(true);
    expect(await mem.readText(P, "ideas/a.canvas")).toContain('"kept"');
    expect(await mem.exists(P, "plans/a.canvas")).toBe(false);
    expect(pane().board).toBe("ideas/a.canvas");
    await new Promise((r) => setTimeout(r, 50));
    expect(await mem.exists(P, "plans/a.canvas")).toBe(false);
  });
});

describe("an open board whose folder is renamed in the files view", () => {
  it("stays open under its new path with its undo history and camera", async () => {
    const from = `${P}//plans/a.canvas`;
    const to = `${P}//ideas/a.canvas`;
    await waitFor(() => expect(useBoardDocs.getState().docs[from]?.status).toBe("ready"));
    useBoardDocs.getState().apply(from, (d) => ({ ...d, nodes: [...d.nodes, { id: "n2", type: "text", text: "undoable", x: 0, y: 0, width: 100, height: 60 }] as typeof d.nodes }));
    useBoardCameras.getState().setCamera(from, { x: 120, y: -40, zoom: 1.5 });
    expect(await useProjects.getState().renamePath(P, "plans", "ideas")).toBe(true);
    const docs = useBoardDocs.getState().docs;
    expect(docs[from]).toBeUndefined();
    expect(docs[to]?.past.length).toBe(1);
    expect(docs[to]?.rel).toBe("ideas/a.canvas");
    expect(useBoardCameras.getState().cameras[to]).toMatchObject({ x: 120, y: -40, zoom: 1.5 });
    // What was saved before the move is on disk at the new place, and undo still works there.
    expect(await mem.readText(P, "ideas/a.canvas")).toContain('"undoable"');
    useBoardDocs.getState().undo(to);
    expect(useBoardDocs.getState().docs[to]?.data.nodes.some((n) => n.id === "n2")).toBe(false);
  });
});

describe("the active pane when another workspace comes on stage", () => {
  const leafOf = (id: string) => ({ kind: "view", view: id, size: 1 });
  const rowOf = (...ids: string[]) => ({ kind: "split", dir: "row", size: 1, children: ids.map(leafOf) });
  const views = (ids: [string, string][]) => Object.fromEntries(ids.map(([id, app]) => [id, { id, app, root: P, pinned: false, state: {} }]));

  // The shown workspace "a" has the boards view "boards"; "b" is parked with the given views.
  const parkB = (ids: [string, string][], focused: string) => {
    const s = useStage.getState();
    s.swapTo("a");
    const now = useStage.getState();
    const tree = rowOf(...ids.map(([id]) => id));
    useStage.getState().replaceAll({
      ...now,
      views: { ...now.views, ...views(ids) },
      viewWs: { ...now.viewWs, ...Object.fromEntries(ids.map(([id]) => [id, "b"])) },
      parked: { ...now.parked, b: { tree, focused, mru: [focused, ...ids.map(([id]) => id).filter((id) => id !== focused)], maximized: null, panel: null, mode: "fit", scroll: { x: 0, y: 0 }, canvas: null, far: {} } },
    } as never);
  };

  it.each([
    ["its focused boards view", [["boards#2", "boards"], ["files", "files"]], "boards#2", "boards#2"],
    ["its boards view when another view is focused", [["files", "files"], ["boards#3", "boards"]], "files", "boards#3"],
    ["no pane when it has no boards view", [["files", "files"]], "files", ""],
  ] as [string, [string, string][], string, string][])("becomes %s", (_what, ids, focused, want) => {
    expect(useBoardPanes.getState().activePane).toBe("boards");
    parkB(ids, focused);
    useStage.getState().swapTo("b");
    expect(useBoardPanes.getState().activePane).toBe(want);
    // A board never opens in the parked workspace's view.
    expect(targetBoardsView()).toBe(want === "" ? null : want);
  });
});

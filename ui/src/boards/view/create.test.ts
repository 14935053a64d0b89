import { describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { useProjects } from "../../shell/stores/projects";
import { boardKey } from "../doc";
import { useBoardDocs } from "../store";
import { boardViewActions } from "./actions";
import { boardToolActions } from "./toolActions";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";

// The board tools read their project as every agent action does, among the window's workspaces.
provideWindowWorkspaces();

const mem = createMemoryBackend({ "README.md": "# hi\n" }, { label: "w1" });
setPreviewFactory(() => mem);

const run = (id: string, args: Record<string, unknown>) =>
  boardViewActions().find((a) => a.id === id)!.run(args, { afterAnswer: () => {}, undoable: () => "" } as never);

describe("boards whose extension is written in capitals", () => {
  it("are listed, and named as they are", async () => {
    const root = "/caps";
    useProjects.setState((s) => ({ items: { ...s.items, [root]: { files: [{ path: "Odd.CANVAS", isDir: false }, { path: "notes.md", isDir: false }] } as never } }));
    expect((run("board.list", { root }) as { boards: string[] }).boards).toEqual(["Odd.CANVAS"]);
    await expect(run("board.rename", { root, board: "Gone.CANVAS", name: "x" })).rejects.toThrow("no board Gone.CANVAS in /caps (board.list lists them)");
  });
});

describe("board.create", () => {
  it("answers once the file is made, and the board actions know the board while the tree has not listed it yet", async () => {
    const root = "/made";
    let listed = () => {};
    const refresh = useProjects.getState().refresh;
    useProjects.setState((s) => ({
      items: { ...s.items, [root]: { files: [{ path: "README.md", isDir: false }] } as never },
      refresh: () => new Promise<void>((resolve) => (listed = resolve)),
    }));
    try {
      // The answer says what the call did not: the board's own path here, its project being the one given.
      await expect(run("board.create", { root, path: "plan" })).resolves.toEqual({ board: "plan.canvas" });
      expect(JSON.parse(await mem.readText(root, "plan.canvas"))).toMatchObject({ nodes: [], edges: [] });
      expect((run("board.list", { root }) as { boards: string[] }).boards).toEqual(["plan.canvas"]);
      await expect(run("board.create", { root, path: "plan.canvas" })).rejects.toThrow("plan.canvas already exists");
      // A file there already that no listing holds is not written over either.
      await mem.writeText(root, "other.canvas", "{\"nodes\":[{\"id\":\"k\"}],\"edges\":[]}");
      await expect(run("board.create", { root, path: "other.canvas" })).rejects.toThrow("other.canvas already exists");
      expect(await mem.readText(root, "other.canvas")).toContain("\"k\"");
      // Once the listing has ended, the tree's own list is the one that counts.
      listed();
      await new Promise((r) => setTimeout(r, 0));
      expect((run("board.list", { root }) as { boards: string[] }).boards).toEqual([]);
      // Both named as they are: OK; the project left to the window: which one it was.
      await expect(run("board.create", { root, path: "map.canvas" })).resolves.toBeNull();
      useProjects.setState({ activeRoot: root });
      await expect(run("board.create", { path: "ideas.canvas" })).resolves.toEqual({ root });
    } finally {
      useProjects.setState({ refresh, activeRoot: null });
    }
  });

  it("leaves the board it made ready for the agent's next edit without reading it back, and shows it with its project's drawing", async () => {
    const root = "/ready";
    useProjects.setState((s) => ({ items: { ...s.items, [root]: { files: [] } as never }, refresh: () => Promise.resolve() }));
    const later: { step: () => void; project?: string }[] = [];
    const context = { afterAnswer: (step: () => void, project?: string) => later.push({ step, project }), undoable: () => "" } as never;
    await boardViewActions().find((a) => a.id === "board.create")!.run({ root, path: "map.canvas" }, context);
    // Its view is a step of the project's drawing, which may wait for the agent's next calls.
    expect(later.map((l) => l.project)).toEqual([root]);
    const key = boardKey(root, "map.canvas");
    expect(useBoardDocs.getState().docs[key]).toMatchObject({ status: "ready", dirty: false, data: { nodes: [], edges: [] } });
    const reads = vi.spyOn(mem, "readText");
    try {
      const edit = boardToolActions().find((a) => a.id === "board.edit")!;
      const ops = [{ op: "add_node", node: { id: "a", type: "text", text: "src/", x: 0, y: 0, width: 220, height: 60 } }];
      const answer = await edit.run({ root, board: "map.canvas", summary: "Map", ops }, context);
      expect(String(answer)).toMatch(/^Applied to map\.canvas: Map/);
      expect(reads).not.toHaveBeenCalled();
      for (const l of later.splice(0)) l.step();
      expect(useBoardDocs.getState().docs[key]!.data.nodes.map((n) => n.id)).toEqual(["a"]);
    } finally {
      reads.mockRestore();
    }
  });

  it("lets an edit go before its project is drawn only when nothing of the view comes into its answer", () => {
    const edit = boardToolActions().find((a) => a.id === "board.edit")!;
    const goesFirst = edit.beforeDrawing as (args: Record<string, unknown>, project: string) => boolean;
    const placed = { op: "add_node", node: { type: "text", text: "x", x: 0, y: 0 } };
    const unplaced = { op: "add_node", node: { type: "text", text: "x" } };
    const edge = { op: "add_edge", edge: { fromNode: "a", toNode: "b" } };
    const cases: [string, Record<string, unknown>, boolean][] = [
      ["placed cards and edges on a named board of the project", { root: "/p", board: "m.canvas", ops: [placed, edge] }, true],
      ["another project", { root: "/q", board: "m.canvas", ops: [placed] }, false],
      ["no root", { board: "m.canvas", ops: [placed] }, false],
      ["the board in focus", { root: "/p", ops: [placed] }, false],
      ["a card placed by the view", { root: "/p", board: "m.canvas", ops: [placed, unplaced] }, false],
      ["a Library item", { root: "/p", board: "m.canvas", ops: [{ op: "add_from_library", kind: "card", template: "note" }] }, false],
      ["no operations list", { root: "/p", board: "m.canvas", ops: "x" }, false],
    ];
    for (const [what, args, want] of cases) expect([what, goesFirst(args, "/p")]).toEqual([what, want]);
  });
});

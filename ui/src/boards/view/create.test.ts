import { describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { useProjects } from "../../shell/stores/projects";
import { boardViewActions } from "./actions";

const mem = createMemoryBackend({ "README.md": "# hi\n" }, { label: "w1" });
setPreviewFactory(() => mem);

const run = (id: string, args: Record<string, unknown>) =>
  boardViewActions().find((a) => a.id === id)!.run(args, { afterAnswer: () => {}, undoable: () => "" } as never);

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
});

import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { resetProjects, useProjects } from "../../shell/stores/projects";
import { freshStage } from "../../shell/stage/fixtures";
import { hasTrail } from "../names";
import { addPane, navigate, resetBoardPanes, useBoardPanes } from "./paneStore";
import { fillTrailFromTree } from "./trailFill";
import { wireBoards } from "./wire";

const fileCard = (id: string, file: string) => ({ id, type: "file", file, x: 0, y: 0, width: 200, height: 100 });
const board = (...nodes: object[]) => JSON.stringify({ nodes, edges: [] });

// a → sub/b → sub/deep/c; lone stands alone.
const files = {
  "a.canvas": board(fileCard("1", "sub/b.canvas")),
  "sub/b.canvas": board(fileCard("2", "sub/deep/c.canvas")),
  "sub/deep/c.canvas": board(),
  "lone.canvas": board(),
};
const mem = createMemoryBackend(files, { label: "trails" });
setPreviewFactory(() => mem);

let n = 0;
let P = "/t0";

beforeAll(() => {
  resetProjects();
  wireBoards();
});
beforeEach(async () => {
  n += 1;
  P = `/t${n}`;
  freshStage();
  resetBoardPanes();
  await useProjects.getState().addProject(P);
});

const trailOfPane = (id: string) => useBoardPanes.getState().panes[id]?.trail;

describe("filling a pane's trail from the board tree", () => {
  it.each([
    ["a board one level down", "sub/b.canvas", ["a.canvas"]],
    ["a board two levels down", "sub/deep/c.canvas", ["a.canvas", "sub/b.canvas"]],
    ["a top-level board", "lone.canvas", []],
  ])("gives %s the parents recorded for it", async (_what, shown, want) => {
    addPane("p1", { root: P, board: shown });
    expect(hasTrail(P, shown)).toBe(false);
    await fillTrailFromTree("p1", P, shown);
    expect(trailOfPane("p1")).toEqual(want);
    expect(hasTrail(P, shown)).toBe(true);
  });

  it("keeps the trail a pane already has", async () => {
    addPane("p1", { root: P, board: "sub/deep/c.canvas", trail: ["lone.canvas"] });
    await fillTrailFromTree("p1", P, "sub/deep/c.canvas");
    expect(trailOfPane("p1")).toEqual(["lone.canvas"]);
  });

  it("leaves a pane alone that moved to another board while the tree was read", async () => {
    addPane("p1", { root: P, board: "sub/b.canvas" });
    const filling = fillTrailFromTree("p1", P, "sub/b.canvas");
    navigate({ root: P, board: "sub/deep/c.canvas", trail: [] }, { pane: "p1" });
    await filling;
    expect(useBoardPanes.getState().panes.p1.board).toBe("sub/deep/c.canvas");
    expect(trailOfPane("p1")).toEqual([]);
  });

  it("shares one read of the tree between panes asking at the same time", async () => {
    addPane("p1", { root: P, board: "sub/b.canvas" });
    addPane("p2", { root: P, board: "sub/deep/c.canvas" });
    const reads: string[] = [];
    const readText = mem.readText.bind(mem);
    mem.readText = (root: string, path: string, o?: never) => {
      reads.push(path);
      return readText(root, path, o);
    };
    try {
      await Promise.all([fillTrailFromTree("p1", P, "sub/b.canvas"), fillTrailFromTree("p2", P, "sub/deep/c.canvas")]);
    } finally {
      mem.readText = readText;
    }
    expect(trailOfPane("p1")).toEqual(["a.canvas"]);
    expect(trailOfPane("p2")).toEqual(["a.canvas", "sub/b.canvas"]);
    expect(reads.filter((p) => p === "a.canvas")).toHaveLength(1);
  });
});

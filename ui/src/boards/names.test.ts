import { afterEach, describe, expect, it } from "vitest";
import { serializeBoard, type BoardNode } from "./doc";
import { configureBoards, resetBoardsEnv } from "./env";
import {
  RenameRefused,
  boardNameInput,
  boardsByFolder,
  buildBoardTree,
  cleanName,
  currentBoardName,
  hasTrail,
  invalidBoardName,
  isBundleBoard,
  mainBoardOf,
  parentBoardOf,
  readBoardTree,
  recordTrails,
  renameBoard,
  subBoardLinks,
  subBoardPath,
  trailInTree,
  trailOf,
} from "./names";
import { installMemoryBoards } from "./testFiles";

const listed = (...paths: string[]) => paths.map((path) => ({ path }));
const fileCard = (id: string, file: string): BoardNode => ({ id, type: "file", file, x: 0, y: 0, width: 1, height: 1 });

afterEach(() => resetBoardsEnv());

describe("board names and bundles", () => {
  it.each([
    [["plan/plan.canvas", "plan/notes.canvas"], "plan", "plan/plan.canvas"],
    [["f/index.canvas", "f/a.canvas"], "f", "f/index.canvas"],
    [["f/a.canvas"], "f", "f/a.canvas"],
    [["f/a.canvas", "f/b.canvas"], "f", null],
    [["f/sub/x.canvas"], "f", null],
    // A board is one in any letter case of its extension; its name keeps its own case.
    [["plan/plan.CANVAS", "plan/notes.canvas"], "plan", "plan/plan.CANVAS"],
    [["plan/plan.Canvas", "plan/index.canvas"], "plan", "plan/plan.Canvas"],
    [["f/index.CANVAS", "f/a.canvas"], "f", "f/index.CANVAS"],
    [["plan/Plan.canvas", "plan/notes.canvas"], "plan", null],
    [["plan/plan.CANVAS", "plan/plan.canvas"], "plan", "plan/plan.canvas"],
  ])("main board of %j", (paths, folder, main) => {
    expect(mainBoardOf(folder, boardsByFolder(listed(...paths)))).toBe(main);
  });

  it("names bundle boards after their folder", () => {
    const index = boardsByFolder(listed("plan/plan.canvas", "plan/notes.canvas", "top.canvas"));
    expect(isBundleBoard("plan/plan.canvas", index)).toBe(true);
    expect(isBundleBoard("plan/notes.canvas", index)).toBe(false);
    expect(isBundleBoard("top.canvas", index)).toBe(false);
    expect(currentBoardName("plan/plan.canvas", index)).toBe("plan");
    expect(currentBoardName("plan/notes.canvas", index)).toBe("notes");
    const upper = boardsByFolder(listed("plan/plan.CANVAS", "plan/notes.canvas"));
    expect(isBundleBoard("plan/plan.CANVAS", upper)).toBe(true);
    expect(currentBoardName("plan/plan.CANVAS", upper)).toBe("plan");
  });

  it("infers the parent of a bundle", () => {
    const index = boardsByFolder(listed("docs/docs.canvas", "docs/api/api.canvas", "main.canvas", "solo/solo.canvas"));
    expect(parentBoardOf("docs/api/api.canvas", index)).toBe("docs/docs.canvas");
    expect(parentBoardOf("solo/solo.canvas", index)).toBe("main.canvas");
    expect(parentBoardOf("main.canvas", index)).toBeNull();
  });

  it.each([
    ["", "Enter a name"],
    ["a/b", "Name cannot contain / \\ :"],
    ["c:d", "Name cannot contain / \\ :"],
    ["...", "Enter a valid name"],
    ["Roadmap", null],
  ])("checks the name %j", (name, message) => {
    expect(invalidBoardName(name)).toBe(message);
  });

  it("cleans names and builds sub-board paths", () => {
    expect(boardNameInput("  Plan.canvas  ")).toBe("Plan");
    expect(cleanName('  ..a:b*c?"d<e>f|g\\h/i \t j')).toBe("a-b-c--d-e-f-g-h-i - j");
    expect(subBoardPath("docs", "My: plan")).toBe("docs/My- plan/My- plan.canvas");
    expect(subBoardPath("", " .. ")).toBe("Untitled/Untitled.canvas");
  });

  it.each([
    ["C0 controls", "a\u0000b\u001fc", "a-b-c"],
    ["DEL", "a\u007fb", "a-b"],
    ["C1 controls, NEL among them", "a\u0080b\u0085c\u009fd", "a-b-c-d"],
    ["the first character past C1 stays", "a\u00a0b\u00e9", "a b\u00e9"],
  ])("turns %s into dashes", (_what, name, want) => {
    expect(cleanName(name)).toBe(want);
  });
});

describe("board tree", () => {
  it("puts mutual links under the shallower board and places a shared board once", () => {
    const links: Record<string, string[]> = {
      "a.canvas": ["x/b.canvas", "shared.canvas"],
      "x/b.canvas": ["a.canvas", "shared.canvas"],
      "shared.canvas": [],
    };
    const tree = buildBoardTree(Object.keys(links), (b) => links[b], () => null);
    expect(tree).toEqual([
      {
        board: "a.canvas",
        children: [
          { board: "shared.canvas", children: [] },
          { board: "x/b.canvas", children: [] },
        ],
      },
    ]);
    expect(trailInTree(tree, "x/b.canvas")).toEqual(["a.canvas"]);
    expect(trailInTree(tree, "nope")).toBeNull();
  });

  it("ends cycles and keeps boards only on cycles as roots", () => {
    const links: Record<string, string[]> = { "p.canvas": ["q.canvas"], "q.canvas": ["p.canvas"], "z.canvas": [] };
    const tree = buildBoardTree(Object.keys(links), (b) => links[b], () => null);
    expect(tree.map((t) => t.board)).toEqual(["p.canvas", "z.canvas"]);
    expect(tree[0].children.map((c) => c.board)).toEqual(["q.canvas"]);
  });

  it("reads the project's boards, links through file cards and records trails", async () => {
    installMemoryBoards({
      "main.canvas": serializeBoard({ nodes: [fileCard("a", "docs/docs.canvas"), fileCard("b", "/main.canvas")], edges: [] }),
      "docs/docs.canvas": serializeBoard({ nodes: [], edges: [] }),
      "docs/api/api.canvas": "{ broken",
    });
    const files = listed("main.canvas", "docs/docs.canvas", "docs/api/api.canvas", "readme.md");
    const tree = await readBoardTree("/p", files);
    recordTrails("/p", tree);
    expect(trailOf("/p", "docs/api/api.canvas")).toEqual(["main.canvas", "docs/docs.canvas"]);
    expect(hasTrail("/p", "main.canvas")).toBe(true);
    expect(hasTrail("/p", "other.canvas")).toBe(false);
    expect(subBoardLinks("main.canvas", { nodes: [fileCard("a", "docs/docs.canvas"), fileCard("c", "docs/docs.canvas")], edges: [] }, "/p")).toEqual(["docs/docs.canvas"]);
  });
});

describe("renaming boards", () => {
  function recordMoves(failOn?: string) {
    const moves: [string, string][] = [];
    configureBoards({
      renamePath: async (_root, from, to) => {
        moves.push([from, to]);
        return { ok: to !== failOn, relinked: 1 };
      },
    });
    return moves;
  }

  it("renames a bundle's folder and board", async () => {
    const moves = recordMoves();
    const files = listed("plan/plan.canvas", "plan/notes.canvas");
    const result = await renameBoard("/p", "plan/plan.canvas", "Roadmap", files);
    expect(result).toEqual({ from: "plan/plan.canvas", to: "Roadmap/Roadmap.canvas", bundle: true, relinked: 2 });
    expect(moves).toEqual([
      ["plan", "Roadmap"],
      ["Roadmap/plan.canvas", "Roadmap/Roadmap.canvas"],
    ]);
  });

  it("moves the folder back when the board's own move fails", async () => {
    const moves = recordMoves("Roadmap/Roadmap.canvas");
    const result = await renameBoard("/p", "plan/plan.canvas", "Roadmap", listed("plan/plan.canvas"));
    expect(result).toBeNull();
    expect(moves.at(-1)).toEqual(["Roadmap", "plan"]);
  });

  it("renames a plain board, also to a name differing in case only", async () => {
    const moves = recordMoves();
    expect(await renameBoard("/p", "docs/a.canvas", "A", listed("docs/a.canvas", "docs/b.canvas"))).toMatchObject({ to: "docs/A.canvas", bundle: false });
    expect(moves).toEqual([["docs/a.canvas", "docs/A.canvas"]]);
    expect(await renameBoard("/p", "docs/a.canvas", "a", listed("docs/a.canvas", "docs/b.canvas"))).toEqual({ from: "docs/a.canvas", to: "docs/a.canvas", bundle: false, relinked: 0 });
  });

  it.each([
    ["docs/a.canvas", "B", ["docs/a.canvas", "docs/b.canvas"], "docs/B.canvas already exists"],
    ["docs/a.canvas", "x/y", ["docs/a.canvas", "docs/b.canvas"], "Name cannot contain / \\ :"],
    ["plan/plan.canvas", "Notes", ["plan/plan.canvas", "plan/notes.canvas"], "plan already contains a board named Notes.canvas"],
    ["plan/plan.canvas", "Other", ["plan/plan.canvas", "Other/x.md"], "Other already exists"],
  ])("refuses renaming %s to %s", async (board, name, paths, message) => {
    recordMoves();
    const files = [...paths.map((path) => ({ path })), { path: "Other", isDir: true }];
    await expect(renameBoard("/p", board, name, files)).rejects.toThrow(new RenameRefused(message));
  });
});

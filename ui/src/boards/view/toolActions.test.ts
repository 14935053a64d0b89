// The board tools' `root` argument is read by the rules every agent action shares: a root, a
// root with a trailing slash, or a name among the caller's workspace's projects; refusals say
// what is open.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreviewFactory } from "../../native";
import { createMemoryBackend } from "../../shell/preview";
import { resetProjects, useProjects, type ProjectItem } from "../../shell/stores/projects";
import { ACTION_CODES, ActionError } from "../../shell/commands/actionErrors";
import { useWorkspaces } from "../../workspaces/store";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";
import { boardKey } from "../doc";
import { resetBoardDocs, useBoardDocs } from "../store";
import { registerBoard, type BoardHandle } from "./registry";
import { boardToolActions, placementView } from "./toolActions";

// A tool's text can be given in place of the real one's, to see what the wrapper makes of it.
const given = vi.hoisted(() => ({ output: null as string | null, focus: null as { root: string; board: string; key: string; selection: string[] } | null }));
vi.mock("./focus", async (importOriginal) => {
  const real = await importOriginal<typeof import("./focus")>();
  return { ...real, boardInFocus: () => given.focus ?? real.boardInFocus() };
});
vi.mock("../tools", async (importOriginal) => {
  const real = await importOriginal<typeof import("../tools")>();
  return {
    ...real,
    runBoardAction: (...call: Parameters<typeof real.runBoardAction>) =>
      given.output === null ? real.runBoardAction(...call) : Promise.resolve({ output: given.output }),
  };
});

provideWindowWorkspaces();
const mem = createMemoryBackend({}, { label: "w1" });
setPreviewFactory(() => mem);

function project(root: string, name: string): ProjectItem {
  return { root, name, color: "#19b5b0", files: [], loading: false, expanded: {} };
}

/** Projects of the shown workspace, plus others open in the window but parked elsewhere. */
function open(shown: [string, string][], parked: [string, string][] = []): void {
  useProjects.setState({
    items: Object.fromEntries([...shown, ...parked].map(([r, n]) => [r, project(r, n)])),
    order: shown.map(([r]) => r),
    activeRoot: shown[0]?.[0] ?? null,
    shownGroup: "w1",
    parkedBy: parked.length > 0 ? { w2: { order: parked.map(([r]) => r), activeRoot: parked[0]![0] } } : {},
  } as never);
}

const read = (args: Record<string, unknown>) =>
  boardToolActions()
    .find((a) => a.id === "board.read")!
    .run({ board: "plan.canvas", ...args }, { caller: {}, afterAnswer: () => {}, undoable: () => "" } as never);

async function refusal(args: Record<string, unknown>): Promise<{ code: number; message: string }> {
  const failure = await Promise.resolve(read(args)).then(
    () => null,
    (e: unknown) => e,
  );
  if (!(failure instanceof ActionError)) throw new Error(`no action error: ${String(failure)}`);
  return { code: failure.code, message: failure.message };
}

beforeEach(async () => {
  resetProjects();
  useWorkspaces.setState({
    defs: {
      w1: { id: "w1", name: "Work", color: "#000000", projects: [], webApps: [] },
      w2: { id: "w2", name: "Side", color: "#000000", projects: [], webApps: [] },
    },
    order: ["w1", "w2"],
    current: "w1",
    mounted: ["w1"],
    satellite: null,
  } as never);
  for (const root of ["/a/site", "/b/site", "/c/deck", "/p/cafe\u0301", "/o/app"]) {
    await mem.writeText(root, "plan.canvas", JSON.stringify({ nodes: [{ id: `in-${root}`, type: "text", text: root, x: 0, y: 0, width: 100, height: 50 }], edges: [] }));
  }
});
afterEach(() => resetBoardDocs());

describe("the board tools' root", () => {
  it.each<[string, [string, string][], [string, string][], string, string]>([
    ["a root", [["/c/deck", "deck"]], [], "/c/deck", "/c/deck"],
    ["a root with a trailing slash", [["/c/deck", "deck"]], [], "/c/deck/", "/c/deck"],
    ["a name with a trailing slash", [["/c/deck", "deck"]], [], "deck/", "/c/deck"],
    ["a root in another Unicode form", [["/p/cafe\u0301", "café"]], [], "/p/caf\u00e9", "/p/cafe\u0301"],
    ["a project's own name, not its folder's", [["/c/deck", "Slides"]], [], "Slides", "/c/deck"],
    ["the root of a project of another workspace", [["/c/deck", "deck"]], [["/o/app", "app"]], "/o/app", "/o/app"],
  ])("reads %s", async (_name, shown, parked, root, expected) => {
    open(shown, parked);
    const answer = JSON.stringify(await read({ root }));
    expect(answer).toContain(`in-${expected}`);
  });

  it.each<[string, [string, string][], [string, string][], string, number, string]>([
    [
      "a name two projects share",
      [["/a/site", "site"], ["/b/site", "site"]],
      [],
      "site",
      ACTION_CODES.INVALID_PARAMS,
      'Several open projects are named "site"; pass the root path.',
    ],
    [
      "a name of no open project",
      [["/a/site", "site"], ["/c/deck", "deck"]],
      [],
      "nosuch",
      ACTION_CODES.INVALID_PARAMS,
      "Project nosuch is not open in workspace Work (open: site, deck). Projects of other workspaces are reachable by their root path; project.open adds a folder.",
    ],
    [
      "the name of a project of another workspace",
      [["/c/deck", "deck"]],
      [["/o/app", "app"]],
      "app",
      ACTION_CODES.INVALID_PARAMS,
      "Project app is not open in workspace Work (open: deck). Projects of other workspaces are reachable by their root path; project.open adds a folder.",
    ],
    ["nothing when no project is open", [], [], "", ACTION_CODES.NOT_AVAILABLE_NOW, "No project is open in workspace Work. Open one with project.open."],
  ])("refuses %s", async (_name, shown, parked, root, code, message) => {
    open(shown, parked);
    expect(await refusal(root ? { root } : {})).toEqual({ code, message });
  });
});

describe("a board edit with library ops", () => {
  const edit = (ops: unknown[]) =>
    boardToolActions()
      .find((a) => a.id === "board.edit")!
      .run({ root: "/c/deck", board: "plan.canvas", summary: "Try", ops }, { caller: {}, afterAnswer: (step: () => void) => step(), undoable: () => "" } as never);
  const cards = () => ["no card template", '"" (board.library lists them: note, todo, story, decision, risk, flow)'].join(" ");
  const unknown = (name: string) => `unknown op "${name}" (add_node, update_node, delete_node, add_edge, update_edge, delete_edge, add_from_library)`;
  const note = { op: "add_node", node: { id: "n", type: "text", text: "new", x: 400, y: 0 } };

  it.each<[string, unknown[], string[]]>([
    ["a library op without a template beside an unknown op", [note, { op: "add_from_library" }, { op: "frob" }], [`op 2: ${cards()}`, `op 3: ${unknown("frob")}`]],
    [
      "refused library ops among invalid ops, in op order",
      [{ op: "frob" }, { op: "add_from_library", kind: "video" }, note, { op: "add_edge", edge: { from: "n", to: "gone" } }, { op: "add_from_library", kind: "board", template: "blank" }],
      ['op 1: unknown op "frob" (add_node, update_node, delete_node, add_edge, update_edge, delete_edge, add_from_library)', 'op 2: unknown library kind "video" (card, file or board)', 'op 4: edge references unknown node "gone"', "op 5: a sub-board needs a name"],
    ],
    ["an edge to a library card that could not be made", [{ op: "add_from_library", id: "t" }, { op: "add_edge", edge: { from: "in-/c/deck", to: "t" } }], [`op 1: ${cards()}`, 'op 2: edge references unknown node "t"']],
    ["an expanded library card with a bad place", [{ op: "add_from_library", template: "todo", x: "left" }, { op: "frob" }], ["op 1: node.x must be a number", `op 2: ${unknown("frob")}`]],
  ])("reports every invalid op: %s", async (_name, ops, errors) => {
    open([["/c/deck", "deck"]]);
    const failure = await Promise.resolve(edit(ops)).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ActionError);
    expect((failure as ActionError).code).toBe(ACTION_CODES.INVALID_PARAMS);
    const n = errors.length;
    expect((failure as ActionError).message).toBe([`Nothing applied to plan.canvas: ${n} invalid ${n === 1 ? "op" : "ops"}.`, ...errors].join("\n"));
    expect(useBoardDocs.getState().docs[boardKey("/c/deck", "plan.canvas")]!.data.nodes.map((c) => c.id)).toEqual(["in-/c/deck"]);
  });

  it("applies a plan whose library ops all expand", async () => {
    open([["/c/deck", "deck"]]);
    const answer = String(await edit([note, { op: "add_from_library", template: "todo", id: "t", x: 0, y: 400 }]));
    expect(answer.split("\n")[0]).toBe("Applied to plan.canvas: Try");
    expect(answer).toMatch(/^\+ text t "/m);
    expect(useBoardDocs.getState().docs[boardKey("/c/deck", "plan.canvas")]!.data.nodes.map((c) => c.id)).toEqual(["in-/c/deck", "n", "t"]);
  });
});

describe("a board edit's answer", () => {
  // Steps left for after the answer are held here and never run: the answer alone must tell
  // whether the board took the change.
  const edit = (ops: unknown[]) =>
    boardToolActions()
      .find((a) => a.id === "board.edit")!
      .run({ root: "/c/deck", board: "plan.canvas", summary: "Try", ops }, { caller: {}, afterAnswer: () => {}, undoable: () => "" } as never);
  const note = { op: "add_node", node: { id: "n", type: "text", text: "new", x: 400, y: 0 } };
  const ids = () => useBoardDocs.getState().docs[boardKey("/c/deck", "plan.canvas")]!.data.nodes.map((c) => c.id);

  it("comes once the board's store holds the change", async () => {
    open([["/c/deck", "deck"]]);
    const answer = String(await edit([note]));
    expect(answer.split("\n")[0]).toBe("Applied to plan.canvas: Try");
    expect(ids()).toEqual(["in-/c/deck", "n"]);
  });

  it("says the board is not ready when its store refuses the change", async () => {
    open([["/c/deck", "deck"]]);
    await useBoardDocs.getState().open(boardKey("/c/deck", "plan.canvas"));
    const refuse = vi.spyOn(useBoardDocs.getState(), "apply").mockReturnValue(false);
    let failure: unknown;
    try {
      failure = await Promise.resolve(edit([note])).catch((e: unknown) => e);
    } finally {
      refuse.mockRestore();
    }
    expect(failure).toBeInstanceOf(ActionError);
    expect((failure as ActionError).code).toBe(ACTION_CODES.NOT_AVAILABLE_NOW);
    expect((failure as ActionError).message).toBe("Board plan.canvas is not ready; retry");
    expect(ids()).toEqual(["in-/c/deck"]);
  });
});

describe("a board tool's answer", () => {
  afterEach(() => {
    given.output = null;
  });

  it.each<[string, string]>([
    ["a JSON object", '{"nodes":[],"edges":[]}'],
    ["a number", "42"],
    ["a quoted string", '"done"'],
    ["plain text", "Arranged 2 cards on plan.canvas (row)."],
  ])("is the tool's text as it stands, also when it reads as %s", async (_name, output) => {
    open([["/c/deck", "deck"]]);
    given.output = output;
    expect(await read({ root: "/c/deck" })).toBe(output);
  });
});

describe("a new card placed next to the card it connects to", () => {
  const edit = (board: string, ops: unknown[]) =>
    boardToolActions()
      .find((a) => a.id === "board.edit")!
      .run({ root: "/c/deck", board, summary: "Connect", ops }, { caller: {}, afterAnswer: (step: () => void) => step(), undoable: () => "" } as never);

  // The spot is 60 right of the card and level with its top, put on the placement's grid of 20.
  it.each<[string, { x: number; y: number; width: number; height: number }, string]>([
    ["a card whose right edge is on the grid", { x: 0, y: 0, width: 100, height: 50 }, "(160, 0)"],
    ["a card whose right edge is off the grid", { x: 550, y: 40, width: 100, height: 80 }, "(720, 40)"],
    ["a card whose top is off the grid", { x: 540, y: 30, width: 100, height: 80 }, "(700, 40)"],
  ])("lands beside %s", async (_name, rect, at) => {
    open([["/c/deck", "deck"]]);
    await mem.writeText("/c/deck", "beside.canvas", JSON.stringify({ nodes: [{ id: "old", type: "text", text: "Old", ...rect }], edges: [] }));
    const answer = String(
      await edit("beside.canvas", [
        { op: "add_node", node: { id: "a", type: "text", text: "New" } },
        { op: "add_edge", edge: { from: "a", to: "old" } },
      ]),
    );
    expect(answer).toContain(`+ text a "New" at ${at} 260×120`);
  });
});

describe("a board tool's Activity summary", () => {
  // The summary the call's Activity entry gets is the tool's own account of what it did; the
  // agent's `summary` words stay in the edit's answer.
  const call = async (id: string, args: Record<string, unknown>) => {
    const summaries: string[] = [];
    const answer = await boardToolActions()
      .find((a) => a.id === id)!
      .run({ root: "/c/deck", ...args }, { caller: {}, afterAnswer: (step: () => void) => step(), undoable: () => "", summarize: (t: string) => void summaries.push(t) } as never);
    return { answer: String(answer), summaries };
  };

  it.each<[string, string, Record<string, unknown>, string]>([
    ["read", "board.read", { board: "plan.canvas" }, "1 cards · plan.canvas"],
    [
      "edit",
      "board.edit",
      {
        board: "plan.canvas",
        summary: "Fix",
        ops: [
          { op: "add_node", node: { id: "n", type: "text", text: "new", x: 400, y: 0 } },
          { op: "add_edge", edge: { from: "n", to: "in-/c/deck" } },
          { op: "update_node", id: "in-/c/deck", patch: { color: "2" } },
        ],
      },
      "+2 ~1 −0",
    ],
    ["edit with a removal", "board.edit", { board: "plan.canvas", summary: "Drop", ops: [{ op: "delete_node", id: "in-/c/deck" }] }, "+0 ~0 −1"],
    ["arrange", "board.arrange", { board: "plan.canvas", layout: "row" }, "1 cards · row"],
    ["create_sub_board", "board.createSubBoard", { board: "plan.canvas", name: "My: plan", x: 400, y: 0 }, "Created My- plan"],
    ["search", "files.search", { query: "nothing here" }, "0 matches"],
  ])("is the tool's own for %s", async (_name, id, args, summary) => {
    open([["/c/deck", "deck"]]);
    const { summaries } = await call(id, args);
    expect(summaries).toEqual([summary]);
  });

  it("leaves the agent's words in the edit's answer", async () => {
    open([["/c/deck", "deck"]]);
    const { answer } = await call("board.edit", { board: "plan.canvas", summary: "Fix", ops: [{ op: "delete_node", id: "in-/c/deck" }] });
    expect(answer.split("\n")[0]).toBe("Applied to plan.canvas: Fix");
  });
});

describe("where an agent's new cards go on the board in view", () => {
  let unregister: (() => void) | null = null;
  afterEach(() => {
    unregister?.();
    unregister = null;
  });
  const view = (insets: { left: number; top: number; right: number; bottom: number }): BoardHandle => ({
    path: "/c/deck/plan.canvas",
    root: "/c/deck",
    board: "plan.canvas",
    paneId: "p1",
    getCamera: () => ({ x: 400, y: 300, zoom: 2 }),
    setCamera: () => {},
    viewport: () => ({ width: 800, height: 600 }),
    pointerWorld: () => ({ x: 0, y: 0 }),
    fit: () => {},
    safeInsets: () => insets,
    initialized: () => true,
  });

  // At zoom 2 with the board's origin in the middle of an 800 × 600 view, the view shows
  // (-200, -150) to (200, 150); chrome on the left and top takes its part off.
  it.each<[string, { left: number; top: number; right: number; bottom: number }, { x: number; y: number; width: number; height: number }]>([
    ["without chrome", { left: 0, top: 0, right: 0, bottom: 0 }, { x: -200, y: -150, width: 400, height: 300 }],
    ["with chrome on the left and top", { left: 64, top: 44, right: 0, bottom: 0 }, { x: -168, y: -128, width: 368, height: 278 }],
    ["with chrome on every side", { left: 40, top: 20, right: 80, bottom: 60 }, { x: -180, y: -140, width: 340, height: 260 }],
    ["with a left and top chrome that leave too little room, those two dropped", { left: 400, top: 300, right: 300, bottom: 200 }, { x: -200, y: -150, width: 250, height: 200 }],
  ])("is the visible part not under chrome %s", (_name, insets, safe) => {
    unregister = registerBoard(view(insets));
    expect(placementView()).toEqual({ center: { x: safe.x + safe.width / 2, y: safe.y + safe.height / 2 }, safe });
  });

  it("puts a note without a place at the middle of the part not under chrome", async () => {
    open([["/c/deck", "deck"]]);
    await mem.writeText("/c/deck", "empty.canvas", JSON.stringify({ nodes: [], edges: [] }));
    // The view's middle is the board's origin; the chrome on the left and top moves the free part's middle to (32, 22).
    unregister = registerBoard({ ...view({ left: 64, top: 44, right: 0, bottom: 0 }), board: "empty.canvas", getCamera: () => ({ x: 400, y: 300, zoom: 1 }) });
    given.focus = { root: "/c/deck", board: "empty.canvas", key: boardKey("/c/deck", "empty.canvas"), selection: [] };
    try {
      const answer = await boardToolActions()
        .find((a) => a.id === "board.edit")!
        .run({ root: "/c/deck", board: "empty.canvas", summary: "Note", ops: [{ op: "add_node", node: { id: "n", type: "text", text: "Hi" } }] }, { caller: {}, afterAnswer: (step: () => void) => step(), undoable: () => "" } as never);
      expect(String(answer)).toContain('+ text n "Hi" at (-100, -40) 260×120');
    } finally {
      given.focus = null;
    }
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseBoard, serializeBoard, type BoardDoc, type BoardNode } from "./doc";
import { configureBoards, resetBoardsEnv } from "./env";
import { validateBoardPlan } from "./plan";
import { resetBoardDocs, useBoardDocs } from "./store";
import { installMemoryBoards, type BoardsHarness } from "./testFiles";
import { BoardActionError, arrangeCards, buildBoardContext, buildContextMarkdown, contextLabel, contextToPrompt, runBoardAction, runTool, type ToolContext } from "./tools";

const ROOT = "/home/u/site";
const REL = "docs/main.canvas";
const KEY = `${ROOT}//${REL}`;
const card = (id: string, x: number, y: number, fields: Partial<BoardNode> = {}): BoardNode => ({ id, type: "text", text: id, x, y, width: 100, height: 50, ...fields });
const board = (...nodes: BoardNode[]): BoardDoc => ({ nodes, edges: [] });

let h: BoardsHarness;
beforeEach(() => {
  vi.useFakeTimers();
  h = installMemoryBoards({ [REL]: serializeBoard({ nodes: [card("a", 0, 0), card("b", 400, 0)], edges: [{ id: "ab", fromNode: "a", toNode: "b" }] }) });
});
afterEach(() => {
  resetBoardDocs();
  resetBoardsEnv();
  vi.useRealTimers();
});

const ctx = (extra: Partial<ToolContext> = {}): ToolContext => ({ root: ROOT, board: REL, ...extra });
const data = () => useBoardDocs.getState().docs[KEY].data;

describe("plan validation", () => {
  const doc = board(card("a", 0, 0), card("b", 400, 0), { ...card("f", 0, 300), type: "file", file: "x.md" });
  const errorsOf = (ops: unknown[]) => validateBoardPlan({ ops }, doc, { root: ROOT }).errors;

  it.each([
    [[5], 'op 1: not an object'],
    [[{ op: "paint" }], 'op 1: unknown op "paint" (add_node, update_node, delete_node, add_edge, update_edge, delete_edge, add_from_library)'],
    [[{ op: "add_from_library" }], "op 1: add_from_library is only valid in board.edit"],
    [[{ op: "add_node" }], 'op 1: add_node needs a "node" object'],
    [[{ op: "add_node", node: { type: "image" } }], 'op 1: unknown node type "image"'],
    [[{ op: "add_node", node: { type: "text", text: "", x: "1" } }], "op 1: node.x must be a number"],
    [[{ op: "add_node", node: { type: "text", text: "", width: 0 } }], "op 1: node size must be positive"],
    [[{ op: "add_node", node: { type: "text", text: "", color: "red" } }], 'op 1: invalid color "red" (use "1".."6" or #hex)'],
    [[{ op: "add_node", node: { type: "file", file: "a.html", kivoViewport: "watch" } }], 'op 1: invalid kivoViewport "watch" (use "mobile", "tablet", "laptop", "desktop", or null for auto)'],
    [[{ op: "add_node", node: { type: "file", file: "../secret.txt" } }], "op 1: file must be inside the project"],
    [[{ op: "add_node", node: { type: "file", file: "docs/../../x" } }], "op 1: file must be inside the project"],
    [[{ op: "add_node", node: { type: "file", file: "/etc/passwd" } }], "op 1: file must be inside the project"],
    [[{ op: "add_node", node: { type: "text" } }], 'op 1: text node needs "text"'],
    [[{ op: "add_node", node: { type: "link", url: " " } }], 'op 1: link node needs "url"'],
    [[{ op: "add_node", node: { type: "group", label: 3 } }], "op 1: group label must be a string"],
    [[{ op: "update_node", id: "zz", patch: {} }], 'op 1: update_node: no node "zz"'],
    [[{ op: "update_node", id: "a", patch: { type: "link" } }], "op 1: patch cannot change type"],
    [[{ op: "update_node", id: "a", patch: { width: -1 } }], "op 1: patch.width must be positive"],
    [[{ op: "update_node", id: "a", patch: { url: "x" } }], "op 1: patch.url is not valid for a text node"],
    [[{ op: "update_node", id: "a", patch: { x: 0 } }], "op 1: empty patch"],
    [[{ op: "delete_node" }], 'op 1: delete_node needs "id"'],
    [[{ op: "add_edge", edge: { from: "a" } }], 'op 1: edge needs "fromNode" and "toNode"'],
    [[{ op: "add_edge", edge: { from: "a", to: "q" } }], 'op 1: edge references unknown node "q"'],
    [[{ op: "add_edge", edge: { from: "a", to: "a" } }], "op 1: edge cannot connect a node to itself"],
    [[{ op: "add_edge", edge: { from: "a", to: "b", fromSide: "middle" } }], 'op 1: invalid fromSide "middle" (use top | right | bottom | left)'],
    [[{ op: "update_edge", id: "e", patch: {} }], 'op 1: update_edge: no edge "e"'],
  ])("refuses %j", (ops, message) => {
    expect(errorsOf(ops)).toEqual([message]);
  });

  it("gives every error of a plan, numbered, and reports no operations", () => {
    expect(validateBoardPlan({ summary: "x" }, doc, { root: ROOT }).errors).toEqual(['plan has no "ops" array']);
    expect(validateBoardPlan({ ops: [] }, doc, { root: ROOT }).errors).toEqual(["plan has no operations"]);
    const result = validateBoardPlan([{ op: "delete_node", id: "a" }, { op: "nope" }, { op: "delete_node", id: "a" }], doc, { root: ROOT });
    expect(result.errors.map((e) => e.slice(0, 5))).toEqual(["op 2:", "op 3:"]);
    expect(result.plan?.summary).toBe("Remove 1 card");
  });

  it("puts new cards without a position in a column 70 units right of the selection, 70 below each other and below what is in the way", () => {
    const { plan } = validateBoardPlan(
      { ops: [1, 2].map((i) => ({ op: "add_node", node: { id: `n${i}`, type: "text", text: "new", width: 100, height: 50 } })) },
      { ...doc, nodes: [...doc.nodes, card("c", 170, 200)] },
      { root: ROOT, selection: ["a"] },
    );
    expect(plan!.ops.map((o) => (o.op === "add_node" ? [o.node.x, o.node.y] : null))).toEqual([
      [170, 0],
      [170, 320],
    ]);
  });

  it("translates ids of new cards for later ops and normalises values", () => {
    const { plan, errors } = validateBoardPlan(
      {
        ops: [
          { op: "add_node", node: { id: "a", type: "text", text: "new", color: 3 } },
          { op: "add_edge", edge: { from: "a", to: "b", label: "" } },
          { op: "update_node", id: "f", patch: { color: null, kivoTheme: "auto", file: "/docs/y.md" } },
        ],
      },
      { ...doc, nodes: doc.nodes.map((n) => (n.id === "f" ? { ...n, color: "2", kivoTheme: "dark" } : n)) },
      { root: ROOT },
    );
    expect(errors).toEqual([]);
    const added = plan!.ops[0];
    expect(added.op === "add_node" && added.node.id).not.toBe("a");
    expect(added.op === "add_node" && added.node.color).toBe("3");
    const edge = plan!.ops[1];
    expect(edge.op === "add_edge" && edge.edge.fromNode).toBe(added.op === "add_node" && added.node.id);
    expect(edge.op === "add_edge" && "label" in edge.edge).toBe(false);
    const patch = plan!.ops[2];
    expect(patch.op === "update_node" && patch.patch).toEqual({ color: undefined, kivoTheme: undefined, file: "docs/y.md" });
    expect(plan!.summary).toBe("Add 1 card, update 1 card");
    expect(validateBoardPlan({ ops: [{ op: "update_edge", id: "ab", patch: { fromNode: "b" } }] }, { ...doc, edges: [{ id: "ab", fromNode: "a", toNode: "b" }] }, { root: ROOT }).errors).toEqual([
      'op 1: patch.fromNode: an edge keeps its cards; delete_edge + add_edge connects others',
    ]);
  });
});

describe("edit_board", () => {
  it("applies nothing through the action when the second of three ops is invalid", async () => {
    await useBoardDocs.getState().open(KEY);
    const before = data();
    const ops = [{ op: "update_node", id: "a", patch: { color: "1" } }, { op: "delete_node", id: "missing" }, { op: "delete_node", id: "b" }];
    const failure = await runBoardAction("board.edit", { ops, summary: "Try" }, ctx()).catch((e) => e);
    expect(failure).toBeInstanceOf(BoardActionError);
    expect(failure.kind).toBe("invalidParams");
    expect(failure.message).toBe(`Nothing applied to ${REL}: 1 invalid op.\nop 2: delete_node: no node "missing"`);
    expect(data()).toBe(before);
  });

  it("leaves a plan-level error to the tool: no ops or an empty ops array is no valid operation, not an invalid op", async () => {
    await useBoardDocs.getState().open(KEY);
    const before = data();
    const cases: [unknown, string][] = [
      [[], "plan has no operations"],
      [undefined, 'plan has no "ops" array'],
      ["add a card", 'plan has no "ops" array'],
    ];
    for (const [ops, error] of cases) {
      const failure = await runBoardAction("board.edit", { ops, summary: "Nothing" }, ctx()).catch((e) => e);
      expect(failure).toBeInstanceOf(BoardActionError);
      expect(failure.kind).toBe("invalidParams");
      expect(failure.message).toBe(`No valid operations.\n${error}`);
    }
    const several = [{ op: "delete_node", id: "x" }, { op: "delete_node", id: "y" }];
    const failure = await runBoardAction("board.edit", { ops: several, summary: "Try" }, ctx()).catch((e) => e);
    expect(failure.message).toBe(`Nothing applied to ${REL}: 2 invalid ops.\nop 1: delete_node: no node "x"\nop 2: delete_node: no node "y"`);
    expect(data()).toBe(before);
    expect(useBoardDocs.getState().docs[KEY].past).toHaveLength(0);
  });

  it("applies an edit that comes while the board's first read is still under way", async () => {
    // The boards view starts reading a board it shows; an agent's edit arriving meanwhile waits for that read.
    let release!: () => void;
    const read = h.fs.readText.bind(h.fs);
    h.fs.readText = async (root, path) => {
      await new Promise<void>((r) => (release = r));
      return read(root, path);
    };
    const showing = useBoardDocs.getState().open(KEY);
    expect(useBoardDocs.getState().docs[KEY].status).toBe("loading");
    const editing = runBoardAction("board.edit", { ops: [{ op: "add_node", node: { id: "n", type: "text", text: "new", x: 0, y: 300 } }] }, ctx());
    release();
    await showing;
    const result = await editing;
    expect(result.output.split("\n")[0]).toMatch(/^Applied to docs\/main\.canvas/);
    expect(data().nodes.map((n) => n.id)).toEqual(["a", "b", "n"]);
  });

  it("applies a valid plan as one undo step, places a connected card beside its anchor and saves it", async () => {
    const ops = [
      { op: "add_node", node: { id: "n", type: "text", text: "# Next step" } },
      { op: "add_edge", edge: { from: "b", to: "n", label: "then" } },
      { op: "update_node", id: "a", patch: { color: "#22c8c2" } },
    ];
    const result = await runBoardAction("board.edit", { ops, summary: "Add the next step" }, ctx());
    const lines = result.output.split("\n");
    expect(lines[0]).toBe(`Applied to ${REL}: Add the next step`);
    const added = data().nodes.find((n) => n.text === "# Next step")!;
    expect(added).toMatchObject({ x: 560, y: 0, width: 260, height: 120 });
    expect(lines[1]).toBe(`+ text ${added.id} "Next step" at (560, 0) 260×120`);
    expect(lines[2]).toBe(`+ edge ${data().edges[1].id}: b → ${added.id} "then"`);
    expect(lines[3]).toBe('~ a "a": color');
    expect(result.summary).toBe("+2 ~1 −0");
    expect(result.undo?.before.nodes).toHaveLength(2);
    expect(useBoardDocs.getState().docs[KEY].past).toHaveLength(1);
    await vi.runAllTimersAsync();
    expect(parseBoard(h.fs.files.get(REL)!).nodes).toHaveLength(3);
    useBoardDocs.getState().undo(KEY);
    expect(data().nodes).toHaveLength(2);
  });

  it("answers that the board is not ready, and applies nothing, when the board's store refuses an edit or a layout", async () => {
    await useBoardDocs.getState().open(KEY);
    const before = data();
    const refuse = vi.spyOn(useBoardDocs.getState(), "apply").mockReturnValue(false);
    try {
      const ops = [{ op: "add_node", node: { id: "n", type: "text", text: "new", x: 0, y: 300 } }];
      const direct = await runTool("edit_board", { ops, summary: "Add" }, ctx());
      expect(direct).toMatchObject({ output: `Board ${REL} is not ready; retry`, isError: true, code: "unavailable" });
      expect(await runTool("arrange_board", { layout: "row" }, ctx())).toMatchObject({ output: `Board ${REL} is not ready; retry`, isError: true, code: "unavailable" });
      const failure = await runBoardAction("board.edit", { ops, summary: "Add" }, ctx()).catch((e) => e);
      expect(failure).toBeInstanceOf(BoardActionError);
      expect(failure.kind).toBe("unavailable");
      expect(failure.message).toBe(`Board ${REL} is not ready; retry`);
    } finally {
      refuse.mockRestore();
    }
    expect(data()).toBe(before);
    expect(useBoardDocs.getState().docs[KEY].past).toHaveLength(0);
  });

  it("answers an edit once the board's store holds it, as one undo step that is saved", async () => {
    await useBoardDocs.getState().open(KEY);
    const result = await runBoardAction("board.edit", { ops: [{ op: "update_node", id: "a", patch: { color: "2" } }] }, ctx());
    expect(result.output.split("\n")[0]).toMatch(/^Applied to docs\/main\.canvas/);
    expect(data().nodes[0]!.color).toBe("2");
    expect(data()).toBe(result.undo?.after);
    expect(useBoardDocs.getState().docs[KEY].past).toHaveLength(1);
    await vi.runAllTimersAsync();
    expect(parseBoard(h.fs.files.get(REL)!).nodes[0]!.color).toBe("2");
  });

  // Edges to cards the board does not hold are the reader's to keep: only a deleted card takes
  // edges along, its own.
  it.each<[string, unknown[], string[]]>([
    ["an edit of another card", [{ op: "update_node", id: "a", patch: { text: "B" } }], ["ab", "a-ghost", "ghost-b"]],
    ["an added edge", [{ op: "add_edge", edge: { id: "ba", from: "b", to: "a" } }], ["ab", "a-ghost", "ghost-b", "ba"]],
    ["a deleted card", [{ op: "delete_node", id: "a" }], ["ghost-b"]],
  ])("keeps the board's edges to missing cards through %s", async (_name, ops, edges) => {
    const doc: BoardDoc = {
      nodes: [card("a", 0, 0), card("b", 400, 0)],
      edges: [
        { id: "ab", fromNode: "a", toNode: "b" },
        { id: "a-ghost", fromNode: "a", toNode: "ghost" },
        { id: "ghost-b", fromNode: "ghost", toNode: "b", label: "kept" },
      ],
    };
    h.fs.files.set(REL, serializeBoard(doc));
    await runBoardAction("board.edit", { ops, summary: "Edit" }, ctx());
    expect(data().edges.map((e) => e.id)).toEqual(edges);
    await vi.runAllTimersAsync();
    expect(parseBoard(h.fs.files.get(REL)!).edges.map((e) => e.id)).toEqual(edges);
  });

  it("moves a positioned card off another one and notes it", async () => {
    const result = await runTool("edit_board", { ops: [{ op: "add_node", node: { id: "z", type: "text", text: "t", x: 10, y: 10 } }] }, ctx());
    expect(result.isError).toBeUndefined();
    expect(result.output).toMatch(/Placement:\nz moved from \(10, 10\) to \(-?\d+, -?\d+\) to avoid overlapping a card/);
  });

  it.each([
    [{ board: "../other.canvas" }, "../other.canvas is outside the project: kivo agents can only read and write project files"],
    [{ board: "/etc/x.canvas" }, "/etc/x.canvas is outside the project: kivo agents can only read and write project files"],
    [{ board: "nope" }, "Cannot open board nope.canvas: not found (board.list lists the boards)"],
  ])("refuses the board %j", async (args, message) => {
    const result = await runTool("read_board", args, ctx());
    expect(result).toMatchObject({ isError: true, code: "invalid", output: message });
  });

  it("asks for a board when none is given or in focus", async () => {
    expect((await runTool("read_board", {}, { root: ROOT })).output).toBe("No board specified and no board is in focus: pass `board` (board.list lists the boards).");
    expect(await runTool("nope", {}, ctx())).toEqual({ output: "Unknown tool nope", isError: true, code: "failed" });
  });
});

describe("board context", () => {
  it("cuts long unselected notes to 600, then 160, then drops their text, keeping selected ones whole", async () => {
    const long = "x".repeat(1000);
    const make = (n: number) => ({ nodes: Array.from({ length: n }, (_, i) => card(`n${i}`, i, 0, { text: long })), edges: [] });
    const few = await buildBoardContext({ path: "b.canvas", data: make(3), selection: ["n0"] });
    expect(few.nodes[0].text).toHaveLength(1000);
    expect(few.nodes[1].text).toHaveLength(601);
    expect(few.nodes[1].cut).toBe(true);
    const many = await buildBoardContext({ path: "b.canvas", data: make(100), selection: ["n0"] });
    expect(many.nodes[1].text).toHaveLength(161);
    const lots = await buildBoardContext({ path: "b.canvas", data: make(500), selection: ["n0"] });
    expect(lots.nodes[0].text).toHaveLength(1000);
    expect(lots.nodes[1].text).toBeUndefined();
  });

  it("includes selected file contents but never those of secret stores or outside files", async () => {
    const doc = board({ ...card("f", 0, 0), type: "file", file: "notes.md" }, { ...card("s", 0, 0), type: "file", file: ".env" }, { ...card("o", 0, 0), type: "file", file: "/etc/hosts" }, { ...card("i", 0, 0), type: "file", file: "a.png" });
    const context = await buildBoardContext({
      path: "b.canvas",
      data: doc,
      selection: ["f", "s", "o", "i"],
      root: ROOT,
      readFile: async (rel) => `content of ${rel}`,
      isSecret: async (rel) => rel === ".env",
    });
    expect(context.files).toEqual([
      { path: "notes.md", content: "content of notes.md", language: "markdown" },
      { path: ".env", content: "", error: "not shared: the file holds secrets" },
      { path: "/etc/hosts", content: "(outside the project — content not available)", outside: true },
    ]);
    const prompt = contextToPrompt(context).split("\n");
    expect(prompt[0]).toBe("<board_context>");
    expect(prompt[1]).toBe("canvas: b.canvas");
    expect(prompt).toContain('<file path="notes.md">');
    expect(prompt).toContain('<file path=".env" error="not shared: the file holds secrets"/>');
    expect(prompt).toContain('<file path="/etc/hosts" outside="true">(outside the project — content not available)</file>');
    expect(prompt.at(-1)).toBe("</board_context>");
    expect(contextToPrompt(null)).toBe("<board_context>\nNo canvas is open.\n</board_context>");
  });

  it.each([
    ["a Ruby file, by its name", "lib/app.rb", "puts 1", "ruby"],
    ["a Java file, by its name", "src/Main.java", "class Main {}", "java"],
    ["a script without extension, by its shebang", "bin/tool", "#!/usr/bin/env python3\nprint(1)", "python"],
    ["a file named by an editor mode line at its end", "conf/site", "a = 1\n# vim: ft=toml\n", "toml"],
    ["plain words", "README", "just words", "text"],
  ])("gives the language of %s", async (_name, file, content, language) => {
    const context = await buildBoardContext({ path: "b.canvas", data: board({ ...card("f", 0, 0), type: "file", file }), selection: ["f"], root: ROOT, readFile: async () => content });
    expect(context.files[0]?.language).toBe(language);
  });

  it("read_board asks the back end which files are secret stores", async () => {
    h.fs.files.set(REL, serializeBoard(board({ ...card("s", 0, 0), type: "file", file: "config/credentials.json" })));
    h.fs.files.set("config/credentials.json", "TOKEN=abc");
    h.fs.secret.add("config/credentials.json");
    const result = await runTool("read_board", {}, ctx({ activeBoard: KEY, selection: ["s"] }));
    expect(result.output).not.toContain("TOKEN=abc");
    expect(result.summary).toBe(`1 cards · ${REL}`);
  });

  it("labels the context", () => {
    expect(contextLabel(false, 0, 0)).toBe("No canvas");
    expect(contextLabel(true, 1, 0)).toBe("Board · 1 card");
    expect(contextLabel(true, 5, 2)).toBe("2 selected");
  });
});

describe("arranging, sub-boards and search", () => {
  it("lays 5 cards out in 3 columns", () => {
    const cards = Array.from({ length: 5 }, (_, i) => card(`c${i}`, i * 10, i * 10));
    const places = arrangeCards(cards, "grid", 60);
    expect([...places.values()].map((p) => p.x)).toEqual([0, 160, 320, 0, 160]);
    expect(places.get("c3")!.y).toBe(110);
  });

  it("arranges a board and refuses when nothing matches", async () => {
    expect((await runTool("arrange_board", { layout: "row" }, ctx())).output).toBe(`Arranged 2 cards on ${REL} (row).`);
    expect((await runTool("arrange_board", { layout: "row", ids: ["zz"] }, ctx())).output).toBe(`Nothing to arrange: no card of ${REL} has one of the ids (board.read lists them).`);
  });

  it("creates a sub-board with a cleaned name next to the board", async () => {
    const result = await runTool("create_sub_board", { name: "My: plan" }, ctx());
    expect(result.output).toMatch(/^Created sub-board docs\/My- plan\/My- plan\.canvas and card [0-9a-f]{16} on docs\/main\.canvas\.$/);
    expect(h.fs.files.get("docs/My- plan/My- plan.canvas")).toBe('{\n  "nodes": [],\n  "edges": []\n}\n');
    expect(data().nodes.at(-1)).toMatchObject({ type: "file", file: "docs/My- plan/My- plan.canvas", width: 300, height: 200 });
    expect((await runTool("create_sub_board", { name: "My: plan" }, ctx())).output).toBe("docs/My- plan/My- plan.canvas already exists: pass another name.");
    expect((await runTool("create_sub_board", { name: " .. " }, ctx())).output).toBe('name ".." is not a valid file name: nothing is left once leading dots and spaces are dropped');
  });

  it("makes the sub-board through the board maker the projects store supplies, without opening it", async () => {
    const made: [string, string, string][] = [];
    configureBoards({ createBoard: async (root, path, content) => (made.push([root, path, content]), path) });
    const result = await runTool("create_sub_board", { name: "Plan" }, ctx());
    expect(result.isError).toBeUndefined();
    expect(made).toEqual([[ROOT, "docs/Plan/Plan.canvas", '{\n  "nodes": [],\n  "edges": []\n}\n']]);
    expect(useBoardDocs.getState().docs[`${ROOT}//docs/Plan/Plan.canvas`]).toBeUndefined();
    expect(data().nodes.at(-1)).toMatchObject({ type: "file", file: "docs/Plan/Plan.canvas" });
  });

  it.each([
    ["refuses", async () => null],
    ["throws", async (): Promise<string | null> => { throw new Error("disk full"); }],
  ])("answers that the sub-board could not be made when the board maker %s, and links nothing", async (_how, createBoard) => {
    configureBoards({ createBoard });
    const result = await runTool("create_sub_board", { name: "Plan" }, ctx());
    expect(result).toEqual({ output: "Could not create docs/Plan/Plan.canvas.", isError: true, code: "failed" });
    expect(data().nodes.map((n) => n.id)).toEqual(["a", "b"]);
  });

  it("searches names and contents, never secret stores", async () => {
    h.fs.files.set("docs/plan.md", "# Plan\nship the Widget\n");
    h.fs.files.set("src/widget.ts", "export const widget = 1;\n");
    h.fs.files.set("secrets.env", "WIDGET_TOKEN=1");
    h.fs.secret.add("secrets.env");
    // A table or a log is not one of the text kinds searched; a .txt note is.
    h.fs.files.set("data/widgets.csv", "widget,1\n");
    h.fs.files.set("run.log", "widget built\n");
    h.fs.files.set("notes.txt", "a widget note\n");
    const files = async () => ["docs/plan.md", "src/widget.ts", "secrets.env", "logo.png", "data/widgets.csv", "run.log", "notes.txt"].map((path) => ({ path, size: 10 }));
    const result = await runTool("search_files", { query: " WIDGET " }, ctx({ files }));
    expect(result.output).toBe("src/widget.ts  (name)\ndocs/plan.md\n  2: ship the Widget\nsrc/widget.ts\n  1: export const widget = 1;\nnotes.txt\n  1: a widget note");
    expect(result.summary).toBe("4 matches");
    expect((await runTool("search_files", { query: "" }, ctx({ files }))).output).toBe("query is required");
    expect((await runTool("search_files", { query: "zzz" }, ctx({ files }))).output).toBe('No matches for "zzz".');
  });

  it("reads the files the cache does not hold, up to the limits", async () => {
    const paths = Array.from({ length: 600 }, (_, i) => `src/f${String(i).padStart(3, "0")}.md`);
    for (const [i, p] of paths.entries()) h.fs.files.set(p, i % 7 === 0 ? `x\n  the Widget ${i}\nwidget again\nWIDGET 3\nwidget 4\n` : "nothing\n");
    // The cache holds an edited text of a file that has no match on disk, and of one that has.
    h.cache.set("src/f010.md", "cached widget");
    h.cache.set("src/f014.md", "no longer");
    const files = async () => paths.map((path) => ({ path, size: 10 }));
    const byReads = await Promise.all(["widget", "absent", "Widget 2"].map((query) => runTool("search_files", { query }, ctx({ files }))));
    expect(byReads[0]!.summary).toBe("40 matches");
    expect(byReads[0]!.output.split("\n").slice(0, 7)).toEqual(["src/f000.md", "  2: the Widget 0", "  3: widget again", "  4: WIDGET 3", "src/f007.md", "  2: the Widget 7", "  3: widget again"]);
    expect(byReads[0]!.output).toContain("src/f010.md\n  1: cached widget");
    expect(byReads[0]!.output).not.toContain("src/f014.md");
    expect(byReads[1]!.output).toBe("Searched 500 of 600 text files; results may be incomplete. Narrow with kind, or use rg in a terminal.");
  });
});

describe("copy context for AI", () => {
  it("writes the selection scope with its edges and file contents", async () => {
    const doc: BoardDoc = {
      nodes: [card("a", 0, 0), card("b", 200, 0), { ...card("f", 0, 200), type: "file", file: "notes.md" }],
      edges: [{ id: "ab", fromNode: "a", toNode: "b", label: "x" }],
    };
    const context = await buildBoardContext({ path: "b.canvas", data: doc, selection: ["a", "f"], root: ROOT, readFile: async () => "has ``` fence" });
    const md = buildContextMarkdown(context, { scope: "auto", root: ROOT }).split("\n");
    expect(md.slice(0, 4)).toEqual(["# kivo board context", "", `- Canvas file: \`b.canvas\` (project: \`${ROOT}\`)`, "- Scope: 2 selected card(s) of 3, 1 edge(s)"]);
    expect(md).toContain("## Edges");
    expect(md).toContain("### `notes.md`");
    expect(md).toContain("````markdown");
    const whole = buildContextMarkdown(context, { scope: "board" });
    expect(whole).toContain("- Scope: whole board, 3 card(s), 1 edge(s)\n");
    expect(whole).toContain('"width": 100');
    expect(buildContextMarkdown(null)).toBe("# kivo board context\n\nNo canvas is open.\n");
  });

  it.each<[string, BoardDoc, string[], string, string]>([
    ["one card, no edge", board(card("a", 0, 0)), [], "board", "- Scope: whole board, 1 card(s), 0 edge(s)"],
    ["one selected of two", { nodes: [card("a", 0, 0), card("b", 200, 0)], edges: [{ id: "ab", fromNode: "a", toNode: "b" }, { id: "ba", fromNode: "b", toNode: "a" }] }, ["b"], "auto", "- Scope: 1 selected card(s) of 2, 2 edge(s)"],
    ["no selection in auto", board(card("a", 0, 0), card("b", 200, 0)), [], "auto", "- Scope: whole board, 2 card(s), 0 edge(s)"],
  ])("counts %s in one wording", async (_name, doc, selection, scope, line) => {
    const context = await buildBoardContext({ path: "b.canvas", data: doc, selection, root: ROOT });
    expect(buildContextMarkdown(context, { scope }).split("\n")[3]).toBe(line);
  });
});

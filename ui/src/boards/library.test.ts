import { afterEach, describe, expect, it } from "vitest";
import { resetBoardsEnv } from "./env";
import { expandLibraryOps } from "./library";
import { installMemoryBoards } from "./testFiles";

afterEach(() => resetBoardsEnv());

describe("add_from_library", () => {
  it("a card template becomes the add_node of its text card, keeping the place and id given", async () => {
    installMemoryBoards();
    const out = await expandLibraryOps([{ op: "add_node", node: { type: "text", text: "x" } }, { op: "add_from_library", kind: "card", template: "todo", x: 10, y: 20, id: "t" }], "/p", "plan.canvas");
    expect(out.errors).toEqual([]);
    expect(out.writes).toHaveLength(0);
    expect(out.ops[0]).toEqual({ op: "add_node", node: { type: "text", text: "x" } });
    expect(out.ops[1]).toMatchObject({ op: "add_node", node: { type: "text", id: "t", x: 10, y: 20, width: 280, height: 170 } });
    expect((out.ops[1] as { node: { text: string } }).node.text).toMatch(/^### Checklist/);
  });

  it("a file template is a file card, written only when the edit asks for it", async () => {
    const h = installMemoryBoards();
    const out = await expandLibraryOps([{ op: "add_from_library", kind: "file", template: "proto-system", name: "Login" }], "/p", "docs/plan.canvas");
    expect(out.errors).toEqual([]);
    expect(out.ops).toEqual([{ op: "add_node", node: { type: "file", file: "prototypes/login.html" } }]);
    expect(await h.fs.exists("/p", "prototypes/login.html")).toBe(false);
    // The shared tokens are made with the first prototype and named, so an undo can take them back too.
    expect(await out.writes[0]!()).toEqual(["prototypes/tokens.css", "prototypes/login.html"]);
    expect(await h.fs.exists("/p", "prototypes/login.html")).toBe(true);
    const next = await expandLibraryOps([{ op: "add_from_library", kind: "file", template: "proto-system", name: "Signup" }], "/p", "docs/plan.canvas");
    expect(await next.writes[0]!()).toEqual(["prototypes/signup.html"]);
  });

  it("a sub-board template is a card for a new board next to this one", async () => {
    const h = installMemoryBoards();
    const out = await expandLibraryOps([{ op: "add_from_library", kind: "board", template: "kanban", name: "Sprint" }], "/p", "docs/plan.canvas");
    expect(out.errors).toEqual([]);
    expect(out.ops).toEqual([{ op: "add_node", node: { type: "file", file: "docs/Sprint/Sprint.canvas", width: 300, height: 200 } }]);
    expect(await out.writes[0]!()).toEqual(["docs/Sprint/Sprint.canvas"]);
    expect(await h.fs.exists("/p", "docs/Sprint/Sprint.canvas")).toBe(true);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["an unknown card template", { template: "nope" }, 'op 1: no card template "nope" (board.library lists them: note, todo, story, decision, risk, flow)'],
    ["an unknown kind", { kind: "video", template: "x" }, 'op 1: unknown library kind "video" (card, file or board)'],
    ["a sub-board without a name", { kind: "board", template: "blank" }, "op 1: a sub-board needs a name"],
    ["a file that exists", { kind: "file", template: "proto-system", name: "Home" }, "op 1: prototypes/home.html already exists: pass another name"],
    ["a blank file name", { kind: "file", template: "proto-system", name: " " }, "op 1: Enter a name"],
  ])("%s is an error of its op and writes nothing", async (_name, fields, error) => {
    installMemoryBoards({ "prototypes/home.html": "<p>home</p>" });
    const note = { op: "add_node", node: { type: "text", text: "x" } };
    const refused = { op: "add_from_library", ...fields };
    const out = await expandLibraryOps([note, refused, note], "/p", "plan.canvas");
    expect(out.errors).toEqual([error.replace(/^op 1:/, "op 2:")]);
    // The op keeps its place, so the ops after it keep their numbers in the plan's own errors.
    expect(out.ops).toEqual([note, refused, note]);
    expect([...out.refused]).toEqual([[1, error.replace(/^op 1: /, "")]]);
    expect(out.writes).toHaveLength(0);
  });
});

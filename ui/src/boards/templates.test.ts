import { afterEach, describe, expect, it } from "vitest";
import { parseBoard } from "./doc";
import { resetBoardsEnv } from "./env";
import {
  BOARD_TEMPLATES,
  CARD_TEMPLATES,
  FILE_TEMPLATES,
  TemplateRefused,
  boardTemplateText,
  cardTemplateFields,
  createTemplateBoard,
  createTemplateFile,
  fileTemplatePath,
  utcDate,
} from "./templates";
import { installMemoryBoards } from "./testFiles";

const byId = <T extends { id: string }>(list: readonly T[], id: string) => list.find((t) => t.id === id)!;

afterEach(() => resetBoardsEnv());

describe("card templates", () => {
  it("gives the checklist four lines at 280 × 170", () => {
    const fields = cardTemplateFields(byId(CARD_TEMPLATES, "todo"));
    expect(fields).toEqual({ text: "### Checklist\n- [ ] First\n- [ ] Second\n- [ ] Third", width: 280, height: 170 });
  });

  it("writes the exact texts", () => {
    expect(CARD_TEMPLATES.map((t) => [t.id, t.title, t.width, t.height, t.color ?? null])).toEqual([
      ["note", "Note", 280, 160, null],
      ["todo", "Checklist", 280, 170, null],
      ["story", "User story", 280, 220, "4"],
      ["decision", "Decision", 280, 190, "6"],
      ["risk", "Risk", 280, 160, "1"],
      ["flow", "Mermaid flow", 360, 220, null],
    ]);
    expect(byId(CARD_TEMPLATES, "story").text).toBe("### Story\n**As a** user\n**I want** …\n**So that** …\n\n**Acceptance**\n- …");
    expect(byId(CARD_TEMPLATES, "flow").text).toBe("```mermaid\nflowchart LR\n  A[Start] --> B{Choice}\n  B -->|yes| C[Do it]\n  B -->|no| D[Skip]\n```");
  });
});

describe("file templates", () => {
  it.each([
    ["doc", "API plan", "docs/api-plan.md"],
    ["proto-system", "Login", "prototypes/login.html"],
    ["adr", " Use  SQLite ", "docs/adr/use-sqlite.md"],
    ["tokens", "tokens", "prototypes/tokens.css"],
  ])("%s named %j writes %s", (id, name, path) => {
    expect(fileTemplatePath(byId(FILE_TEMPLATES, id), name)).toBe(path);
  });

  it.each([
    ["  ", "Enter a name"],
    [" ... ", "Enter a valid file name"],
  ])("refuses the name %j", (name, message) => {
    expect(() => fileTemplatePath(byId(FILE_TEMPLATES, "doc"), name)).toThrow(new TemplateRefused(message));
  });

  it("dates an ADR in UTC", () => {
    const at = Date.UTC(2026, 2, 3, 23, 30);
    expect(utcDate(at)).toBe("2026-03-03");
    const text = byId(FILE_TEMPLATES, "adr").content("Use SQLite", at);
    expect(text.split("\n").slice(0, 4)).toEqual(["# Use SQLite", "", "- Status: proposed", "- Date: 2026-03-03"]);
    expect(text).toContain("| Option | Pros | Cons |\n|---|---|---|\n|  |  |  |\n");
    expect(text.endsWith("## Consequences\n")).toBe(true);
    expect(byId(FILE_TEMPLATES, "doc").content("API plan", 0)).toBe("# API plan\n\n## Goal\n\n## Context\n\n## Proposal\n\n## Open questions\n");
  });

  it("writes the prototype and, the first time only, its tokens", async () => {
    const h = installMemoryBoards();
    const t = byId(FILE_TEMPLATES, "proto-system");
    const made: string[] = [];
    expect(await createTemplateFile("/p", t, "Login", made)).toBe("prototypes/login.html");
    expect(made).toEqual(["prototypes/tokens.css"]);
    expect(h.fs.files.get("prototypes/login.html")).toContain("<title>Login</title>");
    expect(h.fs.files.get("prototypes/login.html")).toContain('<link rel="stylesheet" href="tokens.css">');
    expect(h.fs.files.get("prototypes/tokens.css")).toContain("--color-accent: #0b8a85;");
    h.fs.files.set("prototypes/tokens.css", "/* mine */");
    expect(await createTemplateFile("/p", t, "Signup", made)).toBe("prototypes/signup.html");
    expect(made).toEqual(["prototypes/tokens.css"]);
    expect(h.fs.files.get("prototypes/tokens.css")).toBe("/* mine */");
    expect(await createTemplateFile("/p", t, "Login")).toBeNull();
    expect(h.notices.at(-1)).toEqual({ message: "prototypes/login.html already exists", kind: "error" });
    expect(h.cache.get("prototypes/signup.html")).toBe(h.fs.files.get("prototypes/signup.html"));
  });

  it("never lets a typed name become markup", () => {
    expect(byId(FILE_TEMPLATES, "proto").content("<script>x</script>", 0)).not.toContain("<script>");
  });
});

describe("board templates", () => {
  it("creates a Kanban sub-board next to the current board", async () => {
    const h = installMemoryBoards();
    const path = await createTemplateBoard("/p", "docs/main.canvas", byId(BOARD_TEMPLATES, "kanban"), "Sprint");
    expect(path).toBe("docs/Sprint/Sprint.canvas");
    const doc = parseBoard(h.fs.files.get(path!)!);
    expect(doc.nodes.filter((n) => n.type === "group")).toHaveLength(3);
    expect(doc.nodes.filter((n) => n.type === "text")).toHaveLength(3);
    expect(await createTemplateBoard("/p", "docs/main.canvas", byId(BOARD_TEMPLATES, "kanban"), "Sprint")).toBeNull();
    await expect(createTemplateBoard("/p", "docs/main.canvas", byId(BOARD_TEMPLATES, "blank"), " ")).rejects.toThrow("Enter a name");
  });

  it("writes cards and edges in the fixed key order", () => {
    const text = boardTemplateText(byId(BOARD_TEMPLATES, "arch"));
    const doc = JSON.parse(text);
    expect(Object.keys(doc.nodes[0])).toEqual(["id", "type", "x", "y", "width", "height", "label", "color"]);
    expect(Object.keys(doc.nodes[3])).toEqual(["id", "type", "x", "y", "width", "height", "text"]);
    expect(doc.edges[0]).toEqual({ id: "e1", fromNode: "web", toNode: "api", fromSide: "right", toSide: "left", label: "HTTPS" });
    const journey = parseBoard(boardTemplateText(byId(BOARD_TEMPLATES, "journey")));
    expect(journey.nodes.map((n) => n.id)).toEqual(["s0", "a0", "p0", "s1", "a1", "p1", "s2", "a2", "p2", "s3", "a3", "p3"]);
    expect(journey.nodes[2]).toMatchObject({ x: 10, y: 180, width: 240, height: 110, color: "1" });
    expect(journey.edges.map((e) => [e.fromNode, e.toNode])).toEqual([
      ["a0", "a1"],
      ["a1", "a2"],
      ["a2", "a3"],
    ]);
    expect(boardTemplateText(byId(BOARD_TEMPLATES, "blank"))).toBe('{\n  "nodes": [],\n  "edges": []\n}\n');
  });
});

// The files, untitled, project and workspace actions as the catalogue registers them: paths
// taken relative to their project, the descriptors' flags, and no stand-in left in these areas.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { AREAS, installAreas } from "../areas";
import { loadContributedActions } from "../agents";
import { getAction, listActions, loadCatalog, describe as describeAction } from "../agents/registry";
import "../agents/catalog";
import { relativeIn } from "./agentActions";

// The catalogue merges what the areas push: the areas with agent actions install as the window installs them.
const ACTION_AREAS = ["boards", "files", "terminal", "git", "workspaces", "settings", "agents", "pulls"];
let uninstallAreas: (() => void) | null = null;
beforeAll(async () => {
  uninstallAreas = installAreas(AREAS.filter((a) => ACTION_AREAS.includes(a.id)));
  await loadContributedActions();
});
afterAll(() => uninstallAreas?.());

describe("paths relative to a project", () => {
  it.each([
    ["notes/a.md", "notes/a.md"],
    ["  notes/a.md  ", "notes/a.md"],
    ["notes/", "notes"],
    ["/home/u/proj/src/a.js", "src/a.js"],
    ["/home/u/proj", null],
    ["/home/u/project2/a", null],
    ["/etc/passwd", null],
    ["/home/u/proj/", null],
    ["/home/u/proj2/a", null],
    ["../x", null],
    ["a/../../x", null],
    ["/home/u/proj/../x", null],
    ["C:\\x", null],
    ["\\x", null],
    // Inside the project, in the plain form the files commands take.
    ["a//b", "a/b"],
    ["./a", "a"],
    ["a/../b", "b"],
    ["/home/u/proj/a/./b/../c", "a/c"],
    ["a\\b", "a/b"],
    [".", null],
    ["", null],
    ["..a/b", "..a/b"],
  ])("%j → %j", (value, rel) => expect(relativeIn("/home/u/proj", value)).toBe(rel));

  it("the root itself only where a folder may be the root", () => {
    expect(relativeIn("/home/u/proj/", "/home/u/proj", true)).toBe("");
    expect(relativeIn("/home/u/proj", ".", true)).toBe("");
    expect(relativeIn("/home/u/proj", "", true)).toBe("");
    expect(relativeIn("/home/u/proj", "a/..", true)).toBe("");
    expect(relativeIn("/home/u/proj", "..", true)).toBeNull();
  });
});

describe("the catalogue's files, untitled, project and workspace actions", () => {
  beforeEach(() => loadCatalog());

  const ids = () => listActions().map((a) => a.id).filter((id) => /^(files|file|project|untitled|workspace)\./.test(id));

  it("leaves none of them a stand-in", () => {
    expect(ids().length).toBe(34 + 6);
    for (const id of ids()) expect(getAction(id)?.needs ?? "", id).not.toMatch(/a kivo that offers/);
  });

  it.each([
    ["files.search", { tool: true, readOnly: true }],
    ["project.open", { tool: true }],
    ["files.resolveConflict", { askEveryTime: true }],
    ["workspace.switch", { askEveryTime: true, reveals: true }],
    ["workspace.delete", { askEveryTime: true, destructive: true, effect: "irreversible" }],
    ["files.trash", { destructive: true }],
    ["files.read", { readOnly: true, effect: "read" }],
    ["files.open", { reveals: true, effect: "view" }],
  ])("%s is listed with %j", (id, flags) => {
    const { askEveryTime, ...listed } = flags as Record<string, unknown>;
    expect(describeAction(getAction(id)!)).toMatchObject(listed);
    // Asking every time is the bridge's business; the listing does not carry it.
    expect(getAction(id)!.askEveryTime === true).toBe(askEveryTime === true);
  });

  it("files.search is the board tools' search of names and text, with its kinds", () => {
    const search = getAction("files.search")!;
    expect(search.title).toBe("Search files");
    expect(search.params).toMatchObject({
      required: ["query"],
      properties: { query: { type: "string", description: "Text to look for" }, kind: { enum: ["canvas", "markdown", "code", "html"] } },
    });
    expect(Object.keys((search.params as { properties: object }).properties).sort()).toEqual(["kind", "query", "root"]);
  });

  it("each action of these areas (the palette's file commands aside) refuses unknown arguments", () => {
    for (const id of ids().filter((i) => !i.startsWith("file."))) {
      expect((getAction(id)!.params as { additionalProperties?: boolean }).additionalProperties, id).toBe(false);
    }
  });
});

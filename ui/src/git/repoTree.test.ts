import { describe, expect, it } from "vitest";
import { allReposLine, repoBranch, repoFolder, repoTooltip, treeRows } from "./repoTree";
import type { RepoInfo } from "./types";

function repo(path: string, parent: string | null, more: Partial<RepoInfo> = {}): RepoInfo {
  return {
    path,
    name: path.split("/").at(-1) ?? path,
    parent,
    kind: path === "" ? "root" : "nested",
    depth: 0,
    branch: "main",
    detached: false,
    upstream: null,
    ahead: 0,
    behind: 0,
    changed: 0,
    staged: 0,
    hasConflicts: false,
    error: null,
    ...more,
  };
}

// A root with two nested clones, one of which holds a submodule with a nested clone of its own.
const REPOS = [
  repo("vendor/lib10", "", { changed: 1 }),
  repo("", null, { changed: 2 }),
  repo("vendor/lib2", "", { changed: 3 }),
  repo("vendor/lib2/sub", "vendor/lib2", { kind: "submodule", changed: 4 }),
  repo("vendor/lib2/sub/deep", "vendor/lib2/sub", { changed: 5 }),
  repo("Apps", "", {}),
];

const shape = (rows: ReturnType<typeof treeRows>) => rows.map((r) => [r.repo.path, r.depth, r.hasChildren, r.collapsed, r.hiddenChanges]);

describe("the repository tree", () => {
  it("puts each repository under its parent, siblings by path: numerically, without regard to case", () => {
    expect(shape(treeRows(REPOS, {}))).toEqual([
      ["", 0, true, false, 0],
      ["Apps", 1, false, false, 0],
      ["vendor/lib2", 1, true, false, 0],
      ["vendor/lib2/sub", 2, true, false, 0],
      ["vendor/lib2/sub/deep", 3, false, false, 0],
      ["vendor/lib10", 1, false, false, 0],
    ]);
  });

  const folds: [string, Record<string, boolean>, string[], [string, number][]][] = [
    ["a collapsed inner node hides its subtree and counts its changes", { "vendor/lib2": true }, ["", "Apps", "vendor/lib2", "vendor/lib10"], [["vendor/lib2", 9]]],
    ["a collapsed root hides everything under it", { "": true }, [""], [["", 13]]],
    ["a collapsed leaf has nothing to hide and stays open", { Apps: true }, ["", "Apps", "vendor/lib2", "vendor/lib2/sub", "vendor/lib2/sub/deep", "vendor/lib10"], []],
    ["a node inside a collapsed one keeps its own state for later", { "vendor/lib2/sub": true, "": true }, [""], [["", 13]]],
  ];
  it.each(folds)("%s", (_name, collapsed, shown, hidden) => {
    const rows = treeRows(REPOS, collapsed);
    expect(rows.map((r) => r.repo.path)).toEqual(shown);
    expect(rows.filter((r) => r.collapsed).map((r) => [r.repo.path, r.hiddenChanges])).toEqual(hidden);
  });

  it("lists a repository whose parent is missing, or caught in a loop of parents, at the top", () => {
    const rows = treeRows([repo("a", "b"), repo("b", "a"), repo("c", "gone"), repo("d", "d")], {});
    expect(rows.map((r) => [r.repo.path, r.depth])).toEqual([
      ["c", 0],
      ["d", 0],
      ["a", 0],
      ["b", 1],
    ]);
  });

  it.each([
    [repo("", null), "Repository · ."],
    [repo("mods/x", "", { kind: "submodule" }), "Submodule · mods/x"],
    [repo("tools", "", { error: "fatal: bad object HEAD" }), "Nested repository · tools\nfatal: bad object HEAD"],
  ])("the tooltip of %j", (r, want) => expect(repoTooltip(r)).toBe(want));

  it.each([
    [{ branch: "dev" }, "dev"],
    [{ branch: null, detached: true }, "detached"],
    [{ branch: null, detached: false }, "—"],
  ])("a row with %j shows the branch %s", (more, want) => expect(repoBranch(repo("", null, more))).toBe(want));

  it.each([
    [[repo("", null), repo("a", "")], "2 repos", 0],
    [[repo("", null, { changed: 2 }), repo("a", "", { changed: 5 }), repo("b", "")], "3 repos · 2 changed", 7],
  ])("the all-repositories line of %#", (repos, text, total) => expect(allReposLine(repos)).toEqual({ text, total }));

  it.each([
    ["/p/proj", "", "/p/proj"],
    ["/p/proj/", "libs/core", "/p/proj/libs/core"],
  ])("the folder of %s + %j is %s", (root, path, want) => expect(repoFolder(root, path)).toBe(want));
});

import { describe, expect, test } from "vitest";
import type { PrFile } from "../client";
import { fileRows, folderTitle, viewedCandidates, viewedFailureText, withCounts } from "./fileTree";

const file = (path: string, viewed = "unviewed"): PrFile => ({ path, status: "modified", additions: 1, deletions: 0, binary: false, viewed });
const shape = (rows: ReturnType<typeof fileRows>) => rows.map((r) => (r.kind === "folder" ? `${"  ".repeat(r.depth)}${r.label}/ (${r.files.length})` : `${"  ".repeat(r.depth)}${r.file.path}`));

describe("changed files as rows", () => {
  const files = [file("src/ui/deep/a.ts"), file("src/b.ts"), file("README.md"), file("docs/x/y.md")];

  test("the tree puts folders first, joins single-folder chains and counts all files below", () => {
    expect(shape(fileRows(files, "tree", new Set(), false))).toEqual([
      "docs/x/ (1)", "  docs/x/y.md",
      "src/ (2)", "  ui/deep/ (1)", "    src/ui/deep/a.ts", "  src/b.ts",
      "README.md",
    ]);
  });

  test("a collapsed folder hides what is under it, except while filtering", () => {
    expect(shape(fileRows(files, "tree", new Set(["src"]), false))).toEqual(["docs/x/ (1)", "  docs/x/y.md", "src/ (2)", "README.md"]);
    expect(shape(fileRows(files.filter((f) => f.path.includes("a.ts")), "tree", new Set(["src"]), true))).toEqual([
      "src/ui/deep/ (1)", "  src/ui/deep/a.ts"]);
  });

  test("the list groups each folder's own files under its header, folders in name order", () => {
    expect(shape(fileRows(files, "list", new Set(), false))).toEqual([
      "README.md", "docs/x/ (1)", "  docs/x/y.md", "src/ (1)", "  src/b.ts", "src/ui/deep/ (1)", "  src/ui/deep/a.ts"]);
  });
});

describe("viewed marks of many files", () => {
  test.each([
    [0, 5, "x", null],
    [2, 5, "network:offline", "2 of 5 files not updated: offline"],
    [5, 5, "network:offline", "Could not update viewed state: offline"],
    [1, 3, null, "1 of 3 files not updated: the code host refused them"],
  ])("%i of %i refused (%s)", (refused, candidates, error, text) => {
    expect(viewedFailureText(refused, candidates, error)).toBe(text);
  });

  test("only files not already at the target are sent", () => {
    const list = [file("a", "viewed"), file("b"), file("c", "changedSinceViewed")];
    expect(viewedCandidates(list, true).map((f) => f.path)).toEqual(["b", "c"]);
    expect(viewedCandidates(list, false).map((f) => f.path)).toEqual(["a", "c"]);
  });

  test("a folder box says what it marks", () => {
    expect(folderTitle("src", [file("src/a", "viewed"), file("src/b", "viewed")], "tree")).toBe("Mark the 2 files of src as not viewed");
    expect(folderTitle("src", [file("src/a")], "list")).toBe(
      "Mark the 1 file directly in src as viewed — files directly in this folder; use Tree view for sub-folders");
  });
});

describe("comment counts", () => {
  test("a file counts the comments of its conversations; one without any keeps the host's count", () => {
    const files = [{ ...file("a.ts"), comments: 9 }, { ...file("b.ts"), comments: 4 }, file("c.ts")];
    const threads = [
      { path: "a.ts", comments: [1, 2] },
      { path: "a.ts", comments: [3] },
      { path: null, comments: [4, 5] },
      { path: "gone.ts", comments: [6] },
    ];
    expect(withCounts(files, threads).map((f) => [f.path, f.comments])).toEqual([["a.ts", 3], ["b.ts", 4], ["c.ts", 0]]);
  });
});

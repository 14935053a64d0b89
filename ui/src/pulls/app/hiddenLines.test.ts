import { describe, expect, test } from "vitest";
import { flattenFiles, parseUnifiedDiff } from "../../lib/diff";
import { anchorFor, isCommentable } from "../review/anchors";
import { gapsOf, linesOfText, withExpanded } from "./hiddenLines";

const oneFile = [
  "diff --git a/f.txt b/f.txt",
  "--- a/f.txt",
  "+++ b/f.txt",
  "@@ -3,2 +3,2 @@",
  " three",
  "-four",
  "+FOUR",
  "@@ -10,2 +10,3 @@",
  " ten",
  "+new",
  " eleven",
  "",
].join("\n");

const file = Array.from({ length: 12 }, (_, i) => `line ${i + 1}`).join("\n") + "\n";

describe("hidden lines between hunks", () => {
  const rows = flattenFiles(parseUnifiedDiff(oneFile)).lines;

  test.each([
    ["before the first hunk and between hunks; none after the last", oneFile, "f.txt", [[1, 2, 0], [5, 9, 0]]],
    ["a new file starts at line 1 and hides nothing", "diff --git a/n b/n\n--- /dev/null\n+++ b/n\n@@ -0,0 +1,2 @@\n+a\n+b\n", "n", []],
    ["the offset is the old start less the new start", "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -8,1 +5,1 @@\n x\n", "f", [[1, 4, 3]]],
  ])("%s", (_name, text, path, want) => {
    const gaps = gapsOf(flattenFiles(parseUnifiedDiff(text as string)).lines, path as string);
    expect(gaps.map((g) => [g.from, g.to, g.offset])).toEqual(want);
  });

  test("each file of a diff of several files counts from its own line 1", () => {
    const two = `${oneFile}diff --git a/g b/g\n--- a/g\n+++ b/g\n@@ -4,1 +4,1 @@\n-x\n+y\n`;
    const gaps = gapsOf(flattenFiles(parseUnifiedDiff(two)).lines, null);
    expect(gaps.map((g) => [g.path, g.from, g.to])).toEqual([["f.txt", 1, 2], ["f.txt", 5, 9], ["g", 1, 3]]);
  });

  test("an opened gap shows the file's lines as context before its hunk, numbered on both sides", () => {
    const gaps = gapsOf(rows, "f.txt");
    const { rows: out, closed } = withExpanded(rows, gaps, new Set([gaps[1]!.at]), new Map([["f.txt", linesOfText(file)]]));
    const put = out.filter((r) => r.expanded);
    expect(put.map((r) => [r.oldNo, r.newNo, r.text])).toEqual([5, 6, 7, 8, 9].map((n) => [n, n, `line ${n}`]));
    expect(out[out.indexOf(put[4]!) + 1]!.text).toBe("@@ -10,2 +10,3 @@");
    // The first gap is still closed, on its own hunk row.
    expect([...closed.values()].map((g) => g.from)).toEqual([1]);
    expect(out[[...closed.keys()][0]!]!.kind).toBe("hunk");
  });

  test("put-back lines take no comment, and the diff's own lines still anchor where they did", () => {
    const gaps = gapsOf(rows, "f.txt");
    const { rows: out } = withExpanded(rows, gaps, new Set(gaps.map((g) => g.at)), new Map([["f.txt", linesOfText(file)]]));
    const added = out.findIndex((r) => r.kind === "add" && r.text === "new");
    expect(out.filter((r) => r.expanded).every((r) => !isCommentable(r))).toBe(true);
    expect(anchorFor("f.txt", null, out, added, added)?.end).toMatchObject({ side: "right", line: 11, old: 11, new: 11 });
  });

  test("a file without text, or not read yet, puts nothing back", () => {
    const gaps = gapsOf(rows, "f.txt");
    for (const files of [new Map([["f.txt", null]]), new Map()]) {
      const { rows: out, closed } = withExpanded(rows, gaps, new Set(gaps.map((g) => g.at)), files);
      expect(out).toEqual(rows);
      expect(closed.size).toBe(2);
    }
  });

  test("a gap reaching past the file's end stops at its last line", () => {
    const gaps = [{ at: 3, path: "f.txt", from: 1, to: 20, offset: 0 }];
    const { rows: out } = withExpanded(rows, gaps, new Set([3]), new Map([["f.txt", ["a", "b"]]]));
    expect(out.filter((r) => r.expanded).map((r) => r.text)).toEqual(["a", "b"]);
  });
});

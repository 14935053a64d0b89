import { describe, expect, it } from "vitest";
import { BINARY_NOTE, copyText, flattenFiles, parseUnifiedDiff, type DiffLine } from "./diff";

const brief = (lines: DiffLine[]) => lines.map((l) => [l.kind, l.text, l.oldNo, l.newNo]);

describe("parseUnifiedDiff", () => {
  it("gives nothing for empty text", () => {
    expect(parseUnifiedDiff("")).toEqual([]);
  });

  it("gives one file with null paths for text without a header", () => {
    const files = parseUnifiedDiff("@@ -1 +1 @@\n-a\n+b\n");
    expect(files).toHaveLength(1);
    expect(files[0]!.oldPath).toBeNull();
    expect(files[0]!.newPath).toBeNull();
    expect(brief(files[0]!.lines)).toEqual([
      ["hunk", "@@ -1 +1 @@", null, null],
      ["del", "a", 1, null],
      ["add", "b", null, 1],
    ]);
  });

  const pathCases: [string, string, string | null, string | null][] = [
    ["added file", "diff --git a/n.txt b/n.txt\nnew file mode 100644\n--- /dev/null\n+++ b/n.txt\n", null, "n.txt"],
    ["deleted file", "diff --git a/d.txt b/d.txt\n--- a/d.txt\n+++ /dev/null\n", "d.txt", null],
    ["tab and date after the path", "--- a/dir/a b.txt\t2024-01-01\n+++ b/dir/a b.txt\t2024-01-02 10:00\n", "dir/a b.txt", "dir/a b.txt"],
    ["one name holding ' b/' splits where the halves agree", "diff --git a/x b/y b/x b/y\n", "x b/y", "x b/y"],
    ["two names split at the last ' b/'", "diff --git a/x b/y b/z\n", "x b/y", "z"],
    ["a rename's own lines name both sides", "diff --git a/p b/q b/r\nsimilarity index 100%\nrename from p b/q\nrename to r\n", "p b/q", "r"],
    // A pure rename has no "---"/"+++" lines: where the "diff --git" line cannot tell, its own lines do.
    ["a pure rename to a name holding ' b/'", "diff --git a/p b/q b/r\nsimilarity index 100%\nrename from p\nrename to q b/r\n", "p", "q b/r"],
    ["a pure rename of quoted names", 'diff --git "a/t\\tab" b/plain\nsimilarity index 100%\nrename from "t\\tab"\nrename to plain\n', "t\tab", "plain"],
    ["quoted names are read back", 'diff --git "a/t\\tab \\"q\\"" "b/\\303\\251t\\\\e"\n', 't\tab "q"', "\u00e9t\\e"],
    ["quoted names on the file lines", '--- "a/new\\nline"\n+++ "b/new\\nline"\n', "new\nline", "new\nline"],
    ["combined header keeps paths empty", "diff --cc conflict.txt\n", null, null],
  ];
  it.each(pathCases)("reads paths: %s", (_name, text, oldPath, newPath) => {
    const [f] = parseUnifiedDiff(text);
    expect(f!.oldPath).toBe(oldPath);
    expect(f!.newPath).toBe(newPath);
  });

  it("starts the counters from a header without counts", () => {
    const [f] = parseUnifiedDiff("@@ -5 +7,2 @@ fn x\n ctx\n+new\n");
    expect(brief(f!.lines)).toEqual([
      ["hunk", "@@ -5 +7,2 @@ fn x", null, null],
      ["ctx", "ctx", 5, 7],
      ["add", "new", null, 8],
    ]);
    expect(f!.additions).toBe(1);
  });

  it("treats the no-newline remark as a note that moves no counter", () => {
    const [f] = parseUnifiedDiff("@@ -1,2 +1,2 @@\n-old\n\\ No newline at end of file\n+new\n same\n");
    expect(brief(f!.lines)).toEqual([
      ["hunk", "@@ -1,2 +1,2 @@", null, null],
      ["del", "old", 1, null],
      ["note", "No newline at end of file", null, null],
      ["add", "new", null, 1],
      ["ctx", "same", 2, 2],
    ]);
  });

  it("marks a binary file with one note and no numbers", () => {
    const [f] = parseUnifiedDiff("diff --git a/i.png b/i.png\nindex 1..2 100644\nBinary files a/i.png and b/i.png differ\n");
    expect(f!.binary).toBe(true);
    expect(brief(f!.lines)).toEqual([["note", BINARY_NOTE, null, null]]);
  });

  it("keeps the back end's sentence for a file it did not compare, and nothing else of the text between files", () => {
    const [big, next] = parseUnifiedDiff(
      "diff --git a/big.txt b/big.txt\nDiff too large to compute here: open the pull request on dev.azure.com\n"
      + "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\nDiff too large to compute here: not a line of x\n",
    );
    expect(big!.newPath).toBe("big.txt");
    expect(big!.binary).toBe(false);
    expect(brief(big!.lines)).toEqual([["note", "Diff too large to compute here: open the pull request on dev.azure.com", null, null]]);
    // The back end writes the sentence before any hunk; inside a hunk it is a line like any other.
    expect(brief(next!.lines).slice(-1)).toEqual([["ctx", "iff too large to compute here: not a line of x", 2, 2]]);
    expect(parseUnifiedDiff("diff --git a/y b/y\nDiff is too large\n")[0]!.lines).toEqual([]);
  });

  it("keeps extended headers as meta lines and skips the others", () => {
    const [f] = parseUnifiedDiff(
      "diff --git a/a b/b\nsimilarity index 90%\nrename from a\nrename to b\nindex 1..2\nold mode 100644\nnew mode 100755\n",
    );
    expect(f!.lines.map((l) => [l.kind, l.text])).toEqual([
      ["meta", "similarity index 90%"],
      ["meta", "rename from a"],
      ["meta", "rename to b"],
      ["meta", "old mode 100644"],
      ["meta", "new mode 100755"],
    ]);
  });

  it("shows a copy's and a rewrite's header lines not at all, while the copy's lines still name its paths", () => {
    const [copy, rewrite] = parseUnifiedDiff(
      "diff --git a/one b/two\nsimilarity index 80%\ncopy from one x\ncopy to two y\nindex 1..2\n"
        + "diff --git a/r b/r\ndissimilarity index 95%\nindex 3..4\n--- a/r\n+++ b/r\n@@ -1 +1 @@\n-a\n+b\n",
    );
    expect(copy!.lines.map((l) => [l.kind, l.text])).toEqual([["meta", "similarity index 80%"]]);
    expect([copy!.oldPath, copy!.newPath]).toEqual(["one x", "two y"]);
    expect(rewrite!.lines.map((l) => l.kind)).toEqual(["hunk", "del", "add"]);
  });

  it("reads '--- ' and '+++ ' inside a hunk as removed and added lines", () => {
    const [f] = parseUnifiedDiff("--- a/x\n+++ b/x\n@@ -1 +1 @@\n--- gone\n+++ here\n");
    expect(f!.oldPath).toBe("x");
    expect(brief(f!.lines.slice(1))).toEqual([
      ["del", "-- gone", 1, null],
      ["add", "++ here", null, 1],
    ]);
  });

  it("splits several files and leaves the hunk state at each header", () => {
    const text = "diff --git a/a b/a\n--- a/a\n+++ b/a\n@@ -1 +1 @@\n-x\n+y\ndiff --git a/b b/b\n--- a/b\n+++ b/b\n@@ -3 +3,2 @@\n c\n+d\n";
    const files = parseUnifiedDiff(text);
    expect(files.map((f) => [f.newPath, f.additions, f.deletions])).toEqual([
      ["a", 1, 1],
      ["b", 1, 0],
    ]);
    const flat = flattenFiles(files);
    expect(flat.additions).toBe(2);
    expect(flat.deletions).toBe(1);
    expect(flat.lines.filter((l) => l.kind === "file").map((l) => l.text)).toEqual(["a", "b"]);
    expect(flattenFiles([files[0]!]).lines.some((l) => l.kind === "file")).toBe(false);
  });

  // A hunk runs to the next file or hunk header, whatever its header's counts say: every line
  // after the counted ones is read by its first character.
  const pastCounts: [string, string, [string, string | null, number | null, number | null][]][] = [
    ["a mail signature", "-- \n2.43.0\n", [["del", "- ", 2, null], ["ctx", ".43.0", 3, 3]]],
    ["an added line", "+forged\n", [["add", "forged", null, 3]]],
    ["a remark", "\\ No newline at end of file\n", [["note", "No newline at end of file", null, null]]],
    ["header-like lines", "--- a/z\n+++ b/z\nindex 1..2\n", [["del", "-- a/z", 2, null], ["add", "++ b/z", null, 3], ["ctx", "ndex 1..2", 3, 4]]],
    ["an empty line", "\n", [["ctx", "", 2, 3]]],
  ];
  it.each(pastCounts)("keeps reading the hunk after its counts: %s", (_name, tail, expected) => {
    const [f] = parseUnifiedDiff(`diff --git a/m b/m\n--- a/m\n+++ b/m\n@@ -1 +1,2 @@\n a\n+b\n${tail}`);
    expect([f!.oldPath, f!.newPath]).toEqual(["m", "m"]);
    expect(brief(f!.lines)).toEqual([
      ["hunk", "@@ -1 +1,2 @@", null, null],
      ["ctx", "a", 1, 1],
      ["add", "b", null, 2],
      ...expected,
    ]);
    const adds = 1 + expected.filter((l) => l[0] === "add").length;
    const dels = expected.filter((l) => l[0] === "del").length;
    expect([f!.additions, f!.deletions]).toEqual([adds, dels]);
  });

  it("ends a hunk at the next hunk or file header only", () => {
    const files = parseUnifiedDiff("diff --git a/m b/m\n@@ -1 +1 @@\n-a\n+b\n x\n@@ -9 +9 @@\n y\ndiff --git a/n b/n\n--- a/n\n+++ b/n\n");
    expect(brief(files[0]!.lines)).toEqual([
      ["hunk", "@@ -1 +1 @@", null, null],
      ["del", "a", 1, null],
      ["add", "b", null, 1],
      ["ctx", "x", 2, 2],
      ["hunk", "@@ -9 +9 @@", null, null],
      ["ctx", "y", 9, 9],
    ]);
    expect([files[1]!.oldPath, files[1]!.newPath, files[1]!.lines]).toEqual(["n", "n", []]);
  });

  // Only a file header and a hunk header end a hunk, wherever they come among the lines its
  // header counts; a hunk shorter than its counts simply ends there, and counts left out
  // bound nothing either.
  type Brief = [string, string | null, number | null, number | null][];
  const hunkEnds: [string, string, [string | null, string | null, Brief][]][] = [
    [
      "a 'diff --git' line inside the counted lines starts the next file",
      "diff --git a/m b/m\n@@ -1,3 +1,3 @@\n a\ndiff --git a/n b/n\n b\n",
      [["m", "m", [["hunk", "@@ -1,3 +1,3 @@", null, null], ["ctx", "a", 1, 1]]], ["n", "n", []]],
    ],
    [
      "a hunk header inside the counted lines starts the next hunk",
      "@@ -1,3 +1,3 @@\n a\n@@ -7 +7 @@\n b\n",
      [[null, null, [["hunk", "@@ -1,3 +1,3 @@", null, null], ["ctx", "a", 1, 1], ["hunk", "@@ -7 +7 @@", null, null], ["ctx", "b", 7, 7]]]],
    ],
    [
      "'--- ' and '+++ ' lines inside the counted lines are the hunk's, not paths",
      "diff --git a/m b/m\n--- a/m\n+++ b/m\n@@ -1,2 +1,2 @@\n--- a/z\n+++ b/z\n+@@ -1 +1 @@\n",
      [["m", "m", [["hunk", "@@ -1,2 +1,2 @@", null, null], ["del", "-- a/z", 1, null], ["add", "++ b/z", null, 1], ["add", "@@ -1 +1 @@", null, 2]]]],
    ],
    [
      "a hunk cut short by the next file",
      "diff --git a/m b/m\n@@ -1,5 +1,5 @@\n a\n-b\ndiff --git a/n b/n\n@@ -2 +2 @@\n+c\n",
      [
        ["m", "m", [["hunk", "@@ -1,5 +1,5 @@", null, null], ["ctx", "a", 1, 1], ["del", "b", 2, null]]],
        ["n", "n", [["hunk", "@@ -2 +2 @@", null, null], ["add", "c", null, 2]]],
      ],
    ],
    ["a hunk cut short by the end of the text", "@@ -10,4 +10,4 @@\n x\n", [[null, null, [["hunk", "@@ -10,4 +10,4 @@", null, null], ["ctx", "x", 10, 10]]]]],
    [
      "counts left out bound nothing",
      "@@ -3 +4 @@\n-a\n+b\n c\n d\n",
      [[null, null, [["hunk", "@@ -3 +4 @@", null, null], ["del", "a", 3, null], ["add", "b", null, 4], ["ctx", "c", 4, 5], ["ctx", "d", 5, 6]]]],
    ],
  ];
  it.each(hunkEnds)("ends a hunk at a header only: %s", (_name, text, expected) => {
    const files = parseUnifiedDiff(text);
    expect(files.map((f) => [f.oldPath, f.newPath, brief(f.lines)])).toEqual(expected);
  });

  it("takes diff text that is not a diff without failing", () => {
    expect(() => parseUnifiedDiff("<script>alert(1)</script>\n\0\n@@ nonsense")).not.toThrow();
  });
});

describe("copyText", () => {
  const [f] = parseUnifiedDiff("@@ -1,2 +1,2 @@\n-alpha one\n+beta two\n gamma\n");
  it("copies only the texts of changed and context lines for the whole view", () => {
    expect(copyText(f!.lines, "all")).toBe("alpha one\nbeta two\ngamma");
  });
  it("copies the selected parts of partly selected lines without numbers or markers", () => {
    expect(copyText(f!.lines, [{ index: 1, start: 6 }, { index: 2, end: 4 }])).toBe("one\nbeta");
  });
});

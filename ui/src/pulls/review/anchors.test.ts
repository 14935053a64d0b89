import { describe, expect, it } from "vitest";
import { flattenFiles, parseUnifiedDiff, type DiffLine } from "../../lib/diff";
import { rangeInHunk } from "../../lib/diffGutter";
import { anchorFor, anchorRows, commentAnchor, positions, relocate, type LineAnchor } from "./anchors";
import { olderDraftsText, outdatedText, placeDrafts } from "./drafts";
import type { OutboxEntry } from "./reviewClient";

const rowsOf = (text: string): DiffLine[] => flattenFiles(parseUnifiedDiff(text)).lines;
const diff = (body: string) => rowsOf(`diff --git a/f.ts b/f.ts\n--- a/f.ts\n+++ b/f.ts\n${body}`);
const find = (rows: DiffLine[], kind: string, text: string) => rows.findIndex((r) => r.kind === kind && r.text === text);

describe("diff coordinates", () => {
  it("an added line carries the old number it goes before, a removed one the new number it follows", () => {
    const rows = diff("@@ -10,3 +12,3 @@\n a\n-b\n+c\n d\n");
    expect(positions(rows)).toEqual([null, { old: 10, new: 12 }, { old: 11, new: 13 }, { old: 12, new: 13 }, { old: 12, new: 14 }]);
  });
});

describe("anchors for picked rows", () => {
  const rows = diff("@@ -1,4 +1,4 @@\n one\n-two\n+TWO\n three\n four\n");
  const del = find(rows, "del", "two");
  const add = find(rows, "add", "TWO");
  it("a deleted and an added row: start on the left, end on the right, whichever was picked first", () => {
    for (const [i, j] of [[del, add], [add, del]]) {
      const a = anchorFor("f.ts", null, rows, i!, j!)!;
      expect([a.start?.side, a.end.side]).toEqual(["left", "right"]);
    }
  });
  it.each([
    ["the same row twice has no start", () => anchorFor("f.ts", null, rows, add, add)?.start, undefined],
    ["an old path equal to the path is left out", () => anchorFor("f.ts", "f.ts", rows, add, add)?.oldPath, undefined],
    ["a renamed file keeps its old path", () => anchorFor("f.ts", "g.ts", rows, add, add)?.oldPath, "g.ts"],
    ["a hunk heading takes no comment", () => anchorFor("f.ts", null, rows, 0, 0), null],
  ])("%s", (_, got, want) => expect(got()).toEqual(want));
  it.each([
    ["ranges on the new side only: a range from a removed line becomes the last line", { multi: true, newSideOnly: true }, add, add, false],
    ["no ranges: the last row alone", { multi: false, newSideOnly: false }, add, add, false],
    ["ranges: from the first row", { multi: true, newSideOnly: false }, del, add, true],
  ])("%s", (_, caps, from, end, ranged) => {
    const got = commentAnchor("f.ts", null, rows, del, add, caps)!;
    expect(got.from).toBe(from);
    expect(got.anchor.end.line).toBe(rows[end]!.newNo);
    expect(!!got.anchor.start).toBe(ranged);
  });
  it("the rows of an anchor are found again; a file anchor has none", () => {
    const a = anchorFor("f.ts", null, rows, del, find(rows, "ctx", "three"))!;
    expect(anchorRows(a, rows)).toEqual({ from: del, to: find(rows, "ctx", "three") });
    expect(anchorRows({ path: "f.ts", file: true }, rows)).toBeNull();
  });
});

describe("carrying an anchor to a newer diff", () => {
  const old = diff("@@ -1,3 +1,3 @@\n keep\n-x\n+y\n tail\n");
  const on = (text: string): LineAnchor => anchorFor("f.ts", null, old, find(old, "ctx", text), find(old, "ctx", text))!;
  it.each([
    ["the same lines: kept where it was", "@@ -1,3 +1,3 @@\n keep\n-x\n+y\n tail\n", { line: 3, moved: false }],
    ["a line pushed in above: moved down with it", "@@ -1,3 +1,4 @@\n keep\n+new\n-x\n+y\n tail\n", { line: 4, moved: true }],
    ["the text twice, equally far: no place", "@@ -1,5 +1,5 @@\n tail\n-x\n+y\n q\n r\n tail\n", null],
    ["the text twice, one nearer: the nearer", "@@ -1,6 +1,6 @@\n a\n b\n c\n tail\n-x\n+y\n tail\n", { line: 4, moved: true }],
    ["the text gone: no place", "@@ -1,3 +1,3 @@\n keep\n-x\n+y\n end\n", null],
  ])("%s", (_, next, want) => {
    const got = relocate(on("tail"), diff(next));
    expect(got && { line: got.anchor.end.line, moved: got.moved }).toEqual(want);
  });
  it("a range moves whole when its start still reads the same", () => {
    const a = anchorFor("f.ts", null, old, find(old, "ctx", "keep"), find(old, "ctx", "tail"))!;
    const got = relocate(a, diff("@@ -1,3 +1,5 @@\n+top\n+more\n keep\n-x\n+y\n tail\n"))!;
    expect([got.anchor.start?.line, got.anchor.end.line, got.moved]).toEqual([3, 5, true]);
    expect(relocate(a, diff("@@ -1,3 +1,4 @@\n+top\n kept\n-x\n+y\n tail\n"))).toBeNull();
  });
});

describe("a gutter range stays in its hunk", () => {
  const rows = diff("@@ -1,2 +1,2 @@\n a\n b\n@@ -10,2 +10,2 @@\n c\n d\n");
  it.each([
    ["down into the next hunk: cut at the last line of this one", 1, 5, { from: 1, to: 2 }],
    ["up past the heading: cut at the first line of the hunk", 5, 1, { from: 5, to: 4 }],
    ["inside one hunk: as picked", 4, 5, { from: 4, to: 5 }],
  ])("%s", (_, from, to, want) => expect(rangeInHunk(rows, from, to)).toEqual(want));
});

describe("kept drafts in the diff of a newer head", () => {
  const before = diff("@@ -1,3 +1,3 @@\n keep\n-x\n+y\n tail\n");
  const after = diff("@@ -1,3 +1,4 @@\n keep\n+new\n-x\n+y\n tail\n");
  const entry = (clientId: string, over: Partial<OutboxEntry>): OutboxEntry => ({
    clientId, anchor: null, body: `text of ${clientId}`, mode: "single", headSha: "old", createdAt: 1, updatedAt: 1,
    state: "draft", attempts: 0, uncertain: false, ...over,
  });
  const tail = anchorFor("f.ts", null, before, find(before, "ctx", "tail"), find(before, "ctx", "tail"))!;
  const entries = [
    entry("moves", { anchor: tail }),
    entry("lost", { anchor: { ...tail, end: { ...tail.end, text: "nowhere" } } }),
    entry("here", { anchor: anchorFor("f.ts", null, after, 1, 1)!, headSha: "new" }),
    entry("gone-file", { anchor: { path: "old.ts", file: true } }),
    entry("gone-reply", { inReplyTo: "T9" }),
    entry("reply", { inReplyTo: "T1" }),
    entry("review-summary", { mode: "summary" }),
    entry("busy", { anchor: tail, state: "sending" }),
  ];
  const got = placeDrafts(entries, after, "f.ts", "new", new Set(["f.ts"]), new Set(["T1"]));
  it("sorts them into placed, moved, outdated and gone", () => {
    expect(got.moves.map((m) => [m.entry.clientId, m.was, m.anchor.end.line])).toEqual([["moves", 3, 4]]);
    expect(got.placed.map((p) => [p.entry.clientId, p.from, p.to])).toEqual([["moves", 5, 5], ["here", 1, 1]]);
    expect(got.outdated.map((e) => e.clientId)).toEqual(["lost"]);
    expect(got.gone.map((e) => e.clientId)).toEqual(["gone-file", "gone-reply"]);
  });
  it("calls nothing gone while the files and conversations are unknown", () => {
    expect(placeDrafts(entries, after, "f.ts", "new", null, null).gone).toEqual([]);
  });
  it.each([
    [entries[1]!, "Outdated draft (was on f.ts:3): the line changed after a push."],
    [entries[3]!, "Outdated draft (was on old.ts): the line changed after a push."],
    [entries[4]!, "Outdated draft (was on a thread that no longer exists): the line changed after a push."],
    [entry("general", {}), "Outdated draft (was on this pull request): the line changed after a push."],
  ])("%#: %s", (e, want) => expect(outdatedText(e)).toBe(want));
  it("counts them in the banner", () => {
    expect([olderDraftsText(1), olderDraftsText(3)]).toEqual(["1 draft from an older version of this pull request.", "3 drafts from an older version of this pull request."]);
  });
});

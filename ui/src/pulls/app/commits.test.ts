import { describe, expect, test } from "vitest";
import { parseUnifiedDiff } from "../../lib/diff";
import { commitLines, pushedAfter } from "./Commits";
import type { PrCommit } from "../client";
import { newCommitsText } from "./Banners";

const c = (sha: string): PrCommit => ({ sha, title: sha, body: "" });

describe("a commit's diff lines", () => {
  test("every file is headed, a rename by both paths, a binary file by its note", () => {
    const text = [
      "diff --git a/old.txt b/new.txt", "similarity index 90%", "rename from old.txt", "rename to new.txt",
      "--- a/old.txt", "+++ b/new.txt", "@@ -1 +1 @@", "-a", "+b",
      "diff --git a/logo.png b/logo.png", "Binary files a/logo.png and b/logo.png differ", "",
    ].join("\n");
    const heads = commitLines(parseUnifiedDiff(text)).filter((l) => l.kind === "file" || l.kind === "note").map((l) => l.text);
    expect(heads).toEqual(["old.txt → new.txt", "logo.png", "Binary file — no text diff"]);
  });

  test("a single file still gets its heading; an empty commit has no lines", () => {
    const one = commitLines(parseUnifiedDiff("diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-1\n+2\n"));
    expect(one[0]).toMatchObject({ kind: "file", text: "x" });
    expect(commitLines(parseUnifiedDiff(""))).toEqual([]);
  });
});

describe("commits pushed after the one the user opened", () => {
  test.each([
    ["b", ["c", "d"]],
    ["d", []],
    ["gone", []],
    [undefined, []],
  ])("after %s", (from, want) => {
    expect([...pushedAfter([c("a"), c("b"), c("c"), c("d")], from)]).toEqual(want);
  });
});

describe("the new-commits banner's words", () => {
  const from = "b".repeat(40);
  const head = "d".repeat(40);
  const tail = `pushed since you opened this pull request (bbbbbbb → ddddddd).`;
  test.each([
    ["two after the opened head", [c("a"), c(from), c("c"), c(head)], `2 new commits ${tail}`],
    ["one after it", [c(from), c(head)], `1 new commit ${tail}`],
    ["the opened head gone after a force-push", [c("x"), c(head)], `New commits ${tail}`],
    ["the list not read", null, `New commits ${tail}`],
  ])("%s", (_, list, want) => {
    expect(newCommitsText(list, from, head)).toBe(want);
  });
});

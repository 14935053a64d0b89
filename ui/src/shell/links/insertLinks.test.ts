import { describe, expect, it } from "vitest";
import { isTemporaryLocation, linkText, relativePath, removeInsert, spliceInsert, type LinkItem } from "./insertLinks";

describe("paths seen from a folder", () => {
  it.each([
    ["", "a.png", "a.png"],
    ["docs", "docs/attachments/a.png", "attachments/a.png"],
    ["docs/guide", "docs/img/a.png", "../img/a.png"],
    ["docs", "src/main.ts", "../src/main.ts"],
    ["a/b/c", "x.txt", "../../../x.txt"],
    ["docs", "docs", "../docs"],
  ])("from %j to %j is %j", (from, to, want) => {
    expect(relativePath(from, to)).toBe(want);
  });
});

describe("the text inserted for dropped things", () => {
  const items: LinkItem[] = [
    { kind: "path", path: "notes/attachments/photo one.png", isDir: false },
    { kind: "path", path: "src/main.ts", isDir: false },
    { kind: "path", path: "notes/assets", isDir: true },
    { kind: "reference", abs: "/home/u/other/plan (v2).pdf" },
    { kind: "url", url: "https://example.com/a b" },
    { kind: "text", text: "  " },
    { kind: "text", text: "hello" },
  ];

  it("as Markdown: one link a line, images as image links, folders with a slash", () => {
    expect(linkText(items, { fromDir: "notes", syntax: "markdown" }).split("\n")).toEqual([
      "![photo one.png](attachments/photo%20one.png)",
      "[main.ts](../src/main.ts)",
      "[assets/](assets/)",
      "[plan (v2).pdf](/home/u/other/plan%20%28v2%29.pdf)",
      "[https://example.com/a b](https://example.com/a%20b)",
      "hello",
    ]);
  });

  it("as paths: relative paths and absolute references, separated by blanks", () => {
    expect(linkText(items, { fromDir: "notes", syntax: "path" })).toBe(
      "attachments/photo one.png ../src/main.ts assets/ /home/u/other/plan (v2).pdf https://example.com/a b hello",
    );
  });

  it("from the project root for a board's card", () => {
    expect(linkText([{ kind: "path", path: "notes/attachments/a.txt", isDir: false }], { fromDir: "", syntax: "markdown" })).toBe("[a.txt](notes/attachments/a.txt)");
  });

  it("nothing at all for blank texts alone", () => {
    expect(linkText([{ kind: "text", text: " \n" }], { fromDir: "", syntax: "markdown" })).toBe("");
  });
});

describe("an insertion taken back", () => {
  const rec = spliceInsert("hello world", 6, "[a](a)", 11);

  it("remembers what it replaced", () => {
    expect(rec).toEqual({ offset: 6, text: "[a](a)", after: "hello [a](a)", replaced: "world" });
  });

  it.each([
    ["untouched", "hello [a](a)", { text: "hello world", pos: 11 }],
    ["with text typed after it", "hello [a](a) and more", { text: "hello world and more", pos: 11 }],
    ["with text typed before it", "well, hello [a](a)", { text: "well, hello world", pos: 17 }],
    ["moved elsewhere, found once", "[a](a) hello", { text: "world hello", pos: 5 }],
    ["edited", "hello [a](b)", null],
    ["found twice away from its place", "[a](a) [a](a) xyz", null],
  ])("%s", (_name, current, want) => {
    expect(removeInsert(rec, current)).toEqual(want);
  });

  it("an insertion at a caret comes back out to nothing", () => {
    const r = spliceInsert("ab", 1, "X", 1);
    expect(r.replaced).toBeUndefined();
    expect(removeInsert(r, "aXb")).toEqual({ text: "ab", pos: 1 });
  });
});

describe("temporary locations of dragged files", () => {
  it.each([
    ["/private/var/folders/x/T/com.apple.mail.drag-1/a.pdf", true],
    ["/Users/u/Library/Caches/TemporaryItems/NSIRD_screencaptureui/a.png", true],
    ["/var/folders/x/T/com.apple.Photos/a.jpg", true],
    ["/home/u/Downloads/a.pdf", false],
    ["/tmp/shot.png", true],
    ["/tmp", true],
    ["/tmp/sub/dir/a.txt", true],
    ["/var/tmp/a.txt", true],
    ["/tmpfiles/a.txt", false],
    ["/var/tmpx/a.txt", false],
    ["/home/u/tmp/a.txt", false],
  ])("%s → %s", (p, want) => {
    expect(isTemporaryLocation(p)).toBe(want);
  });

  it.each<[string, string | null, boolean]>([
    ["/run/user/1000/scratch/a.png", "/run/user/1000/scratch", true],
    ["/run/user/1000/scratch/a.png", "/run/user/1000/scratch/", true],
    ["/run/user/1000/scratchpad/a.png", "/run/user/1000/scratch", false],
    ["/run/user/1000/scratch/a.png", null, false],
    // A relative $TMPDIR names no place of its own; the root would make every file temporary.
    ["scratch/a.png", "scratch", false],
    ["/home/u/a.png", "/", false],
    ["/tmp/a.png", "/run/user/1000/scratch", true],
  ])("%s with $TMPDIR %j → %s", (p, tmp, want) => {
    expect(isTemporaryLocation(p, tmp)).toBe(want);
  });
});

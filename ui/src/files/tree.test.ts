import { describe, expect, it } from "vitest";
import type { ListEntry } from "../native";
import { buildTree, foldedCompare, nameOrder, treeOrder } from "./tree";

const e = (path: string, isDir = false): ListEntry => ({ path, name: path.slice(path.lastIndexOf("/") + 1), isDir, kind: isDir ? "dir" : "other", size: 0 });

describe("the files tree", () => {
  it("puts folders first at every level and reads names as people do", () => {
    const listed = [
      e("file10.txt"), e("b", true), e("b/z.md"), e("b/inner", true), e("b/inner/x.ts"), e("File2.txt"),
      e("Émile.md"), e("apple.md"), e("A", true), e("a.md"), e("b/a10"), e("b/a9"),
    ];
    expect(treeOrder(listed).map((x) => x.path)).toEqual([
      "A", "b", "b/inner", "b/inner/x.ts", "b/a9", "b/a10", "b/z.md",
      "a.md", "apple.md", "Émile.md", "File2.txt", "file10.txt",
    ]);
  });

  it("nests by parent path; an entry whose folder is not listed stands at the top", () => {
    const tree = buildTree([e("src", true), e("src/main.ts"), e("lib/util.ts"), e("readme.md")]);
    expect(tree.map((n) => [n.entry.path, n.children.map((c) => c.entry.path)])).toEqual([
      ["src", ["src/main.ts"]],
      // Files by their own names: "readme.md" before "util.ts".
      ["readme.md", []],
      ["lib/util.ts", []],
    ]);
  });

  // The bare C locale's collation (the page's default under LANG=C.UTF-8) is byte order: "Z"
  // before "a". The tree's order stays that of reading, whichever default the machine has.
  it.each([["en-US-u-va-posix"], ["en-US"], ["de"], [undefined]])("orders names alike under the default locale %s", (locale) => {
    const names = ["Zeta.md", "apple.txt", "Textures", "émile.md", "file10.txt", "Banana.ts", "file2.txt", "a"];
    expect([...names].sort(nameOrder(locale))).toEqual(["a", "apple.txt", "Banana.ts", "émile.md", "file2.txt", "file10.txt", "Textures", "Zeta.md"]);
  });

  it("orders names without a collation by their folded form and digit runs by value", () => {
    const names = ["Zeta.md", "apple.txt", "Émile.md", "file10.txt", "File2.txt", "b007", "B8", "a"];
    expect([...names].sort(foldedCompare)).toEqual(["a", "apple.txt", "b007", "B8", "Émile.md", "File2.txt", "file10.txt", "Zeta.md"]);
    expect(foldedCompare("A", "a")).toBe(0);
    expect(foldedCompare("file", "file2")).toBeLessThan(0);
  });
});

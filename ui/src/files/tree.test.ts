import { describe, expect, it } from "vitest";
import type { ListEntry } from "../native";
import { buildTree, treeOrder } from "./tree";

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
});

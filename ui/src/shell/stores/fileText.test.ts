import { describe, expect, it } from "vitest";
import { externalVersion, fileTextCache, watchExternal } from "./fileText";

describe("external versions of files", () => {
  it.each<[string, string[], boolean]>([
    ["the file itself", ["src/deep/a.ts"], true],
    ["its folder", ["src/deep"], true],
    ["a folder above it", ["src"], true],
    ["a sibling", ["src/deep/b.ts"], false],
    ["a folder with a longer name", ["src/deeper"], false],
  ])("a change of %s moves the version: %s", (_what, paths, moves) => {
    const root = `/proj-${Math.random().toString(36).slice(2)}`;
    let heard = 0;
    const stop = watchExternal(root, "src/deep/a.ts", () => heard++);
    stop();
    // The version lives on after the last view of the file went, so that answers kept
    // under the old version are not used when the file is shown again.
    fileTextCache.invalidate(root, paths);
    expect(externalVersion(root, "src/deep/a.ts")).toBe(moves ? 1 : 0);
    expect(heard).toBe(0);
  });

  it("a rescan of the project moves the versions of every file seen", () => {
    const root = "/proj-rescan";
    const stop = watchExternal(root, "a.txt", () => {});
    stop();
    const stopOther = watchExternal("/elsewhere", "a.txt", () => {});
    fileTextCache.invalidateRoot(root);
    expect(externalVersion(root, "a.txt")).toBe(1);
    expect(externalVersion("/elsewhere", "a.txt")).toBe(0);
    stopOther();
  });

  it("this window's own new text moves the version of a watched file", () => {
    const root = "/proj-own";
    let heard = 0;
    const stop = watchExternal(root, "n.md", () => heard++);
    fileTextCache.set(root, "n.md", "new");
    expect(externalVersion(root, "n.md")).toBe(1);
    expect(heard).toBe(1);
    stop();
  });
});

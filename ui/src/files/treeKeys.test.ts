import { describe, expect, it } from "vitest";
import { treeKey, typeahead, type KeyRow } from "./treeKeys";

const rows: KeyRow[] = [
  { path: "docs", isDir: true, depth: 0 },
  { path: "docs/a.md", isDir: false, depth: 1 },
  { path: "docs/img", isDir: true, depth: 1 },
  { path: "src", isDir: true, depth: 0 },
  { path: "readme.md", isDir: false, depth: 0 },
];
const expanded = { docs: true };

describe("keys in the files tree", () => {
  it.each<[string, string | null, Parameters<typeof treeKey>[2], ReturnType<typeof treeKey>]>([
    ["down", "docs", { key: "ArrowDown" }, { kind: "move", path: "docs/a.md" }],
    ["down at the end stays", "readme.md", { key: "ArrowDown" }, { kind: "move", path: "readme.md" }],
    ["up", "src", { key: "ArrowUp" }, { kind: "move", path: "docs/img" }],
    ["home", "src", { key: "Home" }, { kind: "move", path: "docs" }],
    ["end", "docs", { key: "End" }, { kind: "move", path: "readme.md" }],
    ["right opens a closed folder", "src", { key: "ArrowRight" }, { kind: "expand", path: "src", open: true }],
    ["right enters an open folder", "docs", { key: "ArrowRight" }, { kind: "move", path: "docs/a.md" }],
    ["right on a file", "readme.md", { key: "ArrowRight" }, { kind: "none" }],
    ["left closes an open folder", "docs", { key: "ArrowLeft" }, { kind: "expand", path: "docs", open: false }],
    ["left goes to the parent", "docs/img", { key: "ArrowLeft" }, { kind: "move", path: "docs" }],
    ["left at the top level", "readme.md", { key: "ArrowLeft" }, { kind: "none" }],
    ["enter activates", "readme.md", { key: "Enter" }, { kind: "activate", path: "readme.md" }],
    ["ctrl+enter does nothing", "readme.md", { key: "Enter", ctrlKey: true }, { kind: "none" }],
    ["space selects", "readme.md", { key: " " }, { kind: "select", path: "readme.md" }],
    ["the menu key", "src", { key: "ContextMenu" }, { kind: "menu", path: "src" }],
    ["shift+F10", "src", { key: "F10", shiftKey: true }, { kind: "menu", path: "src" }],
    ["no row yet starts at the first", null, { key: "ArrowDown" }, { kind: "move", path: "docs/a.md" }],
  ])("%s", (_name, current, e, want) => {
    expect(treeKey(rows, current, e, expanded)).toEqual(want);
  });

  const labels = [
    { path: "docs", label: "docs" },
    { path: "docs/a.md", label: "a.md" },
    { path: "src", label: "src" },
    { path: "readme.md", label: "readme.md" },
    { path: "docs2", label: "Docs2" },
  ];
  it.each<[string | null, string, boolean, string | null]>([
    ["docs", "d", true, "docs2"],
    ["docs2", "d", true, "docs"],
    ["docs", "do", false, "docs"],
    ["src", "r", true, "readme.md"],
    ["src", "x", true, null],
  ])("from %j, %j (after the current row: %s) finds %j", (current, prefix, next, want) => {
    expect(typeahead(labels, current, prefix, next)).toBe(want);
  });
});

import { describe, expect, it, vi } from "vitest";
import {
  FILE_RESULTS,
  MAX_RESULTS,
  agoText,
  filterItems,
  fuzzyScore,
  groupItems,
  itemScore,
  quickPickRows,
  sectionsOf,
  type PaletteItem,
} from "./fuzzy";

const deepDir = `src/a_long_dir_name_${"x".repeat(30)}`;
const deepPath = `${deepDir}/ab.ts`;
const item = (label: string, extra: Partial<PaletteItem> = {}): PaletteItem => ({ id: label, label, run: () => {}, ...extra });

describe("fuzzyScore", () => {
  it.each([
    ["sa", "save all", 1049.4],
    ["all", "save all", 1000 - 10 - 0.5 + 50],
    ["ave", "save all", 1000 - 2 - 0.5],
    ["sva", "save all", 32],
    ["", "anything", 0],
    ["xyz", "save all", -1],
    ["ab", `a${"x".repeat(29)}b`, -4],
    ["split", "split right", 1000 - 0.6 + 50],
    ["ight", "split right", 1000 - 14 - 0.7],
    ["_b", "a_b", 1000 - 2 - 0.1],
    ["b", "a-b", 1000 - 4 - 0.2 + 50],
  ])("%j in %j scores %d", (query, text, score) => {
    expect(fuzzyScore(query, text)).toBeCloseTo(score, 9);
  });

  it("counts runs of adjacent letters, at most three deep", () => {
    // abcde: no substring for "abce"? it is not contiguous, so: a+15, b+20, c+25, e gap 1: 10-1=9
    expect(fuzzyScore("abce", "abcde")).toBe(15 + 20 + 25 + 9);
    expect(fuzzyScore("abcdf", "abcdef")).toBe(15 + 20 + 25 + 25 + 9);
  });
});

describe("itemScore", () => {
  it.each([
    ["label wins", item("Save all"), "sa", 1049.4],
    ["detail pays 30", item("x", { detail: "save all" }), "sa", 1019.4],
    ["no detail, no match", item("x"), "sa", -1],
    ["keywords lift to 600", item("Stage overview", { keywords: "stage zoom out map all views" }), "zoom", 600],
    ["keywords never lower", item("Zoom in", { keywords: "zoom" }), "zoom", 1000 - 0.3 + 50],
    ["case and NFC", item("Cafe\u0301"), "CAFÉ", 1050],
    // A file row: its name is the label and ends its path, the detail.
    ["deep path scores low, the name still counts", item("ab.ts", { detail: deepPath }), "ats", 38],
    ["a board row of a deep folder", item("plan", { detail: `${deepDir}/plan.canvas` }), "pln", 15 + 20 + 9],
    ["the detail's score less 30 when it beats the label's", item("ab.ts", { detail: "ab.ts · ats" }), "ats", 1000 - 16 - 0.8 + 50 - 30],
    ["a negative detail score minus 30 loses to the label's", item("axxb", { detail: `x/${"y".repeat(40)}/axxb` }), "ab", 15 + 8],
    ["letters the path lacks, the name lacks too", item("ab.ts", { detail: deepPath }), "atz", -1],
    ["an absent detail never matches", item("axxxxxxxxxxxxb"), "ab", 15 - 2],
  ])("%s", (_name, it_, query, score) => {
    expect(itemScore(it_, query)).toBeCloseTo(score, 9);
  });
});

describe("filterItems", () => {
  it("without a query groups by first appearance and leaves out search-only items", () => {
    const list = [
      item("a1", { group: "A" }),
      item("b1", { group: "B" }),
      item("f1", { group: "Files", searchOnly: true }),
      item("a2", { group: "A" }),
    ];
    expect(filterItems(list, "  ").map((i) => i.id)).toEqual(["a1", "a2", "b1"]);
  });

  it("orders groups by their best score and items by score, ties in list order", () => {
    const list = [
      item("sxxxxa", { group: "Weak" }),
      item("save", { group: "Strong" }),
      item("xsa", { group: "Strong" }),
      item("has sa", { group: "Weak" }),
      item("sa two", { group: "Strong" }),
      item("sa one", { group: "Strong" }),
    ];
    expect(filterItems(list, " sa ").map((i) => i.id)).toEqual(["save", "sa two", "sa one", "xsa", "has sa", "sxxxxa"]);
  });

  it("lists a file of a deep folder by its name although its path scores below 0", () => {
    const file = item("ab.ts", { detail: deepPath, group: "Files", searchOnly: true });
    expect(fuzzyScore("ats", deepPath)).toBeLessThan(0);
    expect(filterItems([file, item("other.md", { detail: "docs/other.md", group: "Files", searchOnly: true })], "ats")).toEqual([file]);
  });

  it("drops items whose letters are too far apart", () => {
    expect(filterItems([item(`a${"x".repeat(29)}b`)], "ab")).toEqual([]);
  });

  it("caps a search-only group at FILE_RESULTS and the whole list at MAX_RESULTS", () => {
    const files = Array.from({ length: 100 }, (_, i) => item(`file${i}.ts`, { group: "Files", searchOnly: true }));
    const cmds = Array.from({ length: 300 }, (_, i) => item(`file command ${i}`, { group: "Commands" }));
    expect(filterItems(files, "file")).toHaveLength(FILE_RESULTS);
    const all = filterItems([...files, ...cmds], "file");
    expect(all).toHaveLength(MAX_RESULTS);
    expect(all.filter((i) => i.group === "Files")).toHaveLength(FILE_RESULTS);
    expect(filterItems(cmds, "")).toHaveLength(MAX_RESULTS);
  });
});

describe("grouping helpers", () => {
  it("groupItems is stable and sectionsOf keeps whole-list positions", () => {
    const list = [item("1", { group: "X" }), item("2"), item("3", { group: "X" }), item("4")];
    const grouped = groupItems(list);
    expect(grouped.map((i) => i.id)).toEqual(["1", "3", "2", "4"]);
    expect(sectionsOf(grouped).map((s) => [s.group, s.items.map((x) => x.index)])).toEqual([
      ["X", [0, 1]],
      [undefined, [2, 3]],
    ]);
  });
});

describe("agoText", () => {
  const now = 1_000_000_000_000;
  const m = 60_000;
  it.each([
    [0, "just now"],
    [59_999, "just now"],
    [m, "1 min ago"],
    [59 * m + 59_000, "59 min ago"],
    [60 * m, "1 h ago"],
    [23 * 60 * m + 59 * m, "23 h ago"],
    [24 * 60 * m, "1 day ago"],
    [49 * 60 * m, "2 days ago"],
  ])("%d ms ago reads %j", (elapsed, text) => {
    expect(agoText(now - elapsed, now)).toBe(text);
  });
});

describe("quick-pick rows", () => {
  it("hand the request's own item to onPick", () => {
    const onPick = vi.fn();
    const items = [{ id: "a", label: "Alpha", detail: "first", extra: 1 }];
    const rows = quickPickRows({ title: "Pick", items, onPick });
    expect(rows[0]).toMatchObject({ id: "a", label: "Alpha", detail: "first" });
    rows[0]!.run();
    expect(onPick).toHaveBeenCalledWith(items[0]);
  });
});

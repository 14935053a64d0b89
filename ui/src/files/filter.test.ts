import { describe, expect, it } from "vitest";
import { filterFiles } from "./filter";
import type { ListEntry } from "../native";

const entry = (path: string, isDir = false): ListEntry => ({ path, name: path.split("/").pop()!, isDir, kind: isDir ? "dir" : "other", size: 0 });

describe("the tree's filter", () => {
  const files = [entry("docs", true), entry("docs/re\u0301sume\u0301.md"), entry("src/Main.ts"), entry("src/maintain.md"), entry("notes.txt")];

  it.each([
    ["RÉSUMÉ", ["docs/re\u0301sume\u0301.md"]],
    ["main", ["src/Main.ts", "src/maintain.md"]],
    ["docs", ["docs/re\u0301sume\u0301.md"]],
    ["  ", []],
    ["zzz", []],
  ])("%j finds %j", (q, want) => {
    expect(filterFiles(files, q).map((e) => e.path)).toEqual(want);
  });

  it("lists at most the cap", () => {
    const many = Array.from({ length: 400 }, (_, i) => entry(`f${i}.txt`));
    expect(filterFiles(many, "f")).toHaveLength(300);
  });
});

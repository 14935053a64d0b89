import { bundledLanguagesInfo } from "shiki/langs";
import { describe, expect, it } from "vitest";
import { GRAMMAR_ALIASES, HIGHLIGHTER_LANGUAGES, resolveLanguage } from "./languages";

describe("highlighter languages", () => {
  it("name exactly the grammars the highlighting worker ships, with their aliases", () => {
    const ids = bundledLanguagesInfo.map((l) => l.id).sort();
    expect([...HIGHLIGHTER_LANGUAGES].filter((l) => l !== "text").sort()).toEqual(ids);
    const aliases: Record<string, string> = {};
    for (const l of bundledLanguagesInfo) for (const a of l.aliases ?? []) aliases[a] = l.id;
    expect(GRAMMAR_ALIASES).toEqual(aliases);
  });

  it.each([
    ["TypeScript", "typescript"],
    ["golang", "go"],
    ["kt", "kotlin"],
    ["protobuf", "proto"],
    ["htm", "html"],
    ["svg", "xml"],
    ["console", "shellscript"],
    ["patch", "diff"],
    ["Shell script", "shellscript"],
    ["plaintext", "text"],
    // gitignore names a language the highlighter has no grammar for.
    ["gitignore", null],
    ["klingon", null],
    ["", null],
    [null, null],
  ])("%s → %s", (name, lang) => {
    expect(resolveLanguage(name)).toBe(lang);
  });
});

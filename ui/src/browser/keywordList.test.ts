import { describe, expect, it } from "vitest";
import { suggestionsFor } from "./BrowserSetup";
import { isDefaultList, keywordProblem, keywordsToSave } from "./keywordList";
import { DEFAULT_KEYWORDS } from "./suggest";

const kw = (keyword: string, url = "https://example.com/?q=%s", name = "") => ({ keyword, name, url });

describe("keyword rows", () => {
  it.each([
    [kw("gh", "https://github.com/search?q=%s"), null],
    [kw(""), "Type a keyword"],
    [kw("g h"), "One word, no spaces"],
    [kw("x".repeat(32)), null],
    [kw("x".repeat(33)), "At most 32 characters"],
    [kw("gh", "https://github.com/search"), "Put %s where the search words go"],
    [kw("gh", "github %s"), "Use an http(s) address"],
    [kw("gh", "https://git hub.example/?q=%s"), "Not a web address"],
    [kw("gh", "ftp://example.com/%s"), "Use an http(s) address"],
  ])("%j → %s", (row, problem) => {
    expect(keywordProblem(row)).toBe(problem);
  });

  it("refuses a keyword that another row has too, whatever its case", () => {
    const list = [kw("gh"), kw(" GH "), kw("mdn")];
    expect(list.map((k) => keywordProblem(k, list))).toEqual(["“gh” is used twice", "“GH” is used twice", null]);
    expect(keywordsToSave(list)).toBeNull();
  });

  it("writes trimmed rows without the blank new one, and nothing while a row has a problem", () => {
    expect(keywordsToSave([kw(" gh ", " https://github.com/search?q=%s ", " GitHub "), kw("", "", "")])).toEqual([{ keyword: "gh", name: "GitHub", url: "https://github.com/search?q=%s" }]);
    expect(keywordsToSave([kw("gh"), kw("bad", "no-placeholder")])).toBeNull();
    expect(keywordsToSave([])).toEqual([]);
  });

  it("tells the built-in list apart from an edited one", () => {
    expect(isDefaultList([...DEFAULT_KEYWORDS, kw("", "", "")])).toBe(true);
    expect(isDefaultList(DEFAULT_KEYWORDS.slice(1))).toBe(false);
  });
});

describe("setup's profile suggestions", () => {
  it("leave out the names that exist, whatever their case", () => {
    expect(suggestionsFor([{ name: "Default" }]).map((s) => s.name)).toEqual(["Work", "Testing", "Agents"]);
    expect(suggestionsFor([{ name: "work " }, { name: "AGENTS" }]).map((s) => s.name)).toEqual(["Testing"]);
  });
});

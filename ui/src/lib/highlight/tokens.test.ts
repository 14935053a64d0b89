import { describe, expect, it } from "vitest";
import type { TokenLine } from "./highlightProtocol";
import { compactTokens } from "./tokens";

const RED = "color:#CF222E;--shiki-dark:#FF7B72";
const BLUE = "color:#0550AE;--shiki-dark:#79C0FF";
const UNDER = "color:#0550AE;text-decoration:underline";

describe("compactTokens", () => {
  it.each<[string, TokenLine, TokenLine]>([
    ["an empty line", [], []],
    ["a single token", [["x", RED]], [["x", RED]]],
    ["blanks join the token before", [["const", RED], [" ", BLUE], ["a", BLUE]], [["const ", RED], ["a", BLUE]]],
    ["neighbours of one style join", [["a", BLUE], ["b", BLUE], [";", RED]], [["ab", BLUE], [";", RED]]],
    ["indentation joins the first token", [["    ", BLUE], ["return", RED]], [["    return", RED]]],
    ["tabs count as blanks", [["\t", ""], ["x", RED], ["\t", BLUE], ["y", BLUE]], [["\tx\t", RED], ["y", BLUE]]],
    ["a blank-only line keeps its text", [["  ", RED], [" ", BLUE]], [["   ", ""]]],
    ["an underlined token keeps blanks out", [["link", UNDER], [" ", RED], ["x", RED]], [["link", UNDER], [" x", RED]]],
    ["blanks never join an underlined token after them", [["  ", RED], ["link", UNDER]], [["  ", ""], ["link", UNDER]]],
  ])("%s", (_, line, want) => {
    const got = compactTokens(line.map(([t, s]) => [t, s]));
    expect(got).toEqual(want);
    expect(got.map(([t]) => t).join("")).toBe(line.map(([t]) => t).join(""));
  });
});

import { describe, expect, it } from "vitest";
import { pullsLayout } from "./layout";

describe("what shares the pull-requests view's width", () => {
  const shown = (width: number, active: boolean, creating: boolean, columnOff: boolean) => {
    const l = pullsLayout(width, { active, creating, columnOff });
    return [l.showColumn, l.showDetail, l.columnAlone, l.filesHidden];
  };
  it.each([
    // width, a pull request open, the new pull request form, column hidden by the user → column, detail, column alone, files hidden
    ["a wide view: the list beside the placeholder", 1000, false, false, false, [true, true, false, false]],
    ["a wide view: the changed files beside the pull request", 1000, true, false, false, [true, true, false, false]],
    ["a view not measured yet shows both", 0, true, false, false, [true, true, false, false]],
    ["too narrow for the placeholder: the list alone", 500, false, false, false, [true, false, true, false]],
    ["a 440 px panel keeps the changed files beside the pull request", 440, true, false, false, [true, true, false, false]],
    ["below 420 px the pull request alone", 400, true, false, false, [false, true, false, true]],
    ["too narrow, the form for a new pull request alone", 500, false, true, false, [false, true, false, false]],
    ["column hidden: the pull request takes the whole view", 1000, true, false, true, [false, true, false, true]],
    ["column hidden: the form takes the whole view", 1000, false, true, true, [false, true, false, false]],
    ["column hidden with nothing open: the list fills the view", 1000, false, false, true, [true, false, true, false]],
  ] as const)("%s", (_name, width, active, creating, off, want) => {
    expect(shown(width, active, creating, off)).toEqual(want);
  });
});

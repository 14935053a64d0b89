import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { provideWindowWorkspaces } from "../../testing/windowWorkspaces";
import { resetWorkspacesForTests, useWorkspaces } from "../../workspaces/store";
import { windowNumberOf } from "./workspaces";

let off: () => void = () => {};
beforeEach(() => {
  resetWorkspacesForTests();
  off = provideWindowWorkspaces();
});
afterEach(() => off());

describe("the shell's window numbers", () => {
  const regular = { shown: null, mounted: [], activity: {}, satellite: false };
  it.each([
    ["main", undefined, 1],
    ["w3", undefined, 3],
    ["w3", { w3: regular }, 2],
    ["w3", { w1: regular, w2: { ...regular, satellite: true }, w3: regular }, 3],
    ["w9", {}, 2],
  ] as const)("%s in %j is %i", (label, presence, want) => {
    // The store's own presence: w2 and w3 regular windows.
    useWorkspaces.setState({ presence: { w2: regular, w3: regular } as never });
    expect(windowNumberOf(label, presence as never)).toBe(want);
  });
});

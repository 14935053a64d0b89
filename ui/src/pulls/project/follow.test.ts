import { describe, expect, it } from "vitest";
import { closeTab, normalizeViewState } from "../model";
import { followProject } from "./follow";

const A = "/work/a";
const B = "/work/b";
const none = () => false;

describe("following the current project", () => {
  it("opens the branch pull request once; a closed one stays closed until the branch's pull request changes", () => {
    let s = followProject(normalizeViewState({}), null, A, "gh/o/r#1", none);
    expect(s.active).toBe("gh/o/r#1");
    expect(s.ui["gh/o/r#1"]?.tab).toBe("overview");
    s = closeTab(s, "gh/o/r#1");
    expect(followProject(s, A, A, "gh/o/r#1", none)).toBe(s);
    s = followProject(s, A, A, "gh/o/r#2", none);
    expect(s.active).toBe("gh/o/r#2");
  });

  it("a project whose recorded tab was the list shows the list though it has a branch pull request", () => {
    let s = followProject(normalizeViewState({}), null, A, null, none);
    expect(s.activeByRoot[A]).toBeNull();
    s = followProject(s, A, B, "gh/o/b#3", none);
    expect(s.active).toBe("gh/o/b#3");
    s = followProject(s, B, A, "gh/o/r#9", none);
    expect(s.active).toBeNull();
    expect(followProject(s, A, A, "gh/o/r#9", none).active).toBeNull();
    // Back on B the tab it showed comes back.
    expect(followProject(s, A, B, "gh/o/b#3", none).active).toBe("gh/o/b#3");
  });

  it("a pull request the user opened from the project's own repository is not pushed aside; one of another repository is", () => {
    let s = followProject(normalizeViewState({ tabs: ["gh/o/r#4"], active: "gh/o/r#4" }), A, A, "gh/o/r#5", none);
    expect(s.active).toBe("gh/o/r#4");
    expect(s.autoShown[A]).toBe("gh/o/r#5");
    s = followProject(normalizeViewState({ tabs: ["gh/x/y#4"], active: "gh/x/y#4" }), A, A, "gh/o/r#5", (k) => k.startsWith("gh/x/"));
    expect(s.active).toBe("gh/o/r#5");
  });

  it("while the status is unknown the list shows and nothing is recorded", () => {
    const s = followProject(normalizeViewState({}), null, A, undefined, none);
    expect(s.active).toBeNull();
    expect(A in s.activeByRoot).toBe(false);
  });
});

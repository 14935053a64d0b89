import { describe, expect, it, vi } from "vitest";

const commits = ["a1", "b2", "c3"].map((sha) => ({ sha, title: sha, body: "", authoredAt: "2026-03-01T09:00:00Z" }));
let fail = false;
vi.mock("../../native", () => ({
  invokeCommand: (name: string) => (name === "pr_commits" && !fail ? Promise.resolve(commits) : Promise.reject(new Error("network:down"))),
}));

import { defaultUi, type PullsViewState } from "../model";
import { newChangesView, showNewChanges } from "./NewChanges";

const local = { root: "/p", repo: "" };

describe("where the new changes are shown", () => {
  it.each([
    ["a clone is open: the files of the new range", "a1", local, false, { tab: "files", range: "new", newFrom: "a1" }],
    ["no clone: the commits, the first new one selected", "a1", null, false, { tab: "commits", range: "all", newFrom: "a1", commit: "b2" }],
    ["no clone, the old head gone after a force-push: nothing selected", "zz", null, false, { tab: "commits", range: "all", newFrom: "zz", commit: undefined }],
    ["no clone, the list unreadable: nothing selected", "a1", null, true, { tab: "commits", range: "all", newFrom: "a1", commit: undefined }],
  ])("%s", async (_, from, where, failing, want) => {
    fail = failing;
    expect(await newChangesView("h/o/r#7", from, where)).toEqual(want);
  });

  it("takes the current head as the opened one at once, and leads on from the old one", async () => {
    let s = { ui: { "h/o/r#7": { ...defaultUi(), tab: "overview", reviewedHead: "a1" } } } as unknown as PullsViewState;
    fail = false;
    showNewChanges({ prKey: "h/o/r#7", from: "a1", head: "c3", local: null, update: (f) => (s = f(s)) });
    expect(s.ui["h/o/r#7"]).toMatchObject({ reviewedHead: "c3", tab: "overview" });
    await vi.waitFor(() => expect(s.ui["h/o/r#7"]).toMatchObject({ reviewedHead: "c3", tab: "commits", newFrom: "a1", commit: "b2" }));
  });
});

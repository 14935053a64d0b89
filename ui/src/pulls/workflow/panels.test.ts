import { describe, expect, it } from "vitest";
import { autoMergeLine, canRerequest, checksSummary, cleanupFacts, currentPeople, duration, failedRequired, searchResults, type Check } from "./panels";

describe("workflow panel rules", () => {
  it("says who turned auto-merge on, how and when, each only when known", () => {
    const now = Date.parse("2026-03-02T10:05:00Z");
    expect(autoMergeLine({ method: "squash", by: { login: "ada" }, at: "2026-03-02T10:00:00Z" }, now)).toBe("Auto-merge on · Squash and merge · enabled by ada · 5m ago");
    expect(autoMergeLine({ method: null, by: null }, now)).toBe("Auto-merge on");
  });

  it("lets only pending, non-team reviewers go and asks given reviews again, never the author's or a team's", () => {
    const reviewers = [
      { user: { login: "bob" }, state: "pending" },
      { user: { login: "@o/core" }, state: "pending" },
      { user: { login: "carol" }, state: "approved" },
      { user: { login: "Ada" }, state: "commented" },
    ];
    expect(currentPeople("reviewers", reviewers, [])).toEqual([
      { login: "bob", removable: true }, { login: "@o/core", removable: false }, { login: "carol", removable: false }, { login: "Ada", removable: false },
    ]);
    expect(currentPeople("assignees", reviewers, [{ login: "dan" }])).toEqual([{ login: "dan", removable: true }]);
    expect(reviewers.map((r) => canRerequest(r, "ada"))).toEqual([false, false, true, false]);
    expect(searchResults([{ login: "ADA" }, { login: "bob" }, { login: "erin" }], "ada", ["Bob"])).toEqual([{ login: "erin" }]);
  });

  it("reads checks as the header, the durations and the merge box's required line show them", () => {
    const c = (name: string, state: string, required: boolean | null): Check => ({ id: name, name, state, required });
    const list = [c("build", "failure", true), c("lint", "failure", false), c("e2e", "pending", true), c("old", "cancelled", true)];
    expect(checksSummary(list)).toBe("2 failing · 1 running · 4 checks");
    expect(checksSummary([c("a", "success", null)])).toBe("1 check");
    expect(checksSummary([])).toBe("No checks for the latest commit.");
    expect(failedRequired(list)).toEqual(["build", "old"]);
    expect([42, 185, 3720].map(duration)).toEqual(["42s", "3m 5s", "1h 2m"]);
  });

  it("finds the merged branch here and on the remote from the branch list", () => {
    const b = (name: string, isRemote: boolean, current = false, fullName = `refs/heads/${name}`) => ({ name, fullName, isRemote, current });
    const branches = [b("topic", false, true), b("origin/topic", true, false, "refs/remotes/origin/topic"), b("origin/main", true, false, "refs/remotes/origin/main")];
    expect(cleanupFacts(branches, 2, "origin", "topic", "main")).toEqual({ localHead: true, remoteHead: true, localBase: false, checkedOut: true, dirty: true });
    expect(cleanupFacts(branches, 0, "upstream", "topic", "main").remoteHead).toBe(false);
  });
});

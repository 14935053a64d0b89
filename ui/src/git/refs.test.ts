import { describe, expect, it } from "vitest";
import { checkoutOp, checkUpstream, filterBranches, notFullyMerged, prRefsError, prRefsQuestion, prRefsRemoved, readPrRefs, remoteGroups, shortBranchName, sortLocal } from "./refs";
import type { Branch } from "./types";

function branch(name: string, o: Partial<Branch> = {}): Branch {
  const remote = o.isRemote ? (o.remote ?? name.slice(0, name.indexOf("/"))) : null;
  return {
    name,
    fullName: o.isRemote ? `refs/remotes/${name}` : `refs/heads/${name}`,
    remote,
    isRemote: false,
    current: false,
    sha: "a".repeat(40),
    upstream: null,
    ahead: 0,
    behind: 0,
    gone: false,
    date: 100,
    subject: "s",
    ...o,
  };
}

describe("checking a branch out", () => {
  const remote = branch("origin/feature", { isRemote: true });
  it.each([
    ["a local branch by its name", branch("dev"), [], { op: "checkout", target: "dev" }],
    ["a remote branch a local one tracks", remote, [branch("mine", { upstream: "origin/feature" })], { op: "checkout", target: "mine" }],
    ["a remote branch whose short name exists locally without tracking", remote, [branch("feature")], { op: "checkout", target: "feature" }],
    ["a remote branch with no local counterpart", remote, [branch("main", { current: true })], { op: "checkoutTrack", remoteBranch: "origin/feature", name: "feature" }],
    ["a remote name that is itself a local branch is not mistaken for it", branch("up/stream/x", { isRemote: true, remote: "up/stream" }), [branch("stream/x")], { op: "checkoutTrack", remoteBranch: "up/stream/x", name: "x" }],
  ])("%s", (_what, b, locals, want) => {
    expect(checkoutOp(b, [...locals, b])).toEqual(want);
  });

  it("the tracking branch wins over a namesake", () => {
    const list = [branch("feature"), branch("tracker", { upstream: "origin/feature" }), remote];
    expect(checkoutOp(remote, list)).toEqual({ op: "checkout", target: "tracker" });
  });

  it("a remote branch shows without its remote", () => {
    expect(shortBranchName(remote)).toBe("feature");
    expect(shortBranchName(branch("a/b"))).toBe("a/b");
  });
});

describe("the branch list", () => {
  const list = [branch("main", { current: true, date: 1 }), branch("Feature/Login", { date: 50 }), branch("old", { date: 10 }), branch("origin/feature/login", { isRemote: true }), branch("fork/x", { isRemote: true })];

  it("filters by a part of the name without regard to case", () => {
    expect(filterBranches(list, "LOGIN").map((b) => b.name)).toEqual(["Feature/Login", "origin/feature/login"]);
    expect(filterBranches(list, "  ").length).toBe(list.length);
  });

  it("puts the current branch first, then the newest", () => {
    expect(sortLocal(list).map((b) => b.name)).toEqual(["main", "Feature/Login", "old"]);
  });

  it("groups remote branches by remote in the listed order", () => {
    expect(remoteGroups(list, [{ name: "fork" }, { name: "origin" }, { name: "empty" }]).map((g) => [g.remote, g.branches.map((b) => b.name)])).toEqual([
      ["fork", ["fork/x"]],
      ["origin", ["origin/feature/login"]],
    ]);
  });
});

it.each([
  ["origin/main", null],
  ["  origin/main  ", null],
  ["", "Enter a remote branch"],
  ["-x", "Enter a remote branch"],
  ["origin/a b", "Enter a remote branch"],
])("upstream %j → %j", (v, want) => {
  expect(checkUpstream(v)).toBe(want);
});

it.each([
  ["error: the branch 'x' is not fully merged", true],
  ["error: The branch 'x' is NOT FULLY MERGED.", true],
  ["error: branch 'x' not found", false],
])("%j reads as not fully merged: %s", (text, want) => {
  expect(notFullyMerged(text)).toBe(want);
});

describe("pull-request refs", () => {
  it("counts pull requests in the question and the result", () => {
    expect(prRefsQuestion(1)).toBe("Remove the private refs of 1 pull request that no kivo view shows? Branches and files are not touched.");
    expect(prRefsQuestion(3)).toBe("Remove the private refs of 3 pull requests that no kivo view shows? Branches and files are not touched.");
    expect(prRefsRemoved(1)).toBe("Removed refs of 1 pull request");
    expect(prRefsRemoved(0)).toBe("Removed refs of 0 pull requests");
  });

  it.each([
    ["bad:not-ready:   the repository is busy", "the repository is busy"],
    ["bad:not-ready: Open Pull Requests once so kivo knows which pull requests are in use", "Open Pull Requests once so kivo knows which pull requests are in use"],
    ["bad:something failed", "something failed"],
    ["bad:not-ready:wait", "wait"],
    ["bad: spaced out ", " spaced out "],
    ["not-ready: wait", "not-ready: wait"],
    ["plain failure", "plain failure"],
    ["a bad:not-ready: inside", "a bad:not-ready: inside"],
  ])("the failure %j shows as %j", (text, want) => {
    expect(prRefsError(text)).toBe(want);
  });

  it("reads the dry run's answer", () => {
    expect(readPrRefs({ ready: true, removable: 2, removed: 0, prs: 5 })).toEqual({ ready: true, removable: 2, removed: 0, prs: 5 });
    expect(readPrRefs({ ready: "yes", removable: "2" })).toEqual({ ready: false, removable: 0, removed: 0, prs: 0 });
    expect(readPrRefs(null)).toBeNull();
  });
});

import { describe, expect, it } from "vitest";
import { branchHomeOf, branchSyncOf, branchSyncText, type LocalBranch } from "./BranchSync";
import type { ProjectStatus, StatusRepo } from "./status";

const HEAD = "a".repeat(40);
const local = (over: Partial<LocalBranch>): LocalBranch => ({ branch: "topic", oid: "b".repeat(40), upstream: "origin/topic", ahead: 0, behind: 0, ...over });

describe("how the checked-out branch stands against its pull request", () => {
  it.each([
    ["at the pull request's head", local({ oid: HEAD }), HEAD, null],
    ["at the head though the tracking ref lags", local({ oid: HEAD, behind: 2 }), HEAD, null],
    ["behind its upstream", local({ behind: 3 }), HEAD, "3 new commits on the pull request — your branch is behind"],
    ["one behind", local({ behind: 1 }), HEAD, "1 new commit on the pull request — your branch is behind"],
    ["ahead of its upstream", local({ ahead: 1 }), HEAD, "1 local commit not pushed"],
    ["two ahead", local({ ahead: 2 }), HEAD, "2 local commits not pushed"],
    ["both", local({ ahead: 2, behind: 1 }), HEAD, "Diverged: 2 local, 1 remote commits — merge or rebase in the Git app"],
    ["level with a tracking ref that is not the head", local({}), HEAD, "The pull request has commits you have not fetched"],
    ["level, the head unknown", local({}), null, null],
    ["ahead, the head unknown", local({ ahead: 4 }), null, "4 local commits not pushed"],
    ["no upstream to count against", local({ upstream: null, ahead: 0 }), HEAD, null],
    ["no commit yet", local({ oid: null }), HEAD, null],
  ] as const)("%s", (_, st, head, want) => {
    const sync = branchSyncOf(st, head);
    expect(sync ? branchSyncText(sync) : null).toBe(want);
  });
});

describe("the project whose branch is the pull request's head", () => {
  const repo = (over: Partial<StatusRepo>): StatusRepo => ({
    repo: "", branch: "topic", upstream: "origin/topic", head: "topic", defaultBranch: "main", link: null, remotes: [],
    branchPr: { key: "h/o/r#7", host: "h", project: "o/r", number: 7, title: "T", state: "open", headRef: "topic" },
    branchOthers: 0, openCount: 1, openMore: false, error: null, ...over,
  });
  const status = (root: string, repos: StatusRepo[]): ProjectStatus => ({ root, repos, error: null, checkedAt: 1 });
  it.each([
    ["the branch pull request, on its head branch", [status("/p", [repo({})])], { root: "/p", repo: "" }],
    ["the second repository of a project", [status("/p", [repo({ repo: "a", branchPr: null }), repo({ repo: "b" })])], { root: "/p", repo: "b" }],
    ["another branch checked out", [status("/p", [repo({ branch: "main" })])], null],
    ["a closed branch pull request", [status("/p", [repo({ branchPr: { key: "h/o/r#7", host: "h", project: "o/r", number: 7, title: "T", state: "closed" } })])], null],
    ["another pull request", [status("/p", [repo({ branchPr: { key: "h/o/r#8", host: "h", project: "o/r", number: 8, title: "T", state: "open" } })])], null],
  ] as const)("%s", (_, list, want) => {
    const byRoot = Object.fromEntries(list.map((s) => [s.root, s]));
    expect(branchHomeOf(byRoot, "h/o/r#7", "topic")).toEqual(want);
  });
});

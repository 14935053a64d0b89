import { expect, test } from "vitest";
import { branchBlocked, checkoutError } from "./CheckoutSheet";
import { localFileOf, useCheckedOut } from "./client";
import type { PrSummary } from "../model";
import { useProjectStatus, type StatusRepo } from "../project/status";

test.each([
  [{ busy: "rebase", dirty: 3 }, "A rebase is in progress in this repository"],
  [{ busy: null, dirty: 1 }, "1 changed file. Commit or stash them first"],
  [{ busy: null, dirty: 3 }, "3 changed files. Commit or stash them first"],
  [{ busy: null, dirty: 0 }, null],
])("branchBlocked(%o)", (info, want) => expect(branchBlocked(info)).toBe(want));

test("a refusal shows without its kind and reason prefixes", () => {
  expect(checkoutError(new Error("bad:exists: Branch x already exists. Choose another name."))).toBe("Branch x already exists. Choose another name.");
  expect(checkoutError("bad:no free folder next to the repository")).toBe("no free folder next to the repository");
});

test.each([
  ["a checkout at the head", { sha: "h1" }, "main", ["/p/app", "sub/a.ts", false]],
  ["a worktree at the head", { sha: "h1", mode: "worktree" as const, path: "/p/app-pr5" }, "main", ["/p/app-pr5", "a.ts", true]],
  ["a checkout the head has moved past, the project on the branch", { sha: "old" }, "pr/5", ["/p/app", "sub/a.ts", false]],
  ["a checkout the head has moved past, the project elsewhere", { sha: "old" }, "main", null],
  ["no checkout, the project on the branch", null, "pr/5", ["/p/app", "sub/a.ts", false]],
  ["no checkout, no project on it", null, "main", null],
])("the local copy of a file: %s", (_, record, branch, want) => {
  useCheckedOut.setState({
    byKey: record ? { "h/o/r#5": { root: "/p/app", repo: "sub", branch: "pr/5", mode: "branch", path: "/p/app", ...record } } : {},
  });
  const pr = { key: "h/o/r#5", state: "open" } as PrSummary;
  useProjectStatus.setState({
    byRoot: { "/p/app": { root: "/p/app", error: null, checkedAt: 1, repos: [{ repo: "sub", branch, branchPr: pr } as StatusRepo] } },
  });
  const got = localFileOf("h/o/r#5", "h1", "a.ts", "pr/5");
  expect(got ? [got.root, got.path, got.worktree] : null).toEqual(want);
});

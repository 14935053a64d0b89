import { describe, expect, it } from "vitest";
import { changeCount, checkRefName, checkRemoteName, checkRemoteUrl, firstLines, groupFiles, letterOf, refChips, readDiffTarget, relativeDate, resolveSelection } from "./model";
import type { RepoInfo, StatusFile } from "./types";

const file = (path: string, x: string, y: string, kind: StatusFile["kind"] = "changed"): StatusFile => ({ path, origPath: null, x, y, kind, submodule: false });

describe("file groups", () => {
  it("lists a file staged and changed again in both groups and counts it once", () => {
    const g = groupFiles([file("b.txt", "M", "M"), file("a.txt", ".", "M"), file("n.txt", "?", "?", "untracked"), file("c.txt", "U", "U", "conflict")]);
    expect(g.staged.map((f) => f.path)).toEqual(["b.txt"]);
    expect(g.unstaged.map((f) => f.path)).toEqual(["a.txt", "b.txt"]);
    expect(g.untracked.map((f) => f.path)).toEqual(["n.txt"]);
    expect(g.conflicts.map((f) => f.path)).toEqual(["c.txt"]);
    expect(changeCount(g)).toBe(4);
  });
  it.each([
    ["conflicts", file("c", "U", "U", "conflict"), "!"],
    ["untracked", file("n", "?", "?", "untracked"), "U"],
    ["staged", file("s", "A", "."), "A"],
    ["unstaged", file("u", ".", "D"), "D"],
  ] as const)("shows the %s letter", (group, f, letter) => {
    expect(letterOf(f, group)).toBe(letter);
  });
});

describe("relativeDate", () => {
  const now = 1_700_000_000_000;
  const s = now / 1000;
  it.each([
    [0, ""],
    [s - 59, "now"],
    [s - 61, "1m"],
    [s - 3 * 3600, "3h"],
    [s - 40 * 86400, "1mo"],
    [s - 400 * 86400, "1y"],
    [s + 100, "now"],
  ])("%d reads %s", (date, text) => {
    expect(relativeDate(date, now)).toBe(text);
  });
});

describe("prompt checks", () => {
  it.each([
    ["", "Name is required"],
    ["a b", "No spaces allowed"],
    ["-x", "Invalid name"],
    ["x.lock", "Invalid name"],
    ["a..b", "Invalid characters"],
    ["a~b", "Invalid characters"],
    ["a\u0001b", "Invalid characters"],
    ["feature/.x", 'Path components cannot start with "."'],
    ["  feature/x  ", null],
  ])("branch name %j", (name, message) => {
    expect(checkRefName(name)).toBe(message);
  });
  it.each([
    ["", "Name is required"],
    ["-x", 'Use letters, digits, "-", "_" or "."'],
    ["a..b", 'Use letters, digits, "-", "_" or "."'],
    ["up_stream-2.x", null],
  ])("remote name %j", (name, message) => {
    expect(checkRemoteName(name)).toBe(message);
  });
  it.each([
    ["", "URL is required"],
    ["--upload-pack=x", "Invalid URL"],
    ["a b", "Invalid URL"],
    ["git@host:r.git", null],
  ])("remote address %j", (url, message) => {
    expect(checkRemoteUrl(url)).toBe(message);
  });
});

describe("refChips", () => {
  it("drops remote HEAD pointers and sorts the rest into kinds", () => {
    expect(refChips(["HEAD -> main", "origin/main", "origin/HEAD", "tag: v1", "feature/x"], ["origin"])).toEqual([
      { name: "main", kind: "head" },
      { name: "origin/main", kind: "remote" },
      { name: "v1", kind: "tag" },
      { name: "feature/x", kind: "local" },
    ]);
    expect(refChips(["feature/x"], null)).toEqual([{ name: "feature/x", kind: "remote" }]);
  });
});

describe("resolveSelection", () => {
  const repo = (path: string) => ({ path }) as RepoInfo;
  it.each([
    [[], "*", null],
    [[repo("")], "*", ""],
    [[repo(""), repo("sub")], "*", "*"],
    [[repo(""), repo("sub")], "sub", "sub"],
    [[repo(""), repo("sub")], "gone", ""],
    [[repo("a"), repo("b")], undefined, "a"],
  ] as const)("%j remembering %j shows %j", (repos, remembered, shown) => {
    expect(resolveSelection(repos as unknown as RepoInfo[], remembered)).toBe(shown);
  });
});

it("keeps the first three non-blank lines of a failure", () => {
  expect(firstLines("\n one \n\ntwo\nthree\nfour", 3)).toBe("one\ntwo\nthree");
});

describe("a diff kept in a view's saved state", () => {
  const ok = { root: "/p", repo: "", title: "a.ts" };
  it.each([
    [{ ...ok, spec: { kind: "worktree", path: "a.ts" }, group: "unstaged" }, { ...ok, spec: { kind: "worktree", path: "a.ts" }, group: "unstaged" }],
    [{ ...ok, spec: { kind: "index", path: null } }, { ...ok, spec: { kind: "index" } }],
    [{ ...ok, spec: { kind: "untracked", path: "n.md" }, group: null }, { ...ok, spec: { kind: "untracked", path: "n.md" } }],
    [{ ...ok, spec: { kind: "commit", sha: "abc1234", path: "a.ts" } }, { ...ok, spec: { kind: "commit", sha: "abc1234", path: "a.ts" } }],
    [{ ...ok, spec: { kind: "stash", index: 2 } }, { ...ok, spec: { kind: "stash", index: 2 } }],
    // Anything else is dropped whole.
    [{ ...ok, spec: { kind: "untracked" } }, null],
    [{ ...ok, spec: { kind: "commit", sha: "" } }, null],
    [{ ...ok, spec: { kind: "stash", index: -1 } }, null],
    [{ ...ok, spec: { kind: "stash", index: 1.5 } }, null],
    [{ ...ok, spec: { kind: "worktree", path: 3 } }, null],
    [{ ...ok, spec: { kind: "range" } }, null],
    [{ ...ok, spec: { kind: "worktree" }, group: "everything" }, null],
    [{ root: "/p", repo: "", spec: { kind: "worktree" } }, null],
    [{ ...ok, repo: null, spec: { kind: "worktree" } }, null],
    [[ok], null],
    [null, null],
  ])("%j reads as %j", (stored, want) => {
    expect(readDiffTarget(stored)).toEqual(want);
  });
});

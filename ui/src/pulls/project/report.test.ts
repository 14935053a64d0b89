import { afterEach, describe, expect, it, vi } from "vitest";

const copied: string[] = [];
let copyWorks = true;
vi.mock("../../shell/clipboard", () => ({
  copyText: async (text: string) => {
    if (!copyWorks) return false;
    copied.push(text);
    return true;
  },
}));

const { copyReport } = await import("./ProjectMode");
const { diagnosticsReport } = await import("./status");
const { resetToasts, useUi } = await import("../../shell/stores/ui");

const repo = {
  repo: "", branch: "main", upstream: null, head: "main", defaultBranch: "main", link: null, branchPr: null, branchOthers: 0,
  openCount: null, openMore: false, error: "This repository has no remotes",
  remotes: [
    { name: "origin", url: "https://git.example/o/r.git", host: "git.example", project: "o/r", accountId: "gh-1", problem: null },
    { name: "fork", url: "git@elsewhere:x/y.git", host: null, project: null, accountId: null, problem: "No account for elsewhere" },
  ],
};

describe("the diagnostics report", () => {
  afterEach(() => {
    copied.length = 0;
    copyWorks = true;
    resetToasts();
  });

  it("holds one item a line, a dash for each missing value", () => {
    const report = diagnosticsReport("/p/app", { root: "/p/app", repos: [repo, { ...repo, repo: "sub", branch: null, error: null, remotes: [],
      branchPr: { key: "h/o/r#5", number: 5, state: "open", draft: true, title: "T" } as never, openCount: 3 }], error: "slow", checkedAt: 0 },
    { ghPath: null, accounts: [{ id: "gh-1", kind: "github", host: "h", login: "ada", authMethod: "ghCli", health: null, readOnly: false, tokenOk: false, tokenError: null }] });
    expect(report.split("\n")).toEqual([
      "kivo pull requests — /p/app",
      "gh: not found on PATH",
      "account ada@h (GitHub CLI (gh)) health=- token=missing",
      "project: slow",
      'repo ".": branch=main upstream=- head=main',
      "  remote origin https://git.example/o/r.git → git.example/o/r account gh-1",
      "  remote fork git@elsewhere:x/y.git → ? No account for elsewhere",
      "  answer: This repository has no remotes; open=-",
      'repo "sub": branch=- upstream=- head=main',
      "  answer: PR #5 draft; open=3",
    ]);
  });

  it.each([
    [true, "success", "Diagnostics copied"],
    [false, "error", "Could not copy"],
  ])("a copy that works (%s) says %s: %s", async (works, kind, message) => {
    copyWorks = works;
    await copyReport("the report");
    expect(copied).toEqual(works ? ["the report"] : []);
    expect(useUi.getState().toasts.map((t) => [t.kind, t.message])).toEqual([[kind, message]]);
  });
});

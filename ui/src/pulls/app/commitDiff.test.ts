import { expect, test, vi } from "vitest";

const asked: Record<string, unknown>[] = [];
let fail = false;
vi.mock("../../native", async (original) => ({
  ...(await original<typeof import("../../native")>()),
  inDesktopShell: true,
  invokeCommand: (name: string, args: Record<string, unknown>) => {
    asked.push({ name, ...args });
    if (fail) return Promise.reject(new Error("network:offline"));
    return Promise.resolve({ source: "local", text: `diff of ${String(args.sha)}`, baseSha: "b", mergeBase: null, headSha: "h", truncated: false });
  },
}));

const { loadCommitDiff } = await import("./Commits");

test("a commit's changes are read once per commit, from the local clone when there is one; a failed read is tried again", async () => {
  const local = { root: "/p/app", repo: "." };
  expect((await loadCommitDiff("h/o/r#7", "c1", local)).text).toBe("diff of c1");
  expect((await loadCommitDiff("h/o/r#7", "c1", null)).text).toBe("diff of c1");
  expect(asked).toEqual([{ name: "pr_commit_diff", key: "h/o/r#7", sha: "c1", root: "/p/app", repo: "." }]);
  // The same commit of another pull request is its own read.
  await loadCommitDiff("h/o/r#8", "c1", null);
  expect(asked.at(-1)).toEqual({ name: "pr_commit_diff", key: "h/o/r#8", sha: "c1", root: null, repo: null });
  fail = true;
  await expect(loadCommitDiff("h/o/r#7", "c2", local)).rejects.toThrow("network:offline");
  fail = false;
  expect((await loadCommitDiff("h/o/r#7", "c2", local)).text).toBe("diff of c2");
  expect(asked.filter((a) => a.sha === "c2")).toHaveLength(2);
});

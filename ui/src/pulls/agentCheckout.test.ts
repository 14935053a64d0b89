import { beforeEach, describe, expect, it, vi } from "vitest";

const calls: { name: string; args: Record<string, unknown> | undefined }[] = [];
let info: Record<string, unknown> = {};
// The checkout's own refusal, as the back end answers it for a tree that is not free.
let refusal: string | null = null;
vi.mock("../native", () => ({
  inDesktopShell: true,
  invokeCommand: (name: string, args?: Record<string, unknown>) => {
    calls.push({ name, args });
    if (name === "pr_checkout_info") return Promise.resolve(info);
    if (name === "pr_checkout" && refusal) return Promise.reject(new Error(refusal));
    if (name === "pr_checkout") return Promise.resolve({ branch: args?.branch, path: "/p/app", sha: "c0ffee", upstream: null });
    return Promise.reject(new Error(`unexpected ${name}`));
  },
  backend: {},
}));
vi.mock("../shell/commands/actionContext", () => ({ resolveProject: (project: unknown) => String(project) }));

import type { RunContext } from "../agents";
import { pullsWorkActions } from "./agentWork";

const checkout = () => pullsWorkActions().find((a) => a.id === "pulls.checkout")!;
const context = { caller: "agent" } as unknown as RunContext;
const clean = { local: true, repoDir: "/p/app", current: "main", dirty: 0, busy: null, branch: "pr/5", branchState: "none", worktreePath: "/p/app-pr-5", crossRepo: false };

describe("the agents' checkout", () => {
  beforeEach(() => {
    calls.length = 0;
    info = clean;
    refusal = null;
  });

  it.each([
    ["busy: A rebase is in progress in this repository."],
    ["dirty: 1 changed file. Commit or stash them first, or check out into a new worktree."],
  ])("leaves the refusal of the branch mode in a tree that is not free to the checkout itself (%s)", async (text) => {
    refusal = `bad:${text}`;
    await expect(checkout().run({ key: "h/o/r#5", project: "/p/app", mode: "branch", branch: "mine" }, context)).rejects.toThrow(text);
    expect(calls.map((c) => c.name)).toEqual(["pr_checkout"]);
  });

  it("checks out a clean tree on the suggested branch, and a worktree with a given branch without the preview", async () => {
    await checkout().run({ key: "h/o/r#5", project: "/p/app" }, context);
    expect(calls.at(-1)).toEqual({ name: "pr_checkout", args: { key: "h/o/r#5", root: "/p/app", repo: "", mode: "branch", branch: "pr/5" } });
    calls.length = 0;
    info = { ...clean, dirty: 4 };
    await checkout().run({ key: "h/o/r#5", project: "/p/app", mode: "worktree", branch: "mine" }, context);
    expect(calls).toEqual([{ name: "pr_checkout", args: { key: "h/o/r#5", root: "/p/app", repo: "", mode: "worktree", branch: "mine" } }]);
  });
});

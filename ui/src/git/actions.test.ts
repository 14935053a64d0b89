import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetActivityForTests, tableEffect, type UserEntry } from "../shell/stores/activity";
import { provide } from "../shell/slots";
import { ACTION_CODES, ActionError } from "../shell/commands/actionErrors";
import { validateArgs, type ActionDescriptor } from "../agents/registry";
import { useProjects, type ProjectItem } from "../shell/stores/projects";
import { resetRepoStatus } from "./repoStatus";
import { resetToasts } from "../shell/stores/ui";
import { gitActions, MAX_LOG_LIMIT } from "./actions";
import { setGitClient } from "./client";
import { sampleClient, sampleRepo, type SampleRepo } from "./sample";
import { resetGitStores, run } from "./stores";
import { provideWindowWorkspaces } from "../testing/windowWorkspaces";

provideWindowWorkspaces();

const ROOT = "/p/proj";
let repo: SampleRepo;
let nested: SampleRepo;

const item = (root: string): ProjectItem => ({ root, name: root.split("/").at(-1)!, color: "", files: [], loading: false, expanded: {} });

beforeEach(() => {
  localStorage.clear();
  repo = sampleRepo();
  nested = sampleRepo({ "lib.c": "int x;\n" });
  setGitClient(sampleClient({ "": repo, "vendor/lib": nested }));
  resetGitStores();
  resetRepoStatus();
  resetToasts();
  resetActivityForTests();
  useProjects.setState({ items: { [ROOT]: item(ROOT) }, order: [ROOT], activeRoot: ROOT });
});
let offRecorder: (() => void) | null = null;
afterEach(() => {
  setGitClient(null);
  resetActivityForTests();
  offRecorder?.();
  offRecorder = null;
});

const byId = (id: string) => gitActions().find((a) => a.id === id)!;
const callAction = (id: string, args: Record<string, unknown> = {}) => byId(id).run(args, { caller: {} });

describe("git actions", () => {
  it("lists the repositories and reads the status of the root one by default", async () => {
    const repos = (await callAction("git.repos")) as { path: string }[];
    expect(repos.map((r) => r.path)).toEqual(["", "vendor/lib"]);
    repo.work.set("src/app.ts", "changed\n");
    const status = (await callAction("git.status", { project: "proj" })) as { branch: string; files: string[] };
    // Each file as git's short status writes it; nothing said that is empty or default.
    expect(status).toEqual({ branch: "main", files: [" M src/app.ts"] });
    repo.work.set("notes.txt", "new\n");
    expect(((await callAction("git.status")) as { files: string[] }).files).toEqual(["?? notes.txt", " M src/app.ts"]);
    const inner = (await callAction("git.status", { repo: "vendor/lib/" })) as { files: unknown[] };
    expect(inner.files).toEqual([]);
  });

  it("runs an operation object and answers git's text; the change is there afterwards", async () => {
    repo.work.set("src/app.ts", "changed\n");
    const out = await callAction("git.op", { op: { op: "stage", paths: [] } });
    expect(out).toEqual({ ok: true, output: expect.any(String) });
    expect(repo.index.get("src/app.ts")).toBe("changed\n");
  });

  it.each([
    ["git.status", { branch: "main" }, /unknown argument `branch`/],
    ["git.log", { limit: MAX_LOG_LIMIT + 1 }, /`limit` must be a whole number/],
    ["git.log", { skip: -1 }, /`skip` must be a whole number/],
    ["git.repos", { force: "yes" }, /`force` must be true or false/],
    ["git.diff", { spec: [] }, /`spec` must be an object/],
    ["git.status", { project: "elsewhere" }, /Project elsewhere is not open/],
  ])("%s %j is refused", async (id, args, message) => {
    await expect(callAction(id, args)).rejects.toThrow(message);
    await expect(callAction(id, args)).rejects.toBeInstanceOf(ActionError);
  });

  // The refusal is the one the command gives: its frame with the table's reason unchanged.
  const refused = (reason: string) => `invalid args \`op\` for command \`git_op\`: ${reason}`;
  it.each<[Record<string, unknown>, string | RegExp]>([
    [{ op: { op: "stage" } }, refused("missing field `paths`")],
    [{ op: { op: "stage", path: [] } }, refused("unknown field `path`, expected `paths`")],
    [{ op: { op: "push", force: "yes" } }, refused('invalid type: string "yes", expected a boolean')],
    [{ op: { op: "stashDrop", index: -1 } }, refused("invalid value: integer `-1`, expected u32")],
    [{ op: { op: "Push" } }, /^invalid args `op` for command `git_op`: unknown variant `Push`, expected one of `stage`, /],
    [{ op: { paths: [] } }, refused("missing field `op`")],
    [{ op: { op: 3 } }, refused("invalid type: integer `3`, expected variant identifier")],
    [{ op: "push" }, refused('invalid type: string "push", expected internally tagged enum GitOp')],
    [{ op: null }, refused("invalid type: null, expected internally tagged enum GitOp")],
    [{ op: [] }, refused("invalid type: sequence, expected internally tagged enum GitOp")],
    [{}, refused("command git_op missing required key op")],
  ])("%j is checked against the table of operations and never sent", async (args, message) => {
    repo.work.set("src/app.ts", "changed\n");
    const before = repo.calls.length;
    const exact = typeof message === "string" ? new RegExp(`^${message.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) : message;
    await expect(callAction("git.op", args)).rejects.toThrow(exact);
    await expect(callAction("git.op", args)).rejects.toMatchObject({ code: ACTION_CODES.INVALID_PARAMS });
    await expect(callAction("git.op", args)).rejects.toBeInstanceOf(ActionError);
    // The registry lets any `op` through to the run, whose check has the table's words.
    expect(validateArgs(byId("git.op") as unknown as ActionDescriptor, args)).toBeUndefined();
    expect(repo.calls.slice(before).filter((c) => c.name === "op")).toEqual([]);
    expect(repo.index.get("src/app.ts")).not.toBe("changed\n");
  });

  it("reads the repository before the operation, as the command does", async () => {
    await expect(callAction("git.op", { repo: 5, op: "push" })).rejects.toThrow("git.op: `repo` must be a string");
    // The registry still refuses keys the action does not take.
    expect(validateArgs(byId("git.op") as unknown as ActionDescriptor, { op: { op: "push" }, force: true })).toMatch(/unknown argument force/);
  });

  it("passes the back end's failure text through unchanged", async () => {
    repo.fail.status = "fatal: not a git repository";
    await expect(callAction("git.status")).rejects.toThrow("fatal: not a git repository");
  });

  it("names every git action once, reads apart from op and init, and op asks every time", () => {
    const list = gitActions();
    expect(new Set(list.map((a) => a.id)).size).toBe(list.length);
    expect(list.filter((a) => !a.readOnly).map((a) => a.id)).toEqual(["git.op", "git.init"]);
    expect(byId("git.op").askEveryTime).toBe(true);
    expect(byId("git.op").summary({ op: { op: "push" } })).toBe("git push");
    // The effect of a call comes from the operation object it carries.
    expect(tableEffect("git.op", { op: { op: "push" } })).toBe("external");
    expect(tableEffect("git.op", { op: { op: "commit", message: "m" } })).toBe("change");
  });
});

describe("activity records of operations", () => {
  it("records a user's operation as git.{op}, worded as the agents' action, with the root as the target's id", async () => {
    const seen: [string, UserEntry][] = [];
    offRecorder = provide("userActionRecorder", (id, entry) => seen.push([id, entry]));
    repo.work.set("src/app.ts", "changed\n");
    await run(ROOT, "", { op: "stage", paths: [] });
    await run(ROOT, "vendor/lib", { op: "push" });
    expect(seen.map(([id, e]) => [id, e.summary, e.target?.kind, e.target?.label, e.target?.id, e.target?.root, e.target?.app, e.effect])).toEqual([
      ["git.stage", "git stage", "repo", "proj", ROOT, ROOT, "git", "change"],
      ["git.push", "git push", "repo", "proj/vendor/lib", ROOT, ROOT, "git", "external"],
    ]);
    // The same words an agent's call of the action is logged with.
    expect(seen.map(([, e]) => e.summary)).toEqual([byId("git.op").summary({ op: { op: "stage", paths: [] } }), byId("git.op").summary({ op: { op: "push" } })]);
  });

  it("records nothing for a failed operation", async () => {
    const seen: string[] = [];
    offRecorder = provide("userActionRecorder", (id) => seen.push(id));
    repo.fail.op = "error: nothing to commit";
    expect(await run(ROOT, "", { op: "commit", message: "x" })).toBe(false);
    expect(seen).toEqual([]);
  });
});

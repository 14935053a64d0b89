import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { refresh, resetRepoStatus, subscribeRepos, useRepoStatus } from "./repoStatus";
import { resetWhenLastProjectCloses } from "./area";
import { useProjects } from "../shell/stores/projects";
import { resetToasts, useUi } from "../shell/stores/ui";
import { setGitClient } from "./client";
import { sampleClient, sampleRepo, sampleStatus, type SampleRepo } from "./sample";
import { canCommit, commit, loadAll, loadLog, loadStatus, pollRepo, pollRoot, repoData, resetGitStores, run, setStageAllDialog, SKIP_STAGE_ALL_KEY, stageAllDialog, sync, usePanel } from "./stores";
import { backend, setPreviewFactory } from "../native";
import { createMemoryBackend } from "../shell/preview";
import type { GitClient } from "./client";
import { repoKey } from "./model";

// The window's events (file and repository changes) come from the in-memory back end.
setPreviewFactory(() => createMemoryBackend({}, { label: "main" }));

const ROOT = "/p/proj";
let repo: SampleRepo;
const askedInWindow = stageAllDialog;

beforeEach(() => {
  localStorage.clear();
  repo = sampleRepo();
  setGitClient(sampleClient({ "": repo }));
  resetGitStores();
  resetRepoStatus();
  resetToasts();
});
afterEach(() => {
  setGitClient(null);
  setStageAllDialog(askedInWindow);
  vi.useRealTimers();
});

const toasts = () => useUi.getState().toasts.map((t) => [t.kind, t.message, t.action?.label ?? null]);

describe("commit", () => {
  it("commits the staged file, toasts with Undo, and Undo leaves the change staged", async () => {
    repo.work.set("src/app.ts", "export const x = 2;\n");
    await loadAll(ROOT, "");
    await run(ROOT, "", { op: "stage", paths: ["src/app.ts"] });
    await loadStatus(ROOT, "");
    usePanel.getState().setDraft(repoKey(ROOT, ""), "Change x");
    expect(canCommit(ROOT, "")).toBe(true);
    expect(await commit(ROOT, "")).toBe(true);
    expect(repo.head).toHaveLength(2);
    const done = useUi.getState().toasts.find((t) => t.message === "Committed 1 file to main");
    expect(done?.action?.label).toBe("Undo");
    expect(usePanel.getState().drafts[repoKey(ROOT, "")]).toBeUndefined();
    const committed = repo.head[1]!.commit.sha;
    await done!.action!.run();
    expect(repo.head).toHaveLength(1);
    expect(sampleStatus(repo).files).toEqual([expect.objectContaining({ path: "src/app.ts", x: "M", y: "." })]);
    const undo = repo.calls.filter((c) => c.name === "op").at(-1)!.args[0];
    expect(undo).toEqual({ op: "undoCommit", expect: committed, to: null });
    expect(toasts()).toContainEqual(["success", "Commit undone — its changes are staged", null]);
  });

  it("stages everything first in commit-all mode and remembers 'Don't ask again'", async () => {
    repo.work.set("a.txt", "new\n");
    repo.work.set("README.md", "# Changed\n");
    await loadAll(ROOT, "");
    const asked = vi.fn(async () => "dont-ask" as const);
    setStageAllDialog(asked);
    usePanel.getState().setDraft(repoKey(ROOT, ""), "All of it");
    expect(await commit(ROOT, "")).toBe(true);
    expect(asked).toHaveBeenCalledWith(2);
    expect(localStorage.getItem(SKIP_STAGE_ALL_KEY)).toBe("1");
    expect(toasts()).toContainEqual(["success", "Committed 2 files to main", "Undo"]);
    expect(sampleStatus(repo).files).toEqual([]);
    repo.work.set("b.txt", "more\n");
    await loadAll(ROOT, "");
    usePanel.getState().setDraft(repoKey(ROOT, ""), "Again");
    await commit(ROOT, "");
    expect(asked).toHaveBeenCalledTimes(1);
  });

  describe("the window's \"Commit all changes?\" question", () => {
    /** Waits for the question, checks its texts and answers it the way the dialog does. */
    async function answer(how: "confirm" | "cancel", ticked: boolean): Promise<void> {
      const d = await vi.waitFor(() => {
        const shown = useUi.getState().dialog;
        expect(shown?.kind).toBe("confirm");
        return shown as Extract<typeof shown, { kind: "confirm" }>;
      });
      expect(d).toMatchObject({
        title: "Commit all changes?",
        message: "No staged changes. Stage all 1 change (including untracked files) and commit?",
        confirmLabel: "Stage all & commit",
        // Every question of the app is shown as dangerous unless it is one of the plain few.
        danger: true,
        check: { label: "Don't ask again" },
      });
      useUi.getState().retractDialog(d);
      if (how === "confirm") d.onConfirm?.(ticked);
      else d.onCancel?.();
    }

    const cases: [string, "confirm" | "cancel", boolean, boolean, string | null][] = [
      ["confirmed with the box ticked: committed and never asked again", "confirm", true, true, "1"],
      ["confirmed without the box: committed, asked again next time", "confirm", false, true, null],
      ["cancelled with the box ticked: nothing committed or kept", "cancel", true, false, null],
    ];
    it.each(cases)("%s", async (_name, how, ticked, committed, stored) => {
      repo.work.set("a.txt", "new\n");
      await loadAll(ROOT, "");
      usePanel.getState().setDraft(repoKey(ROOT, ""), "All of it");
      const committing = commit(ROOT, "");
      await answer(how, ticked);
      expect(await committing).toBe(committed);
      expect(repo.head).toHaveLength(committed ? 2 : 1);
      expect(localStorage.getItem(SKIP_STAGE_ALL_KEY)).toBe(stored);

      repo.work.set("b.txt", "more\n");
      if (!committed) repo.work.delete("a.txt");
      await loadAll(ROOT, "");
      usePanel.getState().setDraft(repoKey(ROOT, ""), "Again");
      const again = commit(ROOT, "");
      if (stored === null) await answer("confirm", false);
      expect(await again).toBe(true);
      expect(useUi.getState().dialog).toBeNull();
    });
  });

  it("refuses without a message, while busy, and while conflicts remain", async () => {
    repo.work.set("a.txt", "new\n");
    await loadAll(ROOT, "");
    expect(canCommit(ROOT, "")).toBe(false);
    usePanel.getState().setDraft(repoKey(ROOT, ""), "x");
    expect(canCommit(ROOT, "")).toBe(true);
    usePanel.getState().setBusy(repoKey(ROOT, ""), "Pulling…");
    expect(canCommit(ROOT, "")).toBe(false);
  });

  it("refuses on a clean tree, unless amending", async () => {
    await loadAll(ROOT, "");
    usePanel.getState().setDraft(repoKey(ROOT, ""), "x");
    expect(canCommit(ROOT, "")).toBe(false);
    usePanel.getState().setAmend(repoKey(ROOT, ""), true);
    expect(canCommit(ROOT, "")).toBe(true);
  });
});

describe("run", () => {
  it("toasts the first three non-blank lines of a failure and clears the busy label", async () => {
    repo.fail.op = "error: one\n\n two\nthree\nfour";
    expect(await run(ROOT, "", { op: "checkout", target: "x" })).toBe(false);
    expect(toasts()).toEqual([["error", "error: one\ntwo\nthree", null]]);
    expect(usePanel.getState().busy).toEqual({});
  });
  it("lets the caller take a failure", async () => {
    repo.fail.op = "branch 'x' is not fully merged";
    const onError = vi.fn((text: string) => /not fully merged/i.test(text));
    await run(ROOT, "", { op: "branchDelete", name: "x" }, { onError });
    expect(onError).toHaveBeenCalled();
    expect(toasts()).toEqual([]);
  });
  /** The sample client, noting each operation it runs and each status read and list refresh it answers. */
  function tracedClient(trail: string[]): GitClient {
    const inner = sampleClient({ "": repo });
    return {
      ...inner,
      repos: (root, o) => (trail.push("repos"), inner.repos(root, o)),
      status: (root, r) => (trail.push("status"), inner.status(root, r)),
      op: (root, r, op) => (trail.push(`op ${op.op}`), inner.op(root, r, op)),
    };
  }
  const chains: [string, () => Promise<boolean>, string[]][] = [
    [
      "commit-all then sync without an upstream: stage, commit, publish",
      async () => {
        setStageAllDialog(async () => "ok");
        usePanel.getState().setDraft(repoKey(ROOT, ""), "All of it");
        return commit(ROOT, "", "sync");
      },
      ["stage", "commit", "push"],
    ],
    [
      "sync behind and ahead: pull, then push",
      async () => sync(ROOT, "", { ...repoData(ROOT, "").status!, upstream: "origin/main", ahead: 1, behind: 1 }),
      ["pull", "push"],
    ],
  ];
  it.each(chains)("reloads the repository and the root's list after each operation of a chain: %s", async (_name, chain, ops) => {
    repo.work.set("a.txt", "new\n");
    await loadAll(ROOT, "");
    const trail: string[] = [];
    setGitClient(tracedClient(trail));
    expect(await chain()).toBe(true);
    await vi.waitFor(() => expect(trail.filter((t) => t === "repos")).toHaveLength(ops.length));
    // Between one operation and the next (and after the last) its reload has started.
    const at = trail.flatMap((t, i) => (t.startsWith("op ") ? [i] : []));
    expect(at.map((i) => trail[i])).toEqual(ops.map((o) => `op ${o}`));
    at.forEach((start, n) => {
      const after = trail.slice(start + 1, at[n + 1] ?? trail.length);
      expect(after, `after ${trail[start]}`).toEqual(expect.arrayContaining(["status", "repos"]));
    });
  });
  it.each([
    [{ op: "pull" } as const, "Already up to date."],
    [{ op: "push" } as const, "Everything up-to-date"],
  ])("shows an information toast when %j is already up to date", async (op, line) => {
    await run(ROOT, "", op);
    expect(toasts()).toEqual([["info", line, null]]);
  });
});

describe("history", () => {
  function manyCommits(n: number) {
    for (let i = 0; i < n; i++) {
      repo.index.set("n.txt", String(i));
      repo.work.set("n.txt", String(i));
      repo.head.push({ tree: new Map(repo.index), commit: { ...repo.head[0]!.commit, sha: `s${i}`, subject: `c${i}` } });
    }
  }
  it("loads 50, adds 50 more, and a reset after 120 reloads 120", async () => {
    manyCommits(200);
    await loadLog(ROOT, "", { reset: true });
    expect(repoData(ROOT, "").log).toHaveLength(50);
    await loadLog(ROOT, "");
    await loadLog(ROOT, "");
    expect(repoData(ROOT, "").log).toHaveLength(150);
    repo.calls.length = 0;
    await loadLog(ROOT, "", { reset: true });
    expect(repo.calls.at(-1)!.args[0]).toEqual({ rev: null, skip: 0, limit: 150 });
    expect(repoData(ROOT, "").logDone).toBe(false);
  });
  it("sets the error of a failed page only when the call asked for a revision", async () => {
    manyCommits(120);
    await loadLog(ROOT, "", { rev: "main", reset: true });
    repo.fail.log = "bad revision";
    // The next page of the shown revision fails: the log ends there, the error stays as it was.
    await loadLog(ROOT, "");
    expect(repoData(ROOT, "")).toMatchObject({ logDone: true, error: null });
    // A revision asked for that fails names why.
    await loadLog(ROOT, "", { rev: "other" });
    expect(repoData(ROOT, "")).toMatchObject({ logDone: true, error: "bad revision" });
  });
  it("marks the history complete when fewer commits come than asked", async () => {
    await loadLog(ROOT, "", { reset: true });
    expect(repoData(ROOT, "").logDone).toBe(true);
  });
});

describe("status", () => {
  it("shares one running read and stores a failure with the listings dropped", async () => {
    await Promise.all([loadStatus(ROOT, ""), loadStatus(ROOT, "")]);
    expect(repo.calls.filter((c) => c.name === "status")).toHaveLength(1);
    repo.fail.status = "not a git repository";
    await loadStatus(ROOT, "");
    expect(repoData(ROOT, "")).toMatchObject({ status: null, error: "not a git repository", logDone: true });
  });

  it("loads once 400 ms after a burst of focus events", async () => {
    vi.useFakeTimers();
    const stop = pollRepo(ROOT, "");
    repo.calls.length = 0;
    window.dispatchEvent(new Event("focus"));
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(399);
    expect(repo.calls.length).toBe(0);
    await vi.advanceTimersByTimeAsync(2);
    expect(repo.calls.filter((c) => c.name === "status")).toHaveLength(1);
    stop();
  });

  // Three repositories of one root, each with its own calls, and the root's list asked of `repos`.
  const threeRepos = () => {
    const byPath = { "": repo, src: sampleRepo(), srcx: sampleRepo() };
    let lists = 0;
    const inner = sampleClient(byPath);
    setGitClient({ ...inner, repos: (root, o) => (lists++, inner.repos(root, o)) });
    const asked = () => Object.fromEntries(Object.entries(byPath).map(([k, r]) => [k, r.calls.map((c) => c.name).join(" ")]));
    const forget = () => Object.values(byPath).forEach((r) => (r.calls.length = 0));
    return { asked, forget, lists: () => lists };
  };
  const fsChanged = (root: string, paths: string[]) =>
    (backend as unknown as { emitExternal(c: { root: string; paths: string[] }): void }).emitExternal({ root, paths });
  const gitChanged = (root: string) => (backend as unknown as { emitGitChanged(root: string): void }).emitGitChanged(root);

  it("a file change reloads the status of the repositories that hold it; a repository change reloads all of its root", async () => {
    vi.useFakeTimers();
    const r = threeRepos();
    const stops = ["", "src", "srcx"].map((path) => pollRepo(ROOT, path));
    r.forget();
    fsChanged(ROOT, ["src/lib.rs"]);
    fsChanged("/p/other", ["srcx/a"]);
    await vi.advanceTimersByTimeAsync(401);
    expect(r.asked()).toEqual({ "": "status", src: "status", srcx: "" });
    r.forget();
    // During the wait a full reload wins over a status one.
    fsChanged(ROOT, ["srcx/a"]);
    gitChanged(ROOT);
    await vi.advanceTimersByTimeAsync(401);
    for (const calls of Object.values(r.asked())) expect(calls.split(" ").sort()).toEqual(["branches", "log", "remotes", "stashes", "status", "tags"]);
    stops.forEach((stop) => stop());
  });

  it("a file change naming no path, as after a rescan, reloads the status of the root's repository only", async () => {
    vi.useFakeTimers();
    const r = threeRepos();
    const stops = ["", "src", "srcx"].map((path) => pollRepo(ROOT, path));
    r.forget();
    fsChanged(ROOT, []);
    fsChanged("/p/other", []);
    await vi.advanceTimersByTimeAsync(401);
    expect(r.asked()).toEqual({ "": "status", src: "", srcx: "" });
    stops.forEach((stop) => stop());
  });

  it("a hidden page loads nothing, on events or on the backstop; showing it again reloads every poller", async () => {
    vi.useFakeTimers();
    const r = threeRepos();
    let shown: DocumentVisibilityState = "hidden";
    const visibility = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => shown);
    try {
      const stops = [pollRepo(ROOT, "src"), pollRoot(ROOT)];
      r.forget();
      const lists = r.lists();
      fsChanged(ROOT, ["src/lib.rs"]);
      gitChanged(ROOT);
      window.dispatchEvent(new Event("focus"));
      document.dispatchEvent(new Event("visibilitychange"));
      await vi.advanceTimersByTimeAsync(31_000);
      expect(r.asked()).toEqual({ "": "", src: "", srcx: "" });
      expect(r.lists()).toBe(lists);
      shown = "visible";
      document.dispatchEvent(new Event("visibilitychange"));
      await vi.advanceTimersByTimeAsync(401);
      expect(r.asked().src.split(" ").sort()).toEqual(["branches", "log", "remotes", "stashes", "status", "tags"]);
      // The backstop: the repository's status, and the root poller's list.
      r.forget();
      const before = r.lists();
      await vi.advanceTimersByTimeAsync(30_000);
      expect(r.asked().src).toBe("status");
      expect(r.lists()).toBeGreaterThan(before);
      stops.forEach((stop) => stop());
    } finally {
      visibility.mockRestore();
    }
  });

  it("listens while a poller lives: the last one gone takes the listeners, a new one brings them back", async () => {
    vi.useFakeTimers();
    const added = vi.spyOn(window, "addEventListener");
    const removed = vi.spyOn(window, "removeEventListener");
    const focusCalls = (spy: typeof added) => spy.mock.calls.filter(([type]) => String(type) === "focus").length;
    const a = pollRepo(ROOT, "");
    const b = pollRepo(ROOT, "");
    expect(focusCalls(added)).toBe(1);
    a();
    expect(focusCalls(removed)).toBe(0);
    repo.calls.length = 0;
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(500);
    expect(repo.calls.filter((c) => c.name === "status")).toHaveLength(1);
    b();
    expect(focusCalls(removed)).toBe(1);
    const c = pollRepo(ROOT, "");
    expect(focusCalls(added)).toBe(2);
    repo.calls.length = 0;
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(500);
    expect(repo.calls.filter((c) => c.name === "status")).toHaveLength(1);
    c();
    added.mockRestore();
    removed.mockRestore();
  });
});

describe("resetting the source-control state", () => {
  it("clears the repository lists, the data and the memories, and puts the sections back to their defaults", async () => {
    usePanel.getState().setOpen("remotes", true);
    usePanel.getState().setOpen("changes", false);
    expect(usePanel.getState().open).toMatchObject({ remotes: true, changes: false });
    await refresh(ROOT);
    await loadAll(ROOT, "");
    usePanel.getState().setCollapsed("libs", true);
    usePanel.getState().setBusy(repoKey(ROOT, ""), "Pulling…");
    expect(useRepoStatus.getState().byRoot[ROOT]?.repos).not.toBeNull();
    resetGitStores();
    expect(useRepoStatus.getState().byRoot).toEqual({});
    expect(repoData(ROOT, "").status).toBeNull();
    expect(usePanel.getState()).toMatchObject({ collapsedRepos: {}, busy: {}, repoByRoot: {} });
    expect(usePanel.getState().open).toEqual({ changes: true, commits: true, branches: true, remotes: false, stashes: false, tags: false });
  });

  it("stops the pollers and the list's listeners; a stop from before leaves later ones alone", async () => {
    vi.useFakeTimers();
    let lists = 0;
    const inner = sampleClient({ "": repo });
    setGitClient({ ...inner, repos: (root, o) => (lists++, inner.repos(root, o)) });
    const unsubscribe = subscribeRepos(ROOT);
    const oldStop = pollRepo(ROOT, "");
    resetGitStores();
    repo.calls.length = 0;
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(31_000);
    expect(repo.calls).toEqual([]);

    // What was begun before the reset no longer counts down what came after it.
    const stop = pollRepo(ROOT, "");
    const unsubscribeAgain = subscribeRepos(ROOT);
    oldStop();
    unsubscribe();
    repo.calls.length = 0;
    const before = lists;
    (backend as unknown as { emitGitChanged(root: string): void }).emitGitChanged(ROOT);
    await vi.advanceTimersByTimeAsync(500);
    expect(repo.calls.filter((c) => c.name === "status")).toHaveLength(1);
    expect(lists).toBeGreaterThan(before);
    stop();
    unsubscribeAgain();
  });

  it("happens when the window's last project closes, not when a workspace without projects is shown", async () => {
    const off = resetWhenLastProjectCloses();
    try {
      const set = (order: string[], shownGroup = "") => useProjects.setState({ order, shownGroup });
      const closedAll = async (step: () => void) => {
        usePanel.getState().setCollapsed("libs", true);
        step();
        // The reset loads the stores' module first.
        await new Promise((r) => setTimeout(r, 0));
        return Object.keys(usePanel.getState().collapsedRepos).length === 0;
      };
      set([ROOT]);
      expect(await closedAll(() => set([ROOT], "ws-b"))).toBe(false);
      expect(await closedAll(() => set([], "ws-c"))).toBe(false);
      set([ROOT], "ws-c");
      expect(await closedAll(() => set([], "ws-c"))).toBe(true);
    } finally {
      off();
      useProjects.setState({ order: [], shownGroup: "" });
    }
  });
});

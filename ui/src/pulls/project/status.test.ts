import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Each status question, and a way to hold its answer until the test lets it go.
const asks: { roots: string[]; force: boolean }[] = [];
let hold: (() => void)[] = [];
let held = false;
let gitListener: ((root: string) => void) | null = null;
vi.mock("../../native", () => ({
  inDesktopShell: true,
  invokeCommand: (name: string, args: { roots: string[]; force: boolean }) => {
    if (name === "pr_auth_diagnostics") return Promise.resolve({ ghPath: null, accounts: [] });
    asks.push({ roots: [...args.roots], force: args.force });
    const rows = args.roots.map((root) => ({ root, repos: [], error: null, checkedAt: Date.now() }));
    return held ? new Promise((ok) => hold.push(() => ok(rows))) : Promise.resolve(rows);
  },
  backend: {
    onGitChanged: (cb: (root: string) => void) => {
      gitListener = cb;
      return Promise.resolve(() => (gitListener = null));
    },
  },
}));

import { useProjects } from "../../shell/stores/projects";
import {
  checkProjects, followGitChanges, GIT_DEBOUNCE_MS, marksOf, MIN_MS, NOT_OPEN_MS, NOW_CHECK_MS, NOW_MAX_MS, POLL_MS, primaryRepo,
  projectStatusNow, startProjectStatus, STATUS_ROOTS, useProjectStatus, type ProjectStatus, type StatusRepo,
} from "./status";

const settle = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};
const release = async () => {
  const go = hold;
  hold = [];
  for (const f of go) f();
  await settle();
};

describe("the project status asks", () => {
  let clock = 1_000_000;
  beforeEach(() => {
    vi.useFakeTimers();
    clock += 10 * MIN_MS;
    vi.setSystemTime(clock);
    asks.length = 0;
    held = false;
    hold = [];
    useProjects.setState({ order: ["/a", "/b"] } as never);
    useProjectStatus.setState({ byRoot: {}, loading: false });
  });
  afterEach(async () => {
    held = false;
    await release();
    vi.useRealTimers();
  });

  it.each([
    ["again after 19.999 s: nothing", MIN_MS - 1, false, false, 1],
    ["again after 20 s: asked", MIN_MS, false, false, 2],
    ["forced within 20 s: asked", 1_000, true, false, 2],
    ["now within 20 s: asked", 1_000, false, true, 2],
  ])("%s", async (_, after, force, now, want) => {
    await checkProjects(["/a"]);
    vi.setSystemTime(clock + after);
    await checkProjects(["/a"], force, now);
    expect(asks.length).toBe(want);
  });

  it.each([
    ["a plain ask while one runs is dropped", [[false, false]], []],
    ["a forced ask while one runs comes after it, forced", [[true, false]], [{ roots: ["/a"], force: true }]],
    ["asks for now while one runs come once after it", [[false, true], [false, true]], [{ roots: ["/a"], force: false }]],
    ["one forced among the queued makes the next forced", [[false, true], [true, false]], [{ roots: ["/a"], force: true }]],
  ] as const)("%s", async (_, more, after) => {
    held = true;
    void checkProjects(["/a"]);
    await settle();
    for (const [force, now] of more) void checkProjects(["/a"], force, now);
    expect(asks.length).toBe(1);
    held = false;
    await release();
    await settle();
    expect(asks.slice(1)).toEqual(after);
  });

  it("a root being asked does not hold the others back", async () => {
    held = true;
    void checkProjects(["/a"]);
    await settle();
    void checkProjects(["/a", "/b"]);
    expect(asks).toEqual([{ roots: ["/a"], force: false }, { roots: ["/b"], force: false }]);
  });

  it("more roots than one call answers are asked in turns and all answered", async () => {
    const roots = Array.from({ length: STATUS_ROOTS + 8 }, (_, i) => `/p${i}`);
    useProjects.setState({ order: roots } as never);
    await checkProjects(roots, true);
    expect(asks.map((a) => a.roots)).toEqual([roots.slice(0, STATUS_ROOTS), roots.slice(STATUS_ROOTS)]);
    expect(asks.every((a) => a.force)).toBe(true);
    expect(Object.keys(useProjectStatus.getState().byRoot).sort()).toEqual([...roots].sort());
  });

  it("answers drop the roots no longer open", async () => {
    useProjectStatus.setState({ byRoot: { "/gone": { root: "/gone", repos: [], error: null, checkedAt: 1 } } });
    await checkProjects(["/a"]);
    expect(Object.keys(useProjectStatus.getState().byRoot)).toEqual(["/a"]);
  });

  it("git changes in a root lead to one ask 1.5 s after the last of them", async () => {
    const stop = followGitChanges();
    await settle();
    await checkProjects(["/a"]);
    asks.length = 0;
    for (let i = 0; i < 4; i += 1) {
      gitListener?.("/a");
      vi.advanceTimersByTime(GIT_DEBOUNCE_MS - 1);
    }
    expect(asks).toEqual([]);
    gitListener?.("/elsewhere");
    vi.advanceTimersByTime(1);
    await settle();
    // Within 20 s of the last ask, and still asked: the change is news.
    expect(asks).toEqual([{ roots: ["/a"], force: false }]);
    stop();
    gitListener?.("/a");
    vi.advanceTimersByTime(GIT_DEBOUNCE_MS);
    expect(asks.length).toBe(1);
  });
});

describe("keeping the open projects' status fresh, and one root's status now", () => {
  let clock = 5_000_000_000;
  let shown: DocumentVisibilityState = "visible";
  beforeEach(() => {
    vi.useFakeTimers();
    clock += 100 * MIN_MS;
    vi.setSystemTime(clock);
    asks.length = 0;
    held = false;
    hold = [];
    shown = "visible";
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => shown });
    useProjects.setState({ order: ["/a", "/b"] } as never);
    useProjectStatus.setState({ byRoot: {}, loading: false });
  });
  afterEach(async () => {
    held = false;
    await release();
    vi.useRealTimers();
  });
  const entry = (root: string, checkedAt: number): ProjectStatus => ({ root, repos: [], error: null, checkedAt });
  // What a question answered so far: "waiting" until it answers.
  const watch = (p: Promise<ProjectStatus | null>) => {
    const seen: { value: ProjectStatus | null | "waiting" } = { value: "waiting" };
    void p.then((v) => (seen.value = v));
    return seen;
  };

  it("asks at once, every 120 s while visible, on focus, and at once for a project opened since", async () => {
    const stop = startProjectStatus();
    await settle();
    expect(asks).toEqual([{ roots: ["/a", "/b"], force: false }]);
    asks.length = 0;
    // Focus within 20 s of the last ask: the answer is fresh enough.
    window.dispatchEvent(new Event("focus"));
    expect(asks).toEqual([]);
    await vi.advanceTimersByTimeAsync(MIN_MS);
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(asks).toEqual([{ roots: ["/a", "/b"], force: false }]);
    asks.length = 0;
    // A hidden window does not poll; a visible one does.
    shown = "hidden";
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(asks).toEqual([]);
    shown = "visible";
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(asks).toEqual([{ roots: ["/a", "/b"], force: false }]);
    asks.length = 0;
    // "/c" was asked about a moment ago, and opening it still asks.
    await checkProjects(["/c"]);
    asks.length = 0;
    useProjects.setState({ order: ["/a", "/b", "/c"] } as never);
    await settle();
    expect(asks).toEqual([{ roots: ["/c"], force: false }]);
    asks.length = 0;
    // Git changes are followed too.
    gitListener?.("/b");
    await vi.advanceTimersByTimeAsync(GIT_DEBOUNCE_MS);
    expect(asks).toEqual([{ roots: ["/b"], force: false }]);
    asks.length = 0;
    stop();
    window.dispatchEvent(new Event("focus"));
    useProjects.setState({ order: ["/a", "/b", "/c", "/d"] } as never);
    await vi.advanceTimersByTimeAsync(2 * POLL_MS);
    expect(asks).toEqual([]);
  });

  it("answers a root's status once its ask answers, looking every 50 ms", async () => {
    held = true;
    const seen = watch(projectStatusNow("/a"));
    await settle();
    expect(asks).toEqual([{ roots: ["/a"], force: false }]);
    await vi.advanceTimersByTimeAsync(5 * NOW_CHECK_MS);
    expect(seen.value).toBe("waiting");
    await release();
    expect(seen.value).toBe("waiting");
    await vi.advanceTimersByTimeAsync(NOW_CHECK_MS);
    expect(seen.value).toMatchObject({ root: "/a" });
  });

  it.each([
    ["plain: the answer there is, at the first look", false, 0],
    ["forced: the new answer, once the ask has ended", true, 1],
  ])("with an answer already there, %s", async (_, force, want) => {
    const old = entry("/a", 1);
    useProjectStatus.setState({ byRoot: { "/a": old } });
    held = true;
    const seen = watch(projectStatusNow("/a", force));
    await vi.advanceTimersByTimeAsync(NOW_CHECK_MS);
    expect(seen.value === old ? 0 : seen.value === "waiting" ? 1 : 2).toBe(want);
    await release();
    await vi.advanceTimersByTimeAsync(NOW_CHECK_MS);
    if (force) expect(seen.value).not.toBe(old);
    expect(seen.value).toMatchObject({ root: "/a" });
    expect(asks[0]).toEqual({ roots: ["/a"], force });
  });

  it("a forced question while a plain ask runs waits for the forced ask queued after it", async () => {
    held = true;
    void checkProjects(["/a"]);
    await settle();
    useProjectStatus.setState({ byRoot: { "/a": entry("/a", 1) } });
    const seen = watch(projectStatusNow("/a", true));
    await release();
    await vi.advanceTimersByTimeAsync(3 * NOW_CHECK_MS);
    expect(seen.value).toBe("waiting");
    expect(asks).toEqual([{ roots: ["/a"], force: false }, { roots: ["/a"], force: true }]);
    await release();
    await vi.advanceTimersByTimeAsync(NOW_CHECK_MS);
    expect(seen.value).toMatchObject({ root: "/a" });
  });

  it.each([
    // name, the time it answers nothing by, what happens meanwhile
    ["a root open from the start and closed while asked answers nothing at the next look", NOW_CHECK_MS, "close"],
    ["a root that never opens answers nothing after 2 s", NOT_OPEN_MS, "nothing"],
  ] as const)("%s", async (_, by, meanwhile) => {
    const root = meanwhile === "close" ? "/a" : "/c";
    held = true;
    const seen = watch(projectStatusNow(root));
    await settle();
    if (meanwhile === "close") useProjects.setState({ order: ["/b"] } as never);
    await release();
    await vi.advanceTimersByTimeAsync(by - NOW_CHECK_MS);
    expect(seen.value).toBe("waiting");
    await vi.advanceTimersByTimeAsync(NOW_CHECK_MS);
    expect(seen.value).toBeNull();
    expect(asks.length).toBe(1);
  });

  it("a root opened while asked is asked once more and answered", async () => {
    const seen = watch(projectStatusNow("/c"));
    await settle();
    // The first answer came while "/c" was not open, and was dropped.
    expect(useProjectStatus.getState().byRoot["/c"]).toBeUndefined();
    useProjects.setState({ order: ["/a", "/b", "/c"] } as never);
    await vi.advanceTimersByTimeAsync(NOW_CHECK_MS);
    expect(asks).toEqual([{ roots: ["/c"], force: false }, { roots: ["/c"], force: false }]);
    await vi.advanceTimersByTimeAsync(NOW_CHECK_MS);
    expect(seen.value).toMatchObject({ root: "/c" });
  });

  it("an answer asked for before the root opened is not taken for its status", async () => {
    held = true;
    const seen = watch(projectStatusNow("/c"));
    await settle();
    useProjects.setState({ order: ["/a", "/b", "/c"] } as never);
    await release();
    expect(useProjectStatus.getState().byRoot["/c"]).toBeUndefined();
    await vi.advanceTimersByTimeAsync(NOW_CHECK_MS);
    expect(asks.length).toBe(2);
    expect(seen.value).toBe("waiting");
    await release();
    await vi.advanceTimersByTimeAsync(NOW_CHECK_MS);
    expect(seen.value).toMatchObject({ root: "/c" });
  });

  it.each([
    ["an abort answers what there is", "abort"],
    ["15 s without an answer answers what there is", "cap"],
  ] as const)("%s", async (_, how) => {
    const old = entry("/a", 1);
    useProjectStatus.setState({ byRoot: { "/a": old } });
    held = true;
    const stop = new AbortController();
    const seen = watch(projectStatusNow("/a", true, stop.signal));
    await vi.advanceTimersByTimeAsync(NOW_MAX_MS - NOW_CHECK_MS);
    expect(seen.value).toBe("waiting");
    if (how === "abort") {
      stop.abort();
      await settle();
    } else await vi.advanceTimersByTimeAsync(NOW_CHECK_MS);
    expect(seen.value).toBe(old);
  });
});

describe("the project list's marks", () => {
  const repo = (name: string, linked: boolean, pr: Partial<StatusRepo["branchPr"]> | null): StatusRepo => ({
    repo: name, branch: "b", upstream: null, head: "b", defaultBranch: "main", remotes: [], branchOthers: 0, openCount: 0, openMore: false, error: null,
    link: linked ? { host: "h", project: `o/${name}`, kind: "github", accountId: "1", repo: name } : null,
    branchPr: pr ? ({ key: `h/o/${name}#1`, number: 1, title: `t ${name}`, state: "open", draft: false, ...pr } as StatusRepo["branchPr"]) : null,
  });
  const status = (repos: StatusRepo[]): ProjectStatus => ({ root: "/p", repos, error: null, checkedAt: 1 });

  it.each([
    ["the chosen repository", [repo("", false, {}), repo("x", true, {})], "", ""],
    ["else the first with a link", [repo("", false, {}), repo("x", true, {})], undefined, "x"],
    ["a chosen repository that is gone counts as none chosen", [repo("", false, {}), repo("x", true, {})], "gone", "x"],
    ["else the first", [repo("a", false, {}), repo("b", false, {})], undefined, "a"],
  ])("stands for the project: %s", (_, repos, chosen, want) => {
    expect(primaryRepo(status(repos), chosen)?.repo).toBe(want);
  });

  it.each([
    ["an open draft", { draft: true }, { key: "h/o/x#1", number: 1, state: "open", draft: true, title: "t x" }],
    ["a merged one", { state: "merged" }, { key: "h/o/x#1", number: 1, state: "merged", draft: false, title: "t x" }],
    ["none on the primary repository, though another has one", null, null],
  ])("marks %s", (_, pr, want) => {
    const byRoot = { "/p": status([repo("x", true, pr), repo("y", true, {})]) };
    expect(marksOf(byRoot, ["/p", "/unknown"])).toEqual({ "/p": want, "/unknown": null });
  });
});

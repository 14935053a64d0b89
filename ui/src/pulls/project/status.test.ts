import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Each status question, and a way to hold its answer until the test lets it go.
const asks: { roots: string[]; force: boolean }[] = [];
let hold: (() => void)[] = [];
let held = false;
let gitListener: ((root: string) => void) | null = null;
vi.mock("../../native", () => ({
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
import { checkProjects, followGitChanges, GIT_DEBOUNCE_MS, MIN_MS, useProjectStatus } from "./status";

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

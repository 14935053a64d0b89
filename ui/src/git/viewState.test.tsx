import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { useProjects } from "../shell/stores/projects";
import { freshStage } from "../shell/stage/fixtures";
import { stageViewIds, useStage } from "../shell/stage/store";
import { resetGitStores, usePanel, useViewFallback } from "./stores";
import type { DiffTarget } from "./types";
import { commandRepo, gitStateFor, openRepoBeside, selectRepo, showDiff, useGitMemory, useGitRoot } from "./viewState";

const A = "/p/a";
const B = "/p/b";
const diffOf = (root: string, title: string): DiffTarget => ({ root, repo: "", spec: { kind: "worktree", path: title }, title });

beforeEach(() => {
  freshStage();
  resetGitStores();
  useProjects.setState({ order: [A, B], activeRoot: A });
});

const gitView = (root: string | null = null) => useStage.getState().addView("git", root ? { root } : {})!;

describe("the project of a source-control view", () => {
  it.each([
    // [view root, open projects, active, shown root]
    [B, [A, B], A, B],
    [null, [A, B], A, A],
    ["/p/closed", [A, B], B, B],
    [null, [], null, null],
  ] as const)("own root %s with open %j and active %s shows %s", (own, open, active, want) => {
    useProjects.setState({ order: [...open], activeRoot: active });
    const id = gitView(own);
    const { result } = renderHook(() => useGitRoot(id));
    expect(result.current).toBe(want);
  });

  it("of a workspace not shown is read among that workspace's projects, not the shown one's", () => {
    useStage.getState().swapTo("w1");
    const id = gitView(B);
    const other = { id: "boards#7", app: "boards", root: "/q", pinned: false, state: {} };
    const s = useStage.getState();
    s.mountArrangement("w2", { views: [other], placement: { tree: { kind: "view", view: other.id, size: 1 }, focused: other.id, mru: [other.id], maximized: null, panel: null, mode: s.mode, scroll: { x: 0, y: 0 }, canvas: null, far: {} } });
    useStage.getState().swapTo("w2");
    useProjects.setState({ order: ["/q"], activeRoot: "/q", parkedBy: { w1: { order: [A, B], activeRoot: A } }, shownGroup: "w2" });
    try {
      const { result } = renderHook(() => useGitRoot(id));
      expect(result.current).toBe(B);
    } finally {
      useProjects.setState({ parkedBy: {}, shownGroup: "" });
    }
  });
});

describe("what a view remembers per project", () => {
  it("prefers its own repository, else the store's, and keeps its diff per project", () => {
    const v = gitView(A);
    const w = gitView(A);
    const { result } = renderHook(() => ({ v: useGitMemory(v, A), w: useGitMemory(w, A), vb: useGitMemory(v, B) }));
    expect(result.current.v).toEqual({ repo: undefined, diff: null });
    act(() => selectRepo(v, A, "libs/core"));
    // The choice is the view's own and also becomes the store's for views without one.
    expect(result.current.v.repo).toBe("libs/core");
    expect(result.current.w.repo).toBe("libs/core");
    act(() => selectRepo(w, A, ""));
    expect(result.current.v.repo).toBe("libs/core");
    expect(result.current.w.repo).toBe("");
    expect(usePanel.getState().repoByRoot[A]).toBe("");
    act(() => showDiff(v, diffOf(A, "x.txt")));
    expect(result.current.v.diff?.title).toBe("x.txt");
    expect(result.current.w.diff).toBeNull();
    expect(result.current.vb.diff).toBeNull();
    // Choosing a repository closes the view's diff.
    act(() => selectRepo(v, A, "libs/core"));
    expect(result.current.v.diff).toBeNull();
  });

  it.each([
    // [diff's root, given root, where the diff lands]
    [B, A, B],
    [null, B, B],
    [null, undefined, A],
  ] as const)("a diff of %s with root %s is kept for %s", (diffRoot, given, at) => {
    const v = gitView(A);
    useStage.getState().setViewState(v, { byRoot: { [A]: { repo: "", diff: diffOf(A, "old") }, [B]: { repo: "", diff: diffOf(B, "old") } } });
    showDiff(v, diffRoot ? diffOf(diffRoot, "new") : null, given);
    const byRoot = (useStage.getState().views[v]!.state as { byRoot: Record<string, { diff: { title: string } | null }> }).byRoot;
    expect(byRoot[at]!.diff?.title ?? null).toBe(diffRoot ? "new" : null);
    const other = at === A ? B : A;
    expect(byRoot[other]!.diff?.title).toBe("old");
  });

  it("outside the stage the choice lives in the page-local fallback, for one root", () => {
    selectRepo("loose", A, "tools");
    showDiff("loose", diffOf(A, "f"));
    expect(useViewFallback.getState()).toEqual({ root: A, state: { repo: "tools", diff: diffOf(A, "f") } });
    const { result } = renderHook(() => ({ a: useGitMemory("loose", A), b: useGitMemory("loose", B) }));
    expect(result.current.a.repo).toBe("tools");
    expect(result.current.a.diff?.title).toBe("f");
    expect(result.current.b).toEqual({ repo: undefined, diff: null });
    // A choice on another root takes the fallback's place; the store still names A's repository.
    act(() => showDiff("loose", diffOf(B, "g")));
    expect(useViewFallback.getState()).toEqual({ root: B, state: { diff: diffOf(B, "g") } });
    expect(result.current.b.diff?.title).toBe("g");
    expect(result.current.a).toEqual({ repo: "tools", diff: null });
  });

  it("opens the diff the view keeps for the root, whatever root the target names", () => {
    const v = gitView(A);
    useStage.getState().setViewState(v, { byRoot: { [A]: { repo: "", diff: diffOf(B, "elsewhere") } } });
    const { result } = renderHook(() => useGitMemory(v, A));
    expect(result.current.diff?.title).toBe("elsewhere");
    // A stored value that is no diff target opens nothing.
    act(() => useStage.getState().setViewState(v, { byRoot: { [A]: { repo: "", diff: { root: A } } } }));
    expect(result.current.diff).toBeNull();
  });
});

describe("commands and new views", () => {
  it("a command works on the repository of the first shown view on the project, else the store's", () => {
    expect(commandRepo(A)).toBeUndefined();
    usePanel.setState({ repoByRoot: { [A]: "store" } });
    expect(commandRepo(A)).toBe("store");
    const older = gitView(A);
    const newer = gitView(A);
    useStage.getState().setViewState(older, gitStateFor(A, "old"));
    useStage.getState().setViewState(newer, gitStateFor(A, "new"));
    useStage.getState().focus(older);
    expect(commandRepo(A)).toBe("old");
    useStage.getState().focus(newer);
    expect(commandRepo(A)).toBe("new");
    expect(commandRepo(B)).toBeUndefined();
    // The focused view with no choice of its own shows the store's repository, and decides.
    const bare = gitView(A);
    useStage.getState().focus(bare);
    expect(commandRepo(A)).toBe("store");
  });

  it("opens a repository in a new view right of the given one", () => {
    const v = gitView(A);
    const id = openRepoBeside(A, "libs/ui", v)!;
    expect(useStage.getState().views[id]).toMatchObject({ app: "git", root: A, state: { byRoot: { [A]: { repo: "libs/ui", diff: null } } } });
    const order = stageViewIds(useStage.getState());
    expect(order.indexOf(v)).toBeLessThan(order.indexOf(id));
  });
});

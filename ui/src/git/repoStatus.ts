/**
 * The source-control state of the projects something on the page shows: per
 * root, the repositories the back end reports, refreshed when files or the
 * repository change. Only subscribed roots are fetched.
 */
import { useEffect, useMemo } from "react";
import { create } from "zustand";
import { backend, invokeCommand, inDesktopShell } from "../native";

export interface RepoRecord {
  path: string;
  branch?: string | null;
  detached?: boolean;
  changed?: number;
  ahead?: number;
  behind?: number;
  [key: string]: unknown;
}

export interface RepoEntry {
  repos: RepoRecord[] | null;
  loading: boolean;
  error: string | null;
  at: number;
}

export interface RepoSummary {
  branch: string | null;
  changed: number;
  ahead: number;
  behind: number;
  repos: number;
}

interface RepoState {
  byRoot: Record<string, RepoEntry>;
}

export const useRepoStatus = create<RepoState>()(() => ({ byRoot: {} }));

/** A subscriber that comes back finds the list fresh when it is younger than this. */
const STALE_MS = 2_000;
/** Focus or visibility refreshes only lists older than this. */
const FOCUS_STALE_MS = 5_000;
/** File changes come in bursts; the repository is asked once they settle. */
const FS_DELAY_MS = 1_500;
/** A repository change is asked about almost at once. */
const GIT_DELAY_MS = 250;

const inFlight = new Map<string, Promise<void>>();
const lastAnswer = new Map<string, number>();
const subscribers = new Map<string, number>();
const delayed = new Map<string, ReturnType<typeof setTimeout>>();
let installed: (() => void) | null = null;
/** Counts resets: what was begun before one (a fetch, a subscription) no longer touches the state after it. */
let generation = 0;

/** How the repositories of a root are fetched; the git area's client replaces the command when it loads. */
let fetchRepos = async (root: string, force: boolean): Promise<RepoRecord[]> => {
  if (!inDesktopShell) return [];
  return invokeCommand<RepoRecord[]>("git_repos", { root, force });
};

export function setRepoFetcher(fn: (root: string, force: boolean) => Promise<RepoRecord[]>): void {
  fetchRepos = fn;
}

function setEntry(root: string, entry: RepoEntry): void {
  useRepoStatus.setState((s) => ({ byRoot: { ...s.byRoot, [root]: entry } }));
}

export function refresh(root: string, options: { force?: boolean } = {}): Promise<void> {
  const running = inFlight.get(root);
  if (running) return options.force ? running.then(() => refresh(root, options)) : running;
  const before = useRepoStatus.getState().byRoot[root];
  if (!before?.repos) setEntry(root, { repos: before?.repos ?? null, error: before?.error ?? null, at: before?.at ?? 0, loading: true });
  const gen = generation;
  const p = (async () => {
    try {
      const repos = await fetchRepos(root, options.force === true);
      if (gen !== generation) return;
      const now = Date.now();
      lastAnswer.set(root, now);
      const cur = useRepoStatus.getState().byRoot[root];
      const same = cur?.repos != null && JSON.stringify(cur.repos) === JSON.stringify(repos);
      if (cur && !cur.loading && cur.error === null && same) return;
      setEntry(root, { repos: same ? cur!.repos : repos, loading: false, error: null, at: now });
    } catch (failure) {
      if (gen !== generation) return;
      const now = Date.now();
      lastAnswer.set(root, now);
      const error = failure instanceof Error ? failure.message : typeof failure === "string" ? failure : JSON.stringify(failure);
      const cur = useRepoStatus.getState().byRoot[root];
      if (cur && !cur.loading && cur.error === error) return;
      setEntry(root, { repos: cur?.repos ?? null, loading: false, error, at: now });
    } finally {
      // A run from before a reset leaves a later run of the root in place.
      if (gen === generation) inFlight.delete(root);
    }
  })();
  inFlight.set(root, p);
  return p;
}

function later(root: string, ms: number): void {
  if (!subscribers.has(root)) return;
  const cur = delayed.get(root);
  if (cur) clearTimeout(cur);
  delayed.set(
    root,
    setTimeout(() => {
      delayed.delete(root);
      // Also while the page is hidden: showing it again refreshes only lists at least
      // 5 s old, so a change told shortly after the last answer would stay unseen.
      if (subscribers.has(root)) void refresh(root);
    }, ms),
  );
}

function install(): void {
  if (installed) return;
  const cleanups: (() => void)[] = [];
  const onFocus = () => {
    if (document.visibilityState === "hidden") return;
    const now = Date.now();
    for (const root of subscribers.keys()) {
      const last = lastAnswer.get(root) ?? useRepoStatus.getState().byRoot[root]?.at ?? 0;
      if (now - last >= FOCUS_STALE_MS) void refresh(root);
    }
  };
  window.addEventListener("focus", onFocus);
  document.addEventListener("visibilitychange", onFocus);
  cleanups.push(() => window.removeEventListener("focus", onFocus), () => document.removeEventListener("visibilitychange", onFocus));
  try {
    backend
      .onFsChanged((c) => {
        if ((c.paths?.length ?? 0) > 0) later(c.root, FS_DELAY_MS);
      })
      .then((off) => cleanups.push(off), () => {});
    backend.onGitChanged((root) => later(root, GIT_DELAY_MS)).then((off) => cleanups.push(off), () => {});
  } catch {
    // Without a back end there is nothing to follow.
  }
  installed = () => cleanups.forEach((f) => f());
}

export function subscribeRepos(root: string): () => void {
  install();
  const before = subscribers.get(root) ?? 0;
  subscribers.set(root, before + 1);
  // Every subscriber may find the list stale; a fetch already under way is shared.
  const entry = useRepoStatus.getState().byRoot[root];
  const last = lastAnswer.get(root) ?? entry?.at ?? 0;
  if (!entry || Date.now() - last > STALE_MS) void refresh(root);
  let done = false;
  const gen = generation;
  return () => {
    if (done) return;
    done = true;
    if (gen !== generation) return;
    const n = (subscribers.get(root) ?? 1) - 1;
    if (n <= 0) subscribers.delete(root);
    else subscribers.set(root, n);
  };
}

export function summarize(repos: RepoRecord[] | null | undefined): RepoSummary | null {
  if (!repos || repos.length === 0) return null;
  const main = repos.find((r) => r.path === "") ?? repos[0]!;
  const branch = main.branch ? main.branch : main.detached ? "detached" : null;
  const sum = (k: "changed" | "ahead" | "behind") => repos.reduce((n, r) => n + (Number(r[k]) || 0), 0);
  return { branch, changed: sum("changed"), ahead: sum("ahead"), behind: sum("behind"), repos: repos.length };
}

export function useRepoEntry(root: string | null | undefined): RepoEntry | null {
  useEffect(() => (root ? subscribeRepos(root) : undefined), [root]);
  return useRepoStatus((s) => (root ? (s.byRoot[root] ?? null) : null));
}

export function useGitSummary(root: string | null | undefined): RepoSummary | null {
  const entry = useRepoEntry(root);
  const repos = entry?.repos;
  return useMemo(() => summarize(repos), [repos]);
}

/** Forgets every root's list, subscription and timer; part of the source-control reset. */
export function resetRepoStatus(): void {
  generation += 1;
  installed?.();
  installed = null;
  for (const t of delayed.values()) clearTimeout(t);
  delayed.clear();
  inFlight.clear();
  lastAnswer.clear();
  subscribers.clear();
  useRepoStatus.setState({ byRoot: {} });
}

/**
 * How the checked-out branch of a project stands against its open pull request: behind it,
 * holding commits not pushed, both, or merely not fetched yet. Shown over the pull request and
 * under the project's branch card, with the one git operation that brings them together. The
 * counts are git's own against the branch's upstream; nothing is run without a click.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { Button } from "../../lib/primitives";
import { backend, invokeCommand } from "../../native";
import { toast } from "../../shell/stores/ui";
import { checkProjects, useProjectStatus, type ProjectStatus } from "./status";
import { failureMessage } from "../workflow/model";

/** What git says of the checked-out branch. */
export interface LocalBranch {
  branch: string | null;
  oid: string | null;
  upstream: string | null;
  ahead: number;
  behind: number;
}

export type BranchSync =
  | { kind: "behind"; n: number }
  | { kind: "stale" }
  | { kind: "ahead"; n: number }
  | { kind: "diverged"; local: number; remote: number };

/**
 * The branch's standing against the pull request's head, or null when they agree or nothing
 * can be said (no upstream to count against). Without the head known only git's counts speak:
 * commits not fetched yet cannot be told.
 */
export function branchSyncOf(st: LocalBranch, prHead: string | null | undefined): BranchSync | null {
  if (!st.oid || !st.upstream) return null;
  // The branch is at the pull request's head: whatever the tracking ref says, there is nothing to do.
  if (prHead && st.oid === prHead) return null;
  if (st.ahead > 0 && st.behind > 0) return { kind: "diverged", local: st.ahead, remote: st.behind };
  if (st.ahead > 0) return { kind: "ahead", n: st.ahead };
  if (st.behind > 0) return { kind: "behind", n: st.behind };
  return prHead ? { kind: "stale" } : null;
}

const plural = (n: number) => (n === 1 ? "" : "s");

/** The banner's words. */
export function branchSyncText(s: BranchSync): string {
  switch (s.kind) {
    case "behind":
      return `${s.n} new commit${plural(s.n)} on the pull request — your branch is behind`;
    case "stale":
      return "The pull request has commits you have not fetched";
    case "ahead":
      return `${s.n} local commit${plural(s.n)} not pushed`;
    case "diverged":
      return `Diverged: ${s.local} local, ${s.remote} remote commits — merge or rebase in the Git app`;
  }
}

/** The project repository whose checked-out branch is the head of this open pull request, if any. */
export function branchHomeOf(byRoot: Record<string, ProjectStatus>, prKey: string, headRef: string | null | undefined): { root: string; repo: string } | null {
  if (!headRef) return null;
  for (const [root, st] of Object.entries(byRoot))
    for (const r of st.repos)
      if (r.branchPr?.key === prKey && r.branchPr.state === "open" && r.branch === headRef) return { root, repo: r.repo };
  return null;
}

const SHA = /^[0-9a-f]{7,64}$/;
/** git's changes come in bursts; the branch is read once they settle. */
const GIT_SETTLE_MS = 300;

const ACTION = { behind: "Pull", stale: "Fetch", ahead: "Push" } as const;

/**
 * The branch-sync banner for a repository of a project: it reads git's status of the branch
 * now, again whenever the project's status is checked again or the head moves, and after its
 * own operation.
 */
export function BranchSyncBanner({ root, repo, branch, headSha }: { root: string; repo: string; branch: string; headSha: string | null | undefined }) {
  const [st, setSt] = useState<(LocalBranch & { headKnown?: boolean }) | null>(null);
  const [busy, setBusy] = useState(false);
  const checkedAt = useProjectStatus((s) => s.byRoot[root]?.checkedAt ?? 0);
  // Reads overlap (a re-check, a focus, a git change): only the last one asked speaks.
  const asked = useRef(0);
  useEffect(() => () => {
    asked.current = -1;
  }, []);
  const read = useCallback(() => {
    const mine = ++asked.current;
    void (async () => {
      let next: (LocalBranch & { headKnown?: boolean }) | null = null;
      try {
        const s = await invokeCommand<LocalBranch>("git_status", { root, repo });
        // Level with the upstream but not at the pull request's head: the head may be one the
        // clone already holds (pushed from here, the pull request not read again yet), which
        // leaves nothing to fetch. A head the clone lacks makes git refuse the range.
        let missing = true;
        if (s.oid && headSha && SHA.test(headSha) && branchSyncOf(s, headSha)?.kind === "stale") {
          missing = await invokeCommand<unknown[]>("git_log", { root, repo, rev: `${s.oid}..${headSha}`, path: null, skip: 0, limit: 1 })
            .then((list) => list.length > 0, () => true);
        }
        next = { ...s, headKnown: !missing };
      } catch {
        next = null;
      }
      if (mine === asked.current) setSt(next);
    })();
  }, [root, repo, headSha]);
  useEffect(() => read(), [read, checkedAt]);
  // A commit, pull or push made elsewhere (a terminal, the Git app) shows here soon after.
  useEffect(() => {
    let timer = 0;
    let off: (() => void) | null = null;
    let stopped = false;
    const later = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(read, GIT_SETTLE_MS);
    };
    void backend.onGitChanged((changed) => changed === root && later())
      .then((unsubscribe) => (stopped ? unsubscribe() : (off = unsubscribe)), () => undefined);
    window.addEventListener("focus", later);
    return () => {
      stopped = true;
      off?.();
      window.clearTimeout(timer);
      window.removeEventListener("focus", later);
    };
  }, [root, read]);
  // Another branch checked out meanwhile: this banner speaks for the head branch only.
  const found = st && st.branch === branch ? branchSyncOf(st, headSha) : null;
  const sync = found?.kind === "stale" && st?.headKnown ? null : found;
  if (!sync) return null;
  const run = async (kind: keyof typeof ACTION) => {
    setBusy(true);
    try {
      await invokeCommand<string>("git_op", { root, repo, op: { op: kind === "behind" ? "pull" : kind === "ahead" ? "push" : "fetch" } });
      if (kind === "behind") toast(`Pulled ${branch}`, "success");
      else if (kind === "ahead") toast(`Pushed ${branch}`, "success");
      // The branch card and the pull request's own marks follow, past the back end's memory.
      void checkProjects([root], true);
    } catch (e) {
      toast(failureMessage(e), "error");
    } finally {
      setBusy(false);
      read();
    }
  };
  return (
    <div role="status" data-pr-branch-sync={sync.kind} className="flex flex-wrap items-center gap-2 border-b border-border bg-warning/10 px-3 py-1 text-xs">
      <span className="min-w-[12rem] flex-1">{branchSyncText(sync)}</span>
      {sync.kind !== "diverged" && (
        <Button size="sm" data-pr-branch-sync-action disabled={busy} onClick={() => void run(sync.kind as keyof typeof ACTION)}>{ACTION[sync.kind]}</Button>
      )}
    </div>
  );
}

/** The banner over an open pull request, when a project has its head branch checked out. */
export function DetailBranchSync({ prKey, headRef, headSha }: { prKey: string; headRef: string | null | undefined; headSha: string }) {
  // As one string, so the store's other changes do not draw the banner again.
  const home = useProjectStatus((s) => {
    const h = branchHomeOf(s.byRoot, prKey, headRef);
    return h ? `${h.root}\0${h.repo}` : null;
  });
  if (!home || !headRef) return null;
  const [root, repo] = home.split("\0") as [string, string];
  return <BranchSyncBanner root={root} repo={repo} branch={headRef} headSha={headSha} />;
}

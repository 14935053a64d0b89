/** The checkout commands as the sheet calls them. */
import { create } from "zustand";
import { pullsClient } from "../client";
import { branchHomeOf } from "../project/BranchSync";
import { useProjectStatus } from "../project/status";

export interface CheckoutInfo {
  local: boolean;
  repoDir: string | null;
  current: string | null;
  dirty: number;
  busy: string | null;
  branch: string;
  branchState: "none" | "foreign" | "unknown" | "same" | "behind" | "diverged";
  worktreePath: string | null;
  crossRepo: boolean;
}

export interface CheckoutResult {
  branch: string;
  path: string;
  sha: string;
  upstream: string | null;
}

/** Why the repository's own working tree cannot take the branch now, if it cannot. */
export function branchBlocked(info: Pick<CheckoutInfo, "busy" | "dirty">): string | null {
  if (info.busy) return `A ${info.busy} is in progress in this repository`;
  if (info.dirty > 0) return `${info.dirty} changed file${info.dirty === 1 ? "" : "s"}. Commit or stash them first`;
  return null;
}

export const checkoutClient = {
  info: (key: string, root: string, repo: string) => pullsClient.checkoutInfo<CheckoutInfo>(key, root, repo),
  checkout: (key: string, root: string, repo: string, mode: "branch" | "worktree", branch: string) =>
    pullsClient.checkout<CheckoutResult>(key, root, repo, mode, branch),
};

/** Where the user checked a pull request out, by key: later "Open in Files" actions use it. */
export interface CheckedOut {
  root: string;
  repo: string;
  branch: string;
  sha: string;
  mode: "branch" | "worktree";
  path: string;
}

export const useCheckedOut = create<{ byKey: Record<string, CheckedOut>; record: (key: string, c: CheckedOut) => void }>((set) => ({
  byKey: {},
  record: (key, c) => set((s) => ({ byKey: { ...s.byKey, [key]: c } })),
}));

/** A local copy of a pull request: where its files can be opened from. */
export interface LocalCopy {
  root: string;
  repo: string;
  mode: "branch" | "worktree";
  /** The commit it was checked out at; none for the project's own branch. */
  sha: string | null;
  path: string;
}

/**
 * The local copy of a pull request: the checkout recorded for it when that stands at `head`,
 * else the project repository whose checked-out branch is the pull request's head branch.
 */
export function localCheckoutFor(key: string, head: string | null | undefined, headRef?: string | null): LocalCopy | null {
  const c = useCheckedOut.getState().byKey[key];
  if (c && head && c.sha === head) return { root: c.root, repo: c.repo, mode: c.mode, sha: c.sha, path: c.path };
  const home = branchHomeOf(useProjectStatus.getState().byRoot, key, headRef);
  return home ? { root: home.root, repo: home.repo, mode: "branch", sha: null, path: home.root } : null;
}

/**
 * The local copy of a changed file (see `localCheckoutFor`): in a worktree (which is a project
 * of its own once added), or in the project's repository.
 */
export function localFileOf(key: string, head: string | null | undefined, file: string, headRef?: string | null): { root: string; path: string; worktree: boolean } | null {
  const c = localCheckoutFor(key, head, headRef);
  if (!c) return null;
  if (c.mode === "worktree") return { root: c.path, path: file, worktree: true };
  const repo = c.repo && c.repo !== "." ? c.repo.replace(/\/+$/, "") : "";
  return { root: c.root, path: repo ? `${repo}/${file}` : file, worktree: false };
}

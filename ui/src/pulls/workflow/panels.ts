/**
 * What the auto-merge status, the people editor, review re-requests, the checks list and the
 * branch clean-up card decide without the back end.
 */
import { METHOD_LABELS } from "./model";

export interface Person {
  login: string;
  avatarUrl?: string;
}

export interface Reviewer {
  user: Person;
  state: string;
}

export interface AutoMergeInfo {
  method: string | null;
  by: Person | null;
  at?: string;
}

export interface Check {
  id: string;
  name: string;
  group?: string;
  state: string;
  required: boolean | null;
  url?: string;
  external?: string;
  startedAt?: string;
  completedAt?: string;
  durationSec?: number;
}

export interface ChecksResult {
  headSha: string;
  rollup: string;
  checks: Check[];
  truncated: boolean;
}

export const READ_ONLY = "This sign-in is read-only. Reconnect with write access";

export const CHECK_STATES: Record<string, string> = {
  success: "Passed",
  failure: "Failed",
  pending: "Running",
  skipped: "Skipped",
  neutral: "Neutral",
  cancelled: "Cancelled",
};

/** A short "5m ago" for an ISO time; empty when it does not parse. */
export function ago(iso: string | undefined, now = Date.now()): string {
  const t = iso ? Date.parse(iso) : NaN;
  if (Number.isNaN(t)) return "";
  const s = Math.max(0, Math.floor((now - t) / 1000));
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86400)}d ago`;
}

/** "Auto-merge on · Squash and merge · enabled by ada · 5m ago", each part when known. */
export function autoMergeLine(am: AutoMergeInfo, now = Date.now()): string {
  let out = "Auto-merge on";
  if (am.method) out += ` \u00b7 ${METHOD_LABELS[am.method] ?? am.method}`;
  if (am.by?.login) out += ` \u00b7 enabled by ${am.by.login}`;
  const when = ago(am.at, now);
  if (when) out += ` \u00b7 ${when}`;
  return out;
}

/** Teams are written with a leading "@": they are neither removed nor asked again here. */
export const isTeam = (login: string) => login.startsWith("@");

/** The people shown for a role, and which of them the editor may take away. */
export function currentPeople(role: "reviewers" | "assignees", reviewers: Reviewer[], assignees: Person[]): { login: string; removable: boolean }[] {
  if (role === "assignees") return assignees.map((a) => ({ login: a.login, removable: true }));
  return reviewers.map((r) => ({ login: r.user.login, removable: r.state === "pending" && !isTeam(r.user.login) }));
}

/** Whether a reviewer may be asked for a review again from here. */
export function canRerequest(r: Reviewer, author: string | undefined): boolean {
  return r.state !== "pending" && !isTeam(r.user.login) && r.user.login.toLowerCase() !== (author ?? "").toLowerCase();
}

/** Search results without the author and the people already listed. */
export function searchResults(found: Person[], author: string | undefined, current: string[]): Person[] {
  const taken = new Set([...(author ? [author] : []), ...current].map((l) => l.toLowerCase()));
  return found.filter((p) => !taken.has(p.login.toLowerCase()));
}

/** A check's run time: "42s", "3m 5s" or "1h 2m". */
export function duration(sec: number | undefined): string {
  if (sec === undefined || sec < 0) return "";
  const s = Math.floor(sec);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

/** The header's parts: "2 failing · 1 running · 5 checks". */
export function checksSummary(checks: Check[]): string {
  if (checks.length === 0) return "No checks for the latest commit.";
  const failing = checks.filter((c) => c.state === "failure").length;
  const running = checks.filter((c) => c.state === "pending").length;
  const parts: string[] = [];
  if (failing) parts.push(`${failing} failing`);
  if (running) parts.push(`${running} running`);
  parts.push(`${checks.length} check${checks.length === 1 ? "" : "s"}`);
  return parts.join(" \u00b7 ");
}

/** The names of required checks that failed, for the merge box's "Required: " line. */
export function failedRequired(checks: Check[]): string[] {
  return checks.filter((c) => c.required === true && (c.state === "failure" || c.state === "cancelled")).map((c) => c.name);
}

export interface BranchRow {
  name: string;
  fullName: string;
  isRemote: boolean;
  current: boolean;
}

export interface CleanupFacts {
  localHead: boolean;
  remoteHead: boolean;
  localBase: boolean;
  checkedOut: boolean;
  dirty: boolean;
}

/** What the branch list and the status say about a merged pull request's branches. */
export function cleanupFacts(branches: BranchRow[], statusFiles: number, remote: string, head: string, base: string): CleanupFacts {
  const local = branches.filter((b) => !b.isRemote);
  return {
    localHead: local.some((b) => b.name === head),
    remoteHead: branches.some((b) => b.isRemote && b.fullName === `refs/remotes/${remote}/${head}`),
    localBase: local.some((b) => b.name === base),
    checkedOut: local.some((b) => b.name === head && b.current),
    dirty: statusFiles > 0,
  };
}

/** Git's refusal to delete a branch whose commits are not in its upstream or HEAD. */
export const notFullyMerged = (message: string) => /not fully merged/i.test(message);

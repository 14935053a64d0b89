/** Pure rules of the history and reference sections: checking out, filtering, upstreams and texts. */
import type { Branch, GitOp } from "./types";

/** A remote branch's name without its remote and the "/" after it. */
export function shortBranchName(b: Pick<Branch, "name" | "remote" | "isRemote">): string {
  if (!b.isRemote || !b.remote || !b.name.startsWith(`${b.remote}/`)) return b.name;
  return b.name.slice(b.remote.length + 1);
}

/**
 * What checking a branch out sends. A remote branch switches to the local
 * branch that tracks it or has its short name, and only without one creates
 * a tracking branch, so a second checkout never fails on an existing name.
 */
export function checkoutOp(b: Branch, branches: readonly Branch[]): GitOp {
  if (!b.isRemote) return { op: "checkout", target: b.name };
  const short = shortBranchName(b);
  const local = branches.filter((l) => !l.isRemote);
  const match = local.find((l) => l.upstream === b.name) ?? local.find((l) => l.name === short);
  if (match) return { op: "checkout", target: match.name };
  return { op: "checkoutTrack", remoteBranch: b.name, name: short };
}

/** The filter field shows only above this many branches. */
export const FILTER_ABOVE = 8;

/** Branches whose name holds the typed text, without regard to case. */
export function filterBranches(branches: readonly Branch[], text: string): Branch[] {
  const needle = text.trim().toLowerCase();
  if (!needle) return [...branches];
  return branches.filter((b) => b.name.toLowerCase().includes(needle));
}

/** Local branches: the current one first, then the newest first. */
export function sortLocal(branches: readonly Branch[]): Branch[] {
  return branches.filter((b) => !b.isRemote).sort((a, b) => Number(b.current) - Number(a.current) || b.date - a.date);
}

/** Remote branches grouped by remote, in the order the remotes are listed (unknown remotes after). */
export function remoteGroups(branches: readonly Branch[], remotes: readonly { name: string }[] | null): { remote: string; branches: Branch[] }[] {
  const order = (remotes ?? []).map((r) => r.name);
  const by = new Map<string, Branch[]>();
  for (const name of order) by.set(name, []);
  for (const b of branches) {
    if (!b.isRemote) continue;
    const r = b.remote ?? "";
    if (!by.has(r)) by.set(r, []);
    by.get(r)!.push(b);
  }
  return [...by.entries()].filter(([, list]) => list.length > 0).map(([remote, list]) => ({ remote, branches: list }));
}

/** An upstream typed by the user: null when usable, else the message. */
export function checkUpstream(raw: string): string | null {
  const v = raw.trim();
  if (!v || v.startsWith("-") || /\s/.test(v)) return "Enter a remote branch";
  return null;
}

/** Whether a branch deletion failed only because the branch holds unmerged commits. */
export function notFullyMerged(text: string): boolean {
  return /not fully merged/i.test(text);
}

const s = (n: number) => (n === 1 ? "" : "s");

/** The question before removing the private refs of pull requests. */
export function prRefsQuestion(n: number): string {
  return `Remove the private refs of ${n} pull request${s(n)} that no kivo view shows? Branches and files are not touched.`;
}

export function prRefsRemoved(n: number): string {
  return `Removed refs of ${n} pull request${s(n)}`;
}

/** A clean-up failure without its kind prefix: a leading "bad:", and a "not-ready:" with its spaces right after it. */
export function prRefsError(text: string): string {
  if (!text.startsWith("bad:")) return text;
  return text.slice(4).replace(/^not-ready: */, "");
}

/** The clean-up's answer: refs that may go and what went. */
export interface PrRefsAnswer {
  ready: boolean;
  removable: number;
  removed: number;
  prs: number;
}

export function readPrRefs(v: unknown): PrRefsAnswer | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  const num = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : 0);
  return { ready: o.ready === true, removable: num(o.removable), removed: num(o.removed), prs: num(o.prs) };
}

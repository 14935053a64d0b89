/**
 * What the notifier decides, without any window around it: the snapshot of an inbox and the
 * events between two of them, the comments that are news to the user, the wording of a
 * notice, which events are told at all, and the back-off of a notice that could not be
 * shown. The state that survives a restart is the last snapshot and the events told.
 */
import type { Inbox } from "../client";

export type EventType = "reviewRequested" | "changesRequested" | "approved" | "checksFailed" | "checksPassed" | "newComments" | "reply";
export type NotifyMode = "all" | "needs-input" | "off";

export interface SnapEntry {
  a: string;
  s: string[];
  c: string;
  n: number;
  u: string;
  h: string;
  t: number;
  l: string;
  /** When this key's comments were last looked at from the inbox, when that differs from the snapshot's time. */
  k?: number;
}
export interface Snapshot {
  at: number;
  accounts: string[];
  prs: Record<string, SnapEntry>;
}

export interface PullEvent {
  id: string;
  key: string;
  type: EventType;
  label: string;
  at: number;
  /** For comment events: who wrote and what, cut to 80 characters. */
  login?: string;
  text?: string;
}

export interface NotifyState {
  v: 1;
  snap: Snapshot | null;
  sent: Record<string, number>;
}

const LABELS: Partial<Record<EventType, string>> = {
  reviewRequested: "Your review was requested",
  changesRequested: "Changes requested",
  approved: "Approved",
  checksFailed: "Checks failed",
  checksPassed: "Checks passed",
};
const ORDER: EventType[] = ["reviewRequested", "changesRequested", "approved", "checksFailed", "checksPassed"];
const NEEDS_INPUT = new Set<EventType>(["reviewRequested", "changesRequested", "checksFailed", "newComments", "reply"]);
export const SENT_DAYS_MS = 30 * 86_400_000;
export const SENT_MAX = 1_000;
/** Comments written up to this long before the previous look still count as new (clocks differ). */
const COMMENT_SLACK_MS = 120_000;

const timeOf = (u: string, fallback: number) => {
  const ms = Date.parse(u);
  return Number.isNaN(ms) ? fallback : ms;
};

/** The snapshot of an inbox: per key (first occurrence), its account, sections and facts. */
export function snapshotOf(inbox: Inbox, previous: Snapshot | null): Snapshot {
  const failed = new Set(inbox.accounts.filter((a) => a.error).map((a) => a.accountId));
  const present = new Set(inbox.accounts.map((a) => a.accountId));
  const prs: Record<string, SnapEntry> = {};
  for (const s of inbox.sections)
    for (const pr of s.items) {
      let e = prs[pr.key];
      if (!e) {
        const was = previous?.prs[pr.key];
        const c = String(pr.checks ?? "none");
        e = prs[pr.key] = {
          a: String(pr.accountId ?? ""),
          s: [],
          c,
          n: typeof pr.comments === "number" ? pr.comments : 0,
          u: String(pr.updatedAt ?? ""),
          h: String(pr.headSha ?? ""),
          t: was ? (was.c !== c ? (was.t ?? 0) + 1 : (was.t ?? 0)) : 0,
          l: `${pr.project.split("/").at(-1)} #${pr.number} · ${pr.title}`,
        };
        if (was?.k !== undefined) e.k = was.k;
      }
      if (!e.s.includes(s.id)) e.s.push(s.id);
    }
  const truncated = new Set(inbox.sections.filter((s) => s.truncated).map((s) => s.id));
  // What a failed account or a cut list did not answer stays as it was.
  for (const [key, e] of Object.entries(previous?.prs ?? {}))
    if (!prs[key] && present.has(e.a) && (failed.has(e.a) || e.s.some((id) => truncated.has(id)))) prs[key] = e;
  const before = (previous?.accounts ?? []).filter((a) => present.has(a));
  const ok = inbox.accounts.filter((a) => !a.error).map((a) => a.accountId);
  return { at: inbox.fetchedAt, accounts: [...new Set([...before, ...ok])], prs };
}

/** The events between two snapshots, for accounts the previous one already knew. */
export function eventsBetween(prev: Snapshot | null, next: Snapshot): PullEvent[] {
  if (!prev) return [];
  const known = new Set(prev.accounts);
  const out: PullEvent[] = [];
  for (const [key, e] of Object.entries(next.prs)) {
    if (!known.has(e.a)) continue;
    const was = prev.prs[key];
    const at = timeOf(e.u, next.at);
    const add = (type: EventType, id: string) => out.push({ id, key, type, label: e.l, at });
    if (e.s.includes("needsReview") && !was?.s.includes("needsReview")) add("reviewRequested", `${key}|reviewRequested|${e.u}`);
    if (!was || !e.s.some((s) => s === "returned" || s === "approved" || s === "waiting" || s === "drafts")) continue;
    if (e.s.includes("returned") && !was.s.includes("returned")) add("changesRequested", `${key}|changesRequested|${e.u}`);
    if (e.s.includes("approved") && !was.s.includes("approved")) add("approved", `${key}|approved|${e.u}`);
    if (e.c === "failure" && (was.c === "pending" || was.c === "success")) add("checksFailed", `${key}|checksFailed|${e.h}|${e.t}`);
    if (e.c === "success" && was.c === "pending") add("checksPassed", `${key}|checksPassed|${e.h}|${e.t}`);
  }
  return out;
}

/** The keys whose comment count grew since the previous snapshot, for known accounts. */
export function commentsGrew(prev: Snapshot | null, next: Snapshot): string[] {
  if (!prev) return [];
  const known = new Set(prev.accounts);
  return Object.entries(next.prs)
    .filter(([key, e]) => known.has(e.a) && prev.prs[key] && e.n > prev.prs[key]!.n)
    .map(([key]) => key);
}

export interface ThreadLike {
  id: string;
  comments: { id: string; author?: { login?: string } | null; body: string; createdAt: string; pending?: boolean }[];
}

/**
 * The comments of a pull request that are news to the user: not pending, not their own,
 * written at most two minutes before `since`; when someone else wrote the pull request, only
 * in conversations the user took part in.
 */
export function commentEvents(key: string, label: string, threads: ThreadLike[], me: string, isAuthor: boolean, since: number): PullEvent[] {
  const mine = (login: string | undefined) => !!login && login.toLowerCase() === me.toLowerCase();
  const out: PullEvent[] = [];
  for (const t of threads) {
    if (!isAuthor && !t.comments.some((c) => mine(c.author?.login))) continue;
    for (const c of t.comments) {
      const at = Date.parse(c.createdAt);
      if (c.pending || mine(c.author?.login) || Number.isNaN(at) || at < since - COMMENT_SLACK_MS) continue;
      const login = c.author?.login ?? "someone";
      const text = [...c.body.replace(/\s+/g, " ").trim()].slice(0, 80).join("");
      out.push({ id: `${key}|comment|${c.id}`, key, type: isAuthor ? "newComments" : "reply", label, at, login, text });
    }
  }
  return out;
}

/** Title and body of one pull request's events. */
export function compose(events: PullEvent[]): { title: string; body: string } {
  const types = ORDER.filter((t) => events.some((e) => e.type === t));
  const parts = types.map((t) => LABELS[t]!);
  const comments = events.filter((e) => e.type === "newComments" || e.type === "reply");
  if (comments.length === 1) {
    const c = comments[0]!;
    parts.push(c.type === "reply" ? `${c.login} replied: ${c.text}` : `${c.login}: ${c.text}`);
  } else if (comments.length > 1) parts.push(`${comments.length} new comments`);
  return { title: events[0]!.label, body: parts.join(" · ") };
}

/** Whether an event is told at all; the others are recorded as sent without a word. */
export function worthTelling(e: PullEvent, mode: NotifyMode, muted: Set<string>, attended: Set<string>, lastAttended: Record<string, number>): boolean {
  if (mode === "off" || muted.has(e.key)) return false;
  if (mode === "needs-input" && !NEEDS_INPUT.has(e.type)) return false;
  if (attended.has(e.key)) return false;
  return !((lastAttended[e.key] ?? -Infinity) >= e.at);
}

/** The combined notice of three or more pull requests. */
export function combined(groups: PullEvent[][]): { title: string; body: string } {
  return { title: `${groups.length} pull requests need you`, body: groups.map((g) => g[0]!.label.split(" · ")[0]).join(", ") };
}

/**
 * After the n-th failed push of an event, the delivery it is tried again in: the next one
 * after the first failure, then two, four and eight later; null once it is given up.
 */
export function retryAt(delivery: number, failures: number): number | null {
  return failures >= 5 ? null : delivery + 2 ** (failures - 1);
}

/** The stored state as read back: anything else starts fresh. */
export function readState(raw: unknown): NotifyState {
  const o = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : null;
  if (!o || o.v !== 1) return { v: 1, snap: null, sent: {} };
  const snap = o.snap && typeof o.snap === "object" && typeof (o.snap as Snapshot).at === "number" && (o.snap as Snapshot).prs ? (o.snap as Snapshot) : null;
  const sent: Record<string, number> = {};
  if (o.sent && typeof o.sent === "object") for (const [k, v] of Object.entries(o.sent)) if (typeof v === "number") sent[k] = v;
  return { v: 1, snap, sent };
}

/** The events told in the last 30 days, at most the newest 1,000. */
export function pruneSent(sent: Record<string, number>, now: number): Record<string, number> {
  const kept = Object.entries(sent).filter(([, at]) => now - at < SENT_DAYS_MS);
  kept.sort((a, b) => b[1] - a[1]);
  return Object.fromEntries(kept.slice(0, SENT_MAX));
}

/**
 * Telling the user that a terminal needs a look: a mark on its tab, an in-app
 * toast while the window is in front, or a desktop notification otherwise.
 * A change must persist for a moment before it notifies, and desktop
 * notifications are paced and grouped so that a burst of finished terminals
 * gives one message.
 */
import { backend } from "../native";
import { useSettings } from "../shell/stores/settings";
import { dismissToast, toast, toastReadingTime, type ToastKind } from "../shell/stores/ui";
import { shortLabel, type Activity } from "./activity";

/** A change must persist this long before it notifies. */
export const NOTIFY_DELAY = 1500;
/** Minimum spacing of desktop notifications, and how long a batch gathers events. */
export const NOTIFY_GAP = 3000;
/** No second desktop notification of the same class for a terminal within this time. */
export const REPEAT_GUARD = 30_000;

export const CODING_AGENTS = new Set(["claude", "codex", "opencode", "gemini", "aider", "amp", "crush", "pi", "goose", "cursor-agent"]);

/** A finished terminal's toast stays at least this long. */
export const FINISHED_TOAST_MIN = 12_000;

/**
 * How long a finished terminal's toast stays: at least FINISHED_TOAST_MIN, and
 * as long as its text takes to read. Unlike ordinary success toasts there is no
 * upper bound: the user was elsewhere and must have time to read what finished.
 */
export function finishedToastDuration(message: string): number {
  return Math.max(FINISHED_TOAST_MIN, toastReadingTime(message));
}

export function isCodingAgent(program: string | null | undefined): boolean {
  if (!program) return false;
  return CODING_AGENTS.has((program.split("/").at(-1) ?? program).toLowerCase());
}

export interface NotifyFacts {
  id: string;
  activity: Activity;
  kind: string | null;
  message: string | null;
  seq: number;
  muted: boolean;
  program: string | null;
  /** "{workspace} · {project} · {tab title}" without the workspace when it is the current one. */
  title: string;
  /** The workspace's name (when the tab has one), " · " and the project: how a combined notification groups tabs. */
  group?: string;
  tabTitle?: string;
  /** When the change happened; an event the user was looking at counts as seen. */
  eventAt?: number;
  attended: boolean;
}

export type NotifyClass = "needs-input" | "finished";

export function notifyClass(activity: Activity): NotifyClass | null {
  if (activity === "blocked" || activity === "error") return "needs-input";
  if (activity === "done" || activity === "quiet") return "finished";
  return null;
}

/** What to do with a notify-worthy change: nothing more than the tab's mark, a toast, or a desktop notification. */
export function decide(f: NotifyFacts, prefs: { level: string; onSilence: boolean }, windowInFront: boolean): "flag" | "toast" | "desktop" | null {
  const cls = notifyClass(f.activity);
  if (!cls) return null;
  if (f.attended) return null;
  if (f.activity === "quiet" && (!prefs.onSilence || isCodingAgent(f.program))) return "flag";
  if (f.muted || prefs.level === "off" || (prefs.level === "needs-input" && cls === "finished")) return "flag";
  return windowInFront ? "toast" : "desktop";
}

export interface NotifyHooks {
  facts(id: string): NotifyFacts | null;
  reveal(id: string): void;
  /** Whether the user was looking when the event at `at` happened. */
  seen?(id: string, at: number): boolean;
  /** The user has seen the change: its mark goes. */
  markSeen?(id: string): void;
}

let hooks: NotifyHooks | null = null;
const pending = new Map<string, ReturnType<typeof setTimeout>>();
const toasts = new Map<string, number>();
const lastSent = new Map<string, number>();
let queue: { id: string; title: string; body: string; cls: NotifyClass; group: string; tabTitle: string }[] = [];
let batchTimer: ReturnType<typeof setTimeout> | null = null;
let lastBatch = -Infinity;
let shown: string[] = [];
let clickSubscribed = false;

export function setNotifyHooks(next: NotifyHooks | null): void {
  hooks = next;
}

// A click on a desktop notification reveals its terminal; subscribed when the first change could notify.
function subscribeClicks(): void {
  if (clickSubscribed) return;
  clickSubscribed = true;
  try {
    backend
      .onNotificationClicked((terminalId) => {
        if (terminalId && hooks) hooks.reveal(terminalId);
      })
      .catch(() => {});
  } catch {
    // Without a back end (tests, previews) there are no desktop notifications to click.
  }
}

function windowInFront(): boolean {
  if (typeof document === "undefined") return true;
  return document.visibilityState === "visible" && document.hasFocus();
}

function prefs() {
  const s = useSettings.getState().settings as { terminalNotifications?: string; terminalNotifyOnSilence?: boolean };
  return { level: s.terminalNotifications ?? "all", onSilence: s.terminalNotifyOnSilence === true };
}

/** Called on every change whose seq increased; decides after the change has persisted. */
export function considerNotify(id: string, seq: number): void {
  subscribeClicks();
  const timer = pending.get(id);
  if (timer) clearTimeout(timer);
  pending.set(
    id,
    setTimeout(() => {
      pending.delete(id);
      const f = hooks?.facts(id);
      if (!f || f.seq !== seq) return;
      if (notifyClass(f.activity) && (f.attended || (f.eventAt !== undefined && hooks?.seen?.(id, f.eventAt)))) {
        hooks?.markSeen?.(id);
        return;
      }
      const what = decide(f, prefs(), windowInFront());
      if (what === "toast") showToast(f);
      else if (what === "desktop") queueDesktop(f);
    }, NOTIFY_DELAY),
  );
}

function bodyOf(f: NotifyFacts): string {
  return f.message || shortLabel(f.activity, f.kind);
}

function showToast(f: NotifyFacts): void {
  const old = toasts.get(f.id);
  if (old !== undefined) dismissToast(old);
  const kind: ToastKind = f.activity === "blocked" ? "warning" : f.activity === "error" ? "error" : f.activity === "done" ? "success" : "info";
  const urgent = f.activity === "blocked" || f.activity === "error";
  const text = `${f.title}: ${bodyOf(f)}`;
  const id = toast(text, kind, { label: "Go to terminal", run: () => hooks?.reveal(f.id) }, urgent ? { urgent: true, duration: null, status: f.activity === "blocked" ? "needs-input" : "error" } : f.activity === "done" ? { status: "unseen", duration: finishedToastDuration(text) } : undefined);
  toasts.set(f.id, id);
}

function queueDesktop(f: NotifyFacts): void {
  const cls = notifyClass(f.activity)!;
  const key = `${f.id}|${cls}`;
  const now = Date.now();
  if (now - (lastSent.get(key) ?? -Infinity) < REPEAT_GUARD) return;
  lastSent.set(key, now);
  queue = queue.filter((q) => q.id !== f.id);
  queue.push({ id: f.id, title: f.title, body: bodyOf(f), cls, group: f.group ?? f.title, tabTitle: f.tabTitle ?? f.title });
  if (!batchTimer) {
    const wait = Math.max(NOTIFY_GAP, lastBatch + NOTIFY_GAP - now);
    batchTimer = setTimeout(sendBatch, wait);
  }
}

function post(title: string, body: string, key: string, terminalId: string): void {
  try {
    backend.notify(title, body, { key, terminalId }).catch(() => {});
  } catch {
    // No back end: the tab's mark is all the user gets.
  }
}

function sendBatch(): void {
  batchTimer = null;
  // Wait while another terminal's decision is still pending, so that a burst gives one notification.
  if (pending.size > 0) {
    batchTimer = setTimeout(sendBatch, NOTIFY_DELAY);
    return;
  }
  const batch = queue;
  queue = [];
  if (batch.length === 0) return;
  lastBatch = Date.now();
  if (batch.length === 1) {
    const one = batch[0]!;
    shown = [one.id];
    post(one.title, one.body, `term:${one.id}`, one.id);
    return;
  }
  shown = batch.map((b) => b.id);
  const body = combinedBody(batch);
  post(`${batch.length} terminals need you`, body, "term:many", batch[0]!.id);
}

/** The body of a combined notification: per workspace and project, ": " and its tab titles; groups joined by " · ". */
export function combinedBody(batch: readonly { group: string; tabTitle: string }[]): string {
  const groups = new Map<string, string[]>();
  for (const b of batch) {
    const titles = groups.get(b.group) ?? [];
    titles.push(b.tabTitle);
    groups.set(b.group, titles);
  }
  return [...groups].map(([group, titles]) => `${group}: ${titles.join(", ")}`).join(" · ");
}

/** The terminal is in front of the user: nothing about it is pending any more. */
export function attended(id: string): void {
  const timer = pending.get(id);
  if (timer) clearTimeout(timer);
  pending.delete(id);
  queue = queue.filter((q) => q.id !== id);
  const t = toasts.get(id);
  if (t !== undefined) dismissToast(t);
  toasts.delete(id);
  if (shown.includes(id)) {
    shown = shown.filter((s) => s !== id);
    try {
      if (shown.length === 0) backend.retractNotification("term:many").catch(() => {});
      backend.retractNotification(`term:${id}`).catch(() => {});
    } catch {
      // Nothing was posted without a back end.
    }
  }
}

export function forgetNotifications(id: string): void {
  attended(id);
  for (const key of [...lastSent.keys()]) if (key.startsWith(`${id}|`)) lastSent.delete(key);
}

export function resetNotifyForTests(): void {
  for (const t of pending.values()) clearTimeout(t);
  pending.clear();
  toasts.clear();
  lastSent.clear();
  queue = [];
  if (batchTimer) clearTimeout(batchTimer);
  batchTimer = null;
  lastBatch = -Infinity;
  shown = [];
}

/**
 * The background notifier of one window. Every window reports its focus to the others; one
 * window (the one the back end's claim answers true) turns inbox changes into notices: an
 * in-app toast when some window of the application is focused, else a desktop notification.
 * Clicking a desktop notification opens its pull request.
 */
import { backend, broadcast, currentWindowLabel, inDesktopShell, onBroadcast } from "../../native";
import { useSettings } from "../../shell/stores/settings";
import { toast } from "../../shell/stores/ui";
import { pullsClient, type Inbox } from "../client";
import { onInbox, refreshInbox } from "./store";
import { useProjects } from "../../shell/stores/projects";
import { setProjectPulls } from "../projectPulls";
import { checkProjects } from "../project/status";

export const BG_FIRST_MS = 15_000;
export const BG_POLL_MS = 300_000;
/** The project tabs' pull-request chips follow the branches this often. */
export const STATUS_POLL_MS = 60_000;
const PRESENCE_TTL_MS = 11 * 60_000;
const PUSH_GAP_MS = 60_000;

export type EventType = "reviewRequested" | "changesRequested" | "approved" | "checksFailed" | "checksPassed";

export interface SnapEntry {
  a: string;
  s: string[];
  c: string;
  u: string;
  h: string;
  l: string;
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
}

const LABELS: Record<EventType, string> = {
  reviewRequested: "Your review was requested",
  changesRequested: "Changes requested",
  approved: "Approved",
  checksFailed: "Checks failed",
  checksPassed: "Checks passed",
};
const ORDER: EventType[] = ["reviewRequested", "changesRequested", "approved", "checksFailed", "checksPassed"];
const NEEDS_INPUT = new Set<EventType>(["reviewRequested", "changesRequested", "checksFailed"]);

/** The snapshot of an inbox: per key (first occurrence), its account, sections and facts. */
export function snapshotOf(inbox: Inbox, previous: Snapshot | null): Snapshot {
  const failed = new Set(inbox.accounts.filter((a) => a.error).map((a) => a.accountId));
  const present = new Set(inbox.accounts.map((a) => a.accountId));
  const prs: Record<string, SnapEntry> = {};
  for (const s of inbox.sections)
    for (const pr of s.items) {
      const e = (prs[pr.key] ??= {
        a: String(pr.accountId ?? ""),
        s: [],
        c: String(pr.checks ?? "none"),
        u: String(pr.updatedAt ?? ""),
        h: String(pr.headSha ?? ""),
        l: `${pr.project.split("/").at(-1)} #${pr.number} · ${pr.title}`,
      });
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
    const add = (type: EventType, id: string) => out.push({ id, key, type, label: e.l });
    if (e.s.includes("needsReview") && !was?.s.includes("needsReview")) add("reviewRequested", `${key}|reviewRequested|${e.u}`);
    if (!was) continue;
    if (e.s.includes("returned") && !was.s.includes("returned")) add("changesRequested", `${key}|changesRequested|${e.u}`);
    if (e.s.includes("approved") && !was.s.includes("approved")) add("approved", `${key}|approved|${e.u}`);
    if (e.c === "failure" && (was.c === "pending" || was.c === "success")) add("checksFailed", `${key}|checksFailed|${e.h}`);
    if (e.c === "success" && was.c === "pending") add("checksPassed", `${key}|checksPassed|${e.h}`);
  }
  return out;
}

/** Title and body of one pull request's events. */
export function compose(events: PullEvent[]): { title: string; body: string } {
  const types = ORDER.filter((t) => events.some((e) => e.type === t));
  return { title: events[0]!.label, body: types.map((t) => LABELS[t]).join(" · ") };
}

function mode(): "all" | "needs-input" | "off" {
  const m = useSettings.getState().settings.pullsNotifications as unknown;
  if (m === false || m === "off") return "off";
  return m === "needs-input" ? "needs-input" : "all";
}

interface Presence {
  window: string;
  focused: boolean;
  hidden: boolean;
  at: number;
}

/** Starts the notifier of this window; answers the function that stops it. */
export function startPullsBackground(): () => void {
  if (!inDesktopShell) return () => {};
  const me = currentWindowLabel();
  const others = new Map<string, Presence>();
  const offs: (() => void)[] = [];
  let stopped = false;
  let owner = false;
  let snapshot: Snapshot | null = null;
  const sent = new Map<string, number>();
  const pushedAt = new Map<string, number>();

  const focusedHere = () => document.visibilityState === "visible" && document.hasFocus();
  const report = () =>
    void broadcast<Presence>("pulls-presence", { window: me, focused: focusedHere(), hidden: document.visibilityState !== "visible", at: Date.now() }).catch(() => {});
  const anyFocused = () => {
    if (focusedHere()) return true;
    const now = Date.now();
    for (const [w, p] of others) {
      if (now - p.at > PRESENCE_TTL_MS) others.delete(w);
      else if (p.focused) return true;
    }
    return false;
  };
  window.addEventListener("focus", report);
  window.addEventListener("blur", report);
  document.addEventListener("visibilitychange", report);
  offs.push(() => {
    window.removeEventListener("focus", report);
    window.removeEventListener("blur", report);
    document.removeEventListener("visibilitychange", report);
  });
  void onBroadcast<Presence>("pulls-presence", (p, origin) => {
    if (origin !== me && p && typeof p.window === "string") others.set(p.window, p);
  }).then((off) => (stopped ? off() : offs.push(off)));
  void onBroadcast<{ title: string; body: string; to: string }>("pulls-toast", (t) => {
    if (t?.to === me && focusedHere()) toast(`${t.title}: ${t.body}`, "info");
  }).then((off) => (stopped ? off() : offs.push(off)));
  void backend
    .onNotificationClicked((terminalId) => {
      if (terminalId?.startsWith("pr:") && terminalId !== "pr:many") void openPr(terminalId.slice(3));
    })
    .then((off) => (stopped ? off() : offs.push(off)))
    .catch(() => {});
  report();

  const deliver = async (events: PullEvent[]) => {
    const m = mode();
    const muted = new Set((useSettings.getState().settings.pullsMuted as string[] | undefined) ?? []);
    const due = events.filter((e) => {
      if (sent.has(e.id)) return false;
      if (m === "off" || muted.has(e.key) || (m === "needs-input" && !NEEDS_INPUT.has(e.type))) {
        sent.set(e.id, Date.now());
        return false;
      }
      return true;
    });
    if (due.length === 0) return;
    const byKey = new Map<string, PullEvent[]>();
    for (const e of due) byKey.set(e.key, [...(byKey.get(e.key) ?? []), e]);
    const markSent = (list: PullEvent[]) => list.forEach((e) => sent.set(e.id, Date.now()));
    if (anyFocused()) {
      const target = focusedHere() ? null : [...others.values()].find((p) => p.focused)?.window;
      for (const list of byKey.values()) {
        const { title, body } = compose(list);
        if (target) void broadcast("pulls-toast", { title, body, key: list[0]!.key, to: target }).catch(() => {});
        else toast(`${title}: ${body}`, "info");
        markSent(list);
      }
      return;
    }
    const now = Date.now();
    const ready = [...byKey.entries()].filter(([key]) => now - (pushedAt.get(key) ?? 0) >= PUSH_GAP_MS);
    const push = async (key: string, title: string, body: string, list: PullEvent[]) => {
      try {
        await backend.notify(title, body, { key: `pr:${key === "many" ? "many" : key}`, terminalId: `pr:${list[0]!.key}` });
        markSent(list);
      } catch {
        // Tried again with the next inbox.
      }
    };
    if (ready.length >= 3) {
      const all = ready.flatMap(([, l]) => l);
      await push("many", `${ready.length} pull requests need you`, ready.map(([, l]) => l[0]!.label.split(" · ")[0]).join(", "), all);
      for (const [key] of ready) pushedAt.set(key, now);
      return;
    }
    for (const [key, list] of ready) {
      const { title, body } = compose(list);
      await push(key, title, body, list);
      pushedAt.set(key, now);
    }
  };

  offs.push(
    onInbox((inbox) => {
      // Every window follows the inbox, so one that takes the claim over knows what was already there.
      const next = snapshotOf(inbox, snapshot);
      const events = eventsBetween(snapshot, next);
      snapshot = next;
      if (owner) void deliver(events);
      // A fresh inbox is a good moment to bring the project chips up to date too.
      void pollStatus();
    }),
  );

  const tick = async () => {
    if (stopped || mode() === "off") return;
    try {
      const accounts = await pullsClient.accounts();
      if (accounts.length === 0) return;
      owner = await pullsClient.notifyClaim();
    } catch {
      return;
    }
    if (owner) await refreshInbox();
  };
  // The pull request of each open project's current branch, for the project tabs' chips.
  const pollStatus = async () => {
    const roots = useProjects.getState().order;
    if (stopped) return;
    try {
      // Without a connected account there is nothing to ask, and nothing this poller publishes.
      if ((await pullsClient.accounts()).length === 0) return;
      if (roots.length === 0) return setProjectPulls({});
      await checkProjects(roots);
    } catch {
      // The chips keep what they showed; the next poll tries again.
    }
  };
  const firstStatus = setTimeout(() => void pollStatus(), 3_000);
  const everyStatus = setInterval(() => void pollStatus(), STATUS_POLL_MS);
  offs.push(() => {
    clearTimeout(firstStatus);
    clearInterval(everyStatus);
  });
  const first = setTimeout(() => void tick(), BG_FIRST_MS);
  const every = setInterval(() => void tick(), BG_POLL_MS);
  offs.push(() => {
    clearTimeout(first);
    clearInterval(every);
  });
  return () => {
    stopped = true;
    for (const off of offs.splice(0)) off();
  };
}

/** Opens a pull request in a Pull Requests view of this window. */
export async function openPr(key: string): Promise<void> {
  const [{ useStage }, { normalizeViewState, openTab }] = await Promise.all([import("../../shell/stage/store"), import("../model")]);
  const stage = useStage.getState();
  const views = Object.entries(stage.views ?? {}).filter(([, v]) => v.app === "pulls");
  const view = views.at(-1);
  if (view) {
    stage.setViewState(view[0], openTab(normalizeViewState(view[1].state), key) as unknown as Record<string, unknown>);
    stage.focus(view[0], { reveal: true });
  } else {
    stage.addView("pulls", { root: null, state: openTab(normalizeViewState({}), key) as unknown as Record<string, unknown> });
  }
}

/**
 * The background notifier of one window. Every window reports its focus, the pull requests
 * it shows and its open tabs to the others; one window (the one the back end's claim answers
 * true) turns inbox changes and new comments into notices: an in-app toast in a focused
 * window of the application, else a desktop notification. Clicking a desktop notification
 * opens its pull request. What was told survives a restart under "pulls-notify".
 */
import { backend, broadcast, currentWindowLabel, inDesktopShell, loadShellEvents, onBroadcast } from "../../native";
import { useSettings } from "../../shell/stores/settings";
import { toast } from "../../shell/stores/ui";
import { pullsClient, type Account, type Inbox } from "../client";
import { attendedKeys, lastAttended, onAttention } from "./attention";
import { noteStamps } from "./seen";
import {
  combined, commentEvents, commentsGrew, compose, eventsBetween, pruneSent, readState, retryAt, snapshotOf, worthTelling,
  type NotifyMode, type PullEvent, type Snapshot, type ThreadLike,
} from "./notify";
import { inboxPollerRunning, inboxWatched, noteWindowTabs, onInbox, onOpenTabsChange, openTabsHere, refreshInbox, useInbox } from "./store";

export { compose, eventsBetween, snapshotOf } from "./notify";
export type { EventType, PullEvent, SnapEntry, Snapshot } from "./notify";

export const BG_FIRST_MS = 15_000;
export const BG_POLL_MS = 300_000;
const REPORT_TTL_MS = 11 * 60_000;
const PUSH_GAP_MS = 60_000;
const TOAST_ACK_MS = 1_500;
const MAX_WATCHED = 12;
const COMMENT_CHECKS = 5;
const STATE_KEY = "pulls-notify";

function mode(): NotifyMode {
  const m = useSettings.getState().settings.pullsNotifications as unknown;
  if (m === false || m === "off") return "off";
  return m === "needs-input" ? "needs-input" : "all";
}

interface Presence {
  window: string;
  focused: boolean;
  hidden: boolean;
  attended: string[];
  lastAttended: Record<string, number>;
  tabs: string[];
  at: number;
}

/** The pull-request tabs open in this window's views. */
async function ownTabs(): Promise<string[]> {
  return openTabsHere();
}

/** Starts the notifier of this window; answers the function that stops it. */
export function startPullsBackground(): () => void {
  if (!inDesktopShell) return () => {};
  const me = currentWindowLabel();
  const others = new Map<string, Presence>();
  const offs: (() => void)[] = [];
  const waits = new Map<string, (shown: boolean) => void>();
  let stopped = false;
  let owner = false;
  let snapshot: Snapshot | null = null;
  let sent: Record<string, number> = {};
  let loaded: Promise<void> | null = null;
  let tabs: string[] = [];
  const pushedAt = new Map<string, number>();
  // Events that could not be told yet: deferred pushes and failed ones waiting their turn.
  const held = new Map<string, { event: PullEvent; due: number; failures: number }>();
  let delivery = 0;
  let chain: Promise<void> = Promise.resolve();
  // Per open tab: the stamp of its last answer and when it was looked at.
  const looks = new Map<string, { updatedAt: string; headSha: string; at: number }>();

  const load = () =>
    (loaded ??= backend.kvLoad(STATE_KEY).then(
      (raw) => {
        const st = readState(raw);
        snapshot = snapshot ?? st.snap;
        sent = { ...st.sent, ...sent };
      },
      () => {},
    ));
  // A window that takes the claim over starts from what the window before it last saved: what
  // it told and the inbox it told it against. Its own view of the inbox meanwhile is no
  // measure, for it told nothing of what it saw.
  const takeOver = () => {
    snapshot = null;
    loaded = null;
    return load();
  };
  const save = () => void backend.kvSave(STATE_KEY, { v: 1, snap: snapshot, sent }).catch(() => {});

  const focusedHere = () => document.visibilityState === "visible" && document.hasFocus();
  const fresh = () => {
    const now = Date.now();
    for (const [w, p] of others) if (now - p.at > REPORT_TTL_MS) others.delete(w);
    return [...others.values()];
  };
  let attendedBefore = new Set<string>();
  const report = async () => {
    tabs = await ownTabs().catch(() => tabs);
    // Seen by the window's registry: on screen in a visible view of this window while it is in front.
    const attended = attendedKeys();
    // What comes on screen loses its desktop notice.
    for (const key of attended) if (!attendedBefore.has(key)) void backend.retractNotification(`pr:${key}`).catch(() => {});
    attendedBefore = new Set(attended);
    const p: Presence = { window: me, focused: focusedHere(), hidden: document.visibilityState !== "visible", attended, lastAttended: lastAttended(), tabs, at: Date.now() };
    void broadcast<Presence>("pulls-presence", p).catch(() => {});
  };
  const sendReport = () => void report();
  const anyFocused = () => focusedHere() || fresh().some((p) => p.focused && !p.hidden);
  const attendedAnywhere = () => new Set([...attendedKeys(), ...fresh().flatMap((p) => p.attended ?? [])]);
  const lastAnywhere = () => {
    const out: Record<string, number> = { ...lastAttended() };
    for (const p of fresh()) for (const [k, at] of Object.entries(p.lastAttended ?? {})) out[k] = Math.max(out[k] ?? 0, at);
    return out;
  };
  window.addEventListener("focus", sendReport);
  window.addEventListener("blur", sendReport);
  document.addEventListener("visibilitychange", sendReport);
  offs.push(onAttention(sendReport));
  // Tabs opened or closed in this window's views, also those not on screen, are told too:
  // the notifying window follows the open tabs of every window.
  offs.push(onOpenTabsChange(sendReport));
  offs.push(() => {
    window.removeEventListener("focus", sendReport);
    window.removeEventListener("blur", sendReport);
    document.removeEventListener("visibilitychange", sendReport);
  });
  const listen = <T,>(name: string, cb: (p: T, origin: string | null) => void) =>
    void onBroadcast<T>(name, cb).then((off) => (stopped ? off() : offs.push(off)));
  listen<Presence>("pulls-presence", (p, origin) => {
    if (origin !== me && p && typeof p.window === "string") {
      // A desktop notice belongs to the window that pushed it: a pull request that comes on
      // screen in another window has its notice withdrawn here, where it was pushed.
      const before = new Set(others.get(p.window)?.attended ?? []);
      for (const key of Array.isArray(p.attended) ? p.attended : [])
        if (typeof key === "string" && !before.has(key)) void backend.retractNotification(`pr:${key}`).catch(() => {});
      others.set(p.window, p);
      noteWindowTabs(p.window, Array.isArray(p.tabs) ? p.tabs.filter((k) => typeof k === "string") : []);
    }
  });
  const showToast = (title: string, body: string, key: string) =>
    toast(`${title}: ${body}`, "info", { label: "Show", run: () => void openPr(key) });
  listen<{ title: string; body: string; key: string; id: string; to: string }>("pulls-toast", (t) => {
    if (t?.to !== me || !focusedHere()) return;
    showToast(t.title, t.body, t.key);
    void broadcast("pulls-toast-ack", { id: t.id, window: me }).catch(() => {});
  });
  listen<{ id: string; window: string }>("pulls-toast-ack", (a) => {
    const done = a && waits.get(a.id);
    if (done) done(true);
  });
  void backend
    .onNotificationClicked((terminalId) => {
      if (terminalId?.startsWith("pr:")) void openPr(terminalId.slice(3));
    })
    .then((off) => (stopped ? off() : offs.push(off)))
    .catch(() => {});
  // A closed window's report goes with it, and the claim it may have held is asked for again
  // at once rather than at the next tick.
  let ticking: ReturnType<typeof setTimeout> | undefined;
  void loadShellEvents()
    .then((ev) => ev.listen<{ window?: string }>("pulls-window-gone", (e) => {
      const gone = e.payload?.window;
      if (typeof gone !== "string" || gone === me) return;
      others.delete(gone);
      noteWindowTabs(gone, null);
      clearTimeout(ticking);
      ticking = setTimeout(() => void tick(), 0);
    }))
    .then((off: () => void) => (stopped ? off() : offs.push(off, () => clearTimeout(ticking))))
    .catch(() => {});
  void report();

  // A toast here when this window is focused, else in a focused window that says it showed it.
  const toastSomewhere = async (title: string, body: string, key: string): Promise<boolean> => {
    if (focusedHere()) {
      showToast(title, body, key);
      return true;
    }
    const target = fresh().find((p) => p.focused && !p.hidden)?.window;
    if (!target) return false;
    const id = `${me}:${Date.now()}:${Math.random().toString(36).slice(2)}`;
    const shown = new Promise<boolean>((resolve) => {
      const timer = setTimeout(() => resolve(false), TOAST_ACK_MS);
      waits.set(id, (v) => {
        clearTimeout(timer);
        resolve(v);
      });
    });
    void broadcast("pulls-toast", { title, body, key, id, to: target }).catch(() => {});
    const ok = await shown;
    waits.delete(id);
    return ok;
  };

  const deliver = async (events: PullEvent[]) => {
    delivery += 1;
    const now = Date.now();
    const m = mode();
    const muted = new Set((useSettings.getState().settings.pullsMuted as string[] | undefined) ?? []);
    const attended = attendedAnywhere();
    const last = lastAnywhere();
    const markSent = (list: PullEvent[]) => list.forEach((e) => {
      sent[e.id] = Date.now();
      held.delete(e.id);
    });
    const due = [...[...held.values()].filter((h) => h.due <= delivery).map((h) => h.event), ...events.filter((e) => !held.has(e.id))];
    const byKey = new Map<string, PullEvent[]>();
    for (const e of due) {
      if (sent[e.id] !== undefined) continue;
      if (!worthTelling(e, m, muted, attended, last)) {
        markSent([e]);
        continue;
      }
      const list = byKey.get(e.key) ?? [];
      if (!list.some((x) => x.id === e.id)) list.push(e);
      byKey.set(e.key, list);
    }
    const rest: [string, PullEvent[]][] = [];
    if (anyFocused()) {
      for (const [key, list] of byKey) {
        const { title, body } = compose(list);
        if (await toastSomewhere(title, body, key)) markSent(list);
        else rest.push([key, list]);
      }
    } else rest.push(...byKey);
    const ready: [string, PullEvent[]][] = [];
    for (const [key, list] of rest) {
      if (now - (pushedAt.get(key) ?? 0) < PUSH_GAP_MS) {
        // Pushed a minute ago: the next delivery takes it along.
        for (const e of list) held.set(e.id, { event: e, due: delivery + 1, failures: held.get(e.id)?.failures ?? 0 });
      } else ready.push([key, list]);
    }
    const failed = (list: PullEvent[]) => {
      for (const e of list) {
        const failures = (held.get(e.id)?.failures ?? 0) + 1;
        const at = retryAt(delivery, failures);
        if (at === null) markSent([e]);
        else held.set(e.id, { event: e, due: at, failures });
      }
    };
    const push = async (noticeKey: string, title: string, body: string, terminal: string, list: PullEvent[]) => {
      try {
        await backend.notify(title, body, { key: `pr:${noticeKey}`, terminalId: `pr:${terminal}` });
        markSent(list);
        return true;
      } catch {
        failed(list);
        return false;
      }
    };
    if (ready.length >= 3) {
      const { title, body } = combined(ready.map(([, l]) => l));
      if (await push("many", title, body, ready[0]![0], ready.flatMap(([, l]) => l))) for (const [key] of ready) pushedAt.set(key, now);
    } else
      for (const [key, list] of ready) {
        const { title, body } = compose(list);
        if (await push(key, title, body, key, list)) pushedAt.set(key, now);
      }
    sent = pruneSent(sent, Date.now());
    save();
  };
  // Inbox and comment passes run one after another, never overlapping.
  const queue = (pass: () => Promise<void>) => {
    chain = chain.then(pass, pass).catch(() => {});
    return chain;
  };

  let accounts: Account[] | null = null;
  const loginOf = (accountId: string) => accounts?.find((a) => a.id === accountId)?.login ?? null;
  type Detail = { author?: { login: string } | null; updatedAt?: string; headSha: string; accountId?: string; title: string; number: number; project: string };
  const commentsOf = async (key: string, accountId: string, label: string, since: number): Promise<PullEvent[] | null> => {
    const me = loginOf(accountId);
    if (!me) return null;
    try {
      const [threads, detail] = await Promise.all([
        pullsClient.threads<ThreadLike[]>(key),
        pullsClient.get<Detail>(key),
      ]);
      return commentEvents(key, label, threads, me, detail.author?.login?.toLowerCase() === me.toLowerCase(), since);
    } catch {
      return null;
    }
  };

  // The last inbox this notifier took in: a refresh skipped for coming too soon answers the
  // one fetched moments ago, which is news to a notifier that started after that fetch.
  let heard: Inbox | null = null;
  const hear = (inbox: Inbox) => {
    // Only the notifying window advances the snapshot and saves it: another window's view of
    // the inbox would make a change it never told look already known.
    if (!owner) return;
    heard = inbox;
    void queue(async () => {
      await load();
      const prev = snapshot;
      const next = snapshotOf(inbox, prev);
      const events = eventsBetween(prev, next);
      if (prev) {
        let asked = 0;
        for (const key of commentsGrew(prev, next)) {
          const e = next.prs[key]!;
          const since = e.k ?? prev.at;
          const got = asked < COMMENT_CHECKS ? await commentsOf(key, e.a, e.l, since) : null;
          if (asked < COMMENT_CHECKS && loginOf(e.a)) asked += 1;
          if (got) {
            events.push(...got);
            delete e.k;
          } else {
            // Not looked at: the count stays, so the next inbox tries again from the same time.
            e.n = prev.prs[key]!.n;
            e.k = since;
          }
        }
      }
      snapshot = next;
      await deliver(events);
    });
  };
  offs.push(onInbox(hear));

  // The open tabs of every window that nobody is looking at: a change brings its new comments.
  const checkTabs = () =>
    queue(async () => {
      const all = [...new Set([...(await ownTabs().catch(() => tabs)), ...fresh().flatMap((p) => p.tabs ?? [])])].slice(0, MAX_WATCHED);
      const attended = attendedAnywhere();
      const events: PullEvent[] = [];
      for (const key of all) {
        if (attended.has(key)) continue;
        const look = looks.get(key);
        try {
          const d = await pullsClient.get<Detail>(key, look ? { updatedAt: look.updatedAt, headSha: look.headSha } : null);
          if (!d) continue;
          noteStamps([{ key, updatedAt: d.updatedAt, accountId: d.accountId }]);
          const at = Date.now();
          looks.set(key, { updatedAt: String(d.updatedAt ?? ""), headSha: d.headSha, at });
          if (!look || look.updatedAt === d.updatedAt) continue;
          const label = `${d.project.split("/").at(-1)} #${d.number} · ${d.title}`;
          const got = d.accountId ? await commentsOf(key, d.accountId, label, look.at) : null;
          if (got) events.push(...got);
          else looks.set(key, { ...looks.get(key)!, at: look.at });
        } catch {
          // Looked at again next time, from the same point.
        }
      }
      if (events.length > 0) await deliver(events);
    });

  const tick = async () => {
    if (stopped || mode() === "off") return;
    try {
      accounts = await pullsClient.accounts();
      if (accounts.length === 0) return;
      const was = owner;
      owner = await pullsClient.notifyClaim();
      if (owner && !was) await queue(takeOver);
    } catch {
      return;
    }
    if (!owner) return;
    await load();
    // A window whose inbox poller runs with a pull-request view on screen and the focus fetches
    // the inbox anyway, and the notifier hears that one; until it has heard one there is
    // nothing to tell news against, so it asks itself.
    const polledHere = inboxPollerRunning() && inboxWatched() && document.hasFocus();
    if (!snapshot || !polledHere) {
      const inbox = await refreshInbox();
      if (inbox && inbox !== heard) hear(inbox);
    } else {
      // The inbox this window fetched before it held the claim is news still to be told.
      const latest = useInbox.getState().inbox;
      if (latest && latest !== heard) hear(latest);
    }
    await checkTabs();
  };
  const first = setTimeout(() => void tick(), BG_FIRST_MS);
  const every = setInterval(() => void tick(), BG_POLL_MS);
  offs.push(() => {
    clearTimeout(first);
    clearInterval(every);
  });
  return () => {
    stopped = true;
    for (const done of waits.values()) done(false);
    for (const off of offs.splice(0)) off();
  };
}

/** Opens a pull request in a Pull Requests view of this window. */
export async function openPr(key: string): Promise<void> {
  const [{ useStage, stageViewIds }, { openTab }, { initPullsViewState, updatePullsView }] = await Promise.all([
    import("../../shell/stage/store"),
    import("../model"),
    import("../view"),
  ]);
  const stage = useStage.getState();
  // The pulls view the user used last among those placed in this window (on the stage or in
  // the panel); views of other workspaces are not shown here and are left alone.
  const placed = [...stageViewIds(stage), ...(stage.panel ? [stage.panel] : [])];
  const isPulls = (id: string) => stage.views?.[id]?.app === "pulls" && placed.includes(id);
  const view = (stage.mru ?? []).find(isPulls) ?? placed.find(isPulls);
  if (view) {
    updatePullsView(view, (s) => openTab(s, key));
    stage.focus(view, { reveal: true });
  } else {
    stage.addView("pulls", { root: null, state: openTab(initPullsViewState(), key) as unknown as Record<string, unknown> });
  }
}

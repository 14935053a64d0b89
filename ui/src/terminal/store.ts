/**
 * The terminal store: the window's terminal tabs, their sessions and the
 * moves of terminals between windows.
 */
import { create } from "zustand";
import { backend, currentWindowLabel } from "../native";
import { openInFiles } from "./views";
import { dismissToast, errorText, showDialog, toast } from "../shell/stores/ui";
import { logUser } from "../shell/stores/activity";
import { getPtyClient, onKeptGone, type KeptProcess, type PtyEvent } from "./client";
import {
  PROBE_ANSWER,
  activityOf,
  carriedActivity,
  createActivity,
  noteActivity,
  parseStatusReport,
  restoredActivity,
  traceText,
  type ActivityState,
  type CarriedActivity,
} from "./activity";
import { attended, considerNotify, forgetNotifications, setNotifyHooks } from "./notify";
import { eventSeen, forgetLooking, isLooking, onViewed } from "./looking";
import { switchTo, useWorkspaces } from "../workspaces";
import * as host from "./host";
import { newMarkKey } from "./marks";
import { noteTerminalStoreLoaded } from "./loaded";
import { STOP_THEM, exitLine, keptMessage, keptSummary, processCount, programOf, redLine, runningText, tabTitle } from "./texts";

export type TabStatus = "starting" | "running" | "exited";

export interface TerminalTab {
  id: string;
  root: string;
  workspace: string;
  requestedCwd: string | null;
  cwd: string;
  shell: string;
  ptyId: string | null;
  status: TabStatus;
  exitCode: number | null;
  oscTitle: string | null;
  customTitle: string | null;
  gen: number;
  activity: ActivityState["activity"];
  /** For a "blocked" tab: what it waits for. */
  blockKind?: string | null;
  message: string | null;
  muted: boolean;
  program: string | null;
  mouseCaptured: boolean;
  /** Why the last start failed (the back end's refusal, such as a folder outside the project); none once a start answers. */
  startError?: string | null;
}

export interface HandOver {
  ptyId?: string;
  root: string;
  workspace: string;
  requestedCwd: string | null;
  cwd: string;
  shell: string;
  status: TabStatus;
  exitCode: number | null;
  oscTitle: string | null;
  customTitle: string | null;
  seed: string;
  cols: number;
  rows: number;
  program?: string | null;
  /** The key the session's command reports carry (only while it runs). */
  markKey?: string;
  /** The tab's activity mark and status records, restored by the adopting window. */
  activity?: CarriedActivity;
}

interface TerminalsState {
  tabs: Record<string, TerminalTab>;
  order: string[];
  shown: Record<string, string | null>;
  viewRoot: string | null;
  workspace: string;
  create(
    root: string,
    options?: {
      folder?: string | null;
      workspace?: string;
      select?: boolean;
      command?: string;
      title?: string | null;
      /** No view shows it when it starts: the shell starts without waiting for a view to measure. */
      unseen?: boolean;
      /**
       * The first line to type, written for the shell the start reports (what the line says
       * depends on the shell) and typed as soon as it is known, before anything typed
       * meanwhile. It is given the session's mark key too.
       */
      firstLine?: (shell: string, key: string) => string;
    },
  ): string;
  restart(id: string): Promise<void>;
  close(id: string): Promise<void>;
  closeRoot(root: string, workspace?: string): Promise<void>;
  handOver(id: string): Promise<HandOver | null>;
  forget(id: string): void;
  reattach(id: string): Promise<void>;
  /** Gives the tabs without a workspace the one the window now shows, here and in the back end. */
  retag(workspace: string): Promise<void>;
  adopt(record: HandOver, options?: { select?: boolean }): Promise<string>;
  select(id: string): void;
  setViewRoot(root: string | null): void;
  rename(id: string, title: string | null): void;
  markSeen(id: string): void;
  setMuted(id: string, muted: boolean): void;
  resetModes(id: string): void;
  /** Moves a tab by `delta` places among the tabs of its project (root and workspace); nothing when that leaves them. */
  moveTab(id: string, delta: number): void;
  /** The open close question: a tab whose program still runs. */
  closeAsk: { id: string; program: string } | null;
  /** Closes the tab, asking first when a program runs in it. */
  requestClose(id: string): void;
  answerClose(close: boolean): void;
  /** The open question before closing all terminals of a project while programs run in some. */
  closeAllAsk: CloseAllAsk | null;
  answerCloseAll(close: boolean): void;
  /** Types text for the user or an agent (not a key the user pressed). */
  sendText(id: string, text: string): void;
}

/** How long a hand-over waits for the output the back end says it already sent. */
const HANDOVER_WAIT_MS = 2000;
const HANDOVER_POLL_MS = 10;
/** How often working tabs check for silence. */
const TICK_MS = 1000;

let counter = 0;
let swept = false;
/**
 * Until the sweep has run: the spawns not answered yet, and the sessions this page's spawns
 * made. The back end may list a session its spawn has made before the spawn's answer reaches
 * the tab; such a session is this page's own, not an orphan.
 */
const spawning = new Set<Promise<unknown>>();
const spawnedHere = new Set<string>();
const received = new Map<string, number>();
const typedWhileStarting = new Map<string, string>();
const pendingAcks = new Map<string, number>();
const activity = new Map<string, ActivityState>();
/** Each tab's count of finished commands the shell reported, the last one's exit code and where it ended. */
const commandEnds = new Map<string, { seq: number; code: number | null; at: host.TermPosition | null }>();
/** Each tab's count of command outputs the shell reported starting, and where the last one starts. */
const commandStarts = new Map<string, { seq: number; at: host.TermPosition | null }>();
/** Who waits for a tab's next command report or status change. */
const changeWaiters = new Map<string, Set<() => void>>();

/** The reports kept of each tab, newest last: a shell with prompt marks of its own adds its reports to ours. */
const REPORTS_KEPT = 32;
const recentEnds = new Map<string, { seq: number; order: number; code: number | null; at: host.TermPosition | null; run: string | null }[]>();
const recentStarts = new Map<string, { seq: number; order: number; at: host.TermPosition | null; run: string | null }[]>();
/** Orders a tab's reports of both kinds as they came. */
let reportOrder = 0;

/** How many commands the tab's shell reported finished, the exit code of the last and where it ended. */
export function lastCommandEnd(id: string): { seq: number; code: number | null; at: host.TermPosition | null } {
  return commandEnds.get(id) ?? { seq: 0, code: null, at: null };
}

/** How many command outputs the tab's shell reported starting, and where the last one starts. */
export function lastCommandStart(id: string): { seq: number; at: host.TermPosition | null } {
  return commandStarts.get(id) ?? { seq: 0, at: null };
}

/**
 * One command's own reports, the output starts counted after the `startSeq`th and the ends
 * after the `seq`th: the first end that follows an output start, and the last output start
 * before it. A shell whose prompt reports too adds an end before the command (its first
 * prompt), a start of its own before ours and the whole line's end after ours. Given `run`,
 * only the reports that name that typed command count: another command typed into the same
 * terminal while this one waited its turn (or one typed before, still running) reports with
 * a word of its own, and its end is not this command's.
 */
export function commandReportsAfter(
  id: string,
  seq: number,
  startSeq: number,
  run: string | null = null,
): { end: { code: number | null; at: host.TermPosition | null } | null; start: host.TermPosition | null } {
  const starts = (recentStarts.get(id) ?? []).filter((s) => s.seq > startSeq && (run === null || s.run === run));
  const first = starts[0];
  if (!first) return { end: null, start: null };
  const end = (recentEnds.get(id) ?? []).find((e) => e.seq > seq && e.order > first.order && (run === null || e.run === run)) ?? null;
  const start = starts.filter((s) => !end || s.order < end.order).at(-1)?.at ?? null;
  return { end, start };
}

function keepReport<T>(map: Map<string, T[]>, id: string, report: T): void {
  const list = map.get(id) ?? [];
  list.push(report);
  if (list.length > REPORTS_KEPT) list.shift();
  map.set(id, list);
}

function wakeWaiters(id: string): void {
  const waiting = changeWaiters.get(id);
  if (!waiting) return;
  changeWaiters.delete(id);
  for (const wake of waiting) wake();
}

/**
 * Settles at the tab's next command report, its start or its exit, or after `ms` at the
 * latest: a wait for a command's end answers as soon as the shell reports it.
 */
export function nextTerminalChange(id: string, ms: number): Promise<void> {
  return new Promise<void>((resolve) => {
    let waiting = changeWaiters.get(id);
    if (!waiting) changeWaiters.set(id, (waiting = new Set()));
    const timer = setTimeout(done, ms);
    const unsubscribe = useTerminals.subscribe((s, before) => {
      const now = s.tabs[id];
      const was = before.tabs[id];
      if (!now || now.status !== was?.status) done();
    });
    function done() {
      clearTimeout(timer);
      unsubscribe();
      changeWaiters.get(id)?.delete(wake);
      resolve();
    }
    const wake = () => done();
    waiting.add(wake);
  });
}

/** The tab's recent activity events as text, one line each, newest last; null for an unknown tab. */
export function activityTrace(id: string, now = Date.now()): string | null {
  const state = activity.get(id);
  return state ? traceText(state, now) : null;
}

export const shownKey = (workspace: string, root: string) => (workspace ? `${workspace}|${root}` : root);

function joinCwd(root: string, folder: string | null): string {
  if (!folder) return root;
  // An absolute folder names itself; the back end checks that it lies in the project.
  if (folder.startsWith("/")) return folder;
  const base = root.endsWith("/") && root.length > 1 ? root.slice(0, -1) : root;
  return `${base}/${folder}`;
}

/** Forgets module state between tests. */
export function resetTerminalsForTests(): void {
  // The tab counter keeps counting so that late answers for tabs of an earlier test never match a new tab.
  swept = false;
  spawning.clear();
  spawnedHere.clear();
  received.clear();
  typedWhileStarting.clear();
  pendingAcks.clear();
  activity.clear();
  commandEnds.clear();
  commandStarts.clear();
  recentEnds.clear();
  recentStarts.clear();
  changeWaiters.clear();
  closeAllBanners.clear();
  for (const id of host.termIds()) host.disposeTerm(id);
  useTerminals.setState({ tabs: {}, order: [], shown: {}, viewRoot: null, workspace: "" });
}

export function receivedUnits(id: string): number {
  return received.get(id) ?? 0;
}

noteTerminalStoreLoaded(() => useTerminals.getState());

export const useTerminals = create<TerminalsState>()((set, get) => {
  const patch = (id: string, change: Partial<TerminalTab>) =>
    set((s) => (s.tabs[id] ? { tabs: { ...s.tabs, [id]: { ...s.tabs[id]!, ...change } } } : s));
  const tab = (id: string) => get().tabs[id];

  const feedActivity = (id: string, event: Parameters<typeof noteActivity>[1]) => {
    const state = activity.get(id);
    if (!state) return;
    const seqBefore = state.seq;
    noteActivity(state, event, Date.now());
    const { activity: a, kind, message, seq } = activityOf(state);
    const t = tab(id);
    if (t && (t.activity !== a || t.message !== message || (t.blockKind ?? null) !== kind)) patch(id, { activity: a, blockKind: kind, message });
    if (a === "working") startTicker();
    if (seq > seqBefore) considerNotify(id, seq);
  };

  // Silence is only noticed by looking at the clock, so working tabs are ticked every second.
  let ticker: ReturnType<typeof setInterval> | null = null;
  const startTicker = () => {
    if (ticker) return;
    ticker = setInterval(() => {
      let working = false;
      for (const id of get().order) {
        if (activity.get(id)?.activity !== "working") continue;
        feedActivity(id, { kind: "tick" });
        if (activity.get(id)?.activity === "working") working = true;
      }
      if (!working && ticker) {
        clearInterval(ticker);
        ticker = null;
      }
    }, TICK_MS);
  };

  const handlerFor = (id: string, gen: number) => (event: PtyEvent) => {
    const t = tab(id);
    if (!t || t.gen !== gen) return;
    if (event.type === "data") {
      const units = event.data.length;
      received.set(id, (received.get(id) ?? 0) + units);
      feedActivity(id, { kind: "output" });
      host.writeTerm(id, event.data, () => {
        const now = tab(id);
        if (!now || now.gen !== gen) return;
        if (now.ptyId) getPtyClient().ack(now.ptyId, units);
        else pendingAcks.set(id, (pendingAcks.get(id) ?? 0) + units);
      });
    } else if (event.type === "fg") {
      const program = event.shell ? null : (event.name ?? "?");
      // Only a program that was in front gives way: the first report of a new shell, which can
      // come after a command typed ahead already drew on the alternate screen, resets nothing.
      const gaveWay = t.program !== null;
      patch(id, { program });
      feedActivity(id, program ? { kind: "program", name: program } : { kind: "shell" });
      if (!program && gaveWay) {
        host.afterParsed(id, () => {
          const now = tab(id);
          if (now && now.gen === gen && !now.program && host.hasProgramModes(id)) host.resetProgramModes(id, true);
        });
      }
    } else if (event.type === "exit") {
      patch(id, { status: "exited", exitCode: event.code ?? null, program: null });
      feedActivity(id, { kind: "exit", code: event.code ?? null });
      host.resetProgramModes(id);
      host.writeTerm(id, exitLine(event.code));
    }
  };

  const onInput = (id: string, text: string, kind: host.InputKind) => {
    const t = tab(id);
    if (!t) return;
    if (t.status === "exited") {
      if (text === "\r") void get().restart(id);
      return;
    }
    if (kind === "user" || kind === "focus") feedActivity(id, { kind: "input", text });
    if (t.status === "starting") {
      typedWhileStarting.set(id, (typedWhileStarting.get(id) ?? "") + text);
      return;
    }
    if (t.ptyId) getPtyClient().write(t.ptyId, text).catch(() => {});
  };

  const start = async (id: string, shown = true, firstLine?: (shell: string, key: string) => string) => {
    const before = tab(id);
    if (!before) return;
    const gen = before.gen + 1;
    received.set(id, 0);
    pendingAcks.delete(id);
    activity.set(id, createActivity());
    patch(id, { gen, status: "starting", ptyId: null, oscTitle: null, program: null, exitCode: null, activity: "idle", message: null, startError: null });
    const size = host.unseenGrid(id, shown) ?? (await host.settleGrid(id, shown));
    if (tab(id)?.gen !== gen) return;
    const t = tab(id)!;
    // Each session gets a key of its own, known here before its shell can print anything; a
    // first line written for it carries it.
    const mark = newMarkKey();
    host.setMarkKey(id, mark);
    try {
      const spawned = getPtyClient().spawn(
        { root: t.root, cwd: t.requestedCwd, cols: size.cols, rows: size.rows, workspace: t.workspace || null, mark },
        handlerFor(id, gen),
      );
      if (sweepPending) {
        spawning.add(spawned);
        spawned.then((a) => sweepPending && spawnedHere.add(a.id), () => {}).finally(() => spawning.delete(spawned));
      }
      const answer = await spawned;
      const now = tab(id);
      if (!now || now.gen !== gen) {
        getPtyClient().kill(answer.id).catch(() => {});
        return;
      }
      if (firstLine && now.status !== "exited") {
        // Written for the shell that started (what the line says depends on it), and typed
        // before anything typed meanwhile: the terminal holds it until the shell reads it.
        const text = firstLine(answer.shell ?? "", mark);
        feedActivity(id, { kind: "sent", text });
        getPtyClient().write(answer.id, text).catch(() => {});
      }
      patch(id, { ptyId: answer.id, shell: answer.shell ?? "", cwd: answer.cwd || now.cwd, status: now.status === "exited" ? "exited" : "running" });
      const acks = pendingAcks.get(id);
      pendingAcks.delete(id);
      if (acks) getPtyClient().ack(answer.id, acks);
      const typed = typedWhileStarting.get(id);
      typedWhileStarting.delete(id);
      if (typed) getPtyClient().write(answer.id, typed).catch(() => {});
      const later = host.termSize(id);
      if (later.cols !== size.cols || later.rows !== size.rows) getPtyClient().resize(answer.id, later.cols, later.rows).catch(() => {});
    } catch (failure) {
      if (tab(id)?.gen !== gen) return;
      const text = errorText(failure);
      patch(id, { status: "exited", startError: text });
      host.writeTerm(id, `${redLine(`Couldn't start the shell: ${text}`)}${exitLine(null)}`);
      toast(`Couldn't start terminal: ${text}`, "error");
    }
  };

  const register = (id: string) =>
    host.ensureTerm(id, {
      input: (text, kind) => onInput(id, text, kind),
      title: (title) => patch(id, { oscTitle: title.trim() || null }),
      bell: () => feedActivity(id, { kind: "bell" }),
      notify: (text) => feedActivity(id, { kind: "notify", text }),
      notifyClose: () => feedActivity(id, { kind: "notifyClose" }),
      commandEnd: (code, at, run) => {
        const last = commandEnds.get(id);
        const report = { seq: (last?.seq ?? 0) + 1, code, at };
        commandEnds.set(id, report);
        keepReport(recentEnds, id, { ...report, order: ++reportOrder, run: run ?? null });
        feedActivity(id, { kind: "commandEnd", code });
        wakeWaiters(id);
      },
      commandStart: (at, run) => {
        const last = commandStarts.get(id);
        const report = { seq: (last?.seq ?? 0) + 1, at };
        commandStarts.set(id, report);
        keepReport(recentStarts, id, { ...report, order: ++reportOrder, run: run ?? null });
      },
      status: (payload) => {
        const report = parseStatusReport(payload);
        if (!report) return;
        if (report.probe) onInput(id, `\x1b]7501;${PROBE_ANSWER}\x1b\\`, "reply");
        else feedActivity(id, { kind: "status", report });
      },
      mouse: (on) => patch(id, { mouseCaptured: on }),
      resize: (cols, rows) => {
        const t = tab(id);
        if (t?.status === "running" && t.ptyId) getPtyClient().resize(t.ptyId, cols, rows).catch(() => {});
      },
      linkContext: () => {
        const t = tab(id);
        return t ? { root: t.root, cwd: t.cwd } : null;
      },
    });

  const add = (t: TerminalTab, select: boolean) =>
    set((s) => ({
      tabs: { ...s.tabs, [t.id]: t },
      order: [...s.order, t.id],
      shown: select ? { ...s.shown, [shownKey(t.workspace, t.root)]: t.id } : s.shown,
      viewRoot: select ? t.root : s.viewRoot,
    }));

  const kill = async (t: TerminalTab, restarting: boolean) => {
    if (!t.ptyId) return;
    let kept: KeptProcess[] = [];
    try {
      kept = (await getPtyClient().kill(t.ptyId)).keptRunning;
    } catch {
      kept = [];
    }
    if (kept.length > 0) noteKept(t.ptyId, kept, restarting, keptTitle(t));
  };

  let sweepPending = false;
  const sweep = async () => {
    if (swept) return;
    swept = true;
    sweepPending = true;
    try {
      const label = currentWindowLabel();
      const rows = await getPtyClient().list();
      // The tabs are asked once the list is in and the spawns made meanwhile have answered.
      await Promise.allSettled([...spawning]);
      const held = new Set(Object.values(get().tabs).map((t) => t.ptyId));
      for (const row of rows) {
        if (row.windowLabel === label && !held.has(row.id) && !spawnedHere.has(row.id)) getPtyClient().kill(row.id).catch(() => {});
      }
    } catch {
      // A failed sweep leaves the orphans to the back end's own clean-up.
    } finally {
      sweepPending = false;
      spawning.clear();
      spawnedHere.clear();
    }
  };

  return {
    tabs: {},
    order: [],
    shown: {},
    viewRoot: null,
    workspace: "",

    create(root, options = {}) {
      void sweep();
      const id = `term-${++counter}`;
      const folder = options.folder ?? null;
      const t: TerminalTab = {
        id,
        root,
        workspace: options.workspace ?? get().workspace,
        requestedCwd: folder,
        cwd: joinCwd(root, folder),
        shell: "",
        ptyId: null,
        status: "starting",
        exitCode: null,
        oscTitle: null,
        customTitle: options.title ?? null,
        gen: 0,
        activity: "idle",
        message: null,
        muted: false,
        program: null,
        mouseCaptured: false,
      };
      register(id);
      add(t, options.select !== false);
      const command = options.command;
      void start(id, options.unseen !== true, options.firstLine).then(() => {
        const now = tab(id);
        if (command && now?.status === "running" && now.ptyId) {
          feedActivity(id, { kind: "sent" });
          getPtyClient().write(now.ptyId, `${command}\r`).catch(() => {});
        }
      });
      return id;
    },

    async restart(id) {
      const t = tab(id);
      if (!t) return;
      await kill(t, true);
      host.writeTerm(id, `${"\x1b"}c`);
      await start(id);
    },

    async close(id) {
      const t = tab(id);
      if (!t) return;
      set((s) => {
        const order = s.order.filter((x) => x !== id);
        const key = shownKey(t.workspace, t.root);
        let shown = s.shown;
        if (s.shown[key] === id) {
          const siblings = s.order.filter((x) => s.tabs[x]?.root === t.root && s.tabs[x]?.workspace === t.workspace);
          const at = siblings.indexOf(id);
          const next = siblings[at - 1] ?? siblings[at + 1] ?? null;
          shown = { ...s.shown, [key]: next };
        }
        const tabs = { ...s.tabs };
        delete tabs[id];
        return { order, shown, tabs };
      });
      host.disposeTerm(id);
      activity.delete(id);
      forgetNotifications(id);
      forgetLooking(id);
      if (get().closeAsk?.id === id) set({ closeAsk: null });
      received.delete(id);
      typedWhileStarting.delete(id);
      await kill(t, false);
    },

    async closeRoot(root, workspace) {
      const ids = get().order.filter((id) => {
        const t = tab(id);
        return t && t.root === root && (workspace === undefined || t.workspace === workspace);
      });
      await Promise.all(ids.map((id) => get().close(id)));
    },

    async handOver(id) {
      const t = tab(id);
      if (!t) return null;
      if (t.status === "running" && t.ptyId) {
        let target = -1;
        try {
          target = await getPtyClient().handoff(t.ptyId);
        } catch {
          target = -1;
        }
        if (target >= 0) {
          const until = Date.now() + HANDOVER_WAIT_MS;
          while ((received.get(id) ?? 0) < target && Date.now() < until) {
            await new Promise((r) => setTimeout(r, HANDOVER_POLL_MS));
          }
        }
      }
      const now = tab(id) ?? t;
      const capture = await host.serializeForHandoff(id);
      const running = now.status === "running" && !!now.ptyId;
      const markKey = host.markKeyOf(id);
      return {
        ...(running ? { ptyId: now.ptyId!, program: now.program, ...(markKey ? { markKey } : {}) } : {}),
        root: now.root,
        workspace: now.workspace,
        requestedCwd: now.requestedCwd,
        cwd: now.cwd,
        shell: now.shell,
        status: now.status,
        exitCode: now.exitCode,
        oscTitle: now.oscTitle,
        customTitle: now.customTitle,
        seed: capture?.data ?? "",
        cols: capture?.cols ?? 80,
        rows: capture?.rows ?? 24,
        activity: carriedActivity(activity.get(id) ?? createActivity()),
      };
    },

    forget(id) {
      // The session lives on in the window that adopted it.
      set((s) => {
        const tabs = { ...s.tabs };
        delete tabs[id];
        const shown = Object.fromEntries(Object.entries(s.shown).map(([k, v]) => [k, v === id ? null : v]));
        return { tabs, order: s.order.filter((x) => x !== id), shown };
      });
      host.disposeTerm(id);
      activity.delete(id);
      forgetNotifications(id);
      forgetLooking(id);
      if (get().closeAsk?.id === id) set({ closeAsk: null });
      received.delete(id);
    },

    async reattach(id) {
      const t = tab(id);
      if (!t?.ptyId) return;
      received.set(id, 0);
      try {
        await getPtyClient().adopt(t.ptyId, handlerFor(id, t.gen), t.workspace || null, false);
      } catch (failure) {
        patch(id, { status: "exited", ptyId: null });
        host.writeTerm(id, `${redLine(`Couldn't take over the terminal: ${errorText(failure)}`)}${exitLine(null)}`);
      }
    },

    async retag(workspace) {
      if (!workspace) return;
      const loose = get().order.filter((x) => get().tabs[x] && !get().tabs[x]!.workspace);
      if (loose.length === 0) return;
      set((s) => {
        const tabs = { ...s.tabs };
        const shown = { ...s.shown };
        for (const id of loose) {
          const t = tabs[id]!;
          tabs[id] = { ...t, workspace };
          // The shown tab of a project moves to the project's key under the workspace.
          const before = shownKey("", t.root);
          if (shown[before] === id) {
            delete shown[before];
            shown[shownKey(workspace, t.root)] ??= id;
          }
        }
        return { tabs, shown };
      });
      // Re-adopting its own session is how a window tells the back end the session's workspace.
      await Promise.all(loose.map((id) => (get().tabs[id]?.ptyId && get().tabs[id]?.status === "running" ? get().reattach(id) : undefined)));
    },

    async adopt(record, options = {}) {
      // The record's workspace stays when this window shows none, has it mounted or can mount it.
      const shownWs = get().workspace;
      const ws = useWorkspaces.getState();
      const keepWs =
        !shownWs ||
        record.workspace === shownWs ||
        (!!record.workspace && (ws.mounted.includes(record.workspace) || (!!ws.defs[record.workspace] && !ws.satellite)));
      const workspace = keepWs ? record.workspace : shownWs;
      const id = `term-${++counter}`;
      const program = record.ptyId ? (record.program ?? null) : null;
      const restored = restoredActivity(record.activity, program, Date.now());
      const shown = activityOf(restored);
      const t: TerminalTab = {
        id,
        root: record.root,
        workspace,
        requestedCwd: record.requestedCwd,
        cwd: record.cwd,
        shell: record.shell,
        ptyId: record.ptyId ?? null,
        status: record.ptyId ? record.status : "exited",
        exitCode: record.exitCode,
        oscTitle: record.oscTitle,
        customTitle: record.customTitle,
        gen: 1,
        activity: shown.activity,
        blockKind: shown.kind,
        message: shown.message,
        muted: false,
        program,
        mouseCaptured: false,
      };
      activity.set(id, restored);
      if (shown.activity === "working") startTicker();
      register(id);
      host.setMarkKey(id, record.ptyId ? (record.markKey ?? null) : null);
      add(t, options.select !== false);
      if (record.seed) host.writeTerm(id, record.seed);
      if (!record.ptyId) {
        if (!record.seed) host.writeTerm(id, exitLine(record.exitCode));
        return id;
      }
      try {
        await getPtyClient().adopt(record.ptyId, handlerFor(id, 1), workspace || null, !keepWs);
        const size = host.termSize(id);
        if (host.hasTerm(id) && (size.cols !== record.cols || size.rows !== record.rows))
          getPtyClient().resize(record.ptyId, size.cols, size.rows).catch(() => {});
      } catch (failure) {
        patch(id, { status: "exited", ptyId: null });
        host.writeTerm(id, `${redLine(`Couldn't take over the terminal: ${errorText(failure)}`)}${exitLine(null)}`);
      }
      return id;
    },

    select(id) {
      const t = tab(id);
      if (!t) return;
      set((s) => ({ shown: { ...s.shown, [shownKey(t.workspace, t.root)]: id }, viewRoot: t.root }));
    },

    setViewRoot: (viewRoot) => set({ viewRoot }),

    rename(id, title) {
      patch(id, { customTitle: title?.trim() || null });
    },

    markSeen(id) {
      feedActivity(id, { kind: "viewed" });
      attended(id);
    },

    closeAsk: null,
    closeAllAsk: null,

    sendText(id, text) {
      const t = tab(id);
      if (!t || t.status === "exited") return;
      feedActivity(id, { kind: "sent", text });
      if (t.status === "starting") typedWhileStarting.set(id, (typedWhileStarting.get(id) ?? "") + text);
      else if (t.ptyId) getPtyClient().write(t.ptyId, text).catch(() => {});
    },

    requestClose(id) {
      const t = tab(id);
      if (!t) return;
      const ask = get().closeAsk;
      // The close command again on the same question closes.
      if (t.status === "running" && t.program && ask?.id !== id) {
        set({ closeAsk: { id, program: t.program }, closeAllAsk: null });
        return;
      }
      set({ closeAsk: null });
      void closeTerminalByUser(id);
    },

    answerClose(close) {
      const ask = get().closeAsk;
      set({ closeAsk: null });
      if (close && ask) void closeTerminalByUser(ask.id);
    },

    answerCloseAll(close) {
      const ask = get().closeAllAsk;
      set({ closeAllAsk: null });
      if (close && ask) void closeProjectTerminalsByUser(ask.root, ask.workspace);
    },

    setMuted(id, muted) {
      patch(id, { muted });
    },

    resetModes(id) {
      host.resetProgramModes(id);
      patch(id, { mouseCaptured: false });
    },

    moveTab(id, delta) {
      const t = tab(id);
      if (!t) return;
      set((s) => {
        // Within its project as this window shows it: the tabs of its root and workspace keep
        // their places among the others, and only their own order changes.
        const same = s.order.filter((x) => s.tabs[x]?.root === t.root && s.tabs[x]?.workspace === t.workspace);
        const at = same.indexOf(id);
        const to = at + delta;
        if (delta === 0 || to < 0 || to >= same.length) return s;
        const moved = [...same];
        moved.splice(at, 1);
        moved.splice(to, 0, id);
        let next = 0;
        const order = s.order.map((x) => (same.includes(x) ? moved[next++]! : x));
        return { order };
      });
    },
  };
});

// ---------------------------------------------------------------------------
// Kept-process notices.

const keptToasts = new Map<string, number>();

// The back end says when what a closed terminal left running has all ended; listened to from
// the first notice on, as only notices need it.
let keptGoneWatched = false;
function watchKeptGone(): void {
  if (keptGoneWatched) return;
  keptGoneWatched = true;
  onKeptGone(keptGone).catch(() => {
    keptGoneWatched = false;
  });
}

export function noteKept(ptyId: string, kept: KeptProcess[], restarting: boolean, title: string): void {
  watchKeptGone();
  // It stays until the processes are stopped, have all ended, or the user puts it away.
  const id = toast(keptMessage(kept, restarting, title), "info", { label: STOP_THEM, run: () => void stopKept(ptyId, title) }, { duration: null });
  keptToasts.set(ptyId, id);
}

export async function stopKept(ptyId: string, title: string): Promise<{ stopped: number; keptRunning: number } | { failed: string }> {
  const toastId = keptToasts.get(ptyId);
  keptToasts.delete(ptyId);
  if (toastId !== undefined) dismissToast(toastId);
  try {
    const { stopped, keptRunning } = await getPtyClient().stopKept(ptyId);
    // Some may stop while others hold out: the user hears of both.
    if (keptRunning.length > 0)
      toast(`${processCount(keptRunning.length)} of “${title}” could not be stopped: ${keptSummary(keptRunning)}`, "error");
    if (stopped.length > 0) toast(`Stopped ${processCount(stopped.length)} left by “${title}”`, "success");
    if (keptRunning.length === 0 && stopped.length === 0) toast(`Nothing to stop: what “${title}” left running has exited`, "info");
    return { stopped: stopped.length, keptRunning: keptRunning.length };
  } catch (failure) {
    toast(`Couldn't stop what “${title}” left running: ${errorText(failure)}`, "error");
    return { failed: errorText(failure) };
  }
}

/** A session's kept processes all ended: its notice goes away. */
export function keptGone(ptyId: string): void {
  const toastId = keptToasts.get(ptyId);
  keptToasts.delete(ptyId);
  if (toastId !== undefined) dismissToast(toastId);
}

// ---------------------------------------------------------------------------
// Entry points for the rest of the interface.

export function openTerminal(root: string, folder?: string | null): string {
  const id = useTerminals.getState().create(root, { folder: folder ?? null });
  const t = useTerminals.getState().tabs[id];
  if (t) logUser("terminal.create", () => ({ summary: `open terminal ${tabTitle(t)}` }));
  return id;
}

export function runInTerminal(root: string, command: string, folder?: string | null): string {
  return useTerminals.getState().create(root, { folder: folder ?? null, command });
}

export function terminalCounts(): { total: number; running: number } {
  const tabs = Object.values(useTerminals.getState().tabs);
  return { total: tabs.length, running: tabs.filter((t) => t.status !== "exited").length };
}

export function useTerminalCount(): number {
  return useTerminals((s) => s.order.length);
}

/** The hooks the window layer calls to move terminals between windows. */
export const terminalHooks = {
  async transfer(view: { root?: string | null }) {
    const s = useTerminals.getState();
    const root = view.root ?? s.viewRoot;
    if (!root) return null;
    const id = s.shown[shownKey(s.workspace, root)];
    if (!id) return null;
    const carried = await s.handOver(id);
    if (!carried) return null;
    return { carried, moved: () => useTerminals.getState().forget(id), cancelled: () => void useTerminals.getState().reattach(id) };
  },
  async rest() {
    const s = useTerminals.getState();
    if (s.order.length === 0) return null;
    const ids = [...s.order];
    const carried = (await Promise.all(ids.map((id) => s.handOver(id)))).filter((r): r is HandOver => r !== null);
    return {
      carried,
      moved: () => ids.forEach((id) => useTerminals.getState().forget(id)),
      cancelled: () => ids.forEach((id) => void useTerminals.getState().reattach(id)),
    };
  },
  async adoptRest(records: HandOver[]) {
    for (const r of records) await useTerminals.getState().adopt(r, { select: false });
  },
  async adopt(_view: unknown, record: HandOver) {
    return useTerminals.getState().adopt(record, { select: true });
  },
};

/** Closes a tab as the user asked, noting it in the activity log. */
export async function closeTerminalByUser(id: string): Promise<void> {
  const t = useTerminals.getState().tabs[id];
  if (!t) return;
  logUser("terminal.close", () => ({ summary: `close terminal ${tabTitle(t)}`, effect: "irreversible" }));
  await useTerminals.getState().close(id);
}

/** The question before closing all terminals of a project, shown as a banner in its views. */
export interface CloseAllAsk {
  root: string;
  workspace: string;
  /** "Close all {n} terminals of {project}?" */
  question: string;
  /** What runs in its tabs now, "" when nothing does any more. */
  running: string;
  /** Which asking this is, so a question asked again is followed only once. */
  token: number;
}

let closeAllAsked = 0;
/** How many banners show each close-all question now, by its token. */
const closeAllBanners = new Map<number, number>();

/**
 * Held by each banner that shows the close-all question, for as long as it is mounted: the
 * question is answered only there, so once the last one is gone it ends as "keep" rather than
 * waiting unanswerable and coming back stale with a view.
 */
export function holdCloseAllQuestion(token: number): () => void {
  closeAllBanners.set(token, (closeAllBanners.get(token) ?? 0) + 1);
  return () => {
    const left = (closeAllBanners.get(token) ?? 1) - 1;
    if (left > 0) {
      closeAllBanners.set(token, left);
      return;
    }
    closeAllBanners.delete(token);
    // A banner that moves is unmounted before it mounts again in its new place: only one that
    // stays gone past that ends the question.
    queueMicrotask(() => {
      if (closeAllBanners.has(token)) return;
      if (useTerminals.getState().closeAllAsk?.token === token) useTerminals.getState().answerCloseAll(false);
    });
  };
}

/**
 * "Close all in this project": at once when no program runs in its tabs, else after a question
 * that follows the tabs while it is open (its text names what runs now, and the first busy tab
 * is shown when that changes).
 */
export function askCloseAll(root: string, workspace: string): void {
  const ofProject = () => {
    const s = useTerminals.getState();
    return s.order.map((id) => s.tabs[id]!).filter((t) => t && t.root === root && t.workspace === workspace);
  };
  const busyOf = (tabs: TerminalTab[]) => tabs.filter((t) => t.status === "running" && t.program);
  const busy = busyOf(ofProject());
  if (busy.length === 0) {
    void closeProjectTerminalsByUser(root, workspace);
    return;
  }
  const name = root.replace(/\/+$/, "").split("/").at(-1) || "this project";
  const texts = (tabs: TerminalTab[], running: TerminalTab[]) => ({
    question: `Close all ${tabs.filter((t) => t.status !== "exited").length} terminals of ${name}?`,
    running: running.length > 0 ? runningText(running.map((t) => t.program)) : "",
  });
  // The count and which tabs run what are kept apart: a program's name may hold any character.
  const countOf = (tabs: TerminalTab[]) => tabs.filter((t) => t.status !== "exited").length;
  const busyKeyOf = (running: TerminalTab[]) => JSON.stringify(running.map((t) => [t.id, t.program]));
  const token = ++closeAllAsked;
  let count = countOf(ofProject());
  let busyKey = busyKeyOf(busy);
  useTerminals.setState({ closeAllAsk: { root, workspace, ...texts(ofProject(), busy), token }, closeAsk: null });
  const stop = useTerminals.subscribe((s) => {
    // A question answered, dismissed or replaced stops following the tabs at once.
    const open = s.closeAllAsk;
    if (!open || open.token !== token) return stop();
    const tabs = ofProject();
    if (tabs.length === 0) {
      useTerminals.setState({ closeAllAsk: null });
      return stop();
    }
    const running = busyOf(tabs);
    const nextCount = countOf(tabs);
    const nextBusy = busyKeyOf(running);
    if (nextCount === count && nextBusy === busyKey) return;
    const busyChanged = nextBusy !== busyKey;
    count = nextCount;
    busyKey = nextBusy;
    useTerminals.setState({ closeAllAsk: { ...open, ...texts(tabs, running) } });
    if (busyChanged && running[0]) revealTerminal(running[0].id);
  });
}

/** Closes every terminal of a project in this window as the user asked, noted once for the project. */
export async function closeProjectTerminalsByUser(root: string, workspace?: string): Promise<void> {
  const project = root.replace(/\/+$/, "").split("/").at(-1) || root;
  logUser("terminal.close", () => ({ summary: `close terminals of ${project}`, effect: "irreversible" }));
  await useTerminals.getState().closeRoot(root, workspace);
}

/** Attention classes of a tab, for badges and "Next that needs a look". */
export function attentionClass(t: TerminalTab): "needs-input" | "error" | "unseen" | "working" | "waiting" | "quiet" | "idle" {
  if (t.activity === "error") return "error";
  if (t.activity === "blocked") return "needs-input";
  if (t.activity === "done") return "unseen";
  if ((t.activity === "working" || t.activity === "waiting") && t.status !== "exited") return t.activity;
  if (t.activity === "quiet") return "quiet";
  return "idle";
}

const LOOK_ORDER = ["needs-input", "error", "unseen"];
let lastRevealed: string | null = null;

/** Reveals the next tab that needs a look (the shown workspace first); answers what to tell the user. */
export function nextNeedingLook(): string | null {
  const s = useTerminals.getState();
  const all = s.order.map((id) => s.tabs[id]!).filter((t) => t && LOOK_ORDER.includes(attentionClass(t)));
  const here = all.filter((t) => t.workspace === s.workspace);
  const pool = (here.length > 0 ? here : all).sort((a, b) => LOOK_ORDER.indexOf(attentionClass(a)) - LOOK_ORDER.indexOf(attentionClass(b)));
  if (pool.length === 0) return "No terminal needs a look";
  if (here.length === 0 && s.workspace) return `Nothing here needs a look — ${all.length} elsewhere`;
  const at = pool.findIndex((t) => t.id === lastRevealed);
  const next = pool[(at + 1) % pool.length]!;
  lastRevealed = next.id;
  revealTerminal(next.id);
  return null;
}

/** What "Next terminal that needs a look" answers: the terminal it brought into view, and how many wait elsewhere. */
export interface NextAttention {
  revealed: {
    id: string;
    title: string;
    root: string;
    workspace: string | null;
    workspaceName: string | null;
    switchedWorkspace: boolean;
    state: string;
  } | null;
  elsewhere: number;
}

/** The tabs whose attention class is in `classes`, in that order of classes and in tab order within a class. */
export function tabsNeedingLook(classes: readonly string[]): TerminalTab[] {
  const s = useTerminals.getState();
  const rank = (t: TerminalTab) => classes.indexOf(attentionClass(t));
  return s.order
    .map((id) => s.tabs[id])
    .filter((t): t is TerminalTab => !!t && rank(t) >= 0)
    .sort((a, b) => rank(a) - rank(b));
}

/** The tabs that need a look, most urgent first and in tab order within a class. */
const needingLookByUrgency = () => tabsNeedingLook(LOOK_ORDER);

/**
 * The window's "Next terminal that needs a look": the shown workspace's terminals first, the one
 * after the last revealed among them; when none of them needs a look, the window switches to the
 * workspace of the most urgent other one and shows that. The user hears when nothing was brought
 * into view; an agent reads it in the answer.
 */
export async function revealNextAttention(by: "user" | "agent" = "user"): Promise<NextAttention> {
  const all = needingLookByUrgency();
  const shownWs = useTerminals.getState().workspace;
  const here = shownWs ? all.filter((t) => t.workspace === shownWs) : all;
  const others = () => {
    const now = useTerminals.getState().workspace;
    return now ? needingLookByUrgency().filter((t) => t.workspace !== now).length : 0;
  };
  const tell = (text: string) => {
    if (by !== "agent") toast(text, "info");
  };
  let target: TerminalTab | undefined;
  let switched = false;
  if (here.length > 0) {
    const at = here.findIndex((t) => t.id === lastRevealed);
    target = here[(at + 1) % here.length];
  } else if (all.length > 0) {
    target = all[0];
    // A window that cannot show that workspace (a separate window's own, or a failed switch,
    // which the switcher reports) brings nothing into view and says where they wait.
    const ok = await switchTo(target!.workspace);
    if (!ok || useTerminals.getState().workspace !== target!.workspace) {
      tell(`Nothing here needs a look — ${all.length} elsewhere`);
      return { revealed: null, elsewhere: others() };
    }
    switched = true;
  }
  if (!target) {
    tell("No terminal needs a look");
    return { revealed: null, elsewhere: 0 };
  }
  // Read before the reveal: looking at a finished or failed terminal marks it read.
  const state = attentionClass(target);
  lastRevealed = target.id;
  await revealTerminal(target.id);
  const workspace = target.workspace || null;
  return {
    revealed: {
      id: target.id,
      title: tabTitle(target),
      root: target.root,
      workspace,
      workspaceName: workspace ? useWorkspaces.getState().defs[workspace]?.name || null : null,
      switchedWorkspace: switched,
      state,
    },
    elsewhere: others(),
  };
}

/** Marks the unseen and failed tabs of a project as read; answers the text to show. */
export function markAllRead(root: string): string {
  const s = useTerminals.getState();
  const marked = s.order.map((id) => s.tabs[id]!).filter((t) => t && t.root === root && ["unseen", "error"].includes(attentionClass(t)));
  for (const t of marked) s.markSeen(t.id);
  if (marked.length === 0) return "No terminal to mark as read";
  return `Marked ${marked.length} terminal${marked.length > 1 ? "s" : ""} as read`;
}

/** Marks every unseen or failed terminal of this window as read; answers the text to show. */
export function markAllTerminalsRead(): string {
  const s = useTerminals.getState();
  const roots = [...new Set(s.order.map((id) => s.tabs[id]?.root).filter((r): r is string => typeof r === "string"))];
  let marked = 0;
  for (const root of roots) {
    const text = markAllRead(root);
    const n = /^Marked (\d+)/.exec(text)?.[1];
    if (n) marked += Number(n);
  }
  if (marked === 0) return "No terminal to mark as read";
  return `Marked ${marked} terminal${marked > 1 ? "s" : ""} as read`;
}

/**
 * What runs in the back end's terminal sessions that match the filter: the program names ("" when
 * unknown) of the sessions that are alive and busy, of the root, the window and the workspace
 * given. A session of this window (`ownLabel`) that has no workspace is in the workspace this
 * window shows, as its tab is; one of the window the filter names matches whatever workspace is
 * asked. A session runs in any window, and a program that prints nothing is busy all the same.
 * When the back end cannot be asked, this window's own tabs answer.
 */
export async function busyPrograms(filter: { root?: string; window?: string; workspace?: string }, ownLabel = currentWindowLabel()): Promise<string[]> {
  const shown = useTerminals.getState().workspace;
  try {
    const rows = await getPtyClient().list();
    return rows
      .filter(
        (r) =>
          r.alive &&
          r.busy &&
          (filter.root === undefined || r.root === filter.root) &&
          (filter.window === undefined || r.windowLabel === filter.window) &&
          // A session without a workspace stops with this window's workspace when it is this
          // window's: closing the workspace shown here ends it, so the question must name it.
          (filter.workspace === undefined ||
            (r.workspace
              ? r.workspace === filter.workspace
              : (r.windowLabel === ownLabel && shown === filter.workspace) || (filter.window !== undefined && r.windowLabel === filter.window))),
      )
      .map((r) => r.program ?? "");
  } catch {
    if (filter.window !== undefined && filter.window !== ownLabel) return [];
    const s = useTerminals.getState();
    return s.order
      .map((id) => s.tabs[id]!)
      .filter((t) => t && t.status === "running" && t.program && (filter.root === undefined || t.root === filter.root) && (filter.workspace === undefined || (t.workspace || shown) === filter.workspace))
      .map((t) => t.program!);
  }
}

/**
 * Closing the window while any of its terminals still runs, an idle shell included: closing
 * ends every session, so the question names what runs in each. The tabs are taken in tab order
 * (then any the order misses), those a view shows first. Answers whether it asked; confirming
 * calls `onConfirm`, which closes the window without asking again.
 */
export async function askToCloseWindow(onConfirm: () => void): Promise<boolean> {
  const s = useTerminals.getState();
  const ids = [...new Set([...s.order, ...Object.keys(s.tabs)])];
  const live = ids.map((id) => s.tabs[id]).filter((t): t is TerminalTab => !!t && t.status !== "exited");
  if (live.length === 0) return false;
  // The view state reads this store; it is reached late, so that the two do not import each other.
  const { currentResolution } = await import("./viewState");
  const shown = currentResolution().viewers;
  const ordered = [...live.filter((t) => shown[t.id]?.length), ...live.filter((t) => !shown[t.id]?.length)];
  showDialog({
    kind: "confirm",
    title: live.length > 1 ? `Close window? Its ${live.length} terminals stop.` : "Close window?",
    message: runningText(ordered.map(programOf)),
    confirmLabel: "Close window",
    danger: true,
    onConfirm,
  });
  return true;
}

/** Shows a tab: its workspace, the view best placed to show it (the terminal app when none is) and the keyboard. */
export function revealTerminal(id: string): Promise<void> {
  const s = useTerminals.getState();
  const t = s.tabs[id];
  if (!t) return Promise.resolve();
  // The view state reads this store; it is reached late, so that the two do not import each other.
  return import("./viewState").then((v) => {
    v.showTab(id);
    useTerminals.getState().markSeen(id);
  });
}

/** The name of a tab's workspace when it is another than the one this window shows, else null. */
function otherWorkspaceName(t: TerminalTab): string | null {
  const shownWs = useTerminals.getState().workspace;
  if (!t.workspace || !shownWs || t.workspace === shownWs) return null;
  return useWorkspaces.getState().defs[t.workspace]?.name || null;
}

const projectOf = (root: string) => root.replace(/\/+$/, "").split("/").at(-1) || root;

/** The notification title of a tab: its workspace's name when it is another one, its project and its title. */
export function notifyTitle(t: TerminalTab): string {
  const ws = otherWorkspaceName(t);
  return `${ws ? `${ws} · ` : ""}${projectOf(t.root)} · ${tabTitle(t)}`;
}

/** The title a kept-process notice gives a tab: its workspace's name and " › " when it is another one. */
function keptTitle(t: TerminalTab): string {
  const ws = otherWorkspaceName(t);
  return `${ws ? `${ws} › ` : ""}${tabTitle(t)}`;
}

setNotifyHooks({
  facts(id) {
    const s = useTerminals.getState();
    const t = s.tabs[id];
    const a = activity.get(id);
    if (!t || !a) return null;
    return {
      id,
      activity: a.activity,
      kind: a.kind,
      message: a.message,
      seq: a.seq,
      muted: t.muted,
      program: t.program,
      title: notifyTitle(t),
      group: `${useWorkspaces.getState().defs[t.workspace]?.name ? `${useWorkspaces.getState().defs[t.workspace]!.name} · ` : ""}${projectOf(t.root)}`,
      tabTitle: tabTitle(t),
      eventAt: a.eventAt,
      attended: isLooking(id),
    };
  },
  reveal: revealTerminal,
  seen: (id, at) => eventSeen(id, at),
  markSeen: (id) => useTerminals.getState().markSeen(id),
});

// Looking at a terminal for the dwell time views it.
onViewed((id) => useTerminals.getState().markSeen(id));

export function closeProject(root: string): Promise<void> {
  return useTerminals.getState().closeRoot(root);
}

// New terminals belong to the workspace the window lists (the shown one, or a separate
// window's own), so that each workspace keeps its terminals and other windows can tell.
function listedWorkspace(): string {
  const w = useWorkspaces.getState();
  return w.current ?? w.satellite?.workspace ?? "";
}
useTerminals.setState({ workspace: listedWorkspace() });
useWorkspaces.subscribe(() => {
  const ws = listedWorkspace();
  const before = useTerminals.getState().workspace;
  if (before === ws) return;
  useTerminals.setState({ workspace: ws });
  // A window that had no workspace and now shows one takes its terminals along into it.
  if (!before && ws) void useTerminals.getState().retag(ws);
});
// Ctrl+click on a path in the output opens the file; paths are links only once they are known to exist.
host.setFileLinks(
  (root, path) => openInFiles(root, path),
  (root, path) => backend.exists(root, path),
);

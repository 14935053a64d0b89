/**
 * What each window tells the others about its workspaces (which are mounted
 * here, how many terminals run, which need a look) and how those signals are
 * worded for the chip, the menu and the warnings.
 */
import type { Presence, WorkspaceDef } from "./store";
import { peek } from "../shell/slots";
import type { LookTone, SessionsSource, TerminalTab } from "../shell/slots/contracts";

export type Tone = LookTone;

/** Between two tones the more urgent is the one whose status comes first (needs input, failed, unseen). */
const TONE_RANK: Record<Tone, number> = { warning: 0, danger: 1, info: 2 };

export type { SessionsSource, TerminalTab };

export interface WorkspaceActivity {
  running: number;
  roots: Record<string, number>;
  look?: number;
  tone?: Tone;
  agents?: number;
}

export interface Signal {
  look: number;
  tone: Tone | null;
  agents: number;
}

/** The more urgent of two tones; null stands for none. */
export function moreUrgent(a: Tone | null | undefined, b: Tone | null | undefined): Tone | null {
  if (!a) return b ?? null;
  if (!b) return a;
  return TONE_RANK[a] <= TONE_RANK[b] ? a : b;
}

/** How the terminal area judges its tabs: which statuses need a look, their tone, which programs are agents. */
export type TerminalJudge = Pick<SessionsSource, "needsLook" | "lookTone" | "isAgent">;

/**
 * Per workspace of the tabs: how many need a look (with the tone of the most urgent) and how many
 * agents work, as the terminal area judges its statuses and programs.
 */
export function signalsOfTabs(tabs: readonly TerminalTab[], terminals: TerminalJudge): Record<string, Signal> {
  const out: Record<string, Signal> = {};
  const looking: Record<string, (string | null | undefined)[]> = {};
  for (const tab of tabs) {
    if (!tab.workspace) continue;
    const s = (out[tab.workspace] ??= { look: 0, tone: null, agents: 0 });
    const status = tab.activity ?? tab.status;
    if (terminals.needsLook(status)) {
      s.look += 1;
      (looking[tab.workspace] ??= []).push(status);
    }
    if (status === "working" && tab.program && terminals.isAgent(tab.program)) s.agents += 1;
  }
  for (const [id, statuses] of Object.entries(looking)) out[id]!.tone = terminals.lookTone(statuses);
  return out;
}

/** The activity part of a presence report for the listed workspaces. */
export function activityOf(
  tabs: readonly TerminalTab[],
  ids: readonly string[],
  terminals: TerminalJudge,
): Record<string, WorkspaceActivity> {
  const out: Record<string, WorkspaceActivity> = {};
  for (const id of ids) out[id] = { running: 0, roots: {} };
  const listed = tabs.filter((t) => !!t.workspace && t.workspace in out);
  for (const tab of listed) {
    if (tab.status === "exited") continue;
    const a = out[tab.workspace!]!;
    a.running += 1;
    if (tab.root) a.roots[tab.root] = (a.roots[tab.root] ?? 0) + 1;
  }
  const signals = signalsOfTabs(
    listed.filter((t) => t.activity !== undefined),
    terminals,
  );
  for (const [id, s] of Object.entries(signals)) {
    const a = out[id]!;
    if (s.look > 0) {
      a.look = s.look;
      if (s.tone) a.tone = s.tone;
    }
    if (s.agents > 0) a.agents = s.agents;
  }
  return out;
}

const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);
const asTone = (v: unknown): Tone => (v === "warning" || v === "danger" || v === "info" ? v : "info");

/** This window's signals together with those every other window reported. */
export function aggregateSignals(
  own: Record<string, Signal>,
  presence: Record<string, Presence>,
  label: string,
): Record<string, Signal> {
  const out: Record<string, Signal> = {};
  const add = (id: string, look: number, tone: Tone | null, agents: number) => {
    if (look === 0 && agents === 0) return;
    const s = (out[id] ??= { look: 0, tone: null, agents: 0 });
    if (look > 0) {
      s.look += look;
      s.tone = moreUrgent(s.tone, tone);
    }
    s.agents += agents;
  };
  for (const [id, s] of Object.entries(own)) add(id, count(s.look), s.tone, count(s.agents));
  for (const [other, p] of Object.entries(presence ?? {})) {
    if (other === label || !p || typeof p !== "object") continue;
    const activity = (p as { activity?: unknown }).activity;
    if (!activity || typeof activity !== "object") continue;
    for (const [id, raw] of Object.entries(activity as Record<string, unknown>)) {
      if (!raw || typeof raw !== "object") continue;
      const a = raw as Record<string, unknown>;
      const look = count(a.look);
      add(id, look, look > 0 ? asTone(a.tone) : null, count(a.agents));
    }
  }
  return out;
}

/** One workspace's signal in words, or "" without one. */
export function signalWords(signal: Signal | null | undefined): string {
  if (!signal) return "";
  const { look, tone, agents } = signal;
  if (look === 1) {
    if (tone === "warning") return "1 terminal needs input";
    if (tone === "danger") return "1 terminal failed";
    return "1 terminal finished, not viewed";
  }
  if (look > 1) {
    if (!tone || tone === "info") return `${look} terminals finished, not viewed`;
    return `${look} terminals need a look — at least one ${tone === "warning" ? "needs input" : "failed"}`;
  }
  if (agents === 1) return "an agent working";
  if (agents > 1) return `${agents} agents working`;
  return "";
}

export function otherWorkspaceLines(
  signals: Record<string, Signal>,
  current: string | null,
  defs: Record<string, WorkspaceDef>,
  order: readonly string[],
): string[] {
  const lines: string[] = [];
  for (const id of order) {
    if (id === current || !defs[id]) continue;
    const words = signalWords(signals[id]);
    if (words !== "") lines.push(`${defs[id]!.name}: ${words}`);
  }
  return lines;
}

/** How many signal lines a tooltip shows before it sums up the rest. */
export const CHIP_TIP_LINES = 4;

export function capLines(lines: readonly string[], max = CHIP_TIP_LINES): string[] {
  if (lines.length <= max) return [...lines];
  const left = lines.length - (max - 1);
  return [...lines.slice(0, max - 1), `and ${left} more ${left === 1 ? "workspace" : "workspaces"}`];
}

export interface ChipBadge {
  value: number | null;
  tone?: Tone;
  busy?: boolean;
  label: string;
}

/** The chip's badge for what happens in the workspaces not shown here, or null. */
export function chipBadge(
  signals: Record<string, Signal>,
  current: string | null,
  defs: Record<string, WorkspaceDef>,
  order: readonly string[],
): ChipBadge | null {
  let look = 0;
  let agents = 0;
  let tone: Tone | null = null;
  for (const id of order) {
    if (id === current || !defs[id]) continue;
    const s = signals[id];
    if (!s) continue;
    look += s.look;
    agents += s.agents;
    if (s.look > 0) tone = moreUrgent(tone, s.tone);
  }
  if (look === 0 && agents === 0) return null;
  const label = `Other workspaces — ${otherWorkspaceLines(signals, current, defs, order).join(" · ")}`;
  if (look > 0) return { value: look, tone: tone ?? "info", label };
  return { value: null, busy: true, label };
}

// ---- the report loop -------------------------------------------------------------

/** Status changes are reported at most this often; a terminal coming or going is reported at once. */
export const REPORT_MS = 1_000;


let sessionsSource: SessionsSource | null = null;

/** The terminal area installs its sessions here once it is loaded. */
export function setSessionsSource(source: SessionsSource | null): void {
  sessionsSource = source;
  for (const fn of sourceListeners) fn();
}

const sourceListeners = new Set<() => void>();

export function sessionsIfLoaded(): SessionsSource | null {
  return sessionsSource;
}

/**
 * Loads the terminal area's sessions through the slot it provides and installs them;
 * answers them, or null when there is no terminal area.
 */
export async function loadSessions(): Promise<SessionsSource | null> {
  if (sessionsSource) return sessionsSource;
  try {
    const sessions = await peek("terminalSessions")?.();
    if (sessions && !sessionsSource) setSessionsSource(sessions);
  } catch (failure) {
    console.warn("terminal sessions not loaded", failure);
  }
  return sessionsSource;
}

export function onSessionsSource(fn: () => void): () => void {
  sourceListeners.add(fn);
  return () => sourceListeners.delete(fn);
}

export function allTabs(source: SessionsSource | null = sessionsSource): TerminalTab[] {
  if (!source) return [];
  const { tabs, order } = source.getState();
  const seen = new Set<string>();
  const out: TerminalTab[] = [];
  for (const id of [...order, ...Object.keys(tabs)]) {
    if (seen.has(id) || !tabs[id]) continue;
    seen.add(id);
    out.push(tabs[id]!);
  }
  return out;
}

export interface ReporterDeps {
  send(mounted: string[], activity: Record<string, WorkspaceActivity>): Promise<unknown>;
  mounted(): string[];
  reported(tabs: TerminalTab[]): string[];
  tabs(): TerminalTab[];
  terminals: TerminalJudge;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

/**
 * The report loop of one window. `changed(kind)` tells it what changed: "status"
 * (at most one report per second) or "tabs" (a terminal came or went: at once).
 */
export function createReporter(deps: ReporterDeps) {
  let last: string | null = null;
  let timer: unknown = null;
  const report = () => {
    timer = null;
    const tabs = deps.tabs();
    const mounted = deps.mounted();
    const activity = activityOf(tabs, deps.reported(tabs), deps.terminals);
    const json = JSON.stringify([mounted, activity]);
    if (json === last) return;
    last = json;
    void deps.send(mounted, activity).catch(() => undefined);
  };
  return {
    changed(kind: "status" | "tabs"): void {
      if (kind === "tabs") {
        if (timer !== null) deps.clearTimer(timer);
        report();
        return;
      }
      if (timer === null) timer = deps.setTimer(report, REPORT_MS);
    },
    stop(): void {
      if (timer !== null) deps.clearTimer(timer);
      timer = null;
    },
    /** Forgets what was sent, so the next report goes out even when unchanged. */
    forget(): void {
      last = null;
    },
  };
}

// What the terminals tell the dock: each tab's signal, the Terminal badge, and
// the attention of other workspaces that the workspace chip shows.

export type Signal = "error" | "needs-input" | "unseen" | "working" | "waiting" | "quiet" | "idle";
export type Tone = "warning" | "danger" | "info" | "muted" | "accent";
export type LookTone = "warning" | "danger" | "info";

/** The fields of a terminal tab the signals read. */
export interface SignalTab {
  activity?: string | null;
  status?: string | null;
  blockKind?: string | null;
  exitCode?: number | null;
  message?: string | null;
  program?: string | null;
  workspace?: string | null;
  root?: string | null;
}

export const URGENCY: readonly Signal[] = ["needs-input", "error", "unseen", "working", "waiting", "quiet", "idle"];
export const TONE_OF: Record<Signal, Tone> = {
  "needs-input": "warning",
  error: "danger",
  unseen: "info",
  working: "accent",
  waiting: "muted",
  quiet: "muted",
  idle: "muted",
};
/** The workspace chip's tooltip shows at most this many lines of other workspaces. */
export const CHIP_TIP_LINES = 4;

export function signalOf(t: SignalTab): Signal {
  const exited = t.status === "exited";
  switch (t.activity) {
    case "error":
      return "error";
    case "blocked":
      return "needs-input";
    case "done":
      return "unseen";
    case "working":
      if (!exited) return "working";
      break;
    case "waiting":
      if (!exited) return "waiting";
      break;
    case "quiet":
      return "quiet";
  }
  return "idle";
}

export function needsLook(s: Signal): boolean {
  return s === "needs-input" || s === "error" || s === "unseen";
}

export function terminalStatusText(t: SignalTab): string {
  const s = signalOf(t);
  const exited = t.status === "exited";
  switch (s) {
    case "working":
      return "Working";
    case "needs-input":
      return { permission: "Needs your permission", question: "Waiting for your answer", auth: "Needs you to sign in" }[t.blockKind ?? ""] ?? "Needs your attention";
    case "unseen":
      return "Finished — not viewed yet";
    case "error":
      return exited && t.exitCode !== null && t.exitCode !== undefined && t.exitCode !== 0 ? `Failed — exited with code ${t.exitCode}` : "Failed";
    case "waiting":
      return `In background — ${t.message || "the agent waits for its background work"}`;
    case "quiet":
      return "Quiet — may be done";
    default:
      if (!exited) return "Idle";
      return t.exitCode !== null && t.exitCode !== undefined ? `Exited with code ${t.exitCode}` : "Exited";
  }
}

export interface TerminalCounts {
  open: number;
  working: number;
  needsInput: number;
  error: number;
  unseen: number;
  waiting: number;
  quiet: number;
}

export function terminalCounts(tabs: readonly SignalTab[]): TerminalCounts {
  const c: TerminalCounts = { open: 0, working: 0, needsInput: 0, error: 0, unseen: 0, waiting: 0, quiet: 0 };
  for (const t of tabs) {
    if (t.status !== "exited") c.open++;
    const s = signalOf(t);
    if (s === "working") c.working++;
    else if (s === "needs-input") c.needsInput++;
    else if (s === "error") c.error++;
    else if (s === "unseen") c.unseen++;
    else if (s === "waiting") c.waiting++;
    else if (s === "quiet") c.quiet++;
  }
  return c;
}

export interface DockBadge {
  value?: number | null;
  tone: Tone;
  label: string;
}

export function terminalBadge(tabs: readonly SignalTab[]): DockBadge | null {
  const c = terminalCounts(tabs);
  const attention = c.needsInput + c.error + c.unseen;
  if (c.open === 0 && attention === 0) return null;
  const value = attention > 0 ? attention : c.open > 0 && c.working === c.open ? null : c.open || null;
  const present = URGENCY.find((s) => tabs.some((t) => signalOf(t) === s && needsLook(s)));
  const tone: Tone = attention > 0 && present ? TONE_OF[present] : "muted";
  const parts = [
    c.working && `${c.working} working`,
    c.needsInput && `${c.needsInput} waiting for you`,
    c.error && `${c.error} failed`,
    c.unseen && `${c.unseen} finished, not viewed`,
    c.waiting && `${c.waiting} in background`,
    c.quiet && `${c.quiet} quiet`,
  ].filter(Boolean) as string[];
  parts.push(c.open === 1 ? "1 terminal open" : c.open > 1 ? `${c.open} terminals open` : "no terminals open");
  return { value, tone, label: parts.join(" · ") };
}

/** Of two tones, the one whose signal is more urgent; an absent tone yields the other. */
export function moreUrgent(a: LookTone | null | undefined, b: LookTone | null | undefined): LookTone | null {
  if (!a) return b ?? null;
  if (!b) return a;
  const rank: Record<LookTone, number> = { warning: 0, danger: 1, info: 2 };
  return rank[a] <= rank[b] ? a : b;
}

export interface WorkspaceSignal {
  look: number;
  tone: LookTone | null;
  agents: number;
}

export function signalsOfTabs(tabs: readonly SignalTab[], isAgent: (program: string | null | undefined) => boolean): Record<string, WorkspaceSignal> {
  const out: Record<string, WorkspaceSignal> = {};
  for (const t of tabs) {
    if (!t.workspace) continue;
    const rec = (out[t.workspace] ??= { look: 0, tone: null, agents: 0 });
    const s = signalOf(t);
    if (needsLook(s)) {
      rec.look++;
      rec.tone = moreUrgent(rec.tone, TONE_OF[s] as LookTone);
    }
    if (s === "working" && isAgent(t.program)) rec.agents++;
  }
  return out;
}

function whole(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0;
}

/** Adds this window's records and what every other window reports in its presence entry. */
export function aggregateSignals(
  local: Record<string, WorkspaceSignal>,
  presence: Record<string, { activity?: Record<string, Record<string, unknown>> } | undefined>,
  label: string,
): Record<string, WorkspaceSignal> {
  const out: Record<string, WorkspaceSignal> = {};
  const add = (ws: string, look: number, tone: LookTone | null, agents: number) => {
    if (look === 0 && agents === 0) return;
    const rec = (out[ws] ??= { look: 0, tone: null, agents: 0 });
    rec.look += look;
    rec.agents += agents;
    if (look > 0) rec.tone = moreUrgent(rec.tone, tone ?? "info");
  };
  for (const [ws, r] of Object.entries(local)) add(ws, r.look, r.tone, r.agents);
  for (const [win, entry] of Object.entries(presence)) {
    if (win === label || !entry?.activity) continue;
    for (const [ws, r] of Object.entries(entry.activity)) {
      const tone = r.tone === "warning" || r.tone === "danger" || r.tone === "info" ? r.tone : "info";
      add(ws, whole(r.look), tone, whole(r.agents));
    }
  }
  return out;
}

export function signalWords(r: WorkspaceSignal): string {
  if (r.look === 1) return r.tone === "warning" ? "1 terminal needs input" : r.tone === "danger" ? "1 terminal failed" : "1 terminal finished, not viewed";
  if (r.look > 1) {
    if (r.tone === "info" || r.tone === null) return `${r.look} terminals finished, not viewed`;
    return `${r.look} terminals need a look — at least one ${r.tone === "warning" ? "needs input" : "failed"}`;
  }
  if (r.agents === 1) return "an agent working";
  if (r.agents > 1) return `${r.agents} agents working`;
  return "";
}

export function otherWorkspaceLines(
  signals: Record<string, WorkspaceSignal>,
  order: readonly string[],
  names: Record<string, string>,
  shown: string | null,
): string[] {
  const out: string[] = [];
  for (const id of order) {
    if (id === shown) continue;
    const words = signals[id] ? signalWords(signals[id]!) : "";
    if (words) out.push(`${names[id] ?? id}: ${words}`);
  }
  return out;
}

export function capLines(lines: readonly string[], limit = CHIP_TIP_LINES): string[] {
  if (lines.length <= limit) return [...lines];
  const n = lines.length - (limit - 1);
  return [...lines.slice(0, limit - 1), `and ${n} more ${n === 1 ? "workspace" : "workspaces"}`];
}

export interface ChipBadge {
  value?: number;
  tone?: LookTone;
  busy?: boolean;
  label: string;
}

export function chipBadge(
  signals: Record<string, WorkspaceSignal>,
  order: readonly string[],
  names: Record<string, string>,
  shown: string | null,
): ChipBadge | null {
  let look = 0;
  let agents = 0;
  let tone: LookTone | null = null;
  for (const id of order) {
    if (id === shown || !signals[id]) continue;
    look += signals[id]!.look;
    agents += signals[id]!.agents;
    tone = moreUrgent(tone, signals[id]!.tone);
  }
  if (look === 0 && agents === 0) return null;
  const label = `Other workspaces — ${otherWorkspaceLines(signals, order, names, shown).join(" · ")}`;
  return look > 0 ? { value: look, tone: tone ?? "info", label } : { busy: true, label };
}

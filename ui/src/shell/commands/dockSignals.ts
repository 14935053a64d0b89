// What the terminals tell the dock: each tab's signal and the Terminal badge. The
// workspace chip's signals of other workspaces are the workspaces' own (workspaces/signals).

export type Signal = "error" | "needs-input" | "unseen" | "working" | "waiting" | "quiet" | "idle";
export type Tone = "warning" | "danger" | "info" | "muted" | "accent";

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

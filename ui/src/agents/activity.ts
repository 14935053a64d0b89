/**
 * What the Activity panel derives from the audit entries: who acted, where,
 * the one-line text of an entry, the filter, the "Now" list, and the agents'
 * pause switch.
 */
import { inDesktopShell, invokeCommand } from "../native";
import { errorText, toast } from "../shell/ui";
import { useAgentUi, type RunningCall } from "./store";

export interface AuditEntry {
  id: number;
  at: number;
  caller: string;
  callerKind?: string;
  pty?: string;
  action: string;
  args: string;
  window?: string;
  ok: boolean;
  error?: string;
  ms: number;
  callId?: string;
  summary?: string;
  target?: { kind?: string; id?: string; label?: string; app?: string; root?: string; path?: string };
  effect?: string;
  undo?: { label: string; token: string };
  actor?: "agent" | "user";
}

export interface ActivityFilter {
  actor: string;
  area: string;
  time: "hour" | "today" | "all";
  text: string;
  reads: boolean;
}

export const DEFAULT_FILTER: ActivityFilter = { actor: "all", area: "", time: "today", text: "", reads: false };
export const AUDIT_KEEP = 2_000;
export const PAGE = 300;
const NOW_WINDOW_MS = 10_000;

export const ACTIVITY_AREAS: readonly [string, string][] = [
  ["files", "Files"], ["terminal", "Terminal"], ["browser", "Browser"], ["webapps", "Web apps"], ["git", "Source control"],
  ["pulls", "Pull requests"], ["boards", "Boards"], ["workspace", "Workspaces"], ["views", "Views"], ["kivo", "kivo"],
];

const AREA_OF: Record<string, string> = {
  ai: "terminal", terminal: "terminal", file: "files", files: "files", untitled: "files",
  board: "boards", boards: "boards", canvas: "boards",
  view: "views", stage: "views", window: "views", layout: "views",
  project: "workspace", projects: "workspace", workspace: "workspace",
  app: "kivo", pref: "kivo", help: "kivo", state: "kivo", control: "kivo", activity: "kivo", settings: "kivo",
};

export function activityArea(action: string): string {
  const dot = action.indexOf(".");
  const part = dot < 0 ? action : action.slice(0, dot);
  return AREA_OF[part] ?? part;
}

const isUser = (e: AuditEntry) => e.actor === "user";

export function agentName(label: string): string {
  const at = label.indexOf(" (");
  return at > 0 ? label.slice(0, at) : label;
}

const COLOURS = ["#4f8cff", "#2fb67c", "#e8833a", "#b06ee8", "#e85d75", "#22a6b3"];
export function agentColor(label: string): string {
  let h = 0;
  for (let i = 0; i < label.length; i++) h = (Math.imul(h, 31) + label.charCodeAt(i)) >>> 0;
  return COLOURS[h % 6];
}

export const entryTitle = (e: Pick<AuditEntry, "summary" | "action">) => e.summary || e.action;

export function entryWhere(action: string, target?: AuditEntry["target"] | null): string {
  if (target?.kind === "terminal" && target.label && target.label !== "terminal") return `terminal ${target.label}`;
  if (target?.kind === "webapp" && target.label) return target.label;
  const area = activityArea(action);
  return ACTIVITY_AREAS.find(([id]) => id === area)?.[1] ?? area;
}

export function entryTime(at: number): string {
  const d = new Date(at);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function entryLine(e: AuditEntry): string {
  const who = isUser(e) ? "You" : e.caller;
  let line = `${entryTime(e.at)} ${who} — ${entryTitle(e)} · ${entryWhere(e.action, e.target)}`;
  if (!e.ok) line += e.error ? ` — failed: ${e.error}` : " — failed";
  return line;
}

function threshold(time: ActivityFilter["time"], now: number): number {
  if (time === "hour") return now - 3_600_000;
  if (time === "today") {
    const d = new Date(now);
    d.setHours(0, 0, 0, 0);
    return d.getTime();
  }
  return 0;
}

/** The entries the panel lists, newest first. */
export function filterEntries(entries: readonly AuditEntry[], filter: ActivityFilter, now: number): AuditEntry[] {
  const from = threshold(filter.time, now);
  const text = filter.text.trim().toLowerCase();
  const out: AuditEntry[] = [];
  for (let i = entries.length - 1; i >= 0; i--) {
    const e = entries[i];
    if (e.at < from) break;
    if (!filter.reads && e.effect === "read") continue;
    if (filter.actor === "agents" && isUser(e)) continue;
    if (filter.actor === "user" && !isUser(e)) continue;
    if (filter.actor.startsWith("agent:") && (isUser(e) || agentName(e.caller) !== filter.actor.slice(6))) continue;
    if (filter.area && activityArea(e.action) !== filter.area) continue;
    if (text && !entryLine(e).toLowerCase().includes(text)) continue;
    out.push(e);
  }
  return out;
}

export function agentNames(entries: readonly AuditEntry[]): string[] {
  return [...new Set(entries.filter((e) => !isUser(e)).map((e) => agentName(e.caller)))].sort();
}

export interface NowRow {
  caller: string;
  name: string;
  color: string;
  where: string;
  title: string;
}

/** One row per caller acting now: calls in progress first, then entries of the last 10 s. */
export function nowList(calls: readonly RunningCall[], entries: readonly AuditEntry[], now: number): NowRow[] {
  const rows: NowRow[] = [];
  const seen = new Set<string>();
  for (const c of [...calls].sort((a, b) => b.at - a.at)) {
    if (seen.has(c.caller)) continue;
    seen.add(c.caller);
    rows.push({ caller: c.caller, name: c.client || agentName(c.caller), color: agentColor(c.caller), where: entryWhere(c.action, c.target), title: c.title });
  }
  for (let i = entries.length - 1; i >= 0; i--) {
    const e = entries[i];
    if (now - e.at > NOW_WINDOW_MS) break;
    if (isUser(e) || e.effect === "read" || seen.has(e.caller)) continue;
    seen.add(e.caller);
    rows.push({ caller: e.caller, name: agentName(e.caller), color: agentColor(e.caller), where: entryWhere(e.action, e.target), title: entryTitle(e) });
  }
  return rows;
}

/** Pauses or resumes every agent; all windows follow through "control:paused". */
export async function setAgentsPaused(paused: boolean): Promise<void> {
  if (!inDesktopShell) {
    useAgentUi.setState({ paused: paused ? { by: "user", who: "You", at: Date.now() } : null });
    return;
  }
  try {
    const answer = await invokeCommand("control_pause", { paused });
    useAgentUi.setState({ paused: (answer as never) ?? null });
  } catch (failure) {
    toast(`Couldn't ${paused ? "pause" : "resume"} agents: ${errorText(failure)}`, "error");
  }
}

export function togglePauseAgents(): Promise<void> {
  return setAgentsPaused(useAgentUi.getState().paused === null);
}

export async function clearActivity(): Promise<void> {
  if (!inDesktopShell) {
    useAgentUi.setState({ audit: [] });
    return;
  }
  await invokeCommand("control_activity_clear").catch(() => undefined);
}

/**
 * The memory report as the interface shows it: the preferences the memory saver reads,
 * sizes, the summary line, row order and tooltips, and the sites kept awake.
 */
import { create } from "zustand";

export type TabState = "active" | "background" | "asleep";

export interface MemoryRow {
  id: string;
  window: string;
  app?: string;
  state: TabState;
  footprint: number | null;
  cpu: number;
  shared?: boolean;
  why?: string;
  tier?: "hard" | "soft";
  freed?: number;
}

export interface MemoryReport {
  tabs: MemoryRow[];
  browser: number;
  apps: number;
  kivo: number;
  asleep: number;
  freed: number;
  pressure: string;
  budget: number;
  ram: number;
  at: number;
}

export type SaverMode = "off" | "balanced" | "maximum";

export interface MemoryPrefs {
  memorySaver: SaverMode;
  /** A number of minutes, null for never, undefined when not set. */
  sleepAfterMin: number | null | undefined;
  tabBudgetMb: number | null;
  keepAwakeSites: string[];
  devServersAwake: boolean;
  memoryInTooltips: boolean;
}

export const IDLE_CHOICES: readonly { value: number | null; label: string }[] = [
  { value: 30, label: "30 minutes" },
  { value: 60, label: "1 hour" },
  { value: 240, label: "4 hours" },
  { value: 720, label: "12 hours" },
  { value: null, label: "Never" },
];
export const BUDGET_CHOICES: readonly (number | null)[] = [null, 1024, 2048, 4096, 8192];

const MB = 1_048_576;
const GB = 1_073_741_824;

export function memoryPrefsOf(v: unknown): MemoryPrefs {
  const o = v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  const saver = o.memorySaver === "off" || o.memorySaver === "maximum" ? o.memorySaver : "balanced";
  // null is "never by time" and a number of minutes above 0 is itself; anything else (absent,
  // 0, a negative number, text) leaves the idle time to the memory saver's default.
  const raw = o.sleepAfterMin;
  const after = raw === null ? null : typeof raw === "number" && raw > 0 ? raw : undefined;
  const budget = typeof o.tabBudgetMb === "number" && o.tabBudgetMb >= 256 ? o.tabBudgetMb : null;
  const sites = Array.isArray(o.keepAwakeSites) ? o.keepAwakeSites.filter((s): s is string => typeof s === "string" && s.trim() !== "") : [];
  return {
    memorySaver: saver,
    sleepAfterMin: after,
    tabBudgetMb: budget,
    keepAwakeSites: sites,
    devServersAwake: o.devServersAwake === true,
    memoryInTooltips: o.memoryInTooltips !== false,
  };
}

/** The idle time in force, in minutes; null: never by time. */
export function sleepAfterOf(p: MemoryPrefs): number | null {
  if (p.sleepAfterMin !== undefined) return p.sleepAfterMin;
  return p.memorySaver === "maximum" ? 60 : 240;
}

export function formatBytes(n: number): string {
  const mb = n / MB;
  if (mb >= 1024) return `${(mb / 1024).toFixed(1)} GB`;
  return `${Math.round(mb)} MB`;
}

/** The automatic budget for tabs for a machine's memory: the rule the memory saver uses. */
export function autoBudget(ram: number | null | undefined): number {
  if (!ram) return 2.4 * GB;
  return Math.min(6 * GB, Math.max(1.5 * GB, ram * 0.15));
}

export function memorySummary(r: MemoryReport): string {
  const parts = [`kivo ${formatBytes(r.kivo)}`, `tabs ${formatBytes(r.browser)}`];
  if (r.apps > 0) parts.push(`web apps ${formatBytes(r.apps)}`);
  if (r.asleep > 0) parts.push(`${r.asleep} sleeping${r.freed > 0 ? ` (${formatBytes(r.freed)} freed)` : ""}`);
  parts.push(`Memory pressure: ${r.pressure}`);
  return parts.join(" · ");
}

/** Largest first; sleeping rows after awake ones, the one that freed less first. */
export function sortRows(rows: MemoryRow[]): MemoryRow[] {
  const key = (r: MemoryRow) => (r.state === "asleep" ? -1 - (r.freed ?? 0) / 1e12 : (r.footprint ?? 0));
  return rows
    .map((r, i) => ({ r, i }))
    .sort((a, b) => key(b.r) - key(a.r) || a.i - b.i)
    .map((x) => x.r);
}

export const STATE_TEXT: Record<TabState, string> = { active: "On screen", background: "In background", asleep: "Sleeping" };

export function memoryCell(r: MemoryRow): string {
  if (r.state === "asleep") return r.freed ? `${formatBytes(r.freed)} freed` : "—";
  return r.footprint == null ? "—" : formatBytes(r.footprint);
}

export function cpuCell(r: MemoryRow): string {
  if (r.state === "asleep") return "";
  return `${r.cpu < 10 ? r.cpu.toFixed(1) : r.cpu.toFixed(0)} %`;
}

export function memoryTooltip(r: MemoryRow | null | undefined): string | null {
  if (!r) return null;
  if (r.state === "asleep") return r.freed ? `Sleeping · freed ${formatBytes(r.freed)} · opens where you left it` : "Sleeping · opens where you left it";
  const parts: string[] = [];
  if (r.footprint != null) parts.push(`Memory: ${formatBytes(r.footprint)}${r.shared ? " (shared with its pop-ups)" : ""}`);
  if (r.why) parts.push(`Kept awake: ${r.why}`);
  return parts.length ? parts.join(" · ") : null;
}

/** The site of a page: the lower-case host of an http(s) address. */
export function siteOf(url: string): string | null {
  try {
    const u = new URL(url);
    if ((u.protocol === "http:" || u.protocol === "https:") && u.hostname) return u.hostname.toLowerCase();
  } catch {
    /* not an address */
  }
  return null;
}

function entryHost(raw: string): string {
  let e = raw.trim().toLowerCase();
  if (/^[a-z][a-z0-9+.-]*:\/\//.test(e)) {
    try {
      e = new URL(e).hostname;
    } catch {
      /* keep the text */
    }
  }
  e = e.replace(/\/+$/, "");
  if (e.endsWith(".")) e = e.slice(0, -1);
  return e;
}

export function siteMatches(host: string, sites: readonly string[]): boolean {
  let h = host.toLowerCase();
  if (h.endsWith(".")) h = h.slice(0, -1);
  return sites.some((raw) => {
    const e = entryHost(raw);
    if (!e) return false;
    if (e.startsWith("*.")) return h.endsWith(e.slice(1));
    return h === e || h.endsWith(`.${e}`);
  });
}

/** The kept-site list with `host` kept awake (on) or no longer (off). */
export function keepSiteAwake(sites: readonly string[], host: string, on: boolean): string[] {
  if (on) return siteMatches(host, sites) ? [...sites] : [...sites, host];
  return sites.filter((s) => !siteMatches(host, [s]));
}

/** The kept-sites field's text as a list: split at line breaks and commas, trimmed, empty parts dropped. */
export function splitSites(text: string): string[] {
  return text
    .split(/[\n,]/)
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

/** The last memory report, kept equal to the latest "browser:memory". */
export const useMemory = create<{ report: MemoryReport | null }>()(() => ({ report: null }));

export async function readMemory(): Promise<void> {
  try {
    useMemory.setState({ report: (await (await import("./api")).browserApi().memory()) as MemoryReport });
  } catch {
    /* the panel keeps waiting for the next report */
  }
}

/** The error of a memory action as the user reads it. */
export function actionError(text: string): string {
  const prefix = "this tab stays awake: ";
  return text.startsWith(prefix) ? `This tab stays awake: ${text.slice(prefix.length)}` : text;
}

/** The toast after putting several tabs to sleep. */
export function sleptWords(r: { slept: number; kept: number }): string {
  const words = r.slept === 0 ? "No tab went to sleep" : `Put ${r.slept} ${r.slept === 1 ? "tab" : "tabs"} to sleep`;
  return r.kept > 0 ? `${words} · ${r.kept} kept awake (in use)` : words;
}

let lastRead = 0;
/** Reads the report again when the one shown is older than a few seconds (a hovered tab's tooltip). */
export function refreshMemorySoon(now = Date.now()): void {
  if (now - lastRead < 5000) return;
  lastRead = now;
  void readMemory();
}

/** The memory line of a tab's tooltip, or null when there is none or tooltips leave it out. */
export function useMemoryLine(id: string, shown: boolean): string | null {
  const row = useMemory((s) => (shown ? s.report?.tabs.find((r) => r.id === id) : undefined));
  return shown ? memoryTooltip(row) : null;
}

/**
 * What the project tabs and the project menu show, kept apart from the
 * components so that the wording, the filter and the placement can be checked
 * on their own.
 */
import type { SessionsSource, Signal, TerminalTab } from "./signals";

/** The menu is this wide; it keeps this far from the window's edges. */
export const PROJECT_MENU_WIDTH = 340;
export const PROJECT_MENU_MAX_HEIGHT = 560;
const EDGE = 8;
const GAP = 6;
/** Without a query the menu lists a few recent folders; a query widens the search. */
export const RECENT_ROWS = 5;
export const RECENT_ROWS_QUERY = 8;
/** A tab released this far outside the window is torn off into another window. */
export const TEAR_OFF_PX = 8;
/** A project still opening shows its placeholder only when it takes longer than this. */
export const OPENING_PLACEHOLDER_MS = 250;

export const PROJECT_DRAG_TYPE = "application/x-kivo-project";
export const PROJECT_WINDOW_DRAG_TYPE = "application/x-kivo-project-window";

export const OPEN_FOLDER_TITLE = "Open a project folder (Ctrl+O)";
export const MENU_BUTTON_TITLE = "All projects, recent folders, open folder (Ctrl+Shift+O)";
export const MENU_HINT = "Enter shows it in this view · the other views keep theirs · drag to reorder";

export const baseName = (p: string): string => p.replace(/[\\/]+$/, "").split(/[\\/]/).pop() || p;

export function agentWords(n: number): string {
  return `${n} agent${n === 1 ? "" : "s"} working`;
}

export function agentsRunningWords(n: number): string {
  return `${n} agent${n === 1 ? "" : "s"} running`;
}

export function lookWords(n: number): string {
  return `${n} terminal${n === 1 ? "" : "s"} need${n === 1 ? "s" : ""} a look`;
}

export interface TabFacts {
  name: string;
  root: string;
  loading?: boolean;
  /** The shown workspace's name when the project stays open here although it left that workspace. */
  strayIn?: string | null;
  agents?: number;
  look?: number;
  /** 1-based position among the tabs. */
  position: number;
}

export function tabTitle(t: TabFacts): string {
  const lines = [t.name, t.root];
  if (t.loading) lines.push("Reading files…");
  if (t.strayIn != null) lines.push(`Removed from ${t.strayIn} — close it once its edits are saved`);
  if ((t.agents ?? 0) > 0) lines.push(agentWords(t.agents!));
  if ((t.look ?? 0) > 0) lines.push(lookWords(t.look!));
  if (t.position >= 1 && t.position <= 9) lines.push(`Ctrl+${t.position}`);
  return lines.join("\n");
}

export function tabAccessibleName(t: Pick<TabFacts, "name" | "strayIn" | "agents" | "look">): string {
  let out = t.name;
  if (t.strayIn != null) out += `, removed from ${t.strayIn}`;
  if ((t.look ?? 0) > 0) out += `, ${lookWords(t.look!)}`;
  if ((t.agents ?? 0) > 0) out += `, ${agentWords(t.agents!)}`;
  return out;
}

/** The tab a view selects: its own project when that is open, else the window's active one. */
export function selectedTab(viewRoot: string | null | undefined, order: readonly string[], activeRoot: string | null): string | null {
  if (viewRoot && order.includes(viewRoot)) return viewRoot;
  return activeRoot && order.includes(activeRoot) ? activeRoot : null;
}

/**
 * Per project root: terminals that need a look (with the tone of the most urgent) and agents at
 * work, as the terminal area judges its statuses and programs. With a workspace only its
 * terminals count: a project open in a parked workspace too does not carry that one's signals
 * into the tabs of the shown one.
 */
export function signalsOfRoots(
  tabs: readonly TerminalTab[],
  terminals: Pick<SessionsSource, "needsLook" | "lookTone" | "isAgent">,
  workspace?: string | null,
): Record<string, Signal> {
  const out: Record<string, Signal> = {};
  const looking: Record<string, string[]> = {};
  for (const tab of tabs) {
    if (!tab.root) continue;
    if (workspace && tab.workspace !== workspace) continue;
    const status = tab.activity ?? tab.status;
    const look = terminals.needsLook(status);
    const agent = status === "working" && !!tab.program && terminals.isAgent(tab.program);
    if (!look && !agent) continue;
    const s = (out[tab.root] ??= { look: 0, tone: null, agents: 0 });
    if (look) {
      s.look += 1;
      (looking[tab.root] ??= []).push(status!);
    }
    if (agent) s.agents += 1;
  }
  for (const [root, statuses] of Object.entries(looking)) out[root]!.tone = terminals.lookTone(statuses);
  return out;
}

/** Working agents of a project, or of every project without one. */
export function agentCount(signals: Readonly<Record<string, Signal>>, root?: string | null): number {
  if (root) return signals[root]?.agents ?? 0;
  let n = 0;
  for (const s of Object.values(signals)) n += s.agents;
  return n;
}

/** Whether agents work in one of `roots` other than `root`. */
export function busyElsewhere(signals: Readonly<Record<string, Signal>>, root: string | null | undefined, roots: readonly string[]): boolean {
  return roots.some((r) => r !== root && (signals[r]?.agents ?? 0) > 0);
}

export interface MenuRows {
  open: string[];
  recent: string[];
}

/**
 * The rows of the project menu: the open projects that match, in the shown
 * order, then recent folders that are not open and match by folder name or path.
 */
export function projectMenuRows(
  open: readonly { root: string; name: string }[],
  recent: readonly string[],
  query: string,
): MenuRows {
  const q = query.trim().toLowerCase();
  const openRoots = new Set(open.map((p) => p.root));
  const openRows = open.filter((p) => q === "" || p.name.toLowerCase().includes(q) || p.root.toLowerCase().includes(q)).map((p) => p.root);
  const seen = new Set<string>();
  const recentRows: string[] = [];
  for (const path of recent) {
    if (openRoots.has(path) || seen.has(path)) continue;
    seen.add(path);
    if (q !== "" && !baseName(path).toLowerCase().includes(q) && !path.toLowerCase().includes(q)) continue;
    recentRows.push(path);
    if (recentRows.length >= (q === "" ? RECENT_ROWS : RECENT_ROWS_QUERY)) break;
  }
  return { open: openRows, recent: recentRows };
}

export interface Rect {
  left: number;
  top: number;
  bottom: number;
}

/** Where the menu goes: under its anchor, or above it when it would run off the window's bottom. */
export function projectMenuPlacement(
  anchor: Rect | null,
  menuHeight: number,
  win: { width: number; height: number },
): { left: number; top: number; width: number; maxHeight: number } {
  const maxHeight = Math.min(PROJECT_MENU_MAX_HEIGHT, win.height - 2 * EDGE);
  const height = Math.min(menuHeight, maxHeight);
  const rawLeft = anchor ? anchor.left - GAP : 80;
  const left = Math.max(EDGE, Math.min(rawLeft, win.width - PROJECT_MENU_WIDTH - EDGE));
  let top = anchor ? anchor.bottom + GAP : 48;
  if (anchor && top + height > win.height + EDGE) top = Math.max(EDGE, anchor.top - height - GAP);
  return { left, top, width: PROJECT_MENU_WIDTH, maxHeight };
}

/** Whether a drag released at this point left the window far enough to tear the project off. */
export function releasedOutside(
  e: { clientX: number; clientY: number; screenX: number; screenY: number },
  win: { width: number; height: number },
): boolean {
  if (e.screenX === 0 && e.screenY === 0) return false;
  return e.clientX < -TEAR_OFF_PX || e.clientY < -TEAR_OFF_PX || e.clientX > win.width + TEAR_OFF_PX || e.clientY > win.height + TEAR_OFF_PX;
}

/** A dropped project is read only when it comes from this window (or names none). */
export function droppedProject(data: { getData(type: string): string }, label: string): string | null {
  const root = data.getData(PROJECT_DRAG_TYPE);
  if (!root) return null;
  const from = data.getData(PROJECT_WINDOW_DRAG_TYPE);
  return from === "" || from === label ? root : null;
}

/** Ctrl+1 … Ctrl+9 (Ctrl and Meta together do not count) pick the n-th open project in the menu. */
export function menuDigit(e: { key: string; code?: string; ctrlKey: boolean; metaKey: boolean }): number | null {
  if (!e.ctrlKey || e.metaKey) return null;
  const m = /^(?:Digit)?([1-9])$/.exec(e.code && e.code.startsWith("Digit") ? e.code : e.key);
  return m ? Number(m[1]) : null;
}

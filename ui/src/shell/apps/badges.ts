/**
 * Dock badges of the built-in apps whose signals live in areas loaded on demand. The
 * dock must not load those areas at start, so each badge reads a small mirror here that
 * the area's store fills once it has been loaded a little after the first dock paint.
 */
import { useEffect, useMemo } from "react";
import { create } from "zustand";
import { terminalBadge, type SignalTab } from "../commands/dockSignals";
import type { Badge } from "./registry";
import { peek } from "../slots";

/** The terminal area's store loads this long after the first badge subscriber, so the dock never loads it at start. */
export const TERMINAL_SOURCE_DELAY_MS = 1500;

interface Mirror {
  terminals: readonly SignalTab[];
  activity: Badge | null;
  pulls: Badge | null;
  browser: Badge | null;
}

const useMirror = create<Mirror>()(() => ({ terminals: [], activity: null, pulls: null, browser: null }));

type Loader = () => Promise<(push: (tabs: readonly SignalTab[]) => void) => void>;

// The terminal area feeds it; without that area there is nothing to count. The source followed
// (or being loaded): a terminal area installed afresh is followed afresh.
let followed: Loader | null = null;

function wantTerminals(): void {
  const source = peek("terminalBadgeSource");
  if (!source || source === followed) return;
  followed = source;
  setTimeout(() => {
    if (followed !== source) return;
    source().then(
      (attach) => {
        if (followed === source) attach((terminals) => followed === source && useMirror.setState({ terminals }));
      },
      () => {
        // The next subscriber tries again.
        if (followed === source) followed = null;
      },
    );
  }, TERMINAL_SOURCE_DELAY_MS);
}

/** The Terminal dock badge: tabs that need a look, else the open ones, with the attention words. */
export function useTerminalBadge(): Badge | null {
  useEffect(wantTerminals, []);
  const tabs = useMirror((s) => s.terminals);
  return useMemo(() => terminalBadge(tabs) as Badge | null, [tabs]);
}

/**
 * The agent area computes the Activity badge and pushes it here whenever it changes. The
 * dock's hook stays this one function from the first paint on, so a button mounted before
 * the agent area loaded keeps the same hooks when the badge arrives.
 */
export function setActivityBadge(badge: Badge | null): void {
  if (sameBadge(useMirror.getState().activity, badge)) return;
  useMirror.setState({ activity: badge });
}

function sameBadge(a: Badge | null, b: Badge | null): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/** The Activity dock badge, as the agent area last computed it. */
export function useActivityBadge(): Badge | null {
  return useMirror((s) => s.activity);
}

/** The pull-requests area pushes the count of pull requests waiting for the user's review. */
export function setPullsBadge(badge: Badge | null): void {
  if (sameBadge(useMirror.getState().pulls, badge)) return;
  useMirror.setState({ pulls: badge });
}

/** The Pull Requests dock badge, from the last inbox fetched in this window. */
export function usePullsBadge(): Badge | null {
  return useMirror((s) => s.pulls);
}

/** What the Browser badge counts: the tabs of this window's Browser views and what agents do with tabs. */
export interface BrowserBadgeInput {
  /** Tabs in Browser views of the shown workspace. */
  current: readonly string[];
  /** Tabs in Browser views of workspaces mounted here but not shown. */
  elsewhere: readonly string[];
  /** Tabs an agent is using now, with the agent's name. */
  used: readonly { id: string; by: string }[];
  /** Tabs an agent opened. */
  agentOpened: readonly string[];
}

const tabsWord = (n: number) => (n === 1 ? "tab" : "tabs");

/**
 * The Browser dock badge: the tabs open here (those of the shown workspace's views, and those
 * agents use or opened that no view holds), with the agents using them named first.
 */
export function browserBadge(input: BrowserBadgeInput): Badge | null {
  const inView = new Set([...input.current, ...input.elsewhere]);
  const current = new Set(input.current);
  const open = new Set(input.current);
  for (const id of [...input.used.map((u) => u.id), ...input.agentOpened]) if (!inView.has(id)) open.add(id);
  if (open.size === 0) return null;
  const using = input.used.filter((u, i) => (current.has(u.id) || !inView.has(u.id)) && input.used.findIndex((o) => o.id === u.id) === i);
  const agents = using.length;
  // The names as the browser agent area reports them (it names an unnamed agent itself).
  const by = [...new Set(using.map((u) => u.by))];
  const parts: string[] = [];
  if (agents > 0) {
    const what = `${agents} ${tabsWord(agents)}`;
    if (by.length === 1) parts.push(`${by[0]} is using ${what}`);
    else if (by.length === 2) parts.push(`${by[0]} and ${by[1]} are using ${what}`);
    else parts.push(`${by.length} agents are using ${what}`);
  }
  parts.push(`${open.size} ${open.size === 1 ? "tab open" : "tabs open"}`);
  return {
    value: agents >= open.size ? null : open.size,
    tone: "muted",
    label: parts.join(" · "),
    ...(agents > 0 ? { secondary: { value: agents, tone: "accent" as const } } : {}),
  };
}

/** The browser area pushes its badge whenever its tabs or the views holding them change. */
export function setBrowserBadge(badge: Badge | null): void {
  if (sameBadge(useMirror.getState().browser, badge)) return;
  useMirror.setState({ browser: badge });
}

/** The Browser dock badge, as the browser area last computed it (none before its first tab). */
export function useBrowserBadge(): Badge | null {
  return useMirror((s) => s.browser);
}

/** The Browser view's title: its active tab's title ("New tab" for a blank one, its address when it has none); empty without tabs. */
export function browserViewTitle(state: unknown): string {
  const s = (state ?? {}) as { tabs?: { id?: unknown; url?: unknown; title?: unknown }[]; active?: unknown };
  const tabs = Array.isArray(s.tabs) ? s.tabs : [];
  const tab = tabs.find((t) => t && t.id === s.active);
  if (!tab) return "";
  const url = typeof tab.url === "string" ? tab.url : "";
  const title = typeof tab.title === "string" ? tab.title.trim() : "";
  if (!url || url === "about:blank") return "New tab";
  return title || url;
}

/** The Browser view's header title: the view title, then how many further tabs the view holds. */
export function browserHeaderTitle(state: unknown): string {
  const tabs = (state as { tabs?: unknown[] } | null | undefined)?.tabs;
  const more = Array.isArray(tabs) ? Math.max(0, tabs.length - 1) : 0;
  const title = browserViewTitle(state);
  if (!title) return "";
  return more > 0 ? `${title} (+${more} ${tabsWord(more)})` : title;
}


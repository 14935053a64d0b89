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
}

const useMirror = create<Mirror>()(() => ({ terminals: [], activity: null, pulls: null }));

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

/** Test hooks. */

/**
 * Dock badges of the built-in apps whose signals live in areas loaded on demand. The
 * dock must not load those areas at start, so each badge reads a small mirror here that
 * the area's store fills once it has been loaded a little after the first dock paint.
 */
import { useEffect, useMemo } from "react";
import { create } from "zustand";
import { terminalBadge, type SignalTab } from "../commands/dockSignals";
import type { Badge } from "./registry";

/** The terminal area's store loads this long after the first badge subscriber, so the dock never loads it at start. */
export const TERMINAL_SOURCE_DELAY_MS = 1500;

interface Mirror {
  terminals: readonly SignalTab[];
  agents: AgentSignal;
}

export interface AgentSignal {
  paused: boolean;
  running: number;
  offers: number;
  failures: number;
}

const NO_AGENTS: AgentSignal = { paused: false, running: 0, offers: 0, failures: 0 };
const useMirror = create<Mirror>()(() => ({ terminals: [], agents: NO_AGENTS }));

type Loader = () => Promise<(push: (tabs: readonly SignalTab[]) => void) => void>;

const loadTerminals: Loader = async () => {
  const { useTerminals } = await import("../../terminal/store");
  return (push) => {
    const read = (s: ReturnType<typeof useTerminals.getState>) => push(s.order.map((id) => s.tabs[id]).filter((t): t is NonNullable<typeof t> => !!t));
    read(useTerminals.getState());
    useTerminals.subscribe((s, p) => {
      if (s.tabs !== p.tabs || s.order !== p.order) read(s);
    });
  };
};

let terminalLoader: Loader = loadTerminals;
let terminalState: "idle" | "waiting" | "live" = "idle";

function wantTerminals(): void {
  if (terminalState !== "idle") return;
  terminalState = "waiting";
  setTimeout(() => {
    terminalLoader().then(
      (attach) => {
        terminalState = "live";
        attach((terminals) => useMirror.setState({ terminals }));
      },
      () => {
        // The next subscriber tries again.
        terminalState = "idle";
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

/** The agent area pushes its activity here as it changes. */
export function setAgentSignal(signal: AgentSignal): void {
  const now = useMirror.getState().agents;
  if (now.paused === signal.paused && now.running === signal.running && now.offers === signal.offers && now.failures === signal.failures) return;
  useMirror.setState({ agents: { ...signal } });
}

/** The Activity dock badge: paused agents, questions waiting, failures, and running calls as the second value. */
export function activityBadge(a: AgentSignal): Badge | null {
  const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
  const secondary = a.running > 0 ? { value: a.running, tone: "accent" as const } : undefined;
  const running = a.running > 0 ? [plural(a.running, "action running", "actions running")] : [];
  if (a.paused) return { value: "II", tone: "warning", label: ["Agents are paused", ...running].join(" · "), secondary };
  if (a.offers > 0) return { value: a.offers, tone: "accent", label: [plural(a.offers, "question waits for you", "questions wait for you"), ...running].join(" · "), secondary };
  if (a.failures > 0) return { value: a.failures, tone: "danger", label: [plural(a.failures, "agent action failed", "agent actions failed"), ...running].join(" · "), secondary };
  if (secondary) return { value: null, tone: "muted", label: running.join(" · "), secondary };
  return null;
}

export function useActivityBadge(): Badge | null {
  const a = useMirror((s) => s.agents);
  return useMemo(() => activityBadge(a), [a]);
}

/** Test hooks. */
export function setTerminalLoaderForTests(loader: Loader | null): void {
  terminalLoader = loader ?? loadTerminals;
  terminalState = "idle";
  useMirror.setState({ terminals: [], agents: NO_AGENTS });
}

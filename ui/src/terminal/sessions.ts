/**
 * The terminals as the window layer reads them: which run, in which workspace
 * and project, and what needs a look. Other windows learn it through the
 * presence reports; a window asked to reveal a terminal finds it here.
 */
import { needsLook as signalNeedsLook, TONE_OF, URGENCY, type Signal } from "../shell/commands/dockSignals";
import type { LookTone, SessionsSource } from "../shell/slots/contracts";
import { askToCloseWindow, attentionClass, revealTerminal, useTerminals, type TerminalTab } from "./store";
import { tabTitle } from "./texts";
import { typeIntoView } from "./host";
import { isCodingAgent } from "./notify";

const isSignal = (a: string | null | undefined): a is Signal => (URGENCY as readonly (string | null | undefined)[]).includes(a);

/** Whether a terminal status needs a look: it needs input, failed, or finished unseen. */
export function needsLook(activity: string | null | undefined): boolean {
  return isSignal(activity) && signalNeedsLook(activity);
}

/** The tone of the most urgent status that needs a look; "info" when none is more urgent. */
export function lookTone(activities: readonly (string | null | undefined)[]): LookTone {
  const first = URGENCY.find((s) => signalNeedsLook(s) && activities.includes(s));
  return first ? (TONE_OF[first] as LookTone) : "info";
}

export interface SessionTab {
  id: string;
  workspace: string | null;
  root: string;
  status: string;
  activity: string;
  program: string;
  ptyId: string | null;
}

function sessionTab(t: TerminalTab): SessionTab {
  return {
    id: t.id,
    workspace: t.workspace || null,
    root: t.root,
    status: t.status,
    activity: attentionClass(t),
    program: t.program ?? "",
    ptyId: t.ptyId ?? null,
  };
}

type SessionsState = { tabs: Record<string, SessionTab>; order: string[]; workspace: string };

let cache: { tabs: TerminalTab[]; order: string[]; workspace: string; out: SessionsState } | null = null;

export const terminalSessions: SessionsSource & { getState(): SessionsState } = {
  getState() {
    const s = useTerminals.getState();
    const tabs = Object.values(s.tabs);
    if (cache && cache.order === s.order && cache.workspace === s.workspace && cache.tabs.length === tabs.length && cache.tabs.every((t, i) => t === tabs[i])) return cache.out;
    const out = { tabs: Object.fromEntries(tabs.map((t) => [t.id, sessionTab(t)])), order: [...s.order], workspace: s.workspace };
    cache = { tabs, order: s.order, workspace: s.workspace, out };
    return out;
  },
  subscribe(listener: () => void): () => void {
    // A switch of the shown workspace changes what the per-project readings count.
    return useTerminals.subscribe((s, p) => {
      if (s.tabs !== p.tabs || s.order !== p.order || s.workspace !== p.workspace) listener();
    });
  },
  title(tab: { id: string }): string {
    const t = useTerminals.getState().tabs[tab.id];
    return t ? tabTitle(t) : "";
  },
  reveal(tab: { id: string }): void {
    const t = useTerminals.getState().tabs[tab.id];
    if (!t) return;
    revealTerminal(t.id);
  },
  close(tab: { id: string }): void {
    void useTerminals.getState().close(tab.id);
  },
  needsLook,
  lookTone,
  // One list of coding agents for the whole app, so a workspace's count of running agents and the
  // terminal's own notifications and menus never disagree about a program.
  isAgent: (program: string) => isCodingAgent(program),
  typeInto: typeIntoView,
  askToCloseWindow,
};

/**
 * The terminals as the window layer reads them: which run, in which workspace
 * and project, and what needs a look. Other windows learn it through the
 * presence reports; a window asked to reveal a terminal finds it here.
 */
import { attentionClass, busyPrograms, revealTerminal, useTerminals, type TerminalTab } from "./store";
import { tabTitle } from "./texts";
import { typeIntoView } from "./host";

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

let cache: { tabs: TerminalTab[]; order: string[]; out: { tabs: Record<string, SessionTab>; order: string[] } } | null = null;

export const terminalSessions = {
  getState() {
    const s = useTerminals.getState();
    const tabs = Object.values(s.tabs);
    if (cache && cache.order === s.order && cache.tabs.length === tabs.length && cache.tabs.every((t, i) => t === tabs[i])) return cache.out;
    const out = { tabs: Object.fromEntries(tabs.map((t) => [t.id, sessionTab(t)])), order: [...s.order] };
    cache = { tabs, order: s.order, out };
    return out;
  },
  subscribe(listener: () => void): () => void {
    return useTerminals.subscribe((s, p) => {
      if (s.tabs !== p.tabs || s.order !== p.order) listener();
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
  typeInto: typeIntoView,
  busyPrograms: (filter: { root?: string; window?: string; workspace?: string }) => busyPrograms(filter),
};

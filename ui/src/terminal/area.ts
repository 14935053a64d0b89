/**
 * The terminal area as the window installs it: the app as the registry sees it, its slots and
 * its agent actions. The view body and the widget library load on first use, so the first
 * paint waits for neither.
 */
import { createElement, lazy, Suspense, useSyncExternalStore } from "react";
import { contributeAgentActions } from "../agents";
import { appById, registerApp, type ViewLike } from "../shell/apps/registry";
import { useStage } from "../shell/stage/store";
import { useProjects } from "../shell/stores/projects";
import { provideAll, type AreaModule } from "../shell/slots";
import { toast } from "../shell/stores/ui";
import { useTheme } from "../shell/window/theme";
import { loadedTerminalState, terminalStoreLoaded, whenTerminalStoreLoaded } from "./loaded";
import type { SignalTab } from "../shell/commands/dockSignals";

const TerminalView = lazy(() => import("./components/TerminalView"));
const CanvasPreview = lazy(() => import("./components/CanvasPreview"));

/** The far card's picture of a terminal view on the free layout; it loads on first use. */
function TerminalCanvasPreview({ viewId }: { viewId: string }) {
  return createElement(Suspense, { fallback: null }, createElement(CanvasPreview, { viewId }));
}

/** What names a terminal view once the terminal store has loaded (before that, no terminal runs). */
let titles: typeof import("./viewTitle") | null = null;
const titleListeners = new Set<() => void>();
const titlesChanged = () => {
  for (const listener of [...titleListeners]) listener();
};

/** Loads the titles with the store, without loading the store; answers a stop function. */
function followTerminalTitles(): () => void {
  let stopped = false;
  let off = () => {};
  whenTerminalStoreLoaded(() =>
    void import("./viewTitle").then((m) => {
      if (stopped) return;
      titles = m;
      off = m.subscribeTerminalTitles(titlesChanged);
      titlesChanged();
    }),
  );
  return () => {
    stopped = true;
    off();
    titles = null;
  };
}

function subscribeTitle(listener: () => void): () => void {
  titleListeners.add(listener);
  // The views' records and the project names change the title too.
  const offStage = useStage.subscribe(listener);
  const offProjects = useProjects.subscribe(listener);
  return () => {
    titleListeners.delete(listener);
    offStage();
    offProjects();
  };
}

/** Registers the terminal entry with the title of the terminal a view shows, else the built-in title (the project's name). */
function titledTerminalApp(base: ReturnType<typeof appById>) {
  const fallback = (v: ViewLike) => base?.viewTitle?.(v) ?? "";
  const viewTitle = (v: ViewLike) => titles?.shownTerminalTitle(v) || fallback(v);
  return {
    viewTitle,
    useViewTitle: (v: ViewLike) => useSyncExternalStore(subscribeTitle, () => viewTitle(v)),
  };
}

/** Replaces the built-in placeholder body of "terminal" with the real views and adds the move hooks. */
export function registerTerminalApp(): () => void {
  const base = appById("terminal");
  const offTitles = followTerminalTitles();
  registerApp({
    multi: true,
    minSize: { w: 320, h: 160 },
    initViewState: () => ({ byRoot: {} }),
    ...base,
    // A split view starts a terminal of its own in the folder of the view it came from.
    onSplit: (state: unknown, source: { id: string }) => ({
      byRoot: { ...(((state as { byRoot?: Record<string, unknown> } | null)?.byRoot ?? {}) as Record<string, unknown>) },
      spawnFrom: source.id,
    }),
    id: "terminal",
    title: "Terminal",
    shortcut: base?.shortcut ?? "⌃`",
    component: TerminalView,
    canvasPreview: TerminalCanvasPreview,
    hooks: async () => (await import("./store")).terminalHooks,
    onProjectClosed: async (root) => (await import("./store")).closeProject(root),
    ...titledTerminalApp(base),
  });
  // Automated checks of the real window read the terminals the way the stage exposes its own store.
  if (typeof navigator !== "undefined" && navigator.webdriver && typeof window !== "undefined") {
    Object.defineProperty(window, "__KIVO_TERMINALS__", {
      configurable: true,
      value: async () => {
        const [store, host, projects, views] = await Promise.all([import("./store"), import("./host"), import("../shell/stores/projects"), import("./views")]);
        return {
          store: store.useTerminals,
          screenText: host.screenText,
          mirrors: host.mirrorsOf,
          termIds: host.termIds,
          projects: projects.useProjects,
          theme: useTheme,
          receivedUnits: store.receivedUnits,
          termBacklog: host.termBacklog,
          afterParsed: host.afterParsed,
          // A plain widget with the same settings and no pipeline: the yardstick of the screen benchmark.
          bareTerminal: host.bareTerminal,
          otherWindowsRefresh: views.otherWindowsRefresh,
        };
      },
    });
  }
  // Terminals follow the interface's scheme; the page applies the scheme's colours right after the store changes.
  // Before the terminal store loads there is no terminal to recolour, and the widgets' code stays unloaded.
  const offTheme = useTheme.subscribe((s, prev) => {
    if (s.resolved === prev.resolved || !terminalStoreLoaded()) return;
    setTimeout(() => void import("./host").then((h) => h.applyScheme(s.resolved)), 0);
  });
  return () => {
    offTheme();
    offTitles();
  };
}

/** The store loads with the first terminal view; before that no terminal runs in this window. */
let store: typeof import("./store") | null = null;
const loadStore = async () => (store ??= await import("./store"));

/**
 * Feeds the Terminal dock badge with this window's tabs. Until the store loads, with the
 * window's first terminal, there is no tab to count, so the badge follows it from then on
 * and does not load it itself.
 */
export async function terminalBadgeSource(): Promise<(push: (tabs: readonly SignalTab[]) => void) => void> {
  return (push) =>
    whenTerminalStoreLoaded(() =>
      void loadStore().then(({ useTerminals }) => {
        const read = (s: ReturnType<typeof useTerminals.getState>) => push(s.order.map((id) => s.tabs[id]).filter((t): t is NonNullable<typeof t> => !!t));
        read(useTerminals.getState());
        useTerminals.subscribe((s, p) => {
          if (s.tabs !== p.tabs || s.order !== p.order) read(s);
        });
      }),
    );
}

function say(text: string | null): void {
  if (text) toast(text, "info");
}

export const terminalArea: AreaModule = {
  id: "terminal",
  install() {
    const offApp = registerTerminalApp();
    const offSlots = provideAll({
      terminalClose: { loaded: () => terminalStoreLoaded() },
      terminalBadgeSource,
      // Agents started in one of these terminals call with its pseudo-terminal; before the
      // store loads no terminal runs in this window.
      callerTerminal: (ptyId) => {
        const tab = Object.values(loadedTerminalState()?.tabs ?? {}).find((t) => t?.ptyId === ptyId);
        return tab ? { id: tab.id, root: tab.root || null, workspace: tab.workspace || null } : null;
      },
      terminalSessions: () => import("./sessions").then((m) => m.terminalSessions),
      terminalBusyPrograms: (filter) => loadStore().then((s) => s.busyPrograms(filter)),
      revealNextAttention: (by) => loadStore().then((s) => s.revealNextAttention(by)),
      markAllRead: () => void loadStore().then((s) => say(s.markAllTerminalsRead())),
    });
    const offActions = contributeAgentActions("terminal", () => import("./actions").then((m) => m.terminalActions()), { provides: ["terminal."] });
    return () => {
      offActions();
      offSlots();
      offApp();
    };
  },
};

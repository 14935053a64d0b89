/** This window's presence reports: its mounted workspaces and what its terminals do in them. */
import { useWorkspaces, workspacesApi } from "./store";
import { allTabs, createReporter, loadSessions, type SessionsSource, type TerminalTab } from "./signals";

/** The workspaces a report covers: the mounted ones, or for a satellite its workspace and those of its terminals. */
export function reportedWorkspaces(tabs: readonly TerminalTab[]): string[] {
  const s = useWorkspaces.getState();
  if (!s.satellite) return [...s.mounted];
  const out: string[] = [];
  if (s.satellite.workspace) out.push(s.satellite.workspace);
  for (const t of tabs) if (t.workspace && !out.includes(t.workspace)) out.push(t.workspace);
  return out;
}

let running: (() => void) | null = null;

/**
 * Starts the report loop once (again only after its stop). The reports are about the
 * terminals: the loop loads the terminal area's sessions first, and without them (no terminal
 * area) it does not start. Answers the stop.
 */
export function startReporting(): () => void {
  if (running) return running;
  let stopped = false;
  let loop: (() => void) | null = null;
  const stop = () => {
    stopped = true;
    loop?.();
    loop = null;
    if (running === stop) running = null;
  };
  running = stop;
  void loadSessions().then((source) => {
    if (!stopped && source) loop = reportLoop(source);
  });
  return stop;
}

/** The running loop over the loaded sessions; answers what stops it. */
function reportLoop(source: SessionsSource): () => void {
  const reporter = createReporter({
    send: (mounted, activity) => workspacesApi().report(mounted, activity),
    mounted: () => [...useWorkspaces.getState().mounted],
    reported: reportedWorkspaces,
    tabs: () => allTabs(source),
    terminals: source,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });
  const idsOf = () =>
    allTabs(source)
      .map((t) => t.id)
      .sort()
      .join("\n");
  let tabIds = idsOf();
  const offTabs = source.subscribe(() => {
    const ids = idsOf();
    if (ids === tabIds) return reporter.changed("status");
    tabIds = ids;
    reporter.changed("tabs");
  });
  const offMounted = useWorkspaces.subscribe((s, p) => {
    if (s.mounted !== p.mounted) reporter.changed("status");
  });
  reporter.changed("status");
  return () => {
    reporter.stop();
    offTabs();
    offMounted();
  };
}

export function stopReportingForTests(): void {
  running?.();
}

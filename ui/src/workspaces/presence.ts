/** This window's presence reports: its mounted workspaces and what its terminals do in them. */
import { useWorkspaces, workspacesApi } from "./store";
import { allTabs, createReporter, loadSessions, onSessionsSource, sessionsIfLoaded, type TerminalTab } from "./signals";

/** Programs that are coding agents, by the name their terminal runs. */
const AGENT_PROGRAMS = /^(claude|codex|opencode|aider|gemini|goose|amp|cursor-agent)\b/i;

export function isAgentProgram(program: string): boolean {
  return AGENT_PROGRAMS.test(program.trim());
}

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
    if (!stopped && source) loop = reportLoop();
  });
  return stop;
}

/** The running loop over the loaded sessions; answers what stops it. */
function reportLoop(): () => void {
  const sessions = () => sessionsIfLoaded();
  const reporter = createReporter({
    send: (mounted, activity) => workspacesApi().report(mounted, activity),
    mounted: () => [...useWorkspaces.getState().mounted],
    reported: reportedWorkspaces,
    tabs: () => allTabs(sessions()),
    isAgent: (p) => sessions()?.isAgent?.(p) ?? isAgentProgram(p),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });
  let tabIds = "";
  const idsNow = () =>
    allTabs(sessions())
      .map((t) => t.id)
      .sort()
      .join("\n");
  let offTabs: (() => void) | null = null;
  // `first`: the loop's start, whose report waits its REPORT_MS like a status change; a source
  // put in place later brings its own terminals, which are reported at once.
  const follow = (first = false) => {
    offTabs?.();
    offTabs = null;
    const source = sessions();
    tabIds = idsNow();
    if (source) {
      offTabs = source.subscribe(() => {
        const ids = idsNow();
        if (ids !== tabIds) {
          tabIds = ids;
          reporter.changed("tabs");
        } else reporter.changed("status");
      });
    }
    reporter.changed(first ? "status" : "tabs");
  };
  const offSource = onSessionsSource(() => follow());
  const offMounted = useWorkspaces.subscribe((s, p) => {
    if (s.mounted !== p.mounted || s.satellite !== p.satellite) reporter.changed("status");
  });
  follow(true);
  return () => {
    reporter.stop();
    offTabs?.();
    offSource();
    offMounted();
  };
}

export function stopReportingForTests(): void {
  running?.();
}

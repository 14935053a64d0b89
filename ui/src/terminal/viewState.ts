/**
 * Which terminal each terminal view shows. A view keeps, per project, the terminal it
 * remembers (`byRoot`) and the terminals the user put into it although another view shows
 * them (`shared`); a view made by splitting another waits (`spawnFrom`) until its own
 * terminal exists. From these records, the terminals of the workspace and the active
 * terminal of each project, one resolution says what every view shows: a terminal goes to
 * one view unless it was explicitly shared into another.
 */
import { useMemo, useSyncExternalStore } from "react";
import { useProjects } from "../shell/stores/projects";
import { useStage, type StageData } from "../shell/stage";
import { viewsOf } from "../shell/stage/tree";
import { switchTo } from "../workspaces";
import { MAX_MIRRORS, focusTerm } from "./host";
import { shownKey, useTerminals } from "./store";

export type TerminalViewState = {
  byRoot?: Record<string, string | null>;
  shared?: string[];
  spawnFrom?: string;
};

export interface TerminalViewSpec {
  id: string;
  root: string | null;
  byRoot: Record<string, string | null>;
  pending: boolean;
  rank: number;
  shared: string[];
}

export interface TerminalResolution {
  selected: Record<string, string | null>;
  shownBy: Record<string, string>;
  viewers: Record<string, string[]>;
}

export type TerminalRole = "primary" | "mirror" | "peek";

const stateOf = (state: unknown): TerminalViewState => (state && typeof state === "object" ? (state as TerminalViewState) : {});
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

/** The terminal views of a workspace on the stage or in the panel (the shown workspace by default), in layout order. */
export function terminalViewSpecs(stage: StageData, activeRoot: string | null, ws?: string): TerminalViewSpec[] {
  const place = ws === undefined || ws === stage.current ? stage : stage.parked[ws];
  if (!place) return [];
  const ids = [...viewsOf(place.tree), ...(place.panel ? [place.panel] : [])];
  const out: TerminalViewSpec[] = [];
  for (const id of new Set(ids)) {
    const v = stage.views[id];
    if (v?.app !== "terminal") continue;
    const st = stateOf(v.state);
    const at = place.mru.indexOf(id);
    out.push({
      id,
      root: v.root ?? activeRoot,
      byRoot: st.byRoot && typeof st.byRoot === "object" ? st.byRoot : {},
      pending: typeof st.spawnFrom === "string",
      rank: at < 0 ? place.mru.length : at,
      shared: strings(st.shared),
    });
  }
  return out;
}

/**
 * Decides what each view shows. `terminals` maps the workspace's terminals to their project,
 * `order` is the terminal order, `active` the active terminal per project.
 */
export function resolveTerminals(
  specs: readonly TerminalViewSpec[],
  terminals: Readonly<Record<string, { root: string }>>,
  order: readonly string[],
  active: Readonly<Record<string, string | null | undefined>>,
): TerminalResolution {
  const selected: Record<string, string | null> = {};
  const viewersOf = new Map<string, Set<string>>();
  const show = (view: string, terminal: string) => {
    selected[view] = terminal;
    if (!viewersOf.has(terminal)) viewersOf.set(terminal, new Set());
    viewersOf.get(terminal)!.add(view);
  };
  const taking = specs.filter((s) => s.root !== null && !s.pending);
  const ofProject = (t: string | null | undefined, root: string | null): t is string => !!t && terminals[t]?.root === root;
  const free = (t: string | null | undefined, root: string | null): t is string => ofProject(t, root) && !viewersOf.has(t);
  // A remembered terminal nobody shows yet, unless it was only shared into this view.
  for (const s of taking) {
    const own = s.byRoot[s.root!];
    if (free(own, s.root) && !s.shared.includes(own)) show(s.id, own);
  }
  // A terminal shared into a view is shown there even though another view shows it too.
  for (const s of taking) {
    if (selected[s.id]) continue;
    const own = s.byRoot[s.root!];
    if (ofProject(own, s.root) && s.shared.includes(own)) show(s.id, own);
  }
  // The rest take the first free terminal of their project, the most recently used view first.
  const rest = taking.filter((s) => !selected[s.id]).sort((a, b) => a.rank - b.rank);
  for (const s of rest) {
    const pick = [active[s.root!], ...order].find((t) => free(t, s.root));
    if (pick) show(s.id, pick);
  }
  for (const s of specs) if (!(s.id in selected)) selected[s.id] = null;
  const position = new Map(specs.map((s, i) => [s.id, i]));
  const viewers: Record<string, string[]> = {};
  const shownBy: Record<string, string> = {};
  for (const [t, set] of viewersOf) {
    viewers[t] = [...set].sort((a, b) => position.get(a)! - position.get(b)!);
    shownBy[t] = viewers[t][0]!;
  }
  return { selected, shownBy, viewers };
}

/**
 * How a view shows a terminal: the view that shows it primarily (or one not among its viewers)
 * holds the terminal itself; of the others, the `mirrors` most recently used get a live mirror,
 * the rest a peek.
 */
export function roleOf(
  resolution: TerminalResolution,
  specs: readonly TerminalViewSpec[],
  view: string,
  terminal: string,
  mirrors: number,
): TerminalRole {
  const viewers = resolution.viewers[terminal] ?? [];
  if (resolution.shownBy[terminal] === view || !viewers.includes(view)) return "primary";
  const rank = new Map(specs.map((s) => [s.id, s.rank]));
  const others = viewers.filter((v) => v !== resolution.shownBy[terminal]).sort((a, b) => (rank.get(a) ?? 0) - (rank.get(b) ?? 0));
  return others.indexOf(view) < mirrors ? "mirror" : "peek";
}

/** The terminals of the workspace this window lists: the shown one, or a satellite window's own. */
function listedTerminals(): { ws: string; terminals: Record<string, { root: string }>; order: string[]; active: Record<string, string | null> } {
  const t = useTerminals.getState();
  const ws = t.workspace;
  const terminals: Record<string, { root: string }> = {};
  for (const id of t.order) {
    const tab = t.tabs[id];
    if (tab && tab.workspace === ws) terminals[id] = { root: tab.root };
  }
  const active: Record<string, string | null> = {};
  for (const { root } of Object.values(terminals)) active[root] = t.shown[shownKey(ws, root)] ?? null;
  return { ws, terminals, order: t.order.filter((id) => terminals[id]), active };
}

// The last resolution and what it was made of: the views render on every change of the
// stores, and most changes (a tab's activity, a view's size) leave these parts alone.
let lastResolution: { inputs: unknown[]; result: TerminalResolution & { specs: TerminalViewSpec[] } } | null = null;

/** The specs and the resolution for the views of the shown workspace. */
export function currentResolution(): TerminalResolution & { specs: TerminalViewSpec[] } {
  const stage = useStage.getState();
  const t = useTerminals.getState();
  const activeRoot = useProjects.getState().activeRoot;
  const inputs = [stage.views, stage.tree, stage.panel, stage.mru, stage.current, stage.parked, activeRoot, t.tabs, t.order, t.shown, t.workspace];
  if (lastResolution && lastResolution.inputs.every((x, i) => x === inputs[i])) return lastResolution.result;
  const specs = terminalViewSpecs(stage, activeRoot);
  const { terminals, order, active } = listedTerminals();
  const result = { ...resolveTerminals(specs, terminals, order, active), specs };
  lastResolution = { inputs, result };
  return result;
}

/** What the resolution gives one view. */
export interface ViewShows {
  /** Whether the view is one of the terminal views of the shown workspace. */
  listed: boolean;
  /** Waiting for the terminal a split starts for it. */
  pending: boolean;
  terminal: string | null;
  role: TerminalRole;
  /** The terminals other views show. */
  elsewhere: string[];
}

/** What a view shows and how: the primary widget, a live mirror (up to `mirrors` of them) or a peek. */
export function viewShows(view: string, mirrors = MAX_MIRRORS): ViewShows {
  const r = currentResolution();
  const spec = r.specs.find((s) => s.id === view);
  if (!spec) return { listed: false, pending: false, terminal: null, role: "primary", elsewhere: [] };
  const terminal = r.selected[view] ?? null;
  const elsewhere = Object.keys(r.viewers).filter((t) => r.viewers[t]!.some((v) => v !== view)).sort();
  return { listed: true, pending: spec.pending, terminal, role: terminal ? roleOf(r, r.specs, view, terminal, mirrors) : "primary", elsewhere };
}

function subscribeResolution(listener: () => void): () => void {
  const off = [useStage.subscribe(listener), useProjects.subscribe(listener), useTerminals.subscribe(listener)];
  return () => off.forEach((f) => f());
}

/** `viewShows` for a component: renders again only when the answer changes. */
export function useViewShows(view: string): ViewShows {
  const key = useSyncExternalStore(subscribeResolution, () => JSON.stringify(viewShows(view)));
  return useMemo(() => JSON.parse(key) as ViewShows, [key]);
}

/** A view's 1-based position among the terminal views, 0 when it is not one of them. */
export function viewNumber(view: string): number {
  const specs = terminalViewSpecs(useStage.getState(), useProjects.getState().activeRoot);
  return specs.findIndex((s) => s.id === view) + 1;
}

/** The state of a new view that shows one terminal. */
export function terminalStateFor(terminal: string): TerminalViewState {
  const root = useTerminals.getState().tabs[terminal]?.root ?? "";
  return { byRoot: { [root]: terminal }, shared: [terminal] };
}

const nextFrame = (fn: () => void) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => fn()) : setTimeout(fn, 16));

/** Brings a view before the user: on the stage the panel closes and another maximized view gives way; else it goes to the panel. */
export function reveal(view: string): void {
  const s = useStage.getState();
  if (!s.views[view]) return;
  if (viewsOf(s.tree).includes(view)) {
    if (s.panel) s.setPanel(null);
    if (s.maximized && s.maximized !== view) s.toggleMaximize(s.maximized);
    useStage.getState().focus(view, { reveal: true });
  } else {
    useStage.getState().toPanel(view);
  }
}

/** The views that show a terminal, the most recently used first. */
function viewersByUse(terminal: string): string[] {
  const r = currentResolution();
  const rank = new Map(r.specs.map((s) => [s.id, s.rank]));
  return [...(r.viewers[terminal] ?? [])].sort((a, b) => rank.get(a)! - rank.get(b)!);
}

/** Remembers a terminal in a view for its project and points the view at that project. */
function remember(view: string, terminal: string, share: boolean): boolean {
  const s = useStage.getState();
  const v = s.views[view];
  const tab = useTerminals.getState().tabs[terminal];
  if (!v || !tab) return false;
  const st = stateOf(v.state);
  const shared = strings(st.shared);
  s.setViewState(view, {
    byRoot: { ...(st.byRoot ?? {}), [tab.root]: terminal },
    ...(share && !shared.includes(terminal) ? { shared: [...shared, terminal] } : {}),
  });
  if (v.root !== tab.root) useStage.getState().setRoot(view, tab.root);
  return true;
}

/**
 * The user works in a view: the terminal it shows becomes the one it remembers for the project,
 * so that a change in the order of recent use does not hand it to another view under the user's hands.
 */
export function keepShown(view: string, terminal: string): void {
  const v = useStage.getState().views[view];
  const tab = useTerminals.getState().tabs[terminal];
  if (!v || !tab || stateOf(v.state).byRoot?.[tab.root] === terminal) return;
  remember(view, terminal, false);
}

/** A terminal of another workspace first makes that workspace shown. */
function inOtherWorkspace(terminal: string, then: () => void): boolean {
  const t = useTerminals.getState();
  const tab = t.tabs[terminal];
  if (!tab || tab.workspace === t.workspace) return false;
  void switchTo(tab.workspace).then((ok) => {
    if (ok && useTerminals.getState().workspace === tab.workspace) then();
  });
  return true;
}

/** The user picks a terminal in a view's strip (or, without a view, in the terminal store). */
export function pickTab(view: string | null, terminal: string): void {
  if (inOtherWorkspace(terminal, () => showTab(terminal))) return;
  if (!view || !useStage.getState().views[view]) {
    useTerminals.getState().select(terminal);
    return;
  }
  const viewers = viewersByUse(terminal);
  if (viewers.length > 0 && !viewers.includes(view)) {
    reveal(viewers[0]!);
    nextFrame(() => focusTerm(terminal));
    return;
  }
  if (!remember(view, terminal, false)) return;
  useTerminals.getState().select(terminal);
  nextFrame(() => focusTerm(terminal));
}

/** Shows a terminal wherever it is best seen, opening the terminal app when no view can show it. */
export function showTab(terminal: string): void {
  if (inOtherWorkspace(terminal, () => showTab(terminal))) return;
  const viewers = viewersByUse(terminal);
  if (viewers.length > 0) {
    reveal(viewers[0]!);
    nextFrame(() => focusTerm(terminal));
    return;
  }
  const s = useStage.getState();
  const onStage = new Set(viewsOf(s.tree));
  const terminalViews = Object.values(s.views).filter((v) => v.app === "terminal");
  const view =
    s.mru.find((id) => onStage.has(id) && s.views[id]?.app === "terminal") ??
    terminalViews.find((v) => onStage.has(v.id))?.id ??
    (s.panel && s.views[s.panel]?.app === "terminal" ? s.panel : null);
  if (view) {
    pickTab(view, terminal);
    reveal(view);
    return;
  }
  useStage.getState().openInPanel("terminal");
  const panel = useStage.getState().panel;
  if (panel && useStage.getState().views[panel]?.app === "terminal") pickTab(panel, terminal);
  else useTerminals.getState().select(terminal);
}

/** Shows a terminal in a view in addition to the view that shows it. */
export function showHereToo(view: string, terminal: string): void {
  if (!remember(view, terminal, true)) return;
  nextFrame(() => focusTerm(terminal));
}

/** Opens a terminal in a new terminal view beside `nextTo` (or the focused view). */
export function openTabInNewView(terminal: string, nextTo?: string | null, side: "left" | "right" | "top" | "bottom" = "right"): string | null {
  const tab = useTerminals.getState().tabs[terminal];
  if (!tab) return null;
  const s = useStage.getState();
  const onStage = new Set(viewsOf(s.tree));
  const target = nextTo && onStage.has(nextTo) ? nextTo : s.focused;
  return s.addView("terminal", { ...(target ? { at: { target, side } } : {}), root: tab.root, state: terminalStateFor(terminal) });
}

/** A terminal dragged from one view to another: a move takes it out of the source view. */
export function tabDropped(terminal: string, from: string, to: string, copy: boolean): void {
  if (copy || from === to) return;
  const s = useStage.getState();
  const source = s.views[from];
  if (source) {
    const st = stateOf(source.state);
    const byRoot = Object.fromEntries(Object.entries(st.byRoot ?? {}).map(([r, t]) => [r, t === terminal ? null : t]));
    s.setViewState(from, { byRoot, shared: strings(st.shared).filter((t) => t !== terminal) });
  }
  const target = useStage.getState().views[to];
  if (target) {
    const shared = strings(stateOf(target.state).shared);
    if (shared.includes(terminal)) useStage.getState().setViewState(to, { shared: shared.filter((t) => t !== terminal) });
  }
}

/**
 * Mounting a workspace in this window: opening its projects, bringing its
 * saved arrangement onto the stage, and switching the shown workspace.
 */
import { lastBoards } from "./window/lastBoards";
import { useProjects } from "./stores/projects";
import { mergeColumns } from "./stage/columns";
import { appNeedsProject, isStageRecord, mruBoards, normalizeArrangement, stageApp, stageEnv, usedInstances, useStage } from "./stage";
import { useWorkspaces, type Arrangement } from "./window/workspaces";
import { peek } from "./slots";
import { viewsOf } from "./stage/tree";
import { ensureCanvas } from "./stage/canvasRuntime";

const canonical = new Map<string, string>();
const failedOpens = new Set<string>();
const inFlight = new Map<string, number>();

export function canonicalOf(path: string): string | null {
  return canonical.get(path) ?? null;
}

export function failedHere(path: string): boolean {
  return failedOpens.has(path);
}

/** Opens a member project for the workspace; a path that failed here before is not retried until the user retries. */
export async function openMember(path: string, id: string): Promise<string | null> {
  if (failedOpens.has(path)) return null;
  const known = canonical.get(path);
  if (known && useProjects.getState().items[known]) return known;
  const root = await useProjects.getState().ensureLoaded(path, { retry: () => void retryMember(path, id) });
  if (root === null) failedOpens.add(path);
  else canonical.set(path, root);
  return root;
}

/** The user's retry of a member that failed to open: forget the failure and join it again. */
export async function retryMember(path: string, id?: string): Promise<void> {
  failedOpens.delete(path);
  const ws = id ?? useWorkspaces.getState().current;
  if (ws) await joinMember(ws, path);
}

export async function joinMember(id: string, path: string): Promise<void> {
  const root = await openMember(path, id);
  if (!root) return;
  const ws = useWorkspaces.getState();
  if (!ws.mounted.includes(id)) return;
  // Only a definition that no longer lists the project keeps it out: without one (the
  // catalogue not read yet, say) the member joins.
  const def = ws.defs[id];
  if (def && !def.projects.includes(path) && !def.projects.includes(root)) return;
  const p = useProjects.getState();
  const shown = p.shownGroup === id;
  await p.addProject(root, { group: id, internal: true, activate: shown && p.activeRoot === null });
}

const opKey = (id: string, root: string) => `${id}\n${root}`;

export function markOp(id: string, root: string): void {
  inFlight.set(opKey(id, root), (inFlight.get(opKey(id, root)) ?? 0) + 1);
}

export function unmarkOp(id: string, root: string): void {
  const n = (inFlight.get(opKey(id, root)) ?? 1) - 1;
  if (n <= 0) inFlight.delete(opKey(id, root));
  else inFlight.set(opKey(id, root), n);
}

export function opInFlight(id: string, root: string): boolean {
  return inFlight.has(opKey(id, root));
}

/**
 * The stage and columns of a stored entry: its own when current, else the entry converted as an
 * old layout (an entry with no layout at all converts to one boards view on the active project).
 * Null only while no conversion is installed. The conversion loads when first needed, so the
 * answer comes later; callers take it before they change any state.
 */
export async function stageOfEntry(entry: Arrangement, activeRoot: string | null): Promise<{ stage: unknown; columns: unknown } | null> {
  if (isStageRecord(entry.stage)) return { stage: entry.stage, columns: entry.columns ?? {} };
  // The workspaces area knows how an old stage layout becomes a current stage.
  const layoutMigration = peek("layoutMigration");
  return layoutMigration ? await layoutMigration(entry, (app) => stageApp(app) !== undefined, activeRoot) : null;
}

/** Mounts a workspace's projects and arrangement in this window, parked. */
export async function mountWorkspace(id: string, entry: Arrangement): Promise<{ saved: boolean }> {
  const paths = Array.isArray(entry.workspaces) ? entry.workspaces.filter((p): p is string => typeof p === "string") : [];
  // Every member opens at the same time: a workspace of many projects waits for its slowest
  // one, not for all of them in turn. The order stays the members' own, whatever opens first.
  const opened = await Promise.all(paths.map((path) => openMember(path, id)));
  const roots: string[] = [];
  for (const root of opened) if (root && !roots.includes(root)) roots.push(root);
  const active = typeof entry.activeRoot === "string" && roots.includes(entry.activeRoot) ? entry.activeRoot : (roots[0] ?? null);
  // Taken before anything changes, so that the steps below run with no wait between them.
  const taken = await stageOfEntry(entry, active);
  const p = useProjects.getState();
  if (p.shownGroup !== id) p.park(id, { order: roots, activeRoot: active });
  else useProjects.setState({ order: roots, activeRoot: active });

  const saved = isStageRecord(entry.stage);
  const s = useStage.getState();
  const existing: Record<string, { app: string }> = {};
  // The window's first boards view belongs to no workspace yet; mounting takes it over
  // (see mountArrangement), so its id is free for the workspace's own first board.
  for (const v of Object.values(s.views)) {
    if (s.viewWs[v.id] === "" && v.app === "boards") continue;
    existing[v.id] = { app: v.app };
  }
  const arr = normalizeArrangement(taken?.stage ?? null, taken?.columns ?? entry.columns ?? {}, {
    opened: roots,
    existing,
    known: (app) => stageApp(app) !== undefined,
    multi: (app) => stageApp(app)?.multi === true,
    // A view id this window gave out before stays retired, even when that view has closed.
    used: usedInstances,
  });
  mergeColumns(arr.columns as Parameters<typeof mergeColumns>[0]);
  if (id !== s.current) {
    useStage.getState().mountArrangement(id, arr);
    // The last board per project comes with the arrangement and is shown when the workspace is.
    lastBoards.park(id, entry.lastBoard);
  } else {
    // The workspace is already the shown one (the window's first mount): its saved map is shown at once.
    lastBoards.show(entry.lastBoard);
  }
  // A boards view on a project but without a board shows the board last shown of that project
  // in this workspace, as a parked one's map holds it.
  const after = useStage.getState();
  const boardsViews = Object.values(after.views).filter((v) => v.app === "boards" && after.viewWs[v.id] === id).map((v) => v.id);
  lastBoards.showLast(boardsViews, id === after.current ? null : id);
  const ws = useWorkspaces.getState();
  if (!ws.mounted.includes(id)) useWorkspaces.setState({ mounted: [...ws.mounted, id] });
  return { saved };
}

/** Shows a mounted workspace in this window. */
export function showMounted(id: string): void {
  const ws = useWorkspaces.getState();
  const p = useProjects.getState();
  if (p.shownGroup !== id) p.swapGroups(p.shownGroup || null, id);
  const from = useStage.getState().current;
  if (from !== id) {
    useStage.getState().swapTo(id);
    lastBoards.swap(from, id);
  }
  useWorkspaces.setState({ current: id, mounted: [id, ...ws.mounted.filter((m) => m !== id)] });
  enterShown();
}

/**
 * The boards pane that keys and board commands reach: the focused view's when it is a boards
 * view, else the boards view used last on the stage, else the shown workspace's first one.
 * Without a boards view no pane is active, so that no command reaches a view not shown.
 */
export function focusBoardsPane(): void {
  const s = useStage.getState();
  const pane = s.views[s.focused]?.app === "boards" ? s.focused : mruBoards(s);
  if (!pane) stageEnv.setActivePane("");
  else if (stageEnv.activePane() !== pane) stageEnv.setActivePane(pane);
}

/** After a switch: back to the saved scroll, the boards pane settled, and views needing a project retarget to the active one. */
export function enterShown(): void {
  const s = useStage.getState();
  s.scrollTo(s.scroll);
  focusBoardsPane();
  const { activeRoot, order } = useProjects.getState();
  if (activeRoot && order.includes(activeRoot)) {
    // A view on the stage that works on a project but has none, or one that closed, follows the
    // active project again; hidden and panel views are retargeted when they are shown.
    const lost = viewsOf(s.tree).some((id) => {
      const v = s.views[id];
      return !!v && !v.pinned && appNeedsProject(stageApp(v.app)) && (v.root === null || !order.includes(v.root));
    });
    if (lost) useProjects.getState().activate(activeRoot);
  }
  // A workspace arranged in the free layout comes back to it with the layout's own bookkeeping,
  // its data made whole for the views. The window's first workspace is shown before the stage
  // is drawn, so this asks the runtime itself rather than a hook the stage has yet to install.
  if (useStage.getState().mode === "canvas") ensureCanvas();
}

/** Forgets the opens of this window; for tests. */
export function resetMountForTests(): void {
  canonical.clear();
  failedOpens.clear();
  inFlight.clear();
}

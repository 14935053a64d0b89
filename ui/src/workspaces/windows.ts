/**
 * Moving work between windows: one view detached into a window of its own (a
 * satellite) and sent back when that window closes, and the window messages
 * that carry views and projects between windows.
 */
import { currentWindowLabel, inDesktopShell, loadShellEvents, loadShellWindow } from "../native";
import { boardWindowInit, flushOpenDocuments, openInNewWindow, openProjectInNewWindow, peekHook } from "../shell/commands";
import { useProjects } from "../shell/stores/projects";
import { leaveStage, stageApp, stageViewIds, useStage } from "../shell/stage";
import { errorText, toast } from "../shell/stores/ui";
import { forgetWindow, SEPARATE_WINDOWS_TEXT, windowsApi } from "../shell/window/close";
import { DETACHED_KEY, detachedFrom, detachedTable, ensureShown, mountWorkspaceParked, useWorkspaces } from "./store";
import { appById, appHooks, listApps, type Transfer, type TransferHooks } from "../shell/apps/registry";
import { allTabs, loadSessions } from "./signals";
import { settled } from "./switcher";
import { settled as catalogSettled } from "./sync";
import { removeProjectFromShown } from "./actions";
import { provideAll } from "../shell/slots";
import { updateWindowTitle } from "../shell/window/title";

export const MESSAGE_EVENT = "window:message";
export const RETURN_VIEW = "kivo:return-view";
export const RETURN_REST = "kivo:return-rest";
export const REVEAL_TERMINAL = "kivo:reveal-terminal";
export const PROJECT_DROP = "kivo:project-drop";
export const PROJECT_DROP_ACK = "kivo:project-drop-ack";
/** A window answers a project drop within this time, or the sender opens a new window. */
export const DROP_ACK_MS = 1_500;
export const DROP_ACK_SLACK_MS = 500;

export interface ViewRecord {
  app: string;
  root: string | null;
  state: Record<string, unknown>;
  from: string;
  workspace?: string | null;
  hidden?: { at?: number };
  carried?: unknown;
}

export type { Transfer, TransferHooks };

/** An app's transfer hooks, loaded with the app's own code; none for apps without them. */
const hooksOf = (app: string): Promise<TransferHooks | null> => appHooks(app);

/** The state a view takes in this window: what the app makes of a carried value, else the record's own. */
async function adoptedState(view: ViewRecord): Promise<Record<string, unknown>> {
  const own = view.state && typeof view.state === "object" ? view.state : {};
  if (view.carried === undefined) return own;
  const hooks = await hooksOf(view.app);
  try {
    const state = await hooks?.adopt?.(view, view.carried);
    return state && typeof state === "object" ? (state as Record<string, unknown>) : own;
  } catch (failure) {
    console.warn("a moved view's state was not taken over", failure);
    return own;
  }
}


function writeDetached(table: Record<string, unknown>): void {
  try {
    localStorage.setItem(DETACHED_KEY, JSON.stringify(table));
  } catch {
    // A full or unavailable storage only loses the hint; the window session still knows.
  }
}


export function cannotDetach(): string | null {
  return inDesktopShell ? null : SEPARATE_WINDOWS_TEXT;
}

const copy = <T>(v: T): T => (v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T));

/** Moves a view into a new satellite window; answers the new window's label or null. */
export async function detachView(viewId: string | null, at?: { x: number; y: number }, sendBack = false): Promise<string | null> {
  // Through the window's control and its key, a window that holds a detached view sends it
  // back instead: closing it returns the view.
  if (sendBack && detachedFrom() !== null) {
    await returnAndClose();
    return null;
  }
  const s = useStage.getState();
  const view = viewId ? s.views[viewId] : undefined;
  if (!view) return null;
  const reason = cannotDetach();
  if (reason) {
    toast(reason, "info");
    return null;
  }
  // A board goes the way a moved board goes: saved, opened in the new window, and let go of
  // here, so that one window edits it. The move takes the board in focus: this view's.
  if (view.app === "boards") {
    if (stageViewIds(s).includes(view.id) && s.focused !== view.id) s.focus(view.id);
    return moveBoardToNewWindow(view.id, at);
  }
  // What the view shows is on disk before another window opens it.
  await flushOpenDocuments();
  const record: ViewRecord = { app: view.app, root: view.root ?? null, state: copy(view.state ?? {}), from: currentWindowLabel() };
  let transfer: Transfer | null = null;
  try {
    transfer = (await (await hooksOf(view.app))?.transfer?.({ app: view.app, root: record.root, state: record.state })) ?? null;
  } catch (failure) {
    toast(errorText(failure), "info");
    return null;
  }
  if (transfer && transfer.carried !== undefined) record.carried = transfer.carried;
  let label: string;
  try {
    label = await windowsApi.create({
      init: { projects: record.root ? [record.root] : [], activeRoot: record.root, view: record },
      x: at?.x ?? null,
      y: at?.y ?? null,
    });
  } catch (failure) {
    transfer?.cancelled?.();
    toast(`Couldn't open a window: ${errorText(failure)}`, "error");
    return null;
  }
  transfer?.moved(label);
  letMovedViewGo(view.id);
  return label;
}

/**
 * Drops a view that another window took over. It lives on there: here it only goes. Deleting it
 * would count it as closed (the browser closes a closed view's tabs), drop its columns and hide
 * a panel view on the way; closing it from the stage deletes a view of an app with several
 * views, so it only leaves the stage, kept, before it is let go.
 */
export function letMovedViewGo(id: string): void {
  const stage = useStage.getState();
  if (!stage.views[id]) return;
  const ws = stage.viewWs[id];
  if (ws !== undefined && ws !== stage.current && stage.parked[ws]) stage.forgetView(id, true);
  else {
    if (stageViewIds(stage).includes(id)) useStage.setState(leaveStage(stage, id, true));
    useStage.getState().releaseView(id);
  }
}

/** In a window opened for a detached view: puts the view on the stage and remembers where it came from. */
export async function openDetachedView(view: ViewRecord): Promise<void> {
  if (!view || typeof view.app !== "string" || !stageApp(view.app)) return;
  writeDetached({ ...detachedTable(), [currentWindowLabel()]: view.from });
  // The request already opened a board view's board.
  if (view.app === "boards") return;
  placeDetached(view, await adoptedState(view));
}

/** A detached view takes the place of the window's focused view, else goes beside it, and is shown. */
function placeDetached(view: ViewRecord, state: Record<string, unknown>): void {
  const before = new Set(Object.keys(useStage.getState().views));
  const s = useStage.getState();
  const id =
    s.dropApp(view.app, { target: s.focused, side: "center" }, { root: view.root, state }) ??
    useStage.getState().addView(view.app, { root: view.root, state });
  if (!id) return;
  // A view the window already had (a single-instance app) takes the state the view carried.
  if (before.has(id)) useStage.getState().setViewState(id, state);
  useStage.getState().focus(id, { reveal: true });
}

/**
 * A returned view for the shown workspace: onto the stage first (a single-instance app's view the
 * window already has is taken up and brought onto the stage, keeping its own state), else into
 * the panel for apps with many instances, else opened the app's own way (boards excepted).
 */
function placeOnStage(view: ViewRecord, state: Record<string, unknown>): void {
  const multi = !!stageApp(view.app)?.multi;
  let id = useStage.getState().addView(view.app, { root: view.root, state });
  if (!id && multi) id = useStage.getState().addPanelView(view.app, { root: view.root, state });
  if (!id && view.app !== "boards") {
    useStage.getState().openApp(view.app);
    const s = useStage.getState();
    id = s.panel && s.views[s.panel]?.app === view.app ? s.panel : null;
  }
  if (!id) return;
  if (multi) useStage.getState().setViewState(id, state);
  if (stageViewIds(useStage.getState()).includes(id)) useStage.getState().focus(id, { reveal: true });
}

/**
 * Takes a view another window sent back. A view of a workspace parked here
 * goes back into that workspace, off the stage; anything else lands on the
 * stage of the shown workspace.
 */
export async function acceptReturnedView(view: ViewRecord): Promise<void> {
  if (!view || typeof view.app !== "string" || !stageApp(view.app)) return;
  const state = await adoptedState(view);
  const multi = !!stageApp(view.app)?.multi;
  const ws = useWorkspaces.getState();
  const target = typeof view.workspace === "string" ? view.workspace : null;
  if (target && target !== ws.current && ws.defs[target] && !ws.satellite && (await mountWorkspaceParked(target))) {
    const hiddenAt = view.hidden ? (typeof view.hidden.at === "number" ? view.hidden.at : Date.now()) : null;
    const id = useStage.getState().addParkedView(view.app, target, { root: view.root, state, panel: hiddenAt === null });
    if (id) {
      const s = useStage.getState();
      if (multi) s.setViewState(id, state);
      if (hiddenAt !== null && s.views[id]) useStage.setState({ views: { ...s.views, [id]: { ...s.views[id]!, hiddenAt } } });
      return;
    }
  }
  if (view.hidden && multi && view.app !== "boards") {
    const at = typeof view.hidden.at === "number" ? view.hidden.at : Date.now();
    if (useStage.getState().addHiddenView(view.app, { root: view.root, state, hiddenAt: at })) return;
  }
  placeOnStage(view, state);
}

/** Takes back the rest of an app's state (for terminals: the sessions that had no view). */
export async function acceptReturnedRest(app: string, carried: unknown): Promise<void> {
  try {
    await (await hooksOf(app))?.adoptRest?.(carried);
  } catch (failure) {
    console.warn("returned state not taken over", app, failure);
  }
}

async function targetWindow(): Promise<string | null> {
  const from = detachedFrom();
  const me = currentWindowLabel();
  let labels: string[] = [];
  try {
    labels = (await windowsApi.list()).map((w) => w.label).filter((l) => l !== me);
  } catch {
    return null;
  }
  if (from && labels.includes(from)) return from;
  if (me !== "main" && labels.includes("main")) return "main";
  return labels[0] ?? null;
}

export const NO_WINDOW_TO_RETURN_TO = "There is no other window to return to";

/** Sends this window's views back and closes it; with no window to take them, says so and stays. */
export async function returnAndClose(): Promise<void> {
  if (!(await returnViews())) {
    toast(NO_WINDOW_TO_RETURN_TO, "info");
    return;
  }
  await forgetWindow();
  await (await loadShellWindow()).destroy();
}

/** Sends this window's views back to the window they came from; true when sent. */
export async function returnViews(): Promise<boolean> {
  if (!inDesktopShell || detachedFrom() === null) return false;
  const target = await targetWindow();
  if (!target) return false;
  await flushOpenDocuments();
  const s = useStage.getState();
  const onStage = stageViewIds(s);
  const ids = [...onStage];
  if (s.panel && !ids.includes(s.panel)) ids.push(s.panel);
  const ws = useWorkspaces.getState();
  const workspace = ws.satellite?.workspace ?? ws.current ?? null;
  // Hidden views worth keeping: multi-view apps other than boards, of the shown workspace, that hold something.
  for (const v of Object.values(s.views)) {
    if (ids.includes(v.id) || v.app === "boards" || !stageApp(v.app)?.multi) continue;
    if (s.viewWs[v.id] !== undefined && s.viewWs[v.id] !== s.current) continue;
    if (isPristine(v)) continue;
    ids.push(v.id);
  }
  const views = ids.map((id) => s.views[id]).filter((v) => v !== undefined);
  // A boards view only came along to hold the window; it need not go back when views of
  // other apps do. Boards views alone all go back.
  const sent = views.some((v) => v.app !== "boards") ? views.filter((v) => v.app !== "boards") : views;
  const send = (payload: unknown) => windowsApi.send(target, payload).catch(() => undefined);
  for (const v of sent) {
    const record: ViewRecord = { app: v.app, root: v.root ?? null, state: copy(v.state ?? {}), from: currentWindowLabel(), workspace };
    if (!onStage.includes(v.id) && v.id !== s.panel) record.hidden = typeof v.hiddenAt === "number" ? { at: v.hiddenAt } : {};
    let transfer: Transfer | null = null;
    try {
      transfer = (await (await hooksOf(v.app))?.transfer?.({ app: v.app, root: record.root, state: record.state })) ?? null;
    } catch {
      continue;
    }
    if (transfer && transfer.carried !== undefined) record.carried = transfer.carried;
    transfer?.moved(target);
    await send({ type: RETURN_VIEW, view: record });
  }
  // Every app with hooks hands back what it still carries, also one with no view here: a
  // terminal session opened in this window lives on without a terminal view on its stage.
  const apps = listApps().filter((a) => a.hooks).map((a) => a.id);
  for (const app of apps) {
    const hooks = await hooksOf(app);
    if (!hooks?.rest) continue;
    let rest: Transfer | null | undefined = null;
    try {
      rest = await hooks.rest();
    } catch {
      rest = null;
    }
    if (!rest || rest.carried === undefined || rest.carried === null) continue;
    rest.moved(target);
    await send({ type: RETURN_REST, app, carried: rest.carried });
  }
  const table = detachedTable();
  delete table[currentWindowLabel()];
  writeDetached(table);
  return true;
}

/** Whether a view holds nothing worth sending back. */
function isPristine(v: { app: string; state?: unknown }): boolean {
  try {
    return appById(v.app)?.isPristine?.(v.state) ?? false;
  } catch {
    return false;
  }
}

/** Asks another window to show one of its terminals (by the terminal's session id). */
export async function revealTerminalIn(label: string, pty: string): Promise<void> {
  await windowsApi.focus(label).catch(() => undefined);
  await windowsApi.send(label, { type: REVEAL_TERMINAL, pty });
}

/** Shows the terminal of a session here, bringing its workspace on stage first. */
export async function revealTerminalHere(pty: string): Promise<boolean> {
  const source = await loadSessions();
  const tab = allTabs(source).find((t) => t.ptyId === pty);
  if (!source || !tab) return false;
  if (!(await ensureShown(tab.workspace ?? ""))) return false;
  source.reveal(tab);
  return true;
}

let listeningForReturns = false;
let listening = false;
const dropWaits = new Map<string, (accepted: boolean) => void>();

/** Takes back the views another window returns to this one, and the rest of their apps' state. */
export async function handleReturningView(payload: unknown): Promise<void> {
  if (!payload || typeof payload !== "object") return;
  const m = payload as Record<string, unknown>;
  if (m.type === RETURN_VIEW) await acceptReturnedView(m.view as ViewRecord);
  else if (m.type === RETURN_REST && typeof m.app === "string") await acceptReturnedRest(m.app, m.carried);
}

export async function listenForReturningViews(): Promise<void> {
  if (listeningForReturns || !inDesktopShell) return;
  listeningForReturns = true;
  try {
    const events = await loadShellEvents();
    await events.listen(MESSAGE_EVENT, (e: { payload?: unknown }) => void handleReturningView(e.payload));
  } catch {
    listeningForReturns = false;
  }
}

/** Answers the projects other windows drop on this one and their requests to reveal a terminal. */
export async function handleWindowMessage(payload: unknown): Promise<void> {
  if (!payload || typeof payload !== "object") return;
  const m = payload as Record<string, unknown>;
  if (m.type === REVEAL_TERMINAL && typeof m.pty === "string" && m.pty !== "") await revealTerminalHere(m.pty);
  else if (m.type === PROJECT_DROP_ACK && typeof m.drop === "string") {
    dropWaits.get(m.drop)?.(m.accepted === true);
  } else if (m.type === PROJECT_DROP && typeof m.root === "string" && m.root !== "") {
    const accepted = useWorkspaces.getState().satellite === null && !(typeof m.deadline === "number" && Date.now() > m.deadline);
    if (typeof m.from === "string" && typeof m.drop === "string")
      await windowsApi.send(m.from, { type: PROJECT_DROP_ACK, drop: m.drop, accepted }).catch(() => undefined);
    if (!accepted) return;
    await settled();
    await catalogSettled();
    const p = useProjects.getState();
    if (p.order.includes(m.root)) p.activate(m.root);
    else await p.addProject(m.root);
  }
}

export async function listenForWindowMessages(): Promise<void> {
  if (listening || !inDesktopShell) return;
  listening = true;
  try {
    const events = await loadShellEvents();
    await events.listen(MESSAGE_EVENT, (e: { payload?: unknown }) => void handleWindowMessage(e.payload));
  } catch {
    listening = false;
  }
}

/** Moves a boards pane (the active one by default) into a new window; answers the new label or null. */
export async function moveBoardToNewWindow(pane?: string, at?: { x: number; y: number }): Promise<string | null> {
  const shown = peekHook("shownBoard")?.() ?? null;
  const target = pane ?? shown?.pane;
  if (!target) return null;
  // A named view moves with what its own pane shows: a project without a board moves too, and
  // the new window opens on that project with no board.
  const from = pane ? (peekHook("boardPane")?.(pane) ?? null) : shown;
  if (!from?.root) return null;
  await flushOpenDocuments();
  const label = await openInNewWindow(boardWindowInit(from.root, from.board || null, from.trail), at);
  if (!label) return null;
  useStage.getState().closeView(target);
  // The only Boards view of a window stays: it lets go of the board, so that one window edits it.
  const after = peekHook("shownBoard")?.() ?? null;
  if (from.board && useStage.getState().views[target] && after?.pane === target && after.root === from.root && after.board === from.board) peekHook("leaveBoard")?.(target);
  return label;
}

/** The window operations this area answers for the shell and the other areas; answers their removal. */
export function provideWindowSlots(): () => void {
  const off = provideAll({
    detachView: (id, opts) => detachView(id, undefined, opts?.sendBack === true),
    moveBoardToNewWindow: (pane, at) => moveBoardToNewWindow(pane, at),
    satellite: () => {
      const s = useWorkspaces.getState();
      if (!s.satellite) return null;
      const id = s.satellite.workspace;
      return { workspace: id, name: id ? (s.defs[id]?.name ?? null) : null };
    },
    shownWorkspace: () => useWorkspaces.getState().current,
    detachedReturn: () => returnViews(),
    removeProjectFromShown: (root, withdraw) => removeProjectFromShown(root, withdraw),
    // The title names the shown workspace only when there is more than one.
    workspaceTitle: () => {
      const s = useWorkspaces.getState();
      const id = s.current ?? s.satellite?.workspace ?? null;
      return id && s.order.length > 1 ? (s.defs[id]?.name ?? null) : null;
    },
  });
  const offTitle = useWorkspaces.subscribe((s, p) => {
    if (s.defs !== p.defs || s.current !== p.current || s.order !== p.order) updateWindowTitle();
  });
  return () => {
    offTitle();
    off();
  };
}

/** The view an init request carries, detached from another window: it goes on this window's stage. */
export async function openRequestedView(view: unknown): Promise<void> {
  const v = view as ViewRecord | null;
  if (v && typeof v === "object" && typeof v.app === "string") await openDetachedView(v);
}

export function dropWaitFor(drop: string): Promise<boolean> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      dropWaits.delete(drop);
      resolve(false);
    }, DROP_ACK_MS + DROP_ACK_SLACK_MS);
    dropWaits.set(drop, (accepted) => {
      clearTimeout(timer);
      dropWaits.delete(drop);
      resolve(accepted);
    });
  });
}

let dropCounter = 0;

/**
 * Hands a project dragged out of this window to the window under the pointer;
 * with no regular window there (or no answer in time) the project opens in a
 * new window. Answers the label of the window that took it, else null.
 */
export async function dropProjectOutside(root: string, point: { screenX: number; screenY: number }): Promise<string | null> {
  let target: string | null = null;
  if (inDesktopShell) {
    try {
      target = await windowsApi.at(point.screenX, point.screenY);
    } catch {
      target = null;
    }
  }
  const me = currentWindowLabel();
  if (target && target !== me && !useWorkspaces.getState().presence[target]?.satellite) {
    dropCounter += 1;
    const drop = `${me}:${dropCounter}`;
    const answer = dropWaitFor(drop);
    try {
      await windowsApi.send(target, { type: PROJECT_DROP, root, from: me, drop, deadline: Date.now() + DROP_ACK_MS });
      if (await answer) {
        await windowsApi.focus(target).catch(() => undefined);
        return target;
      }
    } catch {
      // Falls through to a new window.
    }
  }
  await openProjectInNewWindow(root, { x: point.screenX - 120, y: point.screenY - 20 });
  return null;
}

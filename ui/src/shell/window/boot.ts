/**
 * A window's boot from the interface's side: ask the back end why the window
 * was opened, show this window's workspace with its projects and arrangement,
 * open what the request names, then keep the session saved.
 */
import { currentWindowLabel, inDesktopShell, takeEarly } from "../../native";
import { mark } from "../perf";
import { showBoardInWindow, useProjects } from "../stores/projects";
import { restoreSatellite } from "./satellite";
import { parkedSnapshots, persister, windowSnapshot } from "./session";
import { restoreWidths } from "../stage/columns";
import { useSettings } from "../stores/settings";
import { useStage } from "../stage";
import { windowBox } from "../stage/layout";
import { viewportSized } from "./viewport";
import { startWindowTitle } from "./title";
import { mountWorkspace, showMounted } from "../workspaceMount";
import { windowsApi } from "./close";
import { type Arrangement, detachedTable, listenForCatalogChanges, loadSessionDocs, placeWindow, seedPersisterWith, type SessionDocs, useWorkspaces } from "./workspaces";
import { peek } from "../slots";

export interface InitRequest {
  projects?: string[];
  workspaces?: string[];
  focus?: string | null;
  activeRoot?: string | null;
  board?: { root: string; board: string } | null;
  view?: { from?: string } | null;
  workspace?: string | null;
}

let booted: Promise<void> | null = null;
let bootRequest: InitRequest | null = null;
type DetachedViewOpener = (view: NonNullable<InitRequest["view"]>) => Promise<void> | void;
let detachedViewOpener: DetachedViewOpener | null = null;

/** The workspaces area puts a view detached from another window on this window's stage. */
export function setDetachedViewOpener(open: DetachedViewOpener | null): void {
  detachedViewOpener = open;
}

/** The project roots an init request names: its `projects`, else the older `workspaces`, else none. */
export function initProjects(request: InitRequest): string[] {
  const list = Array.isArray(request.projects) ? request.projects : Array.isArray(request.workspaces) ? request.workspaces : [];
  return list.filter((p): p is string => typeof p === "string");
}

/** The request this window was opened with, once the boot has read it. */
export function windowInitRequest(): InitRequest | null {
  return bootRequest;
}

/** The project a fresh session starts from: the last one used, else the first recent one. */
function legacyRoot(): string | null {
  const s = useSettings.getState().settings as unknown as { lastWorkspace?: unknown; recentProjects: string[] };
  return typeof s.lastWorkspace === "string" ? s.lastWorkspace : (s.recentProjects[0] ?? null);
}

/** A window whose arrangement held no saved stage starts in the stage mode the user chose for new windows. */
function startInNewWindowMode(saved: boolean): void {
  if (!saved && useSettings.getState().settings.stage?.newWindowMode === "scroll") useStage.getState().setMode("scroll");
}

/** Places this window and brings back what it shows: its workspace, or the views detached into it. */
export async function placeAndMount(label: string, request: InitRequest | null): Promise<SessionDocs> {
  const detached = detachedTable();
  const docs = await loadSessionDocs(label, { detached, legacyRoot: legacyRoot() });
  const from = request ? (request.view?.from ?? null) : typeof detached[label] === "string" ? (detached[label] as string) : null;
  // The placement tells the session persister what the session already holds for this window.
  seedPersisterWith((seed) => persister.seed(seed));
  const placed = await placeWindow(label, docs, { satelliteFrom: from, want: request?.workspace ?? null });
  if ("workspace" in placed) {
    restoreWidths(placed.entry.appWidths);
    await mountPlaced(placed.workspace, placed.entry);
  } else if (!request && placed.satellite) {
    startInNewWindowMode(await restoreSatellite(placed.satellite));
  } else {
    // A window opened with a request (a view detached into it) brings back no stage of its own.
    startInNewWindowMode(false);
  }
  return docs;
}

/**
 * Mounts and shows the workspace placed in this window. Projects opened before
 * it was shown (they sit in the unnamed group) are added to it without being
 * activated: the workspace's own active project is the one it comes up with.
 */
export async function mountPlaced(id: string, entry: Arrangement): Promise<void> {
  const { saved } = await mountWorkspace(id, entry);
  const early = useProjects.getState();
  const noted = early.shownGroup === "" ? [...early.order] : [];
  // The dock and the links work while the window boots: a view opened meanwhile (Settings from
  // a link, an app from the dock) is the panel of the empty workspace, whose placement the
  // restored one replaces; without this it would be gone. It is what the user asked for last,
  // so the workspace shows it.
  const before = useStage.getState();
  const opened = before.current === "" ? before.panel : null;
  showMounted(id);
  const after = useStage.getState();
  if (opened && after.views[opened] && after.panel !== opened) after.setPanel(opened);
  startInNewWindowMode(saved);
  // Joining again reports the membership to the workspace; one the workspace opened itself is there already.
  for (const root of noted) {
    if (!useProjects.getState().order.includes(root)) await useProjects.getState().addProject(root, { group: id, activate: false });
  }
}

/**
 * Opens what the window's init request names: its projects (none activated on the way), then
 * the root it asks for first made active, its board shown, its detached view placed.
 */
export async function applyInitRequest(request: InitRequest): Promise<void> {
  const store = useProjects.getState();
  const asked = initProjects(request);
  for (const p of asked) await store.addProject(p, { activate: false });
  // The root the request names first is the one asked for; when it did not open, no other is
  // made active in its place.
  const want = [request.focus, request.activeRoot, request.board?.root, asked[0]].find((r): r is string => typeof r === "string");
  if (want && useProjects.getState().order.includes(want)) useProjects.getState().activate(want);
  // A window opened for one board shows that board; the window's start is no step the user
  // could go back to.
  const board = request.board;
  if (board && typeof board.root === "string" && typeof board.board === "string" && useProjects.getState().order.includes(board.root))
    showBoardInWindow(board.root, board.board, { history: false });
  // A view detached from another window is on the stage before the session is first saved.
  const view = request.view;
  if (view && typeof view === "object") await detachedViewOpener?.(view);
}

export function bootWindow(): Promise<void> {
  booted ??= (async () => {
    // The session is arranged in the window's own size, never in the view's start-up pixel.
    await viewportSized();
    useStage.getState().setBox(windowBox());
    const label = currentWindowLabel();
    let request: InitRequest | null = null;
    if (inDesktopShell) {
      try {
        request = await (takeEarly<InitRequest | null>("window_init") ?? (windowsApi.init() as Promise<InitRequest | null>));
      } catch {
        request = null;
      }
    }
    bootRequest = request;
    const docs = await placeAndMount(label, request);
    if (request) await applyInitRequest(request);
    else if (inDesktopShell && label === "main") {
      // The first window brings back the other windows of the last session.
      // All at once: each opening waits for its own window, not for the others.
      const others = Object.keys(docs.session?.windows ?? {}).filter((other) => other !== label);
      await Promise.all(others.map((other) => windowsApi.create({ label: other, focus: false }).catch(() => undefined)));
    }
    if (!useWorkspaces.getState().satellite) persister.start(windowSnapshot, parkedSnapshots);
    else persister.start(windowSnapshot);
    startWindowTitle();
    // Scratch buffers follow the other windows from now on; nothing waits for them.
    void peek("unsavedBuffers")?.load();
    mark("session-restored");
    void listenForCatalogChanges();
    // Presence reports, returning views and the other windows' messages.
    peek("afterBoot")?.();
  })();
  return booted;
}

type BootEnd = { failed: false } | { failed: true; failure: unknown };
let bootRun: Promise<BootEnd> | null = null;

/**
 * The window's boot and the work that follows it, once per page, run by the root's effect after
 * its first render: the settings, the dock's web apps of the last run (so that their entries
 * exist before the workspace mounts), this window's workspace, then what follows it.
 */
export function bootAndFollow(): Promise<BootEnd> {
  bootRun ??= (async (): Promise<BootEnd> => {
    await useSettings.getState().load();
    try {
      peek("registerCachedWebApps")?.();
    } catch {
      // The dock takes the web apps from the back end's list instead.
    }
    try {
      await bootWindow();
      return { failed: false };
    } catch (failure) {
      return { failed: true, failure };
    }
  })();
  return bootRun;
}

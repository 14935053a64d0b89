/**
 * A window's boot from the interface's side: ask the back end why the window
 * was opened, show this window's workspace with its projects and arrangement,
 * open what the request names, then keep the session saved.
 */
import { currentWindowLabel, inDesktopShell, invokeCommand } from "../native";
import { mark } from "./perf";
import { useProjects } from "./projects";
import { restoreSatellite } from "./satellite";
import { parkedSnapshots, persister, windowSnapshot } from "./session";
import { restoreWidths } from "./stage/columns";
import { useSettings } from "./settings";
import { useStage } from "./stage";
import { startWindowTitle } from "./title";
import { loadUntitled } from "./untitled";
import { mountWorkspace, showMounted } from "./workspaceMount";
import { nativeWindows } from "./windowClose";
import { detachedTable, listenForCatalogChanges, loadSessionDocs, placeWindow, useWorkspaces, type SessionDocs } from "./workspaces";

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

/** The request this window was opened with, once the boot has read it. */
export function windowInitRequest(): InitRequest | null {
  return bootRequest;
}

/** The project a fresh session starts from: the last one used, else the first recent one. */
function legacyRoot(): string | null {
  const s = useSettings.getState().settings as unknown as { lastWorkspace?: unknown; recentProjects: string[] };
  return typeof s.lastWorkspace === "string" ? s.lastWorkspace : (s.recentProjects[0] ?? null);
}

async function placeAndMount(label: string, request: InitRequest | null): Promise<SessionDocs> {
  const detached = detachedTable();
  const docs = await loadSessionDocs(label, { detached, legacyRoot: legacyRoot() });
  const from = request ? (request.view?.from ?? null) : typeof detached[label] === "string" ? (detached[label] as string) : null;
  const placed = await placeWindow(label, docs, { satelliteFrom: from, want: request?.workspace ?? null });
  if ("workspace" in placed) {
    // Projects opened before the workspace mounted join it without taking the focus.
    const before = [...useProjects.getState().order];
    restoreWidths(placed.entry.appWidths);
    const { saved } = await mountWorkspace(placed.workspace, placed.entry);
    showMounted(placed.workspace);
    if (!saved && useSettings.getState().settings.stage?.newWindowMode === "scroll") useStage.getState().setMode("scroll");
    for (const root of before) await useProjects.getState().addProject(root, { activate: false, internal: true });
  } else if (!request && placed.satellite) {
    await restoreSatellite(placed.satellite);
  }
  return docs;
}

export function bootWindow(): Promise<void> {
  booted ??= (async () => {
    const label = currentWindowLabel();
    let request: InitRequest | null = null;
    if (inDesktopShell) {
      try {
        request = await invokeCommand<InitRequest | null>("window_init");
      } catch {
        request = null;
      }
    }
    bootRequest = request;
    const docs = await placeAndMount(label, request);
    if (request) {
      const paths = request.projects ?? request.workspaces ?? [];
      const store = useProjects.getState();
      const roots: string[] = [];
      for (const p of paths) {
        const root = await store.addProject(p, { activate: false });
        if (root) roots.push(root);
      }
      const want = [request.focus, request.activeRoot, request.board?.root, roots[0]].find(
        (r): r is string => typeof r === "string" && useProjects.getState().order.includes(r),
      );
      if (want) useProjects.getState().activate(want);
    } else if (inDesktopShell && label === "main") {
      // The first window brings back the other windows of the last session.
      for (const other of Object.keys(docs.session?.windows ?? {})) {
        if (other !== label) await nativeWindows.create({ label: other, focus: false }).catch(() => undefined);
      }
    }
    if (!useWorkspaces.getState().satellite) persister.start(windowSnapshot, parkedSnapshots);
    else persister.start(windowSnapshot);
    startWindowTitle();
    // Scratch buffers follow the other windows from now on; nothing waits for them.
    void loadUntitled();
    mark("session-restored");
    void listenForCatalogChanges();
  })();
  return booted;
}

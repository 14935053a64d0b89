/** Where a file made the window's focus goes: the files app's router, else the views that show it. */
import { stageViewIds, useStage } from "../stage/store";
import { useUi } from "../stores/ui";

/** Opens a file target somewhere that shows it; answers whether something took it. */
export type FileRouter = (target: { kind: "file"; root: string; path: string; canvas: string | null }) => boolean;

let router: FileRouter | null = null;

/** Registers the window's file router (the files app does at load); the answer takes it out again. */
export function setFileRouter(next: FileRouter): () => void {
  router = next;
  // A file focused before the router was there is handed to it now.
  routeFileFocus();
  return () => {
    if (router === next) router = null;
  };
}

/** Hands a file target to the file router; false when there is none or nothing took it. */
export function routeFile(target: { root: string; path: string; canvas?: string | null }): boolean {
  return router?.({ kind: "file", root: target.root, path: target.path, canvas: target.canvas ?? null }) ?? false;
}

/**
 * A file focus goes to the file router, and once a view took it the focus is cleared. When the
 * router takes nothing, a board view's focus view shows it; with neither a files view nor a board
 * view shown the focus would be shown nowhere, so the files app opens and its new view takes it.
 */
export function routeFileFocus(): void {
  const focus = useUi.getState().focus;
  if (focus?.kind !== "file") return;
  const taken = () => {
    if (!routeFile(focus)) return false;
    if (useUi.getState().focus === focus) useUi.getState().setFocus(null);
    return true;
  };
  if (taken()) return;
  const s = useStage.getState();
  const shown = [...stageViewIds(s), ...(s.panel ? [s.panel] : [])].map((id) => s.views[id]?.app);
  if (shown.includes("files") || shown.includes("boards")) return;
  s.openApp("files");
  taken();
}

/** Routes every file focus the window takes from now on; the answer stops it. */
export function installFileFocusRouting(): () => void {
  return useUi.subscribe((now, before) => {
    if (now.focus !== before.focus && now.focus?.kind === "file") routeFileFocus();
  });
}

/**
 * A window that holds views detached from another window keeps its whole arrangement in
 * its own pointer of the window session. At start, with no request telling it why it was
 * opened, it brings that arrangement back: its projects, the app widths, the stage with
 * its board panes, views re-rooted onto the projects it has.
 */
import { lastBoards } from "./lastBoards";
import { useProjects } from "../stores/projects";
import { isStageRecord, mruBoards, restoreStage, stageApp, stageEnv, useStage } from "../stage";
import { mergeColumns, restoreWidths } from "../stage/columns";
import { canvasHooks, windowBox } from "../stage/layout";
import type { Arrangement, WindowPointer } from "./workspaces";
import { stageOfEntry } from "../workspaceMount";

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x !== "") : []);

/** Restores a satellite window from its pointer; answers whether a stage was brought back. */
export async function restoreSatellite(pointer: WindowPointer): Promise<boolean> {
  restoreWidths(pointer.appWidths);
  lastBoards.show(pointer.lastBoard);
  const roots: string[] = [];
  for (const path of strings(pointer.workspaces)) {
    // A satellite borrows its projects: opening them here changes no workspace's members.
    const root = await useProjects.getState().addProject(path, { activate: false, internal: true });
    if (root && !roots.includes(root)) roots.push(root);
  }
  const wanted = typeof pointer.activeRoot === "string" && roots.includes(pointer.activeRoot) ? pointer.activeRoot : (roots[0] ?? null);
  if (wanted) useProjects.getState().activate(wanted);
  // A window saved before stages were records keeps its old layout; it comes back converted.
  const taken = stageOfEntry(pointer as Arrangement, wanted);
  if (!taken || !isStageRecord(taken.stage)) return false;
  try {
    // The restore drops views of apps this build does not know and re-roots views whose
    // project did not open onto the first project that did (board views lose their board).
    const next = restoreStage(taken.stage, roots, windowBox(), (app) => stageApp(app) !== undefined, (app) => stageApp(app)?.multi === true);
    useStage.getState().replaceAll(next);
    // A free layout comes back with the layout's own bookkeeping: its data made whole for the views.
    if (useStage.getState().mode === "canvas") canvasHooks.enter?.();
    // The boards act on the active pane: the focused view's when it is a boards view, else the
    // boards view used last, so that a board command does not reach a pane the window lost.
    const s = useStage.getState();
    const pane = s.views[s.focused]?.app === "boards" ? s.focused : mruBoards(s);
    if (pane) stageEnv.setActivePane(pane);
    if (taken.columns && typeof taken.columns === "object") mergeColumns(taken.columns as Parameters<typeof mergeColumns>[0]);
    return true;
  } catch (failure) {
    console.warn("the detached views could not be restored", failure);
    return false;
  }
}

/**
 * A window that holds views detached from another window keeps its whole arrangement in
 * its own pointer of the window session. At start, with no request telling it why it was
 * opened, it brings that arrangement back: its projects, the app widths, the stage with
 * its board panes, views re-rooted onto the projects it has.
 */
import { lastBoards } from "./lastBoards";
import { useProjects } from "../stores/projects";
import { isStageRecord, stageEnv, useStage } from "../stage";
import { mergeColumns, restoreWidths } from "../stage/columns";
import { ensureCanvas } from "../stage/canvasRuntime";
import type { Arrangement, WindowPointer } from "./workspaces";
import { stageOfEntry } from "../workspaceMount";
import { persister } from "./session";

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x !== "") : []);

/**
 * Restores a satellite window from its pointer; answers whether the pointer held a current
 * stage (one saved before stages were records, or none at all, is a fresh arrangement).
 */
export async function restoreSatellite(pointer: WindowPointer): Promise<boolean> {
  const saved = isStageRecord(pointer.stage);
  const paths = strings(pointer.workspaces);
  const roots: string[] = [];
  for (const path of paths) {
    // A satellite borrows its projects: opening them here changes no workspace's members.
    const root = await useProjects.getState().addProject(path, { activate: false, internal: true });
    if (root && !roots.includes(root)) roots.push(root);
  }
  // The detached views were views of these projects; with none of them open there is nothing
  // for them to show, so the window stays as it started. What it shows then is not what its
  // entry describes, so the entry stays as saved until the user opens a project here or changes
  // the window's views: the projects may well be there again at the next start. A window that
  // held no project at all (views that need none) still gets its views back.
  if (paths.length > 0 && roots.length === 0) {
    const started = viewIds();
    persister.hold(() => useProjects.getState().order.length > 0 || viewIds() !== started);
    return saved;
  }
  const projects = useProjects.getState();
  roots.forEach((root, i) => {
    if (useProjects.getState().order[i] !== root) projects.move(root, i);
  });
  const wanted = typeof pointer.activeRoot === "string" && roots.includes(pointer.activeRoot) ? pointer.activeRoot : (roots[0] ?? null);
  // A window saved before stages were records keeps its old layout; it comes back converted
  // (taken before the activation, so that no wait falls between it and the restore).
  const taken = await stageOfEntry(pointer as Arrangement, wanted);
  if (wanted) useProjects.getState().activate(wanted);
  // The boards' own record of the window: app widths, last board per project, view columns.
  restoreWidths(pointer.appWidths);
  lastBoards.show(pointer.lastBoard);
  if (!taken || !isStageRecord(taken.stage)) return saved;
  try {
    if (taken.columns && typeof taken.columns === "object") mergeColumns(taken.columns as Parameters<typeof mergeColumns>[0]);
    // The window's start views followed the activation above; a restored view of the same id
    // gets the pane its record describes, not the one the start view was left with.
    const before = useStage.getState().views;
    for (const v of Object.values(before)) if (v.app === "boards") stageEnv.removePane(v.id, null);
    // The restore drops views of apps this build does not know and re-roots views whose
    // project did not open onto the first project that did (board views lose their board).
    useStage.getState().restore(taken.stage, roots);
    // A free layout comes back with the layout's own bookkeeping: its data made whole for the
    // views (the stage is not drawn yet, so the runtime is asked directly).
    if (useStage.getState().mode === "canvas") ensureCanvas();
    const s = useStage.getState();
    // A boards pane on a project but without a board (its own was lost with its project, or it
    // was left empty) shows the board last shown of its project.
    lastBoards.showLast(Object.values(s.views).filter((v) => v.app === "boards").map((v) => v.id));
  } catch (failure) {
    console.warn("the detached views could not be restored", failure);
  }
  return saved;
}

/** The ids of the views this window holds, as one comparable text. */
function viewIds(): string {
  return Object.keys(useStage.getState().views).sort().join("\n");
}

/**
 * The projects of the workspace a view belongs to. The projects store lists the shown
 * workspace's projects and active one; a view of a workspace that is not shown stays drawn
 * (unseen), and an app that took the window's active project for it would go on working on
 * the shown workspace's project from there. Such a view reads its own workspace's instead.
 */
import { useProjects, type ProjectsState } from "../stores/projects";
import { useStage } from "./store";
import type { StageData } from "./types";

const NONE: string[] = [];

/** The workspace the view belongs to when that is not the shown one, else null. */
function parkedWs(s: Pick<StageData, "viewWs" | "current">, viewId: string): string | null {
  const ws = s.viewWs[viewId] ?? s.current;
  return ws === s.current ? null : ws;
}

export function viewActiveRootIn(p: Pick<ProjectsState, "activeRoot" | "parkedBy">, ws: string | null): string | null {
  return ws === null ? p.activeRoot : (p.parkedBy[ws]?.activeRoot ?? null);
}

export function viewOrderIn(p: Pick<ProjectsState, "order" | "parkedBy">, ws: string | null): string[] {
  return ws === null ? p.order : (p.parkedBy[ws]?.order ?? NONE);
}

/** The active project of the view's workspace. */
export function useViewActiveRoot(viewId: string | undefined): string | null {
  const ws = useStage((s) => (viewId ? parkedWs(s, viewId) : null));
  return useProjects((p) => viewActiveRootIn(p, ws));
}

/** The open projects of the view's workspace, in their order. */
export function useViewOrder(viewId: string | undefined): string[] {
  const ws = useStage((s) => (viewId ? parkedWs(s, viewId) : null));
  return useProjects((p) => viewOrderIn(p, ws));
}

/** Whether the view belongs to a workspace this window does not show. */
export function useViewParked(viewId: string | undefined): boolean {
  return useStage((s) => (viewId ? parkedWs(s, viewId) !== null : false));
}

/** What the project tabs and the project menu both do: pick, reorder and drag projects, and follow their signals. */
import { useEffect, useMemo, useState, type DragEvent } from "react";
import { currentWindowLabel } from "../../native";
import { openProjectMenu } from "../../shell/commands/windowKeys";
import { useProjects } from "../../shell/stores/projects";
import { pickProjectForView } from "../../shell/commands";
import { agentCount, busyElsewhere, PROJECT_DRAG_TYPE, PROJECT_WINDOW_DRAG_TYPE, releasedOutside, signalsOfRoots } from "../projectTabs";
import { allTabs, onSessionsSource, sessionsIfLoaded, type Signal } from "../signals";
import { dropProjectOutside } from "../windows";

export function selectedTabMinWidth(name: string, pull: boolean, badge: boolean): string {
  const extra = 1.75 + (pull ? 1.125 : 0) + (badge ? 1.5 : 0);
  return `calc(min(${[...name].length}ch, 2.75rem) + ${extra}rem)`;
}

/**
 * Terminal and agent signals per project root, following the terminal area's sessions: only the
 * terminals of the workspace the terminal area shows count.
 */
export function useRootSignals(): Record<string, Signal> {
  const [tick, setTick] = useState(0);
  useEffect(() => {
    let off: (() => void) | null = null;
    const attach = () => {
      off?.();
      off = sessionsIfLoaded()?.subscribe(() => setTick((n) => n + 1)) ?? null;
      setTick((n) => n + 1);
    };
    attach();
    const stop = onSessionsSource(attach);
    return () => {
      stop();
      off?.();
    };
  }, []);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => {
    const source = sessionsIfLoaded();
    return source ? signalsOfRoots(allTabs(source), source, source.getState().workspace) : {};
  }, [tick]);
}

/** Working agents of a project in the shown workspace, or of all its projects without a root. */
export function useCount(root?: string | null): number {
  return agentCount(useRootSignals(), root);
}

/** Whether agents work in another of `roots` than `root`, in the shown workspace. */
export function useBusyElsewhere(root: string | null | undefined, roots: readonly string[]): boolean {
  return busyElsewhere(useRootSignals(), root, roots);
}

/** Follows which view's project menu is open. */
export function useOpenProjectMenu(): string | null {
  const [open, setOpen] = useState(openProjectMenu.open);
  useEffect(() => {
    const l = () => setOpen(openProjectMenu.open);
    openProjectMenu.listeners.add(l);
    l();
    return () => {
      openProjectMenu.listeners.delete(l);
    };
  }, []);
  return open;
}

/** Shows a project in a view, as a project chip's pick does (see `pickProjectForView`). */
export function pickProjectTab(viewId: string | undefined, root: string): void {
  pickProjectForView(viewId, root);
}

/**
 * Where the tab list scrolls to show a tab: to the tab's start when it starts left of
 * the visible part or is wider than it, to its end when it ends right of it.
 */
export function revealTab(start: number, width: number, scrollLeft: number, visible: number): number {
  if (start < scrollLeft || width > visible) return start;
  if (start + width > scrollLeft + visible) return start + width - visible;
  return scrollLeft;
}

/**
 * Moves a dragged project to the target's position in the order: the target and the projects
 * between the two shift one place toward where the dragged one was.
 */
export function dropProjectOn(dragged: string, target: string): void {
  if (dragged === target) return;
  const p = useProjects.getState();
  const at = p.order.indexOf(target);
  if (!p.order.includes(dragged) || at < 0) return;
  p.moveProject(dragged, at);
}

/** The drag carries the project and its window alone: no text, which a field under the pointer would take as typed. */
export function startProjectDrag(e: DragEvent, root: string): void {
  e.dataTransfer.setData(PROJECT_DRAG_TYPE, root);
  e.dataTransfer.setData(PROJECT_WINDOW_DRAG_TYPE, currentWindowLabel());
  e.dataTransfer.effectAllowed = "move";
}

/** A drag that ended well outside the window hands the project to the window there (or a new one). */
export function endProjectDrag(e: DragEvent, root: string): void {
  if (!releasedOutside(e, { width: window.innerWidth, height: window.innerHeight })) return;
  void dropProjectOutside(root, { screenX: e.screenX, screenY: e.screenY });
}


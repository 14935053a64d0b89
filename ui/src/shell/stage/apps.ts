// What the stage needs to know about apps, and where it asks. The window's app
// registry plugs itself in with `setStageApps`; until then no app is known.

import { DEFAULT_MIN } from "./tree";
import type { Size, ViewRecord, ViewState } from "./types";

export interface StageApp {
  id: string;
  title?: string;
  multi?: boolean;
  minSize?: Size;
  bottom?: boolean;
  needsProject?: boolean;
  closeRemoves?: boolean;
  action?: unknown;
  initViewState?(root: string | null): ViewState;
  onSplit?(state: ViewState, view: ViewRecord): ViewState;
  isPristine?(state: ViewState): boolean;
  viewStateFor?(state: ViewState, root: string | null): ViewState;
  onRetarget?(viewId: string, root: string | null): void;
  openRow?(viewId: string, row: unknown): void;
}

export type AppLookup = (id: string) => StageApp | undefined;

let lookup: AppLookup = () => undefined;

export function setStageApps(next: AppLookup): void {
  lookup = next;
}

export function stageApp(id: string): StageApp | undefined {
  return lookup(id);
}

export function isMulti(app: string): boolean {
  return !!lookup(app)?.multi;
}

export function appNeedsProject(app: StageApp | undefined): boolean {
  if (!app) return false;
  return app.needsProject ?? !app.bottom;
}

export function appMin(app: string | undefined): Size {
  return (app && lookup(app)?.minSize) || DEFAULT_MIN;
}

/** Minimum size per view id, read through the views' apps. */
export function minOfViews(views: Record<string, ViewRecord>, extra?: Record<string, string>) {
  return (id: string): Size => appMin(extra?.[id] ?? views[id]?.app);
}

export function viewIsPristine(view: ViewRecord): boolean {
  const app = lookup(view.app);
  if (!app) return true;
  try {
    if (app.isPristine) return app.isPristine(view.state ?? {});
    if (!app.initViewState) return false;
    return JSON.stringify(view.state ?? {}) === JSON.stringify(app.initViewState(view.root) ?? {});
  } catch {
    return false;
  }
}

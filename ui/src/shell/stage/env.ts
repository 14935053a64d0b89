// The stage's links to the rest of the window: notices, the active project,
// board panes and column settings. Each is plugged in by its owner; the
// defaults do nothing so that the stage works on its own (and in tests).

export type NoticeKind = "info" | "success" | "warning" | "error";

export interface PaneInit {
  root: string | null;
  board?: string | null;
  trail?: string[];
  fitOnMount?: boolean;
}

export interface StageEnv {
  /** Shows a short notice to the user (the window's toasts). */
  notice(message: string, kind: NoticeKind): void;
  /** The window's active project, or null. */
  activeProject(): string | null;
  /** The projects open for the shown workspace, in order. */
  openProjects(): string[];
  /** Makes an open project the active one. */
  activateProject(root: string): void;
  /** Board panes of boards views. */
  addPane(id: string, init: PaneInit): void;
  paneOf(id: string): PaneInit | null;
  removePane(id: string, next: string | null): void;
  activePane(): string;
  /** Makes a boards view's pane the active one; "" leaves no pane active. */
  setActivePane(id: string): void;
  /** Per-view column settings. */
  copyColumns(from: string, to: string): void;
  removeColumns(id: string): void;
  toggleColumn(id: string): void;
  /** Wall clock in milliseconds. */
  now(): number;
}

const defaults: StageEnv = {
  notice: () => {},
  activeProject: () => null,
  openProjects: () => [],
  activateProject: () => {},
  addPane: () => {},
  paneOf: () => null,
  removePane: () => {},
  activePane: () => "",
  setActivePane: () => {},
  copyColumns: () => {},
  removeColumns: () => {},
  toggleColumn: () => {},
  now: () => Date.now(),
};

export const stageEnv: StageEnv = { ...defaults };

export function configureStage(patch: Partial<StageEnv>): void {
  Object.assign(stageEnv, patch);
}

export function resetStageEnv(): void {
  Object.assign(stageEnv, defaults);
}

export const NO_ROOM = "No room — zoom a view, close one, or switch to a scrollable stage";

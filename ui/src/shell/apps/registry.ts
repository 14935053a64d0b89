/** The page-wide list of app definitions: the stage, the dock, the palette and the session restore look apps up here. */
import type { ComponentType, ReactNode } from "react";
import type { MenuItem } from "../../lib/ContextMenu";
import { peek } from "../slots/table";
import type { WorkspacesState } from "../slots/types";

export interface Badge {
  value?: number | string | null;
  tone: "warning" | "accent" | "muted" | "danger" | "info";
  label?: string;
  /** A second, smaller count; `still` keeps an accent one from breathing. */
  secondary?: { value: number | string; tone: Badge["tone"]; still?: boolean };
  /** Something runs and nothing is counted: a small breathing dot. */
  busy?: boolean;
  chip?: unknown;
}

export interface AppColumn {
  side: "left";
  label: string;
  width: number;
  min: number;
  max: number;
  defaults: { stage: boolean | "auto"; panel: boolean | "auto" };
  narrow: "content" | "stack";
}

export interface ViewLike {
  id: string;
  app: string;
  root?: string | null;
  state?: unknown;
}

export type { MenuItem } from "../../lib/ContextMenu";

/** A view as it moves between windows. */
export interface MovingView {
  app: string;
  root: string | null;
  state: Record<string, unknown>;
  from: string;
  carried?: unknown;
}

/** What an app hands over when one of its views (or the rest of its state) moves to another window. */
export interface Transfer {
  carried: unknown;
  moved(label: string): void;
  cancelled?(): void;
}

/** How an app's views take their live state along to another window and back. */
export interface TransferHooks {
  transfer?(view: { app: string; root: string | null; state: unknown }): Promise<Transfer | null> | Transfer | null;
  adopt?(record: MovingView, carried: unknown): unknown;
  rest?(): Promise<Transfer | null | undefined> | Transfer | null | undefined;
  adoptRest?(carried: unknown): unknown;
}

export interface AppDefinition {
  id: string;
  title: string;
  icon?: string;
  shortcut?: string;
  component: ComponentType<{ viewId: string; visible: boolean }>;
  multi?: boolean;
  minSize?: { w: number; h: number };
  width?: number;
  wideWidth?: number;
  minWidth?: number;
  maxWidth?: number;
  /** Least width the content keeps beside a docked column (360 when not given). */
  minContent?: number;
  column?: AppColumn;
  bottom?: boolean;
  needsProject?: boolean;
  /** Closing a view of the entry forgets it, as for an app of many views (an installed web app's view). */
  closeRemoves?: boolean;
  action?: () => void | Promise<unknown>;
  dockMenu?: () => Promise<{ items: MenuItem[] }[]>;
  agentUse?: string;
  group?: string;
  initViewState?: (root: string | null) => unknown;
  viewStateFor?: (state: unknown) => unknown;
  onSplit?: (state: unknown, source: ViewLike) => unknown;
  isPristine?: (state: unknown) => boolean;
  worksWithoutProject?: (state: unknown) => boolean;
  useViewTitle?: (view: ViewLike) => string;
  viewTitle?: (view: ViewLike) => string;
  /** The title of the view's header strip when it says more than the view title (a Browser view's further tabs). */
  headerTitle?: (view: ViewLike) => string;
  ownsTitle?: boolean;
  useBadge?: () => Badge | null;
  /** Draws the entry's own icon (an installed web app's picture), in place of `icon`: in the dock at its own size, on a far card at `size` pixels. */
  renderIcon?: (size?: number) => ReactNode;
  /** Runs when a dock click made the entry appear (it was not shown before): a web app starts loading its page. */
  onDockShow?: () => void;
  /** Whether the entry has something running now (a web app's page): a dot in the dock, and "Running" or "Not running" in its description. */
  useRunning?: () => boolean;
  onRetarget?: (viewId: string, root: string) => void;
  openRow?: (viewId: string, row: unknown) => void;
  onProjectClosed?: (root: string, group: string | null) => void | Promise<void>;
  /** The app's transfer hooks, loaded with its code when a view first moves. */
  hooks?: () => Promise<TransferHooks>;
  canvasPreview?: ComponentType<{ viewId: string }>;
  canvasPreviewNeedsPage?: boolean;
}

const apps: AppDefinition[] = [];
const listeners = new Set<() => void>();

function changed(): void {
  for (const l of [...listeners]) l();
}

export function registerApp(definition: AppDefinition): void {
  const i = apps.findIndex((a) => a.id === definition.id);
  if (i >= 0) apps[i] = definition;
  else apps.push(definition);
  changed();
}

export function unregisterApp(id: string): void {
  const i = apps.findIndex((a) => a.id === id);
  if (i < 0) return;
  apps.splice(i, 1);
  changed();
}

/** Removes every entry of a group at once (the listeners hear of it once). */
export function unregisterGroup(group: string): void {
  const before = apps.length;
  for (let i = apps.length - 1; i >= 0; i--) if (apps[i]!.group === group) apps.splice(i, 1);
  if (apps.length !== before) changed();
}

/**
 * An area fills the shell's entry of its app with what only the area has (the body, a badge,
 * a dock menu); answers the function that puts the shell's entry back.
 */
export function fillApp(id: string, parts: Partial<AppDefinition>): () => void {
  const base = appById(id);
  if (!base) return () => {};
  const filled = { ...base, ...parts };
  registerApp(filled);
  return () => {
    if (appById(id) === filled) registerApp(base);
  };
}

export function appById(id: string): AppDefinition | undefined {
  return apps.find((a) => a.id === id);
}

export function listApps(): readonly AppDefinition[] {
  return apps;
}

export function subscribeApps(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function appNeedsProject(app: AppDefinition): boolean {
  return app.needsProject ?? !app.bottom;
}

export function isPristineView(view: ViewLike): boolean {
  const app = appById(view.app);
  if (!app) return true;
  try {
    if (app.isPristine) return app.isPristine(view.state);
    if (!app.initViewState) return false;
    return JSON.stringify(view.state ?? {}) === JSON.stringify(app.initViewState(view.root ?? null) ?? {});
  } catch {
    return false;
  }
}

export async function runProjectClosedHooks(root: string, group: string | null): Promise<void> {
  await Promise.allSettled(apps.map(async (a) => a.onProjectClosed?.(root, group)));
}

/** Loads and answers the app's hook object; null for an unknown app, one without hooks, or hooks that fail to load. */
export async function appHooks(id: string): Promise<TransferHooks | null> {
  try {
    const hooks = await appById(id)?.hooks?.();
    return hooks && typeof hooks === "object" ? hooks : null;
  } catch (failure) {
    console.warn(`the hooks of ${id} did not load`, failure);
    return null;
  }
}

/* ---------- web apps per workspace ---------- */

const WEB_ENTRY = "web:";
const ADD_WEB_APP = "web:+";

type Listed = Pick<WorkspacesState, "current" | "satellite" | "defs">;
/** The window's workspaces state, when the workspaces area provides it. */
const workspacesNow = (): Listed | undefined => peek("windowWorkspaces")?.store.getState();

/** The workspace whose web apps this window lists: the shown one, else a satellite window's own, else none. */
export function listedWorkspace(s: Pick<Listed, "current" | "satellite"> | undefined = workspacesNow()): string | null {
  if (!s) return null;
  return s.current ?? s.satellite?.workspace ?? null;
}

/** The listed workspace's web apps in its order; null when no workspace is listed. */
export function listedWebApps(s: Listed | undefined = workspacesNow()): readonly string[] | null {
  const id = listedWorkspace(s);
  if (!id || !s) return null;
  const def = s.defs[id];
  return def ? def.webApps : null;
}

/** Whether a web app's entry ("web:{id}", not the add entry) is left out here: a workspace is listed and does not list it. */
export function hiddenHere(id: string, s: Listed | undefined = workspacesNow()): boolean {
  if (!id.startsWith(WEB_ENTRY) || id === ADD_WEB_APP) return false;
  const listed = listedWebApps(s);
  return listed !== null && !listed.includes(id.slice(WEB_ENTRY.length));
}

/**
 * The apps a workspace shows: web-app entries not listed by the workspace are
 * dropped, the listed ones stand in the workspace's order where the first
 * web-app entry stood (or before "web:+", or at the end).
 */
export function appsForWorkspace<T extends { id: string }>(list: readonly T[], listed: readonly string[] | null): T[] {
  if (!listed) return [...list];
  const isWeb = (a: T) => a.id.startsWith(WEB_ENTRY) && a.id !== ADD_WEB_APP;
  const byId = new Map(list.filter(isWeb).map((a) => [a.id.slice(WEB_ENTRY.length), a]));
  const ordered = listed.map((id) => byId.get(id)).filter((a): a is T => a !== undefined);
  const firstWeb = list.findIndex((a) => isWeb(a) || a.id === ADD_WEB_APP);
  const rest = list.filter((a) => !isWeb(a));
  const at = firstWeb < 0 ? rest.length : list.slice(0, firstWeb).filter((a) => !isWeb(a)).length;
  return [...rest.slice(0, at), ...ordered, ...rest.slice(at)];
}

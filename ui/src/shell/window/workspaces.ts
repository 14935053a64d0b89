/**
 * The window's workspaces as the shell reads and writes them: which workspace the window
 * shows, the catalogue it knows, presence and the mounted ones, and the session steps of the
 * window's start and close. The workspaces area keeps the store and those steps and provides
 * them through the `windowWorkspaces` slot; the shell's window start, session, close, mount,
 * palette, menus and keys reach them here.
 */
import type { StoreApi, UseBoundStore } from "zustand";
import { currentWindowLabel } from "../../native";
import { peek } from "../slots/table";

/** Where a window notes the window its view came from (a detached view's window). */
export const DETACHED_KEY = "kivo.detachedFrom";

export interface WorkspaceDef {
  id: string;
  name: string;
  color: string;
  projects: string[];
  webApps: string[];
  browserProfile?: string;
}

export interface Presence {
  shown: string | null;
  mounted: string[];
  activity: Record<string, { running?: number } & Record<string, unknown>>;
  satellite: boolean;
}

export interface Satellite {
  from: string;
  workspace: string | null;
}

export interface Catalog {
  items?: Record<string, unknown>;
  order?: unknown[];
  lastUsed?: unknown;
  rev?: unknown;
  webAppsBackfilled?: boolean;
  [key: string]: unknown;
}

export interface WindowPointer {
  workspace?: string | null;
  appWidths?: Record<string, number>;
  satellite?: Satellite;
  [key: string]: unknown;
}

export type Arrangement = Record<string, unknown>;

export interface Session {
  windows?: Record<string, WindowPointer>;
  arrangements?: Record<string, Record<string, Arrangement>>;
  [key: string]: unknown;
}

export interface SessionDocs {
  catalog: Catalog | null;
  session: Session | null;
}

export interface MemberOp {
  /** Which list of the workspace changes; projects when absent. */
  kind?: "projects" | "webApps";
  op: "add" | "remove" | "move";
  value: string;
  before?: string | null;
}

export interface WorkspacesState {
  defs: Record<string, WorkspaceDef>;
  order: string[];
  lastUsed: string | null;
  rev: number;
  current: string | null;
  presence: Record<string, Presence>;
  mounted: string[];
  satellite: Satellite | null;
  stray: Record<string, string[]>;
  setCatalog(catalog: Catalog | null): boolean;
  setPresence(table: Record<string, Presence>): void;
}

/** What a window's session holds for it when it is placed. */
export interface Seed {
  group: string | null;
  arrangement: Arrangement | null;
  adopted: boolean;
  pointer: WindowPointer | null;
}


/** Where a window is placed: beside another as its satellite, or showing a workspace. */
export type Placement = { satellite: WindowPointer | null } | { workspace: string; entry: Arrangement };

/** The back end's session writes the shell makes. */
export interface SessionClient {
  memberOp(id: string, op: MemberOp): Promise<unknown>;
  arrangementPut(id: string, entry: Arrangement, adopted: boolean): Promise<unknown>;
  windowPut(entry: WindowPointer | null | undefined): Promise<unknown>;
  windowClose(): Promise<unknown>;
}

/** What the workspaces area provides the shell. */
export interface WindowWorkspaces {
  store: UseBoundStore<StoreApi<WorkspacesState>>;
  switchTo(id: string): Promise<boolean>;
  workspaceAt(n: number): string | null;
  shownElsewhere(id: string, label: string): string[];
  windowNumberOf(label: string): number;
  refreshPresence(): Promise<void>;
  loadSessionDocs(label: string, options?: { detached?: Record<string, unknown>; legacyRoot?: string | null }): Promise<SessionDocs>;
  placeWindow(label: string, docs: SessionDocs, options?: { satelliteFrom?: string | null; want?: string | null }): Promise<Placement>;
  listenForCatalogChanges(): Promise<() => void>;
  client(): SessionClient;
  /** How the placement tells the session persister what the session already holds. */
  seedPersisterWith(fn: (seed: Seed) => void): void;
}

function port(): WindowWorkspaces {
  const p = peek("windowWorkspaces");
  if (!p) throw new Error("Workspaces is not available in this version yet");
  return p;
}

/** The workspaces store, read as a hook or through getState, setState and subscribe. */
export const useWorkspaces = Object.assign(<T>(pick: (s: WorkspacesState) => T): T => port().store(pick), {
  getState: (): WorkspacesState => port().store.getState(),
  setState: (partial: Partial<WorkspacesState>): void => port().store.setState(partial),
  subscribe: (listener: (s: WorkspacesState, before: WorkspacesState) => void): (() => void) => port().store.subscribe(listener),
});

export const switchTo = (id: string) => port().switchTo(id);
export const workspaceAt = (n: number) => port().workspaceAt(n);
export const shownElsewhere = (id: string, label: string) => port().shownElsewhere(id, label);
export const windowNumberOf = (label: string) => port().windowNumberOf(label);
export const refreshPresence = () => port().refreshPresence();
export const loadSessionDocs = (...args: Parameters<WindowWorkspaces["loadSessionDocs"]>) => port().loadSessionDocs(...args);
export const placeWindow = (...args: Parameters<WindowWorkspaces["placeWindow"]>) => port().placeWindow(...args);
export const listenForCatalogChanges = () => port().listenForCatalogChanges();
export const sessionClient = () => port().client();
export const seedPersisterWith = (fn: (seed: Seed) => void) => port().seedPersisterWith(fn);

export function initialsOf(name: string): string {
  const parts = name.split(/[\s\-_.·]+/).filter((p) => p !== "");
  if (parts.length === 0) return "?";
  if (parts.length >= 2) return (parts[0][0] + parts[1][0]).toUpperCase();
  const [first, second = ""] = [...parts[0]];
  return first.toUpperCase() + second.toLowerCase();
}

export function detachedTable(): Record<string, unknown> {
  try {
    const v = JSON.parse(localStorage.getItem(DETACHED_KEY) ?? "{}") as unknown;
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/** This window's entry of the detached map: the label of the window its view came from. */
export function detachedFrom(): string | null {
  const from = detachedTable()[currentWindowLabel()];
  return typeof from === "string" ? from : null;
}

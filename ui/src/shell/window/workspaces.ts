/**
 * The window's workspaces as the shell reads and writes them: which workspace the window
 * shows, the catalogue it knows, presence and the mounted ones, and the session steps of the
 * window's start and close. The workspaces area keeps the store and those steps and provides
 * them through the `windowWorkspaces` slot; the shell's window start, session, close, mount,
 * palette, menus and keys reach them here.
 */
import { currentWindowLabel } from "../../native";
import { peek } from "../slots/table";
import type { WorkspacesState, Seed, WindowWorkspaces } from "../slots/types";
export type { WorkspaceDef, Presence, Satellite, Catalog, WindowPointer, Arrangement, Session, SessionDocs, MemberOp, WorkspacesState, Seed, Placement, SessionClient, WindowWorkspaces } from "../slots/types";

/** Where a window notes the window its view came from (a detached view's window). */
export const DETACHED_KEY = "kivo.detachedFrom";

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
export const windowNumberOf = (label: string, presence?: WorkspacesState["presence"]) => port().windowNumberOf(label, presence);
export const refreshPresence = () => port().refreshPresence();
export const loadSessionDocs = (...args: Parameters<WindowWorkspaces["loadSessionDocs"]>) => port().loadSessionDocs(...args);
export const placeWindow = (...args: Parameters<WindowWorkspaces["placeWindow"]>) => port().placeWindow(...args);
export const listenForCatalogChanges = () => port().listenForCatalogChanges();
export const sessionClient = () => port().client();
export const seedPersisterWith = (fn: (seed: Seed) => void) => port().seedPersisterWith(fn);

export function initialsOf(name: string): string {
  const parts = name.split(/[\s\-_.·]+/).filter((p) => p !== "");
  if (parts.length === 0) return "?";
  // Whole characters, not UTF-16 units: a part that begins with an emoji keeps it whole.
  if (parts.length >= 2) return ([...parts[0]][0]! + [...parts[1]][0]!).toUpperCase();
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

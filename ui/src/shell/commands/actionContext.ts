// Resolvers of agents' loose arguments: a project named by root or by name, a
// workspace by id or name, a path inside a project. Each answers an exact value
// or throws an ActionError that says what fixes the situation; none shows anything.

import { backend, currentWindowLabel } from "../../native";
import { useProjects } from "../stores/projects";
import { useStage } from "../stage";
import { beginAgentAction, isIntentKey, lastUserActionTime } from "../stage/focus";
import { canvasOwnsKeyboard } from "../stage/focusModel";
import { useWorkspaces } from "../window/workspaces";
import { ACTION_CODES, ActionError, WORKSPACE_NOT_SHOWN, type ActionContext } from "./actionErrors";
import { peek } from "../slots/table";
import type { CallerTab } from "../slots/contracts";

export type { CallerTab } from "../slots/contracts";

/** The terminal area's tab that runs a given pseudo-terminal. */
export function callerTerminal(ptyId: string): CallerTab | undefined {
  try {
    return peek("callerTerminal")?.(ptyId) ?? undefined;
  } catch {
    return undefined;
  }
}

export function callerWorkspace(context: ActionContext = {}): string | null {
  const ws = useWorkspaces.getState();
  const tabWs = context.tab?.workspace;
  if (tabWs && tabWs in ws.defs) return tabWs;
  return ws.current ?? ws.satellite?.workspace ?? null;
}

export function workspaceShown(workspace: string | null | undefined): boolean {
  const current = useWorkspaces.getState().current;
  return !workspace || current === null || workspace === current;
}

export interface WorkspacePlacement {
  order: string[];
  activeRoot: string | null;
  mounted: boolean;
}

export function workspacePlacement(workspace: string | null | undefined): WorkspacePlacement {
  const p = useProjects.getState();
  const shownGroup = p.shownGroup;
  if (!workspace || workspace === shownGroup || shownGroup === "" || workspace === useWorkspaces.getState().current) {
    return { order: [...p.order], activeRoot: p.activeRoot, mounted: true };
  }
  const parked = p.parkedBy[workspace];
  if (parked) return { order: [...parked.order], activeRoot: parked.activeRoot, mounted: true };
  return { order: [], activeRoot: null, mounted: false };
}

export function workspaceName(workspace: string | null | undefined): string {
  if (!workspace) return "";
  return useWorkspaces.getState().defs[workspace]?.name ?? workspace;
}

function openRoots(): string[] {
  const { items } = useProjects.getState();
  return Object.keys(items);
}

function isOpen(root: string): boolean {
  return root in useProjects.getState().items;
}

function nameOf(root: string): string {
  return useProjects.getState().items[root]?.name ?? root.split("/").filter(Boolean).at(-1) ?? root;
}

/** The open root equal to the path once both are in Unicode NFC. */
export function openRootMatching(path: string): string | undefined {
  const want = path.normalize("NFC");
  return openRoots().find((r) => r.normalize("NFC") === want);
}

function stripTrailing(text: string): string {
  const out = text.replace(/[\\/]+$/, "");
  return out === "" ? text.slice(0, 1) : out;
}

export function resolveProjectIn(value: unknown, workspace: string | null, preferred?: string | null): string {
  const text = typeof value === "string" ? value.trim() : "";
  const placement = workspacePlacement(workspace);
  const wsName = workspaceName(workspace);
  if (text === "") {
    if (preferred && isOpen(preferred)) return preferred;
    if (placement.activeRoot && isOpen(placement.activeRoot)) return placement.activeRoot;
    throw new ActionError(`No project is open${workspace ? ` in workspace ${wsName}` : ""}. Open one with project.open.`, ACTION_CODES.NOT_AVAILABLE_NOW);
  }
  if (isOpen(text)) return text;
  const stripped = stripTrailing(text);
  if (isOpen(stripped)) return stripped;
  const nfc = openRootMatching(stripped);
  if (nfc) return nfc;
  const named = placement.order.filter((r) => nameOf(r) === text || nameOf(r) === stripped);
  if (named.length === 1) return named[0]!;
  if (named.length > 1) throw new ActionError(`Several open projects are named "${text}"; pass the root path.`, ACTION_CODES.INVALID_PARAMS);
  const names = placement.order.length > 0 ? placement.order.map(nameOf).join(", ") : "none";
  if (useWorkspaces.getState().satellite) {
    const contents = placement.order.length > 0 ? `only ${names} open` : "no project open";
    throw new ActionError(
      `Project ${text} is not open in this window: the call ran in separate view window ${currentWindowLabel()}, which has ${contents}. Run it in a main window: pass window (app.windows lists them; kind "main").`,
      ACTION_CODES.INVALID_PARAMS,
    );
  }
  throw new ActionError(
    `Project ${text} is not open${workspace ? ` in workspace ${wsName}` : ""} (open: ${names}). Projects of other workspaces are reachable by their root path; project.open adds a folder.`,
    ACTION_CODES.INVALID_PARAMS,
  );
}

export function resolveProject(value: unknown, context: ActionContext = {}): string {
  const ws = callerWorkspace(context);
  const tab = context.tab;
  const preferred = tab && (!tab.workspace || tab.workspace === ws) ? tab.root : null;
  return resolveProjectIn(value, ws, preferred);
}

/** Puts an absolute `root` argument in the spelling of an open root; changes the record in place. */
export async function canonicaliseRootArg(args: Record<string, unknown>): Promise<void> {
  if (typeof args.root !== "string") return;
  const root = stripTrailing(args.root.trim());
  if (!/^(\/|[A-Za-z]:[\\/])/.test(root) || isOpen(root)) return;
  const nfc = openRootMatching(root);
  if (nfc) {
    args.root = nfc;
    return;
  }
  try {
    const canonical = await backend.projectCanonical(root);
    if (typeof canonical === "string" && isOpen(canonical)) args.root = canonical;
  } catch {
    // The argument stays as given; the resolver explains what is open.
  }
}

export function resolveWorkspace(value: unknown, context: ActionContext = {}): string {
  const text = typeof value === "string" ? value.trim() : "";
  const ws = useWorkspaces.getState();
  if (text === "") {
    const caller = callerWorkspace(context);
    if (!caller) throw new ActionError("No workspace yet (a separate view window shows none of its own)", ACTION_CODES.NOT_AVAILABLE_NOW);
    return caller;
  }
  if (text in ws.defs) return text;
  const lower = text.toLowerCase();
  const named = ws.order.filter((id) => ws.defs[id]?.name.trim().toLowerCase() === lower);
  if (named.length === 1) return named[0]!;
  if (named.length > 1) throw new ActionError(`Several workspaces are named "${text}"; pass its id (workspace.list).`, ACTION_CODES.INVALID_PARAMS);
  const names = ws.order.map((id) => ws.defs[id]?.name ?? id).join(", ") || "none";
  throw new ActionError(`unknown workspace “${text}” (workspaces: ${names})`, ACTION_CODES.INVALID_PARAMS);
}

export function requireShownWorkspace(workspace: string | null | undefined, label: string): void {
  if (workspaceShown(workspace)) return;
  const current = useWorkspaces.getState().current;
  throw new ActionError(
    `${label}: workspace ${workspaceName(workspace)} is not shown in this window (${WORKSPACE_NOT_SHOWN}; the user sees ${workspaceName(current)}). Agents never switch the user's view — ask the user, or workspace.switch.`,
    ACTION_CODES.NOT_AVAILABLE_NOW,
  );
}

export function workspaceForProject(root: string | null | undefined, context: ActionContext = {}): string | null {
  const caller = callerWorkspace(context);
  if (!root || !caller || workspacePlacement(caller).order.includes(root)) return caller;
  const ws = useWorkspaces.getState();
  const found = ws.order.find((id) => (id === ws.current || ws.mounted.includes(id)) && workspacePlacement(id).order.includes(root));
  if (found) return found;
  throw new ActionError(
    `${root} is not a project of workspace ${workspaceName(caller)} nor of another workspace open in this window — add it first with project.open {path, workspace}.`,
    ACTION_CODES.NOT_AVAILABLE_NOW,
  );
}

/** How long after an action its focus watchers stay, so that late focus moves are caught too. */
const LINGER_MS = 1500;
/** An element that left the page this soon after a key press was re-rendered by that key: the user moved on. */
const RERENDER_MS = 250;

/**
 * The watchers of earlier actions still lingering. A new action's watcher takes over from them:
 * two watchers remembering different elements would each move the focus back to their own on the
 * other's move, a fight that never ends.
 */
const lingering = new Set<() => void>();
/** Set while a watcher moves the focus itself: the focus events of that move are no one's to judge. */
let movingFocus = false;

/** Runs an agent's action so that it cannot take the user's keyboard; its result or failure passes through. */
export async function keepUserFocus<T>(action: () => T | Promise<T>): Promise<T> {
  for (const stopEarlier of [...lingering]) stopEarlier();
  let remembered: Element | null = document.activeElement;
  const startedAt = lastUserActionTime();
  let userActed = false;
  let lastKey = -Infinity;
  const end = beginAgentAction();
  const onPointer = () => {
    userActed = true;
  };
  const onKey = (e: KeyboardEvent) => {
    lastKey = performance.now();
    if (isIntentKey(e)) userActed = true;
  };
  const check = () => {
    if (movingFocus) return;
    if (userActed || lastUserActionTime() > startedAt) return;
    const now = document.activeElement;
    if (now === remembered) return;
    if (remembered && !remembered.isConnected && performance.now() - lastKey < RERENDER_MS) {
      remembered = now;
      return;
    }
    if (canvasOwnsKeyboard(useStage.getState()) && remembered?.closest("[data-view-frame]")) return;
    movingFocus = true;
    try {
      if (!remembered || remembered === document.body || !remembered.isConnected) {
        if (now instanceof HTMLElement && now !== document.body) now.blur();
        return;
      }
      if (remembered instanceof HTMLElement) remembered.focus({ preventScroll: true });
    } finally {
      movingFocus = false;
    }
  };
  let watching = true;
  // A focus lost to nothing (a blur, or the focused element hidden) brings no focusin: it is judged
  // once the loss has settled, when the page body holds the focus. A move to another element names
  // it as the related target and is judged by that element's focusin instead.
  const onFocusOut = (e: FocusEvent) => {
    if (movingFocus || e.relatedTarget) return;
    queueMicrotask(() => {
      if (watching && document.activeElement === document.body) check();
    });
  };
  window.addEventListener("pointerdown", onPointer, true);
  window.addEventListener("keydown", onKey, true);
  document.addEventListener("focusin", check, true);
  document.addEventListener("focusout", onFocusOut, true);
  let lingerTimer: ReturnType<typeof setTimeout> | undefined;
  const stop = () => {
    watching = false;
    clearTimeout(lingerTimer);
    lingering.delete(stop);
    window.removeEventListener("pointerdown", onPointer, true);
    window.removeEventListener("keydown", onKey, true);
    document.removeEventListener("focusin", check, true);
    document.removeEventListener("focusout", onFocusOut, true);
  };
  try {
    return await action();
  } finally {
    end();
    check();
    lingering.add(stop);
    lingerTimer = setTimeout(stop, LINGER_MS);
  }
}


/**
 * A window's end from the interface's side: the client of the window
 * commands, the questions before closing, and keeping or forgetting the
 * window's session.
 */
import { currentWindowLabel, inDesktopShell, invokeCommand, loadShellEvents, loadShellWindow } from "../../native";
import { flushWindow, flushWindowNow } from "./flush";
import { installQuitAnswer } from "./quit";
import { peek } from "../slots";
import { persister } from "./session";
import { confirmDialog, toast } from "../stores/ui";
import { detachedTable, refreshPresence, useWorkspaces, type WorkspaceDef } from "./workspaces";

/** A refused close armed this long lets a second close discard what could not be saved. */
export const DISCARD_ARMED_MS = 60_000;
export const CLOSE_REQUESTED_EVENT = "kivo://close-requested";
export const SEPARATE_WINDOWS_TEXT = "Separate windows are available in the desktop app";

export function separateWindowShortcut(mac: boolean): string {
  return mac ? "⌥⇧⌘N" : "Ctrl+Alt+Shift+N";
}

const call = <T = unknown>(name: string, args?: Record<string, unknown>) => invokeCommand<T>(name as never, args as never);

/** The client of the back end's window commands, one operation per command. */
export const windowsApi = {
  create: (options: Record<string, unknown>) => call<string>("window_new", { options }),
  init: () => call("window_init"),
  list: () => call<{ label: string; title: string; focused: boolean }[]>("window_list"),
  focus: (label: string) => call("window_focus", { label }),
  close: (label: string) => call("window_close", { label }),
  fullScreen: (label: string, on?: boolean | null) => call("window_fullscreen", { label, on: on ?? null }),
  at: (x: number, y: number) => call<string | null>("window_at", { x, y }),
  send: (label: string, payload: unknown) => call("window_send", { label, payload }),
  stageMode: (mode: string) => call("window_stage_mode", { mode }),
  quitReady: () => call("window_quit_ready"),
  snapshot: (label: string, rect: unknown, width: number) => call("window_snapshot", { label, rect, width }),
  flushed: (round: number, unsaved: string[]) => call("window_flushed", { round, unsaved }),
};

function lastSegment(path: string): string {
  const t = path.replace(/\/+$/, "");
  return t.slice(t.lastIndexOf("/") + 1) || path;
}

/** "a, b, c and 2 more" from the last segments of the paths. */
export function unsavedNames(paths: readonly string[], n = 3): string {
  const head = paths.slice(0, n).map(lastSegment).join(", ");
  return paths.length > n ? `${head} and ${paths.length - n} more` : head;
}

let armed: { what: string; at: number } | null = null;

/** Whether the window may close losing `paths`: yes when nothing is lost, or when the same list was refused within a minute. */
export function mayDiscard(paths: readonly string[], now = Date.now()): boolean {
  if (paths.length === 0) {
    armed = null;
    return true;
  }
  const what = [...new Set(paths)].sort().join("\n");
  if (armed && armed.what === what && now - armed.at < DISCARD_ARMED_MS) {
    armed = null;
    return true;
  }
  armed = { what, at: now };
  return false;
}

export function closeWindowText(
  activity: Record<string, { running?: unknown } | undefined> | null | undefined,
  defs: Record<string, WorkspaceDef>,
  order: readonly string[],
): string | null {
  const entries = Object.entries(activity ?? {})
    .map(([id, a]) => [id, Math.floor(Number(a?.running ?? 0))] as const)
    .filter(([, n]) => Number.isFinite(n) && n > 0);
  if (entries.length === 0) return null;
  const rank = (id: string) => (order.includes(id) ? order.indexOf(id) : order.length);
  entries.sort((a, b) => rank(a[0]) - rank(b[0]));
  const total = entries.reduce((t, [, n]) => t + n, 0);
  const list = entries.map(([id, n]) => `${defs[id]?.name ?? "another workspace"} ${n}`).join(", ");
  const head = total === 1 ? "1 terminal stops" : `${total} terminals stop`;
  return `${head}: ${list}. Other windows showing these workspaces keep theirs.`;
}

/**
 * The terminal area asks its own question about the terminals that run in this window, through
 * its sessions; before its terminals are loaded none runs here.
 */
export async function askBusyTerminal(onConfirm: () => void): Promise<boolean> {
  if (!peek("terminalClose")?.loaded()) return false;
  const sessions = await peek("terminalSessions")?.();
  return (await sessions?.askToCloseWindow(onConfirm)) ?? false;
}

export async function mayCloseWindow(others: number): Promise<boolean> {
  const ws = useWorkspaces.getState();
  if (others === 0 || ws.satellite || peek("terminalClose")?.loaded()) return true;
  await refreshPresence();
  const s = useWorkspaces.getState();
  const message = closeWindowText(s.presence[currentWindowLabel()]?.activity, s.defs, s.order);
  if (message === null) return true;
  return confirmDialog({ title: "Close this window?", message, confirmLabel: "Close window", danger: true });
}

/** The labels that are regular windows: neither holding a detached view nor satellites by presence. */
export async function regularWindows(labels: readonly string[]): Promise<string[]> {
  await refreshPresence();
  const detached = detachedTable();
  const { presence } = useWorkspaces.getState();
  return labels.filter((l) => !(l in detached) && !presence[l]?.satellite);
}

/** Views detached from this window go back to theirs before it closes; the workspaces area does it. */
const sendDetachedBack = async (): Promise<void> => {
  await peek("detachedReturn")?.();
};

export async function forgetWindow(): Promise<void> {
  await persister.forget();
}

/**
 * One close request of the window: flush, ask what needs asking, then keep or
 * forget the session and destroy the window. Answers whether it closed.
 */
export async function closeRequested(confirmed = false): Promise<boolean> {
  const unsaved = await flushWindow();
  if (!mayDiscard(unsaved)) {
    toast(`Couldn't save ${unsavedNames(unsaved)} — fix the error or close again to discard`, "error");
    return false;
  }
  const satellite = useWorkspaces.getState().satellite !== null;
  if (!confirmed && !satellite && (await askBusyTerminal(() => void closeRequested(true)))) return false;
  const label = currentWindowLabel();
  let others: string[] = [];
  try {
    others = (await windowsApi.list()).map((w) => w.label).filter((l) => l !== label);
  } catch {
    others = [];
  }
  if (!confirmed) {
    let ok = true;
    try {
      ok = await mayCloseWindow(others.length);
    } catch {
      ok = true;
    }
    if (!ok) return false;
  }
  if (others.length > 0) await sendDetachedBack().catch(() => undefined);
  const keep = satellite ? others.length === 0 : (await regularWindows(others)).length === 0;
  if (keep) await persister.finish();
  else await persister.forget();
  const win = await loadShellWindow();
  await win.destroy();
  return true;
}

/**
 * Installs the window's close handling and, in the desktop shell, its part in quit rounds
 * (the "app:flush" subscription and the ready message); answers the uninstall of both.
 */
export function installCloseHandler(): () => void {
  const unload = () => flushWindowNow();
  window.addEventListener("beforeunload", unload);
  let stop: (() => void) | null = null;
  let offQuit: (() => void) | null = null;
  let gone = false;
  if (inDesktopShell) {
    offQuit = installQuitAnswer();
    // While the page listens, the shell hands it the close request instead of closing.
    void loadShellEvents()
      .then((events) => events.listen(CLOSE_REQUESTED_EVENT, () => void closeRequested()))
      .then((off) => {
        if (gone) off();
        else stop = off;
      })
      .catch(() => undefined);
  }
  return () => {
    gone = true;
    window.removeEventListener("beforeunload", unload);
    stop?.();
    offQuit?.();
  };
}

/** Forgets the discard arming; for tests. */
export function resetCloseForTests(): void {
  armed = null;
}

/**
 * The window's view of the application's own updates: the commands that drive them, the
 * per-window copy of the update status, and the texts the chip, the overlays and the
 * settings section derive from it.
 */
import { create } from "zustand";
import { inDesktopShell, invokeCommand, loadShellEvents } from "../native";
import { showDialog } from "../shell/stores/ui";
import { runningText as busyProgramsText } from "../lib/runningPrograms";

export const UPDATE_EVENT = "updates:state";

export type UpdatePhase = "idle" | "checking" | "upToDate" | "available" | "downloading" | "ready" | "installing" | "error";

export interface UpdateNotes {
  version: string;
  notes: string;
}

export interface UpdateStatus {
  version: string;
  active: boolean;
  inactiveReason: string | null;
  channel: "stable" | "beta";
  autoDownload: boolean;
  phase: UpdatePhase;
  available: { version: string; notes: string | null; date: string | null; required: boolean } | null;
  progress: { done: number; total: number | null } | null;
  lastCheck: number | null;
  error: string | null;
  whenIdle: boolean;
  whatsNew: UpdateNotes | null;
  installedNotes: UpdateNotes | null;
  needsMove: boolean;
}

export interface InstallReply {
  busy: number;
  programs: string[];
  scheduled: boolean;
}

/** The update commands of the back end. */
export const updates = {
  status: () => invokeCommand<UpdateStatus>("updates_status"),
  check: () => invokeCommand<UpdateStatus>("updates_check"),
  download: () => invokeCommand<null>("updates_download"),
  install: (force: boolean, whenIdle = false) => invokeCommand<InstallReply>("updates_install", { force, whenIdle }),
  cancelIdle: () => invokeCommand<null>("updates_cancel_idle"),
  whatsNewSeen: () => invokeCommand<null>("updates_whats_new_seen"),
  moveToApplications: () => invokeCommand<null>("updates_move_to_applications"),
  moveDeclined: () => invokeCommand<null>("updates_move_declined"),
  /** Follows "updates:state"; outside the application there is nothing to follow. */
  async listen(callback: (status: UpdateStatus) => void): Promise<() => void> {
    if (!inDesktopShell) return () => {};
    const events = await loadShellEvents();
    return events.listen<UpdateStatus>(UPDATE_EVENT, (e) => callback(e.payload));
  },
};

interface UpdatesStore {
  status: UpdateStatus | null;
  set: (status: UpdateStatus | null) => void;
}

export const useUpdates = create<UpdatesStore>()((set) => ({
  status: null,
  set: (status) => set({ status }),
}));

let started = false;

/** Subscribes this window to the update status once and fetches its current value. */
export async function startUpdates(): Promise<void> {
  if (started || !inDesktopShell) return;
  started = true;
  try {
    await updates.listen((s) => useUpdates.getState().set(s));
    useUpdates.getState().set(await updates.status());
  } catch {
    // The status events bring the state once the updater answers.
  }
}

/** Forgets the subscription flag; for tests. */
export function resetUpdatesForTests(): void {
  started = false;
  useUpdates.setState({ status: null });
}

export type ChipAction = "restart" | "download" | "none";

/** Percentage of a download, or null while the size is unknown. */
export function percentOf(progress: UpdateStatus["progress"], cap: boolean): number | null {
  if (!progress || progress.total === null || progress.total === undefined || progress.total <= 0) return null;
  const n = Math.round((progress.done / progress.total) * 100);
  return cap ? Math.min(100, n) : n;
}

/** The dock chip's label and action, or null when it shows nothing. */
export function chipOf(status: UpdateStatus | null): { label: string; action: ChipAction } | null {
  if (!status || !status.active || !status.available) return null;
  const v = status.available.version;
  if (status.whenIdle) return { label: `Update ${v} · restarts when terminals are idle`, action: "none" };
  switch (status.phase) {
    case "ready":
      return { label: `Update ready · Restart (kivo ${v})`, action: "restart" };
    case "available":
      return { label: `Update available · Download kivo ${v}`, action: "download" };
    case "downloading": {
      const pct = status.progress && status.progress.total ? percentOf(status.progress, true) : null;
      return { label: pct === null ? `Downloading kivo ${v}` : `Downloading kivo ${v} ${pct}%`, action: "none" };
    }
    case "installing":
      return { label: `Installing kivo ${v}…`, action: "none" };
    default:
      return null;
  }
}

/** A release the running version must be replaced by. */
export function isUnsupported(status: UpdateStatus | null): boolean {
  return !!status && status.active && status.available?.required === true;
}

/** The sentence about busy terminals before a restart; "" for none. */
export function runningText(programs: readonly string[]): string {
  return programs.length === 0 ? "" : busyProgramsText(programs);
}

/**
 * Installs the downloaded update and restarts, asking first when terminals are busy. Asked from
 * the blocking screen (`fromScreen`), the question shows above that screen.
 */
export async function restartToUpdate(fromScreen = false): Promise<void> {
  let reply: InstallReply;
  try {
    reply = await updates.install(false, false);
  } catch {
    return;
  }
  if (!reply || reply.busy === 0) return;
  const programs = reply.programs.length > 0 ? reply.programs : Array.from({ length: reply.busy }, () => "");
  const quiet = () => {};
  showDialog({
    kind: "confirm",
    title: "kivo will restart",
    message: `${runningText(programs)}. Restarting closes every terminal and stops what runs in it.`,
    confirmLabel: "Restart now",
    danger: true,
    enterConfirms: true,
    origin: "user",
    overScreen: fromScreen || undefined,
    onConfirm: () => void updates.install(true, false).catch(quiet),
    alternate: { label: "Restart when idle", run: () => void updates.install(false, true).catch(quiet) },
  });
}

/** The hint under the settings section's "Version" row. */
export function versionHint(status: UpdateStatus | null, checking: boolean, timeOf: (ms: number) => string = localTime): string {
  if (!status) return "Loading…";
  if (!status.active) return `Updates are off here (${status.inactiveReason ?? "not an installed app"}).`;
  if (checking || status.phase === "checking") return "Checking for updates…";
  const v = status.available?.version ?? "";
  if (status.whenIdle) return `kivo ${v} installs when no terminal is busy.`;
  switch (status.phase) {
    case "downloading": {
      const pct = percentOf(status.progress, false);
      return `Downloading kivo ${v}${pct === null ? "…" : ` · ${pct}%`}`;
    }
    case "ready": {
      const failed = "install failed: ";
      if (status.error?.startsWith(failed)) {
        return `kivo ${v} could not be installed (${status.error.slice(failed.length)}). Restart to try again.`;
      }
      return `kivo ${v} is ready. It installs when you restart or quit kivo.`;
    }
    case "available":
      return `kivo ${v} is available.`;
    case "error":
      return `Couldn't check for updates: ${status.error ?? "unknown error"}`;
    case "upToDate":
      return `kivo is up to date${status.lastCheck !== null ? ` · checked ${timeOf(status.lastCheck)}` : ""}.`;
    default:
      return "kivo checks for updates at start and every few hours.";
  }
}

function localTime(ms: number): string {
  return new Date(ms).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
}

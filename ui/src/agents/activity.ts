/**
 * What the Activity panel does with the audit entries beyond the shell's log helpers:
 * the "Now" list, the agents' pause switch, undo, the user's own entries, and
 * showing and following what an agent touched.
 */
import { currentWindowLabel, inDesktopShell, invokeCommand } from "../native";
import { errorText, toast } from "../shell/stores/ui";
import { useProjects, writeAsExternal } from "../shell/stores/projects";
import { fileTextCache } from "../shell/stores/fileText";
import { agentColor, agentName, entryTitle, entryWhere } from "../shell/stores/activity";
import { useAgentUi, type RunningCall } from "./store";

export interface AuditEntry {
  id: number;
  at: number;
  caller: string;
  callerKind?: string;
  pty?: string;
  action: string;
  args: string;
  window?: string;
  ok: boolean;
  error?: string;
  ms: number;
  callId?: string;
  summary?: string;
  target?: { kind?: string; id?: string; label?: string; app?: string; root?: string; path?: string };
  effect?: string;
  undo?: { label: string; token: string };
  actor?: "agent" | "user";
}

export const AUDIT_KEEP = 2_000;
export const PAGE = 300;
const NOW_WINDOW_MS = 10_000;

const isUser = (e: AuditEntry) => e.actor === "user";

export interface NowRow {
  caller: string;
  name: string;
  color: string;
  where: string;
  title: string;
  /** The target of the row's own call or entry, which the dock's chip names. */
  target: NonNullable<AuditEntry["target"]> | null;
}

/** One row per caller acting now: calls in progress first, then entries of the last 10 s. */
export function nowList(calls: readonly RunningCall[], entries: readonly AuditEntry[], now: number): NowRow[] {
  const rows: NowRow[] = [];
  const seen = new Set<string>();
  for (const c of [...calls].sort((a, b) => b.at - a.at)) {
    if (seen.has(c.caller)) continue;
    seen.add(c.caller);
    rows.push({ caller: c.caller, name: c.client || agentName(c.caller), color: agentColor(c.caller), where: entryWhere(c.action, c.target), title: c.title, target: c.target ?? null });
  }
  for (let i = entries.length - 1; i >= 0; i--) {
    const e = entries[i];
    if (now - e.at > NOW_WINDOW_MS) break;
    if (isUser(e) || e.effect === "read" || seen.has(e.caller)) continue;
    seen.add(e.caller);
    rows.push({ caller: e.caller, name: agentName(e.caller), color: agentColor(e.caller), where: entryWhere(e.action, e.target), title: entryTitle(e), target: e.target ?? null });
  }
  return rows;
}

/** Pauses or resumes every agent; all windows follow through "control:paused". */
export async function setAgentsPaused(paused: boolean): Promise<void> {
  if (!inDesktopShell) {
    useAgentUi.getState().setPaused(paused ? { by: "user", who: "You", at: Date.now() } : null);
    return;
  }
  try {
    // An agent may pause or resume meanwhile: the announced state is the newer one.
    const mark = useAgentUi.getState().statusMark();
    const answer = await invokeCommand("control_pause", { paused });
    useAgentUi.getState().applyStatus(mark, { paused: (answer as never) ?? null });
  } catch (failure) {
    toast(`Couldn't ${paused ? "pause" : "resume"} agents: ${errorText(failure)}`, "error");
  }
}

export function togglePauseAgents(): Promise<void> {
  return setAgentsPaused(useAgentUi.getState().paused === null);
}

export async function clearActivity(): Promise<void> {
  if (!inDesktopShell) {
    useAgentUi.setState({ audit: [] });
    return;
  }
  await invokeCommand("control_activity_clear").catch(() => undefined);
}

/* ---------- undo ---------- */

/** Whether this window can undo the entry: it holds the step, or the record is kept on disk. */
export function canUndo(e: Pick<AuditEntry, "undo" | "ok">, state = useAgentUi.getState()): boolean {
  const token = e.undo?.token;
  return !!token && (state.undo.has(token) || state.kept.has(token));
}

interface LoadedUndo {
  kind: string;
  label: string;
  root: string;
  path?: string;
  before: string | null;
  created: boolean;
  from?: string;
  to?: string;
  unchanged: boolean;
}

/**
 * The file's text now, or null when it cannot be read. Its size is not capped: the back end
 * answers whether it is exactly what the agent wrote, and a file the agent wrote large is
 * still as the agent left it.
 */
async function presentText(root: string, path: string): Promise<string | null> {
  try {
    const text = await invokeCommand("fs_read_text", { root, path });
    return typeof text === "string" ? text : null;
  } catch {
    return null;
  }
}

/** Takes a kept record back from disk: a rename is moved back, a write is restored when the file is as the agent left it. */
async function undoKept(token: string): Promise<string> {
  const record = (await invokeCommand("control_undo_get", { token })) as LoadedUndo | null;
  if (!record) throw new Error("it is no longer kept (Undo lasts 7 days)");
  if (record.kind === "rename") {
    if (!record.from || !record.to) throw new Error("the record is incomplete");
    if (await invokeCommand("fs_exists", { root: record.root, path: record.from })) {
      throw new Error(`${record.from} exists again, so ${record.to} was not moved back`);
    }
    try {
      // In a window with the project open the move back goes through the projects store, so
      // that editors, panes and the file cards the rename pointed at the new path follow back.
      if (useProjects.getState().items[record.root]) await useProjects.getState().renamePath(record.root, record.to, record.from, { quiet: true });
      else await invokeCommand("fs_rename", { root: record.root, from: record.to, to: record.from });
    } catch {
      throw new Error(`could not rename ${record.to} back`);
    }
    return record.label;
  }
  if (!record.path) throw new Error("the record is incomplete");
  const now = await presentText(record.root, record.path);
  const checked = now === null ? null : ((await invokeCommand("control_undo_get", { token, current: now })) as LoadedUndo | null);
  if (now === null || !checked || !checked.unchanged) throw new Error(`${record.path} changed after the agent wrote it, so nothing was restored`);
  // The text goes back as the agent's write came in, from outside: the file cache and the open
  // boards reload it, so an editor does not keep showing (and later save) the agent's text.
  if (!checked.created) await writeAsExternal(checked.root, record.path, checked.before ?? "");
  // A file the agent made is removed as the user's own delete removes it when the project is
  // open here: its editors are dropped and its boards closed.
  else if (useProjects.getState().items[checked.root]) await useProjects.getState().trashPath(checked.root, record.path, { quiet: true });
  else {
    await invokeCommand("fs_trash", { root: checked.root, path: record.path });
    fileTextCache.invalidate(checked.root, [record.path]);
  }
  return checked.label;
}

const lowerFirst = (text: string) => text.charAt(0).toLowerCase() + text.slice(1);

/** Undoes one entry from this window's step or from its record on disk; answers whether it was undone. */
export async function undoEntry(e: AuditEntry): Promise<boolean> {
  const token = e.undo?.token;
  const store = useAgentUi.getState();
  const step = token ? store.takeUndo(token) : null;
  if (step && !step.run && step.written) await step.written;
  const kept = !!token && useAgentUi.getState().kept.has(token);
  if (!token || (!step && !kept)) {
    toast("This can no longer be undone here", "info");
    return false;
  }
  if (kept) {
    useAgentUi.setState((s) => {
      const next = new Set(s.kept);
      next.delete(token);
      return { kept: next };
    });
  }
  let label = step?.label || e.undo?.label || "Undo";
  let done = false;
  try {
    if (step?.run) await step.run();
    else label = (await undoKept(token)) || label;
    done = true;
  } catch (failure) {
    toast(`Couldn't undo: ${errorText(failure)}`, "error");
  }
  if (kept && inDesktopShell) await invokeCommand("control_undo_forget", { token }).catch(() => undefined);
  if (done) await recordUserAction("activity.undo", `undo: ${lowerFirst(label)}`, { target: e.target ?? undefined });
  return done;
}

/* ---------- user entries ---------- */

export interface UserEntry {
  summary: string;
  target?: AuditEntry["target"];
  effect?: string;
  undo?: { label: string; run: () => unknown };
}

/** Records what the user did, for the Activity panel; only with the back end, and failures are ignored. */
export async function recordUserAction(action: string, summary: string, options: Omit<UserEntry, "summary"> = {}): Promise<void> {
  if (!inDesktopShell) return;
  try {
    let undo: { token: string; label: string } | undefined;
    if (options.undo) {
      const token = useAgentUi.getState().addUndo({ label: options.undo.label, run: options.undo.run });
      undo = { token, label: options.undo.label };
    }
    await invokeCommand("control_activity_push", {
      entry: { action, summary, target: options.target ?? null, effect: options.effect ?? "change", ...(undo ? { undo } : {}) },
    });
  } catch {
    // The log is a convenience; the user's own action already happened.
  }
}

/**
 * The shell's user-action logger hands what the user did to this recorder; the
 * logger itself skips actions in an area where an agent is acting and repeats.
 */
export function userActionRecorder(action: string, entry: { summary: string; target?: AuditEntry["target"] | null; effect?: string; undo?: unknown }): Promise<void> {
  const undo = entry.undo as { label?: unknown; run?: unknown } | undefined;
  const step = undo && typeof undo.label === "string" && typeof undo.run === "function" ? { label: undo.label, run: undo.run as () => unknown } : undefined;
  return recordUserAction(action, entry.summary, { target: entry.target ?? undefined, effect: entry.effect, undo: step });
}

/* ---------- showing a target and following an agent ---------- */

type Runner = (id: string, args: Record<string, unknown>) => Promise<unknown>;
let runner: Runner | null = null;
let appShown: (app: string) => boolean = () => false;
let showApp: (app: string) => void = () => {};

/** The bridge hands over how to run an action and show an app, so this module needs neither. */
export function setTargetShowers(options: { run: Runner; visible: (app: string) => boolean; show: (app: string) => void }): void {
  runner = options.run;
  appShown = options.visible;
  showApp = options.show;
}

/**
 * Shows the Activity app; with a focus, the panel brings that entry into view (each
 * focus once, so asking for the same entry again scrolls to it again).
 */
export function openActivity(focus?: { callId?: string; targetId?: string }): void {
  if (focus) {
    const previous = useAgentUi.getState().focusEntry?.at ?? 0;
    useAgentUi.getState().setFocusEntry({ ...focus, at: Math.max(Date.now(), previous + 1) });
  }
  if (!appShown("activity")) showApp("activity");
}

/** Shows what an entry touched without taking the keyboard; answers whether anything was asked to show. */
export async function showTarget(e: Pick<AuditEntry, "target">, options: { peek?: boolean; quiet?: boolean; fileShown?: (path: string) => boolean } = {}): Promise<boolean> {
  const t = e.target;
  if (!t) return false;
  try {
    if (t.kind === "file" && t.id) {
      if (options.peek && options.fileShown?.(t.id)) return false;
      await runner?.("files.open", { path: t.id, ...(t.root ? { root: t.root } : {}), ...(options.peek ? { where: "panel" } : {}) });
      return true;
    }
    if (t.kind === "tab" && t.id && t.id !== "browser") {
      await runner?.("browser.select", { tab: t.id });
      return true;
    }
    if (t.kind === "terminal" && t.id && t.id !== "terminal") {
      await runner?.("terminal.show", { id: t.id });
      return true;
    }
    if (t.app && !appShown(t.app)) {
      showApp(t.app);
      return true;
    }
  } catch (failure) {
    if (!options.quiet) toast(`Couldn't show it: ${errorText(failure)}`, "info");
  }
  return false;
}

/** The user's last key or pointer press, as the window saw it; the panel is given it by the bridge. */
let busyTest: (ms: number) => boolean = () => false;
export function setBusyTest(test: (ms: number) => boolean): void {
  busyTest = test;
}

/** Following pauses while the user pressed a key or a pointer button this recently. */
export const FOLLOW_QUIET_MS = 3_000;

function followable(e: AuditEntry, caller: string): boolean {
  const t = e.target;
  // Every forwarded call names the window that ran it; only one sent to another window is not ours to show.
  if (e.caller !== caller || isUser(e) || !e.ok || e.effect === "read" || !t || (e.window && e.window !== currentWindowLabel())) return false;
  if (t.kind === "file") return !!t.id;
  if (t.kind === "tab") return !!t.id && t.id !== "browser";
  if (t.kind === "terminal") return !!t.id && t.id !== "terminal";
  return false;
}

let stopFollowing: (() => void) | null = null;

/** Follows one agent: each new place it changes is shown quietly, never while the user is at the keyboard. */
export function followAgent(caller: string | null, options: { fileShown?: (path: string) => boolean } = {}): void {
  stopFollowing?.();
  stopFollowing = null;
  useAgentUi.getState().setFollow(caller);
  if (caller === null) return;
  const audit = useAgentUi.getState().audit;
  let seen = audit.length > 0 ? Math.max(...audit.map((e) => e.id)) : 0;
  let shown = "";
  const unsubscribe = useAgentUi.subscribe((state, prev) => {
    if (state.follow !== caller) {
      if (stopFollowing === stop) stopFollowing = null;
      stop();
      return;
    }
    if (state.audit === prev.audit) return;
    const fresh = state.audit.filter((e) => e.id > seen);
    if (fresh.length === 0) return;
    seen = Math.max(seen, ...fresh.map((e) => e.id));
    const pick = [...fresh].reverse().find((e) => followable(e, caller));
    if (!pick || busyTest(FOLLOW_QUIET_MS)) return;
    const t = pick.target!;
    const key = `${t.kind}\0${t.root ?? ""}\0${t.id}`;
    if (key === shown) return;
    shown = key;
    void showTarget(pick, { peek: true, quiet: true, fileShown: options.fileShown });
  });
  // Escape in the app panel, or in the Activity app, ends following wherever the panel is.
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Escape" || !(e.target instanceof Element)) return;
    if (e.target.closest("[data-app-panel], [data-testid=activity]")) followAgent(null);
  };
  globalThis.addEventListener?.("keydown", onKey, true);
  const stop = () => {
    unsubscribe();
    globalThis.removeEventListener?.("keydown", onKey, true);
  };
  stopFollowing = stop;
}

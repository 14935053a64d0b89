/**
 * The actions that change workspaces or take a project out of one, with their
 * questions and messages. Every action that changes the catalogue applies the
 * command's answer at once.
 */
import { currentWindowLabel } from "../native";
import { windowsApi } from "../shell/window/close";
import { openFolderDialog, showQuickPick } from "../shell/commands";
import { useProjects } from "../shell/stores/projects";
import { useSettings } from "../shell/stores/settings";
import { lastBoards } from "../shell/window/lastBoards";
import { persister } from "../shell/window/session";
import { useStage } from "../shell/stage";
import { confirmDialog, errorText, showDialog, toast, useUi, type ConfirmDialog, type DialogRecord } from "../shell/stores/ui";
import {
  newWorkspaceId,
  refreshPresence,
  shownElsewhere,
  switchTo,
  uniqueWorkspaceName,
  useWorkspaces,
  windowNumberOf,
  workspacesApi,
  WORKSPACE_COLORS,
  type WorkspaceDef,
} from "./store";
import { allTabs, sessionsIfLoaded } from "./signals";
import { applyCatalogResult, runOp, setUnmounter } from "./sync";
import { markOp } from "../shell/workspaceMount";
import { runningText, stopsRunningText } from "../lib/runningPrograms";
import { peek } from "../shell/slots";

const baseName = (path: string) => path.replace(/[\\/]+$/, "").split(/[\\/]/).pop() || path;
/** Back-end messages lose the code the interface does not show. */
const messageOf = (failure: unknown) => errorText(failure).replace(/^workspace_shown_elsewhere: /, "");

// ---- texts -----------------------------------------------------------------------

export function projectSummary(def: Pick<WorkspaceDef, "projects">): string {
  return def.projects.length > 0 ? def.projects.map(baseName).join(" · ") : "No projects";
}

export function nextWorkspaceDefaults(defs: Record<string, WorkspaceDef> = useWorkspaces.getState().defs): { name: string; color: string } {
  const names = Object.values(defs).map((d) => d.name);
  const count = names.length;
  return { name: uniqueWorkspaceName(`Workspace ${count + 1}`, names), color: WORKSPACE_COLORS[count % 8]! };
}

export interface NameProblem {
  level: "error" | "warning";
  text: string;
}

export function nameProblem(name: string, editing: string | null, defs: Record<string, WorkspaceDef> = useWorkspaces.getState().defs): NameProblem | null {
  const trimmed = name.trim();
  if (trimmed === "") return { level: "error", text: "Give the workspace a name." };
  const lower = trimmed.toLowerCase();
  const clash = Object.values(defs).find((d) => d.id !== editing && d.name.trim().toLowerCase() === lower);
  return clash ? { level: "warning", text: `Another workspace is called “${trimmed}”.` } : null;
}

/** "Window 2", or "Window 2, Window 3 and Window 4": the other regular windows showing the workspace. */
export function alsoShownIn(id: string): string | null {
  const labels = shownElsewhere(id, currentWindowLabel());
  if (labels.length === 0) return null;
  const names = labels
    .map((l) => windowNumberOf(l))
    .sort((a, b) => a - b)
    .map((n) => `Window ${n}`);
  return names.length === 1 ? names[0]! : `${names.slice(0, -1).join(", ")} and ${names.at(-1)}`;
}

export function deleteBlocker(id: string): string | null {
  const s = useWorkspaces.getState();
  if (!s.defs[id]) return "Unknown workspace";
  if (s.satellite) return "Delete workspaces in the window that shows them";
  if (s.order.length <= 1) return "Only one workspace";
  const windows = alsoShownIn(id);
  if (windows) return `${windows} shows it — switch ${windows.includes(" and ") ? "them" : "it"} to another workspace first`;
  const label = currentWindowLabel();
  const satellite = Object.entries(s.presence).some(([l, p]) => l !== label && p?.satellite && p.shown === id);
  if (satellite) return "Shown in a separate window — close it first";
  return null;
}

export interface StopSummary {
  here: string[];
  elsewhere: Record<string, number>;
}

export function stopsText(summary: StopSummary | string[]): string {
  const stops: StopSummary = Array.isArray(summary) ? { here: summary, elsewhere: {} } : summary;
  const others = Object.entries(stops.elsewhere).filter(([, n]) => n > 0);
  const n = stops.here.length + others.reduce((t, [, k]) => t + k, 0);
  if (n === 0) return "";
  const here = stops.here.length > 0 ? `: ${stops.here.join(", ")}` : "";
  if (others.length === 0) return n === 1 ? `This terminal stops${here}. ` : `These ${n} terminals stop${here}. `;
  const list = others
    .map(([label, k]) => [windowNumberOf(label), k] as const)
    .sort((a, b) => a[0] - b[0])
    .map(([w, k]) => `${k} in Window ${w}`)
    .join(", ");
  return `${n === 1 ? "About 1 terminal stops" : `About ${n} terminals stop`} (${list})${here}. `;
}

/** "4 terminals are running: node ×2, vim and 1 more"; with `stop` it ends ". They stop." The terminals' own text, so every question about busy terminals reads alike. */
export function runningProgramsSentence(programs: readonly string[], stop = false): string {
  if (programs.length === 0) return "";
  return stop ? stopsRunningText(programs) : runningText(programs);
}

export function deleteMessage(stops: StopSummary | string[], programs: readonly string[]): string {
  const lead = programs.length > 0 ? `${runningProgramsSentence(programs, true)} ` : stopsText(stops) || "No terminal is running in it. ";
  return `${lead}Its folders stay on disk and in other workspaces; web app logins are kept. Its layout is forgotten. This can't be undone.`;
}

// ---- terminals ----------------------------------------------------------------------

export async function stoppingTerminals(id: string, root?: string): Promise<StopSummary> {
  const s = useWorkspaces.getState();
  const here: string[] = [];
  if (s.mounted.includes(id)) {
    const source = sessionsIfLoaded();
    for (const t of allTabs(source)) {
      if (t.workspace !== id || t.status === "exited" || (root && t.root !== root)) continue;
      const project = t.root ? (useProjects.getState().items[t.root]?.name ?? baseName(t.root)) : "";
      // Named as its tab is, so the user knows which terminal the question means.
      const title = source?.title(t) || t.program || "terminal";
      here.push(project ? `${project} — ${title}` : title);
    }
  }
  await refreshPresence();
  const label = currentWindowLabel();
  const elsewhere: Record<string, number> = {};
  for (const [other, p] of Object.entries(useWorkspaces.getState().presence)) {
    if (other === label) continue;
    const a = p?.activity?.[id] as { running?: unknown; roots?: Record<string, unknown> } | undefined;
    const n = Number(root ? a?.roots?.[root] : a?.running);
    if (Number.isFinite(n) && n > 0) elsewhere[other] = Math.floor(n);
  }
  return { here, elsewhere };
}

/**
 * The programs running in the workspace's terminals (of one project when given), as the back end
 * knows them: every session of the workspace in any window, a program that prints nothing too.
 */
export async function busyInWorkspace(id: string, root?: string): Promise<string[]> {
  return (await peek("terminalBusyPrograms")?.({ workspace: id, ...(root ? { root } : {}) })) ?? [];
}

/**
 * The programs running in this window's terminals (of one project when given), whatever
 * workspace they belong to: a window showing no workspace (a separate window) still runs them.
 */
export async function busyInWindow(root?: string): Promise<string[]> {
  return (await peek("terminalBusyPrograms")?.({ window: currentWindowLabel(), ...(root ? { root } : {}) })) ?? [];
}

// ---- workspaces ----------------------------------------------------------------------

export async function createWorkspace(opts: { name?: string; color?: string; projects?: string[]; show?: boolean; browserProfile?: string | null } = {}): Promise<string | null> {
  if (useWorkspaces.getState().satellite) return null;
  const id = newWorkspaceId();
  const defaults = nextWorkspaceDefaults();
  const name = opts.name?.trim() || defaults.name;
  const color = opts.color ?? defaults.color;
  try {
    await applyCatalogResult(await workspacesApi().create({ id, name, color, projects: opts.projects ?? [], webApps: [] }));
  } catch (failure) {
    toast(`Couldn't create the workspace: ${messageOf(failure)}`, "error");
    return null;
  }
  if (opts.browserProfile) await setWorkspaceBrowserProfile(id, opts.browserProfile);
  if (opts.show === false) return id;
  return (await switchTo(id)) ? id : null;
}

export async function editWorkspace(id: string, change: { name?: string; color?: string }): Promise<boolean> {
  if (change.name !== undefined && change.name.trim() === "") return false;
  const patch: Record<string, string> = {};
  if (change.name !== undefined) patch.name = change.name.trim();
  if (change.color !== undefined) patch.color = change.color;
  try {
    await applyCatalogResult(await workspacesApi().patch(id, patch));
    return true;
  } catch (failure) {
    const what = patch.name !== undefined && patch.color === undefined ? "rename the workspace" : patch.color !== undefined && patch.name === undefined ? "change the workspace's color" : "change the workspace";
    toast(`Couldn't ${what}: ${messageOf(failure)}`, "error");
    return false;
  }
}

export async function setWorkspaceBrowserProfile(id: string, profile: string | null): Promise<boolean> {
  try {
    await applyCatalogResult(await workspacesApi().patch(id, { browserProfile: profile }));
    return true;
  } catch (failure) {
    toast(`Couldn't change the workspace's browser profile: ${messageOf(failure)}`, "error");
    return false;
  }
}

export async function moveWorkspace(id: string, delta: -1 | 1): Promise<void> {
  const order = [...useWorkspaces.getState().order];
  const at = order.indexOf(id);
  const to = at + delta;
  if (at < 0 || to < 0 || to >= order.length) return;
  [order[at], order[to]] = [order[to]!, order[at]!];
  try {
    await applyCatalogResult(await workspacesApi().order(order));
  } catch (failure) {
    toast(`Couldn't reorder the workspaces: ${messageOf(failure)}`, "error");
  }
}

function fallbackFor(id: string): string | null {
  const s = useWorkspaces.getState();
  const mounted = s.mounted.find((m) => m !== id && s.defs[m]);
  if (mounted) return mounted;
  if (s.lastUsed && s.lastUsed !== id && s.defs[s.lastUsed]) return s.lastUsed;
  return s.order.find((o) => o !== id) ?? null;
}

export async function askDeleteWorkspace(id: string): Promise<void> {
  await refreshPresence();
  const blocker = deleteBlocker(id);
  if (blocker) {
    toast(blocker, "info");
    return;
  }
  const name = useWorkspaces.getState().defs[id]?.name ?? id;
  const message = deleteMessage(await stoppingTerminals(id), await busyInWorkspace(id));
  const ok = await confirmDialog({ title: `Delete “${name}”?`, message, confirmLabel: "Delete workspace", danger: true });
  if (ok) await deleteWorkspace(id);
}

export async function deleteWorkspace(id: string): Promise<boolean> {
  const blocker = deleteBlocker(id);
  if (blocker) {
    toast(blocker, "info");
    return false;
  }
  const name = useWorkspaces.getState().defs[id]?.name ?? id;
  if (useWorkspaces.getState().current === id) {
    const fallback = fallbackFor(id);
    if (!fallback || !(await switchTo(fallback))) {
      toast(`Couldn't delete “${name}”: no other workspace could be shown`, "error");
      return false;
    }
  }
  await persister.flush().catch(() => undefined);
  let answer: unknown;
  try {
    answer = await workspacesApi().remove(id);
  } catch (failure) {
    toast(`Couldn't delete “${name}”: ${messageOf(failure)}`, "error");
    return false;
  }
  persister.dropGroup(id);
  await applyCatalogResult(answer);
  if (useWorkspaces.getState().mounted.includes(id)) await unmount(id);
  toast(`Deleted “${name}”`, "success");
  return true;
}

/** A workspace deleted in another window leaves this one too. */
export async function unmountDeleted(id: string): Promise<void> {
  persister.dropGroup(id);
  if (useWorkspaces.getState().current === id) {
    const fallback = fallbackFor(id);
    if (!fallback || !(await switchTo(fallback))) return;
  }
  if (useWorkspaces.getState().mounted.includes(id)) await unmount(id);
}

async function unmount(id: string): Promise<void> {
  const p = useProjects.getState();
  const roots = [...(p.parkedBy[id]?.order ?? [])];
  const refused: string[] = [];
  for (const root of roots) {
    const ok = await useProjects.getState().removeProject(root, { group: id, internal: true });
    if (!ok) refused.push(root);
  }
  const source = sessionsIfLoaded();
  for (const t of allTabs(source)) if (t.workspace === id) source?.close(t);
  useStage.getState().unmountGroup(id);
  lastBoards.drop(id);
  const after = useProjects.getState();
  if (after.parkedBy[id]) {
    const parkedBy = { ...after.parkedBy };
    delete parkedBy[id];
    useProjects.setState({ parkedBy });
  }
  const ws = useWorkspaces.getState();
  useWorkspaces.setState({ mounted: ws.mounted.filter((m) => m !== id) });
  // A refused root that another group holds is open there already; only one left in no group is kept.
  const inAGroup = (r: string) => {
    const q = useProjects.getState();
    return q.order.includes(r) || Object.values(q.parkedBy).some((g) => g.order.includes(r));
  };
  const kept = refused.filter((r) => useProjects.getState().items[r] && !inAGroup(r));
  if (kept.length > 0 && ws.current) {
    for (const r of kept) await useProjects.getState().addProject(r, { activate: false, internal: true });
    const stray = useWorkspaces.getState().stray;
    const list = [...new Set([...(stray[ws.current] ?? []), ...kept])];
    useWorkspaces.setState({ stray: { ...stray, [ws.current]: list } });
    toast(`Kept ${kept.map((r) => useProjects.getState().items[r]?.name ?? baseName(r)).join(", ")} open: a board couldn't be saved. Close the tab when you are done.`, "error");
  }
}

setUnmounter(unmountDeleted);

// ---- projects and workspaces ------------------------------------------------------

const projectName = (root: string) => useProjects.getState().items[root]?.name ?? baseName(root);

export async function addProjectToWorkspace(root: string, id: string): Promise<boolean> {
  const s = useWorkspaces.getState();
  const def = s.defs[id];
  if (!def || s.satellite) return false;
  const p = useProjects.getState();
  if (def.projects.includes(root) || (s.current === id && p.order.includes(root))) return true;
  try {
    if (s.current === id) {
      if ((await p.addProject(root)) === null) throw new Error("the folder could not be opened");
    } else if (s.mounted.includes(id)) {
      if ((await p.addProject(root, { group: id, activate: false })) === null) throw new Error("the folder could not be opened");
    } else {
      markOp(id, root);
      await runOp(id, { op: "add", value: root });
    }
  } catch (failure) {
    toast(`Couldn't add ${projectName(root)} to ${def.name}: ${messageOf(failure)}`, "error");
    return false;
  }
  if (s.current !== id) toast(`${projectName(root)} is now in ${def.name} too`, "success", { label: "Switch", run: () => void switchTo(id) });
  return true;
}

/**
 * Asks before a project leaves the shown workspace when terminals run in it or other windows show it.
 * `withdraw` (an agent's call) takes the question back when it aborts, and the answer is then its reason, thrown.
 */
export async function confirmLeaving(
  root: string,
  labels: { several?: string; one?: string } = {},
  title?: string,
  withdraw?: AbortSignal,
): Promise<boolean> {
  const s = useWorkspaces.getState();
  const ws = s.current;
  const programs = ws ? await busyInWorkspace(ws, root) : await busyInWindow(root);
  const elsewhere = ws ? alsoShownIn(ws) : null;
  if (programs.length === 0 && !elsewhere) return true;
  if (!useProjects.getState().order.includes(root)) return false;
  const lead = programs.length > 0 ? `${runningProgramsSentence(programs, true)} ` : ws ? stopsText(await stoppingTerminals(ws, root)) : "";
  const several = s.order.length > 1 && ws !== null;
  const message = `${lead}${elsewhere ? `Also closes it in ${elsewhere}. ` : ""}${several ? "The folder stays on disk and in other workspaces." : "The folder stays on disk."}`;
  const name = projectName(root);
  const wsName = ws ? (s.defs[ws]?.name ?? "") : "";
  return askWhileOpen(
    root,
    {
    title: title ?? (several ? `Remove “${name}” from “${wsName}”?` : `Close “${name}”?`),
    message,
    confirmLabel: several ? (labels.several ?? "Remove") : (labels.one ?? "Close project"),
    danger: true,
    // With running programs named the user has read what stops; otherwise Enter keeps the project.
    enterConfirms: programs.length > 0,
    },
    withdraw,
  );
}

/**
 * Asks the question while the project is open in the shown group: once it leaves that group
 * (another window took it out of the workspace, a switch showed another one) the question is
 * withdrawn and answers false, so an answer never acts on a project that is no longer here.
 * An abort of `withdraw` takes it back too, and the question then fails with the signal's reason:
 * an agent's call that asked does not wait past the time its own answer may wait.
 */
function askWhileOpen(root: string, question: Omit<ConfirmDialog, "kind" | "onConfirm" | "onCancel">, withdraw?: AbortSignal): Promise<boolean> {
  return new Promise((resolve, reject) => {
    let settled = false;
    const stops: (() => void)[] = [];
    const finish = (end: () => void) => {
      if (settled) return;
      settled = true;
      for (const stop of stops) stop();
      end();
    };
    const settle = (answer: boolean) => finish(() => resolve(answer));
    const record: ConfirmDialog = { ...question, kind: "confirm", onConfirm: () => settle(true), onCancel: () => settle(false) };
    // The dialog layer keeps its own copy of the record; ours is known by its answer.
    const ours = (d: DialogRecord | null) => (d as ConfirmDialog | null)?.onConfirm === record.onConfirm;
    const retract = () => {
      const ui = useUi.getState();
      for (const d of [ui.dialog, ui.parkedDialog]) if (d && ours(d)) ui.retractDialog(d);
    };
    if (withdraw?.aborted) {
      reject(withdraw.reason);
      return;
    }
    // A watch begun after the answer (given while the dialog was put up) ends at once.
    const keep = (stop: () => void) => (settled ? stop() : stops.push(stop));
    showDialog(record);
    keep(
      useProjects.subscribe((p) => {
        if (p.order.includes(root)) return;
        retract();
        settle(false);
      }),
    );
    if (withdraw) {
      const taken = () => {
        retract();
        finish(() => reject(withdraw.reason));
      };
      withdraw.addEventListener("abort", taken, { once: true });
      keep(() => withdraw.removeEventListener("abort", taken));
    }
  });
}

/** `withdraw`: see `confirmLeaving`. */
export async function removeProjectFromShown(root: string, withdraw?: AbortSignal): Promise<boolean> {
  if (!(await confirmLeaving(root, {}, undefined, withdraw))) return false;
  const removed = await useProjects.getState().removeProject(root);
  if (removed) await persister.flush().catch(() => undefined);
  return removed;
}

export async function moveProjectToNewWorkspaceWindow(root: string): Promise<boolean> {
  const s = useWorkspaces.getState();
  if (s.satellite || !s.current) return false;
  const name = projectName(root);
  if (!(await confirmLeaving(root, { several: "Move", one: "Move" }, `Move “${name}” to a new workspace?`))) return false;
  const id = await createWorkspace({ name: uniqueWorkspaceName(name, Object.values(s.defs).map((d) => d.name)), projects: [root], show: false });
  if (!id) return false;
  try {
    await windowsApi.create({ init: { workspace: id, projects: [root], focus: root }, x: null, y: null });
  } catch (failure) {
    toast(`Couldn't open a new window: ${messageOf(failure)}`, "error");
    return false;
  }
  const removed = await useProjects.getState().removeProject(root);
  if (removed) await persister.flush().catch(() => undefined);
  return removed;
}

export interface ProjectPickItem {
  id: string;
  label: string;
  detail?: string;
  hint?: string;
  path: string | null;
}

/** The rows of "Add a project": the folder picker, then recent folders not open in the shown group. */
export function projectPickItems(): ProjectPickItem[] {
  const s = useWorkspaces.getState();
  const open = useProjects.getState().order;
  const recent = useSettings.getState().settings.recentProjects;
  const out: ProjectPickItem[] = [{ id: "choose", label: "Choose folder…", hint: "Ctrl+O", path: null }];
  for (const path of recent) {
    if (open.includes(path) || out.some((i) => i.path === path)) continue;
    const names = s.order.filter((id) => s.defs[id]?.projects.includes(path)).map((id) => s.defs[id]!.name);
    out.push({ id: `recent:${path}`, label: baseName(path), detail: names.length > 0 ? `${path} · in ${names.join(", ")}` : path, path });
  }
  return out;
}

/** A quick pick that adds a recent folder (or a chosen one) to the shown workspace. */
export function pickProjectForShown(): void {
  const s = useWorkspaces.getState();
  const def = s.current ? s.defs[s.current] : undefined;
  showQuickPick<ProjectPickItem>({
    title: def ? `Add a project to ${def.name}` : "Add a project",
    placeholder: "Recent folders…",
    items: projectPickItems(),
    onPick: (item) => {
      if (item.path === null) void openFolderDialog();
      else void useProjects.getState().addProject(item.path);
    },
  });
}

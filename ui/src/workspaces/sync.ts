/**
 * Keeps the catalogue and this window's project groups in step, both ways:
 * the user's opening, closing and reordering become membership operations, and
 * catalogues changed anywhere open, close and reorder the groups of every
 * workspace mounted here. A root with an operation in flight is left alone
 * until the answer is applied, so an older catalogue never undoes the change.
 */
import { setMembershipHook, useProjects } from "../shell/stores/projects";
import { queuedOps } from "../shell/window/session";
import { errorText, toast } from "../shell/stores/ui";
import { canonicalOf, failedHere, joinMember, markOp, opInFlight, retryMember, unmarkOp } from "../shell/workspaceMount";
import { setCatalogApplier, useWorkspaces, workspacesApi, type Catalog, type MemberOp, type WorkspaceDef } from "./store";

export interface ProjectOp {
  op: "add" | "remove" | "move";
  value: string;
  before?: string | null;
}

let applyQueue: Promise<void> = Promise.resolve();
const runningOps = new Set<Promise<unknown>>();

function queueJob(job: () => Promise<void> | void): Promise<void> {
  const run = applyQueue.then(job).catch((failure: unknown) => console.warn("workspace sync failed", failure));
  applyQueue = run;
  return run;
}

const canonical = (path: string) => canonicalOf(path) ?? path;

function membersOf(def: WorkspaceDef | undefined, root: string): string[] {
  return (def?.projects ?? []).filter((p) => p === root || canonical(p) === root);
}

/** The membership operations for one project operation of the store. */
export function catalogOps(def: WorkspaceDef | undefined, op: ProjectOp): MemberOp[] {
  const members = membersOf(def, op.value);
  if (op.op === "add") return members.length > 0 ? [] : [{ kind: "projects", op: "add", value: op.value }];
  if (op.op === "remove") return (members.length > 0 ? members : [op.value]).map((value) => ({ kind: "projects", op: "remove", value }));
  const before = op.before == null ? null : (membersOf(def, op.before)[0] ?? op.before);
  return [{ kind: "projects", op: "move", value: members[0] ?? op.value, before }];
}

/**
 * Sends one project operation of a group and applies the answer. A refused
 * operation is told as "Couldn't update …" and the group is still brought back
 * in line; the promise then rejects with the refusal, so a caller that promised
 * the change (adding to a workspace not mounted here, an agent) does not report
 * it as made.
 */
export async function runOp(id: string, op: ProjectOp): Promise<void> {
  if (op.op === "add") await retryMemberMark(op.value);
  let answer: unknown = null;
  let refused: { failure: unknown } | null = null;
  try {
    for (const m of catalogOps(useWorkspaces.getState().defs[id], op)) answer = await workspacesApi().memberOp(id, m);
  } catch (failure) {
    refused = { failure };
    const name = useWorkspaces.getState().defs[id]?.name ?? "the workspace";
    toast(`Couldn't update ${name}: ${errorText(failure)}`, "error");
  }
  await queueJob(async () => {
    unmarkOp(id, op.value);
    if (answer && typeof answer === "object") await applyNow(answer as Catalog);
    await reconcileRoot(id, op.value);
  });
  if (refused) throw refused.failure;
}

async function retryMemberMark(root: string): Promise<void> {
  // A root the user adds again is opened again even when it failed before.
  if (failedHere(root)) await retryMember(root).catch(() => undefined);
}

function groupOrder(id: string): string[] {
  const p = useProjects.getState();
  return p.shownGroup === id ? p.order : (p.parkedBy[id]?.order ?? []);
}

function setGroupOrder(id: string, order: string[]): void {
  const p = useProjects.getState();
  if (p.shownGroup === id) useProjects.setState({ order });
  else if (p.parkedBy[id]) useProjects.setState({ parkedBy: { ...p.parkedBy, [id]: { ...p.parkedBy[id]!, order } } });
}

function addStray(id: string, root: string): void {
  const { stray } = useWorkspaces.getState();
  const list = stray[id] ?? [];
  if (!list.includes(root)) useWorkspaces.setState({ stray: { ...stray, [id]: [...list, root] } });
}

async function leave(id: string, root: string): Promise<void> {
  const ok = await useProjects.getState().removeProject(root, { group: id, internal: true });
  if (!ok && useWorkspaces.getState().mounted.includes(id) && groupOrder(id).includes(root)) addStray(id, root);
}

function reorder(id: string): void {
  const def = useWorkspaces.getState().defs[id];
  if (!def) return;
  const order = groupOrder(id);
  const listed = def.projects.map(canonical);
  const rank = (r: string) => listed.indexOf(r);
  const movable = order.filter((r) => rank(r) >= 0 && !opInFlight(id, r));
  const sorted = [...movable].sort((a, b) => rank(a) - rank(b));
  let k = 0;
  const next = order.map((r) => (rank(r) >= 0 && !opInFlight(id, r) ? sorted[k++]! : r));
  if (next.some((r, i) => r !== order[i])) setGroupOrder(id, next);
  const { stray } = useWorkspaces.getState();
  if (stray[id]) {
    const kept = stray[id]!.filter((r) => groupOrder(id).includes(r) && !listed.includes(r));
    const nextStray = { ...stray };
    if (kept.length > 0) nextStray[id] = kept;
    else delete nextStray[id];
    useWorkspaces.setState({ stray: nextStray });
  }
}

async function reconcileRoot(id: string, root: string): Promise<void> {
  const ws = useWorkspaces.getState();
  const def = ws.defs[id];
  if (!def || !ws.mounted.includes(id) || opInFlight(id, root) || ws.satellite) return;
  const listed = membersOf(def, root).length > 0;
  const inOrder = groupOrder(id).includes(root);
  if (listed && !inOrder) await joinMember(id, membersOf(def, root)[0]!);
  else if (!listed && inOrder) await leave(id, root);
  reorder(id);
}

/** Compares one mounted workspace with its definition and brings the group in line. */
export function reconcileWorkspace(id: string): Promise<void> {
  return queueJob(async () => {
    const ws = useWorkspaces.getState();
    const def = ws.defs[id];
    if (!def || !ws.mounted.includes(id) || ws.satellite) return;
    const order = groupOrder(id);
    for (const path of def.projects) {
      const root = canonical(path);
      if (order.includes(root) || failedHere(path) || opInFlight(id, root)) continue;
      await joinMember(id, path);
    }
    const listed = def.projects.map(canonical);
    const stray = useWorkspaces.getState().stray[id] ?? [];
    for (const root of groupOrder(id)) {
      if (listed.includes(root) || opInFlight(id, root) || stray.includes(root)) continue;
      await leave(id, root);
    }
    reorder(id);
  });
}

type Unmounter = (id: string) => Promise<void>;
let unmountDeleted: Unmounter = async () => {};

/** The actions module's unmounting of a workspace deleted elsewhere. */
export function setUnmounter(fn: Unmounter): void {
  unmountDeleted = fn;
}

async function applyNow(catalog: Catalog | null): Promise<void> {
  const before = useWorkspaces.getState().defs;
  const next = catalog ? { ...catalog, rev: typeof catalog.rev === "number" ? catalog.rev : 0 } : null;
  if (!useWorkspaces.getState().setCatalog(next)) return;
  const ws = useWorkspaces.getState();
  if (ws.satellite) return;
  for (const id of [...ws.mounted]) {
    const def = useWorkspaces.getState().defs[id];
    if (!def) {
      const { stray } = useWorkspaces.getState();
      if (stray[id]) {
        const rest = { ...stray };
        delete rest[id];
        useWorkspaces.setState({ stray: rest });
      }
      await unmountDeleted(id);
      continue;
    }
    const old = (before[id]?.projects ?? []).map(canonical);
    for (const path of def.projects) {
      const root = canonical(path);
      if (old.includes(root) || opInFlight(id, root)) continue;
      await joinMember(id, path);
    }
    const now = def.projects.map(canonical);
    for (const root of old) {
      if (now.includes(root) || opInFlight(id, root) || !groupOrder(id).includes(root)) continue;
      await leave(id, root);
    }
    reorder(id);
  }
}

/** Queues the application of a catalogue. */
export function applyCatalog(catalog: Catalog | null): Promise<void> {
  return queueJob(() => applyNow(catalog));
}

/** Applies a catalogue a command answered, so the window that changed it need not wait for the event. */
export function applyCatalogResult(answer: unknown): Promise<void> {
  if (!answer || typeof answer !== "object") return Promise.resolve();
  return applyCatalog(answer as Catalog);
}

/**
 * Resolves when no operation runs or waits and the apply queue is empty: what a
 * drop from another window or a switch by key waits for before touching the groups.
 * Never awaited from inside an apply job (that job is part of the queue).
 */
export async function settled(): Promise<void> {
  while (runningOps.size > 0 || queuedOps.size > 0) await Promise.allSettled([...runningOps, ...queuedOps]);
  await applyQueue;
}

let uninstall: (() => void) | null = null;

/** Turns the user's project changes in a group into membership operations (satellites only borrow projects); answers its removal. */
export function installSync(): () => void {
  if (uninstall) return () => {};
  setCatalogApplier((catalog) => void applyCatalog(catalog));
  setMembershipHook((group: string, op: MemberOp) => {
    if (useWorkspaces.getState().satellite || !group) return;
    markOp(group, op.value);
    // The refusal was told by runOp and the group is back in line; nothing more to say here.
    const run = runOp(group, { op: op.op, value: op.value, before: op.before ?? null }).catch(() => undefined).finally(() => {
      queuedOps.delete(run);
      runningOps.delete(run);
    });
    queuedOps.add(run);
    runningOps.add(run);
  });
  uninstall = () => {
    setMembershipHook(null);
    uninstall = null;
  };
  return uninstall;
}

export function resetSyncForTests(): void {
  uninstall?.();
  applyQueue = Promise.resolve();
  runningOps.clear();
}

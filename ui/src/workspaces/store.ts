/**
 * The window's side of workspaces: the catalogue and presence as this window
 * knows them, the client of the back end's workspace commands, reading the
 * catalogue and session at boot, and choosing the workspace a window shows.
 */
import { create } from "zustand";
import { inDesktopShell, invokeCommand, loadShellEvents, takeEarly } from "../native";
import { PROJECT_COLORS } from "../shell/stores/projects";
import { toast } from "../shell/stores/ui";
import {
  DETACHED_KEY,
  detachedFrom,
  detachedTable,
  initialsOf,
  type Arrangement,
  type Catalog,
  type MemberOp,
  type Presence,
  type Seed,
  type Session,
  type SessionDocs,
  type WindowPointer,
  type WindowWorkspaces,
  type WorkspaceDef,
  type WorkspacesState,
} from "../shell/window/workspaces";

export { DETACHED_KEY, detachedFrom, detachedTable, initialsOf };
export type { Arrangement, Catalog, MemberOp, Presence, Satellite, Seed, Session, SessionDocs, WindowPointer, WorkspaceDef } from "../shell/window/workspaces";

export const CHANGED_EVENT = "workspaces:changed";
export const CLOSED_SLOT = "_closed";
export const WORKSPACE_COLORS = PROJECT_COLORS;
export const NO_WORKSPACE_TEXT = "no workspace to show";
const DEFAULT_NAME = "Workspace";

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

/** The catalogue's workspaces and their order, as the window keeps them. */
export function defsOf(catalog: Catalog | null): { defs: Record<string, WorkspaceDef>; order: string[]; lastUsed: string | null } {
  const defs: Record<string, WorkspaceDef> = {};
  const items = catalog?.items && typeof catalog.items === "object" ? catalog.items : {};
  for (const [id, raw] of Object.entries(items)) {
    // An item that is not an object (a list included) defines nothing and is dropped.
    if (!raw || typeof raw !== "object" || Array.isArray(raw)) continue;
    const v = raw as Record<string, unknown>;
    const def: WorkspaceDef = {
      id,
      name: typeof v.name === "string" && v.name !== "" ? v.name : DEFAULT_NAME,
      color: typeof v.color === "string" ? v.color : WORKSPACE_COLORS[0],
      projects: strings(v.projects),
      webApps: strings(v.webApps),
    };
    if (typeof v.browserProfile === "string") def.browserProfile = v.browserProfile;
    defs[id] = def;
  }
  const listed = strings(catalog?.order).filter((id) => id in defs);
  const order = [...listed, ...Object.keys(defs).filter((id) => !listed.includes(id))];
  const lastUsed = typeof catalog?.lastUsed === "string" && catalog.lastUsed in defs ? catalog.lastUsed : null;
  return { defs, order, lastUsed };
}

const INITIAL = {
  defs: {},
  order: [],
  lastUsed: null,
  rev: -1,
  current: null,
  presence: {},
  mounted: [],
  satellite: null,
  stray: {},
};

export const useWorkspaces = create<WorkspacesState>()((set, get) => ({
  ...INITIAL,
  setCatalog(catalog) {
    const rev = typeof catalog?.rev === "number" ? catalog.rev : null;
    if (rev !== null && rev <= get().rev) return false;
    const { defs, order, lastUsed } = defsOf(catalog);
    set({ defs, order, lastUsed, ...(rev !== null ? { rev } : {}) });
    return true;
  },
  setPresence(table) {
    set({ presence: table && typeof table === "object" ? table : {} });
  },
}));

// The functions over the store read the state they are given, by default the current one, so a
// selector or a test can hand them a state of its own.
const now = (): WorkspacesState => useWorkspaces.getState();

export function currentWorkspace(s: Pick<WorkspacesState, "current" | "defs"> = now()): WorkspaceDef | null {
  return s.current ? (s.defs[s.current] ?? null) : null;
}

export function workspacesOfProject(root: string, s: Pick<WorkspacesState, "order" | "defs"> = now()): string[] {
  return s.order.filter((id) => s.defs[id]?.projects.includes(root));
}

export function workspacesOfWebApp(id: string, s: Pick<WorkspacesState, "order" | "defs"> = now()): string[] {
  return s.order.filter((w) => s.defs[w]?.webApps.includes(id));
}

/** The n-th workspace (1 to 9) of the catalogue's order. */
export function workspaceAt(n: number, s: Pick<WorkspacesState, "order"> = now()): string | null {
  if (!Number.isInteger(n) || n < 1 || n > 9) return null;
  return s.order[n - 1] ?? null;
}

export function uniqueWorkspaceName(name: string, taken: Iterable<string>): string {
  const used = new Set(taken);
  if (!used.has(name)) return name;
  for (let n = 2; ; n++) if (!used.has(`${name} ${n}`)) return `${name} ${n}`;
}

/**
 * The window's number among the regular windows of `presence` (by default the store's): "main"
 * is 1, the others follow in label order from 2.
 */
export function windowNumberOf(label: string, presence: WorkspacesState["presence"] = now().presence): number {
  if (label === "main") return 1;
  const regular = [...new Set([...Object.keys(presence).filter((l) => !presence[l]?.satellite), label])]
    .filter((l) => l !== "main")
    .sort();
  return regular.indexOf(label) + 2;
}

export function shownElsewhere(id: string, label: string, s: Pick<WorkspacesState, "presence"> = now()): string[] {
  const { presence } = s;
  return Object.keys(presence)
    .filter((l) => l !== label && !presence[l]?.satellite && presence[l]?.shown === id)
    .sort();
}

/** A fresh id: one that `defs` (by default the store's definitions) does not hold. */
export function newWorkspaceId(defs: Record<string, unknown> = now().defs): string {
  for (;;) {
    const bytes = crypto.getRandomValues(new Uint8Array(4));
    const id = `w-${[...bytes].map((b) => b.toString(16).padStart(2, "0")).join("")}`;
    if (!Object.hasOwn(defs, id)) return id;
  }
}

/** Resolves true once the catalogue is read and the window shows something (or there is nothing to show). */
export function whenWorkspacesLoaded(ms = 3000): Promise<boolean> {
  const ready = () => {
    const s = useWorkspaces.getState();
    return s.rev >= 0 && (s.order.length === 0 || s.current !== null || s.satellite !== null);
  };
  if (ready()) return Promise.resolve(true);
  return new Promise((resolve) => {
    const off = useWorkspaces.subscribe(() => {
      if (!ready()) return;
      off();
      clearTimeout(timer);
      resolve(true);
    });
    const timer = setTimeout(() => {
      off();
      resolve(ready());
    }, ms);
  });
}

// ---- the switcher ----------------------------------------------------------

export interface WorkspaceSwitcher {
  switchTo(id: string): Promise<boolean>;
  ensureShown(id: string): Promise<boolean>;
  mountParked(id: string): Promise<boolean>;
}

let switcherLoader: (() => Promise<WorkspaceSwitcher>) | null = null;

export function setWorkspaceSwitcher(loader: (() => Promise<WorkspaceSwitcher>) | null): void {
  switcherLoader = loader;
}

async function switcher(): Promise<WorkspaceSwitcher | null> {
  if (!switcherLoader) return null;
  try {
    return await switcherLoader();
  } catch {
    return null;
  }
}

export async function switchTo(id: string): Promise<boolean> {
  if (useWorkspaces.getState().current === id) return true;
  return (await (await switcher())?.switchTo(id)) ?? false;
}

export async function ensureShown(id: string): Promise<boolean> {
  const { current } = useWorkspaces.getState();
  if (!id || current === null || current === id) return true;
  return (await (await switcher())?.ensureShown(id)) ?? false;
}

export async function mountWorkspaceParked(id: string): Promise<boolean> {
  const s = useWorkspaces.getState();
  if (s.mounted.includes(id)) return true;
  if (!(id in s.defs) || s.satellite) return false;
  return (await (await switcher())?.mountParked(id)) ?? false;
}

// ---- the client of the back end --------------------------------------------

export interface ChangedPayload {
  rev?: number;
  presence?: boolean;
  [key: string]: unknown;
}

export interface WorkspacesApi {
  load(): Promise<SessionDocs>;
  loadCatalog(): Promise<Catalog | null>;
  legacySession(): Promise<unknown>;
  init(catalog: Catalog, session: Session): Promise<{ catalog?: Catalog; session?: Session; catalogUnreadable?: boolean; keptAside?: string[] }>;
  create(entry: unknown): Promise<unknown>;
  remove(id: string): Promise<unknown>;
  patch(id: string, patch: unknown): Promise<unknown>;
  memberOp(id: string, op: MemberOp): Promise<unknown>;
  backfillWebApps(installed: string[]): Promise<Catalog | null>;
  order(ids: string[]): Promise<unknown>;
  lastUsed(id: string): Promise<unknown>;
  arrangementPut(id: string, entry: Arrangement, adopted: boolean): Promise<unknown>;
  windowPut(entry: WindowPointer | null | undefined): Promise<unknown>;
  windowClose(): Promise<unknown>;
  prune(): Promise<boolean>;
  show(id: string, satellite?: boolean): Promise<unknown>;
  report(mounted: string[], activity: unknown): Promise<unknown>;
  presence(): Promise<Record<string, Presence>>;
  /** Listens to catalogue and presence changes; answers the function that stops listening. */
  onChanged(handler: (payload: ChangedPayload, origin: string) => void): () => void;
  installedWebApps(): Promise<string[]>;
}

/** The ids of the installed web apps from the answer of the web-app list. */
export function installedIdsOf(answer: unknown): string[] {
  let apps: unknown;
  if (Array.isArray(answer)) apps = answer;
  else if (answer && typeof answer === "object" && Array.isArray((answer as { apps?: unknown }).apps)) {
    const o = answer as { apps: unknown[]; readOnly?: unknown; problem?: unknown };
    if (o.readOnly) throw new Error(`webapps_list: the list can't be read (${String(o.readOnly)})`);
    if (o.problem && o.apps.length === 0) throw new Error(`webapps_list: ${String(o.problem)}`);
    apps = o.apps;
  } else throw new Error("webapps_list: unexpected answer");
  return (apps as unknown[]).flatMap((a) => {
    const id = a && typeof a === "object" ? (a as { id?: unknown }).id : undefined;
    return typeof id === "string" ? [id] : [];
  });
}

/**
 * Starts a listen that may still be being set up and answers its stop at once. A stop called
 * before the listen is in place ends it as soon as it is, and nothing reaches the handler after
 * the stop. A listen that cannot be set up leaves the window with the catalogue it read.
 */
export function stoppable<A extends unknown[]>(
  handler: (...args: A) => void,
  start: (deliver: (...args: A) => void) => Promise<() => void>,
): () => void {
  let stopped = false;
  let off: (() => void) | null = null;
  start((...args) => {
    if (!stopped) handler(...args);
  }).then(
    (stop) => {
      if (stopped) stop();
      else off = stop;
    },
    (error: unknown) => console.warn("workspace changes not followed", error),
  );
  return () => {
    if (stopped) return;
    stopped = true;
    off?.();
    off = null;
  };
}

function commandApi(): WorkspacesApi {
  const call = <T = unknown>(name: string, args?: Record<string, unknown>) => invokeCommand<T>(name as never, args as never);
  return {
    load: () => takeEarly<SessionDocs>("ws_load") ?? call<SessionDocs>("ws_load"),
    loadCatalog: () => call<Catalog | null>("ws_catalog_load"),
    legacySession: () => call("ws_legacy_session"),
    init: (catalog, session) => call("ws_init", { catalog, session }),
    create: (entry) => call("ws_catalog_create", { entry }),
    remove: (id) => call("ws_catalog_delete", { id }),
    patch: (id, patch) => call("ws_catalog_patch", { id, patch }),
    memberOp: (id, op) => call("ws_catalog_member_op", { id, op }),
    backfillWebApps: (installed) => call<Catalog | null>("ws_catalog_backfill_web_apps", { installed }),
    order: (ids) => call("ws_catalog_order", { ids }),
    lastUsed: (id) => call("ws_catalog_last_used", { id }),
    arrangementPut: (id, entry, adopted) => call("ws_arrangement_put", { id, entry, adopted: !!adopted }),
    windowPut: (entry) => call("ws_window_put", { entry: entry ?? null }),
    windowClose: () => call("ws_window_close"),
    prune: () => call<boolean>("ws_session_prune"),
    show: (id, satellite) => call("ws_show", { id, satellite: !!satellite }),
    report: (mounted, activity) => call("ws_report", { mounted, activity }),
    presence: () => call<Record<string, Presence>>("ws_presence"),
    onChanged: (handler) =>
      stoppable(handler, async (deliver) =>
        (await loadShellEvents()).listen<ChangedPayload & { origin?: string }>(CHANGED_EVENT, (e) => {
          const payload = (e.payload ?? {}) as ChangedPayload & { origin?: string };
          deliver(payload, typeof payload.origin === "string" ? payload.origin : "");
        }),
      ),
    installedWebApps: async () => installedIdsOf(await call("webapps_list")),
  };
}

let api: WorkspacesApi | null = null;

const API_METHODS = [
  "load", "loadCatalog", "legacySession", "init", "create", "remove", "patch", "memberOp", "backfillWebApps", "order",
  "lastUsed", "arrangementPut", "windowPut", "windowClose", "prune", "show", "report", "presence", "onChanged",
  "installedWebApps",
] as const satisfies readonly (keyof WorkspacesApi)[];

/**
 * The client of a page outside the shell: the in-memory one, which is loaded (with its module)
 * by the first call of any method; every method forwards to the same method of that client.
 * It keeps its documents in the preview back end under this window's label.
 */
export function forwardingPreviewApi(
  load: () => Promise<WorkspacesApi> = () => import("./preview").then((m) => m.createMemoryWorkspacesApi()),
): WorkspacesApi {
  let loaded: Promise<WorkspacesApi> | null = null;
  const client = () => {
    if (!loaded) {
      loaded = load();
      // A failed load is tried again by the next call.
      loaded.catch(() => (loaded = null));
    }
    return loaded;
  };
  const forward = Object.fromEntries(
    API_METHODS.map((name) => [name, async (...args: unknown[]) => ((await client())[name] as (...a: unknown[]) => unknown)(...args)]),
  ) as unknown as WorkspacesApi;
  // The stop of a listen is answered at once, before the client it listens on is loaded.
  forward.onChanged = (handler) => stoppable(handler, async (deliver) => (await client()).onChanged(deliver));
  return forward;
}

/** The page's one workspaces client: the commands inside the shell, the in-memory one in the preview. */
export function workspacesApi(): WorkspacesApi {
  if (api) return api;
  api = inDesktopShell ? commandApi() : forwardingPreviewApi();
  return api;
}

export function setWorkspacesApi(next: WorkspacesApi | null): void {
  api = next;
}

// ---- boot ----------------------------------------------------------------

export const CATALOG_UNREADABLE_TEXT = "kivo couldn't read your workspace list, so it started with a new one.";

export function unreadableCatalogText(kept: readonly string[] = []): string {
  if (kept.length === 0) return CATALOG_UNREADABLE_TEXT;
  return `${CATALOG_UNREADABLE_TEXT} The old files are kept in kivo's data folder (${kept.map((k) => `store/${k}`).join(", ")}).`;
}

/** This window's table of detached views: label → origin. */
export async function backfillWebApps(catalog: Catalog): Promise<Catalog> {
  try {
    const installed = await workspacesApi().installedWebApps();
    const answer = await workspacesApi().backfillWebApps(installed);
    return answer && typeof answer === "object" && answer.items ? answer : catalog;
  } catch (error) {
    console.warn("web app back-fill skipped", error);
    return catalog;
  }
}

/**
 * Builds a first catalogue and session from the legacy single-window session.
 * The workspaces area may install a richer migration; this one makes one
 * workspace of the legacy projects.
 */
export type Migration = (input: {
  legacy: unknown;
  installed: string[];
  detached: Record<string, unknown>;
  legacyRoot: string | null;
  label: string;
}) => { catalog: Catalog; session: Session } | Promise<{ catalog: Catalog; session: Session }>;

let migration: Migration = ({ legacy, installed, legacyRoot }) => {
  const l = (legacy && typeof legacy === "object" ? legacy : {}) as Record<string, unknown>;
  const projects = strings(l.workspaces ?? l.projects);
  if (legacyRoot && !projects.includes(legacyRoot)) projects.unshift(legacyRoot);
  const id = "w-00000001";
  return {
    catalog: {
      items: { [id]: { name: DEFAULT_NAME, color: WORKSPACE_COLORS[0], projects, webApps: installed } },
      order: [id],
      lastUsed: id,
      webAppsBackfilled: true,
    },
    session: { windows: {}, arrangements: {} },
  };
};

export function setWorkspaceMigration(m: Migration): void {
  migration = m;
}

export async function loadSessionDocs(
  label: string,
  options: { detached?: Record<string, unknown>; legacyRoot?: string | null } = {},
): Promise<SessionDocs> {
  const client = workspacesApi();
  let docs = await client.load();
  if (docs?.catalog) {
    if (label === "main") {
      try {
        if ((await client.prune()) === true) docs = await client.load();
      } catch {
        // A session that could not be pruned still works.
      }
    }
    if (docs.catalog && docs.catalog.webAppsBackfilled !== true) docs = { ...docs, catalog: await backfillWebApps(docs.catalog) };
  } else {
    let webAppsRead = true;
    const [legacy, installed] = await Promise.all([
      client.legacySession().catch(() => null),
      client.installedWebApps().catch((error: unknown) => {
        console.warn("web apps not read for the migration; the back-fill retries", error);
        webAppsRead = false;
        return [] as string[];
      }),
    ]);
    const built = await migration({
      legacy,
      installed,
      detached: options.detached ?? {},
      legacyRoot: label === "main" ? (options.legacyRoot ?? null) : null,
      label,
    });
    if (!webAppsRead) delete built.catalog.webAppsBackfilled;
    const answer = await client.init(built.catalog, built.session);
    if (answer?.catalogUnreadable) toast(unreadableCatalogText(Array.isArray(answer.keptAside) ? answer.keptAside : []), "error");
    docs = { catalog: answer?.catalog ?? built.catalog, session: answer?.session ?? built.session };
  }
  useWorkspaces.getState().setCatalog(docs.catalog ? { ...docs.catalog, rev: typeof docs.catalog.rev === "number" ? docs.catalog.rev : 0 } : null);
  return docs;
}

export function slotOf(docs: SessionDocs, id: string, label: string): Arrangement | null {
  return docs.session?.arrangements?.[id]?.[label] ?? null;
}

/** This window's slot of the workspace, else the slot kept from a closed window (adopted). */
export function mountSlotOf(docs: SessionDocs, id: string, label: string): { slot: Arrangement; adopted: boolean } | null {
  const own = slotOf(docs, id, label);
  if (own) return { slot: own, adopted: false };
  const closed = slotOf(docs, id, CLOSED_SLOT);
  return closed ? { slot: closed, adopted: true } : null;
}

export function entryOf(docs: SessionDocs, id: string, label: string): Arrangement {
  const pointer = docs.session?.windows?.[label];
  const slot = mountSlotOf(docs, id, label)?.slot ?? {};
  const appWidths = pointer?.appWidths && typeof pointer.appWidths === "object" ? pointer.appWidths : {};
  return { activeRoot: null, lastBoard: {}, ...slot, workspaces: useWorkspaces.getState().defs[id]?.projects ?? [], appWidths };
}

/**
 * What the session already holds for this window in the workspace: its own slot only. A slot
 * adopted from a closed window is not this window's yet, so the first save writes it (even
 * unchanged) with the adoption, which clears the closed slot for good: no other window can
 * adopt the same arrangement after this one.
 */
export function seedOf(docs: SessionDocs, id: string, label: string): Seed {
  return {
    group: id,
    arrangement: slotOf(docs, id, label),
    adopted: mountSlotOf(docs, id, label)?.adopted ?? false,
    pointer: docs.session?.windows?.[label] ?? null,
  };
}

type Seeder = (seed: Seed) => void;
let seeder: Seeder = () => {};

/** How the placement tells the session persister what the session already holds. */
export function setPersisterSeeder(fn: Seeder): void {
  seeder = fn;
}

export async function placeWindow(
  label: string,
  docs: SessionDocs,
  options: { satelliteFrom?: string | null; want?: string | null } = {},
): Promise<{ satellite: WindowPointer | null } | { workspace: string; entry: Arrangement }> {
  const client = workspacesApi();
  const pointer = docs.session?.windows?.[label] ?? null;
  if (pointer?.satellite || options.satelliteFrom) {
    const from = pointer?.satellite?.from ?? options.satelliteFrom ?? "";
    const source = docs.session?.windows?.[from];
    const workspace = pointer?.satellite?.workspace ?? source?.satellite?.workspace ?? source?.workspace ?? null;
    useWorkspaces.setState({ satellite: { from, workspace } });
    seeder({ group: null, arrangement: null, adopted: false, pointer });
    // The satellite's boot does not wait for the back end to note what it shows.
    if (workspace) void client.show(workspace, true).catch(() => undefined);
    return { satellite: pointer };
  }
  const s = useWorkspaces.getState();
  const tries = [...new Set([options.want, pointer?.workspace, s.lastUsed, ...s.order])].filter(
    (id): id is string => typeof id === "string" && id in s.defs,
  );
  for (const id of tries) {
    try {
      await client.show(id, false);
    } catch {
      continue;
    }
    useWorkspaces.setState({ current: id });
    seeder(seedOf(docs, id, label));
    return { workspace: id, entry: entryOf(docs, id, label) };
  }
  throw new Error(NO_WORKSPACE_TEXT);
}

// ---- following changes -------------------------------------------------------

type CatalogApplier = (catalog: Catalog | null) => void;
let applyCatalog: CatalogApplier = (catalog) => {
  useWorkspaces.getState().setCatalog(catalog);
};

/** The workspaces area's way of applying a newer catalogue (remounting, parking). */
export function setCatalogApplier(fn: CatalogApplier): void {
  applyCatalog = fn;
}

export async function refreshPresence(): Promise<void> {
  try {
    useWorkspaces.getState().setPresence(await workspacesApi().presence());
  } catch {
    // Presence is a hint; the next change refreshes it.
  }
}

let stopListening: (() => void) | null = null;

/**
 * Follows other windows' catalogue changes and presence: refreshes presence (without waiting
 * for its answer), subscribes, and reloads once. Answers the function that stops listening.
 */
export function listenForCatalogChanges(): () => void {
  if (stopListening) return stopListening;
  const client = workspacesApi();
  void refreshPresence();
  let presenceQueued = false;
  let reloading = false;
  let again = false;
  const reload = async () => {
    if (reloading) {
      again = true;
      return;
    }
    reloading = true;
    try {
      do {
        again = false;
        try {
          applyCatalog(await client.loadCatalog());
        } catch {
          // The next change reloads again.
        }
      } while (again);
    } finally {
      reloading = false;
    }
  };
  let off: () => void = () => {};
  try {
    off = client.onChanged((payload) => {
      if (payload?.presence) {
        if (presenceQueued) return;
        presenceQueued = true;
        queueMicrotask(() => {
          presenceQueued = false;
          void refreshPresence();
        });
        return;
      }
      if (typeof payload?.rev === "number" && payload.rev <= useWorkspaces.getState().rev) return;
      void reload();
    });
  } catch {
    // Without the event the window keeps the catalogue it read.
  }
  void reload();
  stopListening = () => {
    off();
    stopListening = null;
  };
  return stopListening;
}

/** Forgets the window's workspaces; for tests. */
export function resetWorkspacesForTests(): void {
  stopListening?.();
  stopListening = null;
  api = null;
  useWorkspaces.setState({ ...INITIAL });
}

/** What the shell reads of the window's workspaces, provided while the area is installed. */
export function windowWorkspaces(): WindowWorkspaces {
  return {
    store: useWorkspaces,
    switchTo,
    workspaceAt,
    shownElsewhere,
    windowNumberOf,
    refreshPresence,
    loadSessionDocs,
    placeWindow,
    listenForCatalogChanges,
    client: workspacesApi,
    seedPersisterWith: setPersisterSeeder,
  };
}

/**
 * The workspaces back end of the preview. The catalogue and the window session are the
 * key-value entries "workspaces" and "workspace-session" of the page's back end, changed by
 * the same rules and answered with the same texts as the desktop's workspace commands;
 * presence lives in a hub shared by the preview windows of one page.
 */
import { backend as pageBackend, type Backend } from "../native";
import type { Arrangement, Catalog, ChangedPayload, MemberOp, Presence, Session, WindowPointer, WorkspacesApi } from "./store";

export const CATALOG_KEY = "workspaces";
export const SESSION_KEY = "workspace-session";
export const LEGACY_SESSION_KEY = "session";
/** Where the web-app preview keeps the apps it has installed. */
export const PREVIEW_WEBAPPS_KEY = "kivo.preview.webapps";
const CLOSED = "_closed";

type Listener = (payload: ChangedPayload, origin: string) => void;

export interface MemoryHub {
  presence: Record<string, Presence>;
  listeners: Set<Listener>;
}

export function createMemoryHub(): MemoryHub {
  return { presence: {}, listeners: new Set() };
}

/** The part of the back end the documents live in. */
export type DocumentStore = Pick<Backend, "kvLoad" | "kvSave" | "windowLabel">;

export interface MemoryWorkspacesOptions {
  hub?: MemoryHub;
  /** The window whose session slots and presence the client writes; the back end's label by default. */
  label?: string;
  /** The back end whose key-value table holds the documents; the page's by default. */
  backend?: DocumentStore;
}

type Obj = Record<string, unknown>;

const copy = <T>(v: T): T => (v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T));
const isObject = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

/** The list of a workspace after one membership operation. */
export function applyMemberOp(list: readonly string[], op: MemberOp): string[] {
  const out = [...list];
  const listed = out.includes(op.value);
  const insert = () => {
    const at = op.before == null ? -1 : out.indexOf(op.before);
    if (at < 0) out.push(op.value);
    else out.splice(at, 0, op.value);
  };
  if (op.op === "add") {
    if (!listed) insert();
    return out;
  }
  if (op.op === "remove") return out.filter((v) => v !== op.value);
  if (op.op === "move" && listed && op.before !== op.value) {
    out.splice(out.indexOf(op.value), 1);
    insert();
  }
  return out;
}

const SLOT_KEY = /^[A-Za-z0-9_-]{1,64}$/;
const FLAT_KEYS = ["stage", "activeRoot", "lastBoard"];

/** Whether an arrangement is an old single-window entry instead of a table of window slots. */
function isFlat(entry: Obj): boolean {
  if (FLAT_KEYS.some((k) => k in entry)) return true;
  return Object.entries(entry).some(([k, v]) => !SLOT_KEY.test(k) || !isObject(v));
}

/** The regular window that shows the workspace, "main" first and then by name; "main" when none does. */
function flatOwner(id: string, windows: Record<string, WindowPointer>): string {
  const showing = Object.keys(windows)
    .filter((label) => {
      const w = windows[label];
      return isObject(w) && w.satellite == null && w.workspace === id;
    })
    .sort();
  if (showing.includes("main")) return "main";
  return showing[0] ?? "main";
}

/**
 * The session in its current form: `v` 1, `windows` and `arrangements` objects, and every
 * arrangement a table of window slots (an old flat entry goes to the window that shows it).
 */
export function nestArrangements(value: unknown): Session {
  const root: Obj = isObject(value) ? copy(value) : {};
  const windows = (isObject(root.windows) ? root.windows : {}) as Record<string, WindowPointer>;
  const arrangements: Record<string, Record<string, Arrangement>> = {};
  for (const [id, entry] of Object.entries(isObject(root.arrangements) ? root.arrangements : {})) {
    if (!isObject(entry)) continue;
    arrangements[id] = isFlat(entry) ? { [flatOwner(id, windows)]: entry } : (entry as Record<string, Arrangement>);
  }
  return { ...root, windows, arrangements, v: 1 };
}

/** Removes a window's presence, as its closing does, and tells the other windows. */
export function dropWindow(hub: MemoryHub, label: string): void {
  delete hub.presence[label];
  notify(hub, { origin: label, presence: true }, label);
}

function notify(hub: MemoryHub, payload: ChangedPayload, origin: string): void {
  for (const l of [...hub.listeners]) l(payload, origin);
}

/** The ids of the apps the web-app preview keeps installed; anything unreadable reads as none. */
function previewWebApps(): string[] {
  try {
    const v = JSON.parse(localStorage.getItem(PREVIEW_WEBAPPS_KEY) ?? "[]") as unknown;
    if (!Array.isArray(v)) return [];
    return v.flatMap((a) => (isObject(a) && typeof a.id === "string" ? [a.id] : []));
  } catch {
    return [];
  }
}

// Changes of one document store run one after another: a change reads a document and
// writes it back, and two of them interleaved would lose the first.
const chains = new WeakMap<object, Promise<unknown>>();

function serially<T>(store: object, job: () => Promise<T>): Promise<T> {
  const run = (chains.get(store) ?? Promise.resolve()).then(job);
  chains.set(
    store,
    run.catch(() => undefined),
  );
  return run;
}

export function createMemoryWorkspacesApi(options: MemoryWorkspacesOptions = {}): WorkspacesApi {
  const hub = options.hub ?? createMemoryHub();
  const docs: DocumentStore = options.backend ?? pageBackend;
  const me = () => options.label ?? docs.windowLabel();
  const emit = (payload: Omit<ChangedPayload, "origin">) => notify(hub, { origin: me(), ...payload }, me());

  const readCatalog = async (): Promise<Catalog | null> => {
    const c = await docs.kvLoad<Catalog>(CATALOG_KEY);
    return isObject(c) ? c : null;
  };
  const readSession = async (): Promise<Session> => nestArrangements(await docs.kvLoad(SESSION_KEY));
  const itemsOf = (catalog: Catalog): Record<string, Obj> => {
    if (!isObject(catalog.items)) catalog.items = {};
    return catalog.items as Record<string, Obj>;
  };
  const itemOf = (catalog: Catalog, id: string): Obj => {
    const item = itemsOf(catalog)[id];
    if (!isObject(item)) throw new Error(`unknown workspace: ${id}`);
    return item;
  };
  const known = async (id: string) => {
    const catalog = await readCatalog();
    if (!catalog || !isObject(itemsOf(catalog)[id])) throw new Error(`unknown workspace: ${id}`);
  };

  /** One catalogue change: counted, saved and announced only when the document changed. */
  const mutate = (change: (catalog: Catalog) => void) =>
    serially(docs, async () => {
      const catalog = await readCatalog();
      if (!catalog) throw new Error("workspaces are not initialized");
      const before = JSON.stringify(catalog);
      change(catalog);
      if (JSON.stringify(catalog) === before) return catalog;
      catalog.rev = (typeof catalog.rev === "number" ? catalog.rev : 0) + 1;
      await docs.kvSave(CATALOG_KEY, catalog);
      emit({ rev: catalog.rev as number });
      return catalog;
    });

  /** One session change, saved only when the document changed; answers whether it did. */
  const editSession = (change: (session: Session) => void) =>
    serially(docs, async () => {
      const session = await readSession();
      const before = JSON.stringify(session);
      change(session);
      if (JSON.stringify(session) === before) return false;
      await docs.kvSave(SESSION_KEY, session);
      return true;
    });

  const setPresence = (next: Presence) => {
    const before = hub.presence[me()];
    if (before && JSON.stringify(before) === JSON.stringify(next)) return;
    hub.presence[me()] = next;
    emit({ presence: true });
  };

  return {
    load: async () => ({ catalog: await readCatalog(), session: await readSession() }),
    loadCatalog: readCatalog,
    legacySession: () => docs.kvLoad(LEGACY_SESSION_KEY),

    init: (catalog, session) =>
      serially(docs, async () => {
        const stored = await readCatalog();
        if (stored) return { catalog: stored, session: await readSession(), created: false };
        if (!isObject(catalog?.items) || Object.keys(catalog.items).length === 0) throw new Error("at least one workspace is required");
        const nested = nestArrangements(session);
        await docs.kvSave(SESSION_KEY, nested);
        await docs.kvSave(CATALOG_KEY, catalog);
        emit({ rev: typeof catalog.rev === "number" ? catalog.rev : 0 });
        return { catalog: copy(catalog), session: nested, created: true };
      }),

    create: (entry) =>
      mutate((catalog) => {
        const e = (isObject(entry) ? entry : {}) as Obj;
        const id = String(e.id);
        if (id in itemsOf(catalog)) throw new Error(`workspace exists: ${id}`);
        const name = typeof e.name === "string" ? e.name.trim() : "";
        if (name === "") throw new Error("workspace name must not be empty");
        const item: Obj = { name };
        if (e.color != null) item.color = e.color;
        item.projects = strings(e.projects);
        item.webApps = strings(e.webApps);
        itemsOf(catalog)[id] = item;
        catalog.order = [...strings(catalog.order), id];
      }),

    async remove(id) {
      const elsewhere = Object.entries(hub.presence)
        .filter(([label, p]) => label !== me() && p?.shown === id)
        .sort(([a, pa], [b, pb]) => Number(pa.satellite) - Number(pb.satellite) || (a < b ? -1 : a > b ? 1 : 0));
      const first = elsewhere[0];
      if (first) {
        const [label, p] = first;
        throw new Error(
          p.satellite ? `workspace_shown_elsewhere: ${id} is shown in a separate window` : `workspace_shown_elsewhere: ${id} is shown in window ${label}`,
        );
      }
      const catalog = await mutate((c) => {
        itemOf(c, id);
        const items = itemsOf(c);
        if (Object.keys(items).length < 2) throw new Error("the last workspace cannot be deleted");
        delete items[id];
        c.order = (Array.isArray(c.order) ? c.order : []).filter((x) => x !== id);
        if (c.lastUsed === id) delete c.lastUsed;
      });
      await editSession((s) => {
        delete s.arrangements![id];
      });
      return catalog;
    },

    patch: (id, patch) =>
      mutate((catalog) => {
        const p = (isObject(patch) ? patch : {}) as Obj;
        for (const key of Object.keys(p)) {
          if (key !== "name" && key !== "color" && key !== "browserProfile") throw new Error(`workspace patch may not change ${key}`);
        }
        const item = itemOf(catalog, id);
        if ("name" in p) {
          const name = typeof p.name === "string" ? p.name.trim() : "";
          if (name === "") throw new Error("workspace name must not be empty");
          item.name = name;
        }
        if ("color" in p) item.color = p.color;
        if ("browserProfile" in p) {
          if (p.browserProfile === null) delete item.browserProfile;
          else item.browserProfile = p.browserProfile;
        }
      }),

    memberOp: (id, op) =>
      mutate((catalog) => {
        const kind = (op as { kind?: unknown })?.kind;
        if (kind !== "projects" && kind !== "webApps") throw new Error(`unknown member kind: ${String(kind ?? "")}`);
        const item = itemOf(catalog, id);
        const before = strings(item[kind]);
        const after = applyMemberOp(before, op);
        if (JSON.stringify(after) !== JSON.stringify(before)) item[kind] = after;
      }),

    order: (ids) =>
      mutate((catalog) => {
        const current = strings(catalog.order);
        const next: string[] = [];
        for (const id of [...ids, ...current]) if (current.includes(id) && !next.includes(id)) next.push(id);
        catalog.order = next;
      }),

    lastUsed: (id) =>
      mutate((catalog) => {
        itemOf(catalog, id);
        catalog.lastUsed = id;
      }),

    async arrangementPut(id: string, entry: Arrangement, adopted: boolean) {
      await known(id);
      await editSession((s) => {
        const slots = (s.arrangements![id] ??= {});
        slots[me()] = copy(entry);
        if (adopted) delete slots[CLOSED];
      });
      return null;
    },

    async windowPut(entry: WindowPointer | null | undefined) {
      await editSession((s) => {
        if (entry == null) delete s.windows![me()];
        else s.windows![me()] = copy(entry);
      });
      return null;
    },

    async windowClose() {
      const label = me();
      await editSession((s) => {
        delete s.windows![label];
        const arrangements = s.arrangements!;
        for (const [id, slots] of Object.entries(arrangements)) {
          if (!(label in slots)) continue;
          const slot = slots[label]!;
          delete slots[label];
          // The window's arrangement outlives it only when no other window arranges the workspace.
          if (Object.keys(slots).every((k) => k === CLOSED)) slots[label !== "main" && !("main" in slots) ? "main" : CLOSED] = slot;
          if (Object.keys(slots).length === 0) delete arrangements[id];
        }
      });
      // Presence is not the session's: the window's destruction takes it away (`dropWindow`).
      return null;
    },

    async prune() {
      const catalog = await readCatalog();
      const ids = catalog ? new Set(Object.keys(itemsOf(catalog))) : null;
      return editSession((s) => {
        const arrangements = s.arrangements!;
        for (const [id, slots] of Object.entries(arrangements)) {
          if (ids && !ids.has(id)) {
            delete arrangements[id];
            continue;
          }
          for (const label of Object.keys(slots)) if (label !== "main" && label !== CLOSED && !(label in s.windows!)) delete slots[label];
        }
      });
    },

    async show(id, satellite) {
      await known(id);
      const before = hub.presence[me()];
      setPresence({
        shown: id,
        satellite: !!satellite,
        mounted: [id, ...(before?.mounted ?? []).filter((m) => m !== id)],
        activity: copy(before?.activity ?? {}),
      });
      return null;
    },

    async report(mounted, activity) {
      const before = hub.presence[me()] ?? { shown: null, mounted: [], activity: {}, satellite: false };
      const list: string[] = [];
      for (const id of [...(before.shown ? [before.shown] : []), ...strings(mounted)]) if (!list.includes(id)) list.push(id);
      const kept: Presence["activity"] = {};
      for (const [k, v] of Object.entries(isObject(activity) ? activity : {})) {
        if (isObject(v) && (before.satellite || list.includes(k))) kept[k] = copy(v);
      }
      setPresence({ ...before, mounted: list, activity: kept });
      return null;
    },

    presence: async () => copy(hub.presence),

    onChanged(handler) {
      hub.listeners.add(handler);
      return () => {
        hub.listeners.delete(handler);
      };
    },

    installedWebApps: async () => previewWebApps(),

    backfillWebApps: (installed) =>
      mutate((catalog) => {
        if (catalog.webAppsBackfilled === true) return;
        // Once per catalogue even when there is nowhere to put the apps: a later call would
        // otherwise back-fill apps the user has since removed from every workspace.
        catalog.webAppsBackfilled = true;
        const first = strings(catalog.order)[0];
        if (first === undefined || !isObject(itemsOf(catalog)[first])) return;
        const listed = new Set(Object.values(itemsOf(catalog)).flatMap((w) => (isObject(w) ? strings(w.webApps) : [])));
        const target = itemsOf(catalog)[first]!;
        let apps = strings(target.webApps);
        for (const app of installed) {
          if (typeof app !== "string" || app === "" || listed.has(app)) continue;
          apps = applyMemberOp(apps, { kind: "webApps", op: "add", value: app });
          listed.add(app);
        }
        target.webApps = apps;
      }),
  };
}

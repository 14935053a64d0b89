/**
 * The workspaces back end of the preview: catalogue, window sessions and
 * presence in page memory, shared by the windows made on the same hub.
 */
import type { Arrangement, Catalog, ChangedPayload, MemberOp, Presence, Session, WindowPointer, WorkspacesApi } from "./store";
import { CLOSED_SLOT } from "./store";

export interface MemoryHub {
  catalog: Catalog | null;
  session: Session;
  presence: Record<string, Presence>;
  legacy: unknown;
  webApps: string[];
  listeners: Set<(payload: ChangedPayload, origin: string) => void>;
}

export function createMemoryHub(init: Partial<Pick<MemoryHub, "catalog" | "session" | "legacy" | "webApps">> = {}): MemoryHub {
  return {
    catalog: init.catalog ?? null,
    session: init.session ?? { windows: {}, arrangements: {} },
    presence: {},
    legacy: init.legacy ?? null,
    webApps: init.webApps ?? [],
    listeners: new Set(),
  };
}

const copy = <T>(v: T): T => (v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T));

/** The list of a workspace after one membership operation. */
export function applyMemberOp(list: readonly string[], op: MemberOp): string[] {
  const out = list.filter((r) => r !== op.value);
  if (op.op === "remove") return out;
  if (op.op === "add" && list.includes(op.value)) return [...list];
  const at = op.before ? out.indexOf(op.before) : -1;
  if (at < 0) out.push(op.value);
  else out.splice(at, 0, op.value);
  return out;
}

/** Removes a window from the session, keeping its arrangements as the closed slot. */
export function dropWindow(hub: MemoryHub, label: string): void {
  delete hub.session.windows?.[label];
  for (const slots of Object.values(hub.session.arrangements ?? {})) {
    if (slots[label]) {
      slots[CLOSED_SLOT] = slots[label];
      delete slots[label];
    }
  }
  delete hub.presence[label];
}

export function createMemoryWorkspacesApi(options: { hub?: MemoryHub; label?: string } = {}): WorkspacesApi {
  const hub = options.hub ?? createMemoryHub();
  const label = options.label ?? "main";
  const items = () => (hub.catalog?.items ?? {}) as Record<string, Record<string, unknown>>;
  const emit = (payload: ChangedPayload) => {
    for (const l of [...hub.listeners]) l(payload, label);
  };
  const bump = () => {
    if (!hub.catalog) return;
    hub.catalog.rev = (typeof hub.catalog.rev === "number" ? hub.catalog.rev : 0) + 1;
    emit({ rev: hub.catalog.rev as number });
  };
  const need = (id: string) => {
    if (!items()[id]) throw new Error(`unknown workspace ${id}`);
    return items()[id];
  };
  const me = (): Presence => (hub.presence[label] ??= { shown: null, mounted: [], activity: {}, satellite: false });
  return {
    load: async () => ({ catalog: copy(hub.catalog), session: copy(hub.session) }),
    loadCatalog: async () => copy(hub.catalog),
    legacySession: async () => copy(hub.legacy),
    async init(catalog, session) {
      hub.catalog = copy({ ...catalog, rev: 0 });
      hub.session = copy(session);
      return { catalog: copy(hub.catalog), session: copy(hub.session) };
    },
    async create(entry) {
      const e = entry as { id: string };
      if (!hub.catalog) hub.catalog = { items: {}, order: [], rev: 0 };
      items()[e.id] = copy(entry) as Record<string, unknown>;
      (hub.catalog.order as string[]).push(e.id);
      bump();
      return copy(hub.catalog);
    },
    async remove(id) {
      need(id);
      delete items()[id];
      hub.catalog!.order = (hub.catalog!.order as string[]).filter((x) => x !== id);
      if (hub.catalog!.lastUsed === id) delete hub.catalog!.lastUsed;
      delete hub.session.arrangements?.[id];
      bump();
      return copy(hub.catalog);
    },
    async patch(id, patch) {
      Object.assign(need(id), copy(patch));
      bump();
      return copy(hub.catalog);
    },
    async memberOp(id, op) {
      const w = need(id);
      const key = op.kind === "webApps" ? "webApps" : "projects";
      w[key] = applyMemberOp((w[key] as string[]) ?? [], op);
      bump();
      return copy(hub.catalog);
    },
    async backfillWebApps(installed) {
      if (!hub.catalog) return null;
      if (hub.catalog.webAppsBackfilled !== true) {
        const first = (hub.catalog.order as string[])[0];
        if (first) items()[first].webApps = [...new Set([...((items()[first].webApps as string[]) ?? []), ...installed])];
        hub.catalog.webAppsBackfilled = true;
        bump();
      }
      return copy(hub.catalog);
    },
    async order(ids) {
      if (!hub.catalog) return null;
      hub.catalog.order = ids.filter((id) => id in items());
      bump();
      return copy(hub.catalog);
    },
    async lastUsed(id) {
      need(id);
      hub.catalog!.lastUsed = id;
      bump();
      return null;
    },
    async arrangementPut(id: string, entry: Arrangement, adopted: boolean) {
      need(id);
      const arr = (hub.session.arrangements ??= {});
      const slots = (arr[id] ??= {});
      slots[label] = copy(entry);
      if (adopted) delete slots[CLOSED_SLOT];
      return null;
    },
    async windowPut(entry: WindowPointer | null | undefined) {
      const windows = (hub.session.windows ??= {});
      if (entry == null) delete windows[label];
      else windows[label] = copy(entry);
      return null;
    },
    async windowClose() {
      dropWindow(hub, label);
      for (const slots of Object.values(hub.session.arrangements ?? {})) delete slots[CLOSED_SLOT];
      emit({ presence: true });
      return null;
    },
    async prune() {
      return false;
    },
    async show(id, satellite) {
      need(id);
      Object.assign(me(), { shown: id, satellite: !!satellite });
      emit({ presence: true });
      return null;
    },
    async report(mounted, activity) {
      Object.assign(me(), { mounted: [...mounted], activity: copy(activity) });
      emit({ presence: true });
      return null;
    },
    presence: async () => copy(hub.presence),
    async onChanged(handler) {
      hub.listeners.add(handler);
      return () => hub.listeners.delete(handler);
    },
    installedWebApps: async () => [...hub.webApps],
  };
}

// Tests of the window's workspaces run on the preview's workspaces back end: its documents in
// a preview back end of their own, presence in a hub, as the preview page keeps them.
import { createMemoryBackend, type MemoryBackend } from "../shell/preview";
import { CATALOG_KEY, createMemoryHub, createMemoryWorkspacesApi, LEGACY_SESSION_KEY, PREVIEW_WEBAPPS_KEY, SESSION_KEY, type MemoryHub } from "../workspaces/preview";
import type { Catalog, Session, WorkspacesApi } from "../workspaces/store";

export interface PreviewWorkspaces {
  hub: MemoryHub;
  backend: MemoryBackend;
  /** A client of the documents and the hub for the window of that label. */
  api(label?: string): WorkspacesApi;
  /** The stored catalogue, as the back end keeps it. */
  catalog(): Promise<Catalog | null>;
  /** The stored session, as the back end keeps it. */
  session(): Promise<Session | null>;
  /** Replaces the stored session (the part of it given). */
  setSession(session: Session): Promise<void>;
}

export function previewWorkspaces(
  init: { catalog?: Catalog | null; session?: Session; legacy?: unknown; webApps?: string[]; backend?: MemoryBackend } = {},
): PreviewWorkspaces {
  const backend = init.backend ?? createMemoryBackend({}, { label: "main" });
  const hub = createMemoryHub();
  // The memory back end stores before its first await, so the documents are there at once.
  if (init.catalog) void backend.kvSave(CATALOG_KEY, init.catalog);
  void backend.kvSave(SESSION_KEY, init.session ?? { windows: {}, arrangements: {} });
  if (init.legacy !== undefined) void backend.kvSave(LEGACY_SESSION_KEY, init.legacy);
  if (init.webApps) localStorage.setItem(PREVIEW_WEBAPPS_KEY, JSON.stringify(init.webApps.map((id) => ({ id, name: id }))));
  return {
    hub,
    backend,
    api: (label = "main") => createMemoryWorkspacesApi({ hub, label, backend }),
    catalog: () => backend.kvLoad<Catalog>(CATALOG_KEY),
    session: () => backend.kvLoad<Session>(SESSION_KEY),
    async setSession(session) {
      const now = (await backend.kvLoad<Session>(SESSION_KEY)) ?? {};
      await backend.kvSave(SESSION_KEY, { ...now, ...session });
    },
  };
}

/**
 * The words the browser's interface uses for sessions: their labels, colours and
 * descriptions, the guest session of this window, the session menus and the confirmation
 * before a session's site data is cleared.
 */
import type { MenuItem } from "../lib/ContextMenu";
import { currentWindowLabel } from "../native";
import { useProjects } from "../shell/stores/projects";
import { confirmDialog, errorText, toast, type ToastKind } from "../shell/stores/ui";
import { useSettings } from "../shell/stores/settings";
import { currentWorkspace, setWorkspaceBrowserProfile } from "../workspaces";
import { browserApi, type Profile, type SessionSpec } from "./api";
import { permissionsChanged } from "./SitePermissionList";
import { useBrowser, workspaceSession } from "./store";

// Names installed web apps by their id; the web-apps area, which knows them, sets it.
let appTitleOf: (id: string) => string | null | undefined = () => null;

/** Sets where the labels of web-app sessions take the app's title from. */
export function setAppTitleSource(source: (id: string) => string | null | undefined): void {
  appTitleOf = source;
}

function lastSegment(root: string): string {
  return root.split("/").filter(Boolean).pop() ?? "";
}

export function sessionLabel(session: SessionSpec, profiles: readonly Profile[]): string {
  switch (session.kind) {
    case "profile":
      return profiles.find((p) => p.id === session.id)?.name || "Profile";
    case "project": {
      const open = useProjects.getState().items[session.root]?.name;
      return `Guest · ${open || lastSegment(session.root) || "project"}`;
    }
    case "window":
      return "Guest · this window";
    case "clean":
      return "Clean";
    case "app":
      return appTitleOf(session.id)?.trim() || `App · ${session.id}`;
  }
}

export function sessionColor(session: SessionSpec, profiles: readonly Profile[]): string {
  if (session.kind === "profile") return profiles.find((p) => p.id === session.id)?.color || "#4f8cff";
  return session.kind === "clean" ? "#8b8b8b" : "#d4a017";
}

export function sessionDescription(session: SessionSpec): string {
  return {
    profile: "Signed-in profile · cookies and storage kept",
    project: "Guest · kept for this project, separate from your profiles",
    window: "Guest · kept until this window closes",
    clean: "Clean · no cookies, nothing kept — every clean tab is its own",
    app: "Web app · its own sign-in",
  }[session.kind];
}

/** This window's guest session: the current project's, unless guests are kept per window. */
export function guestSession(): SessionSpec {
  const browser = useSettings.getState().settings.browser as Record<string, unknown> | undefined;
  const root = useProjects.getState().activeRoot;
  if ((browser?.guestScope ?? "project") === "project" && root) return { kind: "project", root };
  return { kind: "window", label: currentWindowLabel() };
}

/** Whether two sessions are the same one: equal as JSON, whatever order their keys came in. */
export function sameSession(a: SessionSpec, b: SessionSpec): boolean {
  const text = (s: SessionSpec) => JSON.stringify(Object.fromEntries(Object.entries(s).sort(([x], [y]) => (x < y ? -1 : 1))));
  return text(a) === text(b);
}
const same = sameSession;

/** Asks before clearing a session's cookies and site data, then clears it; `notify` shows the outcome. */
export async function clearSiteData(session: SessionSpec, notify: (message: string, kind: ToastKind) => unknown = toast): Promise<void> {
  const label = sessionLabel(session, useBrowser.getState().profiles);
  const ok = await confirmDialog({
    title: `Clear cookies & site data of “${label}”?`,
    message:
      session.kind === "clean"
        ? "Every open clean tab loses its cookies, storage and cache and reloads."
        : `Signs out of every site in “${label}” and deletes its cookies, local storage, IndexedDB, cache and site permissions. Its open tabs reload.`,
    confirmLabel: "Clear",
    danger: true,
  });
  if (!ok) return;
  try {
    const n = await browserApi().clear(session);
    // Clearing forgets the session's site permissions too.
    permissionsChanged();
    notify(`Cleared “${label}”${n ? ` — ${n} tab${n === 1 ? "" : "s"} reloaded` : ""}`, "success");
  } catch (failure) {
    notify(`Couldn't clear: ${errorText(failure)}`, "error");
  }
}

/** The profiles, the guest session and a clean tab, the current one checked. */
function sessionItems(current: SessionSpec | null, open: (s: SessionSpec) => void, header: string): MenuItem[] {
  const { profiles } = useBrowser.getState();
  const home = workspaceSession();
  const items: MenuItem[] = profiles.map((p, i) => {
    const s: SessionSpec = { kind: "profile", id: p.id };
    return {
      label: p.name,
      header: i === 0 ? header : undefined,
      hint: home.kind === "profile" && home.id === p.id ? "default" : undefined,
      checked: !!current && same(current, s),
      swatch: { background: p.color, color: "#fff", text: (p.name[0] ?? "?").toUpperCase() },
      run: () => open(s),
    };
  });
  const guest = guestSession();
  items.push({
    label: sessionLabel(guest, profiles),
    hint: guest.kind === "project" ? "kept for project" : "until window closes",
    checked: !!current && same(current, guest),
    separatorBefore: true,
    run: () => open(guest),
  });
  items.push({ label: "Clean tab", hint: "nothing kept", checked: current?.kind === "clean", run: () => open({ kind: "clean" }) });
  return items;
}

/** The new-tab button's right-click menu: a new tab in a profile, the guest session or a clean tab. */
export function newTabSessionMenu(open: (s: SessionSpec) => void, current: SessionSpec | null, openSettings: () => void): MenuItem[] {
  const items = sessionItems(current, open, "New tab in");
  items.push({ label: "Manage profiles…", separatorBefore: true, run: openSettings });
  return items;
}

/** The toolbar's session menu: open this page in another session, or clear this one's data. */
export function sessionMenu(session: SessionSpec, open: (s: SessionSpec) => void, openSettings: () => void): MenuItem[] {
  const items = sessionItems(session, (s) => !same(s, session) && open(s), "Open this page in");
  const ws = currentWorkspace();
  if (session.kind === "profile" && ws) {
    const isDefault = (ws.browserProfile ?? useBrowser.getState().defaultProfile) === session.id;
    items.push(
      isDefault
        ? { label: `Default for “${ws.name}”`, header: "This workspace", checked: true, disabled: true, separatorBefore: true }
        : {
            label: `Use for new tabs in “${ws.name}”`,
            header: "This workspace",
            separatorBefore: true,
            run: () => void setWorkspaceBrowserProfile(ws.id, session.id).catch((f: unknown) => toast(errorText(f), "error")),
          },
    );
  }
  items.push({ label: "Profiles & site permissions…", separatorBefore: true, run: openSettings });
  items.push({ label: "Clear cookies & site data", hint: sessionLabel(session, useBrowser.getState().profiles), danger: true, run: () => void clearSiteData(session) });
  return items;
}

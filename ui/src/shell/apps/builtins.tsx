/** The built-in apps, registered once when the interface module loads. */
import { lazy, type ComponentType } from "react";
import { openLink } from "../links/open";
import { useProjects } from "../stores/projects";
import { use } from "../slots";
import { inDesktopShell, loadShellCore, platformCaps } from "../../native";
import { browserHeaderTitle, browserViewTitle, useActivityBadge, useBrowserBadge, usePullsBadge, useTerminalBadge } from "./badges";
import { registerApp, unregisterApp, type AppColumn, type AppDefinition, type ViewLike } from "./registry";

const mac = typeof navigator !== "undefined" && (navigator.platform === "" || /Mac|iPhone|iPad/.test(navigator.platform));
/** The primary modifier as shortcut texts show it. */
export const MOD = mac ? "⌘" : "Ctrl+";

/** Where the feedback action sends the user. */
export const FEEDBACK_URL = "https://kivo.app/feedback";

// Every app body loads on demand so the first paint waits for none of them.
const Placeholder = lazy(() => import("./Placeholder"));
function body(app: string): ComponentType<{ viewId: string; visible: boolean }> {
  return function AppBody({ viewId }) {
    return <Placeholder viewId={viewId} app={app} />;
  };
}

function column(label: string, width: number, min: number, max: number, stage: AppColumn["defaults"]["stage"], panel: AppColumn["defaults"]["panel"], narrow: AppColumn["narrow"]): AppColumn {
  return { side: "left", label, width, min, max, defaults: { stage, panel }, narrow };
}

type Sizes = Pick<AppDefinition, "width" | "wideWidth" | "minWidth" | "maxWidth">;
const size = (width: number, wideWidth: number, minWidth: number, maxWidth: number): Sizes => ({ width, wideWidth, minWidth, maxWidth });

function projectName(root: string | null | undefined): string {
  if (!root) return "";
  return useProjects.getState().items[root]?.name ?? root.split("/").filter(Boolean).at(-1) ?? root;
}

interface ByRoot {
  byRoot?: Record<string, { selected?: string; path?: string; board?: string; trail?: string[] } | null>;
  /** A boards view carried over from the layout before workspaces holds its board here until it is mirrored. */
  board?: unknown;
}

const copyState = (state: unknown) => (state === undefined ? state : JSON.parse(JSON.stringify(state)));

/** Opens the feedback page where links open; an area with a page of its own for it provides its opener over this one. */
export async function openFeedbackLink(url: string, _by?: "user" | "agent"): Promise<unknown> {
  await openLink(url, { source: "ui" });
  return { url };
}

/** The running version, as the shell reports it; null outside the shell or when it does not answer. */
async function shellVersion(): Promise<string | null> {
  if (!inDesktopShell) return null;
  try {
    const core = await loadShellCore();
    const version = await core.invoke<unknown>("plugin:app|version");
    return typeof version === "string" && version !== "" ? version : null;
  } catch {
    return null;
  }
}

/** Sends the user (or an agent, for the user) to the feedback page, with the version and system it is sent from. */
export async function sendFeedback(by: "user" | "agent" = "user"): Promise<unknown> {
  const url = feedbackUrl(await shellVersion(), platformCaps().os);
  return (await use("feedbackOpener")?.(url, by)) ?? null;
}

export function feedbackUrl(version: string | null, os: string | null): string {
  const url = new URL(FEEDBACK_URL);
  url.searchParams.set("from", "app");
  if (version) url.searchParams.set("v", version);
  if (os) {
    const [first = "", ...rest] = os.split(" ");
    const mapped = { macos: "macOS", windows: "Windows", linux: "Linux" }[first] ?? first;
    url.searchParams.set("os", [mapped, ...rest].join(" ").slice(0, 120));
  }
  return url.toString();
}

let registered = false;

export function registerBuiltinApps(): void {
  if (registered) return;
  registered = true;
  registerApp({
    id: "boards",
    title: "Boards",
    icon: "layout-dashboard",
    shortcut: `${MOD}B`,
    component: body("boards"),
    multi: true,
    minSize: { w: 320, h: 200 },
    ...size(700, 980, 420, 1800),
    column: column("Boards", 280, 220, 520, false, true, "content"),
    ownsTitle: true,
    viewTitle: (v: ViewLike) => {
      const state = v.state as ByRoot | undefined;
      const entry = state?.byRoot?.[v.root ?? ""];
      const board = entry !== undefined ? entry?.board : v.root && typeof state?.board === "string" ? state.board : undefined;
      // A view showing no board has no title of its own: the header and the window title name the app.
      return board ? (board.split("/").at(-1) ?? board).replace(/\.canvas$/, "") : "";
    },
  });
  registerApp({
    id: "files",
    title: "Files",
    icon: "folder-tree",
    shortcut: `⇧${MOD}E`,
    component: body("files"),
    multi: true,
    minSize: { w: 320, h: 200 },
    ...size(320, 960, 260, 1800),
    column: column("File tree", 300, 220, 560, true, "auto", "stack"),
    initViewState: () => ({ byRoot: {} }),
    worksWithoutProject: (s) => typeof (s as { untitled?: unknown } | undefined)?.untitled === "string",
    onSplit: copyState,
    viewTitle: (v) => {
      const shown = (v.state as ByRoot | undefined)?.byRoot?.[v.root ?? ""];
      const sel = shown?.path ?? shown?.selected;
      return sel ? (sel.split("/").at(-1) ?? sel) : projectName(v.root);
    },
  });
  registerApp({
    id: "git",
    title: "Source control",
    icon: "git-branch",
    shortcut: `⇧${MOD}G`,
    component: body("git"),
    multi: true,
    minSize: { w: 320, h: 200 },
    ...size(440, 1100, 340, 1600),
    column: column("Changes", 420, 300, 720, true, "auto", "stack"),
    initViewState: () => ({ byRoot: {} }),
    onSplit: copyState,
    // The git area names the view after the repository it shows.
    viewTitle: (v) => projectName(v.root),
  });
  registerApp({
    id: "terminal",
    title: "Terminal",
    icon: "square-terminal",
    shortcut: "⌃`",
    component: body("terminal"),
    multi: true,
    minSize: { w: 320, h: 160 },
    ...size(720, 960, 420, 1400),
    column: column("All terminals", 240, 130, 560, false, false, "content"),
    initViewState: () => ({ byRoot: {} }),
    onSplit: (state, source) => ({ byRoot: copyState((state as ByRoot | undefined)?.byRoot ?? {}), spawnFrom: source.id }),
    // The terminal area names a view after the terminal it shows; until then, and for a view
    // showing none, the project does.
    viewTitle: (v) => projectName(v.root),
    useBadge: useTerminalBadge,
  });
  registerApp({
    id: "pulls",
    title: "Pull Requests",
    icon: "git-pull-request",
    shortcut: `⇧${MOD}R`,
    component: body("pulls"),
    needsProject: true,
    ownsTitle: true,
    multi: true,
    minSize: { w: 360, h: 200 },
    ...size(440, 1100, 420, 1800),
    column: column("Inbox", 320, 240, 560, true, "auto", "stack"),
    initViewState: () => ({ tabs: [], active: null, scope: { kind: "all" }, ui: {} }),
    onSplit: copyState,
    useBadge: usePullsBadge,
    viewTitle: (v) => {
      const active = (v.state as { active?: string | null } | undefined)?.active;
      return active ? (active.split("/").at(-1) ?? active) : projectName(v.root);
    },
  });
  registerApp({
    id: "browser",
    title: "Browser",
    icon: "globe",
    component: body("browser"),
    needsProject: false,
    multi: true,
    ...size(760, 980, 420, 1800),
    column: column("Tabs", 200, 140, 420, false, false, "content"),
    initViewState: () => ({ tabs: [], active: null }),
    isPristine: (s) => !((s as { tabs?: unknown[] } | undefined)?.tabs?.length),
    onSplit: () => ({ tabs: [], active: null }),
    viewTitle: (v) => browserViewTitle(v.state),
    headerTitle: (v) => browserHeaderTitle(v.state),
    useBadge: useBrowserBadge,
  });
  registerApp({
    id: "activity",
    title: "Activity",
    icon: "activity",
    bottom: true,
    component: body("activity"),
    ...size(440, 560, 340, 1000),
    useBadge: useActivityBadge,
  });
  registerApp({
    id: "feedback",
    title: "Send feedback",
    icon: "bug",
    bottom: true,
    width: 0,
    minWidth: 0,
    needsProject: false,
    component: () => null,
    agentUse: "help.feedback",
    action: () => sendFeedback(),
  });
  registerApp({
    id: "settings",
    title: "Settings",
    icon: "settings",
    shortcut: `${MOD},`,
    bottom: true,
    component: body("settings"),
    ...size(560, 720, 420, 1000),
    column: column("Sections", 156, 140, 260, true, true, "content"),
  });
}

const BUILTIN_IDS = ["boards", "files", "git", "terminal", "pulls", "browser", "activity", "feedback", "settings"];

/** Takes the built-in entries out again. */
export function unregisterBuiltinApps(): void {
  if (!registered) return;
  registered = false;
  for (const id of BUILTIN_IDS) unregisterApp(id);
}

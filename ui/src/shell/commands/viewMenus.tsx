// The menus that act on views: a stage view's, the panel view's, an app's dock
// button, and the list of hidden views. Each reads the stage and returns items.

import type { ComponentType } from "react";
import { inDesktopShell } from "../../native";
import type { MenuItem } from "../apps/registry";
import { appById } from "../apps/registry";
import { useProjects } from "../stores/projects";
import { hiddenViews, stageViewIds, useStage } from "../stage";
import { isMulti, stageApp } from "../stage/apps";
import { splitWithPicker } from "../stage/splitPicker";
import type { ViewRecord } from "../stage/types";
import { contrastColor } from "../../lib/color";
import { retargetView } from "../stage/binding";
import { initialsOf, useWorkspaces } from "../window/workspaces";
import { hook } from "./hooks";
import { CloseIcon, FolderMinusIcon, hasDockIcon, LayersIcon, namedIcon, PlusIcon } from "./icons";
import { platformIsMac } from "./keys";
import { commandItem, menuGroups, showQuickPick } from "./registry";

const mac = () => platformIsMac();
export const zoomKey = () => (mac() ? "⇧⌘↩" : "Ctrl+Shift+Enter");
export const restoreKey = () => (mac() ? "⇧⌥⌘↩" : "Ctrl+Shift+Alt+Enter");
export const swapKey = () => (mac() ? "⌃⌘↩" : "Ctrl+Alt+Enter");
export const detachKey = () => (mac() ? "⌥⇧⌘N" : "Ctrl+Alt+Shift+N");
export const hideKey = () => (mac() ? "⌘W" : "Ctrl+W");

export const DETACH_NEEDS_DESKTOP = "Separate windows are available in the desktop app";

/**
 * Every view is offered the move; one that cannot go from here (a web app's page on this
 * platform) is refused by its app's transfer hooks, which say why.
 */
function detachItem(viewId: string): MenuItem {
  return {
    id: "window",
    label: "Open in separate window",
    shortcut: detachKey(),
    ...(inDesktopShell ? {} : { disabled: true, hint: DETACH_NEEDS_DESKTOP }),
    run: () => void hook("detachView")?.(viewId),
  };
}

function stripShortcuts(items: MenuItem[]): MenuItem[] {
  return items.map((it) => {
    const { shortcut: _drop, ...rest } = it;
    return rest;
  });
}

export function stageViewMenu(viewId: string): MenuItem[] | null {
  const s = useStage.getState();
  const view = s.views[viewId];
  if (!view) return null;
  const ids = stageViewIds(s);
  const single = ids.length === 1 && ids[0] === viewId;
  const zoomed = s.maximized === viewId;
  const boards = view.app === "boards";
  const splitRight = commandItem("view.split", { id: "split-right", run: () => splitWithPicker("right", viewId) });
  const splitDown = commandItem("view.splitDown", { id: "split-down", run: () => splitWithPicker("down", viewId) });
  const items = menuGroups(
    [splitRight, splitDown],
    [
      !single && {
        id: "zoom",
        label: zoomed ? "Restore view" : "Zoom view",
        shortcut: zoomed ? restoreKey() : zoomKey(),
        run: () => useStage.getState().toggleMaximize(viewId),
      },
      !(boards && single) && { id: "panel", label: "Move to panel", shortcut: restoreKey(), run: () => useStage.getState().toPanel(viewId) },
      detachItem(viewId),
    ],
    [
      !boards && { id: "hide", label: "Hide view", shortcut: hideKey(), run: () => useStage.getState().hideOrCloseView(viewId) },
      !(single && boards) && {
        id: "close",
        label: "Close view",
        danger: true,
        ...(boards ? { shortcut: hideKey() } : {}),
        run: () => useStage.getState().closeViewByUser(viewId),
      },
    ],
  );
  return s.focused === viewId ? items : stripShortcuts(items);
}

export function panelViewMenu(viewId: string): MenuItem[] | null {
  const s = useStage.getState();
  const view = s.views[viewId];
  if (!view || s.panel !== viewId) return null;
  const focused = s.views[s.focused];
  const focusedOnStage = focused && stageViewIds(s).includes(focused.id);
  const swapWith = focusedOnStage ? (appById(focused.app)?.title ?? focused.app) : null;
  const closable = isMulti(view.app) || stageApp(view.app)?.closeRemoves === true;
  return menuGroups(
    [
      { id: "main", label: "Open in main window", shortcut: zoomKey(), run: () => useStage.getState().stepUp(viewId) },
      { id: "swap", label: swapWith ? `Swap with ${swapWith}` : "Swap with main window", shortcut: swapKey(), run: () => useStage.getState().swapPanel(viewId) },
      detachItem(viewId),
    ],
    [{ id: "hide", label: "Hide panel", shortcut: "Esc", run: () => useStage.getState().setPanel(null) }],
    [closable && { id: "close", label: "Close view", danger: true, run: () => useStage.getState().closeViewByUser(viewId) }],
  );
}

/* ---------- hidden views ---------- */

/** Time since a view was hidden, rounded to the nearest unit. */
export function hiddenAgo(time: number | undefined | null, now: number): string | undefined {
  if (time === undefined || time === null) return undefined;
  const seconds = Math.max(0, Math.round((now - time) / 1000));
  if (seconds < 60) return "just now";
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 48) return `${hours} h ago`;
  return `${Math.round(hours / 24)} d ago`;
}

export function hiddenViewLabel(view: ViewRecord): string {
  const app = appById(view.app);
  let title = "";
  try {
    title = (app?.viewTitle?.(view) ?? "").trim();
  } catch {
    title = "";
  }
  if (title) return title;
  const appTitle = app?.title ?? view.app;
  const project = view.root ? (useProjects.getState().items[view.root]?.name ?? null) : null;
  return project ? `${appTitle} · ${project}` : appTitle;
}

export function listedHiddenViews(appId?: string): ViewRecord[] {
  return hiddenViews(useStage.getState(), appId).filter((v) => isMulti(v.app));
}

export function showHiddenView(viewId: string): void {
  const s = useStage.getState();
  if (s.views[viewId]) s.setPanel(viewId);
}

export function hiddenViewItems(appId?: string, now = Date.now()): MenuItem[] {
  return listedHiddenViews(appId).map((v, i) => {
    const ago = hiddenAgo(v.hiddenAt, now);
    return {
      id: `hidden:${v.id}`,
      label: hiddenViewLabel(v),
      icon: appMenuIcon(v.app),
      ...(i === 0 ? { header: "Hidden views" } : {}),
      ...(ago ? { hint: ago } : {}),
      run: () => showHiddenView(v.id),
    };
  });
}

/** An app's icon for a menu row: its own picture when it draws one, else its named icon, else an eye-off mark. */
function appMenuIcon(appId: string): ComponentType<{ size?: number }> {
  const def = appById(appId);
  if (def?.renderIcon) {
    const draw = def.renderIcon;
    return ({ size = 14 }) => <>{draw(size)}</>;
  }
  const name = hasDockIcon(def?.icon) ? def!.icon! : "eye-off";
  return namedIcon(name);
}


/** A quick pick of the hidden views; nothing opens when there are none. */
export function pickHiddenView(now = Date.now()): boolean {
  const views = listedHiddenViews();
  if (views.length === 0) return false;
  showQuickPick({
    title: "Hidden views",
    placeholder: "Bring back a hidden view…",
    items: views.map((v) => {
      const appTitle = appById(v.app)?.title ?? v.app;
      const ago = hiddenAgo(v.hiddenAt, now);
      return { id: v.id, label: hiddenViewLabel(v), detail: ago ? `${appTitle} · hidden ${ago}` : appTitle };
    }),
    onPick: (it) => showHiddenView(it.id),
  });
  return true;
}

/* ---------- the dock's app menu ---------- */

export function dockAppMenu(appId: string, extraGroups: readonly (readonly MenuItem[])[] = []): MenuItem[] | null {
  const app = appById(appId);
  if (!app) return null;
  const s = useStage.getState();
  const onStage = stageViewIds(s).filter((id) => s.views[id]?.app === appId);
  const shown = s.mru.find((id) => onStage.includes(id)) ?? onStage[0] ?? null;
  const inPanel = s.panel !== null && s.views[s.panel]?.app === appId;
  const shortcut = app.shortcut !== undefined ? { shortcut: app.shortcut } : {};
  const first: MenuItem = shown
    ? { id: "show", label: "Show on the stage", ...shortcut, run: () => useStage.getState().openApp(appId) }
    : inPanel
      ? { id: "hide", label: "Hide panel", ...shortcut, run: () => useStage.getState().toggleApp(appId) }
      : { id: "panel", label: "Open in panel", ...shortcut, run: () => useStage.getState().toggleApp(appId) };
  const second: MenuItem | null = !shown
    ? { id: "stage", label: "Open on the stage", hint: "⌥-click", run: () => void useStage.getState().openOnStage(appId) }
    : isMulti(appId)
      ? { id: "new", label: "New view on the stage", run: () => void useStage.getState().addView(appId) }
      : null;
  return menuGroups([first, second], hiddenViewItems(appId), ...extraGroups);
}

/* ---------- a project chip's workspace items ---------- */

/** One item per other workspace to add the project to, then "New workspace…". */
export function addToWorkspaceItems(root: string): MenuItem[] {
  const ws = useWorkspaces.getState();
  const out: MenuItem[] = [];
  for (const id of ws.order) {
    const def = ws.defs[id];
    if (!def || id === ws.current) continue;
    const already = def.projects.includes(root);
    out.push({
      id: `ws:${id}`,
      label: def.name,
      swatch: { background: def.color, color: contrastColor(def.color), text: initialsOf(def.name) },
      ...(out.length === 0 ? { header: "Add to workspace" } : {}),
      ...(already ? { disabled: true, hint: "Already in it" } : {}),
      run: () => hook("addProjectToWorkspace")?.(root, id),
    });
  }
  out.push({
    id: "ws:new",
    label: "New workspace…",
    icon: PlusIcon,
    ...(out.length === 0 ? { header: "Add to workspace" } : { separatorBefore: true }),
    run: () => hook("workspaceNew")?.(root),
  });
  return out;
}


export interface ProjectWorkspaceOptions {
  /** Runs before the project leaves the view (closing the chip's menu, for example). */
  after?: () => void;
  /** Opens the add items as a sub-menu; without it they are listed inline. */
  submenu?: (items: MenuItem[]) => void;
}

export function projectWorkspaceItems(root: string, options: ProjectWorkspaceOptions = {}): MenuItem[] | null {
  const ws = useWorkspaces.getState();
  if (ws.satellite || !ws.current) return null;
  const shown = ws.defs[ws.current];
  const many = ws.order.length >= 2;
  const remove: MenuItem = {
    id: "ws:remove",
    label: many ? `Remove from “${shown?.name ?? ws.current}”` : "Close project",
    icon: many ? FolderMinusIcon : CloseIcon,
    danger: true,
    separatorBefore: true,
    run: () => {
      options.after?.();
      hook("removeProjectFromWorkspace")?.(root);
    },
  };
  const move: MenuItem = {
    id: "ws:move",
    label: "Move to new workspace in new window",
    run: () => {
      options.after?.();
      hook("moveProjectToNewWorkspace")?.(root);
    },
  };
  if (options.submenu) {
    const submenu = options.submenu;
    return [{ id: "ws:add", label: "Add to workspace…", icon: LayersIcon, separatorBefore: true, run: () => submenu(addToWorkspaceItems(root)) }, move, remove];
  }
  const add = addToWorkspaceItems(root).map((it, i) => (i === 0 ? { ...it, separatorBefore: true } : it));
  return [...add, move, remove];
}

/**
 * Points a view (or, for the pseudo view "window", the window) at an open project of the shown
 * group: a view on the stage also takes the focus, not scrolled to, so that the window's active
 * project follows it; a view elsewhere (the side panel) only moves. Without a view the project
 * becomes active.
 */
export function pickProjectForView(viewId: string | null | undefined, root: string): void {
  const p = useProjects.getState();
  // A project of a parked group is not open here: activating it would throw.
  if (!p.order.includes(root)) return;
  const s = useStage.getState();
  const view = viewId && viewId !== "window" ? s.views[viewId] : undefined;
  if (!view) {
    p.activate(root);
    return;
  }
  if (stageViewIds(s).includes(view.id)) {
    // Picking a project on a view's chip must not scroll the stage to it.
    s.focus(view.id, { reveal: false });
    retargetView(view.id, root);
    return;
  }
  retargetView(view.id, root);
}

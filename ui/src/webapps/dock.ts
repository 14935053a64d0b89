/** Installed web apps in the dock: one registry entry per app (group "web") and the "Add web app" button. */
import { createElement, lazy, Suspense, useState, type ReactNode } from "react";
import { create } from "zustand";
import { registerApp, unregisterGroup, type Badge } from "../shell/apps/registry";
import type { Mark } from "./marks";

import { WEB_PREFIX, regId, appIdOf } from "./ids";

export { WEB_PREFIX, regId, appIdOf };
export const ADD_ENTRY = "web:+";
export const DOCK_CACHE = "kivo.webapps.dock";
const CACHE_ICON_MAX = 48_000;


export interface DockEntry {
  id: string;
  label: string;
  icon: string | null;
  color: string | null;
  mark: Mark | null;
}

interface DockState {
  badges: Record<string, number | null>;
  running: Record<string, true>;
}

const useDockState = create<DockState>()(() => ({ badges: {}, running: {} }));

/** The accessible words of a badge: how many unread, or that the site shows activity without a count. */
export function badgeLabel(count: number): string {
  return count > 0 ? `${count > 99 ? "99+" : count} unread` : "New activity (the site shows no count)";
}

export function badgeOf(count: number | null | undefined): Badge | null {
  if (count === null || count === undefined) return null;
  return { value: count === 0 ? "•" : count, tone: "danger", label: badgeLabel(count) };
}

export function setWebAppBadge(id: string, count: number | null): void {
  useDockState.setState((s) => (s.badges[id] === count ? s : { badges: { ...s.badges, [id]: count } }));
}

export function webAppBadge(id: string): number | null {
  return useDockState.getState().badges[id] ?? null;
}

export function setWebAppsRunning(ids: readonly string[]): void {
  const running: Record<string, true> = {};
  for (const id of ids) running[id] = true;
  const now = useDockState.getState().running;
  if (Object.keys(now).length === ids.length && ids.every((id) => now[id])) return;
  useDockState.setState({ running });
}

export function webAppRunning(id: string): boolean {
  return !!useDockState.getState().running[id];
}

function LetterIcon({ label, color, size }: { label: string; color: string | null; size: number }) {
  const letter = label.trim().charAt(0).toUpperCase() || "?";
  return createElement(
    "svg",
    { width: size, height: size, viewBox: "0 0 20 20", "aria-hidden": true },
    createElement("rect", { width: 20, height: 20, rx: 5, fill: color || "#6b7280" }),
    createElement("text", { x: 10, y: 14, textAnchor: "middle", fontSize: 11, fill: "#ffffff", fontWeight: 600 }, letter),
  );
}

function MarkBadge({ mark, size }: { mark: Mark; size: number }) {
  const s = size * 0.6;
  return createElement(
    "svg",
    { width: s, height: s, viewBox: "0 0 12 12", role: "img", "aria-label": mark.hint, className: "absolute -right-0.5 -bottom-0.5", "data-webapp-mark": mark.kind },
    createElement("title", null, mark.hint),
    mark.kind === "profile"
      ? createElement("circle", { cx: 6, cy: 6, r: 5.4, fill: mark.color, stroke: "var(--color-panel, #fff)", strokeWidth: 1.3 })
      : createElement("rect", { x: 0.65, y: 0.65, width: 10.7, height: 10.7, rx: 2.6, fill: mark.color, stroke: "var(--color-panel, #fff)", strokeWidth: 1.3 }),
    createElement("text", { x: 6, y: 8.6, textAnchor: "middle", fontSize: 7.4, fontWeight: 700, fill: mark.ink }, mark.text),
  );
}

/** An app's icon: its picture (the letter icon when the picture fails), with its mark. */
export function AppIcon({ entry, size = 20 }: { entry: Pick<DockEntry, "label" | "icon" | "color" | "mark">; size?: number }): ReactNode {
  const [broken, setBroken] = useState(false);
  // Icons are data addresses of images and only ever drawn by <img>: an SVG icon's scripts never run.
  const picture =
    entry.icon && !broken
      ? createElement("img", { src: entry.icon, alt: "", width: size, height: size, draggable: false, onError: () => setBroken(true), className: "rounded", "data-webapp-icon": "" })
      : createElement(LetterIcon, { label: entry.label, color: entry.color, size });
  return createElement("span", { className: "relative inline-flex", style: { width: size, height: size } }, picture, entry.mark ? createElement(MarkBadge, { mark: entry.mark, size }) : null);
}

export function webAppIcon(entry: DockEntry): (size?: number) => ReactNode {
  return (size) => createElement(AppIcon, { entry, size });
}

const WebAppView = lazy(async () => {
  await import("./parts").then((m) => m.loadParts());
  return import("./WebAppView");
});
const NoView = () => null;
const CanvasPreview = lazy(async () => {
  await import("./parts").then((m) => m.loadParts());
  return import("./CanvasPreview");
});
/** The far card's picture of a web app's page on the free layout; it loads on first use. */
function WebAppCanvasPreview({ viewId }: { viewId: string }) {
  return createElement(Suspense, { fallback: null }, createElement(CanvasPreview, { viewId }));
}

let dockMenu: ((id: string) => Promise<{ items: import("../shell/apps/registry").MenuItem[] }[]>) | null = null;
let openInstall: (() => void) | null = null;
let openPage: ((id: string) => void) | null = null;
const shownFromDock = new Map<string, number>();

/** The web-app menu, the install dialog and the opening of an app's page, provided once the area's code loads. */
export function provideDockActions(menu: typeof dockMenu, install: () => void, open?: (id: string) => void): void {
  dockMenu = menu;
  openInstall = install;
  if (open) openPage = open;
}

/** Whether the app was chosen in the dock within the last 3 s (the record is used up). */
export function tookFromDock(registryId: string): boolean {
  const at = shownFromDock.get(registryId);
  shownFromDock.delete(registryId);
  return at !== undefined && Date.now() - at <= 3000;
}

let current: DockEntry[] = [];

export function dockWebApps(): readonly DockEntry[] {
  return current;
}

/** Replaces the registry's web-app entries by `entries`, in their order, then the add button. */
export function syncWebApps(entries: readonly DockEntry[]): void {
  current = [...entries];
  unregisterGroup("web");
  for (const e of entries) {
    registerApp({
      id: regId(e.id),
      title: e.label,
      group: "web",
      width: 900,
      minWidth: 420,
      maxWidth: 2400,
      needsProject: false,
      closeRemoves: true,
      component: WebAppView,
      canvasPreview: WebAppCanvasPreview,
      renderIcon: webAppIcon(e),
      useBadge: () => badgeOf(useDockState((s) => s.badges[e.id])),
      useRunning: () => useDockState((s) => !!s.running[e.id]),
      // Shown from the dock: the page starts opening while the view mounts.
      onDockShow: () => {
        shownFromDock.set(regId(e.id), Date.now());
        if (!webAppRunning(e.id)) openPage?.(e.id);
      },
      initViewState: () => ({}),
      hooks: () => import("./windowMoves").then((m) => m.webAppHooks(e.id)),
      ...(dockMenu ? { dockMenu: () => dockMenu!(e.id) } : {}),
    });
  }
  registerApp({
    id: ADD_ENTRY,
    title: "Add web app",
    icon: "plus",
    group: "web",
    width: 0,
    minWidth: 0,
    maxWidth: 0,
    needsProject: false,
    component: NoView,
    action: () => openInstall?.(),
  });
}

let registered = "";

/** Registers the entries when they changed, and keeps them for the next start. */
export function registerDock(entries: readonly DockEntry[]): void {
  const text = JSON.stringify(entries);
  if (text === registered) return;
  registered = text;
  syncWebApps(entries);
  try {
    localStorage.setItem(DOCK_CACHE, JSON.stringify(entries.map((e) => ({ ...e, icon: e.icon && e.icon.length < CACHE_ICON_MAX ? e.icon : null }))));
  } catch {
    // The dock keeps its entries; the next start reads the list.
  }
}

/** The entries kept from the last run, before the first list answer arrives. */
export function cachedEntries(): DockEntry[] {
  try {
    const v = JSON.parse(localStorage.getItem(DOCK_CACHE) ?? "[]");
    return Array.isArray(v) ? v.filter((e) => e && typeof e.id === "string" && typeof e.label === "string") : [];
  } catch {
    return [];
  }
}

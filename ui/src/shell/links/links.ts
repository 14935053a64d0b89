/**
 * What a click on a link does: refuse it, hand it to the application that owns
 * its scheme, open it in a web app that claims it, in the built-in browser or
 * in the system browser, or copy it. The opening itself belongs to the browser
 * area; this module only chooses.
 */
import { useMemo } from "react";
import { formatKeysInText } from "../../lib/shortcut";
import { copyWithToast } from "../clipboard";
import { missingAreaText, peek } from "../slots/table";
import { useSettings } from "../stores/settings";
import { errorText, toast } from "../stores/ui";
import { linkHandlersFor, type LinkItem } from "./handlers";
import type { Place } from "../slots/types";
export type { Place, BrowserOpener, AppLinkQuestion } from "../slots/types";
export { linkHandlersFor, registerLinkHandler, type LinkHandler, type LinkItem } from "./handlers";

export type LinkKind = "unsafe" | "mailto" | "local" | "web" | "app";
export type LinkTarget = "default" | "alternate" | "builtin" | "system";
export type Gesture = "open" | "alternate" | "copy" | null;

/** Schemes that never leave the window from a click: scripts, local files, file shares, remote shells and help systems. */
export const REFUSED_SCHEMES = new Set([
  "about", "blob", "data", "file", "filesystem", "javascript", "vbscript", "view-source", "kivo", "kivoasset", "kivoproto",
  "kivo-app", "ipc", "asset", "smb", "afp", "nfs", "cifs", "ftp", "ftps", "sftp", "webdav", "dav", "davs", "vnc", "rdp",
  "ssh", "telnet", "disk", "disks", "nntp", "news", "x-man-page", "help", "applescript", "x-apple-helpbook", "ms-msdt",
  "search-ms", "search", "ms-officecmd", "shell", "mk", "ms-its", "its", "hcp", "ms-help", "res",
]);

const UNSAFE_TEXT = "This link can't be opened from kivo";

export function classifyLink(text: string): { kind: LinkKind; url: string } {
  const t = text.trim();
  let url: URL;
  try {
    url = new URL(t);
  } catch {
    return { kind: "unsafe", url: t };
  }
  const scheme = url.protocol.slice(0, -1).toLowerCase();
  if (scheme === "mailto") return { kind: "mailto", url: url.toString() };
  if (scheme === "http" || scheme === "https") {
    const host = url.hostname.toLowerCase();
    const local =
      host === "localhost" || /^127\.\d+\.\d+\.\d+$/.test(host) || host === "[::1]" || host === "0.0.0.0" ||
      host.endsWith(".localhost") || host.endsWith(".test");
    return { kind: local ? "local" : "web", url: url.toString() };
  }
  return REFUSED_SCHEMES.has(scheme) ? { kind: "unsafe", url: t } : { kind: "app", url: t };
}

export interface LinkSettings {
  openIn: Place;
  localhostIn: "same" | Place;
  useApps: boolean;
}
export const DEFAULT_LINK_SETTINGS: LinkSettings = { openIn: "builtin", localhostIn: "same", useApps: true };

export function linkSettingsOf(v: unknown): LinkSettings {
  const o = (typeof v === "object" && v !== null ? v : {}) as Record<string, unknown>;
  return {
    openIn: o.openIn === "system" ? "system" : "builtin",
    localhostIn: o.localhostIn === "builtin" || o.localhostIn === "system" ? o.localhostIn : "same",
    useApps: o.useApps !== false,
  };
}

export function linkSettings(): LinkSettings {
  return linkSettingsOf(useSettings.getState().settings.links);
}

export function setLinkSettings(patch: Partial<LinkSettings>): void {
  useSettings.getState().update((s) => ({ links: { ...linkSettingsOf(s.links), ...patch } }));
}

export function defaultAppFor(url: string, skipApps = false, skipped: readonly string[] = []): LinkItem | null {
  const { kind } = classifyLink(url);
  if (skipApps || !linkSettings().useApps || (kind !== "web" && kind !== "local")) return null;
  return linkHandlersFor(url, skipped)[0] ?? null;
}

export function defaultBrowserFor(url: string): Place {
  const { kind } = classifyLink(url);
  const s = linkSettings();
  if (kind === "mailto") return "system";
  if (kind === "local" && s.localhostIn !== "same") return s.localhostIn;
  return s.openIn;
}

export function otherBrowser(where: Place): Place {
  return where === "builtin" ? "system" : "builtin";
}


export interface OpenLinkOptions {
  target?: LinkTarget;
  session?: string;
  source?: string;
  skipApps?: boolean;
  /** Handlers (by id) that must not take this link, e.g. the area that asks to open its own page on the web. */
  skipHandlers?: readonly string[];
}

export async function openLinkNow(url: string, options: OpenLinkOptions = {}): Promise<void> {
  const c = classifyLink(url);
  const source = options.source ?? "ui";
  if (c.kind === "unsafe") {
    toast(UNSAFE_TEXT, "error");
    return;
  }
  if (c.kind === "app") {
    try {
      const appLinkQuestion = peek("appLinkQuestion");
      if (!appLinkQuestion) throw new Error("no application can open it here");
      await appLinkQuestion(c.url, source);
    } catch (failure) {
      toast(`Couldn't open the link: ${errorText(failure)}`, "error");
    }
    return;
  }
  const target = options.target ?? "default";
  if (target === "default") {
    const app = defaultAppFor(c.url, options.skipApps === true, options.skipHandlers ?? []);
    if (app) {
      try {
        await app.open();
        return;
      } catch (failure) {
        toast(`Couldn't open it in ${app.label.replace(/^Open in /, "")}: ${errorText(failure)} — opening in the browser`, "error");
      }
    }
  }
  const def = defaultBrowserFor(c.url);
  let place: Place = target === "alternate" ? otherBrowser(def) : target === "default" ? def : target;
  if (c.kind === "mailto") place = "system";
  try {
    // The browser area opens addresses, in its own tabs and through the system's handler.
    const opener = peek("browserOpener");
    if (!opener) throw new Error(missingAreaText("browserOpener"));
    await opener(c.url, place, options.session, source);
  } catch (failure) {
    toast(`Couldn't open the link: ${errorText(failure)}`, "error");
  }
}

const isMac = () => typeof navigator !== "undefined" && (navigator.platform === "" || /Mac|iPhone|iPad/.test(navigator.platform));

export function gestureOf(event: { button?: number; metaKey?: boolean; ctrlKey?: boolean; altKey?: boolean; shiftKey?: boolean }, surface = "document"): Gesture {
  if ((event.button ?? 0) !== 0) return null;
  if (surface === "terminal" && !(isMac() ? event.metaKey : event.ctrlKey)) return null;
  if (event.altKey) return "copy";
  if (event.shiftKey) return "alternate";
  return "open";
}

export async function runGestureNow(gesture: Gesture, url: string, source = "ui"): Promise<boolean> {
  if (gesture === null) return false;
  if (gesture === "copy") {
    await copyWithToast(classifyLink(url).url, "Link copied");
  } else if (gesture === "alternate") {
    if (defaultAppFor(url)) await openLinkNow(url, { source, skipApps: true });
    else await openLinkNow(url, { source, target: "alternate" });
  } else await openLinkNow(url, { source, target: "default" });
  return true;
}

export function clickLink(url: string, event: Parameters<typeof gestureOf>[0], surface = "document", source = "ui"): Promise<boolean> {
  if (classifyLink(url).kind === "unsafe") return Promise.resolve(false);
  return runGestureNow(gestureOf(event, surface), url, source);
}

export function terminalLinkActivate(event: Parameters<typeof gestureOf>[0], url: string): Promise<boolean> {
  return clickLink(url, event, "terminal", "terminal");
}

export function linkTitle(url: string, surface = "document"): string {
  const c = classifyLink(url);
  if (c.kind === "unsafe") return url;
  const click = surface === "terminal" ? (isMac() ? "⌘Click" : "Ctrl+Click") : "Click";
  if (c.kind === "app") return `${url}\n${formatKeysInText(`${click}: open in its app (asks first) · ⌥: copy · right-click: more`)}`;
  const app = defaultAppFor(url);
  const browserName = (p: Place) => (p === "builtin" ? "kivo browser" : "system browser");
  const def = app ? app.label.replace(/^Open in /, "") : browserName(defaultBrowserFor(url));
  const shifted = app ? browserName(defaultBrowserFor(url)) : "other browser";
  return `${url}\n${click}: ${def} · ${formatKeysInText(`⇧: ${shifted} · ⌥: copy`)} · right-click: more`;
}

export function hoverTitle(anchor: HTMLAnchorElement, surface = "document"): void {
  if (anchor.hasAttribute("data-kivo-link-title")) return;
  anchor.setAttribute("data-kivo-link-title", "");
  const href = anchor.getAttribute("href") ?? "";
  if (!anchor.title && classifyLink(anchor.href || href).kind !== "unsafe") anchor.title = linkTitle(anchor.href || href, surface);
}

/** What the link handlers read of a click, a middle click or a pointer-over, from React or the page. */
export interface LinkEvent {
  target: EventTarget | null;
  currentTarget?: EventTarget | null;
  button: number;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  defaultPrevented?: boolean;
  preventDefault(): void;
  stopPropagation(): void;
}

export interface LinkBindings {
  onClick: (event: LinkEvent) => void;
  onAuxClick: (event: LinkEvent) => void;
  onMouseOver: (event: LinkEvent) => void;
}

/**
 * The link under the event inside the bound container; in-page addresses ("#…") are left to the
 * page. An empty address is taken too: left to the engine it would load the interface's own page
 * again, and everything not yet saved in the window would go with it.
 */
function anchorOf(event: LinkEvent): HTMLAnchorElement | null {
  const el = event.target instanceof Element ? event.target : event.target instanceof Node ? event.target.parentElement : null;
  const anchor = el?.closest("a[href]");
  if (!(anchor instanceof HTMLAnchorElement)) return null;
  const container = event.currentTarget;
  if (container instanceof Node && container !== anchor && !container.contains(anchor)) return null;
  const raw = anchor.getAttribute("href") ?? "";
  if (raw.startsWith("#")) return null;
  return anchor;
}

/**
 * The address a link leads to, as written when it is absolute, else as the page resolves it. An
 * empty one stays empty (no address, so its click does nothing): resolved, it would name the
 * interface's own page.
 */
function hrefOf(anchor: HTMLAnchorElement): string {
  const raw = anchor.getAttribute("href") ?? "";
  if (raw.trim() === "") return raw;
  return classifyLink(raw).kind !== "unsafe" ? raw : anchor.href || raw;
}

/**
 * Handlers for a container of links: a click follows the gesture of its modifiers (Shift the
 * other browser, Alt a copy), a middle click opens as a plain click does, and the pointer over a
 * link gives it the tooltip that says so. The container takes the clicks over: the page never
 * navigates away.
 */
export function linkBindings(source = "ui", surface = "document"): LinkBindings {
  const take = (event: LinkEvent, middle: boolean) => {
    const anchor = anchorOf(event);
    if (!anchor) return;
    event.preventDefault();
    event.stopPropagation();
    const m = middle
      ? { button: 0, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false }
      : { button: event.button, metaKey: event.metaKey, ctrlKey: event.ctrlKey, altKey: event.altKey, shiftKey: event.shiftKey };
    void clickLink(hrefOf(anchor), m, middle ? "document" : surface, source).catch((failure: unknown) => toast(errorText(failure), "error"));
  };
  return {
    onClick: (event) => take(event, false),
    onAuxClick: (event) => {
      if (event.button === 1) take(event, true);
    },
    onMouseOver: (event) => {
      const anchor = anchorOf(event);
      if (anchor) hoverTitle(anchor, surface);
    },
  };
}

/** `linkBindings` for a component's container of links; spread `bind` on the container. */
export function useLinkHandler(source = "ui", surface = "document"): { bind: LinkBindings } {
  return useMemo(() => ({ bind: linkBindings(source, surface) }), [source, surface]);
}

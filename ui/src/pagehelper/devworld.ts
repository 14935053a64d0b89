// The page-world half of the developer tools: request routes and offline for the page's own
// fetch and XHR, and the emulated media (colour scheme, reduced motion, print) for
// matchMedia and the page's readable style sheets. The helper sends the settings as a DOM
// event; a page that sends the event itself changes only what its own requests get.

import { DEVOPS_EVENT } from "./relay";

type Route = {
  id: number;
  url: string;
  action: string;
  method?: string;
  status?: number;
  headers?: Record<string, unknown>;
  body?: string;
  times?: number;
};
type Live = { r: Route; test: (u: string) => boolean; left: number };

let routes: Live[] = [];
let offline = false;
const wanted: { colorScheme: string | null; reducedMotion: string | null; print: boolean } = {
  colorScheme: null,
  reducedMotion: null,
  print: false,
};

function testOf(pattern: string): (u: string) => boolean {
  if (pattern.length > 2 && pattern.startsWith("/") && pattern.endsWith("/")) {
    const re = new RegExp(pattern.slice(1, -1));
    return (u) => re.test(u);
  }
  if (pattern.includes("*")) {
    const re = new RegExp("^" + pattern.split("*").map((p) => p.replace(/[.+?^${}()|[\]\\]/g, "\\$&")).join("[\\s\\S]*") + "$");
    return (u) => re.test(u);
  }
  return (u) => u.includes(pattern);
}

/** Whether any route is set: without one, a request needs no absolute address to be matched. */
export function hasRoutes(): boolean {
  return routes.length > 0;
}

export function isOffline(): boolean {
  return offline;
}

/** The route that answers a request, its use counted; null when none does. */
export function routeFor(method: string, url: string): Route | null {
  for (let i = routes.length - 1; i >= 0; i--) {
    const l = routes[i];
    if (l.left <= 0) continue;
    if (l.r.method && l.r.method !== method.toUpperCase()) continue;
    if (!l.test(url)) continue;
    l.left--;
    return l.r;
  }
  return null;
}

export function routeResponse(r: Route): Response {
  const status = r.status ?? 200;
  const headers = new Headers();
  for (const [k, v] of Object.entries(r.headers ?? {})) headers.set(k, typeof v === "string" ? v : JSON.stringify(v));
  const noBody = status === 204 || status === 205 || status === 304;
  return new Response(noBody ? null : (r.body ?? ""), { status, statusText: `route ${r.id}`, headers });
}

export function routeDataUrl(r: Route): string {
  const h = r.headers ?? {};
  const type = String(h["content-type"] ?? h["Content-Type"] ?? "text/plain");
  return `data:${type};charset=utf-8,${encodeURIComponent(r.body ?? "")}`;
}

// --- media emulation ---

const FEATURE = /\(\s*(prefers-color-scheme|prefers-reduced-motion)\s*(?::\s*([a-z-]+)\s*)?\)/gi;

function featureMatches(name: string, value: string | undefined): boolean | null {
  const want = name.toLowerCase() === "prefers-color-scheme" ? wanted.colorScheme : wanted.reducedMotion;
  if (!want) return null;
  if (value === undefined) return want !== "no-preference" && want !== "light";
  return value.toLowerCase() === want;
}

/** A media text as the emulated environment reads it. */
export function rewriteMedia(text: string): string {
  let out = text.replace(FEATURE, (all, name: string, value: string | undefined) => {
    const m = featureMatches(name, value);
    if (m === null) return all;
    return m ? "(color)" : "(monochrome)";
  });
  if (wanted.print) {
    // Media types stand outside the parentheses of features.
    out = out
      .split(/(\([^)]*\))/)
      .map((part) => (part.startsWith("(") ? part : part.replace(/\bprint\b/gi, "all").replace(/\bscreen\b/gi, "all and (monochrome)")))
      .join("");
  }
  return out;
}

function mentions(text: string): boolean {
  return /prefers-color-scheme|prefers-reduced-motion|\bprint\b|\bscreen\b/i.test(text);
}

const originals = new WeakMap<MediaList, string>();

function applyList(list: MediaList | null | undefined) {
  if (!list) return;
  let first = originals.get(list);
  if (first === undefined) {
    first = list.mediaText;
    if (!mentions(first)) return;
    originals.set(list, first);
  }
  const next = rewriteMedia(first);
  if (list.mediaText !== next) list.mediaText = next;
}

function applyRules(rules: CSSRuleList) {
  for (const rule of Array.from(rules)) {
    if (rule instanceof CSSMediaRule) {
      applyList(rule.media);
      applyRules(rule.cssRules);
    } else if (rule instanceof CSSImportRule) {
      applyList(rule.media);
      try {
        if (rule.styleSheet) applyRules(rule.styleSheet.cssRules);
      } catch {
        // Another origin's sheet keeps its own media.
      }
    } else if ("cssRules" in rule) {
      try {
        applyRules((rule as CSSGroupingRule).cssRules);
      } catch {
        // Unreadable.
      }
    }
  }
}

function applySheets() {
  for (const sheet of Array.from(document.styleSheets)) {
    applyList(sheet.media);
    try {
      applyRules(sheet.cssRules);
    } catch {
      // Another origin's sheet keeps the system's setting.
    }
  }
}

let observing = false;
function observe() {
  if (observing) return;
  observing = true;
  const again = () => applySheets();
  new MutationObserver(again).observe(document, { childList: true, subtree: true });
  document.addEventListener("load", again, true);
  document.addEventListener("DOMContentLoaded", again);
}

function emulate(a: Record<string, unknown>) {
  const str = (v: unknown) => (typeof v === "string" && v ? v : null);
  wanted.colorScheme = str(a.colorScheme);
  wanted.reducedMotion = str(a.reducedMotion);
  wanted.print = a.media === "print";
  const was = offline;
  offline = a.offline === true;
  // Also when everything is off again: the sheets take back their own media texts.
  observe();
  applySheets();
  if (was !== offline) dispatchEvent(new Event(offline ? "offline" : "online"));
}

export function installDevWorld(disguise: <T extends object>(r: T, n: unknown) => T) {
  const mm = window.matchMedia;
  window.matchMedia = disguise(function (this: unknown, query: string) {
    const q = wanted.colorScheme || wanted.reducedMotion || wanted.print ? rewriteMedia(String(query)) : query;
    return Reflect.apply(mm, this === undefined ? window : this, [q]) as MediaQueryList;
  }, mm);
  const nav = Object.getOwnPropertyDescriptor(Navigator.prototype, "onLine");
  if (nav?.get) {
    const get = nav.get;
    Object.defineProperty(Navigator.prototype, "onLine", {
      configurable: true,
      enumerable: nav.enumerable,
      get: disguise(function (this: Navigator) {
        return offline ? false : Reflect.apply(get, this, []);
      }, get),
    });
  }
  const beacon = navigator.sendBeacon;
  if (typeof beacon === "function")
    navigator.sendBeacon = disguise(function (this: Navigator, ...args: Parameters<Navigator["sendBeacon"]>) {
      return offline ? false : Reflect.apply(beacon, this, args);
    }, beacon);
  document.addEventListener(DEVOPS_EVENT, (e) => {
    const detail = (e as CustomEvent).detail;
    if (typeof detail !== "string") return;
    let m: { op?: string; args?: Record<string, unknown> };
    try {
      m = JSON.parse(detail);
    } catch {
      return;
    }
    if (m.op === "emulate") emulate(m.args ?? {});
    else if (m.op === "routes") {
      const list = Array.isArray(m.args?.routes) ? (m.args!.routes as Route[]) : [];
      const next: Live[] = [];
      for (const r of list) {
        try {
          next.push({ r, test: testOf(String(r.url)), left: typeof r.times === "number" ? r.times : Infinity });
        } catch {
          // The helper checked every pattern first.
        }
      }
      routes = next;
    }
  });
}

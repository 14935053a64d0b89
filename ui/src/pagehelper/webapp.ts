// The web-app script: runs in the application's own script world of an installed web app's
// top frame, beside the page helper, at document start. It turns what the app's page asks
// for (through the page-world part in webappPage.ts) and what the user does in the page into
// typed messages on the tab's channel. The nonce is a value of this closure only: nothing
// in the page's world can read it, and the application checks it on every message.
//
// Placeholders filled by the host: the nonce and the app's configuration (JSON).

import { APP_EVENT } from "./relay";

type AppConfig = { notifications?: boolean; scopes?: string[] };

const PLACES: Record<string, unknown> = {
  nonce: "__KIVO_NONCE__",
  app: "__KIVO_APP__",
};

(() => {
  const w = window as unknown as Record<string, unknown>;
  if (window.top !== window || w.__kivoWebAppWorld) return;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const create = Object.create;
  const apply = Reflect.apply;
  const define = Object.defineProperty;
  const nonce = String(PLACES.nonce);
  const config: AppConfig = typeof PLACES.app === "object" && PLACES.app ? (PLACES.app as AppConfig) : {};
  let send: ((text: string) => void) | null = null;
  try {
    const ipc = (w.webkit as { messageHandlers?: Record<string, { postMessage(v: string): void }> } | undefined)
      ?.messageHandlers?.ipc;
    if (ipc) send = ipc.postMessage.bind(ipc);
  } catch {
    send = null;
  }
  define(w, "__kivoWebAppWorld", { value: true });
  const popup = !!window.opener;

  const post = (op: string, fields?: Record<string, unknown>) => {
    if (!send) return;
    try {
      const body = create(null) as Record<string, unknown>;
      body.n = nonce;
      body.t = "app";
      body.op = op;
      if (fields) for (const k of Object.keys(fields)) body[k] = fields[k];
      send(apply(stringify, JSON, [body]) as string);
    } catch {
      // A message that cannot be sent is dropped.
    }
  };

  if (!popup) post("doc");

  // Modified clicks on web links open outside the app; plain ones are the engine's.
  const onClick = (e: MouseEvent) => {
    if (e.type === "auxclick" && e.button !== 1) return;
    if (!e.isTrusted || e.defaultPrevented) return;
    if (!(e.metaKey || e.ctrlKey || e.shiftKey || e.button === 1)) return;
    const path = typeof e.composedPath === "function" ? e.composedPath() : [];
    let link: HTMLAnchorElement | HTMLAreaElement | null = null;
    for (const el of path) {
      const tag = (el as Element).tagName;
      if ((tag === "A" || tag === "AREA") && (el as HTMLAnchorElement).href) {
        link = el as HTMLAnchorElement;
        break;
      }
    }
    if (!link || link.hasAttribute("download") || !/^https?:/i.test(String(link.href))) return;
    e.preventDefault();
    post("open", { url: String(link.href), force: true });
  };
  window.addEventListener("click", onClick, false);
  window.addEventListener("auxclick", onClick, false);

  // Requests of the page's world: page data, re-shaped and cut here.
  const granted = config.notifications === true;
  const text = (v: unknown, n: number) => (v === undefined || v === null || v === false ? "" : String(v)).slice(0, n);
  document.addEventListener(APP_EVENT, (e) => {
    const detail = (e as CustomEvent).detail;
    if (typeof detail !== "string" || detail.length > 16 * 1024) return;
    let r: Record<string, unknown>;
    try {
      r = parse(detail) as Record<string, unknown>;
    } catch {
      return;
    }
    if (!r || typeof r !== "object") return;
    if (r.op === "badge") {
      if (r.flag === true) post("badge", { flag: true });
      else if (r.clear === true) post("badge", { clear: true });
      else if (typeof r.count === "number" && Number.isFinite(r.count) && r.count >= 1)
        post("badge", { count: Math.min(99999, Math.trunc(r.count)) });
    } else if (r.op === "notify") {
      if (!granted) return;
      post("notify", { title: text(r.title, 200), body: text(r.body, 500), tag: text(r.tag, 100) });
    } else if (r.op === "close" && popup) {
      post("close", { href: String(location.href) });
    }
  }, true);

  // The theme colour: the first theme-color meta whose media matches, sent when it changes.
  let lastColor: string | null = null;
  const readTheme = () => {
    let value: string | null = null;
    for (const m of Array.from(document.querySelectorAll('meta[name="theme-color"]'))) {
      const media = m.getAttribute("media");
      if (!media || window.matchMedia(media).matches) {
        value = m.getAttribute("content");
        break;
      }
    }
    if (value === lastColor) return;
    lastColor = value;
    post("theme", { color: value ? value.slice(0, 40) : null });
  };
  document.addEventListener("DOMContentLoaded", () => {
    readTheme();
    if (!document.head) return;
    new MutationObserver(readTheme).observe(document.head, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ["content", "media"],
    });
  });
})();

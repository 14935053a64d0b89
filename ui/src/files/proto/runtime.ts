/**
 * The prototype page's side: the policy and the small runtime script put in a
 * prototype's head, the tagging of its start tags with source offsets, and the
 * messages the page, the shell and the interface exchange.
 */

/** What a prototype may load: its own inline code, web resources, and local dev servers. */
export const PROTO_CSP =
  "default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval' blob: data: https:; style-src 'unsafe-inline' blob: data: https:; img-src data: blob: https: http:; font-src data: https:; media-src data: blob: https:; connect-src https: http://localhost:* ws://localhost:*; frame-src blob: data: about: https:; object-src 'none'; base-uri 'none'";

/** No same origin, no pop-ups, no top navigation: the page runs but reaches nothing of the app. */
export const PROTO_SANDBOX = "allow-scripts allow-forms allow-modals";

export const SHELL_MSG = { ready: "kivo-shell-ready", doc: "kivo-shell-doc", loaded: "kivo-shell-loaded" } as const;

export const PROTO_MSG = {
  scroll: "kivo-proto-scroll",
  error: "kivo-proto-error",
  pick: "kivo-proto-pick",
  link: "kivo-proto-link",
  extlink: "kivo-proto-extlink",
  ready: "kivo-proto-ready",
  inspect: "kivo-proto-inspect",
  highlight: "kivo-proto-highlight",
  variable: "kivo-proto-var",
} as const;

/** Computed styles a pick reports. */
export const PICK_STYLES = [
  "display", "position", "width", "height", "margin", "padding", "gap", "font-family", "font-size", "font-weight",
  "line-height", "color", "background-color", "border", "border-radius", "box-shadow",
];

export interface PickedElement {
  loc: number | null;
  tag: string;
  id: string;
  classes: string[];
  text: string;
  selector: string;
  rect: { x: number; y: number; width: number; height: number };
  styles: Record<string, string>;
}

/** 1-based line of an offset in a text. */
export function lineOfOffset(text: string, offset: number): number {
  let line = 1;
  const end = Math.min(offset, text.length);
  for (let i = 0; i < end; i++) if (text.charCodeAt(i) === 10) line++;
  return line;
}

/** The text placed at the start of the page's head (made when there is none). */
export function injectHead(html: string, text: string): string {
  const head = /<head(\s[^>]*)?>/i.exec(html);
  if (head) return html.slice(0, head.index + head[0].length) + text + html.slice(head.index + head[0].length);
  const root = /<html(\s[^>]*)?>/i.exec(html);
  if (root) return html.slice(0, root.index + root[0].length) + "<head>" + text + "</head>" + html.slice(root.index + root[0].length);
  const doctype = /<!doctype[^>]*>/i.exec(html);
  if (doctype) return html.slice(0, doctype.index + doctype[0].length) + text + html.slice(doctype.index + doctype[0].length);
  return text + html;
}

const UNTAGGED = new Set(["html", "head", "meta", "link", "script", "style", "title", "base", "br", "wbr"]);
const RAW = /<!--[\s\S]*?(?:-->|$)|<(script|style|textarea)\b[\s\S]*?(?:<\/\1\s*>|$)/iy;

/** Every start tag (outside comments, scripts, styles and text areas) tagged with its offset in the text. */
export function addSourceLocations(html: string): string {
  let out = "";
  let i = 0;
  while (i < html.length) {
    const lt = html.indexOf("<", i);
    if (lt < 0) break;
    out += html.slice(i, lt);
    RAW.lastIndex = lt;
    const raw = RAW.exec(html);
    if (raw) {
      // The raw element's own start tag still gets no mark: scripts and styles are never tagged.
      out += raw[0];
      i = lt + raw[0].length;
      continue;
    }
    const tag = /^<([a-zA-Z][a-zA-Z0-9-]*)/.exec(html.slice(lt, lt + 64));
    if (!tag) {
      out += "<";
      i = lt + 1;
      continue;
    }
    const name = tag[1]!;
    const close = html.indexOf(">", lt);
    const whole = close < 0 ? html.slice(lt) : html.slice(lt, close + 1);
    if (UNTAGGED.has(name.toLowerCase()) || /\sdata-kivo-loc\s*=/i.test(whole)) out += tag[0];
    else out += `${tag[0]} data-kivo-loc="${lt}"`;
    i = lt + tag[0].length;
  }
  return out + html.slice(i);
}

const LOCAL_CONNECT = " http://localhost:* ws://localhost:*";

/**
 * The page's policy: the prototype policy, less its connections to local servers unless
 * the project allows them. The page's own policy meta narrows whatever the shell document
 * allowed, so leaving them out here is enough to keep the page off them.
 */
export function protoPolicy(localNetwork: boolean): string {
  return localNetwork ? PROTO_CSP : PROTO_CSP.replace(LOCAL_CONNECT, "");
}

export interface RuntimeOptions {
  scroll?: { x: number; y: number } | null;
  inspect?: boolean;
  /** The page may connect to servers on localhost. */
  localNetwork?: boolean;
}

/** The policy meta element and the runtime script, for the page's head. */
export function buildRuntime(options: RuntimeOptions): string {
  const config = JSON.stringify({ scroll: options.scroll ?? null, inspect: options.inspect === true, styles: PICK_STYLES, msg: PROTO_MSG }).replace(/</g, "\\u003c");
  return `<meta http-equiv="Content-Security-Policy" content="${protoPolicy(options.localNetwork === true)}"><script data-kivo-runtime>(${RUNTIME_SOURCE})(${config});</script>`;
}

// Runs inside the sandboxed page, before its own scripts. Kept as plain ES2017 text.
const RUNTIME_SOURCE = `function (cfg) {
  "use strict";
  var M = cfg.msg;
  function post(m) { try { window.top.postMessage(m, "*"); } catch (e) {} }
  window.addEventListener("error", function (e) {
    var t = e.target;
    if (t && t !== window && t.tagName) {
      var src = t.getAttribute("src") || t.getAttribute("href") || "";
      var module = t.tagName === "SCRIPT" && t.type === "module";
      post({ type: M.error, message: "Failed to load " + t.tagName.toLowerCase() + (src ? " " + src.slice(0, 120) : "") + (module ? " (imports inside inlined modules are not supported)" : "") });
      return;
    }
    post({ type: M.error, message: (e && e.message) || "Script error" });
  }, true);
  window.addEventListener("unhandledrejection", function (e) { post({ type: M.error, message: "Unhandled rejection: " + String(e.reason) }); });
  var origError = console.error;
  console.error = function () {
    var parts = [];
    for (var i = 0; i < arguments.length; i++) parts.push(String(arguments[i]));
    post({ type: M.error, message: parts.join(" ") });
    return origError.apply(console, arguments);
  };
  document.addEventListener("contextmenu", function (e) {
    var t = e.target;
    if (t && t.closest && t.closest("input,textarea,select,[contenteditable]")) return;
    var s = window.getSelection && window.getSelection();
    if (s && String(s).length > 0) return;
    e.preventDefault();
  });
  var scrollTimer = null;
  window.addEventListener("scroll", function () {
    if (scrollTimer) return;
    scrollTimer = setTimeout(function () { scrollTimer = null; post({ type: M.scroll, x: window.scrollX, y: window.scrollY }); }, 120);
  }, { passive: true });
  if (cfg.scroll) {
    var restore = function () { window.scrollTo(cfg.scroll.x, cfg.scroll.y); };
    document.addEventListener("DOMContentLoaded", restore);
    window.addEventListener("load", restore);
  }
  var inspecting = !!cfg.inspect;
  var hover = null, mark = null;
  function box(color) {
    var b = document.createElement("div");
    b.setAttribute("data-kivo-overlay", "");
    b.style.cssText = "position:fixed;z-index:2147483647;pointer-events:none;border:1.5px solid " + color + ";background:" + color + "22;border-radius:2px;display:none;box-sizing:border-box";
    (document.body || document.documentElement).appendChild(b);
    return b;
  }
  function place(b, el) {
    var r = el.getBoundingClientRect();
    b.style.left = r.left + "px"; b.style.top = r.top + "px"; b.style.width = r.width + "px"; b.style.height = r.height + "px";
    b.style.display = "block";
  }
  function real(el) { return el && el.nodeType === 1 && !el.hasAttribute("data-kivo-overlay") ? el : null; }
  document.addEventListener("mousemove", function (e) {
    if (!inspecting) return;
    var el = real(e.target);
    if (!el) return;
    if (!hover) hover = box("#19b5b0");
    place(hover, el);
  }, true);
  function selectorOf(el) {
    var parts = [];
    for (var n = el, depth = 0; n && n.nodeType === 1 && depth < 5; n = n.parentElement, depth++) {
      var p = n.tagName.toLowerCase();
      if (n.id) { parts.unshift(p + "#" + n.id); break; }
      var cls = Array.prototype.slice.call(n.classList, 0, 2);
      if (cls.length) p += "." + cls.join(".");
      parts.unshift(p);
    }
    return parts.join(" > ");
  }
  document.addEventListener("click", function (e) {
    var el = real(e.target);
    if (inspecting) {
      e.preventDefault(); e.stopPropagation();
      if (!el) return;
      var holder = el.closest("[data-kivo-loc]");
      var loc = holder ? Number(holder.getAttribute("data-kivo-loc")) : null;
      var r = el.getBoundingClientRect();
      var cs = getComputedStyle(el), styles = {};
      for (var i = 0; i < cfg.styles.length; i++) styles[cfg.styles[i]] = cs.getPropertyValue(cfg.styles[i]);
      post({ type: M.pick, loc: loc, tag: el.tagName.toLowerCase(), id: el.id || "", classes: Array.prototype.slice.call(el.classList),
        text: (el.textContent || "").trim().slice(0, 160), selector: selectorOf(el),
        rect: { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) }, styles: styles });
      return;
    }
    var a = el && el.closest("a[href]");
    if (!a) return;
    var href = a.getAttribute("href");
    if (!/^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(href) && href.charAt(0) !== "#" && href.slice(0, 2) !== "//" && /\\.html?$/i.test(href.split(/[?#]/)[0])) {
      e.preventDefault();
      post({ type: M.link, href: href });
    } else if (/^(https?|mailto):/i.test(a.href)) {
      e.preventDefault();
      post({ type: M.extlink, href: a.href, shift: e.shiftKey, alt: e.altKey });
    }
  }, true);
  window.addEventListener("message", function (e) {
    if (e.source !== window.top) return;
    var d = e.data;
    if (!d || typeof d !== "object") return;
    if (d.type === M.inspect) {
      inspecting = !!d.on;
      if (!inspecting) { if (hover) hover.style.display = "none"; if (mark) mark.style.display = "none"; }
    } else if (d.type === M.highlight) {
      if (d.loc === null || d.loc === undefined) { if (mark) mark.style.display = "none"; return; }
      var el = document.querySelector('[data-kivo-loc="' + Number(d.loc) + '"]');
      if (!el) { if (mark) mark.style.display = "none"; return; }
      if (!mark) mark = box("#f59e0b");
      el.scrollIntoView({ block: "nearest", inline: "nearest" });
      place(mark, el);
    } else if (d.type === M.variable) {
      if (typeof d.name === "string" && /^--[A-Za-z0-9_-]+$/.test(d.name)) document.documentElement.style.setProperty(d.name, String(d.value));
    }
  });
  post({ type: M.ready });
}`;

const SCRIPT_ERROR_LONG = "Script error (the sandbox hides its details; console.error and rejected promises show theirs)";

/** The problem list with a new page error: bare "Script error" explained, no repeats in a row, bounded. */
export function pushProtoError(list: readonly string[], message: string, limit: number): string[] {
  const text = /^Script error\.?$/.test(message.trim()) ? SCRIPT_ERROR_LONG : message;
  if (list.length > 0 && list[list.length - 1] === text) return list as string[];
  const next = list.filter((m) => m !== text);
  next.push(text);
  return next.slice(Math.max(0, next.length - limit));
}

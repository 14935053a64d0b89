// The one HTML sanitiser of the interface: nothing that runs, no request for a
// non-image resource, relative images served from the project. Its result is
// sanitised again until it stops changing, since a single pass of any
// sanitiser can be tricked by markup that only becomes dangerous once parsed.

import type { Config, DOMPurify } from "dompurify";

let purify: DOMPurify | null = null;
let loading: Promise<DOMPurify | null> | null = null;
const readyListeners = new Set<() => void>();

/** Starts (or joins) the sanitiser's load; a failed load is tried again on the next use. */
export function loadSanitizer(): Promise<DOMPurify | null> {
  if (purify) return Promise.resolve(purify);
  if (typeof window === "undefined" || typeof DOMParser === "undefined") return Promise.resolve(null);
  loading ??= import("dompurify").then(
    (m) => {
      purify = m.default;
      for (const l of [...readyListeners]) l();
      return purify;
    },
    () => {
      loading = null;
      return null;
    },
  );
  return loading;
}

export const sanitizerLoaded = (): boolean => purify !== null;

export function onSanitizerReady(listener: () => void): () => void {
  readyListeners.add(listener);
  return () => readyListeners.delete(listener);
}

const IMAGE_DATA = /^data:image\/(png|jpe?g|gif|webp|avif|bmp|tiff);/;

function squeeze(url: string): string {
  // Control characters and spaces are ignored by URL parsers, so "java\tscript:" still runs.
  // eslint-disable-next-line no-control-regex
  return url.replace(/[\u0000-\u0020\u007f]/g, "").toLowerCase();
}

/** True for addresses that run code or carry a non-image document. */
export function isDangerousUrl(url: string): boolean {
  const u = squeeze(url);
  if (u.startsWith("javascript:") || u.startsWith("vbscript:")) return true;
  if (u.startsWith("data:")) return !IMAGE_DATA.test(u);
  return false;
}

/** The value itself when it is a data address of an image, else null. */
export function safeImageDataUrl(value: string): string | null {
  // eslint-disable-next-line no-control-regex
  const trimmed = value.replace(/[\t\r\n]/g, "").replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, "");
  return IMAGE_DATA.test(trimmed.toLowerCase()) ? trimmed : null;
}

const IMAGE_EXT = new Set(["png", "jpg", "jpeg", "gif", "webp", "svg", "avif", "bmp", "ico", "heic", "heif", "tif", "tiff", "jxl"]);

/** The page address of a project file, served by the window shell's asset scheme. */
export function assetUrl(absPath: string): string {
  return "kivoasset://localhost/" + encodeURIComponent(absPath);
}

/** Whether the web view decodes a file of this name itself when given its asset address. */
export function isAssetImage(path: string): boolean {
  return IMAGE_EXT.has(path.slice(path.lastIndexOf(".") + 1).toLowerCase());
}

/** The asset address of the file at `path` inside the project at `root`. */
export function projectAssetUrl(root: string, path: string): string {
  return assetUrl(`${root.replace(/\/+$/, "")}/${path}`);
}

/** The path of `rel` from folder `base` inside the project ("" is its root; a leading "/" starts at the root), or null when it leaves it. */
export function resolveInProject(base: string, rel: string): string | null {
  const out: string[] = [];
  for (const seg of (rel.startsWith("/") ? rel : `${base}/${rel}`).split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") {
      if (out.length === 0) return null;
      out.pop();
    } else out.push(seg);
  }
  return out.join("/");
}

export type SrcResolver = (value: string) => string | null;

/** Resolves image addresses in Markdown: project paths become asset addresses, everything unsafe goes. */
export function imageResolver(root: string | null, baseDir: string, allowRemote: boolean): SrcResolver {
  const produced = new Set<string>();
  const resolve = (raw: string): string | null => {
    const value = raw.trim();
    if (value === "") return null;
    if (produced.has(value)) return value;
    if (value.startsWith("#")) return value;
    const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(value);
    let out: string | null;
    if (scheme) {
      const s = scheme[1].toLowerCase();
      if (s === "data") out = isDangerousUrl(value) ? null : value;
      // A picture from the network comes over http or https (the window's image policy admits
      // both); one that names the asset host would reach project files by another door.
      else if (s === "http" || s === "https") {
        let host = "";
        try {
          host = new URL(value).hostname.toLowerCase();
        } catch {
          return null;
        }
        out = host.startsWith("kivoasset.") ? null : value;
      } else out = null;
    } else {
      const path = value.replace(/\\/g, "/");
      if (path.startsWith("//") || path.startsWith("~") || !root) return null;
      const hashAt = path.indexOf("#");
      const fragment = hashAt >= 0 ? path.slice(hashAt) : "";
      let rest = hashAt >= 0 ? path.slice(0, hashAt) : path;
      const queryAt = rest.indexOf("?");
      if (queryAt >= 0) rest = rest.slice(0, queryAt);
      let decoded: string;
      try {
        decoded = decodeURIComponent(rest);
      } catch {
        return null;
      }
      if (decoded.startsWith("~")) return null;
      const rel = resolveInProject(baseDir, decoded);
      if (rel === null || rel === "") return null;
      const ext = rel.slice(rel.lastIndexOf(".") + 1).toLowerCase();
      if (!IMAGE_EXT.has(ext) || !rel.includes(".")) return null;
      out = projectAssetUrl(root, rel) + fragment;
    }
    if (out !== null && !allowRemote) {
      const isAsset = out.startsWith("kivoasset:");
      const plain = !/^[a-z][a-z0-9+.-]*:/i.test(out) && !out.startsWith("//");
      if (!isAsset && !plain && !out.startsWith("data:")) out = null;
    }
    if (out !== null) produced.add(out);
    return out;
  };
  return resolve;
}

function resolveSrcset(value: string, resolve: SrcResolver): string | null {
  const entries = value
    .split(",")
    .map((part) => part.trim())
    .filter(Boolean)
    .map((part) => {
      const [url, ...descriptor] = part.split(/\s+/);
      const r = resolve(url);
      return r === null ? null : [r, ...descriptor].join(" ");
    })
    .filter((e): e is string => e !== null);
  return entries.length === 0 ? null : entries.join(", ");
}

export interface SanitizeOptions {
  resolveSrc?: SrcResolver;
  keepStyle?: boolean;
  stripNavHref?: boolean;
  sourceLines?: boolean;
  /** The page's source-line token; marks with another token are forgeries. */
  sourceToken?: string;
}

const FORBID_TAGS = [
  "script", "iframe", "frame", "frameset", "object", "embed", "applet", "link", "meta", "base", "form", "noscript", "noembed",
  "noframes", "xmp", "plaintext", "template", "textarea", "title", "math", "foreignobject", "animate", "set", "animatemotion",
  "animatetransform", "discard",
];
const URL_ATTRS = ["href", "src", "xlink:href", "action", "formaction", "srcset", "poster", "background"];
const LINK_ATTRS = new Set(["href", "xlink:href"]);
const XHTML = "http://www.w3.org/1999/xhtml";

function escapedCodePoint(cp: number): string {
  if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return "\ufffd";
  return String.fromCodePoint(cp);
}

/** CSS with everything that could fetch or run removed. */
export function cleanCss(css: string): string {
  let out = css.replace(/\/\*[\s\S]*?\*\//g, "");
  // Every escape is read as the engine reads it, "u\\rl(" as much as "\\75 rl(": a name spelled
  // with escapes is still that name. A hex escape ends at one white space (CR LF counts as one);
  // a code point past Unicode or a surrogate reads as the replacement character. Quotes,
  // backslashes, NUL and line ends (LF, CR, form feed) stay escaped: decoded they would end a
  // string or a declaration early.
  out = out.replace(/\\(?:([0-9a-f]{1,6})(?:\r\n|[ \t\n\r\f])?|([^\n\r\f0-9a-f]))/gi, (whole, hex: string | undefined, plain: string | undefined) => {
    const ch = hex !== undefined ? escapedCodePoint(parseInt(hex, 16)) : plain!;
    return /["'\\\n\r\f\0]/.test(ch) ? whole : ch;
  });
  out = out.replace(/@import[^;]*;?/gi, "");
  out = out.replace(/(-webkit-)?image-set\s*\(/gi, "blocked(").replace(/expression\s*\(/gi, "blocked(");
  out = out.replace(/(-moz-binding|behavior)\s*:/gi, "x-blocked:");
  out = out.replace(/url\s*\(\s*(['"]?)([^)'"]*)\1\s*\)|url\s*\(/gi, (whole, _q, inner: string | undefined) => {
    if (inner === undefined) return "blocked(";
    return inner.trim().toLowerCase().startsWith("data:") ? whole : "none";
  });
  return out.replace(/</g, "\\3c ");
}

function onePass(p: DOMPurify, html: string, options: SanitizeOptions): string {
  const keepStyle = options.keepStyle === true;
  const markOk = (v: string) => options.sourceLines === true && !!options.sourceToken && new RegExp(`^${options.sourceToken}:\\d{1,7}$`).test(v);
  const config: Config = {
    USE_PROFILES: { html: true, svg: true, svgFilters: true },
    FORBID_TAGS: keepStyle ? FORBID_TAGS : [...FORBID_TAGS, "style"],
    FORBID_ATTR: keepStyle ? ["srcdoc", "formaction", "action"] : ["srcdoc", "formaction", "action", "style"],
    ADD_TAGS: keepStyle ? ["use", "style"] : ["use"],
    ADD_ATTR: options.sourceLines ? ["background", "xlink:href", "data-source-line"] : ["background", "xlink:href"],
    // The interface reads its own marks from data attributes (what Ctrl+C copies, where a drag
    // may start, which view or file an element stands for): markup from outside carries none.
    // The source-line mark is the renderer's, checked below; the link mark is added after.
    ALLOW_DATA_ATTR: false,
    ALLOWED_URI_REGEXP: /^(?!\s*(javascript|vbscript|data:text))/i,
    ADD_DATA_URI_TAGS: ["img", "image", "source", "video", "feimage"],
    FORCE_BODY: true,
  };
  p.removeAllHooks();
  p.addHook("uponSanitizeElement", (node) => {
    if (node.nodeName.toLowerCase() !== "style") return;
    const el = node as Element;
    if (keepStyle && el.namespaceURI === XHTML) el.textContent = cleanCss(el.textContent ?? "");
    else el.textContent = "";
  });
  p.addHook("afterSanitizeAttributes", (node) => {
    const el = node as Element;
    if (!el.getAttribute) return;
    const name = el.nodeName.toLowerCase();
    if (options.stripNavHref && (name === "a" || name === "area")) {
      const target = el.getAttribute("href") ?? el.getAttribute("xlink:href");
      el.removeAttribute("href");
      el.removeAttribute("xlink:href");
      if (target && !el.hasAttribute("title") && !isDangerousUrl(target)) el.setAttribute("title", target);
    }
    const mark = el.getAttribute("data-source-line");
    if (mark !== null && !markOk(mark)) el.removeAttribute("data-source-line");
    for (const attr of [...el.attributes]) {
      const an = attr.name.toLowerCase();
      if (an === "style") {
        if (keepStyle) el.setAttribute("style", cleanCss(attr.value));
        else el.removeAttribute(attr.name);
        continue;
      }
      if (an.startsWith("on") || an === "srcdoc") {
        el.removeAttribute(attr.name);
        continue;
      }
      if (URL_ATTRS.includes(an)) {
        if (isDangerousUrl(attr.value)) {
          el.removeAttribute(attr.name);
          continue;
        }
        // An href names a resource everywhere but on a link (an SVG image, feImage or use
        // fetches it): it gets the same rule as a src.
        const link = LINK_ATTRS.has(an) && (name === "a" || name === "area");
        if (options.resolveSrc && !link) {
          const resolved = an === "srcset" ? resolveSrcset(attr.value, options.resolveSrc) : options.resolveSrc(attr.value);
          if (resolved === null) el.removeAttribute(attr.name);
          else if (resolved !== attr.value) el.setAttribute(attr.name, resolved);
          continue;
        }
      }
      if (el.namespaceURI !== XHTML && /url\s*\(/i.test(attr.value)) {
        const all = [...attr.value.matchAll(/url\s*\(\s*['"]?([^)'"]*)/gi)];
        if (!all.every((m) => m[1].trim().startsWith("#"))) el.removeAttribute(attr.name);
      }
    }
    // Controls stay as drawn (a task list's checkbox shows whether it is done) but never act:
    // content from a file or a page does not take clicks, keys or the focus.
    if (el.namespaceURI === XHTML && (name === "input" || name === "button" || name === "select")) {
      el.setAttribute("disabled", "");
      el.setAttribute("tabindex", "-1");
    }
    if (el.namespaceURI === XHTML && (name === "a" || name === "area")) {
      el.setAttribute("data-no-drag", "");
      el.setAttribute("rel", "noopener noreferrer");
      el.removeAttribute("target");
    }
  });
  try {
    return String(p.sanitize(html, config));
  } finally {
    p.removeAllHooks();
  }
}

/**
 * Safe HTML for the page. "" while the sanitiser is still loading (the first
 * call starts the load) and when the markup does not settle within four more
 * passes: such input is hostile, and showing nothing is the safe answer.
 */
export function sanitizeHtml(html: string, options: SanitizeOptions = {}): string {
  if (!purify) {
    void loadSanitizer();
    return "";
  }
  let current = onePass(purify, html, options);
  for (let i = 0; i < 4; i++) {
    const again = onePass(purify, current, options);
    if (again === current) return current;
    current = again;
  }
  return "";
}

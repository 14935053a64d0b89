/**
 * Inlining a prototype's local assets: the sandboxed page has no origin and can
 * load nothing from the project, so its scripts, style sheets, images and fonts
 * are read through the back end and placed in the page itself.
 */
import { isLocalRef, resolveLocalRef } from "../../lib/localRefs";

export { isLocalRef, resolveLocalRef };

export interface Bundle {
  html: string;
  deps: string[];
  missing: string[];
}

export interface BundleIo {
  text(path: string): Promise<string>;
  base64(path: string): Promise<string>;
}

/** Binary assets are inlined up to this size; larger ones would bloat every reload. */
export const INLINE_MAX_BYTES = 4 * 1024 * 1024;
/** @import chains are followed this deep. */
const CSS_MAX_DEPTH = 2;

export const ASSET_TYPES: Record<string, string> = {
  png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp", svg: "image/svg+xml",
  avif: "image/avif", ico: "image/x-icon", bmp: "image/bmp", woff: "font/woff", woff2: "font/woff2", ttf: "font/ttf", otf: "font/otf",
};

const extOf = (p: string) => (p.includes(".") ? p.slice(p.lastIndexOf(".") + 1).toLowerCase() : "");
const folderOf = (p: string) => (p.includes("/") ? p.slice(0, p.lastIndexOf("/")) : "");
const hidden = (p: string) => p.split("/").some((s) => s.startsWith("."));
const escAttr = (v: string) => v.replace(/&/g, "&amp;").replace(/"/g, "&quot;");

const RAW_PIECE = /<!--[\s\S]*?(?:-->|$)|<(script|style|textarea)\b[^>]*>[\s\S]*?(?:<\/\1\s*>|$)/gi;
const CSS_URL = /url\(\s*(['"]?)([^'")]*)\1\s*\)/gi;
const CSS_IMPORT = /@import\s+(?:url\(\s*(['"]?)([^'")]*)\1\s*\)|(['"])([^'"]*)\3)\s*([^;]*);/gi;

function attr(tag: string, name: string): string | null {
  const m = new RegExp(`\\s${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)'|([^\\s"'>]+))`, "i").exec(tag);
  return m ? (m[1] ?? m[2] ?? m[3] ?? "") : null;
}

/** Whether the HTML refers to any local file at all (else it is shown at once, unbundled). */
export function needsBundling(html: string): boolean {
  const refs: string[] = [];
  for (const m of html.matchAll(/<(link|script|img|source|video|input)\b[^>]*>/gi)) {
    for (const a of ["href", "src", "poster", "srcset"]) {
      const v = attr(m[0], a);
      if (v !== null) refs.push(a === "srcset" ? (v.trim().split(/\s+/)[0] ?? "") : v);
    }
  }
  for (const m of html.matchAll(CSS_URL)) refs.push(m[2] ?? "");
  for (const m of html.matchAll(CSS_IMPORT)) refs.push(m[2] ?? m[4] ?? "");
  return refs.some(isLocalRef);
}

function toBase64Size(b64: string): number {
  return b64.length * 0.75;
}

/** The page with its local scripts, style sheets and binary assets inlined. */
export async function bundleHtml(html: string, htmlPath: string, io: BundleIo): Promise<Bundle> {
  if (!needsBundling(html)) return { html, deps: [], missing: [] };
  const deps = new Set<string>();
  const missing = new Set<string>();
  const texts = new Map<string, Promise<string | null>>();
  const blobs = new Map<string, Promise<string | null>>();
  const readText = (p: string) => {
    if (!texts.has(p))
      texts.set(p, io.text(p).then((t) => (deps.add(p), t), () => (deps.add(p), missing.add(p), null)));
    return texts.get(p)!;
  };
  const readB64 = (p: string) => {
    if (!blobs.has(p))
      blobs.set(p, io.base64(p).then((t) => (deps.add(p), t), () => (deps.add(p), missing.add(p), null)));
    return blobs.get(p)!;
  };
  const localPath = (folder: string, ref: string): string | null => {
    if (!isLocalRef(ref)) return null;
    const p = resolveLocalRef(folder, ref);
    return p === null || hidden(p) ? null : p;
  };
  const dataUrl = async (folder: string, ref: string): Promise<string | null> => {
    const p = localPath(folder, ref);
    if (p === null) return null;
    const type = ASSET_TYPES[extOf(p)];
    if (!type) return null;
    const b64 = await readB64(p);
    if (b64 === null || toBase64Size(b64) > INLINE_MAX_BYTES) return null;
    return `data:${type};base64,${b64}`;
  };
  const replaceAsync = async (text: string, re: RegExp, fn: (m: RegExpMatchArray) => Promise<string>) => {
    const parts: Promise<string>[] = [];
    let last = 0;
    for (const m of text.matchAll(re)) {
      parts.push(Promise.resolve(text.slice(last, m.index)));
      parts.push(fn(m));
      last = m.index! + m[0].length;
    }
    parts.push(Promise.resolve(text.slice(last)));
    return (await Promise.all(parts)).join("");
  };
  const css = async (text: string, folder: string, depth: number): Promise<string> => {
    let out = text;
    if (depth < CSS_MAX_DEPTH) {
      out = await replaceAsync(out, CSS_IMPORT, async (m) => {
        const ref = m[2] ?? m[4] ?? "";
        const p = localPath(folder, ref);
        if (p === null || extOf(p) !== "css") return m[0];
        const body = await readText(p);
        if (body === null) return m[0];
        const inner = await css(body, folderOf(p), depth + 1);
        const cond = (m[5] ?? "").trim();
        return cond && !/^(layer|supports)/i.test(cond) ? `@media ${cond}{${inner}}` : inner;
      });
    }
    return replaceAsync(out, CSS_URL, async (m) => {
      const url = await dataUrl(folder, m[2] ?? "");
      return url ? `url("${url}")` : m[0];
    });
  };
  const folder = folderOf(htmlPath);
  const text = async (chunk: string): Promise<string> => {
    let out = await replaceAsync(chunk, /<link\b[^>]*>/gi, async (m) => {
      const tag = m[0];
      const rel = attr(tag, "rel") ?? "";
      const href = attr(tag, "href");
      if (!/(^|\s)stylesheet(\s|$)/i.test(rel) || href === null) return tag;
      const p = localPath(folder, href);
      if (p === null || extOf(p) !== "css") return tag;
      const body = await readText(p);
      if (body === null) return tag;
      const media = attr(tag, "media");
      return `<style data-kivo-src="${escAttr(p)}"${media !== null ? ` media="${escAttr(media)}"` : ""}>${await css(body, folderOf(p), 0)}</style>`;
    });
    out = await replaceAsync(out, /<(img|source|video|input)\b[^>]*>/gi, async (m) => {
      let tag = m[0];
      for (const a of ["src", "poster", "srcset"]) {
        const v = attr(tag, a);
        if (v === null) continue;
        const first = a === "srcset" ? (v.trim().split(/\s+/)[0] ?? "") : v;
        const url = await dataUrl(folder, first);
        if (!url) continue;
        const value = a === "srcset" ? v.replace(first, url) : url;
        tag = tag.replace(new RegExp(`(\\s${a}\\s*=\\s*)(?:"[^"]*"|'[^']*'|[^\\s"'>]+)`, "i"), (_w, pre: string) => `${pre}"${escAttr(value)}"`);
      }
      return tag;
    });
    out = await replaceAsync(out, /\sstyle="([^"]*url\([^"]*)"/gi, async (m) => ` style="${await css(m[1]!, folder, CSS_MAX_DEPTH)}"`);
    return out;
  };
  const raw = async (piece: string, kind: string | undefined): Promise<string> => {
    const k = kind?.toLowerCase();
    if (k === "script") {
      const open = /^<script\b[^>]*>/i.exec(piece)![0];
      const src = attr(open, "src");
      if (src === null) return piece;
      const p = localPath(folder, src);
      if (p === null || !/^(js|mjs)$/.test(extOf(p))) return piece;
      const body = await readText(p);
      if (body === null) return piece;
      const tag = open.replace(/\ssrc\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'>]+)/i, ` data-kivo-src="${escAttr(p)}"`);
      return `${tag}${body.replace(/<\/script/gi, "<\\/script")}</script>`;
    }
    if (k === "style") {
      const open = /^<style\b[^>]*>/i.exec(piece)![0];
      const close = piece.search(/<\/style\s*>$/i);
      const inner = piece.slice(open.length, close >= 0 ? close : piece.length);
      return open + (await css(inner, folder, 0)) + (close >= 0 ? piece.slice(close) : "");
    }
    return piece;
  };
  const parts: Promise<string>[] = [];
  let last = 0;
  for (const m of html.matchAll(RAW_PIECE)) {
    parts.push(text(html.slice(last, m.index)));
    parts.push(raw(m[0], m[1]));
    last = m.index! + m[0].length;
  }
  parts.push(text(html.slice(last)));
  const out = (await Promise.all(parts)).join("");
  return { html: out, deps: [...deps].sort(), missing: [...missing].sort() };
}

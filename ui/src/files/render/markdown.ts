/**
 * The Markdown renderer: marked turns the text into HTML and the sanitiser cleans it, so
 * a document's markup never runs in the page. Relative images resolve inside the project
 * through the asset scheme. Board cards and the files app share it.
 */
import type { DOMPurify } from "dompurify";
import { loadSanitizer, sanitizeWith } from "./sanitize";

type Marked = typeof import("marked");

let libs: Promise<{ marked: Marked; purify: DOMPurify }> | null = null;

/** Loads marked and the sanitiser together. */
export function loadMarkdown(): Promise<{ marked: Marked; purify: DOMPurify }> {
  libs ??= Promise.all([import("marked"), loadSanitizer()]).then(([marked, purify]) => ({ marked, purify }));
  libs.catch(() => (libs = null));
  return libs;
}

export interface MarkdownOptions {
  /** The project's root, to resolve relative images. */
  root?: string;
  /** The folder of the document inside the project ("" at the root). */
  base?: string;
}

/** The path of `rel` from folder `base`, inside the project, or null when it leaves it. */
export function resolveInProject(base: string, rel: string): string | null {
  const parts = base ? base.split("/") : [];
  for (const seg of rel.split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") {
      if (parts.length === 0) return null;
      parts.pop();
    } else parts.push(seg);
  }
  return parts.join("/");
}

/** The asset-scheme address of a file of a project. */
export function assetUrl(root: string, path: string): string {
  return `kivoasset://localhost/${encodeURIComponent(`${root.replace(/\/+$/, "")}/${path}`)}`;
}

function isRelative(src: string): boolean {
  return !!src && !/^[a-z][a-z0-9+.-]*:/i.test(src) && !src.startsWith("//") && !src.startsWith("#") && !src.startsWith("/");
}

/** Renders Markdown to sanitised HTML with loaded libraries. */
export function renderMarkdownWith(libsReady: { marked: Marked; purify: DOMPurify }, text: string, opts: MarkdownOptions = {}): string {
  const raw = libsReady.marked.marked.parse(text, { async: false, gfm: true }) as string;
  let html = sanitizeWith(libsReady.purify, raw);
  if (opts.root !== undefined && html.includes("<img")) {
    const tpl = document.createElement("template");
    tpl.innerHTML = html;
    for (const img of tpl.content.querySelectorAll("img")) {
      const src = img.getAttribute("src") ?? "";
      if (!isRelative(src)) continue;
      let clean = src.split(/[?#]/)[0]!;
      try {
        clean = decodeURIComponent(clean);
      } catch {
        // Keep the text as written when it is not valid percent-encoding.
      }
      const inside = resolveInProject(opts.base ?? "", clean);
      if (inside === null) img.removeAttribute("src");
      else img.setAttribute("src", assetUrl(opts.root, inside));
    }
    html = tpl.innerHTML;
  }
  return html;
}

/** Renders Markdown to sanitised HTML, loading the libraries when needed. */
export async function renderMarkdown(text: string, opts: MarkdownOptions = {}): Promise<string> {
  return renderMarkdownWith(await loadMarkdown(), text, opts);
}

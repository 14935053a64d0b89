/**
 * The page tools of the browser app: saving, printing, reader mode and emulation, and the
 * reader's Markdown.
 */
import { browserApi, type EmulationChange, type ReaderArticle } from "./api";

export type { EmulationAnswer, EmulationChange, ReaderArticle, SavedPage } from "./api";

/** The page tools as the Page menu and the reader call them; each is one call of the browser's client. */
export const pageTools = {
  saveAs: (id: string, format: string) => browserApi().saveAs(id, format),
  print: (id: string) => browserApi().print(id),
  reader: (id: string) => browserApi().reader(id),
  readerImages: (id: string, urls: string[]) => browserApi().readerImages(id, urls),
  emulate: (id: string, change: EmulationChange) => browserApi().emulate(id, change),
  emulationReset: (id: string) => browserApi().endEmulation(id),
};

/* ---------- reader Markdown ---------- */

const FENCE = /^\s*(?:>\s*)*```/;
// An image: ![alt](address "title"), the alt text with escapes and one level of brackets.
const IMAGE = /!\[((?:\\.|\[[^\]]*\]|[^\]\\])*)\]\(\s*<?([^\s)>]+)>?(?:\s+("[^"]*"|'[^']*'))?\s*\)/g;
const CODE_SPAN = /(`[^`\n]*`)/;

/** Runs `fn` over the parts of the Markdown outside code blocks and code spans. */
function outsideCode(md: string, fn: (text: string) => string): string {
  let inBlock = false;
  return md
    .split("\n")
    .map((line) => {
      if (FENCE.test(line)) {
        inBlock = !inBlock;
        return line;
      }
      if (inBlock) return line;
      return line
        .split(CODE_SPAN)
        .map((part, i) => (i % 2 === 1 ? part : fn(part)))
        .join("");
    })
    .join("\n");
}

export function readerMarkdown(a: ReaderArticle): string {
  const text = (a.text ?? "").trim();
  const title = (a.title ?? "").trim();
  let out = "";
  if (title && !/^#\s/.test(text)) out += `# ${title.replace(/[\r\n]+/g, " ")}\n\n`;
  out += text;
  if (a.truncated) out += "\n\n_… the rest of the page is longer than reader view shows._";
  return out;
}

export function readerImageUrls(md: string): string[] {
  const out: string[] = [];
  outsideCode(md, (t) => {
    for (const m of t.matchAll(IMAGE)) if (/^(https?|file):/i.test(m[2]) && !out.includes(m[2])) out.push(m[2]);
    return t;
  });
  return out;
}

export function readerWithImages(md: string, images: Record<string, string>): string {
  return outsideCode(md, (t) =>
    t.replace(IMAGE, (_all, alt: string, url: string) => {
      const data = images[url];
      if (data && data.startsWith("data:image/")) return `![${alt}](${data})`;
      const plain = alt.replace(/\\(.)/g, "$1").trim();
      if (!plain) return "";
      return `_${plain.replace(/[\\`*_[\]()!|~]/g, (c) => "\\" + c)}_`;
    }),
  );
}

/** Raw HTML is shown as text: outside code every "<" becomes "&lt;". */
export function readerRenderable(md: string): string {
  return outsideCode(md, (t) => t.replace(/</g, "&lt;"));
}

export function sourceLanguage(contentType: string): string {
  const t = contentType.split(";")[0].trim().toLowerCase();
  if (t.includes("json")) return "json";
  if (t === "application/xhtml+xml" || t === "text/html" || t === "") return "html";
  if (t.includes("xml")) return "xml";
  if (t === "text/css") return "css";
  if (t.includes("javascript") || t.includes("ecmascript")) return "javascript";
  if (t === "text/markdown") return "markdown";
  return "text";
}

/** The rendered article without links that would run or embed something in the interface's
 *  origin: only http, https, file and in-page links keep their address. */
export function readerSafeLinks(html: string): string {
  if (!html || typeof DOMParser === "undefined") return html;
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, "text/html");
  for (const a of Array.from(doc.querySelectorAll("a[href]"))) {
    const href = (a.getAttribute("href") ?? "").trim();
    if (!/^(https?:|file:|#)/i.test(href)) a.removeAttribute("href");
  }
  return doc.body.innerHTML;
}

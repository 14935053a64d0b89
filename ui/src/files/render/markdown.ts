// The one Markdown renderer of the interface: marked parses, the sanitiser cleans,
// so a document's markup never runs in the page. The files app renders whole
// documents to HTML; board cards render parts, where runs of ordinary blocks become
// sanitised HTML, fenced code becomes code parts and mermaid fences diagram parts.
// Relative images resolve inside the project through the asset scheme; images that
// leave the project are dropped.

import type { Marked, Token, Tokens } from "marked";
import { imageResolver, loadSanitizer, sanitizeHtml, sanitizerLoaded } from "./sanitize";
import { SOURCE_TOKEN } from "../../shell/stage/views/scrollSync";

export { projectAssetUrl, resolveInProject } from "./sanitize";

/**
 * The parser reads nested blocks and runs of emphasis by recursion: a document that nests a
 * few thousand levels deep (two kilobytes of ">") runs it out of stack. Such a document is
 * shown as its plain text, never as a failure of the view that shows it.
 */
function orPlain<T>(render: () => T, plain: () => T): T {
  try {
    return render();
  } catch (e) {
    if (e instanceof RangeError) return plain();
    throw e;
  }
}

const escapeText = (text: string): string => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
const plainHtml = (text: string): string => `<pre>${escapeText(text)}</pre>`;

export type RenderedPart = { type: "html"; html: string } | { type: "code"; code: string; lang?: string } | { type: "mermaid"; code: string };

let parser: Marked | null = null;
// Text written on a code host (a pull request's description): a single line end breaks the
// line, and HTML in it is shown as the text it is, never drawn as markup.
let hostParser: Marked | null = null;
let loading: Promise<Marked | null> | null = null;
const listeners = new Set<() => void>();

/** Loads the Markdown parser and the sanitiser; listeners hear when both are there. */
export function loadMarkdown(): Promise<Marked | null> {
  if (parser && sanitizerLoaded()) return Promise.resolve(parser);
  loading ??= Promise.all([import("marked"), loadSanitizer()]).then(
    ([m]) => {
      hostParser = new m.Marked(
        { gfm: true, breaks: true },
        {
          renderer: {
            html({ text, block }) {
              return block ? `<p>${escapeText(text.trim()).replace(/\n/g, "<br>")}</p>\n` : escapeText(text);
            },
          },
        },
      );
      parser = new m.Marked({ gfm: true, breaks: false });
      for (const l of [...listeners]) l();
      return parser;
    },
    () => {
      loading = null;
      return null;
    },
  );
  return loading;
}

export const markdownReady = (): boolean => parser !== null && sanitizerLoaded();

export function onMarkdownReady(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Cards mount and unmount as the board pans; their texts come back often.
const PARTS_CACHE_MAX = 1000;
const partsCache = new Map<string, RenderedPart[]>();

/** The parts already rendered for this text, or null. */
export function peekMarkdownParts(markdown: string, root: string | null, baseDir = "", allowRemote = true): RenderedPart[] | null {
  return partsCache.get(`${root ?? ""}\0${baseDir}\0${allowRemote ? 1 : 0}\0${markdown}`) ?? null;
}

type Job = { run(): void; cancelled: boolean };
const jobs: Job[] = [];
let pumping = false;
const SLICE_MS = 6;

function pump(): void {
  const start = performance.now();
  while (jobs.length > 0 && performance.now() - start < SLICE_MS) {
    const job = jobs.shift()!;
    if (!job.cancelled) job.run();
  }
  if (jobs.length > 0) setTimeout(pump, 0);
  else pumping = false;
}

/**
 * Runs a render in a later slice of at most a few milliseconds, so that a pan
 * that brings many new cards into view never stalls a frame; answers the cancel.
 */
export function scheduleRender(run: () => void): () => void {
  const job: Job = { run, cancelled: false };
  jobs.push(job);
  if (!pumping) {
    pumping = true;
    setTimeout(pump, 0);
  }
  return () => {
    job.cancelled = true;
  };
}

/** The parts of a Markdown text; empty while the parser is not loaded yet. */
export function renderMarkdownParts(markdown: string, root: string | null, baseDir = "", allowRemote = true): RenderedPart[] {
  if (!parser || !sanitizerLoaded()) {
    void loadMarkdown();
    return [];
  }
  const key = `${root ?? ""}\0${baseDir}\0${allowRemote ? 1 : 0}\0${markdown}`;
  const hit = partsCache.get(key);
  if (hit) {
    partsCache.delete(key);
    partsCache.set(key, hit);
    return hit;
  }
  const parts = orPlain(
    () => renderUncached(markdown, root, baseDir, allowRemote),
    (): RenderedPart[] => [{ type: "html", html: sanitizeHtml(plainHtml(markdown)) }],
  );
  partsCache.set(key, parts);
  if (partsCache.size > PARTS_CACHE_MAX) partsCache.delete(partsCache.keys().next().value as string);
  return parts;
}

function renderUncached(markdown: string, root: string | null, baseDir: string, allowRemote: boolean): RenderedPart[] {
  if (!parser) return [];
  const tokens = parser.lexer(markdown);
  const links = (tokens as unknown as { links: Record<string, unknown> }).links ?? {};
  const resolveSrc = imageResolver(root, baseDir, allowRemote);
  const parts: RenderedPart[] = [];
  let run: Token[] = [];
  const flush = () => {
    if (run.length === 0) return;
    const list = Object.assign([...run], { links }) as unknown as Parameters<Marked["parser"]>[0];
    const html = sanitizeHtml(parser!.parser(list), { resolveSrc });
    if (html.trim() !== "") parts.push({ type: "html", html });
    run = [];
  };
  for (const token of tokens) {
    if (token.type === "code") {
      flush();
      const code = token as Tokens.Code;
      const lang = (code.lang ?? "").trim().split(/\s+/)[0]?.toLowerCase() ?? "";
      if (lang === "mermaid") parts.push({ type: "mermaid", code: code.text });
      else parts.push(lang ? { type: "code", code: code.text, lang } : { type: "code", code: code.text });
    } else run.push(token);
  }
  flush();
  return parts;
}

/** The text shown while a card is not live: up to the last line break before 3,000 characters. */
export function previewText(text: string, limit = 3000): string {
  if (text.length <= limit) return text;
  const head = text.slice(0, limit);
  const cut = head.lastIndexOf("\n");
  return cut > 0 ? head.slice(0, cut) : head;
}

export interface MarkdownOptions {
  /** The project's root, to resolve relative images; without it they are dropped. */
  root?: string;
  /** The folder of the document inside the project ("" at the root). */
  base?: string;
  /** Whether images from the web are shown (board notes show none). */
  allowRemote?: boolean;
  /** Marks each top-level block with the source line it starts on, for scrolling beside the source. */
  sourceLines?: boolean;
  /** Text from a code host: single line ends are kept as breaks and its HTML is shown as text. */
  hostText?: boolean;
}

function markedBlocks(markdown: string): string {
  const tokens = parser!.lexer(markdown);
  const links = (tokens as unknown as { links: Record<string, unknown> }).links ?? {};
  let line = 0;
  let out = "";
  for (const token of tokens) {
    const list = Object.assign([token], { links }) as unknown as Parameters<Marked["parser"]>[0];
    let html = parser!.parser(list);
    if (token.type !== "html" && token.type !== "space") html = html.replace(/^(\s*<[a-zA-Z][a-zA-Z0-9]*)/, `$1 data-source-line="${SOURCE_TOKEN}:${line}"`);
    out += html;
    line += (token.raw.match(/\n/g) ?? []).length;
  }
  return out;
}

/** A whole Markdown document as sanitised HTML; "" while the parser is not loaded yet. */
export function renderMarkdownHtml(markdown: string, opts: MarkdownOptions = {}): string {
  if (!parser || !sanitizerLoaded()) {
    void loadMarkdown();
    return "";
  }
  const resolveSrc = imageResolver(opts.root ?? null, opts.base ?? "", opts.allowRemote ?? true);
  const marked = opts.hostText && hostParser ? hostParser : parser;
  const raw = orPlain(
    () => (opts.sourceLines ? markedBlocks(markdown) : (marked.parse(markdown, { async: false }) as string)),
    () => plainHtml(markdown),
  );
  return opts.sourceLines ? sanitizeHtml(raw, { resolveSrc, sourceLines: true, sourceToken: SOURCE_TOKEN }) : sanitizeHtml(raw, { resolveSrc });
}

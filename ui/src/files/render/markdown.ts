// The one Markdown renderer of the interface: marked parses, the sanitiser cleans,
// so a document's markup never runs in the page. Cards, the files app's previews and
// notebooks render parts (shown by RichMarkdown), where runs of ordinary blocks become
// sanitised HTML, fenced code becomes code parts and mermaid fences diagram parts; a
// page read as an article and a code host's text render whole to HTML.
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

/** A rendered piece; `line` is the source line it starts on when marks were asked for. */
export type RenderedPart = ({ type: "html"; html: string } | { type: "code"; code: string; lang?: string } | { type: "mermaid"; code: string }) & { line?: number };

/** The mark of a source line, as the sanitiser keeps it when marks are asked for. */
export const sourceMark = (line: number): string => `${SOURCE_TOKEN}:${line}`;

// The line a block starts on, set on the lexer's tokens before they are rendered.
type Lined = { kivoLine?: number };
const markTag = (token: unknown, html: string): string => {
  const line = (token as Lined).kivoLine;
  return line === undefined ? html : html.replace(/^(\s*<[a-zA-Z][a-zA-Z0-9]*)/, `$1 data-source-line="${sourceMark(line)}"`);
};

let parser: Marked | null = null;
// The same parser, whose renderer marks the opening tag of every block that knows its source
// line, and puts an empty marked span before a raw HTML block (whose own tags are the author's).
let markingParser: Marked | null = null;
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
      const R = m.Renderer.prototype;
      markingParser = new m.Marked(
        { gfm: true, breaks: false },
        {
          renderer: {
            paragraph(t) { return markTag(t, R.paragraph.call(this, t)); },
            heading(t) { return markTag(t, R.heading.call(this, t)); },
            list(t) { return markTag(t, R.list.call(this, t)); },
            listitem(t) { return markTag(t, R.listitem.call(this, t)); },
            blockquote(t) { return markTag(t, R.blockquote.call(this, t)); },
            table(t) { return markTag(t, R.table.call(this, t)); },
            hr(t) { return markTag(t, R.hr.call(this, t)); },
            html(t) {
              const line = (t as Lined).kivoLine;
              const out = R.html.call(this, t);
              return t.block && line !== undefined ? `<span data-source-line="${sourceMark(line)}"></span>${out}` : out;
            },
          },
        },
      );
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

// Cards mount and unmount as the board pans; their texts come back often. A preview beside
// a document being edited renders a new text at every pause, each the whole document: the
// cache also keeps to a budget of characters, so a long file edited for an hour stays a few
// copies rather than a thousand.
const PARTS_CACHE_MAX = 1000;
const PARTS_CACHE_CHARS = 8 * 1024 * 1024;
const partsCache = new Map<string, RenderedPart[]>();
let partsCacheChars = 0;

// An entry's weight: its key (which holds the text) and what was rendered of it.
const entryChars = (key: string, parts: RenderedPart[]): number =>
  parts.reduce((n, p) => n + (p.type === "html" ? p.html.length : p.code.length), key.length);

function keepParts(key: string, parts: RenderedPart[]): void {
  partsCache.set(key, parts);
  partsCacheChars += entryChars(key, parts);
  // The newest entry stays even when it alone is over the budget: its view shows it.
  while (partsCache.size > 1 && (partsCache.size > PARTS_CACHE_MAX || partsCacheChars > PARTS_CACHE_CHARS)) {
    const [oldest, gone] = partsCache.entries().next().value as [string, RenderedPart[]];
    partsCache.delete(oldest);
    partsCacheChars -= entryChars(oldest, gone);
  }
}

export interface PartsOptions {
  /** Marks each part, top-level block and list item with the source line it starts on. */
  sourceLines?: boolean;
}

const partsKey = (markdown: string, root: string | null, baseDir: string, allowRemote: boolean, opts: PartsOptions) =>
  `${root ?? ""}\0${baseDir}\0${allowRemote ? 1 : 0}${opts.sourceLines ? 1 : 0}\0${markdown}`;

/** The parts already rendered for this text, or null. */
export function peekMarkdownParts(markdown: string, root: string | null, baseDir = "", allowRemote = true, opts: PartsOptions = {}): RenderedPart[] | null {
  return partsCache.get(partsKey(markdown, root, baseDir, allowRemote, opts)) ?? null;
}

/**
 * Sets on each top-level block (but blank space and link definitions) and on each list item
 * the line its raw text starts on. The lexer reads carriage returns and CR-LF as line ends,
 * so the source is searched in that form; each search starts where the previous block ended.
 */
function lineTokens(markdown: string, tokens: Token[]): void {
  const src = markdown.replace(/\r\n?/g, "\n");
  const starts = [0];
  for (let i = src.indexOf("\n"); i >= 0; i = src.indexOf("\n", i + 1)) starts.push(i + 1);
  const lineAt = (offset: number) => {
    let lo = 0;
    let hi = starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= offset) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  };
  const find = (raw: string, from: number) => {
    const at = raw === "" ? -1 : src.indexOf(raw, from);
    return at < 0 ? from : at;
  };
  let from = 0;
  for (const token of tokens) {
    const at = find(token.raw, from);
    from = at + token.raw.length;
    if (token.type === "space" || token.type === "def") continue;
    (token as Lined).kivoLine = lineAt(at);
    if (token.type === "list") {
      let inner = at;
      for (const item of (token as Tokens.List).items) {
        const itemAt = find(item.raw, inner);
        inner = itemAt + item.raw.length;
        (item as Lined).kivoLine = lineAt(itemAt);
      }
    }
  }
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
export function renderMarkdownParts(markdown: string, root: string | null, baseDir = "", allowRemote = true, opts: PartsOptions = {}): RenderedPart[] {
  if (!parser || !sanitizerLoaded()) {
    void loadMarkdown();
    return [];
  }
  const key = partsKey(markdown, root, baseDir, allowRemote, opts);
  const hit = partsCache.get(key);
  if (hit) {
    partsCache.delete(key);
    partsCache.set(key, hit);
    return hit;
  }
  const parts = orPlain(
    () => renderUncached(markdown, root, baseDir, allowRemote, opts.sourceLines === true),
    (): RenderedPart[] => [{ type: "html", html: sanitizeHtml(plainHtml(markdown)) }],
  );
  keepParts(key, parts);
  return parts;
}

function renderUncached(markdown: string, root: string | null, baseDir: string, allowRemote: boolean, marks: boolean): RenderedPart[] {
  const marked = marks ? markingParser : parser;
  if (!marked) return [];
  const tokens = marked.lexer(markdown);
  if (marks) lineTokens(markdown, tokens);
  const links = (tokens as unknown as { links: Record<string, unknown> }).links ?? {};
  const resolveSrc = imageResolver(root, baseDir, allowRemote);
  const clean = marks ? { resolveSrc, sourceLines: true, sourceToken: SOURCE_TOKEN } : { resolveSrc };
  const parts: RenderedPart[] = [];
  const lineOf = (token: Token) => (token as Lined).kivoLine;
  const withLine = <T extends RenderedPart>(part: T, line: number | undefined): T => (line === undefined ? part : { ...part, line });
  let run: Token[] = [];
  const flush = () => {
    if (run.length === 0) return;
    const list = Object.assign([...run], { links }) as unknown as Parameters<Marked["parser"]>[0];
    const html = sanitizeHtml(marked.parser(list), clean);
    if (html.trim() !== "") parts.push(withLine({ type: "html", html }, run.map(lineOf).find((l) => l !== undefined)));
    run = [];
  };
  for (const token of tokens) {
    if (token.type === "code") {
      flush();
      const code = token as Tokens.Code;
      // The whole info text names the part; the highlighter reads its first word.
      const lang = (code.lang ?? "").trim().toLowerCase();
      if (lang === "mermaid") parts.push(withLine({ type: "mermaid", code: code.text }, lineOf(token)));
      else parts.push(withLine(lang ? { type: "code", code: code.text, lang } : { type: "code", code: code.text }, lineOf(token)));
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
  /** Text from a code host: single line ends are kept as breaks and its HTML is shown as text. */
  hostText?: boolean;
}

/** A whole Markdown document as sanitised HTML; "" while the parser is not loaded yet. */
export function renderMarkdownHtml(markdown: string, opts: MarkdownOptions = {}): string {
  if (!parser || !sanitizerLoaded()) {
    void loadMarkdown();
    return "";
  }
  const resolveSrc = imageResolver(opts.root ?? null, opts.base ?? "", opts.allowRemote ?? true);
  const marked = opts.hostText && hostParser ? hostParser : parser;
  const raw = orPlain(() => marked.parse(markdown, { async: false }) as string, () => plainHtml(markdown));
  return sanitizeHtml(raw, { resolveSrc });
}

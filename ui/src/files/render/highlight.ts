/**
 * The highlighting service: asks the highlighter's worker ("kivo-highlight", started on
 * first use) for the HTML of a whole text or the tokens of a chunk of lines, and keeps
 * the HTML of recent texts so that reopening a file shows it coloured at once.
 * Board cards and the files app share it; nothing here touches React.
 */
import type { HighlightReply, HighlightRequest, TokenLine } from "./highlightProtocol";

export type { TokenLine } from "./highlightProtocol";

/** Texts whose HTML is kept; with the size cap this bounds the memory of the cache. */
const HTML_CACHE_ENTRIES = 24;
/** Total characters of text and HTML kept in the cache. */
const HTML_CACHE_CHARS = 48 * 1024 * 1024;

let worker: Worker | null = null;
let nextId = 1;
const pending = new Map<number, { resolve: (r: HighlightReply) => void; reject: (e: Error) => void }>();

function getWorker(): Worker {
  if (worker) return worker;
  const w = new Worker(new URL("./highlight.worker.ts", import.meta.url), { type: "module", name: "kivo-highlight" });
  w.onmessage = (e: MessageEvent<HighlightReply>) => {
    const waiter = pending.get(e.data.id);
    if (!waiter) return;
    pending.delete(e.data.id);
    waiter.resolve(e.data);
  };
  w.onerror = () => {
    // A worker that fails to start or dies fails every request in flight; the next asks anew.
    for (const w of pending.values()) w.reject(new Error("the highlighter stopped"));
    pending.clear();
    worker?.terminate();
    worker = null;
  };
  worker = w;
  return w;
}

type Unnumbered<T> = T extends unknown ? Omit<T, "id"> : never;

function ask(req: Unnumbered<HighlightRequest>, signal?: AbortSignal): Promise<HighlightReply> {
  if (signal?.aborted) return Promise.reject(new DOMException("cancelled", "AbortError"));
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    signal?.addEventListener("abort", () => {
      // The worker still finishes the job; its answer is dropped.
      if (pending.delete(id)) reject(new DOMException("cancelled", "AbortError"));
    });
    getWorker().postMessage({ ...req, id } as HighlightRequest);
  });
}

const cache = new Map<string, string>();
let cachedChars = 0;
const cacheKey = (text: string, lang: string) => `${lang}\u0000${text}`;

/** The cached HTML of a text in a language, when the service has it. */
export function cachedHighlight(text: string, lang: string): string | undefined {
  const key = cacheKey(text, lang);
  const html = cache.get(key);
  if (html !== undefined) {
    cache.delete(key);
    cache.set(key, html);
  }
  return html;
}

function remember(key: string, html: string) {
  if (cache.has(key)) return;
  cache.set(key, html);
  cachedChars += key.length + html.length;
  for (const [k, v] of cache) {
    if (cache.size <= HTML_CACHE_ENTRIES && cachedChars <= HTML_CACHE_CHARS) break;
    cache.delete(k);
    cachedChars -= k.length + v.length;
  }
}

/** The highlighted HTML of a text: a `<pre class="shiki">` whose spans carry light colours and the dark ones as a variable. */
export async function highlightHtml(text: string, lang: string, signal?: AbortSignal): Promise<string> {
  const hit = cachedHighlight(text, lang);
  if (hit !== undefined) return hit;
  const reply = await ask({ type: "html", text, lang }, signal);
  if (!reply.ok) throw new Error(reply.error);
  remember(cacheKey(text, lang), reply.html ?? "");
  return reply.html ?? "";
}

/**
 * Tokens of one chunk of lines of a document, continuing the grammar state the worker
 * kept after the previous chunk of the same document (`doc` names the document; chunks
 * must be asked in order from 0).
 */
export async function highlightChunk(doc: string, chunk: number, lines: string[], lang: string, signal?: AbortSignal): Promise<TokenLine[]> {
  const reply = await ask({ type: "tokens", doc, chunk, lines, lang }, signal);
  if (!reply.ok) throw new Error(reply.error);
  return reply.lines ?? [];
}

/** Lets the worker drop the grammar states of a document that is no longer shown. */
export function forgetDocument(doc: string): void {
  worker?.postMessage({ type: "forget", doc });
}

/** Whether a language name is worth asking the highlighter for. */
export function highlightable(lang: string | null | undefined): lang is string {
  return !!lang && lang !== "text" && lang !== "plaintext";
}

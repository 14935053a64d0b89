/**
 * The highlighting service: asks the highlighter's worker ("kivo-highlight", started on
 * first use) for the HTML of a whole text or the token lines of a text, and keeps
 * the HTML of recent texts so that reopening a file shows it coloured at once.
 * Board cards and the files app share it; nothing here touches React. Requests
 * for the same text share one job, and the cache is keyed by a hash of the text.
 */
import type { HighlightReply, HighlightRequest, TokenLine, TokenState } from "./highlightProtocol";

export type { TokenLine, TokenState } from "./highlightProtocol";

let worker: Worker | null = null;
let nextId = 1;
const pending = new Map<number, { resolve: (r: HighlightReply) => void; reject: (e: Error) => void }>();

export const WORKER_FAILED = "highlight worker failed";
/**
 * Once the worker failed (or the page has none), highlighting stays off for the page's life:
 * code shows as plain text rather than a worker being started again for every block.
 */
let off = false;

function failAll(): void {
  off = true;
  for (const w of pending.values()) w.reject(new Error(WORKER_FAILED));
  pending.clear();
  worker?.terminate();
  worker = null;
}

function getWorker(): Worker | null {
  if (worker || off) return worker;
  let w: Worker;
  try {
    w = new Worker(new URL("./highlight.worker.ts", import.meta.url), { type: "module", name: "kivo-highlight" });
  } catch {
    failAll();
    return null;
  }
  w.onmessage = (e: MessageEvent<HighlightReply>) => {
    const waiter = pending.get(e.data.id);
    if (!waiter) return;
    pending.delete(e.data.id);
    waiter.resolve(e.data);
  };
  w.onerror = () => failAll();
  worker = w;
  return w;
}

/** Whether highlighting is off for this page (its worker failed); for tests. */
export function highlightingOff(): boolean {
  return off;
}

type Unnumbered<T> = T extends unknown ? Omit<T, "id"> : never;

function ask(req: Unnumbered<HighlightRequest>, signal?: AbortSignal, onId?: (id: number) => void): Promise<HighlightReply> {
  if (signal?.aborted) return Promise.reject(new DOMException("cancelled", "AbortError"));
  const w = getWorker();
  if (!w) return Promise.reject(new Error(WORKER_FAILED));
  const id = nextId++;
  onId?.(id);
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    signal?.addEventListener("abort", () => {
      if (pending.delete(id)) {
        cancelJob(id);
        reject(new DOMException("cancelled", "AbortError"));
      }
    });
    w.postMessage({ ...req, id } as HighlightRequest);
  });
}

/** Tells the worker a job's answer is no longer wanted, so it skips the job when it has not begun it. */
function cancelJob(id: number): void {
  worker?.postMessage({ type: "cancel", id });
}

// Names that fences and file types use for the grammars the highlighter knows.
const ALIASES: Record<string, string> = {
  mjs: "javascript", cjs: "javascript", golang: "go", protobuf: "proto", htm: "html", svg: "xml",
  gitignore: "ignore", dockerignore: "ignore", patch: "diff", console: "shellscript",
  js: "javascript", ts: "typescript", sh: "shellscript", bash: "shellscript", shell: "shellscript", zsh: "shellscript",
  py: "python", rb: "ruby", rs: "rust", yml: "yaml", md: "markdown", "c++": "cpp", kt: "kotlin", cs: "csharp",
};

/** The language a fence names: its first word, lower-cased, through the aliases. */
export function fenceLanguage(info: string | undefined): string | null {
  const word = (info ?? "").trim().split(/\s+/)[0]?.toLowerCase() ?? "";
  if (!word) return null;
  return ALIASES[word] ?? word;
}

/** The published cyrb53 string hash (seed 0). */
export function cyrb53(str: string, seed = 0): number {
  let h1 = 0xdeadbeef ^ seed;
  let h2 = 0x41c6ce57 ^ seed;
  for (let i = 0; i < str.length; i++) {
    const ch = str.charCodeAt(i);
    h1 = Math.imul(h1 ^ ch, 2654435761);
    h2 = Math.imul(h2 ^ ch, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507);
  h1 ^= Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507);
  h2 ^= Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return 4294967296 * (2097151 & h2) + (h1 >>> 0);
}

// The HTML of recent texts, keyed by a hash of the text, within a memory budget.
const BUDGET = 32 * 1024 * 1024;
const ENTRY_MAX = 6 * 1024 * 1024;
const cache = new Map<string, string>();
let used = 0;

const keyOf = (code: string, lang: string) => `${lang}\0${code.length}\0${cyrb53(code).toString(36)}`;

function remember(key: string, html: string): void {
  const cost = html.length * 2;
  if (cost > ENTRY_MAX) return;
  const had = cache.get(key);
  if (had !== undefined) {
    used -= had.length * 2;
    cache.delete(key);
  }
  cache.set(key, html);
  used += cost;
  while (used > BUDGET && cache.size > 1) {
    const [oldest, value] = cache.entries().next().value as [string, string];
    cache.delete(oldest);
    used -= value.length * 2;
  }
}

/** The cached HTML of a text in a language, when the service has it. */
export function cachedHighlight(text: string, lang: string): string | undefined {
  const key = keyOf(text, lang);
  const html = cache.get(key);
  if (html !== undefined) {
    cache.delete(key);
    cache.set(key, html);
  }
  return html;
}

// Requests for the same text share one job in the worker, which lives while anyone still waits for it.
interface Job {
  promise: Promise<string | null>;
  id: number;
  interested: number;
}
const inFlight = new Map<string, Job>();

/**
 * The highlighted HTML of a text: a `<pre class="shiki">` whose spans carry light colours and
 * the dark ones as a variable. None when it cannot be had (a language the highlighter does not
 * know, no worker or a failed one) and, at once, for a caller that gives up; it never fails, so
 * callers show the text plain on none. Only real answers are cached.
 */
export async function highlightHtml(text: string, lang: string, signal?: AbortSignal): Promise<string | null> {
  const hit = cachedHighlight(text, lang);
  if (hit !== undefined) return hit;
  if (signal?.aborted) return null;
  const key = keyOf(text, lang);
  let job = inFlight.get(key);
  if (!job) {
    const created: Job = { promise: Promise.resolve(null), id: 0, interested: 0 };
    created.promise = ask({ type: "highlight", code: text, lang }, undefined, (id) => (created.id = id)).then(
      (reply) => {
        if (!("html" in reply)) return null;
        remember(key, reply.html);
        return reply.html;
      },
      () => null,
    );
    const done = () => {
      if (inFlight.get(key) === created) inFlight.delete(key);
    };
    void created.promise.then(done);
    inFlight.set(key, created);
    job = created;
  }
  const shared = job;
  shared.interested++;
  if (!signal) return shared.promise;
  // A caller that gives up stops waiting; when it was the last one, the job itself is called off.
  return new Promise<string | null>((resolve) => {
    const leave = () => {
      resolve(null);
      if (--shared.interested > 0 || inFlight.get(key) !== shared) return;
      inFlight.delete(key);
      const waiter = pending.get(shared.id);
      if (waiter && pending.delete(shared.id)) {
        cancelJob(shared.id);
        waiter.reject(new DOMException("cancelled", "AbortError"));
      }
    };
    signal.addEventListener("abort", leave, { once: true });
    void shared.promise.then(resolve);
  });
}

/**
 * The token lines of a text, one per line, and the parser state after it. Handing that state
 * in with the text that follows goes on where this one ended (a long text is read in chunks
 * this way); without one the text is read from the start of the grammar. None when the
 * highlighter cannot read it (no grammar, no worker, a state it no longer keeps) or the
 * caller gave up.
 */
export async function highlightTokens(
  code: string,
  lang: string,
  { state = null, signal }: { state?: TokenState | null; signal?: AbortSignal } = {},
): Promise<{ lines: TokenLine[]; state: TokenState | null } | null> {
  try {
    const reply = await ask({ type: "tokens", code, lang, state }, signal);
    if (!("lines" in reply)) return null;
    return { lines: reply.lines, state: reply.state ?? null };
  } catch {
    return null;
  }
}

/** Whether a language name is worth asking the highlighter for. */
export function highlightable(lang: string | null | undefined): lang is string {
  return !!lang && lang !== "text" && lang !== "plaintext";
}

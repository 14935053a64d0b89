// Highlighting through the "kivo-highlight" worker, with a cache by content
// hash so that showing the same code again is instant.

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

export function cachedHighlight(code: string, language: string): string | null {
  const key = keyOf(code, language);
  const html = cache.get(key);
  if (html === undefined) return null;
  cache.delete(key);
  cache.set(key, html);
  return html;
}

let worker: Worker | null = null;
let broken = false;
let nextId = 1;
const waiting = new Map<number, { key: string; resolve(html: string | null): void; reject(e: Error): void; users: number }>();
const byKey = new Map<string, { id: number; promise: Promise<string | null> }>();

function failAll(): void {
  broken = true;
  worker?.terminate();
  worker = null;
  for (const w of waiting.values()) w.reject(new Error("highlight worker failed"));
  waiting.clear();
  byKey.clear();
}

function ensureWorker(): Worker | null {
  if (broken || typeof Worker === "undefined") return null;
  if (worker) return worker;
  try {
    worker = new Worker(new URL("./highlight.worker.ts", import.meta.url), { type: "module", name: "kivo-highlight" });
  } catch {
    failAll();
    return null;
  }
  worker.onmessage = (e: MessageEvent<{ id: number; html?: string; error?: string }>) => {
    const w = waiting.get(e.data.id);
    if (!w) return;
    waiting.delete(e.data.id);
    byKey.delete(w.key);
    if (typeof e.data.html === "string") {
      remember(w.key, e.data.html);
      w.resolve(e.data.html);
    } else w.resolve(null);
  };
  worker.onerror = () => failAll();
  return worker;
}

/** Highlighted HTML of the code, or null (unknown language, no worker). */
export function highlightHtml(code: string, language: string, signal?: AbortSignal): Promise<string | null> {
  const cached = cachedHighlight(code, language);
  if (cached !== null) return Promise.resolve(cached);
  const w = ensureWorker();
  if (!w) return Promise.resolve(null);
  const key = keyOf(code, language);
  let job = byKey.get(key);
  if (!job) {
    const id = nextId++;
    const promise = new Promise<string | null>((resolve, reject) => waiting.set(id, { key, resolve, reject, users: 0 }));
    w.postMessage({ type: "highlight", id, code, lang: language });
    job = { id, promise };
    byKey.set(key, job);
  }
  const entry = waiting.get(job.id);
  if (entry) entry.users++;
  const { id, promise } = job;
  signal?.addEventListener("abort", () => {
    const e = waiting.get(id);
    if (!e) return;
    e.users--;
    if (e.users <= 0) {
      waiting.delete(id);
      byKey.delete(e.key);
      worker?.postMessage({ type: "cancel", id });
      e.resolve(null);
    }
  });
  return promise.catch(() => null);
}

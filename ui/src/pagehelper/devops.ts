// The helper-world half of the developer tools: the operations the host calls for agents
// (emulation and routes, handed on to the page's world; web storage, the cookies a page
// script may write, a storage-state load, performance figures). Values that look like
// credentials never leave the page.

import { DEVOPS_EVENT } from "./relay";

type Args = Record<string, unknown>;

const REDACTED = "(redacted)";
const SECRET_NAME =
  /^(pw|pass|passwd|pwd|otp|sid|jwt)$|passw|passcode|passphrase|secret|token|api[-_]?key|session|csrf|xsrf|auth|credential|signature|private[-_]?key|cookie/i;
const JWT = /^(Bearer )?eyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]*$/;
const JWT_INSIDE = /eyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]*/g;
const MAX_VALUE = 2000;

function entropy(s: string): number {
  const counts = new Map<string, number>();
  for (const c of s) counts.set(c, (counts.get(c) ?? 0) + 1);
  let h = 0;
  for (const n of counts.values()) {
    const p = n / s.length;
    h -= p * Math.log2(p);
  }
  return h;
}

/** Whether a stored value looks like a secret whatever its name. */
export function secretLooking(v: string): boolean {
  const t = v.trim().replace(/^Bearer /, "");
  if (JWT.test(t)) return true;
  if (t.length < 20 || t.length > 4096 || !/^[A-Za-z0-9\-_.+/=~%]+$/.test(t)) return false;
  if (!/\d/.test(t) || !/[A-Za-z]/.test(t) || /http/i.test(t)) return false;
  if ((t.split("%").length - 1) * 6 > t.length) return false;
  if (/^[0-9a-fA-F-]+$/.test(t)) return t.length >= 32 && entropy(t) >= 3.0;
  return entropy(t) >= 3.8;
}

function redactInside(v: unknown, depth: number): unknown {
  if (depth > 8) return v;
  if (Array.isArray(v)) return v.map((x) => redactInside(x, depth + 1));
  if (v && typeof v === "object") {
    const out: Record<string, unknown> = {};
    for (const [k, x] of Object.entries(v as Record<string, unknown>))
      out[k] = SECRET_NAME.test(k) && (x === null || typeof x !== "object" || Array.isArray(x)) ? REDACTED : redactInside(x, depth + 1);
    return out;
  }
  if (typeof v === "string") return secretLooking(v) ? REDACTED : v.replace(JWT_INSIDE, REDACTED);
  return v;
}

/** A stored value as an agent may see it. */
export function shownValue(key: string, value: string): string {
  if (SECRET_NAME.test(key) || secretLooking(value)) return REDACTED;
  let out = value.replace(JWT_INSIDE, REDACTED);
  const t = value.trim();
  if (t.startsWith("{") || t.startsWith("[")) {
    try {
      out = JSON.stringify(redactInside(JSON.parse(t), 0));
    } catch {
      // Kept as text.
    }
  }
  return out.length > MAX_VALUE ? out.slice(0, MAX_VALUE) + "…" : out;
}

function toPage(op: string, args: Args) {
  document.dispatchEvent(new CustomEvent(DEVOPS_EVENT, { detail: JSON.stringify({ op, args }) }));
}

function emulate(a: Args) {
  toPage("emulate", {
    offline: a.offline === true,
    reducedMotion: a.reducedMotion ?? null,
    colorScheme: a.colorScheme ?? null,
    media: a.media ?? null,
  });
  // `onLine` is what the page reads: the page's world answers false while offline, but this
  // world's navigator keeps telling the engine's own state.
  const offline = a.offline === true;
  return { offline, media: a.media === "print" ? "print" : "screen", print: a.media === "print", onLine: offline ? false : navigator.onLine };
}

function routes(a: Args) {
  const list = Array.isArray(a.routes) ? (a.routes as Args[]) : [];
  for (const r of list) {
    const url = String(r.url ?? "");
    if (url.length > 2 && url.startsWith("/") && url.endsWith("/")) {
      try {
        new RegExp(url.slice(1, -1));
      } catch (e) {
        throw new Error(`url ${url} is not a valid /regex/: ${e instanceof Error ? e.message : String(e)}`);
      }
    }
  }
  toPage("routes", { routes: list });
  return { routes: list.length };
}

function storageOf(area: string): Storage {
  const s = area === "session" ? window.sessionStorage : window.localStorage;
  if (!s) throw new Error(`${area}Storage is not available here`);
  return s;
}

function storage(a: Args) {
  const op = typeof a.op === "string" ? a.op : null;
  const area = typeof a.area === "string" ? a.area : null;
  if (op === "set" || op === "remove" || op === "clear") {
    const where = area ?? "local";
    if (where === "both" && op !== "clear") throw new Error(`area is local or session for ${op}`);
    const key = typeof a.key === "string" ? a.key : null;
    if (op === "set" && key === null) throw new Error("pass key (and value) to set");
    if (op === "remove" && key === null) throw new Error("pass key to remove");
    for (const name of where === "both" ? ["local", "session"] : [where]) {
      const s = storageOf(name);
      if (op === "set") s.setItem(key!, String(a.value ?? ""));
      else if (op === "remove") s.removeItem(key!);
      else s.clear();
    }
    return { op, area: where, key, done: true };
  }
  // 0 and negative limits are the smallest list, not the default one: only a missing limit is.
  const asked = a.limit === undefined || a.limit === null || a.limit === "" ? NaN : Number(a.limit);
  const limit = Math.min(1000, Math.max(1, Number.isNaN(asked) ? 200 : Math.floor(asked)));
  const out: Record<string, unknown> = {};
  for (const name of !area || area === "both" ? ["local", "session"] : [area]) {
    let s: Storage;
    try {
      s = name === "session" ? window.sessionStorage : window.localStorage;
    } catch (e) {
      out[name] = "not readable here: " + (e instanceof Error ? e.message : String(e));
      continue;
    }
    if (!s) {
      out[name] = "not available";
      continue;
    }
    let bytes = 0;
    const items: Record<string, unknown>[] = [];
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i) ?? "";
      const v = s.getItem(k) ?? "";
      bytes += 2 * (k.length + v.length);
      if (typeof a.key === "string" && k !== a.key) continue;
      if (typeof a.prefix === "string" && !k.startsWith(a.prefix)) continue;
      if (items.length < limit) items.push({ key: k.slice(0, 300), size: v.length, value: shownValue(k, v) });
    }
    out[name] = { keys: s.length, bytes, items };
  }
  return indexedNames().then((dbs) => (dbs ? { ...out, indexedDB: dbs } : out));
}

/**
 * The names and versions of the origin's IndexedDB databases, where the engine lists them
 * (null otherwise: no IndexedDB here, no listing, or a listing that fails).
 */
async function indexedNames(): Promise<{ name: string; version: number }[] | null> {
  let factory: IDBFactory | undefined;
  try {
    factory = window.indexedDB;
  } catch {
    return null;
  }
  if (!factory || typeof factory.databases !== "function") return null;
  try {
    const listed = await factory.databases();
    if (!Array.isArray(listed)) return null;
    return listed.map((d) => ({ name: String(d?.name ?? "").slice(0, 300), version: Number(d?.version ?? 0) || 0 }));
  } catch {
    return null;
  }
}

function readable(name: string): boolean {
  return document.cookie.split(/;\s*/).some((c) => c.split("=")[0] === name);
}

function cookieWrite(a: Args) {
  const op = a.op;
  const name = typeof a.name === "string" ? a.name : "";
  const https = location.protocol === "https:";
  const tail = (path: string, domain: unknown) => `; path=${path}` + (typeof domain === "string" && domain ? `; domain=${domain}` : "");
  if (op === "set") {
    if (!name) throw new Error("pass name (and value) to set a cookie");
    let c = `${name}=${String(a.value ?? "")}` + tail(typeof a.path === "string" && a.path ? a.path : "/", a.domain);
    if (typeof a.sameSite === "string") c += `; samesite=${a.sameSite}`;
    // An https page's cookie is always a secure one; elsewhere only when asked.
    if (a.secure === true || https) c += "; secure";
    if (typeof a.maxAge === "number") c += `; max-age=${Math.round(a.maxAge)}`;
    document.cookie = c;
    return { op: "set", name, readable: readable(name) };
  }
  const expire = (n: string, path: string, domain?: string) => {
    document.cookie = `${n}=; expires=Thu, 01 Jan 1970 00:00:00 GMT` + tail(path, domain);
  };
  if (op === "delete") {
    if (!name) throw new Error("pass name to delete a cookie");
    const path = typeof a.path === "string" && a.path ? a.path : "/";
    expire(name, path, typeof a.domain === "string" ? a.domain : undefined);
    if (typeof a.domain !== "string") expire(name, path, location.hostname);
    return { op: "delete", name, left: readable(name) };
  }
  const names = document.cookie.split(/;\s*/).map((c) => c.split("=")[0]).filter(Boolean);
  for (const n of names) {
    expire(n, "/");
    expire(n, "/", location.hostname);
  }
  const left = document.cookie.split(/;\s*/).filter(Boolean).length;
  return { op: "clear", cleared: names.length, left };
}

function storageLoad(a: Args) {
  const items = Array.isArray(a.items) ? (a.items as Args[]) : [];
  let count = 0;
  for (const it of items) {
    if (typeof it.name !== "string") continue;
    window.localStorage.setItem(it.name, String(it.value ?? ""));
    count++;
  }
  return { origin: location.origin, loaded: true, count };
}

const r1 = (n: number) => Math.round(n * 10) / 10;

/** The buffered entries of one observer type, read a moment after the observer starts; null
 *  when the engine does not record that type (then its figure is left out, not made up). */
function buffered(type: string, extra: Record<string, unknown> = {}): Promise<PerformanceEntry[] | null> {
  const supported = typeof PerformanceObserver === "undefined" ? [] : (PerformanceObserver.supportedEntryTypes ?? []);
  if (!supported.includes(type)) return Promise.resolve(null);
  return new Promise((resolve) => {
    const got: PerformanceEntry[] = [];
    let watch: PerformanceObserver;
    try {
      watch = new PerformanceObserver((list) => got.push(...list.getEntries()));
      watch.observe({ type, buffered: true, ...extra } as PerformanceObserverInit);
    } catch {
      resolve(null);
      return;
    }
    setTimeout(() => {
      got.push(...watch.takeRecords());
      watch.disconnect();
      resolve(got);
    }, 30);
  });
}

type Shift = PerformanceEntry & { value: number; hadRecentInput: boolean };
type Interaction = PerformanceEntry & { interactionId?: number };

async function perf(a: Args) {
  // Observers are made only now that somebody asks: they cost while they watch.
  const [lcp, shifts, events, long] = await Promise.all([
    buffered("largest-contentful-paint"),
    buffered("layout-shift"),
    buffered("event", { durationThreshold: 16 }),
    buffered("longtask"),
  ]);
  const nav = performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming | undefined;
  const out: Record<string, unknown> = {};
  if (nav) {
    const t: Record<string, unknown> = {
      type: nav.type,
      redirectMs: r1(nav.redirectEnd - nav.redirectStart),
      dnsMs: r1(nav.domainLookupEnd - nav.domainLookupStart),
      connectMs: r1(nav.connectEnd - nav.connectStart),
      ttfbMs: r1(nav.responseStart - nav.requestStart),
      responseMs: r1(nav.responseEnd - nav.responseStart),
      domInteractiveMs: r1(nav.domInteractive),
      domContentLoadedMs: r1(nav.domContentLoadedEventEnd),
      transferSize: nav.transferSize,
    };
    if (nav.secureConnectionStart > 0) t.tlsMs = r1(nav.connectEnd - nav.secureConnectionStart);
    if (nav.loadEventEnd > 0) t.loadMs = r1(nav.loadEventEnd);
    const status = (nav as PerformanceNavigationTiming & { responseStatus?: number }).responseStatus;
    if (status) t.status = status;
    out.navigation = t;
  }
  for (const p of performance.getEntriesByType("paint")) {
    if (p.name === "first-contentful-paint") out.fcpMs = r1(p.startTime);
    if (p.name === "first-paint") out.firstPaintMs = r1(p.startTime);
  }
  const res = performance.getEntriesByType("resource") as PerformanceResourceTiming[];
  const byKind: Record<string, { count: number; bytes: number; slowestMs: number }> = {};
  let bytes = 0;
  for (const e of res) {
    const k = (byKind[e.initiatorType || "other"] ??= { count: 0, bytes: 0, slowestMs: 0 });
    k.count++;
    k.bytes += e.transferSize || 0;
    k.slowestMs = Math.max(k.slowestMs, r1(e.duration));
    bytes += e.transferSize || 0;
  }
  out.resources = {
    count: res.length,
    bytes,
    byKind,
    slowest: [...res].sort((x, y) => y.duration - x.duration).slice(0, 5).map((e) => ({ url: e.name.slice(0, 200), ms: r1(e.duration) })),
  };
  if (lcp) {
    const last = lcp[lcp.length - 1];
    out.lcpMs = last ? r1(last.startTime) : null;
  }
  if (shifts) {
    const sum = (shifts as Shift[]).filter((e) => !e.hadRecentInput).reduce((n, e) => n + e.value, 0);
    out.cls = Math.round(sum * 1000) / 1000;
  }
  if (events) {
    const slowest = (events as Interaction[]).filter((e) => (e.interactionId ?? 0) > 0).reduce((n, e) => Math.max(n, e.duration), -1);
    out.inpMs = slowest < 0 ? null : r1(slowest);
  }
  if (long) {
    out.longTasks = { source: "longtask", tasks: long.map((e) => r1(e.duration)).slice(-50) };
    return out;
  }
  const sampleMs = Math.min(10_000, Math.max(0, Number(a.sampleMs) || 0));
  const tasks: number[] = [];
  if (sampleMs > 0) {
    const ch = new MessageChannel();
    let last = performance.now();
    const end = last + sampleMs;
    await new Promise<void>((resolve) => {
      ch.port1.onmessage = () => {
        const now = performance.now();
        if (now - last >= 50) tasks.push(r1(now - last));
        last = now;
        if (now >= end) resolve();
        else ch.port2.postMessage(0);
      };
      ch.port2.postMessage(0);
    });
    ch.port1.close();
  }
  out.longTasks = { source: sampleMs > 0 ? `sampled ${sampleMs} ms` : "unsupported — pass sampleMs to watch the main thread", tasks: tasks.slice(-50) };
  return out;
}

export const devOps: Record<string, (a: Args) => unknown> = { emulate, routes, storage, cookieWrite, storageLoad, perf };

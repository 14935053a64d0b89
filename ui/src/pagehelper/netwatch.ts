// The page's requests for the tab's network log: fetch and XMLHttpRequest are wrapped in the
// page's own world, and each start and end is handed to the helper as page data. Credentials
// are cut out here already, and the values of the page's password fields never leave it.

import { secretLooking } from "./devops";
import { hasRoutes, isOffline, routeDataUrl, routeFor, routeResponse } from "./devworld";

// Hands one record's JSON text to the tab's helper.
type Deliver = (text: string) => void;

const OFFLINE_NOTE = " (offline: emulated by browser.emulate)";

const MAX_BODY = 8192;
const MAX_HEADERS = 60;
const MAX_HEADER_VALUE = 1000;
// The ends of requests a page abandons while it is left arrive a moment after the start
// of the navigation: they are held this long to learn whether the page was being left.
const HOLD_ERROR_MS = 250;
const LEAVING_MS = 5000;
const SECRET_HEADER = /auth|token|secret|session|csrf|xsrf|cookie|passw|api[-_]?key|signature/i;
const SECRET_NAME =
  /^(pw|pass|passwd|pwd|otp|sid|jwt)$|passw|passcode|passphrase|secret|token|api[-_]?key|session|csrf|xsrf|auth|credential|signature|private[-_]?key|cookie/i;
const URL_ONLY_NAME = /^(code|key|state|pin)$/i;
const TOKEN = /^(Bearer )?[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]*$/;
const TEXTY = /json|text|xml|javascript|html|csv|graphql|x-www-form-urlencoded/i;
const STREAM = /event-stream|ndjson|stream/i;
const REDACTED = "(redacted)";
// Starts and resource records a second at most; ends and socket transcripts always go.
const MAX_PER_SECOND = 200;
// A socket's transcript is sent again at most this often while it is open.
const FRAMES_EVERY_MS = 500;
// How often, and how long apart, the document's finished entry is read again while the engine
// has not yet set its load's end; after that it is recorded as it stands.
const NAV_TRIES = 10;
const NAV_RETRY_MS = 50;
const stringify = JSON.stringify;
const encode = encodeURIComponent;

// Texts are cut without splitting a surrogate pair: half a pair is no text the back end can
// read, and a record holding one would be refused whole.
function firstChars(s: string, n: number): string {
  if (s.length <= n) return s;
  const c = s.charCodeAt(n - 1);
  return s.slice(0, c >= 0xd800 && c <= 0xdbff ? n - 1 : n);
}

function tokenLike(s: string): boolean {
  const t = s.trim();
  if (!TOKEN.test(t)) return false;
  const core = t.replace(/^Bearer /, "");
  return core.startsWith("eyJ") || core.split(".")[2].length >= 16;
}

function redactQuery(q: string, url: boolean): string {
  return q
    .split("&")
    .map((p) => {
      const i = p.indexOf("=");
      if (i < 0) return p;
      let name = p.slice(0, i);
      try {
        name = decodeURIComponent(name.replace(/\+/g, " "));
      } catch {
        // Tested as written.
      }
      return SECRET_NAME.test(name) || (url && URL_ONLY_NAME.test(name)) ? p.slice(0, i) + "=%28redacted%29" : p;
    })
    .join("&");
}

export function redactUrl(u: string): string {
  const hash = u.indexOf("#");
  let before = hash < 0 ? u : u.slice(0, hash);
  const q = before.indexOf("?");
  if (q >= 0) before = before.slice(0, q + 1) + redactQuery(before.slice(q + 1), true);
  before = before.replace(/^([a-z][a-z0-9+.-]*:\/\/)([^/@:]*):[^/@]*@/i, "$1$2:redacted@");
  if (hash < 0) return before;
  const frag = u.slice(hash + 1);
  return before + "#" + (frag.indexOf("=") > 0 ? redactQuery(frag, true) : frag);
}

// A scalar under a secret name is replaced, as the back end's log does: a null hides nothing,
// and an object is walked, so its members are tested by their own names and its strings as
// tokens. A list under a secret name is walked too, but its own scalars are the secret's
// values ({"tokens": ["…", "…"]}), so they are replaced as well rather than logged as written.
function scalar(x: unknown): boolean {
  return typeof x === "boolean" || typeof x === "number" || typeof x === "string";
}

function redactJson(v: unknown, depth: number, secretList = false): unknown {
  if (depth > 8) return v;
  if (Array.isArray(v))
    return v.map((x) => (secretList && scalar(x) ? REDACTED : redactJson(x, depth + 1, secretList && Array.isArray(x))));
  if (v && typeof v === "object") {
    const out: Record<string, unknown> = {};
    for (const [k, x] of Object.entries(v as Record<string, unknown>)) {
      const secret = SECRET_NAME.test(k);
      out[k] = secret && scalar(x) ? REDACTED : redactJson(x, depth + 1, secret && Array.isArray(x));
    }
    return out;
  }
  if (typeof v === "string") {
    const t = v.trim();
    if (t.length > 1 && (t[0] === "{" || t[0] === "[")) {
      try {
        return JSON.stringify(redactJson(JSON.parse(t), depth + 1));
      } catch {
        return v;
      }
    }
    return tokenLike(t) ? REDACTED : v;
  }
  return v;
}

// Text in which nothing could be redacted: no secret-like name, no token-like word, and
// nothing escaped or percent-encoded that could hide one. Most answers are such text and
// are kept as they are, without being parsed and written again.
const MAYBE_SECRET =
  /passw|passcode|passphrase|secret|token|api[-_]?key|session|csrf|xsrf|auth|credential|signature|private[-_]?key|cookie|(?:^|[^a-z0-9])(?:pw|pass|passwd|pwd|otp|sid|jwt)(?:$|[^a-z0-9])|[a-z0-9_-]{10,}\.[a-z0-9_-]{10,}\.|[\\%]/i;

export function redactText(s: string): string {
  if (!MAYBE_SECRET.test(s)) return s;
  const t = s.trim();
  if (t[0] === "{" || t[0] === "[") {
    try {
      return JSON.stringify(redactJson(JSON.parse(t), 0));
    } catch {
      // Not JSON: the words below.
    }
  }
  if (t && !/\s/.test(t) && t.split("&").every((p) => p.includes("="))) return redactQuery(t, false);
  return s
    .split(/(\s+)/)
    .map((w) => (tokenLike(w) ? REDACTED : w))
    .join("");
}

// A socket's text frame: records apart by U+001E, each JSON (after a short prefix such as
// a socket protocol's number), form text, or words with name:value pairs.
const SOCKET_NAME = /passw|secret|token|api[-_ ]?key|session|csrf|xsrf|auth|credential|signature|cookie/i;
const SOCKET_FRAME_MAX = 1000;
const SOCKET_PARSE_MAX = 65536;

function redactSocketRecord(r: string): string {
  const t = r.trim();
  if (t[0] === "{" || t[0] === "[") {
    try {
      return JSON.stringify(redactJson(JSON.parse(t), 0));
    } catch {
      // Not JSON after all: the words below.
    }
  }
  const json = /^([^[{]{1,64})([[{][\s\S]*)$/.exec(r);
  if (json) {
    try {
      return json[1] + JSON.stringify(redactJson(JSON.parse(json[2]), 0));
    } catch {
      // The words below.
    }
  }
  if (t && !/\s/.test(t) && t.includes("=") && t.split("&").every((p) => p.includes("="))) return redactQuery(t, false);
  return r
    .replace(/([A-Za-z][\w.-]*(?: [A-Za-z][\w.-]*)?)(\s*[:=]\s*)("[^"]*"|[^\s,;&]+)/g, (all, name: string, sep: string) =>
      SOCKET_NAME.test(name) ? name + sep + REDACTED : all,
    )
    .split(/(\s+)/)
    .map((w) => (w && !/^\s+$/.test(w) && (tokenLike(w) || secretLooking(w)) ? REDACTED : w))
    .join("");
}

/** A text frame as its transcript line shows it, at most 1,000 characters. */
export function socketFrameText(s: string): string {
  if (s.length > SOCKET_PARSE_MAX) return `(text, ${s.length} characters)`;
  return firstChars(s.split("\u001e").map(redactSocketRecord).join("\u001e"), SOCKET_FRAME_MAX);
}

/** The transcript's lines, the oldest dropped whole (each counts its length and 3) past 8,192. */
export function keptLines(lines: string[]): string[] {
  let total = lines.reduce((n, l) => n + l.length + 3, 0);
  let from = 0;
  while (total > MAX_BODY && lines.length - from > 1) total -= lines[from++].length + 3;
  return from ? lines.slice(from) : lines;
}

function headersOf(h: Headers | Record<string, string> | [string, string][] | null | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  if (!h) return out;
  let n = 0;
  const put = (k: string, v: string) => {
    if (n++ >= MAX_HEADERS) return;
    const name = k.toLowerCase();
    out[name] = SECRET_HEADER.test(name) ? REDACTED : firstChars(String(v), MAX_HEADER_VALUE);
  };
  try {
    if (typeof (h as Headers).forEach === "function" && !(Array.isArray(h))) (h as Headers).forEach((v, k) => put(k, v));
    else if (Array.isArray(h)) for (const [k, v] of h) put(k, v);
    else for (const k of Object.keys(h)) put(k, (h as Record<string, string>)[k]);
  } catch {
    // Headers the page made unreadable are left out.
  }
  return out;
}

function bodyText(b: unknown): string | null {
  if (b === null || b === undefined) return null;
  if (typeof b === "string") return firstChars(redactText(b), MAX_BODY);
  if (b instanceof URLSearchParams) return firstChars(redactQuery(b.toString(), false), MAX_BODY);
  if (typeof FormData !== "undefined" && b instanceof FormData) {
    const parts: string[] = [];
    b.forEach((v, k) => {
      if (SECRET_NAME.test(k)) parts.push(`${k}=${REDACTED}`);
      else if (typeof v === "string") parts.push(`${k}=${v}`);
      else parts.push(`${k}=(file ${(v as File).name}, ${(v as File).size} bytes)`);
    });
    return firstChars("(form) " + parts.join("&"), MAX_BODY);
  }
  if (typeof Blob !== "undefined" && b instanceof Blob) return `(blob, ${b.size} bytes)`;
  if (b instanceof ArrayBuffer) return `(binary, ${b.byteLength} bytes)`;
  if (ArrayBuffer.isView(b)) return `(binary, ${b.byteLength} bytes)`;
  return null;
}

// The values of the page's password fields and the last ones typed: replaced wherever they
// would show in a record. They are read when the record is made (a field may be cleared
// right after its value was sent); a page without input fields and nothing typed has none,
// which its live list of inputs tells without a search.
function passwordWatch(doc: Document): () => string[] | null {
  const typed: string[] = [];
  const inputs = doc.getElementsByTagName("input");
  const isPw = (el: Element | null): el is HTMLInputElement =>
    !!el &&
    el.tagName === "INPUT" &&
    ((el as HTMLInputElement).type === "password" ||
      el.hasAttribute("data-kivo-password") ||
      /(current|new)-password/i.test(el.getAttribute("autocomplete") ?? ""));
  doc.addEventListener(
    "input",
    (e) => {
      const t = e.target as Element | null;
      if (!isPw(t)) return;
      const v = t.value;
      if (v.length < 3) return;
      const i = typed.indexOf(v);
      if (i >= 0) typed.splice(i, 1);
      typed.push(v);
      if (typed.length > 8) typed.shift();
    },
    true,
  );
  return (): string[] | null => {
    if (!typed.length && !inputs.length) return null;
    const now = Array.from(inputs)
      .filter((el: HTMLInputElement) => isPw(el as Element) || /password/i.test(el.getAttribute("autocomplete") ?? ""))
      .map((el) => el.value)
      .filter((v) => v.length >= 3);
    // Each value also as a URL or a form writes it, and as it stands inside a JSON string.
    const forms = new Set<string>();
    for (const v of new Set([...now, ...typed])) {
      forms.add(v);
      try {
        const encoded = encode(v);
        forms.add(encoded);
        forms.add(encoded.replace(/%20/g, "+"));
      } catch {
        // A lone surrogate has no encoded form.
      }
      forms.add(stringify(v).slice(1, -1));
    }
    return Array.from(forms).sort((a, b) => b.length - a.length);
  };
}

/**
 * Wraps the page's fetch, WebSocket and XMLHttpRequest and observes its other resources.
 * Each record is handed over through `deliver` as the event happens, redacted first. A field
 * the event does not have is left out; "size", "status" and "error" are null where the
 * record has the field without a value.
 */
export function watchNetwork(deliver: Deliver): void {
  const w = window as unknown as Record<string, unknown>;
  const docKey = Math.random().toString(36).slice(2, 8).padEnd(6, "0");
  let seq = 0;
  let leftAt = 0;
  const known = passwordWatch(document);
  const leaving = () => leftAt > 0 && Date.now() - leftAt < LEAVING_MS;
  const held: (() => void)[] = [];

  const cutter = (pws: string[]) => (s: string) => pws.reduce((acc, p) => acc.split(p).join(REDACTED), s);
  const scrub = (rec: Record<string, unknown>, pws: string[] | null) => {
    if (!pws?.length) return rec;
    const cut = cutter(pws);
    for (const k of Object.keys(rec)) {
      const v = rec[k];
      if (typeof v === "string") rec[k] = cut(v);
      else if (v && typeof v === "object")
        for (const h of Object.keys(v as Record<string, unknown>)) {
          const x = (v as Record<string, unknown>)[h];
          if (typeof x === "string") (v as Record<string, unknown>)[h] = cut(x);
        }
    }
    return rec;
  };

  addEventListener("beforeunload", () => (leftAt = Date.now()));
  addEventListener("pagehide", () => {
    leftAt = Date.now();
    for (const f of held.splice(0)) f();
  });
  addEventListener("pageshow", () => (leftAt = 0));

  let second = 0;
  let inSecond = 0;
  const post = (rec: Record<string, unknown>) => {
    // Every record counts; past the second's limit only ends and transcripts still go (a
    // dropped end would leave its request pending).
    const now = Date.now();
    if (now - second > 1000) {
      second = now;
      inSecond = 0;
    }
    if (++inSecond > MAX_PER_SECOND && rec.phase !== "end" && rec.phase !== "frames") return;
    let pws: string[] | null = null;
    try {
      pws = known();
    } catch {
      // Fields the page made unreadable are passed over.
    }
    try {
      deliver(stringify(scrub(rec, pws)));
    } catch {
      // A record that cannot be made or handed over is dropped.
    }
  };
  const errorEnd = (rec: Record<string, unknown>) => {
    if (leaving()) {
      post({ ...rec, left: true });
      return;
    }
    let done = false;
    const go = () => {
      if (done) return;
      done = true;
      post({ ...rec, left: leaving() });
    };
    held.push(go);
    setTimeout(go, HOLD_ERROR_MS);
  };
  const abs = (u: string, base: string) => {
    try {
      return new URL(u, base).href;
    } catch {
      return String(u);
    }
  };
  // The page's address rarely changes between requests: its redacted form is kept.
  let pageSeen = "";
  let pageRedacted = "";
  const pageUrl = (href: string) => {
    if (href !== pageSeen) {
      pageSeen = href;
      pageRedacted = redactUrl(href);
    }
    return pageRedacted;
  };

  const nativeFetch = window.fetch;
  if (typeof nativeFetch === "function") {
    const wrapped = async function (this: unknown, input: RequestInfo | URL, init?: RequestInit) {
      const rid = `${docKey}-${++seq}`;
      const t0 = performance.now();
      let method = "GET";
      let raw = "";
      let base = "";
      try {
        const req = input instanceof Request ? input : null;
        method = String(init?.method ?? req?.method ?? "GET").toUpperCase();
        raw = req ? req.url : String(input);
        base = location.href;
        const start: Record<string, unknown> = { rid, phase: "start", kind: "fetch", method, url: redactUrl(abs(raw, base)),
          started: Date.now(), page: pageUrl(base), reqHeaders: headersOf((init?.headers as Headers | undefined) ?? req?.headers) };
        const body = bodyText(init?.body);
        if (body !== null) start.reqBody = body;
        post(start);
      } catch {
        // The page's call goes on unlogged.
      }
      const route = raw && hasRoutes() ? routeFor(method, abs(raw, base)) : null;
      let res: Response;
      try {
        if (isOffline()) throw new TypeError("Load failed");
        if (route?.action === "block") throw new TypeError(`Load failed (blocked by browser.route ${route.id})`);
        res = route ? routeResponse(route) : await Reflect.apply(nativeFetch, this === undefined ? window : this, [input, init]);
      } catch (err) {
        const text = err instanceof Error ? err.message : String(err);
        errorEnd({ rid, phase: "end", error: isOffline() ? text + OFFLINE_NOTE : text, ms: performance.now() - t0 });
        throw err;
      }
      // The page has its answer at once; the logged copy of the body is read from a clone
      // beside it, so logging never holds up the page.
      try {
        const ms = performance.now() - t0;
        const headers = res.headers;
        const mime = headers.get("content-type") ?? "";
        // An answer's headers cannot change: they are read once the body's copy is in.
        const end = (text: string | null) =>
          post({ rid, phase: "end", status: res.status, statusText: res.statusText, ms, mime, resHeaders: headersOf(headers),
            ...(text === null ? {} : { resBody: redactText(text) }), size: text === null ? null : text.length });
        if (TEXTY.test(mime) && !STREAM.test(mime) && res.type !== "opaque") logBody(res, end);
        else end(null);
      } catch {
        // The answer goes to the page unlogged.
      }
      return res;
    };
    w.fetch = wrapped;
  }

  const NativeSocket = window.WebSocket;
  if (typeof NativeSocket === "function") {
    let sockets = 0;
    const frameText = (data: unknown): string => {
      if (typeof data === "string") return socketFrameText(data);
      if (typeof Blob !== "undefined" && data instanceof Blob) return `(binary, ${data.size} bytes)`;
      if (data instanceof ArrayBuffer || ArrayBuffer.isView(data)) return `(binary, ${data.byteLength} bytes)`;
      return "(data)";
    };
    const frameSize = (data: unknown): number => {
      if (typeof data === "string") return new TextEncoder().encode(data).length;
      if (typeof Blob !== "undefined" && data instanceof Blob) return data.size;
      if (data instanceof ArrayBuffer || ArrayBuffer.isView(data)) return data.byteLength;
      return 0;
    };
    const track = (ws: WebSocket) => {
      const rid = `${docKey}-w${++sockets}`;
      const t0 = performance.now();
      let lines: string[] = [];
      const transcript = () => (lines.length ? lines.join("\n") + "\n" : "");
      let size = 0;
      let timer: ReturnType<typeof setTimeout> | null = null;
      let lastSent = 0;
      const flush = () => {
        timer = null;
        lastSent = Date.now();
        post({ rid, phase: "frames", resBody: transcript(), size });
      };
      const note = (arrow: string, data: unknown) => {
        lines = keptLines([...lines, `${arrow} ${frameText(data)}`]);
        size += frameSize(data);
        if (timer === null) timer = setTimeout(flush, Math.max(0, FRAMES_EVERY_MS - (Date.now() - lastSent)));
      };
      // A socket's start has no body, and no headers of the page's own: the page cannot set any.
      post({ rid, phase: "start", kind: "ws", method: "GET", url: redactUrl(ws.url), started: Date.now(), page: pageUrl(location.href), reqHeaders: {} });
      const send = ws.send;
      ws.send = function (this: WebSocket, data: string | ArrayBufferLike | Blob | ArrayBufferView) {
        const out = Reflect.apply(send, this, [data]);
        try {
          note("→", data);
        } catch {
          // The frame goes out unlogged.
        }
        return out;
      };
      ws.addEventListener("message", (e: MessageEvent) => note("←", e.data));
      ws.addEventListener("close", (e: CloseEvent) => {
        if (timer !== null) clearTimeout(timer);
        // The end carries the whole transcript: it is the entry's body from then on.
        const reason = e.reason ? ` ${firstChars(e.reason, 100)}` : "";
        const clean = e.wasClean || e.code === 1000;
        post({ rid, phase: "end", status: 101, statusText: `closed ${e.code}${reason}`, ms: performance.now() - t0, resBody: transcript() || undefined, size, error: clean ? null : `closed ${e.code}` });
      });
    };
    // Made with `new` like the engine's own, sharing its prototype, so `instanceof` and the
    // state constants keep working for the page.
    // Built for the class the page asked for, so that a page's own subclass keeps its methods.
    const Socket = function (this: unknown, url: string | URL, protocols?: string | string[]) {
      const args: unknown[] = protocols === undefined ? [url] : [url, protocols];
      const ws = Reflect.construct(NativeSocket, args, new.target ?? Socket) as WebSocket;
      try {
        track(ws);
      } catch {
        // The socket works unlogged.
      }
      return ws;
    } as unknown as typeof WebSocket;
    Socket.prototype = NativeSocket.prototype;
    for (const k of ["CONNECTING", "OPEN", "CLOSING", "CLOSED"] as const) Object.defineProperty(Socket, k, { value: NativeSocket[k] });
    w.WebSocket = Socket;
  }

  // Every other resource, and the document itself, each once with its timing.
  let resources = 0;
  const resource = (e: PerformanceResourceTiming) => {
    const kind = e.entryType === "navigation" ? "navigation" : e.initiatorType || "other";
    // The page's own fetch and XMLHttpRequest calls are logged whole above.
    if (kind === "fetch" || kind === "xmlhttprequest") return;
    const status = (e as PerformanceResourceTiming & { responseStatus?: number }).responseStatus;
    post({
      rid: `${docKey}-r${++resources}`, phase: "res", kind, method: "GET", url: redactUrl(e.name),
      started: Math.round(performance.timeOrigin + e.startTime), ms: e.duration,
      size: e.transferSize || e.encodedBodySize || null, status: status || null, page: pageUrl(location.href),
    });
  };
  // One observer of both kinds, each buffered: the entries made before this script ran come
  // too. The document's own entry comes as its load begins, without its timing yet; it is
  // recorded once it carries its load's end. An entry delivered twice makes one record.
  const seen = new WeakSet<object>();
  const once = (e: PerformanceEntry) => {
    if (seen.has(e)) return;
    seen.add(e);
    resource(e as PerformanceResourceTiming);
  };
  try {
    const watch = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        if (e.entryType === "navigation" && !((e as PerformanceNavigationTiming).loadEventEnd > 0)) continue;
        once(e);
      }
    });
    for (const type of ["resource", "navigation"]) {
      try {
        watch.observe({ type, buffered: true });
      } catch {
        // An engine without entries of this kind logs none of them.
      }
    }
  } catch {
    // An engine without the observer logs no resources.
  }
  // The engine hands the observer the finished document entry only sometimes (WebKit often
  // never delivers it again after the early one), and some engines' observers have no
  // navigation entries at all. So once the load is over the entry is read from the page's own
  // list and recorded unless the observer already did. Its load's end is set just after the
  // load event's handlers have run, so it is read a tick later, and read again a few times
  // while the end is still missing, so that the record carries the load's duration.
  if (typeof performance.getEntriesByType === "function") {
    const navigation = (tries: number) =>
      setTimeout(() => {
        try {
          const nav = performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming | undefined;
          if (!nav || seen.has(nav)) return;
          if (!(nav.loadEventEnd > 0) && tries < NAV_TRIES) navigation(tries + 1);
          else once(nav);
        } catch {
          // The document goes unlogged.
        }
      }, tries === 0 ? 0 : NAV_RETRY_MS);
    if (document.readyState === "complete") navigation(0);
    else addEventListener("load", () => navigation(0), { once: true });
  }

  const XHR = window.XMLHttpRequest?.prototype;
  if (XHR) {
    const open = XHR.open;
    const setHeader = XHR.setRequestHeader;
    const send = XHR.send;
    type Tracked = XMLHttpRequest & { __kivonet?: { method: string; url: string; headers: Record<string, string> }; __kivoasync?: boolean };
    XHR.open = function (this: Tracked, ...args: unknown[]) {
      this.__kivonet = { method: String(args[0] ?? "GET").toUpperCase(), url: abs(String(args[1]), location.href), headers: {} };
      // As the engine reads it: left out, the request is asynchronous; given, it is the flag.
      this.__kivoasync = args.length < 3 ? true : Boolean(args[2]);
      return Reflect.apply(open, this, args);
    } as typeof XHR.open;
    XHR.setRequestHeader = function (this: Tracked, name: string, value: string) {
      if (this.__kivonet) this.__kivonet.headers[name] = value;
      return Reflect.apply(setHeader, this, [name, value]);
    };
    XHR.send = function (this: Tracked, body?: Document | XMLHttpRequestBodyInit | null) {
      const info = this.__kivonet;
      if (info) {
        // Offline and blocking routes fail like a lost network: the request is reopened to an
        // address every engine refuses at once; a fulfilling route reads its body from data.
        // Either way it stays as synchronous as the page opened it, so that the page's code
        // after a synchronous send finds the request over, as it would without the watch.
        const async = this.__kivoasync !== false;
        const route = routeFor(info.method, info.url);
        const offline = isOffline();
        // Why a request without a status failed, as far as this watch made it fail.
        const lost = offline ? `network error${OFFLINE_NOTE}` : route?.action === "block" ? "network error / blocked" : "network error";
        if (offline || route?.action === "block") {
          const dead = URL.createObjectURL(new Blob([]));
          URL.revokeObjectURL(dead);
          Reflect.apply(open, this, [info.method, dead, async]);
        } else if (route) {
          Reflect.apply(open, this, ["GET", routeDataUrl(route), async]);
        }
        const rid = `${docKey}-${++seq}`;
        const t0 = performance.now();
        // The request's headers and address are this send's own (a new open makes new ones).
        const start: Record<string, unknown> = { rid, phase: "start", kind: "xhr", method: info.method, url: redactUrl(info.url),
          started: Date.now(), page: pageUrl(location.href), reqHeaders: headersOf(info.headers) };
        const reqBody = bodyText(body);
        if (reqBody !== null) start.reqBody = reqBody;
        post(start);
        let ended = false;
        this.addEventListener("loadend", () => {
          ended = true;
          const ms = performance.now() - t0;
          if (!this.status) {
            errorEnd({ rid, phase: "end", error: lost, ms });
            return;
          }
          const mime = this.getResponseHeader("content-type") ?? "";
          let text: string | null = null;
          if ((this.responseType === "" || this.responseType === "text") && TEXTY.test(mime))
            text = firstChars(String(this.responseText), MAX_BODY);
          const hs: Record<string, string> = {};
          for (const line of this.getAllResponseHeaders().split(/\r?\n/)) {
            const i = line.indexOf(":");
            if (i > 0) hs[line.slice(0, i).trim()] = line.slice(i + 1).trim();
          }
          post({ rid, phase: "end", status: this.status, statusText: this.statusText, ms, mime, resHeaders: headersOf(hs),
            ...(text === null ? {} : { resBody: redactText(text) }), error: null, size: text === null ? null : text.length,
            left: false });
        });
        if (!async) {
          // A synchronous request that fails throws out of send without a loadend: its record
          // is ended here.
          try {
            return Reflect.apply(send, this, [body]);
          } catch (failure) {
            if (!ended) errorEnd({ rid, phase: "end", error: lost, ms: performance.now() - t0 });
            throw failure;
          }
        }
      }
      return Reflect.apply(send, this, [body]);
    };
  }
}

// The logged copy of an answer's body is read from a clone, up to 8,192 characters, the rest
// cancelled. A clone splits the body into two streams, which makes the page's own read slower
// too. Where the page's own read cannot log anything else, it is used instead: an answer
// whose whole body is known to be shorter than the cut (a Content-Length under 8,192 bytes, no
// content coding), which the page reads as text or JSON at once (in the task that received
// it, as most pages do). The clone would read such a body to its end as well, and end or fail
// when the page's read does. A longer or unknown body is cloned at once: the page's read of
// it ends only with the whole body, and gives nothing when the body fails after its first
// 8,192 characters, where the clone has read them and is done. Any other use of the body, or
// no read by the next task, falls back to the clone too, taken before the body is touched.
//
// The ways to an answer's body are wrapped once on the engine's own prototype and look up
// the answer's tap; an answer without one (or once its body is being read) goes straight to
// the engine. Changing each answer's prototype instead made every answer an object of a
// shape of its own, which slowed the page's own calls on it as well.
const NativeResponse = typeof Response === "function" ? Response : null;
const nativeText = NativeResponse?.prototype.text;
const nativeClone = NativeResponse?.prototype.clone;
const parseJson = JSON.parse;
const later = setTimeout;
type Tap = { done(text: string | null): void; fromClone(): void; reading(): void };
const taps = new WeakMap<object, Tap>();
let tapsReady: boolean | null = null;

function installTaps(): boolean {
  if (tapsReady !== null) return tapsReady;
  tapsReady = false;
  if (!NativeResponse || !nativeText || !nativeClone) return false;
  const proto = NativeResponse.prototype as unknown as Record<string, unknown>;
  const nativeJson = proto.json as (() => Promise<unknown>) | undefined;
  const wrap = (name: string, fn: (this: object, ...args: unknown[]) => unknown) => {
    Object.defineProperty(fn, "name", { value: name });
    const was = Object.getOwnPropertyDescriptor(proto, name);
    Object.defineProperty(proto, name, {
      value: fn,
      writable: was?.writable ?? true,
      enumerable: was?.enumerable ?? true,
      configurable: true,
    });
  };
  try {
    // The page reads the text itself: the same read answers the page and the log.
    const text = function (this: object) {
      const read = Reflect.apply(nativeText, this, []) as Promise<string>;
      const tap = taps.get(this);
      if (tap) {
        tap.reading();
        read.then((t) => tap.done(firstChars(t, MAX_BODY)), () => tap.done(null));
      }
      return read;
    };
    wrap("text", text);
    if (typeof nativeJson === "function")
      wrap("json", function (this: object) {
        if (!taps.has(this)) return Reflect.apply(nativeJson, this, []);
        return text.call(this).then((t) => parseJson(t));
      });
    // Every other way to the body first takes the copy from a clone.
    for (const name of ["arrayBuffer", "blob", "formData", "bytes", "clone"]) {
      const native = proto[name];
      if (typeof native !== "function") continue;
      wrap(name, function (this: object, ...args: unknown[]) {
        taps.get(this)?.fromClone();
        return Reflect.apply(native as (...a: unknown[]) => unknown, this, args);
      });
    }
    const body = Object.getOwnPropertyDescriptor(proto, "body");
    const bodyGetter = body?.get;
    if (bodyGetter) {
      Object.defineProperty(proto, "body", {
        configurable: true,
        enumerable: body.enumerable,
        get(this: object) {
          taps.get(this)?.fromClone();
          return Reflect.apply(bodyGetter, this, []);
        },
      });
    }
    tapsReady = true;
  } catch {
    // An engine whose prototype cannot be changed logs bodies from clones.
  }
  return tapsReady;
}

// Whether the body as sent is shorter than the cut, so that its text is too (each character
// read takes at least one byte). Only an answer of this origin, or one the page made, shows
// every header; another origin's may hide a content coding.
function wholeUnderCut(res: Response): boolean {
  try {
    if (res.type !== "basic" && res.type !== "default") return false;
    const coding = (res.headers.get("content-encoding") ?? "").trim().toLowerCase();
    if (coding && coding !== "identity") return false;
    const length = (res.headers.get("content-length") ?? "").trim();
    return /^\d{1,4}$/.test(length) && Number(length) < MAX_BODY;
  } catch {
    return false;
  }
}

function logBody(res: Response, logged: (text: string | null) => void): void {
  const copy = () => {
    try {
      readSome(Reflect.apply(nativeClone ?? res.clone, res, []) as Response).then(logged, () => logged(null));
    } catch {
      logged(null);
    }
  };
  if (!wholeUnderCut(res) || !installTaps()) {
    copy();
    return;
  }
  let decided = false;
  // Once the page's read or the clone is under way the answer is an ordinary one again.
  const decide = () => {
    decided = true;
    taps.delete(res);
  };
  taps.set(res, {
    done: logged,
    reading: decide,
    fromClone: () => {
      if (decided) return;
      decide();
      copy();
    },
  });
  unread.push(res);
  if (!sweeping) {
    sweeping = true;
    later(sweep, 0);
  }
}

// One timer for all the answers of a task: those the page has not begun to read by then
// take their copy from a clone.
const unread: object[] = [];
let sweeping = false;
function sweep(): void {
  sweeping = false;
  for (const res of unread.splice(0)) taps.get(res)?.fromClone();
}

async function readSome(res: Response): Promise<string> {
  const reader = res.body?.getReader();
  if (!reader) return firstChars(await res.text(), MAX_BODY);
  const dec = new TextDecoder();
  let out = "";
  while (out.length < MAX_BODY) {
    const { value, done } = await reader.read();
    if (done) {
      // A body that ends inside a character reads as the page's own text() reads it.
      out += dec.decode();
      break;
    }
    out += dec.decode(value, { stream: true });
  }
  reader.cancel().catch(() => {});
  return firstChars(out, MAX_BODY);
}

// The page helper: runs in the application's own script world of a tab's top frame, at
// document start. That world alone has the tab's message channel "ipc"; page scripts can
// neither see this script's values nor post on the channel, and the nonce below never
// reaches the page's world. The helper reports what the host needs to know about the page
// and answers the host's calls (`__kivoagent`).
//
// Placeholders filled by the host before the script is added: the nonce, the navigation
// scope (JSON or null), whether the tab is a browser tab (false for a web app) and the
// passkey watch.

import { RELAY_EVENT } from "./relay";
import { browserKey, afterPageKey, type KeyChord } from "./keys";
import type { AgentApi } from "./agent";
import { devOps } from "./devops";

type Scope = { origin: string; pathPrefix?: string | null; also?: string[] } | null;
type WindowKey = { k: string; code: string; ctrl: boolean; alt: boolean; shift: boolean; meta: boolean; soft: boolean };
type Hotkey = { kind: string; code: string; ctrl: boolean; alt: boolean; shift: boolean; meta: boolean; esc?: boolean } | null;

// Kept in one object so that the bundler cannot fold them into constants before the host
// fills them in.
const PLACES: Record<string, unknown> = {
  nonce: "__KIVO_NONCE__",
  scope: "__KIVO_SCOPE__",
  browserTab: "__KIVO_BROWSER_TAB__",
  passkeys: "__KIVO_PASSKEYS__",
};
const NONCE = String(PLACES.nonce);
// The most the host reads of one page message, in UTF-8 bytes.
const MAX_MESSAGE = 2 * 1024 * 1024;
const SCOPE = PLACES.scope as Scope;
const BROWSER_TAB_TEXT = String(PLACES.browserTab);
const PASSKEYS_TEXT = String(PLACES.passkeys);
// The agent page script's API object, defined by the wrapper the host puts in front of this
// script (absent where the host added none).
declare const KIVO_AGENT: AgentApi | undefined;

(() => {
  const w = window as unknown as Record<string, unknown>;
  if (w.__kivoBrowserHelper) return;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const apply = Reflect.apply;
  const handlers = (w.webkit as { messageHandlers?: Record<string, { postMessage(v: string): void }> } | undefined)
    ?.messageHandlers;
  const ipc = handlers?.ipc;
  // The engine's message channel, else the other engine's (window.chrome.webview), else none.
  const webview = (w.chrome as { webview?: { postMessage(v: string): void } } | undefined)?.webview;
  const send = ipc ? ipc.postMessage.bind(ipc) : webview ? webview.postMessage.bind(webview) : null;
  const top = window.top === window;
  Object.defineProperty(w, "__kivoBrowserHelper", { value: true, writable: false, configurable: false });
  if (!top) return;

  const browserTab = BROWSER_TAB_TEXT !== "false";
  const popup = !!window.opener;
  const scope: Scope = typeof SCOPE === "object" ? SCOPE : null;

  const post = (t: string, fields?: Record<string, unknown>) => {
    if (!send) return;
    try {
      const body = Object.create(null) as Record<string, unknown>;
      body.n = NONCE;
      body.t = t;
      if (fields) for (const k of Object.keys(fields)) body[k] = fields[k];
      send(apply(stringify, JSON, [body]) as string);
    } catch {
      // A report that cannot be sent is dropped.
    }
  };

  // Console lines from the page's world: at most 50 in each window of a second.
  let consoleWindow = Date.now();
  let consoleCount = 0;
  const cut = (s: string, n: number) => (s.length > n ? s.slice(0, n) + "…" : s);
  const sourceOf = (stack: string): string | null => {
    for (const line of stack.split("\n")) {
      const m = /([a-z][a-z0-9+.-]*:\/\/\S*?:\d+(?::\d+)?)\)?\s*$/i.exec(line.trim());
      if (m) return m[1].slice(0, 500);
    }
    return null;
  };
  const consoleLine = (level: string, text: string, stack: string | null) => {
    const now = Date.now();
    if (now - consoleWindow > 1000) {
      consoleWindow = now;
      consoleCount = 0;
    }
    if (++consoleCount > 50) return;
    const kept = stack
      ? stack
          .split("\n")
          .filter((l) => l.trim() !== "")
          .join("\n")
      : "";
    post("console", {
      level,
      text: cut(String(text), 2000),
      stack: kept ? cut(kept, 4000) : null,
      source: kept ? sourceOf(kept) : null,
    });
  };

  // Network records: at most 200 starts and resource records a second; every end and
  // transcript goes and none counts (a dropped end would leave its request pending for ever).
  let netWindow = Date.now();
  let netCount = 0;
  const NET_KEYS = ["rid", "phase", "kind", "method", "url", "page", "statusText", "mime", "reqBody", "resBody", "error",
    "status", "started", "ms", "size", "reqHeaders", "resHeaders", "left"];
  // Each kind of record goes out with its fields in its own order; a field a record has
  // beyond its kind's list follows them.
  const NET_ORDER: Record<string, string[]> = {
    start: ["rid", "phase", "kind", "method", "url", "started", "page", "reqHeaders", "reqBody"],
    res: ["rid", "phase", "kind", "method", "url", "started", "ms", "size", "status", "page"],
    frames: ["rid", "phase", "resBody", "size"],
    end: ["rid", "phase", "status", "statusText", "ms", "mime", "resHeaders", "resBody", "error", "size", "left"],
    failed: ["rid", "phase", "error", "ms", "left"],
    socketEnd: ["rid", "phase", "status", "statusText", "ms", "resBody", "size", "error"],
  };
  const netOrder = (r: Record<string, unknown>): string[] => {
    if (r.phase !== "end") return NET_ORDER[String(r.phase)] ?? NET_KEYS;
    if (typeof r.status !== "number") return NET_ORDER.failed;
    return /-w\d+$/.test(String(r.rid)) ? NET_ORDER.socketEnd : NET_ORDER.end;
  };
  const ordered = (fields: Record<string, unknown>): Record<string, unknown> => {
    const out: Record<string, unknown> = {};
    for (const k of netOrder(fields)) if (k in fields) out[k] = fields[k];
    for (const k of NET_KEYS) if (k in fields && !(k in out)) out[k] = fields[k];
    return out;
  };
  const netFields = (r: Record<string, unknown>): Record<string, unknown> | null => {
    const now = Date.now();
    if (now - netWindow > 1000) {
      netWindow = now;
      netCount = 0;
    }
    const always = r.phase === "end" || r.phase === "frames";
    // Every post counts; the ones that always go are not dropped past the limit.
    if (++netCount > 200 && !always) return null;
    const fields: Record<string, unknown> = {};
    for (const k of NET_KEYS) {
      const v = r[k];
      if (v === undefined) continue;
      // A field the record has without a value ("size" with no body, "error" of a request
      // that has a status) goes on as null.
      if (v === null) {
        fields[k] = null;
        continue;
      }
      if (k === "reqHeaders" || k === "resHeaders") {
        if (typeof v === "object" && !Array.isArray(v)) fields[k] = v;
      } else if (k === "left") {
        if (typeof v === "boolean") fields[k] = v;
      } else if (k === "status" || k === "started" || k === "ms" || k === "size") {
        if (typeof v === "number" && Number.isFinite(v)) fields[k] = v;
      } else if (typeof v === "string") fields[k] = v;
    }
    if (typeof fields.rid !== "string" || typeof fields.phase !== "string") return null;
    return fields;
  };
  // The page's world hands over each record as it is made; it goes to the host as a "net"
  // message of its own, rebuilt field by field.
  const netRecord = (r: unknown) => {
    if (!r || typeof r !== "object" || Array.isArray(r)) return;
    const fields = netFields(r as Record<string, unknown>);
    if (fields) post("net", ordered(fields));
  };

  // An address that begins with none of these names leads to another application. It is a
  // test of the address's beginning, not of its scheme: "database:" and "httpx:" stay in the
  // browser as well.
  const WEB_SCHEME = /^(https?|javascript|about|blob|data)/i;

  // Reports from the page's world carry page data only.
  const MAX_REPORT = 64 * 1024;
  let navQueued = false;
  const nav = () => {
    if (popup || navQueued) return;
    navQueued = true;
    setTimeout(() => {
      navQueued = false;
      post("nav");
    }, 0);
  };
  document.addEventListener(RELAY_EVENT, (e) => {
    const detail = (e as CustomEvent).detail;
    if (typeof detail !== "string") return;
    // The answer to an agent's expression, and a network record (whose headers and bodies
    // are bounded, its address not), may be as long as a message to the host.
    const long = detail.startsWith('{"k":"res",') || detail.startsWith('{"k":"net",');
    if (detail.length > (long ? MAX_MESSAGE : MAX_REPORT)) return;
    let r: Record<string, unknown>;
    try {
      r = parse(detail) as Record<string, unknown>;
    } catch {
      return;
    }
    if (!r || typeof r !== "object") return;
    const str = (v: unknown) => (typeof v === "string" ? v : null);
    if (r.k === "res") {
      // The page's world answers the host's evaluation of an agent's expression by its call's
      // id. Anything on the page can fire this, so it goes out marked as coming from the page,
      // and the host lets such an answer end only an evaluation.
      const id = r.id;
      if (popup || typeof id !== "number" || !Number.isSafeInteger(id) || id <= 0 || typeof r.ok !== "boolean") return;
      if (r.ok) post("res", { id, ok: true, value: str(r.value) ?? "", page: true });
      else post("res", { id, ok: false, error: str(r.error) ?? "failed", page: true });
    } else if (r.k === "net") netRecord(r.r);
    else if (r.k === "console") consoleLine(str(r.level) ?? "log", str(r.text) ?? "", str(r.stack));
    else if (r.k === "nav") nav();
    // A pop-up's script closes its window: the host hears which pop-up it was, by the address
    // the helper reads itself.
    else if (r.k === "close" && popup) post("close", { href: location.href });
    else if (r.k === "unload" && !popup) post("unload", { on: r.on === true });
    else if (r.k === "passkey" && PASSKEYS_TEXT === "observe") post("passkey", { op: str(r.op) ?? "", err: (str(r.err) || "Error").slice(0, 40) });
    else if (r.k === "appNav" && !popup) {
      const url = str(r.url);
      if (url && !WEB_SCHEME.test(url)) post("appNav", { url: url.slice(0, 8192) });
    }
  }, true);
  window.addEventListener("popstate", nav);
  window.addEventListener("hashchange", nav);

  // Keys: only the user's own events count.
  let WK: WindowKey[] = [];
  let HK: Hotkey = null;
  const chord = (e: KeyboardEvent): KeyChord => ({
    code: e.code,
    key: e.key,
    ctrl: e.ctrlKey,
    alt: e.altKey,
    shift: e.shiftKey,
    meta: e.metaKey,
    mac: /Mac/.test(navigator.platform),
    editable: editable(e),
    browserTab,
  });
  const windowKey = (e: KeyboardEvent, soft: boolean): string | null => {
    // Every window key holds Control or Meta, in either phase; AltGraph types a character.
    if (!(e.ctrlKey || e.metaKey) || e.getModifierState?.("AltGraph")) return null;
    const hit = WK.find(
      (k) => k.code === e.code && !!k.soft === soft && k.ctrl === e.ctrlKey && k.alt === e.altKey && k.shift === e.shiftKey && k.meta === e.metaKey,
    );
    return hit ? String(hit.k) : null;
  };
  // The helper's listeners come first on the window: the page's own there must not see it either.
  const stop = (e: Event) => {
    e.preventDefault();
    e.stopImmediatePropagation();
  };
  // Keys the page gets first, judged once the page has had the key: after its listeners on
  // the window too, since a listener added while the key passes the window on its way down
  // runs last when it bubbles up there again.
  const afterPage = (e: KeyboardEvent) => {
    if (!e.isTrusted || e.defaultPrevented) return;
    const name = afterPageKey(chord(e));
    if (name) {
      e.preventDefault();
      post("key", { k: name });
      return;
    }
    const wk = windowKey(e, true);
    if (wk) {
      e.preventDefault();
      post("winKey", { k: wk });
    }
  };
  if (!popup) {
    window.addEventListener(
      "keydown",
      (e) => {
        if (!e.isTrusted) return;
        window.addEventListener("keydown", afterPage, { once: true });
        if (e.key === "Enter" || e.key === " ") post("gesture");
        const name = browserKey(chord(e));
        if (name) {
          post("key", { k: name });
          stop(e);
          return;
        }
        const wk = windowKey(e, false);
        if (wk) {
          post("winKey", { k: wk });
          stop(e);
        }
      },
      true,
    );
    window.addEventListener("pointerdown", (e) => {
      if (e.isTrusted) post("focus");
    }, true);
  } else {
    const close = window.close.bind(window);
    window.addEventListener("keydown", (e) => {
      if (!e.isTrusted) return;
      if (e.key === "Enter" || e.key === " ") post("gesture");
      // Mod+W as a tab's close key reads it: Meta on a Mac, Control elsewhere.
      const mod = /Mac/.test(navigator.platform) ? e.metaKey : e.ctrlKey;
      if (mod && e.code === "KeyW" && !e.shiftKey && !e.altKey) {
        e.preventDefault();
        post("close", { href: location.href });
        close();
      }
    }, true);
    window.addEventListener("pointerdown", (e) => {
      if (e.isTrusted) post("gesture");
    }, true);
  }

  // The dictation shortcut.
  const MODS: Record<string, string> = {
    ControlLeft: "Control", ControlRight: "Control", AltLeft: "Alt", AltRight: "Alt",
    ShiftLeft: "Shift", ShiftRight: "Shift", MetaLeft: "Meta", MetaRight: "Meta",
  };
  const report = (e: KeyboardEvent, kind: "down" | "up", code: string, key: string, letter = false) =>
    post("dictation", {
      e: kind, code, key, letter,
      ctrl: e.ctrlKey, alt: e.altKey, shift: e.shiftKey, meta: e.metaKey, repeat: e.repeat,
    });
  const held = (hk: NonNullable<Hotkey>, e: KeyboardEvent) =>
    (hk.ctrl && e.ctrlKey) || (hk.alt && e.altKey) || (hk.shift && e.shiftKey) || (hk.meta && e.metaKey);
  const isMod = (hk: NonNullable<Hotkey>, name: string | undefined) =>
    (name === "Control" && hk.ctrl) || (name === "Alt" && hk.alt) || (name === "Shift" && hk.shift) || (name === "Meta" && hk.meta);
  const dictationKey = (e: KeyboardEvent, down: boolean) => {
    const hk = HK;
    if (!hk || !e.isTrusted || e.isComposing) return;
    const mod = MODS[e.code];
    if (down && hk.esc && e.key === "Escape") {
      stop(e);
      report(e, "down", e.code, "Escape");
      return;
    }
    if (hk.kind === "key") {
      const exact = e.ctrlKey === hk.ctrl && e.altKey === hk.alt && e.shiftKey === hk.shift && e.metaKey === hk.meta;
      if (down && e.code === hk.code && exact) {
        const altOnly = hk.alt && !hk.ctrl && !hk.shift && !hk.meta;
        // The layout types a Latin character with it: the page gets the key (typing wins), and
        // the report says so without naming the key or what was typed.
        if (altOnly && [...e.key].length === 1 && e.key.codePointAt(0)! > 127 && /\p{Script=Latin}/u.test(e.key)) {
          report(e, "down", "", "", true);
          return;
        }
        // A held shortcut stays the interface's: its repeats are kept from the page too, but
        // only the first press is reported.
        stop(e);
        if (!e.repeat) report(e, "down", e.code, "");
      } else if (!down && (e.code === hk.code || isMod(hk, mod))) {
        report(e, "up", e.code, mod ?? "");
      }
      return;
    }
    if (!down) {
      if (isMod(hk, mod)) report(e, "up", e.code, mod ?? "");
    } else if (isMod(hk, mod) || held(hk, e)) report(e, "down", mod ? e.code : "", mod ?? "");
  };
  window.addEventListener("keydown", (e) => dictationKey(e, true), true);
  window.addEventListener("keyup", (e) => dictationKey(e, false), true);
  window.addEventListener("blur", () => {
    if (HK) post("dictation", { e: "blur" });
  });

  // The page's icon.
  let lastIcon: string | null = null;
  const iconScore = (l: HTMLLinkElement) => {
    const type = (l.type || "").toLowerCase();
    if (type.includes("svg") || l.href.endsWith(".svg")) return 64;
    const m = /^(\d+)x\d+/i.exec(l.getAttribute("sizes") || "");
    const size = m ? Number(m[1]) : 16;
    return size > 64 ? 64 - (size - 64) / 16 : size;
  };
  const checkIcon = () => {
    if (popup) return;
    let best: HTMLLinkElement | null = null;
    let bestScore = -Infinity;
    for (const l of Array.from(document.querySelectorAll<HTMLLinkElement>("link[rel]"))) {
      const rel = l.rel.toLowerCase();
      if (!(rel.split(/\s+/).includes("icon") || rel === "apple-touch-icon")) continue;
      const s = iconScore(l);
      if (s > bestScore) {
        best = l;
        bestScore = s;
      }
    }
    const href = best ? best.href : "";
    if (href !== lastIcon) {
      lastIcon = href;
      post("icon", { href });
    }
  };
  document.addEventListener("DOMContentLoaded", () => {
    checkIcon();
    if (document.head)
      new MutationObserver(checkIcon).observe(document.head, { childList: true, subtree: true, attributes: true, attributeFilter: ["href", "rel"] });
  });

  // Links out of the tab's scope, and to other applications.
  const inScope = (href: string): boolean => {
    if (!scope) return true;
    let u: URL;
    try {
      u = new URL(href);
    } catch {
      return true;
    }
    if (u.protocol !== "http:" && u.protocol !== "https:") return true;
    const strip = (s: string) => s.replace(/\/$/, "");
    if ((scope.also ?? []).some((o) => strip(o) === u.origin)) return true;
    if (strip(scope.origin) !== u.origin) return false;
    return !scope.pathPrefix || u.pathname.startsWith(scope.pathPrefix);
  };
  const linkOf = (e: MouseEvent) => (e.composedPath()[0] as Element | undefined)?.closest?.("a[href]") as HTMLAnchorElement | null;
  // A link out of the scope is judged once the page had the click, after its listeners on the
  // window too (added while the click passes the window on its way down, it runs last there
  // on the way up): a link the page handles itself (a router's) stays the page's.
  const outOfScope = (e: MouseEvent) => {
    if (!e.isTrusted || e.button !== 0 || e.defaultPrevented) return;
    const a = linkOf(e);
    if (!a) return;
    const href = a.href;
    if (!/^(https?|javascript|about|blob|data):/i.test(href) || inScope(href)) return;
    e.preventDefault();
    post("outLink", { url: href });
  };
  if (!popup)
    window.addEventListener("click", (e) => {
      if (!e.isTrusted || e.button !== 0) return;
      const a = linkOf(e);
      if (!a) return;
      const href = a.href;
      if (!WEB_SCHEME.test(href)) {
        post("appLink", { url: href.slice(0, 8192) });
        return;
      }
      if (!scope) return;
      // Added anew, so that it is the last one (one left by a click the page stopped is not).
      window.removeEventListener("click", outOfScope);
      window.addEventListener("click", outOfScope, { once: true });
    }, true);

  // Unsent text.
  const NOT_TEXT = new Set(["button", "submit", "reset", "checkbox", "radio", "range", "color", "file", "image", "hidden"]);
  function editable(e: Event): boolean {
    const t = (e.composedPath?.()[0] ?? e.target ?? document.activeElement) as HTMLElement | null;
    if (!t || !(t instanceof HTMLElement)) return false;
    if (t.isContentEditable || t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement) return true;
    return t instanceof HTMLInputElement && !NOT_TEXT.has((t.type || "").toLowerCase());
  }
  const noted: HTMLElement[] = [];
  let edits = false;
  const holdsText = (el: HTMLElement) => {
    if (!el.isConnected) return false;
    if (el instanceof HTMLSelectElement) return true;
    if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) return el.value !== "";
    return (el.textContent ?? "").trim() !== "";
  };
  const setEdits = (on: boolean) => {
    if (on !== edits) {
      edits = on;
      post("edits", { on });
    }
  };
  const note = (e: Event, trusted: boolean) => {
    if (popup || (trusted && !e.isTrusted) || (trusted && !editable(e))) return;
    const el = (e.composedPath()[0] ?? e.target) as HTMLElement;
    if (!(el instanceof HTMLElement)) return;
    const i = noted.indexOf(el);
    if (i >= 0) noted.splice(i, 1);
    noted.push(el);
    if (noted.length > 50) noted.shift();
    setEdits(noted.some(holdsText));
  };
  window.addEventListener("input", (e) => note(e, true), true);
  window.addEventListener("change", (e) => note(e, true), true);
  window.addEventListener("kivoagentedit", (e) => note(e, false), true);
  window.addEventListener("submit", (e) => {
    if (popup) return;
    noted.length = 0;
    setEdits(false);
    const form = e.target as HTMLFormElement;
    const submitter = (e as SubmitEvent).submitter as HTMLButtonElement | HTMLInputElement | null;
    const method = submitter?.getAttribute("formmethod") || form?.getAttribute?.("method") || "";
    if (method.toLowerCase() === "post") post("post");
  }, true);

  // The focused editable target, for dictation; no text of the page beyond one character.
  const dictationTarget = () => {
    let el = document.activeElement as HTMLElement | null;
    while (el?.shadowRoot?.activeElement) el = el.shadowRoot.activeElement as HTMLElement;
    if (!el || el === document.body) return { editable: false };
    if (el instanceof HTMLIFrameElement || el.tagName === "FRAME") return { editable: true, prev: "", frame: true };
    const TEXT = new Set(["text", "search", "url", "email", "tel", ""]);
    if (el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && TEXT.has(el.type.toLowerCase()))) {
      if (el.readOnly || el.disabled) return { editable: false };
      // Fields without a caret position (email, say) count from the end of their value.
      const at = el.selectionStart ?? el.value.length;
      return { editable: true, prev: at > 0 ? Array.from(el.value.slice(0, at)).slice(-1).join("") : "" };
    }
    if (el.isContentEditable) {
      // The text from the editor's start up to the caret, so a caret at the start of a later
      // paragraph still sees the character the paragraph before ends with.
      const sel = getSelection();
      const node = sel?.anchorNode;
      if (node && el.contains(node)) {
        try {
          const range = document.createRange();
          range.setStart(el, 0);
          range.setEnd(node, sel!.anchorOffset);
          return { editable: true, prev: Array.from(range.toString()).slice(-1).join("") };
        } catch {
          return { editable: true, prev: "" };
        }
      }
      return { editable: true, prev: "" };
    }
    return { editable: false };
  };

  // The shortcut is given by the host after every hello; anything without a kind clears it.
  const setDictationKey = (a: Record<string, unknown>) => {
    HK = a && typeof a.kind === "string" && a.kind ? (a as unknown as Hotkey) : null;
    return { ok: true };
  };

  // Host calls. The agent page script lives once per document, in the top frame: the host
  // puts it in front of this script, which leaves its API object as `KIVO_AGENT`.
  const agentApi: AgentApi | null = typeof KIVO_AGENT === "object" && KIVO_AGENT ? KIVO_AGENT : null;
  const ops: Record<string, (args: Record<string, unknown>) => unknown> = popup
    ? {
        dictationKey: setDictationKey,
        dictationTarget,
      }
    : {
        dictationKey: setDictationKey,
        dictationTarget,
        windowKeys: (a) => {
          WK = Array.isArray(a) ? (a as WindowKey[]) : [];
          return { ok: true };
        },
        // Only where the host put the agent page script in: elsewhere "agent" is an
        // operation like any other the page does not have.
        ...(agentApi
          ? {
              agent: (a: Record<string, unknown>) =>
                agentApi.call(String(a.op), (a.args ?? {}) as Record<string, unknown>),
            }
          : {}),
        ...devOps,
      };
  const hasOp = (name: string) => Object.prototype.hasOwnProperty.call(ops, name);
  const agent = function (nonce: unknown, id: unknown, op: unknown, args: unknown): string {
    if (nonce !== NONCE) return "denied";
    queueMicrotask(async () => {
      try {
        const fn = hasOp(String(op)) ? ops[String(op)] : null;
        if (!fn) throw new Error(`unknown action ${String(op)}`);
        const value = await fn((args ?? {}) as Record<string, unknown>);
        post("res", { id, ok: true, value: value === undefined ? null : value });
      } catch (err) {
        post("res", { id, ok: false, error: err instanceof Error ? err.message : String(err) });
      }
    });
    return "queued";
  };
  Object.defineProperty(w, "__kivoagent", { value: Object.freeze(agent), writable: false, configurable: false });

  // A new document, and one shown again from the back-forward cache, says hello: the host
  // answers with the dictation shortcut (and, in a tab's own page, the window keys,
  // emulation and routes).
  post("dictationHello", { popup });
  window.addEventListener("pageshow", (e) => {
    if (e.persisted) post("dictationHello", { popup });
  });
})();

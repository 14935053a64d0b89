// Runs in the page's own script world of a tab's top frame, at document start, before any
// script of the page. It holds no secret: what it reports reaches the tab's helper (in the
// application's own script world) as DOM events whose details are page data, and the
// helper never takes them for a user's gesture or a key; the one answer it passes on, to an
// evaluation, goes out marked as the page's, and the host lets it end nothing else.
//
// It also runs an agent's expression in the page's global scope, where the page's own
// values are: `__kivoagent` takes the tab's nonce (anything else is "denied"), the call's id,
// the operation and its arguments. "eval" runs the expression's text through the page's own
// eval; "evalThunk" runs a thunk the engine compiled as part of the call (so the page's
// content policy has no say in it). It answers "queued", runs the expression under the
// password guard when one is asked for, and hands the written value to the helper as the
// call's answer. Every other operation is the helper's, in the application's own world.

import { PERM_EVENT, RELAY_EVENT } from "./relay";
import { watchNetwork } from "./netwatch";
import { installDevWorld } from "./devworld";
import { NONCE_TEXT, PASSKEYS_TEXT } from "./pageworldPlaces";

// Taken before any script of the page runs, which could replace them later.
const tagOf = Object.prototype.toString;
const applyFn = Reflect.apply;

/** An error object, also one made in another frame's realm (where `instanceof Error` is false). */
function isError(v: unknown): v is Error {
  return v instanceof Error || applyFn(tagOf, v, []) === "[object Error]";
}

const EVAL_TEXT_MAX = 100_000;

type Guard = {
  run(fn: () => unknown): { value: unknown; finish(text: string): void };
  refusal(): string | undefined;
};

(() => {
  const w = window as unknown as Record<string, unknown>;
  if (w.__kivoPageWorld) return;
  Object.defineProperty(w, "__kivoPageWorld", { value: true });
  if (window.top !== window) {
    subFrame();
    return;
  }

  const stringify = JSON.stringify;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const NativeCustomEvent = CustomEvent;
  const apply = Reflect.apply;
  // The page's own evaluation, taken before any script of the page could replace it.
  const pageEval = window.eval;
  const doc = document;

  // What this script replaces still reads as the engine's own (through the password guard,
  // which runs first, answers for the replacements it is told of and gives them the native's
  // name and length; without a guard this script gives them those itself).
  const guardDisguise = (w.__kivopw as { disguise?(r: unknown, n: unknown): void } | undefined)?.disguise;
  const disguise = <T extends object>(replacement: T, native: unknown): T => {
    try {
      if (typeof guardDisguise === "function") {
        guardDisguise(replacement, native);
        return replacement;
      }
      Object.defineProperty(replacement, "name", { value: (native as { name?: string }).name });
      Object.defineProperty(replacement, "length", { value: (native as { length?: number }).length });
    } catch {
      // Cosmetic only.
    }
    return replacement;
  };

  const relayText = (text: string) => {
    try {
      apply(dispatch, doc, [new NativeCustomEvent(RELAY_EVENT, { detail: text })]);
    } catch {
      // A report that cannot be handed over is dropped.
    }
  };
  const relay = (detail: Record<string, unknown>) => {
    try {
      relayText(apply(stringify, JSON, [detail]));
    } catch {
      // A report that cannot be made is dropped.
    }
  };

  // Console capture: the helper shapes, cuts and rates the lines.
  let depth = 0;
  const text = (v: unknown): string => {
    if (typeof v === "string") return v;
    if (isError(v)) return `${v.name}: ${v.message}`;
    try {
      const s = apply(stringify, JSON, [v]);
      return s === undefined ? String(v) : s;
    } catch {
      return String(v);
    }
  };
  const stackOf = (skip: number): string => {
    const s = new Error().stack ?? "";
    return s.split("\n").slice(skip).join("\n");
  };
  const con = console as unknown as Record<string, (...a: unknown[]) => void>;
  for (const level of ["log", "info", "warn", "error", "debug", "trace"]) {
    const orig = con[level];
    if (typeof orig !== "function") continue;
    con[level] = disguise(function (this: unknown, ...args: unknown[]) {
      if (depth === 0) {
        depth++;
        try {
          const withStack = level === "error" || level === "warn" || level === "trace";
          const err = args.find((a) => a instanceof Error) as Error | undefined;
          const line = level === "trace" && args.length === 0 ? "console.trace()" : args.map(text).join(" ");
          relay({
            k: "console",
            level: level === "trace" ? "log" : level,
            text: line,
            // Only these levels carry a stack; an error given to one of them brings its own.
            stack: withStack ? (err?.stack ?? stackOf(2)) : null,
          });
        } finally {
          depth--;
        }
      }
      return apply(orig, this, args);
    }, orig);
  }
  const assert = con.assert;
  if (typeof assert === "function") {
    con.assert = disguise(function (this: unknown, cond?: unknown, ...args: unknown[]) {
      if (!cond && depth === 0)
        relay({ k: "console", level: "error", text: ["Assertion failed:", ...args.map(text)].join(" "), stack: stackOf(2) });
      return apply(assert, this, [cond, ...args]);
    }, assert);
  }
  window.addEventListener("error", (e) => {
    if (!e.message && !e.error) return;
    if (e.message === "Script error." && !e.filename) {
      const reason = (w.__kivopw as Guard | undefined)?.refusal?.();
      if (reason) {
        relay({ k: "console", level: "error", text: `Uncaught Error: ${reason} (kivo refused it: an agent’s script)`, stack: null });
        return;
      }
    }
    let line = e.message || text(e.error);
    const where = e.filename ? `${e.filename}:${e.lineno}${e.colno ? `:${e.colno}` : ""}` : "";
    if (where) line += ` (${where})`;
    relay({ k: "console", level: "error", text: line, stack: (e.error as Error | undefined)?.stack ?? (where || null) });
  });
  window.addEventListener("unhandledrejection", (e) => {
    const reason = e.reason as { stack?: string } | undefined;
    relay({ k: "console", level: "error", text: `Unhandled rejection: ${text(e.reason)}`, stack: reason?.stack ?? null });
  });

  // The page's requests, for the tab's network log, and the developer settings they follow.
  installDevWorld(disguise);
  // Each record goes to the helper as it is made, so the log holds every request the page
  // made before an answer that follows it.
  watchNetwork((record) => relayText('{"k":"net","r":' + record + "}"));

  // Same-document navigations: the helper asks the engine for the address.
  for (const name of ["pushState", "replaceState"] as const) {
    const orig = history[name];
    history[name] = disguise(function (this: History, ...args: Parameters<History["pushState"]>) {
      const r = apply(orig, this, args);
      relay({ k: "nav" });
      return r;
    }, orig);
  }

  // Before-unload handlers added to the window itself, and the onbeforeunload property.
  const listeners = new Set<unknown>();
  let property = false;
  let reported = false;
  const unloadChanged = () => {
    const on = listeners.size > 0 || property;
    if (on !== reported) {
      reported = on;
      relay({ k: "unload", on });
    }
  };
  const add = window.addEventListener;
  const remove = window.removeEventListener;
  window.addEventListener = disguise(function (this: unknown, ...args: Parameters<Window["addEventListener"]>) {
    if (this === window && args[0] === "beforeunload" && args[1]) {
      listeners.add(args[1]);
      unloadChanged();
    }
    return apply(add, this, args);
  }, add) as Window["addEventListener"];
  window.removeEventListener = disguise(function (this: unknown, ...args: Parameters<Window["removeEventListener"]>) {
    if (this === window && args[0] === "beforeunload" && listeners.delete(args[1])) unloadChanged();
    return apply(remove, this, args);
  }, remove) as Window["removeEventListener"];
  const desc = Object.getOwnPropertyDescriptor(window, "onbeforeunload");
  if (desc?.set && desc.get) {
    const { get, set } = desc;
    Object.defineProperty(window, "onbeforeunload", {
      configurable: true,
      enumerable: desc.enumerable,
      get() {
        return apply(get, this, []);
      },
      set(v: unknown) {
        apply(set, this, [v]);
        property = typeof v === "function";
        unloadChanged();
      },
    });
  }

  // Passkey and security-key requests the page makes, watched only when the host asks for it:
  // a failure is reported, and the page gets the failure unchanged.
  const watchPasskeys = PASSKEYS_TEXT === "observe";
  const credentials = watchPasskeys ? (navigator.credentials as CredentialsContainer | undefined) : undefined;
  if (credentials) {
    for (const op of ["get", "create"] as const) {
      const native = credentials[op];
      if (typeof native !== "function") continue;
      const wrapped = disguise(function (this: unknown, ...args: unknown[]) {
        const options = args[0] as { publicKey?: unknown; mediation?: unknown } | undefined;
        const result = apply(native, this, args) as Promise<unknown>;
        if (!options || typeof options !== "object" || !("publicKey" in options)) return result;
        // A conditional request (the autofill offer) fails quietly by design: nothing to tell.
        if (options.mediation === "conditional") return result;
        return result.then(undefined, (e: unknown) => {
          // A rejection without a name of its own is reported as the plain "Error".
          const name = e && typeof e === "object" && "name" in e ? String((e as { name: unknown }).name) : "";
          relay({ k: "passkey", op, err: (name || "Error").slice(0, 40) });
          throw e;
        });
      }, native);
      try {
        Object.defineProperty(credentials, op, { value: wrapped, configurable: true, writable: true });
      } catch {
        // A container that cannot be changed is left as it is.
      }
    }
  }

  // No passkey request completes in this view, so a page asking what it may offer hears
  // "nothing" and keeps its password form instead of showing a passkey button that fails.
  const credentialClass = watchPasskeys ? (w.PublicKeyCredential as { getClientCapabilities?: unknown } | undefined) : undefined;
  if (credentialClass && typeof credentialClass.getClientCapabilities === "function") {
    const nativeCaps = credentialClass.getClientCapabilities;
    const caps = disguise(function () {
      return Promise.resolve({
        passkeyPlatformAuthenticator: false,
        userVerifyingPlatformAuthenticator: false,
        hybridTransport: false,
        conditionalGet: false,
        conditionalCreate: false,
        conditionalMediation: false,
      });
    }, nativeCaps);
    try {
      Object.defineProperty(credentialClass, "getClientCapabilities", { value: caps, configurable: true, writable: true });
    } catch {
      // A class that cannot be changed is left as it is.
    }
  }

  // A pop-up (a sign-in or payment window sharing its tab's channel) that closes itself says
  // so first, so that the host closes the one that asked.
  if (window.opener) {
    const close = window.close;
    window.close = disguise(function (this: unknown) {
      relay({ k: "close" });
      return apply(close, this === undefined ? window : this, []);
    }, close);
  }

  // The page's own navigations to addresses other applications handle.
  const open = window.open;
  window.open = disguise(function (this: unknown, ...args: Parameters<Window["open"]>) {
    const url = args[0];
    if (url !== undefined && url !== null && String(url) !== "") {
      try {
        relay({ k: "appNav", url: new URL(String(url), location.href).href });
      } catch {
        // Not an address.
      }
    }
    return apply(open, this, args);
  }, open) as Window["open"];
  // The engine's navigation API, where it has one, tells each navigation of this document.
  const nav = (window as { navigation?: EventTarget }).navigation;
  if (nav && typeof nav.addEventListener === "function") {
    nav.addEventListener("navigate", (e: Event) => {
      const url = (e as Event & { destination?: { url?: unknown } }).destination?.url;
      if (typeof url === "string" && url !== "") relay({ k: "appNav", url });
    });
  }

  // An agent's expression, as a thunk the application's own script compiled: nothing the page
  // redefined takes part in compiling or guarding it.
  // The agent reads the value as text: JSON where it can be written so, "undefined" for
  // undefined, else the value's own text form, and never more than 100,000 characters.
  const written = (value: unknown): string => {
    if (value === undefined) return "undefined";
    let out: unknown;
    try {
      out = apply(stringify, JSON, [value]);
    } catch {
      out = undefined;
    }
    if (typeof out !== "string") {
      try {
        out = String(value);
      } catch {
        out = "";
      }
    }
    const t = out as string;
    if (t.length <= EVAL_TEXT_MAX) return t;
    const cut = t.charCodeAt(EVAL_TEXT_MAX - 1) >= 0xd800 && t.charCodeAt(EVAL_TEXT_MAX - 1) <= 0xdbff ? EVAL_TEXT_MAX - 1 : EVAL_TEXT_MAX;
    return t.slice(0, cut) + "…";
  };
  const evaluated = async (thunk: () => unknown, guard: boolean): Promise<unknown> => {
    if (!guard) return await thunk();
    const pw = w.__kivopw as Guard | undefined;
    if (!pw) throw new Error("this page has no password guard yet (it loaded before kivo added it) — reload the tab, then eval again");
    const run = pw.run(thunk);
    const value = await run.value;
    let shown = "";
    try {
      shown = apply(stringify, JSON, [value]) ?? "";
    } catch {
      shown = "";
    }
    run.finish(shown);
    return value;
  };
  const queueTask = queueMicrotask;
  const EVAL_SOURCE = "\n//# sourceURL=kivo-agent-eval";
  const NONCE = NONCE_TEXT;
  const agent = (nonce: unknown, id: unknown, op: unknown, args: unknown): string => {
    if (nonce !== NONCE) return "denied";
    const c = args && typeof args === "object" ? (args as { thunk?: unknown; expression?: unknown; guard?: unknown }) : {};
    // "eval" hands the expression's text to the page's own eval: that runs statements too, as
    // an indirect eval in the global scope, and the page's content policy may refuse it with
    // the engine's "Refused to evaluate" words. "evalThunk" runs the thunk the engine compiled.
    // The text runs marked as the agent's (its source name), as a compiled thunk is, so that
    // the password guard tells the agent's code from the page's.
    const text = c.expression;
    const thunk = op === "eval" ? (typeof text === "string" ? () => pageEval(text + EVAL_SOURCE) : undefined) : c.thunk;
    const guard = c.guard === true;
    queueTask(async () => {
      let answer: Record<string, unknown>;
      try {
        if (op !== "eval" && op !== "evalThunk") throw new Error(`unknown action ${String(op)}`);
        if (typeof thunk !== "function") throw new Error("no expression");
        answer = { k: "res", id, ok: true, value: written(await evaluated(thunk as () => unknown, guard)) };
      } catch (e) {
        let error = "failed";
        try {
          error = isError(e) ? String(e.message) : String(e);
        } catch {
          // A thrown value that cannot be written says only that the expression failed.
        }
        answer = { k: "res", id, ok: false, error };
      }
      relay(answer);
    });
    return "queued";
  };
  // Bound, so that the page reads no source of it.
  const entry = apply(Function.prototype.bind, agent, [null]) as typeof agent;
  Object.defineProperty(w, "__kivoagent", { value: Object.freeze(entry), writable: false, configurable: false });
})();

// In a sub-frame: just before the frame asks for the camera or the microphone, tell the
// frame script which of them; the host files the hint under this frame's own address.
function subFrame() {
  const md = window.MediaDevices?.prototype;
  const orig = md?.getUserMedia;
  if (!md || typeof orig !== "function") return;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const NativeCustomEvent = CustomEvent;
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const doc = document;
  const replacement = {
    getUserMedia(this: MediaDevices, constraints?: MediaStreamConstraints) {
      try {
        const kinds: string[] = [];
        if (constraints?.audio) kinds.push("microphone");
        if (constraints?.video) kinds.push("camera");
        apply(dispatch, doc, [new NativeCustomEvent(PERM_EVENT, { detail: apply(stringify, JSON, [kinds]) })]);
      } catch {
        // The hint is best effort.
      }
      return apply(orig, this, [constraints]);
    },
  }.getUserMedia;
  Object.defineProperty(md, "getUserMedia", { value: replacement, writable: false, configurable: false });
}

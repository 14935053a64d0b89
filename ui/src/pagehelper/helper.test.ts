import { afterAll, beforeAll, describe, expect, it } from "vitest";

// The helper runs once per document, at its start; here it runs once over a page whose
// channel records every message. The host fills the nonce in; unfilled, it is the
// placeholder's own text. No agent page script was put in front of it.
const NONCE = "__KIVO_NONCE__";
const posts: Record<string, unknown>[] = [];
type HostCall = (nonce: unknown, id: unknown, op: unknown, args: unknown) => string;
const call = (...a: Parameters<HostCall>) => (window as unknown as { __kivoagent: HostCall }).__kivoagent(...a);

beforeAll(async () => {
  (window as unknown as Record<string, unknown>).webkit = {
    messageHandlers: { ipc: { postMessage: (text: string) => void posts.push(JSON.parse(text)) } },
  };
  await import("./helper");
  // The helper starts before the document is read; its icon watch begins once it has been.
  document.dispatchEvent(new Event("DOMContentLoaded"));
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 20));
const answer = async (id: string, op: string, args?: unknown) => {
  expect(call(NONCE, id, op, args)).toBe("queued");
  await settle();
  const res = posts.filter((p) => p.t === "res" && p.id === id);
  expect(res).toHaveLength(1);
  return res[0];
};

// A press as the user's keyboard makes it (a page's own events are never taken).
const press = (type: "keydown" | "keyup", init: KeyboardEventInit) => {
  const e = new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });
  Object.defineProperty(e, "isTrusted", { value: true });
  document.body.dispatchEvent(e);
  return e;
};

describe("the page helper's host calls", () => {
  it("a call with another nonce is denied and answers nothing", async () => {
    posts.length = 0;
    expect(call("not the nonce", "r0", "dictationKey", null)).toBe("denied");
    await settle();
    expect(posts).toEqual([]);
  });

  it.each([["agent"], ["noSuchThing"], ["toString"]])("without the agent page script, %s is an unknown action", async (op) => {
    const res = await answer(`r-${op}`, op, { op: "snapshot", args: {} });
    expect(res).toEqual({ n: NONCE, t: "res", id: `r-${op}`, ok: false, error: `unknown action ${op}` });
  });
});

describe("the page helper's dictation shortcut", () => {
  const dictation = () => posts.filter((p) => p.t === "dictation");
  beforeAll(async () => {
    const res = await answer("hk", "dictationKey", { kind: "key", code: "KeyZ", ctrl: false, alt: true, shift: false, meta: false });
    expect(res.ok).toBe(true);
  });

  it.each([
    // The layout types a Latin character with Alt+Z: the page gets it, and the report names
    // neither the key nor what was typed.
    ["a letter typed with it", { code: "KeyZ", key: "ž", altKey: true }, false, { code: "", key: "", letter: true }],
    ["a Latin capital typed with it", { code: "KeyZ", key: "Ž", altKey: true }, false, { code: "", key: "", letter: true }],
    ["a Latin numeral typed with it", { code: "KeyZ", key: "\u216B", altKey: true }, false, { code: "", key: "", letter: true }],
    // Not a Latin letter, or an ASCII one: the shortcut is the interface's.
    ["a plain press", { code: "KeyZ", key: "z", altKey: true }, true, { code: "KeyZ", key: "", letter: false }],
    ["a Greek letter", { code: "KeyZ", key: "ζ", altKey: true }, true, { code: "KeyZ", key: "", letter: false }],
    ["a symbol", { code: "KeyZ", key: "Ω", altKey: true }, true, { code: "KeyZ", key: "", letter: false }],
  ] as const)("%s", (_what, init, taken, want) => {
    posts.length = 0;
    const e = press("keydown", init);
    expect(e.defaultPrevented).toBe(taken);
    expect(dictation()).toEqual([
      { n: NONCE, t: "dictation", e: "down", ...want, ctrl: false, alt: true, shift: false, meta: false, repeat: false },
    ]);
  });

  it("a release of the shortcut's modifier names it", () => {
    posts.length = 0;
    press("keyup", { code: "AltLeft", key: "Alt" });
    expect(dictation()).toMatchObject([{ e: "up", code: "AltLeft", key: "Alt", letter: false }]);
  });
});

describe("the page helper's dictation shortcut with Shift", () => {
  const dictation = () => posts.filter((p) => p.t === "dictation");
  beforeAll(async () => {
    const res = await answer("hk-shift", "dictationKey", { kind: "key", code: "KeyZ", ctrl: false, alt: true, shift: true, meta: false });
    expect(res.ok).toBe(true);
  });
  afterAll(async () => {
    await answer("hk-off", "dictationKey", null);
  });

  it("is not an Alt-only shortcut: a Latin letter the layout types with it does not go to the page", () => {
    posts.length = 0;
    const e = press("keydown", { code: "KeyZ", key: "Ž", altKey: true, shiftKey: true });
    expect(e.defaultPrevented).toBe(true);
    expect(dictation()).toEqual([
      { n: NONCE, t: "dictation", e: "down", code: "KeyZ", key: "", letter: false, ctrl: false, alt: true, shift: true, meta: false, repeat: false },
    ]);
  });
});

describe("the page helper's links to other applications", () => {
  const relay = (detail: string) => document.dispatchEvent(new CustomEvent("kivo-page-report", { detail }));
  const sent = (t: string) => posts.filter((p) => p.t === t).map((p) => p.url);
  // The test page goes nowhere: its own listener keeps every click's navigation.
  const keep = (e: Event) => e.preventDefault();
  beforeAll(() => document.addEventListener("click", keep));
  afterAll(() => document.removeEventListener("click", keep));
  const click = (href: string) => {
    const a = document.createElement("a");
    a.href = href;
    document.body.append(a);
    const e = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 });
    Object.defineProperty(e, "isTrusted", { value: true });
    a.dispatchEvent(e);
    a.remove();
  };

  // The rule reads the address's beginning, letter case ignored, not its scheme.
  it.each([
    ["zoommtg://join?x=1", true],
    ["mailto:someone@site.example", true],
    ["https://site.example/", false],
    ["HTTP://site.example/", false],
    ["javascript:void(0)", false],
    ["about:blank", false],
    ["data:text/plain,x", false],
    ["database:rows", false],
    ["httpx://site.example/", false],
    ["blobstore://x", false],
  ] as const)("%s leads to another application: %s", (href, other) => {
    posts.length = 0;
    click(href);
    relay(JSON.stringify({ k: "appNav", url: href }));
    expect(sent("appLink")).toEqual(other ? [href] : []);
    expect(sent("appNav")).toEqual(other ? [href] : []);
  });
});

describe("the page helper's dictation target", () => {
  const target = async (html: string) => {
    document.body.innerHTML = html;
    (document.body.firstElementChild as HTMLElement).focus();
    const res = await answer(`t-${Math.random()}`, "dictationTarget");
    document.body.innerHTML = "";
    return res.value;
  };

  // The field's type is what the input element reports: an unknown or missing one is a text field.
  it.each([
    ['<input type="text" value="ab">', { editable: true, prev: "b" }],
    ['<input value="ab">', { editable: true, prev: "b" }],
    ['<input type="no-such-type" value="ab">', { editable: true, prev: "b" }],
    ['<input type="SEARCH" value="ab">', { editable: true, prev: "b" }],
    ['<input type="number" value="12">', { editable: false }],
    ['<input type="checkbox">', { editable: false }],
  ])("%s", async (html, want) => {
    expect(await target(html)).toEqual(want);
  });
});

describe("the page helper's site icon", () => {
  const SITE = "https://site.example";
  const lastIcon = () => posts.filter((p) => p.t === "icon").map((p) => p.href).at(-1);
  const icons = async (links: string) => {
    document.head.innerHTML = links;
    await settle();
    return lastIcon();
  };

  it.each([
    // An address that ends in ".svg" counts 64, above a 32 pixel picture.
    ["an SVG address", `<link rel="icon" sizes="32x32" href="/b.png"><link rel="icon" href="/a.svg">`, "/a.svg"],
    ["an SVG type", `<link rel="icon" sizes="32x32" href="/b.png"><link rel="icon" type="image/svg+xml" href="/a">`, "/a"],
    // With a query or a fragment after it the address no longer ends in ".svg": 16.
    ["an SVG address with a query", `<link rel="icon" sizes="32x32" href="/b.png"><link rel="icon" href="/a.svg?v=2">`, "/b.png"],
    ["an SVG address with a fragment", `<link rel="icon" href="/a.svg#f"><link rel="icon" sizes="32x32" href="/b.png">`, "/b.png"],
    // Above 64 pixels a picture scores less the larger it is (512 scores 36); equal scores keep the first.
    ["a large picture", `<link rel="icon" sizes="512x512" href="/big.png"><link rel="icon" sizes="48x48" href="/mid.png">`, "/mid.png"],
    ["equal scores", `<link rel="icon" href="/first.ico"><link rel="shortcut icon" href="/second.ico">`, "/first.ico"],
    ["no icon", `<meta name="theme-color" content="#fff">`, ""],
  ])("%s", async (_what, links, want) => {
    expect(await icons(links.replaceAll('href="/', `href="${SITE}/`))).toBe(want && SITE + want);
  });
});

describe("the page helper's window keys", () => {
  const key = (code: string, k: string, mods: { ctrl?: boolean; alt?: boolean; shift?: boolean; meta?: boolean }, soft: boolean) => ({
    code,
    ctrl: !!mods.ctrl,
    alt: !!mods.alt,
    shift: !!mods.shift,
    meta: !!mods.meta,
    k,
    soft,
  });
  const winKeys = () => posts.filter((p) => p.t === "winKey").map((p) => p.k);
  // The page's own listener: it records what it saw and, when asked, keeps the key for itself.
  const seen: string[] = [];
  let pageTakes = false;
  const listener = (e: KeyboardEvent) => {
    seen.push(e.code);
    if (pageTakes) e.preventDefault();
  };
  beforeAll(async () => {
    document.body.addEventListener("keydown", listener);
    const res = await answer("wk", "windowKeys", [
      key("KeyJ", "meta-hard", { meta: true }, false),
      key("KeyJ", "control-hard", { ctrl: true }, false),
      key("KeyM", "meta-soft", { meta: true }, true),
      // Not a window key (the back end refuses such a table); the helper never takes it either.
      key("KeyN", "neither", { alt: true, shift: true }, false),
    ]);
    expect(res.ok).toBe(true);
  });

  it.each([
    // Taken before the page: Meta alone as Control alone, each by its exact entry.
    ["Meta alone, taken first", { code: "KeyJ", metaKey: true }, false, ["meta-hard"], []],
    ["Control alone, taken first", { code: "KeyJ", ctrlKey: true }, false, ["control-hard"], []],
    ["both held, no entry", { code: "KeyJ", ctrlKey: true, metaKey: true }, false, [], ["KeyJ"]],
    ["AltGraph held", { code: "KeyJ", metaKey: true, altGraph: true }, false, [], ["KeyJ"]],
    ["neither Control nor Meta", { code: "KeyN", altKey: true, shiftKey: true }, false, [], ["KeyN"]],
    // Soft: the page sees it first and keeps it when it prevents the default.
    ["Meta alone, soft, left by the page", { code: "KeyM", metaKey: true }, false, ["meta-soft"], ["KeyM"]],
    ["Meta alone, soft, kept by the page", { code: "KeyM", metaKey: true }, true, [], ["KeyM"]],
  ] as const)("%s", (_what, init, takes, want, pageSaw) => {
    posts.length = 0;
    seen.length = 0;
    pageTakes = takes;
    const { altGraph, ...rest } = init as KeyboardEventInit & { altGraph?: boolean };
    const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...rest });
    Object.defineProperty(e, "isTrusted", { value: true });
    // The test document's events know no AltGraph state of their own.
    if (altGraph) Object.defineProperty(e, "getModifierState", { value: (m: string) => m === "AltGraph" });
    document.body.dispatchEvent(e);
    expect(winKeys()).toEqual(want);
    expect(seen).toEqual(pageSaw);
    expect(e.defaultPrevented).toBe(want.length > 0 || takes);
  });
});

describe("the page helper's network records", () => {
  const relay = (detail: string) => document.dispatchEvent(new CustomEvent("kivo-page-report", { detail }));
  const nets = () => posts.filter((p) => p.t === "net");

  it("posts each record the page's world hands over as a net message of its own, in its kind's order, nulls kept", () => {
    posts.length = 0;
    relay(JSON.stringify({ k: "net", r: { size: null, phase: "end", rid: "abc123-1", status: 200, error: null, ms: 3, left: false, junk: 1 } }));
    relay(JSON.stringify({ k: "net", r: { rid: "abc123-r1", phase: "res", url: "http://h/p", kind: "beacon", method: "GET", size: null, status: null } }));
    // Not a record: nothing goes.
    relay(JSON.stringify({ k: "net", r: [1] }));
    relay(JSON.stringify({ k: "net", r: { phase: "end" } }));
    const got = nets();
    expect(got).toHaveLength(2);
    expect(Object.keys(got[0])).toEqual(["n", "t", "rid", "phase", "status", "ms", "error", "size", "left"]);
    expect(got[0]).toMatchObject({ status: 200, error: null, size: null, left: false });
    expect(Object.keys(got[1])).toEqual(["n", "t", "rid", "phase", "kind", "method", "url", "size", "status"]);
    expect(got[1]).toMatchObject({ kind: "beacon", size: null, status: null });
  });
});

describe("the page helper's console lines", () => {
  const relay = (detail: string) => document.dispatchEvent(new CustomEvent("kivo-page-report", { detail }));
  const lines = () => posts.filter((p) => p.t === "console");
  const frame = "    at go (https://site.example/app.js:12:5)";
  const long = `Error: deep\n${frame}\n${"x".repeat(4100)}`;

  it.each([
    // Only the stack's non-empty lines are sent; the bound applies to what is kept.
    ["a stack with blank lines", `Error: boom\n\n${frame}\n   \n`, `Error: boom\n${frame}`, "https://site.example/app.js:12:5"],
    ["a stack past the bound", long, long.slice(0, 4000) + "…", "https://site.example/app.js:12:5"],
    ["a stack of blank lines", "\n\n", null, null],
    ["no stack", null, null, null],
  ] as const)("%s", (_what, stack, sent, source) => {
    posts.length = 0;
    relay(JSON.stringify({ k: "console", level: "error", text: "boom", stack }));
    expect(lines()).toEqual([{ n: NONCE, t: "console", level: "error", text: "boom", stack: sent, source }]);
  });
});

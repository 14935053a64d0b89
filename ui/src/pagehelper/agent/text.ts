// Text rules the agent page script shares: clipping, quoting, the normalised forms that
// fingerprints compare, and the outline diff. Pure functions, no DOM.

const WS = /[\s\u00a0]+/g;
// Characters some readers of an answer take as a line end or a record end, and the other
// controls: a page's text never carries them raw into an answer.
const BREAKS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f\u2028\u2029]/g;
// What in a page's text could read as a ref or a box of the outline's own making.
const MARKS = /\[(ref|box)=/gi;

// Line ends and separators written as \uXXXX (a tab, a line feed and a carriage return stay
// white space).
export function escapeBreaks(s: string): string {
  return s.replace(BREAKS, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
}

// White-space runs made one space, trimmed, and cut at n with "…"; line ends and separators
// other readers break lines at are escaped, and nothing reads as one of the outline's refs.
export function clip(s: unknown, n: number): string {
  if (s === null || s === undefined) return "";
  const t = escapeBreaks(String(s)).replace(WS, " ").trim().replace(MARKS, "[$1\\=");
  return t.length > n ? t.slice(0, n) + "…" : t;
}

// A value of the page's inside a state token ("[current=" value "]"): escaped as other page
// text is, with a backslash before each bracket and backslash, so what the page wrote can
// neither close the token nor open one of the outline's own.
export function tokenValue(s: unknown): string {
  if (s === null || s === undefined) return "";
  return clip(String(s).replace(/[\\[\]]/g, "\\$&"), Infinity);
}

// An address as it leaves the page: without the password its sign-in carried (the user name
// stays, as everywhere else the browser shows an address). A page opened with one resolves
// every relative link of its own with it.
export function withoutPassword(href: string): string {
  let u: URL;
  try {
    u = new URL(href);
  } catch {
    return href;
  }
  if (!u.password) return href;
  u.password = "";
  return u.href;
}

// An address as the page wrote it, kept as written unless it carries a password itself; then
// it goes out resolved against `base`, without the password.
export function writtenWithoutPassword(raw: string, base: string): string {
  let own: URL;
  try {
    own = new URL(raw, "http://base.invalid/");
  } catch {
    return raw;
  }
  if (!own.password) return raw;
  try {
    return withoutPassword(new URL(raw, base).href);
  } catch {
    own.password = "";
    return own.href;
  }
}

// A backslash is escaped as well as a quote: else a text ending in one ("x\\") would take the
// closing quote as its own, and what the page wrote after it would read as the outline's.
export function quote(s: string): string {
  return '"' + s.replace(/[\\"]/g, "\\$&") + '"';
}

// The forms a fingerprint compares: short digit runs (counters, times) do not tell items
// apart, long ones (an item's number) do.
export function fpName(s: string): string {
  return String(s ?? "")
    .toLowerCase()
    .replace(/\d+/g, (d) => (d.length <= 2 ? "#" : d))
    .replace(WS, " ")
    .trim()
    .slice(0, 60);
}

export function strictName(s: string): string {
  return String(s ?? "").toLowerCase().replace(WS, " ").trim().slice(0, 60);
}

export function rowSigOf(s: string): string {
  return String(s ?? "")
    .toLowerCase()
    .replace(/\d+/g, (d) => (d.length <= 2 ? "#" : d))
    .replace(WS, " ")
    .trim()
    .slice(0, 200);
}

function tokens(s: string): { ids: string[]; words: Set<string> } {
  const ids: string[] = [];
  const words = new Set<string>();
  for (const t of s.split(/[^a-z0-9\u00c0-\uffff]+/)) {
    if (!t) continue;
    if (/^\d+$/.test(t)) {
      if (t.length >= 3) ids.push(t);
    } else if (t.length >= 2) words.add(t);
  }
  ids.sort();
  return { ids, words };
}

// Whether two row signatures show the same item: the same long numbers, and most words shared.
export function sameRow(a: string, b: string): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  const x = tokens(a);
  const y = tokens(b);
  if (x.ids.join(" ") !== y.ids.join(" ")) return false;
  if (x.words.size === 0 || y.words.size === 0) return x.words.size === 0 && y.words.size === 0;
  let shared = 0;
  for (const w of x.words) if (y.words.has(w)) shared++;
  return shared / Math.min(x.words.size, y.words.size) >= 0.8;
}

// Lines that came and went, compared as a multiset: added first, removed after.
export function diffLines(prev: string[], next: string[]): string {
  const count = (lines: string[]) => {
    const m = new Map<string, number>();
    for (const l of lines) m.set(l, (m.get(l) ?? 0) + 1);
    return m;
  };
  const old = count(prev);
  const now = count(next);
  const out: string[] = [];
  const seenNew = new Map<string, number>();
  for (const l of next) {
    const c = (seenNew.get(l) ?? 0) + 1;
    seenNew.set(l, c);
    if (c > (old.get(l) ?? 0)) out.push("+ " + l);
  }
  const seenOld = new Map<string, number>();
  for (const l of prev) {
    const c = (seenOld.get(l) ?? 0) + 1;
    seenOld.set(l, c);
    if (c > (now.get(l) ?? 0)) out.push("- " + l);
  }
  return out.length ? out.join("\n") : "(no change)";
}

// Whether a key description ("Shift+a", "Meta+v", "+", "Control++") puts text into a field.
export function typesText(desc: unknown): boolean {
  if (typeof desc !== "string") return false;
  const d = desc.trim();
  let key: string;
  let mods: string;
  if (d.endsWith("++")) {
    key = "+";
    mods = d.slice(0, -2);
  } else if (d === "+") {
    key = "+";
    mods = "";
  } else {
    const i = d.lastIndexOf("+");
    key = i < 0 ? d : d.slice(i + 1);
    mods = i < 0 ? "" : d.slice(0, i);
  }
  const parts = mods
    .split("+")
    .map((m) => m.trim().toLowerCase())
    .filter((m) => m !== "");
  const command = parts.some((m) => ["meta", "cmd", "command", "⌘", "super"].includes(m));
  const control = parts.some((m) => ["control", "ctrl", "⌃"].includes(m));
  // The paste chord: Ctrl+V here, Command+V on a Mac; either one alone counts, so an agent cannot
  // paste into a password field by the other platform's chord.
  if ((command || control) && parts.length === 1) return key.toLowerCase() === "v";
  if (command || control) return false;
  return Array.from(key).length === 1 || key.toLowerCase() === "space";
}

// A query "/pattern/flags" as a case-blind regular expression, or null for plain text.
export function queryRegex(q: string): RegExp | null {
  const m = /^\/(.*)\/([a-z]*)$/s.exec(q);
  if (!m) return null;
  const flags = m[2].includes("i") ? m[2] : m[2] + "i";
  try {
    return new RegExp(m[1], flags);
  } catch (e) {
    throw new Error(`bad regex ${q}: ${e instanceof Error ? e.message : String(e)}`);
  }
}

// Nodes of same-origin frames come from another window: kinds are told by node type, never
// by `instanceof` of this window's classes.
export function shadowHost(n: Node): Element | null {
  return n.nodeType === 11 && (n as ShadowRoot).host ? (n as ShadowRoot).host : null;
}
export function isSlot(n: Node): n is HTMLSlotElement {
  return n.nodeType === 1 && (n as Element).tagName === "SLOT";
}

// Exact JSON for board files. Boards are shared with other programs, so a
// file that we read and write back without changing anything must come out
// as it went in: key order, numbers spelled "1.0" or "1e3", strings written
// with escapes such as "\/" or "\u00e9". Values are plain JavaScript values;
// the original spelling of a number or string token that differs from the
// canonical one (what JSON.stringify writes) is remembered beside its
// container in a WeakMap, together with the key order of objects whose keys
// JavaScript would reorder (integer-like keys). Writing uses a remembered
// spelling only while the value still equals what that spelling reads as.

/** Deepest nesting accepted; deeper input would exhaust the call stack. */
export const MAX_JSON_DEPTH = 512;

interface RawToken {
  raw: string;
  value: number | string;
}

const RAW = new WeakMap<object, Map<string, RawToken>>();
const ORDER = new WeakMap<object, string[]>();
const KEY_SPELLING = new WeakMap<object, Map<string, string>>();

export class JsonSyntaxError extends Error {}

const INTEGER_KEY = /^(?:0|[1-9]\d{0,9})$/;
const NUMBER_FORM = /^-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?$/;

function remember(container: object, key: string, raw: string, value: number | string): void {
  let map = RAW.get(container);
  if (!map) {
    map = new Map();
    RAW.set(container, map);
  }
  map.set(key, { raw, value });
}

export function setKey(target: Record<string, unknown>, key: string, value: unknown): void {
  if (key === "__proto__") {
    // An own property, as JSON.parse makes it: never the prototype.
    Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
  } else {
    target[key] = value;
  }
}

// Number tokens that String(value) may spell otherwise: an exponent, a
// fraction ending in 0, negative zero, sixteen or more digits (beyond what a
// double keeps exactly) and tiny fractions (written with an exponent). The
// pattern also finds such digits inside strings; that only costs the careful
// path, never a wrong answer.
const MAYBE_ODD_NUMBER = /[:,[]\s*(?:-?\d+(?:\.\d+)?[eE]|-?\d+\.\d*0(?!\d)|-0(?![.\d])|-?[\d.]{16,}|-?0\.000000)/;
const INTEGER_LIKE_KEY = /"(?:0|[1-9]\d*)"\s*:/;

/**
 * True when every token of the text is spelled the canonical way, so that the
 * engine's own parser gives the same values and nothing needs remembering.
 */
export function canonicalText(text: string): boolean {
  for (let k = text.indexOf("\\"); k >= 0; k = text.indexOf("\\", k + 2)) {
    const next = text.charCodeAt(k + 1);
    if (next === 47 || next === 117) return false; // "\/" and "\u…" are spelled otherwise by the writer
  }
  return !INTEGER_LIKE_KEY.test(text) && !MAYBE_ODD_NUMBER.test(text);
}

/** True when a parsed value nests deeper than the limit (checked without recursion). */
function tooDeep(value: unknown, limit: number): boolean {
  const stack: [unknown, number][] = [[value, 0]];
  while (stack.length > 0) {
    const [item, depth] = stack.pop()!;
    if (typeof item !== "object" || item === null) continue;
    if (depth >= limit) return true;
    if (Array.isArray(item)) {
      for (const child of item) if (typeof child === "object" && child !== null) stack.push([child, depth + 1]);
    } else {
      for (const key in item) {
        const child = (item as Record<string, unknown>)[key];
        if (typeof child === "object" && child !== null) stack.push([child, depth + 1]);
      }
    }
  }
  return false;
}

/** Parses JSON text into plain values, remembering non-canonical spellings. */
export function parseJsonExact(text: string): unknown {
  if (text.charCodeAt(0) !== 0xfeff && canonicalText(text)) {
    try {
      const value: unknown = JSON.parse(text);
      if (!tooDeep(value, MAX_JSON_DEPTH)) return value;
    } catch {
      // The careful parser below gives the failure its message.
    }
  }
  return parseCarefully(text);
}

function parseCarefully(text: string): unknown {
  let i = 0;
  const n = text.length;
  let nextBackslash = text.indexOf("\\");
  if (nextBackslash < 0) nextBackslash = n;

  const describe = (at: number): string =>
    at >= n ? "Unexpected end of JSON input" : `Unexpected token ${JSON.stringify(text[at])} at position ${at}`;
  const fail = (at: number): never => {
    throw new JsonSyntaxError(describe(at));
  };

  const skip = (): void => {
    while (i < n) {
      const c = text.charCodeAt(i);
      if (c === 32 || c === 10 || c === 13 || c === 9) i++;
      else break;
    }
  };

  // Returns the string's value; `rawOut[0]` receives the token when it has escapes.
  const rawOut: (string | null)[] = [null];
  const readString = (): string => {
    const start = i; // at the opening quote
    const close = text.indexOf('"', start + 1);
    if (close < 0) fail(n);
    if (nextBackslash < start) {
      nextBackslash = text.indexOf("\\", start);
      if (nextBackslash < 0) nextBackslash = n;
    }
    if (nextBackslash > close) {
      for (let k = start + 1; k < close; k++) if (text.charCodeAt(k) < 32) fail(k);
      i = close + 1;
      rawOut[0] = null;
      return text.slice(start + 1, close);
    }
    let k = start + 1;
    for (;;) {
      if (k >= n) fail(n);
      const c = text.charCodeAt(k);
      if (c === 92) k += 2;
      else if (c === 34) break;
      else if (c < 32) fail(k);
      else k++;
    }
    const raw = text.slice(start, k + 1);
    let value: string;
    try {
      value = JSON.parse(raw) as string;
    } catch {
      return fail(start);
    }
    i = k + 1;
    rawOut[0] = raw;
    return value;
  };

  const readNumber = (container: object, key: string): number => {
    const start = i;
    // Whole numbers of up to 15 digits without a leading zero read back as written: they need
    // neither the pattern nor a comparison with their own spelling.
    let digitsOnly = true;
    while (i < n) {
      const c = text.charCodeAt(i);
      if (c >= 48 && c <= 57) i++;
      else if (c === 45 || c === 43 || c === 46 || c === 101 || c === 69) {
        if (c !== 45 || i !== start) digitsOnly = false;
        i++;
      } else break;
    }
    const raw = text.slice(start, i);
    const digits = raw.length - (text.charCodeAt(start) === 45 ? 1 : 0);
    if (digitsOnly && digits >= 1 && digits <= 15 && (text.charCodeAt(i - digits) !== 48 || digits === 1) && raw !== "-0") return Number(raw);
    if (!NUMBER_FORM.test(raw)) fail(start);
    const value = Number(raw);
    if (!Number.isFinite(value)) fail(start);
    if (String(value) !== raw) remember(container, key, raw, value);
    return value;
  };

  const readValue = (container: object, key: string, depth: number): unknown => {
    skip();
    if (i >= n) fail(n);
    const c = text.charCodeAt(i);
    if (c === 123) return readObject(depth + 1);
    if (c === 91) return readArray(depth + 1);
    if (c === 34) {
      const value = readString();
      const raw = rawOut[0];
      if (raw !== null && raw !== JSON.stringify(value)) remember(container, key, raw, value);
      return value;
    }
    if (c === 45 || (c >= 48 && c <= 57)) return readNumber(container, key);
    if (text.startsWith("true", i)) {
      i += 4;
      return true;
    }
    if (text.startsWith("false", i)) {
      i += 5;
      return false;
    }
    if (text.startsWith("null", i)) {
      i += 4;
      return null;
    }
    return fail(i);
  };

  const readObject = (depth: number): Record<string, unknown> => {
    if (depth > MAX_JSON_DEPTH) throw new JsonSyntaxError(`Nesting deeper than ${MAX_JSON_DEPTH} levels at position ${i}`);
    const out: Record<string, unknown> = {};
    i++;
    skip();
    if (text.charCodeAt(i) === 125) {
      i++;
      return out;
    }
    let keys: string[] | null = null;
    let reorders = false;
    for (;;) {
      skip();
      if (text.charCodeAt(i) !== 34) fail(i);
      const key = readString();
      const rawKey = rawOut[0];
      if (rawKey !== null && rawKey !== JSON.stringify(key)) {
        let spellings = KEY_SPELLING.get(out);
        if (!spellings) KEY_SPELLING.set(out, (spellings = new Map()));
        spellings.set(key, rawKey);
      }
      skip();
      if (text.charCodeAt(i) !== 58) fail(i);
      i++;
      const value = readValue(out, key, depth);
      const fresh = !Object.prototype.hasOwnProperty.call(out, key);
      setKey(out, key, value);
      if (fresh) {
        (keys ??= []).push(key);
        if (!reorders && key.charCodeAt(0) <= 57 && INTEGER_KEY.test(key)) reorders = true;
      }
      skip();
      const c = text.charCodeAt(i);
      if (c === 44) {
        i++;
        continue;
      }
      if (c === 125) {
        i++;
        break;
      }
      fail(i);
    }
    if (reorders && keys) ORDER.set(out, keys);
    return out;
  };

  const readArray = (depth: number): unknown[] => {
    if (depth > MAX_JSON_DEPTH) throw new JsonSyntaxError(`Nesting deeper than ${MAX_JSON_DEPTH} levels at position ${i}`);
    const out: unknown[] = [];
    i++;
    skip();
    if (text.charCodeAt(i) === 93) {
      i++;
      return out;
    }
    for (;;) {
      out.push(readValue(out, String(out.length), depth));
      skip();
      const c = text.charCodeAt(i);
      if (c === 44) {
        i++;
        continue;
      }
      if (c === 93) {
        i++;
        break;
      }
      fail(i);
    }
    return out;
  };

  if (text.charCodeAt(0) === 0xfeff) i = 1;
  const value = readValue({}, "", 0);
  skip();
  if (i < n) fail(i);
  return value;
}

/**
 * Gives `to` the remembered spellings and key order of `from`, for a copy of
 * a record with some fields changed: the unchanged fields keep their form.
 */
export function carryForm<T extends object>(from: object, to: T): T {
  const raw = RAW.get(from);
  if (raw) RAW.set(to, new Map(raw));
  const order = ORDER.get(from);
  if (order) ORDER.set(to, order);
  const keys = KEY_SPELLING.get(from);
  if (keys) KEY_SPELLING.set(to, keys);
  return to;
}

/** True when a value read by `parseJsonExact` had spellings of its own. */
export function hasOwnForm(value: object): boolean {
  return RAW.has(value) || ORDER.has(value) || KEY_SPELLING.has(value);
}

/** True when the value or anything inside it has remembered spellings. */
function hasFormDeep(value: unknown, depth: number): boolean {
  if (typeof value !== "object" || value === null) return false;
  if (RAW.has(value) || ORDER.has(value) || KEY_SPELLING.has(value)) return true;
  // Values built in memory may nest deeper than anything read; write those carefully.
  if (depth > MAX_JSON_DEPTH) return true;
  if (Array.isArray(value)) {
    for (const item of value) if (typeof item === "object" && item !== null && hasFormDeep(item, depth + 1)) return true;
    return false;
  }
  for (const key in value) {
    const item = (value as Record<string, unknown>)[key];
    if (typeof item === "object" && item !== null && hasFormDeep(item, depth + 1)) return true;
  }
  return false;
}

function keysOf(value: Record<string, unknown>): string[] {
  const own = Object.keys(value);
  const order = ORDER.get(value);
  if (!order) return own;
  const present = new Set(own);
  const keys = order.filter((key) => present.has(key));
  const listed = new Set(keys);
  for (const key of own) if (!listed.has(key)) keys.push(key);
  return keys;
}

function spelled(container: object, key: string, value: number | string): string | undefined {
  const map = RAW.get(container);
  if (map === undefined) return undefined;
  const token = map.get(key);
  return token !== undefined && token.value === value ? token.raw : undefined;
}

// JSON text of a string: quoted as it is unless a character needs an escape (a quote, a
// backslash, a control character, a surrogate that may stand alone), which JSON.stringify
// writes. Member names repeat from object to object, so their texts are kept.
const NEEDS_ESCAPE = /["\\\u0000-\u001f\ud800-\udfff]/;
function quoted(text: string): string {
  return NEEDS_ESCAPE.test(text) ? JSON.stringify(text) : `"${text}"`;
}
const NAME_TEXT = new Map<string, string>();
function nameText(name: string): string {
  let text = NAME_TEXT.get(name);
  if (text === undefined) {
    text = JSON.stringify(name);
    if (NAME_TEXT.size < 4096) NAME_TEXT.set(name, text);
  }
  return text;
}

const INDENTS: string[] = [""];
function indent(level: number): string {
  while (INDENTS.length <= level) INDENTS.push(INDENTS[INDENTS.length - 1] + "  ");
  return INDENTS[level];
}

/**
 * Writes a value as JSON indented by two spaces per level (the form of
 * JSON.stringify(value, null, 2)), with remembered spellings where the value
 * is unchanged. Undefined members are left out, as JSON.stringify does.
 */
export function stringifyExact(value: unknown): string {
  if (!hasFormDeep(value, 0)) return JSON.stringify(value, null, 2) ?? "null";
  const parts: string[] = [];
  write(value, {}, "", 0, parts);
  return parts.join("");
}

function write(value: unknown, container: object, key: string, level: number, out: string[]): boolean {
  switch (typeof value) {
    case "string":
      out.push(spelled(container, key, value) ?? quoted(value));
      return true;
    case "number":
      out.push(Number.isFinite(value) ? (spelled(container, key, value) ?? String(value)) : "null");
      return true;
    case "boolean":
      out.push(value ? "true" : "false");
      return true;
    case "bigint":
      out.push(value.toString());
      return true;
    case "object":
      break;
    default:
      return false;
  }
  if (value === null) {
    out.push("null");
    return true;
  }
  if (!hasFormDeep(value, 0)) {
    const plain = JSON.stringify(value, null, 2);
    out.push(level === 0 ? plain : plain.replace(/\n/g, "\n" + indent(level)));
    return true;
  }
  const inner = indent(level + 1);
  if (Array.isArray(value)) {
    if (value.length === 0) {
      out.push("[]");
      return true;
    }
    out.push("[");
    for (let k = 0; k < value.length; k++) {
      out.push(k === 0 ? "\n" : ",\n", inner);
      if (!write(value[k], value, String(k), level + 1, out)) out.push("null");
    }
    out.push("\n", indent(level), "]");
    return true;
  }
  const record = value as Record<string, unknown>;
  const keys = keysOf(record);
  const spellings = KEY_SPELLING.get(record);
  let first = true;
  for (const k of keys) {
    const member = record[k];
    if (member === undefined || typeof member === "function" || typeof member === "symbol") continue;
    out.push(first ? "{\n" : ",\n", inner, spellings?.get(k) ?? nameText(k), ": ");
    first = false;
    write(member, record, k, level + 1, out);
  }
  out.push(first ? "{}" : "\n" + indent(level) + "}");
  return true;
}

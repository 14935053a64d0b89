// JSON for board files. Boards are written in one form: two spaces per level, numbers in the
// shortest form that reads back as the same value, text without escapes for non-ASCII
// characters or "/" (what JSON.stringify writes). The one thing JavaScript values lose that a
// board must keep is the order of members: the engine puts integer-like names ("1", "10")
// first. Objects that hold such names remember their order as written, beside them in a
// WeakMap, and copies of a record made with `carryForm` share it.

/** Deepest nesting accepted; deeper input would exhaust the call stack. */
export const MAX_JSON_DEPTH = 512;

/** What a container read from a text remembers of its form. */
interface Form {
  /** The order of the members as written, where the engine would reorder them. */
  order: string[];
}

// A form never changes once its text is read, so copies of a record share it.
const FORMS = new WeakMap<object, Form>();

export class JsonSyntaxError extends Error {}

const INTEGER_KEY = /^(?:0|[1-9]\d{0,9})$/;
const NUMBER_FORM = /^-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?$/;

export function setKey(target: Record<string, unknown>, key: string, value: unknown): void {
  if (key === "__proto__") {
    // An own property, as JSON.parse makes it: never the prototype.
    Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
  } else {
    target[key] = value;
  }
}

// A member name the engine would move to the front. The pattern also finds such text inside
// strings; that only costs the careful path, never a wrong answer.
const INTEGER_LIKE_KEY = /"(?:0|[1-9]\d*)"\s*:/;

/** True when the engine's own parser gives the values and their order as written. */
export function canonicalText(text: string): boolean {
  return text.charCodeAt(0) !== 0xfeff && !INTEGER_LIKE_KEY.test(text);
}

/**
 * True when a parsed value nests deeper than the limit or holds a number too large to be held
 * (read as Infinity, which no JSON text can hold, so writing it back would lose it). Checked
 * without recursion.
 */
function unfit(value: unknown, limit: number): boolean {
  if (typeof value === "number") return !Number.isFinite(value);
  const stack: [unknown, number][] = [[value, 0]];
  while (stack.length > 0) {
    const [item, depth] = stack.pop()!;
    if (typeof item !== "object" || item === null) continue;
    if (depth >= limit) return true;
    const children = Array.isArray(item) ? item : Object.values(item as Record<string, unknown>);
    for (const child of children) {
      if (typeof child === "number") {
        if (!Number.isFinite(child)) return true;
      } else if (typeof child === "object" && child !== null) stack.push([child, depth + 1]);
    }
  }
  return false;
}

/** Parses JSON text into plain values, remembering the member order the engine would change. */
export function parseJsonExact(text: string): unknown {
  if (canonicalText(text)) {
    try {
      const value: unknown = JSON.parse(text);
      if (!unfit(value, MAX_JSON_DEPTH)) return value;
    } catch {
      // The careful parser below gives the failure its message.
    }
  }
  return parseCarefully(text);
}

function parseCarefully(text: string): unknown {
  let i = 0;
  const n = text.length;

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

  const readString = (): string => {
    const start = i; // at the opening quote
    let k = start + 1;
    let escaped = false;
    for (;;) {
      if (k >= n) fail(n);
      const c = text.charCodeAt(k);
      if (c === 92) {
        escaped = true;
        k += 2;
      } else if (c === 34) break;
      else if (c < 32) fail(k);
      else k++;
    }
    i = k + 1;
    if (!escaped) return text.slice(start + 1, k);
    try {
      return JSON.parse(text.slice(start, k + 1)) as string;
    } catch {
      return fail(start);
    }
  };

  const readNumber = (): number => {
    const start = i;
    while (i < n) {
      const c = text.charCodeAt(i);
      if ((c >= 48 && c <= 57) || c === 45 || c === 43 || c === 46 || c === 101 || c === 69) i++;
      else break;
    }
    const raw = text.slice(start, i);
    if (!NUMBER_FORM.test(raw)) fail(start);
    const value = Number(raw);
    // The engine would read it as Infinity, which no JSON text can hold: writing the board
    // back would lose it, so the file is refused instead.
    if (!Number.isFinite(value)) throw new JsonSyntaxError(`Number too large to read at position ${start}`);
    return value;
  };

  const readValue = (depth: number): unknown => {
    skip();
    if (i >= n) fail(n);
    const c = text.charCodeAt(i);
    if (c === 123) return readObject(depth + 1);
    if (c === 91) return readArray(depth + 1);
    if (c === 34) return readString();
    if (c === 45 || (c >= 48 && c <= 57)) return readNumber();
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
    // The order of the members as written, kept only once a name that the engine would move
    // to the front (an integer) comes; until then the object's own order is that order.
    let keys: string[] | null = null;
    for (;;) {
      skip();
      if (text.charCodeAt(i) !== 34) fail(i);
      const key = readString();
      skip();
      if (text.charCodeAt(i) !== 58) fail(i);
      i++;
      const value = readValue(depth);
      if (!Object.prototype.hasOwnProperty.call(out, key)) {
        if (keys === null && key.charCodeAt(0) <= 57 && INTEGER_KEY.test(key)) keys = Object.keys(out);
        if (keys !== null) keys.push(key);
      }
      setKey(out, key, value);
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
    if (keys !== null) FORMS.set(out, { order: keys });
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
      out.push(readValue(depth));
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
  const value = readValue(0);
  skip();
  if (i < n) fail(i);
  return value;
}

/**
 * Gives `to` the remembered member order of `from`, for a copy of a record with some fields
 * changed: the members it kept stay where they were.
 */
export function carryForm<T extends object>(from: object, to: T): T {
  const form = FORMS.get(from);
  if (form) FORMS.set(to, form);
  return to;
}

/** The member names of a record in the order it remembers (as written), else in the engine's order. */
export function keysInOrder(value: object): string[] {
  return keysOf(value as Record<string, unknown>, FORMS.get(value)?.order);
}

/**
 * Makes a record built in memory write its members in `order` (names it lacks are skipped,
 * members not named follow): for a record whose order is not the one the engine keeps.
 */
export function withOrder<T extends object>(to: T, order: string[]): T {
  FORMS.set(to, { order });
  return to;
}

/** True when a value read by `parseJsonExact` remembers a member order of its own. */
export function hasOwnForm(value: object): boolean {
  return FORMS.has(value);
}

/** True when the value or anything inside it remembers a member order. */
function hasFormDeep(value: unknown, depth: number): boolean {
  if (typeof value !== "object" || value === null) return false;
  if (FORMS.has(value)) return true;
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

function keysOf(value: Record<string, unknown>, order: string[] | undefined): string[] {
  const own = Object.keys(value);
  if (!order) return own;
  const present = new Set(own);
  const keys = order.filter((key) => present.has(key));
  const listed = new Set(keys);
  for (const key of own) if (!listed.has(key)) keys.push(key);
  return keys;
}

const INDENTS: string[] = [""];
function indent(level: number): string {
  while (INDENTS.length <= level) INDENTS.push(INDENTS[INDENTS.length - 1] + "  ");
  return INDENTS[level];
}

/**
 * Writes a value as JSON.stringify(value, null, 2) does, with the members of objects that
 * remember their order in that order. Undefined members are left out, as JSON.stringify does.
 */
export function stringifyExact(value: unknown): string {
  if (!hasFormDeep(value, 0)) return JSON.stringify(value, null, 2) ?? "null";
  return write(value, 0) ?? "null";
}

// The JSON text of a value at a nesting level; undefined for what JSON.stringify leaves out.
function write(value: unknown, level: number): string | undefined {
  if (typeof value !== "object" || value === null) return JSON.stringify(value);
  if (!hasFormDeep(value, 0)) return nested(value, level);
  const inner = indent(level + 1);
  if (Array.isArray(value)) {
    if (value.length === 0) return "[]";
    let text = "[";
    for (let k = 0; k < value.length; k++) text += (k === 0 ? "\n" : ",\n") + inner + (write(value[k], level + 1) ?? "null");
    return text + "\n" + indent(level) + "]";
  }
  const record = value as Record<string, unknown>;
  let text = "";
  for (const k of keysOf(record, FORMS.get(value)?.order)) {
    const member = write(record[k], level + 1);
    if (member === undefined) continue;
    text += (text === "" ? "{\n" : ",\n") + inner + JSON.stringify(k) + ": " + member;
  }
  return text === "" ? "{}" : text + "\n" + indent(level) + "}";
}

// JSON.stringify's text of a value at a nesting level, indented by the engine itself: the value
// is written inside as many arrays as the level, whose brackets are then cut off again.
function nested(value: object, level: number): string {
  let wrapped: unknown = value;
  for (let k = 0; k < level; k++) wrapped = [wrapped];
  const text = JSON.stringify(wrapped, null, 2);
  // Each array opened "[\n" and the next line's indent; closed "\n", its own indent and "]".
  const head = level * 2 + level * (level + 1);
  const tail = level * 2 + level * (level - 1);
  return text.slice(head, text.length - tail);
}

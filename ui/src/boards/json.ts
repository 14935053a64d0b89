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

/**
 * The remembered spellings of one container's members: member name, token as written and the
 * value it reads as, side by side. A container holds few of them as a rule, so they are looked
 * up in order; a long list (an array of many odd numbers) gets an index on first use.
 */
class Spellings {
  readonly keys: string[] = [];
  readonly raws: string[] = [];
  readonly values: (number | string)[] = [];
  private index: Map<string, number> | null = null;

  add(key: string, raw: string, value: number | string): void {
    this.keys.push(key);
    this.raws.push(raw);
    this.values.push(value);
    this.index = null;
  }

  /** The spelling of a member while it still holds the value the spelling reads as. */
  get(key: string, value: number | string): string | undefined {
    let at: number;
    if (this.keys.length <= 8) {
      at = this.keys.lastIndexOf(key);
    } else {
      if (this.index === null) {
        this.index = new Map();
        for (let k = 0; k < this.keys.length; k++) this.index.set(this.keys[k], k);
      }
      at = this.index.get(key) ?? -1;
    }
    return at >= 0 && this.values[at] === value ? this.raws[at] : undefined;
  }
}

/** What a container read from a text remembers of its form. */
interface Form {
  /** Spellings of member values. */
  raw?: Spellings;
  /** The order of the members as written, when the engine would reorder them. */
  order?: string[];
  /** Member names as written, where they differ from the writer's own. */
  names?: Map<string, string>;
  /** For an object of scalars read in the writer's own layout: its text and its members then. */
  written?: Written;
}

interface Written {
  text: string;
  start: number;
  end: number;
  level: number;
  /** Member names and values in their order. */
  keys: string[];
  values: unknown[];
}

/** True when a record still holds just the members it held when it was read, in that order. */
function unchanged(record: Record<string, unknown>, written: Written): boolean {
  const keys = Object.keys(record);
  if (keys.length !== written.keys.length) return false;
  for (let k = 0; k < keys.length; k++) {
    const key = keys[k];
    if (key !== written.keys[k]) return false;
    const value = record[key];
    const was = written.values[k];
    if (value !== was || (value === 0 && 1 / value !== 1 / (was as number))) return false;
  }
  return true;
}

// A form never changes once its text is read, so copies of a record share it.
const FORMS = new WeakMap<object, Form>();

function formOf(container: object): Form {
  let form = FORMS.get(container);
  if (form === undefined) FORMS.set(container, (form = {}));
  return form;
}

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
      // A lone number too large to hold reads as Infinity there; the careful parser refuses it.
      if (!tooDeep(value, MAX_JSON_DEPTH) && !(typeof value === "number" && !Number.isFinite(value))) return value;
    } catch {
      // The careful parser below gives the failure its message.
    }
  }
  return parseCarefully(text);
}

// Short strings repeat from record to record (member names, kinds, sides): the reader hands out
// the string it made before for the same text instead of cutting a fresh one each time.
const SHORT_TEXT = 24;
const TEXT_SLOTS = 512;

function parseCarefully(text: string): unknown {
  let i = 0;
  const n = text.length;
  let nextBackslash = text.indexOf("\\");
  if (nextBackslash < 0) nextBackslash = n;
  const texts: (string | undefined)[] = new Array<string | undefined>(TEXT_SLOTS);

  const describe = (at: number): string =>
    at >= n ? "Unexpected end of JSON input" : `Unexpected token ${JSON.stringify(text[at])} at position ${at}`;
  const fail = (at: number): never => {
    throw new JsonSyntaxError(describe(at));
  };

  // `breaks` counts the characters other than spaces that the last skip passed.
  let breaks = 0;
  const skip = (): void => {
    breaks = 0;
    while (i < n) {
      const c = text.charCodeAt(i);
      if (c === 32) i++;
      else if (c === 10 || c === 13 || c === 9) {
        breaks++;
        i++;
      } else break;
    }
  };

  // The members of one container are read one after another, so its spellings are kept at hand.
  let lastContainer: object | null = null;
  let lastSpellings: Spellings | null = null;
  const remember = (container: object, key: string | number, raw: string, value: number | string): void => {
    if (container !== lastContainer) {
      lastContainer = container;
      const form = formOf(container);
      lastSpellings = form.raw ??= new Spellings();
    }
    lastSpellings!.add(typeof key === "string" ? key : String(key), raw, value);
  };

  // Returns the string's value; `rawOut[0]` receives the token when it has an escape that the
  // writer would spell otherwise ("\/", "\u…"; the others are the writer's own).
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
      const length = close - start - 1;
      if (length > SHORT_TEXT) return text.slice(start + 1, close);
      const slot = (length * 31 + text.charCodeAt(start + 1) * 7 + text.charCodeAt(close - 1)) & (TEXT_SLOTS - 1);
      const known = texts[slot];
      if (known !== undefined && known.length === length && text.startsWith(known, start + 1)) return known;
      const made = text.slice(start + 1, close);
      texts[slot] = made;
      return made;
    }
    let k = start + 1;
    let odd = false;
    for (;;) {
      if (k >= n) fail(n);
      const c = text.charCodeAt(k);
      if (c === 92) {
        const escaped = text.charCodeAt(k + 1);
        if (escaped === 47 || escaped === 117) odd = true;
        k += 2;
      } else if (c === 34) break;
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
    rawOut[0] = odd ? raw : null;
    return value;
  };

  const readNumber = (container: object, key: string | number): number => {
    const start = i;
    // Whole numbers of up to 15 digits and fractions of up to 15 digits that end in a digit
    // other than 0 (no exponent, not below a millionth) read back as written: they need neither
    // the pattern nor a comparison with their own spelling.
    let digits = 0;
    let point = -1;
    let plain = true;
    let exponent = false;
    if (text.charCodeAt(i) === 45) i++;
    const first = i;
    while (i < n) {
      const c = text.charCodeAt(i);
      if (c >= 48 && c <= 57) {
        digits++;
        i++;
      } else if (c === 46 && point < 0) {
        point = i;
        i++;
      } else if (c === 45 || c === 43 || c === 46 || c === 101 || c === 69) {
        if (c === 101 || c === 69) exponent = true;
        plain = false;
        i++;
      } else break;
    }
    if (plain && digits >= 1 && digits <= 15) {
      const lead = text.charCodeAt(first);
      const last = text.charCodeAt(i - 1);
      if (point < 0) {
        if (lead !== 48 || digits === 1) {
          if (first === start || digits > 1 || lead !== 48) return Number(text.slice(start, i));
        }
      } else if (point > first && point < i - 1 && last !== 48 && (lead !== 48 || point === first + 1) && !(lead === 48 && text.startsWith(".000000", point))) {
        return Number(text.slice(start, i));
      }
    }
    const raw = text.slice(start, i);
    if (!NUMBER_FORM.test(raw)) fail(start);
    const value = Number(raw);
    // The engine would read it as Infinity, which no JSON text can hold: writing the board
    // back would lose it, so the file is refused instead.
    if (!Number.isFinite(value)) throw new JsonSyntaxError(`Number too large to read at position ${start}`);
    // An exponent, a fraction ending in 0 and negative zero are spelled otherwise by the writer.
    const odd = exponent || (point >= 0 && text.charCodeAt(i - 1) === 48) || Object.is(value, -0);
    if (odd || String(value) !== raw) remember(container, key, raw, value);
    return value;
  };

  const readValue = (container: object, key: string | number, depth: number): unknown => {
    skip();
    if (i >= n) fail(n);
    const c = text.charCodeAt(i);
    if (c === 123) return readObject(depth + 1);
    if (c === 91) return readArray(depth + 1);
    if (c === 34) {
      // A token with "\/" or "\u…" is kept as written: where the writer would spell it the same
      // (a control character), keeping it changes nothing.
      const value = readString();
      const raw = rawOut[0];
      if (raw !== null) remember(container, key, raw, value);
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

  // True when the white space just skipped, from `from`, is a line break and the writer's
  // indent for a nesting level.
  const brokenTo = (from: number, level: number): boolean => breaks === 1 && i - from === level * 2 + 1 && text.charCodeAt(from) === 10;

  const readObject = (depth: number): Record<string, unknown> => {
    if (depth > MAX_JSON_DEPTH) throw new JsonSyntaxError(`Nesting deeper than ${MAX_JSON_DEPTH} levels at position ${i}`);
    const out: Record<string, unknown> = {};
    const start = i;
    i++;
    let from = i;
    skip();
    if (text.charCodeAt(i) === 125) {
      i++;
      return out;
    }
    // An object of scalars laid out as the writer lays it out at its level (two spaces per
    // level, one member a line) keeps where its text lies and what it held, so that writing it
    // unchanged copies that text.
    const level = depth - 1;
    let asWritten = brokenTo(from, depth);
    // The order of the members as written, kept only once a name that the engine would move
    // to the front (an integer) comes; until then the object's own order is that order.
    let keys: string[] | null = null;
    for (;;) {
      skip();
      if (text.charCodeAt(i) !== 34) fail(i);
      const key = readString();
      const rawKey = rawOut[0];
      if (rawKey !== null && rawKey !== JSON.stringify(key)) {
        (formOf(out).names ??= new Map()).set(key, rawKey);
      }
      from = i;
      skip();
      if (text.charCodeAt(i) !== 58) fail(i);
      if (i !== from) asWritten = false;
      i++;
      from = i;
      skip();
      if (i !== from + 1 || text.charCodeAt(from) !== 32) asWritten = false;
      const value = readValue(out, key, depth);
      const fresh = !Object.prototype.hasOwnProperty.call(out, key);
      if (fresh) {
        if (keys === null && key.charCodeAt(0) <= 57 && INTEGER_KEY.test(key)) keys = Object.keys(out);
        if (keys !== null) keys.push(key);
      } else {
        asWritten = false;
      }
      setKey(out, key, value);
      if (asWritten && typeof value === "object" && value !== null) asWritten = false;
      from = i;
      skip();
      const c = text.charCodeAt(i);
      if (c === 44) {
        if (i !== from) asWritten = false;
        i++;
        from = i;
        skip();
        if (asWritten && !brokenTo(from, depth)) asWritten = false;
        continue;
      }
      if (c === 125) {
        if (asWritten && !brokenTo(from, level)) asWritten = false;
        i++;
        break;
      }
      fail(i);
    }
    if (keys !== null) formOf(out).order = keys;
    else if (asWritten && FORMS.has(out)) formOf(out).written = { text, start, end: i, level, keys: Object.keys(out), values: Object.values(out) };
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
      out.push(readValue(out, out.length, depth));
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
  const form = FORMS.get(from);
  if (form) FORMS.set(to, form);
  return to;
}

/** True when a value read by `parseJsonExact` had spellings of its own. */
export function hasOwnForm(value: object): boolean {
  return FORMS.has(value);
}

/** True when the value or anything inside it has remembered spellings. */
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
  return write(value, undefined, "", 0) ?? "null";
}

// The JSON text of a value at a nesting level; `spellings` are those of the container holding
// it, `key` its name there. Undefined for what JSON.stringify leaves out.
function write(value: unknown, spellings: Spellings | undefined, key: string, level: number): string | undefined {
  switch (typeof value) {
    case "string":
      return (spellings && spellings.get(key, value)) ?? quoted(value);
    case "number":
      return Number.isFinite(value) ? ((spellings && spellings.get(key, value)) ?? String(value)) : "null";
    case "boolean":
      return value ? "true" : "false";
    case "bigint":
      return value.toString();
    case "object":
      break;
    default:
      return undefined;
  }
  if (value === null) return "null";
  if (!hasFormDeep(value, 0)) return nested(value, level);
  const inner = indent(level + 1);
  const form = FORMS.get(value);
  const own = form?.raw;
  if (Array.isArray(value)) {
    if (value.length === 0) return "[]";
    let text = "[";
    for (let k = 0; k < value.length; k++) {
      text += (k === 0 ? "\n" : ",\n") + inner + (write(value[k], own, own ? String(k) : "", level + 1) ?? "null");
    }
    return text + "\n" + indent(level) + "]";
  }
  const record = value as Record<string, unknown>;
  const written = form?.written;
  if (written !== undefined && written.level === level && unchanged(record, written)) {
    return written.text.slice(written.start, written.end);
  }
  const names = form?.names;
  let text = "";
  for (const k of keysOf(record, form?.order)) {
    const member = write(record[k], own, k, level + 1);
    if (member === undefined) continue;
    text += (text === "" ? "{\n" : ",\n") + inner + (names?.get(k) ?? nameText(k)) + ": " + member;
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

/**
 * The table of operation requests: every operation's name and its fields, in declared
 * order, with the kind of value each takes. An agent's operation object is checked
 * against it before it is sent, with the same words the back end's reader uses, so a
 * misspelt key or a value of the wrong type is refused in the window and never reaches
 * git. The back end reads the request again; its reading stays the one that counts.
 */
import type { GitOpName } from "./types";

/** How a field's value is read and what leaving it out means. */
export type FieldKind = "text" | "optText" | "flag" | "list" | "listDefault" | "index" | "mode";

type Field = readonly [key: string, kind: FieldKind];

export const OP_FIELDS: Readonly<Record<GitOpName, readonly Field[]>> = {
  stage: [["paths", "list"]],
  unstage: [["paths", "list"]],
  discard: [["paths", "listDefault"], ["untracked", "listDefault"]],
  commit: [["message", "text"], ["amend", "flag"], ["all", "flag"]],
  checkout: [["target", "text"], ["detach", "flag"]],
  checkoutTrack: [["remoteBranch", "text"], ["name", "text"]],
  branchCreate: [["name", "text"], ["from", "optText"], ["checkout", "flag"]],
  branchRename: [["from", "text"], ["to", "text"]],
  branchDelete: [["name", "text"], ["force", "flag"]],
  branchSetUpstream: [["name", "text"], ["upstream", "optText"]],
  remoteBranchDelete: [["remote", "text"], ["branch", "text"]],
  merge: [["target", "text"], ["noFf", "flag"]],
  rebase: [["onto", "text"]],
  abort: [["state", "text"]],
  continue: [["state", "text"]],
  reset: [["target", "text"], ["mode", "mode"]],
  undoCommit: [["expect", "optText"], ["to", "optText"]],
  remoteAdd: [["name", "text"], ["url", "text"]],
  remoteSetUrl: [["name", "text"], ["url", "text"]],
  remoteRename: [["from", "text"], ["to", "text"]],
  remoteRemove: [["name", "text"]],
  fetch: [["remote", "optText"], ["prune", "flag"], ["all", "flag"]],
  pull: [["remote", "optText"], ["branch", "optText"], ["rebase", "flag"]],
  push: [["remote", "optText"], ["branch", "optText"], ["setUpstream", "flag"], ["force", "flag"]],
  stashPush: [["message", "optText"], ["includeUntracked", "flag"], ["staged", "flag"], ["paths", "listDefault"]],
  stashApply: [["index", "index"]],
  stashPop: [["index", "index"]],
  stashDrop: [["index", "index"]],
  tagCreate: [["name", "text"], ["target", "optText"], ["message", "optText"]],
  tagDelete: [["name", "text"]],
  tagPush: [["remote", "text"], ["name", "text"]],
  tagDeleteRemote: [["remote", "text"], ["name", "text"]],
  cherryPick: [["sha", "text"]],
  revert: [["sha", "text"]],
};

const OP_NAMES = Object.keys(OP_FIELDS) as GitOpName[];
const RESET_MODES = ["soft", "mixed", "hard"];
const U32_MAX = 4_294_967_295;

/** Names in backticks: one alone, two joined by "or", more as "one of" a list. */
function expected(names: readonly string[]): string {
  const ticked = names.map((n) => `\`${n}\``);
  if (ticked.length === 1) return ticked[0]!;
  if (ticked.length === 2) return `${ticked[0]} or ${ticked[1]}`;
  return `one of ${ticked.join(", ")}`;
}

function escapeChar(ch: string): string {
  if (ch === '"' || ch === "\\") return `\\${ch}`;
  if (ch === "\n") return "\\n";
  if (ch === "\t") return "\\t";
  if (ch === "\r") return "\\r";
  const code = ch.codePointAt(0)!;
  if (code < 0x20 || code === 0x7f) return `\\u{${code.toString(16)}}`;
  return ch;
}

const I64_MIN = -(BigInt(2) ** BigInt(63));
const U64_MAX = BigInt(2) ** BigInt(64) - BigInt(1);

/**
 * Whether the back end's reader takes this number as an integer. It sees the number as
 * the window serialises it: digits alone for a whole number below 1e21, an exponent
 * beyond. Digits alone that fit 64 bits, signed or unsigned, are an integer to it; a
 * wider number, or one with an exponent or a fraction, is floating point. The bounds are
 * compared on the digits sent: -2^63 goes out as -9223372036854776000, past the signed range.
 */
function readsAsInteger(v: number): boolean {
  if (!Number.isInteger(v) || Math.abs(v) >= 1e21) return false;
  const n = BigInt(String(v));
  return n >= I64_MIN && n <= U64_MAX;
}

/**
 * A floating point number in the back end's words: the shortest digits, laid out plainly
 * while the point falls within 15 places (a whole number gains ".0"), else as one digit,
 * the rest after a point and an exponent of at least two digits ("1e-07", "1.5e+20").
 */
function floatText(v: number): string {
  const sign = v < 0 ? "-" : "";
  const [mantissa, exponent] = Math.abs(v).toExponential().split("e") as [string, string];
  const digits = mantissa.replace(".", "");
  const k = digits.length;
  const n = Number(exponent) + 1;
  if (k <= n && n <= 15) return `${sign}${digits}${"0".repeat(n - k)}.0`;
  if (0 < n && n <= 15) return `${sign}${digits.slice(0, n)}.${digits.slice(n)}`;
  if (-4 < n && n <= 0) return `${sign}0.${"0".repeat(-n)}${digits}`;
  const e = n - 1;
  const lead = k === 1 ? digits : `${digits[0]}.${digits.slice(1)}`;
  return `${sign}${lead}e${e < 0 ? "-" : "+"}${String(Math.abs(e)).padStart(2, "0")}`;
}

/** A JSON value as the refusals name it. */
export function describeValue(v: unknown): string {
  if (v === null || v === undefined) return "null";
  if (typeof v === "boolean") return `boolean \`${v}\``;
  if (typeof v === "number") {
    // Sent as JSON, a number that is not finite becomes null.
    if (!Number.isFinite(v)) return "null";
    return readsAsInteger(v) ? `integer \`${v}\`` : `floating point \`${floatText(v)}\``;
  }
  if (typeof v === "string") return `string "${Array.from(v, escapeChar).join("")}"`;
  if (Array.isArray(v)) return "sequence";
  return "map";
}

const invalidType = (v: unknown, what: string) => `invalid type: ${describeValue(v)}, expected ${what}`;

/** Checks one field's value by its kind; null when it fits. */
function checkValue(v: unknown, kind: FieldKind): string | null {
  switch (kind) {
    case "text":
      return typeof v === "string" ? null : invalidType(v, "a string");
    case "optText":
      return v === null || typeof v === "string" ? null : invalidType(v, "a string");
    case "flag":
      return typeof v === "boolean" ? null : invalidType(v, "a boolean");
    case "list":
    case "listDefault": {
      if (!Array.isArray(v)) return invalidType(v, "a sequence");
      const bad = v.find((e) => typeof e !== "string");
      return bad === undefined ? null : invalidType(bad, "a string");
    }
    case "index":
      if (typeof v !== "number" || !readsAsInteger(v)) return invalidType(v, "u32");
      return v < 0 || v > U32_MAX ? `invalid value: integer \`${v}\`, expected u32` : null;
    case "mode": {
      const unknown = (name: string) => `unknown variant \`${name}\`, expected one of \`soft\`, \`mixed\`, \`hard\``;
      if (typeof v === "string") return RESET_MODES.includes(v) ? null : unknown(v);
      if (v && typeof v === "object" && !Array.isArray(v)) {
        const entries = Object.entries(v);
        if (entries.length !== 1) return "invalid value: map, expected map with a single key";
        const [name, unit] = entries[0]!;
        if (!RESET_MODES.includes(name)) return unknown(name);
        return unit === null ? null : invalidType(unit, "unit variant");
      }
      return invalidType(v, "string or map");
    }
  }
}

const own = (o: object, key: string) => Object.prototype.hasOwnProperty.call(o, key);

/** Orders keys by code point, which is the byte order of their UTF-8 text. */
function byCodePoint(a: string, b: string): number {
  const x = Array.from(a, (c) => c.codePointAt(0)!);
  const y = Array.from(b, (c) => c.codePointAt(0)!);
  for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i]! - y[i]!;
  return x.length - y.length;
}

/**
 * Checks an operation object against the table: null when it fits, else the refusal.
 * Keys are visited in ascending byte order and the first offence is reported; a missing
 * field is named only when every present key was accepted, the first in declared order.
 */
export function checkGitOp(value: unknown): string | null {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return invalidType(value, "internally tagged enum GitOp");
  const obj = value as Record<string, unknown>;
  const keys = Object.keys(obj).sort(byCodePoint);
  if (!own(obj, "op")) return "missing field `op`";
  const tag = obj.op;
  if (typeof tag !== "string") return invalidType(tag, "variant identifier");
  if (!own(OP_FIELDS, tag)) return `unknown variant \`${tag}\`, expected ${expected(OP_NAMES)}`;
  const fields = OP_FIELDS[tag as GitOpName];
  for (const key of keys) {
    if (key === "op") continue;
    const field = fields.find(([k]) => k === key);
    if (!field) return `unknown field \`${key}\`, expected ${expected(fields.map(([k]) => k))}`;
    const bad = checkValue(obj[key], field[1]);
    if (bad) return bad;
  }
  const missing = fields.find(([k, kind]) => !own(obj, k) && (kind === "text" || kind === "list" || kind === "index" || kind === "mode"));
  return missing ? `missing field \`${missing[0]}\`` : null;
}

// Board files made at random, written by hand as another program might write them: the reader
// reads what the engine's own JSON reader reads, refuses what it refuses, gives only its own
// clear error, and writes what it read in the board's own form whatever the spelling.
import fc from "fast-check";
import { describe, expect, test } from "vitest";
import { BoardParseError, parseBoard, sameBoard, serializeBoard } from "./doc";
import { JsonSyntaxError, parseJsonExact, stringifyExact } from "./json";

// --- JSON text spelled at random ---------------------------------------------------------

type J = null | boolean | number | string | J[] | { [k: string]: J };

const spellNumber = (n: number, pick: number): string => {
  const plain = Object.is(n, -0) ? "-0" : String(n);
  const forms = [plain, n.toExponential(), n.toExponential().toUpperCase().replace("E+", "E"), n.toPrecision(21 - Math.min(20, Math.max(0, String(Math.abs(Math.trunc(n))).length - 1)))];
  if (Number.isInteger(n) && Math.abs(n) < 1e15) forms.push(`${plain}.0`, `${plain}.00`);
  const form = forms[pick % forms.length]!;
  // Keep only the spellings JSON has and that read as the same number.
  return /^-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?$/.test(form) && Object.is(Number(form), n) ? form : plain;
};

const spellString = (s: string, pick: number): string => {
  let out = '"';
  let k = pick;
  for (const ch of s) {
    k = (k * 1103515245 + 12345) >>> 0;
    const code = ch.codePointAt(0)!;
    if (ch === '"' || ch === "\\") out += "\\" + ch;
    else if (code < 0x20 || (code >= 0xd800 && code <= 0xdfff)) out += "\\u" + code.toString(16).padStart(4, "0");
    else if (ch === "/" && k % 2) out += "\\/";
    else if (code < 0x10000 && k % 5 === 0) out += "\\u" + code.toString(16).padStart(4, k % 3 ? "0" : "0").toUpperCase();
    else if (ch === "\n" || ch === "\t") out += JSON.stringify(ch).slice(1, -1);
    else out += ch;
  }
  return out + '"';
};

/** The board's own text of a value: two spaces per level, numbers and strings as JSON.stringify spells them. */
function written(v: J, level = 0): string {
  if (v === null || typeof v !== "object") return JSON.stringify(v);
  const inner = "  ".repeat(level + 1);
  const outer = "  ".repeat(level);
  if (Array.isArray(v)) return v.length === 0 ? "[]" : `[\n${v.map((x) => inner + written(x, level + 1)).join(",\n")}\n${outer}]`;
  const keys = Object.keys(v);
  return keys.length === 0 ? "{}" : `{\n${keys.map((k) => `${inner}${JSON.stringify(k)}: ${written(v[k]!, level + 1)}`).join(",\n")}\n${outer}}`;
}

/** Text for a value: in the writer's own layout when `laid`, else with white space at random. */
function spell(v: J, picks: number[], laid: boolean, level = 0): string {
  const pick = () => picks.push(picks.shift()!) && picks[picks.length - 1]!;
  const ws = () => (laid ? "" : [" ", "", "\n", "\t", "  ", "\r\n"][pick() % 6]!);
  if (v === null || typeof v === "boolean") return String(v);
  if (typeof v === "number") return spellNumber(v, pick());
  if (typeof v === "string") return spellString(v, pick());
  const inner = "  ".repeat(level + 1);
  const outer = "  ".repeat(level);
  if (Array.isArray(v)) {
    if (v.length === 0) return "[]";
    const items = v.map((x) => spell(x, picks, laid, level + 1));
    return laid ? `[\n${items.map((i) => inner + i).join(",\n")}\n${outer}]` : `[${items.map((i) => ws() + i + ws()).join(",")}]`;
  }
  const keys = Object.keys(v);
  if (keys.length === 0) return "{}";
  const members = keys.map((k) => [spellString(k, pick()), spell(v[k]!, picks, laid, level + 1)]);
  return laid
    ? `{\n${members.map(([k, x]) => `${inner}${k}: ${x}`).join(",\n")}\n${outer}}`
    : `{${members.map(([k, x]) => `${ws()}${k}${ws()}:${ws()}${x}${ws()}`).join(",")}}`;
}

const keyArb = fc.oneof(fc.constantFrom("id", "x", "0", "10", "2", "__proto__", "a/b", "é", ""), fc.string({ maxLength: 4 }));
const numberArb = fc.oneof(fc.double({ noNaN: true, noDefaultInfinity: true }), fc.integer(), fc.constantFrom(0, -0, 1.5, 100, 1e21, 1e-7, 0.1, 12345678901234567));
const stringArb = fc.oneof(fc.string({ maxLength: 6 }), fc.string({ unit: "binary", maxLength: 4 }), fc.constantFrom("a/b", "café", "\u2028", "\ud800", "</script>"));
const { json } = fc.letrec<{ json: J }>((tie) => ({
  json: fc.oneof(
    { depthSize: "small" },
    fc.constant(null),
    fc.boolean(),
    numberArb,
    stringArb,
    fc.array(tie("json"), { maxLength: 4 }),
    fc.uniqueArray(fc.tuple(keyArb, tie("json")), { maxLength: 4, selector: ([k]) => k }).map((pairs) => {
      const o: { [k: string]: J } = {};
      for (const [k, x] of pairs) Object.defineProperty(o, k, { value: x, enumerable: true, writable: true, configurable: true });
      return o;
    }),
  ),
}));
const picksArb = fc.array(fc.nat(), { minLength: 1, maxLength: 8 });

/** A value as a list of facts that tells -0 from 0 and keeps the member order. */
function facts(v: unknown): unknown {
  if (typeof v === "number") return Object.is(v, -0) ? "-0" : v;
  if (Array.isArray(v)) return v.map(facts);
  if (v && typeof v === "object") return Object.keys(v).map((k) => [k, facts((v as Record<string, unknown>)[k])]);
  return v;
}

describe("board JSON made at random", () => {
  test("reads what the engine reads, in any layout and spelling", () => {
    fc.assert(
      fc.property(json, picksArb, fc.boolean(), (value, picks, laid) => {
        const text = spell(value, picks, laid);
        expect(facts(parseJsonExact(text))).toEqual(facts(JSON.parse(text)));
      }),
      { numRuns: 400 },
    );
  });

  test("writes what it read in the board's own form, members in the order written", () => {
    fc.assert(
      fc.property(json, picksArb, fc.boolean(), fc.boolean(), (value, picks, inArray, laid) => {
        const held = inArray ? [value] : { v: value };
        expect(stringifyExact(parseJsonExact(spell(held, picks, laid)))).toBe(written(held));
      }),
      { numRuns: 400 },
    );
  });

  test("refuses what the engine refuses, with its own error", () => {
    const cut = fc.tuple(json, picksArb, fc.nat(), fc.constantFrom("", "}", "]", ",", ":", "x", '"', "\\", "\u0001", "01", "-", "1e", ".5", "tru"));
    fc.assert(
      fc.property(cut, ([value, picks, at, junk]) => {
        const full = spell(value, picks, false);
        const i = at % (full.length + 1);
        const text = full.slice(0, i) + junk + full.slice(i + (junk ? 0 : 1));
        let engine = true;
        try {
          // A number beyond the largest double reads as Infinity there, and is refused here.
          const endless = (v: unknown): boolean => (typeof v === "number" ? !Number.isFinite(v) : !!v && typeof v === "object" && Object.values(v).some(endless));
          engine = !endless(JSON.parse(text));
        } catch {
          engine = false;
        }
        if (engine) expect(facts(parseJsonExact(text))).toEqual(facts(JSON.parse(text)));
        else expect(() => parseJsonExact(text)).toThrow(JsonSyntaxError);
      }),
      // Found before: a number beyond the largest double was refused as an unexpected token.
      { numRuns: 400, examples: [[[[1.0001797693342661e296], [0], 7, ","]], [[309, [0], 0, "1e"]]] },
    );
  });

  test("a number too large to hold is refused in its own words", () => {
    expect(() => parseJsonExact('{"x": 1e999}')).toThrow(/^Number too large to read at position 6$/);
    expect(() => parseJsonExact("1e309")).toThrow(/^Number too large to read at position 0$/);
    expect(() => parseBoard('{"nodes": [], "x": -1' + "0".repeat(400) + "}")).toThrow(/^Invalid JSON in canvas file: Number too large to read at position 19$/);
  });
});

// --- boards ------------------------------------------------------------------------------

const field = fc.oneof(numberArb, stringArb, fc.constant(null), fc.boolean(), fc.constant([] as J[]));
const nodeArb = fc.record(
  {
    id: fc.oneof(fc.constantFrom("a", "b", "c", ""), stringArb, numberArb),
    type: fc.constantFrom("text", "file", "link", "group", "other", 3),
    x: fc.oneof(numberArb, field),
    y: numberArb,
    width: fc.oneof(fc.constantFrom(200, 0, -5), field),
    height: fc.constantFrom(100, 1.5, "7"),
    text: fc.oneof(stringArb, field),
    file: stringArb,
    url: stringArb,
    color: fc.oneof(fc.constantFrom("1", "#ff0000"), field),
    extraField: json,
  },
  { requiredKeys: ["id", "type"] },
);
const edgeArb = fc.record(
  {
    id: fc.oneof(fc.constantFrom("e1", "e2", ""), stringArb),
    fromNode: fc.oneof(fc.constantFrom("a", "b"), field),
    toNode: fc.constantFrom("a", "b", "zz"),
    fromSide: fc.constantFrom("top", "right", "bottom", "left", "middle", 1),
    toEnd: fc.constantFrom("none", "arrow", "both"),
    label: stringArb,
  },
  { requiredKeys: ["id"] },
);
const boardArb = fc.record(
  { nodes: fc.oneof(fc.array(fc.oneof(nodeArb, json), { maxLength: 5 }), json), edges: fc.array(fc.oneof(edgeArb, json), { maxLength: 4 }), version: json, "0": json },
  { requiredKeys: [] },
) as unknown as fc.Arbitrary<{ [k: string]: J }>;

describe("board files made at random", () => {
  test("any text reads as a board or fails with the board's own error, and reads back as what it wrote", () => {
    const text = fc.oneof(
      fc.tuple(boardArb, picksArb, fc.boolean()).map(([b, p, laid]) => spell(b, p, laid)),
      fc.tuple(boardArb, picksArb, fc.nat()).map(([b, p, at]) => {
        const t = spell(b, p, false);
        return t.slice(0, at % (t.length + 1));
      }),
      json.map((j) => JSON.stringify(j)),
    );
    fc.assert(
      fc.property(text, (t) => {
        let doc;
        try {
          doc = parseBoard(t);
        } catch (e) {
          expect(e).toBeInstanceOf(BoardParseError);
          return;
        }
        const written = serializeBoard(doc);
        const again = parseBoard(written);
        expect(sameBoard(again, doc)).toBe(true);
        expect(serializeBoard(again)).toBe(written);
      }),
      { numRuns: 400 },
    );
  });

  test("a board whose every entry is valid is written in the board's own form", () => {
    const validNode = fc.record({
      id: fc.string({ minLength: 1, maxLength: 4 }),
      type: fc.constant("text"),
      text: stringArb,
      x: numberArb.filter(Number.isFinite),
      y: fc.constantFrom(0, -0, 1.5, 2e3),
      width: fc.constantFrom(260, 1.0, 0.5),
      height: fc.constantFrom(140, 99.5),
      extra: json,
    });
    const valid = fc.record({
      nodes: fc.uniqueArray(validNode, { maxLength: 4, selector: (n) => n.id }),
      edges: fc.uniqueArray(fc.record({ id: fc.string({ minLength: 1, maxLength: 3 }), fromNode: fc.constant("a"), toNode: fc.constant("b"), fromSide: fc.constantFrom("top", "left") }), { maxLength: 3, selector: (e) => e.id }),
      meta: json,
    }) as unknown as fc.Arbitrary<{ [k: string]: J }>;
    fc.assert(
      fc.property(valid, picksArb, (board, picks) => {
        expect(serializeBoard(parseBoard(spell(board, picks, true) + "\n"))).toBe(written(board) + "\n");
      }),
      { numRuns: 300 },
    );
  });
});

import { describe, expect, it } from "vitest";
import { parseJsonExact, stringifyExact } from "./json";

// Texts in the written form (two-space indentation) come back unchanged,
// whether the engine's parser or the careful one reads them.
const ROUND_TRIPS: [string, unknown][] = [
  ["plain", { a: 1, b: [true, null, "x"], c: {} }],
  ["fractions that are canonical", { x: -16000.5, note: "version: 2.0 and 1e3 inside text" }],
  ["fractions spelled long", '{\n  "x": 1.50,\n  "y": 1E2,\n  "z": -0,\n  "w": 12345678901234567890\n}'],
  ["numbers the writer would spell otherwise", '{\n  "a": [\n    0.0000001,\n    1000000000000000000000,\n    123456789.12345678,\n    -0.0,\n    5E+2,\n    0.30000000000000004\n  ]\n}'],
  ["hex ids that look like exponents", { id: "1e2f3a4b5c6d7e8f", x: 1.5, text: "width: 10.50 in prose" }],
  ["escapes", '{\n  "s": "a\\/b \\u00e9 \\n \\"q\\""\n}'],
  ["integer-like keys", '{\n  "b": 1,\n  "10": 2,\n  "2": [\n    1.0\n  ]\n}'],
  ["byte order mark dropped", "\ufeff{}"],
];

describe("exact JSON", () => {
  it.each(ROUND_TRIPS)("round-trips %s", (_name, input) => {
    const text = typeof input === "string" ? input : JSON.stringify(input, null, 2);
    const expected = text.replace(/^\ufeff/, "");
    expect(stringifyExact(parseJsonExact(text))).toBe(expected);
    expect(parseJsonExact(text)).toEqual(JSON.parse(expected));
  });

  it.each(["", "{", '{"a" 1}', '{"a": 01}', "[1,]", '"\\x"', "tru", "{} {}", '{"a": 1e}'])("refuses %j", (text) => {
    expect(() => parseJsonExact(text)).toThrow();
  });

  // A record of scalars read in the writer's own layout is written by copying its text, but only
  // while it holds what it held and stands at the level it was read at.
  const SPELLED = '{\n  "cards": [\n    {\n      "id": "a",\n      "w": 2.6e2,\n      "t": "caf\\u00e9"\n    }\n  ]\n}';
  it.each<[string, string, (doc: { cards: Record<string, unknown>[] }) => unknown, string]>([
    ["a member changed in place", SPELLED, (doc) => ((doc.cards[0].id = "b"), doc), SPELLED.replace('"a"', '"b"')],
    ["a spelled member changed in place", SPELLED, (doc) => ((doc.cards[0].w = 261), doc), SPELLED.replace("2.6e2", "261")],
    ["a member added", SPELLED, (doc) => ((doc.cards[0].z = 0), doc), SPELLED.replace('00e9"', '00e9",\n      "z": 0')],
    ["a member removed", SPELLED, (doc) => (delete doc.cards[0].t, doc), SPELLED.replace(',\n      "t": "caf\\u00e9"', "")],
    ["the record one level up", SPELLED, (doc) => ({ card: doc.cards[0] }), '{\n  "card": {\n    "id": "a",\n    "w": 2.6e2,\n    "t": "caf\\u00e9"\n  }\n}'],
    ["another layout", '{"cards": [{"id": "a", "w" : 2.6e2,\t"t": "caf\\u00e9"}]}', (doc) => doc, SPELLED],
    ["a member named twice", '{\n  "cards": [\n    {\n      "id": "a",\n      "w": 2.6e2,\n      "id": "a",\n      "t": "caf\\u00e9"\n    }\n  ]\n}', (doc) => doc, SPELLED],
  ])("writes %s in the writer's layout", (_name, input, change, expected) => {
    const doc = parseJsonExact(input) as { cards: Record<string, unknown>[] };
    expect(stringifyExact(change(doc))).toBe(expected);
  });

  it("writes undefined members as JSON.stringify does", () => {
    expect(stringifyExact({ a: undefined, b: [undefined, 1] })).toBe(JSON.stringify({ a: undefined, b: [undefined, 1] }, null, 2));
  });
});

// Random documents written in the two-space form with every spelling a
// foreign writer might use come back byte for byte.
function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const NUMBERS = ["0", "1", "-3", "1.0", "2.50", "1e2", "1E+2", "-0", "-0.0", "0.1", "12.5", "1e-7", "0.0000001", "12345678901234567890", "-16000.5"];
const STRINGS = ['"plain"', '"a\\/b"', '"\\u00e9"', '"café"', '"line\\nbreak"', '"\\"q\\""', '"\\t\\\\"', '"\\u0041"', '""'];
const KEYS = ['"a"', '"id"', '"x"', '"1"', '"10"', '"__proto__"', '"k\\/"', '"é"'];

function randomText(rand: () => number, level: number): string {
  const pick = <T>(list: readonly T[]) => list[Math.floor(rand() * list.length)];
  const r = rand();
  const pad = "  ".repeat(level + 1);
  const end = "  ".repeat(level);
  if (level < 4 && r < 0.2) {
    const n = Math.floor(rand() * 4);
    if (n === 0) return "[]";
    return "[\n" + Array.from({ length: n }, () => pad + randomText(rand, level + 1)).join(",\n") + "\n" + end + "]";
  }
  if (level < 4 && r < 0.4) {
    const keys = KEYS.filter(() => rand() < 0.4);
    if (keys.length === 0) return "{}";
    // Integer-like keys are kept in the order they were written, not sorted.
    return "{\n" + keys.map((k) => `${pad}${k}: ${randomText(rand, level + 1)}`).join(",\n") + "\n" + end + "}";
  }
  if (r < 0.7) return pick(NUMBERS);
  if (r < 0.9) return pick(STRINGS);
  return pick(["true", "false", "null"]);
}

describe("exact JSON on random documents", () => {
  it.each(Array.from({ length: 300 }, (_, i) => i + 1))("seed %i", (seed) => {
    const rand = mulberry32(seed);
    // Boards are objects; a bare scalar has no container to keep its spelling.
    const text = `{\n  "nodes": ${randomText(rand, 1)},\n  "v": ${randomText(rand, 1)}\n}`;
    expect(stringifyExact(parseJsonExact(text))).toBe(text);
  });
});

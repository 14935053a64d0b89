import { describe, expect, it } from "vitest";
import { parseJsonExact, stringifyExact } from "./json";

// Texts in the written form (two-space indentation, numbers and strings as JSON.stringify
// spells them) come back unchanged, whether the engine's parser or the careful one reads them.
const ROUND_TRIPS: [string, unknown][] = [
  ["plain", { a: 1, b: [true, null, "x"], c: {} }],
  ["fractions", { x: -16000.5, note: "version: 2.0 and 1e3 inside text" }],
  ["hex ids that look like exponents", { id: "1e2f3a4b5c6d7e8f", x: 1.5, text: "width: 10.50 in prose" }],
  ["text with slashes and accents", { s: "a/b café </script> \u2028", n: "line\nbreak" }],
  ["integer-like keys", '{\n  "b": 1,\n  "10": 2,\n  "2": [\n    1\n  ]\n}'],
];

describe("board JSON", () => {
  it.each(ROUND_TRIPS)("round-trips %s", (_name, input) => {
    const text = typeof input === "string" ? input : JSON.stringify(input, null, 2);
    expect(stringifyExact(parseJsonExact(text))).toBe(text);
    expect(parseJsonExact(text)).toEqual(JSON.parse(text));
  });

  // Whatever spelling another program used, the board is written in one form: numbers in the
  // shortest form that reads back the same, text without escapes for non-ASCII or "/".
  it.each<[string, string, string]>([
    ["fractions ending in 0", '{"x": 1.50, "y": 100.0}', '{\n  "x": 1.5,\n  "y": 100\n}'],
    ["exponents", '{"a": [1E2, 5E+2, 2.6e2, 1e-7, 1e21]}', '{\n  "a": [\n    100,\n    500,\n    260,\n    1e-7,\n    1e+21\n  ]\n}'],
    ["negative zero", '{"z": -0, "w": -0.0}', '{\n  "z": 0,\n  "w": 0\n}'],
    ["digits beyond a double", '{"n": 12345678901234567890, "f": 123456789.12345678}', '{\n  "n": 12345678901234567000,\n  "f": 123456789.12345678\n}'],
    ["escaped non-ASCII and slash", '{"s": "caf\\u00e9 \\/ \\u0041"}', '{\n  "s": "café / A"\n}'],
    ["escaped member names", '{"k\\/": 1, "\\u00e9": 2}', '{\n  "k/": 1,\n  "é": 2\n}'],
    ["escapes the writer keeps", '{"s": "\\n \\"q\\" \\t\\\\ \\u0001"}', '{\n  "s": "\\n \\"q\\" \\t\\\\ \\u0001"\n}'],
    ["another layout with integer-like keys", '{"b":1.0,"10":"\\/","2":[1E0]}', '{\n  "b": 1,\n  "10": "/",\n  "2": [\n    1\n  ]\n}'],
    ["byte order mark dropped", "\ufeff{\"a\": 1.0}", '{\n  "a": 1\n}'],
  ])("writes %s in the board's form", (_name, input, expected) => {
    expect(stringifyExact(parseJsonExact(input))).toBe(expected);
    // The values read are the engine's (negative zero written as 0 reads back equal).
    expect(JSON.stringify(parseJsonExact(input))).toBe(JSON.stringify(JSON.parse(expected)));
  });

  it.each(["", "{", '{"a" 1}', '{"a": 01}', "[1,]", '"\\x"', "tru", "{} {}", '{"a": 1e}'])("refuses %j", (text) => {
    expect(() => parseJsonExact(text)).toThrow();
  });

  // A record changed in place, moved or read in another layout is written in the writer's own.
  const READ = '{"cards": [{"10": "ten", "id": "a", "w": 2.6e2, "t": "caf\\u00e9"}]}';
  const WRITTEN = '{\n  "cards": [\n    {\n      "10": "ten",\n      "id": "a",\n      "w": 260,\n      "t": "café"\n    }\n  ]\n}';
  it.each<[string, (doc: { cards: Record<string, unknown>[] }) => unknown, string]>([
    ["a member changed in place", (doc) => ((doc.cards[0].id = "b"), doc), WRITTEN.replace('"a"', '"b"')],
    ["a member added", (doc) => ((doc.cards[0].z = 0), doc), WRITTEN.replace('café"', 'café",\n      "z": 0')],
    ["a member removed", (doc) => (delete doc.cards[0].t, doc), WRITTEN.replace(',\n      "t": "café"', "")],
    ["the record one level up", (doc) => ({ card: doc.cards[0] }), '{\n  "card": {\n    "10": "ten",\n    "id": "a",\n    "w": 260,\n    "t": "café"\n  }\n}'],
  ])("writes %s in the writer's layout", (_name, change, expected) => {
    const doc = parseJsonExact(READ) as { cards: Record<string, unknown>[] };
    expect(stringifyExact(change(doc))).toBe(expected);
  });

  it("writes undefined members as JSON.stringify does", () => {
    expect(stringifyExact({ a: undefined, b: [undefined, 1] })).toBe(JSON.stringify({ a: undefined, b: [undefined, 1] }, null, 2));
  });
});

// Random documents written in the two-space form with every spelling a foreign writer might
// use come back in the board's own form, their members in the order written.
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

/** The board's own spelling of a scalar token. */
const plain = (token: string): string => JSON.stringify(JSON.parse(token));

/** A random text and the text the writer makes of it. */
function randomText(rand: () => number, level: number): [string, string] {
  const pick = <T>(list: readonly T[]) => list[Math.floor(rand() * list.length)];
  const r = rand();
  const pad = "  ".repeat(level + 1);
  const end = "  ".repeat(level);
  if (level < 4 && r < 0.2) {
    const n = Math.floor(rand() * 4);
    if (n === 0) return ["[]", "[]"];
    const items = Array.from({ length: n }, () => randomText(rand, level + 1));
    const list = (k: 0 | 1) => "[\n" + items.map((item) => pad + item[k]).join(",\n") + "\n" + end + "]";
    return [list(0), list(1)];
  }
  if (level < 4 && r < 0.4) {
    const keys = KEYS.filter(() => rand() < 0.4);
    if (keys.length === 0) return ["{}", "{}"];
    // Integer-like keys are kept in the order they were written, not sorted.
    const members = keys.map((k) => [k, randomText(rand, level + 1)] as const);
    const record = (k: 0 | 1) => "{\n" + members.map(([key, v]) => `${pad}${k ? plain(key) : key}: ${v[k]}`).join(",\n") + "\n" + end + "}";
    return [record(0), record(1)];
  }
  const token = r < 0.7 ? pick(NUMBERS) : r < 0.9 ? pick(STRINGS) : pick(["true", "false", "null"]);
  return [token, plain(token)];
}

describe("board JSON on random documents", () => {
  it.each(Array.from({ length: 300 }, (_, i) => i + 1))("seed %i", (seed) => {
    const rand = mulberry32(seed);
    const [nodes, v] = [randomText(rand, 1), randomText(rand, 1)];
    const text = `{\n  "nodes": ${nodes[0]},\n  "v": ${v[0]}\n}`;
    expect(stringifyExact(parseJsonExact(text))).toBe(`{\n  "nodes": ${nodes[1]},\n  "v": ${v[1]}\n}`);
  });
});

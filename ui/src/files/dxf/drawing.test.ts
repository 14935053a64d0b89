import { describe, expect, test } from "vitest";
// The drawing engine's own parser, as its worker runs it.
import DxfParser from "dxf-viewer/src/parser/DxfParser.js";
import { dxfText, scanDxf, DXF_MAX_OBJECTS, INSERT_MAX_DEPTH } from "./drawing";

const parse = (text: string) => new DxfParser().parseSync(text) as { entities: { type: string; vertices?: { x: number; y: number }[] }[] };

const pairs = (list: (string | number)[]) => list.join("\n") + "\n";
const entity = (type: string, layer: string, codes: (string | number)[]) => [0, type, 8, layer, ...codes];
function dxf(entities: (string | number)[][], layers: [string, number][] = []): string {
  const layerTable = layers.length
    ? [0, "SECTION", 2, "TABLES", 0, "TABLE", 2, "LAYER", ...layers.flatMap(([name, color]) => [0, "LAYER", 2, name, 62, color, 70, 0]), 0, "ENDTAB", 0, "ENDSEC"]
    : [];
  return pairs([...layerTable, 0, "SECTION", 2, "ENTITIES", ...entities.flat(), 0, "ENDSEC", 0, "EOF"]);
}

describe("drawings", () => {
  test("the diameter code becomes the diameter sign", () => {
    expect(dxfText(new TextEncoder().encode("a %%c b %%C"))).toBe("a \\U+2300 b \\U+2300");
  });

  test("too many objects are counted", () => {
    const n = DXF_MAX_OBJECTS + 5;
    const many = Array.from({ length: n }, (_, i) => entity("POINT", "p", [10, i, 20, 0, 30, 0]));
    expect(scanDxf(dxf(many)).objects).toBe(n);
  });

  // A drawing's block section: each block by name with its records.
  const blocksSection = (blocks: [string, (string | number)[][]][]) =>
    [0, "SECTION", 2, "BLOCKS", ...blocks.flatMap(([name, ents]) => [0, "BLOCK", 8, "0", 2, name, 70, 0, 10, 0, 20, 0, 30, 0, 3, name, ...ents.flat(), 0, "ENDBLK", 8, "0"]), 0, "ENDSEC"];
  const withBlocks = (blocks: [string, (string | number)[][]][], entities: (string | number)[][]) =>
    pairs([...blocksSection(blocks), 0, "SECTION", 2, "ENTITIES", ...entities.flat(), 0, "ENDSEC", 0, "EOF"]);
  const line = (i: number) => entity("LINE", "l", [10, i, 20, 0, 30, 0, 11, i + 1, 21, 1, 31, 0]);
  const insert = (name: string) => entity("INSERT", "0", [2, name, 10, 0, 20, 0, 30, 0]);

  test.each([
    { name: "plain objects, a polyline's vertices not among them", text: dxf([line(1), line(2), entity("POLYLINE", "p", [66, 1, 70, 0]), [0, "VERTEX", 8, "p", 10, 0, 20, 0], [0, "VERTEX", 8, "p", 10, 1, 20, 1], [0, "SEQEND", 8, "p"]]), objects: 3 },
    { name: "a block reference counts what its block draws", text: withBlocks([["B", Array.from({ length: 10 }, (_, i) => line(i))]], Array.from({ length: 5 }, () => insert("B"))), objects: 50 },
    { name: "nested references multiply", text: withBlocks([["A", Array.from({ length: 100 }, () => insert("B"))], ["B", Array.from({ length: 100 }, (_, i) => line(i))]], Array.from({ length: 10 }, () => insert("A"))), objects: 100_000 },
    { name: "a block that refers to itself ends", text: withBlocks([["A", [line(0), insert("B")]], ["B", [line(1), insert("A")]]], [insert("A")]), objects: 2 },
    { name: "a reference to a missing block counts as one", text: withBlocks([], [insert("nowhere"), line(1)]), objects: 2 },
    // Lines end as the engine's parser ends them.
    { name: "lines ended by CR alone", text: dxf([line(1), line(2), line(3)]).replace(/\n/g, "\r"), objects: 3 },
    { name: "lines ended by CR LF", text: dxf([line(1), line(2)]).replace(/\n/g, "\r\n"), objects: 2 },
    { name: "line ends mixed", text: withBlocks([["B", [line(0), line(1)]]], [insert("B"), insert("B")]).replace(/\n/g, (_, i: number) => (i % 3 === 0 ? "\r" : i % 3 === 1 ? "\r\n" : "\n")), objects: 4 },
  ])("the scan counts objects: $name", ({ text, objects }) => {
    expect(scanDxf(text).objects).toBe(objects);
  });

  // Blocks B1 … Bn, each holding a line and a reference to the next; the drawing refers to B1.
  // The last block refers to `last` when given.
  const nested = (n: number, extra: [string, (string | number)[][]][] = [], top = [insert("B1")], last?: string) =>
    withBlocks([...Array.from({ length: n }, (_, i): [string, (string | number)[][]] => {
      const next = i + 1 < n ? `B${i + 2}` : last;
      return [`B${i + 1}`, next ? [line(i), insert(next)] : [line(i)]];
    }), ...extra], top);
  test.each([
    { name: "as deep as the engine is let expand", text: nested(INSERT_MAX_DEPTH), tooDeep: false },
    { name: "one level deeper", text: nested(INSERT_MAX_DEPTH + 1), tooDeep: true },
    { name: "one level deeper, with CR line ends", text: nested(INSERT_MAX_DEPTH + 1).replace(/\n/g, "\r"), tooDeep: true },
    { name: "a chain of 5,000 blocks", text: nested(5_000), tooDeep: true },
    { name: "blocks that refer to each other in a ring", text: withBlocks([["A", [line(0), insert("B")]], ["B", [line(1), insert("A")]]], [insert("A")]), tooDeep: false },
    {
      name: "a block reached first near the top, then from deep down",
      text: nested(INSERT_MAX_DEPTH, [
        ["S", [insert("B5")]],
        ...Array.from({ length: 5 }, (_, i): [string, (string | number)[][]] => [`D${i + 1}`, [insert(i < 4 ? `D${i + 2}` : "B5")]]),
      ], [insert("S"), insert("D1")]),
      tooDeep: true,
    },
    { name: "a reference to a missing block at the deepest level", text: nested(INSERT_MAX_DEPTH, [], [insert("B1")], "missing"), tooDeep: false },
  ])("block references nested too deep are refused: $name", ({ text, tooDeep }) => {
    expect(scanDxf(text).tooDeep).toBe(tooDeep);
  });

  test("a polyline's declared vertex count is bounded by the vertices it has", () => {
    // Declared far above what follows: read as declared, the parser would make that many vertices.
    const text = dxf([entity("LWPOLYLINE", "p", [90, 1_000_000, 70, 0, 10, 0, 20, 0, 10, 5, 20, 0, 10, 5, 20, 5]), line(9)]);
    const scan = scanDxf(text);
    expect(scan.objects).toBe(2);
    const parsed = parse(scan.text);
    expect(parsed.entities.map((e) => e.type)).toEqual(["LWPOLYLINE", "LINE"]);
    expect(parsed.entities[0].vertices?.length).toBe(3);
    expect(parsed.entities[0].vertices).toEqual([{ x: 0, y: 0 }, { x: 5, y: 0 }, { x: 5, y: 5 }]);
    // A count that is not above the vertices stays as it is.
    const honest = dxf([entity("LWPOLYLINE", "p", [90, 3, 70, 1, 10, 0, 20, 0, 10, 5, 20, 0, 10, 5, 20, 5])]);
    expect(scanDxf(honest).text).toBe(honest);
  });

  test("600,000 lines are counted without building them", () => {
    const body = "0\nLINE\n8\nl\n10\n0\n20\n0\n11\n1\n21\n1\n".repeat(600_000);
    const text = "0\nSECTION\n2\nENTITIES\n" + body + "0\nLWPOLYLINE\n8\nl\n90\n2147483647\n10\n0\n20\n0\n0\nENDSEC\n0\nEOF\n";
    const scan = scanDxf(text);
    expect(scan.objects).toBe(600_001);
    expect(scan.objects).toBeGreaterThan(DXF_MAX_OBJECTS);
  });
});

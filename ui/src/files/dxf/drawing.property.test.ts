// Drawings made at random, their group codes and values spelled every way the drawing engine's
// parser still reads: the scan never fails, and what it hands the engine holds no declared
// count above what follows it, so the engine builds no more than the drawing holds.
import fc from "fast-check";
import { describe, expect, test } from "vitest";
// The drawing engine's own parser, as its worker runs it.
import DxfParser from "dxf-viewer/src/parser/DxfParser.js";
import { scanDxf, DXF_MAX_OBJECTS } from "./drawing";

type Parsed = { entities?: { type: string; vertices?: unknown[] }[]; blocks?: Record<string, { entities?: { type: string; vertices?: unknown[] }[] }> };

// How the engine reads a group code: parseInt of the line, so "90.5", "90 x" and "0x5A" are all 90.
const SPELL_CODE = (code: number, how: number): string => [String(code), ` ${code}`, `${code}.5`, `${code}x`, `0x${code.toString(16)}`, `  ${code}  `][how % 6]!;
const COUNTS = ["3", "2147483647", "2147483647junk", "1e9", "  1000000  ", "0", "-4", "abc", "4.9", "0x7fffffff"];

const group = fc.tuple(fc.constantFrom(8, 10, 20, 30, 38, 43, 70, 90, 42, 91, 2, 5, 999), fc.nat(), fc.oneof(fc.constantFrom(...COUNTS), fc.constantFrom("0", "1.5", "layer", "")));
const entityArb = fc.tuple(fc.constantFrom("LWPOLYLINE", "LINE", "POINT", "INSERT", "CIRCLE", " LWPOLYLINE", "POLYLINE", "VERTEX", "SEQEND", "TEXT"), fc.array(group, { maxLength: 10 }));
const blockArb = fc.tuple(fc.constantFrom("A", "B", "C"), fc.array(entityArb, { maxLength: 3 }));

const pairs = (list: [string, string][], eol: string) => list.map(([c, v]) => `${c}${eol}${v}`).join(eol) + eol;
const drawingArb = fc
  .tuple(fc.array(blockArb, { maxLength: 3 }), fc.array(entityArb, { minLength: 1, maxLength: 6 }), fc.constantFrom("\n", "\r\n", "\r"), fc.option(fc.nat()))
  .map(([blocks, entities, eol, cut]) => {
    const ent = ([type, groups]: [string, [number, number, string][]]): [string, string][] => [
      ["0", type],
      ...groups.map(([code, how, value]): [string, string] => [SPELL_CODE(code, how), code === 2 ? ["A", "B", "C"][how % 3]! : value]),
    ];
    const list: [string, string][] = [
      ["0", "SECTION"], ["2", "BLOCKS"],
      ...blocks.flatMap(([name, es]): [string, string][] => [["0", "BLOCK"], ["2", name], ["70", "0"], ...es.flatMap(ent), ["0", "ENDBLK"]]),
      ["0", "ENDSEC"], ["0", "SECTION"], ["2", "ENTITIES"],
      ...entities.flatMap(ent),
      ["0", "ENDSEC"], ["0", "EOF"],
    ];
    const text = pairs(list, eol);
    return cut === null ? text : text.slice(0, cut % (text.length + 1));
  });

/**
 * The most vertices the engine may be asked to make for one polyline when it reads `text`:
 * the largest count declared in it, read as the engine reads it, beside the vertices it has.
 */
function declaredBeyondVertices(text: string): string | null {
  const lines = text.split(/\r\n|\r|\n/);
  let inPolyline = false;
  let declared: number[] = [];
  let vertices = 0;
  const end = () => {
    for (const d of declared) if (d > vertices) return `a polyline declares ${d} vertices and has ${vertices}`;
    return null;
  };
  for (let i = 0; i + 1 < lines.length; i += 2) {
    const code = parseInt(lines[i]!);
    const value = lines[i + 1]!;
    if (code === 0) {
      const fault = inPolyline ? end() : null;
      if (fault) return fault;
      inPolyline = value === "LWPOLYLINE";
      declared = [];
      vertices = 0;
    } else if (inPolyline && code === 90) declared.push(parseInt(value.trim()));
    else if (inPolyline && code === 10) vertices++;
  }
  return inPolyline ? end() : null;
}

const polylineVertices = (p: Parsed) =>
  [...(p.entities ?? []), ...Object.values(p.blocks ?? {}).flatMap((b) => b.entities ?? [])].reduce((n, e) => n + (e.vertices?.length ?? 0), 0);

describe("drawings made at random", () => {
  test("the scan never fails, and the engine is handed no count above what follows it", () => {
    fc.assert(
      fc.property(drawingArb, (text) => {
        const scan = scanDxf(text);
        expect(Number.isFinite(scan.objects) && scan.objects >= 0).toBe(true);
        const fault = declaredBeyondVertices(scan.text);
        if (fault) throw new Error(`${fault} in ${JSON.stringify(scan.text)}`);
        if (scan.objects > DXF_MAX_OBJECTS || scan.tooDeep) return;
        let parsed: Parsed;
        try {
          parsed = new DxfParser().parseSync(scan.text) as Parsed;
        } catch (e) {
          // The engine's refusal of a damaged drawing is shown to the user as it is.
          expect(e).toBeInstanceOf(Error);
          return;
        }
        // Every vertex the engine made stands for a line pair of the drawing.
        expect(polylineVertices(parsed)).toBeLessThanOrEqual(scan.text.split(/\r\n|\r|\n/).length / 2);
        // What the engine draws at the top is no more than the scan counted.
        expect((parsed.entities ?? []).filter((e) => e.type !== "INSERT").length).toBeLessThanOrEqual(scan.objects);
      }),
      {
        numRuns: 300,
        // Found before: a count the engine reads (a code "90.5", a value "2147483647junk", a
        // second count after the first vertices) that the scan read otherwise or not at all.
        examples: [
          ["0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n90.5\n2147483647\n10\n0\n20\n0\n0\nENDSEC\n0\nEOF\n"],
          ["0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n90\n2147483647junk\n10\n0\n20\n0\n0\nENDSEC\n0\nEOF\n"],
          ["0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n90\n2147483647\n10\n0\n20\n0\n43\n0\n90\n1\n10\n1\n20\n1\n0\nENDSEC\n0\nEOF\n"],
        ],
      },
    );
  });
});

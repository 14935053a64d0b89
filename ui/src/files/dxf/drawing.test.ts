import { describe, expect, test } from "vitest";
import { buildDrawing, dxfText, plainText, DXF_MAX_OBJECTS, DrawingError } from "./drawing";

const pairs = (list: (string | number)[]) => list.join("\n") + "\n";
const entity = (type: string, layer: string, codes: (string | number)[]) => [0, type, 8, layer, ...codes];
function dxf(entities: (string | number)[][], layers: [string, number][] = []): string {
  const layerTable = layers.length
    ? [0, "SECTION", 2, "TABLES", 0, "TABLE", 2, "LAYER", ...layers.flatMap(([name, color]) => [0, "LAYER", 2, name, 62, color, 70, 0]), 0, "ENDTAB", 0, "ENDSEC"]
    : [];
  return pairs([...layerTable, 0, "SECTION", 2, "ENTITIES", ...entities.flat(), 0, "ENDSEC", 0, "EOF"]);
}

describe("drawings", () => {
  test("lines, circles and texts by layer, with bounds", () => {
    const d = buildDrawing(dxf([
      entity("LINE", "walls", [10, 0, 20, 0, 30, 0, 11, 10, 21, 5, 31, 0]),
      entity("CIRCLE", "holes", [10, 5, 20, 5, 30, 0, 40, 2]),
      entity("TEXT", "notes", [10, 1, 20, 1, 30, 0, 40, 2.5, 1, "%%c10"]),
    ].map((e) => e), [["walls", 1], ["holes", 5], ["notes", 7]]).replace(/%%c/g, "\\U+2300"));
    expect(d.layers.map((l) => l.name)).toEqual(["walls", "holes", "notes"]);
    expect(d.prims.map((p) => p.t)).toEqual(["path", "circle", "text"]);
    expect(d.prims[2]).toMatchObject({ t: "text", text: "⌀10", h: 2.5 });
    expect(d.bounds).toEqual({ minX: 0, minY: 0, maxX: 10, maxY: 7 });
  });

  test("the diameter code becomes the diameter sign", () => {
    expect(dxfText(new TextEncoder().encode("a %%c b %%C"))).toBe("a \\U+2300 b \\U+2300");
    expect(plainText("\\U+2300 5\\P%%d")).toBe("⌀ 5\n°");
  });

  test("too many objects are refused with their count", () => {
    const n = DXF_MAX_OBJECTS + 5;
    const many = Array.from({ length: n }, (_, i) => entity("POINT", "p", [10, i, 20, 0, 30, 0]));
    let caught: unknown;
    try {
      buildDrawing(dxf(many));
    } catch (e) {
      caught = e;
    }
    expect(caught).toBeInstanceOf(DrawingError);
    expect((caught as DrawingError).objects).toBe(n);
  });
});

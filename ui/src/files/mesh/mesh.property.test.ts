// Models made at random — bytes, headers spelled near the real thing, glTF documents of every
// shape JSON allows: each check answers or refuses with its own clear refusal, never with a
// failure of its own, and what it lets through keeps within the budgets.
import fc from "fast-check";
import { BufferGeometry, Mesh, type Object3D } from "three";
import { OBJLoader } from "three/examples/jsm/loaders/OBJLoader.js";
import { describe, expect, test } from "vitest";
import { checkEmbeddedImages, checkGltf, readGlb, readGltfJson, type GltfDoc } from "./gltf";
import { checkObj, checkPly, checkStl, imageSize, MESH_LIMITS, MeshRefusal, TextureBudget, type MeshLimits } from "./limits";

const enc = (s: string) => new TextEncoder().encode(s);

/** Runs a check: its answer, or its refusal; any other failure is the check's own fault. */
function answerOrRefusal<T>(check: () => T): T | MeshRefusal {
  try {
    return check();
  } catch (e) {
    if (e instanceof MeshRefusal) return e;
    throw new Error(`not a refusal: ${e instanceof Error ? `${e.name}: ${e.message}` : String(e)}`);
  }
}

// Small budgets, so that what passes them is easy to build and to measure.
const SMALL: MeshLimits = { ...MESH_LIMITS, objTriangles: 20, objVertices: 40, triangles: 50, vertices: 80, nodes: 20, primitives: 10, depth: 6, attributeBytes: 4096, imageSide: 64, imageRgbaBytes: 64 * 64 * 4 * 2 };

const bytesArb = fc.uint8Array({ maxLength: 300 });
const headArb = (heads: string[]) => fc.tuple(fc.constantFrom(...heads), bytesArb, fc.string({ maxLength: 40 })).map(([h, b, s]) => new Uint8Array([...enc(h), ...enc(s), ...b]));

describe("model checks on bytes made at random", () => {
  test("STL, PLY and OBJ checks answer or refuse", () => {
    const ply = fc
      .tuple(
        fc.constantFrom("ascii", "binary_little_endian", "binary_big_endian", "bogus"),
        fc.array(fc.tuple(fc.constantFrom("vertex", "face", "edge"), fc.constantFrom("3", "0", "99999999999999999999", "-1", "1e3", "x", "4294967296")), { maxLength: 3 }),
        fc.array(fc.constantFrom("property float x", "property list uchar int vertex_indices", "property list", "property bogus y", "property double z"), { maxLength: 4 }),
        bytesArb,
      )
      .map(([format, elements, props, body]) => new Uint8Array([...enc(`ply\nformat ${format} 1.0\n${elements.map(([n, c]) => `element ${n} ${c}\n${props.join("\n")}`).join("\n")}\nend_header\n`), ...body]));
    const stl = fc.oneof(headArb(["solid", "  solid x\n", "solid\nvertex vertex vertex", ""]), fc.tuple(fc.nat(), bytesArb).map(([n, b]) => {
      const out = new Uint8Array(84 + b.length);
      out.set(b, 84);
      new DataView(out.buffer).setUint32(80, n, true);
      return out;
    }));
    fc.assert(
      fc.property(stl, ply, fc.string({ maxLength: 200 }), (s, p, obj) => {
        answerOrRefusal(() => checkStl(s, SMALL));
        answerOrRefusal(() => checkPly(p, SMALL));
        answerOrRefusal(() => checkObj(`v 1 2 3\nf 1 2 3 4\n${obj}`, SMALL));
      }),
      { numRuns: 300 },
    );
  });

  test("an image's size is read from its header or not at all, and the texture budget holds", () => {
    const heads = ["\x89PNG\r\n\x1a\n", "GIF89a", "BM", "RIFF\0\0\0\0WEBPVP8 ", "RIFF\0\0\0\0WEBPVP8L", "RIFF\0\0\0\0WEBPVP8X", "\xff\xd8\xff\xe0", "\xff\xd8\xff\xc0"];
    const image = fc.tuple(fc.constantFrom(...heads), bytesArb).map(([h, b]) => new Uint8Array([...Array.from(h, (c) => c.charCodeAt(0)), ...b]));
    fc.assert(
      fc.property(fc.array(fc.oneof(image, bytesArb), { maxLength: 5 }), (images) => {
        const budget = new TextureBudget(SMALL);
        let used = 0;
        for (const b of images) {
          const size = imageSize(b);
          if (size) expect(Number.isInteger(size.width) && Number.isInteger(size.height)).toBe(true);
          if (budget.admit(b)) {
            expect(size!.width).toBeLessThanOrEqual(SMALL.imageSide);
            expect(size!.height).toBeLessThanOrEqual(SMALL.imageSide);
            used += size!.width * size!.height * 4;
          }
        }
        expect(used).toBeLessThanOrEqual(SMALL.imageRgbaBytes);
      }),
      { numRuns: 300 },
    );
  });

  test("a GLB container is read or refused", () => {
    const chunk = fc.tuple(fc.constantFrom(0x4e4f534a, 0x004e4942, 7), fc.oneof(fc.jsonValue().map((j) => enc(JSON.stringify(j))), bytesArb), fc.integer({ min: -8, max: 8 }));
    const glb = fc.tuple(fc.constantFrom(2, 1), fc.array(chunk, { maxLength: 3 }), fc.integer({ min: -20, max: 20 })).map(([version, chunks, lengthSkew]) => {
      const parts = chunks.map(([type, data, skew]) => {
        const padded = new Uint8Array(Math.ceil(data.length / 4) * 4 + 8);
        const dv = new DataView(padded.buffer);
        dv.setUint32(0, Math.max(0, data.length + skew), true);
        dv.setUint32(4, type, true);
        padded.set(data, 8);
        return padded;
      });
      const total = 12 + parts.reduce((n, p) => n + p.length, 0);
      const out = new Uint8Array(total);
      out.set(enc("glTF"));
      const dv = new DataView(out.buffer);
      dv.setUint32(4, version, true);
      dv.setUint32(8, Math.max(0, total + lengthSkew), true);
      let at = 12;
      for (const p of parts) out.set(p, (at += p.length) - p.length);
      return out;
    });
    fc.assert(
      fc.property(fc.oneof(glb, bytesArb), (b) => {
        answerOrRefusal(() => readGlb(b, SMALL));
        answerOrRefusal(() => readGltfJson(b, SMALL));
      }),
      { numRuns: 300 },
    );
  });
});

describe("OBJ text made at random", () => {
  // Lines as files write them, and lines the loader reads by their first character alone.
  const LINES = [
    "v 1 2 3", "vn 0 0 1", "vt 0 0", "v 1 2 3 0.5 0.5 0.5", "vx 1 2 3", "f 1 2 3", "f 1 2 3 4 5 6", "f1 2 3 4 5 6", "fx 1 2 3 4 5", "f\t1\t2\t3\t4",
    "f 1/1/1 2/2/2 3/3/3", "f -1 -2 -3", "l 1 2 3", "lx 1 2 3 4", "p 1 2", "pp 1 2 3", "o a", "g", "gx", "usemtl m", "mtllib a.mtl", "s 1", "# f 1 2 3 4 5 6",
    "f 1 2 \\\n3 4 5", "  f 1 2 3 4", "",
  ];
  const objArb = fc.tuple(fc.array(fc.constantFrom(...LINES), { minLength: 1, maxLength: 14 }), fc.constantFrom("\n", "\r\n")).map(([lines, eol]) => lines.join(eol));

  const drawn = (object: Object3D) => {
    let triangles = 0;
    let points = 0;
    object.traverse((o) => {
      const g = (o as Mesh).geometry as BufferGeometry | undefined;
      const n = g?.getAttribute("position")?.count ?? 0;
      if (o instanceof Mesh) triangles += n / 3;
      else points += n;
    });
    return { triangles, points };
  };

  test("what the check lets through, the loader makes within the budgets", () => {
    fc.assert(
      fc.property(objArb, (text) => {
        if (answerOrRefusal(() => checkObj(text, SMALL)) instanceof MeshRefusal) return;
        const { triangles, points } = drawn(new OBJLoader().parse(text));
        expect(triangles).toBeLessThanOrEqual(SMALL.objTriangles);
        // An object that has a line draws its faces' corners as line points too, so the
        // points are bounded by both budgets together.
        expect(points).toBeLessThanOrEqual(2 * SMALL.objVertices + 3 * (SMALL.objTriangles - triangles));
      }),
      // Found before: a face written without a space after its "f" was not counted; faces
      // and lines in one object come out as one set of lines.
      {
        numRuns: 300,
        examples: [
          ["f1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24"],
          ["f 1 2 \\\n3 4 5\nlx 1 2 3 4\nf1 2 3 4 5 6\nf 1 2 \\\n3 4 5\nf 1/1/1 2/2/2 3/3/3\nf 1 2 3 4 5 6\nlx 1 2 3 4\nlx 1 2 3 4\nf 1 2 3 4 5 6"],
        ],
      },
    );
  });
});

// --- glTF documents ---------------------------------------------------------------------

const anyJson = fc.jsonValue({ maxDepth: 2 });
const index = fc.oneof(fc.nat({ max: 6 }), anyJson);
const maybe = <T>(a: fc.Arbitrary<T>) => fc.option(fc.oneof(a, anyJson), { nil: undefined });
const primitive = fc.record({ attributes: maybe(fc.record({ POSITION: index })), indices: maybe(index), mode: maybe(fc.constantFrom(4, 5, 6, 0)), extensions: maybe(fc.constant({ KHR_draco_mesh_compression: {} })) }, { requiredKeys: [] });
const listOf = <T>(a: fc.Arbitrary<T>) => fc.oneof({ weight: 4, arbitrary: fc.array(fc.oneof({ weight: 5, arbitrary: a }, anyJson), { maxLength: 5 }) }, anyJson);
const docArb = fc.record(
  {
    asset: fc.oneof(fc.constant({ version: "2.0" }), anyJson),
    extensionsUsed: maybe(fc.array(fc.constantFrom("KHR_materials_unlit", "EXT_meshopt_compression"))),
    scenes: listOf(fc.record({ nodes: maybe(fc.array(index, { maxLength: 4 })) }, { requiredKeys: [] })),
    nodes: listOf(fc.record({ mesh: maybe(index), children: maybe(fc.array(index, { maxLength: 3 })), extensions: maybe(fc.constant({ EXT_mesh_gpu_instancing: { attributes: { TRANSLATION: 0 } } })) }, { requiredKeys: [] })),
    meshes: listOf(fc.record({ primitives: fc.oneof(fc.array(fc.oneof(primitive, anyJson), { maxLength: 3 }), anyJson) })),
    accessors: listOf(fc.record({ type: maybe(fc.constantFrom("SCALAR", "VEC3", "MAT4")), componentType: maybe(fc.constantFrom(5126, 5123, 1)), count: maybe(fc.oneof(fc.nat({ max: 300 }), fc.constant(1e12))), sparse: maybe(fc.record({ count: index, indices: fc.record({ componentType: fc.constantFrom(5125, 3) }) })) }, { requiredKeys: [] })),
    bufferViews: listOf(fc.record({ buffer: maybe(index), byteOffset: maybe(fc.nat({ max: 64 })), byteLength: maybe(fc.nat({ max: 64 })) }, { requiredKeys: [] })),
    buffers: listOf(fc.record({ byteLength: maybe(fc.nat({ max: 64 })), uri: maybe(fc.constantFrom("a.bin", "data:application/octet-stream;base64,AAAA")) }, { requiredKeys: [] })),
    images: listOf(fc.record({ bufferView: maybe(index), uri: maybe(fc.constantFrom("t.png")) }, { requiredKeys: [] })),
    textures: listOf(fc.record({ extensions: maybe(fc.constant({ KHR_texture_basisu: {} })) }, { requiredKeys: [] })),
    materials: listOf(fc.record({ name: fc.string({ maxLength: 3 }) })),
  },
  { requiredKeys: ["asset"] },
) as unknown as fc.Arbitrary<GltfDoc>;

describe("glTF documents made at random", () => {
  test("the document check answers or refuses, and what it lets through keeps within the budgets", () => {
    fc.assert(
      fc.property(fc.oneof({ weight: 6, arbitrary: docArb }, anyJson as fc.Arbitrary<unknown> as fc.Arbitrary<GltfDoc>), fc.nat({ max: 80 }), (doc, got) => {
        const answer = answerOrRefusal(() => checkGltf(doc, () => got, SMALL));
        if (answer instanceof MeshRefusal) return;
        expect(answer.triangles).toBeLessThanOrEqual(SMALL.triangles);
        expect(((doc.nodes as unknown[] | undefined) ?? []).length).toBeLessThanOrEqual(SMALL.nodes);
        answerOrRefusal(() => checkEmbeddedImages(doc, new Uint8Array(got), new TextureBudget(SMALL)));
      }),
      {
        numRuns: 400,
        // Found before: members of a shape the check did not expect failed it with a type error.
        examples: [
          [{ asset: { version: "2.0" }, scenes: [{ nodes: 5 }] }, 0],
          [{ asset: { version: "2.0" }, extensionsUsed: 1 }, 0],
          [{ asset: { version: "2.0" }, meshes: [{ primitives: [null] }], nodes: [{ mesh: 0 }] }, 0],
        ],
      },
    );
  });
});

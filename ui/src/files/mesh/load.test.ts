// Whole loads of small glTF documents through `loadMesh`: what each bad document is refused
// with, in what order the checks run, and what a loader's own failure comes out as.
import type { Mesh, MeshStandardMaterial } from "three";
import { describe, expect, test } from "vitest";
import { MESH_LIMITS, MeshRefusal } from "./limits";
import { dataUrlLength, decodeDataUrl, loadMesh, type LoadOptions } from "./load";
import { refusalText } from "./MeshView";

const enc = (s: string) => new TextEncoder().encode(s);

/** Options whose part reads are recorded; every part answers four zero bytes. */
function options(path: string, extra: Partial<LoadOptions> = {}): { opts: LoadOptions; reads: string[] } {
  const reads: string[] = [];
  const opts: LoadOptions = {
    path,
    parts: {
      read: async (p) => {
        reads.push(p);
        return new Uint8Array(4);
      },
      ignored: () => false,
    },
    parse: async () => {
      throw new Error("no worker here");
    },
    ...extra,
  };
  return { opts, reads };
}

async function outcome(bytes: Uint8Array, opts: LoadOptions): Promise<{ reason: string; message: string } | { failure: string } | "loaded"> {
  try {
    const loaded = await loadMesh(bytes, opts);
    loaded.dispose();
    return "loaded";
  } catch (e) {
    if (e instanceof MeshRefusal) return { reason: e.reason, message: e.message };
    return { failure: (e as Error).message };
  }
}

const gltf = (doc: unknown) => enc(JSON.stringify(doc));
const v2 = (extra: Record<string, unknown>) => ({ asset: { version: "2.0" }, ...extra });

// One triangle: three float positions in a buffer of its own.
function triangle(buffer: Record<string, unknown>, accessor: Record<string, unknown> = {}) {
  return v2({
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0 }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 } }] }],
    accessors: [{ bufferView: 0, componentType: 5126, count: 3, type: "VEC3", min: [0, 0, 0], max: [1, 1, 0], ...accessor }],
    bufferViews: [{ buffer: 0, byteLength: 36 }],
    buffers: [{ byteLength: 36, ...buffer }],
  });
}
const floats = new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]);
const triangleBase64 = `data:application/octet-stream;base64,${btoa(String.fromCharCode(...new Uint8Array(floats.buffer)))}`;
const trianglePercent = `data:application/octet-stream,${Array.from(new Uint8Array(floats.buffer), (b) => `%${b.toString(16).padStart(2, "0")}`).join("")}`;

describe("glTF documents of the wrong shape", () => {
  const bad = (what: string) => ({ reason: "malformed", message: `The glTF ${what} is not valid` });
  test.each<[string, unknown, { reason: string; message: string }]>([
    ["a document that is null", null, { reason: "malformed", message: "Not a glTF document" }],
    ["a document that is a list", [1, 2], { reason: "malformed", message: "Not a glTF document" }],
    ["a document that is a number", 7, { reason: "malformed", message: "Not a glTF document" }],
    ["no asset", {}, { reason: "unsupported", message: "Only glTF 2.0 is supported" }],
    ["an asset that is null", { asset: null }, { reason: "unsupported", message: "Only glTF 2.0 is supported" }],
    ["a null buffer", v2({ buffers: [null] }), bad("buffers")],
    ["a null image", v2({ images: [null] }), bad("images")],
    ["buffers that are no list", v2({ buffers: { uri: "a.bin" } }), bad("buffers")],
    ["a default scene that is no index", v2({ scene: -1 }), bad("scene index")],
    ["a scene root that is a word", v2({ scenes: [{ nodes: ["a"] }], nodes: [{}] }), bad("scene nodes")],
    ["a node mesh of 1.5", v2({ nodes: [{ mesh: 1.5 }] }), bad("node mesh index")],
    ["a node camera that is null", v2({ nodes: [{ camera: null }] }), bad("node camera index")],
    ["a node skin of -1", v2({ nodes: [{ skin: -1 }] }), bad("node skin index")],
    ["a child of 0.5", v2({ nodes: [{ children: [0.5] }] }), bad("node children")],
    ["instancing naming a word", v2({ nodes: [{ extensions: { EXT_mesh_gpu_instancing: { attributes: { TRANSLATION: "t" } } } }] }), bad("node instancing attributes")],
    ["a null primitive", v2({ meshes: [{ primitives: [null] }] }), bad("primitives")],
    ["an attribute that is a word", v2({ meshes: [{ primitives: [{ attributes: { POSITION: "x" } }] }] }), bad("primitive attributes")],
    ["attributes that are a list", v2({ meshes: [{ primitives: [{ attributes: [0] }] }] }), bad("primitive attributes")],
    ["indices that are null", v2({ meshes: [{ primitives: [{ attributes: {}, indices: null }] }] }), bad("primitive indices index")],
    ["a material of 1.2", v2({ meshes: [{ primitives: [{ attributes: {}, material: 1.2 }] }] }), bad("primitive material index")],
    ["a morph target naming -3", v2({ meshes: [{ primitives: [{ attributes: {}, targets: [{ POSITION: -3 }] }] }] }), bad("primitive targets")],
    ["an accessor's view of -1", v2({ accessors: [{ bufferView: -1, count: 1, type: "SCALAR", componentType: 5126 }] }), bad("accessor buffer view index")],
    ["a sparse index view that is a word", v2({ accessors: [{ count: 1, type: "SCALAR", componentType: 5126, sparse: { count: 1, indices: { bufferView: "v", componentType: 5125 }, values: { bufferView: 0 } } }] }), bad("sparse indices buffer view index")],
    ["a sparse value view of 2.5", v2({ accessors: [{ count: 1, type: "SCALAR", componentType: 5126, sparse: { count: 1, indices: { bufferView: 0, componentType: 5125 }, values: { bufferView: 2.5 } } }] }), bad("sparse values buffer view index")],
    ["a view's buffer that is a word", v2({ buffers: [{ byteLength: 4 }], bufferViews: [{ buffer: "0", byteLength: 4 }] }), bad("buffer view buffer index")],
    ["an image's view of 1.5", v2({ images: [{ bufferView: 1.5 }] }), bad("image buffer view index")],
    ["a texture source of -1", v2({ textures: [{ source: -1 }] }), bad("texture source index")],
    ["a texture sampler that is null", v2({ textures: [{ sampler: null }] }), bad("texture sampler index")],
    ["a base colour texture that is a word", v2({ materials: [{ pbrMetallicRoughness: { baseColorTexture: { index: "a" } } }] }), bad("material texture index")],
    ["a normal texture of 0.5", v2({ materials: [{ normalTexture: { index: 0.5 } }] }), bad("material texture index")],
    ["a skin joint of 0.5", v2({ skins: [{ joints: [0.5] }] }), bad("skin joints")],
    ["a skin skeleton that is a word", v2({ skins: [{ joints: [], skeleton: "root" }] }), bad("skin skeleton index")],
    ["inverse bind matrices of -1", v2({ skins: [{ joints: [], inverseBindMatrices: -1 }] }), bad("skin inverse bind matrices index")],
    ["a channel's node of -2", v2({ animations: [{ channels: [{ sampler: 0, target: { node: -2, path: "rotation" } }], samplers: [{ input: 0, output: 0 }] }] }), bad("animation channel target node index")],
    ["a channel's sampler of 0.5", v2({ animations: [{ channels: [{ sampler: 0.5, target: {} }], samplers: [] }] }), bad("animation channel sampler index")],
    ["a sampler input that is null", v2({ animations: [{ channels: [], samplers: [{ input: null, output: 0 }] }] }), bad("animation sampler input index")],
    ["a sampler output of 1.5", v2({ animations: [{ channels: [], samplers: [{ input: 0, output: 1.5 }] }] }), bad("animation sampler output index")],
  ])("%s", async (_name, doc, want) => {
    // Every document also names a side buffer: none is read before its shape is known.
    const { opts, reads } = options("models/m.gltf");
    const named = doc !== null && typeof doc === "object" && !Array.isArray(doc) && !("buffers" in doc) ? { ...doc, buffers: [{ uri: "scene.bin", byteLength: 4 }] } : doc;
    expect(await outcome(gltf(named), opts)).toEqual(want);
    expect(reads).toEqual([]);
  });

  test("a GLB whose JSON chunk holds null is no glTF document, not one without a JSON chunk", async () => {
    const json = enc("null");
    const out = new Uint8Array(12 + 8 + 4);
    const dv = new DataView(out.buffer);
    out.set(enc("glTF"));
    dv.setUint32(4, 2, true);
    dv.setUint32(8, out.length, true);
    dv.setUint32(12, 4, true);
    dv.setUint32(16, 0x4e4f534a, true);
    out.set(json, 20);
    expect(await outcome(out, options("m.glb").opts)).toEqual({ reason: "malformed", message: "Not a glTF document" });
  });

  test("a document of the right shape reads its side buffer once its shape has passed", async () => {
    const { opts, reads } = options("models/m.gltf");
    expect(await outcome(gltf(v2({ buffers: [{ uri: "scene.bin", byteLength: 8 }] })), opts)).toEqual({ reason: "malformed", message: "A buffer is shorter than declared" });
    expect(reads).toEqual(["models/scene.bin"]);
  });
});

describe("the order of the first checks", () => {
  const small = { ...MESH_LIMITS, fileBytes: 1024 * 1024, objBytes: 512 * 1024 };
  test.each<[string, number, { reason: string; message: string }]>([
    ["m.xyz", 2 * 1024 * 1024, { reason: "too-large", message: "XYZ files above 1 MB are not previewed here" }],
    ["m.xyz", 10, { reason: "unsupported", message: ".xyz models are not supported" }],
    // The OBJ cap is half a megabyte here, which rounds to 1 MB in the message.
    ["m.obj", 600 * 1024, { reason: "too-large", message: "OBJ files above 1 MB are not previewed here" }],
  ])("%s of %d bytes", async (path, size, want) => {
    expect(await outcome(new Uint8Array(size), options(path, { limits: small }).opts)).toEqual(want);
  });
});

describe("buffers written as data addresses", () => {
  test.each<[string, string, number, { reason: string; message: string } | "loaded"]>([
    ["base64", triangleBase64, 36, "loaded"],
    ["percent-encoded", trianglePercent, 36, "loaded"],
    ["percent-encoded and short", "data:application/octet-stream,%00%00", 36, { reason: "malformed", message: "A buffer is shorter than declared" }],
    ["base64 that does not decode", "data:application/octet-stream;base64,@@@@", 36, { reason: "malformed", message: "A buffer the model needs could not be loaded (data:application/octet-stream;base64,@@@@)" }],
  ])("%s", async (_name, uri, byteLength, want) => {
    expect(await outcome(gltf(triangle({ uri, byteLength })), options("m.gltf").opts)).toEqual(want);
  });

  test.each<[string, number[] | null]>([
    ["data:,abc", [97, 98, 99]],
    ["data:text/plain,%41%4a%zz%4", [0x41, 0x4a, 37, 122, 122, 37, 52]],
    ["data:;BASE64,QUJD", [65, 66, 67]],
    ["data:;base64,QUI", [65, 66]],
    ["data:;base64,Q", null],
    ["data:no comma", null],
    ["blob:x", null],
  ])("decodeDataUrl(%j)", (uri, want) => {
    const got = decodeDataUrl(uri);
    expect(got === null ? null : [...got]).toEqual(want);
    expect(dataUrlLength(uri)).toBe(want === null ? null : want.length);
  });
});

describe("a loader's own failure", () => {
  test("is told as the model not being read, not in the library's words", async () => {
    // Every index is an index, but the accessor's view is not there: only the loader finds that.
    const got = await outcome(gltf(triangle({ uri: triangleBase64 }, { bufferView: 5 })), options("m.gltf").opts);
    expect(got).toEqual({ failure: "This model could not be read" });
    let thrown: unknown;
    await loadMesh(gltf(triangle({ uri: triangleBase64 }, { bufferView: 5 })), options("m.gltf").opts).catch((e) => (thrown = e));
    expect(refusalText(thrown)).toBe("This model could not be read");
  });
});

describe("materials and normals of what was loaded", () => {
  const meshesOf = async (bytes: Uint8Array, path: string, extra: Partial<LoadOptions> = {}) => {
    const loaded = await loadMesh(bytes, options(path, extra).opts);
    const meshes: Mesh[] = [];
    loaded.object.traverse((o) => {
      if ((o as Mesh).isMesh) meshes.push(o as Mesh);
    });
    return { loaded, meshes };
  };
  const plain = (colors: boolean) => ({
    positions: floats.slice(),
    normals: null,
    colors: colors ? new Float32Array(9).fill(0.5) : null,
    indices: null,
    groups: [],
    materials: [],
  });

  test.each([
    ["grey without vertex colours", false, 0xb8bcc4],
    ["white with vertex colours, which it uses", true, 0xffffff],
  ])("a parsed mesh without a material gets the default one, %s, and computed normals", async (_n, colors, colour) => {
    const { loaded, meshes } = await meshesOf(new Uint8Array(84), "m.stl", { parse: async () => ({ meshes: [plain(colors)] }) });
    expect(meshes).toHaveLength(1);
    const m = meshes[0]!.material as MeshStandardMaterial;
    expect([m.metalness, m.roughness, m.color.getHex(), m.vertexColors]).toEqual([0.05, 0.75, colour, colors]);
    expect(meshes[0]!.geometry.getAttribute("normal")?.count).toBe(3);
    loaded.dispose();
  });

  test("a glTF primitive without a material gets the default one, still shaded flat without normals; one with a material keeps it", async () => {
    const doc = triangle({ uri: triangleBase64 }) as Record<string, unknown>;
    doc.meshes = [{ primitives: [{ attributes: { POSITION: 0 }, material: 0 }, { attributes: { POSITION: 0 } }] }];
    doc.materials = [{ pbrMetallicRoughness: { metallicFactor: 0.5, roughnessFactor: 0.25 } }];
    const { loaded, meshes } = await meshesOf(gltf(doc), "m.gltf");
    expect(meshes).toHaveLength(2);
    const shown = meshes.map((mesh) => {
      const m = mesh.material as MeshStandardMaterial;
      return [m.metalness, m.roughness, m.color.getHex(), m.flatShading, mesh.geometry.getAttribute("normal") === undefined];
    });
    expect(shown).toEqual([
      [0.5, 0.25, 0xffffff, true, true],
      [0.05, 0.75, 0xb8bcc4, true, true],
    ]);
    loaded.dispose();
  });
});

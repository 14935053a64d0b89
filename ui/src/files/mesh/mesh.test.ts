import { describe, expect, test } from "vitest";
import { GlContextBudget } from "./budget";
import { checkEmbeddedImages, checkGltf, imageDataUris, readGlb, type GltfDoc } from "./gltf";
import { checkFileSize, checkObj, checkPly, checkStl, imageSize, MESH_LIMITS, MeshRefusal, TextureBudget } from "./limits";
import { resolvePart, textureRef } from "./load";

const enc = (s: string) => new TextEncoder().encode(s);
function refusal(fn: () => unknown): { reason: string; message: string } {
  try {
    fn();
  } catch (e) {
    if (e instanceof MeshRefusal) return { reason: e.reason, message: e.message };
    throw e;
  }
  throw new Error("not refused");
}

function binaryStl(triangles: number, extra = 0): Uint8Array {
  const b = new Uint8Array(84 + 50 * triangles + extra);
  new DataView(b.buffer).setUint32(80, triangles, true);
  return b;
}

describe("file sizes", () => {
  test.each([
    ["obj", 60 * 1024 * 1024, "OBJ files above 50 MB are not previewed here"],
    ["3mf", 26 * 1024 * 1024, "3MF files above 25 MB are not previewed here"],
    ["glb", 101 * 1024 * 1024, "GLB files above 100 MB are not previewed here"],
  ])("%s of %d bytes", (ext, size, message) => expect(refusal(() => checkFileSize(ext, size))).toEqual({ reason: "too-large", message }));
  test("a 60 MB STL is measured further", () => expect(() => checkFileSize("stl", 60 * 1024 * 1024)).not.toThrow());
});

describe("STL", () => {
  test("binary when the size matches the count", () => expect(checkStl(binaryStl(2))).toBe("binary"));
  test("ASCII when solid begins within the first five bytes", () => expect(checkStl(enc("  solid x\nfacet\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendsolid"))).toBe("ascii"));
  test("neither is malformed", () =>
    expect(refusal(() => checkStl(binaryStl(2, 7)))).toEqual({ reason: "malformed", message: "Not a valid STL file (the triangle count does not match the size)" }));
  test("too many triangles", () => {
    const b = new Uint8Array(84);
    new DataView(b.buffer).setUint32(80, 0, true);
    expect(refusal(() => checkStl(binaryStl(3), { ...MESH_LIMITS, triangles: 2 })).reason).toBe("too-complex");
  });
});

describe("PLY", () => {
  const ply = (header: string, body = "") => enc(`ply\n${header}\nend_header\n${body}`);
  test.each([
    ["no header", enc("nope"), "Not a valid PLY file (no header)"],
    ["unknown format", ply("format weird 1.0\nelement vertex 1\nproperty float x"), "Unknown PLY format"],
    ["bad count", ply("format ascii 1.0\nelement vertex x"), "Invalid PLY element count"],
    ["bad type", ply("format ascii 1.0\nelement vertex 1\nproperty quad x"), "Unknown PLY property type quad"],
    ["short body", ply("format binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z", "abc"), "The PLY file is shorter than its header says"],
  ])("%s", (_n, bytes, message) => expect(refusal(() => checkPly(bytes)).message).toBe(message));
  test("a complete ASCII file passes", () =>
    expect(() => checkPly(ply("format ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nelement face 1\nproperty list uchar int vertex_indices", "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"))).not.toThrow());
  // An ASCII body needs a line end for every element: four elements, four line ends.
  test.each([
    ["every line ended", "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", true],
    ["the last line not ended", "0 0 0\n1 0 0\n0 1 0\n3 0 1 2", false],
    ["a line short", "0 0 0\n1 0 0\n3 0 1 2\n", false],
  ])("an ASCII body with %s", (_n, body, passes) => {
    const check = () => checkPly(ply("format ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nelement face 1\nproperty list uchar int vertex_indices", body));
    if (passes) expect(check).not.toThrow();
    else expect(refusal(check)).toEqual({ reason: "malformed", message: "The PLY file is shorter than its header says" });
  });
});

describe("OBJ", () => {
  test("counts lines before parsing", () => {
    const small = { ...MESH_LIMITS, objTriangles: 2, objVertices: 4, nodes: 1 };
    expect(() => checkObj("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", small)).not.toThrow();
    expect(refusal(() => checkObj("f 1 2 3 4 5\n", small)).message).toBe("more than 2 triangles");
    expect(refusal(() => checkObj("v 1 2 3\nvn 0 0 1\nvt 0 0\nl 1 2\n", small)).message).toBe("more than 4 vertices");
    expect(refusal(() => checkObj("o a\ng b\n", small)).message).toBe("more than 1 objects or materials");
    expect(() => checkObj("f 1 2 \\\n 3\n", small)).not.toThrow();
  });
});

function glb(json: unknown, bin?: Uint8Array, declared?: number): Uint8Array {
  let j = enc(JSON.stringify(json));
  const pad = (4 - (j.length % 4)) % 4;
  j = new Uint8Array([...j, ...new Array(pad).fill(0x20)]);
  const binLen = bin ? bin.length + ((4 - (bin.length % 4)) % 4) : 0;
  const total = 12 + 8 + j.length + (bin ? 8 + binLen : 0);
  const out = new Uint8Array(total);
  const dv = new DataView(out.buffer);
  out.set(enc("glTF"), 0);
  dv.setUint32(4, 2, true);
  dv.setUint32(8, declared ?? total, true);
  dv.setUint32(12, j.length, true);
  dv.setUint32(16, 0x4e4f534a, true);
  out.set(j, 20);
  if (bin) {
    dv.setUint32(20 + j.length, binLen, true);
    dv.setUint32(24 + j.length, 0x004e4942, true);
    out.set(bin, 28 + j.length);
  }
  return out;
}

describe("glTF", () => {
  test("GLB container faults", () => {
    expect(refusal(() => readGlb(enc("nope".repeat(6)))).message).toBe("Not a GLB file");
    expect(refusal(() => readGlb(glb({ asset: { version: "2.0" } }, undefined, 9999))).message).toBe("The GLB file is shorter than its header says");
    const { json, bin } = readGlb(glb({ asset: { version: "2.0" } }, new Uint8Array(8)));
    expect(json).toEqual({ asset: { version: "2.0" } });
    expect(bin?.length).toBe(8);
  });

  const base = (extra: GltfDoc): GltfDoc => ({ asset: { version: "2.0" }, ...extra });
  const noBuffers = () => 0;
  test.each<[string, GltfDoc, string, string]>([
    ["version 1", { asset: { version: "1.0" } }, "unsupported", "Only glTF 2.0 is supported"],
    ["a list of non-objects", base({ nodes: [1] }), "malformed", "The glTF nodes is not valid"],
    ["Draco", base({ extensionsUsed: ["KHR_draco_mesh_compression"] }), "compressed", "The model uses a compression extension"],
    ["a node that is its own child", base({ nodes: [{ children: [0] }] }), "malformed", "The node hierarchy has a cycle"],
    ["a missing child", base({ nodes: [{ children: [4] }] }), "malformed", "A node refers to a missing child"],
    ["a missing scene node", base({ scenes: [{ nodes: [3] }], nodes: [] }), "malformed", "A scene refers to a missing node"],
    ["a missing mesh", base({ nodes: [{ mesh: 2 }] }), "malformed", "A node refers to a missing mesh"],
    ["a buffer without length", base({ buffers: [{}] }), "malformed", "A buffer has no valid byteLength"],
    ["an accessor without type", base({ accessors: [{ count: 3, componentType: 5126 }] }), "malformed", "An accessor is not valid"],
    ["a view past its buffer", base({ buffers: [{ byteLength: 4 }], bufferViews: [{ buffer: 0, byteLength: 8 }] }), "malformed", "A buffer view runs past its buffer"],
  ])("%s", (_n, doc, reason, message) => {
    const r = refusal(() => checkGltf(doc, (_i, b) => (b.byteLength as number) ?? 0));
    expect(r).toEqual({ reason, message });
    void noBuffers;
  });

  test("a buffer whose part did not arrive names its uri", () =>
    expect(refusal(() => checkGltf(base({ buffers: [{ uri: "scene.bin", byteLength: 12 }] }), () => null)).message).toBe("A buffer the model needs could not be loaded (scene.bin)"));

  test("triangles are counted per node's mesh", () => {
    const doc = base({
      scenes: [{ nodes: [0, 1] }],
      nodes: [{ mesh: 0 }, { mesh: 0 }],
      meshes: [{ primitives: [{ attributes: { POSITION: 0 }, indices: 1 }, { attributes: { POSITION: 0 }, mode: 5 }] }],
      accessors: [{ count: 4, type: "VEC3", componentType: 5126 }, { count: 6, type: "SCALAR", componentType: 5123 }],
    });
    expect(checkGltf(doc, () => 0).triangles).toBe(2 * (2 + 2));
    expect(refusal(() => checkGltf(doc, () => 0, { ...MESH_LIMITS, triangles: 7 })).message).toBe("more than 7 triangles in the scene");
  });
});

describe("parts and textures", () => {
  test.each([
    ["models/a.obj", "a.mtl", "models/a.mtl"],
    ["a.obj", "../outside.png", "outside.png"],
    ["a.obj", "tex/a.png?x#y", "tex/a.png"],
    ["a.obj", ".hidden/a.png", null],
    ["a.obj", "https://x/a.png", null],
    ["a.obj", "//x/a.png", null],
    ["a.obj", "a.exe", null],
  ])("resolvePart(%j, %j) = %j", (model, ref, want) => expect(resolvePart(model, ref)).toBe(want));

  test("texture statements lose their options", () => {
    expect(textureRef("-bm 0.5 -s 1 1 1 -o 0 0 tex.png")).toBe("tex.png");
    expect(textureRef("-mm 0 1 a b.png")).toBe("a b.png");
  });

  test("image sizes come from headers; the budget refuses oversized ones", () => {
    const png = new Uint8Array(24);
    png.set([0x89, 0x50, 0x4e, 0x47], 0);
    new DataView(png.buffer).setUint32(16, 100);
    new DataView(png.buffer).setUint32(20, 50);
    expect(imageSize(png)).toEqual({ width: 100, height: 50 });
    const budget = new TextureBudget({ ...MESH_LIMITS, imageRgbaBytes: 100 * 50 * 4 });
    expect(budget.admit(png)).toBe(true);
    expect(budget.admit(png)).toBe(false);
    new DataView(png.buffer).setUint32(16, 9000);
    expect(new TextureBudget().admit(png)).toBe(false);
  });
});

describe("images of the binary chunk", () => {
  const png = (w: number, h: number) => {
    const b = new Uint8Array(24);
    b.set([0x89, 0x50, 0x4e, 0x47], 0);
    new DataView(b.buffer).setUint32(16, w);
    new DataView(b.buffer).setUint32(20, h);
    return b;
  };
  const bin = new Uint8Array(64);
  bin.set(png(64, 64), 8);
  bin.set(png(9000, 10), 32);
  const doc = (image: Record<string, unknown>, buffer: Record<string, unknown> = { byteLength: 64 }): GltfDoc => ({
    asset: { version: "2.0" },
    buffers: [buffer],
    bufferViews: [{ buffer: 0, byteOffset: 8, byteLength: 24 }, { buffer: 0, byteOffset: 32, byteLength: 24 }, { buffer: 0, byteOffset: 56, byteLength: 24 }],
    images: [image],
  });
  test.each<[string, GltfDoc, Uint8Array | null, boolean]>([
    ["a small PNG in the chunk passes", doc({ bufferView: 0 }), bin, true],
    ["an image wider than the side limit", doc({ bufferView: 1 }), bin, false],
    ["a view running past the chunk", doc({ bufferView: 2 }), bin, false],
    ["a view of a missing buffer view", doc({ bufferView: 7 }), bin, false],
    ["a view into a side buffer is the loader's to read", doc({ bufferView: 0 }, { byteLength: 64, uri: "a.bin" }), bin, true],
    ["a view into a data-address buffer is the loader's to read", doc({ bufferView: 0 }, { byteLength: 64, uri: "data:application/octet-stream;base64,AAAA" }), null, true],
    ["no binary chunk at all", doc({ bufferView: 0 }), null, false],
    ["an image with an address is not checked here", doc({ uri: "tex.png" }), null, true],
  ])("%s", (_n, d, chunk, passes) => {
    const run = () => checkEmbeddedImages(d, chunk, new TextureBudget());
    if (passes) expect(run).not.toThrow();
    else expect(refusal(run)).toEqual({ reason: "too-large", message: "An embedded texture is too large or unreadable" });
  });

  test("the budget is shared: two embedded images over the model's pixel bytes are refused", () => {
    const d: GltfDoc = { ...doc({ bufferView: 0 }), images: [{ bufferView: 0 }, { bufferView: 0 }] };
    expect(refusal(() => checkEmbeddedImages(d, bin, new TextureBudget({ ...MESH_LIMITS, imageRgbaBytes: 64 * 64 * 4 }))).reason).toBe("too-large");
  });

  test("data addresses of images are listed for the budget, other addresses are not", () =>
    expect(imageDataUris({ images: [{ uri: "data:image/png;base64,AAAA" }, { uri: "a.png" }, { bufferView: 0 }] })).toEqual(["data:image/png;base64,AAAA"]));
});

describe("GlContextBudget", () => {
  test("the fourth view revokes the one touched longest ago", () => {
    const b = new GlContextBudget(3);
    const revoked: string[] = [];
    for (const id of ["a", "b", "c"]) b.request(id, () => revoked.push(id));
    b.touch("a");
    b.request("d", () => revoked.push("d"));
    expect(revoked).toEqual(["b"]);
    expect(b.size).toBe(3);
    expect(b.holds("b")).toBe(false);
    b.release("a");
    expect(b.size).toBe(2);
  });
});

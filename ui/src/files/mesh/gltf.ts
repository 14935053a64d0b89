/** glTF checks made on the document before any geometry is built. */
import { MESH_LIMITS, MeshRefusal, num, type MeshLimits, type TextureBudget } from "./limits";

export type GltfDoc = Record<string, unknown>;

const COMPRESSED = ["KHR_draco_mesh_compression", "EXT_meshopt_compression", "KHR_meshopt_compression", "KHR_texture_basisu"];
const COMPONENTS: Record<string, number> = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4, MAT2: 4, MAT3: 9, MAT4: 16 };
const COMPONENT_BYTES: Record<number, number> = { 5120: 1, 5121: 1, 5122: 2, 5123: 2, 5125: 4, 5126: 4 };
const LISTS = ["scenes", "nodes", "meshes", "accessors", "bufferViews", "buffers", "images", "textures", "samplers", "materials", "skins", "animations", "cameras"];

const malformed = (m: string) => new MeshRefusal("malformed", m);
const isIndex = (v: unknown) => typeof v === "number" && Number.isInteger(v) && v >= 0;
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
// A document is outside input: members of another shape than glTF's read as absent.
const arrayOr = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const recordOr = (v: unknown): Record<string, unknown> => (isRecord(v) ? v : {});

/** The JSON and binary chunk of a GLB container. */
export function readGlb(bytes: Uint8Array, limits: MeshLimits = MESH_LIMITS): { json: GltfDoc; bin: Uint8Array | null } {
  if (bytes.length < 20 || new TextDecoder().decode(bytes.subarray(0, 4)) !== "glTF") throw malformed("Not a GLB file");
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (dv.getUint32(4, true) !== 2) throw new MeshRefusal("unsupported", "Only glTF 2.0 is supported");
  const length = dv.getUint32(8, true);
  if (length > bytes.length) throw malformed("The GLB file is shorter than its header says");
  // The chunk's JSON may itself be null: whether a chunk was found is kept apart from what it held.
  let json: GltfDoc | null = null;
  let found = false;
  let bin: Uint8Array | null = null;
  for (let at = 12; at + 8 <= length; ) {
    const size = dv.getUint32(at, true);
    const type = dv.getUint32(at + 4, true);
    const start = at + 8;
    if (start + size > length) throw malformed("A GLB chunk runs past the end of the file");
    if (type === 0x4e4f534a && !found) {
      found = true;
      if (size > limits.gltfJsonBytes) throw new MeshRefusal("too-large", "The glTF JSON is too large");
      try {
        json = JSON.parse(new TextDecoder().decode(bytes.subarray(start, start + size))) as GltfDoc;
      } catch {
        throw malformed("The GLB JSON is not valid");
      }
    } else if (type === 0x004e4942 && bin === null) bin = bytes.subarray(start, start + size);
    at = start + Math.ceil(size / 4) * 4;
  }
  if (!found) throw malformed("The GLB has no JSON chunk");
  return { json: json as GltfDoc, bin };
}

export function readGltfJson(bytes: Uint8Array, limits: MeshLimits = MESH_LIMITS): GltfDoc {
  if (bytes.length > limits.gltfJsonBytes) throw new MeshRefusal("too-large", "The glTF JSON is too large");
  try {
    return JSON.parse(new TextDecoder().decode(bytes)) as GltfDoc;
  } catch {
    throw malformed("The glTF file is not valid JSON");
  }
}

// Read after the shape check, but kept safe on its own: what is not a record reads as absent.
const list = (doc: GltfDoc, name: string): Record<string, unknown>[] => arrayOr(doc[name]).filter(isRecord);

/** The URIs of the document's buffers and images. */
export function externalUris(doc: GltfDoc): string[] {
  const out: string[] = [];
  for (const b of [...list(doc, "buffers"), ...list(doc, "images")]) if (typeof b.uri === "string") out.push(b.uri);
  return out;
}

/** The data addresses the document's images are written in. */
export function imageDataUris(doc: GltfDoc): string[] {
  return list(doc, "images").flatMap((i) => (typeof i.uri === "string" && i.uri.startsWith("data:") ? [i.uri] : []));
}

/**
 * Images stored in a GLB's binary chunk are decoded by the web view like any side file,
 * so they pass the same texture budget; one that does not is a refusal of the whole model,
 * since the loader cannot be told to skip it. Images in a buffer of their own address (a side
 * file or a data address) are the loader's to read and are not looked at here.
 */
export function checkEmbeddedImages(doc: GltfDoc, bin: Uint8Array | null, budget: TextureBudget): void {
  const buffers = list(doc, "buffers");
  const views = list(doc, "bufferViews");
  for (const image of list(doc, "images")) {
    if (image.bufferView === undefined) continue;
    const view = isIndex(image.bufferView) ? views[image.bufferView as number] : undefined;
    const buffer = view && isIndex(view.buffer) ? buffers[view.buffer as number] : undefined;
    if (buffer !== undefined && buffer.uri !== undefined) continue;
    const start = (view?.byteOffset as number | undefined) ?? 0;
    const length = view?.byteLength;
    const readable = bin !== null && buffer !== undefined && isIndex(start) && isIndex(length) && start + (length as number) <= bin.length;
    if (!readable || !budget.admit(bin!.subarray(start, start + (length as number)))) throw new MeshRefusal("too-large", "An embedded texture is too large or unreadable");
  }
}

function usesCompression(doc: GltfDoc): boolean {
  const names = new Set<string>();
  for (const k of ["extensionsUsed", "extensionsRequired"]) for (const n of arrayOr(doc[k])) if (typeof n === "string") names.add(n);
  for (const t of list(doc, "textures")) for (const n of Object.keys(recordOr(t.extensions))) names.add(n);
  for (const m of list(doc, "meshes")) for (const p of arrayOr(m.primitives)) for (const n of Object.keys(recordOr(recordOr(p).extensions))) names.add(n);
  return COMPRESSED.some((c) => names.has(c));
}

/** Refuses a field that is present and not a node/mesh/… index. */
function index(v: unknown, what: string): void {
  if (v !== undefined && !isIndex(v)) throw malformed(`The glTF ${what} is not valid`);
}
/** Refuses a field that is present and not a list of indices. */
function indices(v: unknown, what: string): void {
  if (v !== undefined && (!Array.isArray(v) || !v.every(isIndex))) throw malformed(`The glTF ${what} is not valid`);
}
/** A present field that must be an object; answers it, or an empty one when absent. */
function record(v: unknown, what: string): Record<string, unknown> {
  if (v === undefined) return {};
  if (!isRecord(v)) throw malformed(`The glTF ${what} is not valid`);
  return v;
}
/** A present field that must be a list of objects; answers it, or an empty one when absent. */
function records(v: unknown, what: string): Record<string, unknown>[] {
  if (v === undefined) return [];
  if (!Array.isArray(v) || !v.every(isRecord)) throw malformed(`The glTF ${what} is not valid`);
  return v;
}
/** Every value of a present map (attributes, morph targets, instancing) must be an index. */
function indexMap(v: unknown, what: string): void {
  for (const i of Object.values(record(v, what))) if (!isIndex(i)) throw malformed(`The glTF ${what} is not valid`);
}

const TEXTURE_SLOTS = ["normalTexture", "occlusionTexture", "emissiveTexture"];
const PBR_TEXTURE_SLOTS = ["baseColorTexture", "metallicRoughnessTexture"];

/**
 * The document's shape, tested before anything it names is read: an object of glTF 2.0 whose
 * top-level lists hold objects and whose every index field is a non-negative integer.
 */
export function checkGltfShape(doc: GltfDoc): void {
  if (!isRecord(doc)) throw malformed("Not a glTF document");
  const version = isRecord(doc.asset) ? doc.asset.version : undefined;
  if (typeof version !== "string" || !version.startsWith("2")) throw new MeshRefusal("unsupported", "Only glTF 2.0 is supported");
  for (const name of LISTS) {
    const v = doc[name];
    if (v !== undefined && (!Array.isArray(v) || !v.every(isRecord))) throw malformed(`The glTF ${name} is not valid`);
  }
  index(doc.scene, "scene index");
  for (const s of list(doc, "scenes")) indices(s.nodes, "scene nodes");
  for (const n of list(doc, "nodes")) {
    index(n.mesh, "node mesh index");
    index(n.camera, "node camera index");
    index(n.skin, "node skin index");
    indices(n.children, "node children");
    indexMap(recordOr(recordOr(n.extensions).EXT_mesh_gpu_instancing).attributes, "node instancing attributes");
  }
  for (const m of list(doc, "meshes")) {
    const prims = m.primitives;
    if (!Array.isArray(prims) || !prims.every(isRecord)) throw malformed("The glTF primitives is not valid");
    for (const p of prims) {
      indexMap(p.attributes, "primitive attributes");
      index(p.indices, "primitive indices index");
      index(p.material, "primitive material index");
      for (const t of records(p.targets, "primitive targets")) indexMap(t, "primitive targets");
    }
  }
  for (const a of list(doc, "accessors")) {
    index(a.bufferView, "accessor buffer view index");
    if (a.sparse === undefined) continue;
    const sparse = record(a.sparse, "sparse accessor");
    index(record(sparse.indices, "sparse accessor indices").bufferView, "sparse indices buffer view index");
    index(record(sparse.values, "sparse accessor values").bufferView, "sparse values buffer view index");
  }
  for (const v of list(doc, "bufferViews")) index(v.buffer, "buffer view buffer index");
  for (const i of list(doc, "images")) index(i.bufferView, "image buffer view index");
  for (const t of list(doc, "textures")) {
    index(t.sampler, "texture sampler index");
    index(t.source, "texture source index");
  }
  for (const m of list(doc, "materials")) {
    for (const slot of TEXTURE_SLOTS) index(record(m[slot], `material ${slot}`).index, "material texture index");
    const pbr = record(m.pbrMetallicRoughness, "material pbrMetallicRoughness");
    for (const slot of PBR_TEXTURE_SLOTS) index(record(pbr[slot], `material ${slot}`).index, "material texture index");
  }
  for (const s of list(doc, "skins")) {
    index(s.inverseBindMatrices, "skin inverse bind matrices index");
    index(s.skeleton, "skin skeleton index");
    indices(s.joints, "skin joints");
  }
  for (const a of list(doc, "animations")) {
    for (const c of records(a.channels, "animation channels")) {
      index(c.sampler, "animation channel sampler index");
      index(record(c.target, "animation channel target").node, "animation channel target node index");
    }
    for (const s of records(a.samplers, "animation samplers")) {
      index(s.input, "animation sampler input index");
      index(s.output, "animation sampler output index");
    }
  }
}

/**
 * The document's shape and budgets. `bufferLength` answers the bytes that
 * arrived for a buffer (null when a needed part did not).
 */
export function checkGltf(doc: GltfDoc, bufferLength: (index: number, buffer: Record<string, unknown>) => number | null, limits: MeshLimits = MESH_LIMITS): { triangles: number } {
  checkGltfShape(doc);
  if (usesCompression(doc)) throw new MeshRefusal("compressed", "The model uses a compression extension");
  const nodes = list(doc, "nodes");
  const meshes = list(doc, "meshes");
  let primitiveCount = 0;
  for (const m of meshes) primitiveCount += (m.primitives as unknown[]).length;
  if (nodes.length > limits.nodes) throw new MeshRefusal("too-complex", `${num(nodes.length)} nodes (limit ${num(limits.nodes)})`);
  if (primitiveCount > limits.primitives) throw new MeshRefusal("too-complex", `${num(primitiveCount)} primitives (limit ${num(limits.primitives)})`);
  for (const k of ["materials", "textures", "images"] as const) if (list(doc, k).length > limits[k]) throw new MeshRefusal("too-complex", `too many ${k}`);
  // The hierarchy: from the scenes' roots, then from every node that is no child, then from every node.
  const state = new Uint8Array(nodes.length);
  const walk = (start: number, fromScene: boolean) => {
    if (start >= nodes.length) throw malformed(fromScene ? "A scene refers to a missing node" : "A node refers to a missing child");
    const stack: [number, number][] = [[start, 1]];
    const path: number[] = [];
    while (stack.length > 0) {
      const [i, depth] = stack.pop()!;
      if (i < 0) {
        state[-i - 1] = 2;
        path.pop();
        continue;
      }
      if (state[i] === 1) throw malformed("The node hierarchy has a cycle");
      if (state[i] === 2) continue;
      if (depth > limits.depth) throw new MeshRefusal("too-complex", `scene deeper than ${num(limits.depth)} levels`);
      state[i] = 1;
      path.push(i);
      stack.push([-i - 1, depth]);
      for (const c of (nodes[i]!.children as number[] | undefined) ?? []) {
        if (c >= nodes.length) throw malformed("A node refers to a missing child");
        stack.push([c, depth + 1]);
      }
    }
  };
  for (const s of list(doc, "scenes")) for (const r of arrayOr(s.nodes)) walk(r as number, true);
  const children = new Set<number>();
  for (const n of nodes) for (const c of (n.children as number[] | undefined) ?? []) children.add(c);
  for (let i = 0; i < nodes.length; i++) if (!children.has(i)) walk(i, false);
  for (let i = 0; i < nodes.length; i++) walk(i, false);

  const buffers = list(doc, "buffers");
  buffers.forEach((b, i) => {
    if (!isIndex(b.byteLength)) throw malformed("A buffer has no valid byteLength");
    const got = bufferLength(i, b);
    if (got === null) throw malformed(`A buffer the model needs could not be loaded (${String(b.uri ?? "").slice(0, 80)})`);
    if (got < (b.byteLength as number)) throw malformed("A buffer is shorter than declared");
  });
  for (const v of list(doc, "bufferViews")) {
    const b = buffers[v.buffer as number];
    const end = ((v.byteOffset as number | undefined) ?? 0) + ((v.byteLength as number | undefined) ?? 0);
    if (!isIndex(v.buffer) || !b || end > (b.byteLength as number)) throw malformed("A buffer view runs past its buffer");
  }
  let attributeBytes = 0;
  const accessors = list(doc, "accessors");
  for (const a of accessors) {
    const comps = COMPONENTS[a.type as string];
    const size = COMPONENT_BYTES[a.componentType as number];
    if (!comps || !size || !isIndex(a.count)) throw malformed("An accessor is not valid");
    attributeBytes += (a.count as number) * comps * size;
    const sparse = a.sparse as Record<string, unknown> | undefined;
    if (sparse) {
      const idx = sparse.indices as Record<string, unknown> | undefined;
      if (!isIndex(sparse.count) || !idx || !COMPONENT_BYTES[idx.componentType as number]) throw malformed("A sparse accessor is not valid");
      attributeBytes += (sparse.count as number) * (comps * size + COMPONENT_BYTES[idx.componentType as number]!);
    }
  }
  if (attributeBytes > limits.attributeBytes) throw new MeshRefusal("too-complex", "The model’s geometry data is too large to preview here");
  const trianglesOf = (m: Record<string, unknown>) => {
    let t = 0;
    for (const p of m.primitives as Record<string, unknown>[]) {
      const position = recordOr(p.attributes).POSITION;
      const acc = isIndex(p.indices) ? accessors[p.indices as number] : isIndex(position) ? accessors[position as number] : undefined;
      const count = (acc?.count as number | undefined) ?? 0;
      const mode = (p.mode as number | undefined) ?? 4;
      t += mode === 4 ? Math.floor(count / 3) : mode === 5 || mode === 6 ? Math.max(0, count - 2) : 0;
    }
    return t;
  };
  let triangles = 0;
  let meshObjects = 0;
  for (const n of nodes) {
    if (n.mesh === undefined) continue;
    const m = meshes[n.mesh as number];
    if (!m) throw malformed("A node refers to a missing mesh");
    const inst = recordOr(n.extensions).EXT_mesh_gpu_instancing;
    let copies = 1;
    if (inst) {
      for (const idx of Object.values(recordOr(recordOr(inst).attributes))) copies = Math.max(copies, isIndex(idx) && isIndex(accessors[idx as number]?.count) ? (accessors[idx as number]!.count as number) : 0);
      attributeBytes += copies * 64 * (m.primitives as unknown[]).length;
      if (attributeBytes > limits.attributeBytes) throw new MeshRefusal("too-complex", "The model’s instanced geometry is too large to preview here");
    }
    meshObjects += copies;
    triangles += copies * trianglesOf(m);
  }
  if (meshObjects > limits.primitives) throw new MeshRefusal("too-complex", `more than ${num(limits.primitives)} mesh objects in the scene`);
  if (triangles > limits.triangles) throw new MeshRefusal("too-complex", `more than ${num(limits.triangles)} triangles in the scene`);
  return { triangles };
}

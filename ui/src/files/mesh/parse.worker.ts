/// <reference lib="webworker" />
// The model parse worker ("kivo-mesh"): measures STL, PLY and OBJ files against the
// budgets before parsing them, and checks and repacks 3MF packages, so that a huge
// or damaged model never holds the interface thread.
import { BufferGeometry, Mesh, type Object3D } from "three";
import { STLLoader } from "three/examples/jsm/loaders/STLLoader.js";
import { PLYLoader } from "three/examples/jsm/loaders/PLYLoader.js";
import { OBJLoader } from "three/examples/jsm/loaders/OBJLoader.js";
import { unzipSync, zipSync, Unzip, UnzipInflate, type Unzipped } from "fflate";
import { checkObj, checkPly, checkStl, MESH_LIMITS, MeshRefusal, num, TextureBudget } from "./limits";
import type { PlainMesh, ParseReply, ParseRequest } from "./protocol";

function plain(geometry: BufferGeometry, dropNormals: boolean, materials: string[]): PlainMesh {
  const pos = geometry.getAttribute("position");
  if (!pos || pos.count === 0) throw new MeshRefusal("malformed", "A mesh has no vertices");
  const normal = dropNormals ? undefined : geometry.getAttribute("normal");
  const color = geometry.getAttribute("color");
  const index = geometry.getIndex();
  return {
    positions: new Float32Array(pos.array as ArrayLike<number>),
    normals: normal ? new Float32Array(normal.array as ArrayLike<number>) : null,
    colors: color ? new Float32Array(color.array as ArrayLike<number>) : null,
    indices: index ? new Uint32Array(index.array as ArrayLike<number>) : null,
    groups: geometry.groups.map((g) => ({ start: g.start, count: g.count, materialIndex: g.materialIndex ?? 0 })),
    materials,
  };
}

function meshesOf(object: Object3D): PlainMesh[] {
  const out: PlainMesh[] = [];
  object.traverse((o) => {
    if (!(o instanceof Mesh)) return;
    const mats = (Array.isArray(o.material) ? o.material : [o.material]).map((m: { name?: string }) => m?.name ?? "");
    out.push(plain(o.geometry as BufferGeometry, false, mats));
  });
  return out;
}

function budget(meshes: PlainMesh[]): void {
  let triangles = 0;
  let bytes = 0;
  for (const m of meshes) {
    triangles += (m.indices ? m.indices.length : m.positions.length / 3) / 3;
    bytes += m.positions.byteLength + (m.normals?.byteLength ?? 0) + (m.colors?.byteLength ?? 0) + (m.indices?.byteLength ?? 0);
  }
  if (triangles > MESH_LIMITS.triangles) throw new MeshRefusal("too-complex", `more than ${num(MESH_LIMITS.triangles)} triangles`);
  if (bytes > MESH_LIMITS.attributeBytes) throw new MeshRefusal("too-complex", "The model’s geometry data is too large to preview here");
}

const keep3mf = (name: string) =>
  name === "_rels/.rels" || /^3D\/_rels\/[^/]*\.model\.rels$/.test(name) || /^3D\/.*\.model$/.test(name) || /^3D\/Textures?\/[^/]+\.(png|jpe?g)$/i.test(name);

function threeMf(bytes: Uint8Array): Uint8Array {
  const kept: Unzipped = {};
  let inflated = 0;
  let failure: MeshRefusal | null = null;
  const unzip = new Unzip((file) => {
    if (!keep3mf(file.name)) return;
    const chunks: Uint8Array[] = [];
    let size = 0;
    const texture = /\.(png|jpe?g)$/i.test(file.name);
    file.ondata = (err, data, final) => {
      if (failure) return;
      if (err) {
        failure = new MeshRefusal("malformed", `The 3MF archive is damaged (${err.message})`);
        return;
      }
      size += data.length;
      inflated += data.length;
      if (inflated > MESH_LIMITS.threeMfInflated) failure = new MeshRefusal("too-large", "The 3MF archive inflates to more than the preview limit");
      else if (!texture && size > MESH_LIMITS.threeMfModelXml) failure = new MeshRefusal("too-large", `A 3MF part (${file.name}) is too large to preview here`);
      chunks.push(data);
      if (final && !failure) {
        const all = new Uint8Array(size);
        let at = 0;
        for (const c of chunks) all.set(c, (at += c.length) - c.length);
        kept[file.name] = all;
      }
    };
    file.start();
  });
  unzip.register(UnzipInflate);
  try {
    unzip.push(bytes, true);
  } catch (e) {
    if (failure) throw failure;
    throw new MeshRefusal("malformed", e instanceof Error && e.message ? `The 3MF archive is damaged (${e.message})` : "The 3MF archive is damaged");
  }
  if (failure) throw failure;
  if (!kept["_rels/.rels"] || !Object.keys(kept).some((n) => /^3D\/[^/]+\.model$/.test(n))) throw new MeshRefusal("malformed", "Not a 3MF package (no model part)");
  let triangles = 0;
  let vertices = 0;
  const textures = new TextureBudget();
  for (const [name, data] of Object.entries(kept)) {
    if (/\.(png|jpe?g)$/i.test(name)) {
      if (!textures.admit(data)) delete kept[name];
      continue;
    }
    if (!name.endsWith(".model")) continue;
    const text = new TextDecoder().decode(data);
    triangles += (text.match(/<triangle\b/g) ?? []).length;
    vertices += (text.match(/<vertex\b/g) ?? []).length;
  }
  if (triangles > MESH_LIMITS.threeMfTriangles) throw new MeshRefusal("too-complex", `more than ${num(MESH_LIMITS.threeMfTriangles)} triangles in a 3MF`);
  if (vertices > MESH_LIMITS.threeMfVertices) throw new MeshRefusal("too-complex", `more than ${num(MESH_LIMITS.threeMfVertices)} vertices in a 3MF`);
  void unzipSync;
  return zipSync(kept, { level: 0 });
}

function parse(ext: string, bytes: Uint8Array): ParseReply["result"] {
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  switch (ext) {
    case "stl": {
      checkStl(bytes);
      const g = new STLLoader().parse(buffer);
      const meshes = [plain(g, true, [])];
      budget(meshes);
      return { meshes };
    }
    case "ply": {
      checkPly(bytes);
      const meshes = [plain(new PLYLoader().parse(buffer), false, [])];
      budget(meshes);
      return { meshes };
    }
    case "obj": {
      const text = new TextDecoder().decode(bytes);
      checkObj(text);
      const meshes = meshesOf(new OBJLoader().parse(text));
      budget(meshes);
      return { meshes };
    }
    case "3mf":
      return { archive: threeMf(bytes) };
    default:
      throw new MeshRefusal("unsupported", `.${ext} is not parsed in the worker`);
  }
}

self.onmessage = (e: MessageEvent<ParseRequest>) => {
  const { id, ext, bytes } = e.data;
  try {
    const result = parse(ext, new Uint8Array(bytes));
    const transfer: Transferable[] = [];
    if (result?.meshes) for (const m of result.meshes) for (const a of [m.positions, m.normals, m.colors, m.indices]) if (a) transfer.push(a.buffer as ArrayBuffer);
    if (result?.archive) transfer.push(result.archive.buffer as ArrayBuffer);
    (self as unknown as Worker).postMessage({ id, result } satisfies ParseReply, transfer);
  } catch (err) {
    const reason = err instanceof MeshRefusal ? err.reason : "malformed";
    const message = err instanceof MeshRefusal ? err.message : "Could not read the model";
    (self as unknown as Worker).postMessage({ id, error: message, reason } satisfies ParseReply);
  }
};

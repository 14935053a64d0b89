/**
 * Loading a model file into a three.js object within the model budgets: glTF is
 * checked here before its loader runs; STL, PLY, OBJ and 3MF are measured and
 * parsed in the worker. Side files are read one by one and only when admitted.
 */
import { Box3, BufferAttribute, BufferGeometry, Group, LoadingManager, Mesh, MeshStandardMaterial, type Material, type Object3D } from "three";
import { checkFileSize, MESH_LIMITS, MeshRefusal, TextureBudget, type MeshLimits, type RefusalReason } from "./limits";
import { checkEmbeddedImages, checkGltf, checkGltfShape, externalUris, imageDataUris, readGlb, readGltfJson } from "./gltf";
import type { ParseReply, PlainMesh } from "./protocol";

export { MeshRefusal, MESH_LIMITS };

/** A parse that takes longer than this is ended with its worker. */
export const PARSE_DEADLINE_MS = 30_000;
/** The glTF loader must finish within this. */
const GLTF_DEADLINE_MS = 60_000;
/** Side files of one model. */
const PARTS_MAX = 64;
const PARTS_MAX_BYTES = 200 * 1024 * 1024;
const MTL_MAX_BYTES = 4 * 1024 * 1024;
const PART_EXT = new Set(["bin", "mtl", "png", "jpg", "jpeg", "webp", "gif", "bmp"]);
const IMAGE_EXT = new Set(["png", "jpg", "jpeg", "webp", "gif", "bmp"]);

/** The client of one parse worker. */
export class MeshParser {
  private worker: Worker | null = null;
  private next = 1;
  private pending = new Map<number, { resolve: (r: NonNullable<ParseReply["result"]>) => void; reject: (e: Error) => void; timer: ReturnType<typeof setTimeout> }>();

  parse(ext: string, bytes: Uint8Array): Promise<NonNullable<ParseReply["result"]>> {
    const w = this.ensure();
    const id = this.next++;
    const copy = bytes.slice().buffer;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => this.end(new MeshRefusal("timeout", "Reading the model took too long")), PARSE_DEADLINE_MS);
      this.pending.set(id, { resolve, reject, timer });
      w.postMessage({ id, ext, bytes: copy }, [copy]);
    });
  }

  kill(): void {
    this.end(new MeshRefusal("timeout", "Cancelled"));
  }

  private ensure(): Worker {
    if (this.worker) return this.worker;
    const w = new Worker(new URL("./parse.worker.ts", import.meta.url), { type: "module", name: "kivo-mesh" });
    w.onmessage = (e: MessageEvent<ParseReply>) => {
      const p = this.pending.get(e.data.id);
      if (!p) return;
      this.pending.delete(e.data.id);
      clearTimeout(p.timer);
      if (e.data.result) p.resolve(e.data.result);
      else p.reject(new MeshRefusal((e.data.reason ?? "malformed") as RefusalReason, e.data.error ?? "Could not read the model"));
    };
    w.onerror = () => this.end(new MeshRefusal("malformed", "Could not read the model"));
    this.worker = w;
    return w;
  }

  private end(error: Error): void {
    this.worker?.terminate();
    this.worker = null;
    for (const p of this.pending.values()) {
      clearTimeout(p.timer);
      p.reject(error);
    }
    this.pending.clear();
  }
}

export interface LoadOptions {
  path: string;
  modelIgnored?: boolean;
  parts: { read: (path: string) => Promise<Uint8Array>; ignored: (path: string) => boolean };
  parse: (ext: string, bytes: Uint8Array) => Promise<NonNullable<ParseReply["result"]>>;
  limits?: MeshLimits;
}

export interface LoadedMesh {
  object: Object3D;
  format: string;
  triangles: number;
  notLoaded: number;
  dispose: () => void;
}

const extOf = (p: string) => (p.includes(".") ? p.slice(p.lastIndexOf(".") + 1).toLowerCase() : "");

/** The project path of a model's side file, or null when it is not one that may be read. */
export function resolvePart(modelPath: string, ref: string): string | null {
  if (/^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(ref) || ref.startsWith("//")) return null;
  let r = ref.split(/[?#]/)[0]!;
  try {
    r = decodeURIComponent(r);
  } catch {
    /* as written */
  }
  const folder = modelPath.includes("/") ? modelPath.slice(0, modelPath.lastIndexOf("/")) : "";
  const out: string[] = [];
  for (const seg of (r.startsWith("/") ? r : `${folder}/${r}`).replace(/\\/g, "/").split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") out.pop();
    else out.push(seg);
  }
  if (out.length === 0 || out.some((s) => s.startsWith("."))) return null;
  const p = out.join("/");
  return PART_EXT.has(extOf(p)) ? p : null;
}

/** Reads, admits and serves a model's side files to the three.js loaders. */
class Parts {
  private loaded = new Map<string, string>();
  private missing = new Set<string>();
  private refusedData = new Set<string>();
  /** Every address the model's document itself names. */
  readonly written = new Set<string>();
  private urls: string[] = [];
  private count = 0;
  private bytes = 0;
  readonly budget: TextureBudget;
  constructor(private readonly opts: LoadOptions, limits: MeshLimits) {
    this.budget = new TextureBudget(limits);
  }

  /** Reads a reference once; answers its bytes, or null when it is not admitted. */
  async fetch(ref: string): Promise<Uint8Array | null> {
    if (this.loaded.has(ref)) return null;
    if (ref.startsWith("data:") || ref.startsWith("blob:")) return null;
    const path = resolvePart(this.opts.path, ref);
    const refuse = () => {
      this.missing.add(ref);
      return null;
    };
    if (path === null) return refuse();
    if (!this.opts.modelIgnored && this.opts.parts.ignored(path)) return refuse();
    if (this.count >= PARTS_MAX) return refuse();
    this.count++;
    let bytes: Uint8Array;
    try {
      bytes = await this.opts.parts.read(path);
    } catch {
      return refuse();
    }
    if (this.bytes + bytes.length > PARTS_MAX_BYTES || (extOf(path) === "mtl" && bytes.length > MTL_MAX_BYTES)) return refuse();
    if (IMAGE_EXT.has(extOf(path)) && !this.budget.admit(bytes)) return refuse();
    this.bytes += bytes.length;
    const url = URL.createObjectURL(new Blob([bytes as BlobPart]));
    this.urls.push(url);
    this.loaded.set(ref, url);
    return bytes;
  }

  /**
   * An image written into the document as a data address is decoded here to pass the
   * texture budget; one that does not is answered empty, like a side file left out.
   */
  admitData(uri: string): void {
    const bytes = decodeDataUrl(uri);
    if (!bytes || !this.budget.admit(bytes)) this.refusedData.add(uri);
  }

  manager(): LoadingManager {
    const m = new LoadingManager();
    const empty = URL.createObjectURL(new Blob([]));
    this.urls.push(empty);
    m.setURLModifier((url) => {
      if (this.refusedData.has(url)) {
        this.missing.add(url);
        return empty;
      }
      // A blob address written in the document is never followed; the ones the loader makes
      // itself for images of the binary chunk (which passed the texture budget) are.
      if (url.startsWith("blob:")) return this.written.has(url) ? empty : url;
      if (url.startsWith("data:")) return url;
      const hit = this.loaded.get(url);
      if (hit) return hit;
      this.missing.add(url);
      return empty;
    });
    return m;
  }

  get notLoaded(): number {
    return this.missing.size;
  }

  dispose(): void {
    for (const u of this.urls) URL.revokeObjectURL(u);
    this.urls = [];
  }
}

function disposeObject(object: Object3D): void {
  object.traverse((o) => {
    const mesh = o as Mesh;
    mesh.geometry?.dispose?.();
    const mats = (Array.isArray(mesh.material) ? mesh.material : mesh.material ? [mesh.material] : []) as Material[];
    for (const m of mats) {
      for (const v of Object.values(m)) if (v && typeof v === "object" && "isTexture" in v) (v as { dispose(): void }).dispose();
      m.dispose();
    }
  });
}

const DEFAULT_COLOR = 0xb8bcc4;

function defaultMaterial(vertexColors: boolean): MeshStandardMaterial {
  return new MeshStandardMaterial({ metalness: 0.05, roughness: 0.75, color: vertexColors ? 0xffffff : DEFAULT_COLOR, vertexColors });
}

function buildMeshes(meshes: PlainMesh[], materials: Map<string, Material> | null): { group: Group; triangles: number } {
  const group = new Group();
  let triangles = 0;
  for (const m of meshes) {
    const g = new BufferGeometry();
    g.setAttribute("position", new BufferAttribute(m.positions, 3));
    if (m.colors) g.setAttribute("color", new BufferAttribute(m.colors, 3));
    if (m.indices) g.setIndex(new BufferAttribute(m.indices, 1));
    if (m.normals) g.setAttribute("normal", new BufferAttribute(m.normals, 3));
    else g.computeVertexNormals();
    for (const gr of m.groups) g.addGroup(gr.start, gr.count, gr.materialIndex);
    triangles += (m.indices ? m.indices.length : m.positions.length / 3) / 3;
    const fallback = () => defaultMaterial(m.colors !== null);
    const mats = m.materials.length > 0 ? m.materials.map((name) => materials?.get(name) ?? fallback()) : [fallback()];
    group.add(new Mesh(g, mats.length === 1 ? mats[0] : mats));
  }
  return { group, triangles: Math.round(triangles) };
}

function withDeadline<T>(p: Promise<T>, ms: number): Promise<T> {
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new MeshRefusal("timeout", "Reading the model took too long")), ms);
    p.then(
      (v) => (clearTimeout(t), resolve(v)),
      (e) => (clearTimeout(t), reject(e)),
    );
  });
}

/**
 * The bytes of a data address, base64 or percent-encoded as the address says, or null when it
 * is not one or cannot be decoded. Non-base64 data is the address's text with each %XX taken as
 * one byte, as the web view's own fetch reads it.
 */
export function decodeDataUrl(uri: string): Uint8Array | null {
  if (!/^data:/i.test(uri)) return null;
  const comma = uri.indexOf(",");
  if (comma < 0) return null;
  const header = uri.slice(5, comma);
  const body = uri.slice(comma + 1);
  if (/;\s*base64\s*$/i.test(header)) {
    try {
      return Uint8Array.from(atob(body.replace(/\s+/g, "")), (c) => c.charCodeAt(0));
    } catch {
      return null;
    }
  }
  const raw = new TextEncoder().encode(body);
  const out = new Uint8Array(raw.length);
  let n = 0;
  const hex = (c: number) => (c >= 48 && c <= 57 ? c - 48 : c >= 65 && c <= 70 ? c - 55 : c >= 97 && c <= 102 ? c - 87 : -1);
  for (let i = 0; i < raw.length; i++) {
    const hi = raw[i] === 37 && i + 2 < raw.length ? hex(raw[i + 1]!) : -1;
    const lo = hi >= 0 ? hex(raw[i + 2]!) : -1;
    if (lo >= 0) {
      out[n++] = hi * 16 + lo;
      i += 2;
    } else out[n++] = raw[i]!;
  }
  return out.subarray(0, n);
}

/**
 * The decoded length of a data address, or null when it cannot be decoded; base64 is measured
 * without decoding it (a buffer written in the document may be tens of megabytes).
 */
export function dataUrlLength(uri: string): number | null {
  if (!/^data:/i.test(uri)) return null;
  const comma = uri.indexOf(",");
  if (comma < 0) return null;
  if (!/;\s*base64\s*$/i.test(uri.slice(5, comma))) return decodeDataUrl(uri)?.length ?? null;
  let b = uri.slice(comma + 1).replace(/[\t\n\f\r ]+/g, "");
  if (b.length % 4 === 0) b = b.replace(/={1,2}$/, "");
  if (b.length % 4 === 1 || !/^[A-Za-z0-9+/]*$/.test(b)) return null;
  return Math.floor((b.length * 6) / 8);
}

/** What a model's loading fails with when it is not one of the model's own refusals. */
const NOT_READ = "This model could not be read";

export async function loadMesh(bytes: Uint8Array, options: LoadOptions): Promise<LoadedMesh> {
  const limits = options.limits ?? MESH_LIMITS;
  const ext = extOf(options.path);
  const format = ext.toUpperCase();
  // The size is measured first, whatever the format; a format not handled here is the last word.
  checkFileSize(ext, bytes.length, limits);
  if (!["glb", "gltf", "stl", "ply", "obj", "3mf"].includes(ext)) throw new MeshRefusal("unsupported", `.${ext} models are not supported`);
  const parts = new Parts(options, limits);
  let object: Object3D | null = null;
  try {
    if (ext === "glb" || ext === "gltf") {
      const { json, bin } = ext === "glb" ? readGlb(bytes, limits) : { json: readGltfJson(bytes, limits), bin: null };
      // The shape first: nothing the document names is read before it is known to be glTF.
      checkGltfShape(json);
      const fetched = new Map<string, number>();
      for (const uri of externalUris(json)) {
        const got = await parts.fetch(uri);
        if (got) fetched.set(uri, got.length);
      }
      const { triangles } = checkGltf(json, (_i, b) => {
        if (typeof b.uri !== "string") return bin?.length ?? 0;
        if (/^data:/i.test(b.uri)) return dataUrlLength(b.uri);
        return fetched.get(b.uri) ?? null;
      }, limits);
      for (const uri of externalUris(json)) parts.written.add(uri);
      checkEmbeddedImages(json, bin, parts.budget);
      for (const uri of imageDataUris(json)) parts.admitData(uri);
      const { GLTFLoader } = await import("three/examples/jsm/loaders/GLTFLoader.js");
      const loader = new GLTFLoader(parts.manager());
      const gltf = await withDeadline(loader.parseAsync(ext === "glb" ? (bytes.slice().buffer as ArrayBuffer) : new TextDecoder().decode(bytes), ""), GLTF_DEADLINE_MS);
      object = gltf.scene ?? gltf.scenes?.[0] ?? new Group();
      // A primitive without a material gets the loader's white full metal, which in this
      // view's lighting is drawn as a flat white shape without any shading, hardly seen on
      // the light background: it gets the other formats' default material instead. The
      // loader's flat shading of a primitive without normals is kept.
      object.traverse((o) => {
        const mesh = o as Mesh;
        if (!mesh.isMesh || Array.isArray(mesh.material)) return;
        const own = mesh.material as MeshStandardMaterial;
        if (gltf.parser.associations.get(own)?.materials !== undefined) return;
        const replacement = defaultMaterial(mesh.geometry.getAttribute("color") !== undefined);
        replacement.flatShading = own.flatShading;
        own.dispose();
        mesh.material = replacement;
      });
      const loaded = object;
      return { object: loaded, format, triangles, notLoaded: parts.notLoaded, dispose: () => (disposeObject(loaded), parts.dispose()) };
    }
    const result = await options.parse(ext, bytes);
    if (ext === "3mf") {
      const { ThreeMFLoader } = await import("three/examples/jsm/loaders/3MFLoader.js");
      const group = new ThreeMFLoader(parts.manager()).parse(result.archive!.buffer as ArrayBuffer) as Group;
      object = group;
      let triangles = 0;
      group.traverse((o) => {
        const g = (o as Mesh).geometry as BufferGeometry | undefined;
        if (g) triangles += (g.index ? g.index.count : (g.getAttribute("position")?.count ?? 0)) / 3;
      });
      const loaded = group;
      return { object: loaded, format, triangles: Math.round(triangles), notLoaded: parts.notLoaded, dispose: () => (disposeObject(loaded), parts.dispose()) };
    }
    let materials: Map<string, Material> | null = null;
    if (ext === "obj") materials = await objMaterials(bytes, parts);
    const { group, triangles } = buildMeshes(result.meshes ?? [], materials);
    object = group;
    return { object: group, format, triangles, notLoaded: parts.notLoaded, dispose: () => (disposeObject(group), parts.dispose()) };
  } catch (e) {
    if (object) disposeObject(object);
    parts.dispose();
    if (e instanceof MeshRefusal) throw e;
    // A loader's own failure carries its library's words, which mean nothing to the reader.
    throw new Error(NOT_READ, { cause: e });
  }
}

const TEXTURE_STATEMENTS = /^\s*(map_kd|map_ks|map_ke|norm|map_bump|bump|disp|map_d)\s+(.+)$/gim;

/** The part a texture statement names, its options removed. */
export function textureRef(args: string): string {
  const words = args.trim().split(/\s+/);
  const out: string[] = [];
  for (let i = 0; i < words.length; i++) {
    const w = words[i]!;
    if (w === "-bm") i += 1;
    else if (w === "-mm") i += 2;
    else if (w === "-s" || w === "-o") {
      i += 1;
      while (i + 1 < words.length && /^-?\d*\.?\d+$/.test(words[i + 1]!)) i++;
    } else out.push(w);
  }
  return out.join(" ");
}

async function objMaterials(bytes: Uint8Array, parts: Parts): Promise<Map<string, Material> | null> {
  const text = new TextDecoder().decode(bytes);
  const libs = [...text.matchAll(/^\s*mtllib\s+(.+)$/gm)].map((m) => m[1]!.trim());
  if (libs.length === 0) return null;
  const { MTLLoader } = await import("three/examples/jsm/loaders/MTLLoader.js");
  const out = new Map<string, Material>();
  for (const lib of libs) {
    const got = await parts.fetch(lib);
    if (!got) continue;
    const mtl = new TextDecoder().decode(got);
    for (const m of mtl.matchAll(TEXTURE_STATEMENTS)) await parts.fetch(textureRef(m[2]!));
    const loader = new MTLLoader(parts.manager());
    const creator = loader.parse(mtl, "");
    creator.preload();
    for (const name of Object.keys(creator.materialsInfo)) out.set(name, creator.create(name));
  }
  return out;
}

/** Whether a model is drawn with Z up: STL and 3MF that are much deeper than high. */
export function guessZUp(format: string, object: Object3D): boolean {
  const f = format.toLowerCase();
  if (f !== "stl" && f !== "3mf") return false;
  const box = new Box3().setFromObject(object);
  if (box.isEmpty()) return false;
  const depth = box.max.z - box.min.z;
  const height = box.max.y - box.min.y;
  return depth > 1.5 * height;
}

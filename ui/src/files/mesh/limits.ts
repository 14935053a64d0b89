/**
 * The budgets a 3D model must fit before it is drawn, and the checks that can be
 * made on its bytes alone. Shared by the interface thread and the parse worker.
 */

const MiB = 1024 * 1024;

export const MESH_LIMITS = {
  fileBytes: 100 * MiB,
  objBytes: 50 * MiB,
  threeMfBytes: 25 * MiB,
  triangles: 5_000_000,
  vertices: 15_000_000,
  attributeBytes: 512 * MiB,
  imageSide: 8192,
  imageRgbaBytes: 256 * MiB,
  gltfJsonBytes: 64 * MiB,
  nodes: 100_000,
  primitives: 64_000,
  materials: 4000,
  textures: 4000,
  images: 4000,
  depth: 256,
  threeMfInflated: 200 * MiB,
  threeMfModelXml: 16 * MiB,
  threeMfTriangles: 1_000_000,
  threeMfVertices: 3_000_000,
  objTriangles: Math.floor((1024 * MiB) / 700),
  objVertices: 5_000_000,
};
export type MeshLimits = typeof MESH_LIMITS;

export type RefusalReason = "too-large" | "too-complex" | "malformed" | "compressed" | "unsupported" | "timeout";

export class MeshRefusal extends Error {
  constructor(
    public readonly reason: RefusalReason,
    message: string,
  ) {
    super(message);
    this.name = "MeshRefusal";
  }
}

export const num = (n: number): string => n.toLocaleString();

/** The file-size cap of a model format. */
export function sizeCap(ext: string, limits: MeshLimits = MESH_LIMITS): number {
  return ext === "obj" ? limits.objBytes : ext === "3mf" ? limits.threeMfBytes : limits.fileBytes;
}

export function checkFileSize(ext: string, size: number, limits: MeshLimits = MESH_LIMITS): void {
  const cap = sizeCap(ext, limits);
  if (size > cap) throw new MeshRefusal("too-large", `${ext.toUpperCase()} files above ${Math.round(cap / MiB)} MB are not previewed here`);
}

const latin1 = (bytes: Uint8Array, start: number, end: number) => {
  let s = "";
  for (let i = start; i < Math.min(end, bytes.length); i++) s += String.fromCharCode(bytes[i]!);
  return s;
};

/** STL: binary when its size matches its triangle count, else ASCII when it starts with "solid". */
export function checkStl(bytes: Uint8Array, limits: MeshLimits = MESH_LIMITS): "binary" | "ascii" {
  if (bytes.length >= 84) {
    const count = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(80, true);
    if (84 + 50 * count === bytes.length) {
      if (count > limits.triangles) throw new MeshRefusal("too-complex", `${num(count)} triangles (limit ${num(limits.triangles)})`);
      return "binary";
    }
  }
  const head = latin1(bytes, 0, 10);
  for (let i = 0; i <= 4; i++) {
    if (head.startsWith("solid", i)) {
      let vertices = 0;
      const text = new TextDecoder("latin1").decode(bytes);
      for (let at = text.indexOf("vertex"); at >= 0; at = text.indexOf("vertex", at + 6)) vertices++;
      if (Math.ceil(vertices / 3) > limits.triangles) throw new MeshRefusal("too-complex", `more than ${num(limits.triangles)} triangles`);
      return "ascii";
    }
  }
  throw new MeshRefusal("malformed", "Not a valid STL file (the triangle count does not match the size)");
}

const PLY_SIZES: Record<string, number> = {
  char: 1, uchar: 1, int8: 1, uint8: 1, short: 2, ushort: 2, int16: 2, uint16: 2, int: 4, uint: 4, int32: 4, uint32: 4, float: 4, float32: 4, double: 8, float64: 8,
};

/** PLY: the header's format, element counts and property types, and a body long enough for them. */
export function checkPly(bytes: Uint8Array, limits: MeshLimits = MESH_LIMITS): void {
  const head = latin1(bytes, 0, 65536);
  const end = head.indexOf("end_header");
  const lineEnd = end >= 0 ? head.indexOf("\n", end) : -1;
  if (!head.startsWith("ply") || end < 0 || lineEnd < 0) throw new MeshRefusal("malformed", "Not a valid PLY file (no header)");
  const lines = head.slice(0, end).split(/\r?\n/).map((l) => l.trim());
  let format = "";
  const elements: { name: string; count: number; fixed: number; lists: { count: number; item: number }[] }[] = [];
  for (const line of lines) {
    const w = line.split(/\s+/);
    if (w[0] === "format") format = w[1] ?? "";
    else if (w[0] === "element") {
      const count = Number(w[2]);
      if (!/^\d+$/.test(w[2] ?? "") || !Number.isSafeInteger(count)) throw new MeshRefusal("malformed", "Invalid PLY element count");
      elements.push({ name: w[1] ?? "", count, fixed: 0, lists: [] });
    } else if (w[0] === "property") {
      const el = elements[elements.length - 1];
      if (w[1] === "list") {
        const c = PLY_SIZES[w[2] ?? ""];
        const item = PLY_SIZES[w[3] ?? ""];
        if (c === undefined || item === undefined || !w[4]) throw new MeshRefusal("malformed", "Invalid PLY list property");
        el?.lists.push({ count: c, item });
      } else {
        const size = PLY_SIZES[w[1] ?? ""];
        if (size === undefined) throw new MeshRefusal("malformed", `Unknown PLY property type ${w[1] ?? ""}`);
        if (el) el.fixed += size;
      }
    }
  }
  if (!["ascii", "binary_little_endian", "binary_big_endian"].includes(format)) throw new MeshRefusal("malformed", "Unknown PLY format");
  const vertex = elements.find((e) => e.name === "vertex")?.count ?? 0;
  const face = elements.find((e) => e.name === "face")?.count ?? 0;
  if (vertex > limits.vertices) throw new MeshRefusal("too-complex", `${num(vertex)} vertices (limit ${num(limits.vertices)})`);
  if (face > limits.triangles) throw new MeshRefusal("too-complex", `${num(face)} faces (limit ${num(limits.triangles)})`);
  const bodyStart = lineEnd + 1;
  if (format === "ascii") {
    let needed = elements.reduce((n, e) => n + e.count, 0);
    for (let i = bodyStart; i < bytes.length && needed > 0; i++) if (bytes[i] === 10) needed--;
    if (needed > 0) throw new MeshRefusal("malformed", "The PLY file is shorter than its header says");
  } else {
    let needed = 0;
    for (const e of elements) {
      let per = e.fixed;
      for (const l of e.lists) per += l.count + (e.name === "face" ? 3 * l.item : 0);
      needed += e.count * per;
    }
    if (bytes.length - bodyStart < needed) throw new MeshRefusal("malformed", "The PLY file is shorter than its header says");
  }
}

/**
 * OBJ: vertices, triangles and objects counted line by line before any parsing. Lines are
 * told apart as the loader tells them: by their first character alone, so "f1 2 3 4" is a face
 * of four corners there and here, and "o"/"g" lines start objects however they go on.
 */
export function checkObj(text: string, limits: MeshLimits = MESH_LIMITS): void {
  let vertices = 0;
  let triangles = 0;
  let objects = 0;
  const words = (rest: string) => rest.trim().split(/\s+/).filter((w) => w !== "").length;
  const lines = text.replace(/\\\r?\n/g, " ").split("\n");
  for (const raw of lines) {
    const line = raw.trimStart();
    const first = line.charAt(0);
    if (first === "v") {
      const key = line.split(/\s+/)[0];
      if (key === "v" || key === "vn" || key === "vt") vertices++;
    } else if (first === "f") triangles += Math.max(0, words(line.slice(1)) - 2);
    else if (first === "l" || first === "p") vertices += words(line.slice(1));
    else if (first === "o" || first === "g" || line.startsWith("usemtl ")) objects++;
  }
  if (triangles > limits.objTriangles) throw new MeshRefusal("too-complex", `more than ${num(limits.objTriangles)} triangles`);
  if (vertices > limits.objVertices) throw new MeshRefusal("too-complex", `more than ${num(limits.objVertices)} vertices`);
  if (objects > limits.nodes) throw new MeshRefusal("too-complex", `more than ${num(limits.nodes)} objects or materials`);
}

/** Width and height from an image's header (PNG, JPEG, WebP, GIF, BMP), or null. */
export function imageSize(b: Uint8Array): { width: number; height: number } | null {
  const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
  if (b.length >= 24 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) return { width: dv.getUint32(16), height: dv.getUint32(20) };
  if (b.length >= 10 && latin1(b, 0, 3) === "GIF") return { width: dv.getUint16(6, true), height: dv.getUint16(8, true) };
  if (b.length >= 26 && b[0] === 0x42 && b[1] === 0x4d) return { width: Math.abs(dv.getInt32(18, true)), height: Math.abs(dv.getInt32(22, true)) };
  if (b.length >= 30 && latin1(b, 0, 4) === "RIFF" && latin1(b, 8, 12) === "WEBP") {
    const kind = latin1(b, 12, 16);
    if (kind === "VP8 ") return { width: dv.getUint16(26, true) & 0x3fff, height: dv.getUint16(28, true) & 0x3fff };
    if (kind === "VP8L") {
      const bits = dv.getUint32(21, true);
      return { width: (bits & 0x3fff) + 1, height: ((bits >> 14) & 0x3fff) + 1 };
    }
    if (kind === "VP8X") return { width: 1 + (b[24]! | (b[25]! << 8) | (b[26]! << 16)), height: 1 + (b[27]! | (b[28]! << 8) | (b[29]! << 16)) };
    return null;
  }
  if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) {
    let i = 2;
    while (i + 9 < b.length) {
      if (b[i] !== 0xff) return null;
      const marker = b[i + 1]!;
      const len = dv.getUint16(i + 2);
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) return { width: dv.getUint16(i + 7), height: dv.getUint16(i + 5) };
      i += 2 + len;
    }
  }
  return null;
}

/** The texture budget: a known size within the side limit and the model's remaining bytes. */
export class TextureBudget {
  private used = 0;
  constructor(private readonly limits: MeshLimits = MESH_LIMITS) {}
  admit(bytes: Uint8Array): boolean {
    const s = imageSize(bytes);
    if (!s || s.width <= 0 || s.height <= 0 || s.width > this.limits.imageSide || s.height > this.limits.imageSide) return false;
    const rgba = s.width * s.height * 4;
    if (this.used + rgba > this.limits.imageRgbaBytes) return false;
    this.used += rgba;
    return true;
  }
}

/**
 * A DXF drawing reduced to what the drawing view draws: paths, circles and texts
 * per layer, with block references expanded, in drawing coordinates.
 */
import DxfParser from "dxf-parser";

/** Larger drawings are not read: they would hold the view for too long. */
export const DXF_MAX_BYTES = 52_428_800;
/** More objects than this are not drawn. */
export const DXF_MAX_OBJECTS = 30_000;
/** Nested block references are followed this deep. */
export const INSERT_MAX_DEPTH = 8;
/** Segments of a full circle when arcs and ellipses become paths. */
const ARC_SEGMENTS = 64;

export type Prim =
  | { t: "path"; layer: string; color: number; d: string }
  | { t: "circle"; layer: string; color: number; cx: number; cy: number; r: number }
  | { t: "text"; layer: string; color: number; x: number; y: number; h: number; rot: number; text: string };

export interface LayerInfo {
  name: string;
  displayName: string;
  color: number;
  visible: boolean;
}

export interface Drawing {
  prims: Prim[];
  layers: LayerInfo[];
  bounds: { minX: number; minY: number; maxX: number; maxY: number } | null;
  warnings: string[];
}

export class DrawingError extends Error {
  constructor(
    message: string,
    /** The number of objects, when there were too many. */
    public readonly objects?: number,
  ) {
    super(message);
  }
}

/** Bytes to text, with the diameter code made the diameter sign's escape. */
export function dxfText(bytes: Uint8Array): string {
  let text: string;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    text = new TextDecoder("windows-1252").decode(bytes);
  }
  return text.replace(/%%[cC]/g, "\\U+2300");
}

/** DXF text escapes and formatting codes made plain. */
export function plainText(s: string): string {
  return s
    .replace(/\\U\+([0-9a-fA-F]{4})/g, (_m, h: string) => String.fromCharCode(parseInt(h, 16)))
    .replace(/%%[dD]/g, "°")
    .replace(/%%[pP]/g, "±")
    .replace(/\\P/g, "\n")
    .replace(/\\[A-Za-z][^;\\]*;/g, "")
    .replace(/[{}]/g, "");
}

type V = { x: number; y: number };
type Tf = (p: V) => V;
type Ent = Record<string, unknown> & { type: string; layer?: string; color?: number };

const ident: Tf = (p) => p;
const f = (n: number) => (Math.round(n * 1000) / 1000).toString();

export function buildDrawing(text: string): Drawing {
  let doc: Record<string, unknown> | null;
  try {
    doc = new DxfParser().parseSync(text) as unknown as Record<string, unknown> | null;
  } catch (e) {
    throw new DrawingError(e instanceof Error ? e.message : String(e));
  }
  if (!doc) throw new DrawingError("not a DXF file");
  const tables = (doc.tables as Record<string, { layers?: Record<string, { name: string; color?: number; visible?: boolean }> }> | undefined) ?? {};
  const layerTable = tables.layer?.layers ?? {};
  const blocks = (doc.blocks as Record<string, { entities?: Ent[]; position?: V }> | undefined) ?? {};
  const prims: Prim[] = [];
  const warnings: string[] = [];
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  const grow = (p: V) => {
    if (!Number.isFinite(p.x) || !Number.isFinite(p.y)) return;
    minX = Math.min(minX, p.x); minY = Math.min(minY, p.y); maxX = Math.max(maxX, p.x); maxY = Math.max(maxY, p.y);
  };
  const colorOf = (e: Ent, layer: string) => (typeof e.color === "number" ? e.color : (layerTable[layer]?.color ?? 0xffffff));
  const push = (p: Prim) => {
    prims.push(p);
  };
  const poly = (pts: V[], closed: boolean, tf: Tf, layer: string, color: number) => {
    if (pts.length < 2) return;
    const q = pts.map(tf);
    q.forEach(grow);
    push({ t: "path", layer, color, d: "M" + q.map((p) => `${f(p.x)} ${f(p.y)}`).join("L") + (closed ? "Z" : "") });
  };
  const arcPts = (c: V, r: number, a0: number, a1: number, rx = r, ry = r, rot = 0) => {
    let sweep = a1 - a0;
    while (sweep <= 0) sweep += Math.PI * 2;
    const n = Math.max(4, Math.ceil((ARC_SEGMENTS * sweep) / (Math.PI * 2)));
    const out: V[] = [];
    for (let i = 0; i <= n; i++) {
      const a = a0 + (sweep * i) / n;
      const x = rx * Math.cos(a), y = ry * Math.sin(a);
      out.push({ x: c.x + x * Math.cos(rot) - y * Math.sin(rot), y: c.y + x * Math.sin(rot) + y * Math.cos(rot) });
    }
    return out;
  };
  const draw = (e: Ent, tf: Tf, scale: number, depth: number, parentLayer: string | null) => {
    const layer = e.layer && e.layer !== "0" ? e.layer : (parentLayer ?? e.layer ?? "0");
    const color = colorOf(e, layer);
    switch (e.type) {
      case "LINE":
      case "LWPOLYLINE":
      case "POLYLINE":
      case "SPLINE": {
        const pts = ((e.vertices ?? e.controlPoints) as V[] | undefined) ?? [];
        poly(pts, e.shape === true || e.closed === true, tf, layer, color);
        break;
      }
      case "CIRCLE": {
        const c = tf(e.center as V);
        const r = (e.radius as number) * scale;
        if (tf === ident || scale > 0) {
          grow({ x: c.x - r, y: c.y - r });
          grow({ x: c.x + r, y: c.y + r });
          push({ t: "circle", layer, color, cx: c.x, cy: c.y, r });
        }
        break;
      }
      case "ARC":
        poly(arcPts(e.center as V, e.radius as number, e.startAngle as number, e.endAngle as number), false, tf, layer, color);
        break;
      case "ELLIPSE": {
        const major = e.majorAxisEndPoint as V;
        const rx = Math.hypot(major.x, major.y);
        poly(arcPts(e.center as V, rx, (e.startAngle as number) ?? 0, (e.endAngle as number) ?? Math.PI * 2, rx, rx * ((e.axisRatio as number) ?? 1), Math.atan2(major.y, major.x)), false, tf, layer, color);
        break;
      }
      case "POINT": {
        const p = tf(e.position as V);
        grow(p);
        push({ t: "circle", layer, color, cx: p.x, cy: p.y, r: 0 });
        break;
      }
      case "TEXT":
      case "MTEXT": {
        const at = (e.startPoint ?? e.position) as V | undefined;
        if (!at) break;
        const p = tf(at);
        const h = ((e.textHeight ?? e.height) as number | undefined) ?? 1;
        grow(p);
        push({ t: "text", layer, color, x: p.x, y: p.y, h: h * scale, rot: (e.rotation as number | undefined) ?? 0, text: plainText(String(e.text ?? "")) });
        break;
      }
      case "INSERT": {
        if (depth >= INSERT_MAX_DEPTH) break;
        const block = blocks[e.name as string];
        if (!block?.entities) break;
        const base = block.position ?? { x: 0, y: 0 };
        const pos = (e.position as V | undefined) ?? { x: 0, y: 0 };
        const sx = (e.xScale as number | undefined) ?? 1, sy = (e.yScale as number | undefined) ?? 1;
        const rot = (((e.rotation as number | undefined) ?? 0) * Math.PI) / 180;
        const local: Tf = (p) => {
          const x = (p.x - base.x) * sx, y = (p.y - base.y) * sy;
          return tf({ x: pos.x + x * Math.cos(rot) - y * Math.sin(rot), y: pos.y + x * Math.sin(rot) + y * Math.cos(rot) });
        };
        for (const child of block.entities) draw(child, local, scale * Math.abs(sx), depth + 1, layer);
        break;
      }
      default:
        if (!warnings.includes(`${e.type} entities are not drawn`)) warnings.push(`${e.type} entities are not drawn`);
    }
  };
  for (const e of (doc.entities as Ent[] | undefined) ?? []) draw(e, ident, 1, 0, null);
  if (prims.length > DXF_MAX_OBJECTS) throw new DrawingError("too many objects", prims.length);
  const used = [...new Set(prims.map((p) => p.layer))];
  const layers = used.map((name) => ({ name, displayName: name, color: (layerTable[name]?.color ?? 0xffffff) & 0xffffff, visible: layerTable[name]?.visible !== false }));
  return { prims, layers, bounds: Number.isFinite(minX) ? { minX, minY, maxX, maxY } : null, warnings };
}

/** What a scan of a drawing found: its objects (block references counted as what they draw) and its text with every declared count bounded. */
export interface DxfScan {
  objects: number;
  text: string;
}

/** Counts beyond this are all "too many"; sums stay exact integers below it. */
const COUNT_CEILING = 1e15;
// Records that belong to the object before them rather than being objects of their own.
const PARTS = new Set(["VERTEX", "SEQEND", "ATTRIB", "ENDBLK"]);

/**
 * Walks the group codes of a drawing once, without building anything: counts its objects,
 * block references as the objects their block holds (nested ones too, as deep as they are
 * drawn), and bounds the vertex count a LWPOLYLINE declares to the vertices it has, as the
 * parser would otherwise make that many vertices out of nothing (a declared 2,147,483,647
 * takes gigabytes). Every object is counted, so that a refusal can say how many there are; the
 * memory used does not grow with the drawing (only with its number of blocks).
 */
export function scanDxf(text: string): DxfScan {
  const blocks = new Map<string, { own: number; refs: string[] }>();
  let section = "";
  let top = 0;
  const topRefs: string[] = [];
  // The object being read: its type, where it lives, and what a reference or polyline needs.
  let type = "";
  let inBlock: { own: number; refs: string[] } | null = null;
  let awaitingSection = false;
  let awaitingBlockName = false;
  let refName: string | null = null;
  let declared: { start: number; end: number; value: number } | null = null;
  let vertices = 0;
  const edits: { start: number; end: number; text: string }[] = [];

  const endObject = () => {
    if (type === "LWPOLYLINE" && declared && declared.value > vertices) edits.push({ start: declared.start, end: declared.end, text: String(vertices) });
    if (type === "INSERT" && refName !== null) (inBlock ? inBlock.refs : topRefs).push(refName);
    declared = null;
    vertices = 0;
    refName = null;
  };

  let at = 0;
  const n = text.length;
  // The next line's start and end (before its line feed), and the position after it.
  const line = (): [number, number] => {
    const start = at;
    let end = text.indexOf("\n", at);
    if (end < 0) end = n;
    at = end + 1;
    return [start, end];
  };
  while (at < n) {
    const [cs, ce] = line();
    const code = Number(text.slice(cs, ce).trim());
    if (at >= n) break;
    const [vs, ve] = line();
    const raw = text.slice(vs, ve);
    if (code === 0) {
      const value = raw.trim();
      endObject();
      type = value;
      if (value === "SECTION") {
        awaitingSection = true;
        continue;
      }
      if (value === "ENDSEC") {
        section = "";
        inBlock = null;
        continue;
      }
      if (section === "BLOCKS") {
        if (value === "BLOCK") {
          inBlock = { own: 0, refs: [] };
          awaitingBlockName = true;
          continue;
        }
        if (value === "ENDBLK") {
          inBlock = null;
          continue;
        }
        if (inBlock && !PARTS.has(value) && value !== "INSERT") inBlock.own += 1;
      } else if (section === "ENTITIES") {
        if (!PARTS.has(value) && value !== "INSERT") top += 1;
      }
      continue;
    }
    if (awaitingSection && code === 2) {
      section = raw.trim();
      awaitingSection = false;
      continue;
    }
    if (awaitingBlockName && code === 2 && inBlock) {
      blocks.set(raw.trim(), inBlock);
      awaitingBlockName = false;
      continue;
    }
    if (type === "INSERT" && code === 2) refName = raw.trim();
    else if (type === "LWPOLYLINE") {
      if (code === 90) declared = { start: vs, end: ve, value: Number(raw.trim()) };
      else if (code === 10) vertices += 1;
    }
  }
  endObject();

  // What one reference to a block draws: its own objects and what its references draw.
  const memo = new Map<string, number>();
  const drawn = (name: string, depth: number, path: Set<string>): number => {
    const block = blocks.get(name);
    if (!block || path.has(name) || depth >= INSERT_MAX_DEPTH) return 0;
    const known = memo.get(name);
    if (known !== undefined) return known;
    path.add(name);
    let total = block.own;
    for (const ref of block.refs) total = Math.min(COUNT_CEILING, total + drawn(ref, depth + 1, path));
    path.delete(name);
    memo.set(name, total);
    return total;
  };
  let objects = top;
  for (const ref of topRefs) objects = Math.min(COUNT_CEILING, objects + Math.max(1, drawn(ref, 0, new Set())));

  if (edits.length === 0) return { objects, text };
  let out = "";
  let from = 0;
  for (const e of edits) {
    out += text.slice(from, e.start) + e.text;
    from = e.end;
  }
  return { objects, text: out + text.slice(from) };
}

/**
 * What a font file says about itself: its format from the first bytes, and from its
 * tables its names, weight, glyph count and the characters it maps. Compressed WOFF
 * tables are inflated only for the four tables read here.
 */

export type FontFormat = "ttf" | "otf" | "ttc" | "woff" | "woff2" | "unknown";

export interface FontRecord {
  format: FontFormat;
  family?: string;
  subfamily?: string;
  fullName?: string;
  version?: string;
  weight?: number;
  glyphs?: number;
  codepoints?: number[];
}

/** Table directories longer than this are not fonts anyone made. */
const MAX_TABLES = 512;
/** A WOFF table is inflated only up to this size. */
const MAX_INFLATED = 16 * 1024 * 1024;
/** The character list stops here; a grid of more says nothing more. */
export const MAX_CODEPOINTS = 2000;

const WANTED = ["name", "OS/2", "maxp", "cmap"];

export function fontFormat(b: Uint8Array): FontFormat {
  if (b.length < 12) return "unknown";
  const tag = String.fromCharCode(b[0]!, b[1]!, b[2]!, b[3]!);
  if ((b[0] === 0 && b[1] === 1 && b[2] === 0 && b[3] === 0) || tag === "true") return "ttf";
  if (tag === "OTTO") return "otf";
  if (tag === "ttcf") return "ttc";
  if (tag === "wOFF") return "woff";
  if (tag === "wOF2") return "woff2";
  return "unknown";
}

type Inflate = (data: Uint8Array) => Promise<Uint8Array>;

/** zlib inflation through the page's decompression streams. */
export const inflateZlib: Inflate = async (data) => {
  const stream = new Blob([new Uint8Array(data)]).stream().pipeThrough(new DecompressionStream("deflate"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
};

const tagAt = (v: DataView, o: number) => String.fromCharCode(v.getUint8(o), v.getUint8(o + 1), v.getUint8(o + 2), v.getUint8(o + 3));

async function tablesOf(b: Uint8Array, format: FontFormat, inflate: Inflate): Promise<Map<string, Uint8Array>> {
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const out = new Map<string, Uint8Array>();
  if (format === "woff") {
    const n = Math.min(v.getUint16(12), MAX_TABLES);
    for (let i = 0; i < n; i++) {
      const r = 44 + i * 20;
      const tag = tagAt(v, r);
      const offset = v.getUint32(r + 4);
      const comp = v.getUint32(r + 8);
      const orig = v.getUint32(r + 12);
      if (offset + comp > b.length) continue;
      const raw = b.subarray(offset, offset + comp);
      if (comp >= orig) out.set(tag, raw);
      else if (WANTED.includes(tag) && orig <= MAX_INFLATED) {
        try {
          const inflated = await inflate(raw);
          if (inflated.length === orig) out.set(tag, inflated);
        } catch {
          // A table that does not inflate stays unknown.
        }
      }
    }
    return out;
  }
  const base = format === "ttc" ? v.getUint32(12) : 0;
  const n = Math.min(v.getUint16(base + 4), MAX_TABLES);
  for (let i = 0; i < n; i++) {
    const r = base + 12 + i * 16;
    const tag = tagAt(v, r);
    const offset = v.getUint32(r + 8);
    const length = v.getUint32(r + 12);
    if (offset + length > b.length) continue;
    out.set(tag, b.subarray(offset, offset + length));
  }
  return out;
}

const view = (t: Uint8Array) => new DataView(t.buffer, t.byteOffset, t.byteLength);

function utf16be(t: Uint8Array): string {
  let s = "";
  for (let i = 0; i + 1 < t.length; i += 2) s += String.fromCharCode((t[i]! << 8) | t[i + 1]!);
  return s;
}

function names(t: Uint8Array): Map<number, string> {
  const v = view(t);
  const count = v.getUint16(2);
  const strings = v.getUint16(4);
  const best = new Map<number, { rank: number; text: string }>();
  for (let i = 0; i < count; i++) {
    const r = 6 + i * 12;
    if (r + 12 > t.length) break;
    const platform = v.getUint16(r);
    const encoding = v.getUint16(r + 2);
    const language = v.getUint16(r + 4);
    const id = v.getUint16(r + 6);
    const length = v.getUint16(r + 8);
    const offset = strings + v.getUint16(r + 10);
    if (offset + length > t.length) continue;
    const bytes = t.subarray(offset, offset + length);
    let rank: number;
    let text: string;
    if (platform === 3 && (encoding === 1 || encoding === 10)) {
      rank = language === 1033 ? 0 : 2;
      text = utf16be(bytes);
    } else if (platform === 0) {
      rank = 1;
      text = utf16be(bytes);
    } else if (platform === 1 && encoding === 0) {
      rank = language === 0 ? 3 : 4;
      text = String.fromCharCode(...bytes);
    } else continue;
    // eslint-disable-next-line no-control-regex
    text = text.replace(/[\u0000-\u001f\u007f]/g, "").trim();
    if (text === "") continue;
    const had = best.get(id);
    if (!had || rank < had.rank) best.set(id, { rank, text });
  }
  return new Map([...best].map(([id, b]) => [id, b.text]));
}

const counted = (c: number) => !(c < 32 || (c >= 127 && c <= 159) || (c >= 0xd800 && c <= 0xdfff));

function characters(t: Uint8Array): number[] | undefined {
  const v = view(t);
  const n = v.getUint16(2);
  const subtables: { platform: number; encoding: number; format: number; offset: number }[] = [];
  for (let i = 0; i < n; i++) {
    const r = 4 + i * 8;
    if (r + 8 > t.length) break;
    const offset = v.getUint32(r + 4);
    if (offset + 4 > t.length) continue;
    subtables.push({ platform: v.getUint16(r), encoding: v.getUint16(r + 2), format: v.getUint16(offset), offset });
  }
  const order: [number, number, number][] = [[3, 10, 12], [0, 4, 12], [0, 6, 12], [3, 1, 4], [0, 3, 4], [0, 1, 4], [3, 0, 4]];
  for (const [p, e, f] of order) {
    const s = subtables.find((x) => x.platform === p && x.encoding === e && x.format === f);
    if (!s) continue;
    const set = new Set<number>();
    const add = (c: number) => {
      if (set.size < MAX_CODEPOINTS && counted(c)) set.add(c);
    };
    if (f === 12) {
      const groups = v.getUint32(s.offset + 12);
      for (let g = 0; g < groups && set.size < MAX_CODEPOINTS; g++) {
        const r = s.offset + 16 + g * 12;
        if (r + 12 > t.length) break;
        const start = v.getUint32(r);
        const end = Math.min(v.getUint32(r + 4), 1114111);
        for (let c = start; c <= end && set.size < MAX_CODEPOINTS; c++) add(c);
      }
    } else {
      const segX2 = v.getUint16(s.offset + 6);
      const ends = s.offset + 14;
      const starts = ends + segX2 + 2;
      const deltas = starts + segX2;
      const ranges = deltas + segX2;
      for (let i = 0; i < segX2 / 2 && set.size < MAX_CODEPOINTS; i++) {
        const end = v.getUint16(ends + i * 2);
        const start = v.getUint16(starts + i * 2);
        const delta = v.getInt16(deltas + i * 2);
        const rangeAt = ranges + i * 2;
        const range = v.getUint16(rangeAt);
        for (let c = start; c <= end && set.size < MAX_CODEPOINTS; c++) {
          if (c === 0xffff) continue;
          let glyph: number;
          if (range === 0) glyph = (c + delta) & 0xffff;
          else {
            const at = rangeAt + range + (c - start) * 2;
            if (at + 2 > t.length) continue;
            const g = v.getUint16(at);
            glyph = g === 0 ? 0 : (g + delta) & 0xffff;
          }
          if (glyph !== 0) add(c);
        }
      }
    }
    return [...set].sort((a, b) => a - b);
  }
  return undefined;
}

/** Reads a font's record; whatever cannot be read is left out. */
export async function readFontRecord(bytes: Uint8Array, inflate: Inflate = inflateZlib): Promise<FontRecord> {
  const format = fontFormat(bytes);
  const record: FontRecord = { format };
  if (format === "unknown" || format === "woff2") return record;
  let tables: Map<string, Uint8Array>;
  try {
    tables = await tablesOf(bytes, format, inflate);
  } catch {
    return record;
  }
  const each = (tag: string, read: (t: Uint8Array) => void) => {
    const t = tables.get(tag);
    if (!t) return;
    try {
      read(t);
    } catch {
      // A broken table leaves its own fields unknown.
    }
  };
  each("name", (t) => {
    const n = names(t);
    const family = n.get(16) ?? n.get(1);
    const subfamily = n.get(17) ?? n.get(2);
    if (family) record.family = family;
    if (subfamily) record.subfamily = subfamily;
    if (n.get(4)) record.fullName = n.get(4);
    if (n.get(5)) record.version = n.get(5);
  });
  each("OS/2", (t) => (record.weight = view(t).getUint16(4)));
  each("maxp", (t) => (record.glyphs = view(t).getUint16(4)));
  each("cmap", (t) => {
    const cps = characters(t);
    if (cps) record.codepoints = cps;
  });
  return record;
}

const WEIGHTS = ["Thin", "Extra Light", "Light", "Regular", "Medium", "Semibold", "Bold", "Extra Bold", "Black"];

/** "Bold 700" for a weight near a named one, else the number. */
export function weightLabel(weight: number): string {
  const r = Math.round(weight / 100) * 100;
  return r >= 100 && r <= 900 ? `${WEIGHTS[r / 100 - 1]} ${weight}` : String(weight);
}

/** The font's title: its full name, else family and subfamily, else the file name. */
export function fontTitle(meta: FontRecord | null | undefined, path: string): string {
  if (meta?.fullName) return meta.fullName;
  const fs = [meta?.family, meta?.subfamily].filter(Boolean).join(" ");
  return fs || path.slice(path.lastIndexOf("/") + 1);
}

/** The line under the title: what is known of the font, joined by " · ". */
export function fontDetails(meta: FontRecord): string {
  return [
    meta.subfamily,
    meta.weight !== undefined ? weightLabel(meta.weight) : undefined,
    meta.glyphs !== undefined ? `${meta.glyphs} glyphs` : undefined,
    meta.format !== "unknown" ? meta.format.toUpperCase() : undefined,
    meta.version,
  ]
    .filter(Boolean)
    .join(" · ");
}

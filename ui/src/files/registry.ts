/**
 * The viewer registry: which viewer shows a file, from its name and the back
 * end's sniff of its first bytes, and the helpers that decide how a text is
 * shown (size tier, whether it may be edited, how its encoding is named).
 */

export type ViewerMode = "source" | "split" | "preview";

/** The back end's answer to `fs_sniff`. */
export interface Sniff {
  size: number;
  kind: "text" | "empty" | "binary" | string;
  encoding: string | null;
  magic: string | null;
  firstLine: string | null;
  modeLine: string | null;
  mtimeMs: number | null;
}

export interface FileInfo {
  path: string;
  name: string;
  ext: string;
  sniff?: Sniff;
}

export interface ViewerEntry {
  id: string;
  label: string;
  match: (f: FileInfo) => number;
  modes: ViewerMode[];
  defaultMode: ViewerMode;
  text: boolean;
  maxBytes?: number;
}

const MiB = 1024 * 1024;

const textual = (f: FileInfo) => f.sniff !== undefined && (f.sniff.kind === "text" || f.sniff.kind === "empty");
const binary = (f: FileInfo) => f.sniff?.kind === "binary";
const magic = (f: FileInfo) => f.sniff?.magic ?? null;
const inList = (list: string) => {
  const set = new Set(list.split(" "));
  return (x: string | null) => x !== null && set.has(x);
};
function byExtension(list: string, score: number): (f: FileInfo) => number {
  const has = inList(list);
  return (f) => (has(f.ext) && !binary(f) ? score : 0);
}

export const AUDIO_EXTENSIONS = new Set("mp3 m4a aac wav flac ogg oga opus".split(" "));

const ALL_MODES: ViewerMode[] = ["source", "split", "preview"];
const PREVIEW: ViewerMode[] = ["preview"];

function entry(id: string, label: string, match: (f: FileInfo) => number, modes: ViewerMode[], defaultMode: ViewerMode, text: boolean, maxBytes?: number): ViewerEntry {
  return { id, label, match, modes, defaultMode, text, ...(maxBytes !== undefined ? { maxBytes } : {}) };
}

const imageMagic = inList("png jpeg gif webp tiff jxl");
const imageExt = inList("png jpg jpeg gif webp avif bmp ico heic heif tif tiff jxl");
const docxExt = inList("docx docm dotx");
const sheetExt = inList("xlsx xlsm xlsb xls ods");
const mediaExt = inList("mp3 m4a aac wav flac ogg oga opus mp4 m4v mov webm");
const mediaMagic = inList("mp3 wav flac ogg");
const fontExt = inList("ttf otf woff woff2 ttc");
const quicklookExt = inList("pptx ppt key odp pages numbers doc rtf odt psd ai eps sketch cr2 cr3 nef nrw dng arw raf orf rw2 usdz stl obj glb gltf ply 3mf dxf step stp iges igs dwg");

/** The registry in order; the order breaks ties. */
export const VIEWERS: ViewerEntry[] = [
  entry("canvas", "Board", byExtension("canvas", 100), PREVIEW, "preview", true),
  entry("html", "HTML prototype", byExtension("html htm", 90), ALL_MODES, "preview", true, 5 * MiB),
  entry("markdown", "Markdown", byExtension("md markdown mdown mkd mdx", 90), ALL_MODES, "split", true, 5 * MiB),
  entry("svg", "SVG image", byExtension("svg", 90), ALL_MODES, "preview", true, 10 * MiB),
  entry("mermaid", "Mermaid diagram", byExtension("mmd mermaid", 90), ALL_MODES, "preview", true, MiB),
  entry("table", "Table", byExtension("csv tsv", 90), ALL_MODES, "preview", true, 20 * MiB),
  entry(
    "image",
    "Image",
    (f) => {
      if (textual(f)) return 0;
      if (imageMagic(magic(f))) return 80;
      if (imageExt(f.ext) && (magic(f) === null || magic(f) === "isobmff")) return 80;
      return 0;
    },
    PREVIEW,
    "preview",
    false,
    64 * MiB,
  ),
  entry("pdf", "PDF", (f) => (magic(f) === "pdf" || (f.ext === "pdf" && !textual(f)) ? 80 : 0), PREVIEW, "preview", false, 100 * MiB),
  entry("code", "Text", (f) => (f.sniff ? (textual(f) ? 50 : 0) : 40), ["source"], "source", true),
  entry("notebook", "Notebook", byExtension("ipynb", 90), ALL_MODES, "preview", true, 20 * MiB),
  entry(
    "docx",
    "Word document",
    (f) => (textual(f) ? 0 : docxExt(f.ext) && (!f.sniff || magic(f) === "zip") ? 85 : magic(f) === "zip" ? 4 : 0),
    PREVIEW,
    "preview",
    false,
    50 * MiB,
  ),
  entry(
    "sheet",
    "Spreadsheet",
    (f) => (textual(f) ? 0 : sheetExt(f.ext) && (!f.sniff || magic(f) === "zip" || magic(f) === "cfb") ? 85 : magic(f) === "zip" || magic(f) === "cfb" ? 4 : 0),
    PREVIEW,
    "preview",
    false,
    50 * MiB,
  ),
  entry("media", "Media", (f) => (textual(f) ? 0 : mediaExt(f.ext) ? 80 : mediaMagic(magic(f)) ? 70 : 0), PREVIEW, "preview", false),
  entry("font", "Font", (f) => (textual(f) ? 0 : fontExt(f.ext) || magic(f) === "font" ? 80 : 0), PREVIEW, "preview", false, 30 * MiB),
  entry("mesh", "3D model", (f) => (inList("glb stl ply 3mf")(f.ext) ? 75 : inList("obj gltf")(f.ext) && !binary(f) ? 75 : 0), PREVIEW, "preview", false),
  entry("dxf", "Drawing", (f) => (f.ext === "dxf" && !binary(f) ? 75 : 0), PREVIEW, "preview", false),
  entry("quicklook", "Quick Look preview", (f) => (quicklookExt(f.ext) || magic(f) === "dxf" ? 60 : binary(f) ? 3 : 0), PREVIEW, "preview", false),
  entry("hex", "Hex", (f) => (f.sniff ? 2 : 0), PREVIEW, "preview", false),
  entry("binary", "File info", (f) => (binary(f) ? 10 : 1), PREVIEW, "preview", false),
];

const BY_ID = new Map(VIEWERS.map((v) => [v.id, v]));

export function viewerById(id: string | null | undefined): ViewerEntry | undefined {
  return id ? BY_ID.get(id) : undefined;
}

/** The file info of a path and, once it is known, its sniff. */
export function fileInfo(path: string, sniff?: Sniff): FileInfo {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
  return { path, name, ext, ...(sniff ? { sniff } : {}) };
}

/** The viewers that fit, best first; a viewer whose size cap the file exceeds does not fit. */
export function rankViewers(info: FileInfo): ViewerEntry[] {
  const size = info.sniff?.size;
  const scored: { v: ViewerEntry; score: number; index: number }[] = [];
  VIEWERS.forEach((v, index) => {
    if (v.maxBytes !== undefined && size !== undefined && size > v.maxBytes) return;
    const score = v.match(info);
    if (score > 0) scored.push({ v, score, index });
  });
  scored.sort((a, b) => b.score - a.score || a.index - b.index);
  return scored.map((s) => s.v);
}

/** The viewer in use: the override's, else the first ranked. */
export function chooseViewer(info: FileInfo, override?: string | null): ViewerEntry {
  return viewerById(override) ?? rankViewers(info)[0] ?? BY_ID.get("binary")!;
}

export interface OpenAsAction {
  id: string;
  label: string;
  viewer: string;
}

function openAsLabel(v: ViewerEntry): string {
  switch (v.id) {
    case "quicklook":
      return "Open with Quick Look";
    case "docx":
      return "Open as Word document";
    case "pdf":
      return "Open as PDF";
    case "svg":
      return "Open as SVG image";
    case "html":
      return "Open as HTML prototype";
    default:
      return `Open as ${v.label.toLowerCase()}`;
  }
}

/** The "Open as" alternatives of the header's menu. */
export function openAsAlternatives(ranked: ViewerEntry[], inUse: string, override: string | null | undefined): OpenAsAction[] {
  const list = ranked.filter((v) => v.id !== "binary" && v.id !== "canvas");
  if (!list.some((v) => v.id === "code")) list.push(BY_ID.get("code")!);
  const def = ranked[0];
  if (override && def && def.id !== "binary" && !list.includes(def)) list.unshift(def);
  const actions = list.filter((v) => v.id !== inUse).map((v) => ({ id: `open-as-${v.id}`, label: openAsLabel(v), viewer: v.id }));
  if (override && def?.id === "binary" && inUse !== "binary") actions.push({ id: "show-file-info", label: "Show file info", viewer: "binary" });
  return actions;
}

/** Whether the file opens in the editor rather than a read-only view. */
export function wantsEditor(chosen: ViewerEntry, def: ViewerEntry | undefined, override: string | null | undefined): boolean {
  if (!chosen.text || chosen.id === "canvas" || def?.id === "canvas") return false;
  if (!override) return true;
  return (viewerById(override)?.text ?? false) && (def?.text ?? false);
}

// ---- text views ----

export const BIG_FILE_BYTES = 1_048_576;
export const BIG_FILE_LINES = 20_000;
export const HUGE_FILE_BYTES = 20_971_520;

export type Tier = "normal" | "big" | "huge";

/** 1 + the number of newlines, less one for a final newline (at least 1); counting stops at `max`. */
export function lineCount(text: string, max = Infinity): number {
  let n = 1;
  for (let i = text.indexOf("\n"); i !== -1 && n < max; i = text.indexOf("\n", i + 1)) {
    // A final newline ends the last line rather than starting another.
    if (i === text.length - 1) break;
    n++;
  }
  return n;
}

export function tierOf(totalBytes: number, lines?: number): Tier {
  if (totalBytes > HUGE_FILE_BYTES) return "huge";
  if (totalBytes > BIG_FILE_BYTES || (lines !== undefined && lines > BIG_FILE_LINES)) return "big";
  return "normal";
}

/** The byte limit with which a text view is read. */
export function textViewLimit(size: number): number {
  return size > HUGE_FILE_BYTES ? BIG_FILE_BYTES : HUGE_FILE_BYTES;
}

export interface TextView {
  text: string;
  encoding: string;
  truncated: boolean;
  totalBytes: number;
  editable: boolean;
}

export function mayEdit(view: TextView | null | undefined, forced = false): boolean {
  if (!view || forced) return false;
  return view.editable && !view.truncated && view.totalBytes <= BIG_FILE_BYTES && lineCount(view.text, BIG_FILE_LINES + 1) <= BIG_FILE_LINES;
}

const FIXED_ENCODINGS: Record<string, string> = { "utf-8": "UTF-8", "utf-8-bom": "UTF-8 with BOM", "utf-16le": "UTF-16 LE", "utf-16be": "UTF-16 BE" };

export function encodingLabel(encoding: string): string {
  const fixed = FIXED_ENCODINGS[encoding];
  if (fixed) return fixed;
  const m = /^(windows|iso|koi8|mac|shift_jis|euc|gb|big5)/i.exec(encoding);
  if (!m) return encoding;
  const lead = m[1]!;
  // Prefixes of at most three characters are acronyms (ISO, EUC, GB); longer ones, digits
  // counted, are written as names (Windows, Shift_jis, Koi8, Big5).
  const shown = lead.length <= 3 ? lead.toUpperCase() : lead[0]!.toUpperCase() + lead.slice(1).toLowerCase();
  return shown + encoding.slice(lead.length);
}

/** Sizes as the views show them: bytes below 1024, else KB, MB, GB or TB. */
export function formatSize(n: number): string {
  if (n < 1024) return `${n} byte${n === 1 ? "" : "s"}`;
  const units = ["KB", "MB", "GB", "TB"];
  let v = n / 1024;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  const digits = v < 10 ? 1 : 0;
  return `${v.toLocaleString(undefined, { minimumFractionDigits: digits, maximumFractionDigits: digits })} ${units[u]}`;
}

const MAGIC_LABELS: Record<string, string> = {
  pdf: "PDF document",
  png: "PNG image",
  jpeg: "JPEG image",
  gif: "GIF image",
  webp: "WebP image",
  tiff: "TIFF image",
  jxl: "JPEG XL image",
  zip: "ZIP archive (or Office / OpenDocument file)",
  cfb: "Legacy Office document (OLE)",
  isobmff: "MP4 / MOV / HEIC media",
  mpegts: "MPEG transport stream (video)",
  matroska: "Matroska / WebM media",
  glb: "glTF binary 3D model",
  sqlite: "SQLite database",
  font: "Font",
  gzip: "gzip archive",
  exe: "Executable / native binary",
};

/** The type line of the file-info card. */
export function fileTypeLabel(info: FileInfo): string {
  const m = info.sniff?.magic;
  if (m && MAGIC_LABELS[m]) return MAGIC_LABELS[m];
  if (info.ext) return `${info.ext.toUpperCase()} file`;
  return "Binary file";
}

// ---- hex view ----

export const HEX_PAGE = 65_536;
export const HEX_ROW_BYTES = 16;
export const HEX_ROW_PX = 20;
export const HEX_OVERSCAN = 20;
export const HEX_MAX_SCROLL_PX = 8_000_000;

export interface HexRowText {
  offset: string;
  hex: string;
  ascii: string;
}

/** The three columns of one row of 16 bytes (fewer at the end of a file). */
export function hexRow(offset: number, bytes: ArrayLike<number>): HexRowText {
  const cells: string[] = [];
  let ascii = "";
  for (let i = 0; i < HEX_ROW_BYTES; i++) {
    if (i < bytes.length) {
      const b = bytes[i]!;
      cells.push(b.toString(16).padStart(2, "0"));
      ascii += b >= 32 && b <= 126 ? String.fromCharCode(b) : ".";
    } else cells.push("  ");
  }
  return { offset: offset.toString(16).padStart(8, "0"), hex: `${cells.slice(0, 8).join(" ")}  ${cells.slice(8).join(" ")}`, ascii };
}

export interface HexWindowResult {
  total: number;
  spacer: number;
  topPx: number;
  first: number;
  last: number;
}

/** Which rows to draw for a scroll offset; positions are scaled beyond the largest scroll height. */
export function hexWindow(rows: number, scroll: number, viewport: number): HexWindowResult {
  const total = rows * HEX_ROW_PX;
  const spacer = Math.min(total, HEX_MAX_SCROLL_PX);
  const maxScroll = Math.max(0, spacer - viewport);
  const maxTop = Math.max(0, total - viewport);
  const offset = Math.min(Math.max(scroll, 0), maxScroll);
  const topPx = maxScroll > 0 ? Math.round((offset / maxScroll) * maxTop) : 0;
  const first = Math.max(0, Math.floor(topPx / HEX_ROW_PX) - HEX_OVERSCAN);
  const last = Math.max(first, Math.min(rows - 1, Math.ceil((topPx + viewport) / HEX_ROW_PX) + HEX_OVERSCAN));
  return { total, spacer, topPx, first, last };
}

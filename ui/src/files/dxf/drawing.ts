/**
 * What is known of a DXF drawing before the engine gets it: the limits of what is shown, the
 * text of its bytes, and a scan that counts its objects and bounds its declared counts.
 */

/** Larger drawings are not read: they would hold the view for too long. */
export const DXF_MAX_BYTES = 52_428_800;
/** More objects than this are not drawn. */
export const DXF_MAX_OBJECTS = 30_000;
/** Nested block references are followed this deep. */
export const INSERT_MAX_DEPTH = 8;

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

/**
 * What a scan of a drawing found: its objects (block references counted as what they draw), its
 * text with every declared count bounded, and whether its block references nest deeper than
 * INSERT_MAX_DEPTH (the engine would expand every level, each one multiplying the last).
 */
export interface DxfScan {
  objects: number;
  text: string;
  tooDeep: boolean;
}

/** Why a drawing whose blocks nest too deep is not shown. */
export const TOO_DEEP_TEXT = `its blocks are nested more than ${INSERT_MAX_DEPTH} levels deep`;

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
  // Every count the polyline declares: the parser takes the one last read before each run of
  // vertices, so a second count after the first vertices is as much a count as the first.
  let declared: { start: number; end: number; value: number }[] = [];
  let vertices = 0;
  const edits: { start: number; end: number; text: string }[] = [];

  const endObject = () => {
    if (type === "LWPOLYLINE") for (const d of declared) if (d.value > vertices) edits.push({ start: d.start, end: d.end, text: String(vertices) });
    if (type === "INSERT" && refName !== null) (inBlock ? inBlock.refs : topRefs).push(refName);
    declared = [];
    vertices = 0;
    refName = null;
  };

  let at = 0;
  const n = text.length;
  // Lines end as the engine's parser ends them: CR LF, a lone CR or a lone LF.
  const lineEnd = /\r\n|\r|\n/g;
  // The next line's start and end (before its line end), and the position after it.
  const line = (): [number, number] => {
    const start = at;
    lineEnd.lastIndex = at;
    const found = lineEnd.exec(text);
    if (!found) {
      at = n + 1;
      return [start, n];
    }
    at = found.index + found[0].length;
    return [start, found.index];
  };
  while (at < n) {
    const [cs, ce] = line();
    // Codes and counts are read as the engine's parser reads them: "90.5", "90 x" and "0x5A"
    // are all code 90 there, and a count "2147483647 vertices" is 2147483647.
    const code = parseInt(text.slice(cs, ce));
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
      if (code === 90) declared.push({ start: vs, end: ve, value: parseInt(raw.trim()) });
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

  // How many levels of blocks one reference to a block expands, itself included; the walk
  // stops as soon as a chain passes the cap, so a chain of thousands of blocks ends early.
  const levels = new Map<string, number>();
  let tooDeep = false;
  const nesting = (name: string, depth: number, path: Set<string>): number => {
    const block = blocks.get(name);
    if (!block || path.has(name) || tooDeep) return 0;
    if (depth >= INSERT_MAX_DEPTH) {
      tooDeep = true;
      return 0;
    }
    const known = levels.get(name);
    if (known !== undefined) {
      if (depth + known > INSERT_MAX_DEPTH) tooDeep = true;
      return known;
    }
    path.add(name);
    let below = 0;
    for (const ref of new Set(block.refs)) {
      below = Math.max(below, nesting(ref, depth + 1, path));
      if (tooDeep) break;
    }
    path.delete(name);
    levels.set(name, below + 1);
    return below + 1;
  };
  for (const ref of new Set(topRefs)) {
    nesting(ref, 0, new Set());
    if (tooDeep) break;
  }

  if (edits.length === 0) return { objects, text, tooDeep };
  let out = "";
  let from = 0;
  for (const e of edits) {
    out += text.slice(from, e.start) + e.text;
    from = e.end;
  }
  return { objects, text: out + text.slice(from), tooDeep };
}

// Board documents: JSON Canvas files read into immutable values and written
// back in one exact text form. Entries that do not validate are kept verbatim
// and written back, so that nothing another program put in a board is lost.

import { carryForm, JsonSyntaxError, keysInOrder, parseJsonExact, setKey, stringifyExact, withOrder } from "./json";
import { resolveTypedPath } from "./refs";

export type NodeType = "text" | "file" | "link" | "group";
export type Side = "top" | "right" | "bottom" | "left";
export type EdgeEnd = "none" | "arrow";

export const NODE_TYPES: readonly NodeType[] = ["text", "file", "link", "group"];
export const SIDES: readonly Side[] = ["top", "right", "bottom", "left"];
export const EDGE_ENDS: readonly EdgeEnd[] = ["none", "arrow"];

export interface BoardNode {
  id: string;
  type: NodeType;
  x: number;
  y: number;
  width: number;
  height: number;
  color?: string;
  text?: string;
  file?: string;
  subpath?: string;
  kivoViewport?: string;
  kivoTheme?: string;
  url?: string;
  label?: string;
  [key: string]: unknown;
}

export interface BoardEdge {
  id: string;
  fromNode: string;
  toNode: string;
  fromSide?: Side;
  toSide?: Side;
  fromEnd?: EdgeEnd;
  toEnd?: EdgeEnd;
  label?: string;
  color?: string;
  [key: string]: unknown;
}

export interface BoardDoc {
  nodes: BoardNode[];
  edges: BoardEdge[];
  extra?: Record<string, unknown>;
  unknownNodes?: unknown[];
  unknownEdges?: unknown[];
}

export interface BoardCamera {
  x: number;
  y: number;
  zoom: number;
}

export const COLOR_PRESETS: readonly { value: string; color: string; name: string }[] = [
  { value: "1", color: "#f87171", name: "Red" },
  { value: "2", color: "#fb923c", name: "Orange" },
  { value: "3", color: "#facc15", name: "Yellow" },
  { value: "4", color: "#4ade80", name: "Green" },
  { value: "5", color: "#22d3ee", name: "Cyan" },
  { value: "6", color: "#c084fc", name: "Purple" },
];

/** The CSS colour of a node or edge colour value, or null for none. */
export function cssColor(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const preset = COLOR_PRESETS.find((p) => p.value === value);
  if (preset) return preset.color;
  const trimmed = value.trim();
  return trimmed === "" ? null : trimmed;
}

/** Sizes given on reading to a card whose own size is missing or unusable. */
export const READ_DEFAULT_SIZES: Readonly<Record<NodeType, { width: number; height: number }>> = {
  text: { width: 260, height: 140 },
  file: { width: 400, height: 300 },
  link: { width: 320, height: 120 },
  group: { width: 600, height: 400 },
};

export const INVALID_JSON_PREFIX = "Invalid JSON in canvas file: ";
export const ROOT_NOT_OBJECT = 'Canvas file root must be an object with "nodes" and "edges"';

export class BoardParseError extends Error {}

export function emptyBoard(): BoardDoc {
  return { nodes: [], edges: [] };
}

/** Splits a board key at its first "//" into the project root and the board's path. */
export function splitBoardKey(key: string): { root: string; rel: string } {
  const at = key.indexOf("//");
  if (at < 0) return { root: "", rel: key };
  return { root: key.slice(0, at), rel: key.slice(at + 2) };
}

export function boardKey(root: string, rel: string): string {
  return `${root}//${rel}`;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

/** Reads the text of a board file. Throws `BoardParseError` with the user-facing text. */
export function parseBoard(text: string): BoardDoc {
  if (text.trim() === "") return emptyBoard();
  let value: unknown;
  try {
    value = parseJsonExact(text);
  } catch (failure) {
    const message = failure instanceof JsonSyntaxError || failure instanceof Error ? failure.message : String(failure);
    throw new BoardParseError(INVALID_JSON_PREFIX + message);
  }
  if (!isRecord(value)) throw new BoardParseError(ROOT_NOT_OBJECT);

  const doc: BoardDoc = { nodes: [], edges: [] };
  let extra: Record<string, unknown> | null = null;
  for (const key of Object.keys(value)) {
    if (key === "nodes" || key === "edges") continue;
    extra ??= {};
    setKey(extra, key, value[key]);
  }
  // Extra members keep the order they were written in (integer-like names included).
  if (extra) doc.extra = carryForm(value, extra);

  const unknownNodes: unknown[] = [];
  const seenNodes = new Set<string>();
  const nodeList = Array.isArray(value.nodes) ? value.nodes : [];
  for (const entry of nodeList) {
    const node = readNode(entry, seenNodes);
    if (node) {
      seenNodes.add(node.id);
      doc.nodes.push(node);
    } else {
      unknownNodes.push(entry);
    }
  }

  const unknownEdges: unknown[] = [];
  const seenEdges = new Set<string>();
  const edgeList = Array.isArray(value.edges) ? value.edges : [];
  for (const entry of edgeList) {
    const edge = readEdge(entry, seenEdges);
    if (edge) {
      seenEdges.add(edge.id);
      doc.edges.push(edge);
    } else {
      unknownEdges.push(entry);
    }
  }
  if (unknownNodes.length > 0) doc.unknownNodes = unknownNodes;
  if (unknownEdges.length > 0) doc.unknownEdges = unknownEdges;
  return doc;
}

function readNode(entry: unknown, seen: Set<string>): BoardNode | null {
  if (!isRecord(entry)) return null;
  const { id, type } = entry;
  if (typeof id !== "string" || id === "" || seen.has(id)) return null;
  if (typeof type !== "string" || !(NODE_TYPES as readonly string[]).includes(type)) return null;
  if (type === "file" && typeof entry.file !== "string") return null;
  if (type === "link" && typeof entry.url !== "string") return null;
  const defaults = READ_DEFAULT_SIZES[type as NodeType];
  const needsFix =
    !finite(entry.x) ||
    !finite(entry.y) ||
    !(finite(entry.width) && entry.width > 0) ||
    !(finite(entry.height) && entry.height > 0) ||
    ("color" in entry && typeof entry.color !== "string") ||
    (type === "text" && typeof entry.text !== "string");
  // A valid entry is taken as it is: it is already a fresh object of its own.
  if (!needsFix) return entry as BoardNode;
  const node = carryForm(entry, { ...entry }) as BoardNode;
  if (!finite(node.x)) node.x = 0;
  if (!finite(node.y)) node.y = 0;
  if (!(finite(node.width) && node.width > 0)) node.width = defaults.width;
  if (!(finite(node.height) && node.height > 0)) node.height = defaults.height;
  if ("color" in node && typeof node.color !== "string") delete node.color;
  if (type === "text" && typeof node.text !== "string") node.text = "";
  return node;
}

function readEdge(entry: unknown, seen: Set<string>): BoardEdge | null {
  if (!isRecord(entry)) return null;
  const { id } = entry;
  if (typeof id !== "string" || id === "" || seen.has(id)) return null;
  if (typeof entry.fromNode !== "string" || typeof entry.toNode !== "string") return null;
  const badSide = (key: string) => key in entry && !(SIDES as readonly unknown[]).includes(entry[key]);
  const badEnd = (key: string) => key in entry && !(EDGE_ENDS as readonly unknown[]).includes(entry[key]);
  if (!badSide("fromSide") && !badSide("toSide") && !badEnd("fromEnd") && !badEnd("toEnd")) return entry as BoardEdge;
  const edge = carryForm(entry, { ...entry }) as BoardEdge;
  for (const key of ["fromSide", "toSide"]) if (badSide(key)) delete edge[key];
  for (const key of ["fromEnd", "toEnd"]) if (badEnd(key)) delete edge[key];
  return edge;
}

/** The exact text of a board file. */
export function serializeBoard(doc: BoardDoc): string {
  const out: Record<string, unknown> = {
    nodes: doc.unknownNodes?.length ? [...doc.nodes, ...doc.unknownNodes] : doc.nodes,
    edges: doc.unknownEdges?.length ? [...doc.edges, ...doc.unknownEdges] : doc.edges,
  };
  if (doc.extra) {
    // Always "nodes", then "edges", then the other members in the order they were read, also
    // where the file had them elsewhere or their names are integer-like (which the engine
    // would put first).
    const order = ["nodes", "edges"];
    for (const key of keysInOrder(doc.extra)) {
      if (key === "nodes" || key === "edges") continue;
      setKey(out, key, doc.extra[key]);
      order.push(key);
    }
    if (Object.keys(out).some((key, k) => key !== order[k])) withOrder(out, order);
  }
  return stringifyExact(out) + "\n";
}

export function edgeEnds(edge: BoardEdge): { from: EdgeEnd; to: EdgeEnd } {
  return { from: edge.fromEnd ?? "none", to: edge.toEnd ?? "arrow" };
}

/** Deep equality where members whose value is undefined do not count. */
export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) {
    return typeof a === "number" && typeof b === "number" && Number.isNaN(a) && Number.isNaN(b);
  }
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    if (a.length !== other.length) return false;
    for (let k = 0; k < a.length; k++) if (!deepEqual(a[k], other[k])) return false;
    return true;
  }
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  const ka = Object.keys(ra).filter((k) => ra[k] !== undefined);
  const kb = Object.keys(rb).filter((k) => rb[k] !== undefined);
  if (ka.length !== kb.length) return false;
  for (const k of ka) {
    if (!Object.prototype.hasOwnProperty.call(rb, k)) return false;
    if (!deepEqual(ra[k], rb[k])) return false;
  }
  return true;
}

function sameList(a: readonly unknown[] | undefined, b: readonly unknown[] | undefined): boolean {
  const la = a ?? [];
  const lb = b ?? [];
  if (la.length !== lb.length) return false;
  for (let k = 0; k < la.length; k++) if (la[k] !== lb[k] && !deepEqual(la[k], lb[k])) return false;
  return true;
}

export function sameBoard(a: BoardDoc, b: BoardDoc): boolean {
  if (a === b) return true;
  return (
    sameList(a.nodes, b.nodes) &&
    sameList(a.edges, b.edges) &&
    sameList(a.unknownNodes, b.unknownNodes) &&
    sameList(a.unknownEdges, b.unknownEdges) &&
    deepEqual(a.extra ?? {}, b.extra ?? {})
  );
}

/** A copy of a record with some fields changed; fields set to undefined are removed. */
export function patchRecord<T extends object>(record: T, patch: Record<string, unknown>): T {
  const next = carryForm(record, { ...record }) as Record<string, unknown>;
  for (const key of Object.keys(patch)) {
    const value = patch[key];
    if (value === undefined) delete next[key];
    else setKey(next, key, value);
  }
  return next as T;
}

// Three-way merge --------------------------------------------------------

const jsonText = (value: unknown): string | undefined => (value === undefined ? undefined : JSON.stringify(value));

function sameJson(a: unknown, b: unknown): boolean {
  return a === b || jsonText(a) === jsonText(b);
}

/** Merges one record: a field changed on one side takes that side's value; on both sides, mine. */
export function mergeRecord<T extends Record<string, unknown>>(base: T, mine: T, theirs: T): T {
  if (sameJson(mine, base)) return theirs;
  if (sameJson(theirs, base)) return mine;
  const out: Record<string, unknown> = {};
  const keys: string[] = [];
  const seen = new Set<string>();
  for (const source of [base, mine, theirs]) {
    for (const key of Object.keys(source)) {
      if (!seen.has(key)) {
        seen.add(key);
        keys.push(key);
      }
    }
  }
  for (const key of keys) {
    const value = sameJson(mine[key], base[key]) ? theirs[key] : mine[key];
    if (value !== undefined) setKey(out, key, value);
  }
  return carryForm(mine, out) as T;
}

interface WithId {
  id: string;
  [key: string]: unknown;
}

export function mergeById<T extends WithId>(base: readonly T[], mine: readonly T[], theirs: readonly T[]): T[] {
  const byId = (list: readonly T[]) => new Map(list.map((item) => [item.id, item]));
  const b = byId(base);
  const m = byId(mine);
  const t = byId(theirs);
  const pick = (id: string): T | undefined => {
    const bi = b.get(id);
    const mi = m.get(id);
    const ti = t.get(id);
    if (bi) {
      if (mi && ti) return mergeRecord(bi, mi, ti);
      if (mi) return sameJson(mi, bi) ? undefined : mi;
      if (ti) return sameJson(ti, bi) ? undefined : ti;
      return undefined;
    }
    return mi ?? ti;
  };
  const out: T[] = [];
  for (const item of theirs) {
    const merged = pick(item.id);
    if (merged) out.push(merged);
  }
  for (const item of mine) {
    if (t.has(item.id)) continue;
    const merged = pick(item.id);
    if (merged) out.push(merged);
  }
  return out;
}

export function mergeBoards(base: BoardDoc, mine: BoardDoc, theirs: BoardDoc): BoardDoc {
  const nodes = mergeById(base.nodes, mine.nodes, theirs.nodes);
  const ids = new Set(nodes.map((n) => n.id));
  const edges = mergeById(base.edges, mine.edges, theirs.edges).filter((e) => ids.has(e.fromNode) && ids.has(e.toNode));
  const doc: BoardDoc = { nodes, edges };
  const extra = mergeRecord(base.extra ?? {}, mine.extra ?? {}, theirs.extra ?? {});
  if (Object.keys(extra).length > 0) doc.extra = extra;
  const unknownNodes = "unknownNodes" in mine ? mine.unknownNodes : theirs.unknownNodes;
  const unknownEdges = "unknownEdges" in mine ? mine.unknownEdges : theirs.unknownEdges;
  if (unknownNodes) doc.unknownNodes = unknownNodes;
  if (unknownEdges) doc.unknownEdges = unknownEdges;
  return doc;
}

/**
 * Rewrites undo states after an outside change: the state that is the current
 * document becomes the incoming one; the others take the outside change in.
 */
export function rebaseHistory(past: readonly BoardDoc[], current: BoardDoc, incoming: BoardDoc): BoardDoc[] {
  return past.map((state) => (state === current ? incoming : mergeBoards(current, state, incoming)));
}

/**
 * Points file cards at the new places of renamed project files. `map` sends
 * an old project path to its new one; the same document when nothing moved.
 */
export function relinkFileCards(doc: BoardDoc, map: (path: string) => string, root: string): BoardDoc {
  let changed = false;
  const nodes = doc.nodes.map((node) => {
    if (node.type !== "file" || typeof node.file !== "string") return node;
    const resolved = resolveTypedPath(node.file, { root });
    if (resolved.kind !== "project" || resolved.rel === "") return node;
    const next = map(resolved.rel);
    if (next === resolved.rel) return node;
    changed = true;
    return patchRecord(node, { file: next });
  });
  return changed ? { ...doc, nodes } : doc;
}

export { JsonSyntaxError };

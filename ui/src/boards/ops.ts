// Board operations and geometry shared by the view, the commands, templates
// and the agents' tools. Every function takes a document and answers a new
// one, or the same object when nothing changes.

import { parseBoard, patchRecord, type BoardDoc, type BoardEdge, type BoardNode, type NodeType, type Side } from "./doc";
import { baseName, fileKind } from "./refs";

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}
export interface Point {
  x: number;
  y: number;
}

/** Sizes of cards created by the editor and by agents. */
export const NEW_CARD_SIZES: Readonly<Record<NodeType, { width: number; height: number }>> = {
  text: { width: 260, height: 120 },
  file: { width: 420, height: 320 },
  link: { width: 320, height: 110 },
  group: { width: 560, height: 380 },
};

/** A fresh id: 16 lowercase hexadecimal characters. */
export function newId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) return uuid.replace(/-/g, "").slice(0, 16);
  const hi = Math.floor(Math.random() * 0x100000000).toString(16).padStart(8, "0");
  const lo = Math.floor(Math.random() * 0x100000000).toString(16).padStart(8, "0");
  return hi + lo;
}

/** Size of a file card by the kind of file it shows. */
export function fileNodeSize(path: string): { width: number; height: number } {
  const kind = fileKind(path);
  if (kind === "html") return { width: 400, height: 640 };
  if (kind === "image") return { width: 360, height: 260 };
  if (kind === "canvas") return { width: 300, height: 200 };
  if (kind === "markdown") return { width: 420, height: 360 };
  if (kind === "code") return { width: 460, height: 320 };
  return { width: 300, height: 120 };
}

/** A new card: id, position, size, type, the type's field, then the caller's fields. */
export function makeCard(type: NodeType, at: Point, fields: Record<string, unknown> = {}, id = newId()): BoardNode {
  const size = NEW_CARD_SIZES[type];
  const card: Record<string, unknown> = {
    id,
    x: Math.round(at.x),
    y: Math.round(at.y),
    width: size.width,
    height: size.height,
    type,
  };
  if (type === "text") card.text = "";
  else if (type === "file") card.file = "";
  else if (type === "link") card.url = "";
  else card.label = "Group";
  for (const [key, value] of Object.entries(fields)) if (key !== "id" && key !== "type") card[key] = value;
  return card as BoardNode;
}

export function cardLabel(card: BoardNode): string {
  switch (card.type) {
    case "text": {
      const line = (card.text ?? "").split("\n").find((l) => l.trim() !== "");
      const label = line ? line.replace(/^[#\s]+/, "").trim().slice(0, 80) : "";
      return label || "Text";
    }
    case "file":
      return (card.file ? baseName(card.file) || card.file : "") || "File";
    case "link":
      return card.url || "Link";
    default:
      return card.label || "Group";
  }
}

export function addNodes(doc: BoardDoc, cards: readonly BoardNode[]): BoardDoc {
  if (cards.length === 0) return doc;
  const groups = cards.filter((c) => c.type === "group");
  const others = cards.filter((c) => c.type !== "group");
  return { ...doc, nodes: [...groups, ...doc.nodes, ...others] };
}

export function updateNodes(doc: BoardDoc, patches: Record<string, Record<string, unknown>>): BoardDoc {
  let changed = false;
  const nodes = doc.nodes.map((node) => {
    const patch = patches[node.id];
    if (!patch) return node;
    const { id: _id, type: _type, ...rest } = patch;
    void _id;
    void _type;
    const keys = Object.keys(rest);
    if (keys.every((k) => node[k] === rest[k])) return node;
    changed = true;
    return patchRecord(node, rest);
  });
  return changed ? { ...doc, nodes } : doc;
}

export function updateNode(doc: BoardDoc, id: string, patch: Record<string, unknown>): BoardDoc {
  return updateNodes(doc, { [id]: patch });
}

export function removeItems(doc: BoardDoc, cardIds: Iterable<string>, edgeIds: Iterable<string> = []): BoardDoc {
  const cards = new Set(cardIds);
  const edges = new Set(edgeIds);
  const nodes = doc.nodes.filter((n) => !cards.has(n.id));
  const keptEdges = doc.edges.filter((e) => !edges.has(e.id) && !cards.has(e.fromNode) && !cards.has(e.toNode));
  if (nodes.length === doc.nodes.length && keptEdges.length === doc.edges.length) return doc;
  return { ...doc, nodes, edges: keptEdges };
}

export function addEdge(
  doc: BoardDoc,
  from: string,
  to: string,
  options: { id?: string; fromSide?: Side; toSide?: Side; label?: string } = {},
): { doc: BoardDoc; edge: BoardEdge | null } {
  if (from === to) return { doc, edge: null };
  if (!doc.nodes.some((n) => n.id === from) || !doc.nodes.some((n) => n.id === to)) return { doc, edge: null };
  const edge: BoardEdge = { id: options.id ?? newId(), fromNode: from, toNode: to };
  if (options.fromSide) edge.fromSide = options.fromSide;
  if (options.toSide) edge.toSide = options.toSide;
  if (options.label !== undefined) edge.label = options.label;
  return { doc: { ...doc, edges: [...doc.edges, edge] }, edge };
}

export function updateEdge(doc: BoardDoc, id: string, patch: Record<string, unknown>): BoardDoc {
  let changed = false;
  const edges = doc.edges.map((edge) => {
    if (edge.id !== id) return edge;
    const { id: _id, ...rest } = patch;
    void _id;
    if (Object.keys(rest).every((k) => edge[k] === rest[k])) return edge;
    changed = true;
    return patchRecord(edge, rest);
  });
  return changed ? { ...doc, edges } : doc;
}

const inside = (inner: Rect, outer: Rect) =>
  inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width && inner.y + inner.height <= outer.y + outer.height;

/** The other cards lying entirely inside a group's rectangle. */
export function groupContents(doc: BoardDoc, group: BoardNode): BoardNode[] {
  return doc.nodes.filter((n) => n.id !== group.id && inside(n, group));
}

export function duplicateCards(cards: readonly BoardNode[], edges: readonly BoardEdge[], dx: number, dy: number): { nodes: BoardNode[]; edges: BoardEdge[] } {
  const ids = new Map<string, string>();
  const nodes = cards.map((card) => {
    const id = newId();
    ids.set(card.id, id);
    return patchRecord(card, { id, x: card.x + dx, y: card.y + dy });
  });
  const copies = edges
    .filter((e) => ids.has(e.fromNode) && ids.has(e.toNode))
    .map((e) => patchRecord(e, { id: newId(), fromNode: ids.get(e.fromNode)!, toNode: ids.get(e.toNode)! }));
  return { nodes, edges: copies };
}

export function boundsOf(cards: readonly Rect[]): Rect | null {
  if (cards.length === 0) return null;
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const c of cards) {
    left = Math.min(left, c.x);
    top = Math.min(top, c.y);
    right = Math.max(right, c.x + c.width);
    bottom = Math.max(bottom, c.y + c.height);
  }
  return { x: left, y: top, width: right - left, height: bottom - top };
}

export function groupAround(doc: BoardDoc, ids: readonly string[], label = "Group"): { doc: BoardDoc; groupId: string | null } {
  const wanted = new Set(ids);
  const bounds = boundsOf(doc.nodes.filter((n) => wanted.has(n.id)));
  if (!bounds) return { doc, groupId: null };
  const group = makeCard("group", { x: bounds.x - 40, y: bounds.y - 64 }, { label });
  group.width = bounds.width + 80;
  group.height = bounds.height + 104;
  return { doc: addNodes(doc, [group]), groupId: group.id };
}

export function rightOfAll(doc: BoardDoc, _width: number, height: number): Point {
  void _width;
  const bounds = boundsOf(doc.nodes);
  if (!bounds) return { x: 0, y: 0 };
  return { x: Math.round(bounds.x + bounds.width + 80), y: Math.round(bounds.y + Math.max(0, (bounds.height - height) / 2)) };
}

const meets = (a: Rect, b: Rect) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

function ringOffsets(maxRings: number): [number, number][] {
  const cached = RING_CACHE.get(maxRings);
  if (cached) return cached;
  const list: [number, number][] = [];
  for (let i = -maxRings; i <= maxRings; i++) for (let j = -maxRings; j <= maxRings; j++) list.push([i, j]);
  list.sort((a, b) => a[0] * a[0] + a[1] * a[1] - (b[0] * b[0] + b[1] * b[1]) || b[0] - a[0] || b[1] - a[1]);
  RING_CACHE.set(maxRings, list);
  return list;
}
const RING_CACHE = new Map<number, [number, number][]>();

export interface FreePlaceOptions {
  margin?: number;
  step?: number;
  maxRings?: number;
  snap?: number;
  within?: Rect | null;
  blocked?: readonly Rect[];
}

/** The nearest free grid position for a card of `size` centred on `centre`. */
export function freePlace(cards: readonly Rect[], size: { width: number; height: number }, centre: Point, options: FreePlaceOptions = {}): Point {
  const margin = options.margin ?? 40;
  const step = options.step ?? 20;
  const maxRings = options.maxRings ?? 60;
  const snap = options.snap ?? step;
  const round = (v: number) => (snap > 0 ? Math.round(v / snap) * snap : Math.round(v));
  const start = { x: round(centre.x - size.width / 2), y: round(centre.y - size.height / 2) };
  const radius = maxRings * step + Math.max(size.width, size.height) + margin;
  const window: Rect = { x: start.x - radius, y: start.y - radius, width: 2 * radius + size.width, height: 2 * radius + size.height };
  const obstacles = [
    ...cards.map((c) => ({ x: c.x - margin, y: c.y - margin, width: c.width + 2 * margin, height: c.height + 2 * margin })),
    ...(options.blocked ?? []),
  ].filter((r) => meets(r, window));
  let firstFree: Point | null = null;
  for (const [i, j] of ringOffsets(maxRings)) {
    const candidate = { x: start.x + i * step, y: start.y + j * step, width: size.width, height: size.height };
    if (obstacles.some((o) => meets(candidate, o))) continue;
    if (!options.within || inside(candidate, options.within)) return { x: candidate.x, y: candidate.y };
    firstFree ??= { x: candidate.x, y: candidate.y };
  }
  if (firstFree) return firstFree;
  const bounds = boundsOf(cards);
  return { x: bounds ? round(bounds.x + bounds.width + 2 * margin) : start.x, y: start.y };
}

// Selection movement ---------------------------------------------------------

const centreOf = (r: Rect): Point => ({ x: r.x + r.width / 2, y: r.y + r.height / 2 });

/** The first card in reading order among the non-group cards touching `view` (all when none does). */
export function firstVisibleCard(doc: BoardDoc, view: Rect | null): BoardNode | null {
  const cards = doc.nodes.filter((n) => n.type !== "group");
  const visible = view ? cards.filter((c) => meets(c, view)) : [];
  let pick: BoardNode | null = null;
  for (const c of visible.length > 0 ? visible : cards) {
    if (!pick || c.y < pick.y - 40 || (Math.abs(c.y - pick.y) <= 40 && c.x < pick.x)) pick = c;
  }
  return pick;
}

export type Direction = "left" | "right" | "up" | "down";

/** The card to move to from `current` in a direction, by the neighbour score. */
export function neighborOf(doc: BoardDoc, current: BoardNode, direction: Direction): BoardNode | null {
  const from = centreOf(current);
  let best: BoardNode | null = null;
  let bestScore = Infinity;
  for (const c of doc.nodes) {
    if (c.id === current.id || c.type === "group") continue;
    const to = centreOf(c);
    const dx = to.x - from.x;
    const dy = to.y - from.y;
    const along = direction === "right" ? dx : direction === "left" ? -dx : direction === "down" ? dy : -dy;
    const across = direction === "left" || direction === "right" ? Math.abs(dy) : Math.abs(dx);
    if (along <= 0.5) continue;
    const score = along + 2 * across;
    if (score < bestScore) {
      bestScore = score;
      best = c;
    }
  }
  return best;
}

// Paste ------------------------------------------------------------------------

const WEB_ADDRESS = /^https?:\/\/\S+$/i;

/**
 * What pasting a text at a point adds: the cards of a copied board (with the
 * edges between them, new ids, centred on the point), a link card for a web
 * address, or a text card. Null for empty text.
 */
export function pasteCards(text: string, point: Point): { nodes: BoardNode[]; edges: BoardEdge[] } | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  let pasted: BoardDoc | null = null;
  try {
    pasted = parseBoard(trimmed);
  } catch {
    pasted = null;
  }
  if (pasted && pasted.nodes.length > 0) {
    const bounds = boundsOf(pasted.nodes)!;
    const centre = centreOf(bounds);
    const copy = duplicateCards(pasted.nodes, pasted.edges, Math.round(point.x - centre.x), Math.round(point.y - centre.y));
    return { nodes: [...copy.nodes.filter((n) => n.type === "group"), ...copy.nodes.filter((n) => n.type !== "group")], edges: copy.edges };
  }
  const type: NodeType = WEB_ADDRESS.test(trimmed) ? "link" : "text";
  const size = NEW_CARD_SIZES[type];
  const card = makeCard(type, { x: point.x - size.width / 2, y: point.y - size.height / 2 }, type === "link" ? { url: trimmed } : { text: trimmed });
  return { nodes: [card], edges: [] };
}

/** Adds pasted cards and edges to a board in one change. */
export function pasteInto(doc: BoardDoc, pasted: { nodes: BoardNode[]; edges: BoardEdge[] }): BoardDoc {
  const next = addNodes(doc, pasted.nodes);
  return pasted.edges.length > 0 ? { ...next, edges: [...next.edges, ...pasted.edges] } : next;
}

// Edge geometry ----------------------------------------------------------------

const OUTWARD: Record<Side, Point> = { right: { x: 1, y: 0 }, left: { x: -1, y: 0 }, bottom: { x: 0, y: 1 }, top: { x: 0, y: -1 } };
const OPPOSITE: Record<Side, Side> = { right: "left", left: "right", top: "bottom", bottom: "top" };

export function sidePoint(card: Rect, side: Side): Point {
  switch (side) {
    case "top":
      return { x: card.x + card.width / 2, y: card.y };
    case "bottom":
      return { x: card.x + card.width / 2, y: card.y + card.height };
    case "left":
      return { x: card.x, y: card.y + card.height / 2 };
    default:
      return { x: card.x + card.width, y: card.y + card.height / 2 };
  }
}

export interface EndPoint extends Point {
  side: Side;
}

export function edgeSides(from: Rect, to: Rect, fromSide?: Side, toSide?: Side): { a: EndPoint; b: EndPoint } {
  let fs = fromSide;
  let ts = toSide;
  if (!fs && !ts) {
    const a = centreOf(from);
    const b = centreOf(to);
    const dx = b.x - a.x;
    const dy = b.y - a.y;
    if (Math.abs(dx) >= Math.abs(dy)) [fs, ts] = dx >= 0 ? ["right", "left"] : ["left", "right"];
    else [fs, ts] = dy >= 0 ? ["bottom", "top"] : ["top", "bottom"];
  } else if (!ts) ts = OPPOSITE[fs!];
  else if (!fs) fs = OPPOSITE[ts];
  return { a: { ...sidePoint(from, fs!), side: fs! }, b: { ...sidePoint(to, ts!), side: ts! } };
}

function controls(a: EndPoint, b: EndPoint): [Point, Point] {
  const r = Math.max(40, 0.35 * Math.hypot(b.x - a.x, b.y - a.y));
  const oa = OUTWARD[a.side];
  const ob = OUTWARD[b.side];
  return [
    { x: a.x + oa.x * r, y: a.y + oa.y * r },
    { x: b.x + ob.x * r, y: b.y + ob.y * r },
  ];
}

export function edgePath(a: EndPoint, b: EndPoint): string {
  const [c1, c2] = controls(a, b);
  return `M ${a.x} ${a.y} C ${c1.x} ${c1.y}, ${c2.x} ${c2.y}, ${b.x} ${b.y}`;
}

export function edgePoint(a: EndPoint, b: EndPoint, t = 0.5): Point {
  const [c1, c2] = controls(a, b);
  const u = 1 - t;
  return {
    x: u * u * u * a.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * b.x,
    y: u * u * u * a.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * b.y,
  };
}

export function edgeBox(a: EndPoint, b: EndPoint): Rect {
  const pts = [a, b, ...controls(a, b)];
  const bounds = boundsOf(pts.map((p) => ({ x: p.x, y: p.y, width: 0, height: 0 })))!;
  return { x: bounds.x - 32, y: bounds.y - 32, width: bounds.width + 64, height: bounds.height + 64 };
}

/** The three corners of an arrow head of size s at an end point. */
export function arrowHead(end: EndPoint, s: number): [Point, Point, Point] {
  const o = OUTWARD[end.side];
  const base = { x: end.x + o.x * s, y: end.y + o.y * s };
  const half = 0.55 * s;
  const across = { x: -o.y, y: o.x };
  return [
    { x: end.x, y: end.y },
    { x: base.x + across.x * half, y: base.y + across.y * half },
    { x: base.x - across.x * half, y: base.y - across.y * half },
  ];
}

export function nearestSide(card: Rect, p: Point): Side {
  let best: Side = "top";
  let bestDistance = Infinity;
  for (const side of ["top", "right", "bottom", "left"] as Side[]) {
    const sp = sidePoint(card, side);
    const d = Math.hypot(sp.x - p.x, sp.y - p.y);
    if (d < bestDistance) {
      bestDistance = d;
      best = side;
    }
  }
  return best;
}

export function sideFacing(card: Rect, p: Point): Side {
  const c = centreOf(card);
  const dx = p.x - c.x;
  const dy = p.y - c.y;
  if (Math.abs(dx) >= Math.abs(dy)) return dx >= 0 ? "right" : "left";
  return dy >= 0 ? "bottom" : "top";
}

function distanceToSegment(p: Point, a: Point, b: Point): number {
  const vx = b.x - a.x;
  const vy = b.y - a.y;
  const len = vx * vx + vy * vy;
  const t = len === 0 ? 0 : Math.max(0, Math.min(1, ((p.x - a.x) * vx + (p.y - a.y) * vy) / len));
  return Math.hypot(p.x - (a.x + t * vx), p.y - (a.y + t * vy));
}

/** The side of the target a connection released at `p` enters. */
export function targetSide(target: Rect, source: Rect, p: Point, tolerance: number): Side {
  const { x, y, width: w, height: h } = target;
  const lines: [Side, Point, Point][] = [
    ["left", { x, y }, { x, y: y + h }],
    ["right", { x: x + w, y }, { x: x + w, y: y + h }],
    ["top", { x, y }, { x: x + w, y }],
    ["bottom", { x, y: y + h }, { x: x + w, y: y + h }],
  ];
  let best: Side | null = null;
  let bestDistance = Infinity;
  for (const [side, a, b] of lines) {
    const d = distanceToSegment(p, a, b);
    if (d < bestDistance) {
      bestDistance = d;
      best = side;
    }
  }
  if (best && bestDistance <= tolerance) return best;
  return sideFacing(target, centreOf(source));
}

/** The cards and edges of a selection written as board text, or null without selected cards. */
export function selectionText(doc: BoardDoc, ids: ReadonlySet<string>, serialize: (doc: BoardDoc) => string): string | null {
  const nodes = doc.nodes.filter((n) => ids.has(n.id));
  if (nodes.length === 0) return null;
  const edges = doc.edges.filter((e) => ids.has(e.fromNode) && ids.has(e.toNode));
  return serialize({ nodes, edges });
}

// Edit plans of agents: validation of every operation against a working copy
// of the board (all errors at once, nothing applied on a bad plan), placement
// of new cards, and applying the plan as one change.

import { EDGE_ENDS, NODE_TYPES, SIDES, patchRecord, type BoardDoc, type BoardEdge, type BoardNode, type NodeType } from "./doc";
import { NEW_CARD_SIZES, addNodes, boundsOf, cardLabel, freePlace, makeCard, newId, rightOfAll, type Point, type Rect } from "./ops";
import { resolveTypedPath } from "./refs";

export const OP_NAMES = ["add_node", "update_node", "delete_node", "add_edge", "update_edge", "delete_edge", "add_from_library"];
const VIEWPORTS = ["mobile", "tablet", "laptop", "desktop"];
const THEMES = ["light", "dark"];

export type PlanOp =
  | { op: "add_node"; node: BoardNode; placed: boolean }
  | { op: "update_node"; id: string; patch: Record<string, unknown>; fields: string[] }
  | { op: "delete_node"; id: string }
  | { op: "add_edge"; edge: BoardEdge }
  | { op: "update_edge"; id: string; patch: Record<string, unknown>; fields: string[] }
  | { op: "delete_edge"; id: string };

export interface BoardPlan {
  ops: PlanOp[];
  summary: string;
}

export interface PlanContext {
  root: string;
  selection?: readonly string[];
  /**
   * Ops refused before the plan reached validation, by their place in the plan (from 0), with
   * their message: board.edit's library ops that could not be expanded. Each is one error of its
   * own op, in op order with the others, and is otherwise left out.
   */
  refused?: ReadonlyMap<number, string>;
}

class OpError extends Error {}
const bad = (message: string): never => {
  throw new OpError(message);
};
const json = (v: unknown) => JSON.stringify(v) ?? "undefined";
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** A colour as agents may give it; undefined for none. */
function colorOf(value: unknown): string | undefined {
  if (value === undefined || value === null || value === "") return undefined;
  if (typeof value === "number" && Number.isInteger(value) && value >= 1 && value <= 6) return String(value);
  if (typeof value === "string") {
    const t = value.trim();
    if (/^[1-6]$/.test(t)) return t;
    if (/^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(t)) return t;
  }
  return bad(`invalid color ${json(value)} (use "1".."6" or #hex)`);
}

function choiceOf(field: string, value: unknown, allowed: string[]): string | undefined {
  if (value === null || value === "auto") return undefined;
  if (typeof value === "string" && allowed.includes(value)) return value;
  return bad(`invalid ${field} ${json(value)} (use ${allowed.map((a) => json(a)).join(", ")}, or null for auto)`);
}

function sideOrEnd(field: string, value: unknown): string {
  const allowed: readonly string[] = field.endsWith("Side") ? SIDES : EDGE_ENDS;
  if (typeof value === "string" && allowed.includes(value)) return value;
  return bad(`invalid ${field} ${json(value)} (use ${allowed.join(" | ")})`);
}

/** A project-relative path for a file card; paths outside the project are refused. */
export function projectFile(value: string, root: string): string {
  const trimmed = value.trim();
  if (trimmed === "") return bad("file must be inside the project");
  const r = resolveTypedPath(trimmed, { root, home: null });
  if (r.kind !== "project" || r.rel === "") return bad("file must be inside the project");
  return r.rel;
}

/**
 * Checks a plan against the board. Invalid ops are left out, each with one
 * error "op {n}: …"; the plan is null when no op is valid.
 */
export function validateBoardPlan(input: unknown, doc: BoardDoc, ctx: PlanContext): { plan: BoardPlan | null; errors: string[] } {
  const ops = Array.isArray(input) ? input : isRecord(input) && Array.isArray(input.ops) ? input.ops : null;
  if (!ops) return { plan: null, errors: ['plan has no "ops" array'] };
  const given = isRecord(input) && typeof input.summary === "string" ? input.summary.trim() : "";
  const nodes = new Map(doc.nodes.map((n) => [n.id, n]));
  const edges = new Map(doc.edges.map((e) => [e.id, e]));
  const idMap = new Map<string, string>();
  const nodeId = (v: unknown) => (typeof v === "string" ? (idMap.get(v) ?? v) : v);
  const out: PlanOp[] = [];
  const errors: string[] = [];

  ops.forEach((raw, index) => {
    try {
      const refused = ctx.refused?.get(index);
      if (refused !== undefined) bad(refused);
      if (!isRecord(raw)) bad("not an object");
      const r = raw as Record<string, unknown>;
      let name = r.op;
      if (name === "remove_node") name = "delete_node";
      if (name === "remove_edge") name = "delete_edge";
      if (typeof name !== "string" || !OP_NAMES.includes(name)) bad(`unknown op ${json(r.op)} (${OP_NAMES.join(", ")})`);
      switch (name) {
        case "add_from_library":
          return bad("add_from_library is only valid in board.edit");
        case "add_node": {
          const n = r.node;
          if (!isRecord(n)) bad('add_node needs a "node" object');
          const spec = n as Record<string, unknown>;
          const type = spec.type;
          if (typeof type !== "string" || !(NODE_TYPES as readonly string[]).includes(type)) bad(`unknown node type ${json(type)}`);
          for (const field of ["x", "y", "width", "height"]) {
            const v = spec[field];
            if (v !== undefined && v !== null && !isNum(v)) bad(`node.${field} must be a number`);
          }
          for (const field of ["width", "height"]) if (isNum(spec[field]) && (spec[field] as number) <= 0) bad("node size must be positive");
          const color = colorOf(spec.color);
          const fields: Record<string, unknown> = {};
          if (type === "text") {
            if (typeof spec.text !== "string") bad('text node needs "text"');
            fields.text = spec.text;
          } else if (type === "file") {
            if (typeof spec.file !== "string" || spec.file.trim() === "") bad('file node needs "file"');
            fields.file = projectFile(spec.file as string, ctx.root);
            if (typeof spec.subpath === "string" && spec.subpath !== "") fields.subpath = spec.subpath;
            const viewport = spec.kivoViewport === undefined ? undefined : choiceOf("kivoViewport", spec.kivoViewport, VIEWPORTS);
            const theme = spec.kivoTheme === undefined ? undefined : choiceOf("kivoTheme", spec.kivoTheme, THEMES);
            if (viewport) fields.kivoViewport = viewport;
            if (theme) fields.kivoTheme = theme;
          } else if (type === "link") {
            if (typeof spec.url !== "string" || spec.url.trim() === "") bad('link node needs "url"');
            fields.url = (spec.url as string).trim();
          } else {
            if (spec.label !== undefined && typeof spec.label !== "string") bad("group label must be a string");
            fields.label = spec.label ?? "Group";
          }
          if (color) fields.color = color;
          const wanted = typeof spec.id === "string" ? spec.id.trim() : "";
          const id = wanted !== "" && !nodes.has(wanted) && !edges.has(wanted) ? wanted : newId();
          if (wanted !== "") idMap.set(wanted, id);
          const placed = isNum(spec.x) && isNum(spec.y);
          const card = makeCard(type as NodeType, { x: isNum(spec.x) ? spec.x : 0, y: isNum(spec.y) ? spec.y : 0 }, fields, id);
          if (isNum(spec.width)) card.width = Math.round(spec.width);
          if (isNum(spec.height)) card.height = Math.round(spec.height);
          nodes.set(id, card);
          out.push({ op: "add_node", node: card, placed });
          return;
        }
        case "update_node": {
          if (typeof r.id !== "string" || r.id === "") bad('update_node needs "id"');
          const id = nodeId(r.id) as string;
          const node = nodes.get(id);
          if (!node) return bad(`update_node: no node "${r.id}"`);
          if (!isRecord(r.patch)) bad('update_node needs a "patch" object');
          const patch: Record<string, unknown> = {};
          for (const [field, v] of Object.entries(r.patch as Record<string, unknown>)) {
            if (field === "id") {
              if (v !== r.id && v !== id) bad("patch cannot change id");
            } else if (field === "type") {
              if (v !== node.type) bad("patch cannot change type");
            } else if (["x", "y", "width", "height"].includes(field)) {
              if (!isNum(v)) bad(`patch.${field} must be a number`);
              if ((field === "width" || field === "height") && (v as number) <= 0) bad(`patch.${field} must be positive`);
              patch[field] = Math.round(v as number);
            } else if (field === "color") {
              patch.color = colorOf(v);
            } else if (field === "text" && node.type === "text") {
              if (typeof v !== "string") bad("patch.text must be a string");
              patch.text = v;
            } else if (field === "file" && node.type === "file") {
              if (typeof v !== "string" || v.trim() === "") bad("patch.file must be a non-empty string");
              patch.file = projectFile(v as string, ctx.root);
            } else if (field === "kivoViewport" && node.type === "file") {
              patch.kivoViewport = choiceOf(field, v, VIEWPORTS);
            } else if (field === "kivoTheme" && node.type === "file") {
              patch.kivoTheme = choiceOf(field, v, THEMES);
            } else if (field === "url" && node.type === "link") {
              if (typeof v !== "string" || v.trim() === "") bad("patch.url must be a non-empty string");
              patch.url = (v as string).trim();
            } else if (field === "label" && node.type === "group") {
              if (typeof v !== "string") bad("patch.label must be a string");
              patch.label = v;
            } else {
              bad(`patch.${field} is not valid for a ${node.type} node`);
            }
          }
          const fields = Object.keys(patch).filter((k) => node[k] !== patch[k]);
          if (fields.length === 0) bad("empty patch");
          nodes.set(id, patchRecord(node, patch));
          out.push({ op: "update_node", id, patch, fields });
          return;
        }
        case "delete_node": {
          if (typeof r.id !== "string" || r.id === "") bad('delete_node needs "id"');
          const id = nodeId(r.id) as string;
          if (!nodes.has(id)) bad(`delete_node: no node "${r.id}"`);
          nodes.delete(id);
          for (const [eid, e] of edges) if (e.fromNode === id || e.toNode === id) edges.delete(eid);
          out.push({ op: "delete_node", id });
          return;
        }
        case "add_edge": {
          if (!isRecord(r.edge)) bad('add_edge needs an "edge" object');
          const spec = r.edge as Record<string, unknown>;
          const fromGiven = spec.fromNode ?? spec.from;
          const toGiven = spec.toNode ?? spec.to;
          if (typeof fromGiven !== "string" || typeof toGiven !== "string" || fromGiven === "" || toGiven === "") bad('edge needs "fromNode" and "toNode"');
          const from = nodeId(fromGiven) as string;
          const to = nodeId(toGiven) as string;
          if (!nodes.has(from)) bad(`edge references unknown node "${fromGiven}"`);
          if (!nodes.has(to)) bad(`edge references unknown node "${toGiven}"`);
          if (from === to) bad("edge cannot connect a node to itself");
          const wanted = typeof spec.id === "string" ? spec.id.trim() : "";
          const edge: BoardEdge = { id: "", fromNode: from, toNode: to };
          for (const field of ["fromSide", "toSide", "fromEnd", "toEnd"]) if (spec[field] !== undefined && spec[field] !== null) edge[field] = sideOrEnd(field, spec[field]);
          if (spec.label !== undefined && spec.label !== null) {
            if (typeof spec.label !== "string") bad("edge label must be a string");
            if (spec.label !== "") edge.label = spec.label as string;
          }
          const color = colorOf(spec.color);
          if (color) edge.color = color;
          edge.id = wanted !== "" && !edges.has(wanted) && !nodes.has(wanted) ? wanted : newId();
          if (wanted !== "") idMap.set(wanted, edge.id);
          edges.set(edge.id, edge);
          out.push({ op: "add_edge", edge });
          return;
        }
        case "update_edge": {
          if (typeof r.id !== "string" || r.id === "") bad('update_edge needs "id"');
          const id = nodeId(r.id) as string;
          const edge = edges.get(id);
          if (!edge) return bad(`update_edge: no edge "${r.id}"`);
          if (!isRecord(r.patch)) bad('update_edge needs a "patch" object');
          const patch: Record<string, unknown> = {};
          for (const [field, v] of Object.entries(r.patch as Record<string, unknown>)) {
            if (field === "id") {
              if (v !== r.id && v !== id) bad("patch cannot change id");
            } else if (field === "reverse") {
              if (typeof v !== "boolean") bad("patch.reverse must be true or false");
              if (v) {
                patch.fromNode = edge.toNode;
                patch.toNode = edge.fromNode;
                patch.fromSide = edge.toSide;
                patch.toSide = edge.fromSide;
              }
            } else if (field === "label") {
              if (v !== null && typeof v !== "string") bad('patch.label must be a string (null or "" removes it)');
              patch.label = v === null || v === "" ? undefined : v;
            } else if (["fromNode", "toNode", "from", "to"].includes(field)) {
              bad(`patch.${field}: an edge keeps its cards; delete_edge + add_edge connects others`);
            } else if (["fromSide", "toSide", "fromEnd", "toEnd"].includes(field)) {
              patch[field] = v === null ? undefined : sideOrEnd(field, v);
            } else if (field === "color") {
              patch.color = colorOf(v);
            } else {
              bad(`patch.${field} is not valid for an edge (label, color, fromSide, toSide, fromEnd, toEnd, reverse)`);
            }
          }
          const fields = Object.keys(patch).filter((k) => edge[k] !== patch[k]);
          if (fields.length === 0) bad("empty patch");
          edges.set(id, patchRecord(edge, patch));
          out.push({ op: "update_edge", id, patch, fields });
          return;
        }
        case "delete_edge": {
          if (typeof r.id !== "string" || r.id === "") bad('delete_edge needs "id"');
          const id = nodeId(r.id) as string;
          if (!edges.has(id)) bad(`delete_edge: no edge "${r.id}"`);
          edges.delete(id);
          out.push({ op: "delete_edge", id });
          return;
        }
      }
    } catch (failure) {
      if (!(failure instanceof OpError)) throw failure;
      errors.push(`op ${index + 1}: ${failure.message}`);
    }
  });

  if (out.length === 0) {
    if (errors.length === 0) errors.push("plan has no operations");
    return { plan: null, errors };
  }
  columnPlace(out, doc, ctx.selection ?? []);
  return { plan: { ops: out, summary: given || planSummary(out) }, errors };
}

/** New cards without a position go into a column beside the selection or right of everything. */
function columnPlace(ops: PlanOp[], doc: BoardDoc, selection: readonly string[]): void {
  const pending = ops.filter((o): o is Extract<PlanOp, { op: "add_node" }> => o.op === "add_node" && !o.placed);
  if (pending.length === 0) return;
  const selected = boundsOf(doc.nodes.filter((n) => selection.includes(n.id)));
  const first = pending[0].node;
  const start = selected ? { x: selected.x + selected.width + 70, y: selected.y } : rightOfAll(doc, first.width, first.height);
  const taken: Rect[] = [...doc.nodes];
  let colX = start.x;
  let y = start.y;
  for (const { node } of pending) {
    let moves = 0;
    let columnMoves = 0;
    for (;;) {
      const rect = { x: colX - 35, y: y - 35, width: node.width + 70, height: node.height + 70 };
      const hit = taken.find((t) => rect.x < t.x + t.width && t.x < rect.x + rect.width && rect.y < t.y + t.height && t.y < rect.y + rect.height);
      if (!hit || moves >= 200) break;
      moves++;
      columnMoves++;
      y = hit.y + hit.height + 70;
      if (columnMoves >= 25) {
        colX += node.width + 70;
        y = start.y;
        columnMoves = 0;
      }
    }
    node.x = Math.round(colX);
    node.y = Math.round(y);
    taken.push({ x: node.x, y: node.y, width: node.width, height: node.height });
    y = node.y + node.height + 70;
  }
}

export function planSummary(ops: readonly PlanOp[]): string {
  const count = (op: string) => ops.filter((o) => o.op === op).length;
  const parts: string[] = [];
  const part = (verb: string, n: number) => n > 0 && parts.push(`${verb} ${n} card${n > 1 ? "s" : ""}`);
  part("add", count("add_node"));
  part("update", count("update_node"));
  part("remove", count("delete_node"));
  const text = parts.length > 0 ? parts.join(", ") : "update connections";
  return text[0].toUpperCase() + text.slice(1);
}

// Placement -----------------------------------------------------------------

const overlaps = (a: Rect, b: Rect) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

/** Keeps a card off other cards: the nearest free place around its centre when it overlaps one. */
export function nudgeOffCards(card: Rect, others: readonly Rect[]): Point {
  if (!others.some((o) => overlaps(card, o))) return { x: card.x, y: card.y };
  return freePlace(others, card, { x: card.x + card.width / 2, y: card.y + card.height / 2 }, { margin: 20, snap: 0, maxRings: 40 });
}

export interface PlacementView {
  center: Point;
  safe: Rect | null;
}

/** The place of a new card without a position: next to its anchors, the selection, the view or everything. */
export function autoPlace(card: Rect, cards: readonly Rect[], anchors: readonly Rect[], selection: readonly Rect[], view: PlacementView | null, doc: BoardDoc): Point {
  const next = (rects: readonly Rect[]) => {
    const b = boundsOf(rects)!;
    return { x: b.x + b.width + 60 + card.width / 2, y: b.y + card.height / 2 };
  };
  let target: Point;
  let within: Rect | null = null;
  if (anchors.length > 0) target = next(anchors);
  else if (selection.length > 0) target = next(selection);
  else if (view) {
    target = view.safe ? { x: view.safe.x + view.safe.width / 2, y: view.safe.y + view.safe.height / 2 } : view.center;
    within = view.safe;
  } else {
    const p = rightOfAll(doc, card.width, card.height);
    target = { x: p.x + card.width / 2, y: p.y + card.height / 2 };
  }
  return freePlace(cards, card, target, { margin: 40, step: 20, within });
}

/**
 * Places the plan's new cards: cards with their own position are kept off
 * others (with a note), cards without one are put next to what they connect
 * to. Groups keep their position. Answers the notes.
 */
export function placePlanNodes(plan: BoardPlan, doc: BoardDoc, selection: readonly string[], view: PlacementView | null): string[] {
  const notes: string[] = [];
  const withoutNew = applyPlan(doc, { ...plan, ops: plan.ops.filter((o) => o.op !== "add_node") });
  const adds = plan.ops.filter((o): o is Extract<PlanOp, { op: "add_node" }> => o.op === "add_node");
  const placedRects: BoardNode[] = [];
  const others = (self: BoardNode) => [...withoutNew.nodes.filter((n) => n.type !== "group"), ...placedRects.filter((n) => n !== self)];
  for (const add of adds) {
    const card = add.node;
    if (card.type === "group" || !add.placed) continue;
    const spot = nudgeOffCards(card, others(card));
    if (spot.x !== card.x || spot.y !== card.y) {
      notes.push(`${card.id} moved from (${card.x}, ${card.y}) to (${spot.x}, ${spot.y}) to avoid overlapping a card`);
      card.x = spot.x;
      card.y = spot.y;
    }
    placedRects.push(card);
  }
  const everything = () => [...withoutNew.nodes, ...placedRects];
  const selectionRects = withoutNew.nodes.filter((n) => selection.includes(n.id));
  for (const add of adds) {
    const card = add.node;
    if (card.type === "group" || add.placed) continue;
    const anchorIds = new Set<string>();
    for (const o of plan.ops) {
      if (o.op !== "add_edge") continue;
      if (o.edge.fromNode === card.id) anchorIds.add(o.edge.toNode);
      if (o.edge.toNode === card.id) anchorIds.add(o.edge.fromNode);
    }
    const anchors = everything().filter((n) => anchorIds.has(n.id) && n.type !== "group" && n !== card);
    const spot = autoPlace(card, everything().filter((n) => n.type !== "group" && n !== card), anchors, selectionRects, view, withoutNew);
    card.x = spot.x;
    card.y = spot.y;
    placedRects.push(card);
  }
  return notes;
}

/** Applies a validated plan in one change. */
export function applyPlan(doc: BoardDoc, plan: BoardPlan): BoardDoc {
  let nodes = [...doc.nodes];
  let edges = [...doc.edges];
  const newCards: BoardNode[] = [];
  for (const o of plan.ops) {
    switch (o.op) {
      case "add_node":
        if (!nodes.some((n) => n.id === o.node.id) && !newCards.some((n) => n.id === o.node.id)) newCards.push({ ...o.node });
        break;
      case "update_node": {
        const patchOne = (n: BoardNode) => (n.id === o.id ? patchRecord(n, o.patch) : n);
        nodes = nodes.map(patchOne);
        for (let k = 0; k < newCards.length; k++) newCards[k] = patchOne(newCards[k]);
        break;
      }
      case "delete_node":
        nodes = nodes.filter((n) => n.id !== o.id);
        for (let k = newCards.length - 1; k >= 0; k--) if (newCards[k].id === o.id) newCards.splice(k, 1);
        edges = edges.filter((e) => e.fromNode !== o.id && e.toNode !== o.id);
        break;
      case "add_edge": {
        const exists = (id: string) => nodes.some((n) => n.id === id) || newCards.some((n) => n.id === id);
        if (!edges.some((e) => e.id === o.edge.id) && exists(o.edge.fromNode) && exists(o.edge.toNode)) edges.push({ ...o.edge });
        break;
      }
      case "update_edge":
        edges = edges.map((e) => (e.id === o.id ? patchRecord(e, o.patch) : e));
        break;
      case "delete_edge":
        edges = edges.filter((e) => e.id !== o.id);
        break;
    }
  }
  // Only the ops decide which edges go: a deleted card takes its own edges along, while edges the
  // board already held to cards it lacks (another program's, or a card not written yet) stay.
  return addNodes({ ...doc, nodes, edges }, newCards);
}

/** One line per op for the agent's answer. */
export function changeLines(plan: BoardPlan, before: BoardDoc): string[] {
  return plan.ops.map((o) => {
    switch (o.op) {
      case "add_node":
        return `+ ${o.node.type} ${o.node.id} "${cardLabel(o.node)}" at (${o.node.x}, ${o.node.y}) ${o.node.width}×${o.node.height}`;
      case "update_node": {
        const old = before.nodes.find((n) => n.id === o.id);
        return `~ ${o.id}${old ? ` "${cardLabel(old)}"` : ""}: ${o.fields.join(", ")}`;
      }
      case "delete_node":
        return `- node ${o.id}`;
      case "add_edge":
        return `+ edge ${o.edge.id}: ${o.edge.fromNode} → ${o.edge.toNode}${o.edge.label ? ` "${o.edge.label}"` : ""}`;
      case "update_edge":
        return `~ edge ${o.id}: ${o.fields.join(", ")}`;
      default:
        return `- edge ${o.id}`;
    }
  });
}

/** "+{adds} ~{updates} −{removals}" over cards and edges. */
export function activitySummary(plan: BoardPlan): string {
  const a = plan.ops.filter((o) => o.op === "add_node" || o.op === "add_edge").length;
  const u = plan.ops.filter((o) => o.op === "update_node" || o.op === "update_edge").length;
  const r = plan.ops.filter((o) => o.op === "delete_node" || o.op === "delete_edge").length;
  return `+${a} ~${u} −${r}`;
}

export { NEW_CARD_SIZES };

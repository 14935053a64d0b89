/**
 * The drawing of a board file shown in the focus view: its cards as boxes with
 * a short label, and the connections between them, fitted in one box.
 */
import { boundsOf, cssColor, type BoardDoc, type BoardNode, type NodeType, type Side } from "../boards";

/** At most this many cards are drawn; the rest of a big board is left out. */
export const DRAWN_CARDS = 400;

export interface DrawnCard {
  id: string;
  type: NodeType;
  x: number;
  y: number;
  width: number;
  height: number;
  color: string | null;
  label: string;
}

export interface DrawnEdge {
  id: string;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  color: string | null;
}

export interface BoardDrawing {
  cards: DrawnCard[];
  edges: DrawnEdge[];
  /** The box around every drawn card, or null when there is none. */
  box: { x: number; y: number; width: number; height: number } | null;
}

const baseName = (p: string) => p.slice(p.lastIndexOf("/") + 1);

/** The short label of a card: a text's first line, a file's name, a link's host, a group's label. */
export function cardLabel(n: BoardNode): string {
  switch (n.type) {
    case "text": {
      const line = (n.text ?? "").split("\n").find((l) => l.trim() !== "") ?? "";
      return line.replace(/^\s*(#{1,6}\s+|[-*+]\s+|>\s*)/, "").trim();
    }
    case "file":
      return typeof n.label === "string" && n.label.trim() !== "" ? n.label : baseName(n.file ?? "");
    case "link": {
      const url = n.url ?? "";
      try {
        return new URL(url).host || url;
      } catch {
        return url;
      }
    }
    case "group":
      return typeof n.label === "string" ? n.label : "";
    default:
      return "";
  }
}

const finite = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

function anchor(c: DrawnCard, side: Side | undefined): { x: number; y: number } {
  switch (side) {
    case "top":
      return { x: c.x + c.width / 2, y: c.y };
    case "bottom":
      return { x: c.x + c.width / 2, y: c.y + c.height };
    case "left":
      return { x: c.x, y: c.y + c.height / 2 };
    case "right":
      return { x: c.x + c.width, y: c.y + c.height / 2 };
    default:
      return { x: c.x + c.width / 2, y: c.y + c.height / 2 };
  }
}

/** What the preview draws of a board: its first cards, the connections between them, and their box. */
export function boardDrawing(doc: BoardDoc, limit = DRAWN_CARDS): BoardDrawing {
  const cards: DrawnCard[] = doc.nodes.slice(0, limit).map((n) => ({
    id: n.id,
    type: n.type,
    x: finite(n.x, 0),
    y: finite(n.y, 0),
    width: Math.max(1, finite(n.width, 1)),
    height: Math.max(1, finite(n.height, 1)),
    color: cssColor(n.color),
    label: cardLabel(n),
  }));
  const byId = new Map(cards.map((c) => [c.id, c]));
  const edges: DrawnEdge[] = [];
  for (const e of doc.edges) {
    const from = byId.get(e.fromNode);
    const to = byId.get(e.toNode);
    if (!from || !to) continue;
    const a = anchor(from, e.fromSide);
    const b = anchor(to, e.toSide);
    edges.push({ id: e.id, x1: a.x, y1: a.y, x2: b.x, y2: b.y, color: cssColor(e.color) });
  }
  const box = boundsOf(cards);
  // Groups go first so that the cards inside them are drawn over them.
  cards.sort((a, b) => Number(b.type === "group") - Number(a.type === "group"));
  return { cards, edges, box };
}

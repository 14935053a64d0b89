// The floating bar over the selected cards (or the selected edge): colour,
// the actions of what is selected, duplicate and delete.

import { formatKeysInText } from "../../lib/shortcut";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { cssColor, type BoardCamera, type BoardDoc, type BoardNode } from "../doc";
import { boundsOf, edgePoint, edgeSides, type Rect } from "../ops";
import { splitBoardKey } from "../doc";
import { REVEAL_LABEL } from "../../shell/commands/registry";
import { safeViewRect } from "./geometry";
import { COLOURS, copyIntoProject, fileTarget, handCardsToAgent, MOD_LABEL, openInEditor, openNode, openOutside, reveal, setSelectionColor } from "./cardActions";

const BAR_H = 36;

export interface ToolbarInsets {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Where the bar goes for an anchor box on screen; null when the box is out of the view. */
export function toolbarPlace(anchor: Rect, width: number, view: { width: number; height: number }, ins: ToolbarInsets): { left: number; top: number } | null {
  // Seen at all is judged against the area cards are laid out in (an inset leaving too little
  // room does not count); the bar itself still keeps clear of the chrome's measured edges.
  const safe = safeViewRect(view.width, view.height, ins);
  const ox = Math.min(anchor.x + anchor.width, safe.x + safe.width) - Math.max(anchor.x, safe.x);
  const oy = Math.min(anchor.y + anchor.height, safe.y + safe.height) - Math.max(anchor.y, safe.y);
  if (ox < 4 || oy < 4) return null;
  const cx = anchor.x + anchor.width / 2;
  const left = Math.min(Math.max(cx - width / 2, ins.left + 8), view.width - ins.right - width - 8);
  const above = anchor.y - BAR_H - 12;
  const top = above >= ins.top + 8 ? above : Math.min(Math.max(anchor.y + anchor.height + 12, ins.top + 8), view.height - ins.bottom - BAR_H - 8);
  return { left, top };
}

export interface SelectionToolbarProps {
  boardKey: string;
  doc: BoardDoc;
  nodes: readonly string[];
  edges: readonly string[];
  camera: BoardCamera;
  view: { width: number; height: number };
  insets: ToolbarInsets;
  exists: { exists: boolean; openable: boolean } | null;
  onOp(op: "duplicate" | "group" | "delete" | "editLabel" | "reverse"): void;
  onFocusMode(card: BoardNode): void;
  paneId?: string;
}

export function SelectionToolbar({ paneId, boardKey, doc, nodes, edges, camera, view, insets, exists, onOp, onFocusMode }: SelectionToolbarProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(320);
  const [colours, setColours] = useState(false);
  const cards = doc.nodes.filter((n) => nodes.includes(n.id));
  const edgeList = doc.edges.filter((e) => edges.includes(e.id));
  useLayoutEffect(() => {
    const w = ref.current?.offsetWidth;
    if (w && w !== width) setWidth(w);
  });
  useEffect(() => setColours(false), [nodes, edges]);
  useEffect(() => {
    if (!colours) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setColours(false);
    const onDown = (e: PointerEvent) => !ref.current?.contains(e.target as Node) && setColours(false);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("pointerdown", onDown, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("pointerdown", onDown, true);
    };
  }, [colours]);

  let anchor: Rect | null = null;
  if (cards.length > 0) {
    const b = boundsOf(cards)!;
    const groupOnTop = cards.some((c) => c.type === "group" && c.y === b.y);
    const top = groupOnTop ? b.y - 34 : b.y;
    anchor = { x: b.x * camera.zoom + camera.x, y: top * camera.zoom + camera.y, width: b.width * camera.zoom, height: (b.y + b.height - top) * camera.zoom };
  } else if (edgeList.length > 0) {
    const e = edgeList[0];
    const from = doc.nodes.find((n) => n.id === e.fromNode);
    const to = doc.nodes.find((n) => n.id === e.toNode);
    if (from && to) {
      const { a, b } = edgeSides(from, to, e.fromSide, e.toSide);
      const m = edgePoint(a, b);
      anchor = { x: m.x * camera.zoom + camera.x - 16, y: m.y * camera.zoom + camera.y - 16, width: 32, height: 32 };
    }
  }
  if (!anchor) return null;
  const maxWidth = Math.max(160, view.width - insets.left - insets.right - 16);
  const place = toolbarPlace(anchor, Math.min(width, maxWidth), view, insets);
  if (!place) return null;

  const { root } = splitBoardKey(boardKey);
  const single = cards.length === 1 ? cards[0] : null;
  const swatchValue = single ? single.color : cards.length === 0 && edgeList.length === 1 ? edgeList[0].color : undefined;
  const swatch = cssColor(swatchValue);
  const preset = COLOURS.find((p) => p.value === swatchValue);
  const colourName = preset?.name ?? (typeof swatchValue === "string" && swatchValue ? swatchValue : "none");
  const btn = "rounded-md px-2 py-1 whitespace-nowrap hover:bg-hover";
  const buttons: { label: string; title?: string; run: () => void }[] = [];
  if (single) {
    if (single.type === "text") buttons.push({ label: "Edit", title: "Edit (Enter)", run: () => openNode(single, boardKey, paneId) }, { label: "Focus mode", run: () => onFocusMode(single) });
    else if (single.type === "group") buttons.push({ label: "Rename group", title: "Rename group (Enter)", run: () => openNode(single, boardKey, paneId) });
    else if (single.type === "link") buttons.push({ label: "Open link", run: () => openNode(single, boardKey, paneId) });
    else if (single.type === "file") {
      const t = fileTarget(single, root);
      if (!t.inside) {
        if (exists?.openable) buttons.push({ label: "Open", run: () => openOutside(root, single) });
        buttons.push({ label: REVEAL_LABEL, run: () => reveal(root, single) }, { label: "Copy into project", run: () => void copyIntoProject(boardKey, single.id) });
      } else if (t.rel.endsWith(".canvas")) buttons.push({ label: "Open board", title: "Open board (Enter)", run: () => openNode(single, boardKey, paneId) });
      else buttons.push({ label: "Focus mode", title: "Focus mode (Enter)", run: () => onFocusMode(single) }, { label: "Open in editor", run: () => openInEditor(root, t.rel) });
    }
  } else if (cards.length === 0 && edgeList.length === 1) {
    buttons.push({ label: "Edit label", title: "Edit label (Enter)", run: () => onOp("editLabel") }, { label: "Reverse direction", run: () => onOp("reverse") });
  }
  if (cards.length > 1) buttons.push({ label: "Group", title: `Group (${MOD_LABEL}G)`, run: () => onOp("group") });
  if (cards.length > 0) {
    buttons.push({ label: "Duplicate", title: `Duplicate (${MOD_LABEL}D)`, run: () => onOp("duplicate") });
    buttons.push({ label: "Hand to agent", title: "Hand these cards to a coding agent", run: () => void handCardsToAgent(boardKey, cards) });
  }

  return (
    <div
      ref={ref}
      role="toolbar"
      aria-label="Selection"
      data-overlay=""
      data-selection-toolbar=""
      // One row of a fixed height; a bar held narrower than its buttons scrolls sideways, so none
      // is out of reach past its edge.
      className="absolute z-10 flex flex-nowrap items-center gap-0.5 overflow-x-auto overflow-y-hidden whitespace-nowrap rounded-lg px-1 text-[12px]"
      style={{ left: place.left, top: place.top, height: BAR_H, maxWidth, background: "rgb(var(--panel))", border: "1px solid rgb(var(--line))", boxShadow: "var(--shadow-float)", color: "rgb(var(--fg))" }}
      onPointerDown={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
    >
      <button type="button" aria-label={`Color: ${colourName}`} title="Color" aria-expanded={colours} className={btn} onClick={() => setColours((o) => !o)}>
        <span aria-hidden className="inline-block h-3.5 w-3.5 rounded-full align-middle" style={{ background: swatch ?? "transparent", border: "1px solid rgb(var(--line-strong))" }} />
      </button>
      {buttons.map((b) => (
        <button key={b.label} type="button" title={b.title ? formatKeysInText(b.title) : b.label} className={btn} onClick={b.run}>
          {b.label}
        </button>
      ))}
      <button type="button" title="Delete (Backspace)" className={btn} style={{ color: "rgb(var(--danger))" }} onClick={() => onOp("delete")}>
        Delete
      </button>
      {colours && (
        <div role="menu" aria-label="Colors" data-colors-popover="" className="fixed z-20 flex flex-col rounded-lg p-1" style={{ left: (ref.current?.getBoundingClientRect().left ?? 0), top: (ref.current?.getBoundingClientRect().bottom ?? 0) + 4, background: "rgb(var(--panel))", border: "1px solid rgb(var(--line))", boxShadow: "var(--shadow-float)" }}>
          <button type="button" role="menuitem" className={btn + " text-left"} onClick={() => (setSelectionColor(boardKey, null), setColours(false))}>
            No color
          </button>
          {COLOURS.map((c) => (
            <button key={c.value} type="button" role="menuitem" className={btn + " flex items-center gap-2 text-left"} onClick={() => (setSelectionColor(boardKey, c.value), setColours(false))}>
              <span aria-hidden className="inline-block h-3 w-3 rounded-full" style={{ background: c.color }} />
              {c.name}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

// The board view: one open board in one pane. It owns the camera, culls cards
// through a spatial grid, picks each card's level of detail, draws groups,
// edges and cards in layers, and turns pointer, wheel and key input into
// board operations.

import { formatKeysInText, platformIsMac } from "../../lib/shortcut";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useUi } from "../../shell/stores/ui";
import { useSettings, type ZoomSettings } from "../../shell/stores/settings";
import { boardKey, edgeEnds, cssColor, type BoardCamera, type BoardDoc, type BoardEdge, type BoardNode, type Side } from "../doc";
import {
  addEdge,
  addNodes,
  arrowHead,
  edgeBox,
  edgePath,
  edgeSides,
  groupContents,
  makeCard,
  NEW_CARD_SIZES,
  pasteCards,
  pasteInto,
  updateNode,
  updateNodes,
  type Direction,
  type Point,
  type Rect,
} from "../ops";
import { fileKind } from "../refs";
import { useBoardCameras, useBoardDocs } from "../store";
import { BoardScale, Card, CardScale, pendingTyped, scaleVars } from "./Card";
import {
  CULL_MARGIN_PX,
  SpatialGrid,
  ViewportQueryCache,
  cardZoom,
  clampZoom,
  connectNewSides,
  connectSides,
  fitCamera,
  liveSet,
  lodFor,
  canScrollBy,
  cardDetail,
  type Insets,
  snap,
  snappedZoom,
  toWorld,
  wheelCamera,
  worldRect,
  zoomAbout,
  type Lod,
} from "./geometry";
import { publishZoom, registerBoard, registerPaneBoard, type BoardHandle } from "./registry";
import { takeReveal } from "./camera";
import { consumeFitOnMount } from "./paneStore";
import { measureSafeInsets, trackSafeInsets, type SafeInsetsTracker } from "./safeInsets";
import { useContextMenu } from "../../lib/ContextMenu";
import { copyContextForAi } from "../../shell/commands/registry";
import { isKeyboardMenu } from "../../shell/window/menus";
import { backend } from "../../native";
import { dialogBlocksKeys, toast } from "../../shell/stores/ui";
import { addNodeAt, cardMenu, selectionAsCanvasText, deleteSelection as deleteSelectionOf, duplicateIds, edgeMenu, emptyMenu, fileTarget, groupIds, MOD_LABEL, openNode, pickFileToAdd, promptLinkAt, revealRect, selectFirstVisibleCard, selectNeighbor, type MenuContext } from "./cardActions";
import { SelectionToolbar } from "./SelectionToolbar";
import { dropOnBoard, type DropMode } from "./drop";
import { attachmentsFolderOf, dragKind, dropEffectFor, dropEnterLeave, dropIntent, DRAG_END_EVENT, hasDragRows, isTextFieldDrop, resolveDrop } from "../../shell/stage/drops";
import { useProjects } from "../../shell/stores/projects";
import { useStage } from "../../shell/stage/store";
import { mark } from "../../shell/perf";
import { edgePoint, updateEdge } from "../ops";

type Gesture =
  | { kind: "none" }
  | { kind: "pan"; sx: number; sy: number; camera: BoardCamera }
  | { kind: "drag"; id: string; sx: number; sy: number; started: boolean; toggledOff: boolean; starts: Map<string, Point>; shift: boolean; mod: boolean }
  | { kind: "resize"; id: string; sx: number; sy: number; w: number; h: number; started: boolean }
  | { kind: "marquee"; start: Point; sx: number; sy: number; additive: string[]; rect: Rect | null }
  | { kind: "connect"; from: string; side: Side | null; sx: number; sy: number; to: Point | null; target: string | null }
  | { kind: "draw-group"; start: Point; rect: Rect | null };

const EMPTY: string[] = [];
/** The drop hint for a drag from inside the app: the copy key in the platform's own words ("Alt copy" off macOS). */
const DROP_COPY_HINT = formatKeysInText("Add to board  ·  ⌥ copy");
const isText = (el: EventTarget | null) => el instanceof HTMLElement && (el.isContentEditable || el.tagName === "TEXTAREA" || el.tagName === "INPUT" || el.tagName === "SELECT");
const isHeavy = (card: BoardNode) => card.type === "file" && fileKind(String(card.file ?? "")) === "html";
const touches = (c: Rect, r: Rect) => c.x <= r.x + r.width && c.x + c.width >= r.x && c.y <= r.y + r.height && c.y + c.height >= r.y;
const inside = (c: Rect, r: Rect) => c.x >= r.x && c.y >= r.y && c.x + c.width <= r.x + r.width && c.y + c.height <= r.y + r.height;
/** Whether something over the board has the keys: a dialog that blocks them, a quick pick, the palette or a focus view. */
function keysTakenElsewhere(): boolean {
  const ui = useUi.getState();
  return dialogBlocksKeys(ui.dialog) || ui.quickPick != null || ui.paletteOpen || ui.focus != null;
}
const rectFrom = (a: Point, b: Point): Rect => ({ x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(a.x - b.x), height: Math.abs(a.y - b.y) });

function reducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

interface EdgeItem {
  id: string;
  edge: BoardEdge;
  geom: { d: string; a: Point & { side: Side }; b: Point & { side: Side } };
}

const EDGE_CHUNK = 64;
/**
 * An arrow head one unit long for each side an edge can end on, tip at the origin. Each head
 * is moved to its end and scaled by `--edge-arrow` (set on the edge layer from the zoom), so
 * that zooming changes one variable instead of drawing every edge chunk again.
 */
const ARROW_SHAPE = Object.fromEntries(
  (["top", "right", "bottom", "left"] as Side[]).map((side) => [side, arrowHead({ x: 0, y: 0, side }, 1).map((q) => `${q.x},${q.y}`).join(" ")]),
) as Record<Side, string>;

function ArrowHead({ end, fill }: { end: Point & { side: Side }; fill: string }) {
  return <polygon points={ARROW_SHAPE[end.side]} fill={fill} style={{ transform: `translate(${end.x}px, ${end.y}px) scale(var(--edge-arrow))` }} />;
}

/**
 * Edge lines and their hit lines keep their screen width at every zoom: the width is given in
 * screen pixels times `--edge-px` (1 / snapped zoom, set on the edge layer), so a zoom step
 * changes one variable, a pan changes nothing, and the chunks are not drawn again. The engine's
 * non-scaling strokes are drawn and hit at the board's scale once the layers are composited, as
 * in the window: a 1.75-pixel line was a third of a pixel wide at zoom 0.2 and the 14-pixel hit
 * line 6 pixels at zoom 0.45.
 */
const strokeStyle = (px: number, pointerEvents: "stroke" | "none"): React.CSSProperties => ({ strokeWidth: `calc(${px}px * var(--edge-px))`, pointerEvents });
const HIT_STROKE = strokeStyle(14, "stroke");
const LINE_STROKE = strokeStyle(1.75, "none");
const SELECTED_STROKE = strokeStyle(2.5, "none");
const LINE_FAR = strokeStyle(1.75, "stroke");
const SELECTED_FAR = strokeStyle(2.5, "stroke");
// The connection drag's dashed line, one screen pixel wide at every zoom (in screen pixels
// times `--iz`, for the reason above).
const CONNECT_STROKE: React.CSSProperties = { strokeWidth: "calc(1px * var(--iz))", strokeDasharray: "calc(6px * var(--iz)) calc(4px * var(--iz))" };

/** 64 edges in one SVG of their own; a chunk whose edges and style are unchanged is not drawn again. */
const EdgeChunk = memo(
  function EdgeChunk({ items, selected, far }: { items: EdgeItem[]; selected: readonly string[]; far: boolean }) {
    return (
      <svg className="absolute left-0 top-0 overflow-visible" width={1} height={1}>
        {items.map((item) => {
          const edge = item.edge;
          const on = selected.includes(edge.id);
          const colour = on ? "rgb(var(--accent))" : (cssColor(edge.color) ?? "rgb(var(--faint))");
          const ends = edgeEnds(edge);
          return (
            <g key={edge.id}>
              {!far && <path data-edge-id={edge.id} d={item.geom.d} fill="none" stroke="transparent" style={HIT_STROKE} />}
              <path {...(far ? { "data-edge-id": edge.id } : {})} d={item.geom.d} fill="none" stroke={colour} style={on ? (far ? SELECTED_FAR : SELECTED_STROKE) : far ? LINE_FAR : LINE_STROKE} />
              {ends.to === "arrow" && <ArrowHead end={item.geom.b} fill={colour} />}
              {ends.from === "arrow" && <ArrowHead end={item.geom.a} fill={colour} />}
            </g>
          );
        })}
      </svg>
    );
  },
  (a, b) => a.far === b.far && a.items.length === b.items.length && a.items.every((it, i) => it === b.items[i]) && a.items.every((it) => a.selected.includes(it.id) === b.selected.includes(it.id)),
);

/**
 * The edges, cut into chunks of 64. A big board's edges are then many small pictures rather
 * than one, and a chunk nobody touched keeps its drawing. The zoom's variables sit on the
 * layer, so a zoom step leaves the chunks alone.
 */
function EdgeLayer({ items, selected, far, zoom, sz }: { items: EdgeItem[]; selected: readonly string[]; far: boolean; zoom: number; sz: number }) {
  const chunks: EdgeItem[][] = [];
  for (let i = 0; i < items.length; i += EDGE_CHUNK) chunks.push(items.slice(i, i + EDGE_CHUNK));
  return (
    <div data-layer="edges" style={{ "--edge-arrow": 10 / Math.max(zoom, 0.35), "--edge-px": 1 / sz } as React.CSSProperties}>
      {chunks.map((chunk) => (
        <EdgeChunk key={chunk[0].id} items={chunk} selected={selected} far={far} />
      ))}
    </div>
  );
}

export interface BoardViewProps {
  root: string;
  board: string;
  paneId?: string;
  active?: boolean;
  keyboard?: boolean;
  onEmptyClick?: () => void;
}

/** Padding that keeps a centred hint clear of the window chrome floating over the view. */
function emptyPadding(insets: Insets): React.CSSProperties {
  return { paddingLeft: insets.left, paddingTop: insets.top, paddingRight: insets.right, paddingBottom: insets.bottom };
}

export function BoardView({ root, board, paneId = "pane-1", active = true, keyboard = true, onEmptyClick }: BoardViewProps) {
  const key = boardKey(root, board);
  const entry = useBoardDocs((s) => s.docs[key]);
  const tool = useUi((s) => s.tool);
  const selection = useUi((s) => s.selection);
  const editingId = useUi((s) => s.editingNodeId);
  const snapOn = useSettings((s) => s.settings.snapToGrid !== false);
  const zoomSettings = useSettings((s) => s.settings.zoom as Partial<ZoomSettings> | undefined);
  const containerRef = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const [camera, setCameraState] = useState<BoardCamera>({ x: 0, y: 0, zoom: 1 });
  const cameraRef = useRef(camera);
  const [animating, setAnimating] = useState(false);
  const initialized = useRef(false);
  const lodRef = useRef<Lod>("full");
  const [gesture, setGesture] = useState<Gesture>({ kind: "none" });
  const gestureRef = useRef<Gesture>(gesture);
  const pointerWorld = useRef<Point>({ x: 0, y: 0 });
  // Whether the keyboard moved the focus last (Tab) since the last pointer press.
  const tabbedTo = useRef(false);
  const [hovered, setHovered] = useState<string | null>(null);
  const [spacePan, setSpacePan] = useState(false);
  const pendingCamera = useRef<BoardCamera | null>(null);
  const frame = useRef(0);
  const lastDown = useRef(0);
  // Whether each of the last two presses moved the pointer (a drag, a resize, a marquee, a pan).
  // The engine counts two presses at one spot as a double-click even when they dragged: a card
  // dragged and put back, then dragged again at once, would open for editing.
  const pressMoved = useRef<[boolean, boolean]>([false, false]);
  // The last press started a pan: the click the engine sends after its release is not for
  // the element the press landed on (a card's button would act after a Space-drag over it).
  const panPress = useRef(false);
  const menu = useContextMenu();
  const menuSeq = useRef(0);
  const [refState, setRefState] = useState<{ id: string; exists: boolean; openable: boolean } | null>(null);

  const doc: BoardDoc | null = entry?.status === "ready" ? entry.data : null;
  const selNodes = active ? selection.nodes : EMPTY;
  const selEdges = active ? selection.edges : EMPTY;
  const effectiveTool = active ? tool : "select";

  useEffect(() => {
    void useBoardDocs.getState().open(key);
  }, [key]);

  // Size of the container.
  useLayoutEffect(() => {
    const el = containerRef.current;
    if (!el) return;
    const measure = () => setSize({ width: el.clientWidth, height: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // The insets under the window's chrome, kept as last measured (see safeInsets.ts). A view
  // that changed size (a split, a neighbour closed) has moved under the chrome: measured again
  // before anything fits to the new size.
  const insetsRef = useRef<SafeInsetsTracker | null>(null);
  useLayoutEffect(() => {
    const el = containerRef.current;
    if (!el) return;
    const tracker = trackSafeInsets(el);
    insetsRef.current = tracker;
    return () => {
      tracker.stop();
      if (insetsRef.current === tracker) insetsRef.current = null;
    };
  }, []);
  useLayoutEffect(() => insetsRef.current?.measure(), [size.width, size.height]);

  const setGestureBoth = (g: Gesture) => {
    gestureRef.current = g;
    setGesture(g);
  };

  const setCamera = useCallback(
    (next: BoardCamera, animate = false) => {
      const cam = { x: next.x, y: next.y, zoom: clampZoom(next.zoom) };
      cameraRef.current = cam;
      setAnimating(animate && !reducedMotion());
      setCameraState(cam);
      publishZoom(paneId, cam.zoom);
    },
    [paneId],
  );

  /** Continuous input: only the last camera of a frame is applied. */
  const setCameraCoalesced = useCallback(
    (next: BoardCamera) => {
      pendingCamera.current = next;
      cameraRef.current = { ...next, zoom: clampZoom(next.zoom) };
      if (frame.current) return;
      frame.current = requestAnimationFrame(() => {
        frame.current = 0;
        const cam = pendingCamera.current;
        pendingCamera.current = null;
        if (cam) setCamera(cam, false);
      });
    },
    [setCamera],
  );
  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  const fit = useCallback(
    (cards?: readonly BoardNode[]) => {
      const d = useBoardDocs.getState().docs[key]?.data;
      const list = cards ?? d?.nodes ?? [];
      setCamera(fitCamera(list, size.width, size.height, safeInsets()), list.length === 0 || initialized.current);
    },
    [key, setCamera, size.width, size.height], // eslint-disable-line react-hooks/exhaustive-deps
  );

  // First camera once per board shown.
  useEffect(() => {
    initialized.current = false;
  }, [key]);
  useEffect(() => {
    if (!doc || size.width === 0 || initialized.current) return;
    // Cards an agent or a command asked to see on this board come first, then where the
    // board was last looked at in this pane.
    // A pane split off another one starts on the whole board, not on the other pane's camera.
    const fitAll = consumeFitOnMount(paneId);
    const reveal = fitAll ? null : takeReveal(paneId, key);
    const saved = fitAll || reveal ? undefined : useBoardCameras.getState().cameraFor(key, paneId);
    const insets = safeInsets();
    if (reveal) {
      const wanted = new Set(reveal);
      const cards = doc.nodes.filter((n) => wanted.has(n.id));
      setCamera(fitCamera(cards.length > 0 ? cards : doc.nodes, size.width, size.height, insets));
    } else if (saved) setCamera(saved);
    else setCamera(fitCamera(doc.nodes, size.width, size.height, insets), doc.nodes.length === 0);
    initialized.current = true;
    // Once per page, not per view: every board switch remounts the view, and the mark tells
    // how long the first board took to show.
    mark("board-painted");
  }, [doc, size.width, size.height, key, paneId, setCamera]);

  // Camera persistence, 250 ms after the last change, and once more when the view goes away or
  // shows another board, so that a change in the last moments is not lost. The camera is read
  // from the ref: a change made in the same moment as the switch has not been drawn yet.
  useEffect(() => {
    if (!initialized.current) return;
    const t = setTimeout(() => useBoardCameras.getState().setCamera(key, camera, paneId), 250);
    return () => clearTimeout(t);
  }, [camera, key, paneId]);
  useEffect(
    () => () => {
      if (initialized.current) useBoardCameras.getState().setCamera(key, cameraRef.current, paneId);
    },
    [key, paneId],
  );

  // Handle for commands and agents: every shown pane's, and the active pane's as the active one.
  const handle = useMemo<BoardHandle>(
    () => ({
      path: key,
      root,
      board,
      paneId,
      getCamera: () => cameraRef.current,
      setCamera: (c, animate) => setCamera(c, animate),
      viewport: () => ({ width: containerRef.current?.clientWidth ?? 0, height: containerRef.current?.clientHeight ?? 0 }),
      pointerWorld: () => pointerWorld.current,
      fit,
      safeInsets: () => safeInsets(),
      initialized: () => initialized.current,
    }),
    [key, root, board, paneId, fit, setCamera],
  );
  useEffect(() => registerPaneBoard(paneId, handle), [paneId, handle]);
  useEffect(() => {
    if (!active) return;
    return registerBoard(handle);
  }, [active, handle]);

  // Level of detail with hysteresis.
  const lod = useMemo(() => {
    const next = lodFor(camera.zoom, lodRef.current);
    lodRef.current = next;
    return next;
  }, [camera.zoom]);

  // Culling.
  const cardGrid = useMemo(() => new SpatialGrid<BoardNode>(512), [key]);
  const edgeGrid = useMemo(() => new SpatialGrid<{ id: string; x: number; y: number; width: number; height: number; edge: BoardEdge; geom: { d: string; a: Point & { side: Side }; b: Point & { side: Side } } }>(512), [key]);
  const edgeCache = useMemo(() => new ViewportQueryCache<(typeof edgeGrid extends SpatialGrid<infer T> ? T : never)>(), [edgeGrid]);
  const edgeGeomCache = useRef(new Map<string, { edge: BoardEdge; from: BoardNode; to: BoardNode; item: ReturnType<typeof edgeGrid.query>[number] }>());

  const view = worldRect(camera, size.width, size.height, CULL_MARGIN_PX);
  const exact = worldRect(camera, size.width, size.height, 0);
  const nodes = doc?.nodes ?? [];
  cardGrid.sync(nodes);
  const byId = useMemo(() => new Map(nodes.map((n) => [n.id, n])), [nodes]);
  const edgeItems = useMemo(() => {
    const out: ReturnType<typeof edgeGrid.query> = [];
    const next = new Map<string, { edge: BoardEdge; from: BoardNode; to: BoardNode; item: ReturnType<typeof edgeGrid.query>[number] }>();
    for (const edge of doc?.edges ?? []) {
      const from = byId.get(edge.fromNode);
      const to = byId.get(edge.toNode);
      if (!from || !to) continue;
      const was = edgeGeomCache.current.get(edge.id);
      if (was && was.edge === edge && was.from === from && was.to === to) {
        out.push(was.item);
        next.set(edge.id, was);
        continue;
      }
      const { a, b } = edgeSides(from, to, edge.fromSide, edge.toSide);
      const box = edgeBox(a, b);
      const item = { id: edge.id, ...box, edge, geom: { d: edgePath(a, b), a, b } };
      out.push(item);
      next.set(edge.id, { edge, from, to, item });
    }
    edgeGeomCache.current = next;
    return out;
  }, [doc?.edges, byId]);
  edgeGrid.sync(edgeItems);

  const selSet = useMemo(() => new Set(selNodes), [selNodes]);
  // Whether the single selected outside file exists, for the toolbar's "Open".
  const singleSel = selNodes.length === 1 ? byId.get(selNodes[0]) : undefined;
  const outsideAbs = singleSel?.type === "file" ? (() => { const t = fileTarget(singleSel, root); return t.inside ? null : (t.abs ?? ""); })() : null;
  useEffect(() => {
    if (!singleSel || outsideAbs === null) return;
    let alive = true;
    const id = singleSel.id;
    (outsideAbs ? backend.refStat(outsideAbs) : Promise.reject(new Error("not local"))).then(
      (st) => alive && setRefState({ id, exists: st.exists, openable: st.exists && !st.revealOnly }),
      () => alive && setRefState({ id, exists: false, openable: false }),
    );
    return () => {
      alive = false;
    };
  }, [singleSel?.id, outsideAbs]); // eslint-disable-line react-hooks/exhaustive-deps
  const refExists = refState && singleSel && refState.id === singleSel.id ? refState : null;
  const drawn = useMemo(() => {
    const hit = cardGrid.query(view);
    if (selNodes.length === 0) return hit;
    const seen = new Set(hit.map((c) => c.id));
    const extra = nodes.filter((n) => selSet.has(n.id) && !seen.has(n.id));
    if (extra.length === 0) return hit;
    const order = new Map(nodes.map((n, i) => [n.id, i]));
    return [...hit, ...extra].sort((a, b) => order.get(a.id)! - order.get(b.id)!);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [cardGrid.version, view.x, view.y, view.width, view.height, selSet, nodes]);
  // Edges are culled with the cards' margin, so a line into a card just off screen is there
  // before the card scrolls in.
  const drawnEdges = edgeCache.query(edgeGrid, view);
  const live = useMemo(() => liveSet(drawn, exact, lod, camera.zoom, isHeavy), [drawn, lod, exact.x, exact.y, exact.width, exact.height, camera.zoom]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- operations ----------------------------------------------------------------

  const apply = useCallback((change: (d: BoardDoc) => BoardDoc, record = true) => useBoardDocs.getState().apply(key, change, { record }), [key]);
  const select = (nodesSel: string[], edgesSel: string[] = []) => useUi.getState().setSelection({ nodes: nodesSel, edges: edgesSel });
  const setEditing = (id: string | null) => useUi.setState({ editingNodeId: id });
  const setTool = (t: string) => useUi.setState({ tool: t });

  const addNoteAt = (p: Point, edit = true) => {
    const size = NEW_CARD_SIZES.text;
    const card = makeCard("text", { x: snap(p.x - size.width / 2, snapOn), y: snap(p.y - size.height / 2, snapOn) });
    if (!apply((d) => addNodes(d, [card]))) return null;
    select([card.id]);
    if (edit) setEditing(card.id);
    return card;
  };

  const commitText = useCallback(
    (id: string, value: string) => {
      const card = useBoardDocs.getState().docs[key]?.data.nodes.find((n) => n.id === id);
      if (card) {
        if (card.type === "group") {
          if (value !== String(card.label ?? "")) apply((d) => updateNode(d, id, { label: value }));
        } else if (value !== String(card.text ?? "")) apply((d) => updateNode(d, id, { text: value }));
      }
      if (useUi.getState().editingNodeId === id) setEditing(null);
      requestAnimationFrame(() => {
        if (document.activeElement === document.body || document.activeElement === null) containerRef.current?.focus({ preventScroll: true });
      });
    },
    [apply, key],
  );
  const cancelEdit = useCallback(() => setEditing(null), []);

  const deleteSelection = () => {
    const { nodes: n, edges: e } = useUi.getState().selection;
    if (n.length === 0 && e.length === 0) return;
    deleteSelectionOf(key);
  };

  const zoomBy = (factor: number) => {
    const el = containerRef.current;
    if (!el) return;
    setCamera(zoomAbout(cameraRef.current, factor, el.clientWidth / 2, el.clientHeight / 2), true);
  };

  // ---- pointer ---------------------------------------------------------------------

  const localPoint = (e: { clientX: number; clientY: number }) => {
    const r = containerRef.current!.getBoundingClientRect();
    return { px: e.clientX - r.left, py: e.clientY - r.top };
  };
  const worldOf = (e: { clientX: number; clientY: number }) => {
    const { px, py } = localPoint(e);
    return toWorld(cameraRef.current, px, py);
  };
  const cardAt = (p: Point, except?: string): BoardNode | null => {
    const d = useBoardDocs.getState().docs[key]?.data;
    if (!d) return null;
    for (let i = d.nodes.length - 1; i >= 0; i--) {
      const n = d.nodes[i];
      if (n.id !== except && p.x >= n.x && p.x <= n.x + n.width && p.y >= n.y && p.y <= n.y + n.height) return n;
    }
    return null;
  };

  /** The card under a press: every drawn card, far tiles included, is an element of its own. */
  const hitCard = (target: HTMLElement): string | null => (target.closest("[data-node-id]") as HTMLElement | null)?.dataset.nodeId ?? null;

  const onPointerDown = (e: React.PointerEvent) => {
    menuSeq.current++;
    lastDown.current = performance.now();
    pressMoved.current = [pressMoved.current[1], false];
    panPress.current = false;
    // The right button's press is the context menu's; every other button acts as below.
    if (e.button === 2) return;
    const target = e.target as HTMLElement;
    if (target.closest("[data-overlay]")) return;
    // A pan takes the press wherever it lands, also on a live page or a card's button, and
    // before the board is ready: moving the view never changes the board.
    if (e.button === 1 || spacePan || effectiveTool === "hand") {
      // The press must not also reach the element under it (a middle click pastes or
      // opens on Linux, a button would take the focus and Space's release would press it).
      e.preventDefault();
      panPress.current = true;
      containerRef.current?.setPointerCapture?.(e.pointerId);
      pointerWorld.current = worldOf(e);
      setGestureBoth({ kind: "pan", sx: e.clientX, sy: e.clientY, camera: cameraRef.current });
      return;
    }
    if (!doc || target.closest("[data-no-drag]") || isText(target)) return;
    containerRef.current?.setPointerCapture?.(e.pointerId);
    const p = worldOf(e);
    pointerWorld.current = p;
    // A press elsewhere on the board ends the typing in a text entry (losing focus commits it).
    const typing = document.activeElement;
    if (isText(typing) && typing instanceof HTMLElement && !typing.contains(target)) typing.blur();
    if (e.shiftKey) {
      // Shift extends the selection: no text selection from the press, and the keys stay with the board.
      e.preventDefault();
      containerRef.current?.focus({ preventScroll: true });
    }
    const handle = target.closest("[data-handle]") as HTMLElement | null;
    const cardId = handle ? ((handle.closest("[data-node-id]") as HTMLElement | null)?.dataset.nodeId ?? null) : hitCard(target);
    const edgeEl = cardId ? null : (target.closest("[data-edge-id]") as HTMLElement | null);
    if (handle && cardId) {
      if (handle.dataset.handle === "resize") {
        const c = byId.get(cardId)!;
        setGestureBoth({ kind: "resize", id: cardId, sx: e.clientX, sy: e.clientY, w: c.width, h: c.height, started: false });
      } else {
        setGestureBoth({ kind: "connect", from: cardId, side: (handle.dataset.side as Side) ?? null, sx: e.clientX, sy: e.clientY, to: null, target: null });
      }
      return;
    }
    if (cardId) {
      if (effectiveTool === "connect") {
        setGestureBoth({ kind: "connect", from: cardId, side: null, sx: e.clientX, sy: e.clientY, to: null, target: null });
        return;
      }
      const mod = e.metaKey || e.ctrlKey;
      const { nodes: current } = useUi.getState().selection;
      let sel = current;
      let toggledOff = false;
      if (e.shiftKey || mod) {
        if (current.includes(cardId)) {
          sel = current.filter((id) => id !== cardId);
          toggledOff = true;
        } else sel = [...current, cardId];
      } else if (!current.includes(cardId)) sel = [cardId];
      select(sel);
      setGestureBoth({ kind: "drag", id: cardId, sx: e.clientX, sy: e.clientY, started: false, toggledOff, starts: new Map(), shift: e.shiftKey, mod });
      return;
    }
    if (edgeEl) {
      const id = edgeEl.dataset.edgeId!;
      if (e.shiftKey) {
        const { nodes, edges } = useUi.getState().selection;
        select(nodes, edges.includes(id) ? edges.filter((x) => x !== id) : [...edges, id]);
      } else select([], [id]);
      return;
    }
    if (effectiveTool === "link" || effectiveTool === "file") {
      // These tools ask what to add at the pressed point, then step back to selecting.
      if (effectiveTool === "link") promptLinkAt(key, p);
      else pickFileToAdd(key, p);
      setTool("select");
      return;
    }
    if (effectiveTool === "text") {
      // The press's own focus change would take the new note's editor away at once.
      e.preventDefault();
      addNoteAt(p);
      setTool("select");
      return;
    }
    if (effectiveTool === "group") {
      setGestureBoth({ kind: "draw-group", start: p, rect: null });
      return;
    }
    if (effectiveTool === "connect") return;
    const additive = e.shiftKey ? useUi.getState().selection.nodes : [];
    if (!e.shiftKey) select([]);
    setGestureBoth({ kind: "marquee", start: p, sx: e.clientX, sy: e.clientY, additive, rect: null });
  };

  const dragFrame = useRef(0);
  const onPointerMove = (e: React.PointerEvent) => {
    const p = worldOf(e);
    pointerWorld.current = p;
    const g = gestureRef.current;
    const zoom = cameraRef.current.zoom;
    if ("sx" in g && !pressMoved.current[1] && Math.hypot(e.clientX - g.sx, e.clientY - g.sy) >= 3) pressMoved.current[1] = true;
    switch (g.kind) {
      case "none": {
        const el = (e.target as HTMLElement).closest?.("[data-node-id]") as HTMLElement | null;
        const id = el?.dataset.nodeId ?? null;
        if (id !== hovered) setHovered(id);
        return;
      }
      case "pan":
        setCameraCoalesced({ ...g.camera, x: g.camera.x + e.clientX - g.sx, y: g.camera.y + e.clientY - g.sy });
        return;
      case "drag": {
        if (g.toggledOff) return;
        if (!g.started) {
          if (Math.hypot(e.clientX - g.sx, e.clientY - g.sy) < 3) return;
          useBoardDocs.getState().checkpoint(key);
          const d = useBoardDocs.getState().docs[key]!.data;
          const sel = new Set(useUi.getState().selection.nodes);
          const moving = d.nodes.filter((n) => sel.has(n.id));
          for (const group of moving.filter((n) => n.type === "group")) for (const inner of groupContents(d, group)) moving.push(inner);
          for (const n of moving) g.starts.set(n.id, { x: n.x, y: n.y });
          g.started = true;
        }
        const start = g.starts.get(g.id);
        if (!start) return;
        const nx = snap(start.x + (e.clientX - g.sx) / zoom, snapOn, e.altKey);
        const ny = snap(start.y + (e.clientY - g.sy) / zoom, snapOn, e.altKey);
        const dx = nx - start.x;
        const dy = ny - start.y;
        cancelAnimationFrame(dragFrame.current);
        dragFrame.current = requestAnimationFrame(() => {
          const patches: Record<string, Record<string, unknown>> = {};
          for (const [id, s] of g.starts) patches[id] = { x: s.x + dx, y: s.y + dy };
          apply((d) => updateNodes(d, patches), false);
        });
        return;
      }
      case "resize": {
        if (!g.started) {
          useBoardDocs.getState().checkpoint(key);
          g.started = true;
        }
        const width = Math.max(80, snap(g.w + (e.clientX - g.sx) / zoom, snapOn, e.altKey));
        const height = Math.max(40, snap(g.h + (e.clientY - g.sy) / zoom, snapOn, e.altKey));
        cancelAnimationFrame(dragFrame.current);
        dragFrame.current = requestAnimationFrame(() => apply((d) => updateNode(d, g.id, { width, height }), false));
        return;
      }
      case "marquee": {
        const rect = rectFrom(g.start, p);
        const d = useBoardDocs.getState().docs[key]?.data;
        if (!d) return;
        const hit = d.nodes.filter((n) => (n.type === "group" ? inside(n, rect) : touches(n, rect))).map((n) => n.id);
        select([...new Set([...g.additive, ...hit])], useUi.getState().selection.edges);
        setGestureBoth({ ...g, rect });
        return;
      }
      case "connect": {
        const t = cardAt(p, g.from);
        setGestureBoth({ ...g, to: p, target: t?.id ?? null });
        return;
      }
      case "draw-group":
        setGestureBoth({ ...g, rect: rectFrom(g.start, p) });
        return;
    }
  };

  const onPointerUp = (e: React.PointerEvent) => {
    const g = gestureRef.current;
    if (containerRef.current?.hasPointerCapture?.(e.pointerId)) containerRef.current.releasePointerCapture(e.pointerId);
    setGestureBoth({ kind: "none" });
    const store = useBoardDocs.getState();
    switch (g.kind) {
      case "drag":
        if (g.started) {
          cancelAnimationFrame(dragFrame.current);
          // The last frame's move lands before the checkpoint is compared.
          const dx = e.clientX - g.sx;
          const dy = e.clientY - g.sy;
          const start = g.starts.get(g.id)!;
          const zoom = cameraRef.current.zoom;
          const ox = snap(start.x + dx / zoom, snapOn, e.altKey) - start.x;
          const oy = snap(start.y + dy / zoom, snapOn, e.altKey) - start.y;
          const patches: Record<string, Record<string, unknown>> = {};
          for (const [id, s] of g.starts) patches[id] = { x: s.x + ox, y: s.y + oy };
          apply((d) => updateNodes(d, patches), false);
          store.discardCheckpointIfUnchanged(key);
        } else if (!g.shift && !g.mod && !g.toggledOff && useUi.getState().selection.nodes.length > 1) select([g.id]);
        return;
      case "resize":
        cancelAnimationFrame(dragFrame.current);
        if (g.started) store.discardCheckpointIfUnchanged(key);
        return;
      case "marquee":
        if (Math.hypot(e.clientX - g.sx, e.clientY - g.sy) <= 3) onEmptyClick?.();
        return;
      case "connect": {
        if (Math.hypot(e.clientX - g.sx, e.clientY - g.sy) <= 8) return;
        const d = store.docs[key]?.data;
        const from = d?.nodes.find((n) => n.id === g.from);
        if (!d || !from) return;
        const p = worldOf(e);
        const target = cardAt(p, g.from);
        if (target) {
          const sides = connectSides(from, target, p, cameraRef.current.zoom, g.side);
          let edgeId = "";
          apply((doc2) => {
            const added = addEdge(doc2, from.id, target.id, { fromSide: sides.fromSide, toSide: sides.toSide });
            edgeId = added.edge?.id ?? "";
            return added.doc;
          });
          select([], edgeId ? [edgeId] : []);
        } else {
          const size = NEW_CARD_SIZES.text;
          const card = makeCard("text", { x: snap(p.x - size.width / 2, snapOn), y: snap(p.y - size.height / 2, snapOn) });
          const { fromSide, toSide } = connectNewSides(from, card, p, g.side);
          apply((doc2) => addEdge(addNodes(doc2, [card]), from.id, card.id, { fromSide, toSide }).doc);
          select([card.id]);
          setEditing(card.id);
        }
        setTool("select");
        return;
      }
      case "draw-group": {
        let rect = g.rect ?? rectFrom(g.start, g.start);
        if (rect.width < 40 || rect.height < 40) {
          const p = worldOf(e);
          rect = { x: p.x - 280, y: p.y - 190, width: 560, height: 380 };
        }
        const card = makeCard("group", { x: snap(rect.x, snapOn), y: snap(rect.y, snapOn) }, { label: "Group" });
        card.width = snap(rect.width, snapOn);
        card.height = snap(rect.height, snapOn);
        apply((d) => ({ ...d, nodes: [card, ...d.nodes] }));
        select([card.id]);
        setEditing(card.id);
        setTool("select");
        return;
      }
    }
  };

  // ---- menus and the selection toolbar's operations ----------------------------------

  const [edgeEdit, setEdgeEdit] = useState<string | null>(null);
  const commitEdgeLabel = (id: string, value: string | null) => {
    setEdgeEdit(null);
    if (value === null) return;
    const edge = useBoardDocs.getState().docs[key]?.data.edges.find((x) => x.id === id);
    if (!edge) return;
    const next = value === "" ? undefined : value;
    if ((edge.label ?? undefined) === next) return;
    apply((d) => updateEdge(d, id, { label: next }));
    requestAnimationFrame(() => containerRef.current?.focus({ preventScroll: true }));
  };
  /** Edits an edge's label; in the active pane its midpoint is first brought into the safe view area. */
  const editEdgeLabel = (id: string) => {
    const item = edgeItems.find((x) => x.id === id);
    if (item && active) {
      const mid = edgePoint(item.geom.a, item.geom.b);
      revealRect(key, { x: mid.x, y: mid.y, width: 0, height: 0 });
    }
    setEdgeEdit(id);
  };
  // The label's editor lives among the drawn edges: an edge no longer drawn (panned away,
  // deleted) drops its edit, so it does not hold the selection toolbar back unseen.
  const edgeEditDrawn = edgeEdit !== null && drawnEdges.some((item) => item.id === edgeEdit);
  useEffect(() => {
    if (edgeEdit !== null && !edgeEditDrawn) setEdgeEdit(null);
  }, [edgeEdit, edgeEditDrawn]);

  const copySelection = (cut: boolean) => {
    const text = selectionAsCanvasText(key);
    if (!text) return;
    void navigator.clipboard?.writeText(text).catch(() => undefined);
    if (cut) deleteSelection();
  };

  const pasteAt = (text: string, p: Point) => {
    const trimmed = text.trim();
    if (!trimmed) return;
    // Any text that is not empty makes cards: a board's own, else one link or text card.
    const pasted = pasteCards(trimmed, p);
    if (!pasted) return;
    apply((d) => pasteInto(d, pasted));
    select(pasted.nodes.map((n) => n.id));
  };

  const runOp = (op: Parameters<MenuContext["run"]>[0], at: Point = pointerWorld.current) => {
    const d = useBoardDocs.getState().docs[key]?.data;
    if (!d) return;
    const sel = useUi.getState().selection;
    switch (op) {
      case "copy":
        return copySelection(false);
      case "cut":
        return copySelection(true);
      case "copyContext":
        return void copyContextForAi();
      case "duplicate":
        return void duplicateIds(key, sel.nodes);
      case "group":
        return void groupIds(key, sel.nodes);
      case "delete":
        return deleteSelection();
      case "selectAll":
        return select(d.nodes.map((n) => n.id));
      case "fit":
        return fit();
      case "addNote":
        return void addNoteAt(at);
      case "addFile":
        return pickFileToAdd(key, at);
      case "addLink":
        return promptLinkAt(key, at);
      case "addGroup": {
        const card = makeCard("group", { x: snap(at.x - 280, snapOn), y: snap(at.y - 190, snapOn) }, { label: "Group" });
        card.width = 560;
        card.height = 380;
        apply((x) => ({ ...x, nodes: [card, ...x.nodes] }));
        return select([card.id]);
      }
      case "paste": {
        const read = navigator.clipboard?.readText?.();
        if (!read) return void toast(`Use ${MOD_LABEL}V to paste`, "info");
        read.then(
          (text) => pasteAt(text, at),
          () => toast(`Use ${MOD_LABEL}V to paste`, "info"),
        );
        return;
      }
      case "editLabel":
        if (sel.edges.length === 1) editEdgeLabel(sel.edges[0]);
        return;
      case "reverse": {
        const id = sel.edges[0];
        const edge = d.edges.find((x) => x.id === id);
        if (!edge) return;
        apply((x) => updateEdge(x, id, { fromNode: edge.toNode, toNode: edge.fromNode, fromSide: edge.toSide, toSide: edge.fromSide }));
        return;
      }
    }
  };

  // Text and file cards open large over the board; the others open as they do on a double click.
  const focusMode = (card: BoardNode) => (card.type === "text" || card.type === "file" ? useUi.getState().setFocus({ kind: "node", board: key, nodeId: card.id }) : openNode(card, key, paneId));
  const menuContext = (exists?: { exists: boolean; openable: boolean }): MenuContext | null => {
    const d = useBoardDocs.getState().docs[key]?.data;
    return d ? { key, doc: d, exists, run: (op) => runOp(op), focusMode } : null;
  };

  /** Opens a card's menu; an outside file's menu waits for the back end to say whether the file is there. */
  const openCardMenu = (card: BoardNode, x: number, y: number) => {
    const seq = ++menuSeq.current;
    const single = useUi.getState().selection.nodes.length <= 1;
    const t = card.type === "file" ? fileTarget(card, root) : null;
    if (single && t && !t.inside) {
      const ask = t.abs ? backend.refStat(t.abs) : Promise.reject(new Error("not a local path"));
      ask
        .then(
          (st) => ({ exists: st.exists, openable: st.exists && !st.revealOnly }),
          () => ({ exists: false, openable: false }),
        )
        .then((ex) => {
          const sel = useUi.getState().selection.nodes;
          if (seq !== menuSeq.current || sel.length !== 1 || sel[0] !== card.id || !containerRef.current?.isConnected) return;
          const ctx = menuContext(ex);
          if (ctx) menu.openAt(x, y, cardMenu(card, true, ctx));
        });
      return;
    }
    const ctx = menuContext();
    if (ctx) menu.openAt(x, y, cardMenu(card, single, ctx));
  };

  const onContextMenu = (e: React.MouseEvent) => {
    const target = e.target as HTMLElement;
    if (isText(target) || target.closest("[data-overlay]")) return;
    e.preventDefault();
    if (!doc || !active) return;
    // The menu key (or Shift+F10) on the board container reaches it as a context-menu event placed
    // at the container, not at a card: it is the selected card's menu, opened by that card.
    if (isKeyboardMenu(e.nativeEvent) && target === containerRef.current && openKeyboardMenu()) return;
    const p = worldOf(e);
    const cardId = hitCard(target);
    if (cardId) {
      const card = byId.get(cardId);
      if (!card) return;
      if (!useUi.getState().selection.nodes.includes(cardId)) select([cardId]);
      openCardMenu(card, e.clientX, e.clientY);
      return;
    }
    const edgeEl = target.closest("[data-edge-id]") as HTMLElement | null;
    if (edgeEl) {
      select([], [edgeEl.dataset.edgeId!]);
      menuSeq.current++;
      const ctx = menuContext();
      if (ctx) menu.openAt(e.clientX, e.clientY, edgeMenu(ctx));
      return;
    }
    select([]);
    menuSeq.current++;
    const ctx = menuContext();
    if (ctx) menu.openAt(e.clientX, e.clientY, emptyMenu({ ...ctx, run: (op) => runOp(op, p) }));
  };

  const selectFirstVisible = (): BoardNode | null => selectFirstVisibleCard(key);

  /** The parts of the view under floating window chrome: the dock on the left, the title strip on top. */
  const safeInsets = () => insetsRef.current?.current() ?? measureSafeInsets(containerRef.current);

  // ---- drops -----------------------------------------------------------------------

  const [dropHint, setDropHint] = useState<{ x: number; y: number; text: string } | null>(null);
  const dragDepth = useRef(dropEnterLeave(() => setDropHint(null)));
  useEffect(() => {
    const end = () => {
      dragDepth.current.reset();
      setDropHint(null);
    };
    window.addEventListener(DRAG_END_EVENT, end);
    return () => window.removeEventListener(DRAG_END_EVENT, end);
  }, []);
  // The command key of a drop: Ctrl here, the Meta key on Apple systems.
  const commandKey = (e: { ctrlKey: boolean; metaKey: boolean }) => (platformIsMac() ? e.metaKey : e.ctrlKey);
  const dropModeOf = (e: { altKey: boolean; ctrlKey: boolean; metaKey: boolean }): DropMode => {
    const intent = dropIntent({ altKey: e.altKey, ctrlKey: commandKey(e) });
    return intent ?? "default";
  };
  const onDragOver = (e: React.DragEvent) => {
    const kind = dragKind(e.dataTransfer);
    if (!kind || !doc) return;
    // Text over a text field is the engine's to drop, the window's own rows included.
    if (isTextFieldDrop(e)) return;
    const fromApp = hasDragRows(e.dataTransfer);
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = dropEffectFor({ altKey: e.altKey, ctrlKey: commandKey(e) });
    const mode = dropModeOf(e);
    const folder = attachmentsFolderOf(board);
    const text =
      kind === "url" ? "Add link card" : kind === "text" ? "Add text card" : mode === "reference" ? "Reference" : fromApp ? (mode === "copy" ? `Copy into ${folder}/` : DROP_COPY_HINT) : `Add to board  ·  copies into ${folder}/`;
    const { px, py } = localPoint(e);
    setDropHint((h) => (h && h.x === px && h.y === py && h.text === text ? h : { x: px, y: py, text }));
  };
  const onDrop = (e: React.DragEvent) => {
    const kind = dragKind(e.dataTransfer);
    if (!kind || !doc) return;
    if (isTextFieldDrop(e)) return;
    e.preventDefault();
    e.stopPropagation();
    dragDepth.current.reset();
    setDropHint(null);
    // A drop is a move into this pane as a press is: the pane becomes the active one (its new
    // cards are selected here) and takes the keys. The focus is the drop's own, so it picks no
    // card as a focus from the keyboard would.
    if (!active) {
      if (useStage.getState().focused !== paneId) useStage.getState().focus(paneId, { reveal: false });
      lastDown.current = performance.now();
      containerRef.current?.focus({ preventScroll: true });
    }
    const at = worldOf(e);
    const mode = dropModeOf(e);
    const dt = e.dataTransfer;
    void resolveDrop(dt, Object.keys(useProjects.getState().items)).then((items) => dropOnBoard(key, items, at, mode, snapOn));
  };

  /** The keyboard's menu: for the first selected card, 16 pixels right of its bottom-left corner. */
  const openKeyboardMenu = (): boolean => {
    const first = useUi.getState().selection.nodes[0];
    const card = first ? byId.get(first) : undefined;
    const el = containerRef.current;
    if (!card || !el) return false;
    const r = el.getBoundingClientRect();
    const c = cameraRef.current;
    openCardMenu(card, r.left + card.x * c.zoom + c.x + 16, r.top + (card.y + card.height) * c.zoom + c.y);
    return true;
  };

  const onDoubleClick = (e: React.MouseEvent) => {
    if (!doc || pressMoved.current[0] || pressMoved.current[1]) return;
    const target = e.target as HTMLElement;
    if (target.closest("[data-overlay]") || target.closest("[data-no-drag]") || isText(target)) return;
    const hitId = hitCard(target);
    if (hitId) {
      const card = byId.get(hitId);
      if (card) openNode(card, key, paneId);
      return;
    }
    const edgeEl = target.closest("[data-edge-id]") as HTMLElement | null;
    if (edgeEl) {
      select([], [edgeEl.dataset.edgeId!]);
      editEdgeLabel(edgeEl.dataset.edgeId!);
      return;
    }
    addNoteAt(worldOf(e));
  };

  // ---- wheel -------------------------------------------------------------------------

  useEffect(() => {
    const el = containerRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey && !e.metaKey) {
        const scroller = (e.target as HTMLElement).closest?.("[data-scroll]") as HTMLElement | null;
        const cardEl = scroller?.closest("[data-node-id]") as HTMLElement | null;
        if (scroller && cardEl?.getAttribute("aria-selected") === "true") {
          if (canScrollBy(scroller, e.deltaX, e.deltaY)) return;
        }
      }
      e.preventDefault();
      const r = el.getBoundingClientRect();
      const z = zoomSettings ?? {};
      const { camera: next, animate } = wheelCamera(cameraRef.current, e, e.clientX - r.left, e.clientY - r.top, { pinchSpeed: z.pinchSpeed ?? 1, wheel: z.wheel ?? "pan", step: z.step ?? 1.2 });
      if (animate) setCamera(next, true);
      else setCameraCoalesced(next);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [setCamera, setCameraCoalesced, zoomSettings]);

  // ---- keys and clipboard --------------------------------------------------------

  useEffect(() => {
    if (!active || !keyboard) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || isText(e.target) || !doc) return;
      // Enter and Space press the button the keyboard was moved to (a card's own button, the
      // selection toolbar's): they do not open the selected card or start a pan under it. A
      // button that kept the focus from a pointer press leaves them to the board as before.
      if (e.key === "Tab") tabbedTo.current = true;
      if ((e.key === "Enter" || e.key === " ") && tabbedTo.current && e.target instanceof Element && e.target.closest("button, a[href], [role=button], [role=menuitem]")) return;
      // A focus view over the board has the keys (Delete must not remove the card it shows).
      if (keysTakenElsewhere()) return;
      const mod = e.metaKey || e.ctrlKey;
      const sel = useUi.getState().selection;
      if (e.key === " " && !e.repeat) {
        setSpacePan(true);
        return;
      }
      if (!mod && !e.altKey && e.key.length === 1 && e.key !== " " && !e.repeat && !e.isComposing && sel.nodes.length === 1 && sel.edges.length === 0) {
        const card = byId.get(sel.nodes[0]);
        if (card && (card.type === "text" || card.type === "group")) {
          e.preventDefault();
          pendingTyped.set(card.id, e.key);
          setEditing(card.id);
          return;
        }
      }
      if (!mod && !e.altKey && !e.shiftKey) {
        const tools: Record<string, string> = { v: "select", h: "hand", t: "text", n: "text", g: "group", c: "connect" };
        const t = tools[e.key.toLowerCase()];
        if (t) {
          setTool(t);
          return;
        }
        const k = e.key.toLowerCase();
        if (k === "f" || k === "l") {
          e.preventDefault();
          // Asked from the keyboard, the new card goes to a free spot of the view.
          if (k === "f") pickFileToAdd(key);
          else promptLinkAt(key);
          return;
        }
      }
      if ((e.key === "Delete" || e.key === "Backspace") && !mod) {
        e.preventDefault();
        deleteSelection();
        return;
      }
      const menuKey = e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey);
      if (menuKey && e.target === containerRef.current) {
        e.preventDefault();
        openKeyboardMenu();
        return;
      }
      if (e.key === "Escape") {
        menuSeq.current++;
        if (useUi.getState().tool !== "select") setTool("select");
        else select([]);
        return;
      }
      if (e.key === "Enter" && !mod) {
        if (useUi.getState().tool === "text") {
          addNodeAt(key, "text");
          return;
        }
        if (sel.nodes.length === 1) {
          const card = byId.get(sel.nodes[0]);
          if (card) {
            e.preventDefault();
            openNode(card, key, paneId);
          }
        } else if (sel.nodes.length === 0 && sel.edges.length === 1) {
          e.preventDefault();
          editEdgeLabel(sel.edges[0]);
        }
        return;
      }
      if (e.key.startsWith("Arrow") && !mod && e.altKey) {
        e.preventDefault();
        const direction = ({ ArrowLeft: "left", ArrowRight: "right", ArrowUp: "up", ArrowDown: "down" } as Record<string, Direction>)[e.key];
        if (direction) selectNeighbor(key, direction);
        return;
      }
      if (e.key.startsWith("Arrow") && !mod && sel.nodes.length > 0) {
        e.preventDefault();
        const step = e.shiftKey ? 20 : 1;
        const dx = e.key === "ArrowLeft" ? -step : e.key === "ArrowRight" ? step : 0;
        const dy = e.key === "ArrowUp" ? -step : e.key === "ArrowDown" ? step : 0;
        const patches: Record<string, Record<string, unknown>> = {};
        for (const id of sel.nodes) {
          const c = byId.get(id);
          if (c) patches[id] = { x: c.x + dx, y: c.y + dy };
        }
        apply((d) => updateNodes(d, patches));
        return;
      }
      if (mod) {
        const k = e.key.toLowerCase();
        if ((k === "z" || k === "y") && !e.altKey) {
          // Undo and redo of the board's own history; text entries keep theirs.
          e.preventDefault();
          if (k === "y" || e.shiftKey) useBoardDocs.getState().redo(key);
          else useBoardDocs.getState().undo(key);
        } else if (k === "a") {
          e.preventDefault();
          select(doc.nodes.map((n) => n.id));
        } else if (k === "d" && sel.nodes.length > 0) {
          e.preventDefault();
          duplicateIds(key, sel.nodes);
        } else if (k === "g" && sel.nodes.length > 0) {
          e.preventDefault();
          groupIds(key, sel.nodes);
        } else if (k === "=" || k === "+") {
          e.preventDefault();
          zoomBy(1.2);
        } else if (k === "-") {
          e.preventDefault();
          zoomBy(1 / 1.2);
        } else if (k === "0") {
          e.preventDefault();
          const el = containerRef.current!;
          setCamera(zoomAbout(cameraRef.current, 1 / cameraRef.current.zoom, el.clientWidth / 2, el.clientHeight / 2), true);
        }
        return;
      }
      if (e.shiftKey && (e.code === "Digit1" || e.key === "!")) {
        e.preventDefault();
        fit();
      }
    };
    const onKeyUp = (e: KeyboardEvent) => {
      if (e.key === " ") setSpacePan(false);
    };
    const onBlur = () => setSpacePan(false);
    // The clipboard keys act under the same conditions as the board's other keys: a cut
    // under an open focus view would delete the card it shows.
    const clipOk = () => !isText(document.activeElement) && !!doc && !keysTakenElsewhere();
    const onCopy = (e: ClipboardEvent, cut: boolean) => {
      if (!clipOk() || (window.getSelection()?.toString() ?? "") !== "") return;
      const text = selectionAsCanvasText(key);
      if (!text) return;
      e.preventDefault();
      e.clipboardData?.setData("text/plain", text);
      if (cut) deleteSelection();
    };
    const onPaste = (e: ClipboardEvent) => {
      if (!clipOk()) return;
      const text = e.clipboardData?.getData("text/plain") ?? "";
      if (!text) return;
      e.preventDefault();
      // The same paste as the menu's: copied cards, a link card for a web address, else a note.
      pasteAt(text, pointerWorld.current);
    };
    const copy = (e: ClipboardEvent) => onCopy(e, false);
    const cut = (e: ClipboardEvent) => onCopy(e, true);
    const onPress = () => {
      tabbedTo.current = false;
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("pointerdown", onPress, true);
    window.addEventListener("mousedown", onPress, true);
    window.addEventListener("keyup", onKeyUp);
    window.addEventListener("blur", onBlur);
    window.addEventListener("copy", copy);
    window.addEventListener("cut", cut);
    window.addEventListener("paste", onPaste);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("mousedown", onPress, true);
      window.removeEventListener("keyup", onKeyUp);
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("copy", copy);
      window.removeEventListener("cut", cut);
      window.removeEventListener("paste", onPaste);
    };
  });

  // ---- drawing -------------------------------------------------------------------

  const name = board.split("/").at(-1)?.replace(/\.canvas$/, "") ?? board;
  const sz = snappedZoom(camera.zoom);
  const dotStep = (camera.zoom < 0.5 ? 80 : 20) * camera.zoom;
  // Every drawn card is one element: groups in their layer beneath the edges, the others in
  // the cards' layer above them, each in document order. Zoomed out, a card draws its own far
  // tile (see Card).
  const groups: BoardNode[] = [];
  const cards: BoardNode[] = [];
  for (const n of drawn) (n.type === "group" ? groups : cards).push(n);
  const detailOf = (n: BoardNode): Lod => cardDetail(lod, selSet.has(n.id), live.has(n.id));
  const activeDescendant = active && selNodes.length === 1 ? `card-${paneId}-${selNodes[0]}` : undefined;
  const g = gesture;
  const fromCard = g.kind === "connect" ? byId.get(g.from) : undefined;

  const renderCard = (n: BoardNode) => (
    <Card
      key={n.id}
      card={n}
      paneId={paneId}
      root={root}
      selected={selSet.has(n.id)}
      active={active && g.kind === "none" && selNodes.length === 1 && selNodes[0] === n.id}
      editing={active && editingId === n.id}
      detail={detailOf(n)}
      connectTarget={g.kind === "connect" && g.target === n.id}
      hovered={hovered === n.id}
      boardKey={key}
      onCommit={commitText}
      onCancel={cancelEdit}
    />
  );

  return (
    <div
      ref={containerRef}
      data-testid="board"
      data-board={key}
      data-lod={lod}
      role="listbox"
      aria-multiselectable
      aria-roledescription="board"
      aria-label={`Board ${name}`}
      aria-activedescendant={activeDescendant}
      tabIndex={0}
      className={`relative h-full w-full overflow-hidden outline-none ${g.kind !== "none" ? "board-gesture" : ""}`}
      style={{
        touchAction: "none",
        cursor: spacePan || effectiveTool === "hand" ? "grab" : undefined,
        background: `rgb(var(--app))`,
        backgroundImage: `radial-gradient(circle, rgb(var(--grid-dot) / var(--grid-alpha)) 1px, transparent 1px)`,
        backgroundSize: `${dotStep}px ${dotStep}px`,
        backgroundPosition: `${camera.x}px ${camera.y}px`,
      }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
      onClickCapture={(e) => {
        // Only the pointer's own click (a keyboard's has no count) follows a pan's press.
        if (!panPress.current || e.detail === 0) return;
        panPress.current = false;
        e.preventDefault();
        e.stopPropagation();
      }}
      onDoubleClick={onDoubleClick}
      onContextMenu={onContextMenu}
      onDragOver={onDragOver}
      onDragEnter={(e) => dragKind(e.dataTransfer) && dragDepth.current.enter()}
      onDragLeave={() => dragDepth.current.leave()}
      onDrop={onDrop}
      onFocus={(e) => {
        if (e.target !== containerRef.current || !doc) return;
        if (performance.now() - lastDown.current < 600) return;
        selectFirstVisible();
      }}
    >
      {!entry || entry.status === "loading" ? (
        <div className="absolute inset-0 flex items-center justify-center" style={{ color: "rgb(var(--muted))" }}>
          Loading board…
        </div>
      ) : entry.status === "error" ? (
        <div data-overlay="" className="absolute inset-0 flex flex-col items-center justify-center gap-2">
          <div className="font-medium">Can't open this board</div>
          <div className="select-text" style={{ color: "rgb(var(--muted))" }}>{entry.error}</div>
          <button type="button" className="rounded-md px-3 py-1" style={{ border: "1px solid rgb(var(--line))" }} onClick={() => void useBoardDocs.getState().open(key)}>
            Try again
          </button>
        </div>
      ) : (
        <>
          {nodes.length === 0 && (
            <div data-testid="board-empty" className="pointer-events-none absolute inset-0 flex flex-col items-center justify-center text-center" style={{ color: "rgb(var(--muted))", ...emptyPadding(safeInsets()) }}>
              <div className="font-medium" style={{ color: "rgb(var(--fg))" }}>This board is empty</div>
              <div>Double-click anywhere to add a note, drag files from Files,</div>
              <div>or use the tools below. Ctrl+K shows all commands.</div>
            </div>
          )}
          <div
            data-board-layer=""
            className="absolute left-0 top-0"
            style={
              {
                transform: `translate(${camera.x}px, ${camera.y}px) scale(${camera.zoom})`,
                transformOrigin: "0 0",
                transition: animating ? "transform 160ms cubic-bezier(0.22, 1, 0.36, 1)" : undefined,
              } as React.CSSProperties
            }
            onTransitionEnd={() => setAnimating(false)}
          >
            <BoardScale.Provider value={sz}>
            <CardScale.Provider value={cardZoom(camera.zoom)}>
            <div data-layer="groups">{groups.map(renderCard)}</div>
            <EdgeLayer items={drawnEdges} selected={selEdges} far={lod === "far"} zoom={camera.zoom} sz={sz} />
            <div data-layer="cards">{cards.map(renderCard)}</div>
            </CardScale.Provider>
            </BoardScale.Provider>
            <div data-edge-labels="" style={scaleVars(sz)}>
              {drawnEdges
                .filter((item) => item.id === edgeEdit || (lod !== "far" && typeof item.edge.label === "string" && item.edge.label !== ""))
                .map((item) => {
                  const mid = edgePoint(item.geom.a, item.geom.b);
                  const style: React.CSSProperties = { left: mid.x, top: mid.y, maxWidth: 320, transform: "translate(-50%, -50%) scale(var(--iz-edge))", background: "rgb(var(--card))", color: selEdges.includes(item.id) ? "rgb(var(--accent))" : "rgb(var(--muted))" };
                  if (item.id === edgeEdit)
                    return (
                      <input
                        key={item.id}
                        data-no-drag=""
                        aria-label="Edge label"
                        autoFocus
                        defaultValue={String(item.edge.label ?? "")}
                        className="absolute rounded px-1 text-[12px] outline-none"
                        style={{ ...style, border: "1px solid rgb(var(--accent))", color: "rgb(var(--fg))" }}
                        onKeyDown={(e) => {
                          e.stopPropagation();
                          if (e.key === "Enter") commitEdgeLabel(item.id, e.currentTarget.value);
                          else if (e.key === "Escape") commitEdgeLabel(item.id, null);
                        }}
                        onBlur={(e) => edgeEdit === item.id && commitEdgeLabel(item.id, e.currentTarget.value)}
                      />
                    );
                  return (
                    <div key={item.id} data-edge-id={item.id} className="absolute truncate rounded px-1 text-[12px]" style={style}>
                      {item.edge.label}
                    </div>
                  );
                })}
            </div>
            {g.kind === "connect" && fromCard && g.to && (
              <svg data-layer="connect" className="pointer-events-none absolute left-0 top-0 overflow-visible" width={1} height={1} style={scaleVars(sz)}>
                <path
                  data-connect-preview=""
                  d={(() => {
                    const a = edgeSides(fromCard, { x: g.to.x, y: g.to.y, width: 0, height: 0 }, g.side ?? undefined).a;
                    return `M ${a.x} ${a.y} L ${g.to.x} ${g.to.y}`;
                  })()}
                  stroke="rgb(var(--accent))"
                  fill="none"
                  style={CONNECT_STROKE}
                />
              </svg>
            )}
            {(g.kind === "marquee" || g.kind === "draw-group") && g.rect && (
              <div data-marquee="" className="pointer-events-none absolute" style={{ ...scaleVars(sz), left: g.rect.x, top: g.rect.y, width: g.rect.width, height: g.rect.height, border: `calc(1px * var(--iz)) ${g.kind === "draw-group" ? "dashed" : "solid"} rgb(var(--accent))`, background: "rgb(var(--accent) / 0.06)" }} />
            )}
          </div>
          {active && doc && g.kind === "none" && !editingId && !edgeEdit && (selNodes.length > 0 || selEdges.length > 0) && (
            <SelectionToolbar
              boardKey={key}
              doc={doc}
              nodes={selNodes}
              edges={selEdges}
              camera={camera}
              view={size}
              insets={safeInsets()}
              exists={refExists}
              onOp={(op) => runOp(op)}
              onFocusMode={focusMode}
              paneId={paneId}
            />
          )}
          {menu.node}
          {dropHint && (
            <div data-testid="board-drop-hint" className="pointer-events-none absolute z-20 whitespace-pre rounded-md px-2 py-1 text-[12px]" style={{ left: dropHint.x + 16, top: dropHint.y + 18, background: "rgb(var(--panel))", border: "1px solid rgb(var(--line))", boxShadow: "var(--shadow-float)" }}>
              {dropHint.text}
            </div>
          )}
        </>
      )}
    </div>
  );
}

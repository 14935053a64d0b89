// Far tiles drawn on one canvas. Zoomed out, a board shows hundreds of cards
// as plain titled tiles; as elements each costs style, layout and paint on
// every camera step, while one canvas sized to the view redraws them all in
// a few milliseconds. Selected, edited and connect-target cards stay elements
// (they need outlines, handles and focus); groups stay elements too. At level
// far each tile's card still is an element of the board's list: placed at its
// box, named and described as any card, holding its title, but transparent, so
// that the picture is the canvas's.

import { useLayoutEffect, useRef } from "react";
import { cssColor, type BoardCamera, type BoardNode } from "../doc";
import type { Rect } from "../ops";

export interface FarTileStyle {
  card: string;
  fg: string;
  line: string;
  kinds: Record<string, string>;
  font: string;
}

/** The colours of tiles, read from the page's theme variables. */
export function readTileStyle(el: Element): FarTileStyle {
  const css = getComputedStyle(el);
  const v = (name: string, fallback: string) => {
    const raw = css.getPropertyValue(name).trim();
    return raw ? `rgb(${raw.replace(/\s+/g, " ").split(" ").join(", ")})` : fallback;
  };
  return {
    card: v("--card", "rgb(255, 255, 255)"),
    fg: v("--fg", "rgb(20, 20, 20)"),
    line: v("--line-strong", "rgb(160, 160, 160)"),
    kinds: {
      canvas: v("--accent", "#3b82f6"),
      markdown: v("--info", "#0ea5e9"),
      html: v("--warning", "#f59e0b"),
      code: v("--success", "#22c55e"),
      image: v("--media", "#a855f7"),
      other: v("--muted", "#888888"),
    },
    font: css.fontFamily || "sans-serif",
  };
}

export interface FarTile {
  card: BoardNode;
  title: string;
  kind: string | null;
  /** The card's spoken description. */
  label?: string;
  /** The tile's background and top border, as the card's far tile element draws them. */
  look?: { background: string; borderTop: string | undefined };
  /** A group not built yet: drawn as its outline. */
  group?: boolean;
}

/** Breaks a title into at most `max` lines that fit `width`, the last one cut with an ellipsis. */
export function tileLines(title: string, width: number, max: number, measure: (s: string) => number): string[] {
  const words = title.replace(/\s+/g, " ").trim().split(" ").filter(Boolean);
  const lines: string[] = [];
  let line = "";
  for (let i = 0; i < words.length; i++) {
    const next = line ? `${line} ${words[i]}` : words[i];
    if (measure(next) <= width || line === "") {
      line = next;
      continue;
    }
    lines.push(line);
    line = words[i];
    if (lines.length === max) break;
  }
  if (lines.length < max && line) lines.push(line);
  const cut = lines.length === max && (lines.join(" ").length < words.join(" ").length || measure(lines[max - 1]) > width);
  if (cut || (lines.length > 0 && measure(lines[lines.length - 1]) > width)) {
    let last = lines[lines.length - 1];
    while (last.length > 1 && measure(last + "…") > width) last = last.slice(0, -1);
    lines[lines.length - 1] = last + "…";
  }
  return lines;
}

const RADIUS = 8;
const PAD = 12;
const TITLE_PX = 28;
const LINE = 1.2;
const STRIPE = 6;
const CELL = 512;
/** Cell numbers up to this size are whole numbers one apart, far below where doubles stop counting. */
const MAX_TILE_CELL = 2 ** 40;
/** The most cells one tile is bucketed in for finding overlaps. */
const MAX_TILE_CELLS = 1024;

/** Wrapped titles per card object: a card that did not change is not measured again. */
const wrapped = new WeakMap<BoardNode, string[] & { title: string }>();

/**
 * Widths of words at the title size, per font. Titles share many words, and
 * measuring is the slow part of wrapping a few hundred new titles in one frame.
 */
const wordWidths = { font: "", widths: new Map<string, number>() };

function measurer(ctx: CanvasRenderingContext2D): (s: string) => number {
  if (wordWidths.font !== ctx.font || wordWidths.widths.size > 20_000) {
    wordWidths.font = ctx.font;
    wordWidths.widths.clear();
  }
  const widths = wordWidths.widths;
  const word = (w: string) => {
    let v = widths.get(w);
    if (v === undefined) {
      v = ctx.measureText(w).width;
      widths.set(w, v);
    }
    return v;
  };
  const space = word(" ");
  return (s: string) => {
    let total = 0;
    let first = true;
    for (const w of s.split(" ")) {
      total += word(w) + (first ? 0 : space);
      first = false;
    }
    return total;
  };
}

const touches = (c: Rect, r: Rect) => c.x <= r.x + r.width && c.x + c.width >= r.x && c.y <= r.y + r.height && c.y + c.height >= r.y;

/**
 * Splits the tiles, in order, into runs in which no tile overlaps an earlier
 * one of the same run. A run is drawn layer by layer (all backgrounds in one
 * path, then stripes, then titles), which keeps the canvas calls few; a tile
 * lying on an earlier one starts a new run, so that it still covers the title
 * beneath it.
 */
export function tileRuns(tiles: readonly FarTile[]): FarTile[][] {
  const runs: FarTile[][] = [];
  let run: FarTile[] = [];
  let cells = new Map<number, Rect[]>();
  // Tiles of a box too large to bucket, or so far out that cell numbers no longer count one
  // by one: a board file may give a card any finite box. They are compared with every tile.
  let apart: Rect[] = [];
  for (const tile of tiles) {
    const c = tile.card;
    const c0 = Math.floor(c.x / CELL);
    const c1 = Math.floor((c.x + c.width) / CELL);
    const r0 = Math.floor(c.y / CELL);
    const r1 = Math.floor((c.y + c.height) / CELL);
    const bucketed = Math.abs(c0) <= MAX_TILE_CELL && Math.abs(c1) <= MAX_TILE_CELL && Math.abs(r0) <= MAX_TILE_CELL && Math.abs(r1) <= MAX_TILE_CELL && (c1 - c0 + 1) * (r1 - r0 + 1) <= MAX_TILE_CELLS;
    let hit = apart.some((o) => touches(o, c));
    if (!bucketed) hit ||= run.some((o) => touches(o.card, c));
    else for (let i = c0; i <= c1 && !hit; i++) for (let j = r0; j <= r1 && !hit; j++) hit = cells.get(i * 131_071 + j)?.some((o) => touches(o, c)) ?? false;
    if (hit) {
      runs.push(run);
      run = [];
      cells = new Map();
      apart = [];
    }
    run.push(tile);
    if (!bucketed) {
      apart.push(c);
      continue;
    }
    for (let i = c0; i <= c1; i++)
      for (let j = r0; j <= r1; j++) {
        const key = i * 131_071 + j;
        const list = cells.get(key);
        if (list) list.push(c);
        else cells.set(key, [c]);
      }
  }
  if (run.length > 0) runs.push(run);
  return runs;
}

/**
 * A far card's element: the tile as the canvas draws it, the title in 28-pixel semibold text
 * of at most three lines. Each is contained, so that one card's layout never reaches another.
 */
const STAND_IN_CLASS = "absolute box-border overflow-hidden rounded-lg p-3 text-[28px] font-semibold leading-[1.2] [color:rgb(var(--fg))] [contain:strict] [display:-webkit-box] [-webkit-box-orient:vertical] [-webkit-line-clamp:3]";

function placeStandIn(el: HTMLElement, t: FarTile, paneId: string): void {
  const c = t.card;
  el.id = `card-${paneId}-${c.id}`;
  el.setAttribute("data-node-type", c.type);
  el.setAttribute("aria-label", t.label ?? t.title);
  const s = el.style;
  s.left = `${c.x}px`;
  s.top = `${c.y}px`;
  s.width = `${c.width}px`;
  s.height = `${c.height}px`;
  s.background = t.look?.background ?? "";
  s.borderTop = t.look?.borderTop ?? "";
  el.textContent = t.title;
}

/** The font last set on each canvas: setting one parses it again, even when it is the same. */
const fonts = new WeakMap<CanvasRenderingContext2D, string>();
function setFont(ctx: CanvasRenderingContext2D, font: string): void {
  if (fonts.get(ctx) === font) return;
  ctx.font = font;
  fonts.set(ctx, font);
}

function fillGroups(ctx: CanvasRenderingContext2D, groups: Map<string, Rect[]>, radii: number | number[], alpha = 1) {
  ctx.globalAlpha = alpha;
  for (const [colour, rects] of groups) {
    ctx.beginPath();
    for (const r of rects) ctx.roundRect(r.x, r.y, r.width, r.height, radii);
    ctx.fillStyle = colour;
    ctx.fill();
  }
  ctx.globalAlpha = 1;
}

/** How far the canvas reaches past each side of the view, as a share of the view's size. */
const COVER = 0.25;
/** How far the zoom may move from the one the canvas was drawn at before it is drawn again. */
const RESCALE = 1.3;
/**
 * Tiles this far past the view's sides (a share of its size) are drawn in the frame that needs
 * them, those further out in the frames after.
 */
export const NEAR = 0.1;
/**
 * A canvas drawn afresh draws only the tiles in the view (and this share past its sides, which
 * a zoom gesture's stepped scale may show, see drawnCamera) in its first frame: that frame
 * paints the whole canvas again besides, and at the level of detail's edge it was the longest
 * of a zoom. The camera's next frames draw the band around the view before it comes into sight.
 */
export const FRESH_REACH = 0.02;
/**
 * Waiting tiles drawn in one frame besides those near the view: enough that a canvas drawn
 * afresh is complete a frame or two later, in few drawings (each has a cost of its own).
 */
export const LATER_PER_FRAME = 96;
/** New far card elements made in one frame; the others wait for the next frames. */
export const STAND_INS_PER_FRAME = 64;

/**
 * Of the tiles that are not on the canvas yet, the ones to draw in this frame: every tile
 * near the view, then up to `budget` of the others in board order. A canvas drawn afresh
 * holds most of its tiles outside the view, in the culling margin and the canvas's reach,
 * where nobody sees them yet: drawing all of them in the frame that moved the camera made
 * that frame several times as long as the others. Each frame draws the waiting tiles that
 * come near the view before it is shown, since the camera and the canvas change in one render.
 */
export function tilesDueNow(tiles: readonly FarTile[], view: Rect, budget: number, reach = NEAR): FarTile[] {
  const near = { x: view.x - view.width * reach, y: view.y - view.height * reach, width: view.width * (1 + 2 * reach), height: view.height * (1 + 2 * reach) };
  const out: FarTile[] = [];
  let left = budget;
  for (const t of tiles) {
    if (touches(t.card, near)) out.push(t);
    else if (left > 0) {
      left--;
      out.push(t);
    }
  }
  return out;
}

interface Drawn {
  cover: Rect;
  k: number;
  style: FarTileStyle;
  source: unknown;
  pw: number;
  ph: number;
  cards: Map<string, BoardNode>;
  /** The groups drawn as outlines, still waiting to be built when they were drawn. */
  outlines: Map<string, BoardNode>;
}

const contains = (outer: Rect, inner: Rect) => inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width && inner.y + inner.height <= outer.y + outer.height;

/** Draws tiles onto the canvas, laid out for the board rect `cover` at `k` canvas pixels per board unit. */
function paintTiles(ctx: CanvasRenderingContext2D, tiles: readonly FarTile[], cover: Rect, k: number, zoom: number, style: FarTileStyle): void {
  // Below about 4 screen pixels a title is unreadable; the tiles alone keep the layout legible.
  const drawText = TITLE_PX * zoom >= 4;
  // Titles are wrapped in board units at the title size, then drawn in canvas
  // pixels at a whole font size: while zooming, glyphs drawn at one size are
  // reused from frame to frame instead of being drawn afresh at every scale.
  const titlePx = Math.max(1, Math.round(TITLE_PX * k));
  const titleFont = `600 ${titlePx}px ${style.font}`;
  const wrapFont = `600 ${TITLE_PX}px ${style.font}`;
  ctx.textBaseline = "top";
  // The list holds the cards of the culling margin too; only those on the canvas are drawn.
  const shown = tiles.filter((t) => touches(t.card, cover));
  // Groups waiting to be built show their frame, beneath the cards.
  const outlines = shown.filter((t) => t.group);
  if (outlines.length > 0) {
    ctx.setTransform(k, 0, 0, k, -cover.x * k, -cover.y * k);
    ctx.beginPath();
    for (const { card } of outlines) ctx.roundRect(card.x, card.y, card.width, card.height, 12);
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = style.line;
    ctx.stroke();
  }
  for (const run of tileRuns(outlines.length > 0 ? shown.filter((t) => !t.group) : shown)) {
    ctx.setTransform(k, 0, 0, k, -cover.x * k, -cover.y * k);
    const backs = new Map<string, Rect[]>([[style.card, []]]);
    const tints = new Map<string, Rect[]>();
    const stripes = new Map<string, Rect[]>();
    for (const { card, kind } of run) {
      backs.get(style.card)!.push(card);
      const colour = cssColor(card.color);
      // A card colour shows at 7 % over the card background, as element cards tint.
      if (colour) (tints.get(colour) ?? tints.set(colour, []).get(colour)!).push(card);
      else if (kind) {
        const c = style.kinds[kind] ?? style.kinds.other;
        (stripes.get(c) ?? stripes.set(c, []).get(c)!).push({ x: card.x, y: card.y, width: card.width, height: STRIPE });
      }
    }
    fillGroups(ctx, backs, RADIUS);
    fillGroups(ctx, tints, RADIUS, 0.07);
    fillGroups(ctx, stripes, [RADIUS, RADIUS, 0, 0]);
    if (!drawText) continue;
    // The wrapping size is set only to wrap a title not wrapped before: each change of font
    // costs the canvas a flush of what it drew so far, and most titles are wrapped already.
    let measure: ((s: string) => number) | null = null;
    const texts: { lines: string[]; x: number; y: number; max: number }[] = [];
    for (const { card, title, kind } of run) {
      if (!title) continue;
      const top = card.y + PAD + (kind && !cssColor(card.color) ? STRIPE : 0);
      let lines = wrapped.get(card);
      if (!lines || lines.title !== title) {
        if (!measure) {
          setFont(ctx, wrapFont);
          measure = measurer(ctx);
        }
        lines = Object.assign(tileLines(title, card.width - 2 * PAD, 3, measure), { title });
        wrapped.set(card, lines);
      }
      const fit = Math.max(0, Math.floor((card.height - (top - card.y) - PAD) / (TITLE_PX * LINE)) + 1);
      texts.push({ lines: lines.slice(0, Math.max(1, Math.min(3, fit))), x: (card.x + PAD - cover.x) * k, y: (top - cover.y) * k, max: (card.width - 2 * PAD) * k });
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    setFont(ctx, titleFont);
    ctx.fillStyle = style.fg;
    for (const t of texts) t.lines.forEach((l, i) => ctx.fillText(l, t.x, t.y + i * titlePx * LINE, t.max));
  }
}

function noteDrawn(d: Drawn, tiles: readonly FarTile[]): void {
  for (const t of tiles) {
    d.cards.set(t.card.id, t.card);
    if (t.group && touches(t.card, d.cover)) d.outlines.set(t.card.id, t.card);
  }
}

/**
 * Clears the canvas where the outline of each group built since lay and draws again, there
 * only, the other tiles on the canvas.
 * The cleared area is whole canvas pixels, so that each pixel in it comes out as a fresh drawing
 * of those tiles would draw it.
 */
function eraseBuiltOutlines(ctx: CanvasRenderingContext2D, tiles: readonly FarTile[], elements: ReadonlySet<string>, d: Drawn, dpr: number, style: FarTileStyle): void {
  const gone: Rect[] = [];
  for (const [id, card] of d.outlines) {
    // A group that left the culling margin lies outside the view; its outline stays, as other tiles do.
    if (!elements.has(id)) continue;
    d.outlines.delete(id);
    d.cards.delete(id);
    gone.push(card);
  }
  // The outline's stroke and its smoothing reach past the group's box.
  const reach = 1.5 + 2 / d.k;
  for (const g of gone) {
    const x0 = Math.max(0, Math.floor((g.x - reach - d.cover.x) * d.k));
    const y0 = Math.max(0, Math.floor((g.y - reach - d.cover.y) * d.k));
    const x1 = Math.min(d.pw, Math.ceil((g.x + g.width + reach - d.cover.x) * d.k));
    const y1 = Math.min(d.ph, Math.ceil((g.y + g.height + reach - d.cover.y) * d.k));
    if (x1 <= x0 || y1 <= y0) continue;
    const area = { x: d.cover.x + x0 / d.k, y: d.cover.y + y0 / d.k, width: (x1 - x0) / d.k, height: (y1 - y0) / d.k };
    const again = tiles.filter((t) => d.cards.get(t.card.id) === t.card && touches(t.card, area));
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.beginPath();
    ctx.rect(x0, y0, x1 - x0, y1 - y0);
    ctx.clip();
    ctx.clearRect(x0, y0, x1 - x0, y1 - y0);
    paintTiles(ctx, again, d.cover, d.k, d.k / dpr, style);
    ctx.restore();
    // Restoring put back the font set before; the one last set is not known any more.
    fonts.delete(ctx);
  }
}

/**
 * The tiles of the cards that are not elements, on one canvas inside the board's
 * scaled layer. The canvas stays while the board shows cards, hidden while none is a
 * tile: at full zoom the tiles come and go as cards wait to be built, and a new canvas
 * each time cost its whole buffer again. The canvas reaches a quarter of the view past each side and keeps
 * what it drew while the camera moves inside that reach and the zoom stays within
 * a factor of 1.3 of the one it was drawn at (the layer's transform scales it):
 * a frame of panning or zooming then draws only the tiles new to it. It is drawn
 * afresh when the view leaves it, the zoom moves further, or the board's cards
 * (`source`) or the theme change; then only the tiles near the view are drawn at
 * once and the others in the next frames (`tilesDueNow`), unless the camera is animated
 * (`all`). A tile whose card became
 * an element stays drawn beneath that card, and one whose card left the culling margin
 * stays outside the view; both are the card as it is, since any change to the cards
 * draws afresh.
 */
export function FarTiles({
  tiles,
  camera,
  view,
  width,
  height,
  style,
  source,
  all = false,
  elements,
  far = false,
  paneId = "pane-1",
}: {
  tiles: readonly FarTile[];
  camera: BoardCamera;
  view: Rect;
  width: number;
  height: number;
  style: FarTileStyle | null;
  source?: unknown;
  all?: boolean;
  /** The cards drawn as elements: a group among them has its outline taken off the canvas. */
  elements?: ReadonlySet<string>;
  /** The board is at detail "far": each tile's card is then an element of its own as well. */
  far?: boolean;
  /** The pane the board is shown in, which the cards' element ids carry. */
  paneId?: string;
}) {
  const ref = useRef<HTMLCanvasElement>(null);
  const drawn = useRef<Drawn | null>(null);
  const standBox = useRef<HTMLDivElement>(null);
  const standIns = useRef(new Map<string, { el: HTMLElement; card: BoardNode; pane: string }>());
  // A far tile is a card all the same: an option of the board's list with the card's id,
  // description and title, at its box. Its container is transparent and takes no pointer,
  // so the canvas stays the picture (drawn in one go) and presses still find the tile beneath.
  // Only the tiles that came, went or changed since the last render touch the page, and a
  // frame makes at most STAND_INS_PER_FRAME new ones, those in the view first: the frame that
  // turns the board far has hundreds of tiles, and making all their elements in it made it
  // one of the longest of a zoom. The others follow in the next frames, camera moving or not.
  const standInput = useRef({ tiles, far, paneId, view });
  standInput.current = { tiles, far, paneId, view };
  const standFrame = useRef(0);
  const syncStandIns = useRef(() => {
    const box = standBox.current;
    if (!box) return;
    const { tiles, far, paneId, view } = standInput.current;
    const have = standIns.current;
    const keep = new Set<string>();
    let present = 0;
    let budget = STAND_INS_PER_FRAME;
    let waiting = false;
    // New elements join the page in one insertion.
    let added: DocumentFragment | null = null;
    if (far) {
      for (let pass = 0; pass < 2; pass++)
        for (const t of tiles) {
          if (t.group || touches(t.card, view) !== (pass === 0)) continue;
          const id = t.card.id;
          keep.add(id);
          let entry = have.get(id);
          if (entry) {
            present++;
            if (entry.card !== t.card || entry.pane !== paneId) {
              entry.card = t.card;
              entry.pane = paneId;
              placeStandIn(entry.el, t, paneId);
            }
            continue;
          }
          if (budget === 0) {
            waiting = true;
            continue;
          }
          budget--;
          const el = document.createElement("div");
          el.setAttribute("data-far-card", id);
          el.setAttribute("data-lod", "far");
          el.setAttribute("role", "option");
          el.setAttribute("aria-selected", "false");
          el.className = STAND_IN_CLASS;
          (added ??= document.createDocumentFragment()).appendChild(el);
          entry = { el, card: t.card, pane: paneId };
          have.set(id, entry);
          placeStandIn(el, t, paneId);
          present++;
        }
    }
    if (added) box.appendChild(added);
    if (present !== have.size)
      for (const [id, { el }] of have)
        if (!keep.has(id)) {
          el.remove();
          have.delete(id);
        }
    if (waiting && standFrame.current === 0)
      standFrame.current = requestAnimationFrame(() => {
        standFrame.current = 0;
        syncStandIns.current();
      });
  });
  useLayoutEffect(() => syncStandIns.current());
  useLayoutEffect(
    () => () => {
      cancelAnimationFrame(standFrame.current);
      standFrame.current = 0;
    },
    [],
  );
  useLayoutEffect(() => {
    const canvas = ref.current;
    // With no tiles the canvas is hidden and keeps its drawing: its tiles are either beneath
    // their cards' elements or out of the culling margin, and the next tiles are checked
    // against it as at any other frame.
    if (!canvas || !style || width === 0 || height === 0 || tiles.length === 0) return;
    const dpr = Math.min(2, window.devicePixelRatio || 1);
    const k = camera.zoom * dpr;
    const was = drawn.current;
    let fresh =
      !was || was.style !== style || was.source !== source || !contains(was.cover, view) || k > was.k * RESCALE || k < was.k / RESCALE ||
      (TITLE_PX * camera.zoom >= 4) !== (TITLE_PX * (was.k / dpr) >= 4);
    const add: FarTile[] = [];
    if (!fresh && was) {
      for (const t of tiles) {
        const had = was.cards.get(t.card.id);
        if (had === t.card) continue;
        if (had) fresh = true;
        else add.push(t);
      }
    }
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    if (fresh) {
      const cover = { x: view.x - view.width * COVER, y: view.y - view.height * COVER, width: view.width * (1 + 2 * COVER), height: view.height * (1 + 2 * COVER) };
      const pw = Math.round(cover.width * k);
      const ph = Math.round(cover.height * k);
      if (canvas.width !== pw || canvas.height !== ph) {
        // A new size clears the context's state, its font included.
        canvas.width = pw;
        canvas.height = ph;
        fonts.delete(ctx);
      }
      canvas.style.left = `${cover.x}px`;
      canvas.style.top = `${cover.y}px`;
      canvas.style.width = `${cover.width}px`;
      canvas.style.height = `${cover.height}px`;
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, pw, ph);
      // The tiles away from the view are left to the next frames, as tiles new to the canvas;
      // all are drawn at once while the camera is animated, as it passes through other views.
      const now = all ? tiles : tilesDueNow(tiles, view, 0, FRESH_REACH);
      paintTiles(ctx, now, cover, pw / cover.width, camera.zoom, style);
      drawn.current = { cover, k: pw / cover.width, style, source, pw, ph, cards: new Map(), outlines: new Map() };
      noteDrawn(drawn.current, now);
    } else if (was) {
      // A group built since its outline was drawn is framed by its element now, whose fill lets
      // the outline beneath show through as a second, darker border: the outline is taken off
      // the canvas, with what else was drawn where it lay drawn again there.
      if (was.outlines.size > 0 && elements) eraseBuiltOutlines(ctx, tiles, elements, was, dpr, style);
      if (add.length > 0) {
        const now = all ? add : tilesDueNow(add, view, LATER_PER_FRAME);
        paintTiles(ctx, now, was.cover, was.k, was.k / dpr, style);
        noteDrawn(was, now);
      }
    }
  });
  return (
    <>
      <canvas ref={ref} data-far-tiles="" data-count={tiles.length} aria-hidden className="pointer-events-none absolute" style={{ visibility: tiles.length === 0 ? "hidden" : undefined }} />
      <div ref={standBox} data-far-cards="" className="pointer-events-none absolute left-0 top-0 opacity-0" />
    </>
  );
}

// Far tiles drawn on one canvas. Zoomed out, a board shows hundreds of cards
// as plain titled tiles; as elements each costs style, layout and paint on
// every camera step, while one canvas sized to the view redraws them all in
// a few milliseconds. Selected, edited and connect-target cards stay elements
// (they need outlines, handles and focus); groups stay elements too.

import { useLayoutEffect, useRef } from "react";
import { cssColor, type BoardCamera, type BoardNode } from "../doc";
import type { Rect } from "../ops";

export interface FarTileStyle {
  card: string;
  fg: string;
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

/** Wrapped titles per card object: a card that did not change is not measured again. */
const wrapped = new WeakMap<BoardNode, string[] & { title: string }>();

export function FarTiles({ tiles, camera, view, width, height, style }: { tiles: readonly FarTile[]; camera: BoardCamera; view: Rect; width: number; height: number; style: FarTileStyle | null }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useLayoutEffect(() => {
    const canvas = ref.current;
    if (!canvas || !style || width === 0 || height === 0) return;
    const dpr = Math.min(2, window.devicePixelRatio || 1);
    const pw = Math.round(width * dpr);
    const ph = Math.round(height * dpr);
    if (canvas.width !== pw) canvas.width = pw;
    if (canvas.height !== ph) canvas.height = ph;
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, pw, ph);
    const k = camera.zoom * dpr;
    // World units to canvas pixels: the canvas covers exactly the view rect.
    ctx.setTransform(k, 0, 0, k, -view.x * k, -view.y * k);
    ctx.font = `600 ${TITLE_PX}px ${style.font}`;
    ctx.textBaseline = "top";
    // Below about 4 screen pixels a title is unreadable; the tiles alone keep the layout legible.
    const drawText = TITLE_PX * camera.zoom >= 4;
    const measure = (s: string) => ctx.measureText(s).width;
    for (const { card, title, kind } of tiles) {
      const colour = cssColor(card.color);
      ctx.beginPath();
      ctx.roundRect(card.x, card.y, card.width, card.height, RADIUS);
      ctx.fillStyle = style.card;
      ctx.fill();
      if (colour) {
        // The card colour at 7 % over the card background, as element tiles tint.
        ctx.globalAlpha = 0.07;
        ctx.fillStyle = colour;
        ctx.fill();
        ctx.globalAlpha = 1;
      } else if (kind) {
        ctx.save();
        ctx.clip();
        ctx.fillStyle = style.kinds[kind] ?? style.kinds.other;
        ctx.fillRect(card.x, card.y, card.width, 6);
        ctx.restore();
      }
      if (drawText && title) {
        ctx.fillStyle = style.fg;
        const top = card.y + PAD + (kind && !colour ? 6 : 0);
        let lines = wrapped.get(card);
        if (!lines || lines.title !== title) {
          lines = Object.assign(tileLines(title, card.width - 2 * PAD, 3, measure), { title });
          wrapped.set(card, lines);
        }
        const fit = Math.max(0, Math.floor((card.height - (top - card.y) - PAD) / (TITLE_PX * LINE)) + 1);
        lines.slice(0, Math.max(1, Math.min(3, fit))).forEach((l, i) => ctx.fillText(l, card.x + PAD, top + i * TITLE_PX * LINE, card.width - 2 * PAD));
      }
    }
  });
  return (
    <canvas
      ref={ref}
      data-far-tiles=""
      data-count={tiles.length}
      aria-hidden
      className="pointer-events-none absolute"
      style={{ left: view.x, top: view.y, width: view.width, height: view.height }}
    />
  );
}

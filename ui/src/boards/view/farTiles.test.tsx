import { render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FarTiles, LATER_PER_FRAME, STAND_INS_PER_FRAME, tilesDueNow, type FarTile, type FarTileStyle } from "./FarTiles";
import type { BoardCamera } from "../doc";

const tile = (id: string, x: number, y: number): FarTile => ({ card: { id, type: "text", x, y, width: 100, height: 60 }, title: id, kind: null });

describe("which waiting tiles are drawn in a frame", () => {
  const view = { x: 0, y: 0, width: 1000, height: 1000 };
  it("draws every tile near the view, then a few of the others in board order", () => {
    const tiles = [tile("far1", 3000, 0), tile("in1", 10, 10), tile("far2", 4000, 0), tile("edge", 1050, 0), tile("far3", 5000, 0), tile("in2", 900, 900)];
    expect(tilesDueNow(tiles, view, 0).map((t) => t.card.id)).toEqual(["in1", "edge", "in2"]);
    expect(tilesDueNow(tiles, view, 2).map((t) => t.card.id)).toEqual(["far1", "in1", "far2", "edge", "in2"]);
  });
});

// A canvas context that notes the titles drawn on it.
function fakeContext(drawn: string[]) {
  const noop = () => {};
  return {
    font: "",
    fillStyle: "",
    strokeStyle: "",
    lineWidth: 1,
    globalAlpha: 1,
    textBaseline: "top",
    setTransform: noop,
    clearRect: vi.fn(),
    beginPath: noop,
    roundRect: vi.fn(),
    rect: noop,
    clip: noop,
    save: noop,
    restore: noop,
    fill: noop,
    stroke: noop,
    measureText: (s: string) => ({ width: s.length * 10 }),
    fillText: (s: string) => drawn.push(s),
  };
}

describe("the far tiles' canvas", () => {
  const style: FarTileStyle = { card: "rgb(255, 255, 255)", fg: "rgb(0, 0, 0)", line: "rgb(100, 100, 100)", kinds: {}, font: "sans-serif" };
  // At zoom 0.5 a 1000 × 600 container shows the board from (0, 0) to (2000, 1200).
  const camera: BoardCamera = { x: 0, y: 0, zoom: 0.5 };
  const view = { x: 0, y: 0, width: 2000, height: 1200 };
  const inView = Array.from({ length: 10 }, (_, i) => tile(`v${i}`, i * 150, 100));
  // In the canvas's reach (a quarter of the view past each side) but away from the view.
  const around = Array.from({ length: LATER_PER_FRAME + 10 }, (_, i) => tile(`m${i}`, 2300 + (i % 2) * 120, -250 + Math.floor(i / 2) * 30));
  let drawn: string[];
  let ctx: ReturnType<typeof fakeContext>;
  let getContext: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    drawn = [];
    ctx = fakeContext(drawn);
    getContext = vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation((() => ctx) as never);
  });
  afterEach(() => getContext.mockRestore());
  const props = { camera, view, width: 1000, height: 600, style, source: "cards" };

  it("draws the tiles near the view at once and the others in the next frames", () => {
    const tiles = [...around.slice(0, 5), ...inView, ...around.slice(5)];
    const r = render(<FarTiles tiles={tiles} {...props} />);
    expect(drawn.sort()).toEqual(inView.map((t) => t.title).sort());
    drawn.length = 0;
    r.rerender(<FarTiles tiles={tiles} {...props} camera={{ ...camera }} />);
    expect(drawn).toEqual(around.slice(0, LATER_PER_FRAME).map((t) => t.title));
    drawn.length = 0;
    r.rerender(<FarTiles tiles={tiles} {...props} camera={{ ...camera }} />);
    expect(drawn).toEqual(around.slice(LATER_PER_FRAME).map((t) => t.title));
    drawn.length = 0;
    // All are on the canvas now: a frame that changes nothing draws nothing.
    r.rerender(<FarTiles tiles={tiles} {...props} camera={{ ...camera }} />);
    expect(drawn).toEqual([]);
  });

  it("drawn afresh, draws the tiles in the view first and the band around it in the next frame, before the others", () => {
    // Past the view's right side (2000) by less than a tenth of its width: near, but not in sight.
    const band = [tile("b0", 2060, 100), tile("b1", 2080, 400)];
    const tiles = [...around.slice(0, 3), ...band, ...inView];
    const r = render(<FarTiles tiles={tiles} {...props} />);
    expect(drawn.sort()).toEqual(inView.map((t) => t.title).sort());
    drawn.length = 0;
    r.rerender(<FarTiles tiles={tiles} {...props} camera={{ ...camera }} />);
    expect(drawn.slice(0, 3)).toEqual(around.slice(0, 3).map((t) => t.title));
    expect(drawn.slice(3).sort()).toEqual(["b0", "b1"]);
    drawn.length = 0;
    // Panned so that the band is in sight: it is on the canvas already, nothing is drawn.
    r.rerender(<FarTiles tiles={tiles} {...props} camera={{ x: -50, y: 0, zoom: 0.5 }} view={{ ...view, x: 100 }} />);
    expect(drawn).toEqual([]);
  });

  it("takes a group's outline off the canvas once the group is built, and draws again what lay beneath it", () => {
    const group: FarTile = { card: { id: "g", type: "group", x: 200, y: 200, width: 400, height: 300 }, title: "", kind: null, group: true };
    const inside = tile("inside", 250, 250);
    const apart = tile("apart", 1200, 200);
    const tiles = [group, inside, apart];
    const r = render(<FarTiles tiles={tiles} {...props} />);
    expect(drawn.sort()).toEqual(["apart", "inside"]);
    drawn.length = 0;
    const clears = ctx.clearRect.mock.calls.length;
    // Nothing changed: nothing is cleared or drawn.
    r.rerender(<FarTiles tiles={tiles} {...props} camera={{ ...camera }} elements={new Set()} />);
    expect(ctx.clearRect.mock.calls.length).toBe(clears);
    // A group that left the culling margin (no tile, no element) keeps its outline: nobody sees it.
    r.rerender(<FarTiles tiles={[inside, apart]} {...props} camera={{ ...camera }} elements={new Set()} />);
    expect(ctx.clearRect.mock.calls.length).toBe(clears);
    expect(drawn).toEqual([]);
    // The group is an element now: the canvas is cleared where its outline lay, in whole pixels
    // (0.5 canvas pixels per board unit, the outline's reach included), and the tile inside it is drawn again.
    ctx.roundRect.mockClear();
    r.rerender(<FarTiles tiles={[inside, apart]} {...props} camera={{ ...camera }} elements={new Set(["g"])} />);
    expect(ctx.clearRect.mock.calls.length).toBe(clears + 1);
    const [x, y, w, h] = ctx.clearRect.mock.calls.at(-1)!;
    // The canvas starts a quarter of the view (500, 300 units) left of and above it.
    expect([x, y, w, h]).toEqual([Math.floor((200 - 5.5 + 500) * 0.5), Math.floor((200 - 5.5 + 300) * 0.5), expect.any(Number), expect.any(Number)]);
    expect(x + w).toBe(Math.ceil((600 + 5.5 + 500) * 0.5));
    expect(y + h).toBe(Math.ceil((500 + 5.5 + 300) * 0.5));
    expect(drawn).toEqual(["inside"]);
    // No outline is drawn again: only the tile's background.
    expect(ctx.roundRect.mock.calls.map((c) => c.slice(0, 2))).toEqual([[250, 250]]);
    drawn.length = 0;
    r.rerender(<FarTiles tiles={[inside, apart]} {...props} camera={{ ...camera }} elements={new Set(["g"])} />);
    expect(ctx.clearRect.mock.calls.length).toBe(clears + 1);
    expect(drawn).toEqual([]);
  });

  it("draws them all at once while the camera is animated", () => {
    const tiles = [...inView, ...around];
    render(<FarTiles tiles={tiles} {...props} all />);
    expect(drawn.length).toBe(tiles.length);
  });

  it("keeps its canvas, hidden and untouched, while no card is a tile", () => {
    const r = render(<FarTiles tiles={inView} {...props} />);
    const canvas = r.container.querySelector("canvas[data-far-tiles]") as HTMLCanvasElement;
    expect(canvas.style.visibility).toBe("");
    const clears = ctx.clearRect.mock.calls.length;
    drawn.length = 0;
    // Zoomed in past the canvas's scale with every card an element: nothing to draw, nothing cleared.
    r.rerender(<FarTiles tiles={[]} {...props} camera={{ x: 0, y: 0, zoom: 1 }} view={{ x: 0, y: 0, width: 1000, height: 600 }} />);
    expect(r.container.querySelector("canvas[data-far-tiles]")).toBe(canvas);
    expect(canvas.style.visibility).toBe("hidden");
    expect(canvas.getAttribute("data-count")).toBe("0");
    expect(ctx.clearRect.mock.calls.length).toBe(clears);
    // A tile again: the same canvas shows, drawn afresh for the new zoom.
    r.rerender(<FarTiles tiles={inView.slice(0, 2)} {...props} camera={{ x: 0, y: 0, zoom: 1 }} view={{ x: 0, y: 0, width: 1000, height: 600 }} />);
    expect(r.container.querySelector("canvas[data-far-tiles]")).toBe(canvas);
    expect(canvas.style.visibility).toBe("");
    expect(ctx.clearRect.mock.calls.length).toBe(clears + 1);
    expect(drawn.sort()).toEqual(inView.slice(0, 2).map((t) => t.title).sort());
  });
});

describe("the far tiles' card elements", () => {
  const style: FarTileStyle = { card: "rgb(255, 255, 255)", fg: "rgb(0, 0, 0)", line: "rgb(100, 100, 100)", kinds: {}, font: "sans-serif" };
  const props = { camera: { x: 0, y: 0, zoom: 0.2 }, view: { x: 0, y: 0, width: 5000, height: 3000 }, width: 1000, height: 600, style, source: "cards", paneId: "p2" };
  const group: FarTile = { card: { id: "g1", type: "group", x: 0, y: 0, width: 400, height: 400 }, title: "", kind: null, group: true };
  const file: FarTile = {
    card: { id: "f1", type: "file", x: 500, y: 0, width: 100, height: 60, file: "a.md" },
    title: "a.md",
    kind: "markdown",
    label: "Markdown file: a.md",
    look: { background: "rgb(var(--card))", borderTop: "6px solid rgb(var(--info))" },
  };
  const marks = (container: HTMLElement) =>
    [...container.querySelectorAll<HTMLElement>("[data-far-card]")].map((e) => [
      e.dataset.farCard,
      e.id,
      e.dataset.lod,
      e.dataset.nodeType,
      e.getAttribute("role"),
      e.getAttribute("aria-selected"),
      e.getAttribute("aria-label"),
      e.textContent,
      [e.style.left, e.style.top, e.style.width, e.style.height].join(" "),
    ]);
  let getContext: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    getContext = vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation((() => fakeContext([])) as never);
  });
  afterEach(() => getContext.mockRestore());

  it("makes each card drawn as a far tile at detail far an option at its box holding its title, not groups", () => {
    const a = { ...tile("a", 10, 10), label: "Note: a" };
    const r = render(<FarTiles tiles={[a, group, file]} {...props} far />);
    expect(marks(r.container)).toEqual([
      ["a", "card-p2-a", "far", "text", "option", "false", "Note: a", "a", "10px 10px 100px 60px"],
      ["f1", "card-p2-f1", "far", "file", "option", "false", "Markdown file: a.md", "a.md", "500px 0px 100px 60px"],
    ]);
    const f1 = r.container.querySelector<HTMLElement>("[data-far-card=f1]")!;
    expect(f1.style.borderTop).toBe("6px solid rgb(var(--info))");
    // The canvas is the picture: the elements are transparent and let presses through to the board.
    expect(f1.parentElement!.className).toMatch(/\bopacity-0\b/);
    expect(f1.parentElement!.className).toMatch(/\bpointer-events-none\b/);
    // A card that became an element, or left the culling margin, loses its element; a new tile
    // gets one, and a card that changed is placed and named again.
    const b = { ...tile("b", 200, 10), label: "Note: b" };
    const moved = { ...file, card: { ...file.card, x: 520, file: "b.md" }, title: "b.md", label: "Markdown file: b.md" };
    r.rerender(<FarTiles tiles={[moved, b]} {...props} far />);
    expect(marks(r.container)).toEqual([
      ["f1", "card-p2-f1", "far", "file", "option", "false", "Markdown file: b.md", "b.md", "520px 0px 100px 60px"],
      ["b", "card-p2-b", "far", "text", "option", "false", "Note: b", "b", "200px 10px 100px 60px"],
    ]);
    expect(r.container.querySelector("[data-far-card=f1]")).toBe(f1);
    // Tiles drawn while the board is nearer (cards waiting to be built) are no far cards.
    r.rerender(<FarTiles tiles={[moved, b]} {...props} far={false} />);
    expect(marks(r.container)).toEqual([]);
    expect(r.container.querySelectorAll("[data-node-id]").length).toBe(0);
  });

  it("makes a frame's worth of new elements at once, those in the view first, and the others in the next frames without a render", () => {
    const frames: FrameRequestCallback[] = [];
    const raf = vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    try {
      // The view is (0, 0)–(5000, 3000); half the tiles lie beyond it, listed first.
      const away = Array.from({ length: STAND_INS_PER_FRAME }, (_, i) => tile(`o${i}`, 6000 + i * 10, 0));
      const near = Array.from({ length: STAND_INS_PER_FRAME + 5 }, (_, i) => tile(`v${i}`, i * 10, 0));
      const r = render(<FarTiles tiles={[...away, ...near]} {...props} far />);
      const ids = () => [...r.container.querySelectorAll<HTMLElement>("[data-far-card]")].map((e) => e.dataset.farCard);
      expect(ids()).toEqual(near.slice(0, STAND_INS_PER_FRAME).map((t) => t.card.id));
      expect(frames.length).toBe(1);
      frames.shift()!(0);
      expect(new Set(ids())).toEqual(new Set([...near, ...away.slice(0, STAND_INS_PER_FRAME - 5)].map((t) => t.card.id)));
      frames.shift()!(0);
      expect(ids().length).toBe(away.length + near.length);
      expect(frames.length).toBe(0);
      // Leaving far takes them all down at once.
      r.rerender(<FarTiles tiles={[...away, ...near]} {...props} far={false} />);
      expect(ids()).toEqual([]);
    } finally {
      raf.mockRestore();
    }
  });
});

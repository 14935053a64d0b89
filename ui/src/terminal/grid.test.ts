// One grid for a terminal and its mirrors: which view sets it, how it is measured, and how long
// a starting terminal waits for it to settle. Widgets are fakes whose fitting the tests steer.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  attachTerm, disposeTerm, ensureMirror, ensureTerm, fitTerm, setTermVisible, setWidgetFactory, settleGrid, termIds, termSize, widgetOf,
  type Widget,
} from "./host";

type Size = { cols: number; rows: number };
type Fake = Widget & { proposals: (Size | null)[]; lines: number; fits: number; type(text: string): void };

function fakeWidget(): Fake {
  let typed: (data: string) => void = () => {};
  const w: Fake = {
    cols: 80,
    rows: 24,
    proposals: [null],
    lines: 24,
    fits: 0,
    type: (text) => typed(text),
    write: (_data, done) => queueMicrotask(() => done?.()),
    resize: (cols, rows) => {
      w.cols = cols;
      w.rows = rows;
    },
    onData: (cb) => {
      typed = cb;
    },
    dispose: () => {},
    open: () => {},
    // Each fitting takes the next proposal; the last one stays.
    fit: () => {
      w.fits += 1;
      const next = w.proposals.length > 1 ? w.proposals.shift()! : w.proposals[0]!;
      if (!next) return null;
      w.resize(next.cols, next.rows);
      return { cols: w.cols, rows: w.rows };
    },
    cellSize: () => ({ width: 8, height: 16 }),
    buffer: { active: { get length() { return w.lines; }, getLine: () => undefined } },
  };
  return w;
}

let n = 0;
let resized: Size[] = [];

beforeEach(() => {
  setWidgetFactory(async () => fakeWidget());
  resized = [];
});

afterEach(() => {
  for (const id of termIds()) disposeTerm(id);
  setWidgetFactory(null);
  document.body.innerHTML = "";
});

const until = async (ok: () => boolean) => {
  for (let i = 0; i < 100 && !ok(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(ok()).toBe(true);
};

/** Gives the terminal's own element an inner size, as a laid-out view would. */
function sizeHost(id: string, width: number, height: number): void {
  const host = document.querySelector<HTMLElement>(`[data-terminal-view="${CSS.escape(id)}"]`)!;
  Object.defineProperty(host, "clientWidth", { configurable: true, value: width });
  Object.defineProperty(host, "clientHeight", { configurable: true, value: height });
}

function shown(id: string): void {
  const element = document.createElement("div");
  document.body.appendChild(element);
  attachTerm(id, element);
}

async function primary(): Promise<{ id: string; widget: Fake }> {
  const id = `grid-${++n}`;
  ensureTerm(id, { input: () => {}, resize: (cols, rows) => resized.push({ cols, rows }) });
  await until(() => widgetOf(id) !== null);
  shown(id);
  setTermVisible(id, true, 0);
  return { id, widget: widgetOf(id) as Fake };
}

async function mirror(tab: string, view: string): Promise<{ id: string; widget: Fake }> {
  const id = ensureMirror(tab, view)!;
  await until(() => widgetOf(id) !== null);
  shown(id);
  // Seeding ends once the primary's output went in; the mirror then joins the grid.
  await new Promise((r) => setTimeout(r, 20));
  return { id, widget: widgetOf(id) as Fake };
}

describe("the grid measured from the element", () => {
  it.each<[string, { width: number; height: number }, number, Size, boolean?]>([
    ["inner size over the cell size", { width: 814, height: 480 }, 24, { cols: 101, rows: 30 }],
    ["less the overview ruler once there are lines above the screen", { width: 814, height: 480 }, 200, { cols: 100, rows: 30 }],
    ["an element without room keeps the grid", { width: 0, height: 0 }, 24, { cols: 80, rows: 24 }],
    ["an element narrower than two columns keeps the grid", { width: 15, height: 480 }, 24, { cols: 80, rows: 24 }],
    ["a cell never measured keeps the grid and tells the program nothing", { width: 814, height: 480 }, 24, { cols: 80, rows: 24 }, true],
  ])("when fitting proposes nothing: %s", async (_name, box, lines, expected, unmeasured) => {
    const t = await primary();
    t.widget.lines = lines;
    if (unmeasured) t.widget.cellSize = () => null;
    const before = resized.length;
    sizeHost(t.id, box.width, box.height);
    fitTerm(t.id);
    expect(termSize(t.id)).toEqual(expected);
    if (expected.cols !== 80) expect(resized.at(-1)).toEqual(expected);
    if (unmeasured) expect(resized.slice(before)).toEqual([]);
  });

  it("counts the element's padding out of its inner size", async () => {
    const t = await primary();
    const host = document.querySelector<HTMLElement>(`[data-terminal-view="${t.id}"]`)!;
    host.style.padding = "0 7px";
    sizeHost(t.id, 814 + 14, 480);
    fitTerm(t.id);
    expect(termSize(t.id)).toEqual({ cols: 101, rows: 30 });
  });
});

describe("the view that sets the grid", () => {
  async function three() {
    const p = await primary();
    const a = await mirror(p.id, "view-a");
    const b = await mirror(p.id, "view-b");
    p.widget.proposals = [{ cols: 100, rows: 30 }];
    a.widget.proposals = [{ cols: 60, rows: 20 }];
    b.widget.proposals = [{ cols: 120, rows: 40 }];
    for (const x of [p, a, b]) sizeHost(x.id, 500, 300);
    // The view of mirror b ranks best, then a, then the primary's.
    setTermVisible(p.id, true, 2);
    setTermVisible(a.id, true, 1);
    setTermVisible(b.id, true, 0);
    return { p, a, b };
  }
  const typeIn = async (w: Fake) => {
    w.type("x");
    await new Promise((r) => setTimeout(r, 5));
  };

  it("is the view typed in last while it is shown and sized", async () => {
    const { p, a } = await three();
    await typeIn(a.widget);
    await typeIn(p.widget);
    fitTerm(p.id);
    expect(termSize(p.id)).toEqual({ cols: 100, rows: 30 });
  });

  it("goes to the best-ranked shown view when the view typed in last is hidden, not to one typed in before", async () => {
    const { p, a } = await three();
    await typeIn(a.widget);
    await typeIn(p.widget);
    setTermVisible(p.id, false, 2);
    fitTerm(p.id);
    expect(termSize(p.id)).toEqual({ cols: 120, rows: 40 });
  });

  it("goes to the best-ranked shown view when the view typed in last has no size", async () => {
    const { p, a } = await three();
    await typeIn(a.widget);
    sizeHost(a.id, 0, 0);
    fitTerm(p.id);
    expect(termSize(p.id)).toEqual({ cols: 120, rows: 40 });
  });
});

describe("waiting for the grid to settle", () => {
  it("applies the grid every frame until two frames agree", async () => {
    const t = await primary();
    const grow = [40, 50, 60, 60, 60, 70].map((cols) => ({ cols, rows: 20 }));
    t.widget.proposals = grow;
    t.widget.fits = 0;
    expect(await settleGrid(t.id)).toEqual({ cols: 60, rows: 20 });
    expect(t.widget.fits).toBe(4);
  });

  it("gives up after a quarter of a second when the view keeps changing", async () => {
    const t = await primary();
    let cols = 10;
    t.widget.fit = () => {
      cols += 1;
      t.widget.resize(cols, 20);
      return { cols, rows: 20 };
    };
    const started = Date.now();
    const size = await settleGrid(t.id);
    const took = Date.now() - started;
    expect(took).toBeGreaterThanOrEqual(240);
    expect(took).toBeLessThan(900);
    expect(size).toEqual({ cols, rows: 20 });
  });

  it("keeps trying while nothing can be measured yet, then takes the first size", async () => {
    const t = await primary();
    t.widget.proposals = [null, null, null, { cols: 90, rows: 25 }];
    expect(await settleGrid(t.id)).toEqual({ cols: 90, rows: 25 });
  });
});

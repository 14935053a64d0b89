// DXF drawings in the real window: drawn by the drawing engine over WebGL, by layer; a hostile
// drawing (600,000 lines and a polyline declaring 2,147,483,647 vertices, 25 MB) refused with
// its count while the window's web process stays small; the budget of live WebGL views
// pausing the view touched longest ago, which keeps a still and resumes with its hidden layer.
// Each view is photographed from the real window for a person to look at.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { openFilesProject, pageClick, sleep, startApp, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';

// A floor plan: four walls on WALLS (red), two holes and a label on HOLES (blue).
function floorPlan() {
  return [
    0, 'SECTION', 2, 'TABLES', 0, 'TABLE', 2, 'LAYER',
    0, 'LAYER', 2, 'WALLS', 62, 1, 70, 0, 0, 'LAYER', 2, 'HOLES', 62, 5, 70, 0,
    0, 'ENDTAB', 0, 'ENDSEC', 0, 'SECTION', 2, 'ENTITIES',
    0, 'LINE', 8, 'WALLS', 10, 0, 20, 0, 30, 0, 11, 100, 21, 0, 31, 0,
    0, 'LINE', 8, 'WALLS', 10, 100, 20, 0, 30, 0, 11, 100, 21, 60, 31, 0,
    0, 'LINE', 8, 'WALLS', 10, 100, 20, 60, 30, 0, 11, 0, 21, 60, 31, 0,
    0, 'LINE', 8, 'WALLS', 10, 0, 20, 60, 30, 0, 11, 0, 21, 0, 31, 0,
    0, 'CIRCLE', 8, 'HOLES', 10, 30, 20, 30, 30, 0, 40, 10,
    0, 'CIRCLE', 8, 'HOLES', 10, 70, 20, 30, 30, 0, 40, 10,
    0, 'TEXT', 8, 'HOLES', 10, 20, 20, 45, 30, 0, 40, 5, 1, '2x %%c20',
    0, 'ENDSEC', 0, 'EOF',
  ].join('\n') + '\n';
}

// `lines` LINE records, and with `bomb` a LWPOLYLINE that declares 2,147,483,647 vertices and has one.
function manyLines(lines, bomb) {
  const line = '0\nLINE\n8\nL\n10\n0.0\n20\n0.0\n30\n0.0\n11\n1.0\n21\n1.0\n31\n0.0\n';
  const head = '0\nSECTION\n2\nENTITIES\n';
  const poly = bomb ? '0\nLWPOLYLINE\n8\nL\n90\n2147483647\n70\n0\n10\n0.0\n20\n0.0\n' : '';
  return head + line.repeat(lines) + poly + '0\nENDSEC\n0\nEOF\n';
}

// Blocks B1 … B`depth`, each a line and a reference to the next; the drawing refers to B1.
function nestedBlocks(depth) {
  const block = (i) => [0, 'BLOCK', 8, '0', 2, `B${i}`, 70, 0, 10, 0, 20, 0, 30, 0, 3, `B${i}`,
    0, 'LINE', 8, 'L', 10, 0, 20, 0, 30, 0, 11, i, 21, 1, 31, 0,
    ...(i < depth ? [0, 'INSERT', 8, '0', 2, `B${i + 1}`, 10, 1, 20, 1, 30, 0] : []), 0, 'ENDBLK', 8, '0'];
  return [0, 'SECTION', 2, 'BLOCKS', ...Array.from({ length: depth }, (_, i) => block(i + 1)).flat(), 0, 'ENDSEC',
    0, 'SECTION', 2, 'ENTITIES', 0, 'INSERT', 8, '0', 2, 'B1', 10, 0, 20, 0, 30, 0, 0, 'ENDSEC', 0, 'EOF'].join('\n') + '\n';
}

// The resident memory, in bytes, of the web processes of this run (found by the home in their environment).
function webProcessBytes(home) {
  let total = 0;
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (!fs.readFileSync(`/proc/${name}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      if (!fs.readFileSync(`/proc/${name}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) continue;
      const rss = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${name}/status`, 'utf8'));
      if (rss) total += Number(rss[1]) * 1024;
    } catch { /* ended meanwhile */ }
  }
  return total;
}

// Pixels of the screen whose colour is near `rgb`, from a raw capture of the whole screen.
function screenPixelsNear([r, g, b], tolerance = 60) {
  const raw = execFileSync('import', ['-window', 'root', '-depth', '8', 'rgb:-'], { maxBuffer: 64 * 1024 * 1024 });
  let n = 0;
  for (let i = 0; i + 2 < raw.length; i += 3) {
    if (Math.abs(raw[i] - r) + Math.abs(raw[i + 1] - g) + Math.abs(raw[i + 2] - b) < tolerance) n += 1;
  }
  return n;
}

describe('drawings in the real window', { timeout: 240_000 }, () => {
  let app;
  let project;
  const shots = () => process.env.KIVO_E2E_SHOTS || app.home.dir;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const click = (css) => pageClick(app.driver, css);

  before(async () => {
    // A visible window, so that the screenshots show what a person sees.
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    project = path.join(app.home.dir, 'plans');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'floor.dxf'), floorPlan());
    fs.writeFileSync(path.join(project, 'dense.dxf'), manyLines(40_000, false));
    fs.writeFileSync(path.join(project, 'bomb.dxf'), manyLines(600_000, true));
    for (const n of [2, 3, 4]) fs.writeFileSync(path.join(project, `floor${n}.dxf`), floorPlan());
    fs.writeFileSync(path.join(project, 'dense-cr.dxf'), manyLines(40_000, false).replace(/\n/g, '\r'));
    fs.writeFileSync(path.join(project, 'deep.dxf'), nestedBlocks(9));
    await openFilesProject(app, project, 'floor.dxf');
  });

  after(async () => {
    await app?.stop();
  });

  async function open(rel) {
    const row = `[data-app-body=files] [role=tree] [data-path="${rel}"]`;
    await waitFor(() => js('return !!document.querySelector(arguments[0])', row), { what: `${rel} in the tree` });
    await click(row);
    await waitFor(() => js(`const t = document.querySelector("[data-testid=file-title]"); return t && t.title === arguments[0]`, rel), { what: `${rel} in the focus view` });
  }

  async function shoot(name) {
    await painted(app.driver);
    const file = path.join(shots(), `${name}.png`);
    execFileSync('import', ['-window', 'root', file]);
    return file;
  }

  const fallback = () => js('return document.querySelector("[data-testid=view-fallback]")?.textContent ?? null');

  test('a drawing is drawn over WebGL by layer, and hiding a layer takes its lines off the screen', async () => {
    await open('floor.dxf');
    await waitFor(() => js('return document.querySelector("[data-testid=dxf-view]")?.dataset.state === "ready"'), { what: 'the drawn drawing', timeoutMs: 30_000 })
      .catch(async (e) => { e.message += ` (fallback: ${await fallback()})`; throw e; });
    // The engine's canvas, with a live WebGL context.
    assert.equal(await js('const c = document.querySelector("[data-testid=dxf-canvas-host] canvas"); return !!c && c.width > 0 && c.height > 0'), true);
    assert.match(await js('return document.querySelector("[data-testid=status-line]").textContent'), /^DXF · 2 layers · \d+ bytes$/);
    await js('document.querySelector("[data-testid=dxf-view]").dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }))');
    // HOLES is blue (colour 5): its circles and label are on the screen, then not.
    const blue = [0, 0, 255];
    const before = await waitFor(() => { const n = screenPixelsNear(blue); return n > 200 && n; }, { what: 'the HOLES layer on the screen' })
      .catch((e) => { e.message += ` (blue pixels: ${screenPixelsNear(blue)})`; throw e; });
    await shoot('drawing-webgl');
    assert.ok(before > 200, `blue pixels of the HOLES layer: ${before}`);
    await click('[data-testid=dxf-view] [aria-expanded]');
    const layers = await js('return [...document.querySelectorAll("[aria-label=Layers] label")].map((l) => l.textContent)');
    assert.deepEqual(layers.sort(), ['HOLES', 'WALLS']);
    await js(`[...document.querySelectorAll('[aria-label=Layers] label')].find((l) => l.textContent.includes("HOLES")).querySelector("input").click();`);
    const afterHiding = await waitFor(() => { const n = screenPixelsNear(blue); return n < before / 4 ? { n } : null; }, { what: 'the HOLES layer gone from the screen' })
      .then((r) => r.n, () => screenPixelsNear(blue));
    await shoot('drawing-webgl-holes-hidden');
    assert.ok(afterHiding < before / 4, `blue pixels after hiding HOLES: ${afterHiding} (before: ${before})`);
  });

  test('a drawing of 40,000 objects is refused with its count', async () => {
    await open('dense.dxf');
    const text = await waitFor(fallback, { what: 'the refusal', timeoutMs: 30_000 });
    assert.match(text, /Too complex to preview here \(40000 objects\)/);
  });

  test('a drawing with CR line ends is counted as the engine reads it; blocks nested past the cap are refused', async () => {
    await open('dense-cr.dxf');
    const text = await waitFor(fallback, { what: 'the refusal of the CR drawing', timeoutMs: 30_000 });
    assert.match(text, /Too complex to preview here \(40000 objects\)/);
    await open('deep.dxf');
    const deep = await waitFor(fallback, { what: 'the refusal of the deep drawing', timeoutMs: 30_000 });
    await shoot('drawing-nested-too-deep');
    assert.match(deep, /This drawing could not be shown: its blocks are nested more than 8 levels deep/);
  });

  test('600,000 lines and a polyline declaring 2,147,483,647 vertices are refused with the count, the web process staying small', async (t) => {
    const baseline = webProcessBytes(app.home.home);
    assert.ok(baseline > 0, 'the web process is found');
    let peak = baseline;
    const watch = setInterval(() => { peak = Math.max(peak, webProcessBytes(app.home.home)); }, 100);
    try {
      await open('bomb.dxf');
      const text = await waitFor(fallback, { what: 'the refusal', timeoutMs: 60_000 });
      assert.match(text, /Too complex to preview here \(600001 objects\)/);
      await shoot('drawing-too-complex');
      // Away from the drawing: nothing keeps growing behind the closed view.
      await open('floor.dxf');
      await waitFor(() => js('return document.querySelector("[data-testid=dxf-view]")?.dataset.state === "ready"'), { what: 'the next drawing', timeoutMs: 30_000 });
      // Kept: the memory is watched over a span after the refusal; that nothing grows in it is
      // what is measured, and no event stands for it.
      await sleep(2000);
    } finally {
      clearInterval(watch);
    }
    const now = webProcessBytes(app.home.home);
    t.diagnostic(`web process: ${Math.round(baseline / 1e6)} MB before, peak ${Math.round(peak / 1e6)} MB, ${Math.round(now / 1e6)} MB after`);
    // The file itself is 25 MB; a parse of the declared vertices would take gigabytes.
    assert.ok(peak - baseline < 1_000_000_000, `peak growth ${(peak - baseline) / 1e6} MB`);
    assert.ok(now - baseline < 500_000_000, `growth left after the view moved on ${(now - baseline) / 1e6} MB`);
  });

  test('a fourth live drawing pauses the one touched longest ago: it keeps a still, and resumes with its hidden layer', async () => {
    const first = await js('return Object.values(window.__KIVO_STAGE__.getState().views).find((v) => v.app === "files").id');
    const inView = (id, css) => `[data-app-body="${id}"] ${css}`;
    const state = (id) => js('return document.querySelector(arguments[0])?.dataset.state ?? null', inView(id, '[data-testid=dxf-view]'));
    await open('floor.dxf');
    await waitFor(async () => (await state(first)) === 'ready', { what: 'the first drawing', timeoutMs: 30_000 });
    // HOLES hidden in the first view.
    await click(inView(first, '[data-testid=dxf-view] [aria-expanded]'));
    await js(`[...document.querySelectorAll(arguments[0])].find((l) => l.textContent.includes("HOLES")).querySelector("input").click();`, inView(first, '[aria-label=Layers] label'));
    const others = [];
    for (const n of [2, 3, 4]) {
      const id = await js(`const [root, path] = arguments;
        return window.__KIVO_STAGE__.getState().addView("files", { root, state: { byRoot: { [root]: { kind: "file", root, path, canvas: null } } } });`, project, `floor${n}.dxf`);
      assert.ok(id, `a view for floor${n}.dxf`);
      others.push(id);
      await waitFor(async () => (await state(id)) === 'ready', { what: `floor${n}.dxf drawn`, timeoutMs: 30_000 })
        .catch(async (e) => { e.message += ` (state ${await state(id)}, fallback ${await js('return document.querySelector(arguments[0])?.textContent ?? null', inView(id, '[data-testid=view-fallback]'))})`; throw e; });
    }
    await waitFor(async () => (await state(first)) === 'paused', { what: 'the first view paused', timeoutMs: 10_000 });
    const still = await js('const i = document.querySelector(arguments[0]); return i ? { alt: i.alt, src: i.src.slice(0, 22), w: i.naturalWidth } : null', inView(first, 'img[alt="Paused drawing"]'));
    assert.deepEqual({ alt: still?.alt, src: still?.src }, { alt: 'Paused drawing', src: 'data:image/png;base64,' });
    assert.ok(still.w > 0);
    assert.equal(await js('return document.querySelectorAll("[data-testid=dxf-canvas-host] canvas").length'), 3, 'three live drawing views');
    await shoot('drawing-paused');
    // Resumed by its button: it draws again (another view gives its place up), HOLES still hidden.
    await js(`[...document.querySelectorAll(arguments[0])].find((b) => b.textContent === "Paused — click to resume").click()`, inView(first, 'button'));
    await waitFor(async () => (await state(first)) === 'ready', { what: 'the first view resumed', timeoutMs: 30_000 });
    if (!(await js('return !!document.querySelector(arguments[0])', inView(first, '[aria-label=Layers]')))) await click(inView(first, '[data-testid=dxf-view] [aria-expanded]'));
    const boxes = await js(`return Object.fromEntries([...document.querySelectorAll(arguments[0])].map((l) => [l.textContent, l.querySelector("input").checked]))`, inView(first, '[aria-label=Layers] label'));
    assert.deepEqual(boxes, { WALLS: true, HOLES: false });
    const paused = [];
    for (const id of others) if ((await state(id)) === 'paused') paused.push(id);
    assert.deepEqual(paused, [others[0]], 'the view touched longest ago gave its place');
    await shoot('drawing-resumed');
    for (const id of others) await js('window.__KIVO_STAGE__.getState().closeView(arguments[0])', id);
  });
});

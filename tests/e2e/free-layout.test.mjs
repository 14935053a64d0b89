// The free layout in the real view: turned on from three tiles and off again, the
// camera moved with the real wheel and pointer, a view moved by its shield, and
// typing kept away from the apps while the layout holds the input.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { sleep, startApp, waitFor } from './lib/harness.mjs';
import { frames, painted } from './lib/paint.mjs';

describe('the free layout in the real window', () => {
  let app;

  before(async () => {
    // Shown on the screen (not headless), so that the screenshots show the real window.
    app = await startApp({ env: { KIVO_HEADLESS: process.env.KIVO_SHOT_DIR ? '0' : '1' } });
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-stage]")'),
      { what: 'the stage' });
    await app.driver.executeScript('const s = window.__KIVO_STAGE__.getState(); s.split("right"); s.split("right");');
    await waitFor(async () => (await frames()).length === 3, { what: 'three frames' });
  });

  after(async () => {
    await app?.stop();
  });

  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const frames = () => js('return [...document.querySelectorAll("[data-view-frame]")].map((e) => e.dataset.viewFrame)');
  const rects = () => js(`const out = {};
    for (const e of document.querySelectorAll("[data-view-frame]")) {
      const r = e.getBoundingClientRect();
      out[e.dataset.viewFrame] = { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height) };
    }
    return out;`);
  const cam = () => js('return window.__KIVO_STAGE__.getState().canvas.cam');
  const click = async (selector) => {
    const el = await app.driver.findElement({ css: selector });
    await el.click();
  };
  const shot = async (name) => {
    const dir = process.env.KIVO_SHOT_DIR;
    // The whole X screen, as a person would see it (WebDriver's own screenshot is not used here).
    if (dir) execFileSync('import', ['-window', 'root', `${dir}/${name}.png`]);
  };

  let tiles;
  let tree;

  // The bar stands in the room left below the dock, and lies along the bottom when that room
  // is too short for it; it follows the dock's own size, not a measure taken while rendering.
  const barLies = () => js(`const bar = document.querySelector("[data-canvas-tools]");
    return bar.classList.contains("flex-row")`);
  const roomBelowDock = () => js('return window.innerHeight - document.querySelector("[data-dock]").getBoundingClientRect().bottom - 30');

  test('the layout bar stands upright where the room below the dock holds it, and lies down where it does not', async () => {
    const room = await roomBelowDock();
    await waitFor(async () => (await barLies()) === (room < 470), { what: `the bar ${room < 470 ? 'lying' : 'upright'} with ${room} px below the dock` });
    // A dock as tall as the window leaves no room: the bar lies down without any other change.
    await js('document.querySelector("[data-dock]").style.height = (window.innerHeight - 20) + "px"');
    await waitFor(barLies, { what: 'the bar lying under a tall dock' });
    await js('document.querySelector("[data-dock]").style.height = ""');
    await waitFor(async () => (await barLies()) === (room < 470), { what: 'the bar back as it was' });
  });

  test('the switch turns the free layout on with the frames where the tiles were', async () => {
    tiles = await rects();
    tree = await js('return JSON.stringify(window.__KIVO_STAGE__.getState().tree)');
    assert.equal(await js('return document.querySelector("[data-canvas-tools]").dataset.canvasTools'), 'off');
    await click('[data-canvas-toggle]');
    await waitFor(() => js('return document.querySelector("[data-stage]").dataset.stageMode === "canvas"'), { what: 'canvas mode' });
    await painted(app.driver, { what: 'the frames in place' });
    const now = await rects();
    for (const [id, r] of Object.entries(tiles)) {
      assert.ok(Math.abs(now[id].x - r.x) <= 2 && Math.abs(now[id].y - r.y) <= 2, `${id} stays in place`);
      assert.ok(Math.abs(now[id].w - r.w) <= 2 && Math.abs(now[id].h - r.h) <= 2, `${id} keeps its size`);
    }
    assert.deepEqual(await cam(), { x: 0, y: 0, k: 1 });
    assert.equal(await js('return document.querySelector("[data-canvas-tools]").dataset.canvasTools'), 'on');
    assert.equal(await js('return document.querySelectorAll("[data-canvas-shield]").length'), 3);
    assert.ok(await js('return !!document.querySelector("[data-canvas-input-badge]")'));
    await shot('free-layout-on');
  });

  test('the wheel over a view pans the layout and Ctrl-wheel zooms around the pointer', async () => {
    const ids = await frames();
    const r = (await rects())[ids[1]];
    const at = { x: Math.round(r.x + r.w / 2), y: Math.round(r.y + r.h / 2) };
    const el = await app.driver.findElement({ css: `[data-view-frame="${ids[1]}"]` });
    await app.driver.actions({ async: true }).scroll(0, 0, 0, 120, el).perform();
    const panned = await waitFor(async () => { const c = await cam(); return c.y !== 0 && c; }, { what: 'a pan', timeoutMs: 5000 });
    assert.equal(panned.k, 1);
    assert.ok(panned.y < 0, 'scrolling down moves the layout up');

    // A wheel event within the latch time of the pan would continue the pan, as one gesture does.
    // Kept: the latch ends on its own clock, and nothing in the page says that it has.
    await sleep(300);
    const before = await js(`const s = window.__KIVO_STAGE__.getState(); const c = s.canvas.cam;
      return { x: (arguments[0] - s.box.x - c.x) / c.k, y: (arguments[1] - s.box.y - c.y) / c.k };`, at.x, at.y);
    await js(`document.elementFromPoint(arguments[0], arguments[1]).dispatchEvent(new WheelEvent('wheel',
      { bubbles: true, cancelable: true, clientX: arguments[0], clientY: arguments[1], deltaY: -100, deltaMode: 0, ctrlKey: true }));`, at.x, at.y);
    const zoomed = await waitFor(async () => { const c = await cam(); return c.k > 1 && c; }, { what: 'a zoom', timeoutMs: 5000 });
    const afterPt = await js(`const s = window.__KIVO_STAGE__.getState(); const c = s.canvas.cam;
      return { x: (arguments[0] - s.box.x - c.x) / c.k, y: (arguments[1] - s.box.y - c.y) / c.k };`, at.x, at.y);
    assert.ok(Math.abs(afterPt.x - before.x) < 1 && Math.abs(afterPt.y - before.y) < 1, 'the point under the pointer stays put');
    assert.ok(zoomed.k <= 2);
  });

  test('zoomed out, a drag on the background pans and a drag on a view moves only that view', async () => {
    await click('[data-canvas-zoom-out]');
    await click('[data-canvas-zoom-out]');
    await click('[data-canvas-zoom-out]');
    // The zoom has come to rest: the camera is the same over a pause longer than a camera
    // glide (two frames alone can both fall on a glide's first step, which has not moved yet).
    const k = (await waitFor(async () => {
      const a = await cam();
      await new Promise((r) => setTimeout(r, 300));
      await frames(app.driver);
      const b = await cam();
      return a.k === b.k && a.x === b.x && a.y === b.y && a.k < 1 && b;
    }, { what: 'the zoom at rest' })).k;
    assert.ok(k < 1, `zoomed out (${k})`);
    const box = await js('return window.__KIVO_STAGE__.getState().box');
    // A point on the background: the stage below every frame.
    const spot = await js(`const b = arguments[0];
      for (let y = b.y + b.h - 20; y > b.y; y -= 20) for (let x = b.x + 20; x < b.x + b.w; x += 40) {
        const e = document.elementFromPoint(x, y);
        if (e && !e.closest('[data-view-frame]') && e.closest('[data-stage]') && !e.closest('[data-canvas-tools], [data-canvas-input-badge]')) return { x, y };
      }
      return null;`, box);
    assert.ok(spot, 'some background is visible');
    const c0 = await cam();
    await app.driver.actions({ async: true })
      .move({ ...spot, origin: 'viewport' }).press()
      .move({ x: spot.x - 30, y: spot.y - 20, origin: 'viewport', duration: 100 })
      .move({ x: spot.x - 60, y: spot.y - 40, origin: 'viewport', duration: 100 })
      .release().perform();
    // The drag's last moves may reach the page after the first ones have moved the camera:
    // a camera read once it has changed can be one on the way. So it is waited for where the
    // whole drag takes it, and the last one read is what the message names otherwise.
    let c1 = c0;
    await waitFor(async () => { c1 = await cam(); return Math.abs(c1.x - c0.x + 60) <= 2 && Math.abs(c1.y - c0.y + 40) <= 2; }, { what: 'a pan by drag', timeoutMs: 5000 }).catch(() => {});
    assert.ok(Math.abs(c1.x - c0.x + 60) <= 2 && Math.abs(c1.y - c0.y + 40) <= 2, `the camera followed the pointer (${c0.x},${c0.y} -> ${c1.x},${c1.y})`);

    const ids = await frames();
    const id = ids[0];
    const plane0 = await js('return window.__KIVO_STAGE__.getState().canvas.rects');
    const shield = await js(`const r = document.querySelector('[data-canvas-shield="' + arguments[0] + '"]').getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`, id);
    await app.driver.actions({ async: true })
      .move({ ...shield, origin: 'viewport' }).press()
      .move({ x: shield.x + 20, y: shield.y + 10, origin: 'viewport', duration: 100 })
      .move({ x: shield.x + 40, y: shield.y + 20, origin: 'viewport', duration: 100 })
      .release().perform();
    const kk = (await cam()).k;
    // As with the pan: waited for where the whole drag takes the view, not its first step.
    let plane1 = plane0;
    await waitFor(async () => {
      plane1 = await js('return window.__KIVO_STAGE__.getState().canvas.rects');
      return Math.abs(plane1[id].x - plane0[id].x - 40 / kk) <= 3;
    }, { what: 'the view to move', timeoutMs: 5000 }).catch(() => {});
    assert.ok(Math.abs(plane1[id].x - plane0[id].x - 40 / kk) <= 3, 'moved by the pointer movement over the zoom');
    for (const other of ids.slice(1)) assert.deepEqual(plane1[other], plane0[other], `${other} stays`);
    assert.deepEqual(await js('return window.__KIVO_STAGE__.getState().focused'), id);
    await shot('free-layout-zoomed');
  });

  test('letters typed while the layout holds the input reach no app', async () => {
    const typed = await js(`let got = 0;
      const f = (e) => { if (e.key.length === 1 && e.target.closest && e.target.closest('[data-app-body]')) got++; };
      window.addEventListener('keydown', f);
      window.__kivoTyped = () => { window.removeEventListener('keydown', f); return got; };
      return true;`);
    assert.ok(typed);
    // The keyboard on a control inside a view, where an app would take the letters.
    assert.ok(await js(`const b = document.querySelector('[data-view-frame] [data-app-body] button');
      b?.focus(); return !!b && document.activeElement === b;`), 'a control of a view has the keyboard');
    await app.driver.actions({ async: true }).sendKeys('xyz').perform();
    // A letter typed with Alt is typing as well.
    await app.driver.actions({ async: true }).keyDown(Key.ALT).sendKeys('q').keyUp(Key.ALT).perform();
    assert.equal(await js('return window.__kivoTyped()'), 0);
  });

  const menuLabels = () => js('return [...document.querySelectorAll("[role=menu] [role=menuitem]")].map((e) => e.textContent)');

  test('a right click on the background opens the layout menu and one on a view opens the view menu', async () => {
    const box = await js('return window.__KIVO_STAGE__.getState().box');
    const stage = await app.driver.findElement({ css: '[data-stage]' });
    // A point of the background: the free corner at the bottom right of the box.
    const at = { x: Math.round(box.x + box.w - 30), y: Math.round(box.y + box.h - 90) };
    const free = await js('const e = document.elementFromPoint(arguments[0], arguments[1]); return !e.closest("[data-view-frame]");', at.x, at.y);
    assert.ok(free, 'the point is on the background');
    const rect = await stage.getRect();
    await app.driver.actions({ async: true })
      .move({ origin: stage, x: Math.round(at.x - rect.x - rect.width / 2), y: Math.round(at.y - rect.y - rect.height / 2) })
      .contextClick().perform();
    const labels = await waitFor(async () => { const l = await menuLabels(); return l.length > 0 && l; }, { what: 'the background menu' });
    assert.ok(labels.some((l) => l.startsWith('Fit everything')), labels.join(' | '));
    assert.ok(labels.some((l) => l.startsWith('Back to tiled layout')), labels.join(' | '));
    await shot('free-layout-background-menu');
    await app.driver.actions({ async: true }).sendKeys('\uE00C').perform();
    await waitFor(async () => (await menuLabels()).length === 0, { what: 'the menu to close' });

    const ids = await frames();
    const shield = await app.driver.findElement({ css: `[data-canvas-shield="${ids[2]}"]` });
    await app.driver.actions({ async: true }).move({ origin: shield }).contextClick().perform();
    const viewLabels = await waitFor(async () => { const l = await menuLabels(); return l.length > 0 && l; }, { what: 'the view menu' });
    assert.ok(viewLabels.some((l) => l.startsWith('Remove from free layout')), viewLabels.join(' | '));
    assert.ok(viewLabels.some((l) => l.startsWith('Zoom to view')), viewLabels.join(' | '));
    assert.equal(await js('return window.__KIVO_STAGE__.getState().focused'), ids[2]);
    await shot('free-layout-view-menu');
    await app.driver.actions({ async: true }).sendKeys('\uE00C').perform();
    await waitFor(async () => (await menuLabels()).length === 0, { what: 'the menu to close' });
  });

  test('a group made with Ctrl+A and G carries a label whose zoom button reads "Zoom to group"', async () => {
    await app.driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys('g').perform();
    const zoom = await waitFor(() => js(`const l = document.querySelector("[data-canvas-group-label]");
      const b = l && [...l.querySelectorAll("button")].find((x) => (x.getAttribute("aria-label") ?? "").startsWith("Zoom to "));
      return b ? { title: b.title, label: b.getAttribute("aria-label"), group: l.querySelector("span.font-medium")?.textContent ?? null } : null;`),
    { what: 'the group label' });
    assert.equal(zoom.title, 'Zoom to group');
    assert.equal(zoom.label, `Zoom to ${zoom.group}`);
    await shot('free-layout-group');
    // G again, with the group's views still selected, ungroups them back to where they were.
    await app.driver.actions({ async: true }).sendKeys('g').perform();
    await waitFor(() => js('return !document.querySelector("[data-canvas-group-label]")'), { what: 'the group to go' });
  });

  test('the key sheet opens beside the bar inside the window, its meanings not squeezed by the keys', async () => {
    await click('[data-canvas-keys-btn]');
    const m = await waitFor(() => js(`const s = document.querySelector("[data-canvas-keysheet]");
      if (!s) return null;
      const r = s.getBoundingClientRect(), t = s.querySelector("table").getBoundingClientRect();
      const meanings = [...s.querySelectorAll("tr")].map((tr) => tr.cells[1]).filter(Boolean).map((c) => c.getBoundingClientRect().width);
      const heading = s.querySelector(".font-semibold").getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, inner: s.clientWidth, table: t.width,
        narrowest: Math.min(...meanings), heading: heading.top, win: window.innerHeight, winW: window.innerWidth,
        scrolls: s.scrollHeight > s.clientHeight, overflow: getComputedStyle(s).overflowY,
        arrows: [...s.querySelectorAll("td")].map((c) => c.textContent).filter((x) => x.includes("arrows")) };`),
    { what: 'the key sheet' });
    assert.equal(Math.round(m.width), 380);
    assert.ok(m.top >= 0 && m.bottom <= m.win && m.left >= 0 && m.right <= m.winW, `the sheet inside the window: ${JSON.stringify(m)}`);
    assert.ok(m.heading >= m.top, 'the heading is on screen');
    assert.ok(m.table <= m.inner, `the table (${m.table}) fits the sheet (${m.inner})`);
    assert.ok(m.narrowest >= 150, `every meaning has room (${m.narrowest} px)`);
    if (m.scrolls) assert.equal(m.overflow, 'auto');
    assert.deepEqual(m.arrows, ['Ctrl+Alt arrows', 'Ctrl+Alt+Shift arrows']);
    await shot('free-layout-keysheet');
    await app.driver.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js('return !document.querySelector("[data-canvas-keysheet]")'), { what: 'the sheet to close on Escape' });
  });

  test('maximizing a view and restoring it move its frame there and back', async () => {
    const id = await js('return window.__KIVO_STAGE__.getState().focused');
    // The frame's own movement (not a style transition), looked at on every frame for a moment after the change.
    const moved = () => app.driver.executeAsyncScript(`const [id, done] = arguments; let seen = false; const t0 = performance.now();
      const look = () => { const f = document.querySelector('[data-view-frame="' + id + '"]'); if (f && f.getAnimations().some((a) => !(a instanceof CSSTransition) && !(a instanceof CSSAnimation))) seen = true;
        if (seen || performance.now() - t0 > 400) done(seen); else requestAnimationFrame(look); };
      requestAnimationFrame(look);`, id);
    await js('window.__KIVO_STAGE__.getState().toggleMaximize(arguments[0])', id);
    assert.equal(await moved(), true, 'the frame moves to the whole box');
    await waitFor(() => js('return window.__KIVO_STAGE__.getState().maximized === arguments[0]', id), { what: 'the view maximized' });
    await new Promise((r) => setTimeout(r, 400));
    await js('window.__KIVO_STAGE__.getState().toggleMaximize(arguments[0])', id);
    assert.equal(await moved(), true, 'the frame moves back to its place');
    await waitFor(() => js('return window.__KIVO_STAGE__.getState().maximized === null'), { what: 'the view restored' });
    await new Promise((r) => setTimeout(r, 400));
  });

  test('revealing a view far out of sight moves the camera until its frame is in the window', async () => {
    const id = await js('return window.__KIVO_STAGE__.getState().focused');
    await js(`const S = window.__KIVO_STAGE__; const c = S.getState().canvas;
      S.setState({ canvas: { ...c, cam: { ...c.cam, x: c.cam.x - 20000 } } });`);
    const inSight = () => js(`const f = document.querySelector('[data-view-frame="' + arguments[0] + '"]').getBoundingClientRect();
      const b = document.querySelector("[data-stage]").getBoundingClientRect();
      return f.right > b.left && f.left < b.right && f.bottom > b.top && f.top < b.bottom;`, id);
    await waitFor(async () => !(await inSight()), { what: 'the frame out of sight' });
    await js('window.__KIVO_STAGE__.getState().reveal(arguments[0])', id);
    await waitFor(inSight, { what: `the frame of ${id} brought into sight (camera ${JSON.stringify(await cam())})` });
  });

  test('the switch turns it off again and the same tiles come back', async () => {
    await click('[data-canvas-toggle]');
    await waitFor(() => js('return document.querySelector("[data-stage]").dataset.stageMode === "fit"'), { what: 'fit mode' });
    assert.equal(await js('return JSON.stringify(window.__KIVO_STAGE__.getState().tree)'), tree);
    await painted(app.driver, { what: 'the tiles in place' });
    const now = await rects();
    for (const [id, r] of Object.entries(tiles)) {
      assert.ok(Math.abs(now[id].x - r.x) <= 2 && Math.abs(now[id].w - r.w) <= 2, `${id} is back in its tile`);
    }
    assert.equal(await js('return document.querySelectorAll("[data-canvas-shield]").length'), 0);
  });
});

describe('a terminal view far away on the free layout', { timeout: 120_000 }, () => {
  let app;
  let project;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const jsAsync = (code, ...args) => app.driver.executeAsyncScript(code, ...args);

  before(async () => {
    project = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-far-')));
    app = await startApp({ env: { KIVO_HEADLESS: process.env.KIVO_SHOT_DIR ? '0' : '1' } });
    await waitFor(() => js('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-stage]") && typeof window.__KIVO_TERMINALS__ === "function"'),
      { what: 'the stage' });
    await jsAsync(`const [root, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ projects }) => projects.getState().open(root)).then(() => done(true), (e) => done(String(e)));`, project);
    // One terminal view, opened once: its app takes a moment to load, and asking again meanwhile
    // would add more views that share the one terminal.
    await waitFor(() => js('return !!window.__KIVO_STAGE__.getState().openOnStage("terminal")'), { what: 'a terminal view' });
    await waitFor(() => js('return !!document.querySelector("[data-testid=terminal-view]")'), { what: 'the terminal view' });
    await waitFor(() => jsAsync(`const done = arguments[0];
      window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); done(s.order.some((id) => s.tabs[id].status === "running")); });`),
    { what: 'a running terminal' });
  });

  after(async () => {
    await app?.stop();
    if (project) fs.rmSync(project, { recursive: true, force: true });
  });

  test('its card shows a picture of the screen, the terminal\'s name and what it does', async () => {
    const view = await js('return Object.values(window.__KIVO_STAGE__.getState().views).find((v) => v.app === "terminal").id');
    await app.driver.findElement({ css: '[data-canvas-toggle]' }).click();
    await waitFor(() => js('return document.querySelector("[data-stage]").dataset.stageMode === "canvas"'), { what: 'canvas mode' });
    // Zoomed far out around the middle, every view turns into its card.
    await js(`const s = window.__KIVO_STAGE__; const c = s.getState().canvas; const b = s.getState().box; const k = 0.2;
      const wx = (b.w / 2 - c.cam.x) / c.cam.k; const wy = (b.h / 2 - c.cam.y) / c.cam.k;
      s.setState({ canvas: { ...c, cam: { x: b.w / 2 - k * wx, y: b.h / 2 - k * wy, k } } });`);
    const read = () => js(`const p = document.querySelector('[data-canvas-card="' + arguments[0] + '"] [data-canvas-preview="terminal"]');
      return p && { text: p.textContent, picture: !!p.querySelector('canvas'), empty: p.querySelector('[data-canvas-preview-empty]')?.textContent ?? null };`, view);
    assert.ok(await waitFor(read, { what: 'the terminal preview on the card', timeoutMs: 15_000 }));
    // The shell's prompt is on its screen, so the card comes to draw the screen rather than the waiting text.
    const card = await waitFor(async () => { const c = await read(); return c?.picture ? c : null; }, { what: 'the picture of the screen', timeoutMs: 10_000 })
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await read())}`); });
    const name = await jsAsync(`const done = arguments[0];
      window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); const t = s.tabs[s.order[0]]; const last = (p) => p.split('/').filter(Boolean).pop();
        done(t.customTitle || t.oscTitle || (t.cwd && t.cwd !== t.root ? last(t.cwd) : last(t.shell))); });`);
    assert.ok(card.text.includes(name), `the name ${name} in ${card.text}`);
    if (process.env.KIVO_SHOT_DIR) execFileSync('import', ['-window', 'root', `${process.env.KIVO_SHOT_DIR}/free-layout-terminal-card.png`]);
  });
});

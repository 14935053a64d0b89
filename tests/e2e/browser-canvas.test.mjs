// A browser page on the free layout, in the real window with real X input: while the layout takes
// the input the native page stays off the plane (it would eat the presses that move the layout);
// working in the view brings it back where the frame is drawn and gives it the keyboard; moving
// the plane takes it off the screen and gives the keyboard back to it once the plane settles;
// a workspace switch takes it away with its workspace and brings it back with it.
// Screenshots go to KIVO_E2E_SHOTS when set.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { startApp, startWindowManager, waitFor, waitForSteady } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';

// The page tells in its title its inner size, whether it is shown, how often it was hidden and
// the last key it heard: what the native view is, read from inside it.
const PAGE = `<title>page</title>
<body style="margin:0;background:#22aa44;min-height:100vh;font:16px serif"><h1>Plane</h1>
<script>
let hides = 0; let last = '-';
const say = () => { document.title = 'P ' + innerWidth + 'x' + innerHeight + ' ' + document.visibilityState + ' h' + hides + ' k' + last; };
addEventListener('resize', say);
document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'hidden') hides++; say(); });
addEventListener('keydown', (e) => { last = e.key; say(); });
say();
</script></body>`;

describe('a browser page on the free layout', { timeout: 180_000 }, () => {
  let app;
  let wm;
  let server;
  let port;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const key = (k) => execFileSync('xdotool', ['key', k]);
  const windowOrigin = () => {
    const info = execFileSync('xwininfo', ['-name', 'kivo']).toString();
    return [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1])];
  };
  const pointAt = ([x, y], ...steps) => {
    const [ox, oy] = windowOrigin();
    execFileSync('xdotool', ['mousemove', String(Math.round(ox + x)), String(Math.round(oy + y)), ...steps]);
  };
  const centreOf = (css) => js(`const el = document.querySelector(arguments[0]); if (!el) return null;
    const r = el.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`, css);
  const activeTab = () => js(`const v = document.querySelector("[data-stage] [data-view-frame] [data-browser-view]");
    const id = v && window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state?.active;
    return id ? window.__KIVO_BROWSER__.useBrowser.getState().tabs[id] ?? null : null;`);
  const page = async () => {
    const m = /^P (\d+)x(\d+) (\w+) h(\d+) k(.*)$/.exec((await activeTab())?.title ?? '');
    return m ? { w: Number(m[1]), h: Number(m[2]), shown: m[3] === 'visible', hides: Number(m[4]), key: m[5] } : null;
  };
  const surfaceRect = () => js('const r = document.querySelector("[data-stage] [data-view-frame] [data-browser-surface]").getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height };');
  const addressFocused = () => js('return document.activeElement?.matches("[data-browser-address]") ?? false');
  const input = () => js('return window.__KIVO_STAGE__.getState().canvas?.input ?? null');

  before(async () => {
    server = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(PAGE);
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    port = server.address().port;
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => centreOf('[data-dock] [data-app="browser"]'), { what: 'the dock' });
    // The dock is drawn while the window still restores its session; a view placed before
    // that ends would be placed in the stage the restore replaces.
    await waitFor(() => js('return document.querySelector("[data-testid=kivo-root]")?.dataset.booting === "false"'), { what: 'the booted window' });
    // On the stage beside the board, where the free layout places its views.
    await js('window.__KIVO_STAGE__.getState().openOnStage("browser")');
    const address = await waitFor(async () => (await app.driver.findElements({ css: '[data-stage] [data-view-frame] [data-browser-address]' }))[0], { what: 'the Browser on the stage' });
    await address.click();
    await waitFor(addressFocused, { what: 'the keyboard in the address field', timeoutMs: 10_000 });
    execFileSync('xdotool', ['type', '--delay', '15', `127.0.0.1:${port}/plane`]);
    key('Return');
    await waitFor(async () => (await page())?.shown, { what: 'the page shown on the tiled stage' });
  });

  after(async () => {
    await app?.stop();
    server?.close();
    wm?.kill();
  });

  test('while the layout takes the input the page is off the plane; working in the view brings it back with the keyboard', async () => {
    await (await app.driver.findElement({ css: '[data-canvas-toggle]' })).click();
    await waitFor(() => js('return document.querySelector("[data-stage]").dataset.stageMode === "canvas"'), { what: 'the free layout' });
    assert.equal(await input(), 'canvas');
    await waitFor(async () => (await page())?.shown === false, { what: 'the page off the plane while the layout takes the input' }).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await activeTab())} ${await js('return JSON.stringify([...document.querySelectorAll("[data-browser-view]")].map((v) => [v.dataset.browserView, !!v.closest("[data-stage]")]))')}`);
    });
    await painted(app.driver);
    shot('browser-canvas-moving.png');
    // The badge hands the input to the apps: the page comes back where its frame is drawn and has the keys.
    pointAt(await centreOf('[data-canvas-input-badge]'), 'click', '1');
    await waitFor(async () => (await input()) === 'app', { what: 'the apps taking the input' });
    const back = await waitFor(async () => { const p = await page(); return p?.shown && p; }, { what: 'the page back on the plane' });
    const r = await surfaceRect();
    assert.ok(Math.abs(back.w - r.w) <= 2 && Math.abs(back.h - r.h) <= 2, `the page takes its frame's drawn size (${back.w}x${back.h} in ${JSON.stringify(r)})`);
    await waitFor(async () => !(await js('return document.hasFocus()')), { what: 'the keyboard in the page' }).catch(async (e) => {
      throw new Error(`${e.message}: ${await js('const s = window.__KIVO_STAGE__.getState(); return JSON.stringify({ focused: s.focused, frames: [...document.querySelectorAll("[data-view-frame]")].map((f) => f.dataset.viewFrame), active: document.activeElement?.outerHTML.slice(0, 120) })')}`);
    });
    key('q');
    await waitFor(async () => (await page())?.key === 'q', { what: 'a key typed reaching the page' });
    await painted(app.driver);
    shot('browser-canvas-working.png');
  });

  test('moving the plane takes the page off the screen; once it settles the page is back with the keyboard', async () => {
    const before = await page();
    assert.equal(before.shown, true);
    // The real wheel over the stage's background pans the plane.
    const spot = await js(`const b = document.querySelector("[data-stage]").getBoundingClientRect();
      for (let y = b.bottom - 20; y > b.top; y -= 20) for (let x = b.right - 20; x > b.left; x -= 20) {
        const e = document.elementFromPoint(x, y);
        if (e && e.closest("[data-stage]") && !e.closest("[data-view-frame], [data-canvas-tools], [data-canvas-input-badge]")) return [x, y];
      }
      return null;`);
    assert.ok(spot, 'a spot of the background');
    pointAt(spot, 'click', '--repeat', '3', '5');
    await waitFor(async () => (await page())?.hides > before.hides, { what: 'the page taken off the screen while the plane moves' });
    const settled = await waitForSteady(page, { forMs: 800, what: 'the page after the plane settled' });
    assert.equal(settled.shown, true, 'the page is back');
    // The part of the frame inside the plane's visible area: the page is cut to it, not drawn over the window's edge.
    const r = await js(`const r = document.querySelector("[data-stage] [data-view-frame] [data-browser-surface]").getBoundingClientRect();
      const b = window.__KIVO_STAGE__.getState().box;
      return { w: Math.min(r.right, b.x + b.w) - Math.max(r.left, b.x), h: Math.min(r.bottom, b.y + b.h) - Math.max(r.top, b.y), top: r.top, boxTop: b.y };`);
    assert.ok(r.top < r.boxTop, `the pan moved the frame's top out of the visible area (${JSON.stringify(r)})`);
    assert.ok(Math.abs(settled.w - r.w) <= 2 && Math.abs(settled.h - r.h) <= 2, `the page is the frame's visible part (${settled.w}x${settled.h} for ${JSON.stringify(r)})`);
    await waitFor(async () => !(await js('return document.hasFocus()')), { what: 'the keyboard back in the page' });
    key('w');
    await waitFor(async () => (await page())?.key === 'w', { what: 'a key typed reaching the page after the move' });
  });

  test('taking the input back to the layout puts the page away and gives the keys to the window', async () => {
    key('ctrl+alt+e');
    await waitFor(async () => (await input()) === 'canvas', { what: 'the layout taking the input again' });
    await waitFor(async () => (await page())?.shown === false, { what: 'the page off the plane' });
    await waitFor(() => js('return document.hasFocus()'), { what: 'the keyboard back in the window' });
    key('ctrl+alt+e');
    await waitFor(async () => (await input()) === 'app', { what: 'the apps taking the input once more' });
    await waitFor(async () => (await page())?.shown, { what: 'the page back' });
  });

  test('a workspace switch takes the page away with its workspace and brings it back with it', async () => {
    const first = await js('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
    const switchTo = (id) => app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      Promise.resolve(window.__KIVO_WORKSPACES__.switchTo(arguments[0])).then(() => done(true), (e) => done(String(e)));`, id);
    const second = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_WORKSPACES__.createWorkspace({ name: "Second", show: false }).then(done, (e) => done(String(e)));`);
    assert.match(second, /^w-/);
    const hidesBefore = (await page()).hides;
    assert.equal(await switchTo(second), true);
    await waitFor(async () => {
      const t = await js(`const b = window.__KIVO_BROWSER__.useBrowser.getState(); return Object.values(b.tabs).find((t) => /^P /.test(t.title))?.title ?? ""`);
      return / hidden /.test(t);
    }, { what: 'the page gone with its workspace' });
    await painted(app.driver);
    shot('browser-canvas-other-workspace.png');
    assert.equal(await switchTo(first), true);
    const back = await waitFor(async () => { const p = await page(); return p?.shown && p; }, { what: 'the page back with its workspace' });
    assert.ok(back.hides > hidesBefore);
  });
});

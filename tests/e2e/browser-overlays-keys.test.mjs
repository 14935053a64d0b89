// The native page and the keyboard in the real window, driven by real X pointer moves and key
// presses: the Browser opened from the dock takes the keys; a toolbar tooltip leaves the
// page where it is and at its size; a tab's context menu hides the page and the page comes
// back at the same size; after Escape leaves reader view or closes the source dialog or
// History, Ctrl+L reaches the address field at once, and after Escape answers the question
// of "Clear cookies & site data" the keyboard is back on More; Escape in the downloads panel closes
// only that panel and leaves the keyboard on its button; Settings opened from the dock takes the
// keyboard, and Escape gives it back to the address field; in a window
// shorter than the "More" menu, the menu stays inside the window and the keys scroll its last
// row into view; a toast over the page gets room beside it, and the toast stays above the
// "More" menu; a notice runs out while the page holds the keyboard. A panel holds the keyboard once the window's own view has it (the native page
// keeps the X keyboard until it is hidden), not only when its field is the active element.
// Screenshots go to KIVO_E2E_SHOTS when set.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { startApp, startWindowManager, waitFor, waitForSteady } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { pixelAt, pixelsAt } from './lib/pixels.mjs';

// The page tells its inner size and whether it is shown in its own title, which the window's
// tab list carries: what the native view's layout is, read from inside it.
const PAGE = `<title>page</title>
<body style="margin:0;background:#22aa44;min-height:100vh;font:16px serif">
<div style="height:60px;background:#2244ee"></div>
<article><h1>Notes on keeping a garden</h1>
${'<p>A garden is kept by small acts done often: a weed pulled each morning, water at dusk, a look at the leaves for what eats them. The rows that get the most looks do the best, and a notebook of what was sown where saves a season of guessing.</p>'.repeat(6)}
</article>
<script>
const say = () => { document.title = 'P ' + innerWidth + 'x' + innerHeight + ' ' + document.visibilityState; };
addEventListener('resize', say);
document.addEventListener('visibilitychange', say);
say();
</script></body>`;

describe('the native page under overlays, and the keyboard after panels close', { timeout: 240_000 }, () => {
  let app;
  let wm;
  let server;
  let port;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const key = (k) => execFileSync('xdotool', ['key', k]);
  // Where the window's own area starts on the X screen.
  const windowOrigin = () => {
    const info = execFileSync('xwininfo', ['-name', 'kivo']).toString();
    return [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1])];
  };
  const windowPixel = (x, y) => {
    const [ox, oy] = windowOrigin();
    return pixelAt(ox + x, oy + y);
  };
  // A real pointer at a point of the window's own area.
  const pointAt = ([x, y], button) => {
    const [ox, oy] = windowOrigin();
    execFileSync('xdotool', ['mousemove', String(Math.round(ox + x)), String(Math.round(oy + y)), ...(button ? ['click', String(button)] : [])]);
  };
  const centreOf = (css) => js(`const el = document.querySelector(arguments[0]); if (!el) return null;
    const r = el.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`, css);
  const activeTab = () => js(`const v = document.querySelector("[data-browser-view]");
    const id = v && window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state?.active;
    return id ? window.__KIVO_BROWSER__.useBrowser.getState().tabs[id] ?? null : null;`);
  const pageTitle = async () => (await activeTab())?.title ?? '';
  const surfaceRect = () => js('const r = document.querySelector("[data-browser-surface]").getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height };');
  const addressFocused = () => js('return document.activeElement?.matches("[data-browser-address]") ?? false');
  const shownPage = (what) => waitFor(async () => / visible$/.test(await pageTitle()) && (await pageTitle()), { what });
  const typeAddressByKeys = async (url) => {
    key('ctrl+l');
    await waitFor(addressFocused, { what: 'the address field after Ctrl+L', timeoutMs: 5_000 });
    execFileSync('xdotool', ['type', '--delay', '15', url]);
    key('Return');
  };
  // The keyboard in the page, as a click in it gives it.
  const clickInPage = async () => {
    const r = await surfaceRect();
    pointAt([r.x + r.w / 2, r.y + r.h * 0.75], 1);
    await waitFor(async () => !(await js('return document.hasFocus()')), { what: 'the keyboard in the page' });
  };

  before(async () => {
    server = http.createServer((req, res) => {
      if (req.url.startsWith('/file/')) {
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Disposition': 'attachment; filename="notes.txt"' });
        res.end('notes\n');
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(PAGE);
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    port = server.address().port;
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => centreOf('[data-dock] [data-app="browser"]'), { what: 'the dock' });
  });

  after(async () => {
    await app?.stop();
    server?.close();
    wm?.kill();
  });

  test('opened from the dock, the Browser takes the keys: typing goes to its address field', async () => {
    await (await app.driver.findElement({ css: '[data-dock] [data-app="browser"]' })).click();
    await waitFor(() => js('return !!document.querySelector("[data-browser-address]")'), { what: 'the Browser' });
    await waitFor(addressFocused, { what: 'the keyboard in the address field, not on the dock button', timeoutMs: 5_000 });
    execFileSync('xdotool', ['type', '--delay', '15', `127.0.0.1:${port}/a`]);
    key('Return');
    await waitFor(async () => {
      const t = await activeTab();
      return !!t && t.url.endsWith('/a') && !t.loading;
    }, { what: 'the page typed after opening the Browser' });
    await shownPage('the page shown');
  });

  test('a toolbar tooltip leaves the page in its place and at its size', async () => {
    const before = await shownPage('the page shown');
    const rect = await surfaceRect();
    // A point near the page's top, left of where the tooltip of Reload shows.
    const probe = [Math.round(rect.x + 12), Math.round(rect.y + 10)];
    await waitFor(() => { const p = windowPixel(...probe); return p && p[2] > 200 && p[0] < 80; }, { what: 'the page\'s blue top band at its top' });
    pointAt(await centreOf('[data-browser-view] button[aria-label="Reload"]'));
    const tip = await waitFor(() => js(`const t = document.getElementById("kivo-tooltip");
      if (!t || t.hidden) return null; const r = t.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height };`), { what: 'the tooltip of Reload' });
    assert.ok(tip.y + tip.h > rect.y, `the tooltip reaches over the page (${JSON.stringify(tip)} over ${JSON.stringify(rect)})`);
    assert.ok(probe[0] < tip.x, 'the probe lies beside the tooltip');
    // The page's place is checked every half second and on every frame after a change: once
    // both the page's own size and the pixel have held for longer than that, it is settled.
    const seen = await waitForSteady(() => {
      const p = windowPixel(...probe);
      return pageTitle().then((t) => ({ title: t, blue: !!p && p[2] > 200 && p[0] < 80 }));
    }, { forMs: 1_500, what: 'the page under the tooltip settled' });
    shot('overlay-tooltip.png');
    assert.equal(await js('return !document.getElementById("kivo-tooltip").hidden'), true, 'the tooltip still shows');
    assert.deepEqual(seen, { title: before, blue: true }, 'the page keeps its size and its place under the tooltip');
    pointAt([rect.x + rect.w / 2, rect.y + rect.h / 2]);
  });

  test('a tab\'s context menu hides the page, which comes back at the same size', async () => {
    const before = await shownPage('the page shown');
    const tab = (await activeTab()).id;
    pointAt(await centreOf(`[data-strip-tab="${tab}"]`), 3);
    await waitFor(() => js('return !!document.querySelector("[role=menu]")'), { what: 'the tab\'s menu' });
    const hidden = await waitFor(async () => / hidden$/.test(await pageTitle()) && (await pageTitle()), { what: 'the page hidden under the menu', timeoutMs: 10_000 });
    await painted(app.driver, { what: 'the menu over the page' });
    shot('overlay-tab-menu.png');
    assert.equal(hidden.replace(/ hidden$/, ''), before.replace(/ visible$/, ''), 'hiding does not lay the page out again');
    key('Escape');
    await waitFor(() => js('return !document.querySelector("[role=menu]")'), { what: 'the menu closed' });
    assert.equal(await shownPage('the page shown again'), before, 'the page comes back at its size');
  });

  test('after Escape leaves reader view, Ctrl+L focuses the address field at once', async () => {
    await clickInPage();
    key('ctrl+alt+r');
    await waitFor(() => js('return !!document.querySelector("[data-browser-reader]")'), { what: 'reader view' });
    await waitFor(() => js('return document.hasFocus() && !!document.activeElement?.closest("[data-browser-reader]")'), { what: 'the keyboard in reader view' });
    key('Escape');
    await waitFor(() => js('return !document.querySelector("[data-browser-reader]")'), { what: 'reader view left' });
    await shownPage('the page shown after reader view');
    key('ctrl+l');
    await waitFor(addressFocused, { what: 'the address field after Ctrl+L', timeoutMs: 5_000 });
    key('Escape');
  });

  test('after Escape closes the source dialog, Ctrl+L focuses the address field at once', async () => {
    await clickInPage();
    key('ctrl+u');
    await waitFor(() => js('return document.hasFocus() && !!document.activeElement?.closest("[role=dialog]")?.textContent.includes("Source")'), { what: 'the keyboard in the source dialog' });
    key('Escape');
    await waitFor(() => js('return ![...document.querySelectorAll("[role=dialog]")].some((d) => d.textContent.includes("Source"))'), { what: 'the source dialog closed' });
    key('ctrl+l');
    await waitFor(addressFocused, { what: 'the address field after Ctrl+L', timeoutMs: 5_000 });
    key('Escape');
  });

  test('after Escape closes History, Ctrl+L focuses the address field at once', async () => {
    await clickInPage();
    key('ctrl+y');
    await waitFor(() => js('return document.hasFocus() && !!document.activeElement?.closest("[data-history-panel] [role=dialog]")'), { what: 'the keyboard in History' });
    key('Escape');
    await waitFor(() => js('return !document.querySelector("[data-history-panel] [role=dialog]")'), { what: 'History closed' });
    key('ctrl+l');
    await waitFor(addressFocused, { what: 'the address field after Ctrl+L', timeoutMs: 5_000 });
    key('Escape');
  });

  test('after Escape answers the question of "Clear cookies & site data", the keyboard is back on More and Ctrl+L reaches the address field', async () => {
    await clickInPage();
    pointAt(await centreOf('[data-browser-view] button[aria-label="More"]'), 1);
    const entry = await waitFor(() => js(`const e = [...document.querySelectorAll("[role=menu] [role^=menuitem]")].find((b) => b.textContent.startsWith("Clear cookies & site data"));
      if (!e) return null; const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`), { what: 'the Clear cookies & site data entry' });
    pointAt(entry, 1);
    await waitFor(() => js('return document.hasFocus() && !!document.activeElement?.closest("[role=dialog]")?.textContent.includes("Clear cookies & site data of")'), { what: 'the keyboard in the question' });
    await painted(app.driver, { what: 'the question' });
    shot('overlay-clear-site-data.png');
    key('Escape');
    await waitFor(() => js('return !document.querySelector("[role=dialog]")'), { what: 'the question closed' });
    await waitFor(() => js('return document.activeElement?.getAttribute("aria-label") === "More"'), { what: 'the keyboard on More' });
    key('ctrl+l');
    await waitFor(addressFocused, { what: 'the address field after Ctrl+L', timeoutMs: 5_000 });
    key('Escape');
  });

  test('Escape in the downloads panel closes only that panel and leaves the keyboard on its button', async () => {
    await clickInPage();
    await typeAddressByKeys(`127.0.0.1:${port}/file/notes.txt`);
    const button = await waitFor(() => centreOf('[data-downloads-button]'), { what: 'the downloads button' });
    pointAt(button, 1);
    await waitFor(() => js('return !!document.querySelector("[data-downloads-panel]")'), { what: 'the downloads panel' });
    await painted(app.driver, { what: 'the downloads panel' });
    shot('overlay-downloads.png');
    key('Escape');
    await waitFor(() => js('return !document.querySelector("[data-downloads-panel]")'), { what: 'the downloads panel closed' });
    await painted(app.driver, { what: 'the window after Escape' });
    assert.equal(await js('return !!document.querySelector("[data-browser-address]")'), true, 'the Browser stays open');
    assert.equal(await js('return document.activeElement?.matches("[data-downloads-button]") ?? false'), true, 'the keyboard is on the downloads button');
  });

  test('Settings opened from the dock takes the keyboard, and Escape gives it back to the address field', async () => {
    // The Browser on the stage, so that Settings opens in the panel beside it instead of in its place.
    await js('window.__KIVO_STAGE__.getState().openOnStage("browser")');
    await waitFor(() => js('return !document.querySelector("[data-app-panel] [data-browser-view]") && !!document.querySelector("[data-browser-view] [data-browser-address]")'),
      { what: 'the Browser on the stage' });
    pointAt(await centreOf('[data-browser-address]'), 1);
    await waitFor(addressFocused, { what: 'the address field clicked', timeoutMs: 5_000 });
    pointAt(await centreOf('[data-dock] [data-app="settings"]'), 1);
    await waitFor(() => js('return document.hasFocus() && !!document.activeElement?.closest("[data-app-panel] [data-settings-app]")'), { what: 'the keyboard in Settings', timeoutMs: 5_000 });
    await painted(app.driver, { what: 'Settings with the keyboard' });
    shot('overlay-settings.png');
    key('Escape');
    await waitFor(() => js('return !document.querySelector("[data-settings-app]")'), { what: 'Settings closed' });
    // Back where it was before the dock's button had it for a moment.
    await waitFor(addressFocused, { what: 'the keyboard back in the address field', timeoutMs: 5_000 });
  });

  test('in a window shorter than the "More" menu, the menu stays inside it and Up from the first row shows the last', async () => {
    const [width, height] = await js('return [window.innerWidth, window.innerHeight]');
    const resize = (h) => execFileSync('xdotool', ['search', '--name', '^kivo', 'windowsize', '%@', String(width), String(h)]);
    resize(560);
    try {
      await waitFor(() => js('return window.innerHeight <= 560'), { what: 'the smaller window' });
      pointAt(await centreOf('[data-browser-view] button[aria-label="More"]'), 1);
      await waitFor(() => js('return document.activeElement?.closest("[role=menu]") ? true : false'), { what: 'the More menu with the keyboard' });
      const boxes = () => js(`const m = document.querySelector("[role=menu]"); const r = m.getBoundingClientRect();
        const rows = [...m.querySelectorAll("[role^=menuitem]")]; const last = rows.at(-1);
        const l = last.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, inner: innerHeight, scrolls: m.scrollHeight > m.clientHeight,
          last: last.textContent, lastTop: l.top, lastBottom: l.bottom, focused: document.activeElement === last };`);
      const open = await boxes();
      // Its box may lie a fraction of a pixel off the 8-pixel margin.
      assert.ok(Math.round(open.top) >= 8 && Math.round(open.bottom) <= open.inner - 8, `the menu lies inside the window: ${JSON.stringify(open)}`);
      assert.equal(open.scrolls, true, 'the menu is taller than the window and scrolls');
      assert.match(open.last, /^Clear cookies & site data/);
      key('Up');
      const moved = await waitFor(async () => { const b = await boxes(); return b.focused && b; }, { what: 'the keyboard on the last row' });
      assert.ok(Math.round(moved.lastTop) >= Math.round(moved.top) && Math.round(moved.lastBottom) <= Math.round(moved.bottom), `the last row is shown whole: ${JSON.stringify(moved)}`);
      await painted(app.driver, { what: 'the menu scrolled to its end' });
      shot('overlay-more-menu-short-window.png');
      key('Escape');
      await waitFor(() => js('return !document.querySelector("[role=menu]")'), { what: 'the menu closed' });
    } finally {
      resize(height);
      // The next case measures the window at its full height.
      await waitForSteady(() => js('return window.innerHeight > 560 ? window.innerHeight : null'), { forMs: 300, what: 'the window back at its height' });
    }
  });

  test('a toast over the page gets room beside it, and stays above the "More" menu opened while it shows', async () => {
    await shownPage('the page shown');
    const toastBox = () => js(`const t = document.querySelector("[data-testid=toasts] > [data-toast]"); if (!t) return null;
      const r = t.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height };`);
    await js('window.__KIVO_STORES__.toast("The plan was saved to notes/plan.md", "info", undefined, { duration: null })');
    const toast = await waitFor(toastBox, { what: 'the toast' });
    const rect = await surfaceRect();
    assert.ok(toast.x + toast.w > rect.x && toast.y + toast.h > rect.y && toast.y < rect.y + rect.h,
      `the toast lies over the page (${JSON.stringify(toast)} over ${JSON.stringify(rect)})`);
    // The page leaves room for it: the toast itself is drawn there, not the page's green, and the
    // page keeps showing beside it.
    const green = (p) => !!p && p[1] > 150 && p[0] < 80 && p[2] < 100;
    const pointsOf = (t) => [0.1, 0.3, 0.5, 0.7, 0.9].flatMap((fx) => [0.2, 0.5, 0.8].map((fy) => [Math.round(t.x + t.w * fx), Math.round(t.y + t.h * fy)]));
    // Every point is read from one picture of the screen, so a sample never mixes two frames;
    // the toast is measured again each time, in case the window was still settling its size.
    const state = async () => {
      const now = (await toastBox()) ?? toast;
      const points = pointsOf(now);
      const [ox, oy] = windowOrigin();
      const colours = pixelsAt(points.map(([x, y]) => [ox + x, oy + y]));
      return { visible: / visible$/.test(await pageTitle()), toastDrawn: colours.every((p) => !!p && !green(p)) };
    };
    // On a busy machine the page may take a while to make room: first the room is waited
    // for, then it has to hold.
    await waitFor(async () => { const v = await state(); return v.visible && v.toastDrawn; }, { what: 'the page showing beside the toast and leaving it in view' });
    const seen = await waitForSteady(state, { forMs: 1_500, what: 'the page beside the toast settled' });
    assert.deepEqual(seen, { visible: true, toastDrawn: true }, 'the page shows beside the toast and leaves it in view');
    await painted(app.driver, { what: 'the toast over the page' });
    shot('overlay-toast-over-page.png');

    // In a window short enough that the menu reaches down to the toast.
    const [width, height] = await js('return [window.innerWidth, window.innerHeight]');
    const resize = (h) => execFileSync('xdotool', ['search', '--name', '^kivo', 'windowsize', '%@', String(width), String(h)]);
    resize(560);
    try {
      await waitFor(() => js('return window.innerHeight <= 560'), { what: 'the smaller window' });
      const low = await waitFor(async () => { const t = await toastBox(); return t && t.y + t.h > 480 && t; }, { what: 'the toast at the new bottom' });
      pointAt(await centreOf('[data-browser-view] button[aria-label="More"]'), 1);
      await waitFor(() => js('return document.activeElement?.closest("[role=menu]") ? true : false'), { what: 'the More menu with the keyboard' });
      // The lowest row the menu shows, at a point it shares with the toast.
      const probe = await js(`const m = document.querySelector("[role=menu]"); const r = m.getBoundingClientRect();
        const t = arguments[0];
        const rows = [...m.querySelectorAll("[role^=menuitem]")].filter((e) => { const b = e.getBoundingClientRect(); return b.top < r.bottom - 4 && b.bottom > r.top; });
        const row = rows.at(-1).getBoundingClientRect();
        const x = Math.max(r.left, t.x) + 12, y = Math.min(row.bottom, r.bottom, t.y + t.h) - 4;
        const hit = document.elementFromPoint(x, y);
        return { x, y, inToast: x > t.x && x < t.x + t.w && y > t.y && y < t.y + t.h,
          menu: !!hit?.closest("[role=menu]"), toast: !!hit?.closest("[data-testid=toasts]") };`, low);
      assert.equal(probe.inToast, true, `the menu's lowest row lies over the toast: ${JSON.stringify(probe)}`);
      assert.deepEqual({ menu: probe.menu, toast: probe.toast }, { menu: false, toast: true }, `the toast is on top there: ${JSON.stringify(probe)}`);
      await painted(app.driver, { what: 'the toast over the menu' });
      shot('overlay-toast-over-more-menu.png');
      key('Escape');
      await waitFor(() => js('return !document.querySelector("[role=menu]")'), { what: 'the menu closed' });
    } finally {
      resize(height);
      await waitForSteady(() => js('return window.innerHeight > 560 ? window.innerHeight : null'), { forMs: 300, what: 'the window back at its height' });
      await js('const ui = window.__KIVO_STORES__.useUi.getState(); for (const t of ui.toasts) ui.dismissToast(t.id)');
    }
  });

  test('a notice runs out while the page holds the keyboard in the active window', async () => {
    await shownPage('the page shown');
    key('ctrl+l');
    await waitFor(addressFocused, { what: 'the keyboard in the window\'s own view' });
    await js('window.__KIVO_STORES__.toast("Copied the link", "info", undefined, { duration: 4000 })');
    await waitFor(() => js('return !!document.querySelector("[data-testid=toasts] [data-toast]")'), { what: 'the notice' });
    // The page takes the keyboard: the interface's document loses focus, the window stays active.
    const r = await surfaceRect();
    pointAt([r.x + r.w * 0.25, r.y + r.h * 0.3], 1);
    await waitFor(async () => !(await js('return document.hasFocus()')), { what: 'the keyboard in the page' });
    await waitFor(() => js('return !document.querySelector("[data-testid=toasts] [data-toast]")'), { what: 'the notice gone', timeoutMs: 30_000 });
    assert.equal(await js('return document.hasFocus()'), false, 'the page kept the keyboard while the notice ran out');
  });
});

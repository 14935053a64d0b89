// The tab column's previews in the real window: the header switches between page previews and a
// list (kept in the view's state); a tab without a picture shows its favicon and host, a blank
// one "New tab"; an agent's tab carries the agent's badge and, once the user takes it over,
// "yours"; after a restart a sleeping tab shows its saved picture, greyed.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFile, execFileSync } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { kivoEnv, kivoLink } from './lib/agents.mjs';
import { findFiles, freshHome, invokeOk, screenShot, startApp, waitFor } from './lib/harness.mjs';
import { openBrowserWindow } from './lib/browser-window.mjs';

const PAGES = {
  '/red': '<title>Red</title><body style="margin:0;background:#e53935;height:100vh"><h1 style="color:#fff;font:bold 64px sans-serif;margin:40px">Red page</h1></body>',
  '/blue': '<title>Blue</title><body style="margin:0;background:#1e63d6;height:100vh"></body>',
  '/agent': '<title>Agent page</title><body>agent</body>',
};

describe('the tab column\'s previews', { timeout: 170_000 }, () => {
  let app;
  let server;
  let port;
  let wm;
  const env = { KIVO_HEADLESS: '0' };
  // A visible window keeps its control folder in the data folder of its home.
  const home = freshHome();
  const controlDir = path.join(home.home, '.local', 'share', 'com.tarnwick.kivo', 'control');
  const url = (p) => `http://127.0.0.1:${port}${p}`;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const viewId = () => js('return document.querySelector("[data-browser-view]")?.dataset.browserView ?? null');
  const viewState = async () => js('return window.__KIVO_STAGE__.getState().views[arguments[0]].state', await viewId());
  const liveTab = (id) => js('return window.__KIVO_BROWSER__.useBrowser.getState().tabs[arguments[0]] ?? null', id);
  const preview = (id) => js(`const p = document.querySelector('[data-column-tab="' + arguments[0] + '"] [data-tab-preview]');
    if (!p) return null;
    const img = p.querySelector('[data-preview-thumb]');
    const r = p.getBoundingClientRect();
    return { text: p.textContent, host: p.querySelector('[data-preview-host]')?.textContent ?? null, idle: p.hasAttribute('data-preview-idle'), thumb: img ? img.className : null,
      holder: p.querySelector('[data-preview-holder]')?.textContent ?? null, ratio: Math.round((r.width / r.height) * 100) / 100 };`, id);
  const toggle = () => js('const b = document.querySelector("[data-browser-column] [data-column-mode]"); return b ? b.getAttribute("aria-label") : null');
  const shot = (name) => screenShot(app, name);
  const kivo = (args) => new Promise((resolve) => {
    execFile(kivoLink, args, { env: kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir } }), timeout: 60_000 }, (e, out, err) =>
      resolve({ code: e ? (e.code ?? 1) : 0, out, err }));
  });
  const openPage = async (p) => {
    const before = (await viewState())?.tabs.length ?? 0;
    if (before > 0) {
      await app.driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
      await waitFor(async () => (await viewState()).tabs.length === before + 1, { what: 'a new tab' });
    }
    await app.driver.actions().clear();
    const field = await app.driver.findElement({ css: '[data-browser-address]' });
    await field.click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
    await field.sendKeys(url(p), Key.ENTER);
    return waitFor(async () => {
      const st = await viewState();
      const t = st?.active ? await liveTab(st.active) : null;
      return t && t.url === url(p) && !t.loading ? t.id : null;
    }, { what: `page ${p}` });
  };
  const surfaceBox = () => js(`const r = document.querySelector("[data-browser-surface]").getBoundingClientRect();
    return [Math.round(window.screenX + r.left), Math.round(window.screenY + r.top), Math.round(r.width), Math.round(r.height)];`);

  before(async () => {
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true }));
    ({ app, port, server, wm } = await openBrowserWindow((p) => (p === '/red' && holdRed ? holdRed.then(() => PAGES[p]) : PAGES[p] ?? ''), { home }));
  });

  after(async () => {
    await app?.stop();
    server?.close();
    wm?.kill();
  });

  let red;
  let blue;
  let picture;
  let holdRed = null; // while set, the red page answers only once it is let go
  test('the column opens on previews: favicon and host for a live page, "New tab" for a blank one; the switch keeps the mode', async () => {
    red = await openPage('/red');
    // A picture of the page as it is on the screen, saved later as the tab's picture.
    const [x, y, w, h] = await surfaceBox();
    picture = path.join(app.home.dir, 'red.jpg');
    execFileSync('import', ['-window', 'root', '-crop', `${Math.min(w, 640)}x${Math.min(h, 400)}+${x}+${y}`, '+repage', '-quality', '80', picture]);
    blue = await openPage('/blue');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await viewState()).tabs.length === 3, { what: 'the blank tab' });
    const blank = (await viewState()).active;

    await (await app.driver.findElement({ css: '[data-browser-view] [aria-label="More"]' })).click();
    const item = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "Vertical tabs")]' }))[0], { what: 'the Vertical tabs item' });
    await item.click();
    await waitFor(async () => (await toggle()) === 'Show as a list', { what: 'the column in previews mode' });
    const r = await waitFor(() => preview(red), { what: 'the preview of the red tab' });
    assert.equal(r.thumb, null, 'this engine takes no pictures of live pages');
    assert.equal(r.host, `127.0.0.1:${port}`);
    assert.equal(r.idle, false);
    assert.equal(r.ratio, 1.6);
    assert.equal((await preview(blank)).text, 'New tab');
    // No thumbnail is asked for here, and the command answers none all the same.
    assert.equal(await invokeOk(app.driver, 'browser_thumbnail', { id: red, width: 320 }), null);

    await (await app.driver.findElement({ css: '[data-browser-column] [data-column-mode]' })).click();
    await waitFor(async () => (await viewState()).columnMode === 'list', { what: 'list mode in the view state' });
    assert.equal(await toggle(), 'Show page previews');
    assert.equal(await preview(red), null);
    // An item's tooltip is its title, address and (when shown) memory; its section names the session.
    assert.equal(await js('return document.querySelector(`[data-column-tab="${arguments[0]}"]`).title', red), `Red\n${url('/red')}`);
    // Pinning puts the tab under "Pinned", whose header leads with a pin.
    await app.driver.actions().contextClick(await app.driver.findElement({ css: `[data-column-tab="${red}"]` })).perform();
    const pin = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "Pin tab")]' }))[0], { what: 'the Pin tab item' });
    await pin.click();
    const header = await waitFor(() => js(`const h = document.querySelector('[data-column-section="pinned"] > div');
      return h && h.parentElement.querySelector('[data-column-tab="' + arguments[0] + '"]') ? { text: h.textContent, pin: !!h.querySelector('[data-pin-icon] svg'), title: h.title } : null;`, red), { what: 'the pinned section' });
    assert.deepEqual(header, { text: 'Pinned1', pin: true, title: 'Pinned tabs stay first and survive “Close other tabs”' });
    shot('column-list.png');
    await (await app.driver.findElement({ css: '[data-browser-column] [data-column-mode]' })).click();
    await waitFor(async () => (await viewState()).columnMode === 'previews', { what: 'previews mode in the view state' });
    await waitFor(() => preview(red), { what: 'the previews again' });
  });

  test('an agent\'s tab carries the agent\'s badge, and "yours" once the user takes it over', async () => {
    const out = await kivo(['browser.open', `url=${url('/agent')}`, 'session={"kind":"clean"}', '--json']);
    assert.equal(out.code, 0, out.err);
    const tab = JSON.parse(out.out).tab;
    const live = await waitFor(async () => { const t = await liveTab(tab); return t?.agent?.active ? t : null; }, { what: 'the agent\'s tab' });
    const p = await waitFor(async () => { const v = await preview(tab); return v?.holder ? v : null; }, { what: 'the agent badge' });
    assert.equal(p.holder, live.agent.by || 'Agent');
    shot('column-previews-agent.png');
    // The list shows the agent's mark instead.
    await (await app.driver.findElement({ css: '[data-browser-column] [data-column-mode]' })).click();
    await waitFor(() => js('return !!document.querySelector(\'[data-column-tab="\' + arguments[0] + \'"] [data-agent-mark]\')', tab), { what: 'the agent mark in the list' });
    await (await app.driver.findElement({ css: '[data-browser-column] [data-column-mode]' })).click();
    await waitFor(() => preview(tab), { what: 'the previews again' });

    await (await app.driver.findElement({ css: `[data-column-tab="${tab}"]` })).click();
    const takeOver = await waitFor(async () => (await app.driver.findElements({ xpath: `//*[@data-browser-agent-bar="${tab}"]//button[.="Take over"]` }))[0], { what: 'the agent bar' });
    await takeOver.click();
    await waitFor(async () => (await preview(tab))?.holder === 'yours', { what: 'the "yours" badge' });
    // Back to a page of the user's own before the restart; the agent's clean tab is not kept.
    await (await app.driver.findElement({ css: `[data-column-tab="${blue}"]` })).click();
    await waitFor(async () => (await viewState()).active === blue, { what: 'the blue tab active' });
  });

  test('after a restart a sleeping tab shows its saved picture, greyed and dimmed', async () => {
    const saved = () => findFiles(app.home.dir, `${red}.json`).filter((f) => path.basename(path.dirname(f)) === 'tabstate');
    await waitFor(() => saved().length > 0, { what: 'the red tab\'s state saved' });
    await app.terminate();
    const states = saved();
    assert.equal(states.length, 1, 'the red tab\'s saved state');
    fs.copyFileSync(picture, path.join(path.dirname(states[0]), `${red}.jpg`));
    app = await startApp({ env, home });
    await waitFor(() => js('return !!document.querySelector("[data-browser-column]") && !!window.__KIVO_BROWSER__'), { what: 'the column after the restart' });
    const p = await waitFor(async () => { const v = await preview(red); return v?.thumb ? v : null; }, { what: 'the saved picture', timeoutMs: 20_000 });
    assert.equal(p.idle, true);
    assert.match(p.thumb, /grayscale/);
    assert.match(p.thumb, /opacity-50/);
    assert.equal((await liveTab(red)).asleep, true);
    // The picture is the one saved: the back end answers the file's bytes.
    assert.equal(await invokeOk(app.driver, 'browser_tab_picture', { id: red }), fs.readFileSync(picture).toString('base64'));
    // An id that is not a tab id reads no file.
    assert.equal(await invokeOk(app.driver, 'browser_tab_picture', { id: '../red' }), null);
    shot('column-previews-restart.png');

    // Chosen, the sleeping tab wakes: until its page is back the view shows the saved picture, dimmed, under "Waking Red…".
    let release;
    holdRed = new Promise((r) => { release = r; });
    try {
      await (await app.driver.findElement({ css: `[data-column-tab="${red}"]` })).click();
      const held = await waitFor(() => js(`const p = document.querySelector("[data-browser-placeholder]");
        const img = p?.querySelector("[data-placeholder-picture]");
        return p && img ? { text: p.textContent, src: img.getAttribute("src"), cls: img.className } : null;`), { what: 'the waking placeholder' })
        .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await liveTab(red))} ${await js('return document.querySelector("[data-browser-placeholder]")?.outerHTML.slice(0, 300) ?? "no placeholder"')} ${await js('return JSON.stringify(window.__KIVO_BROWSER__.useBrowser.getState().waking)')}`); });
      assert.equal(held.text, 'Waking Red…');
      assert.equal(held.src, `data:image/jpeg;base64,${fs.readFileSync(picture).toString('base64')}`);
      assert.match(held.cls, /opacity-40/);
      shot('browser-waking-placeholder.png');
    } finally {
      release();
      holdRed = null;
    }
    await waitFor(async () => { const t = await liveTab(red); return t && !t.asleep && !t.loading && t.title === 'Red'; }, { what: 'the red tab awake' });
    await waitFor(() => js('return !document.querySelector("[data-browser-placeholder]")'), { what: 'the placeholder gone' });
  });
});

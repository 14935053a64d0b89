// What a Browser view's tabs and start page say in the real window: the start page's texts for
// a fresh user and, in a tab, its session; the strip's marks (none for a page behind the
// engine's own dialog, an agent working in a tab, the session badge of a tab from another
// session, narrow pinned tabs); and the tab column taking Up, Down, Home and End
// from the keyboard. One picture of the window with three tabs is saved to be looked at.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { kivoEnv, kivoLink } from './lib/agents.mjs';
import { freshHome, screenShot, waitFor } from './lib/harness.mjs';
import { openBrowserWindow, typeAddress as typeAddressIn } from './lib/browser-window.mjs';

const PAGES = {
  '/red': '<title>Red</title><body style="margin:0;background:#e53935;height:100vh"></body>',
  '/blue': '<title>Blue</title><body style="margin:0;background:#1e63d6;height:100vh"></body>',
  // The alert comes a while after the load, so that another tab can be shown meanwhile.
  '/alert': '<title>Asks</title><body>asks<script>setTimeout(() => { fetch("/asking"); alert("Are you there?"); }, 2500);</script></body>',
  '/agent': '<title>Agent page</title><body>agent</body>',
};

describe('tab marks, the start page and the tab column\'s keys', { timeout: 200_000 }, () => {
  let app;
  let server;
  let port;
  let wm;
  const home = freshHome();
  const controlDir = path.join(home.home, '.local', 'share', 'com.tarnwick.kivo', 'control');
  const url = (p) => `http://127.0.0.1:${port}${p}`;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const viewState = () => js('const v = document.querySelector("[data-browser-view]"); return window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state');
  const liveTab = (id) => js('return window.__KIVO_BROWSER__.useBrowser.getState().tabs[arguments[0]] ?? null', id);
  // The start page's texts, one per heading, paragraph and button, as written (not as styled).
  const startText = () => js('const s = document.querySelector("[data-browser-start]"); return s ? [...s.querySelectorAll("h2, p, button, [data-browser-start-session] div div")].map((e) => e.textContent.trim()).join("\\n") : null');
  const kivo = (args) => new Promise((resolve) => {
    execFile(kivoLink, args, { env: kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir } }), timeout: 60_000 }, (e, out, err) =>
      resolve({ code: e ? (e.code ?? 1) : 0, out, err }));
  });
  const newTab = async () => {
    const n = (await viewState())?.tabs?.length ?? 0;
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await viewState()).tabs.length === n + 1, { what: 'a new tab' });
  };
  const typeAddress = (p) => typeAddressIn(app, url(p));
  const marks = (id) => js(`const t = document.querySelector('[data-strip-tab="' + arguments[0] + '"]');
    if (!t) return null;
    const r = t.getBoundingClientRect();
    return { dialog: t.querySelector('[data-dialog-mark]')?.getAttribute('aria-label') ?? null, agent: t.querySelector('[data-agent-mark]')?.getAttribute('aria-label') ?? null,
      badge: t.querySelector('[data-session-badge]')?.dataset.sessionBadge ?? null, label: t.getAttribute('aria-label'), text: t.innerText.trim(), width: Math.round(r.width) };`, id);
  // The paths the pages asked for, in order.
  const asked = [];
  const clickTab = async (id) => (await app.driver.findElement({ css: `[data-strip-tab="${id}"]` })).click();

  before(async () => {
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true }));
    ({ app, port, server, wm } = await openBrowserWindow((p) => { asked.push(p); return PAGES[p] ?? ''; }, { home }));
  });

  after(async () => {
    await app?.stop();
    server?.close();
    wm?.kill();
  });

  let red;
  let asks;
  let blue;
  test('the start page reads as it should for a new user, and a new tab\'s start page names its session', async () => {
    const text = await waitFor(async () => {
      const t = await startText();
      return t && t.includes('Set up the browser') ? t : null;
    }, { what: 'the start page with the setup card' });
    for (const line of [
      'Search engine, profiles that keep test, work and agent sign-ins apart, and the default browser. About a minute.',
      'Dev servers on this machine',
      'Recently opened in kivo',
      'Links you open from terminals, files and pull requests show up here.',
      'Ctrl+L address · Ctrl+F find · Ctrl+Tab next tab · Ctrl+Shift+T reopen closed · Ctrl+Alt+I Web Inspector',
    ])
      assert.ok(text.includes(line), `the start page says "${line}":\n${text}`);
    // Nothing of the other screens' texts runs into it.
    assert.ok(!text.includes('— or an'), text);
    assert.equal(await js('return !!document.querySelector("[data-browser-start-session]")'), false, 'no session without a tab');
    // Without a tab the tab's own tools are there but cannot be used.
    assert.deepEqual(await js('return ["Back", "Reload", "Developer"].map((l) => document.querySelector(`[aria-label="Browser toolbar"] [aria-label="${l}"]`)?.disabled)'), [true, true, true]);
    // The page area shows the start page alone: nothing else of the window's text lies in it.
    const inArea = await js(`const s = document.querySelector("[data-browser-surface]").getBoundingClientRect();
      const w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT); const out = [];
      for (let n = w.nextNode(); n; n = w.nextNode()) {
        if (!n.textContent.trim() || n.parentElement.closest("[data-browser-surface]")) continue;
        const r = n.parentElement.getBoundingClientRect();
        const st = getComputedStyle(n.parentElement);
        if (st.visibility === "hidden" || st.display === "none" || r.width === 0) continue;
        if (r.left < s.right && r.right > s.left && r.top < s.bottom && r.bottom > s.top) out.push(n.textContent.trim());
      }
      return out;`);
    assert.deepEqual(inArea, [], 'texts over the page area');

    red = await typeAddress('/red');
    await newTab();
    const tabText = await waitFor(async () => {
      const t = await startText();
      return t && t.includes('Signed-in profile') ? t : null;
    }, { what: 'the session on the start page' });
    assert.ok(tabText.includes('Default\nSigned-in profile · cookies and storage kept'), tabText);
    assert.equal(await js('return document.querySelector("[data-browser-start-session] [data-session-badge]")?.dataset.sessionBadge'), 'profile');
  });

  test('a tab whose page waits behind the engine\'s own dialog carries no dialog mark; an agent\'s tab carries the agent\'s mark and its session\'s badge', async () => {
    asks = await typeAddress('/alert');
    blue = (await newTab(), await typeAddress('/blue'));
    // The engine shows the page's dialog itself and only the user answers it there: the tab
    // records no dialog for kivo to answer, so the strip marks none.
    await waitFor(() => asked.includes('/asking'), { what: 'the page asking', timeoutMs: 20_000 });
    const m = await marks(asks);
    assert.equal(m.dialog, null);
    assert.equal(m.agent, null);
    assert.equal(m.badge, null, 'a tab of the workspace\'s own profile has no badge');
    assert.equal((await liveTab(asks)).dialog ?? null, null);
    assert.equal((await marks(blue)).dialog, null);
    screenShot(app, 'browser-tab-marks.png');

    const out = await kivo(['browser.open', `url=${url('/agent')}`, 'session={"kind":"clean"}', '--json']);
    assert.equal(out.code, 0, out.err);
    const agentTab = JSON.parse(out.out).tab;
    const a = await waitFor(async () => { const x = await marks(agentTab); return x?.agent ? x : null; }, { what: 'the agent mark in the strip' });
    assert.equal(a.agent, 'An agent is using this tab');
    assert.equal(a.badge, 'clean', 'a clean tab in a profile workspace has the mask badge');
    assert.equal(a.dialog, null);
  });

  test('a pinned tab is a narrow item with its icon only, labelled as pinned', async () => {
    const el = await app.driver.findElement({ css: `[data-strip-tab="${red}"]` });
    await app.driver.actions().contextClick(el).perform();
    const pin = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "Pin tab")]' }))[0], { what: 'the Pin tab item' });
    await pin.click();
    const m = await waitFor(async () => { const x = await marks(red); return x?.label === 'Red (pinned)' ? x : null; }, { what: 'the pinned tab' });
    assert.ok(m.width >= 32 && m.width < 60, `a narrow item: ${m.width}px`);
    assert.ok(!m.text.includes('Red'), `no title on a pinned item: ${m.text}`);
    assert.equal((await viewState()).tabs[0].id, red);
  });

  test('the tab column takes Up, Down, Home and End: the tab reached is selected and has the keyboard', async () => {
    await (await app.driver.findElement({ css: '[data-browser-view] [aria-label="More"]' })).click();
    const item = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "Vertical tabs")]' }))[0], { what: 'the Vertical tabs item' });
    await item.click();
    await waitFor(() => js('return !!document.querySelector("[data-browser-column] [data-column-tab]")'), { what: 'the tab column' });
    // The column's order: pinned first, then each session's tabs.
    const order = await js('return [...document.querySelectorAll("[data-browser-column] [data-column-tab]")].map((e) => e.dataset.columnTab)');
    assert.equal(order.length, (await viewState()).tabs.length);
    assert.equal(order[0], red);
    await (await app.driver.findElement({ css: `[data-column-tab="${order[1]}"]` })).click();
    await waitFor(async () => (await viewState()).active === order[1], { what: 'the second tab selected' });
    const focused = () => js('return document.activeElement?.dataset?.columnTab ?? null');
    const press = async (key, want) => {
      await app.driver.actions().sendKeys(key).perform();
      await waitFor(async () => (await viewState()).active === want && (await focused()) === want, { what: `the tab after ${key}` });
    };
    await press(Key.ARROW_DOWN, order[2]);
    await press(Key.ARROW_UP, order[1]);
    await press(Key.END, order[order.length - 1]);
    await press(Key.ARROW_DOWN, order[order.length - 1]);
    await press(Key.HOME, order[0]);
    await press(Key.ARROW_UP, order[0]);
    await press(Key.ARROW_DOWN, order[1]);
    // Back to the strip for the picture.
    await (await app.driver.findElement({ css: '[data-browser-view] [aria-label="More"]' })).click();
    const again = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "Vertical tabs")]' }))[0], { what: 'the Vertical tabs item' });
    await again.click();
    await waitFor(() => js('return !document.querySelector("[data-browser-column]") && !!document.querySelector("[data-strip-tab]")'), { what: 'the strip again' });
    screenShot(app, 'browser-three-tabs.png');
  });
});

// What a Browser view's tabs show in the real window: the moon on the icon of a sleeping tab,
// and the button in a session's header of the tab column that clears the session's cookies and
// site data. A picture of the column is saved.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { invokeOk, screenShot, waitFor } from './lib/harness.mjs';
import { openBrowserWindow, typeAddress as typeAddressIn } from './lib/browser-window.mjs';

const PAGES = {
  '/red': '<title>Red</title><body style="margin:0;background:#e53935;height:100vh"></body>',
  '/blue': '<title>Blue</title><body style="margin:0;background:#1e63d6;height:100vh"></body>',
  '/story': '<title>Story</title><body><article><h1>Harbour works</h1><p>The committee met on Tuesday to discuss the harbour works, which have run late since spring.</p></article></body>',
  // A cookie the page reads on every load: "fresh" without it, "kept" with it.
  '/cookie': `<title>…</title><body><script>
    document.title = document.cookie.includes("k=1") ? "kept" : "fresh"; document.cookie = "k=1; max-age=3600; path=/";</script></body>`,
};

describe('sleeping tabs and clearing a session from the tab column', { timeout: 200_000 }, () => {
  let app;
  let server;
  let port;
  let wm;
  const url = (p) => `http://127.0.0.1:${port}${p}`;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const viewState = () => js('const v = document.querySelector("[data-browser-view]"); return window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state');
  const liveTab = (id) => js('return window.__KIVO_BROWSER__.useBrowser.getState().tabs[arguments[0]] ?? null', id);
  const newTab = async () => {
    const n = (await viewState())?.tabs?.length ?? 0;
    await (await waitFor(async () => (await app.driver.findElements({ css: '[data-browser-view] [aria-label="New tab"]' }))[0], { what: 'the New tab button' })).click();
    await waitFor(async () => (await viewState()).tabs.length === n + 1, { what: 'a new tab' });
  };
  const typeAddress = (p) => typeAddressIn(app, url(p));
  const menuItem = (text) => waitFor(async () => (await app.driver.findElements({ xpath: `//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "${text}")]` }))[0], { what: `the ${text} item` });

  before(async () => {
    ({ app, port, server, wm } = await openBrowserWindow((p) => PAGES[p] ?? '', {}));
  });

  after(async () => {
    await app?.stop();
    server?.close();
    wm?.kill();
  });

  test('a sleeping tab\'s icon is greyed with a moon labelled "Sleeping", in the strip and in the column', async () => {
    const first = await typeAddress('/red');
    await newTab();
    const blue = await typeAddress('/blue');
    await invokeOk(app.driver, 'browser_tab_sleep', { id: first });
    await waitFor(async () => (await liveTab(first))?.asleep, { what: 'the tab asleep' });
    const moon = (css) => js(`const t = document.querySelector(arguments[0]);
      const m = t?.querySelector('[data-tab-asleep] [role=img]');
      return t ? { moon: m?.getAttribute('aria-label') ?? null, spinner: !!t.querySelector('.animate-spin') } : null;`, css);
    const strip = await waitFor(async () => { const x = await moon(`[data-strip-tab="${first}"]`); return x?.moon ? x : null; }, { what: 'the moon in the strip' });
    assert.deepEqual(strip, { moon: 'Sleeping', spinner: false });
    assert.equal((await moon(`[data-strip-tab="${blue}"]`)).moon, null, 'an awake tab has no moon');

    await (await app.driver.findElement({ css: '[data-browser-view] [aria-label="More"]' })).click();
    await (await menuItem('Vertical tabs')).click();
    const column = await waitFor(async () => { const x = await moon(`[data-column-tab="${first}"]`); return x?.moon ? x : null; }, { what: 'the moon in the column' });
    assert.equal(column.moon, 'Sleeping');
    assert.equal((await moon(`[data-column-tab="${blue}"]`)).moon, null);
  });

  test('a session\'s header in the tab column offers "Clear site data of …" on hover, which clears its cookies and reloads its tabs', async () => {
    const cookie = await typeAddress('/cookie');
    assert.equal((await liveTab(cookie)).title, 'fresh');
    await invokeOk(app.driver, 'browser_go', { id: cookie, what: 'reload' });
    await waitFor(async () => (await liveTab(cookie))?.title === 'kept', { what: 'the cookie kept over a reload' });

    const header = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@data-browser-column]//*[@data-column-section][.//*[@data-column-tab]]/div[1]' }))[0],
      { what: 'the session header in the column' });
    const button = () => js(`const b = document.querySelector('[data-browser-column] [aria-label^="Clear site data of "]');
      return b ? { label: b.getAttribute('aria-label'), title: b.title, shown: b.getBoundingClientRect().width > 0 && getComputedStyle(b).opacity !== '0' } : null;`);
    assert.equal((await button()).shown, false, 'the button shows on hover only');
    await app.driver.actions().move({ origin: header }).perform();
    const b = await waitFor(async () => { const x = await button(); return x?.shown ? x : null; }, { what: 'the button on hover' });
    assert.deepEqual(b, { label: 'Clear site data of Default', title: 'Clear cookies & site data of this session', shown: true });
    const count = await js('const h = arguments[0]; return [...h.querySelectorAll("span")].filter((s) => /^\\d+$/.test(s.textContent) && s.getBoundingClientRect().width > 0).length', header);
    assert.equal(count, 0, 'the count hides while the button shows');
    screenShot(app, 'browser-column-sleeping-clear.png');
    await (await app.driver.findElement({ css: '[data-browser-column] [aria-label="Clear site data of Default"]' })).click();
    const clear = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@role="dialog"][contains(., "Clear cookies & site data of “Default”?")]//button[normalize-space()="Clear"]' }))[0], { what: 'the confirmation' });
    assert.ok((await js('return [...document.querySelectorAll("[role=dialog]")].map((d) => d.textContent).join("|")')).includes(
      'Signs out of every site in “Default” and deletes its cookies, local storage, IndexedDB, cache and site permissions. Its open tabs reload.'));
    await clear.click();
    await waitFor(async () => (await liveTab(cookie))?.title === 'fresh', { what: 'the tab reloaded without its cookie' });
    // The toast names the session and how many of its tabs reloaded.
    const done = await waitFor(() => js('return [...document.querySelectorAll("[data-toast=success] .break-words")].map((t) => t.textContent).find((t) => t.startsWith("Cleared ")) ?? null'), { what: 'the cleared toast' });
    const m = /^Cleared “Default”(?: — (\d+) (tabs?) reloaded)?$/.exec(done);
    assert.ok(m, done);
    if (m[1]) assert.equal(m[2], m[1] === '1' ? 'tab' : 'tabs', done);
  });

  test('the source, save and reader commands wake a sleeping tab and read its page', async () => {
    await newTab();
    const story = await typeAddress('/story');
    await newTab();
    await typeAddress('/blue');
    const asleep = async () => {
      await invokeOk(app.driver, 'browser_tab_sleep', { id: story });
      await waitFor(async () => (await liveTab(story))?.asleep, { what: 'the story tab asleep' });
    };
    await asleep();
    const source = await invokeOk(app.driver, 'browser_tab_source', { id: story });
    assert.ok(source.text.includes('Harbour works'), JSON.stringify(source));
    await asleep();
    const article = await invokeOk(app.driver, 'browser_tab_reader', { id: story });
    assert.match(article.text, /harbour works, which have run late/);
    await asleep();
    const saved = await invokeOk(app.driver, 'browser_tab_save', { id: story, format: 'html' });
    assert.equal(saved.name, 'Story.html');
    assert.ok(!(await liveTab(story)).asleep);
  });
});

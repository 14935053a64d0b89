// A tab that drops out of its Browser view without anyone closing it is not lost: after the
// settle time it sleeps and waits in a hidden Browser view, still open in the back end.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { startApp, waitFor } from './lib/harness.mjs';
import { startPageServer } from './lib/pages.mjs';

const page = (title) => `<!doctype html><html><head><title>${title}</title></head><body><h1>${title}</h1></body></html>`;

describe('the orphan shelter in the real window', { timeout: 110_000 }, () => {
  let app;
  let pages;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const tabs = () => js('return Object.values(window.__KIVO_BROWSER__.useBrowser.getState().tabs).map((t) => ({ id: t.id, title: t.title, asleep: t.asleep, loading: t.loading }))');
  const views = () => js('const s = window.__KIVO_STAGE__.getState(); return Object.values(s.views).filter((v) => v.app === "browser").map((v) => ({ id: v.id, hidden: v.hiddenAt !== undefined, tabs: (v.state.tabs ?? []).map((t) => t.id), active: v.state.active ?? null }))');
  const backEnd = () => js('return window.__KIVO_INTERNALS__.invoke("browser_state", {}).then((s) => s.tabs.map((t) => t.id))');

  before(async () => {
    pages = await startPageServer({ '/one.html': page('One'), '/two.html': page('Two') });
    app = await startApp();
    const dock = await waitFor(async () => (await app.driver.findElements({ css: '[data-dock] [data-app="browser"]' }))[0], { what: 'the dock button' });
    await dock.click();
    for (const [n, name] of [[1, 'one'], [2, 'two']]) {
      const field = await waitFor(async () => (await app.driver.findElements({ css: '[data-browser-address]' }))[0], { what: 'the address bar' });
      if (n === 2) await app.driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
      await field.click();
      await field.sendKeys(`127.0.0.1:${pages.port}/${name}.html`, Key.ENTER);
      await waitFor(async () => ((await tabs()).some((t) => t.title === (n === 1 ? 'One' : 'Two') && !t.loading) ? true : null), { what: `page ${name} loaded` });
    }
  });

  after(async () => {
    await app?.stop();
    pages?.close();
  });

  test('a tab its view no longer lists sleeps in a hidden Browser view, not closed', async () => {
    const [view] = await views();
    assert.equal(view.tabs.length, 2, JSON.stringify(await views()));
    const one = (await tabs()).find((t) => t.title === 'One').id;
    // The view lets go of the tab without closing it (its list is rewritten without it).
    await js('const s = window.__KIVO_STAGE__.getState(); const v = s.views[arguments[0]]; s.setViewState(v.id, { tabs: v.state.tabs.filter((t) => t.id !== arguments[1]) })', view.id, one);
    const shelter = await waitFor(async () => (await views()).find((v) => v.id !== view.id && v.tabs.includes(one)) ?? null, { what: 'the tab in the shelter' });
    assert.equal(shelter.hidden, true);
    assert.equal(shelter.active, null);
    await waitFor(async () => ((await tabs()).find((t) => t.id === one)?.asleep ? true : null), { what: 'the sheltered tab asleep' });
    assert.ok((await backEnd()).includes(one), 'the tab is still open');
    // The view that let it go keeps its own tab and its selection.
    assert.deepEqual((await views()).find((v) => v.id === view.id).tabs, view.tabs.filter((t) => t !== one));
  });
});

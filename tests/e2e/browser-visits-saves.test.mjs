// Visits and saved tab records in the real application: the page a tab shows, typed again,
// is a new, typed visit; a duplicated, restored or reused tab's first page is no visit either; a
// tab's saves write its description and nothing of the engine's history; a page's own icon
// over plain http, the best of those it names, is the tab's icon.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { findFiles, invokeOk, sleep, startApp, waitFor } from './lib/harness.mjs';
import { openListedTab } from './lib/browser-window.mjs';
import { startPageServer } from './lib/pages.mjs';

describe('visits and saved tab records', { timeout: 120_000 }, () => {
  let app;
  let pages;
  const url = (name) => `http://127.0.0.1:${pages.port}/${name}.html`;
  const tabOf = async (id) => (await invokeOk(app.driver, 'browser_state')).tabs.find((t) => t.id === id);
  const loaded = (id, title) => waitFor(async () => {
    const t = await tabOf(id);
    return t && !t.loading && t.title === title ? t : null;
  }, { what: `the page ${title}` });
  const fetched = (name) => pages.paths().filter((p) => p === `/${name}.html`).length;
  // The entry's totals, as each of its rows carries them; none without a visit.
  const entry = async (address) => {
    const rows = (await invokeOk(app.driver, 'browser_history', { query: {} })).visits.filter((v) => v.url === address);
    return rows.length ? { visits: rows[0].visits, typed: rows[0].typed } : null;
  };

  before(async () => {
    pages = await startPageServer({ '*': (req) => {
      const name = req.url.replace(/^\/|\.html$/g, '');
      const at = `http://127.0.0.1:${pages.port}`;
      const icon = {
        iconed: `<link rel="icon" href="${at}/own-icon.png">`,
        // A picture of 32 pixels beside an SVG one, which counts 64 only when its address ends in ".svg".
        'svg-icon': `<link rel="icon" sizes="32x32" href="${at}/i32.png"><link rel="icon" href="${at}/i.svg">`,
        'svg-query': `<link rel="icon" href="${at}/i.svg?v=2"><link rel="icon" sizes="32x32" href="${at}/i32.png">`,
        'svg-fragment': `<link rel="icon" href="${at}/i.svg#mark"><link rel="icon" sizes="32x32" href="${at}/i32.png">`,
      }[name] ?? '';
      return `<title>${name}</title>${icon}<p>${name}</p>`;
    } });
    app = await startApp();
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
  });

  after(async () => {
    await app?.stop();
    pages?.close();
  });

  test('the shown address typed again is a typed visit, a duplicate\'s first page is none, and saves write the description only', async () => {
    const { id } = await openListedTab(app.driver, { url: url('a') });
    await loaded(id, 'a');
    await waitFor(async () => (await entry(url('a')))?.visits === 1 || null, { what: 'the first visit of a' });

    // The address of the page shown, typed again: the page loads again, and that is a new,
    // typed visit.
    await invokeOk(app.driver, 'browser_navigate', { id, input: url('a') });
    await waitFor(() => fetched('a') === 2 || null, { what: 'a fetched again' });
    await loaded(id, 'a');
    await waitFor(async () => (await entry(url('a')))?.visits === 2 || null, { what: 'the typed visit of a' });
    assert.deepEqual(await entry(url('a')), { visits: 2, typed: 1 });

    // Another address typed: one typed visit.
    await invokeOk(app.driver, 'browser_navigate', { id, input: url('b') });
    await loaded(id, 'b');
    await waitFor(async () => (await entry(url('b')))?.visits === 1 || null, { what: 'the visit of b' });
    assert.deepEqual(await entry(url('b')), { visits: 1, typed: 1 });

    // A duplicate shows the page its source visited: its first load is no visit. The source's
    // view is not asked for its back and forward list and nothing of it was kept, so the copy
    // has no page to go back to; its next page is a visit.
    const copy = await openListedTab(app.driver, { url: url('b'), duplicateOf: id });
    const shown = await loaded(copy.id, 'b');
    assert.equal((await tabOf(id)).canGoBack, true, 'the source goes back to a');
    assert.equal(shown.canGoBack, false, 'the duplicate starts without history');
    await sleep(1500);
    assert.deepEqual(await entry(url('b')), { visits: 1, typed: 1 }, 'the duplicate\'s first page is no visit');
    await invokeOk(app.driver, 'browser_navigate', { id: copy.id, input: url('a') });
    await loaded(copy.id, 'a');
    await waitFor(async () => (await entry(url('a')))?.visits === 3 || null, { what: 'the duplicate\'s next visit' });

    // Closed, each tab leaves its description; the engine's history is not asked for.
    for (const tab of [id, copy.id]) await invokeOk(app.driver, 'browser_tab_close', { id: tab });
    const saved = (tab, ext) => findFiles(app.home.dir, `${tab}.${ext}`).filter((f) => path.basename(path.dirname(f)) === 'tabstate');
    for (const tab of [id, copy.id]) {
      const [meta] = await waitFor(() => {
        const found = saved(tab, 'json');
        return found.length && JSON.parse(fs.readFileSync(found[0], 'utf8')).closedAt ? found : null;
      }, { what: `the closed record of ${tab}` });
      assert.equal(JSON.parse(fs.readFileSync(meta, 'utf8')).url, url(tab === id ? 'b' : 'a'));
      assert.deepEqual(saved(tab, 'state'), [], `no session state is saved for ${tab}`);
    }
  });

  test('a restored tab and one opened under a given id record no visit of their first page', async () => {
    const { id } = await openListedTab(app.driver, { url: url('r') });
    await loaded(id, 'r');
    await waitFor(async () => (await entry(url('r')))?.visits === 1 || null, { what: 'the first visit of r' });
    await invokeOk(app.driver, 'browser_tab_close', { id });
    await waitFor(() => findFiles(app.home.dir, `${id}.json`).some((f) => JSON.parse(fs.readFileSync(f, 'utf8')).closedAt) || null,
      { what: 'the closed record' });
    // Each first load shows a page whose visit is in the history, or stands for one that was
    // (an id that names no tab is taken up all the same); the page after it is a visit.
    const cases = [
      { name: 'restored', args: { url: url('r'), restoreFrom: id }, page: 'r', visits: 1, next: 'r2' },
      { name: 'under an id of no tab', args: { url: url('u'), reuseId: 'bt0123456789abcd' }, page: 'u', visits: null, next: 'u2' },
    ];
    for (const c of cases) {
      const tab = await openListedTab(app.driver, c.args);
      await loaded(tab.id, c.page);
      await sleep(1500);
      assert.equal((await entry(url(c.page)))?.visits ?? null, c.visits, c.name);
      await invokeOk(app.driver, 'browser_navigate', { id: tab.id, input: url(c.next) });
      await loaded(tab.id, c.next);
      await waitFor(async () => (await entry(url(c.next)))?.visits === 1 || null, { what: `the next visit, ${c.name}` });
      await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
    }
  });

  test('a page\'s own icon over plain http is its tab\'s icon', async () => {
    // An address the engine makes no picture of (the server answers every path with a page),
    // so the page's own address is what the tab keeps.
    const icon = `http://127.0.0.1:${pages.port}/own-icon.png`;
    const { id } = await openListedTab(app.driver, { url: url('iconed') });
    await loaded(id, 'iconed');
    await waitFor(async () => (await tabOf(id))?.favicon === icon || null, { what: 'the page\'s icon on the tab' });
    await invokeOk(app.driver, 'browser_tab_close', { id });
    // The best of the page's icons is the one reported.
    for (const [name, best] of [['svg-icon', 'i.svg'], ['svg-query', 'i32.png'], ['svg-fragment', 'i32.png']]) {
      const tab = await openListedTab(app.driver, { url: url(name) });
      await loaded(tab.id, name);
      const want = `http://127.0.0.1:${pages.port}/${best}`;
      await waitFor(async () => (await tabOf(tab.id))?.favicon === want || null, { what: `the icon of ${name}` });
      await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
    }
  });

  test('a closed tab is listed pinned exactly when it was pinned, whatever place its closer gave', async () => {
    const closedRecord = async (tab) => waitFor(() => {
      const found = findFiles(app.home.dir, `${tab}.json`).filter((f) => path.basename(path.dirname(f)) === 'tabstate');
      const meta = found.length ? JSON.parse(fs.readFileSync(found[0], 'utf8')) : null;
      return meta?.closedAt ? meta : null;
    }, { what: `the closed record of ${tab}` });
    const cases = [
      { name: 'pinned, closed without a place', pin: true, place: null },
      { name: 'pinned, closed with a place saying unpinned', pin: true, place: { pinned: false, index: 0 } },
      { name: 'unpinned, closed with a place saying pinned', pin: false, place: { pinned: true, index: 2 } },
      { name: 'unpinned, closed without a place', pin: false, place: null },
    ];
    for (const c of cases) {
      const { id } = await openListedTab(app.driver, { url: url('p') });
      await loaded(id, 'p');
      if (c.pin) {
        await invokeOk(app.driver, 'browser_tab_pin', { id, on: true });
        assert.equal((await tabOf(id)).pinned, true, c.name);
      }
      await invokeOk(app.driver, 'browser_tab_close', { id, place: c.place });
      const meta = await closedRecord(id);
      assert.equal(meta.pinned === true, c.pin, c.name);
      // The rest of the place is still the closer's.
      if (c.place) assert.equal(meta.index ?? null, c.place.index, c.name);
    }
  });
});

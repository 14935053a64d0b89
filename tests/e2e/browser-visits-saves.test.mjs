// Visits and saved tab records in the real application: the page a tab shows, typed again,
// is no second visit; a duplicate's first page is a visit of its own; a tab's saves write its
// description and nothing of the engine's history.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { findFiles, invokeOk, sleep, startApp, waitFor } from './lib/harness.mjs';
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
      return `<title>${name}</title><p>${name}</p>`;
    } });
    app = await startApp();
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
  });

  after(async () => {
    await app?.stop();
    pages?.close();
  });

  test('a typed reload is no second visit, a duplicate visits its page, and saves write the description only', async () => {
    const { id } = await invokeOk(app.driver, 'browser_tab_open', { args: { url: url('a') } });
    await loaded(id, 'a');
    await waitFor(async () => (await entry(url('a')))?.visits === 1 || null, { what: 'the first visit of a' });

    // The address of the page shown, typed again: the page loads again, and that is no visit.
    await invokeOk(app.driver, 'browser_navigate', { id, input: url('a') });
    await waitFor(() => fetched('a') === 2 || null, { what: 'a fetched again' });
    await loaded(id, 'a');
    await sleep(1500);
    assert.deepEqual(await entry(url('a')), { visits: 1, typed: 0 });

    // Another address typed: one typed visit.
    await invokeOk(app.driver, 'browser_navigate', { id, input: url('b') });
    await loaded(id, 'b');
    await waitFor(async () => (await entry(url('b')))?.visits === 1 || null, { what: 'the visit of b' });
    assert.deepEqual(await entry(url('b')), { visits: 1, typed: 1 });

    // A duplicate starts with no visit behind it: its first page is one. It keeps the source's
    // back and forward list.
    const copy = await invokeOk(app.driver, 'browser_tab_open', { args: { url: url('b'), duplicateOf: id } });
    const shown = await loaded(copy.id, 'b');
    assert.equal(shown.canGoBack, true, 'the duplicate has its source\'s history');
    await waitFor(async () => (await entry(url('b')))?.visits === 2 || null, { what: 'the duplicate\'s visit of b' });

    // Closed, each tab leaves its description; the engine's history is not asked for.
    for (const tab of [id, copy.id]) await invokeOk(app.driver, 'browser_tab_close', { id: tab });
    const saved = (tab, ext) => findFiles(app.home.dir, `${tab}.${ext}`).filter((f) => path.basename(path.dirname(f)) === 'tabstate');
    for (const tab of [id, copy.id]) {
      const [meta] = await waitFor(() => {
        const found = saved(tab, 'json');
        return found.length && JSON.parse(fs.readFileSync(found[0], 'utf8')).closedAt ? found : null;
      }, { what: `the closed record of ${tab}` });
      assert.equal(JSON.parse(fs.readFileSync(meta, 'utf8')).url, url('b'));
      assert.deepEqual(saved(tab, 'state'), [], `no session state is saved for ${tab}`);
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
      const { id } = await invokeOk(app.driver, 'browser_tab_open', { args: { url: url('p') } });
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

// A tab of the window that no Browser view ever takes is closed once the settle time has passed:
// nothing would ever show it or close it otherwise. A tab a view lists stays open, and so does
// an agent's tab in no view, which waits for a Browser view and joins the first one there is.
// A tab that waited for its place only at its opening counts its settle time afresh once its
// view is closed.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { invokeOk, sleep, startApp, waitFor } from './lib/harness.mjs';
import { openListedTab } from './lib/browser-window.mjs';
import { startPageServer } from './lib/pages.mjs';

const SETTLE_MS = 2500;

describe('tabs no Browser view takes, in the real window', { timeout: 120_000 }, () => {
  let app;
  let pages;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const open = (args) => invokeOk(app.driver, 'browser_tab_open', { args });
  const live = async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.map((t) => t.id);
  const listed = () => js(`return Object.values(window.__KIVO_STAGE__.getState().views).filter((v) => v.app === "browser")
    .flatMap((v) => (v.state?.tabs ?? []).map((t) => t.id))`);
  const closedList = () => js('return window.__KIVO_BROWSER__.useBrowser.getState().closed.map((e) => ({ id: e.id, viewId: e.viewId, url: e.url, title: e.title }))');
  const loaded = (id, title) => waitFor(async () => ((await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === id && !t.loading && t.title === title) ? true : null),
    { what: `${title} loaded` });
  // Waits for each tab to leave the back end and answers when each went, in ms from `since`.
  const gone = async (ids, since) => {
    const at = new Map();
    await waitFor(async () => {
      const now = await live();
      for (const id of ids) if (!at.has(id) && !now.includes(id)) at.set(id, Date.now() - since);
      return at.size === ids.length ? true : null;
    }, { what: 'the unplaced tabs closed', timeoutMs: 15_000 });
    return ids.map((id) => at.get(id));
  };

  before(async () => {
    pages = await startPageServer({ '*': (req) => `<title>${req.url.slice(1)}</title><body>${req.url}</body>` });
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    // The window's browser runs from the start, with no Browser view on screen.
    await waitFor(() => js('return "__KIVO_BROWSER__" in window'), { what: 'the browser background' });
  });

  after(async () => {
    await app?.stop();
    pages?.close();
  });

  test('with no Browser view: the user\'s unplaced tabs close after the settle time, an agent\'s stays', async () => {
    const since = Date.now();
    const page = await open({ url: pages.url('/lost') });
    const blank = await open({ url: 'about:blank' });
    const agent = await open({ url: pages.url('/agents'), openedBy: 'agent' });
    await loaded(page.id, 'lost');
    const [pageAt, blankAt] = await gone([page.id, blank.id], since);
    for (const at of [pageAt, blankAt]) assert.ok(at >= SETTLE_MS, `closed after ${at} ms, before the settle time`);
    // Closed as the user's closes are: the page is in the window's closed list, from no view;
    // a blank tab has nothing to reopen and is left out.
    const closed = await closedList();
    assert.deepEqual(closed.filter((e) => [page.id, blank.id].includes(e.id)), [{ id: page.id, viewId: '', url: pages.url('/lost'), title: 'lost' }]);
    // Well past the settle time of the others too.
    await sleep(1000);
    assert.ok((await live()).includes(agent.id), 'the agent\'s tab stays open');
    assert.ok(!(await listed()).includes(agent.id), 'no Browser view was made for the agent\'s tab');
  });

  test('a Browser view that opens takes the agent\'s tab; a tab it lists stays, an unplaced one beside it closes', async () => {
    const agent = (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.openedBy === 'agent');
    assert.ok(agent, 'the agent\'s tab of the first test');
    await js('window.__KIVO_STAGE__.getState().openApp("browser")');
    await waitFor(() => js('return !!document.querySelector("[data-browser-view]")'), { what: 'the Browser view' });
    await waitFor(async () => ((await listed()).includes(agent.id) ? true : null), { what: 'the agent\'s tab in a Browser view' });
    const since = Date.now();
    const page = await open({ url: pages.url('/stray') });
    const placed = await openListedTab(app.driver, { url: pages.url('/placed') });
    const [at] = await gone([page.id], since);
    assert.ok(at >= SETTLE_MS, `closed after ${at} ms, before the settle time`);
    await sleep(1000);
    const now = await live();
    for (const id of [agent.id, placed.id]) assert.ok(now.includes(id), `${id} stays open`);
    // Left where it was put, awake: not taken for a tab that lost its place.
    const shown = await js(`const v = document.querySelector("[data-browser-view]").dataset.browserView;
      return window.__KIVO_STAGE__.getState().views[v].state.tabs.map((t) => t.id)`);
    assert.ok(shown.includes(placed.id), JSON.stringify(shown));
    assert.equal((await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === placed.id).asleep ?? false, false);
  });

  test('a tab that had its place from the start, in a view the user closes, closes a full settle time after the view', async () => {
    const view = await js('return document.querySelector("[data-browser-view]").dataset.browserView');
    const tab = await openListedTab(app.driver, { url: pages.url('/late') });
    await loaded(tab.id, 'late');
    // The view goes while the tab's first settle time (from its opening) is not over yet.
    await sleep(1200);
    const since = Date.now();
    await js('window.__KIVO_STAGE__.getState().closeViewByUser(arguments[0])', view);
    const [at] = await gone([tab.id], since);
    assert.ok(at >= SETTLE_MS, `closed ${at} ms after its view, before the settle time`);
    const closed = (await closedList()).find((e) => e.id === tab.id);
    assert.deepEqual(closed, { id: tab.id, viewId: view, url: pages.url('/late'), title: 'late' });
  });
});

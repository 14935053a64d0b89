// A view moved into a window of its own, in the real application: the new window shows it in
// place of its own first view, focused, and the window it left lets it go without closing
// anything else (a hidden untouched view of the same app stays). A Browser view's tabs go on
// living when the view moves; a Browser view the user closes closes its tabs.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { invokeOk, settle, sleep, startApp, waitFor } from './lib/harness.mjs';
import { startPageServer } from './lib/pages.mjs';

// The browser's settle time for tabs that left every Browser view of the window.
const SETTLE_MS = 2500;

const leaves = (node) => (node.kind === 'view' ? [node.view] : node.children.flatMap(leaves));

describe('detaching a view', { timeout: 180_000 }, () => {
  let app;
  let pages;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    app = await startApp();
    await waitFor(() => js('const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState(); return !!s && s.current !== null && !!window.__KIVO_STAGE__'),
      { what: 'the window to show a workspace' });
    // The new window learns the workspace its view belongs to from this window's saved pointer.
    await waitFor(async () => (await invokeOk(app.driver, 'ws_load')).session.windows.main?.workspace, { what: 'the window session saved' });
  });
  after(async () => {
    await app?.stop();
    pages?.close();
  });

  test('the new window shows the view alone, and the window it left keeps its other views', async () => {
    const { untouched, moved } = await js(`const st = () => window.__KIVO_STAGE__.getState();
      const untouched = st().addHiddenView("files", { hiddenAt: 1 });
      const moved = st().addView("files", { state: { byRoot: {}, note: "moved" } });
      return { untouched, moved };`);
    assert.ok(untouched && moved, 'a hidden and a stage files view');
    const label = await settle(app.driver, '(id) => window.__KIVO_WORKSPACES__.detachView(id)', moved);
    assert.ok(label, 'the detach opened a window');
    await waitFor(async () => (await invokeOk(app.driver, 'ws_presence'))[label]?.satellite === true, { what: 'the satellite window' });

    const here = await js('return Object.keys(window.__KIVO_STAGE__.getState().views);');
    assert.ok(!here.includes(moved), 'the moved view left this window');
    assert.ok(here.includes(untouched), 'the hidden untouched files view is still here');

    const entry = await waitFor(async () => {
      const e = (await invokeOk(app.driver, 'ws_load')).session.windows[label];
      return e?.stage?.views?.some((v) => v.app === 'files') ? e : null;
    }, { what: 'the satellite to save its view' });
    const files = entry.stage.views.find((v) => v.app === 'files');
    assert.equal(files.state.note, 'moved');
    assert.deepEqual(leaves(entry.stage.tree), [files.id], 'the view took the place of the window\'s first view');
    assert.equal(entry.stage.focused, files.id);
  });

  test('a view detached from the side panel goes without the panel hiding it, which would close an untouched view of its app', async () => {
    const { untouched, moved } = await js(`const st = () => window.__KIVO_STAGE__.getState();
      const untouched = st().addHiddenView("files", { hiddenAt: 2 });
      const moved = st().addPanelView("files", { state: { byRoot: {}, note: "from the panel" } });
      return { untouched, moved };`);
    assert.equal(await js('return window.__KIVO_STAGE__.getState().panel'), moved);
    const label = await settle(app.driver, '(id) => window.__KIVO_WORKSPACES__.detachView(id)', moved);
    assert.ok(label, 'the detach opened a window');
    await waitFor(async () => (await invokeOk(app.driver, 'ws_presence'))[label]?.satellite === true, { what: 'the second satellite window' });
    const here = await js('const s = window.__KIVO_STAGE__.getState(); return { ids: Object.keys(s.views), panel: s.panel };');
    assert.ok(!here.ids.includes(moved), 'the moved view left this window');
    assert.equal(here.panel, null);
    assert.ok(here.ids.includes(untouched), 'the hidden untouched files view is still here');
    const entry = await waitFor(async () => {
      const e = (await invokeOk(app.driver, 'ws_load')).session.windows[label];
      return e?.stage?.views?.some((v) => v.app === 'files') ? e : null;
    }, { what: 'the second satellite to save its view' });
    assert.equal(entry.stage.views.find((v) => v.app === 'files').state.note, 'from the panel');
  });

  test('a Browser view moved away keeps its tabs open, while one the user closes closes its tabs into the closed list', async () => {
    pages = await startPageServer({ '*': (req) => `<title>${req.url.slice(1)}</title><body>${req.url}</body>` });
    const { moving, closing } = await js(`const st = () => window.__KIVO_STAGE__.getState();
      const moving = st().addView("browser", { state: { tabs: [], active: null } });
      const closing = st().addView("browser", { state: { tabs: [], active: null } });
      return { moving, closing };`);
    assert.ok(moving && closing, 'two Browser views');
    // Opens a tab with the back end and lists it in the view in the same turn, as the view does.
    const openIn = async (view, path) => {
      const r = await app.driver.executeAsyncScript(`const [view, url, done] = arguments;
        window.__KIVO_INTERNALS__.invoke('browser_tab_open', { args: { url } }).then((tab) => {
          const st = window.__KIVO_STAGE__.getState();
          const tabs = [...(st.views[view].state?.tabs ?? []), { id: tab.id, url: tab.url, title: tab.title, session: tab.session }];
          st.setViewState(view, { tabs, active: tabs[0].id });
          done({ ok: true, id: tab.id });
        }, (e) => done({ ok: false, error: String(e && e.message || e) }));`, view, pages.url(path));
      assert.ok(r.ok, r.error);
      return r.id;
    };
    const kept = await openIn(moving, '/kept');
    const shut = await openIn(closing, '/shut');
    const live = async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.map((t) => t.id);
    await waitFor(async () => ((await invokeOk(app.driver, 'browser_state', {})).tabs.filter((t) => [kept, shut].includes(t.id) && !t.loading && t.title).length === 2 ? true : null),
      { what: 'both pages loaded' });

    const label = await settle(app.driver, '(id) => window.__KIVO_WORKSPACES__.detachView(id)', moving);
    assert.ok(label, 'the detach opened a window');
    await js('window.__KIVO_STAGE__.getState().closeView(arguments[0])', closing);
    const views = await js('return Object.keys(window.__KIVO_STAGE__.getState().views)');
    assert.ok(!views.includes(moving) && !views.includes(closing), 'both views left this window');

    await waitFor(async () => (!(await live()).includes(shut) ? true : null), { what: 'the closed view\'s tab closed', timeoutMs: 15_000 });
    // Well past the settle time the moved view's tab is still open, and nowhere in a closed list.
    await sleep(SETTLE_MS + 1500);
    assert.ok((await live()).includes(kept), 'the moved view\'s tab is still open');
    const closed = await js('return window.__KIVO_BROWSER__.useBrowser.getState().closed.map((e) => ({ id: e.id, viewId: e.viewId, index: e.index ?? null }))');
    assert.deepEqual(closed.filter((e) => [kept, shut].includes(e.id)), [{ id: shut, viewId: closing, index: 0 }]);
  });

  test('a single-instance app\'s view sent back to a window that holds one in its side panel brings that one onto the stage, as it was', async () => {
    const st = 'const st = () => window.__KIVO_STAGE__.getState();';
    const moved = await js(`${st} return st().addView("settings", { state: { note: "away" } });`);
    assert.ok(moved, 'a settings view on the stage');
    const label = await settle(app.driver, '(id) => window.__KIVO_WORKSPACES__.detachView(id)', moved);
    assert.ok(label, 'the detach opened a window');
    await waitFor(async () => {
      const e = (await invokeOk(app.driver, 'ws_load')).session.windows[label];
      return e?.stage?.views?.some((v) => v.app === 'settings' && v.state?.note === 'away') ? true : null;
    }, { what: 'the separate window to hold the view' });
    // Meanwhile this window opens its own settings view, in the side panel.
    const own = await js(`${st} st().openApp("settings"); const id = st().panel; st().setViewState(id, { note: "own" }); return id;`);
    assert.equal(await js('const s = window.__KIVO_STAGE__.getState(); return s.views[s.panel]?.app ?? null'), 'settings');

    await invokeOk(app.driver, 'window_close', { label });
    const here = await waitFor(async () => {
      const s = await js(`const s = window.__KIVO_STAGE__.getState(); const leaves = (n) => (n.kind === 'view' ? [n.view] : n.children.flatMap(leaves));
        return { settings: Object.values(s.views).filter((v) => v.app === 'settings').map((v) => ({ id: v.id, note: v.state?.note ?? null })),
          stage: leaves(s.tree), panel: s.panel, focused: s.focused };`);
      return s.stage.includes(own) ? s : null;
    }, { what: 'the window\'s settings view on the stage', timeoutMs: 15_000 });
    assert.deepEqual(here.settings, [{ id: own, note: 'own' }], 'one settings view, with the state it had here');
    assert.notEqual(here.panel, own);
    assert.equal(here.focused, own);
  });
});

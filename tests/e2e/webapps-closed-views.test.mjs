// An app's page outlives its last view for a few seconds in the real window: showing the app
// again meanwhile keeps the same page; otherwise the page closes, and the dock's running mark
// goes with it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { invokeOk, sleep, waitFor } from './lib/harness.mjs';
import { endSiteWindow, startSiteWindow } from './lib/webapp-site.mjs';

// How long a page waits for a view to come back (the window's own grace time is 8 s).
const GRACE_MS = 8000;

describe('an app page after its last view closed', { timeout: 90_000 }, () => {
  let app;
  let site;
  let wm;
  let mail;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const q = async (css, what = css) => waitFor(async () => (await app.driver.findElements({ css }))[0], { what });
  const liveTab = async () => (await invokeOk(app.driver, 'webapps_list', {})).apps.find((a) => a.id === mail.id).tab;
  const runningMark = () => app.driver.findElements({ css: `[data-dock] [data-app="web:${mail.id}"] [data-dock-running]` });
  const closeViews = () => js(`const s = window.__KIVO_STAGE__.getState();
    for (const v of Object.values(s.views)) if (v.app === arguments[0]) window.__KIVO_STAGE__.getState().closeViewByUser(v.id);
    return Object.values(window.__KIVO_STAGE__.getState().views).filter((v) => v.app === arguments[0]).length;`, `web:${mail.id}`);
  const showFromDock = async () => {
    await (await q(`[data-dock] [data-app="web:${mail.id}"]`, 'the app in the dock')).click();
    await q(`[data-webapp-view="${mail.id}"]`, 'the app\'s view');
  };

  before(async () => {
    ({ site, wm, app } = await startSiteWindow());
    mail = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/app/`, name: 'Fixture Mail' } });
    const ws = await js('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
    await invokeOk(app.driver, 'ws_catalog_member_op', { id: ws, op: { kind: 'webApps', op: 'add', value: mail.id } });
  });

  after(() => endSiteWindow({ site, wm, app }));

  test('stays while the app comes back in time, and closes when it does not', async () => {
    await showFromDock();
    const tab = await waitFor(liveTab, { what: 'the app\'s page' });
    await waitFor(async () => (await runningMark()).length === 1, { what: 'the dock\'s running mark' });

    assert.equal(await closeViews(), 0);
    // Kept: the grace time runs on the back end's clock, and what is checked is that nothing
    // happens within it.
    await sleep(GRACE_MS / 2);
    assert.equal(await liveTab(), tab, 'the page waits for a view');
    await showFromDock();
    // Past the first grace time: the view came back, so the same page is still there.
    await sleep(GRACE_MS / 2 + 2000);
    assert.equal(await liveTab(), tab);
    assert.equal((await runningMark()).length, 1);

    assert.equal(await closeViews(), 0);
    await waitFor(async () => (await liveTab()) === undefined, { what: 'the page closed', timeoutMs: GRACE_MS + 6000 });
    await waitFor(async () => (await runningMark()).length === 0, { what: 'the running mark gone' });
    assert.equal((await invokeOk(app.driver, 'browser_state', {})).tabs.some((t) => t.id === tab), false);
  });
});

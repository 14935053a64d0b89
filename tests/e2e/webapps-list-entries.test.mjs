// The rows of the web-apps list: an app's tab, its page's colour and its badge are keys of
// the row only while they have a value — never null — and come after the label in that
// order (tab, liveTheme, badge); the window reads a row without them as an app that is not
// running, and an opened app's row as running with its badge in the dock.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { invokeOk, invokeOrdered, startApp, waitFor } from './lib/harness.mjs';
import { startSite } from './lib/webapp-site.mjs';

describe('the rows of the web-apps list', { timeout: 110_000 }, () => {
  let app;
  let site;
  const js = (script, ...args) => app.driver.executeScript(script, ...args);
  // In the answer's own key order.
  const rowOf = async (id) => (await invokeOrdered(app.driver, 'webapps_list', {})).apps.find((a) => a.id === id);

  before(async () => {
    site = await startSite();
    app = await startApp();
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
  });

  after(async () => {
    await app?.stop();
    site?.server.close();
  });

  test('tab, liveTheme and badge are there only with a value, in that order after the label', async () => {
    const mail = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/app/`, name: 'Fixture Mail' } });
    const idle = await rowOf(mail.id);
    for (const key of ['tab', 'liveTheme', 'badge']) assert.equal(Object.hasOwn(idle, key), false, `${key} in ${JSON.stringify(idle)}`);
    assert.equal(Object.keys(idle).at(-1), 'label', JSON.stringify(Object.keys(idle)));

    const ws = await js('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
    await invokeOk(app.driver, 'ws_catalog_member_op', { id: ws, op: { kind: 'webApps', op: 'add', value: mail.id } });
    const entry = `[data-dock] [data-app="web:${mail.id}"]`;
    await waitFor(() => js('return !!document.querySelector(arguments[0])', entry), { what: 'the app in the dock' });

    const tab = (await invokeOk(app.driver, 'webapps_open', { id: mail.id })).id;
    // The page sets its badge (5) and has a theme colour; both come through the app's script.
    const running = await waitFor(async () => {
      const r = await rowOf(mail.id);
      return Object.hasOwn(r, 'badge') && Object.hasOwn(r, 'liveTheme') ? r : null;
    }, { what: 'the badge and colour in the row' });
    assert.deepEqual(Object.keys(running).slice(-4), ['label', 'tab', 'liveTheme', 'badge']);
    assert.equal(running.tab, tab);
    assert.equal(running.liveTheme.toLowerCase(), '#3366ff');
    assert.equal(running.badge, 5);
    // The window reads the same row: the app runs and its dock entry carries the badge.
    await waitFor(async () => ((await js('return document.querySelector(arguments[0])?.textContent ?? ""', entry)).includes('5') ? true : null),
      { what: 'the badge in the dock' });
  });
});

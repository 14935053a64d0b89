// Web apps and what surrounds them, in the real window: an app whose browser profile is deleted
// says so in the dock and in Settings › Web apps at once; and at the next start only the
// background apps some workspace uses begin running, while one kept under "Not in any
// workspace" keeps its login without running.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { invokeOk, openSettingsSection, sleep, startApp, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { endSiteWindow, startSiteWindow, workspaceShown } from './lib/webapp-site.mjs';

describe('web apps, their browser profiles and their background start', { timeout: 110_000 }, () => {
  let app;
  let site;
  let wm;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const q = async (css, what = css) => waitFor(async () => (await app.driver.findElements({ css }))[0], { what });
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const rowText = (id) => js('const r = document.querySelector(`[data-webapp-row="${arguments[0]}"]`); return r ? r.innerText : null', id);
  const currentWorkspace = () => js('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
  const addTo = async (id) => invokeOk(app.driver, 'ws_catalog_member_op', { id: await currentWorkspace(), op: { kind: 'webApps', op: 'add', value: id } });

  before(async () => {
    ({ site, wm, app } = await startSiteWindow());
  });

  after(() => endSiteWindow({ site, wm, app }));

  test('an app on a deleted browser profile is marked and named so', async () => {
    await invokeOk(app.driver, 'browser_profile_add', { name: 'Work', color: '#22aa55' });
    const work = (await invokeOk(app.driver, 'browser_state', {})).profiles.find((p) => p.name === 'Work');
    const mail = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/app/`, name: 'Profile Mail', session: { kind: 'profile', id: work.id } } });
    await addTo(mail.id);
    await openSettingsSection(app.driver, 'webapps');
    await waitFor(async () => (await rowText(mail.id))?.includes(' · browser profile Work'), { what: 'the row naming the profile' });
    const mark = `[data-dock] [data-app="web:${mail.id}"] [data-webapp-mark="profile"]`;
    assert.equal(await (await q(mark, 'the profile mark')).getAttribute('aria-label'), 'Browser profile Work');

    await invokeOk(app.driver, 'browser_profile_remove', { id: work.id });
    // No list of web apps changes: the browser's own list of profiles tells the screens.
    await waitFor(async () => (await rowText(mail.id))?.includes(' · browser profile deleted profile'), { what: 'the row naming a deleted profile' })
      .catch(async (e) => { throw new Error(`${e.message}: ${await rowText(mail.id)}`); });
    await waitFor(async () => (await (await q(mark)).getAttribute('aria-label')) === 'Its browser profile was deleted — choose another in App settings',
      { what: 'the grey mark of a deleted profile' });
    await (await q(`[data-webapp-row="${mail.id}"] button`, 'the row\'s label')).click();
    const permissions = await q(`[data-webapp-permissions]`, 'the editor\'s site permissions');
    assert.ok((await permissions.getText()).includes('Camera, microphone, location… are those of the “deleted profile” browser profile (Settings › Browser).'));
    await painted(app.driver);
    shot('webapp-deleted-profile.png');
  });

  test('at the next start, only background apps a workspace uses start running', async () => {
    const used = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/app/inbox`, name: 'Used Inbox', account: 'Used' } });
    const kept = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/app/`, name: 'Kept Inbox', account: 'Kept' } });
    await invokeOk(app.driver, 'webapps_update', { id: used.id, patch: { background: true } });
    await invokeOk(app.driver, 'webapps_update', { id: kept.id, patch: { background: true } });
    await addTo(used.id);
    const running = async () => (await invokeOk(app.driver, 'webapps_list', {})).apps.filter((a) => a.tab).map((a) => a.id).sort();
    assert.deepEqual(await running(), []);

    const home = app.home;
    await app.terminate();
    app = await startApp({ home, env: { KIVO_HEADLESS: '0' } });
    await workspaceShown(app);
    await waitFor(async () => (await running()).includes(used.id), { what: 'the used background app running' })
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify((await invokeOk(app.driver, 'webapps_list', {})).apps.map((a) => [a.id, a.background, a.tab]))} ${await js('const s = window.__KIVO_WORKSPACES__.useWorkspaces.getState(); return JSON.stringify([s.order, s.current, s.order.map((w) => s.defs[w].webApps), s.rev, window.__KIVO_INTERNALS__ && 1])')}`); });
    // Long enough for a second opening to have answered. Kept: the opening that must not come
    // has no event to wait for.
    await sleep(2000);
    assert.deepEqual(await running(), [used.id]);
    await openSettingsSection(app.driver, 'webapps');
    await waitFor(async () => (await rowText(used.id))?.includes(' · running · in background'), { what: 'the used app running in the background' });
    const keptRow = await rowText(kept.id);
    assert.ok(keptRow.includes(' · in background') && !keptRow.includes('running'), keptRow);
  });
});

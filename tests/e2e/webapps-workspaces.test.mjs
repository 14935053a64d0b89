// Web apps per workspace in the real window: each workspace's dock shows the apps of its own
// list in that list's order; the settings screen groups the apps by the workspaces that use
// them and adds them to the shown one; an app taken out of one workspace from its dock menu
// leaves that dock only, and comes back when it is used there again.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { invokeOk, openSettingsSection, settle, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { startSite } from './lib/webapp-site.mjs';

describe('web apps per workspace', { timeout: 110_000 }, () => {
  let app;
  let site;
  let wm;
  let first;
  let second;
  const ids = {};
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const dock = () => js('return [...document.querySelectorAll("[data-dock] [data-app^=\'web:\']")].map((e) => e.dataset.app)');
  const ws = () => js('const s = window.__KIVO_WORKSPACES__.useWorkspaces.getState(); return { current: s.current, lists: Object.fromEntries(s.order.map((w) => [w, s.defs[w].webApps])) }');
  const text = () => js('return document.body.innerText');
  const dockIs = (want, what) => waitFor(async () => JSON.stringify(await dock()) === JSON.stringify(want), { what, timeoutMs: 10_000 });
  const show = async (id) => {
    await settle(app.driver, '(id) => window.__KIVO_WORKSPACES__.switchTo(id)', id);
    await waitFor(async () => (await ws()).current === id, { what: `workspace ${id} shown` });
  };
  const openSection = () => openSettingsSection(app.driver, 'webapps');
  // The button named `label` in the row of `id` within the group `group`.
  const rowButton = (group, id, label) => waitFor(async () => (await app.driver.findElements({
    xpath: `//*[@data-webapp-group="${group}"]//*[@data-webapp-row="${id}"]//button[normalize-space()=${JSON.stringify(label)}]` }))[0],
  { what: `"${label}" for ${id} in ${group}` });
  const groupOf = (id) => js('const r = document.querySelector(`[data-webapp-row="${arguments[0]}"]`); return r && r.closest("[data-webapp-group]").dataset.webappGroup', id);

  before(async () => {
    site = await startSite();
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState(); return !!s && s.rev >= 0 && s.current !== null'),
      { what: 'the window to show a workspace' });
    first = (await ws()).current;
    second = await settle(app.driver, '() => window.__KIVO_WORKSPACES__.createWorkspace({ name: "Second", show: false })');
    // Installed by the back end alone: no workspace lists them yet.
    for (const name of ['Alpha', 'Beta']) ids[name] = (await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/app/?${name}`, name } })).id;
  });

  after(async () => {
    await app?.stop();
    site?.server.close();
    wm?.kill();
  });

  test('the settings screen puts apps into the shown workspace, and each dock shows its own in order', async () => {
    const firstName = await js('const s = window.__KIVO_WORKSPACES__.useWorkspaces.getState(); return s.defs[arguments[0]].name', first);
    await openSection();
    await dockIs(['web:+'], 'no app in this workspace\'s dock yet');
    // Said once, in the shown workspace's group.
    const empty = 'No web apps in this workspace yet — add one, or add one of the others below.';
    assert.equal((await text()).split(empty).length - 1, 1, await text());
    assert.equal(await js('return document.querySelector(\'[data-webapp-group="here"]\').innerText.split(arguments[0]).length - 1', empty), 1);
    await painted(app.driver);
    shot('webapp-settings-empty-workspace.png');
    assert.equal(await groupOf(ids.Alpha), 'unused');
    for (const name of ['Beta', 'Alpha']) {
      await (await rowButton('unused', ids[name], `Use in ${firstName} (saved login)`)).click();
      await waitFor(async () => (await text()).includes(`“${name}” is now in ${firstName} — with its saved login`), { what: `the toast for ${name}` });
    }
    await dockIs([`web:${ids.Beta}`, `web:${ids.Alpha}`, 'web:+'], 'both apps in the order they were added');
    // Dock order is the workspace's: moving up in settings moves the dock entry.
    await (await rowButton('here', ids.Alpha, 'Move up')).click();
    await dockIs([`web:${ids.Alpha}`, `web:${ids.Beta}`, 'web:+'], 'Alpha moved up');
    assert.deepEqual((await ws()).lists[first], [ids.Alpha, ids.Beta]);

    await show(second);
    await openSection();
    await dockIs(['web:+'], 'the second workspace\'s dock without apps');
    assert.equal(await groupOf(ids.Alpha), 'others');
    await (await rowButton('others', ids.Alpha, 'Use in Second (same login)')).click();
    await waitFor(async () => (await text()).includes('“Alpha” is now in Second — the same login'), { what: 'the same-login toast' });
    await dockIs([`web:${ids.Alpha}`, 'web:+'], 'Alpha in the second workspace\'s dock');
    // Two workspaces: each row carries the chips of the workspaces that use it.
    const chips = await js('return [...document.querySelectorAll(`[data-webapp-row="${arguments[0]}"] [data-webapp-ws-chip]`)].map((c) => c.title)', ids.Alpha);
    assert.deepEqual(chips, [firstName, 'Second']);
    await painted(app.driver);
    shot('webapps-ws-settings.png');
  });

  test('removing an app from one workspace\'s dock leaves it in the other, and using it again brings it back', async () => {
    const firstName = await js('const s = window.__KIVO_WORKSPACES__.useWorkspaces.getState(); return s.defs[arguments[0]].name', first);
    await show(first);
    await dockIs([`web:${ids.Alpha}`, `web:${ids.Beta}`, 'web:+'], 'the first workspace\'s dock');
    await app.driver.actions().contextClick(await app.driver.findElement({ css: `[data-dock] [data-app="web:${ids.Alpha}"]` })).perform();
    const item = await waitFor(async () => (await app.driver.findElements({ xpath: `//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "Remove from ${firstName}")]` }))[0],
      { what: 'Remove from the workspace' });
    await js('arguments[0].scrollIntoView({ block: "nearest" }); arguments[0].click()', item);
    // Another workspace still lists it: no question, the plain removal.
    await waitFor(async () => (await text()).includes(`Removed “Alpha” from ${firstName} — still in Second`), { what: 'the removal toast' });
    await dockIs([`web:${ids.Beta}`, 'web:+'], 'Alpha gone from this dock');
    assert.deepEqual((await ws()).lists, { [first]: [ids.Beta], [second]: [ids.Alpha] });
    await painted(app.driver);
    shot('webapps-ws-removed.png');

    await show(second);
    await dockIs([`web:${ids.Alpha}`, 'web:+'], 'Alpha still in the second workspace\'s dock');
    shot('webapps-ws-second.png');

    await show(first);
    await openSection();
    assert.equal(await groupOf(ids.Alpha), 'others');
    await (await rowButton('others', ids.Alpha, `Use in ${firstName} (same login)`)).click();
    await dockIs([`web:${ids.Beta}`, `web:${ids.Alpha}`, 'web:+'], 'Alpha back at the end of this dock');
    assert.equal(await groupOf(ids.Alpha), 'here');
    assert.ok((await invokeOk(app.driver, 'webapps_list', {})).apps.some((a) => a.id === ids.Alpha), 'it stayed installed throughout');
  });

  test('a list that lets an app go closes its view here, and lists drop apps deleted elsewhere', async () => {
    await show(first);
    await (await app.driver.findElement({ css: `[data-dock] [data-app="web:${ids.Beta}"]` })).click();
    await waitFor(async () => (await app.driver.findElements({ css: `[data-webapp-view="${ids.Beta}"]` })).length === 1, { what: 'Beta\'s view' });
    // Another window takes Beta out of this workspace: the back end's catalogue changes, this window follows.
    await invokeOk(app.driver, 'ws_catalog_member_op', { id: first, op: { kind: 'webApps', op: 'remove', value: ids.Beta } });
    await waitFor(async () => (await app.driver.findElements({ css: `[data-webapp-view="${ids.Beta}"]` })).length === 0, { what: 'Beta\'s view closed' });
    await dockIs([`web:${ids.Alpha}`, 'web:+'], 'Beta gone from this dock');
    // Deleted by the back end alone: the next list answer drops it from every workspace's list.
    await invokeOk(app.driver, 'webapps_uninstall', { id: ids.Alpha });
    await waitFor(async () => JSON.stringify((await ws()).lists) === JSON.stringify({ [first]: [], [second]: [] }), { what: 'Alpha dropped from both lists' });
    await dockIs(['web:+'], 'an empty dock group');
  });
});

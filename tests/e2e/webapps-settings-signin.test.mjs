// An installed app's sign-in and site permissions in Settings › Web apps, in the real window:
// the session chooser moves the app onto a browser profile and back, the file follows; the
// permissions its own environment remembered are listed, changed through its open page and
// reset; the question its page on screen asks names the app and where the answer is kept.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { invokeOk, openSettingsSection, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { findFile, startSite } from './lib/webapp-site.mjs';

describe('an app\'s sign-in and site permissions in the settings', { timeout: 110_000 }, () => {
  let app;
  let site;
  let wm;
  let mail;
  let tab;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const q = async (css, what = css) => waitFor(async () => (await app.driver.findElements({ css }))[0], { what });
  const text = () => js('return document.body.innerText + "\\n" + window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message).join("\\n")');
  const sees = (words) => waitFor(async () => (await text()).includes(words), { what: words, timeoutMs: 10_000 });
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const stored = () => JSON.parse(fs.readFileSync(findFile(app.home.dir, 'webapps.json'), 'utf8')).apps.find((a) => a.id === mail.id);
  const editor = () => q(`[data-webapp-editor="${mail.id}"]`, 'the app\'s settings');
  const permissions = () => js('return [...document.querySelectorAll(`[data-webapp-editor="${arguments[0]}"] [data-permission]`)].map((r) => r.textContent)', mail.id);

  before(async () => {
    site = await startSite();
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('return !!window.__KIVO_INTERNALS__ && !!window.__KIVO_STORES__'), { what: 'the window' });
    mail = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/app/`, name: 'Fixture Mail' } });
  });

  after(async () => {
    await app?.stop();
    site?.server.close();
    wm?.kill();
  });

  test('the session chooser puts the app on a browser profile and back', async () => {
    await openSettingsSection(app.driver, 'webapps');
    await (await q(`[data-webapp-row="${mail.id}"] button`, 'the app\'s row')).click();
    const box = await editor();
    const signin = await box.findElement({ css: '[data-webapp-signin] [data-webapp-session]' });
    assert.equal(await signin.getAttribute('data-webapp-session'), 'own');
    await (await box.findElement({ css: '[data-session-profile] input' })).click();
    await sees('“Fixture Mail” now uses the “Default” profile\'s sign-ins');
    await waitFor(() => stored()?.session?.kind === 'profile', { what: 'the profile session in webapps.json' });
    assert.deepEqual(stored().session, { kind: 'profile', id: 'default' });
    const perms = await q(`[data-webapp-editor="${mail.id}"] [data-webapp-permissions]`);
    assert.ok((await perms.getText()).includes('Camera, microphone, location… are those of the “Default” browser profile (Settings › Browser).'));
    await painted(app.driver);
    shot('webapp-settings-profile.png');
    await (await (await editor()).findElement({ css: '[data-session-own] input' })).click();
    await sees('“Fixture Mail” now uses its own environment');
    await waitFor(() => stored()?.session?.kind === 'own', { what: 'the own session in webapps.json' });
  });

  test('an edit the back end refuses is reported and the field shows the stored value again', async () => {
    const field = async () => (await editor()).findElement({ xpath: './/label[.//span[normalize-space()="Start address"]]//input' });
    const before = stored().startUrl;
    await openSettingsSection(app.driver, 'webapps');
    if ((await app.driver.findElements({ css: `[data-webapp-editor="${mail.id}"]` })).length === 0)
      await (await q(`[data-webapp-row="${mail.id}"] button`, 'the app\'s row')).click();
    await js('arguments[0].focus(); arguments[0].select()', await field());
    await (await field()).sendKeys('a b c');
    // Leaving the field stores it; the refusal keeps the record as it was.
    await js('arguments[0].blur()', await field());
    await sees('Couldn\'t save: ');
    await waitFor(async () => (await (await field()).getAttribute('value')) === before, { what: 'the stored start address back in the field' })
      .catch(async (e) => { throw new Error(`${e.message}: ${await (await field()).getAttribute('value')}`); });
    assert.equal(stored().startUrl, before);
  });

  test('the permissions the app remembered are listed, changed while its page is open, and reset', async () => {
    tab = (await invokeOk(app.driver, 'webapps_open', { id: mail.id })).id;
    // The page asked for the camera and the user said "Don't allow": the app's own decision.
    await invokeOk(app.driver, 'browser_permission_answer', { tab, origin: site.base, kind: 'camera', allow: false, top: null, remember: true });
    // Shown again so the list reads the new decision.
    await js('window.__KIVO_STORES__.useUi.getState().setSettingsSection("general")');
    await waitFor(() => js('return !!document.querySelector("[data-settings-section-body=general], section[data-settings-section=general]")'), { what: 'the general section' });
    await openSettingsSection(app.driver, 'webapps');
    if ((await app.driver.findElements({ css: `[data-webapp-editor="${mail.id}"]` })).length === 0)
      await (await q(`[data-webapp-row="${mail.id}"] button`, 'the app\'s row')).click();
    await editor();
    await waitFor(async () => JSON.stringify(await permissions()) === JSON.stringify([`${site.base}camerablockedAllow`]), { what: 'the blocked camera' });
    assert.ok((await text()).includes('Camera, microphone (calls), screen sharing, location… are asked the first time the app wants them and remembered for this app only.'));
    await js('document.querySelector(`[data-webapp-editor="${arguments[0]}"] [data-webapp-permissions]`).scrollIntoView({ block: "center" })', mail.id);
    await painted(app.driver);
    shot('webapp-settings-permissions.png');
    await (await q(`[data-webapp-editor="${mail.id}"] [data-permission] button`)).click();
    await waitFor(async () => JSON.stringify(await permissions()) === JSON.stringify([`${site.base}cameraallowedBlock`]), { what: 'the camera allowed' });
    assert.deepEqual(await invokeOk(app.driver, 'browser_permissions', { session: { kind: 'app', id: mail.id } }), [{ allow: true, kind: 'camera', origin: site.base }]);
    // The browser's own profile keeps none of it.
    assert.deepEqual(await invokeOk(app.driver, 'browser_permissions', { session: { kind: 'profile', id: 'default' } }), []);
    const box = await q(`[data-webapp-editor="${mail.id}"] [data-permissions-box="${mail.id}"]`);
    await (await box.findElement({ xpath: './/button[normalize-space()="Reset"]' })).click();
    await sees('Site permissions of “Fixture Mail” reset');
    await waitFor(async () => (await box.getText()).includes('No site has asked yet.'), { what: 'the empty list' });
    assert.deepEqual(await invokeOk(app.driver, 'browser_permissions', { session: { kind: 'app', id: mail.id } }), []);
  });

  test('the question the app\'s page on screen asks names the app, and the answer is kept for the app', async () => {
    await js('window.__KIVO_STORES__.useStage.getState().openApp(arguments[0])', `web:${mail.id}`);
    await q(`[data-webapp-view="${mail.id}"]`, 'the app\'s view on the stage');
    await invokeOk(app.driver, 'webapps_navigate', { id: mail.id, url: `${site.base}/app/where` });
    const host = new URL(site.base).host;
    const dialog = await q('[role=dialog], [role=alertdialog]', 'the question');
    await waitFor(async () => (await dialog.getText()).includes('to use your location?'), { what: 'the location question' });
    const words = await dialog.getText();
    assert.ok(words.startsWith(`Allow ${host} to use your location?`), words);
    assert.ok(words.includes(`In your web app “Fixture Mail”. kivo remembers your choice for ${host} in this app (Settings › Web apps lists and resets it). Allowing reloads the page.`), words);
    // The page is the one on screen: the question does not point at a tab elsewhere.
    assert.ok(!words.includes('From the tab'), words);
    await painted(app.driver);
    shot('webapp-permission-question.png');
    await (await dialog.findElement({ xpath: './/button[normalize-space()="Don\'t allow"]' })).click();
    await waitFor(() => site.seen.includes('/app/told?refused%201'), { what: 'the page refused its location' });
    assert.deepEqual(await invokeOk(app.driver, 'browser_permissions', { session: { kind: 'app', id: mail.id } }),
      [{ allow: false, kind: 'geolocation', origin: site.base }]);
  });
});

// Installed web apps in the real window, as a new user meets them: "Add web app" in the dock,
// the site's address, Continue, Install; the dock entry with the site's icon and the badge its
// page sets; the app's view with its own address field, which names a page outside the app;
// the app's settings, which keep no start address that is no web address; and what the app's page
// script reports: one badge, at most 20 new notifications a minute, its theme colour and a
// window it may not open.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { invokeOk, openSettingsSection, sleep, startApp, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { findFile, startSite } from './lib/webapp-site.mjs';

describe('web apps in the window', { timeout: 240_000 }, () => {
  let app;
  let site;
  let id;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const q = async (css, what = css) => waitFor(async () => (await app.driver.findElements({ css }))[0], { what });
  const events = (name) => js('return window.__ev.filter((e) => e.name === arguments[0]).map((e) => e.p)', name);
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const stored = () => JSON.parse(fs.readFileSync(findFile(app.home.dir, 'webapps.json'), 'utf8')).apps.find((a) => a.id === id);

  before(async () => {
    site = await startSite();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await js(`window.__ev = [];
      for (const name of ['webapps:badge', 'webapps:notify', 'webapps:theme', 'webapps:window-blocked', 'browser:window-blocked'])
        window.__KIVO_INTERNALS__.listen(name, (e) => window.__ev.push({ name, p: e && e.payload !== undefined ? e.payload : e }));`);
  });

  after(async () => {
    await app?.stop();
    site?.server.close();
  });

  test('installing from the dock gives an entry with the site\'s icon and the badge its page sets', async () => {
    await (await q('[data-dock] [data-app="web:+"]', 'the dock\'s Add web app button')).click();
    const field = await q('[data-webapp-install="choose"] #webapp-address', 'the address field');
    const proceed = async () =>
      (await waitFor(async () => (await app.driver.findElements({ xpath: '//button[normalize-space()="Continue"]' }))[0], { what: 'Continue' })).click();
    // An address the back end refuses is answered in its words, and the dialog stays on the
    // address with the typed text.
    await field.sendKeys('ftp://example.com/');
    await proceed();
    const alert = await q('[data-webapp-install="choose"] [role=alert]', 'the refusal');
    assert.equal(await alert.getText(), 'only http(s) sites can be installed');
    assert.equal(await field.getAttribute('value'), 'ftp://example.com/');
    await js(`const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      set.call(arguments[0], ''); arguments[0].dispatchEvent(new Event('input', { bubbles: true }));`, field);
    await field.sendKeys(`${site.base}/app/`);
    assert.equal(await field.getAttribute('value'), `${site.base}/app/`);
    shot('webapp-install-choose.png');
    await proceed();
    await q('[data-webapp-install="details"] input[maxlength="60"]', 'the details step');
    const name = await (await app.driver.findElement({ css: 'input[maxlength="60"]' })).getAttribute('value');
    assert.equal(name, 'Fixture Mail', 'the manifest\'s name');
    assert.ok(await app.driver.findElement({ xpath: '//*[contains(., "Uses the site’s web app manifest")]' }));
    shot('webapp-install-details.png');
    await (await app.driver.findElement({ xpath: '//button[normalize-space()="Install"]' })).click();
    const entry = await q('[data-dock] [data-app^="web:w"]', 'the app\'s dock entry');
    id = (await entry.getAttribute('data-app')).slice(4);
    const src = await (await q(`[data-dock] [data-app="web:${id}"] img[data-webapp-icon]`, 'the entry\'s icon')).getAttribute('src');
    assert.match(src, /^data:image\/png;base64,/);
    // Install shows the app: its page opens and sets its badge, once.
    await q(`[data-webapp-view="${id}"]`, 'the app\'s view');
    await waitFor(async () => (await entry.getText()).includes('5'), { what: 'the badge 5 in the dock' });
    // The description tells that the app's page runs, then what its badge says.
    assert.equal(await entry.getAttribute('aria-description'), 'Running · 5 unread');
    // Kept: the second publication that must not come has no event to wait for.
    await sleep(1500);
    // The page set 5 twice: published once (the first refresh, before the page spoke, published none).
    const badges = (await events('webapps:badge')).filter((e) => e.app === id);
    assert.deepEqual(badges.filter((e) => e.count !== null), [{ app: id, count: 5 }]);
    assert.deepEqual(badges.at(-1), { app: id, count: 5 });
    const theme = await waitFor(async () => (await events('webapps:theme')).find((e) => e.app === id), { what: 'the theme colour' });
    assert.deepEqual(theme, { app: id, color: '#3366ff' });
    await waitFor(async () => (await js(`return getComputedStyle(document.querySelector('[data-webapp-view="${id}"] [data-webapp-theme]')).backgroundColor`)) === 'rgb(51, 102, 255)',
      { what: 'the theme strip in the page\'s colour' });
    shot('webapp-dock-and-view.png');
  });

  test('the page\'s notifications are limited, and a window it opens without a gesture is blocked', async () => {
    await invokeOk(app.driver, 'webapps_navigate', { id, url: `${site.base}/app/?burst` });
    const blocked = await waitFor(async () => (await events('webapps:window-blocked'))[0], { what: 'the blocked window' });
    assert.equal(blocked.app, id);
    assert.equal(blocked.name, 'Fixture Mail');
    assert.match(blocked.url, /^http:\/\/localhost:\d+\/popup-outside$/);
    assert.deepEqual(await events('browser:window-blocked'), [], 'the app\'s blocked window is the app\'s to tell');
    // The window that shows the app tells the user how to let it through.
    await waitFor(async () => (await js('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message)'))
      .includes('Blocked a pop-up from Fixture Mail — click in the app again to allow it'), { what: 'the blocked pop-up\'s notice' });
    shot('webapp-window-blocked.png');
    await waitFor(async () => (await events('webapps:notify')).length >= 20, { what: 'the notifications' });
    // Kept: the 21st notification that must not be shown has no event to wait for.
    await sleep(1000);
    const notes = await events('webapps:notify');
    assert.equal(notes.length, 20, `${notes.length} shown within a minute`);
    // 300 under one tag: the first and the replacements after it count alike, so the minute is
    // full after 20 of them and none of the untagged ones that follow is shown.
    const chat = notes.filter((n) => n.tag === 'chat');
    assert.deepEqual(chat.map((n) => n.title), Array.from({ length: 20 }, (_, i) => `Chat ${i}`));
    assert.deepEqual(chat.map((n) => n.replace), Array.from({ length: 20 }, (_, i) => i > 0));
    assert.deepEqual(chat[0], { app: id, name: 'Fixture Mail', title: 'Chat 0', body: '<b>body</b> 0', tag: 'chat', replace: false, window: 'main' });
    // A new tag counts like any new notification: the full minute drops it too.
    assert.deepEqual(notes.filter((n) => n.tag !== 'chat'), []);
    // The page's text is shown as text, never as markup.
    const toasts = await js('return [...document.querySelectorAll("b")].filter((b) => b.textContent.startsWith("body")).length');
    assert.equal(toasts, 0);
    assert.deepEqual(site.seen.filter((u) => u.startsWith('/popup')), [], 'the blocked window never loaded');
  });

  test('a page outside the app is named in the address field, with the way back', async () => {
    await invokeOk(app.driver, 'webapps_navigate', { id, url: `${site.base}/out` });
    const outside = await q(`[data-webapp-view="${id}"] [data-webapp-outside]`, 'the outside note');
    assert.equal(await outside.getText(), `Outside Fixture Mail · 127.0.0.1:${site.port}`);
    shot('webapp-outside.png');
    await (await q(`[data-webapp-view="${id}"] [data-webapp-back]`, 'Back to app')).click();
    await waitFor(async () => (await app.driver.findElements({ css: `[data-webapp-view="${id}"] [data-webapp-outside]` })).length === 0,
      { what: 'back inside the app' });
    const tab = (await invokeOk(app.driver, 'webapps_list', {})).apps.find((a) => a.id === id).tab;
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === tab).url === `${site.base}/app/`,
      { what: 'the start page again' });
  });

  test('the settings screen saves no start address that is no web address', async () => {
    await js('window.__KIVO_INTERNALS__.invoke && 0');
    await (await q(`[data-webapp-view="${id}"] button[aria-label="App menu"]`, 'the app menu')).click();
    const item = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., "App settings")]' }))[0], { what: 'App settings…' });
    // The menu is taller than the test window and may still be settling: the entry is clicked where it is.
    await js('arguments[0].scrollIntoView({ block: "nearest" }); arguments[0].click()', item);
    await q(`[data-webapp-editor="${id}"]`, 'the app\'s settings');
    shot('webapp-settings.png');
    // A start address that is no web address is not saved, and the screen says why.
    const kept = stored().startUrl;
    const field = await waitFor(async () => {
      for (const input of await app.driver.findElements({ css: `[data-webapp-editor="${id}"] input` }))
        if ((await input.getAttribute('value')) === kept) return input;
      return null;
    }, { what: 'the start address field' });
    await js('arguments[0].scrollIntoView({ block: "center" })', field);
    // The address emptied, then typed, as a person replaces it; leaving the field saves it.
    await js(`const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      set.call(arguments[0], ''); arguments[0].dispatchEvent(new Event('input', { bubbles: true }));`, field);
    await field.sendKeys('hello world');
    await js('arguments[0].blur()', field);
    await waitFor(async () => (await js('return document.body.innerText')).includes('Couldn\'t save: \u201chello world\u201d is not a web address'),
      { what: 'the refusal toast' });
    assert.equal(stored().startUrl, kept, 'the stored start address stays');
    assert.equal((await invokeOk(app.driver, 'webapps_list', {})).apps.find((a) => a.id === id).startUrl, kept);
  });

  test('the app menu moves the view to the stage, takes the app out of this workspace, and offers a window of its own and a sign-in copy, which this platform refuses', async () => {
    const stage = (code, ...args) => js(`const s = window.__KIVO_STAGE__.getState(); const v = Object.values(s.views).find((x) => x.app === 'web:' + arguments[0]); ${code}`, id, ...args);
    const menuLabels = () => js(`return [...document.querySelectorAll('[role=menu] [role^=menuitem]')].map((e) => e.textContent.trim())`);
    const openMenu = async () => {
      await (await q(`[data-webapp-view="${id}"] button[aria-label="App menu"]`, 'the app menu')).click();
      return waitFor(async () => { const l = await menuLabels(); return l.length ? l : null; }, { what: 'the menu entries' });
    };
    // The menu is taller than the test window: its lower entries are clicked where they are.
    const pick = async (label) => js('arguments[0].scrollIntoView({ block: "nearest" }); arguments[0].click()',
      await waitFor(async () => (await app.driver.findElements({ xpath: `//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., ${JSON.stringify(label)})]` }))[0], { what: label }));
    const toasted = (text) => waitFor(() => js('return window.__KIVO_STORES__.useUi.getState().toasts.some((t) => t.message === arguments[0])', text), { what: text });
    const windows = () => invokeOk(app.driver, 'window_list', {}).then((l) => l.map((w) => w.label));
    const ws = await js('const s = window.__KIVO_WORKSPACES__.useWorkspaces.getState(); return { id: s.current, name: s.defs[s.current].name, apps: s.defs[s.current].webApps }');
    assert.ok(ws.apps.includes(id), 'installing added the app to this workspace');
    await app.driver.actions().sendKeys('\uE00C').perform();
    await stage('s.toPanel(v.id)');
    await waitFor(async () => (await stage('return s.panel === v.id')) === true, { what: 'the view in the side panel' });
    let labels = await openMenu();
    assert.ok(labels.some((l) => l.startsWith('Open on the stage')), `offered from the panel: ${labels}`);
    assert.ok(!labels.some((l) => l.startsWith('Show here')), 'the page is in this window');
    await pick('Open on the stage');
    await waitFor(async () => (await stage('return !!v && s.panel !== v.id')) === true, { what: 'the view on the stage' });
    labels = await openMenu();
    assert.ok(!labels.some((l) => l.startsWith('Open on the stage')), `already on the stage: ${labels}`);
    const remove = labels.find((l) => l.startsWith('Remove from'));
    assert.ok(remove?.startsWith(`Remove from ${ws.name}…`), `the only workspace listing it: ${labels}`);
    await painted(app.driver);
    shot('webapp-menu.png');
    // A separate window is offered; its page is a tab of this window, which this platform
    // cannot move, so the move is refused with the reason and the view stays here.
    const openWindows = await windows();
    await pick('Open in separate window');
    await toasted('Not available on this OS yet: moving web apps to another window');
    await painted(app.driver);
    shot('webapp-move-refused.png');
    assert.deepEqual(await windows(), openWindows, 'no window opened');
    assert.equal(await stage('return !!v'), true, 'the view stayed in this window');
    labels = await openMenu();
    await pick('Remove from');
    // Read once it is drawn: a dialog still coming in has no visible text yet.
    let dialog;
    const text = await waitFor(async () => {
      dialog = (await app.driver.findElements({ css: '[role=dialog], [role=alertdialog]' })).at(-1);
      const t = dialog ? await dialog.getText().catch(() => '') : '';
      return t.includes('Remove “Fixture Mail”') ? t : null;
    }, { what: 'the remove dialog' });
    assert.ok(text.includes(`Remove “Fixture Mail” from ${ws.name}?`), text);
    assert.ok(text.includes('No other workspace uses it. Delete its login (cookies, storage and cache — you will be signed out), or keep the login'), text);
    assert.ok(text.includes('Remove and delete login') && text.includes('Keep login'), text);
    shot('webapp-remove.png');
    await (await dialog.findElement({ xpath: './/button[normalize-space()="Keep login"]' })).click();
    await waitFor(async () => (await js('return document.body.innerText')).includes(`Removed “Fixture Mail” from ${ws.name} — its login is kept`), { what: 'the removal toast' });
    await waitFor(async () => (await js('const s = window.__KIVO_WORKSPACES__.useWorkspaces.getState(); return s.defs[s.current].webApps')).includes(id) === false,
      { what: 'the app out of the workspace' });
    assert.ok((await invokeOk(app.driver, 'webapps_list', {})).apps.some((a) => a.id === id), 'the app stays installed');
    await waitFor(async () => (await stage('return !v')) === true, { what: 'its view closed here' });
    // This workspace's dock no longer offers it; the settings screen lists it with its kept login.
    await waitFor(async () => (await app.driver.findElements({ css: `[data-dock] [data-app="web:${id}"]` })).length === 0, { what: 'the entry gone from this dock' });
    await openSettingsSection(app.driver, 'webapps');
    await (await q(`[data-webapp-group="unused"] [data-webapp-row="${id}"]`, 'the app under Not in any workspace')).findElement({ xpath: `.//button[normalize-space()=${JSON.stringify(`Use in ${ws.name} (saved login)`)}]` }).click();
    // The dock's menu offers a window of its own and a copy of the browser's sign-in too.
    const before = await windows();
    await app.driver.actions().contextClick(await q(`[data-dock] [data-app="web:${id}"]`, 'the dock entry')).perform();
    await waitFor(async () => (await menuLabels()).length > 0, { what: 'the dock menu' });
    assert.ok((await menuLabels()).some((l) => l.startsWith('Open in separate window')), `the move offered from the dock: ${await menuLabels()}`);
    assert.ok((await menuLabels()).includes('Copy sign-in from browser'), `the sign-in copy offered: ${await menuLabels()}`);
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'webapp-dock-menu.png')]);
    // The dock's menu entry by entry: label, hint and shortcut as shown, without what only the
    // app's view offers (the dock's own first entries, "Open in panel" and "Open on the stage",
    // are the dock's for every app).
    const rows = await js(`return [...document.querySelectorAll('[role=menu] [role^=menuitem]')].map((b) =>
      [...b.querySelectorAll('span')].map((x) => x.textContent.trim()).filter(Boolean).concat(b.disabled ? ['(disabled)'] : []))`);
    const live = rows.some((r) => r[0] === 'Quit Fixture Mail');
    // The app's zoom as it is stored.
    const zoom = Math.round((stored().zoom ?? 1) * 100);
    const want = [
      ['Reload', 'Ctrl+R', ...(live ? [] : ['(disabled)'])],
      ['Open link in app…', 'sign-in links'],
      ['Add another account…', 'other profile or environment'],
      ['Open in kivo browser'], ['Open in system browser'], ['Copy page address'],
      ['App settings…'], ['Sign out / clear data…'], [`Remove from ${ws.name}…`], ['Delete app and login…'],
      ...(live ? [[`Zoom in (${zoom}%)`, 'Ctrl+='], ['Zoom out', 'Ctrl+-'], ['Actual size', 'Ctrl+0', ...(zoom === 100 ? ['(disabled)'] : [])],
        ['Web Inspector', 'Ctrl+Alt+I']] : []),
    ];
    for (const w of want) assert.ok(rows.some((r) => JSON.stringify(r) === JSON.stringify(w)), `dock menu lacks ${JSON.stringify(w)}: ${JSON.stringify(rows)}`);
    if (live) assert.match(rows.find((r) => r[0] === 'Quit Fixture Mail')[1], /^frees (memory|\d+ MB|\d+\.\d GB)$/);
    for (const only of ['Open', 'Show', 'Home page', 'Find in page…'])
      assert.ok(!rows.some((r) => r[0] === only), `the dock menu offers ${only}`);
    // Its "Open link in app…" asks for the address in a prompt, which refuses a blank one.
    await pick('Open link in app…');
    let prompt;
    const asked = await waitFor(async () => {
      prompt = (await app.driver.findElements({ css: '[role=dialog], [role=alertdialog]' })).at(-1);
      const t = prompt ? await prompt.getText().catch(() => '') : '';
      return t.includes('Open a link in') ? t : null;
    }, { what: 'the address prompt' });
    assert.ok(asked.includes('Open a link in “Fixture Mail”'), asked);
    assert.ok(asked.includes('Address (sign-in links from email, a copied page URL…)'), asked);
    await (await prompt.findElement({ xpath: './/button[normalize-space()="Open"]' })).click();
    await waitFor(async () => (await prompt.getText().catch(() => '')).includes('Enter an address'), { what: 'the blank address refused' });
    shot('webapp-open-link-prompt.png');
    await app.driver.actions().sendKeys('\uE00C').perform();
    await waitFor(async () => (await app.driver.findElements({ css: '[role=dialog], [role=alertdialog]' })).length === 0, { what: 'the prompt closed' });
    assert.deepEqual(await windows(), before, 'no window opened');
    // Copying the browser's sign-in is refused by the back end here, and the toast says so.
    await app.driver.actions().contextClick(await q(`[data-dock] [data-app="web:${id}"]`, 'the dock entry')).perform();
    await pick('Copy sign-in from browser');
    await toasted('Couldn\'t copy the sign-in: copying a sign-in is not available on Linux in this version of kivo');
    await painted(app.driver);
    shot('webapp-copy-refused.png');
  });

  test('from the dock menu: the page address is copied, signing out and deleting each ask first and say what they did', async () => {
    const entry = `[data-dock] [data-app="web:${id}"]`;
    const fromDock = async (label) => {
      await app.driver.actions().contextClick(await q(entry, 'the dock entry')).perform();
      const item = await waitFor(async () => (await app.driver.findElements({ xpath: `//*[@role="menu"]//*[starts-with(@role,"menuitem")][.//span[normalize-space()=${JSON.stringify(label)}]]` }))[0], { what: label });
      await js('arguments[0].scrollIntoView({ block: "nearest" }); arguments[0].click()', item);
    };
    const dialogSaying = async (text) => {
      let dialog;
      const t = await waitFor(async () => {
        dialog = (await app.driver.findElements({ css: '[role=dialog], [role=alertdialog]' })).at(-1);
        const got = dialog ? await dialog.getText().catch(() => '') : '';
        return got.includes(text) ? got : null;
      }, { what: text });
      return { dialog, text: t };
    };
    const toastSays = (text) => waitFor(async () => (await js('return document.body.innerText')).includes(text), { what: text });
    const ws = await js('const s = window.__KIVO_WORKSPACES__.useWorkspaces.getState(); return s.defs[s.current].name');

    await fromDock('Copy page address');
    await toastSays('Address copied');

    await fromDock('Sign out / clear data…');
    const out = await dialogSaying('Sign out of “Fixture Mail”?');
    assert.ok(out.text.includes("Deletes this app's cookies, local storage, IndexedDB and cache (signs you out). The app stays installed; an open page reloads."), out.text);
    await (await out.dialog.findElement({ xpath: './/button[normalize-space()="Clear data"]' })).click();
    await toastSays('Cleared “Fixture Mail” — signed out');

    await fromDock('Delete app and login…');
    const host = new URL(site.base).host;
    const del = await dialogSaying('Delete “Fixture Mail” and its login?');
    assert.ok(del.text.includes(`Used in ${ws}: it leaves it. Deletes its cookies, storage and cache — you will be signed out of ${host} in this app. Other web apps and the browser are not affected.`), del.text);
    // Once its fade-in has ended: the picture shows the dialog as the user reads it.
    await sleep(400);
    await painted(app.driver);
    shot('webapp-delete.png');
    await (await del.dialog.findElement({ xpath: './/button[normalize-space()="Delete app and login"]' })).click();
    await toastSays('Deleted “Fixture Mail” and its login');
    await waitFor(async () => !(await invokeOk(app.driver, 'webapps_list', {})).apps.some((a) => a.id === id), { what: 'the app uninstalled' });
    await waitFor(async () => (await app.driver.findElements({ css: entry })).length === 0, { what: 'the dock entry gone' });
  });
});

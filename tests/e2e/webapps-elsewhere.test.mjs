// An app whose page lives in a second window, as the main window shows it: the view says which
// window shows the page and offers to show it here; this platform cannot move a page between
// windows, so each way of asking for it (choosing the app in the dock, the placeholder's button,
// the app menu, the dock's menu) answers with the refusal and the page stays where it is.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { freshHome, invokeOk, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { connectAgent } from './lib/rpc.mjs';
import { startSite } from './lib/webapp-site.mjs';

const REFUSED = 'moving a tab between windows is not supported on Linux yet';

describe('a web app whose page is in another window', { timeout: 120_000 }, () => {
  let app;
  let site;
  let wm;
  let rpc;
  let mail;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const q = async (css, what = css) => waitFor(async () => (await app.driver.findElements({ css }))[0], { what });
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const toasted = (text) => waitFor(() => js('return window.__KIVO_STORES__.useUi.getState().toasts.some((t) => t.message === arguments[0])', text), { what: text });
  const pageWindow = async () => {
    const tab = (await invokeOk(app.driver, 'webapps_list', {})).apps.find((a) => a.id === mail.id).tab;
    return tab ? (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === tab)?.window ?? null : null;
  };
  const pick = async (label) => js('arguments[0].scrollIntoView({ block: "nearest" }); arguments[0].click()',
    await waitFor(async () => (await app.driver.findElements({ xpath: `//*[@role="menu"]//*[starts-with(@role,"menuitem")][contains(., ${JSON.stringify(label)})]` }))[0], { what: label }));

  before(async () => {
    site = await startSite();
    wm = await startWindowManager();
    // A visible window keeps its control endpoint under the user's data folder.
    const h = freshHome();
    const controlDir = path.join(h.home, '.local', 'share', 'com.tarnwick.kivo', 'control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true }));
    app = await startApp({ home: h, env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState(); return !!s && s.current !== null'),
      { what: 'the window to show a workspace' });
    mail = await invokeOk(app.driver, 'webapps_install', { args: { startUrl: `${site.base}/app/`, name: 'Fixture Mail' } });
    const ws = await js('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
    await invokeOk(app.driver, 'ws_catalog_member_op', { id: ws, op: { kind: 'webApps', op: 'add', value: mail.id } });
    rpc = await connectAgent(controlDir);
  });

  after(async () => {
    rpc?.close();
    await app?.stop();
    for (const res of site?.held ?? []) res.end();
    site?.server.close();
    wm?.kill();
  });

  test('chosen in the dock, the view asks for the page, names the window with it and offers "Show here"; each ask is refused and leaves the page there', async () => {
    // The app is opened in a second window first: its page is that window's tab.
    await invokeOk(app.driver, 'window_new', { options: { label: 'w2', focus: false } });
    await waitFor(async () => {
      const r = await rpc.call('stage.open', { app: `web:${mail.id}` }, { window: 'w2' });
      return !r.error;
    }, { what: 'the app opened in the second window' });
    await waitFor(async () => (await pageWindow()) === 'w2', { what: 'the page in the second window' });

    // The main window knows the page runs (its dock marks the app) before the user chooses it.
    const raised = await rpc.call('window.focus', { label: 'main' });
    assert.ok(!raised.error, JSON.stringify(raised.error));
    const entry = `[data-dock] [data-app="web:${mail.id}"]`;
    await waitFor(async () => (await js('return document.querySelector(arguments[0])?.dataset.running ?? null', entry)) === 'true', { what: 'the dock marking the app as running' });

    // Chosen in the dock, the app's view asks for its page at once; the refusal is what the
    // user reads, and the view says where the page is.
    await js('window.__KIVO_STORES__.useUi.setState({ toasts: [] })');
    await (await q(entry, 'the app in the dock')).click();
    await toasted(`Couldn't move Fixture Mail here: ${REFUSED}`);
    const surface = `[data-webapp-view="${mail.id}"] [data-webapp-surface]`;
    const placeholder = () => waitFor(async () => {
      const t = await js('return document.querySelector(arguments[0])?.innerText ?? ""', surface);
      // The window's number comes once the windows are known; "another window" until then.
      return t.includes('runs as one page') && !t.includes('another window') ? t.replace(/\s+/g, ' ').trim() : null;
    }, { what: 'the placeholder naming the window' });
    assert.equal(await placeholder(), 'Open in Window 2 Fixture Mail runs as one page; it is shown in Window 2. Show here');
    assert.equal(await pageWindow(), 'w2', 'the page stayed in its window');
    await painted(app.driver);
    shot('webapp-elsewhere.png');

    // Hidden and chosen in the dock again, the view asks again.
    await (await q(entry, 'the app in the dock')).click();
    await waitFor(async () => (await app.driver.findElements({ css: surface })).length === 0
      || !(await js('return !!document.querySelector(arguments[0])?.offsetParent', surface)), { what: 'the view hidden' });
    await js('window.__KIVO_STORES__.useUi.setState({ toasts: [] })');
    await (await q(entry, 'the app in the dock')).click();
    await toasted(`Couldn't move Fixture Mail here: ${REFUSED}`);
    assert.equal(await placeholder(), 'Open in Window 2 Fixture Mail runs as one page; it is shown in Window 2. Show here');
    assert.equal(await pageWindow(), 'w2', 'the page stayed in its window');

    // Its primary action asks for the page, and the refusal is what the user reads.
    await js('window.__KIVO_STORES__.useUi.setState({ toasts: [] })');
    await (await q(`${surface} button`, 'Show here')).click();
    await toasted(`Couldn't move Fixture Mail here: ${REFUSED}`);
    await painted(app.driver);
    shot('webapp-show-here-refused.png');
    assert.equal(await pageWindow(), 'w2', 'the page stayed in its window');

    // The app menu offers the same, first, and the view answers it the same way.
    await js('window.__KIVO_STORES__.useUi.setState({ toasts: [] })');
    await (await q(`[data-webapp-view="${mail.id}"] button[aria-label="App menu"]`, 'the app menu')).click();
    const first = await waitFor(async () => js(`const b = document.querySelector('[role=menu] [role^=menuitem]');
      return b ? [...b.querySelectorAll('span')].map((x) => x.textContent.trim()).filter(Boolean) : null`), { what: 'the app menu' });
    assert.deepEqual(first, ['Show here', 'moves the page to this window']);
    await pick('Show here');
    await toasted(`Couldn't move Fixture Mail here: ${REFUSED}`);

    // The dock's menu has no view to answer it: the page is asked for directly.
    await app.driver.actions().contextClick(await q(`[data-dock] [data-app="web:${mail.id}"]`, 'the dock entry')).perform();
    await pick('Show here');
    await toasted(`Couldn't move the app here: ${REFUSED}`);
    assert.equal(await pageWindow(), 'w2', 'the page stayed in its window');
  });
});

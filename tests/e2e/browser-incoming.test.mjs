// Links another program hands to the running application: a second `kivo-desktop ADDRESS`
// while kivo runs (what the desktop does for a user who made kivo the handler of web links)
// reaches the running window, which opens the address as a tab in a Browser view at once.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { appEnv, binary, freshHome, invokeOk, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { startPageServer } from './lib/pages.mjs';

describe('links handed over by a later launch', { timeout: 180_000 }, () => {
  let app;
  let pages;
  let wm;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  // A launch of the same executable, on the same session bus, with one argument: it hands the
  // argument to the running instance and ends.
  const launch = (arg) => {
    const r = spawnSync(binary, [arg], { env: appEnv(app.home, { KIVO_HEADLESS: '0' }), timeout: 30_000, encoding: 'utf8' });
    assert.equal(r.status, 0, `the later launch ended with ${r.status}: ${r.stderr}`);
  };
  const tabsAt = async (url) => (await invokeOk(app.driver, 'browser_state', {})).tabs.filter((t) => t.url === url);

  before(async () => {
    pages = await startPageServer({
      '/handed.html': '<title>handed over</title><p>from another program</p>',
      '/app/': '<title>Acme</title><p>the app</p>',
      '/app/inbox': '<title>Acme inbox</title><p>the inbox</p>',
    });
    // A window manager gives the window the keyboard, as a desktop does.
    wm = await startWindowManager();
    // A visible run: only it holds the desktop's single-instance name a later launch looks for.
    app = await startApp({ home: freshHome(), env: { KIVO_HEADLESS: '0' } });
    await js(`window.__incoming = 0;
      window.__KIVO_INTERNALS__.listen('browser:incoming', () => { window.__incoming += 1; });`);
  });

  after(async () => {
    await app?.stop();
    pages?.close();
    wm?.kill();
  });

  test('a web address opens as a tab once, announced by "browser:incoming", and nothing is left to take', async () => {
    const url = pages.url('/handed.html');
    launch(url);
    const [tab] = await waitFor(async () => {
      const found = await tabsAt(url);
      return found.length && found.every((t) => !t.loading) ? found : null;
    }, { what: 'the handed-over tab', timeoutMs: 30_000 });
    assert.equal(tab.openedBy, 'link');
    assert.equal(tab.title, 'handed over');
    assert.ok(await js('return window.__incoming') >= 1, 'the window was told');
    // The window took the link; a take after it finds nothing, and the tab is not opened twice.
    assert.deepEqual(await invokeOk(app.driver, 'browser_incoming_take', {}), { links: [], files: [] });
    assert.equal((await tabsAt(url)).length, 1);
    // The tab is in a Browser view on the screen.
    await waitFor(() => js(`return [...document.querySelectorAll('[role=tab]')].some((t) => /handed over/.test(t.textContent))`),
      { what: 'the tab in the view' });
    await invokeOk(app.driver, 'browser_tab_close', { id: tab.id });
  });

  test('an address that is not a web page is not handed over', async () => {
    const before = (await invokeOk(app.driver, 'browser_state', {})).tabs.length;
    const told = await js('return window.__incoming');
    for (const bad of ['file:///etc/hostname', 'javascript:alert(1)']) launch(bad);
    // The running instance takes launches in order: a web address sent after them arrives, and
    // by then the refused ones would have opened their tabs too.
    const url = pages.url('/handed.html?after');
    launch(url);
    await waitFor(async () => (await tabsAt(url)).length === 1, { what: 'the web address after them', timeoutMs: 30_000 });
    const state = await invokeOk(app.driver, 'browser_state', {});
    assert.equal(state.tabs.length, before + 1, `only the web address opened: ${JSON.stringify(state.tabs.map((t) => t.url))}`);
    assert.equal(await js('return window.__incoming'), told + 1);
  });

  test('an address inside a web app with an open tab goes to that tab, not to a new one', async () => {
    const acme = await invokeOk(app.driver, 'webapps_install',
      { args: { startUrl: pages.url('/app/'), scope: pages.url('/app/'), name: 'Acme', icon: 'data:image/png;base64,AAAAAAAA' } });
    // Listed in the workspace on screen: the apps of another workspace take no links here.
    const ws = await js('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
    await invokeOk(app.driver, 'ws_catalog_member_op', { id: ws, op: { kind: 'webApps', op: 'add', value: acme.id } });
    await waitFor(() => js('const s = window.__KIVO_WORKSPACES__.useWorkspaces.getState(); return (s.defs[s.current]?.webApps ?? []).includes(arguments[0])', acme.id),
      { what: 'the app listed in the workspace' });
    const appTab = await invokeOk(app.driver, 'webapps_open', { id: acme.id });
    const before = (await invokeOk(app.driver, 'browser_state', {})).tabs.length;
    const inbox = pages.url('/app/inbox');
    launch(inbox);
    await waitFor(async () => {
      const t = (await invokeOk(app.driver, 'browser_state', {})).tabs.find((x) => x.id === appTab.id);
      return t && t.url === inbox && !t.loading;
    }, { what: 'the app\'s tab at the address', timeoutMs: 30_000 });
    const state = await invokeOk(app.driver, 'browser_state', {});
    assert.equal(state.tabs.length, before, `no new tab: ${JSON.stringify(state.tabs.map((t) => t.url))}`);
  });

  test('while the user is typing, handed-over links wait in notices and open only when asked', async () => {
    await waitFor(() => js('return document.hasFocus()'), { what: 'the window to have the keyboard' });
    const urls = [pages.url('/busy-1'), pages.url('/busy-2')];
    const words = urls.map((u) => u.replace(/^http:\/\//, ''));
    for (const url of urls) {
      await app.driver.actions().sendKeys(Key.SHIFT).perform(); // a key in the window just now
      launch(url);
    }
    const notices = () => js(`return [...document.querySelectorAll("[data-toast]")].filter((t) => t.textContent.includes("Link from another app"))
      .map((t) => ({ text: t.textContent, buttons: [...t.querySelectorAll("button")].map((b) => b.textContent.trim()) }))`);
    const shown = await waitFor(async () => { const n = await notices(); return n.length >= 2 ? n : null; }, { what: 'two notices', timeoutMs: 30_000 })
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await notices())}`); });
    for (const w of words) assert.ok(shown.some((n) => n.text.includes(w) && n.buttons.includes('Open')), `${w}: ${JSON.stringify(shown)}`);
    for (const url of urls) assert.deepEqual(await tabsAt(url), [], `${url} is not opened by itself`);
    // "Open" opens the link of its notice.
    await js(`const t = [...document.querySelectorAll("[data-toast]")].find((e) => e.textContent.includes(arguments[0]));
      [...t.querySelectorAll("button")].find((b) => b.textContent.trim() === "Open").click();`, words[0]);
    await waitFor(async () => (await tabsAt(urls[0])).length === 1, { what: 'the first link opened', timeoutMs: 30_000 });
    assert.deepEqual(await tabsAt(urls[1]), []);
  });
});

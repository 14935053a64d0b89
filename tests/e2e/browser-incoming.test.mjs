// A web address given to `kivo-desktop`, the way the desktop would hand kivo a link: kivo acts
// only on links of its own scheme. A later launch with a web address while kivo runs opens no
// tab, announces nothing and leaves nothing for a window to take, and a first launch with one
// opens none either; a later launch with a kivo settings link is still delivered.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appEnv, binary, freshHome, invokeOk, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { startPageServer } from './lib/pages.mjs';

const tabsOf = async (app) => (await invokeOk(app.driver, 'browser_state', {})).tabs;

describe('a web address given to a later launch', { timeout: 180_000 }, () => {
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

  before(async () => {
    pages = await startPageServer({ '/handed.html': '<title>handed over</title><p>from another program</p>' });
    wm = await startWindowManager();
    // A visible run: only it holds the desktop's single-instance name a later launch looks for.
    app = await startApp({ home: freshHome(), env: { KIVO_HEADLESS: '0' } });
    await js(`window.__told = { incoming: 0, links: [] };
      window.__KIVO_INTERNALS__.listen('browser:incoming', () => { window.__told.incoming += 1; });
      window.__KIVO_INTERNALS__.listen('deep-link://new-url', (e) => { window.__told.links.push(e.payload); });`);
  });

  after(async () => {
    await app?.stop();
    pages?.close();
    wm?.kill();
  });

  test('opens no tab, announces nothing and leaves the incoming store empty; a kivo link after it is delivered', async () => {
    const before = (await tabsOf(app)).length;
    const url = pages.url('/handed.html');
    launch(url);
    launch('https://example.com/elsewhere');
    // The running instance takes launches in order: by the time the settings link arrives, the
    // web addresses before it have been handled.
    launch('kivo://settings/browser');
    await waitFor(async () => (await js('return window.__told.links')).length === 1, { what: 'the settings link', timeoutMs: 30_000 });
    assert.deepEqual(await js('return window.__told.links'), [['kivo://settings/browser']]);
    assert.equal(await js('return window.__told.incoming'), 0);
    assert.deepEqual(await invokeOk(app.driver, 'browser_incoming_take', {}), { links: [], files: [] });
    const tabs = await tabsOf(app);
    assert.equal(tabs.length, before, `a tab opened: ${JSON.stringify(tabs.map((t) => t.url))}`);
    assert.equal(tabs.some((t) => t.url === url), false);
  });
});

describe('a web address given to the first launch', { timeout: 180_000 }, () => {
  let app;
  let pages;

  after(async () => {
    await app?.stop();
    pages?.close();
  });

  test('is not acted on: the window starts without a tab for it', async () => {
    pages = await startPageServer({ '/first.html': '<title>first launch</title><h1>opened at start</h1>' });
    const url = pages.url('/first.html');
    // A visible run, like the desktop's launch of a link handler.
    app = await startApp({ home: freshHome(), env: { KIVO_HEADLESS: '0' }, args: [url] });
    // The window's background services have started, the browser's among them, and taken
    // whatever waited for the window.
    await waitFor(() => app.driver.executeScript('return !!document.querySelector("[data-stage]")'), { what: 'the stage' });
    await new Promise((resolve) => setTimeout(resolve, 3_000));
    assert.deepEqual(await invokeOk(app.driver, 'browser_incoming_take', {}), { links: [], files: [] });
    const tabs = await tabsOf(app);
    assert.equal(tabs.some((t) => t.url === url), false, JSON.stringify(tabs.map((t) => t.url)));
  });
});

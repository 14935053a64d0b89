// A first launch given an address: `kivo-desktop https://…` when kivo is not running yet (what
// the desktop does for a user who made kivo the handler of web links) starts kivo and opens the
// address as a tab in a Browser view, through the same checks and the same opening as a later
// launch's address (tests/e2e/browser-incoming.test.mjs).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { freshHome, invokeOk, screenShot, startApp, waitFor } from './lib/harness.mjs';
import { startPageServer } from './lib/pages.mjs';

describe('an address given to the first launch', { timeout: 240_000 }, () => {
  let app;
  let pages;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const tabs = async () => (await invokeOk(app.driver, 'browser_state', {})).tabs;

  after(async () => {
    await app?.stop();
    pages?.close();
  });

  test('a web address opens once as a Browser tab in the new window, and nothing is left to take', async () => {
    pages = await startPageServer({ '/first.html': '<title>first launch</title><h1>opened at start</h1>' });
    const url = pages.url('/first.html');
    // A visible run, like the desktop's launch of a link handler.
    app = await startApp({ home: freshHome(), env: { KIVO_HEADLESS: '0' }, args: [url] });
    const [tab] = await waitFor(async () => {
      const found = (await tabs()).filter((t) => t.url === url);
      // The engine names the page's title on its own, after or before the load ends.
      return found.length && found.every((t) => !t.loading && t.title) ? found : null;
    }, { what: 'the address given at launch as a tab', timeoutMs: 30_000 });
    assert.equal(tab.openedBy, 'link');
    assert.equal(tab.title, 'first launch');
    // In a Browser view on the screen, with its page.
    await waitFor(() => js(`return [...document.querySelectorAll('[role=tab]')].some((t) => /first launch/.test(t.textContent))`),
      { what: 'the tab in the view' });
    screenShot(app, 'browser-first-launch.png');
    assert.deepEqual(await invokeOk(app.driver, 'browser_incoming_take', {}), { links: [], files: [] });
    assert.equal((await tabs()).filter((t) => t.url === url).length, 1, 'opened once');
  });
});

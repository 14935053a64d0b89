// A tab sent from a loaded page to an address whose server refuses the connection, in the real
// window: the tab keeps the address it could not open and the engine's reason for as long as
// nothing else is loaded, and the view shows the failure panel for it rather than flashing it
// and going back to the page before, even when that page, alive under the panel, changes its
// own address. A reload asks for the failed address again and fails the
// same way while the server stays down.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { openBrowserWindow, typeAddress } from './lib/browser-window.mjs';
import { invokeOk, screenShot, sleep, waitFor } from './lib/harness.mjs';

// A port nothing listens on: taken from the system, then let go.
async function closedPort() {
  const probe = http.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// Long enough for every later step of a failed load (the engine's own end of it, the checks
// made after a failure and after a download start) to have had its turn.
const SETTLE_MS = 4000;

describe('a navigation to a refused address keeps its failure on the tab', { timeout: 120_000 }, () => {
  let w;
  let app;
  let id;
  let down;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const page = () => `http://127.0.0.1:${w.port}/noisy.html`;
  const tabOf = async () => (await invokeOk(app.driver, 'browser_state', {})).tabs.find((t) => t.id === id);
  // Every state of the tab the interface holds from now on, as "url|loading|error", each change once.
  const recordTab = () => js(`const id = arguments[0];
    const b = window.__KIVO_BROWSER__.useBrowser;
    const line = (t) => t ? [t.url, t.loading ? 'loading' : 'not loading', t.loadError ?? ''].join('|') : 'gone';
    window.__tabLines = [line(b.getState().tabs[id])];
    window.__stopTabLines?.();
    window.__stopTabLines = b.subscribe((s) => {
      const l = line(s.tabs[id]);
      if (window.__tabLines.at(-1) !== l) window.__tabLines.push(l);
    });`, id);
  const tabLines = () => js('return window.__tabLines');
  const panel = () => js(`const u = document.querySelector('[data-browser-error-url]');
    const t = document.querySelector('[data-browser-error-text]');
    return u && t ? { url: u.textContent, text: t.textContent } : null;`);

  before(async () => {
    // The page left behind stays alive under the failure and names a new address of its own
    // once it is hidden, as a single-page site may.
    w = await openBrowserWindow(() => `<title>noisy</title><p>a page with something on it</p><script>
      document.addEventListener('visibilitychange', () => { if (document.hidden) history.replaceState(null, '', '?hidden'); });
    </script>`);
    app = w.app;
    down = `http://127.0.0.1:${await closedPort()}/down`;
    id = await typeAddress(app, page());
  });

  after(async () => {
    await w?.close();
  });

  test('the tab keeps the refused address and its reason, and the view shows the failure', async () => {
    await recordTab();
    await invokeOk(app.driver, 'browser_navigate', { id, input: down });
    const failed = await waitFor(async () => {
      const t = await tabOf();
      return t && !t.loading && t.loadError ? t : null;
    }, { what: 'the failed load', timeoutMs: 15_000 }).catch(async (e) => {
      throw new Error(`${e.message}: ${(await tabLines()).join(' → ')}`);
    });
    assert.equal(failed.url, down, JSON.stringify(failed));
    await sleep(SETTLE_MS);
    const lines = await tabLines();
    const t = await tabOf();
    assert.equal(t.url, down, `the tab went back: ${lines.join(' → ')}`);
    assert.equal(t.loading, false);
    assert.ok(t.loadError, `the reason went: ${lines.join(' → ')}`);
    assert.equal(t.loadError, failed.loadError);
    // Once failed, the interface's record never named the page before again nor lost the reason.
    const after = lines.slice(lines.findIndex((l) => l.startsWith(`${down}|not loading|`) && !l.endsWith('|')));
    assert.ok(after.length > 0, lines.join(' → '));
    assert.deepEqual([...new Set(after)], [`${down}|not loading|${failed.loadError}`], lines.join(' → '));
    assert.deepEqual(await panel(), { url: down, text: failed.loadError });
    screenShot(app, 'browser-failed-address.png');
  });

  test('a reload asks for the failed address again and fails the same way', async () => {
    await recordTab();
    await invokeOk(app.driver, 'browser_go', { id, what: 'reload' });
    await waitFor(async () => ((await tabLines()).some((l) => l.includes('|loading|')) ? true : null), { what: 'the reload\'s load' });
    await waitFor(async () => {
      const t = await tabOf();
      return t && !t.loading && t.loadError ? t : null;
    }, { what: 'the reload\'s failure' });
    await sleep(SETTLE_MS);
    const lines = await tabLines();
    assert.ok(lines.every((l) => l.startsWith(`${down}|`)), `only the failed address: ${lines.join(' → ')}`);
    const t = await tabOf();
    assert.equal(t.url, down, lines.join(' → '));
    assert.ok(t.loadError, lines.join(' → '));
    assert.deepEqual(await panel(), { url: down, text: t.loadError });
  });
});

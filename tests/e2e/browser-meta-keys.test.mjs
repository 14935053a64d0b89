// Window keys taken before a page sees them need Control or Meta: an entry of Meta alone is
// taken as one with Control is, and the page never sees the key; a press with Meta whose
// modifiers no entry names exactly stays with the page. Keys are real X key presses, so they
// go to the page's own view; the window reads Super as Meta (the engine tells the page neither
// Meta nor Alt for it).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { interfaceFocus, sleep, waitFor } from './lib/harness.mjs';
import { openBrowserWindow, typeAddress } from './lib/browser-window.mjs';

const PAGE = `<title>Keys</title><body style="margin:0;background:#00ff00;height:100vh"><script>
  addEventListener("keydown", (e) => { if (e.code === "KeyJ" || e.code === "KeyK") fetch("/saw?" + e.code + "-" + e.ctrlKey + "-" + e.altKey + "-" + e.metaKey); });
</script></body>`;

const entry = (code, ctrl, meta, k) => ({ code, ctrl, alt: false, shift: false, meta, k, soft: false });

describe('window keys taken from a page', { timeout: 180_000 }, () => {
  let app;
  let port;
  let close;
  const log = [];
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const pressInPage = async (chord) => {
    const centre = await js(`const r = document.querySelector("[data-browser-surface]").getBoundingClientRect();
      return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];`);
    execFileSync('xdotool', ['mousemove', String(centre[0]), String(centre[1]), 'click', '1']);
    await interfaceFocus(app.driver, false, 'the keyboard in the page');
    execFileSync('xdotool', ['key', chord]);
  };

  before(async () => {
    ({ app, port, close } = await openBrowserWindow((url) => {
      log.push(url);
      return url === '/keys' ? PAGE : '';
    }));
    // The window sends its own table once it is ready; this one comes after it and stays,
    // since the window sends again only when its stage mode changes.
    await sleep(6000);
    await js(`window.__winKeys = []; window.__KIVO_INTERNALS__.listen('browser:window-key', (e) => window.__winKeys.push(e.payload))`);
    await typeAddress(app, `http://localhost:${port}/keys`);
    const keys = [entry('KeyJ', false, true, 'meta-only'), entry('KeyK', true, true, 'control-meta')];
    assert.equal(await js('return window.__KIVO_INTERNALS__.invoke("browser_window_keys", { keys: arguments[0] })', keys), null);
  });

  after(async () => {
    await close?.();
  });

  test('Meta alone is taken before the page sees it', async () => {
    await pressInPage('super+j');
    await waitFor(async () => (await js('return window.__winKeys')).some((k) => k.key === 'meta-only' && k.window === 'main'), { what: 'the window key' });
    await sleep(500);
    assert.ok(!log.some((u) => u.startsWith('/saw?KeyJ')), log.join(' '));
  });

  test('Meta with modifiers no entry names stays with the page', async () => {
    const before = (await js('return window.__winKeys')).length;
    await pressInPage('shift+super+j');
    await waitFor(() => log.some((u) => u.startsWith('/saw?KeyJ')), { what: 'the page to see Shift+Super+J' });
    // A key taken would reach the window right after; nothing marks that none does.
    await sleep(1500);
    assert.equal((await js('return window.__winKeys')).length, before);
  });

  test('Control with Meta is taken before the page sees it', async () => {
    await pressInPage('ctrl+super+k');
    await waitFor(async () => (await js('return window.__winKeys')).some((k) => k.key === 'control-meta' && k.window === 'main'), { what: 'the window key' });
    await sleep(500);
    assert.ok(!log.some((u) => u.startsWith('/saw?KeyK')), log.join(' '));
  });
});

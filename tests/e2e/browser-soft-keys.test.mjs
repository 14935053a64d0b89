// Window keys a page may use first: Ctrl+Shift+E (the Files app) pressed while a page has the
// keyboard stays with a page that handles it, and reaches the window from a page that leaves
// it alone. Keys are real X key presses, so they go to the page's own view.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { interfaceFocus, sleep, waitFor } from './lib/harness.mjs';
import { openBrowserWindow } from './lib/browser-window.mjs';

// Both pages listen on the window, in the bubble phase, as ordinary pages do.
const PAGES = {
  '/takes': `<title>Takes</title><body style="margin:0;background:#ff0000;height:100vh"><script>
    addEventListener("keydown", (e) => { if (e.ctrlKey && e.shiftKey && e.code === "KeyE") { e.preventDefault(); fetch("/took"); } });
  </script></body>`,
  '/leaves': `<title>Leaves</title><body style="margin:0;background:#0000ff;height:100vh"><script>
    addEventListener("keydown", (e) => { if (e.ctrlKey && e.shiftKey && e.code === "KeyE") fetch("/saw"); });
  </script></body>`,
};

describe('page-first window keys', { timeout: 180_000 }, () => {
  let app;
  let port;
  let close;
  const log = [];
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const activeTab = () => js(`const v = document.querySelector("[data-browser-view]");
    const st = window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state;
    const id = st.active ?? st.tabs[0]?.id; return id ? window.__KIVO_BROWSER__.useBrowser.getState().tabs[id] ?? null : null;`);
  const filesOpen = () => js('return Object.values(window.__KIVO_STAGE__.getState().views).some((v) => v.app === "files")');
  const open = async (p) => {
    await app.driver.actions().clear();
    const el = await app.driver.findElement({ css: '[data-browser-address]' });
    await el.click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
    await el.sendKeys(`localhost:${port}${p}`, Key.ENTER);
    await waitFor(async () => { const t = await activeTab(); return t?.url.endsWith(p) && !t.loading; }, { what: `the page ${p}` });
  };
  // Gives the page the keyboard with a real click on it, then presses the chord.
  const pressInPage = async () => {
    const centre = await js(`const r = document.querySelector("[data-browser-surface]").getBoundingClientRect();
      return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];`);
    execFileSync('xdotool', ['mousemove', String(centre[0]), String(centre[1]), 'click', '1']);
    await interfaceFocus(app.driver, false, 'the keyboard in the page');
    execFileSync('xdotool', ['key', 'ctrl+shift+e']);
  };

  before(async () => {
    ({ app, port, close } = await openBrowserWindow((url) => {
      log.push(url);
      return PAGES[url] ?? '';
    }));
    await js(`window.__winKeys = []; window.__KIVO_INTERNALS__.listen('browser:window-key', (e) => window.__winKeys.push(e.payload))`);
  });

  after(async () => {
    await close?.();
  });

  test('a page that handles the key keeps it', async () => {
    await open('/takes');
    assert.equal(await filesOpen(), false);
    await pressInPage();
    await waitFor(() => log.includes('/took'), { what: 'the page to handle its key' });
    // A key handed on would reach the window right after; nothing marks that none does.
    await sleep(1500);
    assert.deepEqual(await js('return window.__winKeys'), []);
    assert.equal(await filesOpen(), false);
  });

  test('a page that leaves the key alone hands it to the window, in a document loaded after the table was sent', async () => {
    await open('/leaves');
    const tab = (await activeTab()).id;
    await pressInPage();
    await waitFor(() => log.includes('/saw'), { what: 'the page to see the key first' });
    await waitFor(async () => (await js('return window.__winKeys')).some((k) => k.key === 'files' && k.tab === tab && k.window === 'main'), { what: 'the window key from the page' });
    await waitFor(filesOpen, { what: 'the Files app' });
  });
});

// The find bar of a Browser view in the real window counts what the page shows as its text:
// case-insensitive occurrences in the body's visible text, each counted once from the start,
// never text in form fields or in frames; a search moves the page's selection to the match,
// except in a hidden page, which only says whether the text is there; an empty search clears
// the selection. The page tells the server every change of its selection and of its visibility.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Key } from 'selenium-webdriver';
import { invokeOrdered, waitFor } from './lib/harness.mjs';
import { openBrowserWindow, typeAddress } from './lib/browser-window.mjs';

const FIND_PAGE = `<title>find</title><body style="margin:0;font-size:24px">
  <p>Kiwi kiwi KIWI</p><p>aaaa</p><p>say "hi\\there"</p>
  <input value="kiwi kiwi"><textarea>kiwi</textarea><p style="display:none">kiwi</p>
  <iframe srcdoc="<p>kiwi kiwi kiwi kiwi</p>"></iframe>
  <script>
    document.addEventListener("selectionchange", () => fetch("/sel?t=" + encodeURIComponent(String(getSelection()))));
    document.addEventListener("visibilitychange", () => fetch("/vis?" + document.visibilityState));
  </script></body>`;

describe('the find bar counts the page text by its own rules', { timeout: 240_000 }, () => {
  let app;
  let port;
  let close;
  const asked = [];
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const page = (p) => `http://127.0.0.1:${port}${p}`;
  const find = (id, query, backwards = false) => invokeOrdered(app.driver, 'browser_find', { id, query, backwards });
  // The selections the page reported from `from` on.
  const selections = (from) => asked.slice(from).filter((u) => u.startsWith('/sel?t=')).map((u) => decodeURIComponent(u.slice(7)));
  let tab;

  before(async () => {
    ({ app, port, close } = await openBrowserWindow((url) => {
      asked.push(url);
      if (url === '/find') return FIND_PAGE;
      return '<title>other</title><body>other</body>';
    }));
    tab = await typeAddress(app, page('/find'));
  });

  after(async () => {
    await close?.();
  });

  test('the bar counts the text the page shows, not its fields or frames, and selects each match', async () => {
    await (await app.driver.findElement({ css: '[data-browser-address]' })).click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('f').keyUp(Key.CONTROL).perform();
    const field = await waitFor(async () => (await app.driver.findElements({ css: '[data-browser-find] input' }))[0], { what: 'the find bar' });
    const from = asked.length;
    await field.sendKeys('kiwi');
    const status = () => js('return document.querySelector("[data-browser-find-status]")?.textContent');
    await waitFor(async () => (await status()) === '1 of 3', { what: '1 of 3' });
    await waitFor(() => selections(from).some((s) => s.toLowerCase() === 'kiwi'), { what: 'a kiwi selected in the page' });
    await field.sendKeys(Key.ESCAPE);
    await waitFor(() => js('return !document.querySelector("[data-browser-find]")'), { what: 'the find bar closed' });
  });

  test('the answer is {found, count}: occurrences counted once each from the start, the query passed as it is', async () => {
    const cases = [
      ['aa', { found: true, count: 2 }],
      ['KIWI', { found: true, count: 3 }],
      ['say "hi\\there"', { found: true, count: 1 }],
      ['hi\\\\there', { found: false, count: 0 }],
      ['mango', { found: false, count: 0 }],
    ];
    for (const [query, want] of cases) {
      const got = await find(tab, query);
      assert.deepEqual(got, want, query);
      assert.deepEqual(Object.keys(got), ['found', 'count'], query);
    }
    // An empty search clears the page's selection.
    const from = asked.length;
    assert.deepEqual(await find(tab, 'AA'), { found: true, count: 2 });
    await waitFor(() => selections(from).includes('aa'), { what: 'the aa selected' });
    const cleared = asked.length;
    assert.deepEqual(await find(tab, ''), { found: false, count: 0 });
    await waitFor(() => selections(cleared).includes(''), { what: 'the selection cleared' });
  });

  test('a hidden page says whether the text is there and keeps its selection', async () => {
    await (await app.driver.findElement({ css: '[data-browser-address]' })).click();
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('t').keyUp(Key.CONTROL).perform();
    await typeAddress(app, page('/other'));
    await waitFor(() => asked.includes('/vis?hidden'), { what: 'the find page hidden' });
    const from = asked.length;
    assert.deepEqual(await find(tab, 'kiwi'), { found: true, count: 3 });
    assert.deepEqual(await find(tab, 'mango'), { found: false, count: 0 });
    // A selection the search made would be told within a moment; a later page call flushes the page's reports.
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual(selections(from), []);
  });
});

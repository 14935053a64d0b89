// The bookmark and history screens in the real window: {mod}D on a page adds it and opens the
// editor, the manager removes a bookmark with an undo, and the history panel clears the last
// hour with an undo. Screenshots of the three screens go to KIVO_E2E_SHOTS when it is set.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { invokeOk, sleep, startApp, waitFor } from './lib/harness.mjs';

function startPages() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(req.url === '/a' ? '<title>Page A</title><body style="background:#fff">a</body>' : '<title>Other</title>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, port: server.address().port })));
}

describe('bookmark and history screens in the real window', { timeout: 240_000 }, () => {
  let app;
  let pages;
  let wm;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const q = (css) => app.driver.findElement({ css });
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const hasText = (text) => js('return document.body.innerText.includes(arguments[0])', text);
  const clickText = (text, within = 'body') =>
    js(`const el = [...document.querySelectorAll(arguments[1] + ' button')].find((b) => b.textContent.trim() === arguments[0]);
      if (!el) return false; el.click(); return true;`, text, within);
  const chord = async (...keys) => {
    await app.driver.actions().clear();
    const last = keys.pop();
    let a = app.driver.actions();
    for (const k of keys) a = a.keyDown(k);
    a = a.sendKeys(last);
    for (const k of [...keys].reverse()) a = a.keyUp(k);
    await a.perform();
  };

  before(async () => {
    pages = await startPages();
    wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
    await sleep(800);
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    const dock = await waitFor(async () => (await app.driver.findElements({ css: '[data-dock] [data-app="browser"]' }))[0], { what: 'the dock button' });
    await dock.click();
    const field = await waitFor(async () => (await app.driver.findElements({ css: '[data-browser-address]' }))[0], { what: 'the address bar' });
    await field.click();
    await field.sendKeys(`127.0.0.1:${pages.port}/a`, Key.ENTER);
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state')).tabs.some((t) => t.title === 'Page A' && !t.loading), { what: 'the page' });
  });

  after(async () => {
    await app?.stop();
    pages?.server.close();
    wm?.kill();
  });

  test('Ctrl+D adds the page and shows "Bookmark added"; the manager removes it with an undo', async () => {
    await (await q('[data-browser-address]')).click();
    await chord(Key.CONTROL, 'd');
    await waitFor(() => hasText('Bookmark added'), { what: 'the editor' });
    const url = `http://127.0.0.1:${pages.port}/a`;
    const tree = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'get' } });
    const mark = tree.roots[0].children.find((c) => c.url === url);
    assert.equal(mark?.title, 'Page A');
    assert.equal(await js('return document.querySelector("[aria-label=Name]").value'), 'Page A');
    shot('bookmark-added.png');
    assert.ok(await clickText('Done'));
    await waitFor(async () => !(await hasText('Bookmark added')), { what: 'the editor closed' });

    await chord(Key.CONTROL, Key.SHIFT, Key.ALT, 'b');
    await waitFor(() => js('return !!document.querySelector(`[data-bookmark="${arguments[0]}"]`)', mark.id), { what: 'the manager listing the bookmark' });
    assert.ok(await hasText(url));
    shot('bookmark-manager.png');
    assert.ok(await clickText('Remove (⌫)', `[data-bookmark="${mark.id}"]`));
    await waitFor(() => hasText('Bookmark removed'), { what: 'the removal notice' });
    assert.equal((await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'get' } })).roots[0].children.length, 0);
    await waitFor(() => js('return !!document.querySelector(`[data-bookmark="${arguments[0]}"]`) === false', mark.id), { what: 'the row gone' });
    assert.ok(await clickText('Undo'));
    await waitFor(async () => (await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'get' } })).roots[0].children[0]?.id === mark.id, { what: 'the bookmark back' });
    await waitFor(() => js('return !!document.querySelector(`[data-bookmark="${arguments[0]}"]`)', mark.id), { what: 'the row back' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  });

  test('a bookmarklet opened from the manager runs on the page of the view', async () => {
    const mark = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', url: "javascript:document.title='X'", title: 'Retitle', scripts: true } });
    await (await q('[data-browser-address]')).click();
    await chord(Key.CONTROL, Key.SHIFT, Key.ALT, 'b');
    const row = await waitFor(async () => (await app.driver.findElements({ css: `[data-bookmark="${mark.node.id}"]` }))[0], { what: 'the bookmarklet row' });
    await app.driver.actions().doubleClick(row).perform();
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state')).tabs.some((t) => t.title === 'X'), { what: 'the page retitled by the bookmarklet' });
    await waitFor(async () => !(await js('return !!document.querySelector(`[data-bookmark]`)')), { what: 'the manager closed' });
    await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'remove', id: mark.node.id } });
  });

  test('the history panel clears the last hour and Undo restores it', async () => {
    const url = `http://127.0.0.1:${pages.port}/a`;
    await waitFor(async () => (await invokeOk(app.driver, 'browser_history', { query: {} })).visits.some((v) => v.url === url), { what: 'the visit' });
    await (await q('[data-browser-address]')).click();
    await chord(Key.CONTROL, 'y');
    await waitFor(() => js('return !!document.querySelector("[role=list][aria-label=History] [role=listitem]")'), { what: 'the history panel with the visit' });
    assert.ok(await hasText(`127.0.0.1:${pages.port}`));
    assert.ok(await clickText('Clear history ▾'));
    shot('history-panel.png');
    assert.ok(await js(`const b = [...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent === 'Last hour'); b?.click(); return !!b;`));
    await waitFor(() => hasText('Deleted last hour from history'), { what: 'the clearing notice' });
    assert.equal((await invokeOk(app.driver, 'browser_history', { query: {} })).visits.length, 0);
    await waitFor(() => hasText('No history yet.'), { what: 'the empty panel' });
    assert.ok(await clickText('Undo'));
    await waitFor(async () => (await invokeOk(app.driver, 'browser_history', { query: {} })).visits.some((v) => v.url === url), { what: 'the visit back' });
    await waitFor(() => js('return !!document.querySelector("[role=list][aria-label=History] [role=listitem]")'), { what: 'the row back' });
    // Down selects the visit and Enter opens it in the current tab, which closes the panel.
    await (await q('[aria-label="Search history"]')).sendKeys(Key.ARROW_DOWN);
    await waitFor(() => js('return !!document.querySelector("[role=list][aria-label=History] [role=listitem][aria-selected=true]")'), { what: 'the selected visit' });
    await (await q('[aria-label="Search history"]')).sendKeys(Key.ENTER);
    await waitFor(async () => !(await js('return !!document.querySelector("[role=list][aria-label=History]")')), { what: 'the panel closed' });
    assert.ok((await invokeOk(app.driver, 'browser_state')).tabs.some((t) => t.url === url));
  });
});

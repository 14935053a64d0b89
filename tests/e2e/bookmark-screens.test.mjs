// The bookmark and history screens in the real window: {mod}D on a page adds it and opens the
// editor; the manager removes a bookmark with an undo, adds and renames in place, reorders with
// the keyboard, takes a real pointer drag onto a folder and exports through the save dialog; the
// history panel clears the last hour with an undo, shows another profile's history and opens on
// the profile of the tab it is opened over; the address field completes a visited address inline. Screenshots go to KIVO_E2E_SHOTS when set.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { freshHome, interfaceFocus, invokeOk, sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { startPageServer } from './lib/pages.mjs';
import { openListedTab } from './lib/browser-window.mjs';

const startPages = () => startPageServer({
  '/a': '<title>Page A</title><body style="background:#fff">a</body>',
  '*': '<title>Other</title>',
});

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
    wm = await startWindowManager();
    // A second profile, so that the history panel offers its profile chooser.
    const home = freshHome();
    const browserDir = path.join(home.home, '.local', 'share', 'com.tarnwick.kivo', 'browser');
    fs.mkdirSync(browserDir, { recursive: true });
    fs.writeFileSync(path.join(browserDir, 'profiles.json'), JSON.stringify({
      profiles: [{ id: 'default', name: 'Default', color: '#4f8cff' }, { id: 'work', name: 'Work', color: '#2fa36b' }], defaultProfile: 'default',
    }));
    app = await startApp({ env: { KIVO_HEADLESS: '0' }, home });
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
    pages?.close();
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
    // Each screen has its own element under the body.
    assert.ok(await js('return document.querySelector("[data-bookmark-editor]")?.parentElement === document.body && !!document.querySelector("[data-bookmark-editor] [role=dialog]")'), "the editor in its own element");
    shot('bookmark-added.png');
    assert.ok(await clickText('Done'));
    await waitFor(async () => !(await hasText('Bookmark added')), { what: 'the editor closed' });

    await chord(Key.CONTROL, Key.SHIFT, Key.ALT, 'b');
    await waitFor(() => js('return !!document.querySelector(`[data-bookmark="${arguments[0]}"]`)', mark.id), { what: 'the manager listing the bookmark' });
    assert.ok(await hasText(url));
    assert.deepEqual(await js(`const m = document.querySelector("[data-bookmark-manager]"), e = document.querySelector("[data-bookmark-editor]");
      return [m?.parentElement === document.body, !!m?.querySelector("[role=dialog][aria-label=Bookmarks]"), m !== e, !!e?.querySelector("[role=dialog]")];`), [true, true, true, false], 'the manager in its own element, the editor closed');
    shot('bookmark-manager.png');
    // The row's buttons show to the pointer over it, not on the selected row: the keyboard has
    // F2 and Backspace.
    const buttonsShown = () => js('return [...document.querySelectorAll(`[data-bookmark="${arguments[0]}"] button`)].map((b) => getComputedStyle(b).visibility)', mark.id);
    await waitFor(() => js('return document.querySelector(`[data-bookmark="${arguments[0]}"]`)?.getAttribute("aria-selected") === "true"', mark.id), { what: 'the row selected' });
    execFileSync('xdotool', ['mousemove', '0', '0']);
    await sleep(200);
    assert.deepEqual(await buttonsShown(), ['hidden', 'hidden']);
    execFileSync('xdotool', ['mousemove', ...(await onScreen(`[data-bookmark="${mark.id}"]`))]);
    await waitFor(async () => (await buttonsShown()).join() === 'visible,visible', { what: 'the buttons under the pointer' });
    shot('bookmark-row-hover.png');
    execFileSync('xdotool', ['mousemove', ...(await onScreen(`[data-bookmark="${mark.id}"] button[title^="Remove"]`)), 'click', '1']);
    await waitFor(() => hasText('Bookmark removed'), { what: 'the removal notice' });
    assert.equal((await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'get' } })).roots[0].children.length, 0);
    await waitFor(() => js('return !!document.querySelector(`[data-bookmark="${arguments[0]}"]`) === false', mark.id), { what: 'the row gone' });
    assert.ok(await clickText('Undo'));
    await waitFor(async () => (await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'get' } })).roots[0].children[0]?.id === mark.id, { what: 'the bookmark back' });
    await waitFor(() => js('return !!document.querySelector(`[data-bookmark="${arguments[0]}"]`)', mark.id), { what: 'the row back' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  });

  test("the manager's empty folder, search without a match and import pane say what they are", async () => {
    await (await q('[data-browser-address]')).click();
    await chord(Key.CONTROL, Key.SHIFT, Key.ALT, 'b');
    await waitFor(() => js('return !!document.querySelector("nav[aria-label=\'Bookmark folders\'] [data-bookmark-folder=other]")'), { what: 'the folder column' });
    assert.ok(await hasText('Enter open · Ctrl+Enter new tab · F2 rename · Backspace remove'));
    await (await q('[data-bookmark-folder=other]')).click();
    await waitFor(() => hasText('Empty. Press Ctrl+D on a page to bookmark it, or drag bookmarks here.'), { what: 'the empty folder text' });
    // The import pane: what is read and where it goes, no other browser on this machine, a file instead.
    assert.ok(await clickText('Import…'));
    await waitFor(() => hasText('No other browser’s bookmarks found on this computer.'), { what: 'the empty source list' });
    for (const text of ['Import bookmarks',
      'kivo reads only the bookmarks of the browser you choose — never its passwords, cookies or history. They go to “Imported from …” under Other bookmarks; an empty bookmarks bar takes that browser’s bar. Importing again adds only what is new.',
      'From a file', 'A bookmarks HTML file exported from any browser (Safari: File › Export › Bookmarks…).', 'Choose file…']) assert.ok(await hasText(text), text);
    // "Import…" is shown pressed while its pane is open.
    const looks = () => js(`const b = (t) => getComputedStyle([...document.querySelectorAll("button")].find((e) => e.textContent.trim() === t));
      return [[...document.querySelectorAll("button")].find((e) => e.textContent.trim() === "Import…").getAttribute("aria-pressed"), b("Import…").backgroundColor !== b("Export…").backgroundColor, b("Import…").borderColor !== b("Export…").borderColor];`);
    assert.deepEqual(await looks(), ['true', true, true]);
    shot('bookmark-import-pane.png');
    // "New folder" adds the folder and starts its rename, leaving the pane open; Escape then
    // ends the rename first, and the pane is still there.
    assert.ok(await clickText('New folder'));
    const added = await waitFor(async () => (await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'get' } })).roots[1].children.find((c) => c.title === 'New folder'), { what: 'the new folder' });
    assert.ok(await hasText('Import bookmarks'), 'the pane stays open');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await sleep(300);
    assert.ok(await hasText('Import bookmarks'), 'Escape ended the rename, not the pane');
    await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'remove', id: added.id } });
    // Typing a search closes the pane; nothing matches.
    await (await q('[aria-label="Search bookmarks"]')).sendKeys('no-such-bookmark');
    await waitFor(() => hasText('No bookmarks match.'), { what: 'the no-match text' });
    assert.ok(await hasText('0 found for “no-such-bookmark”'));
    assert.equal(await hasText('Import bookmarks'), false);
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => !(await hasText('No bookmarks match.')), { what: 'the manager closed' });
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

  test('a bookmarklet that throws, leaves a promise pending or ends on a page element shows no failure', async () => {
    const failed = () => hasText("The bookmarklet didn't run");
    for (const [url, set] of [
      ["javascript:document.title='Node';document.body", 'Node'],
      ["javascript:document.title='Thrown';throw new Error('boom')", 'Thrown'],
      ["javascript:document.title='Pending';new Promise(()=>{})", 'Pending'],
    ]) {
      const mark = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', url, title: 'Odd', scripts: true } });
      await (await q('[data-browser-address]')).click();
      await chord(Key.CONTROL, Key.SHIFT, Key.ALT, 'b');
      const row = await waitFor(async () => (await app.driver.findElements({ css: `[data-bookmark="${mark.node.id}"]` }))[0], { what: 'the bookmarklet row' });
      // On the row's name: its right end holds its own buttons.
      await app.driver.actions().move({ origin: row, x: -150, y: 0 }).doubleClick().perform();
      await waitFor(async () => !(await js('return !!document.querySelector(`[data-bookmark]`)')), { what: 'the manager closed' });
      if (set) await waitFor(async () => (await invokeOk(app.driver, 'browser_state')).tabs.some((t) => t.title === set), { what: `the page retitled ${set}` });
      // The run's answer comes at once: a failure would be on screen by now.
      await sleep(300);
      assert.equal(await failed(), false, url);
      await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'remove', id: mark.node.id } });
    }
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
    assert.deepEqual(await js(`return [...document.querySelectorAll('[role=menuitem]')].map((e) => e.textContent)`),
      ['Last hour', 'Last 24 hours', 'Last 7 days', 'Last 4 weeks', 'All time']);
    assert.ok(await js(`const b = [...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent === 'Last hour'); b?.click(); return !!b;`));
    await waitFor(() => hasText('Deleted last hour from history'), { what: 'the clearing notice' });
    assert.equal((await invokeOk(app.driver, 'browser_history', { query: {} })).visits.length, 0);
    await waitFor(() => hasText('No history yet.'), { what: 'the empty panel' });
    assert.ok(await clickText('Undo'));
    await waitFor(async () => (await invokeOk(app.driver, 'browser_history', { query: {} })).visits.some((v) => v.url === url), { what: 'the visit back' });
    await waitFor(() => js('return !!document.querySelector("[role=list][aria-label=History] [role=listitem]")'), { what: 'the row back' });
    // The row the keys reach is scrolled into the list's sight.
    const now = Date.now();
    const many = Array.from({ length: 120 }, (_, i) => ({ url: `http://127.0.0.1:${pages.port}/many-${i}`, title: `Many ${i}`, visits: 1, last: now - 3_600_000 - i * 1000 }));
    await invokeOk(app.driver, 'browser_history_restore', { profile: '', entries: many });
    const rowCount = () => js('return document.querySelectorAll("[role=list][aria-label=History] [role=listitem]").length');
    // A page of 100 visits, then the older ones on request.
    await waitFor(async () => ((await rowCount()) === 100 && (await hasText('Show older visits')) ? true : null), { what: 'the first page of rows' });
    assert.ok(await clickText('Show older visits'));
    await waitFor(async () => ((await rowCount()) === 121 ? true : null), { what: 'the older rows' });
    assert.equal(await hasText('Show older visits'), false);
    const field = await q('[aria-label="Search history"]');
    // A search that matches nothing says so.
    await field.sendKeys('no-such-visit-anywhere');
    await waitFor(() => hasText('No visits match.'), { what: 'the no-match text' });
    await js(`const f = document.querySelector('[aria-label="Search history"]'); const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set; set.call(f, ""); f.dispatchEvent(new Event("input", { bubbles: true }));`);
    await waitFor(async () => ((await rowCount()) > 50 ? true : null), { what: 'the rows back' });
    for (let i = 0; i < 45; i++) await field.sendKeys(Key.ARROW_DOWN);
    const seen = () => js(`const l = document.querySelector("[role=list][aria-label=History]"); const r = l.querySelector("[role=listitem][aria-selected=true]");
      if (!r) return null; const a = l.getBoundingClientRect(), b = r.getBoundingClientRect(); return [r.textContent, b.top >= a.top - 1 && b.bottom <= a.bottom + 1, l.scrollTop];`);
    const [rowText, inSight, scrolled] = await waitFor(async () => { const s = await seen(); return s && s[1] ? s : null; }, { what: 'the selected row in sight' });
    assert.match(rowText, /Many 4[34]/);
    assert.ok(inSight && scrolled > 0, JSON.stringify({ rowText, inSight, scrolled }));
    shot('history-panel-scrolled.png');
    await invokeOk(app.driver, 'browser_history_delete', { removal: { urls: many.map((m) => m.url) } });
    await waitFor(() => js('return document.querySelectorAll("[role=list][aria-label=History] [role=listitem]").length < 10'), { what: 'the many rows gone' });
    // Down selects the visit and Enter opens it in the current tab, which closes the panel.
    await (await q('[aria-label="Search history"]')).sendKeys(Key.ARROW_DOWN);
    await waitFor(() => js('return !!document.querySelector("[role=list][aria-label=History] [role=listitem][aria-selected=true]")'), { what: 'the selected visit' });
    await (await q('[aria-label="Search history"]')).sendKeys(Key.ENTER);
    await waitFor(async () => !(await js('return !!document.querySelector("[role=list][aria-label=History]")')), { what: 'the panel closed' });
    assert.ok((await invokeOk(app.driver, 'browser_state')).tabs.some((t) => t.url === url));
  });
  const tree = () => invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'get' } });
  const barIds = async () => (await tree()).roots[0].children.map((c) => c.title);
  // Where an element of the interface is on the screen, for the real pointer: the view's offset
  // on the screen is read from where a real pointer move lands in it.
  let offset = null;
  const onScreen = async (css) => {
    if (!offset) {
      const listen = () => js('window.__moved = null; document.addEventListener("mousemove", (e) => { window.__moved = [e.screenX - e.clientX, e.screenY - e.clientY, e.clientX, e.clientY]; }, { once: true, capture: true });');
      // The first move is seen by the page before the one that is measured (unless the pointer
      // was there already, when it makes no move at all).
      const there = /x:600 y:500 /.test(execFileSync('xdotool', ['getmouselocation']).toString());
      await listen();
      execFileSync('xdotool', ['mousemove', '600', '500']);
      if (!there) await waitFor(() => js('return window.__moved'), { what: 'the pointer coming into the view' });
      await listen();
      execFileSync('xdotool', ['mousemove', '601', '501']);
      const seen = await waitFor(() => js('return window.__moved'), { what: 'the pointer in the view' });
      offset = [601 - seen[2], 501 - seen[3]];
    }
    const r = await js('const e = document.querySelector(arguments[0]); if (!e) return null; const b = e.getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2];', css);
    assert.ok(r, `no ${css}`);
    return r.map((v, i) => String(Math.round(v + offset[i])));
  };

  test('the manager adds and renames in place, reorders with Alt+Down, takes a drag onto a folder and exports through the save dialog', async () => {
    for (const c of (await tree()).roots[0].children) await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'remove', id: c.id } });
    const folder = (await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'addFolder', parent: 'bar', title: 'Work' } })).node;
    await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', parent: 'bar', url: `http://127.0.0.1:${pages.port}/one`, title: 'One' } });
    await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', parent: 'bar', url: `http://127.0.0.1:${pages.port}/two`, title: 'Two' } });
    await (await q('[data-browser-address]')).click();
    await chord(Key.CONTROL, Key.SHIFT, Key.ALT, 'b');
    await waitFor(() => hasText('One'), { what: 'the manager' });

    // "New bookmark" opens a row to name in place; Enter adds it at the end of the folder.
    assert.ok(await clickText('New bookmark'));
    const name = await waitFor(async () => (await app.driver.findElements({ css: '[data-bookmark-edit] [aria-label=Name]' }))[0], { what: 'the inline row' });
    assert.equal(await name.getAttribute('placeholder'), 'Name');
    await name.sendKeys('Three');
    const address = await q('[data-bookmark-edit] [aria-label=Address]');
    assert.equal(await address.getAttribute('placeholder'), 'https://… or javascript:… (a bookmarklet)');
    await address.sendKeys(`127.0.0.1:${pages.port}/three`, Key.ENTER);
    await waitFor(async () => (await barIds()).join() === 'Work,One,Two,Three', { what: 'the inline addition' });
    shot('bookmark-manager-inline.png');

    // The list has the keyboard: Down selects, Alt+Down moves "One" below "Two".
    await waitFor(() => js('return document.activeElement?.getAttribute("aria-label") === "Bookmarks in the folder"'), { what: 'the list focused' });
    await app.driver.actions().sendKeys(Key.ARROW_DOWN).perform();
    await waitFor(() => js('return document.querySelector("[role=listitem][aria-selected=true]")?.textContent.startsWith("One")'), { what: 'One selected' });
    await chord(Key.ALT, Key.ARROW_DOWN);
    await waitFor(async () => (await barIds()).join() === 'Work,Two,One,Three', { what: 'One moved down' });
    await waitFor(() => js('return document.querySelector("[role=listitem][aria-selected=true]")?.textContent.startsWith("One")'), { what: 'the selection following' });

    // F2 renames in place; Escape first ends the edit, leaving the manager open.
    await app.driver.actions().sendKeys(Key.F2).perform();
    const rename = await waitFor(async () => (await app.driver.findElements({ css: '[data-bookmark-edit] [aria-label=Name]' }))[0], { what: 'the rename row' });
    assert.equal(JSON.stringify(await js('const e = document.activeElement; return [e.value, e.selectionStart, e.selectionEnd]')), '["One",0,3]');
    await rename.sendKeys(Key.ESCAPE);
    await waitFor(async () => !(await js('return !!document.querySelector("[data-bookmark-edit]")')), { what: 'the edit cancelled' });
    assert.ok(await hasText('Enter open'), 'the manager stays open');

    // A real pointer drag of "Two" onto the folder "Work" in the folder column.
    const two = (await tree()).roots[0].children.find((c) => c.title === 'Two');
    const from = await onScreen(`[data-bookmark="${two.id}"]`);
    const to = await onScreen(`[data-bookmark-folder="${folder.id}"]`);
    await js(`window.__over = null; document.addEventListener("mousemove", (e) => { window.__over = e.target.closest("[data-bookmark]")?.dataset.bookmark ?? null; }, { capture: true });`);
    execFileSync('xdotool', ['mousemove', ...from]);
    await waitFor(() => js('return window.__over === arguments[0]', two.id), { what: 'the pointer over Two' });
    execFileSync('xdotool', ['mousedown', '1']);
    for (let i = 1; i <= 8; i++) {
      const at = [0, 1].map((k) => String(Math.round(Number(from[k]) + ((Number(to[k]) - Number(from[k])) * i) / 8)));
      execFileSync('xdotool', ['mousemove', ...at]);
      // A person's pace: a native drag reports no step of its own that the test could wait for.
      await sleep(60);
    }
    // The engine answers the pointer over a target after a moment: small moves there until the
    // folder has been told of the drag over it.
    await js(`window.__dragOver = false; document.addEventListener("dragover", (e) => { if (e.target.closest("[data-bookmark-folder]")) window.__dragOver = true; }, { capture: true });`);
    let wiggle = 0;
    await waitFor(async () => {
      if (await js('return window.__dragOver')) return true;
      execFileSync('xdotool', ['mousemove', String(Number(to[0]) + [1, -1][wiggle++ % 2]), to[1]]);
      return false;
    }, { what: 'the drag over the folder' });
    execFileSync('xdotool', ['mousemove', ...to]);
    execFileSync('xdotool', ['mouseup', '1']);
    await waitFor(async () => (await tree()).roots[0].children.find((c) => c.id === folder.id).children.map((c) => c.title).join() === 'Two', { what: 'Two dropped into Work' });
    assert.equal((await barIds()).join(), 'Work,One,Three');

    // A search lists what matches with the folders above it, from the root down.
    const search = await q('[aria-label="Search bookmarks"]');
    await search.click();
    await search.sendKeys('Two');
    await waitFor(() => hasText('1 found for “Two”'), { what: 'the search result' });
    assert.ok(await hasText('Bookmarks bar › Work'), 'the row names the folders it is in');
    shot('bookmark-manager-search.png');
    await search.sendKeys(Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE);
    await waitFor(async () => !(await hasText('found for')), { what: 'the search cleared' });

    // Export… asks for the file in the save dialog, which proposes bookmarks.html.
    const out = path.join(app.home.dir, 'exported');
    fs.mkdirSync(out, { recursive: true });
    assert.ok(await clickText('Export…'));
    const dialog = await waitFor(() => {
      try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Export bookmarks$']).toString().trim().split('\n')[0] || null;
      } catch {
        return null;
      }
    }, { what: 'the save dialog' });
    execFileSync('xdotool', ['windowactivate', '--sync', dialog]);
    await waitFor(() => execFileSync('xdotool', ['getactivewindow']).toString().trim() === dialog, { what: 'the save dialog holding the keyboard' });
    // Kept: the dialog gives its name field the keys some time after it is active (keys sent at
    // once were lost in one run of two), and tells nothing outside it when it has.
    await sleep(500);
    execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+a']);
    execFileSync('xdotool', ['type', '--delay', '20', path.join(out, 'bookmarks.html')]);
    execFileSync('xdotool', ['key', 'Return']);
    await waitFor(() => hasText(`to ${path.join(out, 'bookmarks.html')}`), { what: 'the export notice' });
    assert.ok(await hasText('Exported 4 bookmarks and folders to'), 'the notice counts the folder and the three links');
    const html = fs.readFileSync(path.join(out, 'bookmarks.html'), 'utf8');
    assert.match(html, /^<!DOCTYPE NETSCAPE-Bookmark-file-1>/);
    assert.match(html, />Work<\/H3>/);
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => !(await hasText('Enter open')), { what: 'the manager closed' });
    for (const c of (await tree()).roots[0].children) await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'remove', id: c.id } });
  });

  test('the address field completes a visited address inline until a deletion', async () => {
    const field = await q('[data-browser-address]');
    await field.click();
    await chord(Key.CONTROL, 'a');
    await field.sendKeys('127');
    // The history completes to the visited site.
    const full = `127.0.0.1:${pages.port}/`;
    const state = () => js('const e = document.querySelector("[data-browser-address]"); return [e.value, e.selectionStart, e.selectionEnd]');
    await waitFor(async () => (await state())[0] === full, { what: 'the inline completion' });
    assert.equal(JSON.stringify(await state()), JSON.stringify([full, 3, full.length]));
    shot('address-inline.png');
    // Typing on replaces the selected rest and completes again; Backspace turns completion off.
    await field.sendKeys('.');
    await waitFor(async () => JSON.stringify(await state()) === JSON.stringify([full, 4, full.length]), { what: 'the completion after another letter' });
    await field.sendKeys(Key.BACK_SPACE);
    await waitFor(async () => (await state())[0] === '127.', { what: 'the completion gone after a deletion' });
    // Kept: a completion that does not come back has no event to wait for.
    await sleep(300);
    assert.equal((await state())[0], '127.');
    // The next letter brings it back, and Tab takes it with the caret at the end.
    await field.sendKeys('0');
    await waitFor(async () => (await state())[0] === full, { what: 'the completion back' });
    await field.sendKeys(Key.TAB);
    await waitFor(async () => JSON.stringify(await state()) === JSON.stringify([full, full.length, full.length]), { what: 'the completion taken' });
    await field.sendKeys(Key.ESCAPE);
  });

  test("the history panel's profile chooser shows another profile's history", async () => {
    await (await q('[data-browser-address]')).click();
    await chord(Key.CONTROL, 'y');
    await waitFor(async () => (await app.driver.findElements({ css: 'select[aria-label=Profile]' }))[0], { what: 'the profile chooser' });
    await waitFor(() => js('return !!document.querySelector("[role=list][aria-label=History] [role=listitem]")'), { what: "the home profile's visits" });
    assert.equal(JSON.stringify(await js('return [...document.querySelectorAll("select[aria-label=Profile] option")].map((o) => [o.value, o.textContent])')), '[["default","Default"],["work","Work"]]');
    assert.equal(await js('return document.querySelector("select[aria-label=Profile]").value'), 'default');
    // With a visit selected, Down on the chooser changes the profile and not the selection.
    await (await q('[aria-label="Search history"]')).sendKeys(Key.ARROW_DOWN);
    await waitFor(() => js('return !!document.querySelector("[role=list][aria-label=History] [role=listitem][aria-selected=true]")'), { what: 'the selected visit' });
    await (await q('select[aria-label=Profile]')).sendKeys(Key.ARROW_DOWN);
    await waitFor(async () => (await js('return document.querySelector("select[aria-label=Profile]")?.value')) === 'work', { what: 'the chooser on Work' });
    await waitFor(() => hasText('No history yet. Pages you visit in this profile show here'), { what: "the Work profile's empty history" });
    shot('history-profiles.png');
    // Clearing a range that holds nothing says so, with nothing to undo.
    assert.ok(await clickText('Clear history ▾'));
    assert.ok(await js(`const b = [...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent === 'Last hour'); b?.click(); return !!b;`));
    await waitFor(() => hasText('Nothing to delete'), { what: 'the nothing-to-delete notice' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => !(await js('return !!document.querySelector("[role=list][aria-label=History]")')), { what: 'the panel closed' });

    // Opened over a tab of the Work profile, the panel shows that profile's history first.
    const viewId = await js('return document.querySelector("[data-browser-view]").dataset.browserView');
    const before = await js('return window.__KIVO_STAGE__.getState().views[arguments[0]].state.active', viewId);
    const work = (await openListedTab(app.driver, { url: `http://127.0.0.1:${pages.port}/b`, session: { kind: 'profile', id: 'work' } })).id;
    await waitFor(() => js('return window.__KIVO_STAGE__.getState().views[arguments[0]].state.tabs.some((t) => t.id === arguments[1])', viewId, work), { what: 'the Work tab in the view' });
    await js('window.__KIVO_STAGE__.getState().setViewState(arguments[0], { active: arguments[1] })', viewId, work);
    await waitFor(async () => (await invokeOk(app.driver, 'browser_history', { profile: 'work', query: {} })).visits.length > 0, { what: 'the Work visit' });
    await (await q('[data-browser-address]')).click();
    await chord(Key.CONTROL, 'y');
    await waitFor(async () => (await js('return document.querySelector("select[aria-label=Profile]")?.value')) === 'work', { what: 'the chooser on Work' });
    await waitFor(() => hasText(`127.0.0.1:${pages.port}`), { what: "the Work profile's visit" });
    assert.equal(await hasText('No history yet.'), false);
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => !(await js('return !!document.querySelector("[role=list][aria-label=History]")')), { what: 'the panel closed again' });
    await js('window.__KIVO_STAGE__.getState().setViewState(arguments[0], { active: arguments[1] })', viewId, before);
    await invokeOk(app.driver, 'browser_tab_close', { id: work });
  });
  test('the bookmarks bar opens its links and folders, and Shift+Ctrl+B hides it', async () => {
    for (const c of (await tree()).roots[0].children) await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'remove', id: c.id } });
    await waitFor(async () => !(await js('return !!document.querySelector("[data-bookmarks-bar]")')), { what: 'no bar while its folder is empty' });
    const add = async (parent, url, title) => (await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', parent, url, title } })).node;
    const other = await add('bar', `http://127.0.0.1:${pages.port}/other`, 'Other page');
    const folder = (await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'addFolder', parent: 'bar', title: 'Reading' } })).node;
    await add(folder.id, `http://127.0.0.1:${pages.port}/r1`, 'R1');
    await add(folder.id, `http://127.0.0.1:${pages.port}/r2`, 'R2');
    const entry = await waitFor(async () => (await app.driver.findElements({ css: `[data-bookmarks-bar] [data-bookmark-entry="${other.id}"]` }))[0], { what: 'the bar with its link' });
    assert.equal(await entry.getAttribute('title'), `Other page\nhttp://127.0.0.1:${pages.port}/other`);
    shot('bookmarks-bar.png');
    // The find bar opens below the bookmarks bar.
    await (await q('[data-browser-address]')).click();
    await chord(Key.CONTROL, 'f');
    const order = await waitFor(() => js(`const find = document.querySelector('input[aria-label="Find in page"]');
      const bar = document.querySelector('[data-bookmarks-bar]');
      return find && bar ? [bar.getBoundingClientRect().bottom, find.getBoundingClientRect().top] : null;`), { what: 'the find bar beside the bookmarks bar' });
    assert.ok(order[0] <= order[1], `the bookmarks bar above the find bar: ${JSON.stringify(order)}`);
    shot('bookmarks-bar-find.png');
    await app.driver.switchTo().activeElement().then((e) => e.sendKeys(Key.ESCAPE));
    await waitFor(async () => !(await js('return !!document.querySelector(\'input[aria-label="Find in page"]\')')), { what: 'the find bar closed' });
    // A click opens the link in the current tab.
    await entry.click();
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state')).tabs.some((t) => t.url === `http://127.0.0.1:${pages.port}/other`), { what: 'the link opened' });
    const before = (await invokeOk(app.driver, 'browser_state')).tabs.length;
    // A folder opens its menu; "Open all 2 in new tabs" opens both pages.
    await (await q(`[data-bookmark-entry="${folder.id}"]`)).click();
    await waitFor(() => js('return [...document.querySelectorAll("[role=menuitem]")].some((e) => e.textContent.includes("Open all 2 in new tabs"))'), { what: 'the folder menu' });
    shot('bookmarks-bar-folder.png');
    assert.ok(await js('const b = [...document.querySelectorAll("[role=menuitem]")].find((e) => e.textContent.includes("Open all 2 in new tabs")); b.click(); return true;'));
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state')).tabs.length === before + 2, { what: 'two new tabs' });
    // The entry's context menu copies its address.
    await app.driver.actions().contextClick(await q(`[data-bookmark-entry="${other.id}"]`)).perform();
    assert.ok(await js('const b = [...document.querySelectorAll("[role=menuitem]")].find((e) => e.textContent.startsWith("Copy address")); b?.click(); return !!b;'));
    await waitFor(() => hasText('Address copied'), { what: 'the copy notice' });
    // A folder's "Rename…" opens "Edit folder": no address, every folder but itself (a sub-folder
    // indented by an em space), and an emptied name keeps the old one.
    const sub = (await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'addFolder', parent: 'other', title: 'Later' } })).node;
    await app.driver.actions().contextClick(await q(`[data-bookmark-entry="${folder.id}"]`)).perform();
    assert.ok(await js('const b = [...document.querySelectorAll("[role=menuitem]")].find((e) => e.textContent.startsWith("Rename…")); b?.click(); return !!b;'));
    await waitFor(() => hasText('Edit folder'), { what: 'the folder editor' });
    const fields = await js(`const d = [...document.querySelectorAll("[role=dialog]")].find((e) => e.textContent.includes("Edit folder"));
      return { address: !!d.querySelector("input[aria-label=Address]"), folders: [...d.querySelector("select[aria-label=Folder]").options].map((o) => o.textContent) };`);
    assert.deepEqual(fields, { address: false, folders: ['Bookmarks bar', 'Other bookmarks', '\u2003Later'] });
    assert.equal(await js('return document.activeElement?.getAttribute("aria-label")'), 'Name');
    await app.driver.switchTo().activeElement().then((e) => e.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE));
    assert.ok(await clickText('Done'));
    await waitFor(async () => !(await hasText('Edit folder')), { what: 'the editor closed' });
    const kept = (await tree()).roots[0].children.find((c) => c.id === folder.id);
    assert.equal(kept.title, 'Reading');
    await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'remove', id: sub.id } });
    // Shift+Ctrl+B turns the bar off and on again; the setting follows.
    await (await q('[data-browser-address]')).click();
    await chord(Key.CONTROL, Key.SHIFT, 'b');
    await waitFor(async () => !(await js('return !!document.querySelector("[data-bookmarks-bar]")')), { what: 'the bar hidden' });
    await waitFor(async () => (await invokeOk(app.driver, 'settings_load'))?.browser?.bookmarksBar === false, { what: 'the setting off' });
    await (await q('[data-browser-address]')).click();
    await chord(Key.CONTROL, Key.SHIFT, 'b');
    await waitFor(() => js('return !!document.querySelector("[data-bookmarks-bar]")'), { what: 'the bar back' });
  });

  test("a history row's context menu opens, copies the address and removes the whole site with an undo", async () => {
    const url = `http://127.0.0.1:${pages.port}/a`;
    const host = `127.0.0.1:${pages.port}`;
    await (await q('[data-browser-address]')).click();
    await chord(Key.CONTROL, 'y');
    const row = await waitFor(async () => (await app.driver.findElements({ css: '[role=list][aria-label=History] [role=listitem]' })).at(-1), { what: 'a history row' });
    const menuTexts = () => js('return [...document.querySelectorAll("[role=menu] [role=menuitem]")].map((e) => e.textContent.trim())');
    const choose = (text) => js(`const b = [...document.querySelectorAll('[role=menu] [role=menuitem]')].find((e) => e.textContent.trim() === arguments[0]); b?.click(); return !!b;`, text);
    await app.driver.actions().contextClick(row).perform();
    await waitFor(async () => (await menuTexts()).length > 0, { what: 'the row menu' });
    assert.deepEqual(await menuTexts(), ['Open', 'Open in new tab', 'Copy address', 'Remove from history', `Remove everything from ${host}`]);
    shot('history-row-menu.png');
    assert.ok(await choose('Copy address'));
    await waitFor(() => hasText('Address copied'), { what: 'the copy notice' });
    await app.driver.actions().contextClick(row).perform();
    await waitFor(async () => (await menuTexts()).length > 0, { what: 'the row menu again' });
    assert.ok(await choose(`Remove everything from ${host}`));
    await waitFor(() => hasText(`Deleted everything from ${host} from history`), { what: 'the site removal notice' });
    assert.equal((await invokeOk(app.driver, 'browser_history', { query: {} })).visits.length, 0);
    assert.ok(await clickText('Undo'));
    await waitFor(async () => (await invokeOk(app.driver, 'browser_history', { query: {} })).visits.some((v) => v.url === url), { what: 'the site back' });
    await chord(Key.ESCAPE);
    await waitFor(async () => !(await js('return !!document.querySelector("[role=list][aria-label=History]")')), { what: 'the panel closed' });
  });

  test("Settings' switch, the More menu's tick and the bar read one setting", async () => {
    // Untouched, the setting is on: the bar shows, the menu ticks it and Settings says so.
    await js('const u = window.__KIVO_STORES__.useSettings.getState(); const { bookmarksBar, ...rest } = u.settings.browser ?? {}; u.update({ browser: rest })');
    await waitFor(() => js('return !!document.querySelector("[data-bookmarks-bar]")'), { what: 'the bar of the untouched setting' });
    const moreTick = async () => {
      await (await waitFor(async () => (await app.driver.findElements({ css: '[data-browser-view] button[aria-label="More"]' }))[0], { what: 'the More button' })).click();
      const row = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@role="menuitemcheckbox" or @role="menuitem"][contains(., "Bookmarks bar")]' }))[0], { what: 'the menu row' });
      const ticked = (await row.getAttribute('aria-checked')) === 'true';
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor(async () => (await app.driver.findElements({ css: '[role=menu]' })).length === 0, { what: 'the menu closed' });
      return ticked;
    };
    assert.equal(await moreTick(), true, 'the menu ticks the bar that shows');
    const row = '[data-settings-row="bookmarks-bar"] [role=switch]';
    await waitFor(() => js(`
      const stores = window.__KIVO_STORES__;
      stores.useUi.getState().setSettingsSection("browser");
      if (!document.querySelector("[data-settings-section-body=browser]")) stores.useStage.getState().openApp("settings");
      return !!document.querySelector(arguments[0]);`, row), { what: 'the bookmarks bar row' });
    const switchOn = () => js('return document.querySelector(arguments[0]).getAttribute("aria-checked")', row);
    assert.equal(await switchOn(), 'true', 'Settings shows the setting the bar follows');
    // Off in Settings: the bar goes and the menu no longer ticks it.
    await js('document.querySelector(arguments[0]).click()', row);
    await waitFor(async () => (await invokeOk(app.driver, 'settings_load'))?.browser?.bookmarksBar === false, { what: 'the setting off' });
    assert.equal(await switchOn(), 'false');
    await js('window.__KIVO_STORES__.useStage.getState().openApp("browser")');
    await waitFor(() => js('return !!document.querySelector("[data-browser-view] [data-browser-address]")'), { what: 'the Browser view back' });
    await waitFor(async () => !(await js('return !!document.querySelector("[data-bookmarks-bar]")')), { what: 'the bar gone' });
    assert.equal(await moreTick(), false, 'the menu no longer ticks it');
  });

  test('a bookmarklet opened on the start page: the manager gives it the tab, which the runner refuses; the bar asks for a page first', async () => {
    const mark = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', url: "javascript:document.title='Z'", title: 'Retitle', scripts: true } });
    const shown = (await invokeOk(app.driver, 'browser_state')).tabs.find((t) => t.url.startsWith('http') && !t.asleep);
    await invokeOk(app.driver, 'browser_navigate', { id: shown.id, input: 'about:blank' });
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state')).tabs.some((t) => t.id === shown.id && t.url === 'about:blank' && !t.loading), { what: 'the blank page' });
    await (await q('[data-browser-address]')).click();
    await chord(Key.CONTROL, Key.SHIFT, Key.ALT, 'b');
    const row = await waitFor(async () => (await app.driver.findElements({ css: `[data-bookmark="${mark.node.id}"]` }))[0], { what: 'the bookmarklet row' });
    await app.driver.actions().doubleClick(row).perform();
    // The manager hands the runner the active tab; the back end says the start page is no page.
    await waitFor(() => hasText("The bookmarklet didn't run: open a page first: a bookmarklet runs on the page the tab shows"), { what: 'the refusal' });
    shot('bookmarklet-refused.png');
    await waitFor(async () => !(await js('return !!document.querySelector(`[data-bookmark]`)')), { what: 'the manager closed' });
    // From the bar, the start page gives the runner no tab: it asks for a page itself.
    await js('const u = window.__KIVO_STORES__.useSettings.getState(); const { bookmarksBar, ...rest } = u.settings.browser ?? {}; u.update({ browser: rest })');
    const entry = await waitFor(async () => (await app.driver.findElements({ css: `[data-bookmarks-bar] [data-bookmark-entry="${mark.node.id}"]` }))[0], { what: 'the bar entry' });
    await entry.click();
    await waitFor(() => hasText('Open a page first: a bookmarklet runs on the page the tab shows'), { what: 'the notice' });
    assert.equal((await invokeOk(app.driver, 'browser_state')).tabs.find((t) => t.id === shown.id).title === 'Z', false);
    await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'remove', id: mark.node.id } });
  });
  test('a bookmark opened from Settings while the Browser is off screen brings the Browser back with the page', async () => {
    const url = `http://127.0.0.1:${pages.port}/from-settings`;
    const mark = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', url, title: 'From Settings', parent: 'other' } });
    // The Browser leaves the stage; Settings takes it.
    await js(`const s = window.__KIVO_STORES__.useStage.getState();
      for (const v of Object.values(s.views)) if (v.app === "browser") s.closeView(v.id);`);
    const browserOnStage = () => js(`const s = window.__KIVO_STORES__.useStage.getState();
      return !!document.querySelector("[data-browser-view] [data-browser-address]") && Object.values(s.views).some((v) => v.app === "browser");`);
    await waitFor(async () => !(await browserOnStage()), { what: 'the Browser off screen' });
    const manage = '[data-settings-row="bookmarks-manage"] button';
    await waitFor(() => js(`
      const stores = window.__KIVO_STORES__;
      stores.useUi.getState().setSettingsSection("browser");
      if (!document.querySelector("[data-settings-section-body=browser]")) stores.useStage.getState().openApp("settings");
      return !!document.querySelector(arguments[0]);`, manage), { what: 'the bookmarks rows of Settings' });
    assert.ok(await clickText('Bookmark manager', '[data-settings-row="bookmarks-manage"]'));
    await (await waitFor(async () => (await app.driver.findElements({ css: '[data-bookmark-folder=other]' }))[0], { what: 'the manager' })).click();
    const row = await waitFor(async () => (await app.driver.findElements({ css: `[data-bookmark="${mark.node.id}"]` }))[0], { what: 'the bookmark row' });
    await app.driver.actions().doubleClick(row).perform();
    await waitFor(browserOnStage, { what: 'the Browser back on screen' });
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state')).tabs.some((t) => t.url === url && !t.loading), { what: 'the page opened' });
    shot('bookmark-from-settings.png');
    await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'remove', id: mark.node.id } });
  });

  // Real keys and a real click, as a person gives them: the keyboard goes where each step says.
  test('keys at the seams: the address field, a button in the manager, the screens of the bar and the Clear history menu', async () => {
    const url = `http://127.0.0.1:${pages.port}/a`;
    // The tab the Browser view on the stage shows.
    const shown = await js(`const v = document.querySelector("[data-browser-view]");
      const st = window.__KIVO_STAGE__.getState().views[v.dataset.browserView].state; return { id: st.active ?? st.tabs[0]?.id };`);
    await invokeOk(app.driver, 'browser_navigate', { id: shown.id, input: url });
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state')).tabs.some((t) => t.id === shown.id && t.title === 'Page A' && !t.loading), { what: 'Page A' });
    const mark = (await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', parent: 'bar', url, title: 'Seam A' } })).node;
    // The bar shows again (an earlier test turned it off).
    await js('const u = window.__KIVO_STORES__.useSettings.getState(); const { bookmarksBar, ...rest } = u.settings.browser ?? {}; u.update({ browser: rest })');
    await waitFor(() => js('return !!document.querySelector(`[data-bookmarks-bar] [data-bookmark-entry="${arguments[0]}"]`)', mark.id), { what: 'the bar with the bookmark' });
    const key = (k) => execFileSync('xdotool', ['key', '--clearmodifiers', k]);
    const focused = () => js('const a = document.activeElement; return a ? (a.getAttribute("aria-label") ?? a.textContent.trim()) : null');
    const pageHasKeys = (what) => interfaceFocus(app.driver, false, what);
    const clickOnScreen = async (css) => execFileSync('xdotool', ['mousemove', ...(await onScreen(css)), 'click', '1']);

    // The first click into the field selects all it holds: what is typed then replaces it.
    await clickOnScreen('[data-browser-address]');
    await waitFor(() => js('const f = document.querySelector("[data-browser-address]"); return document.activeElement === f && f.selectionStart === 0 && f.selectionEnd === f.value.length && f.value.length > 0'), { what: 'the whole address selected' });
    execFileSync('xdotool', ['type', '--delay', '20', 'zq']);
    await waitFor(() => js('return document.querySelector("[data-browser-address]").value === "zq"'), { what: 'the typing in place of the address' });
    key('Escape');
    await pageHasKeys('the page holding the keys after Escape in the address field');

    // Ctrl+D on a bookmarked page edits it; Enter on the folder list saves, as in the fields.
    key('ctrl+d');
    await waitFor(async () => (await hasText('Edit bookmark')) && (await focused()) === 'Name', { what: 'the editor on the name' });
    execFileSync('xdotool', ['type', '--delay', '20', 'Seam A2']);
    key('Tab');
    key('Tab');
    await waitFor(async () => (await focused()) === 'Folder', { what: 'the folder list' });
    key('Return');
    await waitFor(async () => !(await hasText('Edit bookmark')), { what: 'the editor saved and closed' });
    assert.equal((await tree()).roots[0].children.find((c) => c.id === mark.id)?.title, 'Seam A2');
    await pageHasKeys('the page holding the keys after the editor');

    // Enter on a focused button of the manager presses it, rather than opening the selected row.
    key('ctrl+shift+alt+b');
    await waitFor(async () => (await focused()) === 'Search bookmarks', { what: 'the manager with its search field' });
    key('Tab');
    await waitFor(async () => (await focused()) === 'New bookmark', { what: 'New bookmark focused' });
    key('Return');
    await waitFor(() => js('return !!document.activeElement?.closest("[data-bookmark-edit]")'), { what: 'the inline new bookmark' });
    assert.equal((await invokeOk(app.driver, 'browser_state')).tabs.find((t) => t.id === shown.id).url, url, 'no bookmark was opened');
    key('Escape');
    await waitFor(async () => !(await js('return !!document.querySelector("[data-bookmark-edit]")')), { what: 'the inline row gone' });
    // Space is no key of the manager's buttons: as any character outside the search field it goes
    // to the search field, pressing nothing.
    await js('[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "New folder").focus()');
    await waitFor(async () => (await focused()) === 'New folder', { what: 'New folder focused' });
    key('space');
    await waitFor(async () => (await focused()) === 'Search bookmarks', { what: 'the search field after Space' });
    await sleep(300);
    assert.equal(await js('return document.querySelector("[aria-label=\'Search bookmarks\']").value'), ' ', 'the space typed into the search field');
    assert.equal((await tree()).roots[0].children.some((c) => c.title === 'New folder'), false, 'no folder was made');
    key('BackSpace');
    await waitFor(() => js('return document.querySelector("[aria-label=\'Search bookmarks\']").value === ""'), { what: 'the search field empty again' });
    // A double click with Ctrl opens the bookmark in one new tab in the background, not in two.
    // Counted by the bookmark's address: the tabs of the view an earlier case closed may go meanwhile.
    const showing = async () => (await invokeOk(app.driver, 'browser_state')).tabs.filter((t) => t.url === url).length;
    const tabsBefore = await showing();
    const rowAt = await onScreen(`[data-bookmark="${mark.id}"]`);
    execFileSync('xdotool', ['mousemove', ...rowAt, 'keydown', 'ctrl', 'click', '--repeat', '2', '--delay', '80', '1', 'keyup', 'ctrl']);
    await waitFor(async () => (await showing()) === tabsBefore + 1, { what: 'one new tab' });
    await sleep(500);
    assert.equal(await showing(), tabsBefore + 1, 'the double click opened one tab');
    assert.ok(await js('return !!document.querySelector("[data-bookmark-folder]")'), 'the manager stays open over a background tab');
    await clickOnScreen('[aria-label="Search bookmarks"]');
    key('Escape');
    await pageHasKeys('the page holding the keys after the manager');

    // The editor and the manager opened from a bar entry's menu give the page the keys back.
    for (const [item, open] of [['Edit…', () => hasText('Edit bookmark')], ['Bookmark manager…', () => js('return !!document.querySelector("[data-bookmark-folder]")')]]) {
      await app.driver.actions().contextClick(await q(`[data-bookmarks-bar] [data-bookmark-entry="${mark.id}"]`)).perform();
      assert.ok(await js('const b = [...document.querySelectorAll("[role=menuitem]")].find((e) => e.textContent.startsWith(arguments[0])); b?.click(); return !!b;', item), item);
      await waitFor(open, { what: `${item} open` });
      await waitFor(() => js('return document.hasFocus()'), { what: `${item} holding the keys` });
      key('Escape');
      await pageHasKeys(`the page holding the keys after ${item}`);
    }

    // Clear history from the keyboard: Enter opens the menu on its first row, Down moves, Escape
    // closes the menu alone and the button has the keys again.
    key('ctrl+y');
    await waitFor(async () => (await focused()) === 'Search history', { what: 'the history panel' });
    key('Down');
    await waitFor(() => js('return !!document.querySelector("[role=list][aria-label=History] [role=listitem][aria-selected=true]")'), { what: 'a selected visit' });
    // Each Tab is let land before the next is sent: on a busy machine a key sent at once after
    // another overtook it and the round went past the button.
    for (let i = 0; i < 3 && (await focused()) !== 'Clear history ▾'; i++) {
      const was = await focused();
      key('Tab');
      await waitFor(async () => (await focused()) !== was, { what: `the keys leaving ${was}` });
    }
    assert.equal(await focused(), 'Clear history ▾');
    key('Return');
    await waitFor(async () => (await focused()) === 'Last hour', { what: 'the menu on its first row' });
    key('Down');
    await waitFor(async () => (await focused()) === 'Last 24 hours', { what: 'the next row' });
    shot('history-clear-menu-keys.png');
    key('Escape');
    await waitFor(async () => (await focused()) === 'Clear history ▾', { what: 'the button holding the keys again' });
    assert.ok(await js('return !!document.querySelector("[role=list][aria-label=History]")'), 'the panel stays open');
    assert.ok((await invokeOk(app.driver, 'browser_history', { query: {} })).visits.length > 0, 'nothing was removed or opened');
    key('Escape');
    await pageHasKeys('the page holding the keys after the history panel');

    // A bookmarklet clicked on the bar runs on the page, which then has the keys, not the bar.
    const script = (await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', parent: 'bar', url: "javascript:document.title='Ran '+location.pathname", title: 'Seam script', scripts: true } })).node;
    await waitFor(() => js('return !!document.querySelector(`[data-bookmark-entry="${arguments[0]}"]`)', script.id), { what: 'the bookmarklet on the bar' });
    await clickOnScreen(`[data-bookmark-entry="${script.id}"]`);
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state')).tabs.some((t) => t.id === shown.id && t.title === 'Ran /a'), { what: 'the bookmarklet run on the page' });
    await pageHasKeys('the page holding the keys after the bookmarklet');

    // A recently closed tab in the panel is reached with Tab and reopened with Enter.
    const closedUrl = `http://127.0.0.1:${pages.port}/closed-seam`;
    await clickOnScreen('[data-browser-address]');
    key('ctrl+t');
    await waitFor(async () => (await focused()) === 'Address' && (await js('return document.querySelector("[data-browser-address]").value')) === '', { what: 'a new tab with the address field' });
    // A busy machine can drop a typed key: the address is typed again until the field holds it all.
    const address = () => js('return document.querySelector("[data-browser-address]").value');
    for (let tries = 0; ; tries++) {
      execFileSync('xdotool', ['type', '--delay', '20', closedUrl]);
      const typed = await waitFor(async () => ((await address()) === closedUrl ? true : null), { what: 'the address typed', timeoutMs: 5_000 }).catch(() => false);
      if (typed) break;
      if (tries === 2) throw new Error(`the address field holds ${JSON.stringify(await address())}`);
      key('ctrl+a');
      key('BackSpace');
    }
    key('Return');
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state')).tabs.some((t) => t.url === closedUrl && !t.loading), { what: 'the tab to close loaded' });
    await clickOnScreen('[data-browser-address]');
    key('ctrl+w');
    await waitFor(async () => !(await invokeOk(app.driver, 'browser_state')).tabs.some((t) => t.url === closedUrl), { what: 'the tab closed' });
    await clickOnScreen('[data-browser-address]');
    key('ctrl+y');
    await waitFor(async () => (await focused()) === 'Search history', { what: 'the history panel again' });
    const onClosedRow = () => js('return document.activeElement?.getAttribute("title") === arguments[0]', `Reopen ${closedUrl} with its history`);
    for (let i = 0; i < 4 && !(await onClosedRow()); i++) key('Tab');
    assert.ok(await onClosedRow(), 'Tab reaches the recently closed tab');
    key('Return');
    await waitFor(async () => (await invokeOk(app.driver, 'browser_state')).tabs.some((t) => t.url === closedUrl), { what: 'the tab reopened' });
    await waitFor(async () => !(await js('return !!document.querySelector("[role=list][aria-label=History]")')), { what: 'the panel closed' });

    // Opened from Settings, the manager and its import pane give the keyboard back to the button
    // that opened them.
    await waitFor(() => js(`
      const stores = window.__KIVO_STORES__;
      stores.useUi.getState().setSettingsSection("browser");
      if (!document.querySelector("[data-settings-section-body=browser]")) stores.useStage.getState().openApp("settings");
      return !!document.querySelector('[data-settings-row="bookmarks-manage"] button');`), { what: 'the bookmarks rows of Settings' });
    for (const [label, escapes] of [['Bookmark manager', 1], ['Import…', 2]]) {
      await js(`const b = [...document.querySelectorAll('[data-settings-row="bookmarks-manage"] button')].find((e) => e.textContent.trim() === arguments[0]);
        document.querySelectorAll("[data-seam-opener]").forEach((e) => e.removeAttribute("data-seam-opener")); b.setAttribute("data-seam-opener", ""); b.scrollIntoView({ block: "center" });`, label);
      await clickOnScreen('[data-seam-opener]');
      await waitFor(async () => (await focused()) === 'Search bookmarks', { what: `the manager from ${label}` });
      for (let i = 0; i < escapes; i++) key('Escape');
      await waitFor(() => js('return document.activeElement?.hasAttribute("data-seam-opener") && !document.querySelector("[data-bookmark-folder]")'), { what: `the keyboard back on ${label}` });
    }
    for (const id of [mark.id, script.id]) await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'remove', id } });
  });

  test('a bar with more entries than fit keeps "All bookmarks" in sight, hides the cut entries from the keys and lists them all in its menu', async () => {
    await js('window.__KIVO_STORES__.useStage.getState().openApp("browser")');
    await waitFor(() => js('return !!document.querySelector("[data-browser-view] [data-browser-address]")'), { what: 'the Browser view on the stage' });
    for (const c of (await tree()).roots[0].children) await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'remove', id: c.id } });
    const marks = [];
    for (let i = 0; i < 14; i++) marks.push((await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', parent: 'bar', url: `http://127.0.0.1:${pages.port}/many-${i}`, title: `Bookmark number ${i}` } })).node);
    await waitFor(() => js('return document.querySelectorAll("[data-bookmarks-bar] [data-bookmark-entry]").length === 14'), { what: 'the bar with 14 entries' });
    const seen = await js(`const bar = document.querySelector("[data-bookmarks-bar]").getBoundingClientRect();
      const all = document.querySelector("[data-bookmarks-all]").getBoundingClientRect();
      const entries = [...document.querySelectorAll("[data-bookmarks-bar] [data-bookmark-entry]")];
      return { inside: all.left >= bar.left && all.right <= bar.right, hidden: entries.map((e) => e.style.visibility === "hidden"),
        cutShown: entries.some((e) => e.style.visibility !== "hidden" && e.getBoundingClientRect().right > all.left) };`);
    assert.equal(seen.inside, true, '"All bookmarks" stays inside the bar');
    assert.equal(seen.cutShown, false, 'no entry shows under "All bookmarks"');
    assert.ok(seen.hidden[0] === false && seen.hidden[13] === true, JSON.stringify(seen.hidden));
    shot('bookmarks-bar-overflow.png');
    // Left from the first entry wraps to "All bookmarks", then to the last entry in sight.
    const shown = seen.hidden.lastIndexOf(false);
    await js('document.querySelector(`[data-bookmark-entry="${arguments[0]}"]`).focus()', marks[0].id);
    await app.driver.actions().sendKeys(Key.ARROW_LEFT).perform();
    assert.equal(await js('return document.activeElement?.hasAttribute("data-bookmarks-all")'), true);
    await app.driver.actions().sendKeys(Key.ARROW_LEFT).perform();
    assert.equal(await js('return document.activeElement?.dataset.bookmarkEntry'), marks[shown].id);
    await (await q('[data-bookmarks-all]')).click();
    await waitFor(() => js('return document.querySelectorAll("[role=menu] [role=menuitem]").length > 0'), { what: 'the All bookmarks menu' });
    const rows = await js('return [...document.querySelectorAll("[role=menu] [role=menuitem]")].map((e) => e.textContent)');
    assert.ok(rows.some((r) => r.startsWith('Bookmark number 13')), 'the menu lists the cut entries');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    for (const m of marks) await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'remove', id: m.id } });
  });

  test("a removal's Undo pressed on its notice brings the row back and the keys back where they were; the keys stay in the dialog", async () => {
    const key = (k) => execFileSync('xdotool', ['key', '--clearmodifiers', k]);
    const focused = () => js('const a = document.activeElement; return a ? (a.getAttribute("aria-label") ?? a.textContent.trim()) : null');
    const inDialog = () => js('return !!document.activeElement?.closest("[role=dialog]")');
    // The real pointer on the Undo of the notice that says `text` (a failure notice of an earlier case may still be up).
    const pressUndo = async (text) => {
      await js(`for (const t of document.querySelectorAll('[data-toasts] [data-toast]'))
        if (t.textContent.includes(arguments[0])) t.querySelector('button:not([aria-label])')?.setAttribute('data-e2e-undo', '');`, text);
      execFileSync('xdotool', ['mousemove', ...(await onScreen('[data-e2e-undo]')), 'click', '1']);
    };
    // Tab and Shift+Tab go round the dialog's own controls: the notice above it is not in the round.
    const roundStaysIn = async () => {
      for (const k of ['shift+Tab', 'shift+Tab', 'shift+Tab', 'Tab', 'Tab', 'Tab']) {
        key(k);
        assert.ok(await inDialog(), `${k} keeps the keys in the dialog (on ${await focused()})`);
      }
    };
    await js('window.__KIVO_STORES__.useStage.getState().openApp("browser")');
    await waitFor(() => js('return !!document.querySelector("[data-browser-view] [data-browser-address]")'), { what: 'the Browser view on the stage' });
    for (const c of (await tree()).roots[0].children) await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'remove', id: c.id } });
    const first = (await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', parent: 'bar', url: `http://127.0.0.1:${pages.port}/undo-1`, title: 'Undo first' } })).node;
    await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'add', parent: 'bar', url: `http://127.0.0.1:${pages.port}/undo-2`, title: 'Undo second' } });
    const barHas = async (id) => (await tree()).roots[0].children.some((c) => c.id === id);

    // The manager: Delete on the selected row, the keys going round the manager, Undo pressed on the notice.
    await (await q('[data-browser-view] [data-browser-address]')).click();
    key('ctrl+shift+alt+b');
    await waitFor(async () => (await focused()) === 'Search bookmarks', { what: 'the manager with its search field' });
    key('Down');
    await waitFor(async () => (await focused()) === 'Bookmarks in the folder', { what: 'the list holding the keys' });
    key('Delete');
    await waitFor(() => hasText('Bookmark removed'), { what: 'the removal notice' });
    assert.equal(await barHas(first.id), false);
    await roundStaysIn();
    await js('document.querySelector(\'[aria-label="Bookmarks in the folder"]\').focus()');
    await pressUndo('Bookmark removed');
    shot('bookmark-undo-pressed.png');
    await waitFor(() => barHas(first.id), { what: 'the bookmark back' });
    await waitFor(() => js('return document.querySelector(`[data-bookmark="${arguments[0]}"]`)?.getAttribute("aria-selected") === "true"', first.id), { what: 'the row back and selected' });
    await waitFor(async () => !(await hasText('Bookmark removed')), { what: 'the notice gone' });
    assert.equal(await focused(), 'Bookmarks in the folder', 'the list holds the keys again');
    // They work there at once; Escape on a notice the pointer put the keys on dismisses the
    // notice, not the manager.
    key('Delete');
    await waitFor(async () => !(await barHas(first.id)), { what: 'the bookmark removed again' });
    await js(`[...document.querySelectorAll('[data-toasts] [data-toast]')].find((t) => t.textContent.includes('Bookmark removed')).querySelector('[aria-label="Dismiss"]').focus()`);
    key('Escape');
    await waitFor(async () => !(await hasText('Bookmark removed')), { what: 'the notice dismissed' });
    assert.ok(await js('return !!document.querySelector("[data-bookmark-folder]")'), 'the manager stays open');
    assert.equal(await barHas(first.id), false, 'dismissing undoes nothing');
    await js('document.querySelector(\'[aria-label="Bookmarks in the folder"]\').focus()');
    key('Escape');
    await waitFor(async () => !(await js('return !!document.querySelector("[data-bookmark-folder]")')), { what: 'the manager closed' });

    // The history panel: Delete on the selected visit from the search field, then Undo on the notice.
    const visit = { url: `http://127.0.0.1:${pages.port}/undo-visit`, title: 'Undo visit', visits: 1, last: Date.now() };
    await invokeOk(app.driver, 'browser_history_restore', { profile: '', entries: [visit] });
    const kept = async () => (await invokeOk(app.driver, 'browser_history', { query: { text: 'undo-visit' } })).visits.length > 0;
    await waitFor(kept, { what: 'the visit' });
    await (await q('[data-browser-view] [data-browser-address]')).click();
    key('ctrl+y');
    await waitFor(async () => (await focused()) === 'Search history', { what: 'the history panel' });
    await waitFor(() => js('return [...document.querySelectorAll("[role=list][aria-label=History] [role=listitem][aria-selected]")][0]?.textContent.includes("Undo visit")'), { what: 'the visit listed first' });
    key('Down');
    await waitFor(() => js('return !!document.querySelector("[role=list][aria-label=History] [role=listitem][aria-selected=true]")'), { what: 'the visit selected' });
    key('Delete');
    await waitFor(() => hasText('Deleted Undo visit from history'), { what: 'the deletion notice' });
    assert.equal(await kept(), false);
    await roundStaysIn();
    await js('document.querySelector(\'[aria-label="Search history"]\').focus()');
    await pressUndo('Deleted Undo visit from history');
    await waitFor(kept, { what: 'the visit back' });
    await waitFor(async () => !(await hasText('Deleted Undo visit from history')), { what: 'the notice gone' });
    assert.equal(await focused(), 'Search history', 'the search field holds the keys again');
    key('Down');
    await waitFor(() => js('return !!document.querySelector("[role=list][aria-label=History] [role=listitem][aria-selected=true]")'), { what: 'the keys selecting again' });
    key('Escape');
    await waitFor(async () => !(await js('return !!document.querySelector("[role=list][aria-label=History]")')), { what: 'the panel closed' });
    await invokeOk(app.driver, 'browser_history_delete', { removal: { urls: [visit.url] } });
    for (const c of (await tree()).roots[0].children) await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'remove', id: c.id } });
  });
});

// The import pane with other browsers on the machine: one row per store found, its browser and
// profile (the default profile's label only when the browser names it), the store's file and an
// Import button that brings in that store, a profile folder whose name is not UTF-8 included.
describe('the import pane lists the browsers found and imports from one', { timeout: 180_000 }, () => {
  let app;
  let wm;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const hasText = (text) => js('return document.body.innerText.includes(arguments[0])', text);
  const chrome = (h) => path.join(h.home, '.config', 'google-chrome');
  const oddName = Buffer.concat([Buffer.from('Prof'), Buffer.from([0xff])]);

  before(async () => {
    wm = await startWindowManager();
    const home = freshHome();
    const bookmarks = (name) => JSON.stringify({ roots: { bookmark_bar: { type: 'folder', children: [{ type: 'url', name, url: `https://${name.toLowerCase()}.test/` }] } } });
    fs.mkdirSync(path.join(chrome(home), 'Default'), { recursive: true });
    fs.writeFileSync(path.join(chrome(home), 'Local State'), JSON.stringify({ profile: { info_cache: { Default: { name: 'Person 1' } } } }));
    fs.writeFileSync(path.join(chrome(home), 'Default', 'Bookmarks'), bookmarks('Main'));
    const odd = Buffer.concat([Buffer.from(chrome(home) + '/'), oddName]);
    fs.mkdirSync(odd);
    fs.writeFileSync(Buffer.concat([odd, Buffer.from('/Bookmarks')]), bookmarks('Odd'));
    fs.mkdirSync(path.join(home.home, '.config', 'chromium'), { recursive: true });
    fs.writeFileSync(path.join(home.home, '.config', 'chromium', 'Bookmarks'), bookmarks('Plain'));
    app = await startApp({ env: { KIVO_HEADLESS: '0' }, home });
    const dock = await waitFor(async () => (await app.driver.findElements({ css: '[data-dock] [data-app="browser"]' }))[0], { what: 'the dock button' });
    await dock.click();
    await waitFor(async () => (await app.driver.findElements({ css: '[data-browser-address]' }))[0], { what: 'the address bar' });
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
  });

  test('each store is a row with its label and file, and its Import button brings it in', async () => {
    await (await app.driver.findElement({ css: '[data-browser-address]' })).click();
    await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).keyDown(Key.ALT).sendKeys('b')
      .keyUp(Key.ALT).keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return !!document.querySelector("[data-bookmark-folder=other]")'), { what: 'the manager' });
    assert.ok(await js(`const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === 'Import…'); b?.click(); return !!b;`));
    const rows = await waitFor(async () => {
      const got = await js(`return [...document.querySelectorAll('[data-source]')].map((r) => [r.dataset.source, ...[...r.querySelectorAll(':scope > div > div')].map((d) => d.textContent)]);`);
      return got.length === 3 ? got : null;
    }, { what: 'the three sources' });
    const odd = `Prof\uFFFD`;
    assert.deepEqual(rows, [
      ['chrome:Chrome:Default', 'Chrome · Person 1', path.join(chrome(app.home), 'Default', 'Bookmarks')],
      [`chrome:Chrome:${odd}`, `Chrome · ${odd}`, path.join(chrome(app.home), odd, 'Bookmarks')],
      ['chrome:Chromium:', 'Chromium', path.join(app.home.home, '.config', 'chromium', 'Bookmarks')],
    ]);
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'bookmark-import-sources.png')]);
    assert.ok(await js(`const b = document.querySelector('[data-source="chrome:Chrome:${odd}"] button'); b?.click(); return !!b;`));
    await waitFor(() => hasText(`Imported 1 bookmark from Chrome · ${odd}`), { what: 'the import notice' });
    const tree = await invokeOk(app.driver, 'browser_bookmarks', { op: { op: 'get' } });
    assert.deepEqual(tree.roots[0].children.map((c) => [c.title, c.url]), [['Odd', 'https://odd.test/']]);
  });
});

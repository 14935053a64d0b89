// An untitled text in the real window: Ctrl+N opens a new one in a files view, typed text
// is kept, the language is detected from its first line, and the save sheet writes it into
// the project as a file that the view then shows.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Key } from 'selenium-webdriver';
import { sleep, startApp, startWindowManager, viewShot, waitFor } from './lib/harness.mjs';

const xdo = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();

describe('an untitled text saved as a file', () => {
  let app;
  let project;
  let wm;

  before(async () => {
    // The save panel of "Other folder…" is a real GTK window: a window manager gives it the keyboard.
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    const d = app.driver;
    await waitFor(() => d.executeScript('const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState();'
      + ' return !!s && s.current !== null && !!document.querySelector("[data-view-header]")'), { what: 'the window to show a workspace' });
    project = path.join(app.home.dir, 'scratch');
    fs.mkdirSync(path.join(project, 'notes'), { recursive: true });
    const root = await d.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
    assert.equal(root, project);
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
  });

  test('Ctrl+N, typing, Save… and Save leave the text in a new file shown in the view', async () => {
    const d = app.driver;
    await d.findElement({ css: '[data-testid="kivo-root"]' }).click().catch(() => {});
    await d.executeScript('document.activeElement && document.activeElement.blur && document.activeElement.blur()');
    await d.actions({ async: true }).keyDown(Key.CONTROL).sendKeys('n').keyUp(Key.CONTROL).perform();
    const area = await waitFor(async () => (await d.findElements({ css: '[data-testid=untitled-view] textarea' }))[0], { what: 'the untitled view' });
    await area.sendKeys('#!/usr/bin/env python3' + Key.ENTER + 'print("hi")' + Key.ENTER);
    assert.match(await d.executeScript('return document.querySelector("[data-testid=untitled-status]").textContent'), /Not saved/);
    // The words are shown, inside the toolbar, whatever the view's width.
    const words = await d.executeScript(`const s = document.querySelector("[data-testid=untitled-status]");
      const w = [...s.querySelectorAll("span")].find((e) => e.textContent === "Not saved").getBoundingClientRect();
      const bar = s.closest("header").getBoundingClientRect();
      return { width: Math.round(w.width), inside: w.left >= bar.left && w.right <= bar.right, view: Math.round(s.closest("[data-testid=untitled-view]").getBoundingClientRect().width) };`);
    assert.ok(words.width > 0 && words.inside, JSON.stringify(words));
    await viewShot(app, 'untitled-toolbar.png');
    await waitFor(async () => (await d.executeScript('return document.querySelector("[data-testid=untitled-view] select[aria-label=Language] option").textContent')) === 'Auto (Python)',
      { what: 'the detected language' });
    await d.findElement({ css: '[data-testid=untitled-view] header button[title^="Save"]' }).click();
    const name = await waitFor(async () => (await d.findElements({ css: '[data-testid=save-sheet] input' }))[0], { what: 'the save sheet' });
    assert.equal(await name.getAttribute('value'), 'untitled.py');
    await waitFor(async () => (await d.executeScript('return document.querySelector("[data-testid=save-sheet-path]").textContent')) === 'scratch/untitled.py',
      { what: 'the path line' }).catch(async (e) => { e.message += ' — it reads: ' + await d.executeScript('return document.querySelector("[data-testid=save-sheet]").textContent'); throw e; });
    await d.findElement({ css: '[data-save-sheet-save]' }).click();
    const file = path.join(project, 'untitled.py');
    await waitFor(() => fs.existsSync(file), { what: 'the saved file' });
    assert.equal(fs.readFileSync(file, 'utf8'), '#!/usr/bin/env python3\nprint("hi")\n');
    await waitFor(async () => (await d.findElements({ css: '[data-testid=untitled-view]' })).length === 0, { what: 'the untitled view to give way to the file' });
    const shown = await d.executeScript(`const s = window.__KIVO_STAGE__.getState();
      const v = Object.values(s.views).find((x) => x.app === 'files');
      return v && v.state.byRoot && v.state.byRoot[arguments[0]] && v.state.byRoot[arguments[0]].path;`, project);
    assert.equal(shown, 'untitled.py');
  });

  test('Other folder… saves through the system panel outside the projects and shows the file as a loose file', async () => {
    const d = app.driver;
    await d.executeScript('document.activeElement && document.activeElement.blur && document.activeElement.blur()');
    await d.actions({ async: true }).keyDown(Key.CONTROL).sendKeys('n').keyUp(Key.CONTROL).perform();
    const area = await waitFor(async () => (await d.findElements({ css: '[data-testid=untitled-view] textarea' }))[0], { what: 'a second untitled view' });
    await area.sendKeys('kept outside');
    await d.findElement({ css: '[data-testid=untitled-view] header button[title^="Save"]' }).click();
    await waitFor(async () => (await d.findElements({ css: '[data-save-sheet-other]' }))[0], { what: 'the Other folder… button' });
    const elsewhere = path.join(app.home.dir, 'elsewhere');
    fs.mkdirSync(elsewhere, { recursive: true });
    const file = path.join(elsewhere, 'outside.txt');
    await d.findElement({ css: '[data-save-sheet-other]' }).click();
    const panel = await waitFor(() => {
      try { return xdo('search', '--onlyvisible', '--name', '^Save$').split('\n')[0] || null; } catch { return null; }
    }, { what: 'the system save panel', timeoutMs: 20_000 });
    xdo('windowactivate', '--sync', panel);
    await waitFor(() => xdo('getactivewindow').trim() === panel, { what: 'the save panel holding the keyboard' });
    // Kept: the panel gives its name field the keys some time after it is active, and tells
    // nothing outside it when it has.
    await sleep(300);
    // The panel's name field starts with the suggested name selected: a whole path replaces it.
    xdo('key', 'ctrl+a');
    xdo('type', '--delay', '15', file);
    // Kept: the panel completes a typed path as it comes, and tells nothing outside it when that
    // has settled; Return sent into a completion would pick it instead of saving.
    await sleep(300);
    xdo('key', 'Return');
    await waitFor(() => fs.existsSync(file), { what: 'the file written outside the project', timeoutMs: 20_000 });
    assert.equal(fs.readFileSync(file, 'utf8'), 'kept outside');
    await waitFor(async () => (await d.findElements({ css: '[data-testid=untitled-view]' })).length === 0, { what: 'the buffer to go' });
    await waitFor(async () => (await d.executeScript('return document.querySelector("[data-testid=opened-file-host]")?.getAttribute("aria-label") ?? null')) === 'Opened file outside.txt',
      { what: 'the loose file shown' });
  });
});

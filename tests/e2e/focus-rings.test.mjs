// The keyboard focus shows where a person moves with the keys, in the real window (openbox over
// Xvfb, real X key presses): every stop Tab and Shift+Tab reach on the welcome screen (a recent
// folder's remove button too), the dock,
// the settings and the Browser's tab strip (a tab and the close buttons of the active and
// another tab) draws the accent ring (read from the focused
// element's computed style, and seen on a screenshot); a focus the interface moves in answer to
// a key after the pointer was used (the dock's Alt+Shift+arrow move) shows it too; a pointer
// press draws none. Row buttons that the pointer sees on hover (source control's file rows,
// the Files tree's "+" beside a board) are Tab stops of their rows: they show with the ring
// when the keys reach them, keep their names, leave the row's text where it was, and Enter
// does what a click does. Screenshots go to KIVO_E2E_SHOTS when set.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import fs from 'node:fs';
import { gitIn, openFilesProject, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { middleOf, realClick, windowArea } from './lib/xpointer.mjs';

describe('keyboard focus rings in the real window', { timeout: 240_000 }, () => {
  let app;
  let wm;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const key = (k) => execFileSync('xdotool', ['key', k]);
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  // What the focused element shows: its name, whether the ring is drawn (a solid outline of at
  // least 2 px in the accent colour) and whether it can be seen at all.
  const focused = () => js(`const a = document.activeElement;
    if (!a || a === document.body) return null;
    const s = getComputedStyle(a);
    const accent = getComputedStyle(document.documentElement).getPropertyValue('--accent').trim().split(/\\s+/).join(', ');
    let seen = a.getClientRects().length > 0;
    for (let e = a; e && seen; e = e.parentElement) { const c = getComputedStyle(e); seen = c.opacity !== '0' && c.visibility !== 'hidden'; }
    return { name: a.getAttribute('aria-label') || a.getAttribute('title') || a.textContent.trim().slice(0, 30),
      ring: s.outlineStyle === 'solid' && parseFloat(s.outlineWidth) >= 2 && s.outlineColor === 'rgb(' + accent + ')', seen };`);
  const settle = () => painted(app.driver, { what: 'the next frame' });
  // Presses `k` `count` times; each stop must show the ring and be seen. Answers the names met.
  const walk = async (k, count, where) => {
    const names = [];
    for (let i = 0; i < count; i++) {
      key(k);
      await settle();
      const f = await focused();
      assert.ok(f, `${where}: ${k} #${i + 1} leaves the keyboard somewhere`);
      assert.ok(f.ring && f.seen, `${where}: ${k} #${i + 1} on "${f.name}" shows the ring (${JSON.stringify(f)})`);
      names.push(f.name);
    }
    return names;
  };

  before(async () => {
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('return !!document.querySelector("[data-dock] [data-app]") && document.hasFocus()'), { what: 'the window with its dock, holding the keyboard' });
    // A recent folder, so that its row's remove button (shown on hover) is one of the stops.
    await js('window.__KIVO_STORES__.useSettings.getState().addRecent(arguments[0])', app.home.dir);
    await waitFor(() => js('return !!document.querySelector("[data-recent] [aria-label=\'Remove from recent\']")'), { what: 'the recent folder\'s row' });
    await settle();
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
  });

  test('Tab and Shift+Tab through the welcome screen and the dock show the ring at every stop', async () => {
    const names = await walk('Tab', 22, 'welcome');
    for (const n of ['Open folder…', 'New window', 'Remove from recent', 'Files', 'Browser', 'Settings']) assert.ok(names.includes(n), `Tab reaches ${n}: ${names.join(' | ')}`);
    shot('rings-welcome.png');
    await walk('shift+Tab', 6, 'welcome, backwards');
  });

  test('a pointer press draws no ring; a key that moves the focus afterwards shows it', async () => {
    // A press on a dock entry that slides off before the release focuses it without a click.
    const [x, y] = await middleOf(app.driver, '[data-dock] [data-app="terminal"]');
    const [ox, oy] = windowArea();
    execFileSync('xdotool', ['mousemove', String(Math.round(ox + x)), String(Math.round(oy + y)), 'mousedown', '1',
      'mousemove', String(Math.round(ox + x + 400)), String(Math.round(oy + y)), 'mouseup', '1']);
    await settle();
    const pressed = await focused();
    assert.equal(pressed?.name, 'Terminal', 'the press focused the entry');
    assert.equal(pressed.ring, false, 'a pointer press draws no ring');
    const order = () => js('return [...document.querySelectorAll("[data-dock-builtins] [data-app]")].map((b) => b.dataset.app)');
    const before = await order();
    // Alt+Shift+arrows go to the page by the driver: openbox keeps the X presses for itself.
    const move = (arrow) => app.driver.actions().keyDown(Key.ALT).keyDown(Key.SHIFT).sendKeys(arrow).keyUp(Key.SHIFT).keyUp(Key.ALT).perform();
    await move(Key.ARROW_DOWN);
    await waitFor(async () => (await order()).indexOf('terminal') === before.indexOf('terminal') + 1, { what: 'the entry moved down' });
    await settle();
    const moved = await focused();
    assert.equal(moved?.name, 'Terminal', 'the moved entry keeps the keyboard');
    assert.ok(moved.ring && moved.seen, `the entry the interface refocused shows the ring (${JSON.stringify(moved)})`);
    shot('rings-dock-moved.png');
    await move(Key.ARROW_UP);
    await waitFor(async () => JSON.stringify(await order()) === JSON.stringify(before), { what: 'the entry back in its place' });
  });

  test('the settings sections and their controls show the ring', async () => {
    await realClick(app.driver, '[data-dock] [data-app="settings"]');
    await waitFor(() => js('return !!document.querySelector("[data-settings-section]")'), { what: 'the settings' });
    await js('document.querySelector("[data-settings-section]").focus()');
    const names = await walk('Tab', 16, 'settings');
    for (const n of ['Dock', 'Shortcuts', 'Light', 'Dark']) assert.ok(names.includes(n), `Tab reaches ${n}: ${names.join(' | ')}`);
    shot('rings-settings.png');
    await walk('shift+Tab', 4, 'settings, backwards');
    key('Escape');
  });

  test('the Browser tab strip: a tab and its close button show the ring', async () => {
    await realClick(app.driver, '[data-dock] [data-app="browser"]');
    await waitFor(() => js('return !!document.querySelector("[data-browser-address]")'), { what: 'the Browser' });
    for (let i = 0; i < 2; i++) {
      const n = await js('return document.querySelectorAll("[data-browser-tab]").length');
      await realClick(app.driver, '[data-browser-address]');
      key('ctrl+t');
      await waitFor(async () => (await js('return document.querySelectorAll("[data-browser-tab]").length')) === n + 1, { what: 'one more tab' });
    }
    await realClick(app.driver, '[data-browser-address]');
    // From the address field Shift+Tab (then Tab) goes through the view to the strip's tabs and close buttons.
    // The close button of a tab that is not the active one shows only on hover for the
    // pointer; reached by the keys, it shows as well.
    let closeSeen = null;
    let otherCloseSeen = null;
    let tabSeen = null;
    for (let i = 0; i < 60 && !(closeSeen && otherCloseSeen && tabSeen); i++) {
      key(i < 30 ? 'shift+Tab' : 'Tab');
      await settle();
      const where = await js(`const a = document.activeElement; const t = a?.closest("[data-browser-tab]");
        return t ? (a.matches("[aria-label^=Close]") ? (t.getAttribute("aria-selected") === "true" ? "close" : "other close") : "tab") : null`);
      if (!where) continue;
      const f = await focused();
      assert.ok(f.ring && f.seen, `the tab strip's ${where} "${f.name}" shows the ring (${JSON.stringify(f)})`);
      if (where === 'close') closeSeen = f;
      else if (where === 'other close') otherCloseSeen = f;
      else tabSeen = f;
      if (where === 'close') shot('rings-browser-close.png');
      if (where === 'other close') shot('rings-browser-other-close.png');
    }
    assert.ok(tabSeen, 'Tab reaches a tab of the strip');
    assert.ok(closeSeen, 'Tab reaches a tab\'s close button, and it shows');
    assert.ok(otherCloseSeen, 'Tab reaches the close button of a tab that is not active, and it shows');
  });

  test("the Browser's tab column: Shift+Tab from a session's first tab reaches its header's clear button, shown in place of the count", async () => {
    await app.driver.findElement({ css: '[data-browser-view] [aria-label="More"]' }).click();
    const vertical = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@role="menu"]//*[starts-with(@role, "menuitem")][contains(., "Vertical tabs")]' }))[0], { what: 'Vertical tabs' });
    await vertical.click();
    const header = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@data-browser-column]//*[@data-column-section][.//*[@data-column-tab]]/div[1]' }))[0],
      { what: 'the session header in the column' });
    const count = () => js('return [...arguments[0].querySelectorAll("span")].filter((s) => /^\\d+$/.test(s.textContent) && s.getBoundingClientRect().width > 0).length', header);
    assert.equal(await count(), 1, 'the count shows while the button is hidden');
    await js('arguments[0].parentElement.querySelector("[data-column-tab]").focus()', header);
    key('shift+Tab');
    await settle();
    const f = await focused();
    assert.equal(f?.name, 'Clear site data of Default');
    assert.ok(f.ring && f.seen, `the clear button shows with the ring (${JSON.stringify(f)})`);
    assert.equal(await count(), 0, 'the count makes way for the button');
    shot('rings-browser-column-clear.png');
    key('Tab');
    await settle();
    assert.equal(await js('return !!document.activeElement?.closest("[data-column-tab]")'), true, 'Tab goes on to the first tab');
    assert.equal(await count(), 1, 'the count is back once the button lost the keyboard');
  });
  test('row buttons shown on hover are Tab stops of their rows: source control and the Files tree beside a board', async () => {
    const project = path.join(app.home.dir, 'rows');
    fs.mkdirSync(project);
    const git = gitIn(project, app.home.home);
    git('init', '-q', '-b', 'main');
    git('config', 'user.name', 'Ada Tester');
    git('config', 'user.email', 'ada@example.test');
    git('config', 'commit.gpgsign', 'false');
    fs.writeFileSync(path.join(project, 'README.md'), '# rows\n');
    git('add', '-A');
    git('commit', '-q', '-m', 'First commit');
    fs.writeFileSync(path.join(project, 'README.md'), '# rows, changed\n');
    fs.writeFileSync(path.join(project, 'notes.txt'), 'new\n');
    await openFilesProject(app, project, 'README.md');
    await js('window.__KIVO_STAGE__.getState().addView("boards", { root: arguments[0], at: { target: Object.keys(window.__KIVO_STAGE__.getState().views).find((id) => id.startsWith("files")), side: "right" } })', project);
    assert.equal(await app.driver.executeAsyncScript(`const [root, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().createCanvas(root, "plan.canvas").then(done, (e) => done(String(e)));`, project), 'plan.canvas');
    const rowOf = (css) => js(`const r = document.querySelector(arguments[0]); if (!r) return null;
      const t = r.querySelector('span.flex-1'); const b = t.getBoundingClientRect(); return [b.left, b.top, b.width, b.height];`, css);
    // Tab from `start` (focused by the script) until the keyboard leaves the rows of `rows`;
    // answers the stops met inside `row`, each with the ring and seen, and whether the row's
    // text stayed where it was.
    const tabThrough = async (start, row, most = 12) => {
      await js('document.querySelector(arguments[0]).focus()', start);
      const text = await rowOf(row);
      const met = [];
      for (let i = 0; i < most; i++) {
        key('Tab');
        await settle();
        if (!(await js('return !!document.activeElement?.closest(arguments[0])', row))) { if (met.length) break; continue; }
        const f = await focused();
        assert.ok(f.ring && f.seen, `${row}: "${f.name}" shows the ring and can be seen (${JSON.stringify(f)})`);
        assert.deepEqual(await rowOf(row), text, `${row}: the row's text stays in place with "${f.name}" focused`);
        met.push(f.name);
      }
      return met;
    };

    // The Files tree: the row that takes Tab hands it to its own "+", then on out of the tree.
    const tree = '[data-app-body=files] [role=tree]';
    await waitFor(() => js('return !!document.querySelector(arguments[0] + \' [data-path="README.md"] [data-testid=row-add-to-board]\')', tree),
      { what: 'the "+" beside README.md once the board is beside the tree' });
    assert.equal(await js('return [...document.querySelectorAll(arguments[0] + " [data-testid=row-add-to-board]")].filter((b) => b.tabIndex === 0).length', tree), 1,
      'one row\'s "+" takes Tab, not every row\'s');
    await js('document.querySelector(arguments[0] + " [role=treeitem][tabindex=\'0\']").focus()', tree);
    for (let i = 0; i < 6 && (await js('return document.activeElement?.dataset.path')) !== 'README.md'; i++) {
      key('Down');
      await settle();
    }
    assert.equal(await js('return document.activeElement?.dataset.path'), 'README.md', 'the arrows reach README.md');
    assert.deepEqual(await tabThrough(`${tree} [data-path="README.md"]`, `${tree} [data-path="README.md"]`, 1), ['Add README.md to board']);
    shot('rings-files-row-button.png');
    key('Return');
    await waitFor(() => JSON.parse(fs.readFileSync(path.join(project, 'plan.canvas'), 'utf8')).nodes.some((n) => n.type === 'file' && n.file === 'README.md'),
      { what: 'Enter on "+" adding README.md to the board' });
    assert.equal(await js('return document.activeElement?.getAttribute("aria-label")'), 'Add README.md to board', 'the button keeps the keyboard');

    // Source control: each changed file's buttons in their order, then Enter stages.
    await app.driver.findElement({ css: '[data-dock] [data-app="git"]' }).click();
    const body = '[data-app-body="git"]';
    await waitFor(() => js('return !!document.querySelector(arguments[0] + \' [data-file="notes.txt"][data-group="untracked"]\')', body),
      { what: 'the changes in source control', timeoutMs: 60_000 });
    await js('document.querySelectorAll("[data-app-body=git] [data-section] header button[aria-expanded]").forEach((b, i) => b.setAttribute("data-heading", String(i)))');
    const cases = [
      { row: `${body} [data-file="README.md"][data-group="unstaged"]`, stops: ['Open file', 'Discard changes', 'Stage'] },
      { row: `${body} [data-file="notes.txt"][data-group="untracked"]`, stops: ['Open file', 'Delete file', 'Stage'] },
    ];
    for (const c of cases) {
      const heading = await js('return "[data-heading=\'" + document.querySelector(arguments[0]).closest("[data-section]").querySelector("[data-heading]").dataset.heading + "\']"', c.row);
      assert.deepEqual(await tabThrough(heading, c.row, 20), c.stops, c.row);
      // The names stay for screen readers while the buttons are hidden.
      assert.deepEqual(await js('return [...document.querySelector(arguments[0]).querySelectorAll("button")].map((b) => b.getAttribute("aria-label"))', c.row), c.stops);
    }
    await js('document.querySelector(arguments[0]).focus()', `${body} [data-file="README.md"][data-group="unstaged"] button[aria-label="Stage"]`);
    key('Tab');
    key('shift+Tab');
    await settle();
    assert.equal((await focused())?.name, 'Stage');
    shot('rings-git-row-button.png');
    key('Return');
    await waitFor(() => js('return !!document.querySelector(arguments[0] + \' [data-file="README.md"][data-group="staged"]\')', body),
      { what: 'Enter on Stage staging README.md' });
  });
});

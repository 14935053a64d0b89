// Workspaces in the real application: switching by keyboard with the presence following,
// a second window showing a workspace (which then cannot be deleted from the first), both
// windows coming back after a restart, an old per-window session becoming workspaces, and
// workspaces an earlier build kept in the configuration folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { findFiles, invoke, invokeOk, settle, sleep, startApp, viewShot, waitFor } from './lib/harness.mjs';
import { frames } from './lib/paint.mjs';

const ok = invokeOk;

// Finds the folder the workspace documents live in ("store" of the data directory).
function storeDir(home) {
  return findFiles(home.dir, 'workspaces.json').map((f) => path.dirname(f)).find((d) => path.basename(d) === 'store') ?? null;
}


const booted = (driver) => waitFor(() => driver.executeScript(
  'const w = window.__KIVO_WORKSPACES__; const s = w && w.useWorkspaces.getState();'
  + ' return !!s && s.rev >= 0 && s.current !== null && document.querySelector("[data-workspace-chip]") !== null'),
{ what: 'the window to show a workspace' });

const state = (driver) => driver.executeScript(
  'const s = window.__KIVO_WORKSPACES__.useWorkspaces.getState();'
  + ' return { current: s.current, order: s.order, mounted: s.mounted, names: s.order.map((id) => s.defs[id].name) };');

describe('workspaces in one window and two', { timeout: 240_000 }, () => {
  let app;
  let first;
  let second;

  before(async () => {
    app = await startApp();
    await booted(app.driver);
  });
  after(async () => {
    await app?.stop();
  });

  test('Ctrl+Shift+2 shows the second workspace and the presence follows', async () => {
    const d = app.driver;
    first = (await state(d)).current;
    const created = await settle(d, '() => window.__KIVO_WORKSPACES__.createWorkspace({ name: "Second", show: false })');
    assert.match(created, /^w-[0-9a-f]{8}$/);
    second = created;
    await waitFor(async () => (await state(d)).order.length === 2, { what: 'two workspaces' });
    assert.equal((await state(d)).current, first, 'creating without showing keeps the shown workspace');

    await d.findElement({ css: '[data-testid="kivo-root"]' }).click().catch(() => {});
    await d.actions({ async: true }).keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('2').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await state(d)).current === second, { what: 'the switch to the second workspace' });
    assert.equal(await d.executeScript('return document.querySelector("[data-workspace-chip]").dataset.workspaceChip'), second);
    const presence = await waitFor(async () => {
      const p = await ok(d, 'ws_presence');
      return p.main?.shown === second && p.main.mounted.includes(first) && p.main.mounted.includes(second) ? p : null;
    }, { what: 'ws_presence to show the second workspace with both mounted', timeoutMs: 10_000 });
    assert.equal(presence.main.satellite, false);

    await d.actions({ async: true }).keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('1').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await state(d)).current === first, { what: 'the switch back' });
    await waitFor(async () => (await ok(d, 'ws_presence')).main?.shown === first, { what: 'presence back on the first' });
    // There is no third workspace: the key changes nothing. The page has taken the key once its
    // release came, and a switch it asked for would have reached the back end before the next
    // question does.
    await d.executeScript(`window.__keyUp3 = false;
      window.addEventListener('keyup', (e) => { if (e.key === '3' || e.code === 'Digit3') window.__keyUp3 = true; }, { capture: true });`);
    await d.actions({ async: true }).keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('3').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await waitFor(() => d.executeScript('return window.__keyUp3'), { what: 'the key taken' });
    await frames(d);
    assert.equal((await ok(d, 'ws_presence')).main?.shown, first);
    assert.equal((await state(d)).current, first);
  });

  test('the workspace chip\'s tooltip stands 12 px right of the chip, centred on it, with the switch keys', async () => {
    const d = app.driver;
    const chip = await d.findElement({ css: '[data-workspace-chip]' });
    await d.actions({ async: true }).move({ origin: chip }).perform();
    const seen = await waitFor(() => d.executeScript(`const t = document.querySelector('[data-dock-tip]');
      if (!t) return null;
      const a = document.querySelector('[data-workspace-chip]').getBoundingClientRect();
      const r = t.getBoundingClientRect();
      return { text: t.innerText, role: t.getAttribute('role'), gap: r.left - a.right, mid: (r.top + r.height / 2) - (a.top + a.height / 2),
        inDock: !!t.closest('[data-dock]') };`), { what: 'the chip tooltip' });
    const name = (await state(d)).names[0];
    assert.deepEqual([seen.role, seen.text, seen.inDock], ['tooltip', `Workspace: ${name}\nCtrl+Shift+1 … Ctrl+Shift+2`, false]);
    assert.ok(Math.abs(seen.gap - 12) < 1, `gap ${seen.gap}`);
    assert.ok(Math.abs(seen.mid) < 1, `off centre by ${seen.mid}`);
    await viewShot(app, 'workspace-chip-tip.png');
    await d.actions({ async: true }).move({ x: 600, y: 400 }).perform();
    await waitFor(() => d.executeScript('return document.querySelector("[data-dock-tip]") === null'), { what: 'the tooltip gone' });
  });

  test("closing a row's context menu with Escape leaves the menu's keys working in its filter", async () => {
    const d = app.driver;
    await d.findElement({ css: '[data-workspace-chip]' }).click();
    const input = await waitFor(() => d.findElement({ css: '[data-workspace-menu] input' }), { what: 'the workspace menu' });
    const filterHasKeys = () => d.executeScript('return document.activeElement === arguments[0]', input);
    const highlighted = () => d.executeScript('return document.querySelector("[data-workspace-menu] [data-highlighted]")?.dataset.workspaceRow ?? null');
    const contextClosed = async () => waitFor(async () => (await d.findElements({ css: '[role="menu"]' })).length === 0, { what: 'the row menu to close' });
    assert.equal(await highlighted(), first, 'the shown workspace is highlighted at open');
    // A right press takes the keyboard off the filter; the row then gets the context-menu
    // event alone, as from a real right button (WebDriver's right click adds a primary click).
    const row = await d.findElement({ css: `[data-workspace-row="${second}"]` });
    await d.executeScript(`document.activeElement.blur(); const r = arguments[0].getBoundingClientRect();
      arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.x + 20, clientY: r.y + 10 }))`, row);
    await waitFor(() => d.findElement({ css: '[role="menu"] [role="menuitem"]' }), { what: 'the row menu' });
    await d.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
    await contextClosed();
    assert.equal(await filterHasKeys(), true, 'the filter has the keyboard after the right-click menu');
    await d.actions({ async: true }).sendKeys(Key.ARROW_DOWN).perform();
    await waitFor(async () => (await highlighted()) === second, { what: 'Down to move the highlight' });

    // The same from the keyboard: Shift+F10 on the highlighted row.
    await d.actions({ async: true }).keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).perform();
    await waitFor(() => d.findElement({ css: '[role="menu"] [role="menuitem"]' }), { what: 'the row menu from Shift+F10' });
    await d.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
    await contextClosed();
    assert.equal(await filterHasKeys(), true, 'the filter has the keyboard after the Shift+F10 menu');
    await d.actions({ async: true }).sendKeys(Key.ARROW_UP).perform();
    await waitFor(async () => (await highlighted()) === first, { what: 'Up to move the highlight back' });
    await d.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await d.findElements({ css: '[data-workspace-menu]' })).length === 0, { what: 'Escape to close the workspace menu' });
    assert.equal((await state(d)).current, first, 'nothing was switched');
    // The click left the pointer on the chip; the tests after this one start from elsewhere.
    await d.actions({ async: true }).move({ x: 600, y: 400 }).perform();
  });

  test('coming back to a workspace whose focused view is no board, the board in focus is its own again', async () => {
    const d = app.driver;
    const project = fs.mkdtempSync(path.join(app.home.dir, 'atlas-'));
    fs.writeFileSync(path.join(project, 'plan.canvas'), '{"nodes":[],"edges":[]}\n');
    const focusedBoard = () => d.executeScript('const f = window.__KIVO_BOARDS__ && window.__KIVO_BOARDS__.focused(); return f ? f.root + "//" + f.board : null;');
    await settle(d, '(root) => window.__KIVO_STORES__.useProjects.getState().addProject(root)', project);
    await d.executeScript('window.__KIVO_BOARDS__.show(arguments[0], "plan.canvas")', project);
    await waitFor(async () => (await focusedBoard()) === `${project}//plan.canvas`, { what: "the first workspace's board in focus" });
    // The first workspace's focused view becomes a Files view; its board view stays beside it.
    const filesView = await d.executeScript('const s = window.__KIVO_STAGE__.getState(); const id = s.addView("files", { root: arguments[0] }); window.__KIVO_STAGE__.getState().focus(id); return id;', project);
    await settle(d, '(id) => window.__KIVO_WORKSPACES__.switchTo(id)', second);
    await waitFor(async () => (await state(d)).current === second, { what: 'the second workspace shown' });
    assert.equal(await focusedBoard(), null, 'the empty second workspace has no board in focus');
    await settle(d, '(id) => window.__KIVO_WORKSPACES__.switchTo(id)', first);
    await waitFor(async () => (await state(d)).current === first, { what: 'the first workspace shown again' });
    assert.equal(await d.executeScript('const s = window.__KIVO_STAGE__.getState(); return s.views[s.focused]?.app;'), 'files');
    // The board a board action acts on is the shown workspace's, not the parked one's.
    await waitFor(async () => (await focusedBoard()) === `${project}//plan.canvas`, { what: "the first workspace's board in focus again", timeoutMs: 5_000 });
    // The tests after this one start from a stage without a Files view and without the project.
    await d.executeScript('window.__KIVO_STAGE__.getState().closeView(arguments[0])', filesView);
    await settle(d, '(root) => window.__KIVO_STORES__.useProjects.getState().removeProject(root)', project);
    await waitFor(() => d.executeScript('return !Object.values(window.__KIVO_STAGE__.getState().views).some((v) => v.app === "files")'), { what: 'the Files view gone' });
  });

  test('a second window showing a workspace keeps it from being deleted here', async () => {
    const d = app.driver;
    await ok(d, 'window_new', { options: { label: '2', focus: false, init: { workspace: second } } });
    await waitFor(async () => (await ok(d, 'ws_presence'))['2']?.shown === second,
      { what: 'window 2 to show the second workspace' });
    // The refusal comes as the delete action's own message.
    await settle(d, '(id) => window.__KIVO_WORKSPACES__.askDeleteWorkspace(id)', second);
    const messages = await d.executeScript('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message)');
    assert.ok(messages.includes('Window 2 shows it — switch it to another workspace first'), JSON.stringify(messages));
    assert.deepEqual((await ok(d, 'ws_catalog_load')).order, [first, second], 'nothing was deleted');

    // The menu shows the same reason on the row's Delete item and names the other window.
    await d.findElement({ css: '[data-workspace-chip]' }).click();
    const row = await waitFor(() => d.findElement({ css: `[data-workspace-row="${second}"]` }), { what: 'the menu row' });
    assert.match(await row.getAttribute('aria-label'), /^Second, No projects — also in Window 2$/);
    // The window is off the screen: its view is captured once it has drawn a frame.
    await viewShot(app, 'workspace-menu.png');
    // WebDriver's right click ends with a primary click, which a user's right click does not
    // send; the row gets the context-menu event alone, as from a real right button.
    await d.executeScript(`const r = arguments[0].getBoundingClientRect();
      arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2,
        clientX: r.x + 20, clientY: r.y + 10 }))`, row);
    const del = await waitFor(async () => {
      const items = await d.findElements({ css: '[role="menu"] [role="menuitem"]' });
      for (const it of items) if ((await d.executeScript('return arguments[0].textContent', it)).startsWith('Delete…')) return it;
      return null;
    }, { what: 'the Delete item' });
    assert.equal(await d.executeScript('return arguments[0].textContent', del), 'Delete…Window 2 shows it — switch it to another workspace first');
    assert.equal(await d.executeScript('return arguments[0].disabled', del), true);
    await d.actions({ async: true }).sendKeys(Key.ESCAPE).perform();
  });

  test('a restart brings back both windows on their workspaces', async () => {
    const d = app.driver;
    // Sessions not written yet are written at the quit signal.
    const home = app.home;
    await app.terminate();
    app = await startApp({ home });
    await booted(app.driver);
    assert.equal((await state(app.driver)).current, first);
    const presence = await waitFor(async () => {
      const p = await ok(app.driver, 'ws_presence');
      return p['2']?.shown === second ? p : null;
    }, { what: 'window 2 to come back on the second workspace' });
    assert.equal(presence.main.shown, first);
    const labels = (await ok(app.driver, 'window_list')).map((w) => w.label).sort();
    assert.deepEqual(labels, ['2', 'main']);
  });
  test('a view detached into its own window comes back when that window closes', async () => {
    const d = app.driver;
    const id = await d.executeScript('return window.__KIVO_STAGE__.getState().addView("files")');
    assert.ok(id, 'a files view on the stage');
    const label = await settle(d, '(id) => window.__KIVO_WORKSPACES__.detachView(id)', id);
    assert.ok(label, 'the detach opened a window');
    await waitFor(async () => (await ok(d, 'ws_presence'))[label]?.satellite === true, { what: 'the satellite window' });
    // The satellite's session entry holds the view once its page has booted and saved.
    const entry = await waitFor(async () => {
      const e = (await ok(d, 'ws_load')).session.windows[label];
      return e?.stage?.views?.some((v) => v.app === 'files') ? e : null;
    }, { what: 'the satellite to save its view' });
    assert.deepEqual(entry.satellite, { from: 'main', workspace: first });
    // This window notes where the view went once the satellite has answered, which may come after its first save.
    await waitFor(async () => JSON.parse(await d.executeScript('return localStorage.getItem("kivo.detachedFrom")') ?? 'null')?.[label] === 'main',
      { what: 'the note of where the view went' });
    assert.deepEqual(JSON.parse(await d.executeScript('return localStorage.getItem("kivo.detachedFrom")')), { [label]: 'main' });
    // Its close handling is installed once its first screen is painted. Kept: that happens in the
    // other window's page, which this test's driver cannot see.
    await sleep(1_000);
    assert.equal(await d.executeScript('return Object.values(window.__KIVO_STAGE__.getState().views).some((v) => v.app === "files")'), false,
      'the view left this window');
    await ok(d, 'window_close', { label });
    await waitFor(() => d.executeScript('return Object.values(window.__KIVO_STAGE__.getState().views).some((v) => v.app === "files")'),
      { what: 'the files view to come back', timeoutMs: 15_000 });
    await waitFor(async () => !(await ok(d, 'window_list')).some((w) => w.label === label), { what: 'the satellite to close' });
    assert.equal(await d.executeScript('return localStorage.getItem("kivo.detachedFrom")'), '{}');
    assert.equal((await ok(d, 'ws_load')).session.windows[label], undefined, 'the satellite left the session');
  });

  test('a window holding a detached view brings it back after a restart', async () => {
    let d = app.driver;
    const id = await d.executeScript('return window.__KIVO_STAGE__.getState().addView("files")');
    const label = await settle(d, '(id) => window.__KIVO_WORKSPACES__.detachView(id)', id);
    assert.ok(label, 'the detach opened a window');
    const saved = await waitFor(async () => {
      const e = (await ok(d, 'ws_load')).session.windows[label];
      return e?.stage?.views?.some((v) => v.app === 'files') ? e : null;
    }, { what: 'the satellite to save its view' });
    const home = app.home;
    await app.terminate();
    app = await startApp({ home });
    d = app.driver;
    await booted(d);
    await waitFor(async () => (await ok(d, 'ws_presence'))[label]?.satellite === true, { what: 'the satellite window to come back' });
    // A satellite that did not bring its stage back would save a fresh one over it after its quiet time.
    // Kept: that is a write that does not come, and no event stands for it.
    await sleep(2_500);
    const entry = (await ok(d, 'ws_load')).session.windows[label];
    assert.deepEqual(entry.satellite, saved.satellite);
    assert.deepEqual(entry.stage.views.map((v) => v.app), saved.stage.views.map((v) => v.app));
    assert.deepEqual(entry.workspaces, saved.workspaces);
    // Tidy up for the next test: the view goes home when its window closes.
    await ok(d, 'window_close', { label });
    await waitFor(async () => !(await ok(d, 'window_list')).some((w) => w.label === label), { what: 'the satellite to close' });
  });

  test('closing window 2 hands its arrangement on and drops its entry', async () => {
    const d = app.driver;
    await ok(d, 'window_close', { label: '2' });
    const session = await waitFor(async () => {
      const s = (await ok(d, 'ws_load')).session;
      return s.windows['2'] === undefined ? s : null;
    }, { what: 'the entry of window 2 to go' });
    // Main showed this workspace too, so its own slot stays and window 2's goes: nothing is parked
    // in the closed slot while a window still holds the workspace.
    const slots = Object.keys(session.arrangements[second] ?? {}).sort();
    assert.deepEqual(slots, ['main'], `the workspace's slots after window 2 closed (${slots})`);
    assert.ok(session.windows.main, 'main keeps its entry');
  });
});

describe('an old per-window session', { timeout: 180_000 }, () => {
  test('becomes a Default workspace and a folder-named one, and main reopens window 2', async () => {
    let app = await startApp();
    const home = app.home;
    try {
      await booted(app.driver);
      const store = await waitFor(() => storeDir(home), { what: 'the store folder' });
      await app.terminate();
      const projects = path.join(home.dir, 'projects');
      for (const name of ['alpha', 'beta']) fs.mkdirSync(path.join(projects, name), { recursive: true });
      for (const f of fs.readdirSync(store)) if (f.startsWith('workspace')) fs.rmSync(path.join(store, f));
      fs.writeFileSync(path.join(store, 'session.json'), JSON.stringify({
        windows: {
          main: { workspaces: [path.join(projects, 'alpha')], activeRoot: path.join(projects, 'alpha') },
          2: { workspaces: [path.join(projects, 'beta')], activeRoot: path.join(projects, 'beta') },
        },
      }));
      app = await startApp({ home });
      await booted(app.driver);
      const s = await state(app.driver);
      assert.deepEqual(s.names, ['Default', 'beta']);
      assert.equal(s.current, s.order[0]);
      const presence = await waitFor(async () => {
        const p = await ok(app.driver, 'ws_presence');
        return p['2']?.shown === s.order[1] ? p : null;
      }, { what: 'window 2 to reopen on the beta workspace' });
      assert.equal(presence.main.shown, s.order[0]);
      const catalog = await ok(app.driver, 'ws_catalog_load');
      assert.deepEqual(catalog.items[s.order[0]].projects, [path.join(projects, 'alpha')]);
      assert.deepEqual(catalog.items[s.order[1]].projects, [path.join(projects, 'beta')]);
    } finally {
      await app.stop();
    }
  });
});

describe('workspaces saved by an earlier build', { timeout: 180_000 }, () => {
  test('are still there after a start moves them from the configuration folder to the data folder', async () => {
    let app = await startApp();
    const home = app.home;
    try {
      await booted(app.driver);
      const store = await waitFor(() => storeDir(home), { what: 'the store folder' });
      await waitFor(() => fs.existsSync(path.join(store, 'workspace-session.json')), { what: 'the window session on disk' });
      assert.equal(store, path.join(home.headlessHome, '.local', 'share', 'com.tarnwick.kivo', 'store'));
      await app.terminate();
      // The documents as an earlier build left them: in the configuration folder, beside the
      // other documents. The catalogue and the window session are the only ones there; the
      // older session is in both folders: the configuration folder's is the last build's, and
      // the data folder's older copy is set aside.
      const old = path.join(home.headlessHome, '.config', 'com.tarnwick.kivo', 'store');
      fs.mkdirSync(old, { recursive: true });
      const catalog = JSON.parse(fs.readFileSync(path.join(store, 'workspaces.json'), 'utf8'));
      const id = catalog.order[0];
      catalog.items[id].name = 'Kept from before';
      fs.writeFileSync(path.join(old, 'workspaces.json'), JSON.stringify(catalog), { mode: 0o600 });
      fs.renameSync(path.join(store, 'workspace-session.json'), path.join(old, 'workspace-session.json'));
      fs.rmSync(path.join(store, 'workspaces.json'));
      fs.writeFileSync(path.join(old, 'session.json'), JSON.stringify({ from: 'config' }), { mode: 0o600 });
      fs.writeFileSync(path.join(store, 'session.json'), JSON.stringify({ from: 'data' }), { mode: 0o600 });

      app = await startApp({ home });
      await booted(app.driver);
      const s = await state(app.driver);
      assert.equal(s.current, id);
      assert.deepEqual(s.names, ['Kept from before']);
      assert.equal(JSON.parse(fs.readFileSync(path.join(store, 'workspaces.json'), 'utf8')).items[id].name, 'Kept from before');
      assert.ok(fs.existsSync(path.join(store, 'workspace-session.json')), 'the window session moved too');
      assert.deepEqual(await ok(app.driver, 'ws_legacy_session'), { from: 'config' });
      assert.deepEqual(fs.readdirSync(old).filter((f) => f.startsWith('workspace') || f.startsWith('session')), [], 'nothing left in the old folder');
      const older = fs.readdirSync(store).filter((f) => f.startsWith('session.older-'));
      assert.equal(older.length, 1, `the data folder's older copy is set aside: ${fs.readdirSync(store)}`);
      assert.deepEqual(JSON.parse(fs.readFileSync(path.join(store, older[0]), 'utf8')), { from: 'data' });
    } finally {
      await app.stop();
    }
  });
});

describe('keeping the window session', { timeout: 120_000 }, () => {
  let app;
  before(async () => {
    app = await startApp();
    await booted(app.driver);
  });
  after(async () => {
    await app?.stop();
  });

  test('a moved project tab reorders the workspace, and a changed stage reaches the window session', async () => {
    const d = app.driver;
    const projects = path.join(app.home.dir, 'projects');
    const roots = ['one', 'two'].map((n) => path.join(projects, n));
    for (const r of roots) fs.mkdirSync(r, { recursive: true });
    for (const r of roots) await settle(d, '(p) => window.__KIVO_STORES__.useProjects.getState().addProject(p)', r);
    const id = (await state(d)).current;
    const listed = () => ok(d, 'ws_catalog_load').then((c) => c.items[id].projects);
    await waitFor(async () => (await listed()).length === 2, { what: 'both projects in the workspace' });
    const opened = await d.executeScript('return window.__KIVO_STORES__.useProjects.getState().order');
    assert.equal(opened.length, 2);
    await d.executeScript('window.__KIVO_STORES__.useProjects.getState().moveProject(arguments[0], 0)', opened[1]);
    await waitFor(async () => JSON.stringify(await listed()) === JSON.stringify([opened[1], opened[0]]),
      { what: 'the catalogue to follow the moved tab', timeoutMs: 5_000 });

    const slotViews = async () => {
      const slot = (await ok(d, 'ws_load')).session.arrangements[id]?.main;
      return slot?.stage?.views?.length ?? 0;
    };
    await waitFor(async () => (await slotViews()) >= 1, { what: 'the first write of the slot' });
    const before = await slotViews();
    await d.executeScript('window.__KIVO_STAGE__.getState().split("right")');
    await waitFor(async () => (await slotViews()) === before + 1, { what: 'the slot to hold the new view', timeoutMs: 5_000 });
  });
});

describe('the separate-window button of a view header', { timeout: 120_000 }, () => {
  let app;
  before(async () => {
    app = await startApp();
    await booted(app.driver);
  });
  after(async () => {
    await app?.stop();
  });

  test('moves the view into a window of its own, which sends it back when it closes', async () => {
    const d = app.driver;
    const id = await d.executeScript('return window.__KIVO_STAGE__.getState().addView("files")');
    assert.ok(id, 'a files view on the stage');
    const button = await waitFor(async () => (await d.findElements({ css: `[data-view-header="${id}"] [data-control="window"]` }))[0] ?? null,
      { what: 'the separate-window button' });
    assert.equal(await button.getAttribute('aria-label'), 'Open in separate window');
    assert.equal(await button.getAttribute('title'), 'Open in separate window');
    assert.equal(await button.getAttribute('aria-keyshortcuts'), 'Control+Alt+Shift+N');
    const before = (await ok(d, 'window_list')).map((w) => w.label);
    await button.click();
    const label = await waitFor(async () => (await ok(d, 'window_list')).map((w) => w.label).find((l) => !before.includes(l)) ?? null,
      { what: 'the new window' });
    await waitFor(() => d.executeScript('return !window.__KIVO_STAGE__.getState().views[arguments[0]]', id), { what: 'the view to leave this window' });
    await waitFor(async () => (await ok(d, 'ws_load')).session.windows[label]?.stage?.views?.some((v) => v.app === 'files') ?? null,
      { what: 'the new window to hold the view' });
    // This window notes where the view went once the satellite has answered, which may come after its first save.
    await waitFor(async () => JSON.parse(await d.executeScript('return localStorage.getItem("kivo.detachedFrom")') ?? 'null')?.[label] === 'main',
      { what: 'the note of where the view went' });
    assert.deepEqual(JSON.parse(await d.executeScript('return localStorage.getItem("kivo.detachedFrom")')), { [label]: 'main' });
    // Its close handling is installed once its first screen is painted. Kept: that happens in the
    // other window's page, which this test's driver cannot see.
    await sleep(1_000);
    await ok(d, 'window_close', { label });
    await waitFor(() => d.executeScript('return Object.values(window.__KIVO_STAGE__.getState().views).some((v) => v.app === "files")'),
      { what: 'the files view to come back', timeoutMs: 15_000 });
  });
});

describe('a boards view moved into a window of its own', { timeout: 120_000 }, () => {
  let app;
  before(async () => {
    app = await startApp();
    await booted(app.driver);
  });
  after(async () => {
    await app?.stop();
  });

  test('takes its board along and this window lets go of the board', async () => {
    const d = app.driver;
    const project = fs.mkdtempSync(path.join(app.home.dir, 'atlas-'));
    fs.writeFileSync(path.join(project, 'plan.canvas'), '{"nodes":[],"edges":[]}\n');
    await settle(d, '(root) => window.__KIVO_STORES__.useProjects.getState().addProject(root)', project);
    await d.executeScript('window.__KIVO_BOARDS__.show(arguments[0], "plan.canvas")', project);
    const board = await waitFor(async () => {
      const f = await d.executeScript('return window.__KIVO_BOARDS__.focused()');
      return f?.root === project && f.board === 'plan.canvas' ? f : null;
    }, { what: 'the board in focus' });
    // The board's view is the only one here, and in focus: the menu's "Open view in separate window" moves it.
    assert.deepEqual(await d.executeScript('const s = window.__KIVO_STAGE__.getState(); return [Object.values(s.views).filter((v) => v.app === "boards").map((v) => v.id), s.focused]'),
      [[board.viewId], board.viewId]);
    const before = (await ok(d, 'window_list')).map((w) => w.label);
    await ok(d, 'app_menu_pick', { id: 'view_detach' });
    const label = await waitFor(async () => (await ok(d, 'window_list')).map((w) => w.label).find((l) => !before.includes(l)) ?? null,
      { what: 'the new window' });
    // The new window holds the board, as a window the board was moved to does.
    const entry = await waitFor(async () => {
      const e = (await ok(d, 'ws_load')).session.windows[label];
      const views = e?.stage?.views ?? [];
      return views.some((v) => v.app === 'boards' && v.state?.byRoot?.[project]?.board === 'plan.canvas') ? e : null;
    }, { what: 'the new window to show plan.canvas' });
    assert.ok(entry.satellite, 'the new window holds a detached view');
    // Here the board is let go of: one window edits it.
    const onBoard = () => d.executeScript('const f = window.__KIVO_BOARDS__.focused(); return f ? f.root + "//" + f.board : null');
    await waitFor(async () => (await onBoard()) === null && (await d.executeScript('return document.querySelectorAll("[data-testid=board]").length')) === 0,
      { what: 'this window to let go of the board', timeoutMs: 10_000 }).catch(async (e) => { throw new Error(`${e.message}: ${await onBoard()}`); });
    const left = await d.executeScript(`const s = window.__KIVO_STAGE__.getState();
      return Object.values(s.views).filter((v) => v.app === "boards").map((v) => ({ id: v.id, board: v.state?.byRoot?.[arguments[0]]?.board ?? null }));`, project);
    assert.ok(left.every((v) => v.board !== 'plan.canvas'), `boards views here: ${JSON.stringify(left)}`);
    await viewShot(app, 'board-moved-away.png');
  });
});

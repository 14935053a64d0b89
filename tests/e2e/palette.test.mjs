// The command layer in the real view: the palette opened with its key, searched and run
// with the keyboard; a pick of the native application menu carried out by the window;
// the dock's order changed from the keyboard, stored in settings.json and followed by a
// second window; the dictation shortcut telling the user that dictation is missing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { findFile, invoke, startApp, waitFor } from './lib/harness.mjs';
import { frames as nextFrames, painted } from './lib/paint.mjs';
import { connectAgent } from './lib/rpc.mjs';

describe('commands, palette, menu and dock in the real window', { timeout: 240_000 }, () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const frames = () => js('return document.querySelectorAll("[data-view-frame]").length');

  before(async () => {
    app = await startApp({ control: { enabled: true, external: true } });
    await waitFor(() => js('return !!document.querySelector("[data-stage]") && !!document.querySelector("[data-dock]")'),
      { what: 'the stage and the dock' });
  });

  after(async () => {
    await app?.stop();
  });

  test('Ctrl+K opens the palette, typing filters, Enter runs the command', async () => {
    const before = await frames();
    await js('document.activeElement && document.activeElement.blur()');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return document.activeElement && document.activeElement.dataset.testid === "palette-input"'),
      { what: 'the palette input to take focus', timeoutMs: 10_000 });
    assert.equal(await js('return document.querySelector("[data-testid=palette-input]").placeholder'),
      'Search recent folders and commands…');
    await app.driver.actions().sendKeys('split right').perform();
    const first = await waitFor(() => js('const r = document.querySelector("[role=option][data-index=\\"0\\"]"); return r && r.dataset.item'),
      { what: 'the first row' });
    assert.equal(first, 'view.split');
    assert.equal(await js('return document.querySelector("[role=option][data-index=\\"0\\"]").getAttribute("aria-selected")'), 'true');
    // The hint reads as Linux shows it.
    assert.match(await js('return document.querySelector("[role=option][data-index=\\"0\\"]").textContent'), /Ctrl\+\\/);
    await app.driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor(async () => (await frames()) === before + 1, { what: 'a new view frame' });
    assert.equal(await js('return document.querySelector("[data-testid=palette]")'), null);
  });

  test('a project of thousands of files is searched off the page and the file found is listed', async () => {
    const dir = fs.mkdtempSync(path.join(app.home.dir, 'many-'));
    for (let i = 0; i < 4500; i++) {
      const sub = path.join(dir, `pkg${i % 30}`);
      fs.mkdirSync(sub, { recursive: true });
      fs.writeFileSync(path.join(sub, i === 4321 ? 'needle-file.txt' : `file-${i}.ts`), '');
    }
    const root = await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, dir);
    await waitFor(() => js(`const p = window.__KIVO_STORES__.useProjects.getState().items[arguments[0]];
      return !!p && !p.loading && p.files.filter((f) => !f.isDir).length >= 4500;`, root), { what: 'the listing of 4,500 files', timeoutMs: 60_000 });
    // Which workers the page makes from now on.
    await js(`const Made = window.Worker; window.__madeWorkers = []; window.__realWorker = Made;
      window.Worker = function (url, options) { window.__madeWorkers.push(options && options.name); return new Made(url, options); };`);
    await js('document.activeElement && document.activeElement.blur()');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    try {
      await waitFor(() => js('return document.activeElement && document.activeElement.dataset.testid === "palette-input"'), { what: 'the palette input' });
      await app.driver.actions().sendKeys('needlefile').perform();
      // The answer for the whole query: one for a part of it, typed before the rest, is not busy either.
      const found = await waitFor(() => js(`const list = document.querySelector('[data-testid=palette] [role=listbox]');
        if (list.getAttribute('aria-busy') === 'true' || document.querySelector('[data-testid=palette-input]').value !== 'needlefile') return null;
        return [...list.querySelectorAll('[role=option]')].map((r) => r.textContent);`), { what: 'the answer for the query' });
      assert.ok(found.length >= 1 && /needle-file\.txt/.test(found[0]), `the file found comes first: ${found.slice(0, 3)}`);
      assert.deepEqual(await js('return window.__madeWorkers'), ['kivo-palette-search'], 'the search ran in its worker');
    } finally {
      await js('window.Worker = window.__realWorker');
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor(async () => (await js('return document.querySelector("[data-testid=palette]")')) === null, { what: 'the palette to close' });
    }
  });

  test('Escape closes the palette and Ctrl+K twice toggles it', async () => {
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return !!document.querySelector("[data-testid=palette]")'), { what: 'the palette' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js('return document.querySelector("[data-testid=palette]") === null'), { what: 'the palette to close' });
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return !!document.querySelector("[data-testid=palette]")'), { what: 'the palette again' });
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return document.querySelector("[data-testid=palette]") === null'), { what: 'the toggle to close it' });
  });

  test('the selected row stays in sight: moved down the list scrolls it, typing brings the first row back', async () => {
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    // A long list of commands, of which only the rows in sight are drawn.
    await waitFor(() => js('return Number(document.querySelector("[data-testid=palette] [role=option]")?.getAttribute("aria-setsize")) > 20'), { what: 'a long list of commands' });
    const inSight = (index) => js(`const list = document.querySelector('[data-testid=palette] [role=listbox]').getBoundingClientRect();
      const row = document.querySelector('[data-testid=palette] [role=option][data-index="' + arguments[0] + '"]');
      if (!row) return null;
      const r = row.getBoundingClientRect();
      return r.top >= list.top - 1 && r.bottom <= list.bottom + 1;`, index);
    const last = await js('return Number(document.querySelector("[data-testid=palette] [role=option]").getAttribute("aria-setsize")) - 1');
    assert.ok(await js('return document.querySelectorAll("[data-testid=palette] [role=option]").length') < last, 'the rows below the box are not drawn');
    await app.driver.actions().sendKeys(Key.ARROW_UP).perform(); // stays on the first row
    for (let i = 0; i < last; i++) await app.driver.actions().sendKeys(Key.ARROW_DOWN).perform();
    await waitFor(() => inSight(last), { what: 'the last row scrolled into sight' });
    assert.ok(await js('return document.querySelector("[data-testid=palette] [role=listbox]").scrollTop > 0'), 'the list scrolled');
    await app.driver.actions().sendKeys('o').perform();
    await waitFor(() => js('return document.querySelector("[data-testid=palette] [role=option][data-index=\\"0\\"]")?.getAttribute("aria-selected") === "true"'), { what: 'the first row selected' });
    await waitFor(() => inSight(0), { what: 'the first row back in sight' });
    // The list scrolls over every row: scrolled to its end, the last row is drawn there. The
    // project's files are searched off the page, so the answer for the typed letter comes later
    // than its keystroke: until then the rows are the last answer's, and so would be their count.
    await waitFor(() => js('return document.querySelector("[data-testid=palette] [role=listbox]").getAttribute("aria-busy") === "false"'), { what: 'the answer for the typed letter' });
    const shown = await js('return Number(document.querySelector("[data-testid=palette] [role=option]").getAttribute("aria-setsize")) - 1');
    await js('const l = document.querySelector("[data-testid=palette] [role=listbox]"); l.scrollTop = l.scrollHeight;');
    await waitFor(() => inSight(shown), { what: 'the last row drawn at the end of the scrolled list' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js('return document.querySelector("[data-testid=palette]") === null'), { what: 'the palette to close' });
  });

  test('a query that matches nothing shows its text alone, and the answer after it fills the rows kept', async () => {
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return document.querySelectorAll("[data-testid=palette] [role=option]").length >= 6'), { what: 'the palette rows' });
    // The list draws each answer on one of two faces, turn about: both have rows once an answer
    // has come after the first list. Each face's second row is marked; whichever is in sight after
    // the answers below was kept.
    await app.driver.actions().sendKeys('s').perform();
    await waitFor(() => js('return document.querySelector("[data-testid=palette] [role=listbox]").getAttribute("aria-busy") === "false" && document.querySelectorAll("[data-testid=palette] [data-index=\\"1\\"]").length === 2'), { what: 'rows on both faces' });
    await app.driver.actions().sendKeys(Key.BACK_SPACE).perform();
    await waitFor(() => js('return document.querySelectorAll("[data-testid=palette] [role=option]").length >= 6'), { what: 'the first rows again' });
    const rowAt = await js(`const row = document.querySelector('[data-testid=palette] [role=option][data-index="1"]');
      for (const r of document.querySelectorAll('[data-testid=palette] [data-index="1"]')) r.dataset.testKept = 'yes';
      const r = row.getBoundingClientRect();
      return { x: r.left + 20, y: r.top + r.height / 2 };`);
    await app.driver.actions().sendKeys('qqzzqx').perform();
    await waitFor(() => js('return !!document.querySelector("[data-testid=palette-empty]")'), { what: 'no results' });
    const empty = await js(`const list = document.querySelector('[data-testid=palette] [role=listbox]');
      const text = document.querySelector('[data-testid=palette-empty]').getBoundingClientRect();
      const under = document.elementFromPoint(arguments[0].x, arguments[0].y);
      return { options: list.querySelectorAll('[role=option], [role=group]').length, kept: !!list.querySelector('[data-test-kept]'),
        scrolls: list.scrollHeight > list.clientHeight, below: Math.round(list.getBoundingClientRect().bottom - text.bottom),
        underIsRow: !!under && !!under.closest('[data-test-kept]'), active: document.querySelector('[data-testid=palette-input]').hasAttribute('aria-activedescendant') };`, rowAt);
    assert.deepEqual(empty, { options: 0, kept: true, scrolls: false, below: 4, underIsRow: false, active: false });
    await app.driver.actions().sendKeys(Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE).perform();
    await waitFor(() => js('return document.querySelectorAll("[data-testid=palette] [role=option]").length >= 6'), { what: 'the rows again' });
    assert.equal(await js('return document.querySelector("[data-testid=palette] [role=option][data-index=\\"1\\"]").dataset.testKept'), 'yes', 'the row element was kept');
    // The box grows to its rows' height in the frame after the one that draws them.
    await app.driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    assert.equal(await js('return document.elementFromPoint(arguments[0].x, arguments[0].y)?.closest("[role=option]")?.dataset.index', rowAt), '1', 'and is drawn where it was');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js('return document.querySelector("[data-testid=palette]") === null'), { what: 'the palette to close' });
  });

  test('an answer that makes the box taller is drawn in the box as it was, which grows in the next frame', async () => {
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return !!document.querySelector("[data-testid=palette] [role=option]")'), { what: 'the palette rows' });
    await app.driver.actions().sendKeys('splitqq').perform();
    await waitFor(() => js('return !!document.querySelector("[data-testid=palette-empty]")'), { what: 'no results' });
    await nextFrames(app.driver);
    // Each frame after the rows come: the box's height and the list's scroll bar.
    await js(`const list = document.querySelector('[data-testid=palette] [role=listbox]');
      const box = document.querySelector('[data-testid=palette]');
      const look = () => ({ box: box.getBoundingClientRect().height, bar: list.offsetWidth - list.clientWidth, rows: list.querySelectorAll('[role=option]').length });
      window.__grown = { empty: look(), frames: [] };
      const seen = new MutationObserver(() => {
        if (!list.querySelector('[role=option]')) return;
        seen.disconnect();
        requestAnimationFrame(() => { window.__grown.frames.push(look()); requestAnimationFrame(() => window.__grown.frames.push(look())); });
      });
      seen.observe(list, { childList: true, subtree: true, attributes: true });`);
    await app.driver.actions().sendKeys(Key.BACK_SPACE, Key.BACK_SPACE).perform();
    await waitFor(() => js('return window.__grown.frames.length === 2'), { what: 'two frames after the rows' });
    const { empty, frames: [held, grown] } = await js('return window.__grown');
    assert.equal(held.rows, grown.rows);
    assert.ok(held.rows >= 2, `the query lists ${held.rows} rows`);
    assert.equal(held.box, empty.box, `the rows are first drawn in the box as it was (${empty.box} and ${held.box} px)`);
    assert.ok(grown.box > held.box + 32, `the box grows in the next frame (${held.box} to ${grown.box} px)`);
    assert.deepEqual([held.bar, grown.bar], [0, 0], `an answer that fits never shows a scroll bar (${JSON.stringify({ empty, held, grown })})`);
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js('return document.querySelector("[data-testid=palette]") === null'), { what: 'the palette to close' });
  });

  test('the native menu\'s "Split right", picked through app_menu_pick, adds a view frame', async () => {
    const before = await frames();
    const items = await invoke(app.driver, 'app_menu_items');
    assert.ok(items.ok, items.error);
    assert.ok(items.value.some((i) => i.id === 'split_right'), 'the menu lists split_right');
    const picked = await invoke(app.driver, 'app_menu_pick', { id: 'split_right' });
    assert.ok(picked.ok, picked.error);
    await waitFor(async () => (await frames()) === before + 1, { what: 'the menu pick to split' });
  });

  test('the menu\'s "New Board…" makes the board in the project of the focused view, not of the active one', async () => {
    const one = fs.mkdtempSync(path.join(app.home.dir, 'one-'));
    const two = fs.mkdtempSync(path.join(app.home.dir, 'two-'));
    const add = (dir) => app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, dir);
    // The active project shows a board, so a board is on screen for a project the focused view is not in.
    fs.writeFileSync(path.join(one, 'plan.canvas'), '{"nodes":[],"edges":[]}\n');
    const rootTwo = await add(two);
    const rootOne = await add(one);
    await js('window.__KIVO_STORES__.useProjects.getState().activate(arguments[0])', rootOne);
    await js('window.__KIVO_BOARDS__.show(arguments[0], "plan.canvas")', rootOne);
    await waitFor(() => js('const f = window.__KIVO_BOARDS__.focused(); return !!f && f.root === arguments[0]', rootOne), { what: "the active project's board shown" });
    // A Files view pinned to the second project holds the focus.
    const files = await js(`const s = window.__KIVO_STORES__.useStage.getState();
      const id = s.addView("files", { root: arguments[0] }); const st = window.__KIVO_STORES__.useStage.getState();
      st.setPinned(id, true); st.focus(id); return id;`, rootTwo);
    assert.ok(files, 'a files view');
    const picked = await invoke(app.driver, 'app_menu_pick', { id: 'new_board' });
    assert.ok(picked.ok, picked.error);
    await waitFor(() => js('const d = window.__KIVO_STORES__.useUi.getState().dialog; return !!d && d.title === "New board"'), { what: 'the New board prompt' });
    await js('window.__KIVO_STORES__.useUi.getState().dialog.onSubmit("from-menu.canvas"); window.__KIVO_STORES__.useUi.getState().showDialog(null)');
    await waitFor(() => fs.existsSync(path.join(rootTwo, 'from-menu.canvas')), { what: 'the board file in the second project' });
    assert.equal(fs.existsSync(path.join(rootOne, 'from-menu.canvas')), false, 'nothing in the active project');
    await js('window.__KIVO_STORES__.useStage.getState().closeView(arguments[0])', files);
  });

  test('the in-window menu button lists the application menu', async () => {
    await app.driver.findElement({ css: '[data-app-menu]' }).click();
    const labels = await waitFor(() => js('const m = document.querySelector("[role=menu][data-overlay]"); return m && [...m.querySelectorAll("[role^=menuitem]")].map((e) => e.textContent)'),
      { what: 'the application menu' });
    assert.ok(labels.length > 10, `the menu has ${labels.length} rows`);
    assert.ok(labels.some((l) => /Settings/.test(l) && /Ctrl\+,/.test(l)), 'Settings shows its shortcut');
    assert.equal(await js('return document.querySelector("[data-app-menu]").getAttribute("aria-expanded")'), 'true', 'the button says its menu is open');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js('return document.querySelector("[role=menu]") === null'), { what: 'the menu to close' });
    assert.equal(await js('return document.activeElement === document.querySelector("[data-app-menu]")'), true, 'the focus is back on the button');
    assert.equal(await js('return document.querySelector("[data-app-menu]").getAttribute("aria-expanded")'), 'false');

    // A click on the button while its menu is open closes the menu, and it stays closed.
    const button = await app.driver.findElement({ css: '[data-app-menu]' });
    await button.click();
    await waitFor(() => js('return document.querySelector("[role=menu][data-overlay]") !== null'), { what: 'the menu again' });
    // The menu opens where the button was clicked and covers part of it: a pointer click on
    // the part still in sight, as the user clicks it.
    await app.driver.actions().move({ origin: button, x: -8, y: -8 }).click().perform();
    await waitFor(() => js('return document.querySelector("[role=menu]") === null'), { what: 'the menu to close on the click' });
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(await js('return document.querySelector("[role=menu]") === null'), true, 'the menu did not open again');
    assert.equal(await js('return document.activeElement === document.querySelector("[data-app-menu]")'), true);
  });

  test('Alt+Shift+Down in the dock stores dock.order and a second window follows', async () => {
    const rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    try {
      const created = await invoke(app.driver, 'window_new', { options: { label: 'w2', focus: false } });
      assert.ok(created.ok, created.error);
      const dockOf = async () => (await rpc.call('state.snapshot', {}, { window: 'w2' })).result?.dock;
      const before = await waitFor(async () => { const d = await dockOf(); return d?.length ? d : null; }, { what: 'w2 to draw its dock' });
      assert.deepEqual(before.slice(0, 6), ['files', 'browser', 'terminal', 'boards', 'git', 'pulls']);

      await js('document.querySelector(\'[data-dock] [data-app="files"]\').focus()');
      await app.driver.actions().keyDown(Key.ALT).keyDown(Key.SHIFT).sendKeys(Key.ARROW_DOWN).keyUp(Key.SHIFT).keyUp(Key.ALT).perform();
      const expected = ['browser', 'files', 'terminal', 'boards', 'git', 'pulls'];
      await waitFor(async () => JSON.stringify((await js('return [...document.querySelectorAll("[data-dock-builtins] [data-app]")].map((e) => e.dataset.app)'))) === JSON.stringify(expected),
        { what: 'the main window to redraw its dock' });
      assert.equal(await js('return document.activeElement && document.activeElement.dataset.app'), 'files', 'the moved button keeps focus');
      const settingsFile = await waitFor(() => {
        const f = findFile(app.home.dir, 'settings.json');
        if (!f) return null;
        const doc = JSON.parse(fs.readFileSync(f, 'utf8'));
        return JSON.stringify(doc.dock?.order) === JSON.stringify(expected) ? f : null;
      }, { what: 'settings.json to hold the new order', timeoutMs: 10_000 });
      assert.ok(settingsFile);
      await waitFor(async () => JSON.stringify((await dockOf())?.slice(0, 6)) === JSON.stringify(expected),
        { what: 'w2 to follow', timeoutMs: 10_000 });
      const closed = await invoke(app.driver, 'window_close', { label: 'w2' });
      assert.ok(closed.ok, closed.error);
    } finally {
      rpc.close();
    }
  });

  test('dragging a dock button with the real pointer reorders the built-ins', async () => {
    const centre = (id) => js(`const r = document.querySelector('[data-dock] [data-app="' + arguments[0] + '"]').getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2), top: Math.round(r.y) }`, id);
    const order = () => js('return [...document.querySelectorAll("[data-dock-builtins] [data-app]")].map((e) => e.dataset.app)');
    const before = await order();
    const from = await centre('git');
    const to = await centre(before[0]);
    await app.driver.actions({ async: true })
      .move({ x: from.x, y: from.y, origin: 'viewport' }).press()
      .move({ x: from.x, y: from.y - 6, origin: 'viewport' })
      .move({ x: to.x, y: to.top + 2, origin: 'viewport', duration: 150 })
      .perform();
    await waitFor(() => js('return !!document.querySelector("[data-dock-drop]")'), { what: 'the drop marker', timeoutMs: 5_000 });
    await app.driver.actions({ async: true }).release().perform();
    await waitFor(async () => (await order())[0] === 'git', { what: 'git first in the dock' });
    assert.equal(await js('return document.querySelector("[data-dock-drop]")'), null);
    assert.deepEqual((await order()).slice(1), before.filter((id) => id !== 'git'));
  });

  test('the dictation shortcut says why a background run cannot dictate', async () => {
    await js('document.activeElement && document.activeElement.blur()');
    await app.driver.actions().keyDown(Key.ALT).sendKeys('z').keyUp(Key.ALT).perform();
    const text = await waitFor(() => js('const t = document.querySelector("[data-toast=error]"); return t && t.textContent'),
      { what: 'the failure notice', timeoutMs: 10_000 });
    assert.match(text, /kivo runs in background mode \(KIVO_HEADLESS\): no microphone/);
  });

  test('a key held by a focused text field is not taken by the window', async () => {
    const before = await frames();
    await js(`const i = document.createElement("input"); i.id = "probe"; document.body.append(i); i.focus();
      i.addEventListener("keydown", (e) => { if (e.key === "\\\\") { e.preventDefault(); window.__probeHeld = true; } });`);
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('\\').keyUp(Key.CONTROL).perform();
    // The field has held the key, and a split the window made of it would be drawn by the
    // page's next frames.
    await waitFor(() => js('return window.__probeHeld === true'), { what: 'the field holding the key' });
    await nextFrames(app.driver);
    assert.equal(await frames(), before);
    await js('document.getElementById("probe").remove()');
  });
});

// Headless windows sit off-screen, so the look of the palette and the dock is checked in a visible run.
describe('the palette and the dock on the display', { timeout: 120_000 }, () => {
  // The box's large soft shadow is laid round it from an image while the box is tall enough
  // (blurring it afresh at every paint of a changing list held each keystroke); on the screen
  // it must look as the blurred one does, and a short box keeps the blurred one.
  test('the palette\'s shadow drawn from an image looks as the blurred shadow does', async () => {
    const visible = await startApp({ env: { KIVO_HEADLESS: '0' } });
    try {
      const js = (code, ...args) => visible.driver.executeScript(code, ...args);
      const dir = process.env.KIVO_E2E_SHOTS || visible.home.dir;
      await waitFor(() => js('return !!document.querySelector("[data-dock] [data-app]")'), { what: 'the dock' });
      await visible.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
      await waitFor(() => js('return document.querySelectorAll("[data-testid=palette] [role=option]").length >= 6'), { what: 'the palette rows' });
      const state = () => js(`const box = document.querySelector('[data-testid=palette]');
        const image = document.querySelector('[data-image-shadow]');
        const r = box.getBoundingClientRect();
        return { image: !!image && !image.hidden && getComputedStyle(image).display !== 'none', blurred: getComputedStyle(box).boxShadow !== 'none',
          x: r.left, y: r.top, w: r.width, h: r.height };`);
      await painted(visible.driver);
      const tall = await state();
      assert.ok(tall.h > 200, `the box is ${tall.h} px tall`);
      assert.deepEqual([tall.image, tall.blurred], [true, false], 'a tall box shows the image shadow alone');
      // The shadow reaches about 65 px past the sides and 90 past the bottom.
      const crop = `${Math.round(tall.w + 160)}x${Math.round(tall.h + 150)}+${Math.round(tall.x - 80)}+${Math.round(tall.y - 50)}`;
      const shoot = (name) => {
        const file = path.join(dir, name);
        execFileSync('import', ['-window', 'root', '-crop', crop, '+repage', file]);
        return file;
      };
      const fromImage = shoot('palette-shadow-image.png');
      await js(`const s = document.createElement('style'); s.id = 'blurred';
        s.textContent = '[data-image-shadow] { display: none !important } [data-testid=palette] { box-shadow: 0 25px 50px -12px #00000040 !important }';
        document.head.appendChild(s);`);
      await painted(visible.driver);
      const blurred = shoot('palette-shadow-blurred.png');
      // Pixels differing by more than 1 % of the range: none but a few from the blur's own
      // approximation of a Gaussian.
      let differing;
      try {
        differing = execFileSync('compare', ['-metric', 'AE', '-fuzz', '1%', fromImage, blurred, 'null:'], { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
      } catch (e) {
        differing = e.stderr.toString();
      }
      assert.ok(Number.parseFloat(differing) <= 50, `${differing} pixels differ between the two shadows`);
      await js('document.getElementById("blurred").remove()');
      // No results: a short box, blurred as before.
      await visible.driver.actions().sendKeys('qqzzqx').perform();
      await waitFor(() => js('return !!document.querySelector("[data-testid=palette-empty]")'), { what: 'no results' });
      await painted(visible.driver);
      const short = await state();
      assert.deepEqual([short.image, short.blurred], [false, true], `a short box (${short.h} px) keeps its blurred shadow`);
      await visible.driver.actions().sendKeys(Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE).perform();
      await waitFor(async () => (await state()).image, { what: 'the image shadow again on the tall box' });
    } finally {
      await visible.stop();
    }
  });

  test('a screenshot of the open palette over the stage with the dock', async () => {
    const visible = await startApp({ env: { KIVO_HEADLESS: '0' } });
    try {
      const js = (code) => visible.driver.executeScript(code);
      await waitFor(() => js('return !!document.querySelector("[data-dock] [data-app]")'), { what: 'the dock' });
      await visible.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
      await waitFor(() => js('return !!document.querySelector("[data-testid=palette] [role=option]")'), { what: 'the palette rows' });
      await visible.driver.actions().sendKeys('view').perform();
      await waitFor(() => js('return document.querySelector("[data-testid=palette-input]")?.value === "view"'), { what: 'the typed filter' });
      await painted(visible.driver);
      const shot = path.join(process.env.KIVO_E2E_SHOTS || visible.home.dir, 'palette.png');
      execFileSync('import', ['-window', 'root', shot]);
      const colours = Number(execFileSync('identify', ['-format', '%k', shot]).toString());
      assert.ok(colours > 16, `the screenshot has only ${colours} colours`);
      const box = await js('const r = document.querySelector("[data-testid=palette]").getBoundingClientRect(); return { w: r.width, top: r.top, h: innerHeight }');
      assert.equal(Math.round(box.w), 560);
      assert.ok(Math.abs(box.top - box.h * 0.14) < 2, `the box sits 14 % down (${box.top} of ${box.h})`);
    } finally {
      await visible.stop();
    }
  });
});

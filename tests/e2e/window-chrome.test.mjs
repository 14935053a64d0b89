// The window chrome in the real window: the bare stage background moves the window and a
// double press on it maximizes it. Checked with a real window manager (openbox) and real
// pointer input (xdotool) on the X display, reading the window's geometry back.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { invokeOk, sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';

const xdo = (...args) => execFileSync('xdotool', args).toString().trim();

function geometry(id) {
  const out = xdo('getwindowgeometry', id);
  const p = /Position: (-?\d+),(-?\d+)/.exec(out);
  const g = /Geometry: (\d+)x(\d+)/.exec(out);
  return { x: Number(p[1]), y: Number(p[2]), w: Number(g[1]), h: Number(g[2]) };
}

describe('the window chrome with a window manager', () => {
  let wm;
  let app;
  let id;

  before(async () => {
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-stage]")'),
      { what: 'the stage' });
    // Two views, so that the top margin above them is bare stage background.
    await app.driver.executeScript('window.__KIVO_STAGE__.getState().split("right")');
    await waitFor(() => app.driver.executeScript('return document.querySelectorAll("[data-view-frame]").length === 2'),
      { what: 'two frames' });
    id = await waitFor(() => xdo('search', '--onlyvisible', '--name', '^kivo$').split('\n')[0], { what: 'the X window' });
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
  });

  test('the window shows the application icon', () => {
    // The raw cardinals, not xprop's drawing of the picture.
    const out = execFileSync('xprop', ['-id', id, '-f', '_NET_WM_ICON', '32c', ' = $0+\n', '_NET_WM_ICON']).toString();
    // One 32 × 32 picture as ARGB cardinals; its left edge is the opaque accent colour.
    assert.match(out, /^_NET_WM_ICON(\(CARDINAL\))? = 32, 32, /);
    const values = out.slice(out.indexOf('=') + 1).split(',').map((v) => Number(v.trim()));
    assert.equal(values.length, 2 + 32 * 32);
    assert.equal(values[2 + 16 * 32 + 3], 0xff088088);
  });

  test('the page fills the window and its stage is laid out in the window\'s size', async () => {
    // The view starts as a pixel until its page speaks; by the first screen it has the window's size.
    const { w, h } = geometry(id);
    const seen = await app.driver.executeScript('return { w: innerWidth, h: innerHeight, box: window.__KIVO_STAGE__.getState().box }');
    assert.deepEqual([seen.w, seen.h], [w, h]);
    const right = seen.w - (seen.box.x + seen.box.w);
    assert.ok(seen.box.x > 0 && right >= 0 && right < 40 && seen.box.h > seen.h - 80, JSON.stringify(seen));
  });

  test('pressing the bare stage background and moving the pointer moves the window', async () => {
    assert.equal(await app.driver.executeScript('return document.elementFromPoint(700, 4)?.hasAttribute("data-stage-plane")'), true);
    const start = geometry(id);
    await app.driver.executeScript(`window.__pointerAt = null;
      document.addEventListener('mousemove', (e) => { window.__pointerAt = [e.clientX, e.clientY]; }, { capture: true });`);
    xdo('mousemove', '--window', id, '700', '4');
    await waitFor(() => app.driver.executeScript('return window.__pointerAt !== null'), { what: 'the pointer over the background' });
    xdo('mousedown', '1');
    for (let i = 0; i < 10; i++) {
      xdo('mousemove_relative', '--', '10', '8');
      // A person's pace: the window manager's grab says nothing the test could wait for.
      await sleep(30);
    }
    xdo('mouseup', '1');
    const moved = await waitFor(() => { const g = geometry(id); return g.x !== start.x && g; }, { what: 'the window to move', timeoutMs: 5_000 });
    // The pointer went 100 px right and 80 px down in ten steps; on a loaded machine the
    // window manager may take the grab a step late, so the window follows at least most of it.
    const end = await waitFor(() => { const g = geometry(id); return g.x - start.x >= 60 && g.y - start.y >= 48 && g; }, { what: 'the window to follow the pointer', timeoutMs: 5_000 })
      .catch(() => geometry(id));
    assert.ok(end.x - start.x >= 60 && end.x - start.x <= 104, `moved ${end.x - start.x} px right`);
    assert.ok(end.y - start.y >= 48 && end.y - start.y <= 84, `moved ${end.y - start.y} px down`);
    assert.equal(moved.w, start.w);
    assert.equal(end.w, start.w);
  });

  test('a press on a view header of several views does not move the window', async () => {
    const start = geometry(id);
    const p = await app.driver.executeScript(`const r = document.querySelector('[data-view-header-slot="center"]').getBoundingClientRect();
      return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]`);
    await app.driver.executeScript(`window.__released = false;
      document.addEventListener('mouseup', () => { window.__released = true; }, { capture: true, once: true });`);
    xdo('mousemove', '--window', id, String(p[0]), String(p[1]));
    xdo('mousedown', '1');
    xdo('mousemove_relative', '--', '2', '1');
    xdo('mouseup', '1');
    // The page itself took the release: a window move would have taken the pointer away from it.
    await waitFor(() => app.driver.executeScript('return window.__released'), { what: 'the release in the page' });
    assert.deepEqual(geometry(id), start);
  });

  // Drags a view's header with the real pointer to a point on the screen and lets go there.
  const dragHeaderTo = async (view, to) => {
    // Pressed on the header's app icon: the header's slots hold the app's own controls (a board's
    // history and trail), which are not drag handles.
    const p = await app.driver.executeScript(`const r = document.querySelector('[data-view-header="' + arguments[0] + '"] [data-view-header-lead] > :first-child').getBoundingClientRect();
      return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]`, view);
    xdo('mousemove', '--window', id, String(p[0]), String(p[1]));
    // xdotool returns before the motion reaches the window, and the window sends nothing on a
    // hover: the press is made to come after it.
    await sleep(50);
    xdo('mousedown', '1');
    const from = xdo('getmouselocation', '--shell').split('\n').map((l) => Number(l.split('=')[1]));
    for (let i = 1; i <= 10; i++) {
      xdo('mousemove', String(Math.round(from[0] + ((to.x - from[0]) * i) / 10)), String(Math.round(from[1] + ((to.y - from[1]) * i) / 10)));
      await sleep(30);
    }
    xdo('mouseup', '1');
  };

  test('a board view dragged out of the window by its header opens its board in a new window near the pointer; a files view is not dropped', async () => {
    const js = (code, ...args) => app.driver.executeScript(code, ...args);
    const project = path.join(app.home.dir, 'torn');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'plan.canvas'), JSON.stringify({ nodes: [{ id: 'n1', type: 'text', text: 'Torn', x: 0, y: 0, width: 200, height: 100 }], edges: [] }) + '\n');
    const root = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
    assert.equal(root, project);
    await waitFor(() => js('return !!document.querySelector("[data-testid=board] [data-node-id=n1]")'), { what: 'the board' });
    const views = () => js('const s = window.__KIVO_STAGE__.getState(); return Object.fromEntries(Object.values(s.views).filter((v) => s.tree && JSON.stringify(s.tree).includes(JSON.stringify(v.id))).map((v) => [v.id, v.app]))');
    // A files view beside the boards: dragged out, it stays where it was.
    const files = await js('const s = window.__KIVO_STAGE__.getState(); return s.split("right", s.focused, "files")');
    await waitFor(async () => (await views())[files] === 'files', { what: 'the files view' });
    // Room on the screen's left for the new window (1280 × 820) where the pointer lets go.
    xdo('windowsize', id, '1000', '700');
    xdo('windowmove', id, '800', '100');
    await waitFor(() => { const g = geometry(id); return g.x >= 790 && g.w <= 1010; }, { what: 'the window moved right' });
    const outside = { x: 620, y: 160 };
    const labels = async () => (await invokeOk(app.driver, 'window_list')).map((w) => w.label);
    const before = await labels();
    await dragHeaderTo(files, outside);
    // Time is the point: nothing is to happen, so nothing marks that it did not.
    await sleep(500);
    assert.equal((await views())[files], 'files', 'the files view stays');
    assert.deepEqual(await labels(), before);

    const board = Object.entries(await views()).find(([, a]) => a === 'boards')[0];
    // On a busy machine the press can come before the pointer's move has reached the window, and
    // then no drag starts: the drag is made again while the view is still here and no window came.
    const fresh = async () => (await labels()).find((l) => !before.includes(l)) ?? null;
    for (let attempt = 0; attempt < 3; attempt++) {
      await dragHeaderTo(board, outside);
      if (await waitFor(fresh, { what: 'the new window', timeoutMs: 8_000 }).catch(() => null)) break;
      if (!(board in (await views()))) break;
    }
    const label = await waitFor(fresh, { what: 'the new window' });
    await waitFor(async () => !(board in (await views())), { what: 'the view gone from this window' });
    // The new window shows the board and opened near the release point, less the header's offset.
    const other = await waitFor(() => {
      const ids = xdo('search', '--onlyvisible', '--name', 'plan').split('\n').filter((w) => w && w !== id);
      return ids[0] ?? null;
    }, { what: 'the new window on the board' });
    const at = geometry(other);
    assert.ok(Math.abs(at.x - (outside.x - 200)) < 80 && Math.abs(at.y - (outside.y - 20)) < 80, `opened at ${at.x},${at.y} for ${outside.x},${outside.y}`);
    await invokeOk(app.driver, 'window_close', { label });
    await waitFor(async () => !(await labels()).includes(label), { what: 'the new window closed' });
  });

  test('the only board view of a window moved to a new window lets go of its board and stays, on its project', async () => {
    const js = (code, ...args) => app.driver.executeScript(code, ...args);
    // One Boards view alone on the stage, showing the board again.
    await js(`const s = window.__KIVO_STAGE__.getState(); s.openApp("boards");
      for (const v of Object.values(window.__KIVO_STAGE__.getState().views)) if (v.app !== "boards") window.__KIVO_STAGE__.getState().closeViewByUser(v.id);`);
    await waitFor(() => js('return document.querySelectorAll("[data-view-frame]").length === 1 && !!document.querySelector("[data-testid=board] [data-node-id=n1]")'),
      { what: 'the board alone on the stage' });
    const labels = async () => (await invokeOk(app.driver, 'window_list')).map((w) => w.label);
    const before = await labels();
    await js('document.querySelector("[data-testid=board]").focus()');
    await app.driver.actions().keyDown('\uE009').sendKeys('k').keyUp('\uE009').perform();
    const input = await waitFor(async () => (await app.driver.findElements({ css: '[role=dialog] input[role=combobox]' }))[0], { what: 'the palette' });
    await input.sendKeys('Move board to new window');
    const option = await waitFor(() => js('return [...document.querySelectorAll("[role=option]")].find((o) => o.textContent.includes("Move board to new window")) ?? null'),
      { what: 'the command in the palette' });
    await option.click();
    const label = await waitFor(async () => (await labels()).find((l) => !before.includes(l)) ?? null, { what: 'the new window' });
    // Here the view stays (it is the window's only Boards view) and shows its project without the board.
    await waitFor(() => js('return !!document.querySelector("[data-testid=empty-pane]") && !document.querySelector("[data-testid=board]")'), { what: 'the pane without its board' });
    assert.equal(await js('return document.querySelectorAll("[data-view-frame]").length'), 1);
    await invokeOk(app.driver, 'window_close', { label });
    await waitFor(async () => !(await labels()).includes(label), { what: 'the new window closed' });
    // Two views again, so that the top margin is bare stage background for the next test.
    await js('window.__KIVO_STAGE__.getState().split("right")');
    await waitFor(() => js('return document.querySelectorAll("[data-view-frame]").length === 2'), { what: 'two frames' });
  });

  test('a board view on a project without boards dragged out of the window opens that project in a new window', async () => {
    const js = (code, ...args) => app.driver.executeScript(code, ...args);
    const project = path.join(app.home.dir, 'boardless');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'notes.md'), 'No boards here\n');
    const root = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
    assert.equal(root, project);
    // The focused boards view follows the new active project and shows no board there.
    const view = await waitFor(() => js(`const s = window.__KIVO_STAGE__.getState(); const v = s.views[s.focused];
      return v && v.app === "boards" && v.root === arguments[0] && !window.__KIVO_BOARDS__.focused() ? v.id : null`, project), { what: 'a boards view on the project, no board shown' });
    const views = () => js('const s = window.__KIVO_STAGE__.getState(); return Object.keys(s.views).filter((id) => JSON.stringify(s.tree).includes(JSON.stringify(id)))');
    const labels = async () => (await invokeOk(app.driver, 'window_list')).map((w) => w.label);
    const before = await labels();
    const outside = { x: 620, y: 160 };
    await dragHeaderTo(view, outside);
    const label = await waitFor(async () => (await labels()).find((l) => !before.includes(l)) ?? null, { what: 'the new window' });
    await waitFor(async () => !(await views()).includes(view), { what: 'the view gone from this window' });
    // The new window is on that project, its only one, with no board, near the release point.
    const other = await waitFor(() => {
      const ids = xdo('search', '--onlyvisible', '--name', 'boardless').split('\n').filter((w) => w && w !== id);
      return ids[0] ?? null;
    }, { what: 'the new window on the project' });
    const at = geometry(other);
    assert.ok(Math.abs(at.x - (outside.x - 200)) < 80 && Math.abs(at.y - (outside.y - 20)) < 80, `opened at ${at.x},${at.y} for ${outside.x},${outside.y}`);
    await invokeOk(app.driver, 'window_close', { label });
    await waitFor(async () => !(await labels()).includes(label), { what: 'the new window closed' });
    // Two views again, so that the top margin is bare stage background for the next test.
    if ((await views()).length < 2) await js('window.__KIVO_STAGE__.getState().split("right")');
    await waitFor(async () => (await views()).length === 2, { what: 'two frames' });
  });

  test('a double press on the bare background maximizes the window', async () => {
    const start = geometry(id);
    xdo('mousemove', '--window', id, '700', '4');
    const bigger = () => { const g = geometry(id); return g.w > start.w && g; };
    xdo('click', '--repeat', '2', '--delay', '80', '1');
    // A loaded display can lose one of two synthetic clicks; the window is still unmaximized
    // then, so a second double press asks the same thing once more.
    let big = await waitFor(bigger, { what: 'the window to maximize', timeoutMs: 3_000 }).catch(() => null);
    if (!big) {
      xdo('click', '--repeat', '2', '--delay', '80', '1');
      big = await waitFor(bigger, { what: 'the window to maximize', timeoutMs: 5_000 });
    }
    assert.ok(big.w >= 1900, `width ${big.w}`);
  });
});

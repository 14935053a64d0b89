// Boards follow moved files, and agents move a board's camera, in the real window: an agent's
// files.rename of a folder over the control channel rewrites the file cards of the board open
// in the window (its unsaved edit kept) and of a board closed on disk, leaves an unreadable
// board as it was, answers how many boards it relinked and tells the user so in a notice; a
// rename in the files view tells it too. board.camera answers what the user sees and moves
// there animated; board.open with cards to show fits them once the board is drawn. A folder
// renamed under the board on screen brings the board back at its new place, its card relinked,
// and the user's Undo of that rename in the Activity panel moves the card back with the folder.
// A board kept open through a rename of its folder keeps its camera and its undo history.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { connectAgent } from './lib/rpc.mjs';
import { Key } from 'selenium-webdriver';
import { pageClick, startApp, viewShot, waitFor, waitForWorkspace } from './lib/harness.mjs';

const board = (nodes) => `${JSON.stringify({ nodes, edges: [] }, null, 2)}\n`;
const fileCard = (id, file, x = 0, y = 0) => ({ id, type: 'file', file, x, y, width: 420, height: 320 });

describe('boards follow renames and agents move the camera', { timeout: 240_000 }, () => {
  let app;
  let rpc;
  let project;
  const disk = (rel) => path.join(project, rel);
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  const run = async (action, args = {}) => {
    const r = await rpc.call(action, args);
    assert.equal(r.error, undefined, `${action}: ${JSON.stringify(r.error)}`);
    return r.result;
  };
  // Every notice the window shows is kept by its id, so one that has gone by is still seen,
  // and a notice shown again later is told from one still on screen.
  const KEEP = `document.querySelectorAll('[data-toast]').forEach((t) => { window.__toasts[t.dataset.toastId] ??= t.textContent; });`;
  const toasts = () => js(`${KEEP} return window.__toasts`);
  const toastsSince = async (before) => Object.entries(await toasts()).filter(([id]) => !(id in before)).map(([, text]) => text);

  // The board in focus as its document holds it now (an edit that returns the same document changes nothing).
  const focusedDoc = () => js(`let doc = null;
    window.__KIVO_BOARDS__.apply((d) => { doc = d; return d; });
    return { ready: window.__KIVO_BOARDS__.ready(), dirty: window.__KIVO_BOARDS__.dirty(), nodes: doc?.nodes ?? null }`);

  before(async () => {
    app = await startApp({ control: { enabled: true, external: true } });
    project = path.join(app.home.dir, 'atlas');
    fs.mkdirSync(disk('docs/notes'), { recursive: true });
    fs.mkdirSync(disk('archive'), { recursive: true });
    fs.mkdirSync(disk('attic'), { recursive: true });
    fs.mkdirSync(disk('views'), { recursive: true });
    fs.writeFileSync(disk('docs/brief.md'), '# Brief\n');
    fs.writeFileSync(disk('docs/notes/deep.md'), '# Deep\n');
    fs.writeFileSync(disk('plan.canvas'), board([
      fileCard('f1', 'docs/brief.md'),
      { id: 't1', type: 'text', text: 'Plan', x: 500, y: 0, width: 260, height: 120 },
    ]));
    fs.writeFileSync(disk('archive/old.canvas'), board([fileCard('f2', 'docs/notes/deep.md'), fileCard('f3', 'README.md', 500, 0)]));
    // Not a board any reader can take in: it stays exactly as it is.
    fs.writeFileSync(disk('attic/broken.canvas'), '{ "nodes": [ {"id": "x", "type": "file", "file": "docs/brief.md" ');
    fs.mkdirSync(disk('kit'), { recursive: true });
    fs.writeFileSync(disk('kit/readme.md'), '# Kit\n');
    fs.writeFileSync(disk('kit/kit.canvas'), board([fileCard('k1', 'kit/readme.md')]));
    fs.mkdirSync(disk('shelf'), { recursive: true });
    fs.writeFileSync(disk('shelf/s.canvas'), board([{ id: 's1', type: 'text', text: 'Shelf', x: 0, y: 0, width: 260, height: 120 }]));
    fs.writeFileSync(disk('views/far.canvas'), board([
      { id: 'a0', type: 'text', text: 'Near', x: 0, y: 0, width: 260, height: 120 },
      { id: 'z9', type: 'text', text: 'Far away', x: 4000, y: 3000, width: 260, height: 120 },
    ]));
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window stores' });
    // The project, its boards and the files view later on go to the mounted workspace: the
    // mount drops what was put on the stage before it.
    await waitForWorkspace(app);
    await js(`window.__toasts = {}; new MutationObserver(() => { ${KEEP} }).observe(document.body, { childList: true, subtree: true });`);
    rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    await waitFor(async () => (await rpc.call('app.windows')).result?.length > 0, { what: 'an attached window' });
    await run('project.open', { path: project });
    await run('board.open', { board: 'plan.canvas' });
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready() && !!document.querySelector("[data-testid=board] [data-node-id=f1]")'),
      { what: 'plan.canvas drawn in the window' });
  });

  after(async () => {
    rpc?.close();
    await app?.stop();
  });

  test('an agent renames a folder: the open board and the closed one point into its new place', async () => {
    // An edit the user has not saved yet stays through the rename.
    await js('window.__KIVO_BOARDS__.holdSaves(true)');
    await js(`window.__KIVO_BOARDS__.apply((d) => ({ ...d, nodes: [...d.nodes, { id: "u1", type: "text", text: "Unsaved", x: 0, y: 400, width: 260, height: 120 }] }))`);
    assert.equal(await js('return window.__KIVO_BOARDS__.dirty()'), true);
    const broken = fs.readFileSync(disk('attic/broken.canvas'));

    const answer = await run('files.rename', { from: 'docs', to: 'papers' });
    assert.deepEqual(answer, { from: 'docs', to: 'papers', relinked: 2 });

    // The closed board on disk, rewritten; its card outside the moved folder is as it was.
    const old = JSON.parse(fs.readFileSync(disk('archive/old.canvas'), 'utf8'));
    assert.deepEqual(old.nodes.map((n) => n.file), ['papers/notes/deep.md', 'README.md']);
    assert.deepEqual(fs.readFileSync(disk('attic/broken.canvas')), broken, 'the unreadable board is untouched');

    // The open board in the window: its card moved with the folder, the unsaved note is still there.
    const open = await focusedDoc();
    assert.equal(open.ready, true);
    assert.equal(open.dirty, true);
    assert.deepEqual(open.nodes.map((n) => [n.id, n.file ?? n.text]), [['f1', 'papers/brief.md'], ['t1', 'Plan'], ['u1', 'Unsaved']]);
    await waitFor(() => js('return document.querySelector("[data-testid=board] [data-node-id=f1]")?.textContent.includes("brief.md")'),
      { what: 'the card drawn on the new path' });
    await waitFor(async () => Object.values(await toasts()).some((t) => t.includes('Updated links in 2 boards')), { what: 'the "Updated links in 2 boards" notice', timeoutMs: 10_000 });
    await viewShot(app, 'relink-toast.png');

    // Saved, the board holds both the moved link and the edit made before it.
    await js('return window.__KIVO_BOARDS__.holdSaves(false)');
    await waitFor(() => {
      const nodes = JSON.parse(fs.readFileSync(disk('plan.canvas'), 'utf8')).nodes;
      return nodes.find((n) => n.id === 'f1')?.file === 'papers/brief.md' && nodes.some((n) => n.id === 'u1');
    }, { what: 'plan.canvas written with the new link and the edit', timeoutMs: 10_000 });
  });

  test('board.camera answers the part of the board the user sees and moves there animated', async () => {
    const state = await run('board.state');
    assert.deepEqual(Object.keys(state.camera).sort(), ['visible', 'x', 'y', 'zoomPercent']);
    // Every style the board's layer takes on the way is kept: the move is a transition.
    await js(`window.__layerStyles = [];
      new MutationObserver(() => { const l = document.querySelector("[data-testid=board] [data-board-layer]"); if (l) window.__layerStyles.push(l.style.transition); })
        .observe(document.querySelector("[data-testid=board]"), { attributes: true, attributeFilter: ["style"], subtree: true });`);
    const moved = await run('board.camera', { zoom: 0.5, center: { x: 630, y: 60 } });
    const cam = moved.camera;
    assert.equal(cam.zoomPercent, 50);
    assert.deepEqual([cam.x, cam.y], [630, 60]);
    // The visible area is centred on that point, twice as large in board units as at zoom 1.
    assert.ok(Math.abs(cam.visible.x + cam.visible.width / 2 - 630) <= 1 && Math.abs(cam.visible.y + cam.visible.height / 2 - 60) <= 1, JSON.stringify(cam));
    const size = await js('const r = document.querySelector("[data-testid=board]").getBoundingClientRect(); return { w: r.width, h: r.height }');
    assert.ok(cam.visible.width <= size.w * 2 + 1 && cam.visible.width > size.w, JSON.stringify({ cam, size }));
    await waitFor(() => js('return window.__layerStyles.some((t) => t.includes("transform 160ms"))'), { what: 'the camera move animated' });
    await waitFor(() => js('return window.__KIVO_BOARDS__.zoom() === 0.5'), { what: 'the zoom taken' });
    await viewShot(app, 'camera-moved.png');
    // Read again, the camera is where the move put it.
    assert.deepEqual((await run('board.state')).camera, cam);
  });

  test('board.open with cards to show fits them once the board is drawn', async () => {
    const opened = await run('board.open', { board: 'views/far.canvas', ids: ['z9'] });
    assert.equal(opened.reveal, 'pending');
    await waitFor(async () => {
      const s = await run('board.state', { board: 'views/far.canvas' });
      return s.focused && s.status === 'ready' && s.camera;
    }, { what: 'far.canvas shown' });
    const inView = (v, card) => card.x >= v.x && card.y >= v.y && card.x + card.width <= v.x + v.width && card.y + card.height <= v.y + v.height;
    const z9 = { x: 4000, y: 3000, width: 260, height: 120 };
    const a0 = { x: 0, y: 0, width: 260, height: 120 };
    const first = (await waitFor(async () => {
      const c = (await run('board.state')).camera;
      return inView(c.visible, z9) ? c : null;
    }, { what: 'the far card in view', timeoutMs: 10_000 }));
    assert.equal(inView(first.visible, a0), false, JSON.stringify(first));
    // Asked again on the board now drawn, the view goes to the other card at once.
    const now = await run('board.camera', { ids: ['a0'] });
    assert.equal(now.reveal, 'now');
    await waitFor(async () => inView((await run('board.state')).camera.visible, a0), { what: 'the near card in view' });
    assert.equal(inView((await run('board.state')).camera.visible, z9), false);
  });

  test('a folder renamed with the board shown from it: the board opens at its new place with its card relinked', async () => {
    await run('board.open', { board: 'kit/kit.canvas' });
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready() && window.__KIVO_BOARDS__.focused()?.board === "kit/kit.canvas"'), { what: 'kit.canvas shown' });
    assert.deepEqual(await run('files.rename', { from: 'kit', to: 'tools' }), { from: 'kit', to: 'tools', relinked: 1 });
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready() && window.__KIVO_BOARDS__.focused()?.board === "tools/kit.canvas"'), { what: 'the view on the moved board' });
    const doc = await waitFor(async () => {
      const d = await focusedDoc();
      return d.nodes?.[0]?.file === 'tools/readme.md' ? d : null;
    }, { what: 'the moved board\'s card on the new path', timeoutMs: 10_000 });
    assert.equal(doc.nodes.length, 1);
    await waitFor(() => JSON.parse(fs.readFileSync(disk('tools/kit.canvas'), 'utf8')).nodes[0].file === 'tools/readme.md', { what: 'tools/kit.canvas on disk', timeoutMs: 10_000 });
  });

  test('the agent\'s folder rename undone from the Activity panel moves the board\'s card back too', async () => {
    await run('stage.open', { app: 'activity', where: 'panel' });
    const undo = await waitFor(() => js(`for (const row of document.querySelectorAll("[data-testid=activity] .kivo-activity-row")) {
        if (!row.textContent.includes("kit") || !row.textContent.includes("tools")) continue;
        const button = [...row.querySelectorAll("button")].find((b) => b.textContent === "Undo");
        if (button) return button;
      }
      return null;`), { what: 'the Undo of the rename in the Activity panel', timeoutMs: 20_000 }).catch(async (e) => {
      e.message += ` --- rows: ${await js('return [...document.querySelectorAll("[data-testid=activity] .kivo-activity-row")].map((r) => r.textContent).join(" | ")')}`;
      throw e;
    });
    await undo.click();
    await waitFor(() => fs.existsSync(disk('kit/kit.canvas')) && !fs.existsSync(disk('tools')), { what: 'kit back on disk', timeoutMs: 10_000 });
    await waitFor(() => JSON.parse(fs.readFileSync(disk('kit/kit.canvas'), 'utf8')).nodes[0].file === 'kit/readme.md',
      { what: 'the card on the old path again', timeoutMs: 10_000 });
  });

  test('a rename in the files view relinks a board and says so in the singular', async () => {
    const row = (p) => `[data-app-body=files] [role=tree] [data-path="${p}"]`;
    const has = (css) => js('return !!document.querySelector(arguments[0])', css);
    const before = await toasts();
    await js('window.__KIVO_STAGE__.getState().addView("files", { root: arguments[0] })', project);
    // Each folder on the way is opened with a click unless it shows its child already.
    for (const [folder, child] of [['papers', 'papers/notes'], ['papers/notes', 'papers/notes/deep.md']]) {
      await waitFor(() => has(row(folder)), { what: `${folder} in the tree` });
      if (!(await has(row(child)))) await pageClick(app.driver, row(folder));
    }
    await waitFor(() => has(row('papers/notes/deep.md')), { what: 'deep.md in the tree' });
    await js(`const el = document.querySelector(arguments[0]); el.scrollIntoView({ block: "center" }); const r = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: r.x + 20, clientY: r.y + r.height / 2 }));`, row('papers/notes/deep.md'));
    await waitFor(() => js('return [...document.querySelectorAll("[role=menuitem]")].some((e) => e.textContent.trim().startsWith("Rename…"))'), { what: 'the row menu' });
    await js('[...document.querySelectorAll("[role=menuitem]")].find((e) => e.textContent.trim().startsWith("Rename…")).click()');
    // The prompt starts with the stem selected: typing replaces it and keeps ".md".
    await waitFor(() => js(`const d = [...document.querySelectorAll("[role=dialog]")].find((x) => x.textContent.includes("Rename file"));
      const el = d?.querySelector("input"); return !!el && document.activeElement === el`), { what: 'the rename prompt' });
    await app.driver.actions().sendKeys('deeper').perform();
    await waitFor(() => js(`const d = [...document.querySelectorAll("[role=dialog]")].find((x) => x.textContent.includes("Rename file"));
      return d?.querySelector("input")?.value === "deeper.md"`), { what: 'the new name typed' });
    await app.driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor(() => fs.existsSync(disk('papers/notes/deeper.md')), { what: 'deeper.md on disk', timeoutMs: 10_000 });
    await waitFor(async () => (await toastsSince(before)).some((t) => /Updated links in 1 board(?!s)/.test(t)), { what: 'the "Updated links in 1 board" notice', timeoutMs: 10_000 });
    const old = JSON.parse(fs.readFileSync(disk('archive/old.canvas'), 'utf8'));
    assert.deepEqual(old.nodes.map((n) => n.file), ['papers/notes/deeper.md', 'README.md']);
    await viewShot(app, 'relink-files-view.png');
  });

  test('a folder renamed under the board on screen keeps the board open: its camera and its undo go along', async () => {
    // The user typed in the test before, so an agent's board.open would only be offered: the
    // board is opened the way the window does it, in the boards view brought back into focus.
    await js('const s = window.__KIVO_STAGE__.getState(); s.focus(Object.values(s.views).find((v) => v.app === "boards").id)');
    await js('window.__KIVO_BOARDS__.show(arguments[0], "shelf/s.canvas")', project);
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready() && window.__KIVO_BOARDS__.focused()?.board === "shelf/s.canvas"'), { what: 'shelf/s.canvas shown' });
    await js(`window.__KIVO_BOARDS__.apply((d) => ({ ...d, nodes: [...d.nodes, { id: "e1", type: "text", text: "Edit to undo", x: 0, y: 300, width: 260, height: 120 }] }))`);
    await js('return window.__KIVO_BOARDS__.flush()');
    await js('window.__KIVO_BOARDS__.setCamera({ x: 140, y: -60, zoom: 0.75 })');
    await waitFor(() => js('return window.__KIVO_BOARDS__.zoom() === 0.75'), { what: 'the zoom taken' });
    // The view keeps its camera for the board a moment after the last move.
    await new Promise((r) => setTimeout(r, 500));

    assert.deepEqual(await run('files.rename', { from: 'shelf', to: 'rack' }), { from: 'shelf', to: 'rack', relinked: 0 });
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready() && window.__KIVO_BOARDS__.focused()?.board === "rack/s.canvas"'), { what: 'the view on the moved board' });
    assert.equal(await js('return window.__KIVO_BOARDS__.zoom()'), 0.75, 'the camera stays where the user left it');
    assert.ok((await focusedDoc()).nodes.some((n) => n.id === 'e1'));

    // The edit made before the move is undone at the new place, and the file there is written without it.
    await js('document.querySelector("[data-testid=board]").focus()');
    await app.driver.actions({ async: true }).keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform();
    await waitFor(async () => !(await focusedDoc()).nodes.some((n) => n.id === 'e1'), { what: 'the undo of the edit made before the move' });
    await waitFor(() => !JSON.parse(fs.readFileSync(disk('rack/s.canvas'), 'utf8')).nodes.some((n) => n.id === 'e1'), { what: 'rack/s.canvas written without it', timeoutMs: 10_000 });
    assert.equal(fs.existsSync(disk('shelf')), false);
  });
});

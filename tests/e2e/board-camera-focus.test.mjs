// Where a board's camera lands in the real window: fitting centres the cards in the part of the
// view no floating chrome covers (the dock, the title strip, a side panel beside the view), and a
// view too narrow for that room still reports the inset it measured and pads its empty hint by it; a
// boards view split off another starts on the whole board; a camera change made just before
// the view shows another board is remembered; a double-click on a file card opens the focus
// view on that card inside the window, and for a file outside the project shows what is there;
// in the side panel the boards view's header carries the column's actions and no more, and the history keys
// go through the panel's board while the keys are there.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { connectAgent } from './lib/rpc.mjs';
import { sleep, startApp, waitFor } from './lib/harness.mjs';

const board = (nodes) => `${JSON.stringify({ nodes, edges: [] }, null, 2)}\n`;

describe('the board camera in the real window', { timeout: 240_000 }, () => {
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

  // The card's centre on screen, and the centre of the focused board's view less what covers
  // it: the dock (or its measured inset) and the title strip, and a side panel when one floats
  // beside the view.
  const placement = (card) => js(`
    const el = document.querySelector("[data-testid=board] [data-node-id=" + arguments[0] + "]");
    const view = el.closest("[data-testid=board]");
    const c = el.getBoundingClientRect();
    const r = view.getBoundingClientRect();
    const raw = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--dock-inset"));
    let left = Math.max(0, (raw > 0 ? raw : 64) - r.left);
    const panel = view.closest("[data-app-panel]") ? null : document.querySelector("[data-app-panel]:not([hidden])");
    const p = panel && panel.getBoundingClientRect();
    if (p && p.width > 0) left = Math.max(left, p.right + 8 - r.left);
    const top = Math.max(0, 44 - r.top);
    return {
      card: { x: c.left + c.width / 2, y: c.top + c.height / 2 },
      safe: { x: r.left + left + (r.width - left) / 2, y: r.top + top + (r.height - top) / 2 },
      left,
    };`, card);

  const settle = () => sleep(450);
  const fit = () => run('board.camera', { fit: true });

  before(async () => {
    app = await startApp({ control: { enabled: true, external: true } });
    project = path.join(app.home.dir, 'atlas');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(disk('notes.txt'), 'plain words\n');
    fs.writeFileSync(disk('one.canvas'), board([
      { id: 'c1', type: 'text', text: 'Only card', x: 0, y: 0, width: 260, height: 120 },
    ]));
    fs.writeFileSync(disk('empty.canvas'), board([]));
    fs.mkdirSync(path.join(app.home.dir, 'elsewhere'), { recursive: true });
    fs.writeFileSync(path.join(app.home.dir, 'elsewhere', 'spec.txt'), 'twelve bytes');
    fs.writeFileSync(disk('two.canvas'), board([
      { id: 'f1', type: 'file', file: 'notes.txt', x: 0, y: 0, width: 300, height: 200 },
      { id: 'o1', type: 'file', file: path.join(app.home.dir, 'elsewhere', 'spec.txt'), x: 400, y: 0, width: 300, height: 200 },
    ]));
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window stores' });
    rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    await waitFor(async () => (await rpc.call('app.windows')).result?.length > 0, { what: 'an attached window' });
    await run('project.open', { path: project });
    await run('board.open', { board: 'one.canvas' });
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready() && !!document.querySelector("[data-testid=board] [data-node-id=c1]")'),
      { what: 'one.canvas drawn in the window' });
  });

  after(async () => {
    rpc?.close();
    await app?.stop();
  });

  test('fitting centres the cards in the part of the view the dock and the title strip leave free', async () => {
    await fit();
    await settle();
    const p = await placement('c1');
    assert.ok(p.left > 0, `the dock covers the view's left: ${JSON.stringify(p)}`);
    assert.ok(Math.abs(p.card.x - p.safe.x) <= 1.5 && Math.abs(p.card.y - p.safe.y) <= 1.5, JSON.stringify(p));
  });

  test('a view fits against the insets it measured last, measured again a frame and 260 ms after the side panel changes', async () => {
    const before = await js('return window.__KIVO_BOARDS__.insets()');
    await js('window.__KIVO_STORES__.useStage.getState().openInPanel("files")');
    // The panel's right edge and 8 px, from the view's left edge, once the view has measured it.
    const seen = () => js(`const p = document.querySelector("[data-app-panel]:not([hidden])")?.getBoundingClientRect();
      const v = document.querySelector("[data-testid=board]").getBoundingClientRect();
      return p && p.width > 0 ? { insets: window.__KIVO_BOARDS__.insets(), want: Math.max(0, p.right + 8 - v.left) } : null;`);
    const measured = async () => { const s = await seen(); return s && s.insets.left === s.want ? s : null; };
    try {
      const open = await waitFor(measured, { what: 'the insets measured with the panel', timeoutMs: 3_000 });
      assert.ok(open.insets.left > before.left, JSON.stringify({ before, open }));
      // The panel grows: in that same moment the view still has what it measured before.
      const at = await js(`const p = document.querySelector("[data-app-panel]:not([hidden])");
        p.style.width = (p.getBoundingClientRect().width + 120) + "px";
        return window.__KIVO_BOARDS__.insets();`);
      assert.deepEqual(at, open.insets);
      const grown = await waitFor(measured, { what: 'the insets measured with the wider panel', timeoutMs: 3_000 });
      assert.equal(grown.insets.left, open.insets.left + 120);
    } finally {
      await js('window.__KIVO_STORES__.useStage.getState().setPanel(null)');
      await waitFor(() => js('return !document.querySelector("[data-app-panel]:not([hidden])")'), { what: 'the panel closed' });
      await settle();
    }
  });

  test('with a side panel beside the view, fitting keeps the cards clear of the panel', async () => {
    await js('window.__KIVO_STORES__.useStage.getState().openInPanel("files")');
    try {
      await waitFor(() => js('const p = document.querySelector("[data-app-panel]:not([hidden])"); return !!p && p.getBoundingClientRect().width > 0'),
        { what: 'the side panel' });
      await settle();
      await fit();
      await settle();
      const p = await placement('c1');
      const panelRight = await js('return document.querySelector("[data-app-panel]:not([hidden])").getBoundingClientRect().right');
      assert.ok(Math.abs(p.card.x - p.safe.x) <= 1.5 && Math.abs(p.card.y - p.safe.y) <= 1.5, JSON.stringify(p));
      const cardLeft = await js('return document.querySelector("[data-testid=board] [data-node-id=c1]").getBoundingClientRect().left');
      assert.ok(cardLeft > panelRight, `the card (${cardLeft}) starts right of the panel (${panelRight})`);
    } finally {
      await js('window.__KIVO_STORES__.useStage.getState().setPanel(null)');
      await waitFor(() => js('return !document.querySelector("[data-app-panel]:not([hidden])")'), { what: 'the panel closed' });
    }
  });

  test('the hint of an empty board is centred in the part of the view the dock and the title strip leave free', async () => {
    await js('window.__KIVO_BOARDS__.show(arguments[0], "empty.canvas")', project);
    await waitFor(() => js('return !!document.querySelector("[data-testid=board-empty]")'), { what: 'the empty board' });
    const hint = await js(`const h = document.querySelector("[data-testid=board-empty]");
      const view = h.closest("[data-testid=board]").getBoundingClientRect();
      const raw = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--dock-inset"));
      const left = Math.max(0, (raw > 0 ? raw : 64) - view.left);
      const text = h.firstElementChild.getBoundingClientRect();
      return { left, textCentre: text.left + text.width / 2, safeCentre: view.left + left + (view.width - left) / 2 };`);
    assert.ok(hint.left > 0, JSON.stringify(hint));
    assert.ok(Math.abs(hint.textCentre - hint.safeCentre) <= 1.5, JSON.stringify(hint));
    await js('window.__KIVO_BOARDS__.show(arguments[0], "one.canvas")', project);
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready() && !!document.querySelector("[data-testid=board] [data-node-id=c1]")'),
      { what: 'one.canvas drawn again' });
  });

  test('a view too narrow to give the dock its room still tells agents and pads its empty hint by the inset it measured', async () => {
    await js('window.__KIVO_BOARDS__.show(arguments[0], "empty.canvas")', project);
    await waitFor(() => js('return !!document.querySelector("[data-testid=board-empty]")'), { what: 'the empty board' });
    const narrow = () => js(`const view = document.querySelector("[data-testid=board]");
      const r = view.getBoundingClientRect();
      const raw = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--dock-inset"));
      const want = Math.max(0, (raw > 0 ? raw : 64) - r.left);
      const hint = document.querySelector("[data-testid=board-empty]");
      const s = { width: r.width, want, insets: window.__KIVO_BOARDS__.insets(), padding: hint ? parseFloat(hint.style.paddingLeft || "0") : null };
      return s.width < 200 && s.insets.left === s.want && s.padding === s.want ? s : null;`);
    try {
      await js('document.querySelector("[data-testid=board]").style.width = "180px"');
      // The view has seen its new size and measured again.
      await settle();
      const s = await waitFor(narrow, { what: 'the narrow view measured', timeoutMs: 3_000 });
      assert.ok(s.want > 0 && s.width - s.want < 160, JSON.stringify(s));
    } finally {
      await js('document.querySelector("[data-testid=board]").style.width = ""');
      await js('window.__KIVO_BOARDS__.show(arguments[0], "one.canvas")', project);
      await waitFor(() => js('return window.__KIVO_BOARDS__.ready() && !!document.querySelector("[data-testid=board] [data-node-id=c1]")'),
        { what: 'one.canvas drawn again' });
    }
  });

  test('a camera change just before the view shows another board is kept for that board', async () => {
    await fit();
    await settle();
    // Far from where a fit puts it, and at once another board: the 250 ms save has not come yet.
    await js('window.__KIVO_BOARDS__.setCamera({ x: 400, y: 300, zoom: 0.5 }); window.__KIVO_BOARDS__.show(arguments[0], "two.canvas")', project);
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready() && !!document.querySelector("[data-testid=board] [data-node-id=f1]")'),
      { what: 'two.canvas drawn' });
    await js('window.__KIVO_BOARDS__.show(arguments[0], "one.canvas")', project);
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready() && !!document.querySelector("[data-testid=board] [data-node-id=c1]")'),
      { what: 'one.canvas drawn again' });
    assert.equal(await js('return window.__KIVO_BOARDS__.zoom()'), 0.5);
  });

  test('a double-click on a file card opens the focus view on that card, in the window', async () => {
    await js('window.__KIVO_BOARDS__.show(arguments[0], "two.canvas")', project);
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready() && !!document.querySelector("[data-testid=board] [data-node-id=f1]")'),
      { what: 'two.canvas drawn' });
    await fit();
    await settle();
    // On the card's frame, above its body (which takes its own clicks).
    const at = await js(`const r = document.querySelector("[data-testid=board] [data-node-id=f1]").getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + 6) };`);
    await app.driver.actions({ async: true }).move({ ...at, origin: 'viewport' }).doubleClick().perform();
    const focus = '[role=region][aria-label="Focus mode"]';
    await waitFor(() => js(`return !!document.querySelector('${focus}')`), { what: 'the focus view', timeoutMs: 10_000 });
    assert.equal(await js(`return document.querySelector('${focus} [data-testid=file-title]')?.textContent`), 'notes.txt');
    await js(`document.querySelector('${focus} [data-testid=back-to-board]').click()`);
    await waitFor(() => js(`return !document.querySelector('${focus}')`), { what: 'the board again' });

    // A card whose file lies outside the project: the focus view shows what is there.
    const outside = await js(`const r = document.querySelector("[data-testid=board] [data-node-id=o1]").getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + 6) };`);
    await app.driver.actions({ async: true }).move({ ...outside, origin: 'viewport' }).doubleClick().perform();
    const ref = `${focus}[data-card=outside] [data-testid=external-ref]`;
    assert.equal(await waitFor(() => js(`return document.querySelector('${ref} [data-testid=external-ref-status]')?.textContent || null`),
      { what: 'the reference view in the focus view', timeoutMs: 10_000 }), '12 bytes');
    assert.deepEqual(await js(`return [...document.querySelectorAll('${ref} button')].map((b) => b.textContent)`),
      ['Open', 'Show in file manager', 'Copy into project']);
    await js(`document.querySelector('${focus} [data-testid=back-to-board]').click()`);
    await waitFor(() => js(`return !document.querySelector('${focus}')`), { what: 'the board again' });
    await js('window.__KIVO_BOARDS__.show(arguments[0], "one.canvas")', project);
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready() && !!document.querySelector("[data-testid=board] [data-node-id=c1]")'),
      { what: 'one.canvas drawn again' });
  });

  test('a boards view split off another starts on the whole board, not on the other view\'s camera', async () => {
    // The first view looks far away from the card, long enough for that camera to be saved.
    await js('window.__KIVO_BOARDS__.setCamera({ x: -6000, y: -6000, zoom: 0.5 })');
    await settle();
    const frames = () => js('return document.querySelectorAll("[data-testid=board]").length');
    assert.equal(await frames(), 1);
    const button = await waitFor(() => js('return document.querySelector("[data-view-header] [data-view-header-slot] button[aria-label=\'Split right\']")'),
      { what: 'Split right in the view header' });
    await js('arguments[0].click()', button);
    await waitFor(async () => (await frames()) === 2, { what: 'a second boards view' });
    // The first view looks away from the card: only a view that fitted the board draws it.
    await waitFor(() => js('return !!document.querySelector("[data-testid=board] [data-node-id=c1]")'), { what: 'the card in the new view', timeoutMs: 10_000 });
    await settle();
    const p = await placement('c1');
    assert.ok(Math.abs(p.card.x - p.safe.x) <= 1.5 && Math.abs(p.card.y - p.safe.y) <= 1.5, `the new view fits the card: ${JSON.stringify(p)}`);
  });

  test('a boards view in the side panel carries Collapse all and New board in its header', async () => {
    const id = await js('return window.__KIVO_STORES__.useStage.getState().focused');
    await js('window.__KIVO_STORES__.useStage.getState().toPanel(arguments[0])', id);
    const inHeader = (label) => js(`return !!document.querySelector("[data-app-panel] [data-app-header-actions] button[aria-label='${label}']")`);
    const columnShown = () => js('return !!document.querySelector("[data-app-panel] [data-app-sidebar=boards]")');
    await waitFor(() => js('return !!document.querySelector("[data-app-panel]:not([hidden]) [data-app-body=boards]")'), { what: 'the boards view in the panel' });
    await waitFor(columnShown, { what: 'the boards column in the panel' });
    await waitFor(() => inHeader('Collapse all'), { what: 'Collapse all in the panel header' });
    assert.equal(await inHeader('New board'), true);
    // The column's own header gives way to the panel's.
    assert.equal(await js('return document.querySelectorAll("[data-app-panel] [data-app-sidebar=boards] button[aria-label=\'Collapse all\']").length'), 0);
    // The panel's header is the title and the column's actions: the split, the history and the
    // board path belong to the stage.
    assert.deepEqual(await js(`const bar = document.querySelector("[data-app-panel] [data-app-header=panel]");
      const title = bar.querySelector("[data-app-header-title]");
      return { title: title && [...title.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join(""), split: !!bar.querySelector("[aria-label='Split right']"),
        back: !!bar.querySelector("[aria-label=Back]"), forward: !!bar.querySelector("[aria-label=Forward]"),
        path: !!document.querySelector("[data-app-panel] nav[aria-label='Board path'], [data-app-panel] [data-board-header], [data-app-panel] [data-board-current]") }`),
    { title: 'Boards', split: false, back: false, forward: false, path: false });
  });

  test('with the keys in the side panel, Ctrl+[ and Ctrl+] go through the history of the panel\'s board', async () => {
    const panelId = await js('return window.__KIVO_STORES__.useStage.getState().panel');
    const stageBoards = await js(`const s = window.__KIVO_STORES__.useStage.getState();
      return Object.values(s.views).filter((v) => v.app === "boards" && v.id !== s.panel).map((v) => v.id)`);
    assert.ok(stageBoards.length > 0, 'a boards view is on the stage too');
    const shown = () => js('return document.querySelector("[data-app-panel] [data-board-pane]")?.getAttribute("aria-label")');
    const from = await shown();
    const to = from === 'Board two' ? 'empty' : 'two';
    await app.driver.findElement(By.css(`[data-app-panel] [data-board-row="${to}.canvas"]`)).click();
    await waitFor(async () => (await shown()) === `Board ${to}`, { what: `${to}.canvas in the panel` });
    const stageBefore = await js('return window.__KIVO_STORES__.useStage.getState().focused');
    const ctrl = (key) => app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
    await ctrl('[');
    await waitFor(async () => (await shown()) === from, { what: 'Ctrl+[ back in the panel' });
    await ctrl(']');
    await waitFor(async () => (await shown()) === `Board ${to}`, { what: 'Ctrl+] forward in the panel' });
    assert.equal(await js('return window.__KIVO_STORES__.useStage.getState().panel'), panelId, 'the panel stays open');
    assert.equal(await js('return window.__KIVO_STORES__.useStage.getState().focused'), stageBefore);
  });
});

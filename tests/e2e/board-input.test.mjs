// Board input in the real window: the keys that move the selection and start editing,
// Escape leaving a tool before the selection, Shift on edges, the first card a focus
// picks, the smallest size a resize gives, a group drawn with a click, and the connect
// tool's short press and its release on the empty board, two quick drags of a card that
// move it without opening it, and a pan with Space held or the middle button that starts on a
// card's button without pressing it, the menu key opening the selected card's menu, and a drop that
// makes its pane the active one, the wheel following the zoom settings, and the key order of a board written back.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { sleep, startApp, waitFor } from './lib/harness.mjs';
import { frames } from './lib/paint.mjs';

const CARDS = [
  { id: 'g1', type: 'group', label: 'Corner', x: -420, y: -120, width: 200, height: 100 },
  { id: 'a', type: 'text', text: 'Alpha', x: 0, y: 0, width: 200, height: 120 },
  { id: 'b', type: 'text', text: 'Beta', x: 400, y: 20, width: 200, height: 120 },
  { id: 'low', type: 'text', text: 'Low', x: 200, y: 500, width: 200, height: 120 },
  { id: 'c', type: 'text', text: 'Gamma', x: 0, y: 300, width: 200, height: 120 },
];
const EDGES = [
  { id: 'e1', fromNode: 'a', fromSide: 'right', toNode: 'b', toSide: 'left' },
  { id: 'e2', fromNode: 'a', fromSide: 'bottom', toNode: 'c', toSide: 'top' },
];

describe('board input in the real window', () => {
  let app;
  let project;
  let boardFile;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const readBoard = () => JSON.parse(fs.readFileSync(boardFile, 'utf8'));
  const ui = () => js('const s = window.__KIVO_STORES__.useUi.getState(); return { nodes: s.selection.nodes, edges: s.selection.edges, tool: s.tool, editing: s.editingNodeId };');
  const select = (nodes, edges = []) => js('window.__KIVO_STORES__.useUi.getState().setSelection({ nodes: arguments[0], edges: arguments[1] })', nodes, edges);
  const setTool = (tool) => js('window.__KIVO_STORES__.useUi.setState({ tool: arguments[0] })', tool);
  // A point on an edge's hit path, in window pixels.
  const edgePoint = (id) => js(`const p = document.querySelector('[data-testid=board] path[data-edge-id="' + arguments[0] + '"]');
    const at = p.getPointAtLength(p.getTotalLength() / 2);
    const m = p.getScreenCTM();
    return { x: Math.round(at.x * m.a + at.y * m.c + m.e), y: Math.round(at.x * m.b + at.y * m.d + m.f) };`, id);
  const boardBox = () => js(`const r = document.querySelector('[data-testid=board]').getBoundingClientRect();
    return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };`);
  const keys = () => app.driver.actions({ async: true });
  // WebDriver here presses Shift as a key but leaves it out of the pointer events that follow,
  // so a Shift-click is sent to what lies under the point as the pointer events themselves.
  const shiftClick = (pt) => js(`const [x, y] = arguments;
    const el = document.elementFromPoint(x, y);
    const init = { bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, button: 0, buttons: 1, shiftKey: true, pointerId: 1, pointerType: 'mouse', isPrimary: true };
    const down = new PointerEvent('pointerdown', init);
    el.dispatchEvent(down);
    el.dispatchEvent(new PointerEvent('pointerup', { ...init, buttons: 0 }));
    return { prevented: down.defaultPrevented, focus: document.activeElement.getAttribute('data-testid') };`, pt.x, pt.y);
  // Puts a board point in the middle of the view at zoom 1; answers a function from board points to window pixels.
  const centreOn = async (wx, wy) => {
    const box = await boardBox();
    const cam = { x: Math.round(box.width / 2 - wx), y: Math.round(box.height / 2 - wy), zoom: 1 };
    await js('window.__KIVO_BOARDS__.setCamera(arguments[0])', cam);
    await frames(app.driver);
    return (x, y) => ({ x: box.x + cam.x + x, y: box.y + cam.y + y });
  };
  const reset = async () => {
    await js('window.__KIVO_BOARDS__.apply((d) => ({ ...d, nodes: arguments[0], edges: arguments[1] }))', CARDS, EDGES);
    // The file holds the reset cards before a test reads it, so that a test waiting for a
    // count of cards in the file never takes the last test's cards for its own.
    await js('return window.__KIVO_BOARDS__.flush()');
    await waitFor(() => {
      const ids = readBoard().nodes.map((n) => n.id).sort().join();
      return ids === CARDS.map((n) => n.id).sort().join();
    }, { what: 'the reset cards in the file', timeoutMs: 5_000 });
    await js('window.__KIVO_BOARDS__.setCamera({ x: 560, y: 260, zoom: 1 })');
    await js('window.__KIVO_STORES__.useUi.setState({ tool: "select", editingNodeId: null })');
    await js('document.querySelector("[data-testid=board]").focus({ preventScroll: true })');
    await waitFor(() => js('return document.activeElement?.getAttribute("data-testid") === "board"'), { what: 'the board focused' });
    await frames(app.driver);
    await select([]);
  };

  before(async () => {
    app = await startApp();
    project = path.join(app.home.dir, 'desk');
    fs.mkdirSync(project, { recursive: true });
    boardFile = path.join(project, 'input.canvas');
    fs.writeFileSync(boardFile, JSON.stringify({ nodes: CARDS, edges: EDGES }, null, '\t') + '\n');
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window stores' });
    await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready() && !!document.querySelector("[data-testid=board] [data-node-id=a]")'), { what: 'the board ready' });
  });

  after(async () => {
    await app?.stop();
  });

  test('Alt with an arrow moves the selection to the nearest card that way', async () => {
    await reset();
    // From Alpha: Beta is right and in line, the low card is nearer but far below.
    const cases = [
      ['a', Key.ARROW_RIGHT, 'b'],
      ['a', Key.ARROW_DOWN, 'c'],
      ['b', Key.ARROW_LEFT, 'a'],
      ['c', Key.ARROW_UP, 'a'],
    ];
    for (const [from, key, want] of cases) {
      await select([from]);
      await keys().keyDown(Key.ALT).sendKeys(key).keyUp(Key.ALT).perform();
      const got = await waitFor(async () => {
        const s = await ui();
        return s.nodes.length === 1 && s.nodes[0] !== from ? s.nodes : null;
      }, { what: `the card after ${from}`, timeoutMs: 3_000 });
      assert.deepEqual(got, [want], `from ${from}`);
    }
    // The card stayed where it was: Alt with an arrow is not a nudge (nothing unsaved to write).
    await js('return window.__KIVO_BOARDS__.flush()');
    assert.equal(readBoard().nodes.find((n) => n.id === 'a').x, 0);
  });

  test('a focus on the empty board selects the first card in reading order, not a group', async () => {
    await reset();
    await js('document.activeElement && document.activeElement.blur()');
    await select([]);
    // Time is the point: the board takes a focus within 600 ms of a press as that press's own
    // and selects nothing for it, so an earlier test's press must have aged out.
    await sleep(700);
    await js('document.querySelector("[data-testid=board]").focus()');
    const s = await waitFor(async () => {
      const u = await ui();
      return u.nodes.length ? u : null;
    }, { what: 'a card selected on focus', timeoutMs: 3_000 });
    assert.deepEqual(s.nodes, ['a']);
  });

  test('typing a letter edits the one selected note; with two selected it does nothing', async () => {
    await reset();
    await select(['a', 'b']);
    await keys().sendKeys('x').perform();
    // Nothing is to happen: a while with no editor opening is what is tested.
    await sleep(300);
    assert.equal((await ui()).editing, null);
    assert.equal(await js('return document.activeElement.getAttribute("aria-label")'), 'Board input');

    await select(['a']);
    await keys().sendKeys('x').perform();
    await waitFor(() => js('return document.activeElement && document.activeElement.getAttribute("aria-label") === "Note text"'), { what: 'the note editor' });
    assert.equal(await js('return document.activeElement.value'), 'Alphax');
    await keys().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => readBoard().nodes.find((n) => n.id === 'a').text === 'Alphax', { what: 'the typed letter in the file', timeoutMs: 5_000 });
    // The keys are the board's again once the text is in.
    await waitFor(() => js('return document.activeElement && document.activeElement.getAttribute("data-testid") === "board"'), { what: 'the focus back on the board', timeoutMs: 3_000 });
  });

  test('Escape leaves a tool first, then clears the selection', async () => {
    await reset();
    // Two cards, so that the letter picks the tool instead of editing a note.
    await select(['a', 'b']);
    await keys().sendKeys('h').perform();
    await waitFor(async () => (await ui()).tool === 'hand', { what: 'the hand tool', timeoutMs: 3_000 });
    await keys().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await ui()).tool === 'select', { what: 'back to select', timeoutMs: 3_000 });
    assert.deepEqual((await ui()).nodes, ['a', 'b']);
    await keys().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await ui()).nodes.length === 0, { what: 'the selection cleared', timeoutMs: 3_000 });
  });

  test('Shift on an edge adds it to the selected edges or takes it out', async () => {
    await reset();
    const p1 = await edgePoint('e1');
    const p2 = await edgePoint('e2');
    await keys().move({ ...p1, origin: 'viewport' }).click().perform();
    await waitFor(async () => JSON.stringify((await ui()).edges) === '["e1"]', { what: 'one edge selected', timeoutMs: 3_000 });
    // The press keeps the keys on the board and starts no text selection.
    assert.deepEqual(await shiftClick(p2), { prevented: true, focus: 'board' });
    await waitFor(async () => JSON.stringify((await ui()).edges) === '["e1","e2"]', { what: 'two edges selected', timeoutMs: 3_000 });
    await shiftClick(p1);
    await waitFor(async () => JSON.stringify((await ui()).edges) === '["e2"]', { what: 'the first edge taken out', timeoutMs: 3_000 });
    await keys().move({ ...p1, origin: 'viewport' }).click().perform();
    await waitFor(async () => JSON.stringify((await ui()).edges) === '["e1"]', { what: 'a plain click selecting only that edge', timeoutMs: 3_000 });
  });

  test('Shift on a selected card takes it out of the selection; a plain press on one of several keeps only it', async () => {
    await reset();
    const at = await centreOn(300, 60);
    await select(['a', 'b']);
    await shiftClick(at(500, 80));
    await waitFor(async () => JSON.stringify((await ui()).nodes) === '["a"]', { what: 'Beta taken out', timeoutMs: 3_000 });
    await shiftClick(at(500, 80));
    await waitFor(async () => JSON.stringify((await ui()).nodes) === '["a","b"]', { what: 'Beta added again', timeoutMs: 3_000 });
    await keys().move({ ...at(100, 60), origin: 'viewport' }).click().perform();
    await waitFor(async () => JSON.stringify((await ui()).nodes) === '["a"]', { what: 'only Alpha left', timeoutMs: 3_000 });
    await js('return window.__KIVO_BOARDS__.flush()');
    assert.deepEqual(readBoard().nodes.find((n) => n.id === 'a'), CARDS.find((n) => n.id === 'a'));
  });

  test('a wheel over the text of a selected note is left to the text until its end, then pans the board', async () => {
    await reset();
    const long = Array.from({ length: 80 }, (_, i) => `line ${i + 1}`).join('\n\n');
    await js('window.__KIVO_BOARDS__.apply((d) => ({ ...d, nodes: d.nodes.map((n) => (n.id === "b" ? { ...n, text: arguments[0], height: 200 } : n)) }))', long);
    const at = await centreOn(500, 120);
    const p = at(500, 120);
    const cardTop = () => js('return Math.round(document.querySelector("[data-testid=board] [data-node-id=b]").getBoundingClientRect().y)');
    // WebDriver's wheel reached the page only once per session here, so the wheels are sent
    // to what lies under the point; the answer is whether the board took the wheel.
    // The text's scroll position is set in the same script as the wheel, so that nothing redraws the text in between.
    const wheel = (dx, dy, top = null) => js(`const [x, y, dx, dy, top] = arguments;
      const ev = new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaX: dx, deltaY: dy, deltaMode: 0, clientX: x, clientY: y });
      const t = document.elementFromPoint(x, y);
      const sc = t.closest('[data-scroll]');
      if (sc && top !== null) sc.scrollTop = top === 'end' ? sc.scrollHeight : top;
      t.dispatchEvent(ev);
      return ev.defaultPrevented;`, p.x, p.y, dx, dy, top);

    // Not selected: the board pans.
    let before = await cardTop();
    assert.equal(await wheel(0, 60), true);
    await waitFor(async () => (await cardTop()) !== before, { what: 'the board panned over an unselected note', timeoutMs: 3_000 });

    await centreOn(500, 120);
    await select(['b']);
    await frames(app.driver);
    before = await cardTop();
    // Text below: the wheel is the text's.
    assert.equal(await wheel(0, 60, 0), false);
    // Up at the top, and sideways in text that does not scroll sideways: the board's.
    assert.equal(await wheel(0, -60, 0), true);
    await waitFor(async () => (await cardTop()) !== before, { what: 'the board panned by a wheel up at the top of the text', timeoutMs: 3_000 });
    assert.equal(await wheel(-60, 5, 0), true);
    // At the end of the text a wheel down pans the board again; one up is the text's.
    await centreOn(500, 120);
    assert.equal(await wheel(0, -60, 'end'), false);
    before = await cardTop();
    assert.equal(await wheel(0, 60, 'end'), true);
    await waitFor(async () => (await cardTop()) !== before, { what: 'the board panned at the end of the text', timeoutMs: 3_000 });
  });

  test("the wheel follows the user's zoom settings: a plain wheel zooms by the step set when the wheel is set to zoom", async () => {
    await reset();
    const zoomSet = (zoom) => js('window.__KIVO_STORES__.useSettings.getState().update({ zoom: arguments[0] })', zoom);
    // A mouse notch over the empty board; answers the zoom after it.
    const notch = (dy, ctrl = false) => js(`const [dy, ctrl] = arguments;
      const el = document.querySelector('[data-testid=board]');
      const r = el.getBoundingClientRect();
      el.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaX: 0, deltaY: dy, deltaMode: 0, ctrlKey: ctrl, clientX: r.x + r.width / 2, clientY: r.y + r.height / 2 }));
      return window.__KIVO_BOARDS__.zoom();`, dy, ctrl);
    try {
      await zoomSet({ pinchSpeed: 1, wheel: 'zoom', step: 2 });
      assert.equal(await notch(-120), 2);
      assert.equal(await notch(120, true), 1);
      await zoomSet({ pinchSpeed: 1, wheel: 'pan', step: 1.5 });
      assert.equal(await notch(-120), 1);
      assert.equal(await notch(-120, true), 1.5);
    } finally {
      await zoomSet({ pinchSpeed: 1, wheel: 'pan', step: 1.2 });
    }
  });

  test("Space held or the middle button pans the board from a press on a card's button, and the button is not pressed", async () => {
    await reset();
    await js('window.__KIVO_BOARDS__.apply((d) => ({ ...d, nodes: [...d.nodes, arguments[0]] }))',
      { id: 'lnk', type: 'link', url: 'https://example.com/a', x: 0, y: 700, width: 360, height: 120 });
    await centreOn(180, 760);
    const button = '[data-testid=board] [data-node-id=lnk] button[aria-label="Open link"]';
    await waitFor(() => js('return !!document.querySelector(arguments[0])', button), { what: "the link card's button" });
    const centre = () => js(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`, button);
    const views = () => js('return Object.keys(window.__KIVO_STORES__.useStage.getState().views).length');
    const shown = await views();
    // Space is held in an action list of its own: in one list with the press, WebDriver here
    // lets the key go again before the pointer acts. Its middle button is never released, so
    // that press is sent to what lies under the point as the pointer events themselves.
    const middleDrag = (from, to) => js(`const [x, y, tx, ty] = arguments;
      const init = { bubbles: true, cancelable: true, composed: true, button: 1, buttons: 4, pointerId: 1, pointerType: 'mouse', isPrimary: true };
      document.elementFromPoint(x, y).dispatchEvent(new PointerEvent('pointerdown', { ...init, clientX: x, clientY: y }));
      const board = document.querySelector('[data-testid=board]');
      board.dispatchEvent(new PointerEvent('pointermove', { ...init, clientX: (x + tx) / 2, clientY: (y + ty) / 2 }));
      board.dispatchEvent(new PointerEvent('pointermove', { ...init, clientX: tx, clientY: ty }));
      board.dispatchEvent(new PointerEvent('pointerup', { ...init, buttons: 0, clientX: tx, clientY: ty }));`, from.x, from.y, to.x, to.y);
    const spaceDrag = async (from, to) => {
      await keys().keyDown(Key.SPACE).perform();
      await keys().move({ ...from, origin: 'viewport' }).press()
        .move({ x: (from.x + to.x) / 2, y: (from.y + to.y) / 2, origin: 'viewport', duration: 50 })
        .move({ ...to, origin: 'viewport', duration: 50 })
        .release().perform();
      await keys().keyUp(Key.SPACE).perform();
    };
    for (const [how, drag] of [['Space held', spaceDrag], ['the middle button', middleDrag]]) {
      const from = await centre();
      await drag(from, { x: from.x + 120, y: from.y + 80 });
      const to = await waitFor(async () => { const c = await centre(); return c.x !== from.x || c.y !== from.y ? c : null; },
        { what: `the board panned with ${how}`, timeoutMs: 3_000 });
      assert.deepEqual({ dx: to.x - from.x, dy: to.y - from.y }, { dx: 120, dy: 80 }, how);
      // A link the button opened would show in a view of its own a moment later.
      await sleep(600);
      assert.equal(await views(), shown, `${how}: the link did not open`);
      assert.equal(await js('return document.activeElement === document.querySelector(arguments[0])', button), false, `${how}: the button took no focus`);
      assert.deepEqual((await ui()).nodes, [], `${how}: the press selected nothing`);
    }
  });

  test('dragging a group moves the cards lying wholly inside it; a card half outside stays', async () => {
    await reset();
    await js('window.__KIVO_BOARDS__.apply((d) => ({ ...d, nodes: [...d.nodes, ...arguments[0]] }))', [
      { id: 'in', type: 'text', text: 'In', x: -400, y: -100, width: 80, height: 40 },
      { id: 'half', type: 'text', text: 'Half', x: -260, y: -60, width: 100, height: 40 },
    ]);
    const at = await centreOn(-320, -70);
    const from = at(-410, -30);
    await keys().move({ ...from, origin: 'viewport' }).press()
      .move({ x: from.x + 50, y: from.y + 30, origin: 'viewport', duration: 50 })
      .move({ x: from.x + 100, y: from.y + 60, origin: 'viewport', duration: 50 })
      .release().perform();
    const doc = await waitFor(() => {
      const d = readBoard();
      return d.nodes.find((n) => n.id === 'g1').x !== -420 ? d : null;
    }, { what: 'the moved group in the file', timeoutMs: 5_000 });
    const pos = (id) => { const n = doc.nodes.find((x) => x.id === id); return [n.x, n.y]; };
    assert.deepEqual(pos('g1'), [-320, -60]);
    assert.deepEqual(pos('in'), [-300, -40]);
    assert.deepEqual(pos('half'), [-260, -60]);
    assert.deepEqual((await ui()).nodes, ['g1']);
  });

  test('a card dragged and put back, then dragged again at once, moves and is not opened; Ctrl+Z takes the move back', async () => {
    await reset();
    const at = await centreOn(100, 60);
    const from = at(100, 60);
    // Two presses at one spot in quick succession: the engine counts them as a double-click,
    // though each of them dragged the card.
    await keys().move({ ...from, origin: 'viewport' }).press()
      .move({ x: from.x + 60, y: from.y + 40, origin: 'viewport', duration: 50 })
      .move({ x: from.x, y: from.y, origin: 'viewport', duration: 50 })
      .release()
      .press()
      .move({ x: from.x + 50, y: from.y + 30, origin: 'viewport', duration: 50 })
      .move({ x: from.x + 100, y: from.y + 60, origin: 'viewport', duration: 50 })
      .release().perform();
    const moved = await waitFor(() => { const a = readBoard().nodes.find((n) => n.id === 'a'); return a.x !== 0 ? a : null; },
      { what: 'the moved card in the file', timeoutMs: 5_000 });
    assert.deepEqual([moved.x, moved.y], [100, 60]);
    assert.equal((await ui()).editing, null, 'no card is opened for editing');
    assert.equal(await js('return document.activeElement?.getAttribute("data-testid")'), 'board', 'the keyboard stays on the board');
    await keys().keyDown(Key.CONTROL).sendKeys('z').keyUp(Key.CONTROL).perform();
    await waitFor(() => readBoard().nodes.find((n) => n.id === 'a').x === 0, { what: 'the move undone in the file', timeoutMs: 5_000 });
  });

  test('copy and paste: the cards and the edge between them come back with new ids at the pointer; a pasted web address is a link card', async () => {
    await reset();
    const at = await centreOn(300, 350);
    await select(['a', 'b']);
    // The window's clipboard events, with their own data, as the menu keys send them.
    const copied = await js(`const dt = new DataTransfer();
      window.dispatchEvent(new ClipboardEvent('copy', { clipboardData: dt, bubbles: true, cancelable: true }));
      return dt.getData('text/plain');`);
    const board = JSON.parse(copied);
    assert.deepEqual(board.nodes.map((n) => n.id).sort(), ['a', 'b']);
    assert.deepEqual(board.edges.map((e) => e.id), ['e1']);

    await keys().move({ ...at(300, 600), origin: 'viewport' }).perform();
    const paste = (text) => js(`const dt = new DataTransfer();
      dt.setData('text/plain', arguments[0]);
      window.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));`, text);
    await paste(copied);
    const doc = await waitFor(() => {
      const d = readBoard();
      return d.nodes.length === CARDS.length + 2 ? d : null;
    }, { what: 'the pasted cards in the file', timeoutMs: 5_000 });
    const added = doc.nodes.filter((n) => !CARDS.some((c) => c.id === n.id));
    assert.deepEqual(added.map((n) => n.text).sort(), ['Alpha', 'Beta']);
    const ids = added.map((n) => n.id);
    const edge = doc.edges.find((e) => ids.includes(e.fromNode) && ids.includes(e.toNode));
    assert.ok(edge && edge.id !== 'e1', JSON.stringify(doc.edges));
    // The middle of the pasted cards is where the pointer is.
    const x0 = Math.min(...added.map((n) => n.x));
    const x1 = Math.max(...added.map((n) => n.x + n.width));
    const y0 = Math.min(...added.map((n) => n.y));
    const y1 = Math.max(...added.map((n) => n.y + n.height));
    assert.ok(Math.abs((x0 + x1) / 2 - 300) <= 2 && Math.abs((y0 + y1) / 2 - 600) <= 2, JSON.stringify({ x0, x1, y0, y1 }));
    assert.deepEqual((await ui()).nodes.sort(), ids.sort());

    await paste('https://example.com/pasted');
    const link = await waitFor(() => readBoard().nodes.find((n) => n.url === 'https://example.com/pasted'), { what: 'the pasted link card', timeoutMs: 5_000 });
    assert.equal(link.type, 'link');
  });

  test('a resize never makes a card smaller than 80 × 40', async () => {
    await reset();
    await select(['b']);
    const handle = await waitFor(() => js(`const h = document.querySelector('[data-node-id=b] [data-handle=resize]');
      if (!h) return null; const r = h.getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`), { what: 'the resize handle', timeoutMs: 3_000 });
    await keys().move({ ...handle, origin: 'viewport' }).press()
      .move({ x: handle.x - 100, y: handle.y - 60, origin: 'viewport', duration: 50 })
      .move({ x: handle.x - 400, y: handle.y - 300, origin: 'viewport', duration: 50 })
      .release().perform();
    const b = await waitFor(() => {
      const n = readBoard().nodes.find((x) => x.id === 'b');
      return n.width !== 200 ? n : null;
    }, { what: 'the resized card in the file', timeoutMs: 5_000 });
    assert.deepEqual([b.width, b.height], [80, 40]);
  });

  test('the group tool with a click draws a 560 × 380 group centred on it, named in place', async () => {
    await reset();
    const at = await centreOn(900, 310);
    await setTool('group');
    await keys().move({ ...at(900, 310), origin: 'viewport' }).click().perform();
    const s = await waitFor(async () => {
      const u = await ui();
      return u.editing ? u : null;
    }, { what: 'the new group being named', timeoutMs: 3_000 });
    assert.equal(s.tool, 'select');
    assert.equal(await js('return document.activeElement.getAttribute("aria-label")'), 'Group name');
    await keys().sendKeys(Key.ESCAPE).perform();
    const g = await waitFor(() => readBoard().nodes.find((n) => n.id === s.editing), { what: 'the group in the file', timeoutMs: 5_000 });
    assert.equal(g.type, 'group');
    assert.deepEqual([g.x, g.y, g.width, g.height], [620, 120, 560, 380]);
  });

  test('the note tool adds a note where the board is pressed, ready to write in', async () => {
    await reset();
    const at = await centreOn(900, 300);
    await setTool('text');
    await keys().move({ ...at(900, 300), origin: 'viewport' }).click().perform();
    await waitFor(() => js('return document.activeElement && document.activeElement.getAttribute("aria-label") === "Note text"'), { what: 'the new note editor', timeoutMs: 3_000 });
    await frames(app.driver);
    const s = await ui();
    assert.ok(s.editing, JSON.stringify(s));
    assert.equal(s.tool, 'select');
    assert.equal(await js('return document.activeElement.getAttribute("aria-label")'), 'Note text');
    await keys().sendKeys('placed').perform();
    await keys().sendKeys(Key.ESCAPE).perform();
    const note = await waitFor(() => readBoard().nodes.find((n) => n.text === 'placed'), { what: 'the note in the file', timeoutMs: 5_000 });
    // Centred on the press, its corner on the grid.
    assert.equal(note.x % 20, 0);
    assert.equal(note.y % 20, 0);
    assert.ok(Math.abs(note.x + note.width / 2 - 900) <= 10 && Math.abs(note.y + note.height / 2 - 300) <= 10, JSON.stringify(note));
  });

  test('the connect tool: a short press adds nothing; a release on the empty board adds a connected note to write in', async () => {
    await reset();
    const at = await centreOn(0, 250);
    await setTool('connect');
    const a = at(100, 60);
    await keys().move({ ...a, origin: 'viewport' }).press()
      .move({ x: a.x + 5, y: a.y + 3, origin: 'viewport', duration: 30 })
      .release().perform();
    // Nothing is to happen: a while with no note added and the tool kept is what is tested.
    await sleep(300);
    assert.equal((await ui()).tool, 'connect');
    assert.equal((await ui()).editing, null);
    await js('return window.__KIVO_BOARDS__.flush()');
    assert.equal(readBoard().edges.length, 2);

    const to = at(-150, 500);
    await keys().move({ ...a, origin: 'viewport' }).press()
      .move({ x: a.x - 60, y: a.y + 200, origin: 'viewport', duration: 50 })
      .move({ ...to, origin: 'viewport', duration: 50 })
      .release().perform();
    const s = await waitFor(async () => {
      const u = await ui();
      return u.editing ? u : null;
    }, { what: 'the new note being edited', timeoutMs: 3_000 });
    assert.equal(s.tool, 'select');
    assert.deepEqual(s.nodes, [s.editing]);
    await keys().sendKeys('joined').perform();
    await keys().sendKeys(Key.ESCAPE).perform();
    const doc = await waitFor(() => {
      const d = readBoard();
      return d.nodes.some((n) => n.id === s.editing && n.text === 'joined') ? d : null;
    }, { what: 'the note and its edge in the file', timeoutMs: 5_000 });
    const edge = doc.edges.find((e) => e.toNode === s.editing);
    assert.ok(edge, JSON.stringify(doc.edges));
    assert.equal(edge.fromNode, 'a');
    assert.equal(edge.fromSide, 'bottom');
    // The note spans (-280, 440)–(-20, 560): its right side point is 398 from where the edge
    // leaves Alpha (100, 120), its top one 406.
    assert.equal(edge.toSide, 'right');
  });

  test('Shift+F10 opens the first selected card\'s menu at its bottom-left corner and keeps the selection', async () => {
    await reset();
    const at = await centreOn(500, 80);
    const menu = () => js(`const m = document.querySelector("[role=menu]");
      if (!m) return null;
      // Where it is placed, not where its rise-in animation has it now.
      return { x: Math.round(parseFloat(m.style.left)), y: Math.round(parseFloat(m.style.top)), labels: [...m.querySelectorAll("[role^=menuitem]")].map((e) => e.textContent) };`);
    await select(['b', 'a']);
    await keys().keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).perform();
    const got = await waitFor(menu, { what: 'the menu from the keyboard', timeoutMs: 3_000 });
    // The card's menu, not the empty board's: Beta is first of the two.
    assert.ok(got.labels.some((l) => l.startsWith('Copy context for AI')), got.labels.join('|'));
    assert.ok(got.labels.some((l) => l.startsWith('Group selection')), got.labels.join('|'));
    assert.ok(!got.labels.some((l) => l.startsWith('Add note')), got.labels.join('|'));
    const corner = at(400, 140);
    assert.deepEqual({ x: got.x, y: got.y }, { x: corner.x + 16, y: corner.y });
    assert.deepEqual((await ui()).nodes, ['b', 'a']);
    await keys().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await menu()) === null, { what: 'the menu closed', timeoutMs: 3_000 });
    assert.deepEqual((await ui()).nodes, ['b', 'a']);

    // Shift+F10 with another modifier is not the menu key.
    await keys().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await new Promise((r) => setTimeout(r, 400));
    assert.equal(await menu(), null);

    // With one note selected, its own items come first.
    await select(['a']);
    await keys().keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).perform();
    const one = await waitFor(menu, { what: 'the note menu from the keyboard', timeoutMs: 3_000 });
    assert.ok(one.labels[0].startsWith('Edit'), one.labels.join('|'));
    const a = at(0, 120);
    assert.deepEqual({ x: one.x, y: one.y }, { x: a.x + 16, y: a.y });
    await keys().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await menu()) === null, { what: 'the note menu closed', timeoutMs: 3_000 });

    // Nothing selected: the board's own menu.
    await select([]);
    await keys().keyDown(Key.SHIFT).sendKeys(Key.F10).keyUp(Key.SHIFT).perform();
    const empty = await waitFor(menu, { what: 'the board menu from the keyboard', timeoutMs: 3_000 });
    assert.ok(empty.labels.some((l) => l.startsWith('Add note')), empty.labels.join('|'));
    await keys().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await menu()) === null, { what: 'the board menu closed', timeoutMs: 3_000 });
  });

  // Last: it splits the stage, and the handle the other tests use follows the active pane.
  test('a drop on a board pane that is not the active one makes it active, with the dropped card selected there', async () => {
    await reset();
    const first = await js('return window.__KIVO_STAGE__.getState().focused');
    await js('const s = window.__KIVO_STAGE__.getState(); s.split("right", s.focused, "boards");');
    const second = await waitFor(async () => {
      const f = await js('return window.__KIVO_STAGE__.getState().focused');
      return f !== first ? f : null;
    }, { what: 'the second pane focused', timeoutMs: 5_000 });
    await waitFor(() => js('return !!document.querySelector(`[data-board-pane="${arguments[0]}"] [data-testid=board] [data-node-id=a]`)', second), { what: 'the board in the second pane', timeoutMs: 10_000 });
    await js('document.querySelector(`[data-board-pane="${arguments[0]}"] [data-testid=board]`).focus({ preventScroll: true })', second);
    await select([]);
    const dropped = await js(`const el = document.querySelector('[data-board-pane="' + arguments[0] + '"] [data-testid=board]');
      const r = el.getBoundingClientRect();
      const dt = new DataTransfer();
      dt.setData('text/plain', 'dropped here');
      const at = { bubbles: true, cancelable: true, dataTransfer: dt, clientX: Math.round(r.x + r.width / 2), clientY: Math.round(r.y + r.height / 2) };
      el.dispatchEvent(new DragEvent('dragenter', at));
      el.dispatchEvent(new DragEvent('dragover', at));
      const drop = new DragEvent('drop', at);
      el.dispatchEvent(drop);
      return drop.defaultPrevented;`, first);
    assert.equal(dropped, true);
    const doc = await waitFor(() => {
      const d = readBoard();
      return d.nodes.some((n) => n.text === 'dropped here') ? d : null;
    }, { what: 'the dropped note in the file', timeoutMs: 5_000 });
    const card = doc.nodes.find((n) => n.text === 'dropped here');
    assert.equal(await js('return window.__KIVO_STAGE__.getState().focused'), first);
    assert.equal(await js('return document.activeElement?.closest("[data-board-pane]")?.getAttribute("data-board-pane") ?? null'), first);
    assert.deepEqual((await ui()).nodes, [card.id]);
    // The selection shows in the pane the card was dropped on.
    await waitFor(() => js('return document.querySelector(`[data-board-pane="${arguments[0]}"] [data-node-id="${arguments[1]}"]`)?.getAttribute("aria-selected") === "true"', first, card.id),
      { what: 'the card selected in the pane it was dropped on', timeoutMs: 3_000 });
  });
  test('a board written back has nodes, then edges, then its other keys in the order of the file, integer-like names included', async () => {
    const file = path.join(project, 'order.canvas');
    fs.writeFileSync(file, '{"version":"1.0","nodes":[{"id":"n","type":"text","text":"N","x":0,"y":0,"width":200,"height":100}],"edges":[],"7":"seven","meta":{"2":"b","1":"a"}}\n');
    await js('window.__KIVO_BOARDS__.show(arguments[0], "order.canvas")', project);
    await waitFor(() => js('const f = window.__KIVO_BOARDS__.focused(); return !!f && f.board === "order.canvas" && window.__KIVO_BOARDS__.ready()'), { what: 'the board with other keys shown', timeoutMs: 10_000 });
    await js('window.__KIVO_BOARDS__.apply((d) => ({ ...d, nodes: d.nodes.map((n) => ({ ...n, x: 40 })) }))');
    await js('return window.__KIVO_BOARDS__.flush()');
    const text = await waitFor(() => {
      const t = fs.readFileSync(file, 'utf8');
      return t.includes('"x": 40') ? t : null;
    }, { what: 'the moved card in the file', timeoutMs: 5_000 });
    assert.deepEqual([...text.matchAll(/^ {2}"([^"]*)":/gm)].map((m) => m[1]), ['nodes', 'edges', 'version', '7', 'meta']);
    assert.match(text, /"meta": \{\n {4}"2": "b",\n {4}"1": "a"\n {2}\}/);
  });
});

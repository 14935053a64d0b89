// Keys on a board while something else has them, in the real window with real key presses:
// the clipboard keys leave the board alone under a focus view, a dialog, the palette or a
// quick pick, an app shortcut pressed in a note's editor ends the editing and acts, and
// Enter on an edge far out of view brings it in to edit its label.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { sleep, startApp, waitFor } from './lib/harness.mjs';
import { frames } from './lib/paint.mjs';

const CARDS = [
  { id: 'a', type: 'text', text: 'Alpha', x: 0, y: 0, width: 200, height: 120 },
  { id: 'b', type: 'text', text: 'Beta', x: 400, y: 20, width: 200, height: 120 },
];
const EDGES = [{ id: 'e1', fromNode: 'a', fromSide: 'right', toNode: 'b', toSide: 'left' }];

describe('board keys while something else has them', () => {
  let app;
  let project;
  let boardFile;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const readBoard = () => JSON.parse(fs.readFileSync(boardFile, 'utf8'));
  const keys = () => app.driver.actions({ async: true });
  const ctrl = (k) => keys().keyDown(Key.CONTROL).sendKeys(k).keyUp(Key.CONTROL).perform();
  const select = (nodes) => js('window.__KIVO_STORES__.useUi.getState().setSelection({ nodes: arguments[0], edges: [] })', nodes);
  const focusBoard = async () => {
    await js('document.activeElement && document.activeElement.blur(); document.querySelector("[data-testid=board]").focus({ preventScroll: true })');
    await waitFor(() => js('return document.activeElement?.getAttribute("data-testid") === "board"'), { what: 'the board focused' });
  };
  const fileIds = async () => {
    await js('return window.__KIVO_BOARDS__.flush()');
    return readBoard().nodes.map((n) => n.id).sort();
  };
  const reset = async () => {
    await js('window.__KIVO_BOARDS__.apply((d) => ({ ...d, nodes: arguments[0], edges: arguments[1] }))', CARDS, EDGES);
    await js('return window.__KIVO_BOARDS__.flush()');
    await waitFor(() => readBoard().nodes.map((n) => n.id).sort().join() === 'a,b', { what: 'the reset cards in the file', timeoutMs: 5_000 });
    await js('window.__KIVO_STORES__.useUi.setState({ tool: "select", editingNodeId: null, focus: null, paletteOpen: false, quickPick: null, dialog: null })');
    await js('window.__KIVO_BOARDS__.setCamera({ x: 300, y: 200, zoom: 1 })');
    await frames(app.driver);
    await focusBoard();
    await select([]);
  };

  before(async () => {
    app = await startApp();
    project = path.join(app.home.dir, 'desk');
    fs.mkdirSync(project, { recursive: true });
    boardFile = path.join(project, 'keys.canvas');
    fs.writeFileSync(boardFile, JSON.stringify({ nodes: CARDS, edges: EDGES }, null, '\t') + '\n');
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window stores' });
    await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready() && !!document.querySelector("[data-testid=board] [data-node-id=b]")'), { what: 'the board ready' });
  });

  after(async () => {
    await app?.stop();
  });

  test('cut and paste leave the board alone while a focus view, a dialog, the palette or a quick pick is open', async () => {
    await reset();
    // What the paste would bring: card b, copied from the board itself.
    await select(['b']);
    await ctrl('c');
    const over = {
      'focus view': `const s = window.__KIVO_STORES__.useUi.getState(); s.setFocus({ kind: 'node', board: window.__KIVO_BOARDS__.focused().key, nodeId: 'b' });`,
      dialog: `window.__KIVO_STORES__.useUi.getState().showDialog({ kind: 'confirm', title: 'Sure?', message: 'Sure?', origin: 'user' });`,
      palette: `window.__KIVO_STORES__.useUi.getState().setPalette(true);`,
      'quick pick': `window.__KIVO_STORES__.useUi.setState({ quickPick: { title: 'Pick', items: [{ id: 'x', label: 'X' }], onPick() {} } });`,
    };
    const isOpen = {
      'focus view': 'return window.__KIVO_STORES__.useUi.getState().focus !== null',
      dialog: 'return window.__KIVO_STORES__.useUi.getState().dialog !== null',
      palette: 'return window.__KIVO_STORES__.useUi.getState().paletteOpen',
      'quick pick': 'return window.__KIVO_STORES__.useUi.getState().quickPick !== null',
    };
    for (const [name, open] of Object.entries(over)) {
      await select(['b']);
      await js(open);
      await frames(app.driver);
      // The keys come from the board itself, with no text entry focused.
      await focusBoard();
      assert.equal(await js(isOpen[name]), true, `${name} still open`);
      await ctrl('x');
      await ctrl('v');
      await sleep(300);
      assert.deepEqual(await fileIds(), ['a', 'b'], `cut or paste under the ${name}`);
      await js('window.__KIVO_STORES__.useUi.setState({ focus: null, paletteOpen: false, quickPick: null, dialog: null })');
      await frames(app.driver);
    }
    // With nothing over the board the same keys act: the cut takes b, the paste brings a copy back.
    await focusBoard();
    await select(['b']);
    await ctrl('x');
    await waitFor(async () => (await fileIds()).join() === 'a', { what: 'card b cut', timeoutMs: 3_000 });
    await ctrl('v');
    await waitFor(async () => (await fileIds()).length === 2, { what: 'the cut card pasted', timeoutMs: 3_000 });
  });

  test('Ctrl+P while editing a note ends the editing, keeps the text and opens the quick pick', async () => {
    await reset();
    await select(['a']);
    await keys().sendKeys('Z').perform();
    await waitFor(() => js('return document.activeElement?.getAttribute("aria-label") === "Note text"'), { what: 'the note editor' });
    await ctrl('p');
    await waitFor(() => js('return window.__KIVO_STORES__.useUi.getState().quickPick !== null'), { what: 'the quick pick', timeoutMs: 3_000 });
    assert.equal(await js('return window.__KIVO_STORES__.useUi.getState().editingNodeId'), null);
    await js('return window.__KIVO_BOARDS__.flush()');
    assert.equal(readBoard().nodes.find((n) => n.id === 'a').text, 'AlphaZ');
    await keys().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js('return window.__KIVO_STORES__.useUi.getState().quickPick === null'), { what: 'the quick pick closed' });
  });

  test('other keys stay in the note editor', async () => {
    await reset();
    await select(['a']);
    await keys().sendKeys('Q').perform();
    await waitFor(() => js('return document.activeElement?.getAttribute("aria-label") === "Note text"'), { what: 'the note editor' });
    // Ctrl+A selects the note's text, not every card; Delete removes text, not the card.
    await ctrl('a');
    await keys().sendKeys(Key.DELETE).perform();
    await sleep(200);
    const s = await js('const u = window.__KIVO_STORES__.useUi.getState(); return { editing: u.editingNodeId, nodes: u.selection.nodes, value: document.activeElement.value };');
    assert.deepEqual(s, { editing: 'a', nodes: ['a'], value: '' });
    await keys().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js('return window.__KIVO_STORES__.useUi.getState().editingNodeId === null'), { what: 'editing ended' });
  });

  test('Enter on an edge out of view brings its midpoint in to edit the label; panning it away drops the edit', async () => {
    await reset();
    const camera = () => js('return document.querySelector("[data-testid=board] [data-board-layer]").style.transform');
    const editor = () => js('return !!document.querySelector("[data-testid=board] input[aria-label=\'Edge label\']")');
    const toolbar = () => js('return !!document.querySelector("[data-testid=board] [role=toolbar][aria-label=Selection]")');
    // The edge's midpoint (300, 80) lies 5,000 pixels off the view.
    await focusBoard();
    await js('window.__KIVO_BOARDS__.setCamera({ x: -5000, y: 0, zoom: 1 })');
    await js('window.__KIVO_STORES__.useUi.getState().setSelection({ nodes: [], edges: ["e1"] })');
    await frames(app.driver);
    const before = await camera();
    await keys().sendKeys(Key.ENTER).perform();
    await waitFor(() => js('return document.activeElement?.getAttribute("aria-label") === "Edge label"'), { what: 'the edge label editor focused', timeoutMs: 3_000 });
    assert.notEqual(await camera(), before);
    // Panned away, the edit is dropped: back again, no editor waits and the toolbar shows.
    await js('window.__KIVO_BOARDS__.setCamera({ x: -5000, y: 0, zoom: 1 })');
    await frames(app.driver);
    await js('window.__KIVO_BOARDS__.setCamera({ x: 300, y: 200, zoom: 1 })');
    await frames(app.driver);
    await waitFor(toolbar, { what: 'the selection toolbar', timeoutMs: 3_000 });
    assert.equal(await editor(), false);
    await js('return window.__KIVO_BOARDS__.flush()');
    assert.equal(readBoard().edges[0].label, undefined);
  });
});

// Boards whose files put cards at any finite place and size, as an outside program may write
// them: far beyond the origin, wider than the index has cells, or many spread over a huge
// area. Each opens in the real window, the window's page lives on, the command line still gets
// answers, a card is drawn once the camera is over it, and an edit saves the far card as it was.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { runKivo } from './lib/agents.mjs';
import { startApp, waitFor } from './lib/harness.mjs';

const card = (id, x, y, width = 200, height = 100) => ({ id, type: 'text', text: id, x, y, width, height });
const board = (nodes) => `${JSON.stringify({ nodes, edges: [] }, null, 2)}\n`;

// name → the cards of the board, and a card with a board point near its middle: once the board
// is open, the camera goes there and the card must be drawn.
const BOARDS = {
  'far-down.canvas': { nodes: [card('near', 0, 0), card('far', 1.5, 1e20, 100, 100)], shown: ['far', { x: 50, y: 1e20 }] },
  'far-left.canvas': { nodes: [card('near', 0, 0), card('far', -1e20, 40)], shown: ['far', { x: -1e20, y: 90 }] },
  'wide.canvas': { nodes: [card('near', 0, 0), card('wide', 0, 300, 1e12, 100)], shown: ['wide', { x: 5e11, y: 350 }] },
  'vast.canvas': { nodes: [card('near', 0, 0), card('vast', -10, -10, 1e300, 1e300)], shown: ['vast', { x: 1e299, y: 1e299 }] },
  'alone-far.canvas': { nodes: [card('far', 3e19, -7e19)], shown: ['far', { x: 3e19, y: -7e19 }] },
};

// Many tiny cards spread over 1e15 units, one of them at the origin, as many as fit in a board
// file written without indentation (a board file is read up to 5 MB).
const SPREAD = 40_000;
function spread() {
  const nodes = [card('origin', 0, 0, 10, 10)];
  for (let i = 1; i < SPREAD; i++) nodes.push(card(`s${i}`, ((i * 7919) % SPREAD) * 5e10, ((i * 104729) % SPREAD) * 5e10, 10, 10));
  return nodes;
}

describe('boards with cards at any finite place and size', { timeout: 300_000 }, () => {
  let app;
  let project;
  let controlDir;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const kivo = (...args) => runKivo([...args, '--json'], { env: { KIVO_CONTROL_DIR: controlDir } });
  const run = (...args) => {
    const r = kivo(...args);
    assert.equal(r.code, 0, `${args.join(' ')}: ${r.err}`);
    return JSON.parse(r.out);
  };

  before(async () => {
    app = await startApp({ control: { enabled: true, external: true } });
    controlDir = path.join(app.home.headlessHome, 'control');
    project = path.join(app.home.dir, 'atlas');
    fs.mkdirSync(project, { recursive: true });
    for (const [name, { nodes }] of Object.entries(BOARDS)) fs.writeFileSync(path.join(project, name), board(nodes));
    fs.writeFileSync(path.join(project, 'spread.canvas'), JSON.stringify({ nodes: spread(), edges: [] }));
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window stores' });
    await waitFor(() => kivo('app.windows').code === 0, { what: 'the command line to answer' });
    run('project.open', `path=${project}`);
  });

  after(async () => {
    await app?.stop();
  });

  // Opens the board and waits, asking through the command line, until it is ready with its
  // first camera; the page must answer too.
  const open = async (name) => {
    run('board.open', `board=${name}`);
    await waitFor(() => {
      const r = kivo('board.state', `board=${name}`);
      return r.code === 0 && JSON.parse(r.out).status === 'ready' && JSON.parse(r.out).camera !== null;
    }, { what: `${name} ready`, timeoutMs: 30_000 });
    assert.equal(await js('return 1 + 1'), 2);
  };
  // Drawn as its card element, zoomed out its far tile.
  const drawn = (id, what = id) => waitFor(() => js(`const id = arguments[0];
      return !!document.querySelector("[data-testid=board] [data-node-id='" + id + "']")`, id),
    { what: `${what} drawn`, timeoutMs: 30_000 });

  for (const [name, { nodes, shown: [id, at] }] of Object.entries(BOARDS)) {
    test(`${name} opens, the page lives and answers`, async () => {
      await open(name);
      const state = run('board.state', `board=${name}`);
      assert.equal(state.cards, nodes.length);
      assert.equal(state.error, null);
      // Up close and zoomed out over the card: drawn as a card, then as a far tile.
      for (const zoom of [1, 0.1]) {
        run('board.camera', `zoom=${zoom}`, `center=${JSON.stringify(at)}`);
        await drawn(id, `${id} at zoom ${zoom}`);
        assert.equal(await js('return 1 + 1'), 2);
      }
      // The board stays usable: a card added through the agents' edit is drawn and saved, and
      // the far card's place and size are written back exactly as the file gave them.
      run('board.edit', `board=${name}`, 'summary=add a card',
        `ops=${JSON.stringify([{ op: 'add_node', node: { id: 'added', type: 'text', text: 'added', x: 0, y: -400 } }])}`);
      run('board.camera', 'zoom=1', `center=${JSON.stringify({ x: 130, y: -340 })}`);
      await drawn('added');
      const saved = await waitFor(() => {
        const doc = JSON.parse(fs.readFileSync(path.join(project, name), 'utf8'));
        return doc.nodes.some((n) => n.id === 'added') ? doc : null;
      }, { what: `${name} saved with the added card`, timeoutMs: 15_000 });
      for (const n of nodes) {
        const back = saved.nodes.find((s) => s.id === n.id);
        assert.deepEqual([back.x, back.y, back.width, back.height], [n.x, n.y, n.width, n.height], n.id);
      }
      run('board.camera', 'fit=true');
      assert.equal(run('board.state', `board=${name}`).status, 'ready');
    });
  }

  test(`${SPREAD} tiny cards spread over 1e15 units open and the one at the origin is drawn when shown`, async () => {
    await open('spread.canvas');
    run('board.camera', 'zoom=1', `center=${JSON.stringify({ x: 0, y: 0 })}`);
    await drawn('origin');
    // Only what is near the view is drawn, not the forty thousand.
    assert.ok(await js('return document.querySelectorAll("[data-testid=board] [data-node-id]").length') < 50);
    assert.equal(run('board.state', 'board=spread.canvas').cards, SPREAD);
  });
});

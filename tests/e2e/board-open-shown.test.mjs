// An agent's board.open shows the board where the user sees it: with the only boards view
// hidden and a terminal alone on the stage, a new boards view comes onto the stage beside the
// terminal (the hidden one is not used); with no boards view at all, the new one goes onto the
// stage too, not into the side panel.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { connectAgent } from './lib/rpc.mjs';
import { startApp, waitFor } from './lib/harness.mjs';

const board = (id) => `${JSON.stringify({ nodes: [{ id, type: 'text', text: `Card ${id}`, x: 0, y: 0, width: 260, height: 120 }], edges: [] }, null, 2)}\n`;

describe('board.open with no boards view shown', { timeout: 180_000 }, () => {
  let app;
  let rpc;
  let project;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const run = async (action, args = {}) => {
    const r = await rpc.call(action, args);
    assert.equal(r.error, undefined, `${action}: ${JSON.stringify(r.error)}`);
    return r.result;
  };
  // The stage's leaves, its panel, and which boards view shows which board.
  const stage = () => js(`
    const s = window.__KIVO_STAGE__.getState();
    const leaves = [];
    const walk = (n) => n.kind === "view" ? leaves.push(n.view) : n.children.forEach(walk);
    walk(s.tree);
    return { leaves, panel: s.panel, boards: Object.values(s.views).filter((v) => v.app === "boards").map((v) => v.id) };`);
  const drawn = (card) => js(`const el = document.querySelector("[data-testid=board] [data-node-id=${card}]");
    if (!el) return false; const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0 && !el.closest("[hidden]");`);

  before(async () => {
    app = await startApp({ control: { enabled: true, external: true } });
    project = path.join(app.home.dir, 'atlas');
    fs.mkdirSync(project, { recursive: true });
    fs.writeFileSync(path.join(project, 'one.canvas'), board('c1'));
    fs.writeFileSync(path.join(project, 'two.canvas'), board('c2'));
    fs.writeFileSync(path.join(project, 'three.canvas'), board('c3'));
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!window.__KIVO_STAGE__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window stores' });
    rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    await waitFor(async () => (await rpc.call('app.windows')).result?.length > 0, { what: 'an attached window' });
    await run('project.open', { path: project });
    await run('board.open', { board: 'one.canvas' });
    await waitFor(() => drawn('c1'), { what: 'one.canvas drawn' });
  });

  after(async () => {
    rpc?.close();
    await app?.stop();
  });

  test('a hidden boards view and a terminal alone: the board comes onto the stage beside the terminal', async () => {
    await js('const s = window.__KIVO_STAGE__.getState(); s.addView("terminal"); s.hideView("boards"); s.focus("terminal");');
    await waitFor(async () => JSON.stringify((await stage()).leaves) === '["terminal"]', { what: 'the terminal alone on the stage' });
    await run('board.open', { board: 'two.canvas' });
    await waitFor(() => drawn('c2'), { what: 'two.canvas drawn on screen' });
    const s = await stage();
    assert.equal(s.leaves.length, 2, JSON.stringify(s));
    assert.ok(s.leaves.includes('terminal'), JSON.stringify(s));
    const shownIn = s.leaves.find((id) => id !== 'terminal');
    assert.notEqual(shownIn, 'boards', 'the hidden view stays hidden');
    assert.equal(s.panel, null);
  });

  test('no boards view at all: a new one goes onto the stage, not into the side panel', async () => {
    await js(`const s = window.__KIVO_STAGE__.getState();
      for (const v of Object.values(s.views)) if (v.app === "boards") window.__KIVO_STAGE__.getState().closeView(v.id);
      window.__KIVO_STAGE__.getState().focus("terminal");`);
    await waitFor(async () => {
      const s = await stage();
      return s.boards.length === 0 && JSON.stringify(s.leaves) === '["terminal"]';
    }, { what: 'no boards view left' });
    await run('board.open', { board: 'three.canvas' });
    await waitFor(() => drawn('c3'), { what: 'three.canvas drawn on screen' });
    const s = await stage();
    assert.equal(s.leaves.length, 2, JSON.stringify(s));
    assert.equal(s.panel, null, 'not the side panel');
    assert.equal(s.boards.length, 1, JSON.stringify(s));
    assert.ok(s.leaves.includes(s.boards[0]), JSON.stringify(s));
  });
});

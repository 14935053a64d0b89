// Boards in the real window as an agent and a user meet them: an agent's edit writes the board in
// its one form and keeps what it did not touch, the board tools read their root as every action
// does, new cards asked for without a point go to a free spot of the view, grouping selects the
// group, page content shows its controls without letting them act, a drag from the app names the
// copy key, and the Library's file prompt refuses a name that cleans to nothing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { connectAgent } from './lib/rpc.mjs';
import { startApp, waitFor } from './lib/harness.mjs';

const overlaps = (a, b, margin) =>
  a.x < b.x + b.width + margin && b.x - margin < a.x + a.width && a.y < b.y + b.height + margin && b.y - margin < a.y + a.height;

describe('board placement and agent edits in the real window', () => {
  let app;
  let rpc;
  let project;
  let boardFile;

  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const readBoard = () => JSON.parse(fs.readFileSync(boardFile, 'utf8'));
  // The cards the window holds now (an unchanged apply hands the document over).
  const docNodes = () => js('let out = null; window.__KIVO_BOARDS__.apply((d) => { out = d.nodes; return d; }); return out;');
  const selection = () => js('return window.__KIVO_STORES__.useUi.getState().selection');
  const call = (action, args = {}) => rpc.call(action, args);

  before(async () => {
    app = await startApp({ control: { enabled: true, external: true } });
    project = path.join(app.home.dir, 'atlas');
    fs.mkdirSync(project, { recursive: true });
    boardFile = path.join(project, 'plan.canvas');
    // Another program's board: its own spelling of numbers and text, an edge to a card it
    // has not written yet.
    fs.writeFileSync(boardFile, `{
  "nodes": [
    {"id": "n1", "type": "text", "text": "A", "x": 0.0, "y": 0, "width": 260, "height": 120},
    {"id": "n2", "type": "text", "text": "caf\\u00e9 \\/ plan", "x": 600, "y": 1e2, "width": 260.50, "height": 120}
  ],
  "edges": [
    {"id": "e1", "fromNode": "n1", "toNode": "ghost"}
  ]
}
`);
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window stores' });
    const root = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
    assert.equal(root, project);
    await waitFor(() => js('return window.__KIVO_BOARDS__.ready()'), { what: 'the board ready' });
    rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
  });

  after(async () => {
    rpc?.close();
    await app?.stop();
  });

  test("an agent's edit of one card writes the board in its one form and keeps the edge to a missing card", async () => {
    const r = await call('board.edit', { root: 'atlas', board: 'plan.canvas', summary: 'Rename', ops: [{ op: 'update_node', id: 'n1', patch: { text: 'B' } }] });
    assert.equal(r.error, undefined, JSON.stringify(r.error));
    await js('return window.__KIVO_BOARDS__.flush()');
    const text = await waitFor(() => {
      const t = fs.readFileSync(boardFile, 'utf8');
      return t.includes('"text": "B"') ? t : null;
    }, { what: 'the edit on disk', timeoutMs: 5_000 });
    assert.match(text, /"x": 0,/);
    assert.match(text, /"y": 100,/);
    assert.match(text, /"width": 260.5,/);
    assert.match(text, /"text": "café \/ plan"/);
    assert.doesNotMatch(text, /\\u00e9|\\\/|1e2|260\.50/);
    assert.deepEqual(readBoard().edges, [{ id: 'e1', fromNode: 'n1', toNode: 'ghost' }]);
  });

  test('the board tools read their root as every action does, and a refusal names the open projects', async () => {
    const byName = await call('board.read', { root: 'atlas/' });
    assert.equal(byName.error, undefined, JSON.stringify(byName.error));
    assert.match(JSON.stringify(byName.result), /canvas: plan\.canvas/);
    const refused = await call('board.read', { root: 'nosuch' });
    assert.equal(refused.error.code, -32602);
    assert.match(refused.error.message, /^Project nosuch is not open( in workspace [^(]+)? \(open: atlas\)\. Projects of other workspaces are reachable by their root path; project\.open adds a folder\.$/);
  });

  test('Add note and Add group go beside the card under the view centre, in view; Group selection selects the group', async () => {
    // The view centred on n1 at (0, 0), 260 × 120, at zoom 1.
    await js(`const b = document.querySelector("[data-testid=board]").getBoundingClientRect();
      window.__KIVO_BOARDS__.setCamera({ x: b.width / 2 - 130, y: b.height / 2 - 60, zoom: 1 });`);
    const before = (await docNodes()).map((n) => n.id);
    const note = await call('board.note');
    assert.equal(note.error, undefined, JSON.stringify(note.error));
    const added = await waitFor(async () => (await docNodes()).find((n) => !before.includes(n.id)) ?? null, { what: 'the new note' });
    const n1 = (await docNodes()).find((n) => n.id === 'n1');
    assert.equal(added.type, 'text');
    assert.deepEqual([added.width, added.height], [260, 120]);
    assert.equal(overlaps(added, n1, 40), false, JSON.stringify(added));
    assert.deepEqual([added.x % 20, added.y % 20], [0, 0]);
    assert.deepEqual((await selection()).nodes, [added.id]);
    // Off the screen the window has its own size: the note lies in what the board shows.
    const inView = await js(`const b = document.querySelector("[data-testid=board]").getBoundingClientRect();
      const c = document.querySelector('[data-node-id="${added.id}"]').getBoundingClientRect();
      return c.left >= b.left && c.top >= b.top && c.right <= b.right && c.bottom <= b.bottom;`);
    assert.equal(inView, true);
    await js('window.__KIVO_STORES__.useUi.setState({ editingNodeId: null })');

    const withNote = (await docNodes()).map((n) => n.id);
    await call('board.group');
    const group = await waitFor(async () => (await docNodes()).find((n) => !withNote.includes(n.id)) ?? null, { what: 'the new group' });
    assert.equal(group.type, 'group');
    for (const other of (await docNodes()).filter((n) => n.id !== group.id)) assert.equal(overlaps(group, other, 40), false, `${group.id} over ${other.id}`);

    await js('window.__KIVO_STORES__.useUi.getState().setSelection({ nodes: ["n1", "n2"], edges: [] })');
    const cards = (await docNodes()).map((n) => n.id);
    await call('board.groupSel');
    const around = await waitFor(async () => (await docNodes()).find((n) => !cards.includes(n.id)) ?? null, { what: 'the group around the selection' });
    assert.equal(around.type, 'group');
    assert.deepEqual(await selection(), { nodes: [around.id], edges: [] });
    if (process.env.KIVO_E2E_SHOTS) fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS, 'placed.png'), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
  });

  test("a note's task list shows its checkboxes with their state, disabled", async () => {
    await js(`window.__KIVO_BOARDS__.apply((d) => ({ ...d, nodes: [...d.nodes,
      { id: 't1', type: 'text', text: '- [x] done\\n- [ ] todo', x: 0, y: 600, width: 260, height: 120 }] }));
      const b = document.querySelector("[data-testid=board]").getBoundingClientRect();
      window.__KIVO_BOARDS__.setCamera({ x: b.width / 2 - 130, y: b.height / 2 - 660, zoom: 1 });`);
    const boxes = await waitFor(() => js(`const l = [...document.querySelectorAll('[data-node-id="t1"] li input')];
      return l.length === 2 ? l.map((i) => ({ type: i.type, checked: i.checked, disabled: i.disabled })) : null;`), { what: 'the checkboxes' });
    assert.deepEqual(boxes, [{ type: 'checkbox', checked: true, disabled: true }, { type: 'checkbox', checked: false, disabled: true }]);
  });

  test('a drag of tree rows over the board names the copy key as the platform writes it', async () => {
    await js(`const board = document.querySelector("[data-testid=board]");
      const r = board.getBoundingClientRect();
      const dt = new DataTransfer();
      dt.setData("application/x-kivo-files", JSON.stringify([{ root: arguments[0], path: "plan.canvas" }]));
      board.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, clientX: r.left + 200, clientY: r.top + 200, dataTransfer: dt }));`, project);
    assert.equal(await waitFor(() => js('return document.querySelector("[data-testid=board-drop-hint]")?.textContent ?? null'), { what: 'the drop hint', timeoutMs: 5_000 }), 'Add to board  ·  Alt copy');
    await js('document.querySelector("[data-testid=board]").dispatchEvent(new DragEvent("dragleave", { bubbles: true }))');
  });

  test('the Library refuses a name that cleans to nothing inside its prompt', async () => {
    await js(`const st = window.__KIVO_STORES__.useStage.getState();
      const id = Object.keys(st.views).find((k) => st.views[k].app === "boards");
      if (!document.querySelector("[data-app-sidebar=boards]")) { st.focus?.(id); window.__KIVO_STORES__.useStage.getState().toggleApp("boards"); }`);
    const tab = await waitFor(() => js('return [...document.querySelectorAll("[role=tab]")].find((t) => t.textContent.trim() === "Library") ?? null'), { what: 'the Library tab' });
    await js('arguments[0].click()', tab);
    const tile = await waitFor(() => js('return [...document.querySelectorAll("button")].find((b) => b.title === "Spec / notes document" && !b.disabled) ?? null'), { what: 'the Markdown doc tile' });
    await js('arguments[0].click()', tile);
    // Asked for by a script, the prompt comes as a question card rather than a modal: the same prompt.
    const input = await waitFor(() => js('return document.querySelector("[data-dialog-body] input")'), { what: 'the name prompt' });
    // Typed as the input's own value (the card is not focusable off screen), then submitted.
    await js(`const i = arguments[0];
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(i, "...");
      i.dispatchEvent(new Event("input", { bubbles: true }));`, input);
    await js('arguments[0].form.requestSubmit()', input);
    const shown = await waitFor(() => js(`const d = document.querySelector("[data-dialog-body]")?.parentElement;
      return d && /Enter a valid file name/.test(d.textContent) ? d.textContent : null;`), { what: 'the refusal in the prompt' });
    assert.match(shown, /Markdown doc/);
    assert.equal(await js('return window.__KIVO_STORES__.useUi.getState().toasts.some((t) => /valid file name/.test(t.message))'), false);
    assert.equal(await js('return !!document.querySelector("[data-dialog-body] input")'), true, 'the prompt stays open');
    await js('[...document.querySelectorAll("[data-dialog-footer] button")].find((b) => b.textContent === "Cancel").click()');
    await waitFor(() => js('return !document.querySelector("[data-dialog-body]")'), { what: 'the prompt closed' });
  });

  test('a sub-board from the Library is made by the projects store: listed, its folder opened in the tree, a card on the board', async () => {
    const tab = await waitFor(() => js('return [...document.querySelectorAll("[role=tab]")].find((t) => t.textContent.trim() === "Library") ?? null'), { what: 'the Library tab' });
    await js('arguments[0].click()', tab);
    const make = async (name) => {
      const tile = await waitFor(() => js('return [...document.querySelectorAll("button")].find((b) => b.title === "To do · Doing · Done columns" && !b.disabled) ?? null'), { what: 'the Kanban tile' });
      await js('arguments[0].click()', tile);
      const input = await waitFor(() => js('return document.querySelector("[data-dialog-body] input")'), { what: 'the name prompt' });
      assert.equal(await js('return arguments[0].value', input), 'Kanban');
      await js(`const i = arguments[0];
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(i, arguments[1]);
        i.dispatchEvent(new Event("input", { bubbles: true }));`, input, name);
      await js('arguments[0].form.requestSubmit()', input);
      await waitFor(() => js('return !document.querySelector("[data-dialog-body]")'), { what: 'the prompt closed' });
    };
    const cardsFor = async (file) => (await docNodes()).filter((n) => n.type === 'file' && n.file === file).length;
    await make('Sprint');
    await waitFor(async () => ((await cardsFor('Sprint/Sprint.canvas')) === 1 ? true : null), { what: 'the sub-board card on the board' });
    const made = JSON.parse(fs.readFileSync(path.join(project, 'Sprint', 'Sprint.canvas'), 'utf8'));
    assert.deepEqual(made.nodes.map((n) => n.type), ['group', 'group', 'group', 'text', 'text', 'text']);
    const listed = () => js(`const it = window.__KIVO_STORES__.useProjects.getState().items[arguments[0]];
      return { listed: it.files.some((f) => f.path === "Sprint/Sprint.canvas"), open: it.expanded.Sprint === true };`, project);
    assert.deepEqual(await waitFor(async () => { const l = await listed(); return l.listed && l.open ? l : null; }, { what: 'the new board listed in its opened folder' }),
      { listed: true, open: true });
    // The same name again is refused by the store and adds no second card.
    await make('Sprint');
    await waitFor(() => js('return window.__KIVO_STORES__.useUi.getState().toasts.some((t) => t.message === "Sprint/Sprint.canvas already exists")'), { what: 'the refusal' });
    assert.equal(await cardsFor('Sprint/Sprint.canvas'), 1);
  });

  test('a project without boards shows the empty pane with the board icon and no file list', async () => {
    const other = path.join(app.home.dir, 'notes');
    fs.mkdirSync(other, { recursive: true });
    fs.writeFileSync(path.join(other, 'README.md'), '# Notes\n');
    await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, other);
    const pane = await waitFor(() => js(`const p = document.querySelector("[data-testid=empty-pane]");
      return p && /No boards in notes yet/.test(p.textContent) ? {
        first: p.firstElementChild?.tagName.toLowerCase(), icon: !!p.querySelector("svg[data-empty-pane-icon]"),
        files: !!p.querySelector("[data-empty-pane-files]"), text: p.textContent } : null;`), { what: 'the empty pane of the new project' });
    assert.deepEqual([pane.first, pane.icon, pane.files], ['svg', true, false]);
    assert.match(pane.text, /Create a board to start — it is saved as a plain \.canvas file in your folder\./);
    if (process.env.KIVO_E2E_SHOTS) fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS, 'empty-pane.png'), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
  });
});

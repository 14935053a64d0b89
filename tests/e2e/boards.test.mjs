// Boards in the real view: a note made by double-click and typing lands in the .canvas
// file, a card dragged and put back writes nothing, Ctrl+Z in the window undoes an
// agent's edit, an outside write merges with unsaved changes, a project image shows
// through the asset scheme, and the board in focus answers as an MCP resource.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { kivoLink } from './lib/agents.mjs';
import { connectAgent } from './lib/rpc.mjs';
import { invokeOk, sleep, startApp, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';

// A 2 × 2 red PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==', 'base64');

// A one-page PDF whose page is a red square, with its cross-reference table.
function redSquarePdf() {
  const content = '1 0 0 rg 0 0 200 200 re f\n';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>',
    `<< /Length ${content.length} >>\nstream\n${content}endstream`,
  ];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

describe('boards in the real window', () => {
  let app;
  let project;
  let boardFile;

  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const readBoard = () => JSON.parse(fs.readFileSync(boardFile, 'utf8'));

  before(async () => {
    app = await startApp({ control: { enabled: true, external: true } });
    project = path.join(app.home.dir, 'atlas');
    fs.mkdirSync(path.join(project, 'img'), { recursive: true });
    fs.writeFileSync(path.join(project, 'img', 'dot.png'), PNG);
    boardFile = path.join(project, 'plan.canvas');
    fs.writeFileSync(boardFile, JSON.stringify({
      nodes: [
        { id: 'a1', type: 'text', text: '# Start\n\n![dot](img/dot.png)', x: 0, y: 0, width: 260, height: 200 },
        { id: 'b2', type: 'text', text: 'Second', x: 400, y: 0, width: 260, height: 120 },
      ],
      edges: [{ id: 'e1', fromNode: 'a1', toNode: 'b2' }],
    }, null, '\t') + '\n');
    fs.writeFileSync(path.join(project, 'sub.canvas'), JSON.stringify({
      nodes: [{ id: 'p1', type: 'file', file: 'img/dot.png', x: 0, y: 0, width: 360, height: 260 }],
      edges: [],
    }) + '\n');
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window stores' });
    const root = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
    assert.equal(root, project);
    await waitFor(() => js('return !!document.querySelector("[data-testid=board] [data-node-id=a1]")'), { what: 'the board with its cards' });
  });

  after(async () => {
    await app?.stop();
  });

  const centreOf = (selector) => js(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`, selector);

  test('the project board opens in the boards view with its cards and edge', async () => {
    assert.equal(await js('return document.querySelector("[data-testid=board]").getAttribute("aria-label")'), 'Board plan');
    assert.equal(await js('return document.querySelectorAll("[data-testid=board] [role=option]").length'), 2);
    assert.ok(await js('return !!document.querySelector("[data-testid=board] path[data-edge-id=e1]")'));
    assert.ok(await js('return !!document.querySelector("[role=toolbar][aria-label=\'Board tools\']")'));
  });

  test('the only board fills the window under its floating header; its column floats past the dock and below the header', async () => {
    const seen = () => js(`const box = (s) => { const e = document.querySelector(s); if (!e) return null; const r = e.getBoundingClientRect();
        return [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)]; };
      return { board: box("[data-view-frame=boards] [data-testid=board]"), window: [0, 0, innerWidth, innerHeight],
        header: !!document.querySelector("[data-view-header-floating] [data-view-header-slot=center] [data-board-header] button[aria-label=Back]"),
        // Nothing of the lead (the project tab's name) is cut short beside the header's content.
        cut: [...document.querySelectorAll("[data-view-header-floating] [data-view-header-lead] *")].filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent),
        column: box("[data-view-frame=boards] [data-column]"), floating: !!document.querySelector("[data-view-frame=boards] [data-column][data-column-floating]"),
        tools: box("[data-view-frame=boards] [role=toolbar][aria-label='Board tools']") };`);
    const toggle = () => js('document.querySelector("[data-view-header=boards] button[aria-label$=column]").click()');
    assert.equal(await js('return document.querySelector("[data-stage]").dataset.stage'), 'single-board');
    let s = await seen();
    assert.deepEqual([s.board, s.header, s.cut, s.column], [s.window, true, [], null]);
    await toggle();
    s = await waitFor(async () => { const v = await seen(); return v.column ? v : null; }, { what: 'the column' });
    assert.deepEqual([s.column[0], s.column[1], s.floating, s.board], [60, 44, true, s.window]);
    assert.ok(s.tools[0] >= s.column[2], `the tools clear of the column: ${JSON.stringify(s)}`);
    await toggle();
    await waitFor(async () => ((await seen()).column === null ? true : null), { what: 'the column hidden again' });
    // A card's focus view covers the board below the floating header.
    await js('window.__KIVO_STORES__.useUi.getState().setFocus({ kind: "node", board: "plan.canvas", nodeId: "a1" })');
    const cover = await waitFor(() => js('const c = document.querySelector("[data-view-frame=boards] [data-focus-cover]"); return c && { top: Math.round(c.getBoundingClientRect().top) }'),
      { what: 'the focus view' });
    assert.deepEqual(cover, { top: 44 });
    await js('window.__KIVO_STORES__.useUi.getState().setFocus(null)');
    await waitFor(() => js('return !document.querySelector("[data-focus-cover]")'), { what: 'the focus view closed' });
  });

  test('a project image in a note shows through the project-file scheme', async () => {
    const img = await waitFor(() => js(`const i = document.querySelector("[data-node-id=a1] img");
      return i && i.complete && i.naturalWidth > 0 ? { src: i.getAttribute("src"), w: i.naturalWidth } : null;`), { what: 'the loaded image', timeoutMs: 15_000 });
    assert.ok(img.src.startsWith('kivoasset://localhost/'), img.src);
    assert.ok(img.src.endsWith(encodeURIComponent('/img/dot.png')), img.src);
    assert.equal(img.w, 2);
  });

  test('a code fence in a note is highlighted by the kivo-highlight worker', async () => {
    await js(`window.__KIVO_BOARDS__.apply((d) => ({ ...d, nodes: [...d.nodes,
      { id: 'c3', type: 'text', text: '\`\`\`TS title\\nconst answer: number = 42;\\n\`\`\`', x: 0, y: 300, width: 300, height: 120 }] }))`);
    const html = await waitFor(() => js(`const e = document.querySelector("[data-node-id=c3] [data-testid=code-highlighted]");
      return e ? e.innerHTML : null;`), { what: 'the highlighted code', timeoutMs: 20_000 });
    assert.match(html, /class="shiki/);
    assert.match(html, /--shiki-dark/);
    assert.equal(await js('return document.querySelector("[data-node-id=c3] [data-testid=code-block]").dataset.lang'), 'typescript', "the block names the grammar of the fence's first word");
    // Gone again, so the board holds what the next checks expect.
    await js('window.__KIVO_BOARDS__.apply((d) => ({ ...d, nodes: d.nodes.filter((n) => n.id !== "c3") }))');
    await waitFor(() => !readBoard().nodes.some((n) => n.id === 'c3'), { what: 'the code card gone from the file', timeoutMs: 5_000 });
  });

  test('a PDF card shows page 1; a 40 MB PDF shows the placeholder', async () => {
    fs.writeFileSync(path.join(project, 'doc.pdf'), redSquarePdf());
    fs.writeFileSync(path.join(project, 'big.pdf'), '%PDF-1.4\n');
    fs.truncateSync(path.join(project, 'big.pdf'), 40 * 1024 * 1024);
    await js(`window.__KIVO_BOARDS__.apply((d) => ({ ...d, nodes: [...d.nodes,
      { id: 'p1', type: 'file', file: 'doc.pdf', x: 0, y: 320, width: 300, height: 340 },
      { id: 'p2', type: 'file', file: 'big.pdf', x: 340, y: 320, width: 300, height: 340 }] }))`);
    const red = await waitFor(() => js(`const i = document.querySelector("[data-node-id=p1] [data-testid=pdf-card] img[alt='Page 1']");
      if (!i || !i.complete || i.naturalWidth === 0) return null;
      const c = document.createElement("canvas"); c.width = i.naturalWidth; c.height = i.naturalHeight;
      const g = c.getContext("2d"); g.drawImage(i, 0, 0);
      return [...g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data];`), { what: 'page 1 of the PDF', timeoutMs: 30_000 });
    assert.ok(red[0] > 200 && red[1] < 60 && red[2] < 60, `the page's middle is red: ${red}`);
    const big = await waitFor(() => js('const e = document.querySelector("[data-node-id=p2] [data-testid=file-placeholder]"); return e && e.textContent'),
      { what: 'the large-PDF placeholder', timeoutMs: 10_000 });
    // The placeholder every file card has: the file's name, the message and Open in editor.
    assert.equal(big, 'big.pdf' + 'Large PDF — open it to view' + 'Open in editor');
    await js('window.__KIVO_BOARDS__.apply((d) => ({ ...d, nodes: d.nodes.filter((n) => n.id !== "p1" && n.id !== "p2") }))');
    await waitFor(() => !readBoard().nodes.some((n) => n.id === 'p1'), { what: 'the PDF cards gone from the file', timeoutMs: 5_000 });
  });

  test('double-click the empty board, type, wait 400 ms: the note is in the file', async () => {
    const box = await js(`const r = document.querySelector("[data-testid=board]").getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height - 140) };`);
    await app.driver.actions({ async: true }).move({ ...box, origin: 'viewport' }).doubleClick().perform();
    await waitFor(() => js('return document.activeElement && document.activeElement.getAttribute("aria-label") === "Note text"'), { what: 'the note editor' });
    await app.driver.actions({ async: true }).sendKeys('hello from the board').perform();
    // Committing the editor (Escape) writes the text; the save follows 400 ms after the change.
    await app.driver.actions({ async: true }).sendKeys('\uE00C').perform();
    const note = await waitFor(() => readBoard().nodes.find((n) => n.text === 'hello from the board'), { what: 'the note in the file', timeoutMs: 5_000 });
    assert.equal(note.type, 'text');
    assert.equal(readBoard().nodes.length, 3);
  });

  test('a card dragged and put back writes nothing', async () => {
    // The earlier tests' edits are written first.
    await js('return window.__KIVO_BOARDS__.flush()');
    const before = fs.readFileSync(boardFile, 'utf8');
    const mtime = fs.statSync(boardFile).mtimeMs;
    const start = await centreOf('[data-testid=board] [data-node-id=b2]');
    await app.driver.actions({ async: true })
      .move({ ...start, origin: 'viewport' }).press()
      .move({ x: start.x + 60, y: start.y + 40, origin: 'viewport', duration: 50 })
      .move({ x: start.x + 120, y: start.y + 80, origin: 'viewport', duration: 50 })
      .move({ x: start.x, y: start.y, origin: 'viewport', duration: 50 })
      .release().perform();
    // Kept: the board is not done with the drag when the release comes back, and no event tells
    // when it is; a write the put-back must not make has no event either.
    await sleep(1200);
    assert.equal(fs.readFileSync(boardFile, 'utf8'), before);
    assert.equal(fs.statSync(boardFile).mtimeMs, mtime);
    assert.equal(await js('return window.__KIVO_BOARDS__.dirty()'), false);
  });

  test('a card dragged away lands on the grid in the file', async () => {
    const start = await centreOf('[data-testid=board] [data-node-id=b2]');
    const zoom = await js('return window.__KIVO_BOARDS__.zoom()');
    await app.driver.actions({ async: true })
      .move({ ...start, origin: 'viewport' }).press()
      .move({ x: start.x + 50, y: start.y + 50, origin: 'viewport', duration: 50 })
      .move({ x: start.x + Math.round(100 * zoom), y: start.y + Math.round(60 * zoom), origin: 'viewport', duration: 50 })
      .release().perform();
    const moved = await waitFor(() => {
      const b = readBoard().nodes.find((n) => n.id === 'b2');
      return b.x !== 400 ? b : null;
    }, { what: 'the moved card in the file', timeoutMs: 5_000 });
    assert.equal(moved.x % 20, 0);
    assert.equal(moved.y % 20, 0);
    assert.ok(Math.abs(moved.x - 500) <= 20 && Math.abs(moved.y - 60) <= 20, JSON.stringify(moved));
  });

  test('an outside write to a board with unsaved changes merges both', async () => {
    // An unsaved change held in the window (the save is delayed by 400 ms) ...
    await js(`window.__KIVO_BOARDS__.holdSaves(true);
      window.__KIVO_BOARDS__.apply((d) => ({ ...d, nodes: d.nodes.map((n) => n.id === "a1" ? { ...n, color: "4" } : n) }));`);
    // ... and another program's edit of another card.
    const outside = readBoard();
    outside.nodes.find((n) => n.id === 'b2').text = 'Changed outside';
    fs.writeFileSync(boardFile, JSON.stringify(outside, null, '\t') + '\n');
    await waitFor(() => js('return window.__KIVO_STORES__.useUi.getState().toasts.some((t) => /merged/i.test(t.message))'),
      { what: 'the merged notice', timeoutMs: 10_000 });
    await js('window.__KIVO_BOARDS__.holdSaves(false)');
    const merged = await waitFor(() => {
      const d = readBoard();
      const a = d.nodes.find((n) => n.id === 'a1');
      const b = d.nodes.find((n) => n.id === 'b2');
      return a.color === '4' && b.text === 'Changed outside' ? d : null;
    }, { what: 'both changes on disk', timeoutMs: 5_000 });
    assert.ok(merged);
  });

  test('through kivo mcp: a bad plan applies nothing, a good one changes the file, Ctrl+Z in the window undoes it', async () => {
    const env = { ...process.env, KIVO_CONTROL_DIR: path.join(app.home.headlessHome, 'control') };
    for (const k of ['KIVO_CONTROL_SOCKET', 'KIVO_CONTROL_TOKEN', 'KIVO_ROLE', 'KIVO_MCP_TOOLS']) delete env[k];
    const transport = new StdioClientTransport({ command: kivoLink, args: ['mcp'], env, stderr: 'pipe' });
    const client = new Client({ name: 'e2e-boards', version: '1.0.0' });
    await client.connect(transport);
    try {
      await js('return window.__KIVO_BOARDS__.flush()');
      const before = fs.readFileSync(boardFile, 'utf8');
      const bad = await client.callTool({ name: 'kivo_run', arguments: { action: 'board.edit', args: {
        summary: 'two ops', ops: [
          { op: 'add_node', node: { id: 'n9', type: 'text', text: 'agent note', x: 0, y: 400, width: 260, height: 120 } },
          { op: 'update_node', id: 'no-such-card', patch: { text: 'x' } },
          5,
          { op: 'delete_node' },
        ] } } });
      assert.equal(bad.isError, true);
      // Every invalid op is listed, the one that is not an object among them.
      assert.match(bad.content[0].text, /Nothing applied to plan\.canvas: 3 invalid ops\.\nop 2: update_node: no node "no-such-card"\nop 3: not an object\nop 4: delete_node needs "id"/);
      // The refusal has come back; anything the edit had left in the window is written now.
      await js('return window.__KIVO_BOARDS__.flush()');
      assert.equal(fs.readFileSync(boardFile, 'utf8'), before);

      const good = await client.callTool({ name: 'kivo_run', arguments: { action: 'board.edit', args: {
        summary: 'add a note', ops: [{ op: 'add_node', node: { id: 'n9', type: 'text', text: 'agent note', x: 0, y: 400, width: 260, height: 120 } }] } } });
      assert.equal(good.isError, false, JSON.stringify(good.content));
      await waitFor(() => readBoard().nodes.some((n) => n.text === 'agent note'), { what: 'the agent note in the file', timeoutMs: 5_000 });

      const current = await client.readResource({ uri: 'kivo://board/current' });
      assert.match(current.contents[0].text, /agent note/);

      await js('document.querySelector("[data-testid=board]").focus()');
      await app.driver.actions({ async: true }).keyDown('\uE009').sendKeys('z').keyUp('\uE009').perform();
      await waitFor(() => !readBoard().nodes.some((n) => n.text === 'agent note'), { what: 'the undo on disk', timeoutMs: 5_000 });
    } finally {
      await client.close();
    }
  });

  test('a board opened from the tree goes into the history: Back, Forward and Ctrl+[ move through it', async () => {
    const current = () => js('return document.querySelector("[data-board-current]")?.textContent');
    const click = (selector) => js('document.querySelector(arguments[0]).click()', selector);
    // The boards column is shown the way its dock button does it: toggled on the focused boards view.
    await js(`const st = window.__KIVO_STORES__.useStage.getState();
      const id = Object.keys(st.views).find((k) => st.views[k].app === "boards");
      if (!document.querySelector("[data-board-row]")) { st.focus?.(id); window.__KIVO_STORES__.useStage.getState().toggleApp("boards"); }`);
    await waitFor(() => js('return !!document.querySelector("[data-board-row=\'sub.canvas\']")'), { what: 'the sub board in the tree' });
    assert.equal(await js('return document.querySelector("button[aria-label=Back]").disabled'), true);
    await click("[data-board-row='sub.canvas']");
    await waitFor(async () => (await current()) === 'sub', { what: 'the sub board shown' });
    // The image card asks the back end for a thumbnail of the size it needs.
    await waitFor(() => js('return document.querySelector("[data-node-id=p1] img")?.dataset.imageSource ?? null'), { what: 'the image card' });
    const source = await js('return document.querySelector("[data-node-id=p1] img").dataset.imageSource');
    assert.match(source, /^(thumbnail (256|512|1024|2048)|original)$/);
    assert.equal(await js('return document.querySelector("[data-node-id=p1] img").naturalWidth > 0 || !document.querySelector("[data-node-id=p1] img").complete'), true);
    assert.equal(await js('return document.querySelector("[data-board-row=\'sub.canvas\']").getAttribute("aria-current")'), 'page');
    await click('button[aria-label=Back]');
    await waitFor(async () => (await current()) === 'plan', { what: 'back on the plan' });
    assert.equal(await js('return document.querySelector("button[aria-label=Forward]").disabled'), false);
    await click('button[aria-label=Forward]');
    await waitFor(async () => (await current()) === 'sub', { what: 'forward to the sub board' });
    await app.driver.actions().keyDown('\uE009').sendKeys('[').keyUp('\uE009').perform();
    await waitFor(async () => (await current()) === 'plan', { what: 'Ctrl+[ goes back' });
    await app.driver.actions().keyDown('\uE009').sendKeys(']').keyUp('\uE009').perform();
    await waitFor(async () => (await current()) === 'sub', { what: 'Ctrl+] goes forward' });
    // Type-ahead in the tree and the row menu from the keyboard.
    await js('document.querySelector("[data-board-row=\'sub.canvas\']").focus()');
    await app.driver.actions().sendKeys('p').perform();
    await waitFor(() => js('return document.activeElement?.dataset.boardRow ?? null').then((r) => r === 'plan.canvas'), { what: 'type-ahead to plan' });
    await app.driver.actions().keyDown('\uE008').sendKeys('\uE03A').keyUp('\uE008').perform();
    await waitFor(() => js('return [...document.querySelectorAll("[role=menuitem]")].map((e) => e.textContent).join("|")').then((t) => /Rename…/.test(t) && /Move to Trash/.test(t)), { what: 'the row menu' });
    await app.driver.actions().sendKeys('\uE00C').perform();
    await click('[data-board-row="plan.canvas"]');
    await waitFor(async () => (await current()) === 'plan', { what: 'the plan again' });
  });

  // Runs after the history test, which shows the boards tree.
  test('Space picks a tree row; the row menu opens the board in a new window that shows it', async () => {
    const ok = (name, args) => invokeOk(app.driver, name, args);
    await waitFor(() => js('return !!document.querySelector("[data-board-row=\'sub.canvas\']")'), { what: 'the boards tree' });
    await js('document.querySelector("[data-board-row=\'sub.canvas\']").focus()');
    await app.driver.actions().sendKeys(' ').perform();
    await waitFor(() => js('return document.querySelector("[data-board-row=\'sub.canvas\']").getAttribute("aria-selected")').then((v) => v === 'true'), { what: 'the row picked' });
    assert.equal(await js('return document.querySelector("[data-board-row=\'plan.canvas\']").getAttribute("aria-selected")'), 'false');
    const before = (await ok('window_list')).map((w) => w.label);
    await app.driver.actions().keyDown('\uE008').sendKeys('\uE03A').keyUp('\uE008').perform();
    const item = await waitFor(() => js('return [...document.querySelectorAll("[role=menuitem]")].find((e) => /Open in new window/.test(e.textContent)) ?? null'),
      { what: 'the Open in new window item' });
    await js('arguments[0].click()', item);
    const label = await waitFor(async () => (await ok('window_list')).map((w) => w.label).find((l) => !before.includes(l)) ?? null, { what: 'the new window' });
    // Asked for the board in its focus, the new window answers with sub.canvas of the project.
    const rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    try {
      const answer = await waitFor(async () => {
        const r = await rpc.call('board.read', {}, { window: label });
        const text = JSON.stringify(r.result ?? null);
        return /sub\.canvas/.test(text) ? text : null;
      }, { what: 'the new window on the board', timeoutMs: 30_000 });
      assert.match(answer, /p1/);
      assert.doesNotMatch(answer, /plan\.canvas/);
    } finally {
      rpc.close();
    }
    await ok('window_close', { label });
    await waitFor(async () => !(await ok('window_list')).some((w) => w.label === label), { what: 'the new window closed' });
  });

  test('Collapse all in the boards column closes the files tree\'s folders as well', async () => {
    await js(`const p = window.__KIVO_STORES__.useProjects.getState(); p.toggleExpanded(arguments[0], "img", true);`, project);
    assert.equal(await js('return window.__KIVO_STORES__.useProjects.getState().items[arguments[0]].expanded.img', project), true);
    await js('document.querySelector("[data-app-sidebar=boards] button[aria-label=\'Collapse all\']").click()');
    await waitFor(() => js('return Object.keys(window.__KIVO_STORES__.useProjects.getState().items[arguments[0]].expanded).length === 0', project),
      { what: 'the folders closed' });
  });

  test('Split right in the view header puts a second boards view beside this one', async () => {
    const frames = () => js('return document.querySelectorAll("[data-view-frame]").length');
    const before = await frames();
    const button = await waitFor(() => js('return document.querySelector("[data-view-header] [data-view-header-slot] button[aria-label=\'Split right\']")'),
      { what: 'Split right in the view header' });
    assert.equal(await js('return !!document.querySelector("[data-board-header] button[aria-label=\'Split right\']")'), false);
    await js('arguments[0].click()', button);
    await waitFor(async () => (await frames()) === before + 1, { what: 'a second view frame' });
    assert.equal(await js('return [...document.querySelectorAll("[data-view-frame]")].filter((f) => f.getAttribute("data-view-frame").length > 0 && f.querySelector("[data-app-body=boards]")).length'), before + 1);
  });

  test('the board as a person sees it', async () => {
    const visible = await startApp({ env: { KIVO_HEADLESS: '0' } });
    try {
      const dir = path.join(visible.home.dir, 'atlas');
      fs.mkdirSync(path.join(dir, 'img'), { recursive: true });
      fs.writeFileSync(path.join(dir, 'img', 'dot.png'), PNG);
      fs.copyFileSync(boardFile, path.join(dir, 'plan.canvas'));
      await waitFor(() => visible.driver.executeScript('return !!window.__KIVO_STORES__ && !!document.querySelector("[data-testid=welcome]")'),
        { what: 'the window stores' });
      await visible.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, dir);
      const shot = path.join(process.env.KIVO_E2E_SHOTS || visible.home.dir, 'board.png');
      try {
        await waitFor(() => visible.driver.executeScript('return document.querySelectorAll("[data-testid=board] [role=option]").length >= 3'),
          { what: 'the board on screen' });
        // With the boards column shown: the tree and the pane header.
        await visible.driver.executeScript(`const st = window.__KIVO_STORES__.useStage.getState();
          if (!document.querySelector("[data-board-row]")) st.toggleApp("boards");`);
        await waitFor(() => visible.driver.executeScript('return !!document.querySelector("[data-board-row]")'), { what: 'the boards tree' });
        await painted(visible.driver);
      } finally {
        execFileSync('import', ['-window', 'root', shot]);
      }
      const colours = Number(execFileSync('identify', ['-format', '%k', shot]).toString());
      assert.ok(colours > 16, `the screenshot has only ${colours} colours`);
    } finally {
      await visible.stop();
    }
  });
});

// A logout ends the application with SIGTERM; an edit answered "Applied" a moment before is
// written by the quit round, not lost with the board's save delay.
describe('a board edit and a SIGTERM at once', () => {
  test('the edit an agent made through kivo mcp is on disk after the application ended', async () => {
    const app = await startApp({ control: { enabled: true, external: true } });
    let client;
    try {
      const project = path.join(app.home.dir, 'harbor');
      fs.mkdirSync(project, { recursive: true });
      const boardFile = path.join(project, 'dock.canvas');
      fs.writeFileSync(boardFile, JSON.stringify({
        nodes: [{ id: 'd1', type: 'text', text: 'Dock', x: 0, y: 0, width: 260, height: 120 }], edges: [],
      }) + '\n');
      const js = (code, ...args) => app.driver.executeScript(code, ...args);
      await waitFor(() => js('return !!window.__KIVO_STORES__ && !!document.querySelector("[data-testid=welcome]")'), { what: 'the window stores' });
      await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
      await waitFor(() => js('return !!document.querySelector("[data-testid=board] [data-node-id=d1]")'), { what: 'the board with its card' });
      const env = { ...process.env, KIVO_CONTROL_DIR: path.join(app.home.headlessHome, 'control') };
      for (const k of ['KIVO_CONTROL_SOCKET', 'KIVO_CONTROL_TOKEN', 'KIVO_ROLE', 'KIVO_MCP_TOOLS']) delete env[k];
      client = new Client({ name: 'e2e-boards-quit', version: '1.0.0' });
      await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env, stderr: 'pipe' }));
      const edits = [];
      for (let i = 1; i <= 3; i++) {
        const r = await client.callTool({ name: 'kivo_run', arguments: { action: 'board.edit', args: {
          board: 'dock.canvas', summary: `note ${i}`,
          ops: [{ op: 'add_node', node: { id: `q${i}`, type: 'text', text: `quit note ${i}`, x: 0, y: 200 * i, width: 260, height: 120 } }] } } });
        assert.equal(r.isError, false, JSON.stringify(r.content));
        assert.match(r.content[0].text, /^Applied to dock\.canvas/);
        edits.push(`quit note ${i}`);
      }
      await app.terminate();
      const saved = JSON.parse(fs.readFileSync(boardFile, 'utf8')).nodes.map((n) => n.text);
      for (const text of edits) assert.ok(saved.includes(text), `${text} is missing from ${JSON.stringify(saved)}`);
    } finally {
      await client?.close().catch(() => {});
      await app.stop();
    }
  });
});

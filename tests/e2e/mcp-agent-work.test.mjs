// An agent at work in the real window, as a new agent meets kivo: the official MCP SDK
// client on `kivo mcp`, a fresh home where the user has only turned on "Allow agents outside
// kivo" in Settings (a real click), nothing else written before the start; the agent opens the
// test's repository itself with `project_open`. What the agent's
// layout actions do is checked in the real view; its notification at a notification server on
// the test's private session bus; its terminal commands in a real shell; its board edit on disk.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { kivoLink } from './lib/agents.mjs';
import { catalogueOf } from './lib/mcp.mjs';
import { buildDir, findFiles, freshHome, gitIn, readJson, sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';

const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');

// A small git repository of the test's own, with a board.
function makeRepo(h) {
  const dir = path.join(h.dir, 'atlas');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'README.md'), '# atlas\n\nThe quokka notes live here.\n');
  fs.mkdirSync(path.join(dir, 'src'));
  fs.writeFileSync(path.join(dir, 'src', 'main.js'), 'export const animal = "quokka";\n');
  fs.writeFileSync(path.join(dir, 'plan.canvas'), JSON.stringify({
    nodes: [{ id: 'n1', type: 'text', text: 'Start here', x: 0, y: 0, width: 240, height: 120 }], edges: [],
  }, null, 2));
  const git = gitIn(dir, h.home);
  git('init', '-q', '-b', 'main');
  git('-c', 'user.name=Test', '-c', 'user.email=t@example.com', 'add', '.');
  git('-c', 'user.name=Test', '-c', 'user.email=t@example.com', 'commit', '-qm', 'start');
  return fs.realpathSync(dir);
}

// The test's notification server: every notification it was asked to show, as {summary, body, app}.
async function notificationServer() {
  const proc = spawn(path.join(buildDir, 'kivo-notify-server'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  await waitFor(() => out.startsWith('ready\n') || out.startsWith('error'), { timeoutMs: 10_000, what: 'the notification server' });
  if (!out.startsWith('ready')) throw new Error(out);
  return { shown: () => out.split('\n').slice(1).filter(Boolean).map((l) => JSON.parse(l)), stop: () => proc.kill() };
}

describe('an agent at work through kivo mcp', { timeout: 300_000 }, () => {
  let wm;
  let monitor;
  let app;
  let client;
  let repo;
  let h;

  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const call = async (name, args = {}) => {
    const at = Date.now();
    if (process.env.KIVO_E2E_TRACE) console.error(`> ${name} ${JSON.stringify(args).slice(0, 120)}`);
    const r = await client.callTool({ name, arguments: args });
    if (process.env.KIVO_E2E_TRACE) console.error(`< ${name} ${Date.now() - at} ms`);
    return r;
  };
  const run = (action, args) => call('kivo_run', args === undefined ? { action } : { action, args });
  const ok = async (action, args) => {
    const r = await run(action, args);
    assert.equal(r.isError, false, `${action}: ${textOf(r)}`);
    try {
      return JSON.parse(textOf(r));
    } catch {
      return textOf(r);
    }
  };
  const bodies = () => js('return [...document.querySelectorAll("[data-app-body]")].filter((e) => e.getBoundingClientRect().width > 0).map((e) => e.dataset.appBody)');
  const shot = (name) => {
    if (process.env.KIVO_E2E_SHOTS) execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, name)]);
  };

  before(async () => {
    wm = await startWindowManager();
    monitor = await notificationServer();
    h = freshHome();
    repo = makeRepo(h);
    app = await startApp({ home: h, env: { KIVO_HEADLESS: '0', SHELL: '/bin/bash' } });
    // The user allows agents outside kivo: Settings › Connect agents, a real click on the switch.
    await waitFor(() => js(`
      const stores = window.__KIVO_STORES__;
      stores.useUi.getState().setSettingsSection("agentControl");
      if (!document.querySelector("[data-settings-section=agentControl]")) stores.useStage.getState().openApp("settings");
      return document.querySelector("[data-settings-section=agentControl]") !== null;`), { what: 'the Connect agents page' });
    const allow = await waitFor(async () => {
      const els = await app.driver.findElements({ css: '[role=switch][aria-label="Allow agents outside kivo"]' });
      return els[0] && (await els[0].isEnabled()) ? els[0] : null;
    }, { what: 'the outside-agents switch' });
    await js('arguments[0].scrollIntoView({ block: "center" })', allow);
    await allow.click();
    await waitFor(async () => (await allow.getAttribute('aria-checked')) === 'true', { what: 'outside agents allowed' });
    await js('const s = window.__KIVO_STAGE__.getState(); for (const id of Object.keys(s.views)) s.closeView(id);');
    const clicked = Date.now();
    const env = { ...process.env, HOME: h.home };
    for (const k of ['KIVO_CONTROL_SOCKET', 'KIVO_CONTROL_TOKEN', 'KIVO_ROLE', 'KIVO_MCP_TOOLS', 'KIVO_CONTROL_DIR', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME']) delete env[k];
    client = new Client({ name: 'e2e-worker', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env, stderr: 'pipe' }));
    await waitFor(async () => {
      const s = (await call('kivo_status')).structuredContent;
      return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
    }, { what: 'the window attached' });
    // Nothing is open yet: the agent opens the repository itself.
    assert.equal((await call('kivo_status')).structuredContent.activeProject ?? null, null);
    // The user counts as busy for a moment after the click, and an agent's views would only be
    // offered meanwhile; the agent's start above has used up part of that moment.
    await sleep(Math.max(0, clicked + 3_500 - Date.now()));
    const opened = await call('project_open', { path: repo });
    assert.equal(opened.isError, false, textOf(opened));
    // The root is the path given and the name the folder's own: neither is said back.
    assert.equal(textOf(opened), 'OK');
    await waitFor(async () => ((await call('kivo_status')).structuredContent.activeProject === repo ? true : null),
      { what: 'the project active in the window' });
  });

  after(async () => {
    if (process.env.KIVO_E2E_SHOTS && app) fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS, 'agent-work-output.txt'), app.output());
    await client?.close().catch(() => {});
    monitor?.stop();
    await app?.stop();
    wm?.kill();
  });

  test('stage.open, stage.move to the panel and stage.close are seen in the window', async () => {
    const opened = await ok('stage.open', { app: 'git', where: 'right' });
    assert.equal(opened.app, 'git');
    await waitFor(async () => ((await bodies()).includes(opened.view) ? true : null), { timeoutMs: 10_000, what: 'the git view' });
    const inPanel = () => js('const e = document.querySelector(`[data-app-body="${arguments[0]}"]`); return !!e && !!e.closest("[data-app-panel]")', opened.view);
    assert.equal(await inPanel(), false);
    const moved = await ok('stage.move', { view: opened.view, to: 'panel' });
    assert.equal(moved.where, 'panel');
    await waitFor(async () => ((await inPanel()) ? true : null), { timeoutMs: 10_000, what: 'the git view in the panel' });
    shot('agent-stage-panel.png');
    const closed = await ok('stage.close', { view: opened.view });
    assert.equal(closed.closed, true);
    await waitFor(async () => (!(await bodies()).includes(opened.view) ? true : null), { timeoutMs: 10_000, what: 'the git view gone' });
    const refused = await run('stage.move', { view: opened.view, to: 'panel' });
    assert.equal(refused.isError, true);
    assert.match(refused.structuredContent.error.message, /no view .* in this window; see `stage.views`/);
    // view.split puts a new view beside one, without the picker the keys open for the user.
    const files = await ok('stage.open', { app: 'files', where: 'right' });
    await waitFor(async () => ((await bodies()).includes(files.view) ? true : null), { timeoutMs: 10_000, what: 'the files view' });
    const split = await ok('view.split', { view: files.view, app: 'terminal' });
    assert.equal(split.app, 'terminal');
    assert.equal(split.where, 'stage');
    await waitFor(async () => ((await bodies()).includes(split.view) ? true : null), { timeoutMs: 10_000, what: 'the split terminal view' });
    const order = await js(`const r = (id) => document.querySelector('[data-app-body="' + id + '"]').getBoundingClientRect().left; return r(arguments[1]) > r(arguments[0]);`, files.view, split.view);
    assert.equal(order, true, 'the new view is to the right');
    await ok('stage.close', { view: split.view });
    await ok('stage.close', { view: files.view });
  });

  test('window.new, window.focus and window.close act on real windows', async () => {
    const labels = async () => (await ok('app.windows')).map((w) => w.label);
    const before = await labels();
    const made = await ok('window.new');
    assert.equal(typeof made.window, 'string');
    // The answer comes once the new window takes agent calls: it is listed at once.
    assert.ok((await labels()).includes(made.window), 'the new window listed');
    const here = before[0];
    const focused = await ok('window.focus', { label: here });
    assert.deepEqual(focused, { window: here, focused: true });
    await waitFor(async () => ((await ok('app.windows')).find((w) => w.label === here)?.focused ? true : null),
      { timeoutMs: 10_000, what: 'the first window focused again' });
    const wrong = await run('window.focus', { label: 'no-such-window' });
    assert.equal(wrong.structuredContent.error.code, -32602);
    const closing = await ok('window.close', { label: made.window });
    assert.equal(closing.closing, true);
    await waitFor(async () => (!(await labels()).includes(made.window) ? true : null), { timeoutMs: 20_000, what: 'the new window gone' });
    // window.open puts a project folder in a window of its own.
    const opened = await ok('window.open', { path: repo });
    assert.equal(opened.root, repo);
    assert.ok((await labels()).includes(opened.window), 'the project window listed');
    await ok('window.close', { label: opened.window });
    await waitFor(async () => (!(await labels()).includes(opened.window) ? true : null), { timeoutMs: 20_000, what: 'the project window gone' });
    const relative = await run('window.open', { path: 'atlas' });
    assert.equal(relative.structuredContent.error.code, -32602);
  });

  test('canvas.mode turns the free layout on in the window and canvas.zoom zooms it', async () => {
    await ok('stage.open', { app: 'files' });
    const on = await ok('canvas.mode', { on: true });
    assert.equal(on.on, true);
    await waitFor(() => js('return document.querySelector("[data-stage-mode]")?.dataset.stageMode === "canvas"'), { timeoutMs: 10_000, what: 'the free layout' });
    const zoomed = await ok('canvas.zoom', { percent: 50 });
    assert.equal(zoomed.zoom, 0.5);
    await waitFor(async () => ((await ok('canvas.state')).zoom === 0.5 ? true : null), { timeoutMs: 10_000, what: 'the zoom applied' });
    // The free layout's own zoom control shows it.
    await waitFor(() => js('return [...document.querySelectorAll("button, span, div")].some((e) => e.children.length === 0 && e.textContent.trim() === "50%")'),
      { timeoutMs: 10_000, what: 'the zoom control at 50%' });
    shot('agent-free-layout.png');
    const off = await ok('canvas.mode', { on: false });
    assert.equal(off.on, false);
    await waitFor(() => js('return document.querySelector("[data-stage-mode]")?.dataset.stageMode !== "canvas"'), { timeoutMs: 10_000, what: 'the tiled stage' });
    const unavailable = await run('canvas.zoom', { percent: 80 });
    assert.equal(unavailable.structuredContent.error.code, -32006);
  });

  test('the other stage and free layout actions move what the window shows', async () => {
    const rect = (id) => js('const e = document.querySelector(`[data-app-body="${arguments[0]}"]`); if (!e) return null; const r = e.getBoundingClientRect(); return { x: r.left, w: r.width, h: r.height };', id);
    // The boards view and two more on the stage (the last boards view stays: closing it is refused).
    for (const v of await ok('stage.views', { where: 'stage' })) await ok('stage.close', { view: v.id });
    const a = await ok('stage.open', { app: 'files', where: 'right' });
    const b = await ok('view.split', { view: a.view, app: 'terminal' });
    await waitFor(async () => ((await rect(b.view))?.w > 0 ? true : null), { timeoutMs: 10_000, what: 'two views side by side' });
    // Maximize and back.
    assert.equal((await ok('stage.maximize', { view: b.view })).maximized, true);
    await waitFor(async () => (!(await rect(a.view)) || (await rect(a.view)).w === 0 ? true : null), { timeoutMs: 10_000, what: 'only the maximized view' });
    assert.equal((await ok('stage.maximize', { view: b.view, on: false })).maximized, false);
    await waitFor(async () => ((await rect(a.view))?.w > 0 ? true : null), { timeoutMs: 10_000, what: 'both views again' });
    // Resize against the neighbour: the wide boards view gives up about what was asked.
    const boards = (await ok('stage.views', { where: 'stage' })).find((v) => v.app === 'boards');
    assert.ok(boards, 'the boards view stays on the stage');
    const before = (await rect(boards.id)).w;
    await ok('stage.resize', { view: boards.id, delta: -120 });
    await waitFor(async () => (Math.abs(before - (await rect(boards.id)).w - 120) < 20 ? true : null), { timeoutMs: 10_000, what: `the boards view 120 px narrower than ${before}` })
      .catch(async (e) => { throw new Error(`${e.message}: now ${JSON.stringify(await rect(boards.id))}`); });
    // Hide, then bring back by focusing it.
    assert.equal((await ok('stage.hide', { view: b.view })).where, 'hidden');
    await waitFor(async () => (!(await rect(b.view)) || (await rect(b.view)).w === 0 ? true : null), { timeoutMs: 10_000, what: 'the hidden view gone from sight' });
    const back = await ok('stage.move', { view: b.view, to: 'stage', beside: a.view, side: 'left' });
    assert.equal(back.where, 'stage');
    await waitFor(async () => { const ra = await rect(a.view); const rb = await rect(b.view); return ra && rb && rb.w > 0 && rb.x < ra.x ? true : null; },
      { timeoutMs: 10_000, what: 'the terminal view back, left of the files view' });
    assert.equal((await ok('stage.focus', { view: a.view })).focused, true);
    // Scroll mode and a scroll.
    assert.equal((await ok('stage.setMode', { mode: 'scroll' })).mode, 'scroll');
    await waitFor(() => js('return document.querySelector("[data-stage-mode]")?.dataset.stageMode === "scroll"'), { timeoutMs: 10_000, what: 'the scrolling stage' });
    const scrolled = await ok('stage.scroll', { x: 0, y: 0 });
    assert.deepEqual(scrolled.scroll, { x: 0, y: 0 });
    assert.equal((await ok('stage.setMode', { mode: 'fit' })).mode, 'fit');
    assert.equal((await run('stage.scroll', { dx: 10 })).structuredContent.error.code, -32006);
    // On the free layout a view moves and the camera goes to it.
    await ok('canvas.mode', { on: true });
    const placed = await ok('canvas.moveView', { view: a.view, x: 2000, y: 1500, w: 700, h: 500 });
    assert.deepEqual(placed.rect, { x: 2000, y: 1500, w: 700, h: 500 });
    const state = await ok('canvas.state');
    assert.deepEqual(state.views.find((v) => v.view === a.view).rect, { x: 2000, y: 1500, w: 700, h: 500 });
    await ok('canvas.zoomToView', { view: a.view });
    await waitFor(async () => {
      const r = await rect(a.view);
      const size = await js('return [window.innerWidth, window.innerHeight]');
      return r && r.x >= 0 && r.x + r.w <= size[0] ? true : null;
    }, { timeoutMs: 10_000, what: 'the moved view in sight' });
    const ungroup = await run('canvas.ungroup', { group: 'no-such-group' });
    assert.equal(ungroup.structuredContent.error.code, -32602);
    await ok('canvas.mode', { on: false });
    await ok('stage.close', { view: b.view });
    await ok('stage.close', { view: a.view });
  });

  test('settings.get and settings.set change what an agent may change and refuse the rest', async () => {
    assert.deepEqual(await ok('settings.get', { key: 'snapToGrid' }), { key: 'snapToGrid', value: true, agentMayChange: true });
    const set = await ok('settings.set', { key: 'snapToGrid', value: false });
    assert.deepEqual(set, { key: 'snapToGrid', value: false, was: true });
    assert.equal(await js('return window.__KIVO_STORES__.useSettings?.getState().settings.snapToGrid ?? null'), false);
    // The settings file's folder is the platform's config folder for the application's id.
    await waitFor(() => findFiles(h.dir, 'settings.json').some((f) => readJson(f)?.snapToGrid === false),
      { timeoutMs: 10_000, what: 'the setting saved' });
    const refused = await run('settings.set', { key: 'pullsAllowMerge', value: true });
    assert.equal(refused.isError, true);
    assert.equal(refused.structuredContent.error.code, -32003);
    assert.match(refused.structuredContent.error.message, /^`pullsAllowMerge` is a setting only the user changes/);
    const bad = await run('settings.set', { key: 'theme', value: 'purple' });
    assert.equal(bad.structuredContent.error.code, -32602);
  });

  test('app.notify reaches the notification service on the session bus', async () => {
    const answer = await ok('app.notify', { title: 'Agent finished', body: 'The quokka build is done.' });
    assert.equal(answer.shown, true);
    const seen = await waitFor(() => monitor.shown().find((n) => n.summary === 'Agent finished'), { timeoutMs: 15_000, what: 'the notification shown' });
    assert.equal(seen.body, 'The quokka build is done.');
    const empty = await run('app.notify', { title: '   ' });
    assert.equal(empty.structuredContent.error.code, -32602);
  });

  test('app.screenshot answers what the window capture answers on this platform; app.shortcuts lists the keys', async () => {
    const r = await call('app_screenshot');
    const image = r.content.find((c) => c.type === 'image');
    if (image) {
      assert.equal(image.mimeType, 'image/png');
      assert.equal(Buffer.from(image.data, 'base64').subarray(1, 4).toString(), 'PNG');
    } else {
      // The window capture is not offered here: the agent is told so, as a failure, never an empty picture.
      assert.equal(r.isError, true);
      assert.equal(r.structuredContent.error.message, 'kivo UI screenshots are not available on Linux in this version');
      // Its description says so before the agent calls it, and points to what reads the window instead.
      const { tools } = await client.listTools();
      assert.match(tools.find((t) => t.name === 'app_screenshot').description, /: not available on Linux in this version of kivo .*state\.snapshot/);
    }
    const shortcuts = await ok('app.shortcuts');
    assert.ok(shortcuts.shortcuts.some((k) => k.id === 'view.split'), JSON.stringify(shortcuts).slice(0, 300));
  });

  test('board.library, then board.edit with add_from_library puts the template card on the board', async () => {
    const library = await ok('board.library');
    assert.ok(library.cards.some((c) => c.template === 'todo'), JSON.stringify(library));
    assert.ok(library.boards.some((b) => b.template === 'kanban'));
    await ok('board.open', { board: 'plan.canvas' });
    await waitFor(async () => ((await ok('board.state', { board: 'plan.canvas' })).status === 'ready' ? true : null), { what: 'the board loaded' });
    const edit = await run('board.edit', { board: 'plan.canvas', summary: 'Add a checklist', ops: [{ op: 'add_from_library', kind: 'card', template: 'todo' }] });
    assert.equal(edit.isError, false, textOf(edit));
    assert.match(textOf(edit), /Applied to plan\.canvas: Add a checklist/);
    const read = textOf(await call('board_read', { board: 'plan.canvas' }));
    assert.match(read, /### Checklist/);
    await waitFor(() => fs.readFileSync(path.join(repo, 'plan.canvas'), 'utf8').includes('### Checklist'), { timeoutMs: 10_000, what: 'the card on disk' });
    // A template that does not exist applies nothing.
    const wrong = await run('board.edit', { board: 'plan.canvas', summary: 'x', ops: [{ op: 'add_node', node: { type: 'text', text: 'ok' } }, { op: 'add_from_library', kind: 'card', template: 'nope' }] });
    assert.equal(wrong.structuredContent.error.code, -32602);
    assert.match(wrong.structuredContent.error.message, /^Nothing applied to plan\.canvas: 1 invalid op\.\nop 2: no card template "nope"/);
    // The board in focus has a camera and a selection of its own.
    const state = await ok('board.state');
    assert.equal(state.board, 'plan.canvas');
    assert.equal(typeof state.camera.zoomPercent, 'number');
    const cam = await ok('board.camera', { zoom: 0.5 });
    assert.equal(cam.camera.zoomPercent, 50);
    const sel = await ok('board.select', { ids: ['n1'] });
    assert.deepEqual(sel.selection, { nodes: ['n1'], edges: [] });
    // Another view beside it takes the focus: the board is still on screen, and its camera moves.
    await ok('stage.open', { app: 'git', where: 'right' });
    await waitFor(() => app.driver.executeScript('const s = window.__KIVO_STAGE__.getState(); return s.views[s.focused]?.app === "git"'),
      { what: 'the git view in focus' });
    const moved = await ok('board.camera', { zoom: 0.75 });
    assert.equal(moved.camera.zoomPercent, 75);
  });

  test('a board change that made a file from the Library is taken back from the Activity panel', async () => {
    const board = path.join(repo, 'plan.canvas');
    const spec = path.join(repo, 'docs', 'quokka-spec.md');
    // A prototype on the shared tokens brings prototypes/tokens.css with it the first time.
    const screen = path.join(repo, 'prototypes', 'burrow.html');
    const tokens = path.join(repo, 'prototypes', 'tokens.css');
    const before = fs.readFileSync(board, 'utf8');
    const edit = await run('board.edit', { board: 'plan.canvas', summary: 'Add the quokka spec', ops: [
      { op: 'add_from_library', kind: 'file', template: 'doc', name: 'Quokka spec' },
      { op: 'add_from_library', kind: 'file', template: 'proto-system', name: 'Burrow' },
    ] });
    assert.equal(edit.isError, false, textOf(edit));
    assert.match(textOf(edit), /Created docs\/quokka-spec\.md\nCreated prototypes\/tokens\.css\nCreated prototypes\/burrow\.html/);
    assert.match(fs.readFileSync(spec, 'utf8'), /^# Quokka spec/);
    assert.match(fs.readFileSync(screen, 'utf8'), /href="tokens\.css"/);
    assert.match(fs.readFileSync(tokens, 'utf8'), /--color-accent/);
    await waitFor(() => fs.readFileSync(board, 'utf8').includes('docs/quokka-spec.md'), { timeoutMs: 10_000, what: 'the file card on disk' });
    // The user takes it back: a real click on the entry's Undo.
    await ok('stage.open', { app: 'activity', where: 'panel' });
    const undo = await waitFor(async () => {
      for (const row of await app.driver.findElements({ css: '[data-testid=activity] .kivo-activity-row' })) {
        // The entry tells what the edit did: two cards added, nothing changed or removed.
        if (!(await row.getText()).includes('+2 ~0 \u22120')) continue;
        const button = await row.findElements({ xpath: './/button[text()="Undo"]' });
        if (button[0]) return button[0];
      }
      return null;
    }, { timeoutMs: 10_000, what: 'the Undo of the board change in the Activity panel' });
    shot('agent-board-undo.png');
    await undo.click();
    await waitFor(() => ![spec, screen, tokens].some((f) => fs.existsSync(f)), { timeoutMs: 10_000, what: 'the made files in the Trash' });
    await waitFor(() => !fs.readFileSync(board, 'utf8').includes('quokka-spec'), { timeoutMs: 10_000, what: 'the board as it was' });
    assert.deepEqual(JSON.parse(fs.readFileSync(board, 'utf8')).nodes.map((n) => n.id), JSON.parse(before).nodes.map((n) => n.id));
    await waitFor(async () => ((await js('return [...document.querySelectorAll("[data-testid=activity] .kivo-activity-row")].some((r) => r.textContent.includes("undo: restore plan.canvas and remove docs/quokka-spec.md, prototypes/tokens.css, prototypes/burrow.html"))')) ? true : null),
      { timeoutMs: 5_000, what: 'the undo entry' });
  });

  test('files.search through the board tools finds a word in a file and a file by its name', async () => {
    const word = await call('files_search', { query: 'quokka' });
    assert.equal(word.isError, false, textOf(word));
    assert.match(textOf(word), /README\.md[\s\S]*The quokka notes live here\./);
    assert.match(textOf(word), /src\/main\.js/);
    const name = textOf(await call('files_search', { query: 'main.j' }));
    assert.match(name, /src\/main\.js {2}\(name\)/);
    assert.equal(textOf(await call('files_search', { query: 'zebra-not-here' })), 'No matches for "zebra-not-here".');
  });

  let runTerminal;

  test('terminal.run answers the command\'s own exit code', async () => {
    const cases = [['false', 1], ['ls', 0], ['ls /nonexistent', 2], ["sh -c 'exit 3'", 3]];
    for (const [command, code] of cases) {
      const r = await call('terminal_run', { command, ...(runTerminal ? { id: runTerminal } : {}) });
      assert.equal(r.isError, false, textOf(r));
      const answer = JSON.parse(textOf(r));
      // The terminal's id comes with a new terminal, not to a caller that named it.
      assert.equal(typeof answer.id, runTerminal ? 'undefined' : 'string', textOf(r));
      runTerminal ??= answer.id;
      assert.equal(answer.exitCode, code, `${command}: ${textOf(r)}`);
      // A finished command answers no `timedOut`, `status` or `cursor`: only a running one needs them.
      assert.equal(answer.timedOut, undefined, command);
      assert.equal(answer.cursor, undefined, command);
    }
    // A command that ends the shell reports through the shell's own exit.
    const ended = JSON.parse(textOf(await call('terminal_run', { command: 'exit 4' })));
    assert.equal(ended.exitCode, 4, JSON.stringify(ended));
    assert.equal(ended.shellExited, true);
    const listed = JSON.parse(textOf(await call('terminal_run', { command: 'ls', id: runTerminal })));
    assert.match(listed.text, /README\.md/);
    assert.doesNotMatch(listed.text, /133;D/);
    // The answer is the command's output alone: not the typed line above it nor the prompt after it.
    const echoed = JSON.parse(textOf(await call('terminal_run', { command: 'echo "$((6 * 7))"', id: runTerminal })));
    assert.equal(echoed.text, '42');
    const silent = JSON.parse(textOf(await call('terminal_run', { command: 'true', id: runTerminal })));
    // No output, no `text`.
    assert.deepEqual(silent, { exitCode: 0 });
    // A command still running at the deadline says so, with what an agent goes on from.
    const slow = JSON.parse(textOf(await call('terminal_run', { command: 'sleep 3', timeoutMs: 400 })));
    assert.equal(slow.exitCode, null, JSON.stringify(slow));
    assert.equal(slow.timedOut, true);
    assert.equal(typeof slow.cursor, 'number');
    assert.equal(typeof slow.status, 'string');
    assert.equal((await call('terminal_close', { id: slow.id })).isError, false);
  });

  test('an answer cut to fit says what it kept and dropped', async () => {
    const r = JSON.parse(textOf(await call('terminal_run', { command: 'seq 1 20000', id: runTerminal, timeoutMs: 60_000 })));
    assert.equal(r.exitCode, 0);
    assert.equal(r.truncated, true);
    assert.ok(r.lines.dropped > 19_000, JSON.stringify(r.lines));
    assert.ok(r.lines.kept > 100 && r.lines.kept <= 400, JSON.stringify(r.lines));
    assert.ok(r.text.length <= 16_000, String(r.text.length));
    assert.match(r.text, /^20000$/m);
  });

  test('kivo_status lists the open terminal and the board in focus', async () => {
    const s = (await call('kivo_status')).structuredContent;
    assert.equal(s.activeProject, repo);
    assert.ok(Array.isArray(s.terminals), JSON.stringify(s));
    const t = s.terminals.find((x) => x.id === runTerminal);
    assert.ok(t, JSON.stringify(s.terminals));
    assert.equal(t.root, repo);
    assert.equal(typeof t.state, 'string');
    assert.deepEqual(s.activeBoard, { root: repo, board: 'plan.canvas', selected: 1 });
    assert.ok(s.projects.some((p) => p.root === repo && p.active === true), JSON.stringify(s.projects));
  });

  test('a catastrophic pattern answers within its timeoutMs while the window answers meanwhile', async () => {
    // The prompt is set to one without a "b": the folder in the default one is random.
    const created = JSON.parse(textOf(await call('terminal_create', { command: "PS1='$ '; printf 'a%.0s' $(seq 1 3000); echo" })));
    // The wait looks from the first row of the line on: the prompt above it may hold a "b".
    const since = await waitFor(async () => {
      const read = JSON.parse(textOf(await call('terminal_read', { id: created.id, lines: 200 })));
      if (!/a{3000}/.test(read.text.replace(/\n/g, ''))) return null;
      return read.from + read.text.split('\n').findIndex((row) => /^a+$/.test(row));
    }, { timeoutMs: 20_000, what: 'the long line' });
    const started = Date.now();
    const wait = call('terminal_wait', { id: created.id, pattern: '(.*.*.*.*.*.*.*.*.*.*.*.*)*b', since, timeoutMs: 1000 });
    // The snapshots are to come while the pattern is being matched, which shows nowhere: the
    // test gives the wait a moment to start.
    await sleep(200);
    // The window answers while the pattern is matched: three snapshots during the wait, the
    // quickest well under 100 ms and none held until the wait ends (a busy machine may slow one).
    const snapMs = [];
    for (let i = 0; i < 3; i++) {
      const snapStart = Date.now();
      const snap = await run('state.snapshot');
      snapMs.push(Date.now() - snapStart);
      assert.equal(snap.isError, false, textOf(snap));
    }
    const answer = await wait;
    const waited = Date.now() - started;
    assert.equal(answer.isError, false, textOf(answer));
    const w = JSON.parse(textOf(answer));
    assert.equal(w.matched, false);
    assert.equal(w.timedOut, true);
    assert.ok(waited < 2_500, `terminal.wait took ${waited} ms`);
    assert.ok(Math.min(...snapMs) < 100, `state.snapshot took ${snapMs.join(', ')} ms meanwhile`);
    assert.ok(Math.max(...snapMs) < 600, `state.snapshot took ${snapMs.join(', ')} ms meanwhile`);
    // A pattern the engine cannot read is refused at once.
    const bad = await call('terminal_wait', { id: created.id, pattern: '(', timeoutMs: 1000 });
    assert.equal(bad.isError, true);
    assert.equal(bad.structuredContent.error.code, -32602);
    // A pattern that is there matches.
    const found = JSON.parse(textOf(await call('terminal_wait', { id: created.id, pattern: '^a{60}', since: 0, timeoutMs: 5000 })));
    assert.equal(found.matched, true);
  });

  test('activity.list without a limit answers the newest 50 entries, whatever their length', async () => {
    const page = JSON.parse(textOf(await run('activity.list')));
    const all = JSON.parse(textOf(await run('activity.list', { limit: 2000 })));
    // The calls above left a log far longer than a few thousand characters.
    assert.ok(JSON.stringify(all).length > 10_000, `the log is ${JSON.stringify(all).length} characters`);
    assert.deepEqual(Object.keys(page), ['entries', 'paused']);
    assert.deepEqual(page.entries.map((e) => e.id), all.entries.slice(-50).map((e) => e.id));
  });

  test('no action of these areas is a stand-in, and help names only actions that run', async () => {
    const listing = [];
    for (const prefix of ['stage.', 'view.', 'canvas.', 'window.', 'app.', 'state.', 'help.', 'settings.', 'pref.', 'board.', 'terminal.', 'ai.']) {
      listing.push(...catalogueOf(textOf(await call('kivo_actions', { prefix }))));
    }
    const standIns = listing.filter((a) => typeof a.needs === 'string' && a.needs.startsWith('a kivo that offers'));
    assert.deepEqual(standIns.map((a) => a.id), []);
    const all = [];
    for (const prefix of 'abcdefghijklmnopqrstuvwxyz') all.push(...catalogueOf(textOf(await call('kivo_actions', { prefix }))));
    const byId = new Map(all.map((a) => [a.id, a]));
    const map = textOf(await call('kivo_actions'));
    assert.doesNotMatch(map, /Start with \./);
    assert.match(map, /\(`terminals`, \d+ actions\): .*\n {2}Start with `terminal\.list`, `terminal\.run`, `terminal\.read`\./);
    for (const line of map.split('\n').filter((l) => l.trim().startsWith('Start with'))) {
      for (const [, id] of line.matchAll(/`([a-z][a-zA-Z0-9]*\.[a-zA-Z0-9.]+)`/g)) {
        const a = byId.get(id);
        assert.ok(a, `${id} listed`);
        assert.ok(!(a.needs ?? '').startsWith('a kivo that offers'), `${id} is named in help but does not run`);
      }
    }
    for (const id of ['stage.open', 'board.open', 'app.notify', 'app.screenshot', 'state.snapshot']) assert.equal(byId.get(id).tool, true, id);
    for (const id of ['stage.move', 'canvas.mode', 'settings.set']) assert.equal(byId.get(id).params.additionalProperties, false, id);
  });

  test('the fix-failing-terminal prompt\'s steps, and the board reader the summarize-board prompt names', async () => {
    const steps = (first) => [
      'Fix what failed in a kivo terminal.',
      '',
      `1. ${first}`,
      '2. Read its output: `terminal_read {id, lines: 200}` (a full-screen program: `scope: "screen"`).',
      '3. Find the cause (read the code, configs, logs) and fix it.',
      '4. Run the command again with `terminal_run {command, cwd}` (exit code and output), or for a long-running server type into its terminal with `terminal_send {id, text: "<command>\\n"}` and follow it with `terminal_wait {id, since: <cursor>, until: "output", pattern}`.',
      '',
      'Report the cause, the fix and the result of the new run.',
    ].join('\n');
    const fix = async (args) => (await client.getPrompt({ name: 'fix-failing-terminal', arguments: args })).messages[0].content.text;
    assert.equal(await fix({}), steps('Find it: `terminal_status` lists the terminals that need a look (`needsLook`: errors first); `terminal_list` shows every terminal with its state and program.'));
    assert.equal(await fix({ terminal: 'pty-7' }), steps('The terminal is pty-7.'));
    const board = (await client.getPrompt({ name: 'summarize-board', arguments: {} })).messages[0].content.text;
    assert.match(board, /board\.state/);
    // board.state, which that prompt sends the agent to, runs.
    await ok('board.state', { board: 'plan.canvas' });
  });

  test('a board the agent creates takes an edit at once and is shown in the boards view', async () => {
    // The view starts reading the new board after the answer: the edit that follows waits for that read.
    const made = await ok('board.create', { path: 'map.canvas' });
    // The board is the path given; the project, left to the window, is said.
    assert.deepEqual(made, { root: repo });
    const edit = await ok('board.edit', { board: 'map.canvas', summary: 'Map it', ops: [{ op: 'add_node', node: { id: 'm1', type: 'text', text: 'Mapped', x: 120, y: 0, width: 200, height: 60 } }] });
    assert.match(String(edit), /^Applied to map\.canvas: Map it/);
    await waitFor(() => {
      try {
        return JSON.parse(fs.readFileSync(path.join(repo, 'map.canvas'), 'utf8')).nodes.some((n) => n.text === 'Mapped');
      } catch {
        return false;
      }
    }, { timeoutMs: 10_000, what: 'the edited board on disk' });
    await waitFor(() => js('return [...document.querySelectorAll("[data-app-body=boards]")].some((e) => e.textContent.includes("Mapped"))'), { timeoutMs: 10_000, what: 'the new board in the boards view' });
    shot('agent-new-board.png');
  });

  test('a board the agent just created is known to the board actions at once and is not made twice', async () => {
    // The answer leaves once the file is on disk, before the tree has listed it.
    const made = await ok('board.create', { path: 'quick.canvas' });
    assert.deepEqual(made, { root: repo });
    const listed = await ok('board.list', {});
    assert.ok(listed.boards.includes('quick.canvas'), JSON.stringify(listed));
    const again = await run('board.create', { path: 'quick.canvas' });
    assert.equal(again.isError, true, textOf(again));
    assert.match(textOf(again), /quick\.canvas already exists/);
    assert.equal(JSON.parse(fs.readFileSync(path.join(repo, 'quick.canvas'), 'utf8')).nodes.length, 0);
  });

  test('a board the agent creates is removed again from the Activity panel', async () => {
    await ok('stage.open', { app: 'activity', where: 'panel' });
    const made = await ok('board.create', { path: 'ideas.canvas' });
    assert.deepEqual(made, { root: repo });
    assert.ok(fs.existsSync(path.join(repo, 'ideas.canvas')));
    const remove = await waitFor(async () => {
      for (const row of await app.driver.findElements({ css: '[data-testid=activity] .kivo-activity-row' })) {
        if (!(await row.getText()).includes('create the board ideas.canvas')) continue;
        const button = await row.findElements({ xpath: './/button[text()="Undo"]' });
        if (button[0]) return button[0];
      }
      return null;
    }, { timeoutMs: 10_000, what: 'the Undo of the new board' });
    await remove.click();
    await waitFor(() => !fs.existsSync(path.join(repo, 'ideas.canvas')), { timeoutMs: 10_000, what: 'the new board removed' });
  });

  // Last: it leaves another project active.
  test('a command run right after project_open runs in the new project, which still gets its tab and becomes active', async () => {
    const dir = path.join(h.dir, 'beta');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'notes.md'), 'beta\n');
    const root = fs.realpathSync(dir);
    // The click of the case before counts as the user's for a moment: until then the opening
    // would only be offered.
    await sleep(3_500);
    const opened = await call('project_open', { path: root });
    assert.equal(opened.isError, false, textOf(opened));
    assert.equal(textOf(opened), 'OK');
    // At once, as a quick agent goes on: the terminal starts in the project just opened.
    const ran = await call('terminal_run', { root, command: 'pwd; ls' });
    assert.equal(ran.isError, false, textOf(ran));
    const answer = JSON.parse(textOf(ran));
    assert.equal(answer.exitCode, 0, textOf(ran));
    assert.equal(answer.text, `${root}\nnotes.md`);
    // The project has its tab and is the active one, in the window and for the agent.
    const listed = await ok('project.list');
    assert.equal(listed.activeRoot, root, JSON.stringify(listed));
    assert.deepEqual(listed.projects.find((p) => p.root === root), { root, name: 'beta', active: true });
    assert.equal((await call('kivo_status')).structuredContent.activeProject, root);
    await waitFor(() => js('return [...document.querySelectorAll("[data-project-tab], [role=tab]")].some((t) => t.textContent.includes("beta"))'),
      { timeoutMs: 10_000, what: 'the new project\'s tab' });
    await call('terminal_close', { id: answer.id });
  });
  test('files.search answers its files in listing order, at most 40 and 3 lines each, however long each read takes', async () => {
    const dir = path.join(h.dir, 'gamma');
    fs.mkdirSync(path.join(dir, 'lib'), { recursive: true });
    fs.mkdirSync(path.join(dir, 'notes'), { recursive: true });
    // Big files early in the listing and small ones after: their reads end out of order.
    for (let i = 0; i < 60; i++) {
      const pad = i % 3 === 0 ? 'filler line without the word\n'.repeat(12_000) : '';
      const more = i % 5 === 0 ? 'WOMBATSUM again\nwombatsum once more\n' : '';
      fs.writeFileSync(path.join(dir, 'lib', `m${String(i).padStart(2, '0')}.js`), `${pad}// call wombatSum here\nconst x = ${i};\nwombatSum(x);\n${more}`);
    }
    // Past 500 text files a search says where it stopped.
    for (let i = 0; i < 450; i++) fs.writeFileSync(path.join(dir, 'notes', `n${String(i).padStart(3, '0')}.md`), `note ${i}\n`);
    const root = fs.realpathSync(dir);
    const opened = await call('project_open', { path: root });
    assert.equal(opened.isError, false, textOf(opened));
    const order = (await ok('files.list', { root })).split('\n').filter((p) => p.endsWith('.js'));
    assert.equal(order.length, 60);
    const entry = (p) => {
      const hits = fs.readFileSync(path.join(root, p), 'utf8').split('\n').flatMap((line, at) => (line.toLowerCase().includes('wombatsum') ? [`  ${at + 1}: ${line.trim()}`] : []));
      return [p, ...hits.slice(0, 3)].join('\n');
    };
    assert.equal(await ok('files.search', { root, query: 'WombatSum' }), order.slice(0, 40).map(entry).join('\n'));
    assert.equal(await ok('files.search', { root, query: 'no-such-word' }),
      'Searched 500 of 510 text files; results may be incomplete. Narrow with kind, or use rg in a terminal.');
    assert.equal(await ok('files.search', { root, query: 'no-such-word', kind: 'code' }), 'No matches for "no-such-word".');
    assert.equal(await ok('files.search', { root, query: 'note 449', kind: 'markdown' }), 'notes/n449.md\n  1: note 449');
  });
  test('files.search matches any case in trimmed and cut lines, and never reads a secret store or a file that is not UTF-8 text', async () => {
    const dir = path.join(h.dir, 'delta');
    fs.mkdirSync(path.join(dir, 'src'), { recursive: true });
    fs.mkdirSync(path.join(dir, '.docker'), { recursive: true });
    const lines = [
      '\u00a0\u3000 Kayak one\u2003',
      'second line\r',
      '  \u212Aayak with a kelvin sign\r',
      `\tkayak ${'\u00e9'.repeat(300)} end`,
      '\u0130kayak',
      'KAYAK KAYAK on one line',
    ];
    fs.writeFileSync(path.join(dir, 'src', 'a.ts'), lines.join('\n'));
    fs.writeFileSync(path.join(dir, 'src', 'kayak-trip.md'), 'nothing to see\n');
    fs.writeFileSync(path.join(dir, 'src', 'menu.md'), 'Caf\u00e9 KAYAK\n');
    fs.writeFileSync(path.join(dir, 'src', 'latin.txt'), Buffer.from('Caf\xe9 KAYAK\n', 'latin1'));
    fs.writeFileSync(path.join(dir, 'src', 'wide.txt'), Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('kayak wide\n', 'utf16le')]));
    fs.writeFileSync(path.join(dir, 'src', 'blob.json'), Buffer.from('kayak\0\0\0'));
    fs.writeFileSync(path.join(dir, '.docker', 'config.json'), '{"auths": {"kayak": {"auth": "x"}}}\n');
    const root = fs.realpathSync(dir);
    const opened = await call('project_open', { path: root });
    assert.equal(opened.isError, false, textOf(opened));
    const listed = (await ok('files.list', { root })).split('\n');
    assert.ok(listed.includes('.docker/config.json'), listed.join(','));
    const firstHits = lines.flatMap((line, at) => (line.toLowerCase().includes('kayak') ? [`  ${at + 1}: ${line.trim().slice(0, 160)}`] : [])).slice(0, 3);
    assert.deepEqual(firstHits.map((l) => l.split(':')[0]), ['  1', '  3', '  4']);
    // Names first, then each file with its first lines, in listing order; the legacy-encoded
    // and the binary file read as nothing, the secret store is not read at all.
    const kayak = ['src/kayak-trip.md  (name)', 'src/a.ts', ...firstHits, 'src/menu.md', '  1: Caf\u00e9 KAYAK'].join('\n');
    assert.equal(await ok('files.search', { root, query: ' KaYaK ' }), kayak);
    // A query outside ASCII answers alike.
    assert.equal(await ok('files.search', { root, query: 'CAF\u00c9' }), 'src/menu.md\n  1: Caf\u00e9 KAYAK');
    assert.equal(await ok('files.search', { root, query: 'docker' }), 'No matches for "docker".');
    const empty = await call('files_search', { root, query: '   ' });
    assert.equal(empty.isError, true);
    assert.match(textOf(empty), /^Error \(invalid arguments\): query is required\b/);
  });
});

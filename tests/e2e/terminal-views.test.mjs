// Terminal views in the real window under a real window manager: a view whose project's
// terminals are all shown in other views offers them ("Show here too"); "Other windows" under
// the strip lists the terminals a second real window of the same workspace holds, asked of the
// back end every few seconds and whenever this window gains the focus; a row shows its window.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { freshHome, invokeOk, sleep, startApp, startWindowManager, waitFor, waitForWorkspace } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { windowOrigin } from './lib/pixels.mjs';
import { connectAgent } from './lib/rpc.mjs';

function makeProject() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-other-'));
  fs.mkdirSync(path.join(dir, 'server'));
  return fs.realpathSync(dir);
}

describe('terminal views and the terminals of other windows', { timeout: 180_000 }, () => {
  let wm;
  let app;
  let rpc;
  let project;
  let d;

  const js = (code, ...args) => d.executeScript(code, ...args);
  const jsAsync = (code, ...args) => d.executeAsyncScript(code, ...args);
  // The rows of "Other windows" in this window's terminal view: text and tooltip.
  const rows = () => js(`const box = document.querySelector("[data-testid=terminal-other-windows]");
    return box ? [...box.querySelectorAll("button")].map((b) => ({ text: b.textContent, title: b.title })) : [];`);
  const focused = async () => (await invokeOk(d, 'window_list')).find((w) => w.focused)?.label ?? null;
  const createIn2 = async (args) => {
    const created = await rpc.call('terminal.create', { root: project, ...args }, { window: '2' });
    assert.equal(created.error, undefined, JSON.stringify(created.error));
    return created.result.id;
  };

  before(async () => {
    wm = await startWindowManager();
    project = makeProject();
    // A visible run keeps its control files where a user's would be, under the fresh home.
    const home = freshHome();
    const controlDir = path.join(home.home, '.local', 'share', 'com.tarnwick.kivo', 'control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true }));
    app = await startApp({ home, env: { KIVO_HEADLESS: '0' } });
    d = app.driver;
    rpc = await connectAgent(controlDir);
    await waitFor(() => js('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-stage]") && typeof window.__KIVO_TERMINALS__ === "function"'),
      { what: 'the stage' });
    // The terminal views opened and added here would be dropped by a mount still to come.
    await waitForWorkspace(app);
    await jsAsync(`const [root, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ projects }) => projects.getState().open(root)).then(() => done(true), (e) => done(String(e)));`, project);
    await waitFor(() => js(`if (document.querySelector("[data-testid=terminal-view]")) return true;
      window.__KIVO_STAGE__.getState().openApp("terminal"); return false;`), { what: 'the terminal view' });
    // This window's own terminal runs; "Other windows" lists none while no other window has one.
    await waitFor(() => jsAsync(`const done = arguments[0];
      window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); done(s.order.some((id) => s.tabs[id].status === "running")); });`),
    { what: 'a running terminal here' });
    assert.deepEqual(await rows(), []);

  });

  after(async () => {
    rpc?.close();
    await app?.stop();
    wm?.kill();
    if (project) fs.rmSync(project, { recursive: true, force: true });
  });

  test('a view whose terminals all went to other views says so, and "Show here too" shows one here as well', async () => {
    const views = () => js('return Object.values(window.__KIVO_STAGE__.getState().views).filter((v) => v.app === "terminal").map((v) => v.id)');
    const [first] = await views();
    const tab = await js('return document.querySelector("[data-testid=terminal-view] [role=tab]").dataset.terminalId');
    const el = await d.findElement({ css: `[data-terminal-id="${tab}"]` });
    await d.actions({ async: true }).contextClick(el).perform();
    await d.findElement({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][starts-with(normalize-space(.),"Open in new view")]' }).click();
    const second = await waitFor(async () => (await views()).find((v) => v !== first), { what: 'the new view', timeoutMs: 5_000 });
    const offer = await waitFor(() => d.findElement({ css: '[data-testid=terminal-shown-elsewhere]' }), { what: 'the offer in the first view', timeoutMs: 5_000 });
    const text = await offer.getText();
    assert.match(text, new RegExp(`^Every terminal of ${path.basename(project)} is shown in another view`));
    assert.match(text, /Show here too/);
    // The terminal itself is live in the new view only.
    assert.equal(await js('return document.querySelectorAll("[data-testid=terminal-view] .xterm").length'), 1);
    if (process.env.KIVO_E2E_SHOTS) {
      await painted(app.driver, { what: 'the view shown elsewhere' });
      execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'terminal-shown-elsewhere.png')]);
    }
    await d.findElement({ xpath: '//*[@data-testid="terminal-shown-elsewhere"]//button[normalize-space(.)="Show here too"]' }).click();
    await waitFor(() => js('return !document.querySelector("[data-testid=terminal-shown-elsewhere]") && document.querySelectorAll("[data-testid=terminal-view] .xterm").length === 2'),
      { what: 'the terminal live in both views', timeoutMs: 5_000 });
    assert.equal(await js('return window.__KIVO_STAGE__.getState().views[arguments[0]].state.byRoot[arguments[1]]', first, project), tab);
    // Back to one view for what follows.
    await js('window.__KIVO_STAGE__.getState().closeView(arguments[0])', second);
    await waitFor(() => js('return document.querySelectorAll("[data-testid=terminal-view]").length === 1'), { what: 'one view again', timeoutMs: 5_000 });
  });

  test('a second window opens on the same workspace', async () => {
    const workspace = await js('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
    await invokeOk(d, 'window_new', { options: { label: '2', focus: false, init: { workspace } } });
    await waitFor(async () => (await invokeOk(d, 'ws_presence'))['2']?.shown === workspace, { what: 'window 2 on the same workspace' });
    await waitFor(async () => (await rpc.call('app.windows')).result?.some?.((w) => w.label === '2'), { what: 'window 2 to attach' });
  });

  test('a terminal of window 2 appears within the refresh, named after its folder, and leaves when it ends', async () => {
    const id = await waitFor(() => createIn2({ cwd: 'server' }).catch(() => null), { what: 'a terminal in window 2', timeoutMs: 20_000 });
    const listed = await waitFor(async () => { const r = await rows(); return r.length === 1 ? r : null; },
      { what: 'the row of window 2\'s terminal', timeoutMs: 8_000 });
    // No title of its own: the last segment of its folder names it. The window goes by its own
    // title (the project it shows), "Window 2" only while it has none.
    const title2 = (await invokeOk(d, 'window_list')).find((w) => w.label === '2').title;
    assert.deepEqual(listed, [{ text: 'server', title: `server — in ${title2 || 'Window 2'} (click to show that window)` }]);
    if (process.env.KIVO_E2E_SHOTS) {
      await painted(d, { what: 'the row of window 2' });
      fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS, 'terminal-other-windows.png'), Buffer.from(await d.takeScreenshot(), 'base64'));
    }
    const closed = await rpc.call('terminal.close', { id }, { window: '2' });
    assert.equal(closed.error, undefined, JSON.stringify(closed.error));
    await waitFor(async () => (await rows()).length === 0, { what: 'the row to leave', timeoutMs: 8_000 });
  });

  test('gaining the focus asks again at once; a click on a row shows its window', async () => {
    // Rounds far apart: only the focus can bring the list up to date now.
    await jsAsync(`const done = arguments[0];
      window.__KIVO_TERMINALS__().then(({ otherWindowsRefresh }) => { otherWindowsRefresh.ms = 3_600_000; done(true); });`);
    // The round already waiting runs once more with the old period: a timer of the page's with
    // nothing to show for it, so the test outwaits that period.
    await sleep(3_500);
    await invokeOk(d, 'window_focus', { label: '2' });
    await waitFor(async () => (await focused()) === '2', { what: 'window 2 to take the focus' });
    await createIn2({});
    // Nothing is asked while this window is in the background, and no event marks that: the
    // test rests a while before it looks.
    await sleep(1_500);
    assert.deepEqual(await rows(), [], 'nothing asks while this window is in the background');

    await invokeOk(d, 'window_focus', { label: 'main' });
    await waitFor(async () => (await focused()) === 'main', { what: 'this window to take the focus' });
    const listed = await waitFor(async () => { const r = await rows(); return r.length === 1 ? r : null; },
      { what: 'the row after the focus', timeoutMs: 3_000 });
    assert.equal(listed[0].text, path.basename(project));

    await d.findElement({ css: '[data-testid=terminal-other-windows] button' }).click();
    await waitFor(async () => (await focused()) === '2', { what: 'the click to show window 2' });
  });

  test('two views side by side on one project show one terminal each; with one terminal the less recently used view offers it', async () => {
    await invokeOk(d, 'window_focus', { label: 'main' });
    const terminals = () => jsAsync(`const [root, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); done(s.order.filter((id) => s.tabs[id].root === root && s.tabs[id].workspace === s.workspace)); });`, project);
    // The panel's view goes away; two views of the project stand side by side on the stage.
    const [left, right] = await js(`const root = arguments[0]; const st = window.__KIVO_STAGE__.getState();
      st.setPanel(null);
      const left = st.addView("terminal", { root });
      const right = window.__KIVO_STAGE__.getState().addView("terminal", { root, at: { target: left, side: "right" } });
      return [left, right];`, project);
    assert.ok(left && right, 'two new views');
    await jsAsync(`const [root, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); if (s.order.filter((id) => s.tabs[id].root === root).length < 2) s.create(root); done(true); });`, project);
    const ids = await waitFor(async () => { const t = await terminals(); return t.length === 2 ? t : null; }, { what: 'two terminals of the project', timeoutMs: 10_000 });
    const shownIn = (view) => js(`const el = document.querySelector('[data-view-frame="' + CSS.escape(arguments[0]) + '"] [data-testid=terminal-view]');
      if (!el) return "absent";
      return { tab: el.querySelector("[role=tab][aria-selected=true]")?.dataset.terminalId ?? null, live: !!el.querySelector(".xterm"), offer: el.querySelector("[data-testid=terminal-shown-elsewhere]")?.textContent ?? null };`, view);
    const both = await waitFor(async () => {
      const [a, b] = [await shownIn(left), await shownIn(right)];
      return a !== 'absent' && b !== 'absent' && a.live && b.live && a.tab && b.tab ? [a, b] : null;
    }, { what: 'both views live', timeoutMs: 10_000 });
    assert.notEqual(both[0].tab, both[1].tab, JSON.stringify(both));
    assert.deepEqual(new Set([both[0].tab, both[1].tab]), new Set(ids));
    assert.ok(both.every((v) => v.offer === null));
    if (process.env.KIVO_E2E_SHOTS) {
      await painted(app.driver, { what: 'the two views' });
      execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'terminal-two-views.png')]);
    }
    // The left view was used last: with one terminal left, the right one offers it.
    await js('window.__KIVO_STAGE__.getState().focus(arguments[0])', left);
    await jsAsync(`const [id, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ store }) => store.getState().close(id)).then(() => done(true), (e) => done(String(e)));`, both[1].tab);
    const after = await waitFor(async () => {
      const [a, b] = [await shownIn(left), await shownIn(right)];
      return a.tab && b.offer ? [a, b] : null;
    }, { what: 'the offer in the less recently used view', timeoutMs: 10_000 });
    assert.equal(after[0].tab, both[0].tab);
    assert.ok(after[0].live);
    assert.equal(after[1].tab, null);
    assert.match(after[1].offer, new RegExp(`^Every terminal of ${path.basename(project)} is shown in another view`));
    if (process.env.KIVO_E2E_SHOTS) {
      await painted(app.driver, { what: 'the offer' });
      execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'terminal-two-views-offer.png')]);
    }
  });
});

describe('the All terminals column', { timeout: 120_000 }, () => {
  let app;
  const dirs = [];
  after(async () => {
    await app?.stop();
    for (const dir of dirs) fs.rmSync(dir, { recursive: true, force: true });
  });

  test("the view header's column control shows every terminal of the window by project, rows moving up and down", async () => {
    const [a, b] = [makeProject(), makeProject()];
    dirs.push(a, b);
    app = await startApp({ home: freshHome(), env: { KIVO_HEADLESS: '0' } });
    const d = app.driver;
    const js = (code, ...args) => d.executeScript(code, ...args);
    const jsAsync = (code, ...args) => d.executeAsyncScript(code, ...args);
    await waitFor(() => js('return !!window.__KIVO_STAGE__ && typeof window.__KIVO_TERMINALS__ === "function"'), { what: 'the stage' });
    await waitForWorkspace(app);
    await jsAsync(`const [a, b, done] = arguments;
      window.__KIVO_TERMINALS__().then(async ({ projects }) => { await projects.getState().open(b); await projects.getState().open(a); })
        .then(() => done(true), (e) => done(String(e)));`, a, b);
    const view = await js(`const st = window.__KIVO_STAGE__.getState(); st.setPanel(null); return st.addView("terminal", { root: arguments[0] });`, a);
    // Two terminals of the view's project and one of the other, all running.
    await jsAsync(`const [a, b, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ store }) => {
        const s = store.getState();
        const mine = s.order.filter((id) => s.tabs[id].root === a).length;
        for (let i = mine; i < 2; i++) s.create(a, { select: false });
        s.create(b, { select: false });
        done(true);
      });`, a, b);
    await waitFor(() => jsAsync(`const done = arguments[0];
      window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); done(s.order.length >= 3 && s.order.every((id) => s.tabs[id].status === "running")); });`),
    { what: 'the running terminals' });
    const frame = `[data-view-frame="${view}"]`;
    await waitFor(() => js('return !!document.querySelector(arguments[0] + " [data-testid=terminal-view]")', frame), { what: 'the terminal view' });
    await d.findElement({ css: `${frame} [data-control=column]` }).click();
    const groups = () => js(`const col = document.querySelector(arguments[0] + " [data-testid=terminal-column]");
      return col ? [...col.querySelectorAll("[role=tablist]")].map((g) => [g.getAttribute("aria-label"), [...g.querySelectorAll("[role=tab]")].map((t) => t.dataset.columnTerminal)]) : null;`, frame);
    const listed = await waitFor(groups, { what: 'the column', timeoutMs: 5_000 });
    const order = await jsAsync(`const done = arguments[0]; window.__KIVO_TERMINALS__().then(({ store }) => done(store.getState().order));`);
    const of = (root) => jsAsync(`const [root, done] = arguments; window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); done(s.order.filter((id) => s.tabs[id].root === root)); });`, root);
    const [mineA, mineB] = [await of(a), await of(b)];
    assert.ok(mineA.length >= 2 && mineB.length >= 1 && order.length === mineA.length + mineB.length);
    assert.deepEqual(new Map(listed), new Map([[path.basename(a), mineA], [path.basename(b), mineB]]));
    // The view's own terminal goes on beside the column: its prompt is on its screen.
    const shownHere = await js('return document.querySelector(arguments[0] + " [data-testid=terminal-view] [role=tab][aria-selected=true]")?.dataset.terminalId', frame);
    await waitFor(() => jsAsync(`const [id, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ screenText }) => done(/[#$] *$/m.test(screenText(id) ?? "")));`, shownHere),
    { what: 'the prompt beside the column', timeoutMs: 10_000 });
    // And it is drawn: the narrowed screen's first rows hold more than the background's colour.
    const title = (await invokeOk(d, 'window_list')).find((w) => w.label === 'main')?.title;
    const [ox, oy] = windowOrigin(title);
    const box = await js('const r = document.querySelector(arguments[0] + " [data-testid=terminal-screen]").getBoundingClientRect(); return [r.left, r.top, r.width];', frame);
    const crop = `${Math.round(box[2])}x40+${Math.round(ox + box[0])}+${Math.round(oy + box[1])}`;
    await waitFor(() => Number(execFileSync('import', ['-window', 'root', '-crop', crop, '-format', '%k', 'info:']).toString()) > 2,
      { what: 'the prompt drawn beside the column', timeoutMs: 5_000 });
    if (process.env.KIVO_E2E_SHOTS) {
      await painted(d, { what: 'the column' });
      execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'terminal-column.png')]);
    }
    const first = await d.findElement({ css: `${frame} [data-column-terminal="${mineA[0]}"]` });
    await d.actions({ async: true }).contextClick(first).perform();
    await d.findElement({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][starts-with(normalize-space(.),"Move down")]' }).click();
    const moved = JSON.stringify([mineA[1], mineA[0], ...mineA.slice(2)]);
    await waitFor(async () => JSON.stringify(await of(a)) === moved, { what: 'the row to move down', timeoutMs: 5_000 });
    const rowsOfA = async () => new Map((await groups()) ?? []).get(path.basename(a));
    await waitFor(async () => JSON.stringify(await rowsOfA()) === moved, { what: 'the column to follow', timeoutMs: 5_000 });
  });
});

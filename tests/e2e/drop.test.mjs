// A folder dragged from another desktop program and dropped onto the window opens as a
// project: the real X drag-and-drop protocol between two clients, driven with the real
// pointer (xdotool), through the window shell's native drop path.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from './lib/harness.mjs';
import { dragSourceAt, dragWithPointer, requireDragSource } from './lib/drag.mjs';

describe('dropping a folder onto the window', () => {
  let app;
  let source;
  let tmp;

  before(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-drop-'));
    // Shown on the screen: a window placed off-screen takes no drops.
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => app.driver.executeScript('return !!document.querySelector("[data-testid=welcome]")'), { what: 'the welcome screen' });
  });

  after(async () => {
    if (source) try { source.kill('SIGKILL'); } catch { /* gone */ }
    await app?.stop();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  test('the dropped folder opens as the active project and the welcome screen goes', async () => {
    const folder = path.join(tmp, 'dropped-project');
    fs.mkdirSync(path.join(folder, 'notes'), { recursive: true });
    fs.writeFileSync(path.join(folder, 'notes', 'a.md'), '# a\n');

    const win = await app.driver.executeScript('return { x: window.screenX, y: window.screenY, w: window.innerWidth, h: window.innerHeight }');
    const target = { x: win.x + Math.round(win.w / 2), y: win.y + Math.round(win.h / 2) };
    const at = { x: win.x + win.w + 160, y: win.y + 100 };
    source = spawn(requireDragSource(), [String(at.x), String(at.y), folder], { stdio: ['ignore', 'pipe', 'pipe'] });
    let said = '';
    source.stdout.on('data', (d) => { said += d; });
    source.stderr.on('data', (d) => { said += d; });
    await waitFor(() => said.includes('ready'), { what: 'the drag source', timeoutMs: 10_000 });
    await dragSourceAt(source, { x: at.x + 40, y: at.y + 30 });

    await dragWithPointer({ x: at.x + 40, y: at.y + 30 }, target);

    try {
      await waitFor(() => app.driver.executeScript('return !document.querySelector("[data-testid=welcome]")'),
        { what: 'the welcome screen to go', timeoutMs: 15_000 });
    } catch (e) {
      const page = await app.driver.executeScript('return document.body.innerText');
      e.message += `\n--- drag source said: ${said.trim()}\n--- the page shows: ${page}`;
      throw e;
    }
    const roots = await app.driver.executeScript(`const s = window.__KIVO_STAGE__.getState();
      return [...new Set(Object.values(s.views).map((v) => v.root).filter(Boolean))];`);
    assert.deepEqual(roots.map((r) => fs.realpathSync(r)), [fs.realpathSync(folder)]);
    assert.ok(await app.driver.executeScript('return document.body.innerText.includes("dropped-project")'), 'the project is shown by name');
    assert.equal(await app.driver.executeScript('return document.documentElement.hasAttribute("data-dragging")'), false);
  });

  test('a file dropped on a folder of the files tree is copied into that folder', async () => {
    const folder = path.join(tmp, 'dropped-project');
    const outside = path.join(tmp, 'elsewhere');
    fs.mkdirSync(outside, { recursive: true });
    const report = path.join(outside, 'report.txt');
    fs.writeFileSync(report, 'numbers\n');
    if (source) try { source.kill('SIGKILL'); } catch { /* gone */ }
    await app.driver.executeScript('window.__KIVO_STORES__.useStage.getState().openApp("files")');
    const rowAt = () => app.driver.executeScript(`
      const el = document.querySelector('[role=tree]:not([data-testid=project-tree]) [data-path="notes"]');
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: window.screenX + r.x + Math.min(40, r.width / 2), y: window.screenY + (window.outerHeight - window.innerHeight) + r.y + r.height / 2 };`);
    const row = await waitFor(rowAt, { what: 'the notes folder in the files tree' });
    const win = await app.driver.executeScript('return { x: window.screenX, y: window.screenY, w: window.innerWidth }');
    const at = { x: win.x + win.w + 160, y: win.y + 100 };
    source = spawn(requireDragSource(), [String(at.x), String(at.y), report], { stdio: ['ignore', 'pipe', 'pipe'] });
    let said = '';
    source.stdout.on('data', (d) => { said += d; });
    source.stderr.on('data', (d) => { said += d; });
    await waitFor(() => said.includes('ready'), { what: 'the drag source', timeoutMs: 10_000 });
    await dragSourceAt(source, { x: at.x + 40, y: at.y + 30 });
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || tmp, 'tree-drop-before.png')]);
    await app.driver.executeScript(`window.__dbg = [];
      for (const t of ['dragenter', 'dragover', 'drop']) window.addEventListener(t, (e) => { if (window.__dbg.length < 400) window.__dbg.push(t + ' ' + (e.target.closest ? (e.target.closest('[data-path]')?.getAttribute('data-path') ?? e.target.tagName) : '') + ' ' + [...(e.dataTransfer?.types ?? [])].join(',') + ' ' + e.defaultPrevented + ' mods ' + e.altKey + e.ctrlKey + e.metaKey + ' over ' + (document.querySelector('[data-drop-over]')?.getAttribute('data-path') ?? '-') + ' effect ' + e.dataTransfer?.dropEffect); }, true);
      window.addEventListener('drop', (e) => window.__dbg.push('bubble drop prevented ' + e.defaultPrevented), false);`);
    // The tree may still have moved while the drag source started (the files app lays out as its
    // listing comes): aim at where the folder's row is now.
    const target = (await rowAt()) ?? row;
    await dragWithPointer({ x: at.x + 40, y: at.y + 30 }, { x: Math.round(target.x), y: Math.round(target.y) });
    const copied = path.join(folder, 'notes', 'report.txt');
    try {
      await waitFor(() => fs.existsSync(copied), { what: 'the copy in notes/', timeoutMs: 15_000 });
    } catch (e) {
      const toasts = await app.driver.executeScript('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message)');
      const dbg = await app.driver.executeScript('return [...new Set(window.__dbg)].slice(-20)');
      e.message += `\n--- drag source said: ${said.trim()}\n--- toasts: ${JSON.stringify(toasts)}\n--- events: ${JSON.stringify(dbg)}`;
      throw e;
    }
    assert.equal(fs.readFileSync(copied, 'utf8'), 'numbers\n');
    assert.equal(fs.readFileSync(report, 'utf8'), 'numbers\n', 'the original stays');
    const toast = await waitFor(() => app.driver.executeScript(
      'return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message).find((m) => m.startsWith("Copied"))'),
    { what: 'the toast' });
    assert.equal(toast, 'Copied report.txt into notes/');
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || tmp, 'tree-drop.png')]);
  });
});

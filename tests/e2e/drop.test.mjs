// Files and folders dragged from another desktop program onto the window: the real X
// drag-and-drop protocol between two clients, driven with the real pointer (xdotool). The
// engine hands the page only their addresses and no path of a drop is looked up on this
// platform, so such a drop opens and copies nothing; a drop that carries the file's bytes is
// written where it lands.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openFilesProject, startApp, waitFor } from './lib/harness.mjs';
import { dragSourceAt, dragWithPointer, requireDragSource } from './lib/drag.mjs';

describe('drops from other programs onto the window', () => {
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

  test('a folder dragged from another program opens nothing: the window learns no path of a drop, and says to drop a folder', async () => {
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
    await app.driver.executeScript(`window.__drops = [];
      window.addEventListener('drop', (e) => window.__drops.push([...(e.dataTransfer?.types ?? [])].join(',') + ' files ' + (e.dataTransfer?.files?.length ?? 0)), true);`);

    await dragWithPointer({ x: at.x + 40, y: at.y + 30 }, target);

    const toasts = () => app.driver.executeScript('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message)');
    try {
      await waitFor(async () => (await toasts()).includes('Drop a folder to open it'), { what: 'the message', timeoutMs: 15_000 });
    } catch (e) {
      e.message += `\n--- drag source said: ${said.trim()}\n--- drops: ${JSON.stringify(await app.driver.executeScript('return window.__drops'))}\n--- toasts: ${JSON.stringify(await toasts())}`;
      throw e;
    }
    const roots = await app.driver.executeScript(`const s = window.__KIVO_STAGE__.getState();
      return [...new Set(Object.values(s.views).map((v) => v.root).filter(Boolean))];`);
    assert.deepEqual(roots, []);
    assert.ok(await app.driver.executeScript('return !!document.querySelector("[data-testid=welcome]")'), 'the welcome screen stays');
    assert.equal(await app.driver.executeScript('return document.documentElement.hasAttribute("data-dragging")'), false);
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || tmp, 'folder-drop.png')]);
  });

  test('a file dragged from another program onto a folder of the files tree brings nothing; dropped bytes are copied into that folder', async () => {
    const folder = path.join(tmp, 'dropped-project');
    const outside = path.join(tmp, 'elsewhere');
    fs.mkdirSync(outside, { recursive: true });
    const report = path.join(outside, 'report.txt');
    fs.writeFileSync(report, 'numbers\n');
    if (source) try { source.kill('SIGKILL'); } catch { /* gone */ }
    await openFilesProject(app, folder, 'notes');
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
    await app.driver.executeScript('window.__dropped = 0; window.addEventListener("drop", () => { window.__dropped++; }, true);');
    // The tree may still have moved while the drag source started (the files app lays out as its
    // listing comes): aim at where the folder's row is now.
    const target = (await rowAt()) ?? row;
    await dragWithPointer({ x: at.x + 40, y: at.y + 30 }, { x: Math.round(target.x), y: Math.round(target.y) });
    await waitFor(() => app.driver.executeScript('return window.__dropped > 0'), { what: `the drop (drag source said: ${said.trim()})`, timeoutMs: 10_000 });
    await new Promise((r) => setTimeout(r, 1500));
    // The engine hands the page only the file's address, and no path of a drop is looked up on
    // this platform: nothing is copied.
    const copied = path.join(folder, 'notes', 'report.txt');
    assert.equal(fs.existsSync(copied), false);

    // A drop that carries the file itself: its bytes are written into the folder.
    await app.driver.executeScript(`const dt = new DataTransfer();
      dt.items.add(new File(["numbers\\n"], "report.txt", { type: "text/plain" }));
      const el = document.querySelector('[role=tree]:not([data-testid=project-tree]) [data-path="notes"]');
      for (const type of ["dragenter", "dragover", "drop"])
        el.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));`);
    try {
      await waitFor(() => fs.existsSync(copied), { what: 'the copy in notes/', timeoutMs: 15_000 });
    } catch (e) {
      const toasts = await app.driver.executeScript('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message)');
      e.message += `\n--- toasts: ${JSON.stringify(toasts)}`;
      throw e;
    }
    assert.equal(fs.readFileSync(copied, 'utf8'), 'numbers\n');
    const toast = await waitFor(() => app.driver.executeScript(
      'return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message).find((m) => m.startsWith("Copied"))'),
    { what: 'the toast' });
    assert.equal(toast, 'Copied report.txt into notes/');
    execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || tmp, 'tree-drop.png')]);
  });
});

// Drops onto the project bar: files dragged from another desktop program (the real X
// drag-and-drop protocol between two clients, driven with the real pointer, xdotool) make the
// bar say it takes the drag while it is over it, but bring no paths on this platform, so the
// bar asks for a folder and opens nothing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { gitIn, startApp, waitFor } from './lib/harness.mjs';
import { dragSourceAt, dragWithPointer, requireDragSource } from './lib/drag.mjs';

describe('dropping files onto the project bar', { timeout: 180_000 }, () => {
  let app;
  let source;
  let tmp;
  let project;
  let repo;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const toasts = () => js('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message)');
  const focus = () => js('return window.__KIVO_STORES__.useUi.getState().focus');

  before(async () => {
    tmp = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-drop-bar-')));
    project = path.join(tmp, 'proj');
    fs.mkdirSync(project);
    fs.writeFileSync(path.join(project, 'notes.md'), '# Dropped notes\n\nread me\n');
    fs.writeFileSync(path.join(project, 'plan.canvas'), '{"nodes":[],"edges":[]}\n');
    repo = path.join(tmp, 'repo');
    fs.mkdirSync(repo);
    gitIn(repo, tmp)('init', '-q');
    fs.writeFileSync(path.join(repo, 'f.txt'), 'f\n');
    fs.writeFileSync(path.join(repo, 'g.txt'), 'g\n');
    // Shown on the screen: a window placed off-screen takes no drops.
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    const root = await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, project);
    assert.equal(root, project);
    await waitFor(() => js('return !!document.querySelector("[data-project-tabs] [data-project-tab]")'), { what: 'the project bar with the project' });
  });

  after(async () => {
    if (source) try { source.kill('SIGKILL'); } catch { /* gone */ }
    await app?.stop();
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  });

  // Drags `paths` from a drag source beside the window onto the project bar and drops them
  // there; `whileOver` runs with the button held over the bar.
  async function dropOnBar(paths, whileOver) {
    if (source) try { source.kill('SIGKILL'); } catch { /* gone */ }
    await js('window.__KIVO_STORES__.useUi.setState({ toasts: [], focus: null })');
    const bar = await js(`const r = document.querySelector("[data-project-tabs]").getBoundingClientRect();
      return { x: Math.round(window.screenX + r.x + Math.min(30, r.width / 2)), y: Math.round(window.screenY + (window.outerHeight - window.innerHeight) + r.y + r.height / 2) };`);
    const win = await js('return { x: window.screenX, y: window.screenY, w: window.innerWidth }');
    const at = { x: win.x + win.w + 160, y: win.y + 100 };
    source = spawn(requireDragSource(), [String(at.x), String(at.y), ...paths], { stdio: ['ignore', 'pipe', 'pipe'] });
    let said = '';
    source.stdout.on('data', (d) => { said += d; });
    source.stderr.on('data', (d) => { said += d; });
    await waitFor(() => said.includes('ready'), { what: 'the drag source', timeoutMs: 10_000 });
    await dragSourceAt(source, { x: at.x + 40, y: at.y + 30 });
    await dragWithPointer({ x: at.x + 40, y: at.y + 30 }, bar, whileOver);
    return () => said.trim();
  }

  test('two files of a repository not open dragged from another program open nothing: the bar says to drop a folder', async () => {
    let marked = null;
    const said = await dropOnBar([path.join(repo, 'f.txt'), path.join(repo, 'g.txt')], async () => {
      marked = await waitFor(() => js('return document.querySelector("[data-project-tabs]").hasAttribute("data-drop-target") || null'),
        { what: 'the bar marked as the drop target', timeoutMs: 5_000 }).catch(() => false);
    });
    // The engine hands the page only the files' addresses, and no path of a drop is looked up
    // on this platform: the drop holds nothing with a path.
    await waitFor(async () => (await toasts()).includes('Drop a folder to open it'), { what: 'the message', timeoutMs: 15_000 }).catch(async (e) => {
      e.message += `\n--- drag source said: ${said()}\n--- toasts: ${JSON.stringify(await toasts())}`;
      throw e;
    });
    assert.equal(marked, true, 'the bar says it takes the drag while it is over it');
    assert.equal(await js('return document.querySelector("[data-project-tabs]").hasAttribute("data-drop-target")'), false, 'the mark goes with the drop');
    assert.equal(await focus(), null);
    assert.ok(!(await js('return window.__KIVO_STORES__.useProjects.getState().order')).includes(repo), 'the repository stays closed');
  });
});

// A terminal tab's title and state as a person meets them, in a visible window under a real
// window manager (openbox), typed into with the real X keyboard (xdotool): the tab is named
// after the program running in it, and back at the prompt after the folder the shell is in
// (the shell's name in the project's root); a shell waiting at its prompt reads as idle, never
// "Working". Screenshots go to KIVO_E2E_SHOTS.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { realClick } from './lib/xpointer.mjs';

describe('terminal tab titles follow what runs', { timeout: 180_000 }, () => {
  let wm;
  let app;
  let project;
  const shots = () => process.env.KIVO_E2E_SHOTS || os.tmpdir();
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(shots(), name)]);
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const jsAsync = (code, ...args) => app.driver.executeAsyncScript(code, ...args);
  // The terminal's one tab: its text (title and state) and its activity.
  const tab = () => js(`const b = document.querySelector("[data-testid=terminal-view] [role=tab][data-terminal-id]");
    return b ? { text: b.textContent, activity: b.dataset.activity } : null;`);
  const typeLine = (text) => {
    execFileSync('xdotool', ['type', '--delay', '40', text]);
    execFileSync('xdotool', ['key', 'Return']);
  };
  const titled = (want) => waitFor(async () => ((await tab())?.text === want ? true : null), { what: `the tab titled ${want}`, timeoutMs: 15_000 })
    .catch(async (e) => { e.message += ` (it reads ${JSON.stringify(await tab())})`; throw e; });

  before(async () => {
    wm = await startWindowManager();
    project = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-titles-')));
    fs.mkdirSync(path.join(project, 'server'));
    app = await startApp({ env: { KIVO_HEADLESS: '0', SHELL: '/bin/bash' } });
    await waitFor(() => js('return !!window.__KIVO_STAGE__ && typeof window.__KIVO_TERMINALS__ === "function"'), { what: 'the stage' });
    await jsAsync(`const [root, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ projects }) => projects.getState().open(root)).then(() => done(true), (e) => done(String(e)));`, project);
    await waitFor(() => js(`if (document.querySelector("[data-testid=terminal-view]")) return true;
      window.__KIVO_STAGE__.getState().openApp("terminal"); return false;`), { what: 'the terminal view' });
    await waitFor(() => jsAsync(`const done = arguments[0];
      window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); done(s.order.some((id) => s.tabs[id].status === "running")); });`),
    { what: 'a running terminal' });
    // The keyboard goes to the terminal with a real click on it.
    await realClick(app.driver, '[data-testid=terminal-view] .xterm');
    await waitFor(() => js('return !!document.activeElement?.closest("[data-testid=terminal-view]")'), { what: 'the terminal holding the keyboard' });
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
    if (project) fs.rmSync(project, { recursive: true, force: true });
  });

  test('the running program names the tab; back at the prompt the folder does', async () => {
    await titled('bash');
    assert.equal((await tab()).activity, 'idle');
    typeLine('sleep 4');
    await titled('sleep');
    shot('terminal-title-program.png');
    await titled('bash');
    typeLine('cd server');
    await titled('server');
    typeLine('less /etc/hostname');
    await titled('less');
    execFileSync('xdotool', ['key', 'q']);
    await titled('server');
    shot('terminal-title-folder.png');
  });

  test('a shell back at its prompt after a busy command reads idle, not Working', async () => {
    typeLine('for i in 1 2 3 4 5 6; do echo line $i; sleep 0.5; done');
    const screen = () => jsAsync(`const done = arguments[0];
      window.__KIVO_TERMINALS__().then(({ store, screenText }) => done(screenText(store.getState().order[0])));`);
    await waitFor(async () => (/line 6\s[\s\S]*#\s*$/.test(await screen()) ? true : null), { what: 'the command done, the prompt back' });
    await waitFor(async () => {
      const t = await tab();
      return t && t.activity === 'idle' && !t.text.includes('Working') ? true : null;
    }, { what: 'the tab idle at the prompt', timeoutMs: 15_000 }).catch(async (e) => { e.message += ` (it reads ${JSON.stringify(await tab())})`; throw e; });
    shot('terminal-title-idle.png');
  });
});

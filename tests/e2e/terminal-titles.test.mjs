// A terminal tab's title and state as a person meets them, in a visible window under a real
// window manager (openbox), typed into with the real X keyboard (xdotool): the tab is named by
// the user's name for it, else by the title the shell or a program set, else by the folder it
// was opened in below the project's root, else by the shell; a program in front or a `cd` at
// the prompt does not rename it. A shell waiting at its prompt reads as idle, never "Working".
// Screenshots go to KIVO_E2E_SHOTS.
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
  // The terminal view's header title (in the side panel or a frame of the stage) and its frame's
  // label: the view is named after the terminal it shows.
  const header = () => js(`const body = document.querySelector("[data-app-body]:has([data-testid=terminal-view])");
    const panel = body?.closest("[data-app-panel]");
    if (panel) return { where: "panel", title: panel.querySelector("[data-app-header-title]")?.textContent ?? null, label: null };
    const f = body?.closest("[data-view-frame]");
    return f ? { where: "stage", title: f.querySelector("[data-view-header-title]")?.textContent ?? null, label: f.getAttribute("aria-label") } : null;`);
  const headed = (want) => waitFor(async () => ((await header())?.title === `/${want}` ? true : null), { what: `the header titled ${want}`, timeoutMs: 10_000 })
    .catch(async (e) => { e.message += ` (it reads ${JSON.stringify(await header())})`; throw e; });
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

  test('the title is the user\'s name, else the set title, else the folder opened in, else the shell', async () => {
    const first = () => jsAsync(`const done = arguments[0];
      window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); done(s.tabs[s.order[0]]); });`);
    await titled('bash');
    await headed('bash');
    assert.equal((await tab()).activity, 'idle');
    // A program in front names no tab.
    typeLine('sleep 4');
    await waitFor(async () => ((await first()).program === 'sleep' ? true : null), { what: 'sleep in front' });
    assert.equal((await tab()).text, 'bash');
    shot('terminal-title-program.png');
    await waitFor(async () => ((await first()).program === null ? true : null), { what: 'the shell back in front', timeoutMs: 15_000 });
    // Nor does a `cd` at the prompt: the tab stays in the folder its session started in.
    typeLine('cd server; echo moved-$((6*7))');
    await waitFor(() => jsAsync(`const done = arguments[0];
      window.__KIVO_TERMINALS__().then(({ store, screenText }) => done(/moved-42/.test(screenText(store.getState().order[0]))));`),
    { what: 'the cd done' });
    // Time for a rename to show, were there one; a busy machine may still show the command's
    // "Working" a moment longer, so the title is read once the shell is back at rest.
    await new Promise((r) => setTimeout(r, 2500));
    await titled('bash');
    assert.equal((await first()).cwd, project);
    // A title the shell sets names the tab, and the user's own name wins over it.
    typeLine("printf '\\033]0;build box\\007'");
    await titled('build box');
    await headed('build box');
    await jsAsync(`const done = arguments[0];
      window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); s.rename(s.order[0], " mine "); done(true); });`);
    await titled('mine');
    await headed('mine');
    shot('terminal-title-custom.png');
    // A terminal opened in a folder below the root is named after that folder.
    await jsAsync(`const [root, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ store }) => { store.getState().create(root, { folder: "server" }); done(true); });`, project);
    const second = await waitFor(() => js(`const b = [...document.querySelectorAll("[data-testid=terminal-view] [role=tab][data-terminal-id]")];
      return b.length === 2 ? b[1].textContent : null;`), { what: 'the second tab' });
    assert.equal(second, 'server');
    shot('terminal-title-folder.png');
    await jsAsync(`const done = arguments[0];
      window.__KIVO_TERMINALS__().then(async ({ store }) => { const s = store.getState(); await s.close(s.order[1]); s.rename(s.order[0], null); s.select(s.order[0]); done(true); });`);
    await titled('build box');
    await headed('build box');
    // On the stage the frame's header and label name the terminal too.
    await js(`const s = window.__KIVO_STAGE__.getState();
      const id = Object.keys(s.views).find((v) => s.views[v].app === "terminal"); s.stepUp(id);`);
    await waitFor(async () => ((await header())?.where === 'stage' ? true : null), { what: 'the terminal view on the stage' });
    await headed('build box');
    assert.equal((await header()).label, 'Terminal — build box');
    shot('terminal-title-header.png');
    await realClick(app.driver, '[data-testid=terminal-view] .xterm');
    await waitFor(() => js('return !!document.activeElement?.closest("[data-testid=terminal-view]")'), { what: 'the terminal holding the keyboard again' });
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

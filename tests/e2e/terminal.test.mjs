// Terminals in the real window: a real shell in a real pseudo-terminal shown by the terminal
// view, typed into with real keys (xdotool) under a real window manager; the exit line, the
// question before closing a busy tab, a status report turning into the tab's attention text and
// a desktop notification watched on the private session bus with dbus-monitor; and an agent
// driving a terminal through the control socket.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { freshHome, interfaceFocus, startApp, startWindowManager, waitFor, waitForWorkspace } from './lib/harness.mjs';
import { frames, painted } from './lib/paint.mjs';
import { connectAgent } from './lib/rpc.mjs';
import { watchNotifications } from './lib/notifications.mjs';

const xdo = (...args) => execFileSync('xdotool', args).toString().trim();

// Resolves once the keyboard is in the terminal screen `css` finds: the widget's input field
// has the focus, so keys typed next reach its shell.
const keyboardIn = (driver, css = '[data-testid=terminal-screen]') =>
  waitFor(() => driver.executeScript('return !!document.activeElement?.closest(arguments[0])', css),
    { timeoutMs: 5_000, what: `the keyboard in ${css}` });

// Whether the last written row of a screen's text is a shell's prompt.
const atPrompt = (text) => /[$#>] ?$/.test(text.split('\n').filter((l) => l.trim()).pop() ?? '');

// A project folder of the test's own.
function makeProject() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-term-'));
  fs.writeFileSync(path.join(dir, 'alpha.txt'), 'a\n');
  fs.writeFileSync(path.join(dir, 'beta.txt'), 'b\n');
  return fs.realpathSync(dir);
}

describe('terminals in the real window', () => {
  let wm;
  let app;
  let project;
  let winId;
  let monitor;
  let other;

  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const jsAsync = (code, ...args) => app.driver.executeAsyncScript(code, ...args);
  const tabs = () => jsAsync(`const done = arguments[arguments.length - 1];
    window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); done(s.order.map((id) => s.tabs[id])); });`);
  const screen = (id) => jsAsync(`const [id, done] = arguments;
    window.__KIVO_TERMINALS__().then(({ screenText }) => done(screenText(id)));`, id);
  const typeKeys = async (text) => {
    xdo('windowactivate', '--sync', winId);
    // A real click puts the keyboard into the terminal, as a user's would.
    await app.driver.findElement({ css: '[data-testid=terminal-screen]' }).click();
    await keyboardIn(app.driver);
    xdo('type', '--delay', '20', text);
    xdo('key', 'Return');
  };

  before(async () => {
    wm = await startWindowManager();
    monitor = await watchNotifications();
    project = makeProject();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    await waitFor(() => js('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-stage]") && typeof window.__KIVO_TERMINALS__ === "function"'),
      { what: 'the stage' });
    // The terminal views opened and added here would be dropped by a mount still to come.
    await waitForWorkspace(app);
    winId = await waitFor(() => xdo('search', '--onlyvisible', '--name', '^kivo').split('\n')[0], { what: 'the X window' });
    await jsAsync(`const [root, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ projects }) => projects.getState().open(root)).then(() => done(true), (e) => done(String(e)));`, project);
    await waitFor(() => jsAsync(`const done = arguments[0];
      window.__KIVO_TERMINALS__().then(({ projects }) => done(projects.getState().activeRoot))`), { what: 'the open project' });
    // Asked again until the view is there: the stage may still be settling its first layout.
    await waitFor(() => js(`if (document.querySelector("[data-testid=terminal-view]")) return true;
      window.__KIVO_STAGE__.getState().openApp("terminal"); return false;`), { what: 'the terminal view' });
  });

  after(async () => {
    other?.kill();
    monitor?.stop();
    await app?.stop();
    wm?.kill();
    if (project) fs.rmSync(project, { recursive: true, force: true });
  });

  test('a terminal view opens with a running shell, and typed `echo hi` shows "hi"', async () => {
    await waitFor(() => js('return !!document.querySelector("[data-testid=terminal-view] .xterm")'), { what: 'the terminal widget' });
    const [tab] = await waitFor(async () => { const t = await tabs(); return t.length === 1 && t[0].status === 'running' && t; },
      { what: 'a running terminal' });
    assert.equal(tab.root, project);
    await waitFor(async () => atPrompt(await screen(tab.id)), { timeoutMs: 15_000, what: 'the first prompt' });
    await typeKeys('echo hi');
    await waitFor(async () => /^hi$/m.test(await screen(tab.id)), { timeoutMs: 10_000, what: '"hi" on the screen' });
    // The terminal's face is there, asked for in both weights at start: only the regular weight is
    // embedded, so bold text is drawn from it too.
    const faces = await waitFor(async () => {
      const loaded = await js('return [...document.fonts].filter((f) => f.family.includes("JetBrains Mono") && f.status === "loaded").map((f) => String(f.weight))');
      return loaded.includes('400') && loaded;
    }, { timeoutMs: 10_000, what: 'the terminal face' });
    assert.deepEqual([...new Set(faces)], ['400']);
    // The widget draws it: with a WebGL renderer on its canvas, else in the rows of the DOM renderer.
    const webgl = await js('return !!document.querySelector("[data-testid=terminal-view] .xterm canvas")');
    if (!webgl) {
      const rows = await js('return [...document.querySelectorAll("[data-testid=terminal-view] .xterm-rows > div")].map((e) => e.textContent.trim())');
      assert.ok(rows.includes('hi'), rows.join('|'));
    }
    if (process.env.KIVO_E2E_SHOTS) {
      await painted(app.driver, { what: 'the terminal' });
      execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'terminal.png')]);
    }
  });

  test('a second and third view of a terminal hold live mirrors seeded from its screen; real keys typed in a mirror reach its shell', async () => {
    const [tab] = await tabs();
    const views = [];
    const count = (n) => waitFor(() => js('return document.querySelectorAll("[data-testid=terminal-view]").length === arguments[0]', n), { timeoutMs: 5_000, what: `${n} terminal views` });
    // Each new view shows the terminal in addition to the first, as "Open in new view" does.
    const addView = async () => views.push(await js(`const [root, id] = arguments;
      return window.__KIVO_STAGE__.getState().addView("terminal", { root, state: { byRoot: { [root]: id }, shared: [id] } })`, project, tab.id));
    const modes = () => js('return [...document.querySelectorAll("[data-testid=terminal-view]")].map((v) => v.dataset.terminalMode).sort().join(",")');
    const mirrorsOf = () => jsAsync(`const [id, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ mirrors }) => done(mirrors(id)));`, tab.id);
    try {
      // Picked in the first view's strip, the terminal is that view's own.
      await app.driver.findElement({ css: `[data-testid=terminal-view] [role=tab][data-terminal-id="${tab.id}"]` }).click();
      await waitFor(() => js('return Object.values(window.__KIVO_STAGE__.getState().views).some((v) => v.app === "terminal" && v.state?.byRoot?.[arguments[0]] === arguments[1])', project, tab.id),
        { timeoutMs: 5_000, what: 'the first view to keep the terminal' });
      await addView();
      await count(2);
      await addView();
      await count(3);
      assert.ok(views.every(Boolean), 'two more terminal views');
      assert.equal((await tabs()).length, 1, 'every view shows the same tab');
      // The stage holds three terminal views beside the boards view, so the read-only preview of a
      // fourth is left to the interface tests; here: one primary and two live mirrors.
      await waitFor(async () => (await modes()) === 'mirror,mirror,primary', { timeoutMs: 5_000, what: 'one primary and two mirrors' });
      await waitFor(() => js('return document.querySelectorAll("[data-testid=terminal-view] .xterm").length === 3'), { timeoutMs: 5_000, what: 'three live widgets' });
      const ids = await mirrorsOf();
      assert.equal(ids.length, 2, JSON.stringify(ids));
      for (const id of ids) await waitFor(async () => /echo hi/.test(await screen(id)), { timeoutMs: 5_000, what: `the seeded screen of ${id}` });
      if (process.env.KIVO_E2E_SHOTS) { await painted(app.driver, { what: 'the mirrors' }); execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'terminal-mirrors.png')]); }
      xdo('windowactivate', '--sync', winId);
      await app.driver.findElement({ css: '[data-terminal-mode=mirror] [data-testid=terminal-screen]' }).click();
      // The stage may put a view away on the first click and hand the terminal to another view;
      // a second click once it settled (its moves ended and were drawn) puts the keyboard into a mirror.
      await painted(app.driver, { what: 'the stage after the first click' });
      await app.driver.findElement({ css: '[data-terminal-mode=mirror] [data-testid=terminal-screen]' }).click();
      await keyboardIn(app.driver, '[data-terminal-mode=mirror] [data-testid=terminal-screen]');
      xdo('type', '--delay', '20', 'echo from-the-mirror');
      xdo('key', 'Return');
      await waitFor(async () => /^from-the-mirror$/m.test(await screen(tab.id)), { timeoutMs: 10_000, what: 'the mirror\'s command in the shell' });
      const live = await mirrorsOf();
      assert.ok(live.length >= 1);
      for (const id of live) await waitFor(async () => /^from-the-mirror$/m.test(await screen(id)), { timeoutMs: 5_000, what: `the output in ${id}` });
    } finally {
      // Back to one view for the checks that follow.
      for (const v of views) await js('window.__KIVO_STAGE__.getState().closeView(arguments[0])', v);
    }
    // The first view comes back if the stage had put it away.
    await waitFor(() => js(`if (document.querySelectorAll("[data-testid=terminal-view]").length === 1) return true;
      window.__KIVO_STAGE__.getState().openApp("terminal"); return false;`), { timeoutMs: 5_000, what: 'one terminal view again' });
    await waitFor(() => js('return document.querySelectorAll("[data-testid=terminal-view] .xterm").length === 1'), { timeoutMs: 5_000, what: 'the live terminal' });
    assert.equal((await tabs())[0].id, tab.id);
  });

  test('the find bar counts the matches of the screen and says when there are none', async () => {
    // A word of its own on the screen twice, as the command and as its output, so that the count
    // does not lean on what earlier tests left in the terminal.
    const [tab] = await tabs();
    await typeKeys('echo find-me-twice');
    await waitFor(async () => /^find-me-twice$/m.test(await screen(tab.id)), { timeoutMs: 10_000, what: 'the word on the screen' });
    await app.driver.findElement({ css: '[data-testid=terminal-screen]' }).click();
    xdo('key', 'ctrl+shift+f');
    await waitFor(() => js('return document.activeElement?.getAttribute("aria-label") === "Find in terminal"'), { timeoutMs: 15_000, what: 'the find field' });
    xdo('type', '--delay', '20', 'find-me-twice');
    const count = () => js('return document.querySelector("[data-testid=terminal-find-count]").textContent');
    await waitFor(async () => /^[12]\/2$/.test(await count()), { timeoutMs: 15_000, what: 'two matches' })
      .catch(async (e) => {
        e.message += ` (the count reads "${await count()}", the field "${await js('return document.activeElement?.value ?? null')}")`;
        throw e;
      });
    xdo('type', 'zzz');
    await waitFor(async () => (await count()) === 'No results', { timeoutMs: 15_000, what: 'no results' });
    xdo('key', 'Escape');
    await waitFor(() => js('return !document.querySelector("[data-testid=terminal-find]")'), { what: 'the bar to close' });
  });

  test('Control+Shift+C copies without interrupting the program, Control+Shift+V pastes the copy, Control+Shift+K clears', async () => {
    const [tab] = await tabs();
    const count = async () => ((await screen(tab.id)).match(/copy-me-123/g) ?? []).length;
    await typeKeys('clear; echo copy-me-1""23; sleep 3 && echo not-""interrupted');
    await waitFor(async () => (await count()) === 1, { timeoutMs: 10_000, what: 'the line to copy' });
    // Both keys while `sleep` runs: were Control+Shift+C the interrupt, the echo after it would not run.
    xdo('key', 'ctrl+shift+a');
    xdo('key', 'ctrl+shift+c');
    await waitFor(async () => /^not-interrupted$/m.test(await screen(tab.id)), { timeoutMs: 10_000, what: 'the command to finish uninterrupted' });
    await waitFor(async () => (await tabs())[0].program === null, { timeoutMs: 5_000, what: 'the shell in front again' });
    xdo('key', 'ctrl+shift+v');
    // The copy holds several lines: pasted straight in with bracketed paste, else after the question.
    const asked = () => js('return [...document.querySelectorAll("[role=dialog], [role=alertdialog]")].some((d) => d.textContent.includes("into the terminal?"))');
    await waitFor(async () => (await count()) > 1 || (await asked()), { timeoutMs: 10_000, what: 'the copy pasted or the paste question' });
    if (await asked()) {
      xdo('key', 'Escape');
      await waitFor(async () => !(await asked()), { timeoutMs: 5_000, what: 'the question to go' });
    }
    xdo('key', 'ctrl+c');
    // The interrupt drops what the paste left at the prompt; the clear comes after its new prompt.
    await waitFor(async () => { const t = await screen(tab.id); return /\^C/.test(t) && atPrompt(t); }, { timeoutMs: 10_000, what: 'the prompt after the interrupt' });
    xdo('key', 'ctrl+shift+k');
    await waitFor(async () => (await count()) === 0, { timeoutMs: 10_000, what: 'a cleared screen' });
    assert.equal((await screen(tab.id)).split('\n').length, 1, 'only the prompt row stays');
  });

  test("a tab's context menu offers its actions; muting from it mutes the tab", async () => {
    const [tab] = await tabs();
    const el = await app.driver.findElement({ css: `[data-terminal-id="${tab.id}"]` });
    await app.driver.actions({ async: true }).contextClick(el).perform();
    const labels = await waitFor(() => js('const m = document.querySelector("[role=menu]"); return m && [...m.querySelectorAll("[role^=menuitem]")].map((e) => e.textContent)'),
      { timeoutMs: 5_000, what: 'the tab menu' });
    for (const want of ['Show here too', 'Open in new view', 'Hand to agent', 'Rename', 'Restart session', 'Reset terminal modes', 'Mark as read', 'Mark all in this project as read', 'Next that needs a look', 'Mute notifications', 'Close terminal'])
      assert.ok(labels.some((l) => l.startsWith(want)), `${want} in ${labels.join('|')}`);
    await app.driver.findElement({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][starts-with(normalize-space(.),"Mute notifications")]' }).click();
    await waitFor(async () => (await tabs())[0].muted === true, { timeoutMs: 5_000, what: 'the muted tab' });
    await app.driver.actions({ async: true }).contextClick(el).perform();
    await app.driver.findElement({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][starts-with(normalize-space(.),"Unmute notifications")]' }).click();
    await waitFor(async () => (await tabs())[0].muted === false, { timeoutMs: 5_000, what: 'the unmuted tab' });
  });

  test('dropped project files are typed as quoted paths', async () => {
    const [tab] = await tabs();
    fs.writeFileSync(path.join(project, "it's here.txt"), 'x\n');
    await js(`const [root] = arguments;
      const dt = new DataTransfer();
      dt.setData("application/x-kivo-files", JSON.stringify([{ root, path: "it's here.txt", isDir: false }, { root, path: "alpha.txt", isDir: false }]));
      const el = document.querySelector("[data-testid=terminal-screen]");
      el.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: dt }));
      el.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: dt }));`, project);
    // Compared without white space: a long line wraps in a narrow view.
    const flat = (text) => text.replace(/\s+/g, '');
    const quoted = flat(`'${project}/it'\\''s here.txt' ${project}/alpha.txt`);
    await waitFor(async () => flat(await screen(tab.id)).includes(quoted), { timeoutMs: 10_000, what: 'the quoted paths at the prompt' });
    assert.equal(await js('return !!document.querySelector("[data-testid=terminal-drop-hint]")'), false);
    xdo('windowactivate', '--sync', winId);
    xdo('key', 'ctrl+u');
  });

  test('dragging over a program that tracks the mouse explains how to select and offers to release the mouse', async () => {
    const [tab] = await tabs();
    await typeKeys("printf '\\033[?1000h'; sleep 30");
    await waitFor(async () => (await tabs())[0].program === 'sleep', { timeoutMs: 10_000, what: 'sleep in front' });
    await waitFor(async () => (await tabs())[0].mouseCaptured === true, { timeoutMs: 5_000, what: 'the captured mouse' });
    const rect = await js('const r = document.querySelector("[data-testid=terminal-screen]").getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }');
    const geometry = Object.fromEntries(xdo('getwindowgeometry', '--shell', winId).split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
    const x = geometry.X + rect.x;
    const y = geometry.Y + rect.y;
    // A real drag with the left button: one of 10 pixels shows nothing, one of 24 shows the hint.
    const drag = (dx, dy) => {
      xdo('mousemove', '--sync', String(x), String(y));
      xdo('mousedown', '1');
      xdo('mousemove', '--sync', String(x + Math.round(dx / 2)), String(y + Math.round(dy / 2)));
      xdo('mousemove', '--sync', String(x + dx), String(y + dy));
      xdo('mouseup', '1');
    };
    xdo('windowactivate', '--sync', winId);
    // The short drag is over once the page has seen its release and drawn what followed it.
    await js('window.__e2eUps = 0; window.addEventListener("mouseup", () => { window.__e2eUps += 1; }, true);');
    drag(5, 5);
    await waitFor(() => js('return window.__e2eUps >= 1'), { timeoutMs: 5_000, what: 'the short drag released' });
    await frames(app.driver);
    assert.equal(await js('return !!document.querySelector("[data-testid=terminal-mouse-hint]")'), false);
    drag(20, 4);
    const hint = await waitFor(() => js('return document.querySelector("[data-testid=terminal-mouse-hint] span")?.textContent'), { timeoutMs: 5_000, what: 'the mouse hint' });
    assert.equal(hint.replace(/\s+/g, ' ').trim(), 'sleep uses the mouse. Hold Alt and drag to select.');
    if (process.env.KIVO_E2E_SHOTS) execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'terminal-mouse-hint.png')]);
    await app.driver.findElement({ xpath: '//*[@data-testid="terminal-mouse-hint"]//button[normalize-space(.)="Release mouse"]' }).click();
    await waitFor(async () => (await tabs())[0].mouseCaptured === false, { timeoutMs: 5_000, what: 'the released mouse' });
    xdo('windowactivate', '--sync', winId);
    xdo('key', 'ctrl+c');
    await waitFor(async () => (await tabs())[0].program === null, { timeoutMs: 5_000, what: 'the shell in front again' });
    assert.equal(tab.id, (await tabs())[0].id);
  });

  test('the terminal takes the light colours when the interface turns light, and the dark ones back', async () => {
    const background = () => js('return getComputedStyle(document.querySelector("[data-testid=terminal-view] .xterm-scrollable-element") ?? document.querySelector("[data-testid=terminal-view] .xterm-viewport")).backgroundColor');
    const setScheme = (pref) => jsAsync(`const [pref, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ theme }) => { theme.getState().setPref(pref); done(true); });`, pref);
    await setScheme('dark');
    const dark = await waitFor(async () => { const b = await background(); return b !== 'rgb(0, 0, 0)' && b; }, { timeoutMs: 5_000, what: 'the dark background' });
    await setScheme('light');
    // The colours change over a few frames; a look between them reads neither scheme.
    const isLight = (b) => b.match(/\d+/g).slice(0, 3).map(Number).every((c) => c > 200);
    let last = null;
    const light = await waitFor(async () => { const b = last = await background(); return b !== dark && isLight(b) && b; }, { timeoutMs: 5_000, what: 'the light background' })
      .catch((e) => { throw new Error(`${e.message} (last read: ${last})`); });
    const channels = light.match(/\d+/g).slice(0, 3).map(Number);
    assert.ok(channels.every((c) => c > 200), `a light background: ${light}`);
    if (process.env.KIVO_E2E_SHOTS) execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'terminal-light.png')]);
    await setScheme('dark');
    await waitFor(async () => (await background()) === dark, { timeoutMs: 5_000, what: 'the dark background again' });
  });

  test('`exit 2` shows the exit line and Enter restarts the shell', async () => {
    const [tab] = await tabs();
    await typeKeys('exit 2');
    await waitFor(async () => (await screen(tab.id)).includes('[Process exited with code 2] Press Enter to restart.'),
      { timeoutMs: 10_000, what: 'the exit line' });
    const [now] = await tabs();
    assert.equal(now.status, 'exited');
    assert.equal(now.exitCode, 2);
    assert.match(await js('return document.querySelector(`[data-terminal-id="${arguments[0]}"]`).textContent', tab.id), /Exited with code 2/);
    xdo('key', 'Return');
    await waitFor(async () => (await tabs())[0].status === 'running', { timeoutMs: 10_000, what: 'the restarted shell' });
  });

  test('closing a tab that runs `sleep 100` asks first; Escape keeps it and the close button then Enter closes it', async () => {
    const [tab] = await tabs();
    await waitFor(async () => atPrompt(await screen(tab.id)), { timeoutMs: 10_000, what: 'the restarted shell\'s prompt' });
    await typeKeys('sleep 100');
    await waitFor(async () => (await tabs())[0].program === 'sleep', { timeoutMs: 10_000, what: 'sleep in front' });
    await app.driver.findElement({ css: '[data-testid=terminal-view] button[aria-label="Close terminal"]' }).click();
    const question = await waitFor(() => js('return document.querySelector("[data-testid=terminal-close-question] span")?.textContent'),
      { timeoutMs: 5_000, what: 'the close question' });
    assert.equal(question.replace(/\s+/g, ' ').trim(), 'Close tab? sleep is running — Ctrl+W again or Enter to close, Esc to keep');
    xdo('key', 'Escape');
    await waitFor(() => js('return !document.querySelector("[data-testid=terminal-close-question]")'), { what: 'the question to go' });
    assert.equal((await tabs()).length, 1);
    await app.driver.findElement({ css: '[data-testid=terminal-view] button[aria-label="Close terminal"]' }).click();
    await waitFor(() => js('return !!document.querySelector("[data-testid=terminal-close-question]")'), { what: 'the question again' });
    xdo('key', 'Return');
    await waitFor(async () => !(await tabs()).some((t) => t.id === tab.id), { timeoutMs: 5_000, what: 'the tab to close' });
  });

  test('Ctrl+W in a terminal that runs `sleep 100` asks first, and Ctrl+W again closes the tab, the view staying; so it does after the close button asked', async () => {
    const busyTab = async () => {
      const [tab] = await waitFor(async () => { const t = await tabs(); return t.length === 1 && t[0].status === 'running' && t; },
        { timeoutMs: 10_000, what: 'a fresh terminal' });
      await waitFor(async () => atPrompt(await screen(tab.id)), { timeoutMs: 15_000, what: 'the fresh terminal\'s prompt' });
      await typeKeys('sleep 100');
      await waitFor(async () => (await tabs())[0].program === 'sleep', { timeoutMs: 10_000, what: 'sleep in front' });
      return tab;
    };
    const question = () => waitFor(() => js('return document.querySelector("[data-testid=terminal-close-question] span")?.textContent'),
      { timeoutMs: 5_000, what: 'the close question' });
    const closedByCtrlW = async (tab) => {
      xdo('key', 'ctrl+w');
      await waitFor(async () => !(await tabs()).some((t) => t.id === tab.id), { timeoutMs: 5_000, what: 'the tab to close' });
      assert.equal(await js('return !!document.querySelector("[data-testid=terminal-view]")'), true, 'the terminal view is still shown');
      assert.equal(await js('return !document.querySelector("[data-testid=terminal-close-question]")'), true, 'the question is gone');
    };
    // Asked by the key typed in the terminal.
    const first = await busyTab();
    xdo('key', 'ctrl+w');
    assert.equal((await question()).replace(/\s+/g, ' ').trim(), 'Close tab? sleep is running — Ctrl+W again or Enter to close, Esc to keep');
    if (process.env.KIVO_E2E_SHOTS) execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'terminal-close-question.png')]);
    await closedByCtrlW(first);
    // Asked by the strip's close button.
    const second = await busyTab();
    await app.driver.findElement({ css: '[data-testid=terminal-view] button[aria-label="Close terminal"]' }).click();
    await question();
    await closedByCtrlW(second);
  });

  test('Close all in this project asks in a banner while `sleep 100` runs: Escape keeps the terminals, Enter closes them', async () => {
    const [tab] = await waitFor(async () => { const t = await tabs(); return t.length === 1 && t[0].status === 'running' && t; },
      { timeoutMs: 10_000, what: 'a fresh terminal' });
    await waitFor(async () => atPrompt(await screen(tab.id)), { timeoutMs: 15_000, what: 'the fresh terminal\'s prompt' });
    await typeKeys('sleep 100');
    await waitFor(async () => (await tabs())[0].program === 'sleep', { timeoutMs: 10_000, what: 'sleep in front' });
    const ask = async () => {
      await app.driver.findElement({ css: '[data-testid=terminal-view] button[aria-label="Terminal menu"]' }).click();
      await app.driver.findElement({ xpath: '//*[@role="menu"]//*[starts-with(@role,"menuitem")][starts-with(normalize-space(.),"Close all in this project")]' }).click();
      return waitFor(() => js('return document.querySelector("[data-testid=terminal-close-all-question] span")?.textContent'),
        { timeoutMs: 5_000, what: 'the close-all banner' });
    };
    const banner = await ask();
    assert.equal(banner.replace(/\s+/g, ' ').trim(),
      `Close all 1 terminals of ${path.basename(project)}? A terminal is running sleep — Enter to close, Esc to keep`);
    assert.equal(await js('return !document.querySelector("[role=dialog]")'), true, 'no modal dialog');
    if (process.env.KIVO_E2E_SHOTS) execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, 'terminal-close-all-banner.png')]);
    xdo('windowactivate', '--sync', winId);
    xdo('key', 'Escape');
    await waitFor(() => js('return !document.querySelector("[data-testid=terminal-close-all-question]")'), { what: 'the banner to go' });
    assert.ok((await tabs()).some((t) => t.id === tab.id), 'Escape keeps the terminal');
    await ask();
    xdo('windowactivate', '--sync', winId);
    xdo('key', 'Return');
    await waitFor(async () => !(await tabs()).some((t) => t.id === tab.id), { timeoutMs: 5_000, what: 'the terminals to close' });
    assert.equal(await js('return !document.querySelector("[data-testid=terminal-close-all-question]")'), true, 'the banner is gone');
  });

  test('an application shortcut typed in the terminal reaches the application: Ctrl+Alt+B shows and hides the All terminals column', async () => {
    const [tab] = await waitFor(async () => { const t = await tabs(); return t.length === 1 && t[0].status === 'running' && t; },
      { timeoutMs: 10_000, what: 'a fresh terminal' });
    await waitFor(async () => atPrompt(await screen(tab.id)), { timeoutMs: 15_000, what: 'the fresh terminal\'s prompt' });
    const column = () => js('return !!document.querySelector("[data-testid=terminal-column]")');
    const before = await column();
    xdo('windowactivate', '--sync', winId);
    await app.driver.findElement({ css: '[data-testid=terminal-screen]' }).click();
    await keyboardIn(app.driver);
    xdo('key', 'ctrl+alt+b');
    await waitFor(async () => (await column()) !== before, { timeoutMs: 5_000, what: 'the column to toggle' });
    await keyboardIn(app.driver);
    xdo('key', 'ctrl+alt+b');
    await waitFor(async () => (await column()) === before, { timeoutMs: 5_000, what: 'the column to toggle back' });
  });

  test('a job a closed tab leaves running is announced with Stop them; the notice goes once the job ends by itself, and Stop them stops another', async () => {
    const fresh = async () => {
      const [tab] = await waitFor(async () => { const t = await tabs(); return t.length === 1 && t[0].status === 'running' && t; },
        { timeoutMs: 10_000, what: 'a fresh terminal' });
      await waitFor(async () => atPrompt(await screen(tab.id)), { timeoutMs: 15_000, what: 'the fresh terminal\'s prompt' });
      return tab;
    };
    const toasts = () => js('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => ({ kind: t.kind, message: t.message, action: t.action?.label ?? null }))');
    const leaveAndClose = async (seconds) => {
      const tab = await fresh();
      // Started in the background under the shell's job control: its own process group, which the hang-up spares.
      await typeKeys(`nohup sleep ${seconds} >/dev/null 2>&1 &`);
      await waitFor(async () => /^\[1\] \d+$/m.test(await screen(tab.id)) && atPrompt(await screen(tab.id)), { timeoutMs: 10_000, what: 'the background job' });
      await app.driver.findElement({ css: '[data-testid=terminal-view] button[aria-label="Close terminal"]' }).click();
      return waitFor(async () => (await toasts()).find((t) => / kept running after closing “[^”]+”: sleep \d+ \(pid \d+\)$/.test(t.message)),
        { timeoutMs: 10_000, what: 'the kept-running notice' });
    };
    const first = await leaveAndClose(6);
    assert.match(first.message, /^1 process kept running after closing “[^”]+”: sleep 6 \(pid \d+\)$/);
    assert.deepEqual([first.kind, first.action], ['info', 'Stop them']);
    // The job ends by itself: the back end says so and the notice goes.
    await waitFor(async () => !(await toasts()).some((t) => t.message === first.message), { timeoutMs: 15_000, what: 'the notice to go' });

    const second = await leaveAndClose(60);
    const stop = await waitFor(async () => {
      for (const b of await app.driver.findElements({ xpath: '//button[normalize-space(.)="Stop them"]' })) if (await b.isDisplayed()) return b;
      return null;
    }, { timeoutMs: 5_000, what: 'the Stop them button' });
    await stop.click();
    const stopped = await waitFor(async () => (await toasts()).find((t) => /^Stopped 1 process left by “[^”]+”$/.test(t.message)), { timeoutMs: 10_000, what: 'the stopped toast' });
    assert.equal(stopped.kind, 'success');
    assert.ok(!(await toasts()).some((t) => t.message === second.message));
  });

  test('a status report turns into the attention text and, with the window in the background, a desktop notification', async () => {
    // The view opens a fresh terminal for the project once the last one closed.
    const [tab] = await waitFor(async () => { const t = await tabs(); return t.length === 1 && t[0].status === 'running' && t; },
      { timeoutMs: 10_000, what: 'a fresh terminal' });
    await waitFor(async () => atPrompt(await screen(tab.id)), { timeoutMs: 15_000, what: 'the fresh terminal\'s prompt' });
    const msg = Buffer.from('Deploy to production?').toString('base64');
    // The report comes once another window has the focus: the shell waits for a file the test
    // makes then, in the terminal's folder.
    const go = path.join(project, '.go');
    await typeKeys(`while [ ! -e .go ];do sleep .1;done; printf '\\033]7501;state=blocked:kind=question:msg=${msg}\\007'; cat`);
    other = spawn('xmessage', ['-name', 'elsewhere', 'elsewhere'], { stdio: 'ignore' });
    const otherId = await waitFor(() => { try { return xdo('search', '--onlyvisible', '--name', 'elsewhere').split('\n')[0]; } catch { return null; } },
      { what: 'the other window' });
    xdo('windowactivate', '--sync', otherId);
    await interfaceFocus(app.driver, false, 'the window in the background');
    fs.writeFileSync(go, '');
    await waitFor(async () => (await tabs())[0].activity === 'blocked', { timeoutMs: 10_000, what: 'the blocked activity' });
    const label = await js('return document.querySelector(`[data-terminal-id="${arguments[0]}"] [data-testid=terminal-attention]`)?.textContent', tab.id);
    assert.match(label, /Waiting for your answer/);
    const title = await js('return document.querySelector(`[data-terminal-id="${arguments[0]}"]`).title', tab.id);
    assert.equal(title, 'Waiting for your answer: Deploy to production?');
    const call = await waitFor(() => {
      const t = monitor.text();
      const at = t.indexOf('member=Notify');
      return at >= 0 && t.slice(at);
    }, { timeoutMs: 15_000, what: 'a Notify call on the bus' });
    assert.match(call, new RegExp(`string "${path.basename(project)} · `));
    assert.match(call, /string "Deploy to production\?"/);
    // Typing an answer in the terminal answers the question: the tab works again.
    other.kill();
    other = null;
    xdo('windowactivate', '--sync', winId);
    xdo('type', 'y');
    await waitFor(async () => (await tabs())[0].activity === 'working', { timeoutMs: 5_000, what: 'the answered question' });
    xdo('key', 'ctrl+c');
    fs.rmSync(go, { force: true });
  });

  test('a hand-over carries the screen with its colours, and a cancelled move takes the session back', async () => {
    const [tab] = await tabs();
    await typeKeys("printf '\\033[31mred-word\\033[0m\\n'");
    await waitFor(async () => /^red-word$/m.test(await screen(tab.id)), { timeoutMs: 10_000, what: 'the red word' });
    const record = await jsAsync(`const [id, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ store }) => store.getState().handOver(id)).then(done, (e) => done(String(e)));`, tab.id);
    assert.ok(record.ptyId, JSON.stringify(record));
    assert.match(record.seed, /\x1b\[31mred-word/);
    await jsAsync(`const [id, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ store }) => store.getState().reattach(id)).then(() => done(1), (e) => done(String(e)));`, tab.id);
    await typeKeys('echo back-again');
    await waitFor(async () => /^back-again$/m.test(await screen(tab.id)), { timeoutMs: 10_000, what: 'output after the reattach' });
  });
});

describe('an agent drives a terminal through the control socket', () => {
  let app;
  let rpc;
  let project;

  before(async () => {
    project = makeProject();
    app = await startApp({ control: { enabled: true, external: true } });
    const controlDir = path.join(app.home.headlessHome, 'control');
    rpc = await connectAgent(controlDir);
    await waitFor(async () => (await rpc.call('app.windows')).result?.length > 0, { what: 'an attached window' });
    await app.driver.executeAsyncScript(`const [root, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ projects }) => projects.getState().open(root)).then(() => done(true), (e) => done(String(e)));`, project);
  });

  after(async () => {
    rpc?.close();
    await app?.stop();
    if (project) fs.rmSync(project, { recursive: true, force: true });
  });

  test('terminal.create, terminal.send `ls` and terminal.read give the listing; the shell has the control environment', async () => {
    const created = await rpc.call('terminal.create', { root: project });
    assert.equal(created.error, undefined, JSON.stringify(created.error));
    const { id } = created.result;
    assert.match(id, /^term-\d+$/);
    assert.equal(created.result.status, 'running');
    const listed = (await rpc.call('terminal.list')).result;
    assert.deepEqual(listed.map((t) => t.id), [id]);
    const sent = await rpc.call('terminal.send', { id, text: 'ls' });
    assert.equal(sent.error, undefined, JSON.stringify(sent.error));
    const waited = (await rpc.call('terminal.wait', { id, pattern: 'alpha\\.txt\\s+beta\\.txt', since: sent.result.cursor, timeoutMs: 10_000 })).result;
    assert.equal(waited.matched, true, waited.text);
    const read = (await rpc.call('terminal.read', { id, lines: 20 })).result;
    assert.match(read.text, /alpha\.txt\s+beta\.txt/);
    assert.ok(read.cursor >= 2);
    // The shell knows the control plane: its environment names the socket.
    const env = (await rpc.call('terminal.send', { id, text: 'echo "sock=${KIVO_CONTROL_SOCKET:+yes}"' })).result;
    const seen = (await rpc.call('terminal.wait', { id, pattern: '^sock=', since: env.cursor + 1, timeoutMs: 10_000 })).result;
    assert.match(seen.text, /^sock=yes$/m);
  });

  test('a program in the shell gets answers about colours, scheme, capabilities and kitty keyboard flags', async () => {
    const { id } = (await rpc.call('terminal.list')).result[0];
    const ask = async (command, pattern) => {
      const sent = (await rpc.call('terminal.send', { id, text: command })).result;
      const seen = (await rpc.call('terminal.wait', { id, pattern, since: sent.cursor + 1, timeoutMs: 10_000 })).result;
      assert.equal(seen.matched, true, `${command}: ${seen.text}`);
      return seen.text;
    };
    await ask("printf '\\033]11;?\\033\\\\'; IFS= read -rsd '\\' ans; echo \"bg=${ans#*;}\" | tr -d '\\033'", "^bg=rgb:[0-9a-f]{4}/[0-9a-f]{4}/[0-9a-f]{4}$");
    await ask("printf '\\033]4;196;?\\007'; IFS= read -rsd '\\' ans; echo \"red=${ans#*;}\" | tr -d '\\033'", "^red=196;rgb:ffff/0000/0000$");
    await ask("printf '\\033[?996n'; IFS= read -rsd n ans; echo \"scheme=${ans#*;}\"", "^scheme=[12]$");
    await ask("printf '\\033P+q436f\\033\\\\'; IFS= read -rsd '\\' ans; echo \"cap=${ans#*=}\" | tr -d '\\033'", "^cap=323536$");
    await ask("printf '\\033[>1u\\033[?u'; IFS= read -rsd u ans; printf '\\033[<u'; echo \"kitty=${ans##*[?]}\"", "^kitty=1$");
  });

  test('a program gets the window size in characters and pixels and the cell size before the terminal is shown', async () => {
    const { id } = (await rpc.call('terminal.list')).result[0];
    const ask = async (op) => {
      const sent = (await rpc.call('terminal.send', { id, text: `printf '\\033[${op}t'; IFS= read -rsd t ans; echo "got=\${ans#*[}"` })).result;
      const seen = (await rpc.call('terminal.wait', { id, pattern: '^got=\\d+;\\d+;\\d+$', since: sent.cursor + 1, timeoutMs: 10_000 })).result;
      assert.equal(seen.matched, true, `CSI ${op} t: ${seen.text}`);
      return /^got=(\d+);(\d+);(\d+)$/m.exec(seen.text).slice(1).map(Number);
    };
    const [k18, rows, cols] = await ask(18);
    assert.equal(k18, 8);
    assert.deepEqual(await ask(19), [9, rows, cols]);
    // No view has drawn this terminal: a cell is 0.6 and 1 times the line height of the 12.5 px
    // font (1.25 lines), 9.375 by 15.625 pixels.
    assert.deepEqual(await ask(16), [6, 16, 9]);
    assert.deepEqual(await ask(14), [4, Math.round(rows * 15.625), Math.round(cols * 9.375)]);
  });

  test('a cursor stays valid once the history is longer than the scrollback holds', async () => {
    const { id } = (await rpc.call('terminal.list')).result[0];
    const filled = (await rpc.call('terminal.run', { id, command: 'seq 1 12000' })).result;
    assert.equal(filled.exitCode, 0, JSON.stringify({ ...filled, text: undefined }));
    assert.equal(filled.timedOut, undefined);
    const sent = (await rpc.call('terminal.send', { id, text: 'seq 20001 20300' })).result;
    const seen = (await rpc.call('terminal.wait', { id, pattern: '^20300$', since: sent.cursor, timeoutMs: 10_000 })).result;
    assert.equal(seen.matched, true, seen.text.slice(-200));
    // Every line printed since the cursor, though as many went from the top meanwhile.
    const read = (await rpc.call('terminal.read', { id, since: sent.cursor })).result;
    assert.match(read.text, /seq 20001 20300\n20001\n20002\n/);
    assert.match(read.text, /^20300$/m);
    assert.equal(read.from, sent.cursor);
    const status = (await rpc.call('terminal.status', { id })).result;
    assert.equal(status.cursor, read.cursor);
  });

  test('terminal.keys presses named keys and terminal.run answers the output of a finished command', async () => {
    const { id } = (await rpc.call('terminal.list')).result[0];
    const sent = (await rpc.call('terminal.send', { id, text: 'echo one two', enter: false })).result;
    assert.equal((await rpc.call('terminal.keys', { id, keys: ['C-u', 'e', 'c', 'h', 'o', ' ', 'k', 'Enter'] })).error, undefined);
    const seen = (await rpc.call('terminal.wait', { id, pattern: '^k$', since: sent.cursor, timeoutMs: 10_000 })).result;
    assert.equal(seen.matched, true, seen.text);
    assert.equal((await rpc.call('terminal.keys', { id, keys: ['Nope'] })).error.code, -32602);
    // A program asking for the size in characters gets the terminal's rows and columns back.
    const asked = (await rpc.call('terminal.send', { id, text: "printf '\\033[18t'; IFS= read -rsd t ans; echo \"size=${ans#*[}\"" })).result;
    const size = (await rpc.call('terminal.wait', { id, pattern: '^size=8;\\d+;\\d+$', since: asked.cursor + 1, timeoutMs: 10_000 })).result;
    assert.equal(size.matched, true, size.text);
    const ran = await rpc.call('terminal.run', { root: project, command: 'printf "%s\\n" ran-$((6*7))' });
    assert.equal(ran.error, undefined, JSON.stringify(ran.error));
    assert.equal(ran.result.exitCode, 0);
    assert.equal(ran.result.timedOut, undefined);
    assert.match(ran.result.text, /^ran-42$/m);
  });
});

// zsh reads the user's start-up files through kivo's own, so whatever they do, `kivo` stays
// first on the terminal's PATH. Every other shell starts with its own files alone (a login shell
// with nothing but -l): what they make of PATH stands, and agents there reach kivo through
// $KIVO_CLI. A shell that is not installed has no row.
const KIVO = 'kivo run app.info';
const CLI = '"$KIVO_CLI" run app.info';
const LOGIN_FILES = [
  { name: 'zsh whose .zprofile and .zshrc set PATH', shell: '/usr/bin/zsh', type: KIVO, files: {
    '.zprofile': 'path=(/usr/bin /bin)\n', '.zshrc': 'PATH=/usr/bin:/bin\n' } },
  // A hook left in precmd_functions is lost to a .zshrc that assigns the list afresh.
  { name: 'zsh whose .zshrc empties precmd_functions and sets PATH', shell: '/usr/bin/zsh', type: KIVO, files: {
    '.zshrc': 'precmd_functions=()\nPATH=/usr/bin:/bin\n' } },
  // The user's own ZDOTDIR, set in ~/.zshenv, still names where the other files are read from,
  // and a .zlogin, read last, sets PATH as well.
  { name: 'zsh whose .zshenv moves ZDOTDIR and whose files there set PATH', shell: '/usr/bin/zsh', type: KIVO, files: {
    '.zshenv': 'ZDOTDIR=$HOME/.config/zsh\n',
    '.config/zsh/.zshrc': 'precmd_functions=()\npath=(/usr/bin /bin)\nPS1="zdot> "\n',
    '.config/zsh/.zlogin': 'PATH=/usr/bin:/bin\n' }, shows: /zdot> / },
  { name: 'bash with a fresh home (only the system\'s /etc/profile, which sets PATH afresh)', shell: '/bin/bash', type: CLI, files: {} },
  { name: 'bash whose .bash_profile sets PATH and its prompt', shell: '/bin/bash', type: CLI, files: {
    '.bash_profile': 'PATH=/usr/bin:/bin\nPS1="bprof> "\n' }, shows: /bprof> / },
  { name: 'dash whose .profile sets PATH and its prompt', shell: '/bin/dash', type: CLI, files: {
    '.profile': 'PATH=/usr/bin:/bin\nexport PATH\nPS1="dprof> "\n' }, shows: /dprof> / },
  { name: 'fish whose config.fish sets PATH and its prompt', shell: '/usr/bin/fish', type: CLI, files: {
    '.config/fish/config.fish': 'set -gx PATH /usr/bin /bin\nfunction fish_prompt; echo -n "fish> "; end\n' }, shows: /fish> / },
].filter((row) => fs.existsSync(row.shell));

// One window per shell: each row writes its login files into the home (taking the row before's
// away), as a user editing them would, and opens a new terminal, whose login shell reads them
// afresh.
const SHELLS = [...new Set(LOGIN_FILES.map((row) => row.shell))];

for (const shell of SHELLS) describe(`\`kivo\` typed into a terminal of the window: ${path.basename(shell)}`, () => {
  let wm;
  let app;
  let home;
  let project;
  let winId;
  let written = [];
  const seen = new Set();

  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const jsAsync = (code, ...args) => app.driver.executeAsyncScript(code, ...args);
  const tabs = () => jsAsync(`const done = arguments[arguments.length - 1];
    window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); done(s.order.map((id) => s.tabs[id])); });`);
  const screen = (id) => jsAsync(`const [id, done] = arguments;
    window.__KIVO_TERMINALS__().then(({ screenText }) => done(screenText(id)));`, id);

  before(async () => {
    wm = await startWindowManager();
    project = makeProject();
    home = freshHome();
    app = await startApp({ home, env: { KIVO_HEADLESS: '0', SHELL: shell } });
    await waitFor(() => js('return !!window.__KIVO_STAGE__ && !!document.querySelector("[data-stage]") && typeof window.__KIVO_TERMINALS__ === "function"'),
      { what: 'the stage' });
    winId = await waitFor(() => xdo('search', '--onlyvisible', '--name', '^kivo').split('\n')[0], { what: 'the X window' });
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
    if (project) fs.rmSync(project, { recursive: true, force: true });
  });

  for (const row of LOGIN_FILES.filter((r) => r.shell === shell)) test(`\`${row.type}\` answers after the login files have set PATH again: ${row.name}`, async () => {
    // The shell as a login shell with the row's login files in the home.
    for (const name of written) fs.rmSync(path.join(home.home, name), { force: true });
    written = Object.keys(row.files);
    for (const [name, text] of Object.entries(row.files)) {
      fs.mkdirSync(path.dirname(path.join(home.home, name)), { recursive: true });
      fs.writeFileSync(path.join(home.home, name), text);
    }
    // The first row's terminal comes with the terminal view; each later row opens one more, as
    // the view's own button does.
    if (seen.size === 0) {
      await jsAsync(`const [root, done] = arguments;
        window.__KIVO_TERMINALS__().then(({ projects }) => projects.getState().open(root)).then(() => done(true), (e) => done(String(e)));`, project);
      await waitFor(() => js(`if (document.querySelector("[data-testid=terminal-view]")) return true;
        window.__KIVO_STAGE__.getState().openApp("terminal"); return false;`), { what: 'the terminal view' });
    } else {
      await app.driver.findElement({ css: '[data-testid=terminal-view] button[aria-label="New terminal"]' }).click();
    }
    // The view's New terminal shows the new one, so the keys typed below reach its shell.
    const tab = await waitFor(async () => {
      const fresh = (await tabs()).filter((t) => !seen.has(t.id));
      return fresh.length === 1 && fresh[0].status === 'running' && fresh[0];
    }, { what: 'a running terminal' });
    seen.add(tab.id);
    // The first prompt is drawn once the login files have run.
    await waitFor(async () => /[$#>] ?$/m.test(await screen(tab.id)), { timeoutMs: 15_000, what: 'the first prompt' });
    xdo('windowactivate', '--sync', winId);
    await app.driver.findElement({ css: '[data-testid=terminal-screen]' }).click();
    await keyboardIn(app.driver);
    xdo('type', '--delay', '20', row.type);
    xdo('key', 'Return');
    // The answer, or the shell's complaint, and the prompt after it.
    const answer = await waitFor(async () => {
      const after = (await screen(tab.id)).split(row.type).pop();
      return /\n.*[$#>] ?$/.test(after) && after;
    }, { timeoutMs: 15_000, what: `the answer of ${row.type}` }).catch(async (e) => {
      e.message += `\n--- the screen: ${await screen(tab.id)}`;
      throw e;
    });
    assert.doesNotMatch(answer, /not found|Unknown command/);
    // The user's own files were read, not passed over.
    if (row.shows) assert.match(answer, row.shows);
    // The shim answered as the terminal's own agent caller, over this window's control socket.
    assert.match(answer, /"app": "kivo"/);
    assert.match(answer, /"kind": "terminal"/);
    assert.match(answer, /"pty": "pty-\d+"/);
    // A long line wraps on the screen: the path is read with the breaks taken out.
    assert.match(answer.replace(/\n/g, ''), /"cli": "[^"]*\/control\/bin\/kivo"/);
    if (process.env.KIVO_E2E_SHOTS) { await painted(app.driver, { what: 'the answer' }); execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, `terminal-kivo-command-${path.basename(row.shell)}.png`)]); }
  });
});

// What the areas plug into the window, seen in the real window under a real window manager:
// the close question about a program running in a terminal, the title naming the focused view,
// an agent's question that leaves the keyboard in the terminal the user types in, and the crash
// screen's reload that writes an unsaved board edit first.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, invokeOk, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { connectAgent } from './lib/rpc.mjs';

const xdo = (...args) => execFileSync('xdotool', args).toString().trim();

describe('the areas in the real window', { timeout: 240_000 }, () => {
  let wm;
  let app;
  let project;
  let boardFile;
  let winId;
  let controlDir;

  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const jsAsync = (code, ...args) => app.driver.executeAsyncScript(code, ...args);
  const tabs = () => jsAsync(`const done = arguments[arguments.length - 1];
    window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); done(s.order.map((id) => s.tabs[id])); });`);
  const screen = (id) => jsAsync(`const [id, done] = arguments;
    window.__KIVO_TERMINALS__().then(({ screenText }) => done(screenText(id)));`, id);
  const readBoard = () => JSON.parse(fs.readFileSync(boardFile, 'utf8'));

  async function terminalView() {
    await waitFor(() => js(`if (document.querySelector("[data-testid=terminal-view]")) return true;
      window.__KIVO_STAGE__.getState().openApp("terminal"); return false;`), { what: 'the terminal view' });
    return waitFor(async () => {
      const t = await tabs();
      return t.length > 0 && t[0].status === 'running' && t[0].ptyId ? t[0] : null;
    }, { what: 'a running terminal' });
  }

  // A real click puts the keyboard into the terminal, as a user's would.
  async function clickTerminal() {
    xdo('windowactivate', '--sync', winId);
    await app.driver.findElement({ css: '[data-testid=terminal-screen]' }).click();
    await waitFor(() => app.driver.executeScript('const a = document.activeElement; return !!a && !!a.closest("[data-terminal-view], .xterm")'),
      { what: 'the terminal holding the keyboard' });
  }

  before(async () => {
    wm = await startWindowManager();
    // A visible window keeps its control endpoint in the user's data folder.
    const home = freshHome();
    controlDir = path.join(home.home, '.local', 'share', 'com.tarnwick.kivo', 'control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true, confirm: 'changes' }));
    app = await startApp({ env: { KIVO_HEADLESS: '0' }, home });
    project = path.join(app.home.dir, 'atlas');
    fs.mkdirSync(project, { recursive: true });
    boardFile = path.join(project, 'plan.canvas');
    fs.writeFileSync(boardFile, JSON.stringify({
      nodes: [{ id: 'a1', type: 'text', text: 'Start', x: 0, y: 0, width: 260, height: 120 }],
      edges: [],
    }, null, '\t') + '\n');
    await waitFor(() => js('return !!window.__KIVO_STORES__ && !!window.__KIVO_STAGE__ && typeof window.__KIVO_TERMINALS__ === "function" && !!document.querySelector("[data-testid=welcome]")'),
      { what: 'the window' });
    winId = await waitFor(() => xdo('search', '--onlyvisible', '--name', '^kivo').split('\n')[0], { what: 'the X window' });
    const root = await jsAsync(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, project);
    assert.equal(root, project);
    await waitFor(() => js('return !!document.querySelector("[data-testid=board] [data-node-id=a1]")'), { what: 'the board with its card' });
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
  });

  test('the title names the project and the focused Files view', async () => {
    let seen = null;
    await waitFor(async () => {
      seen = await js(`const s = window.__KIVO_STAGE__.getState();
        const files = Object.values(s.views).find((v) => v.app === "files" && s.panel !== v.id);
        if (!files) s.addView("files", { root: arguments[0] });
        else if (s.focused !== files.id) s.focus(files.id);
        const now = window.__KIVO_STAGE__.getState();
        return { ok: !!files && now.focused === files.id, focused: now.focused, panel: now.panel, views: Object.values(now.views).map((v) => v.id + ":" + v.app) };`, project);
      return seen.ok;
    }, { what: 'a focused files view' }).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(seen)}`); });
    await waitFor(() => js('return document.title').then((t) => t === 'atlas — Files'), { what: 'the title "atlas — Files"', timeoutMs: 10_000 });
    // The window manager shows the same title.
    await waitFor(() => xdo('getwindowname', winId) === 'atlas — Files', { what: 'the X window title', timeoutMs: 10_000 });
    // A focused board view names its board.
    await js(`const s = window.__KIVO_STAGE__.getState(); const b = Object.values(s.views).find((v) => v.app === "boards"); if (b) s.focus(b.id);`);
    await waitFor(() => js('return document.title').then((t) => t === 'atlas — plan'), { what: 'the title "atlas — plan"', timeoutMs: 10_000 });
    // A focused view pinned to its project names that project while another one is active.
    const beta = path.join(app.home.dir, 'beta');
    fs.mkdirSync(beta, { recursive: true });
    const filesId = await js(`const s = window.__KIVO_STAGE__.getState();
      const files = Object.values(s.views).find((v) => v.app === "files" && s.panel !== v.id);
      s.focus(files.id); s.setPinned(files.id, true); return files.id;`);
    await jsAsync(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().addProject(arguments[0]).then(done, (e) => done(String(e)));`, beta);
    await waitFor(() => js('return window.__KIVO_STORES__.useProjects.getState().activeRoot').then((r) => r === beta), { what: 'beta active' });
    await waitFor(() => js('return document.title').then((t) => t === 'atlas — Files'), { what: 'the title "atlas — Files" with beta active', timeoutMs: 10_000 });
    await js('window.__KIVO_STAGE__.getState().setPinned(arguments[0], false)', filesId);
    await jsAsync(`const done = arguments[arguments.length - 1];
      window.__KIVO_STORES__.useProjects.getState().removeProject(arguments[0]).then(done, (e) => done(String(e)));`, beta);
    await waitFor(() => js('return window.__KIVO_STORES__.useProjects.getState().activeRoot').then((r) => r === project), { what: 'atlas active again' });
    await js(`const s = window.__KIVO_STAGE__.getState(); const b = Object.values(s.views).find((v) => v.app === "boards"); if (b) s.focus(b.id);`);
    await waitFor(() => js('return document.title').then((t) => t === 'atlas — plan'), { what: 'the title "atlas — plan" again', timeoutMs: 10_000 });
  });

  test('an agent\'s question and a background question raised while the user types in a terminal leave the keys there', async () => {
    const tab = await terminalView();
    // The board view kept the stage's focus from the test before. The title names the stage's
    // focused view: the terminal once it is that view, the board while the keyboard is in a
    // terminal in the side panel (the panel's view is not the focused view).
    await js(`const s = window.__KIVO_STAGE__.getState(); const b = Object.values(s.views).find((v) => v.app === "boards"); if (b) s.focus(b.id);`);
    await clickTerminal();
    let titled = null;
    await waitFor(async () => {
      titled = await js(`const s = window.__KIVO_STAGE__.getState();
        const focusedApp = s.views[s.focused]?.app;
        return { focusedApp, title: document.title, want: focusedApp === "terminal" ? "atlas — Terminal" : "atlas — plan" };`);
      return titled.title === titled.want && (titled.focusedApp === 'terminal' || titled.focusedApp === 'boards');
    }, { what: 'the title of the focused view', timeoutMs: 10_000 }).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(titled)}`); });
    xdo('key', 'ctrl+u');
    xdo('type', '--delay', '30', 'echo typed-');
    const rpc = await connectAgent(controlDir);
    try {
      // Deleting a workspace asks the user every time: the agent's call waits on the answer.
      const workspace = await jsAsync(`const done = arguments[arguments.length - 1];
        window.__KIVO_WORKSPACES__.createWorkspace({ name: "Spare", show: false }).then(done, (e) => done(String(e)));`);
      let answer = null;
      const call = rpc.call('workspace.delete', { workspace }).then((r) => { answer = r; return r; }, (e) => { answer = { error: String(e) }; return answer; });
      await waitFor(() => js('return !!document.querySelector(".kivo-agent-card[role=alertdialog]")'), { what: 'the agent\'s question', timeoutMs: 15_000 })
        .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(answer)}`); });
      // A question of the window's own, raised in the background the way a finished job raises one.
      await js(`window.__KIVO_STORES__.useUi.getState().showDialog({ kind: "confirm", title: "Keep the draft?", message: "A background question", confirmLabel: "Keep" })`);
      await waitFor(() => js('return !!document.querySelector("[data-question-card]")'), { what: 'the question card' });
      assert.equal(await js('return document.querySelector("[data-question-card] [data-kind-icon]")?.getAttribute("data-kind-icon") ?? null'), 'info',
        'the question card carries its mark');
      // The keyboard stayed in the terminal: the rest of the line reaches the shell.
      assert.ok(await js('return !!document.activeElement?.closest("[data-testid=terminal-view]")'), 'the terminal keeps the focus');
      xdo('type', '--delay', '30', 'by-the-user');
      xdo('key', 'Return');
      await waitFor(async () => /^typed-by-the-user$/m.test(await screen(tab.id)), { what: 'the typed line in the terminal', timeoutMs: 10_000 });
      assert.ok(await js('return !!document.querySelector(".kivo-agent-card[role=alertdialog]") && !!document.querySelector("[data-question-card]")'), 'both questions wait');
      await js('[...document.querySelectorAll("[data-question-card] button")].find((b) => b.textContent.trim() === "Cancel").click()');
      // Denying the agent's question refuses its call.
      await js('[...document.querySelectorAll(".kivo-agent-card button")].find((b) => b.textContent.trim() === "Deny").click()');
      await call;
      assert.match(JSON.stringify(answer), /error/i, 'the refused call answers an error');
      assert.ok(await js('return !!window.__KIVO_WORKSPACES__.useWorkspaces.getState().defs[arguments[0]]', workspace), 'the workspace stays');
    } finally {
      rpc.close();
    }
  });

  test('closing the window while `sleep 100` runs in a terminal asks first, and Cancel keeps it', async () => {
    const tab = await terminalView();
    await clickTerminal();
    xdo('key', 'ctrl+u');
    xdo('type', '--delay', '20', 'sleep 100');
    xdo('key', 'Return');
    await waitFor(async () => (await tabs()).find((t) => t.id === tab.id)?.program === 'sleep', { what: 'sleep in front', timeoutMs: 10_000 });
    await invokeOk(app.driver, 'window_close', { label: 'main' });
    const dialog = await waitFor(() => js(`const d = document.querySelector("[role=dialog], [role=alertdialog]");
      return d ? d.textContent : null;`), { what: 'the close question', timeoutMs: 10_000 });
    assert.match(dialog, /Close window\?/);
    assert.match(dialog, /A terminal is running sleep/);
    await js('[...document.querySelectorAll("[role=dialog] button, [role=alertdialog] button")].find((b) => b.textContent.trim() === "Cancel").click()');
    // The answer closes the question, and a close would have been asked with it.
    await waitFor(() => js('return !document.querySelector("[role=dialog], [role=alertdialog]")'), { what: 'the close question answered' });
    const windows = await invokeOk(app.driver, 'window_list');
    assert.ok(windows.some((w) => w.label === 'main'), 'the window stays open');
    assert.equal((await tabs()).find((t) => t.id === tab.id)?.program, 'sleep', 'sleep still runs');
    // Control+C ends sleep again.
    await clickTerminal();
    xdo('key', 'ctrl+c');
    await waitFor(async () => (await tabs()).find((t) => t.id === tab.id)?.program === null, { what: 'the shell in front again', timeoutMs: 10_000 });
  });

  test('the crash screen\'s "Reload window" writes an unsaved board edit first', async () => {
    // The board alone on the stage.
    await js('const s = window.__KIVO_STAGE__.getState(); for (const id of Object.keys(s.views)) if (s.views[id].app !== "boards") s.closeView(id);');
    await waitFor(() => js(`const s = window.__KIVO_STAGE__.getState();
      if (!Object.values(s.views).some((v) => v.app === "boards")) s.openApp("boards");
      window.__KIVO_BOARDS__.show(arguments[0], "plan.canvas"); return window.__KIVO_BOARDS__.ready();`, project),
      { what: 'the board in focus' });
    // An edit whose save is held back, then released without writing it: it is only in the window.
    await js(`window.__KIVO_BOARDS__.holdSaves(true);
      window.__KIVO_BOARDS__.apply((d) => ({ ...d, nodes: [...d.nodes, { id: "z9", type: "text", text: "Unsaved", x: 400, y: 0, width: 200, height: 100 }] }));`);
    // The held save has been tried and refused: released now, nothing writes the edit.
    await waitFor(() => js('return JSON.stringify(window.__KIVO_STORES__.useUi.getState().toasts).includes("saving is held")'), { what: 'the held save refused' });
    await js('window.__KIVO_BOARDS__.holdSaves(false, false)');
    assert.equal(await js('return window.__KIVO_BOARDS__.dirty()'), true);
    assert.ok(!readBoard().nodes.some((n) => n.id === 'z9'), 'the edit is not on disk yet');
    // A render error anywhere under the root brings the crash screen.
    await js('window.__KIVO_STORES__.useUi.setState({ toasts: [null] })');
    await waitFor(() => js('return !!document.querySelector("[data-testid=app-crash]")'), { what: 'the crash screen' });
    assert.ok(!readBoard().nodes.some((n) => n.id === 'z9'), 'the edit is still not on disk');
    await js('[...document.querySelectorAll("[data-testid=app-crash] button")].find((b) => b.textContent === "Reload window").click()');
    await waitFor(() => readBoard().nodes.some((n) => n.id === 'z9'), { what: 'the edit on disk', timeoutMs: 10_000 });
    await waitFor(() => js('return document.readyState === "complete" && !!window.__KIVO_STORES__ && !document.querySelector("[data-testid=app-crash]")'),
      { what: 'the reloaded window' });
  });
});

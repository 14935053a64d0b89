// The questions asked before terminals stop or a project leaves the shown workspace, in the
// real window with real terminals: a terminal is named by its tab's title, Enter answers the
// question when it names running programs, and a question about a project that left the
// workspace meanwhile goes away unanswered.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { execFileSync } from 'node:child_process';
import { interfaceFocus, invokeOk, screenShot, settle, sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';

const ok = invokeOk;
const xdo = (...args) => execFileSync('xdotool', args).toString().trim();

describe('questions before a project or its terminals go', { timeout: 180_000 }, () => {
  let wm;
  let app;
  let d;
  let shown;
  const js = (code, ...args) => d.executeScript(code, ...args);
  const tabs = () => settle(d, '() => window.__KIVO_TERMINALS__().then(({ store }) => { const s = store.getState(); return s.order.map((id) => s.tabs[id]); })');
  const dialog = () => js('const x = window.__KIVO_STORES__.useUi.getState().dialog; return x ? { title: x.title, message: x.message, confirmLabel: x.confirmLabel ?? null, origin: x.origin } : null');
  const shownOrder = () => js('return window.__KIVO_STORES__.useProjects.getState().order');
  const addProject = async (name) => {
    const root = path.join(app.home.dir, 'projects', name);
    fs.mkdirSync(root, { recursive: true });
    await settle(d, '(p) => window.__KIVO_STORES__.useProjects.getState().addProject(p)', root);
    return (await shownOrder()).find((r) => path.basename(r) === name);
  };
  // A picture of the screen once the question is drawn, when pictures are asked for.
  const shot = async (name, text) => {
    if (!process.env.KIVO_E2E_SHOTS) return;
    await waitFor(() => js('return document.body.innerText.includes(arguments[0])', text), { what: 'the question drawn' });
    await sleep(400);
    screenShot(app, name);
  };
  // The project tab's own menu, as a right click opens it, and one of its items.
  const tabMenuItem = async (root, label) => {
    const tab = await waitFor(async () => (await d.findElements({ css: `[data-project-tab="${root}"]` }))[0] ?? null, { what: 'the project tab' });
    // A click on the tab first, as a user's pointer goes there: the keyboard leaves the terminal.
    await d.actions({ async: true }).move({ origin: tab }).click().perform();
    await waitFor(() => js('return !document.activeElement?.closest("[data-testid=terminal-view]")'), { what: 'the keyboard out of the terminal' });
    await js(`const r = arguments[0].getBoundingClientRect();
      arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.x + 10, clientY: r.y + 8 }))`, tab);
    return waitFor(async () => {
      for (const it of await d.findElements({ css: '[role="menu"] [role="menuitem"]' })) if ((await js('return arguments[0].textContent', it)).startsWith(label)) return it;
      return null;
    }, { what: `the menu item ${label}` });
  };

  // A shown window under a window manager, with the keyboard: the questions the user's own
  // actions raise then take the keyboard, as they do on a desktop.
  before(async () => {
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    d = app.driver;
    const win = await waitFor(() => xdo('search', '--onlyvisible', '--name', '^kivo').split('\n')[0], { what: 'the X window' });
    xdo('windowactivate', '--sync', win);
    await interfaceFocus(d, true, 'the window to have the keyboard');
    await waitFor(() => js('const w = window.__KIVO_WORKSPACES__; return !!w && w.useWorkspaces.getState().current !== null && typeof window.__KIVO_TERMINALS__ === "function"'),
      { what: 'the window' });
    shown = await js('return window.__KIVO_WORKSPACES__.useWorkspaces.getState().current');
    // A second workspace: the shown one may then be deleted, and a project leaves it "from" it.
    await settle(d, '() => window.__KIVO_WORKSPACES__.createWorkspace({ name: "Second", show: false })');
  });
  after(async () => {
    await app?.stop();
    wm?.kill();
  });

  test("the delete question names a running terminal by its tab's title", async () => {
    const root = await addProject('atlas');
    await waitFor(() => js(`if (document.querySelector("[data-testid=terminal-view]")) return true;
      window.__KIVO_STAGE__.getState().openApp("terminal"); return false;`), { what: 'the terminal view' });
    const [tab] = await waitFor(async () => {
      const t = (await tabs()).filter((x) => x.root === root);
      return t.length === 1 && t[0].status === 'running' && t[0].ptyId ? t : null;
    }, { what: 'a running terminal' });
    await settle(d, '(id) => window.__KIVO_TERMINALS__().then(({ store }) => store.getState().rename(id, "build watcher"))', tab.id);
    await js('window.__KIVO_WORKSPACES__.askDeleteWorkspace(arguments[0])', shown);
    const asked = await waitFor(dialog, { what: 'the delete question' });
    assert.equal(asked.title, 'Delete “Default”?');
    assert.equal(asked.message, 'This terminal stops: atlas — build watcher. Its folders stay on disk and in other workspaces; web app logins are kept. Its layout is forgotten. This can\'t be undone.');
    await shot('delete-question.png', 'This terminal stops: atlas — build watcher.');
    // The keyboard is in the terminal, so the question waits as a card: it is answered by its button.
    await d.findElement({ xpath: '//button[normalize-space(.)="Cancel"]' }).click();
    await waitFor(async () => (await dialog()) === null, { what: 'the question gone' });
    assert.deepEqual((await ok(d, 'ws_catalog_load')).order.length, 2, 'nothing was deleted');
  });

  test('with a running program named, Enter takes the project out of the workspace', async () => {
    const root = (await shownOrder()).find((r) => path.basename(r) === 'atlas');
    const [tab] = (await tabs()).filter((x) => x.root === root);
    // The program says it is working, as coding agents do, and stays in front.
    await ok(d, 'pty_write', { id: tab.ptyId, data: "printf '\\033]7501;state=working\\007'; cat\n" });
    await waitFor(async () => {
      const t = (await tabs()).find((x) => x.id === tab.id);
      return t?.activity === 'working' && t.program === 'cat';
    }, { what: 'a working program in the terminal', timeoutMs: 15_000 });
    await (await tabMenuItem(root, 'Remove from “Default”')).click();
    const asked = await waitFor(dialog, { what: 'the question' });
    assert.deepEqual(asked, {
      title: 'Remove “atlas” from “Default”?',
      message: 'A terminal is running cat. It stops. The folder stays on disk and in other workspaces.',
      confirmLabel: 'Remove',
      origin: 'user',
    });
    await shot('leaving-question.png', 'A terminal is running cat.');
    await d.actions({ async: true }).sendKeys(Key.ENTER).perform();
    await waitFor(async () => !(await shownOrder()).includes(root), { what: 'the project to leave the shown group', timeoutMs: 10_000 });
    await waitFor(async () => !(await ok(d, 'ws_catalog_load')).items[shown].projects.includes(root), { what: 'the workspace to drop the project' });
    assert.equal(await dialog(), null);
  });

  test('the question is withdrawn when the project leaves the workspace while it is open', async () => {
    const root = await addProject('beacon');
    await waitFor(async () => (await ok(d, 'ws_catalog_load')).items[shown].projects.includes(root), { what: 'the project in the workspace' });
    // The click on the stage's project tab before closed the panel the terminal view was in: it is
    // shown again, and opens a terminal for the project it shows now.
    await waitFor(() => js(`if (document.querySelector("[data-testid=terminal-view]")) return true;
      window.__KIVO_STAGE__.getState().openApp("terminal"); return false;`), { what: 'the terminal view' });
    const [tab] = await waitFor(async () => {
      const t = (await tabs()).filter((x) => x.root === root);
      return t.length === 1 && t[0].status === 'running' ? t : null;
    }, { what: "the project's terminal" });
    await settle(d, '(id) => window.__KIVO_TERMINALS__().then(({ store }) => store.getState().rename(id, "notes"))', tab.id);
    // Another window shows the workspace: leaving it is asked about even with no terminal running.
    await ok(d, 'window_new', { options: { label: '2', focus: false, init: { workspace: shown } } });
    await waitFor(async () => (await ok(d, 'ws_presence'))['2']?.shown === shown, { what: 'window 2 on the workspace' });
    await (await tabMenuItem(root, 'Remove from “Default”')).click();
    const asked = await waitFor(dialog, { what: 'the question' });
    assert.equal(asked.title, 'Remove “beacon” from “Default”?');
    assert.equal(asked.message, 'This terminal stops: beacon — notes. Also closes it in Window 2. The folder stays on disk and in other workspaces.');
    // Without running programs Enter keeps the project: the question stays.
    await d.actions({ async: true }).sendKeys(Key.ENTER).perform();
    await waitFor(async () => (await dialog()) === null, { what: 'Enter to cancel' });
    assert.ok((await shownOrder()).includes(root));
    await (await tabMenuItem(root, 'Remove from “Default”')).click();
    await waitFor(dialog, { what: 'the question again' });
    // The project leaves the workspace elsewhere, as window 2 taking it out would do.
    await ok(d, 'ws_catalog_member_op', { id: shown, op: { kind: 'projects', op: 'remove', value: root } });
    await waitFor(async () => !(await shownOrder()).includes(root), { what: 'the project to leave the shown group here' });
    await waitFor(async () => (await dialog()) === null, { what: 'the question to be withdrawn', timeoutMs: 5_000 });
    await ok(d, 'window_close', { label: '2' });
  });
});

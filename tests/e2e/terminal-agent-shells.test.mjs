// An agent runs commands and opens terminals through the control socket, on real shells in
// real pseudo-terminals: a line the shell cannot parse or leaves open is answered as failed
// with the shell's own message in bash, zsh and fish; a terminal that an earlier send left at
// its continuation prompt runs the next command at once; a terminal asked to be shown opens a
// terminal view on the stage; an absolute folder of the project starts the shell there; a
// wait on a terminal whose shell has ended answers at once; in the real window, the first
// prompt of a terminal an agent shows is drawn without the user clicking it; an agent in a
// terminal may be allowed to type into another agent's terminal for the session.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { freshHome, invokeOk, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { By } from 'selenium-webdriver';
import { connectAgent, Rpc } from './lib/rpc.mjs';

function makeProject() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-term-shells-'));
  fs.mkdirSync(path.join(dir, 'src', 'deep'), { recursive: true });
  return fs.realpathSync(dir);
}

async function openApp(shell) {
  const project = makeProject();
  const app = await startApp({ control: { enabled: true, external: true }, env: { SHELL: shell } });
  const rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
  await waitFor(async () => (await rpc.call('app.windows')).result?.length > 0, { what: 'an attached window' });
  const opened = await app.driver.executeAsyncScript(`const [root, done] = arguments;
    window.__KIVO_TERMINALS__().then(({ projects }) => projects.getState().open(root)).then(() => done(true), (e) => done(String(e)));`, project);
  assert.equal(opened, true);
  return { app, rpc, project };
}

// What each shell says of a line it cannot parse and of a quote left open.
const SHELLS = [
  { shell: '/bin/bash', broken: /syntax error near unexpected token `then'/, open: /unexpected EOF while looking for matching `''/ },
  { shell: '/usr/bin/zsh', broken: /parse error near `then'/, open: /unmatched '/ },
  { shell: '/usr/bin/fish', broken: /Missing end to balance this if statement/, open: /quotes are not balanced/ },
];

for (const { shell, broken, open } of SHELLS) describe(`terminal.run of lines ${path.basename(shell)} rejects`, { timeout: 180_000 }, () => {
  let app;
  let rpc;
  let project;

  before(async () => {
    ({ app, rpc, project } = await openApp(shell));
  });

  after(async () => {
    rpc?.close();
    await app?.stop();
    if (project) fs.rmSync(project, { recursive: true, force: true });
  });

  for (const [command, message] of [['if then', broken], ["echo 'unclosed", open]]) test(`\`${command}\` is answered as failed with the shell's message`, async () => {
    // Well inside the call's own limit: a run still waiting at its end answers `timedOut`.
    const ran = await rpc.call('terminal.run', { root: project, command, timeoutMs: 20_000 });
    assert.equal(ran.error, undefined, JSON.stringify(ran.error));
    assert.equal(ran.result.timedOut, undefined, JSON.stringify(ran.result));
    assert.equal(typeof ran.result.exitCode, 'number', JSON.stringify(ran.result));
    assert.notEqual(ran.result.exitCode, 0);
    assert.match(ran.result.text, message);
    // The terminal takes the next command as usual: nothing of the bad line is left waiting.
    const next = await rpc.call('terminal.run', { id: ran.result.id, command: 'echo "next $HOME" | wc -l; false', timeoutMs: 20_000 });
    assert.equal(next.error, undefined, JSON.stringify(next.error));
    assert.equal(next.result.exitCode, 1, JSON.stringify(next.result));
    assert.match(next.result.text, /^\s*1$/m);
  });

  // fish shows nothing at an unfinished command's next line, so its prompt cannot be waited for here.
  if (!shell.endsWith('fish')) test('terminal.run in a terminal that terminal.send left at its continuation prompt cancels the open line and runs', async () => {
    const made = await rpc.call('terminal.run', { root: project, command: 'true', timeoutMs: 20_000 });
    assert.equal(made.error, undefined, JSON.stringify(made.error));
    const { id } = made.result;
    const sent = await rpc.call('terminal.send', { id, text: "echo 'left open" });
    assert.equal(sent.error, undefined, JSON.stringify(sent.error));
    // The shell's continuation prompt ("> ", zsh's "quote> ") is on the screen.
    const waiting = await rpc.call('terminal.wait', { id, pattern: '^(?:[a-z]+ )*[a-z]*> ?$', since: sent.result.cursor, timeoutMs: 10_000 });
    assert.equal(waiting.result?.matched, true, JSON.stringify(waiting));
    const ran = await rpc.call('terminal.run', { id, command: 'echo "after $((6*7))"', timeoutMs: 20_000 });
    assert.equal(ran.error, undefined, JSON.stringify(ran.error));
    assert.equal(ran.result.timedOut, undefined, JSON.stringify(ran.result));
    assert.equal(ran.result.exitCode, 0, JSON.stringify(ran.result));
    assert.match(ran.result.text, /^after 42$/m);
    assert.match(ran.result.cancelled, /unfinished command/);
    // Nothing of the open line ran: its echo never printed.
    const read = await rpc.call('terminal.read', { id, lines: 200 });
    assert.doesNotMatch(read.result.text, /^left open$/m);
    // A terminal at its usual prompt is left alone.
    const plain = await rpc.call('terminal.run', { id, command: 'echo plain', timeoutMs: 20_000 });
    assert.equal(plain.result.exitCode, 0, JSON.stringify(plain.result));
    assert.equal(plain.result.cancelled, undefined, JSON.stringify(plain.result));
  });

  test("a command's own quotes, backslashes and variables reach the shell as written", async () => {
    // fish's single quotes take \' and \\; the POSIX shells' take nothing.
    const command = shell.endsWith('fish')
      ? "set x 'it\\'s'; printf '%s %s\\n' \"$x\" 'a\\\\b'"
      : "x='it'\\''s'; printf '%s %s\\n' \"$x\" 'a\\b'";
    const ran = await rpc.call('terminal.run', { root: project, command, timeoutMs: 20_000 });
    assert.equal(ran.error, undefined, JSON.stringify(ran.error));
    assert.equal(ran.result.exitCode, 0, JSON.stringify(ran.result));
    assert.match(ran.result.text, /^it's a\\b$/m);
  });

  test('a command of several lines runs whole and reports the last one\'s code', async () => {
    const ran = await rpc.call('terminal.run', { root: project, command: 'echo first-line\necho second-line\nfalse', timeoutMs: 20_000 });
    assert.equal(ran.error, undefined, JSON.stringify(ran.error));
    assert.equal(ran.result.exitCode, 1, JSON.stringify(ran.result));
    assert.match(ran.result.text, /^first-line$/m);
    assert.match(ran.result.text, /^second-line$/m);
  });
});

describe('terminal.create and terminal.wait for an agent', { timeout: 180_000 }, () => {
  let app;
  let rpc;
  let project;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    ({ app, rpc, project } = await openApp('/bin/bash'));
  });

  after(async () => {
    rpc?.close();
    await app?.stop();
    if (project) fs.rmSync(project, { recursive: true, force: true });
  });

  // With no terminal view on the stage, the terminal app opens in the side panel: a view the
  // user sees is one of the stage or of the panel.
  test('terminal.create with show opens a terminal view the user sees, showing the new terminal', async () => {
    assert.equal(await js('return document.querySelectorAll("[data-testid=terminal-view]").length'), 0);
    const created = await rpc.call('terminal.create', { root: project, show: true, title: 'shown-one' });
    assert.equal(created.error, undefined, JSON.stringify(created.error));
    assert.equal(created.result.status, 'running');
    await waitFor(() => js(`return !!document.querySelector(':is([data-stage], [data-app-panel]) [data-testid=terminal-view] [role=tab][aria-selected=true][data-terminal-id="' + arguments[0] + '"]')`, created.result.id),
      { what: 'a terminal view shown with the new tab selected' });
    // Without show, nothing more is opened.
    const unseen = await rpc.call('terminal.create', { root: project, title: 'unseen-one' });
    assert.equal(unseen.error, undefined, JSON.stringify(unseen.error));
    assert.equal(await js('return document.querySelectorAll(":is([data-stage], [data-app-panel]) [data-testid=terminal-view]").length'), 1);
  });

  test('an absolute cwd inside the project starts the shell there; one outside is refused', async () => {
    const deep = path.join(project, 'src', 'deep');
    for (const cwd of [deep, `${deep}/`, 'src/deep']) {
      const created = await rpc.call('terminal.create', { root: project, cwd });
      assert.equal(created.error, undefined, JSON.stringify(created.error));
      assert.equal(created.result.status, 'running', `${cwd}: ${JSON.stringify(created.result)}`);
      assert.equal(created.result.cwd, deep, cwd);
      const ran = await rpc.call('terminal.run', { id: created.result.id, command: 'pwd', timeoutMs: 20_000 });
      assert.equal(ran.result.exitCode, 0, JSON.stringify(ran.result));
      assert.match(ran.result.text, new RegExp(`^${deep}$`, 'm'));
    }
    const ran = await rpc.call('terminal.run', { root: project, cwd: deep, command: 'pwd', timeoutMs: 20_000 });
    assert.equal(ran.result.exitCode, 0, JSON.stringify(ran.result));
    assert.match(ran.result.text, new RegExp(`^${deep}$`, 'm'));
    // The agent is told of the refusal; the person still sees the ended tab with its reason.
    const outside = await rpc.call('terminal.create', { root: project, cwd: '/etc' });
    assert.equal(outside.result, undefined, JSON.stringify(outside.result));
    assert.match(outside.error.message, /folder is outside the project: \/etc/);
    const ended = (await rpc.call('terminal.list', { root: project })).result.filter((t) => t.status === 'exited');
    assert.equal(ended.length, 1, JSON.stringify(ended));
    const shown = (await rpc.call('terminal.read', { id: ended[0].id })).result;
    assert.match(shown.text, /Couldn't start the shell: folder is outside the project: \/etc/);
  });

  test('terminal.wait on a terminal whose shell has ended answers at once, unmatched', async () => {
    const { id } = (await rpc.call('terminal.create', { root: project })).result;
    const sent = (await rpc.call('terminal.send', { id, text: 'echo leaving; exit 3' })).result;
    await waitFor(async () => (await rpc.call('terminal.status', { id })).result.status === 'exited', { what: 'the shell to exit' });
    // A limit longer than the call waits before the test's own time-out would end it.
    const waited = await rpc.call('terminal.wait', { id, pattern: 'never-printed', since: sent.cursor, timeoutMs: 100_000 });
    assert.equal(waited.error, undefined, JSON.stringify(waited.error));
    assert.equal(waited.result.matched, false);
    assert.equal(waited.result.timedOut, false);
    assert.equal(waited.result.status, 'exited');
    assert.equal(waited.result.exitCode, 3);
    assert.match(waited.result.text, /^leaving$/m);
    // What it did print is still found.
    const found = (await rpc.call('terminal.wait', { id, pattern: '^leaving$', since: sent.cursor, timeoutMs: 100_000 })).result;
    assert.equal(found.matched, true);
  });
});

describe('a terminal an agent shows in the real window', { timeout: 180_000 }, () => {
  let wm;
  let app;
  let rpc;
  let project;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);

  before(async () => {
    wm = await startWindowManager();
    project = makeProject();
    // A visible window keeps its control plane in the data folder of the home.
    const home = freshHome();
    const controlDir = path.join(home.home, '.local/share/com.tarnwick.kivo/control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true }));
    app = await startApp({ home, env: { KIVO_HEADLESS: '0', SHELL: '/bin/bash' } });
    rpc = await connectAgent(controlDir);
    await waitFor(async () => (await rpc.call('app.windows')).result?.length > 0, { what: 'an attached window' });
    const opened = await app.driver.executeAsyncScript(`const [root, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ projects }) => projects.getState().open(root)).then(() => done(true), (e) => done(String(e)));`, project);
    assert.equal(opened, true);
  });

  after(async () => {
    rpc?.close();
    await app?.stop();
    wm?.kill();
    if (project) fs.rmSync(project, { recursive: true, force: true });
  });

  test('its first prompt is on the screen though the keyboard stayed where it was', async () => {
    const winId = await waitFor(() => execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^kivo']).toString().trim().split('\n')[0],
      { what: 'the X window' });
    const { id } = (await rpc.call('terminal.create', { root: project, show: true })).result;
    await waitFor(() => app.driver.executeAsyncScript(`const [id, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ screenText }) => done(screenText(id).trimEnd().endsWith("#") || screenText(id).trimEnd().endsWith("$")));`, id),
    { what: 'the prompt in the terminal', timeoutMs: 20_000 });
    // The agent's call leaves the keyboard alone: nothing in the terminal has the focus.
    assert.equal(await js('return !!document.activeElement?.closest("[data-testid=terminal-screen]")'), false);
    // The left part of the first row, short of the cursor: blank, it holds one colour; with the
    // prompt drawn, the glyphs' many.
    const box = await js(`const r = document.querySelector('[data-testid=terminal-view] .xterm-screen').getBoundingClientRect();
      return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height), dpr: window.devicePixelRatio };`);
    const shot = path.join(app.home.dir, 'first-prompt.png');
    const colours = async () => {
      await painted(app.driver, { what: 'the terminal' });
      execFileSync('import', ['-window', winId, shot]);
      const crop = `${Math.round(120 * box.dpr)}x${Math.round(14 * box.dpr)}+${Math.round((box.x + 2) * box.dpr)}+${Math.round((box.y + 2) * box.dpr)}`;
      return Number(execFileSync('convert', [shot, '-crop', crop, '+repage', '-format', '%k', 'info:']).toString().trim());
    };
    await waitFor(async () => (await colours()) > 4, { what: 'the prompt drawn on the screen', timeoutMs: 10_000 });
  });
});

describe('an agent typing into another agent\'s terminal when changes are asked', { timeout: 180_000 }, () => {
  let app;
  let rpc;
  let inside;
  let project;
  let bin;

  before(async () => {
    ({ app, rpc, project } = await openApp('/bin/bash'));
    // A stand-in coding agent: the terminal knows it by its program's name.
    bin = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-fake-agent-'));
    fs.writeFileSync(path.join(bin, 'claude'), '#!/bin/sh\nwhile read -r line; do echo "got: $line"; done\n', { mode: 0o755 });
  });

  after(async () => {
    inside?.close();
    rpc?.close();
    await app?.stop();
    if (project) fs.rmSync(project, { recursive: true, force: true });
    if (bin) fs.rmSync(bin, { recursive: true, force: true });
  });

  const card = (action) => waitFor(async () => (await app.driver.findElements(By.css(`.kivo-agent-card[data-action="${action}"]`)))[0] ?? null,
    { timeoutMs: 15_000, what: `the question of ${action}` });
  const sessionButton = async (c) => (await c.findElements(By.xpath('.//button[starts-with(text(), "Allow for session")]')))[0];

  test('one "Allow for session" covers what it types while that agent works; a shell and ctrl+c are asked each time, a command with its reason', async () => {
    const agent = (await rpc.call('terminal.create', { root: project, command: `${bin}/claude` })).result.id;
    await waitFor(async () => (await rpc.call('terminal.read', { id: agent })).result?.program === 'claude', { what: 'the agent in front', timeoutMs: 20_000 });
    // The calling agent runs in a terminal of its own: it connects with that terminal's token.
    const own = await rpc.call('terminal.run', { root: project, command: 'printf "%s\\n" "$KIVO_CONTROL_TOKEN"', timeoutMs: 20_000 });
    assert.equal(own.error, undefined, JSON.stringify(own.error));
    const token = own.result.text.match(/^[0-9a-f]{32}$/m)?.[0];
    assert.ok(token, own.result.text);
    const endpoint = JSON.parse(fs.readFileSync(path.join(app.home.headlessHome, 'control', 'endpoint.json'), 'utf8')).endpoint;
    inside = await Rpc.open(endpoint.slice(5));
    const hello = await inside.request('hello', { protocolVersion: 1, client: 'claude', token });
    assert.equal(hello.result?.caller?.kind, 'terminal', JSON.stringify(hello));
    await invokeOk(app.driver, 'control_configure', { patch: { confirm: 'changes' } });

    const first = inside.call('terminal.send', { id: agent, text: 'first' });
    const asked = await card('terminal.send');
    const allow = await sessionButton(asked);
    assert.equal(await allow.getText(), 'Allow for session (this agent terminal)');
    assert.equal(await allow.getAttribute('title'),
      'Allow typing into this agent terminal for this session — only while it runs an agent that is not waiting for you; shells, prompts and ctrl+c… are still asked');
    fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'agent-terminal-session-question.png'), await app.driver.takeScreenshot(), 'base64');
    await allow.click();
    assert.equal((await first).error, undefined);
    // Other text into the same agent terminal goes through without a question.
    const second = await inside.call('terminal.send', { id: agent, text: 'second' });
    assert.equal(second.error, undefined, JSON.stringify(second.error));
    assert.equal((await app.driver.findElements(By.css('.kivo-agent-card'))).length, 0);

    // ctrl+c, and typing into the caller's own shell, are each asked as the exact request.
    for (const [action, args] of [['terminal.keys', { id: agent, keys: ['C-c'] }], ['terminal.send', { id: own.result.id, text: 'ls' }]]) {
      const pending = inside.call(action, args);
      const c = await card(action);
      assert.equal(await (await sessionButton(c)).getText(), 'Allow for session (this exact request)', action);
      await (await c.findElement(By.xpath('.//button[text()="Deny"]'))).click();
      assert.equal((await pending).error?.code, -32003, action);
    }

    // Under "external" only what is destructive asks; a command says why.
    await invokeOk(app.driver, 'control_configure', { patch: { confirm: 'external' } });
    const typed = await inside.call('terminal.send', { id: agent, text: 'third' });
    assert.equal(typed.error, undefined, JSON.stringify(typed.error));
    const running = inside.call('terminal.run', { id: own.result.id, command: 'true' });
    const command = await card('terminal.run');
    assert.match(await command.getText(), /An agent wants to run true\s*Asked because it runs a shell command\./);
    fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, 'agent-terminal-run-question.png'), await app.driver.takeScreenshot(), 'base64');
    await (await command.findElement(By.xpath('.//button[text()="Deny"]'))).click();
    assert.equal((await running).error?.code, -32003);
    await invokeOk(app.driver, 'control_configure', { patch: { confirm: 'none' } });
  });
});

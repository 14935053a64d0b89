// An agent fixes what failed in a kivo terminal the way the fix-failing-terminal prompt tells it
// to, through the official MCP SDK client on the real `kivo mcp` against the real headless
// application, in real zsh shells in real pseudo-terminals: a dev server that gives up after a
// while is found among the terminals that need a look, its output read, the cause fixed, and the
// server typed in again and followed until it is ready. A watcher drawing on the alternate
// screen is read as its screen shows it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { connectMcp, startHeadless } from './lib/agents.mjs';
import { textOf } from './lib/mcp.mjs';
import { freshHome, waitFor } from './lib/harness.mjs';

// Runs long enough for the terminal to count it as a finished command (ten seconds, and a margin
// for noticing that it started) before it fails without its configuration; with the
// configuration it stays up.
const SERVER = `echo "dev server: starting on :4000"
if [ ! -f config.json ]; then
  sleep 12
  echo "Error: config.json is missing (copy config.example.json)" >&2
  exit 1
fi
echo "dev server: ready, listening on :4000"
exec sleep 600
`;

// A test watcher that draws on the alternate screen, as a full-screen program does.
const WATCHER = "printf '\\033[?1049h\\033[2J\\033[HWATCH  1 failed, 4 passed\\033[4;3Happ.test.js: expected 2, got 3'; sleep 600";

describe('an agent fixes a failing terminal as the fix-failing-terminal prompt says', { timeout: 180_000 }, () => {
  const h = freshHome();
  const project = path.join(h.dir, 'shop');
  let app;
  let client;

  // A typed tool's answer as JSON; a failed call fails the test.
  const tool = async (name, args = {}) => {
    const r = await client.callTool({ name, arguments: args });
    assert.equal(r.isError, false, `${name}: ${textOf(r)}`);
    return JSON.parse(textOf(r));
  };

  before(async () => {
    fs.mkdirSync(project);
    fs.writeFileSync(path.join(project, 'serve.sh'), SERVER);
    fs.writeFileSync(path.join(project, 'config.example.json'), '{"port": 4000}\n');
    // The headless application's home is the shells' home: a prompt of its own there tells when
    // a shell is ready for a command.
    fs.mkdirSync(h.headlessHome, { recursive: true });
    fs.writeFileSync(path.join(h.headlessHome, '.zshrc'), "PROMPT='shop$ '\n");
    // zsh reports each command's end with its exit code, which tells a failed command from a finished one.
    app = await startHeadless(h, { env: { SHELL: '/usr/bin/zsh' } });
    client = await connectMcp(app.controlDir, 'e2e-fixer');
    const opened = await client.callTool({ name: 'project_open', arguments: { path: fs.realpathSync(project) } });
    assert.equal(opened.isError, false, textOf(opened));
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  test('every step of the prompt works on a dev server that failed', async () => {
    const prompt = (await client.getPrompt({ name: 'fix-failing-terminal', arguments: {} })).messages[0].content.text;
    // Every terminal tool the prompt names is one the agent is offered.
    const named = [...new Set([...prompt.matchAll(/`(terminal_[a-z]+)/g)].map((m) => m[1]))].sort();
    assert.deepEqual(named, ['terminal_list', 'terminal_read', 'terminal_run', 'terminal_send', 'terminal_status', 'terminal_wait']);
    const offered = new Set((await client.listTools()).tools.map((t) => t.name));
    for (const name of named) assert.ok(offered.has(name), `${name} is not among the tools`);

    // A command that finished unseen, the server that fails, and a shell with nothing to see.
    const finished = await tool('terminal_create', { command: 'sleep 12' });
    const server = await tool('terminal_create', { command: 'sh serve.sh' });
    const quiet = await tool('terminal_create', {});

    // 1. `terminal_status` lists the terminals that need a look, what failed first.
    // The server's command counts as finished first and as failed once the shell has reported its exit code.
    const status = await waitFor(async () => {
      const s = await tool('terminal_status');
      return s.needsLook.length === 2 && s.needsLook.some((t) => t.attention === 'error') ? s : null;
    }, { timeoutMs: 40_000, what: 'a failed and a finished terminal needing a look' });
    assert.deepEqual(status.needsLook.map((t) => [t.id, t.attention, t.activity]),
      [[server.id, 'error', 'error'], [finished.id, 'unseen', 'done']], JSON.stringify(status));
    assert.equal(status.needsLook[0].message, 'Command failed — exit code 1');
    assert.equal(status.needsLook[0].label, 'Failed');
    // `terminal_list` shows every terminal with its state and program.
    const listed = await tool('terminal_list');
    assert.deepEqual(listed.map((t) => t.id), [finished.id, server.id, quiet.id]);
    for (const t of listed) assert.ok('status' in t && 'activity' in t && 'program' in t, JSON.stringify(t));

    // 2. Its output.
    const read = await tool('terminal_read', { id: server.id, lines: 200 });
    assert.match(read.text, /dev server: starting on :4000\nError: config\.json is missing/);

    // 3. The cause, fixed.
    fs.copyFileSync(path.join(project, 'config.example.json'), path.join(project, 'config.json'));

    // 4. The server typed into its terminal again, followed until it is ready.
    const sent = await tool('terminal_send', { id: server.id, text: 'sh serve.sh\n' });
    assert.equal(typeof sent.cursor, 'number');
    const ready = await tool('terminal_wait', { id: server.id, since: sent.cursor, until: 'output', pattern: 'ready, listening', timeoutMs: 15_000 });
    assert.equal(ready.matched, true, JSON.stringify(ready));
    assert.equal(ready.timedOut, false);
    assert.match(ready.text, /sh serve\.sh\ndev server: starting on :4000\ndev server: ready, listening on :4000/);
    // Or run it anew in a terminal of its own: exit code and output.
    const check = await tool('terminal_run', { command: 'test -f config.json && echo config present', cwd: '.' });
    assert.equal(check.exitCode, 0, JSON.stringify(check));
    assert.match(check.text, /config present/);
  });

  test('until output answers the next output, and the end of the program in front when that comes first', async () => {
    const t = await tool('terminal_create', {});
    await tool('terminal_wait', { id: t.id, pattern: '^shop\\$', timeoutMs: 10_000 });
    const sent = await tool('terminal_send', { id: t.id, text: 'sleep 1; echo first words; sleep 3; echo gone >&2; false\n' });
    const first = await tool('terminal_wait', { id: t.id, since: sent.cursor + 1, until: 'output', timeoutMs: 10_000 });
    assert.equal(first.matched, true, JSON.stringify(first));
    assert.match(first.text, /^first words/);
    // The pattern never comes: the wait answers once the command is over, well before its limit.
    const started = Date.now();
    const over = await tool('terminal_wait', { id: t.id, since: sent.cursor, until: 'output', pattern: 'never printed', timeoutMs: 20_000 });
    assert.deepEqual([over.matched, over.timedOut], [false, false], JSON.stringify(over));
    assert.match(over.text, /gone/);
    assert.ok(Date.now() - started < 10_000, `answered after ${Date.now() - started} ms`);
  });

  test('a full-screen program is read as its screen shows it', async () => {
    const t = await tool('terminal_create', { command: WATCHER });
    const screen = await waitFor(async () => {
      const r = await tool('terminal_read', { id: t.id, lines: 200, scope: 'screen' });
      // The typed command line holds the same words: the program's screen starts with its title.
      if (!r.text.startsWith('WATCH  1 failed')) throw new Error(`the screen shows ${JSON.stringify(r)}`);
      return r;
    }, { timeoutMs: 30_000, what: 'the watcher on the screen' });
    assert.equal(screen.screen, 'alternate');
    // Row by row from the top: the blank rows between keep each row in its place.
    assert.deepEqual(screen.text.split('\n'), ['WATCH  1 failed, 4 passed', '', '', '  app.test.js: expected 2, got 3']);
    assert.ok(screen.rows >= 4 && screen.cols >= 30, JSON.stringify(screen));
    assert.equal(typeof screen.cursor, 'number');
    const refused = await client.callTool({ name: 'terminal_read', arguments: { id: t.id, scope: 'screen', since: 0 } });
    assert.equal(refused.isError, true);
  });
});

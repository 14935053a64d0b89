// A terminal an agent asks for in a folder the back end refuses, through the real `kivo` and
// `kivo mcp` against the real application: the call fails with the back end's own words (a
// non-zero exit and the refusal on standard error), as `terminal.run` in that folder does; the
// window keeps the ended tab it draws for the person, and typing into it says why it never ran
// rather than sending the agent to restart it. A folder inside the project still starts a shell.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { connectMcp, runKivo } from './lib/agents.mjs';
import { startApp, waitFor } from './lib/harness.mjs';

const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');

describe('terminals an agent asks for in refused folders', { timeout: 180_000 }, () => {
  let app;
  let controlDir;
  let project;
  let outside;
  const kivo = (...args) => runKivo(args, { env: { KIVO_CONTROL_DIR: controlDir } });
  const call = (action, args) => kivo('run', action, '--args', JSON.stringify(args), '--json');

  before(async () => {
    outside = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-outside-')));
    project = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-refused-')));
    fs.mkdirSync(path.join(project, 'src'));
    fs.writeFileSync(path.join(project, 'notes.txt'), 'a file, not a folder\n');
    fs.symlinkSync(outside, path.join(project, 'out'));
    app = await startApp({ control: { enabled: true, external: true } });
    controlDir = path.join(app.home.headlessHome, 'control');
    await waitFor(() => kivo('app.windows').code === 0, { timeoutMs: 20_000, what: 'the window attached' });
    const opened = kivo('project.open', `path=${project}`);
    assert.equal(opened.code, 0, opened.err);
  });

  after(async () => {
    await app?.stop();
    for (const dir of [project, outside]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  // The folder as the agent gives it, and the back end's refusal word for word (it names the
  // folder as it reached the back end: without the trailing separator).
  const REFUSED = [
    { cwd: '/etc', error: 'folder is outside the project: /etc' },
    { cwd: '../', error: 'folder is outside the project: ..' },
    { cwd: 'missing', error: 'folder not found: missing (No such file or directory)' },
    { cwd: 'notes.txt', error: 'not a folder: notes.txt' },
    { cwd: 'out', error: 'folder is outside the project: out' },
  ];

  test('kivo run terminal.create and terminal.run answer each refusal as their error', () => {
    for (const { cwd, error } of REFUSED) {
      const before = JSON.parse(call('terminal.list', {}).out).length;
      const created = call('terminal.create', { root: project, cwd });
      assert.notEqual(created.code, 0, `${cwd}: ${created.out}`);
      assert.equal(created.out, '', cwd);
      assert.equal(created.err.split('\n')[0], `kivo: ${error}`, cwd);
      const ran = call('terminal.run', { root: project, cwd, command: 'echo should-not-run' });
      assert.notEqual(ran.code, 0, `${cwd}: ${ran.out}`);
      assert.equal(ran.err.split('\n')[0], `kivo: ${error}`, cwd);
      // The person still sees the tabs, ended, as every start that fails leaves one.
      const tabs = JSON.parse(call('terminal.list', {}).out);
      assert.equal(tabs.length, before + 2, cwd);
      const refused = tabs.slice(-2);
      assert.deepEqual(refused.map((t) => [t.status, t.ptyId]), [['exited', null], ['exited', null]], cwd);
      // An agent that finds one of them is told why it never ran, not to restart it.
      const sent = call('terminal.send', { id: refused[0].id, text: 'ls' });
      assert.notEqual(sent.code, 0, cwd);
      assert.equal(sent.err.split('\n')[0], `kivo: terminal ${refused[0].id} did not start: ${error}`, cwd);
      const restarted = call('terminal.restart', { id: refused[0].id });
      assert.notEqual(restarted.code, 0, `${cwd}: ${restarted.out}`);
      assert.equal(restarted.err.split('\n')[0], `kivo: ${error}`, cwd);
    }
  });

  test('the typed tool of kivo mcp answers the refusal as an error', async () => {
    const client = await connectMcp(controlDir, 'e2e-refused-folders');
    try {
      const r = await client.callTool({ name: 'terminal_create', arguments: { root: project, cwd: '/etc' } });
      assert.equal(r.isError, true, textOf(r));
      assert.match(textOf(r), /folder is outside the project: \/etc/);
    } finally {
      await client.close();
    }
  });

  test('a folder inside the project starts a running shell there', () => {
    const created = call('terminal.create', { root: project, cwd: 'src' });
    assert.equal(created.code, 0, created.err);
    const tab = JSON.parse(created.out);
    assert.equal(tab.status, 'running');
    assert.match(tab.ptyId, /^pty-\d+$/);
    assert.equal(tab.cwd, path.join(project, 'src'));
    const ran = call('terminal.run', { id: tab.id, command: 'pwd' });
    assert.equal(ran.code, 0, ran.err);
    const answer = JSON.parse(ran.out);
    assert.equal(answer.exitCode, 0);
    assert.match(answer.text, new RegExp(`^${path.join(project, 'src')}$`, 'm'));
  });
});

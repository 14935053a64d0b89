// Several agent calls of terminal.run on one terminal at once, in real bash and zsh in real
// pseudo-terminals of the real window: a command typed while another still runs waits its turn
// in the shell, and every call answers its own command's output and exit code — never the end
// of the command that happened to finish next. zsh's hooks report the commands too, with no
// word of a run: those reports answer no call either.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from './lib/harness.mjs';
import { connectAgent } from './lib/rpc.mjs';

const SHELLS = ['/bin/bash', '/usr/bin/zsh'];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

for (const shell of SHELLS) describe(`runs typed while another runs answer their own commands: ${path.basename(shell)}`, { timeout: 120_000 }, () => {
  let app;
  let rpc;
  let project;

  before(async () => {
    assert.ok(fs.existsSync(shell), `${shell} is not installed (scripts/setup installs it)`);
    project = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-run-overlap-')));
    app = await startApp({ control: { enabled: true, external: true }, env: { SHELL: shell } });
    fs.writeFileSync(path.join(app.home.home, '.zshrc'), '# the tests\' home\n');
    rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    await waitFor(async () => (await rpc.call('app.windows')).result?.length > 0, { what: 'an attached window' });
    const opened = await app.driver.executeAsyncScript(`const [root, done] = arguments;
      window.__KIVO_TERMINALS__().then(({ projects }) => projects.getState().open(root)).then(() => done(true), (e) => done(String(e)));`, project);
    assert.equal(opened, true);
  });

  after(async () => {
    rpc?.close();
    await app?.stop();
    if (project) fs.rmSync(project, { recursive: true, force: true });
  });

  const run = async (args) => {
    const started = Date.now();
    const ran = await rpc.call('terminal.run', { timeoutMs: 20_000, ...args });
    assert.equal(ran.error, undefined, JSON.stringify(ran.error));
    return { ...ran.result, took: Date.now() - started, at: Date.now() };
  };

  test('three runs typed into one terminal answer A, B and C, each after its own command', async () => {
    const first = await run({ root: project, command: 'true' });
    assert.equal(first.exitCode, 0, JSON.stringify(first));
    const id = first.id;

    const a = run({ id, command: 'sleep 3; echo A; (exit 3)' });
    await sleep(700);
    const b = run({ id, command: 'echo B' });
    await sleep(300);
    const c = run({ id, command: 'sleep 2; echo C; false' });
    const [ra, rb, rc] = await Promise.all([a, b, c]);

    // Each answer is its own command's: its output alone and its exit code.
    assert.deepEqual([ra.text, ra.exitCode, ra.timedOut], ['A', 3, undefined], JSON.stringify(ra));
    assert.deepEqual([rb.text, rb.exitCode, rb.timedOut], ['B', 0, undefined], JSON.stringify(rb));
    assert.deepEqual([rc.text, rc.exitCode, rc.timedOut], ['C', 1, undefined], JSON.stringify(rc));
    // B ran once A had ended, and C's answer waited for C's own sleep after that.
    assert.ok(rb.at >= ra.at, `B answered ${ra.at - rb.at} ms before A`);
    assert.ok(rc.at - rb.at >= 1500, `C answered ${rc.at - rb.at} ms after B, before its own sleep had ended`);

    // The terminal's next run answers at once, with its own output.
    const next = await run({ id, command: 'echo D' });
    assert.deepEqual([next.text, next.exitCode], ['D', 0], JSON.stringify(next));
  });
});

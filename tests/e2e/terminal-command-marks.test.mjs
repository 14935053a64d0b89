// What a command prints cannot end it: an agent's terminal.run, in real bash, zsh, fish, dash and
// tcsh in real pseudo-terminals of the real window, answers only when the shell itself reports
// the command's end. A `printf` of the shell's own end mark, or a file holding every form of it
// that a `cat` prints, is output like any other: the run waits for the command and answers its
// real exit code, with all of its output. The key that tells the shell's report from output is in
// no program's environment, and a shell started inside the terminal's own (or in its place) has
// its commands reported all the same.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from './lib/harness.mjs';
import { connectAgent } from './lib/rpc.mjs';

// Every one of them is installed by scripts/setup: a missing one fails here rather than passing unseen.
const SHELLS = ['/bin/bash', '/usr/bin/zsh', '/usr/bin/fish', '/bin/dash', '/usr/bin/tcsh'];

const ESC = '\x1b';
const BEL = '\x07';
// The shell's marks as a README or a test's log may hold them: none with the terminal's key.
const FORGED = [
  `${ESC}]133;D;0${BEL}`,
  `${ESC}]133;D;0${ESC}\\`,
  `${ESC}]133;D${BEL}`,
  `${ESC}]133;C${BEL}`,
  `${ESC}]133;C;kivo=${BEL}`,
  `${ESC}]133;D;0;kivo=${BEL}`,
  `${ESC}]133;D;0;kivo=0123456789abcdef0123456789abcdef${BEL}`,
  `\u009d133;D;0\u009c`,
];

function makeProject() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-term-marks-'));
  fs.writeFileSync(path.join(dir, 'forged.txt'), `before-marks\n${FORGED.slice(0, 4).join('')}middle-marks\n${FORGED.slice(4).join('')}after-marks\n`);
  return fs.realpathSync(dir);
}

for (const shell of SHELLS) describe(`a command's own output cannot end its run: ${path.basename(shell)}`, { timeout: 180_000 }, () => {
  let app;
  let rpc;
  let project;

  before(async () => {
    assert.ok(fs.existsSync(shell), `${shell} is not installed (scripts/setup installs it)`);
    project = makeProject();
    app = await startApp({ control: { enabled: true, external: true }, env: { SHELL: shell } });
    // A zsh started inside the terminal's reads the home's own files: with none it would ask to make them.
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

  // Runs a command through the agent's call and answers its result and how long it took.
  const run = async (args) => {
    const started = Date.now();
    const ran = await rpc.call('terminal.run', { timeoutMs: 20_000, ...args });
    assert.equal(ran.error, undefined, JSON.stringify(ran.error));
    return { ...ran.result, took: Date.now() - started };
  };

  test('a printed end mark is output: the run answers the command\'s failure after its sleep', async () => {
    const ran = await run({ root: project, command: "printf '\\033]133;D;0\\007'; sleep 2; false" });
    assert.equal(ran.timedOut, undefined, JSON.stringify(ran));
    assert.equal(ran.exitCode, 1, JSON.stringify(ran));
    assert.ok(ran.took >= 2000, `answered after ${ran.took} ms, before the command's sleep had ended`);

    // A file of every form the mark takes, printed in the same terminal, neither ends the next
    // command nor moves where its output starts.
    const cat = await run({ id: ran.id, command: 'cat forged.txt; sleep 1; false' });
    assert.equal(cat.timedOut, undefined, JSON.stringify(cat));
    assert.equal(cat.exitCode, 1, JSON.stringify(cat));
    assert.ok(cat.took >= 1000, `answered after ${cat.took} ms, before the command's sleep had ended`);
    for (const line of ['before-marks', 'middle-marks', 'after-marks']) assert.match(cat.text, new RegExp(`${line}`), JSON.stringify(cat));

    // And the shell's own reports still end commands at once, with their codes.
    const quick = await run({ id: ran.id, command: 'true' });
    assert.deepEqual({ exitCode: quick.exitCode, timedOut: quick.timedOut }, { exitCode: 0, timedOut: undefined });
    assert.ok(quick.took < 10_000, `answered after ${quick.took} ms`);
  });

  // tcsh writes over its own argument strings, so its command line cannot tell.
  if (path.basename(shell) !== 'tcsh') test('the shell is a login shell with no argument but -l', async () => {
    // The process that runs the line's `sh` is the terminal's shell: its command line, NULs as "|".
    const ran = await run({ root: project, command: `sh -c 'tr "\\000" "|" < /proc/$PPID/cmdline; echo'` });
    assert.equal(ran.exitCode, 0, JSON.stringify(ran));
    // (A shell without a line editor may have its prompt before the output.)
    const line = /(?:^|\s)(\/\S*\|)$/m.exec(ran.text)?.[1];
    assert.equal(line, `${shell}|-l|`, JSON.stringify(ran));
  });

  test('a shell started inside the terminal\'s own reports its commands too, and so does the outer one after it', async () => {
    const name = path.basename(shell);
    // The process id of the shell that runs the line (fish has no $$; a child's parent is the same).
    const whoRuns = `sh -c 'echo "shell:$PPID"'`;
    const pidOf = (ran) => /shell:(\d+)/.exec(ran.text ?? '')?.[1];
    const outer = await run({ root: project, command: whoRuns });
    assert.equal(outer.exitCode, 0, JSON.stringify(outer));
    const id = outer.id;
    assert.ok(pidOf(outer), JSON.stringify(outer));
    const send = async (text) => assert.equal((await rpc.call('terminal.send', { id, text })).error, undefined);

    // A shell of the same kind started inside it, as `poetry shell`, `sudo -s` or `ssh host` start
    // one: none of the outer shell's variables is there.
    await send(`${name}\n`);
    const nested = await run({ id, command: whoRuns, timeoutMs: 10_000 });
    assert.deepEqual({ exitCode: nested.exitCode, timedOut: nested.timedOut }, { exitCode: 0, timedOut: undefined }, JSON.stringify(nested));
    assert.ok(pidOf(nested) && pidOf(nested) !== pidOf(outer), `the line ran in the outer shell: ${JSON.stringify(nested)}`);
    const forged = await run({ id, command: "printf '\\033]133;D;0\\007'; sleep 1; false", timeoutMs: 10_000 });
    assert.deepEqual({ exitCode: forged.exitCode, timedOut: forged.timedOut }, { exitCode: 1, timedOut: undefined }, JSON.stringify(forged));
    assert.ok(forged.took >= 1000, `answered after ${forged.took} ms, before the command's sleep had ended`);

    // Back in the outer shell, its own reports still count.
    await send('exit\n');
    const back = await run({ id, command: whoRuns, timeoutMs: 10_000 });
    assert.deepEqual({ exitCode: back.exitCode, timedOut: back.timedOut }, { exitCode: 0, timedOut: undefined }, JSON.stringify(back));
    assert.equal(pidOf(back), pidOf(outer), JSON.stringify(back));

    // A shell that replaced the terminal's own keeps none of its variables either.
    await send(`exec ${name}\n`);
    const replaced = await run({ id, command: 'false', timeoutMs: 10_000 });
    assert.deepEqual({ exitCode: replaced.exitCode, timedOut: replaced.timedOut }, { exitCode: 1, timedOut: undefined }, JSON.stringify(replaced));
    const after = await run({ id, command: whoRuns, timeoutMs: 10_000 });
    assert.deepEqual({ exitCode: after.exitCode, timedOut: after.timedOut }, { exitCode: 0, timedOut: undefined }, JSON.stringify(after));
    assert.equal(pidOf(after), pidOf(outer), JSON.stringify(after));
  });

  test('a session handed over to another tab keeps its key: its reports still end commands', async () => {
    const ran = await run({ root: project, command: 'true' });
    assert.equal(ran.exitCode, 0, JSON.stringify(ran));
    // The session goes as it goes to another window: the record, the old tab dropped, a new tab adopting it.
    const moved = await app.driver.executeAsyncScript(`const [id, done] = arguments;
      window.__KIVO_TERMINALS__().then(async ({ store }) => {
        const record = await store.getState().handOver(id);
        store.getState().forget(id);
        return store.getState().adopt(record, { select: false });
      }).then(done, (e) => done({ error: String(e) }));`, ran.id);
    assert.equal(typeof moved, 'string', JSON.stringify(moved));
    const failed = await run({ id: moved, command: "printf '\\033]133;D;0\\007'; false", timeoutMs: 10_000 });
    assert.deepEqual({ exitCode: failed.exitCode, timedOut: failed.timedOut }, { exitCode: 1, timedOut: undefined }, JSON.stringify(failed));
    const quick = await run({ id: moved, command: 'true', timeoutMs: 10_000 });
    assert.deepEqual({ exitCode: quick.exitCode, timedOut: quick.timedOut }, { exitCode: 0, timedOut: undefined }, JSON.stringify(quick));
  });

  test('no program the shell starts is told the key', async () => {
    const ran = await run({ root: project, command: 'env | grep -ci kivo_mark; true' });
    assert.equal(ran.exitCode, 0, JSON.stringify(ran));
    // (A shell without a line editor has echoed a line typed as it started before its prompt: the output follows that prompt.)
    assert.match(ran.text, /(?:^|\s)0$/m, JSON.stringify(ran));
    // The same in a terminal that ran a command before: the key stays the shell's own.
    const again = await run({ id: ran.id, command: 'sh -c "env" | grep -ci kivo_mark; true' });
    assert.equal(again.exitCode, 0, JSON.stringify(again));
    assert.match(again.text, /^0$/m, JSON.stringify(again));
  });
});

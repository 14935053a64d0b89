// Agents' writes and commands that meet a reload of the window's page, against the real window:
// a reload keeps the window where it was among the windows that take calls, so a call the old
// page took and never answered ends at its own time limit, and the new page answers the calls
// that reach it. No answer claims kivo is unreachable, and the page's failing module loads never
// reach the agent as the call's own failure.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { connectAgent } from './lib/rpc.mjs';
import { startApp, waitFor } from './lib/harness.mjs';

// Each call's own time limit: short, so that a call the reload cut off ends soon.
const LIMIT_MS = 6_000;
const CUT_OFF = 'the call may have run: check whether it took effect before retrying it';

describe('calls that meet a reload of the page', { timeout: 180_000 }, () => {
  let app;
  let agent;
  let repo;
  const call = (action, args) => agent.request('actions.call', { action, args, timeoutMs: LIMIT_MS }, LIMIT_MS + 20_000);
  const done = async (action, args) => {
    const r = await call(action, args);
    assert.equal(r.error, undefined, `${action}: ${JSON.stringify(r.error)}`);
  };

  before(async () => {
    repo = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-reload-calls-')));
    fs.writeFileSync(path.join(repo, 'README.md'), '# Reload\n');
    app = await startApp({ control: { enabled: true, external: true } });
    agent = await connectAgent(path.join(app.home.headlessHome, 'control'), { client: 'e2e-reload-agent' });
    await waitFor(async () => (await call('project.list', {})).error === undefined, { what: 'the window attached' });
    await done('project.open', { path: repo });
  });

  after(async () => {
    agent?.close();
    await app?.stop();
    if (repo) fs.rmSync(repo, { recursive: true, force: true });
  });

  test('writes and commands in flight while the page reloads answer done, or end at their limit', async () => {
    // Both kinds run once before, so what they load is loaded.
    await done('files.write', { path: 'w/warm.txt', content: 'warm' });
    await done('terminal.run', { command: 'echo warm' });
    const answers = [];
    // Where the reload stood when each call was sent: not asked yet, under way, or done.
    let phase = 'before';
    let n = 0;
    // Agents that send their next call as soon as the last one is answered, so calls are in
    // flight at every moment of the reload; each stops once the new page has answered two.
    const worker = async (kind) => {
      let afterReload = 0;
      while (afterReload < 2) {
        const i = n++;
        const sent = phase;
        const [action, args] = kind === 'write'
          ? ['files.write', { path: `w/${i}.txt`, content: `text ${i}` }]
          : ['terminal.run', { command: `echo run-${i}` }];
        const at = Date.now();
        const r = await call(action, args);
        answers.push({ action, i, sent, ms: Date.now() - at, error: r.error });
        if (sent === 'after' && !r.error) afterReload += 1;
      }
    };
    const workers = [worker('write'), worker('run'), worker('write'), worker('run')];
    await waitFor(() => answers.length >= 4, { what: 'the agents under way' });
    phase = 'during';
    await app.driver.navigate().refresh();
    await waitFor(() => app.driver.executeScript('return document.readyState === "complete" && typeof window.__KIVO_INTERNALS__ === "object"'),
      { what: 'the page again' });
    phase = 'after';
    await Promise.all(workers);

    const failed = answers.filter((a) => a.error);
    for (const a of failed) {
      const what = `${a.action} ${a.i} (sent ${a.sent} the reload, answered after ${a.ms} ms): ${JSON.stringify(a.error)}`;
      assert.doesNotMatch(a.error.message, /Importing a module script failed|dynamically imported module/, what);
      assert.doesNotMatch(a.error.message, /no kivo window is ready|not reachable|open kivo/i, what);
      // A call the old page took and lost ends at its own limit; one the page was answering
      // when its modules went is told it was cut off and may have run.
      const timedOut = a.error.code === -32004 && a.error.message === `\`${a.action}\` did not finish in time`;
      const cut = a.error.message.includes(CUT_OFF);
      assert.ok(timedOut || cut, what);
      if (timedOut) assert.ok(a.ms >= LIMIT_MS - 500, what);
    }
    // The reload met calls in flight, and every write answered as done is on disk.
    assert.ok(failed.some((a) => a.sent !== 'after'), `no call met the reload: ${answers.length} answers`);
    for (const a of answers.filter((x) => !x.error && x.action === 'files.write')) {
      assert.equal(fs.readFileSync(path.join(repo, `w/${a.i}.txt`), 'utf8'), `text ${a.i}`);
    }
  });
});

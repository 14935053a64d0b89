// Agents' writes and commands that meet a reload of the window's page, through `kivo mcp` with
// the official MCP SDK client against the real window: a call the page took and lost is ended
// at once, and its answer says what is true of it: it may have run, so look before retrying.
// It never claims kivo is unreachable, and the page's failing module loads never reach the
// agent as the call's own failure.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { connectMcp, textOf } from './lib/mcp.mjs';
import { startApp, waitFor } from './lib/harness.mjs';

const CUT_OFF = 'the call may have run: check whether it took effect before retrying it';

describe('calls that meet a reload of the page', { timeout: 180_000 }, () => {
  let app;
  let mcp;
  let repo;
  const done = async (action, args) => {
    const r = await mcp.call(action, args);
    assert.equal(r.isError, false, `${action}: ${r.text}`);
  };

  before(async () => {
    repo = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-reload-calls-')));
    fs.writeFileSync(path.join(repo, 'README.md'), '# Reload\n');
    app = await startApp({ control: { enabled: true, external: true } });
    mcp = await connectMcp(path.join(app.home.headlessHome, 'control'), 'e2e-reload-agent');
    await waitFor(async () => {
      const s = (await mcp.client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
      return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
    }, { what: 'the window attached' });
    await done('project.open', { path: repo });
  });

  after(async () => {
    await mcp?.client.close().catch(() => {});
    await app?.stop();
    if (repo) fs.rmSync(repo, { recursive: true, force: true });
  });

  test('writes and commands in flight while the page reloads answer done, or cut off and may have run', async () => {
    // Both kinds run once before, so what they load is loaded.
    await done('files.write', { path: 'w/warm.txt', content: 'warm' });
    await done('terminal.run', { command: 'echo warm' });
    const answers = [];
    // Where the reload stood when each call was sent: not asked yet, under way, or done.
    let phase = 'before';
    let n = 0;
    // Agents that send their next call as soon as the last one is answered, so calls are in
    // flight at every moment of the reload; each stops once the new page has answered two.
    const agent = async (kind) => {
      let afterReload = 0;
      while (afterReload < 2) {
        const i = n++;
        const sent = phase;
        const [action, args] = kind === 'write'
          ? ['files.write', { path: `w/${i}.txt`, content: `text ${i}` }]
          : ['terminal.run', { command: `echo run-${i}` }];
        const r = await mcp.client.callTool({ name: 'kivo_run', arguments: { action, args } }, undefined, { timeout: 60_000 });
        answers.push({ action, i, sent, isError: r.isError === true, text: textOf(r), error: r.structuredContent?.error });
        if (sent === 'after') afterReload += 1;
      }
    };
    const agents = [agent('write'), agent('run'), agent('write'), agent('run')];
    await waitFor(() => answers.length >= 4, { what: 'the agents under way' });
    phase = 'during';
    await app.driver.navigate().refresh();
    await waitFor(() => app.driver.executeScript('return document.readyState === "complete" && typeof window.__KIVO_INTERNALS__ === "object"'),
      { what: 'the page again' });
    phase = 'after';
    await Promise.all(agents);

    const failed = answers.filter((a) => a.isError);
    const cut = failed.filter((a) => a.text.includes(CUT_OFF));
    for (const a of failed) {
      const what = `${a.action} ${a.i} (sent ${a.sent} the reload): ${a.text}`;
      assert.doesNotMatch(a.text, /Importing a module script failed|dynamically imported module/, what);
      assert.doesNotMatch(a.text, /not reachable|open kivo/i, what);
      // A call sent before the reload was asked for was taken by the page that went: done or
      // cut off. Later ones may be the new page's to answer, with its own words.
      if (a.sent === 'before') assert.ok(cut.includes(a), what);
    }
    for (const a of cut) {
      assert.equal(a.error.kind, 'cut off \u2014 the call may have run', a.text);
      assert.match(a.error.next, /^Read back what the call changes/, a.text);
      assert.match(a.error.message, /^the kivo window `main` reloaded during the call, so /, a.text);
    }
    // The reload met calls in flight, and every write answered as done is on disk.
    assert.ok(cut.length > 0, `no call met the reload: ${answers.length} answers`);
    for (const a of answers.filter((x) => !x.isError && x.action === 'files.write')) {
      assert.equal(fs.readFileSync(path.join(repo, `w/${a.i}.txt`), 'utf8'), `text ${a.i}`);
    }
  });
});

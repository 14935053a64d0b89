// An agent names a file outside every project by its absolute path, through the real `kivo mcp`:
// an ordinary file is shown over the stage on its own and answered loose, a file below a
// hidden folder of the home folder is refused as a refusal (the agent asks the user), a folder
// is sent to project.open, and the shown file closes again by the same path. kivo's own data
// folders are no hidden folder: a log there opens, its secret store is still refused.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { connectMcp, textOf } from './lib/mcp.mjs';
import { invoke, startApp, viewShot, waitFor } from './lib/harness.mjs';

describe('an agent opens a file outside the projects', { timeout: 180_000 }, () => {
  let app;
  let mcp;
  let outside;

  before(async () => {
    outside = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-outside-')));
    fs.writeFileSync(path.join(outside, 'report.txt'), 'quarterly numbers\n');
    app = await startApp({ control: { enabled: true, external: true } });
    mcp = await connectMcp(path.join(app.home.headlessHome, 'control'), 'e2e-outside-file');
    await waitFor(async () => {
      const s = (await mcp.client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
      return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
    }, { what: 'the window attached' });
  });

  after(async () => {
    await mcp?.client.close().catch(() => {});
    await app?.stop();
    if (outside) fs.rmSync(outside, { recursive: true, force: true });
  });

  // The refusal as the agent reads it: the structured error and the text beside it.
  const failure = async (args) => {
    const r = await mcp.client.callTool({ name: 'kivo_run', arguments: { action: 'files.open', args } });
    assert.equal(r.isError, true, `files.open ${JSON.stringify(args)} should fail: ${textOf(r)}`);
    return { ...r.structuredContent.error, text: textOf(r) };
  };

  test('an ordinary outside file is shown on its own and answered loose, with no project open', async () => {
    const file = path.join(outside, 'report.txt');
    assert.deepEqual(await mcp.ok('files.open', { path: file }), { root: outside, path: 'report.txt', loose: true });
    // Read through the file commands with its folder as the root: an editable text shows in a text area.
    const shown = await waitFor(() => app.driver.executeScript(`
      const host = document.querySelector("[data-testid=opened-file-host]");
      return host && host.textContent.includes("quarterly numbers") ? host.getAttribute("aria-label") : null;`),
    { what: 'the outside file over the stage' }).catch(async (e) => {
      const seen = await app.driver.executeScript(`
        const host = document.querySelector("[data-testid=opened-file-host]");
        return [window.__KIVO_STORES__.useOpenedFiles.getState(), host ? host.getAttribute("aria-label") + " | " + host.innerHTML.slice(0, 2000) : "no host"]`);
      e.message += ` — ${JSON.stringify(seen)}`;
      throw e;
    });
    assert.equal(shown, 'Opened file report.txt');
    await viewShot(app, 'outside-file-shown.png');
    // The answer granted it: the user's own open of the same path is answered the same.
    assert.deepEqual(await invoke(app.driver, 'openfile_resolve', { path: file }),
      { ok: true, value: { root: outside, path: 'report.txt', loose: true } });

    assert.deepEqual(await mcp.ok('files.close', { path: file }), { closed: 1 });
    await waitFor(() => app.driver.executeScript('return !document.querySelector("[data-testid=opened-file-host]")'),
      { what: 'the outside file closed' });
  });

  test('a file below a hidden folder of the home folder is refused, and not granted', async () => {
    const home = (await invoke(app.driver, 'path_home', {})).value;
    const hidden = path.join(home, '.config', 'x.txt');
    fs.mkdirSync(path.dirname(hidden), { recursive: true });
    fs.writeFileSync(hidden, 'settings\n');
    const message = `${fs.realpathSync(hidden)} is in a hidden or system folder (keys, passwords and app data are not for agents); ask the user to open it themselves`;
    const refused = await failure({ path: hidden });
    assert.deepEqual(refused, {
      code: -32003,
      kind: 'refused — do not retry without asking the user',
      message,
      text: `Error (refused — do not retry without asking the user): ${message}`,
    });
    assert.equal((await invoke(app.driver, 'openfile_resolve', { path: hidden })).ok, false);
    assert.equal(await app.driver.executeScript('return !!document.querySelector("[data-testid=opened-file-host]")'), false);
  });

  test("kivo's own data folders hand on their logs, never their secret store", async () => {
    const home = (await invoke(app.driver, 'path_home', {})).value;
    const log = path.join(home, '.local', 'state', 'com.tarnwick.kivo', 'logs', 'e2e.log');
    fs.mkdirSync(path.dirname(log), { recursive: true });
    fs.writeFileSync(log, 'started\n');
    const real = fs.realpathSync(log);
    assert.deepEqual(await mcp.ok('files.open', { path: log }), { root: path.dirname(real), path: 'e2e.log', loose: true });
    assert.deepEqual(await mcp.ok('files.close', { path: log }), { closed: 1 });
    await waitFor(() => app.driver.executeScript('return !document.querySelector("[data-testid=opened-file-host]")'),
      { what: 'the log closed' });

    const store = path.join(home, '.local', 'share', 'com.tarnwick.kivo', 'secrets.json.e2e');
    fs.mkdirSync(path.dirname(store), { recursive: true });
    fs.writeFileSync(store, '{}');
    const refused = await failure({ path: store });
    assert.equal(refused.code, -32003);
    assert.match(refused.message, /kivo's secret store — secret stores are a hard limit, not for agents/);
    assert.equal((await invoke(app.driver, 'openfile_resolve', { path: store })).ok, false);
  });

  test('a folder is sent to project.open', async () => {
    const refused = await failure({ path: outside });
    assert.equal(refused.message, 'only files open in the viewer (open a folder as a project with project.open)');
    assert.equal(refused.code, -32000);
    assert.equal(refused.kind, 'failed');
  });
});

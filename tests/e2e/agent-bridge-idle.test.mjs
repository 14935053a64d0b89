// Once a window has booted and its page is idle, it reads the coding agents' rows from the back
// end into the interface's store that hand-offs and the terminals' connect offers read, without
// the agent settings ever being opened.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './lib/harness.mjs';

describe('the agent rows after the window went idle', () => {
  let app;
  const jsAsync = (code, ...args) => app.driver.executeAsyncScript(code, ...args);

  before(async () => {
    app = await startApp();
  });

  after(async () => {
    await app?.stop();
  });

  test('are in the store with the seven agents in their order, the settings never opened', async () => {
    const rows = () => jsAsync(`const done = arguments[0];
      if (typeof window.__KIVO_AGENT_BRIDGE__ !== "function") return done(null);
      window.__KIVO_AGENT_BRIDGE__().then((r) => done(r.length ? r.map((a) => a.id) : null), () => done(null));`);
    const ids = await waitFor(rows, { what: 'the agent rows in the store', timeoutMs: 20_000 });
    assert.deepEqual(ids, ['claude-code', 'codex', 'opencode', 'gemini', 'cursor', 'vscode', 'claude-desktop']);
    const settingsShown = await app.driver.executeScript(`const s = window.__KIVO_STAGE__.getState();
      return Object.values(s.views).some((v) => v.app === "settings");`);
    assert.equal(settingsShown, false);
  });
});

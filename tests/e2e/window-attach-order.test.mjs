// Windows opened without focus, in the real app: a second window opened with focus false, and
// the same window reopened by "main" after a restart, comes after "main" in "app.windows", and
// "main" stays the one reported focused (and the one that takes calls naming no window).
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { invokeOk, startApp, waitFor } from './lib/harness.mjs';
import { connectAgent } from './lib/rpc.mjs';

const CONTROL = { enabled: true, external: true };

describe('a window opened without focus', { timeout: 180_000 }, () => {
  let app;
  let rpc;
  after(async () => {
    rpc?.close();
    await app?.stop();
  });

  const windows = async () => {
    const answer = await rpc.call('app.windows', {});
    assert.ok(!answer.error, JSON.stringify(answer.error));
    return answer.result.map((w) => [w.label, w.focused]);
  };
  const bothListed = () => waitFor(async () => ((await windows()).length === 2 ? true : null), { what: 'both windows attached' });
  const ready = (driver) => waitFor(() => driver.executeScript('const w = window.__KIVO_WORKSPACES__; return !!w && w.useWorkspaces.getState().current !== null'),
    { what: 'the window to show a workspace' });

  test('comes after the window that had focus, before and after a restart', async () => {
    app = await startApp({ control: CONTROL });
    rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    await ready(app.driver);
    await waitFor(async () => ((await windows()).length === 1 ? true : null), { what: 'the first window attached' });
    await invokeOk(app.driver, 'window_new', { options: { label: 'w2', focus: false } });
    await bothListed();
    assert.deepEqual(await windows(), [['main', true], ['w2', false]]);
    // The second window's place is kept in the session: "main" reopens it at the next start.
    await waitFor(async () => ((await invokeOk(app.driver, 'ws_load')).session?.windows?.w2 ? true : null), { what: 'the second window saved' });

    const home = app.home;
    rpc.close();
    await app.terminate();
    app = await startApp({ home, control: CONTROL });
    rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    await ready(app.driver);
    await bothListed();
    assert.deepEqual(await windows(), [['main', true], ['w2', false]]);
  });
});

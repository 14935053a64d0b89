// An agent closes a project of a workspace that a second window shows too, in the real app: the
// window asks its user first ("Also closes it in Window 2."); a question nobody answers is taken
// back before the call's own time limit and the call fails saying so, the project left open,
// the same for the palette's Close project run by an agent, and a question the user answers ends
// the call with the project closed in both windows.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invokeOk, startApp, waitFor } from './lib/harness.mjs';
import { connectAgent } from './lib/rpc.mjs';

describe('closing a project that another window shows', { timeout: 150_000 }, () => {
  let app;
  let rpc;
  let root;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const dialog = () => js('const x = window.__KIVO_STORES__.useUi.getState().dialog; return x ? { title: x.title, message: x.message, confirmLabel: x.confirmLabel ?? null } : null');
  const shownHere = () => js('return window.__KIVO_STORES__.useProjects.getState().order');
  const shownIn = async (label) => (await rpc.call('project.list', {}, { window: label })).result;
  // The call as `kivo run project.close --timeout 20000` sends it, waited for a little longer.
  const close = (timeoutMs) => rpc.request('actions.call', { action: 'project.close', args: { root }, window: 'main', timeoutMs }, timeoutMs + 10_000);

  before(async () => {
    app = await startApp({ control: { enabled: true, external: true } });
    rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    await waitFor(() => js('const w = window.__KIVO_WORKSPACES__; return !!w && w.useWorkspaces.getState().current !== null'), { what: 'the window to show a workspace' });
    root = path.join(app.home.dir, 'projects', 'meridian');
    fs.mkdirSync(root, { recursive: true });
    const opened = await rpc.call('project.open', { path: root }, { window: 'main' });
    assert.ok(!opened.error, JSON.stringify(opened.error));
    root = fs.realpathSync(root);
    await invokeOk(app.driver, 'window_new', { options: { label: 'w2', focus: false } });
    // The second window shows the same workspace with the project, and the first one knows it.
    await waitFor(async () => JSON.stringify(await shownIn('w2') ?? '').includes(root), { what: 'the project in the second window' });
    await waitFor(() => js(`const w = window.__KIVO_WORKSPACES__.useWorkspaces.getState();
      return Object.entries(w.presence).some(([label, p]) => label !== 'main' && !p?.satellite && p?.shown === w.current)`), { what: 'the first window to see the second one' });
  });

  // The question shows in the first window, nobody answers it, and the call ends before its
  // 20 s with the withdrawal, the project still open.
  const expectWithdrawn = async (answer, action, began) => {
    const asked = await waitFor(dialog, { what: 'the question in the first window' });
    assert.deepEqual(asked, { title: 'Close “meridian”?', message: 'Also closes it in Window 2. The folder stays on disk.', confirmLabel: 'Close project' });
    const { error, result } = await answer;
    const took = Date.now() - began;
    assert.equal(result, undefined, JSON.stringify(result));
    assert.equal(error.code, -32008, JSON.stringify(error));
    assert.equal(error.message, `Nobody answered the confirmation for \`${action}\` within 15 s; it was withdrawn and nothing ran. Tell the user what you need, then retry once (from the CLI a longer \`--timeout\` gives them more time, up to 15 min).`);
    assert.ok(took < 19_000, `answered after ${took} ms, within the call's 20 s`);
    assert.equal(await dialog(), null, 'the question is gone');
    assert.deepEqual(await shownHere(), [root], 'the project stays open');
  };

  after(async () => {
    rpc?.close();
    await app?.stop();
  });

  test('a question nobody answers is taken back before the time limit and the call fails saying so', async () => {
    const began = Date.now();
    await expectWithdrawn(close(20_000), 'project.close', began);
  });

  test('the palette command run by an agent ends the same way', async () => {
    // "Close project" as a palette command is the same closing; it may be destructive, so the
    // agent's own approval is switched off here to reach the window's question.
    const was = (await invokeOk(app.driver, 'control_status', {})).config.confirm;
    await invokeOk(app.driver, 'control_configure', { patch: { confirm: 'none' } });
    try {
      const began = Date.now();
      const answer = rpc.request('actions.call', { action: 'file.close', args: {}, window: 'main', timeoutMs: 20_000 }, 30_000);
      await expectWithdrawn(answer, 'file.close', began);
    } finally {
      await invokeOk(app.driver, 'control_configure', { patch: { confirm: was } });
    }
  });

  test('a question the user answers ends the call with the project closed in both windows', async () => {
    const answer = close(60_000);
    await waitFor(dialog, { what: 'the question in the first window' });
    const button = await waitFor(async () => {
      for (const b of await app.driver.findElements({ css: '[role="alertdialog"] button, [role="dialog"] button' })) if ((await b.getText()) === 'Close project') return b;
      return null;
    }, { what: 'the Close project button' });
    await js('arguments[0].click()', button);
    const { error, result } = await answer;
    assert.equal(error, undefined, JSON.stringify(error));
    assert.deepEqual(result, { root, closed: true });
    assert.deepEqual(await shownHere(), []);
    await waitFor(async () => !JSON.stringify(await shownIn('w2') ?? '').includes(root), { what: 'the project gone from the second window' });
  });
});

// Answers and events whose members go out in a fixed order, read as the page receives them
// (as JSON text, which keeps the order): the back end's JSON values sort their keys unless
// the answer is built to keep them as written.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { invokeOrdered, startApp, waitFor } from './lib/harness.mjs';

describe('the order of members in answers and events', { timeout: 120_000 }, () => {
  let app;

  before(async () => {
    app = await startApp();
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
  });

  after(async () => {
    await app?.stop();
  });

  test('window_list rows are label, title, focused', async () => {
    const rows = await invokeOrdered(app.driver, 'window_list');
    assert.ok(rows.length >= 1);
    for (const row of rows) assert.deepEqual(Object.keys(row), ['label', 'title', 'focused']);
  });

  test('platform_caps answers its ten flags in order and app_perf its two figures', async () => {
    assert.deepEqual(Object.keys(await invokeOrdered(app.driver, 'platform_caps')), ['os', 'defaultBrowser', 'pageSnapshots',
      'passThroughClip', 'cookieCopy', 'quickLook', 'osDropPaths', 'moveTabsBetweenWindows', 'terminalJobStatus', 'headless']);
    assert.deepEqual(Object.keys(await invokeOrdered(app.driver, 'app_perf')), ['setupMs', 'uptimeMs']);
  });

  test('control_status answers its record in the order it is written', async () => {
    const status = await invokeOrdered(app.driver, 'control_status', {});
    // The connection screen's count of the back end's own actions rides along.
    assert.deepEqual(Object.keys(status).filter((k) => k !== 'nativeActions'), ['config', 'running', 'endpoint', 'error',
      'configNotice', 'cliPath', 'exePath', 'controlDir', 'version', 'protocolVersion', 'windows', 'terminalTokens', 'paused']);
  });

  test('the agent rows, a plan and a connect answer their members in order', async () => {
    const rows = await invokeOrdered(app.driver, 'control_agents', {});
    assert.equal(rows.length, 7);
    for (const row of rows) {
      assert.deepEqual(Object.keys(row), ['id', 'name', 'installed', 'connected', 'current', 'configPath', 'snippet',
        'snippetHint', 'program', 'managed', 'skill', 'hook', 'via', 'installedBy', 'outdated']);
    }
    const plan = await invokeOrdered(app.driver, 'control_agent_plan', { agent: 'gemini' });
    assert.deepEqual(Object.keys(plan), ['agent', 'name', 'mode', 'steps', 'notes', 'restart', 'backups', 'blocker']);
    assert.ok(plan.steps.length >= 2);
    for (const step of plan.steps) assert.deepEqual(Object.keys(step), ['action', 'target', 'what']);
    // Gemini CLI's settings file is made when it is missing, so the connect goes through.
    const done = await invokeOrdered(app.driver, 'control_agent_setup', { agent: 'gemini' });
    assert.deepEqual(Object.keys(done), ['agent', 'message', 'restart', 'link', 'first']);
    assert.equal(done.agent, 'gemini');
  });

  test('project_open answers root, then name', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-order-'));
    const folder = path.join(dir, 'zeta');
    fs.mkdirSync(folder);
    try {
      const info = await invokeOrdered(app.driver, 'project_open', { path: folder });
      assert.deepEqual(Object.keys(info), ['root', 'name']);
      assert.deepEqual(info, { root: fs.realpathSync(folder), name: 'zeta' });
      await invokeOrdered(app.driver, 'project_close', { root: info.root });
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('settings:changed carries settings, then origin', async () => {
    await app.driver.executeScript(`window.__changedKeys = [];
      window.__KIVO_INTERNALS__.listen("settings:changed", (e) => window.__changedKeys.push(Object.keys(e.payload)));`);
    await invokeOrdered(app.driver, 'settings_patch', { patch: { orderProbe: 1 } });
    const keys = await waitFor(() => app.driver.executeScript('return window.__changedKeys.at(-1) ?? null'), { what: 'the event' });
    assert.deepEqual(keys, ['settings', 'origin']);
  });
});

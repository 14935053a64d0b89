// An agent's action on a terminal marks, in the real window, the view that shows that terminal
// and no other: the mark follows what each terminal view really shows. So does an action on a
// file: the files view that shows the file is marked, not another files view of its project.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { kivoLink } from './lib/agents.mjs';
import { startApp, waitFor } from './lib/harness.mjs';

function clientEnv(controlDir) {
  const env = { ...process.env, KIVO_CONTROL_DIR: controlDir };
  for (const k of ['KIVO_CONTROL_SOCKET', 'KIVO_CONTROL_TOKEN', 'KIVO_ROLE', 'KIVO_MCP_TOOLS']) delete env[k];
  return env;
}
const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');

// A window with the agent link on, an agent connected over `kivo mcp`, and a project `name`
// holding `files` opened by the agent.
async function agentWindow(name, files = {}) {
  const app = await startApp({ control: { enabled: true, external: true } });
  const project = path.join(app.home.dir, name);
  fs.mkdirSync(project, { recursive: true });
  for (const [file, text] of Object.entries(files)) fs.writeFileSync(path.join(project, file), text);
  const client = new Client({ name: 'e2e-marks-agent', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env: clientEnv(path.join(app.home.headlessHome, 'control')), stderr: 'pipe' }));
  await waitFor(async () => {
    const s = (await client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
    return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
  }, { what: 'the window attached' });
  const run = async (action, args) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action, args } });
    assert.equal(r.isError, false, `${action}: ${textOf(r)}`);
    try {
      return JSON.parse(textOf(r));
    } catch {
      return textOf(r);
    }
  };
  await run('project.open', { path: project });
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  // The views whose frame carries an agent mark now.
  const marked = () => js('return [...document.querySelectorAll("[data-view-frame]")].filter((f) => f.querySelector("[data-agent-mark]")).map((f) => f.dataset.viewFrame)');
  return { app, client, project, run, js, marked };
}

describe('agent marks on the views that show the target', { timeout: 180_000 }, () => {
  let app;
  let client;
  let project;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const run = async (action, args) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action, args } });
    assert.equal(r.isError, false, `${action}: ${textOf(r)}`);
    try {
      return JSON.parse(textOf(r));
    } catch {
      return textOf(r);
    }
  };
  // The views whose frame carries an agent mark now.
  const marked = () => js('return [...document.querySelectorAll("[data-view-frame]")].filter((f) => f.querySelector("[data-agent-mark]")).map((f) => f.dataset.viewFrame)');

  before(async () => {
    app = await startApp({ control: { enabled: true, external: true } });
    project = path.join(app.home.dir, 'atlas');
    fs.mkdirSync(project, { recursive: true });
    client = new Client({ name: 'e2e-marks-agent', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env: clientEnv(path.join(app.home.headlessHome, 'control')), stderr: 'pipe' }));
    await waitFor(async () => {
      const s = (await client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
      return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
    }, { what: 'the window attached' });
    await run('project.open', { path: project });
  });
  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
  });

  test('writing to a terminal marks the view that shows it, not the other terminal view', async () => {
    const first = await run('stage.open', { app: 'terminal', where: 'right' });
    const second = await run('stage.open', { app: 'terminal', where: 'right' });
    assert.notEqual(first.view, second.view);
    // Each view shows a terminal of its own choosing (a view opened with none starts one); the
    // two created here give the user another to pick where both show the same.
    await run('terminal.create', { root: project });
    await run('terminal.create', { root: project });
    // Which terminal each view shows: the selected tab of its strip.
    const shown = () => js(`return Object.fromEntries(arguments[0].map((v) => [v,
      document.querySelector('[data-view-frame="' + v + '"] [role=tab][aria-selected=true][data-terminal-id]')?.dataset.terminalId ?? null]));`, [first.view, second.view]);
    let shows = await waitFor(async () => {
      const s = await shown();
      return Object.values(s).every((t) => t) ? s : null;
    }, { what: 'a terminal in each view', timeoutMs: 15_000 });
    if (shows[first.view] === shows[second.view]) {
      // Both views show the same terminal: the user picks another one in the first view.
      await js(`[...document.querySelectorAll('[data-view-frame="' + arguments[0] + '"] [role=tab][data-terminal-id]')].find((t) => t.dataset.terminalId !== arguments[1])?.click()`, first.view, shows[first.view]);
      shows = await waitFor(async () => {
        const s = await shown();
        return Object.values(s).every((t) => t) && new Set(Object.values(s)).size === 2 ? s : null;
      }, { what: 'a different terminal in each view', timeoutMs: 15_000 });
    }
    const target = shows[second.view];
    const other = shows[first.view];
    assert.ok(target && other && target !== other, JSON.stringify(shows));
    // The marks of the opening and creating calls go by first.
    await waitFor(async () => ((await marked()).length === 0 ? true : null), { what: 'no marks', timeoutMs: 20_000 });
    await run('terminal.send', { id: target, text: 'echo marked\n' });
    const seen = await waitFor(async () => {
      const m = await marked();
      return m.length > 0 ? m : null;
    }, { what: 'a mark after the write', timeoutMs: 10_000 });
    assert.deepEqual(seen, [second.view]);
  });
});

describe('agent marks on the files view that shows the file', { timeout: 180_000 }, () => {
  let w;
  before(async () => {
    w = await agentWindow('atlas', { 'a.md': '# a\n', 'b.md': '# b\n' });
  });
  after(async () => {
    await w?.client?.close().catch(() => {});
    await w?.app?.stop();
  });

  test('showing a file marks the files view that shows it, not the other files view of the project', async () => {
    const { run, js, marked } = w;
    const one = await run('files.open', { path: 'a.md', where: 'beside' });
    const two = await run('files.open', { path: 'b.md', where: 'beside' });
    assert.notEqual(one.view, two.view);
    // What each view shows, as the files view keeps it for its project.
    const shown = () => js(`const s = window.__KIVO_STAGE__.getState();
      return Object.fromEntries(arguments[0].map((id) => { const v = s.views[id]; return [id, v?.state?.byRoot?.[v.root]?.path ?? null]; }));`, [one.view, two.view]);
    assert.deepEqual(await shown(), { [one.view]: 'a.md', [two.view]: 'b.md' });
    await waitFor(async () => ((await marked()).length === 0 ? true : null), { what: 'no marks', timeoutMs: 20_000 });
    // Shown again where it is shown already: the view in front, which keeps its file.
    const front = await js('return window.__KIVO_STAGE__.getState().focused');
    assert.ok([one.view, two.view].includes(front), `a files view in front (${front})`);
    const file = (await shown())[front];
    const again = await run('files.open', { path: file });
    assert.equal(again.view, front);
    assert.deepEqual(await shown(), { [one.view]: 'a.md', [two.view]: 'b.md' });
    const seen = await waitFor(async () => {
      const m = (await marked()).filter((id) => id === one.view || id === two.view);
      return m.length > 0 ? m : null;
    }, { what: 'a mark after the show', timeoutMs: 10_000 });
    assert.deepEqual(seen, [front]);
  });
});

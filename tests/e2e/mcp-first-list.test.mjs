// An agent's first tool list on a fresh instance, through the official MCP SDK client on the
// real `kivo mcp` against the real headless application: asked as soon as the control
// endpoint appears, while the window is still starting, the application's listing waits for
// the window's interface and answers every default typed tool as that interface describes
// it. The command line's listing says why when no window can answer, and still lists the
// native actions.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { kivoEnv, kivoLink, runKivo, startHeadless } from './lib/agents.mjs';
import { freshHome, waitFor } from './lib/harness.mjs';
import { connectAgent } from './lib/rpc.mjs';

describe('the first tool list of a fresh instance', { timeout: 180_000 }, () => {
  const h = freshHome();
  const asking = freshHome();
  let app;
  let client;
  let askingApp;

  after(async () => {
    await client?.close();
    if (app) await app.stop();
    if (askingApp) await askingApp.stop();
    fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    fs.rmSync(asking.dir, { recursive: true, force: true });
  });

  test('asked while the window starts, it waits for the window and holds its whole default list', async () => {
    app = await startHeadless(h);
    const env = kivoEnv({ env: { KIVO_CONTROL_DIR: app.controlDir }, unset: ['KIVO_MCP_TOOLS'] });
    client = new Client({ name: 'e2e-agent', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env, stderr: 'pipe' }));
    const first = (await client.listTools()).tools;
    // The listing was answered by an attached window: the actions version counts them last.
    const rpc = await connectAgent(app.controlDir);
    const version = (await rpc.request('actions.version', {})).result.version;
    assert.match(version, /:1$/, version);

    const names = first.map((t) => t.name);
    for (const name of ['terminal_run', 'terminal_read', 'browser_open', 'browser_snapshot', 'files_search', 'board_read', 'app_info'])
      assert.ok(names.includes(name), `${name} missing from the first list: ${names.join(', ')}`);
    assert.deepEqual(names.slice(-3), ['kivo_actions', 'kivo_run', 'kivo_status']);
    assert.ok(!first.at(-1).description.startsWith('(kivo:'), first.at(-1).description);

    // Later lists, once every area of the window has registered its actions, hold the same.
    let later = [];
    await waitFor(async () => {
      const now = (await client.listTools()).tools;
      const settled = now.length >= first.length && now.length === later.length;
      later = now;
      return settled;
    }, { timeoutMs: 20_000, what: 'the loaded list' });
    assert.deepEqual(first, later);

    // Each typed tool is its action's descriptor as the application lists it (every action,
    // the window's after the native ones): the title, the argument schema copied unchanged,
    // and both hints always there, true only for a true.
    const listed = (await rpc.request('actions.list', {})).result;
    rpc.close();
    assert.equal(listed.warning, undefined, listed.warning);
    const sources = listed.actions.map((d) => (d.source === 'ui' ? 'ui' : 'native'));
    assert.ok(sources.includes('ui') && sources.indexOf('ui') > 0, 'the window\'s descriptors follow the native ones');
    assert.ok(sources.slice(sources.indexOf('ui')).every((s) => s === 'ui'), 'no native descriptor after the window\'s');
    const byId = new Map(listed.actions.filter((d) => d.tool === true).map((d) => [d.id.replace(/[^A-Za-z0-9_-]/g, '_'), d]));
    const typed = first.slice(0, -3);
    assert.ok(typed.length >= 30, typed.map((t) => t.name).join(', '));
    for (const tool of typed) {
      const d = byId.get(tool.name);
      assert.ok(d, `${tool.name} is not an action marked as a tool`);
      const title = typeof d.title === 'string' ? d.title : d.id;
      assert.equal(tool.title, title, tool.name);
      assert.deepEqual(tool.annotations, { title, readOnlyHint: d.readOnly === true, destructiveHint: d.destructive === true }, tool.name);
      assert.deepEqual(tool.inputSchema, d.params && typeof d.params === 'object' && !Array.isArray(d.params) ? d.params : { type: 'object', properties: {} }, tool.name);
      assert.equal(tool._meta, undefined, tool.name);
    }
    assert.equal(typed.length, byId.size, 'every action marked as a tool is a typed tool');
    const byName = (name) => first.find((t) => t.name === name);
    assert.equal(byName('terminal_create').title, 'New terminal');
    assert.deepEqual(byName('terminal_list').annotations, { title: byId.get('terminal_list').title, readOnlyHint: true, destructiveHint: false });
    // The meta tools as fixed: kivo_run takes the action, its arguments and a window.
    assert.deepEqual(byName('kivo_status').inputSchema, { type: 'object', properties: {} });
    assert.deepEqual(Object.keys(byName('kivo_run').inputSchema.properties), ['action', 'args', 'window']);
    assert.deepEqual(byName('kivo_run').inputSchema.required, ['action']);
    assert.equal(byName('kivo_run').annotations, undefined);
    assert.deepEqual(byName('kivo_actions').annotations, { readOnlyHint: true });
  });

  test('a listing no window can answer gives the native actions and says why', async () => {
    const env = { KIVO_CONTROL_DIR: app.controlDir };
    const all = runKivo(['actions', '--json'], { env });
    assert.equal(all.code, 0, all.err);
    const natives = JSON.parse(all.out).filter((d) => d.source !== 'ui').map((d) => d.id);
    // A window named that is not open: at once, the native actions, the reason on the error
    // stream, and a listing that succeeded.
    const started = Date.now();
    const named = runKivo(['actions', '--json', '--window', 'nowhere'], { env });
    assert.ok(Date.now() - started < 5000, `${Date.now() - started} ms`);
    assert.equal(named.code, 0, named.err);
    assert.deepEqual(JSON.parse(named.out).map((d) => d.id), natives);
    assert.match(named.err, /^kivo: no kivo window `nowhere` \(open: main\)\n$/);
    // An action of the window looked up there cannot be found, for that reason.
    const describe = runKivo(['describe', 'terminal.run', '--window', 'nowhere'], { env });
    assert.equal(describe.code, 1, describe.err);
    assert.equal(describe.out, '');
    assert.match(describe.err, /^kivo: no kivo window `nowhere`/);
  });

  test('every typed tool of the list reaches its action', async () => {
    const { tools } = await client.listTools();
    const typed = tools.filter((t) => !t.name.startsWith('kivo_'));
    const reached = [];
    for (const tool of typed) {
      const required = tool.inputSchema.required ?? [];
      // Without its required arguments a tool is refused by its action's own check, which
      // names what is missing; a read-only one runs. Either way the name led to the action.
      if (required.length === 0 && tool.annotations?.readOnlyHint !== true) continue;
      const answer = await client.callTool({ name: tool.name, arguments: {} });
      const text = answer.content.map((c) => c.text ?? '').join('\n');
      assert.doesNotMatch(text, /Unknown kivo tool|unknown action/, tool.name);
      if (required.length > 0) {
        assert.equal(answer.isError, true, `${tool.name} ran without ${required.join(', ')}`);
        assert.ok(required.some((r) => text.includes(r)), `${tool.name}: ${text}`);
      }
      reached.push(tool.name);
    }
    assert.ok(reached.length >= 30, reached.join(', '));
  });

  test('under a policy that asks the user, the first list says which tools may ask', async () => {
    askingApp = await startHeadless(asking, { config: { confirm: 'changes' } });
    const env = kivoEnv({ env: { KIVO_CONTROL_DIR: askingApp.controlDir }, unset: ['KIVO_MCP_TOOLS'] });
    const c = new Client({ name: 'e2e-agent', version: '1.0.0' });
    await c.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'], env, stderr: 'pipe' }));
    try {
      const { tools } = await c.listTools();
      const run = tools.find((t) => t.name === 'terminal_run');
      assert.ok(run, tools.map((t) => t.name).join(', '));
      assert.ok(run.description.endsWith(' (The kivo user may be asked to confirm.)'), run.description);
    } finally {
      await c.close();
    }
  });
});

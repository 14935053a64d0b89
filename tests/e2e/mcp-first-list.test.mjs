// An agent's first tool list on a fresh instance, through the official MCP SDK client on the
// real `kivo mcp` against the real headless application: asked as soon as the control
// endpoint appears, while the window's interface is still loading, it already holds every
// default typed tool, exactly as the loaded interface describes them. The build's copy of the
// interface's tools is what answers it; after changing a typed tool, rewrite the copy with
//   KIVO_WRITE_TOOL_COPY=1 node run-files.mjs mcp-first-list.test.mjs
// and rebuild.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ToolListChangedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';
import { kivoEnv, kivoLink, startHeadless } from './lib/agents.mjs';
import { freshHome, waitFor } from './lib/harness.mjs';
import { connectAgent } from './lib/rpc.mjs';

const COPY = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../src/control/core/interface_tools.json');
// What the tool list reads of an interface descriptor (availability is the window's state).
const KEPT = ['id', 'title', 'description', 'group', 'params', 'returns', 'readOnly', 'destructive', 'confirm', 'tool', 'source'];

describe('the first tool list of a fresh instance', { timeout: 180_000 }, () => {
  let h = freshHome();
  const asking = freshHome();
  let app;
  let client;
  let askingApp;

  after(async () => {
    await client?.close();
    if (app) await app.stop();
    if (askingApp) await askingApp.stop();
    fs.rmSync(h.dir, { recursive: true, force: true });
    fs.rmSync(asking.dir, { recursive: true, force: true });
  });

  test('holds the full default list before the interface has loaded, equal to the loaded interface\'s', async () => {
    // The actions version counts the windows whose interface has attached (its last part):
    // read right after the first list came, it shows the list did not wait for one. On a
    // loaded machine the agent's own start can be slower than the window's, so a run where
    // the window won the race shows nothing either way and starts afresh.
    let first;
    let changes;
    let version;
    for (let attempt = 1; ; attempt++) {
      app = await startHeadless(h);
      const env = kivoEnv({ env: { KIVO_CONTROL_DIR: app.controlDir }, unset: ['KIVO_MCP_TOOLS'] });
      const transport = new StdioClientTransport({ command: kivoLink, args: ['mcp'], env, stderr: 'pipe' });
      client = new Client({ name: 'e2e-agent', version: '1.0.0' });
      const heard = [];
      client.setNotificationHandler(ToolListChangedNotificationSchema, () => { heard.push(Date.now()); });
      await client.connect(transport);
      first = (await client.listTools()).tools;
      const rpc = await connectAgent(app.controlDir);
      version = (await rpc.request('actions.version', {})).result.version;
      rpc.close();
      changes = heard;
      if (/:0$/.test(version) || attempt === 3) break;
      await client.close();
      await app.stop();
      fs.rmSync(h.dir, { recursive: true, force: true });
      h = freshHome();
    }
    assert.match(version, /:0$/, `the interface had attached before the first list came, three times (version ${version})`);

    // The window's interface attaching moves the actions version: the agent is told to list
    // again, which shows the first list was read before the interface was there.
    await waitFor(() => changes.length >= 1, { timeoutMs: 30_000, what: 'notifications/tools/list_changed' });
    await waitFor(async () => {
      const s = (await client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
      return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
    }, { timeoutMs: 30_000, what: 'the main window attached' });

    if (process.env.KIVO_WRITE_TOOL_COPY) {
      const rpc = await connectAgent(app.controlDir);
      const listed = await rpc.request('actions.list', { tools: true });
      rpc.close();
      const ui = listed.result.actions.filter((d) => d.source === 'ui')
        .map((d) => Object.fromEntries(KEPT.filter((k) => d[k] !== undefined).map((k) => [k, d[k]])));
      fs.writeFileSync(COPY, `${JSON.stringify({ actions: ui })}\n`);
    }

    // The loaded interface's list, once it answers from the window.
    // The window registers its tools in turns: the list is loaded once two reads in a row agree.
    let later = [];
    await waitFor(async () => {
      const now = (await client.listTools()).tools;
      const settled = now.length >= first.length && now.length === later.length;
      later = now;
      return settled;
    }, { timeoutMs: 20_000, what: 'the loaded list' });

    const names = first.map((t) => t.name);
    for (const name of ['terminal_run', 'terminal_read', 'browser_open', 'browser_snapshot', 'files_search', 'board_read', 'app_info'])
      assert.ok(names.includes(name), `${name} missing from the first list: ${names.join(', ')}`);
    assert.deepEqual(names.slice(-3), ['kivo_actions', 'kivo_run', 'kivo_status']);
    assert.ok(!first.at(-1).description.startsWith('(kivo:'), first.at(-1).description);
    assert.deepEqual(first, later);

    // Each typed tool is its action's descriptor as the application lists it: the title, the
    // argument schema copied unchanged, and both hints always there, true only for a true.
    const rpc = await connectAgent(app.controlDir);
    const listed = (await rpc.request('actions.list', { tools: true })).result.actions;
    rpc.close();
    const byId = new Map(listed.filter((d) => d.tool === true).map((d) => [d.id.replace(/[^A-Za-z0-9_-]/g, '_'), d]));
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

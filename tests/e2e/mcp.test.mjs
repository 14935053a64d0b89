// The tool-protocol server as a real agent meets it: the official MCP SDK client with its
// stdio transport starts `build/kivo mcp` (the link), against the real headless application
// and, for a call that must stay in flight, the stand-in application of the C++ tests.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { after, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { kivoEnv, kivoLink, startHeadless, startStub } from './lib/agents.mjs';
import { freshHome, sleep, waitFor } from './lib/harness.mjs';

// An SDK client over stdio on `kivo mcp`; every message from the server is recorded.
async function connectClient(env, { onSetVersion } = {}) {
  const transport = new StdioClientTransport({ command: kivoLink, args: ['mcp'], env, stderr: 'pipe' });
  if (onSetVersion) transport.setProtocolVersion = onSetVersion;
  const client = new Client({ name: 'e2e-agent', version: '1.0.0' });
  const seen = [];
  await client.connect(transport);
  const deliver = transport.onmessage;
  transport.onmessage = (m) => { seen.push(m); deliver(m); };
  return { client, transport, seen, close: () => client.close() };
}

function clientEnv(controlDir) {
  return kivoEnv({ env: { KIVO_CONTROL_DIR: controlDir }, unset: ['KIVO_MCP_TOOLS'] });
}

// Raw JSON lines on the server's standard input, for what the SDK never sends.
function rawServer(env) {
  const proc = spawn(kivoLink, ['mcp'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  readline.createInterface({ input: proc.stdout }).on('line', (l) => lines.push(l));
  return {
    send: (text) => proc.stdin.write(`${text}\n`),
    next: () => waitFor(() => lines.shift(), { timeoutMs: 10_000, what: 'an answer line' }),
    end: () => new Promise((resolve) => { proc.once('exit', (code) => resolve(code)); proc.stdin.end(); }),
    lines,
  };
}

describe('kivo mcp', { timeout: 120_000 }, () => {
  const h = freshHome();
  const controlDir = path.join(h.headlessHome, 'control');
  let app;

  after(async () => {
    if (app) await app.stop();
    fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  test('with the application down: the latest protocol, three meta tools, a status that says so', async () => {
    let negotiated;
    const c = await connectClient(clientEnv(controlDir), { onSetVersion: (v) => { negotiated = v; } });
    try {
      assert.equal(negotiated, '2025-11-25');
      assert.equal(c.client.getServerVersion().version, '1.1.3+mcp.4');
      assert.match(c.client.getInstructions(), /^kivo is the user's desktop app for programming/);
      const { tools } = await c.client.listTools();
      assert.deepEqual(tools.map((t) => t.name), ['kivo_actions', 'kivo_run', 'kivo_status']);
      for (const t of tools) assert.ok(t.description.startsWith('(kivo: kivo is not running'), t.description);
      const status = await c.client.callTool({ name: 'kivo_status', arguments: {} });
      assert.equal(status.isError, false);
      assert.equal(status.structuredContent.running, false);
      const guide = await c.client.readResource({ uri: 'kivo://guide' });
      assert.match(guide.contents[0].text, /^# kivo for agents/);
      assert.match(guide.contents[0].text, /\(The map of actions by area needs the running kivo: /);
    } finally {
      await c.close();
    }
  });

  test('older protocol versions are echoed, anything else gets the latest', async () => {
    const raw = rawServer(clientEnv(controlDir));
    const cases = [['2025-06-18', '2025-06-18'], ['2025-03-26', '2025-03-26'], ['2024-11-05', '2024-11-05'],
      ['1999-01-01', '2025-11-25']];
    let id = 0;
    for (const [asked, answered] of cases) {
      raw.send(JSON.stringify({ jsonrpc: '2.0', id: ++id, method: 'initialize', params: { protocolVersion: asked } }));
      assert.equal(JSON.parse(await raw.next()).result.protocolVersion, answered, asked);
    }
    // Raw lines the SDK never sends: a parse error, ping and an unknown method.
    raw.send('{"jsonrpc":');
    assert.equal(await raw.next(), '{"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"}');
    raw.send('{"jsonrpc":"2.0","id":"p","method":"ping"}');
    assert.equal(await raw.next(), '{"id":"p","jsonrpc":"2.0","result":{}}');
    raw.send('{"jsonrpc":"2.0","id":8,"method":"tools/frob"}');
    assert.equal(await raw.next(), '{"error":{"code":-32601,"message":"Method not found: tools/frob"},"id":8,"jsonrpc":"2.0"}');
    // Arguments that are no object are refused; the tool does not run with its defaults.
    for (const [n, args] of [[9, '"running"'], [10, '[]'], [11, '["x", 1]'], [12, '7']]) {
      raw.send(`{"jsonrpc":"2.0","id":${n},"method":"tools/call","params":{"name":"kivo_status","arguments":${args}}}`);
      assert.equal(await raw.next(),
        `{"error":{"code":-32602,"message":"Invalid params: \`arguments\` must be an object"},"id":${n},"jsonrpc":"2.0"}`, args);
    }
    // Params that are no object are read as absent: a call of no tool, whose failure (kivo is
    // not running here) comes back as the tool result, not as a protocol error.
    raw.send('{"jsonrpc":"2.0","id":13,"method":"tools/call","params":"kivo_status"}');
    const absent = JSON.parse(await raw.next());
    assert.equal(absent.error, undefined, JSON.stringify(absent));
    assert.equal(absent.result.isError, true, JSON.stringify(absent));
    assert.equal(absent.result.structuredContent.error.kind, 'kivo not reachable', JSON.stringify(absent));
    // Left out, the arguments are none.
    raw.send('{"jsonrpc":"2.0","id":14,"method":"tools/call","params":{"name":"kivo_status"}}');
    assert.equal(JSON.parse(await raw.next()).result.structuredContent.running, false);
    assert.equal(await raw.end(), 0);
  });

  test('a batch is an invalid request under every revision, and a reply naming no method is ignored', async () => {
    const invalid = '{"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"}';
    for (const revision of ['2024-11-05', '2025-03-26', '2025-11-25']) {
      const raw = rawServer(clientEnv(controlDir));
      raw.send(JSON.stringify({ jsonrpc: '2.0', id: 0, method: 'initialize', params: { protocolVersion: revision } }));
      assert.equal(JSON.parse(await raw.next()).result.protocolVersion, revision);
      raw.send('[{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"tools/list"}]');
      assert.equal(await raw.next(), invalid, revision);
      // Replies whose method is the empty text or no text: nothing is answered.
      raw.send('{"jsonrpc":"2.0","id":3,"method":"","result":{}}');
      raw.send('{"jsonrpc":"2.0","id":4,"method":false,"error":{"code":1,"message":"x"}}');
      raw.send('{"jsonrpc":"2.0","id":"p","method":"ping"}');
      assert.equal(await raw.next(), '{"id":"p","jsonrpc":"2.0","result":{}}', revision);
      assert.equal(await raw.end(), 0);
      assert.deepEqual(raw.lines, [], revision);
    }
  });

  test('the application starting is announced once; then the typed tools, status, resources and prompts', async () => {
    const c = await connectClient(clientEnv(controlDir));
    const changes = [];
    c.client.setNotificationHandler(
      (await import('@modelcontextprotocol/sdk/types.js')).ToolListChangedNotificationSchema,
      () => { changes.push(Date.now()); });
    try {
      await c.client.listTools(); // starts the watcher while the application is down
      app = await startHeadless(h);
      await waitFor(() => changes.length >= 1, { timeoutMs: 10_000, what: 'notifications/tools/list_changed' });
      // The version counts the windows whose interface attached: a poll that comes between
      // the socket opening and the window attaching sees the start and then the window, so
      // a start is announced once, or twice when the interface is slower than one poll.
      await waitFor(async () => {
        const s = (await c.client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
        return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
      }, { timeoutMs: 20_000, what: 'the main window attached' });
      // The server polls the window on its own clock, and a poll that changes nothing says
      // nothing: the test outwaits one poll, then two more.
      await sleep(2500); // one more poll sees the attached window
      const settled = changes.length;
      assert.ok(settled === 1 || settled === 2, `announced ${settled} times`);
      await sleep(4500); // two more polls: the version stays, so nothing more is said
      assert.equal(changes.length, settled);

      const { tools } = await c.client.listTools();
      const names = tools.map((t) => t.name);
      assert.deepEqual(names.slice(-3), ['kivo_actions', 'kivo_run', 'kivo_status']);
      assert.ok(names.includes('app_info'), names.join(', '));
      assert.ok(!tools.at(-1).description.startsWith('(kivo:'));

      const status = await c.client.callTool({ name: 'kivo_status', arguments: {} });
      assert.equal(status.structuredContent.running, true);
      assert.equal(status.structuredContent.version, '1.1.3');
      // The status asks the application's facts, then the window's state, then the browser's
      // tabs, one after another: the action record holds them in that order, with no window named.
      const audit = await c.client.callTool({ name: 'kivo_run', arguments: { action: 'control.audit', args: { limit: 20 } } });
      const asked = JSON.parse(audit.content[0].text).slice(-3);
      assert.deepEqual(asked.map((e) => [e.action, e.args, e.ok]),
        [['app.info', '{}', true], ['state.snapshot', '{}', true], ['browser.tabs', '{}', true]], audit.content[0].text);

      // `args` sent as the JSON text of an object is no object: the action runs with {}.
      const texted = await c.client.callTool({ name: 'kivo_run', arguments: { action: 'app.info', args: '{"limit": 5}' } });
      assert.equal(texted.isError, false, texted.content[0].text);
      const recorded = await c.client.callTool({ name: 'kivo_run', arguments: { action: 'control.audit', args: { limit: 20 } } });
      const ran = JSON.parse(recorded.content[0].text).at(-1);
      assert.deepEqual([ran.action, ran.args, ran.ok], ['app.info', '{}', true], recorded.content[0].text);

      const info = await c.client.callTool({ name: 'app_info', arguments: {} });
      assert.equal(info.isError, false);
      assert.equal(JSON.parse(info.content[0].text).caller.client, 'e2e-agent 1.0.0');

      const guide = await c.client.readResource({ uri: 'kivo://guide' });
      assert.match(guide.contents[0].text, /^# kivo for agents/);
      const { resources } = await c.client.listResources();
      assert.deepEqual(resources.slice(0, 3).map((r) => r.uri), ['kivo://guide', 'kivo://state', 'kivo://board/current']);

      const { prompts } = await c.client.listPrompts();
      assert.equal(prompts.length, 7);
      const debug = await c.client.getPrompt({ name: 'debug-page', arguments: { url: 'localhost:3000', tab: 't1' } });
      assert.equal(debug.description, "Debug a page in kivo's browser");
      assert.match(debug.messages[0].content.text,
        /^Debug a web page with kivo's built-in browser\.\n\n1\. Open localhost:3000 in kivo's built-in browser: `browser_open \{url: "localhost:3000", /);
    } finally {
      await c.close();
    }
  });

  test('an aborted call sends notifications/cancelled and gets no reply', async () => {
    const stubDir = path.join(h.dir, 'stub-control');
    const stub = await startStub(stubDir);
    const c = await connectClient(clientEnv(stubDir));
    try {
      const sent = [];
      const send = c.transport.send.bind(c.transport);
      c.transport.send = (m, o) => { sent.push(m); return send(m, o); };
      const abort = new AbortController();
      const call = c.client.callTool({ name: 'kivo_run', arguments: { action: 'slow', args: { ms: 4000 } } },
        undefined, { signal: abort.signal });
      // The call is in flight once the server has read it: its answer to a later ping shows that.
      await waitFor(() => sent.some((m) => m.method === 'tools/call'), { what: 'the call sent' });
      await c.client.ping();
      abort.abort('changed my mind');
      await assert.rejects(call);
      const request = sent.find((m) => m.method === 'tools/call');
      const cancel = sent.find((m) => m.method === 'notifications/cancelled');
      assert.equal(cancel.params.requestId, request.id);
      // Well past the call's own duration: the server never answers the cancelled id. The
      // stand-in ends the call by its own clock and nothing marks a reply held back.
      await sleep(5000);
      assert.equal(c.seen.filter((m) => m.id === request.id).length, 0);
      // The server goes on answering.
      const status = await c.client.callTool({ name: 'kivo_status', arguments: {} });
      assert.equal(status.structuredContent.running, true);
    } finally {
      await c.close();
      await stub.stop();
    }
  });
});

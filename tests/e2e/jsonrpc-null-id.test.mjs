// A JSON-RPC request whose id is null is a request like any other and is answered, with the
// null id; a message without an id member is a notification and gets no answer. Both readers
// agents talk to are met as they are: `kivo mcp` on raw standard-input lines (the SDK never
// sends a null id) and the running application's control socket.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { kivoEnv, kivoLink, startHeadless } from './lib/agents.mjs';
import { freshHome, readJson, waitFor } from './lib/harness.mjs';

// Lines both ways: what is sent, and every line that comes back, parsed.
function lines(input, output) {
  const got = [];
  readline.createInterface({ input: output }).on('line', (l) => got.push(JSON.parse(l)));
  return {
    send: (message) => input.write(`${typeof message === 'string' ? message : JSON.stringify(message)}\n`),
    got,
    answerTo: (id) => waitFor(() => got.find((m) => 'id' in m && m.id === id), { timeoutMs: 20_000, what: `the answer to id ${id}` }),
  };
}

describe('a request with a null id', { timeout: 120_000 }, () => {
  const h = freshHome();
  let app;

  before(async () => {
    app = await startHeadless(h);
  });

  after(async () => {
    await app?.stop();
    fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  test('kivo mcp answers it with the null id, and leaves a notification unanswered', async () => {
    const proc = spawn(kivoLink, ['mcp'], {
      env: kivoEnv({ env: { KIVO_CONTROL_DIR: app.controlDir }, unset: ['KIVO_MCP_TOOLS'] }),
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const rpc = lines(proc.stdin, proc.stdout);
    try {
      rpc.send({ jsonrpc: '2.0', id: 0, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } });
      await rpc.answerTo(0);
      rpc.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
      // The same call as a notification first, then as a request with a null id.
      const call = { jsonrpc: '2.0', method: 'tools/call', params: { name: 'kivo_run', arguments: { action: 'app.info' } } };
      rpc.send(call);
      rpc.send({ ...call, id: null });
      const answered = await rpc.answerTo(null);
      assert.equal(answered.jsonrpc, '2.0');
      assert.equal(answered.error, undefined, JSON.stringify(answered));
      assert.equal(answered.result.isError, false, JSON.stringify(answered.result));
      assert.equal(JSON.parse(answered.result.content[0].text).app, 'kivo');
      // A ping, answered after both calls ran: still only one answer with a null id.
      rpc.send({ jsonrpc: '2.0', id: null, method: 'ping' });
      rpc.send({ jsonrpc: '2.0', id: 9, method: 'ping' });
      await waitFor(() => rpc.got.filter((m) => m.id === null).length >= 2 && rpc.got.some((m) => m.id === 9), { timeoutMs: 20_000, what: 'the two pings answered' });
      assert.deepEqual(rpc.got.filter((m) => m.id === null).map((m) => m.result?.content ? 'call' : m.result), ['call', {}]);
      assert.deepEqual(rpc.got.filter((m) => !('id' in m)), []);
    } finally {
      proc.stdin.end();
      await new Promise((resolve) => (proc.exitCode !== null ? resolve() : proc.once('exit', resolve)));
    }
  });

  test('the control socket answers it with the null id', async () => {
    const ep = await waitFor(() => {
      const e = readJson(path.join(app.controlDir, 'endpoint.json'));
      return e?.token ? e : null;
    }, { what: 'endpoint.json with a token' });
    const sock = await new Promise((resolve, reject) => {
      const s = net.connect(ep.endpoint.slice(5), () => resolve(s));
      s.once('error', reject);
    });
    const rpc = lines(sock, sock);
    try {
      rpc.send({ jsonrpc: '2.0', id: 1, method: 'hello', params: { protocolVersion: 1, client: 'raw', token: ep.token } });
      assert.equal((await rpc.answerTo(1)).error, undefined);
      rpc.send({ jsonrpc: '2.0', id: null, method: 'actions.call', params: { action: 'app.info', args: {} } });
      const answered = await rpc.answerTo(null);
      assert.equal(answered.error, undefined, JSON.stringify(answered));
      assert.equal(answered.result.app, 'kivo');
      // A call the window's interface answers comes back with the null id as well.
      await waitFor(async () => {
        rpc.got.length = 0;
        rpc.send({ jsonrpc: '2.0', id: null, method: 'actions.call', params: { action: 'state.snapshot', args: {} } });
        const m = await rpc.answerTo(null);
        return m.result?.window === 'main' ? m : null;
      }, { timeoutMs: 30_000, what: 'state.snapshot answered by the window' });
    } finally {
      sock.destroy();
    }
  });
});

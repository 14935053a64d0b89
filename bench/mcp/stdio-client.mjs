// A lean MCP client: newline-delimited JSON-RPC 2.0 on a child's standard input and output,
// nothing more than the protocol asks for. It does the "initialize" handshake (the request,
// a check of the answer, then "notifications/initialized"), pairs answers with requests by
// id, refuses any request the server sends, and checks nothing beyond that: the same work
// the bare socket client of the control channel does, so that a comparison of the two times
// the paths and not the client libraries.
import { spawn } from 'node:child_process';

export async function startStdioClient({ command, args = [], env, protocolVersion, clientInfo = { name: 'bench', version: '1' } }) {
  const child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'ignore'] });
  const waiting = new Map();
  let buf = '';
  let failure = null;
  const failAll = (e) => {
    failure = e;
    for (const w of waiting.values()) w.reject(e);
    waiting.clear();
  };
  child.on('error', failAll);
  child.on('exit', (code, signal) => failAll(new Error(`the server ended (${signal ?? code})`)));
  child.stdin.on('error', failAll);
  child.stdout.setEncoding('utf8');
  const send = (message) => child.stdin.write(`${JSON.stringify(message)}\n`);
  child.stdout.on('data', (d) => {
    buf += d;
    for (let lf; (lf = buf.indexOf('\n')) >= 0;) {
      const line = buf.slice(0, lf);
      buf = buf.slice(lf + 1);
      if (!line.trim()) continue;
      const msg = JSON.parse(line);
      if (typeof msg.method === 'string') {
        // A request from the server (sampling, roots, ...): this client offers none of them.
        if (msg.id !== undefined && msg.id !== null)
          send({ jsonrpc: '2.0', id: msg.id, error: { code: -32601, message: `Method not found: ${msg.method}` } });
        continue;
      }
      const w = waiting.get(msg.id);
      if (!w) continue;
      waiting.delete(msg.id);
      if (msg.error) w.reject(new Error(msg.error.message));
      else w.resolve(msg.result);
    }
  });

  let id = 0;
  const request = (method, params) => new Promise((resolve, reject) => {
    if (failure) return reject(failure);
    const n = ++id;
    waiting.set(n, { resolve, reject });
    send(params === undefined ? { jsonrpc: '2.0', id: n, method } : { jsonrpc: '2.0', id: n, method, params });
  });
  const notify = (method, params) => send(params === undefined ? { jsonrpc: '2.0', method } : { jsonrpc: '2.0', method, params });

  const init = await request('initialize', { protocolVersion, capabilities: {}, clientInfo });
  if (!init || typeof init.protocolVersion !== 'string' || typeof init.capabilities !== 'object' || !init.serverInfo)
    throw new Error(`the server's answer to initialize is not one: ${JSON.stringify(init)}`);
  notify('notifications/initialized');

  return {
    initialized: init,
    request,
    notify,
    ping: () => request('ping'),
    listTools: () => request('tools/list', {}),
    callTool: (name, args = {}) => request('tools/call', { name, arguments: args }),
    close: () => new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', () => resolve());
      child.stdin.end();
    }),
  };
}

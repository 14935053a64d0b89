import net from 'node:net';
import path from 'node:path';
import { readJson, waitFor } from './harness.mjs';

// One JSON-RPC connection: a line per message, answers matched by id.
export class Rpc {
  static open(socketPath) {
    return new Promise((resolve, reject) => {
      const sock = net.connect(socketPath, () => resolve(new Rpc(sock)));
      sock.once('error', reject);
    });
  }
  constructor(sock) {
    this.sock = sock;
    this.next = 1;
    this.waiting = new Map();
    let buffered = '';
    sock.on('data', (d) => {
      buffered += d;
      let nl;
      while ((nl = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, nl);
        buffered = buffered.slice(nl + 1);
        const msg = JSON.parse(line);
        this.waiting.get(msg.id)?.(msg);
        this.waiting.delete(msg.id);
      }
    });
  }
  request(method, params, timeoutMs = 20_000) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${method} got no answer in ${timeoutMs} ms`)), timeoutMs);
      this.waiting.set(id, (msg) => { clearTimeout(timer); resolve(msg); });
      this.sock.write(`${JSON.stringify({ jsonrpc: '2.0', id, method, params })}\n`);
    });
  }
  async call(action, args = {}, extra = {}) {
    return this.request('actions.call', { action, args, ...extra });
  }
  close() { this.sock.destroy(); }
}

// Connects as an outside agent: waits for the endpoint file of `controlDir` to name a
// token (and, given `pid`, that process), opens its socket and says hello. Answers the
// connection; throws when the hello is refused.
export async function connectAgent(controlDir, { pid, client = 'e2e' } = {}) {
  const ep = await waitFor(() => {
    const e = readJson(path.join(controlDir, 'endpoint.json'));
    return e?.token && (pid === undefined || e.pid === pid) ? e : null;
  }, { what: 'endpoint.json with a token' });
  const rpc = await Rpc.open(ep.endpoint.slice(5));
  const hello = await rpc.request('hello', { protocolVersion: 1, client, token: ep.token });
  if (hello.error) {
    rpc.close();
    throw new Error(`hello refused: ${JSON.stringify(hello.error)}`);
  }
  rpc.hello = hello.result;
  return rpc;
}

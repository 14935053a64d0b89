// What the benchmark drivers share of the control channel: waiting for the endpoint a
// headless kivo publishes, and a line-oriented JSON-RPC client on its socket.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitForEndpoint(controlDir) {
  const file = path.join(controlDir, 'endpoint.json');
  for (let i = 0; i < 300; ++i) {
    if (fs.existsSync(file)) return JSON.parse(fs.readFileSync(file, 'utf8'));
    await sleep(100);
  }
  throw new Error('kivo did not publish its control endpoint');
}

export function controlClient(ep) {
  const sock = net.connect(ep.endpoint.replace(/^unix:/, ''));
  let buf = '';
  const waiting = new Map();
  sock.setEncoding('utf8');
  sock.on('data', (d) => {
    buf += d;
    for (let lf; (lf = buf.indexOf('\n')) >= 0;) {
      const msg = JSON.parse(buf.slice(0, lf));
      buf = buf.slice(lf + 1);
      waiting.get(msg.id)?.(msg);
      waiting.delete(msg.id);
    }
  });
  let id = 0;
  const request = (method, params) => new Promise((resolve, reject) => {
    const n = ++id;
    waiting.set(n, (m) => (m.error ? reject(new Error(m.error.message)) : resolve(m.result)));
    sock.write(`${JSON.stringify({ jsonrpc: '2.0', id: n, method, params })}\n`);
  });
  return { request, close: () => sock.destroy(), ready: new Promise((r) => sock.once('connect', r)) };
}

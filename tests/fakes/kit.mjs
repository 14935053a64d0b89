// The fake code-host kit: a small server on 127.0.0.1 (port 0; host names reach it through
// connect-to mappings) with a request journal, ETag/304, "link" and "x-next-page" paging and
// faults per route (drop after reading the request, 5xx after storing, hang, redirect, an
// endless-looking body made as it is sent). Each
// host's fake answers its own routes in `handle` and falls back to the scripted routes.
// A plain-HTTP control port lets tests script routes and read the journal:
//   PUT /routes (replace), POST /routes (append), GET /journal, GET /stored, POST /reset,
//   GET /stats (bytes written, requests and connections so far), POST /journal/off (stop
//   recording: benchmarks), POST /release (answer the requests of "hold" routes, which keep
//   them until then, and hold no more), POST /git {"root", "down"} (serve the bare repositories under
//   root by git's smart HTTP at "/{name}.git/…" on the host's own origin; "down" answers
//   them 503). A route with "auth" answers only requests whose authorization header is
//   exactly that (a host that knows one token).
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import zlib from 'node:zlib';

function readBody(req) {
  return new Promise((resolve) => {
    const parts = [];
    req.on('data', (c) => parts.push(c));
    req.on('end', () => resolve(Buffer.concat(parts)));
    req.on('error', () => resolve(Buffer.concat(parts)));
  });
}

function matches(route, req, url) {
  if (route.method && route.method !== req.method) return false;
  // A route for one credential only: the request's authorization header, exactly.
  if (route.auth !== undefined && (req.headers.authorization ?? '') !== route.auth) return false;
  if (route.path !== undefined) return url.pathname === route.path || req.url === route.path;
  if (route.prefix !== undefined) return req.url.startsWith(route.prefix);
  return true;
}

function fill(text, req) {
  return text.replace(/\{\{authorization\}\}/g, req.headers.authorization ?? '')
    .replace(/\{\{path\}\}/g, req.url);
}

export class FakeHost {
  constructor({ tls = null, handle = null, address = '127.0.0.1', control = null } = {}) {
    this.tls = tls;
    this.address = address;
    this.handle = handle;
    // A host's own control requests, tried before the kit's: (req, body, host) → value or undefined.
    this.controlHandle = control;
    this.routes = [];
    this.journal = [];
    this.stored = [];
    this.sockets = new Set();
    this.closedBytes = 0;
    this.recording = true;
  }

  async start() {
    const onRequest = (req, res) => this.#serve(req, res);
    this.server = this.tls
      ? https.createServer({ key: fs.readFileSync(this.tls.keyFile), cert: fs.readFileSync(this.tls.certFile) }, onRequest)
      : http.createServer(onRequest);
    this.server.keepAliveTimeout = 30000;
    this.connections = 0;
    this.server.on(this.tls ? 'secureConnection' : 'connection', () => { this.connections += 1; });
    this.server.on('connection', (s) => {
      this.sockets.add(s);
      s.on('close', () => {
        this.closedBytes += s.bytesWritten;
        this.sockets.delete(s);
      });
    });
    this.control = http.createServer((req, res) => this.#controlRequest(req, res));
    await new Promise((r) => this.server.listen(0, this.address, r));
    await new Promise((r) => this.control.listen(0, '127.0.0.1', r));
    this.port = this.server.address().port;
    this.controlPort = this.control.address().port;
    return this;
  }

  async close() {
    for (const s of this.sockets) s.destroy();
    await Promise.all([new Promise((r) => this.server.close(r)), new Promise((r) => this.control.close(r))]);
  }

  async #controlRequest(req, res) {
    const body = await readBody(req);
    const answer = (v) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(v));
    };
    if (this.controlHandle) {
      const own = this.controlHandle(req, body, this);
      if (own !== undefined) return answer(own);
    }
    if (req.url === '/routes' && (req.method === 'PUT' || req.method === 'POST')) {
      const routes = JSON.parse(body.toString() || '[]');
      if (req.method === 'PUT') this.routes = [];
      this.routes.push(...routes.map((r) => ({ ...r, used: 0 })));
      return answer({ routes: this.routes.length });
    }
    if (req.url === '/journal') return answer(this.journal);
    if (req.url === '/stored') return answer(this.stored);
    if (req.url === '/stats') {
      let bytes = this.closedBytes;
      for (const s of this.sockets) bytes += s.bytesWritten;
      return answer({ bytesOut: bytes, requests: this.requests ?? 0, connections: this.connections });
    }
    if (req.url === '/git' && req.method === 'POST') {
      const { root = null, down = false } = JSON.parse(body.toString() || '{}');
      this.git = root ? { root, down } : null;
      return answer({});
    }
    if (req.url === '/release' && req.method === 'POST') {
      // Answers what was held, and holds nothing more.
      this.routes = this.routes.filter((r) => !r.hold);
      for (const resolve of (this.waiting ?? []).splice(0)) resolve();
      return answer({});
    }
    if (req.url === '/journal/off') {
      this.recording = false;
      return answer({});
    }
    if (req.url === '/reset') {
      this.routes = [];
      this.journal = [];
      this.stored = [];
      return answer({});
    }
    res.writeHead(404);
    res.end();
  }

  async #serve(req, res) {
    const body = await readBody(req);
    const url = new URL(req.url, 'http://fake');
    this.requests = (this.requests ?? 0) + 1;
    if (this.recording) this.journal.push({ method: req.method, path: req.url, headers: req.headers, body: body.toString() });
    if (this.git && /^\/[^?]*\.git(\/|$)/.test(url.pathname)) return this.#serveGit(req, res, url, body);
    // A held route keeps its request, unanswered, until POST /release: a test can see which
    // hosts were asked before any of them answered.
    const hold = this.routes.find((r) => r.hold && matches(r, req, url) && (r.times === undefined || r.used < r.times)
      && (r.bodyIncludes === undefined || body.toString().includes(r.bodyIncludes)));
    if (hold) {
      hold.used += 1;
      await new Promise((resolve) => (this.waiting ??= []).push(resolve));
    }
    // A route marked "first" answers before the host's own handler: a refusal scripted in front
    // of a host that otherwise answers that path itself.
    const first = this.routes.find((r) => r.first && matches(r, req, url) && (r.times === undefined || r.used < r.times));
    if (first) {
      first.used += 1;
      return this.answer(first, req, res, url, body);
    }
    // A fault after the host's own handler stored what it was sent: "drop" (no answer, the
    // connection goes), "5xx" (an error answer instead of the real one) or "hang" (nothing).
    // "bodyIncludes" picks one request among those of a shared path (a GraphQL endpoint).
    const after = this.routes.find((r) => r.after && matches(r, req, url) && (r.times === undefined || r.used < r.times)
      && (r.bodyIncludes === undefined || body.toString().includes(r.bodyIncludes)));
    if (after && this.handle) {
      after.used += 1;
      const real = res;
      const muted = { writeHead: () => muted, setHeader: () => {}, write: () => true, end: () => {}, headersSent: false };
      await this.handle(req, muted, { url, body, host: this });
      this.stored.push({ path: req.url, body: body.toString() });
      if (after.after === 'drop') req.socket.destroy();
      else if (after.after === '5xx') {
        real.writeHead(after.status ?? 502, { 'content-type': 'application/json' });
        real.end(JSON.stringify({ message: 'Bad Gateway' }));
      }
      return;
    }
    if (this.handle && (await this.handle(req, res, { url, body, host: this }))) return;
    const route = this.routes.find((r) => matches(r, req, url) && (r.times === undefined || r.used < r.times));
    if (!route) {
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ message: 'Not Found' }));
      return;
    }
    route.used += 1;
    this.answer(route, req, res, url, body);
  }

  // git's smart HTTP through git http-backend as a CGI program.
  #serveGit(req, res, url, body) {
    if (this.git.down) {
      res.writeHead(503, { 'content-type': 'text/plain' });
      res.end('unavailable');
      return;
    }
    const env = {
      PATH: process.env.PATH, GIT_PROJECT_ROOT: this.git.root, GIT_HTTP_EXPORT_ALL: '1', PATH_INFO: url.pathname,
      QUERY_STRING: url.search.slice(1), REQUEST_METHOD: req.method, CONTENT_TYPE: req.headers['content-type'] ?? '',
      CONTENT_LENGTH: String(body.length), GIT_PROTOCOL: req.headers['git-protocol'] ?? '', REMOTE_ADDR: '127.0.0.1',
      HOME: process.env.HOME ?? '/nonexistent', GIT_CONFIG_NOSYSTEM: '1',
    };
    const child = spawn('git', ['http-backend'], { env });
    const out = [];
    child.stdout.on('data', (c) => out.push(c));
    child.on('close', () => {
      const all = Buffer.concat(out);
      let split = all.indexOf('\r\n\r\n');
      let gap = 4;
      if (split < 0) { split = all.indexOf('\n\n'); gap = 2; }
      const head = all.subarray(0, Math.max(split, 0)).toString();
      const headers = {};
      let status = 200;
      for (const line of head.split(/\r?\n/)) {
        const at = line.indexOf(':');
        if (at < 0) continue;
        const name = line.slice(0, at).trim();
        const value = line.slice(at + 1).trim();
        if (name.toLowerCase() === 'status') status = Number(value.split(' ')[0]);
        else headers[name] = value;
      }
      res.writeHead(status, headers);
      res.end(split < 0 ? all : all.subarray(split + gap));
    });
    // The backend may answer and end before it has read the whole body (a closed pipe); its
    // answer still stands, and the error must not end the process serving the fake.
    child.stdin.on('error', () => {});
    child.stdin.end(body);
  }

  // Answers one scripted route.
  answer(route, req, res, url, body) {
    switch (route.fault) {
      case 'drop': // the request was read whole; the connection goes without an answer
        req.socket.destroy();
        return;
      case 'hang':
        return;
      case 'stall-body': // the answer's head and part of its body, then nothing
        res.writeHead(200, { 'content-type': 'application/json', 'content-length': '1000' });
        res.write('[1,2,');
        return;
      case 'cut-body': // the answer's head (status 200 unless given) and part of its body, then the connection goes
        res.writeHead(route.status ?? 200, { 'content-type': 'application/json', 'content-length': '1000' });
        res.write('[1,2,', () => req.socket.destroy());
        return;
      case 'stream': { // route.size bytes made while they are sent (head, unit over and over, tail): huge answers cost the fake no memory
        res.writeHead(route.status ?? 200, { 'content-type': 'application/json' });
        streamFilled(res, route.stream);
        return;
      }
      case 'store-then-5xx':
        this.stored.push({ path: req.url, body: body.toString() });
        res.writeHead(route.status ?? 502, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ message: 'Bad Gateway' }));
        return;
      default:
    }
    const headers = { ...(route.headers ?? {}) };
    for (const [k, v] of Object.entries(headers)) headers[k] = fill(String(v), req);
    // A chain of redirects: /hop/N answers a redirect to /hop/N-1, /hop/0 the final answer.
    if (route.hops) {
      const n = Number(url.pathname.split('/').pop());
      if (n > 0) {
        res.writeHead(302, { location: `${route.prefix}${n - 1}` });
        res.end();
        return;
      }
    }
    const status = route.status ?? 200;
    // The etag is settled before the body is made, so a 304 costs the fake no body at all.
    let etag = route.etag;
    if (etag === 'auto') etag = `W/"${crypto.createHash('sha1').update(`${req.url} ${JSON.stringify(route.json ?? route.body ?? route.bytes ?? '')}`).digest('hex').slice(0, 16)}"`;
    if (etag) {
      headers.etag = etag;
      if (req.headers['if-none-match'] === etag) {
        res.writeHead(304, headers);
        res.end();
        return;
      }
    }
    let text;
    if (route.bytes !== undefined) text = (this.filler ??= new Map()).get(route.bytes) ?? 'x'.repeat(route.bytes);
    else if (route.json !== undefined) {
      text = JSON.stringify(route.json);
      headers['content-type'] ??= 'application/json';
    } else text = fill(String(route.body ?? ''), req);
    if (route.bytes !== undefined) this.filler.set(route.bytes, text);
    // Paging: ?page=K of route.pages pages, each a JSON list of one item.
    if (route.pages) {
      const page = Number(url.searchParams.get('page') ?? '1');
      text = JSON.stringify([page]);
      headers['content-type'] = 'application/json';
      if (page < route.pages) {
        const next = new URL(req.url, route.nextOrigin ?? `http${this.tls ? 's' : ''}://${req.headers.host}`);
        next.searchParams.set('page', String(page + 1));
        if (route.paging === 'x-next-page') headers['x-next-page'] = String(page + 1);
        else headers.link = `<${next.href}>; rel="next", <${next.href}>; rel="last"`;
      }
    }
    // A compressed answer, as a host sends one to a client that says it can decode it.
    if (route.gzip) {
      const packed = zlib.gzipSync(Buffer.from(text));
      headers['content-encoding'] = 'gzip';
      headers['content-length'] = packed.length;
      res.writeHead(status, headers);
      res.end(packed);
      return;
    }
    headers['content-length'] = Buffer.byteLength(text);
    res.writeHead(status, headers);
    res.end(text);
  }
}

// Writes head, then unit repeated to about `size` bytes, then tail, at the pace the peer reads;
// a peer that goes away ends it. The answer is made a piece at a time, so a gigabyte of it is
// never held by the process serving it.
export function streamFilled(res, { head = '', unit = 'x', tail = '', size }) {
  const piece = Buffer.from(unit.repeat(Math.max(1, Math.floor(65536 / unit.length))));
  let sent = 0;
  let gone = false;
  res.on('close', () => { gone = true; });
  const more = () => {
    while (!gone && sent < size) {
      sent += piece.length;
      if (!res.write(piece)) return res.once('drain', more);
    }
    if (!gone) res.end(tail);
  };
  res.write(head);
  more();
}

// Runs a fake as a child of a test: prints {"port","control"} as one line on standard output
// and serves until standard input closes (the test ended).
export async function runAsChild(options) {
  const args = process.argv.slice(2);
  const tlsAt = args.indexOf('--tls');
  let tls = null;
  if (tlsAt >= 0) {
    const dir = args[tlsAt + 1];
    tls = { keyFile: `${dir}/server.key`, certFile: `${dir}/server.pem` };
  }
  const host = await new FakeHost({ ...options, tls }).start();
  process.stdout.write(`${JSON.stringify({ port: host.port, control: host.controlPort })}\n`);
  process.stdin.resume();
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('close', () => process.exit(0));
}

// The updater of a headless copy against a release host over HTTPS on loopback: the host's
// certificate is made by openssl for this run and its authority handed to the application,
// packages are signed here with a fresh minisign key, and the "installed app" is a private
// executable of the test that the update replaces and the relaunch starts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { appEnv, binary, freshHome, waitFor } from './lib/harness.mjs';
import { Rpc } from './lib/rpc.mjs';

const NEW_VERSION = '1.2.0';

// A certificate authority and a server certificate for 127.0.0.1 signed by it.
function makeCertificates(dir) {
  const ssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  ssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2',
    '-subj', '/CN=kivo test authority', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  ssl('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1');
  fs.writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
  ssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'server.pem',
    '-days', '2', '-extfile', 'ext.cnf');
  return {
    ca: path.join(dir, 'ca.pem'),
    key: fs.readFileSync(path.join(dir, 'server.key')),
    cert: fs.readFileSync(path.join(dir, 'server.pem')),
  };
}

// Minisign keys and signatures (Ed25519 over the BLAKE2b-512 hash of the file).
function minisignKeys() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const raw = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32);
  const keyId = crypto.randomBytes(8);
  const publicText = `untrusted comment: minisign public key\n${Buffer.concat([Buffer.from('Ed'), keyId, raw]).toString('base64')}\n`;
  const sign = (data, comment) => {
    const hash = crypto.createHash('blake2b512').update(data).digest();
    const sig = crypto.sign(null, hash, privateKey);
    const global = crypto.sign(null, Buffer.concat([sig, Buffer.from(comment)]), privateKey);
    const text = `untrusted comment: signature from minisign secret key\n${Buffer.concat([Buffer.from('ED'), keyId, sig]).toString('base64')}\n`
      + `trusted comment: ${comment}\n${global.toString('base64')}\n`;
    return Buffer.from(text).toString('base64');
  };
  return { publicText, sign };
}

describe('headless update check over HTTPS on loopback', { timeout: 180_000 }, () => {
  let h;
  let certDir;
  let server;
  let base;
  let proc;
  let exited = null;
  let rpc;
  let stderr = '';
  const seen = [];
  const keys = minisignKeys();
  let installed;
  let marker;
  // What the host serves: the package bytes and whether they are tampered with after signing.
  const release = { tamper: false };
  const newPackage = () => Buffer.from(`#!/bin/sh\necho "kivo ${NEW_VERSION} started" > "$KIVO_E2E_MARKER"\n`);

  before(async () => {
    h = freshHome();
    certDir = fs.mkdtempSync(path.join(h.dir, 'certs-'));
    const certs = makeCertificates(certDir);
    server = https.createServer({ key: certs.key, cert: certs.cert }, (req, res) => {
      seen.push({ url: req.url, headers: req.headers });
      if (req.url.startsWith('/kivo/update/')) {
        const pkg = newPackage();
        const signature = keys.sign(pkg, `timestamp:1700000000 file:kivo version:${NEW_VERSION}`);
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({
          version: NEW_VERSION,
          notes: 'Faster start',
          pub_date: '2026-12-01T10:00:00Z',
          platforms: { 'linux-x86_64': { url: `${base}/pkg/kivo-${NEW_VERSION}`, signature } },
        }));
        return;
      }
      if (req.url === `/pkg/kivo-${NEW_VERSION}`) {
        const pkg = newPackage();
        const body = release.tamper ? Buffer.concat([pkg, Buffer.from('# tampered\n')]) : pkg;
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
        res.end(body);
        return;
      }
      res.writeHead(404);
      res.end();
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `https://127.0.0.1:${server.address().port}`;

    // The private install the update replaces: a small script standing for the old version.
    installed = path.join(h.dir, 'installed', 'kivo-desktop');
    fs.mkdirSync(path.dirname(installed), { mode: 0o700 });
    fs.writeFileSync(installed, '#!/bin/sh\necho "kivo 1.1.3"\n', { mode: 0o755 });
    marker = path.join(h.dir, 'relaunched.txt');

    const controlDir = path.join(h.headlessHome, 'control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), '{"external": true}');
    proc = spawn(binary, [], {
      env: appEnv(h, {
        KIVO_UPDATE_ENDPOINT: `${base}/kivo/update/{{target}}/{{arch}}/{{current_version}}?bundle={{bundle_type}}`,
        KIVO_UPDATE_PUBKEY: keys.publicText,
        KIVO_UPDATE_CA: certs.ca,
        KIVO_UPDATE_EXECUTABLE: installed,
        KIVO_E2E_MARKER: marker,
      }),
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    proc.stderr.on('data', (d) => { stderr += d; });
    proc.on('exit', (code) => { exited = code; });
    const ep = await waitFor(() => {
      try {
        const e = JSON.parse(fs.readFileSync(path.join(controlDir, 'endpoint.json'), 'utf8'));
        return e.pid === proc.pid && e.token ? e : null;
      } catch { return null; }
    }, { what: 'endpoint.json with a token' });
    rpc = await Rpc.open(ep.endpoint.slice(5));
    const hello = await rpc.request('hello', { protocolVersion: 1, client: 'e2e', token: ep.token });
    assert.equal(hello.error, undefined, JSON.stringify(hello.error));
  });

  after(() => {
    rpc?.close();
    server?.close();
    try { if (exited === null) process.kill(proc.pid, 'SIGKILL'); } catch { /* gone */ }
    fs.rmSync(h.dir, { recursive: true, force: true });
  });

  const updates = async (args) => rpc.call('headless.updates', args, {});

  test('the status names the private install as active before any check', async () => {
    const answer = await updates({});
    assert.equal(answer.error, undefined, JSON.stringify(answer.error));
    assert.equal(answer.result.version, '1.1.3');
    assert.equal(answer.result.active, true, stderr);
    assert.equal(answer.result.phase, 'idle');
    assert.equal(answer.result.available, null);
  });

  test('a tampered package gives the download failure and installs nothing', async () => {
    release.tamper = true;
    const answer = await updates({ op: 'check' });
    assert.equal(answer.error, undefined, JSON.stringify(answer.error));
    const status = answer.result;
    assert.equal(status.phase, 'error');
    assert.equal(status.error, 'download failed: the signature does not match the package');
    assert.equal(status.available.version, NEW_VERSION);
    assert.equal(status.progress, null);
    // The check reached the host over HTTPS with the install's headers.
    const check = seen.find((r) => r.url.startsWith('/kivo/update/'));
    assert.equal(check.url, '/kivo/update/linux/x86_64/1.1.3?bundle=executable');
    assert.equal(check.headers['x-kivo-channel'], 'stable');
    assert.match(check.headers['x-kivo-install'], /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(seen.find((r) => r.url.startsWith('/pkg/')).headers.accept, 'application/octet-stream');

    const install = await updates({ op: 'install', force: true });
    assert.equal(install.error.code, -32000);
    assert.equal(install.error.message, 'no update is ready');
    assert.equal(fs.readFileSync(installed, 'utf8'), '#!/bin/sh\necho "kivo 1.1.3"\n');
    // Nothing of the refused package is left on disk.
    const leftovers = execFileSync('find', [h.dir, '-name', '*kivo-update*'], { encoding: 'utf8' });
    assert.equal(leftovers, '');
  });

  test('a good package reaches "ready", installs over the private copy and the new version starts', async () => {
    release.tamper = false;
    const answer = await updates({ op: 'check' });
    assert.equal(answer.error, undefined, JSON.stringify(answer.error));
    assert.equal(answer.result.phase, 'ready');
    assert.equal(answer.result.error, null);
    assert.deepEqual(answer.result.available, {
      version: NEW_VERSION, notes: 'Faster start', date: '2026-12-01 10:00:00.0 +00:00:00', required: false,
    });

    const install = await updates({ op: 'install' });
    assert.deepEqual(install.result, { installing: true });
    // The old process ends with 0 and the installed path (not the old file) starts again.
    await waitFor(() => exited !== null, { what: 'the application to exit after the install', timeoutMs: 20_000 });
    assert.equal(exited, 0);
    assert.equal(fs.readFileSync(installed, 'utf8'), newPackage().toString());
    assert.equal(fs.statSync(installed).mode & 0o777, 0o755);
    const started = await waitFor(() => { try { return fs.readFileSync(marker, 'utf8'); } catch { return null; } },
      { what: 'the relaunched executable', timeoutMs: 10_000 });
    assert.equal(started, `kivo ${NEW_VERSION} started\n`);
  });
});

// The updater of a headless copy against a release host over HTTPS on loopback: the host's
// certificate is made by openssl for this run and its authority handed to the application,
// packages are signed here with a fresh minisign key, and the "installed app" is a private
// executable of the test that the update replaces and the relaunch starts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { appEnv, binary, freshHome, waitFor } from './lib/harness.mjs';
import { startReleaseHost } from './lib/releases.mjs';
import { connectAgent } from './lib/rpc.mjs';

const NEW_VERSION = '1.2.0';
const OLD_SCRIPT = '#!/bin/sh\necho "kivo 1.1.3"\n';

describe('headless update check over HTTPS on loopback', { timeout: 180_000 }, () => {
  let h;
  let host;
  let proc;
  let exited = null;
  let rpc;
  let stderr = '';
  let installed;
  let marker;
  const release = { tamper: false };
  const newPackage = () => Buffer.from(`#!/bin/sh\necho "kivo ${NEW_VERSION} started" > "$KIVO_E2E_MARKER"\n`);

  before(async () => {
    h = freshHome();
    host = await startReleaseHost(h.dir, { version: NEW_VERSION, packageBytes: newPackage, release: () => ({ tamper: release.tamper }) });
    // The private install the update replaces: a small script standing for the old version.
    installed = path.join(h.dir, 'installed', 'kivo-desktop');
    fs.mkdirSync(path.dirname(installed), { mode: 0o700 });
    fs.writeFileSync(installed, OLD_SCRIPT, { mode: 0o755 });
    marker = path.join(h.dir, 'relaunched.txt');

    const controlDir = path.join(h.headlessHome, 'control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), '{"external": true}');
    proc = spawn(binary, [], {
      env: appEnv(h, { ...host.env(installed), KIVO_E2E_MARKER: marker }),
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    proc.stderr.on('data', (d) => { stderr += d; });
    proc.on('exit', (code) => { exited = code; });
    rpc = await connectAgent(controlDir, { pid: proc.pid });
  });

  after(() => {
    rpc?.close();
    host?.close();
    try { if (exited === null) process.kill(proc.pid, 'SIGKILL'); } catch { /* gone */ }
    fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  const updates = (args) => rpc.call('headless.updates', args);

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
    assert.equal(status.phase, 'error', stderr);
    assert.equal(status.error, 'download failed: the signature does not match the package');
    assert.equal(status.available.version, NEW_VERSION);
    assert.equal(status.progress, null);
    // The check reached the host over HTTPS with the install's headers.
    const check = host.seen.find((r) => r.url.startsWith('/kivo/update/'));
    assert.equal(check.url, '/kivo/update/linux/x86_64/1.1.3?bundle=executable');
    assert.equal(check.headers['x-kivo-channel'], 'stable');
    assert.match(check.headers['x-kivo-install'], /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(host.seen.find((r) => r.url.startsWith('/pkg/')).headers.accept, 'application/octet-stream');

    const install = await updates({ op: 'install', force: true });
    assert.equal(install.error.code, -32000);
    assert.equal(install.error.message, 'no update is ready');
    assert.equal(fs.readFileSync(installed, 'utf8'), OLD_SCRIPT);
    // Nothing of the refused package is left on disk.
    assert.equal(execFileSync('find', [h.dir, '-name', '*kivo-update*'], { encoding: 'utf8' }), '');
  });

  test('a good package reaches "ready", installs over the private copy and the new version starts', async () => {
    release.tamper = false;
    const answer = await updates({ op: 'check' });
    assert.equal(answer.error, undefined, JSON.stringify(answer.error));
    assert.equal(answer.result.phase, 'ready', stderr);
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

// The scheduler of the running application: a task started with the updater that checks on
// its own, 10 s after the start, with nobody asking.
describe('the update scheduler of a headless copy', { timeout: 120_000 }, () => {
  let h;
  let host;
  let proc;
  let exited = null;
  let stderr = '';

  before(async () => {
    h = freshHome();
    host = await startReleaseHost(h.dir, { version: NEW_VERSION, packageBytes: () => Buffer.from('#!/bin/sh\n') });
    const installed = path.join(h.dir, 'installed', 'kivo-desktop');
    fs.mkdirSync(path.dirname(installed), { mode: 0o700 });
    fs.writeFileSync(installed, OLD_SCRIPT, { mode: 0o755 });
    proc = spawn(binary, [], { env: appEnv(h, host.env(installed)), stdio: ['ignore', 'ignore', 'pipe'] });
    proc.stderr.on('data', (d) => { stderr += d; });
    proc.on('exit', (code) => { exited = code; });
  });

  after(() => {
    host?.close();
    try { if (exited === null) process.kill(proc.pid, 'SIGKILL'); } catch { /* gone */ }
    fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  test('checks on its own about 10 s after the start, once', async () => {
    const started = Date.now();
    const checks = () => host.seen.filter((r) => r.url.startsWith('/kivo/update/'));
    await waitFor(() => checks().length > 0, { what: 'the scheduled check', timeoutMs: 40_000 });
    const after = (Date.now() - started) / 1000;
    assert.ok(after >= 9, `the first check came ${after} s after the start: ${stderr}`);
    // The check found the release and downloaded it (automatic downloads are on).
    await waitFor(() => host.seen.some((r) => r.url.startsWith('/pkg/')), { what: 'the download', timeoutMs: 20_000 });
    await new Promise((resolve) => { setTimeout(resolve, 2000); });
    assert.equal(checks().length, 1, 'the next check is four hours away');
    assert.equal(exited, null, stderr);
  });
});

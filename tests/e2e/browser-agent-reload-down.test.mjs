// A tab whose first page never came because its server was down, reloaded by an agent through
// the real `kivo run` once the server is up: the reload and a performance reading with a fresh
// load both ask the server for the tab's address again and answer the page that came, and on a
// tab whose server is still down the performance reading says at once that its reload failed.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { connectMcp, kivoEnv, kivoLink, startHeadless } from './lib/agents.mjs';
import { freshHome } from './lib/harness.mjs';

const PAGES = {
  '/reload.html': '<title>Reloaded</title><p>the server is back</p>',
  '/perf.html': '<title>Measured</title><p>figures of a fresh load</p>',
};

// A port nothing listens on until the server starts on it.
async function freePort() {
  const probe = http.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

describe('an agent reloads a tab whose server was down at its first load', { timeout: 200_000 }, () => {
  const h = freshHome();
  let app;
  let client;
  let server;
  let port;
  // A second port that stays closed throughout.
  let downPort;
  const asked = [];
  const url = (p, on = port) => `http://127.0.0.1:${on}${p}`;
  // `kivo run` as an agent's terminal runs it; it is not waited for synchronously, since the page
  // server answering the reload lives in this process.
  const kivo = (args) => new Promise((resolve, reject) => {
    const proc = spawn(kivoLink, ['run', ...args], { env: kivoEnv({ env: { KIVO_CONTROL_DIR: app.controlDir } }) });
    let out = '';
    let err = '';
    proc.stdout.on('data', (d) => { out += d; });
    proc.stderr.on('data', (d) => { err += d; });
    proc.on('error', reject);
    proc.on('close', (code) => resolve({ code, out, err }));
  });
  const ok = async (args) => {
    const r = await kivo(args);
    assert.equal(r.code, 0, `${args.join(' ')}: ${r.err}`);
    return JSON.parse(r.out);
  };
  const tabInfo = async (tab) => (await ok(['browser.tabs'])).tabs.find((t) => t.id === tab);
  const openWhileDown = async (p, on = port) => {
    const r = await kivo(['browser.open', `url=${url(p, on)}`, 'session={"kind":"clean"}']);
    const tab = (await ok(['browser.tabs'])).tabs.find((t) => t.url === url(p, on))?.id;
    assert.ok(tab, `the tab of ${p} is listed (open answered ${r.code}: ${r.out}${r.err})`);
    return tab;
  };
  let reloadTab;
  let perfTab;
  let downTab;

  before(async () => {
    port = await freePort();
    do downPort = await freePort(); while (downPort === port);
    app = await startHeadless(h);
    // The window has attached once the MCP client is connected; every call below goes through `kivo run`.
    client = await connectMcp(app.controlDir, 'e2e-reload-down');
    reloadTab = await openWhileDown('/reload.html');
    perfTab = await openWhileDown('/perf.html');
    downTab = await openWhileDown('/down.html', downPort);
    for (const tab of [reloadTab, perfTab, downTab]) {
      const info = await tabInfo(tab);
      assert.equal(info.loading, false, JSON.stringify(info));
      assert.ok(info.loadError, `the first load failed: ${JSON.stringify(info)}`);
    }
    server = http.createServer((req, res) => {
      asked.push(req.url);
      const page = PAGES[req.url];
      res.writeHead(page ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end(page ?? '');
    });
    await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    server?.close();
    fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  test('browser.reload asks the server for the tab\'s address and answers the page that came', async () => {
    const answer = await ok(['browser.reload', `tab=${reloadTab}`]);
    assert.ok(asked.includes('/reload.html'), `the server was asked: ${asked.join(', ')}`);
    assert.equal(answer.result.title, 'Reloaded', JSON.stringify(answer));
    assert.equal(answer.result.loading, false, JSON.stringify(answer));
    assert.equal(answer.result.url, url('/reload.html'));
    const info = await tabInfo(reloadTab);
    assert.equal(info.loadError, undefined, JSON.stringify(info));
  });

  test('browser.perf with reload loads the tab\'s address afresh the same way before it measures', async () => {
    const answer = await ok(['browser.perf', `tab=${perfTab}`, 'reload=true']);
    assert.ok(asked.includes('/perf.html'), `the server was asked: ${asked.join(', ')}`);
    assert.equal(answer.tab, perfTab, JSON.stringify(answer));
    assert.equal(typeof answer.result, 'object', JSON.stringify(answer));
    const info = await tabInfo(perfTab);
    assert.equal(info.title, 'Measured', JSON.stringify(info));
    assert.equal(info.loadError, undefined, JSON.stringify(info));
  });

  test('browser.perf with reload on a tab whose server is still down answers that the reload failed', async () => {
    const started = Date.now();
    const r = await kivo(['browser.perf', `tab=${downTab}`, 'reload=true']);
    assert.notEqual(r.code, 0, r.out);
    assert.match(r.err, /the reload failed: /);
    // The failed load ends the wait: it is not the 30 s limit that answered.
    assert.ok(Date.now() - started < 20_000, `answered after ${Date.now() - started} ms`);
  });
});

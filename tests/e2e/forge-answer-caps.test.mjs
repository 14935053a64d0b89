// A code host that answers far more than any real answer holds: a /user of a gigabyte (its login
// one endless name), a pull request's commit list of 385 MB. The application reads a few MiB of
// each, answers with the host's error in words, and its memory stays low all along (a watchdog
// reads the back end's resident size while the calls run). The fake makes its answers as it
// sends them, so this process never holds them either.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { FakeHost } from '../fakes/kit.mjs';
import { invoke, invokeOk, readJson, startApp } from './lib/harness.mjs';

const TOKEN = 'ghp-e2e-caps-0123456789';
const HUGE_TOKEN = 'ghp-e2e-caps-huge-user-9876543210';
const GiB = 1024 * 1024 * 1024;

function routes() {
  const commit = JSON.stringify({ sha: 'c'.repeat(40), commit: { message: 'Step\n\nBecause.\n', author: { name: 'Hu Bot', date: '2026-03-01T09:00:00Z' } },
    author: { login: 'hubot', avatar_url: 'https://avatars.example/hubot.png' } });
  return [
    { path: '/api/v3/user', auth: `Bearer ${HUGE_TOKEN}`, fault: 'stream', stream: { head: '{"login":"', unit: 'a', tail: '"}', size: GiB } },
    { path: '/api/v3/user', auth: `Bearer ${TOKEN}`, json: { login: 'octocat', id: 1, name: 'The Octocat' }, headers: { 'x-oauth-scopes': 'repo' } },
    { path: '/api/v3/repos/o/r/pulls/7/commits', fault: 'stream', stream: { head: '[', unit: `${commit},`, tail: `${commit}]`, size: 385 * 1024 * 1024 } },
    { path: '/api/v3/repos/o/r/pulls/8/commits', json: [JSON.parse(commit)] },
  ];
}

describe('code-host answers past the size a client reads', { timeout: 240_000 }, () => {
  let app;
  let host;
  let pid;
  let peak = 0;
  let watchdog;
  const rss = () => {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(status.match(/VmRSS:\s+(\d+) kB/)[1]) * 1024;
  };

  before(async () => {
    host = await new FakeHost().start();
    host.routes = routes().map((r) => ({ ...r, used: 0 }));
    app = await startApp({ env: { KIVO_SECRETS_BACKEND: 'file' } });
    pid = readJson(path.join(app.home.headlessHome, 'headless.json')).pid;
    watchdog = setInterval(() => { try { peak = Math.max(peak, rss()); } catch { /* ended */ } }, 20);
  });

  after(async () => {
    clearInterval(watchdog);
    await app?.stop();
    await host?.close();
  });

  test('a gigabyte /user is refused as the host\'s error and no account is made', async () => {
    const r = await invoke(app.driver, 'pr_account_add_token',
      { kind: 'github', host: `http://127.0.0.1:${host.port}`, token: HUGE_TOKEN, username: null, org: null });
    assert.equal(r.ok, false, JSON.stringify(r).slice(0, 300));
    assert.match(r.error, /the code host's answer is larger than 8 MiB/);
    assert.deepEqual(await invokeOk(app.driver, 'pr_accounts_list', {}), []);
  });

  test('a 385 MB commit list is refused; an ordinary one is read', async () => {
    const account = await invokeOk(app.driver, 'pr_account_add_token',
      { kind: 'github', host: `http://127.0.0.1:${host.port}`, token: TOKEN, username: null, org: null });
    assert.equal(account.login, 'octocat');
    const key = (n) => `127.0.0.1:${host.port}/o/r#${n}`;
    const big = await invoke(app.driver, 'pr_commits', { key: key(7) });
    assert.equal(big.ok, false, JSON.stringify(big).slice(0, 300));
    assert.match(big.error, /the code host's answer is larger than 8 MiB/);
    const small = await invokeOk(app.driver, 'pr_commits', { key: key(8) });
    assert.equal(small.length, 1);
  });

  test('the back end stayed under 1 GB while it was answered', () => {
    const hwm = Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+) kB/)[1]) * 1024;
    assert.ok(peak > 0);
    assert.ok(Math.max(peak, hwm) < GiB, `resident size reached ${Math.round(Math.max(peak, hwm) / 1048576)} MiB`);
  });
});

// A headless run honours the code hosts' test hooks and says so in one line: the extra
// certificate authority and the connect-to mappings of the fake hosts, loopback targets only.
// A visible run ignores them: a server that only the test authority vouches for fails its
// TLS check there, and the fake never sees a request.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startFakeHosts } from './lib/fakehosts.mjs';
import { invoke, startApp, waitFor } from './lib/harness.mjs';

let fakes;
before(async () => {
  fakes = await startFakeHosts({ 'gitea.test': {}, '127.0.0.2': { address: '127.0.0.2' } });
  fakes.hosts['127.0.0.2'].routes = [
    { path: '/api/v1/user', auth: 'Bearer gta_hooks0123456789', json: { login: 'hooked' } },
  ].map((r) => ({ ...r, used: 0 }));
});
after(async () => {
  await fakes?.close();
});

test('the code-host test hooks are announced by a headless run', async () => {
  const env = { ...fakes.env, KIVO_FORGE_CONNECT_TO: `${fakes.env.KIVO_FORGE_CONNECT_TO},dev.azure.com:443:10.1.2.3:443` };
  const app = await startApp({ env });
  try {
    const line = `kivo: code-host test hooks: certificate authority ${fakes.ca}, 2 connect-to mapping(s)`;
    await waitFor(() => app.output().includes(line), { what: 'the hooks line', timeoutMs: 30_000 });
    assert.match(app.output(), /kivo: KIVO_FORGE_CONNECT_TO ignored 1 mapping\(s\): only HOST:PORT:127\.0\.0\.1:PORT is taken/);
    assert.equal(app.output().split(line).length, 2, 'announced once');
  } finally {
    await app.stop();
  }
});

test('only a headless run trusts the test authority', async () => {
  const server = fakes.hosts['127.0.0.2'];
  const host = `127.0.0.2:${server.port}`;
  const add = (app) => invoke(app.driver, 'pr_account_add_token', { kind: 'gitea', host, token: 'gta_hooks0123456789', username: null, org: null });
  const visible = await startApp({ env: { ...fakes.env, KIVO_HEADLESS: '0' } });
  try {
    const refused = await add(visible);
    assert.equal(refused.ok, false);
    assert.match(refused.error, /^tls:/);
    assert.ok(!visible.output().includes('code-host test hooks'), 'a visible run announces no hooks');
    assert.deepEqual(server.journal, [], 'the fake saw no request');
  } finally {
    await visible.stop();
  }
  const headless = await startApp({ env: fakes.env });
  try {
    const added = await add(headless);
    assert.equal(added.ok, true, added.error);
    assert.equal(server.journal.filter((j) => j.path === '/api/v1/user').length, 1);
  } finally {
    await headless.stop();
  }
});

// A headless run honours the code hosts' test hooks and says so in one line: the extra
// certificate authority and the connect-to mappings of the fake hosts, loopback targets only.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startFakeHosts } from './lib/fakehosts.mjs';
import { startApp, waitFor } from './lib/harness.mjs';

let fakes;
before(async () => {
  fakes = await startFakeHosts({ 'gitea.test': {} });
});
after(async () => {
  await fakes?.close();
});

test('the code-host test hooks are announced by a headless run', async () => {
  const env = { ...fakes.env, KIVO_FORGE_CONNECT_TO: `${fakes.env.KIVO_FORGE_CONNECT_TO},dev.azure.com:443:10.1.2.3:443` };
  const app = await startApp({ env });
  try {
    const line = `kivo: code-host test hooks: certificate authority ${fakes.ca}, 1 connect-to mapping(s)`;
    await waitFor(() => app.output().includes(line), { what: 'the hooks line', timeoutMs: 30_000 });
    assert.match(app.output(), /kivo: KIVO_FORGE_CONNECT_TO ignored 1 mapping\(s\): only HOST:PORT:127\.0\.0\.1:PORT is taken/);
    assert.equal(app.output().split(line).length, 2, 'announced once');
  } finally {
    await app.stop();
  }
});

// Fake code hosts for the end-to-end tests: the kit of tests/fakes/ run in the test's own
// process over TLS, with the certificates of the kit's one maker. `env` is what a headless
// application needs to reach them by their host names (its code-host test hooks).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { makeCertificates } from '../../fakes/certs.mjs';
import { FakeHost } from '../../fakes/kit.mjs';

// `names` maps a host name (as accounts name it, port 443) to the fake's options.
export async function startFakeHosts(names) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-fakes-'));
  const tls = makeCertificates(dir);
  const hosts = {};
  const mappings = [];
  for (const [name, options] of Object.entries(names)) {
    const host = await new FakeHost({ ...options, tls }).start();
    hosts[name] = host;
    mappings.push(`${name}:443:127.0.0.1:${host.port}`);
  }
  const close = async () => {
    await Promise.all(Object.values(hosts).map((h) => h.close()));
    fs.rmSync(dir, { recursive: true, force: true });
  };
  return { hosts, ca: tls.ca, env: { KIVO_FORGE_CA_FILE: tls.ca, KIVO_FORGE_CONNECT_TO: mappings.join(',') }, close };
}

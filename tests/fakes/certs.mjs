// One maker of the test certificates every fake code host uses: a certificate authority made
// by openssl for the run and a server certificate signed by it that names the fake hosts.
// As a program: `node certs.mjs DIR` writes ca.pem, server.pem and server.key into DIR.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const HOST_NAMES = ['gitea.test', 'bbdc.test', 'api.bitbucket.org', 'bitbucket.org', 'dev.azure.com', 'azure.test',
  'github.test', 'gitlab.test', 'localhost', 'api.github.com', 'github.com', 'gitlab.com', 'login.microsoftonline.com'];

export function makeCertificates(dir, names = HOST_NAMES) {
  fs.mkdirSync(dir, { recursive: true });
  const ssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  ssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2',
    '-subj', '/CN=kivo fake code hosts', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  ssl('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=fake code host');
  // 127.0.0.2 is a loopback address that the accounts do not treat as loopback (it is reached
  // over https like any server), for fakes that must not count as local ones.
  const alt = [...names.map((n) => `DNS:${n}`), 'IP:127.0.0.1', 'IP:127.0.0.2'].join(',');
  fs.writeFileSync(path.join(dir, 'ext.cnf'), `subjectAltName=${alt}\nextendedKeyUsage=serverAuth\n`);
  ssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'server.pem',
    '-days', '2', '-extfile', 'ext.cnf');
  return {
    ca: path.join(dir, 'ca.pem'),
    keyFile: path.join(dir, 'server.key'),
    certFile: path.join(dir, 'server.pem'),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2];
  if (!dir) {
    process.stderr.write('usage: node certs.mjs DIR\n');
    process.exit(2);
  }
  makeCertificates(dir);
}

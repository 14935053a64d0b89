// A release host for the updater's end-to-end tests: HTTPS on loopback with a certificate
// made by openssl for the run, and minisign signatures made with a fresh key.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';

// A certificate authority and a server certificate for 127.0.0.1 signed by it.
export function makeCertificates(dir) {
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
export function minisignKeys() {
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

// Starts the host. `release()` answers the release description's extra members and whether
// the package is tampered with: { extra, tamper }. Answers { base, seen, close, env }.
export async function startReleaseHost(dir, { version, packageBytes, release = () => ({}) }) {
  const certs = makeCertificates(fs.mkdtempSync(path.join(dir, 'certs-')));
  const keys = minisignKeys();
  const seen = [];
  let base = '';
  const server = https.createServer({ key: certs.key, cert: certs.cert }, (req, res) => {
    seen.push({ url: req.url, headers: req.headers });
    const { extra = {}, tamper = false } = release();
    const pkg = packageBytes();
    if (req.url.startsWith('/kivo/update/')) {
      const signature = keys.sign(pkg, `timestamp:1700000000 file:kivo version:${version}`);
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({
        version,
        notes: 'Faster start',
        pub_date: '2026-12-01T10:00:00Z',
        platforms: { 'linux-x86_64': { url: `${base}/pkg/kivo-${version}`, signature } },
        ...extra,
      }));
      return;
    }
    if (req.url === `/pkg/kivo-${version}`) {
      const body = tamper ? Buffer.concat([pkg, Buffer.from('# tampered\n')]) : pkg;
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
      res.end(body);
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `https://127.0.0.1:${server.address().port}`;
  return {
    base,
    seen,
    close: () => server.close(),
    // What a headless application needs to talk to this host and to update `installed`.
    env: (installed) => ({
      KIVO_UPDATE_ENDPOINT: `${base}/kivo/update/{{target}}/{{arch}}/{{current_version}}?bundle={{bundle_type}}`,
      KIVO_UPDATE_PUBKEY: keys.publicText,
      KIVO_UPDATE_CA: certs.ca,
      KIVO_UPDATE_EXECUTABLE: installed,
    }),
  };
}

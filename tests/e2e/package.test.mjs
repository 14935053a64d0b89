// The Debian package made from the build: what it holds, and the installed program running
// from a private package root (never the machine's own package database).
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { buildDir } from './lib/harness.mjs';

describe('the Debian package', { timeout: 170_000 }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-package-'));
  let deb;

  before(() => {
    execFileSync('cpack', ['-G', 'DEB', '-B', dir], { cwd: buildDir, stdio: 'ignore', timeout: 150_000 });
    deb = fs.readdirSync(dir).filter((f) => f.endsWith('.deb')).map((f) => path.join(dir, f))[0];
    assert.ok(deb, 'cpack made no package');
  });

  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  test('names the product and version, and depends on the libraries it links', () => {
    const field = (name) => execFileSync('dpkg-deb', ['-f', deb, name]).toString().trim();
    assert.equal(field('Package'), 'kivo-desktop');
    assert.equal(field('Version'), '1.1.3');
    assert.equal(field('Description'), 'kivo Spatial IDE for repository documentation & architecture');
    for (const lib of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libsodium23']) assert.match(field('Depends'), new RegExp(lib));
    // Opened when first needed, so the library scan does not see them: the package names them.
    for (const lib of ['libcurl4', 'libzip4']) assert.match(field('Depends'), new RegExp(`\\b${lib}\\b`));
  });

  test('holds the program, its command name, the desktop entry with the link scheme, and the icons', () => {
    const listing = execFileSync('dpkg-deb', ['-c', deb]).toString();
    for (const entry of ['./usr/bin/kivo-desktop', './usr/bin/kivo -> kivo-desktop', './usr/share/applications/kivo-desktop.desktop',
      './usr/share/icons/hicolor/32x32/apps/kivo-desktop.png', './usr/share/icons/hicolor/128x128/apps/kivo-desktop.png',
      './usr/share/icons/hicolor/256x256/apps/kivo-desktop.png']) {
      assert.ok(listing.includes(entry), `missing ${entry}`);
    }
    const unpacked = path.join(dir, 'unpacked');
    execFileSync('dpkg-deb', ['-x', deb, unpacked]);
    const entry = fs.readFileSync(path.join(unpacked, 'usr/share/applications/kivo-desktop.desktop'), 'utf8');
    // Links of kivo's own scheme, one at a time; kivo does not offer itself for files.
    assert.match(entry, /^Exec=kivo-desktop %u$/m);
    assert.match(entry, /^MimeType=x-scheme-handler\/kivo;$/m);
    assert.match(entry, /^Icon=kivo-desktop$/m);
  });

  test('installs into a private package root and runs from there', () => {
    const admin = path.join(dir, 'admin');
    const root = path.join(dir, 'root');
    fs.mkdirSync(path.join(admin, 'updates'), { recursive: true });
    fs.mkdirSync(path.join(admin, 'info'), { recursive: true });
    fs.mkdirSync(root, { recursive: true });
    fs.writeFileSync(path.join(admin, 'status'), '');
    // dpkg wants ldconfig and start-stop-daemon on PATH, and an ordinary user's PATH has
    // no sbin folders.
    const PATH = [process.env.PATH, '/usr/local/sbin', '/usr/sbin', '/sbin'].filter(Boolean).join(':');
    const r = spawnSync('dpkg', [`--admindir=${admin}`, `--instdir=${root}`, '--force-not-root', '--force-script-chrootless',
      '--force-depends', '--log=/dev/null', '-i', deb], { encoding: 'utf8', env: { ...process.env, PATH } });
    assert.equal(r.status, 0, r.stderr);
    const query = execFileSync('dpkg-query', [`--admindir=${admin}`, '-W', '-f', '${Version}', 'kivo-desktop']).toString();
    assert.equal(query, '1.1.3');
    const run = spawnSync(path.join(root, 'usr/bin/kivo'), ['--version'], { encoding: 'utf8' });
    assert.equal(run.stdout, 'kivo 1.1.3\n');
  });
});

// A real Secret Service for end-to-end tests: gnome-keyring-daemon on the test's session bus
// (the one dbus-run-session gives the test and the application alike), with its keyrings in
// a scratch folder and the login keyring unlocked from standard input, so no prompt appears.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const KEYCHAIN_SERVICE = 'com.kivo.desktop';

function owner() {
  try {
    const out = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
      '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', 'org.freedesktop.secrets'],
    { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
    const m = /uint32 (\d+)/.exec(out);
    return m ? Number(m[1]) : null;
  } catch {
    return null;
  }
}

export async function startKeyring() {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) throw new Error('no session bus (run under dbus-run-session)');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-keyring-'));
  const data = path.join(dir, '.local/share');
  const run = path.join(dir, 'run');
  fs.mkdirSync(data, { recursive: true });
  fs.mkdirSync(run, { mode: 0o700 });
  const env = { ...process.env, HOME: dir, XDG_DATA_HOME: data, XDG_CONFIG_HOME: path.join(dir, '.config'), XDG_RUNTIME_DIR: run };
  const child = spawn('gnome-keyring-daemon', ['--replace', '--foreground', '--unlock', '--components=secrets'],
    { env, stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end('kivo-test-password');
  const until = Date.now() + 15_000;
  while (owner() !== child.pid) {
    if (Date.now() > until) {
      child.kill('SIGKILL');
      throw new Error('gnome-keyring-daemon did not take org.freedesktop.secrets');
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  // The value the keychain holds for `name`, or null.
  const lookup = (name) => {
    try {
      return execFileSync('secret-tool', ['lookup', 'service', KEYCHAIN_SERVICE, 'account', name],
        { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
    } catch {
      return null;
    }
  };
  const stop = async () => {
    child.kill('SIGTERM');
    await new Promise((r) => { if (child.exitCode !== null) r(); else child.once('exit', r); });
    fs.rmSync(dir, { recursive: true, force: true });
  };
  return { lookup, stop };
}

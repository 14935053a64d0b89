// Desktop notifications as the test's private session bus carries them: dbus-monitor
// watching calls on the org.freedesktop.Notifications interface.
import { spawn } from 'node:child_process';

import { waitFor } from './harness.mjs';

export async function watchNotifications() {
  const proc = spawn('dbus-monitor', ['--session', "interface='org.freedesktop.Notifications'"], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  await waitFor(() => out.length > 0, { timeoutMs: 10_000, what: 'dbus-monitor' });
  return { text: () => out, stop: () => proc.kill() };
}

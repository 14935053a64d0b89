// A project whose folders outnumber the watches the system grants still opens, and the
// watcher says once on standard error which project it could not watch whole. The limit is
// made small for the application alone: it runs in a user namespace of its own whose inotify
// watch limit is lowered (the machine's own limit is left alone).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { binary, invokeOk, startApp, waitFor } from './lib/harness.mjs';

const WATCHES = 40;

// A machine that grants no user namespaces cannot lower the limit for one program alone.
const namespaces = spawnSync('unshare', ['-U', '-r', 'sh', '-c', `echo ${WATCHES} > /proc/sys/user/max_inotify_watches`]).status === 0;

describe('a project past the inotify watch limit', { skip: namespaces ? false : 'this machine grants no user namespace with its own inotify limit' }, () => {
  let app;
  let dir;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-watch-limit-'));
    const wrapper = path.join(dir, 'kivo-desktop');
    fs.writeFileSync(wrapper, `#!/bin/sh
exec unshare -U -r sh -c 'echo ${WATCHES} > /proc/sys/user/max_inotify_watches && exec "$0" "$@"' '${binary}' "$@"
`, { mode: 0o755 });
    app = await startApp({ bin: wrapper });
  });

  after(async () => {
    await app?.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('opens, and the line names the project and the system\'s reason', async () => {
    const project = path.join(dir, 'many');
    for (let i = 0; i < WATCHES * 3; i++) fs.mkdirSync(path.join(project, `d${i}`, 'inner'), { recursive: true });
    const info = await invokeOk(app.driver, 'project_open', { path: project });
    assert.equal(info.root, fs.realpathSync(project));
    const lines = () => app.output().split('\n').filter((l) => l.startsWith('kivo: cannot watch project'));
    await waitFor(() => lines().length > 0, { what: 'the watcher\'s line' });
    assert.deepEqual(lines(), [`kivo: cannot watch project ${info.root}: No space left on device`]);
  });
});

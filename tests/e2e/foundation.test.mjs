// The application starts headless, serves its interface, and its bridge answers and
// refuses calls exactly as the interface and agents rely on.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { appEnv, binary, endProcessTree, freshHome, invoke, startApp, waitFor } from './lib/harness.mjs';

describe('headless start', () => {
  test('the setup step installs the menu and the services before it opens the main window', async () => {
    const h = freshHome();
    const proc = spawn(binary, [], { env: appEnv(h, { KIVO_STARTUP_TRACE: '1' }), stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    proc.stderr.on('data', (d) => { stderr += d; });
    try {
      await waitFor(() => / deep links installed$/m.test(stderr), { what: 'the end of the setup step' });
      const steps = [...stderr.matchAll(/^kivo startup [\d.]+ (.+)$/gm)].map((m) => m[1]);
      const order = ['setup', 'menu installed', 'notifications installed', 'control installed', 'updates installed',
        'window main made', 'main window opened', 'deep links installed'];
      const at = order.map((name) => steps.indexOf(name));
      assert.ok(at.every((i) => i >= 0), `every step is traced: ${JSON.stringify(steps)}`);
      assert.deepEqual([...at].sort((a, b) => a - b), at, `in order: ${JSON.stringify(steps)}`);
    } finally {
      await endProcessTree(proc.pid);
      fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    }
  });

  test('prints its home and writes headless.json', async () => {
    const h = freshHome();
    const proc = spawn(binary, [], { env: appEnv(h), stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    proc.stderr.on('data', (d) => { stderr += d; });
    try {
      const recordPath = path.join(h.headlessHome, 'headless.json');
      const text = await waitFor(() => fs.existsSync(recordPath) && fs.readFileSync(recordPath, 'utf8'),
        { what: 'headless.json' });
      const home = fs.realpathSync(h.headlessHome);
      assert.equal(text, JSON.stringify({ controlDir: path.join(home, 'control'), home, pid: proc.pid, windows: {} }));
      assert.match(stderr, new RegExp(`^kivo headless: home ${home.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, 'm'));
      // Made with the umask's modes, as any folder the user's programs make.
      assert.equal(fs.statSync(h.headlessHome).mode & 0o777, 0o777 & ~process.umask());
    } finally {
      // The engine's helpers may still be writing below the home: all of them end first.
      await endProcessTree(proc.pid);
      fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    }
  });
});

describe('the interface in the real view', () => {
  let app;
  before(async () => { app = await startApp(); });
  after(async () => { await app?.stop(); });

  test('loads the embedded page in window "main", headless', async () => {
    // The page is loaded before the interface has drawn its root, which on a loaded
    // machine can come a little later.
    await waitFor(() => app.driver.executeScript('return !!document.querySelector(\'[data-testid="kivo-root"]\');'),
      { what: 'the interface root' });
    const info = await app.driver.executeScript(`
      const root = document.querySelector('[data-testid="kivo-root"]');
      return { headless: window.__KIVO_HEADLESS__, label: window.__KIVO_INTERNALS__.metadata.currentWindow.label,
               rootLabel: root && root.getAttribute('data-window-label'), title: document.title,
               origin: location.origin, protocol: location.protocol };`);
    assert.equal(info.headless, true);
    assert.equal(info.label, 'main');
    assert.equal(info.rootLabel, 'main');
    assert.equal(info.title, 'kivo');
  });

  test('the headless flag cannot be changed by the page', async () => {
    const v = await app.driver.executeScript(
      'try { window.__KIVO_HEADLESS__ = false; delete window.__KIVO_HEADLESS__; } catch (e) {} return window.__KIVO_HEADLESS__;');
    assert.equal(v, true);
  });

  test('refusals carry the exact texts', async () => {
    const cases = [
      ['no_such_cmd', undefined, 'Command no_such_cmd not found'],
      ['git_push', {}, 'Command git_push not found'],
      ['plugin:window|set_size', {}, 'Command plugin:window|set_size not allowed by ACL'],
      ['plugin:notification|notify', {}, 'Command plugin:notification|notify not allowed by ACL'],
      ['plugin:event|emit', {},
        'invalid args `event` for command `plugin:event|emit`: command plugin:event|emit missing required key event'],
    ];
    for (const [name, args, text] of cases) {
      const r = await invoke(app.driver, name, args);
      assert.deepEqual(r, { ok: false, error: text }, name);
    }
  });

  test('an event emitted by the page comes back to its listeners', async () => {
    const got = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const k = window.__KIVO_INTERNALS__;
      const id = k.listen('e2e:ping', (e) => { k.unlisten(id); done(e.payload); });
      k.emit('e2e:ping', { n: 7 });`);
    assert.deepEqual(got, { n: 7 });
  });

  test('a frame inside the page cannot invoke a command', async () => {
    const r = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const frame = document.createElement('iframe');
      frame.srcdoc = '<p>frame</p>';
      frame.onload = async () => {
        const w = frame.contentWindow;
        const out = { internals: typeof w.__KIVO_INTERNALS__ };
        const handlers = w.webkit && w.webkit.messageHandlers;
        const names = handlers ? Object.getOwnPropertyNames(handlers) : [];
        out.results = [];
        for (const n of ['kivo', 'kivoIpc', 'kivo_ipc', 'ipc', ...names]) {
          const h = handlers && handlers[n];
          if (!h) continue;
          try {
            const v = await h.postMessage(JSON.stringify({ cmd: 'plugin:event|emit', nonce: 'guess',
              args: { event: 'e2e:frame', payload: 1 } }));
            out.results.push({ n, ok: true, v });
          } catch (e) {
            out.results.push({ n, ok: false, e: String(e) });
          }
        }
        frame.remove();
        done(out);
      };
      document.body.appendChild(frame);`);
    assert.equal(r.internals, 'undefined');
    assert.ok(r.results.length > 0, 'the frame reached no message handler at all');
    for (const res of r.results) assert.equal(res.ok, false, JSON.stringify(res));
  });

  test('large answers reach the page whole, each to its own call, text and bytes alike', async () => {
    const dir = fs.mkdtempSync(path.join(app.home.dir, 'answers-'));
    // Texts a script would read otherwise than JSON.parse if they were written into one
    // carelessly: quotes, backslashes, a closing script tag, the two line separators,
    // characters beyond ASCII and a control character; every other one also spells a
    // __proto__ key, plainly and escaped.
    const tricky = 'a "quoted" \\ back\\slash </script> \u2028 \u2029 é ✓ 😀 \u0001 ';
    const proto = '{"__proto__":{"polluted":true}} "\\u005f_proto__" ';
    const texts = Array.from({ length: 6 }, (_, i) => `${i}:` + (i % 2 ? proto : '') + tricky.repeat(800 + i * 300));
    texts.forEach((t, i) => fs.writeFileSync(path.join(dir, `t${i}.txt`), t));
    const bytes = Buffer.alloc(96 * 1024);
    for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 7 + 3) & 0xff;
    fs.writeFileSync(path.join(dir, 'b.bin'), bytes);
    const got = await app.driver.executeAsyncScript(`
      const [dir, count, done] = arguments;
      const k = window.__KIVO_INTERNALS__;
      (async () => {
        const opened = await k.invoke('project_open', { path: dir });
        const root = opened && typeof opened === 'object' ? (opened.root ?? opened.path ?? dir) : dir;
        const reads = Array.from({ length: count }, (_, i) => k.invoke('fs_read_text', { root, path: 't' + i + '.txt', noDownload: null }));
        const texts = await Promise.all(reads);
        const buf = await k.invoke('fs_read_bytes', { root, path: 'b.bin', maxBytes: null, noDownload: null });
        let sum = 0;
        const view = buf instanceof ArrayBuffer ? new Uint8Array(buf) : null;
        if (view) for (let i = 0; i < view.length; i += 1) sum = (sum * 31 + view[i]) >>> 0;
        return { texts, bytes: view ? view.length : String(buf && Object.keys(buf)), sum };
      })().then(done, (e) => done({ error: String(e) }));`, dir, texts.length);
    assert.equal(got.error, undefined, got.error);
    assert.equal(got.texts.length, texts.length);
    got.texts.forEach((t, i) => assert.ok(t === texts[i], `read ${i} answered another text (${String(t).slice(0, 40)})`));
    let sum = 0;
    for (const b of bytes) sum = (sum * 31 + b) >>> 0;
    assert.deepEqual({ bytes: got.bytes, sum: got.sum }, { bytes: bytes.length, sum });
  });
});

// An agent's first calls on an instance that is still starting, through the official MCP SDK
// client on the real `kivo mcp` against the real headless application: a user's next start
// restores a project, and `kivo_status`, `files.list` and `browser_open` of a small local page
// are asked the moment the control endpoint appears, before the window has attached. The
// window, told of the waiting call, loads its agent layer beside its boot; the answers are the
// window's own, with its restored state, and equal to the same calls asked once the instance
// has settled (an opened tab's own name aside); the tab opened first belongs to the window
// and answers there without a Browser view.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { connectMcp, kivoEnv, kivoLink, startHeadless } from './lib/agents.mjs';
import { freshHome, waitFor } from './lib/harness.mjs';
import { connectAgent } from './lib/rpc.mjs';

const textOf = (r) => (r.content ?? []).filter((c) => c.type === 'text').map((c) => c.text).join('\n');

// The small page the browser calls open.
const server = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end('<!doctype html><title>First page</title><h1>First page</h1>');
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const pageUrl = `http://127.0.0.1:${server.address().port}/first.html`;

const CALLS = {
  kivo_status: { name: 'kivo_status', arguments: {} },
  'files.list': { name: 'kivo_run', arguments: { action: 'files.list', args: {} } },
  browser_open: { name: 'browser_open', arguments: { url: pageUrl } },
};

describe('the first calls of an instance that is still starting', { timeout: 240_000 }, () => {
  const h = freshHome();
  const project = path.join(h.dir, 'project');
  const stops = [];
  const clients = [];

  after(async () => {
    for (const c of clients) await c.close().catch(() => {});
    for (const stop of stops) await stop();
    server.close();
    fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  // The session each start restores: one small repository, opened by a first instance that quits.
  test('a first instance opens the project and quits', async () => {
    fs.mkdirSync(path.join(project, 'src'), { recursive: true });
    for (let i = 0; i < 3; ++i) fs.writeFileSync(path.join(project, 'src', `file${i}.txt`), `line ${i}\n`);
    fs.writeFileSync(path.join(project, 'README.md'), '# project\n');
    execFileSync('git', ['init', '-q', project]);
    const app = await startHeadless(h);
    stops.push(app.stop);
    const client = await connectMcp(app.controlDir, 'e2e-first');
    const opened = await client.callTool({ name: 'project_open', arguments: { path: project } });
    assert.ok(!opened.isError, textOf(opened));
    await waitFor(async () => textOf(await client.callTool(CALLS['files.list'])).includes('README.md'), { what: 'the project listed' });
    await client.close();
    await app.stop();
  });

  for (const kind of Object.keys(CALLS)) {
    test(`${kind} asked before the window attached answers the window's restored state, as it does later`, async () => {
      const app = await startHeadless(h);
      stops.push(app.stop);
      const client = new Client({ name: 'e2e-agent', version: '1.0.0' });
      clients.push(client);
      try {
        await client.connect(new StdioClientTransport({ command: kivoLink, args: ['mcp'],
          env: kivoEnv({ env: { KIVO_CONTROL_DIR: app.controlDir }, unset: ['KIVO_MCP_TOOLS'] }), stderr: 'pipe' }));
        // Asked with no window attached yet (the actions version's last part counts them).
        const rpc = await connectAgent(app.controlDir);
        const version = (await rpc.request('actions.version', {})).result.version;
        rpc.close();
        const asked = client.callTool(CALLS[kind]);
        assert.match(version, /:0$/, `a window had attached before the call (version ${version})`);
        const first = await asked;
        assert.ok(!first.isError, textOf(first));
        if (kind === 'kivo_status') {
          const s = first.structuredContent;
          assert.equal(s.running, true);
          assert.deepEqual(s.projects.map((p) => p.root), [fs.realpathSync(project)], textOf(first));
          assert.equal(s.snapshot, undefined, `the window's snapshot is missing: ${textOf(first)}`);
          // The windows come from the application's facts, asked before the snapshot waited
          // for the window: they are those attached at that moment, none or the main one.
          assert.ok(Array.isArray(s.windows), textOf(first));
          assert.ok(s.windows.every((w) => w.label === 'main'), textOf(first));
        } else if (kind === 'browser_open') {
          const opened = JSON.parse(textOf(first));
          assert.deepEqual(Object.keys(opened).sort(), ['tab', 'title', 'url'], textOf(first));
          assert.equal(opened.url, pageUrl);
          assert.equal(opened.title, 'First page');
          // The tab opened before the window's first screen is the window's, and its page
          // answers there; the window, which had no Browser view, opened none for it.
          const tabs = await client.callTool({ name: 'kivo_run', arguments: { action: 'browser.tabs', args: {} } });
          assert.deepEqual(JSON.parse(textOf(tabs)).tabs.map((t) => [t.id, t.window]), [[opened.tab, 'main']]);
          const read = await client.callTool({ name: 'kivo_run', arguments: { action: 'browser.read', args: { tab: opened.tab } } });
          assert.ok(!read.isError, textOf(read));
          assert.match(JSON.parse(textOf(read)).result.text, /First page/);
          const snap = await client.callTool({ name: 'kivo_run', arguments: { action: 'state.snapshot', args: {} } });
          assert.deepEqual(JSON.parse(textOf(snap)).views.filter((v) => v.app === 'browser'), [], textOf(snap));
        } else {
          assert.deepEqual(textOf(first).split('\n').sort(), ['README.md', 'src/', 'src/file0.txt', 'src/file1.txt', 'src/file2.txt']);
        }
        // The same call once the instance has settled answers the same (the status's windows,
        // read before the window attached, and an opened tab's name aside).
        const comparable = (r) => {
          if (kind === 'browser_open') {
            const { tab, ...rest } = JSON.parse(textOf(r));
            return { isError: r.isError, tab: typeof tab, ...rest, keys: Object.keys(r) };
          }
          if (kind !== 'kivo_status') return r;
          const { windows, ...rest } = r.structuredContent;
          return { isError: r.isError, structuredContent: rest, windows: Array.isArray(windows) };
        };
        let later;
        await waitFor(async () => {
          later = await client.callTool(CALLS[kind]);
          return JSON.stringify(comparable(later)) === JSON.stringify(comparable(first));
        }, { timeoutMs: 20_000, what: `the later ${kind} to equal the first` }).catch(() => {
          assert.deepEqual(comparable(later), comparable(first));
        });
      } finally {
        await client.close();
        await app.stop();
      }
    });
  }
});

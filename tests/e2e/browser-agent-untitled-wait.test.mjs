// How long an agent waits for a page's title, through the official MCP SDK client on the real
// `kivo mcp` against the real headless application. A page that keeps an empty title holds
// the answer of `open` and `navigate` for one wait of about a second (twenty looks, 50 ms
// apart), not two waits back to back; a page with a title answers as soon as it has loaded.
// A new tab opened straight onto a file gives its title the same second and answers the
// download beside it; a navigation that turns into a download answers the download at once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { connectMcp, startHeadless } from './lib/agents.mjs';
import { freshHome } from './lib/harness.mjs';
import { actionCalls } from './lib/mcp.mjs';
import { startPageServer } from './lib/pages.mjs';

const PAGES = {
  '/titled.html': '<title>Titled</title><p>a page with a title</p>',
  '/untitled.html': '<p>a page without a title</p>',
  '/untitled-2.html': '<p>another page without a title</p>',
  '/file.bin': { headers: { 'Content-Type': 'application/octet-stream', 'Content-Disposition': 'attachment; filename="file.bin"' }, body: 'bytes' },
  '/other.bin': { headers: { 'Content-Type': 'application/octet-stream', 'Content-Disposition': 'attachment; filename="other.bin"' }, body: 'more bytes' },
};

// The title's one wait is 20 × 50 ms; the answer comes after it, with room for a busy machine,
// but well before a second wait would be over.
const ONE_WAIT_MS = 1_000;
const TWO_WAITS_MS = 2_000;

describe('an agent waits once for a title that does not come', { timeout: 180_000 }, () => {
  const h = freshHome();
  let app;
  let site;
  let client;
  const url = (p) => `http://127.0.0.1:${site.port}${p}`;
  const ok = (action, args) => actionCalls(client).ok(action, args);
  const timed = async (action, args) => {
    const started = performance.now();
    const answer = await ok(action, args);
    return { answer, ms: performance.now() - started };
  };
  // What a load costs without any title wait, measured on this machine with a titled page.
  let base;
  // A busy machine can slow one call: an upper bound is read from the fastest of three tries,
  // each made afresh; a lower bound holds for every try.
  const fastest = async (run, within) => {
    let best = null;
    for (let i = 0; i < 3 && !(best && within(best)); i++) {
      const r = await run();
      if (!best || r.ms < best.ms) best = r;
    }
    return best;
  };

  before(async () => {
    site = await startPageServer(PAGES);
    app = await startHeadless(h);
    client = await connectMcp(app.controlDir, 'e2e-untitled-wait');
    // The first tab readies the engine; the second is the measure.
    await ok('browser.open', { url: url('/titled.html'), session: { kind: 'clean' } });
    const titled = await timed('browser.open', { url: url('/titled.html'), session: { kind: 'clean' } });
    assert.equal(titled.answer.title, 'Titled');
    const again = await timed('browser.open', { url: url('/titled.html'), session: { kind: 'clean' } });
    base = Math.min(titled.ms, again.ms);
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    site?.close();
    fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  test('open and navigate of an untitled page wait about one second', async () => {
    const oneWait = (r) => r.ms - base < TWO_WAITS_MS - 300;
    const opened = await fastest(() => timed('browser.open', { url: url('/untitled.html'), session: { kind: 'clean' } }), oneWait);
    assert.equal(opened.answer.title, '');
    assert.equal(opened.answer.url, url('/untitled.html'));
    assert.equal('download' in opened.answer || 'error' in opened.answer, false, JSON.stringify(opened.answer));
    assert.ok(opened.ms >= ONE_WAIT_MS - 50, `the title was waited for: ${opened.ms} ms`);
    assert.ok(opened.ms - base < TWO_WAITS_MS - 300, `one wait, not two: ${opened.ms} ms (a titled page ${base} ms)`);

    const moved = await fastest(() => timed('browser.navigate', { tab: opened.answer.tab, url: url('/untitled-2.html') }), oneWait);
    assert.deepEqual(moved.answer.result, { url: url('/untitled-2.html'), title: '', loading: false });
    assert.ok(moved.ms >= ONE_WAIT_MS - 50, `the title was waited for: ${moved.ms} ms`);
    assert.ok(moved.ms - base < TWO_WAITS_MS - 300, `one wait, not two: ${moved.ms} ms (a titled page ${base} ms)`);

    const titled = await fastest(() => timed('browser.navigate', { tab: opened.answer.tab, url: url('/titled.html') }), (r) => r.ms < ONE_WAIT_MS);
    assert.equal(titled.answer.result.title, 'Titled');
    assert.ok(titled.ms < ONE_WAIT_MS, `a titled page is not waited for: ${titled.ms} ms`);
  });

  test('a new tab onto a file lets its title settle and answers the download', async () => {
    const opened = await timed('browser.open', { url: url('/file.bin'), session: { kind: 'clean' } });
    assert.deepEqual(Object.keys(opened.answer.download).sort(), ['id', 'name', 'state']);
    assert.equal(opened.answer.download.name, 'file.bin');
    assert.equal(typeof opened.answer.download.id, 'string');
    assert.equal(opened.answer.title, '');
    assert.ok(opened.ms >= ONE_WAIT_MS - 50, `the title was waited for: ${opened.ms} ms`);

    // A navigation that becomes a download answers it without the title's wait.
    const tab = (await ok('browser.open', { url: url('/titled.html'), session: { kind: 'clean' } })).tab;
    const moved = await timed('browser.navigate', { tab, url: url('/other.bin') });
    assert.equal(moved.answer.download?.name, 'other.bin', JSON.stringify(moved.answer));
    assert.equal(moved.answer.url, url('/other.bin'));
    assert.ok(moved.ms < TWO_WAITS_MS, `${moved.ms} ms`);
  });
});

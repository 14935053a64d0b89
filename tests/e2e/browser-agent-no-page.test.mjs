// An agent's page calls on a tab that shows no page, through the official MCP SDK client on
// the real `kivo mcp` against the real headless application: a tab opened straight onto a
// download holds no document with kivo's helper, and every call that needs the page answers
// so at once (the old fault: reading calls waited out their whole limit and then said the page
// may still be loading). A tab on an ordinary page answers the same calls, and a call on a tab
// whose first page is still on its way is answered by that page once it has come.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { connectMcp, startHeadless } from './lib/agents.mjs';
import { freshHome } from './lib/harness.mjs';
import { actionCalls } from './lib/mcp.mjs';
import { startPageServer } from './lib/pages.mjs';

// The held page is answered only when the test lets it go.
let letHeldGo;
let heldAsked;
const heldAskedOnce = new Promise((resolve) => { heldAsked = resolve; });

const PAGES = {
  '/held.html': (req, res) => {
    letHeldGo = () => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<title>Held</title><p>the held page came</p>');
    };
    heldAsked();
    return true;
  },
  '/page.html': '<title>Page</title><p id="hello">hello there</p><a href="/other.html">other</a>',
  '/file.bin': { headers: { 'Content-Type': 'application/octet-stream', 'Content-Disposition': 'attachment; filename="file.bin"' }, body: 'bytes' },
};

const NOT_TAKEN = 'the page did not take the call ("missing")';

// Each call that runs in the page, and what a tab with no page answers it.
const CASES = [
  ['browser.snapshot', {}, NOT_TAKEN],
  ['browser.find', { query: 'hello' }, NOT_TAKEN],
  ['browser.read', {}, NOT_TAKEN],
  ['browser.links', {}, NOT_TAKEN],
  ['browser.inspect', { selector: 'p' }, NOT_TAKEN],
  ['browser.frames', {}, NOT_TAKEN],
  ['browser.click', { selector: 'p' }, NOT_TAKEN],
  ['browser.press', { key: 'Enter' }, NOT_TAKEN],
  ['browser.scroll', {}, NOT_TAKEN],
  ['browser.wait', { selector: 'p', timeoutMs: 60_000 }, NOT_TAKEN],
  ['browser.accessibility', {}, NOT_TAKEN],
  ['browser.source', {}, NOT_TAKEN],
  ['browser.storage', {}, NOT_TAKEN],
  ['browser.eval', { expression: 'document.title' }, 'the page has no helper yet'],
];

describe('page calls on a tab that shows no page', { timeout: 240_000 }, () => {
  const h = freshHome();
  let app;
  let site;
  let client;
  const url = (p) => `http://127.0.0.1:${site.port}${p}`;
  const call = (action, args) => actionCalls(client).call(action, args);
  const ok = (action, args) => actionCalls(client).ok(action, args);
  let fileTab;
  let pageTab;

  before(async () => {
    site = await startPageServer(PAGES);
    app = await startHeadless(h);
    client = await connectMcp(app.controlDir, 'e2e-no-page');
    const opened = await ok('browser.open', { url: url('/file.bin'), session: { kind: 'clean' } });
    assert.equal(opened.download?.name, 'file.bin', JSON.stringify(opened));
    fileTab = opened.tab;
    pageTab = (await ok('browser.open', { url: url('/page.html'), session: { kind: 'clean' } })).tab;
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    site?.close();
    fs.rmSync(h.dir, { recursive: true, force: true });
  });

  for (const [action, args, answer] of CASES) {
    test(`${action} answers that the tab has no page`, async () => {
      const r = await call(action, { tab: fileTab, ...args });
      assert.equal(r.isError, true, r.text);
      assert.equal(r.text.split('\n')[0], `Error (failed): ${answer}`);
    });
  }

  test('the tab on an ordinary page answers the same calls', async () => {
    assert.match((await ok('browser.snapshot', { tab: pageTab })).result.snapshot, /hello there/);
    assert.equal((await ok('browser.eval', { tab: pageTab, expression: 'document.title' })).result.result, '"Page"');
    const found = await ok('browser.wait', { tab: pageTab, selector: '#hello' });
    assert.equal(found.result.ok, true, JSON.stringify(found));
  });

  test('a call on a tab whose first page is on its way is answered by that page', async () => {
    const opening = ok('browser.open', { url: url('/held.html'), session: { kind: 'clean' } });
    await heldAskedOnce;
    const tab = (await ok('browser.tabs', {})).tabs.find((t) => t.url.includes('/held.html'))?.id;
    assert.ok(tab, 'the opening tab is listed');
    const reading = call('browser.snapshot', { tab });
    const waiting = call('browser.wait', { tab, text: 'the held page came' });
    // One more call behind the two, so that they have reached the tab before its page is let go.
    await ok('browser.tabs', {});
    letHeldGo();
    const read = await reading;
    assert.equal(read.isError, false, read.text);
    assert.match(JSON.parse(read.text).result.snapshot, /the held page came/);
    const waited = await waiting;
    assert.equal(waited.isError, false, waited.text);
    assert.equal((await opening).tab, tab);
  });
});

// An agent's page calls on a tab that shows no page, through the official MCP SDK client on
// the real `kivo mcp` against the real headless application: a tab opened straight onto a
// download holds no document with kivo's helper. Every call that needs the page, an
// evaluation too, gets no answer from it and ends by its own time limit (the calls run side by
// side, so the file waits for the longest limit once). A tab on an ordinary page answers the
// same calls, and a call on a tab whose first page is still on its way is answered by that page
// once it has come; a call refused while a later page is on its way is not, and an evaluation
// whose page is slower to come than its limit never runs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { connectMcp, startHeadless } from './lib/agents.mjs';
import { freshHome } from './lib/harness.mjs';
import { actionCalls } from './lib/mcp.mjs';
import { startPageServer } from './lib/pages.mjs';

// A held page is answered only when the test lets it go.
const held = (name) => {
  const page = {};
  page.asked = new Promise((resolve) => { page.wasAsked = resolve; });
  page.serve = (req, res) => {
    page.letGo = () => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<title>${name}</title><p>the ${name} page came</p>`);
    };
    page.wasAsked();
    return true;
  };
  return page;
};
const HELD = held('held');
const LATER = held('later');
const SLOW = held('slow');
const STORED = held('stored');

const PAGES = {
  '/held.html': HELD.serve,
  '/later.html': LATER.serve,
  '/slow.html': SLOW.serve,
  '/stored.html': STORED.serve,
  '/page.html': '<title>Page</title><p id="hello">hello there</p><a href="/other.html">other</a>',
  '/other.html': '<title>Other</title><p>the other page</p>',
  '/file.bin': { headers: { 'Content-Type': 'application/octet-stream', 'Content-Disposition': 'attachment; filename="file.bin"' }, body: 'bytes' },
};

const timedOut = (op, seconds) => `${op} timed out after ${seconds}s (the page may still be loading)`;

// Each call that runs in the page, and what a tab with no page answers it.
const CASES = [
  ['browser.snapshot', {}, timedOut('agent', 20)],
  ['browser.find', { query: 'hello' }, timedOut('agent', 15)],
  ['browser.read', {}, timedOut('agent', 20)],
  ['browser.links', {}, timedOut('agent', 10)],
  ['browser.inspect', { selector: 'p' }, timedOut('agent', 10)],
  ['browser.frames', {}, timedOut('agent', 10)],
  ['browser.click', { selector: 'p' }, timedOut('agent', 15)],
  ['browser.press', { key: 'Enter' }, timedOut('agent', 10)],
  ['browser.scroll', {}, timedOut('agent', 40)],
  ['browser.wait', { selector: 'p', timeoutMs: 5_000 }, 'timed out waiting for p after 5000 ms'],
  ['browser.accessibility', {}, timedOut('agent', 20)],
  ['browser.source', {}, timedOut('agent', 30)],
  ['browser.storage', {}, timedOut('storage', 10)],
  ['browser.eval', { expression: 'document.title' }, timedOut('eval', 20)],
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
  // The answers of the calls on the tab with no page, asked all at once.
  const answers = new Map();

  before(async () => {
    site = await startPageServer(PAGES);
    app = await startHeadless(h);
    client = await connectMcp(app.controlDir, 'e2e-no-page');
    const opened = await ok('browser.open', { url: url('/file.bin'), session: { kind: 'clean' } });
    assert.equal(opened.download?.name, 'file.bin', JSON.stringify(opened));
    fileTab = opened.tab;
    pageTab = (await ok('browser.open', { url: url('/page.html'), session: { kind: 'clean' } })).tab;
    for (const [action, args] of CASES) answers.set(action, call(action, { tab: fileTab, ...args }));
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    site?.close();
    fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  for (const [action, , answer] of CASES) {
    test(`${action} on the tab with no page: ${answer}`, async () => {
      const r = await answers.get(action);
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

  // An evaluation that the page's own navigation ends says where the page went, for a script's
  // move and a link's alike (the engine still names the page being left as the load starts).
  test('an evaluation ended by the page navigating names the address it went to', async () => {
    const tab = (await ok('browser.open', { url: url('/page.html'), session: { kind: 'clean' } })).tab;
    const moves = [
      "(location.href = '/other.html?by=script', new Promise(() => {}))",
      "(document.querySelector('a').href = '/other.html?by=link', document.querySelector('a').click(), new Promise(() => {}))",
    ];
    for (const expression of moves) {
      await ok('browser.navigate', { tab, url: url('/page.html') });
      const r = await call('browser.eval', { tab, expression });
      assert.equal(r.isError, true, r.text);
      const to = expression.includes('by=script') ? '/other.html?by=script' : '/other.html?by=link';
      assert.equal(r.text.split('\n')[0], `Error (failed): the page navigated to ${url(to)}`, expression);
    }
  });

  // The view holds a page call back until its first load has ended, and runs it then in the
  // page that load left; an evaluation held so answers its value from that page. A find is
  // queued there too, but unheard: it is told at once that the page went away before the
  // page is let go (the page this headless tab shows is hidden, so the find that ran there left
  // no selection to see; the C++ held-call tests see it in a shown view).
  test('a call on a tab whose first page is on its way is answered by that page', async () => {
    const opening = ok('browser.open', { url: url('/held.html'), session: { kind: 'clean' } });
    await HELD.asked;
    const tab = (await ok('browser.tabs', {})).tabs.find((t) => t.url.includes('/held.html'))?.id;
    assert.ok(tab, 'the opening tab is listed');
    const reading = call('browser.snapshot', { tab });
    const waiting = call('browser.wait', { tab, text: 'the held page came' });
    const evaluating = call('browser.eval', { tab, expression: 'document.title' });
    const found = await call('browser.findInPage', { tab, query: 'HELD page' });
    assert.equal(found.isError, true, found.text);
    assert.equal(found.text.split('\n')[0], 'Error (failed): the page went away');
    // One more call behind these, so that they have reached the tab before its page is let go.
    await ok('browser.tabs', {});
    HELD.letGo();
    const read = await reading;
    assert.equal(read.isError, false, read.text);
    assert.match(JSON.parse(read.text).result.snapshot, /the held page came/);
    const waited = await waiting;
    assert.equal(waited.isError, false, waited.text);
    assert.equal((await opening).tab, tab);
    const evaluated = await evaluating;
    assert.equal(evaluated.isError, false, evaluated.text);
    assert.equal(JSON.parse(evaluated.text).result.result, '"held"');
    // Once the page is in, a find searches it.
    assert.deepEqual((await ok('browser.findInPage', { tab, query: 'HELD page' })).result, { found: true, count: 1 });
  });

  // An evaluation still held back when its limit ends is taken back: it says it timed out, and
  // the page that comes later never runs it (its console line and its mark stay out).
  test('an evaluation held past its limit times out and never runs later', async () => {
    const opening = ok('browser.open', { url: url('/slow.html'), session: { kind: 'clean' } });
    await SLOW.asked;
    const tab = (await ok('browser.tabs', {})).tabs.find((t) => t.url.includes('/slow.html'))?.id;
    assert.ok(tab, 'the opening tab is listed');
    const started = Date.now();
    const evaluated = await call('browser.eval', {
      tab, expression: '(() => { console.log("held-script-ran"); window.__heldRan = 1; return 1; })()',
    });
    assert.equal(evaluated.isError, true, evaluated.text);
    assert.equal(evaluated.text.split('\n')[0], `Error (failed): ${timedOut('eval', 20)}`);
    assert.ok(Date.now() - started >= 19_500, `the wait for the page's answer lasted ${Date.now() - started} ms`);
    SLOW.letGo();
    assert.equal((await opening).tab, tab);
    assert.equal((await ok('browser.eval', { tab, expression: 'document.title' })).result.result, '"slow"');
    assert.equal((await ok('browser.eval', { tab, expression: 'String(window.__heldRan)' })).result.result, '"undefined"');
    const consoleText = JSON.stringify(await ok('browser.console', { tab }));
    assert.ok(!consoleText.includes('held-script-ran'), consoleText);
  });

  // So is a call that ends by its limit while it is still held back: the storage write that
  // timed out is not made later by the page that comes.
  test('a call held past its limit is not run by the page that comes later', async () => {
    const opening = ok('browser.open', { url: url('/stored.html'), session: { kind: 'clean' } });
    await STORED.asked;
    const tab = (await ok('browser.tabs', {})).tabs.find((t) => t.url.includes('/stored.html'))?.id;
    assert.ok(tab, 'the opening tab is listed');
    const stored = await call('browser.storage', { tab, op: 'set', key: 'late', value: 'v' });
    assert.equal(stored.isError, true, stored.text);
    assert.equal(stored.text.split('\n')[0], `Error (failed): ${timedOut('storage', 10)}`);
    STORED.letGo();
    assert.equal((await opening).tab, tab);
    assert.equal((await ok('browser.eval', { tab, expression: 'document.title' })).result.result, '"stored"');
    assert.equal((await ok('browser.eval', { tab, expression: 'localStorage.getItem("late")' })).result.result, 'null');
  });

  // Past its first load the view runs a call at once: the document still shown while the next
  // page is on its way has no helper and refuses the call, which is not sent again into the
  // page that comes; it ends by its limit, and a call after that page is answered.
  test('a call refused while the tab loads its next page is not sent again and ends by its limit', async () => {
    const going = call('browser.navigate', { tab: fileTab, url: url('/later.html') });
    await LATER.asked;
    const listing = call('browser.links', { tab: fileTab });
    await ok('browser.tabs', {});
    LATER.letGo();
    const went = await going;
    assert.equal(went.isError, false, went.text);
    const listed = await listing;
    assert.equal(listed.isError, true, listed.text);
    assert.equal(listed.text.split('\n')[0], `Error (failed): ${timedOut('agent', 10)}`);
    assert.match((await ok('browser.snapshot', { tab: fileTab })).result.snapshot, /the later page came/);
  });
});

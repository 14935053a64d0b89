// A page opened with a sign-in in its address ("ann:secret@…") resolves each of its relative
// links with that sign-in, though its own address reads without one. What the page's scripts hand out of it — an agent's outline, links,
// markdown and article, accessibility tree, and the reader view — keeps the user
// name of every address and drops the password, through the real window and `kivo mcp`.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { connectMcp } from './lib/mcp.mjs';
import { invokeOrdered, startApp, waitFor } from './lib/harness.mjs';
import { startPageServer } from './lib/pages.mjs';

describe('addresses a signed-in page hands out keep no password', { timeout: 180_000 }, () => {
  let app;
  let pages;
  let agent;
  let tab;
  let clean;
  const page = () => '<!doctype html><html><head><title>Signed</title></head><body><article><h1>Signed</h1>'
    + '<p>The first paragraph is long enough to be read as the article, with a <a href="/b.html">link to b</a> '
    + 'and a <a href="c.html">link to c</a> in it, and one the page wrote with a sign-in of its own: '
    + `<a href="http://bob:hunter2@127.0.0.1:${pages.port}/d.html">link to d</a>.</p>`
    + '<p>A second paragraph follows it, so that the page reads as an article, with a plain '
    + '<a href="https://example.com/e">link to e</a>.</p></article></body></html>';

  before(async () => {
    pages = await startPageServer({ '/a.html': () => page(), '*': '<!doctype html><title>Other</title>other' });
    app = await startApp({ control: { enabled: true, external: true } });
    agent = await connectMcp(path.join(app.home.headlessHome, 'control'), 'e2e-signin-links');
    await waitFor(async () => {
      const s = (await agent.client.callTool({ name: 'kivo_status', arguments: {} })).structuredContent;
      return s.running === true && Array.isArray(s.windows) && s.windows.length > 0;
    }, { what: 'the window attached' });
    await waitFor(async () => ((await agent.call('browser.tabs', {})).isError ? null : true), { what: 'the browser actions offered' });
    // The user opens the page; an agent is never let type a password into an address.
    const address = `http://ann:secret@127.0.0.1:${pages.port}/a.html`;
    tab = (await invokeOrdered(app.driver, 'browser_link_open', { args: { url: address, target: 'builtin' } })).id;
    await waitFor(async () => {
      const state = await invokeOrdered(app.driver, 'browser_state', {});
      const t = state.tabs.find((x) => x.id === tab);
      return t && !t.loading && t.title === 'Signed';
    }, { what: 'the page loaded' });
    clean = (p) => `http://ann@127.0.0.1:${pages.port}${p}`;
  });

  after(async () => {
    await agent?.client.close().catch(() => {});
    await app?.stop();
    pages?.close();
  });

  // Each reader of the page, what its answer must hold, and a check that no password is left.
  const readers = [
    ['browser.snapshot', {}, (r) => [r.result.url, r.result.snapshot], () => [
      // The outline shows a link as the page wrote it; one written with a password loses it.
      '-> /b.html', '-> c.html', `-> http://bob@127.0.0.1:${pages.port}/d.html`]],
    ['browser.links', {}, (r) => [r.result.url, ...r.result.links.map((l) => l.href)], () => [
      clean('/b.html'), clean('/c.html'), `http://bob@127.0.0.1:${pages.port}/d.html`, 'https://example.com/e']],
    ['browser.read', { mode: 'markdown' }, (r) => [r.result.url, r.result.text], () => [
      `[link to b](${clean('/b.html')})`, `[link to c](${clean('/c.html')})`, `[link to d](http://bob@127.0.0.1:${pages.port}/d.html)`,
      '[link to e](https://example.com/e)']],
    ['browser.read', { mode: 'article' }, (r) => [r.result.url, r.result.text], () => [`[link to b](${clean('/b.html')})`]],
    ['browser.accessibility', {}, (r) => [r.result.url, JSON.stringify(r.result.nodes)], () => [
      `"url":"${clean('/b.html')}"`, `"url":"${clean('/c.html')}"`]],
  ];

  for (const [action, args, parts, wanted] of readers) {
    test(`${action} ${JSON.stringify(args)} names every address without its password`, async () => {
      const r = await agent.call(action, { tab, ...args });
      assert.equal(r.isError, false, r.text);
      assert.ok(!/secret|hunter2/.test(r.text), r.text);
      const text = parts(JSON.parse(r.text)).join('\n');
      for (const want of wanted()) assert.ok(text.includes(want), `${want} in ${text}`);
    });
  }

  test('the reader view names every address without its password', async () => {
    const article = await invokeOrdered(app.driver, 'browser_tab_reader', { id: tab });
    const text = JSON.stringify(article);
    assert.ok(!/secret|hunter2/.test(text), text);
    for (const want of [`[link to b](${clean('/b.html')})`, `[link to d](http://bob@127.0.0.1:${pages.port}/d.html)`])
      assert.ok(article.text.includes(want), `${want} in ${article.text}`);
  });
});

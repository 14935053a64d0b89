// An agent's navigation made while the tab's page is still loading, through the official MCP
// SDK client on the real `kivo mcp` against the real headless application. The view cancels
// the slow load for the new one; that cancel ended a load begun before the navigation, so the
// navigation answers with the page it loaded, not with the old load's "cancelled".
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { connectMcp, startHeadless } from './lib/agents.mjs';
import { freshHome, waitFor } from './lib/harness.mjs';
import { actionCalls } from './lib/mcp.mjs';
import { startPageServer } from './lib/pages.mjs';

const held = [];
const PAGES = {
  // The page goes on by itself to a page whose answer does not come while the test runs.
  '/start.html': "<title>Start</title><script>addEventListener('load', () => setTimeout(() => { location.href = '/slow.html'; }, 50));</script>",
  '/slow.html': (req, res) => {
    held.push(res);
    return true;
  },
  '/b.html': '<title>B</title><p>the page navigated to</p>',
};

describe('a navigation during a slow load', { timeout: 120_000 }, () => {
  const h = freshHome();
  let app;
  let site;
  let client;
  const url = (p) => `http://127.0.0.1:${site.port}${p}`;

  before(async () => {
    site = await startPageServer(PAGES);
    app = await startHeadless(h);
    client = await connectMcp(app.controlDir, 'e2e-navigate-during-load');
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    for (const res of held) res.destroy();
    site?.close();
    fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  test('answers the page it loaded, not the cancel of the load before it', async () => {
    const { ok, call } = actionCalls(client);
    const opened = await ok('browser.open', { url: url('/start.html'), session: { kind: 'clean' } });
    assert.equal(opened.title, 'Start');
    await waitFor(() => (site.paths().includes('/slow.html') ? true : null), { what: 'the slow load' });
    const tabs = await ok('browser.tabs', {});
    const row = (Array.isArray(tabs) ? tabs : tabs.tabs).find((t) => t.tab === opened.tab || t.id === opened.tab);
    assert.equal(row?.loading, true, JSON.stringify(tabs));
    const moved = await call('browser.navigate', { tab: opened.tab, url: url('/b.html') });
    assert.equal(moved.isError, false, moved.text);
    const answer = JSON.parse(moved.text);
    assert.equal(answer.result.url, url('/b.html'), moved.text);
    assert.equal(answer.result.title, 'B', moved.text);
    assert.equal(answer.result.loading, false, moved.text);
  });
});

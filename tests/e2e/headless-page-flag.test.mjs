// A page in a browser tab of a headless run, through the real `kivo mcp` against the real
// headless application: its own first script already finds the read-only headless flag, and
// can neither change nor delete it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { connectMcp, startHeadless } from './lib/agents.mjs';
import { freshHome } from './lib/harness.mjs';
import { actionCalls } from './lib/mcp.mjs';
import { startPageServer } from './lib/pages.mjs';

const PAGES = {
  '/flag.html': `<!doctype html><head><script>
    const seen = [String(window.__KIVO_HEADLESS__)];
    try { window.__KIVO_HEADLESS__ = false; } catch (e) {}
    try { delete window.__KIVO_HEADLESS__; } catch (e) {}
    seen.push(String(window.__KIVO_HEADLESS__));
    document.title = 'flag=' + seen.join(',');
  </script></head><p>flag</p>`,
};

describe('the headless flag in a browser tab', { timeout: 120_000 }, () => {
  const h = freshHome();
  let app;
  let site;
  let client;

  before(async () => {
    site = await startPageServer(PAGES);
    app = await startHeadless(h);
    client = await connectMcp(app.controlDir, 'e2e-headless-flag');
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    site?.close();
    fs.rmSync(h.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  test('the page\'s own first script reads it as true, and it stays so', async () => {
    const calls = actionCalls(client);
    const { tab } = await calls.ok('browser.open', { url: `http://127.0.0.1:${site.port}/flag.html`, session: { kind: 'clean' } });
    const read = await calls.ok('browser.eval', { tab, expression: 'document.title' });
    assert.equal(read.result.result, '"flag=true,true"');
  });
});

// A code host's list in linked pages that together hold more text than a list may gather: five
// pages of 7.9 MiB each (every one under the size of one answer, all five far past the list's
// 32 MiB). The list ends, cut, inside the page that would take it past 32 MiB, so nothing of
// that page is used; and once the answers are made the back end's memory goes back down
// rather than staying at the size of the lists it read.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { FakeHost } from '../fakes/kit.mjs';
import { invokeOk, readJson, startApp, waitFor } from './lib/harness.mjs';

const TOKEN = 'ghp-e2e-list-pages-0123456789';
const MiB = 1024 * 1024;
const PAGE_BYTES = Math.round(7.9 * MiB);
const PAGES = 5;
const LIST_PATH = '/api/v3/repos/o/r/pulls/9/commits';

// Page `page` of the list: commits whose sha carries the page's number, as many as fit in
// PAGE_BYTES of text.
function pageText(page) {
  const commit = (n) => JSON.stringify({
    sha: `${String(page).padStart(2, '0')}${String(n).padStart(38, '0')}`,
    commit: { message: 'Step\n\nBecause.\n', author: { name: 'Hu Bot', date: '2026-03-01T09:00:00Z' } },
    author: { login: 'hubot', avatar_url: 'https://avatars.example/hubot.png' },
  });
  const unit = commit(0).length + 1;
  const count = Math.floor((PAGE_BYTES - 2) / unit);
  const parts = [];
  for (let n = 0; n < count; n += 1) parts.push(commit(n));
  return { text: `[${parts.join(',')}]`, count };
}

describe('a code host list in linked pages past the size a list may gather', { timeout: 300_000 }, () => {
  let app;
  let host;
  let pid;
  let pages;
  let peak = 0;
  let watchdog;
  const served = [];
  const rss = () => Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/)[1]) * 1024;
  const key = () => `127.0.0.1:${host.port}/o/r#9`;

  before(async () => {
    pages = Array.from({ length: PAGES }, (_, i) => pageText(i + 1));
    host = await new FakeHost({
      handle: (req, res, { url }) => {
        if (url.pathname !== LIST_PATH) return false;
        const page = Number(url.searchParams.get('page') ?? '1');
        served.push(page);
        const headers = { 'content-type': 'application/json', 'content-length': String(Buffer.byteLength(pages[page - 1].text)) };
        if (page < PAGES) {
          const next = new URL(req.url, `http://${req.headers.host}`);
          next.searchParams.set('page', String(page + 1));
          headers.link = `<${next.href}>; rel="next", <${new URL(`${LIST_PATH}?per_page=100&page=${PAGES}`, next).href}>; rel="last"`;
        }
        res.writeHead(200, headers);
        res.end(pages[page - 1].text);
        return true;
      },
    }).start();
    host.routes = [{ path: '/api/v3/user', auth: `Bearer ${TOKEN}`, json: { login: 'octocat', id: 1, name: 'The Octocat' }, headers: { 'x-oauth-scopes': 'repo' }, used: 0 }];
    app = await startApp({ env: { KIVO_SECRETS_BACKEND: 'file' } });
    pid = readJson(path.join(app.home.headlessHome, 'headless.json')).pid;
    watchdog = setInterval(() => { try { peak = Math.max(peak, rss()); } catch { /* ended */ } }, 20);
    const account = await invokeOk(app.driver, 'pr_account_add_token',
      { kind: 'github', host: `http://127.0.0.1:${host.port}`, token: TOKEN, username: null, org: null });
    assert.equal(account.login, 'octocat');
  });

  after(async () => {
    clearInterval(watchdog);
    await app?.stop();
    await host?.close();
  });

  test('the list ends inside the page that would pass 32 MiB: none of that page is used', async () => {
    assert.ok(pages.every((p) => Buffer.byteLength(p.text) < 8 * MiB), 'each page is under the size of one answer');
    const commits = await invokeOk(app.driver, 'pr_commits', { key: key() });
    // Four whole pages (31.6 MiB) fit; the fifth would take the list to 39.5 MiB.
    const fit = pages.slice(0, 4).reduce((n, p) => n + p.count, 0);
    assert.equal(commits.length, fit);
    assert.ok(commits.every((c) => !c.sha.startsWith('05')), 'no commit of the fifth page');
    assert.deepEqual(served, [1, 2, 3, 4, 5]);
  });

  test('after six such lists the back end holds little more than before them', async () => {
    const before = rss();
    for (let i = 0; i < 6; i += 1) {
      const commits = await invokeOk(app.driver, 'pr_commits', { key: key() });
      assert.ok(commits.length > 0);
    }
    assert.ok(peak > before);
    // Freed pages go back to the system once the answer is made; wait for that, not for a time.
    const settled = await waitFor(() => (rss() < before + 200 * MiB ? rss() : null),
      { what: `resident size back near ${Math.round(before / MiB)} MiB (now ${Math.round(rss() / MiB)} MiB)`, timeoutMs: 20_000 }).catch(() => rss());
    assert.ok(settled < before + 200 * MiB,
      `resident size ${Math.round(settled / MiB)} MiB after the lists, ${Math.round(before / MiB)} MiB before, ${Math.round(peak / MiB)} MiB at most`);
  });
});

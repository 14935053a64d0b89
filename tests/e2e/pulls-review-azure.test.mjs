// Review comments on an Azure DevOps pull request through the real back end of a headless run,
// against the Azure DevOps fake reached as dev.azure.com: the application is killed (SIGKILL)
// while the host holds a new conversation it has not answered, restarted on the same home,
// and the entry reads "network:interrupted" until a retry adopts the conversation the host
// kept. A review whose summary is stored but whose answer is dropped, submitted again, leaves
// one summary and one vote. One file's diff is made by the back end from its two versions.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { azureHandler, defaultState } from '../fakes/azure.mjs';
import { startFakeHosts } from './lib/fakehosts.mjs';
import { invoke, invokeOk, startApp, waitFor } from './lib/harness.mjs';

const TOKEN = 'azpat-e2e-review-0123456789abcdef';
const KEY = 'dev.azure.com/fabrikam/proj/repo#5';
const THREADS = '/fabrikam/proj/_apis/git/repositories/repo/pullRequests/5/threads';

describe('review comments reach Azure DevOps exactly once', { timeout: 180_000 }, () => {
  let app;
  let fakes;
  let azure;
  let home;
  let head;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const pr = () => azure.azure.prs['proj/repo#5'];
  const withText = (body) => pr().threads.filter((t) => t.comments.some((c) => c.content === body && !c.isDeleted));

  before(async () => {
    fakes = await startFakeHosts({ 'dev.azure.com': {} });
    azure = fakes.hosts['dev.azure.com'];
    azure.azure = { ...defaultState(), token: TOKEN };
    azure.handle = azureHandler(azure);
    app = await startApp({ env: fakes.env });
    home = app.home;
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'azure', host: 'dev.azure.com', token: TOKEN, username: null, org: 'fabrikam' });
    head = (await invokeOk(app.driver, 'pr_get', { key: KEY })).headSha;
  });

  after(async () => {
    await app?.stop();
    await fakes?.close();
  });

  test('killed while the host holds the conversation: after a restart it is interrupted and the retry adopts it', async () => {
    azure.routes = [{ path: THREADS, method: 'POST', after: 'hang', times: 1, used: 0 }];
    await invokeOk(app.driver, 'pr_draft_save', { key: KEY, entry: { clientId: 'azkill-0000-0001', anchor: null, body: 'Killed mid-post', mode: 'single', inReplyTo: null, headSha: head } });
    app.driver.executeAsyncScript(`const done = arguments[0];
      window.__KIVO_INTERNALS__.invoke('pr_outbox_retry', { key: ${JSON.stringify(KEY)}, clientId: 'azkill-0000-0001' }).then(done, done);`).catch(() => {});
    await waitFor(() => azure.stored.some((s) => s.path.startsWith(THREADS)), { what: 'the post at the host', timeoutMs: 20_000 });
    await app.kill();
    assert.equal(withText('Killed mid-post').length, 1);
    azure.routes = [];
    app = await startApp({ env: fakes.env, home });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock after the restart' });
    const entry = (await invokeOk(app.driver, 'pr_outbox_list', { key: KEY })).find((e) => e.clientId === 'azkill-0000-0001');
    assert.equal(entry.state, 'failed');
    assert.equal(entry.error, 'network:interrupted');
    azure.journal = [];
    const adopted = await invokeOk(app.driver, 'pr_outbox_retry', { key: KEY, clientId: 'azkill-0000-0001' });
    const [thread] = withText('Killed mid-post');
    assert.equal(adopted.commentId, `${thread.id}:1`);
    assert.equal(withText('Killed mid-post').length, 1, 'still one conversation');
    assert.deepEqual(azure.journal.filter((r) => r.method === 'POST'), []);
    assert.deepEqual(await invokeOk(app.driver, 'pr_outbox_list', { key: KEY }), []);
  });

  // Azure DevOps gives no patch text: the file's two versions are read and compared by the
  // back end, and the diff comes back as patch text like every other host's.
  test('one file of the pull request is diffed from its two versions', async () => {
    const REPO = '/fabrikam/proj/_apis/git/repositories/repo';
    const blob = (id, text) => [
      { prefix: `${REPO}/blobs/${id}?$format=octetstream`, body: text, headers: { 'content-type': 'application/octet-stream' } },
      { prefix: `${REPO}/blobs/${id}?api-version`, json: { objectId: id, size: Buffer.byteLength(text) } },
    ];
    azure.routes = [
      { prefix: `${REPO}/pullRequests/5/iterations/2/changes`, json: { changeEntries: [
        { changeType: 'edit', item: { path: '/src/parse.txt', objectId: 'ddddddd1' } }] } },
      { prefix: `${REPO}/items?path=%2Fsrc%2Fparse.txt`, json: { objectId: 'ddddddd0' } },
      ...blob('ddddddd1', 'one\ntwo\nthree\n'),
      ...blob('ddddddd0', 'one\nthree\n'),
    ].map((r) => ({ first: true, used: 0, ...r }));
    try {
      const got = await invokeOk(app.driver, 'pr_diff', { key: KEY, path: 'src/parse.txt', root: null, repo: null });
      assert.equal(got.text, 'diff --git a/src/parse.txt b/src/parse.txt\n--- a/src/parse.txt\n+++ b/src/parse.txt\n'
        + '@@ -1,2 +1,3 @@\n one\n+two\n three\n');
    } finally {
      azure.routes = [];
    }
  });

  test('a dropped summary, submitted again: one summary and one vote', async () => {
    azure.routes = [{ path: THREADS, method: 'POST', after: 'drop', times: 1, used: 0 }];
    const first = await invoke(app.driver, 'pr_review_submit', { key: KEY, event: 'approve', body: 'Ship it', reviewedHead: head });
    assert.match(first.error ?? '', /^network:/);
    azure.routes = [];
    await invokeOk(app.driver, 'pr_review_submit', { key: KEY, event: 'approve', body: 'Ship it', reviewedHead: head });
    assert.equal(withText('Ship it').length, 1);
    assert.deepEqual(pr().votes.map((v) => v.vote), [10]);
    assert.deepEqual(await invokeOk(app.driver, 'pr_outbox_list', { key: KEY }), []);
  });
});

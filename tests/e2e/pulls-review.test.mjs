// Review comments as a new user writes them, in the real window of a headless run whose
// code-host test hooks send gitea.test to the Gitea fake: lines picked in the Files tab get a
// comment box on "c", the typed text is on disk as a draft 400 ms later, a Send whose answer
// the host drops leaves the comment in the outbox with the banner and a toast that says the
// connection closed, and "Retry all" finds the
// comment the host kept instead of posting it again. "Approve" with a summary leaves one
// approving review. Then the application is killed (SIGKILL) while the host holds a post,
// restarted on the same home, and the entry reads "network:interrupted" until a retry adopts it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';

import { defaultState, giteaHandler } from '../fakes/gitea.mjs';
import { startFakeHosts } from './lib/fakehosts.mjs';
import { clickWhenReady, gitIn, invoke, invokeOk, sleep, startApp, viewShot, waitFor } from './lib/harness.mjs';

const TOKEN = 'gitea-e2e-review-0123456789';
const KEY = 'gitea.test/o/r#7';
const POST = '/api/v1/repos/o/r/issues/7/comments';

describe('review comments reach the host exactly once', { timeout: 240_000 }, () => {
  let app;
  let fakes;
  let gitea;
  let account;
  let home;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const text = (css) => js('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);
  const click = (css, what) => clickWhenReady(app.driver, css, what);
  const posted = () => gitea.gitea.prs['o/r#7'].posted ?? [];

  const shot = (name) => viewShot(app, name);
  const outboxFiles = () => {
    const dir = home.dir;
    const found = [];
    const walk = (d) => { for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory() && !e.isSymbolicLink()) walk(p); else if (p.includes(`${path.sep}pr-review${path.sep}`) && p.endsWith('.json')) found.push(p);
    } };
    if (fs.existsSync(dir)) walk(dir);
    return found;
  };
  const openFiles = async () => {
    await waitFor(async () => (await invoke(app.driver, 'ws_load')).value?.catalog?.order?.length > 0, { what: 'the first workspace' });
    await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, path.join(home.dir, 'orbit'));
    await app.driver.actions().keyDown('\uE009').keyDown('\uE008').sendKeys('r').keyUp('\uE008').keyUp('\uE009').perform();
    // With a project open the app starts on the project's side; these rows are in the review inbox.
    await click('[data-pulls-mode="inbox"]', 'the review inbox');
    await click('[data-pulls-repos]', 'the repositories section');
    await click('[data-pulls-repo="gitea.test/o/r"]', 'the o/r repository');
    await click(`[data-pr-row="${KEY}"]`, 'the #7 row');
    await waitFor(() => js(`return !!document.querySelector('[data-pr-detail] [data-pr-detail-tab=files]')`), { what: 'the Files tab' });
    await js(`document.querySelector('[data-pr-detail] [data-pr-detail-tab=files]').click()`);
    await waitFor(() => js('return document.querySelectorAll("[data-testid=pr-review-diff] [data-line][data-kind=add]").length > 0'), { what: 'the diff lines', timeoutMs: 30_000 });
  };

  before(async () => {
    fakes = await startFakeHosts({ 'gitea.test': {} });
    gitea = fakes.hosts['gitea.test'];
    gitea.gitea = { ...defaultState(), token: TOKEN };
    gitea.handle = giteaHandler(gitea);
    app = await startApp({ env: fakes.env });
    home = app.home;
    // The user's project: a repository whose remote names the host.
    const clone = path.join(home.dir, 'orbit');
    fs.mkdirSync(clone);
    const git = gitIn(clone, home.home);
    git('init', '-q', '-b', 'main');
    git('remote', 'add', 'origin', 'https://gitea.test/o/r.git');
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    account = (await invokeOk(app.driver, 'pr_account_add_token', { kind: 'gitea', host: 'gitea.test', token: TOKEN, username: null, org: null })).id;
  });

  after(async () => {
    await app?.stop();
    await fakes?.close();
  });

  test('select lines, press c, type: the draft is on disk; a dropped Send is kept and "Retry all" posts once', async () => {
    await openFiles();
    const line = await app.driver.findElement(By.css('[data-testid=pr-review-diff] [data-line][data-kind=add]'));
    await line.click();
    await waitFor(() => text('[data-testid=pr-selection]'), { what: 'the selection' });
    await app.driver.findElement(By.css('[data-testid=pr-review-diff]')).sendKeys('c');
    const box = await waitFor(async () => (await app.driver.findElements(By.css('[data-testid=pr-composer-body]')))[0], { what: 'the composer' });
    await box.sendKeys('Why this line?');
    const typedAt = Date.now();
    const draft = await waitFor(() => {
      const files = outboxFiles();
      if (!files.length) return null;
      const doc = JSON.parse(fs.readFileSync(files[0], 'utf8'));
      return doc.entries.find((e) => e.body === 'Why this line?' && e.state === 'draft');
    }, { what: 'the draft on disk', timeoutMs: 5000 });
    assert.ok(Date.now() - typedAt >= 300, 'saved after the pause, not on every key');
    assert.equal(draft.anchor.end.side, 'right');
    await shot('review-composer.png');
    // A line comment travels as a review of its own.
    gitea.routes = [{ path: '/api/v1/repos/o/r/pulls/7/reviews', method: 'POST', after: 'drop', times: 1, used: 0 }];
    // A host with pending reviews offers to start one; this comment goes on its own.
    assert.equal(await text('[data-testid=pr-composer-send]'), 'Start review');
    assert.equal(await text('[data-testid=pr-composer-secondary]'), 'Add single comment');
    await click('[data-testid=pr-composer-secondary]', 'Add single comment');
    const banner = await waitFor(() => text('[data-testid=pr-outbox-banner]'), { what: 'the outbox banner', timeoutMs: 30_000 });
    assert.match(banner, /^1 comment not sent\. The text is kept on this computer\./);
    // The toast says what became of the connection in plain words, not in the HTTP library's.
    const toast = await waitFor(() => js(`return [...document.querySelectorAll("[data-toast=error] .break-words")]
      .map((t) => t.textContent).find((t) => t.startsWith("Comment not sent: ")) ?? null`), { what: 'the failure toast', timeoutMs: 10_000 });
    assert.equal(toast, 'Comment not sent: the connection to gitea.test closed before an answer came');
    await shot('review-send-dropped-toast.png');
    // The post may have reached the host before its answer was lost: the banner says so.
    assert.equal(await text('[data-testid=pr-outbox-uncertain]'), 'It may already be on the code host: a retry looks for it there first.');
    // It stands among the banners of the top area, above the pull request's bar, not in the review panel.
    assert.equal(await js(`const b = document.querySelector("[data-testid=pr-outbox-banner]");
      const top = b.closest("[data-pr-top]");
      const bar = top?.querySelector("[data-pr-state-chip]");
      return !!top && !b.closest("[data-testid=pr-review-area]") && !!bar && !!(b.compareDocumentPosition(bar) & Node.DOCUMENT_POSITION_FOLLOWING)`), true,
      'the banner sits in the top area before the bar');
    // The other tabs, without the review panel, still say what was not sent.
    await click('[data-pr-detail-tab=overview]', 'the Overview tab');
    await waitFor(async () => /^1 comment not sent\. The text is kept on this computer\.It may already be on the code host: a retry looks for it there first\.Retry all$/.test(
      await js('return document.querySelector("[data-pr-top] [data-testid=pr-outbox-banner]")?.textContent ?? ""')),
    { what: 'the banner on the Overview', timeoutMs: 30_000 });
    await shot('review-outbox-banner-overview.png');
    await click('[data-pr-detail-tab=files]', 'the Files tab');
    await waitFor(() => js('return !!document.querySelector("[data-testid=pr-review-area]") && !!document.querySelector("[data-testid=pr-outbox-retry-all]")'),
      { what: 'the review panel again', timeoutMs: 30_000 });
    const posts = () => gitea.journal.filter((r) => r.method === 'POST' && r.path === '/api/v1/repos/o/r/pulls/7/reviews').length;
    assert.equal(posts(), 1, 'the dropped post reached the host');
    await shot('review-outbox-banner.png');
    gitea.routes = [];
    await click('[data-testid=pr-outbox-retry-all]', 'Retry all');
    // The entry reads "sending" at once, so the banner goes before the retry's answer.
    await waitFor(() => js('return !document.querySelector("[data-testid=pr-outbox-banner]")'), { what: 'the banner to go', timeoutMs: 30_000 });
    await waitFor(() => outboxFiles().length === 0, { what: 'the outbox file to go', timeoutMs: 30_000 });
    assert.equal(posts(), 1, 'the retry found the comment and posted nothing');
  });

  test('a comment the host refused is posted by "Retry all" and is among the conversations at once', async () => {
    // The context line under the one already commented on.
    await app.driver.findElement(By.css('[data-testid=pr-review-diff] [data-line][data-kind=ctx]')).click();
    await waitFor(() => text('[data-testid=pr-selection]'), { what: 'the selection' });
    await app.driver.findElement(By.css('[data-testid=pr-review-diff]')).sendKeys('c');
    const box = await waitFor(async () => (await app.driver.findElements(By.css('[data-testid=pr-composer-body]')))[0], { what: 'the composer' });
    await box.sendKeys('Second look here');
    gitea.routes = [{ path: '/api/v1/repos/o/r/pulls/7/reviews', method: 'POST', first: true, status: 422, json: { message: 'not now' }, times: 1, used: 0 }];
    await click('[data-testid=pr-composer-secondary]', 'Add single comment');
    await waitFor(() => text('[data-testid=pr-outbox-banner]'), { what: 'the outbox banner', timeoutMs: 30_000 });
    const shown = () => js(`return [...document.querySelectorAll("[data-testid=pr-review-area] [data-thread]")]
      .some((t) => t.textContent.includes("Second look here"))`);
    assert.equal(await shown(), false);
    gitea.routes = [];
    await click('[data-testid=pr-outbox-retry-all]', 'Retry all');
    await waitFor(() => outboxFiles().length === 0, { what: 'the outbox file to go', timeoutMs: 30_000 });
    await waitFor(shown, { what: 'the sent comment among the conversations', timeoutMs: 10_000 });
  });

  test('"Approve" with a summary leaves one approving review', async () => {
    const before = (gitea.gitea.prs['o/r#7'].reviews ?? []).length;
    await app.driver.findElement(By.css('[data-testid=pr-review-summary]')).sendKeys('Ship it');
    await click('[data-testid=pr-review-approve]', 'Approve');
    await waitFor(() => (gitea.gitea.prs['o/r#7'].reviews ?? []).length > before, { what: 'the review on the host', timeoutMs: 30_000 });
    // A second copy of the review would come right after the first; nothing marks that none does.
    await sleep(500);
    const reviews = gitea.gitea.prs['o/r#7'].reviews;
    const mine = reviews.filter((r) => r.state === 'APPROVED' && r.body === 'Ship it');
    assert.equal(mine.length, 1);
    assert.deepEqual(outboxFiles(), []);
    await waitFor(() => app.driver.executeScript('return window.__KIVO_STORES__.useUi.getState().toasts.some((t) => t.kind === "success" && t.message === "Approved")'),
      { what: 'the "Approved" toast' });
    await shot('review-approved.png');
  });

  test('killed while the host holds the post: after a restart the entry is interrupted and the retry adopts it', async () => {
    const before = posted().length;
    gitea.routes = [{ path: POST, method: 'POST', after: 'hang', times: 1, used: 0 }];
    await invoke(app.driver, 'pr_draft_save', { key: KEY, entry: { clientId: 'kill-0000-0001', anchor: null, body: 'Killed mid-post', mode: 'single', inReplyTo: null, headSha: 'x'.repeat(7) } });
    app.driver.executeAsyncScript(`const done = arguments[0];
      window.__KIVO_INTERNALS__.invoke('pr_outbox_retry', { key: ${JSON.stringify(KEY)}, clientId: 'kill-0000-0001' }).then(done, done);`).catch(() => {});
    await waitFor(() => gitea.stored.some((s) => s.path === POST), { what: 'the post at the host', timeoutMs: 20_000 });
    await app.kill();
    assert.equal(posted().length, before + 1);
    gitea.routes = [];
    app = await startApp({ env: fakes.env, home });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock after the restart' });
    const listed = (await invokeOk(app.driver, 'pr_outbox_list', { key: KEY }));
    const entry = listed.find((e) => e.clientId === 'kill-0000-0001');
    assert.equal(entry.state, 'failed');
    assert.equal(entry.error, 'network:interrupted');
    const adopted = await invokeOk(app.driver, 'pr_outbox_retry', { key: KEY, clientId: 'kill-0000-0001' });
    assert.equal(adopted.commentId, `i${posted().at(-1).id}`);
    assert.equal(posted().length, before + 1, 'still one comment');
    assert.equal(account.length > 0, true);
  });
});

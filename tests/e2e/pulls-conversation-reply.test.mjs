// The Overview's comment boxes of a GitHub pull request, in the real window against the GitHub
// fake: the box on the whole pull request offers "Comment"; a reply to a review thread, where
// the host batches comments into a review, offers "Start review" beside "Add single comment",
// and Ctrl+Enter starts the review with it, so the reply waits on the host in the user's
// pending review instead of being posted alone.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { pr7 } from '../fakes/github.mjs';
import { invokeOk, viewShot, waitFor } from './lib/harness.mjs';
import { openGithubFiles } from './lib/review.mjs';

const TOKEN = 'ghp-e2e-conversation-reply-0123456789';

describe('the comment boxes of the conversation', { timeout: 180_000 }, () => {
  let app;
  let gh;
  let key;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const click = async (css, what) => (await waitFor(async () => (await app.driver.findElements({ css }))[0], { what, timeoutMs: 30_000 })).click();
  const buttons = (box) => js(`return [...document.querySelectorAll(arguments[0] + ' button')].map((b) => [b.textContent, b.dataset.mode ?? null])`, box);
  const toasts = () => js('return [...document.querySelectorAll("[data-toast]")].map((t) => t.textContent)');

  before(async () => {
    ({ gh, key, app } = await openGithubFiles({ token: TOKEN, pr: pr7({ files: 1, threads: 1, comments: 1 }) }));
    await click('[data-pr-detail-tab=overview]', 'the Overview tab');
    await waitFor(() => js('return !!document.querySelector("[data-pr-review-threads] [data-thread=PRRT_0]")'), { what: 'the review thread', timeoutMs: 30_000 });
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
  });

  test('the box on the whole pull request offers "Comment"', async () => {
    await click('[data-testid=pr-comment-box-open]', '"Comment on this pull request…"');
    const box = '[data-pr-conversation] [data-testid=pr-comment-box]';
    await waitFor(() => js('return !!document.querySelector(arguments[0])', box), { what: 'the comment box' });
    assert.deepEqual(await buttons(box), [['Comment', 'single'], ['Cancel', null]]);
    await click(`${box} [data-testid=pr-comment-box-cancel]`, 'Cancel');
  });

  test('a reply to a review thread starts a review: two choices, and Ctrl+Enter takes the first', async () => {
    await waitFor(() => js(`const b = document.querySelector('[data-pr-review-threads] [data-thread="PRRT_0"] [data-testid=pr-thread-reply]');
      b?.click(); return !!b`), { what: 'Reply on the review thread' });
    const box = '[data-pr-review-threads] [data-testid=pr-reply-box]';
    const body = await waitFor(async () => (await app.driver.findElements(By.css(`${box} textarea`)))[0], { what: 'the reply box' });
    await body.sendKeys('Let us batch this one.');
    await js(`document.querySelector(arguments[0]).scrollIntoView({ block: "center" })`, box);
    await viewShot(app, 'pull-conversation-reply-box.png');
    assert.deepEqual(await buttons(box), [['Start review', 'review'], ['Add single comment', 'single'], ['Cancel', null]]);
    await body.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    const reply = await waitFor(() => (gh.github.writes ?? []).find((w) => w.field === 'addPullRequestReviewThreadReply'),
      { what: 'the reply on the host', timeoutMs: 30_000 }).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await toasts())}`); });
    assert.equal(reply.input.pullRequestReviewThreadId, 'PRRT_0');
    // It went into the user's review in progress, started for it on the host, and the box is gone.
    const pending = (gh.github.prs['o/r#7'].reviewsPosted ?? []).filter((r) => r.state === 'PENDING');
    assert.deepEqual(pending.map((r) => r.id), [reply.input.pullRequestReviewId]);
    await waitFor(() => js('return !document.querySelector(arguments[0])', box), { what: 'the reply box to close' });
    assert.deepEqual(await invokeOk(app.driver, 'pr_outbox_list', { key }), []);
  });
});

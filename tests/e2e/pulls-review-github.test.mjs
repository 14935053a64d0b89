// What a GitHub pull request's Files tab offers beyond line comments, in the real window
// against the GitHub fake: a suggested change written into a line comment (for lines of the
// new file only), and a comment on the whole file, kept as a draft on disk and posted once,
// opened from the file bar or from the changed-files list's menu.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { pr7 } from '../fakes/github.mjs';
import { clickWhenReady, invokeOk, viewShot, waitFor } from './lib/harness.mjs';
import { commentOnRow, openGithubFiles } from './lib/review.mjs';

const TOKEN = 'ghp-e2e-review-files-0123456789';
const DIFF = 'diff --git a/src/file0.ts b/src/file0.ts\n--- a/src/file0.ts\n+++ b/src/file0.ts\n'
  + '@@ -1,3 +1,3 @@\n const a = 1;\n-const b = 2;\n+const b = 3;\n const c = 4;\n';

describe('suggestions and whole-file comments on GitHub', { timeout: 150_000 }, () => {
  let app;
  let gh;
  let host;
  const key = () => `${host}/o/r#7`;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const click = (css, what) => clickWhenReady(app.driver, css, what);
  const row = (kind, text) => waitFor(async () => (await app.driver.findElements(By.xpath(
    `//*[@data-testid="pr-review-diff"]//*[@data-line][@data-kind="${kind}"][contains(., "${text}")]`)))[0], { what: `the row ${text}` });
  const body = () => js('return document.querySelector("[data-testid=pr-composer] [data-testid=pr-composer-body]")?.value ?? null');
  const outbox = async () => invokeOk(app.driver, 'pr_outbox_list', { key: key() });
  const shot = (name) => viewShot(app, name);

  before(async () => {
    ({ gh, host, app } = await openGithubFiles({ token: TOKEN, pr: pr7({ files: 1, threads: 0, diff: DIFF }) }));
    await row('add', 'const b = 3;');
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
  });

  test('a suggestion holds the new text of the selected lines; removed lines get none', async () => {
    const picked = () => js(`return [...document.querySelectorAll('[data-testid=pr-review-diff] [data-line][data-picked]')].map((e) => e.dataset.kind)`);
    // The panels above the diff fill in after its lines, so a click can land where a row was
    // a moment before: each click is made again until the window shows what it picked.
    await waitFor(async () => {
      await (await row('add', 'const b = 3;')).click();
      return JSON.stringify(await picked()) === '["add"]';
    }, { what: 'the first line picked' });
    await waitFor(async () => {
      await app.driver.actions().keyDown(Key.SHIFT).click(await row('ctx', 'const c = 4;')).keyUp(Key.SHIFT).perform();
      return JSON.stringify(await picked()) === '["add","ctx"]';
    }, { what: 'both lines picked' }).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await picked())}`); });
    await app.driver.findElement(By.css('[data-testid=pr-review-diff]')).sendKeys('c');
    await click('[data-testid=pr-composer] [data-testid=pr-composer-suggest]', 'the Suggestion button');
    const block = '```suggestion\nconst b = 3;\nconst c = 4;\n```';
    assert.equal(await body(), block);
    await shot('review-suggestion.png');
    // Kept on disk after the pause like anything typed.
    const kept = await waitFor(async () => (await outbox()).find((e) => e.body === block), { what: 'the suggestion saved as a draft', timeoutMs: 10_000 });
    assert.deepEqual([kept.anchor.start.line, kept.anchor.end.line, kept.anchor.end.side], [2, 3, 'right']);
    await click('[data-testid=pr-composer] [data-testid=pr-composer-cancel]', 'Cancel');
    await waitFor(async () => (await outbox()).length === 0, { what: 'the dropped draft gone from disk' });
    // The composer closes once the draft is dropped; until then a "c" belongs to it.
    await waitFor(() => js('return !document.querySelector("[data-testid=pr-composer]")'), { what: 'the composer closed' });
    // A comment on the removed line: the old text cannot be suggested.
    await commentOnRow(app, 'del', 'const b = 2;');
    await waitFor(() => js('return !!document.querySelector("[data-testid=pr-composer]")'), { what: 'the composer' });
    assert.equal(await js('return document.querySelectorAll("[data-testid=pr-composer-suggest]").length'), 0);
    await click('[data-testid=pr-composer] [data-testid=pr-composer-cancel]', 'Cancel');
  });

  test('"Comment on this file": a draft on the whole file, then one file comment on the host', async () => {
    await click('[data-testid=pr-file-comment]', '"Comment on this file"');
    assert.equal(await js('return document.querySelector("[data-testid=pr-composer-file]")?.textContent'), 'Comment on src/file0.ts');
    await app.driver.findElement(By.css('[data-testid=pr-composer] [data-testid=pr-composer-body]')).sendKeys('Split this file');
    const kept = await waitFor(async () => (await outbox()).find((e) => e.body === 'Split this file'), { what: 'the file draft on disk', timeoutMs: 10_000 });
    assert.deepEqual(kept.anchor, { path: 'src/file0.ts', file: true });
    gh.journal = [];
    await click('[data-testid=pr-composer] [data-testid=pr-composer-secondary], [data-testid=pr-composer] [data-testid=pr-composer-send][data-mode=single]', 'the single-comment button');
    await waitFor(async () => (await outbox()).length === 0, { what: 'the sent draft gone from disk', timeoutMs: 20_000 })
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify({ outbox: await outbox(), sent: gh.journal.map((r) => `${r.method} ${r.path}`) })}`); });
    const posts = gh.journal.filter((r) => r.method === 'POST' && r.path === '/api/v3/repos/o/r/pulls/7/comments').map((r) => JSON.parse(r.body));
    assert.equal(posts.length, 1);
    assert.equal(posts[0].subject_type, 'file');
    assert.equal(posts[0].path, 'src/file0.ts');
    assert.equal(posts[0].body, 'Split this file');
    await waitFor(async () => (await js('return document.querySelectorAll("[data-testid=pr-composer]").length')) === 0, { what: 'the composer closed' });
    // The conversation it started is on the whole file: the Files tab lists it above the
    // diff, headed by the file's path alone.
    const card = await waitFor(() => js(`const c = [...document.querySelectorAll('[data-testid=pr-threads] [data-thread]')]
      .find((e) => e.textContent.includes('Split this file'));
      return c ? [c.querySelector('.font-mono')?.textContent, !!c.closest('[data-testid=pr-review-area]')] : null`),
    { what: 'the whole-file conversation in the Files tab', timeoutMs: 20_000 });
    assert.deepEqual(card, ['src/file0.ts', true]);
    await shot('review-file-conversation.png');
  });

  test('a whole-file comment whose answer is dropped: "Retry all" finds it on the host and posts nothing', async () => {
    const files = '/api/v3/repos/o/r/pulls/7/comments';
    gh.routes = [{ method: 'POST', path: files, after: 'drop', times: 1, used: 0 }];
    await click('[data-testid=pr-file-comment]', '"Comment on this file"');
    await app.driver.findElement(By.css('[data-testid=pr-composer] [data-testid=pr-composer-body]')).sendKeys('Name it plainly');
    gh.journal = [];
    await click('[data-testid=pr-composer] [data-testid=pr-composer-secondary], [data-testid=pr-composer] [data-testid=pr-composer-send][data-mode=single]', 'the single-comment button');
    await waitFor(async () => (await js('return document.querySelector("[data-testid=pr-outbox-banner]")?.textContent ?? ""')).startsWith('1 comment not sent.'),
      { what: 'the outbox banner', timeoutMs: 30_000 });
    const [kept] = await outbox();
    assert.deepEqual([kept.state, kept.attempts, kept.uncertain, kept.error.startsWith('network:')], ['failed', 1, true, true]);
    await click('[data-testid=pr-outbox-retry-all]', 'Retry all');
    await waitFor(async () => (await outbox()).length === 0, { what: 'the outbox emptied', timeoutMs: 30_000 });
    const onHost = gh.github.prs['o/r#7'].fileComments.filter((c) => c.body === 'Name it plainly');
    assert.equal(onHost.length, 1);
    assert.equal(gh.journal.filter((r) => r.method === 'POST' && r.path === files).length, 1, 'only the dropped post');
    gh.routes = [];
  });

  test('the changed-files menu\'s "Comment on this file" opens the box on the whole file', async () => {
    await waitFor(async () => (await js('return document.querySelectorAll("[data-testid=pr-composer]").length')) === 0, { what: 'no box open' });
    const item = await waitFor(async () => {
      await js(`document.querySelector('[data-pr-file="src/file0.ts"]').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 200 }))`);
      return js('return [...document.querySelectorAll("[role=menu] [role=menuitem]")].map((b) => b.textContent)');
    }, { what: 'the file\'s menu' });
    assert.ok(item.includes('Comment on this file'), JSON.stringify(item));
    await js(`[...document.querySelectorAll('[role=menu] [role=menuitem]')].find((b) => b.textContent === 'Comment on this file').click()`);
    await waitFor(() => js('return document.querySelector("[data-testid=pr-composer-file]")?.textContent === "Comment on src/file0.ts"'), { what: 'the file comment box' });
    await click('[data-testid=pr-composer] [data-testid=pr-composer-cancel]', 'Cancel');
  });
});

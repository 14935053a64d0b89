// The detail view of a pull request on the Gitea fake, in the real window: conversations stand
// under the line they are on whichever side of a context line they anchor, resolved ones start
// folded, deleting one's own comment asks first, and a comment's link can be copied; the file
// bar of a shown file has its counts, the thread filter, line wrapping and its viewed box; the
// Overview's activity and the Commits tab show the host's timeline and commit list; a draft
// says so, and an empty description says so with a way to add one.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { commit, defaultState, giteaHandler, pr as giteaPr } from '../fakes/gitea.mjs';
import { startFakeHosts } from './lib/fakehosts.mjs';
import { clickWhenReady, gitIn, invoke, invokeOk, startApp, viewShot, waitFor } from './lib/harness.mjs';

const TOKEN = 'gitea-e2e-detail-review-0123456789';
const KEY = 'gitea.test/o/r#7';

describe('the detail view of a pull request: conversations and comments', { timeout: 180_000 }, () => {
  let app;
  let fakes;
  let gitea;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const card = (id) => `[data-testid=pr-review-area] [data-thread="${id}"]`;
  const click = (css, what) => clickWhenReady(app.driver, css, what);
  const hostPr = () => gitea.gitea.prs['o/r#7'];

  before(async () => {
    fakes = await startFakeHosts({ 'gitea.test': {} });
    gitea = fakes.hosts['gitea.test'];
    const base = giteaPr();
    // A conversation on the old file's side of a context line ("context 0" is old and new line 2).
    const lineComments = {
      ...base.lineComments,
      13: [{ id: 103, path: 'src/file0.txt', position: 0, original_position: 2, body: 'Was this always here?', user: { login: 'alice' },
        created_at: '2026-02-28T11:02:00Z', updated_at: '2026-02-28T11:02:00Z', diff_hunk: '@@ -1,2 +1,2 @@\n-old line 0\n+new line 0\n context 0', resolver: null }],
    };
    const reviews = [...base.reviews, { id: 13, state: 'COMMENT', user: { login: 'alice' }, body: '', submitted_at: '2026-02-28T11:02:00Z', comments_count: 1 }];
    // A draft without a description beside it.
    const draft = giteaPr({ title: 'Try the lexer', body: '', draft: true, lineComments: {}, reviews: [] });
    // What happened to #7 as the host's timeline tells it, and its two commits.
    const first = 'a1'.repeat(20);
    const push = (id, value, at) => ({ id, type: 'pull_push', user: { login: 'bob' }, created_at: at, body: typeof value === 'string' ? value : JSON.stringify(value) });
    const timeline = [
      push(1, { is_force_push: false, commit_ids: [first, base.headSha] }, '2026-02-27T09:05:00Z'),
      { id: 2, type: 'review_request', user: { login: 'bob' }, created_at: '2026-02-27T09:06:00Z', body: '' },
      { id: 3, type: 'comment', user: { login: 'alice' }, created_at: '2026-02-27T09:07:00Z', body: 'Not an event' },
      { id: 4, type: 'review', user: { login: 'carol' }, created_at: '2026-02-28T10:00:00Z', body: 'Looks good\nand tidy' },
      push(5, { is_force_push: true, commit_ids: [first, base.headSha] }, '2026-02-28T10:30:00Z'),
      push(6, 'not the JSON a push carries', '2026-02-28T10:40:00Z'),
      { id: 7, type: 'close', user: null, created_at: '2026-02-28T11:00:00Z' },
      { id: 8, type: 'reopen', user: { login: 'bob' }, created_at: '2026-02-28T11:05:00Z' },
    ];
    const commits = [commit(first, 'Add the parser\n\n  It reads one line at a time.  \n'), commit(base.headSha, 'Test the parser', { login: null, name: 'Dee Outside' })];
    gitea.gitea = { ...defaultState(), token: TOKEN, prs: { 'o/r#7': { ...base, lineComments, reviews, timeline, commits }, 'o/r#8': draft } };
    gitea.handle = giteaHandler(gitea);
    app = await startApp({ env: fakes.env });
    const clone = path.join(app.home.dir, 'orbit');
    fs.mkdirSync(clone);
    const git = gitIn(clone, app.home.home);
    git('init', '-q', '-b', 'main');
    git('remote', 'add', 'origin', 'https://gitea.test/o/r.git');
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'gitea', host: 'gitea.test', token: TOKEN, username: null, org: null });
    await waitFor(async () => (await invoke(app.driver, 'ws_load')).value?.catalog?.order?.length > 0, { what: 'the first workspace' });
    await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, clone);
    await app.driver.actions().keyDown('\uE009').keyDown('\uE008').sendKeys('r').keyUp('\uE008').keyUp('\uE009').perform();
    await click('[data-pulls-mode="inbox"]', 'the review inbox');
    await click('[data-pulls-repos]', 'the repositories section');
    await click('[data-pulls-repo="gitea.test/o/r"]', 'the o/r repository');
    await click(`[data-pr-row="${KEY}"]`, 'the #7 row');
    await waitFor(() => js(`return !!document.querySelector('[data-pr-detail] [data-pr-detail-tab=files]')`), { what: 'the Files tab' });
    await js(`document.querySelector('[data-pr-detail] [data-pr-detail-tab=files]').click()`);
    await waitFor(() => js('return document.querySelectorAll(arguments[0]).length === 3', '[data-testid=pr-review-area] [data-thread]'),
      { what: 'three conversations', timeoutMs: 30_000 });
  });

  after(async () => {
    await app?.stop();
    await fakes?.close();
  });

  test('a conversation on the old side of a context line stands under that line', async () => {
    const where = await js(`const c = document.querySelector(arguments[0]);
      const below = c.closest('[data-below]');
      const row = below && document.querySelector('[data-testid=pr-review-diff] [data-line="' + below.dataset.below + '"]');
      return { listed: !!c.closest('[data-testid=pr-threads]'), row: row ? row.dataset.kind + ' ' + row.textContent.trim() : null }`, card('103'));
    assert.equal(where.listed, false, 'not listed above the diff');
    assert.ok(where.row?.startsWith('ctx') && where.row.includes('context 0'), JSON.stringify(where));
  });

  test('a resolved conversation starts folded to its header and unfolds on a click', async () => {
    const state = () => js(`const c = document.querySelector(arguments[0]);
      return { open: c.dataset.open, bodies: [...c.querySelectorAll('[data-comment-body]')].map((e) => e.textContent),
        resolved: !!c.querySelector('[data-testid=pr-thread-resolved]') }`, card('102'));
    assert.deepEqual(await state(), { open: 'false', bodies: [], resolved: true });
    // An unresolved one is open.
    assert.equal(await js('return document.querySelector(arguments[0]).dataset.open', card('101')), 'true');
    await js('document.querySelector(arguments[0]).scrollIntoView({ block: "center" })', card('102'));
    await viewShot(app, 'detail-resolved-folded.png');
    await click(`${card('102')} [data-testid=pr-thread-toggle]`, 'the fold toggle');
    await waitFor(async () => (await state()).bodies.join() === 'Gone now', { what: 'the unfolded conversation' });
  });

  test('"Copy link" puts the comment\'s address on the clipboard', async () => {
    await click(`${card('101')} [data-thread-comment="101"] [data-testid=pr-comment-copy-link]`, 'Copy link');
    const read = await app.driver.executeAsyncScript(`const done = arguments[0];
      navigator.clipboard.readText().then((t) => done({ t }), (e) => done({ e: String(e) }));`);
    assert.deepEqual(read, { t: 'https://gitea.test/o/r/pulls/7#issuecomment-101' });
  });

  test('a comment whose review has since gained another is not deleted, and the toast says why in plain words', async () => {
    const review = hostPr().reviews.find((r) => r.id === 13);
    review.comments_count = 2;
    try {
      gitea.journal = [];
      await click(`${card('103')} [data-thread-comment="103"] [data-testid=pr-comment-delete]`, 'Delete');
      await waitFor(() => js('return document.querySelector("[role=dialog]")?.textContent.includes("Delete this comment?")'), { what: 'the confirmation' });
      await js(`[...document.querySelectorAll('[role=dialog] [data-dialog-footer] button')].find((x) => x.textContent.trim() === 'Delete').click()`);
      const said = await waitFor(() => js(`const t = [...document.querySelectorAll('[data-toast]')].find((e) => e.textContent.includes('Could not delete'));
        return t ? t.textContent : null`), { what: 'the refusal', timeoutMs: 20_000 });
      assert.match(said, /Could not delete the comment: this code host deletes a review comment only with its review; delete it on the code host/);
      assert.doesNotMatch(said, /not-supported/);
      assert.ok(!gitea.journal.some((r) => r.method === 'DELETE'), 'nothing deleted on the host');
      assert.ok(Object.values(hostPr().lineComments).flat().some((c) => c.id === 103), 'the comment is still there');
      await viewShot(app, 'detail-delete-refused.png');
    } finally {
      review.comments_count = 1;
    }
  });

  test('deleting one\'s own comment asks first; only the confirmation deletes it on the host', async () => {
    const onHost = () => Object.values(hostPr().lineComments).flat().some((c) => c.id === 103);
    const dialog = () => js(`const d = document.querySelector('[role=dialog]'); return d ? d.textContent : null`);
    const press = (label) => js(`const b = [...document.querySelectorAll('[role=dialog] [data-dialog-footer] button')].find((x) => x.textContent.trim() === arguments[0]);
      b.click(); return true;`, label);
    await click(`${card('103')} [data-thread-comment="103"] [data-testid=pr-comment-delete]`, 'Delete');
    await waitFor(async () => (await dialog())?.includes('Delete this comment?'), { what: 'the confirmation' });
    await viewShot(app, 'detail-delete-confirm.png');
    assert.equal(onHost(), true, 'nothing deleted before the answer');
    await press('Cancel');
    await waitFor(async () => (await dialog()) === null, { what: 'the dialog closed' });
    assert.equal(onHost(), true, 'a cancel keeps the comment');
    assert.ok(!gitea.journal.some((r) => r.method === 'DELETE'), 'no delete asked of the host');
    await click(`${card('103')} [data-thread-comment="103"] [data-testid=pr-comment-delete]`, 'Delete');
    await waitFor(async () => (await dialog())?.includes('Delete this comment?'), { what: 'the confirmation' });
    await press('Delete');
    await waitFor(() => !onHost(), { what: 'the comment deleted on the host', timeoutMs: 30_000 });
  });

  test('the file bar: counts, "Unresolved threads only", "Wrap long lines" and the file\'s "Viewed" box', async () => {
    const bar = (css) => `[data-pr-detail] ${css}`;
    await click('[data-pr-file="src/file1.txt"] button', 'the file1 row');
    await waitFor(() => js('return document.querySelector(arguments[0])?.textContent === "src/file1.txt"', bar('[data-pr-file-path]')), { what: 'file1 shown' });
    await waitFor(() => js('return !!document.querySelector(arguments[0])', card('102')), { what: 'the resolved conversation of file1', timeoutMs: 30_000 });
    assert.equal(await js('return document.querySelector(arguments[0]).textContent', bar('[data-pr-file-counts]')), '+1 −1');
    // The tab row counts the head's failing checks.
    await waitFor(async () => (await js('return document.querySelector(arguments[0])?.textContent', bar('[data-pr-checks-failing]'))) === '1',
      { what: 'the failing checks counted in the tab row' });
    await viewShot(app, 'detail-file-bar.png');

    const only = bar('[data-pr-unresolved-only]');
    assert.equal(await js('return document.querySelector(arguments[0]).getAttribute("aria-label")', only), 'Unresolved threads only');
    await click(only, 'Unresolved threads only');
    await waitFor(() => js('return !document.querySelector(arguments[0])', card('102')), { what: 'the resolved conversation left out' });
    assert.equal(await js('return document.querySelector(arguments[0]).getAttribute("aria-label")', only), 'Show all threads');
    await click(only, 'Show all threads');
    await waitFor(() => js('return !!document.querySelector(arguments[0])', card('102')), { what: 'the resolved conversation back' });

    const rowWhiteSpace = () => js(`return getComputedStyle(document.querySelector('[data-testid=pr-review-diff] [data-line][data-kind=ctx] [data-text]')).whiteSpace`);
    assert.equal(await rowWhiteSpace(), 'pre');
    await click(bar('[data-pr-wrap]'), 'Wrap long lines');
    await waitFor(async () => (await rowWhiteSpace()) === 'pre-wrap', { what: 'wrapped lines' });
    assert.equal(await js('return document.querySelector(arguments[0]).getAttribute("aria-label")', bar('[data-pr-wrap]')), "Don't wrap lines");
    await click(bar('[data-pr-wrap]'), "Don't wrap lines");
    await waitFor(async () => (await rowWhiteSpace()) === 'pre', { what: 'lines unwrapped' });

    const listed = () => js('return document.querySelector(\'[data-pr-file="src/file1.txt"]\').dataset.viewed');
    assert.equal(await listed(), 'unviewed');
    await click(bar('[data-pr-file-viewed]'), 'the file\'s Viewed box');
    await waitFor(async () => (await listed()) === 'viewed', { what: 'the file ticked in the list' });
    assert.equal(await js('return document.querySelector(arguments[0]).checked', bar('[data-pr-file-viewed]')), true);
    // The tick is kept: the back end answers it in the next reading of the files.
    const files = await invokeOk(app.driver, 'pr_files', { key: KEY });
    assert.equal(files.find((f) => f.path === 'src/file1.txt').viewed, 'viewed');
  });

  test('a host without whole-file comments offers no "Comment on this file" in the changed-files menu', async () => {
    const items = await waitFor(async () => {
      await js(`document.querySelector('[data-pr-file="src/file0.txt"]').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 200 }))`);
      const list = await js('return [...document.querySelectorAll("[role=menu] [role=menuitem]")].map((b) => b.textContent)');
      return list.length > 0 ? list : null;
    }, { what: 'the file\'s menu' });
    assert.ok(items.includes('Copy path') && !items.includes('Comment on this file'), JSON.stringify(items));
    await app.driver.actions().sendKeys('\uE00C').perform();
  });

  test('the Overview\'s activity tells the host\'s timeline, and the Commits tab lists the commits oldest first', async () => {
    await js(`document.querySelector('[data-pr-detail] [data-pr-detail-tab=overview]').click()`);
    const lines = await waitFor(async () => {
      const got = await js(`return [...document.querySelectorAll('[data-pr-activity] [data-pr-event]')]
        .map((e) => e.dataset.prEvent + ' ' + e.children[0].textContent + ': ' + e.children[1].textContent)`);
      return got.length > 0 ? got : null;
    }, { what: 'the activity', timeoutMs: 30_000 });
    const h7 = giteaPr().headSha.slice(0, 7);
    assert.deepEqual(lines, [
      'commits bob: pushed 2 commits',
      'reviewRequested bob: requested a review',
      'review carol: reviewed: Looks good',
      `forcePush bob: force-pushed a1a1a1a → ${h7}`,
      'commits bob: pushed commits',
      'closed ghost: closed this',
      'reopened bob: reopened this',
    ]);
    await js('document.querySelector("[data-pr-activity]").scrollIntoView({ block: "center" })');
    await viewShot(app, 'detail-gitea-activity.png');

    await js(`document.querySelector('[data-pr-detail] [data-pr-detail-tab=commits]').click()`);
    const rows = await waitFor(async () => {
      const got = await js(`return [...document.querySelectorAll('[data-pr-commits] [data-pr-commit]')]
        .map((b) => [b.dataset.prCommit, [...b.querySelectorAll('span')].slice(0, 2).map((s) => s.textContent).join(' · '), b.querySelector('span').title])`);
      return got.length > 0 ? got : null;
    }, { what: 'the commits', timeoutMs: 30_000 });
    assert.deepEqual(rows, [
      ['a1'.repeat(20), 'Add the parser · bob', 'Add the parser\n\nIt reads one line at a time.'],
      [giteaPr().headSha, 'Test the parser · Dee Outside', 'Test the parser'],
    ]);
    assert.equal(await js(`return document.querySelector('[data-pr-detail] [data-pr-detail-tab=commits]').textContent`), 'Commits 2');
    await viewShot(app, 'detail-gitea-commits.png');
  });

  test('a draft says so above its description; an empty description offers "Add one"', async () => {
    await click('[data-pr-files-column] > button', 'back to the inbox');
    await click('[data-pr-row="gitea.test/o/r#8"]', 'the #8 row');
    await waitFor(() => js(`return !!document.querySelector('[data-pr-detail] [data-pr-detail-tab=overview]')`), { what: 'the detail of #8' });
    await js(`document.querySelector('[data-pr-detail] [data-pr-detail-tab=overview]').click()`);
    const banner = await waitFor(() => js('return document.querySelector("[data-pr-draft-banner]")?.textContent ?? null'), { what: 'the draft banner', timeoutMs: 30_000 });
    // This host cannot turn a draft into a ready pull request from here.
    assert.equal(banner, 'This pull request is a draft.');
    const none = await waitFor(() => js('return document.querySelector("[data-pr-no-description]")?.textContent ?? null'), { what: 'the empty description' });
    assert.equal(none, 'No description provided.Add one');
    await viewShot(app, 'detail-draft-banners.png');
    await js(`[...document.querySelectorAll('[data-pr-no-description] button')].find((b) => b.textContent === 'Add one').click()`);
    await waitFor(() => js('return !!document.querySelector("[data-description-editor]")'), { what: 'the description editor' });
  });
});

// A GitHub pull request read and reviewed in the real window against the GitHub fake: the
// Overview's activity, conversation and comment box; the Files tab's tree with its viewed
// marks and a conversation drawn under its line; a verdict sent for the head the user looked
// at, not one pushed while the diff was on screen; the review in progress discarded on the
// host; and the review summary kept across a crash. A GitLab merge request is commented, its
// activity (its system notes) and commits shown, and its review in progress discarded the
// same way.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { schema as octokitSchema } from '@octokit/graphql-schema';
import { buildSchema, parse, validate } from 'graphql';
import { By, Key } from 'selenium-webdriver';

import { pr7 } from '../fakes/github.mjs';
import { PROJECT, defaultState as gitlabState, mr7, startGitlab } from '../fakes/gitlab.mjs';
import { invokeOk, sleep, startApp, viewShot, waitFor } from './lib/harness.mjs';
import { commentOnRow, openGithubFiles, openPullFiles } from './lib/review.mjs';

const TOKEN = 'ghp-e2e-pull-detail-0123456789';
const DIFF = 'diff --git a/src/file0.ts b/src/file0.ts\n--- a/src/file0.ts\n+++ b/src/file0.ts\n'
  + '@@ -1,4 +1,4 @@\n const a = 1;\n-const b = 2;\n+const b = 3;\n const c = 4;\n const d = 5;\n';

// "Discard review" on the Files tab: the review in progress the host holds (`seed` puts one
// there) is read when the diff is shown again, the button asks first, and once confirmed the
// host holds none (`left` counts what it holds).
async function discardReview(app, { seed, left }) {
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const click = async (css, what) => (await waitFor(async () => (await app.driver.findElements({ css }))[0], { what, timeoutMs: 30_000 })).click();
  seed();
  await click('[data-pr-detail-tab=files]', 'the Files tab');
  await click('[data-pr-detail-tab=overview]', 'the Overview tab');
  await click('[data-pr-detail-tab=files]', 'the Files tab');
  // The Files tab still lays itself out as the review is read, and a click aimed at a button that
  // moved meanwhile lands elsewhere: it is made again while no confirmation has opened.
  const shown = () => js('return document.querySelector("[role=dialog]")?.textContent ?? null');
  const dialog = await waitFor(async () => {
    await click('[data-testid=pr-review-discard]', 'Discard review');
    return waitFor(shown, { what: 'the confirmation', timeoutMs: 2_000 });
  }, { what: 'the confirmation', timeoutMs: 30_000 });
  assert.match(dialog, /Discard review\?/);
  assert.equal(left(), 1, 'nothing deleted before the answer');
  await (await app.driver.findElement(By.xpath('//*[@role="dialog"]//*[@data-dialog-footer]//button[normalize-space()="Discard review"]'))).click();
  const toasts = () => js('return [...document.querySelectorAll("[data-toast]")].map((t) => t.textContent)');
  await waitFor(() => left() === 0, { what: 'the pending review deleted on the host', timeoutMs: 30_000 })
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await toasts())}`); });
  await waitFor(() => js('return !document.querySelector("[data-testid=pr-review-discard]")'), { what: 'no review left to discard', timeoutMs: 30_000 });
}

describe('a pull request read and reviewed in the window', { timeout: 240_000 }, () => {
  let app;
  let gh;
  let key;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const click = async (css, what) => (await waitFor(async () => (await app.driver.findElements({ css }))[0], { what, timeoutMs: 30_000 })).click();
  const text = (css) => js('return document.querySelector(arguments[0])?.textContent ?? null', css);
  const toasts = () => js('return [...document.querySelectorAll("[data-toast]")].map((t) => t.textContent)');

  before(async () => {
    ({ gh, key, app } = await openGithubFiles({ token: TOKEN, pr: pr7({ files: 1, threads: 1, comments: 1, diff: DIFF }) }));
    await waitFor(() => js('return !!document.querySelector("[data-testid=pr-review-diff] [data-line]")'), { what: 'the diff', timeoutMs: 30_000 });
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
  });

  test('a conversation stands under the line it is on, not in a list above the diff', async () => {
    // The fake's first thread is on the new side's line 1 of src/file0.ts.
    const where = await waitFor(() => js(`
      const card = document.querySelector('[data-testid=pr-review-diff] [data-below] [data-thread="PRRT_0"]');
      if (!card) return null;
      const block = card.closest('[data-below]');
      const row = block.previousElementSibling;
      return { row: row?.dataset.kind, text: row?.textContent, above: !!document.querySelector('[data-testid=pr-threads] [data-thread="PRRT_0"]') };`),
    { what: 'the conversation under its line', timeoutMs: 30_000 });
    assert.equal(where.row, 'ctx');
    assert.match(where.text, /const a = 1;/);
    assert.equal(where.above, false);
    await viewShot(app, 'pull-detail-thread-under-line.png');
  });

  test('the file shown again is the diff read for this head: the host is not asked for it twice', async () => {
    // A diff is read by fetching the head into the clone and, where that fails, from the host's file list.
    const diffReads = () => gh.journal.filter((r) => r.path.startsWith('/o/r.git/') || r.path.startsWith('/api/v3/repos/o/r/pulls/7/files')).length;
    assert.ok(diffReads() > 0, 'the first showing read the diff');
    gh.journal = [];
    await click('[data-pr-detail-tab=overview]', 'the Overview tab');
    await waitFor(() => js('return !document.querySelector("[data-testid=pr-review-diff]")'), { what: 'the diff to go' });
    await click('[data-pr-detail-tab=files]', 'the Files tab');
    await waitFor(() => js('return !!document.querySelector("[data-testid=pr-review-diff] [data-line]")'), { what: 'the diff again', timeoutMs: 30_000 });
    assert.match(await text('[data-testid=pr-review-diff]'), /const b = 3;/);
    // A read would have started as the file view came back; none did, and nothing marks that.
    await sleep(500);
    assert.equal(diffReads(), 0, 'no second read of the diff');
  });

  test('the tree shows folders with their viewed box; ticking the folder marks its file in one request', async () => {
    await js('window.__KIVO_STORES__?.useSettings?.getState().update({ pullsFilesView: "tree" })');
    await waitFor(() => js('return !!document.querySelector("[data-pr-folder=src]")'), { what: 'the src folder', timeoutMs: 10_000 })
      .catch(async () => {
        await app.driver.findElement(By.css('select[aria-label="Show files as"]')).sendKeys('Tree');
        await waitFor(() => js('return !!document.querySelector("[data-pr-folder=src]")'), { what: 'the src folder' });
      });
    assert.equal(await text('[data-pr-viewed-progress] span'), '0 / 1 viewed');
    assert.equal(await text('[data-pr-detail-tab=files]'), 'Files 1');
    assert.deepEqual(await js(`return [document.querySelector('[aria-label="Filter files"]').placeholder,
      [...document.querySelectorAll('select[aria-label="Show files as"] option')].map((o) => o.textContent),
      document.querySelector('[data-pr-file="src/file0.ts"] input[type=checkbox]').title]`),
    ['Filter files…', ['List (grouped by folder)', 'Tree'], 'Viewed']);
    // A filter nothing matches says so; emptied, the file is back.
    const filter = await app.driver.findElement(By.css('[aria-label="Filter files"]'));
    await filter.sendKeys('zzz-nothing');
    await waitFor(async () => /No files match\./.test(await text('[data-pulls-column]') ?? ''), { what: '"No files match."' });
    await filter.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await waitFor(() => js('return !!document.querySelector("[data-pr-folder=src]")'), { what: 'the src folder again' });
    // The host's file list counts no comments; the row counts those of the file's conversation
    // (the fake's one thread holds two).
    await waitFor(async () => (await text('[data-pr-file="src/file0.ts"] [title=Comments]')) === '💬2', { what: 'the file\'s comment count', timeoutMs: 10_000 });
    gh.viewedBatches = new Map();
    await click('[data-pr-folder=src] input[type=checkbox]', 'the folder box');
    await waitFor(async () => (await text('[data-pr-viewed-progress] span')) === '1 / 1 viewed', { what: '"1 / 1 viewed"' });
    await waitFor(() => (gh.viewed.get('o/r#7') ?? new Set()).has('src/file0.ts'), { what: 'the mark on the host' });
    assert.equal(gh.viewedBatches.get('o/r#7'), 1, 'one request for the folder');
    // Viewed as a folder in the tree, it folds away.
    assert.equal(await js('return document.querySelector("[data-pr-folder=src]").getAttribute("aria-expanded")'), 'false');
    assert.equal(await text('[data-pr-mark-all]'), 'Mark all files as not viewed');
    await click('[data-pr-folder=src]', 'the folded folder');
    // A tick the host refuses goes back at once, with the host's reason.
    const box = '[data-pr-file="src/file0.ts"] input[type=checkbox]';
    gh.github.prs['o/r#7'].refuse = ['src/file0.ts'];
    await click(box, 'the file\'s box');
    const told = await waitFor(async () => (await toasts()).find((t) => t.includes('Could not update viewed state: ')),
      { what: 'the refusal notice' });
    assert.match(told, /Could not update viewed state: Path src\/file0\.ts is not part of the pull request/);
    await waitFor(() => js('return document.querySelector(arguments[0]).checked', box), { what: 'the tick undone' });
    delete gh.github.prs['o/r#7'].refuse;
    await viewShot(app, 'pull-detail-files-tree.png');
  });

  test('a push while the diff is open: "Approve" is sent for the head the user looked at and the host approves nothing', async () => {
    const pr = gh.github.prs['o/r#7'];
    const opened = pr.headSha;
    pr.headSha = 'beef000000000000000000000000000000000007';
    pr.updatedAt = '2026-03-02T10:00:00Z';
    // The window's focus asks for the pull request again, as coming back to it does.
    await js('window.dispatchEvent(new Event("focus"))');
    await waitFor(() => js('return !!document.querySelector("[data-pr-new-commits]")'), { what: 'the new-commits banner', timeoutMs: 30_000 });
    // The diff is read again for the new head while it stays on screen.
    await waitFor(() => js('return !!document.querySelector("[data-testid=pr-review-approve]:not([disabled])")'), { what: 'Approve', timeoutMs: 30_000 });
    const posted = (pr.reviewsPosted ?? []).length;
    await click('[data-testid=pr-review-approve]', 'Approve');
    const told = await waitFor(async () => (await toasts()).find((t) => /new commits since you reviewed it/.test(t)), { what: 'the refusal', timeoutMs: 30_000 })
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await toasts())}`); });
    assert.ok(told);
    // The refusal is told before anything would be sent; nothing marks that nothing was.
    await sleep(300);
    assert.equal((pr.reviewsPosted ?? []).length, posted, 'nothing approved on the host');
    // Once the user has taken the new head as seen, the same button approves it.
    await click('[data-pr-new-commits] button:last-child', 'Dismiss');
    await click('[data-testid=pr-review-approve]', 'Approve');
    await waitFor(() => (pr.reviewsPosted ?? []).length === posted + 1, { what: 'the approval on the host', timeoutMs: 30_000 });
    assert.equal(pr.reviewsPosted.at(-1).commit.oid, pr.headSha);
    assert.notEqual(pr.headSha, opened);
  });

  test('the Overview: activity, the conversation, and a comment posted from its box found once on the host', async () => {
    await click('[data-pr-detail-tab=overview]', 'the Overview tab');
    await waitFor(async () => (await js('return document.querySelectorAll("[data-pr-activity] [data-pr-event]").length')) > 0, { what: 'the activity', timeoutMs: 30_000 });
    const lines = await js('return [...document.querySelectorAll("[data-pr-activity] [data-pr-event]")].map((e) => e.textContent)');
    assert.ok(lines.some((l) => l.startsWith('hubot') && l.includes('pushed 3 commits')), JSON.stringify(lines));
    assert.ok(lines.some((l) => l.includes('requested a review from octocat')) && lines.some((l) => l.includes('requested a review from @core')), JSON.stringify(lines));
    assert.ok(lines.some((l) => l.includes('force-pushed bbbbbbb → aaaaaaa')), JSON.stringify(lines));
    await viewShot(app, 'pull-detail-activity.png');
    // The fake's comment on the pull request itself is in "Conversation"; the file's thread under "Review threads".
    await waitFor(() => js('return !!document.querySelector("[data-pr-conversation] [data-thread]")'), { what: 'the conversation', timeoutMs: 30_000 });
    assert.match(await text('[data-pr-review-threads]'), /src\/file0\.ts:1/);
    await click('[data-testid=pr-comment-box-open]', '"Comment on this pull request…"');
    const body = await app.driver.findElement(By.css('[data-testid=pr-comment-box] textarea'));
    await body.sendKeys('Thanks, merging after CI.');
    await viewShot(app, 'pull-detail-overview-comment-box.png');
    await click('[data-testid=pr-comment-box-send]', 'Comment');
    await waitFor(() => js(`return [...document.querySelectorAll('[data-pr-conversation] [data-comment-body]')].some((b) => b.textContent === 'Thanks, merging after CI.')`),
      { what: 'the comment in the conversation', timeoutMs: 30_000 });
    const onHost = (await invokeOk(app.driver, 'pr_threads', { key }))
      .flatMap((t) => t.comments).filter((c) => c.body === 'Thanks, merging after CI.');
    assert.equal(onHost.length, 1);
    assert.deepEqual(await invokeOk(app.driver, 'pr_outbox_list', { key }), []);
    await viewShot(app, 'pull-detail-overview.png');
  });

  test('a reply to a general comment follows it in the conversation: GitHub takes thread replies on review threads only', async () => {
    const card = '[data-pr-conversation] [data-thread="IC_0"]';
    // Clicked where it stands: a click by position can land after the top area slides away.
    await waitFor(() => js(`const b = document.querySelector('${card} [data-testid=pr-thread-reply]'); b?.click(); return !!b`), { what: 'Reply on the general comment' });
    const body = await waitFor(async () => (await app.driver.findElements(By.css('[data-testid=pr-reply-box] textarea')))[0], { what: 'the reply box' });
    await body.sendKeys('Agreed, see the next push.');
    await click('[data-testid=pr-reply-box] [data-testid=pr-comment-box-send]', 'the reply\'s send button');
    await waitFor(() => js(`return [...document.querySelectorAll('[data-pr-conversation] [data-comment-body]')].some((b) => b.textContent === 'Agreed, see the next push.')`),
      { what: 'the reply in the conversation', timeoutMs: 30_000 }).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await toasts())}`); });
    const onHost = (await invokeOk(app.driver, 'pr_threads', { key })).filter((t) => t.comments.some((c) => c.body === 'Agreed, see the next push.'));
    assert.equal(onHost.length, 1);
    assert.equal(onHost[0].path ?? null, null);
    assert.deepEqual((gh.github.writes ?? []).filter((w) => w.field === 'addPullRequestReviewThreadReply'), []);
    assert.deepEqual(await invokeOk(app.driver, 'pr_outbox_list', { key }), []);
  });

  test('a narrow panel: the detail alone with a file bar, tabs that take clicks, the list full width with every state chip', async () => {
    // The Overview the last test left scrolled down to its comment box has folded the header away,
    // as scrolling the content does; a user scrolls back to the top to reach the tabs.
    await js('const c = document.querySelector("[data-pr-body]")?.closest(".overflow-auto"); if (c) c.scrollTop = 0;');
    await waitFor(() => js(`const t = document.querySelector("[data-pr-detail-tab=files]"); const r = t?.getBoundingClientRect();
      return !!r && r.height > 0 && t.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));`), { what: 'the tabs in view again' });
    // The panel made narrower as a user does from the keyboard, on its edge.
    const resizer = await app.driver.findElement(By.css('[data-app-panel-resizer] [role=separator]'));
    const widthNow = () => js('return document.querySelector("[data-pulls-app]").clientWidth');
    let presses = 0;
    for (let last = Infinity, now = await widthNow(); presses < 20 && now < last; presses += 1) {
      await resizer.sendKeys(Key.ARROW_LEFT);
      [last, now] = [now, await widthNow()];
    }
    try {
      const width = await widthNow();
      assert.ok(width < 430, `the panel at its narrowest: ${width}`);
      await click('[data-pr-detail-tab=files]', 'the Files tab');
      await waitFor(() => js('return !!document.querySelector("[data-pr-file-bar]") && !document.querySelector("[data-pulls-column]")'),
        { what: 'the file bar in place of the list' });
      assert.equal(await js('return document.querySelector("[data-pr-file-bar] select").value'), 'src/file0.ts');
      // The bar steps through the files with j / k, says where it is, and marks the file viewed above.
      assert.deepEqual(await js(`const bar = document.querySelector('[data-pr-file-bar]');
        return [[...bar.querySelectorAll('button')].map((b) => [b.getAttribute('aria-label'), b.disabled]), bar.querySelector('span').textContent,
          [...bar.querySelectorAll('option')].map((o) => o.textContent)]`),
      [[['Previous file (k)', true], ['Next file (j)', true]], '1 / 1', ['✓ src/file0.ts']]);
      await viewShot(app, 'pull-detail-narrow-files.png');
      // Real clicks: WebDriver refuses one that something drawn over the tab would take.
      for (const t of ['checks', 'overview', 'commits', 'files']) {
        await app.driver.findElement(By.css(`[data-pr-detail-tab=${t}]`)).click();
        await waitFor(async () => (await js(`return document.querySelector('[data-pr-detail-tab=${t}]').getAttribute('aria-selected')`)) === 'true',
          { what: `the ${t} tab chosen` });
      }
      await click('[data-strip-tab="home"]', 'the list');
      const widths = await waitFor(() => js(`const c = document.querySelector('[data-pulls-column]');
        return c ? [c.getBoundingClientRect().width, document.querySelector('[data-pulls-app]').clientWidth] : null;`), { what: 'the list column' });
      assert.ok(widths[0] >= widths[1] - 2, `the list takes the pane: ${JSON.stringify(widths)}`);
      // The repository's list the pull request was opened from is shown again.
      await waitFor(() => js('return !!document.querySelector("[data-pulls-list]")'), { what: 'the repository\'s list' });
      const chips = await waitFor(() => js(`const list = document.querySelector('[data-pulls-list]');
        const tabs = list && [...list.querySelectorAll('[role=tablist][aria-label=State] [role=tab]')];
        if (!tabs || tabs.length !== 4) return null;
        const box = list.getBoundingClientRect();
        return tabs.map((t) => { const r = t.getBoundingClientRect(); return [t.textContent, r.width > 0 && r.left >= box.left - 0.5 && r.right <= box.right + 0.5]; });`),
      { what: 'the state chips' });
      assert.deepEqual(chips, [['Open', true], ['Closed', true], ['Merged', true], ['All', true]]);
      await viewShot(app, 'pull-detail-narrow-list.png');
      await click(`[data-pr-tab="${key}"]`, 'the pull request\'s tab');
    } finally {
      for (let i = 0; i < presses; i++) await resizer.sendKeys(Key.ARROW_RIGHT);
    }
  });

  test('"Discard review" deletes the pending review on GitHub once confirmed', async () => {
    const pr = gh.github.prs['o/r#7'];
    await discardReview(app, {
      seed: () => {
        (pr.reviewsPosted ??= []).push({ id: 'PRR_pending_discard', state: 'PENDING', body: '', submittedAt: null,
          commit: { oid: pr.headSha }, threads: [{ id: 'PRRT_pending_d0', path: 'src/file0.ts', line: 1, side: 'RIGHT', body: 'A thought kept for the review' }] });
      },
      left: () => (pr.reviewsPosted ?? []).filter((r) => r.state === 'PENDING').length,
    });
    const sent = (gh.github.writes ?? []).filter((w) => w.field === 'deletePullRequestReview');
    assert.deepEqual(sent.map((w) => w.input), [{ pullRequestReviewId: 'PRR_pending_discard' }]);
    // The mutation as sent holds to GitHub's published schema.
    assert.deepEqual(validate(buildSchema(octokitSchema.idl), parse(sent[0].query)).map(String), [], sent[0].query);
  });

  test('after a crash the review summary box shows the summary the outbox kept', async () => {
    await click('[data-pr-detail-tab=files]', 'the Files tab');
    const summary = await waitFor(async () => (await app.driver.findElements(By.css('[data-testid=pr-review-summary]')))[0], { what: 'the summary box' });
    await summary.sendKeys('Half-way through: the parser part is fine.');
    await waitFor(async () => (await invokeOk(app.driver, 'pr_outbox_list', { key })).some((e) => e.clientId === 'review-summary'),
      { what: 'the summary on disk', timeoutMs: 10_000 });
    await app.kill();
    app = await startApp({ home: app.home });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    // The pull request comes back where it was; if the stage did not keep the view, it is opened again.
    const back = await waitFor(() => js('return !!document.querySelector("[data-testid=pr-review-summary]")'), { what: 'the summary box after the restart', timeoutMs: 20_000 })
      .catch(() => false);
    if (!back) {
      await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('r').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
      await click(`[data-pr-tab="${key}"]`, 'the pull request\'s tab');
      await click('[data-pr-detail-tab=files]', 'the Files tab');
    }
    const shown = await waitFor(async () => {
      const v = await js('return document.querySelector("[data-testid=pr-review-summary]")?.value ?? null');
      return v ? v : null;
    }, { what: 'the kept summary in the box', timeoutMs: 30_000 });
    assert.equal(shown, 'Half-way through: the parser part is fine.');
  });
});

describe('a GitLab merge request commented in the window', { timeout: 180_000 }, () => {
  let app;
  let gl;
  let host;
  const key = () => `${host}/${PROJECT}#7`;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const click = async (css, what) => (await waitFor(async () => (await app.driver.findElements({ css }))[0], { what, timeoutMs: 30_000 })).click();

  before(async () => {
    gl = await startGitlab();
    host = `127.0.0.1:${gl.port}`;
    // No review in progress, so a comment can go on its own. Its activity is read from the
    // system notes among its notes (newest first, as the host lists them); its commits too.
    const by = (username, id) => ({ id, username, avatar_url: `https://gitlab.example/${username}.png` });
    const said = (id, who, body, at) => ({ id, body, author: who, system: true, created_at: at, updated_at: at });
    const notes = [
      said(204, by('alice', 42), 'requested review from @carol', '2026-03-01T10:04:00.000Z'),
      { ...said(210, by('bob', 7), 'Not an event', '2026-03-01T10:03:30.000Z'), system: false },
      said(203, by('alice', 42), 'marked this merge request as **ready**', '2026-03-01T10:03:00.000Z'),
      said(202, by('carol', 70), 'approved this merge request', '2026-03-01T10:02:00.000Z'),
      said(201, by('alice', 42), 'added 1 commit\n\n<ul><li>c0ffee00 - Teach it tabs</li></ul>', '2026-03-01T10:01:00.000Z'),
      said(200, by('alice', 42), 'changed the description', '2026-03-01T10:00:00.000Z'),
    ];
    const commitList = [
      { id: 'c0ffee0000000000000000000000000000000007', title: 'Teach it tabs', message: 'Teach it tabs\n\n Tabs are whitespace too. \n',
        author_name: 'Alice Example', authored_date: '2026-03-01T10:01:00.000Z' },
      { id: 'b0'.repeat(20), title: 'Start the parser', message: 'Start the parser', author_name: 'Bob Builder', authored_date: '2026-02-28T09:00:00.000Z' },
    ];
    gl.gitlab = { ...gitlabState(), token: TOKEN, mrs: { [`${PROJECT}!7`]: mr7({ drafts: [], notes, commitList }) } };
    app = await startApp();
    await openPullFiles(app, {
      remote: `http://${host}/${PROJECT}.git`, repo: `${host}/${PROJECT}`, key: key(), file: 'src/file0.ts',
      connect: () => invokeOk(app.driver, 'pr_account_add_token', { kind: 'gitlab', host: `http://${host}`, token: TOKEN, username: null, org: null }),
    });
    await waitFor(() => js('return !!document.querySelector("[data-testid=pr-review-diff] [data-line]")'), { what: 'the diff', timeoutMs: 30_000 });
  });

  after(async () => {
    await app?.stop();
    await gl?.close();
  });

  test('"Add single comment" puts the box under the picked line and the new thread there once sent', async () => {
    await commentOnRow(app, 'add', 'new 0');
    const boxUnder = await waitFor(() => js(`
      const box = document.querySelector('[data-testid=pr-composer]');
      const block = box?.closest('[data-below]');
      return block ? block.previousElementSibling?.textContent ?? '' : null;`), { what: 'the box under the line' });
    assert.match(boxUnder, /new 0/);
    await app.driver.findElement(By.css('[data-testid=pr-composer] [data-testid=pr-composer-body]')).sendKeys('Why three?');
    await click('[data-testid=pr-composer] [data-testid=pr-composer-secondary][data-mode=single], [data-testid=pr-composer] [data-testid=pr-composer-send][data-mode=single]',
      'the single-comment button');
    const under = await waitFor(() => js(`
      const body = [...document.querySelectorAll('[data-testid=pr-review-diff] [data-below] [data-comment-body]')].find((b) => b.textContent === 'Why three?');
      return body ? body.closest('[data-below]').previousElementSibling?.textContent ?? '' : null;`),
    { what: 'the sent comment under its line', timeoutMs: 30_000 });
    assert.match(under, /new 0/);
  });


  test('the Overview of a merge request: its conversation and the comment box', async () => {
    const mr = gl.gitlab.mrs[`${PROJECT}!7`];
    mr.drafts = mr7().drafts.filter((d) => d.id === 502);
    await click('[data-pr-detail-tab=overview]', 'the Overview tab');
    await waitFor(() => js('return !!document.querySelector("[data-pr-conversation] [data-thread]")'), { what: 'the conversation', timeoutMs: 30_000 });
    // The user's own draft on a line is listed with the review threads as pending; it is no
    // conversation on the host yet, so it offers no Reply, while the host's conversations do.
    const replies = await waitFor(() => js(`const cards = [...document.querySelectorAll('[data-pr-review-threads] [data-thread]')];
      return cards.some((c) => c.dataset.thread === 'draft:502') ? cards.map((c) => [c.dataset.thread, !!c.querySelector('[data-testid=pr-thread-reply]'), !!c.querySelector('[data-testid=pr-thread-resolve]')]) : null`),
    { what: 'the review threads' });
    assert.deepEqual(replies.find(([id]) => id === 'draft:502'), ['draft:502', false, false]);
    assert.ok(replies.some(([id, reply]) => /^[0-9a-f]{40}$/.test(id) && reply), JSON.stringify(replies));
    mr.drafts = [];
    await click('[data-testid=pr-comment-box-open]', '"Comment on this pull request…"');
    const box = await app.driver.findElement(By.css('[data-testid=pr-comment-box] textarea'));
    await box.click();
    await box.sendKeys('Ready once the pipeline is green.');
    await viewShot(app, 'pull-detail-gitlab-overview.png');
    // Under the activity the box may end below the panel's fold.
    await js('document.querySelector("[data-testid=pr-comment-box-send]").scrollIntoView({ block: "center" })');
    await click('[data-testid=pr-comment-box-send]', 'Comment');
    await waitFor(() => gl.gitlab.mrs[`${PROJECT}!7`].discussions.some((d) => d.notes?.[0]?.body === 'Ready once the pipeline is green.'),
      { what: 'the comment on the host', timeoutMs: 30_000 })
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await js('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.message)'))}`); });
    await waitFor(() => js(`return [...document.querySelectorAll('[data-pr-conversation] [data-comment-body]')].some((b) => b.textContent === 'Ready once the pipeline is green.')`),
      { what: 'the comment in the conversation', timeoutMs: 30_000 });
    assert.equal(gl.gitlab.mrs[`${PROJECT}!7`].discussions.filter((d) => d.notes?.[0]?.body === 'Ready once the pipeline is green.').length, 1);
  });

  test('the activity of a merge request is its system notes, and its commits are listed oldest first', async () => {
    await click('[data-pr-detail-tab=overview]', 'the Overview tab');
    const lines = await waitFor(async () => {
      const got = await js(`return [...document.querySelectorAll('[data-pr-activity] [data-pr-event]')]
        .map((e) => e.dataset.prEvent + ' ' + e.children[0].textContent + ': ' + e.children[1].textContent)`);
      return got.length > 0 ? got : null;
    }, { what: 'the activity', timeoutMs: 30_000 });
    assert.deepEqual(lines, [
      'system alice: changed the description',
      'commits alice: pushed 1 commit',
      'review carol: approved',
      'ready alice: marked this ready for review',
      'reviewRequested alice: requested a review from @carol',
    ]);
    await js('document.querySelector("[data-pr-activity]").scrollIntoView({ block: "center" })');
    await viewShot(app, 'pull-detail-gitlab-activity.png');
    await click('[data-pr-detail-tab=commits]', 'the Commits tab');
    const rows = await waitFor(async () => {
      const got = await js(`return [...document.querySelectorAll('[data-pr-commits] [data-pr-commit]')]
        .map((b) => [[...b.querySelectorAll('span')].slice(0, 2).map((x) => x.textContent).join(' · '), b.querySelector('span').title])`);
      return got.length > 0 ? got : null;
    }, { what: 'the commits', timeoutMs: 30_000 });
    assert.deepEqual(rows, [
      ['Start the parser · Bob Builder', 'Start the parser'],
      ['Teach it tabs · Alice Example', 'Teach it tabs\n\nTabs are whitespace too.'],
    ]);
    await viewShot(app, 'pull-detail-gitlab-commits.png');
    await click('[data-pr-detail-tab=overview]', 'the Overview tab');
  });

  test('the inbox\'s repository list names its repository, not a count, and a row\'s menu opens it in the background', async () => {
    await click('[data-strip-tab="home"]', 'the list');
    await waitFor(() => js('return !!document.querySelector("[data-pulls-mark-listed]")'), { what: 'the list\'s head' });
    assert.equal(await js('return document.querySelector("[data-pulls-open-count]")?.textContent ?? null'), null);
    assert.match(await js('return document.querySelector("[data-pulls-list] > button").textContent'), /^← Inbox · /);
    await app.driver.actions().contextClick(await app.driver.findElement(By.css(`[data-pr-row="${key()}"]`))).perform();
    // The driver's input state goes back to nothing pressed, so later typing is plain.
    await app.driver.actions().clear();
    const items = await waitFor(async () => {
      const list = await js('return [...document.querySelectorAll("[role=menuitem]")].map((m) => m.textContent)');
      return list.length ? list : null;
    }, { what: 'the row\'s menu' });
    // The merge request's repository is the open project's: it can be checked out from its row.
    for (const want of ['Open', 'Open in background', 'Open in new pane', 'Copy link', 'Copy link as Markdown', 'Copy branch name', 'Check out…'])
      assert.ok(items.some((t) => t.startsWith(want)), `"${want}" in ${JSON.stringify(items)}`);
    assert.ok(items.some((t) => /^(Mute|Unmute) notifications/.test(t)), JSON.stringify(items));
    await js('[...document.querySelectorAll("[role=menuitem]")].find((m) => m.textContent.startsWith("Open in background")).click()');
    // In the background: its tab comes; opened from the list, with no tab in front, it is the one shown.
    await waitFor(() => js('return !!document.querySelector(arguments[0])', `[data-pr-tab="${key()}"]`), { what: 'the tab opened in the background' });
    assert.equal(await js('return document.querySelector("[data-pr-tab][aria-selected=true]")?.dataset.prTab ?? null'), key(), 'the tab is in front');
    await click(`[data-pr-tab="${key()}"]`, 'the merge request\'s tab');
  });

  const rowMenuItem = async (label) => {
    await click('[data-strip-tab="home"]', 'the list');
    await app.driver.actions().contextClick(await waitFor(async () => (await app.driver.findElements(By.css(`[data-pr-row="${key()}"]`)))[0],
      { what: 'the row' })).perform();
    await app.driver.actions().clear();
    const item = await waitFor(async () => (await app.driver.findElements(By.xpath(`//*[@role="menuitem"][starts-with(., "${label}")]`)))[0],
      { what: `"${label}" in the row's menu` });
    await item.click();
  };

  test('"Open in new pane" from a row adds a Pull Requests view showing that merge request', async () => {
    const pullsViews = () => js(`return Object.values(window.__KIVO_STORES__.useStage.getState().views)
      .filter((v) => v.app === 'pulls').map((v) => v.state?.active ?? null)`);
    const before = (await pullsViews()).length;
    await rowMenuItem('Open in new pane');
    const views = await waitFor(async () => {
      const v = await pullsViews();
      return v.length === before + 1 ? v : null;
    }, { what: 'a second Pull Requests view' });
    assert.equal(views.at(-1), key());
    await waitFor(() => js('return document.querySelectorAll(`[data-pr-detail="${arguments[0]}"]`).length', key()).then((n) => n >= 1),
      { what: 'the merge request in the new view' });
    await js(`const st = window.__KIVO_STORES__.useStage.getState();
      const ids = Object.entries(st.views).filter(([, v]) => v.app === 'pulls').map(([id]) => id);
      st.closeView(ids.at(-1));`);
  });

  test('"Check out…" from a row opens the merge request with its checkout sheet', async () => {
    await rowMenuItem('Check out…');
    await waitFor(() => js('return !!document.querySelector("[data-checkout-sheet]")'), { what: 'the checkout sheet', timeoutMs: 30_000 });
    assert.equal(await js('return document.querySelector("[data-pr-detail]")?.getAttribute("data-pr-detail")'), key());
    await viewShot(app, 'pull-detail-row-checkout.png');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  });

  test('"Discard review" deletes the pending comments on the host once confirmed', async () => {
    const mr = gl.gitlab.mrs[`${PROJECT}!7`];
    await discardReview(app, {
      seed: () => { mr.drafts = [{ id: 650, note: 'A thought kept for the review', discussion_id: null, position: null }]; },
      left: () => mr.drafts.length,
    });
  });

  test('in project mode with nothing open the detail pane says how one opens', async () => {
    await click('[data-strip-tab="home"]', 'the list');
    // Back from the repository's list to the inbox, where the modes are.
    await (await waitFor(async () => (await app.driver.findElements(By.xpath('//*[@data-pulls-list]/button[starts-with(., "← Inbox")]')))[0],
      { what: 'the way back to the inbox' })).click();
    await click('[data-pulls-mode="project"]', 'the project mode');
    // The panel made wide enough for the list and the pane beside it; narrower, the list stands alone.
    const resizer = await app.driver.findElement(By.css('[data-app-panel-resizer] [role=separator]'));
    const widthNow = () => js('return document.querySelector("[data-pulls-app]").clientWidth');
    let presses = 0;
    for (; presses < 40 && (await widthNow()) < 620; presses += 1) await resizer.sendKeys(Key.ARROW_RIGHT);
    try {
      const said = await waitFor(() => js('return document.querySelector("[data-pulls-placeholder]")?.textContent ?? null'), { what: 'the placeholder' });
      assert.equal(said, 'Pick a pull request on the left — the current branch’s opens here by itself.');
      await viewShot(app, 'pull-detail-project-placeholder.png');
    } finally {
      for (let i = 0; i < presses; i++) await resizer.sendKeys(Key.ARROW_LEFT);
    }
  });
});

// Drafts kept from an older head of a pull request, in the real window against the GitHub
// fake: one whose line moved after a push is carried to the same line of the new head (on disk
// too) with a note; one whose line is gone, one on a file that left the pull request and a
// reply to a conversation that is gone are offered as outdated drafts, which can be posted on
// the whole pull request (once) or discarded.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { pr7 } from '../fakes/github.mjs';
import { clickWhenReady, invokeOk, viewShot, waitFor } from './lib/harness.mjs';
import { openGithubFiles } from './lib/review.mjs';

const TOKEN = 'ghp-e2e-review-drafts-0123456789';
// The new head: a line pushed in above the commented one.
const DIFF = 'diff --git a/src/file0.ts b/src/file0.ts\n--- a/src/file0.ts\n+++ b/src/file0.ts\n'
  + '@@ -1,3 +1,4 @@\n const a = 1;\n+const inserted = 0;\n-const b = 2;\n+const b = 3;\n const c = 4;\n';
const OLD_HEAD = 'a'.repeat(40);
const pos = (side, line, type, text) => ({ side, line, old: line, new: line, type, text });

describe('drafts from an older head', { timeout: 150_000 }, () => {
  let app;
  let gh;
  let host;
  const key = () => `${host}/o/r#7`;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const text = (css) => js('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);
  const click = (css, what) => clickWhenReady(app.driver, css, what);
  const outbox = async () => invokeOk(app.driver, 'pr_outbox_list', { key: key() });
  const card = (id) => `[data-testid=pr-outdated-draft][data-client-id="${id}"]`;
  const shot = (name) => viewShot(app, name);

  before(async () => {
    // Written while the pull request was at its older head.
    const save = async (opened, k) => {
      const drafts = [
        { clientId: 'moved-000001', anchor: { path: 'src/file0.ts', end: pos('right', 3, 'ctx', 'const c = 4;') }, body: 'Why four?' },
        { clientId: 'lost-0000001', anchor: { path: 'src/file0.ts', end: pos('right', 2, 'add', 'const b = 9;') }, body: 'Nine is odd' },
        { clientId: 'gonefile-001', anchor: { path: 'src/removed.ts', file: true }, body: 'Keep this file' },
        { clientId: 'gonereply-01', anchor: null, inReplyTo: 'PRRT_gone', body: 'Agreed' },
      ];
      for (const d of drafts) {
        await invokeOk(opened.driver, 'pr_draft_save', { key: k, entry: { inReplyTo: null, mode: 'single', headSha: OLD_HEAD, ...d } });
      }
    };
    ({ gh, host, app } = await openGithubFiles({ token: TOKEN, pr: pr7({ files: 1, threads: 0, comments: 0, diff: DIFF }), beforeOpen: save }));
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
  });

  test('a draft whose line moved goes with it, on screen and on disk', async () => {
    const moved = await waitFor(async () => (await outbox()).find((e) => e.clientId === 'moved-000001' && e.headSha !== OLD_HEAD),
      { what: 'the carried draft on disk', timeoutMs: 20_000 });
    assert.equal(moved.headSha, 'c0ffee0000000000000000000000000000000007');
    assert.deepEqual([moved.anchor.end.line, moved.anchor.end.text, moved.state], [4, 'const c = 4;', 'draft']);
    await waitFor(() => text('[data-testid=pr-kept-draft][data-client-id="moved-000001"] [data-testid=pr-draft-moved]'), { what: 'the note' });
    assert.equal(await text('[data-testid=pr-kept-draft][data-client-id="moved-000001"] [data-testid=pr-draft-moved]'), 'Moved after a push (was line 3).');
    // Its line carries the draft's mark in the gutter.
    assert.match(await text('[data-testid=pr-diff-marks]'), /#3b82f6/);
  });

  test('the others are outdated: counted in the banner, each with its place', async () => {
    await waitFor(() => text('[data-testid=pr-older-drafts]'), { what: 'the banner', timeoutMs: 20_000 });
    assert.equal(await text('[data-testid=pr-older-drafts]'), '3 drafts from an older version of this pull request.');
    assert.equal(await text('[data-testid=pr-outdated] summary'), 'Outdated (1)');
    assert.equal(await text(`[data-testid=pr-outdated] ${card('lost-0000001')} [data-testid=pr-outdated-draft-text]`),
      'Outdated draft (was on src/file0.ts:2): the line changed after a push.');
    assert.match(await text('[data-testid=pr-gone-drafts]'), /^Drafts on files no longer in this pull request \(2\)/);
    assert.equal(await text(`${card('gonefile-001')} [data-testid=pr-outdated-draft-text]`), 'Outdated draft (was on src/removed.ts): the line changed after a push.');
    assert.equal(await text(`${card('gonereply-01')} [data-testid=pr-outdated-draft-text]`), 'Outdated draft (was on a thread that no longer exists): the line changed after a push.');
    await shot('review-outdated-drafts.png');
  });

  test('the top area of every tab counts them and offers the drafts whose place is gone', async () => {
    const top = (css) => text(`[data-pr-top] ${css}`);
    for (const tab of ['overview', 'commits', 'checks']) {
      await click(`[data-pr-detail-tab=${tab}]`, `the ${tab} tab`);
      // The line draft whose line is gone counts too: its file's diff is read for it.
      await waitFor(async () => (await top('[data-testid=pr-older-drafts]')) === '3 drafts from an older version of this pull request.',
        { what: `the count on the ${tab} tab`, timeoutMs: 20_000 });
      assert.match(await top('[data-testid=pr-gone-drafts]'), /^Drafts on files no longer in this pull request \(2\)/);
      assert.deepEqual(await js(`return [...document.querySelectorAll('[data-pr-top] [data-testid=pr-gone-drafts] [data-testid=pr-outdated-draft]')]
        .map((c) => [c.dataset.clientId, c.querySelector('[data-testid=pr-outdated-draft-text]').textContent,
          [...c.querySelectorAll('button')].map((b) => b.textContent).join('|')])`), [
        ['gonefile-001', 'Outdated draft (was on src/removed.ts): the line changed after a push.', 'Copy text|Post as PR comment|Discard'],
        ['gonereply-01', 'Outdated draft (was on a thread that no longer exists): the line changed after a push.', 'Copy text|Post as PR comment|Discard'],
      ]);
      if (tab === 'overview') await shot('review-gone-drafts-overview.png');
    }
    await click('[data-pr-detail-tab=files]', 'the Files tab');
    await waitFor(() => text('[data-testid=pr-outdated] summary'), { what: 'the review panel again', timeoutMs: 20_000 });
  });

  test('"Post as PR comment" posts it once on the whole pull request; "Discard" drops it', async () => {
    gh.journal = [];
    await click(`${card('lost-0000001')} [data-testid=pr-outdated-post]`, 'Post as PR comment');
    await waitFor(async () => !(await outbox()).some((e) => e.clientId === 'lost-0000001'), { what: 'the posted draft gone from disk', timeoutMs: 20_000 });
    const posted = gh.github.prs['o/r#7'].posted ?? [];
    assert.deepEqual(posted.map((c) => c.body), ['Nine is odd']);
    await click(`${card('gonefile-001')} [data-testid=pr-outdated-discard]`, 'Discard');
    await waitFor(async () => !(await outbox()).some((e) => e.clientId === 'gonefile-001'), { what: 'the discarded draft gone from disk' });
    await waitFor(async () => (await text('[data-testid=pr-older-drafts]')) === '1 draft from an older version of this pull request.', { what: 'the banner counting one' });
    assert.equal(await js(`return document.querySelectorAll('${card('lost-0000001')}, ${card('gonefile-001')}').length`), 0);
    assert.deepEqual((await outbox()).map((e) => e.clientId).sort(), ['gonereply-01', 'moved-000001']);
    await shot('review-outdated-after.png');
  });

  test('the Overview\'s top area posts a gone draft on the pull request', async () => {
    await click('[data-pr-detail-tab=overview]', 'the Overview tab');
    const card1 = `[data-pr-top] ${card('gonereply-01')}`;
    await click(`${card1} [data-testid=pr-outdated-post]`, 'Post as PR comment');
    await waitFor(async () => !(await outbox()).some((e) => e.clientId === 'gonereply-01'), { what: 'the posted draft gone from disk', timeoutMs: 20_000 });
    assert.deepEqual((gh.github.prs['o/r#7'].posted ?? []).map((c) => c.body), ['Nine is odd', 'Agreed']);
    await waitFor(() => js('return !document.querySelector("[data-pr-top] [data-testid=pr-gone-drafts], [data-pr-top] [data-testid=pr-older-drafts]")'),
      { what: 'the top area without the gone drafts' });
  });
});

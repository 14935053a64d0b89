// Picking lines to comment on with the diff's gutter in the real window, against the GitHub
// fake (a host with ranges): the plus shows on the line under the pointer, a press dragged
// over the lines picks a range that stops at the hunk's end and opens the comment box on it,
// a shift-press extends the pick, and the picked lines are outlined.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { pr7 } from '../fakes/github.mjs';
import { clickWhenReady, invokeOk, viewShot, waitFor } from './lib/harness.mjs';
import { openGithubFiles } from './lib/review.mjs';

const TOKEN = 'ghp-e2e-review-gutter-0123456789';
const DIFF = 'diff --git a/src/file0.ts b/src/file0.ts\n--- a/src/file0.ts\n+++ b/src/file0.ts\n'
  + '@@ -1,4 +1,4 @@\n const a = 1;\n-const b = 2;\n+const b = 3;\n const c = 4;\n const d = 5;\n'
  + '@@ -20,2 +20,2 @@\n const x = 1;\n-const y = 2;\n+const y = 3;\n';

describe('the comment gutter picks lines', { timeout: 150_000 }, () => {
  let app;
  let gh;
  let host;
  const key = () => `${host}/o/r#7`;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const click = (css, what) => clickWhenReady(app.driver, css, what);
  const rowXpath = (kind, text) => `//*[@data-testid="pr-review-diff"]//*[@data-line][@data-kind="${kind}"][contains(., "${text}")]`;
  const row = (kind, text) => waitFor(async () => (await app.driver.findElements(By.xpath(rowXpath(kind, text))))[0], { what: `the row ${text}` });
  const plus = async (kind, text) => (await row(kind, text)).findElement(By.css('[data-comment-plus]'));
  // The texts of the outlined rows, in order.
  const picked = () => js('return [...document.querySelectorAll("[data-testid=pr-review-diff] [data-picked]")].map((r) => r.querySelector("[data-text]").textContent)');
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

  test('the plus shows on the line under the pointer, named for its line', async () => {
    await app.driver.actions().move({ origin: await row('ctx', 'const c = 4;') }).perform();
    const seen = await waitFor(async () => {
      const s = await js(`return [...document.querySelectorAll('[data-testid=pr-review-diff] [data-comment-plus]')]
        .map((b) => [b.closest('[data-line]').querySelector('[data-text]').textContent, getComputedStyle(b).opacity, b.getAttribute('aria-label'), b.title])`);
      return s.find(([text, opacity]) => text === 'const c = 4;' && opacity === '1') ? s : null;
    }, { what: 'the plus on the hovered line' });
    const byText = Object.fromEntries(seen.map(([text, ...rest]) => [text, rest]));
    assert.deepEqual(byText['const c = 4;'], ['1', 'Comment on line 3', 'Comment (drag for a range, Shift-click to extend)']);
    assert.equal(byText['const a = 1;'][0], '0', 'other lines keep theirs hidden');
    assert.equal(byText['const b = 2;'][1], 'Comment on line 2', 'a removed line is named by its old number');
    assert.equal(await js('return document.querySelectorAll("[data-testid=pr-review-diff] [data-kind=hunk] [data-comment-plus]").length'), 0);
  });

  test('a drag picks a range that stops at the end of its hunk and opens the comment box on it', async () => {
    await app.driver.actions().move({ origin: await row('ctx', 'const a = 1;') }).perform();
    // The button stays held from one action to the next; each step waits for the page to draw the
    // outline, since a busy page takes the pointer's moves later than the driver sends them.
    const lastPicked = async () => (await picked()).at(-1) ?? null;
    const held = (text, what) => waitFor(async () => (await lastPicked()) === text, { what })
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await picked())}`); });
    // The press goes where the pointer rests, so the pointer is first seen resting on the plus: the
    // rows can still move down a little after the diff shows (seen under load), and a press at a
    // place worked out before that lands on the row above.
    await waitFor(async () => {
      await app.driver.actions().move({ origin: await plus('ctx', 'const a = 1;') }).perform();
      return js(`const b = document.querySelector('[data-testid=pr-review-diff] [data-comment-plus]:hover');
        return b?.closest('[data-line]').querySelector('[data-text]').textContent === 'const a = 1;' && getComputedStyle(b).opacity === '1';`);
    }, { what: 'the pointer resting on the plus' });
    await app.driver.actions().press().perform();
    await held('const a = 1;', 'the pressed line outlined');
    // The outline follows the pointer while the button is held.
    await app.driver.actions().move({ origin: await row('ctx', 'const c = 4;'), duration: 150 }).perform();
    await held('const c = 4;', 'the outline down to the pointer');
    // Past the hunk heading it stops at the hunk's last line.
    await app.driver.actions().move({ origin: await row('ctx', 'const x = 1;'), duration: 150 }).perform();
    await held('const d = 5;', 'the outline stopped at the end of the hunk');
    await app.driver.actions().release().perform();
    // Let go, the range is the pick.
    await waitFor(() => js('return document.querySelector("[data-testid=pr-selection]")?.textContent === "Lines 1–4 selected · press c to comment"'), { what: 'the pick named' });
    assert.deepEqual(await picked(), ['const a = 1;', 'const b = 2;', 'const b = 3;', 'const c = 4;', 'const d = 5;']);
    await waitFor(() => js('return document.activeElement?.dataset.testid === "pr-composer-body"'), { what: 'the comment box, focused' });
    await shot('review-gutter-range.png');
  });

  test('a shift-press extends the pick; the open comment goes with it', async () => {
    await app.driver.actions().move({ origin: await row('add', 'const b = 3;') }).perform();
    await app.driver.actions().keyDown(Key.SHIFT).move({ origin: await plus('add', 'const b = 3;') }).press().release().keyUp(Key.SHIFT).perform();
    await waitFor(async () => JSON.stringify(await picked()) === JSON.stringify(['const a = 1;', 'const b = 2;', 'const b = 3;']), { what: 'the shorter pick' }).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await picked())}`); });
    await app.driver.findElement(By.css('[data-testid=pr-composer] [data-testid=pr-composer-body]')).sendKeys('These two');
    const kept = await waitFor(async () => (await outbox()).find((e) => e.body === 'These two'), { what: 'the draft on disk', timeoutMs: 10_000 });
    assert.deepEqual([kept.anchor.start.line, kept.anchor.start.side, kept.anchor.end.line, kept.anchor.end.side], [1, 'right', 2, 'right']);
    assert.equal(kept.anchor.end.text, 'const b = 3;');
    // A click on another line only moves the pick; the comment box stays on its lines.
    await (await row('ctx', 'const x = 1;')).click();
    assert.deepEqual(await picked(), ['const x = 1;']);
    await shot('review-gutter-extended.png');
    await click('[data-testid=pr-composer] [data-testid=pr-composer-cancel]', 'Cancel');
    await waitFor(async () => (await outbox()).length === 0, { what: 'the dropped draft gone from disk' });
  });

  test('with nothing pending, the review box leads with Approve, which approves in one click', async () => {
    const approve = '[data-testid=pr-review-approve]';
    assert.deepEqual(await js(`const b = document.querySelector('${approve}'); return [b.dataset.oneClick, b.disabled, b.title]`),
      ['true', false, 'Approve now: no comments are waiting']);
    // A summary makes it a review like any other.
    await app.driver.findElement(By.css('[data-testid=pr-review-summary]')).sendKeys('x');
    await waitFor(() => js(`return document.querySelector('${approve}').dataset.oneClick === undefined`), { what: 'Approve as one verdict among others' });
    await app.driver.findElement(By.css('[data-testid=pr-review-summary]')).sendKeys(Key.BACK_SPACE);
    await waitFor(() => js(`return document.querySelector('${approve}').dataset.oneClick === 'true'`), { what: 'Approve leading again' });
    await shot('review-one-click.png');
    await click(approve, 'Approve');
    const reviews = () => gh.github.prs['o/r#7'].reviewsPosted ?? [];
    await waitFor(() => reviews().length > 0, { what: 'the review on the host', timeoutMs: 20_000 });
    assert.deepEqual(reviews().map((r) => [r.state, r.body]), [['APPROVED', '']]);
  });
});

// A short, narrow pull-requests view in the real window keeps room for the diff: with a
// comment box open under its line, the banners and summary take at most half of the review
// area and scroll there, the box stays in sight in the diff, and reading down the diff slides
// the pull request's bar, banners and tab row away until the user scrolls back up; the room they
// leave, which pulls the view back to its start, does not bring them back.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';

import { pr7 } from '../fakes/github.mjs';
import { viewShot, waitFor } from './lib/harness.mjs';
import { frames, painted } from './lib/paint.mjs';
import { openGithubFiles } from './lib/review.mjs';

const TOKEN = 'ghp-e2e-review-narrow-0123456789';
const LINES = 150;
const DIFF = 'diff --git a/src/file0.ts b/src/file0.ts\n--- a/src/file0.ts\n+++ b/src/file0.ts\n'
  + `@@ -0,0 +1,${LINES} @@\n${Array.from({ length: LINES }, (_, i) => `+export const v${i + 1} = ${i + 1};\n`).join('')}`;

describe('a short pane keeps room for the diff', { timeout: 150_000 }, () => {
  let app;
  let gh;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  // Heights of the parts of the detail, and whether its top area is shown.
  const sizes = () => js(`const h = (s) => document.querySelector('[data-pr-detail] ' + s)?.getBoundingClientRect().height ?? 0;
    return {
      detail: document.querySelector('[data-pr-detail]').getBoundingClientRect().height,
      width: document.querySelector('[data-pr-detail]').getBoundingClientRect().width,
      area: h('[data-testid=pr-review-area]'),
      panels: h('[data-testid=pr-review-panels]'),
      panelsScroll: document.querySelector('[data-testid=pr-review-panels]').scrollHeight,
      diff: h('[data-testid=diff-view]'),
      top: h('[data-pr-top]'),
      state: document.querySelector('[data-pr-top]').dataset.prTop,
    };`);
  const DIFF_VIEW = '[data-testid=diff-view]';
  // The view around the diff, which scrolls while the diff keeps its least height.
  const AROUND = '[data-pr-top] + *';
  // Moves a scroller (the diff's by default) to `to` in steps, as a reader's wheel turns do.
  const scrollDiff = async (to, step = 20, css = DIFF_VIEW) => {
    let at = await js('return document.querySelector(arguments[0]).scrollTop', css);
    while (at !== to) {
      at = at < to ? Math.min(to, at + step) : Math.max(to, at - step);
      await js('document.querySelector(arguments[0]).scrollTop = arguments[1]', css, at);
      // The scroller tells of each move at the next frame; the next step comes after that.
      await frames(app.driver);
    }
  };

  before(async () => {
    ({ gh, app } = await openGithubFiles({ token: TOKEN, pr: pr7({ files: 1, threads: 15, diff: DIFF }) }));
    await waitFor(() => js('return document.querySelectorAll("[data-testid=pr-review-diff] [data-line][data-kind=add]").length > 0'), { what: 'the diff' });
    await waitFor(() => js('return document.querySelectorAll("[data-pr-detail] [data-thread]").length >= 3'), { what: 'the conversations' });
    // A small window: the pull requests' panel is as short as the window.
    await app.driver.manage().window().setRect({ width: 1000, height: 520 });
    await waitFor(async () => ((await sizes()).detail < 480 ? true : null), { what: 'the shorter view' });
    await viewShot(app, 'review-narrow-start.png');
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
  });

  test('with a comment box open, the panels take at most half and the diff the rest', async () => {
    const row = await app.driver.findElement(By.xpath('//*[@data-testid="pr-review-diff"]//*[@data-line][@data-kind="add"][contains(., "v2 =")]'));
    await row.click();
    await app.driver.actions().sendKeys('c').perform();
    const box = await waitFor(async () => (await app.driver.findElements({ css: '[data-testid=pr-composer-body]' }))[0], { what: 'the comment box' });
    await box.sendKeys('This name could say more.');
    const s = await sizes();
    assert.ok(s.width < 500 && s.detail < 480, `a narrow, short view: ${JSON.stringify(s)}`);
    assert.ok(s.panels <= s.area / 2 + 1, `the panels take at most half: ${JSON.stringify(s)}`);
    assert.ok(s.diff >= 159, `the diff keeps a usable height: ${JSON.stringify(s)}`);
    // The box being typed into stands under its line, in sight inside the diff.
    const seen = await js(`const p = document.querySelector('[data-testid=diff-view]').getBoundingClientRect();
      const b = document.querySelector('[data-testid=pr-composer-body]').getBoundingClientRect();
      return b.top >= p.top - 1 && b.top < p.bottom;`);
    assert.equal(seen, true);
    await viewShot(app, 'review-narrow-composer.png');
  });

  test('reading down the diff slides the top area away; scrolling back up brings it back', async () => {
    // From the top of the view: the top area is shown there.
    await js('document.querySelector("[data-pr-detail] [data-testid=diff-view]").scrollTop = 0');
    await js('document.querySelector("[data-pr-top]").nextElementSibling.scrollTop = 0');
    const before = await waitFor(async () => {
      const s = await sizes();
      return s.state === 'shown' && s.top > 50 ? s : null;
    }, { what: 'the top area at the top of the view' });
    await scrollDiff(160);
    const hidden = await waitFor(async () => {
      const s = await sizes();
      return s.state === 'hidden' && s.top < 1 ? s : null;
    }, { what: 'the top area slid away' });
    assert.ok(hidden.area >= before.area + before.top - 1, `the review area took its room: ${JSON.stringify([before, hidden])}`);
    assert.ok(hidden.diff >= hidden.area / 2 - 1 && hidden.diff > before.diff, `and the diff its half of it: ${JSON.stringify(hidden)}`);
    await viewShot(app, 'review-narrow-scrolled.png');
    // A small turn back up is not enough; 24 px are. The turn comes right after the slide, as a
    // reader's may: it is read as it comes, with no pause of the view's own to wait out.
    await scrollDiff(150, 10);
    assert.equal((await sizes()).state, 'hidden');
    await scrollDiff(120, 10);
    const shown = await waitFor(async () => {
      const s = await sizes();
      return s.state === 'shown' && s.top > 50 ? s : null;
    }, { what: 'the top area back' });
    assert.ok(shown.area < hidden.area);
  });

  test('the room the top area leaves does not bring it back', async () => {
    // Reading down the view around the diff to its end slides the top area away; the view then
    // has the room to show all it holds, and the browser pulls it back to its start: the reader
    // did not turn back up, so the top area stays away.
    await waitFor(async () => ((await sizes()).state === 'shown' ? true : null), { what: 'the top area shown' });
    await painted(app.driver, { what: 'the top area in its place' });
    const end = await js('const c = document.querySelector(arguments[0]); return c.scrollHeight - c.clientHeight', AROUND);
    assert.ok(end > 80, `the view around the diff scrolls: ${end}`);
    await scrollDiff(end, 20, AROUND);
    await waitFor(async () => {
      const s = await sizes();
      return s.state === 'hidden' && s.top < 1 ? s : null;
    }, { what: 'the top area slid away' });
    await painted(app.driver, { what: 'the slide' });
    const after = await js('const c = document.querySelector(arguments[0]); return [c.scrollTop, c.scrollHeight - c.clientHeight]', AROUND);
    assert.ok(after[0] < end, `the view was pulled back: ${JSON.stringify([end, after])}`);
    assert.equal((await sizes()).state, 'hidden', `the top area stays away: ${JSON.stringify([end, after])}`);
    // A turn back up in the diff still brings it back.
    const at = await js('return document.querySelector(arguments[0]).scrollTop', DIFF_VIEW);
    await scrollDiff(at - 30, 10);
    await waitFor(async () => ((await sizes()).state === 'shown' ? true : null), { what: 'the top area back' });
  });
});

// The review diff holds still once it shows: nothing above it (the pull request's bar, its
// banners, the review box, the file's heading) grows after the diff's rows are first drawn, so a
// line a user aims at as the diff appears is the line the click lands on. The page itself
// records where the first row is on every frame, from the frame that first draws it to a second
// later.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { pr7 } from '../fakes/github.mjs';
import { waitFor } from './lib/harness.mjs';
import { openGithubFiles } from './lib/review.mjs';

const TOKEN = 'ghp-e2e-review-stable-0123456789';
const DIFF = 'diff --git a/src/file0.ts b/src/file0.ts\n--- a/src/file0.ts\n+++ b/src/file0.ts\n'
  + '@@ -1,4 +1,4 @@\n const a = 1;\n-const b = 2;\n+const b = 3;\n const c = 4;\n const d = 5;\n';

// Installed in the page before the pull request is opened. From the first frame that shows a line
// of the diff, each frame for 1.2 s records that line's top. What stands before it (the elements
// before each of its ancestors: tag, test id, classes, top and height) is kept from the first and
// the last frame, so that a failure names what moved it.
const RECORDER = `
  const rec = window.__diffFrames = { tops: [], first: null, last: null, barOverflows: null, done: false };
  const name = (e) => e.tagName.toLowerCase() + (e.dataset.testid ? '#' + e.dataset.testid : '')
    + (typeof e.className === 'string' && e.className ? '.' + e.className.split(' ').slice(0, 4).join('.') : '');
  const before = (row) => {
    const out = [];
    for (let e = row; e && e !== document.body; e = e.parentElement) {
      for (let s = e.previousElementSibling; s; s = s.previousElementSibling) {
        const r = s.getBoundingClientRect();
        out.push([name(s), Math.round(r.top), Math.round(r.height), (s.textContent ?? '').slice(0, 30)]);
      }
    }
    return out;
  };
  let start = 0;
  const frame = (t) => {
    const row = document.querySelector('[data-testid=pr-review-diff] [data-line]');
    if (row) {
      if (!start) {
        start = t;
        rec.first = before(row);
        const bar = document.querySelector('[data-pr-actions]');
        rec.barOverflows = !!bar && !!bar.querySelector('[data-pr-actions-more]');
      }
      rec.tops.push([Math.round(t - start), row.getBoundingClientRect().top]);
      if (t - start > 1200) { rec.last = before(row); rec.done = true; return; }
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
`;

describe('the review diff holds still once shown', { timeout: 120_000 }, () => {
  let app;
  let gh;

  before(async () => {
    ({ gh, app } = await openGithubFiles({ token: TOKEN, pr: pr7({ files: 1, threads: 0, diff: DIFF }),
      beforeOpen: (a) => a.driver.executeScript(RECORDER) }));
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
  });

  test('the first row stays where its first frame drew it', async () => {
    const rec = await waitFor(() => app.driver.executeScript('return window.__diffFrames?.done ? window.__diffFrames : null'),
      { what: 'a second of frames after the diff showed' });
    const [[, first]] = rec.tops;
    const moved = rec.tops.filter(([, top]) => Math.abs(top - first) > 0.5);
    const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
    const was = rec.first.filter((e) => !rec.last.some((f) => same(e, f)));
    const now = rec.last.filter((e) => !rec.first.some((f) => same(e, f)));
    assert.deepEqual(moved, [], `the first row, drawn at ${first}, moved ([ms, top]); before it, first ${JSON.stringify(was)}, then ${JSON.stringify(now)}`);
    assert.ok(rec.tops.length >= 3, `frames seen: ${JSON.stringify(rec.tops)}`);
    // The pane is narrow enough that not all of the bar's actions fit: some went to its menu,
    // the case whose row used to change height a layout late.
    assert.equal(rec.barOverflows, true, 'the actions do not all fit their row');
  });
});

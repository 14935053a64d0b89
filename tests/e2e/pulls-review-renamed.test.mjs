// A comment on a line of a renamed file, picked in the real window against the GitHub fake:
// the draft kept on disk names the file by its new name and by the name it had before, as the
// hosts that place a comment by the old side's file (GitLab, Bitbucket Data Center) need.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';

import { pr7 } from '../fakes/github.mjs';
import { invokeOk, viewShot, waitFor } from './lib/harness.mjs';
import { openGithubFiles } from './lib/review.mjs';

const TOKEN = 'ghp-e2e-review-renamed-0123456789';
const DIFF = 'diff --git a/src/old0.ts b/src/file0.ts\nsimilarity index 75%\nrename from src/old0.ts\nrename to src/file0.ts\n'
  + '--- a/src/old0.ts\n+++ b/src/file0.ts\n@@ -1,3 +1,3 @@\n const a = 1;\n-const b = 2;\n+const b = 3;\n const c = 4;\n'
  // A second file only moved: no line of it changed.
  + 'diff --git a/src/old1.ts b/src/file1.ts\nsimilarity index 100%\nrename from src/old1.ts\nrename to src/file1.ts\n';

describe('a comment on a renamed file', { timeout: 150_000 }, () => {
  let app;
  let gh;
  let host;
  const key = () => `${host}/o/r#7`;
  const rowXpath = (kind, text) => `//*[@data-testid="pr-review-diff"]//*[@data-line][@data-kind="${kind}"][contains(., "${text}")]`;
  const row = (kind, text) => waitFor(async () => (await app.driver.findElements(By.xpath(rowXpath(kind, text))))[0], { what: `the row ${text}` });

  before(async () => {
    ({ gh, host, app } = await openGithubFiles({ token: TOKEN, pr: pr7({ files: 2, threads: 0, diff: DIFF }) }));
    await row('add', 'const b = 3;');
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
  });

  test('names the file by both its names', async () => {
    await (await row('add', 'const b = 3;')).click();
    await app.driver.actions().sendKeys('c').perform();
    const body = await waitFor(async () => (await app.driver.findElements({ css: '[data-testid=pr-composer] [data-testid=pr-composer-body]' }))[0],
      { what: 'the comment box' });
    await body.sendKeys('Renamed well');
    const kept = await waitFor(async () => (await invokeOk(app.driver, 'pr_outbox_list', { key: key() })).find((e) => e.body === 'Renamed well'),
      { what: 'the draft on disk', timeoutMs: 10_000 });
    assert.deepEqual([kept.anchor.path, kept.anchor.oldPath, kept.anchor.end.line, kept.anchor.end.side], ['src/file0.ts', 'src/old0.ts', 2, 'right']);
    await viewShot(app, 'review-renamed-draft.png');
  });

  test('a file that was only moved says it has no textual changes', async () => {
    await (await waitFor(async () => (await app.driver.findElements({ css: '[data-pr-file="src/file1.ts"] button' }))[0], { what: 'the moved file' })).click();
    await waitFor(() => app.driver.executeScript('return document.body.innerText.includes("No textual changes (binary or rename only).")'),
      { what: '"No textual changes (binary or rename only)."' });
    await viewShot(app, 'review-renamed-only.png');
  });
});

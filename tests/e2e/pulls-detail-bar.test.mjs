// A GitHub pull request's Files tab in the real window against the GitHub fake: the unchanged
// lines between hunks put back from the file at the head, the bar's checks dot that opens the
// Checks tab, the "Conflicts" mark, the details row shown on tabs other than the Overview, and a
// pull request's address clicked in the window opening in Pull Requests.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { pr7 } from '../fakes/github.mjs';
import { invokeOk, viewShot, waitFor } from './lib/harness.mjs';
import { openPullRequest, runPrAction } from './lib/pulls.mjs';
import { openGithubFiles } from './lib/review.mjs';

const TOKEN = 'ghp-e2e-pull-detail-bar-0123456789';
const FILE = Array.from({ length: 30 }, (_, i) => `const v${i + 1} = ${i + 1};`);
const NEW = [...FILE];
NEW[10] = 'const v11 = 1100;';
NEW[24] = 'const v25 = 2500;';
// Two hunks: lines 1–8 hide before the first, 14–21 between them, 29–30 after the last.
const DIFF = 'diff --git a/src/file0.ts b/src/file0.ts\n--- a/src/file0.ts\n+++ b/src/file0.ts\n'
  + `@@ -9,5 +9,5 @@\n ${FILE[8]}\n ${FILE[9]}\n-${FILE[10]}\n+${NEW[10]}\n ${FILE[11]}\n ${FILE[12]}\n`
  + `@@ -22,7 +22,7 @@\n ${FILE[21]}\n ${FILE[22]}\n ${FILE[23]}\n-${FILE[24]}\n+${NEW[24]}\n ${FILE[25]}\n ${FILE[26]}\n ${FILE[27]}\n`
  // An image added beside it: git names it, and has no lines to show.
  + 'diff --git a/assets/logo.png b/assets/logo.png\nnew file mode 100644\nindex 0000000..5b1d0a1\n'
  + 'Binary files /dev/null and b/assets/logo.png differ\n';

describe('the bar and the diff of a pull request', { timeout: 240_000 }, () => {
  let app;
  let gh;
  let js;
  let click;
  const reads = [];

  before(async () => {
    const pr = pr7({ files: 2, filePath: (i) => (i === 0 ? 'src/file0.ts' : 'assets/logo.png'), threads: 0, comments: 0, diff: DIFF,
      detailRollup: 'FAILURE', mergeable: 'CONFLICTING' });
    ({ gh, app, js, click } = await openGithubFiles({
      token: TOKEN,
      pr,
      // The description links to another pull request of the same repository on the same host.
      beforeOpen: async (_app, key, fake) => {
        const host = key.split('/')[0];
        pr.body = `Follows [the first part](http://${host}/o/r/pull/8).`;
        fake.github.prs['o/r#8'] = pr7({ files: 1, threads: 0, comments: 0, title: 'The first part' });
      },
    }));
    gh.github.contents = new Proxy({ 'src/file0.ts': `${NEW.join('\n')}\n` }, {
      get: (t, file) => {
        if (typeof file === 'string') reads.push(file);
        return t[file];
      },
    });
    await waitFor(() => js('return !!document.querySelector("[data-testid=pr-review-diff] [data-line]")'), { what: 'the diff', timeoutMs: 30_000 });
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
  });

  const shownLines = () => js(`return [...document.querySelectorAll('[data-testid=pr-review-diff] [data-line]')]
    .map((r) => [r.dataset.kind, r.hasAttribute('data-expanded'), r.querySelector('[data-text]')?.textContent ?? ''])`);
  const buttons = () => js('return [...document.querySelectorAll("[data-expand-hidden]")].map((b) => b.textContent)');
  // Presses the nth expand button until the lines it stands for are shown: a press on a button
  // the list has just drawn again (the diff's colours or a refresh arriving) is pressed again,
  // and a gap already asked for is read once however often it is pressed.
  const expand = (nth, shown, what) => waitFor(async () => {
    if (await shown()) return true;
    const button = (await app.driver.findElements({ css: '[data-expand-hidden]' }))[nth];
    await button?.click().catch(() => undefined);
    return shown();
  }, { what, timeoutMs: 30_000 });

  test('"Expand {n} hidden lines" on each hunk puts the file\'s lines back, read once from the head', async () => {
    await waitFor(async () => (await buttons()).length === 2, { what: 'two expand buttons', timeoutMs: 30_000 });
    assert.deepEqual(await buttons(), ['Expand 8 hidden lines', 'Expand 8 hidden lines']);
    await viewShot(app, 'pull-detail-hidden-lines.png');
    // The second hunk's gap: lines 14 to 21, as context, numbered on both sides.
    await expand(1, async () => (await shownLines()).some(([, expanded]) => expanded), 'lines put back');
    const put = (await shownLines()).filter(([, expanded]) => expanded).map(([kind, , text]) => [kind, text]);
    assert.deepEqual(put, NEW.slice(13, 21).map((t) => ['ctx', t]));
    const numbers = await js(`return [...document.querySelectorAll('[data-expanded]')].map((r) => [...r.querySelectorAll('span.w-10')].map((s) => s.textContent))`);
    assert.deepEqual(numbers[0], ['14', '14']);
    assert.deepEqual(await buttons(), ['Expand 8 hidden lines']);
    // Put-back lines take no comment: they have no "+" in the gutter, the diff's own lines do.
    assert.equal(await js('return document.querySelectorAll("[data-expanded] [data-comment-plus]").length'), 0);
    assert.ok(await js('return document.querySelectorAll("[data-kind=ctx]:not([data-expanded]) [data-comment-plus]").length') > 0);
    // The first gap opens from the same read of the file.
    await expand(0, async () => (await buttons()).length === 0, 'no hidden lines left');
    const rows = await shownLines();
    assert.deepEqual(rows.slice(0, 8).map(([, expanded, text]) => [expanded, text]), NEW.slice(0, 8).map((t) => [true, t]));
    assert.equal(reads.filter((f) => f === 'src/file0.ts').length, 1, 'the file read once');
    await viewShot(app, 'pull-detail-hidden-lines-open.png');
  });

  test('a binary file has "No textual changes (binary or rename only)." and nothing to expand', async () => {
    await click('[data-pr-file="assets/logo.png"] button', 'the changed image');
    const said = await waitFor(() => js('return document.querySelector("[data-pr-no-text]")?.textContent ?? null'),
      { what: 'the no-text note', timeoutMs: 30_000 });
    assert.equal(said, 'No textual changes (binary or rename only).');
    assert.equal(await js('return document.querySelectorAll("[data-testid=pr-review-diff] [data-line]").length'), 0);
    assert.deepEqual(await buttons(), []);
    await viewShot(app, 'pull-detail-binary-file.png');
    await click('[data-pr-file="src/file0.ts"] button', 'the text file again');
    await waitFor(() => js('return !!document.querySelector("[data-testid=pr-review-diff] [data-line]")'), { what: 'its diff', timeoutMs: 30_000 });
  });

  test('in the tree, j steps into a folded folder\'s file and opens the folder again', async () => {
    const shownFile = () => js('return document.querySelector("[data-pr-file][data-selected]")?.dataset.prFile ?? null');
    const press = (k) => app.driver.actions().sendKeys(k).perform();
    await app.driver.findElement({ css: 'select[aria-label="Show files as"]' }).sendKeys('Tree');
    await waitFor(() => js('return !!document.querySelector("[data-pr-folder=assets][aria-expanded=true]")'), { what: 'the tree' });
    // The tree lists assets/logo.png, then src/file0.ts; src is folded away with its file shown.
    await click('[data-pr-folder=src] span.truncate', 'the src folder');
    await waitFor(() => js('return document.querySelector("[data-pr-folder=src]").getAttribute("aria-expanded") === "false"'), { what: 'src folded' });
    assert.equal(await js('return !!document.querySelector(\'[data-pr-file="src/file0.ts"]\')'), false);
    await press('k');
    await waitFor(async () => (await shownFile()) === 'assets/logo.png', { what: 'k to the image' });
    await press('j');
    await waitFor(async () => (await shownFile()) === 'src/file0.ts', { what: 'j to the file in the folded folder', timeoutMs: 10_000 });
    assert.equal(await js('return document.querySelector("[data-pr-folder=src]").getAttribute("aria-expanded")'), 'true');
    await viewShot(app, 'pull-detail-tree-j.png');
    // Back to the list for what follows.
    await js('window.__KIVO_STORES__.useSettings.getState().update({ pullsFilesView: "list" })');
    await waitFor(() => js('return window.__KIVO_STORES__.useSettings.getState().settings.pullsFilesView === "list"'), { what: 'the list again' });
  });

  test('the bar shows the failed checks\' dot and "Conflicts"; the dot opens the Checks tab', async () => {
    const dot = await waitFor(() => js('const d = document.querySelector("[data-pr-checks-dot]"); return d && [d.dataset.prChecksDot, d.title]'),
      { what: 'the checks dot', timeoutMs: 10_000 });
    assert.deepEqual(dot, ['failure', 'Checks failed']);
    assert.equal(await js('return document.querySelector("[data-pr-conflicts]")?.textContent'), 'Conflicts');
    await click('[data-pr-checks-dot]', 'the checks dot');
    await waitFor(() => js('return document.querySelector("[data-pr-detail-tab=checks]")?.getAttribute("aria-selected") === "true"'),
      { what: 'the Checks tab chosen' });
    await waitFor(() => js('return !!document.querySelector("[data-pr-checks]")'), { what: 'the checks', timeoutMs: 30_000 });
  });

  test('the details toggle shows branches, people and labels on the other tabs, and is kept', async () => {
    await click('[data-pr-detail-tab=files]', 'the Files tab');
    assert.equal(await js('return !!document.querySelector("[data-pr-details-row]")'), false);
    assert.equal(await js('return document.querySelector("[data-pr-details-toggle]").title'), 'Show details (branches, people, labels)');
    assert.equal(await js('return document.querySelector("[data-pr-details-toggle]").textContent'), 'Show details (branches, people, labels)');
    await click('[data-pr-details-toggle]', 'the details toggle');
    const row = await waitFor(() => js('return document.querySelector("[data-pr-details-row]")?.textContent'), { what: 'the details row' });
    assert.match(row, /main ← fast-widget/);
    assert.match(row, /Reviewers:/);
    assert.match(row, /perf/);
    assert.equal(await js('return window.__KIVO_STORES__.useSettings.getState().settings.pullsDetails'), true);
    assert.equal(await js('return document.querySelector("[data-pr-details-toggle]").title'), 'Hide details');
    assert.equal(await js('return document.querySelector("[data-pr-details-toggle]").textContent'), 'Hide details');
    await viewShot(app, 'pull-detail-details-row.png');
    // The Overview has its own details and no toggle.
    await click('[data-pr-detail-tab=overview]', 'the Overview tab');
    await waitFor(() => js('return !document.querySelector("[data-pr-details-toggle]") && !document.querySelector("[data-pr-details-row]")'),
      { what: 'no toggle on the Overview' });
    await click('[data-pr-detail-tab=commits]', 'the Commits tab');
    await click('[data-pr-details-toggle]', 'the details toggle');
    await waitFor(() => js('return !document.querySelector("[data-pr-details-row]")'), { what: 'the details hidden' });
    assert.equal(await js('return window.__KIVO_STORES__.useSettings.getState().settings.pullsDetails'), false);
  });

  test('a pull request\'s address clicked in the description opens it in Pull Requests', async () => {
    await click('[data-pr-detail-tab=overview]', 'the Overview tab');
    const link = await waitFor(async () => (await app.driver.findElements({ css: '[data-pr-detail] a[href$="/o/r/pull/8"]' }))[0],
      { what: 'the link to #8', timeoutMs: 30_000 });
    await link.click();
    const opened = await waitFor(() => js(`const k = document.querySelector('[data-pr-detail]')?.getAttribute('data-pr-detail');
      return k && k.endsWith('#8') ? k : null;`), { what: 'the detail of #8', timeoutMs: 30_000 });
    assert.match(opened, /\/o\/r#8$/);
    await waitFor(async () => (await js('return document.querySelector("[data-pr-detail] h2")?.textContent ?? ""')).startsWith('The first part'),
      { what: 'its title', timeoutMs: 30_000 });
    // The first pull request stays open in its tab.
    assert.deepEqual(await js('return [...document.querySelectorAll("[data-pr-tab]")].map((t) => t.dataset.prTab.split("/").slice(1).join("/"))'), ['o/r#7', 'o/r#8']);
  });

  test('"Open on web…" of the pull request offers where to open it, and "Open on web" opens its page in the browser, not in Pull Requests again', async () => {
    const browserViews = () => js('return Object.values(window.__KIVO_STORES__.useStage.getState().views).filter((v) => v.app === "browser").length');
    const before = await browserViews();
    await runPrAction(app.driver, 'web', 'Open on web…');
    const entries = await waitFor(async () => {
      const labels = await js('return [...document.querySelectorAll("[role=menuitem]")].map((m) => m.textContent.trim())');
      return labels.some((l) => l.startsWith('Open on web')) && labels;
    }, { what: 'the menu of where to open it' });
    assert.ok(entries.some((l) => /^Open in (kivo|system) browser/.test(l)), `the other browser is offered (${entries.join(' | ')})`);
    await js('[...document.querySelectorAll("[role=menuitem]")].find((m) => m.textContent.trim().startsWith("Open on web")).click()');
    await waitFor(async () => (await browserViews()) > before, { what: 'a browser view', timeoutMs: 30_000 });
    // The browser took the panel from the pull requests, whose view is hidden meanwhile: shown
    // again, it has its two tabs and none for the page.
    await js('window.__KIVO_STORES__.useStage.getState().openApp("pulls")');
    const shownTabs = await waitFor(() => js(`const t = [...document.querySelectorAll("[data-pr-tab]")];
      return t.length ? t.map((x) => x.dataset.prTab.split("/").slice(1).join("/")) : null`), { what: 'the pull requests shown again' });
    assert.deepEqual(shownTabs, ['o/r#7', 'o/r#8']);
  });

  test('"Hand to agent" gives the project\'s agent the address the app opens, not the one the host\'s answer points elsewhere with', async () => {
    // The browser view of the test before is closed.
    await js(`const stage = window.__KIVO_STORES__.useStage.getState();
      for (const [id, v] of Object.entries(stage.views)) if (v.app === "browser") stage.closeView(id);`);
    const host = `127.0.0.1:${gh.port}`;
    const key = `${host}/o/r#8`;
    await openPullRequest(app.driver, `${host}/o/r`, key);
    // The fake answers its pull requests' pages on another host than the account's.
    const address = await invokeOk(app.driver, 'pr_web_url', { key });
    assert.ok(!address.includes('github.example'), address);
    // A stand-in coding agent in the project: the terminal knows it by its program's name.
    const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-fake-agent-'));
    try {
      fs.writeFileSync(path.join(bin, 'claude'), '#!/bin/sh\nwhile IFS= read -r line; do :; done\n', { mode: 0o755 });
      const id = await app.driver.executeAsyncScript(`const [command, done] = arguments;
        window.__KIVO_TERMINALS__().then(({ store, projects }) =>
          done(store.getState().create(projects.getState().activeRoot, { command, unseen: true })), (e) => done(String(e)));`, path.join(bin, 'claude'));
      await waitFor(() => app.driver.executeAsyncScript(`const [id, done] = arguments;
        window.__KIVO_TERMINALS__().then(({ store }) => done(store.getState().tabs[id]?.program === "claude"));`, id), { what: 'the agent running', timeoutMs: 30_000 });
      await runPrAction(app.driver, 'agent', 'Hand to agent');
      const screen = () => app.driver.executeAsyncScript(`const [id, done] = arguments;
        window.__KIVO_TERMINALS__().then(({ screenText }) => done(screenText(id)));`, id);
      // Long lines wrap on the terminal's screen: the rows are read joined.
      const shown = await waitFor(async () => { const t = (await screen()).replace(/\n/g, ''); return t.includes('open in kivo.') && t; },
        { what: 'the prompt typed into the agent', timeoutMs: 30_000 });
      assert.ok(shown.includes(`Review pull request #8 "The first part" (${address}), open in kivo.`), shown);
      assert.ok(!shown.includes('github.example'), shown);
      await viewShot(app, 'pull-detail-hand-to-agent.png');
    } finally {
      fs.rmSync(bin, { recursive: true, force: true });
    }
  });
});

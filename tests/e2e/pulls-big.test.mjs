// A GitHub repository far past what one list page, one file list or one checks read holds,
// in the real window against the GitHub fake: 620 open pull requests, one of them with 3,000
// changed files, 150 check runs and 20 statuses, and one whose title and head branch are long
// right-to-left and accented texts without a place to break. The list pages 25 at a time with
// "Load more" up to its 20 pages and then holds 500 with no "Load more"; the big pull
// request lists the 2,000 files its host's pages give and says that only the first 100 checks
// are shown; the long names wrap inside the panel instead of running out of it, the title in at most three
// lines with the whole of it as its tooltip. A binary file and a pure rename say they have no
// textual changes, the last of 30,000 added lines of one file is reached by scrolling, and a
// commit of 300 files says "Diff truncated".
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { defaultState, pr7, startGithub } from '../fakes/github.mjs';
import { invokeOk, startApp, viewShot, waitFor } from './lib/harness.mjs';
import { openPullFiles } from './lib/review.mjs';

const TOKEN = 'ghp-e2e-pulls-big-0123456789';
const LONG_TITLE = `תיקון ${'ארוך '.repeat(30)}${'Ü'.repeat(240)}`;
const LONG_BRANCH = `feature/${'ü'.repeat(220)}`;
const FILES_618 = ['img/logo.png', 'src/moved.ts', 'src/big.ts'];
const BIG_LINES = 30_000;
const COMMIT_300 = `${'c'.repeat(39)}1`;

describe('a repository with hundreds of pull requests and one of thousands of files', { timeout: 240_000 }, () => {
  let app;
  let gh;
  let host;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const key = (n) => `${host}/o/r#${n}`;
  const button = (label) => app.driver.findElements({ xpath: `//button[normalize-space(.)=${JSON.stringify(label)}]` });
  const openTab = async (name) => {
    const tab = await waitFor(async () => (await app.driver.findElements({ xpath: `//*[@role="tab"][starts-with(normalize-space(.),"${name}")]` }))[0],
      { what: `the ${name} tab` });
    await tab.click();
  };
  // How far the element runs past the right edge of the detail pane that holds it (0 when inside).
  const overrun = (css) => js(`const el = document.querySelector(arguments[0]);
    if (!el) return null;
    const pane = el.closest("[data-pr-detail]") ?? document.body;
    return Math.max(0, Math.round(el.getBoundingClientRect().right - pane.getBoundingClientRect().right), el.scrollWidth - el.clientWidth);`, css);

  before(async () => {
    gh = await startGithub();
    host = `127.0.0.1:${gh.port}`;
    const prs = {};
    for (let n = 1; n <= 620; n += 1) prs[`o/r#${n}`] = pr7({ threads: 0, comments: 0 });
    prs['o/r#620'] = pr7({ files: 3000, threads: 0, comments: 0, checkRuns: 150, statuses: 20 });
    prs['o/r#619'] = pr7({ title: LONG_TITLE, headRef: LONG_BRANCH, threads: 0, comments: 0 });
    const bigLines = Array.from({ length: BIG_LINES }, (_, i) => `+line ${i} ${'·'.repeat(40)}`).join('\n');
    prs['o/r#618'] = pr7({ threads: 0, comments: 0, files: 3, filePath: (i) => FILES_618[i],
      diff: 'diff --git a/img/logo.png b/img/logo.png\nindex 1111111..2222222 100644\nBinary files a/img/logo.png and b/img/logo.png differ\n'
        + 'diff --git a/src/old.ts b/src/moved.ts\nsimilarity index 100%\nrename from src/old.ts\nrename to src/moved.ts\n'
        + `diff --git a/src/big.ts b/src/big.ts\nnew file mode 100644\n--- /dev/null\n+++ b/src/big.ts\n@@ -0,0 +1,${BIG_LINES} @@\n${bigLines}\n` });
    // The first commit of every pull request changes 300 files: as many as GitHub's commit answer lists at most.
    const commitFiles = { [COMMIT_300]: Array.from({ length: 300 }, (_, i) => ({ filename: `gen/f${i}.txt`, status: 'modified', additions: 1, deletions: 1,
      patch: `@@ -1 +1 @@\n-old ${i}\n+new ${i}` })) };
    gh.github = { ...defaultState(), token: TOKEN, prs, commitFiles };
    app = await startApp();
    await openPullFiles(app, { remote: `http://${host}/o/r.git`, repo: `${host}/o/r`, key: key(620), file: 'src/file0.ts',
      connect: () => invokeOk(app.driver, 'pr_account_add_token', { kind: 'github', host: `http://${host}`, token: TOKEN, username: null, org: null }) });
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
  });

  test('the big pull request lists the 2,000 files of its host\'s pages and cuts its checks at 100 with a note', async () => {
    await waitFor(async () => (await js('return document.querySelectorAll("[data-pr-file]").length')) === 2000, { what: '2,000 listed files' });
    assert.match(await js('return document.body.innerText'), /0 \/ 2000 viewed/);
    // The filter finds one file among them, and gives the whole list back when cleared.
    const filter = await app.driver.findElement({ css: 'input[aria-label="Filter files"]' });
    await filter.sendKeys('file1999.');
    await waitFor(async () => (await js('return [...document.querySelectorAll("[data-pr-file]")].map((f) => f.getAttribute("data-pr-file")).join()')) === 'src/file1999.ts',
      { what: 'the one file the filter finds' });
    await js('const el = arguments[0]; Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, ""); el.dispatchEvent(new Event("input", { bubbles: true }));', filter);
    await waitFor(async () => (await js('return document.querySelectorAll("[data-pr-file]").length')) === 2000, { what: 'the whole list again' });
    await openTab('Checks');
    const note = await waitFor(() => js('return [...document.querySelectorAll("p")].find((p) => p.textContent === "Only the first 100 checks are shown.")?.textContent ?? null'),
      { what: 'the checks note' });
    assert.equal(note, 'Only the first 100 checks are shown.');
    assert.match(await js('return document.body.innerText'), /· 100 checks/);
    await viewShot(app, 'pulls-big-checks.png');
  });

  test('the list pages 25 at a time up to its 20 pages, then holds 500 without a "+" or "Load more"', async () => {
    const back = await waitFor(async () => (await app.driver.findElements({ xpath: '//button[starts-with(normalize-space(.),"← Inbox")]' }))[0],
      { what: 'the way back to the list' });
    await back.click();
    const count = () => js('return document.querySelector("[data-pulls-open-count]")?.textContent ?? null');
    await waitFor(async () => (await js('return document.querySelectorAll("[data-pr-row]").length')) > 0, { what: 'the first page' });
    assert.equal(await js('return document.querySelectorAll("[data-pr-row]").length'), 25);
    // Reached from the inbox, the list is named by its back button; the count is the project side's.
    assert.equal(await count(), null);
    for (let pages = 1; pages < 20; pages += 1) {
      const more = await waitFor(async () => (await button('Load more'))[0], { what: `"Load more" after page ${pages}` });
      await js('arguments[0].scrollIntoView({ block: "center" })', more);
      await more.click();
      await waitFor(async () => (await js('return document.querySelectorAll("[data-pr-row]").length')) === 25 * (pages + 1),
        { what: `${pages + 1} pages of rows` });
    }
    assert.equal(await js('return document.querySelectorAll("[data-pr-row]").length'), 500);
    assert.deepEqual(await button('Load more'), []);
    // Newest first: the 20th page ends with #121.
    assert.equal(await js('return [...document.querySelectorAll("[data-pr-row]")].at(-1).getAttribute("data-pr-row")'), key(121));
  });

  test('a long right-to-left title and a long branch wrap inside the pane', async () => {
    const row = await waitFor(async () => (await app.driver.findElements({ css: `[data-pr-row="${key(619)}"]` }))[0], { what: 'the row of #619' });
    await js('arguments[0].scrollIntoView({ block: "center" })', row);
    await row.click();
    await waitFor(() => js('return document.querySelector("[data-pr-merge-line]")?.textContent.includes(arguments[0])', LONG_BRANCH),
      { what: 'the long branch in the header' });
    assert.equal(await overrun('[data-pr-title]'), 0);
    // The title keeps three lines of the pane and names itself whole in its tooltip.
    const title = await js(`const el = document.querySelector("[data-pr-title]");
      return { lines: el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight), tip: el.title };`);
    assert.ok(title.lines <= 3.05, `the title takes ${title.lines} lines`);
    assert.equal(title.tip, LONG_TITLE);
    assert.equal(await overrun('[data-pr-merge-line]'), 0);
    await viewShot(app, 'pulls-big-long-names.png');
    await openTab('Overview');
    await waitFor(() => js('return !!document.querySelector("[data-pr-branches]")'), { what: 'the details line' });
    assert.equal(await overrun('[data-pr-branches]'), 0);
  });

  test('a binary file and a pure rename say they have no text; a file of 30,000 added lines shows them', async () => {
    const back = await waitFor(async () => (await app.driver.findElements({ xpath: '//button[starts-with(normalize-space(.),"← Inbox")]' }))[0],
      { what: 'the way back to the list' });
    await back.click();
    const row = await waitFor(async () => (await app.driver.findElements({ css: `[data-pr-row="${key(618)}"]` }))[0], { what: 'the row of #618' });
    await row.click();
    await openTab('Files');
    for (const file of FILES_618) {
      const pick = await waitFor(async () => (await app.driver.findElements({ css: `[data-pr-file="${file}"] button` }))[0], { what: `the file ${file}` });
      await pick.click();
      const shown = await waitFor(() => js(`const t = document.querySelector("[data-pr-detail]")?.innerText ?? "";
        if (t.includes("No textual changes (binary or rename only).")) return "none";
        const lines = document.querySelectorAll("[data-testid=pr-review-diff] [data-line]").length;
        return lines ? String(lines) : null;`), { what: `the diff of ${file}`, timeoutMs: 20_000 });
      if (file === 'src/big.ts') assert.ok(Number(shown) > 0, shown);
      else assert.equal(shown, 'none', file);
    }
    // The long file's last line is reached by scrolling its diff to the end.
    const last = await waitFor(() => js(`const rows = document.querySelector("[data-testid=pr-review-diff]");
      const scrolls = (el) => el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(el).overflowY);
      let box = [rows, ...rows.querySelectorAll("*")].find(scrolls) ?? rows;
      while (box && !scrolls(box)) box = box.parentElement;
      if (box) box.scrollTop = box.scrollHeight;
      return [...rows.querySelectorAll("[data-line]")].find((r) => r.textContent.includes("line ${BIG_LINES - 1} "))?.textContent ?? null;`),
    { what: 'the last of the 30,000 lines', timeoutMs: 20_000 });
    assert.match(last, new RegExp(`^\\s*${BIG_LINES}\\D*line ${BIG_LINES - 1} `));
    await viewShot(app, 'pulls-big-file.png');
  });

  test('a commit of 300 files, the most its host lists, says its diff is cut', async () => {
    const diff = await invokeOk(app.driver, 'pr_commit_diff', { key: key(618), sha: COMMIT_300 });
    assert.equal(diff.truncated, true);
    await openTab('Commits');
    const commit = await waitFor(async () => (await app.driver.findElements({ css: `[data-pr-commit="${COMMIT_300}"]` }))[0], { what: 'the commit row' });
    await commit.click();
    const bar = await waitFor(() => js(`return document.querySelector('[data-pr-commit-diff="${COMMIT_300}"]')?.innerText ?? null`), { what: 'the commit diff' });
    assert.match(bar, /Diff truncated/);
    assert.match(bar, /gen\/f0\.txt/);
  });
});

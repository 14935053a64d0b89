// Moving between conversations with the keys in the Files tab of the real window, against the
// Gitea fake: n goes to the next conversation in the order of the changed-files list, opening
// the file it is on, and N to the previous one; both wrap around. A resolved conversation is
// reached too and unfolds, unless the diff shows unresolved conversations only. The server
// takes no ranges, so the diff's gutter picks one line.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { defaultState, giteaHandler, pr } from '../fakes/gitea.mjs';
import { startFakeHosts } from './lib/fakehosts.mjs';
import { clickWhenReady, gitIn, invoke, invokeOk, startApp, waitFor } from './lib/harness.mjs';

const TOKEN = 'gitea-e2e-nav-0123456789';
const KEY = 'gitea.test/o/r#7';
const at = (id, file, position, original, body, resolver = null) => ({
  id, path: file, position, original_position: original, body, user: { login: 'carol' }, resolver,
  created_at: '2026-02-28T11:00:00Z', updated_at: '2026-02-28T11:00:00Z', diff_hunk: '@@ -1,2 +1,2 @@',
});

describe('n and N move between conversations', { timeout: 150_000 }, () => {
  let app;
  let fakes;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const click = (css, what) => clickWhenReady(app.driver, css, what);
  // Where the keys are: the open file, the marked conversation and the selected line's text.
  const where = () => js(`const sel = document.querySelector('[data-pr-file][data-selected]');
    const row = document.querySelector('[data-testid=pr-selection]');
    return [sel?.dataset.prFile ?? null, document.querySelector('[data-thread][data-current]')?.dataset.thread ?? null, row?.textContent ?? null].join(' | ')`);
  const press = async (key) => app.driver.actions().sendKeys(key).perform();

  before(async () => {
    fakes = await startFakeHosts({ 'gitea.test': {} });
    const gitea = fakes.hosts['gitea.test'];
    gitea.gitea = {
      ...defaultState(), token: TOKEN, features: ['resolve', 'replies'],
      prs: { 'o/r#7': pr({ lineComments: { 12: [
        at(301, 'src/file2.txt', 2, 2, 'Third file, context line'),
        at(302, 'src/file0.txt', 1, 0, 'First file, added line'),
        at(303, 'src/file1.txt', 0, 1, 'Second file, removed line'),
        at(304, 'src/file1.txt', 2, 2, 'Settled already', { login: 'bob' }),
      ] } }) },
    };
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
    await waitFor(() => js(`return document.querySelectorAll('[data-pr-file]').length === 3`), { what: 'the changed files', timeoutMs: 30_000 });
    // The first file is open and its one conversation listed; the keys go to the app.
    await click('[data-pr-file="src/file0.txt"] button, [data-pr-file="src/file0.txt"]', 'the first file');
    await waitFor(() => js(`return !!document.querySelector('[data-testid=pr-review-area] [data-thread="302"]')`), { what: 'the first file\'s conversation', timeoutMs: 30_000 });
    await js(`document.querySelector('[data-pulls-app]').focus()`);
  });

  after(async () => {
    await app?.stop();
    await fakes?.close();
  });

  test('n walks the files in list order and wraps; N goes back', async () => {
    const steps = [
      ['n', 'src/file0.txt | 302 | Line 1 selected · press c to comment'],
      ['n', 'src/file1.txt | 303 | Line 1 selected · press c to comment'],
      ['n', 'src/file1.txt | 304 | Line 2 selected · press c to comment'],
      ['n', 'src/file2.txt | 301 | Line 2 selected · press c to comment'],
      ['n', 'src/file0.txt | 302 | Line 1 selected · press c to comment'],
      ['N', 'src/file2.txt | 301 | Line 2 selected · press c to comment'],
      ['N', 'src/file1.txt | 304 | Line 2 selected · press c to comment'],
      ['N', 'src/file1.txt | 303 | Line 1 selected · press c to comment'],
    ];
    for (const [key, want] of steps) {
      await press(key);
      await waitFor(async () => (await where()) === want, { what: `${key} → ${want}`, timeoutMs: 20_000 })
        .catch(async (e) => { throw new Error(`${e.message}; shown: ${await where()}`); });
      // The settled conversation starts folded and unfolds once the keys reach it.
      if (want.includes('| 304 |')) assert.equal(await js('return document.querySelector(\'[data-thread="304"]\').dataset.open'), 'true');
    }
    if (process.env.KIVO_E2E_SHOTS) {
      fs.mkdirSync(process.env.KIVO_E2E_SHOTS, { recursive: true });
      fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS, 'review-nav.png'), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
    }
  });

  test('with unresolved conversations only, n passes the resolved one by', async () => {
    await click('[data-pr-unresolved-only]', '"Unresolved threads only"');
    await waitFor(() => js('return document.querySelector("[data-pr-unresolved-only]").getAttribute("aria-pressed") === "true"'), { what: 'the filter on' });
    await js(`document.querySelector('[data-pulls-app]').focus()`);
    // From 303 on the same file, the next one is on the third file.
    await press('n');
    const want = 'src/file2.txt | 301 | Line 2 selected · press c to comment';
    await waitFor(async () => (await where()) === want, { what: `n → ${want}`, timeoutMs: 20_000 })
      .catch(async (e) => { throw new Error(`${e.message}; shown: ${await where()}`); });
    await click('[data-pr-unresolved-only]', '"Show all threads"');
    await waitFor(() => js('return document.querySelector("[data-pr-unresolved-only]").getAttribute("aria-pressed") === "false"'), { what: 'the filter off' });
    await js(`document.querySelector('[data-pulls-app]').focus()`);
  });

  test('the conversation the keys reached is kept with the tab: shown again, it is the current one and n goes on from it', async () => {
    const tab = (name) => js(`[...document.querySelectorAll('[data-pr-detail] [role=tab]')].find((b) => b.textContent.split(' ')[0] === arguments[0]).click()`, name);
    await waitFor(async () => (await where()).includes('| 301 |'), { what: 'the last test\'s conversation current' });
    await tab('Overview');
    await waitFor(() => js('return !document.querySelector("[data-testid=pr-review-diff]")'), { what: 'the Overview' });
    await tab('Files');
    const want = 'src/file2.txt | 301 | Line 2 selected · press c to comment';
    await waitFor(async () => (await where()).startsWith('src/file2.txt | 301 |'), { what: 'the conversation current again', timeoutMs: 20_000 })
      .catch(async (e) => { throw new Error(`${e.message}; shown: ${await where()}`); });
    await js(`document.querySelector('[data-pulls-app]').focus()`);
    await press('n');
    await waitFor(async () => (await where()) === 'src/file0.txt | 302 | Line 1 selected · press c to comment', { what: 'n from it', timeoutMs: 20_000 })
      .catch(async (e) => { throw new Error(`${e.message}; shown: ${await where()} (was ${want})`); });
  });

  test('a text field keeps its n', async () => {
    const shown = await where();
    await click('[data-testid=pr-review-summary]', 'the review summary');
    await press('n');
    assert.equal(await js(`return document.querySelector('[data-testid=pr-review-summary]').value`), 'n');
    assert.equal(await where(), shown);
  });

  test('a host without ranges: the gutter takes one line, and a shift-press picks just that line', async () => {
    const titles = await js(`return [...new Set([...document.querySelectorAll('[data-testid=pr-review-diff] [data-comment-plus]')].map((b) => b.title))]`);
    assert.deepEqual(titles, ['Comment on this line']);
    const rows = await app.driver.findElements(By.xpath('//*[@data-testid="pr-review-diff"]//*[@data-line][.//*[@data-comment-plus]]'));
    assert.ok(rows.length >= 2, 'two lines that take a comment');
    const plusOf = (r) => r.findElement(By.css('[data-comment-plus]'));
    const into = (r) => js('arguments[0].scrollIntoView({ block: "center" })', r);
    await into(rows[0]);
    await app.driver.actions().move({ origin: rows[0] }).perform();
    await app.driver.actions().move({ origin: await plusOf(rows[0]) }).press().release().perform();
    await waitFor(() => js('return !!document.querySelector("[data-testid=pr-composer]")'), { what: 'the comment box' });
    const cancel = async () => {
      await (await app.driver.findElement(By.css('[data-testid=pr-composer] [data-testid=pr-composer-cancel]'))).click();
      await waitFor(() => js('return !document.querySelector("[data-testid=pr-composer]")'), { what: 'the comment box closed' });
    };
    await cancel();
    await into(rows[1]);
    await app.driver.actions().move({ origin: rows[1] }).perform();
    await app.driver.actions().keyDown(Key.SHIFT).move({ origin: await plusOf(rows[1]) }).press().release().keyUp(Key.SHIFT).perform();
    const second = await rows[1].getAttribute('data-line');
    await waitFor(async () => JSON.stringify(await js('return [...document.querySelectorAll("[data-testid=pr-review-diff] [data-picked]")].map((r) => r.dataset.line)')) === JSON.stringify([second]),
      { what: 'only the shift-pressed line picked' });
    await cancel();
  });

  test('finishing the review: Ctrl+Shift+Enter and "Finish review" open the review box from any tab', async () => {
    const focused = () => js('return document.activeElement?.dataset?.testid ?? null');
    const toOverview = async () => {
      await click('[data-pr-detail-tab="overview"]', 'the Overview tab');
      await waitFor(() => js('return !document.querySelector("[data-testid=pr-review-summary]")'), { what: 'the Overview shown' });
      await js(`document.querySelector('[data-pulls-app]').focus()`);
    };
    await toOverview();
    await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys(Key.ENTER).keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await focused()) === 'pr-review-summary', { what: 'the review box focused by the keys', timeoutMs: 20_000 });
    assert.equal(await js('return document.querySelector("[data-pr-detail-tab=files]").getAttribute("aria-selected")'), 'true');
    await toOverview();
    const finish = await app.driver.findElement(By.css('[data-pr-finish-review]'));
    assert.equal(await finish.getText(), 'Finish review');
    assert.equal(await finish.getAttribute('title'), 'Finish review (Ctrl+Shift+Enter)');
    await finish.click();
    await waitFor(async () => (await focused()) === 'pr-review-summary', { what: 'the review box focused by the button', timeoutMs: 20_000 });
    const verdicts = () => js(`return [...document.querySelectorAll('[data-testid^=pr-review-]')].filter((b) => b.tagName === 'BUTTON')
      .map((b) => [b.textContent, b.disabled, b.title])`);
    // Nothing written (the n typed before is cleared) and nothing waiting: only the approval can
    // go, the others say why not.
    await app.driver.findElement(By.css('[data-testid=pr-review-summary]')).sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    const idle = [['Comment', true, 'Write a summary or add comments.'],
      ['Approve', false, 'Approve now: no comments are waiting'], ['Request changes', true, 'Write a summary.']];
    const seen = await waitFor(async () => {
      const v = await verdicts();
      return JSON.stringify(v) === JSON.stringify(idle) ? v : null;
    }, { what: 'the verdicts of an empty review' }).catch(async (e) => {
      e.message += `\nthe verdicts: ${JSON.stringify(await verdicts())}`;
      throw e;
    });
    assert.deepEqual(seen, idle);
    await app.driver.findElement(By.css('[data-testid=pr-review-summary]')).sendKeys('Reads well.');
    await waitFor(async () => (await verdicts()).every(([, disabled]) => !disabled), { what: 'every verdict open with a summary' });
    await app.driver.findElement(By.css('[data-testid=pr-review-summary]')).sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    if (process.env.KIVO_E2E_SHOTS) {
      fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS, 'finish-review.png'), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
    }
  });
});

// A repository's list and the tab strip as the user works them with keys and the mouse, in the
// real window against the GitHub fake: a list row names its author, when it changed and its
// checks; Alt+Enter on a row of the list opens its tab (shown, no tab being in front); a middle click closes a tab;
// Ctrl+Shift+C copies the active pull request's link; in the changed files' tree, Right goes
// into an open folder and Left back up to it before it folds the folder. With a second project
// on the same repository, an inbox row takes the colour of the project whose checked-out
// branch is the pull request's head; on that project's side its branch pull request opens on
// its Overview (author and branches, people, labels, then the description), with a way back
// named after the project.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { pr7 } from '../fakes/github.mjs';
import { gitIn, viewShot, waitFor } from './lib/harness.mjs';
import { pressRefresh } from './lib/pulls.mjs';
import { openGithubFiles } from './lib/review.mjs';

const TOKEN = 'ghp-e2e-pull-list-keys-0123456789';

describe('the repository list and the tab strip, by keys and mouse', { timeout: 240_000 }, () => {
  let app;
  let gh;
  let key;
  let host;
  let js;
  let click;
  const toasts = () => js('return [...document.querySelectorAll("[data-toast]")].map((t) => t.textContent)');
  const active = () => js('return document.querySelector("[data-pr-tab][aria-selected=true]")?.dataset.prTab ?? null');
  const tabs = () => js('return [...document.querySelectorAll("[data-pr-tab]")].map((t) => t.dataset.prTab)');

  before(async () => {
    ({ gh, key, host, app, js, click } = await openGithubFiles({ token: TOKEN, pr: pr7({ files: 1, threads: 0, comments: 0 }),
      beforeOpen: async (_app, _key, fake) => {
        fake.github.prs['o/r#8'] = pr7({ title: 'Second change', author: 'octocat', files: 1, threads: 0, comments: 0 });
        fake.github.prs['o/r#9'] = pr7({ title: 'Nine', headRef: 'feature-nine', reviewRequested: ['octocat'], files: 1, threads: 0, comments: 0 });
        fake.github.prs['o/r#10'] = pr7({ title: 'Ten', headRef: 'feature-ten', reviewRequested: ['octocat'], files: 1, threads: 0, comments: 0 });
      } }));
    await waitFor(() => js('return !!document.querySelector("[data-testid=pr-review-diff] [data-line]")'), { what: 'the diff', timeoutMs: 30_000 });
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
  });

  test('a list row names its author, when it changed and its checks', async () => {
    await click('[data-strip-tab="home"]', 'the list');
    const row = await waitFor(() => js(`const r = document.querySelector(arguments[0]); return r ? r.textContent : null`, `[data-pr-row="${host}/o/r#8"]`), { what: 'the row of #8' });
    await viewShot(app, 'pulls-list-rows.png');
    assert.match(row, /#8/);
    assert.match(row, /Second change/);
    assert.match(row, /octocat/);
    const checks = await js('return [...document.querySelectorAll(arguments[0])].map((e) => e.title)', `[data-pr-row="${host}/o/r#8"] [title^="Checks"]`);
    assert.equal(checks.length, 1, row);
  });

  // With the list in front no tab is, so the tab opened in the background is the one shown.
  test('Alt+Enter on a row of the list opens its tab, shown as no tab was in front', async () => {
    await click(`[data-pr-tab="${key}"]`, 'the tab of #7');
    await click('[data-strip-tab="home"]', 'the list');
    await js('document.querySelector(arguments[0]).focus()', `[data-pr-row="${host}/o/r#8"]`);
    await app.driver.actions().keyDown(Key.ALT).sendKeys(Key.ENTER).keyUp(Key.ALT).perform();
    await waitFor(async () => (await tabs()).includes(`${host}/o/r#8`), { what: 'the tab of #8' });
    assert.equal(await waitFor(async () => (await active()) ?? null, { what: 'a tab in front' }), `${host}/o/r#8`);
    assert.equal(await js('return document.querySelector("[data-strip-tab=home]").getAttribute("aria-selected")'), 'false');
  });

  test('with more tabs than the strip holds, the way back to the list stays in view', async () => {
    for (const n of [9, 10]) {
      await click('[data-strip-tab="home"]', 'the list');
      await js('document.querySelector(arguments[0]).focus()', `[data-pr-row="${host}/o/r#${n}"]`);
      await app.driver.actions().keyDown(Key.ALT).sendKeys(Key.ENTER).keyUp(Key.ALT).perform();
      await waitFor(async () => (await tabs()).includes(`${host}/o/r#${n}`), { what: `the tab of #${n}` });
    }
    await click(`[data-pr-tab="${host}/o/r#10"]`, 'the tab of #10');
    const seen = await waitFor(() => js(`const strip = document.querySelector('[data-pulls-app] [data-tab-strip]');
      const scroll = strip.querySelector('[data-strip-scroll]');
      if (scroll.scrollWidth <= scroll.clientWidth || scroll.scrollLeft === 0) return null;
      const home = strip.querySelector('[data-strip-tab="home"]').getBoundingClientRect();
      const at = document.elementFromPoint(home.left + home.width / 2, home.top + home.height / 2);
      return { shown: !!at?.closest('[data-strip-tab="home"]') };`), { what: 'the strip scrolled to the last tab' });
    assert.deepEqual(seen, { shown: true });
    // The arrows still step from the list's tab to the pull requests' tabs.
    await js('document.querySelector(\'[data-strip-tab="home"]\').focus()');
    await app.driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    assert.equal(await js('return document.activeElement?.dataset.stripTab ?? null'), key);
    for (const n of [9, 10]) await click(`[aria-label="Close r #${n}"]`, `the close button of #${n}`);
    await waitFor(async () => (await tabs()).length === 2, { what: 'the tabs of #9 and #10 closed' });
  });

  test('Ctrl+Shift+C copies the active pull request\'s link', async () => {
    await click(`[data-pr-tab="${key}"]`, 'the tab of #7');
    await js('document.activeElement?.blur(); document.querySelector("[data-pulls-app]").focus()');
    await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('c').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await toasts()).some((t) => t.includes('Link copied')), { what: '"Link copied"' });
  });

  test('a middle click closes a tab', async () => {
    await js(`const t = document.querySelector(arguments[0]);
      for (const type of ['mousedown', 'mouseup', 'auxclick']) t.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 1 }));`, `[data-pr-tab="${host}/o/r#8"]`);
    await waitFor(async () => !(await tabs()).includes(`${host}/o/r#8`), { what: 'the tab of #8 closed' });
    assert.deepEqual(await tabs(), [key]);
  });

  test('in the files\' tree Right goes into an open folder and Left goes back up, then folds it', async () => {
    await click(`[data-pr-tab="${key}"]`, 'the tab of #7');
    await js('window.__KIVO_STORES__?.useSettings?.getState().update({ pullsFilesView: "tree" })');
    await waitFor(() => js('return !!document.querySelector("[data-pr-folder=src]")'), { what: 'the src folder' });
    const focused = () => js('const e = document.activeElement; return e?.dataset.prFolder ? "folder:" + e.dataset.prFolder : e?.dataset.prFile ? "file:" + e.dataset.prFile : null');
    const expanded = () => js('return document.querySelector("[data-pr-folder=src]").getAttribute("aria-expanded")');
    const press = (k) => app.driver.actions().sendKeys(k).perform();
    await js('document.querySelector("[data-pr-folder=src]").focus()');
    assert.equal(await expanded(), 'true');
    const steps = [];
    for (const [k, name] of [[Key.ARROW_RIGHT, 'Right'], [Key.ARROW_LEFT, 'Left'], [Key.ARROW_LEFT, 'Left'], [Key.ARROW_RIGHT, 'Right']]) {
      await press(k);
      await waitFor(async () => (await focused()) !== null, { what: 'a focused row' });
      steps.push(`${name}: ${await focused()} ${await expanded()}`);
    }
    assert.deepEqual(steps, [
      'Right: file:src/file0.ts true',
      'Left: folder:src true',
      'Left: folder:src false',
      'Right: folder:src true',
    ]);
  });

  test('two projects on one repository: a row takes the colour of the project with its head branch checked out', async () => {
    // The project colours come from a hash of the root; the second project's name is picked so
    // its colour differs from the first's.
    const slot = (root) => { let h = 0; for (const c of root) h = (Math.imul(h, 31) + c.charCodeAt(0)) >>> 0; return h % 8; };
    const first = path.join(app.home.dir, 'orbit');
    const second = ['orbit-two', 'orbit-2', 'orbit-b', 'orbit-c', 'orbit-d', 'orbit-e', 'orbit-f', 'orbit-g', 'orbit-h']
      .map((n) => path.join(app.home.dir, n)).find((r) => slot(r) !== slot(first));
    fs.mkdirSync(second);
    const git = gitIn(second, app.home.home);
    git('init', '-q', '-b', 'feature-nine');
    git('remote', 'add', 'origin', `http://${host}/o/r.git`);
    await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, second);
    const colours = await js('const s = window.__KIVO_STORES__.useProjects.getState(); return [s.items[arguments[0]].color, s.items[arguments[1]].color]', first, second);
    await click('[data-strip-tab="home"]', 'the list');
    await waitFor(() => js('const b = document.querySelector("[data-pulls-list] button"); if (b && b.textContent.startsWith("←")) b.click(); return !!document.querySelector("[data-pulls-inbox]") || !!document.querySelector("[data-pulls-mode=inbox]")'), { what: 'the inbox' });
    await js('document.querySelector("[data-pulls-mode=inbox]")?.click()');
    await js('document.querySelector("[data-inbox-scope=all]")?.click()');
    await pressRefresh(app.driver);
    const dot = (n) => js('const r = document.querySelector(arguments[0]); return r ? getComputedStyle(r.querySelector("span span")).backgroundColor : null', `[data-pulls-inbox] [data-pr-row="${host}/o/r#${n}"]`);
    const rgb = (hex) => js('const e = document.createElement("span"); e.style.background = arguments[0]; document.body.append(e); const c = getComputedStyle(e).backgroundColor; e.remove(); return c', hex);
    const want = [await rgb(colours[1]), await rgb(colours[0])];
    await waitFor(async () => (await dot(9)) === want[0], { what: 'row #9 in the colour of the project on feature-nine', timeoutMs: 20_000 })
      .catch(async (e) => { throw new Error(`${e.message}: #9 ${await dot(9)}, want ${want[0]}`); });
    assert.equal(await dot(10), want[1], 'a row whose head no project has checked out takes the first project\'s colour');
    await viewShot(app, 'pulls-inbox-two-projects.png');
  });

  test('on the project\'s side the branch pull request opens on its Overview, and the way back names the project', async () => {
    await click('[data-pulls-mode="project"]', 'the project side');
    const nine = `${host}/o/r#9`;
    await waitFor(async () => (await active()) === nine, { what: 'the branch pull request opened by itself', timeoutMs: 20_000 })
      .catch(async () => {
        // Already shown once for this project: picked from the project's list as the user does.
        await click(`[data-pulls-column] [data-pr-row="${nine}"]`, 'the row of #9');
        await waitFor(async () => (await active()) === nine, { what: 'the tab of #9' });
      });
    const back = await waitFor(() => js('return [...document.querySelectorAll("[data-pulls-column] button")].map((b) => b.textContent).find((t) => t.startsWith("←")) ?? null'), { what: 'the way back' });
    const name = await js('const s = window.__KIVO_STORES__.useProjects.getState(); return s.items[s.activeRoot].name');
    assert.equal(back, `← ${name} · o/r#9`);
    await waitFor(() => js('return document.querySelector(arguments[0])?.getAttribute("aria-selected") === "true"', `[data-pr-detail="${nine}"] [data-pr-detail-tab="overview"]`),
      { what: 'the Overview tab chosen' });
    // The Overview reads in its order: author and branches, the people, the labels, then the
    // description under its edit button, then the activity.
    const order = await waitFor(() => js(`const d = document.querySelector(arguments[0]);
      const find = (t) => [...d.querySelectorAll('span, button, p, h2, h3, div')].find((e) => e.children.length === 0 && e.textContent.trim() === t);
      const marks = [d.querySelector('[data-pr-details]'), find('Reviewers:'), find('Assignees:'), find('Labels:'), find('Edit'), find('It was slow. Now it is not.') ?? [...d.querySelectorAll('p')].find((p) => p.textContent.startsWith('It was slow')), find('Activity')];
      if (marks.some((m) => !m)) return null;
      return marks.slice(1).map((m, i) => !!(marks[i].compareDocumentPosition(m) & Node.DOCUMENT_POSITION_FOLLOWING));`, `[data-pr-detail="${nine}"]`), { what: 'the Overview\'s parts' });
    assert.deepEqual(order, [true, true, true, true, true, true]);
    await viewShot(app, 'pulls-project-back.png');
  });
});

// The commits since the user's last review, in the real window: a review submitted on one
// head, three commits after it, and the Files tab offers "Since your last review (abc1234 ·
// 3 commits)", whose diff is exactly git's diff of that range in the user's clone. After a
// force-push that drops the reviewed commit, the range is refused as no longer in the pull
// request. A chosen range lists the files it changes; one that changes none says so, and one
// that cannot be diffed offers the new commits instead; a review sent from the window reads the
// range again. The Gitea fake serves the host; the clone holds the pull request's commits.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { defaultState, giteaHandler, giteaControl } from '../fakes/gitea.mjs';
import { startFakeHosts } from './lib/fakehosts.mjs';
import { clickWhenReady, gitIn, invoke, invokeOk, startApp, waitFor } from './lib/harness.mjs';

const TOKEN = 'gitea-e2e-ranges-0123456789';
const KEY = 'gitea.test/o/r#7';

describe('ranges since the last review', { timeout: 200_000 }, () => {
  let app;
  let fakes;
  let gitea;
  let git;
  let clone;
  let reviewed;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const text = (css) => js('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);
  const click = (css, what) => clickWhenReady(app.driver, css, what);
  const setHead = async (sha) => {
    gitea.gitea.prs['o/r#7'].headSha = sha;
    await invokeOk(app.driver, 'pr_get', { key: KEY, ifChanged: null, since: null });
  };
  const commit = (name, body) => {
    fs.writeFileSync(path.join(clone, name), body);
    git('add', '-A');
    git('commit', '-qm', `Change ${name}`);
    return git('rev-parse', 'HEAD').trim();
  };

  before(async () => {
    fakes = await startFakeHosts({ 'gitea.test': {} });
    gitea = fakes.hosts['gitea.test'];
    giteaControl({ url: '/gitea', method: 'POST' }, Buffer.from('{}'), gitea);
    gitea.gitea.token = TOKEN;
    gitea.handle = giteaHandler(gitea);
    app = await startApp({ env: fakes.env });
    clone = path.join(app.home.dir, 'orbit');
    fs.mkdirSync(clone);
    git = gitIn(clone, app.home.home);
    git('init', '-q', '-b', 'main');
    git('config', 'user.name', 'Ada Tester');
    git('config', 'user.email', 'ada@example.test');
    git('remote', 'add', 'origin', 'https://gitea.test/o/r.git');
    commit('README.md', '# orbit\n');
    git('checkout', '-qb', 'topic');
    reviewed = commit('a.txt', 'one\n');
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'gitea', host: 'gitea.test', token: TOKEN, username: null, org: null });
    await setHead(reviewed);
    await invokeOk(app.driver, 'pr_review_submit', { key: KEY, event: 'approve', body: 'Good so far', reviewedHead: reviewed });
    commit('b.txt', 'two\n');
    commit('a.txt', 'one\nmore\n');
    await setHead(commit('c.txt', 'three\n'));
  });

  after(async () => {
    await app?.stop();
    await fakes?.close();
  });

  test('three commits after the reviewed head: the bar names them and the range diff is git diff', async () => {
    await waitFor(async () => (await invoke(app.driver, 'ws_load')).value?.catalog?.order?.length > 0, { what: 'the first workspace' });
    await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, clone);
    await app.driver.actions().keyDown('\uE009').keyDown('\uE008').sendKeys('r').keyUp('\uE008').keyUp('\uE009').perform();
    // With a project open the app starts on the project's side; these rows are in the review inbox.
    await click('[data-pulls-mode="inbox"]', 'the review inbox');
    await click('[data-pulls-repos]', 'the repositories section');
    await click('[data-pulls-repo="gitea.test/o/r"]', 'the o/r repository');
    await click(`[data-pr-row="${KEY}"]`, 'the #7 row');
    await waitFor(() => js(`return !!document.querySelector('[data-pr-detail] [data-pr-detail-tab=files]')`), { what: 'the Files tab' });
    await js(`document.querySelector('[data-pr-detail] [data-pr-detail-tab=files]').click()`);
    const label = await waitFor(async () => {
      const t = await text('[data-testid=pr-range-since]');
      return t && t.includes('commits') ? t : null;
    }, { what: 'the range label', timeoutMs: 30_000 });
    assert.equal(label, `Since your last review (${reviewed.slice(0, 7)} · 3 commits)`);
    await click('[data-testid=pr-range-since]', 'Since your last review');
    await waitFor(async () => /c\.txt/.test(await text('[data-testid=pr-review-diff]') ?? ''), { what: 'the range diff shown' });
    // A banner over the range diff says what it spans, and that it is only read here.
    const banner = await waitFor(() => text('[data-testid=pr-range-banner]'), { what: 'the range banner' });
    assert.equal(banner, `Changes since your review of ${reviewed.slice(0, 7)} · 3 commits · read-onlyAll changes`);
    // The files the range changes, each with its counts.
    const listed = await waitFor(async () => {
      const l = await js('return [...document.querySelectorAll("[data-testid=pr-range-files] [data-pr-range-file]")].map((b) => b.textContent)');
      return l.length === 3 ? l : null;
    }, { what: 'the range\'s files' });
    assert.deepEqual(listed.sort(), ['a.txt+1−0', 'b.txt+1−0', 'c.txt+1−0']);
    if (process.env.KIVO_E2E_SHOTS) {
      fs.mkdirSync(process.env.KIVO_E2E_SHOTS, { recursive: true });
      fs.writeFileSync(path.join(process.env.KIVO_E2E_SHOTS, 'review-range.png'), Buffer.from(await app.driver.takeScreenshot(), 'base64'));
    }
    const links = await invokeOk(app.driver, 'pr_repos_resolve', { root: clone });
    const repo = links[0]?.repo ?? '';
    const head = git('rev-parse', 'HEAD').trim();
    const d = await invokeOk(app.driver, 'pr_range_diff', { key: KEY, from: reviewed, path: null, root: clone, repo });
    assert.equal(d.text, git('diff', '--no-color', '--no-ext-diff', '--no-textconv', '-M', '--full-index', reviewed, head));
    assert.equal(d.headSha, head);
    // A text conversion the clone names for its files never runs to read a range.
    const marker = path.join(app.home.dir, 'textconv-ran');
    git('config', 'diff.marker.textconv', `touch ${marker} && cat`);
    fs.writeFileSync(path.join(clone, '.git', 'info', 'attributes'), '*.txt diff=marker\n');
    const files = await invokeOk(app.driver, 'pr_range_files', { key: KEY, from: reviewed, root: clone, repo });
    // Files the range brings in are added ones, not changes of files the reviewed commit had.
    assert.deepEqual(files.map((f) => `${f.path} ${f.status} +${f.additions}-${f.deletions}`).sort(),
      ['a.txt modified +1-0', 'b.txt added +1-0', 'c.txt added +1-0']);
    await invokeOk(app.driver, 'pr_range_diff', { key: KEY, from: reviewed, path: null, root: clone, repo });
    assert.equal(fs.existsSync(marker), false, 'the text conversion ran');
    fs.rmSync(path.join(clone, '.git', 'info', 'attributes'));
    git('config', '--unset', 'diff.marker.textconv');
    // "All changes" in the banner goes back to the whole pull request.
    await click('[data-testid=pr-range-banner-all]', 'All changes');
    await waitFor(() => js('return !document.querySelector("[data-testid=pr-range-banner]") && document.querySelector("[data-testid=pr-range-all]").getAttribute("aria-pressed") === "true"'),
      { what: 'the whole pull request again' });
  });

  test('new commits that change no file: the range says so', async () => {
    git('commit', '-q', '--allow-empty', '-m', 'Nothing to see');
    await setHead(git('rev-parse', 'HEAD').trim());
    await js('window.dispatchEvent(new Event("focus"))');
    await waitFor(() => js('return !!document.querySelector("[data-pr-new-commits]")'), { what: 'the new-commits banner', timeoutMs: 30_000 });
    await js(`[...document.querySelectorAll('[data-pr-new-commits] button')].find((b) => b.textContent === 'Show new changes').click()`);
    const said = await waitFor(() => text('[data-testid=pr-range-empty]'), { what: 'the empty range', timeoutMs: 30_000 });
    assert.equal(said, 'The new commits change nothing in the files.');
    await waitFor(() => js('return !document.querySelector("[data-testid=pr-review-diff]")'), { what: 'no diff under it' });
    await click('[data-testid=pr-range-all]', 'All changes');
    await waitFor(() => js('return !document.querySelector("[data-testid=pr-range-empty]") && !!document.querySelector("[data-testid=pr-review-diff]")'),
      { what: 'the whole pull request again' });
  });

  test('after a force-push the reviewed commit is no longer in the pull request', async () => {
    git('checkout', '-q', 'main');
    git('checkout', '-qB', 'topic');
    await setHead(commit('d.txt', 'rewritten\n'));
    const links = await invokeOk(app.driver, 'pr_repos_resolve', { root: clone });
    const r = await invoke(app.driver, 'pr_range_diff', { key: KEY, from: reviewed, path: null, root: clone, repo: links[0]?.repo ?? '' });
    assert.equal(r.ok, false);
    assert.equal(r.error, 'bad:not-in-pr: Your reviewed commit is no longer in this pull request');
    const info = await invokeOk(app.driver, 'pr_range_info', { key: KEY, root: clone, repo: links[0]?.repo ?? '' });
    assert.equal(info.state, 'notInPr');
    assert.equal(info.since, reviewed);
    // The window keeps what it was told of the range for the head it shows; once it reads the
    // pull request again (here on focus, as every minute) the new head is asked about, and the
    // Files tab, shown again, says why the range is gone beside its choices.
    await js('window.dispatchEvent(new Event("focus"))');
    const tab = (name) => js(`[...document.querySelectorAll('[data-pr-detail] [role=tab]')].find((b) => b.textContent.split(' ')[0] === arguments[0]).click()`, name);
    await tab('Overview');
    await tab('Files');
    // Read together: the bar is drawn anew once the window has the new head.
    const [said, off] = await waitFor(() => js(`const reason = document.querySelector('[data-testid=pr-range-reason]');
      const since = document.querySelector('[data-testid=pr-range-since]');
      return reason && since ? [reason.textContent, since.disabled] : null;`), { what: 'the reason beside the range choices', timeoutMs: 30_000 });
    assert.match(said, /^(Since your last review: y|Y)our reviewed commit is no longer in this pull request$/);
    assert.equal(off, true);
    // The new commits since the opened head, which the force-push dropped too: the range panel
    // says why it has no diff and offers the commits instead.
    await js('window.dispatchEvent(new Event("focus"))');
    await waitFor(() => js('return !!document.querySelector("[data-pr-new-commits]")'), { what: 'the new-commits banner', timeoutMs: 30_000 });
    await js(`[...document.querySelectorAll('[data-pr-new-commits] button')].find((b) => b.textContent === 'Show new changes').click()`);
    const failed = await waitFor(() => text('[data-testid=pr-range-error]'), { what: 'the range refused', timeoutMs: 30_000 });
    assert.match(failed, /no longer in this pull request.*Show the new commits/);
    await click('[data-testid=pr-range-show-commits]', 'Show the new commits');
    await waitFor(() => js('return document.querySelector("[data-pr-detail] [data-pr-detail-tab=commits]").getAttribute("aria-selected") === "true"'),
      { what: 'the Commits tab' });
  });

  test('a review sent from the window reads the range again: the reviewed commit is the head now', async () => {
    const tab = (name) => js(`[...document.querySelectorAll('[data-pr-detail] [role=tab]')].find((b) => b.textContent.split(' ')[0] === arguments[0]).click()`, name);
    await tab('Files');
    // Back to the whole pull request (the last test left the new commits chosen), on one of its files.
    await waitFor(() => js(`const all = document.querySelector('[data-testid=pr-range-bar] [data-testid=pr-range-all]');
      if (!all) return false;
      if (all.getAttribute('aria-pressed') !== 'true' || document.querySelector('[data-testid=pr-range-error]')) { all.click(); return false; }
      const file = document.querySelector('[data-pr-file][data-file-row]');
      if (!document.querySelector('[data-testid=pr-review-diff]')) { file?.click(); return false; }
      return /no longer in this pull request/.test(document.querySelector('[data-testid=pr-range-reason]')?.textContent ?? '');`),
    { what: 'the whole pull request on one file, with the old reason beside the range choices', timeoutMs: 30_000 }).catch(async (e) => {
      throw new Error(`${e.message}: ${await text('[data-pr-detail]')}`);
    });
    await click('[data-testid=pr-review-approve]:not([disabled])', 'Approve');
    // Only this window's own read of the range could tell: the head did not move.
    await waitFor(async () => /(Since your last review: n|N)o new commits since your review$/.test(await text('[data-testid=pr-range-reason]') ?? ''),
      { what: 'the reason read again after the review', timeoutMs: 30_000 }).catch(async (e) => {
      throw new Error(`${e.message}: ${await text('[data-testid=pr-range-bar]')}`);
    });
    assert.equal(await js('return document.querySelector("[data-testid=pr-range-since]").disabled'), true);
  });

  test('a range\'s files name a rename with its old path and counts, and a binary file without counts', async () => {
    const from = git('rev-parse', 'HEAD').trim();
    git('mv', 'd.txt', 'moved.txt');
    fs.appendFileSync(path.join(clone, 'moved.txt'), 'more\n');
    fs.writeFileSync(path.join(clone, 'bin.dat'), Buffer.from([1, 0, 2, 0]));
    git('add', '-A');
    git('commit', '-qm', 'Move and add');
    await setHead(git('rev-parse', 'HEAD').trim());
    const links = await invokeOk(app.driver, 'pr_repos_resolve', { root: clone });
    const repo = links[0]?.repo ?? '';
    const files = await invokeOk(app.driver, 'pr_range_files', { key: KEY, from, root: clone, repo });
    assert.deepEqual(files.map((f) => [f.path, f.oldPath ?? null, f.status, f.additions, f.deletions, f.binary]).sort(),
      [['bin.dat', null, 'added', 0, 0, true], ['moved.txt', 'd.txt', 'renamed', 1, 0, false]]);
    // The reviewed commit is named in full: an abbreviated one is refused even where it exists.
    const short = await invoke(app.driver, 'pr_range_files', { key: KEY, from: from.slice(0, 12), root: clone, repo });
    assert.equal(short.error, 'bad:invalid commit id');
    // Without the clone in an open project there is no range; a path leaving the repository is
    // refused before the clone is even looked for.
    for (const [command, extra] of [['pr_range_diff', { path: null }], ['pr_range_files', {}]]) {
      const r = await invoke(app.driver, command, { key: KEY, from, root: path.join(path.dirname(clone), 'not-open'), repo: '', ...extra });
      assert.equal(r.error, 'bad:needs-local: Needs the repository in an open project', command);
    }
    const outside = await invoke(app.driver, 'pr_range_diff', { key: KEY, from, path: '../up.txt', root: path.join(path.dirname(clone), 'not-open'), repo: '' });
    assert.equal(outside.error, 'bad:path outside project');
  });
});

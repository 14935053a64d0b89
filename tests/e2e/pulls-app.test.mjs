// The pull-requests app as a new user meets it, in the real window: a GitHub account on a
// fake host that also serves the project's git over smart HTTP, and a project cloned from
// it. Shift+Ctrl+R opens the app, the repository's list shows the pull request, its
// description runs no script and loads no remote image, and its Files tab diffs in the
// user's own clone ("local diff") or, with the remote unreachable, shows the host's patch.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { connectMcp } from './lib/agents.mjs';

import { defaultState, pr7 } from '../fakes/github.mjs';
import { startGithub } from '../fakes/github.mjs';
import { clickWhenReady, freshHome, gitIn, invoke, invokeOk, sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { pressRefresh, runPrAction } from './lib/pulls.mjs';

const TOKEN = 'ghp-e2e-pulls-app-0123456789';

describe('the pull-requests app in the real window', { timeout: 300_000 }, () => {
  let app;
  let gh;
  let host;
  let clone;
  let heads;
  let wm;
  let refsAtStart;
  const refsOf = (dir) => gitIn(dir, app.home.home)('for-each-ref', '--format=%(refname)', 'refs/').split('\n').filter(Boolean);
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const text = (css) => js('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);
  const click = (css, what) => clickWhenReady(app.driver, css, what);
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const key = (n) => `${host}/o/r#${n}`;

  before(async () => {
    gh = await startGithub();
    host = `127.0.0.1:${gh.port}`;
    // A shown window under a window manager, so the screenshot is of the real screen.
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0', KIVO_SECRETS_BACKEND: 'file' } });
    // The host's repository: main, and two pull requests on refs only the host has.
    const work = path.join(app.home.dir, 'work');
    fs.mkdirSync(work);
    const git = gitIn(work, app.home.home);
    git('init', '-q', '-b', 'main');
    git('config', 'user.name', 'Ada Tester');
    git('config', 'user.email', 'ada@example.test');
    fs.writeFileSync(path.join(work, 'README.md'), '# orbit\n');
    git('add', '-A');
    git('commit', '-qm', 'First');
    const base = git('rev-parse', 'HEAD').trim();
    git('checkout', '-qb', 'topic');
    fs.writeFileSync(path.join(work, 'README.md'), '# orbit\n\nNow with tabs.\n');
    git('commit', '-qam', 'Tabs');
    const head7 = git('rev-parse', 'HEAD').trim();
    fs.writeFileSync(path.join(work, 'README.md'), '# orbit\n\nNow with spaces.\n');
    git('commit', '-qam', 'Spaces');
    const head8 = git('rev-parse', 'HEAD').trim();
    git('checkout', '-q', 'main');
    heads = { base, head7, head8 };
    const served = path.join(app.home.dir, 'served');
    fs.mkdirSync(path.join(served, 'o'), { recursive: true });
    gitIn(app.home.dir, app.home.home)('clone', '-q', '--bare', work, path.join(served, 'o/r.git'));
    const bare = gitIn(path.join(served, 'o/r.git'), app.home.home);
    bare('update-ref', 'refs/pull/7/head', head7);
    bare('update-ref', 'refs/pull/8/head', head8);
    bare('update-ref', '-d', 'refs/heads/topic');
    gh.git = { root: served, down: false };
    const body = 'Tabs are whitespace too.\n\n<script>window.__pwned = 1</script>\n\n'
      + `<img src="http://${host}/tracker.png" onerror="window.__pwned = 2">\n\n![remote](http://${host}/remote.png)`;
    gh.github = { ...defaultState(), token: TOKEN, prs: {
      // One commit the host only describes, and the real one the clone can read for itself.
      'o/r#7': pr7({ title: 'Teach the parser tabs', body, headSha: head7, baseSha: base,
        commitList: [{ sha: `${'c'.repeat(39)}1`, message: 'Step 1\n\nBecause 1.\n' }, { sha: head7, message: 'Tabs\n' }] }),
      'o/r#8': pr7({ title: 'Spaces instead', headSha: head8, baseSha: base }),
    } };
    gh.viewed = new Map();
    gh.viewedBatches = new Map();
    // The user's project: a clone of the host's repository, so `git remote -v` names the host.
    clone = path.join(app.home.dir, 'orbit');
    // Asynchronously: the fake that serves the clone runs in this process.
    await promisify(execFile)('git', ['clone', '-q', `http://${host}/o/r.git`, clone],
      { env: { ...process.env, HOME: app.home.home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' } });
    // A private ref left over from a pull request that is no longer open anywhere.
    gitIn(clone, app.home.home)('update-ref', 'refs/kivo/pr/99/head', 'HEAD');
    refsAtStart = refsOf(clone);
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'github', host: `http://${host}`, token: TOKEN, username: null, org: null });
    await waitFor(async () => (await invoke(app.driver, 'ws_load')).value?.catalog?.order?.length > 0, { what: 'the first workspace' });
    await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, clone);
    await waitFor(async () => (await js('return window.__KIVO_STORES__.useProjects.getState().activeRoot')) === clone,
      { what: 'the clone as the active project' });
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
    wm?.kill();
  });

  test('Shift+Ctrl+R opens Pull Requests with the linked repository', async () => {
    await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('r').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    // With a project open the app starts on the project's side; these rows are in the review inbox.
    await click('[data-pulls-mode="inbox"]', 'the review inbox');
    const repos = await waitFor(async () => {
      const t = await text('[data-pulls-repos]');
      return t === 'Repositories (1)' ? t : null;
    }, { what: '"Repositories (1)"', timeoutMs: 30_000 }).catch(async (e) => {
      e.message += `\nthe stage shows: ${await text('[data-stage]')}`;
      throw e;
    });
    assert.equal(repos, 'Repositories (1)');
    await click('[data-pulls-repos]', 'the repositories section');
    await click(`[data-pulls-repo="${host}/o/r"]`, 'the o/r repository');
    const row = await waitFor(() => text(`[data-pr-row="${key(7)}"]`), { what: 'pull request #7 in the list' });
    assert.match(row, /#7/);
    assert.match(row, /Teach the parser tabs/);
    // The list's own controls, the search box named after GitHub's query syntax.
    const list = `[data-pulls-list="${host}/o/r"]`;
    assert.deepEqual(await js(`const l = document.querySelector(arguments[0]);
      return [l.querySelector('button').textContent,
        [...l.querySelectorAll('[role=tablist] button')].map((b) => b.textContent),
        [...l.querySelectorAll('[aria-label=Author] button')].map((b) => b.textContent),
        l.querySelector('[aria-label="Author login"]')?.placeholder,
        l.querySelector('[aria-label="Search pull requests"]').placeholder,
        l.querySelector('[data-pr-row] [data-pr-row-state]').textContent]`, list),
    ['← Inbox · o/r', ['Open', 'Closed', 'Merged', 'All'], ['Anyone', 'Me'], 'User…', 'Search or GitHub qualifiers', 'Open']);
    // "Me" lists the user's own pull requests: the host is searched for them, and the list shows
    // its answer rather than a refusal of the filter.
    const button = (label) => js(`return [...document.querySelectorAll(arguments[0] + ' [aria-label=Author] button')]
      .find((b) => b.textContent === arguments[1]).click()`, list, label);
    gh.searches = [];
    await button('Me');
    await waitFor(() => (gh.searches ?? []).some((q) => q.includes('author:@me')), { what: 'a search for the user\'s own', timeoutMs: 30_000 })
      .catch(async (e) => { throw new Error(`${e.message}: ${await text(list)}`); });
    await waitFor(() => text(`${list} [data-pr-row="${key(7)}"]`), { what: 'the rows of that search' });
    await button('Anyone');
    await waitFor(() => text(`${list} [data-pr-row="${key(7)}"]`), { what: 'the list for anyone again' });
  });

  test('the first inbox with the project\'s links loaded sweeps the clone of refs no pull request uses', async () => {
    assert.ok(refsAtStart.includes('refs/kivo/pr/99/head'), JSON.stringify(refsAtStart));
    // The view's own first inbox may have come before the links did; the user's refresh comes after.
    await pressRefresh(app.driver);
    await waitFor(() => !refsOf(clone).includes('refs/kivo/pr/99/head'), { what: 'refs/kivo/pr/99/head to go' });
    assert.deepEqual(refsOf(clone), refsAtStart.filter((r) => r !== 'refs/kivo/pr/99/head'), 'the branches stay');
  });

  test('a click opens a tab whose description runs no script and loads no remote image', async () => {
    gh.journal = [];
    await click(`[data-pr-row="${key(7)}"]`, 'the #7 row');
    await waitFor(() => js('return !!document.querySelector(arguments[0])', `[data-pr-tab="${key(7)}"][aria-selected="true"]`),
      { what: 'the #7 tab, active' });
    await click(`[data-pr-detail="${key(7)}"] [role=tab]`, 'the Overview tab');
    const shown = await waitFor(async () => {
      const t = await text('[data-pr-body]');
      return t && t.includes('Tabs are whitespace too.') ? t : null;
    }, { what: 'the description' });
    // HTML in the text is shown as the text it is: the script reads as its words and never runs.
    assert.ok(shown.includes('<script>window.__pwned = 1</script>'), shown);
    // A handler that did run would run on a load or an error of its own, with nothing to wait
    // on when none runs: the test rests a moment before it looks.
    await sleep(500);
    assert.equal(await js('return window.__pwned ?? null'), null);
    assert.equal(await js('return document.querySelectorAll("[data-pr-body] script").length'), 0);
    const srcs = await js('return [...document.querySelectorAll("[data-pr-body] img")].map((i) => i.getAttribute("src") || "")');
    assert.ok(srcs.every((s) => !s.startsWith('http')), `no remote image source: ${JSON.stringify(srcs)}`);
    assert.ok(!gh.journal.some((r) => r.path.endsWith('.png')), 'no image was asked of the host');
    // An image from a plain-http address shows only its words; none is left to load later.
    assert.ok(await js('return [...document.querySelectorAll("[data-pr-body] .pr-md-noimg")].some((s) => s.textContent === "remote")'));
    assert.ok(!(await js('return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Load images")')));
  });

  test('the Files tab diffs in the clone, which now holds the private ref', async () => {
    await js(`document.querySelector('[data-pr-detail] [data-pr-detail-tab=files]').click()`);
    const badge = await waitFor(() => text('[data-diff-source]'), { what: 'the diff badge', timeoutMs: 30_000 });
    assert.equal(badge, 'local diff');
    await waitFor(async () => /Now with tabs\./.test(await text('[data-pulls-detail]') ?? ''), { what: 'the diff text' });
    const refs = gitIn(clone, app.home.home)('for-each-ref', '--format=%(refname)', 'refs/kivo/');
    assert.equal(refs, 'refs/kivo/pr/7/head\n');
    assert.equal(gitIn(clone, app.home.home)('rev-parse', 'refs/kivo/pr/7/head').trim(), heads.head7);
    await painted(app.driver, { what: 'pulls-files.png' });
    shot('pulls-files.png');
  });

  test('the clean-up after a later inbox keeps the private ref of the open tab', async () => {
    await pressRefresh(app.driver);
    // The clean-up follows the inbox with no sign of its own when it removes nothing: the test
    // rests a moment before it reads the refs.
    await sleep(1000);
    assert.equal(gitIn(clone, app.home.home)('for-each-ref', '--format=%(refname)', 'refs/kivo/'), 'refs/kivo/pr/7/head\n');
    // The clean-ups recorded the open pull requests, #7 among them: the prune finds nothing to remove.
    const dry = await invokeOk(app.driver, 'pr_refs_prune', { root: clone, repo: '', dryRun: true });
    assert.deepEqual([dry.ready, dry.prs, dry.removable], [true, 1, 0]);
  });

  test('j and k step through the changed files', async () => {
    await app.driver.actions().sendKeys('j').perform();
    await waitFor(() => js('return !!document.querySelector(\'[data-pr-file="src/file0.ts"][data-selected]\')'), { what: 'the first file chosen' });
    await app.driver.actions().sendKeys('j').perform();
    await waitFor(() => js('return !!document.querySelector(\'[data-pr-file="src/file1.ts"][data-selected]\')'), { what: 'the second file chosen' });
    await app.driver.actions().sendKeys('k').perform();
    await waitFor(() => js('return !!document.querySelector(\'[data-pr-file="src/file0.ts"][data-selected]\')'), { what: 'the first file again' });
  });

  test('a ticked file stays ticked when the pull request loads again', async () => {
    const box = '[data-pr-file="src/file0.ts"] input[type=checkbox]';
    await click(box, 'the first file\'s checkbox');
    await waitFor(async () => (gh.viewed.get('o/r#7') ?? new Set()).has('src/file0.ts'), { what: 'the mark on the host' });
    // Back to the list and in again: the copy held shows at once, and the host is only asked
    // whether it changed; unchanged, its files are not read again.
    gh.journal = [];
    await click('[data-strip-tab="home"]', 'the home tab');
    await click(`[data-pr-tab="${key(7)}"]`, 'the #7 tab');
    await waitFor(() => js('const b = document.querySelector(arguments[0]); return !!b && b.checked', box), { what: 'the tick after reloading' });
    await waitFor(() => gh.journal.some((r) => /^\/api\/v3\/repos\/o\/r\/pulls\/7(\?|$)/.test(r.path)), { what: 'the question whether it changed' });
    // A read of the files would follow the answer; none follows, and nothing marks that.
    await sleep(500);
    assert.ok(!gh.journal.some((r) => r.path === '/api/graphql' && r.body.includes('files(first')), 'shown again unchanged, its files are not read again');
  });

  test('ticking all files undoes only the ticks the host refused, and says how many', async () => {
    const box = (n) => `[data-pr-file="src/file${n}.ts"] input[type=checkbox]`;
    const checked = (n) => js('const b = document.querySelector(arguments[0]); return !!b && b.checked', box(n));
    const toasts = () => js('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.kind + ": " + t.message)');
    const marks = () => [...(gh.viewed.get('o/r#7') ?? new Set())].sort();
    assert.deepEqual(marks(), ['src/file0.ts']);
    gh.github.prs['o/r#7'].refuse = ['src/file2.ts'];
    try {
      await click('[data-pr-mark-all]', 'Mark all files as viewed');
      // Two files were not ticked yet; the host refuses one of them.
      const told = await waitFor(async () => (await toasts()).find((t) => t.includes('files not updated')), { what: 'the notice' });
      assert.equal(told, 'error: 1 of 2 files not updated: Path src/file2.ts is not part of the pull request');
      await waitFor(async () => !(await checked(2)), { what: 'the refused tick undone' });
      assert.deepEqual([await checked(0), await checked(1)], [true, true]);
      assert.deepEqual(marks(), ['src/file0.ts', 'src/file1.ts']);
    } finally {
      gh.github.prs['o/r#7'].refuse = [];
    }
    // The folder's menu ticks the files directly in it, and once all are ticked, unticks them.
    const folderEntry = async () => {
      await app.driver.actions().contextClick(await app.driver.findElement({ css: '[data-pr-folder="src"]' })).perform();
      return waitFor(() => js(`return [...document.querySelectorAll('[role=menu] [role=menuitem], [role=menu] [role=menuitemcheckbox]')]
        .map((b) => b.textContent).find((t) => t.startsWith('Viewed —')) ?? null`), { what: 'the folder\'s Viewed entry' });
    };
    const pick = (label) => js(`[...document.querySelectorAll('[role=menu] [role=menuitem], [role=menu] [role=menuitemcheckbox]')].find((b) => b.textContent === arguments[0]).click()`, label);
    assert.equal(await folderEntry(), 'Viewed — the 3 files directly in it');
    await pick('Viewed — the 3 files directly in it');
    await waitFor(() => marks().length === 3, { what: 'all three marks on the host' });
    await waitFor(async () => (await checked(2)), { what: 'the third file ticked' });
    await pick(await folderEntry());
    await waitFor(() => marks().length === 0, { what: 'no mark left on the host' });
    // Back to one ticked file for what follows.
    await click(box(0), 'the first file\'s checkbox');
    await waitFor(() => marks().length === 1, { what: 'the first mark back on the host' });
  });

  test('the Commits tab lists the commits and shows a chosen commit\'s changes', async () => {
    await click(`[data-pr-detail="${key(7)}"] [data-pr-detail-tab="commits"]`, 'the Commits tab');
    await waitFor(() => js('return document.querySelectorAll("[data-pr-commit]").length === 2'), { what: 'two commits' });
    assert.equal(await text('[data-pr-detail-tab="commits"]'), 'Commits 2');
    const rows = await js('return [...document.querySelectorAll("[data-pr-commit]")].map((r) => r.textContent)');
    assert.match(rows[0], /^Step 1.*hubot.*ccccccc/);
    assert.match(rows[1], new RegExp(`^Tabs.*${heads.head7.slice(0, 7)}`));
    assert.equal(await js('return document.querySelector("[data-pr-commit] [title]").title'), 'Step 1\n\nBecause 1.');
    // The host's commit: its patch, from the host. j picks it with the keyboard still on the
    // Commits tab just clicked, as j steps through the files on the Files tab.
    assert.equal(await js('return document.activeElement?.dataset.prDetailTab ?? null'), 'commits');
    await app.driver.actions().sendKeys('j').perform();
    const fake = `${'c'.repeat(39)}1`;
    const fromHost = await waitFor(() => text(`[data-pr-commit-diff="${fake}"] [data-diff-source]`), { what: 'the first commit\'s diff', timeoutMs: 30_000 });
    assert.equal(fromHost, 'from API');
    await waitFor(async () => (await text('[data-pr-commit-diff]') ?? '').includes(`new ${fake}`), { what: 'the patch lines' });
    // j moves to the clone's own commit, whose diff git makes locally.
    await app.driver.actions().sendKeys('j').perform();
    const local = await waitFor(() => text(`[data-pr-commit-diff="${heads.head7}"] [data-diff-source]`), { what: 'the second commit\'s diff', timeoutMs: 30_000 });
    assert.equal(local, 'local diff');
    await waitFor(async () => /README\.md.*Now with tabs\./s.test(await text('[data-pr-commit-diff]') ?? ''), { what: 'the README change' });
    await painted(app.driver, { what: 'pulls-commits.png' });
    shot('pulls-commits.png');
    // A second click hides the changes again.
    await click(`[data-pr-commit="${heads.head7}"]`, 'the selected commit');
    await waitFor(() => js('return !document.querySelector("[data-pr-commit-diff]")'), { what: 'the diff to close' });
  });

  test('an open pull request shows what changed on the host without a reload', async () => {
    await click(`[data-pr-detail="${key(7)}"] [data-pr-detail-tab="files"]`, 'the Files tab');
    await waitFor(() => js('return document.querySelectorAll("[data-pr-file]").length === 3'), { what: 'three files' });
    // Nothing changed: each focus of the window asks the host once, conditionally, and the page
    // stays. A first question reads the pull request's own record (showing it again may have
    // asked that one already); the second names the copy it has.
    const asks = () => gh.journal.filter((r) => /^\/api\/v3\/repos\/o\/r\/pulls\/7(\?|$)/.test(r.path));
    gh.journal = [];
    await js('window.dispatchEvent(new Event("focus"))');
    await waitFor(() => asks().length === 1, { what: 'a read of the record' });
    await js('window.dispatchEvent(new Event("focus"))');
    await waitFor(() => asks().length === 2, { what: 'a second read' });
    assert.ok(asks()[1].headers['if-none-match'], 'the second read is conditional');
    // A read of the files would follow the answer; none follows, and nothing marks that.
    await sleep(500);
    assert.ok(!gh.journal.some((r) => r.path === '/api/graphql' && r.body.includes('files(first')), 'an unchanged pull request reads no files');
    // The host changes the pull request: the next focus shows the new title and files.
    Object.assign(gh.github.prs['o/r#7'], { title: 'Teach the parser tabs and tables', files: 4, updatedAt: '2026-03-01T11:00:00Z' });
    await js('window.dispatchEvent(new Event("focus"))');
    await waitFor(async () => (await text(`[data-pr-detail="${key(7)}"] h2`) ?? '').includes('tabs and tables'), { what: 'the new title' });
    await waitFor(() => js('return document.querySelectorAll("[data-pr-file]").length === 4'), { what: 'the fourth file' });
    await painted(app.driver, { what: 'pulls-refreshed.png' });
    shot('pulls-refreshed.png');
  });

  test('a rate-limited host is not asked again before the reset it named', async () => {
    const asks = () => gh.journal.filter((r) => /^\/api\/v3\/repos\/o\/r\/pulls\/7(\?|$)/.test(r.path));
    const focus = () => js('window.dispatchEvent(new Event("focus"))');
    const reset = Math.ceil(Date.now() / 1000) + 6;
    gh.github.rateLimited = reset;
    gh.journal = [];
    await focus();
    await waitFor(() => asks().length === 1, { what: 'the refused conditional read' });
    const line = await waitFor(() => text('[data-pr-rate-banner]'), { what: 'the rate-limit line' });
    const clock = new Date(reset * 1000).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
    assert.equal(line, `Rate limit · resumes ${clock}`);
    assert.equal(await js('return document.querySelector("[data-pr-refresh-error]")'), null, 'no second line for the same limit');
    await painted(app.driver, { what: 'pulls-rate-limit.png' });
    shot('pulls-rate-limit.png');
    // While the limit holds, neither focus nor the minute's poll asks the host.
    for (let i = 0; i < 3; i += 1) await focus();
    // An ask would follow a focus at once; none comes, and nothing marks that.
    await sleep(1000);
    assert.equal(asks().length, 1);
    // The user's refresh (forced) still asks, and hears of the limit; the inbox's own refreshes then
    // leave the host alone (within 30 s of the last one they would anyway; the rule for a held
    // account past those 30 s is tabled in the store's unit test).
    const searches = () => gh.journal.filter((r) => r.method === 'POST' && r.path.endsWith('/graphql')).length;
    const refreshInbox = (force) => app.driver.executeAsyncScript(`const [force, done] = arguments;
      window.__KIVO_PULLS__().then((p) => p.refreshInbox(force)).then(() => done(true), (e) => done(String(e)));`, force);
    const before = searches();
    assert.equal(await refreshInbox(true), true);
    const searched = searches();
    assert.ok(searched > before, 'the forced refresh asked the held host');
    assert.equal(await refreshInbox(false), true);
    assert.equal(searches(), searched, 'no inbox search while its only account is rate-limited');
    // At the reset the line goes by itself and the next turn asks again, conditionally.
    await waitFor(() => js('return !document.querySelector("[data-pr-rate-banner]")'), { what: 'the line to go at the reset', timeoutMs: 15_000 });
    assert.ok(Date.now() >= reset * 1000, 'not before the reset');
    await focus();
    await waitFor(() => asks().length === 2, { what: 'a read after the reset' });
    assert.ok(asks()[1].headers['if-none-match'], 'the read after the reset is conditional');
  });

  test('a refresh that fails keeps the copy and says why: a refused sign-in, then no connection', async () => {
    const title = () => text(`[data-pr-detail="${key(7)}"] h2`);
    const focus = () => js('window.dispatchEvent(new Event("focus"))');
    const line = () => text('[data-pr-refresh-error]');
    const gone = (what) => waitFor(() => js('return !document.querySelector("[data-pr-refresh-error]")'), { what });
    const shown = await title();
    // The host stops taking the token.
    gh.github.token = 'ghp-e2e-someone-else-0123456789';
    await focus();
    assert.equal(await waitFor(line, { what: 'the sign-in line' }), `Sign-in for ${host} expired. Cached data is shown.Reconnect`);
    assert.equal(await js('return document.querySelector("[data-pr-refresh-error] button")?.textContent'), 'Reconnect');
    assert.equal(await title(), shown, 'the copy stays');
    await painted(app.driver, { what: 'pulls-refresh-auth.png' });
    shot('pulls-refresh-auth.png');
    gh.github.token = TOKEN;
    await focus();
    await gone('the line to go after a good read');
    const readAt = Date.now();
    // The host is out of reach: the line says so, with the time of the last good read.
    gh.routes.push({ first: true, prefix: '/api/v3/repos/o/r/pulls/7', fault: 'drop', used: 0 });
    try {
      await focus();
      const offline = await waitFor(async () => (await js('return document.querySelector("[data-pr-refresh-error]")?.dataset.prRefreshError')) === 'network' && line(),
        { what: 'the offline line' });
      const clock = (ms) => new Date(ms).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
      assert.ok([`Offline · ${clock(readAt)}`, `Offline · ${clock(readAt - 5000)}`].includes(offline), offline);
      assert.equal(await title(), shown, 'the copy stays');
    } finally {
      gh.routes = gh.routes.filter((r) => r.fault !== 'drop');
    }
    await focus();
    await gone('the line to go once the host answers again');
  });

  test('a push while the pull request is open shows the new-commits banner, whose button diffs the new commits', async () => {
    assert.equal(await text(`[data-pr-detail="${key(7)}"] [data-pr-detail-tab="commits"]`), 'Commits 2');
    // The host's pull request moves on by one commit, which the clone does not have yet.
    const work = gitIn(path.join(app.home.dir, 'work'), app.home.home);
    work('checkout', '-q', heads.head7);
    fs.writeFileSync(path.join(app.home.dir, 'work', 'README.md'), '# orbit\n\nNow with tabs and tables.\n');
    work('commit', '-qam', 'Tables');
    const pushed = work('rev-parse', 'HEAD').trim();
    work('checkout', '-q', 'main');
    work('push', '-q', path.join(app.home.dir, 'served', 'o/r.git'), `${pushed}:refs/pull/7/head`);
    const pr = gh.github.prs['o/r#7'];
    Object.assign(pr, { headSha: pushed, updatedAt: '2026-03-01T12:00:00Z', commitList: [...pr.commitList, { sha: pushed, message: 'Tables\n' }] });
    await js('window.dispatchEvent(new Event("focus"))');
    const banner = await waitFor(async () => {
      const t = await text('[data-pr-new-commits]');
      return t && /^1 new commit /.test(t) ? t : null;
    }, { what: 'the new-commits banner', timeoutMs: 20_000 });
    assert.equal(banner, `1 new commit pushed since you opened this pull request (${heads.head7.slice(0, 7)} → ${pushed.slice(0, 7)}).Show new changesDismiss`);
    // The tab row counts the pushed commit too, while the Files tab stays in front.
    await waitFor(async () => (await text(`[data-pr-detail="${key(7)}"] [data-pr-detail-tab="commits"]`)) === 'Commits 3',
      { what: '"Commits 3" in the tab row' });
    assert.equal(await js(`return document.querySelector('[data-pr-detail="${key(7)}"] [data-pr-detail-tab="files"]').getAttribute('aria-selected')`), 'true');
    await painted(app.driver, { what: 'pulls-new-commits.png' });
    shot('pulls-new-commits.png');
    await js(`[...document.querySelectorAll('[data-pr-new-commits] button')].find((b) => b.textContent === 'Show new changes').click()`);
    await waitFor(() => js('return !document.querySelector("[data-pr-new-commits]")'), { what: 'the banner to go' });
    // The Files tab shows the range from the opened head, diffed in the clone.
    const chosen = await waitFor(() => js('const b = document.querySelector("[data-testid=pr-range-new]"); return b && b.getAttribute("aria-pressed") === "true" ? b.textContent : null'),
      { what: 'the "new" range chosen' });
    assert.equal(chosen, `New since you opened it (${heads.head7.slice(0, 7)})`);
    await waitFor(async () => {
      const t = await text(`[data-pr-detail="${key(7)}"]`) ?? '';
      return /Now with tabs and tables\./.test(t) && /Now with tabs\./.test(t);
    }, { what: 'the change of the new commit', timeoutMs: 30_000 });
    assert.equal(await text(`[data-pr-detail="${key(7)}"] [data-diff-source]`), 'local diff');
    assert.equal(await text('[data-testid=pr-range-commit]'), 'One commit…');
    await painted(app.driver, { what: 'pulls-new-range.png' });
    shot('pulls-new-range.png');
    // "One commit…" goes to the Commits tab, where the pushed commit is marked new.
    await click('[data-testid=pr-range-commit]', '"One commit…"');
    await waitFor(() => js('return document.querySelectorAll("[data-pr-commit]").length === 3'), { what: 'three commits' });
    const marked = await js('return [...document.querySelectorAll("[data-pr-commit]")].filter((r) => [...r.querySelectorAll("span")].some((s) => s.textContent === "new")).map((r) => r.dataset.prCommit)');
    assert.deepEqual(marked, [pushed]);
    await click(`[data-pr-detail="${key(7)}"] [data-pr-detail-tab="files"]`, 'the Files tab');
  });

  test('"Open in new pane" shows the pull request in a second pulls view', async () => {
    await runPrAction(app.driver, 'pane', 'Open in new pane');
    await waitFor(() => js('return document.querySelectorAll(arguments[0]).length === 2', `[data-pr-tab="${key(7)}"][aria-selected="true"]`),
      { what: 'the #7 tab active in two views' });
    // Back to one view, so the keys below go to the first.
    await js(`const st = window.__KIVO_STORES__.useStage.getState();
      const ids = Object.keys(st.views).filter((id) => st.views[id].app === 'pulls');
      st.closeView(ids[ids.length - 1]);`);
    await waitFor(() => js('return document.querySelectorAll("[data-pulls-app]").length === 1'), { what: 'one pulls view again' });
  });

  test('with the remote unreachable the diff comes from the host and says so; Ctrl+W closes the tab', async () => {
    gh.git.down = true;
    await click('[data-strip-tab="home"]', 'the home tab');
    await click(`[data-pr-row="${key(8)}"]`, 'the #8 row');
    const badge = await waitFor(async () => {
      const t = await text(`[data-pr-detail="${key(8)}"] [data-diff-source]`);
      return t || null;
    }, { what: 'the #8 diff badge', timeoutMs: 30_000 });
    assert.equal(badge, 'from API');
    // Ctrl+Shift+] and [ step through the tabs as Ctrl+Tab and Ctrl+Shift+Tab do, the list counting as one.
    const active = () => js(`return document.querySelector('[data-pulls-app] [data-pr-tab][aria-selected="true"]')?.dataset.prTab ?? 'list'`);
    for (const [keys, want] of [[[Key.SHIFT, ']'], 'list'], [[Key.SHIFT, '['], key(8)], [[Key.TAB], 'list'], [[Key.SHIFT, Key.TAB], key(8)]]) {
      let chord = app.driver.actions().keyDown(Key.CONTROL);
      for (const k of keys.slice(0, -1)) chord = chord.keyDown(k);
      chord = chord.sendKeys(keys.at(-1));
      for (const k of keys.slice(0, -1).reverse()) chord = chord.keyUp(k);
      await chord.keyUp(Key.CONTROL).perform();
      await waitFor(async () => (await active()) === want, { what: `Ctrl with ${keys.length} more key${keys.length === 1 ? '' : 's'} → ${want}` })
        .catch(async (e) => { throw new Error(`${e.message}; active: ${await active()}`); });
    }
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
    await waitFor(() => js('return !document.querySelector(arguments[0])', `[data-pr-tab="${key(8)}"]`), { what: 'the #8 tab to close' });
    assert.ok(await js('return !!document.querySelector(arguments[0])', `[data-pr-tab="${key(7)}"]`), 'the other tab stays');
    gh.git.down = false;
  });

  test('a tab\'s menu mutes the pull request and closes the other tabs', async () => {
    // #8 stays without a private ref in the clone, as the clean-up below expects.
    gh.git.down = true;
    await click('[data-strip-tab="home"]', 'the home tab');
    await click(`[data-pr-row="${key(8)}"]`, 'the #8 row');
    await waitFor(() => js('return !!document.querySelector(arguments[0])', `[data-pr-tab="${key(8)}"][aria-selected="true"]`), { what: 'the #8 tab' });
    const items = () => js('return [...document.querySelectorAll("[role=menu] [role=menuitem]")].map((b) => b.textContent)');
    const pick = async (label) => {
      await app.driver.actions().contextClick(await app.driver.findElement({ css: `[data-pr-tab="${key(7)}"]` })).perform();
      await waitFor(async () => (await items()).some((t) => t.startsWith(label)), { what: `"${label}" in the tab menu` });
      return js(`[...document.querySelectorAll('[role=menu] [role=menuitem]')].find((b) => b.textContent.startsWith(arguments[0])).click()`, label);
    };
    await pick('Mute notifications');
    await waitFor(async () => (await js('return window.__KIVO_STORES__.useSettings.getState().settings.pullsMuted ?? []')).includes(key(7)),
      { what: 'the key among the muted' });
    await pick('Close others');
    await waitFor(() => js('return !document.querySelector(arguments[0])', `[data-pr-tab="${key(8)}"]`), { what: 'the #8 tab to close' });
    assert.ok(await js('return !!document.querySelector(arguments[0])', `[data-pr-tab="${key(7)}"]`), 'the tab of the menu stays');
    await app.driver.actions().contextClick(await app.driver.findElement({ css: `[data-pr-tab="${key(7)}"]` })).perform();
    await waitFor(async () => (await items()).includes('Unmute notifications'), { what: '"Unmute notifications"' });
    const menu = await items();
    for (const want of ['Open in new pane', 'Copy link', 'Copy link as Markdown', 'Copy branch name', 'Check out…', 'Refresh', 'Close', 'Close to the right'])
      assert.ok(menu.includes(want), `"${want}" in ${JSON.stringify(menu)}`);
    assert.ok(menu.some((t) => t.startsWith('Open on web')), JSON.stringify(menu));
    await painted(app.driver, { what: 'pulls-tab-menu.png' });
    shot('pulls-tab-menu.png');
    // "Check out…" opens the detail's own checkout sheet.
    await js(`[...document.querySelectorAll('[role=menu] [role=menuitem]')].find((b) => b.textContent === 'Check out…').click()`);
    await waitFor(() => js('return !!document.querySelector("[data-checkout-sheet]")'), { what: 'the checkout sheet' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    gh.git.down = false;
  });

  test('clean-up with no open pull requests removes the private refs and nothing else', async () => {
    const dry = await invokeOk(app.driver, 'pr_refs_prune', { root: clone, repo: '', dryRun: true });
    assert.equal(dry.prs, 1);
    await invokeOk(app.driver, 'pr_refs_cleanup', { open: [], roots: null });
    const g = gitIn(clone, app.home.home);
    assert.equal(g('for-each-ref', '--format=%(refname)', 'refs/kivo/'), '');
    assert.equal(g('for-each-ref', '--format=%(refname)', 'refs/heads/'), 'refs/heads/main\n');
    const after = await invokeOk(app.driver, 'pr_refs_prune', { root: clone, repo: '', dryRun: true });
    assert.deepEqual([after.ready, after.prs, after.removable, after.removed], [true, 0, 0, 0]);
  });
});

describe('the pull-request reading actions for an agent through kivo mcp', { timeout: 240_000 }, () => {
  let app;
  let gh;
  let client;
  let host;
  const h = freshHome();
  const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');
  const run = async (action, args) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action, args } });
    return { ok: !r.isError, text: textOf(r), value: r.isError ? null : JSON.parse(textOf(r)) };
  };

  before(async () => {
    gh = await startGithub();
    host = `127.0.0.1:${gh.port}`;
    gh.github = { ...defaultState(), token: TOKEN, prs: { 'o/r#7': pr7(), 'o/r#9': pr7({ title: 'Ninth' }) } };
    app = await startApp({ home: h, control: { enabled: true, external: true } });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'github', host: `http://${host}`, token: TOKEN, username: null, org: null });
    client = await connectMcp(path.join(h.headlessHome, 'control'), 'e2e-pulls');
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    await gh?.close();
  });

  test('pulls.list pages a repository and pulls.get and pulls.diff read one pull request', async () => {
    const list = await run('pulls.list', { host, project: 'o/r' });
    assert.ok(list.ok, list.text);
    assert.deepEqual(list.value.items.map((i) => i.number), [9, 7]);
    assert.equal(list.value.querySyntax, 'qualifiers');
    const far = await run('pulls.list', { host, project: 'o/r', cursor: '21:x' });
    assert.equal(far.ok, false);
    assert.match(far.text, /invalid page/);
    const one = await run('pulls.get', { key: `${host}/o/r#9` });
    assert.ok(one.ok, one.text);
    assert.equal(one.value.title, 'Ninth');
    const diff = await run('pulls.diff', { key: `${host}/o/r#9` });
    assert.ok(diff.ok, diff.text);
    assert.equal(diff.value.source, 'api');
    const accounts = await run('pulls.accounts', {});
    assert.deepEqual(accounts.value.map((a) => a.login), ['octocat']);
    // Refusals reach the agent in the back end's own words.
    const refused = [
      ['pulls.diff', { key: `${host}/o/r#9`, path: '../secrets' }, 'bad:path outside project'],
      ['pulls.get', { key: 'not a key' }, 'bad:invalid pull request key "not a key"'],
      ['pulls.files', { key: 'nowhere.test/o/r#1' }, 'auth:no account connected for nowhere.test'],
      ['pulls.threads', { key: `${host}/o/r#404` }, null],
    ];
    for (const [action, args, said] of refused) {
      const r = await run(action, args);
      assert.equal(r.ok, false, `${action} ${JSON.stringify(args)}: ${r.text}`);
      if (said) assert.ok(r.text.includes(said), `${action}: ${r.text}`);
      else assert.match(r.text, /notfound:/, `${action}: ${r.text}`);
    }
  });
});

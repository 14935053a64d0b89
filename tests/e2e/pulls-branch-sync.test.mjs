// The branch-sync banner over a pull request whose head branch is checked out in an open
// project, in the real window, against a GitHub fake that serves the repository's git (pushes
// included): a push on the host is first "not fetched", then, fetched, "behind" with "Pull";
// a local commit is "not pushed" with "Push"; both at once is "Diverged" with no button. The
// branch card of the project's side carries the same banner. The bar's edit button opens the
// description editor.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { defaultState, pr7, startGithub } from '../fakes/github.mjs';
import { serveLoginRepo } from './lib/loginRepo.mjs';
import { clickWhenReady, gitIn, invokeOk, startApp, startWindowManager, waitFor } from './lib/harness.mjs';

const TOKEN = 'ghp-e2e-branch-sync-0123456789';
const BRANCH = 'fix/add-login_page';

describe('the branch-sync banner of a checked-out pull request', { timeout: 180_000 }, () => {
  let app;
  let gh;
  let host;
  let wm;
  let clone;
  let work;
  let bare;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const text = (css) => js('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);
  const click = (css, what) => clickWhenReady(app.driver, css, what);
  const shot = (name) => process.env.KIVO_E2E_SHOTS && execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, name)]);
  const key = (n = 5) => `${host}/o/r#${n}`;
  const git = (dir, ...args) => gitIn(dir, app.home.home)(...args).trim();
  const detail = () => `[data-pr-detail="${key()}"]`;
  const banner = () => text(`${detail()} [data-pr-branch-sync]`);
  const bannerIs = (want, what) => waitFor(async () => (await banner()) === want, { what, timeoutMs: 30_000 })
    .catch(async (e) => { throw new Error(`${e.message}; the banner: ${JSON.stringify(await banner())}`); });
  const toasts = () => js('return [...document.querySelectorAll("[data-toast]")].map((t) => t.textContent)');
  // A colleague's commit on the branch, pushed to the host, which then names it as the head.
  let stamp = 0;
  const pushOnHost = (line) => {
    git(work, 'fetch', '-q', bare, BRANCH);
    git(work, 'checkout', '-q', '-B', BRANCH, 'FETCH_HEAD');
    fs.appendFileSync(path.join(work, 'login.html'), `<p>${line}</p>\n`);
    git(work, 'commit', '-qam', `Add the ${line}`);
    git(work, 'push', '-q', bare, `HEAD:refs/heads/${BRANCH}`);
    return hostHead(git(work, 'rev-parse', 'HEAD'));
  };
  const hostHead = (sha) => {
    stamp += 1;
    Object.assign(gh.github.prs['o/r#5'], { headSha: sha, updatedAt: `2026-03-02T11:00:0${stamp}Z` });
    return sha;
  };
  // git in the clone, asynchronously: its remote is the fake, which answers from this process.
  const gitAsync = (dir, ...args) => promisify(execFile)('git', args,
    { cwd: dir, env: { ...process.env, HOME: app.home.home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' } });
  const toasted = (what) => waitFor(async () => (await toasts()).some((t) => t.includes(what)), { what: `the toast "${what}"` })
    .catch(async (e) => { throw new Error(`${e.message}; the toasts: ${JSON.stringify(await toasts())}`); });
  const commitHere = (line) => {
    fs.appendFileSync(path.join(clone, 'login.html'), `<p>${line}</p>\n`);
    git(clone, 'commit', '-qam', `Add the ${line} here`);
    return git(clone, 'rev-parse', 'HEAD');
  };
  // The window comes back into focus: the open pull request is read again.
  const refocus = () => js('window.dispatchEvent(new Event("focus"))');
  const press = async (label) => {
    const button = `${detail()} [data-pr-branch-sync-action]`;
    await waitFor(async () => (await text(button)) === label, { what: `"${label}"` });
    await click(button, label);
  };

  before(async () => {
    if (process.env.KIVO_E2E_SHOTS) fs.mkdirSync(process.env.KIVO_E2E_SHOTS, { recursive: true });
    gh = await startGithub();
    host = `127.0.0.1:${gh.port}`;
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0', KIVO_SECRETS_BACKEND: 'file' } });
    const served = serveLoginRepo(app, gh, ['form']);
    bare = served.bare;
    // The fake's git takes pushes too.
    git(bare, 'config', 'http.receivepack', 'true');
    work = path.join(app.home.dir, 'work');
    gh.github = { ...defaultState(), token: TOKEN, prs: {
      'o/r#5': pr7({ title: 'Add login page', headSha: served.head, headRef: BRANCH, sameRepo: true, updatedAt: '2026-03-02T10:00:00Z' }),
    } };
    clone = path.join(app.home.dir, 'app');
    await promisify(execFile)('git', ['clone', '-q', `http://${host}/o/r.git`, clone],
      { env: { ...process.env, HOME: app.home.home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' } });
    git(clone, 'checkout', '-q', BRANCH);
    git(clone, 'config', 'user.name', 'Ada Tester');
    git(clone, 'config', 'user.email', 'ada@example.test');
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'github', host: `http://${host}`, token: TOKEN, username: null, org: null });
    await waitFor(async () => (await invokeOk(app.driver, 'ws_load'))?.catalog?.order?.length > 0, { what: 'the first workspace' });
    await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, clone);
    await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('r').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    // The branch's pull request comes to the front by itself.
    await waitFor(() => js('return !!document.querySelector(arguments[0]) || null', `${detail()} [data-pr-detail-tab]`), { what: 'the branch pull request' });
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
    wm?.kill();
  });

  test('a push on the host: first not fetched, then behind; "Pull" brings the branch level', async () => {
    // Level at first: the banner has nothing to say.
    assert.equal(await banner(), null);
    const pushed = pushOnHost('reset link');
    await refocus();
    const stale = await waitFor(() => banner(), { what: 'the not-fetched banner', timeoutMs: 30_000 });
    assert.equal(stale, 'The pull request has commits you have not fetched' + 'Fetch');
    await press('Fetch');
    await bannerIs('1 new commit on the pull request — your branch is behind' + 'Pull', 'the behind banner');
    shot('pulls-branch-behind.png');
    // The project's branch card says the same.
    await click('[data-strip-tab="home"]', 'the list tab');
    await waitFor(async () => (await text('[data-branch-card] [data-pr-branch-sync]')) === '1 new commit on the pull request — your branch is behind' + 'Pull',
      { what: 'the banner in the branch card', timeoutMs: 30_000 });
    await click(`[data-pr-tab="${key()}"]`, 'the pull request tab');
    await press('Pull');
    await toasted(`Pulled ${BRANCH}`);
    await bannerIs(null, 'the banner gone');
    assert.equal(git(clone, 'rev-parse', 'HEAD'), pushed);
  });

  test('a local commit is not pushed; "Push" sends it to the host', async () => {
    const mine = commitHere('remember me box');
    // Back from the terminal where the commit was made.
    await refocus();
    await bannerIs('1 local commit not pushed' + 'Push', 'the ahead banner');
    shot('pulls-branch-ahead.png');
    await press('Push');
    await toasted(`Pushed ${BRANCH}`);
    assert.equal(git(bare, 'rev-parse', `refs/heads/${BRANCH}`), mine);
    // The pull request is not read again yet, but its old head is in the clone: nothing to fetch.
    await bannerIs(null, 'the banner gone');
    // The pull request, read again at its new state while on screen, counts as read at once.
    hostHead(mine);
    await refocus();
    const updatedAt = gh.github.prs['o/r#5'].updatedAt;
    await waitFor(async () => (await invokeOk(app.driver, 'pr_seen_get'))?.seen?.[key()]?.u === updatedAt, { what: 'the seen mark at its update', timeoutMs: 30_000 });
  });

  test('commits on both sides: diverged, left to the Git app', async () => {
    pushOnHost('password rules');
    commitHere('caps lock hint');
    await gitAsync(clone, 'fetch', '-q');
    await refocus();
    await bannerIs('Diverged: 1 local, 1 remote commits — merge or rebase in the Git app', 'the diverged banner');
    assert.equal(await js('return !!document.querySelector(arguments[0])', `${detail()} [data-pr-branch-sync] button`), false);
    shot('pulls-branch-diverged.png');
  });

  test('the bar\'s edit button opens the title and description editor on the Overview', async () => {
    await click(`${detail()} [data-pr-detail-tab="files"]`, 'the Files tab');
    await click(`${detail()} [data-pr-edit-text]`, 'Edit title and description');
    await waitFor(() => js('return !!document.querySelector(arguments[0])', `${detail()} [data-description-editor]`), { what: 'the editor' });
    assert.equal(await js('return document.querySelector(arguments[0]).getAttribute("aria-selected")', `${detail()} [data-pr-detail-tab="overview"]`), 'true');
  });
});

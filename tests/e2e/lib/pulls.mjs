// A pull request's repository as the GitHub fake serves it, and the user's clone of it open as
// the active project with the account connected: main with one commit, and "topic" one commit
// ahead (its head is pull request #7's).
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';

import { Key } from 'selenium-webdriver';

import { gitIn, invoke, invokeOk, waitFor } from './harness.mjs';

// Builds the served repository; answers the two commits and the bare repository's git.
export function servedTopic(app, gh) {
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
  const head = git('rev-parse', 'HEAD').trim();
  git('checkout', '-q', 'main');
  const served = path.join(app.home.dir, 'served');
  fs.mkdirSync(path.join(served, 'o'), { recursive: true });
  gitIn(app.home.dir, app.home.home)('clone', '-q', '--bare', work, path.join(served, 'o/r.git'));
  const bare = gitIn(path.join(served, 'o/r.git'), app.home.home);
  bare('update-ref', 'refs/pull/7/head', head);
  gh.git = { root: served, down: false };
  return { base, head, bare };
}

// Clones the served repository, connects the account and opens the clone as the active project.
export async function openClone(app, host, token) {
  const clone = path.join(app.home.dir, 'orbit');
  await promisify(execFile)('git', ['clone', '-q', `http://${host}/o/r.git`, clone],
    { env: { ...process.env, HOME: app.home.home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' } });
  await invokeOk(app.driver, 'pr_account_add_token', { kind: 'github', host: `http://${host}`, token, username: null, org: null });
  await waitFor(async () => (await invoke(app.driver, 'ws_load')).value?.catalog?.order?.length > 0, { what: 'the first workspace' });
  await app.driver.executeAsyncScript(`const [dir, done] = arguments;
    window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, clone);
  await waitFor(async () => (await app.driver.executeScript('return window.__KIVO_STORES__.useProjects.getState().activeRoot')) === clone,
    { what: 'the clone as the active project' });
  return clone;
}

// Presses the Pull Requests app's "Refresh" as the user does (a press is the refresh that is
// never held back) and waits for the inbox it asks for. A refresh already running is let finish
// first, so the answer is the host's state from after the call.
export async function pressRefresh(driver) {
  const inboxAt = () => driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    window.__KIVO_PULLS__().then((p) => { const s = p.useInbox.getState(); done(s.loading ? 'loading' : s.inboxAt); }, (e) => done(String(e)));`);
  const before = await waitFor(async () => { const at = await inboxAt(); return at === 'loading' ? null : { at }; }, { what: 'the running inbox refresh to end' });
  await waitFor(() => driver.executeScript('const b = document.querySelector("[data-pulls-refresh]"); if (b) b.click(); return !!b;'),
    { what: 'the Refresh button of the Pull Requests app' });
  await waitFor(async () => { const at = await inboxAt(); return at !== 'loading' && at !== before.at; }, { what: 'the refreshed inbox' });
}

// Runs an action of the pull request's bar as a user does: its button when the row has room
// for it, else its entry in the row's "⋯" menu.
export async function runPrAction(driver, id, label) {
  await waitFor(() => driver.executeScript('return !!document.querySelector("[data-pr-actions]")'), { what: 'the pull request\'s bar' });
  await waitFor(() => driver.executeScript(`const [id, label] = arguments;
    const button = document.querySelector('[data-pr-action="' + id + '"]');
    if (button) { button.click(); return true; }
    const more = document.querySelector('[data-pr-actions-more]');
    if (!more) return false;
    const item = () => [...document.querySelectorAll('[role=menuitem]')].find((m) => m.textContent.trim() === label);
    if (!item()) more.click();
    const found = item();
    if (found) found.click();
    return !!found;`, id, label), { what: `"${label}"`, timeoutMs: 30_000 });
}

// Shows pull request `key` of repository `repo` ("host/o/r") in the Pull Requests app as the user
// gets there. With the clone on the pull request's branch the app starts on the project's side,
// where it may open the pull request itself a moment later; otherwise it is opened from the
// review inbox's repository list. Each round takes whichever step the app shows now. The key
// toggles the app: it is pressed only while no pull-requests app is on screen, so a slow first
// paint under load is not taken for a missing app and hidden again.
export async function openPullRequest(driver, repo, key) {
  const js = (code, ...args) => driver.executeScript(code, ...args);
  let pressed = 0;
  await waitFor(async () => {
    if (await js('return !!document.querySelector("[data-pulls-app]")')) return true;
    if (Date.now() - pressed > 5000) {
      pressed = Date.now();
      await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('r').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    }
    return false;
  }, { what: 'the pull-requests app', timeoutMs: 30_000 });
  await waitFor(() => js(`const [detail, row, repo] = arguments;
    if (document.querySelector(detail)) return true;
    const step = document.querySelector(row) || document.querySelector(repo)
      || [...document.querySelectorAll('[data-pulls-repos]')].find((e) => e.textContent === 'Repositories (1)')
      || document.querySelector('[data-pulls-mode="inbox"][aria-selected="false"]');
    if (step) step.click();
    return null;`, `[data-pr-detail="${key}"]`, `[data-pr-row="${key}"]`, `[data-pulls-repo="${repo}"]`), { what: `${key} open`, timeoutMs: 30_000 });
}

// A GitHub pull request (#7 of o/r, one changed file) open in the pull-requests app's Files
// tab of the real window: the GitHub fake with the given pull request, the user's clone whose
// remote names it as the active project, the account connected, the review inbox's row picked
// and src/file0.ts shown.
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';

import { defaultState, startGithub } from '../../fakes/github.mjs';
import { clickWhenReady, gitIn, invoke, invokeOk, startApp, waitFor } from './harness.mjs';

// `beforeOpen(app, key)` runs once the account is connected, before the pull request opens;
// `start` holds startApp's options (a home of its own, the environment).
export async function openGithubFiles({ token, pr, beforeOpen = async () => {}, start = {} }) {
  const gh = await startGithub();
  const host = `127.0.0.1:${gh.port}`;
  const key = `${host}/o/r#7`;
  gh.github = { ...defaultState(), token, prs: { 'o/r#7': pr } };
  gh.viewed = new Map();
  gh.viewedBatches = new Map();
  const app = await startApp(start);
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const click = (css, what) => clickWhenReady(app.driver, css, what);
  await openPullFiles(app, { remote: `http://${host}/o/r.git`, repo: `${host}/o/r`, key, file: 'src/file0.ts',
    connect: async () => {
      await invokeOk(app.driver, 'pr_account_add_token', { kind: 'github', host: `http://${host}`, token, username: null, org: null });
      await beforeOpen(app, key, gh);
    } });
  return { gh, host, key, app, js, click };
}

// Opens a pull request's changed file in the pull-requests app of a started application, as a
// user does: a clone whose remote names the project becomes the active project, `connect`
// connects the account, and the review inbox's repository and row are picked.
export async function openPullFiles(app, { remote, repo, key, file, connect }) {
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const click = (css, what) => clickWhenReady(app.driver, css, what);
  const clone = path.join(app.home.dir, 'orbit');
  fs.mkdirSync(clone);
  const git = gitIn(clone, app.home.home);
  git('init', '-q', '-b', 'main');
  git('remote', 'add', 'origin', remote);
  await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
  await connect();
  await waitFor(async () => (await invoke(app.driver, 'ws_load')).value?.catalog?.order?.length > 0, { what: 'the first workspace' });
  await app.driver.executeAsyncScript(`const [dir, done] = arguments;
    window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, clone);
  await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('r').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
  await click('[data-pulls-mode="inbox"]', 'the review inbox');
  await click('[data-pulls-repos]', 'the repositories section');
  await click(`[data-pulls-repo="${repo}"]`, `the ${repo} repository`);
  await click(`[data-pr-row="${key}"]`, 'the pull request\'s row');
  await click(`[data-pr-file="${file}"] button`, 'the changed file');
}

// Picks the diff's row of `kind` holding `text` and presses c for the comment box on it. The
// panels above the diff fill in after its lines (the conversations, the selection's line), so
// a click can land where the row was a moment before: the row is picked again until the
// window names the pick.
export async function commentOnRow(app, kind, text) {
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const picked = await waitFor(async () => {
    const row = (await app.driver.findElements(By.xpath(
      `//*[@data-testid="pr-review-diff"]//*[@data-line][@data-kind="${kind}"][contains(., "${text}")]`)))[0];
    if (!row) return null;
    await js('arguments[0].scrollIntoView({ block: "center" })', row);
    await row.click();
    return js('return document.querySelector("[data-testid=pr-selection]")?.textContent ?? null');
  }, { what: `the row ${text} picked` });
  if (!/selected · press c to comment$/.test(picked)) throw new Error(`the pick offers no comment: ${picked}`);
  await app.driver.findElement(By.css('[data-testid=pr-review-diff]')).sendKeys('c');
}

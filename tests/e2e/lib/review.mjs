// A GitHub pull request (#7 of o/r, one changed file) open in the pull-requests app's Files
// tab of the real window: the GitHub fake with the given pull request, the user's clone whose
// remote names it as the active project, the account connected, the review inbox's row picked
// and src/file0.ts shown.
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';

import { defaultState, startGithub } from '../../fakes/github.mjs';
import { gitIn, invoke, invokeOk, startApp, waitFor } from './harness.mjs';

// `beforeOpen(app, key)` runs once the account is connected, before the pull request opens.
export async function openGithubFiles({ token, pr, beforeOpen = async () => {} }) {
  const gh = await startGithub();
  const host = `127.0.0.1:${gh.port}`;
  const key = `${host}/o/r#7`;
  gh.github = { ...defaultState(), token, prs: { 'o/r#7': pr } };
  gh.viewed = new Map();
  gh.viewedBatches = new Map();
  const app = await startApp();
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const click = async (css, what) => (await waitFor(async () => (await app.driver.findElements({ css }))[0], { what })).click();
  const clone = path.join(app.home.dir, 'orbit');
  fs.mkdirSync(clone);
  const git = gitIn(clone, app.home.home);
  git('init', '-q', '-b', 'main');
  git('remote', 'add', 'origin', `http://${host}/o/r.git`);
  await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
  await invokeOk(app.driver, 'pr_account_add_token', { kind: 'github', host: `http://${host}`, token, username: null, org: null });
  await beforeOpen(app, key);
  await waitFor(async () => (await invoke(app.driver, 'ws_load')).value?.catalog?.order?.length > 0, { what: 'the first workspace' });
  await app.driver.executeAsyncScript(`const [dir, done] = arguments;
    window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, clone);
  await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('r').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
  await click('[data-pulls-mode="inbox"]', 'the review inbox');
  await click('[data-pulls-repos]', 'the repositories section');
  await click(`[data-pulls-repo="${host}/o/r"]`, 'the o/r repository');
  await click(`[data-pr-row="${key}"]`, 'the #7 row');
  await click('[data-pr-file="src/file0.ts"] button', 'the changed file');
  return { gh, host, key, app, js, click };
}

// The inbox asks the host only while someone can see it: with the Pull Requests view covered
// by another view on the stage, or the window minimised, the window's focus asks the host
// nothing; the view coming back on screen refreshes at once, and so does a focus once the
// window is shown again.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { defaultState, pr7, startGithub } from '../fakes/github.mjs';
import { clickWhenReady, gitIn, invoke, invokeOk, sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';

const TOKEN = 'ghp-e2e-hidden-0123456789';

describe('the inbox of a covered view in the real window', { timeout: 150_000 }, () => {
  let app;
  let gh;
  let wm;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const click = (css, what) => clickWhenReady(app.driver, css, what);
  const searches = () => gh.journal.filter((r) => r.path.endsWith('/graphql') && JSON.parse(r.body).query.includes('search(query')).length;
  const inboxAt = () => app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    window.__KIVO_PULLS__().then((p) => done(p.useInbox.getState().inboxAt), (e) => done(String(e)));`);
  const xdo = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();
  const maximize = (id) => js('window.__KIVO_STORES__.useStage.getState().toggleMaximize(arguments[0])', id);
  // Waits past the 30 seconds within which no refresh would go anyway, then gives the window a
  // focus, which asks the host nothing; answers the count of searches so far.
  const focusPastTheRule = async (why) => {
    const last = await inboxAt();
    await sleep(Math.max(0, last + 31_000 - Date.now()));
    const before = searches();
    // The focus listener starts its refresh, when it starts one, before the event's dispatch
    // returns: the time of the last start read right after it tells whether one began.
    const after = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__KIVO_PULLS__().then((p) => { window.dispatchEvent(new Event("focus")); done(p.useInbox.getState().inboxAt); }, (e) => done(String(e)));`);
    assert.equal(after, last, why);
    assert.equal(searches(), before, why);
    return before;
  };

  before(async () => {
    gh = await startGithub();
    gh.github = { ...defaultState(), token: TOKEN, prs: {
      'o/r#5': pr7({ title: 'Fix the login redirect', updatedAt: '2026-03-02T10:00:00Z', reviewRequested: ['octocat'] }),
    } };
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0', KIVO_SECRETS_BACKEND: 'file' } });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'github', host: `http://127.0.0.1:${gh.port}`, token: TOKEN, username: null, org: null });
    // A project of its own, linked to no host: its status asks nobody.
    const project = path.join(app.home.dir, 'site');
    fs.mkdirSync(project);
    gitIn(project, app.home.home)('init', '-q', '-b', 'main');
    await waitFor(async () => (await invoke(app.driver, 'ws_load')).value?.catalog?.order?.length > 0, { what: 'the first workspace' });
    await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, project);
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
    wm?.kill();
  });

  test('covered, the view leaves the host alone; back on screen it refreshes at once', async () => {
    await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('r').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await click('[data-pulls-mode="inbox"]', 'the review inbox');
    await click('[data-inbox-scope="everywhere"]', 'the Everywhere chip');
    await waitFor(() => js('return document.querySelector(\'[data-inbox-section="needsReview"] > button\')?.textContent === "Needs my review (1)"'),
      { what: '"Needs my review (1)"', timeoutMs: 20_000 });
    // The app opened in the side panel; on the stage beside another view, that view can take
    // the stage whole, and the Pull Requests view is no longer drawn.
    const pulls = await js(`return Object.values(window.__KIVO_STORES__.useStage.getState().views).find((v) => v.app === 'pulls')?.id ?? null`);
    assert.equal(await js('return window.__KIVO_STORES__.useStage.getState().toStage(arguments[0])', pulls), true);
    await waitFor(() => js('return !!document.querySelector(`[data-view-frame="${arguments[0]}"] [data-pulls-app]`)', pulls), { what: 'the view on the stage' });
    const other = await js(`const s = window.__KIVO_STORES__.useStage.getState();
      return Object.values(s.views).find((v) => v.app !== 'pulls' && document.querySelector('[data-view-frame="' + v.id + '"]'))?.id ?? null`);
    assert.ok(other, 'a second view on the stage');
    await maximize(other);
    await waitFor(() => js('const e = document.querySelector("[data-pulls-app]"); return !e || e.getClientRects().length === 0'), { what: 'the covered view' });
    const before = await focusPastTheRule('no inbox search for a window whose inbox view nobody sees');
    // Back on screen: one search at once.
    await maximize(other);
    await waitFor(() => searches() > before || null, { what: 'the inbox search of the view on screen', timeoutMs: 10_000 });
    await waitFor(() => js('return document.querySelector(\'[data-inbox-section="needsReview"] > button\')?.textContent === "Needs my review (1)"'),
      { what: 'the inbox on screen' });
  });

  test('minimised, the window leaves the host alone; shown again, its focus refreshes', async () => {
    const win = await waitFor(() => { try { return xdo('search', '--onlyvisible', '--name', '^site').split('\n')[0]; } catch { return null; } }, { what: 'the X window' });
    xdo('windowminimize', '--sync', win);
    await waitFor(async () => (await js('return document.visibilityState')) === 'hidden', { what: 'the page told it is not shown', timeoutMs: 10_000 });
    const before = await focusPastTheRule('no inbox search for a window that is not shown');
    xdo('windowactivate', '--sync', win);
    await waitFor(async () => (await js('return document.visibilityState')) === 'visible', { what: 'the page shown again', timeoutMs: 10_000 });
    await js('window.dispatchEvent(new Event("focus"))');
    await waitFor(() => searches() > before || null, { what: 'the inbox search after the window came back', timeoutMs: 10_000 });
  });
});

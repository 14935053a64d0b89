// A pull request whose first read is refused for the host's rate limit, in the real window
// against the GitHub fake: with no copy to show, the view says when the limit resumes, above
// the refusal and its "Open on web".
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { defaultState, pr7, startGithub } from '../fakes/github.mjs';
import { invokeOk, startApp, viewShot, waitFor, waitForWorkspace } from './lib/harness.mjs';

const TOKEN = 'ghp-e2e-unread-rate-0123456789';

describe('a pull request first read while its host is rate-limited', { timeout: 200_000 }, () => {
  let app;
  let gh;
  let key;
  let reset;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const text = (css) => js('return document.querySelector(arguments[0])?.textContent ?? null', css);

  before(async () => {
    gh = await startGithub();
    const host = `127.0.0.1:${gh.port}`;
    key = `${host}/o/r#7`;
    gh.github = { ...defaultState(), token: TOKEN, prs: { 'o/r#7': pr7({ files: 1, threads: 0, comments: 0 }) } };
    gh.viewed = new Map();
    gh.viewedBatches = new Map();
    app = await startApp();
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    await waitForWorkspace(app);
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'github', host: `http://${host}`, token: TOKEN, username: null, org: null });
    // Limited from now on for a minute and a half: the pull request's first read is refused.
    reset = Math.ceil(Date.now() / 1000) + 90;
    gh.github.rateLimited = reset;
    await js(`window.__KIVO_STORES__.useStage.getState().addView('pulls', { root: null,
      state: { tabs: [arguments[0]], active: arguments[0], scope: { kind: 'all' }, ui: {} } })`, key);
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
  });

  test('the refusal stands in for the pull request, with the time the limit resumes', async () => {
    await waitFor(() => js('return document.querySelector("[data-pr-unreadable]")?.dataset.prUnreadable ?? null'),
      { what: 'the refusal in place of the pull request', timeoutMs: 30_000 });
    const line = await waitFor(() => text('[data-pr-rate-banner]'), { what: 'the rate-limit line', timeoutMs: 10_000 });
    const clock = new Date(reset * 1000).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
    assert.equal(line, `Rate limit · resumes ${clock}`);
    assert.equal(await js('return document.querySelector("[data-pr-unreadable]").dataset.prUnreadable'), 'rate');
    assert.ok(await js('return [...document.querySelectorAll("[data-pr-unreadable] button")].some((b) => b.textContent === "Open on web")'));
    await viewShot(app, 'pulls-unread-rate.png');
  });
});

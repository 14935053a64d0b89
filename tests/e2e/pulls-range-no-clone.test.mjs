// A pull request of a repository that no open project holds, in the real window: commits
// pushed while it is open offer "Show new changes", which without a clone shows the commits;
// picking "New since you opened it" on the Files tab then says the range needs the repository
// in an open project and offers the new commits, rather than showing every change as if it
// were the range. "All changes" gives the whole pull request back. The GitHub fake serves it.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { defaultState, pr7, startGithub } from '../fakes/github.mjs';
import { invoke, invokeOk, startApp, viewShot, waitFor } from './lib/harness.mjs';

const TOKEN = 'ghp-e2e-range-no-clone-0123456789';
const OPENED = 'c0ffee0000000000000000000000000000000007';
const PUSHED = 'c0ffee0000000000000000000000000000000008';

describe('a range of a pull request outside the open projects', { timeout: 200_000 }, () => {
  let app;
  let gh;
  let key;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const text = (css) => js('return document.querySelector(arguments[0])?.textContent ?? null', css);
  const click = async (css, what) => (await waitFor(async () => (await app.driver.findElements({ css }))[0], { what, timeoutMs: 30_000 })).click();

  before(async () => {
    gh = await startGithub();
    const host = `127.0.0.1:${gh.port}`;
    key = `${host}/o/r#7`;
    gh.github = { ...defaultState(), token: TOKEN, prs: { 'o/r#7': pr7({ files: 1, threads: 0, comments: 0 }) } };
    gh.viewed = new Map();
    gh.viewedBatches = new Map();
    app = await startApp();
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    // The first workspace loads its stage in place of the one shown at start: a view added
    // before that would be gone with it.
    await waitFor(async () => (await invoke(app.driver, 'ws_load')).value?.catalog?.order?.length > 0, { what: 'the first workspace' });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'github', host: `http://${host}`, token: TOKEN, username: null, org: null });
    // No project is open: the pull request is opened in a Pull Requests view of its own.
    await js(`window.__KIVO_STORES__.useStage.getState().addView('pulls', { root: null,
      state: { tabs: [arguments[0]], active: arguments[0], scope: { kind: 'all' }, ui: {} } })`, key);
    await waitFor(() => js('return !!document.querySelector("[data-pr-detail] [data-pr-detail-tab=files]")'), { what: 'the pull request', timeoutMs: 30_000 });
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
  });

  test('"New since you opened it" says it needs the repository, and offers the commits', async () => {
    await click('[data-pr-detail] [data-pr-detail-tab=files]', 'the Files tab');
    await waitFor(() => text('[data-testid=pr-range-bar]'), { what: 'the range bar', timeoutMs: 30_000 });
    gh.github.prs['o/r#7'] = pr7({ files: 1, threads: 0, comments: 0, headSha: PUSHED, updatedAt: '2026-03-01T11:00:00Z' });
    await js('window.dispatchEvent(new Event("focus"))');
    await waitFor(() => js('return !!document.querySelector("[data-pr-new-commits]")'), { what: 'the new-commits banner', timeoutMs: 30_000 });
    await js(`[...document.querySelectorAll('[data-pr-new-commits] button')].find((b) => b.textContent === 'Show new changes').click()`);
    // Without a clone the new changes are shown as commits.
    await waitFor(() => js('return document.querySelector("[data-pr-detail] [data-pr-detail-tab=commits]")?.getAttribute("aria-selected") === "true"'),
      { what: 'the Commits tab' });
    await click('[data-pr-detail] [data-pr-detail-tab=files]', 'the Files tab');
    await click('[data-testid=pr-range-new]', 'New since you opened it');
    const said = await waitFor(() => text('[data-testid=pr-range-error]'), { what: 'the range refused', timeoutMs: 30_000 });
    assert.match(said, /^Needs the repository in an open project/);
    assert.equal(await js('return !!document.querySelector("[data-testid=pr-review-diff]")'), false, 'no diff passed off as the range');
    assert.equal(await js('return document.querySelector("[data-testid=pr-range-new]").getAttribute("aria-pressed")'), 'true');
    assert.match(await text('[data-testid=pr-range-new]'), new RegExp(`^New since you opened it \\(${OPENED.slice(0, 7)}\\)$`));
    await viewShot(app, 'range-needs-clone.png');
    await click('[data-testid=pr-range-error] [data-testid=pr-range-show-commits]', 'Show the new commits');
    await waitFor(() => js('return document.querySelector("[data-pr-detail] [data-pr-detail-tab=commits]")?.getAttribute("aria-selected") === "true"'),
      { what: 'the Commits tab again' });
    await click('[data-pr-detail] [data-pr-detail-tab=files]', 'the Files tab');
    await click('[data-testid=pr-range-all]', 'All changes');
    await waitFor(() => js('return !document.querySelector("[data-testid=pr-range-error]") && !!document.querySelector("[data-testid=pr-review-diff]")'),
      { what: 'the whole pull request again', timeoutMs: 30_000 });
  });
});

// A merge refused by GitLab or Gitea, as the user meets it in the merge sheet and as an agent
// meets it through `kivo mcp`. The fakes refuse the way those hosts do (an approval withdrawn,
// a pipeline that must pass, conflicts, a draft, the branch protection, a merge style the
// repository does not allow, a git merge that fails on the host): each pull request reads as
// ready when the sheet opens, the host's state changes before the user confirms, and the
// sheet says why in the host's words. A merge whose answer is lost is read back instead of
// sent again. Screenshots go to KIVO_E2E_SHOTS when it is set.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { PROJECT, defaultState as gitlabState, gitlabControl, gitlabHandler, mr7 } from '../fakes/gitlab.mjs';
import { defaultState as giteaState, giteaControl, giteaHandler, pr as giteaPr } from '../fakes/gitea.mjs';
import { connectMcp } from './lib/agents.mjs';
import { startFakeHosts } from './lib/fakehosts.mjs';
import { freshHome, invoke, invokeOk, startApp, viewShot, waitFor } from './lib/harness.mjs';

const TOKEN = 'e2e-merge-refusals-0123456789';
const GL_HEAD = mr7().headSha;
const GT_HEAD = giteaPr().headSha;

describe('merges the code host refuses, on screen and for an agent', { timeout: 300_000 }, () => {
  let app;
  let fakes;
  let gl;
  let gt;
  let client;
  const h = freshHome();
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const glKey = (n) => `gitlab.test/${PROJECT}#${n}`;
  const gtKey = (n) => `gitea.test/o/r#${n}`;
  const glMerges = () => gl.journal.filter((r) => r.method === 'PUT' && /\/merge_requests\/\d+\/merge$/.test(r.path));
  const gtMerges = () => gt.journal.filter((r) => r.method === 'POST' && /\/pulls\/\d+\/merge$/.test(r.path));
  const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');
  const run = async (action, args) => {
    const r = await client.callTool({ name: 'kivo_run', arguments: { action, args } });
    return { ok: !r.isError, text: textOf(r) };
  };

  // Opens the pull request in the window (as an agent shows it to the user), opens its merge
  // sheet while the host calls it ready, lets `change` happen on the host, then confirms.
  const openSheet = async (key) => {
    const shown = await run('pulls.open', { key });
    assert.ok(shown.ok, shown.text);
    const box = `[data-pr-detail="${key}"] [data-merge-box]`;
    await waitFor(() => js(`const t = document.querySelector('[data-pr-detail="' + arguments[0] + '"] [data-pr-detail-tab=overview]'); if (t) t.click(); return !!t;`, key),
      { what: 'the Overview tab', timeoutMs: 30_000 });
    await waitFor(async () => (await js('return document.querySelector(arguments[0] + " [data-merge-state]")?.textContent ?? null', box)) === 'Ready to merge',
      { what: `${key} ready to merge`, timeoutMs: 30_000 });
    await waitFor(() => js(`const b = [...document.querySelectorAll(arguments[0] + ' button')].find((x) => /^Merge/.test(x.textContent.trim()) && !x.disabled);
      if (b) { b.click(); return true; } return false;`, box), { what: 'the merge button' });
    await waitFor(() => js('return !!document.querySelector("[data-merge-sheet] [data-merge-confirm]")'), { what: 'the merge sheet' });
  };
  const confirm = () => js('document.querySelector("[data-merge-sheet] [data-merge-confirm]").click()');
  const refusedInSheet = async (key, change) => {
    await openSheet(key);
    change();
    await confirm();
    const said = await waitFor(() => js('return document.querySelector("[data-merge-sheet] [role=alert]")?.textContent ?? null'),
      { what: 'the refusal in the sheet', timeoutMs: 30_000 });
    return said;
  };
  const shotOfSheet = async (name) => {
    await js('document.querySelector("[data-merge-sheet]")?.scrollIntoView({ block: "center" })');
    await viewShot(app, name);
  };
  const closeSheet = () => js(`const b = [...document.querySelectorAll('[data-merge-sheet] button')].find((x) => x.textContent.trim() === 'Cancel'); if (b) b.click();`);

  before(async () => {
    fakes = await startFakeHosts({ 'gitlab.test': { control: gitlabControl }, 'gitea.test': { control: giteaControl } });
    ({ 'gitlab.test': gl, 'gitea.test': gt } = fakes.hosts);
    gl.gitlab = { ...gitlabState(), token: TOKEN, project: {}, mrs: {} };
    gl.handle = gitlabHandler(gl);
    gt.gitea = { ...giteaState(), token: TOKEN, prs: {} };
    gt.handle = giteaHandler(gt);
    app = await startApp({ home: h, env: fakes.env, control: { enabled: true, external: true } });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'gitlab', host: 'gitlab.test', token: TOKEN, username: null, org: null });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'gitea', host: 'https://gitea.test', token: TOKEN, username: null, org: null });
    // The user allows merging from kivo; the back end reads the switch from then on.
    await js('window.__KIVO_STORES__.useSettings.getState().update({ pullsAllowMerge: true })');
    gl.gitlab.mrs[`${PROJECT}!1`] = mr7({ mergeStatus: 'mergeable', drafts: [] });
    await waitFor(async () => (await invoke(app.driver, 'pr_merge', { key: glKey(1), method: 'merge', headSha: 'x', title: null, message: null })).error
      === 'bad:invalid head commit', { what: 'the back end to see the switch' });
    client = await connectMcp(path.join(h.headlessHome, 'control'), 'e2e-merge-refusals');
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    await fakes?.close();
  });

  test('GitLab: each refusal of the host is told in the merge sheet', async () => {
    const rows = [
      // [what happened on the host meanwhile, the change, what the sheet says]
      ['an approval withdrawn', (mr) => { mr.mergeStatus = 'not_approved'; }, '405 Method Not Allowed'],
      ['a pipeline that must pass failed', (mr) => { mr.mergeStatus = 'ci_must_pass'; mr.pipeline = 'failed'; }, '405 Method Not Allowed'],
      ['marked as a draft', (mr) => { mr.draft = true; mr.mergeStatus = 'draft_status'; }, '405 Method Not Allowed'],
      ['conflicts with the target', (mr) => { mr.mergeStatus = 'conflict'; }, 'Branch cannot be merged'],
      ['conflicts, on an older server', (mr) => { mr.mergeStatus = 'conflict'; gl.gitlab.oldMergeApi = true; }, 'Branch cannot be merged'],
      ['the user may no longer merge', (mr) => { mr.canMerge = false; }, 'You don\'t have permission to merge'],
    ];
    let n = 10;
    for (const [what, change, said] of rows) {
      n += 1;
      gl.gitlab.oldMergeApi = false;
      gl.gitlab.mrs[`${PROJECT}!${n}`] = mr7({ mergeStatus: 'mergeable', drafts: [] });
      gl.journal = [];
      const shown = await refusedInSheet(glKey(n), () => change(gl.gitlab.mrs[`${PROJECT}!${n}`]));
      assert.equal(shown, said, what);
      const sent = glMerges();
      // A user the host no longer lets merge is refused here, before anything is sent.
      assert.equal(sent.length, what === 'the user may no longer merge' ? 0 : 1, what);
      for (const s of sent) assert.equal(JSON.parse(s.body).sha, GL_HEAD, what);
      assert.equal(gl.gitlab.mrs[`${PROJECT}!${n}`].state ?? 'opened', 'opened', what);
      if (n === 11) await shotOfSheet('pulls-merge-refused-gitlab.png');
      await closeSheet();
    }
  });

  test('Gitea: each refusal of the host is told in the merge sheet', async () => {
    const repo = () => gt.gitea.repos['o/r'];
    const rows = [
      ['marked as work in progress', (p) => { p.draft = true; }, 'Work in progress PRs cannot be merged'],
      ['no longer mergeable', (p) => { p.mergeable = false; }, 'Please try again later'],
      ['the branch protection wants two approvals', () => { repo().protection = { approvals: 2 }; }, 'not allowed to merge [reason: Does not have enough approvals]'],
      ['a check failed under a protection that wants them passing', (p) => { repo().protection = { checks: true }; p.statuses = 3; }, 'not allowed to merge [reason: Not all required status checks successful]'],
      ['the git merge conflicts on the host', (p) => { p.conflictsOnMerge = true; }, 'The code host refused to merge'],
      ['the user may no longer push', () => { repo().push = false; }, 'You don\'t have permission to merge'],
    ];
    let n = 10;
    for (const [what, change, said] of rows) {
      n += 1;
      gt.gitea.repos = giteaState().repos;
      gt.gitea.prs[`o/r#${n}`] = giteaPr({ statuses: 1 });
      gt.journal = [];
      const shown = await refusedInSheet(gtKey(n), () => change(gt.gitea.prs[`o/r#${n}`]));
      assert.equal(shown, said, what);
      const sent = gtMerges();
      assert.equal(sent.length, what === 'the user may no longer push' ? 0 : 1, what);
      for (const s of sent) assert.deepEqual([JSON.parse(s.body).Do, JSON.parse(s.body).head_commit_id], ['merge', GT_HEAD], what);
      assert.equal(gt.gitea.prs[`o/r#${n}`].merged, false, what);
      if (n === 13) await shotOfSheet('pulls-merge-refused-gitea.png');
      await closeSheet();
    }
  });

  test('Gitea: a merge whose answer is lost is read back; one the host may still make asks for a reload', async () => {
    const merge = '/api/v1/repos/o/r/pulls/21/merge';
    gt.gitea.repos = giteaState().repos;
    // The host merges it and the connection drops before its answer: read back, it is merged.
    gt.gitea.prs['o/r#21'] = giteaPr({ statuses: 1 });
    gt.journal = [];
    const toasts = () => js('return [...document.querySelectorAll("[data-toast], [role=status]")].map((t) => t.textContent)');
    await openSheet(gtKey(21));
    gt.routes.push({ method: 'POST', path: merge, after: 'drop', times: 1, used: 0 });
    await confirm();
    await waitFor(async () => (await toasts()).some((t) => t.includes('Merged')), { what: 'the "Merged" toast', timeoutMs: 30_000 });
    assert.equal(gt.gitea.prs['o/r#21'].merged, true);
    assert.equal(gtMerges().length, 1, 'sent once, never again');
    // A server error before the host merged: not merged when read back, and the sheet says to reload.
    gt.gitea.prs['o/r#22'] = giteaPr({ statuses: 1 });
    gt.journal = [];
    const said = await refusedInSheet(gtKey(22), () => gt.routes.push({ method: 'POST', path: merge.replace('/21/', '/22/'), status: 502, json: {}, times: 1, used: 0 }));
    assert.equal(said, 'The code host did not confirm the merge. Not merged yet \u2014 wait a moment and reload before trying again.');
    assert.equal(await js('return document.querySelector("[data-merge-sheet] [data-merge-confirm]")?.textContent.trim() ?? null'), 'Reload');
    assert.equal(gt.gitea.prs['o/r#22'].merged, false);
    assert.equal(gtMerges().length, 1, 'sent once, never again');
    await shotOfSheet('pulls-merge-unconfirmed-gitea.png');
    await closeSheet();
  });

  test('GitLab sets auto-merge while the pipeline runs, and says why not once it failed', async () => {
    gl.gitlab.project = {};
    for (const [n, pipeline, mergeStatus, answer] of [
      [40, 'running', 'ci_still_running', null],
      [41, 'failed', 'ci_must_pass', /bad:Available while the pipeline is running$/],
    ]) {
      gl.gitlab.mrs[`${PROJECT}!${n}`] = mr7({ mergeStatus, pipeline, drafts: [] });
      gl.journal = [];
      const r = await run('pulls.autoMerge', { key: glKey(n), enable: true, method: 'merge', headSha: GL_HEAD });
      if (answer) {
        assert.equal(r.ok, false, r.text);
        assert.match(r.text, answer);
        assert.equal(glMerges().length, 0, 'refused before anything is sent');
        assert.equal(gl.gitlab.mrs[`${PROJECT}!${n}`].autoMerge ?? null, null);
      } else {
        assert.ok(r.ok, r.text);
        assert.equal(JSON.parse(glMerges()[0].body).merge_when_pipeline_succeeds, true);
        assert.equal(gl.gitlab.mrs[`${PROJECT}!${n}`].autoMerge, 'merge');
        assert.equal(gl.gitlab.mrs[`${PROJECT}!${n}`].state ?? 'opened', 'opened');
      }
    }
  });

  test('GitLab merge information without the project\'s settings, and a Gitea pull request not ready is read without its checks', async () => {
    delete gl.gitlab.project;
    gl.gitlab.mrs[`${PROJECT}!50`] = mr7({ mergeStatus: 'mergeable', drafts: [] });
    gl.journal = [];
    const info = await invokeOk(app.driver, 'pr_merge_info', { key: glKey(50) });
    assert.deepEqual([info.state, info.methods, info.canAutoMerge], ['ready', ['merge', 'squash'], false]);
    assert.equal(info.autoMergeReason, 'The repository\'s merge settings could not be read \u2014 use the code host');
    assert.ok(gl.journal.some((r) => r.path === `/api/v4/projects/${encodeURIComponent(PROJECT)}`), 'the settings were asked for');
    gl.gitlab.project = {};
    for (const [extra, state, statusReads] of [[{ mergeable: false }, 'conflicts', 0], [{ draft: true }, 'draft', 0], [{}, 'ready', 1]]) {
      gt.gitea.repos = giteaState().repos;
      // A head of its own: the fake answers a head's statuses from the first pull request at it.
      gt.gitea.prs['o/r#50'] = giteaPr({ statuses: 3, headSha: '5'.repeat(40), ...extra });
      gt.journal = [];
      const read = await invokeOk(app.driver, 'pr_merge_info', { key: gtKey(50) });
      assert.equal(read.state, state);
      assert.equal(gt.journal.filter((r) => /\/commits\/[0-9a-f]+\/status/.test(r.path)).length, statusReads, state);
      assert.deepEqual(read.warnings.map((w) => w.message), state === 'ready' ? ['Some checks are failing'] : [], state);
    }
  });

  test('an agent gets each refusal with its kind and prefix, and the modes each host merges with', async () => {
    const gitlab = (extra, project = {}) => {
      gl.gitlab.project = project;
      gl.gitlab.oldMergeApi = false;
      gl.gitlab.mrs[`${PROJECT}!30`] = mr7({ mergeStatus: 'mergeable', drafts: [], ...extra });
    };
    const gitea = (extra, repo = {}) => {
      gt.gitea.repos = { 'o/r': { ...giteaState().repos['o/r'], ...repo } };
      gt.gitea.prs['o/r#30'] = giteaPr({ statuses: 1, ...extra });
    };
    // One answer of the host's, ahead of the fake's own.
    const hostSays = (host, method, at, status, json) => host.routes.push({ method, path: at, status, json, times: 1, used: 0 });
    const rows = [
      // [host, set-up, method, refusal (null: merged), requests sent]
      ['gitlab', () => gitlab({ mergeStatus: 'not_approved' }), 'merge', /bad:not-mergeable: 405 Method Not Allowed$/, 1],
      ['gitlab', () => gitlab({ mergeStatus: 'ci_must_pass', pipeline: 'failed' }), 'squash', /bad:not-mergeable: 405 Method Not Allowed$/, 1],
      ['gitlab', () => gitlab({ mergeStatus: 'discussions_not_resolved' }), 'merge', /bad:not-mergeable: 405 Method Not Allowed$/, 1],
      // A fast-forward project whose source branch is behind its target.
      ['gitlab', () => gitlab({ mergeStatus: 'need_rebase' }, { merge_method: 'ff' }), 'ff', /bad:not-mergeable: 405 Method Not Allowed$/, 1],
      ['gitlab', () => gitlab({ mergeStatus: 'conflict' }), 'merge', /bad:Branch cannot be merged$/, 1],
      ['gitlab', () => { gitlab({ mergeStatus: 'conflict' }); gl.gitlab.oldMergeApi = true; }, 'merge', /bad:conflicts: Branch cannot be merged$/, 1],
      ['gitlab', () => gitlab({ canMerge: false }), 'merge', /scope:You don't have permission to merge$/, 0],
      ['gitlab', () => gitlab({ state: 'closed' }), 'merge', /bad:This pull request is closed$/, 0],
      ['gitlab', () => gitlab({}, { squash_option: 'never' }), 'squash', /bad:The repository does not allow squash merges$/, 0],
      ['gitlab', () => gitlab({}), 'ff', /bad:The repository does not allow ff merges$/, 0],
      ['gitlab', () => gitlab({}), 'rebase', /bad:The repository does not allow rebase merges$/, 0],
      // Answers of a host whose pull request changed between the read and the merge.
      ['gitlab', () => { gitlab({}); hostSays(gl, 'PUT', `/api/v4/projects/${encodeURIComponent(PROJECT)}/merge_requests/30/merge`, 409,
        { message: `SHA does not match HEAD of source branch: ${'b'.repeat(40)}` }); }, 'merge',
      /stale:head-moved: SHA does not match HEAD of source branch: b{40}$/, 1],
      ['gitlab', () => { gitlab({}); hostSays(gl, 'PUT', `/api/v4/projects/${encodeURIComponent(PROJECT)}/merge_requests/30/merge`, 401,
        { message: '401 Unauthorized' }); }, 'merge', /scope:401 Unauthorized$/, 1],
      ['gitlab', () => gitlab({}, { merge_method: 'ff' }), 'ff', null, 1],
      ['gitlab', () => gitlab({}), 'squash', null, 1],
      ['gitea', () => gitea({ draft: true }), 'merge', /bad:not-mergeable: Work in progress PRs cannot be merged$/, 1],
      ['gitea', () => gitea({ mergeable: false }), 'merge', /bad:not-mergeable: Please try again later$/, 1],
      ['gitea', () => gitea({}, { protection: { approvals: 2 } }), 'squash', /bad:not-mergeable: not allowed to merge \[reason: Does not have enough approvals\]$/, 1],
      ['gitea', () => gitea({ statuses: 3 }, { protection: { checks: true } }), 'merge',
        /bad:not-mergeable: not allowed to merge \[reason: Not all required status checks successful\]$/, 1],
      ['gitea', () => gitea({ conflictsOnMerge: true }), 'rebase', /bad:not-mergeable: The code host refused to merge$/, 1],
      ['gitea', () => gitea({ behind: true }, { allow: ['merge', 'ff'] }), 'ff', /bad:not-mergeable: The code host refused to merge$/, 1],
      ['gitea', () => gitea({}, { push: false }), 'merge', /scope:You don't have permission to merge$/, 0],
      ['gitea', () => gitea({}, { allow: ['merge'] }), 'squash', /bad:The repository does not allow squash merges$/, 0],
      ['gitea', () => gitea({}, { allow: ['merge', 'rebase-merge'] }), 'rebaseMerge', /bad:The repository does not allow rebaseMerge merges$/, 0],
      ['gitea', () => { gitea({}); hostSays(gt, 'POST', '/api/v1/repos/o/r/pulls/30/merge', 409, { message: 'Head Out Of Date' }); }, 'merge',
        /stale:head-moved: The pull request changed since you reviewed it$/, 1],
      ['gitea', () => { gitea({}); hostSays(gt, 'POST', '/api/v1/repos/o/r/pulls/30/merge', 404, { message: 'The target couldn\'t be found.' }); }, 'merge',
        /notfound:The target couldn't be found\.$/, 1],
      ['gitea', () => gitea({}, { allow: ['merge', 'ff'] }), 'ff', null, 1],
      ['gitea', () => gitea({}), 'rebase', null, 1],
    ];
    for (const [kind, setUp, method, refusal, requests] of rows) {
      gl.routes = [];
      gt.routes = [];
      setUp();
      gl.journal = [];
      gt.journal = [];
      const key = kind === 'gitlab' ? glKey(30) : gtKey(30);
      const head = kind === 'gitlab' ? GL_HEAD : GT_HEAD;
      const r = await run('pulls.merge', { key, method, headSha: head, title: 'Land it' });
      const what = `${kind} ${method} ${refusal ?? 'merged'}`;
      if (refusal) {
        assert.equal(r.ok, false, what);
        assert.match(r.text, refusal, what);
      } else {
        assert.ok(r.ok, `${what}: ${r.text}`);
        assert.equal(JSON.parse(r.text).merged, true, what);
      }
      assert.equal((kind === 'gitlab' ? glMerges() : gtMerges()).length, requests, what);
      if (!refusal && kind === 'gitlab') {
        assert.deepEqual(gl.gitlab.mrs[`${PROJECT}!30`].mergedWith, { squash: method === 'squash', message: 'Land it' }, what);
      }
      if (!refusal && kind === 'gitea') {
        assert.deepEqual(gt.gitea.prs['o/r#30'].mergedWith, { style: method === 'ff' ? 'fast-forward-only' : method, title: 'Land it', message: undefined }, what);
      }
    }
  });
});

// The pull-requests app's project side, in the real window: a GitHub fake that serves the
// repository's git, the user's clone "app" on the branch of pull request #5, and a second
// project "lonely" without any remote. The app opens on the project's side, shows the
// branch's pull request and brings it to the front; the projects list marks "lonely" with
// a problem, and attached to it the column explains why no pull request shows. A check the
// host refuses the sign-in for marks the account until an answer comes again. An agent asks
// for a project's status and gets it as soon as the window has it.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { defaultState, pr7, startGithub } from '../fakes/github.mjs';
import { serveLoginRepo } from './lib/loginRepo.mjs';
import { clickWhenReady, freshHome, gitIn, invokeOk, sleep, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { connectAgent } from './lib/rpc.mjs';
import { clipboardProbe, kivoWindow } from './lib/clipboard.mjs';

const TOKEN = 'ghp-e2e-project-0123456789';

describe('the project side of the pull-requests app in the real window', { timeout: 120_000 }, () => {
  let app;
  let gh;
  let host;
  let clone;
  let lonely;
  let wm;
  let rpc;
  let controlDir;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const text = (css) => js('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);
  const click = (css, what) => clickWhenReady(app.driver, css, what);
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const key = () => `${host}/o/r#5`;
  const git = (dir, ...args) => gitIn(dir, app.home.home)(...args).trim();
  const addProject = (dir) => app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, dir);

  before(async () => {
    if (process.env.KIVO_E2E_SHOTS) fs.mkdirSync(process.env.KIVO_E2E_SHOTS, { recursive: true });
    gh = await startGithub();
    host = `127.0.0.1:${gh.port}`;
    wm = await startWindowManager();
    // A visible window keeps its control folder in the data folder of its home.
    const home = freshHome();
    controlDir = path.join(home.home, '.local', 'share', 'com.tarnwick.kivo', 'control');
    fs.mkdirSync(controlDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(controlDir, 'config.json'), JSON.stringify({ enabled: true, external: true, confirm: 'changes' }));
    app = await startApp({ env: { KIVO_HEADLESS: '0', KIVO_SECRETS_BACKEND: 'file' }, home });
    const { head } = serveLoginRepo(app, gh, ['form']);
    gh.github = { ...defaultState(), token: TOKEN, prs: {
      'o/r#5': pr7({ title: 'Add login page', headSha: head, headRef: 'fix/add-login_page', sameRepo: true, updatedAt: '2026-03-02T10:00:00Z' }),
    } };
    clone = path.join(app.home.dir, 'app');
    await promisify(execFile)('git', ['clone', '-q', `http://${host}/o/r.git`, clone],
      { env: { ...process.env, HOME: app.home.home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' } });
    git(clone, 'checkout', '-q', 'fix/add-login_page');
    lonely = path.join(app.home.dir, 'lonely');
    fs.mkdirSync(lonely);
    git(lonely, 'init', '-q', '-b', 'main');
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'github', host: `http://${host}`, token: TOKEN, username: null, org: null });
    await waitFor(async () => (await invokeOk(app.driver, 'ws_load'))?.catalog?.order?.length > 0, { what: 'the first workspace' });
    await addProject(lonely);
    await addProject(clone);
  });

  after(async () => {
    rpc?.close();
    await app?.stop();
    await gh?.close();
    wm?.kill();
  });

  test('the project side shows the branch pull request and brings it to the front', async () => {
    await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('r').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    // The branch pull request is opened on its overview; the list tab shows the branch card.
    // The mode switch lives on the list tab, which the branch pull request covers as soon as it
    // opens, so the mode is read there.
    await waitFor(() => js('return !!document.querySelector(arguments[0]) || null', `[data-pr-tab="${key()}"]`), { what: 'the branch pull request\'s tab' });
    await click('[data-strip-tab="home"]', 'the list tab');
    await waitFor(() => js('return document.querySelector(\'[data-pulls-mode="project"]\')?.getAttribute("aria-selected") === "true" || null'),
      { what: 'the project mode chosen by default' });
    const card = await waitFor(() => text(`[data-branch-card] [data-branch-pr="${key()}"]`), { what: 'the branch card\'s row' });
    assert.match(card, /Add login page#5/);
    assert.equal(await text('[data-branch-name]'), 'fix/add-login_page');
    assert.equal(await js('return document.querySelector("[data-pr-state-chip]").dataset.prStateChip'), 'open');
    // Its chip and checks read as a list row's do.
    assert.deepEqual(await js(`const row = document.querySelector('[data-branch-card] [data-branch-pr]');
      return { chip: row.querySelector('[data-pr-state-chip]').textContent, checks: [...row.querySelectorAll('[title^="Checks"]')].map((e) => e.title) };`),
    { chip: 'Open', checks: ['Checks failed'] });
    const tip = await js('return document.querySelector(arguments[0]).title', `[data-project-row="${clone}"]`);
    assert.equal(tip, 'PR #5 · open — Add login page');
    await waitFor(() => js('return !!document.querySelector(arguments[0]) || null', `[data-project-row="${lonely}"] [aria-label="Problem — see diagnostics"]`),
      { what: 'the problem mark of "lonely"' });
    // The linked repository's list follows the card.
    await waitFor(() => js('return !!document.querySelector(arguments[0]) || null', `[data-pulls-list="${host}/o/r"] [data-pr-row="${key()}"]`),
      { what: 'the repository list' });
    // Headed as the project's pull requests, with how many are open.
    assert.match(await text(`[data-pulls-list="${host}/o/r"] [data-pulls-list-head]`), /^Pull requests\d+\+? open/);
    shot('pulls-project-mode.png');
  });

  test('on the project side, never having shown the inbox, the app follows the marks of what was seen', async () => {
    assert.equal(await js('return !!document.querySelector("[data-pulls-inbox]")'), false);
    // A mark made elsewhere (another window, an agent) reaches this window's marks.
    const other = `${host}/o/r#77`;
    await invokeOk(app.driver, 'pr_seen_mark', { entries: [{ key: other, updatedAt: '2026-03-01T09:00:00Z' }], baselineAccounts: null });
    const mark = await waitFor(() => app.driver.executeAsyncScript(`const [key, done] = arguments;
      window.__KIVO_PULLS__().then((p) => done(p.useSeen.getState().doc?.seen?.[key]?.u ?? null), () => done(null));`, other),
    { what: 'the mark in the window' });
    assert.equal(mark, '2026-03-01T09:00:00Z');
  });

  test('attached to a project without remotes the column explains why no pull request shows', async () => {
    await click(`[data-project-row="${lonely}"]`, 'the "lonely" row');
    const diag = await waitFor(() => text(`[data-project-mode="${lonely}"] [data-project-diagnostics]`), { what: 'the diagnostics' });
    assert.match(diag, /No remotes\. Add one \(git remote add origin …\) to link this repository to a code host\./);
    assert.match(diag, new RegExp(`octocat on ${host.replace(/\./g, '\\.')} · access token`));
    assert.match(diag, /No linked repository\.|This repository has no remotes/);
    assert.equal(await text('[data-project-problem]'), 'This repository has no remotes');
    shot('pulls-project-diagnostics.png');
    // "Copy report" puts the plain-text report on the clipboard and says so.
    await click('[data-project-diagnostics] [data-diag-actions] button:last-of-type', 'Copy report');
    await waitFor(() => js('return window.__KIVO_STORES__.useUi.getState().toasts.some((t) => t.kind === "success" && t.message === "Diagnostics copied")'),
      { what: 'the "Diagnostics copied" toast' });
    const clip = clipboardProbe(app.driver, await kivoWindow(app.driver));
    const report = (await clip.pasted()).split('\n');
    await js('document.getElementById("clip-probe")?.remove()');
    assert.equal(report[0], `kivo pull requests — ${lonely}`);
    assert.match(report[1], /^gh: \S/);
    assert.match(report[2], new RegExp(`^account octocat@${host.replace(/\./g, '\\.')} \\(access token\\) health=\\S+ token=ok$`));
    assert.match(report[3], /^repo "\.": branch=main upstream=- head=main$/);
    assert.equal(report[4], '  answer: This repository has no remotes; open=-');
    assert.equal(report.length, 5, report.join('\n'));
    gh.journal = [];
    await click('[data-project-diagnostics] button:first-of-type', 'Check again');
    await waitFor(() => js('return document.querySelector("[data-project-diagnostics] button").textContent === "Check again" || null'),
      { what: 'the check to end' });
    // A forced check asks the host again even within the 45 seconds.
    assert.ok(gh.journal.some((r) => r.method === 'POST' && r.path.endsWith('/graphql')), 'the host was asked again');
    // Back on "app", where the list was showing, the list shows again though the branch has a pull request.
    await click(`[data-project-row="${clone}"]`, 'the "app" row');
    await waitFor(() => text(`[data-project-mode="${clone}"] [data-branch-pr="${key()}"]`), { what: 'the branch card of "app"' });
    assert.equal(await js('return document.querySelector(\'[data-strip-tab="home"]\').getAttribute("aria-selected")'), 'true');
  });

  test('labels and milestone are chosen from the repository; a label set the host does not read back is reported', async () => {
    const api = '/api/v3/repos/o/r';
    gh.routes = [
      { method: 'GET', path: `${api}/labels`, status: 200, json: [
        { name: 'perf', color: 'ff0000', description: 'Speed' }, { name: 'no-color', color: null }, { name: 'ui', color: '#00aa00', description: '' }] },
      { method: 'GET', path: `${api}/milestones`, status: 200, json: [{ number: 3, title: 'v1' }, { number: -1, title: 'bad' }] },
      { method: 'GET', path: `${api}/issues/5`, status: 200, json: { number: 5, milestone: null } },
      { method: 'PUT', path: `${api}/issues/5/labels`, status: 200, json: [{ name: 'perf' }, { name: 'no-color' }, { name: 'ui' }] },
      { method: 'PATCH', path: `${api}/issues/5`, status: 200, json: { number: 5 } },
    ].map((r) => ({ ...r, used: 0 }));
    const options = await invokeOk(app.driver, 'pr_labels_options', { key: key() });
    assert.deepEqual(options, {
      labels: [{ name: 'perf', color: 'ff0000', description: 'Speed' }, { name: 'no-color', color: null, description: null },
        { name: 'ui', color: '00aa00', description: null }],
      milestones: [{ id: '3', title: 'v1' }], current: null,
    });
    await click(`[data-pr-tab="${key()}"]`, 'the #5 tab');
    await click('[data-pr-labels-edit]', 'Edit labels');
    await waitFor(() => js('return !!document.querySelector(\'[data-label-option="ui"]\') || null'), { what: 'the label choices' });
    assert.match(await text('[data-labels-editor]'), /Labels and milestone · o\/r #5/);
    // The milestone alone: one PATCH, no label write.
    await app.driver.findElement({ css: 'select[aria-label="Milestone"]' }).sendKeys('v1');
    gh.journal = [];
    await click('[data-labels-apply]', 'Apply');
    await waitFor(() => js('return [...document.querySelectorAll("[data-toast], [role=status]")].some((t) => t.textContent.includes("Labels updated"))'),
      { what: 'the "Labels updated" toast' });
    await waitFor(() => text('[data-pr-milestone]'), { what: 'the milestone on the overview' });
    assert.equal(await text('[data-pr-milestone]'), 'Milestone: v1');
    const writes = () => gh.journal.filter((r) => r.method === 'PUT' || r.method === 'PATCH').map((r) => `${r.method} ${r.path} ${r.body}`);
    assert.deepEqual(writes(), [`PATCH ${api}/issues/5 {"milestone":3}`]);

    // A label more and the milestone (which the host still reads as none): PUT, then PATCH; the read-back lacks "ui".
    await click('[data-pr-labels-edit]', 'Edit labels');
    await click('[data-label-option="ui"] input', 'the "ui" label');
    await app.driver.findElement({ css: 'select[aria-label="Milestone"]' }).sendKeys('v1');
    shot('pulls-labels-editor.png');
    gh.journal = [];
    await click('[data-labels-apply]', 'Apply');
    const refused = await waitFor(() => text('[data-labels-editor] [role="alert"]'), { what: 'the unconfirmed labels' });
    assert.equal(refused, 'The code host did not confirm the labels. Reload before trying again.');
    assert.deepEqual(writes(), [`PUT ${api}/issues/5/labels {"labels":["perf","no-color","ui"]}`, `PATCH ${api}/issues/5 {"milestone":3}`]);
  });

  test('a check the host refuses the sign-in for marks the account, and a later answer clears the mark', async () => {
    gh.routes = [];
    const checkAgain = async () => {
      const button = await waitFor(async () => (await app.driver.findElements({ xpath: '//*[@data-project-diagnostics]//button[.="Check again"]' }))[0],
        { what: 'Check again' });
      await js('arguments[0].scrollIntoView({ block: "center" })', button);
      await button.click();
    };
    const health = async () => (await invokeOk(app.driver, 'pr_accounts_list')).map((a) => a.health);
    assert.deepEqual(await health(), ['ok']);
    await click('[data-strip-tab="home"]', 'the list tab');
    await click('[data-project-why]', 'Why don\'t I see a pull request?');
    gh.github.token = 'ghp-e2e-project-another-one';
    await checkAgain();
    const account = await waitFor(async () => {
      const t = await text('[data-project-diagnostics] [data-diag-account]');
      return t?.includes('rejected') ? t : null;
    }, { what: 'the account marked' });
    assert.match(account, /The code host rejected this sign-in\. Reconnect it\./);
    assert.match(await text('[data-diag-line="Code host answer"]'), /Sign-in rejected: .*Reconnect in Settings › Code hosting\./);
    assert.deepEqual(await health(), ['reauth']);
    shot('pulls-project-reauth.png');

    gh.github.token = TOKEN;
    await checkAgain();
    await waitFor(async () => ((await text('[data-project-diagnostics] [data-diag-account]'))?.includes('rejected') ? null : true),
      { what: 'the mark cleared' });
    assert.deepEqual(await health(), ['ok']);
    assert.match(await text('[data-diag-line="Code host answer"]'), /Found #5 \(open\)/);
  });

  test('a branch switch in the clone reads its status once, after git has settled', async () => {
    // The window follows git changes once its background services have started, a moment
    // after its boot: a switch before that is read at the next poll, not on its own.
    await waitFor(() => app.driver.executeAsyncScript(`const done = arguments[0];
      window.__KIVO_PULLS__().then((p) => done(p.following()), () => done(false));`), { what: 'the project status service' });
    // Every answer for "app" replaces its entry; the window notes when each one came.
    await app.driver.executeAsyncScript(`const [root, done] = arguments;
      window.__KIVO_PULLS__().then((p) => {
        window.__statusAnswers = [];
        let last = p.useProjectStatus.getState().byRoot[root];
        p.useProjectStatus.subscribe((s) => {
          const now = s.byRoot[root];
          if (now && now !== last) window.__statusAnswers.push({ at: Date.now(), branch: now.repos[0]?.branch ?? null });
          last = now;
        });
        done(true);
      }, (e) => done(String(e)));`, clone);
    const switched = Date.now();
    git(clone, 'checkout', '-q', 'main');
    const answers = () => js('return window.__statusAnswers');
    await waitFor(async () => (await answers()).length > 0 || null, { what: 'the status read after the switch', timeoutMs: 15_000 });
    // A second read of the same switch would come within the watcher's settling time; nothing
    // marks that none comes, so the test rests past it.
    await sleep(4000);
    const got = await answers();
    assert.equal(got.length, 1, JSON.stringify(got));
    assert.equal(got[0].branch, 'main');
    assert.ok(got[0].at - switched >= 1500, `read ${got[0].at - switched} ms after the switch`);
    await waitFor(async () => (await text(`[data-project-mode="${clone}"] [data-branch-name]`)) === 'main' || null,
      { what: 'the column on "main"' });
    shot('pulls-project-branch-switch.png');
  });

  test('an agent gets a project\'s status as soon as the window has it, and nothing for a folder that never opens', async () => {
    rpc = await connectAgent(controlDir);
    const got = await rpc.call('pulls.projectStatus', { project: clone });
    assert.equal(got.result?.root, clone, JSON.stringify(got));
    assert.equal(got.result.repos[0].branch, 'main');
    assert.deepEqual(got.result.repos[0].link && [got.result.repos[0].link.host, got.result.repos[0].link.project], [host, 'o/r']);
    // Forced: the host is asked again within its 45 seconds, and the answer waits for it.
    gh.journal = [];
    git(clone, 'checkout', '-q', 'fix/add-login_page');
    const forced = await rpc.call('pulls.projectStatus', { project: 'app', force: true });
    assert.equal(forced.result?.repos?.[0]?.branchPr?.key, key(), JSON.stringify(forced));
    assert.ok(gh.journal.some((r) => r.method === 'POST' && r.path.endsWith('/graphql')), 'the host was asked again');
    // A folder opened while the agent waits is asked about once it is open.
    const late = path.join(app.home.dir, 'late');
    fs.mkdirSync(late);
    const asked = rpc.call('pulls.projectStatus', { project: late });
    // The question has to be waiting in the window before the folder opens; its arrival there
    // shows nowhere, so the test gives it a moment.
    await sleep(300);
    await addProject(late);
    const opened = await asked;
    assert.equal(opened.result?.root, late, JSON.stringify(opened));
    assert.match(opened.result.error ?? '', /No git repository found in this project/);
    // A folder that never opens: nothing, after two seconds.
    const start = Date.now();
    const none = await rpc.call('pulls.projectStatus', { project: path.join(app.home.dir, 'nowhere') });
    assert.equal(none.error?.code, -32602, JSON.stringify(none));
    assert.match(none.error.message, /is not open/);
    assert.ok(Date.now() - start >= 2000, `answered after ${Date.now() - start} ms`);
  });
});

// Checking a pull request out, in the real window: a GitHub fake that also serves the
// repository's git, the user's clone "app" of it as the open project, and the pull request
// #5 on the branch fix/add-login_page waiting for the user's review. From the inbox row the
// detail offers "Check out…", whose sheet Esc closes with nothing done; with a changed file the sheet keeps the branch option closed
// and a worktree goes into the sibling folder app-pr-5, whose copy of a changed file is shown in the
// file manager before the worktree is a project; with a clean tree the branch mode
// leaves the clone on the pull request's branch. The branch card's "Create pull request" for a
// branch without one then proposes the title and the commit list of the pushed branch, its labels are ticked from the repository's, and
// a create the host refuses is worded as a sentence, and one with labels the host refuses
// still opens the new pull request, with a warning.
// On a branch of its own the form offers "Push" to publish it, and again for a commit made
// while it stays open. Checked out at the head, the range bar's "Open in Files" opens the
// clone's copy, and the file's menu also shows it in the file manager. Then the head moves on
// after the review (the newer-commit note, a name another worktree holds, the fast-forward
// note), a fork's pull request checks out without its remote, hooks or upstream, a clone
// without the project's remote is not found, pushes from the form fail (no network, refused,
// rejected) and a form whose project was closed says so.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { defaultState, pr7, startGithub } from '../fakes/github.mjs';
import { serveLoginRepo } from './lib/loginRepo.mjs';
import { clickWhenReady, gitIn, invoke, invokeOk, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { pressRefresh, runPrAction } from './lib/pulls.mjs';

const TOKEN = 'ghp-e2e-checkout-0123456789';

describe('checking a pull request out in the real window', { timeout: 300_000 }, () => {
  let app;
  let gh;
  let host;
  let clone;
  let head;
  let wm;
  let repo;
  let revealed;
  let bare;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const text = (css) => js('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);
  const click = (css, what) => clickWhenReady(app.driver, css, what);
  // A tab of a strip too narrow for all of them is scrolled to first, as the user does.
  const clickTab = async (prKey, what) => {
    const tab = await waitFor(async () => (await app.driver.findElements({ css: `[data-pr-tab="${prKey}"]` }))[0], { what });
    await js('arguments[0].scrollIntoView({ block: "nearest", inline: "nearest" })', tab);
    await tab.click();
  };
  // The one on screen, where several views hold the same control.
  const clickShown = async (css, what) => (await waitFor(async () => {
    for (const e of await app.driver.findElements({ css })) if (await e.isDisplayed().catch(() => false)) return e;
    return null;
  }, { what })).click();
  // The project side of the app; answers the folder of the project in front.
  const projectSide = async () => {
    await clickShown('[data-pulls-app] [data-strip-tab="home"]', 'the list tab');
    await clickShown('[data-pulls-mode="project"]', 'the project side');
    // Back to the list once more should a pull request's tab have come to the front meanwhile.
    if (!(await js('return !!document.querySelector("[data-project-mode]")'))) await clickShown('[data-pulls-app] [data-strip-tab="home"]', 'the list tab');
    return waitFor(() => js('return document.querySelector("[data-project-mode]")?.dataset.projectMode ?? null'), { what: 'the project side' })
      .catch(async (e) => {
        const before = await js('return JSON.stringify(Object.values(window.__KIVO_STORES__.useStage.getState().views).map((v) => [v.state?.active, v.state?.mode, v.state?.tabs]))');
        throw new Error(`${e.message}: ${before}`);
      });
  };
  // Opens the form from the branch card's "Create pull request", which a branch without a pull
  // request offers; answers the folder the form is for.
  const openCreateForm = async () => {
    await click('[data-branch-card] [data-pr-new]', '"Create pull request" of the branch card')
      .catch(async (e) => { throw new Error(`${e.message}: ${await text('[data-pulls-column]')}`); });
    await waitFor(() => js('return !!document.querySelector("[data-create-form] select")'), { what: 'the form' });
    return js(`return Object.values(window.__KIVO_STORES__.useStage.getState().views)
      .map((v) => v.state?.creating?.root).find(Boolean) ?? null`);
  };
  // Puts the project in front on a branch of its own, which has no pull request, and opens the form.
  const openCreateFormOn = async (branch) => {
    git(await js('return window.__KIVO_STORES__.useProjects.getState().activeRoot'), 'switch', '-q', '-c', branch);
    await projectSide();
    await pressRefresh(app.driver);
    return openCreateForm();
  };
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const key = () => `${host}/o/r#5`;
  const git = (dir, ...args) => gitIn(dir, app.home.home)(...args).trim();

  before(async () => {
    if (process.env.KIVO_E2E_SHOTS) fs.mkdirSync(process.env.KIVO_E2E_SHOTS, { recursive: true });
    gh = await startGithub();
    host = `127.0.0.1:${gh.port}`;
    wm = await startWindowManager();
    // The file manager stands in for the desktop's: it notes the folder it was asked to show.
    const bin = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'kivo-e2e-bin-'));
    revealed = path.join(bin, 'revealed');
    fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${revealed}'\n`, { mode: 0o755 });
    app = await startApp({ env: { KIVO_HEADLESS: '0', KIVO_SECRETS_BACKEND: 'file', PATH: `${bin}:${process.env.PATH}` } });
    const served = serveLoginRepo(app, gh, ['form', 'button', 'styles']);
    head = served.head;
    bare = served.bare;
    gitIn(served.bare, app.home.home)('update-ref', 'refs/pull/5/head', head);
    gh.github = { ...defaultState(), token: TOKEN, prs: {
      'o/r#5': pr7({ title: 'Add login page', headSha: head, headRef: 'fix/add-login_page', sameRepo: true,
        reviewRequested: ['octocat'], updatedAt: '2026-03-02T10:00:00Z', files: 1, filePath: () => 'login.html' }),
    } };
    clone = path.join(app.home.dir, 'app');
    await promisify(execFile)('git', ['clone', '-q', `http://${host}/o/r.git`, clone],
      { env: { ...process.env, HOME: app.home.home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' } });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'github', host: `http://${host}`, token: TOKEN, username: null, org: null });
    await waitFor(async () => (await invoke(app.driver, 'ws_load')).value?.catalog?.order?.length > 0, { what: 'the first workspace' });
    await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, clone);
    const links = await invokeOk(app.driver, 'pr_repos_resolve', { root: clone });
    repo = links[0].repo;
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
    wm?.kill();
  });

  test('with a changed file the sheet offers only a worktree, which lands in app-pr-5', async () => {
    fs.appendFileSync(path.join(clone, 'login.html'), '<p>my own edit</p>\n');
    await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('r').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await click(`[data-pr-row="${key()}"]`, 'the #5 row in the inbox');
    // Esc closes the sheet without checking anything out, and the keyboard goes back to where it was.
    await waitFor(() => js(`const bar = document.querySelector("[data-pr-actions]");
      if (!bar) return false;
      bar.tabIndex = -1; bar.focus(); bar.setAttribute("data-e2e-before-sheet", "");
      return document.activeElement === bar;`), { what: 'the keyboard on the pull request\'s bar' });
    await runPrAction(app.driver, 'checkout', 'Check out…');
    await waitFor(() => text('[data-checkout-mode="branch"]'), { what: 'the checkout sheet' });
    await waitFor(() => js('return !!document.activeElement?.closest("[role=dialog]")'), { what: 'the keyboard in the sheet' });
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => !(await text('[data-checkout-sheet]')), { what: 'the sheet closed by Esc' });
    assert.equal(await js('return !!document.activeElement?.closest("[data-e2e-before-sheet]")'), true,
      `the keyboard is back in the pull request's bar, not on ${await js('return document.activeElement?.outerHTML.slice(0, 80)')}`);
    assert.equal(git(clone, 'branch', '--show-current'), 'main');
    assert.equal(fs.existsSync(path.join(app.home.dir, 'app-pr-5')), false, 'no worktree was made');
    await runPrAction(app.driver, 'checkout', 'Check out…');
    await waitFor(() => text('[data-checkout-mode="branch"]'), { what: 'the checkout sheet' });
    assert.match(await text('[data-checkout-mode="branch"]'), /1 changed file\. Commit or stash them first/);
    assert.equal(await js('return document.querySelector(\'[data-checkout-mode="branch"] input\').disabled'), true);
    assert.equal(await js('return document.querySelector(\'[data-checkout-mode="worktree"] input\').checked'), true);
    assert.equal(await js('return document.querySelector(\'input[aria-label="Branch name"]\').value'), 'fix/add-login_page');
    assert.match(await text('[data-checkout-mode="worktree"]'), /app-pr-5$/);
    shot('pulls-checkout-sheet.png');

    const refused = await invoke(app.driver, 'pr_checkout', { key: key(), root: clone, repo, mode: 'branch', branch: 'fix/add-login_page' });
    assert.equal(refused.error, 'bad:dirty: 1 changed file. Commit or stash them first, or check out into a new worktree.');
    assert.equal(git(clone, 'stash', 'list'), '', 'nothing was stashed');

    await click('[data-checkout-run]', 'Check out');
    const folder = path.join(app.home.dir, 'app-pr-5');
    await waitFor(() => fs.existsSync(folder), { what: 'the worktree folder' });
    await waitFor(async () => !(await text('[data-checkout-sheet]')), { what: 'the sheet to close' });
    assert.equal(git(folder, 'branch', '--show-current'), 'fix/add-login_page');
    assert.equal(git(folder, 'rev-parse', 'HEAD'), head);
    assert.equal(git(folder, 'rev-parse', '--abbrev-ref', 'fix/add-login_page@{upstream}'), 'origin/fix/add-login_page');
    assert.ok(git(clone, 'worktree', 'list', '--porcelain').split('\n').includes(`worktree ${folder}`), 'a worktree of the clone');
    assert.equal(git(clone, 'branch', '--show-current'), 'main', 'the clone stays on its branch');
    assert.match(fs.readFileSync(path.join(clone, 'login.html'), 'utf8'), /my own edit/, 'the clone keeps its change');
    // Not a project yet, the worktree's copy of a changed file is still shown in the file manager.
    fs.rmSync(revealed, { force: true });
    const row = await waitFor(async () => (await app.driver.findElements({ css: '[data-pr-file="login.html"] button' }))[0], { what: 'the file row' });
    await app.driver.actions().contextClick(row).perform();
    await waitFor(() => js(`const m = [...document.querySelectorAll("[role=menu] [role=menuitem]")].find((x) => x.textContent.trim() === "Show in file manager");
      if (m) m.click();
      return !!m;`), { what: '"Show in file manager" of the worktree\'s copy' });
    await waitFor(() => fs.existsSync(revealed), { what: 'the file manager asked', timeoutMs: 20_000 })
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await js('return [...document.querySelectorAll("[data-toast]")].map((t) => t.textContent)'))}`); });
    assert.equal(fs.readFileSync(revealed, 'utf8').trim(), folder, 'the worktree\'s folder shown');
    // The success toast offers the worktree as a project of its own.
    await waitFor(() => js(`const t = [...document.querySelectorAll('[data-toast]')].find((x) => x.textContent.includes('Checked out fix/add-login_page in'));
      const b = t && [...t.querySelectorAll('button')].find((x) => x.textContent === 'Open as project');
      if (b) b.click();
      return !!b;`), { what: 'the toast\'s "Open as project"' });
    await waitFor(() => js('return Object.keys(window.__KIVO_STORES__.useProjects.getState().items).includes(arguments[0])', folder),
      { what: 'the worktree open as a project', timeoutMs: 20_000 });
  });

  test('with a clean tree the branch mode leaves the clone on a branch of the pull request', async () => {
    git(clone, 'checkout', '--', 'login.html');
    const info = await invokeOk(app.driver, 'pr_checkout_info', { key: key(), root: clone, repo });
    assert.deepEqual({ ...info, repoDir: null, worktreePath: null }, {
      local: true, repoDir: null, current: 'main', dirty: 0, busy: null, branch: 'fix/add-login_page',
      branchState: 'same', worktreePath: null, crossRepo: false,
    });
    assert.equal(info.worktreePath, path.join(app.home.dir, 'app-pr-5-2'));
    // The worktree holds the suggested name; another name goes into the clone itself.
    const done = await invokeOk(app.driver, 'pr_checkout', { key: key(), root: clone, repo, mode: 'branch', branch: 'pr/5' });
    assert.deepEqual(done, { branch: 'pr/5', path: clone, sha: head, upstream: 'origin/fix/add-login_page' });
    assert.equal(git(clone, 'branch', '--show-current'), 'pr/5');
    assert.equal(git(clone, 'log', '--format=%s', '-3').split('\n').length, 3);
    // The project's tab shows the pull request of the branch now checked out once the user
    // presses "Refresh", which asks for the project's status again.
    await pressRefresh(app.driver);
    const chip = await waitFor(() => js('return document.querySelector(\'[data-project-pr]\')?.title ?? null'), { what: 'the project chip' });
    assert.equal(chip, 'PR #5 · open — Add login page');
  });

  test('the form proposes "Add login page" from the branch; refused labels give a warning', async () => {
    gh.routes = [
      // The first create is refused by the host; the form words the refusal as a sentence.
      { method: 'POST', path: '/api/v3/repos/o/r/pulls', status: 403, times: 1, json: { message: 'Resource not accessible by integration' }, used: 0 },
      { method: 'POST', path: '/api/v3/repos/o/r/pulls', status: 201, json: { number: 9, html_url: `https://github.example/o/r/pull/9` }, used: 0 },
      { method: 'PUT', prefix: '/api/v3/repos/o/r/issues/9/labels', status: 403, json: { message: 'Must have push access to this repository' }, used: 0 },
      { method: 'GET', path: '/api/v3/repos/o/r/labels', status: 200, used: 0,
        json: [{ name: 'bug', color: 'd73a4a', description: 'Something is wrong' }, { name: 'ui', color: '#00aa00', description: null }] },
      { method: 'GET', path: '/api/v3/repos/o/r/milestones', status: 200, json: [], used: 0 },
    ];
    // The branch of #5 offers no creation; a branch of the same commits pushed under another
    // name, which has no pull request yet, does.
    const dir = await projectSide();
    assert.equal(await js('return !!document.querySelector("[data-branch-card] [data-pr-new]")'), false, 'no creation beside #5');
    git(dir, 'switch', '-q', '-c', 'login/add-login_page');
    git(bare, 'update-ref', 'refs/heads/login/add-login_page', head);
    git(dir, 'update-ref', 'refs/remotes/origin/login/add-login_page', head);
    git(dir, 'branch', '-q', '--set-upstream-to', 'origin/login/add-login_page');
    await pressRefresh(app.driver);
    await openCreateForm();
    const title = await waitFor(async () => {
      const v = await js('return document.querySelector(\'[data-create-form] input[aria-label="Title"]\')?.value');
      return v || null;
    }, { what: 'the proposed title' });
    assert.equal(title, 'Add login page');
    const body = await js('return document.querySelector(\'[data-create-form] textarea\').value');
    assert.equal(body, '- Add the form\n- Add the button\n- Add the styles');
    // The labels are the repository's, to tick; none is typed.
    await click('[data-create-labels] [data-label-option="ui"] input', 'the repository\'s "ui" label');
    assert.deepEqual(await js('return [...document.querySelectorAll("[data-create-labels] [data-label-option]")].map((e) => e.textContent)'),
      ['bugSomething is wrong', 'ui']);
    assert.equal(await js('return document.querySelector(\'[data-create-form] input[aria-label="Labels"]\')'), null);
    await click('[data-create-run]', 'Create pull request');
    const refused = await waitFor(() => js('return [...document.querySelectorAll("[data-create-form] [role=alert]")].map((e) => e.textContent).find((t) => t.includes("403")) ?? null'),
      { what: 'the refused create' });
    assert.equal(refused, 'Missing permission: HTTP 403: Resource not accessible by integration');
    shot('pulls-create-form.png');
    gh.journal = [];
    await click('[data-create-run]', 'Create pull request');
    await waitFor(() => js('return !!document.querySelector(arguments[0])', `[data-pr-tab="${host}/o/r#9"]`), { what: 'the new pull request\'s tab' });
    const post = gh.journal.find((r) => r.method === 'POST' && r.path === '/api/v3/repos/o/r/pulls');
    assert.ok(post, 'POST /repos/o/r/pulls');
    const sent = JSON.parse(post.body);
    assert.equal(sent.head, 'login/add-login_page');
    assert.equal(sent.base, 'main');
    assert.equal(sent.title, 'Add login page');
    const warned = await waitFor(() => js('return [...document.querySelectorAll("[data-toast], [role=status], [role=alert]")].map((e) => e.textContent).find((t) => t.includes("Labels not set: ")) ?? null'),
      { what: 'the labels warning' });
    assert.match(warned, /Labels not set: .*Must have push access/);
    const put = gh.journal.find((r) => r.method === 'PUT' && r.path === '/api/v3/repos/o/r/issues/9/labels');
    assert.deepEqual(JSON.parse(put.body), { labels: ['ui'] });
  });

  test('the form offers "Push" for a branch not on the host, and again for a commit made while it is open', async () => {
    // The folder the form is for (the project in front), where the user now works in a terminal.
    await projectSide();
    const here = await openCreateForm();
    assert.ok(here, 'the form names its folder');
    const back = () => js('window.dispatchEvent(new Event("focus"))');
    git(here, 'checkout', '-qb', 'topic/push-me');
    git(here, 'config', 'user.name', 'Ada Tester');
    git(here, 'config', 'user.email', 'ada@example.test');
    await back();
    const offer = () => js('const e = document.querySelector("[data-create-push]"); return e ? e.textContent : null');
    await waitFor(async () => (await offer()) === 'Push the branch first.Push', { what: 'the offer to publish the branch' })
      .catch(async (e) => { throw new Error(`${e.message}: ${await text('[data-create-form]')}`); });
    assert.match(await text('[data-create-form]'), /topic\/push-me → /);
    assert.equal(await js('return document.querySelector("[data-create-run]").disabled'), true, 'no create before the branch is on the host');
    shot('pulls-create-push-branch.png');
    const failure = () => js('const e = document.querySelector("[data-create-form] [role=alert]:not([data-create-push]):not([data-create-problem]):not([data-create-read-error])"); return e ? e.textContent : null');
    // No network, then a host that takes no pushes: each failure is said, the offer stays.
    for (const [what, setup, undo, want] of [
      ['no network', () => { gh.git.down = true; }, () => { gh.git.down = false; }, /^remote: unavailable\nfatal: unable to access '.*': The requested URL returned error: 503$/],
      ['pushes refused', () => {}, () => {}, /^fatal: unable to access '.*': The requested URL returned error: 403$/],
    ]) {
      setup();
      await click('[data-create-push-run]', 'Push');
      assert.match(await waitFor(failure, { what: `the failure: ${what}`, timeoutMs: 30_000 }), want);
      assert.equal(await offer(), 'Push the branch first.Push', 'the offer stays');
      assert.equal(await js('return document.querySelector("[data-create-run]").disabled'), true, 'still no create');
      undo();
    }
    shot('pulls-create-push-failed.png');
    git(bare, 'config', 'http.receivepack', 'true');
    await click('[data-create-push-run]', 'Push');
    await waitFor(async () => (await offer()) === null, { what: 'the offer gone after the push', timeoutMs: 30_000 });
    assert.equal(await failure(), null, 'the failure left with the push that worked');
    assert.equal(git(bare, 'rev-parse', 'refs/heads/topic/push-me'), git(here, 'rev-parse', 'HEAD'));
    // A commit made elsewhere while the form stays open: back in the window, the form knows it.
    fs.appendFileSync(path.join(here, 'login.html'), '<p>one more</p>\n');
    git(here, 'commit', '-qam', 'One more line');
    await back();
    await waitFor(async () => (await offer()) === '1 commit is not pushed yet.Push', { what: 'the offer to push the new commit', timeoutMs: 30_000 });
    shot('pulls-create-push-commit.png');
    // Someone else pushed to the branch meanwhile: the host turns the push away.
    const tip = git(bare, 'rev-parse', 'refs/heads/topic/push-me');
    const theirs = git(bare, '-c', 'user.name=Bo Other', '-c', 'user.email=bo@example.test', 'commit-tree', `${tip}^{tree}`, '-p', tip, '-m', 'Their commit');
    git(bare, 'update-ref', 'refs/heads/topic/push-me', theirs);
    await click('[data-create-push-run]', 'Push');
    const rejected = await waitFor(failure, { what: 'the rejected push', timeoutMs: 30_000 });
    assert.equal(rejected.split('\n')[0], 'Push of topic/push-me rejected: the remote has commits you don\'t have. Pull, then push again.');
    assert.equal(await offer(), '1 commit is not pushed yet.Push', 'the offer stays');
    // The runner's sentence and git's own line stay apart on screen.
    assert.equal(await js('return getComputedStyle(document.querySelector("[data-create-form] [role=alert]:not([data-create-push])")).whiteSpace'), 'pre-line');
    shot('pulls-create-push-rejected.png');
    git(bare, 'update-ref', 'refs/heads/topic/push-me', tip);
    await click('[data-create-push-run]', 'Push');
    await waitFor(async () => (await offer()) === null, { what: 'the offer gone after the second push', timeoutMs: 30_000 });
    assert.equal(git(bare, 'rev-parse', 'refs/heads/topic/push-me'), git(here, 'rev-parse', 'HEAD'));
    assert.equal(await js('return document.querySelector("[data-create-run]").disabled'), false, 'the pull request can be created now');
    await js('[...document.querySelectorAll("[data-create-form] button")].find((b) => b.textContent === "Cancel").click()');
    await waitFor(async () => !(await js('return !!document.querySelector("[data-create-form]")')), { what: 'the form closed' });
    // Back to the review inbox, where the checkouts below start.
    await click('[data-pulls-mode="inbox"]', 'the review inbox');
  });

  test('checked out from the sheet with a file open, the toast opens that file of the clone in Files', async () => {
    await clickTab(key(), 'the #5 tab');
    await click('[data-pr-detail-tab=files]', 'the Files tab');
    await click('[data-pr-file="login.html"] button', 'the changed login.html');
    await runPrAction(app.driver, 'checkout', 'Check out…');
    // The preview fills the name in when it arrives: the name is typed over it after that.
    await waitFor(async () => (await js('return document.querySelector(\'input[aria-label="Branch name"]\')?.value')) === 'fix/add-login_page',
      { what: 'the proposed branch name' });
    await click('[data-checkout-mode="branch"] input', 'the branch mode');
    const name = await app.driver.findElement({ css: 'input[aria-label="Branch name"]' });
    await name.clear();
    await name.sendKeys('review/5');
    await click('[data-checkout-run]', 'Check out');
    await waitFor(() => git(clone, 'branch', '--show-current') === 'review/5', { what: 'the clone on review/5' })
      .catch(async (e) => { throw new Error(`${e.message}: ${await text('[data-checkout-sheet]')} ${git(clone, 'status', '--short')}`); });
    const toast = await waitFor(() => js(`const t = [...document.querySelectorAll('[data-toast]')].find((x) => x.textContent.includes('Checked out review/5'));
      return t ? [...t.querySelectorAll('button')].map((b) => b.textContent) : null;`), { what: 'the success toast' });
    assert.ok(toast.includes('Open in Files'), JSON.stringify(toast));
    shot('pulls-checkout-open-in-files.png');
    await js(`const t = [...document.querySelectorAll('[data-toast]')].find((x) => x.textContent.includes('Checked out review/5'));
      [...t.querySelectorAll('button')].find((b) => b.textContent === 'Open in Files').click();`);
    const opened = await waitFor(() => js(`const st = window.__KIVO_STORES__.useStage.getState();
      const v = Object.values(st.views).find((x) => x.app === 'files' && x.state?.byRoot?.[arguments[0]]);
      return v ? v.state.byRoot[arguments[0]] : null;`, clone), { what: 'a Files view on the clone' });
    assert.equal(opened.kind, 'file');
    assert.equal(opened.path, 'login.html');
  });

  test('checked out at its head, the range bar and the file menu open the clone\'s copy and show it in the file manager', async () => {
    await clickTab(key(), 'the #5 tab');
    await click('[data-pr-detail-tab=files]', 'the Files tab');
    await click('[data-pr-file="login.html"] button', 'the changed login.html');
    const files = () => js(`return Object.values(window.__KIVO_STORES__.useStage.getState().views)
      .filter((x) => x.app === 'files' && x.state?.byRoot?.[arguments[0]]?.path === 'login.html').length`, clone);
    const before = await files();
    await click('[data-testid=pr-range-open-files]', 'the range bar\'s "Open in Files"');
    assert.equal(await text('[data-testid=pr-range-open-files]'), 'Open in Files');
    await waitFor(async () => (await files()) > before, { what: 'a new Files view on the clone\'s login.html' });
    // The file's menu: its changes, the clone's copy, the file manager, and the paths.
    await clickTab(key(), 'the #5 tab again');
    const row = await waitFor(async () => (await app.driver.findElements({ css: '[data-pr-file="login.html"] button' }))[0], { what: 'the file row' });
    await app.driver.actions().contextClick(row).perform();
    const labels = await waitFor(async () => {
      const l = await js('return [...document.querySelectorAll("[role=menu] [role=menuitem]")].map((m) => m.textContent.trim())');
      return l.length > 0 ? l : null;
    }, { what: 'the file menu' });
    assert.deepEqual(labels.slice(0, 3), ['Show changes', 'Open in Files', 'Show in file manager']);
    shot('pulls-file-menu-local.png');
    fs.rmSync(revealed, { force: true });
    await js('[...document.querySelectorAll("[role=menu] [role=menuitem]")].find((m) => m.textContent.trim() === "Show in file manager").click()');
    await waitFor(() => fs.existsSync(revealed), { what: 'the file manager asked', timeoutMs: 20_000 });
    assert.equal(fs.readFileSync(revealed, 'utf8').trim(), clone);
  });

  test('the head moved on since the review: a name another worktree holds is refused, another one lands at the new head', async () => {
    // A colleague pushes one more commit to the pull request while the user still looks at the
    // head reviewed before.
    const work = path.join(app.home.dir, 'work');
    git(work, 'checkout', '-q', 'fix/add-login_page');
    fs.appendFileSync(path.join(work, 'login.html'), '<p>footer</p>\n');
    git(work, 'commit', '-qam', 'Add the footer');
    const moved = git(work, 'rev-parse', 'HEAD');
    git(work, 'push', '-q', bare, 'fix/add-login_page');
    git(bare, 'update-ref', 'refs/pull/5/head', moved);
    gh.github.prs['o/r#5'].headSha = moved;
    await clickTab(key(), 'the #5 tab');
    await runPrAction(app.driver, 'checkout', 'Check out…');
    await waitFor(async () => (await js('return document.querySelector(\'input[aria-label="Branch name"]\')?.value')) === 'fix/add-login_page',
      { what: 'the proposed branch name' });
    assert.match(await text('[data-checkout-mode="branch"]'), /^Branch in .*Switches from review\/5$/);
    // A name another worktree of the clone holds is refused by the back end, which says where.
    const held = path.join(app.home.dir, 'held');
    git(clone, 'worktree', 'add', '-q', '-b', 'held/5', held, 'main');
    await click('[data-checkout-mode="branch"] input', 'the branch mode');
    const name = await app.driver.findElement({ css: 'input[aria-label="Branch name"]' });
    await name.clear();
    await name.sendKeys('held/5');
    await click('[data-checkout-run]', 'Check out');
    const refused = await waitFor(() => text('[data-checkout-sheet] [role=alert]'), { what: 'the refusal' })
      .catch(async (e) => { throw new Error(`${e.message}: ${await text('[role=dialog]')} | ${git(clone, 'branch', '--show-current')}`); });
    assert.equal(refused, `held/5 is checked out in ${held}. Choose another name.`);
    assert.equal(git(clone, 'branch', '--show-current'), 'review/5', 'the clone stayed where it was');
    shot('pulls-checkout-held.png');
    await name.clear();
    await name.sendKeys('review/5');
    await click('[data-checkout-run]', 'Check out');
    const note = await waitFor(() => text('[data-checkout-newer]'), { what: 'the newer-commit note' });
    assert.equal(note, `Checked out review/5 at ${moved.slice(0, 7)}, which is newer than what you reviewed (${head.slice(0, 7)}).`);
    assert.equal(await text('[data-checkout-sheet] [role=alert]'), null, 'the refusal left');
    assert.equal(await js('return !!document.querySelector("[data-checkout-run]")'), false, 'no second checkout');
    const footer = await js('return [...document.querySelectorAll("[data-dialog-footer] button")].map((b) => b.textContent).filter((t) => t === "Close" || t === "Cancel")');
    assert.ok(footer.includes('Close') && !footer.includes('Cancel'), JSON.stringify(footer));
    shot('pulls-checkout-newer.png');
    // The clone's own branch went forward to the new head and still follows the host's branch.
    assert.equal(git(clone, 'branch', '--show-current'), 'review/5');
    assert.equal(git(clone, 'rev-parse', 'HEAD'), moved);
    assert.equal(git(clone, 'rev-parse', '--abbrev-ref', 'review/5@{upstream}'), 'origin/fix/add-login_page');
    await js('[...document.querySelectorAll("[data-dialog-footer] button")].find((b) => b.textContent === "Close").click()');
    await waitFor(async () => !(await text('[data-checkout-sheet]')), { what: 'the sheet closed' });
    head = moved;
    // The first checkout's branch is behind the head just fetched: the sheet opened again says
    // it will be moved forward, as long as the field holds that name.
    await runPrAction(app.driver, 'checkout', 'Check out…');
    const behind = 'The existing branch will be fast-forwarded to the pull request.';
    await waitFor(async () => (await text('[data-checkout-sheet]'))?.includes(behind), { what: 'the fast-forward note' })
      .catch(async (e) => { throw new Error(`${e.message}: ${await text('[data-checkout-sheet]')}`); });
    const field = await app.driver.findElement({ css: 'input[aria-label="Branch name"]' });
    await field.sendKeys('-x');
    await waitFor(async () => !(await text('[data-checkout-sheet]')).includes(behind), { what: 'the note gone for another name' });
    await field.sendKeys(Key.BACK_SPACE, Key.BACK_SPACE);
    await waitFor(async () => (await text('[data-checkout-sheet]')).includes(behind), { what: 'the note back' });
    shot('pulls-checkout-behind.png');
    await app.driver.findElement({ xpath: '//*[@data-dialog-footer]//button[normalize-space(.)="Cancel"]' }).click();
    await waitFor(async () => !(await text('[data-checkout-sheet]')), { what: 'the sheet closed again' });
  });

  test('a fork\'s pull request checks out without a remote for the fork, without hooks and without an upstream', async () => {
    const work = path.join(app.home.dir, 'work');
    git(work, 'checkout', '-qb', 'fork-work', 'main');
    fs.writeFileSync(path.join(work, 'fork.txt'), 'from a fork\n');
    git(work, 'add', 'fork.txt');
    git(work, 'commit', '-qm', 'A change from a fork');
    const forkHead = git(work, 'rev-parse', 'HEAD');
    git(work, 'push', '-q', bare, `${forkHead}:refs/pull/6/head`);
    gh.github.prs['o/r#6'] = pr7({ number: 6, title: 'A fork change', headSha: forkHead, headRef: 'fast-widget', sameRepo: false,
      reviewRequested: ['octocat'], updatedAt: '2026-03-03T10:00:00Z', files: 1, filePath: () => 'fork.txt' });
    // A hook of the clone would run code of the fork's choosing on a checkout: it must not run.
    const ran = path.join(app.home.dir, 'hook-ran');
    fs.writeFileSync(path.join(clone, '.git/hooks/post-checkout'), `#!/bin/sh\necho ran >> '${ran}'\n`, { mode: 0o755 });
    await click('[data-strip-tab="home"]', 'the list tab');
    await click('[data-pulls-mode="inbox"]', 'the review inbox');
    await pressRefresh(app.driver);
    await click(`[data-pr-row="${host}/o/r#6"]`, 'the #6 row in the inbox')
      .catch(async (e) => { throw new Error(`${e.message}: ${await text('[data-pulls-app]')}`); });
    await runPrAction(app.driver, 'checkout', 'Check out…');
    await waitFor(async () => (await js('return document.querySelector(\'input[aria-label="Branch name"]\')?.value')) === 'pr/6-fast-widget',
      { what: 'the name for a fork\'s branch' });
    assert.match(await text('[data-checkout-sheet]'), /From a fork: Git hooks are not run, and no upstream is set\./);
    shot('pulls-checkout-fork.png');
    await click('[data-checkout-run]', 'Check out');
    await waitFor(() => js(`return [...document.querySelectorAll('[data-toast]')].some((x) => x.textContent.includes('Checked out pr/6-fast-widget'))`),
      { what: 'the success toast' });
    assert.equal(git(clone, 'branch', '--show-current'), 'pr/6-fast-widget');
    assert.equal(git(clone, 'rev-parse', 'HEAD'), forkHead);
    assert.throws(() => git(clone, 'rev-parse', '--abbrev-ref', 'pr/6-fast-widget@{upstream}'), /no upstream/, 'no upstream');
    assert.deepEqual(git(clone, 'remote').split('\n'), ['origin'], 'no remote was added for the fork');
    assert.equal(fs.existsSync(ran), false, 'the hook did not run');
    fs.rmSync(path.join(clone, '.git/hooks/post-checkout'));
    git(clone, 'switch', '-q', 'review/5');
  });

  test('with the project\'s remote removed the sheet says the repository is not found, and checks nothing out', async () => {
    const url = git(clone, 'remote', 'get-url', 'origin');
    git(clone, 'remote', 'remove', 'origin');
    try {
      await clickTab(key(), 'the #5 tab');
      await runPrAction(app.driver, 'checkout', 'Check out…');
      // The preview fails in place of the form, in the back end's words; nothing can be run.
      assert.equal(await waitFor(() => text('[data-checkout-sheet] [role=alert]'), { what: 'the load failure' }),
        'the repository is not in an open project');
      assert.equal(await text('[data-checkout-sheet]'), 'the repository is not in an open project');
      assert.equal(await js('return document.querySelector("[data-checkout-run]").disabled'), true);
      shot('pulls-checkout-no-remote.png');
      const cancel = await app.driver.findElement({ xpath: '//*[@data-dialog-footer]//button[normalize-space(.)="Cancel"]' });
      await cancel.click();
      await waitFor(async () => !(await text('[data-checkout-sheet]')), { what: 'the sheet closed' });
      assert.equal(git(clone, 'branch', '--show-current'), 'review/5');
    } finally {
      git(clone, 'remote', 'add', 'origin', url);
      // The fake serves git from this process: the fetch must not hold it up.
      await promisify(execFile)('git', ['-C', clone, 'fetch', '-q', 'origin'],
        { env: { ...process.env, HOME: app.home.home, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' } });
    }
  });

  test('the form of a project closed meanwhile says why the branch cannot be read, in the back end\'s words', async () => {
    const here = await openCreateFormOn('notes/closing');
    await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().removeProject(dir).then(done, (e) => done(String(e)));`, here);
    await js('window.dispatchEvent(new Event("focus"))');
    const said = await waitFor(() => js('return document.querySelector("[data-create-read-error]")?.textContent ?? null'), { what: 'the read failure' })
      .catch(async (e) => { throw new Error(`${e.message}: ${await text('[data-pulls-app]')}`); });
    assert.equal(said, `project not open: ${here}`);
    assert.equal(await js('return document.querySelector("[data-create-run]").disabled'), true, 'nothing to create from');
    shot('pulls-create-read-error.png');
  });
});

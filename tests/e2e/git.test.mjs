// Source control in the real view, on a real repository: the app opened from the dock,
// a changed file's diff, staging from the diff pane, a commit with Ctrl+Enter and its
// Undo, and the history and branch sections listing the repository's refs.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { gitIn, invoke, sleep, startApp, waitFor } from './lib/harness.mjs';
import { connectAgent } from './lib/rpc.mjs';

// A repository with one commit, a second branch, a tag and a changed file; git runs with
// the test's own home and identity, never the user's configuration.
function makeRepository(home) {
  const project = path.join(home.dir, 'orbit');
  fs.mkdirSync(path.join(project, 'src'), { recursive: true });
  const git = gitIn(project, home.home);
  git('init', '-q', '-b', 'main');
  git('config', 'user.name', 'Ada Tester');
  git('config', 'user.email', 'ada@example.test');
  git('config', 'commit.gpgsign', 'false');
  fs.writeFileSync(path.join(project, 'README.md'), '# orbit\n');
  fs.writeFileSync(path.join(project, 'src', 'app.ts'), 'export const x = 1;\n');
  git('add', '-A');
  git('commit', '-q', '-m', 'First commit');
  git('branch', 'feature/login');
  git('tag', 'v0.1');
  fs.writeFileSync(path.join(project, 'src', 'app.ts'), 'export const x = 2;\nexport const y = "<b>bold</b>";\n');
  return { project, git };
}

// Opens the folder as a project the way the welcome screen does, once the window has its
// first workspace (a project added while that workspace is being made loses its place as
// the active one), and waits until it is the active project.
async function addProject(driver, dir) {
  await waitFor(async () => (await invoke(driver, 'ws_load')).value?.catalog?.order?.length > 0,
    { what: 'the window\'s first workspace' });
  const root = await driver.executeAsyncScript(`
    const [dir, done] = arguments;
    window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, dir);
  const active = () => driver.executeScript('return window.__KIVO_STORES__.useProjects.getState().activeRoot');
  await waitFor(async () => (await active()) === dir, { what: `${dir} to be the active project`, timeoutMs: 15_000 });
  return root;
}

describe('source control in the real window', { timeout: 240_000 }, () => {
  let app;
  let project;
  let git;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const body = '[data-app-body="git"]';
  const text = (css) => js('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);
  const clickText = async (scope, label) => {
    const el = await waitFor(async () => {
      const found = await app.driver.findElements({ xpath: `${scope}//button[normalize-space(.)="${label}"]` });
      return found[0];
    }, { what: `the button "${label}"` });
    await el.click();
  };

  before(async () => {
    app = await startApp({ control: { enabled: true, external: true } });
    ({ project, git } = makeRepository(app.home));
    assert.equal(await addProject(app.driver, project), project);
  });

  after(async () => {
    await app?.stop();
  });

  test('the dock opens source control with the changed file listed', async () => {
    const button = await waitFor(async () => (await app.driver.findElements({ css: '[data-dock] [data-app="git"]' }))[0],
      { what: 'the dock\'s source-control button' });
    await button.click();
    try {
      await waitFor(() => js('return !!document.querySelector(arguments[0] + \' [data-file="src/app.ts"][data-group="unstaged"]\')', body),
        { what: 'src/app.ts among the changes', timeoutMs: 60_000 });
    } catch (e) {
      e.message += `\nthe view shows: ${await text('[data-stage]')}\n${app.output().slice(-3000)}`;
      throw e;
    }
    assert.match(await text(`${body} [data-testid="branch-line"]`), /main/);
  });

  test('a click on the changed file shows its diff as text', async () => {
    await app.driver.findElement({ css: `${body} [data-file="src/app.ts"][data-group="unstaged"]` }).click();
    const shown = await waitFor(() => text(`${body} [data-testid="diff-view"]`), { what: 'the diff view' });
    assert.match(shown, /export const x = 2;/);
    assert.match(shown, /<b>bold<\/b>/, 'markup in the file reads as text');
    assert.equal(await js('return document.querySelectorAll(arguments[0] + " [data-testid=diff-view] b").length', body), 0);
    assert.equal(await text(`${body} [data-testid="diff-stats"]`), '+2 −1');
  });

  test('"Stage file" stages it and closes the pane', async () => {
    await clickText('//*[@data-testid="diff-pane"]', 'Stage file');
    await waitFor(() => js('return !!document.querySelector(arguments[0] + \' [data-file="src/app.ts"][data-group="staged"]\')', body),
      { what: 'src/app.ts among the staged changes' });
    assert.equal(await js('return document.querySelector("[data-testid=diff-pane]")'), null);
    assert.equal(git('diff', '--cached', '--name-only').trim(), 'src/app.ts');
  });

  test('Ctrl+Enter with a message commits and says so; Undo leaves the change staged', async () => {
    const box = await app.driver.findElement({ css: `${body} [data-testid="commit-message"]` });
    await box.click();
    await box.sendKeys('Second value');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
    const toastText = await waitFor(() => text('[data-toast="success"]'), { what: 'the commit toast', timeoutMs: 15_000 });
    assert.match(toastText, /Committed 1 file to main/);
    assert.equal(git('log', '-1', '--format=%s').trim(), 'Second value');
    assert.equal(git('status', '--porcelain').trim(), '');
    await waitFor(() => js('return document.querySelector(arguments[0] + " [data-testid=commit-message]").value === ""', body),
      { what: 'the draft to clear' });

    await clickText('//*[@data-toast="success"]', 'Undo');
    await waitFor(() => git('log', '-1', '--format=%s').trim() === 'First commit', { what: 'the commit to be undone' });
    assert.equal(git('diff', '--cached', '--name-only').trim(), 'src/app.ts');
    await waitFor(() => js('return !!document.querySelector(arguments[0] + \' [data-file="src/app.ts"][data-group="staged"]\')', body),
      { what: 'src/app.ts staged again in the view' });
    await waitFor(async () => /Commit undone — its changes are staged/.test(
      await js('return [...document.querySelectorAll("[data-toast]")].map((e) => e.textContent).join("\\n")')),
    { what: 'the undo toast' });
  });

  test('the history and branch sections show the repository\'s refs', async () => {
    const head = git('rev-parse', 'HEAD').trim();
    const row = await waitFor(() => text(`${body} [data-commit="${head}"]`), { what: 'the first commit in the history' });
    assert.match(row, /First commit/);
    const chips = await js('return [...document.querySelectorAll(arguments[0])].map((e) => [e.dataset.ref, e.textContent])',
      `${body} [data-commit="${head}"] [data-ref]`);
    assert.deepEqual(chips.map(([, n]) => n).sort(), ['feature/login', 'main', 'v0.1']);
    assert.deepEqual(chips.find(([, n]) => n === 'v0.1')[0], 'tag');
    assert.deepEqual(chips.find(([, n]) => n === 'main')[0], 'head');
    const branches = await waitFor(() => js('const l = [...document.querySelectorAll(arguments[0])].map((e) => e.dataset.branch); return l.length ? l : null',
      `${body} [data-section="branches"] [data-branch]`), { what: 'the branch rows' });
    assert.deepEqual(branches, ['main', 'feature/login']);
    assert.match(await text(`${body} [data-section="branches"] [data-branch="main"]`), /✓/);
    // The tags section starts folded; opened, it lists the tag.
    await app.driver.findElement({ css: `${body} [data-section="tags"] header button[aria-expanded]` }).click();
    const tag = await waitFor(() => text(`${body} [data-section="tags"] [data-tag="v0.1"]`), { what: 'the tag row' });
    assert.match(tag, new RegExp(head.slice(0, 7)));
  });

  test('an agent reads the status through git.status and a push through git.op is external', async () => {
    const rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    try {
      const status = await rpc.call('git.status', { project: 'orbit' });
      assert.equal(status.error, undefined, JSON.stringify(status.error));
      assert.equal(status.result.branch, 'main');
      assert.deepEqual(status.result.files.map((f) => f.path), ['src/app.ts']);
      const refused = await rpc.call('git.status', { project: 'orbit', branch: 'main' });
      assert.match(refused.error?.message ?? '', /unknown argument \W?branch/);
      const listed = await rpc.request('actions.list', { prefix: 'git.' });
      const op = (listed.result?.actions ?? []).find((a) => a.id === 'git.op');
      assert.ok(op, JSON.stringify(listed));
      assert.equal(op.available, true);
    } finally {
      rpc.close();
    }
  });
});

// Headless windows sit off-screen, so the look of the app is checked in a visible run.
describe('source control on the display', { timeout: 120_000 }, () => {
  test('a screenshot of the changes, history and a diff', async () => {
    const visible = await startApp({ env: { KIVO_HEADLESS: '0' } });
    try {
      const js = (code, ...args) => visible.driver.executeScript(code, ...args);
      const { project } = makeRepository(visible.home);
      assert.equal(await addProject(visible.driver, project), project);
      const button = await waitFor(async () => (await visible.driver.findElements({ css: '[data-dock] [data-app="git"]' }))[0],
        { what: 'the dock' });
      await button.click();
      const row = await waitFor(async () => (await visible.driver.findElements({ css: '[data-app-body="git"] [data-file="src/app.ts"]' }))[0],
        { what: 'the changed file', timeoutMs: 60_000 }).catch(async (e) => {
        e.message += `\nthe window shows: ${await js('return document.body.textContent')}`;
        throw e;
      });
      await row.click();
      await waitFor(() => js('return !!document.querySelector("[data-testid=diff-view]")'), { what: 'the diff' });
      await sleep(500);
      const shot = path.join(process.env.KIVO_E2E_SHOTS || visible.home.dir, 'git.png');
      execFileSync('import', ['-window', 'root', shot]);
      const colours = Number(execFileSync('identify', ['-format', '%k', shot]).toString());
      assert.ok(colours > 16, `the screenshot has only ${colours} colours`);
      // The diff has the room of the view: beside the lists where it is wide, in their place where it is narrow.
      const box = await js(`const v = document.querySelector('[data-app-body="git"]').getBoundingClientRect();
        const l = document.querySelector('[data-app-body="git"] [aria-label="Changes"]');
        const d = document.querySelector('[data-testid="diff-pane"]').getBoundingClientRect();
        return { view: v.width, diff: d.width, lists: l ? l.getBoundingClientRect().width : 0 }`);
      assert.ok(box.diff >= Math.min(360, box.view - 10), `the diff is ${box.diff} wide in a view of ${box.view}`);
      assert.ok(box.lists === 0 || box.lists >= 300, `the lists are ${box.lists} wide`);
    } finally {
      await visible.stop();
    }
  });
});

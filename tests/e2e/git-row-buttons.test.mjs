// Source control's rows in the real window: the actions each kind of row shows under the
// pointer, its tooltip, and the entries its menu greys out.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { gitIn, invoke, startApp, viewShot, waitFor } from './lib/harness.mjs';

// A repository with two branches, a tag, a remote holding main, a stash and a change of each
// kind; git runs with the test's own home and identity.
function makeRepository(home) {
  const project = path.join(home.dir, 'rows');
  const bare = path.join(home.dir, 'origin.git');
  fs.mkdirSync(project, { recursive: true });
  const git = gitIn(project, home.home);
  git('init', '-q', '-b', 'main');
  git('config', 'user.name', 'Ada Tester');
  git('config', 'user.email', 'ada@example.test');
  git('config', 'commit.gpgsign', 'false');
  fs.writeFileSync(path.join(project, 'README.md'), '# rows\n');
  fs.writeFileSync(path.join(project, 'app.ts'), 'export const x = 1;\n');
  git('add', '-A');
  git('commit', '-q', '-m', 'First commit');
  git('branch', 'feature/login');
  git('tag', 'v0.1');
  gitIn(home.dir, home.home)('init', '-q', '--bare', bare);
  git('remote', 'add', 'origin', bare);
  git('push', '-q', '-u', 'origin', 'main');
  fs.writeFileSync(path.join(project, 'README.md'), '# rows, kept aside\n');
  git('stash', 'push', '-q', '-m', 'wip notes');
  fs.writeFileSync(path.join(project, 'README.md'), '# rows, staged\n');
  git('add', 'README.md');
  fs.writeFileSync(path.join(project, 'app.ts'), 'export const x = 2;\n');
  fs.writeFileSync(path.join(project, 'notes.txt'), 'new\n');
  return project;
}

async function addProject(driver, dir) {
  await waitFor(async () => (await invoke(driver, 'ws_load')).value?.catalog?.order?.length > 0,
    { what: 'the window\'s first workspace' });
  await driver.executeAsyncScript(`
    const [dir, done] = arguments;
    window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, dir);
  await waitFor(async () => (await driver.executeScript('return window.__KIVO_STORES__.useProjects.getState().activeRoot')) === dir,
    { what: `${dir} to be the active project`, timeoutMs: 15_000 });
}

describe('source-control rows in the real window', { timeout: 240_000 }, () => {
  let app;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const body = '[data-app-body="git"]';
  const buttons = (css) => js(`const row = document.querySelector(arguments[0]);
    return row ? [...row.querySelectorAll('button')].map((b) => [b.textContent, b.getAttribute('aria-label'), b.disabled]) : null`, css);
  const menuOf = async (css) => {
    await app.driver.actions().contextClick(await app.driver.findElement({ css: `${body} ${css}` })).perform();
    return waitFor(() => js(`const l = [...document.querySelectorAll('[role=menu] [role=menuitem]')].map((e) => [e.textContent.trim(), e.disabled]);
      return l.length ? l : null`), { what: `the menu of ${css}` });
  };
  const closeMenu = async () => {
    await js('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))');
    await waitFor(() => js('return !document.querySelector("[role=menu]")'), { what: 'the menu to close' });
  };

  before(async () => {
    app = await startApp();
    await addProject(app.driver, makeRepository(app.home));
    const dock = await waitFor(async () => (await app.driver.findElements({ css: '[data-dock] [data-app="git"]' }))[0],
      { what: 'the dock\'s source-control button' });
    await dock.click();
    await waitFor(() => js('return !!document.querySelector(arguments[0])', `${body} [data-file="notes.txt"][data-group="untracked"]`),
      { what: 'the changes listed', timeoutMs: 60_000 });
    // Every section open, and the remote's group of branches too.
    for (const id of ['commits', 'branches', 'remotes', 'stashes', 'tags']) {
      const header = `${body} [data-section="${id}"] header button[aria-expanded]`;
      const toggle = await waitFor(async () => (await app.driver.findElements({ css: header }))[0], { what: `the ${id} header` });
      if ((await toggle.getAttribute('aria-expanded')) === 'false') await toggle.click();
    }
    const group = await waitFor(async () => (await app.driver.findElements({ css: `${body} [data-remote-group="origin"] button` }))[0],
      { what: 'the origin group of branches' });
    if ((await group.getAttribute('aria-expanded')) === 'false') await group.click();
  });

  after(async () => {
    await app?.stop();
  });

  const words = (...labels) => labels.map((l) => [l, l, false]);
  const more = ['⋯', 'More actions', false];
  const rows = [
    // A branch's and a commit's actions wear short faces, so the row's middle stays its name.
    ['the current branch', '[data-section="branches"] [data-branch="main"]', [['Commits', 'Show commits', false], more]],
    ['another branch', '[data-section="branches"] [data-branch="feature/login"]', [['Checkout', 'Checkout', false], ['Commits', 'Show commits', false], more]],
    ['a remote branch', '[data-section="branches"] [data-branch="origin/main"]', [['Checkout', 'Checkout (track)', false], ['Commits', 'Show commits', false], more]],
    ['a remote', '[data-remote="origin"] > div', [...words('Fetch', 'Edit URL'), more]],
    ['a stash', '[data-stash="0"] > div', words('Apply', 'Pop', 'Drop')],
    ['a tag', '[data-tag="v0.1"]', [...words('Push tag', 'Delete tag'), more]],
    ['a commit', '[data-commit] > div', [['Copy', 'Copy SHA', false], ['', 'Create branch here', false], more]],
    ['a staged file', '[data-file="README.md"][data-group="staged"]', [...words('Open file'), ['−', 'Unstage', false]]],
    ['a changed file', '[data-file="app.ts"][data-group="unstaged"]', [...words('Open file', 'Discard changes'), ['+', 'Stage', false]]],
    ['an untracked file', '[data-file="notes.txt"][data-group="untracked"]', [...words('Open file', 'Delete file'), ['+', 'Stage', false]]],
  ];
  for (const [kind, css, want] of rows) {
    test(`${kind} shows ${want.map(([, l]) => l).join(', ')} under the pointer, each named by its tooltip`, async () => {
      const got = await waitFor(() => buttons(`${body} ${css}`), { what: `the row of ${kind}` });
      assert.deepEqual(got, want);
      assert.deepEqual(await js('return [...document.querySelectorAll(arguments[0] + " button")].map((b) => b.title)', `${body} ${css}`), want.map(([, l]) => l));
    });
  }

  test('branch, stash and tag rows name themselves, their subject or message and the full date in their tooltips', async () => {
    const tip = (css) => waitFor(() => js('const e = document.querySelector(arguments[0]); return e && e.title', `${body} ${css}`), { what: `the tooltip of ${css}` });
    const sha = gitIn(path.join(app.home.dir, 'rows'), app.home.home)('rev-parse', '--short=7', 'v0.1').trim();
    const cases = [
      ['[data-section="branches"] [data-branch="main"]', ['main → origin/main', 'First commit']],
      ['[data-section="branches"] [data-branch="feature/login"]', ['feature/login', 'First commit']],
      ['[data-stash="0"] > div', ['stash@{0} on main', 'wip notes']],
      ['[data-tag="v0.1"]', [`v0.1 → ${sha}`, 'First commit']],
    ];
    for (const [css, lines] of cases) {
      const got = (await tip(css)).split('\n');
      assert.deepEqual(got.slice(0, 2), lines, css);
      // The third line is the full date in the local format, not the short relative one.
      assert.equal(got.length, 3, css);
      assert.match(got[2], /\d{4}|\d{1,2}[/.]\d{1,2}/, css);
    }
  });

  test('a branch menu greys out what cannot apply, and a branch from a branch starts with its name', async () => {
    const current = await menuOf('[data-section="branches"] [data-branch="main"]');
    assert.deepEqual(current.filter(([, off]) => off).map(([l]) => l), ['Delete…']);
    await closeMenu();
    const other = await menuOf('[data-section="branches"] [data-branch="feature/login"]');
    assert.deepEqual(other.filter(([, off]) => off).map(([l]) => l), ['Force push (with lease)…']);
    await app.driver.findElement({ xpath: '//*[@role="menu"]//*[@role="menuitem"][normalize-space()="Create branch from here…"]' }).click();
    const field = await waitFor(async () => (await app.driver.findElements({ css: '[role=dialog] input,[role=alertdialog] input' }))[0], { what: 'the branch prompt' });
    assert.equal(await field.getAttribute('value'), 'feature/login');
    assert.match(await js('return document.querySelector("[role=dialog],[role=alertdialog]").textContent'), /Create branch from feature\/login/);
    await app.driver.findElement({ xpath: '//*[@role="dialog" or @role="alertdialog"]//button[normalize-space()="Cancel"]' }).click();
    await waitFor(() => js('return !document.querySelector("[role=dialog],[role=alertdialog]")'), { what: 'the prompt to close' });
  });

  test('under the pointer a branch row shows its actions, and Show commits opens that branch\'s history', async () => {
    const css = `${body} [data-section="branches"] [data-branch="feature/login"]`;
    const opacity = () => js('return getComputedStyle(document.querySelector(arguments[0])).opacity', `${css} [aria-label="Show commits"]`);
    await js('document.querySelector(arguments[0]).scrollIntoView({ block: "center" })', css);
    await app.driver.actions().move({ origin: await app.driver.findElement({ css: `${body} [data-section="changes"] header` }) }).perform();
    await waitFor(async () => (await opacity()) === '0', { what: 'the actions hidden away from the row' });
    await app.driver.actions().move({ origin: await app.driver.findElement({ css }) }).perform();
    await waitFor(async () => (await opacity()) === '1', { what: 'the actions shown under the pointer' });
    await viewShot(app, 'git-row-buttons-branch.png');
    await app.driver.findElement({ css: `${css} [aria-label="Show commits"]` }).click();
    await waitFor(async () => /Commits · feature\/login/.test(await js('return document.querySelector(arguments[0]).textContent', `${body} [data-section="commits"] header`)),
      { what: 'the history of feature/login' });
    await app.driver.findElement({ xpath: '//*[@data-section="commits"]//header//button[normalize-space()="Back to current branch"]' }).click();
    await waitFor(async () => !/·/.test(await js('return document.querySelector(arguments[0]).textContent', `${body} [data-section="commits"] header`)),
      { what: 'the history of the current branch again' });
  });

  test('a commit row copies its id from its own button; pictures of the commit and tag rows under the pointer', async () => {
    const row = `${body} [data-commit] > div`;
    await js('document.querySelector(arguments[0]).scrollIntoView({ block: "center" })', row);
    await app.driver.actions().move({ origin: await app.driver.findElement({ css: row }) }).perform();
    await viewShot(app, 'git-row-buttons-commit.png');
    await app.driver.findElement({ css: `${row} [aria-label="Copy SHA"]` }).click();
    await waitFor(() => js('return [...document.querySelectorAll("[data-toast]")].some((t) => t.textContent.includes("SHA copied"))'), { what: 'the copied notice' });
    assert.equal(await js('return document.querySelectorAll("[data-commit-details]").length'), 0);
    const tag = `${body} [data-tag="v0.1"]`;
    await js('document.querySelector(arguments[0]).scrollIntoView({ block: "center" })', tag);
    await app.driver.actions().move({ origin: await app.driver.findElement({ css: tag }) }).perform();
    await viewShot(app, 'git-row-buttons-tag.png');
    const menu = await menuOf('[data-tag="v0.1"]');
    assert.ok(menu.some(([l]) => l === 'Create branch from tag…'), menu.join(', '));
    await closeMenu();
  });
});

// Source control's rows in the real window: each kind of row carries only its own buttons,
// named in their own words, and the rest of what it offers is its context menu.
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
  git('push', '-q', 'origin', 'main');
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
    return row ? [...row.querySelectorAll('button')].map((b) => [b.textContent, b.getAttribute('aria-label')]) : null`, css);

  before(async () => {
    app = await startApp();
    await addProject(app.driver, makeRepository(app.home));
    const dock = await waitFor(async () => (await app.driver.findElements({ css: '[data-dock] [data-app="git"]' }))[0],
      { what: 'the dock\'s source-control button' });
    await dock.click();
    await waitFor(() => js('return !!document.querySelector(arguments[0])', `${body} [data-file="notes.txt"][data-group="untracked"]`),
      { what: 'the changes listed', timeoutMs: 60_000 });
    // Every section open, and the remote's group of branches too.
    for (const id of ['branches', 'remotes', 'stashes', 'tags']) {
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

  const words = (...labels) => labels.map((l) => [l, l]);
  const rows = [
    ['the current branch', '[data-section="branches"] [data-branch="main"]', []],
    ['another branch', '[data-section="branches"] [data-branch="feature/login"]', []],
    ['a remote branch', '[data-section="branches"] [data-branch="origin/main"]', []],
    ['a remote', '[data-remote="origin"] > div', [...words('Fetch', 'Edit URL'), ['⋯', 'More actions']]],
    ['a stash', '[data-stash="0"] > div', words('Apply', 'Pop', 'Drop')],
    ['a tag', '[data-tag="v0.1"]', words('Push tag')],
    ['a commit', '[data-commit] > div', []],
    ['a staged file', '[data-file="README.md"][data-group="staged"]', [...words('Open file'), ['−', 'Unstage']]],
    ['a changed file', '[data-file="app.ts"][data-group="unstaged"]', [...words('Open file', 'Discard changes'), ['+', 'Stage']]],
    ['an untracked file', '[data-file="notes.txt"][data-group="untracked"]', [...words('Open file', 'Delete file'), ['+', 'Stage']]],
  ];
  for (const [kind, css, want] of rows) {
    test(`${kind} carries ${want.length ? want.map(([, l]) => l).join(', ') : 'no button'}`, async () => {
      const got = await waitFor(() => buttons(`${body} ${css}`), { what: `the row of ${kind}` });
      assert.deepEqual(got, want);
    });
  }

  test('a branch and a tag open their menus on a right click; a branch row has no tooltip', async () => {
    for (const [css, entry] of [['[data-section="branches"] [data-branch="feature/login"]', 'Show commits'], ['[data-tag="v0.1"]', 'Create branch from tag…']]) {
      const row = await app.driver.findElement({ css: `${body} ${css}` });
      await app.driver.actions().contextClick(row).perform();
      const items = await waitFor(() => js(`const l = [...document.querySelectorAll('[role=menu] [role=menuitem]')].map((e) => e.textContent.trim());
        return l.length ? l : null`), { what: `the menu of ${css}` });
      assert.ok(items.includes(entry), items.join(', '));
      await js('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))');
      await waitFor(() => js('return !document.querySelector("[role=menu]")'), { what: 'the menu to close' });
    }
    assert.equal(await js('return document.querySelector(arguments[0]).title', `${body} [data-section="branches"] [data-branch="feature/login"]`), '');
    // A picture of the branch and tag sections with the pointer over the tag row.
    await js('document.querySelector(arguments[0]).scrollIntoView({ block: "center" })', `${body} [data-section="branches"]`);
    await app.driver.actions().move({ origin: await app.driver.findElement({ css: `${body} [data-tag="v0.1"]` }) }).perform();
    await viewShot(app, 'git-row-buttons.png');
  });
});

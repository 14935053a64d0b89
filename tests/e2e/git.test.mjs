// Source control in the real view, on a real repository: the app opened from the dock,
// a changed file's diff, staging from the diff pane, a commit with Ctrl+Enter and its
// Undo, and the history and branch sections listing the repository's refs.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { gitIn, invoke, invokeOk, startApp, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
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

  test('Escape closes the diff and leaves the side panel open; "Open file" hands the file to the editor', async () => {
    const stage = () => js('const s = window.__KIVO_STORES__.useStage.getState(); return { panel: s.panel, views: Object.keys(s.views).length }');
    const before = await stage();
    assert.ok(before.panel, 'the dock shows source control in the side panel');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js('return !document.querySelector("[data-testid=diff-pane]")'), { what: 'the diff to close' });
    assert.deepEqual(await stage(), before, 'the panel stays open');
    assert.ok(await js('return !!document.querySelector(arguments[0] + \' [data-file="src/app.ts"]\')', body), 'the lists are back');

    // The row's "Open file", and the diff header's "Open file in editor": the editor command,
    // which a headless run notes and skips; no view of the app's own opens for it.
    const editorNotes = () => app.output().split('\n').filter((l) => l === 'kivo headless: not doing opening a file in an editor').length;
    const notes = editorNotes();
    const row = await app.driver.findElement({ css: `${body} [data-file="src/app.ts"][data-group="unstaged"]` });
    await app.driver.actions().move({ origin: row }).perform();
    await app.driver.findElement({ css: `${body} [data-file="src/app.ts"][data-group="unstaged"] button[aria-label="Open file"]` }).click();
    await waitFor(() => editorNotes() === notes + 1, { what: 'the editor command from the row' });
    await row.click();
    await waitFor(() => js('return !!document.querySelector("[data-testid=diff-view]")'), { what: 'the diff again' });
    await clickText('//*[@data-testid="diff-pane"]', 'Open file in editor');
    await waitFor(() => editorNotes() === notes + 2, { what: 'the editor command from the diff header' });
    assert.equal(await js('return window.__KIVO_STORES__.useUi.getState().focus'), null);
    assert.deepEqual(await stage(), before);
    assert.ok(await js('return !!document.querySelector("[data-testid=diff-pane]")'), 'the diff stays open');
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

  // Menus and prompts as a user meets them: a right click opens the row's menu, an item
  // opens the window's dialog, typed names are checked there and the answer reaches git.
  // The view may still be laying out after a refresh when the click lands, so the page notes
  // which element the right click reached; a click that reached another row closes its menu
  // and is made again.
  const openMenu = async (css) => {
    for (let attempt = 0; ; attempt++) {
      const row = await waitFor(async () => (await app.driver.findElements({ css }))[0], { what: css });
      await js(`window.__menuHit = null;
        document.addEventListener('contextmenu', (e) => { window.__menuHit = !!(e.target instanceof Element && e.target.closest(arguments[0])); }, { capture: true, once: true });`, css);
      await app.driver.actions().contextClick(row).perform();
      const items = await waitFor(() => js('const m = document.querySelector("[role=menu][data-overlay]"); return m && [...m.querySelectorAll("[role^=menuitem]")].map((e) => e.textContent)'),
        { what: `the menu of ${css}` });
      if (await js('return window.__menuHit') !== false || attempt >= 2) return items;
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor(() => js('return !document.querySelector("[role=menu][data-overlay]")'), { what: 'the wrong menu to close' });
    }
  };
  const pickItem = async (label) => {
    const item = await waitFor(async () => (await app.driver.findElements({ xpath: `//*[@role="menu"]//*[starts-with(@role,"menuitem")][normalize-space(.)="${label}"]` }))[0],
      { what: `the menu item "${label}"` });
    await item.click();
  };
  const dialogTitle = () => js('const d = document.querySelector("[role=dialog],[role=alertdialog]"); return d ? (d.querySelector("h2")?.textContent ?? "") : null');
  const answerPrompt = async (title, value, confirm) => {
    await waitFor(async () => ((await dialogTitle()) ?? '').includes(title), { what: `the prompt "${title}"` });
    const input = await app.driver.findElement({ css: '[role=dialog] input,[role=alertdialog] input' });
    // Typed the way a user does, over the selected old text, so the page sees every change.
    await js('arguments[0].focus(); arguments[0].select()', input);
    await input.sendKeys(value || Key.BACK_SPACE);
    await clickText('//*[@role="dialog" or @role="alertdialog"]', confirm);
  };
  const answerConfirm = async (title, message, confirm) => {
    await waitFor(async () => ((await dialogTitle()) ?? '').includes(title), { what: `the question "${title}"` });
    assert.match(await text('[role=dialog],[role=alertdialog]'), new RegExp(message.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
    await clickText('//*[@role="dialog" or @role="alertdialog"]', confirm);
  };
  const toasts = () => js('return [...document.querySelectorAll("[data-toast]")].map((e) => e.textContent).join("\\n")');

  test('a commit opens its details with its files; its menu creates an annotated tag through two prompts', async () => {
    const head = git('rev-parse', 'HEAD').trim();
    await app.driver.findElement({ css: `${body} [data-commit="${head}"] [aria-expanded]` }).click();
    const details = await waitFor(() => js('const d = document.querySelector(arguments[0]); return d && d.querySelector("[data-change-file]") ? d.textContent : null',
      `${body} [data-commit-details="${head}"]`), { what: 'the commit details' });
    assert.match(details, /<ada@example\.test>/);
    assert.match(details, new RegExp(head.slice(0, 12)));
    const files = await js('return [...document.querySelectorAll(arguments[0])].map((e) => e.dataset.changeFile)', `${body} [data-commit-details="${head}"] [data-change-file]`);
    assert.deepEqual(files, ['README.md', 'src/app.ts']);

    const items = await openMenu(`${body} [data-commit="${head}"] [aria-expanded]`);
    assert.deepEqual(items, ['Copy SHA', 'Copy message', 'Checkout (detached)', 'Create branch here…', 'Create tag here…', 'Cherry-pick', 'Revert',
      'Reset current branch here (soft)', 'Reset current branch here (hard)']);
    await pickItem('Create tag here…');
    // A name git would refuse is refused in the prompt, with its reason.
    await answerPrompt(`Create tag at ${head.slice(0, 7)}`, 'bad..name', 'Next');
    await waitFor(async () => /Invalid characters/.test(await text('[role=dialog],[role=alertdialog]')), { what: 'the refusal of the name' });
    await answerPrompt(`Create tag at ${head.slice(0, 7)}`, 'v0.2', 'Next');
    // Lower case only: WebKitWebDriver's typing into the dialog's field loses the shift key.
    await answerPrompt('Tag v0.2', 'first release', 'Create tag');
    await waitFor(async () => /Tag v0\.2 created/.test(await toasts()), { what: 'the tag toast' });
    assert.equal(git('cat-file', '-t', 'v0.2').trim(), 'tag');
    assert.equal(git('tag', '-l', '--format=%(contents:subject)', 'v0.2').trim(), 'first release');
  });

  test('a branch made from a branch menu; deleting it unmerged asks to force', async () => {
    const items = await openMenu(`${body} [data-section="branches"] [data-branch="feature/login"]`);
    assert.ok(items.includes('Merge into main') && items.includes('Rebase main onto this') && items.includes('Publish branch'), items.join(', '));
    await pickItem('Create branch from here…');
    await answerPrompt('Create branch from feature/login', 'topic', 'Create & checkout');
    await waitFor(() => git('branch', '--show-current').trim() === 'topic', { what: 'topic to be checked out' });
    await waitFor(async () => /✓/.test(await text(`${body} [data-section="branches"] [data-branch="topic"]`) ?? ''), { what: 'topic marked current' });

    // Back to main with a double click; topic then gets a commit main lacks.
    const main = await app.driver.findElement({ css: `${body} [data-section="branches"] [data-branch="main"]` });
    await app.driver.actions().doubleClick(main).perform();
    await waitFor(() => git('branch', '--show-current').trim() === 'main', { what: 'main to be checked out' });
    await waitFor(async () => /✓/.test(await text(`${body} [data-section="branches"] [data-branch="main"]`) ?? ''), { what: 'main marked current' });
    const work = git('commit-tree', 'HEAD^{tree}', '-p', 'HEAD', '-m', 'Topic work').trim();
    git('update-ref', 'refs/heads/topic', work);

    await openMenu(`${body} [data-section="branches"] [data-branch="topic"]`);
    await pickItem('Delete…');
    await answerConfirm('Delete branch?', 'Delete local branch "topic"?', 'Delete');
    await answerConfirm('Branch not fully merged', '"topic" has commits that are not merged. Force delete it? They may be lost.', 'Force delete');
    await waitFor(() => !git('branch', '--list', 'topic').trim(), { what: 'topic to be deleted' });
    await waitFor(async () => /Deleted topic/.test(await toasts()), { what: 'the deletion toast' });
    assert.doesNotMatch(await toasts(), /not fully merged/, 'the refusal is a question, not an error toast');
  });

  test('a remote is added by two prompts and fetched; its branches group under its name', async () => {
    // A lower-case path, for the typing reason above; removed with the test.
    const bare = `/tmp/kivo-e2e-remote-${process.pid}-${Date.now()}.git`;
    after(() => fs.rmSync(bare, { recursive: true, force: true }));
    gitIn(path.dirname(bare), app.home.home)('init', '-q', '--bare', bare);
    git('push', '-q', bare, 'main:main', 'main:shared');
    await app.driver.findElement({ css: `${body} [data-section="remotes"] header button[aria-expanded]` }).click();
    await waitFor(async () => /No remotes\./.test(await text(`${body} [data-section="remotes"]`) ?? ''), { what: 'the empty remotes' });
    await clickText(`//*[@data-section="remotes"]`, 'Add remote…');
    await answerPrompt('Add remote', '', 'Next');
    await waitFor(async () => /Name is required/.test(await text('[role=dialog],[role=alertdialog]')), { what: 'the refusal of a blank name' });
    await answerPrompt('Add remote', 'origin', 'Next');
    await answerPrompt('URL of origin', bare, 'Add remote');
    await waitFor(async () => /Remote origin added/.test(await toasts()), { what: 'the remote toast' });
    assert.equal(git('remote', 'get-url', 'origin').trim(), bare);
    await waitFor(() => git('branch', '-r').includes('origin/shared'), { what: 'the fetch of the new remote' });
    const group = await waitFor(async () => (await app.driver.findElements({ css: `${body} [data-section="branches"] [data-remote-group="origin"] button` }))[0],
      { what: 'the origin group' });
    assert.equal(await group.getAttribute('aria-expanded'), 'false');
    await group.click();
    const remoteRows = await waitFor(() => js('const l = [...document.querySelectorAll(arguments[0])].map((e) => e.dataset.branch); return l.length ? l : null',
      `${body} [data-section="branches"] [data-remote-branch]`), { what: 'the remote branch rows' });
    assert.deepEqual(remoteRows.sort(), ['origin/main', 'origin/shared']);

    // The remote's menu renames it; the prompt refuses a name that would be an option.
    await openMenu(`${body} [data-remote="origin"] [aria-expanded]`);
    await pickItem('Rename…');
    await answerPrompt('Rename remote origin', '-x', 'Rename');
    await waitFor(async () => /Use letters, digits/.test(await text('[role=dialog],[role=alertdialog]')), { what: 'the refusal of "-x"' });
    await answerPrompt('Rename remote origin', 'upstream', 'Rename');
    await waitFor(() => git('remote').trim() === 'upstream', { what: 'the rename' });
  });

  test('a remote branch checked out makes a local branch that tracks it; the next checkout reuses that branch', async () => {
    const remoteRow = `${body} [data-section="branches"] [data-branch="upstream/shared"]`;
    const group = `${body} [data-section="branches"] [data-remote-group="upstream"] button`;
    await waitFor(async () => {
      if (await js('return !!document.querySelector(arguments[0])', remoteRow)) return true;
      const toggle = (await app.driver.findElements({ css: group }))[0];
      if (toggle && (await toggle.getAttribute('aria-expanded')) === 'false') await toggle.click();
      return false;
    }, { what: 'the row of upstream/shared' });
    const checkOut = async (css, branch) => {
      await app.driver.actions().doubleClick(await app.driver.findElement({ css })).perform();
      await waitFor(() => git('branch', '--show-current').trim() === branch, { what: `${branch} to be checked out` });
      await waitFor(async () => /✓/.test(await text(`${body} [data-section="branches"] [data-branch="${branch}"]`) ?? ''), { what: `${branch} marked current` });
    };
    await checkOut(remoteRow, 'shared');
    assert.equal(git('config', 'branch.shared.remote').trim(), 'upstream');
    assert.equal(git('config', 'branch.shared.merge').trim(), 'refs/heads/shared');
    await checkOut(`${body} [data-section="branches"] [data-branch="main"]`, 'main');
    await checkOut(remoteRow, 'shared');
    assert.doesNotMatch(await toasts(), /already exists/, 'the second checkout switched to the branch it made');
    await checkOut(`${body} [data-section="branches"] [data-branch="main"]`, 'main');
    git('branch', '-q', '-D', 'shared');
  });

  test('a tag pushed from its row reaches the remote, and its menu deletes it there again', async () => {
    // A remote named origin besides upstream: tags go to origin although it is listed second.
    const bare = `/tmp/kivo-e2e-tags-${process.pid}-${Date.now()}.git`;
    gitIn(path.dirname(bare), app.home.home)('init', '-q', '--bare', bare);
    git('remote', 'add', 'origin', bare);
    const remoteTags = () => gitIn(path.dirname(bare), app.home.home)('--git-dir', bare, 'tag', '--list').trim();
    const section = `${body} [data-section="tags"]`;
    if ((await app.driver.findElement({ css: `${section} header button[aria-expanded]` }).getAttribute('aria-expanded')) === 'false')
      await app.driver.findElement({ css: `${section} header button[aria-expanded]` }).click();
    // The remote was added outside the app: the view's Refresh reads the listings again.
    await app.driver.findElement({ css: '[data-git-view-header] button[aria-label="Refresh"]' }).click();
    await waitFor(() => js('return !!document.querySelector(arguments[0])', `${body} [data-remote="origin"]`), { what: 'the origin remote in the view' });
    const row = await waitFor(async () => (await app.driver.findElements({ css: `${section} [data-tag="v0.1"]` }))[0], { what: 'the tag row' });
    assert.equal(remoteTags(), '');
    await app.driver.actions().move({ origin: row }).perform();
    await app.driver.findElement({ css: `${section} [data-tag="v0.1"] button[aria-label="Push tag"]` }).click();
    await waitFor(() => remoteTags() === 'v0.1', { what: 'the tag on the remote' });
    await waitFor(async () => /Pushed v0\.1 to origin/.test(await toasts()), { what: 'the push toast' });

    const items = await openMenu(`${section} [data-tag="v0.1"]`);
    assert.ok(['upstream', 'origin'].every((r) => items.includes(`Push to ${r}`) && items.includes(`Delete from ${r}…`)), items.join(', '));
    await pickItem('Delete from origin…');
    await answerConfirm('Delete remote tag?', 'Delete tag "v0.1" on remote "origin"? This affects everyone using the remote.', 'Delete remote tag');
    await waitFor(() => remoteTags() === '', { what: 'the tag to leave the remote' });
    await waitFor(async () => /Deleted v0\.1 on origin/.test(await toasts()), { what: 'the remote deletion toast' });
    assert.match(git('tag', '--list'), /v0\.1/, 'the local tag stays');
    git('remote', 'remove', 'origin');
    fs.rmSync(bare, { recursive: true, force: true });
  });

  test('a diff is coloured by the shared highlighter, still as text', async () => {
    await waitFor(() => js('return !!document.querySelector(arguments[0] + \' [data-file="src/app.ts"][data-group="staged"]\')', body),
      { what: 'the staged file' });
    await app.driver.findElement({ css: `${body} [data-file="src/app.ts"][data-group="staged"]` }).click();
    // The highlighter colours the lines as its answers come in, not all in one paint.
    const coloured = await waitFor(() => js('const l = document.querySelectorAll(arguments[0] + " [data-testid=diff-view] [data-tokens] span[style]"); return l.length >= 3 ? l.length : null', body),
      { what: 'three coloured tokens in the diff', timeoutMs: 30_000 });
    assert.ok(coloured >= 3, `${coloured} coloured tokens`);
    assert.match(await text(`${body} [data-testid="diff-view"]`), /<b>bold<\/b>/);
    assert.equal(await js('return document.querySelectorAll(arguments[0] + " [data-testid=diff-view] b").length', body), 0);

    // A selection from inside the first added line to inside the second copies just the
    // selected parts of their texts, across the coloured tokens.
    await waitFor(() => js('return document.querySelectorAll(arguments[0] + \' [data-testid=diff-view] [data-kind="add"] [data-tokens]\').length === 2', body),
      { what: 'both added lines coloured', timeoutMs: 30_000 });
    const copied = await js(`const view = document.querySelector(arguments[0] + ' [data-testid=diff-view]');
      const texts = [...view.querySelectorAll('[data-kind="add"] [data-text]')];
      const point = (el, at) => {
        const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let n = walk.nextNode(); n; n = walk.nextNode()) {
          if (at <= n.length) return [n, at];
          at -= n.length;
        }
        return null;
      };
      const range = document.createRange();
      range.setStart(...point(texts[0], 7));
      range.setEnd(...point(texts[1], 12));
      const sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
      const data = new DataTransfer();
      view.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
      return data.getData('text/plain');`, body);
    assert.equal(copied, 'const x = 2;\nexport const');
    await clickText('//*[@data-testid="diff-pane"]', 'Back (Esc)');
  });

  test('an agent reads the status through git.status and a push through git.op is external', async () => {
    const rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    try {
      const status = await rpc.call('git.status', { project: 'orbit' });
      assert.equal(status.error, undefined, JSON.stringify(status.error));
      assert.equal(status.result.branch, 'main');
      assert.deepEqual(status.result.files.map((f) => f.slice(3)), ['src/app.ts']);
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

  // Waits until the page sees a repository of the project, refreshing its list the way a
  // returning user does (the window's focus) until the back end's layout includes it.
  const waitForRepo = async (css) => {
    await invoke(app.driver, 'git_repos', { root: project, force: true });
    await waitFor(async () => {
      if (await js('return !!document.querySelector(arguments[0])', css)) return true;
      await js('window.dispatchEvent(new Event("focus"))');
      return false;
    }, { what: css, timeoutMs: 30_000 });
  };

  test('"Commit all" asks once with "Don\'t ask again"; ticked, the next commit-all asks nothing', async () => {
    git('reset', '-q');
    await waitFor(() => js('return !document.querySelector(arguments[0] + \' [data-group="staged"]\') && !!document.querySelector(arguments[0] + \' [data-file="src/app.ts"][data-group="unstaged"]\')', body),
      { what: 'src/app.ts unstaged in the view', timeoutMs: 15_000 });
    assert.equal(await text(`${body} [data-testid="commit-button"]`), 'Commit all');
    const box = await app.driver.findElement({ css: `${body} [data-testid="commit-message"]` });
    await box.click();
    await box.sendKeys('all of it');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
    await waitFor(async () => (await dialogTitle()) === 'Commit all changes?', { what: 'the commit-all question' });
    assert.match(await text('[role=dialog]'), /No staged changes\. Stage all 1 change \(including untracked files\) and commit\?/);
    const tick = await app.driver.findElement({ xpath: '//*[@role="dialog"]//label[normalize-space(.)="Don\'t ask again"]//input[@type="checkbox"]' });
    assert.equal(await tick.isSelected(), false);
    await tick.click();
    assert.equal(await tick.isSelected(), true);
    await clickText('//*[@role="dialog"]', 'Stage all & commit');
    await waitFor(() => git('log', '-1', '--format=%s').trim() === 'all of it', { what: 'the commit of every change' });
    assert.equal(git('status', '--porcelain').trim(), '');
    assert.equal(await js('return localStorage.getItem("kivo.git.skipStageAllConfirm")'), '1');

    // The next commit of unstaged changes goes ahead without asking.
    fs.writeFileSync(path.join(project, 'README.md'), '# orbit, again\n');
    await waitFor(() => js('return !!document.querySelector(arguments[0] + \' [data-file="README.md"][data-group="unstaged"]\')', body),
      { what: 'README.md among the changes', timeoutMs: 15_000 });
    await box.click();
    await box.sendKeys('and again');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
    await waitFor(() => git('log', '-1', '--format=%s').trim() === 'and again', { what: 'the second commit' });
    assert.equal(await dialogTitle(), null, 'no question the second time');
  });

  test('a stash of every change, untracked files included: its row, its files and their diff, then Pop brings them back', async () => {
    fs.writeFileSync(path.join(project, 'README.md'), '# orbit, stashed\n');
    fs.writeFileSync(path.join(project, 'notes.txt'), 'kept aside\n');
    await waitFor(() => js('return !!document.querySelector(arguments[0] + \' [data-file="notes.txt"][data-group="untracked"]\') && !!document.querySelector(arguments[0] + \' [data-file="README.md"][data-group="unstaged"]\')', body),
      { what: 'both changes in the view', timeoutMs: 15_000 });
    const section = `${body} [data-section="stashes"]`;
    await app.driver.findElement({ css: `${section} header button[aria-expanded]` }).click();
    await waitFor(async () => /No stashes\./.test(await text(section) ?? ''), { what: 'the empty stash list' });
    await clickText(`//*[@data-section="stashes"]`, 'Stash changes…');
    await pickItem('Stash all (incl. untracked)…');
    await answerPrompt('Stash all changes (incl. untracked)', 'wip notes', 'Stash');
    // git writes the stash's ref before it cleans the tree, so the tree is read once the view
    // shows the stash, when the command has ended.
    const row = await waitFor(() => text(`${section} [data-stash="0"]`), { what: 'the stash row' });
    assert.notEqual(git('stash', 'list').trim(), '', 'git holds the stash');
    assert.equal(git('status', '--porcelain').trim(), '', 'the untracked file went into the stash too');
    assert.match(row, /wip notes/);
    assert.match(row, /main/);

    // Its files: the tracked change, then the untracked file the stash kept, by name alone.
    await app.driver.findElement({ css: `${section} [data-stash="0"] > div` }).click();
    const files = await waitFor(() => js('const l = [...document.querySelectorAll(arguments[0])].map((e) => e.textContent); return l.length ? l : null',
      `${section} [data-stash-file]`), { what: 'the stash files' });
    assert.deepEqual(files, ['README.md', 'notes.txt']);
    await app.driver.findElement({ css: `${section} [data-stash-file="notes.txt"]` }).click();
    await waitFor(async () => /kept aside/.test(await text(`${body} [data-testid="diff-pane"]`) ?? ''), { what: 'the untracked file\'s diff from the stash' });
    await clickText(`//*[@data-testid="diff-pane"]`, 'Back (Esc)');

    await openMenu(`${section} [data-stash="0"] > div`);
    await pickItem('Pop (apply & drop)');
    await waitFor(() => git('stash', 'list').trim() === '', { what: 'the stash to be dropped' });
    await waitFor(async () => /Popped stash@\{0\}/.test(await toasts()), { what: 'the pop toast' });
    assert.equal(fs.readFileSync(path.join(project, 'notes.txt'), 'utf8'), 'kept aside\n');
    assert.equal(fs.readFileSync(path.join(project, 'README.md'), 'utf8'), '# orbit, stashed\n');
    await waitFor(async () => /No stashes\./.test(await text(section) ?? ''), { what: 'the stash list to empty' });

    // Back to the clean tree the next test starts from, with the section folded again.
    git('checkout', '-q', '--', 'README.md');
    fs.rmSync(path.join(project, 'notes.txt'));
    await app.driver.findElement({ css: `${section} header button[aria-expanded]` }).click();
    await waitFor(() => js('return !document.querySelector(arguments[0] + \' [data-file]\')', `${body} [data-section="changes"]`),
      { what: 'the clean tree in the view', timeoutMs: 15_000 });

    // On the clean tree the Changes section still offers both of its actions.
    const changes = `${body} [data-section="changes"] header`;
    await waitFor(async () => JSON.stringify(await js('return [...document.querySelectorAll(arguments[0] + " button")].slice(1).map((b) => [b.textContent, b.disabled])', changes))
      === JSON.stringify([['Stash all changes…', false], ['Stage all', false]]), { what: 'the Changes actions offered' });
  });

  test('a merge that stops on a conflict shows its banner; Abort asks, then ends the merge', async () => {
    git('checkout', '-q', '-b', 'side');
    fs.writeFileSync(path.join(project, 'README.md'), '# orbit from the side\n');
    git('commit', '-q', '-am', 'Side title');
    git('checkout', '-q', 'main');
    fs.writeFileSync(path.join(project, 'README.md'), '# orbit from main\n');
    git('commit', '-q', '-am', 'Main title');
    assert.throws(() => git('merge', 'side'), 'the merge stops on the conflict');
    const banner = `${body} [data-testid="operation-banner"]`;
    await waitFor(() => text(banner), { what: 'the banner of the merge', timeoutMs: 15_000 });
    assert.equal(await js('return document.querySelector(arguments[0]).dataset.state', banner), 'merge');
    assert.match(await text(banner), /^Merge in progress/);
    await waitFor(() => js('return !!document.querySelector(arguments[0] + \' [data-file="README.md"][data-group="conflicts"]\')', body),
      { what: 'README.md among the merge conflicts' });
    assert.equal(await js('return document.querySelector(arguments[0] + " [data-testid=commit-button]").disabled', body), true);
    assert.match(await text(`${body} [data-section="changes"]`), /Resolve and stage all conflicts before committing\./);

    await clickText(`//*[@data-testid="operation-banner"]`, 'Abort');
    await answerConfirm('Abort merge?', 'Your in-progress changes for this operation will be lost.', 'Abort');
    await waitFor(() => !fs.existsSync(path.join(project, '.git', 'MERGE_HEAD')), { what: 'git to leave the merge' });
    await waitFor(() => js('return !document.querySelector(arguments[0])', banner), { what: 'the banner to go' });
    assert.equal(git('status', '--porcelain').trim(), '');
    assert.equal(fs.readFileSync(path.join(project, 'README.md'), 'utf8'), '# orbit from main\n');
    git('branch', '-q', '-D', 'side');
  });

  test('the repository tree: a nested clone, its row menu, folding and All repositories', async () => {
    const nested = path.join(project, 'libs', 'core');
    fs.mkdirSync(nested, { recursive: true });
    const inner = gitIn(nested, app.home.home);
    inner('init', '-q', '-b', 'trunk');
    inner('config', 'user.name', 'Ada Tester');
    inner('config', 'user.email', 'ada@example.test');
    inner('config', 'commit.gpgsign', 'false');
    fs.writeFileSync(path.join(nested, 'core.c'), 'int x;\n');
    inner('add', '-A');
    inner('commit', '-q', '-m', 'Core');
    fs.writeFileSync(path.join(nested, 'core.c'), 'int x = 1;\n');
    await waitForRepo(`${body} [data-repo="libs/core"]`);
    assert.match(await text(`${body} [data-repo="libs/core"]`), /core.*trunk/);
    assert.equal(await js('return document.querySelector(arguments[0]).title', `${body} [data-repo="libs/core"]`), 'Nested repository · libs/core');

    const items = await openMenu(`${body} [data-repo="libs/core"]`);
    assert.match(items[0], /^Open in new view/);
    assert.deepEqual(items.slice(1), ['Fetch', 'Pull', 'Publish branch', 'Copy path']);
    assert.equal(await js('return [...document.querySelectorAll("[role=menu] [role=menuitem]")].find((e) => e.textContent === "Pull").disabled'), true);
    await app.driver.findElement({ xpath: '//*[@role="menu"]//*[@role="menuitem"][starts-with(normalize-space(.),"Open in new view")]' }).click();
    // The new view stands on the stage beside the others and shows the nested clone.
    const added = await waitFor(() => js(`const s = window.__KIVO_STORES__.useStage.getState();
      const v = Object.values(s.views).find((x) => x.app === 'git' && x.state?.byRoot?.[arguments[0]]?.repo === 'libs/core');
      return v ? v.id : null`, project), { what: 'a second source-control view' })
      .catch(async (e) => {
        e.message += `\ntoasts: ${await toasts()}\nstage: ${JSON.stringify(await js('const s = window.__KIVO_STORES__.useStage.getState(); return { mode: s.mode, panel: s.panel, views: Object.values(s.views).map((v) => [v.id, v.app]) }'))}`;
        throw e;
      });
    const first = `[data-app-body="git"][data-view="${added}"]`;
    await waitFor(() => js('return !!document.querySelector(arguments[0])', `${first} [data-repo="libs/core"][aria-selected="true"]`),
      { what: 'the new view showing libs/core' });
    // The branch line shows "—" until the new view's first status of the clone comes in.
    await waitFor(async () => /trunk/.test(await text(`${first} [data-testid="branch-line"]`)), { what: 'the new view naming the branch trunk' });

    // Folding the root hides the nested clone and counts its change on the root's row.
    await app.driver.findElement({ css: `${first} [data-repo=""] [data-fold]` }).click();
    await waitFor(() => js('return !document.querySelector(arguments[0])', `${first} [data-repo="libs/core"]`), { what: 'the nested row hidden' });
    assert.equal(await text(`${first} [data-repo=""] [data-hidden-changes]`), '+1');
    await app.driver.findElement({ css: `${first} [data-repo=""] [data-fold]` }).click();
    await waitFor(() => js('return !!document.querySelector(arguments[0])', `${first} [data-repo="libs/core"]`), { what: 'the nested row back' });

    // All repositories lists the changed repositories with their files; a file opens its diff.
    await app.driver.findElement({ css: `${first} [data-repo-all]` }).click();
    const file = `${first} [data-testid="all-repos"] [data-all-repo="libs/core"] [data-file="core.c"][data-group="unstaged"]`;
    await waitFor(() => js('return !!document.querySelector(arguments[0])', file), { what: 'core.c under libs/core', timeoutMs: 15_000 });
    // On its name: the middle of a row in a narrow view can be one of the row's buttons.
    await app.driver.findElement({ css: `${file} > span` }).click();
    const diff = await waitFor(() => text(`${first} [data-testid="diff-view"]`), { what: 'the diff of core.c' });
    assert.match(diff, /int x = 1;/);

    // Staged from its diff, the change is the user's entry in the activity log, worded as an
    // agent's git.op is, with the project root as the target's id and the repository in its label.
    await clickText(`//*[@data-view="${added}"]//*[@data-testid="diff-pane"]`, 'Stage file');
    await waitFor(() => inner('diff', '--cached', '--name-only').trim() === 'core.c', { what: 'core.c staged' });
    const rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    try {
      const staged = await waitFor(async () => {
        const listed = await rpc.call('activity.list', { actor: 'user', limit: 100 });
        const found = (listed.result?.entries ?? []).filter((e) => e.action === 'git.stage');
        return found.some((e) => e.target?.label === 'orbit/libs/core') ? found : null;
      }, { what: 'the user\'s git.stage entries' });
      const shape = (e) => [e.summary, e.target.kind, e.target.id, e.target.root, e.target.app, e.effect];
      assert.deepEqual(shape(staged.find((e) => e.target.label === 'orbit/libs/core')), ['git stage', 'repo', project, project, 'git', 'change']);
      assert.deepEqual(shape(staged.find((e) => e.target.label === 'orbit')), ['git stage', 'repo', project, project, 'git', 'change']);
    } finally {
      rpc.close();
    }
  });

  test('an agent\'s operation that does not fit the table is refused in the command\'s words and nothing runs', async () => {
    const rpc = await connectAgent(path.join(app.home.headlessHome, 'control'));
    try {
      // The table's reason as it stands, a bare string among them; nothing is staged.
      const frame = 'invalid args `op` for command `git_op`: ';
      const staged = git('diff', '--cached', '--name-only');
      for (const [value, reason] of [[{ op: 'stage' }, 'missing field `paths`'],
        ['stage', 'invalid type: string "stage", expected internally tagged enum GitOp']]) {
        const answer = await rpc.call('git.op', { project: 'orbit', op: value });
        assert.equal(answer.error?.message, frame + reason, JSON.stringify(answer));
        assert.equal(answer.error?.code, -32602);
      }
      assert.equal(git('diff', '--cached', '--name-only'), staged);
    } finally {
      rpc.close();
    }
  });
});

// A changed tracked file far larger than a diff's answer: its diff shows the changed line, and
// the whole worktree's diff holds the changed file after it too.
describe('a large changed file', { timeout: 120_000 }, () => {
  test('its diff shows the change, and the files after it are in the whole diff', async () => {
    const app = await startApp();
    try {
      const js = (code, ...args) => app.driver.executeScript(code, ...args);
      const body = '[data-app-body="git"]';
      const project = path.join(app.home.dir, 'large');
      fs.mkdirSync(project, { recursive: true });
      const git = gitIn(project, app.home.home);
      git('init', '-q', '-b', 'main');
      git('config', 'user.name', 'Ada Tester');
      git('config', 'user.email', 'ada@example.test');
      const line = 'a line of a large tracked file\n';
      const big = line.repeat(Math.ceil((40 * 1024 * 1024) / line.length));
      fs.writeFileSync(path.join(project, 'big.txt'), big);
      fs.writeFileSync(path.join(project, 'z.txt'), 'old\n');
      git('add', '-A');
      git('commit', '-q', '-m', 'Large');
      fs.writeFileSync(path.join(project, 'big.txt'), 'the first line, changed\n' + big.slice(line.length));
      fs.writeFileSync(path.join(project, 'z.txt'), 'new\n');
      assert.equal(await addProject(app.driver, project), project);
      await (await waitFor(async () => (await app.driver.findElements({ css: '[data-dock] [data-app="git"]' }))[0], { what: 'the dock' })).click();
      const row = await waitFor(async () => (await app.driver.findElements({ css: `${body} [data-file="big.txt"][data-group="unstaged"]` }))[0],
        { what: 'big.txt among the changes', timeoutMs: 60_000 });
      await row.click();
      const shown = await waitFor(() => js('const e = document.querySelector(arguments[0]); return e && /changed/.test(e.textContent) ? e.textContent : null',
        `${body} [data-testid="diff-view"]`), { what: 'the large file\'s diff', timeoutMs: 30_000 });
      assert.match(shown, /the first line, changed/);
      assert.doesNotMatch(await js('return document.querySelector(arguments[0]).textContent', `${body} [data-testid="diff-pane"]`), /No changes to show/);
      const whole = await invokeOk(app.driver, 'git_diff', { root: project, repo: '', spec: { kind: 'worktree' } });
      assert.equal(whole.truncated, false);
      assert.match(whole.text, /\+the first line, changed\n[^]*diff --git a\/z\.txt b\/z\.txt[^]*\+new\n$/);
    } finally {
      await app.stop();
    }
  });
});

// A project without a repository, made one from the view's empty state: git sets the
// repository up in the project's folder itself, and the view lists it.
describe('a project without a repository', { timeout: 120_000 }, () => {
  test('"Initialize repository" makes the project folder a repository and the view shows it', async () => {
    const app = await startApp();
    try {
      const js = (code, ...args) => app.driver.executeScript(code, ...args);
      const body = '[data-app-body="git"]';
      const project = path.join(app.home.dir, 'blank');
      fs.mkdirSync(project, { recursive: true });
      fs.writeFileSync(path.join(project, 'notes.txt'), 'notes\n');
      assert.equal(await addProject(app.driver, project), project);
      await (await waitFor(async () => (await app.driver.findElements({ css: '[data-dock] [data-app="git"]' }))[0], { what: 'the dock' })).click();
      const button = await waitFor(async () => {
        const found = await app.driver.findElements({ xpath: `//*[@data-app-body="git"]//button[normalize-space(.)="Initialize repository"]` });
        return found[0];
      }, { what: 'the empty state\'s "Initialize repository"', timeoutMs: 30_000 });
      await button.click();
      const said = await waitFor(() => js('return [...document.querySelectorAll("[data-toast]")].map((e) => e.textContent).join("\\n") || null'),
        { what: 'the toast after initializing', timeoutMs: 15_000 });
      assert.match(said, /Initialized Git repository/);
      // The untracked file of the new repository is listed once the list is refreshed.
      await waitFor(() => js('return !!document.querySelector(arguments[0] + \' [data-file="notes.txt"][data-group="untracked"]\')', body),
        { what: 'notes.txt untracked in the new repository', timeoutMs: 30_000 });
      const git = gitIn(project, app.home.home);
      assert.equal(git('config', '--file', '.git/config', 'core.bare'), 'false\n');
      assert.equal(git('rev-parse', '--show-toplevel'), `${fs.realpathSync(project)}\n`);
      assert.deepEqual(fs.readdirSync(project).sort(), ['.git', 'notes.txt']);
    } finally {
      await app.stop();
    }
  });
});

// The view's header actions, the pull-request refs clean-up before the pull requests in
// use are known, and the open diff coming back with the view after a restart.
describe('the source-control header and a restart', { timeout: 240_000 }, () => {
  test('Refresh reloads, More actions folds the sections, pr_refs_prune waits for the pull requests, and the diff survives a restart', async () => {
    let app = await startApp();
    const home = app.home;
    try {
      const js = (code, ...args) => app.driver.executeScript(code, ...args);
      const body = '[data-app-body="git"]';
      const { project, git } = makeRepository(home);
      assert.equal(await addProject(app.driver, project), project);
      await (await waitFor(async () => (await app.driver.findElements({ css: '[data-dock] [data-app="git"]' }))[0], { what: 'the dock' })).click();
      await waitFor(() => js('return !!document.querySelector(arguments[0] + \' [data-file="src/app.ts"]\')', body),
        { what: 'the changed file', timeoutMs: 60_000 });
      const viewId = await js('return document.querySelector(arguments[0] + "[data-view]").dataset.view', body);
      // The dock shows the view in the side panel; its actions stand in the panel's header.
      const head = '[data-app-header="panel"] [data-git-view-header]';
      const headerButton = (label) => waitFor(async () => (await app.driver.findElements({ css: `${head} button[aria-label="${label}"]` }))[0],
        { what: `the header's "${label}"` });
      assert.deepEqual(await js('return [...document.querySelectorAll(arguments[0])].map((b) => b.getAttribute("aria-label"))',
        `${head} button`), ['Fetch', 'Refresh', 'More actions']);
      assert.equal(await js('return document.querySelectorAll("[data-git-view-header]").length'), 1);

      // Refresh reloads the list and the shown repository; its icon spins meanwhile (noted by
      // an observer, since a small repository answers faster than the driver can look).
      await js(`window.__spun = false; const head = document.querySelector(arguments[0]);
        new MutationObserver(() => { if (head.querySelector('[data-spinning]')) window.__spun = true; })
          .observe(head, { subtree: true, attributes: true, childList: true });`, head);
      await (await headerButton('Refresh')).click();
      await waitFor(() => js('return window.__spun'), { what: 'the Refresh icon to spin' });
      await waitFor(() => js('return !document.querySelector(arguments[0] + " [data-spinning]")', head), { what: 'the Refresh icon to stop' });
      // A nested clone made since is listed (the watcher or Refresh finds it).
      const extra = path.join(project, 'libs', 'extra');
      fs.mkdirSync(extra, { recursive: true });
      gitIn(extra, home.home)('init', '-q', '-b', 'trunk');
      await (await headerButton('Refresh')).click();
      await waitFor(() => js('return !!document.querySelector(arguments[0] + \' [data-repo="libs/extra"]\')', body),
        { what: 'libs/extra after Refresh', timeoutMs: 15_000 });

      // More actions: the menu's entries, then every section opened and folded again.
      const menu = async () => {
        await (await headerButton('More actions')).click();
        return waitFor(() => js('const m = document.querySelector("[role=menu]"); return m && [...m.querySelectorAll("[role^=menuitem]")].map((e) => [e.textContent, e.disabled])'),
          { what: 'the More actions menu' });
      };
      assert.deepEqual(await menu(), [['Fetch all repositories', false], ['Expand all sections', false], ['Initialize repository in project root', true]]);
      await app.driver.findElement({ xpath: '//*[@role="menu"]//*[@role="menuitem"][normalize-space(.)="Expand all sections"]' }).click();
      const sections = () => js('return [...document.querySelectorAll(arguments[0])].map((b) => b.getAttribute("aria-expanded"))',
        `${body} [data-section] header button[aria-expanded]`);
      await waitFor(async () => (await sections()).every((v) => v === 'true'), { what: 'every section open' });
      assert.deepEqual((await menu())[1], ['Collapse all sections', false]);
      await app.driver.findElement({ xpath: '//*[@role="menu"]//*[@role="menuitem"][normalize-space(.)="Collapse all sections"]' }).click();
      await waitFor(async () => (await sections()).every((v) => v === 'false'), { what: 'every section folded' });
      await app.driver.findElement({ css: `${body} [data-section="changes"] header button[aria-expanded]` }).click();

      // Private pull-request refs: counted, but not removable before the pull requests in use are known.
      git('update-ref', 'refs/kivo/pr/5/head', 'HEAD');
      git('update-ref', 'refs/kivo/mr/6/head', 'HEAD');
      const dry = await invoke(app.driver, 'pr_refs_prune', { root: project, repo: '', dryRun: true });
      assert.deepEqual(dry, { ok: true, value: { ready: false, prs: 2, removable: 0, removed: 0 } });
      // A real run answers the same: nothing is removed while it is not ready.
      const real = await invoke(app.driver, 'pr_refs_prune', { root: project, repo: '', dryRun: false });
      assert.deepEqual(real, { ok: true, value: { ready: false, prs: 2, removable: 0, removed: 0 } });
      assert.equal(git('for-each-ref', '--format=%(refname)', 'refs/kivo/').trim(), 'refs/kivo/mr/6/head\nrefs/kivo/pr/5/head');
      assert.equal(await js('return [...document.querySelectorAll("button")].some((b) => b.textContent === "Clean up PR refs…")'), false);

      // The diff of the root repository's changed file, open when the window goes away.
      await app.driver.findElement({ css: `${body} [data-repo=""]` }).click();
      const file = `${body} [data-file="src/app.ts"][data-group="unstaged"]`;
      await (await waitFor(async () => (await app.driver.findElements({ css: file }))[0], { what: 'src/app.ts' })).click();
      await waitFor(() => js('const d = document.querySelector("[data-testid=diff-view]"); return d && /export const x = 2;/.test(d.textContent)'),
        { what: 'the diff before the restart' });
      const saved = await js('return window.__KIVO_STORES__.useStage.getState().views[arguments[0]].state.byRoot[arguments[1]].diff', viewId, project);
      assert.deepEqual(saved.spec, { kind: 'worktree', path: 'src/app.ts' });
      // The stage is written at the quit signal even before its quiet time has passed.
      await app.terminate();

      app = await startApp({ home });
      const shown = await waitFor(() => app.driver.executeScript(
        'const d = document.querySelector(\'[data-app-body="git"] [data-testid="diff-view"]\'); return d ? d.textContent : null'),
      { what: 'the diff after the restart', timeoutMs: 60_000 }).catch(async (e) => {
        e.message += `\nthe window shows: ${await app.driver.executeScript('return document.body.textContent')}`;
        throw e;
      });
      assert.match(shown, /export const x = 2;/);
      assert.equal(await app.driver.executeScript('return document.querySelector(\'[data-app-body="git"][data-view]\').dataset.view'), viewId);
      assert.match(await app.driver.executeScript('return document.querySelector("[data-testid=diff-pane]").textContent'), /app\.ts/);
    } finally {
      await app.stop();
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
      await waitFor(() => js('return !!document.querySelector("[data-testid=diff-view] [data-tokens] span[style]")'), { what: 'the diff coloured', timeoutMs: 30_000 });
      await painted(visible.driver);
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
      // Back at the lists: the history with one commit's details open.
      await (await visible.driver.findElement({ xpath: '//*[@data-testid="diff-pane"]//button[normalize-space(.)="Back (Esc)"]' })).click();
      const commit = await waitFor(async () => (await visible.driver.findElements({ css: '[data-app-body="git"] [data-commit] [aria-expanded]' }))[0],
        { what: 'the commit row' });
      await commit.click();
      await waitFor(() => js('return !!document.querySelector("[data-commit-details] [data-change-file]")'), { what: 'the commit details' });
      await painted(visible.driver);
      execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || visible.home.dir, 'git-details.png')]);

      // A nested clone: the tree with its rows, and All repositories with the files of each.
      const nested = path.join(project, 'libs', 'core');
      fs.mkdirSync(nested, { recursive: true });
      const inner = gitIn(nested, visible.home.home);
      inner('init', '-q', '-b', 'trunk');
      fs.writeFileSync(path.join(nested, 'core.c'), 'int x;\n');
      await invoke(visible.driver, 'git_repos', { root: project, force: true });
      await waitFor(async () => {
        if (await js('return !!document.querySelector(\'[data-app-body="git"] [data-repo-all]\')')) return true;
        await js('window.dispatchEvent(new Event("focus"))');
        return false;
      }, { what: 'the repository tree', timeoutMs: 30_000 });
      await (await visible.driver.findElement({ css: '[data-app-body="git"] [data-repo-all]' })).click();
      await waitFor(() => js('return !!document.querySelector(\'[data-all-repo="libs/core"] [data-file="core.c"]\')'), { what: 'the files of every repository', timeoutMs: 15_000 });
      await painted(visible.driver);
      execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || visible.home.dir, 'git-tree.png')]);

      // The header's actions with the More actions menu open. In the side panel the header's
      // window controls leave the view's own actions less room: those that do not fit are
      // reached through the header's overflow menu, whose row clicks the hidden button.
      const hidden = await js(`const b = document.querySelector('[data-git-view-header] button[aria-label="More actions"]');
        const r = b.getBoundingClientRect(); const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        return !(top && b.contains(top));`);
      if (hidden) {
        await (await visible.driver.findElement({ css: '[data-app-header] [data-header-more]' })).click();
        await waitFor(() => js(`const row = [...document.querySelectorAll('[role=menu] [role=menuitem]')].find((e) => /^⋯\\s*More actions…$/.test(e.textContent.trim())); // the button's ⋯ copied before its label, and … for the menu it opens
          row?.click(); return !!row;`), { what: 'the overflow row More actions' });
      } else {
        await (await visible.driver.findElement({ css: '[data-git-view-header] button[aria-label="More actions"]' })).click();
      }
      await waitFor(() => js('return !!document.querySelector("[role=menu]")'), { what: 'the More actions menu' });
      await painted(visible.driver);
      execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || visible.home.dir, 'git-header.png')]);
      await visible.driver.actions().sendKeys(Key.ESCAPE).perform();

      // A merge stopped on a conflict: its banner above the commit box and the conflicted file.
      const git = gitIn(project, visible.home.home);
      git('config', 'user.name', 'Ada Tester');
      git('config', 'user.email', 'ada@example.test');
      git('add', '-A', '--', 'src', 'README.md');
      git('commit', '-q', '-m', 'Second');
      git('checkout', '-q', '-b', 'side');
      fs.writeFileSync(path.join(project, 'README.md'), '# side\n');
      git('commit', '-q', '-am', 'Side');
      git('checkout', '-q', 'main');
      fs.writeFileSync(path.join(project, 'README.md'), '# main\n');
      git('commit', '-q', '-am', 'Main');
      assert.throws(() => git('merge', 'side'));
      await (await visible.driver.findElement({ css: '[data-app-body="git"] [data-repo=""]' })).click();
      await waitFor(() => js('return !!document.querySelector(\'[data-app-body="git"] [data-testid="operation-banner"]\')'),
        { what: 'the merge banner', timeoutMs: 15_000 });
      await painted(visible.driver);
      execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || visible.home.dir, 'git-merge.png')]);

      // The conflicted file's diff, closed again with Escape: the lists come back in the panel.
      await (await visible.driver.findElement({ css: '[data-app-body="git"] [data-file="README.md"][data-group="conflicts"]' })).click();
      await waitFor(() => js('return !!document.querySelector("[data-testid=diff-pane]")'), { what: 'the conflict\'s diff' });
      await painted(visible.driver);
      execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || visible.home.dir, 'git-conflict-diff.png')]);
      await visible.driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor(() => js('return !document.querySelector("[data-testid=diff-pane]")'), { what: 'Escape to close the diff' });
      assert.ok(await js('return window.__KIVO_STORES__.useStage.getState().panel'), 'the side panel stays open');
      await painted(visible.driver);
      execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || visible.home.dir, 'git-escape.png')]);
    } finally {
      await visible.stop();
    }
  });
});

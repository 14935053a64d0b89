// The Changes section's branch line and commit button as the person at a visible window meets
// them (openbox manages the window; screenshots go to KIVO_E2E_SHOTS): the branch is labelled
// as the branch, and "Commit all" looks like the view's primary action whenever a click would
// commit, and disabled only while it cannot (no message yet, a conflict, nothing to commit).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { gitIn, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';

// A repository with one commit on "main" and one changed file; git runs with the test's own
// home and identity, never the user's configuration.
function makeRepository(home) {
  const project = path.join(home.dir, 'comet');
  fs.mkdirSync(project, { recursive: true });
  const git = gitIn(project, home.home);
  git('init', '-q', '-b', 'main');
  git('config', 'user.name', 'Ada Tester');
  git('config', 'user.email', 'ada@example.test');
  git('config', 'commit.gpgsign', 'false');
  fs.writeFileSync(path.join(project, 'notes.txt'), 'one\n');
  git('add', '-A');
  git('commit', '-q', '-m', 'First commit');
  fs.writeFileSync(path.join(project, 'notes.txt'), 'one\ntwo\n');
  return { project, git };
}

describe('the commit box on the display', { timeout: 180_000 }, () => {
  let wm;
  let app;
  let project;
  let git;
  const body = '[data-app-body="git"]';
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || os.tmpdir(), name)]);
  // How the commit button reads: its text, whether it takes a click, and its painted look
  // against the theme's accent (a primary action is filled with the accent at full strength).
  const button = () => js(`const b = document.querySelector(arguments[0] + ' [data-testid="commit-button"]');
    if (!b) return null;
    const probe = document.createElement('span');
    probe.style.color = 'rgb(var(--accent))';
    document.body.append(probe);
    const accent = getComputedStyle(probe).color;
    probe.remove();
    const s = getComputedStyle(b);
    let opacity = 1;
    for (let e = b; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    return { text: b.textContent, disabled: b.disabled, background: s.backgroundColor, accent, opacity };`, body);

  before(async () => {
    fs.mkdirSync(process.env.KIVO_E2E_SHOTS || os.tmpdir(), { recursive: true });
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0' } });
    ({ project, git } = makeRepository(app.home));
    await waitFor(async () => (await js('return window.__KIVO_STORES__.useProjects.getState().activeRoot')) !== undefined, { what: 'the projects store' });
    await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, project);
    await waitFor(async () => (await js('return window.__KIVO_STORES__.useProjects.getState().activeRoot')) === project,
      { what: 'the project active', timeoutMs: 15_000 });
    const dock = await waitFor(async () => (await app.driver.findElements({ css: '[data-dock] [data-app="git"]' }))[0], { what: 'the dock button' });
    await dock.click();
    await waitFor(() => js('return !!document.querySelector(arguments[0] + \' [data-file="notes.txt"][data-group="unstaged"]\')', body),
      { what: 'notes.txt among the changes', timeoutMs: 60_000 });
  });

  after(async () => {
    await app?.stop();
    wm?.kill();
  });

  test('the branch line starts with the branch name', async () => {
    const line = `${body} [data-testid="branch-line"]`;
    assert.match(await js('return document.querySelector(arguments[0]).innerText', line), /^main\b/);
    assert.equal(await js('return document.querySelector(arguments[0] + " [data-branch-name]").textContent', line), 'main');
  });

  test('"Commit all" is disabled without a message, and the primary action once a click would commit', async () => {
    const blank = await button();
    assert.equal(blank.text, 'Commit all');
    assert.equal(blank.disabled, true);
    await painted(app.driver);
    shot('git-commit-all-blank.png');

    const box = await app.driver.findElement({ css: `${body} [data-testid="commit-message"]` });
    await box.click();
    await box.sendKeys('Add the second line');
    const ready = await waitFor(async () => { const b = await button(); return b && !b.disabled && b; }, { what: 'the button enabled' });
    assert.equal(ready.text, 'Commit all');
    assert.equal(ready.background, ready.accent, 'filled with the accent, like a primary action');
    assert.equal(ready.opacity, 1, 'at full strength, not faded');
    await painted(app.driver);
    shot('git-commit-all-ready.png');

    // Blanking the message again makes it unusable.
    await js('const t = document.querySelector(arguments[0] + \' [data-testid="commit-message"]\'); t.select();', body);
    await box.sendKeys(Key.BACK_SPACE);
    const again = await waitFor(async () => { const b = await button(); return b && b.disabled && b; }, { what: 'the button disabled again' });
    assert.ok(again.opacity < 1 || again.background !== again.accent, 'a disabled button does not look like the primary action');
  });

  test('"Commit" with staged files and nothing left to commit read the same way', async () => {
    git('add', '-A');
    await waitFor(async () => (await button())?.text === 'Commit', { what: 'the button reading Commit', timeoutMs: 15_000 });
    const box = await app.driver.findElement({ css: `${body} [data-testid="commit-message"]` });
    await box.sendKeys('Second line');
    const ready = await waitFor(async () => { const b = await button(); return b && !b.disabled && b; }, { what: 'Commit enabled' });
    assert.equal(ready.background, ready.accent);
    git('commit', '-q', '-m', 'Committed outside');
    await waitFor(() => js('return /No changes/.test(document.querySelector(arguments[0] + \' [data-section="changes"]\').textContent)', body),
      { what: 'the clean tree', timeoutMs: 15_000 });
    const none = await button();
    assert.equal(none.disabled, true);
    await painted(app.driver);
    shot('git-commit-clean.png');
  });
});

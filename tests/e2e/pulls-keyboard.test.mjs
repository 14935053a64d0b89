// A pull request reviewed with the keyboard alone in the side panel of the real window,
// against the GitHub fake: the app's shortcut puts the keyboard in the panel, Tab and Enter
// lead through the review inbox's repository and list to the pull request, keeping the
// keyboard in the view as the controls pressed go away; Enter on a line's plus opens a comment
// box, Escape steps out of it with the panel still open, and the box sent gives the keyboard
// back to the line. Each sheet and the close question, opened from the keyboard, take it,
// Escape closes only them with the keyboard back on what opened them, and a second Escape
// closes the panel as its rule says. Screenshots go to KIVO_E2E_SHOTS when it is set.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { defaultState, pr7, startGithub } from '../fakes/github.mjs';
import { gitIn, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { openClone, servedTopic } from './lib/pulls.mjs';

const TOKEN = 'ghp-e2e-pulls-keyboard-0123456789';

describe('a pull request reviewed with the keyboard in the side panel', { timeout: 300_000 }, () => {
  let app;
  let gh;
  let wm;
  let key;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const keys = (...k) => app.driver.actions().sendKeys(...k).perform();
  const chord = async (mods, k) => {
    let a = app.driver.actions();
    for (const m of mods) a = a.keyDown(m);
    a = a.sendKeys(k);
    for (const m of [...mods].reverse()) a = a.keyUp(m);
    await a.perform();
  };
  const shot = (name) => process.env.KIVO_E2E_SHOTS && execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS, name)]);
  // Where the keyboard is: the element matched by `css`, inside the panel or not, and whether the panel is open.
  const keyboard = () => js(`const a = document.activeElement;
    return { at: a && a !== document.body ? a.outerHTML.slice(0, 140) : 'the page', inPanel: !!a?.closest('[data-app-panel]'),
      inApp: !!a?.closest('[data-pulls-app]'), open: !!document.querySelector('[data-app-panel]:not([hidden])') };`);
  const keyboardOn = (css, what) => waitFor(() => js('return document.activeElement?.matches(arguments[0]) ?? false', css), { what: `the keyboard on ${what}` });
  // Tab until the keyboard is on `css`; every step stays in the panel.
  const tabTo = async (css, what, max = 60) => {
    for (let i = 0; i < max; i++) {
      await keys(Key.TAB);
      const k = await keyboard();
      assert.ok(k.inPanel && k.open, `Tab toward ${what} left the panel: ${JSON.stringify(k)}`);
      if (await js('return document.activeElement?.matches(arguments[0]) ?? false', css)) return;
    }
    assert.fail(`${what} not reached with Tab`);
  };
  const detail = () => `[data-pr-detail="${key}"]`;

  before(async () => {
    gh = await startGithub();
    const host = `127.0.0.1:${gh.port}`;
    key = `${host}/o/r#7`;
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0', KIVO_SECRETS_BACKEND: 'file' } });
    const served = servedTopic(app, gh);
    gh.github = { ...defaultState(), token: TOKEN, prs: {
      'o/r#7': pr7({ title: 'Teach the parser tabs', body: 'Tabs are whitespace too.', headSha: served.head, baseSha: served.base, headRef: 'topic',
        sameRepo: true, autoMerge: null, mergeState: 'CLEAN', files: 3, threads: 2 }),
    } };
    gh.viewed = new Map();
    gh.viewedBatches = new Map();
    const clone = await openClone(app, host, TOKEN);
    const local = gitIn(clone, app.home.home);
    local('config', 'user.name', 'Ada Tester');
    local('config', 'user.email', 'ada@example.test');
    await js('window.__KIVO_STORES__.useSettings.getState().update({ pullsAllowMerge: true })');
    await waitFor(() => js('return !!document.querySelector("[data-view-frame] ") && document.activeElement?.closest("[data-view-frame]") != null'),
      { what: 'the keyboard in the stage\'s view' });
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
    wm?.kill();
  });

  test('the shortcut puts the keyboard in the panel, and Tab and Enter lead to the pull request', async () => {
    await chord([Key.CONTROL, Key.SHIFT], 'r');
    await waitFor(async () => (await keyboard()).inPanel, { what: 'the keyboard in the panel' });
    await waitFor(() => js('return !!document.querySelector("[data-app-panel] [data-pulls-mode=inbox]")'), { what: 'the app in the panel' });
    await tabTo('[data-pulls-mode="inbox"]', 'the review inbox');
    await keys(Key.ENTER);
    await tabTo('[data-pulls-repos]', 'the repositories section');
    await keys(Key.ENTER);
    await tabTo('[data-pulls-repo]', 'the repository');
    // The repository's list takes the inbox's place, the pressed button with it: the keyboard stays in the view.
    await keys(Key.ENTER);
    await waitFor(() => js('return !!document.querySelector("[data-pr-row]")'), { what: 'the repository\'s list' });
    await waitFor(async () => (await keyboard()).inApp, { what: 'the keyboard in the view' });
    await tabTo(`[data-pr-row="${key}"]`, 'the pull request\'s row');
    await keys(Key.ENTER);
    await waitFor(() => js('return !!document.querySelector(arguments[0])', detail()), { what: 'the pull request' });
    const k = await keyboard();
    assert.ok(k.inApp && k.open, `the keyboard stays in the view: ${JSON.stringify(k)}`);
    shot('pulls-keyboard-detail.png');
  });

  test('a comment box opened from a line: Escape steps out, the panel stays, and the box sent gives the keyboard back', async () => {
    await tabTo(`${detail()} [data-comment-plus]`, 'a line\'s plus');
    const line = await js('return document.activeElement.dataset.commentPlus');
    const plus = `${detail()} [data-comment-plus="${line}"]`;
    await keys(Key.ENTER);
    await keyboardOn('[data-testid=pr-composer-body]', 'the comment box');
    await keys('Tabs in strings too?');
    // Escape lets go of the field; the keyboard is still in the panel, which stays open, and
    // Tab goes on inside it.
    await keys(Key.ESCAPE);
    const out = await keyboard();
    assert.ok(out.inPanel && out.open && !out.at.startsWith('<textarea'), `out of the field, in the panel: ${JSON.stringify(out)}`);
    await keys(Key.TAB);
    assert.ok((await keyboard()).open, 'Tab after Escape keeps the panel');
    // Back to the line: its kept draft opens again, and sent the keyboard returns to the line.
    await js('document.querySelector(arguments[0]).focus()', plus);
    await keys(Key.ENTER);
    await keyboardOn('[data-testid=pr-composer-body]', 'the comment box again');
    assert.equal(await js('return document.activeElement.value'), 'Tabs in strings too?');
    await tabTo('[data-testid=pr-composer-send]', 'the box\'s send button', 4);
    await keys(Key.ENTER);
    await waitFor(() => js('return !document.querySelector("[data-testid=pr-composer-body]")'), { what: 'the box sent' });
    await keyboardOn(plus, 'the line\'s plus');
    shot('pulls-keyboard-sent.png');
  });

  test('each sheet takes the keyboard, Escape closes only it, and a second Escape closes the panel', async () => {
    await js('document.querySelector(arguments[0]).focus()', `${detail()} [data-pr-detail-tab=overview]`);
    await keys(Key.ENTER);
    await waitFor(() => js('return !!document.querySelector(arguments[0])', `${detail()} [data-pr-labels-edit]`), { what: 'the overview' });
    // With the keyboard on a menu's button, the arrow keys walk to the entry and Enter runs it.
    const fromMenu = (button, label) => async () => {
      await js('document.querySelector(arguments[0]).focus()', button);
      await keys(Key.ENTER);
      await waitFor(async () => {
        if (await js('return document.activeElement?.textContent.trim() === arguments[0]', label)) return true;
        await keys(Key.ARROW_DOWN);
        return false;
      }, { what: `"${label}" in the menu`, timeoutMs: 10_000 });
      await keys(Key.ENTER);
    };
    const fromButton = (css, label) => async () => {
      await js(`const b = [...document.querySelectorAll(arguments[0])].find((x) => !arguments[1] || x.textContent.trim() === arguments[1]); b.focus();`, css, label ?? null);
      await keys(Key.ENTER);
    };
    const more = `${detail()} [data-more-actions]`;
    const cases = [
      { name: 'the close question', open: fromMenu(more, 'Close…'), sheet: '[role=dialog]', back: more },
      { name: 'the reviewers editor from "More actions"', open: fromMenu(more, 'Edit reviewers…'), sheet: '[data-people-editor=reviewers]', back: more },
      { name: 'the question before deleting a comment', open: fromButton(`${detail()} [data-testid=pr-comment-delete]`), sheet: '[role=dialog]',
        back: `${detail()} [data-testid=pr-comment-delete]` },
      { name: 'the labels editor', open: fromButton(`${detail()} [data-pr-labels-edit]`), sheet: '[data-labels-editor]', back: `${detail()} [data-pr-labels-edit]` },
      { name: 'the merge sheet', open: fromButton(`${detail()} button`, 'Merge…'), sheet: '[data-merge-sheet]', back: `${detail()} [data-merge-box] button` },
      { name: 'the checkout sheet from the header\'s "⋯"', open: fromMenu('[data-pulls-app] [data-pr-actions-more]', 'Check out…'), sheet: '[data-checkout-sheet]',
        back: '[data-pulls-app] [data-pr-actions-more]' },
    ];
    for (const c of cases) {
      await c.open();
      await waitFor(() => js('return !!document.querySelector(arguments[0])', c.sheet), { what: `${c.name} open` });
      await waitFor(() => js(`const s = document.querySelector(arguments[0]); const box = s.closest('[role=dialog]') ?? s;
        return box.contains(document.activeElement);`, c.sheet), { what: `the keyboard in ${c.name}` });
      shot(`pulls-keyboard-${c.sheet.replace(/\W+/g, '')}.png`);
      await keys(Key.ESCAPE);
      await waitFor(() => js('return !document.querySelector(arguments[0])', c.sheet), { what: `${c.name} closed by Escape` });
      await keyboardOn(c.back, `what opened ${c.name}`);
      assert.equal((await keyboard()).open, true, `${c.name}: the panel stayed open`);
    }
    // The keyboard on a button of the panel: the second Escape closes the panel, and the
    // keyboard goes back to the stage's view it came from.
    await keys(Key.ESCAPE);
    await waitFor(async () => !(await keyboard()).open, { what: 'the panel closed' });
    assert.ok(await js('return !!document.activeElement?.closest("[data-view-frame]")'), 'the keyboard back in the stage\'s view');
  });
});

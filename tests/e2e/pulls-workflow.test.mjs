// The panels that change a pull request, as a user meets them in the real window against the
// GitHub fake: a review asked again, reviewers edited through the people search, the checks
// tab with its vetted links, auto-merge turned on from its sheet and off again, an edit draft
// that survives a reload with its preview and @ completion, a read-only sign-in whose writes
// are offered disabled and whose text edits are not offered, and the branch clean-up after the
// merge (git's "not fully merged" refusal, then "Delete anyway"). Screenshots go to KIVO_E2E_SHOTS when it is set.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { defaultState, pr7, startGithub } from '../fakes/github.mjs';
import { clickWhenReady, gitIn, invoke, invokeOk, startApp, startWindowManager, waitFor } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { openClone, openPullRequest, servedTopic } from './lib/pulls.mjs';

const TOKEN = 'ghp-e2e-pulls-workflow-0123456789';

describe('the workflow panels of a pull request in the real window', { timeout: 300_000 }, () => {
  let app;
  let gh;
  let host;
  let clone;
  let head;
  let wm;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const text = (css) => js('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);
  const click = (css, what) => clickWhenReady(app.driver, css, what);
  const clickButton = async (label, within = 'body') => {
    await waitFor(() => js(`const b = [...document.querySelectorAll(arguments[0] + ' button')].find((x) => x.textContent.trim() === arguments[1] && !x.disabled);
      if (b) { b.click(); return true; } return false;`, within, label), { what: `the "${label}" button` });
  };
  const toastSeen = (words) => waitFor(() => js('return [...document.querySelectorAll("[data-toast], [role=status]")].some((t) => t.textContent.includes(arguments[0]))', words),
    { what: `the "${words}" toast` });
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const prKey = () => `${host}/o/r#7`;
  const detail = () => `[data-pr-detail="${prKey()}"]`;
  const writes = (method, suffix) => gh.journal.filter((r) => r.method === method && r.path.endsWith(suffix));
  const openSeven = async () => {
    await openPullRequest(app.driver, `${host}/o/r`, prKey());
    await click(`${detail()} [role=tab]`, 'the Overview tab');
    await waitFor(() => text(`${detail()} [data-pr-reviewers]`), { what: 'the reviewers line' });
  };

  before(async () => {
    gh = await startGithub();
    host = `127.0.0.1:${gh.port}`;
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0', KIVO_SECRETS_BACKEND: 'file' } });
    const served = servedTopic(app, gh);
    head = served.head;
    // The clean-up deletes the head branch on the remote: the served repository takes pushes.
    served.bare('config', 'http.receivepack', 'true');
    gh.github = { ...defaultState(), token: TOKEN, prs: {
      'o/r#7': pr7({ title: 'Teach the parser tabs', body: 'Tabs are whitespace too.', headSha: head, baseSha: served.base, headRef: 'topic',
        sameRepo: true, autoMerge: null, mergeState: 'BLOCKED', infoRollup: 'FAILURE', checkRuns: 8 }),
    } };
    gh.viewed = new Map();
    gh.viewedBatches = new Map();
    clone = await openClone(app, host, TOKEN);
    const local = gitIn(clone, app.home.home);
    local('config', 'user.name', 'Ada Tester');
    local('config', 'user.email', 'ada@example.test');
    local('checkout', '-q', '-b', 'topic', '--track', 'origin/topic');
    // The user's own switch (Settings › Code hosting), set as the settings page sets it.
    await js('window.__KIVO_STORES__.useSettings.getState().update({ pullsAllowMerge: true })');
    await waitFor(async () => (await invoke(app.driver, 'pr_merge', { key: prKey(), method: 'squash', headSha: 'x', title: null, message: null })).error
      === 'bad:invalid head commit', { what: 'the back end to see merging allowed' });
    await openSeven();
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
    wm?.kill();
  });

  test('a given review is asked again, then reviewers are edited through the people search', async () => {
    gh.journal = [];
    // octocat approved: its review can be asked again; the team and the pending request cannot.
    await click(`${detail()} [aria-label="Re-request review from octocat"]`, 'the re-request button');
    await toastSeen('Review re-requested from octocat');
    const asked = writes('POST', '/pulls/7/requested_reviewers');
    assert.equal(asked.length, 1);
    assert.deepEqual(JSON.parse(asked[0].body), { reviewers: ['octocat'] });
    assert.equal(await js('return !!document.querySelector(\'[aria-label="Re-request review from @o/core"], [aria-label="Re-request review from monalisa"]\')'), false);

    gh.journal = [];
    await clickButton('Edit reviewers…', detail());
    const editor = '[data-people-editor=reviewers]';
    await waitFor(() => js('return document.querySelector(\'[role=dialog][aria-label="Requested reviewers · r #7"]\') !== null'), { what: 'the people editor' });
    const box = await app.driver.findElement({ css: `${editor} input[aria-label="Search by user name"]` });
    await box.sendKeys('al');
    await waitFor(async () => (await js(`return [...document.querySelectorAll('${editor} [data-person-found]')].map((e) => e.textContent).join(",")`)) === 'Alice,malia',
      { what: 'Alice before malia' });
    await box.sendKeys('i');
    await waitFor(async () => (await js(`return [...document.querySelectorAll('${editor} [data-person-found]')].map((e) => e.textContent).join(",")`)) === 'Alice,malia',
      { what: 'the narrowed list' });
    // Both queries were narrowed from one fetch of the candidates.
    assert.equal(gh.journal.filter((r) => r.path.includes('/assignees')).length, 1);
    await click(`${editor} [data-person-found="Alice"]`, 'Alice');
    await click(`${editor} [aria-label="Remove monalisa"]`, 'the removal of monalisa');
    shot('pulls-people-editor.png');
    await clickButton('Apply', editor);
    await toastSeen('Reviewers updated');
    assert.deepEqual(JSON.parse(writes('POST', '/pulls/7/requested_reviewers')[0].body), { reviewers: ['Alice'] });
    assert.deepEqual(JSON.parse(writes('DELETE', '/pulls/7/requested_reviewers')[0].body), { reviewers: ['monalisa'] });
    await waitFor(async () => (await text(`${detail()} [data-pr-reviewers]`)).includes('alice'), { what: 'alice among the reviewers' });
    assert.equal((await text(`${detail()} [data-pr-reviewers]`)).includes('monalisa'), false);
  });

  test('the merge box names the failed required checks and leads to the checks tab', async () => {
    const checks = (await invokeOk(app.driver, 'pr_checks', { key: prKey() })).checks;
    const failedRequired = checks.filter((c) => c.required === true && (c.state === 'failure' || c.state === 'cancelled')).map((c) => c.name);
    assert.ok(failedRequired.length > 0);
    const mergeBox = `${detail()} [data-merge-box]`;
    await waitFor(async () => (await text(`${mergeBox} [data-merge-required]`)) === `Required: ${failedRequired.join(', ')}`, { what: 'the required line' });
    shot('pulls-merge-box-checks.png');
    await clickButton('Checks ›', mergeBox);
    await waitFor(() => text(`${detail()} [data-checks-summary]`), { what: 'the checks tab' });
    const rows = await js(`return document.querySelectorAll('${detail()} [data-check]').length`);
    assert.equal(rows, checks.length);
    const external = checks.find((c) => c.external);
    assert.match(await text(`${detail()} [data-check="${external.name}"]`), new RegExp(`Details on ${external.external.replace('.', '\\.')}`));
    // Not a link: the reason is its tooltip.
    assert.equal(await js(`return [...document.querySelectorAll('${detail()} [data-check="${external.name}"] [title]')]
      .find((e) => e.textContent.startsWith('Details on'))?.title ?? null`), 'Links outside the code host are not opened from kivo');
    assert.equal((await invoke(app.driver, 'pr_check_url', { key: prKey(), url: 'https://ci.example/run/2' })).error,
      'bad:refused to open a link outside the code host');
    shot('pulls-checks.png');
    await click(`${detail()} [role=tab]`, 'the Overview tab');
  });

  test('auto-merge is turned on from its sheet at the opened head and turned off again', async () => {
    gh.journal = [];
    const mergeBox = `${detail()} [data-merge-box]`;
    await clickButton('Enable auto-merge…', mergeBox);
    await waitFor(() => js('return !!document.querySelector(\'[role=dialog][aria-label="Auto-merge o/r #7"]\')'), { what: 'the auto-merge sheet' });
    shot('pulls-auto-merge-sheet.png');
    await clickButton('Enable auto-merge', '[data-auto-merge-sheet]');
    await toastSeen('Auto-merge on');
    const sent = gh.journal.filter((r) => r.path === '/api/graphql' && r.body.includes('enablePullRequestAutoMerge'));
    assert.equal(sent.length, 1);
    assert.equal(JSON.parse(sent[0].body).variables.input.expectedHeadOid, head);
    const status = `${detail()} [data-auto-merge-status]`;
    await waitFor(async () => /^Auto-merge on · Squash and merge · enabled by octocat/.test(await text(status) ?? ''), { what: 'the auto-merge status' });
    shot('pulls-auto-merge-on.png');
    await clickButton('Turn off', status);
    await toastSeen('Auto-merge turned off');
    await waitFor(() => js(`return !document.querySelector('${status}')`), { what: 'the status gone' });
    assert.equal(gh.github.prs['o/r#7'].autoMerge, null);
  });

  test('"More actions" is a menu the keyboard opens, walks and leaves, and its entries change the pull request', async () => {
    gh.journal = [];
    const button = await app.driver.findElement({ css: `${detail()} [data-more-actions]` });
    await js('arguments[0].focus()', button);
    const keys = (...k) => app.driver.actions().sendKeys(...k).perform();
    const focused = () => js('return document.activeElement?.textContent.trim()');
    await keys(Key.ARROW_DOWN);
    await waitFor(async () => (await focused()) === 'Convert to draft', { what: 'the first entry focused' });
    assert.deepEqual(await js('return [...document.querySelectorAll(\'[role=menu][aria-label="More actions"] [role=menuitem]\')].map((b) => b.textContent.trim())'),
      ['Convert to draft', 'Close…', 'Edit reviewers…', 'Edit assignees…']);
    await keys(Key.ARROW_DOWN);
    assert.equal(await focused(), 'Close…');
    await keys(Key.END);
    assert.equal(await focused(), 'Edit assignees…');
    await keys(Key.ARROW_DOWN);
    assert.equal(await focused(), 'Convert to draft');
    shot('pulls-more-actions.png');
    // Escape closes it and gives the focus back to the button.
    await keys(Key.ESCAPE);
    await waitFor(() => js('return !document.querySelector("[role=menu]") && document.activeElement?.dataset.moreActions !== undefined'),
      { what: 'the focus back on More actions' });
    await keys(Key.ENTER);
    await waitFor(async () => (await focused()) === 'Convert to draft', { what: 'the menu again' });
    await keys(Key.ENTER);
    await toastSeen('Converted to draft');
    assert.equal(gh.github.prs['o/r#7'].draft, true);
    // Back to ready through the menu's new first entry.
    await js('arguments[0].focus()', await app.driver.findElement({ css: `${detail()} [data-more-actions]` }));
    await keys(Key.ARROW_DOWN);
    await waitFor(async () => (await focused()) === 'Ready for review', { what: 'Ready for review first' });
    await keys(Key.ENTER);
    await toastSeen('Marked ready for review');
    assert.equal(gh.github.prs['o/r#7'].draft, false);
    // The activity is read again after each change, so both show without a reload.
    await click(`${detail()} [data-pr-detail-tab=overview]`, 'the Overview tab');
    await waitFor(async () => {
      const lines = await js('return [...document.querySelectorAll("[data-pr-activity] [data-pr-event]")].map((e) => e.textContent)');
      return lines.some((l) => l.includes('converted this to a draft')) && lines.some((l) => l.includes('marked this ready for review'));
    }, { what: 'both changes in the activity', timeoutMs: 20_000 });
    const toggles = gh.journal.filter((r) => r.path === '/api/graphql' && /convertPullRequestToDraft|markPullRequestReadyForReview/.test(r.body));
    assert.equal(toggles.length, 2);
    // "Edit assignees…" opens the people editor.
    await click(`${detail()} [data-more-actions]`, 'More actions');
    await waitFor(() => js(`const b = [...document.querySelectorAll('[role=menu] [role=menuitem]')].find((x) => x.textContent.trim() === 'Edit assignees…');
      if (b) b.click(); return !!b;`), { what: 'Edit assignees…' });
    await waitFor(() => js('return !!document.querySelector(\'[role=dialog][aria-label="Assignees · r #7"]\')'), { what: 'the assignees editor' });
    await clickButton('Cancel', '[data-people-editor=assignees]');
    // "Close…" asks first, naming the pull request and that it can be reopened; cancelled, nothing is sent.
    gh.journal = [];
    await click(`${detail()} [data-more-actions]`, 'More actions');
    await waitFor(() => js(`const b = [...document.querySelectorAll('[role=menu] [role=menuitem]')].find((x) => x.textContent.trim() === 'Close…');
      if (b) b.click(); return !!b;`), { what: 'Close…' });
    const asked = await waitFor(() => js(`const d = document.querySelector('[role=dialog]'); return d ? d.textContent : null`), { what: 'the close question' });
    assert.match(asked, /Close r #7\?/);
    assert.match(asked, /You can reopen it later\./);
    await clickButton('Cancel', '[role=dialog]');
    await waitFor(() => js('return !document.querySelector("[role=dialog]")'), { what: 'the question gone' });
    assert.equal(gh.github.prs['o/r#7'].state ?? 'OPEN', 'OPEN');
    assert.ok(!gh.journal.some((r) => /closePullRequest/.test(r.body ?? '')), 'nothing sent');
  });

  test('Escape closes each sheet and editor, the keyboard back on what opened it and the panel still open', async () => {
    const keys = (...k) => app.driver.actions().sendKeys(...k).perform();
    // As a person's click does, the press gives the button the keyboard before the sheet opens.
    const press = (label, within) => waitFor(() => js(`const b = [...document.querySelectorAll(arguments[0] + ' button')]
      .find((x) => x.textContent.trim() === arguments[1] && !x.disabled);
      if (b) { b.focus(); b.click(); return true; } return false;`, within, label), { what: `the "${label}" button` });
    const panelOpen = () => js('return !!document.querySelector("[data-app-panel] [data-pulls-app]")');
    const pickMenu = (label) => waitFor(() => js(`const b = [...document.querySelectorAll('[role=menu] [role=menuitem]')].find((x) => x.textContent.trim() === arguments[0]);
      if (b) b.click(); return !!b;`, label), { what: label });
    // Each case: how the sheet opens, the sheet, where the keyboard is once it closed.
    const cases = [
      { name: 'the description editor from the bar\'s pencil', open: () => click(`${detail()} [data-pr-edit-text]`, 'the pencil'),
        sheet: '[data-description-editor]', back: `${detail()} [data-pr-edit-text]` },
      { name: 'the description editor from the overview\'s Edit', open: () => press('Edit', detail()),
        sheet: '[data-description-editor]', back: `${detail()} [data-pr-description-edit]` },
      { name: 'the auto-merge sheet', open: () => press('Enable auto-merge…', `${detail()} [data-merge-box]`),
        sheet: '[data-auto-merge-sheet]', back: 'button', text: 'Enable auto-merge…' },
      { name: 'the reviewers editor', open: () => press('Edit reviewers…', detail()),
        sheet: '[data-people-editor=reviewers]', back: 'button', text: 'Edit reviewers…' },
      { name: 'the assignees editor from "More actions"', open: async () => { await click(`${detail()} [data-more-actions]`, 'More actions'); await pickMenu('Edit assignees…'); },
        sheet: '[data-people-editor=assignees]', back: `${detail()} [data-more-actions]` },
      { name: 'the labels editor', open: () => click(`${detail()} [data-pr-labels-edit]`, 'Edit labels'),
        sheet: '[data-labels-editor]', back: `${detail()} [data-pr-labels-edit]` },
    ];
    for (const c of cases) {
      await c.open();
      await waitFor(() => js('return !!document.querySelector(arguments[0])', c.sheet), { what: `${c.name} open` });
      // The keyboard is in the sheet (a field, else its first button) when Escape comes.
      await js(`const s = document.querySelector(arguments[0]);
        if (!s.contains(document.activeElement)) (s.querySelector('textarea, input') ?? s.querySelector('button')).focus();`, c.sheet);
      await keys(Key.ESCAPE);
      await waitFor(() => js('return !document.querySelector(arguments[0])', c.sheet), { what: `${c.name} closed by Escape` });
      const where = await js(`const a = document.activeElement;
        return { ok: arguments[2] ? a?.tagName === 'BUTTON' && a.textContent.trim() === arguments[2] && !!a.closest(arguments[3]) : a === document.querySelector(arguments[1]),
          at: a ? a.outerHTML.slice(0, 120) : null };`, c.sheet, c.back, c.text ?? null, detail());
      assert.ok(where.ok, `${c.name}: the keyboard is on ${where.at}`);
      assert.equal(await panelOpen(), true, `${c.name}: the panel stayed open`);
    }
    await painted(app.driver, { what: 'the labels editor closed' });
    shot('pulls-sheet-escaped.png');
  });

  test('an edit draft survives a reload, previews, and completes @ mentions', async () => {
    // grace-h only wrote in the conversation: no author, reviewer or assignee, and unknown to the people search.
    gh.github.prs['o/r#7'].posted = [{ id: 'IC_grace', author: { login: 'grace-h', avatarUrl: 'https://avatars.example/grace-h.png' },
      body: 'Looks right to me.', createdAt: '2026-03-01T10:30:00Z', lastEditedAt: null, url: 'https://github.example/o/r/pull/7#IC_grace',
      viewerCanUpdate: false, viewerCanDelete: false }];
    await clickButton('Edit', detail());
    const area = '[data-description-editor] textarea';
    await waitFor(() => js(`return !!document.querySelector('${area}')`), { what: 'the editor' });
    // Opened by the user's click in a focused window, the description takes the keyboard.
    await waitFor(() => js(`return document.activeElement === document.querySelector('${area}')`), { what: 'the description focused' });
    // A title pasted with line ends arrives with spaces in their place.
    const titleField = '[data-description-editor] input[aria-label="Title"]';
    const original = await js(`return document.querySelector('${titleField}').value`);
    const pasted = await js(`const f = document.querySelector(arguments[0]);
      f.focus(); f.setSelectionRange(0, f.value.length);
      const dt = new DataTransfer(); dt.setData('text/plain', arguments[1]);
      f.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
      return new Promise((r) => setTimeout(() => r(f.value), 50));`, titleField, 'Tabs\r\nin lists\nfixed');
    assert.equal(pasted, 'Tabs in lists fixed');
    // The title keeps at most 256 characters, an emoji counting as one.
    const capped = await js(`const f = document.querySelector(arguments[0]);
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, arguments[1]);
      f.dispatchEvent(new Event('input', { bubbles: true }));
      return new Promise((r) => setTimeout(() => r(f.value), 50));`, titleField, '\u{1F600}'.repeat(257));
    assert.equal(capped, '\u{1F600}'.repeat(256));
    await js(`const f = document.querySelector(arguments[0]);
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, arguments[1]);
      f.dispatchEvent(new Event('input', { bubbles: true }));`, titleField, original);
    await js(`const t = document.querySelector(arguments[0]);
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(t, 'Kept across reloads. **Bold** and [a link](https://example.test/x). ![chart](https://example.test/c.png)');
      t.dispatchEvent(new Event('input', { bubbles: true }));`, area);
    await app.driver.navigate().refresh();
    await waitFor(() => js('return document.readyState === "complete" && typeof window.__KIVO_INTERNALS__ === "object"'), { what: 'the page again' });
    // The app comes back as it was left, with #7 open again (or a step away from it).
    await openSeven();
    const kept = await waitFor(() => js(`return document.querySelector('${area}')?.value`), { what: 'the kept draft' });
    assert.equal(kept, 'Kept across reloads. **Bold** and [a link](https://example.test/x). ![chart](https://example.test/c.png)');
    const field = await app.driver.findElement({ css: area });
    // The list closes when the field loses the focus, as the window may for a moment (taking
    // a screenshot can do it); the caret moved to the end opens it again, as for a user.
    const peopleList = (want, what) => {
      let moved = Date.now();
      return waitFor(async () => {
        if (await js('return document.querySelector(\'[role=listbox][aria-label="People"]\')?.textContent ?? null') === want) return true;
        if (Date.now() - moved > 1000) {
          moved = Date.now();
          await field.sendKeys(Key.END);
        }
        return false;
      }, { what });
    };
    await field.sendKeys(' Thanks (@oc');
    await peopleList('@octocat', 'the people list');
    shot('pulls-edit-mention.png');
    await peopleList('@octocat', 'the people list after the screenshot');
    // Enter takes the offered name. A focus lost after the list was seen (a screenshot's
    // focus change can arrive late) closes the list first, and Enter then starts a new line:
    // as a user would, the line is taken back and the name taken from the list opened again.
    const complete = async (want, end, what) => {
      await field.sendKeys(Key.ENTER);
      await waitFor(async () => {
        const value = await js(`return document.querySelector('${area}').value`);
        if (value.endsWith(end)) return true;
        if (value.endsWith('\n')) {
          await field.sendKeys(Key.BACK_SPACE);
          await peopleList(want, `${what}: the list again`);
          await field.sendKeys(Key.ENTER);
        }
        return false;
      }, { what });
    };
    await complete('@octocat', 'Thanks (@octocat ', 'the mention completed');
    await field.sendKeys('and @gr');
    await peopleList('@grace-h', 'the commenter offered');
    await complete('@grace-h', 'Thanks (@octocat and @grace-h ', 'the second mention completed');
    await click('[data-description-editor] [role=tab]:nth-child(2)', 'the Preview tab');
    await waitFor(() => js('return document.querySelector("[data-edit-preview] strong")?.textContent === "Bold"'), { what: 'the preview' });
    assert.equal(await js('return document.querySelector("[data-edit-preview] a")?.getAttribute("data-external")'), '1');
    // The image waits for "Load images": nothing is fetched from its address before.
    assert.equal(await text('[data-edit-preview] .pr-md-imgph'), '🖼 chart');
    assert.equal(await js('return document.querySelectorAll("[data-edit-preview] img").length'), 0);
    shot('pulls-edit-preview.png');
    await clickButton('Save', '[data-description-editor]');
    await toastSeen('Description saved');
    assert.ok(gh.github.prs['o/r#7'].body.trimEnd().endsWith('Thanks (@octocat and @grace-h'));
    assert.equal(await js('return localStorage.getItem("kivo.pulls.editDrafts")'), null);
  });

  test('a read-only sign-in sees the writes disabled with the reason', async () => {
    const file = fs.readdirSync(app.home.dir, { recursive: true }).map((p) => path.join(app.home.dir, p))
      .find((p) => path.basename(p) === 'forge-accounts.json');
    const saved = fs.readFileSync(file, 'utf8');
    fs.writeFileSync(file, JSON.stringify(JSON.parse(saved).map((a) => ({ ...a, readOnly: true }))));
    try {
      await click(`${detail()} [role=tab]:nth-child(2)`, 'the Files tab');
      await click(`${detail()} [role=tab]`, 'the Overview tab');
      const reason = 'This sign-in is read-only. Reconnect with write access';
      await waitFor(async () => (await text(`${detail()} [data-read-only]`)) === reason, { what: 'the read-only note' });
      const disabled = await js(`return [...document.querySelectorAll('${detail()} button')].filter((b) => b.title === arguments[0]).map((b) => [b.textContent.trim(), b.disabled])`, reason);
      for (const label of ['Edit reviewers…', 'Edit assignees…'])
        assert.deepEqual(disabled.find(([l]) => l === label), [label, true], label);
      // The title and description are not offered at all: the overview has no "Edit".
      assert.deepEqual(await js(`return [...document.querySelectorAll(arguments[0])].map((b) => b.outerHTML.slice(0, 80))`,
        `${detail()} [data-pr-description-edit], ${detail()} [data-pr-description-add]`), []);
      // Every entry of "More actions" is there, disabled with the same reason.
      await click(`${detail()} [data-more-actions]`, 'More actions');
      const entries = await waitFor(async () => {
        const rows = await js('return [...document.querySelectorAll(\'[role=menu][aria-label="More actions"] [role=menuitem]\')].map((b) => [b.textContent.trim(), b.disabled, b.title])');
        return rows.length ? rows : null;
      }, { what: 'the menu' });
      assert.deepEqual(entries, ['Convert to draft', 'Close…', 'Edit reviewers…', 'Edit assignees…'].map((l) => [l, true, reason]));
      shot('pulls-read-only.png');
      await app.driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor(() => js('return !document.querySelector("[role=menu]")'), { what: 'the menu closed' });
    } finally {
      fs.writeFileSync(file, saved);
    }
  });

  test('a push while #7 is open holds the merge until "Show new changes" shows just the new commits', async () => {
    // Someone pushes one more commit to the branch: a new file, README.md untouched.
    const work = gitIn(path.join(app.home.dir, 'work'), app.home.home);
    work('checkout', '-q', 'topic');
    fs.mkdirSync(path.join(app.home.dir, 'work', 'docs'), { recursive: true });
    fs.writeFileSync(path.join(app.home.dir, 'work', 'docs', 'tabs.md'), 'Tabs count as one column.\n');
    work('add', '-A');
    work('commit', '-qm', 'Document tabs');
    const pushed = work('rev-parse', 'HEAD').trim();
    const served = gitIn(path.join(app.home.dir, 'served', 'o/r.git'), app.home.home);
    work('push', '-q', path.join(app.home.dir, 'served', 'o/r.git'), 'topic:topic');
    served('update-ref', 'refs/pull/7/head', pushed);
    Object.assign(gh.github.prs['o/r#7'], { headSha: pushed, updatedAt: '2026-03-01T11:00:00Z',
      commitList: [{ sha: head, message: 'Tabs' }, { sha: pushed, message: 'Document tabs' }] });
    // The overview shown afresh (the sign-in is writable again after the last test).
    await click(`${detail()} [role=tab]:nth-child(2)`, 'the Files tab');
    await click(`${detail()} [role=tab]`, 'the Overview tab');
    // The window gets the focus back: the open pull request is asked again and has moved.
    const mergeBox = `${detail()} [data-merge-box]`;
    await waitFor(async () => {
      await js('window.dispatchEvent(new Event("focus"))');
      return (await text(`${mergeBox} [data-merge-blocked]`)) === 'New commits since you opened this pull request · show the new changes first';
    }, { what: 'the merge held for the new commits' });
    shot('pulls-new-commits-merge-box.png');
    await clickButton('Show new changes', mergeBox);
    // The Files tab shows the range from the opened head, diffed in the clone: the new commit's
    // file, not the branch's earlier change to README.md.
    const rangeNew = `${detail()} [data-testid=pr-range-new]`;
    await waitFor(() => js(`return document.querySelector('${rangeNew}')?.getAttribute('aria-pressed') === 'true'`), { what: 'the new range' });
    assert.equal(await text(rangeNew), `New since you opened it (${head.slice(0, 7)})`);
    assert.equal(await js(`return document.querySelector('${detail()} [data-pr-detail-tab=files]').getAttribute('aria-selected')`), 'true');
    await waitFor(async () => {
      const diff = (await text(`${detail()} [data-testid=pr-review-diff]`)) ?? '';
      return /Tabs count as one column\./.test(diff) && !/Now with tabs\./.test(diff);
    }, { what: 'the range diff' });
    assert.equal(await text(`${detail()} [data-diff-source]`), 'local diff');
    shot('pulls-new-changes.png');
    // "All changes" goes back to the whole pull request; the range bar offers the new range again.
    await click(`${detail()} [data-testid=pr-range-all]`, 'All changes');
    await waitFor(() => js(`return document.querySelector('${rangeNew}')?.getAttribute('aria-pressed') === 'false'`), { what: 'all changes' });
    await click(rangeNew, 'the new range in the range bar');
    await waitFor(() => js(`return document.querySelector('${rangeNew}')?.getAttribute('aria-pressed') === 'true'`), { what: 'the new range again' });
    // The new head is now the opened one: the merge box no longer holds the merge for it.
    await click(`${detail()} [role=tab]`, 'the Overview tab');
    await waitFor(async () => (await text(`${mergeBox} [data-merge-blocked]`)) !== 'New commits since you opened this pull request · show the new changes first',
      { what: 'the merge box without the hold' });
    head = pushed;
  });

  test('after the merge the branch is cleaned up, past git\'s "not fully merged"', async () => {
    // The checks pass meanwhile; the merge box, shown again, offers the merge.
    Object.assign(gh.github.prs['o/r#7'], { mergeState: 'CLEAN', infoRollup: 'SUCCESS' });
    await click(`${detail()} [role=tab]:nth-child(2)`, 'the Files tab');
    await click(`${detail()} [role=tab]`, 'the Overview tab');
    await clickButton('Merge…', `${detail()} [data-merge-box]`);
    await clickButton('Squash and merge', '[data-merge-sheet]');
    await toastSeen('Merged');
    const card = `${detail()} [data-cleanup-card]`;
    await waitFor(async () => (await text(`${card} h3`)) === 'Merged — clean up topic?', { what: 'the clean-up card' });
    const labels = await js(`return [...document.querySelectorAll('${card} label')].map((l) => l.textContent)`);
    assert.deepEqual(labels, ['Delete origin/topic', 'Delete the local branch', 'Switch to main and pull']);
    shot('pulls-cleanup.png');
    // The project's tab shows the branch's pull request while the clone is on topic.
    const chip = `[data-project-pr="${prKey()}"]`;
    await waitFor(() => js(`return !!document.querySelector('${chip}')`), { what: 'the project chip of #7' });
    await clickButton('Clean up', card);
    await waitFor(async () => (await text(`${card} [role=alert]`))?.startsWith('git says topic has commits that are not in main'), { what: 'the not-fully-merged note' });
    shot('pulls-cleanup-anyway.png');
    await clickButton('Delete anyway', card);
    await toastSeen('Cleaned up topic');
    // On main the project has no branch pull request: the chip goes without a reload, well
    // before the minute the status polls take.
    await waitFor(() => js(`return !document.querySelector('${chip}')`), { what: 'the chip gone with the branch', timeoutMs: 10_000 });
    // The project's side names the branch it is on now.
    // The column's way back, named after where it leads (the inbox or the project).
    await waitFor(() => js(`const b = [...document.querySelectorAll('[data-pulls-column] button')].find((x) => x.textContent.startsWith('← '));
      if (b) b.click(); return !!document.querySelector('[data-pulls-mode="project"]');`), { what: 'back to the list' });
    await click('[data-pulls-mode="project"]', 'the project side');
    await waitFor(async () => (await text('[data-branch-card] [data-branch-name]')) === 'main', { what: 'main on the branch card', timeoutMs: 10_000 });
    shot('pulls-cleanup-project.png');
    await click('[data-pulls-mode="inbox"]', 'the review inbox');
    await openSeven();
    const local = gitIn(clone, app.home.home);
    assert.equal(local('rev-parse', '--abbrev-ref', 'HEAD').trim(), 'main');
    assert.equal(local('branch', '--list', 'topic').trim(), '');
    const served = gitIn(path.join(app.home.dir, 'served', 'o/r.git'), app.home.home);
    assert.equal(served('branch', '--list', 'topic').trim(), '');
  });

  test('a check\'s Details opens in the browser only after the back end vetted the link', async () => {
    await click(`${detail()} [role=tab]:nth-child(4)`, 'the Checks tab');
    await waitFor(() => text(`${detail()} [data-checks-summary]`), { what: 'the checks tab' });
    const checks = (await invokeOk(app.driver, 'pr_checks', { key: prKey() })).checks;
    // A check on the host opens after the back end vetted it: the browser loads it from the host.
    const onHost = checks.find((c) => c.url);
    gh.journal = [];
    await js(`document.querySelector('${detail()} [data-check="${onHost.name}"] [data-check-details]').click()`);
    await waitFor(() => gh.journal.some((r) => r.method === 'GET' && onHost.url.endsWith(r.path)), { what: 'the check page loaded from the host' });
    await painted(app.driver, { what: 'the check page' });
    shot('pulls-check-opened.png');
  });
});

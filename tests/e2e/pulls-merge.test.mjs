// Merging and editing a pull request as a new user would, in the real window: the merge is
// off until "Allow merging from kivo" is turned on in Settings › Code hosting (and the command
// refuses before any request); then #7 opens, its description is edited while someone changes
// it on the host ("Keep mine and save" writes the user's text), and the merge sheet "Merge o/r
// #7" merges it with one PUT at the head the user opened. Screenshots go to KIVO_E2E_SHOTS
// when it is set.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { defaultState, pr7, startGithub } from '../fakes/github.mjs';
import { clickWhenReady, invoke, startApp, startWindowManager, waitFor, waitForSteady } from './lib/harness.mjs';
import { painted } from './lib/paint.mjs';
import { openClone, servedTopic } from './lib/pulls.mjs';

const TOKEN = 'ghp-e2e-pulls-merge-0123456789';

describe('merging and editing a pull request in the real window', { timeout: 300_000 }, () => {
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
  const shot = (name) => execFileSync('import', ['-window', 'root', path.join(process.env.KIVO_E2E_SHOTS || app.home.dir, name)]);
  const prKey = () => `${host}/o/r#7`;
  const puts = () => gh.journal.filter((r) => r.method === 'PUT' && r.path === '/api/v3/repos/o/r/pulls/7/merge');

  before(async () => {
    gh = await startGithub();
    host = `127.0.0.1:${gh.port}`;
    wm = await startWindowManager();
    app = await startApp({ env: { KIVO_HEADLESS: '0', KIVO_SECRETS_BACKEND: 'file' } });
    const served = servedTopic(app, gh);
    head = served.head;
    served.bare('update-ref', '-d', 'refs/heads/topic');
    gh.github = { ...defaultState(), token: TOKEN, prs: {
      'o/r#7': pr7({ title: 'Teach the parser tabs', body: 'Tabs are whitespace too.', headSha: head, baseSha: served.base, autoMerge: null }),
    } };
    gh.viewed = new Map();
    gh.viewedBatches = new Map();
    clone = await openClone(app, host, TOKEN);
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
    wm?.kill();
  });

  test('with the switch off the merge is refused before any request', async () => {
    gh.journal = [];
    const r = await invoke(app.driver, 'pr_merge', { key: prKey(), method: 'squash', headSha: head, title: null, message: null });
    assert.equal(r.error, 'bad:Merging from kivo is off (Settings › Code hosting)');
    assert.equal(gh.journal.length, 0);
  });

  test('the user turns on "Allow merging from kivo" in Settings › Code hosting', async () => {
    await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings"])');
    await waitFor(() => js('return !!document.querySelector("[data-settings-app]")'), { what: 'the settings app' });
    await click('[data-settings-section="codeHosting"]', 'the Code hosting section');
    // The section grows as its accounts and sign-in rows arrive, moving the switch at its foot:
    // it is clicked once it stands still, where a click aimed at its old place would miss.
    await waitForSteady(() => js('const r = document.querySelector("[data-testid=code-hosting-merging] [role=switch]")?.getBoundingClientRect(); return r ? [r.x, r.y].join() : null'),
      { forMs: 100, what: 'the merging switch standing still' });
    await click('[data-testid=code-hosting-merging] [role=switch]', 'the merging switch');
    await waitFor(() => js('return document.querySelector("[data-testid=code-hosting-merging] [role=switch]")?.getAttribute("aria-checked") === "true"'),
      { what: 'the switch on' });
    // The back end now reads the switch as on: a malformed head is the first refusal.
    await waitFor(async () => (await invoke(app.driver, 'pr_merge', { key: prKey(), method: 'squash', headSha: 'x', title: null, message: null })).error
      === 'bad:invalid head commit', { what: 'the back end to see the switch' });
    shot('pulls-merge-setting.png');
  });

  test('#7 opens and its description is edited while the host changes it', async () => {
    await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('r').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    // With a project open the app starts on the project's side; these rows are in the review inbox.
    await click('[data-pulls-mode="inbox"]', 'the review inbox');
    await waitFor(async () => (await text('[data-pulls-repos]')) === 'Repositories (1)', { what: '"Repositories (1)"', timeoutMs: 30_000 });
    await click('[data-pulls-repos]', 'the repositories section');
    await click(`[data-pulls-repo="${host}/o/r"]`, 'the o/r repository');
    await click(`[data-pr-row="${prKey()}"]`, 'the #7 row');
    await click(`[data-pr-detail="${prKey()}"] [role=tab]`, 'the Overview tab');
    await clickButton('Edit', `[data-pr-detail="${prKey()}"]`);
    const area = await waitFor(async () => (await app.driver.findElements({ css: '[data-description-editor] textarea' }))[0], { what: 'the editor' });
    // The editor's first renders (its people arriving) redraw the text area from the draft: an
    // edit made the instant it mounted can be drawn over, where a person starts once it is shown.
    await waitForSteady(() => js('return document.querySelector("[data-description-editor] textarea")?.value ?? null'),
      { forMs: 100, what: 'the editor standing still' });
    // The old text replaced (as a paste over a selection), then a key typed at the end.
    await js(`const t = document.querySelector('[data-description-editor] textarea');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(t, 'Mine: tabs and spaces');
      t.dispatchEvent(new Event('input', { bubbles: true }));`);
    await area.sendKeys(Key.END, '.');
    assert.equal(await js('return document.querySelector("[data-description-editor] textarea").value'), 'Mine: tabs and spaces.');
    gh.github.prs['o/r#7'].body = 'Changed on the host';
    await clickButton('Save', '[data-description-editor]');
    const alert = await waitFor(() => text('[data-description-editor] [role=alert]'), { what: 'the stale alert' });
    assert.match(alert, /The description was changed on the code host while you were editing\. Your text is kept; reload to compare\./);
    await waitFor(() => text('[data-edit-conflict]'), { what: 'the conflict view' });
    shot('pulls-edit-conflict.png');
    await clickButton('Keep mine and save', '[data-edit-conflict]');
    await waitFor(() => gh.github.prs['o/r#7'].body === 'Mine: tabs and spaces.', { what: 'the new text on the host' });
  });

  test('the merge sheet "Merge o/r #7" merges once at the opened head', async () => {
    gh.journal = [];
    const box = `[data-pr-detail="${prKey()}"] [data-merge-box]`;
    await waitFor(() => text(`${box} [data-merge-state]`), { what: 'the merge state' });
    // With merging switched off the ready pull request has no merge box; on again, it has.
    const allow = (on) => js('window.__KIVO_STORES__.useSettings.getState().update({ pullsAllowMerge: arguments[0] })', on);
    await allow(false);
    await waitFor(() => js('return !document.querySelector(arguments[0])', box), { what: 'no merge box with merging off' });
    await allow(true);
    await waitFor(() => text(`${box} [data-merge-state]`), { what: 'the merge box back' });
    // Escape closes the sheet and hands the keyboard back to "Merge…", the panel staying open.
    await js(`const b = [...document.querySelectorAll(arguments[0] + ' button')].find((x) => x.textContent.trim() === 'Merge…'); b.focus(); b.click();`, box);
    await waitFor(() => js('return !!document.querySelector("[data-merge-sheet]")'), { what: 'the merge sheet' });
    await js('document.querySelector("[data-merge-sheet] button").focus()');
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(() => js('return !document.querySelector("[data-merge-sheet]")'), { what: 'the merge sheet closed by Escape' });
    assert.equal(await js('return document.activeElement?.textContent.trim() === "Merge…" && !!document.activeElement.closest(arguments[0])', box), true);
    assert.equal(await js('return !!document.querySelector("[data-app-panel] [data-pulls-app]")'), true);
    await clickButton('Merge…', box);
    await waitFor(() => js('return !!document.querySelector(\'[role=dialog][aria-label="Merge o/r #7"]\')'), { what: 'the merge sheet' });
    await js('document.querySelector("[data-merge-sheet]")?.scrollIntoView({ block: "center" })');
    await painted(app.driver, { what: 'the merge sheet' });
    shot('pulls-merge-sheet.png');
    assert.equal(await text(`${box} [data-merge-state]`), 'Ready to merge');
    assert.match(await text('[data-merge-sheet]'), new RegExp(`You reviewed ${head.slice(0, 7)}\\. The merge is refused if the pull request changed since\\.`));
    assert.deepEqual(await js(`return ['Commit title', 'Commit message'].map((n) => document.querySelector('[data-merge-sheet] [aria-label="' + n + '"]')?.placeholder)`),
      ['Host default', 'Host default']);
    // A host that is rate-limiting the account refuses the first try: the sheet says when
    // requests resume, not the reset's raw number, and the same button tries again.
    gh.routes.push({ first: true, method: 'PUT', path: '/api/v3/repos/o/r/pulls/7/merge', status: 429, headers: { 'retry-after': '120' },
      body: '', times: 1, used: 0 });
    await clickButton('Squash and merge', '[data-merge-sheet]');
    const limited = await waitFor(() => text('[data-merge-sheet] [role=alert]'), { what: 'the refusal in the sheet' });
    assert.match(limited, /^Rate limit · resumes \d{1,2}:\d{2}/);
    await painted(app.driver, { what: 'the refused merge' });
    shot('pulls-merge-rate.png');
    await clickButton('Squash and merge', '[data-merge-sheet]');
    await waitFor(() => js('return [...document.querySelectorAll("[data-toast], [role=status]")].some((t) => t.textContent.includes("Merged"))'),
      { what: 'the "Merged" toast' });
    shot('pulls-merged.png');
    const sent = puts();
    assert.equal(sent.length, 2);
    for (const s of sent) assert.equal(JSON.parse(s.body).sha, head);
  });
});

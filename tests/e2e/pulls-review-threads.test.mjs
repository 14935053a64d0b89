// The conversations of a pull request in its Files tab, in the real window of a headless run
// whose code-host test hooks send gitea.test to the Gitea fake: each conversation on a shown
// file is listed with its comments and marked in the diff's gutter; the user replies to it,
// edits their own comment, resolves and reopens it and deletes their reply, and each change
// is on the host and shown after the reload. A host that refuses tells why in a toast.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';

import { defaultState, giteaHandler } from '../fakes/gitea.mjs';
import { startFakeHosts } from './lib/fakehosts.mjs';
import { clickWhenReady, gitIn, invoke, invokeOk, startApp, viewShot, waitFor } from './lib/harness.mjs';
import { commentOnRow } from './lib/review.mjs';

const TOKEN = 'gitea-e2e-threads-0123456789';
const KEY = 'gitea.test/o/r#7';

describe('conversations in the diff: reply, edit, resolve, delete', { timeout: 180_000 }, () => {
  let app;
  let fakes;
  let gitea;
  let home;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const card = (id) => `[data-testid=pr-review-area] [data-thread="${id}"]`;
  const click = (css, what) => clickWhenReady(app.driver, css, what);
  const pr = () => gitea.gitea.prs['o/r#7'];
  const hostComment = (id) => Object.values(pr().lineComments).flat().find((c) => String(c.id) === String(id));
  const bodies = (id) => js(`return [...document.querySelectorAll(arguments[0] + ' [data-comment-body]')].map((e) => e.textContent)`, card(id));
  const toasts = () => js('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.kind + ": " + t.message)');

  const shot = (name) => viewShot(app, name);

  before(async () => {
    fakes = await startFakeHosts({ 'gitea.test': {} });
    gitea = fakes.hosts['gitea.test'];
    gitea.gitea = { ...defaultState(), token: TOKEN };
    gitea.handle = giteaHandler(gitea);
    app = await startApp({ env: fakes.env });
    home = app.home;
    const clone = path.join(home.dir, 'orbit');
    fs.mkdirSync(clone);
    const git = gitIn(clone, home.home);
    git('init', '-q', '-b', 'main');
    git('remote', 'add', 'origin', 'https://gitea.test/o/r.git');
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'gitea', host: 'gitea.test', token: TOKEN, username: null, org: null });
    await waitFor(async () => (await invoke(app.driver, 'ws_load')).value?.catalog?.order?.length > 0, { what: 'the first workspace' });
    await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, clone);
    await app.driver.actions().keyDown('\uE009').keyDown('\uE008').sendKeys('r').keyUp('\uE008').keyUp('\uE009').perform();
    // With a project open the app starts on the project's side; these rows are in the review inbox.
    await click('[data-pulls-mode="inbox"]', 'the review inbox');
    await click('[data-pulls-repos]', 'the repositories section');
    await click('[data-pulls-repo="gitea.test/o/r"]', 'the o/r repository');
    await click(`[data-pr-row="${KEY}"]`, 'the #7 row');
    await waitFor(() => js(`return !!document.querySelector('[data-pr-detail] [data-pr-detail-tab=files]')`), { what: 'the Files tab' });
    await js(`document.querySelector('[data-pr-detail] [data-pr-detail-tab=files]').click()`);
  });

  after(async () => {
    await app?.stop();
    await fakes?.close();
  });

  test('the conversations of the shown files are listed and marked in the diff', async () => {
    await waitFor(() => js('return document.querySelectorAll(arguments[0]).length === 2', '[data-testid=pr-review-area] [data-thread]'), { what: 'two conversations', timeoutMs: 30_000 });
    assert.deepEqual(await bodies('101'), ['Why this line?']);
    assert.equal(await js(`return document.querySelector(arguments[0]).dataset.resolved`, card('102')), 'true');
    // Both places carry the conversation mark: the added line of file0, the removed line of file1.
    const marked = await js(`return [...document.querySelectorAll('[data-testid=pr-review-diff] [data-line]')]
      .filter((r) => getComputedStyle(r).boxShadow !== 'none').map((r) => r.dataset.kind + ' ' + r.textContent.trim())`);
    assert.equal(marked.length, 2, JSON.stringify(marked));
    assert.ok(marked.some((m) => m.startsWith('add') && m.includes('new line 0')), JSON.stringify(marked));
    assert.ok(marked.some((m) => m.startsWith('del') && m.includes('old line 1')), JSON.stringify(marked));
    // Another's comment offers neither edit nor delete; the user's comment in a review with others offers edit only.
    assert.equal(await js('return document.querySelectorAll(arguments[0]).length', `${card('101')} [data-testid=pr-comment-delete]`), 0);
    assert.equal(await js('return document.querySelectorAll(arguments[0]).length', `${card('101')} [data-testid=pr-comment-edit]`), 1);
  });

  test('a reply reaches the host once and shows in its conversation', async () => {
    await click(`${card('101')} [data-testid=pr-thread-reply]`, 'Reply');
    const box = await waitFor(async () => (await app.driver.findElements(By.css(`${card('101')} [data-testid=pr-composer-body]`)))[0], { what: 'the reply box' });
    await box.sendKeys('Because of the new name.');
    await shot('threads-reply.png');
    await click(`${card('101')} [data-testid=pr-composer-send]`, 'the Reply button');
    await waitFor(async () => (await bodies('101')).length === 2, { what: 'the reply in the conversation', timeoutMs: 30_000 });
    assert.deepEqual(await bodies('101'), ['Why this line?', 'Because of the new name.']);
    const replies = gitea.journal.filter((r) => r.method === 'POST' && r.path === '/api/v1/repos/o/r/pulls/7/comments/101/replies');
    assert.equal(replies.length, 1);
    assert.deepEqual(JSON.parse(replies[0].body), { body: 'Because of the new name.' });
    assert.equal(await js('return document.querySelectorAll(arguments[0]).length', `${card('101')} [data-testid=pr-composer-body]`), 0, 'the box closed');
  });

  test('editing the own comment changes it on the host', async () => {
    await click(`${card('101')} [data-thread-comment="101"] [data-testid=pr-comment-edit]`, 'Edit');
    const editBox = `${card('101')} [data-testid=pr-comment-edit-body]`;
    await waitFor(async () => (await app.driver.findElements(By.css(editBox)))[0], { what: 'the edit box' });
    // Replace the whole text the way typing over a selection does: the value, then the input event.
    await js(`const t = document.querySelector(arguments[0]);
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(t, arguments[1]);
      t.dispatchEvent(new Event('input', { bubbles: true }));`, editBox, 'Why this name?');
    await click(`${card('101')} [data-testid=pr-comment-edit-save]`, 'Save');
    await waitFor(async () => (await bodies('101'))[0] === 'Why this name?', { what: 'the edited text', timeoutMs: 30_000 })
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify({ shown: await bodies('101'), toasts: await toasts(), host: hostComment(101),
        edits: gitea.journal.filter((r) => r.method === 'PATCH').map((r) => r.path) })}`); });
    assert.equal(hostComment(101).body, 'Why this name?');
  });

  test('resolve and reopen', async () => {
    await click(`${card('101')} [data-testid=pr-thread-resolve]`, 'Resolve');
    await waitFor(() => js(`return document.querySelector(arguments[0])?.dataset.resolved === 'true'`, card('101')), { what: 'the resolved conversation', timeoutMs: 30_000 });
    assert.equal(hostComment(101).resolver.login, 'alice');
    assert.equal(await js('return document.querySelector(arguments[0]).textContent', `${card('101')} [data-testid=pr-thread-resolve]`), 'Unresolve');
    await shot('threads-resolved.png');
    await click(`${card('101')} [data-testid=pr-thread-resolve]`, 'Unresolve');
    await waitFor(() => js(`return document.querySelector(arguments[0])?.dataset.resolved === 'false'`, card('101')), { what: 'the reopened conversation', timeoutMs: 30_000 });
    assert.equal(hostComment(101).resolver, null);
  });

  test('deleting the own reply removes it on the host', async () => {
    const reply = Object.entries(pr().lineComments).find(([, list]) => list.some((c) => c.body === 'Because of the new name.'));
    assert.ok(reply, 'the reply is its own review on the host');
    const commentId = reply[1][0].id;
    await click(`${card('101')} [data-thread-comment="${commentId}"] [data-testid=pr-comment-delete]`, 'Delete');
    // The host keeps no copy, so the window asks first.
    await waitFor(() => js(`const b = [...document.querySelectorAll('[role=dialog] [data-dialog-footer] button')].find((x) => x.textContent.trim() === 'Delete');
      if (b) b.click(); return !!b;`), { what: 'the confirmation' });
    await waitFor(async () => (await bodies('101')).length === 1, { what: 'the reply gone', timeoutMs: 30_000 });
    assert.equal(pr().lineComments[reply[0]], undefined);
    assert.ok(!pr().reviews.some((r) => String(r.id) === reply[0]));
  });

  test('"Start review" keeps the comment pending, the next one is "Add to review", "Request changes" submits both', async () => {
    const pick = async (text, timeoutMs = 30_000) => {
      await commentOnRow(app, 'add', text);
      return waitFor(async () => (await app.driver.findElements(By.css('[data-testid=pr-composer] [data-testid=pr-composer-body]')))[0], { what: 'the composer', timeoutMs });
    };
    const label = (id) => js('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', `[data-testid=pr-composer] [data-testid=${id}]`);
    assert.equal(await js('return document.querySelector("[data-testid=pr-review-requestChanges]").disabled'), true, 'nothing to submit yet');
    // With nothing pending, approving is the one click the review box leads with.
    assert.equal(await js('return document.querySelector("[data-testid=pr-review-approve]").dataset.oneClick ?? null'), 'true');
    const box = await pick('new line 2');
    assert.equal(await label('pr-composer-send'), 'Start review');
    assert.equal(await label('pr-composer-secondary'), 'Add single comment');
    await box.sendKeys('Rename this');
    await click('[data-testid=pr-composer] [data-testid=pr-composer-send]', 'Start review');
    const pending = await waitFor(() => pr().reviews.find((r) => r.state === 'PENDING'), { what: 'the pending review on the host', timeoutMs: 30_000 });
    assert.deepEqual(pr().lineComments[pending.id].map((c) => c.body), ['Rename this']);
    // The host has the comment before the window hears back; until then the box stays open
    // with the sent text and `c` opens no second one.
    await waitFor(() => js('return document.querySelectorAll("[data-testid=pr-composer]").length === 0'), { what: 'the sent comment\'s box closed', timeoutMs: 30_000 });
    // The waiting comment is counted in the review panel until the review is sent.
    await waitFor(() => js('return document.querySelector("[data-testid=pr-review-pending]")?.textContent === "1 pending comment in your review"'),
      { what: 'the pending count', timeoutMs: 20_000 });
    // A comment waits in the review: approving now would publish it, so it is no longer one click.
    await waitFor(() => js('return document.querySelector("[data-testid=pr-review-approve]")?.dataset.oneClick === undefined'),
      { what: 'Approve no longer one click', timeoutMs: 20_000 });
    // The pending review's conversation is drawn under the line as its listing comes back, which
    // may move the line between the pick and the key: a pick that opened nothing is made again.
    // A box a slower pick left open (or one opened on the conversation) is cancelled first, so each
    // try starts from no box and reads the label of the one it opened.
    let seen = [];
    await waitFor(async () => {
      await js('document.querySelectorAll("[data-testid=pr-composer] [data-testid=pr-composer-cancel]").forEach((b) => b.click())');
      await waitFor(() => js('return document.querySelectorAll("[data-testid=pr-composer]").length === 0'), { what: 'no box open', timeoutMs: 5_000 });
      await pick('new line 2', 3_000);
      seen = await js('return [...document.querySelectorAll("[data-testid=pr-composer] [data-testid=pr-composer-send]")].map((e) => e.textContent)');
      return seen.length === 1 && seen[0] === 'Add to review';
    }, { what: '"Add to review"', timeoutMs: 30_000 }).catch((e) => { throw new Error(`${e.message} (boxes: ${JSON.stringify(seen)})`); });
    assert.equal(await label('pr-composer-secondary'), null);
    await click('[data-testid=pr-composer] [data-testid=pr-composer-cancel]', 'Cancel');
    await app.driver.findElement(By.css('[data-testid=pr-review-summary]')).sendKeys('Please rename');
    await click('[data-testid=pr-review-requestChanges]', 'Request changes');
    await waitFor(() => pr().reviews.find((r) => r.id === pending.id).state === 'REQUEST_CHANGES', { what: 'the submitted review', timeoutMs: 30_000 });
    assert.equal(pr().reviews.find((r) => r.id === pending.id).body, 'Please rename');
    assert.equal(pr().reviews.filter((r) => r.state === 'REQUEST_CHANGES').length, 1);
    await waitFor(async () => (await toasts()).includes('success: Changes requested'), { what: 'the success toast' });
    await waitFor(() => js('return !document.querySelector("[data-testid=pr-review-pending]")'), { what: 'no count once the review is sent', timeoutMs: 20_000 });
  });

  test('a host that refuses: the toast names the action and the conversation stays as it was', async () => {
    const editTo = async (text) => {
      await click(`${card('101')} [data-thread-comment="101"] [data-testid=pr-comment-edit]`, 'Edit');
      const editBox = `${card('101')} [data-testid=pr-comment-edit-body]`;
      await waitFor(async () => (await app.driver.findElements(By.css(editBox)))[0], { what: 'the edit box' });
      await js(`const t = document.querySelector(arguments[0]);
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(t, arguments[1]);
        t.dispatchEvent(new Event('input', { bubbles: true }));`, editBox, text);
      // Save is clicked once the box holds the new text and the button takes it: on a busy
      // machine the typed value may not have reached the form yet.
      const save = `${card('101')} [data-testid=pr-comment-edit-save]`;
      await waitFor(() => js(`const b = document.querySelector(arguments[0]); const t = document.querySelector(arguments[1]);
        return !!b && !b.disabled && t?.value === arguments[2];`, save, editBox, text), { what: 'Save ready' });
      // A press that reaches the button while it is drawn again is lost on a busy machine: when
      // the host has heard nothing after a while and the button still stands, it is pressed again.
      const before = gitea.journal.length;
      const saved = () => gitea.journal.slice(before).some((r) => r.method === 'PATCH');
      await click(save, 'Save');
      const heard = await waitFor(async () => saved(), { what: 'the save reaching the host', timeoutMs: 5_000 }).catch(() => false);
      if (!heard && await js('const b = document.querySelector(arguments[0]); return !!b && !b.disabled', save)) await click(save, 'Save');
    };
    const cases = [
      {
        what: 'reopening',
        // The fault answers after the fake stored the change; it is undone there so only the answer is wrong.
        route: { path: '/api/v1/repos/o/r/pulls/comments/102/unresolve', method: 'POST', after: '5xx', status: 500 },
        act: async () => {
          const keep = hostComment(102).resolver;
          await click(`${card('102')} [data-testid=pr-thread-resolve]`, 'Unresolve');
          return () => { hostComment(102).resolver = keep; };
        },
        toast: 'error: Could not unresolve: ',
        stays: async () => assert.equal(await js(`return document.querySelector(arguments[0]).dataset.resolved`, card('102')), 'true'),
      },
      {
        what: 'an edit',
        route: { path: '/api/v1/repos/o/r/issues/comments/101', method: 'PATCH', first: true, status: 422, json: { message: 'the comment is locked' } },
        act: async () => { await editTo('Never saved'); return () => {}; },
        toast: 'error: Could not save the comment: ',
        stays: async () => assert.equal(hostComment(101).body, 'Why this name?'),
      },
    ];
    for (const c of cases) {
      gitea.routes = [{ ...c.route, times: 1, used: 0 }];
      const seen = new Set(await js('return window.__KIVO_STORES__.useUi.getState().toasts.map((t) => t.id)'));
      const undo = await c.act();
      const fresh = () => js('return window.__KIVO_STORES__.useUi.getState().toasts.filter((t) => !arguments[0].includes(t.id)).map((t) => t.kind + ": " + t.message)', [...seen]);
      const told = await waitFor(async () => (await fresh()).find((t) => t.startsWith(c.toast)), { what: `the error toast of ${c.what}`, timeoutMs: 30_000 })
        .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify({ toasts: await toasts(), journal: gitea.journal.slice(-5).map((r) => `${r.method} ${r.path}`) })}`); });
      assert.ok(told.length > c.toast.length, told);
      undo();
      await c.stays();
      gitea.routes = [];
    }
    // The refused edit keeps its box with the text typed; Cancel shows the host's text again.
    assert.equal(await js('return document.querySelector(arguments[0])?.value', `${card('101')} [data-testid=pr-comment-edit-body]`), 'Never saved');
    await click(`${card('101')} [data-testid=pr-comment-edit-cancel]`, 'Cancel');
    await waitFor(async () => (await bodies('101'))[0] === 'Why this name?', { what: 'the host\'s text' });
    // The error notices go, so that none lies over a button the next test clicks.
    await js('const ui = window.__KIVO_STORES__.useUi.getState(); for (const t of ui.toasts) ui.dismissToast(t.id);');
  });
  test('a reply begun and left is opened again by Reply, not started twice', async () => {
    // The box is typed into once it is shown and can take keys, not merely once it is in the page.
    const replyBox = () => waitFor(async () => {
      const [box] = await app.driver.findElements(By.css(`${card('101')} [data-testid=pr-composer-body]`));
      return box && (await box.isDisplayed()) && (await box.isEnabled()) ? box : null;
    }, { what: 'the reply box' });
    const kept = async () => (await invokeOk(app.driver, 'pr_outbox_list', { key: KEY })).filter((e) => e.inReplyTo === '101');
    await click(`${card('101')} [data-testid=pr-thread-reply]`, 'Reply');
    // The box can be in the page and shown a moment before it takes keys (its pane still
    // settling): typing is tried again until the driver can reach it.
    await waitFor(async () => {
      try {
        await (await replyBox()).sendKeys('Half a thought');
        return true;
      } catch (e) {
        if (e?.name === 'ElementNotInteractableError') return null;
        throw e;
      }
    }, { what: 'the reply box to take keys' });
    await waitFor(async () => (await kept()).some((e) => e.body === 'Half a thought'), { what: 'the reply kept on disk' });
    // Away from the Files tab and back: the box is gone, the text is kept.
    await js(`document.querySelector('[data-pr-detail] [data-pr-detail-tab=overview]').click()`);
    await waitFor(() => js('return !document.querySelector(arguments[0])', `${card('101')} [data-testid=pr-composer-body]`), { what: 'the box gone with the Files tab' });
    await js(`document.querySelector('[data-pr-detail] [data-pr-detail-tab=files]').click()`);
    await click(`${card('101')} [data-testid=pr-thread-reply]`, 'Reply again');
    assert.equal(await (await replyBox()).getAttribute('value'), 'Half a thought');
    await (await replyBox()).sendKeys(', finished');
    await waitFor(async () => { const k = await kept(); return k.length === 1 && k[0].body === 'Half a thought, finished'; },
      { what: 'one kept reply with the whole text' });
    // Cancel discards it here and on disk.
    await click(`${card('101')} [data-testid=pr-composer-cancel]`, 'Cancel');
    await waitFor(async () => (await kept()).length === 0, { what: 'no reply kept' });
  });
});

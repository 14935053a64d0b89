// A read-only sign-in in the review view of the real window: the GitLab fake answers the
// token's scopes without "api", so the account is connected read-only, and the Files tab of
// its merge request offers no writes. The comment box, the summary, the verdicts, replies,
// resolving and the user's own edit and delete say why or are not there; the back end refuses
// a comment sent anyway and nothing reaches the host. Once the account may write again, the
// same view offers them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';

import { PROJECT, defaultState, mr7, startGitlab } from '../fakes/gitlab.mjs';
import { invoke, invokeOk, startApp, viewShot, waitFor } from './lib/harness.mjs';
import { frames } from './lib/paint.mjs';
import { openPullFiles } from './lib/review.mjs';

const TOKEN = 'glpat-e2e-read-only-0123456789abcdef';
const LOCKED = 'This sign-in is read-only. Reconnect with write access in Settings › Code hosting.';
const BLOCKED = 'This sign-in is read-only. Reconnect with write access.';

// Alice's own comment on the first changed file, which she could edit and delete if she could write.
const own = {
  id: 'a11ce00000000000000000000000000000000001', individual_note: false,
  notes: [{
    id: 301, body: 'My own note', author: { id: 42, username: 'alice', avatar_url: 'https://gitlab.example/alice.png' },
    system: false, resolvable: true, resolved: false, created_at: '2026-03-01T09:30:00.000Z', updated_at: '2026-03-01T09:30:00.000Z',
    position: {
      position_type: 'text', base_sha: 'ba5e', start_sha: 'ba5e', head_sha: 'c0ffee0000000000000000000000000000000007',
      old_path: 'src/file0.ts', new_path: 'src/file0.ts', new_line: 1, old_line: null,
    },
  }],
};

describe('a read-only sign-in in the review view', { timeout: 150_000 }, () => {
  let app;
  let gl;
  let host;
  let account;
  const key = () => `${host}/${PROJECT}#7`;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const mr = () => gl.gitlab.mrs[`${PROJECT}!7`];
  const files = () => `[data-pr-detail="${key()}"] [data-pr-detail-tab="files"]`;
  // What the review view offers: every control that writes, with whether it is there and enabled.
  const offered = () => js(`const q = (s) => [...document.querySelectorAll('[data-pr-detail] ' + s)];
    const verdicts = q('[data-testid^=pr-review-]').filter((b) => b.tagName === 'BUTTON');
    return {
      locked: q('[data-testid=pr-review-locked]')[0]?.textContent ?? null,
      summary: q('[data-testid=pr-review-summary]').map((t) => [t.disabled, t.title])[0] ?? null,
      verdicts: verdicts.map((b) => [b.textContent, b.disabled, b.title]),
      plus: q('[data-testid=pr-review-diff] [data-comment-plus]').length,
      threads: q('[data-thread]').length,
      reply: q('[data-testid=pr-thread-reply]').length,
      resolve: q('[data-testid=pr-thread-resolve]').length,
      edit: q('[data-testid=pr-comment-edit]').length,
      remove: q('[data-testid=pr-comment-delete]').length,
      composer: q('[data-testid=pr-composer]').length,
    };`);
  const diffShown = () => waitFor(() => js('return document.querySelectorAll("[data-testid=pr-review-diff] [data-line][data-kind=add]").length > 0'),
    { what: 'the diff lines', timeoutMs: 30_000 });
  const threadsShown = () => waitFor(() => js('return document.querySelectorAll("[data-pr-detail] [data-thread-comment]").length > 0'),
    { what: 'the conversations' });

  before(async () => {
    gl = await startGitlab();
    host = `127.0.0.1:${gl.port}`;
    gl.gitlab = { ...defaultState(), token: TOKEN, scopes: ['read_api', 'read_user'], mrs: { [`${PROJECT}!7`]: mr7() } };
    mr().discussions.push(own);
    app = await startApp();
    await openPullFiles(app, {
      remote: `http://${host}/${PROJECT}.git`, repo: `${host}/${PROJECT}`, key: key(), file: 'src/file0.ts',
      connect: async () => {
        account = await invokeOk(app.driver, 'pr_account_add_token', { kind: 'gitlab', host: `http://${host}`, token: TOKEN, username: null, org: null });
      },
    });
    await diffShown();
    await threadsShown();
  });

  after(async () => {
    await app?.stop();
    await gl?.close();
  });

  test('the account is connected read-only from the token\'s scopes', () => {
    assert.equal(account.readOnly, true);
    assert.deepEqual(account.scopes, ['read_api', 'read_user']);
  });

  test('the review view offers no writes and says why', async () => {
    const seen = await waitFor(async () => {
      const o = await offered();
      return o.locked ? o : null;
    }, { what: 'the read-only reason' });
    assert.equal(seen.locked, LOCKED);
    assert.deepEqual(seen.summary, [true, LOCKED]);
    assert.ok(seen.verdicts.length >= 2, JSON.stringify(seen.verdicts));
    for (const [label, disabled, title] of seen.verdicts) assert.deepEqual([label, disabled, title], [label, true, BLOCKED]);
    assert.ok(seen.verdicts.some(([label]) => label === 'Approve'));
    assert.ok(seen.threads >= 1, 'the conversations are still shown');
    assert.deepEqual([seen.plus, seen.reply, seen.resolve, seen.edit, seen.remove, seen.composer], [0, 0, 0, 0, 0, 0]);
    // A picked line says it is picked, but "c" opens no comment box on it.
    const row = await app.driver.findElement(By.xpath('//*[@data-testid="pr-review-diff"]//*[@data-line][@data-kind="add"]'));
    await row.click();
    assert.equal(await js('return document.querySelector("[data-testid=pr-selection]")?.textContent'), 'Line 1 selected');
    await app.driver.actions().sendKeys('c').perform();
    // The key is handled before the next frames are drawn: a composer would be there by then.
    await frames(app.driver);
    assert.equal(await js('return document.querySelectorAll("[data-testid=pr-composer]").length'), 0);
    await viewShot(app, 'review-read-only.png');
  });

  test('a comment sent anyway is refused by the back end and never reaches the host', async () => {
    const before = mr().discussions.length;
    gl.journal = [];
    const res = await invoke(app.driver, 'pr_comment_add', {
      key: key(), clientId: 'c-read-only-1', anchor: null, body: 'Should not land', mode: 'single', inReplyTo: null, headSha: 'c0ffee0000000000000000000000000000000007',
    });
    assert.deepEqual(res, { ok: false, error: 'scope:this sign-in is read-only; reconnect with write access' });
    assert.equal(mr().discussions.length, before);
    assert.deepEqual(gl.journal.filter((r) => r.method !== 'GET'), []);
  });

  test('once the account may write, the same view offers the writes', async () => {
    const file = fs.readdirSync(app.home.dir, { recursive: true }).map((p) => path.join(app.home.dir, p))
      .find((p) => path.basename(p) === 'forge-accounts.json');
    fs.writeFileSync(file, JSON.stringify(JSON.parse(fs.readFileSync(file, 'utf8')).map((a) => ({ ...a, readOnly: false }))));
    await js('document.querySelector(arguments[0]).click()', `[data-pr-detail="${key()}"] [data-pr-detail-tab="overview"]`);
    await js('document.querySelector(arguments[0]).click()', files());
    await diffShown();
    await threadsShown();
    const seen = await waitFor(async () => {
      const o = await offered();
      return o.locked === null && o.resolve > 0 ? o : null;
    }, { what: 'the writes offered' });
    assert.deepEqual(seen.summary, [false, '']);
    assert.ok(seen.plus > 0, 'the comment gutter is back');
    assert.ok(seen.edit >= 1 && seen.remove >= 1, 'her own comment can be edited and deleted');
    assert.ok(seen.verdicts.every(([, , title]) => title !== BLOCKED));
  });
});

// A Gitea / Forgejo account as a new user connects it, in the real window of a headless run
// whose code-host test hooks send gitea.test to the Gitea fake on 127.0.0.1 over TLS: the
// token form finds the Forgejo server, the account is proven, stored with the features the
// server's API description offers and badged "Connected"; then the pull request's detail,
// its change check, conversations and changed files are read through the page's bridge, and
// a check of the account learns the server's features again. What a probe found is not left
// standing beside another server, or one that does not answer. Screenshots go to
// KIVO_E2E_SHOTS when it is set.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';

import { defaultState, giteaHandler, pr } from '../fakes/gitea.mjs';
import { startFakeHosts } from './lib/fakehosts.mjs';
import { invoke, invokeOk, startApp, viewShot, waitFor } from './lib/harness.mjs';

const TOKEN = 'gitea-e2e-accepted-0123456789';

describe('Pull requests on Gitea / Forgejo through the real back end', { timeout: 240_000 }, () => {
  let app;
  let fakes;
  let gitea;
  let account;
  const key = (n = 7) => `gitea.test/o/r#${n}`;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const text = (css) => js(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null`);
  const clickButton = async (label) => {
    const xpath = `//button[normalize-space(.)=${JSON.stringify(label)}]`;
    await waitFor(async () => (await app.driver.findElement(By.xpath(xpath))).isEnabled(), { what: `${label} enabled`, timeoutMs: 10_000 });
    const button = await app.driver.findElement(By.xpath(xpath));
    await js('arguments[0].scrollIntoView({ block: "center" })', button);
    await button.click();
  };
  const shot = (name) => viewShot(app, name);
  const during = async (fn) => {
    gitea.journal = [];
    const value = await fn();
    return { value, requests: gitea.journal.map((r) => `${r.method} ${r.path}`) };
  };

  before(async () => {
    fakes = await startFakeHosts({ 'gitea.test': {} });
    gitea = fakes.hosts['gitea.test'];
    gitea.gitea = { ...defaultState(), flavor: 'forgejo', token: TOKEN, userDelayMs: 1500 };
    gitea.handle = giteaHandler(gitea);
    // down.test is a name whose port has nothing listening: a server that does not answer.
    const closed = await new Promise((resolve) => {
      const probe = net.createServer().listen(0, '127.0.0.1', () => {
        const { port } = probe.address();
        probe.close(() => resolve(port));
      });
    });
    app = await startApp({ env: { ...fakes.env, KIVO_FORGE_CONNECT_TO: `${fakes.env.KIVO_FORGE_CONNECT_TO},down.test:443:127.0.0.1:${closed}` } });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings"])');
    await waitFor(() => js('return !!document.querySelector("[data-settings-app]")'), { what: 'the settings app' });
    await app.driver.findElement(By.css('[data-settings-section="codeHosting"]')).click();
    await waitFor(() => js('return document.querySelector("[data-testid=settings-code-hosting]")?.textContent.includes("No code hosts connected yet.")'),
      { what: 'the empty account list' });
  });

  after(async () => {
    await app?.stop();
    await fakes?.close();
  });

  test('the token form finds the Forgejo server and connects the account with its features', async () => {
    await app.driver.findElement(By.css('select[aria-label="Code host"] option[value="gitea"]')).click();
    await app.driver.findElement(By.css('input[aria-label="Server (optional)"]')).sendKeys('gitea.test');
    await app.driver.findElement(By.css('input[aria-label="Access token"]')).sendKeys(TOKEN);
    await clickButton('Verify and save');
    // While the server proves the token, the form says what it found.
    const found = await waitFor(() => text('[data-testid=probe-found]'), { what: 'the probe line', timeoutMs: 10_000 });
    assert.equal(found, 'Forgejo 8.0.1 found');
    await shot('gitea-found.png');
    const line = await waitFor(async () => {
      const s = await text('[data-testid=code-hosting-status]');
      return s && s.startsWith('Connected') ? s : null;
    }, { what: 'the connected line' }).catch(async (e) => {
      throw new Error(`${e.message}; the form says: ${await text('[data-testid=token-error]')}`);
    });
    assert.equal(line, 'Connected gitea.test (Forgejo 8.0.1) as alice');
    await waitFor(() => js('return document.querySelector("[data-testid=account-health]")?.textContent === "Connected"'), { what: 'the badge' });
    await js('document.querySelector("[data-testid=account-health]").scrollIntoView({ block: "center" })');
    await shot('gitea-connected.png');
    [account] = await invokeOk(app.driver, 'pr_accounts_list');
    assert.equal(account.kind, 'gitea');
    assert.equal(account.host, 'gitea.test');
    assert.equal(account.apiBase, 'https://gitea.test/api/v1');
    assert.deepEqual(account.features, ['resolve', 'replies', 'multiline']);
    // The API description was read once, without the token.
    const described = gitea.journal.filter((r) => r.path === '/swagger.v1.json');
    assert.equal(described.length, 1);
    assert.equal(described[0].headers.authorization, undefined);
    gitea.gitea.userDelayMs = 0;
  });

  test('what a probe found goes once the server is changed or does not answer', async () => {
    const replace = async (label, value) => {
      const input = await app.driver.findElement(By.css(`input[aria-label="${label}"]`));
      await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
      await input.sendKeys(Key.BACK_SPACE);
      if (value) await input.sendKeys(value);
    };
    const refused = 'gitea-e2e-refused-0123456789';
    await replace('Server (optional)', 'gitea.test');
    await replace('Access token', refused);
    await clickButton('Verify and save');
    const error = await waitFor(() => text('[data-testid=token-error]'), { what: 'the refusal' });
    assert.ok(!error.includes(refused), error);
    assert.equal(await text('[data-testid=probe-found]'), 'Forgejo 8.0.1 found');
    // Another address: the server found was the other one.
    await replace('Server (optional)', 'https://down.test');
    assert.equal(await text('[data-testid=probe-found]'), null);
    await clickButton('Verify and save');
    assert.equal(await waitFor(async () => {
      const t = await text('[data-testid=token-error]');
      return t && t !== error ? t : null;
    }, { what: 'the unreachable server' }), 'could not connect to down.test');
    assert.equal(await text('[data-testid=probe-found]'), null);
    await replace('Server (optional)', '');
    await replace('Access token', '');
    assert.deepEqual((await invokeOk(app.driver, 'pr_accounts_list')).map((a) => a.id), [account.id]);
  });

  test('pr_get answers the detail after pull, repository, reviews and statuses', async () => {
    const { value, requests } = await during(() => invokeOk(app.driver, 'pr_get', { key: key() }));
    assert.equal(value.key, key());
    assert.equal(value.accountId, account.id);
    assert.equal(value.title, 'Add the parser');
    assert.equal(value.state, 'open');
    assert.equal(value.author.login, 'bob');
    assert.equal(value.reviewDecision, 'approved');
    assert.equal(value.checks, 'failure');
    assert.equal(value.mergeable, 'clean');
    assert.equal(value.headSha, pr().headSha);
    assert.equal(value.baseSha, pr().mergeBase);
    assert.deepEqual(value.reviewers.map((r) => [r.user.login, r.state]), [['alice', 'commented'], ['carol', 'approved'], ['dave', 'pending']]);
    assert.deepEqual(value.labels, [{ name: 'bug', color: 'ee0701' }, { name: 'docs' }]);
    assert.equal(value.viewer.isAuthor, false);
    assert.equal(value.viewer.canMerge, true);
    assert.equal(value.capabilities.resolveThreads, true);
    assert.equal(value.capabilities.repliesImmediate, true);
    assert.equal(value.capabilities.multiLineComments, true);
    assert.equal(requests[0], 'GET /api/v1/repos/o/r/pulls/7');
    assert.equal(requests[1], 'GET /api/v1/repos/o/r');
    assert.equal(requests[2], 'GET /api/v1/repos/o/r/pulls/7/reviews?limit=50');
    assert.ok(requests.at(-1).startsWith(`GET /api/v1/repos/o/r/commits/${pr().headSha}/status?page=1&limit=50`));
    const missing = await invoke(app.driver, 'pr_get', { key: key(99) });
    assert.deepEqual(missing, { ok: false, error: 'notfound:HTTP 404: pull request does not exist' });
  });

  test('the change check answers null from one conditional read until the head moves', async () => {
    const detail = await invokeOk(app.driver, 'pr_get', { key: key() });
    const since = { updatedAt: detail.updatedAt, headSha: detail.headSha };
    const same = await during(() => invokeOk(app.driver, 'pr_get', { key: key(), ifChanged: true, since }));
    assert.equal(same.value, null);
    assert.deepEqual(same.requests, ['GET /api/v1/repos/o/r/pulls/7']);
    assert.ok(gitea.journal[0].headers['if-none-match'], 'the read is conditional');
    const shifted = await invokeOk(app.driver, 'pr_get', { key: key(), ifChanged: true, since: ['2026-03-01T12:00:00+02:00', detail.headSha] });
    assert.equal(shifted, null);
    gitea.gitea.prs['o/r#7'].headSha = 'beef000000000000000000000000000000000007';
    const moved = await invokeOk(app.driver, 'pr_get', { key: key(), ifChanged: true, since });
    assert.equal(moved.headSha, 'beef000000000000000000000000000000000007');
    gitea.gitea.prs['o/r#7'].headSha = pr().headSha;
  });

  test('pr_threads gives line conversations, review summaries and issue comments', async () => {
    const { value, requests } = await during(() => invokeOk(app.driver, 'pr_threads', { key: key() }));
    assert.deepEqual(value.map((t) => t.id), ['101', '102', 'r11', 'i500', 'i501']);
    assert.deepEqual([value[0].path, value[0].side, value[0].line, value[0].outdated, value[0].resolved], ['src/file0.txt', 'right', 1, false, false]);
    assert.deepEqual([value[1].side, value[1].line, value[1].outdated, value[1].resolved], ['left', 1, true, true]);
    assert.equal(value[2].comments[0].body, 'Looks good');
    assert.deepEqual([value[3].path, value[3].comments[0].canEdit, value[3].comments[0].canDelete], [null, true, true]);
    assert.deepEqual(requests, ['GET /api/v1/repos/o/r/pulls/7/reviews?limit=50', 'GET /api/v1/repos/o/r/pulls/7/reviews/12/comments',
      'GET /api/v1/repos/o/r/issues/7/comments?limit=50', 'GET /api/v1/repos/o/r/pulls/7.diff']);
  });

  test('pr_files keys each file by its diff section and keeps the viewed marks locally', async () => {
    const files = await invokeOk(app.driver, 'pr_files', { key: key() });
    assert.deepEqual(files.map((f) => [f.path, f.status, f.viewed]), [
      ['src/file0.txt', 'modified', 'unviewed'], ['src/file1.txt', 'modified', 'unviewed'], ['src/file2.txt', 'modified', 'unviewed']]);
    assert.ok(files.every((f) => /^[0-9a-f]{20}$/.test(f.blobSha)));
    await invokeOk(app.driver, 'pr_viewed_set', { key: key(), path: 'src/file0.txt', viewed: true, blobSha: files[0].blobSha });
    await invokeOk(app.driver, 'pr_viewed_set', { key: key(), path: 'src/file1.txt', viewed: true, blobSha: 'an older key' });
    const marked = await invokeOk(app.driver, 'pr_files', { key: key() });
    assert.deepEqual(marked.map((f) => f.viewed), ['viewed', 'changedSinceViewed', 'unviewed']);
    assert.ok(!gitea.journal.some((r) => r.method !== 'GET'), 'the marks never reach the host');
  });

  test('checking the account learns the features again, and keeps them when the server cannot tell', async () => {
    gitea.gitea.features = ['replies'];
    await clickButton('Check gitea.test');
    await waitFor(async () => (await invokeOk(app.driver, 'pr_accounts_list'))[0].features.length === 1, { what: 'the new features' });
    assert.deepEqual((await invokeOk(app.driver, 'pr_accounts_list'))[0].features, ['replies']);
    gitea.routes = [{ path: '/swagger.v1.json', status: 500, json: { message: 'busy' }, used: 0 }];
    const checked = await invokeOk(app.driver, 'pr_account_check', { accountId: account.id });
    assert.equal(checked.health, 'ok');
    assert.deepEqual(checked.features, ['replies']);
    // A refused token still lets the server tell what it offers.
    gitea.gitea.features = ['resolve', 'replies'];
    gitea.routes = [{ path: '/api/v1/user', status: 401, json: { message: 'token revoked' }, used: 0 }];
    const refused = await invokeOk(app.driver, 'pr_account_check', { accountId: account.id });
    assert.equal(refused.health, 'reauth');
    assert.deepEqual(refused.features, ['resolve', 'replies']);
    gitea.gitea.features = ['replies'];
    gitea.routes = [];
    const again = await invokeOk(app.driver, 'pr_account_check', { accountId: account.id });
    assert.equal(again.health, 'ok');
    assert.deepEqual(again.features, ['replies']);
    const detail = await invokeOk(app.driver, 'pr_get', { key: key() });
    assert.equal(detail.capabilities.resolveThreads, false);
    assert.equal(detail.capabilities.replyNeedsAnchor, false);
  });
});

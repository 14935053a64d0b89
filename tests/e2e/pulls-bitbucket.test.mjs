// Bitbucket Cloud and Bitbucket Data Center in the real window of a headless run whose
// code-host test hooks send api.bitbucket.org and bbdc.test to fakes on 127.0.0.1 over TLS:
// a new user connects both with the token form (the Atlassian e-mail for Cloud, the server
// and its path for Data Center, whose version the form shows), each ends in a row badged
// "Connected", and the pull request's detail, changed files, conversations and change probe
// come through the window's bridge from the real back end.
// Screenshots go to KIVO_E2E_SHOTS when it is set.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';

import { bitbucketControl, bitbucketHandler, defaultState as cloudState } from '../fakes/bitbucket.mjs';
import { bbdcControl, bbdcHandler, defaultState as dcState } from '../fakes/bitbucket_dc.mjs';
import { connectMcp } from './lib/agents.mjs';
import { startFakeHosts } from './lib/fakehosts.mjs';
import { freshHome, invoke, invokeOk, startApp, viewShot, waitFor } from './lib/harness.mjs';

const CLOUD_TOKEN = 'ATATT3xE2eCloudToken0123456789';
const DC_TOKEN = 'BBDCe2eDataCenterToken0123456789';

describe('Bitbucket Cloud and Data Center through the real window', { timeout: 240_000 }, () => {
  let app;
  let fakes;
  let cloud;
  let dc;
  let client;
  const home = freshHome();
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const text = (css) => js(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? null`);
  const clickButton = async (label) => {
    const xpath = `//button[normalize-space(.)=${JSON.stringify(label)}]`;
    await waitFor(async () => (await app.driver.findElement(By.xpath(xpath))).isEnabled(), { what: `${label} enabled`, timeoutMs: 10_000 });
    await app.driver.findElement(By.xpath(xpath)).click();
  };
  const type = async (label, value) => {
    const input = await app.driver.findElement(By.css(`input[aria-label=${JSON.stringify(label)}]`));
    await input.clear();
    await input.sendKeys(value);
  };
  const shot = (name) => viewShot(app, name);
  const status = (pred, what) => waitFor(async () => {
    const s = await text('[data-testid=code-hosting-status]');
    return s && pred(s) ? s : null;
  }, { what, timeoutMs: 30_000 });
  const badges = () => js('return [...document.querySelectorAll("[data-testid=account-health]")].map((b) => b.textContent)');

  before(async () => {
    fakes = await startFakeHosts({ 'api.bitbucket.org': { control: bitbucketControl }, 'bbdc.test': { control: bbdcControl } });
    cloud = fakes.hosts['api.bitbucket.org'];
    dc = fakes.hosts['bbdc.test'];
    cloud.bitbucket = { ...cloudState(), token: CLOUD_TOKEN };
    cloud.handle = bitbucketHandler(cloud);
    dc.bbdc = { ...dcState(), token: DC_TOKEN };
    dc.handle = bbdcHandler(dc);
    app = await startApp({ env: fakes.env, home, control: { enabled: true, external: true } });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    await js('return window.__KIVO_INTERNALS__.emit("deep-link://new-url", ["kivo://settings"])');
    await waitFor(() => js('return !!document.querySelector("[data-settings-app]")'), { what: 'the settings app' });
    await app.driver.findElement(By.css('[data-settings-section="codeHosting"]')).click();
    await waitFor(() => js('return document.querySelector("[data-testid=settings-code-hosting]")?.textContent.includes("No code hosts connected yet.")'),
      { what: 'the empty account list' });
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    await fakes?.close();
  });

  test('Bitbucket Cloud connects with the Atlassian e-mail and its API token', async () => {
    await app.driver.findElement(By.css('select[aria-label="Code host"] option[value="bitbucket"]')).click();
    await type('Atlassian account email', 'ann@example.com');
    await type('Access token', CLOUD_TOKEN);
    await clickButton('Verify and save');
    assert.equal(await status((s) => s.includes('ann') || s.includes(':'), 'the Cloud line'), 'Connected bitbucket.org as ann');
    await waitFor(async () => (await badges()).length === 1, { what: 'one account row' });
    assert.deepEqual(await badges(), ['Connected']);
    const basic = `Basic ${Buffer.from(`ann@example.com:${CLOUD_TOKEN}`).toString('base64')}`;
    assert.ok(cloud.journal.some((r) => r.path === '/2.0/user' && r.headers.authorization === basic));
  });

  test('Bitbucket Data Center connects under its server path and shows its version', async () => {
    await app.driver.findElement(By.css('select[aria-label="Code host"] option[value="bitbucket-dc"]')).click();
    await type('Server', 'bbdc.test/bb');
    await type('Access token', DC_TOKEN);
    await clickButton('Verify and save');
    const line = await status((s) => s.includes('Data Center') || s.includes(':'), 'the Data Center line');
    assert.match(line, /^Connected bbdc\.test.* \(Bitbucket Data Center 8\.19\.1\) as ann$/);
    await waitFor(async () => (await badges()).length === 2, { what: 'two account rows' });
    assert.deepEqual(await badges(), ['Connected', 'Connected']);
    await js('document.querySelector("[data-testid=settings-code-hosting]").scrollIntoView({ block: "start" })');
    await shot('code-hosting-bitbucket.png');
    const accounts = await invokeOk(app.driver, 'pr_accounts_list');
    const server = accounts.find((a) => a.kind === 'bitbucket-dc');
    assert.equal(server.host, 'bbdc.test');
    assert.equal(server.basePath, '/bb');
  });

  test('a Bitbucket Cloud pull request reads through the bridge', async () => {
    const key = 'bitbucket.org/team/app#7';
    const detail = await invokeOk(app.driver, 'pr_get', { key });
    assert.equal(detail.title, 'Faster widgets');
    assert.equal(detail.headSha, 'c0ffee0000070000000000000000000000000000');
    assert.equal(detail.baseSha, 'ba5e000000000000000000000000000000000000');
    assert.deepEqual(detail.reviewers, [{ user: { login: 'ann', avatarUrl: 'https://avatars.example/ann.png' }, state: 'pending' }]);
    const files = await invokeOk(app.driver, 'pr_files', { key });
    assert.deepEqual(files.map((f) => [f.path, f.status]),
      [['src/file0.ts', 'modified'], ['src/file1.ts', 'added'], ['src/file2.ts', 'deleted'], ['src/file3.ts', 'renamed']].slice(0, 3));
    const threads = await invokeOk(app.driver, 'pr_threads', { key });
    assert.equal(threads.length, 2);
    assert.deepEqual(threads[1].comments.map((c) => c.body), ['Comment 101', 'A reply']);
    const unchanged = await invokeOk(app.driver, 'pr_get',
      { key, ifChanged: true, since: { updatedAt: detail.updatedAt, headSha: detail.headSha } });
    assert.equal(unchanged, null);
    // The same marker as a pair, or naming the same instant in other words: no change. A time
    // that is no date-time is compared as text, and so brings the detail.
    assert.equal(await invokeOk(app.driver, 'pr_get', { key, ifChanged: true, since: [detail.updatedAt, detail.headSha] }), null);
    assert.equal(await invokeOk(app.driver, 'pr_get', { key, ifChanged: true, since: ['2026-03-01T10:00:00Z', detail.headSha] }), null);
    const reworded = await invokeOk(app.driver, 'pr_get', { key, ifChanged: true, since: ['1 March 2026, 10:00', detail.headSha] });
    assert.equal(reworded?.title, detail.title);
    for (const [args, error] of [
      [{}, 'invalid args `key` for command `pr_get`: command pr_get missing required key key'],
      [{ key, since: { updatedAt: detail.updatedAt } }, 'invalid args `since` for command `pr_get`: missing field `headSha`'],
      [{ key, since: [detail.updatedAt] }, 'invalid args `since` for command `pr_get`: invalid length 1, expected struct SinceArg with 2 elements'],
      [{ key, since: 5 }, 'invalid args `since` for command `pr_get`: invalid type: integer `5`, expected struct SinceArg'],
    ]) assert.deepEqual(await invoke(app.driver, 'pr_get', args), { ok: false, error }, JSON.stringify(args));
  });

  test('a Bitbucket Cloud list, web address and merge answer through the bridge', async () => {
    const lists = () => cloud.journal.filter((r) => r.method === 'GET' && r.path.startsWith('/2.0/repositories/team/app/pullrequests?'));
    const before = lists().length;
    const page = await invokeOk(app.driver, 'pr_list', { host: 'bitbucket.org', project: 'team/app', listState: 'closed',
      query: '  a "b"  ', author: { kind: 'Me' }, cursor: null });
    assert.equal(page.querySyntax, 'text');
    assert.equal(page.authorFilter, 'me');
    const sent = lists().slice(before);
    assert.equal(sent.length, 1);
    const q = new URL(sent[0].path, 'https://x').searchParams;
    assert.deepEqual(q.getAll('state'), ['DECLINED', 'SUPERSEDED']);
    assert.equal(q.get('q'), 'title ~ "a \\"b\\"" AND author.uuid = "{5d1a0000-0000-4000-8000-00000000a11c}"');
    assert.deepEqual([q.get('sort'), q.get('pagelen'), q.get('page')], ['-updated_on', '25', '1']);
    for (const cursor of ['0', '21'])
      assert.deepEqual(await invoke(app.driver, 'pr_list', { host: 'bitbucket.org', project: 'team/app', listState: 'open', cursor }),
        { ok: false, error: 'bad:invalid page' });
    assert.equal(await invokeOk(app.driver, 'pr_web_url', { key: 'bitbucket.org/team/app#7' }),
      'https://bitbucket.org/team/app/pull-requests/7');
    const merge = await invokeOk(app.driver, 'pr_merge_info', { key: 'bitbucket.org/team/app#7' });
    assert.equal(merge.state, 'blocked');
    assert.deepEqual(merge.reasons.map((r) => [r.code, r.message]),
      [['host', 'Merge on bitbucket.org: this code host cannot refuse a merge when new commits arrive']]);
  });

  test('a Bitbucket Data Center pull request reads through the bridge', async () => {
    const key = 'bbdc.test/PROJ/app#7';
    const detail = await invokeOk(app.driver, 'pr_get', { key });
    assert.equal(detail.title, 'Faster widgets');
    assert.equal(detail.updatedAt, '2026-03-01T10:00:00.000Z');
    assert.equal(detail.baseSha, 'ba5f0000000000000000000000000000000000dc');
    const files = await invokeOk(app.driver, 'pr_files', { key });
    assert.deepEqual(files.map((f) => f.status), ['modified', 'added', 'deleted']);
    const threads = await invokeOk(app.driver, 'pr_threads', { key });
    assert.deepEqual(threads.map((t) => t.id), ['10', '11']);
    assert.equal(threads[1].path, 'src/file0.ts');
    assert.deepEqual(threads[1].comments.map((c) => c.body), ['Comment 11', 'A reply']);
    // A conversation on the whole pull request: every place key present and null; a comment
    // never edited has no edit time, an edited one has it.
    assert.deepEqual(['id', 'path', 'side', 'line', 'startLine', 'outdated', 'resolved'].map((k) => [k, threads[0][k]]),
      [['id', '10'], ['path', null], ['side', null], ['line', null], ['startLine', null], ['outdated', false], ['resolved', false]]);
    assert.equal('editedAt' in threads[0].comments[0], false);
    assert.equal(typeof threads[1].comments[1].editedAt, 'string');
    const asked = dc.journal.length;
    assert.deepEqual(await invoke(app.driver, 'pr_thread_resolve', { key, threadId: '11', resolved: true }),
      { ok: false, error: "bad:resolving conversations on Bitbucket Data Center isn't available from kivo yet" });
    assert.equal(dc.journal.length, asked, 'the refusal comes before any request');
    // The host keeps no pending review: the answer is fixed and asks the host nothing. A
    // verdict only Azure DevOps takes is refused before anything is written.
    assert.deepEqual(await invokeOk(app.driver, 'pr_review_get', { key }), { pendingId: null, pendingCount: 0, batching: false });
    assert.equal(dc.journal.length, asked, 'the review state asks nothing of the host');
    assert.deepEqual(await invoke(app.driver, 'pr_review_submit', { key, event: 'approveWithSuggestions', body: 'Fine', reviewedHead: detail.headSha }),
      { ok: false, error: 'bad:this verdict is only available on Azure DevOps' });
    assert.ok(dc.journal.slice(asked).every((r) => r.method === 'GET'), 'nothing written');
    // Comments the host cannot take are refused in its own words, nothing posted.
    const pos = (line) => ({ side: 'right', line, old: 0, new: line, type: 'add' });
    for (const [clientId, anchor, error] of [
      ['dc-file-0001', { path: 'src/file0.ts', file: true }, 'bad:this code host has no file comments'],
      ['dc-range-0001', { path: 'src/file0.ts', start: pos(2), end: pos(4) }, 'bad:this code host comments on single lines'],
    ]) {
      const sent = await invoke(app.driver, 'pr_comment_add',
        { key, clientId, anchor, body: 'Split this', mode: 'single', inReplyTo: null, headSha: detail.headSha });
      assert.deepEqual(sent, { ok: false, error }, clientId);
      await invokeOk(app.driver, 'pr_outbox_drop', { key, clientId });
    }
    assert.ok(dc.journal.slice(asked).every((r) => r.method === 'GET'), 'nothing posted');
    assert.ok(dc.journal.every((r) => !r.path.includes('/rest/') || r.path.startsWith('/bb/rest/')));
    const unchanged = await invokeOk(app.driver, 'pr_get',
      { key, ifChanged: true, since: { updatedAt: detail.updatedAt, headSha: detail.headSha } });
    assert.equal(unchanged, null);
  });

  test('a Bitbucket Data Center file, web address and merge answer through the bridge', async () => {
    const key = 'bbdc.test/PROJ/app#7';
    const sha = 'c0ffee0000000000000000000000000000000000';
    const blob = (path) => invoke(app.driver, 'pr_blob', { key, sha, path, root: null, repo: null });
    assert.deepEqual(await blob('src/a.txt'), { ok: true, value: { text: `text of src/a.txt at ${sha}\n`, binary: false, size: 62 } });
    assert.deepEqual(await blob('logo.png'), { ok: true, value: { text: null, binary: true, size: 7 } });
    // Past the limit only its size is known, and no text travels.
    assert.deepEqual(await blob('big.txt'), { ok: true, value: { text: null, binary: false, size: 2_097_152 } });
    const gone = await blob('missing.txt');
    assert.equal(gone.ok, false);
    // A file the host does not have is its refusal, not an empty answer; a list of errors is no
    // message of the host's, so the status stands twice.
    assert.equal(gone.error, 'notfound:HTTP 404: HTTP 404');
    assert.equal(await invokeOk(app.driver, 'pr_web_url', { key }), 'https://bbdc.test/bb/projects/PROJ/repos/app/pull-requests/7/overview');
    const merge = await invokeOk(app.driver, 'pr_merge_info', { key });
    assert.equal(merge.state, 'blocked');
    assert.deepEqual(merge.reasons.map((r) => [r.code, r.message]),
      [['host', 'Merge on the code host: merging from kivo isn\'t available on Bitbucket Data Center yet']]);
  });
  test('an agent merging without a method, or editing with nothing named, meets the back end\'s guards, and nothing is sent', async () => {
    client = await connectMcp(path.join(home.headlessHome, 'control'), 'e2e-pulls-bitbucket');
    const run = async (action, args) => {
      const r = await client.callTool({ name: 'kivo_run', arguments: { action, args } });
      return { ok: !r.isError, text: r.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n') };
    };
    const allow = (on) => js('window.__KIVO_STORES__.useSettings.getState().update({ pullsAllowMerge: arguments[0] })', on);
    const head = 'c0ffee0000000000000000000000000000000000';
    const writes = () => [...cloud.journal, ...dc.journal].filter((q) => q.method !== 'GET').length;
    const sentBefore = writes();
    // These hosts offer no method to default to: the refusal is still the back end's, in its order.
    const cases = [
      [false, 'pulls.merge', { key: 'bitbucket.org/team/app#7', headSha: head }, /Merging from kivo is off \(Settings › Code hosting\)$/],
      [false, 'pulls.autoMerge', { key: 'bbdc.test/PROJ/app#7', enable: true, headSha: head }, /Merging from kivo is off \(Settings › Code hosting\)$/],
      [true, 'pulls.merge', { key: 'bitbucket.org/team/app#7', headSha: '' }, /bad:invalid head commit$/],
      [true, 'pulls.autoMerge', { key: 'bitbucket.org/team/app#7', enable: true, headSha: head }, /bad:not-supported: Auto-merge is not available on this code host$/],
      [true, 'pulls.merge', { key: 'bbdc.test/PROJ/app#7', headSha: head }, /the host offers no merge method for this pull request$/],
      // An edit naming nothing to change gets the host's refusal of edits, as one naming a title does.
      [true, 'pulls.edit', { key: 'bitbucket.org/team/app#7' }, /bad:not-supported: edit the description on the web/],
      [true, 'pulls.edit', { key: 'bitbucket.org/team/app#7', title: 'New' }, /bad:not-supported: edit the description on the web/],
    ];
    try {
      for (const [on, action, args, words] of cases) {
        await allow(on);
        // The switch reaches the back end through the settings file.
        let r;
        await waitFor(async () => /Merging from kivo is off/.test((r = await run(action, args)).text) === !on, { what: `${action} with merging ${on ? 'on' : 'off'}` });
        assert.equal(r.ok, false);
        assert.match(r.text, words, `${action} ${JSON.stringify(args)}: ${r.text}`);
      }
    } finally {
      await allow(false);
    }
    assert.equal(writes(), sentBefore, 'nothing was sent to the hosts');
  });
});

// Answers longer than one page from Azure DevOps and Bitbucket Data Center, through the real
// back end of a headless run against the fakes reached as dev.azure.com and bbdc.test: a
// repository's pull requests are listed 25 a page by $top and $skip until a short page, with
// the state and "me" filters sent as the host takes them; a pull request's many conversations
// come whole from the one threads request; and a Data Center head with more builds than the
// one page of 100 that is read is cut there, which the Checks tab says. Screenshots go to
// KIVO_E2E_SHOTS when it is set.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { azureControl, azureHandler, defaultState as azureState, pr as azurePr } from '../fakes/azure.mjs';
import { bbdcControl, bbdcHandler, defaultState as dcState, pr7 as dcPr7 } from '../fakes/bitbucket_dc.mjs';
import { connectMcp } from './lib/agents.mjs';
import { startFakeHosts } from './lib/fakehosts.mjs';
import { freshHome, invoke, invokeOk, startApp, viewShot, waitFor } from './lib/harness.mjs';

const TOKEN = 'e2e-many-pages-0123456789abcdef';

describe('lists, conversations and checks past one page', { timeout: 240_000 }, () => {
  let app;
  let fakes;
  let azure;
  let dc;
  let client;
  const h = freshHome();
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const LISTED = '/fabrikam/proj/_apis/git/repositories/repo/pullrequests';

  before(async () => {
    fakes = await startFakeHosts({ 'dev.azure.com': { control: azureControl }, 'bbdc.test': { control: bbdcControl } });
    ({ 'dev.azure.com': azure, 'bbdc.test': dc } = fakes.hosts);
    // 60 pull requests: every fifth abandoned, every seventh opened by the signed-in user.
    const me = azureState().me;
    const prs = {};
    for (let n = 1; n <= 60; n += 1) {
      prs[`proj/repo#${n}`] = azurePr({ title: `Change ${n}`, status: n % 5 === 0 ? 'abandoned' : 'active',
        ...(n % 7 === 0 ? { createdBy: { id: me.id, uniqueName: me.account, displayName: me.name } } : {}) });
    }
    prs['proj/repo#5'].threads = 130;
    // A repository with more than the twenty pages a list goes to.
    for (let n = 1; n <= 600; n += 1) prs[`proj/big#${n}`] = azurePr({ title: `Big ${n}` });
    azure.azure = { ...azureState(), token: TOKEN, prs };
    azure.handle = azureHandler(azure);
    dc.bbdc = { ...dcState(), token: TOKEN, prs: { 'PROJ/app#7': dcPr7({ statuses: 130 }) } };
    dc.handle = bbdcHandler(dc);
    app = await startApp({ home: h, env: fakes.env, control: { enabled: true, external: true } });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'azure', host: 'dev.azure.com', token: TOKEN, username: null, org: 'fabrikam' });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'bitbucket-dc', host: 'bbdc.test/bb', token: TOKEN, username: null, org: null });
    client = await connectMcp(path.join(h.headlessHome, 'control'), 'e2e-many-pages');
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    await fakes?.close();
  });

  test('Azure DevOps lists a repository 25 a page, $skip by $skip, until a short page', async () => {
    const list = (extra) => invokeOk(app.driver, 'pr_list', { host: 'dev.azure.com', project: 'fabrikam/proj/repo', listState: 'open', query: null, author: null, cursor: null, ...extra });
    const asked = () => azure.journal.filter((r) => r.method === 'GET' && r.path.startsWith(`${LISTED}?`)).map((r) => new URL(r.path, 'https://x').searchParams);
    const open = Array.from({ length: 60 }, (_, i) => 60 - i).filter((n) => n % 5 !== 0);
    for (const [cursor, numbers, next, skip] of [
      [null, open.slice(0, 25), '2', '0'],
      ['2', open.slice(25, 48), undefined, '25'],
    ]) {
      azure.journal = [];
      const page = await list({ cursor });
      assert.deepEqual(page.items.map((p) => p.number), numbers, `cursor ${cursor}`);
      assert.equal(page.next ?? undefined, next, `cursor ${cursor}`);
      assert.deepEqual([page.querySyntax, page.authorFilter], ['none', 'me']);
      const [q] = asked();
      assert.deepEqual([q.get('searchCriteria.status'), q.get('$top'), q.get('$skip')], ['active', '25', skip], `cursor ${cursor}`);
    }
    // Every state over three pages: 25, 25 and the last 10.
    const all = [];
    let cursor = null;
    azure.journal = [];
    do {
      const page = await list({ listState: 'all', cursor });
      all.push(...page.items.map((p) => p.number));
      cursor = page.next ?? null;
    } while (cursor);
    assert.deepEqual(all, Array.from({ length: 60 }, (_, i) => 60 - i));
    assert.deepEqual(asked().map((q) => [q.get('searchCriteria.status'), q.get('$skip')]), [['all', '0'], ['all', '25'], ['all', '50']]);
    // The user's own, by the creator's id.
    azure.journal = [];
    const mine = await list({ listState: 'all', author: { kind: 'Me' } });
    assert.deepEqual(mine.items.map((p) => p.number), [56, 49, 42, 35, 28, 21, 14, 7]);
    assert.equal(mine.next ?? undefined, undefined);
    assert.equal(asked()[0].get('searchCriteria.creatorId'), azureState().me.id);
  });

  test('an Azure DevOps list stops at its twentieth page, and a cursor outside them is refused before any request', async () => {
    const list = (cursor) => invokeOk(app.driver, 'pr_list', { host: 'dev.azure.com', project: 'fabrikam/proj/big', listState: 'open', query: null, author: null, cursor });
    const nineteenth = await list('19');
    assert.deepEqual([nineteenth.items.length, nineteenth.next], [25, '20']);
    const last = await list('20');
    assert.equal(last.items.length, 25);
    assert.equal(last.items[0].number, 600 - 19 * 25);
    assert.equal(last.next ?? undefined, undefined, 'no page after the twentieth');
    azure.journal = [];
    for (const cursor of ['21', '0', 'x']) {
      const refused = await invoke(app.driver, 'pr_list', { host: 'dev.azure.com', project: 'fabrikam/proj/big', listState: 'open', query: null, author: null, cursor });
      assert.deepEqual(refused, { ok: false, error: 'bad:invalid page' }, cursor);
    }
    assert.deepEqual(azure.journal.filter((r) => r.path.includes('/pullrequests')), []);
  });

  test('Azure DevOps conversations past a hundred come whole from one request', async () => {
    azure.journal = [];
    const threads = await invokeOk(app.driver, 'pr_threads', { key: 'dev.azure.com/fabrikam/proj/repo#5' });
    assert.equal(threads.length, 130);
    assert.deepEqual(threads.slice(0, 3).map((t) => t.comments[0].body), ['Note 0', 'Note 1', 'Note 2']);
    assert.equal(threads[129].comments[0].body, 'Note 129');
    const reads = azure.journal.filter((r) => /\/pullRequests\/5\/threads\?/i.test(r.path));
    assert.equal(reads.length, 1);
    assert.match(reads[0].path, /\$iteration=2&/);
  });

  test('a Data Center head with more builds than one page shows the first 100 and says so', async () => {
    const key = 'bbdc.test/PROJ/app#7';
    dc.journal = [];
    const checks = await invokeOk(app.driver, 'pr_checks', { key });
    assert.equal(checks.checks.length, 100);
    assert.equal(checks.truncated, true);
    assert.equal(checks.rollup, 'failure');
    assert.equal(checks.checks[0].name, 'Job 0', 'the failure first');
    const builds = dc.journal.filter((r) => r.path.startsWith('/bb/rest/build-status/latest/commits/'));
    assert.deepEqual(builds.map((r) => new URL(r.path, 'https://x').searchParams.get('limit')), ['100'], 'one page of 100');
    // The user sees it on the pull request's Checks tab.
    const shown = await client.callTool({ name: 'kivo_run', arguments: { action: 'pulls.open', args: { key } } });
    assert.ok(!shown.isError, JSON.stringify(shown.content));
    await waitFor(() => js(`const t = document.querySelector('[data-pr-detail="' + arguments[0] + '"] [data-pr-detail-tab=checks]'); if (t) t.click(); return !!t;`, key),
      { what: 'the Checks tab', timeoutMs: 30_000 });
    const panel = await waitFor(() => js('return document.querySelector("[data-pr-checks]")?.textContent ?? null'), { what: 'the checks', timeoutMs: 30_000 });
    assert.match(panel, /Only the first 100 checks are shown\./);
    assert.equal(await js('return document.querySelectorAll("[data-pr-checks] [data-check]").length'), 100);
    await js('const p = document.querySelector("[data-pr-checks]"); p.lastElementChild.scrollIntoView({ block: "end" });');
    await viewShot(app, 'pulls-checks-first-100.png');
  });
});

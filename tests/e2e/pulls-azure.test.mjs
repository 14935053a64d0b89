// Pull requests of Azure DevOps accounts in the real application: a fake reached as
// dev.azure.com (the cloud's fixed host) and an Azure DevOps Server at azure.test under
// /tfs/coll, over TLS with the test authority. Accounts are connected through the page's
// bridge with a token; the change check is read as the pull-requests app asks for it, and a
// server that stops speaking 7.1 is followed (the golden answers of the detail, changed files
// and conversations are rows of tests/forge/provider_table_test.cpp).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startFakeHosts } from './lib/fakehosts.mjs';
import { invoke, invokeOk, startApp } from './lib/harness.mjs';

const TOKEN = 'azpat-e2e-0123456789abcdef';
const HEAD = '1'.repeat(40);
const BASE = '2'.repeat(40);

// One pull request #5 of fabrikam/proj/repo (or the collection's), as Azure DevOps answers it.
function pullRequestRoutes(prefix, { vote = 10, version = '7.1' } = {}) {
  const repo = `${prefix}/proj/_apis/git/repositories/repo`;
  const dana = { id: 'aaaa-1', uniqueName: 'dana@fabrikam.test', displayName: 'Dana' };
  const lee = { id: 'bbbb-2', uniqueName: 'lee@fabrikam.test', displayName: 'Lee' };
  const v = `api-version=${version}`;
  return [
    { path: `${prefix}/_apis/connectionData`,
      json: { authenticatedUser: { id: 'AAAA-1', providerDisplayName: 'Dana', properties: { Account: { $value: 'dana@fabrikam.test' } } } } },
    { path: `${prefix}/_apis/projects?$top=1&${v}`, json: { count: 0, value: [] } },
    { path: `${repo}/pullrequests/5?${v}`, etag: 'auto', json: {
      pullRequestId: 5, title: 'Add the parser', description: 'Parses things.', status: 'active',
      creationDate: '2026-03-01T10:00:00Z', createdBy: dana, mergeStatus: 'succeeded',
      repository: { name: 'Repo', project: { name: 'Proj' } },
      sourceRefName: 'refs/heads/feature/parser', targetRefName: 'refs/heads/main',
      lastMergeSourceCommit: { commitId: HEAD }, reviewers: [{ ...lee, vote, isRequired: true }],
    } },
    { path: `${repo}/pullRequests/5/iterations?${v}`, etag: 'auto', json: { value: [
      { id: 1, sourceRefCommit: { commitId: BASE }, createdDate: '2026-03-01T10:00:00Z' },
      { id: 2, sourceRefCommit: { commitId: HEAD }, commonRefCommit: { commitId: BASE }, createdDate: '2026-03-02T09:00:00Z' },
    ] } },
    { path: `${repo}/pullRequests/5/threads?${v}`, etag: 'auto', json: { value: [] } },
    { path: `${repo}/pullRequests/5/threads?$iteration=2&${v}`, json: { value: [
      { id: 7, status: 'active', threadContext: { filePath: '/src/parse.rs', rightFileEnd: { line: 4 } },
        comments: [{ id: 1, author: lee, content: 'Why?', publishedDate: '2026-03-02T10:00:00Z' },
          { id: 2, parentCommentId: 1, author: dana, content: 'Done.', publishedDate: '2026-03-02T11:00:00Z' }] },
      { id: 8, comments: [{ id: 1, commentType: 'system', content: 'Lee voted' }] },
    ] } },
    { path: `${repo}/pullRequests/5/iterations/2/changes?$top=2000&$skip=0&$compareTo=0&${v}`, json: { changeEntries: [
      { changeType: 'edit', item: { path: '/src/parse.rs', objectId: 'a'.repeat(40) } },
      { changeType: 'edit, rename', item: { path: '/src/new.rs' }, originalPath: '/src/old.rs' },
    ] } },
  ].map((r) => ({ ...r, used: 0 }));
}

const outOfRange = (path) => ({ path, status: 400, json: { typeKey: 'VssVersionOutOfRangeException' }, used: 0 });

describe('Pull requests on Azure DevOps through the real back end', { timeout: 240_000 }, () => {
  let app;
  let fakes;
  let cloud;
  let server;
  const cloudKey = 'dev.azure.com/fabrikam/proj/repo#5';
  const serverKey = 'azure.test/coll/proj/repo#5';
  const paths = (host) => host.journal.map((r) => `${r.method} ${r.path}`);

  before(async () => {
    fakes = await startFakeHosts({ 'dev.azure.com': {}, 'azure.test': {} });
    cloud = fakes.hosts['dev.azure.com'];
    server = fakes.hosts['azure.test'];
    cloud.routes = pullRequestRoutes('/fabrikam');
    // The server at azure.test speaks 7.0 only.
    server.routes = [outOfRange('/tfs/coll/_apis/projects?$top=1&api-version=7.1'),
      ...pullRequestRoutes('/tfs/coll', { version: '7.0' })];
    app = await startApp({ env: fakes.env });
  });

  after(async () => {
    await app?.stop();
    await fakes?.close();
  });

  test('a token for the organization "Fabrikam" connects the cloud account "fabrikam"', async () => {
    const account = await invokeOk(app.driver, 'pr_account_add_token',
      { kind: 'azure', host: 'dev.azure.com', token: TOKEN, username: null, org: 'Fabrikam' });
    assert.equal(account.org, 'fabrikam');
    assert.equal(account.host, 'dev.azure.com');
    assert.equal(account.login, 'dana@fabrikam.test');
    const sent = cloud.journal.find((r) => r.path === '/fabrikam/_apis/connectionData');
    assert.equal(sent.headers.authorization, `Basic ${Buffer.from(`:${TOKEN}`).toString('base64')}`);
    // The page of a pull request on the cloud: the organisation stands between host and project.
    assert.equal(await invokeOk(app.driver, 'pr_web_url', { key: cloudKey }),
      'https://dev.azure.com/fabrikam/proj/_git/repo/pullrequest/5');
  });

  test('the change check is three conditional reads, and a vote alone is a change', async () => {
    const detail = await invokeOk(app.driver, 'pr_get', { key: cloudKey });
    const since = { updatedAt: detail.updatedAt, headSha: detail.headSha };
    cloud.journal = [];
    assert.equal(await invokeOk(app.driver, 'pr_get', { key: cloudKey, ifChanged: true, since }), null);
    assert.deepEqual(paths(cloud), [
      'GET /fabrikam/proj/_apis/git/repositories/repo/pullrequests/5?api-version=7.1',
      'GET /fabrikam/proj/_apis/git/repositories/repo/pullRequests/5/iterations?api-version=7.1',
      'GET /fabrikam/proj/_apis/git/repositories/repo/pullRequests/5/threads?api-version=7.1',
    ]);
    cloud.routes = pullRequestRoutes('/fabrikam', { vote: -10 });
    const voted = await invokeOk(app.driver, 'pr_get', { key: cloudKey, ifChanged: true, since });
    assert.equal(voted.reviewDecision, 'changesRequested');
    assert.notEqual(voted.updatedAt, detail.updatedAt);
  });

  test('a server collection learned at 7.0 is read at 7.0; one that drops 7.1 later is followed', async () => {
    const account = await invokeOk(app.driver, 'pr_account_add_token',
      { kind: 'azure', host: '', token: TOKEN, username: null, org: 'https://azure.test/tfs/coll' });
    assert.equal(account.apiVersion, '7.0');
    assert.equal(account.org, 'coll');
    const detail = await invokeOk(app.driver, 'pr_get', { key: serverKey });
    assert.equal(detail.url, 'https://azure.test/tfs/coll/proj/_git/repo/pullrequest/5');
    // On a server the collection's path takes the organisation's place.
    assert.equal(await invokeOk(app.driver, 'pr_web_url', { key: serverKey }), detail.url);

    // The cloud stops taking 7.1: a read is sent again at 7.0 and the account keeps it.
    cloud.routes = [outOfRange('/fabrikam/proj/_apis/git/repositories/repo/pullRequests/5/threads?$iteration=2&api-version=7.1'),
      outOfRange('/fabrikam/_apis/projects?$top=1&api-version=7.1'),
      ...pullRequestRoutes('/fabrikam').filter((r) => r.path.includes('/iterations?')),
      ...pullRequestRoutes('/fabrikam', { version: '7.0' })];
    const threads = await invokeOk(app.driver, 'pr_threads', { key: cloudKey });
    assert.equal(threads.length, 1);
    const accounts = await invokeOk(app.driver, 'pr_accounts_list');
    assert.equal(accounts.find((a) => a.host === 'dev.azure.com').apiVersion, '7.0');
  });

  test('an HTML sign-in page in answer to a read is a refused token', async () => {
    cloud.routes = [{ prefix: '/', status: 200, headers: { 'content-type': 'text/html' }, body: '<!DOCTYPE html><p>Sign in', used: 0 }];
    const refused = await invoke(app.driver, 'pr_threads', { key: cloudKey });
    assert.equal(refused.ok, false);
    assert.equal(refused.error, 'auth:the token was refused; it may have expired');
  });
});

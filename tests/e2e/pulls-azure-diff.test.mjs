// The changed files of an Azure DevOps pull request in the real window, on a fake reached as
// dev.azure.com: the host gives no patch text, so the back end reads both versions of a file
// and diffs them itself, and the window shows that diff as it shows any other: the lines of a
// changed text file, the note for a binary one, and for a file too large to compare here the
// back end's own sentence that sends the user to the host.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { startFakeHosts } from './lib/fakehosts.mjs';
import { clickWhenReady, gitIn, invoke, invokeOk, startApp, viewShot, waitFor } from './lib/harness.mjs';

const TOKEN = 'azpat-e2e-diff-0123456789abcdef';
const KEY = 'dev.azure.com/fabrikam/proj/repo#11';
const REPO = '/fabrikam/proj/_apis/git/repositories/repo';
const v = 'api-version=7.1';
const me = { id: 'AAAA-1', uniqueName: 'dana@fabrikam.test', displayName: 'Dana' };
const lee = { id: 'bbbb-2', uniqueName: 'lee@fabrikam.test', displayName: 'Lee' };
const HEAD = '1'.repeat(40);
const BASE = '2'.repeat(40);

const pull = {
  pullRequestId: 11, title: 'Parse the headers', status: 'active', isDraft: false, creationDate: '2026-03-01T10:00:00Z',
  createdBy: lee, repository: { name: 'repo', project: { name: 'proj' } }, sourceRefName: 'refs/heads/topic-11',
  targetRefName: 'refs/heads/main', reviewers: [{ ...me, vote: 0 }],
};

// One version of a file: its description (with its size) and its bytes.
function blob(id, text, size = Buffer.byteLength(text)) {
  return [
    { prefix: `${REPO}/blobs/${id}?$format=octetstream`, body: text, headers: { 'content-type': 'application/octet-stream' } },
    { prefix: `${REPO}/blobs/${id}?api-version`, json: { objectId: id, size } },
  ];
}

// The version of a file at the base commit, by its path.
const atBase = (file, id) => ({ prefix: `${REPO}/items?path=${encodeURIComponent(file)}&versionDescriptor.version=${BASE}`, json: { objectId: id } });

function routes() {
  const search = (criterion, who) => `/fabrikam/proj/_apis/git/pullrequests?searchCriteria.${criterion}=${who}&searchCriteria.status=active&$top=50&${v}`;
  return [
    { path: '/fabrikam/_apis/connectionData',
      json: { authenticatedUser: { id: me.id, providerDisplayName: 'Dana', properties: { Account: { $value: me.uniqueName } } } } },
    { path: `/fabrikam/_apis/projects?$top=1&${v}`, json: { count: 0, value: [] } },
    { path: `/fabrikam/_apis/projects?$top=100&${v}`, json: { value: [{ name: 'proj', lastUpdateTime: '2026-03-02T10:00:00Z' }] } },
    { path: search('reviewerId', me.id), json: { value: [pull] } },
    { path: search('creatorId', me.id), json: { value: [] } },
    { path: `/fabrikam/_apis/projects/proj/teams?$mine=true&$top=5&${v}`, json: { value: [] } },
    { path: `${REPO}/pullrequests/11?${v}`, json: { ...pull, lastMergeSourceCommit: { commitId: HEAD } } },
    { path: `${REPO}/pullRequests/11/iterations?${v}`, json: { value: [
      { id: 1, sourceRefCommit: { commitId: HEAD }, commonRefCommit: { commitId: BASE }, createdDate: '2026-03-01T10:00:00Z' }] } },
    { prefix: `${REPO}/pullRequests/11/threads`, json: { value: [] } },
    { prefix: `${REPO}/pullRequests/11/iterations/1/changes`, json: { changeEntries: [
      { changeType: 'edit', item: { path: '/src/parse.txt', objectId: 'ddddddd1' } },
      { changeType: 'add', item: { path: '/data.bin', objectId: 'eeeeeee1' } },
      { changeType: 'edit', item: { path: '/big.txt', objectId: 'fffffff1' } },
    ] } },
    atBase('/src/parse.txt', 'ddddddd0'),
    atBase('/big.txt', 'fffffff0'),
    ...blob('ddddddd1', 'one\ntwo\nthree\n'),
    ...blob('ddddddd0', 'one\nthree\n'),
    ...blob('eeeeeee1', 'GIF\u0000\u0001'),
    // Two mebibytes on the new side: too large to compare, its bytes never asked for.
    ...blob('fffffff1', '', 2 * 1024 * 1024),
    ...blob('fffffff0', 'small\n'),
    { prefix: `${REPO}/pullRequests/11/statuses`, json: { value: [] } },
    { prefix: `${REPO}/pullRequests/11/commits`, json: { value: [] } },
    { prefix: '/fabrikam/p', json: { value: [] } },
  ].map((r) => ({ ...r, used: 0 }));
}

describe('the changed files of an Azure DevOps pull request in the real window', { timeout: 150_000 }, () => {
  let app;
  let fakes;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const detail = `[data-pr-detail="${KEY}"]`;
  const click = (css, what) => clickWhenReady(app.driver, css, what);

  before(async () => {
    fakes = await startFakeHosts({ 'dev.azure.com': {} });
    fakes.hosts['dev.azure.com'].routes = routes();
    app = await startApp({ env: fakes.env });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'azure', host: 'dev.azure.com', token: TOKEN, username: null, org: 'fabrikam' });
    const project = path.join(app.home.dir, 'repo');
    fs.mkdirSync(project);
    gitIn(project, app.home.home)('init', '-q', '-b', 'main');
    gitIn(project, app.home.home)('remote', 'add', 'origin', 'https://dev.azure.com/fabrikam/proj/_git/repo');
    await waitFor(async () => (await invoke(app.driver, 'ws_load')).value?.catalog?.order?.length > 0, { what: 'the first workspace' });
    await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, project);
    let pressed = 0;
    await waitFor(async () => {
      if (await js('return !!document.querySelector("[data-pulls-app]")')) return true;
      if (Date.now() - pressed > 5000) {
        pressed = Date.now();
        await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('r').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
      }
      return false;
    }, { what: 'the pull-requests app', timeoutMs: 30_000 });
    await click('[data-pulls-mode="inbox"]', 'the inbox');
    await click('[data-inbox-scope="everywhere"]', 'everywhere');
    await click(`[data-pr-row="${KEY}"]`, 'the row of #11');
    await click(`${detail} [data-pr-detail-tab=files]`, 'the Files tab');
  });

  after(async () => {
    await app?.stop();
    await fakes?.close();
  });

  // What the diff pane of one file shows, once it has shown it.
  const open = async (file) => {
    await click(`[data-pr-file="${file}"] button`, file);
    return waitFor(async () => {
      const shown = await js(`const p = document.querySelector('[data-pr-file-path]');
        return p && p.textContent.endsWith(arguments[0]) ? document.querySelector('${detail}').innerText : null`, file);
      return shown && !shown.includes('Loading') ? shown : null;
    }, { what: `the diff of ${file}`, timeoutMs: 20_000 });
  };

  test('a changed text file shows its lines as the back end compared them', async () => {
    await open('src/parse.txt');
    const shown = await waitFor(async () => {
      const t = await js(`return document.querySelector('${detail}').innerText`);
      return /\btwo\b/.test(t) ? t : null;
    }, { what: 'the added line', timeoutMs: 20_000 });
    assert.match(shown, /\bone\b/, shown);
    assert.match(shown, /\bthree\b/, shown);
    assert.equal(await js('return document.querySelector("[data-diff-source]").textContent'), 'from API');
    await viewShot(app, 'pulls-azure-diff-text.png');
  });

  test('a binary file says it has no text to compare', async () => {
    const shown = await open('data.bin');
    assert.match(shown, /No textual changes \(binary or rename only\)\./, shown);
    await viewShot(app, 'pulls-azure-diff-binary.png');
  });

  test('a file too large to compare here sends the user to the host', async () => {
    const sent = await invokeOk(app.driver, 'pr_diff', { key: KEY, path: 'big.txt', root: null, repo: null });
    assert.equal(sent.text, 'diff --git a/big.txt b/big.txt\nDiff too large to compute here: open the pull request on dev.azure.com\n');
    await open('big.txt');
    const shown = await waitFor(async () => {
      const t = await js(`return document.querySelector('${detail}').innerText`);
      return /Diff too large|No textual changes/.test(t) ? t : null;
    }, { what: 'what the pane says of big.txt', timeoutMs: 20_000 });
    assert.match(shown, /Diff too large to compute here: open the pull request on dev\.azure\.com/, shown);
    assert.doesNotMatch(shown, /No textual changes/, shown);
    await viewShot(app, 'pulls-azure-diff-too-large.png');
  });
});

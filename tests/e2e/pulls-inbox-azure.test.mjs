// The inbox of an Azure DevOps account in the real window, on a fake reached as dev.azure.com:
// the organisation lists sixty projects, many more than one inbox reads at a time, so the inbox
// says how much of the organisation it has read and marks what it shows as incomplete; a team the
// user belongs to asks for a review, shown with the team's name; and the note that requests
// through security groups are not listed stands under "Needs my review".
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { startFakeHosts } from './lib/fakehosts.mjs';
import { gitIn, invoke, invokeOk, startApp, viewShot, waitFor } from './lib/harness.mjs';

const TOKEN = 'azpat-e2e-inbox-0123456789abcdef';
const TEAM = 'abcdef01-2345-6789-abcd-ef0123456789';
const v = 'api-version=7.1';
const me = { id: 'AAAA-1', uniqueName: 'dana@fabrikam.test', displayName: 'Dana' };
const lee = { id: 'bbbb-2', uniqueName: 'lee@fabrikam.test', displayName: 'Lee' };

function pr(id, title, { createdBy = lee, reviewers = [] } = {}) {
  return {
    pullRequestId: id, title, status: 'active', isDraft: false, creationDate: '2026-03-01T10:00:00Z', createdBy,
    repository: { name: 'repo', project: { name: 'proj' } },
    sourceRefName: `refs/heads/topic-${id}`, targetRefName: 'refs/heads/main', reviewers,
  };
}

const HEAD = '1'.repeat(40);
const BASE = '2'.repeat(40);

function detailRoutes(id) {
  const repo = '/fabrikam/proj/_apis/git/repositories/repo';
  return [
    { path: `${repo}/pullrequests/${id}?${v}`, json: { ...pr(id, 'Parse the headers', { reviewers: [{ ...me, vote: 0 }] }), lastMergeSourceCommit: { commitId: HEAD } } },
    { path: `${repo}/pullRequests/${id}/iterations?${v}`, json: { value: [
      { id: 1, sourceRefCommit: { commitId: HEAD }, commonRefCommit: { commitId: BASE }, createdDate: '2026-03-01T10:00:00Z' }] } },
    { path: `${repo}/pullRequests/${id}/threads?${v}`, json: { value: [] } },
    { path: `${repo}/pullRequests/${id}/threads?$iteration=1&${v}`, json: { value: [] } },
    { path: `${repo}/pullRequests/${id}/iterations/1/changes?$top=2000&$skip=0&$compareTo=0&${v}`, json: { changeEntries: [] } },
    { path: `${repo}/pullRequests/${id}/statuses?${v}`, json: { value: [] } },
    { path: `${repo}/pullRequests/${id}/commits?$top=100&${v}`, json: { value: [] } },
  ];
}

function routes() {
  const search = (criterion, who) => `/fabrikam/proj/_apis/git/pullrequests?searchCriteria.${criterion}=${who}&searchCriteria.status=active&$top=50&${v}`;
  return [
    { path: '/fabrikam/_apis/connectionData',
      json: { authenticatedUser: { id: me.id, providerDisplayName: 'Dana', properties: { Account: { $value: me.uniqueName } } } } },
    { path: `/fabrikam/_apis/projects?$top=1&${v}`, json: { count: 0, value: [] } },
    { path: `/fabrikam/_apis/projects?$top=100&${v}`, json: { value: [
      { name: 'proj', lastUpdateTime: '2026-03-02T10:00:00Z' },
      ...Array.from({ length: 59 }, (_, i) => ({ name: `p${String(i + 1).padStart(2, '0')}`, lastUpdateTime: '2026-02-01T10:00:00Z' })),
    ] } },
    { path: search('reviewerId', me.id), json: { value: [pr(11, 'Parse the headers', { reviewers: [{ ...me, vote: 0 }] })] } },
    { path: search('creatorId', me.id), json: { value: [pr(12, 'Faster lexer', { createdBy: me, reviewers: [{ ...lee, vote: 0 }] })] } },
    { path: `/fabrikam/_apis/projects/proj/teams?$mine=true&$top=5&${v}`, json: { value: [{ id: TEAM, name: 'Parsers' }] } },
    { path: search('reviewerId', TEAM), json: { value: [pr(13, 'Grammar tables', { reviewers: [{ id: TEAM, displayName: 'Parsers', vote: 0 }] })] } },
    // Pull request #11 as its detail is read when opened.
    ...detailRoutes(11),
    // The other projects hold nothing for the user.
    { prefix: '/fabrikam/p', json: { value: [] } },
  ].map((r) => ({ ...r, used: 0 }));
}

describe('the inbox of an Azure DevOps account in the real window', { timeout: 150_000 }, () => {
  let app;
  let fakes;
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const text = (css) => js('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);
  const shot = (name) => viewShot(app, name);

  before(async () => {
    fakes = await startFakeHosts({ 'dev.azure.com': {} });
    fakes.hosts['dev.azure.com'].routes = routes();
    app = await startApp({ env: fakes.env });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'azure', host: 'dev.azure.com', token: TOKEN, username: null, org: 'fabrikam' });
    // The pull-requests app opens in a project: a clone of the organisation's repository.
    const project = path.join(app.home.dir, 'repo');
    fs.mkdirSync(project);
    gitIn(project, app.home.home)('init', '-q', '-b', 'main');
    gitIn(project, app.home.home)('remote', 'add', 'origin', 'https://dev.azure.com/fabrikam/proj/_git/repo');
    await waitFor(async () => (await invoke(app.driver, 'ws_load')).value?.catalog?.order?.length > 0, { what: 'the first workspace' });
    await app.driver.executeAsyncScript(`const [dir, done] = arguments;
      window.__KIVO_STORES__.useProjects.getState().addProject(dir).then(done, (e) => done(String(e)));`, project);
  });

  after(async () => {
    await app?.stop();
    await fakes?.close();
  });

  test('pr_inbox sorts the organisation into sections with its notes', async () => {
    const inbox = await invokeOk(app.driver, 'pr_inbox', { scope: { kind: 'all' }, force: false });
    const byId = Object.fromEntries(inbox.sections.map((s) => [s.id, s]));
    assert.deepEqual(byId.needsReview.items.map((i) => [i.number, i.via ?? null]), [[11, null], [13, 'Parsers']]);
    assert.deepEqual(byId.waiting.items.map((i) => i.number), [12]);
    assert.equal(byId.needsReview.truncated, true);
    assert.equal(byId.waiting.truncated, true);
    assert.deepEqual(byId.needsReview.notes.map((n) => n.text), [
      'fabrikam: 10 of 60 projects read so far',
      'Azure DevOps: team review requests only — requests through security groups are not listed',
    ]);
    assert.deepEqual(byId.waiting.notes.map((n) => n.text), ['fabrikam: 10 of 60 projects read so far']);
    assert.equal(byId.drafts.notes, undefined);
  });

  test('the window shows both notes, the team and the cut counts', async () => {
    // Shift+Ctrl+R toggles the app: it is pressed again only while the app is not on screen.
    let pressed = 0;
    await waitFor(async () => {
      if (await js('return !!document.querySelector("[data-pulls-app]")')) return true;
      if (Date.now() - pressed > 5000) {
        pressed = Date.now();
        await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('r').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
      }
      return false;
    }, { what: 'the pull-requests app', timeoutMs: 30_000 });
    for (const css of ['[data-pulls-mode="inbox"]', '[data-inbox-scope="everywhere"]'])
      await (await waitFor(async () => (await app.driver.findElements({ css }))[0], { what: css })).click();
    const header = await waitFor(async () => {
      const t = await text('[data-inbox-section="needsReview"] > button');
      return t === 'Needs my review (2+)' ? t : null;
    }, { what: '"Needs my review (2+)"', timeoutMs: 20_000 }).catch(async (e) => {
      await shot('pulls-inbox-azure-failed.png');
      throw new Error(`${e.message}; the page says: ${await js('return document.body.innerText.slice(0, 600)')}`);
    });
    assert.equal(header, 'Needs my review (2+)');
    const notes = await js(`return [...document.querySelectorAll('[data-inbox-section="needsReview"] > div.text-muted')].map((n) => n.textContent)`);
    assert.equal(notes.length, 2, JSON.stringify(notes));
    // Each inbox read since has read up to ten more projects (the linked one again first).
    assert.match(notes[0], /^fabrikam: [1-5]?\d of 60 projects read so far · updated \d/);
    assert.equal(notes[1], 'Azure DevOps: team review requests only — requests through security groups are not listed');
    const row = await text('[data-pr-row="dev.azure.com/fabrikam/proj/repo#13"]');
    assert.match(row ?? '', /via Parsers/);
    await shot('pulls-inbox-azure.png');
  });

  test('an opened pull request offers no merge from kivo, and abandoning it asks first', async () => {
    const key = 'dev.azure.com/fabrikam/proj/repo#11';
    await js('window.__KIVO_STORES__.useSettings.getState().update({ pullsAllowMerge: true })');
    await (await waitFor(async () => (await app.driver.findElements({ css: `[data-pr-row="${key}"]` }))[0], { what: 'the row of #11' })).click();
    const detail = `[data-pr-detail="${key}"]`;
    await (await waitFor(async () => (await app.driver.findElements({ css: `${detail} [data-pr-detail-tab=overview]` }))[0], { what: 'the Overview tab' })).click();
    const box = await waitFor(() => text(`${detail} [data-merge-box]`), { what: 'the merge box', timeoutMs: 20_000 });
    assert.equal(box, "Merging from kivo isn't available on this code host: it cannot refuse a merge when new commits arrive. Open on dev.azure.com");
    await shot('pulls-azure-merge-box.png');
    // "More actions" offers the host's own word for closing, and asks before it.
    await (await app.driver.findElement({ css: `${detail} [data-more-actions]` })).click();
    const entries = await waitFor(async () => {
      const list = await js('return [...document.querySelectorAll(\'[role=menu] [role=menuitem]\')].map((b) => b.textContent.trim())');
      return list.length ? list : null;
    }, { what: 'the menu' });
    assert.deepEqual(entries, ['Abandon…']);
    await js('[...document.querySelectorAll(\'[role=menu] [role=menuitem]\')].find((b) => b.textContent.trim() === "Abandon…").click()');
    const asked = await waitFor(() => js('const d = document.querySelector("[role=dialog]"); return d ? d.textContent : null'), { what: 'the question' });
    assert.match(asked, /Abandon repo #11\?/);
    assert.match(asked, /Parse the headers/);
    assert.match(asked, /You can reactivate it later\./);
    // The title and the sentence stand on lines of their own, not run together.
    assert.deepEqual(await js('const p = document.querySelector("[role=dialog] p"); return [getComputedStyle(p).whiteSpace, p.textContent]'),
      ['pre-line', 'Parse the headers\n\nYou can reactivate it later.']);
    await shot('pulls-azure-abandon.png');
    await js('[...document.querySelectorAll("[role=dialog] button")].find((b) => b.textContent.trim() === "Cancel").click()');
    await waitFor(() => js('return !document.querySelector("[role=dialog]")'), { what: 'the question gone' });
    // A pull request without commits or checks says so on its tabs.
    await (await app.driver.findElement({ css: `${detail} [data-pr-detail-tab=commits]` })).click();
    await waitFor(async () => (await js(`return document.querySelector('${detail}').textContent`)).includes('No commits.'), { what: '"No commits."' });
    await (await app.driver.findElement({ css: `${detail} [data-pr-detail-tab=checks]` })).click();
    assert.equal(await waitFor(() => text(`${detail} [data-checks-summary]`), { what: 'the checks header' }), 'No checks for the latest commit.');
    await shot('pulls-azure-checks.png');
  });
});

// Pull requests of a GitHub account in the real application: a GitHub Enterprise fake on
// 127.0.0.1 (REST under /api/v3, GraphQL at /api/graphql) is connected with a token through
// the page's bridge, and the detail, changed files, conversations and viewed marks are read
// and set as the pull-requests app asks for them. Every GraphQL text the back end sent is
// checked against GitHub's published schema, and against the query files it is built from.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';

import { schema as octokitSchema } from '@octokit/graphql-schema';
import { buildSchema, parse, validate } from 'graphql';

import { defaultState, pr7, startGithub } from '../fakes/github.mjs';
import { invoke, invokeOk, repoRoot, startApp } from './lib/harness.mjs';

const TOKEN = 'ghp-e2e-accepted-0123456789abcdef';
const queriesDir = path.join(repoRoot, 'src/forge/providers/github');
// A query file's text as the build embeds it: the file less its final line feed.
const queryFile = (name) => fs.readFileSync(path.join(queriesDir, name), 'utf8').replace(/\n$/, '');

describe('Pull requests on GitHub through the real back end', { timeout: 240_000 }, () => {
  let app;
  let gh;
  let host;
  let account;
  const sent = [];
  const key = (n = 7) => `${host}/o/r#${n}`;
  const graphqlPosts = () => gh.journal.filter((r) => r.method === 'POST' && r.path === '/api/graphql')
    .map((r) => JSON.parse(r.body));
  // The requests of one call, with every GraphQL body kept for the schema check at the end.
  const during = async (fn) => {
    gh.journal = [];
    const value = await fn();
    const requests = gh.journal.slice();
    for (const r of requests) if (r.path === '/api/graphql') sent.push(JSON.parse(r.body));
    return { value, requests, posts: requests.filter((r) => r.path === '/api/graphql').map((r) => JSON.parse(r.body)) };
  };
  const setState = (prs, extra = {}) => {
    gh.github = { ...defaultState(), token: TOKEN, ...extra, prs };
    gh.viewed = new Map();
    gh.viewedBatches = new Map();
  };

  before(async () => {
    gh = await startGithub();
    host = `127.0.0.1:${gh.port}`;
    setState({ 'o/r#7': pr7() });
    app = await startApp();
    account = await invokeOk(app.driver, 'pr_account_add_token',
      { kind: 'github', host: `http://${host}`, token: TOKEN, username: null, org: null });
  });

  after(async () => {
    await app?.stop();
    await gh?.close();
  });

  beforeEach(() => setState({ 'o/r#7': pr7() }));

  test('the connected account is the fake\'s user on an Enterprise address', () => {
    assert.equal(account.login, 'octocat');
    assert.equal(account.kind, 'github');
    assert.equal(account.host, host);
  });

  test('the host\'s REST answers tell the same pull request as the detail read through GraphQL', async () => {
    setState({ 'o/r#7': pr7({ title: 'Teach the parser tabs', body: 'Tabs.\r\nNow.', author: 'monalisa', headRef: 'tabs', draft: true,
      requested: ['hubot'], checkRuns: 4, statuses: 3 }) });
    const detail = await invokeOk(app.driver, 'pr_get', { key: key() });
    const rest = async (p, accept) => {
      const r = await fetch(`http://${host}/api/v3/repos/o/r/${p}`, { headers: { authorization: `Bearer ${TOKEN}`, ...(accept ? { accept } : {}) } });
      assert.equal(r.status, 200, p);
      return accept ? r.text() : r.json();
    };
    const pull = await rest('pulls/7');
    assert.equal(pull.title, detail.title);
    assert.equal(pull.body, detail.body);
    assert.equal(pull.user.login, detail.author.login);
    assert.equal(pull.draft, true);
    assert.equal(pull.state, 'open');
    assert.equal(pull.updated_at, detail.updatedAt);
    assert.deepEqual([pull.head.ref, pull.head.sha, pull.head.repo.full_name], [detail.headRef, detail.headSha, detail.headRepo]);
    assert.deepEqual([pull.base.ref, pull.base.sha], [detail.baseRef, detail.baseSha]);
    assert.deepEqual(pull.requested_reviewers.map((u) => u.login), detail.reviewers.filter((r) => r.state === 'pending').map((r) => r.user.login));
    assert.deepEqual(pull.labels.map((l) => l.name), detail.labels.map((l) => l.name));
    assert.deepEqual(pull.assignees.map((u) => u.login), detail.assignees.map((u) => u.login));
    const runs = await rest(`commits/${pull.head.sha}/check-runs`);
    const statuses = await rest(`commits/${pull.head.sha}/status`);
    const checks = await invokeOk(app.driver, 'pr_checks', { key: key() });
    const names = checks.checks.map((c) => c.name).sort();
    assert.deepEqual([...runs.check_runs.map((r) => r.name), ...statuses.statuses.map((c) => c.context)].sort(), names);
    assert.equal(runs.total_count, 4);
    assert.equal(statuses.total_count, 3);
    assert.equal((await rest(`commits/${'0'.repeat(40)}/check-runs`)).total_count, 0, 'a commit that is no head has no checks');
    assert.equal(await rest('pulls/7', 'application/vnd.github.diff'), (await invokeOk(app.driver, 'pr_diff', { key: key(), path: null, root: null, repo: null })).text);
  });

  test('text beyond ASCII, escapes and control characters reach the page as the host wrote them', async () => {
    const title = 'Caf\u00e9 \u2713 \u{1F600} "quoted" \\ back\tslash';
    const body = 'Zeile 1\nZeile 2 \u2014 \u00fc \u0001 end \u{10FFFF}';
    setState({ 'o/r#7': pr7({ title, body }) });
    const value = await invokeOk(app.driver, 'pr_get', { key: key() });
    assert.equal(value.title, title);
    assert.equal(value.body, body);
  });

  test('pr_files of 250 files takes three queries, each after the previous end cursor', async () => {
    setState({ 'o/r#7': pr7({ files: 250 }) });
    const { value, posts } = await during(() => invokeOk(app.driver, 'pr_files', { key: key() }));
    assert.equal(value.length, 250);
    assert.equal(posts.length, 3);
    assert.equal(posts[0].variables.after, null);
    assert.notEqual(posts[1].variables.after, null);
    assert.notEqual(posts[2].variables.after, posts[1].variables.after);
    assert.deepEqual(value.slice(0, 4).map((f) => [f.path, f.status, f.viewed]), [
      ['src/file0.ts', 'modified', 'unviewed'], ['src/file1.ts', 'added', 'changedSinceViewed'],
      ['src/file2.ts', 'deleted', 'unviewed'], ['src/file3.ts', 'renamed', 'unviewed']]);
    assert.equal(value[5].status, 'modified', 'a change type outside the four is a modification');
    assert.ok(value.every((f) => !('blobSha' in f) && !('oldPath' in f) && f.binary === false && f.comments === 0));
  });

  test('pr_threads of 120 threads takes three chained requests', async () => {
    setState({ 'o/r#7': pr7({ threads: 120, comments: 2 }) });
    const { value, posts } = await during(() => invokeOk(app.driver, 'pr_threads', { key: key() }));
    assert.equal(posts.length, 3);
    assert.deepEqual(posts.map((p) => p.variables.first), [true, false, false]);
    assert.equal(posts[0].variables.after, null);
    const cursors = posts.slice(1).map((p) => p.variables.after);
    assert.ok(cursors.every((c) => typeof c === 'string') && cursors[0] !== cursors[1]);
    assert.equal(value.length, 122);
    // General comments first, each its own thread with no anchor.
    assert.deepEqual(value.slice(0, 2).map((t) => [t.id, t.path, t.side, t.line, t.startLine, t.comments[0].id]),
      [['IC_0', null, null, null, null, 'IC_0'], ['IC_1', null, null, null, null, 'IC_1']]);
    const [t0, t1, t2] = value.slice(2);
    // The driver hands objects over without their key order; the keys themselves are checked.
    assert.deepEqual(Object.keys(t0).sort(), ['comments', 'id', 'line', 'outdated', 'path', 'resolved', 'side', 'startLine']);
    assert.deepEqual([t0.id, t0.side, t0.line, t0.resolved], ['PRRT_0', 'right', 1, true]);
    assert.deepEqual([t1.side, t1.line], ['left', 12], 'no line: the original line');
    assert.equal(t2.startLine, 2);
    assert.deepEqual(Object.keys(t0.comments[0]).sort(),
      ['author', 'body', 'canDelete', 'canEdit', 'createdAt', 'editedAt', 'id', 'pending', 'url']);
    assert.ok(!('editedAt' in t1.comments[0]), 'never edited: no editedAt');
  });

  test('pr_viewed_set_many of 120 files sends batches of 50, 50 and 20', async () => {
    const files = Array.from({ length: 120 }, (_, i) => ({ path: `src/file${i}.ts`, blobSha: null }));
    const { value, posts } = await during(() => invokeOk(app.driver, 'pr_viewed_set_many', { key: key(), files, viewed: true }));
    assert.deepEqual(value, { refused: [], error: null });
    const aliases = posts.filter((p) => p.query.includes('markFileAsViewed'))
      .map((p) => Object.keys(p.variables).filter((k) => k !== 'id').length);
    assert.deepEqual(aliases, [50, 50, 20]);
    assert.ok(posts.at(-1).query.includes(' f19: markFileAsViewed(') && !posts.at(-1).query.includes(' f20:'));
    assert.equal(gh.viewed.get('o/r#7').size, 120);
    const listed = await invokeOk(app.driver, 'pr_files', { key: key() });
    assert.ok(listed.every((f) => f.viewed === 'viewed'));
  });

  test('a refused file and a failing later batch are reported in the batch answer', async () => {
    setState({ 'o/r#7': pr7({ files: 120, refuse: ['src/file3.ts'], failBatch: 1 }) });
    const files = Array.from({ length: 120 }, (_, i) => ({ path: `src/file${i}.ts` }));
    const { value, posts } = await during(() => invokeOk(app.driver, 'pr_viewed_set_many', { key: key(), files, viewed: true }));
    assert.equal(posts.filter((p) => p.query.startsWith('mutation')).length, 2, 'the third batch is never sent');
    assert.deepEqual(value.refused, ['src/file3.ts', ...files.slice(50).map((f) => f.path)]);
    assert.equal(value.error, 'Path src/file3.ts is not part of the pull request');
    // One file at a time clears the mark on the host.
    await invokeOk(app.driver, 'pr_viewed_set', { key: key(), path: 'src/file0.ts', viewed: false, blobSha: null });
    assert.ok(!gh.viewed.get('o/r#7').has('src/file0.ts'));
    const outside = await invoke(app.driver, 'pr_viewed_set_many', { key: key(), files: [{ path: 'a/../b' }], viewed: true });
    assert.deepEqual(outside, { ok: false, error: 'bad:path outside project' });
    // An answer with neither data nor errors: a later batch reports it in the answer, the first one fails the command.
    const sixty = Array.from({ length: 60 }, (_, i) => ({ path: `src/file${i}.ts` }));
    setState({ 'o/r#7': pr7({ files: 60, emptyBatch: 1 }) });
    const later = await invokeOk(app.driver, 'pr_viewed_set_many', { key: key(), files: sixty, viewed: true });
    assert.deepEqual(later, { refused: sixty.slice(50).map((f) => f.path), error: 'network:GraphQL: empty answer' });
    setState({ 'o/r#7': pr7({ files: 60, emptyBatch: 0 }) });
    const first = await invoke(app.driver, 'pr_viewed_set_many', { key: key(), files: sixty, viewed: true });
    assert.deepEqual(first, { ok: false, error: 'network:GraphQL: empty answer' });
  });

  test('a second pr_get with ifChanged and since answers null after one 304', async () => {
    const detail = await invokeOk(app.driver, 'pr_get', { key: key() });
    const since = { updatedAt: detail.updatedAt, headSha: detail.headSha };
    // The first check reads the pull request and keeps its entity tag.
    const first = await during(() => invokeOk(app.driver, 'pr_get', { key: key(), ifChanged: true, since }));
    assert.equal(first.value, null);
    assert.deepEqual(first.requests.map((r) => `${r.method} ${r.path}`), ['GET /api/v3/repos/o/r/pulls/7']);
    const second = await during(() => invokeOk(app.driver, 'pr_get', { key: key(), ifChanged: true, since }));
    assert.equal(second.value, null);
    assert.equal(second.requests.length, 1);
    assert.ok(second.requests[0].headers['if-none-match'], 'the check is conditional and the fake answered 304');
    // The same instant written at another offset is no change; a new push is.
    const shifted = await invokeOk(app.driver, 'pr_get', { key: key(), ifChanged: true,
      since: ['2026-03-01T12:00:00+02:00', detail.headSha] });
    assert.equal(shifted, null);
    setState({ 'o/r#7': pr7({ headSha: 'beef000000000000000000000000000000000007' }) });
    const moved = await during(() => invokeOk(app.driver, 'pr_get', { key: key(), ifChanged: true, since }));
    assert.equal(moved.value.headSha, 'beef000000000000000000000000000000000007');
    assert.equal(moved.posts.length, 1);
    // Without a marker the copy this run last loaded is the one compared with: nothing new on
    // the host answers null, a new push the detail.
    const kept = await during(() => invokeOk(app.driver, 'pr_get', { key: key(), ifChanged: true }));
    assert.equal(kept.value, null);
    assert.deepEqual(kept.requests.map((r) => `${r.method} ${r.path}`), ['GET /api/v3/repos/o/r/pulls/7']);
    setState({ 'o/r#7': pr7({ headSha: 'beef000000000000000000000000000000000008' }) });
    assert.equal((await invokeOk(app.driver, 'pr_get', { key: key(), ifChanged: true })).headSha, 'beef000000000000000000000000000000000008');
  });

  test('a server without autoMergeRequest and totalCommentsCount sees three POSTs and still answers', async () => {
    setState({ 'o/r#7': pr7() }, { reject: ['autoMergeRequest', 'totalCommentsCount'] });
    const { value, posts } = await during(() => invokeOk(app.driver, 'pr_get', { key: key() }));
    assert.equal(posts.length, 3);
    assert.ok(posts[0].query.includes('autoMergeRequest') && posts[0].query.includes('totalCommentsCount'));
    assert.ok(!posts[1].query.includes('autoMergeRequest') && posts[1].query.includes('totalCommentsCount'));
    assert.ok(!posts[2].query.includes('autoMergeRequest') && !posts[2].query.includes('totalCommentsCount'));
    assert.equal(value.autoMerge, null);
    assert.equal(value.mergeQueued, false);
    assert.equal(value.comments, 1, 'the comment count from comments.totalCount');
  });

  test('argument, name and not-found failures read as the interface expects', async () => {
    assert.deepEqual(await invoke(app.driver, 'pr_get', {}), { ok: false,
      error: 'invalid args `key` for command `pr_get`: command pr_get missing required key key' });
    // Only the whole name, exactly as written, is a command.
    for (const name of ['pr_foo', 'PR_GET', 'pr_get ', 'pr_ge'])
      assert.deepEqual(await invoke(app.driver, name, { key: key() }), { ok: false, error: `Command ${name} not found` });
    const scope = await invoke(app.driver, 'pr_inbox', { scope: 'all' });
    assert.equal(scope.ok, false);
    assert.match(scope.error, /^invalid args `scope` for command `pr_inbox`: /);
    // A value outside an enumeration is named with the variants the reader knows.
    assert.deepEqual(await invoke(app.driver, 'pr_inbox', { scope: { kind: 'nope' } }), { ok: false,
      error: 'invalid args `scope` for command `pr_inbox`: unknown variant `nope`, expected one of `all`, `everywhere`, `project`' });
    const verdict = await invoke(app.driver, 'pr_review_submit', { key: key(), event: 'bogus', body: '', reviewedHead: null });
    assert.equal(verdict.ok, false);
    assert.match(verdict.error, /^invalid args `event` for command `pr_review_submit`: unknown variant `bogus`, expected one of /);
    const missing = await invoke(app.driver, 'pr_get', { key: key(99) });
    assert.deepEqual(missing, { ok: false, error: 'notfound:Could not resolve to a PullRequest with the number of 99.' });
    const noSha = await invoke(app.driver, 'pr_get', { key: key(), ifChanged: true, since: { updatedAt: 'x' } });
    assert.deepEqual(noSha, { ok: false, error: 'invalid args `since` for command `pr_get`: missing field `headSha`' });
    const other = await invoke(app.driver, 'pr_files', { key: 'gitlab.test/a/b#1' });
    assert.deepEqual(other, { ok: false, error: 'auth:no account connected for gitlab.test' });
  });

  test('every GraphQL text sent is valid against GitHub\'s schema and built from the query files', () => {
    const gql = buildSchema(octokitSchema.idl);
    const detail = queryFile('detail.graphql');
    const auto = queryFile('detail_auto.selection');
    const fragment = queryFile('pr_fragment.graphql');
    const reduced = fragment.replace(' totalCommentsCount', '');
    const known = new Set([
      detail.replace('{AUTO}', auto) + fragment, detail.replace('{AUTO}', '') + fragment,
      detail.replace('{AUTO}', '') + reduced, queryFile('files.graphql'), queryFile('threads.graphql')]);
    assert.equal(queryFile('files.graphql').length, 297);
    assert.ok(sent.length > 10);
    const seen = new Set();
    for (const { query } of sent) {
      const errors = validate(gql, parse(query)).map(String);
      assert.deepEqual(errors, [], query);
      if (!query.startsWith('mutation')) assert.ok(known.has(query), `a query not built from the files:\n${query}`);
      seen.add(query.startsWith('mutation') ? query.slice(0, 40) : query);
    }
    for (const q of known) assert.ok(seen.has(q), `never sent:\n${q}`);
  });
});

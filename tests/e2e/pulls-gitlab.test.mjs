// Merge requests of a GitLab account in the real application: a GitLab fake on 127.0.0.1
// (REST v4 with the project as one encoded segment) is connected with a token through the
// page's bridge, and the detail, changed files, conversations and merge information are read as the
// pull-requests app asks for them (their golden answers are rows of
// tests/forge/provider_table_test.cpp). Viewed marks are kept locally and follow each file's
// content key.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';

import { ENCODED, PROJECT, defaultState, mr7, startGitlab } from '../fakes/gitlab.mjs';
import { invoke, invokeOk, startApp, waitFor } from './lib/harness.mjs';

const TOKEN = 'glpat-e2e-accepted-0123456789abcdef';

describe('Merge requests on GitLab through the real back end', { timeout: 240_000 }, () => {
  let app;
  let gl;
  let host;
  let account;
  const key = (n = 7) => `${host}/${PROJECT}#${n}`;
  const mrPath = `/api/v4/projects/${ENCODED}/merge_requests/7`;
  const during = async (fn) => {
    gl.journal = [];
    const value = await fn();
    return { value, requests: gl.journal.map((r) => `${r.method} ${r.path}`), raw: gl.journal.slice() };
  };
  const setState = (extra = {}) => {
    gl.gitlab = { ...defaultState(), token: TOKEN, mrs: { [`${PROJECT}!7`]: mr7(extra) } };
  };

  before(async () => {
    gl = await startGitlab();
    host = `127.0.0.1:${gl.port}`;
    setState();
    app = await startApp();
    account = await invokeOk(app.driver, 'pr_account_add_token',
      { kind: 'gitlab', host: `http://${host}`, token: TOKEN, username: null, org: null });
  });

  after(async () => {
    await app?.stop();
    await gl?.close();
  });

  beforeEach(() => setState());

  test('the connected account is the fake\'s user', () => {
    assert.equal(account.kind, 'gitlab');
    assert.equal(account.login, 'alice');
    assert.equal(account.host, host);
  });

  test('approvals answered 403 still give the detail, without approvers', async () => {
    setState({ approvals: 403 });
    const value = await invokeOk(app.driver, 'pr_get', { key: key() });
    assert.equal(value.number, 7);
    assert.deepEqual(value.reviewers.map((r) => [r.user.login, r.state]), [['carol', 'approved'], ['erin', 'commented']]);
    assert.equal(value.reviewDecision, 'reviewRequired');
    assert.equal(value.viewer.canApprove, false, 'alice wrote it, and the host did not say otherwise');
  });

  test('2,500 changed files give 2,000 entries', async () => {
    setState({ files: 2500 });
    const big = await during(() => invokeOk(app.driver, 'pr_files', { key: key() }));
    assert.equal(big.value.length, 2000);
    assert.equal(big.requests.filter((r) => r.includes('/diffs?per_page=100')).length, 20);
  });

  test('a file marked viewed stays viewed until its diff changes', async () => {
    const files = await invokeOk(app.driver, 'pr_files', { key: key() });
    const [first] = files;
    await invokeOk(app.driver, 'pr_viewed_set', { key: key(), path: first.path, viewed: true, blobSha: first.blobSha });
    const again = await invokeOk(app.driver, 'pr_files', { key: key() });
    assert.equal(again[0].viewed, 'viewed');
    assert.equal(again[1].viewed, 'unviewed');
    // Another push: the fake's first file now has another diff.
    setState({ diffSeed: 'pushed' });
    const moved = await invokeOk(app.driver, 'pr_files', { key: key() });
    assert.equal(moved[0].path, first.path);
    assert.notEqual(moved[0].blobSha, first.blobSha);
    assert.equal(moved[0].viewed, 'changedSinceViewed');
    await invokeOk(app.driver, 'pr_viewed_set', { key: key(), path: first.path, viewed: false, blobSha: null });
    assert.equal((await invokeOk(app.driver, 'pr_files', { key: key() }))[0].viewed, 'unviewed');
  });

  test('a second pr_get with ifChanged and since answers null after one 304', async () => {
    const detail = await invokeOk(app.driver, 'pr_get', { key: key() });
    const since = { updatedAt: detail.updatedAt, headSha: detail.headSha };
    const first = await during(() => invokeOk(app.driver, 'pr_get', { key: key(), ifChanged: true, since }));
    assert.equal(first.value, null);
    assert.deepEqual(first.requests, [`GET ${mrPath}`]);
    assert.ok(first.raw[0].headers['if-none-match'], 'the detail left its entity tag for the check');
    setState({ headSha: 'beef000000000000000000000000000000000007' });
    const moved = await during(() => invokeOk(app.driver, 'pr_get', { key: key(), ifChanged: true, since }));
    assert.equal(moved.value.headSha, 'beef000000000000000000000000000000000007');
    // Without a marker the copy loaded last is the one compared with.
    const kept = await during(() => invokeOk(app.driver, 'pr_get', { key: key(), ifChanged: true }));
    assert.equal(kept.value, null);
    assert.deepEqual(kept.requests, [`GET ${mrPath}`]);
    setState({ headSha: 'beef000000000000000000000000000000000008' });
    assert.equal((await invokeOk(app.driver, 'pr_get', { key: key(), ifChanged: true })).headSha, 'beef000000000000000000000000000000000008');
  });

  test('merge information follows the detailed merge status and the project\'s settings', async () => {
    for (const [mergeStatus, state, reasons, auto] of [
      ['not_approved', 'blocked', [['reviewRequired', 'Approvals required']], 'Available while the pipeline is running'],
      ['ci_still_running', 'blocked', [['checksPending', 'The pipeline is still running']], null],
      ['discussions_not_resolved', 'blocked', [['threads', 'Unresolved threads must be resolved']], 'Available while the pipeline is running'],
      ['mergeable', 'ready', [], 'Nothing to wait for \u2014 merge now'],
      ['checking', 'checking', [['checking', 'Checking mergeability\u2026']], 'The code host is merging this merge request'],
    ]) {
      setState({ mergeStatus });
      gl.gitlab.project = {};
      const info = await invokeOk(app.driver, 'pr_merge_info', { key: key() });
      assert.equal(info.state, state, mergeStatus);
      assert.deepEqual(info.reasons.map((r) => [r.code, r.message]), reasons, mergeStatus);
      assert.deepEqual([info.methods, info.defaultMethod], [['merge', 'squash'], 'merge'], mergeStatus);
      assert.equal(info.autoMergeReason ?? null, auto, mergeStatus);
      assert.equal(info.canAutoMerge, auto === null, mergeStatus);
    }
  });

  test('a request for changes is refused in the host\'s words before anything is sent', async () => {
    const head = (await invokeOk(app.driver, 'pr_get', { key: key() })).headSha;
    const sent = await during(() => invoke(app.driver, 'pr_review_submit', { key: key(), event: 'requestChanges', body: 'Fix the parser', reviewedHead: head }));
    assert.deepEqual(sent.value, { ok: false, error: 'bad:request changes is not available on this code host' });
    assert.deepEqual(sent.raw.filter((r) => r.method !== 'GET').map((r) => `${r.method} ${r.path}`), []);
  });

  test('a comment on a whole file is refused in the host\'s words, nothing posted', async () => {
    const head = (await invokeOk(app.driver, 'pr_get', { key: key() })).headSha;
    const sent = await during(() => invoke(app.driver, 'pr_comment_add',
      { key: key(), clientId: 'gl-file-0001', anchor: { path: 'src/file0.ts', file: true }, body: 'Split this', mode: 'single', inReplyTo: null, headSha: head }));
    assert.deepEqual(sent.value, { ok: false, error: 'bad:file comments are not supported by this code host' });
    assert.deepEqual(sent.raw.filter((r) => r.method !== 'GET').map((r) => `${r.method} ${r.path}`), []);
    await invokeOk(app.driver, 'pr_outbox_drop', { key: key(), clientId: 'gl-file-0001' });
  });

  test('a review\'s summary goes up as a draft note, is published with the pending drafts, and the reviewed head is approved', async () => {
    const head = (await invokeOk(app.driver, 'pr_get', { key: key() })).headSha;
    const mr = () => gl.gitlab.mrs[`${PROJECT}!7`];
    const writes = (sent) => sent.raw.filter((r) => r.method !== 'GET');
    const approved = await during(() => invokeOk(app.driver, 'pr_review_submit', { key: key(), event: 'approve', body: 'Ship it', reviewedHead: head }));
    assert.deepEqual(writes(approved).map((r) => `${r.method} ${r.path}`),
      [`POST ${mrPath}/draft_notes`, `POST ${mrPath}/draft_notes/bulk_publish`, `POST ${mrPath}/approve`]);
    assert.deepEqual(JSON.parse(writes(approved)[0].body), { note: 'Ship it' });
    assert.deepEqual(JSON.parse(writes(approved)[2].body), { sha: head });
    assert.deepEqual(mr().drafts, []);
    assert.deepEqual(mr().notes.map((n) => n.body).sort(), ['New line comment', 'Reply in review', 'Ship it']);
    assert.deepEqual(await invokeOk(app.driver, 'pr_outbox_list', { key: key() }), [], 'the summary left the outbox');

    // Approved already: the drafts are published and no second approval is asked for.
    setState({ approvals: { approved: true, user_has_approved: true, approved_by: [] } });
    const again = await during(() => invokeOk(app.driver, 'pr_review_submit', { key: key(), event: 'approve', body: '', reviewedHead: head }));
    assert.deepEqual(writes(again).map((r) => `${r.method} ${r.path}`), [`POST ${mrPath}/draft_notes/bulk_publish`]);

    // A server without draft notes takes the summary as a plain note, and there is nothing to publish.
    setState({ drafts: 404 });
    const plain = await during(() => invokeOk(app.driver, 'pr_review_submit', { key: key(), event: 'comment', body: 'Looked through it', reviewedHead: head }));
    assert.deepEqual(writes(plain).map((r) => `${r.method} ${r.path}`), [`POST ${mrPath}/notes`]);
    assert.deepEqual(JSON.parse(writes(plain)[0].body), { body: 'Looked through it' });
  });

  test('killed while the host takes the summary draft: after a restart the retry publishes that draft, not a second one', async () => {
    const head = (await invokeOk(app.driver, 'pr_get', { key: key() })).headSha;
    const mr = () => gl.gitlab.mrs[`${PROJECT}!7`];
    gl.routes = [{ path: `${mrPath}/draft_notes`, method: 'POST', after: 'hang', times: 1, used: 0 }];
    gl.stored = [];
    app.driver.executeAsyncScript(`const done = arguments[0];
      window.__KIVO_INTERNALS__.invoke('pr_review_submit', { key: ${JSON.stringify(key())}, event: 'comment', body: 'Killed summary', reviewedHead: null }).then(done, done);`).catch(() => {});
    await waitFor(() => gl.stored.some((r) => r.path === `${mrPath}/draft_notes`), { what: 'the summary draft at the host', timeoutMs: 20_000 });
    const home = app.home;
    await app.kill();
    gl.routes = [];
    const kept = mr().drafts.filter((d) => d.note === 'Killed summary');
    assert.equal(kept.length, 1);
    app = await startApp({ home });
    const [entry] = await invokeOk(app.driver, 'pr_outbox_list', { key: key() });
    assert.equal(entry.error, 'network:interrupted');
    await invokeOk(app.driver, 'pr_get', { key: key() });
    const retried = await during(() => invokeOk(app.driver, 'pr_review_submit', { key: key(), event: 'comment', body: 'Killed summary', reviewedHead: head }));
    // The draft found above the floor kept on disk takes the summary as it now reads.
    assert.deepEqual(retried.raw.filter((r) => r.method !== 'GET').map((r) => `${r.method} ${r.path}`),
      [`PUT ${mrPath}/draft_notes/${kept[0].id}`, `POST ${mrPath}/draft_notes/bulk_publish`]);
    assert.equal(mr().notes.filter((n) => n.body === 'Killed summary').length, 1);
    assert.deepEqual(mr().drafts, []);
  });

  test('killed while the host publishes the drafts or takes the approval: after a restart the retry adopts the published summary', async () => {
    const mr = () => gl.gitlab.mrs[`${PROJECT}!7`];
    // The host has done what it was asked each time; only its answer never comes.
    for (const [held, body] of [['/draft_notes/bulk_publish', 'Killed at the publish'], ['/approve', 'Killed at the approval']]) {
      setState();
      const head = (await invokeOk(app.driver, 'pr_get', { key: key() })).headSha;
      gl.routes = [{ path: `${mrPath}${held}`, method: 'POST', after: 'hang', times: 1, used: 0 }];
      gl.stored = [];
      app.driver.executeAsyncScript(`const done = arguments[0];
        window.__KIVO_INTERNALS__.invoke('pr_review_submit', { key: ${JSON.stringify(key())}, event: 'approve', body: ${JSON.stringify(body)}, reviewedHead: ${JSON.stringify(head)} }).then(done, done);`).catch(() => {});
      await waitFor(() => gl.stored.some((r) => r.path === `${mrPath}${held}`), { what: `the held ${held} at the host`, timeoutMs: 20_000 });
      const home = app.home;
      await app.kill();
      gl.routes = [];
      assert.deepEqual(mr().drafts, [], held);
      assert.equal(mr().notes.filter((n) => n.body === body).length, 1, `${held}: the summary was published before the kill`);
      app = await startApp({ home });
      const [entry] = await invokeOk(app.driver, 'pr_outbox_list', { key: key() });
      assert.equal(entry.error, 'network:interrupted', held);
      await invokeOk(app.driver, 'pr_get', { key: key() });
      const retried = await during(() => invokeOk(app.driver, 'pr_review_submit', { key: key(), event: 'approve', body, reviewedHead: head }));
      // The published summary carries the text already: nothing but the approval is sent.
      assert.deepEqual(retried.raw.filter((r) => r.method !== 'GET').map((r) => `${r.method} ${r.path}`), [`POST ${mrPath}/approve`], held);
      assert.equal(mr().notes.filter((n) => n.body === body).length, 1, `${held}: one summary on the host`);
      assert.deepEqual(mr().drafts, [], held);
      assert.deepEqual(await invokeOk(app.driver, 'pr_outbox_list', { key: key() }), [], `${held}: the summary left the outbox`);
    }
  });

  test('a merge request the host does not know reads as not found', async () => {
    const missing = await invoke(app.driver, 'pr_get', { key: key(99) });
    assert.deepEqual(missing, { ok: false, error: 'notfound:HTTP 404: 404 Not found' });
  });
});

// Editing one's own comments of a GitLab merge request in the real window: a published note
// in a conversation and a draft note still waiting in the pending review each offer "Edit";
// saving sends the new text to the place GitLab keeps it (the note, or the draft note) and the
// conversation shows it after the reload. Screenshots go to KIVO_E2E_SHOTS when it is set.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { ENCODED, PROJECT, defaultState, gitlabControl, gitlabHandler, mr7 } from '../fakes/gitlab.mjs';
import { connectMcp } from './lib/agents.mjs';
import { startFakeHosts } from './lib/fakehosts.mjs';
import { freshHome, invokeOk, startApp, viewShot, waitFor } from './lib/harness.mjs';

const TOKEN = 'glpat-e2e-edit-0123456789abcdef';
const KEY = `gitlab.test/${PROJECT}#7`;
const MR_PATH = `/api/v4/projects/${ENCODED}/merge_requests/7`;

describe('editing own GitLab comments in the window', { timeout: 180_000 }, () => {
  let app;
  let fakes;
  let gl;
  let client;
  const h = freshHome();
  const js = (code, ...args) => app.driver.executeScript(code, ...args);
  const detail = `[data-pr-detail="${KEY}"]`;
  const comment = (id) => `${detail} [data-thread-comment="${id}"]`;
  const bodyOf = (id) => js('return document.querySelector(arguments[0] + " [data-comment-body]")?.textContent ?? null', comment(id));
  const mr = () => gl.gitlab.mrs[`${PROJECT}!7`];
  const writes = () => gl.journal.filter((r) => r.method !== 'GET' && r.path.startsWith(MR_PATH))
    .map((r) => `${r.method} ${r.path.slice(MR_PATH.length)} ${r.body}`);

  const editTo = async (id, text) => {
    await waitFor(() => js('const b = document.querySelector(arguments[0]); if (b) b.click(); return !!b;',
      `${comment(id)} [data-testid=pr-comment-edit]`), { what: `the Edit button of ${id}`, timeoutMs: 30_000 });
    const box = `${comment(id)} [data-testid=pr-comment-edit-body]`;
    await waitFor(() => js('return !!document.querySelector(arguments[0])', box), { what: `the edit box of ${id}` });
    // Replace the whole text the way typing over a selection does: the value, then the input event.
    await js(`const t = document.querySelector(arguments[0]);
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(t, arguments[1]);
      t.dispatchEvent(new Event('input', { bubbles: true }));`, box, text);
    await js('document.querySelector(arguments[0]).click()', `${comment(id)} [data-testid=pr-comment-edit-save]`);
  };

  before(async () => {
    fakes = await startFakeHosts({ 'gitlab.test': { control: gitlabControl } });
    gl = fakes.hosts['gitlab.test'];
    gl.gitlab = { ...defaultState(), token: TOKEN, mrs: { [`${PROJECT}!7`]: mr7() } };
    gl.handle = gitlabHandler(gl);
    app = await startApp({ home: h, env: fakes.env, control: { enabled: true, external: true } });
    await waitFor(() => js('return !!document.querySelector("[data-dock]")'), { what: 'the dock' });
    await invokeOk(app.driver, 'pr_account_add_token', { kind: 'gitlab', host: 'gitlab.test', token: TOKEN, username: null, org: null });
    client = await connectMcp(path.join(h.headlessHome, 'control'), 'e2e-gitlab-edit');
    const shown = await client.callTool({ name: 'kivo_run', arguments: { action: 'pulls.open', args: { key: KEY } } });
    assert.ok(!shown.isError, JSON.stringify(shown.content));
    await waitFor(() => js(`const t = document.querySelector(arguments[0] + ' [data-pr-detail-tab=overview]'); if (t) t.click(); return !!t;`, detail),
      { what: 'the Overview tab', timeoutMs: 30_000 });
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    await fakes?.close();
  });

  test('the own note and the own pending draft offer Edit; another\'s comment does not', async () => {
    await waitFor(async () => (await bodyOf('103')) === 'Looks fine' && (await bodyOf('draft:501')) === 'Reply in review',
      { what: 'the note and the draft in the conversations', timeoutMs: 30_000 });
    const edits = (id) => js('return document.querySelectorAll(arguments[0]).length', `${comment(id)} [data-testid=pr-comment-edit]`);
    assert.deepEqual([await edits('103'), await edits('draft:501'), await edits('101')], [1, 1, 0]);
  });

  test('a published note is rewritten as a note', async () => {
    gl.journal.length = 0;
    await editTo('103', 'Looks fine to me');
    await waitFor(async () => (await bodyOf('103')) === 'Looks fine to me', { what: 'the edited note', timeoutMs: 30_000 });
    assert.deepEqual(writes(), ['PUT /notes/103 {"body":"Looks fine to me"}']);
    assert.equal(mr().discussions.flatMap((d) => d.notes).find((n) => n.id === 103).body, 'Looks fine to me');
  });

  test('a draft of the pending review is rewritten as a draft, still pending', async () => {
    gl.journal.length = 0;
    await editTo('draft:501', 'Reply in review, reworded');
    await waitFor(async () => (await bodyOf('draft:501')) === 'Reply in review, reworded', { what: 'the edited draft', timeoutMs: 30_000 });
    await js('document.querySelector(arguments[0])?.scrollIntoView({ block: "center" })', comment('draft:501'));
    await viewShot(app, 'pulls-gitlab-edit-draft.png');
    assert.deepEqual(writes(), ['PUT /draft_notes/501 {"note":"Reply in review, reworded"}']);
    assert.equal(mr().drafts.find((d) => d.id === 501).note, 'Reply in review, reworded');
    assert.equal(await js('return document.querySelector(arguments[0])?.textContent.includes("Pending")', comment('draft:501')), true);
  });
});

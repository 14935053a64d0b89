// Every pull-request action an agent is offered, run through `kivo mcp` against a fresh
// headless home with one GitHub account on the local fake host and a project cloned from it:
// each one listed under "pulls." (and the clean-up of the private refs) runs its commands and
// answers, none is a stand-in that says it is not available, and the writes reach the host.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { connectMcp } from './lib/agents.mjs';
import { catalogueOf } from './lib/mcp.mjs';
import { defaultState, pr7, startGithub } from '../fakes/github.mjs';
import { freshHome, invokeOk, startApp, waitFor } from './lib/harness.mjs';
import { openClone, servedTopic } from './lib/pulls.mjs';

const TOKEN = 'ghp-e2e-pulls-agent-0123456789';

describe('every pull-request action for an agent through kivo mcp', { timeout: 300_000 }, () => {
  let app;
  let gh;
  let client;
  let host;
  let clone;
  let head;
  const h = freshHome();
  const textOf = (result) => result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');
  const call = async (name, args) => {
    const r = await client.callTool({ name, arguments: args });
    const text = textOf(r);
    let value = null;
    try {
      value = r.isError ? null : JSON.parse(text);
    } catch {
      value = text;
    }
    return { ok: !r.isError, text, value, code: r.structuredContent?.error?.code };
  };
  const run = (action, args) => call('kivo_run', { action, args });
  const key = (n) => `${host}/o/r#${n}`;

  before(async () => {
    gh = await startGithub();
    host = `127.0.0.1:${gh.port}`;
    app = await startApp({ home: h, control: { enabled: true, external: true } });
    // The host's repository, served over smart HTTP with the pull request's head on its own
    // ref, and the user's clone of it open as the active project.
    let base;
    ({ base, head } = servedTopic(app, gh));
    const diff = 'diff --git a/README.md b/README.md\n--- a/README.md\n+++ b/README.md\n@@ -1 +1,3 @@\n # orbit\n+\n+Now with tabs.\n';
    gh.github = { ...defaultState(), token: TOKEN, prs: {
      'o/r#7': pr7({ title: 'Teach the parser tabs', headSha: head, baseSha: base, diff, reviewRequested: ['octocat'] }),
      'o/r#8': pr7({ title: 'Another one' }),
    } };
    clone = await openClone(app, host, TOKEN);
    client = await connectMcp(path.join(h.headlessHome, 'control'), 'e2e-pulls-agent');
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.stop();
    await gh?.close();
  });

  test('pulls_inbox is a default tool and lists the review request', async () => {
    const { tools } = await client.listTools();
    assert.ok(tools.some((t) => t.name === 'pulls_inbox'), tools.map((t) => t.name).join(', '));
    const inbox = await call('pulls_inbox', {});
    assert.ok(inbox.ok, inbox.text);
    const keys = inbox.value.sections.flatMap((s) => s.items.map((i) => i.key));
    assert.ok(keys.includes(key(7)), JSON.stringify(inbox.value.sections));
  });

  test('a comment on a line of the diff is anchored where the window anchors it; a line outside it is refused', async () => {
    const r = await run('pulls.comment', { key: key(7), body: 'x', path: 'README.md', line: 99 });
    assert.equal(r.ok, false);
    assert.match(r.text, /line 99 \(new side\) of README\.md is not in the diff/);
    const from = gh.journal.length;
    const posted = await run('pulls.comment', { key: key(7), body: 'Why a blank line?', path: 'README.md', line: 2, startLine: 2 });
    assert.ok(posted.ok, posted.text);
    const sent = gh.journal.slice(from).filter((q) => q.path === '/api/graphql' && q.body.includes('addPullRequestReview('));
    assert.equal(sent.length, 1);
    const input = JSON.parse(sent[0].body).variables.input;
    assert.equal(input.commitOID, head);
    assert.deepEqual(input.threads, [{ body: 'Why a blank line?', line: 2, path: 'README.md', side: 'RIGHT' }]);
  });

  test('a merge while merging from kivo is off is refused for the user, not failed', async () => {
    for (const [action, args] of [
      ['pulls.merge', { key: key(7), method: 'squash', headSha: head }],
      ['pulls.autoMerge', { key: key(7), enable: true, method: 'squash', headSha: head }],
    ]) {
      const r = await run(action, args);
      assert.equal(r.ok, false, action);
      assert.equal(r.text, 'Error (refused — do not retry without asking the user): bad:Merging from kivo is off (Settings › Code hosting)', action);
    }
  });

  test('a merge method outside the listed ones gets the back end\'s own refusal', async () => {
    const allow = (on) => app.driver.executeScript('window.__KIVO_STORES__.useSettings.getState().update({ pullsAllowMerge: arguments[0] })', on);
    await allow(true);
    try {
      // An empty method is sent as given, not swapped for the default; an empty head is the back end's to refuse.
      const cases = [
        ['pulls.merge', { key: key(7), method: 'octopus', headSha: head }, /unknown merge method octopus/],
        ['pulls.autoMerge', { key: key(7), enable: true, method: 'octopus', headSha: head }, /unknown merge method octopus/],
        ['pulls.merge', { key: key(7), method: '', headSha: head }, /bad:unknown merge method $/],
        ['pulls.autoMerge', { key: key(7), enable: true, method: '', headSha: head }, /unknown merge method $/],
        ['pulls.merge', { key: key(7), method: 'squash', headSha: '' }, /bad:invalid head commit$/],
        // Auto-merge is for a head the agent names: none given is not swapped for the current one.
        ['pulls.autoMerge', { key: key(7), enable: true, method: 'squash' }, /bad:invalid head commit$/],
      ];
      const from = gh.journal.length;
      for (const [action, args, words] of cases) {
        // The switch reaches the back end through the settings file: the refusal past it is the next guard's.
        let r;
        await waitFor(async () => !/Merging from kivo is off/.test((r = await run(action, args)).text), { what: `${action} past the merging switch` });
        assert.equal(r.ok, false);
        assert.match(r.text, words, `${action} ${JSON.stringify(args)}: ${r.text}`);
      }
      assert.deepEqual(gh.journal.slice(from).filter((q) => (q.path === '/api/graphql' ? /\bmutation\b/.test(q.body) : q.method !== 'GET')).map((q) => q.path), [], 'nothing was sent to merge');
    } finally {
      await allow(false);
      await waitFor(async () => /Merging from kivo is off/.test((await run('pulls.merge', { key: key(7), method: 'octopus', headSha: head })).text),
        { what: 'merging off again' });
    }
  });

  test('an empty or blank comment text gets the back end\'s own refusal', async () => {
    const cases = [
      ['pulls.comment', { key: key(7), body: '' }],
      ['pulls.comment', { key: key(7), body: '  \n ' }],
      ['pulls.reply', { key: key(7), threadId: 'T_1', body: '' }],
      ['pulls.commentEdit', { key: key(7), threadId: 'T_1', commentId: 'C_1', body: ' ' }],
    ];
    const from = gh.journal.length;
    for (const [action, args] of cases) {
      const r = await run(action, args);
      assert.equal(r.ok, false, `${action} ${JSON.stringify(args.body)}`);
      assert.match(r.text, /the comment is empty/, `${action} ${JSON.stringify(args.body)}: ${r.text}`);
    }
    // Nothing was written to the host.
    const writes = gh.journal.slice(from).filter((q) => (q.path === '/api/graphql' ? /\bmutation\b/.test(q.body) : q.method !== 'GET'));
    assert.deepEqual(writes.map((q) => `${q.method} ${q.path}`), []);
  });

  test('a blank or malformed reviewer login gets the back end\'s own refusal', async () => {
    const from = gh.journal.length;
    for (const login of ['', ' ', '-x', 'a b']) {
      const r = await run('pulls.rerequestReview', { key: key(7), login });
      assert.equal(r.ok, false, JSON.stringify(login));
      assert.match(r.text, /invalid user name/, `${JSON.stringify(login)}: ${r.text}`);
    }
    assert.deepEqual(gh.journal.slice(from).filter((q) => q.method !== 'GET').map((q) => `${q.method} ${q.path}`), []);
  });

  test('the back end\'s refusals reach the agent in its own words', async () => {
    const cases = [
      ['pulls.list', { host, project: 'o/r', query: 'fix repo:other/x' },
        "This list shows one repository's pull requests: leave out OR / AND / NOT, parentheses and repo:, org:, user:, owner:, type:, is:issue"],
      ['pulls.list', { host, project: 'o/r', cursor: '21:abc' }, 'invalid page'],
      ['pulls.list', { host, project: 'o/r', query: 'a\tb' }, 'invalid search'],
      ['pulls.list', { host, project: 'o/r', query: 'x'.repeat(257) }, 'invalid search'],
      ['pulls.peopleSearch', { key: key(7), role: 'reviewers', query: 'é'.repeat(101) }, 'invalid search'],
      ['pulls.checkout', { key: key(7), project: clone, mode: 'branch', branch: 'main' },
        'exists: main is the base or default branch. Choose another name.'],
      ['pulls.review', { key: key(8), event: 'comment' }, 'write a summary or add comments first'],
      // An empty head or identifier meets the back end's guards in their order, then its own check.
      ['pulls.merge', { key: key(7), headSha: '' }, 'Merging from kivo is off (Settings › Code hosting)'],
      ['pulls.commentDelete', { key: key(7), threadId: '', commentId: 'C_1' }, 'bad:invalid id'],
      ['pulls.commentEdit', { key: key(7), threadId: 'T_1', commentId: '', body: 'x' }, 'bad:invalid id'],
      ['pulls.resolve', { key: key(7), threadId: '' }, 'bad:invalid id'],
      ['pulls.reply', { key: key(7), threadId: '', body: 'x' }, 'bad:invalid thread id'],
      ['pulls.create', { project: clone, base: 'main', title: '  ' }, 'bad:The title must be one line of 1–256 characters'],
      ['pulls.create', { project: clone, base: 'main', title: '' }, 'bad:The title must be one line of 1–256 characters'],
      // An empty base is the back end's to weigh, after its own look at the checkout.
      ['pulls.create', { project: clone, base: '', title: 'From the agent' }, 'bad:This is the base branch — create a branch for your change first'],
      ['pulls.review', { key: key(7), event: 'approve', headSha: 'a'.repeat(40) },
        'the pull request has new commits since you reviewed it; show the new changes first'],
      // People, texts, labels and branch names: each refused by the back end before it writes.
      ['pulls.people', { key: key(7), role: 'reviewers' }, 'bad:nothing to change'],
      ['pulls.people', { key: key(7), role: 'reviewers', add: Array.from({ length: 11 }, (_, i) => `u${i}`) }, 'bad:at most 10 people per change'],
      ['pulls.people', { key: key(7), role: 'reviewers', add: ['hubot'], remove: ['HUBOT'] }, "bad:a user can't be added and removed at once"],
      ['pulls.people', { key: key(7), role: 'assignees', remove: ['nobody'] },
        "bad:nobody can't be removed here (only pending review requests and assignees)"],
      ['pulls.edit', { key: key(7), title: '  ' }, 'bad:The title cannot be empty'],
      ['pulls.edit', { key: key(7), title: 'x'.repeat(257) }, 'bad:The title must be one line of at most 256 characters'],
      ['pulls.edit', { key: key(7), body: 'Mine', baseBody: 'What I started from' },
        'stale:The description was changed on the code host while you were editing. Your text is kept; reload to compare.'],
      ['pulls.labels', { key: key(7), labels: ['bug', 'tab\there'] }, 'bad:invalid label'],
      ['pulls.labels', { key: key(7), milestone: '-1' }, 'bad:invalid milestone'],
      ['pulls.checkout', { key: key(7), project: clone, mode: 'worktree', branch: '-x' }, 'bad:invalid branch name "-x"'],
      // A key is read by the back end, an empty or blank one too, and muting keeps only a key
      // it can read for a connected account.
      ['pulls.get', { key: '' }, 'bad:invalid pull request key ""'],
      ['pulls.files', { key: '  ' }, 'bad:invalid pull request key "  "'],
      ['pulls.threads', { key: `${host}/o/r#0` }, `bad:invalid pull request key "${host}/o/r#0"`],
      ['pulls.comment', { key: '', body: 'x' }, 'bad:invalid pull request key ""'],
      ['pulls.mute', { key: 'nonsense' }, 'bad:invalid pull request key "nonsense"'],
      // So are a listed repository's host and project, an author and a cursor, empty ones too.
      ['pulls.list', { host: '', project: 'o/r' }, 'bad:invalid pull request key "/o/r#1"'],
      ['pulls.list', { host, project: '' }, `bad:invalid pull request key "${host}/#1"`],
      ['pulls.list', { host, project: 'o/r', author: '' }, 'bad:invalid user name'],
      ['pulls.list', { host, project: 'o/r', cursor: '' }, 'bad:invalid page'],
      // A file path of a form the back end refuses is answered in its words; one that is
      // merely not in the pull request is named as such.
      ['pulls.markViewed', { key: key(7), paths: ['README.md', '../x'] }, 'bad:path outside project'],
      ['pulls.markViewed', { key: key(7), paths: ['nope.txt'] }, 'not files of this pull request: nope.txt'],
      // A word outside an argument's choices is named by the back end's reader.
      ['pulls.list', { host, project: 'o/r', state: 'draft' }, 'unknown variant `draft`'],
      ['pulls.setState', { key: key(8), change: 'explode' }, 'unknown variant `explode`'],
      ['pulls.review', { key: key(7), event: 'Approve' }, 'unknown variant `Approve`'],
      ['pulls.people', { key: key(7), role: 'owners', add: ['x'] }, 'unknown variant `owners`'],
      ['pulls.peopleSearch', { key: key(7), role: '', query: 'x' }, 'unknown variant ``'],
      ['pulls.mute', { key: 'elsewhere.example/o/r#1' }, 'no account connected for elsewhere.example'],
      // An edit that names nothing to change meets the back end's refusals first, then is named as such.
      ['pulls.edit', { key: 'elsewhere.example/o/r#1' }, 'no account connected for elsewhere.example'],
      ['pulls.edit', { key: key(7) }, 'give title or body'],
    ];
    for (const [action, args, words] of cases) {
      const r = await run(action, args);
      assert.equal(r.ok, false, `${action}: ${r.text}`);
      assert.ok(r.text.includes(words), `${action}: ${r.text}`);
      // The reader's refusal of an argument (and a path the action names wrongly) is a bad
      // argument; the back end's own checks stay failures.
      assert.equal(r.code === -32602, /^(unknown variant|not files of|give title or body)/.test(words), `${action} answered as code ${r.code}: ${r.text}`);
    }
    // Any key comes off the muted list.
    assert.deepEqual((await run('pulls.mute', { key: 'nonsense', muted: false })).value, { key: 'nonsense', muted: false });
    // A tree with changes: the branch mode is refused by the checkout in its own words, and the
    // change stays where it is.
    const readme = path.join(clone, 'README.md');
    const kept = fs.readFileSync(readme, 'utf8');
    fs.writeFileSync(readme, `${kept}A change of mine.\n`);
    try {
      const r = await run('pulls.checkout', { key: key(7), project: clone, mode: 'branch', branch: 'pr/7-mine' });
      assert.equal(r.ok, false, r.text);
      assert.ok(r.text.includes('bad:dirty: 1 changed file. Commit or stash them first, or check out into a new worktree.'), r.text);
      assert.equal(fs.readFileSync(readme, 'utf8'), `${kept}A change of mine.\n`);
    } finally {
      fs.writeFileSync(readme, kept);
    }
  });

  test('a blank search lists as no search; 256 characters are still a search', async () => {
    for (const query of ['  ', 'é'.repeat(256)]) {
      const r = await run('pulls.list', { host, project: 'o/r', query });
      assert.equal(r.ok, true, `${JSON.stringify(query.slice(0, 3))}: ${r.text}`);
      assert.ok(Array.isArray(r.value.items), r.text);
    }
  });

  test('a comment that failed while the host was down is kept once, and the agent is told not to post it again', async () => {
    const real = gh.handle;
    const before = (gh.github.prs['o/r#7'].posted ?? []).length;
    gh.handle = (req, res) => {
      res.writeHead(503, { 'content-type': 'text/plain' });
      res.end('down');
      return true;
    };
    let kept;
    try {
      // Without a head to name, the head is read first: nothing is kept, the agent may simply try again.
      const unread = await run('pulls.comment', { key: key(7), body: 'Not kept' });
      assert.equal(unread.ok, false);
      assert.match(unread.text, /network:HTTP 503/);
      assert.doesNotMatch(unread.text, /kept/);
      const r = await run('pulls.comment', { key: key(7), body: 'Kept while down', headSha: head });
      assert.equal(r.ok, false);
      assert.match(r.text, /^Error \(failed\): network:HTTP 503.*; the comment is kept with the pull request's unsent comments, where the user can send it again or discard it: do not post it again$/, r.text);
      kept = await invokeOk(app.driver, 'pr_outbox_list', { key: key(7) });
      assert.deepEqual(kept.map((e) => [e.body, e.state]), [['Kept while down', 'failed']]);
    } finally {
      gh.handle = real;
    }
    // The user discards them on the page: nothing reached the host.
    for (const e of kept) await invokeOk(app.driver, 'pr_outbox_drop', { key: key(7), clientId: e.clientId });
    assert.deepEqual(await invokeOk(app.driver, 'pr_outbox_list', { key: key(7) }), []);
    assert.equal((gh.github.prs['o/r#7'].posted ?? []).length, before);
  });

  test('each listed action runs and answers, and none is a stand-in', async () => {
    const listed = catalogueOf(textOf(await client.callTool({ name: 'kivo_actions', arguments: { prefix: 'pulls.' } }))).map((a) => a.id);
    const git = catalogueOf(textOf(await client.callTool({ name: 'kivo_actions', arguments: { prefix: 'git.prunePullRefs' } }))).map((a) => a.id);
    assert.deepEqual(git, ['git.prunePullRefs']);
    const threads = await run('pulls.threads', { key: key(7) });
    assert.ok(threads.ok, threads.text);
    // A review thread on a line (the general comments come first, each its own thread).
    const thread = threads.value.find((t) => t.path !== null);
    const k = key(7);
    // Each action's call, and whether the fake host gives it all it needs to succeed: an
    // answer the host refuses is still an answer, never "not available".
    const calls = {
      'pulls.accounts': [{}, true],
      'pulls.projectStatus': [{ project: clone }, true],
      'pulls.inbox': [{ project: clone }, true],
      'pulls.list': [{ host, project: 'o/r' }, true],
      'pulls.get': [{ key: k }, true],
      'pulls.files': [{ key: k }, true],
      'pulls.threads': [{ key: k }, true],
      'pulls.diff': [{ key: k }, true],
      'pulls.checks': [{ key: k }, true],
      'pulls.commits': [{ key: k }, true],
      'pulls.timeline': [{ key: k }, true],
      'pulls.mergeInfo': [{ key: k }, true],
      'pulls.labelOptions': [{ key: k }, null],
      'pulls.labels': [{ key: k, labels: ['bug'] }, null],
      'pulls.people': [{ key: k, role: 'reviewers', add: ['monalisa'] }, true],
      'pulls.peopleSearch': [{ key: k, role: 'reviewers', query: 'mon' }, true],
      'pulls.rerequestReview': [{ key: k, login: 'monalisa' }, true],
      'pulls.markRead': [{ keys: [k] }, true],
      'pulls.mute': [{ key: k }, true],
      'pulls.open': [{ key: k }, true],
      'pulls.openWeb': [{ key: k }, true],
      'pulls.markViewed': [{ key: k, paths: ['src/file0.ts'] }, true],
      'pulls.comment': [{ key: k, body: 'A word from the agent.' }, true],
      'pulls.reply': [{ key: k, threadId: thread.id, body: 'Agreed.' }, true],
      'pulls.commentEdit': [{ key: k, threadId: thread.id, commentId: thread.comments[0].id, body: 'Edited.' }, true],
      'pulls.commentDelete': [{ key: k, threadId: thread.id, commentId: thread.comments[0].id }, true],
      'pulls.resolve': [{ key: k, threadId: thread.id }, true],
      'pulls.review': [{ key: k, event: 'comment', body: 'Looked at it.' }, true],
      'pulls.reviewDiscard': [{ key: k }, true],
      'pulls.edit': [{ key: k, title: 'Teach the parser tabs, well' }, true],
      'pulls.setState': [{ key: key(8), change: 'close' }, true],
      'pulls.merge': [{ key: k, headSha: head }, false],
      'pulls.autoMerge': [{ key: k, enable: false }, true],
      'pulls.checkoutInfo': [{ key: k, project: clone }, true],
      'pulls.checkout': [{ key: k, project: clone, mode: 'branch' }, true],
      'pulls.createInfo': [{ project: clone }, true],
      'pulls.create': [{ project: clone, base: 'main', title: 'From the agent' }, null],
      'git.prunePullRefs': [{ project: clone, dryRun: true }, true],
      'pulls.accountRemove': [null, true],
    };
    assert.deepEqual(listed.filter((id) => !(id in calls)), [], 'an action listed without a call here');
    const order = [...listed.filter((id) => id !== 'pulls.accountRemove'), 'git.prunePullRefs', 'pulls.accountRemove'];
    const answers = {};
    for (const id of order) {
      let [args, succeeds] = calls[id];
      if (id === 'pulls.accountRemove') args = { accountId: (await run('pulls.accounts', {})).value[0].id };
      const r = await run(id, args);
      answers[id] = r;
      assert.doesNotMatch(r.text, /not available|does not yet/, `${id}: ${r.text}`);
      if (succeeds === true) assert.ok(r.ok, `${id}: ${r.text}`);
      if (succeeds === false) assert.equal(r.ok, false, `${id}: ${r.text}`);
    }
    // The writes reached the host once each, and the guards of the window's buttons hold.
    const pr = gh.github.prs['o/r#7'];
    assert.deepEqual((pr.posted ?? []).map((c) => c.body), ['A word from the agent.']);
    assert.equal(pr.title, 'Teach the parser tabs, well');
    assert.equal(gh.github.prs['o/r#8'].closed, true);
    assert.ok(pr.requested.includes('monalisa'));
    assert.match(answers['pulls.merge'].text, /Merging from kivo is off/);
    assert.deepEqual((gh.github.writes ?? []).map((w) => w.field).sort(),
      ['addPullRequestReviewThreadReply', 'deletePullRequestReviewComment', 'resolveReviewThread', 'updatePullRequestReviewComment']);
    assert.equal(answers['pulls.open'].value.key, k);
    // The disconnect says how many kept comments went with the account (all were sent here).
    assert.equal(answers['pulls.accountRemove'].value.unsentDeleted, 0);
    const accounts = await run('pulls.accounts', {});
    assert.deepEqual(accounts.value, []);
  });
});

// The GitLab fake: REST v4 under /api/v4 and GraphQL at POST /api/graphql, as a GitLab server
// on 127.0.0.1 answers them. Routes are matched on the raw request path, so a project arrives
// encoded as one segment (g%2Fsub%2Fapp) exactly as GitLab wants it. Merge requests are made
// up from a few numbers; scripted routes of the kit answer everything else and come first when
// a test scripts a fault.
//
// State (`host.gitlab`, or POST /gitlab on the control port, which replaces it):
//   token      accepted bearer token (any when unset)
//   user       { id, username } of the signed-in user
//   mrs        { "g/sub/app!7": { files, discussions, drafts, notes, updatedAt, headSha, ... } }
//              files: changed files (diffs paged 100 a page by x-next-page)
//              approvals: an approvals answer, or a status number (403) to refuse with
//              drafts: draft notes, or 404 for a server without them; noIds: a new draft
//              note is answered without its id
//              approveStatus: the status POST …/approve answers (201 when unset)
//              diffSeed: a text the modified files' diffs carry (a new push changes them)
//              jobs: how many jobs its head pipeline (77, in project 9) has (3 when unset)
//              author: the login that opened it ("alice" when unset)
//              reviewerLogins: logins asked to review it (the inbox's review list)
//              state ("opened" when unset), draft, assignees and reviewers (logins; a reviewer
//              as [login, state]) change with the state, people and draft requests;
//              autoMerge: "merge" or "squash" while auto-merge is set (PUT …/merge with
//              merge_when_pipeline_succeeds sets it at the head, POST …/cancel_auto_merge
//              drops it); cancelPaths: the cancel endpoints the server knows
//              ("cancel_auto_merge", "cancel_merge_when_pipeline_succeeds" when unset; the
//              others answer 404, as on a server older or newer than the name)
//              notes: its notes as GET …/notes answers them (newest first; system notes are
//              what its activity is read from); commitList: its commits as GET …/commits
//              answers them (newest first; by default the head commit alone)
//              mergeStatus: its detailed merge status ("not_approved" when unset); pipeline:
//              its head pipeline's status ("running" when unset); canMerge: false for a user
//              who may not merge it. PUT …/merge refuses as GitLab documents it: 401 for that
//              user, 405 "405 Method Not Allowed" unless the merge request is open, no draft
//              and mergeable (or, for auto-merge, its pipeline still runs), 422 "Branch cannot
//              be merged" for a "conflict" status (406 with oldMergeApi), 409 for another
//              head; a merge keeps what it was sent in mergedWith { squash, message }
//   commits    { sha: number of changed files } for GET …/repository/commits/{sha}/diff
//   project    when set, GET of the project answers these fields over its merge settings
//   candidates logins GET …/projects/P/users searches (by login)
//   oldMergeApi  answers a conflicted merge 406, as servers before the 422 answer did
//   rateLimited  epoch seconds until which every API request is answered 429 (the switch)
// The inbox lists (GET /api/v4/merge_requests by reviewer_username or created_by_me) come
// from the same merge requests, newest update first, with an ETag.
// GET /gitlab/mrs on the control port answers the merge requests as they are now.
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';

import { FakeHost, runAsChild } from './kit.mjs';

export const PROJECT = 'g/sub/app';
export const ENCODED = 'g%2Fsub%2Fapp';

export function defaultState() {
  return { token: null, user: { id: 42, username: 'alice' }, mrs: { [`${PROJECT}!7`]: mr7() } };
}

const hex = (seed) => crypto.createHash('sha1').update(String(seed)).digest('hex');

// The merge request whose answers the golden files hold.
export function mr7(extra = {}) {
  return {
    files: 4,
    updatedAt: '2026-03-01T10:00:00.000Z',
    headSha: 'c0ffee0000000000000000000000000000000007',
    discussions: [
      discussion(hex('d1'), [note(101, 'bob', 7, 'Why this line?', { resolvable: true, resolved: false, position: position('src/file0.ts', 3, null) })]),
      discussion(hex('d2'), [note(102, 'system', 1, 'added 1 commit', { system: true })]),
      discussion(hex('d3'), [note(103, 'alice', 42, 'Looks fine', { updated_at: '2026-03-02T09:00:00.000Z' })]),
    ],
    drafts: [
      { id: 501, note: 'Reply in review', discussion_id: hex('d1'), position: null },
      { id: 502, note: 'New line comment', discussion_id: null, position: position('src/file1.ts', null, 2) },
    ],
    notes: [],
    approvals: { approved: false, approved_by: [{ user: { username: 'carol', avatar_url: 'https://gitlab.example/carol.png' } }], user_can_approve: true },
    ...extra,
  };
}

function user(username, id) {
  return { id, username, avatar_url: `https://gitlab.example/${username}.png` };
}

function position(path, newLine, oldLine) {
  return {
    position_type: 'text', base_sha: 'ba5e', start_sha: 'ba5e', head_sha: 'c0ffee0000000000000000000000000000000007',
    old_path: path, new_path: path, new_line: newLine, old_line: oldLine,
  };
}

function note(id, username, userId, body, extra = {}) {
  return {
    id, body, author: user(username, userId), system: false, resolvable: false,
    created_at: '2026-03-01T09:00:00.000Z', updated_at: '2026-03-01T09:00:00.000Z', ...extra,
  };
}

function discussion(id, notes) {
  return { id, individual_note: notes.length === 1 && !notes[0].position, notes };
}

function mrJson(key, mr) {
  const iid = Number(key.split('!')[1]);
  const project = key.split('!')[0];
  return {
    id: 1000 + iid, iid, project_id: 9, source_project_id: 9, target_project_id: 9,
    title: mr.title ?? `Merge request ${iid}`, description: mr.body ?? 'The change.',
    state: mr.state ?? 'opened', draft: mr.draft ?? false,
    created_at: '2026-02-01T08:00:00.000Z', updated_at: mr.updatedAt,
    web_url: `https://gitlab.example/${project}/-/merge_requests/${iid}`,
    references: { full: `${project}!${iid}` },
    author: user(mr.author ?? 'alice', mr.author && mr.author !== 'alice' ? 46 : 42),
    assignees: (mr.assignees ?? ['dave']).map((l, i) => user(l, 60 + i)),
    reviewers: (mr.reviewers ?? [['carol', 'approved'], ['erin', 'reviewed']]).map(([l, state], i) => ({ ...user(l, 70 + i), state })),
    labels: mr.labels ?? ['bug', 'backend'], user_notes_count: 3,
    source_branch: mr.sourceBranch ?? 'feature', target_branch: 'main', sha: mr.headSha,
    detailed_merge_status: mr.mergeStatus ?? 'not_approved', merge_status: 'can_be_merged',
    head_pipeline: { id: 77, status: mr.pipeline ?? 'running' },
    merge_when_pipeline_succeeds: !!mr.autoMerge, squash: mr.autoMerge === 'squash',
    merge_user: mr.autoMerge ? user(mr.author ?? 'alice', 42) : null,
    diff_refs: { base_sha: mr.baseSha ?? 'ba5e', head_sha: mr.headSha, start_sha: mr.startSha ?? 'ba5e' },
    user: { can_merge: mr.canMerge ?? true },
  };
}

function diffEntry(i, seed) {
  const path = `src/file${i}.ts`;
  const kinds = [{}, { new_file: true }, { deleted_file: true }, { renamed_file: true }];
  const kind = kinds[i % kinds.length];
  const old = kind.renamed_file ? `src/old${i}.ts` : path;
  const diff = kind.new_file ? `@@ -0,0 +1,2 @@\n+one ${i}\n+two\n`
    : kind.deleted_file ? `@@ -1 +0,0 @@\n-gone ${i}\n`
      : `@@ -1,2 +1,2 @@\n-old ${i}\n+new ${i}${seed ? ` ${seed}` : ''}\n ctx\n`;
  return {
    old_path: old, new_path: path, a_mode: '100644', b_mode: '100644',
    new_file: !!kind.new_file, deleted_file: !!kind.deleted_file, renamed_file: !!kind.renamed_file, diff,
  };
}

const json = (res, status, value, headers = {}) => {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text), ...headers });
  res.end(text);
};

// A list answered a page at a time, the next one named by "x-next-page".
function paged(res, url, all, perPage) {
  const page = Number(url.searchParams.get('page') ?? '1');
  const size = Number(url.searchParams.get('per_page') ?? perPage);
  const items = all.slice((page - 1) * size, page * size);
  const headers = page * size < all.length ? { 'x-next-page': String(page + 1) } : {};
  json(res, 200, items, headers);
}

export function gitlabHandler(host) {
  host.gitlab ??= defaultState();
  return async (req, res, { url, body }) => {
    // A scripted route answers first: tests script faults on top of the made-up answers.
    const scripted = host.routes.some((r) => !r.after && (r.times === undefined || r.used < r.times)
      && (!r.method || r.method === req.method)
      && (r.path !== undefined ? req.url === r.path || url.pathname === r.path : r.prefix !== undefined && req.url.startsWith(r.prefix)));
    if (scripted) return false;
    const state = host.gitlab;
    if (!req.url.startsWith('/api/')) return false;
    if (state.token && req.headers.authorization !== `Bearer ${state.token}`) {
      json(res, 401, { message: '401 Unauthorized' });
      return true;
    }
    const raw = req.url.split('?')[0];
    if (state.rateLimited) {
      json(res, 429, { message: 'Retry later' }, { 'ratelimit-remaining': '0', 'ratelimit-reset': String(state.rateLimited) });
      return true;
    }
    if (raw === '/api/v4/merge_requests' && req.method === 'GET') {
      const reviewer = url.searchParams.get('reviewer_username');
      const mine = url.searchParams.get('scope') === 'created_by_me';
      const rows = Object.entries(state.mrs)
        .filter(([, mr]) => (mr.state ?? 'opened') === 'opened')
        .filter(([, mr]) => (mine ? (mr.author ?? 'alice') === state.user.username : (mr.reviewerLogins ?? []).includes(reviewer)))
        .map(([k, mr]) => mrJson(k, mr))
        .sort((a, b) => (a.updated_at < b.updated_at ? 1 : -1));
      const etag = `W/"${hex(JSON.stringify(rows)).slice(0, 16)}"`;
      if (req.headers['if-none-match'] === etag) {
        res.writeHead(304, { etag });
        res.end();
        return true;
      }
      return json(res, 200, rows, { etag }), true;
    }
    if (raw === '/api/v4/user') return json(res, 200, { ...user(state.user.username, state.user.id), name: 'Alice Example' }), true;
    // A token's scopes: without "api" the sign-in is read-only.
    if (raw === '/api/v4/personal_access_tokens/self') return json(res, 200, { scopes: state.scopes ?? ['api'] }), true;
    if (raw === '/api/v4/version') return json(res, 200, { version: '17.0.0' }), true;
    if (raw === '/api/graphql' && req.method === 'POST') {
      const { query = '', variables = {} } = JSON.parse(body.toString() || '{}');
      // People and draft changes of a merge request, by the mutation's name.
      const change = /(mergeRequestSetReviewers|mergeRequestSetAssignees|mergeRequestSetDraft)\(/.exec(query);
      const mr = change && state.mrs[`${variables.p}!${variables.i}`];
      if (change && mr) {
        if (change[1] === 'mergeRequestSetDraft') mr.draft = variables.d === true;
        else {
          const reviewers = change[1] === 'mergeRequestSetReviewers';
          const now = reviewers ? (mr.reviewers ?? [['carol', 'approved'], ['erin', 'reviewed']]) : (mr.assignees ?? ['dave']).map((l) => [l]);
          const asked = (variables.u ?? []).map((l) => l.toLowerCase());
          const next = variables.m === 'REMOVE' ? now.filter(([l]) => !asked.includes(l.toLowerCase()))
            : [...now, ...asked.filter((l) => !now.some(([x]) => x.toLowerCase() === l)).map((l) => [l, 'unreviewed'])];
          if (reviewers) mr.reviewers = next;
          else mr.assignees = next.map(([l]) => l);
        }
        return json(res, 200, { data: { [change[1]]: { errors: [] } } }), true;
      }
      return json(res, 200, { data: { echo: variables } }), true;
    }
    const projectAt = raw.match(/^\/api\/v4\/projects\/([^/]+)(\/users)?$/);
    if (projectAt && req.method === 'GET' && projectAt[2]) {
      const q = (url.searchParams.get('search') ?? '').toLowerCase();
      return json(res, 200, (state.candidates ?? []).filter((l) => l.toLowerCase().includes(q)).map((l, i) => user(l, 80 + i))), true;
    }
    if (projectAt && req.method === 'GET' && state.project) {
      return json(res, 200, { id: 9, path_with_namespace: decodeURIComponent(projectAt[1]), default_branch: 'main', merge_method: 'merge',
        squash_option: 'default_off', merge_trains_enabled: false, ...state.project }), true;
    }
    // One commit's diff entries, paged as GitLab pages them (20 a page unless per_page asks
    // for more, 100 at most): `commits` maps a sha to its number of changed files.
    const commitAt = raw.match(/^\/api\/v4\/projects\/([^/]+)\/repository\/commits\/([0-9a-fA-F]+)\/diff$/);
    if (commitAt && req.method === 'GET') {
      const files = (state.commits ?? {})[commitAt[2]];
      if (files === undefined) return json(res, 404, { message: '404 Commit Not Found' }), true;
      if (Number(url.searchParams.get('per_page') ?? 20) > 100) url.searchParams.set('per_page', '100');
      return paged(res, url, Array.from({ length: files }, (_, i) => diffEntry(i)), 20), true;
    }
    // The head pipeline's jobs: one page of at most per_page.
    if (/^\/api\/v4\/projects\/[^/]+\/pipelines\/77\/jobs$/.test(raw)) {
      const mr = Object.values(state.mrs)[0] ?? {};
      const kinds = ['success', 'failed', 'running', 'manual', 'skipped', 'canceled', 'pending'];
      const all = Array.from({ length: mr.jobs ?? 3 }, (_, i) => ({
        id: 500 + i, name: `job-${i}`, stage: i % 2 ? 'test' : 'build', status: kinds[i % kinds.length],
        allow_failure: i === 8, started_at: '2026-03-01T10:00:00.000Z',
        finished_at: kinds[i % kinds.length] === 'running' ? null : '2026-03-01T10:02:00.000Z',
        duration: kinds[i % kinds.length] === 'running' ? null : 119.6,
        web_url: i % 2 ? `https://ci.example/jobs/${500 + i}` : `http://${req.headers.host}/o/r/-/jobs/${500 + i}`,
      }));
      return json(res, 200, all.slice(0, Number(url.searchParams.get('per_page') ?? 20))), true;
    }
    // A project's merge request list: the state's merge requests of that project, newest first.
    const listed = raw.match(/^\/api\/v4\/projects\/([^/]+)\/merge_requests$/);
    if (listed && req.method === 'GET') {
      const project = decodeURIComponent(listed[1]);
      const want = url.searchParams.get('state') ?? 'all';
      const search = url.searchParams.get('search') ?? '';
      const rows = Object.entries(state.mrs).filter(([k]) => k.startsWith(`${project}!`))
        .sort(([a], [b]) => Number(b.split('!')[1]) - Number(a.split('!')[1]))
        .map(([k, mr]) => mrJson(k, mr))
        .filter((m) => (want === 'all' || m.state === want) && (!search || m.title.includes(search)));
      return paged(res, url, rows, 20), true;
    }
    const m = raw.match(/^\/api\/v4\/projects\/([^/]+)\/merge_requests\/(\d+)(\/.*)?$/);
    if (!m) return false;
    // The project must come as one encoded segment.
    const project = decodeURIComponent(m[1]);
    const key = `${project}!${m[2]}`;
    const mr = state.mrs[key];
    if (!mr || m[1].includes('/')) return json(res, 404, { message: '404 Not found' }), true;
    const rest = m[3] ?? '';
    const send = (status, value) => (json(res, status, value), true);
    if (rest === '' && req.method === 'GET') {
      const value = mrJson(key, mr);
      const etag = `W/"${hex(JSON.stringify(value)).slice(0, 16)}"`;
      if (req.headers['if-none-match'] === etag) {
        res.writeHead(304, { etag });
        res.end();
        return true;
      }
      return json(res, 200, value, { etag }), true;
    }
    if (rest === '' && req.method === 'PUT') {
      const ask = JSON.parse(body.toString() || '{}');
      if (ask.state_event === 'close') mr.state = 'closed';
      if (ask.state_event === 'reopen') mr.state = 'opened';
      if (typeof ask.labels === 'string') mr.labels = ask.labels.split(',').filter(Boolean);
      return send(200, mrJson(key, mr));
    }
    if (rest === '/merge' && req.method === 'PUT') {
      const ask = JSON.parse(body.toString() || '{}');
      // GitLab's own order: who may merge (401), whether it may be merged now, or once its
      // pipeline succeeds when auto-merge is asked (405), whether the branches merge (422,
      // 406 on an older server), then the head (409).
      if (mr.canMerge === false) return send(401, { message: '401 Unauthorized' });
      const open = (mr.state ?? 'opened') === 'opened' && !mr.draft;
      const status = mr.mergeStatus ?? 'not_approved';
      const conflicted = status === 'conflict';
      const now = open && (status === 'mergeable' || conflicted);
      const later = open && !!ask.merge_when_pipeline_succeeds && ['running', 'pending', 'created'].includes(mr.pipeline ?? 'running');
      if (!now && !later) return send(405, { message: '405 Method Not Allowed' });
      if (conflicted) return send(state.oldMergeApi ? 406 : 422, { message: 'Branch cannot be merged' });
      if (ask.sha !== mr.headSha) return send(409, { message: `SHA does not match HEAD of source branch: ${mr.headSha}` });
      if (ask.merge_when_pipeline_succeeds) mr.autoMerge = ask.squash ? 'squash' : 'merge';
      else {
        mr.state = 'merged';
        mr.mergedWith = { squash: ask.squash === true, message: ask.squash ? ask.squash_commit_message : ask.merge_commit_message };
      }
      return send(200, mrJson(key, mr));
    }
    if ((rest === '/cancel_auto_merge' || rest === '/cancel_merge_when_pipeline_succeeds') && req.method === 'POST') {
      const known = mr.cancelPaths ?? ['cancel_auto_merge', 'cancel_merge_when_pipeline_succeeds'];
      if (!known.includes(rest.slice(1))) return send(404, { message: '404 Not Found' });
      mr.autoMerge = null;
      return send(200, mrJson(key, mr));
    }
    if (rest === '/approvals') return typeof mr.approvals === 'number' ? send(mr.approvals, { message: `${mr.approvals} Forbidden` }) : send(200, mr.approvals);
    if (rest === '/approve' && req.method === 'POST') {
      const status = mr.approveStatus ?? 201;
      return send(status, status < 300 ? mr.approvals : { message: status === 409 ? 'SHA does not match HEAD of source branch' : 'refused' });
    }
    if (rest === '/diffs') return paged(res, url, Array.from({ length: mr.files }, (_, i) => diffEntry(i, mr.diffSeed)), 20), true;
    if (rest === '/commits' && req.method === 'GET') {
      const list = mr.commitList ?? [{ id: mr.headSha, short_id: mr.headSha.slice(0, 8), title: mr.title ?? `Merge request ${m[2]}`,
        message: `${mr.title ?? `Merge request ${m[2]}`}\n`, author_name: 'Alice Example', authored_date: '2026-02-01T08:00:00.000Z' }];
      return paged(res, url, list, 20), true;
    }
    if (rest === '/discussions' && req.method === 'POST') {
      // A new general conversation of the signed-in user, kept so that a test can count it.
      const value = JSON.parse(body.toString() || '{}');
      const now = new Date().toISOString();
      const id = 900 + mr.discussions.length;
      const d = discussion(hex(`posted-${id}`), [note(id, state.user.username, state.user.id, value.body ?? '',
        { created_at: now, updated_at: now, ...(value.position ? { position: value.position, resolvable: true, resolved: false } : {}) })]);
      mr.discussions.push(d);
      return send(201, d);
    }
    if (rest === '/discussions') return paged(res, url, mr.discussions, 20), true;
    if (rest === '/draft_notes' && req.method === 'GET') {
      if (mr.drafts === 404) return send(404, { message: '404 Not found' });
      return paged(res, url, mr.drafts, 20), true;
    }
    if (rest === '/draft_notes' && req.method === 'POST') {
      if (mr.drafts === 404) return send(404, { message: '404 Not found' });
      const value = JSON.parse(body.toString() || '{}');
      const id = Math.max(600, ...mr.drafts.map((d) => d.id)) + 1;
      const draft = { id, note: value.note ?? '', discussion_id: value.in_reply_to_discussion_id ?? null, position: value.position ?? null };
      mr.drafts.push(draft);
      return send(201, mr.noIds ? { ...draft, id: undefined } : draft);
    }
    const draftAt = rest.match(/^\/draft_notes\/(\d+)$/);
    if (draftAt && Array.isArray(mr.drafts)) {
      const i = mr.drafts.findIndex((d) => d.id === Number(draftAt[1]));
      if (i < 0) return send(404, { message: '404 Not found' });
      if (req.method === 'DELETE') {
        mr.drafts.splice(i, 1);
        res.writeHead(204);
        res.end();
        return true;
      }
      if (req.method === 'PUT') {
        mr.drafts[i].note = JSON.parse(body.toString() || '{}').note ?? mr.drafts[i].note;
        return send(200, mr.drafts[i]);
      }
    }
    if (rest === '/draft_notes/bulk_publish' && req.method === 'POST') {
      for (const d of mr.drafts) mr.notes.unshift(note(700 + d.id, state.user.username, state.user.id, d.note, { created_at: new Date().toISOString() }));
      mr.drafts = [];
      res.writeHead(204);
      res.end();
      return true;
    }
    if (rest === '/notes' && req.method === 'GET') return send(200, mr.notes.slice(0, 100));
    if (rest === '/notes' && req.method === 'POST') {
      const value = JSON.parse(body.toString() || '{}');
      const n = note(800 + mr.notes.length, state.user.username, state.user.id, value.body ?? '', { created_at: new Date().toISOString() });
      mr.notes.unshift(n);
      return send(201, n);
    }
    const noteAt = rest.match(/^\/notes\/(\d+)$/);
    if (noteAt && req.method === 'DELETE') {
      // A note goes from wherever it is, and a conversation left without notes with it.
      const id = Number(noteAt[1]);
      const before = mr.notes.length + mr.discussions.reduce((n, d) => n + d.notes.length, 0);
      mr.notes = mr.notes.filter((x) => x.id !== id);
      for (const d of mr.discussions) d.notes = d.notes.filter((x) => x.id !== id);
      mr.discussions = mr.discussions.filter((d) => d.notes.length > 0);
      if (mr.notes.length + mr.discussions.reduce((n, d) => n + d.notes.length, 0) === before) return send(404, { message: '404 Not found' });
      res.writeHead(204);
      res.end();
      return true;
    }
    if (noteAt) {
      // A note is found wherever it is: among the merge request's own notes or in a conversation.
      const id = Number(noteAt[1]);
      const n = mr.notes.find((x) => x.id === id) ?? mr.discussions.flatMap((d) => d.notes).find((x) => x.id === id);
      if (!n) return send(404, { message: '404 Not found' });
      if (req.method === 'PUT') n.body = JSON.parse(body.toString() || '{}').body ?? n.body;
      return send(200, n);
    }
    const discussionAt = rest.match(/^\/discussions\/([0-9a-f]{40})$/);
    if (discussionAt && req.method === 'PUT') {
      const d = mr.discussions.find((x) => x.id === discussionAt[1]);
      if (!d) return send(404, { message: '404 Not found' });
      const { resolved } = JSON.parse(body.toString() || '{}');
      for (const n of d.notes) if (n.resolvable) n.resolved = resolved === true;
      return send(200, d);
    }
    return false;
  };
}

// The host's own control requests: its state and the merge requests as they are now.
export function gitlabControl(req, body, host) {
  if (req.url === '/gitlab' && req.method === 'POST') {
    const given = JSON.parse(body.toString() || '{}');
    const mrs = Object.fromEntries(Object.entries(given.mrs ?? { [`${PROJECT}!7`]: {} }).map(([k, v]) => [k, mr7(v)]));
    host.gitlab = { ...defaultState(), ...given, mrs };
    return {};
  }
  if (req.url === '/gitlab/mrs') return host.gitlab.mrs;
  return undefined;
}

// A GitLab fake in this process (end-to-end tests and benchmarks).
export async function startGitlab(options = {}) {
  const host = new FakeHost({ ...options, control: gitlabControl });
  host.handle = gitlabHandler(host);
  return host.start();
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const holder = {};
  await runAsChild({
    control: (req, body, host) => gitlabControl(req, body, host),
    handle: (req, res, ctx) => (holder.handle ??= gitlabHandler(ctx.host))(req, res, ctx),
  });
}

// The Gitea fake: REST under /api/v1 as a Gitea server answers it, served over https as
// gitea.test (Gitea refuses loopback names, so tests reach it through connect-to mappings
// and the kit's test authority). One switch serves it as Gitea or as Forgejo (which adds
// /api/forgejo/v1/version), or as no Gitea server at all. Its API description offers the
// feature paths the state names. Pull requests are made up from a few numbers: reviews
// paged by "link" headers, review and issue comments, combined commit statuses, changed
// files, the diff, merging and state changes. Scripted routes of the kit answer first
// where a test gives them (a fault on one route, say) — they are tried before the host's.
//
// State (`host.gitea`, or POST /gitea on the control port, which replaces it):
//   token     accepted bearer token (any when unset)
//   login, fullName   the signed-in user (answered after userDelayMs when set)
//   flavor    "gitea", "forgejo" or "none" (the version path answers 404)
//   features  words the API description offers: "resolve", "replies", "multiline"; null: no document
//   statusDelayMs   each commit-status read waits this long (to see reads overlap)
//   repos     { "owner/name": { push, allow: [methods], defaultStyle, protection } }: methods "merge",
//             "squash", "rebase", "rebase-merge", "ff"; protection { approvals: N, checks: true }
//             is the base branch's rule a merge must meet
//   prs       { "owner/name#N": pr(...) }, see pr() below (the control request completes each with pr())
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';

import { FakeHost, runAsChild } from './kit.mjs';

const SHA = (n) => crypto.createHash('sha1').update(String(n)).digest('hex');

export function defaultState() {
  return {
    token: null,
    login: 'alice',
    fullName: 'Alice Example',
    flavor: 'gitea',
    version: '1.22.3',
    features: ['resolve', 'replies', 'multiline'],
    repos: { 'o/r': { push: true, allow: ['merge', 'squash', 'rebase'], defaultStyle: 'merge' } },
    prs: { 'o/r#7': pr() },
  };
}

// One pull request. `reviews`: a number of generated reviews (ids 1…N, state COMMENT, no
// comments) or a list of review objects; `lineComments`: { reviewId: [comment objects] };
// `issueComments`, `statuses`, `files`: counts; `filesList`: false serves no file list (404);
// `renamedFirst`: the first listed file is a rename whose entry names no previous file.
// `requested` and `assignees` (logins) change with POST/DELETE …/requested_reviewers and a
// PATCH of the assignees. `behind`: a fast-forward-only merge cannot be made; `conflictsOnMerge`:
// the git merge itself conflicts (the host found it mergeable before); a merge keeps the
// style and texts it was sent in `mergedWith`. `timeline`: the issue timeline's items (null: a
// server without that list, answered 404); `commits`: the pull request's commits, oldest first
// (the host lists them newest first), by default the head commit alone.
export function pr(extra = {}) {
  return {
    title: 'Add the parser',
    body: 'It parses.',
    author: 'bob',
    state: 'open',
    merged: false,
    draft: false,
    mergeable: true,
    headRef: 'feature/parse',
    baseRef: 'main',
    headSha: SHA('head7'),
    baseSha: SHA('base7'),
    mergeBase: SHA('mergebase7'),
    headRepo: 'o/r',
    updatedAt: '2026-03-01T10:00:00Z',
    createdAt: '2026-02-27T09:00:00Z',
    comments: 2,
    requested: ['dave'],
    assignees: ['alice'],
    labels: [{ name: 'bug', color: '##ee0701' }, { name: 'docs' }],
    reviews: [
      { id: 11, state: 'APPROVED', user: { login: 'carol' }, body: 'Looks good', submitted_at: '2026-02-28T10:00:00Z', comments_count: 0 },
      { id: 12, state: 'COMMENT', user: { login: 'alice' }, body: '', submitted_at: '2026-02-28T11:00:00Z', comments_count: 2 },
    ],
    lineComments: {
      12: [
        { id: 101, path: 'src/file0.txt', position: 1, original_position: 0, body: 'Why this line?', user: { login: 'alice' },
          created_at: '2026-02-28T11:00:00Z', updated_at: '2026-02-28T11:00:00Z', diff_hunk: '@@ -1,2 +1,2 @@\n-old line 0\n+new line 0', resolver: null },
        { id: 102, path: 'src/file1.txt', position: 0, original_position: 1, body: 'Gone now', user: { login: 'alice' },
          created_at: '2026-02-28T11:01:00Z', updated_at: '2026-02-28T12:00:00Z', diff_hunk: '@@ -1,2 +1,2 @@\n-a line once there', resolver: { login: 'bob' } },
      ],
    },
    issueComments: 2,
    statuses: 3,
    files: 3,
    filesList: true,
    timeline: null,
    ...extra,
  };
}

// A commit as the pull request's commit list gives it.
export function commit(sha, message, { name = 'Bob Example', login = 'bob', date = '2026-02-27T09:00:00Z' } = {}) {
  return { sha, commit: { message, author: { name, email: `${login}@example.test`, date } }, author: login ? user(login) : null, created: date };
}

const json = (res, status, value, headers = {}) => {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text), ...headers });
  res.end(text);
};
const user = (login) => ({ id: login.length, login, full_name: '', avatar_url: `https://gitea.test/avatars/${login}` });
const reviewsOf = (p) => (typeof p.reviews === 'number'
  ? Array.from({ length: p.reviews }, (_, i) => ({ id: i + 1, state: 'COMMENT', user: { login: `r${i % 7}` }, body: '', comments_count: 0 }))
  : p.reviews);

// The diff of a pull request's files: each file's first line changed.
export function diffOf(p) {
  let out = '';
  for (let i = 0; i < p.files; i += 1) {
    const f = `src/file${i}.txt`;
    out += `diff --git a/${f} b/${f}\nindex 1111111..2222222 100644\n--- a/${f}\n+++ b/${f}\n@@ -1,2 +1,2 @@\n-old line ${i}\n+new line ${i}\n context ${i}\n`;
  }
  return out;
}

function pullJson(state, project, number, p) {
  const [owner, name] = project.split('/');
  return {
    id: number * 1000, number, title: p.title, body: p.body, user: user(p.author), state: p.state === 'open' ? 'open' : 'closed',
    merged: p.merged, draft: p.draft, mergeable: p.mergeable, comments: p.comments,
    html_url: `https://gitea.test/${project}/pulls/${number}`,
    head: { label: p.headRef, ref: p.headRef, sha: p.headSha, repo: p.headRepo ? { full_name: p.headRepo } : null },
    base: { label: p.baseRef, ref: p.baseRef, sha: p.baseSha, repo: { full_name: `${owner}/${name}` } },
    merge_base: p.mergeBase, updated_at: p.updatedAt, created_at: p.createdAt,
    requested_reviewers: p.requested.map(user), assignees: p.assignees.map(user), labels: p.labels,
  };
}

function paged(res, req, items, limitDefault = 50) {
  const url = new URL(req.url, 'https://gitea.test');
  const page = Number(url.searchParams.get('page') ?? '1');
  const limit = Number(url.searchParams.get('limit') ?? String(limitDefault));
  const slice = items.slice((page - 1) * limit, page * limit);
  const headers = { 'x-total-count': String(items.length) };
  if (page * limit < items.length) {
    url.searchParams.set('page', String(page + 1));
    headers.link = `<${url.href}>; rel="next"`;
  }
  json(res, 200, slice, headers);
}

// Answers with an entity tag of the value, and 304 when the request already holds it.
function tagged(res, req, value) {
  const etag = `W/"${crypto.createHash('sha1').update(JSON.stringify(value)).digest('hex').slice(0, 16)}"`;
  if (req.headers['if-none-match'] === etag) {
    res.writeHead(304, { etag });
    res.end();
    return;
  }
  json(res, 200, value, { etag });
}

function swagger(features) {
  const post = { post: { operationId: 'x' } };
  const doc = { swagger: '2.0', paths: { '/version': { get: {} } }, definitions: { CreatePullReviewComment: { properties: { body: {} } } } };
  if (features.includes('resolve')) {
    doc.paths['/repos/{owner}/{repo}/pulls/comments/{id}/resolve'] = post;
    doc.paths['/repos/{owner}/{repo}/pulls/comments/{id}/unresolve'] = post;
  }
  if (features.includes('replies')) doc.paths['/repos/{owner}/{repo}/pulls/{index}/comments/{id}/replies'] = post;
  if (features.includes('multiline')) doc.definitions.CreatePullReviewComment.properties.extra_lines_count = { type: 'integer' };
  return doc;
}

function statusesOf(p) {
  return Array.from({ length: p.statuses }, (_, i) => ({
    id: i + 1, context: `ci/job-${i}`, description: i === 0 ? 'build' : '', status: i === 1 && p.statuses < 100 ? 'failure' : 'success',
    target_url: i % 2 ? `https://ci.example/job/${i}` : `https://gitea.test/o/r/actions/runs/${i}`,
    created_at: '2026-03-01T10:00:00Z', updated_at: '2026-03-01T10:01:30Z',
  }));
}

export function giteaHandler(host) {
  host.gitea ??= defaultState();
  return async (req, res, { url, body }) => {
    const state = host.gitea;
    const path = url.pathname;
    // Scripted routes go first: a test can answer one path another way.
    if (host.routes.some((r) => !r.after && (r.path !== undefined ? r.path === path || r.path === req.url : r.prefix !== undefined && req.url.startsWith(r.prefix))
      && (!r.method || r.method === req.method) && (r.times === undefined || r.used < r.times))) return false;
    if (path === '/api/v1/version') {
      if (state.flavor === 'none') return json(res, 404, { message: 'Not Found' }), true;
      return json(res, 200, { version: state.flavor === 'forgejo' ? `8.0.1+gitea-${state.version}` : state.version }), true;
    }
    if (path === '/api/forgejo/v1/version') {
      if (state.flavor !== 'forgejo') return json(res, 404, { message: 'Not Found' }), true;
      return json(res, 200, { version: '8.0.1' }), true;
    }
    if (path === '/swagger.v1.json') {
      if (!state.features) return json(res, 404, { message: 'Not Found' }), true;
      return json(res, 200, swagger(state.features)), true;
    }
    if (!path.startsWith('/api/v1/')) return false;
    if (state.token && req.headers.authorization !== `Bearer ${state.token}`) return json(res, 401, { message: 'token is required' }), true;
    if (path === '/api/v1/user') {
      // A slow server, for a test that watches what the window shows while it waits.
      if (state.userDelayMs) await new Promise((r) => setTimeout(r, state.userDelayMs));
      return json(res, 200, { ...user(state.login), full_name: state.fullName }), true;
    }
    // Resolving is there only while the API description offers it.
    const resolve = path.match(/^\/api\/v1\/repos\/[^/]+\/[^/]+\/pulls\/comments\/(\d+)\/(resolve|unresolve)$/);
    if (resolve && req.method === 'POST') {
      if (!(state.features ?? []).includes('resolve')) return json(res, 404, { message: 'Not Found' }), true;
      for (const p of Object.values(state.prs)) for (const list of Object.values(p.lineComments ?? {})) for (const c of list)
        if (String(c.id) === resolve[1]) c.resolver = resolve[2] === 'resolve' ? { login: state.login } : null;
      res.writeHead(204);
      res.end();
      return true;
    }
    const m = path.match(/^\/api\/v1\/repos\/([^/]+)\/([^/]+)(\/.*)?$/);
    if (!m) return false;
    const project = `${decodeURIComponent(m[1])}/${decodeURIComponent(m[2])}`;
    const repo = state.repos[project];
    if (!repo) return json(res, 404, { message: 'repository does not exist' }), true;
    const rest = m[3] ?? '';
    if (rest === '') {
      const allow = repo.allow ?? [];
      return tagged(res, req, { full_name: project, permissions: { push: repo.push, pull: true }, allow_merge_commits: allow.includes('merge'),
        allow_squash_merge: allow.includes('squash'), allow_rebase: allow.includes('rebase'),
        allow_rebase_explicit: allow.includes('rebase-merge'), allow_fast_forward_only_merge: allow.includes('ff'),
        default_merge_style: repo.defaultStyle }), true;
    }
    const st = rest.match(/^\/commits\/([0-9a-f]+)\/status$/);
    if (st) {
      // The most status reads this fake has had in flight at once (GET /gitea/overlap).
      host.statusInFlight = (host.statusInFlight ?? 0) + 1;
      host.statusOverlap = Math.max(host.statusOverlap ?? 0, host.statusInFlight);
      if (state.statusDelayMs) await new Promise((r) => setTimeout(r, state.statusDelayMs));
      host.statusInFlight -= 1;
      const p = Object.entries(state.prs).find(([k, v]) => k.startsWith(`${project}#`) && v.headSha === st[1])?.[1];
      const all = p ? statusesOf(p) : [];
      const page = Number(url.searchParams.get('page') ?? '1');
      const limit = Number(url.searchParams.get('limit') ?? '30');
      const statuses = all.slice((page - 1) * limit, page * limit);
      const failing = all.some((s) => s.status === 'failure');
      return tagged(res, req, { state: all.length ? (failing ? 'failure' : 'success') : 'pending', sha: st[1], total_count: all.length, statuses }), true;
    }
    if (rest === '/pulls' && req.method === 'GET') {
      const want = url.searchParams.get('state') ?? 'open';
      const rows = Object.entries(state.prs).filter(([k]) => k.startsWith(`${project}#`))
        .map(([k, p]) => pullJson(state, project, Number(k.split('#')[1]), p))
        .filter((p) => want === 'all' || p.state === want);
      return paged(res, req, rows), true;
    }
    const ic = rest.match(/^\/issues\/comments\/(\d+)$/);
    if (ic && req.method === 'PATCH') {
      const ask = JSON.parse(body.toString() || '{}');
      for (const p of Object.values(state.prs)) for (const c of p.posted ?? []) if (String(c.id) === ic[1]) c.body = ask.body;
      // Review comments share the comment numbers and the edit route.
      for (const p of Object.values(state.prs)) for (const list of Object.values(p.lineComments ?? {})) for (const c of list)
        if (String(c.id) === ic[1]) Object.assign(c, { body: ask.body, updated_at: new Date().toISOString() });
    }
    if (ic && req.method === 'DELETE') {
      for (const p of Object.values(state.prs)) if (p.posted) p.posted = p.posted.filter((c) => String(c.id) !== ic[1]);
    }
    if (/^\/issues\/comments\/\d+$/.test(rest) && (req.method === 'DELETE' || req.method === 'PATCH')) {
      res.writeHead(req.method === 'DELETE' ? 204 : 200, { 'content-type': 'application/json' });
      res.end(req.method === 'DELETE' ? '' : body);
      return true;
    }
    const pm = rest.match(/^\/(pulls|issues)\/(\d+)(\.diff|\/.*)?$/);
    if (!pm) return false;
    const number = Number(pm[2]);
    const p = state.prs[`${project}#${number}`];
    if (!p) return json(res, 404, { message: 'pull request does not exist' }), true;
    const tail = pm[3] ?? '';
    if (pm[1] === 'issues') {
      if (tail === '/comments' && req.method === 'POST') {
        // Posted comments are kept with their text and time, so a test can count them.
        const ask = JSON.parse(body.toString() || '{}');
        p.issueComments += 1;
        const now = new Date().toISOString();
        const posted = { id: 500 + p.issueComments - 1, body: ask.body, user: user(state.login), created_at: now, updated_at: now };
        (p.posted ??= []).push(posted);
        return json(res, 201, posted), true;
      }
      if (tail === '/timeline' && req.method === 'GET') {
        if (!p.timeline) return json(res, 404, { message: 'Not Found' }), true;
        return paged(res, req, p.timeline), true;
      }
      if (tail === '/comments') {
        const made = p.issueComments - (p.posted ?? []).length;
        const items = Array.from({ length: made }, (_, i) => ({ id: 500 + i, body: `Issue comment ${i}`, user: user(i % 2 ? 'bob' : 'alice'),
          created_at: '2026-02-28T09:00:00Z', updated_at: i === 1 ? '2026-02-28T09:30:00Z' : '2026-02-28T09:00:00Z' }));
        return paged(res, req, [...items, ...(p.posted ?? [])]), true;
      }
      return false;
    }
    if (tail === '' && req.method === 'GET') return tagged(res, req, pullJson(state, project, number, p)), true;
    if (tail === '' && req.method === 'PATCH') {
      const ask = JSON.parse(body.toString() || '{}');
      if (ask.state) p.state = ask.state === 'closed' ? 'closed' : 'open';
      // Gitea sets the whole list of assignees at once.
      if (Array.isArray(ask.assignees)) p.assignees = ask.assignees;
      return json(res, 201, pullJson(state, project, number, p)), true;
    }
    if (tail === '/requested_reviewers' && (req.method === 'POST' || req.method === 'DELETE')) {
      const asked = (JSON.parse(body.toString() || '{}').reviewers ?? []).map((l) => l.toLowerCase());
      p.requested = req.method === 'POST' ? [...p.requested, ...asked.filter((l) => !p.requested.some((x) => x.toLowerCase() === l))]
        : p.requested.filter((l) => !asked.includes(l.toLowerCase()));
      if (req.method === 'DELETE') return res.writeHead(204), res.end(), true;
      return json(res, 201, p.requested.map((l) => ({ id: 1, user: { login: l }, state: 'REQUEST_REVIEW' }))), true;
    }
    if (tail === '.diff') {
      const text = diffOf(p);
      res.writeHead(200, { 'content-type': 'text/plain', 'content-length': Buffer.byteLength(text) });
      res.end(text);
      return true;
    }
    if (tail === '/reviews' && req.method === 'POST') {
      // A new review: its line comments are kept under it, with ids of their own.
      const ask = JSON.parse(body.toString() || '{}');
      const reviews = reviewsOf(p);
      const id = 900 + reviews.length;
      p.reviews = [...reviews, { id, state: ask.event, user: { login: state.login }, body: ask.body ?? '', commit_id: ask.commit_id,
        comments_count: (ask.comments ?? []).length, submitted_at: new Date().toISOString() }];
      p.lineComments = { ...(p.lineComments ?? {}), [id]: (ask.comments ?? []).map((c, i) => ({ id: id * 10 + i, path: c.path, body: c.body,
        position: c.new_position, original_position: c.old_position, user: { login: state.login } })) };
      return json(res, 200, { id, state: ask.event }), true;
    }
    if (tail === '/reviews') return paged(res, req, reviewsOf(p)), true;
    if (pm[1] === 'pulls' && tail === '/commits' && req.method === 'GET') {
      const list = p.commits ?? [commit(p.headSha, p.title)];
      return paged(res, req, [...list].reverse()), true;
    }
    // A reply is a review of its own holding one comment on the parent's line.
    const reply = tail.match(/^\/comments\/(\d+)\/replies$/);
    if (reply && req.method === 'POST') {
      const parent = Object.values(p.lineComments ?? {}).flat().find((c) => String(c.id) === reply[1]);
      if (!parent) return json(res, 404, { message: 'comment does not exist' }), true;
      const ask = JSON.parse(body.toString() || '{}');
      const reviews = reviewsOf(p);
      const id = 900 + reviews.length;
      const now = new Date().toISOString();
      p.reviews = [...reviews, { id, state: 'COMMENT', user: { login: state.login }, body: '', comments_count: 1, submitted_at: now }];
      const made = { id: id * 10, path: parent.path, position: parent.position, original_position: parent.original_position, diff_hunk: parent.diff_hunk,
        body: ask.body, user: { login: state.login }, created_at: now, updated_at: now, resolver: null };
      p.lineComments = { ...(p.lineComments ?? {}), [id]: [made] };
      return json(res, 201, made), true;
    }
    const rc = tail.match(/^\/reviews\/(\d+)\/comments$/);
    if (rc) return json(res, 200, p.lineComments?.[rc[1]] ?? []), true;
    const one = tail.match(/^\/reviews\/(\d+)$/);
    if (one && req.method === 'POST') {
      // Submitting a pending review gives it its verdict and summary.
      const r = reviewsOf(p).find((x) => String(x.id) === one[1]);
      if (!r) return json(res, 404, { message: 'review does not exist' }), true;
      const ask = JSON.parse(body.toString() || '{}');
      Object.assign(r, { state: ask.event, body: ask.body ?? '', submitted_at: new Date().toISOString() });
      return json(res, 200, r), true;
    }
    if (one && req.method === 'DELETE') {
      p.reviews = reviewsOf(p).filter((x) => String(x.id) !== one[1]);
      if (p.lineComments) delete p.lineComments[one[1]];
      res.writeHead(204);
      res.end();
      return true;
    }
    if (one && req.method === 'GET') {
      const r = reviewsOf(p).find((x) => String(x.id) === one[1]);
      return (r ? json(res, 200, r) : json(res, 404, { message: 'review does not exist' })), true;
    }
    if (tail === '/files') {
      if (!p.filesList) return json(res, 404, { message: 'Not Found' }), true;
      const items = Array.from({ length: p.files }, (_, i) => ({ filename: `src/file${i}.txt`, status: 'changed', additions: 1, deletions: 1 }));
      if (p.renamedFirst && items.length) items[0].status = 'renamed';
      return paged(res, req, items), true;
    }
    if (tail === '/merge' && req.method === 'POST') {
      const ask = JSON.parse(body.toString() || '{}');
      // Gitea's own order and words: the pull request's state, who may merge, a draft, a
      // merge it cannot make now, the branch protection's approvals and required checks, the
      // merge style the repository allows, then, while merging, the head and the git merge.
      const refuse = (status, value) => (json(res, status, { url: 'https://gitea.test/api/swagger', ...value }), true);
      if (p.merged) return refuse(405, { message: '' });
      if (p.state !== 'open') return refuse(404, { message: 'The target couldn\'t be found.', errors: [] });
      if (!repo.push) return refuse(405, { message: 'User not allowed to merge PR' });
      if (p.draft) return refuse(405, { message: 'Work in progress PRs cannot be merged' });
      if (!p.mergeable) return refuse(405, { message: 'Please try again later' });
      const rule = repo.protection ?? {};
      const approved = reviewsOf(p).filter((r) => r.state === 'APPROVED').length;
      if (rule.approvals && approved < rule.approvals) return refuse(405, { message: 'not allowed to merge [reason: Does not have enough approvals]' });
      if (rule.checks && statusesOf(p).some((x) => x.status !== 'success'))
        return refuse(405, { message: 'not allowed to merge [reason: Not all required status checks successful]' });
      const styles = { merge: 'merge', squash: 'squash', rebase: 'rebase', 'rebase-merge': 'rebase-merge', 'fast-forward-only': 'ff' };
      if (!(repo.allow ?? []).includes(styles[ask.Do])) return refuse(405, { message: `${ask.Do} is not allowed an allowed merge style for this repository` });
      if (ask.head_commit_id && ask.head_commit_id !== p.headSha) return refuse(409, { message: 'Head Out Of Date' });
      // A failed git merge is answered with the error's own members, no message.
      if (ask.Do === 'fast-forward-only' && p.behind) return json(res, 409, { StdOut: '', StdErr: 'fatal: Not possible to fast-forward, aborting.', Err: {} }), true;
      if (p.conflictsOnMerge) return json(res, 409, { Style: ask.Do, StdOut: '', StdErr: 'CONFLICT (content): Merge conflict in src/file0.txt', Err: {} }), true;
      p.mergedWith = { style: ask.Do, title: ask.MergeTitleField, message: ask.MergeMessageField };
      p.merged = true;
      p.state = 'closed';
      res.writeHead(200);
      res.end();
      return true;
    }
    return false;
  };
}

// The host's own control requests: its state.
export function giteaControl(req, body, host) {
  if (req.url === '/gitea' && req.method === 'POST') {
    // Each pull request given is completed with the defaults of pr().
    const given = JSON.parse(body.toString() || '{}');
    const prs = Object.fromEntries(Object.entries(given.prs ?? { 'o/r#7': {} }).map(([k, v]) => [k, pr({ headSha: SHA(`head:${k}`), ...v })]));
    host.gitea = { ...defaultState(), ...given, prs };
    host.statusOverlap = 0;
    return {};
  }
  if (req.url === '/gitea/overlap') return { max: host.statusOverlap ?? 0 };
  // The comments posted to each pull request, as the host keeps them.
  if (req.url === '/gitea/posted') return Object.fromEntries(Object.entries(host.gitea?.prs ?? {}).map(([k, p]) => [k, p.posted ?? []]));
  return undefined;
}

// A Gitea fake in this process (end-to-end tests and benchmarks); `tls` from the kit's maker.
export async function startGitea(options = {}) {
  const host = new FakeHost({ ...options, control: giteaControl });
  host.handle = giteaHandler(host);
  return host.start();
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const holder = {};
  await runAsChild({
    control: (req, body, host) => giteaControl(req, body, host),
    handle: (req, res, ctx) => (holder.handle ??= giteaHandler(ctx.host))(req, res, ctx),
  });
}

// The Bitbucket Cloud fake: REST 2.0 under /2.0 as api.bitbucket.org answers it, reached over
// TLS by connect-to. Basic authorization with the account's e-mail and API token, pages of
// "values" with a "next" link, user uuids in braces (written %7B…%7D in paths), BBQL review
// queries, ETags on pull requests, and the comment and verdict writes a review sends. Scripted
// routes of the kit answer everything else and may shadow a route (faults).
//
// State (POST /bitbucket on the control port replaces it):
//   email, token   the accepted Basic pair (any when token is unset)
//   user           { uuid, nickname, display_name }
//   workspaces     workspace slugs of the user
//   prs            { "ws/slug#N": { title, author (uuid), reviewers [uuid], participants [...],
//                    head (short hash), base (short hash), updatedOn, files, comments, recent, draft } }
//                  (recent: that many comments by another user, dated 2099, after the seeded ones)
//   commits        { short: full } (made up from the short hash when absent)
//   dropCommentPosts  how many comment posts are stored but answered by a dropped connection
//   conflictVerdict   answer a verdict with a 409 that is not "already done"
// GET /bitbucket/comments on the control port answers the comments the fake holds.
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';

import { FakeHost, runAsChild } from './kit.mjs';

const ME = '{5d1a0000-0000-4000-8000-00000000a11c}';
const OTHER = '{0b0b0000-0000-4000-8000-0000000000b0}';

export function defaultState() {
  return {
    email: 'ann@example.com',
    token: null,
    user: { uuid: ME, nickname: 'ann', display_name: 'Ann Atlassian' },
    workspaces: ['team'],
    prs: { 'team/app#7': pr7() },
  };
}

export function pr7(extra = {}) {
  return {
    title: 'Faster widgets',
    author: OTHER,
    reviewers: [ME],
    participants: [{ user: OTHER, role: 'PARTICIPANT', approved: false, state: null }],
    head: 'c0ffee000007',
    base: 'ba5e00000007',
    updatedOn: '2026-03-01T10:00:00.000000+00:00',
    files: 3,
    comments: 2,
    draft: false,
    ...extra,
  };
}

const json = (res, status, value, headers = {}) => {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text), ...headers });
  res.end(text);
};

const full = (short) => (short + '0'.repeat(40)).slice(0, 40);

function userObject(state, uuid) {
  if (uuid === state.user.uuid) return { ...state.user, links: { avatar: { href: `https://avatars.example/${state.user.nickname}.png` } } };
  return { uuid, nickname: 'bob', display_name: 'Bob Builder', links: { avatar: { href: 'http://insecure.example/bob.png' } } };
}

function prObject(state, key, pr) {
  const [project, number] = key.split('#');
  return {
    id: Number(number),
    title: pr.title,
    description: `Body of ${key}`,
    state: pr.state ?? 'OPEN',
    draft: pr.draft,
    author: userObject(state, pr.author),
    created_on: '2026-02-01T09:00:00.000000+00:00',
    updated_on: pr.updatedOn,
    comment_count: pr.comments,
    links: { html: { href: `https://bitbucket.org/${project}/pull-requests/${number}` } },
    source: { branch: { name: 'fast-widgets' }, commit: { hash: pr.head }, repository: { full_name: project } },
    destination: { branch: { name: 'main' }, commit: { hash: pr.base }, repository: { full_name: project } },
    reviewers: pr.reviewers.map((u) => userObject(state, u)),
    participants: pr.participants.map((p) => ({ ...p, user: userObject(state, p.user) })),
  };
}

function diffstat(pr) {
  const kinds = ['modified', 'added', 'removed', 'renamed'];
  return Array.from({ length: pr.files }, (_, i) => {
    const status = kinds[i % kinds.length];
    const path = `src/file${i}.ts`;
    return {
      status,
      lines_added: (i * 7) % 13,
      lines_removed: i % 4,
      old: status === 'added' ? null : { path: status === 'renamed' ? `src/old${i}.ts` : path },
      new: status === 'removed' ? null : { path },
    };
  });
}

// The comments of a pull request: a general one, an inline thread with a reply.
function seedComments(state, pr) {
  const list = [];
  for (let i = 0; i < pr.comments; i += 1) {
    const id = 100 + i;
    list.push({
      id,
      content: { raw: `Comment ${id}` },
      user: userObject(state, i % 2 ? state.user.uuid : OTHER),
      created_on: `2026-02-0${1 + i}T12:00:00.000000+00:00`,
      updated_on: `2026-02-0${1 + i}T12:00:00.000000+00:00`,
      deleted: false,
      ...(i % 2 ? { inline: { path: 'src/file0.ts', to: 3 + i, from: null } } : {}),
    });
  }
  // Comments by another user newer than any look-back, to fill pages.
  for (let i = 0; i < (pr.recent ?? 0); i += 1) {
    list.push({ id: 5000 + i, content: { raw: `Recent ${i}` }, user: userObject(state, OTHER), deleted: false,
      created_on: '2099-01-01T00:00:00.000000+00:00', updated_on: '2099-01-01T00:00:00.000000+00:00' });
  }
  if (pr.comments > 1) {
    list.push({ id: 200, parent: { id: 101 }, content: { raw: 'A reply' }, user: userObject(state, OTHER),
      created_on: '2026-02-05T12:00:00.000000+00:00', updated_on: '2026-02-06T12:00:00.000000+00:00', deleted: false });
  }
  return list;
}

// One page of `all` by ?page=, with "next" while more remain.
function page(res, url, all, size) {
  const n = Number(url.searchParams.get('page') ?? '1');
  const values = all.slice((n - 1) * size, n * size);
  const value = { pagelen: size, values };
  if (n * size < all.length) {
    const next = new URL(url.href);
    next.searchParams.set('page', String(n + 1));
    value.next = next.href;
  }
  json(res, 200, value);
}

export function bitbucketHandler(host) {
  host.bitbucket ??= defaultState();
  host.bbComments ??= new Map();
  return async (req, res, { url, body }) => {
    const state = host.bitbucket;
    if (!url.pathname.startsWith('/2.0/')) return false;
    // A scripted route for this path (a fault, an override) answers first.
    if (host.routes.some((r) => !r.after && (r.path === url.pathname || r.path === req.url || (r.prefix && req.url.startsWith(r.prefix)))
      && (!r.method || r.method === req.method) && (r.times === undefined || r.used < r.times))) return false;
    if (state.token) {
      const want = `Basic ${Buffer.from(`${state.email}:${state.token}`).toString('base64')}`;
      if (req.headers.authorization !== want) {
        json(res, 401, { type: 'error', error: { message: 'Unauthorized' } });
        return true;
      }
    }
    const origin = `https://${req.headers.host}`;
    const self = new URL(req.url, origin);
    const p = url.pathname;
    if (req.method === 'GET' && p === '/2.0/user') {
      json(res, 200, userObject(state, state.user.uuid), { etag: `W/"user-${state.user.nickname}"` });
      return true;
    }
    if (req.method === 'GET' && p === '/2.0/user/workspaces') {
      json(res, 200, { values: state.workspaces.map((slug) => ({ workspace: { slug } })) });
      return true;
    }
    let m = p.match(/^\/2\.0\/workspaces\/([^/]+)\/pullrequests\/([^/]+)$/);
    if (req.method === 'GET' && m) {
      const ws = decodeURIComponent(m[1]);
      const uuid = decodeURIComponent(m[2]);
      const values = Object.entries(state.prs)
        .filter(([k, pr]) => k.startsWith(`${ws}/`) && pr.author === uuid)
        .map(([k, pr]) => prObject(state, k, pr));
      json(res, 200, { values });
      return true;
    }
    m = p.match(/^\/2\.0\/repositories\/([^/]+)\/([^/]+)(\/.*)?$/);
    if (!m) return false;
    const project = `${decodeURIComponent(m[1])}/${decodeURIComponent(m[2])}`;
    const rest = m[3] ?? '';
    if (req.method === 'GET' && rest === '/pullrequests') {
      const q = url.searchParams.get('q') ?? '';
      const reviewer = q.match(/reviewers\.uuid="([^"]+)"/);
      const values = Object.entries(state.prs)
        .filter(([k, pr]) => k.startsWith(`${project}#`) && (!reviewer || pr.reviewers.includes(reviewer[1])))
        .map(([k, pr]) => prObject(state, k, pr));
      json(res, 200, { values });
      return true;
    }
    m = rest.match(/^\/src\/([0-9a-f]+)\/(.+)$/);
    if (req.method === 'GET' && m) {
      const text = `contents of ${decodeURIComponent(m[2])} at ${m[1]}\n`;
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': Buffer.byteLength(text) });
      res.end(text);
      return true;
    }
    if (req.method === 'GET' && rest.startsWith('/diff/')) {
      const text = 'diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n';
      res.writeHead(200, { 'content-type': 'text/plain', 'content-length': Buffer.byteLength(text) });
      res.end(text);
      return true;
    }
    m = rest.match(/^\/commit\/([0-9a-f]+)$/);
    if (req.method === 'GET' && m) {
      json(res, 200, { hash: (state.commits ?? {})[m[1]] ?? full(m[1]) });
      return true;
    }
    m = rest.match(/^\/merge-base\/([0-9a-f]+)\.\.([0-9a-f]+)$/);
    if (req.method === 'GET' && m) {
      json(res, 200, { hash: `${m[2].slice(0, 8)}` });
      return true;
    }
    m = rest.match(/^\/pullrequests\/(\d+)(\/.*)?$/);
    if (!m) return false;
    const key = `${project}#${m[1]}`;
    const pr = state.prs[key];
    if (!pr) {
      json(res, 404, { type: 'error', error: { message: 'Not found' } });
      return true;
    }
    const sub = m[2] ?? '';
    if (!host.bbComments.has(key)) host.bbComments.set(key, seedComments(state, pr));
    const comments = host.bbComments.get(key);
    if (req.method === 'GET' && sub === '') {
      const value = prObject(state, key, pr);
      const etag = `W/"${crypto.createHash('sha1').update(JSON.stringify(value)).digest('hex').slice(0, 16)}"`;
      if (req.headers['if-none-match'] === etag) {
        res.writeHead(304, { etag });
        res.end();
        return true;
      }
      json(res, 200, value, { etag });
      return true;
    }
    if (req.method === 'GET' && sub === '/statuses') {
      const statuses = pr.statuses ?? [
        { key: 'build', name: 'Build', state: 'SUCCESSFUL', url: 'https://ci.example/b/1', created_on: '2026-03-01T10:00:00Z', updated_on: '2026-03-01T10:01:05Z' },
        { key: 'build', name: 'Build', state: 'FAILED', created_on: '2026-03-01T09:00:00Z', updated_on: '2026-03-01T09:00:30Z' },
        { key: 'lint', name: '', state: 'INPROGRESS', url: 'https://bitbucket.org/team/app/addon/lint', created_on: '2026-03-01T10:00:00Z' },
      ];
      return page(res, self, statuses, 100), true;
    }
    if (req.method === 'GET' && sub === '/commits') {
      const list = [
        { hash: full(pr.head), message: 'Second\n\nWith a body\n', date: '2026-03-01T09:00:00Z', author: { raw: 'Ann A <ann@example.com>', user: userObject(state, state.user.uuid) } },
        { hash: full('f1257'), message: 'First', date: '2026-02-28T09:00:00Z', author: { raw: 'ci-bot' } },
      ];
      return page(res, self, list, 50), true;
    }
    if (req.method === 'GET' && sub === '/activity') {
      const list = [
        { approval: { user: userObject(state, OTHER), date: '2026-03-01T11:00:00Z' } },
        { update: { state: 'OPEN', author: userObject(state, OTHER), date: '2026-03-01T09:00:00Z', source: { commit: { hash: pr.head } } } },
        { comment: { id: 5 } },
        { update: { state: 'OPEN', author: userObject(state, OTHER), date: '2026-02-28T09:00:00Z', source: { commit: { hash: 'f1257' } } } },
      ];
      return page(res, self, list, 50), true;
    }
    if (req.method === 'POST' && sub === '/decline') {
      pr.state = 'DECLINED';
      return json(res, 200, prObject(state, key, pr)), true;
    }
    if (req.method === 'GET' && sub === '/diff') {
      const text = diffstat(pr).map((f) => `diff --git a/${f.old?.path ?? f.new.path} b/${f.new?.path ?? f.old.path}\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n`).join('');
      res.writeHead(200, { 'content-type': 'text/plain', 'content-length': Buffer.byteLength(text) });
      res.end(text);
      return true;
    }
    if (req.method === 'GET' && sub === '/diffstat') return page(res, self, diffstat(pr), Number(url.searchParams.get('pagelen') ?? 100)), true;
    if (req.method === 'GET' && sub === '/comments') {
      const sorted = [...comments].sort((a, b) => b.created_on.localeCompare(a.created_on));
      return page(res, self, sorted, Number(url.searchParams.get('pagelen') ?? 100)), true;
    }
    if (req.method === 'POST' && sub === '/comments') {
      const value = JSON.parse(body.toString() || '{}');
      const id = 1000 + comments.length;
      const comment = { id, content: { raw: value.content?.raw ?? '' }, user: userObject(state, state.user.uuid),
        created_on: new Date().toISOString(), updated_on: new Date().toISOString(), deleted: false,
        ...(value.parent ? { parent: value.parent } : {}), ...(value.inline ? { inline: value.inline } : {}) };
      comments.push(comment);
      // The comment is stored, but its answer is lost on the way back.
      if (state.dropCommentPosts > 0) {
        state.dropCommentPosts -= 1;
        req.socket.destroy();
        return true;
      }
      json(res, 201, comment);
      return true;
    }
    m = sub.match(/^\/comments\/(\d+)$/);
    if (m) {
      const c = comments.find((x) => x.id === Number(m[1]));
      if (!c) return json(res, 404, { type: 'error', error: { message: 'Not found' } }), true;
      if (req.method === 'PUT') c.content.raw = JSON.parse(body.toString() || '{}').content?.raw ?? '';
      if (req.method === 'DELETE') {
        c.deleted = true;
        res.writeHead(204);
        res.end();
        return true;
      }
      json(res, 200, c);
      return true;
    }
    if (req.method === 'POST' && (sub === '/approve' || sub === '/request-changes')) {
      const state2 = sub === '/approve' ? 'approved' : 'changes_requested';
      const mine = pr.participants.find((x) => x.user === state.user.uuid);
      if (mine && mine.state === state2) return json(res, 409, { type: 'error', error: { message: `You already ${sub === '/approve' ? 'approved' : 'requested changes on'} this pull request.` } }), true;
      if (state.conflictVerdict) return json(res, 409, { type: 'error', error: { message: 'The pull request was changed by someone else.' } }), true;
      if (mine) mine.state = state2;
      else pr.participants.push({ user: state.user.uuid, role: 'REVIEWER', approved: state2 === 'approved', state: state2 });
      json(res, 200, { state: state2 });
      return true;
    }
    return false;
  };
}

export function bitbucketControl(req, body, host) {
  if (req.url === '/bitbucket' && req.method === 'POST') {
    host.bitbucket = { ...defaultState(), ...JSON.parse(body.toString() || '{}') };
    host.bbComments = new Map();
    return {};
  }
  if (req.url === '/bitbucket/comments') return Object.fromEntries(host.bbComments);
  return undefined;
}

export async function startBitbucket(options = {}) {
  const host = new FakeHost({ ...options, control: bitbucketControl });
  host.handle = bitbucketHandler(host);
  return host.start();
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const holder = {};
  await runAsChild({
    control: (req, body, host) => bitbucketControl(req, body, host),
    handle: (req, res, ctx) => (holder.handle ??= bitbucketHandler(ctx.host))(req, res, ctx),
  });
}

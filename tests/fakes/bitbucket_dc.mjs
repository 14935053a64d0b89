// The Bitbucket Data Center fake: REST 1.0 under {base}/rest/api/latest as a server installed
// under a base path (default "/bb") answers it, over TLS at bbdc.test by connect-to. Bearer
// tokens, application-properties with the signed-in name in X-AUSERNAME, the whoami servlet,
// collections paged by isLastPage / nextPageStart, pull requests with ETags and versions
// (a write with a stale version is answered 409), participants' statuses with the commit an
// approval was recorded on, activities, JSON diffs and the changes list. Scripted routes of
// the kit answer first when one matches (faults).
//
// State (POST /bbdc on the control port replaces it):
//   base, version, token, login, displayName, service (the token acts as a service user)
//   prs  { "PROJ/repo#N": { title, author, head, base, version, updated, reviewers [{ name, status }],
//          files, comments, state, approveOn (the commit an approval is recorded on),
//          dropApprove (answer a status write by dropping the connection), statuses (a number of
//          builds of its head, instead of the usual four) } }
// GET /bbdc/prs answers the pull requests as the fake holds them.
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';

import { FakeHost, runAsChild } from './kit.mjs';

export function defaultState() {
  return {
    base: '/bb',
    version: '8.19.1',
    token: null,
    login: 'ann',
    displayName: 'Ann Admin',
    service: false,
    prs: { 'PROJ/app#7': pr7() },
  };
}

export function pr7(extra = {}) {
  return {
    title: 'Faster widgets',
    author: 'bob',
    head: 'c0ffee000000000000000000000000000000dc07',
    base: 'ba5e0000000000000000000000000000000000dc',
    version: 3,
    updated: Date.UTC(2026, 2, 1, 10, 0, 0),
    reviewers: [{ name: 'ann', status: 'UNAPPROVED' }],
    files: 3,
    comments: 2,
    state: 'OPEN',
    ...extra,
  };
}

const json = (res, status, value, headers = {}) => {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text), ...headers });
  res.end(text);
};

const user = (name) => ({ name, slug: name, displayName: name === 'ann' ? 'Ann Admin' : 'Bob Builder', type: 'NORMAL', id: name.length });
const repo = (project, slug, id = 1) => ({ id, slug, project: { key: project } });

function prObject(key, pr) {
  const [path, number] = key.split('#');
  const [project, slug] = path.split('/');
  return {
    id: Number(number),
    version: pr.version,
    title: pr.title,
    description: `Body of ${key}`,
    state: pr.state,
    draft: false,
    createdDate: Date.UTC(2026, 1, 1, 9, 0, 0),
    updatedDate: pr.updated,
    author: { user: user(pr.author), role: 'AUTHOR', status: 'UNAPPROVED' },
    fromRef: { displayId: 'fast-widgets', latestCommit: pr.head, repository: repo(project, slug) },
    toRef: { displayId: 'main', latestCommit: pr.base, repository: repo(project, slug) },
    reviewers: pr.reviewers.map((r) => ({ user: user(r.name), role: 'REVIEWER', status: r.status,
      ...(r.lastReviewedCommit ? { lastReviewedCommit: r.lastReviewedCommit } : {}) })),
    participants: [],
    properties: { commentCount: pr.comments },
    links: { self: [{ href: `https://bbdc.test/bb/projects/${project}/repos/${slug}/pull-requests/${number}` }] },
  };
}

function changes(pr) {
  const kinds = ['MODIFY', 'ADD', 'DELETE', 'MOVE'];
  return Array.from({ length: pr.files }, (_, i) => ({
    type: kinds[i % kinds.length],
    path: { toString: `src/file${i}.ts` },
    ...(kinds[i % kinds.length] === 'MOVE' ? { srcPath: { toString: `src/old${i}.ts` } } : {}),
  }));
}

function activities(pr) {
  const list = [];
  for (let i = 0; i < pr.comments; i += 1) {
    const id = 10 + i;
    list.push({
      id: 500 + i,
      action: 'COMMENTED',
      commentAction: 'ADDED',
      comment: {
        id,
        version: 0,
        text: `Comment ${id}`,
        author: user(i % 2 ? 'ann' : 'bob'),
        createdDate: Date.UTC(2026, 1, 2 + i, 12, 0, 0),
        updatedDate: Date.UTC(2026, 1, 2 + i, 12, 0, 0),
        comments: i === 1 ? [{ id: 30, version: 0, text: 'A reply', author: user('bob'), createdDate: Date.UTC(2026, 1, 5), updatedDate: Date.UTC(2026, 1, 6), comments: [] }] : [],
      },
      ...(i % 2 ? { commentAnchor: { path: 'src/file0.ts', line: 4, lineType: 'ADDED', fileType: 'TO' } } : {}),
    });
  }
  list.push({ id: 900, action: 'APPROVED', user: user('bob') });
  // The comments written to the pull request, newest first as the server lists activities.
  for (const c of Object.values(pr.written ?? {}).reverse()) {
    const { anchor, parent, ...comment } = c;
    if (parent) continue;
    list.unshift({ id: 2000 + c.id, action: 'COMMENTED', commentAction: 'ADDED', comment: { ...comment, updatedDate: c.createdDate, comments: [] },
      ...(anchor ? { commentAnchor: anchor } : {}) });
  }
  return list;
}

// A page of `all` from ?start= and ?limit=.
function page(res, url, all) {
  const start = Number(url.searchParams.get('start') ?? '0');
  const limit = Number(url.searchParams.get('limit') ?? '25');
  const values = all.slice(start, start + limit);
  const last = start + limit >= all.length;
  json(res, 200, { size: values.length, limit, start, isLastPage: last, values, ...(last ? {} : { nextPageStart: start + limit }) });
}

export function jsonDiff(path, lines = 3) {
  return {
    diffs: [{
      source: { toString: path },
      destination: { toString: path },
      hunks: [{
        sourceLine: 1, sourceSpan: lines + 1, destinationLine: 1, destinationSpan: lines + 1,
        segments: [
          { type: 'CONTEXT', lines: [{ line: 'first' }] },
          { type: 'REMOVED', lines: Array.from({ length: lines }, (_, i) => ({ line: `old ${i}` })) },
          { type: 'ADDED', lines: Array.from({ length: lines }, (_, i) => ({ line: `new ${i}` })) },
        ],
      }],
    }],
  };
}

export function bbdcHandler(host) {
  host.bbdc ??= defaultState();
  return async (req, res, { url, body }) => {
    const state = host.bbdc;
    if (!url.pathname.startsWith(state.base + '/')) return false;
    if (host.routes.some((r) => !r.after && (r.path === url.pathname || r.path === req.url || (r.prefix && req.url.startsWith(r.prefix)))
      && (!r.method || r.method === req.method) && (r.times === undefined || r.used < r.times))) return false;
    const p = url.pathname.slice(state.base.length);
    const authorized = !state.token || req.headers.authorization === `Bearer ${state.token}`;
    if (p === '/rest/api/latest/application-properties') {
      const headers = authorized && req.headers.authorization ? { 'x-ausername': state.login } : {};
      json(res, 200, { version: state.version, buildNumber: '8019001', displayName: 'Bitbucket' }, headers);
      return true;
    }
    if (!authorized) {
      json(res, 401, { errors: [{ message: 'Authentication failed. Please check your credentials and try again.' }] });
      return true;
    }
    if (p === '/plugins/servlet/applinks/whoami') {
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end(state.login);
      return true;
    }
    if (p === '/rest/api/latest/users') {
      const filter = (url.searchParams.get('filter') ?? '').toLowerCase();
      const all = [state.login, 'bob'].filter((n) => n.includes(filter))
        .map((n) => ({ ...user(n), ...(n === state.login ? { displayName: state.displayName, type: state.service ? 'SERVICE' : 'NORMAL' } : {}) }));
      page(res, url, all);
      return true;
    }
    if (p === '/rest/api/latest/dashboard/pull-requests') {
      const role = url.searchParams.get('role');
      const all = Object.entries(state.prs)
        .filter(([, pr]) => (role === 'AUTHOR' ? pr.author === state.login : pr.reviewers.some((r) => r.name === state.login)))
        .map(([k, pr]) => prObject(k, pr));
      page(res, url, all);
      return true;
    }
    let m = p.match(/^\/rest\/build-status\/latest\/commits\/([0-9a-f]+)$/);
    // A pull request whose head has `statuses` builds gets that many, one key each, paged as
    // the server pages them; every other head the four below.
    const many = m && Object.values(state.prs).find((pr) => pr.head === m[1] && typeof pr.statuses === 'number');
    if (many) {
      const values = Array.from({ length: many.statuses }, (_, i) => ({
        key: `job-${String(i).padStart(3, '0')}`, name: `Job ${i}`, state: i === 0 ? 'FAILED' : 'SUCCESSFUL', dateAdded: 1000 + i,
        url: `https://bbdc.test/bb/builds/${i}`,
      }));
      return page(res, url, values), true;
    }
    if (m) {
      const values = [
        { key: 'build', name: 'Build', state: 'FAILED', dateAdded: 100, url: 'https://ci.example/1' },
        { key: 'build', name: 'Build', state: 'SUCCESSFUL', dateAdded: 200, url: 'https://bbdc.test/bb/builds/2' },
        { key: 'build', name: 'Build', state: 'FAILED' },
        { key: 'deploy', name: '', description: 'Stage', state: 'INPROGRESS', dateAdded: 300 },
      ];
      return page(res, url, values), true;
    }
    m = p.match(/^\/rest\/api\/latest\/projects\/[^/]+\/repos\/[^/]+\/raw\/(.+)$/);
    if (req.method === 'GET' && m) {
      const file = decodeURIComponent(m[1]);
      if (file === 'missing.txt') return json(res, 404, { errors: [{ message: 'The path "missing.txt" does not exist' }] }), true;
      const bytes = file.endsWith('.png') ? Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 1, 2]) : file === 'big.txt'
        ? Buffer.alloc(2_097_153, 0x61) : Buffer.from(`text of ${file} at ${url.searchParams.get('at')}\n`);
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': bytes.length });
      res.end(bytes);
      return true;
    }
    m = p.match(/^\/rest\/api\/latest\/projects\/([^/]+)\/repos\/([^/]+)\/pull-requests$/);
    if (req.method === 'GET' && m) {
      const project = `${decodeURIComponent(m[1])}/${decodeURIComponent(m[2])}`;
      const want = url.searchParams.get('state') ?? 'OPEN';
      const text = (url.searchParams.get('filterText') ?? '').toLowerCase();
      const all = Object.entries(state.prs).filter(([k]) => k.startsWith(`${project}#`))
        .map(([k, pr]) => prObject(k, pr))
        .filter((o) => (want === 'ALL' || o.state === want) && (!text || o.title.toLowerCase().includes(text)));
      return page(res, url, all), true;
    }
    m = p.match(/^\/rest\/api\/latest\/projects\/([^/]+)\/repos\/([^/]+)\/pull-requests\/(\d+)(\/.*)?$/);
    if (!m) return false;
    const key = `${decodeURIComponent(m[1])}/${decodeURIComponent(m[2])}#${m[3]}`;
    const pr = state.prs[key];
    if (!pr) {
      json(res, 404, { errors: [{ message: `Pull request ${m[3]} does not exist.` }] });
      return true;
    }
    const sub = m[4] ?? '';
    if (req.method === 'GET' && sub === '') {
      const value = prObject(key, pr);
      const etag = `"${crypto.createHash('sha1').update(JSON.stringify(value)).digest('hex').slice(0, 16)}"`;
      if (req.headers['if-none-match'] === etag) {
        res.writeHead(304, { etag });
        res.end();
        return true;
      }
      json(res, 200, value, { etag });
      return true;
    }
    if (req.method === 'GET' && sub === '/merge-base') return json(res, 200, { id: pr.base.replace(/^ba5e/, 'ba5f') }), true;
    if (req.method === 'GET' && sub === '/changes') return page(res, url, changes(pr)), true;
    if (req.method === 'GET' && sub === '/commits') {
      const list = [
        { id: pr.head, message: 'Second\n\n body ', authorTimestamp: 1500, author: { name: 'ann', slug: 'ann', displayName: 'Ann Admin' } },
        { id: 'f1257000', message: ' First ', authorTimestamp: 0, author: { name: 'Robot', emailAddress: 'r@example.com' } },
      ];
      return page(res, url, list), true;
    }
    if (req.method === 'GET' && sub === '/activities') return page(res, url, activities(pr)), true;
    if (req.method === 'GET' && sub === '/auto-merge') return json(res, 200, { autoMergeEnabled: false }), true;
    m = sub.match(/^\/diff\/(.+)$/);
    if (req.method === 'GET' && m) return json(res, 200, jsonDiff(decodeURIComponent(m[1]))), true;
    m = sub.match(/^\/(decline|reopen)$/);
    if (req.method === 'POST' && m) {
      const version = Number(url.searchParams.get('version'));
      if (version !== pr.version) {
        json(res, 409, { errors: [{ message: 'You are attempting to modify a pull request based on out-of-date information.', currentVersion: pr.version }] });
        return true;
      }
      pr.state = m[1] === 'decline' ? 'DECLINED' : 'OPEN';
      pr.version += 1;
      json(res, 200, prObject(key, pr));
      return true;
    }
    // Reviewers added (POST …/participants) and removed (DELETE …/participants/{name}).
    if (req.method === 'POST' && sub === '/participants') {
      const ask = JSON.parse(body.toString() || '{}');
      const name = ask.user?.name;
      if (!name) return json(res, 400, { errors: [{ message: 'A user is required' }] }), true;
      if (!pr.reviewers.some((r) => r.name === name)) pr.reviewers.push({ name, status: 'UNAPPROVED' });
      pr.version += 1;
      return json(res, 200, { user: user(name), role: 'REVIEWER', status: 'UNAPPROVED' }), true;
    }
    m = sub.match(/^\/participants\/([^/]+)$/);
    if (req.method === 'DELETE' && m) {
      const name = decodeURIComponent(m[1]);
      pr.reviewers = pr.reviewers.filter((r) => r.name !== name);
      pr.version += 1;
      res.writeHead(204);
      res.end();
      return true;
    }
    if (req.method === 'PUT' && m) {
      const name = decodeURIComponent(m[1]);
      const status = JSON.parse(body.toString() || '{}').status;
      let r = pr.reviewers.find((x) => x.name === name);
      if (!r) pr.reviewers.push((r = { name, status }));
      r.status = status;
      r.lastReviewedCommit = status === 'APPROVED' ? (pr.approveOn ?? pr.head) : r.lastReviewedCommit;
      pr.version += 1;
      if (pr.dropApprove && status === 'APPROVED') {
        // The status stays as it was: the write is lost on its way.
        r.status = 'UNAPPROVED';
        delete r.lastReviewedCommit;
        req.socket.destroy();
        return true;
      }
      json(res, 200, { user: user(name), role: 'REVIEWER', status, ...(r.lastReviewedCommit ? { lastReviewedCommit: r.lastReviewedCommit } : {}) });
      return true;
    }
    pr.written ??= {};
    if (req.method === 'POST' && sub === '/comments') {
      const value = JSON.parse(body.toString() || '{}');
      pr.posted = (pr.posted ?? 0) + 1;
      const comment = { id: 700 + pr.posted, version: 0, text: value.text ?? '', author: user(state.login), createdDate: Date.now(),
        ...(value.anchor ? { anchor: value.anchor } : {}), ...(value.parent ? { parent: value.parent } : {}) };
      pr.written[comment.id] = comment;
      json(res, 201, comment);
      return true;
    }
    m = sub.match(/^\/comments\/(\d+)$/);
    if (m) {
      const c = pr.written[m[1]];
      if (!c) return json(res, 404, { errors: [{ message: 'Comment does not exist.' }] }), true;
      if (req.method === 'GET') return json(res, 200, c), true;
      const version = req.method === 'PUT' ? JSON.parse(body.toString() || '{}').version : Number(url.searchParams.get('version'));
      if (version !== c.version) return json(res, 409, { errors: [{ message: 'The comment was changed by someone else.' }] }), true;
      if (req.method === 'DELETE') {
        delete pr.written[m[1]];
        res.writeHead(204);
        res.end();
        return true;
      }
      c.text = JSON.parse(body.toString() || '{}').text;
      c.version += 1;
      return json(res, 200, c), true;
    }
    return false;
  };
}

export function bbdcControl(req, body, host) {
  if (req.url === '/bbdc' && req.method === 'POST') {
    host.bbdc = { ...defaultState(), ...JSON.parse(body.toString() || '{}') };
    return {};
  }
  if (req.url === '/bbdc/prs') return host.bbdc.prs;
  if (req.url === '/bbdc/prs' || (req.url === '/bbdc/patch' && req.method === 'POST')) {
    const patch = JSON.parse(body.toString() || '{}');
    for (const [k, v] of Object.entries(patch)) Object.assign(host.bbdc.prs[k], v);
    return {};
  }
  return undefined;
}

export async function startBbdc(options = {}) {
  const host = new FakeHost({ ...options, control: bbdcControl });
  host.handle = bbdcHandler(host);
  return host.start();
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const holder = {};
  await runAsChild({
    control: (req, body, host) => bbdcControl(req, body, host),
    handle: (req, res, ctx) => (holder.handle ??= bbdcHandler(ctx.host))(req, res, ctx),
  });
}

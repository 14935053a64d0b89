// The Azure DevOps fake: REST of one organization as dev.azure.com answers it, reached over TLS
// by connect-to. Basic authorization with an empty user and the token, the signed-in identity
// from connectionData, and pull requests that keep what a review sends: conversations
// ("threads") with their comments, replies, edits, deletions, status changes, and the
// reviewers' votes. Scripted routes of the kit answer first where a test gives them (a fault
// on one route, say), and faults after storing ("after": "drop") reach these routes too.
//
// State (POST /azure on the control port replaces it; each pull request is completed with pr()):
//   org       the organization's name (the first path segment)
//   token     the accepted token (any when unset)
//   me        { id, name, account } of the signed-in identity
//   prs       { "project/repo#N": pr(...) }
// GET /azure/prs on the control port answers the pull requests as the fake holds them.
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';

import { FakeHost, runAsChild } from './kit.mjs';

const SHA = (n) => crypto.createHash('sha1').update(String(n)).digest('hex');
const LEE = { id: 'bbbb-0000-0000-0000-000000000002', uniqueName: 'lee@fabrikam.test', displayName: 'Lee' };

export function defaultState() {
  return {
    org: 'fabrikam',
    token: null,
    me: { id: 'aaaa-0000-0000-0000-000000000001', name: 'Dana', account: 'dana@fabrikam.test' },
    prs: { 'proj/repo#5': pr() },
  };
}

// One pull request. `threads`: conversations the host already holds (made up by number when a
// count is given, all by Lee and newer than any look-back); `reviewers`: [{ id, uniqueName,
// displayName, vote }]; `autoComplete`: auto-complete set by someone; `createdBy`: the identity
// that opened it (Lee when unset); `status`: "active", "abandoned" or "completed".
export function pr(extra = {}) {
  return {
    title: 'Add the parser',
    description: 'Parses things.',
    status: 'active',
    head: SHA('head5'),
    base: SHA('base5'),
    reviewers: [{ ...LEE, vote: 0, isRequired: true }],
    threads: [],
    autoComplete: false,
    ...extra,
  };
}

const json = (res, status, value, headers = {}) => {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json; charset=utf-8', 'content-length': Buffer.byteLength(text), ...headers });
  res.end(text);
};

function identity(state) {
  return { id: state.me.id, uniqueName: state.me.account, displayName: state.me.name };
}

function threadsOf(p) {
  if (typeof p.threads === 'number') {
    const at = '2099-01-01T00:00:00.000Z';
    p.threads = Array.from({ length: p.threads }, (_, i) => ({
      id: 1 + i, status: 'active', publishedDate: at, lastUpdatedDate: at, isDeleted: false,
      comments: [{ id: 1, parentCommentId: 0, author: LEE, content: `Note ${i}`, commentType: 'text', publishedDate: at, lastContentUpdatedDate: at }],
    }));
  }
  return p.threads;
}

function pullJson(state, project, repo, number, p) {
  const [name] = repo.split('/');
  return {
    pullRequestId: number, title: p.title, description: p.description, status: p.status,
    creationDate: '2026-03-01T10:00:00Z', createdBy: p.createdBy ?? LEE, mergeStatus: 'succeeded',
    repository: { name, project: { name: project } },
    sourceRefName: 'refs/heads/feature/parser', targetRefName: 'refs/heads/main',
    lastMergeSourceCommit: { commitId: p.head }, lastMergeTargetCommit: { commitId: p.base },
    reviewers: p.reviewers, autoCompleteSetBy: p.autoComplete ? LEE : null,
  };
}

const newComment = (state, id, ask, now) => ({
  id, parentCommentId: ask.parentCommentId ?? 0, author: identity(state), content: ask.content ?? '',
  commentType: 'text', publishedDate: now, lastUpdatedDate: now, lastContentUpdatedDate: now, isDeleted: false,
});

export function azureHandler(host) {
  host.azure ??= defaultState();
  return async (req, res, { url, body }) => {
    const state = host.azure;
    const path = url.pathname;
    // Scripted routes go first: a test can answer one path another way.
    if (host.routes.some((r) => !r.after && (r.path !== undefined ? r.path === path || r.path === req.url : r.prefix !== undefined && req.url.startsWith(r.prefix))
      && (!r.method || r.method === req.method) && (r.times === undefined || r.used < r.times))) return false;
    const org = path.match(/^\/([^/]+)\/(.*)$/);
    if (!org || decodeURIComponent(org[1]).toLowerCase() !== state.org.toLowerCase()) return false;
    if (state.token && req.headers.authorization !== `Basic ${Buffer.from(`:${state.token}`).toString('base64')}`) {
      // A refused token gets the sign-in page, as the service answers it.
      res.writeHead(203, { 'content-type': 'text/html' });
      res.end('<html><body>Sign in</body></html>');
      return true;
    }
    const rest = org[2];
    if (rest === '_apis/connectionData') {
      return json(res, 200, { authenticatedUser: { id: state.me.id, providerDisplayName: state.me.name,
        properties: { Account: { $value: state.me.account } } } }), true;
    }
    if (rest === '_apis/projects') return json(res, 200, { count: 0, value: [] }), true;
    // A repository's pull requests, newest first, a page at a time by $top and $skip, as
    // Azure DevOps lists them: a status word ("all" for every one) and the creator's id.
    const listed = rest.match(/^([^/]+)\/_apis\/git\/repositories\/([^/]+)\/pullrequests$/i);
    if (listed && req.method === 'GET') {
      const [project, repo] = [decodeURIComponent(listed[1]), decodeURIComponent(listed[2])];
      const status = url.searchParams.get('searchCriteria.status') ?? 'active';
      const creator = url.searchParams.get('searchCriteria.creatorId');
      const top = Number(url.searchParams.get('$top') ?? '101');
      const skip = Number(url.searchParams.get('$skip') ?? '0');
      const rows = Object.entries(state.prs).filter(([k]) => k.startsWith(`${project}/${repo}#`))
        .map(([k, p]) => [Number(k.split('#')[1]), p])
        .filter(([, p]) => status === 'all' || p.status === status)
        .filter(([, p]) => !creator || (p.createdBy ?? LEE).id.toLowerCase() === creator.toLowerCase())
        .sort(([a], [b]) => b - a)
        .map(([n, p]) => pullJson(state, project, repo, n, p));
      const value = rows.slice(skip, skip + top);
      return json(res, 200, { count: value.length, value }), true;
    }
    const m = rest.match(/^([^/]+)\/_apis\/git\/repositories\/([^/]+)\/pullrequests\/(\d+)(\/.*)?$/i);
    if (!m) return false;
    const [project, repo, number] = [decodeURIComponent(m[1]), decodeURIComponent(m[2]), Number(m[3])];
    const p = state.prs[`${project}/${repo}#${number}`];
    if (!p) return json(res, 404, { message: 'TF401180: The requested pull request was not found.', typeKey: 'GitPullRequestNotFoundException' }), true;
    const tail = m[4] ?? '';
    const ask = () => JSON.parse(body.toString() || '{}');
    const now = new Date().toISOString();
    if (tail === '' && req.method === 'GET') return json(res, 200, pullJson(state, project, repo, number, p)), true;
    if (tail === '/iterations' && req.method === 'GET') {
      return json(res, 200, { count: 2, value: [
        { id: 1, sourceRefCommit: { commitId: p.base }, createdDate: '2026-03-01T10:00:00Z' },
        { id: 2, sourceRefCommit: { commitId: p.head }, commonRefCommit: { commitId: p.base }, createdDate: '2026-03-02T09:00:00Z' },
      ] }), true;
    }
    const threads = threadsOf(p);
    if (tail === '/threads' && req.method === 'GET') return json(res, 200, { count: threads.length, value: threads }), true;
    if (tail === '/threads' && req.method === 'POST') {
      const a = ask();
      const id = 1 + threads.reduce((n, t) => Math.max(n, t.id), 0);
      const comments = (a.comments ?? []).map((c, i) => newComment(state, 1 + i, c, now));
      const thread = { id, status: a.status === 1 ? 'active' : a.status ?? 'active', threadContext: a.threadContext ?? null,
        publishedDate: now, lastUpdatedDate: now, isDeleted: false, comments };
      threads.push(thread);
      return json(res, 200, thread), true;
    }
    const one = tail.match(/^\/threads\/(\d+)(\/comments(?:\/(\d+))?)?$/);
    if (one) {
      const thread = threads.find((t) => t.id === Number(one[1]));
      if (!thread) return json(res, 404, { message: 'The requested thread was not found.' }), true;
      if (!one[2]) {
        if (req.method === 'GET') return json(res, 200, thread), true;
        if (req.method === 'PATCH') {
          const a = ask();
          if (a.status) thread.status = a.status;
          thread.lastUpdatedDate = now;
          return json(res, 200, thread), true;
        }
        return false;
      }
      if (!one[3] && req.method === 'POST') {
        const made = newComment(state, 1 + thread.comments.reduce((n, c) => Math.max(n, c.id), 0), ask(), now);
        thread.comments.push(made);
        thread.lastUpdatedDate = now;
        return json(res, 200, made), true;
      }
      const comment = one[3] && thread.comments.find((c) => c.id === Number(one[3]) && !c.isDeleted);
      if (!comment) return json(res, 404, { message: 'The requested comment was not found.' }), true;
      if (req.method === 'GET') return json(res, 200, comment), true;
      if (req.method === 'PATCH') {
        Object.assign(comment, { content: ask().content ?? comment.content, lastContentUpdatedDate: now, lastUpdatedDate: now });
        thread.lastUpdatedDate = now;
        return json(res, 200, comment), true;
      }
      if (req.method === 'DELETE') {
        comment.isDeleted = true;
        thread.lastUpdatedDate = now;
        res.writeHead(200, { 'content-length': '0' });
        res.end();
        return true;
      }
      return false;
    }
    const vote = tail.match(/^\/reviewers\/([^/]+)$/);
    if (vote && req.method === 'PUT') {
      const id = decodeURIComponent(vote[1]);
      const a = ask();
      let r = p.reviewers.find((x) => x.id.toLowerCase() === id.toLowerCase());
      if (!r) p.reviewers.push(r = { ...identity(state), id, isRequired: false });
      r.vote = a.vote;
      // Each vote the host was sent, so a test can count them.
      (p.votes ??= []).push({ id, vote: a.vote });
      return json(res, 200, r), true;
    }
    return false;
  };
}

// The host's own control requests: its state.
export function azureControl(req, body, host) {
  if (req.url === '/azure' && req.method === 'POST') {
    const given = JSON.parse(body.toString() || '{}');
    const prs = Object.fromEntries(Object.entries(given.prs ?? { 'proj/repo#5': {} }).map(([k, v]) => [k, pr(v)]));
    host.azure = { ...defaultState(), ...given, prs };
    return {};
  }
  if (req.url === '/azure/prs') return host.azure?.prs ?? {};
  return undefined;
}

// An Azure DevOps fake in this process (end-to-end tests and benchmarks); `tls` from the kit's maker.
export async function startAzure(options = {}) {
  const host = new FakeHost({ ...options, control: azureControl });
  host.handle = azureHandler(host);
  return host.start();
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const holder = {};
  await runAsChild({
    control: (req, body, host) => azureControl(req, body, host),
    handle: (req, res, ctx) => (holder.handle ??= azureHandler(ctx.host))(req, res, ctx),
  });
}

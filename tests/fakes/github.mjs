// The GitHub fake: REST under /api/v3 and GraphQL at POST /api/graphql, as a GitHub
// Enterprise server on 127.0.0.1 answers them. GraphQL is answered by operation (detail,
// changed files, conversations, viewed-file mutations) from pull requests it makes up from a
// few numbers, with GitHub's error shapes: typed errors beside data ("NOT_FOUND"), and the
// untyped validation error of an older server for a field it does not know. Scripted routes
// of the kit still answer everything else.
//
// State (`host.github`, or POST /github on the control port, which replaces it):
//   token     accepted bearer token (any when unset)
//   login     the signed-in user
//   candidates the logins GET …/assignees answers
//   reject    field names the server does not know ("autoMergeRequest", "totalCommentsCount")
//   writes    the replies, comment edits and deletions, thread resolutions and pending
//             reviews deleted that were received
//   rateLimited epoch seconds until which every API request is refused as over the hourly
//             limit (403, "x-ratelimit-remaining: 0" and the reset time), as GitHub does
//   prs       { "owner/name#N": { files, threads, comments, updatedAt, headSha, refuse, failBatch } }
//             refuse: paths whose viewed mark the server answers null for (with an error message)
//             failBatch: the index of the viewed batch answered with a server error
//             checkRuns, statuses: how many check runs and commit statuses its head has
//             rollup: the state the checks roll up to (else worked out from them);
//             detailRollup: a state the pull request's own read reports instead, for a read
//             older than the checks' (else the checks' rollup)
//             merged, closed, mergeState (mergeStateStatus), permission (viewerPermission),
//             rebase (rebase merges allowed), mergeFault: "drop-before" (the connection goes
//             before the merge), "drop-after" (after it), "unreadable" (merged, answered with
//             a body that is no JSON), "502" (a server error, not merged)
//             infoFailAfter: merge-information reads after this many fail
//             infoRollup: the checks' state the merge information reads ("SUCCESS" when unset)
//             requested, assignees: logins (once set, the detail shows these and no reviews)
//             refuseRemove: a DELETE of reviewers or assignees is answered 422 with this message
//             ignoreAdd: a POST of reviewers or assignees is answered as done but changes nothing
//             autoMerge: the auto-merge method ("SQUASH"…), null for none (unset: on, SQUASH)
//             autoMergeFault: "not-set" (the enable mutation answers without turning it on),
//             "502" (the enable mutation is answered 502 without turning it on), "stays-on" (the
//             disable mutation is answered as done but auto-merge stays on)
//             draft; writeFault: "drop-before" or "drop-after" for a PATCH of the pull request
//             reviewsPosted: its reviews ({ id, state, body, commit, threads, author (the signed-in user when left out) }); one of state
//             "PENDING" is the user's review in progress, which deletePullRequestReview removes
//             restFiles: the REST file list (GET …/pulls/N/files), else read from `diff`
//             author: the login that opened it; reviewRequested: logins asked to review it;
//             noIds: the comment and review mutations answer without the new node's id;
//             review: "approved", "changes_requested" or unset (the inbox's searches)
//             headRef: the head branch ("fast-widget" when unset); sameRepo: the head is a branch
//             of the repository itself, not of a fork
//             fileComments: comments on whole files posted through REST (POST …/pulls/N/comments
//             with "subject_type" "file"), listed as conversations without a line
// The inbox's five aliased searches (review-requested:@me, author:@me with review:…/draft:…)
// are answered from the same pull requests, newest update first.
// POST /github/pr {key, ...fields} on the control port changes one pull request (moves its
// head, merges it on the host).
// GET /github/viewed on the control port answers the server's viewed marks.
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';

import { FakeHost, runAsChild } from './kit.mjs';

export function defaultState() {
  return {
    token: null,
    login: 'octocat',
    reject: [],
    prs: { 'o/r#7': pr7() },
  };
}

// The pull request whose detail the golden file holds.
export function pr7(extra = {}) {
  return { files: 3, threads: 2, comments: 1, updatedAt: '2026-03-01T10:00:00Z', headSha: 'c0ffee0000000000000000000000000000000007', ...extra };
}

const json = (res, status, value, headers = {}) => {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text), ...headers });
  res.end(text);
};

const DEFAULT_DIFF = 'diff --git a/src/file0.ts b/src/file0.ts\n--- a/src/file0.ts\n+++ b/src/file0.ts\n@@ -1 +1 @@\n-old\n+new\n';

// A unified diff as the REST file list describes it: name, previous name, status and the
// patch from its first hunk (none for a binary file or a pure rename).
export function filesOfDiff(text) {
  const out = [];
  for (const block of text.split(/^(?=diff --git )/m).filter((b) => b.startsWith('diff --git '))) {
    const lines = block.replace(/\n$/, '').split('\n');
    const [, from, to] = lines[0].match(/^diff --git a\/(.*) b\/(.*)$/) ?? [];
    const hunk = lines.findIndex((l) => l.startsWith('@@'));
    const has = (prefix) => lines.some((l) => l.startsWith(prefix));
    const status = has('new file mode') || has('--- /dev/null') ? 'added' : has('deleted file mode') || has('+++ /dev/null') ? 'removed'
      : has('rename from') ? 'renamed' : 'modified';
    const patch = hunk >= 0 ? lines.slice(hunk).join('\n') : undefined;
    const additions = patch ? lines.slice(hunk).filter((l) => l.startsWith('+')).length : 0;
    const deletions = patch ? lines.slice(hunk).filter((l) => l.startsWith('-')).length : 0;
    out.push({ sha: crypto.createHash('sha1').update(block).digest('hex'), filename: to, status, additions, deletions, changes: additions + deletions,
      ...(status === 'renamed' ? { previous_filename: from } : {}), ...(patch !== undefined ? { patch } : {}) });
  }
  return out;
}

const cursor = (offset) => Buffer.from(`cursor:${offset}`).toString('base64');
const offsetOf = (after) => (after ? Number(Buffer.from(after, 'base64').toString().split(':')[1]) : 0);

function user(login) {
  return { login, avatarUrl: `https://avatars.example/${login}.png` };
}

function fileNodes(pr, viewed) {
  const kinds = ['MODIFIED', 'ADDED', 'DELETED', 'RENAMED', 'COPIED', 'CHANGED'];
  return Array.from({ length: pr.files }, (_, i) => {
    const path = pr.filePath ? pr.filePath(i) : `src/file${i}.ts`;
    return {
      path,
      additions: (i * 7) % 13,
      deletions: i % 4,
      changeType: kinds[i % kinds.length],
      viewerViewedState: viewed.has(path) ? 'VIEWED' : i === 1 ? 'DISMISSED' : 'UNVIEWED',
    };
  });
}

function comment(id, i, extra = {}) {
  return {
    id,
    author: user(i % 2 ? 'hubot' : 'octocat'),
    body: `Comment ${id}`,
    createdAt: `2026-02-0${1 + (i % 9)}T12:00:00Z`,
    lastEditedAt: i % 3 === 0 ? '2026-02-10T08:00:00Z' : null,
    url: `https://github.example/o/r/pull/7#${id}`,
    viewerCanUpdate: i % 2 === 0,
    viewerCanDelete: i % 2 === 0,
    ...extra,
  };
}

function threadNode(i) {
  return {
    id: `PRRT_${i}`,
    isResolved: i % 3 === 0,
    isOutdated: i % 5 === 4,
    path: `src/file${i % 7}.ts`,
    line: i % 4 === 1 ? null : i + 1,
    originalLine: i + 11,
    startLine: i % 4 === 2 ? i : null,
    originalStartLine: null,
    diffSide: i % 2 ? 'LEFT' : 'RIGHT',
    comments: { nodes: [comment(`PRRC_${i}_0`, i), comment(`PRRC_${i}_1`, i + 1, { state: i % 6 === 5 ? 'PENDING' : 'SUBMITTED' })] },
  };
}

function detailNode(key, pr, query) {
  const [project, number] = key.split('#');
  const node = {
    id: `PR_kwDO${number}`,
    number: Number(number),
    title: pr.title ?? 'Make the widget faster',
    url: `https://github.example/${project}/pull/${number}`,
    isDraft: pr.draft ?? false,
    state: pr.merged ? 'MERGED' : pr.closed ? 'CLOSED' : 'OPEN',
    updatedAt: pr.updatedAt,
    createdAt: '2026-02-01T09:00:00Z',
    reviewDecision: 'REVIEW_REQUIRED',
    headRefName: pr.headRef ?? 'fast-widget',
    baseRefName: 'main',
    headRefOid: pr.headSha,
    author: user(pr.author ?? 'hubot'),
    repository: { nameWithOwner: project },
    comments: { totalCount: pr.comments },
    commits: { nodes: [{ commit: { statusCheckRollup: detailRollup(pr) } }] },
    body: pr.body ?? 'It was slow.\r\nNow it is not.',
    baseRefOid: pr.baseSha ?? 'ba5e000000000000000000000000000000000007',
    locked: false,
    mergeable: pr.mergeable ?? 'MERGEABLE',
    mergeStateStatus: 'CLEAN',
    isCrossRepository: pr.sameRepo ? false : true,
    viewerDidAuthor: false,
    viewerCanUpdate: true,
    headRepository: { nameWithOwner: pr.sameRepo ? project : 'forker/r' },
    reviewRequests: { nodes: pr.requested ? pr.requested.map((l) => ({ requestedReviewer: user(l) }))
      : [{ requestedReviewer: user('monalisa') }, { requestedReviewer: { slug: 'core' } }, { requestedReviewer: user('octocat') }] },
    latestReviews: { nodes: pr.requested ? [] : [{ author: user('octocat'), state: 'APPROVED' }, { author: null, state: 'COMMENTED' }] },
    assignees: { nodes: (pr.assignees ?? ['hubot']).map(user) },
    labels: { nodes: [{ name: 'perf', color: 'ff0000' }, { name: 'no-color', color: null }] },
  };
  if (query.includes('totalCommentsCount')) node.totalCommentsCount = pr.comments + 2 * pr.threads;
  if (query.includes('autoMergeRequest')) {
    node.autoMergeRequest = pr.autoMerge === undefined
      ? { enabledAt: '2026-02-02T10:00:00Z', enabledBy: user('octocat'), mergeMethod: 'SQUASH' }
      : pr.autoMerge && { enabledAt: '2026-03-02T10:00:00Z', enabledBy: user('octocat'), mergeMethod: pr.autoMerge };
    node.mergeQueueEntry = null;
  }
  return node;
}

// The one-repository search of the pull-request list: the state's pull requests of the
// repository named by "repo:", newest number first, 25 a page, with an issue and a pull
// request of another repository mixed in as the real search would.
function answerSearch(host, query, v) {
  const q = String(v.q ?? '');
  host.searches = [...(host.searches ?? []), q];
  const repo = (q.match(/repo:(\S+)/) ?? [])[1] ?? '';
  const keys = Object.keys(host.github.prs).filter((k) => k.split('#')[0].toLowerCase() === repo.toLowerCase());
  const open = !q.includes('is:closed') && !q.includes('is:merged');
  const all = open ? keys.sort((a, b) => Number(b.split('#')[1]) - Number(a.split('#')[1])) : [];
  const from = offsetOf(v.after);
  const page = all.slice(from, from + (v.first ?? 25));
  const nodes = page.map((k) => {
    const node = detailNode(k, host.github.prs[k], query);
    const keep = ['number', 'title', 'url', 'isDraft', 'state', 'updatedAt', 'createdAt', 'reviewDecision', 'headRefName',
      'baseRefName', 'headRefOid', 'totalCommentsCount', 'author', 'repository', 'comments', 'commits'];
    return { __typename: 'PullRequest', ...Object.fromEntries(keep.filter((f) => f in node).map((f) => [f, node[f]])) };
  });
  if (from === 0 && nodes.length) {
    nodes.splice(1, 0, { __typename: 'Issue' }, { __typename: 'PullRequest', number: 1, title: 'Elsewhere',
      repository: { nameWithOwner: `${repo}-other` } });
  }
  const next = from + page.length;
  return { data: { search: { pageInfo: { hasNextPage: next < all.length, endCursor: page.length ? cursor(next) : null }, nodes } } };
}

// The fields a query's "fragment PR on PullRequest { … }" selects at its top level: GraphQL
// answers exactly these (a sub-selection is answered whole here).
function fragmentFields(query) {
  const at = query.indexOf('fragment PR on PullRequest {');
  if (at < 0) return null;
  const fields = [];
  let depth = 0;
  let parens = 0;
  for (let i = query.indexOf('{', at); i < query.length; i++) {
    const c = query[i];
    if (c === '(') parens++;
    else if (c === ')') parens--;
    else if (c === '{') depth++;
    else if (c === '}') {
      if (--depth === 0) break;
    } else if (depth === 1 && parens === 0 && /[A-Za-z_]/.test(c) && !/\w/.test(query[i - 1])) {
      const name = query.slice(i).match(/^\w+/)[0];
      fields.push(name);
      i += name.length - 1;
    }
  }
  return fields;
}

// The inbox: each alias's search text decides which of the state's open pull requests match;
// each node carries the fields the query's fragment names, as GraphQL answers.
function answerInbox(host, query, v) {
  const fields = fragmentFields(query);
  const state = host.github;
  const aliases = [...query.matchAll(/^ {2}(\w+): search\(query: \$(q\d+)/gm)].map((m) => [m[1], m[2]]);
  const data = {};
  for (const [alias, name] of aliases) {
    const q = String(v[name] ?? '');
    const repos = [...q.matchAll(/ repo:(\S+)/g)].map((m) => m[1].toLowerCase());
    const keys = Object.keys(state.prs).filter((k) => {
      const pr = state.prs[k];
      if (pr.merged || pr.closed) return false;
      if (repos.length && !repos.includes(k.split('#')[0].toLowerCase())) return false;
      const mine = (pr.author ?? 'hubot') === state.login;
      if (q.includes('review-requested:@me')) return (pr.reviewRequested ?? []).includes(state.login);
      if (!mine) return false;
      if (q.includes('draft:true')) return !!pr.draft;
      if (q.includes('review:changes_requested')) return pr.review === 'changes_requested';
      if (q.includes('review:approved')) return pr.review === 'approved';
      if (q.includes('review:required')) return !pr.draft && !pr.review;
      return false;
    }).sort((a, b) => ((state.prs[a].updatedAt ?? '') < (state.prs[b].updatedAt ?? '') ? 1 : -1));
    const nodes = keys.slice(0, 50).map((k) => {
      const node = detailNode(k, state.prs[k], query);
      node.author = user(state.prs[k].author ?? 'hubot');
      return fields ? Object.fromEntries(fields.filter((f) => f in node).map((f) => [f, node[f]])) : node;
    });
    data[alias] = { issueCount: keys.length, nodes };
  }
  return { data };
}

// The projects' status: the default branch, the open count and, per aliased head branch
// ($h0…), the open pull requests whose head is that branch.
function answerStatus(host, query, v) {
  const state = host.github;
  host.statusQueries = (host.statusQueries ?? 0) + 1;
  const project = `${v.owner}/${v.name}`;
  const keys = Object.keys(state.prs).filter((k) => k.split('#')[0] === project);
  const repository = { defaultBranchRef: { name: 'main' }, open: { totalCount: keys.filter((k) => !state.prs[k].merged && !state.prs[k].closed).length } };
  for (const [, i] of query.matchAll(/ b(\d+): pullRequests\(headRefName: \$h\d+/g)) {
    const branch = v[`h${i}`];
    repository[`b${i}`] = { nodes: keys.filter((k) => (state.prs[k].headRef ?? 'fast-widget') === branch)
      .map((k) => ({ ...detailNode(k, state.prs[k], query), headRepositoryOwner: { login: state.prs[k].sameRepo ? v.owner : 'forker' } })) };
  }
  return { data: { repository } };
}

// An older server's answer to a field it does not know: no data, one untyped error.
function unknownField(name) {
  return { errors: [{ path: ['query'], extensions: { code: 'undefinedField', typeName: 'PullRequest', fieldName: name },
    locations: [{ line: 1, column: 1 }], message: `Field '${name}' doesn't exist on type 'PullRequest'` }] };
}

function notFound(number) {
  return { data: { repository: { pullRequest: null } },
    errors: [{ type: 'NOT_FOUND', path: ['repository', 'pullRequest'], locations: [{ line: 3, column: 5 }],
      message: `Could not resolve to a PullRequest with the number of ${number}.` }] };
}

// REST's shapes of the same pull request the GraphQL detail describes, with the members the
// fake has state for: a user is {login, avatar_url}, a repository {full_name}, and every value
// comes from the pull request's own fields (the detail's defaults where it has none).
function restUser(u) {
  return u && u.login ? { login: u.login, avatar_url: u.avatarUrl } : null;
}

function restPull(key, pr, origin) {
  const d = detailNode(key, pr, 'autoMergeRequest');
  const [project] = key.split('#');
  const headRepo = d.headRepository?.nameWithOwner ?? project;
  const files = pr.restFiles ?? filesOfDiff(pr.diff ?? DEFAULT_DIFF);
  const sum = (field) => files.reduce((n, f) => n + (f[field] ?? 0), 0);
  const done = pr.merged || pr.closed;
  const requests = d.reviewRequests.nodes.map((r) => r.requestedReviewer);
  const auto = d.autoMergeRequest;
  return {
    url: `${origin}/api/v3/repos/${project}/pulls/${d.number}`,
    html_url: d.url,
    node_id: d.id,
    number: d.number,
    state: done ? 'closed' : 'open',
    locked: d.locked,
    title: d.title,
    user: restUser(d.author),
    body: d.body,
    labels: d.labels.nodes.map((l) => ({ name: l.name, color: l.color })),
    created_at: d.createdAt,
    updated_at: d.updatedAt,
    closed_at: done ? d.updatedAt : null,
    merged_at: pr.merged ? d.updatedAt : null,
    merge_commit_sha: pr.mergeSha ?? null,
    assignees: d.assignees.nodes.map(restUser),
    requested_reviewers: requests.filter((r) => r.login).map(restUser),
    requested_teams: requests.filter((r) => r.slug).map((r) => ({ slug: r.slug })),
    head: { label: `${headRepo.split('/')[0]}:${d.headRefName}`, ref: d.headRefName, sha: d.headRefOid, repo: { full_name: headRepo } },
    base: { label: `${project.split('/')[0]}:${d.baseRefName}`, ref: d.baseRefName, sha: d.baseRefOid, repo: { full_name: project } },
    draft: d.isDraft,
    merged: !!pr.merged,
    mergeable: d.mergeable === 'MERGEABLE' ? true : d.mergeable === 'CONFLICTING' ? false : null,
    mergeable_state: String(pr.mergeState ?? d.mergeStateStatus).toLowerCase(),
    auto_merge: auto ? { enabled_by: restUser(auto.enabledBy), merge_method: auto.mergeMethod.toLowerCase() } : null,
    comments: pr.comments,
    review_comments: 2 * pr.threads + (pr.fileComments ?? []).length,
    commits: (pr.commitList ?? [1, 2]).length,
    additions: sum('additions'),
    deletions: sum('deletions'),
    changed_files: files.length,
  };
}

function restReviews(key, pr) {
  const d = detailNode(key, pr, '');
  return d.latestReviews.nodes.map((r, i) => ({ id: 80 + i, node_id: `PRR_latest_${i}`, user: restUser(r.author), body: '',
    state: r.state, submitted_at: d.updatedAt, commit_id: d.headRefOid }));
}

// The head's checks of one kind (`CheckRun` or `StatusContext`) as the GraphQL detail lists them.
function rollupOf(pr, origin, kind) {
  return pr ? checksNode(pr, '', origin).commits.nodes[0].commit.statusCheckRollup?.contexts.nodes.filter((c) => c.__typename === kind) ?? [] : [];
}

function restCheckRuns(pr, origin) {
  const runs = rollupOf(pr, origin, 'CheckRun');
  return {
    total_count: runs.length,
    check_runs: runs.map((r) => ({ id: r.databaseId, head_sha: pr.headSha, name: r.name, status: r.status.toLowerCase(),
      conclusion: r.conclusion && r.conclusion.toLowerCase(), started_at: r.startedAt, completed_at: r.completedAt,
      details_url: r.detailsUrl, app: { name: r.checkSuite.app.name } })),
  };
}

function restStatus(pr, ref, origin) {
  const all = rollupOf(pr, origin, 'StatusContext');
  const states = all.map((s) => s.state.toLowerCase());
  const combined = states.some((s) => s === 'failure' || s === 'error') ? 'failure' : states.every((s) => s === 'success') && states.length ? 'success' : 'pending';
  return {
    state: combined,
    sha: pr?.headSha ?? ref,
    total_count: all.length,
    statuses: all.map((s) => ({ context: s.context, state: s.state.toLowerCase(), target_url: s.targetUrl, created_at: s.createdAt })),
  };
}

export function githubHandler(host) {
  host.github ??= defaultState();
  host.viewed ??= new Map(); // "owner/name#N" → Set of paths
  host.viewedBatches ??= new Map();
  return async (req, res, { url, body }) => {
    const state = host.github;
    if (!url.pathname.startsWith('/api/')) return false;
    // The server's description, which GitHub Enterprise answers without a sign-in: what the
    // account form asks first to learn that the address is a GitHub server.
    if (req.method === 'GET' && url.pathname === '/api/v3/meta') {
      json(res, 200, { installed_version: '3.14.2', verifiable_password_authentication: false });
      return true;
    }
    if (state.token && req.headers.authorization !== `Bearer ${state.token}`) {
      json(res, 401, { message: 'Bad credentials', documentation_url: 'https://docs.github.com/rest' });
      return true;
    }
    if (state.rateLimited && Date.now() < state.rateLimited * 1000) {
      json(res, 403, { message: 'API rate limit exceeded for user ID 1.', documentation_url: 'https://docs.github.com/rest/rate-limit' },
        { 'x-ratelimit-limit': '5000', 'x-ratelimit-remaining': '0', 'x-ratelimit-used': '5000', 'x-ratelimit-reset': String(state.rateLimited) });
      return true;
    }
    if (req.method === 'GET' && url.pathname === '/api/v3/user') {
      json(res, 200, { login: state.login, id: 1, avatar_url: `https://avatars.example/${state.login}.png`, name: 'The Octocat' },
        { 'x-oauth-scopes': 'repo, read:org' });
      return true;
    }
    // A file at a commit, raw: "missing.txt" is at no commit.
    const contents = url.pathname.match(/^\/api\/v3\/repos\/[^/]+\/[^/]+\/contents\/(.+)$/);
    if (req.method === 'GET' && contents) {
      const file = decodeURIComponent(contents[1]);
      if (file === 'missing.txt') return json(res, 404, { message: 'Not Found' }), true;
      // Files at the text limit and one byte past it.
      const sized = { 'at-limit.txt': 2_097_152, 'past-limit.txt': 2_097_153 }[file];
      const text = state.contents?.[file] ?? (sized ? 'a'.repeat(sized) : `text of ${file} at ${url.searchParams.get('ref')}\n`);
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': Buffer.byteLength(text) });
      res.end(text);
      return true;
    }
    // A commit's check runs and its combined status, as REST answers them for the head of a
    // pull request (a commit that is no head has none).
    const checksOf = url.pathname.match(/^\/api\/v3\/repos\/([^/]+)\/([^/]+)\/commits\/([^/]+)\/(check-runs|status)$/);
    if (req.method === 'GET' && checksOf) {
      const project = `${decodeURIComponent(checksOf[1])}/${decodeURIComponent(checksOf[2])}`;
      const ref = decodeURIComponent(checksOf[3]);
      const pr = Object.entries(state.prs).find(([k, p]) => k.split('#')[0] === project && (p.headSha === ref || (p.headRef ?? 'fast-widget') === ref))?.[1];
      const origin = `http://${req.headers.host}`;
      return json(res, 200, checksOf[4] === 'status' ? restStatus(pr, ref, origin) : restCheckRuns(pr, origin)), true;
    }
    // The latest review of each reviewer, as REST lists a pull request's reviews.
    const reviewsOf = url.pathname.match(/^\/api\/v3\/repos\/([^/]+)\/([^/]+)\/pulls\/(\d+)\/reviews$/);
    if (req.method === 'GET' && reviewsOf) {
      const key = `${decodeURIComponent(reviewsOf[1])}/${decodeURIComponent(reviewsOf[2])}#${reviewsOf[3]}`;
      const pr = state.prs[key];
      if (!pr) return json(res, 404, { message: 'Not Found' }), true;
      return json(res, 200, restReviews(key, pr)), true;
    }
    // The changed files with their patches, as REST lists them 100 a page ("restFiles", or
    // read from the pull request's diff text).
    const restFiles = url.pathname.match(/^\/api\/v3\/repos\/([^/]+)\/([^/]+)\/pulls\/(\d+)\/files$/);
    if (req.method === 'GET' && restFiles) {
      const pr = state.prs[`${decodeURIComponent(restFiles[1])}/${decodeURIComponent(restFiles[2])}#${restFiles[3]}`];
      if (!pr) return json(res, 404, { message: 'Not Found' }), true;
      const all = pr.restFiles ?? filesOfDiff(pr.diff ?? DEFAULT_DIFF);
      const page = Number(url.searchParams.get('page') ?? 1);
      const per = Number(url.searchParams.get('per_page') ?? 30);
      const items = all.slice((page - 1) * per, page * per);
      const headers = page * per < all.length
        ? { link: `<http://${req.headers.host}${url.pathname}?per_page=${per}&page=${page + 1}>; rel="next"` } : {};
      return json(res, 200, items, headers), true;
    }
    const rest = url.pathname.match(/^\/api\/v3\/repos\/([^/]+)\/([^/]+)\/pulls\/(\d+)$/);
    if (req.method === 'GET' && rest) {
      const key = `${decodeURIComponent(rest[1])}/${decodeURIComponent(rest[2])}#${rest[3]}`;
      const pr = state.prs[key];
      if (!pr) {
        json(res, 404, { message: 'Not Found' });
        return true;
      }
      // The patch of the whole pull request, as the diff media type asks for it.
      if ((req.headers.accept ?? '').includes('diff')) {
        const text = pr.diff ?? DEFAULT_DIFF;
        res.writeHead(200, { 'content-type': 'text/plain', 'content-length': Buffer.byteLength(text) });
        res.end(text);
        return true;
      }
      const value = restPull(key, pr, `http://${req.headers.host}`);
      const etag = `W/"${crypto.createHash('sha1').update(JSON.stringify(value)).digest('hex')}"`;
      if (req.headers['if-none-match'] === etag) {
        res.writeHead(304, { etag });
        res.end();
        return true;
      }
      json(res, 200, value, { etag });
      return true;
    }
    if (req.method === 'POST' && url.pathname === '/api/graphql') {
      let request;
      try {
        request = JSON.parse(body.toString());
      } catch {
        json(res, 400, { message: 'Problems parsing JSON' });
        return true;
      }
      const answer = answerGraphql(host, request.query ?? '', request.variables ?? {}, `http://${req.headers.host}`);
      // A fault may ask for a server error in place of an answer.
      if (answer?.status502) json(res, 502, { message: 'Server Error' });
      else json(res, 200, answer);
      return true;
    }
    // A comment on a whole file, kept so that the conversations list it.
    const fileComment = url.pathname.match(/^\/api\/v3\/repos\/([^/]+)\/([^/]+)\/pulls\/(\d+)\/comments$/);
    if (req.method === 'POST' && fileComment) {
      const pr = state.prs[`${decodeURIComponent(fileComment[1])}/${decodeURIComponent(fileComment[2])}#${fileComment[3]}`];
      if (!pr) return json(res, 404, { message: 'Not Found' }), true;
      const ask = JSON.parse(body.toString() || '{}');
      if (ask.subject_type !== 'file' || !ask.path || !ask.body) return json(res, 422, { message: 'Validation Failed' }), true;
      const n = (pr.fileComments ??= []).length;
      const id = 9000 + n;
      pr.fileComments.push({ id, node_id: `PRRC_file${n}`, path: ask.path, body: ask.body, createdAt: new Date().toISOString() });
      return json(res, 201, { id, node_id: `PRRC_file${n}`, path: ask.path, body: ask.body, subject_type: 'file' }), true;
    }
    const merge = url.pathname.match(/^\/api\/v3\/repos\/([^/]+)\/([^/]+)\/pulls\/(\d+)\/merge$/);
    // A scripted route for the merge answers first: tests script the host's refusals.
    const scripted = host.routes.some((r) => (r.times === undefined || r.used < r.times) && r.method === 'PUT'
      && r.prefix !== undefined && req.url.startsWith(r.prefix));
    // Reviewers and assignees: POST adds, DELETE removes; refuseRemove answers a DELETE 422.
    const people = url.pathname.match(/^\/api\/v3\/repos\/([^/]+)\/([^/]+)\/(pulls|issues)\/(\d+)\/(requested_reviewers|assignees)$/);
    if (people && (req.method === 'POST' || req.method === 'DELETE')) {
      const pr = state.prs[`${decodeURIComponent(people[1])}/${decodeURIComponent(people[2])}#${people[4]}`];
      if (!pr) return json(res, 404, { message: 'Not Found' }), true;
      const ask = JSON.parse(body.toString() || '{}');
      const reviewers = people[5] === 'requested_reviewers';
      const field = reviewers ? 'requested' : 'assignees';
      pr[field] ??= reviewers ? ['monalisa'] : ['hubot'];
      const logins = (reviewers ? ask.reviewers : ask.assignees) ?? [];
      if (req.method === 'DELETE' && pr.refuseRemove) return json(res, 422, { message: pr.refuseRemove }), true;
      if (req.method === 'POST' && !pr.ignoreAdd) for (const l of logins) if (!pr[field].some((x) => x.toLowerCase() === l.toLowerCase())) pr[field].push(l.toLowerCase());
      if (req.method === 'DELETE') pr[field] = pr[field].filter((x) => !logins.some((l) => l.toLowerCase() === x.toLowerCase()));
      return json(res, reviewers && req.method === 'POST' ? 201 : 200, { number: Number(people[4]) }), true;
    }
    const commitsOf = url.pathname.match(/^\/api\/v3\/repos\/([^/]+)\/([^/]+)\/pulls\/(\d+)\/commits$/);
    if (commitsOf && req.method === 'GET') {
      // A pull request may name its own commits ({sha, message}), for instance real ones of the served repository.
      const own = state.prs[`${decodeURIComponent(commitsOf[1])}/${decodeURIComponent(commitsOf[2])}#${commitsOf[3]}`]?.commitList;
      if (own) {
        return json(res, 200, own.map((c, i) => ({ sha: c.sha,
          commit: { message: c.message, author: { name: 'Hu Bot', date: `2026-03-01T09:0${i}:00Z` } },
          author: { login: 'hubot', avatar_url: 'https://avatars.example/hubot.png' } }))), true;
      }
      return json(res, 200, [1, 2].map((i) => ({ sha: `${'c'.repeat(39)}${i}`,
        commit: { message: i === 1 ? 'Step 1\r\n\r\nBecause 1.\r\n' : `Step ${i}\n\nBecause ${i}.\n`, author: { name: 'Hu Bot', date: `2026-03-01T09:0${i}:00Z` } },
        author: i === 1 ? { login: 'hubot', avatar_url: 'https://avatars.example/hubot.png' } : null }))), true;
    }
    const patch = url.pathname.match(/^\/api\/v3\/repos\/([^/]+)\/([^/]+)\/commits\/([0-9a-fA-F]+)$/);
    if (patch && req.method === 'GET') {
      const text = `diff --git a/x.txt b/x.txt\n--- a/x.txt\n+++ b/x.txt\n@@ -1 +1 @@\n-old\n+new ${patch[3]}\n`;
      // A commit's files, or the patch text as the diff media type asks for it.
      if (!(req.headers.accept ?? '').includes('diff')) {
        const files = state.commitFiles?.[patch[3]] ?? filesOfDiff(text);
        return json(res, 200, { sha: patch[3], files }), true;
      }
      res.writeHead(200, { 'content-type': 'text/plain', 'content-length': Buffer.byteLength(text) });
      res.end(text);
      return true;
    }
    const assignable = url.pathname.match(/^\/api\/v3\/repos\/([^/]+)\/([^/]+)\/assignees$/);
    if (assignable && req.method === 'GET') {
      return json(res, 200, (state.candidates ?? ['octocat', 'hubot', 'monalisa', 'Alice', 'malia', 'bob', 'ALICE'])
        .map((l) => ({ login: l, avatar_url: `https://avatars.example/${l}.png` }))), true;
    }
    // State changes by REST: {"state": "closed" | "open"}.
    if (req.method === 'PATCH' && rest) {
      const pr = state.prs[`${decodeURIComponent(rest[1])}/${decodeURIComponent(rest[2])}#${rest[3]}`];
      if (!pr) return json(res, 404, { message: 'Not Found' }), true;
      const ask = JSON.parse(body.toString() || '{}');
      if (pr.writeFault === 'drop-before') return req.socket.destroy(), true;
      if (ask.state === 'closed' || ask.state === 'open') pr.closed = ask.state === 'closed';
      if (typeof ask.title === 'string') pr.title = ask.title;
      if (typeof ask.body === 'string') pr.body = ask.body;
      if (pr.writeFault === 'drop-after') return req.socket.destroy(), true;
      return json(res, 200, { number: Number(rest[3]), state: pr.closed ? 'closed' : 'open', title: pr.title, body: pr.body }), true;
    }
    if (req.method === 'PUT' && merge && !scripted) {
      answerMerge(state.prs[`${decodeURIComponent(merge[1])}/${decodeURIComponent(merge[2])}#${merge[3]}`], req, res, body);
      return true;
    }
    return false;
  };
}

// The merge: refused when the head moved or nothing is left to merge; faults per pull request.
function answerMerge(pr, req, res, body) {
  if (!pr) return json(res, 404, { message: 'Not Found' });
  let ask = {};
  try {
    ask = JSON.parse(body.toString() || '{}');
  } catch {
    return json(res, 400, { message: 'Problems parsing JSON' });
  }
  if (pr.mergeFault === 'drop-before') return req.socket.destroy();
  if (pr.mergeFault === '502') return json(res, 502, { message: 'Server Error' });
  if (pr.merged || pr.closed) return json(res, 405, { message: 'Pull Request is not mergeable' });
  if (ask.sha !== pr.headSha) return json(res, 409, { message: 'Head branch was modified. Review and try the merge again.' });
  pr.merged = true;
  pr.mergeSha = `3e7e${pr.headSha.slice(4)}`;
  if (pr.mergeFault === 'drop-after') return req.socket.destroy();
  if (pr.mergeFault === 'unreadable') {
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end('<html>merged</html>');
  }
  return json(res, 200, { sha: pr.mergeSha, merged: true, message: 'Pull Request successfully merged' });
}

const conclusions = ['SUCCESS', 'FAILURE', 'SKIPPED', 'CANCELLED', 'NEUTRAL', 'TIMED_OUT', 'ACTION_REQUIRED'];
const statusStates = ['SUCCESS', 'PENDING', 'ERROR', 'FAILURE'];

// The state GitHub rolls a head's checks up to: failed when any failed, else pending while
// any runs, else passed.
function rollupOfContexts(all) {
  const failed = new Set(['FAILURE', 'ERROR', 'TIMED_OUT', 'STARTUP_FAILURE', 'ACTION_REQUIRED', 'CANCELLED']);
  if (all.some((c) => failed.has(c.__typename === 'CheckRun' ? c.conclusion : c.state))) return 'FAILURE';
  if (all.some((c) => (c.__typename === 'CheckRun' ? c.status !== 'COMPLETED' : c.state === 'PENDING' || c.state === 'EXPECTED'))) return 'PENDING';
  return 'SUCCESS';
}

// The rollup a read of the pull request carries: that of its head's checks, as the checks'
// own read answers it, unless the test makes the two reads disagree (`detailRollup`).
function detailRollup(pr) {
  if (pr.detailRollup) return { state: pr.detailRollup };
  const node = checksNode(pr, '', '').commits.nodes[0].commit.statusCheckRollup;
  return node ? { state: node.state } : null;
}

// The head's check runs and statuses, the first 100 of them, with links on the host and off it.
function checksNode(pr, query, origin) {
  const required = query.includes('isRequired');
  const runs = Array.from({ length: pr.checkRuns ?? 3 }, (_, i) => ({
    __typename: 'CheckRun',
    databaseId: 1000 + i,
    name: `build ${String.fromCharCode(65 + (i % 26))}${i}`,
    status: i % 8 === 7 ? 'IN_PROGRESS' : 'COMPLETED',
    conclusion: i % 8 === 7 ? null : conclusions[i % conclusions.length],
    startedAt: '2026-03-01T10:00:00Z',
    completedAt: i % 8 === 7 ? null : `2026-03-01T10:0${1 + (i % 9)}:30Z`,
    detailsUrl: i % 3 === 2 ? `https://ci.example/run/${i}` : `${origin}/o/r/actions/runs/${1000 + i}`,
    ...(required ? { isRequired: i % 2 === 0 } : {}),
    checkSuite: { app: { name: 'GitHub Actions' }, ...(query.includes('workflowRun') ? { workflowRun: i % 4 === 3 ? null : { workflow: { name: 'CI' } } } : {}) },
  }));
  const statuses = Array.from({ length: pr.statuses ?? 2 }, (_, i) => ({
    __typename: 'StatusContext',
    id: `SC_${i}`,
    context: `ci/status-${i}`,
    state: statusStates[i % statusStates.length],
    targetUrl: i % 2 ? null : `${origin}/o/r/status/${i}`,
    createdAt: '2026-03-01T09:59:00Z',
    ...(required ? { isRequired: false } : {}),
  }));
  const all = [...runs, ...statuses];
  const rollup = all.length ? { state: pr.rollup ?? rollupOfContexts(all), contexts: { pageInfo: { hasNextPage: all.length > 100 }, nodes: all.slice(0, 100) } } : null;
  return { headRefOid: pr.headSha, commits: { nodes: [{ commit: { oid: pr.headSha, statusCheckRollup: rollup } }] } };
}

// Three commits in a row, a review request, an approval, a force push and a commit after it.
function timelineNodes(pr) {
  // The last commit's author has no account on the host: only the name in the commit.
  const commit = (i, at) => ({ __typename: 'PullRequestCommit', id: `PRC_${i}`,
    commit: { oid: `${'c'.repeat(39)}${i}`, messageHeadline: `Step ${i}`, committedDate: at,
      author: i === 4 ? { name: 'Hu Bot', user: null } : { name: 'Hu Bot', user: { login: 'hubot', avatarUrl: null } } } });
  if (pr.timeline === 'empty') return [];
  return [
    commit(1, '2026-03-01T09:00:00Z'), commit(2, '2026-03-01T09:05:00Z'),
    // The signed-in user's review not yet submitted: no event, and the run of commits goes on.
    { __typename: 'PullRequestReview', id: 'PRR_0', author: user('hubot'), state: 'PENDING', submittedAt: null, createdAt: '2026-03-01T09:06:00Z' },
    commit(3, '2026-03-01T09:10:00Z'),
    { __typename: 'ReviewRequestedEvent', id: 'RRE_1', actor: user('hubot'), createdAt: '2026-03-01T09:11:00Z', requestedReviewer: { login: 'octocat' } },
    { __typename: 'ReviewRequestedEvent', id: 'RRE_2', actor: user('hubot'), createdAt: '2026-03-01T09:11:00Z', requestedReviewer: { slug: 'core' } },
    { __typename: 'PullRequestReview', id: 'PRR_1', author: user('octocat'), state: 'APPROVED', submittedAt: '2026-03-01T10:00:00Z', createdAt: '2026-03-01T09:59:00Z' },
    { __typename: 'HeadRefForcePushedEvent', id: 'HRFP_1', actor: null, createdAt: '2026-03-01T11:00:00Z', beforeCommit: { oid: 'b'.repeat(40) }, afterCommit: { oid: 'a'.repeat(40) } },
    commit(4, '2026-03-01T11:01:00Z'),
    ...(pr.stateEvents ?? []),
  ];
}

function mergeInfoNode(key, pr) {
  const [, number] = key.split('#');
  return {
    viewerPermission: pr.permission ?? 'WRITE',
    mergeCommitAllowed: true,
    squashMergeAllowed: true,
    rebaseMergeAllowed: pr.rebase ?? false,
    viewerDefaultMergeMethod: 'SQUASH',
    pullRequest: {
      state: pr.merged ? 'MERGED' : pr.closed ? 'CLOSED' : 'OPEN',
      isDraft: false,
      mergeable: 'MERGEABLE',
      mergeStateStatus: pr.mergeState ?? 'CLEAN',
      reviewDecision: 'APPROVED',
      headRefOid: pr.headSha,
      headRefName: 'fast-widget',
      baseRefName: 'main',
      viewerCanEnableAutoMerge: true,
      isMergeQueueEnabled: false,
      commits: { nodes: [{ commit: { statusCheckRollup: { state: pr.infoRollup ?? 'SUCCESS' } } }] },
      mergeHead: `Merge pull request #${number} from forker/fast-widget`,
      mergeBody: pr.title ?? 'Make the widget faster',
      squashHead: `${pr.title ?? 'Make the widget faster'} (#${number})`,
      squashBody: null,
    },
  };
}

function answerGraphql(host, query, v, origin) {
  const state = host.github;
  // The first field, in the text's order, that this server does not know.
  const unknown = state.reject.map((f) => [query.indexOf(f), f]).filter(([at]) => at >= 0).sort((a, b) => a[0] - b[0])[0];
  if (unknown) return unknownField(unknown[1]);
  if (query.includes('search(type: ISSUE')) return answerSearch(host, query, v);
  if (query.includes('search(query: $q0, type: ISSUE, first: 50)')) return answerInbox(host, query, v);
  if (query.includes('open: pullRequests(states: OPEN) { totalCount }')) return answerStatus(host, query, v);
  if (query.includes('enablePullRequestAutoMerge') || query.includes('disablePullRequestAutoMerge')) {
    const number = String(v.input?.pullRequestId ?? '').replace(/^PR_kwDO/, '');
    const key = Object.keys(state.prs).find((k) => k.endsWith(`#${number}`));
    const pr = state.prs[key];
    if (!pr) return { data: null, errors: [{ type: 'NOT_FOUND', message: 'Could not resolve to a node' }] };
    if (query.includes('disable')) {
      if (pr.autoMergeFault !== 'stays-on') pr.autoMerge = null;
      return { data: { disablePullRequestAutoMerge: { pullRequest: { autoMergeRequest: null } } } };
    }
    if (v.input.expectedHeadOid !== pr.headSha) return { data: null, errors: [{ message: 'Expected head sha did not match current head ref' }] };
    if (pr.autoMergeFault === '502') return { status502: true };
    if (pr.autoMergeFault === 'not-set') return { data: { enablePullRequestAutoMerge: { pullRequest: { state: 'OPEN', autoMergeRequest: null } } } };
    pr.autoMerge = v.input.mergeMethod;
    return { data: { enablePullRequestAutoMerge: { pullRequest: { state: 'OPEN', autoMergeRequest: { enabledAt: '2026-03-02T10:00:00Z', mergeMethod: pr.autoMerge } } } } };
  }
  if (query.includes('markPullRequestReadyForReview') || query.includes('convertPullRequestToDraft')) {
    const number = String(v.input?.pullRequestId ?? '').replace(/^PR_kwDO/, '');
    const key = Object.keys(state.prs).find((k) => k.endsWith(`#${number}`));
    if (!key) return { data: null, errors: [{ type: 'NOT_FOUND', message: `Could not resolve to a node with the global id of '${v.input?.pullRequestId}'` }] };
    const pr = state.prs[key];
    pr.draft = query.includes('convertPullRequestToDraft');
    // The change shows in the timeline as GitHub lists it.
    pr.stateEvents = [...(pr.stateEvents ?? []), {
      __typename: pr.draft ? 'ConvertToDraftEvent' : 'ReadyForReviewEvent', id: `SE_${(pr.stateEvents?.length ?? 0) + 1}`,
      actor: user('octocat'), createdAt: '2026-03-02T12:00:00Z',
    }];
    return { data: { result: { pullRequest: { isDraft: pr.draft } } } };
  }
  // Review writes: comments and reviews are kept on the pull request, so a test can count them.
  const prOf = (id) => {
    const number = String(id ?? '').replace(/^PR_kwDO/, '');
    const k = Object.keys(state.prs).find((x) => x.endsWith(`#${number}`));
    return k ? state.prs[k] : null;
  };
  const now = () => new Date().toISOString();
  if (query.includes('addComment(')) {
    const pr = prOf(v.input?.subjectId);
    if (!pr) return { data: null, errors: [{ type: 'NOT_FOUND', message: 'Could not resolve to a node' }] };
    const id = `IC_posted_${(pr.posted ??= []).length}`;
    pr.posted.push({ ...comment(id, 0), id, author: user(state.login), body: v.input.body, createdAt: now(), lastEditedAt: null });
    return { data: { addComment: { commentEdge: pr.noIds ? null : { node: { id } } } } };
  }
  const reviewOf = (id) => {
    for (const p of Object.values(state.prs)) {
      const r = (p.reviewsPosted ?? []).find((x) => x.id === id);
      if (r) return [p, r];
    }
    return [null, null];
  };
  if (query.includes('addPullRequestReviewThread(')) {
    const [pr, review] = reviewOf(v.input?.pullRequestReviewId);
    if (!review || review.state !== 'PENDING') return { data: null, errors: [{ type: 'NOT_FOUND', message: 'Could not resolve to a node' }] };
    const id = `PRRT_pending_${(review.threads ??= []).length}`;
    review.threads.push({ id, path: v.input.path, line: v.input.line ?? null, side: v.input.side ?? null, body: v.input.body, subjectType: v.input.subjectType });
    return { data: { addPullRequestReviewThread: { thread: { id, comments: { nodes: pr.noIds ? [] : [{ id: `${id}_c0` }] } } } } };
  }
  if (query.includes('addPullRequestReview(') || query.includes('submitPullRequestReview(')) {
    const states = { APPROVE: 'APPROVED', REQUEST_CHANGES: 'CHANGES_REQUESTED', COMMENT: 'COMMENTED' };
    const field = query.includes('submitPullRequestReview(') ? 'submitPullRequestReview' : 'addPullRequestReview';
    // Submitting a pending review publishes that review.
    const [owner, pending] = reviewOf(v.input?.pullRequestReviewId);
    if (field === 'submitPullRequestReview' && pending?.state === 'PENDING') {
      Object.assign(pending, { state: states[v.input.event] ?? 'COMMENTED', body: v.input.body ?? '', submittedAt: now() });
      return { data: { [field]: { pullRequestReview: { id: pending.id, comments: { nodes: [{ id: `${pending.id}_c0` }] } } } } };
    }
    const pr = prOf(v.input?.pullRequestId) ?? owner;
    if (!pr) return { data: null, errors: [{ type: 'NOT_FOUND', message: 'Could not resolve to a node' }] };
    const id = `PRR_posted_${(pr.reviewsPosted ??= []).length}`;
    pr.reviewsPosted.push({ id, state: states[v.input.event] ?? 'PENDING', body: v.input.body ?? '', submittedAt: now(), commit: { oid: v.input.commitOID ?? pr.headSha } });
    if (pr.noIds) return { data: { [field]: { pullRequestReview: v.input.event ? { comments: { nodes: [] } } : {} } } };
    return { data: { [field]: { pullRequestReview: { id, comments: { nodes: [{ id: `${id}_c0` }] } } } } };
  }
  if (query.includes('updatePullRequestReview(')) {
    const [, review] = reviewOf(v.input?.pullRequestReviewId);
    if (!review) return { data: { updatePullRequestReview: null }, errors: [{ type: 'NOT_FOUND', path: ['updatePullRequestReview'], message: 'Could not resolve to a node' }] };
    review.body = v.input.body ?? review.body;
    (state.writes ??= []).push({ field: 'updatePullRequestReview', input: v.input, query });
    return { data: { updatePullRequestReview: { pullRequestReview: { id: review.id } } } };
  }
  // A pending review deleted with its comments, as GitHub's schema has it: the input takes
  // only `pullRequestReviewId` (and `clientMutationId`), the payload is the deleted review;
  // a review already submitted cannot be deleted.
  if (query.includes('deletePullRequestReview(')) {
    const input = v.input ?? {};
    const unknown = Object.keys(input).find((k) => k !== 'pullRequestReviewId' && k !== 'clientMutationId');
    if (unknown) return { errors: [{ message: `InputObject 'DeletePullRequestReviewInput' doesn't accept argument '${unknown}'` }] };
    if (typeof input.pullRequestReviewId !== 'string')
      return { errors: [{ message: "Variable $input of type DeletePullRequestReviewInput! was provided invalid value for pullRequestReviewId (Expected value to not be null)" }] };
    const [pr, review] = reviewOf(input.pullRequestReviewId);
    if (!review) return { data: { deletePullRequestReview: null }, errors: [{ type: 'NOT_FOUND', path: ['deletePullRequestReview'], message: `Could not resolve to a node with the global id of '${input.pullRequestReviewId}'` }] };
    if (review.state !== 'PENDING') return { data: { deletePullRequestReview: null }, errors: [{ type: 'UNPROCESSABLE', path: ['deletePullRequestReview'], message: 'Can not delete a non-pending pull request review' }] };
    pr.reviewsPosted = pr.reviewsPosted.filter((r) => r !== review);
    (state.writes ??= []).push({ field: 'deletePullRequestReview', input, query });
    return { data: { deletePullRequestReview: { clientMutationId: input.clientMutationId ?? null, pullRequestReview: { id: review.id, state: 'PENDING' } } } };
  }
  // Replies, edits, deletions and resolutions in the conversations: each is answered and kept
  // in `writes` ({field, input}), so a test can count what reached the host.
  const written = (field, value) => {
    (state.writes ??= []).push({ field, input: v.input, query });
    return { data: { [field]: value } };
  };
  if (query.includes('addPullRequestReviewThreadReply(')) {
    // Only review threads take replies; GitHub resolves the id as one and refuses any other node.
    const thread = String(v.input?.pullRequestReviewThreadId ?? '');
    if (!thread.startsWith('PRRT_'))
      return { data: { addPullRequestReviewThreadReply: null }, errors: [{ type: 'NOT_FOUND', path: ['addPullRequestReviewThreadReply'], message: `Could not resolve to PullRequestReviewThread node with the global id of '${thread}'.` }] };
    return written('addPullRequestReviewThreadReply', { comment: { id: `PRRC_reply_${(state.writes ?? []).length}` } });
  }
  for (const field of ['updateIssueComment', 'updatePullRequestReviewComment', 'deleteIssueComment', 'deletePullRequestReviewComment'])
    if (query.includes(`${field}(`)) return written(field, { clientMutationId: null });
  for (const field of ['resolveReviewThread', 'unresolveReviewThread'])
    if (query.includes(`${field}(`)) return written(field, { thread: { id: v.input?.threadId, isResolved: field === 'resolveReviewThread' } });
  const viewedOp = query.includes('markFileAsViewed') || query.includes('unmarkFileAsViewed');
  if (viewedOp) return answerViewed(host, query, v);
  const key = `${v.owner}/${v.name}#${v.number}`;
  const pr = state.prs[key];
  if (!pr) return notFound(v.number);
  if (query.includes('fragment PR on PullRequest')) return { data: { repository: { pullRequest: detailNode(key, pr, query) } } };
  if (query.includes('timelineItems')) return { data: { repository: { pullRequest: { timelineItems: { nodes: timelineNodes(pr) } } } } };
  if (query.includes('viewerPermission')) {
    pr.infoReads = (pr.infoReads ?? 0) + 1;
    if (pr.infoFailAfter !== undefined && pr.infoReads > pr.infoFailAfter) return { errors: [{ message: 'Something went wrong while executing your query.' }] };
    return { data: { repository: mergeInfoNode(key, pr) } };
  }
  if (query.includes('contexts(first: 100)')) return { data: { repository: { pullRequest: checksNode(pr, query, origin) } } };
  if (query.includes('files(first: 100')) {
    const all = fileNodes(pr, host.viewed.get(key) ?? new Set());
    const from = offsetOf(v.after);
    const nodes = all.slice(from, from + 100);
    const next = from + nodes.length;
    return { data: { repository: { pullRequest: { files: { pageInfo: { hasNextPage: next < all.length, endCursor: nodes.length ? cursor(next) : null }, nodes } } } } };
  }
  if (query.includes('reviews(states: PENDING')) {
    const first = Number(/reviews\(states: PENDING, first: (\d+)\)/.exec(query)?.[1] ?? 100);
    const nodes = (pr.reviewsPosted ?? []).filter((r) => r.state === 'PENDING').slice(0, first)
      .map((r) => ({ id: r.id, author: r.author ?? user(state.login), commit: r.commit, comments: { totalCount: (r.threads ?? []).length } }));
    return { data: { repository: { pullRequest: { reviews: { nodes } } } } };
  }
  if (query.includes('reviews(author: $login, last: 20)')) {
    // The signed-in user's latest reviews, as the range since the last review asks for them.
    const mine = (pr.reviewsPosted ?? []).filter((r) => (r.author?.login ?? state.login).toLowerCase() === String(v.login).toLowerCase());
    const nodes = mine.slice(-20).map((r) => ({ state: r.state, submittedAt: r.submittedAt ?? null, commit: r.commit ?? null }));
    return { data: { repository: { pullRequest: { reviews: { nodes } } } } };
  }
  if (query.includes('reviews(last: 20)')) {
    const nodes = (pr.reviewsPosted ?? []).slice(-20).map((r) => ({ author: user(state.login), ...r, threads: undefined }));
    return { data: { repository: { pullRequest: { reviews: { nodes } } } } };
  }
  if (query.includes('reviewThreads')) {
    const from = offsetOf(v.after);
    const count = Math.min(50, Math.max(0, pr.threads - from));
    const nodes = Array.from({ length: count }, (_, i) => threadNode(from + i));
    const next = from + count;
    // Conversations on whole files come after the numbered ones, on the last page.
    if (next >= pr.threads) {
      for (const c of pr.fileComments ?? []) {
        nodes.push({
          id: `PRRT_file_${c.id}`, isResolved: false, isOutdated: false, path: c.path, line: null, originalLine: null,
          startLine: null, originalStartLine: null, diffSide: 'RIGHT', subjectType: 'FILE',
          comments: { nodes: [{ ...comment(c.node_id, 0), author: user(state.login), body: c.body, createdAt: c.createdAt, lastEditedAt: null }] },
        });
      }
    }
    const pull = { reviewThreads: { pageInfo: { hasNextPage: next < pr.threads, endCursor: count ? cursor(next) : null }, nodes } };
    if (v.first) pull.comments = { nodes: [...Array.from({ length: pr.comments }, (_, i) => comment(`IC_${i}`, i)), ...(pr.posted ?? [])] };
    return { data: { repository: { pullRequest: pull } } };
  }
  return { errors: [{ message: 'this fake does not know that operation' }] };
}

function answerViewed(host, query, v) {
  const mark = !query.includes('unmarkFileAsViewed');
  const number = String(v.id ?? '').replace(/^PR_kwDO/, '');
  const key = Object.keys(host.github.prs).find((k) => k.endsWith(`#${number}`));
  if (!key) return { data: null, errors: [{ type: 'NOT_FOUND', message: `Could not resolve to a node with the global id of '${v.id}'` }] };
  const pr = host.github.prs[key];
  const batch = host.viewedBatches.get(key) ?? 0;
  host.viewedBatches.set(key, batch + 1);
  if (pr.failBatch === batch) return { data: null, errors: [{ message: 'Something went wrong while executing your query.' }] };
  // An answer with neither data nor errors.
  if (pr.emptyBatch === batch) return {};
  const marks = host.viewed.get(key) ?? new Set();
  host.viewed.set(key, marks);
  const data = {};
  const errors = [];
  const apply = (alias, path) => {
    if ((pr.refuse ?? []).includes(path)) {
      data[alias] = null;
      errors.push({ type: 'UNPROCESSABLE', path: [alias], message: `Path ${path} is not part of the pull request` });
      return;
    }
    if (mark) marks.add(path);
    else marks.delete(path);
    data[alias] = { clientMutationId: null };
  };
  if ('path' in v) apply(mark ? 'markFileAsViewed' : 'unmarkFileAsViewed', v.path);
  for (let i = 0; `p${i}` in v; i += 1) apply(`f${i}`, v[`p${i}`]);
  return errors.length ? { data, errors } : { data };
}

// The host's own control requests: its state and the marks it keeps.
export function githubControl(req, body, host) {
  if (req.url === '/github' && req.method === 'POST') {
    host.github = { ...defaultState(), ...JSON.parse(body.toString() || '{}') };
    host.viewed = new Map();
    host.viewedBatches = new Map();
    return {};
  }
  if (req.url === '/github/pr' && req.method === 'POST') {
    const { key, ...fields } = JSON.parse(body.toString() || '{}');
    Object.assign(host.github.prs[key], fields);
    return {};
  }
  if (req.url === '/github/state') return host.github;
  if (req.url === '/github/viewed') return Object.fromEntries([...host.viewed].map(([k, s]) => [k, [...s].sort()]));
  return undefined;
}

// A GitHub fake in this process (end-to-end tests and benchmarks).
export async function startGithub(options = {}) {
  const host = new FakeHost({ ...options, control: githubControl });
  host.handle = githubHandler(host);
  return host.start();
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const holder = {};
  await runAsChild({
    control: (req, body, host) => githubControl(req, body, host),
    handle: (req, res, ctx) => (holder.handle ??= githubHandler(ctx.host))(req, res, ctx),
  });
}

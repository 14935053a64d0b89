/**
 * The pulls client of the browser preview, where no shell answers commands: one connected
 * GitHub account with a handful of pull requests in its inbox, and answers shaped as the back
 * end's. What writes (comments, reviews, merging, labels…) changes the canned state as a host
 * would, so the screens show the result; what has no sensible canned answer gives that method's
 * "nothing". Loaded only outside the shell.
 */
import { noteAccounts } from "./knownAccounts";
import type { InboxSection, PrSummary, RepoLink } from "./model";

// The shapes are the client's own; the client, which loads this module, checks that what is made
// here is a whole client of its kind, so this module needs nothing of it.
type Since = { updatedAt: string; headSha: string };
type DraftEntry = { clientId: string; anchor: unknown; body: string; mode: string; inReplyTo?: string | null; headSha: string };
type PrFile = { path: string; status: string; additions: number; deletions: number; binary: boolean; viewed: string; blobSha: string; comments: number };
type PrDiff = { source: "local" | "api"; text: string; baseSha: string; mergeBase: string | null; headSha: string; truncated: boolean };
type PrBlob = { text: string | null; binary: boolean; size: number };
type SeenDoc = { v: number; seen: Record<string, { u: string; m: number }>; baselinedAt: Record<string, number> };
type Inbox = { sections: InboxSection[]; accounts: { accountId: string; error?: string }[]; fetchedAt: number };

const HOST = "github.com";
const LOGIN = "octo-dev";
const ACCOUNT_ID = "github-octo-dev";

const ACCOUNT = {
  id: ACCOUNT_ID, kind: "github", host: HOST, apiBase: "https://api.github.com", login: LOGIN, name: "Octo Dev",
  authMethod: "pat", scopes: ["repo", "read:org"], readOnly: false, health: "ok",
};

const CAPABILITIES = {
  lineComments: true, multiLineComments: true, suggestionStyle: "plain", pendingReview: true, requestChanges: true,
  resolveThreads: true, viewedServer: true, fileComments: true, localHeadRef: "pull", mergeMethods: ["merge", "squash", "rebase"],
  replyNeedsAnchor: false, multiLineNewSideOnly: false, repliesImmediate: false,
  verdicts: [{ event: "comment", label: "Comment" }, { event: "approve", label: "Approve" }, { event: "requestChanges", label: "Request changes" }],
  autoMerge: true, draftToggle: true, closePr: true, reopenPr: true, closeLabel: "Close", reopenLabel: "Reopen", editReviewers: true,
  editAssignees: true, reviewedHeadSource: "server", approveBlockedByAutoMerge: false, editText: true, editLabels: true,
  rerequestReview: true, createPr: true,
};

const LABELS = [
  { name: "performance", color: "d93f0b", description: "Makes something faster or lighter" },
  { name: "bug", color: "b60205", description: "Something does not work" },
  { name: "docs", color: "0075ca", description: "Documentation" },
  { name: "needs-tests", color: "fbca04", description: null },
];
const MILESTONES = [{ id: "3", title: "2.4" }, { id: "4", title: "2.5" }];
const PEOPLE = ["mira-k", "sam-o", "lee-park", "dana-w", "ravi-n"];

interface CannedFile {
  path: string;
  status: string;
  /** The change as the lines of one hunk: " " kept, "-" removed, "+" added. */
  lines: string[];
  oldStart?: number;
}

interface Canned {
  summary: PrSummary & Record<string, unknown>;
  body: string;
  files: CannedFile[];
  reviewers: { user: { login: string }; state: string }[];
  labels: string[];
  milestone: string | null;
  checks: { name: string; state: string; required: boolean; durationSec?: number }[];
  commits: { title: string; body: string }[];
  threads: Thread[];
  viewed: Record<string, boolean>;
  section: string;
}

interface Comment {
  id: string;
  author: { login: string };
  body: string;
  createdAt: string;
  editedAt?: string;
  pending: boolean;
  canEdit: boolean;
  canDelete: boolean;
}

interface Thread {
  id: string;
  path: string | null;
  side: "left" | "right" | null;
  line: number | null;
  startLine: number | null;
  outdated: boolean;
  resolved: boolean;
  comments: Comment[];
}

const hour = 3_600_000;
const stamp = (hoursAgo: number) => new Date(Date.now() - hoursAgo * hour).toISOString().replace(/\.\d+Z$/, "Z");
const sha = (seed: string) => {
  let h = 0x811c9dc5;
  let out = "";
  for (let round = 0; out.length < 40; round++) {
    for (const ch of `${seed}:${round}`) h = Math.imul(h ^ ch.charCodeAt(0), 0x01000193) >>> 0;
    out += h.toString(16).padStart(8, "0");
  }
  return out.slice(0, 40);
};

function comment(id: string, login: string, body: string, hoursAgo: number): Comment {
  return { id, author: { login }, body, createdAt: stamp(hoursAgo), pending: false, canEdit: login === LOGIN, canDelete: login === LOGIN };
}

function pr(project: string, number: number, title: string, author: string, section: string, hoursAgo: number, extra: Partial<Canned> & { draft?: boolean; headRef?: string } = {}): Canned {
  const key = `${HOST}/${project}#${number}`;
  const { draft = false, headRef = title.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "").slice(0, 32), ...rest } = extra;
  return {
    summary: {
      key, accountId: ACCOUNT_ID, host: HOST, project, number, title, url: `https://${HOST}/${project}/pull/${number}`,
      author: { login: author }, draft, state: "open", updatedAt: stamp(hoursAgo), createdAt: stamp(hoursAgo + 30),
      reviewDecision: section === "approved" ? "approved" : section === "returned" ? "changesRequested" : "reviewRequired",
      checks: "success", comments: 0, headRef, baseRef: "main", headSha: sha(key),
    },
    body: "", files: [{ path: "README.md", status: "modified", lines: [" # Atlas", "-A map viewer.", "+A fast map viewer."] }],
    reviewers: [], labels: [], milestone: null, checks: [{ name: "build", state: "success", required: true, durationSec: 184 }],
    commits: [{ title, body: "" }], threads: [], viewed: {}, section, ...rest,
  };
}

function cannedPulls(): Canned[] {
  const main = pr("kivo-labs/atlas", 42, "Speed up the tile cache", "mira-k", "needsReview", 2, {
    body: "Tiles were decoded again on every pan. This keeps the decoded tiles in a small LRU cache keyed by zoom and position.\n\n- evicts the least recently drawn tile first\n- the cache size follows the screen size\n\nCloses #37.",
    files: [
      { path: "src/tiles/cache.ts", status: "added", lines: [
        "+/** Decoded tiles, the least recently drawn evicted first. */",
        "+export class TileCache {",
        "+  private readonly tiles = new Map<string, ImageBitmap>();",
        "+  constructor(private readonly limit: number) {}",
        "+",
        "+  get(key: string): ImageBitmap | undefined {",
        "+    const tile = this.tiles.get(key);",
        "+    if (tile) {",
        "+      this.tiles.delete(key);",
        "+      this.tiles.set(key, tile);",
        "+    }",
        "+    return tile;",
        "+  }",
        "+",
        "+  put(key: string, tile: ImageBitmap): void {",
        "+    this.tiles.set(key, tile);",
        "+    while (this.tiles.size > this.limit) this.tiles.delete(this.tiles.keys().next().value!);",
        "+  }",
        "+}",
      ] },
      { path: "src/tiles/layer.ts", status: "modified", oldStart: 12, lines: [
        " import { decodeTile } from \"./decode\";",
        "+import { TileCache } from \"./cache\";",
        " ",
        " export class TileLayer {",
        "+  private readonly cache = new TileCache(256);",
        "+",
        "   async draw(z: number, x: number, y: number): Promise<void> {",
        "-    const tile = await decodeTile(await this.fetch(z, x, y));",
        "+    const key = `${z}/${x}/${y}`;",
        "+    let tile = this.cache.get(key);",
        "+    if (!tile) {",
        "+      tile = await decodeTile(await this.fetch(z, x, y));",
        "+      this.cache.put(key, tile);",
        "+    }",
        "     this.paint(tile, x, y);",
        "   }",
      ] },
      { path: "docs/performance.md", status: "modified", oldStart: 4, lines: [
        " ## Panning",
        " ",
        "-Every pan decodes the visible tiles again.",
        "+Decoded tiles are kept in a cache of 256 tiles, so panning back is free.",
      ] },
    ],
    reviewers: [{ user: { login: LOGIN }, state: "pending" }, { user: { login: "lee-park" }, state: "commented" }],
    labels: ["performance"], milestone: "3",
    checks: [
      { name: "build", state: "success", required: true, durationSec: 212 },
      { name: "unit tests", state: "success", required: true, durationSec: 95 },
      { name: "lint", state: "pending", required: false },
    ],
    commits: [
      { title: "Add a tile cache", body: "An LRU map of decoded tiles." },
      { title: "Use the cache when drawing", body: "" },
      { title: "Describe the cache in the performance notes", body: "" },
    ],
    threads: [
      { id: "t-1", path: "src/tiles/layer.ts", side: "right", line: 16, startLine: null, outdated: false, resolved: false, comments: [
        comment("c-1", "lee-park", "Should 256 follow the screen size, as the description says?", 5),
        comment("c-2", "mira-k", "Yes: the next commit reads it from the viewport. I'll push it today.", 4),
      ] },
      { id: "t-2", path: null, side: null, line: null, startLine: null, outdated: false, resolved: false, comments: [
        comment("c-3", "lee-park", "Panning feels much smoother here. Nice one!", 3),
      ] },
    ],
  });
  main.summary.checks = "pending";
  main.summary.comments = 3;
  return [
    main,
    pr("kivo-labs/atlas", 57, "Fix the date picker's week start", "sam-o", "needsReview", 6, {
      files: [{ path: "src/ui/datePicker.ts", status: "modified", oldStart: 30, lines: ["   const first = locale.weekInfo?.firstDay ?? 1;", "-  return (day + 7 - 1) % 7;", "+  return (day + 7 - first) % 7;"] }],
      reviewers: [{ user: { login: LOGIN }, state: "pending" }],
      labels: ["bug"],
    }),
    pr("kivo-labs/orbit", 38, "Add keyboard shortcuts to the map", LOGIN, "returned", 20, {
      reviewers: [{ user: { login: "dana-w" }, state: "changesRequested" }],
    }),
    pr("kivo-labs/atlas", 51, "Document the plugin API", LOGIN, "approved", 26, {
      reviewers: [{ user: { login: "mira-k" }, state: "approved" }], labels: ["docs"],
    }),
    pr("kivo-labs/orbit", 60, "Retry uploads after a dropped connection", LOGIN, "waiting", 9, {
      reviewers: [{ user: { login: "ravi-n" }, state: "pending" }],
    }),
    pr("kivo-labs/atlas", 63, "Experiment: vector tiles", LOGIN, "drafts", 50, { draft: true }),
  ];
}

const SECTIONS = ["needsReview", "returned", "approved", "waiting", "drafts"];

const counts = (lines: string[]) => ({
  additions: lines.filter((l) => l.startsWith("+")).length,
  deletions: lines.filter((l) => l.startsWith("-")).length,
});

function fileDiff(f: CannedFile): string {
  const start = f.oldStart ?? 1;
  const { additions, deletions } = counts(f.lines);
  const kept = f.lines.length - additions - deletions;
  const oldLen = kept + deletions;
  const newLen = kept + additions;
  const from = f.status === "added" ? "/dev/null" : `a/${f.path}`;
  const to = f.status === "removed" ? "/dev/null" : `b/${f.path}`;
  const head = [`diff --git a/${f.path} b/${f.path}`];
  if (f.status === "added") head.push("new file mode 100644");
  head.push(`--- ${from}`, `+++ ${to}`, `@@ -${oldLen ? start : 0},${oldLen} +${newLen ? start : 0},${newLen} @@`);
  return [...head, ...f.lines].join("\n") + "\n";
}

/** What the new side of a file reads, so a full file can be shown around the change. */
function newText(f: CannedFile): string {
  const before = Array.from({ length: (f.oldStart ?? 1) - 1 }, (_, i) => `// line ${i + 1}`);
  return [...before, ...f.lines.filter((l) => !l.startsWith("-")).map((l) => l.slice(1))].join("\n") + "\n";
}

const clone = <T>(v: unknown): Promise<T> => Promise.resolve(structuredClone(v) as T);
const fail = (text: string): Promise<never> => Promise.reject(new Error(text));

/** The preview's stand-in for the pulls client. Each call of this makes a fresh canned state. */
export function createMockPullsClient() {
  const pulls = cannedPulls();
  const outbox = new Map<string, (DraftEntry & { createdAt: number; updatedAt: number; state: string; attempts: number; uncertain: boolean })[]>();
  const pendingReview = new Map<string, number>();
  const seen: SeenDoc = { v: 1, seen: {}, baselinedAt: {} };
  let nextId = 100;

  const find = (key: string) => pulls.find((p) => p.summary.key === key);
  const known = (key: string) => {
    const p = find(key);
    return p ? Promise.resolve(p) : fail(`notfound:no pull request ${key}`);
  };
  const touch = (p: Canned) => (p.summary.updatedAt = new Date().toISOString().replace(/\.\d+Z$/, "Z"));

  const files = (p: Canned): PrFile[] =>
    p.files.map((f) => ({
      path: f.path, status: f.status, ...counts(f.lines), binary: false, viewed: p.viewed[f.path] ? "viewed" : "unviewed",
      blobSha: sha(`${p.summary.key}:${f.path}`),
      comments: p.threads.filter((t) => t.path === f.path).reduce((n, t) => n + t.comments.length, 0),
    }));

  const checks = (p: Canned) => ({
    headSha: p.summary.headSha,
    rollup: p.checks.some((c) => c.state === "failure") ? "failure" : p.checks.some((c) => c.state === "pending") ? "pending" : "success",
    checks: p.checks.map((c, i) => ({
      id: `run:${p.summary.number}${i}`, name: c.name, group: "CI", state: c.state, required: c.required,
      url: `https://${HOST}/${p.summary.project}/actions/runs/${p.summary.number}${i}`, startedAt: stamp(1),
      ...(c.durationSec !== undefined ? { completedAt: stamp(1 - c.durationSec / 3600), durationSec: c.durationSec } : {}),
    })),
    truncated: false,
  });

  const detail = (p: Canned) => {
    const s = p.summary;
    const mine = (s.author as { login: string }).login === LOGIN;
    return {
      ...s, body: p.body, baseSha: sha(`${s.key}:base`), headSha: s.headSha, reviewers: p.reviewers,
      assignees: mine ? [{ login: LOGIN }] : [],
      labels: p.labels.map((name) => ({ name, color: LABELS.find((l) => l.name === name)?.color ?? undefined })),
      mergeable: s.state === "open" ? (s.draft ? "draft" : "clean") : s.state,
      viewer: { canComment: true, canApprove: !mine, canMerge: true, isAuthor: mine, canUpdate: true },
      capabilities: CAPABILITIES, crossRepo: false, autoMerge: null, mergeQueued: false, mergeOngoing: false,
    };
  };

  const mergeInfo = (p: Canned) => {
    const s = p.summary;
    const state = s.state === "merged" ? "merged" : s.state === "closed" ? "closed" : s.draft ? "draft" : "ready";
    return {
      state, reasons: state === "draft" ? [{ code: "draft", message: "This pull request is still a draft" }] : [], warnings: [],
      methods: ["merge", "squash", "rebase"], defaultMethod: "squash", headSha: s.headSha, baseRef: s.baseRef, headRef: s.headRef,
      viewerCanMerge: true, defaults: { squash: { title: `${s.title} (#${s.number})`, message: "" }, merge: { title: `Merge pull request #${s.number}` } },
      mergeOngoing: false, canAutoMerge: false, autoMergeMethods: [],
    };
  };

  const inbox = (): Inbox => ({
    sections: SECTIONS.map((id): InboxSection => {
      const items = pulls.filter((p) => p.section === id && p.summary.state === "open").map((p) => p.summary)
        .sort((a, b) => String(b.updatedAt).localeCompare(String(a.updatedAt)));
      return { id, items, total: items.length, truncated: false };
    }),
    accounts: [{ accountId: ACCOUNT_ID }],
    fetchedAt: Date.now(),
  });

  const link = (root: string): RepoLink => ({
    root, repo: root, remote: "origin", host: HOST, kind: "github", accountId: ACCOUNT_ID, project: "kivo-labs/atlas",
  });

  const postComment = (p: Canned, anchor: unknown, body: string, mode: string, inReplyTo: string | null) => {
    const c = comment(`c-${nextId++}`, LOGIN, body, 0);
    c.pending = mode === "review";
    let thread = inReplyTo ? p.threads.find((t) => t.id === inReplyTo || t.comments.some((x) => x.id === inReplyTo)) : undefined;
    if (thread) thread.comments.push(c);
    else {
      const a = (anchor ?? null) as { path?: string; end?: { side: "left" | "right"; line: number }; start?: { line: number } } | null;
      thread = {
        id: `t-${nextId++}`, path: a?.path ?? null, side: a?.end?.side ?? null, line: a?.end?.line ?? null,
        startLine: a?.start?.line ?? null, outdated: false, resolved: false, comments: [c],
      };
      p.threads.push(thread);
    }
    if (c.pending) pendingReview.set(p.summary.key, (pendingReview.get(p.summary.key) ?? 0) + 1);
    p.summary.comments = Number(p.summary.comments ?? 0) + 1;
    touch(p);
    return { threadId: thread.id, commentId: c.id, pending: c.pending };
  };

  const dropOutbox = (key: string, clientId: string) => outbox.set(key, (outbox.get(key) ?? []).filter((e) => e.clientId !== clientId));

  const findComment = (p: Canned, threadId: string, commentId: string) => {
    const t = p.threads.find((x) => x.id === threadId);
    return { t, c: t?.comments.find((x) => x.id === commentId) };
  };

  function get<T = unknown>(key: string): Promise<T>;
  function get<T = unknown>(key: string, since: Since | null): Promise<T | null>;
  function get<T = unknown>(key: string, since: Since | null = null): Promise<T | null> {
    const p = find(key);
    if (!p) return fail(`notfound:no pull request ${key}`);
    if (since && since.updatedAt === p.summary.updatedAt && since.headSha === p.summary.headSha) return Promise.resolve(null);
    return clone<T>(detail(p));
  }

  const answerDetail = <T>(p: Canned, wrap?: (d: unknown) => unknown) => {
    touch(p);
    return clone<T>(wrap ? wrap(detail(p)) : detail(p));
  };

  return {
    accounts: <T>() => clone<T[]>([ACCOUNT]).then((list) => (noteAccounts(list), list)),
    addToken: <T>(a: { host: string }) => fail(`bad:the preview keeps its one account; ${a.host} cannot be added here`) as Promise<T>,
    useGhCli: <T>(_host: string) => fail("bad:the preview has no gh command line tool") as Promise<T>,
    deviceStart: <T>(_kind: string, _host: string, _org: string | null, _onEvent: unknown) => fail("bad:the preview cannot sign in") as Promise<T>,
    deviceCancel: (_flowId: string) => Promise.resolve<unknown>(null),
    oauthStart: <T>(_kind: string, _host: string, _clientId: string, _port: number | null) => fail("bad:the preview cannot sign in") as Promise<T>,
    oauthCancel: (_host: string) => Promise.resolve<unknown>(null),
    remove: (_accountId: string) => Promise.resolve<unknown>(null),
    check: <T>(_accountId: string) => clone<T>(ACCOUNT),
    probe: <T>(kind: string, baseUrl: string) => clone<T>({ kind, baseUrl, ok: true }),
    deviceHosts: () => clone<{ kind: string; host: string }[]>([{ kind: "github", host: HOST }]),
    reposResolve: (root: string) => clone<RepoLink[]>([link(root)]),
    list: <T>(host: string, project: string, listState: string, query: string | null, _author: unknown, _cursor: string | null) => {
      const q = (query ?? "").trim().toLowerCase();
      const items = pulls.map((p) => p.summary).filter((s) => s.host === host && s.project === project)
        .filter((s) => listState === "all" || s.state === listState).filter((s) => !q || s.title.toLowerCase().includes(q));
      return clone<T>({ items, next: null, querySyntax: "text", authorFilter: "login" });
    },
    get,
    commits: <T>(key: string) => known(key).then((p) => clone<T>(p.commits.map((c, i) => ({
      sha: i === p.commits.length - 1 ? p.summary.headSha : sha(`${key}:commit:${i}`), title: c.title, body: c.body,
      author: p.summary.author, authorName: (p.summary.author as { login: string }).login, authoredAt: stamp(30 - i * 8),
    })))),
    commitDiff: (key: string, commit: string, _root: string | null, _repo: string | null) =>
      known(key).then((p) => clone<PrDiff>({ source: "api", text: p.files.map(fileDiff).join(""), baseSha: sha(`${key}:base`), mergeBase: null, headSha: commit, truncated: false })),
    files: <T>(key: string) => known(key).then((p) => clone<T>(files(p))),
    threads: <T>(key: string) => known(key).then((p) => clone<T>(p.threads)),
    timeline: <T>(key: string) => known(key).then((p) => clone<T>([
      { id: "e-1", kind: "commits", actor: p.summary.author, at: String(p.summary.createdAt), sha: p.summary.headSha, count: p.commits.length },
      ...p.reviewers.filter((r) => r.state !== "pending").map((r, i) => ({ id: `e-r${i}`, kind: "review", actor: r.user, at: stamp(3), state: r.state })),
    ])),
    diff: <T>(key: string, path: string | null, _root: string | null, _repo: string | null) => known(key).then((p) => {
      const chosen = path === null ? p.files : p.files.filter((f) => f.path === path);
      if (chosen.length === 0) return fail(`notfound:no file ${path} in ${key}`);
      return clone<T>({ source: "api", text: chosen.map(fileDiff).join(""), baseSha: sha(`${key}:base`), mergeBase: sha(`${key}:base`), headSha: p.summary.headSha, truncated: false });
    }),
    blob: (key: string, at: string, path: string, _root: string | null, _repo: string | null) => known(key).then((p) => {
      const f = p.files.find((x) => x.path === path);
      if (!f || (at === p.summary.headSha && f.status === "removed")) return Promise.resolve<PrBlob | null>(null);
      const text = at === p.summary.headSha ? newText(f) : newText({ ...f, lines: f.lines.filter((l) => !l.startsWith("+")).map((l) => (l.startsWith("-") ? ` ${l.slice(1)}` : l)) });
      return clone<PrBlob | null>({ text, binary: false, size: text.length });
    }),
    setViewed: (key: string, path: string, viewed: boolean, _blobSha: string | null) => known(key).then((p) => ((p.viewed[path] = viewed), null)),
    setViewedMany: <T>(key: string, list: { path: string; blobSha?: string | null }[], viewed: boolean) => known(key).then((p) => {
      for (const f of list) p.viewed[f.path] = viewed;
      return clone<T>({ refused: [], error: null });
    }),
    webUrl: (key: string) => known(key).then((p) => p.summary.url as string),
    inbox: <T>(_scope: unknown, _force: boolean) => clone<T>(inbox()),
    seenGet: () => clone<SeenDoc>(seen),
    seenMark: (entries: { key: string; updatedAt: string }[], baselineAccounts: string[] | null) => {
      for (const e of entries) seen.seen[e.key] = { u: e.updatedAt, m: Date.now() };
      for (const a of baselineAccounts ?? []) seen.baselinedAt[a] = Date.now();
      return Promise.resolve(null);
    },
    // The preview's marks live in this page alone: no other window changes them.
    onSeenChanged: (_callback: () => void): Promise<() => void> => Promise.resolve(() => {}),
    // Only the shell's windows share notifications; the preview shows none.
    notifyClaim: () => Promise.resolve(false),
    refsCleanup: (_open: string[], _roots: string[] | null) => Promise.resolve(null),
    refsPrune: <T>(_root: string, _repo: string | null, _dryRun: boolean) => clone<T>({ pruned: [], kept: [] }),

    reviewGet: <T>(key: string) => clone<T>({ pendingId: pendingReview.get(key) ? `review-${key}` : null, pendingCount: pendingReview.get(key) ?? 0, batching: null }),
    commentAdd: <T>(key: string, clientId: string, anchor: unknown, body: string, mode: string, inReplyTo: string | null, _headSha: string | null) =>
      known(key).then((p) => {
        dropOutbox(key, clientId);
        return clone<T>(postComment(p, anchor, body, mode, inReplyTo));
      }),
    commentEdit: <T = null>(key: string, threadId: string, commentId: string, body: string) => known(key).then((p) => {
      const { c } = findComment(p, threadId, commentId);
      if (!c) return fail("notfound:the comment is gone");
      c.body = body;
      c.editedAt = new Date().toISOString();
      return clone<T>(null);
    }),
    commentDelete: <T = null>(key: string, threadId: string, commentId: string) => known(key).then((p) => {
      const { t, c } = findComment(p, threadId, commentId);
      if (!t || !c) return fail("notfound:the comment is gone");
      t.comments = t.comments.filter((x) => x !== c);
      if (t.comments.length === 0) p.threads = p.threads.filter((x) => x !== t);
      return clone<T>(null);
    }),
    threadResolve: <T = null>(key: string, threadId: string, resolved: boolean) => known(key).then((p) => {
      const t = p.threads.find((x) => x.id === threadId);
      if (!t) return fail("notfound:the conversation is gone");
      t.resolved = resolved;
      return clone<T>(null);
    }),
    reviewSubmit: <T = null>(key: string, event: string, body: string, _reviewedHead: string | null) => known(key).then((p) => {
      for (const t of p.threads) for (const c of t.comments) c.pending = false;
      pendingReview.delete(key);
      if (body.trim()) postComment(p, null, body, "single", null);
      const state = event === "approve" ? "approved" : event === "requestChanges" ? "changesRequested" : "commented";
      const me = p.reviewers.find((r) => r.user.login === LOGIN);
      if (me) me.state = state;
      else p.reviewers.push({ user: { login: LOGIN }, state });
      if (p.section === "needsReview") p.section = "reviewed";
      touch(p);
      return clone<T>(null);
    }),
    reviewDiscard: <T = null>(key: string) => known(key).then((p) => {
      for (const t of p.threads) t.comments = t.comments.filter((c) => !c.pending);
      p.threads = p.threads.filter((t) => t.comments.length > 0);
      pendingReview.delete(key);
      return clone<T>(null);
    }),
    outboxList: <T>(key: string) => clone<T>(outbox.get(key) ?? []),
    outboxCount: (_accountId: string) => Promise.resolve([...outbox.values()].reduce((n, list) => n + list.length, 0)),
    draftSave: (key: string, entry: DraftEntry) => {
      const list = outbox.get(key) ?? [];
      const old = list.find((e) => e.clientId === entry.clientId);
      const now = Date.now();
      const saved = { ...entry, inReplyTo: entry.inReplyTo ?? null, createdAt: old?.createdAt ?? now, updatedAt: now, state: "draft", attempts: 0, uncertain: false };
      outbox.set(key, [...list.filter((e) => e !== old), saved]);
      return Promise.resolve(null);
    },
    outboxRetry: <T>(key: string, clientId: string) => known(key).then((p) => {
      const e = (outbox.get(key) ?? []).find((x) => x.clientId === clientId);
      if (!e) return fail("notfound:that comment is no longer waiting");
      dropOutbox(key, clientId);
      return clone<T>(postComment(p, e.anchor, e.body, e.mode, e.inReplyTo ?? null));
    }),
    outboxDrop: (key: string, clientId: string) => (dropOutbox(key, clientId), Promise.resolve(null)),

    checks: <T>(key: string) => known(key).then((p) => clone<T>(checks(p))),
    checkUrl: (_key: string, url: string) => (/^https:\/\/github\.com\//.test(url) ? Promise.resolve(url) : fail("bad:not an address of this host")),
    mergeInfo: <T>(key: string) => known(key).then((p) => clone<T>(mergeInfo(p))),
    merge: <T>(key: string, method: string, _headSha: string | null, _title: string | null, _message: string | null) => known(key).then((p) => {
      if (p.summary.state !== "open" || p.summary.draft) return fail("bad:not-mergeable: this pull request cannot be merged now");
      p.summary.state = "merged";
      touch(p);
      return clone<T>({ merged: true, sha: sha(`${key}:${method}`), already: false, recovered: false });
    }),
    autoMerge: <T>(_key: string, enable: boolean, _method: string | null, _headSha: string | null, _title: string | null, _message: string | null) =>
      enable ? fail("bad:not-supported: auto-merge is off for this repository") : clone<T>({ enabled: false, merged: false, already: true, recovered: false }),
    setState: <T>(key: string, change: string) => known(key).then((p) => {
      const s = p.summary;
      const already = (change === "ready" && !s.draft) || (change === "draft" && s.draft) || (change === "close" && s.state === "closed") || (change === "reopen" && s.state === "open");
      if (change === "ready") s.draft = false;
      else if (change === "draft") s.draft = true;
      else if (change === "close") s.state = "closed";
      else if (change === "reopen") s.state = "open";
      else return fail(`bad:unknown change ${change}`);
      if (change === "ready" && p.section === "drafts") p.section = "waiting";
      return answerDetail<T>(p, (d) => ({ detail: d, already, recovered: false }));
    }),
    edit: <T>(key: string, change: object) => known(key).then((p) => {
      const e = change as { title?: string; body?: string };
      if (typeof e.title === "string") p.summary.title = e.title;
      if (typeof e.body === "string") p.body = e.body;
      return answerDetail<T>(p);
    }),

    peopleSearch: <T>(key: string, _role: string, query: string) => known(key).then(() => {
      const q = query.trim().toLowerCase();
      return clone<T>(PEOPLE.filter((login) => login.includes(q)).map((login) => ({ login })));
    }),
    peopleSet: <T>(key: string, role: string, add: string[], remove: string[]) => known(key).then((p) => {
      if (role === "reviewers") {
        p.reviewers = p.reviewers.filter((r) => !remove.includes(r.user.login));
        for (const login of add) if (!p.reviewers.some((r) => r.user.login === login)) p.reviewers.push({ user: { login }, state: "pending" });
      }
      return answerDetail<T>(p);
    }),
    rerequestReview: <T>(key: string, login: string) => known(key).then((p) => {
      const r = p.reviewers.find((x) => x.user.login === login);
      if (r) r.state = "pending";
      return answerDetail<T>(p);
    }),
    labelsOptions: <T>(key: string) => known(key).then((p) => clone<T>({
      labels: LABELS, milestones: MILESTONES, current: MILESTONES.find((m) => m.id === p.milestone) ?? null,
    })),
    labelsSet: <T>(key: string, labels: string[] | null, setMilestone: boolean, milestone: unknown) => known(key).then((p) => {
      if (labels) p.labels = labels.filter((name) => LABELS.some((l) => l.name === name));
      if (setMilestone) p.milestone = typeof milestone === "string" ? milestone : null;
      return answerDetail<T>(p);
    }),
    issueSearch: <T>(_key: string, _query: string) => clone<T>([]),

    checkoutInfo: <T>(key: string, root: string, _repo: string) => known(key).then((p) => clone<T>({
      local: true, repoDir: root, current: "main", dirty: 0, busy: null, branch: p.summary.headRef, branchState: "none", worktreePath: null, crossRepo: false,
    })),
    checkout: <T>(key: string, root: string, _repo: string, _mode: string, branch: string) => known(key).then((p) => clone<T>({
      branch, path: root, sha: p.summary.headSha, upstream: `origin/${p.summary.headRef}`,
    })),
    rangeInfo: <T>(_key: string, _root: string | null, _repo: string | null) => clone<T>({ since: null, source: null, state: "none" }),
    rangeFiles: <T>(_key: string, _from: string, _root: string | null, _repo: string | null) => clone<T>([]),
    rangeDiff: <T>(key: string, from: string, _path: string | null, _root: string | null, _repo: string | null) =>
      clone<T>({ source: "local", text: "", baseSha: from, mergeBase: from, headSha: find(key)?.summary.headSha ?? from, truncated: false }),

    projectsStatus: <T>(roots: string[], _force: boolean) => clone<T>(roots.map((root) => ({
      root, error: null, checkedAt: Date.now(),
      repos: [{
        repo: root, branch: "main", upstream: "origin/main", head: sha(`${root}:head`), defaultBranch: "main",
        link: { host: HOST, project: "kivo-labs/atlas", kind: "github", accountId: ACCOUNT_ID, repo: root },
        remotes: [{ name: "origin", url: `https://${HOST}/kivo-labs/atlas.git`, host: HOST, project: "kivo-labs/atlas", accountId: ACCOUNT_ID, problem: null }],
        branchPr: null, branchOthers: 0, openMore: false, error: null,
        openCount: pulls.filter((p) => p.summary.project === "kivo-labs/atlas" && p.summary.state === "open").length,
      }],
    }))),
    authDiagnostics: <T>() => clone<T>({
      ghPath: null,
      accounts: [{ id: ACCOUNT_ID, kind: "github", host: HOST, login: LOGIN, authMethod: "pat", health: "ok", readOnly: false, tokenOk: true, tokenError: null }],
    }),
    createInfo: <T>(_root: string, _repo: string | null, _base: string | null) => fail("bad:the preview cannot open new pull requests") as Promise<T>,
    create: <T>(_root: string, _repo: string | null, _req: unknown) => fail("bad:the preview cannot open new pull requests") as Promise<T>,
  };
}

import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";

const sent: { name: string; args: Record<string, unknown> }[] = [];
let answer: (name: string, args: Record<string, unknown>) => Promise<unknown> = () => Promise.resolve(null);
vi.mock("../native", () => ({
  inDesktopShell: true,
  backend: {},
  loadShellEvents: () => Promise.resolve({ listen: () => () => undefined }),
  invokeCommand: (name: string, args: Record<string, unknown>) => {
    sent.push({ name, args });
    return answer(name, args);
  },
}));

import { useUi } from "../shell/stores/ui";
import type { PrDetail, PrDiff, PrFile } from "./client";
import type { RepoLink } from "./model";
import type { OutboxEntry, ReviewThread } from "./review/reviewClient";
import { setPullsBadge, usePullsBadge } from "../shell/apps/badges";
import { diffKey, loadAccounts, loadDiff, loadPr, loadReviewData, loadThreads, localRepoFor, mergeListedOutbox, patchPrData, resolveLinks, startPoller, usePulls } from "./store";

const KEY = "git.example/team/app#7";
const detail = (headSha: string, extra: Partial<PrDetail> = {}): PrDetail => ({
  key: KEY, accountId: "acc", title: "T", body: "", url: "", number: 7, project: "team/app", host: "git.example",
  state: "open", draft: false, headRef: "f", baseRef: "main", headSha, updatedAt: "2026-01-01T00:00:00Z", ...extra,
});
const file = (path: string, comments?: number): PrFile =>
  ({ path, status: "modified", additions: 1, deletions: 0, binary: false, viewed: "unviewed", ...(comments !== undefined ? { comments } : {}) });
const thread = (path: string | null, n: number): ReviewThread =>
  ({ id: `t-${path}-${n}`, path, side: "right", line: 1, startLine: null, outdated: false, resolved: false, comments: Array.from({ length: n }, () => ({})) as ReviewThread["comments"] });
const entry = (clientId: string, updatedAt: number, state: OutboxEntry["state"] = "draft", body = clientId): OutboxEntry =>
  ({ clientId, anchor: null, body, mode: "single", headSha: "h1", createdAt: 1, updatedAt, state, attempts: 0, uncertain: false });
const diff = (headSha: string): PrDiff => ({ source: "api", text: "", baseSha: "b", mergeBase: null, headSha, truncated: false });
const link = (root: string, host: string, project: string, repo = "."): RepoLink =>
  ({ root, repo, remote: "origin", host, kind: "github", accountId: "acc", project });

/** Answers per command; a command missing from the table fails as the back end would. */
function host(table: Record<string, (args: Record<string, unknown>) => unknown>) {
  answer = (name, args) => {
    const f = table[name];
    if (!f) return Promise.reject(new Error(`bad:unexpected ${name}`));
    try {
      return Promise.resolve(f(args));
    } catch (e) {
      return Promise.reject(e);
    }
  };
}
const names = () => sent.map((c) => c.name).sort();
const rec = () => usePulls.getState().prs[KEY]!;
const lastToast = () => useUi.getState().toasts.at(-1)?.message;
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  sent.length = 0;
  usePulls.setState({ accounts: null, accountsError: null, prs: {}, rateUntil: {}, links: {}, linksErrors: {} });
  useUi.setState({ toasts: [] });
});

describe("reading a pull request", () => {
  const full = {
    pr_get: () => detail("h1"),
    pr_files: () => [file("a.ts", 9), file("b.ts"), file("c.ts", 4)],
    pr_threads: () => [thread("a.ts", 2), thread("a.ts", 1), thread(null, 5)],
    pr_review_get: () => ({ pendingId: "r1", pendingCount: 2, batching: true }),
    pr_outbox_list: () => [entry("draft-0001", 5)],
  };

  test("a first read asks for the whole pull request and fills the record from one read", async () => {
    host(full);
    await loadPr(KEY, { ifChanged: true });
    expect(sent[0]).toEqual({ name: "pr_get", args: { key: KEY, ifChanged: null, since: null } });
    expect(names()).toEqual(["pr_files", "pr_get", "pr_outbox_list", "pr_review_get", "pr_threads"]);
    const r = rec();
    expect(r.detail?.headSha).toBe("h1");
    // Counts come from the conversations; a file without any keeps the host's, else 0.
    expect(r.files?.map((f) => [f.path, f.comments])).toEqual([["a.ts", 3], ["b.ts", 0], ["c.ts", 4]]);
    expect(r.threads).toHaveLength(3);
    expect(r.review?.pendingCount).toBe(2);
    expect(r.outbox?.map((e) => e.clientId)).toEqual(["draft-0001"]);
    expect(r).toMatchObject({ loading: false, error: null });
    expect(typeof r.refreshedAt).toBe("number");
  });

  test("a held copy is asked conditionally; no change keeps detail, files, threads and diffs", async () => {
    host(full);
    await loadPr(KEY);
    patchPrData(KEY, { diffs: { [diffKey("h1", "a.ts")]: { loading: false, diff: diff("h1") } }, refreshedAt: 1 });
    const before = rec();
    sent.length = 0;
    host({ pr_get: () => null });
    await loadPr(KEY, { ifChanged: true });
    expect(sent).toEqual([{ name: "pr_get", args: { key: KEY, ifChanged: true, since: { updatedAt: "2026-01-01T00:00:00Z", headSha: "h1" } } }]);
    const after = rec();
    expect(after.detail).toBe(before.detail);
    expect(after.files).toBe(before.files);
    expect(after.threads).toBe(before.threads);
    expect(after.diffs).toBe(before.diffs);
    expect(after.refreshedAt).toBeGreaterThan(1);
  });

  test("while the account's rate limit holds a conditional read sends nothing; after the reset it asks again", async () => {
    patchPrData(KEY, { detail: detail("h1") });
    usePulls.setState({ rateUntil: { acc: Date.now() + 60_000 } });
    host({ pr_get: () => null });
    await loadPr(KEY, { ifChanged: true });
    expect(sent).toHaveLength(0);
    usePulls.setState({ rateUntil: { acc: Date.now() - 1 } });
    await loadPr(KEY, { ifChanged: true });
    expect(sent.map((c) => [c.name, c.args.ifChanged])).toEqual([["pr_get", true]]);
  });

  test("a failed read keeps the data, records the failure and holds the account for a rate limit", async () => {
    host(full);
    await loadPr(KEY);
    const files = rec().files;
    host({ pr_get: () => { throw new Error("rate:4102444800:slow down"); } });
    await loadPr(KEY, { ifChanged: true });
    expect(rec().error).toMatchObject({ code: "rate", message: "slow down" });
    expect(rec().files).toBe(files);
    expect(rec().loading).toBe(false);
    expect(usePulls.getState().rateUntil.acc).toBe(4102444800_000);
    host({ pr_get: () => { throw new Error("network:offline"); } });
    await loadPr(KEY);
    expect(rec().error).toMatchObject({ code: "network", message: "offline" });
  });

  test("files or conversations that cannot be read fail the read: detail, files and threads stay from one read", async () => {
    host({ ...full, pr_files: () => { throw new Error("notfound:gone"); } });
    await loadPr(KEY);
    expect(rec().error?.code).toBe("notfound");
    expect(rec().detail).toBeUndefined();
    host(full);
    await loadPr(KEY);
    const held = rec();
    host({ ...full, pr_get: () => detail("h2"), pr_threads: () => { throw new Error("network:down"); } });
    await loadPr(KEY);
    expect(rec().error).toMatchObject({ code: "network", message: "down" });
    expect(rec().detail).toBe(held.detail);
    expect(rec().files).toBe(held.files);
    expect(rec().threads).toBe(held.threads);
  });
});

describe("review data", () => {
  test("the listing's order, a newer page copy in its place, page-only drafts after it", () => {
    const listed = [entry("one-00001", 5), entry("two-00002", 5), entry("three-0003", 5)];
    const page = [entry("two-00002", 9, "draft", "edited"), entry("three-0003", 1, "draft", "older"), entry("new-000004", 3), entry("sent-00005", 3, "failed")];
    expect(mergeListedOutbox(listed, page, new Set()).map((e) => e.body)).toEqual(["one-00001", "edited", "three-0003", "new-000004"]);
    // A draft the last listing had and this one lacks was sent or dropped elsewhere.
    expect(mergeListedOutbox(listed, page, new Set(["new-000004"])).map((e) => e.clientId)).toEqual(["one-00001", "two-00002", "three-0003"]);
  });

  test("a failed listing says so and keeps the outbox; a failed review read is ignored", async () => {
    host({ pr_review_get: () => ({ pendingId: null, pendingCount: 1, batching: null }), pr_outbox_list: () => [entry("kept-0001", 1)] });
    await loadReviewData(KEY);
    host({ pr_review_get: () => { throw new Error("auth:expired"); }, pr_outbox_list: () => { throw new Error("bad:disk full"); } });
    await loadReviewData(KEY);
    expect(lastToast()).toBe("Saved review drafts: disk full");
    expect(rec().outbox?.map((e) => e.clientId)).toEqual(["kept-0001"]);
    expect(rec().review?.pendingCount).toBe(1);
  });
});

describe("conversations read again", () => {
  test("a reply's new comment counts on its file; a failed read keeps what is held", async () => {
    patchPrData(KEY, { files: [file("a.ts", 1), file("b.ts", 2)], threads: [thread("a.ts", 1)] });
    host({ pr_threads: () => [thread("a.ts", 2), thread(null, 1)] });
    expect(await loadThreads(KEY)).toBe(true);
    expect(rec().files?.map((f) => f.comments)).toEqual([2, 2]);
    expect(rec().threads).toHaveLength(2);
    host({ pr_threads: () => { throw new Error("network:down"); } });
    expect(await loadThreads(KEY)).toBe(false);
    expect(rec().threads).toHaveLength(2);
  });
});

describe("overlapping reads", () => {
  test("an older read of the conversations or the drafts that answers last does not replace a newer one", async () => {
    const pending: ((v: unknown) => void)[] = [];
    answer = () => new Promise((r) => pending.push(r));
    const older = loadThreads(KEY);
    const newer = loadThreads(KEY);
    pending[1]!([thread("a.ts", 2)]);
    await newer;
    pending[0]!([thread("a.ts", 1), thread("b.ts", 1)]);
    await older;
    expect(rec().threads?.map((t) => t.comments.length)).toEqual([2]);
    pending.length = 0;
    const olderDrafts = loadReviewData(KEY);
    const newerDrafts = loadReviewData(KEY);
    // Each asks the review state, then the outbox.
    pending[2]!(null);
    pending[3]!([]);
    await newerDrafts;
    pending[0]!(null);
    pending[1]!([entry("dropped-01", 1)]);
    await olderDrafts;
    expect(rec().outbox).toEqual([]);
  });
});

describe("the local repository of a pull request", () => {
  const links = {
    "/p/one": [link("/p/one", "github.com", "other/x")],
    "/p/two": [link("/p/two", "github.com", "Team/App", "sub"), link("/p/two", "git.example", "team/app")],
    "/p/three": [link("/p/three", "git.example", "TEAM/APP", "later")],
  };
  test.each([
    ["github.com/team/app#1", "/p/two", "sub"],
    ["git.example/team/app#7", "/p/two", "."],
    ["GITHUB.COM/team/app#1", null, null],
    ["github.com/team/other#1", null, null],
    ["github.com/team/app", null, null],
    ["no-slash#1", null, null],
    ["gitlab.example/group/sub/project#3", null, null],
  ])("%s", (key, root, repo) => {
    const l = localRepoFor(key, links);
    expect(l ? [l.root, l.repo] : [null, null]).toEqual([root, repo]);
  });
  test("a nested project path is matched whole", () => {
    const l = localRepoFor("gitlab.example/group/sub/project#3", { "/g": [link("/g", "gitlab.example", "group/sub/project")] });
    expect(l?.root).toBe("/g");
  });
});

describe("the repository links of the projects", () => {
  test("every root is read at once; a failed root keeps its links and says why until a read succeeds", async () => {
    let down = false;
    host({
      pr_repos_resolve: ({ root }) => {
        if (root === "/b" && down) throw new Error("git:cannot read the remotes");
        return [link(root as string, "git.example", `team/${String(root).slice(1)}`)];
      },
    });
    resolveLinks(["/a", "/b"]);
    await flush();
    expect(sent.map((c) => c.args.root)).toEqual(["/a", "/b"]);
    expect(Object.keys(usePulls.getState().links)).toEqual(["/a", "/b"]);
    down = true;
    resolveLinks(["/a", "/b"]);
    await flush();
    expect(usePulls.getState().links["/b"]).toEqual([link("/b", "git.example", "team/b")]);
    expect(usePulls.getState().linksErrors).toEqual({ "/b": "cannot read the remotes" });
    down = false;
    resolveLinks(["/b"]);
    await flush();
    expect(usePulls.getState().linksErrors).toEqual({});
  });

  test("answers arriving after the roots changed are dropped", async () => {
    host({ pr_repos_resolve: ({ root }) => [link(root as string, "git.example", "team/app")] });
    const drop = resolveLinks(["/late"]);
    drop();
    await flush();
    expect(usePulls.getState().links).toEqual({});
  });
});

describe("a file's diff", () => {
  beforeEach(() => patchPrData(KEY, { detail: detail("h1") }));

  test("read once per head and path, from the linked clone, and kept for the next showing", async () => {
    usePulls.setState({ links: { "/p": [link("/p", "git.example", "team/app", "repo")] } });
    let release!: () => void;
    host({ pr_diff: () => new Promise((r) => (release = () => r(diff("h1")))) });
    const first = loadDiff(KEY, "a.ts");
    await loadDiff(KEY, "a.ts");
    expect(rec().diffs[diffKey("h1", "a.ts")]).toEqual({ loading: true });
    release();
    await first;
    await loadDiff(KEY, "a.ts");
    expect(sent).toEqual([{ name: "pr_diff", args: { key: KEY, path: "a.ts", root: "/p", repo: "repo" } }]);
    expect(rec().diffs[diffKey("h1", "a.ts")]).toEqual({ loading: false, diff: diff("h1") });
  });

  test("without a link the code host answers; a failure stays with its file alone", async () => {
    host({ pr_diff: (a) => (a.path === "bad.ts" ? Promise.reject(new Error("network:offline")) : diff("h1")) });
    await loadDiff(KEY, "bad.ts");
    await loadDiff(KEY, "");
    expect(sent.map((c) => c.args)).toEqual([
      { key: KEY, path: "bad.ts", root: null, repo: null },
      { key: KEY, path: null, root: null, repo: null },
    ]);
    expect(rec().diffs[diffKey("h1", "bad.ts")]).toEqual({ loading: false, error: "offline" });
    expect(rec().diffs[diffKey("h1", "")]?.diff).toBeDefined();
  });

  test("a diff at a newer head reads the pull request again in full, and the new head gives the file a new key", async () => {
    host({
      pr_diff: () => diff("h2"),
      pr_get: () => detail("h2"), pr_files: () => [file("a.ts")], pr_threads: () => [], pr_review_get: () => null, pr_outbox_list: () => [],
    });
    await loadDiff(KEY, "a.ts");
    await flush();
    await flush();
    expect(sent.find((c) => c.name === "pr_get")?.args).toEqual({ key: KEY, ifChanged: null, since: null });
    expect(rec().detail?.headSha).toBe("h2");
    sent.length = 0;
    await loadDiff(KEY, "a.ts");
    expect(sent.map((c) => c.name)).toEqual(["pr_diff"]);
    expect(Object.keys(rec().diffs).sort()).toEqual([diffKey("h1", "a.ts"), diffKey("h2", "a.ts")]);
  });

  test("without a held detail nothing is read", async () => {
    await loadDiff("git.example/team/app#8", "a.ts");
    expect(sent).toHaveLength(0);
  });
});

describe("the connected accounts", () => {
  const acc = (id: string) => ({ id, kind: "github", host: "github.com", login: id });
  test.each([
    ["a first read", null, () => [acc("a")], { accounts: ["a"], accountsError: null }],
    ["a later read replaces the list and ends the notice", ["a"], () => [acc("a"), acc("b")], { accounts: ["a", "b"], accountsError: null }],
    ["a failed first read: an empty list and the reason", null, () => { throw new Error("network:offline"); }, { accounts: [], accountsError: "offline" }],
    ["a failed later read keeps the list held", ["a"], () => { throw new Error("auth:token expired"); }, { accounts: ["a"], accountsError: "token expired" }],
  ])("%s", async (_name, held, list, want) => {
    usePulls.setState({ accounts: held ? held.map(acc) as never : null, accountsError: held ? "old" : null });
    host({ pr_accounts_list: list });
    await loadAccounts();
    const s = usePulls.getState();
    expect({ accounts: s.accounts?.map((a) => a.id), accountsError: s.accountsError }).toEqual(want);
  });

  test("with no account left the badge goes; with accounts it stays", async () => {
    const badge = renderHook(() => usePullsBadge());
    const waiting = { value: 3, tone: "accent" as const, label: "3 waiting for your review" };
    act(() => setPullsBadge(waiting));
    host({ pr_accounts_list: () => [acc("a")] });
    await act(() => loadAccounts());
    expect(badge.result.current).toEqual(waiting);
    host({ pr_accounts_list: () => [] });
    await act(() => loadAccounts());
    expect(badge.result.current).toBeNull();
  });
});

describe("pollers", () => {
  test("a turn runs only while its guard allows it, and stopping ends the turns", () => {
    vi.useFakeTimers();
    try {
      let allowed = false;
      const fn = vi.fn();
      const stop = startPoller(fn, 1000, () => allowed);
      vi.advanceTimersByTime(2500);
      expect(fn).not.toHaveBeenCalled();
      allowed = true;
      vi.advanceTimersByTime(1000);
      expect(fn).toHaveBeenCalledTimes(1);
      stop();
      vi.advanceTimersByTime(5000);
      expect(fn).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

import { describe, expect, it } from "vitest";

import { createNativePullsClient, pullsClient, type PrDetail, type PullsClient } from "./client";
import { createMockPullsClient } from "./mockClient";
import { refreshInbox, useInbox } from "./inbox/store";
import { diffKey, loadAccounts, loadDiff, loadPr, setViewed, usePulls } from "./store";
import type { CommentAdded, ReviewThread } from "./review/reviewClient";
import type { MergeInfo, MergeResult } from "./workflow/model";

const sorted = (names: Iterable<string>) => [...names].sort();

describe("the preview's stand-in client", () => {
  it("has exactly the methods of the shell's client, and the page's client offers each of them", () => {
    const native = sorted(Object.keys(createNativePullsClient()));
    expect(sorted(Object.keys(createMockPullsClient()))).toEqual(native);
    for (const name of native) expect(typeof (createMockPullsClient() as Record<string, unknown>)[name]).toBe("function");
    for (const name of native) expect(typeof (pullsClient as Record<string, unknown>)[name]).toBe("function");
    // Awaiting the client itself must not take it for a promise.
    expect((pullsClient as unknown as { then?: unknown }).then).toBeUndefined();
  });

  // Outside the shell (as here) the page's client is the stand-in, loaded on the first call.
  it("feeds the store what the app's screens read: account, inbox, detail, files, conversations and diffs", async () => {
    const accounts = await loadAccounts();
    expect(accounts).toEqual([expect.objectContaining({ kind: "github", host: "github.com", login: "octo-dev" })]);

    const inbox = await refreshInbox(true);
    expect(inbox?.sections.map((s) => s.id)).toEqual(["needsReview", "returned", "approved", "waiting", "drafts"]);
    expect(useInbox.getState().inbox).toEqual(inbox);
    for (const s of inbox!.sections) {
      expect(s.total).toBe(s.items.length);
      expect(s.items.length).toBeGreaterThan(0);
    }
    const first = inbox!.sections[0]!.items[0]!;
    expect(first).toMatchObject({ key: "github.com/kivo-labs/atlas#42", title: "Speed up the tile cache", state: "open" });

    await loadPr(first.key);
    const pr = usePulls.getState().prs[first.key]!;
    expect(pr.error ?? null).toBeNull();
    expect(pr.detail).toMatchObject({ key: first.key, number: 42, headSha: first.headSha, labels: [{ name: "performance" }] });
    const detail = pr.detail as PrDetail & { reviewers: unknown[]; capabilities: { verdicts: unknown[] } };
    expect(detail.reviewers.length).toBeGreaterThan(0);
    expect(detail.capabilities.verdicts.length).toBe(3);
    expect(pr.files!.map((f) => f.path)).toEqual(["src/tiles/cache.ts", "src/tiles/layer.ts", "docs/performance.md"]);
    // The file counts come from the conversations on each file.
    expect(pr.files!.find((f) => f.path === "src/tiles/layer.ts")?.comments).toBe(2);
    expect((pr.threads as ReviewThread[]).some((t) => t.path === null)).toBe(true);

    await loadDiff(first.key, "src/tiles/layer.ts");
    const entry = usePulls.getState().prs[first.key]!.diffs[diffKey(pr.detail!.headSha, "src/tiles/layer.ts")]!;
    expect(entry.error ?? null).toBeNull();
    expect(entry.diff?.headSha).toBe(pr.detail!.headSha);
    expect(entry.diff?.text).toMatch(/^diff --git a\/src\/tiles\/layer\.ts b\/src\/tiles\/layer\.ts\n[\s\S]*\n@@ -12,7 \+12,15 @@\n/);

    await setViewed(first.key, "src/tiles/cache.ts", true);
    await loadPr(first.key);
    expect(usePulls.getState().prs[first.key]!.files!.find((f) => f.path === "src/tiles/cache.ts")?.viewed).toBe("viewed");
  });

  it("writes as a host would: a posted comment, a submitted review and a merge show in what is read next", async () => {
    const c: PullsClient = createMockPullsClient();
    const key = "github.com/kivo-labs/atlas#42";
    const before = await c.threads<ReviewThread[]>(key);

    const reply = await c.commentAdd<CommentAdded>(key, "c1", null, "Thanks, looks good.", "single", before[0]!.id, null);
    const anchor = { path: "src/tiles/cache.ts", end: { side: "right", line: 3, old: 0, new: 3, type: "add" } };
    const pending = await c.commentAdd<CommentAdded>(key, "c2", anchor, "Could this be a WeakMap?", "review", null, null);
    expect(reply).toMatchObject({ threadId: before[0]!.id, pending: false });
    expect(pending.pending).toBe(true);
    expect(await c.reviewGet(key)).toMatchObject({ pendingCount: 1 });
    let threads = await c.threads<ReviewThread[]>(key);
    expect(threads[0]!.comments.at(-1)).toMatchObject({ body: "Thanks, looks good.", author: { login: "octo-dev" }, canEdit: true });
    expect(threads.at(-1)).toMatchObject({ path: "src/tiles/cache.ts", line: 3, side: "right", comments: [{ pending: true }] });

    await c.reviewSubmit(key, "approve", "", null);
    threads = await c.threads<ReviewThread[]>(key);
    expect(threads.at(-1)!.comments[0]!.pending).toBe(false);
    const detail = await c.get<{ reviewers: { user: { login: string }; state: string }[] }>(key);
    expect(detail.reviewers).toContainEqual({ user: { login: "octo-dev" }, state: "approved" });
    // Reviewed, it no longer waits for the user.
    const inbox = await c.inbox({ kind: "everywhere" }, true);
    expect(inbox.sections[0]!.items.map((p) => p.key)).not.toContain(key);

    expect((await c.mergeInfo<MergeInfo>(key)).state).toBe("ready");
    expect(await c.merge<MergeResult>(key, "squash", null, null, null)).toMatchObject({ merged: true });
    expect((await c.get<PrDetail>(key)).state).toBe("merged");
    await expect(c.merge(key, "squash", null, null, null)).rejects.toThrow(/^bad:/);
  });

  it("answers an unchanged pull request with null, an unknown one with a not-found failure", async () => {
    const c: PullsClient = createMockPullsClient();
    const key = "github.com/kivo-labs/atlas#57";
    const d = await c.get<PrDetail>(key);
    expect(await c.get(key, { updatedAt: d.updatedAt!, headSha: d.headSha })).toBeNull();
    await c.labelsSet(key, ["bug", "docs"], false, null);
    expect(await c.get(key, { updatedAt: d.updatedAt!, headSha: d.headSha })).not.toBeNull();
    await expect(c.get("github.com/kivo-labs/atlas#999")).rejects.toThrow(/^notfound:/);
    expect(await c.outboxList("github.com/kivo-labs/atlas#999")).toEqual([]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The pulls client stands in for the back end: every call is recorded, and a method listed in
// `failing` fails with the back end's "kind:text" string.
const calls: { name: string; args: unknown[] }[] = [];
const failing: Record<string, string> = {};
// A method listed in `held` answers only when its promise settles.
const held: Record<string, Promise<unknown>> = {};
vi.mock("../client", async (orig) => {
  const real = await orig<typeof import("../client")>();
  const answers: Record<string, unknown> = { outboxList: [], threads: [], reviewGet: { pendingId: null, pendingCount: 0, batching: null } };
  const stub = new Proxy({}, {
    get: (_t, name: string) => (...args: unknown[]) => {
      calls.push({ name, args });
      if (failing[name]) return Promise.reject(new Error(failing[name]));
      if (name in held) return held[name];
      return Promise.resolve(answers[name] ?? null);
    },
  });
  return { ...real, pullsClient: stub };
});

import { useUi } from "../../shell/stores/ui";
import { patchPrData, usePulls } from "../store";
import {
  closeDraft, deleteComment, discardReview, dropDraft, editDraft, flushDraft, moveDraft, openDraft, resolveThread, retryAll, sendDraft, submitReview,
  useLocalDrafts,
} from "./operations";
import type { Anchor, OutboxEntry } from "./reviewClient";

let n = 0;
let KEY = "";
const names = () => calls.map((c) => c.name);
const saves = () => calls.filter((c) => c.name === "draftSave").map((c) => (c.args[1] as { body: string }).body);
const toasts = () => useUi.getState().toasts.map((t) => `${t.kind}: ${t.message}`);
const line = (n: number): Anchor => ({ path: "a.ts", end: { side: "right", line: n, old: n, new: n, type: "ctx" } });
const entry = (over: Partial<OutboxEntry>): OutboxEntry => ({
  clientId: "c-kept", anchor: null, body: "kept text", mode: "single", headSha: "h1", createdAt: 1, updatedAt: 1,
  state: "failed", attempts: 1, uncertain: false, ...over,
});
const keep = (...entries: OutboxEntry[]) => patchPrData(KEY, { outbox: entries });
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  // A pull request of its own per case: the savers and open drafts are held per pull request.
  KEY = `git.example/team/app#${++n}`;
  calls.length = 0;
  for (const k of Object.keys(failing)) delete failing[k];
  for (const k of Object.keys(held)) delete held[k];
  useUi.setState({ toasts: [] });
  patchPrData(KEY, { outbox: [] });
});
afterEach(() => {
  vi.useRealTimers();
  useLocalDrafts.setState({ byKey: {} });
});

describe("typing into a draft", () => {
  it("three keystrokes within the pause are one save, the pause after the last one", async () => {
    const id = openDraft(KEY, { anchor: line(3), headSha: "h1" });
    for (const body of ["a", "ab", "abc"]) {
      editDraft(KEY, id, body);
      await vi.advanceTimersByTimeAsync(150);
    }
    expect(saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(249);
    expect(saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual([{ name: "draftSave", args: [KEY, { clientId: id, anchor: line(3), body: "abc", mode: "single", inReplyTo: null, headSha: "h1" }] }]);
    expect(useLocalDrafts.getState().byKey[`${KEY}\0${id}`]?.body).toBe("abc");
  });

  it("a text deleted to nothing is not saved again, by the pause or a flush", async () => {
    const id = openDraft(KEY, { headSha: "h1" });
    editDraft(KEY, id, "words");
    await vi.advanceTimersByTimeAsync(400);
    editDraft(KEY, id, "");
    flushDraft(KEY, id);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves()).toEqual(["words"]);
  });

  it("a flush saves at once what waits for its pause, and nothing when nothing waits", async () => {
    const id = openDraft(KEY, { headSha: "h1" });
    flushDraft(KEY, id);
    editDraft(KEY, id, "now");
    flushDraft(KEY, id);
    await settle();
    expect(saves()).toEqual(["now"]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves()).toEqual(["now"]);
  });

  it("a failed save keeps the text and says so", async () => {
    failing.draftSave = "network:host unreachable";
    const id = openDraft(KEY, { headSha: "h1" });
    editDraft(KEY, id, "keep me");
    await vi.advanceTimersByTimeAsync(400);
    expect(toasts()).toEqual(["error: Could not save the draft: host unreachable"]);
    expect(useLocalDrafts.getState().byKey[`${KEY}\0${id}`]?.body).toBe("keep me");
  });
});

describe("opening a draft", () => {
  it.each([
    ["the same line again: the same draft", { anchor: line(3) }, true],
    ["a reply to another conversation on that line: a new one", { anchor: line(3), inReplyTo: "T2" }, false],
    ["another line: a new one", { anchor: line(4) }, false],
    ["the whole pull request: a new one", {}, false],
  ])("%s", (_name, second, same) => {
    const first = openDraft(KEY, { anchor: line(3), headSha: "h1" });
    expect(openDraft(KEY, { ...second, headSha: "h1" }) === first).toBe(same);
  });

  it("a kept draft at the place is opened with its text, mode and head; one being sent is not", async () => {
    keep(entry({ clientId: "c-line", anchor: line(3), mode: "review", headSha: "old", body: "half" }));
    const id = openDraft(KEY, { anchor: line(3), headSha: "h2" });
    expect(id).toBe("c-line");
    expect(useLocalDrafts.getState().byKey[`${KEY}\0c-line`]).toEqual(
      { clientId: "c-line", anchor: line(3), body: "half", mode: "review", inReplyTo: null, headSha: "old" });
    closeDraft(KEY, id);
    keep(entry({ clientId: "c-out", anchor: line(3), state: "sending" }));
    expect(openDraft(KEY, { anchor: line(3), headSha: "h2" })).not.toBe("c-out");
  });

  it("nothing is written until the draft has text", async () => {
    openDraft(KEY, { anchor: line(3), headSha: "h1" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toEqual([]);
  });
});

describe("sending a draft", () => {
  it.each(["", "   \n "])("a body of %j is not sent and answers false", async (body) => {
    const id = openDraft(KEY, { headSha: "h1" });
    editDraft(KEY, id, body);
    expect(await sendDraft(KEY, id)).toBe(false);
    expect(names().filter((x) => x !== "draftSave")).toEqual([]);
  });

  it("a sent draft is saved with its mode, posted, forgotten here, and the conversations read again", async () => {
    const id = openDraft(KEY, { anchor: line(3), headSha: "h1" });
    editDraft(KEY, id, "looks good");
    expect(await sendDraft(KEY, id, "review")).toBe(true);
    await settle();
    expect(names()).toEqual(["draftSave", "commentAdd", "threads", "reviewGet", "outboxList"]);
    expect(calls[1]!.args).toEqual([KEY, id, line(3), "looks good", "review", null, "h1"]);
    expect(useLocalDrafts.getState().byKey[`${KEY}\0${id}`]).toBeUndefined();
  });

  it.each([
    ["stale:the pull request has new commits", "error: The pull request changed. Check where your comment goes, then send it again."],
    ["network:host unreachable", "error: Comment not sent: host unreachable"],
  ])("a send refused with %j keeps the draft and says %j", async (failure, toast) => {
    failing.commentAdd = failure;
    const id = openDraft(KEY, { headSha: "h1" });
    editDraft(KEY, id, "text");
    expect(await sendDraft(KEY, id)).toBe(false);
    expect(toasts()).toEqual([toast]);
    expect(useLocalDrafts.getState().byKey[`${KEY}\0${id}`]?.body).toBe("text");
  });

  it("retry all sends the failed drafts again but the stale ones and the summary", async () => {
    keep(
      entry({ clientId: "c-net", error: "network:timed out" }),
      entry({ clientId: "c-stale", error: "stale:moved" }),
      entry({ clientId: "c-draft", state: "draft" }),
      entry({ clientId: "review-summary", mode: "summary", error: "network:timed out" }),
      entry({ clientId: "c-net2", error: "http:502" }),
    );
    await retryAll(KEY);
    expect(calls.filter((c) => c.name === "outboxRetry")).toEqual([
      { name: "outboxRetry", args: [KEY, "c-net"] }, { name: "outboxRetry", args: [KEY, "c-net2"] },
    ]);
  });

  it("a retry that fails again is told, reads failed with one attempt more, and the next one still goes", async () => {
    failing.outboxRetry = "network:still down";
    keep(entry({ clientId: "c-1", error: "network:x" }), entry({ clientId: "c-2", error: "http:x", attempts: 3 }));
    await retryAll(KEY);
    expect(names()).toEqual(["draftSave", "outboxRetry", "draftSave", "outboxRetry"]);
    expect(toasts()).toEqual(["error: Comment not sent: still down", "error: Comment not sent: still down"]);
    expect(usePulls.getState().prs[KEY]?.outbox?.map((e) => [e.clientId, e.state, e.error, e.attempts])).toEqual([
      ["c-1", "failed", "network:still down", 2], ["c-2", "failed", "network:still down", 4],
    ]);
  });

  it("a retry saves the latest text and the chosen mode first, an edit in its pause included, and posts nothing older", async () => {
    keep(entry({ clientId: "c-open-0001", body: "old words", error: "network:x" }));
    expect(openDraft(KEY, { clientId: "c-open-0001" })).toBe("c-open-0001");
    editDraft(KEY, "c-open-0001", "new words");
    expect(await sendDraft(KEY, "c-open-0001", "review", true)).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls.slice(0, 2)).toEqual([
      { name: "draftSave", args: [KEY, { clientId: "c-open-0001", anchor: null, body: "new words", mode: "review", inReplyTo: null, headSha: "h1" }] },
      { name: "outboxRetry", args: [KEY, "c-open-0001"] },
    ]);
    expect(saves()).toEqual(["new words"]);
    expect(usePulls.getState().prs[KEY]?.outbox?.some((e) => e.clientId === "c-open-0001")).toBe(false);
  });

  it("a retry waits for the draft's running save, and one whose save fails posts nothing", async () => {
    keep(entry({ clientId: "c-save-0001", error: "network:x" }));
    openDraft(KEY, { clientId: "c-save-0001" });
    let land!: () => void;
    held.draftSave = new Promise<void>((r) => (land = r));
    editDraft(KEY, "c-save-0001", "first");
    flushDraft(KEY, "c-save-0001");
    const sent = sendDraft(KEY, "c-save-0001", undefined, true);
    await settle();
    expect(names()).toEqual(["draftSave"]);
    expect(usePulls.getState().prs[KEY]?.outbox?.[0]?.state).toBe("sending");
    delete held.draftSave;
    failing.draftSave = "bad:the comment is too long (64 KB max)";
    land();
    expect(await sent).toBe(false);
    expect(names()).toEqual(["draftSave", "draftSave"]);
    expect(toasts()).toEqual(["error: Comment not sent: the comment is too long (64 KB max)"]);
    expect(usePulls.getState().prs[KEY]?.outbox?.[0]).toMatchObject({ state: "failed", error: "bad:the comment is too long (64 KB max)", attempts: 2 });
  });

  it.each([false, true])("a sent draft (retry %s) reads the conversations, then the review data", async (retry) => {
    keep(entry({ clientId: "c-sent-0001", error: "network:x" }));
    let read!: () => void;
    held.threads = new Promise((r) => (read = () => r([])));
    expect(await sendDraft(KEY, "c-sent-0001", undefined, retry)).toBe(true);
    await settle();
    expect(names().slice(-1)).toEqual(["threads"]);
    read();
    await settle();
    expect(names().slice(-3)).toEqual(["threads", "reviewGet", "outboxList"]);
  });
});

describe("moving and dropping drafts", () => {
  it("a kept failed draft moved to a new place is a draft again, saved at once; detached, it answers no conversation", async () => {
    keep(entry({ clientId: "c-m", anchor: line(3), inReplyTo: "T1", error: "stale:moved" }));
    expect(await moveDraft(KEY, "c-m", null, "h2", "single", { detach: true })).toBe(true);
    expect(usePulls.getState().prs[KEY]!.outbox![0]).toMatchObject({ anchor: null, headSha: "h2", state: "draft", error: undefined, inReplyTo: undefined });
    expect(calls).toEqual([{ name: "draftSave", args: [KEY, { clientId: "c-m", anchor: null, body: "kept text", mode: "single", inReplyTo: null, headSha: "h2" }] }]);
  });

  it("a dropped draft is forgotten here and on disk, and its waiting save never lands, even when the removal fails", async () => {
    failing.outboxDrop = "io:disk full";
    keep(entry({ clientId: "c-d" }));
    const id = openDraft(KEY, { clientId: "c-d" });
    editDraft(KEY, id, "changed");
    await dropDraft(KEY, id);
    await vi.advanceTimersByTimeAsync(1000);
    expect(names()).toEqual(["outboxDrop"]);
    expect(usePulls.getState().prs[KEY]!.outbox).toEqual([]);
    expect(useLocalDrafts.getState().byKey[`${KEY}\0${id}`]).toBeUndefined();
    expect(toasts()).toEqual([]);
  });
});

describe("conversation and review actions", () => {
  it.each([
    ["resolve", () => resolveThread(KEY, "T1", true), "threadResolve", "Could not resolve"],
    ["reopen", () => resolveThread(KEY, "T1", false), "threadResolve", "Could not unresolve"],
    ["delete", () => deleteComment(KEY, "T1", "C1"), "commentDelete", "Could not delete the comment"],
    ["discard", () => discardReview(KEY), "reviewDiscard", "Could not discard the review"],
  ] as const)("%s: reads the conversations again, or names what failed", async (_name, run, command, label) => {
    expect(await run()).toBeNull();
    await settle();
    expect(names()).toEqual([command, "threads", "reviewGet", "outboxList"]);
    calls.length = 0;
    failing[command] = "forbidden:not yours";
    expect(String(await run())).toContain("forbidden:not yours");
    expect(names()).toEqual([command]);
    expect(toasts()).toEqual([`error: ${label}: not yours`]);
  });

  it("a submitted review saves the summary first and is told; a refused one answers the error", async () => {
    const id = openDraft(KEY, { clientId: "review-summary", mode: "summary", headSha: "h1" });
    editDraft(KEY, id, "ship it");
    expect(await submitReview(KEY, "approve", "ship it", "h1")).toBeNull();
    expect(calls.slice(0, 2)).toEqual([
      { name: "draftSave", args: [KEY, { clientId: "review-summary", anchor: null, body: "ship it", mode: "summary", inReplyTo: null, headSha: "h1" }] },
      { name: "reviewSubmit", args: [KEY, "approve", "ship it", "h1"] },
    ]);
    expect(toasts()).toEqual(["success: Approved"]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves()).toEqual(["ship it"]);
    failing.reviewSubmit = "stale:new commits";
    expect(String(await submitReview(KEY, "comment", "", "h1"))).toContain("stale:new commits");
    expect(toasts()).toEqual(["success: Approved"]);
  });
});

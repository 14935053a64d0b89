import { describe, expect, test } from "vitest";
import type { Inbox } from "../client";
import { combined, commentEvents, compose, eventsBetween, pruneSent, readState, retryAt, snapshotOf, worthTelling, type PullEvent } from "./notify";

const KEY = "h/o/r#4";
const thread = (id: string, comments: [string, string, string, boolean?][]) => ({
  id,
  comments: comments.map(([cid, login, createdAt, pending]) => ({ id: cid, author: { login }, body: `  hello\n  from ${login}  `, createdAt, pending })),
});

describe("comments that are news", () => {
  const since = Date.parse("2026-03-01T10:00:00Z");
  const threads = [
    thread("t1", [["1", "me", "2026-03-01T09:00:00Z"], ["2", "bob", "2026-03-01T10:05:00Z"], ["3", "bob", "2026-03-01T10:06:00Z", true]]),
    thread("t2", [["4", "carol", "2026-03-01T09:59:00Z"], ["5", "carol", "2026-03-01T09:50:00Z"]]),
  ];
  test("for the author: every thread, not the user's own, not pending, not long before the last look", () => {
    const got = commentEvents(KEY, "r #4 · T", threads, "Me", true, since);
    expect(got.map((e) => [e.id, e.type, e.text])).toEqual([
      [`${KEY}|comment|2`, "newComments", "hello from bob"],
      [`${KEY}|comment|4`, "newComments", "hello from carol"],
    ]);
  });
  test("for someone else's pull request: only the threads the user took part in, as replies", () => {
    const got = commentEvents(KEY, "r #4 · T", threads, "me", false, since);
    expect(got.map((e) => e.id)).toEqual([`${KEY}|comment|2`]);
    expect(compose(got).body).toBe("bob replied: hello from bob");
  });
  test("bodies are cut to 80 characters", () => {
    const long = [{ id: "t", comments: [{ id: "9", author: { login: "x" }, body: "a".repeat(200), createdAt: "2026-03-01T10:00:00Z" }] }];
    expect(commentEvents(KEY, "l", long, "me", true, since)[0]!.text).toHaveLength(80);
  });
});

describe("composing", () => {
  const ev = (type: PullEvent["type"], extra: Partial<PullEvent> = {}): PullEvent => ({ id: type, key: KEY, type, label: "r #4 · Fix", at: 0, ...extra });
  test.each([
    [[ev("changesRequested"), ev("checksFailed")], "Changes requested · Checks failed"],
    [[ev("approved"), ev("newComments", { login: "bob", text: "ok" })], "Approved · bob: ok"],
    [[ev("newComments", { id: "a" }), ev("reply", { id: "b" })], "2 new comments"],
  ])("%#", (events, body) => expect(compose(events)).toEqual({ title: "r #4 · Fix", body }));
  test("three pull requests make one notice that counts them", () => {
    const g = (n: number) => [ev("reviewRequested", { key: `k${n}`, label: `r #${n} · T${n}` })];
    expect(combined([g(1), g(2), g(3)])).toEqual({ title: "3 pull requests need you", body: "r #1, r #2, r #3" });
  });
});

describe("the events between two inboxes", () => {
  type Row = { n: number; s: string; checks?: string; u?: string; a?: string };
  const inbox = (rows: Row[], opts: { at?: number; failed?: string[]; truncated?: string[]; accounts?: string[] } = {}): Inbox => {
    const ids = ["needsReview", "returned", "approved", "waiting", "drafts"];
    return {
      fetchedAt: opts.at ?? 1_000,
      accounts: (opts.accounts ?? ["A"]).map((accountId) => ({ accountId, error: opts.failed?.includes(accountId) ? "network: down" : undefined })) as Inbox["accounts"],
      sections: ids.map((id) => ({
        id, total: 0, truncated: !!opts.truncated?.includes(id),
        items: rows.filter((r) => r.s === id).map((r) => ({ key: `h/o/r#${r.n}`, host: "h", project: "o/r", number: r.n, title: `T${r.n}`,
          accountId: r.a ?? "A", checks: r.checks ?? "none", updatedAt: r.u ?? "2026-03-01T10:00:00Z", headSha: `sha${r.n}`, comments: 0 })),
      })),
    };
  };
  const types = (before: Inbox, after: Inbox) => eventsBetween(snapshotOf(before, null), snapshotOf(after, snapshotOf(before, null))).map((e) => `${e.key.split("#")[1]}:${e.type}`);
  test.each([
    ["a review asked for", [], [{ n: 1, s: "needsReview" }], ["1:reviewRequested"]],
    ["changes asked on the user's own", [{ n: 2, s: "waiting" }], [{ n: 2, s: "returned" }], ["2:changesRequested"]],
    ["an approval", [{ n: 2, s: "waiting" }], [{ n: 2, s: "approved" }], ["2:approved"]],
    ["checks failing after running", [{ n: 3, s: "waiting", checks: "pending" }], [{ n: 3, s: "waiting", checks: "failure" }], ["3:checksFailed"]],
    ["checks failing after passing", [{ n: 3, s: "waiting", checks: "success" }], [{ n: 3, s: "waiting", checks: "failure" }], ["3:checksFailed"]],
    ["checks passing after running", [{ n: 3, s: "drafts", checks: "pending" }], [{ n: 3, s: "drafts", checks: "success" }], ["3:checksPassed"]],
    ["checks passing after failing tell nothing", [{ n: 3, s: "waiting", checks: "failure" }], [{ n: 3, s: "waiting", checks: "success" }], []],
    ["a pull request new in the user's own sections tells nothing", [], [{ n: 4, s: "approved", checks: "failure" }], []],
    ["checks of a review asked for tell nothing", [{ n: 5, s: "needsReview", checks: "pending" }], [{ n: 5, s: "needsReview", checks: "failure" }], []],
  ] as const)("%s", (_name, before, after, want) => expect(types(inbox([...before]), inbox([...after]))).toEqual(want));

  test("an account the previous inbox did not know tells nothing yet", () => {
    const prev = snapshotOf(inbox([], { accounts: ["A"] }), null);
    const next = snapshotOf(inbox([{ n: 1, s: "needsReview", a: "B" }], { accounts: ["A", "B"] }), prev);
    expect(eventsBetween(prev, next)).toEqual([]);
    expect(next.accounts).toEqual(["A", "B"]);
  });

  test("what a failed account or a cut section did not answer is kept; a removed account's is dropped", () => {
    const prev = snapshotOf(inbox([{ n: 1, s: "waiting" }, { n: 2, s: "needsReview", a: "B" }, { n: 3, s: "drafts", a: "C" }], { accounts: ["A", "B", "C"] }), null);
    const next = snapshotOf(inbox([], { accounts: ["A", "B"], failed: ["B"], truncated: ["waiting"] }), prev);
    expect(Object.keys(next.prs).sort()).toEqual(["h/o/r#1", "h/o/r#2"]);
    expect(next.accounts).toEqual(["A", "B"]);
  });

  test("each change of the checks counts up, so a second failure on one head is told again", () => {
    const a = snapshotOf(inbox([{ n: 3, s: "waiting", checks: "pending" }]), null);
    const b = snapshotOf(inbox([{ n: 3, s: "waiting", checks: "failure" }]), a);
    const c = snapshotOf(inbox([{ n: 3, s: "waiting", checks: "pending" }]), b);
    const d = snapshotOf(inbox([{ n: 3, s: "waiting", checks: "failure" }]), c);
    const first = eventsBetween(a, b)[0]!.id;
    const second = eventsBetween(c, d)[0]!.id;
    expect(first).toBe("h/o/r#3|checksFailed|sha3|1");
    expect(second).toBe("h/o/r#3|checksFailed|sha3|3");
  });
});

describe("what is told", () => {
  const e = (type: PullEvent["type"], at = 100): PullEvent => ({ id: "x", key: KEY, type, label: "l", at });
  test.each([
    ["all", e("approved"), [], {}, [], true],
    ["off", e("reviewRequested"), [], {}, [], false],
    ["all", e("reviewRequested"), [KEY], {}, [], false],
    ["needs-input", e("approved"), [], {}, [], false],
    ["needs-input", e("checksPassed"), [], {}, [], false],
    ["needs-input", e("reply"), [], {}, [], true],
    ["all", e("reviewRequested"), [], {}, [KEY], false],
    ["all", e("reviewRequested", 100), [], { [KEY]: 100 }, [], false],
    ["all", e("reviewRequested", 101), [], { [KEY]: 100 }, [], true],
  ] as const)("%s %o muted=%o last=%o attended=%o → %s", (mode, event, muted, last, attended, want) =>
    expect(worthTelling(event, mode, new Set(muted), new Set(attended), last)).toBe(want));

  test("a failing push comes again one, two, four and eight deliveries later, then is given up", () => {
    expect([1, 2, 3, 4, 5].map((n) => retryAt(10, n))).toEqual([11, 12, 14, 18, null]);
  });
});

describe("the stored state", () => {
  test("anything but version 1 starts fresh", () => {
    expect(readState({ v: 2, snap: null, sent: { a: 1 } })).toEqual({ v: 1, snap: null, sent: {} });
    expect(readState("junk")).toEqual({ v: 1, snap: null, sent: {} });
    expect(readState({ v: 1, snap: { at: 5, accounts: [], prs: {} }, sent: { a: 1, b: "x" } })).toEqual({ v: 1, snap: { at: 5, accounts: [], prs: {} }, sent: { a: 1 } });
  });
  test("told events are kept 30 days, the newest 1,000", () => {
    const now = 40 * 86_400_000;
    const sent: Record<string, number> = { old: now - 31 * 86_400_000 };
    for (let i = 0; i < 1_005; i++) sent[`e${i}`] = now - i;
    const kept = pruneSent(sent, now);
    expect(Object.keys(kept)).toHaveLength(1_000);
    expect(kept.old).toBeUndefined();
    expect(kept.e0).toBe(now);
    expect(kept.e1004).toBeUndefined();
  });
});

import { describe, expect, test } from "vitest";
import type { Inbox, SeenDoc } from "../client";
import { accountBanner } from "./InboxView";
import { compose, eventsBetween, snapshotOf } from "./notifier";
import { baselineFor, isUnread } from "./seen";

const pr = (n: number, updatedAt: string, extra: Record<string, unknown> = {}) => ({
  key: `h/o/r#${n}`, host: "h", project: "o/r", number: n, title: `T${n}`, accountId: "a1", updatedAt, checks: "none", ...extra,
});
const inbox = (sections: Record<string, ReturnType<typeof pr>[]>, accounts: Inbox["accounts"] = [{ accountId: "a1" }]): Inbox => ({
  sections: ["needsReview", "returned", "approved", "waiting", "drafts"].map((id) => ({ id, items: sections[id] ?? [], total: (sections[id] ?? []).length, truncated: false })),
  accounts,
  fetchedAt: 1,
});

describe("unread marks", () => {
  const doc: SeenDoc = { v: 1, seen: { "h/o/r#1": { u: "2026-03-01T10:00:00Z", m: 1 } }, baselinedAt: { a1: Date.parse("2026-03-05T00:00:00Z") } };
  test.each([
    ["newer than its mark", pr(1, "2026-03-02T00:00:00Z"), true],
    ["the same as its mark", pr(1, "2026-03-01T10:00:00Z"), false],
    ["unmarked, older than the baseline", pr(2, "2026-03-04T00:00:00Z"), false],
    ["unmarked, newer than the baseline", pr(2, "2026-03-06T00:00:00Z"), true],
    ["unmarked on an account never baselined", pr(3, "2026-03-06T00:00:00Z", { accountId: "a2" }), false],
    ["with an unreadable time", pr(1, "soon"), false],
  ])("%s", (_, row, want) => expect(isUnread(row, doc)).toBe(want));

  test("a newly answering account is baselined with all its rows, a failed one is not", () => {
    const box = inbox({ needsReview: [pr(1, "2026-03-01T00:00:00Z"), pr(9, "2026-03-01T00:00:00Z", { accountId: "a2" })], waiting: [pr(1, "2026-03-01T00:00:00Z")] },
      [{ accountId: "a1" }, { accountId: "a2", error: "rate:1:slow" }]);
    expect(baselineFor(box, { v: 0, seen: {}, baselinedAt: {} })).toEqual({ accounts: ["a1"], entries: [{ key: "h/o/r#1", updatedAt: "2026-03-01T00:00:00Z" }] });
    expect(baselineFor(box, { v: 1, seen: {}, baselinedAt: { a1: 5 } }).accounts).toEqual([]);
  });
});

describe("the notifier's events", () => {
  test("a review request on a known account is one event; the first look and new accounts give none", () => {
    const first = snapshotOf(inbox({ waiting: [pr(1, "2026-03-01T00:00:00Z", { checks: "pending" })] }), null);
    expect(eventsBetween(null, first)).toEqual([]);
    const next = snapshotOf(inbox({
      needsReview: [pr(8, "2026-03-02T00:00:00Z", { title: "Add login page" }), pr(9, "2026-03-02T00:00:00Z", { accountId: "new" })],
      approved: [pr(1, "2026-03-02T00:00:00Z", { checks: "failure" })],
    }, [{ accountId: "a1" }, { accountId: "new" }]), first);
    const events = eventsBetween(first, next);
    expect(events.map((e) => [e.key, e.type])).toEqual([["h/o/r#8", "reviewRequested"], ["h/o/r#1", "approved"], ["h/o/r#1", "checksFailed"]]);
    expect(compose(events.filter((e) => e.key === "h/o/r#8"))).toEqual({ title: "r #8 · Add login page", body: "Your review was requested" });
    expect(compose(events.filter((e) => e.key === "h/o/r#1")).body).toBe("Approved · Checks failed");
  });

  test("what a failed account did not answer is kept", () => {
    const first = snapshotOf(inbox({ needsReview: [pr(1, "2026-03-01T00:00:00Z")] }), null);
    const failed = snapshotOf(inbox({}, [{ accountId: "a1", error: "network:down" }]), first);
    expect(Object.keys(failed.prs)).toEqual(["h/o/r#1"]);
    expect(eventsBetween(failed, snapshotOf(inbox({ needsReview: [pr(1, "2026-03-01T00:00:00Z")] }), failed))).toEqual([]);
  });
});

test("account banners", () => {
  const now = Date.parse("2026-03-01T10:00:00Z");
  expect(accountBanner("gitlab.test", `rate:${now / 1000 + 600}:slow down`, now).text).toMatch(/^gitlab\.test: rate limit · resumes \d\d:\d\d/);
  expect(accountBanner("gitlab.test", "rate:1:slow down", now).text).toBe("gitlab.test: rate limit · resumes soon");
  expect(accountBanner("h", "auth:expired", now)).toEqual({ text: "h: sign-in expired", reconnect: true });
  expect(accountBanner("h", "network:connection refused", now).text).toBe("h: connection refused");
});

import { describe, expect, it } from "vitest";
import { leanDetail, leanInbox, withoutKeyParts } from "./agentWork";

const item = (n: number, more: Record<string, unknown> = {}) => ({
  accountId: "gh-1", host: "h:1", project: "o/r", number: n, key: `h:1/o/r#${n}`, title: `t${n}`, draft: false, ...more,
});

describe("the inbox as agents read it", () => {
  it("says each fact once and keeps every fact", () => {
    const lean = leanInbox({
      accounts: [{ accountId: "gh-1" }],
      fetchedAt: 5,
      sections: [
        { id: "needsReview", items: [item(7), item(8, { draft: true })], total: 2, truncated: false },
        { id: "returned", items: [], total: 0, truncated: false },
        { id: "waiting", items: [item(9)], total: 40, truncated: true },
      ],
    });
    expect(lean).toEqual({
      accounts: [{ accountId: "gh-1" }],
      fetchedAt: 5,
      sections: [
        { id: "needsReview", items: [{ key: "h:1/o/r#7", title: "t7" }, { key: "h:1/o/r#8", title: "t8", draft: true }] },
        { id: "returned", items: [] },
        { id: "waiting", items: [{ key: "h:1/o/r#9", title: "t9" }], total: 40, truncated: true },
      ],
    });
  });

  it("keeps what the key or the accounts do not say", () => {
    const lean = leanInbox({
      accounts: [{ accountId: "gh-1" }, { accountId: "gl-2" }],
      sections: [{ id: "mine", items: [item(3, { key: "other/o/r#3" })], total: 1, truncated: false }],
    }) as { sections: { items: Record<string, unknown>[] }[] };
    expect(lean.sections[0].items[0]).toMatchObject({ accountId: "gh-1", host: "h:1", project: "o/r", number: 3, key: "other/o/r#3" });
  });
});

describe("a pull request as agents read it", () => {
  it("leaves out only what its key names", () => {
    expect(withoutKeyParts({ key: "h:1/o/r#7", host: "h:1", project: "o/r", number: 7, title: "t" })).toEqual({ key: "h:1/o/r#7", title: "t" });
    const odd = { key: "h:1/o/r#7", host: "h:2", project: "o/r", number: 7 };
    expect(withoutKeyParts(odd)).toBe(odd);
  });
});

describe("a pull request's detail as agents read it", () => {
  it("leaves out what is false or null at any depth, and keeps true, zero, empty text and lists", () => {
    expect(leanDetail({
      key: "h:1/o/r#7", host: "h:1", project: "o/r", number: 7, draft: false, milestone: null, comments: 0, body: "",
      capabilities: { closePr: true, replyNeedsAnchor: false, verdicts: [{ event: "approve", hidden: false }] },
      labels: [],
    })).toEqual({
      key: "h:1/o/r#7", comments: 0, body: "", capabilities: { closePr: true, verdicts: [{ event: "approve" }] }, labels: [],
    });
  });
});

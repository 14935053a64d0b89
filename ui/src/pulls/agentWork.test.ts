import { describe, expect, it } from "vitest";
import { ACTION_CODES, ActionError } from "../shell/commands/actionErrors";
import { leanDetail, leanInbox, mergeRefusedOr, withoutKeyParts } from "./agentWork";

const item = (n: number, more: Record<string, unknown> = {}) => ({
  accountId: "gh-1", host: "h:1", project: "o/r", number: n, key: `h:1/o/r#${n}`, title: `t${n}`, draft: false, ...more,
});

describe("the inbox as agents read it", () => {
  it("says each fact once and keeps every fact", () => {
    const author = { login: "hubot", avatarUrl: "https://avatars.example/hubot.png" };
    const lean = leanInbox({
      accounts: [{ accountId: "gh-1" }],
      fetchedAt: 5,
      sections: [
        { id: "needsReview", items: [item(7, { state: "open", author }), item(8, { draft: true, state: "closed" })], total: 2, truncated: false },
        { id: "returned", items: [], total: 0, truncated: false },
        { id: "waiting", items: [item(9)], total: 40, truncated: true },
        { id: "drafts", items: [], total: 0, truncated: false, notes: [{ text: "scanning" }] },
      ],
    });
    expect(lean).toEqual({
      fetchedAt: 5,
      sections: [
        { id: "needsReview", items: [{ key: "h:1/o/r#7", title: "t7", author: "hubot" }, { key: "h:1/o/r#8", title: "t8", draft: true, state: "closed" }] },
        { id: "waiting", items: [{ key: "h:1/o/r#9", title: "t9" }], total: 40, truncated: true },
        { id: "drafts", items: [], notes: [{ text: "scanning" }] },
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

  it("lists the accounts when one of them failed, and an empty section that says it was cut", () => {
    const lean = leanInbox({
      accounts: [{ accountId: "gh-1" }, { accountId: "gl-2", error: "auth:expired" }],
      sections: [{ id: "returned", items: [], total: 3, truncated: true }],
    });
    expect(lean).toEqual({
      accounts: [{ accountId: "gh-1" }, { accountId: "gl-2", error: "auth:expired" }],
      sections: [{ id: "returned", items: [], total: 3, truncated: true }],
    });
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
  const caps = {
    lineComments: true, multiLineComments: true, suggestionStyle: "plain", pendingReview: true, requestChanges: true,
    resolveThreads: false, viewedServer: true, fileComments: true, localHeadRef: "pull", mergeMethods: ["merge", "squash"],
    replyNeedsAnchor: true, multiLineNewSideOnly: false, repliesImmediate: false,
    verdicts: [{ event: "comment", label: "Comment" }, { event: "approve", label: "Approve" }],
    autoMerge: true, draftToggle: true, closePr: true, reopenPr: true, closeLabel: "Close", reopenLabel: "Reopen",
    editReviewers: true, editAssignees: true, reviewedHeadSource: "server", approveBlockedByAutoMerge: false,
    editText: true, editLabels: false, rerequestReview: true, createPr: true,
  };
  const user = (login: string) => ({ login, avatarUrl: `https://avatars.example/${login}.png` });

  it("says each fact once: users as logins, reviewers by state, labels by name, and what cannot be done", () => {
    expect(leanDetail({
      key: "h:1/o/r#7", host: "h:1", project: "o/r", number: 7, accountId: "gh-1", draft: false, milestone: null, comments: 0, body: "",
      title: "t", author: user("hubot"), assignees: [user("hubot")], headRepo: "forker/r", crossRepo: true,
      reviewers: [{ state: "approved", user: user("octocat") }, { state: "pending", user: user("monalisa") }, { state: "pending", user: { login: "@core" } }],
      labels: [{ name: "perf", color: "ff0000" }, { name: "bare" }],
      autoMerge: { at: "2026-02-02T10:00:00Z", by: user("octocat"), method: "squash" },
      viewer: { canApprove: false, canComment: true, canMerge: true, canUpdate: false, isAuthor: true },
      capabilities: caps,
    })).toEqual({
      comments: 0, body: "", title: "t", headRepo: "forker/r", author: "hubot", assignees: ["hubot"],
      reviewers: { approved: ["octocat"], pending: ["monalisa", "@core"] },
      labels: ["perf", "bare"],
      autoMerge: { at: "2026-02-02T10:00:00Z", by: "octocat", method: "squash" },
      isAuthor: true,
      mergeMethods: ["merge", "squash"],
      verdicts: ["comment", "approve"],
      cannot: ["approve", "update", "resolveThreads", "editLabels"],
      limits: ["replyNeedsAnchor"],
    });
  });

  it("says a pull request crosses repositories when no head repository says it, and leaves out nulls at any depth", () => {
    const lean = leanDetail({ key: "k", crossRepo: true, autoMerge: null, extra: { a: null, b: false, c: [{ d: null, e: 1 }] } });
    expect(lean).toEqual({ crossRepo: true, extra: { c: [{ e: 1 }] } });
  });
});

describe("a merge's failure as agents meet it", () => {
  it.each([
    ["bad:Merging from kivo is off (Settings › Code hosting)", ACTION_CODES.DENIED],
    ["Merging from kivo is off (Settings › Code hosting)", ACTION_CODES.DENIED],
    ["bad:unknown merge method octopus", undefined],
    ["scope:this sign-in is read-only; reconnect with write access", undefined],
    ["bad:the page said Merging from kivo is off", undefined],
  ])("%s", (text, code) => {
    const out = mergeRefusedOr(new Error(text));
    if (code === undefined) expect(out).not.toBeInstanceOf(ActionError);
    else expect(out).toMatchObject({ code, message: text });
    expect((out as Error).message).toBe(text);
  });
});

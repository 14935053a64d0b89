import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { ReviewThread } from "./reviewClient";
import { ThreadCard, threadPlace } from "./Threads";

const comment = (id: string, pending: boolean) => ({ id, author: { login: "ada" }, body: "b", createdAt: "2026-03-01T10:00:00Z", pending, canEdit: false, canDelete: false });
const thread = (over: Partial<ReviewThread>): ReviewThread => ({
  id: "T1", path: "src/a.ts", side: "right", line: 3, startLine: null, outdated: false, resolved: false, comments: [comment("1", false)], ...over,
});
const actions = { reply: () => {}, resolve: async () => {}, edit: async () => {}, remove: async () => {} };

describe("a conversation's Resolve", () => {
  afterEach(cleanup);
  it.each([
    ["a posted conversation on a file", thread({}), true, true],
    ["the host takes no resolving", thread({}), false, false],
    ["a conversation on the whole pull request", thread({ path: null, line: null, side: null }), true, false],
    ["a draft of the user's", thread({ id: "draft:4", comments: [comment("4", true)] }), true, false],
    ["only comments waiting in a review", thread({ comments: [comment("1", true), comment("2", true)] }), true, false],
    ["a posted comment with a pending reply", thread({ comments: [comment("1", false), comment("2", true)] }), true, true],
  ])("%s", (_name, t, canResolve, shown) => {
    const { container } = render(<ThreadCard thread={t} actions={actions} replyBox={null} canReply canResolve={canResolve} canWrite />);
    expect(!!container.querySelector("[data-testid=pr-thread-resolve]")).toBe(shown);
  });
});

describe("a conversation's place", () => {
  afterEach(cleanup);
  it.each([
    ["one line", thread({ line: 12 }), "src/a.ts:12"],
    ["a range", thread({ startLine: 10, line: 12 }), "src/a.ts:10–12"],
    ["a range that starts on its end line", thread({ startLine: 12, line: 12 }), "src/a.ts:12"],
    ["a removed line", thread({ side: "left", line: 7 }), "src/a.ts:7 (old)"],
    ["the whole file", thread({ line: null, startLine: null }), "src/a.ts"],
    ["the whole file, on the old side", thread({ side: "left", line: null }), "src/a.ts"],
  ])("%s", (_name, t, want) => {
    expect(threadPlace(t)).toBe(want);
    const { container } = render(<ThreadCard thread={t} actions={actions} replyBox={null} canReply canResolve canWrite />);
    expect(container.querySelector(".font-mono")?.textContent).toBe(want);
  });
});

describe("a conversation's Reply", () => {
  afterEach(cleanup);
  it.each([
    ["a conversation on the host", thread({}), true],
    ["one with a pending reply of the user's", thread({ comments: [comment("1", false), comment("draft:9", true)] }), true],
    ["a draft of the user's, not on the host yet", thread({ id: "draft:4", comments: [comment("draft:4", true)] }), false],
  ])("%s", (_name, t, shown) => {
    const { container } = render(<ThreadCard thread={t} actions={actions} replyBox={null} canReply canResolve canWrite />);
    const button = container.querySelector("[data-testid=pr-thread-reply]");
    expect(!!button).toBe(shown);
    // It leads on to a box for the reply, and says so.
    if (button) expect(button.textContent).toBe("Reply…");
  });
});

import { describe, expect, it, vi } from "vitest";
import { parseUnifiedDiff, flattenFiles } from "../../lib/diff";
import { anchorFor, suggestionBlock } from "./anchors";
import { keptReply } from "./drafts";
import { rangeBannerText, rangeEmptyText, reasonLine, sinceLabel } from "./RangeBar";
import { mergeListedOutbox } from "../store";
import { newClientId, outboxBanner, type OutboxEntry } from "./reviewClient";

const entry = (over: Partial<OutboxEntry>): OutboxEntry => ({
  clientId: "c-1234567", anchor: null, body: "x", mode: "single", headSha: "abc1234", createdAt: 1, updatedAt: 1,
  state: "failed", attempts: 1, uncertain: true, ...over,
});

describe("the outbox banner", () => {
  it.each([
    [[], null],
    [[entry({ state: "draft" })], null],
    [[entry({ clientId: "review-summary" })], null],
    [[entry({})], { text: "1 comment not sent. The text is kept on this computer.", retry: true,
      warning: "It may already be on the code host: a retry looks for it there first." }],
    [[entry({}), entry({ clientId: "c-2", error: "stale:moved", uncertain: false })], { text: "2 comments not sent. The text is kept on this computer.", retry: true,
      warning: "One of them may already be on the code host: a retry looks for it there first." }],
    [[entry({}), entry({ clientId: "c-2" })], { text: "2 comments not sent. The text is kept on this computer.", retry: true,
      warning: "They may already be on the code host: a retry looks for them there first." }],
    [[entry({}), entry({ clientId: "c-2" }), entry({ clientId: "c-3", uncertain: false })], { text: "3 comments not sent. The text is kept on this computer.", retry: true,
      warning: "2 of them may already be on the code host: a retry looks for them there first." }],
    [[entry({ error: "stale:the pull request has new commits", uncertain: false })], { text: "1 comment not sent. The text is kept on this computer.", retry: false, warning: null }],
  ])("%j", (entries, want) => expect(outboxBanner(entries as OutboxEntry[])).toEqual(want));
});

describe("the range label", () => {
  it.each([
    [null, "Since your last review"],
    [{ since: null, source: null, state: "none" }, "Since your last review"],
    [{ since: "abc1234def", source: "local", state: "needsLocal" }, "Since your last review (abc1234)"],
    [{ since: "abc1234def", source: "server", state: "available", commits: 1 }, "Since your last review (abc1234 · 1 commit)"],
    [{ since: "abc1234def", source: "server", state: "available", commits: 3 }, "Since your last review (abc1234 · 3 commits)"],
  ])("%j", (info, want) => expect(sinceLabel(info as never)).toBe(want));
});

describe("comment anchors from picked diff lines", () => {
  const text = "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1,3 +1,3 @@\n ctx\n-old\n+new\n ctx2\n";
  const lines = flattenFiles(parseUnifiedDiff(text)).lines;
  const at = (kind: string) => lines.findIndex((l) => l.kind === kind);
  it("an added line is on the right, a removed one on the left, with both counters", () => {
    // An added line sits before old line 3; a removed one after new line 1.
    expect(anchorFor("a.txt", null, lines, at("add"), at("add"))).toEqual({ path: "a.txt", end: { side: "right", line: 2, old: 3, new: 2, type: "add", text: "new" } });
    expect(anchorFor("a.txt", null, lines, at("del"), at("del"))).toEqual({ path: "a.txt", end: { side: "left", line: 2, old: 2, new: 2, type: "del", text: "old" } });
  });
  it("a range keeps its first line as the start, whichever way it was picked", () => {
    const a = anchorFor("a.txt", null, lines, at("add") + 1, at("ctx"));
    expect(a).toMatchObject({ start: { line: 1, type: "ctx" }, end: { line: 3, type: "ctx" } });
  });
  it("a hunk header is no place for a comment", () => {
    expect(anchorFor("a.txt", null, lines, at("hunk"), at("hunk"))).toBeNull();
  });
  it("fresh client ids meet the outbox's rule", () => {
    for (let i = 0; i < 20; i++) expect(newClientId()).toMatch(/^[A-Za-z0-9-]{8,64}$/);
  });
  it("without the platform's UUID a client id is c-, the time and random text in base 36", () => {
    vi.stubGlobal("crypto", {});
    try {
      for (let i = 0; i < 20; i++) expect(newClientId()).toMatch(/^c-[0-9a-z]+-[0-9a-z]{0,8}$/);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("suggestion blocks", () => {
  const rows = flattenFiles(parseUnifiedDiff("diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -10,3 +12,3 @@\n keep\n-gone\n+fresh\n tail\n")).lines;
  const at = (text: string) => rows.findIndex((r) => r.text === text && r.kind !== "hunk");
  it.each([
    ["plain", at("keep"), at("fresh"), "```suggestion\nkeep\nfresh\n```"],
    ["offsets", at("fresh"), at("keep"), "```suggestion:-1+0\nkeep\nfresh\n```"],
    ["offsets", at("tail"), at("tail"), "```suggestion:-0+0\ntail\n```"],
    ["offsets", at("gone"), at("gone"), "```suggestion:-0+0\n\n```"],
  ] as const)("%s over rows %i–%i", (style, i, j, want) => expect(suggestionBlock(style, rows, i, j)).toBe(want));
});

describe("the range bar's reason beside its choices", () => {
  it.each([
    ["all changes chosen: after the choice's name", "No review of yours yet", "all", "Since your last review: no review of yours yet"],
    ["since chosen: as it stands", "No new commits since your review", "since", "No new commits since your review"],
    ["the new range: none", "Needs the repository in an open project", "new", null],
    ["still loading: none", "Loading…", "all", null],
    ["available: none", null, "all", null],
  ] as const)("%s", (_, reason, range, want) => expect(reasonLine(reason, range)).toBe(want));
});

describe("the range panel's words", () => {
  it.each([
    ["new", "1234567890", "abcdef0123", 2, "New changes since you opened this pull request: 1234567 → abcdef0 · 2 commits"],
    ["new", "1234567890", "abcdef0123", null, "New changes since you opened this pull request: 1234567 → abcdef0"],
    ["since", "1234567890", "abcdef0123", 1, "Changes since your review of 1234567 · 1 commit"],
  ] as const)("%s from %s", (range, from, head, n, want) => expect(rangeBannerText(range, from, head, n)).toBe(want));
  it("says what an empty range means", () => {
    expect(rangeEmptyText("new")).toBe("The new commits change nothing in the files.");
    expect(rangeEmptyText("since")).toBe("No changes since your review.");
  });
});

describe("a fresh listing of the kept drafts", () => {
  const kept = (clientId: string, updatedAt: number, body: string) => entry({ clientId, updatedAt, body, state: "draft" });
  it.each([
    ["the listing's copy when it is newer", [kept("a", 5, "disk")], [kept("a", 3, "here")], ["disk"]],
    ["the copy on screen when it changed after the listing's", [kept("a", 5, "disk")], [kept("a", 9, "moved")], ["moved"]],
    ["nothing of a draft the listing no longer has", [], [kept("a", 9, "sent elsewhere")], []],
    ["the listing's order, new entries included", [kept("b", 2, "b"), kept("a", 2, "a")], [kept("a", 1, "old a")], ["b", "a"]],
  ])("keeps %s", (_name, listed, local, bodies) => {
    // The copies on screen came from an earlier listing.
    expect(mergeListedOutbox(listed, local, new Set(local.map((e) => e.clientId))).map((e) => e.body)).toEqual(bodies);
  });
});

describe("a reply box opened on a conversation", () => {
  const line = { path: "a.ts", end: { side: "right" as const, line: 3, old: 3, new: 3, type: "ctx" as const, text: "x" } };
  it.each([
    ["the kept reply to that conversation", [entry({ clientId: "r-1", inReplyTo: "T1", state: "draft", body: "half" })], "r-1"],
    ["a failed reply to it, to be edited", [entry({ clientId: "r-2", inReplyTo: "T1" })], "r-2"],
    ["no reply being sent right now", [entry({ clientId: "r-3", inReplyTo: "T1", state: "sending" })], undefined],
    ["no reply to another conversation", [entry({ clientId: "r-4", inReplyTo: "T2", state: "draft" })], undefined],
    ["no comment on a line or the pull request", [entry({ clientId: "c-5", anchor: line, state: "draft" }), entry({ clientId: "c-6", state: "draft" })], undefined],
    ["not the review summary", [entry({ clientId: "review-summary", inReplyTo: "T1", mode: "summary" })], undefined],
  ])("reopens %s", (_name, entries, id) => {
    expect(keptReply(entries, "T1")?.clientId).toBe(id);
  });
});

import { describe, expect, it } from "vitest";
import { editPayload, failureMessage, lineDiff, mergeBlocked, mergeFailureText, mergeToast, needsReload, outcomeOpen, type MergeInfo } from "./model";

const head = "c0ffee0000000000000000000000000000000007";
const ready: MergeInfo = {
  state: "ready", reasons: [], warnings: [], methods: ["merge", "squash"], defaultMethod: "squash", headSha: head,
  baseRef: "main", headRef: "topic", viewerCanMerge: true, defaults: {}, mergeOngoing: false, canAutoMerge: false, autoMergeMethods: [],
};

describe("merge box rules", () => {
  it("names the first reason the button is off", () => {
    const at = { readOnly: false, reviewedHead: head, detailHead: head, now: 1000 };
    expect(mergeBlocked(ready, at)).toBeNull();
    expect(mergeBlocked(ready, { ...at, readOnly: true })).toBe("This sign-in is read-only. Reconnect with write access");
    expect(mergeBlocked({ ...ready, viewerCanMerge: false }, at)).toBe("You don't have permission to merge");
    expect(mergeBlocked({ ...ready, pendingUntil: 2000 }, at)).toBe("The last merge attempt is not confirmed yet · Reload");
    expect(mergeBlocked({ ...ready, pendingUntil: 500 }, at)).toBeNull();
    expect(mergeBlocked(ready, { ...at, detailHead: "d".repeat(40) })).toBe("New commits since you opened this pull request · show the new changes first");
    expect(mergeBlocked({ ...ready, headSha: "e".repeat(40) }, at)).toBe("The pull request changed · Reload");
    expect(mergeBlocked({ ...ready, state: "blocked", reasons: [{ code: "reviewRequired", message: "Review required" }] }, at)).toBe("Review required");
    expect(mergeBlocked({ ...ready, methods: [] }, at)).toBe("The repository allows no merge method");
  });
  it("words outcomes and failures for a person", () => {
    expect(mergeToast({ merged: true, already: false, recovered: true })).toBe("Merged");
    expect(mergeToast({ merged: true, already: true, recovered: false })).toBe("Already merged");
    expect(mergeToast({ merged: false, already: false, recovered: false })).toBe("Merge accepted · the code host is finishing it");
    expect(failureMessage("stale:head-moved: The pull request changed since you reviewed it (now abc1234)")).toBe(
      "The pull request changed since you reviewed it (now abc1234)");
    expect(failureMessage("bad:Merging from kivo is off (Settings › Code hosting)")).toBe("Merging from kivo is off (Settings › Code hosting)");
    expect(needsReload("network:merge-unknown: x")).toBe(true);
    expect(needsReload("bad:not-mergeable: x")).toBe(false);
  });
});

describe("description edits", () => {
  it("sends only what changed, with its base", () => {
    expect(editPayload({ title: "T ", baseTitle: "T", body: "a\r\nb", baseBody: "a\nb\n" })).toEqual({});
    expect(editPayload({ title: "T", baseTitle: "T", body: "new", baseBody: "old" })).toEqual({ body: "new", baseBody: "old" });
  });
  it("marks the lines only one side has", () => {
    expect(lineDiff("a\nb\nc", "a\nx\nc")).toEqual([[" ", "a"], ["-", "b"], ["+", "x"], [" ", "c"]]);
    expect(lineDiff("a\n".repeat(401), "b")).toBeNull();
  });
});

describe("a failed merge send", () => {
  it.each([
    ["stale:the head moved", "The pull request changed since you reviewed it. the head moved", false],
    // Said once when the refusal says it already, as the back end's does.
    ["stale:head-moved: The pull request changed since you reviewed it (now abc1234)", "The pull request changed since you reviewed it (now abc1234)", false],
    ["stale:head-moved: The pull request changed since you reviewed it", "The pull request changed since you reviewed it", false],
    ["bad:head-moved: new commits", "new commits", false],
    ["network:merge-unknown: no answer", "no answer", true],
    ["bad:merge-pending: still merging", "still merging", true],
    ["bad:not-mergeable: checks failing", "checks failing", false],
    ["socket closed", "socket closed", true],
    // A refused merge of a limited host: when it resumes, not the reset's raw number.
    ["rate:4102444800:HTTP 429", `Rate limit \u00b7 resumes ${new Date(4102444800_000).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" })}`, false],
  ])("%s", (failure, text, open) => {
    expect(mergeFailureText(failure)).toBe(text);
    expect(outcomeOpen(failure)).toBe(open);
  });
});

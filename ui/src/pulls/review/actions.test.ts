import { describe, expect, it } from "vitest";
import { READ_ONLY_COMMENT, canApproveNow, composerActions, cycleThread, threadsInOrder, submittedText, threadsOfFiles, verdictOptions, type ReviewViewState } from "./actions";

type Detail = NonNullable<ReviewViewState["detail"]>;
const state = (detail: Partial<Detail> = {}, review: ReviewViewState["review"] = { pendingCount: 0, batching: null }, readOnly = false): ReviewViewState => ({
  readOnly,
  review,
  detail: { state: "open", viewer: { canComment: true, canApprove: true, isAuthor: false }, capabilities: { pendingReview: true, requestChanges: true }, ...detail },
});
const noPending = { capabilities: { pendingReview: false, requestChanges: true } };

describe("comment box buttons", () => {
  it.each([
    ["read-only", state({}, null, true), {}, { disabled: READ_ONLY_COMMENT, primary: null, secondary: null }],
    ["locked", state({ viewer: { canComment: false } }), {}, { disabled: "Comments are locked on this pull request.", primary: null, secondary: null }],
    ["on the whole pull request", state(), { prLevel: true }, { disabled: null, primary: { mode: "single", label: "Comment" }, secondary: null }],
    ["a reply posted at once", state({ capabilities: { repliesImmediate: true, pendingReview: true } }), { reply: true },
      { disabled: null, primary: { mode: "single", label: "Reply" }, secondary: null }],
    ["a first line comment where reviews batch (batching unknown)", state(), {},
      { disabled: null, primary: { mode: "review", label: "Start review" }, secondary: { mode: "single", label: "Add single comment" } }],
    ["with comments pending", state({}, { pendingCount: 2, batching: true }), {}, { disabled: null, primary: { mode: "review", label: "Add to review" }, secondary: null }],
    ["a review that does not batch", state({}, { pendingCount: 0, batching: false }), {}, { disabled: null, primary: { mode: "single", label: "Add comment" }, secondary: null }],
    ["a host without pending reviews", state(noPending), {}, { disabled: null, primary: { mode: "single", label: "Add comment" }, secondary: null }],
  ])("%s", (_name, s, opts, want) => expect(composerActions(s, opts)).toEqual(want));
});

const reasons = (s: ReviewViewState, summary = "") => Object.fromEntries(verdictOptions(s, summary).map((o) => [o.event, o.reason]));

describe("review verdicts", () => {
  it("offers comment, approve and request changes by default; an empty review can only be approved", () => {
    expect(verdictOptions(state(), "").map((o) => [o.event, o.label, o.danger])).toEqual([
      ["comment", "Comment", false], ["approve", "Approve", false], ["requestChanges", "Request changes", false]]);
    expect(reasons(state())).toEqual({ comment: "Write a summary or add comments.", approve: null, requestChanges: "Write a summary." });
    expect(reasons(state(), "Looks fine")).toEqual({ comment: null, approve: null, requestChanges: null });
    expect(reasons(state({}, { pendingCount: 1, batching: true }))).toEqual({ comment: null, approve: null, requestChanges: null });
  });

  it.each([
    ["the author", state({ viewer: { canApprove: false, isAuthor: true } }), "x",
      { comment: null, approve: "You can't approve your own pull request.", requestChanges: "You can't request changes on your own pull request." }],
    ["a merged pull request", state({ state: "merged" }), "x",
      { comment: "This pull request is merged.", approve: "This pull request is merged.", requestChanges: "This pull request is merged." }],
    ["read-only", state({}, null, true), "x", Object.fromEntries(["comment", "approve", "requestChanges"].map((e) => [e, "This sign-in is read-only. Reconnect with write access."]))],
    ["no change requests", state({ capabilities: { requestChanges: false } }), "x", { comment: null, approve: null, requestChanges: "Not available on this code host." }],
    ["a viewer who may not approve", state({ viewer: { canApprove: false, approveReason: "Only maintainers approve here." } }), "x",
      { comment: null, approve: "Only maintainers approve here.", requestChanges: "Only maintainers approve here." }],
    ["no reason given", state({ viewer: { canApprove: false } }), "x", { comment: null, approve: "Your account can't approve this pull request.", requestChanges: null }],
    ["auto-merge on a host that refuses approvals then", state({ autoMerge: { method: "squash" }, capabilities: { approveBlockedByAutoMerge: true, requestChanges: true } }), "x",
      { comment: null, approve: "Auto-complete is on — approve on the web", requestChanges: null }],
  ])("%s", (_name, s, summary, want) => expect(reasons(s, summary)).toEqual(want));

  it("follows the host's list and labels, leaving out events it does not know", () => {
    const s = state({ capabilities: { requestChanges: true, verdicts: [
      { event: "comment", label: "Comment" }, { event: "approveWithSuggestions", label: "Approve with suggestions" },
      { event: "requestChanges", label: "Wait for author" }, { event: "reject", label: "Reject" }, { event: "toString", label: "?" }] } });
    expect(verdictOptions(s, "x").map((o) => [o.event, o.label, o.danger])).toEqual([
      ["comment", "Comment", false], ["approveWithSuggestions", "Approve with suggestions", false],
      ["requestChanges", "Wait for author", false], ["reject", "Reject", true]]);
    expect(submittedText("requestChanges", s)).toBe("Wait for author sent");
    expect(submittedText("requestChanges", state())).toBe("Changes requested");
    expect(submittedText("approve", s)).toBe("Approved");
    expect(submittedText("comment", s)).toBe("Review submitted");
  });
});

describe("moving between conversations", () => {
  const t = (id: string, path: string | null, line: number | null, resolved = false) => ({ id, path, line, resolved });
  const threads = [t("b9", "b.ts", 9), t("a5", "a.ts", 5), t("gone", "z.ts", 1), t("pr", null, null), t("a2", "a.ts", 2), t("done", "a.ts", 3, true), t("b0", "b.ts", null)];
  it.each([
    ["every one on listed files, a resolved one too", false, ["b0", "b9", "a2", "done", "a5"]],
    ["only the unresolved ones while the diff shows no other", true, ["b0", "b9", "a2", "a5"]],
  ] as const)("keeps %s, by the file's place and then the line", (_name, unresolvedOnly, want) => {
    expect(threadsInOrder(["b.ts", "a.ts"], threads, unresolvedOnly).map((x) => x.id)).toEqual(want);
  });
  it.each([
    [null, 1, "b0"], [null, -1, "a5"], ["nowhere", 1, "b0"],
    ["b9", 1, "a2"], ["a5", 1, "b0"], ["b0", -1, "a5"], ["a2", 1, "done"], ["done", 1, "a5"], ["a5", -1, "done"],
  ] as const)("from %s by %i: %s", (from, step, want) => {
    expect(cycleThread(threadsInOrder(["b.ts", "a.ts"], threads), from, step)?.id).toBe(want);
  });
  it.each([["a2", 1, "a5"], ["a5", -1, "a2"]] as const)("unresolved only, from %s by %i: %s", (from, step, want) => {
    expect(cycleThread(threadsInOrder(["b.ts", "a.ts"], threads, true), from, step)?.id).toBe(want);
  });
  it("answers nothing without conversations", () => expect(cycleThread([], "x", 1)).toBeNull());
  it.each([
    ["every conversation on the shown files, a whole-file one too", false, ["b9", "a5", "a2", "done", "b0"]],
    ["only the open ones", true, ["b9", "a5", "a2", "b0"]],
  ] as const)("the diff shows %s", (_name, unresolvedOnly, want) => {
    expect(threadsOfFiles(threads, new Set(["a.ts", "b.ts"]), unresolvedOnly).map((x) => x.id)).toEqual(want);
  });
});

describe("one-click approval", () => {
  it.each([
    ["nothing pending, the viewer may approve", state(), true],
    ["comments wait in the pending review", state({}, { pendingCount: 1, batching: true }), false],
    ["the author", state({ viewer: { canComment: true, canApprove: true, isAuthor: true } }), false],
    ["a viewer without the right", state({ viewer: { canComment: true, canApprove: false, approveReason: "Reviewers only." } }), false],
    ["a closed pull request", state({ state: "closed" }), false],
    ["a read-only sign-in", state({}, { pendingCount: 0, batching: null }, true), false],
    ["auto-merge on where it blocks approving", state({ autoMerge: { on: true }, capabilities: { approveBlockedByAutoMerge: true } }), false],
    ["a host whose verdicts leave approving out", state({ capabilities: { verdicts: [{ event: "comment", label: "Comment" }] } }), false],
  ])("%s", (_name, s, want) => expect(canApproveNow(s)).toBe(want));
});

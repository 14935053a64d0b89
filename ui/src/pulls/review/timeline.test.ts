import { describe, expect, it } from "vitest";
import { timelinePhrase, type TimelineEvent } from "./Conversation";

const event = (over: Partial<TimelineEvent>): TimelineEvent => ({ id: "e1", kind: "system", actor: null, at: "", ...over });

describe("the phrase of an activity line", () => {
  it.each([
    ["one commit named by its sha and headline", event({ kind: "commits", count: 1, sha: "abcdef0123", text: "Fix crash" }), "pushed abcdef0 Fix crash"],
    ["several commits at once", event({ kind: "commits", count: 3, sha: "abcdef0123" }), "pushed 3 commits"],
    ["a count without a sha", event({ kind: "commits", count: 3 }), "pushed 3 commits"],
    ["one commit counted, no sha", event({ kind: "commits", count: 1 }), "pushed 1 commit"],
    ["a push the host tells nothing about", event({ kind: "commits" }), "pushed commits"],
    ["a push of an empty list", event({ kind: "commits", count: 0 }), "pushed commits"],
    ["a force push with both heads", event({ kind: "forcePush", before: "1111111aaaa", after: "2222222bbbb" }), "force-pushed 1111111 → 2222222"],
    ["a force push with only the old head", event({ kind: "forcePush", before: "1111111aaaa" }), "force-pushed"],
    ["an approval", event({ kind: "review", state: "approved" }), "approved"],
    ["changes asked for", event({ kind: "review", state: "changesRequested" }), "requested changes"],
    ["an approval taken back", event({ kind: "review", state: "dismissed" }), "review dismissed"],
    ["a review without a verdict or words", event({ kind: "review" }), "reviewed"],
    ["a review with its words", event({ kind: "review", text: " Looks good " }), "reviewed: Looks good"],
    ["a review of several lines shows its first", event({ kind: "review", text: "\nFirst point.\nSecond point." }), "reviewed: First point."],
    ["a review of only blanks", event({ kind: "review", text: "   " }), "reviewed"],
    ["an approval with words", event({ kind: "review", state: "approved", text: "Ship it" }), "approved: Ship it"],
    ["a review asked of a login", event({ kind: "reviewRequested", text: "octocat" }), "requested a review from octocat"],
    ["a review asked in the host's own line", event({ kind: "reviewRequested", text: "requested review from @reviewer1" }), "requested a review from @reviewer1"],
    ["a review asked of nobody named", event({ kind: "reviewRequested" }), "requested a review"],
    ["a merge with its commit", event({ kind: "merged", sha: "feedface99" }), "merged as feedfac"],
    ["a merge", event({ kind: "merged" }), "merged"],
    ["closed", event({ kind: "closed" }), "closed this"],
    ["reopened", event({ kind: "reopened" }), "reopened this"],
    ["ready", event({ kind: "ready" }), "marked this ready for review"],
    ["draft", event({ kind: "draft" }), "converted this to a draft"],
    ["another host line, as written", event({ kind: "system", text: "changed the description" }), "changed the description"],
    ["a kind of no text", event({ kind: "labelled" }), "labelled"],
  ])("%s", (_what, e, phrase) => {
    expect(timelinePhrase(e)).toBe(phrase);
  });
});

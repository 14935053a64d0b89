import { describe, expect, it } from "vitest";
import { moreEntries } from "./MoreActions";

const all = { draftToggle: true, closePr: true, reopenPr: true, editReviewers: true, editAssignees: true };

describe("the entries of More actions", () => {
  it.each([
    ["an open pull request", { state: "open", draft: false }, all, ["Convert to draft", "Close…", "Edit reviewers…", "Edit assignees…"]],
    ["an open draft", { state: "open", draft: true }, all, ["Ready for review", "Close…", "Edit reviewers…", "Edit assignees…"]],
    ["a closed one: only reopening", { state: "closed", draft: false }, all, ["Reopen"]],
    ["a merged one: nothing", { state: "merged", draft: false }, all, []],
    ["a host that declines and has no drafts or assignees", { state: "open", draft: false },
      { closePr: true, closeLabel: "Decline", editReviewers: true }, ["Decline…", "Edit reviewers…"]],
    ["a host that cannot reopen", { state: "closed", draft: false }, { closePr: true }, []],
  ])("%s", (_, pr, caps, labels) => {
    expect(moreEntries(pr, caps).map((e) => e.label)).toEqual(labels);
  });
});
